// Blend kernels: the NEON versions give the portable versions' bytes for
// widths 1..67 on random pixels with random, zero and full alpha.
#include <gtest/gtest.h>

#include <vector>

#include "simd/blend.h"
#include "support/test_util.h"

namespace {

// Draws a random byte for every position first, then overwrites only the alpha bytes: kind 0 keeps
// them random, 1 makes them 0 and 2 makes them 255. A negative alphaAt marks a row without alpha.
void fill(pt::Rng* rng, std::vector<uint8_t>* v, int alphaKind, int stride, int alphaAt) {
  for (size_t i = 0; i < v->size(); i++) (*v)[i] = static_cast<uint8_t>(rng->below(256));
  if (alphaAt < 0) return;
  for (size_t i = static_cast<size_t>(alphaAt); i < v->size(); i += static_cast<size_t>(stride))
    (*v)[i] = alphaKind == 0 ? (*v)[i] : (alphaKind == 1 ? 0 : 255);
}

}  // namespace

TEST(SimdBlend, KernelsAgree) {
  const BlendRowFn rgb = blend_row_rgb_fn(), rgb565 = blend_row_565_fn();
  pt::Rng rng(21);
  for (uint32_t w = 1; w <= 67; w++) {
    for (int alphaKind = 0; alphaKind < 3; alphaKind++) {
      std::vector<uint8_t> o(4 * w), img(3 * w);
      fill(&rng, &o, alphaKind, 4, 3);
      fill(&rng, &img, 0, 1, -1);
      // The kernels blend in place, so each form gets its own copy of the same image row.
      std::vector<uint8_t> a = img, b = img;
      blend_row_rgb_c(o.data(), a.data(), w);
      rgb(o.data(), b.data(), w);
      ASSERT_EQ(a, b) << "rgb width " << w;

      // Here the overlay has three bytes per pixel with alpha last, at bytes 2, 5, 8 and so on.
      std::vector<uint8_t> o6(3 * w), img6(2 * w);
      fill(&rng, &o6, alphaKind, 3, 2);
      fill(&rng, &img6, 0, 1, -1);
      std::vector<uint8_t> c = img6, d = img6;
      blend_row_565_c(o6.data(), c.data(), w);
      rgb565(o6.data(), d.data(), w);
      ASSERT_EQ(c, d) << "565 width " << w;
    }
  }
}
