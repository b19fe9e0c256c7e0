/* Geometric transforms of planar YUV buffers (quarter turns and mirrors) and
   the plane resampler (2x2 box halving and Lanczos-3) used when a decoded
   image is turned or shrunk before re-encoding. */
#ifndef PELM_TRANSFORM_H
#define PELM_TRANSFORM_H

#include <stdint.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

/* Bits 2-3: clockwise quarter turns (0..3); 0x60 added: a left-right mirror
   after the turn. Codes with bit 2 set swap width and height. */
typedef uint32_t PelmTransformCode;

#define PELM_TRANSFORM_NONE 0x00u
#define PELM_TRANSFORM_ROT90 0x04u       /* quarter turn clockwise */
#define PELM_TRANSFORM_ROT180 0x08u      /* half turn */
#define PELM_TRANSFORM_ROT270 0x0Cu      /* three quarter turns clockwise */
#define PELM_TRANSFORM_FLIP_H 0x60u      /* left-right mirror */
#define PELM_TRANSFORM_TRANSPOSE 0x64u   /* quarter turn, then mirror */
#define PELM_TRANSFORM_FLIP_V 0x68u      /* half turn, then mirror */
#define PELM_TRANSFORM_TRANSVERSE 0x6Cu  /* three quarter turns, then mirror */

/* Each call copies src into dst (same byte count, not overlapping) while
   transforming every plane by `code`. Buffers hold the Y plane (W x H), then
   U, then V, each tightly packed; W and H are the OUTPUT size (for codes
   that swap, the source is H wide and W tall). Chroma planes, per call:
     yuv420:        (W+1)/2 x (H+1)/2
     yuv422_H2V1:   (W+1)/2 x H, or W x (H+1)/2 after a swapping code
     yuv422_H1V2:   W x (H+1)/2, or (W+1)/2 x H after a swapping code
     yuv444:        W x H
   so a swapping code turns 4:2:2 into 4:4:0 chroma and the reverse.
   lumaOnly != 0 transforms only the Y plane (grey images): the chroma area
   is neither read nor written. A code other than the seven transforms, W or
   H below 1, a null buffer, or a buffer too large to address writes
   nothing. */
PELM_EXPORT void rotate_yuv420_keep_ratio(PelmTransformCode code, const uint8_t* src, uint8_t* dst,
                                          int32_t W, int32_t H, uint32_t lumaOnly);
PELM_EXPORT void rotate_yuv422_H2V1_keep_ratio(PelmTransformCode code, const uint8_t* src,
                                               uint8_t* dst, int32_t W, int32_t H,
                                               uint32_t lumaOnly);
PELM_EXPORT void rotate_yuv422_H1V2_keep_ratio(PelmTransformCode code, const uint8_t* src,
                                               uint8_t* dst, int32_t W, int32_t H,
                                               uint32_t lumaOnly);
PELM_EXPORT void rotate_yuv444_keep_ratio(PelmTransformCode code, const uint8_t* src, uint8_t* dst,
                                          int32_t W, int32_t H, uint32_t lumaOnly);

/* One 8-bit plane: `channels` interleaved samples a pixel, rows `stride`
   bytes apart. Valid when width, height, stride and channels are above 0 and
   data is set. The descriptor and the pixels belong to the caller. */
typedef struct ZvImage {
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t channels;
  uint8_t* data;
} ZvImage;

/* The Lanczos-3 kernel sampled every 0.00025 (16000 floats, index
   floor(4000 * distance)); the caller releases it with the C library's free.
   NULL when memory runs out. */
PELM_EXPORT float* create_lanczos_lookup(void);

/* 1 when the descriptor is valid, else 0. */
PELM_EXPORT int32_t checkZvImage(const ZvImage* img);

/* Halves a tightly packed (stride = width) one-byte-a-sample plane by
   rounded 2x2 averages into dst, written tightly packed (dst->width per row).
   dst->width at most src->width / 2 and dst->height at most src->height / 2;
   a last odd column or row is not read. Anything else writes nothing. */
PELM_EXPORT void ZvDownScaleBox(const ZvImage* src, const ZvImage* dst);

/* Resamples src to dst's size with a 7x7 Lanczos-3 filter, the grids aligned
   at their first samples and the edges extended by repeating edge samples.
   Both carry the same channels; dst is no wider than src (it may be
   taller); rows hold at least width * channels bytes. An invalid descriptor,
   a broken limit or a failed allocation leaves dst untouched. */
PELM_EXPORT void ZvTransformLanczos(const ZvImage* src, const ZvImage* dst);

PELM_EXTERN_C_END

#endif
