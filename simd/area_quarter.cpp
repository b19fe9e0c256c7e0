// simd/area_quarter.cpp — exact 4:1 and 3:1 rows of the area scalers, for one
// and four samples a pixel: portable version and NEON version.
#include "simd/area_quarter.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// The taps of output x are samples Kx + P and Kx + K - 1 (P = K / 4).
template <int K, int C>
inline void shrink_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  constexpr int p = K / 4 * C, q = (K - 1) * C;
  for (uint32_t x = 0; x < n; x++, r0 += K * C, r1 += K * C, out += C)
    for (int c = 0; c < C; c++)
      out[c] = static_cast<uint8_t>(out[c] + (r0[p + c] >> 2) + (r0[q + c] >> 2) + (r1[p + c] >> 2) +
                                    (r1[q + c] >> 2));
}

}  // namespace

void area_quarter_row1_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_c<4, 1>(r0, r1, out, n);
}

void area_quarter_row4_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_c<4, 4>(r0, r1, out, n);
}

void area_third_row1_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_c<3, 1>(r0, r1, out, n);
}

void area_third_row4_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_c<3, 4>(r0, r1, out, n);
}

#if defined(__ARM_NEON)

namespace {

// Lanes a and b of a K-way split of bytes, or of 32-bit pixels.
template <int K, int C>
inline void taps(const uint8_t* r, uint8x16_t* a, uint8x16_t* b) {
  constexpr int p = K / 4, q = K - 1;
  if (C == 1 && K == 4) {
    const uint8x16x4_t v = vld4q_u8(r);
    *a = v.val[p], *b = v.val[q];
  } else if (C == 1) {
    const uint8x16x3_t v = vld3q_u8(r);
    *a = v.val[p], *b = v.val[q];
  } else if (K == 4) {
    const uint32x4x4_t v = vld4q_u32(reinterpret_cast<const uint32_t*>(r));
    *a = vreinterpretq_u8_u32(v.val[p]), *b = vreinterpretq_u8_u32(v.val[q]);
  } else {
    const uint32x4x3_t v = vld3q_u32(reinterpret_cast<const uint32_t*>(r));
    *a = vreinterpretq_u8_u32(v.val[p]), *b = vreinterpretq_u8_u32(v.val[q]);
  }
}

// 16 output bytes from 16K of each row. Byte lanes wrap as the scalers'
// byte arithmetic does, in any order of the adds.
template <int K, int C>
void shrink_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  const uint32_t bytes = n * C;
  uint32_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    uint8x16_t a, b, c, d;
    taps<K, C>(r0 + K * i, &a, &b);
    taps<K, C>(r1 + K * i, &c, &d);
    vst1q_u8(out + i, vsraq_n_u8(vsraq_n_u8(vsraq_n_u8(vsraq_n_u8(vld1q_u8(out + i), a, 2), b, 2), c, 2), d, 2));
  }
  shrink_c<K, C>(r0 + K * i, r1 + K * i, out + i, (bytes - i) / C);
}

}  // namespace

void area_quarter_row1_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_neon<4, 1>(r0, r1, out, n);
}

void area_quarter_row4_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_neon<4, 4>(r0, r1, out, n);
}

void area_third_row1_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_neon<3, 1>(r0, r1, out, n);
}

void area_third_row4_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  shrink_neon<3, 4>(r0, r1, out, n);
}

#endif

#if defined(__ARM_NEON)
#define PELM_AREA_FORM(name) name##_neon
#else
#define PELM_AREA_FORM(name) name##_c
#endif

AreaQuarterRowFn area_quarter_row1_fn(void) { return PELM_AREA_FORM(area_quarter_row1); }
AreaQuarterRowFn area_quarter_row4_fn(void) { return PELM_AREA_FORM(area_quarter_row4); }
AreaQuarterRowFn area_third_row1_fn(void) { return PELM_AREA_FORM(area_third_row1); }
AreaQuarterRowFn area_third_row4_fn(void) { return PELM_AREA_FORM(area_third_row4); }
#undef PELM_AREA_FORM
