// simd/rgb_ycc.h — RGBX/BGRX rows to full-resolution Y, Cb and Cr rows in
// 16-bit fixed point (the encoder's RGBA8888 and BGRA8888 input).
#pragma once
#include <stdint.h>

// Converts numRows rows of width 4-byte pixels: source row i is srcRows[i];
// its outputs go to outTable[0][firstRow + i] (Y), outTable[1][...] (Cb) and
// outTable[2][...] (Cr). The fourth byte of a pixel is never read into the result.
using RgbYccRowsFn = void (*)(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                              uint32_t firstRow, uint32_t numRows);

void neon_rgbx_ycc_convert_c(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                             uint32_t firstRow, uint32_t numRows);
void neon_bgrx_ycc_convert_c(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                             uint32_t firstRow, uint32_t numRows);
#if defined(__ARM_NEON)
void neon_rgbx_ycc_convert(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                           uint32_t firstRow, uint32_t numRows);
void neon_bgrx_ycc_convert(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                           uint32_t firstRow, uint32_t numRows);
#endif

// ARGB rows (bytes A, R, G, B): the RGBX converter one byte into the row,
// the last pixel from a copy so that nothing past the row is read.
void neon_xrgb_ycc_convert_c(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                             uint32_t firstRow, uint32_t numRows);
#if defined(__ARM_NEON)
void neon_xrgb_ycc_convert(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                           uint32_t firstRow, uint32_t numRows);
#endif

// The converters of this build: NEON where available, else portable.
RgbYccRowsFn rgbx_ycc_rows_fn(void);
RgbYccRowsFn bgrx_ycc_rows_fn(void);
RgbYccRowsFn xrgb_ycc_rows_fn(void);

// Chroma reduction of the encoder's 4:2:0 input: out[j] is the rounded mean
// of a[2j], a[2j+1], b[2j], b[2j+1] ((sum + 2) >> 2) for j < half; with b
// null, of a[2j] and a[2j+1] ((sum + 1) >> 1). out may be a (in place).
using ChromaHalveFn = void (*)(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t half);
void chroma_halve_row_c(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t half);
#if defined(__ARM_NEON)
void chroma_halve_row_neon(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t half);
#endif
ChromaHalveFn chroma_halve_row_fn(void);
