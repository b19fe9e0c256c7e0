// simd/rgbx_yuv.cpp — RGBX/BGRX rows to Y and point-sampled 4:2:0 Cb/Cr rows
// (JFIF full range, 16-bit weights): portable forms and NEON forms of equal
// bytes, and the exported calls that pick between them.
#include "simd/rgbx_yuv.h"

#include <string.h>

#include "pelm_convert.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// 65536 x the JFIF weights; the luma ones sum to 65536 and each chroma pair
// of negative weights to 32768, so no sum leaves 0..255 << 16.
constexpr uint32_t kYr = 19595, kYg = 38470, kYb = 7471;
constexpr uint32_t kCbR = 11059, kCbG = 21709, kHalf = 32768;
constexpr uint32_t kCrG = 27439, kCrB = 5329;
// 128 * 65536 + 32767: the chroma offset with the rounding of a floor shift.
constexpr uint32_t kCbCrOffset = 8421375u;

inline uint8_t luma(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((kYr * r + kYg * g + kYb * b + kHalf) >> 16);
}
inline uint8_t cb_of(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((kCbCrOffset + kHalf * b - kCbR * r - kCbG * g) >> 16);
}
inline uint8_t cr_of(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((kCbCrOffset + kHalf * r - kCrG * g - kCrB * b) >> 16);
}

template <int R, int B, bool kChroma>
void row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  const uint8_t* __restrict s = rows[0];
  uint8_t* __restrict y = *planes[0];
  for (uint32_t i = 0; i < width; i++) y[i] = luma(s[4 * i + R], s[4 * i + 1], s[4 * i + B]);
  if (!kChroma) return;
  uint8_t* __restrict cb = *planes[1];
  uint8_t* __restrict cr = *planes[2];
  const uint32_t n = (width + 1) / 2;
  for (uint32_t k = 0; k < n; k++) {
    const uint8_t* p = s + 8 * k;
    cb[k] = cb_of(p[R], p[1], p[B]);
    cr[k] = cr_of(p[R], p[1], p[B]);
  }
}

#if defined(__ARM_NEON)

inline uint8x8_t luma8(uint8x8_t r8, uint8x8_t g8, uint8x8_t b8) {
  const uint16x8_t r = vmovl_u8(r8), g = vmovl_u8(g8), b = vmovl_u8(b8);
  const uint32x4_t round = vdupq_n_u32(kHalf);
  uint32x4_t lo = vmlal_n_u16(round, vget_low_u16(r), kYr);
  uint32x4_t hi = vmlal_n_u16(round, vget_high_u16(r), kYr);
  lo = vmlal_n_u16(lo, vget_low_u16(g), kYg);
  hi = vmlal_n_u16(hi, vget_high_u16(g), kYg);
  lo = vmlal_n_u16(lo, vget_low_u16(b), kYb);
  hi = vmlal_n_u16(hi, vget_high_u16(b), kYb);
  return vmovn_u16(vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16)));
}

// Cb of the four even pixels in lanes 0..3, Cr in lanes 4..7. The sums wrap
// in between but end in 0..255 << 16, so unsigned lanes give the exact value.
inline uint8x8_t chroma4(uint8x8_t r8, uint8x8_t g8, uint8x8_t b8) {
  const uint16x4_t r = vget_low_u16(vmovl_u8(vuzp_u8(r8, r8).val[0]));
  const uint16x4_t g = vget_low_u16(vmovl_u8(vuzp_u8(g8, g8).val[0]));
  const uint16x4_t b = vget_low_u16(vmovl_u8(vuzp_u8(b8, b8).val[0]));
  const uint32x4_t off = vdupq_n_u32(kCbCrOffset);
  uint32x4_t cb = vmlal_n_u16(off, b, kHalf);
  cb = vmlsl_n_u16(cb, r, kCbR);
  cb = vmlsl_n_u16(cb, g, kCbG);
  uint32x4_t cr = vmlal_n_u16(off, r, kHalf);
  cr = vmlsl_n_u16(cr, g, kCrG);
  cr = vmlsl_n_u16(cr, b, kCrB);
  return vmovn_u16(vcombine_u16(vshrn_n_u32(cb, 16), vshrn_n_u32(cr, 16)));
}

template <int R, int B, bool kChroma>
void row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  const uint8_t* s = rows[0];
  uint8_t* y = *planes[0];
  uint8_t* cb = kChroma ? *planes[1] : nullptr;
  uint8_t* cr = kChroma ? *planes[2] : nullptr;
  uint32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    __builtin_prefetch(s + 4 * i + 128);
    const uint8x8x4_t px = vld4_u8(s + 4 * i);
    vst1_u8(y + i, luma8(px.val[R], px.val[1], px.val[B]));
    if (kChroma) {
      uint8_t c[8];
      vst1_u8(c, chroma4(px.val[R], px.val[1], px.val[B]));
      memcpy(cb + i / 2, c, 4);
      memcpy(cr + i / 2, c + 4, 4);
    }
  }
  if (i == width) return;
  // The last 1..7 pixels go through a staging block so that nothing outside
  // the row is read or written; i is a multiple of 8, so the staged pixel 0
  // is an even pixel of the row.
  const uint32_t rest = width - i;
  uint8_t stage[32] = {0};
  memcpy(stage, s + 4 * i, 4 * rest);
  const uint8x8x4_t px = vld4_u8(stage);
  uint8_t out[8];
  vst1_u8(out, luma8(px.val[R], px.val[1], px.val[B]));
  memcpy(y + i, out, rest);
  if (kChroma) {
    vst1_u8(out, chroma4(px.val[R], px.val[1], px.val[B]));
    memcpy(cb + i / 2, out, (rest + 1) / 2);
    memcpy(cr + i / 2, out + 4, (rest + 1) / 2);
  }
}

#endif

}  // namespace

void rgbx_ycc420_row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  row_c<0, 2, true>(width, rows, planes);
}
void bgrx_ycc420_row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  row_c<2, 0, true>(width, rows, planes);
}
void rgbx_y_row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  row_c<0, 2, false>(width, rows, planes);
}
void bgrx_y_row_c(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  row_c<2, 0, false>(width, rows, planes);
}

#if defined(__ARM_NEON)
void rgbx_ycc420_row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  row_neon<0, 2, true>(width, rows, planes);
}
void bgrx_ycc420_row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  row_neon<2, 0, true>(width, rows, planes);
}
void rgbx_y_row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  row_neon<0, 2, false>(width, rows, planes);
}
void bgrx_y_row_neon(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  row_neon<2, 0, false>(width, rows, planes);
}
#define PELM_RGBX_YUV(name) name##_neon
#else
#define PELM_RGBX_YUV(name) name##_c
#endif

// The one place that picks the form of this build.
void neon_rgbx_ycc420_convert(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  PELM_RGBX_YUV(rgbx_ycc420_row)(width, rows, planes);
}
void neon_bgrx_ycc420_convert(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  PELM_RGBX_YUV(bgrx_ycc420_row)(width, rows, planes);
}
void neon_rgbx_y_convert(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  PELM_RGBX_YUV(rgbx_y_row)(width, rows, planes);
}
void neon_bgrx_y_convert(uint32_t width, const uint8_t* const* rows, uint8_t** const* planes) {
  PELM_RGBX_YUV(bgrx_y_row)(width, rows, planes);
}
