// simd/png_unfilter.h — the PNG Up filter row kernel (x[i] += p[i]).
#pragma once
#include <stdint.h>

using PngUpRowFn = void (*)(uint8_t* row, const uint8_t* prev, uint32_t n);

void png_up_row_c(uint8_t* row, const uint8_t* prev, uint32_t n);
#if defined(__ARM_NEON)
void png_up_row_neon(uint8_t* row, const uint8_t* prev, uint32_t n);
#endif

// The kernel of this build: NEON where available, else portable.
PngUpRowFn png_up_row_kernel(void);
