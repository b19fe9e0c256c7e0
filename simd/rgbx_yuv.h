// simd/rgbx_yuv.h — one RGBX/BGRX row to a Y row and, for the 4:2:0 forms,
// half-width Cb and Cr rows sampled at the even pixels (16-bit JFIF weights).
// The exported neon_* calls (include/pelm_convert.h) pick the form of this
// build; the portable and NEON forms are here for the tests.
#pragma once
#include <stdint.h>

// planes[0..2] point to cells holding the Y, Cb and Cr write positions; the
// cells are read, never changed. Only rows[0] is read: 4 * width bytes.
using RgbxYuvRowFn = void (*)(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);

void rgbx_ycc420_row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
void bgrx_ycc420_row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
void rgbx_y_row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
void bgrx_y_row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
#if defined(__ARM_NEON)
void rgbx_ycc420_row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
void bgrx_ycc420_row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
void rgbx_y_row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
void bgrx_y_row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes);
#endif
