// simd/area_quarter.cpp — exact 4:1 rows of the area scalers, for one and
// four samples a pixel: portable version and NEON version.
#include "simd/area_quarter.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

template <int C>
inline void quarter_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  for (uint32_t x = 0; x < n; x++, r0 += 4 * C, r1 += 4 * C, out += C)
    for (int c = 0; c < C; c++)
      out[c] = static_cast<uint8_t>(out[c] + (r0[C + c] >> 2) + (r0[3 * C + c] >> 2) + (r1[C + c] >> 2) +
                                    (r1[3 * C + c] >> 2));
}

}  // namespace

void area_quarter_row1_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  quarter_c<1>(r0, r1, out, n);
}

void area_quarter_row4_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  quarter_c<4>(r0, r1, out, n);
}

#if defined(__ARM_NEON)

namespace {

// 16 output bytes from 64 of each row: the taps are lanes 1 and 3 of a
// four-way split of bytes, or of 32-bit pixels. Byte lanes wrap as the
// scalers' byte arithmetic does, in any order of the adds.
template <int C>
inline void step(const uint8_t* r0, const uint8_t* r1, uint8_t* out) {
  uint8x16_t a, b, c, d;
  if (C == 1) {
    const uint8x16x4_t p = vld4q_u8(r0), q = vld4q_u8(r1);
    a = p.val[1], b = p.val[3], c = q.val[1], d = q.val[3];
  } else {
    const uint32x4x4_t p = vld4q_u32(reinterpret_cast<const uint32_t*>(r0));
    const uint32x4x4_t q = vld4q_u32(reinterpret_cast<const uint32_t*>(r1));
    a = vreinterpretq_u8_u32(p.val[1]), b = vreinterpretq_u8_u32(p.val[3]);
    c = vreinterpretq_u8_u32(q.val[1]), d = vreinterpretq_u8_u32(q.val[3]);
  }
  vst1q_u8(out, vsraq_n_u8(vsraq_n_u8(vsraq_n_u8(vsraq_n_u8(vld1q_u8(out), a, 2), b, 2), c, 2), d, 2));
}

template <int C>
void quarter_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  const uint32_t bytes = n * C;
  uint32_t i = 0;
  for (; i + 16 <= bytes; i += 16) step<C>(r0 + 4 * i, r1 + 4 * i, out + i);
  quarter_c<C>(r0 + 4 * i, r1 + 4 * i, out + i, (bytes - i) / C);
}

}  // namespace

void area_quarter_row1_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  quarter_neon<1>(r0, r1, out, n);
}

void area_quarter_row4_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  quarter_neon<4>(r0, r1, out, n);
}

#endif

AreaQuarterRowFn area_quarter_row1_fn(void) {
#if defined(__ARM_NEON)
  return area_quarter_row1_neon;
#else
  return area_quarter_row1_c;
#endif
}

AreaQuarterRowFn area_quarter_row4_fn(void) {
#if defined(__ARM_NEON)
  return area_quarter_row4_neon;
#else
  return area_quarter_row4_c;
#endif
}
