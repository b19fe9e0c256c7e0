// simd/rgb_ycc.cpp — RGBX/BGRX to YCbCr row converters (JFIF full range,
// 16-bit weights): portable versions and NEON versions of equal bytes.
#include "simd/rgb_ycc.h"

#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// Weights of the portable converters (below). Not const and not file-local:
// with the values in view the compiler rebuilds each product from shifts and
// adds, slower than one vector multiply.
extern uint16_t gRgbYccSplitWeights[16];
uint16_t gRgbYccSplitWeights[16] = {76, 150, 29, 139, 70, 47, 43, 84, 51, 205, 107, 20, 47, 209, 32895, 0};

namespace {

// The weights split into high and low bytes (19595 = 76 * 256 + 139, ...),
// so that every product and partial sum fits 16 bits:
//   Y  = (hi + (lo >> 8) + 128) >> 8 with hi = 76R + 150G + 29B, lo = 139R + 70G + 47B;
//   Cb = (hi - (lo >> 8)) >> 8 with hi = 32895 + 128B - 43R - 84G, lo = 51R + 205G;
//   Cr = (hi - (lo >> 8)) >> 8 with hi = 32895 + 128R - 107G - 20B, lo = 47G + 209B.
// 32895 * 256 + 255 is the chroma offset; the low weights of Y add up to 256
// and every hi stays within 0..65535, so these equal the 32-bit sums exactly.

constexpr uint32_t kChunk = 64;

// kChunk pixels of 16-bit lanes, one step per loop so each vectorises.
template <int R, int B>
inline void convert_chunk_c(const uint8_t* __restrict src, uint8_t* __restrict y, uint8_t* __restrict cb,
                            uint8_t* __restrict cr, const uint16_t* __restrict w) {
  uint16_t r[kChunk], g[kChunk], b[kChunk];
  // A pixel as two 16-bit words, {byte 0, byte 1} and {byte 2, byte 3}:
  // bytes 0 and 2 are the low halves, byte 1 the high half of the first.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  constexpr int kLow = 8, kHigh = 0;
#else
  constexpr int kLow = 0, kHigh = 8;
#endif
  for (uint32_t k = 0; k < kChunk; k++) {
    uint16_t w01, w23;
    memcpy(&w01, src + 4 * k, 2);
    memcpy(&w23, src + 4 * k + 2, 2);
    const uint16_t b0 = static_cast<uint16_t>((w01 >> kLow) & 0xFF), b2 = static_cast<uint16_t>((w23 >> kLow) & 0xFF);
    r[k] = R == 0 ? b0 : b2;
    g[k] = static_cast<uint16_t>((w01 >> kHigh) & 0xFF);
    b[k] = B == 0 ? b0 : b2;
  }
  for (uint32_t k = 0; k < kChunk; k++) {
    const uint16_t hi = static_cast<uint16_t>(w[0] * r[k] + w[1] * g[k] + w[2] * b[k]);
    const uint16_t lo = static_cast<uint16_t>(w[3] * r[k] + w[4] * g[k] + w[5] * b[k]);
    y[k] = static_cast<uint8_t>(static_cast<uint16_t>(hi + (lo >> 8) + 128) >> 8);
  }
  for (uint32_t k = 0; k < kChunk; k++) {
    const uint16_t hi = static_cast<uint16_t>(w[14] + (b[k] << 7) - w[6] * r[k] - w[7] * g[k]);
    const uint16_t lo = static_cast<uint16_t>(w[8] * r[k] + w[9] * g[k]);
    cb[k] = static_cast<uint8_t>(static_cast<uint16_t>(hi - (lo >> 8)) >> 8);
  }
  for (uint32_t k = 0; k < kChunk; k++) {
    const uint16_t hi = static_cast<uint16_t>(w[14] + (r[k] << 7) - w[10] * g[k] - w[11] * b[k]);
    const uint16_t lo = static_cast<uint16_t>(w[12] * g[k] + w[13] * b[k]);
    cr[k] = static_cast<uint8_t>(static_cast<uint16_t>(hi - (lo >> 8)) >> 8);
  }
}

template <int R, int B>
void convert_rows_c(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                    uint32_t firstRow, uint32_t numRows) {
  uint16_t w[16];
  memcpy(w, gRgbYccSplitWeights, sizeof w);
  for (uint32_t n = 0; n < numRows; n++) {
    const uint8_t* src = srcRows[n];
    uint8_t* y = outTable[0][firstRow + n];
    uint8_t* cb = outTable[1][firstRow + n];
    uint8_t* cr = outTable[2][firstRow + n];
    uint32_t i = 0;
    for (; i + kChunk <= width; i += kChunk) convert_chunk_c<R, B>(src + 4 * i, y + i, cb + i, cr + i, w);
    if (i < width) {
      // The remainder goes through staging blocks so nothing outside the
      // row is read or written.
      const uint32_t rest = width - i;
      uint8_t stage[4 * kChunk] = {0}, oy[kChunk], ocb[kChunk], ocr[kChunk];
      memcpy(stage, src + 4 * i, 4 * rest);
      convert_chunk_c<R, B>(stage, oy, ocb, ocr, w);
      memcpy(y + i, oy, rest);
      memcpy(cb + i, ocb, rest);
      memcpy(cr + i, ocr, rest);
    }
  }
}

#if defined(__ARM_NEON)

// The split weights of the portable converter, eight lanes a step: every
// weight but the offset fits a byte, so the products widen the 8-bit
// samples as they multiply (the same 16-bit sums, so the same bytes).
struct SplitWeights {
  uint8x8_t w[14];  // gRgbYccSplitWeights[0..13]
  uint16x8_t off;   // 32895
};

inline SplitWeights load_weights() {
  SplitWeights w;
  uint8_t b[14];
  for (int i = 0; i < 14; i++) b[i] = static_cast<uint8_t>(gRgbYccSplitWeights[i]);
  for (int i = 0; i < 14; i++) w.w[i] = vdup_n_u8(b[i]);
  w.off = vdupq_n_u16(gRgbYccSplitWeights[14]);
  return w;
}

// Eight pixels from 8-bit channel lanes.
inline void convert8(const SplitWeights& w, uint8x8_t r, uint8x8_t g, uint8x8_t b, uint8x8_t* y, uint8x8_t* cb,
                     uint8x8_t* cr) {
  uint16x8_t hi = vmlal_u8(vmlal_u8(vmull_u8(r, w.w[0]), g, w.w[1]), b, w.w[2]);
  uint16x8_t lo = vmlal_u8(vmlal_u8(vmull_u8(r, w.w[3]), g, w.w[4]), b, w.w[5]);
  // (hi + (lo >> 8) + 128) >> 8: no sum passes 16 bits.
  *y = vrshrn_n_u16(vsraq_n_u16(hi, lo, 8), 8);
  hi = vmlsl_u8(vmlsl_u8(vaddq_u16(w.off, vshll_n_u8(b, 7)), r, w.w[6]), g, w.w[7]);
  lo = vmlal_u8(vmull_u8(r, w.w[8]), g, w.w[9]);
  *cb = vshrn_n_u16(vsubq_u16(hi, vshrq_n_u16(lo, 8)), 8);
  hi = vmlsl_u8(vmlsl_u8(vaddq_u16(w.off, vshll_n_u8(r, 7)), g, w.w[10]), b, w.w[11]);
  lo = vmlal_u8(vmull_u8(g, w.w[12]), b, w.w[13]);
  *cr = vshrn_n_u16(vsubq_u16(hi, vshrq_n_u16(lo, 8)), 8);
}

template <int R, int B>
void convert_rows_neon(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                       uint32_t firstRow, uint32_t numRows) {
  const SplitWeights w = load_weights();
  for (uint32_t n = 0; n < numRows; n++) {
    const uint8_t* src = srcRows[n];
    uint8_t* y = outTable[0][firstRow + n];
    uint8_t* cb = outTable[1][firstRow + n];
    uint8_t* cr = outTable[2][firstRow + n];
    uint32_t i = 0;
    {
      // Four pointers stepped with the loads and stores (post-increment
      // addressing) instead of offsets from the column.
      const uint8_t* s = src;
      uint8_t *py = y, *pcb = cb, *pcr = cr;
      for (; i + 8 <= width; i += 8) {
        const uint8x8x4_t px = vld4_u8(s);
        s += 32;
        uint8x8_t vy, vcb, vcr;
        convert8(w, px.val[R], px.val[1], px.val[B], &vy, &vcb, &vcr);
        vst1_u8(py, vy);
        vst1_u8(pcb, vcb);
        vst1_u8(pcr, vcr);
        py += 8;
        pcb += 8;
        pcr += 8;
        __asm__("" : "+r"(s), "+r"(py), "+r"(pcb), "+r"(pcr));
      }
    }
    if (i < width) {
      // The remainder goes through a staging block so nothing outside the
      // row is read or written.
      uint8_t stage[32] = {0};
      const uint32_t rest = width - i;
      for (uint32_t k = 0; k < 4 * rest; k++) stage[k] = src[4 * i + k];
      const uint8x8x4_t px = vld4_u8(stage);
      uint8x8_t vy, vcb, vcr;
      convert8(w, px.val[R], px.val[1], px.val[B], &vy, &vcb, &vcr);
      uint8_t oy[8], ocb[8], ocr[8];
      vst1_u8(oy, vy);
      vst1_u8(ocb, vcb);
      vst1_u8(ocr, vcr);
      for (uint32_t k = 0; k < rest; k++) {
        y[i + k] = oy[k];
        cb[i + k] = ocb[k];
        cr[i + k] = ocr[k];
      }
    }
  }
}

#endif

// ARGB through an RGBX converter: pixel i read one byte in is R, G, B and
// the next pixel's A, which the converter ignores; the last pixel's fourth
// byte would lie past the row, so it is converted from a copy.
template <RgbYccRowsFn Rgbx>
void convert_xrgb_rows(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable, uint32_t firstRow,
                       uint32_t numRows) {
  if (width == 0) return;
  for (uint32_t n = 0; n < numRows; n++) {
    const uint8_t* src = srcRows[n];
    uint8_t* y[1] = {outTable[0][firstRow + n]};
    uint8_t* cb[1] = {outTable[1][firstRow + n]};
    uint8_t* cr[1] = {outTable[2][firstRow + n]};
    uint8_t** const rows[3] = {y, cb, cr};
    const uint8_t* shifted = src + 1;
    if (width > 1) Rgbx(width - 1, &shifted, rows, 0, 1);
    const size_t at = 4 * static_cast<size_t>(width - 1);
    const uint8_t last[4] = {src[at + 1], src[at + 2], src[at + 3], 0};
    const uint8_t* lp = last;
    uint8_t* ly[1] = {y[0] + width - 1};
    uint8_t* lcb[1] = {cb[0] + width - 1};
    uint8_t* lcr[1] = {cr[0] + width - 1};
    uint8_t** const lrows[3] = {ly, lcb, lcr};
    Rgbx(1, &lp, lrows, 0, 1);
  }
}

}  // namespace

void neon_rgbx_ycc_convert_c(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                             uint32_t firstRow, uint32_t numRows) {
  convert_rows_c<0, 2>(width, srcRows, outTable, firstRow, numRows);
}

void neon_bgrx_ycc_convert_c(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                             uint32_t firstRow, uint32_t numRows) {
  convert_rows_c<2, 0>(width, srcRows, outTable, firstRow, numRows);
}

#if defined(__ARM_NEON)
void neon_rgbx_ycc_convert(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                           uint32_t firstRow, uint32_t numRows) {
  convert_rows_neon<0, 2>(width, srcRows, outTable, firstRow, numRows);
}

void neon_bgrx_ycc_convert(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                           uint32_t firstRow, uint32_t numRows) {
  convert_rows_neon<2, 0>(width, srcRows, outTable, firstRow, numRows);
}
#endif

void neon_xrgb_ycc_convert_c(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                             uint32_t firstRow, uint32_t numRows) {
  convert_xrgb_rows<neon_rgbx_ycc_convert_c>(width, srcRows, outTable, firstRow, numRows);
}

#if defined(__ARM_NEON)
void neon_xrgb_ycc_convert(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                           uint32_t firstRow, uint32_t numRows) {
  convert_xrgb_rows<neon_rgbx_ycc_convert>(width, srcRows, outTable, firstRow, numRows);
}
#endif

RgbYccRowsFn xrgb_ycc_rows_fn(void) {
#if defined(__ARM_NEON)
  return neon_xrgb_ycc_convert;
#else
  return neon_xrgb_ycc_convert_c;
#endif
}

RgbYccRowsFn rgbx_ycc_rows_fn(void) {
#if defined(__ARM_NEON)
  return neon_rgbx_ycc_convert;
#else
  return neon_rgbx_ycc_convert_c;
#endif
}

RgbYccRowsFn bgrx_ycc_rows_fn(void) {
#if defined(__ARM_NEON)
  return neon_bgrx_ycc_convert;
#else
  return neon_bgrx_ycc_convert_c;
#endif
}

void chroma_halve_row_c(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t half) {
  if (b) {
    for (uint32_t j = 0; j < half; j++)
      out[j] = static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2);
  } else {
    // The last row of an odd count stands for its missing neighbour too.
    for (uint32_t j = 0; j < half; j++) out[j] = static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + 1) >> 1);
  }
}

#if defined(__ARM_NEON)
void chroma_halve_row_neon(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t half) {
  uint32_t j = 0;
  // Sixteen outputs a step; in place, each step reads its 32 inputs before
  // it writes, and writes only below what later steps read.
  if (b) {
    for (; j + 16 <= half; j += 16) {
      const uint16x8_t s0 = vpadalq_u8(vpaddlq_u8(vld1q_u8(a + 2 * j)), vld1q_u8(b + 2 * j));
      const uint16x8_t s1 = vpadalq_u8(vpaddlq_u8(vld1q_u8(a + 2 * j + 16)), vld1q_u8(b + 2 * j + 16));
      vst1q_u8(out + j, vcombine_u8(vrshrn_n_u16(s0, 2), vrshrn_n_u16(s1, 2)));
    }
  } else {
    for (; j + 16 <= half; j += 16) {
      const uint16x8_t s0 = vpaddlq_u8(vld1q_u8(a + 2 * j));
      const uint16x8_t s1 = vpaddlq_u8(vld1q_u8(a + 2 * j + 16));
      vst1q_u8(out + j, vcombine_u8(vrshrn_n_u16(s0, 1), vrshrn_n_u16(s1, 1)));
    }
  }
  chroma_halve_row_c(a + 2 * j, b ? b + 2 * j : nullptr, out + j, half - j);
}
#endif

ChromaHalveFn chroma_halve_row_fn(void) {
#if defined(__ARM_NEON)
  return chroma_halve_row_neon;
#else
  return chroma_halve_row_c;
#endif
}
