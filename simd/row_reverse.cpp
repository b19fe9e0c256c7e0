// simd/row_reverse.cpp — row reversal: portable version and NEON version
// (16 bytes at a time from the source's end, the rest by the portable code).
#include "simd/row_reverse.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

void row_reverse_c(const uint8_t* src, uint8_t* dst, uint32_t n) {
  const uint8_t* s = src + n;
  for (uint32_t i = 0; i < n; i++) dst[i] = *--s;
}

#if defined(__ARM_NEON)

void row_reverse_neon(const uint8_t* src, uint8_t* dst, uint32_t n) {
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // vrev64 reverses each half; swapping the halves completes the 16.
    const uint8x16_t v = vrev64q_u8(vld1q_u8(src + n - i - 16));
    vst1q_u8(dst + i, vcombine_u8(vget_high_u8(v), vget_low_u8(v)));
  }
  row_reverse_c(src, dst + i, n - i);
}

#endif

RowReverseFn row_reverse_fn(void) {
#if defined(__ARM_NEON)
  return row_reverse_neon;
#else
  return row_reverse_c;
#endif
}
