// simd/area_double.cpp — exact 1:2 rows of the area scalers, for one and
// four samples a pixel: portable version and NEON version.
#include "simd/area_double.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

template <int C>
inline void double_c(const uint8_t* row, uint8_t* out, uint32_t n) {
  for (uint32_t x = 0; x < n; x++, row += C, out += 2 * C)
    for (int c = 0; c < C; c++) {
      const int q = 4 * (row[c] >> 2);
      out[c] = static_cast<uint8_t>(out[c] + q);
      out[C + c] = static_cast<uint8_t>(out[C + c] + q);
    }
}

}  // namespace

void area_double_row1_c(const uint8_t* row, uint8_t* out, uint32_t n) { double_c<1>(row, out, n); }

void area_double_row4_c(const uint8_t* row, uint8_t* out, uint32_t n) { double_c<4>(row, out, n); }

#if defined(__ARM_NEON)

namespace {

// 16 source bytes into 32 output bytes: four quarter samples are the sample
// with its low two bits cleared, each repeated by a zip of bytes or of
// 32-bit pixels.
template <int C>
void double_neon(const uint8_t* row, uint8_t* out, uint32_t n) {
  const uint32_t bytes = n * C;
  uint32_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const uint8x16_t q = vandq_u8(vld1q_u8(row + i), vdupq_n_u8(0xFC));
    uint8x16_t lo, hi;
    if (C == 1) {
      const uint8x16x2_t z = vzipq_u8(q, q);
      lo = z.val[0], hi = z.val[1];
    } else {
      const uint32x4x2_t z = vzipq_u32(vreinterpretq_u32_u8(q), vreinterpretq_u32_u8(q));
      lo = vreinterpretq_u8_u32(z.val[0]), hi = vreinterpretq_u8_u32(z.val[1]);
    }
    vst1q_u8(out + 2 * i, vaddq_u8(vld1q_u8(out + 2 * i), lo));
    vst1q_u8(out + 2 * i + 16, vaddq_u8(vld1q_u8(out + 2 * i + 16), hi));
  }
  double_c<C>(row + i, out + 2 * i, (bytes - i) / C);
}

}  // namespace

void area_double_row1_neon(const uint8_t* row, uint8_t* out, uint32_t n) { double_neon<1>(row, out, n); }

void area_double_row4_neon(const uint8_t* row, uint8_t* out, uint32_t n) { double_neon<4>(row, out, n); }

#endif

AreaDoubleRowFn area_double_row1_fn(void) {
#if defined(__ARM_NEON)
  return area_double_row1_neon;
#else
  return area_double_row1_c;
#endif
}

AreaDoubleRowFn area_double_row4_fn(void) {
#if defined(__ARM_NEON)
  return area_double_row4_neon;
#else
  return area_double_row4_c;
#endif
}
