/* Image utilities beside the encoder: alpha blending of an overlay into a
   rectangle of an image, and 4:2:0 YUV frames to RGB565 for previews. Their
   failures are left in debug_TelvCodecError. */
#ifndef PELM_BLEND_H
#define PELM_BLEND_H

#include <stdint.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

/* Blends overlayWidth x overlayHeight overlay pixels with their own alpha
   into the image at (x, y). format 5: overlay {c0, c1, c2, alpha} over
   3-byte image pixels of the same channel order; format 6: overlay {RGB565
   little-endian, alpha} over RGB565 image pixels. Rows are packed. Returns
   1, or 0 with error 15 (null buffer), 9 (other format) or 12 (a negative
   position or size, or an overlay that does not lie inside the image). */
PELM_EXPORT int32_t ZAVROTELV_CODEC_Blend(const uint8_t* overlay, uint8_t* image, int32_t overlayWidth,
                                          int32_t overlayHeight, int32_t imageWidth, int32_t imageHeight,
                                          int32_t x, int32_t y, int32_t format);

/* I420 (Y plane, then U and V planes of ((width + 1) / 2) x ((height + 1) / 2))
   to width x height RGB565 pixels, each 2x2 block sharing its chroma sample;
   neutral chroma 128 gives grey. Returns 1, or 0 with error 15 (null
   buffer) or 12 (a size that is not positive or too large). */
PELM_EXPORT int32_t zel_WrenYUV420toRGB565(const uint8_t* yuv, int32_t width, int32_t height, uint16_t* rgb565);
/* The same from a Y plane followed by rows of interleaved {V, U} pairs
   (NV21; a chroma row holds (width + 1) / 2 pairs). */
PELM_EXPORT int32_t zel_WrenPYV0420toRGB565(const uint8_t* yuv, int32_t width, int32_t height, uint16_t* rgb565);

PELM_EXTERN_C_END

#endif
