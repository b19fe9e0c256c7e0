// simd/box_halve.h — one output row of 2x2 box halving: rounded averages of
// byte pairs from two source rows.
#pragma once
#include <stdint.h>

// out[x] = (r0[2x] + r0[2x+1] + r1[2x] + r1[2x+1] + 2) >> 2 for x < n.
using BoxHalveRowFn = void (*)(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);

void box_halve_row_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);
#if defined(__ARM_NEON)
void box_halve_row_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n);
#endif

// The kernel of this build: NEON where available, else portable. The NEON
// form loads 16 outputs' sources before storing them, so out must not
// overlap r0 or r1 (callers fall back to the portable form when it does).
BoxHalveRowFn box_halve_row_fn(void);
