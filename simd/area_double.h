// simd/area_double.h — one output row of the area scalers at exactly 1:2:
// both taps of output x are source sample x >> 1, so each output sample
// gains four times that sample shifted right by 2, with byte arithmetic
// wrapping as the scalers'.
#pragma once
#include <stdint.h>

// out[2xC + c] and out[(2x+1)C + c] += 4 * (row[xC + c] >> 2) for x < n and
// c < C, C samples a pixel.
using AreaDoubleRowFn = void (*)(const uint8_t* row, uint8_t* out, uint32_t n);

void area_double_row1_c(const uint8_t* row, uint8_t* out, uint32_t n);  // C = 1
void area_double_row4_c(const uint8_t* row, uint8_t* out, uint32_t n);  // C = 4
#if defined(__ARM_NEON)
// 16 source bytes at a time, the rest by the portable code.
void area_double_row1_neon(const uint8_t* row, uint8_t* out, uint32_t n);
void area_double_row4_neon(const uint8_t* row, uint8_t* out, uint32_t n);
#endif

// The kernels of this build for one and four samples a pixel: NEON where
// available, else portable.
AreaDoubleRowFn area_double_row1_fn(void);
AreaDoubleRowFn area_double_row4_fn(void);
