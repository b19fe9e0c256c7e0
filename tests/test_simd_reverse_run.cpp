// Reversed copy of a run up to the first 0xFF: the build's kernel (NEON on
// ARM) copies and reports exactly what the portable one does, for lengths
// up to 67 and beyond a few vector widths, with the first 0xFF at every
// place of a vector, nowhere, or first; the bytes outside the run are left
// alone.
#include <gtest/gtest.h>

#include <vector>

#include "simd/reverse_run.h"

namespace {

TEST(SimdReverseRun, BuildKernelEqualsPortable) {
  const ReverseRunFn kernel = reverse_run_kernel();
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 67; ++n) lengths.push_back(n);
  for (uint32_t n : {127u, 128u, 129u, 1000u, 4096u}) lengths.push_back(n);
  const uint32_t kRoom = 4096 + 32;
  for (uint32_t n : lengths) {
    // Where the first 0xFF stands: none, then at the start, inside and at
    // the end of the first vectors, and in the tail.
    std::vector<int64_t> places = {-1, 0, 1, 7, 8, 15, 16, 17, 31, 33, 47, 63, 64, 65, 100, static_cast<int64_t>(n) - 1};
    for (int64_t ff : places) {
      if (ff >= static_cast<int64_t>(n)) continue;
      for (uint32_t offset : {0u, 3u}) {
        std::vector<uint8_t> src(n + offset + 16);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 37 + 11) % 255);  // no 0xFF
        if (ff >= 0) src[offset + static_cast<size_t>(ff)] = 0xFF;
        std::vector<uint8_t> fast(kRoom, 0x5A), portable(kRoom, 0x5A);
        const uint32_t kf = kernel(fast.data() + 16 + n, src.data() + offset, n);
        const uint32_t kp = reverse_run_c(portable.data() + 16 + n, src.data() + offset, n);
        const uint32_t want = ff >= 0 ? static_cast<uint32_t>(ff) : n;
        ASSERT_EQ(kp, want) << "length " << n << " 0xFF at " << ff;
        ASSERT_EQ(kf, want) << "length " << n << " 0xFF at " << ff;
        ASSERT_EQ(fast, portable) << "length " << n << " 0xFF at " << ff << " offset " << offset;
        for (uint32_t i = 0; i < kRoom; ++i) {
          const bool inside = i >= 16 + n - want && i < 16 + n;
          const uint8_t expect = inside ? src[offset + (16 + n - 1 - i)] : 0x5A;
          ASSERT_EQ(portable[i], expect) << "length " << n << " byte " << i;
        }
      }
    }
  }
}

}  // namespace
