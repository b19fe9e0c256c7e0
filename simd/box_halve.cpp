// simd/box_halve.cpp — 2x2 box halving rows: portable version and NEON
// version (16 outputs at a time, the rest by the portable code).
#include "simd/box_halve.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

void box_halve_row_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  for (uint32_t x = 0; x < n; x++) {
    const uint32_t s = r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1];
    out[x] = static_cast<uint8_t>((s + 2) >> 2);
  }
}

#if defined(__ARM_NEON)

void box_halve_row_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    // Pairwise widening sums of each row; four bytes add up to at most
    // 1020, so 16-bit lanes hold the sum and the rounding shift is exact.
    const uint16x8_t a0 = vpaddlq_u8(vld1q_u8(r0 + 2 * x));
    const uint16x8_t a1 = vpaddlq_u8(vld1q_u8(r0 + 2 * x + 16));
    const uint16x8_t b0 = vpaddlq_u8(vld1q_u8(r1 + 2 * x));
    const uint16x8_t b1 = vpaddlq_u8(vld1q_u8(r1 + 2 * x + 16));
    const uint8x8_t lo = vrshrn_n_u16(vaddq_u16(a0, b0), 2);
    const uint8x8_t hi = vrshrn_n_u16(vaddq_u16(a1, b1), 2);
    vst1q_u8(out + x, vcombine_u8(lo, hi));
  }
  box_halve_row_c(r0 + 2 * x, r1 + 2 * x, out + x, n - x);
}

#endif

BoxHalveRowFn box_halve_row_fn(void) {
#if defined(__ARM_NEON)
  return box_halve_row_neon;
#else
  return box_halve_row_c;
#endif
}
