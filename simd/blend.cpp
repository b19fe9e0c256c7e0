// simd/blend.cpp — overlay row blending: portable versions and NEON versions
// (16 pixels at a time, the remainder by the portable code) of equal bytes.
#include "simd/blend.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Each product fits 16 bits: (a + 1) * v and (256 - a) * v are at most
// 256 * 255, and the two shifted terms add up to at most 255.
inline uint32_t mix(uint32_t a, uint32_t o, uint32_t i) { return (((a + 1) * o) >> 8) + (((256 - a) * i) >> 8); }

}  // namespace

// Blends in place: the image row is both input and output, and the overlay's fourth byte is the
// alpha. Alpha 0 leaves the image byte as it was, since (1 * o) >> 8 is 0; alpha 255 gives exactly
// the overlay byte. At alpha 128, overlay 200 over image 100 gives 100 + 50 = 150.
void blend_row_rgb_c(const uint8_t* overlay, uint8_t* image, uint32_t width) {
  for (uint32_t x = 0; x < width; x++) {
    const uint8_t* o = overlay + 4 * x;
    uint8_t* p = image + 3 * x;
    const uint32_t a = o[3];
    for (int k = 0; k < 3; k++) p[k] = static_cast<uint8_t>(mix(a, o[k], p[k]));
  }
}

void blend_row_565_c(const uint8_t* overlay, uint8_t* image, uint32_t width) {
  for (uint32_t x = 0; x < width; x++) {
    const uint8_t* o = overlay + 3 * x;
    uint8_t* p = image + 2 * x;
    const uint32_t a = o[2];
    // Words are built low byte first from single bytes, so neither the host's byte order nor the
    // row's alignment matters.
    const uint32_t po = o[0] | (o[1] << 8), pi = p[0] | (p[1] << 8);
    // Each field is moved to the top of an 8-bit value before mixing, which keeps the products
    // within the range mix() relies on.
    const uint32_t r = mix(a, (po >> 8) & 0xF8, (pi >> 8) & 0xF8);
    const uint32_t g = mix(a, ((po >> 5) & 0x3F) << 2, ((pi >> 5) & 0x3F) << 2);
    const uint32_t b = mix(a, (po << 3) & 0xFF, (pi << 3) & 0xFF);
    // Packing drops the low bits without rounding. Red 31 over red 0 at alpha 128 is mixed as 248,
    // gives 124, and is stored as 124 >> 3 = 15.
    const uint32_t v = (((r >> 3) & 0x1F) << 11) | (((g >> 2) & 0x3F) << 5) | ((b >> 3) & 0x1F);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

#if defined(__ARM_NEON)

namespace {

// mix() on eight lanes: a1 = a + 1, a2 = 256 - a.
inline uint16x8_t mix8(uint16x8_t a1, uint16x8_t a2, uint16x8_t o, uint16x8_t i) {
  // The two products are shifted separately, as in mix(), because adding them first could change
  // the result: 1 over 1 at alpha 128 gives 0 + 0 = 0 here, but (129 + 128) >> 8 would be 1.
  return vaddq_u16(vshrq_n_u16(vmulq_u16(a1, o), 8), vshrq_n_u16(vmulq_u16(a2, i), 8));
}

// Narrowing loses nothing, as a mixed value is at most 255.
inline uint8x8_t mix_lo(uint16x8_t a1, uint16x8_t a2, uint8x8_t o, uint8x8_t i) {
  return vmovn_u16(mix8(a1, a2, vmovl_u8(o), vmovl_u8(i)));
}

}  // namespace

void blend_row_rgb_neon(const uint8_t* overlay, uint8_t* image, uint32_t width) {
  const uint16x8_t one = vdupq_n_u16(1), full = vdupq_n_u16(256);
  uint32_t x = 0;
  // A vector step runs only when 16 whole pixels remain, so the loads stay inside both rows.
  for (; x + 16 <= width; x += 16) {
    const uint8x16x4_t o = vld4q_u8(overlay + 4 * x);
    uint8x16x3_t p = vld3q_u8(image + 3 * x);
    // Alpha is widened first because both weights, a + 1 and 256 - a, can reach 256, which a byte
    // lane cannot hold.
    const uint16x8_t aLo = vmovl_u8(vget_low_u8(o.val[3])), aHi = vmovl_u8(vget_high_u8(o.val[3]));
    const uint16x8_t a1Lo = vaddq_u16(aLo, one), a1Hi = vaddq_u16(aHi, one);
    const uint16x8_t a2Lo = vsubq_u16(full, aLo), a2Hi = vsubq_u16(full, aHi);
    for (int k = 0; k < 3; k++) {
      const uint8x8_t lo = mix_lo(a1Lo, a2Lo, vget_low_u8(o.val[k]), vget_low_u8(p.val[k]));
      const uint8x8_t hi = mix_lo(a1Hi, a2Hi, vget_high_u8(o.val[k]), vget_high_u8(p.val[k]));
      p.val[k] = vcombine_u8(lo, hi);
    }
    vst3q_u8(image + 3 * x, p);
  }
  // Takes the last 0 to 15 pixels; with none left its loop does not run.
  blend_row_rgb_c(overlay + 4 * x, image + 3 * x, width - x);
}

namespace {

// Eight RGB565 words blended; returns the packed result.
inline uint16x8_t blend565_8(uint16x8_t po, uint16x8_t pi, uint8x8_t alpha) {
  const uint16x8_t a = vmovl_u8(alpha);
  const uint16x8_t a1 = vaddq_u16(a, vdupq_n_u16(1)), a2 = vsubq_u16(vdupq_n_u16(256), a);
  const uint16x8_t mR = vdupq_n_u16(0xF8), m6 = vdupq_n_u16(0x3F), mB = vdupq_n_u16(0xFF);
  const uint16x8_t r = mix8(a1, a2, vandq_u16(vshrq_n_u16(po, 8), mR), vandq_u16(vshrq_n_u16(pi, 8), mR));
  const uint16x8_t g = mix8(a1, a2, vshlq_n_u16(vandq_u16(vshrq_n_u16(po, 5), m6), 2),
                            vshlq_n_u16(vandq_u16(vshrq_n_u16(pi, 5), m6), 2));
  // The left shift pushes the top bits out of the 16-bit lane, and the mask then removes the green
  // bits left above blue.
  const uint16x8_t b = mix8(a1, a2, vandq_u16(vshlq_n_u16(po, 3), mB), vandq_u16(vshlq_n_u16(pi, 3), mB));
  const uint16x8_t m5 = vdupq_n_u16(0x1F);
  // The three fields occupy separate bits, so OR joins them without carries.
  return vorrq_u16(vorrq_u16(vshlq_n_u16(vandq_u16(vshrq_n_u16(r, 3), m5), 11),
                             vshlq_n_u16(vandq_u16(vshrq_n_u16(g, 2), m6), 5)),
                   vandq_u16(vshrq_n_u16(b, 3), m5));
}

// Same low-byte-first order as the portable code, needed for equal results.
inline uint16x8_t word8(uint8x8_t lo, uint8x8_t hi) { return vorrq_u16(vmovl_u8(lo), vshlq_n_u16(vmovl_u8(hi), 8)); }

}  // namespace

void blend_row_565_neon(const uint8_t* overlay, uint8_t* image, uint32_t width) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16x3_t o = vld3q_u8(overlay + 3 * x);
    uint8x16x2_t p = vld2q_u8(image + 2 * x);
    const uint16x8_t lo = blend565_8(word8(vget_low_u8(o.val[0]), vget_low_u8(o.val[1])),
                                     word8(vget_low_u8(p.val[0]), vget_low_u8(p.val[1])), vget_low_u8(o.val[2]));
    const uint16x8_t hi = blend565_8(word8(vget_high_u8(o.val[0]), vget_high_u8(o.val[1])),
                                     word8(vget_high_u8(p.val[0]), vget_high_u8(p.val[1])), vget_high_u8(o.val[2]));
    // The words are split back into low and high byte planes, which the interleaving store writes
    // in the order they were loaded.
    p.val[0] = vcombine_u8(vmovn_u16(lo), vmovn_u16(hi));
    p.val[1] = vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
    vst2q_u8(image + 2 * x, p);
  }
  blend_row_565_c(overlay + 3 * x, image + 2 * x, width - x);
}

#endif

BlendRowFn blend_row_rgb_fn(void) {
#if defined(__ARM_NEON)
  return blend_row_rgb_neon;
#else
  return blend_row_rgb_c;
#endif
}

// Shares its pointer type with the RGB getter although the overlay here has 3 bytes a pixel
// instead of 4, so the compiler will not catch a mix-up of the two.
BlendRowFn blend_row_565_fn(void) {
#if defined(__ARM_NEON)
  return blend_row_565_neon;
#else
  return blend_row_565_c;
#endif
}
