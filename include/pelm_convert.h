/* RGB to planar YUV converters: RGBA8888, BGRA8888, RGBA4444, RGB565 and
   palette-index images into I420 (large ones in 32-row strips on a private
   pool of four workers), 3-byte RGB and BGR into I420 or planar 4:4:4, and
   the row kernels behind the 32-bit forms.

   I420 of a w x h image, cw = (w + 1) / 2, ch = (h + 1) / 2: Y (w x h, stride
   w) at the destination, U (Cb, cw x ch, stride cw) right after it, V (Cr)
   right after U; the caller supplies w * h + 2 * cw * ch bytes. Planar 4:4:4:
   three w x h planes Y, U, V, 3 * w * h bytes.

   None of the calls returns a value. A call whose arguments cannot describe
   an image (null pointers, width or height below 1, a stride below the row
   size, sizes that do not fit the address space) writes nothing. When memory
   or threads cannot be had, a strip form converts on the calling thread
   instead; the bytes are the same either way. */
#ifndef PELM_CONVERT_H
#define PELM_CONVERT_H

#include <stdint.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

/* Four pointers, each to a cell of its own: the current write positions in
   the Y, U (Cb) and V (Cr) planes, and a fourth cell holding null. Row
   kernels write at the positions and leave the cells unchanged. */
typedef struct YuvPlaneTable {
  uint8_t** cell[4];
} YuvPlaneTable;

/* One strip of a threaded conversion, the argument of the _tp calls. Its
   first row must be an even image row. */
typedef struct YuvStripTask {
  int32_t width;            /* pixels per row */
  int32_t rows;             /* rows in this strip */
  int32_t srcStride;        /* bytes between rows; read by the RGBA8888 strips only */
  const uint8_t* srcRow;    /* first source row, advanced row by row */
  YuvPlaneTable* planes;    /* write positions, advanced row by row */
  const uint32_t* palette;  /* palette strips: 256 entries (indices are bytes) */
} YuvStripTask;

/* Row kernels, one row of width 4-byte pixels from rows[0] (no other entry
   is read). The ycc420 kernels write width Y bytes and, from pixels 0, 2,
   4, ..., (width + 1) / 2 Cb and Cr bytes; the y kernels write only the Y
   bytes. JFIF weights in 16-bit fixed point; the fourth byte of a pixel is
   never read into the result. */
PELM_EXPORT void neon_rgbx_ycc420_convert(uint32_t width, const uint8_t* const* rows,
                                          uint8_t** const* planes);
PELM_EXPORT void neon_bgrx_ycc420_convert(uint32_t width, const uint8_t* const* rows,
                                          uint8_t** const* planes);
PELM_EXPORT void neon_rgbx_y_convert(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
PELM_EXPORT void neon_bgrx_y_convert(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);

/* RGBA8888 (bytes R, G, B, A) and BGRA8888 (B, G, R, A) to I420, alpha
   ignored. Chroma comes from the top-left pixel of each 2 x 2 block.
   rgba8888_to_yuv420 reads rows 4 * width bytes apart; _rgba8888_to_yuv420
   takes the stride (at least 4 * width) and uses strips from 512 x 512
   pixels on; bgra8888_to_yuv420 uses strips from 1200 rows on. The _sg forms
   run on the calling thread, the _tps forms in strips, the _tp forms convert
   one strip. */
PELM_EXPORT void rgba8888_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _rgba8888_to_yuv420(int32_t width, int32_t height, int32_t stride, const uint8_t* src,
                                     uint8_t* dst);
PELM_EXPORT void _rgba8888_to_yuv420_sg(int32_t width, int32_t height, int32_t stride, const uint8_t* src,
                                        uint8_t* dst);
PELM_EXPORT void _rgba8888_to_yuv420_tps(int32_t width, int32_t height, int32_t stride, const uint8_t* src,
                                         uint8_t* dst);
PELM_EXPORT void _rgba8888_to_yuv420_tp(YuvStripTask* task);
PELM_EXPORT void bgra8888_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _bgra8888_to_yuv420_sg(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _bgra8888_to_yuv420_tps(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _bgra8888_to_yuv420_tp(YuvStripTask* task);

/* RGBA4444 and RGB565 (16-bit little-endian words, rows 2 * width bytes)
   and palette indices (one byte a pixel) to I420, strips from 1200 rows on.
   Fields are widened by a left shift alone (4444: << 4; 565: red and blue
   << 3, green << 2), then Y = (77R + 150G + 29B) >> 8, Cb = ((128B - 43R -
   85G) >> 8) + 128, Cr = ((128R - 107G - 21B) >> 8) + 128 (floor shifts).
   Chroma comes from the right-hand pixel of each pair (the last pixel alone
   when the width is odd), on even rows only.
   Palette entries are 32-bit words with red in bits 0-7, green 8-15, blue
   16-23; paletteLength is 1 to 256, other lengths write nothing, and an
   index at or past the length converts as black (0, 0, 0). */
PELM_EXPORT void rgba4444_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _rgba4444_to_yuv420_sg(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _rgba4444_to_yuv420_tps(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _rgba4444_to_yuv420_tp(YuvStripTask* task);
PELM_EXPORT void rgb565_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _rgb565_to_yuv420_sg(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _rgb565_to_yuv420_tps(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
PELM_EXPORT void _rgb565_to_yuv420_tp(YuvStripTask* task);
PELM_EXPORT void index_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst,
                                 const uint32_t* palette, int32_t paletteLength);
PELM_EXPORT void _index_to_yuv420_sg(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst,
                                     const uint32_t* palette, int32_t paletteLength);
PELM_EXPORT void _index_to_yuv420_tps(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst,
                                      const uint32_t* palette, int32_t paletteLength);
/* task->palette must hold 256 entries. */
PELM_EXPORT void _index_to_yuv420_tp(YuvStripTask* task);

/* 3-byte pixels (rows 3 * width bytes) on the calling thread, BT.601 in
   12-bit fixed point: Y = (1225R + 2404G + 467B + 2048) >> 12,
   Cb = ((2048B - 691R - 1357G + k) >> 12) + 128,
   Cr = ((2048R - 1715G - 333B + k) >> 12) + 128, limited to 255.
   The I420 forms take chroma from the channel-wise average (a + b) >> 1 of
   each pair (the last pixel alone when the width is odd), on even rows. */
/* Bytes R, G, B; chroma truncated (k = 0). */
PELM_EXPORT void rgb888_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
/* Bytes B, G, R; chroma rounded (k = 2048). */
PELM_EXPORT void bgr888_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
/* NOTE: despite its name this reads bytes B, G, R (the first byte is blue),
   unlike rgb888_to_yuv420. Planar 4:4:4, chroma of every pixel, rounded
   (k = 2048). */
PELM_EXPORT void rgb888_to_yuv444(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);
/* RGBA8888 (R, G, B, A) to planar 4:4:4 with the 16-bit weights of the
   32-bit forms above, every pixel. */
PELM_EXPORT void rgba8888_to_yuv444(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst);

PELM_EXTERN_C_END

#endif
