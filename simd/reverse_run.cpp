// simd/reverse_run.cpp — reversed copy of a run up to 0xFF: portable
// version and NEON twin.
#include "simd/reverse_run.h"

#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

uint32_t reverse_run_c(uint8_t* dstEnd, const uint8_t* src, uint32_t n) {
  // The library's memchr finds the end fast; the copy then needs no test.
  const void* ff = std::memchr(src, 0xFF, n);
  const uint32_t k = ff ? static_cast<uint32_t>(static_cast<const uint8_t*>(ff) - src) : n;
  uint32_t i = 0;
  for (; i + 8 <= k; i += 8) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    uint8_t b[8];
    for (int j = 0; j < 8; ++j) b[7 - j] = static_cast<uint8_t>(w >> (8 * j));
    std::memcpy(dstEnd - i - 8, b, 8);
  }
  for (; i < k; ++i) dstEnd[-1 - static_cast<int32_t>(i)] = src[i];
  return k;
}

#if defined(__ARM_NEON)
uint32_t reverse_run_neon(uint8_t* dstEnd, const uint8_t* src, uint32_t n) {
  const uint8_t* p = src;
  uint8_t* d = dstEnd;
  const uint8x16_t ff = vdupq_n_u8(0xFF);
  // 32 bytes a step, one test for a 0xFF among them; the halves of each
  // reversed 16 go out in swapped order.
  for (uint32_t left = n; left >= 32; left -= 32) {
    const uint8x16_t a = vld1q_u8(p), b = vld1q_u8(p + 16);
    const uint8x16_t eq = vorrq_u8(vceqq_u8(a, ff), vceqq_u8(b, ff));
    const uint8x8_t m = vorr_u8(vget_low_u8(eq), vget_high_u8(eq));
    if (vget_lane_u64(vreinterpret_u64_u8(m), 0)) break;
    const uint8x16_t ra = vrev64q_u8(a), rb = vrev64q_u8(b);
    d -= 32;
    vst1q_u8(d, vcombine_u8(vget_high_u8(rb), vget_low_u8(rb)));
    vst1q_u8(d + 16, vcombine_u8(vget_high_u8(ra), vget_low_u8(ra)));
    p += 32;
  }
  // Then 8 bytes a step up to the one that holds the 0xFF, and that one
  // byte by byte.
  const uint8x8_t ff8 = vdup_n_u8(0xFF);
  const uint8_t* const end = src + n;
  while (end - p >= 8) {
    const uint8x8_t a = vld1_u8(p);
    if (vget_lane_u64(vreinterpret_u64_u8(vceq_u8(a, ff8)), 0)) break;
    d -= 8;
    vst1_u8(d, vrev64_u8(a));
    p += 8;
  }
  while (p < end && *p != 0xFF) *--d = *p++;
  return static_cast<uint32_t>(p - src);
}
#endif

ReverseRunFn reverse_run_kernel(void) {
#if defined(__ARM_NEON)
  return reverse_run_neon;
#else
  return reverse_run_c;
#endif
}
