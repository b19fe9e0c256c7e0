// simd/ycc_rgb_h2v1.h — YCbCr rows with half-width chroma to 4-byte RGB
// pixels: each chroma sample serves two neighbouring pixels (no
// interpolation), the decoder's 14- and 15-bit fixed-point conversion,
// clamped by saturation.
#pragma once
#include <stdint.h>

#include "simd/ycc_rgb.h"

// Row k reads width luma bytes of planes[0][inputRow + k] and
// ceil(width / 2) bytes of planes[1][inputRow + k] and planes[2][inputRow + k],
// and writes 4 * width bytes at outputRows[k].
void neon_h2v1_ycc_rgbx_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                                  uint8_t* const* outputRows, int32_t rowCount);  // R, G, B, 0xFF
void neon_h2v1_ycc_bgrx_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                                  uint8_t* const* outputRows, int32_t rowCount);  // B, G, R, 0xFF
#if defined(__ARM_NEON)
void neon_h2v1_ycc_rgbx_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                                uint8_t* const* outputRows, int32_t rowCount);
void neon_h2v1_ycc_bgrx_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                                uint8_t* const* outputRows, int32_t rowCount);
#endif

// The kernels of this build: NEON where available, else portable.
YccRgbxRowsFn h2v1_ycc_rgbx_rows_fn(void);
YccRgbxRowsFn h2v1_ycc_bgrx_rows_fn(void);
