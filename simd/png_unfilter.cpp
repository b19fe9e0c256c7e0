// simd/png_unfilter.cpp — Up filter: portable version and NEON twin.
#include "simd/png_unfilter.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

void png_up_row_c(uint8_t* row, const uint8_t* prev, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

#if defined(__ARM_NEON)
void png_up_row_neon(uint8_t* row, const uint8_t* prev, uint32_t n) {
  uint32_t i = 0;
  // Short rows and overlapping rows take the byte loop.
  if (n >= 19 && (row + n <= prev || prev + n <= row)) {
    // Byte-wise lead-in up to a 16-byte boundary of the row.
    while ((reinterpret_cast<uintptr_t>(row + i) & 15) != 0) {
      row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      ++i;
    }
    for (; i + 16 <= n; i += 16) vst1q_u8(row + i, vaddq_u8(vld1q_u8(row + i), vld1q_u8(prev + i)));
  }
  for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}
#endif

PngUpRowFn png_up_row_kernel(void) {
#if defined(__ARM_NEON)
  return png_up_row_neon;
#else
  return png_up_row_c;
#endif
}
