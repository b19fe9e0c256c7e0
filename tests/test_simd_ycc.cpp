// YCbCr-to-RGB row kernels: portable against NEON (on ARM) on random rows of
// every width 1..67, and the portable kernel against the scalar formula.
#include <gtest/gtest.h>

#include <vector>

#include "simd/ycc_rgb.h"
#include "support/test_util.h"

namespace {

struct Kernel {
  const char* name;
  YccRgbxRowsFn portable;
  YccRgbxRowsFn selected;
  int r, g, b, x;  // byte positions inside a pixel
};

const Kernel kKernels[] = {
    {"rgbx", neon_ycc_rgbx_convert_c, ycc_rgbx_rows_fn(), 0, 1, 2, 3},
    {"bgrx", neon_ycc_bgrx_convert_c, ycc_bgrx_rows_fn(), 2, 1, 0, 3},
    {"xrgb", neon_ycc_xrgb_convert_c, ycc_xrgb_rows_fn(), 1, 2, 3, 0},
};

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Runs a kernel over two rows (input row 1 and 2 of a three-row table) into
// buffers with guard bytes after each row.
std::vector<uint8_t> RunKernel(YccRgbxRowsFn fn, uint32_t width, std::vector<uint8_t>* rows) {
  uint8_t* y[3] = {rows[0].data(), rows[0].data() + width, rows[0].data() + 2 * width};
  uint8_t* cb[3] = {rows[1].data(), rows[1].data() + width, rows[1].data() + 2 * width};
  uint8_t* cr[3] = {rows[2].data(), rows[2].data() + width, rows[2].data() + 2 * width};
  uint8_t* const* planes[3] = {y, cb, cr};
  std::vector<uint8_t> out(2 * (4 * width + 16), 0xA5);
  uint8_t* outRows[2] = {out.data(), out.data() + 4 * width + 16};
  fn(width, planes, 1, outRows, 2);
  return out;
}

TEST(SimdYcc, PortableEqualsSelectedForEveryWidth) {
  pt::Rng rng(7);
  for (const Kernel& k : kKernels) {
    for (uint32_t width = 1; width <= 67; ++width) {
      std::vector<uint8_t> rows[3];
      for (auto& r : rows) {
        r.resize(3 * width);
        for (auto& v : r) v = static_cast<uint8_t>(rng.next());
      }
      // Extremes in the first pixels, where saturation matters most.
      rows[0][width] = 255, rows[1][width] = 255, rows[2][width] = 255;
      if (width > 1) rows[0][width + 1] = 0, rows[1][width + 1] = 0, rows[2][width + 1] = 0;
      const std::vector<uint8_t> a = RunKernel(k.portable, width, rows);
      const std::vector<uint8_t> b = RunKernel(k.selected, width, rows);
      ASSERT_EQ(a, b) << k.name << " width " << width;
      // Guards after each row untouched.
      for (int row = 0; row < 2; ++row)
        for (int g = 0; g < 16; ++g)
          ASSERT_EQ(a[row * (4 * width + 16) + 4 * width + g], 0xA5) << k.name << " " << width;
    }
  }
}

TEST(SimdYcc, PortableMatchesFormula) {
  // Every (Cb, Cr) pair at a few luma levels, including the corners where
  // the deltas reach their extremes.
  const uint32_t width = 256;
  for (int level : {0, 1, 128, 254, 255}) {
    for (int cr = 0; cr < 256; ++cr) {
      std::vector<uint8_t> rows[3];
      for (auto& r : rows) r.resize(3 * width);
      for (uint32_t i = 0; i < width; ++i) {
        rows[0][width + i] = static_cast<uint8_t>(level);
        rows[1][width + i] = static_cast<uint8_t>(i);
        rows[2][width + i] = static_cast<uint8_t>(cr);
      }
      for (const Kernel& k : kKernels) {
        const std::vector<uint8_t> out = RunKernel(k.portable, width, rows);
        for (uint32_t i = 0; i < width; ++i) {
          const int u = static_cast<int>(i) - 128, v = cr - 128;
          const int r = Clamp(level + ((22971 * v + 8192) >> 14));
          const int g = Clamp(level + ((-11277 * u - 23401 * v + 16384) >> 15));
          const int b = Clamp(level + ((29033 * u + 8192) >> 14));
          const uint8_t* p = &out[4 * i];
          ASSERT_EQ(p[k.r], r) << k.name << " y" << level << " cb" << i << " cr" << cr;
          ASSERT_EQ(p[k.g], g);
          ASSERT_EQ(p[k.b], b);
          ASSERT_EQ(p[k.x], 0xFF);
        }
      }
    }
  }
}

TEST(SimdYcc, KnownSaturatedPixel) {
  // Y = Cb = Cr = 255: G = 255 - 134 = 121, R and B saturate at 255.
  std::vector<uint8_t> rows[3];
  for (auto& r : rows) r.assign(3, 255);
  const std::vector<uint8_t> out = RunKernel(ycc_rgbx_rows_fn(), 1, rows);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 121);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 255);
}

}  // namespace
