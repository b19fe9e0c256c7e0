/* PNG decoder: the decoder state hung on a decoder info, its 16-KB reader
   and IDAT index, the chunk walk, our own resumable inflater, row filters,
   Adam7, the row writer and the public one-shot, iterative and line calls. */
#ifndef PELM_PNG_H
#define PELM_PNG_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_stream.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Internal results of the decoder; the public calls turn them into 1, 4, 0. */
enum {
  TELVI_PNG_DONE = 1,
  TELVI_PNG_CORRUPT = 6,      /* bad deflate stream, zlib header, Adler-32 or CRC */
  TELVI_PNG_NO_MEMORY = 7,    /* also a refused chunk walk or geometry */
  TELVI_PNG_READ_FAIL = 8,    /* stream read failed or the external status said stop */
  TELVI_PNG_SUSPENDED = 9,
  TELVI_PNG_LINE_INTERLACED = 10,
  TELVI_PNG_REFILL_FAIL = 11, /* the input ran out inside the image data */
  TELVI_PNG_MISSING_CODE = 12
};

typedef struct TELVI_PngHuffmanNode {
  uint32_t value;
  uint32_t extra;      /* 0 literal, 10 end of block, 16 + extra bits for lengths and distances */
  uint32_t codeLength;
  struct TELVI_PngHuffmanNode* child0; /* NULL: a leaf */
  struct TELVI_PngHuffmanNode* child1;
} TELVI_PngHuffmanNode;

#define TELVI_PNG_POOL_NODES 2500

typedef struct TELVI_PngHuffmanMemory {
  uint32_t count;
  uint32_t capacity;
  TELVI_PngHuffmanNode nodes[TELVI_PNG_POOL_NODES];
} TELVI_PngHuffmanMemory;

#define TELVI_PNG_READ_BUFFER 16384

typedef struct TELVI_PngReadBuffer {
  TELV_IoStream* stream;
  uint32_t consumed;   /* stream bytes read into the buffer so far */
  uint32_t bufferPos;  /* stream position of buffer[0] */
  uint32_t streamSize;
  uint32_t index;
  uint32_t available;  /* unread bytes from index on */
  uint8_t* buffer;     /* owned, or the caller's input for memory streams */
} TELVI_PngReadBuffer;

typedef struct TELVI_PngIdatEntry {
  uint32_t length;     /* payload bytes not yet read */
  uint32_t fileOffset; /* stream input */
  uint8_t* data;       /* memory input */
} TELVI_PngIdatEntry;

/* Working variables of the inflater, kept across suspensions. */
typedef struct TELVI_PngInflateState {
  uint32_t lookahead;
  TELVI_PngHuffmanNode* node;
  TELVI_PngHuffmanNode* litRoot;
  TELVI_PngHuffmanNode* distRoot;
  uint8_t* window;      /* owned, 32768 bytes */
  uint8_t* rowBlock;    /* owned */
  uint32_t extraBits;
  uint32_t bitCount;
  uint8_t* next;        /* next input byte */
  uint32_t produced;
  uint32_t bitBuffer;
  uint32_t repeatValue;
  uint32_t repeatCount;
  uint8_t codeLengths[320];
  uint32_t header;      /* 14 header bits of a dynamic block, or LEN of a stored block */
  uint32_t lenCopy;
  uint32_t bitsDropped;
  uint32_t matchDistance;
  uint32_t matchLength;
  uint32_t finalBlock;
  uint32_t copyRemaining;
  uint32_t lengthsRead;
  uint32_t lengthsExpected;
  uint32_t litCount;
  uint32_t distCount;
  uint32_t symBase;
  uint32_t symExtra;
  TELVI_PngHuffmanNode* fixedLitRoot;
  TELVI_PngHuffmanNode* fixedDistRoot;
  uint32_t rowSize;     /* row bytes + 1 */
  uint32_t imageWidth;
  uint32_t imageHeight;
  uint8_t* curRow;
  uint8_t* prevRow;
  uint8_t* zeroRow;     /* owned, interlaced images only */
  uint32_t rowPos;
  uint32_t passRow;
  uint32_t pass;
  int32_t lastStatus;
  uint32_t resumePoint; /* 0 none, 1..4 after a row, 5 at a block header */
  /* Our additions: the end of the current input span, the running
     Adler-32, where the block decoder stood, rows finished, and whether
     the window has wrapped once. */
  uint8_t* inputEnd;
  uint32_t adlerA;
  uint32_t adlerB;
  uint32_t phase;
  uint32_t rowsFinished;
  uint32_t windowFull;
  uint32_t rowHalf;     /* 0: the current row is the first half of the row block */
} TELVI_PngInflateState;

typedef struct TELVI_PNGInfo {
  uint16_t transKeyRed, transKeyGreen, transKeyBlue; /* raw samples of the key */
  uint32_t oneToOne;
  uint32_t hasAlpha;
  uint32_t width, height;
  uint8_t bitDepth;
  uint8_t colorType;
  uint8_t interlace;
  uint16_t* paletteAlpha;   /* owned, 256 entries */
  uint32_t idatBytes;
  uint8_t* palette;         /* owned, 768 bytes */
  uint32_t paletteCount;
  uint8_t* currentRow;
  uint32_t chunkFlags;      /* 0x1000: tRNS accepted */
  uint32_t headerFlags;     /* bit 0 IHDR, bit 1 PLTE */
  uint8_t bitsPerPixel;
  uint8_t bytesPerPixel;
  TELVI_PngIdatEntry* idatTable; /* owned */
  uint32_t idatCount;
  uint32_t idatCapacity;
  TELV_ColorFormat colorFormat;
  uint32_t outRowWidth;
  uint32_t outX, outY;
  uint32_t outWidth, outHeight;
  TELVI_PngInflateState inflate;
  uint32_t samplePos[8];
  uint32_t writerWork[3];
  uint32_t rowRepeat;
  uint32_t rowsDone;
  uint32_t rowsTarget;
  uint32_t rowsAtCallStart;
  uint8_t* outPtr;
  int32_t rowStep;
  int32_t pixelStep;        /* 16-bit units for RGB565, bytes otherwise */
  uint32_t* resizeRowA;     /* owned: one source row as red, green, blue, alpha bytes */
  uint32_t* resizeRowB;     /* owned */
  uint32_t resizeRowC;
  uint32_t* intImage;       /* owned */
  uint32_t useIntImage;
  TELVI_PngHuffmanMemory* fixedPool;   /* owned */
  TELVI_PngHuffmanMemory* dynamicPool; /* owned */
  uint32_t idatIndex;
  TELVI_PngReadBuffer* reader;         /* owned */
  uint32_t iterate;
  uint32_t rotation;
  TELVI_PngHuffmanNode** symbolLookup; /* owned by the decode */
  uint8_t lookupDepth[256];
  /* Our addition: the source column of every fitted column (resampled
     decodes), owned. */
  uint32_t* columnMap;
  /* Our addition: the inflater's full look-up tables (fixed and current
     dynamic codes), owned. */
  uint32_t* inflateTables;
} TELVI_PNGInfo;

typedef struct PngTrInfo {
  uint32_t words[9];
  uint32_t ownsBuffer;
  void* buffer;
} PngTrInfo;

typedef struct TELVI_PngTextEntry {
  char* text;
  uint32_t word;
  struct TELVI_PngTextEntry* next;
} TELVI_PngTextEntry;

/* ---- Public calls. Results: 1 done, 4 rows remain (iterative and line), 0 failure.
   An output format the writer has no store for (other than 0, 1, 5, 6, 7,
   8), a null buffer or a box side below 1 or of 2^29 and more fails before
   anything is written; gZAVROTELV_Error is left alone. An image whose
   fitted size is 0 in either direction is done at once: 1, nothing
   written, the fitted size in the decoder info's outputWidth and
   outputHeight. */
PELM_EXPORT int32_t ZAVROTELVI_DecodePNG(TELV_DecInfo* decInfo, uint8_t* out, int32_t boxWidth,
                                         int32_t boxHeight);
PELM_EXPORT int32_t ZAVROTELVI_DecodePNGIter(TELV_DecInfo* decInfo, uint8_t* out, int32_t boxWidth,
                                             int32_t boxHeight);
/* Every call passes the whole output buffer; rows land at their own places. */
PELM_EXPORT int32_t ZAVROTELVI_DecodePNGLine(TELV_DecInfo* decInfo, uint8_t* out, int32_t boxWidth,
                                             int32_t boxHeight, int32_t rows);
PELM_EXPORT int32_t ZAVROTELVI_DestroyPNGInfo(TELV_DecInfo* decInfo);
PELM_EXPORT int32_t ZAVROTELVI_AbortPNGIter(TELV_DecInfo* decInfo);
/* 1 when the image has an alpha channel or an accepted tRNS chunk. */
PELM_EXPORT int32_t TELVI_GetAlphaTrFlag(TELV_DecInfo* decInfo);

/* ---- Driver and state. */
PELM_EXPORT int32_t TELVI_FastImgDecodePng(TELV_DecInfo* decInfo, uint8_t* out, int32_t boxWidth,
                                           int32_t boxHeight, int32_t rows);
PELM_EXPORT int32_t TELVI_DestroyDecodePng(TELV_DecInfo* decInfo);
PELM_EXPORT int32_t __checkbuffer_util1(TELVI_PngReadBuffer* reader, uint32_t need);
PELM_EXPORT int32_t __checkbuffer_util2(TELVI_PngReadBuffer* reader, uint32_t need);
PELM_EXPORT int32_t __checkbuffer_util1_multiTELVI_IDAT(TELVI_PNGInfo* info, TELVI_PngReadBuffer* reader,
                                                         uint32_t* idatIndex);
PELM_EXPORT PngTrInfo* TELVI_FastImgCreatePngTrInfo(void);
PELM_EXPORT int32_t TELVI_FastImgDestroyPngTrInfo(PngTrInfo* rec);
PELM_EXPORT void __TELVI_PngFreeTextList(TELVI_PngTextEntry** head);
PELM_EXPORT uint32_t __TELVI_PngGetUINT32(const uint8_t* bytes);
PELM_EXPORT int32_t __TELVI_NearestInterpolateOutput(TELVI_PNGInfo* info, uint8_t* out, uint32_t outWidth,
                                                     uint32_t outHeight);

/* ---- Chunk walk. */
PELM_EXPORT int32_t __TELVI_PngParserMain(TELVI_PNGInfo* info, TELVI_PngReadBuffer* reader);
PELM_EXPORT int32_t __TELVI_PngParseTRNSbKGd(TELVI_PNGInfo* info, const uint8_t* data, uint32_t length,
                                             uint32_t type, TELVI_PNGInfo* keys);
PELM_EXPORT uint32_t __TELVI_PngCrc32(const uint8_t* data, uint32_t length);

/* ---- Inflater. */
PELM_EXPORT int32_t _TELVI_PngInflateZStreamData_streamming(TELV_DecInfo* decInfo, TELVI_PngReadBuffer* reader,
                                                            uint32_t* produced, int32_t zero, uint8_t* out,
                                                            uint32_t* outWidth, uint32_t* outHeight);
PELM_EXPORT int32_t _TELVI_PngInflateZStreamData(TELV_DecInfo* decInfo, uint32_t* produced, int32_t zero,
                                                 uint8_t* out, uint32_t* outWidth, uint32_t* outHeight);
PELM_EXPORT int32_t _TELVI_PngInflateZStreamDataInterlaced_streamming(TELV_DecInfo* decInfo,
                                                                      TELVI_PngReadBuffer* reader,
                                                                      uint32_t* produced, int32_t zero,
                                                                      uint8_t* out, uint32_t* outWidth,
                                                                      uint32_t* outHeight);
PELM_EXPORT int32_t _TELVI_PngInflateZStreamDataInterlaced(TELV_DecInfo* decInfo, uint32_t* produced,
                                                           int32_t zero, uint8_t* out, uint32_t* outWidth,
                                                           uint32_t* outHeight);
/* alphabet: 0 literal/length, 1 distance, 2 code lengths. NULL when the
   lengths over-subscribe the code space or the pool runs out. */
PELM_EXPORT TELVI_PngHuffmanNode* __TELVI_PngBuildHuffmanTable(const uint8_t* lengths, uint32_t count,
                                                               uint32_t alphabet, TELVI_PngHuffmanMemory* pool);
PELM_EXPORT void TELVI_FreePNGHuffmanMemory(TELVI_PngHuffmanMemory** pool);
PELM_EXPORT uint32_t __TELVI_PngReadBits(const uint8_t* bytes, uint32_t* bytePos, uint32_t* bitsLeft, uint32_t n);
PELM_EXPORT uint32_t getPassRowBytes(TELVI_PNGInfo* info, uint32_t width, uint32_t height, uint32_t* pass);

/* ---- Rows. */
PELM_EXPORT void __TELVI_PngReadFilterRow(TELVI_PNGInfo* info, uint8_t* row, const uint8_t* prevRow,
                                          uint32_t rowBytes);
PELM_EXPORT void __TELVI_PngWriteDataToOutputBuffer(TELVI_PNGInfo* info, uint32_t rowInPass, int32_t imageWidth,
                                                    int32_t imageHeight, int32_t fittedWidth,
                                                    int32_t fittedHeight, uint8_t* out);
PELM_EXPORT void __TELVI_WriteOutputDataFromINTBuffer(TELVI_PNGInfo* info);
PELM_EXPORT uint32_t __TELVI_PngResize_24bit(TELVI_PNGInfo* info, int32_t imageWidth, int32_t imageHeight,
                                             int32_t fittedWidth);
PELM_EXPORT uint32_t __TELVI_PngResize_24bit_TR(TELVI_PNGInfo* info, int32_t imageWidth, int32_t imageHeight,
                                                int32_t fittedWidth);
PELM_EXPORT uint32_t __TELVI_PngResize_32bit(TELVI_PNGInfo* info, int32_t imageWidth, int32_t imageHeight,
                                             int32_t fittedWidth);
PELM_EXPORT uint8_t APPLY_ALPHA_BYTE_TO_BYTE(uint32_t c, uint32_t a, int32_t old);
PELM_EXPORT uint16_t APPLY_ALPHA_RGB_TO_SHORT(uint32_t red, uint32_t green, uint32_t blue, uint32_t a,
                                              uint16_t old);

PELM_EXTERN_C_END

#endif
