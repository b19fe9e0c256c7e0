// simd/rgbx_quarter.h — one output row of exact 4:1 or 3:1 four-sample
// shrinking of four-byte pixels (ARGB8888, RGBA8888, BGRA8888 on either
// side): each colour channel the truncated mean of the two taps of two
// source rows (pixels 4x + 1 and 4x + 3; 3x and 3x + 2), alpha 255.
#pragma once
#include <stdint.h>

// out[x] from the taps of output x in rows r0 and r1, x < n.
using RgbxQuarterRowFn = void (*)(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);

// The portable forms for a source and a destination format (TELV_ColorFormat
// codes 5, 7, 8); NULL for any other pair.
RgbxQuarterRowFn rgbx_quarter_row_c_for(int32_t srcFormat, int32_t dstFormat);
RgbxQuarterRowFn rgbx_third_row_c_for(int32_t srcFormat, int32_t dstFormat);
#if defined(__ARM_NEON)
// The NEON forms (four outputs at a time, the rest by the portable code).
RgbxQuarterRowFn rgbx_quarter_row_neon_for(int32_t srcFormat, int32_t dstFormat);
RgbxQuarterRowFn rgbx_third_row_neon_for(int32_t srcFormat, int32_t dstFormat);
#endif

// The kernels of this build: NEON where available, else portable.
RgbxQuarterRowFn rgbx_quarter_row_fn(int32_t srcFormat, int32_t dstFormat);
RgbxQuarterRowFn rgbx_third_row_fn(int32_t srcFormat, int32_t dstFormat);
