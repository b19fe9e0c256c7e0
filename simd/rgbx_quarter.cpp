// simd/rgbx_quarter.cpp — exact 4:1 shrinking rows of four-byte pixels:
// portable version and NEON version, one instance per format pair.
#include "simd/rgbx_quarter.h"

#include "simd/rgbx_order.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

using rgbx::Order;
using rgbx::order_of;

template <int kSrc, int kDst>
void quarter_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  constexpr Order s = order_of(kSrc), d = order_of(kDst);
  for (uint32_t x = 0; x < n; x++, r0 += 16, r1 += 16, out += 4) {
    const int ch[3] = {s.r, s.g, s.b}, to[3] = {d.r, d.g, d.b};
    for (int c = 0; c < 3; c++)
      out[to[c]] = static_cast<uint8_t>((r0[4 + ch[c]] + r0[12 + ch[c]] + r1[4 + ch[c]] + r1[12 + ch[c]]) >> 2);
    out[d.a] = 255;
  }
}

#if defined(__ARM_NEON)

// Byte sums of four vectors, widened, shifted back to the truncated mean.
inline uint8x8_t mean4(uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t d) {
  return vshrn_n_u16(vaddw_u8(vaddw_u8(vaddl_u8(a, b), c), d), 2);
}

template <int kSrc, int kDst>
void quarter_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  constexpr Order s = order_of(kSrc), d = order_of(kDst);
  // Two pixels' worth of byte moves from the source order to the
  // destination's; the alpha byte is set after.
  uint8_t perm[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int p = 0; p < 2; p++) {
    perm[4 * p + d.r] = static_cast<uint8_t>(4 * p + s.r);
    perm[4 * p + d.g] = static_cast<uint8_t>(4 * p + s.g);
    perm[4 * p + d.b] = static_cast<uint8_t>(4 * p + s.b);
  }
  const uint8x8_t table = vld1_u8(perm);
  const uint8x8_t alpha = vreinterpret_u8_u32(vdup_n_u32(0xFFu << (8 * d.a)));
  uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    // Pixels 4x + 1 and 4x + 3 are lanes 1 and 3 of a four-way split.
    const uint32x4x4_t a = vld4q_u32(reinterpret_cast<const uint32_t*>(r0 + 16 * x));
    const uint32x4x4_t b = vld4q_u32(reinterpret_cast<const uint32_t*>(r1 + 16 * x));
    const uint8x16_t p = vreinterpretq_u8_u32(a.val[1]), q = vreinterpretq_u8_u32(a.val[3]);
    const uint8x16_t u = vreinterpretq_u8_u32(b.val[1]), v = vreinterpretq_u8_u32(b.val[3]);
    uint8x8_t lo = mean4(vget_low_u8(p), vget_low_u8(q), vget_low_u8(u), vget_low_u8(v));
    uint8x8_t hi = mean4(vget_high_u8(p), vget_high_u8(q), vget_high_u8(u), vget_high_u8(v));
    if (kSrc != kDst) {
      lo = vtbl1_u8(lo, table);
      hi = vtbl1_u8(hi, table);
    }
    vst1q_u8(out + 4 * x, vcombine_u8(vorr_u8(lo, alpha), vorr_u8(hi, alpha)));
  }
  quarter_c<kSrc, kDst>(r0 + 16 * x, r1 + 16 * x, out + 4 * x, n - x);
}

#endif

}  // namespace

RgbxQuarterRowFn rgbx_quarter_row_c_for(int32_t srcFormat, int32_t dstFormat) {
  static const RgbxQuarterRowFn kTable[3][3] = PELM_RGBX_TABLE(quarter_c);
  return rgbx::pick(kTable, srcFormat, dstFormat);
}

#if defined(__ARM_NEON)
RgbxQuarterRowFn rgbx_quarter_row_neon_for(int32_t srcFormat, int32_t dstFormat) {
  static const RgbxQuarterRowFn kTable[3][3] = PELM_RGBX_TABLE(quarter_neon);
  return rgbx::pick(kTable, srcFormat, dstFormat);
}
#endif

RgbxQuarterRowFn rgbx_quarter_row_fn(int32_t srcFormat, int32_t dstFormat) {
#if defined(__ARM_NEON)
  return rgbx_quarter_row_neon_for(srcFormat, dstFormat);
#else
  return rgbx_quarter_row_c_for(srcFormat, dstFormat);
#endif
}
