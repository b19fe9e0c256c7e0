// simd/huff_prep.cpp — per-coefficient bit counts, value bits and the
// zigzag non-zero mask of a quantised block, portable and NEON.
#include "simd/huff_prep.h"

#include "jpegdec/natural_order.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

void huff_prepare_c(const int16_t* block, HuffPrepBlock* out) {
  uint8_t size[64];
  for (int i = 0; i < 64; i++) {
    int32_t x = block[i];
    x = x > 1023 ? 1023 : (x < -1023 ? -1023 : x);
    const uint32_t mag = static_cast<uint32_t>(x < 0 ? -x : x);
    const uint32_t n = mag ? static_cast<uint32_t>(32 - __builtin_clz(mag)) : 0;
    size[i] = static_cast<uint8_t>(n);
    out->bits[i] = static_cast<uint16_t>(static_cast<uint32_t>(x + (x >> 31)) & ((1u << n) - 1));
  }
  uint32_t m[2] = {0, 0};
  for (int k = 0; k < 64; k++) {
    const uint8_t n = size[kNaturalOrder[k]];
    out->size[k] = n;
    out->offset[k] = static_cast<uint8_t>(2 * kNaturalOrder[k]);
    m[k >> 5] |= static_cast<uint32_t>(n != 0) << (31 - (k & 31));
  }
  out->mask[0] = m[0];
  out->mask[1] = m[1];
}

#if defined(__ARM_NEON)

namespace {

// Lookup indices of the zigzag gather: the natural index of each position.
// Indices 0..31 select from the first 32-byte table (vtbl gives 0 past it),
// index ^ 32 from the second (vtbx leaves the lane alone past it).
alignas(16) const uint8_t kGather[80] = {PELM_NATURAL_ORDER_80};
// Bit 7 - i for position i of a group of eight: the pairwise sums then put
// the lower position in the higher bit.
alignas(16) const uint8_t kWeights[16] = {128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1};

// Limits a row of eight, stores its value bits and returns its bit counts.
inline uint16x8_t prepare_row(const int16_t* in, uint16_t* bits) {
  const int16x8_t x = vmaxq_s16(vminq_s16(vld1q_s16(in), vdupq_n_s16(1023)), vdupq_n_s16(-1023));
  const uint16x8_t n = vsubq_u16(vdupq_n_u16(16), vclzq_u16(vreinterpretq_u16_s16(vabsq_s16(x))));
  // x + (x >> 15): x - 1 for negative x; the bits from n up are cleared.
  const uint16x8_t v = vreinterpretq_u16_s16(vsraq_n_s16(x, x, 15));
  vst1q_u16(bits, vbicq_u16(v, vshlq_u16(vdupq_n_u16(0xFFFF), vreinterpretq_s16_u16(n))));
  return n;
}

}  // namespace

void huff_prepare_neon(const int16_t* block, HuffPrepBlock* out) {
  // Bit counts of natural indices 16j..16j+15 as bytes (counts are below
  // 256, so the low bytes of two rows unzipped are their narrowed values).
  // The pointers step with the loads and stores, kept opaque so that the
  // compiler does not work out every row address up front and spill them.
  uint8x16_t nat[4];
  const int16_t* in = block;
  uint16_t* bits = out->bits;
  for (int j = 0; j < 4; j++) {
    const uint16x8_t a = prepare_row(in, bits);
    const uint16x8_t b = prepare_row(in + 8, bits + 8);
    in += 16;
    bits += 16;
    __asm__("" : "+r"(in), "+r"(bits));
    nat[j] = vuzpq_u8(vreinterpretq_u8_u16(a), vreinterpretq_u8_u16(b)).val[0];
  }
  const uint8x8x4_t t0 = {{vget_low_u8(nat[0]), vget_high_u8(nat[0]), vget_low_u8(nat[1]), vget_high_u8(nat[1])}};
  const uint8x8x4_t t1 = {{vget_low_u8(nat[2]), vget_high_u8(nat[2]), vget_low_u8(nat[3]), vget_high_u8(nat[3])}};
  const uint8x16_t weights = vld1q_u8(kWeights), k32 = vdupq_n_u8(32);
  uint8x8_t p[4];
  const uint8_t* gather = kGather;
  uint8_t* size = out->size;
  for (int j = 0; j < 4; j++) {
    const uint8x16_t i0 = vld1q_u8(gather), i1 = veorq_u8(i0, k32);
    const uint8x8_t a = vtbx4_u8(vtbl4_u8(t0, vget_low_u8(i0)), t1, vget_low_u8(i1));
    const uint8x8_t b = vtbx4_u8(vtbl4_u8(t0, vget_high_u8(i0)), t1, vget_high_u8(i1));
    const uint8x16_t s = vcombine_u8(a, b);
    vst1q_u8(size, s);
    vst1q_u8(size + 64, vshlq_n_u8(i0, 1));  // offset[], after size[]
    gather += 16;
    size += 16;
    __asm__("" : "+r"(gather), "+r"(size));
    const uint8x16_t w = vandq_u8(vtstq_u8(s, s), weights);
    p[j] = vpadd_u8(vget_low_u8(w), vget_high_u8(w));
  }
  // Byte g: positions 8g..8g+7; reversed within each word so that the
  // lowest position lands in bit 31.
  const uint8x8_t m = vrev32_u8(vpadd_u8(vpadd_u8(p[0], p[1]), vpadd_u8(p[2], p[3])));
  vst1_u32(out->mask, vreinterpret_u32_u8(m));
}

#endif
