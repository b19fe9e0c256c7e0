// simd/zero_fill.h — zeroing of large buffers (the progressive decoder clears
// one iMCU row of coefficients per row): the portable version and a NEON
// version with 64-byte stores that leaves the same bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

inline void zero_fill_c(void* dst, size_t bytes) { memset(dst, 0, bytes); }

#if defined(__ARM_NEON)
inline void zero_fill_neon(void* dst, size_t bytes) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8x16_t z = vdupq_n_u8(0);
  for (; bytes >= 64; bytes -= 64, d += 64) {
    vst1q_u8(d, z);
    vst1q_u8(d + 16, z);
    vst1q_u8(d + 32, z);
    vst1q_u8(d + 48, z);
  }
  if (bytes) memset(d, 0, bytes);
}
#endif

// The zero fill of this build: NEON where available, else portable.
inline void zero_fill(void* dst, size_t bytes) {
#if defined(__ARM_NEON)
  zero_fill_neon(dst, bytes);
#else
  zero_fill_c(dst, bytes);
#endif
}
