/* One-call conveniences beside the re-compression calls: a JPEG file or
   buffer decoded into a caller buffer, pixels encoded on parallel strips
   into a file or a growable buffer, and a visual difference of two RGBA
   images.

   Pixel formats taken by the three codec calls (TELV_ColorFormat codes):
   2 I420, 7 RGBA8888, 8 BGRA8888, 17 YUYV, 18 NV21, 19 NV12. Any other
   format returns 0 and touches nothing. Images are tightly packed. */
#ifndef PELM_CONVENIENCE_H
#define PELM_CONVENIENCE_H

#include <stdint.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

/* Decodes the JPEG at `source` (a path when length is 0, else a memory
   image of length bytes) into out at width x height in format, decoding
   large images in parallel bands. out must hold that many pixels of the
   format. 1, or 0 when an argument is bad, the source is not a JPEG or
   the decode fails (reason in gZAVROTELV_Error). */
PELM_EXPORT int32_t decodeJPEG(const void* source, int32_t length, uint8_t* out, int32_t width, int32_t height,
                               int32_t format);

/* Baseline JPEG of the pixels at quality 1..100, images of 512 rows and
   more on up to 8 strips joined by restart markers. 1 or 0 (reason in
   debug_TelvCodecError). */
PELM_EXPORT int32_t encodeJPEGToFile(uint8_t* pixels, int32_t width, int32_t height, int32_t format,
                                     const char* path, int32_t quality);
/* The same into *buffer, a block of the C library's allocator holding
   *size bytes, which may be replaced by a larger one; on success *size is
   the JPEG's length. */
PELM_EXPORT int32_t encodeJPEGToBuffer(uint8_t* pixels, int32_t width, int32_t height, int32_t format,
                                       uint8_t** buffer, int32_t* size, int32_t quality);

/* Per pixel of two RGBA8888 images (rows of width x 4 bytes), from the
   difference d = a[0] - b[0] of their first bytes read as unsigned values
   (-255..255): d > 0 writes 255 - d, 255, 255; d < 0 writes 255, 255,
   255 + d; d = 0 writes white. The fourth byte of out is left alone.
   Nothing happens for a width or height below 1 or a null image. */
PELM_EXPORT void rgba8888_diff(int32_t width, int32_t height, const uint8_t* a, const uint8_t* b, uint8_t* out);

PELM_EXTERN_C_END

#endif
