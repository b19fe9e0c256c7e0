// simd/rgbx_double.cpp — exact 1:2 enlarging rows of four-byte pixels:
// portable version and NEON version, one instance per format pair.
#include "simd/rgbx_double.h"

#include "simd/rgbx_order.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

using rgbx::Order;
using rgbx::order_of;

// Both byte orders are compile-time constants, so each format pair gets its own instance with no
// look-up per pixel. It also finishes the tail of double_neon and does nothing when n is 0.
template <int kSrc, int kDst>
void double_c(const uint8_t* row, uint8_t* out, uint32_t n) {
  constexpr Order s = order_of(kSrc), d = order_of(kDst);
  for (uint32_t x = 0; x < n; x++, row += 4, out += 8) {
    uint8_t px[4];
    // The channels are gathered by name, not by position. For source 5 and destination 8, bytes
    // A=9, R=10, G=20, B=30 become 30, 20, 10, 255.
    px[d.r] = row[s.r];
    px[d.g] = row[s.g];
    px[d.b] = row[s.b];
    px[d.a] = 255;
    for (int i = 0; i < 4; i++) out[i] = out[4 + i] = px[i];
  }
}

#if defined(__ARM_NEON)

// Each channel's bytes interleaved with themselves: every pixel twice.
inline uint8x16_t twice(uint8x8_t v) {
  // Zipping v with itself gives v0 v0 v1 v1 up to v3 in the first half and v4 to v7 in the second.
  const uint8x8x2_t z = vzip_u8(v, v);
  return vcombine_u8(z.val[0], z.val[1]);
}

template <int kSrc, int kDst>
void double_neon(const uint8_t* row, uint8_t* out, uint32_t n) {
  constexpr Order s = order_of(kSrc), d = order_of(kDst);
  uint32_t x = 0;
  // Each pass reads 32 bytes and writes 64, so it runs only while eight whole pixels remain.
  for (; x + 8 <= n; x += 8) {
    const uint8x8x4_t p = vld4_u8(row + 4 * x);
    uint8x16x4_t o;
    o.val[d.r] = twice(p.val[s.r]);
    o.val[d.g] = twice(p.val[s.g]);
    o.val[d.b] = twice(p.val[s.b]);
    o.val[d.a] = vdupq_n_u8(255);
    vst4q_u8(out + 8 * x, o);
  }
  // With n = 11 one pass leaves three pixels, starting 32 bytes into row and 64 into out.
  double_c<kSrc, kDst>(row + 4 * x, out + 8 * x, n - x);
}

#endif

}  // namespace

RgbxDoubleRowFn rgbx_double_row_c_for(int32_t srcFormat, int32_t dstFormat) {
  // Rows of the table are source formats and columns are destinations, the order pick indexes.
  static const RgbxDoubleRowFn kTable[3][3] = PELM_RGBX_TABLE(double_c);
  return rgbx::pick(kTable, srcFormat, dstFormat);
}

#if defined(__ARM_NEON)
RgbxDoubleRowFn rgbx_double_row_neon_for(int32_t srcFormat, int32_t dstFormat) {
  static const RgbxDoubleRowFn kTable[3][3] = PELM_RGBX_TABLE(double_neon);
  return rgbx::pick(kTable, srcFormat, dstFormat);
}
#endif

RgbxDoubleRowFn rgbx_double_row_fn(int32_t srcFormat, int32_t dstFormat) {
#if defined(__ARM_NEON)
  return rgbx_double_row_neon_for(srcFormat, dstFormat);
#else
  return rgbx_double_row_c_for(srcFormat, dstFormat);
#endif
}
