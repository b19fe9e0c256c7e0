/* Image resizing: packed RGB images between RGB565, RGB888, ARGB8888,
   RGBA8888 and BGRA8888 (four-sample, nearest-sample and same-size, with
   quarter turns), 8- and 16-bit planes and RGBA by area sampling, planar
   YUV 4:2:0 images whole or as strips, and a bicubic scaler for RGB565 and
   RGB888. Nothing in the library calls these; they report nothing (except
   ZelScale) and leave the destination untouched when they cannot work. */
#ifndef PELM_RESIZE_H
#define PELM_RESIZE_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Image descriptor of the packed RGB entry points, passed by value. Only
   width, height, pixels, format and stride are read; stride is in pixels,
   at least the width (the destination's: its row, height pixels at 90 and
   270); a smaller or negative stride is refused and nothing is written. */
typedef struct zel_image {
  int32_t width;
  int32_t height;
  uint8_t* pixels;         /* first byte of the top row */
  uint32_t reserved0[5];
  TELV_ColorFormat format; /* 0, 1, 5, 7 or 8 */
  uint32_t reserved1[3];
  int32_t stride;
} zel_image;

/* Packed RGB resizing. The destination's width and height are the scaled
   image's before the turn; rotation is 0, 90, 180 or 270 degrees clockwise,
   and at 90 and 270 the destination holds width rows of height pixels.
   Four-sample averaging (zel_resize_ex is rotation 0) or, for the fast form,
   the nearest sample. Channels are truncated, RGB565 is widened by shifting
   alone, the alpha byte is written 255 (the same-size path carries a source
   alpha byte over). */
PELM_EXPORT void zel_resize_ex(zel_image src, zel_image dst);
PELM_EXPORT void zel_resize_with_rotate(zel_image src, zel_image dst, int32_t rotation);
PELM_EXPORT void zel_fast_resize_with_rotate(zel_image src, zel_image dst, int32_t rotation);
/* RGB565 into an RGB565 box (rows boxWidth apart): mode 2 stretches, mode 1
   fits and centres, other modes fit at the top left. 1, or 0 for a null
   pointer or a zero size. Box pixels outside the fitted image are kept. */
PELM_EXPORT int32_t ZelScale(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint8_t* dst,
                             uint32_t boxWidth, uint32_t boxHeight, int32_t mode);
/* Does nothing. */
PELM_EXPORT void zel_resize(zel_image src, zel_image dst);

/* Selectors, one per source format and family: shrink when both axes shrink,
   the same-size converter for equal sizes, otherwise the enlarging scaler. */
#define ZEL_SELECTOR_DECL(name)                                                                          \
  PELM_EXPORT void name(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, \
                        uint8_t* dstPixels, int32_t dstWidth, int32_t dstHeight, int32_t dstStride,       \
                        TELV_ColorFormat dstFormat, int32_t rotation)
ZEL_SELECTOR_DECL(__ZelResizeRGB565Ex);
ZEL_SELECTOR_DECL(__ZelResizeRGB888Ex);
ZEL_SELECTOR_DECL(__ZelResizeRGBA8888Ex);
ZEL_SELECTOR_DECL(__ZelResizeARGB8888Ex);
ZEL_SELECTOR_DECL(__ZelResizeBGRA8888Ex);
ZEL_SELECTOR_DECL(__zelResizeRGB5651S);
ZEL_SELECTOR_DECL(__zelResizeRGB8881S);
ZEL_SELECTOR_DECL(__zelResizeRGBA88881S);
ZEL_SELECTOR_DECL(__zelResizeARGB88881S);
ZEL_SELECTOR_DECL(__zelResizeBGRA88881S);

/* The scalers behind the selectors (strides in pixels). */
#define ZEL_SCALER_DECL(name)                                                                             \
  PELM_EXPORT void name(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,  \
                        TELV_ColorFormat srcFormat, uint8_t* dstPixels, int32_t dstWidth, int32_t dstHeight, \
                        int32_t dstStride, TELV_ColorFormat dstFormat, int32_t rotation)
ZEL_SCALER_DECL(__ZelDownScaleRGB);
ZEL_SCALER_DECL(__ZelUpScaleRGB);
ZEL_SCALER_DECL(__zelDownScaleRGB1S);
ZEL_SCALER_DECL(__zelUpScaleRGB1S);
ZEL_SCALER_DECL(__ZelSameScaleRGB);

/* Row writers: count words of a finished row stored at dst along the pixel
   step of the rotation (stride in pixels). The four-sample family takes sum
   words (three 10-bit lanes of four-sample sums), the 1S family sample words
   (three 8-bit lanes at bits 20, 10, 0). The dispatchers add the format. */
#define ZEL_WRITER_DECL(name) \
  PELM_EXPORT void name(const uint32_t* row, int32_t count, uint8_t* dst, int32_t stride, int32_t rotation)
ZEL_WRITER_DECL(__ZelWriteOutputRGB565);
ZEL_WRITER_DECL(__ZelWriteOutputRGB888);
ZEL_WRITER_DECL(__ZelWriteOutputARGB8888);
ZEL_WRITER_DECL(__ZelWriteOutputRGBA8888);
ZEL_WRITER_DECL(__ZelWriteOutputBGRA8888);
ZEL_WRITER_DECL(__ZelWriteOutputRGB5651S);
ZEL_WRITER_DECL(__ZelWriteOutputRGB8881S);
ZEL_WRITER_DECL(__ZelWriteOutputARGB88881S);
ZEL_WRITER_DECL(__ZelWriteOutputRGBA88881S);
ZEL_WRITER_DECL(__ZelWriteOutputBGRA88881S);
PELM_EXPORT void __ZelWriteOutput(const uint32_t* row, int32_t count, uint8_t* dst, int32_t stride,
                                  int32_t rotation, TELV_ColorFormat format);
PELM_EXPORT void __ZelWriteOutput1S(const uint32_t* row, int32_t count, uint8_t* dst, int32_t stride,
                                    int32_t rotation, TELV_ColorFormat format);

/* Area scalers: each output sample is the sum of four source samples at one
   and three quarters of its footprint, each shifted right by 2 first. Rows
   are packed (strides are the widths). The 16- and 8-bit plane forms clear
   the destination first; the RGBA form and the strip form add into what is
   there (wrapping per byte). The strip form writes output rows s..s+n-1 of
   the dw x dh result into n rows of dw bytes; rows at or past dh are left.
   Sizes below 1 write nothing. */
PELM_EXPORT void zel_resize_alpha_channel(const uint16_t* src, uint16_t* dst, int32_t sw, int32_t sh,
                                          int32_t dw, int32_t dh);
PELM_EXPORT void zel_resize_alpha_image(const uint8_t* src, uint8_t* dst, int32_t sw, int32_t sh, int32_t dw,
                                        int32_t dh);
PELM_EXPORT void zel_resize_rgba8888(const uint8_t* src, uint8_t* dst, int32_t sw, int32_t sh, int32_t dw,
                                     int32_t dh);
PELM_EXPORT void zel_resize_alpha_mcu_scaler(const uint8_t* src, uint8_t* strip, int32_t sw, int32_t sh,
                                             int32_t dw, int32_t dh, int32_t s, int32_t n);

/* YUV 4:2:0 (Y sw x sh, then U and V of ((sw+1)/2) x ((sh+1)/2)) with an
   8-bit companion plane, as a strip of n luma rows from output row s and
   (n+1)/2 chroma rows from s/2, added into the caller's cleared strips (Y, then
   U, then V in one buffer). */
PELM_EXPORT void zel_resize_mcu_scaler(const uint8_t* src, const uint8_t* srcAlpha, uint8_t* strip,
                                       uint8_t* alphaStrip, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                                       int32_t s, int32_t n);
/* The same for 16 luma and 8 chroma rows with a 16-bit companion plane; the
   strips are cleared first. */
PELM_EXPORT void zel_resize_ge_scaler(const uint8_t* src, const uint16_t* src16, uint8_t* strip,
                                      uint16_t* strip16, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                                      int32_t s);
/* Whole 4:2:0 image; only src[0] is read, the ordinary 4:2:0 layout (Y,
   then U and V of ((sw+1)/2) x ((sh+1)/2)), whose chroma planes are scaled
   two chroma rows at a time (as rows of 2*((sw+1)/2) samples, (sh+3)/4 of
   them; a missing last row repeats the one before). When dw and dh are
   multiples of 4 the result goes to dst[0] as one contiguous image;
   otherwise dst holds dh + 2*((dh+1)/2) row pointers: Y rows, then U rows,
   then V rows. */
PELM_EXPORT void zel_resize_yuv420(uint8_t** src, uint8_t** dst, int32_t sw, int32_t sh, int32_t dw,
                                   int32_t dh);

/* Bicubic scaling of an RGB565 (format 0) or RGB888 (format 1) image of
   sw x sh (rows sw pixels apart) into the dw x dh rectangle at (dstX, dstY)
   of the rows dstRows[dstY .. dstY + dh - 1]. Sizes below 1 write nothing. */
PELM_EXPORT void zel_resize_bicubic(const uint8_t* src, uint8_t** dstRows, int32_t sw, int32_t sh, int32_t dw,
                                    int32_t dh, int32_t dstX, int32_t dstY, int32_t format);
/* One channel between p1 and p2 at fraction t (16.16), clamped to 0..255. */
PELM_EXPORT int32_t _cubic(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t);
PELM_EXPORT void _interpolate_rgb565(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2,
                                     const uint16_t* p3, int32_t t, uint16_t* out);
PELM_EXPORT void _interpolate_rgb888(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                                     double t, uint8_t* out);

PELM_EXTERN_C_END

#endif
