// simd/fdct.cpp — encoder block kernels (level shift, islow forward DCT,
// quantise, requantise): portable versions and NEON versions of equal bytes.
#include "simd/fdct.h"

#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// FIX(x) = round(x * 2^13).
constexpr int32_t kFix0_298631336 = 2446;
constexpr int32_t kFix0_390180644 = 3196;
constexpr int32_t kFix0_541196100 = 4433;
constexpr int32_t kFix0_765366865 = 6270;
constexpr int32_t kFix0_899976223 = 7373;
constexpr int32_t kFix1_175875602 = 9633;
constexpr int32_t kFix1_501321110 = 12299;
constexpr int32_t kFix1_847759065 = 15137;
constexpr int32_t kFix1_961570560 = 16069;
constexpr int32_t kFix2_053119869 = 16819;
constexpr int32_t kFix2_562915447 = 20995;
constexpr int32_t kFix3_072711026 = 25172;

}  // namespace

void fdct_load_shift_c(const uint8_t* const* rows, uint32_t col, int16_t* work) {
  // Gathered into a local block first: the shift then runs on whole vectors
  // without the compiler having to fear that work overlaps the rows.
  uint8_t px[64];
  for (int k = 0; k < 8; k++) memcpy(px + 8 * k, rows[k] + col, 8);
  int16_t out[64];
  for (int i = 0; i < 64; i++) out[i] = static_cast<int16_t>(px[i] - 128);
  memcpy(work, out, sizeof out);
}

namespace {

// The 1-D transform on each of the eight columns of x at once (the loop
// runs across columns so a compiler can vectorise it; sums stay 16-bit).
template <bool Pass2>
inline void fdct_columns(int16_t* x) {
  constexpr int N = Pass2 ? 15 : 11;
  for (int j = 0; j < 8; j++) {
    const int16_t tmp0 = static_cast<int16_t>(x[j] + x[56 + j]), tmp7 = static_cast<int16_t>(x[j] - x[56 + j]);
    const int16_t tmp1 = static_cast<int16_t>(x[8 + j] + x[48 + j]), tmp6 = static_cast<int16_t>(x[8 + j] - x[48 + j]);
    const int16_t tmp2 = static_cast<int16_t>(x[16 + j] + x[40 + j]), tmp5 = static_cast<int16_t>(x[16 + j] - x[40 + j]);
    const int16_t tmp3 = static_cast<int16_t>(x[24 + j] + x[32 + j]), tmp4 = static_cast<int16_t>(x[24 + j] - x[32 + j]);
    const int16_t tmp10 = static_cast<int16_t>(tmp0 + tmp3), tmp13 = static_cast<int16_t>(tmp0 - tmp3);
    const int16_t tmp11 = static_cast<int16_t>(tmp1 + tmp2), tmp12 = static_cast<int16_t>(tmp1 - tmp2);
    if (Pass2) {
      x[j] = static_cast<int16_t>(static_cast<int16_t>(tmp10 + tmp11) >> 2);
      x[32 + j] = static_cast<int16_t>(static_cast<int16_t>(tmp10 - tmp11) >> 2);
    } else {
      x[j] = static_cast<int16_t>((tmp10 + tmp11) * 4);
      x[32 + j] = static_cast<int16_t>((tmp10 - tmp11) * 4);
    }
    // The rounding half of D() rides on a term that each of its outputs
    // sums exactly once: z1e for outputs 2 and 6, z5 (through q3 or q4)
    // for the odd ones.
    constexpr int32_t kHalf = 1 << (N - 1);
    const int16_t s1213 = static_cast<int16_t>(tmp12 + tmp13);
    const int32_t z1e = s1213 * kFix0_541196100 + kHalf;
    x[16 + j] = static_cast<int16_t>((z1e + tmp13 * kFix0_765366865) >> N);
    x[48 + j] = static_cast<int16_t>((z1e - tmp12 * kFix1_847759065) >> N);
    const int16_t z1 = static_cast<int16_t>(tmp4 + tmp7), z2 = static_cast<int16_t>(tmp5 + tmp6);
    const int16_t z3 = static_cast<int16_t>(tmp4 + tmp6), z4 = static_cast<int16_t>(tmp5 + tmp7);
    const int32_t z5 = z3 * kFix1_175875602 + z4 * kFix1_175875602 + kHalf;
    const int32_t q1 = z1 * -kFix0_899976223, q2 = z2 * -kFix2_562915447;
    const int32_t q3 = z3 * -kFix1_961570560 + z5, q4 = z4 * -kFix0_390180644 + z5;
    x[56 + j] = static_cast<int16_t>((tmp4 * kFix0_298631336 + q1 + q3) >> N);
    x[40 + j] = static_cast<int16_t>((tmp5 * kFix2_053119869 + q2 + q4) >> N);
    x[24 + j] = static_cast<int16_t>((tmp6 * kFix3_072711026 + q2 + q3) >> N);
    x[8 + j] = static_cast<int16_t>((tmp7 * kFix1_501321110 + q1 + q4) >> N);
  }
}

// out = the transpose of in, as three interleaving stages of 16-, 32- and
// 64-bit units (the shape of a vector transpose, which compilers map onto
// unpack instructions far better than the element-by-element form).
inline void transpose8x8(const int16_t* __restrict in, int16_t* __restrict out) {
  int16_t a[64];
  for (int p = 0; p < 4; p++)
    for (int i = 0; i < 8; i++) {
      a[16 * p + 2 * i] = in[16 * p + i];
      a[16 * p + 2 * i + 1] = in[16 * p + 8 + i];
    }
  uint32_t a32[32], b32[32];
  memcpy(a32, a, sizeof a32);
  for (int q = 0; q < 2; q++)
    for (int i = 0; i < 8; i++) {
      b32[16 * q + 2 * i] = a32[16 * q + i];
      b32[16 * q + 2 * i + 1] = a32[16 * q + 8 + i];
    }
  uint64_t b64[16], c64[16];
  memcpy(b64, b32, sizeof b64);
  for (int i = 0; i < 8; i++) {
    c64[2 * i] = b64[i];
    c64[2 * i + 1] = b64[8 + i];
  }
  memcpy(out, c64, sizeof c64);
}

}  // namespace

void fdct_islow_c(int16_t* work) {
  // Rows as columns of the transposed block, then back for the column pass.
  int16_t t[64];
  transpose8x8(work, t);
  fdct_columns<false>(t);
  transpose8x8(t, work);
  fdct_columns<true>(work);
}

namespace {

// (a * reciprocal) >> 16 >> shift, taken as a second high-half product by
// the scale entry 2^(16 - shift): equal for every divisor of 8 or more
// (shift 2..15), which all quantisation values give. One step per loop over
// non-aliasing arrays, so that each product becomes a 16-bit high-half
// multiply of whole vectors.
inline void quantize_block(int16_t* __restrict out, const uint16_t* __restrict divisors,
                           const int16_t* __restrict work) {
  const uint16_t* recip = divisors;
  const uint16_t* corr = divisors + 64;
  const uint16_t* scale = divisors + 128;
  uint16_t sign[64], a[64], p[64], q[64];
  for (int i = 0; i < 64; i++) {
    sign[i] = static_cast<uint16_t>(work[i] >> 15);
    const uint16_t mag = static_cast<uint16_t>((static_cast<uint16_t>(work[i]) ^ sign[i]) - sign[i]);
    a[i] = static_cast<uint16_t>(mag + corr[i]);
  }
  for (int i = 0; i < 64; i++) p[i] = static_cast<uint16_t>((static_cast<uint32_t>(a[i]) * recip[i]) >> 16);
  for (int i = 0; i < 64; i++) q[i] = static_cast<uint16_t>((static_cast<uint32_t>(p[i]) * scale[i]) >> 16);
  for (int i = 0; i < 64; i++) out[i] = static_cast<int16_t>((q[i] ^ sign[i]) - sign[i]);
}

}  // namespace

void fdct_quantize_c(int16_t* out, const uint16_t* divisors, const int16_t* work) {
  // Only the local result is written while work and divisors are read, so
  // out may even be work.
  int16_t res[64];
  quantize_block(res, divisors, work);
  memcpy(out, res, sizeof res);
}

void fdct_requantize8_c(int16_t* out, const uint16_t* divisors, const int16_t* in) {
  int16_t x[64];
  for (int i = 0; i < 64; i++) x[i] = static_cast<int16_t>(static_cast<uint16_t>(in[i]) * 8u);
  fdct_quantize_c(out, divisors, x);
}

void fdct_block_c(const uint8_t* const* rows, uint32_t col, const uint16_t* divisors, int16_t* out) {
  int16_t work[64];
  fdct_load_shift_c(rows, col, work);
  fdct_islow_c(work);
  fdct_quantize_c(out, divisors, work);
}

#if defined(__ARM_NEON)

// GCC's scheduling before register allocation starts the products of both
// passes early and runs out of registers; in order, the block kernel
// spills far less (363 instructions a block instead of 397).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-schedule-insns")
#endif

void fdct_load_shift_neon(const uint8_t* const* rows, uint32_t col, int16_t* work) {
  const uint8x8_t bias = vdup_n_u8(128);
  for (int k = 0; k < 8; k++) {
    const uint8x8_t s = vld1_u8(rows[k] + col);
    vst1q_s16(work + 8 * k, vreinterpretq_s16_u16(vsubl_u8(s, bias)));
  }
}

namespace {

// Transposes eight rows of eight int16 in registers: three rounds of
// interleaving rows i and i + 4 into rows 2i and 2i + 1. Each zip works in
// place on its two registers, so no halves need moving between rounds.
inline void transpose8(int16x8_t* v) {
  for (int round = 0; round < 3; round++) {
    int16x8_t t[8];
    for (int i = 0; i < 4; i++) {
      const int16x8x2_t z = vzipq_s16(v[i], v[i + 4]);
      t[2 * i] = z.val[0];
      t[2 * i + 1] = z.val[1];
    }
    for (int i = 0; i < 8; i++) v[i] = t[i];
  }
}

// 32-bit lanes (lo, hi halves) of a product sum, descaled and narrowed.
struct Wide {
  int32x4_t lo, hi;
};
// The constants sit in four vectors kept in registers; products take them
// by lane (a multiply by an immediate reloads it every time).
struct FdctConsts {
  int16x4_t a, b, c, d;
};
const int16_t kFdctConsts[16] = {
    static_cast<int16_t>(kFix0_541196100), static_cast<int16_t>(kFix0_765366865),
    static_cast<int16_t>(-kFix1_847759065), static_cast<int16_t>(kFix1_175875602),
    static_cast<int16_t>(kFix0_298631336), static_cast<int16_t>(kFix2_053119869),
    static_cast<int16_t>(kFix3_072711026), static_cast<int16_t>(kFix1_501321110),
    static_cast<int16_t>(-kFix0_899976223), static_cast<int16_t>(-kFix2_562915447),
    static_cast<int16_t>(-kFix1_961570560), static_cast<int16_t>(-kFix0_390180644),
    // the z5 term folded into the z3 and z4 products it is added to
    static_cast<int16_t>(kFix1_175875602 - kFix1_961570560), static_cast<int16_t>(kFix1_175875602 - kFix0_390180644),
    0, 0};
inline FdctConsts load_consts() {
  return {vld1_s16(kFdctConsts), vld1_s16(kFdctConsts + 4), vld1_s16(kFdctConsts + 8), vld1_s16(kFdctConsts + 12)};
}

template <int L>
inline Wide wmul(int16x8_t a, int16x4_t c) {
  return {vmull_lane_s16(vget_low_s16(a), c, L), vmull_lane_s16(vget_high_s16(a), c, L)};
}
template <int L>
inline Wide wmla(Wide acc, int16x8_t a, int16x4_t c) {
  return {vmlal_lane_s16(acc.lo, vget_low_s16(a), c, L), vmlal_lane_s16(acc.hi, vget_high_s16(a), c, L)};
}

template <int N>
inline int16x8_t wnarrow(Wide a) {
  return vcombine_s16(vrshrn_n_s32(a.lo, N), vrshrn_n_s32(a.hi, N));
}

// Eight lanes of the 1-D transform at once; the sums stay 16-bit, as the
// arithmetic requires for 8-bit samples. Products and their sums are the
// same modulo 2^32 in any order, so the multiply-accumulate forms give the
// portable kernel's bytes.
template <bool Pass2>
inline void fdct_1d_neon(int16x8_t* v, const FdctConsts& k) {
  const int16x8_t tmp0 = vaddq_s16(v[0], v[7]), tmp7 = vsubq_s16(v[0], v[7]);
  const int16x8_t tmp1 = vaddq_s16(v[1], v[6]), tmp6 = vsubq_s16(v[1], v[6]);
  const int16x8_t tmp2 = vaddq_s16(v[2], v[5]), tmp5 = vsubq_s16(v[2], v[5]);
  const int16x8_t tmp3 = vaddq_s16(v[3], v[4]), tmp4 = vsubq_s16(v[3], v[4]);
  const int16x8_t tmp10 = vaddq_s16(tmp0, tmp3), tmp13 = vsubq_s16(tmp0, tmp3);
  const int16x8_t tmp11 = vaddq_s16(tmp1, tmp2), tmp12 = vsubq_s16(tmp1, tmp2);
  constexpr int N = Pass2 ? 15 : 11;
  if (Pass2) {
    v[0] = vshrq_n_s16(vaddq_s16(tmp10, tmp11), 2);
    v[4] = vshrq_n_s16(vsubq_s16(tmp10, tmp11), 2);
  } else {
    v[0] = vshlq_n_s16(vaddq_s16(tmp10, tmp11), 2);
    v[4] = vshlq_n_s16(vsubq_s16(tmp10, tmp11), 2);
  }
  const Wide z1e = wmul<0>(vaddq_s16(tmp12, tmp13), k.a);
  v[2] = wnarrow<N>(wmla<1>(z1e, tmp13, k.a));
  v[6] = wnarrow<N>(wmla<2>(z1e, tmp12, k.a));

  const int16x8_t z1 = vaddq_s16(tmp4, tmp7), z2 = vaddq_s16(tmp5, tmp6);
  const int16x8_t z3 = vaddq_s16(tmp4, tmp6), z4 = vaddq_s16(tmp5, tmp7);
  // Each odd output as four products: z5 = z3 * a3 + z4 * a3 goes into the
  // z3 and z4 products (the same sums modulo 2^32), so one output's sum is
  // live at a time and nothing spills.
  v[7] = wnarrow<N>(wmla<3>(wmla<0>(wmla<0>(wmul<0>(tmp4, k.b), z1, k.c), z3, k.d), z4, k.a));
  v[5] = wnarrow<N>(wmla<1>(wmla<3>(wmla<1>(wmul<1>(tmp5, k.b), z2, k.c), z3, k.a), z4, k.d));
  v[3] = wnarrow<N>(wmla<3>(wmla<0>(wmla<1>(wmul<2>(tmp6, k.b), z2, k.c), z3, k.d), z4, k.a));
  v[1] = wnarrow<N>(wmla<1>(wmla<3>(wmla<0>(wmul<3>(tmp7, k.b), z1, k.c), z3, k.a), z4, k.d));
}

inline int16x8_t quantize8(int16x8_t x, uint16x8_t recip, uint16x8_t corr, uint16x8_t shift) {
  const uint16x8_t a = vaddq_u16(vreinterpretq_u16_s16(vabsq_s16(x)), corr);
  const uint32x4_t plo = vmull_u16(vget_low_u16(a), vget_low_u16(recip));
  const uint32x4_t phi = vmull_u16(vget_high_u16(a), vget_high_u16(recip));
  // The high halves of the products, unzipped: (a * recip) >> 16.
  uint16x8_t p = vuzpq_u16(vreinterpretq_u16_u32(plo), vreinterpretq_u16_u32(phi)).val[1];
  p = vshlq_u16(p, vnegq_s16(vreinterpretq_s16_u16(shift)));
  const int16x8_t s = vshrq_n_s16(x, 15);
  return vsubq_s16(veorq_s16(vreinterpretq_s16_u16(p), s), s);
}

// The divisor rows for one coefficient row after another. The empty asm
// keeps the three pointers opaque: otherwise the compiler works out all 24
// row addresses up front (ARM vector loads take no immediate offset) and
// spills them, which costs a sixth of the block kernel.
struct DivisorRows {
  const uint16_t* recip;
  const uint16_t* corr;
  const uint16_t* shift;
  explicit DivisorRows(const uint16_t* divisors) : recip(divisors), corr(divisors + 64), shift(divisors + 192) {}
  inline int16x8_t quantize(int16x8_t x) {
    const uint16x8_t r = vld1q_u16(recip), c = vld1q_u16(corr), s = vld1q_u16(shift);
    recip += 8;
    corr += 8;
    shift += 8;
    __asm__("" : "+r"(recip), "+r"(corr), "+r"(shift));
    return quantize8(x, r, c, s);
  }
};

}  // namespace

void fdct_islow_neon(int16_t* work) {
  int16x8_t v[8];
  for (int i = 0; i < 8; i++) v[i] = vld1q_s16(work + 8 * i);
  const FdctConsts k = load_consts();
  transpose8(v);  // rows become lanes
  fdct_1d_neon<false>(v, k);
  transpose8(v);
  fdct_1d_neon<true>(v, k);
  for (int i = 0; i < 8; i++) vst1q_s16(work + 8 * i, v[i]);
}

void fdct_quantize_neon(int16_t* out, const uint16_t* divisors, const int16_t* work) {
  DivisorRows d(divisors);
  for (int i = 0; i < 64; i += 8) vst1q_s16(out + i, d.quantize(vld1q_s16(work + i)));
}

void fdct_block_neon(const uint8_t* const* rows, uint32_t col, const uint16_t* divisors, int16_t* out) {
  // The three kernels' steps with the block kept in registers between them.
  const uint8x8_t bias = vdup_n_u8(128);
  int16x8_t v[8];
  for (int k = 0; k < 8; k++) v[k] = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(rows[k] + col), bias));
  const FdctConsts k = load_consts();
  transpose8(v);
  fdct_1d_neon<false>(v, k);
  transpose8(v);
  fdct_1d_neon<true>(v, k);
  DivisorRows d(divisors);
  for (int i = 0; i < 8; i++) vst1q_s16(out + 8 * i, d.quantize(v[i]));
}

void fdct_requantize8_neon(int16_t* out, const uint16_t* divisors, const int16_t* in) {
  DivisorRows d(divisors);
  for (int i = 0; i < 64; i += 8) vst1q_s16(out + i, d.quantize(vshlq_n_s16(vld1q_s16(in + i), 3)));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

#endif

const FdctKernels* fdct_kernels(void) {
#if defined(__ARM_NEON)
  static const FdctKernels kKernels = {fdct_load_shift_neon, fdct_islow_neon, fdct_quantize_neon,
                                       fdct_requantize8_neon, fdct_block_neon};
#else
  static const FdctKernels kKernels = {fdct_load_shift_c, fdct_islow_c, fdct_quantize_c, fdct_requantize8_c,
                                       fdct_block_c};
#endif
  return &kKernels;
}
