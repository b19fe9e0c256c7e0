// simd/area_quarter.h — one output row of the area scalers at exactly 4:1 or
// 3:1: each output sample gains the samples at its two taps (4x + 1 and
// 4x + 3; 3x and 3x + 2) of two source rows, each shifted right by 2 first,
// with byte arithmetic wrapping as the scalers'.
#pragma once
#include <stdint.h>

// At 4:1: out[x*C + c] += (r0[(4x+1)C + c] >> 2) + (r0[(4x+3)C + c] >> 2) +
// (r1[...] >> 2) + (r1[...] >> 2) for x < n and c < C, C samples a pixel;
// at 3:1 the same from samples 3x and 3x + 2.
using AreaQuarterRowFn = void (*)(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);

void area_quarter_row1_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);  // 4:1, C = 1
void area_quarter_row4_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);  // 4:1, C = 4
void area_third_row1_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);    // 3:1, C = 1
void area_third_row4_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);    // 3:1, C = 4
#if defined(__ARM_NEON)
// 16 output bytes at a time, the rest by the portable code.
void area_quarter_row1_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);
void area_quarter_row4_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);
void area_third_row1_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);
void area_third_row4_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);
#endif

// The kernels of this build for one and four samples a pixel: NEON where
// available, else portable.
AreaQuarterRowFn area_quarter_row1_fn(void);
AreaQuarterRowFn area_quarter_row4_fn(void);
AreaQuarterRowFn area_third_row1_fn(void);
AreaQuarterRowFn area_third_row4_fn(void);
