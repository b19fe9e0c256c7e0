// simd/ycc_rgb.cpp — YCbCr to RGBX/BGRX/XRGB row kernels of the decoder's
// output stage: portable versions and NEON versions giving the same bytes.
#include "simd/ycc_rgb.h"

#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Byte positions of R, G, B and the 0xFF byte inside one output pixel.
struct Order {
  int r, g, b, x;
};
// The orders are template arguments by reference, which needs objects with static storage; the
// byte positions are then constants in each instance.
constexpr Order kRgbx = {0, 1, 2, 3};
constexpr Order kBgrx = {2, 1, 0, 3};
constexpr Order kXrgb = {1, 2, 3, 0};

// Clamps to 0..255; without it a bright pixel with strong chroma would wrap in the cast.
inline uint8_t Sat(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Input rows start at inputRow in each plane, while output rows are counted from 0. The planes are
// full width, one chroma sample per pixel. A rowCount of zero or less converts nothing.
template <const Order& O>
void ConvertRowsC(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                  uint8_t* const* outputRows, int32_t rowCount) {
  for (int32_t k = 0; k < rowCount; ++k) {
    const uint8_t* y = planes[0][inputRow + k];
    const uint8_t* cb = planes[1][inputRow + k];
    const uint8_t* cr = planes[2][inputRow + k];
    uint8_t* out = outputRows[k];
    for (uint32_t i = 0; i < width; ++i, out += 4) {
      // Chroma is centred to -128..127, so stored values of 128 leave R, G and B all equal to
      // luma.
      const int32_t u = cb[i] - 128, v = cr[i] - 128, l = y[i];
      // Rounding shifts of the 14- and 15-bit products; the deltas fit 16 bits.
      const int32_t dr = (22971 * v + 8192) >> 14;
      // Both products are summed before the one rounding. For y = 100, cb = 128, cr = 228, v is
      // 100: dr is 140 and dg is -71, since the shift rounds down, and the pixel is R 240, G 29, B
      // 100.
      const int32_t dg = (-11277 * u - 23401 * v + 16384) >> 15;
      const int32_t db = (29033 * u + 8192) >> 14;
      out[O.r] = Sat(l + dr);
      out[O.g] = Sat(l + dg);
      out[O.b] = Sat(l + db);
      out[O.x] = 0xFF;
    }
  }
}

#if defined(__ARM_NEON)

// Multipliers and chroma bias of the kernels (lanes 4..7 of the first
// vector, then eight times -128).
alignas(16) const int16_t kYccConsts[16] = {0,     0,      0,      0,     22971, -11277,
                                            -23401, 29033, -128,   -128,  -128,  -128,
                                            -128,  -128,   -128,   -128};

// Converts eight pixels, always reading 8 bytes from each input and writing 32, so callers with
// fewer must supply full-size buffers.
template <const Order& O>
inline void Convert8(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out) {
  // Skips the four leading zeros, so lanes 0..3 are 22971, -11277, -23401 and 29033.
  const int16x4_t k = vld1_s16(kYccConsts + 4);
  const int16x8_t bias = vld1q_s16(kYccConsts + 8);
  // Bytes are widened before the bias is added, because centred chroma needs a sign.
  const int16x8_t u = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(cb))), bias);
  const int16x8_t v = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(cr))), bias);
  const int16x8_t l = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(y)));
  const int16x4_t ul = vget_low_s16(u), uh = vget_high_s16(u);
  const int16x4_t vl = vget_low_s16(v), vh = vget_high_s16(v);
  // (c * x + 2^13) >> 14 is the rounding doubling high half of (2x) * c:
  // (4cx + 2^15) >> 16, exact for chroma in -128..127.
  const int16x8_t dr = vqrdmulhq_lane_s16(vshlq_n_s16(v, 1), k, 0);
  // Doubled chroma lies in -256..254 and cannot overflow. For u = 100 this gives 177, the same as
  // (2903300 + 8192) >> 14 in the portable code.
  const int16x8_t db = vqrdmulhq_lane_s16(vshlq_n_s16(u, 1), k, 3);
  // Two products share one rounding here: kept in 32 bits.
  const int16x8_t dg =
      vcombine_s16(vrshrn_n_s32(vmlal_lane_s16(vmull_lane_s16(ul, k, 1), vl, k, 2), 15),
                   vrshrn_n_s32(vmlal_lane_s16(vmull_lane_s16(uh, k, 1), vh, k, 2), 15));
  uint8x8x4_t px;
  // The sums stay well inside 16 bits, and the saturating narrowing clamps them to 0..255 just as
  // Sat does.
  px.val[O.r] = vqmovun_s16(vaddq_s16(l, dr));
  px.val[O.g] = vqmovun_s16(vaddq_s16(l, dg));
  px.val[O.b] = vqmovun_s16(vaddq_s16(l, db));
  px.val[O.x] = vdup_n_u8(0xFF);
  vst4_u8(out, px);
}

// Walks rows as ConvertRowsC does, but in blocks of eight pixels with a staged tail, so any width
// is accepted.
template <const Order& O>
void ConvertRowsNeon(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                     uint8_t* const* outputRows, int32_t rowCount) {
  for (int32_t k = 0; k < rowCount; ++k) {
    const uint8_t* y = planes[0][inputRow + k];
    const uint8_t* cb = planes[1][inputRow + k];
    const uint8_t* cr = planes[2][inputRow + k];
    uint8_t* out = outputRows[k];
    uint32_t i = 0;
    for (; i + 8 <= width; i += 8) {
      // Prefetches are only hints, so an address beyond the end of a row does not fault.
      __builtin_prefetch(y + i + 64);
      __builtin_prefetch(cb + i + 64);
      __builtin_prefetch(cr + i + 64);
      Convert8<O>(y + i, cb + i, cr + i, out + 4 * i);
    }
    // From 0 to 7 pixels remain: a width of 21 takes two passes and leaves 5.
    const uint32_t rest = width - i;
    if (rest) {
      // The tail goes through a local block so that no byte outside the
      // row is read or written.
      uint8_t ty[8] = {0}, tb[8] = {0}, tr[8] = {0}, to[32];
      memcpy(ty, y + i, rest);
      memcpy(tb, cb + i, rest);
      memcpy(tr, cr + i, rest);
      // All eight lanes are converted, the spare ones from zeros, and the copy below keeps just
      // the first 4 * rest bytes.
      Convert8<O>(ty, tb, tr, to);
      memcpy(out + 4 * i, to, 4 * rest);
    }
  }
}

#endif

}  // namespace

// The portable entry points differ only in the byte order they instantiate, and exist in NEON
// builds too.
void neon_ycc_rgbx_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                             uint8_t* const* outputRows, int32_t rowCount) {
  ConvertRowsC<kRgbx>(width, planes, inputRow, outputRows, rowCount);
}
void neon_ycc_bgrx_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                             uint8_t* const* outputRows, int32_t rowCount) {
  ConvertRowsC<kBgrx>(width, planes, inputRow, outputRows, rowCount);
}
void neon_ycc_xrgb_convert_c(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                             uint8_t* const* outputRows, int32_t rowCount) {
  ConvertRowsC<kXrgb>(width, planes, inputRow, outputRows, rowCount);
}

#if defined(__ARM_NEON)
void neon_ycc_rgbx_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                           uint8_t* const* outputRows, int32_t rowCount) {
  ConvertRowsNeon<kRgbx>(width, planes, inputRow, outputRows, rowCount);
}
void neon_ycc_bgrx_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                           uint8_t* const* outputRows, int32_t rowCount) {
  ConvertRowsNeon<kBgrx>(width, planes, inputRow, outputRows, rowCount);
}
void neon_ycc_xrgb_convert(uint32_t width, uint8_t* const* const* planes, uint32_t inputRow,
                           uint8_t* const* outputRows, int32_t rowCount) {
  ConvertRowsNeon<kXrgb>(width, planes, inputRow, outputRows, rowCount);
}
// The choice between forms is made at compile time, so callers get a fixed pointer that is never
// null.
YccRgbxRowsFn ycc_rgbx_rows_fn(void) { return neon_ycc_rgbx_convert; }
YccRgbxRowsFn ycc_bgrx_rows_fn(void) { return neon_ycc_bgrx_convert; }
YccRgbxRowsFn ycc_xrgb_rows_fn(void) { return neon_ycc_xrgb_convert; }
#else
YccRgbxRowsFn ycc_rgbx_rows_fn(void) { return neon_ycc_rgbx_convert_c; }
YccRgbxRowsFn ycc_bgrx_rows_fn(void) { return neon_ycc_bgrx_convert_c; }
YccRgbxRowsFn ycc_xrgb_rows_fn(void) { return neon_ycc_xrgb_convert_c; }
#endif
