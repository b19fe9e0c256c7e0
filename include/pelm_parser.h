/* Image type detection (JPEG, BMP, PNG, GIF, WBMP signatures) and the quick
   header parsers that report an image's size and, for JPEG, its sampling,
   components, restart interval, progressive flag and Adobe segment without
   building any decoder state. */
#ifndef PELM_PARSER_H
#define PELM_PARSER_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_stream.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Result of the quick JPEG parser. Its caller zero-fills it and sets
   adobeTransform to 1. Frame fields describe the last well-formed SOF0-SOF2
   segment; a malformed one leaves them 0. */
typedef struct TELVJ_SimpleHeader {
  int32_t width;
  int32_t height;
  int32_t progressive;
  int32_t restartInterval;
  int32_t maxHSampling;
  int32_t maxVSampling;
  int32_t componentCount;
  int32_t blocksPerMcu;
  uint8_t adobe;
  uint8_t adobeTransform;
  uint8_t pelmMarked;
} TELVJ_SimpleHeader;

/* Codes of TELVJ_SimpleParser and TELVJ_EOIParser. */
#define TELVJ_PARSE_OK 200   /* SOS reached */
#define TELVJ_PARSE_FAIL 201

/* Detects the type and reads the header into the decoder info and, when
   given, into info (zeroed first). The TELV_ImageType, 0 on failure.
   info->width and height are the box a decode fills: for a JPEG whose
   decoder info has option 0x1000 (EXIF orientation) and a format that
   turns (1, 5, 7, 8), the upright size (height x width for EXIF
   orientations 5 to 8); otherwise the stored size. The decoder info's
   imageWidth and imageHeight always hold the stored size. A "BM" file whose
   info header is not one the BMP decoder reads (12, 40 or 56 to 64 bytes;
   V4 and V5 headers of 108 and 124 bytes are not) gives 0 with error 5. */
PELM_EXPORT TELV_ImageType ZAVROTELV_Parser(TELV_DecInfo* decInfo, TELV_ImageInfo* info);
/* Signature test of the first 8 bytes only, stored in imageType. */
PELM_EXPORT TELV_ImageType ZAVROTELV_GetImageType(TELV_DecInfo* decInfo);
/* JPEG header only, from stream offset 0. 1 or 0; imageType is not set. */
PELM_EXPORT int32_t ZAVROTELV_JpgParser(TELV_DecInfo* decInfo, TELV_ImageInfo* info);
/* GIF parser without a signature test; each frame delay counts at least
   minDelay milliseconds in gifDelaySum. 4, 6 or 0. */
PELM_EXPORT TELV_ImageType ZAVROTELV_SimpleParserGIF(TELV_DecInfo* decInfo, TELV_ImageInfo* info,
                                                     int32_t minDelay);
/* Writes 0 to both outputs and returns 0. */
PELM_EXPORT int32_t ZAVROTELV_GetJpegOffset(TELV_DecInfo* decInfo, int32_t* out1, int32_t* out2);

/* Type by signature, then the type's size reader, over a reader set up at
   the start of the stream. */
PELM_EXPORT TELV_ImageType TELV_Parse(TELV_DecInfo* decInfo, TELV_StreamReader* reader,
                                      TELV_ImageInfo* info);
PELM_EXPORT TELV_ImageType TELV_ParseJPEGOffset(TELV_DecInfo* decInfo, TELV_StreamReader* reader,
                                                TELV_ImageInfo* info);
/* Signature test only; GIF is always 4. */
PELM_EXPORT TELV_ImageType TELV_GetImageType(TELV_DecInfo* decInfo, TELV_StreamReader* reader);

/* Quick JPEG header from info->startOffset into info. 1 when a well-formed
   frame header was found, else 0. */
PELM_EXPORT int32_t TELVJ_GetHInfo(TELV_IoStream* stream, TELV_ImageInfo* info);
/* Marker scan up to SOS. mode 8 or 2. 200 at SOS, 201 on failure, or the
   code of the marker whose segment ended the scan early. */
PELM_EXPORT int32_t TELVJ_SimpleParser(TELV_StreamReader* reader, int32_t mode, TELVJ_SimpleHeader* header);
/* Offset just past EOI of the JPEG stream from info->startOffset (also
   stores width, height, progressive), 0 on failure. */
PELM_EXPORT int32_t TELVJ_GetEOIOffset(TELV_IoStream* stream, TELV_ImageInfo* info);
/* Marker walk to EOI: the offset just past EOI, or 201 on failure. */
PELM_EXPORT int32_t TELVJ_EOIParser(TELV_StreamReader* reader, int32_t mode, int32_t* width,
                                    int32_t* height, int32_t* progressive);

PELM_EXTERN_C_END

#endif
