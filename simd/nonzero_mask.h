// simd/nonzero_mask.h — which coefficients of an 8x8 block are non-zero, as
// a 64-bit mask in scan order, for the progressive refinement decoder (it
// walks the non-zero coefficients of a band instead of every position):
// the portable version and a NEON version that gives the same mask.
#pragma once
#include <stdint.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// Bit k of the result is set when block[order[k]] is not 0, k = 0..63;
// every order[k] must be below 64.
inline uint64_t nonzero_mask_c(const int16_t* block, const uint8_t* order) {
  uint32_t lo = 0, hi = 0;
  for (int32_t k = 0; k < 32; ++k) {
    lo |= static_cast<uint32_t>(block[order[k]] != 0) << k;
    hi |= static_cast<uint32_t>(block[order[k + 32]] != 0) << k;
  }
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

#if defined(__ARM_NEON)
inline uint64_t nonzero_mask_neon(const int16_t* block, const uint8_t* order) {
  // One byte per coefficient, 0xFF where it is 0 (the mask is inverted at
  // the end), in block order: the 64 bytes as two tables of 32 for the
  // lookups.
  const int16x8_t zero = vdupq_n_s16(0);
  uint8x8x4_t lo, hi;
  for (int32_t i = 0; i < 4; ++i) {
    lo.val[i] = vmovn_u16(vceqq_s16(vld1q_s16(block + 8 * i), zero));
    hi.val[i] = vmovn_u16(vceqq_s16(vld1q_s16(block + 32 + 8 * i), zero));
  }
  // Gather in scan order: indices 0..31 from the first table, 32..63 from
  // the second. An index outside a table's 32 bytes gives 0 in vtbl and
  // leaves the lane alone in vtbx; index ^ 32 takes 32..63 to 0..31 and
  // 0..31 out of range.
  static const uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(kWeights);
  const uint8x16_t k32 = vdupq_n_u8(32);
  uint8x8_t p[4];
  for (int32_t j = 0; j < 4; ++j) {
    const uint8x16_t idx = vld1q_u8(order + 16 * j);
    const uint8x16_t alt = veorq_u8(idx, k32);
    const uint8x8_t a = vtbx4_u8(vtbl4_u8(lo, vget_low_u8(idx)), hi, vget_low_u8(alt));
    const uint8x8_t b = vtbx4_u8(vtbl4_u8(lo, vget_high_u8(idx)), hi, vget_high_u8(alt));
    const uint8x16_t r = vandq_u8(vcombine_u8(a, b), weights);
    p[j] = vpadd_u8(vget_low_u8(r), vget_high_u8(r));
  }
  // Byte j of the mask is the sum of the weighted bytes of scan positions
  // 8j..8j+7.
  const uint8x8_t m = vpadd_u8(vpadd_u8(p[0], p[1]), vpadd_u8(p[2], p[3]));
  return ~vget_lane_u64(vreinterpret_u64_u8(m), 0);
}
#endif

// The mask of this build: NEON where available, else portable.
inline uint64_t nonzero_mask(const int16_t* block, const uint8_t* order) {
#if defined(__ARM_NEON)
  return nonzero_mask_neon(block, order);
#else
  return nonzero_mask_c(block, order);
#endif
}
