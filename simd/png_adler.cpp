// simd/png_adler.cpp — Adler-32 sums: portable version and NEON twin.
#include "simd/png_adler.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

void png_adler_c(uint32_t* pa, uint32_t* pb, const uint8_t* p, uint32_t n) {
  uint32_t a = *pa, b = *pb;
  while (n) {
    // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
    uint32_t k = n < 5552 ? n : 5552;
    n -= k;
    while (k--) {
      a += *p++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  *pa = a;
  *pb = b;
}

#if defined(__ARM_NEON)
void png_adler_neon(uint32_t* pa, uint32_t* pb, const uint8_t* p, uint32_t n) {
  uint32_t a = *pa, b = *pb;
  static const uint8_t kWeights[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  const uint8x8_t wLo = vld1_u8(kWeights), wHi = vld1_u8(kWeights + 8);
  while (n >= 16) {
    // At most 256 chunks of 16 bytes a round: the 16-bit column sums hold.
    uint32_t chunks = n >> 4;
    if (chunks > 256) chunks = 256;
    n -= chunks << 4;
    uint32x4_t va = vdupq_n_u32(0), vprev = vdupq_n_u32(0);
    uint16x8_t colLo = vdupq_n_u16(0), colHi = vdupq_n_u16(0);
    for (uint32_t k = 0; k < chunks; ++k, p += 16) {
      const uint8x16_t x = vld1q_u8(p);
      vprev = vaddq_u32(vprev, va);
      va = vpadalq_u16(va, vpaddlq_u8(x));
      colLo = vaddw_u8(colLo, vget_low_u8(x));
      colHi = vaddw_u8(colHi, vget_high_u8(x));
    }
    // Byte j of a chunk adds to b 16 - j times, the sums before it 16 times.
    uint32x4_t w = vmull_u16(vget_low_u16(colLo), vget_low_u16(vmovl_u8(wLo)));
    w = vmlal_u16(w, vget_high_u16(colLo), vget_high_u16(vmovl_u8(wLo)));
    w = vmlal_u16(w, vget_low_u16(colHi), vget_low_u16(vmovl_u8(wHi)));
    w = vmlal_u16(w, vget_high_u16(colHi), vget_high_u16(vmovl_u8(wHi)));
    const uint64x2_t sa = vpaddlq_u32(va), sp = vpaddlq_u32(vprev), sw = vpaddlq_u32(w);
    const uint64_t sumA = vgetq_lane_u64(sa, 0) + vgetq_lane_u64(sa, 1);
    const uint64_t sumP = vgetq_lane_u64(sp, 0) + vgetq_lane_u64(sp, 1);
    const uint64_t sumW = vgetq_lane_u64(sw, 0) + vgetq_lane_u64(sw, 1);
    const uint64_t bb = b + 16ull * chunks * a + 16 * sumP + sumW;
    a = static_cast<uint32_t>((a + sumA) % 65521);
    b = static_cast<uint32_t>(bb % 65521);
  }
  *pa = a;
  *pb = b;
  png_adler_c(pa, pb, p, n);
}
#endif

PngAdlerFn png_adler_kernel(void) {
#if defined(__ARM_NEON)
  return png_adler_neon;
#else
  return png_adler_c;
#endif
}
