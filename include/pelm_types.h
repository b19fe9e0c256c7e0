/* Types shared by every family of the library: pixel-layout and image-type
   codes, the image information record, stored APPn segments, coefficient
   histograms and the decoder's global error word. */
#ifndef PELM_TYPES_H
#define PELM_TYPES_H

#include <stdint.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

/* One 32-bit code for every pixel layout (decoder output, encoder input,
   resizer and buffer rotations). 10 to 13 are not assigned. */
typedef int32_t TELV_ColorFormat;
enum {
  TELV_COLOR_RGB565 = 0,
  TELV_COLOR_RGB888 = 1,
  TELV_COLOR_I420 = 2,
  TELV_COLOR_YUV422P = 3,
  TELV_COLOR_GRAY8 = 4,
  TELV_COLOR_ARGB8888 = 5,
  TELV_COLOR_RGB565_A8 = 6, /* RGB565 followed by an alpha byte */
  TELV_COLOR_RGBA8888 = 7,
  TELV_COLOR_BGRA8888 = 8,
  TELV_COLOR_NONE = 9,      /* no pixels */
  TELV_COLOR_YUV440P = 14,
  TELV_COLOR_YUV444P = 15,
  TELV_COLOR_DCT = 16,      /* DCT coefficients */
  TELV_COLOR_YUYV = 17,
  TELV_COLOR_NV21 = 18,
  TELV_COLOR_NV12 = 19,
  TELV_COLOR_CMYK = 20,     /* the four planes of a CMYK file */
  TELV_COLOR_YCCK = 21      /* the four planes of a YCCK file */
};

/* Detected image type, kept in the decoder info's imageType. */
typedef int32_t TELV_ImageType;
enum {
  TELV_IMAGE_UNKNOWN = 0,
  TELV_IMAGE_JPEG = 1,
  TELV_IMAGE_BMP = 2,
  TELV_IMAGE_PNG = 3,
  TELV_IMAGE_GIF = 4,        /* GIF with one image */
  TELV_IMAGE_WBMP = 5,
  TELV_IMAGE_GIF_MULTI = 6   /* GIF with several images */
};

/* Decoder error codes left in gZAVROTELV_Error. */
enum {
  TELV_ERR_NONE = 0,
  TELV_ERR_INVALID_ARG = 1,
  TELV_ERR_DECODER_INIT = 2,
  TELV_ERR_CORRUPT_DATA = 3,   /* JPEG data corrupt or truncated; a re-compressor's source
                                  too short for the size its header declares */
  TELV_ERR_NO_MEMORY = 4,
  TELV_ERR_UNSUPPORTED_IMAGE = 5,
  TELV_ERR_UNSUPPORTED_INPUT = 11,
  TELV_ERR_EMPTY_INPUT = 12,
  TELV_ERR_FILE_OPEN = 13
};

/* The decoder's process-wide error word (not locked). Public decode calls
   reset it on entry and leave the reason of a failure in it. */
PELM_EXPORT extern int32_t gZAVROTELV_Error;

/* Image information filled by the parser calls (which zero it first). */
typedef struct TELV_ImageInfo {
  int32_t width;
  int32_t height;
  int32_t fileSize;
  int32_t frameCount;
  int32_t progressive;     /* JPEG: SOF2 frame; PNG: interlace method byte */
  int32_t restartInterval;
  int32_t maxHSampling;
  int32_t maxVSampling;
  int32_t componentCount;
  int32_t startOffset;     /* input: where the JPEG header readers start */
  int32_t blocksPerMcu;
  uint8_t adobe;
  uint8_t adobeTransform;  /* 1 when there is no Adobe segment */
  uint8_t pelmMarked;
} TELV_ImageInfo;

/* One stored APPn segment: the two big-endian length bytes followed by the
   payload; length is the segment's length field (payload + 2). */
typedef struct AppSegmentEntry {
  uint8_t* data;
  int32_t length;
} AppSegmentEntry;

#define TELV_APP_SEGMENTS_PER_SLOT 255
#define TELV_APP_SLOT_COUNT 16

/* Stored segments of one APPn marker (APP0..APP15 each have a slot). */
typedef struct AppSegmentSlot {
  int32_t segmentCount; /* at most 255 */
  AppSegmentEntry segments[TELV_APP_SEGMENTS_PER_SLOT];
} AppSegmentSlot;

/* Counts of quantised values of one DCT coefficient position, by magnitude.
   The count arrays come from ZAVROTELV_OsMalloc (decoders grow them). */
typedef struct CoefHistogram {
  uint32_t positiveBins;
  uint32_t negativeBins;
  uint32_t* positive;
  uint32_t* negative;
} CoefHistogram;

/* A histogram set: 64 records (natural order) for luma, 64 for chroma. */
typedef struct CoefHistogramSet {
  CoefHistogram* luma;
  CoefHistogram* chroma;
} CoefHistogramSet;

/* Records defined by other families, named here so the decoder info can
   point at them. Their own headers define `struct X { ... };` and must not
   repeat these typedefs (C99 forbids a second typedef of the same name). */
typedef struct TELV_DecInfo TELV_DecInfo;
typedef struct TELVJ_DecoderInfo TELVJ_DecoderInfo;
typedef struct TELVJ_MidPoint TELVJ_MidPoint;
typedef struct TELVJ_BandJob TELVJ_BandJob;
typedef struct TELVJ_RegionMap TELVJ_RegionMap;
typedef struct TELVJ_RegionJob TELVJ_RegionJob;

PELM_EXTERN_C_END

#endif
