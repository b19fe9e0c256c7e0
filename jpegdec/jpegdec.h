/* The JPEG decoder state TELVJ_DecoderInfo and the records hung on it: the
   decode request, marker reader, quantisation and Huffman tables, component
   records, coefficient controller and the two output slots. Plain C. */
#ifndef PELM_JPEGDEC_JPEGDEC_H
#define PELM_JPEGDEC_JPEGDEC_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_stream.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Whether an option word asks for the embedded thumbnail: only 2 and 3 in
   its low two bits do; 0 and 1 (the optimiser sets 1 with 0x20000) decode
   the image itself. */
static inline int TELVJ_AsksThumbnail(uint32_t options) { return (options & TELV_OPT_THUMB_MASK) >= 2; }

/* Result codes of set-up, table builders and parse steps. */
#define TELVJ_OK 200
#define TELVJ_FAIL 201
/* Results of iMCU-row decoders and row controllers. */
#define TELVJ_ROW_DONE 100
#define TELVJ_AREA_DONE 101
#define TELVJ_INPUT_OUT 102

#define TELVJ_VERSION 37017
#define TELVJ_MAX_DIMENSION 50000   /* frame width and height limit */
#define TELVJ_MAX_HUFF_TABLES 120   /* DHT tables one state may allocate */
#define TELVJ_MAX_ALLOCATIONS 120   /* derived tables one state may allocate */
#define TELVJ_MAX_SCANS 30          /* saved progressive scan states */
#define TELVJ_MAX_MCU_BLOCKS 10
#define TELVJ_IDCT_SLOTS 29
#define TELVJ_RANGE_LIMIT_BYTES 1408
#define TELVJ_RANGE_LIMIT_OFFSET 256 /* rangeLimit points this far into the table */

/* Colour spaces of a frame (colorSpace). */
enum {
  TELVJ_CS_UNKNOWN = 0,
  TELVJ_CS_GRAY = 1,
  TELVJ_CS_RGB = 2,
  TELVJ_CS_YCBCR = 3,
  TELVJ_CS_CMYK = 4,
  TELVJ_CS_YCCK = 5
};

/* Frame kinds (TELVJ_MarkerState frameKind). */
enum { TELVJ_FRAME_NONE = 0, TELVJ_FRAME_SEQUENTIAL = 1, TELVJ_FRAME_PROGRESSIVE = 2 };

/* Request of one frame decode, zero-filled by the caller. */
struct TELVJ_DecodeRequest {
  int32_t sourceWidth;  /* out: image width */
  int32_t sourceHeight; /* out: image height */
  uint8_t* output;      /* caller's buffer (first plane) */
  int32_t width;        /* requested width; swapped with height for quarter turns */
  int32_t height;
  int32_t mirror;       /* 1: packed output mirrored left to right after the turn (EXIF) */
};

/* Marker reader record (16 bytes, zero-filled). */
struct TELVJ_MarkerState {
  int32_t discardedBytes;  /* skipped while looking for a restart marker */
  uint8_t nextRestartNum;  /* 0..7 */
  uint8_t frameKind;       /* TELVJ_FRAME_* */
  uint8_t sosSeen;
  uint8_t dhtSeen;
  uint8_t dqtSeen;         /* a DQT segment ended exactly at its length */
  uint8_t app0Seen;
  uint8_t adobeSeen;
  uint8_t adobeTransform;  /* 1 until an Adobe segment gives it */
  uint8_t componentIds[4]; /* in frame order */
};

/* Quantisation table of one table number. */
struct TELVJ_QuantTable {
  uint16_t steps[64];     /* natural (row-major) order */
  int32_t stepRatios[64]; /* by zigzag position, step / reference step, 13-bit fixed point (decode mode 1) */
};

/* A DHT table as read. bits[k] counts the codes of length k + 1, so the
   record read as bytes from `spare` is the usual 17-byte count array with
   the count of length l at byte l. */
struct TELVJ_HuffTable {
  uint8_t spare;
  uint8_t bits[16];
  uint8_t huffval[256]; /* symbols in code order */
};

/* One frame component. */
struct TELVJ_ComponentInfo {
  uint8_t componentId;    /* identifier from SOF */
  uint8_t componentIndex; /* position in the frame */
  uint8_t hSampling;      /* 1..4 */
  uint8_t vSampling;      /* 1..4 */
  uint8_t quantTableNo;
  uint8_t dcTableNo;      /* from the last SOS naming the component */
  uint8_t acTableNo;
  int32_t dctScaledWidth;  /* IDCT output block size */
  int32_t dctScaledHeight;
  uint16_t downsampledWidth;
  uint16_t downsampledHeight;
  uint16_t scaledCompWidth;
  int32_t widthInBlocks;
  int32_t heightInBlocks;
  int32_t mcuBlockWidth;   /* MCU geometry of the current scan */
  int32_t mcuBlockHeight;
  int32_t mcuBlocks;
  int32_t mcuSampleWidth;
  int32_t lastColWidth;
  int32_t lastRowHeight;
  int32_t upsampleOwned;   /* the upsampler owns a colour buffer (its row count) */
  TELVJ_QuantTable* quantTable;
  /* 64 16-bit steps in natural order, read by the IDCTs and the
     dequantising decoders. */
  int16_t* dctTable;
  /* 64 32-bit fast-IDCT multipliers (natural order) of decode mode 1's step
     substitution; NULL otherwise. Kept apart from dctTable so that the
     16-bit steps the kernels read stay valid. */
  int32_t* aanMultipliers;
};

/* Coefficient controller (zero-filled). */
struct TELVJ_CoefController {
  uint32_t mcuCtr;         /* MCU column where the current MCU row resumes */
  uint32_t mcuVertOffset;  /* MCU row within the iMCU row; 1 at creation */
  uint32_t mcuRowsPerImcu;
  int16_t* mcuBuffer[TELVJ_MAX_MCU_BLOCKS]; /* block k = 64 * k coefficients into one buffer */
  TELVJ_ImcuRowDecoderFn rowDecoder;
  TELVJ_PartialRowDecoderFn partialRowDecoder;
};

/* The two output slots. */
struct TELVJ_OutputFuncs {
  TELVJ_ConverterFn converter;
  TELVJ_FastWriterFn fastWriter; /* NULL when the fast path is off */
};

/* Working record of one JPEG frame decode. Field order is part of the
   contract with the row controllers, decoders and converters. */
struct TELVJ_DecoderInfo {
  uint8_t componentCount;
  uint8_t maxHSampling;
  uint8_t maxVSampling;
  uint8_t mcuWidth;         /* maxHSampling * 8 */
  uint8_t mcuHeight;        /* maxVSampling * 8 */
  uint8_t colorSpace;       /* TELVJ_CS_* */
  uint8_t componentsInScan; /* 1..4 */
  uint8_t blocksPerMcu;     /* at most 10 */
  uint16_t imageWidth;      /* at most 50000 */
  uint16_t imageHeight;
  uint16_t scaledRow;
  int32_t progRowCoefs;
  int32_t progPartCoefs;
  int32_t progMcusPerRow;
  int32_t mcusPerRow;
  int32_t mcuRowsInScan;
  int32_t mcuMembership[TELVJ_MAX_MCU_BLOCKS]; /* per block, its component's index within the scan */
  int32_t imcuRows;
  int32_t unreadMarker;
  int32_t inputImcuRow;
  int32_t outputImcuRow;
  int32_t restartInterval;  /* MCUs, 0 = none */
  uint8_t* rangeLimit;      /* TELVJ_RangeLimitTbl + 256 */
  uint8_t* chromaRangeLimit;
  TELV_StreamReader* reader;
  TELVJ_MarkerState* markerState;
  TELVJ_QuantTable* quantTables[4];
  TELVJ_HuffTable* dcHuffTables[4];
  TELVJ_HuffTable* acHuffTables[4];
  TELVJ_ComponentInfo* components;       /* componentCount records */
  TELVJ_ComponentInfo* scanComponents[4]; /* in scan order */
  TELVJ_HuffDecoder* huffDecoder;
  TELVJ_CoefController* coefController;
  TELVJ_MainController* mainController;
  TELVJ_Upsampler* upsampler;
  TELVJ_OutputFuncs* outputFuncs;
  int32_t Ss;
  int32_t Se;
  int32_t Ah;
  int32_t Al;
  int32_t scanCount;        /* scans set up so far; 0 for the first */
  int16_t* progCoefBuffer;
  int32_t progCoefBytes;
  int16_t* progCoefParts[4];
  TELVJ_ScanInfo* scanInfos[TELVJ_MAX_SCANS];
  int32_t rowDriverWord;
  int32_t scanComponentIndex; /* frame index of the last component matched in SOS */
  int32_t eobRun;
  int32_t converterRow;
  int32_t decodedWidth;     /* output size delivered to the caller */
  int32_t decodedHeight;
  int32_t oneToOne;         /* output size equals the DCT-scaled size */
  int32_t scaleIndex;       /* 0 1/1, 1 1/2, 2 1/4, 3 1/8, 4 1/16, 5 1/32, 6 1/64 */
  int32_t scaleNumerator;   /* 1, or 3 for 3/8 (with scaleIndex 3) */
  uint32_t* accumRow0;      /* decodedWidth entries, for shrinking */
  uint32_t* accumRow1;
  int32_t accumIndex0;
  int32_t accumIndex1;
  uint32_t* accumWideRow0;  /* two words per output pixel */
  uint32_t* accumWideRow1;
  int32_t cropScaledWidth;
  int32_t rowLimit;
  int32_t skipColumns;
  int32_t skipRows;
  int32_t cropOutputWidth;
  int32_t cropOutputHeight;
  uint16_t scaledWidth;
  uint16_t scaledHeight;
  int32_t scaleDivisor;     /* 1 << scaleIndex, or 3 at 3/8 */
  int32_t requestedHeight;
  int32_t requestedWidth;
  TELV_ColorFormat outputFormat;
  int32_t outputRow;
  int32_t rotation;         /* option word & 12 */
  int32_t mirror;           /* the request's mirror, packed formats only */
  uint8_t* outPlane0;
  uint8_t* outPlane1;
  uint8_t* outPlane2;
  uint8_t* outPlane3;
  TELV_IoStream* stream;
  uint8_t* chunkBuffer;
  TELV_DecInfo* decInfo;
  TELV_RowCheckFn rowCheck;
  TELVJ_DerivedTbl* allocations[TELVJ_MAX_ALLOCATIONS];
  int32_t allocationCount;
  TELVJ_HuffTable* huffTableList[TELVJ_MAX_HUFF_TABLES];
  int32_t huffTableCount;
  int32_t rowPending;
  int32_t outputEndRow;     /* decodedHeight + 1 */
  int32_t rowDda;
  int32_t rowDdaQuarter;
  int32_t rowDdaThreeQuarter;
  int32_t pixelStep;        /* signed byte steps */
  int32_t rowStep;
  int32_t scaledLastPos;
  int32_t lastCoefPos[TELVJ_MAX_MCU_BLOCKS];
  int32_t decodeMode;       /* 0..4, 6 for a thumbnail */
  int32_t stepSubstitution;
  void* spareBufferA;
  int32_t fastPathKind;
  int32_t upsampleRows[4];
  int32_t regionMapFlag;    /* option word & 0x10000 */
  int32_t regionRole;       /* 0 ordinary, 1 map owner / progressive region, 2 borrows tables */
  int32_t bandTablesBorrowed; /* a pool band: its entropy tables are its root's bandTables */
  int32_t mcuColumn;
  int32_t mcuRowCounter;
  int32_t snapshotInterval;
  TELVJ_EntropySnapshot** snapshots;        /* per row, an array of snapshots */
  TELVJ_DcRecord** dcRecordTables;
  int32_t dcRecordTableIndex;
  TELVJ_EntropySnapshot** progSnapshots[60]; /* per scan, rows of snapshots */
  int32_t progSnapshotRows[30];
  int32_t snapshotTableIndex;
  void* frameScratch;
  int32_t regionStreamPos;
  TELVJ_IdctFn idctSlots[TELVJ_IDCT_SLOTS];
  uint8_t*** kernelRowSlots; /* four pointers to one-pointer cells */
  void* kernelRowSlotsAux;
  int32_t windowRowsWritten;
  int32_t columnMaskIndex;
  int32_t dcRecordLimit;
  int32_t dcRecordCount;
  int32_t syncRecord;
  int32_t syncRestartOffset;
  void* spareBufferB;
  uint8_t synced;
  uint8_t syncPending;
  uint8_t dualSkip;
  TELVJ_McuDecoderFn regionMcuDecoder;
  TELVJ_McuDecoderFn mcuDecoder;
  TELVJ_McuDecoderFn scaledMcuDecoder;
  int32_t onePass;
  int32_t firstScanComponents; /* -1 when the first scan held every component */
  int32_t mcuRowInImcu;
  int32_t snapshotRowCount;
  int32_t snapshotsPerRow;
  int32_t dcOnlyRows;
  uint8_t samplingPairs[8];  /* (h, v) per component of a sequential frame */
  int32_t histogramsReady;
  CoefHistogramSet* histograms;
  /* Row-claiming worker: whether the iMCU row in the buffer, and the one
     before it (whose last row group is written one call later), are the
     other worker's (1) or this one's (0). */
  uint8_t dualRowSkip;
  uint8_t dualHeldSkip;
  /* A region state over a kept sequential map: the map's state, whose
     quantisation and DHT records and derived Huffman, AC-skip and clamp
     tables this state reads in place of parsing and building its own. It
     never writes or frees them, and the map outlives the region decode.
     NULL for a state with tables of its own. */
  const TELVJ_DecoderInfo* tableSource;
  /* Stream offset of the first scan's entropy-coded data (where the header
     parse left the reader); a region state over the map starts there. */
  int32_t scanDataOffset;
};

/* Reference tables (natural order). */
extern const int32_t TELVJ_Q85_LUMA[64];
extern const int32_t TELVJ_Q85_CHROMA[64];
extern const uint16_t TELVJ_AAN_SCALES[64];

/* Frees an array made by TELVJ_AllocSampleArry with its row block; alignPad
   as it reported (0 when none was asked for). NULL is ignored. */
void TELVJ_FreeSampleArry(uint8_t** rows, int32_t alignPad);

/* Frees the region map's snapshot tables hung on the state (rows and row
   arrays come from TELV_FakeMalloc): the baseline table `snapshots`
   (snapshotRowCount rows) and every progressive table (progSnapshotRows[i]
   rows). The pointers are cleared. */
void _deleteEntropyState(TELVJ_DecoderInfo* state);
void _deleteEntropyStateForProg(TELVJ_DecoderInfo* state);

/* TELVJ_MidPoint records, TELVJ_ScanInfo records, the spare buffers,
   frameScratch, kernelRowSlots and histograms come from ZAVROTELV_OsMalloc
   (one block each, the histogram count arrays apart); everything else hung
   on the state comes from TELV_FakeMalloc. */

/* Fills a 1408-byte clamp table (TELVJ_RangeLimitTbl): base + 256 is the
   sample entry. */
void TELVJ_BuildRangeLimitTable(uint8_t* base);
/* The video-range twin (decode option 0x2000): 23 .. 233 around 128. */
void TELVJ_BuildVideoRangeTable(uint8_t* base);

/* Steps of the output geometry (TELVJ_PostInitialize): the delivered
   size, fit, scale and crop (before the decompression start), and the
   placement with the output pointers and steps (after it). 200 or 201. */
int32_t TELVJ_ChooseOutputGeometry(TELV_DecInfo* decInfo, TELVJ_DecodeRequest* request,
                                   TELVJ_DecoderInfo* state);
int32_t TELVJ_SetOutputPointers(TELV_DecInfo* decInfo, TELVJ_DecodeRequest* request,
                                TELVJ_DecoderInfo* state);
/* The same for a state over a region map: fitted sides rounded down,
   scales down to 1/64, only packed, I420, NV21 and planar 4:2:2 output. */
int32_t TELVJ_ChooseRegionGeometry(TELV_DecInfo* decInfo, TELVJ_DecodeRequest* request,
                                   TELVJ_DecoderInfo* state);
int32_t TELVJ_SetRegionOutputPointers(TELV_DecInfo* decInfo, TELVJ_DecodeRequest* request,
                                      TELVJ_DecoderInfo* state);

/* A zeroed state bound to the decoder info and reader (as
   TELVJ_PreInitialize binds one before it parses); NULL with error 4 when
   memory runs out. */
TELVJ_DecoderInfo* TELVJ_NewBoundState(TELV_DecInfo* decInfo, TELV_StreamReader* reader);

/* The steps of TELVJ_Initialize after the header parse: geometry and
   decompression start, the facts recorded on the decoder info, the snapshot
   interval and the state's extras. Deletes and frees the state on failure
   (NULL). */
TELVJ_DecoderInfo* TELVJ_FinishInitialize(TELV_DecInfo* decInfo, TELVJ_DecodeRequest* request,
                                          TELVJ_DecoderInfo* state);

/* A state for one region decode over a kept sequential map: bound to the
   decoder info and reader like a parsed state, with the map's header
   records and tables in place of a parse (tableSource), then set up by
   TELVJ_FinishInitialize. The reader is moved to the first scan's data.
   NULL on failure. */
TELVJ_DecoderInfo* TELVJ_MapRegionState(TELV_DecInfo* decInfo, TELV_StreamReader* reader,
                                        TELVJ_DecodeRequest* request, const TELVJ_DecoderInfo* kept);

/* Places the MCU decoders and iMCU-row decoders of the scan (the last step
   of TELVJ_InitDecBeforeScan). 200 or 201. */
int32_t TELVJ_ChooseScanSlots(TELVJ_DecoderInfo* state);

/* Whether the state's AC-skip table n is its table source's (borrowed, not
   the state's to free). */
int32_t TELVJ_BorrowedSkipTable(const TELVJ_DecoderInfo* state, int32_t n);

/* Allocation through the state's aligned allocator, zero-filled. */
void* TELVJ_AllocZero(TELVJ_DecoderInfo* state, size_t size);

PELM_EXTERN_C_END

#endif
