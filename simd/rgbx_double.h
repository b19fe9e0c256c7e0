// simd/rgbx_double.h — one output row of exact 1:2 four-sample enlarging of
// four-byte pixels (ARGB8888, RGBA8888, BGRA8888 on either side): every
// source pixel twice, its colour channels moved to the destination order,
// alpha 255.
#pragma once
#include <stdint.h>

// out[2x] and out[2x + 1] from pixel x of row, x < n.
using RgbxDoubleRowFn = void (*)(const uint8_t* row, uint8_t* out, uint32_t n);

// The portable form for a source and a destination format (TELV_ColorFormat
// codes 5, 7, 8); NULL for any other pair.
RgbxDoubleRowFn rgbx_double_row_c_for(int32_t srcFormat, int32_t dstFormat);
#if defined(__ARM_NEON)
// The NEON form (eight source pixels at a time, the rest by the portable code).
RgbxDoubleRowFn rgbx_double_row_neon_for(int32_t srcFormat, int32_t dstFormat);
#endif

// The kernel of this build: NEON where available, else portable.
RgbxDoubleRowFn rgbx_double_row_fn(int32_t srcFormat, int32_t dstFormat);
