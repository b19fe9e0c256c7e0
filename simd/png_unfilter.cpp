// simd/png_unfilter.cpp — Up, Average and Paeth filters: portable versions
// and NEON twins.
#include "simd/png_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

inline uint8_t paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  // a when pa <= pb and pa <= pc, else b when pb <= pc, else c; written as
  // two selections so that it compiles without branches.
  if (pb < pa) {
    pa = pb;
    a = b;
  }
  return static_cast<uint8_t>(pc < pa ? c : a);
}

// The filter distance as a constant, so that the compiler keeps the
// neighbours in registers; from byte `from` on (the first pixel done).
template <int D>
void avg_from(uint8_t* x, const uint8_t* p, uint32_t from, uint32_t n) {
  for (uint32_t i = from; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - D] + p[i]) >> 1));
}

template <int D>
void paeth_from(uint8_t* x, const uint8_t* p, uint32_t from, uint32_t n) {
  for (uint32_t i = from; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + paeth(x[i - D], p[i], p[i - D]));
}

void avg_rest(uint8_t* x, const uint8_t* p, uint32_t from, uint32_t n, uint32_t d) {
  switch (d) {
    case 1: avg_from<1>(x, p, from, n); break;
    case 2: avg_from<2>(x, p, from, n); break;
    case 3: avg_from<3>(x, p, from, n); break;
    case 4: avg_from<4>(x, p, from, n); break;
    case 6: avg_from<6>(x, p, from, n); break;
    case 8: avg_from<8>(x, p, from, n); break;
    default:
      for (uint32_t i = from; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - d] + p[i]) >> 1));
  }
}

void paeth_rest(uint8_t* x, const uint8_t* p, uint32_t from, uint32_t n, uint32_t d) {
  switch (d) {
    case 1: paeth_from<1>(x, p, from, n); break;
    case 2: paeth_from<2>(x, p, from, n); break;
    case 3: paeth_from<3>(x, p, from, n); break;
    case 4: paeth_from<4>(x, p, from, n); break;
    case 6: paeth_from<6>(x, p, from, n); break;
    case 8: paeth_from<8>(x, p, from, n); break;
    default:
      for (uint32_t i = from; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + paeth(x[i - d], p[i], p[i - d]));
  }
}

// The first pixel: its left and upper-left neighbours are 0.
inline uint32_t avg_lead(uint8_t* x, const uint8_t* p, uint32_t n, uint32_t d) {
  const uint32_t lead = d < n ? d : n;
  for (uint32_t i = 0; i < lead; ++i) x[i] = static_cast<uint8_t>(x[i] + (p[i] >> 1));
  return lead;
}

inline uint32_t paeth_lead(uint8_t* x, const uint8_t* p, uint32_t n, uint32_t d) {
  const uint32_t lead = d < n ? d : n;
  for (uint32_t i = 0; i < lead; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
  return lead;
}

}  // namespace

void png_up_row_c(uint8_t* row, const uint8_t* prev, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

void png_avg_row_c(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d) {
  avg_rest(row, prev, avg_lead(row, prev, n, d), n, d);
}

void png_paeth_row_c(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d) {
  paeth_rest(row, prev, paeth_lead(row, prev, n, d), n, d);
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

namespace {

inline uint8x8_t load4(const uint8_t* s) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  return vreinterpret_u8_u32(vdup_n_u32(v));
}

inline void store4(uint8_t* s, uint8x8_t v) {
  const uint32_t w = vget_lane_u32(vreinterpret_u32_u8(v), 0);
  std::memcpy(s, &w, 4);
}

// Lanes of the pixel: for 3-byte pixels the fourth byte read is the next
// pixel's, kept by adding 0 to it.
inline uint8x8_t pixel_mask(uint32_t d) { return vreinterpret_u8_u32(vdup_n_u32(d == 3 ? 0x00FFFFFFu : 0xFFFFFFFFu)); }

}  // namespace

void png_avg_row_neon(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d) {
  uint32_t i = avg_lead(row, prev, n, d);
  if ((d == 3 || d == 4) && n >= 8) {
    const uint8x8_t mask = pixel_mask(d);
    uint8x8_t a = load4(row);
    for (; i + 4 <= n; i += d) {
      a = vadd_u8(load4(row + i), vand_u8(vhadd_u8(a, load4(prev + i)), mask));
      store4(row + i, a);
    }
  }
  avg_rest(row, prev, i, n, d);
}

void png_paeth_row_neon(uint8_t* row, const uint8_t* prev, uint32_t n, uint32_t d) {
  uint32_t i = paeth_lead(row, prev, n, d);
  if ((d == 3 || d == 4) && n >= 8) {
    const uint8x8_t mask = pixel_mask(d);
    uint8x8_t a = load4(row), c = load4(prev);
    for (; i + 4 <= n; i += d) {
      const uint8x8_t b = load4(prev + i);
      // |a + b - 2c| above 255 narrows to 255, which keeps every comparison.
      const uint8x8_t pa = vmovn_u16(vabdl_u8(b, c)), pb = vmovn_u16(vabdl_u8(a, c));
      const uint8x8_t pc = vqmovn_u16(vabdq_u16(vaddl_u8(a, b), vshll_n_u8(c, 1)));
      const uint8x8_t useA = vand_u8(vcle_u8(pa, pb), vcle_u8(pa, pc));
      const uint8x8_t pred = vbsl_u8(useA, a, vbsl_u8(vcle_u8(pb, pc), b, c));
      a = vadd_u8(load4(row + i), vand_u8(pred, mask));
      store4(row + i, a);
      c = b;
    }
  }
  paeth_rest(row, prev, i, n, d);
}
#endif

PngUpRowFn png_up_row_kernel(void) {
#if defined(__ARM_NEON)
  return png_up_row_neon;
#else
  return png_up_row_c;
#endif
}

PngPredRowFn png_avg_row_kernel(void) {
#if defined(__ARM_NEON)
  return png_avg_row_neon;
#else
  return png_avg_row_c;
#endif
}

PngPredRowFn png_paeth_row_kernel(void) {
#if defined(__ARM_NEON)
  return png_paeth_row_neon;
#else
  return png_paeth_row_c;
#endif
}
