// simd/png_unfilter.h — PNG row filter kernels: Up (x[i] += p[i]), and
// Average and Paeth for a filter distance d (bytes per pixel).
#pragma once
#include <stdint.h>

using PngUpRowFn = void (*)(uint8_t* row, const uint8_t* prev, uint32_t n);
using PngPredRowFn = void (*)(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d);

void png_up_row_c(uint8_t* row, const uint8_t* prev, uint32_t n);
void png_avg_row_c(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d);
void png_paeth_row_c(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d);
#if defined(__ARM_NEON)
void png_up_row_neon(uint8_t* row, const uint8_t* prev, uint32_t n);
// Distances 3 and 4 one pixel a step; others as the portable form.
void png_avg_row_neon(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d);
void png_paeth_row_neon(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d);
#endif

// The kernels of this build: NEON where available, else portable.
PngUpRowFn png_up_row_kernel(void);
PngPredRowFn png_avg_row_kernel(void);
PngPredRowFn png_paeth_row_kernel(void);
