// simd/rgbx_halve.cpp — exact 2:1 shrinking rows of four-byte pixels:
// portable version and NEON version, one instance per format pair.
#include "simd/rgbx_halve.h"

#include "simd/rgbx_order.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

using rgbx::Order;
using rgbx::order_of;

// Output x is the mean of the 2x2 block of pixels 2x and 2x + 1 in both rows, taken per channel.
// This is also the reference for the vector form, which hands it the outputs left over.
template <int kSrc, int kDst>
void halve_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  constexpr Order s = order_of(kSrc), d = order_of(kDst);
  for (uint32_t x = 0; x < n; x++, r0 += 8, r1 += 8, out += 4) {
    // The bytes promote to int, so a sum of up to 1020 does not wrap. The shift drops the
    // remainder: 10 + 11 + 11 + 11 = 43 gives 10, not 11.
    const uint8_t red = static_cast<uint8_t>((r0[s.r] + r0[4 + s.r] + r1[s.r] + r1[4 + s.r]) >> 2);
    const uint8_t green = static_cast<uint8_t>((r0[s.g] + r0[4 + s.g] + r1[s.g] + r1[4 + s.g]) >> 2);
    const uint8_t blue = static_cast<uint8_t>((r0[s.b] + r0[4 + s.b] + r1[s.b] + r1[4 + s.b]) >> 2);
    // All three means are taken before the first store, so a store cannot change a byte this pixel
    // still needs.
    out[d.r] = red;
    out[d.g] = green;
    out[d.b] = blue;
    out[d.a] = 255;
  }
}

#if defined(__ARM_NEON)

// Pairwise widening sums of one channel of both rows; four bytes add up to
// at most 1020, so the narrowing shift is the truncated mean.
inline uint8x8_t mean4(uint8x16_t a, uint8x16_t b) { return vshrn_n_u16(vpadalq_u8(vpaddlq_u8(a), b), 2); }

template <int kSrc, int kDst>
void halve_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  constexpr Order s = order_of(kSrc), d = order_of(kDst);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    // Sixteen source pixels per row, 64 bytes, are split into one vector per byte position and
    // give eight outputs.
    const uint8x16x4_t a = vld4q_u8(r0 + 8 * x);
    const uint8x16x4_t b = vld4q_u8(r1 + 8 * x);
    uint8x8x4_t o;
    // Reordering costs no extra step: the source order picks the vector to read and the
    // destination order the slot to fill.
    o.val[d.r] = mean4(a.val[s.r], b.val[s.r]);
    o.val[d.g] = mean4(a.val[s.g], b.val[s.g]);
    o.val[d.b] = mean4(a.val[s.b], b.val[s.b]);
    o.val[d.a] = vdup_n_u8(255);
    vst4_u8(out + 4 * x, o);
  }
  // Source rows advance 8 bytes per output and out 4. With n = 13, eight outputs are done above
  // and five here.
  halve_c<kSrc, kDst>(r0 + 8 * x, r1 + 8 * x, out + 4 * x, n - x);
}

#endif

}  // namespace

RgbxHalveRowFn rgbx_halve_row_c_for(int32_t srcFormat, int32_t dstFormat) {
  static const RgbxHalveRowFn kTable[3][3] = PELM_RGBX_TABLE(halve_c);
  return rgbx::pick(kTable, srcFormat, dstFormat);
}

#if defined(__ARM_NEON)
RgbxHalveRowFn rgbx_halve_row_neon_for(int32_t srcFormat, int32_t dstFormat) {
  static const RgbxHalveRowFn kTable[3][3] = PELM_RGBX_TABLE(halve_neon);
  return rgbx::pick(kTable, srcFormat, dstFormat);
}
#endif

RgbxHalveRowFn rgbx_halve_row_fn(int32_t srcFormat, int32_t dstFormat) {
#if defined(__ARM_NEON)
  return rgbx_halve_row_neon_for(srcFormat, dstFormat);
#else
  return rgbx_halve_row_c_for(srcFormat, dstFormat);
#endif
}
