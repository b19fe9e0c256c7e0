// simd/idct.cpp — the 8x8 accurate, 4x4 and 2x2 reduced and 8x8 fast inverse
// DCT kernels: portable versions (_c) and, under __ARM_NEON, their NEON forms.
// Both model a 32-bit (16-bit for the fast kernel) vector unit exactly:
// products and sums wrap, rounding shifts round in full precision.
#include "simd/idct.h"

#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Fixed-point constants of the accurate kernels, 13 fractional bits.
constexpr int32_t F_0_298 = 2446;
constexpr int32_t F_0_390 = 3196;
constexpr int32_t F_0_541 = 4433;
constexpr int32_t F_0_765 = 6270;
constexpr int32_t F_0_899 = 7373;
constexpr int32_t F_1_175 = 9633;
constexpr int32_t F_1_501 = 12299;
constexpr int32_t F_1_847 = 15137;
constexpr int32_t F_1_961 = 16069;
constexpr int32_t F_2_053 = 16819;
constexpr int32_t F_2_562 = 20995;
constexpr int32_t F_3_072 = 25172;

// Fast kernel constants in 15-bit form: the fractional part of 1.082, 1.414,
// 1.847 and 2.613 (the integral part is added separately).
constexpr int16_t FQ_1_082 = 2688;
constexpr int16_t FQ_1_414 = 13568;
constexpr int16_t FQ_1_847 = 27776;
constexpr int16_t FQ_2_613 = 20096;

inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Rounding right shift of a 32-bit lane, rounded in full precision.
inline int32_t rshr(int32_t x, int n) {
  return static_cast<int32_t>((static_cast<int64_t>(x) + (int64_t{1} << (n - 1))) >> n);
}

inline uint8_t sat_u8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int32_t sat_s8(int32_t v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

// Rounding right shift of a 32-bit lane held unsigned: the truncated
// quotient plus the highest bit shifted out, which is rounding in full
// precision without the addition that could overflow.
inline int32_t rshr32(uint32_t x, int n) {
  const int32_t v = static_cast<int32_t>(x);
  return (v >> n) + ((v >> (n - 1)) & 1);
}

// The same kernel multiplied out for 16-bit inputs: even part
// e2 = w2 * (0.541 + 0.765) + w6 * 0.541, e3 = w2 * 0.541 - w6 * (1.847 - 0.541);
// odd part q[i] = sum of kQ[i][j] times (w7, w5, w3, w1)[j].
constexpr int32_t kE2a = F_0_541 + F_0_765, kE2b = F_0_541;
constexpr int32_t kE3a = F_0_541, kE3b = F_0_541 - F_1_847;
constexpr int32_t kQ[4][4] = {
    {F_0_298 - F_0_899 + F_1_175 - F_1_961, F_1_175, F_1_175 - F_1_961, F_1_175 - F_0_899},
    {F_1_175, F_2_053 - F_2_562 + F_1_175 - F_0_390, F_1_175 - F_2_562, F_1_175 - F_0_390},
    {F_1_175 - F_1_961, F_1_175 - F_2_562, F_3_072 - F_2_562 + F_1_175 - F_1_961, F_1_175},
    {F_1_175 - F_0_899, F_1_175 - F_0_390, F_1_175, F_1_501 - F_0_899 + F_1_175 - F_0_390}};

// out = the transpose of the 8x8 matrix in. Where 16-bit lanes sit in a
// 64-bit word in memory order (little-endian), four at a time: each 4x4
// quarter is transposed inside four words by two rounds of exchanging bit
// fields, and lands in the mirrored quarter. Cheaper than 64 single moves,
// and it reads whole words that were just written whole.
inline void transpose8x8_s16(const int16_t* in, int16_t* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t m[16];  // m[2 * r + h]: row r, columns 4h..4h+3
  std::memcpy(m, in, sizeof(m));
  for (int bc = 0; bc < 2; ++bc) {
    uint64_t t4[2][4];
    for (int br = 0; br < 2; ++br) {
      uint64_t a = m[8 * br + bc], b = m[8 * br + 2 + bc];
      uint64_t c = m[8 * br + 4 + bc], d = m[8 * br + 6 + bc];
      uint64_t t = ((a >> 16) ^ b) & 0x0000FFFF0000FFFFull;
      b ^= t;
      a ^= t << 16;
      t = ((c >> 16) ^ d) & 0x0000FFFF0000FFFFull;
      d ^= t;
      c ^= t << 16;
      t = ((a >> 32) ^ c) & 0x00000000FFFFFFFFull;
      c ^= t;
      a ^= t << 32;
      t = ((b >> 32) ^ d) & 0x00000000FFFFFFFFull;
      d ^= t;
      b ^= t << 32;
      t4[br][0] = a;
      t4[br][1] = b;
      t4[br][2] = c;
      t4[br][3] = d;
    }
    // Whole rows of out, so that the next reader's vector loads are fed
    // from single stores.
    for (int i = 0; i < 4; ++i) {
      const uint64_t row[2] = {t4[0][i], t4[1][i]};
      std::memcpy(out + 32 * bc + 8 * i, row, 16);
    }
  }
#else
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[8 * c + r] = in[8 * r + c];
#endif
}

// Eight 8-point transforms side by side (vector lanes for the compiler):
// in[8 * k + j] is input k of transform j, and out[8 * j + k] its output k,
// rounded down by kShift and kept to 16 bits: the result comes out
// transposed. Every product is a 16-bit input times a 16-bit constant; the
// sums are kept in unsigned 32-bit lanes, the vector unit's arithmetic
// modulo 2^32. kLowHalf: inputs 4..7 are known to be zero and are not read.
template <int kShift, bool kLowHalf>
inline void e8_lanes(const int16_t* in, int16_t* out) {
  int16_t tmp[64];  // tmp[8 * k + j]: whole vectors, stored as they are made
  for (int j = 0; j < 8; ++j) {
    const int32_t w0 = in[j], w1 = in[8 + j], w2 = in[16 + j], w3 = in[24 + j];
    const int32_t w4 = kLowHalf ? 0 : in[32 + j], w5 = kLowHalf ? 0 : in[40 + j];
    const int32_t w6 = kLowHalf ? 0 : in[48 + j], w7 = kLowHalf ? 0 : in[56 + j];
    const uint32_t e2 = static_cast<uint32_t>(w2 * kE2a) + static_cast<uint32_t>(w6 * kE2b);
    const uint32_t e3 = static_cast<uint32_t>(w2 * kE3a) + static_cast<uint32_t>(w6 * kE3b);
    const uint32_t e0 = static_cast<uint32_t>(w0 + w4) << 13;
    const uint32_t e1 = static_cast<uint32_t>(w0 - w4) << 13;
    const uint32_t s0 = e0 + e2, s3 = e0 - e2, s1 = e1 + e3, s2 = e1 - e3;
    uint32_t q[4];
    for (int i = 0; i < 4; ++i)
      q[i] = static_cast<uint32_t>(w7 * kQ[i][0]) + static_cast<uint32_t>(w5 * kQ[i][1]) +
             static_cast<uint32_t>(w3 * kQ[i][2]) + static_cast<uint32_t>(w1 * kQ[i][3]);
    tmp[j] = wrap16(rshr32(s0 + q[3], kShift));
    tmp[8 + j] = wrap16(rshr32(s1 + q[2], kShift));
    tmp[16 + j] = wrap16(rshr32(s2 + q[1], kShift));
    tmp[24 + j] = wrap16(rshr32(s3 + q[0], kShift));
    tmp[32 + j] = wrap16(rshr32(s3 - q[0], kShift));
    tmp[40 + j] = wrap16(rshr32(s2 - q[1], kShift));
    tmp[48 + j] = wrap16(rshr32(s1 - q[2], kShift));
    tmp[56 + j] = wrap16(rshr32(s0 - q[3], kShift));
  }
  transpose8x8_s16(tmp, out);
}

// The two halves of the reduced 4x4 kernel on r0, r1, r2, r3, r5, r6, r7.
void e4_reduced(const int32_t r[8], int32_t o[4]) {
  int64_t e0 = int64_t{r[0]} * 16384;
  int64_t e2 = int64_t{r[2]} * 15137 - int64_t{r[6]} * 6270;
  int64_t s0 = e0 + e2, s2 = e0 - e2;
  int64_t q0 = -int64_t{r[7]} * 1730 + int64_t{r[5]} * 11893 - int64_t{r[3]} * 17799 +
               int64_t{r[1]} * 8697;
  int64_t q2 = -int64_t{r[7]} * 4176 - int64_t{r[5]} * 4926 + int64_t{r[3]} * 7373 +
               int64_t{r[1]} * 20995;
  o[0] = wrap32(s0 + q2);
  o[1] = wrap32(s2 + q0);
  o[2] = wrap32(s2 - q0);
  o[3] = wrap32(s0 - q2);
}

// The reduced 2x2 kernel on r0, r1, r3, r5, r7.
void e2_reduced(const int32_t r[8], int32_t o[2]) {
  int64_t e = int64_t{r[0]} * 32768;
  int64_t q = int64_t{r[1]} * 29692 - int64_t{r[3]} * 10426 + int64_t{r[5]} * 6967 -
              int64_t{r[7]} * 5906;
  o[0] = wrap32(e + q);
  o[1] = wrap32(e - q);
}

// Fast 8-point kernel in 16-bit lanes; mulq15 is the doubling high-half
// multiply of the vector unit: (x * k) >> 15.
inline int16_t mulq15(int16_t x, int16_t k) {
  return static_cast<int16_t>((static_cast<int32_t>(x) * k) >> 15);
}

void e8_fast(const int16_t w[8], int16_t o[8]) {
  int16_t tmp10 = wrap16(w[0] + w[4]);
  int16_t tmp11 = wrap16(w[0] - w[4]);
  int16_t tmp13 = wrap16(w[2] + w[6]);
  int16_t d26 = wrap16(w[2] - w[6]);
  int16_t tmp12 = wrap16(d26 + mulq15(d26, FQ_1_414) - tmp13);
  int16_t t0 = wrap16(tmp10 + tmp13);
  int16_t t3 = wrap16(tmp10 - tmp13);
  int16_t t1 = wrap16(tmp11 + tmp12);
  int16_t t2 = wrap16(tmp11 - tmp12);

  int16_t z13 = wrap16(w[5] + w[3]);
  int16_t z10 = wrap16(w[5] - w[3]);
  int16_t z11 = wrap16(w[1] + w[7]);
  int16_t z12 = wrap16(w[1] - w[7]);
  int16_t t7 = wrap16(z11 + z13);
  int16_t d = wrap16(z11 - z13);
  int16_t o11 = wrap16(d + mulq15(d, FQ_1_414));
  int16_t s = wrap16(z10 + z12);
  int16_t z5 = wrap16(s + mulq15(s, FQ_1_847));
  int16_t o10 = wrap16(z12 + mulq15(z12, FQ_1_082) - z5);
  int16_t o12 = wrap16(z5 - (z10 + z10 + mulq15(z10, FQ_2_613)));
  int16_t t6 = wrap16(o12 - t7);
  int16_t t5 = wrap16(o11 - t6);
  int16_t t4 = wrap16(o10 + t5);

  o[0] = wrap16(t0 + t7);
  o[7] = wrap16(t0 - t7);
  o[1] = wrap16(t1 + t6);
  o[6] = wrap16(t1 - t6);
  o[2] = wrap16(t2 + t5);
  o[5] = wrap16(t2 - t5);
  o[4] = wrap16(t3 + t4);
  o[3] = wrap16(t3 - t4);
}

}  // namespace

void neon_idct_islow_c(const int16_t* table, const int16_t* block, uint8_t** outRows,
                       uint32_t outCol) {
  // Most blocks of a photograph hold nothing below row 3 or right of
  // column 3: those inputs of pass 1 (rows) or pass 2 (columns, which pass 1
  // leaves zero) need not be multiplied.
  uint64_t lowRows = 0, lowCols = 0, topLeft = 0;  // OR of four coefficients per word
  for (int r = 0; r < 8; ++r) {
    uint64_t left, right;
    std::memcpy(&left, block + 8 * r, 8);
    std::memcpy(&right, block + 8 * r + 4, 8);
    if (r >= 4)
      lowRows |= left | right;
    else if (r > 0)
      topLeft |= left;
    lowCols |= right;
  }
  // A block with no AC coefficient is flat: the DC sample of both passes.
  if ((lowRows | lowCols | topLeft) == 0 && (block[1] | block[2] | block[3]) == 0) {
    const int16_t dc = wrap16(wrap16(int32_t{block[0]} * table[0]) * 4);
    const int32_t sample = sat_s8(rshr32(static_cast<uint32_t>(dc * 8192), 18));
    const uint8_t v = static_cast<uint8_t>(sample + 128);
    for (int r = 0; r < 8; ++r) std::memset(outRows[r] + outCol, v, 8);
    return;
  }
  // Each pass writes its results transposed: pass 1 hands pass 2 the rows
  // in the shape it took the columns, and pass 2 puts the rows back.
  int16_t d[64], wt[64], res[64];
  for (int k = 0; k < 64; ++k) d[k] = wrap16(int32_t{block[k]} * table[k]);
  if (lowRows == 0)
    e8_lanes<11, true>(d, wt);
  else
    e8_lanes<11, false>(d, wt);
  // The samples of pass 2 are below 2^13 in magnitude: 16 bits hold them.
  if (lowCols == 0)
    e8_lanes<18, true>(wt, res);
  else
    e8_lanes<18, false>(wt, res);
  uint8_t px[64];
  for (int k = 0; k < 64; ++k) {
    int16_t v = res[k] < -128 ? int16_t{-128} : res[k];
    v = v > 127 ? int16_t{127} : v;
    px[k] = static_cast<uint8_t>(v ^ 0x80);
  }
  for (int r = 0; r < 8; ++r) std::memcpy(outRows[r] + outCol, px + 8 * r, 8);
}

void neon_idct_4x4_c(const int16_t* table, const int16_t* block, uint8_t** outRows,
                     uint32_t outCol) {
  int16_t ws[4][8];
  int32_t r[8] = {}, o[4];
  for (int c = 0; c < 8; ++c) {
    for (int k = 0; k < 8; ++k) {
      if (k == 4) continue;  // row 4 is never read
      r[k] = wrap16(int32_t{block[8 * k + c]} * table[8 * k + c]);
    }
    e4_reduced(r, o);
    for (int k = 0; k < 4; ++k) ws[k][c] = wrap16(rshr(o[k], 12));
  }
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 8; ++k) r[k] = k == 4 ? 0 : ws[j][k];
    e4_reduced(r, o);
    uint8_t* out = outRows[j] + outCol;
    for (int k = 0; k < 4; ++k) out[k] = sat_u8(wrap16(rshr(o[k], 19)) + 128);
  }
}

void neon_idct_2x2_c(const int16_t* table, const int16_t* block, uint8_t** outRows,
                     uint32_t outCol) {
  static const int kRows[5] = {0, 1, 3, 5, 7};
  int16_t ws[2][8];
  int32_t r[8] = {}, o[2];
  for (int c = 0; c < 8; ++c) {
    for (int k : kRows) r[k] = wrap16(int32_t{block[8 * k + c]} * table[8 * k + c]);
    e2_reduced(r, o);
    ws[0][c] = wrap16(rshr(o[0], 13));
    ws[1][c] = wrap16(rshr(o[1], 13));
  }
  for (int j = 0; j < 2; ++j) {
    for (int k : kRows) r[k] = ws[j][k];
    e2_reduced(r, o);
    uint8_t* out = outRows[j] + outCol;
    out[0] = sat_u8(wrap16(rshr(o[0], 20)) + 128);
    out[1] = sat_u8(wrap16(rshr(o[1], 20)) + 128);
  }
}

void neon_idct_ifast_c(const int16_t* table, const int16_t* block, uint8_t** outRows,
                       uint32_t outCol) {
  int16_t ws[64];
  int16_t w[8], o[8];
  for (int c = 0; c < 8; ++c) {
    for (int r = 0; r < 8; ++r) w[r] = wrap16(int32_t{block[8 * r + c]} * table[8 * r + c]);
    e8_fast(w, o);
    for (int r = 0; r < 8; ++r) ws[8 * r + c] = o[r];
  }
  for (int r = 0; r < 8; ++r) {
    e8_fast(&ws[8 * r], o);
    uint8_t* out = outRows[r] + outCol;
    // Truncating shift by 5 (2 fractional bits and the 8 of the transform).
    for (int c = 0; c < 8; ++c) out[c] = static_cast<uint8_t>(sat_s8(o[c] >> 5) + 128);
  }
}

#if defined(__ARM_NEON)

namespace {

inline bool is_zero(int16x4_t v) { return vget_lane_u64(vreinterpret_u64_s16(v), 0) == 0; }

// In-register transpose of eight rows of eight 16-bit lanes.
inline void transpose8(int16x8_t m[8]) {
  int16x8x2_t t01 = vtrnq_s16(m[0], m[1]);
  int16x8x2_t t23 = vtrnq_s16(m[2], m[3]);
  int16x8x2_t t45 = vtrnq_s16(m[4], m[5]);
  int16x8x2_t t67 = vtrnq_s16(m[6], m[7]);
  int32x4x2_t u02 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[0]), vreinterpretq_s32_s16(t23.val[0]));
  int32x4x2_t u13 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[1]), vreinterpretq_s32_s16(t23.val[1]));
  int32x4x2_t u46 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[0]), vreinterpretq_s32_s16(t67.val[0]));
  int32x4x2_t u57 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[1]), vreinterpretq_s32_s16(t67.val[1]));
  m[0] = vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(u02.val[0]), vget_low_s32(u46.val[0])));
  m[4] = vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(u02.val[0]), vget_high_s32(u46.val[0])));
  m[2] = vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(u02.val[1]), vget_low_s32(u46.val[1])));
  m[6] = vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(u02.val[1]), vget_high_s32(u46.val[1])));
  m[1] = vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(u13.val[0]), vget_low_s32(u57.val[0])));
  m[5] = vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(u13.val[0]), vget_high_s32(u57.val[0])));
  m[3] = vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(u13.val[1]), vget_low_s32(u57.val[1])));
  m[7] = vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(u13.val[1]), vget_high_s32(u57.val[1])));
}

// In-register transpose of four rows of four 16-bit lanes.
inline void transpose4(int16x4_t m[4]) {
  int16x4x2_t t01 = vtrn_s16(m[0], m[1]);
  int16x4x2_t t23 = vtrn_s16(m[2], m[3]);
  int32x2x2_t u0 = vtrn_s32(vreinterpret_s32_s16(t01.val[0]), vreinterpret_s32_s16(t23.val[0]));
  int32x2x2_t u1 = vtrn_s32(vreinterpret_s32_s16(t01.val[1]), vreinterpret_s32_s16(t23.val[1]));
  m[0] = vreinterpret_s16_s32(u0.val[0]);
  m[2] = vreinterpret_s16_s32(u0.val[1]);
  m[1] = vreinterpret_s16_s32(u1.val[0]);
  m[3] = vreinterpret_s16_s32(u1.val[1]);
}

// Reduced 4x4 kernel on four lanes; r[4] is not read.
inline void e4_reduced_neon(const int16x4_t r[8], int32x4_t o[4]) {
  int32x4_t e0 = vshll_n_s16(r[0], 14);
  int32x4_t e2 = vmlsl_n_s16(vmull_n_s16(r[2], 15137), r[6], 6270);
  int32x4_t s0 = vaddq_s32(e0, e2), s2 = vsubq_s32(e0, e2);
  int32x4_t q0 = vmull_n_s16(r[7], -1730);
  q0 = vmlal_n_s16(q0, r[5], 11893);
  q0 = vmlal_n_s16(q0, r[3], -17799);
  q0 = vmlal_n_s16(q0, r[1], 8697);
  int32x4_t q2 = vmull_n_s16(r[7], -4176);
  q2 = vmlal_n_s16(q2, r[5], -4926);
  q2 = vmlal_n_s16(q2, r[3], 7373);
  q2 = vmlal_n_s16(q2, r[1], 20995);
  o[0] = vaddq_s32(s0, q2);
  o[1] = vaddq_s32(s2, q0);
  o[2] = vsubq_s32(s2, q0);
  o[3] = vsubq_s32(s0, q2);
}

inline void e2_reduced_neon(const int16x4_t r[8], int32x4_t o[2]) {
  int32x4_t e = vshll_n_s16(r[0], 15);
  int32x4_t q = vmull_n_s16(r[1], 29692);
  q = vmlal_n_s16(q, r[3], -10426);
  q = vmlal_n_s16(q, r[5], 6967);
  q = vmlal_n_s16(q, r[7], -5906);
  o[0] = vaddq_s32(e, q);
  o[1] = vsubq_s32(e, q);
}

inline int16x8_t mulq15_neon(int16x8_t x, int16_t k) { return vqdmulhq_n_s16(x, k); }

inline void e8_fast_neon(const int16x8_t w[8], int16x8_t o[8]) {
  int16x8_t tmp10 = vaddq_s16(w[0], w[4]);
  int16x8_t tmp11 = vsubq_s16(w[0], w[4]);
  int16x8_t tmp13 = vaddq_s16(w[2], w[6]);
  int16x8_t d26 = vsubq_s16(w[2], w[6]);
  int16x8_t tmp12 = vsubq_s16(vaddq_s16(d26, mulq15_neon(d26, FQ_1_414)), tmp13);
  int16x8_t t0 = vaddq_s16(tmp10, tmp13);
  int16x8_t t3 = vsubq_s16(tmp10, tmp13);
  int16x8_t t1 = vaddq_s16(tmp11, tmp12);
  int16x8_t t2 = vsubq_s16(tmp11, tmp12);

  int16x8_t z13 = vaddq_s16(w[5], w[3]);
  int16x8_t z10 = vsubq_s16(w[5], w[3]);
  int16x8_t z11 = vaddq_s16(w[1], w[7]);
  int16x8_t z12 = vsubq_s16(w[1], w[7]);
  int16x8_t t7 = vaddq_s16(z11, z13);
  int16x8_t d = vsubq_s16(z11, z13);
  int16x8_t o11 = vaddq_s16(d, mulq15_neon(d, FQ_1_414));
  int16x8_t s = vaddq_s16(z10, z12);
  int16x8_t z5 = vaddq_s16(s, mulq15_neon(s, FQ_1_847));
  int16x8_t o10 = vsubq_s16(vaddq_s16(z12, mulq15_neon(z12, FQ_1_082)), z5);
  int16x8_t m = vaddq_s16(vaddq_s16(z10, z10), mulq15_neon(z10, FQ_2_613));
  int16x8_t o12 = vsubq_s16(z5, m);
  int16x8_t t6 = vsubq_s16(o12, t7);
  int16x8_t t5 = vsubq_s16(o11, t6);
  int16x8_t t4 = vaddq_s16(o10, t5);

  o[0] = vaddq_s16(t0, t7);
  o[7] = vsubq_s16(t0, t7);
  o[1] = vaddq_s16(t1, t6);
  o[6] = vsubq_s16(t1, t6);
  o[2] = vaddq_s16(t2, t5);
  o[5] = vsubq_s16(t2, t5);
  o[4] = vaddq_s16(t3, t4);
  o[3] = vsubq_s16(t3, t4);
}

inline void store4(uint8_t* dst, uint8x8_t v, int half) {
  uint8_t tmp[8];
  vst1_u8(tmp, v);
  std::memcpy(dst, tmp + 4 * half, 4);
}

}  // namespace

// GCC's scheduling before register allocation interleaves the two column
// halves of pass 1 and runs out of registers; in order, the accurate kernel
// needs no spills.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-schedule-insns")
#endif

namespace {

// The accurate kernel's constants, kept in three vectors and taken by lane
// (a multiply by an immediate reloads it every time; 16-bit lanes can only
// be taken from d0..d7). The even part multiplied out,
// e2 = w2 * kE2a + w6 * kE2b and e3 = w2 * kE3a + w6 * kE3b (kE3a = kE2b),
// then the distinct values of kQ, which is symmetric (kOdd below).
struct IdctConsts {
  int16x4_t k[3];
};
static_assert(kE3a == kE2b, "e3 takes its w2 factor from the lane of e2's w6 factor");
static_assert(kQ[0][0] == -kQ[3][3], "one lane serves both ends of kQ's diagonal");
alignas(16) const int16_t kIdctConsts[12] = {
    static_cast<int16_t>(kE2a),     static_cast<int16_t>(kE2b),     static_cast<int16_t>(kE3b),
    static_cast<int16_t>(kQ[3][3]), static_cast<int16_t>(kQ[0][1]), static_cast<int16_t>(kQ[0][2]),
    static_cast<int16_t>(kQ[0][3]), static_cast<int16_t>(kQ[1][1]), static_cast<int16_t>(kQ[1][2]),
    static_cast<int16_t>(kQ[1][3]), static_cast<int16_t>(kQ[2][2]), 0};
// kQ[i][j] is at lane (kOdd[i][j] & 3) of vector (kOdd[i][j] >> 2) of kIdctConsts, negated when
// the entry is negative (then the slot is ~kOdd).
constexpr int kOdd[4][4] = {{~3, 4, 5, 6}, {4, 7, 8, 9}, {5, 8, 10, 4}, {6, 9, 4, 3}};
constexpr bool odd_table_ok() {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int slot = kOdd[i][j] < 0 ? ~kOdd[i][j] : kOdd[i][j];
      const int32_t v = slot == 3 ? kQ[3][3]
                        : slot == 4 ? kQ[0][1] : slot == 5 ? kQ[0][2] : slot == 6 ? kQ[0][3]
                        : slot == 7 ? kQ[1][1] : slot == 8 ? kQ[1][2] : slot == 9 ? kQ[1][3]
                        : slot == 10 ? kQ[2][2] : 0;
      if ((kOdd[i][j] < 0 ? -v : v) != kQ[i][j]) return false;
    }
  return true;
}
static_assert(odd_table_ok(), "kOdd places every kQ entry");
inline IdctConsts load_idct_consts() {
  IdctConsts c;
  const int16x8_t a = vld1q_s16(kIdctConsts);
  c.k[0] = vget_low_s16(a);
  c.k[1] = vget_high_s16(a);
  c.k[2] = vld1_s16(kIdctConsts + 8);
  return c;
}

// w * kQ[i][j] and acc + w * kQ[i][j], kQ[i][j] given by its slot.
template <int kSlot>
inline int32x4_t odd_first(int16x4_t w, const IdctConsts& c) {
  static_assert(kSlot >= 0, "a sum starts with a stored value");
  return vmull_lane_s16(w, c.k[kSlot >> 2], kSlot & 3);
}
template <int kSlot>
inline int32x4_t odd_acc(int32x4_t acc, int16x4_t w, const IdctConsts& c) {
  if (kSlot < 0) return vmlsl_lane_s16(acc, w, c.k[(~kSlot) >> 2], (~kSlot) & 3);
  return vmlal_lane_s16(acc, w, c.k[kSlot >> 2], kSlot & 3);
}

// The odd part's sum for kQ row kRow: kQ[kRow][j] times (w7, w5, w3, w1)[j].
template <int kRow, bool kLow>
inline int32x4_t odd_sum(const int16x4_t w[8], const IdctConsts& c) {
  int32x4_t v = odd_first<kOdd[kRow][2]>(w[3], c);
  v = odd_acc<kOdd[kRow][3]>(v, w[1], c);
  if (!kLow) {
    v = odd_acc<kOdd[kRow][0]>(v, w[7], c);
    v = odd_acc<kOdd[kRow][1]>(v, w[5], c);
  }
  return v;
}

// The even part's four sums: s[i] pairs with the odd sum of kQ row 3 - i.
// kLow: inputs 4..7 are zero and not read.
template <bool kLow>
inline void even_sums(const int16x4_t w[8], const IdctConsts& c, int32x4_t s[4]) {
  int32x4_t e0, e1, e2, e3;
  if (kLow) {
    e0 = e1 = vshll_n_s16(w[0], 13);
    e2 = vmull_lane_s16(w[2], c.k[0], 0);
    e3 = vmull_lane_s16(w[2], c.k[0], 1);
  } else {
    const int32x4_t a = vshll_n_s16(w[0], 13), b = vshll_n_s16(w[4], 13);
    e0 = vaddq_s32(a, b);
    e1 = vsubq_s32(a, b);
    e2 = vmlal_lane_s16(vmull_lane_s16(w[2], c.k[0], 0), w[6], c.k[0], 1);
    e3 = vmlal_lane_s16(vmull_lane_s16(w[2], c.k[0], 1), w[6], c.k[0], 2);
  }
  s[0] = vaddq_s32(e0, e2);
  s[1] = vaddq_s32(e1, e3);
  s[2] = vsubq_s32(e1, e3);
  s[3] = vsubq_s32(e0, e2);
}

// Pass 1 on four columns: out[r] = work row r, rounded by 11 bits and
// wrapped to 16 bits, each pair narrowed as it is made (fewer live
// registers than eight 32-bit results). The sums wrap modulo 2^32 in any
// order, so the multiplied-out form gives the portable kernel's values.
template <bool kLow>
inline void pass1_half(const int16x4_t w[8], const IdctConsts& c, int16x4_t out[8]) {
  int32x4_t s[4];
  even_sums<kLow>(w, c, s);
  int32x4_t q = odd_sum<3, kLow>(w, c);
  out[0] = vrshrn_n_s32(vaddq_s32(s[0], q), 11);
  out[7] = vrshrn_n_s32(vsubq_s32(s[0], q), 11);
  q = odd_sum<2, kLow>(w, c);
  out[1] = vrshrn_n_s32(vaddq_s32(s[1], q), 11);
  out[6] = vrshrn_n_s32(vsubq_s32(s[1], q), 11);
  q = odd_sum<1, kLow>(w, c);
  out[2] = vrshrn_n_s32(vaddq_s32(s[2], q), 11);
  out[5] = vrshrn_n_s32(vsubq_s32(s[2], q), 11);
  q = odd_sum<0, kLow>(w, c);
  out[3] = vrshrn_n_s32(vaddq_s32(s[3], q), 11);
  out[4] = vrshrn_n_s32(vsubq_s32(s[3], q), 11);
}

// Two columns of four output rows as bytes: lo and hi are pass 2's
// high halves of the 32-bit sums (taken by the add itself); rounding them
// by 2 more bits is the rounding by 18 in full precision, as the 16 bits
// below cannot carry into it. Saturated to 8 bits, then offset by 128.
inline uint8x8_t pass2_bytes(int16x4_t lo, int16x4_t hi) {
  return vreinterpret_u8_s8(veor_s8(vqrshrn_n_s16(vcombine_s16(lo, hi), 2), vdup_n_s8(-128)));
}

// Pass 2 on four rows: w[k] holds column k of the work rows, lane j = row
// j; writes the four output rows. kLow: columns 4..7 are zero.
template <bool kLow>
inline void pass2_rows4(const int16x4_t w[8], const IdctConsts& c, uint8_t* const* rows,
                        uint32_t col) {
  // The row addresses first: loaded together, they pair up.
  uint8_t* const dst[4] = {rows[0] + col, rows[1] + col, rows[2] + col, rows[3] + col};
  int32x4_t s[4];
  even_sums<kLow>(w, c, s);
  // Output column k is s[k] + q(3 - k) for k < 4 and s[7 - k] - q(k - 4)
  // above.
  if (kLow) {
    // The byte vectors b[k] hold columns 2k and 2k + 1; read back four-way
    // interleaved, they are the four rows. (With all inputs, the odd sums
    // are too many to keep at once, and the exchanges below do better.)
    const int32x4_t q3 = odd_sum<3, kLow>(w, c), q2 = odd_sum<2, kLow>(w, c);
    const int32x4_t q1 = odd_sum<1, kLow>(w, c), q0 = odd_sum<0, kLow>(w, c);
    uint8x8_t b[4];
    b[0] = pass2_bytes(vaddhn_s32(s[0], q3), vaddhn_s32(s[1], q2));
    b[1] = pass2_bytes(vaddhn_s32(s[2], q1), vaddhn_s32(s[3], q0));
    b[2] = pass2_bytes(vsubhn_s32(s[3], q0), vsubhn_s32(s[2], q1));
    b[3] = pass2_bytes(vsubhn_s32(s[1], q2), vsubhn_s32(s[0], q3));
    const uint8x8x4_t r = vld4_u8(reinterpret_cast<const uint8_t*>(b));
    for (int j = 0; j < 4; ++j) vst1_u8(dst[j], r.val[j]);
    return;
  }
  // The byte vectors b[k] hold columns k and k + 4.
  uint8x8_t b[4];
  {
    const int32x4_t q3 = odd_sum<3, kLow>(w, c), q0 = odd_sum<0, kLow>(w, c);
    b[0] = pass2_bytes(vaddhn_s32(s[0], q3), vsubhn_s32(s[3], q0));
    b[3] = pass2_bytes(vaddhn_s32(s[3], q0), vsubhn_s32(s[0], q3));
  }
  {
    const int32x4_t q2 = odd_sum<2, kLow>(w, c), q1 = odd_sum<1, kLow>(w, c);
    b[1] = pass2_bytes(vaddhn_s32(s[1], q2), vsubhn_s32(s[2], q1));
    b[2] = pass2_bytes(vaddhn_s32(s[2], q1), vsubhn_s32(s[1], q2));
  }
  // Two rounds of exchanges turn the four vectors into the four rows.
  const uint8x8x2_t t01 = vtrn_u8(b[0], b[1]);
  const uint8x8x2_t t23 = vtrn_u8(b[2], b[3]);
  const uint16x4x2_t r02 = vtrn_u16(vreinterpret_u16_u8(t01.val[0]), vreinterpret_u16_u8(t23.val[0]));
  const uint16x4x2_t r13 = vtrn_u16(vreinterpret_u16_u8(t01.val[1]), vreinterpret_u16_u8(t23.val[1]));
  vst1_u8(dst[0], vreinterpret_u8_u16(r02.val[0]));
  vst1_u8(dst[1], vreinterpret_u8_u16(r13.val[0]));
  vst1_u8(dst[2], vreinterpret_u8_u16(r02.val[1]));
  vst1_u8(dst[3], vreinterpret_u8_u16(r13.val[1]));
}

// The 8-point transform with inputs 4..7 zero as a matrix, kLowMatrix[k]
// = the factors of input k for outputs 0..7 (the even and odd sums of
// pass1_half multiplied out). Its products summed modulo 2^32 are those
// sums; it serves blocks whose coefficients all sit in one row or one
// column, where a single transform per pass is left.
#define PELM_M1(k) static_cast<int16_t>(kQ[3][k]), static_cast<int16_t>(kQ[2][k]), \
    static_cast<int16_t>(kQ[1][k]), static_cast<int16_t>(kQ[0][k]), static_cast<int16_t>(-kQ[0][k]), \
    static_cast<int16_t>(-kQ[1][k]), static_cast<int16_t>(-kQ[2][k]), static_cast<int16_t>(-kQ[3][k])
alignas(16) const int16_t kLowMatrix[4][8] = {
    {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192},
    {PELM_M1(3)},
    {static_cast<int16_t>(kE2a), static_cast<int16_t>(kE3a), static_cast<int16_t>(-kE3a),
     static_cast<int16_t>(-kE2a), static_cast<int16_t>(-kE2a), static_cast<int16_t>(-kE3a),
     static_cast<int16_t>(kE3a), static_cast<int16_t>(kE2a)},
    {PELM_M1(2)}};
#undef PELM_M1

// Outputs 0..3 (lo) and 4..7 (hi) of the matrix transform of inputs
// x0..x3, input k taken from lane Lk of its vector.
template <int L0, int L1, int L2, int L3>
inline void low_matrix(int16x4_t x0, int16x4_t x1, int16x4_t x2, int16x4_t x3, int32x4_t* lo,
                       int32x4_t* hi) {
  const int16x8_t m0 = vld1q_s16(kLowMatrix[0]), m1 = vld1q_s16(kLowMatrix[1]);
  const int16x8_t m2 = vld1q_s16(kLowMatrix[2]), m3 = vld1q_s16(kLowMatrix[3]);
  int32x4_t v = vmull_lane_s16(vget_low_s16(m0), x0, L0);
  v = vmlal_lane_s16(v, vget_low_s16(m1), x1, L1);
  v = vmlal_lane_s16(v, vget_low_s16(m2), x2, L2);
  *lo = vmlal_lane_s16(v, vget_low_s16(m3), x3, L3);
  v = vmull_lane_s16(vget_high_s16(m0), x0, L0);
  v = vmlal_lane_s16(v, vget_high_s16(m1), x1, L1);
  v = vmlal_lane_s16(v, vget_high_s16(m2), x2, L2);
  *hi = vmlal_lane_s16(v, vget_high_s16(m3), x3, L3);
}

// Eight output rows: the row addresses first, loaded together so that
// they pair up.
inline void store_rows8(uint8_t** outRows, uint32_t outCol, const uint8x8_t px[8]) {
  uint8_t* dst[8];
  for (int r = 0; r < 8; ++r) dst[r] = outRows[r] + outCol;
  for (int r = 0; r < 8; ++r) vst1_u8(dst[r], px[r]);
}

// Only row 0 holds coefficients (columns 0..3): pass 1 makes every work
// row w0 * 4 (the rounding by 11 bits of w0 * 2^13 is exact), and pass 2
// is one transform, the same for all eight rows.
inline void islow_row0(const int16_t* table, const int16x8x2_t raw[4], uint8_t** outRows,
                       uint32_t outCol) {
  const int16x4_t row = vzip_s16(vget_low_s16(raw[0].val[0]), vget_low_s16(raw[0].val[1])).val[0];
  const int16x4_t y = vshl_n_s16(vmul_s16(row, vld1_s16(table)), 2);
  int32x4_t lo, hi;
  low_matrix<0, 1, 2, 3>(y, y, y, y, &lo, &hi);
  // The high halves rounded by 2 more bits: the rounding by 18 (see pass2_bytes).
  const uint8x8_t px = pass2_bytes(vshrn_n_s32(lo, 16), vshrn_n_s32(hi, 16));
  const uint8x8_t rows[8] = {px, px, px, px, px, px, px, px};
  store_rows8(outRows, outCol, rows);
}

// Only column 0 holds coefficients (rows 0..3): pass 1 is one transform,
// down column 0, and each output row is flat, its work row's first value
// w times 2^13 rounded by 18 bits, which is w rounded by 5.
inline void islow_col0(const int16_t* table, const int16x8x2_t raw[4], uint8_t** outRows,
                       uint32_t outCol) {
  const int16x8_t a = vmulq_s16(raw[0].val[0], vld2q_s16(table).val[0]);
  const int16x8_t b = vmulq_s16(raw[1].val[0], vld2q_s16(table + 16).val[0]);
  int32x4_t lo, hi;
  low_matrix<0, 0, 0, 0>(vget_low_s16(a), vget_high_s16(a), vget_low_s16(b), vget_high_s16(b), &lo, &hi);
  const int16x8_t w = vcombine_s16(vrshrn_n_s32(lo, 11), vrshrn_n_s32(hi, 11));
  const uint8x8_t v = vreinterpret_u8_s8(veor_s8(vqrshrn_n_s16(w, 5), vdup_n_s8(-128)));
  const uint8x8_t rows[8] = {vdup_lane_u8(v, 0), vdup_lane_u8(v, 1), vdup_lane_u8(v, 2), vdup_lane_u8(v, 3),
                             vdup_lane_u8(v, 4), vdup_lane_u8(v, 5), vdup_lane_u8(v, 6), vdup_lane_u8(v, 7)};
  store_rows8(outRows, outCol, rows);
}

// The two passes of the 8x8 kernel, straight-line for each case of zero
// inputs: kLowRows, rows 4..7 are zero; kLowCols, columns 4..7 are. raw[i]
// holds rows 2i and 2i + 1 as loaded two-way interleaved: val[0] their even
// columns, val[1] their odd ones (one load per two rows).
template <bool kLowRows, bool kLowCols>
inline void islow_passes(const int16_t* table, const int16x8x2_t raw[4], uint8_t** outRows,
                         uint32_t outCol) {
  const IdctConsts c = load_idct_consts();
  constexpr int kPairs = kLowRows ? 2 : 4;
  int16x8x2_t d[4];
  for (int i = 0; i < kPairs; ++i) {
    const int16x8x2_t t = vld2q_s16(table + 16 * i);
    d[i].val[0] = vmulq_s16(raw[i].val[0], t.val[0]);
    d[i].val[1] = vmulq_s16(raw[i].val[1], t.val[1]);
  }
  // Pass 1 down the columns, four at a time, into ws; pass 2 reads it back
  // four-way interleaved, which is the transpose.
  int16x4_t ws[16];
  int16x4_t w[8];
  for (int r = 2 * kPairs; r < 8; ++r) w[r] = vdup_n_s16(0);
  if (kLowCols) {
    // Columns 0..3 in order: ws[r] is work row r.
    for (int i = 0; i < kPairs; ++i) {
      const int16x8x2_t z = vzipq_s16(d[i].val[0], d[i].val[1]);
      w[2 * i] = vget_low_s16(z.val[0]);
      w[2 * i + 1] = vget_low_s16(z.val[1]);
    }
    pass1_half<kLowRows>(w, c, ws);
  } else {
    // Even columns then odd ones: ws[8 * p + r] is columns p, p + 2, p + 4,
    // p + 6 of work row r.
    for (int p = 0; p < 2; ++p) {
      for (int i = 0; i < kPairs; ++i) {
        w[2 * i] = vget_low_s16(d[i].val[p]);
        w[2 * i + 1] = vget_high_s16(d[i].val[p]);
      }
      pass1_half<kLowRows>(w, c, ws + 8 * p);
    }
  }
  // Pass 2 along the rows, four rows at a time: lane j is row 4g + j and
  // input k is column k.
  for (int g = 0; g < 2; ++g) {
    int16x4_t v[8];
    const int16x4x4_t a = vld4_s16(reinterpret_cast<const int16_t*>(ws + 4 * g));
    if (kLowCols) {
      for (int k = 0; k < 4; ++k) {
        v[k] = a.val[k];
        v[4 + k] = vdup_n_s16(0);
      }
    } else {
      const int16x4x4_t b = vld4_s16(reinterpret_cast<const int16_t*>(ws + 8 + 4 * g));
      for (int k = 0; k < 4; ++k) {
        v[2 * k] = a.val[k];
        v[2 * k + 1] = b.val[k];
      }
    }
    pass2_rows4<kLowCols>(v, c, outRows + 4 * g, outCol);
  }
}

}  // namespace

void neon_idct_islow(const int16_t* table, const int16_t* block, uint8_t** outRows,
                     uint32_t outCol) {
  int16x8x2_t raw[4];
  for (int i = 0; i < 4; ++i) raw[i] = vld2q_s16(block + 16 * i);
  // The same shortcuts as the portable twin: zero inputs contribute nothing
  // to the modular sums, so skipping them gives the same bytes. Columns 4..7
  // are lanes 2 and 3 of each half as loaded.
  const int16x8_t low = vorrq_s16(vorrq_s16(raw[2].val[0], raw[2].val[1]),
                                  vorrq_s16(raw[3].val[0], raw[3].val[1]));
  const int16x8_t rest = vorrq_s16(vorrq_s16(raw[0].val[1], raw[1].val[0]),
                                   vorrq_s16(raw[1].val[1], low));  // all but row 0, 1 even
  const int16x8_t all = vorrq_s16(rest, raw[0].val[0]);
  const int16x4_t all4 = vorr_s16(vget_low_s16(all), vget_high_s16(all));
  const bool lowRows = is_zero(vorr_s16(vget_low_s16(low), vget_high_s16(low)));
  const bool lowCols = vget_lane_u32(vreinterpret_u32_s16(all4), 1) == 0;
  if (lowRows) {
    if (lowCols) {
      // Rows 1..3 (row 1 is the high halves of raw[0]), and columns 1..3
      // (the odd columns, and lanes 1 and 5 of the even ones).
      const int16x8_t r23 = vorrq_s16(raw[1].val[0], raw[1].val[1]);
      const int16x4_t below = vorr_s16(vorr_s16(vget_low_s16(r23), vget_high_s16(r23)),
                                       vorr_s16(vget_high_s16(raw[0].val[0]), vget_high_s16(raw[0].val[1])));
      const int16x8_t odd = vorrq_s16(raw[0].val[1], raw[1].val[1]);
      const int16x8_t even = vorrq_s16(raw[0].val[0], raw[1].val[0]);
      const int16x4_t col2 = vreinterpret_s16_u64(
          vshr_n_u64(vreinterpret_u64_s16(vorr_s16(vget_low_s16(even), vget_high_s16(even))), 16));
      const int16x4_t right = vorr_s16(vorr_s16(vget_low_s16(odd), vget_high_s16(odd)), col2);
      if (is_zero(below)) {
        if (is_zero(right)) {
          // A flat block: the DC sample of both passes.
          const int16_t dc = static_cast<int16_t>(static_cast<uint16_t>(
              static_cast<uint16_t>(static_cast<int32_t>(block[0]) * table[0]) * 4));
          const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(dc * 8192));
          int32_t sample = (v >> 18) + ((v >> 17) & 1);
          sample = sample < -128 ? -128 : (sample > 127 ? 127 : sample);
          const uint8x8_t px = vdup_n_u8(static_cast<uint8_t>(sample + 128));
          const uint8x8_t rows[8] = {px, px, px, px, px, px, px, px};
          store_rows8(outRows, outCol, rows);
        } else {
          islow_row0(table, raw, outRows, outCol);
        }
        return;
      }
      if (is_zero(right)) {
        islow_col0(table, raw, outRows, outCol);
        return;
      }
      islow_passes<true, true>(table, raw, outRows, outCol);
    } else {
      islow_passes<true, false>(table, raw, outRows, outCol);
    }
  } else {
    if (lowCols) islow_passes<false, true>(table, raw, outRows, outCol);
    else islow_passes<false, false>(table, raw, outRows, outCol);
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

void neon_idct_4x4(const int16_t* table, const int16_t* block, uint8_t** outRows,
                   uint32_t outCol) {
  static const int kRows[7] = {0, 1, 2, 3, 5, 6, 7};
  int16x8_t rows[8];
  rows[4] = vdupq_n_s16(0);
  for (int k : kRows) rows[k] = vmulq_s16(vld1q_s16(block + 8 * k), vld1q_s16(table + 8 * k));

  int16x4_t lo[8], hi[8];
  int32x4_t o[4];
  for (int k = 0; k < 8; ++k) {
    lo[k] = vget_low_s16(rows[k]);
    hi[k] = vget_high_s16(rows[k]);
  }
  int16x4_t wlo[4], whi[4];
  e4_reduced_neon(lo, o);
  for (int j = 0; j < 4; ++j) wlo[j] = vrshrn_n_s32(o[j], 12);
  e4_reduced_neon(hi, o);
  for (int j = 0; j < 4; ++j) whi[j] = vrshrn_n_s32(o[j], 12);

  // Columns 0..3 and 4..7 of the four work rows, lane j = work row j.
  transpose4(wlo);
  transpose4(whi);
  int16x4_t cols[8] = {wlo[0], wlo[1], wlo[2], wlo[3], whi[0], whi[1], whi[2], whi[3]};
  e4_reduced_neon(cols, o);
  int16x4_t res[4];
  const int16x4_t bias = vdup_n_s16(128);
  for (int m = 0; m < 4; ++m) res[m] = vadd_s16(vmovn_s32(vrshrq_n_s32(o[m], 19)), bias);
  transpose4(res);
  uint8x8_t p01 = vqmovun_s16(vcombine_s16(res[0], res[1]));
  uint8x8_t p23 = vqmovun_s16(vcombine_s16(res[2], res[3]));
  store4(outRows[0] + outCol, p01, 0);
  store4(outRows[1] + outCol, p01, 1);
  store4(outRows[2] + outCol, p23, 0);
  store4(outRows[3] + outCol, p23, 1);
}

void neon_idct_2x2(const int16_t* table, const int16_t* block, uint8_t** outRows,
                   uint32_t outCol) {
  static const int kRows[5] = {0, 1, 3, 5, 7};
  int16x8_t rows[8];
  for (int k = 0; k < 8; ++k) rows[k] = vdupq_n_s16(0);
  for (int k : kRows) rows[k] = vmulq_s16(vld1q_s16(block + 8 * k), vld1q_s16(table + 8 * k));

  int16x4_t lo[8], hi[8];
  int32x4_t o[2];
  for (int k = 0; k < 8; ++k) {
    lo[k] = vget_low_s16(rows[k]);
    hi[k] = vget_high_s16(rows[k]);
  }
  e2_reduced_neon(lo, o);
  int16x8_t w0 = vcombine_s16(vrshrn_n_s32(o[0], 13), vdup_n_s16(0));
  int16x8_t w1 = vcombine_s16(vrshrn_n_s32(o[1], 13), vdup_n_s16(0));
  e2_reduced_neon(hi, o);
  w0 = vcombine_s16(vget_low_s16(w0), vrshrn_n_s32(o[0], 13));
  w1 = vcombine_s16(vget_low_s16(w1), vrshrn_n_s32(o[1], 13));

  // Pair the two work rows per column: 32-bit lane k holds (row 0, row 1).
  int16x8x2_t z = vzipq_s16(w0, w1);
  int32x4_t z0 = vreinterpretq_s32_s16(z.val[0]);
  int32x4_t z1 = vreinterpretq_s32_s16(z.val[1]);
  int16x4_t cols[8];
  cols[0] = vreinterpret_s16_s32(vdup_lane_s32(vget_low_s32(z0), 0));
  cols[1] = vreinterpret_s16_s32(vdup_lane_s32(vget_low_s32(z0), 1));
  cols[3] = vreinterpret_s16_s32(vdup_lane_s32(vget_high_s32(z0), 1));
  cols[5] = vreinterpret_s16_s32(vdup_lane_s32(vget_low_s32(z1), 1));
  cols[7] = vreinterpret_s16_s32(vdup_lane_s32(vget_high_s32(z1), 1));
  cols[2] = cols[4] = cols[6] = vdup_n_s16(0);
  e2_reduced_neon(cols, o);
  const int16x4_t bias = vdup_n_s16(128);
  int16x4_t c0 = vadd_s16(vmovn_s32(vrshrq_n_s32(o[0], 20)), bias);
  int16x4_t c1 = vadd_s16(vmovn_s32(vrshrq_n_s32(o[1], 20)), bias);
  uint8_t px[8];
  vst1_u8(px, vqmovun_s16(vcombine_s16(c0, c1)));
  outRows[0][outCol] = px[0];
  outRows[0][outCol + 1] = px[4];
  outRows[1][outCol] = px[1];
  outRows[1][outCol + 1] = px[5];
}

void neon_idct_ifast(const int16_t* table, const int16_t* block, uint8_t** outRows,
                     uint32_t outCol) {
  int16x8_t rows[8], o[8];
  for (int r = 0; r < 8; ++r)
    rows[r] = vmulq_s16(vld1q_s16(block + 8 * r), vld1q_s16(table + 8 * r));
  e8_fast_neon(rows, o);
  transpose8(o);
  e8_fast_neon(o, rows);
  transpose8(rows);
  const uint8x8_t bias = vdup_n_u8(0x80);
  for (int r = 0; r < 8; ++r) {
    uint8x8_t px = veor_u8(vreinterpret_u8_s8(vqshrn_n_s16(rows[r], 5)), bias);
    vst1_u8(outRows[r] + outCol, px);
  }
}

#endif  // __ARM_NEON
