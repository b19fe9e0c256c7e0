// pelm/encode/convert_rgb24.cpp — 3-byte RGB and BGR pixels to I420 (chroma from
// the average of each pair) or planar 4:4:4, and RGBA8888 to planar 4:4:4,
// all on the calling thread.
#include <stdint.h>

#include "pelm/encode/convert_strips.h"
#include "pelm_convert.h"
#include "simd/rgb_ycc.h"

namespace {

// BT.601 x 4096. The chroma sums get 128 << 12 added before the shift, so
// the floor shift works on a non-negative value.
inline uint8_t y12(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>((1225 * r + 2404 * g + 467 * b + 2048) >> 12);
}
// K is 0 (truncated) or 2048 (rounded; only pure blue's Cb and pure red's
// Cr then reach 256, hence the limit).
template <int32_t K>
inline uint8_t cb12(int32_t r, int32_t g, int32_t b) {
  const int32_t v = (2048 * b - 691 * r - 1357 * g + K + (128 << 12)) >> 12;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}
template <int32_t K>
inline uint8_t cr12(int32_t r, int32_t g, int32_t b) {
  const int32_t v = (2048 * r - 1715 * g - 333 * b + K + (128 << 12)) >> 12;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

bool planes444_ok(int32_t w, int32_t h, int64_t bytesPerPixel, const void* src, const void* dst) {
  if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
  const int64_t pixels = static_cast<int64_t>(w) * h;
  return pixels * bytesPerPixel <= static_cast<int64_t>(PTRDIFF_MAX) &&
         pixels * 3 <= static_cast<int64_t>(PTRDIFF_MAX);
}

// R and B are the byte positions of red and blue within a pixel.
template <int R, int B, int32_t K>
void rgb24_to_i420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  if (!i420_args_ok(width, height, 3, 3 * static_cast<int64_t>(width), src, dst)) return;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* y = dst;
  uint8_t* u = dst + w * h;
  uint8_t* v = u + cw * ch;
  for (size_t row = 0; row < h; row++, src += 3 * w, y += w) {
    for (size_t i = 0; i < w; i++) y[i] = y12(src[3 * i + R], src[3 * i + 1], src[3 * i + B]);
    if (row & 1) continue;
    for (size_t j = 0; j < w / 2; j++) {
      const uint8_t* p = src + 6 * j;
      const int32_t r = (p[R] + p[3 + R]) >> 1, g = (p[1] + p[4]) >> 1, b = (p[B] + p[3 + B]) >> 1;
      u[j] = cb12<K>(r, g, b);
      v[j] = cr12<K>(r, g, b);
    }
    if (w & 1) {
      const uint8_t* p = src + 3 * (w - 1);
      u[cw - 1] = cb12<K>(p[R], p[1], p[B]);
      v[cw - 1] = cr12<K>(p[R], p[1], p[B]);
    }
    u += cw;
    v += cw;
  }
}

}  // namespace

void rgb888_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  rgb24_to_i420<0, 2, 0>(width, height, src, dst);
}

void bgr888_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  rgb24_to_i420<2, 0, 2048>(width, height, src, dst);
}

// Reads B, G, R: its results are the B, G, R converters' (see the header).
void rgb888_to_yuv444(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  if (!planes444_ok(width, height, 3, src, dst)) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* y = dst;
  uint8_t* u = dst + n;
  uint8_t* v = dst + 2 * n;
  for (size_t i = 0; i < n; i++) {
    const int32_t b = src[3 * i], g = src[3 * i + 1], r = src[3 * i + 2];
    y[i] = y12(r, g, b);
    u[i] = cb12<2048>(r, g, b);
    v[i] = cr12<2048>(r, g, b);
  }
}

void rgba8888_to_yuv444(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  if (!planes444_ok(width, height, 4, src, dst)) return;
  const size_t w = static_cast<size_t>(width);
  const size_t n = w * static_cast<size_t>(height);
  // The table lives on the stack: nothing to allocate, nothing to fail.
  uint8_t* cells[4] = {dst, dst + n, dst + 2 * n, nullptr};
  uint8_t** table[4] = {&cells[0], &cells[1], &cells[2], &cells[3]};
  const RgbYccRowsFn rows = rgbx_ycc_rows_fn();
  for (int32_t r = 0; r < height; r++, src += 4 * w) {
    const uint8_t* row = src;
    rows(static_cast<uint32_t>(width), &row, table, 0, 1);
    cells[0] += w;
    cells[1] += w;
    cells[2] += w;
  }
}
