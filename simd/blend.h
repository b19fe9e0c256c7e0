// simd/blend.h — alpha blending of one overlay row into an image row: 4-byte
// overlay pixels {c0, c1, c2, alpha} over 3-byte pixels, and 3-byte
// {RGB565 little-endian, alpha} over RGB565 pixels.
#pragma once
#include <stdint.h>

// Blends width overlay pixels into the image row, each channel
// ((a + 1) * overlay) >> 8 + ((256 - a) * image) >> 8.
using BlendRowFn = void (*)(const uint8_t* overlay, uint8_t* image, uint32_t width);

void blend_row_rgb_c(const uint8_t* overlay, uint8_t* image, uint32_t width);
void blend_row_565_c(const uint8_t* overlay, uint8_t* image, uint32_t width);
#if defined(__ARM_NEON)
void blend_row_rgb_neon(const uint8_t* overlay, uint8_t* image, uint32_t width);
void blend_row_565_neon(const uint8_t* overlay, uint8_t* image, uint32_t width);
#endif

// The kernels of this build: NEON where available, else portable.
BlendRowFn blend_row_rgb_fn(void);
BlendRowFn blend_row_565_fn(void);
