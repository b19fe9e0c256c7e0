// jpegenc/blend.cpp — overlay blending into an image rectangle and the
// 4:2:0 YUV to RGB565 preview converters.
#include <stddef.h>
#include <string.h>

#include "jpegenc/codec_error.h"
#include "pelm_blend.h"
#include "pelm_jpegenc.h"
#include "simd/blend.h"

namespace {

// Chroma contributions by chroma byte, centred on 128 so that neutral
// chroma adds nothing (the full-range BT.601 weights in 16-bit fixed point).
struct PreviewTables {
  int32_t crr[256];  // red from Cr
  int32_t cbb[256];  // blue from Cb
  int32_t cbg[256];  // green from Cb, 16-bit fixed point, with the rounding half
  int32_t crg[256];  // green from Cr, 16-bit fixed point
  uint8_t range[1024];  // base at 512: v clamped to 0..255 for v in -512..511
};

// floor(n / 65536) for any sign.
constexpr int32_t floor_div16(int64_t n) { return static_cast<int32_t>(n >= 0 ? n / 65536 : -((-n + 65535) / 65536)); }

constexpr PreviewTables make_tables() {
  PreviewTables t{};
  for (int i = 0; i < 256; i++) {
    const int64_t x = i - 128;
    t.crr[i] = floor_div16(91881 * x + 32768);
    t.cbb[i] = floor_div16(116130 * x + 32768);
    t.cbg[i] = static_cast<int32_t>(-22554 * x + 32768);
    t.crg[i] = static_cast<int32_t>(-46802 * x);
  }
  for (int v = -512; v < 512; v++) t.range[v + 512] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  return t;
}

constexpr PreviewTables kPreview = make_tables();

inline uint16_t preview_pixel(int32_t y, int32_t cb, int32_t cr) {
  const uint8_t* range = kPreview.range + 512;
  const uint32_t r = range[y + kPreview.crr[cr]];
  const uint32_t g = range[y + ((kPreview.cbg[cb] + kPreview.crg[cr]) >> 16)];
  const uint32_t b = range[y + kPreview.cbb[cb]];
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Sizes whose planes and output fit the address space.
bool preview_args_ok(const uint8_t* yuv, int32_t width, int32_t height, const uint16_t* out) {
  if (!yuv || !out) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return false;
  }
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 2 > SIZE_MAX / 2) {
    enc_set_codec_error(TELV_ENC_ERR_SIZE);
    return false;
  }
  return true;
}

// One converter for both chroma layouts: the U and V samples of chroma
// (column j, row i) are at u + i * rowStep + j * step and likewise for v.
void convert_preview(const uint8_t* yPlane, const uint8_t* u, const uint8_t* v, size_t rowStep, size_t step,
                     uint32_t w, uint32_t h, uint16_t* out) {
  for (uint32_t r = 0; r < h; r++) {
    const uint8_t* yr = yPlane + static_cast<size_t>(r) * w;
    const uint8_t* ur = u + (r >> 1) * rowStep;
    const uint8_t* vr = v + (r >> 1) * rowStep;
    uint16_t* o = out + static_cast<size_t>(r) * w;
    for (uint32_t c = 0; c < w; c++) o[c] = preview_pixel(yr[c], ur[(c >> 1) * step], vr[(c >> 1) * step]);
  }
}

}  // namespace

int32_t ZAVROTELV_CODEC_Blend(const uint8_t* overlay, uint8_t* image, int32_t overlayWidth, int32_t overlayHeight,
                              int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, int32_t format) {
  if (!overlay || !image) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (format != 5 && format != 6) {
    enc_set_codec_error(TELV_ENC_ERR_BLEND_FORMAT);
    return 0;
  }
  // Positions and sizes are checked in 64 bits, negatives refused, so the
  // rectangle lies inside the image and no offset wraps.
  const uint32_t ob = format == 5 ? 4 : 3, ib = format == 5 ? 3 : 2;
  if (x < 0 || y < 0 || overlayWidth < 0 || overlayHeight < 0 || imageWidth < 0 || imageHeight < 0 ||
      static_cast<int64_t>(x) + overlayWidth > imageWidth || static_cast<int64_t>(y) + overlayHeight > imageHeight ||
      static_cast<uint64_t>(imageWidth) * static_cast<uint64_t>(imageHeight) * ib > SIZE_MAX / 2 ||
      static_cast<uint64_t>(overlayWidth) * static_cast<uint64_t>(overlayHeight) * ob > SIZE_MAX / 2) {
    enc_set_codec_error(TELV_ENC_ERR_SIZE);
    return 0;
  }
  if (overlayHeight == 0 || overlayWidth == 0) return 1;
  const BlendRowFn row = format == 5 ? blend_row_rgb_fn() : blend_row_565_fn();
  const size_t oPitch = static_cast<size_t>(overlayWidth) * ob, iPitch = static_cast<size_t>(imageWidth) * ib;
  for (int32_t r = 0; r < overlayHeight; r++)
    row(overlay + static_cast<size_t>(r) * oPitch,
        image + static_cast<size_t>(y + r) * iPitch + static_cast<size_t>(x) * ib, static_cast<uint32_t>(overlayWidth));
  return 1;
}

int32_t zel_WrenYUV420toRGB565(const uint8_t* yuv, int32_t width, int32_t height, uint16_t* rgb565) {
  if (!preview_args_ok(yuv, width, height, rgb565)) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* u = yuv + w * h;
  convert_preview(yuv, u, u + cw * ch, cw, 1, static_cast<uint32_t>(w), static_cast<uint32_t>(h), rgb565);
  return 1;
}

int32_t zel_WrenPYV0420toRGB565(const uint8_t* yuv, int32_t width, int32_t height, uint16_t* rgb565) {
  if (!preview_args_ok(yuv, width, height, rgb565)) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t cw = (w + 1) / 2;
  const uint8_t* vu = yuv + w * h;
  convert_preview(yuv, vu + 1, vu, 2 * cw, 2, static_cast<uint32_t>(w), static_cast<uint32_t>(h), rgb565);
  return 1;
}
