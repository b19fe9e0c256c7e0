/* PelmJPEG encoding: the configuration record through which the optimiser
   drives the encoder (given quantisation tables, optimised Huffman tables,
   replayed APPn segments, coefficient input and output, coefficient
   histograms), the single-image encode calls, the Huffman statistics passes
   that build optimal tables, and the coefficient tools. */
#ifndef PELM_PELMENC_H
#define PELM_PELMENC_H

#include <pthread.h>
#include <stdint.h>

#include "pelm_export.h"
#include "pelm_jpegenc.h"
#include "pelm_jpegenc_mcu.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* One Huffman table as a DHT segment carries it. */
typedef struct HuffTableSlot {
  uint8_t bits[17];    /* bits[0] is 0; bits[k] = codes of length k */
  uint8_t values[256]; /* symbols in code order */
  uint32_t generated;  /* 1 once a statistics pass wrote the table */
} HuffTableSlot;

/* Made zero-filled by its user; the encoder reads it and writes only the
   hdr* offsets and, under histMutex, the counts of histogramSet. */
typedef struct PelmEncConfig {
  uint32_t lumaTable[64];   /* natural order; low byte used, 0 taken as 1 */
  uint32_t chromaTable[64];
  HuffTableSlot huffDc0;    /* luma DC */
  HuffTableSlot huffDc1;    /* chroma DC */
  HuffTableSlot huffAc0;    /* luma AC */
  HuffTableSlot huffAc1;    /* chroma AC */
  uint32_t huffOptimised;   /* 1: code with the four slots, 0: the standard tables */
  uint32_t exifOrientation;
  uint32_t exifExtra[5];    /* not read by the encoder */
  void* activityMap;        /* not read by the encoder */
  uint32_t** blockLevelMap; /* rows of per-block reduction levels 0..24 */
  char* exifMake;
  char* exifModel;
  char* exifSoftware;
  char* exifDateTime;
  uint32_t exifXResNum, exifXResDen, exifYResNum, exifYResDen;
  AppSegmentSlot appSegments[TELV_APP_SLOT_COUNT]; /* APP0..APP15 of the source */
  uint32_t coefInput;       /* 1: RawInfo.pixels holds DCT coefficient blocks */
  uint32_t exifPresent;
  uint8_t sampling[8];      /* h, v of components 0..3 (CMYK/YCCK planes, RGB layout) */
  /* Per source component: null or {quant table, DC table, AC table}. */
  const uint8_t* srcComponents[4];
  uint32_t rowRestart;      /* 1: restart interval of one MCU row */
  uint32_t acReduce;        /* 1: reduce AC values of requantised input (standard tables only) */
  uint32_t acReduceForced;  /* not read by the encoder */
  uint32_t tableType;       /* table family 1..5 of the reduction thresholds */
  uint32_t app1PatchEnable; /* set orientation 1 in a replayed APP1 of app1PatchLength */
  uint32_t app1PatchOffset;
  uint32_t app1PatchLength;
  uint32_t app1ByteOrder;   /* 1: little-endian TIFF body */
  uint32_t writeJfif;       /* 1: JFIF APP0 when no APP0 is stored */
  uint32_t app14Type;       /* 1 no APP14, 2 fixed comment + transform-0 APP14, else replay */
  /* Written by the encoder: offsets in its output buffer. */
  uint32_t hdrDqtOffset, hdrDqtLength, hdrDhtOffset, hdrDhtLength, hdrScanOffset;
  uint32_t reserved;
  uint32_t coefPrescaled;   /* progressive coefficient input: blocks hold 8x the quantised values */
  pthread_mutex_t histMutex;
  uint32_t histMutexReady;
  CoefHistogramSet* histogramSet; /* coefficient output adds its counts here */
  uint32_t stripThreads;    /* strips of the strip calls; 0 the call's default */
  uint32_t fastMode;        /* coefficient output of every fastRowStep-th row, fastColStep-th column */
  uint32_t fastRowStep;
  uint32_t fastColStep;
} PelmEncConfig;

/* Encodes with the configuration into a growable block (a block of the C
   library's allocator that may be replaced; raised to 2048 bytes first).
   With layoutFormat 16 the quantised coefficient blocks are written into
   *buf instead (MCU after MCU, 128 bytes a block; *size must hold them
   unless fastMode is set) and *buf, *size are left as they were.
   On success *buf is the final block and *size the JPEG's length. On
   failure the library has freed the block it held, *buf is null and *size
   0 (coefficient output: *buf stays the caller's). A null argument fails
   with debug_TelvCodecError 15 and leaves *buf and *size as they were. */
PELM_EXPORT int32_t zel_enc_pelm_jpeg_to_buffer(RawInfo* raw, uint8_t** buf, int32_t* size, int32_t quality,
                                                PelmEncConfig* config);
/* options: three words, the first the quality. */
PELM_EXPORT int32_t zel_enc_pelm_jpeg_to_buffer_ex(RawInfo* raw, uint8_t** buf, int32_t* size,
                                                   const int32_t* options, PelmEncConfig* config);
/* The file at path, replaced as zel_enc_jpeg_to_file does. */
PELM_EXPORT int32_t zel_enc_pelm_jpeg_to_file(RawInfo* raw, const char* path, int32_t quality,
                                              PelmEncConfig* config);

/* Strip-parallel encodes: strips of the image (stripThreads of the
   configuration when set, else n; at most 8) encoded on threads with a
   restart interval of one MCU row and joined at the restart markers into
   the caller's growable block (which may be replaced; on success *size is
   the JPEG's length). Images under 512 rows or with one strip are encoded
   in one piece with the same interval, progressive ones in one piece
   without. With layoutFormat 16 every strip writes its coefficient blocks
   into *buf, which is left as it was, like *size. On failure *buf is a live
   block of the caller's, or null when the one-piece encode freed it. A
   null argument sets debug_TelvCodecError 15, a bad size or strip rows
   outside the whole image 12 (checked before short images drop their strip
   fields), a format without a reader 7. The extra argument is not read. */
PELM_EXPORT int32_t ZAVROTELV_PEncodePelmJpegToBufferN(RawInfo* raw, uint8_t** buf, int32_t* size, int32_t quality,
                                                       PelmEncConfig* config, void* extra, int32_t n);
PELM_EXPORT int32_t ZAVROTELV_PEncodePelmJpegToBuffer(RawInfo* raw, uint8_t** buf, int32_t* size, int32_t quality,
                                                      PelmEncConfig* config);
/* The strips written in order to the file at path, replaced as
   zel_enc_jpeg_to_file does. */
PELM_EXPORT int32_t ZAVROTELV_PEncodePelmJpegToFile(RawInfo* raw, const char* path, int32_t quality,
                                                    PelmEncConfig* config);

/* Huffman statistics: the image runs through the encoder with the
   configuration's tables and its symbols are counted; the optimal tables
   of the components' table numbers are written into huffDc0/1, huffAc0/1
   (huffOptimised is left to the caller). The strip form counts strips of
   the image on threads with a restart interval of one MCU row (as its
   strip encodes code them) and sums the counts before building, so with
   rowRestart set it gives the single pass's tables. 1 or 0; a null
   argument sets debug_TelvCodecError 15. */
PELM_EXPORT int32_t zel_get_scanning_huffman_pelm(RawInfo* raw, int32_t quality, PelmEncConfig* config);
PELM_EXPORT int32_t zel_multi_scanning_huffman_pelm(RawInfo* raw, int32_t quality, PelmEncConfig* config);
/* Adds the counts of one image or strip (symbols 0..256) to the caller's
   tables 0 and 1 of each class, each uint32_t[257]; builds no table. The
   counts are taken in 64 bits and each sum saturates at 2^32 - 1 when it
   is stored. The tables are left as they were when the call fails. */
PELM_EXPORT int32_t zel_get_scanning_huffman_pelm_with_ptr(RawInfo* raw, int32_t quality, uint32_t* const dcCounts[2],
                                                           uint32_t* const acCounts[2], PelmEncConfig* config);

/* One component of an encoder context (opaque to callers). */
typedef struct EncComponentInfo EncComponentInfo;

/* Coefficient tools of a PelmJPEG encoder context. The reduction of a value
   at natural position p (0..63) of a component at level L (0..24): with Q
   the component's quantisation step at p and T the level's threshold at p
   (the luma thresholds for component identifier 1, else the chroma ones;
   never below the step), 0 when T <= Q, else (T / Q - 1) / 2. 0 for a
   context without thresholds or a level or position out of range. */
PELM_EXPORT uint32_t __zel_pelm_get_new_coeff(JpegEncInfo* ctx, const EncComponentInfo* component, uint32_t level,
                                              uint32_t position);
/* Reduces the AC values of one quantised block (natural order) by the level
   the configuration's blockLevelMap gives it at [row][column] (0 for 25 or
   more): each value from the third zigzag position on moves towards zero by
   its position's reduction where that codes in fewer bits with the
   component's AC table; a value is never dropped or turned past zero. A
   reduced symbol the table has no code for is left alone and "err state :
   runLevelBits is zero" is printed. Nothing changes without a level map. */
PELM_EXPORT void __zel_adjust_local_coeff_block(JpegEncInfo* ctx, const EncComponentInfo* component, int16_t* block,
                                                uint32_t column, uint32_t row);

/* Coefficient tools. Drops isolated trailing +-1 values among the three
   highest positions 3..63 of a block (natural order). */
PELM_EXPORT void __zel_pelm_adjust_force_to_zero(int16_t* block);
/* One value quantised with a divisor record {reciprocal, correction,
   scale, shift}. */
PELM_EXPORT void quantize_one(int16_t* out, const uint16_t divisors[4], int16_t in);

PELM_EXTERN_C_END

#endif
