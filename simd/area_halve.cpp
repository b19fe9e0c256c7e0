// simd/area_halve.cpp — exact 2:1 rows of the area scalers, for one and four
// samples a pixel: portable version and NEON version.
#include "simd/area_halve.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

template <int C>
inline void halve_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  for (uint32_t x = 0; x < n; x++, r0 += 2 * C, r1 += 2 * C, out += C)
    for (int c = 0; c < C; c++)
      out[c] = static_cast<uint8_t>(out[c] + (r0[c] >> 2) + (r0[C + c] >> 2) + (r1[c] >> 2) + (r1[C + c] >> 2));
}

#if defined(__ARM_NEON)

// Each quarter sample shifted and added in one step; byte lanes wrap as the
// scalers' byte arithmetic does, in any order of the adds.
inline uint8x16_t add_quarters(uint8x16_t out, uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  return vsraq_n_u8(vsraq_n_u8(vsraq_n_u8(vsraq_n_u8(out, a, 2), b, 2), c, 2), d, 2);
}

#endif

}  // namespace

void area_halve_row1_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) { halve_c<1>(r0, r1, out, n); }

void area_halve_row4_c(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) { halve_c<4>(r0, r1, out, n); }

#if defined(__ARM_NEON)

namespace {

// Whole rows 16 output bytes a step (the pairs apart by an interleaving load
// of bytes, or of 32-bit pixels), the rest by the portable code.
// 16 output bytes from 32 of each row; the pointers move past them.
template <int C>
inline void step(const uint8_t*& r0, const uint8_t*& r1, uint8_t*& out) {
  uint8x16_t a, b, c, d;
  if (C == 1) {
    const uint8x16x2_t p = vld2q_u8(r0), q = vld2q_u8(r1);
    a = p.val[0], b = p.val[1], c = q.val[0], d = q.val[1];
  } else {
    const uint32x4x2_t p = vld2q_u32(reinterpret_cast<const uint32_t*>(r0));
    const uint32x4x2_t q = vld2q_u32(reinterpret_cast<const uint32_t*>(r1));
    a = vreinterpretq_u8_u32(p.val[0]), b = vreinterpretq_u8_u32(p.val[1]);
    c = vreinterpretq_u8_u32(q.val[0]), d = vreinterpretq_u8_u32(q.val[1]);
  }
  r0 += 32;
  r1 += 32;
  vst1q_u8(out, add_quarters(vld1q_u8(out), a, b, c, d));
  out += 16;
  // Opaque pointers: each step takes them along by post-increment instead of
  // the loop keeping copies and offsets of its own.
  __asm__("" : "+r"(r0), "+r"(r1), "+r"(out));
}

template <int C>
void halve_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  const uint32_t bytes = n * C;
  uint32_t steps = bytes >> 4;
  if (steps & 1) step<C>(r0, r1, out);
  // Two steps a turn: the loop's own instructions count twice as much
  // against a step of ten.
  for (steps >>= 1; steps; --steps) {
    step<C>(r0, r1, out);
    step<C>(r0, r1, out);
  }
  halve_c<C>(r0, r1, out, (bytes & 15u) / C);
}

}  // namespace

void area_halve_row1_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  halve_neon<1>(r0, r1, out, n);
}

void area_halve_row4_neon(const uint8_t* r0, const uint8_t* r1, uint8_t* out, uint32_t n) {
  halve_neon<4>(r0, r1, out, n);
}

#endif

AreaHalveRowFn area_halve_row1_fn(void) {
#if defined(__ARM_NEON)
  return area_halve_row1_neon;
#else
  return area_halve_row1_c;
#endif
}

AreaHalveRowFn area_halve_row4_fn(void) {
#if defined(__ARM_NEON)
  return area_halve_row4_neon;
#else
  return area_halve_row4_c;
#endif
}
