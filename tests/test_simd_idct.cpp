// Vector inverse DCT kernels: the NEON forms must give the same bytes as the
// portable ones on random and saturating blocks, at every output column.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "simd/idct.h"
#include "support/test_util.h"

namespace {

struct Kernel {
  const char* name;
  IdctKernelFn portable;
  IdctKernelFn vector;  // null where there is no NEON unit
  int size;             // output columns and rows
};

const Kernel kKernels[] = {
#if defined(__ARM_NEON)
    {"islow", neon_idct_islow_c, neon_idct_islow, 8},
    {"4x4", neon_idct_4x4_c, neon_idct_4x4, 4},
    {"2x2", neon_idct_2x2_c, neon_idct_2x2, 2},
    {"ifast", neon_idct_ifast_c, neon_idct_ifast, 8},
#else
    {"islow", neon_idct_islow_c, nullptr, 8},
    {"4x4", neon_idct_4x4_c, nullptr, 4},
    {"2x2", neon_idct_2x2_c, nullptr, 2},
    {"ifast", neon_idct_ifast_c, nullptr, 8},
#endif
};

constexpr int kStride = 96;
constexpr int kGuard = 0xA5;

// Output of one kernel call into rows of kStride bytes, guard bytes around.
struct Out {
  std::vector<uint8_t> buf = std::vector<uint8_t>(kStride * 8, kGuard);
  uint8_t* rows[8];
  Out() {
    for (int r = 0; r < 8; ++r) rows[r] = buf.data() + r * kStride;
  }
};

enum class Fill { kSmall, kTypical, kExtreme, kSparse };

void fill_block(pt::Rng& rng, Fill mode, int16_t* coef, int16_t* quant) {
  for (int k = 0; k < 64; ++k) {
    switch (mode) {
      case Fill::kSmall:  // realistic: coefficients of a photograph
        coef[k] = static_cast<int16_t>(static_cast<int>(rng.below(k == 0 ? 256 : 64)) -
                                       (k == 0 ? 128 : 32));
        quant[k] = static_cast<int16_t>(1 + rng.below(40));
        break;
      case Fill::kTypical:
        coef[k] = static_cast<int16_t>(static_cast<int>(rng.below(2048)) - 1024);
        quant[k] = static_cast<int16_t>(1 + rng.below(255));
        break;
      case Fill::kExtreme:  // products wrap, sums overflow 32 bits
        coef[k] = static_cast<int16_t>(rng.next());
        quant[k] = static_cast<int16_t>(rng.next());
        if (rng.below(4) == 0) coef[k] = rng.below(2) ? 32767 : -32768;
        if (rng.below(4) == 0) quant[k] = rng.below(2) ? 32767 : -32768;
        break;
      case Fill::kSparse:
        coef[k] = rng.below(5) == 0 ? static_cast<int16_t>(static_cast<int>(rng.below(4096)) - 2048)
                                    : 0;
        quant[k] = static_cast<int16_t>(1 + rng.below(99));
        break;
    }
  }
}

TEST(SimdIdct, VectorMatchesPortable) {
  pt::Rng rng(1234);
  for (const Kernel& k : kKernels) {
    for (Fill mode : {Fill::kSmall, Fill::kTypical, Fill::kExtreme, Fill::kSparse}) {
      for (int iter = 0; iter < 400; ++iter) {
        alignas(16) int16_t coef[64], quant[64];
        fill_block(rng, mode, coef, quant);
        const uint32_t col = static_cast<uint32_t>(iter % 68);  // odd columns included
        if (col + k.size + 1 > kStride) continue;
        Out a, b;
        k.portable(quant, coef, a.rows, col);
        // Nothing outside the block's square is touched.
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < kStride; ++c) {
            bool inside = r < k.size && c >= static_cast<int>(col) && c < static_cast<int>(col) + k.size;
            if (!inside) {
              ASSERT_EQ(a.rows[r][c], kGuard) << k.name << " r" << r << " c" << c;
            }
          }
        if (!k.vector) continue;
        k.vector(quant, coef, b.rows, col);
        ASSERT_EQ(a.buf, b.buf) << k.name << " mode " << static_cast<int>(mode) << " iter " << iter;
      }
    }
  }
}

// Blocks whose nonzero coefficients keep to a corner (the kernels take
// shortcuts there), with values from every range, wrapping ones included.
TEST(SimdIdct, ZeroRegionsMatch) {
  struct Shape {
    int rows, cols;  // coefficients outside rows x cols are zero
  };
  const Shape shapes[] = {{1, 1}, {1, 8}, {8, 1}, {1, 4}, {4, 1}, {2, 2}, {4, 4},
                          {4, 8}, {8, 4}, {3, 5}, {5, 3}, {8, 8}};
  pt::Rng rng(99);
  for (const Kernel& k : kKernels) {
    if (!k.vector) continue;
    for (const Shape& sh : shapes) {
      for (Fill mode : {Fill::kSmall, Fill::kTypical, Fill::kExtreme, Fill::kSparse}) {
        for (int iter = 0; iter < 60; ++iter) {
          alignas(16) int16_t coef[64], quant[64];
          fill_block(rng, mode, coef, quant);
          for (int i = 0; i < 64; ++i)
            if (i / 8 >= sh.rows || i % 8 >= sh.cols) coef[i] = 0;
          // One coefficient at the region's far corner, so that it is not empty by chance.
          if (iter % 2) coef[8 * (sh.rows - 1) + sh.cols - 1] = static_cast<int16_t>(1 + iter);
          Out a, b;
          const uint32_t col = static_cast<uint32_t>(iter % 9);
          k.portable(quant, coef, a.rows, col);
          k.vector(quant, coef, b.rows, col);
          ASSERT_EQ(a.buf, b.buf) << k.name << " shape " << sh.rows << "x" << sh.cols << " mode "
                                  << static_cast<int>(mode) << " iter " << iter;
        }
      }
    }
  }
}

// The saturation corners: every coefficient at a limit, alternating signs.
TEST(SimdIdct, SaturatingCornersMatch) {
  const int16_t values[] = {32767, -32768, 1, -1, 0};
  for (const Kernel& k : kKernels) {
    for (int16_t qv : {int16_t{1}, int16_t{255}, int16_t{32767}, int16_t{-32768}}) {
      for (int pattern = 0; pattern < 5; ++pattern) {
        alignas(16) int16_t coef[64], quant[64];
        for (int i = 0; i < 64; ++i) {
          coef[i] = values[(i * (pattern + 1) + pattern) % 5];
          quant[i] = qv;
        }
        Out a, b;
        k.portable(quant, coef, a.rows, 3);
        if (!k.vector) continue;
        k.vector(quant, coef, b.rows, 3);
        ASSERT_EQ(a.buf, b.buf) << k.name << " q " << qv << " pattern " << pattern;
      }
    }
  }
}

}  // namespace
