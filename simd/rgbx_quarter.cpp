// simd/rgbx_quarter.cpp — exact 4:1 and 3:1 shrinking rows of four-byte pixels:
// portable version and NEON version, one instance per format pair.
#include "simd/rgbx_quarter.h"

#include "simd/rgbx_order.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

using rgbx::Order;
using rgbx::order_of;

// The taps of output x are pixels Kx + K / 4 and Kx + K - 1.
template <int K, int kSrc, int kDst>
void shrink_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  constexpr Order s = order_of(kSrc), d = order_of(kDst);
  // Byte offsets of the two taps within a group of K pixels; the integer division comes first. K =
  // 4 gives 4 and 12 (pixels 1 and 3), K = 3 gives 0 and 8 (pixels 0 and 2).
  constexpr int p = K / 4 * 4, q = (K - 1) * 4;
  for (uint32_t x = 0; x < n; x++, r0 += 4 * K, r1 += 4 * K, out += 4) {
    // Entry c of both arrays names the same colour, so the loop reads it at its source position
    // and writes it at its destination position.
    const int ch[3] = {s.r, s.g, s.b}, to[3] = {d.r, d.g, d.b};
    for (int c = 0; c < 3; c++)
      out[to[c]] = static_cast<uint8_t>((r0[p + ch[c]] + r0[q + ch[c]] + r1[p + ch[c]] + r1[q + ch[c]]) >> 2);
    out[d.a] = 255;
  }
}

#if defined(__ARM_NEON)

// Byte sums of four vectors, widened, shifted back to the truncated mean.
inline uint8x8_t mean4(uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t d) {
  // The first addition widens to 16 bits, where four bytes reach at most 1020. There is no
  // rounding term, which keeps the result equal to that of shrink_c.
  return vshrn_n_u16(vaddw_u8(vaddw_u8(vaddl_u8(a, b), c), d), 2);
}

// The taps of four outputs: lanes K / 4 and K - 1 of a K-way split of
// 32-bit pixels.
template <int K>
inline void taps(const uint8_t* r, uint8x16_t* a, uint8x16_t* b) {
  if (K == 4) {
    // Splitting by 32-bit units keeps the four bytes of a pixel together. Sixteen pixels are read;
    // lane 1 receives pixels 1, 5, 9, 13 and lane 3 receives 3, 7, 11, 15.
    const uint32x4x4_t v = vld4q_u32(reinterpret_cast<const uint32_t*>(r));
    *a = vreinterpretq_u8_u32(v.val[1]), *b = vreinterpretq_u8_u32(v.val[3]);
  } else {
    // Twelve pixels are read here, and the lanes used hold pixels 0, 3, 6, 9 and 2, 5, 8, 11.
    const uint32x4x3_t v = vld3q_u32(reinterpret_cast<const uint32_t*>(r));
    *a = vreinterpretq_u8_u32(v.val[0]), *b = vreinterpretq_u8_u32(v.val[2]);
  }
}

// Works on whole pixels instead of separated channels: taps selects them, mean4 averages all four
// bytes in source order, and only then are bytes moved and alpha forced.
template <int K, int kSrc, int kDst>
void shrink_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  constexpr Order s = order_of(kSrc), d = order_of(kDst);
  // Two pixels' worth of byte moves from the source order to the
  // destination's; the alpha byte is set after.
  uint8_t perm[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // The index is a destination byte and the value the source byte to fetch. From format 5 to
  // format 8 the table becomes 3, 2, 1, 0, 7, 6, 5, 0; its alpha entries stay 0 and fetch a byte
  // that is overwritten later.
  for (int p = 0; p < 2; p++) {
    perm[4 * p + d.r] = static_cast<uint8_t>(4 * p + s.r);
    perm[4 * p + d.g] = static_cast<uint8_t>(4 * p + s.g);
    perm[4 * p + d.b] = static_cast<uint8_t>(4 * p + s.b);
  }
  const uint8x8_t table = vld1_u8(perm);
  // The shift puts 0xFF on the alpha byte of each little-endian pixel: position 0 gives
  // 0x000000FF, position 3 gives 0xFF000000.
  const uint8x8_t alpha = vreinterpret_u8_u32(vdup_n_u32(0xFFu << (8 * d.a)));
  uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    uint8x16_t p, q, u, v;
    taps<K>(r0 + 4 * K * x, &p, &q);
    taps<K>(r1 + 4 * K * x, &u, &v);
    // The low halves hold the taps of outputs x and x + 1, the high halves those of x + 2 and x +
    // 3.
    uint8x8_t lo = mean4(vget_low_u8(p), vget_low_u8(q), vget_low_u8(u), vget_low_u8(v));
    uint8x8_t hi = mean4(vget_high_u8(p), vget_high_u8(q), vget_high_u8(u), vget_high_u8(v));
    // With equal formats the colour bytes are already in place, so the look-up is left out.
    if (kSrc != kDst) {
      lo = vtbl1_u8(lo, table);
      hi = vtbl1_u8(hi, table);
    }
    // ORing with 0xFF gives 255 whatever mean or looked-up byte stood in the alpha position.
    vst1q_u8(out + 4 * x, vcombine_u8(vorr_u8(lo, alpha), vorr_u8(hi, alpha)));
  }
  // At most three outputs remain; each takes 4 * K source bytes from either row.
  shrink_c<K, kSrc, kDst>(r0 + 4 * K * x, r1 + 4 * K * x, out + 4 * x, n - x);
}

#endif

// The table macro needs a template with just the two format parameters, so these wrappers fix K.
template <int kSrc, int kDst>
void quarter_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_c<4, kSrc, kDst>(r0, r1, out, n);
}
template <int kSrc, int kDst>
void third_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_c<3, kSrc, kDst>(r0, r1, out, n);
}
#if defined(__ARM_NEON)
template <int kSrc, int kDst>
void quarter_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_neon<4, kSrc, kDst>(r0, r1, out, n);
}
template <int kSrc, int kDst>
void third_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_neon<3, kSrc, kDst>(r0, r1, out, n);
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

RgbxQuarterRowFn rgbx_third_row_c_for(int32_t srcFormat, int32_t dstFormat) {
  static const RgbxQuarterRowFn kTable[3][3] = PELM_RGBX_TABLE(third_c);
  return rgbx::pick(kTable, srcFormat, dstFormat);
}

#if defined(__ARM_NEON)
RgbxQuarterRowFn rgbx_third_row_neon_for(int32_t srcFormat, int32_t dstFormat) {
  static const RgbxQuarterRowFn kTable[3][3] = PELM_RGBX_TABLE(third_neon);
  return rgbx::pick(kTable, srcFormat, dstFormat);
}
// The pasted suffix selects the same form for both ratios, so the two public pickers below cannot
// disagree.
#define PELM_RGBX_FORM(name) name##_neon_for
#else
#define PELM_RGBX_FORM(name) name##_c_for
#endif

RgbxQuarterRowFn rgbx_quarter_row_fn(int32_t srcFormat, int32_t dstFormat) {
  return PELM_RGBX_FORM(rgbx_quarter_row)(srcFormat, dstFormat);
}

RgbxQuarterRowFn rgbx_third_row_fn(int32_t srcFormat, int32_t dstFormat) {
  return PELM_RGBX_FORM(rgbx_third_row)(srcFormat, dstFormat);
}
#undef PELM_RGBX_FORM
