// Block activity kernels of the table heuristic: the build's kernels (NEON
// on ARM) equal the portable ones, and both equal the measures written out
// pixel by pixel, for 1..67 blocks per row and any block step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "simd/activity.h"
#include "support/test_util.h"

namespace {

float AlternateRef(const uint8_t* p, int stride, bool below) {
  int sum = 0, small = 0;
  for (int r = 0; r < 8; r += 2)
    for (int c = 0; c < 8; c++) {
      const int d = std::abs(p[r * stride + c] - (below ? p[(r + 1) * stride + c] : p[r * stride + c + 1]));
      sum += d;
      small += d <= 1;
    }
  return 2 * small > 48 ? 0.0f : 2.0f * sum;
}

float GradientRef(const uint8_t* p, int stride) {
  int sum = 0, small = 0;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) {
      const int v = p[r * stride + c];
      const int g = (std::abs(v - p[r * stride + c + 1]) + std::abs(v - p[(r + 1) * stride + c])) / 2;
      sum += g;
      small += g < 2;
    }
  return small > 48 ? 0.0f : static_cast<float>(sum);
}

// Noise of a given amplitude around mid grey, so that both the "mostly
// flat" cut-off and real sums occur.
void Fill(pt::Rng* rng, std::vector<uint8_t>* plane, int amplitude) {
  for (auto& v : *plane) v = static_cast<uint8_t>(128 + static_cast<int>(rng->below(2 * amplitude + 1)) - amplitude);
}

}  // namespace

TEST(SimdActivity, KernelsAgreeOverRowLengths) {
  pt::Rng rng(17);
  const int amplitudes[] = {0, 1, 2, 8, 127};
  for (int count = 1; count <= 67; count++) {
    for (int xStep : {8, 16, 24}) {
      // Exactly the bytes the kernels may read: up to column x + 8, row 8.
      const int width = 4 + (count - 1) * xStep + 9, rows = 9;
      std::vector<uint8_t> plane(static_cast<size_t>(width) * rows);
      Fill(&rng, &plane, amplitudes[(count + xStep) % 5]);
      std::vector<float> fast(count), portable(count);
      for (int firstBelow = 0; firstBelow < 2; firstBelow++) {
        activity_alt_row_fn()(plane.data(), width, 4, xStep, count, firstBelow, fast.data());
        activity_alt_row_c(plane.data(), width, 4, xStep, count, firstBelow, portable.data());
        for (int k = 0; k < count; k++) {
          const float ref = AlternateRef(plane.data() + 4 + k * xStep, width, ((k & 1) != 0) != (firstBelow != 0));
          ASSERT_EQ(portable[k], ref) << count << " " << xStep << " " << k;
          ASSERT_EQ(fast[k], ref) << count << " " << xStep << " " << k;
        }
      }
      activity_grad_row_fn()(plane.data(), width, 4, xStep, count, 0, fast.data());
      activity_grad_row_c(plane.data(), width, 4, xStep, count, 0, portable.data());
      for (int k = 0; k < count; k++) {
        const float ref = GradientRef(plane.data() + 4 + k * xStep, width);
        ASSERT_EQ(portable[k], ref) << count << " " << xStep << " " << k;
        ASSERT_EQ(fast[k], ref) << count << " " << xStep << " " << k;
      }
    }
  }
}

TEST(SimdActivity, FlatCutOff) {
  // 24 of the 32 differences at most 1 (2n = 48) still count; 25 do not.
  for (int small : {24, 25}) {
    std::vector<uint8_t> plane(9 * 9, 0);
    int placed = 0;
    for (int r = 0; r < 8; r += 2) {
      uint8_t v = 0;
      plane[r * 9] = v;
      for (int c = 0; c < 8; c++, placed++) {
        if (placed >= small) v = static_cast<uint8_t>(v ? 0 : 40);  // a difference of 40
        plane[r * 9 + c + 1] = v;
      }
    }
    float v;
    activity_alt_row_c(plane.data(), 9, 0, 0, 1, 0, &v);
    EXPECT_EQ(v, small == 25 ? 0.0f : 2.0f * 40 * (32 - small));
    activity_alt_row_fn()(plane.data(), 9, 0, 0, 1, 0, &v);
    EXPECT_EQ(v, small == 25 ? 0.0f : 2.0f * 40 * (32 - small));
  }
}
