// simd/rgb_ycc.cpp — RGBX/BGRX to YCbCr row converters (JFIF full range,
// 16-bit weights): portable versions and NEON versions of equal bytes.
#include "simd/rgb_ycc.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// 128 * 65536 + 32767: the chroma offset with the rounding of a floor shift.
constexpr uint32_t kCbCrOffset = 8421375u;

template <int R, int B>
void convert_rows_c(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                    uint32_t firstRow, uint32_t numRows) {
  for (uint32_t n = 0; n < numRows; n++) {
    const uint8_t* src = srcRows[n];
    uint8_t* y = outTable[0][firstRow + n];
    uint8_t* cb = outTable[1][firstRow + n];
    uint8_t* cr = outTable[2][firstRow + n];
    for (uint32_t i = 0; i < width; i++, src += 4) {
      const uint32_t r = src[R], g = src[1], b = src[B];
      y[i] = static_cast<uint8_t>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
      cb[i] = static_cast<uint8_t>((kCbCrOffset - 11059u * r - 21709u * g + 32768u * b) >> 16);
      cr[i] = static_cast<uint8_t>((kCbCrOffset + 32768u * r - 27439u * g - 5329u * b) >> 16);
    }
  }
}

#if defined(__ARM_NEON)

// Eight pixels from 16-bit channel lanes.
inline void convert8(uint16x8_t r, uint16x8_t g, uint16x8_t b, uint8x8_t* y, uint8x8_t* cb, uint8x8_t* cr) {
  const uint32x4_t round = vdupq_n_u32(32768u), off = vdupq_n_u32(kCbCrOffset);
  uint32x4_t ylo = vmlal_n_u16(round, vget_low_u16(r), 19595);
  uint32x4_t yhi = vmlal_n_u16(round, vget_high_u16(r), 19595);
  ylo = vmlal_n_u16(ylo, vget_low_u16(g), 38470);
  yhi = vmlal_n_u16(yhi, vget_high_u16(g), 38470);
  ylo = vmlal_n_u16(ylo, vget_low_u16(b), 7471);
  yhi = vmlal_n_u16(yhi, vget_high_u16(b), 7471);
  uint32x4_t blo = vmlal_n_u16(off, vget_low_u16(b), 32768);
  uint32x4_t bhi = vmlal_n_u16(off, vget_high_u16(b), 32768);
  blo = vmlsl_n_u16(blo, vget_low_u16(r), 11059);
  bhi = vmlsl_n_u16(bhi, vget_high_u16(r), 11059);
  blo = vmlsl_n_u16(blo, vget_low_u16(g), 21709);
  bhi = vmlsl_n_u16(bhi, vget_high_u16(g), 21709);
  uint32x4_t rlo = vmlal_n_u16(off, vget_low_u16(r), 32768);
  uint32x4_t rhi = vmlal_n_u16(off, vget_high_u16(r), 32768);
  rlo = vmlsl_n_u16(rlo, vget_low_u16(g), 27439);
  rhi = vmlsl_n_u16(rhi, vget_high_u16(g), 27439);
  rlo = vmlsl_n_u16(rlo, vget_low_u16(b), 5329);
  rhi = vmlsl_n_u16(rhi, vget_high_u16(b), 5329);
  *y = vmovn_u16(vcombine_u16(vshrn_n_u32(ylo, 16), vshrn_n_u32(yhi, 16)));
  *cb = vmovn_u16(vcombine_u16(vshrn_n_u32(blo, 16), vshrn_n_u32(bhi, 16)));
  *cr = vmovn_u16(vcombine_u16(vshrn_n_u32(rlo, 16), vshrn_n_u32(rhi, 16)));
}

template <int R, int B>
void convert_rows_neon(uint32_t width, const uint8_t* const* srcRows, uint8_t** const* outTable,
                       uint32_t firstRow, uint32_t numRows) {
  for (uint32_t n = 0; n < numRows; n++) {
    const uint8_t* src = srcRows[n];
    uint8_t* y = outTable[0][firstRow + n];
    uint8_t* cb = outTable[1][firstRow + n];
    uint8_t* cr = outTable[2][firstRow + n];
    uint32_t i = 0;
    for (; i + 8 <= width; i += 8) {
      const uint8x8x4_t px = vld4_u8(src + 4 * i);
      uint8x8_t vy, vcb, vcr;
      convert8(vmovl_u8(px.val[R]), vmovl_u8(px.val[1]), vmovl_u8(px.val[B]), &vy, &vcb, &vcr);
      vst1_u8(y + i, vy);
      vst1_u8(cb + i, vcb);
      vst1_u8(cr + i, vcr);
    }
    if (i < width) {
      // The remainder goes through a staging block so nothing outside the
      // row is read or written.
      uint8_t stage[32] = {0};
      const uint32_t rest = width - i;
      for (uint32_t k = 0; k < 4 * rest; k++) stage[k] = src[4 * i + k];
      const uint8x8x4_t px = vld4_u8(stage);
      uint8x8_t vy, vcb, vcr;
      convert8(vmovl_u8(px.val[R]), vmovl_u8(px.val[1]), vmovl_u8(px.val[B]), &vy, &vcb, &vcr);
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
