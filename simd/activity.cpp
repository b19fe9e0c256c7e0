// simd/activity.cpp — block activity measures for the optimiser's table
// heuristic: portable versions and NEON versions of equal values.
#include "simd/activity.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// The uint8_t operands promote to int, and subtracting the smaller from the larger keeps the
// result in 0..255 before it becomes unsigned.
inline uint32_t AbsDiff(uint8_t a, uint8_t b) { return a > b ? a - b : b - a; }

// 32 differences on rows 0, 2, 4, 6: to the right (dx 1) or below.
float Alternate_c(const uint8_t* p, int32_t stride, bool below) {
  const int32_t d = below ? stride : 1;
  uint32_t sum = 0, small = 0;
  for (int r = 0; r < 8; r += 2) {
    const uint8_t* q = p + r * stride;
    for (int c = 0; c < 8; c++) {
      const uint32_t v = AbsDiff(q[c], q[c + d]);
      sum += v;
      small += v <= 1;
    }
  }
  // Only 32 of the block's 64 pixels are sampled, so count and sum are both doubled to the scale
  // of a full block. With 24 small differences 48 > 48 fails and the sum counts; with 25 the block
  // gives 0. For example, 24 differences of 1 and 8 of 10 sum to 104 and return 208.
  return 2 * small > 48 ? 0.0f : static_cast<float>(2 * sum);
}

float Gradient_c(const uint8_t* p, int32_t stride) {
  uint32_t sum = 0, small = 0;
  for (int r = 0; r < 8; r++) {
    const uint8_t* q = p + r * stride;
    for (int c = 0; c < 8; c++) {
      // The halving truncates: differences 1 and 2 give g = 1, which counts as small, while 1 and
      // 3 give 2, which does not.
      const uint32_t g = (AbsDiff(q[c], q[c + 1]) + AbsDiff(q[c], q[c + stride])) >> 1;
      sum += g;
      small += g < 2;
    }
  }
  return small > 48 ? 0.0f : static_cast<float>(sum);
}

#if defined(__ARM_NEON)

// Sum of the eight lanes and the count of lanes set in the mask.
inline void Accumulate(uint8x8_t v, uint8x8_t mask, uint16x8_t* sum, uint16x8_t* count) {
  *sum = vaddw_u8(*sum, v);
  *count = vaddw_u8(*count, vshr_n_u8(mask, 7));
}

// Pairwise widening adds take eight 16-bit lanes to four of 32 bits, then two of 64, so no step
// can overflow.
inline uint32_t Total(uint16x8_t v) {
  const uint32x4_t a = vpaddlq_u16(v);
  const uint64x2_t b = vpaddlq_u32(a);
  return static_cast<uint32_t>(vgetq_lane_u64(b, 0) + vgetq_lane_u64(b, 1));
}

float Alternate_neon(const uint8_t* p, int32_t stride, bool below) {
  const int32_t d = below ? stride : 1;
  // Each 16-bit lane gathers one column over four rows, at most 4 * 255 = 1020.
  uint16x8_t sum = vdupq_n_u16(0), count = vdupq_n_u16(0);
  const uint8x8_t one = vdup_n_u8(1);
  for (int r = 0; r < 8; r += 2) {
    const uint8_t* q = p + r * stride;
    // The second load starts one pixel right or one row down, so it touches the same bytes as the
    // portable loop.
    const uint8x8_t diff = vabd_u8(vld1_u8(q), vld1_u8(q + d));
    Accumulate(diff, vcle_u8(diff, one), &sum, &count);
  }
  const uint32_t small = Total(count);
  return 2 * small > 48 ? 0.0f : static_cast<float>(2 * Total(sum));
}

float Gradient_neon(const uint8_t* p, int32_t stride) {
  // Eight rows of at most 255 add up to 2040 a lane, still well inside 16 bits.
  uint16x8_t sum = vdupq_n_u16(0), count = vdupq_n_u16(0);
  const uint8x8_t two = vdup_n_u8(2);
  for (int r = 0; r < 8; r++) {
    const uint8_t* q = p + r * stride;
    const uint8x8_t a = vld1_u8(q);
    // Halving add: (x + y) >> 1 without leaving 8 bits.
    const uint8x8_t g = vhadd_u8(vabd_u8(a, vld1_u8(q + 1)), vabd_u8(a, vld1_u8(q + stride)));
    Accumulate(g, vclt_u8(g, two), &sum, &count);
  }
  const uint32_t small = Total(count);
  return small > 48 ? 0.0f : static_cast<float>(Total(sum));
}

#endif

}  // namespace

void activity_alt_row_c(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                        int32_t firstBelow, float* out) {
  // Comparing the two conditions as booleans lets any nonzero firstBelow act as 1. A count of zero
  // or less writes nothing.
  for (int32_t k = 0; k < count; k++)
    out[k] = Alternate_c(row + x0 + k * xStep, stride, ((k & 1) != 0) != (firstBelow != 0));
}

// The unused parameter keeps the signature equal to ActivityRowFn, so both measures can be called
// through one pointer type.
void activity_grad_row_c(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                         int32_t /*firstBelow*/, float* out) {
  for (int32_t k = 0; k < count; k++) out[k] = Gradient_c(row + x0 + k * xStep, stride);
}

#if defined(__ARM_NEON)
void activity_alt_row_neon(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                           int32_t firstBelow, float* out) {
  for (int32_t k = 0; k < count; k++)
    out[k] = Alternate_neon(row + x0 + k * xStep, stride, ((k & 1) != 0) != (firstBelow != 0));
}

void activity_grad_row_neon(const uint8_t* row, int32_t stride, int32_t x0, int32_t xStep, int32_t count,
                            int32_t /*firstBelow*/, float* out) {
  for (int32_t k = 0; k < count; k++) out[k] = Gradient_neon(row + x0 + k * xStep, stride);
}
#endif

// The choice is made at compile time, so the result is never null and stays the same for the whole
// run.
ActivityRowFn activity_alt_row_fn(void) {
#if defined(__ARM_NEON)
  return activity_alt_row_neon;
#else
  return activity_alt_row_c;
#endif
}

ActivityRowFn activity_grad_row_fn(void) {
#if defined(__ARM_NEON)
  return activity_grad_row_neon;
#else
  return activity_grad_row_c;
#endif
}
