// Merged 2:1 YCbCr kernels: the selected (NEON on ARM) kernel equals the
// portable one for every width 1..67, reads no byte past its rows and
// writes none past 4 * width; and the portable kernel equals the
// full-width kernel run on chroma doubled by hand.
#include <gtest/gtest.h>

#include <vector>

#include "simd/ycc_rgb.h"
#include "simd/ycc_rgb_h2v1.h"
#include "support/test_util.h"

namespace {

struct Kernel {
  const char* name;
  YccRgbxRowsFn portable, selected, fullWidth;
};
const Kernel kKernels[] = {
    {"rgbx", neon_h2v1_ycc_rgbx_convert_c, h2v1_ycc_rgbx_rows_fn(), neon_ycc_rgbx_convert_c},
    {"bgrx", neon_h2v1_ycc_bgrx_convert_c, h2v1_ycc_bgrx_rows_fn(), neon_ycc_bgrx_convert_c},
};

// Two rows, each of its own allocation of exactly the bytes the kernel may
// read, so that ASan sees any over-read; the output rows carry guards.
struct Rows {
  std::vector<uint8_t> y[2], cb[2], cr[2];
  Rows(uint32_t width, pt::Rng* rng) {
    for (int r = 0; r < 2; ++r) {
      y[r].resize(width), cb[r].resize((width + 1) / 2), cr[r].resize((width + 1) / 2);
      for (auto* v : {&y[r], &cb[r], &cr[r]})
        for (auto& b : *v) b = static_cast<uint8_t>(rng->below(4) == 0 ? (rng->below(2) ? 255 : 0) : rng->next());
    }
  }
};

std::vector<uint8_t> RunRows(YccRgbxRowsFn fn, uint32_t width, Rows& rows) {
  uint8_t* y[3] = {nullptr, rows.y[0].data(), rows.y[1].data()};
  uint8_t* cb[3] = {nullptr, rows.cb[0].data(), rows.cb[1].data()};
  uint8_t* cr[3] = {nullptr, rows.cr[0].data(), rows.cr[1].data()};
  uint8_t* const* planes[3] = {y, cb, cr};
  const size_t pitch = 4 * width + 16;
  std::vector<uint8_t> out(2 * pitch, 0xA5);
  uint8_t* outRows[2] = {out.data(), out.data() + pitch};
  fn(width, planes, 1, outRows, 2);
  return out;
}

TEST(SimdH2v1, SelectedEqualsPortableForEveryWidth) {
  pt::Rng rng(7);
  for (const Kernel& k : kKernels) {
    for (uint32_t width = 1; width <= 67; ++width) {
      Rows rows(width, &rng);
      const std::vector<uint8_t> a = RunRows(k.portable, width, rows);
      const std::vector<uint8_t> b = RunRows(k.selected, width, rows);
      ASSERT_EQ(a, b) << k.name << " width " << width;
      for (size_t row = 0; row < 2; ++row)
        for (size_t g = 0; g < 16; ++g) ASSERT_EQ(b[row * (4 * width + 16) + 4 * width + g], 0xA5) << k.name << " " << width;
    }
  }
}

TEST(SimdH2v1, PortableEqualsFullWidthKernelOnDoubledChroma) {
  pt::Rng rng(11);
  for (const Kernel& k : kKernels) {
    for (uint32_t width : {1u, 2u, 5u, 16u, 33u, 300u}) {
      Rows rows(width, &rng);
      Rows wide(width, &rng);
      for (int r = 0; r < 2; ++r) {
        wide.y[r] = rows.y[r];
        wide.cb[r].resize(width), wide.cr[r].resize(width);
        for (uint32_t i = 0; i < width; ++i) wide.cb[r][i] = rows.cb[r][i / 2], wide.cr[r][i] = rows.cr[r][i / 2];
      }
      EXPECT_EQ(RunRows(k.portable, width, rows), RunRows(k.fullWidth, width, wide)) << k.name << " width " << width;
    }
  }
}

TEST(SimdH2v1, WidthZeroWritesNothing) {
  pt::Rng rng(3);
  for (const Kernel& k : kKernels) {
    Rows rows(0, &rng);
    rows.y[0].resize(1), rows.y[1].resize(1), rows.cb[0].resize(1), rows.cb[1].resize(1);
    rows.cr[0].resize(1), rows.cr[1].resize(1);
    const std::vector<uint8_t> out = RunRows(k.selected, 0, rows);
    for (uint8_t b : out) ASSERT_EQ(b, 0xA5) << k.name;
  }
}

}  // namespace
