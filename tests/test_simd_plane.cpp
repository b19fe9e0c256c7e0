// Plane kernels of the turns and the box halving: the NEON versions give the
// portable versions' bytes for widths 1..67.
#include <gtest/gtest.h>

#include <vector>

#include "simd/box_halve.h"
#include "simd/row_reverse.h"
#include "support/test_util.h"

// Feeds random rows to the portable and the selected kernel and compares whole outputs; reversal
// is also checked against its definition, halving only between the two.
TEST(SimdPlane, KernelsAgree) {
  const RowReverseFn reverse = row_reverse_fn();
  const BoxHalveRowFn halve = box_halve_row_fn();
  pt::Rng rng(220);
  for (uint32_t w = 1; w <= 67; w++) {
    // Different fills make a byte that both kernels leave unwritten show up as a mismatch.
    std::vector<uint8_t> src(w), a(w, 1), b(w, 2);
    for (auto& v : src) v = static_cast<uint8_t>(rng.below(256));
    row_reverse_c(src.data(), a.data(), w);
    reverse(src.data(), b.data(), w);
    ASSERT_EQ(a, b) << "reverse width " << w;
    for (uint32_t i = 0; i < w; i++) ASSERT_EQ(a[i], src[w - 1 - i]);

    // Here w counts output bytes, so each source row holds 2 * w.
    std::vector<uint8_t> r0(2 * w), r1(2 * w), c(w, 1), d(w, 2);
    for (auto& v : r0) v = static_cast<uint8_t>(rng.below(256));
    // Odd widths keep the lower row at 252..255, near the top of the byte range.
    for (auto& v : r1) v = static_cast<uint8_t>(w & 1 ? 255 - rng.below(4) : rng.below(256));
    box_halve_row_c(r0.data(), r1.data(), c.data(), w);
    halve(r0.data(), r1.data(), d.data(), w);
    ASSERT_EQ(c, d) << "halve width " << w;
  }
}
