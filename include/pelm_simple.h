/* One-call JPEG interface: the size of a JPEG file or buffer, its pixels
   (decoded on several threads when it is large, optionally turned upright
   by its EXIF orientation), and a JPEG from pixels.

   Decoded size: width = image width / scale and height = image height /
   scale, both rounded down (scale < 1 counts as 1). The output buffer holds
   width x height pixels of the format; planar and semi-planar chroma planes
   have (width + 1) / 2 columns and, for 4:2:0 layouts (I420, NV21, NV12),
   (height + 1) / 2 rows. */
#ifndef PELM_SIMPLE_H
#define PELM_SIMPLE_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Options of ZjpgDecodeFileOpt and ZjpgDecodeBufferOpt. */
typedef struct ZjpgDecodeOptions {
  uint32_t flags; /* in: 0x1000 turns (and for 2, 4, 5, 7 mirrors) the result upright
                     by its EXIF orientation, for RGB888, 32-bit packed, GRAY8, I420,
                     NV21 and NV12 */
  int32_t width;  /* out: the result's size as it lies in the buffer */
  int32_t height;
} ZjpgDecodeOptions;

#define ZJPG_FLAG_EXIF_ORIENT 0x1000u

/* Size of the file in bytes; 0 when it cannot be opened. */
PELM_EXPORT int32_t ZjpgGetFileSize(const char* path);
/* 1 when the input is a JPEG; the size is reported for every recognised
   image type (0 x 0 otherwise). */
PELM_EXPORT int32_t ZjpgGetImageInfoFromFile(const char* path, int32_t reserved1, int32_t reserved2,
                                             int32_t* width, int32_t* height);
PELM_EXPORT int32_t ZjpgGetImageInfoFromBuffer(const uint8_t* base, int32_t offset, int32_t size,
                                               int32_t* width, int32_t* height);
/* 1 or 0 (reason in gZAVROTELV_Error: 1 for a bad argument or an output
   format no JPEG decode writes). */
PELM_EXPORT int32_t ZjpgDecodeFile(const char* path, uint8_t* output, int32_t reserved, int32_t colorFormat,
                                   int32_t scale);
PELM_EXPORT int32_t ZjpgDecodeFileOpt(const char* path, uint8_t* output, int32_t reserved, int32_t colorFormat,
                                      int32_t scale, ZjpgDecodeOptions* options);
PELM_EXPORT int32_t ZjpgDecodeBuffer(const uint8_t* buffer, uint8_t* output, int32_t size, int32_t colorFormat,
                                     int32_t scale);
PELM_EXPORT int32_t ZjpgDecodeBufferOpt(const uint8_t* buffer, uint8_t* output, int32_t size, int32_t colorFormat,
                                        int32_t scale, ZjpgDecodeOptions* options);
/* Strip-parallel encodes (ZAVROTELV_PEncodeJpegToFile / ToBuffer). */
PELM_EXPORT int32_t ZjpgEncodeToFile(const char* path, uint8_t* pixels, int32_t width, int32_t height,
                                     int32_t colorFormat, int32_t quality);
PELM_EXPORT int32_t ZjpgEncodeToBuffer(uint8_t** buffer, int32_t* size, uint8_t* pixels, int32_t width,
                                       int32_t height, int32_t colorFormat, int32_t quality);

PELM_EXTERN_C_END

#endif
