// simd/fdct.h — encoder block kernels: level shift, accurate integer forward
// DCT, quantisation by reciprocals and eight-fold requantisation.
#pragma once
#include <stdint.h>

// rows: the eight sample rows of the block; col: first column.
using FdctLoadFn = void (*)(const uint8_t* const* rows, uint32_t col, int16_t* work);
// In place on 64 values in natural order; the result is 8x the true DCT.
using FdctTransformFn = void (*)(int16_t* work);
// divisors: four u16[64] arrays (reciprocal, correction, scale, shift).
using FdctQuantizeFn = void (*)(int16_t* out, const uint16_t* divisors, const int16_t* work);

// Level shift, forward DCT and quantisation of one block at once (the
// three kernels in turn, in registers where the build allows).
using FdctBlockFn = void (*)(const uint8_t* const* rows, uint32_t col, const uint16_t* divisors, int16_t* out);

void fdct_load_shift_c(const uint8_t* const* rows, uint32_t col, int16_t* work);
void fdct_islow_c(int16_t* work);
void fdct_quantize_c(int16_t* out, const uint16_t* divisors, const int16_t* work);
// Multiplies each input by 8 (16-bit wrap) and quantises it.
void fdct_requantize8_c(int16_t* out, const uint16_t* divisors, const int16_t* in);
void fdct_block_c(const uint8_t* const* rows, uint32_t col, const uint16_t* divisors, int16_t* out);
#if defined(__ARM_NEON)
void fdct_load_shift_neon(const uint8_t* const* rows, uint32_t col, int16_t* work);
void fdct_islow_neon(int16_t* work);
void fdct_quantize_neon(int16_t* out, const uint16_t* divisors, const int16_t* work);
void fdct_requantize8_neon(int16_t* out, const uint16_t* divisors, const int16_t* in);
void fdct_block_neon(const uint8_t* const* rows, uint32_t col, const uint16_t* divisors, int16_t* out);
#endif

struct FdctKernels {
  FdctLoadFn load;
  FdctTransformFn fdct;
  FdctQuantizeFn quantize;
  FdctQuantizeFn requantize8;
  FdctBlockFn block;
};

// The kernels of this build: NEON where available, else portable.
const FdctKernels* fdct_kernels(void);
