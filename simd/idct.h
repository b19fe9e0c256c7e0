// simd/idct.h — vector inverse DCT kernels (8x8 accurate, 4x4 and 2x2 reduced,
// 8x8 fast) with their portable twins, which give exactly the same samples.
#pragma once
#include <cstdint>

// (dequantisation table, 64 coefficients in natural order, output rows,
// output column). The accurate and reduced kernels take 16-bit quantisation
// steps; the fast kernel takes 16-bit multipliers with 2 fractional bits
// (step x AAN scale / 4096, see the fast 8x8 kernel). All of them saturate
// their samples themselves instead of going through a clamp table.
using IdctKernelFn = void (*)(const int16_t* table, const int16_t* block, uint8_t** outRows,
                              uint32_t outCol);

void neon_idct_islow_c(const int16_t* table, const int16_t* block, uint8_t** outRows,
                       uint32_t outCol);
void neon_idct_4x4_c(const int16_t* table, const int16_t* block, uint8_t** outRows,
                     uint32_t outCol);
void neon_idct_2x2_c(const int16_t* table, const int16_t* block, uint8_t** outRows,
                     uint32_t outCol);
void neon_idct_ifast_c(const int16_t* table, const int16_t* block, uint8_t** outRows,
                       uint32_t outCol);

#if defined(__ARM_NEON)
void neon_idct_islow(const int16_t* table, const int16_t* block, uint8_t** outRows,
                     uint32_t outCol);
void neon_idct_4x4(const int16_t* table, const int16_t* block, uint8_t** outRows,
                   uint32_t outCol);
void neon_idct_2x2(const int16_t* table, const int16_t* block, uint8_t** outRows,
                   uint32_t outCol);
void neon_idct_ifast(const int16_t* table, const int16_t* block, uint8_t** outRows,
                     uint32_t outCol);
#endif

// The kernel the decoder calls: the NEON one where the unit exists.
#if defined(__ARM_NEON)
#define PELM_IDCT_ISLOW neon_idct_islow
#define PELM_IDCT_4X4 neon_idct_4x4
#define PELM_IDCT_2X2 neon_idct_2x2
#define PELM_IDCT_IFAST neon_idct_ifast
#else
#define PELM_IDCT_ISLOW neon_idct_islow_c
#define PELM_IDCT_4X4 neon_idct_4x4_c
#define PELM_IDCT_2X2 neon_idct_2x2_c
#define PELM_IDCT_IFAST neon_idct_ifast_c
#endif
