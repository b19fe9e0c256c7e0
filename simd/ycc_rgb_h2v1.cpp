// simd/ycc_rgb_h2v1.cpp — merged 2:1 YCbCr to RGBX/BGRX row kernels of the
// fast full-size writers: portable versions and NEON versions giving the
// same bytes.
#include "simd/ycc_rgb_h2v1.h"

#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

struct Order {
  int r, g, b, x;
};
constexpr Order kRgbx = {0, 1, 2, 3};
constexpr Order kBgrx = {2, 1, 0, 3};

inline uint8_t Sat(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

template <const Order& O>
void RowsC(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow, uint8_t* const* outputRows,
           int32_t rowCount) {
  for (int32_t k = 0; k < rowCount; ++k) {
    const uint8_t* y = planes[0][inputRow + k];
    const uint8_t* cb = planes[1][inputRow + k];
    const uint8_t* cr = planes[2][inputRow + k];
    uint8_t* out = outputRows[k];
    // One set of chroma terms per chroma sample, added to both pixels of
    // its pair; an odd width ends with a single pixel.
    const uint32_t pairs = width / 2;
    for (uint32_t p = 0; p < pairs; ++p, out += 8) {
      const int32_t u = cb[p] - 128, v = cr[p] - 128;
      const int32_t dr = (22971 * v + 8192) >> 14;
      const int32_t dg = (-11277 * u - 23401 * v + 16384) >> 15;
      const int32_t db = (29033 * u + 8192) >> 14;
      const int32_t l0 = y[2 * p], l1 = y[2 * p + 1];
      out[O.r] = Sat(l0 + dr), out[O.g] = Sat(l0 + dg), out[O.b] = Sat(l0 + db), out[O.x] = 0xFF;
      out[4 + O.r] = Sat(l1 + dr), out[4 + O.g] = Sat(l1 + dg), out[4 + O.b] = Sat(l1 + db), out[4 + O.x] = 0xFF;
    }
    if (width & 1) {
      const int32_t u = cb[pairs] - 128, v = cr[pairs] - 128, l = y[width - 1];
      out[O.r] = Sat(l + ((22971 * v + 8192) >> 14));
      out[O.g] = Sat(l + ((-11277 * u - 23401 * v + 16384) >> 15));
      out[O.b] = Sat(l + ((29033 * u + 8192) >> 14));
      out[O.x] = 0xFF;
    }
  }
}

#if defined(__ARM_NEON)

// 16 pixels from 16 luma and 8 chroma bytes: the chroma terms are formed
// once per chroma sample and then doubled into both pixels of its pair.
template <const Order& O>
inline void Convert16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int16x4_t k) {
  const int16x8_t bias = vdupq_n_s16(-128);
  const int16x8_t u = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(cb))), bias);
  const int16x8_t v = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(cr))), bias);
  const int16x4_t ul = vget_low_s16(u), uh = vget_high_s16(u);
  const int16x4_t vl = vget_low_s16(v), vh = vget_high_s16(v);
  // (c * x + 2^13) >> 14 is the rounding doubling high half of (2x) * c:
  // (4cx + 2^15) >> 16, exact for chroma in -128..127.
  const int16x8_t dr = vqrdmulhq_lane_s16(vshlq_n_s16(v, 1), k, 0);
  const int16x8_t db = vqrdmulhq_lane_s16(vshlq_n_s16(u, 1), k, 1);
  // Two products share one rounding here: kept in 32 bits.
  const int16x8_t dg = vcombine_s16(vrshrn_n_s32(vmlal_lane_s16(vmull_lane_s16(ul, k, 2), vl, k, 3), 15),
                                    vrshrn_n_s32(vmlal_lane_s16(vmull_lane_s16(uh, k, 2), vh, k, 3), 15));
  const int16x8x2_t r2 = vzipq_s16(dr, dr), g2 = vzipq_s16(dg, dg), b2 = vzipq_s16(db, db);
  const uint8x16_t l8 = vld1q_u8(y);
  const int16x8_t l0 = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(l8)));
  const int16x8_t l1 = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(l8)));
  uint8x8x4_t px;
  px.val[O.x] = vdup_n_u8(0xFF);
  px.val[O.r] = vqmovun_s16(vaddq_s16(l0, r2.val[0]));
  px.val[O.g] = vqmovun_s16(vaddq_s16(l0, g2.val[0]));
  px.val[O.b] = vqmovun_s16(vaddq_s16(l0, b2.val[0]));
  vst4_u8(out, px);
  px.val[O.r] = vqmovun_s16(vaddq_s16(l1, r2.val[1]));
  px.val[O.g] = vqmovun_s16(vaddq_s16(l1, g2.val[1]));
  px.val[O.b] = vqmovun_s16(vaddq_s16(l1, b2.val[1]));
  vst4_u8(out + 32, px);
}

template <const Order& O>
void RowsNeon(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow, uint8_t* const* outputRows,
              int32_t rowCount) {
  static const int16_t kConsts[4] = {22971, 29033, -11277, -23401};
  const int16x4_t k = vld1_s16(kConsts);
  for (int32_t row = 0; row < rowCount; ++row) {
    const uint8_t* y = planes[0][inputRow + row];
    const uint8_t* cb = planes[1][inputRow + row];
    const uint8_t* cr = planes[2][inputRow + row];
    uint8_t* out = outputRows[row];
    uint32_t i = 0;
    for (; i + 16 <= width; i += 16) Convert16<O>(y + i, cb + i / 2, cr + i / 2, out + 4 * i, k);
    const uint32_t rest = width - i;
    if (rest) {
      // The tail goes through a local block: exactly `rest` luma and
      // ceil(rest / 2) chroma bytes are read, 4 * rest bytes written.
      uint8_t ty[16] = {0}, tb[8] = {0}, tr[8] = {0}, to[64];
      memcpy(ty, y + i, rest);
      memcpy(tb, cb + i / 2, (rest + 1) / 2);
      memcpy(tr, cr + i / 2, (rest + 1) / 2);
      Convert16<O>(ty, tb, tr, to, k);
      memcpy(out + 4 * i, to, 4 * rest);
    }
  }
}

#endif

}  // namespace

void neon_h2v1_ycc_rgbx_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                                  uint8_t* const* outputRows, int32_t rowCount) {
  RowsC<kRgbx>(width, planes, inputRow, outputRows, rowCount);
}
void neon_h2v1_ycc_bgrx_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                                  uint8_t* const* outputRows, int32_t rowCount) {
  RowsC<kBgrx>(width, planes, inputRow, outputRows, rowCount);
}

#if defined(__ARM_NEON)
void neon_h2v1_ycc_rgbx_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                                uint8_t* const* outputRows, int32_t rowCount) {
  RowsNeon<kRgbx>(width, planes, inputRow, outputRows, rowCount);
}
void neon_h2v1_ycc_bgrx_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                                uint8_t* const* outputRows, int32_t rowCount) {
  RowsNeon<kBgrx>(width, planes, inputRow, outputRows, rowCount);
}
YccRgbxRowsFn h2v1_ycc_rgbx_rows_fn(void) { return neon_h2v1_ycc_rgbx_convert; }
YccRgbxRowsFn h2v1_ycc_bgrx_rows_fn(void) { return neon_h2v1_ycc_bgrx_convert; }
#else
YccRgbxRowsFn h2v1_ycc_rgbx_rows_fn(void) { return neon_h2v1_ycc_rgbx_convert_c; }
YccRgbxRowsFn h2v1_ycc_bgrx_rows_fn(void) { return neon_h2v1_ycc_bgrx_convert_c; }
#endif
