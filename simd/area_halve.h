// simd/area_halve.h — one output row of the area scalers at exactly 2:1:
// each output sample gains the four source samples of its 2x2 block, each
// shifted right by 2 first, with byte arithmetic wrapping as the scalers'.
#pragma once
#include <stdint.h>

// out[x*C + c] += (r0[2xC + c] >> 2) + (r0[(2x+1)C + c] >> 2) + (r1[...] >> 2)
// + (r1[...] >> 2) for x < n and c < C, C samples a pixel.
using AreaHalveRowFn = void (*)(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);

void area_halve_row1_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);  // C = 1
void area_halve_row4_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);  // C = 4
#if defined(__ARM_NEON)
// 32 output bytes at a time, the rest by the portable code.
void area_halve_row1_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);
void area_halve_row4_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);
#endif

// The kernels of this build for one and four samples a pixel: NEON where
// available, else portable.
AreaHalveRowFn area_halve_row1_fn(void);
AreaHalveRowFn area_halve_row4_fn(void);
