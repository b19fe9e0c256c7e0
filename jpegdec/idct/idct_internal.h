// jpegdec/idct/idct_internal.h — arithmetic shared by the C inverse DCTs: a
// 32-bit machine modelled in 64-bit integers (values wrap to 32 bits before
// every shift and table look-up, so no signed overflow can occur).
#pragma once
#include <cstdint>

#include "pelm_jpegdec.h"

namespace telvj_idct {

// Constants of the accurate kernels, 13 fractional bits.
constexpr int64_t F_0_298 = 2446;
constexpr int64_t F_0_390 = 3196;
constexpr int64_t F_0_541 = 4433;
constexpr int64_t F_0_765 = 6270;
constexpr int64_t F_0_899 = 7373;
constexpr int64_t F_1_175 = 9633;
constexpr int64_t F_1_501 = 12299;
constexpr int64_t F_1_847 = 15137;
constexpr int64_t F_1_961 = 16069;
constexpr int64_t F_2_053 = 16819;
constexpr int64_t F_2_562 = 20995;
constexpr int64_t F_3_072 = 25172;

// AAN scale factors in 14-bit fixed point, natural order:
// 16384 * s(u) * s(v), s(0) = 1, s(k) = sqrt(2) * cos(k * pi / 16).
constexpr int32_t kAanScales[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2451,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

inline int64_t wrap32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
// Arithmetic shift right of the 32-bit value.
inline int64_t sr(int64_t x, int n) { return wrap32(x) >> n; }
// Shift left of the 32-bit value.
inline int64_t sl(int64_t x, int n) {
  return wrap32(static_cast<int64_t>(static_cast<uint64_t>(x) << n));
}
// The fast kernels' 8-bit constant multiply.
inline int64_t mul8(int64_t x, int64_t k) { return sr(wrap32(x) * k, 8); }
// Clamp-table look-up at (x & 0x3FF) from the entry point.
inline uint8_t lookup(const uint8_t* rangeLimit, int64_t x) {
  return rangeLimit[static_cast<uint64_t>(x) & 0x3FF];
}
// 32-bit product of a coefficient and its 16-bit step.
inline int64_t dequant(const int16_t* block, const int16_t* table, int k) {
  return int64_t{block[k]} * table[k];
}

// 8-point accurate kernel with even-part input offset f; every value in
// the outputs is congruent to the 32-bit result.
inline void e8_core(const int64_t w[8], int64_t f, int64_t add, int64_t o[8]) {
  int64_t z1 = (w[2] + w[6]) * F_0_541;
  int64_t e2 = z1 + w[2] * F_0_765;
  int64_t e3 = z1 - w[6] * F_1_847;
  int64_t e0 = ((w[0] + f) + w[4]) * 8192 + add;
  int64_t e1 = ((w[0] + f) - w[4]) * 8192 + add;
  int64_t s0 = e0 + e2, s3 = e0 - e2, s1 = e1 + e3, s2 = e1 - e3;

  int64_t p0 = w[7], p1 = w[5], p2 = w[3], p3 = w[1];
  int64_t z2 = p0 + p2, z3 = p1 + p3;
  z1 = (z2 + z3) * F_1_175;
  z2 = z2 * -F_1_961 + z1;
  z3 = z3 * -F_0_390 + z1;
  z1 = (p0 + p3) * -F_0_899;
  int64_t q0 = p0 * F_0_298 + z1 + z2;
  int64_t q3 = p3 * F_1_501 + z1 + z3;
  z1 = (p1 + p2) * -F_2_562;
  int64_t q1 = p1 * F_2_053 + z1 + z3;
  int64_t q2 = p2 * F_3_072 + z1 + z2;

  o[0] = wrap32(s0 + q3);
  o[7] = wrap32(s0 - q3);
  o[1] = wrap32(s1 + q2);
  o[6] = wrap32(s1 - q2);
  o[2] = wrap32(s2 + q1);
  o[5] = wrap32(s2 - q1);
  o[3] = wrap32(s3 + q0);
  o[4] = wrap32(s3 - q0);
}
inline void e8_wide(const int64_t w[8], int64_t f, int64_t o[8]) { e8_core(w, f, 0, o); }
inline void e8_wide_rounded(const int64_t w[8], int64_t add, int64_t o[8]) {
  e8_core(w, 0, add, o);
}

// 4-point accurate kernel with offset f.
inline void e4_wide(const int64_t w[4], int64_t f, int64_t o[4]) {
  int64_t s0 = ((w[0] + f) + w[2]) * 8192;
  int64_t s2 = ((w[0] + f) - w[2]) * 8192;
  int64_t z1 = (w[1] + w[3]) * F_0_541;
  int64_t e0 = z1 + w[1] * F_0_765;
  int64_t e2 = z1 - w[3] * F_1_847;
  o[0] = wrap32(s0 + e0);
  o[3] = wrap32(s0 - e0);
  o[1] = wrap32(s2 + e2);
  o[2] = wrap32(s2 - e2);
}

// Kernels by log2 of the scale (1/1, 1/2, 1/4, 1/8), for the progressive rows.
extern const TELVJ_IdctFn kIdctByScale[4];

}  // namespace telvj_idct
