// simd/ycc_rgb.h — YCbCr rows to 4-byte RGB pixels (the decoder's 14- and
// 15-bit fixed-point conversion, clamped by saturation).
#pragma once
#include <stdint.h>

// Converts rowCount rows of width pixels: row k reads planes[c][inputRow + k]
// for c = Y, Cb, Cr and writes width 4-byte pixels at outputRows[k].
using YccRgbxRowsFn = void (*)(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                               uint8_t* const* outputRows, int32_t rowCount);

// Portable versions; byte for byte equal to the NEON ones.
void neon_ycc_rgbx_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                             uint8_t* const* outputRows, int32_t rowCount);  // R, G, B, 0xFF
void neon_ycc_bgrx_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                             uint8_t* const* outputRows, int32_t rowCount);  // B, G, R, 0xFF
void neon_ycc_xrgb_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                             uint8_t* const* outputRows, int32_t rowCount);  // 0xFF, R, G, B
#if defined(__ARM_NEON)
void neon_ycc_rgbx_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                           uint8_t* const* outputRows, int32_t rowCount);
void neon_ycc_bgrx_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                           uint8_t* const* outputRows, int32_t rowCount);
void neon_ycc_xrgb_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                           uint8_t* const* outputRows, int32_t rowCount);
#endif

// The converters of this build: NEON where available, else portable.
YccRgbxRowsFn ycc_rgbx_rows_fn(void);
YccRgbxRowsFn ycc_bgrx_rows_fn(void);
YccRgbxRowsFn ycc_xrgb_rows_fn(void);
