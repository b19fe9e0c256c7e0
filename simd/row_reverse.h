// simd/row_reverse.h — byte-order reversal of one row (mirrors and half
// turns of 8-bit planes).
#pragma once
#include <stdint.h>

// dst[i] = src[n - 1 - i] for i < n; src and dst do not overlap.
using RowReverseFn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t n);

void row_reverse_c(const uint8_t* src, uint8_t* dst, uint32_t n);
#if defined(__ARM_NEON)
void row_reverse_neon(const uint8_t* src, uint8_t* dst, uint32_t n);
#endif

// The kernel of this build: NEON where available, else portable.
RowReverseFn row_reverse_fn(void);
