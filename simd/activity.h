// simd/activity.h — block activity measures of an 8-bit plane for the
// optimiser's table heuristic: portable versions and NEON versions that give
// the same values.
#pragma once
#include <stdint.h>

// Measures `count` 8x8 blocks of the block row starting at `row` (the
// block's top row), block k at column x0 + k * xStep, into out[k].
// Alternating form: even k (odd k when firstBelow is 1) takes the 32
// differences to the right neighbour on rows 0, 2, 4, 6, columns 0..7; the
// others the 32 differences to the pixel below on the same rows; with n the
// differences of at most 1, the value is 0 when 2n > 48, else twice their sum.
// Reads columns up to x + 8 and rows up to 7.
// Gradient form: per pixel of the block g = (|p - right| + |p - below|) >> 1;
// 0 when more than 48 g are below 2, else the sum of g. Reads up to column
// x + 8 and row 8.
using ActivityRowFn = void (*)(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                               int32_t firstBelow, float* out);

void activity_alt_row_c(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                        int32_t firstBelow, float* out);
void activity_grad_row_c(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                         int32_t firstBelow, float* out);
#if defined(__ARM_NEON)
void activity_alt_row_neon(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                           int32_t firstBelow, float* out);
void activity_grad_row_neon(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                            int32_t firstBelow, float* out);
#endif

// The measures of this build: NEON where available, else portable.
ActivityRowFn activity_alt_row_fn(void);
ActivityRowFn activity_grad_row_fn(void);
