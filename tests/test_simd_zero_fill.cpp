// Zero fill of buffers: the build's kernel (NEON on ARM) clears exactly the
// bytes the portable one clears, for every length up to 67 and beyond a few
// store widths, at every start offset within 16 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "simd/zero_fill.h"

namespace {

TEST(SimdZeroFill, BuildKernelEqualsPortable) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 67; ++n) lengths.push_back(n);
  for (size_t n : {127, 128, 129, 191, 192, 193, 1000, 73728}) lengths.push_back(n);
  const size_t size = 73728 + 48;
  std::vector<uint8_t> fast(size), portable(size);
  for (size_t n : lengths) {
    for (size_t offset = 0; offset < 16; ++offset) {
      const size_t limit = offset + n + 32;  // the bytes looked at
      for (size_t i = 0; i < limit; ++i) fast[i] = portable[i] = static_cast<uint8_t>(0xA5 ^ i);
      zero_fill(fast.data() + offset, n);
      zero_fill_c(portable.data() + offset, n);
      ASSERT_EQ(fast, portable) << "length " << n << " offset " << offset;
      // The bytes around the range keep their values.
      for (size_t i = 0; i < limit; ++i) {
        const bool inside = i >= offset && i < offset + n;
        ASSERT_EQ(fast[i], inside ? 0 : static_cast<uint8_t>(0xA5 ^ i)) << "length " << n << " byte " << i;
      }
    }
  }
}

}  // namespace
