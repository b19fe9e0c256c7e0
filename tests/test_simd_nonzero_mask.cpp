// Scan-order non-zero masks of coefficient blocks: the build's kernel (NEON
// on ARM) equals the portable one, and both equal the mask written out bit
// by bit, for random, sparse, saturating and empty blocks, in the decoder's
// scan order and in shuffled orders.
#include <gtest/gtest.h>

#include <cstdint>

#include "pelm_jpegdec.h"
#include "simd/nonzero_mask.h"
#include "support/test_util.h"

namespace {

uint64_t MaskRef(const int16_t* block, const uint8_t* order) {
  uint64_t m = 0;
  for (int k = 0; k < 64; k++)
    if (block[order[k]] != 0) m |= uint64_t{1} << k;
  return m;
}

// density: out of 64, how many coefficients are likely non-zero.
void FillBlock(pt::Rng* rng, int16_t* block, uint32_t density, int kind) {
  for (int i = 0; i < 64; i++) {
    int16_t v = 0;
    if (rng->below(64) < density) {
      switch (kind) {
        case 0: v = static_cast<int16_t>(rng->next()); break;
        case 1: v = rng->below(2) ? 1 : -1; break;
        default: v = rng->below(2) ? 32767 : -32768; break;
      }
    }
    block[i] = v;
  }
}

TEST(SimdNonzeroMask, BuildKernelEqualsPortableAndReference) {
  pt::Rng rng(0x51A7);
  uint8_t shuffled[64];
  for (int i = 0; i < 64; i++) shuffled[i] = static_cast<uint8_t>(i);
  int16_t block[64];
  for (int round = 0; round < 3000; round++) {
    const uint8_t* order = TELVJ_NATURAL_ORDER;
    if (round % 3 == 2) {
      for (int i = 63; i > 0; i--) {
        const int j = static_cast<int>(rng.below(static_cast<uint32_t>(i + 1)));
        const uint8_t t = shuffled[i];
        shuffled[i] = shuffled[j];
        shuffled[j] = t;
      }
      order = shuffled;
    }
    FillBlock(&rng, block, rng.below(65), round % 3);
    const uint64_t ref = MaskRef(block, order);
    ASSERT_EQ(nonzero_mask_c(block, order), ref) << "round " << round;
    ASSERT_EQ(nonzero_mask(block, order), ref) << "round " << round;
  }
}

TEST(SimdNonzeroMask, EdgeBlocks) {
  int16_t block[64] = {};
  EXPECT_EQ(nonzero_mask(block, TELVJ_NATURAL_ORDER), 0u);
  EXPECT_EQ(nonzero_mask_c(block, TELVJ_NATURAL_ORDER), 0u);
  for (int i = 0; i < 64; i++) block[i] = static_cast<int16_t>(i % 2 ? -32768 : 1);
  EXPECT_EQ(nonzero_mask(block, TELVJ_NATURAL_ORDER), ~uint64_t{0});
  EXPECT_EQ(nonzero_mask_c(block, TELVJ_NATURAL_ORDER), ~uint64_t{0});
  // A single coefficient at each natural index lands on its scan position.
  for (int n = 0; n < 64; n++) {
    int16_t one[64] = {};
    one[n] = 256;
    uint64_t want = 0;
    for (int k = 0; k < 64; k++)
      if (TELVJ_NATURAL_ORDER[k] == n) want = uint64_t{1} << k;
    EXPECT_EQ(nonzero_mask(one, TELVJ_NATURAL_ORDER), want) << "index " << n;
    EXPECT_EQ(nonzero_mask_c(one, TELVJ_NATURAL_ORDER), want) << "index " << n;
  }
}

}  // namespace
