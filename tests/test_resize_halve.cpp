// Exact 2:1, 3:1 and 4:1 shrinking and 1:2 enlarging: packed RGB images in
// every format pair and turn give the truncated mean of the four taps, which
// at K:1 are pixels and rows K*k + K/4 and K*k + 3K/4 (the four-sample rule at
// these ratios: the whole 2x2 block at 2:1) and at 1:2 both k >> 1 (each source
// pixel four times); the area scalers add the taps' quarter samples
// into the destination, and the kernels' NEON forms give their portable
// forms' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pelm_resize.h"
#include "simd/area_double.h"
#include "simd/area_halve.h"
#include "simd/area_quarter.h"
#include "simd/rgbx_double.h"
#include "simd/rgbx_halve.h"
#include "simd/rgbx_quarter.h"
#include "support/test_util.h"

namespace {

int Bytes(int fmt) { return fmt == TELV_COLOR_RGB565 ? 2 : fmt == TELV_COLOR_RGB888 ? 3 : 4; }

// Red, green, blue, alpha byte offsets; -1 for none.
void Offsets(int fmt, int o[4]) {
  const int table[4][4] = {{0, 1, 2, -1}, {1, 2, 3, 0}, {0, 1, 2, 3}, {2, 1, 0, 3}};
  // Row 0 of the table serves RGB888 and is also the fallback, so RGB565, which has no byte per
  // channel, must be handled before this call, as Read and Write both do.
  const int i = fmt == TELV_COLOR_ARGB8888 ? 1 : fmt == TELV_COLOR_RGBA8888 ? 2 : fmt == TELV_COLOR_BGRA8888 ? 3 : 0;
  std::memcpy(o, table[i], sizeof table[i]);
}

// 8-bit channels of a source pixel as the scalers read them (RGB565 widened
// by shifting alone).
void Read(int fmt, const uint8_t* p, int rgb[3]) {
  if (fmt == TELV_COLOR_RGB565) {
    // The low byte comes first. The low bits of each channel stay zero, so the word 0xFFFF reads
    // as 248, 252, 248 rather than 255 three times, and the expected means start from these
    // values.
    const int v = p[0] | p[1] << 8;
    rgb[0] = (v >> 11) << 3;
    rgb[1] = ((v >> 5) & 63) << 2;
    rgb[2] = (v & 31) << 3;
    return;
  }
  int o[4];
  Offsets(fmt, o);
  for (int c = 0; c < 3; c++) rgb[c] = p[o[c]];
}

// Stores an 8-bit colour, for RGB565 by dropping low bits without rounding: 255, 130, 7 becomes
// 31, 32, 0. A format with alpha gets 255 whatever the source held, because Read does not pass
// alpha on.
void Write(int fmt, const int rgb[3], uint8_t* p) {
  if (fmt == TELV_COLOR_RGB565) {
    const int v = (rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | (rgb[2] >> 3);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return;
  }
  int o[4];
  Offsets(fmt, o);
  for (int c = 0; c < 3; c++) p[o[c]] = static_cast<uint8_t>(rgb[c]);
  if (o[3] >= 0) p[o[3]] = 255;
}

// Where output pixel (x, y) of a w x h result lands under a turn, as a pixel
// index into rows of `stride` pixels.
size_t Place(int rotation, int x, int y, int w, int h, int stride) {
  // The turns are clockwise, and w and h are the size before turning, so at 90 and 270 the x
  // coordinate picks the row. For a 4 x 2 result with a stride of 3, pixel (0, 0) goes to index 1
  // at 90 (row 0, column 1) and to index 9 at 270 (row 3, column 0).
  switch (rotation) {
    case 90: return static_cast<size_t>(x) * stride + (h - 1 - y);
    case 180: return static_cast<size_t>(h - 1 - y) * stride + (w - 1 - x);
    case 270: return static_cast<size_t>(w - 1 - x) * stride + y;
    default: return static_cast<size_t>(y) * stride + x;
  }
}

// The first or second tap of output k along an axis shrunk K:1 (K > 0) or
// enlarged 1:-K (K < 0).
int Tap(int k, int K, int second) { return K < 0 ? k / -K : K * k + (second ? 3 * K / 4 : K / 4); }

zel_image Image(int w, int h, uint8_t* pixels, int fmt, int stride) {
  zel_image im = {};
  im.width = w;
  im.height = h;
  im.pixels = pixels;
  im.format = static_cast<TELV_ColorFormat>(fmt);
  im.stride = stride;
  return im;
}

}  // namespace

TEST(ResizeHalve, EveryFormatPairAndTurnIsTheTruncatedMeanOfTheTaps) {
  const int formats[] = {TELV_COLOR_RGB565, TELV_COLOR_RGB888, TELV_COLOR_ARGB8888, TELV_COLOR_RGBA8888,
                         TELV_COLOR_BGRA8888};
  // Half of each size is the output when shrinking and the source when enlarging, so the numbers
  // must be even. {34, 18} gives an odd 17 x 9 output from 51 x 27 at 3:1, and 34 x 18 from 17 x 9
  // at 1:2.
  const int sizes[][2] = {{2, 2}, {16, 10}, {34, 18}, {130, 6}};
  pt::Rng rng(77);
  // K > 0 shrinks K:1; K = -2 enlarges 1:2.
  for (int K : {2, 3, 4, -2})
    for (int sf : formats)
      for (int df : formats)
        for (int rotation : {0, 90, 180, 270})
          for (const auto& sz : sizes) {
            const int half[2] = {sz[0] / 2, sz[1] / 2};
            const int dw = K > 0 ? half[0] : -K * half[0], dh = K > 0 ? half[1] : -K * half[1];
            const int sw = K > 0 ? K * dw : half[0], sh = K > 0 ? K * dh : half[1];
            const int srcStride = sw + 3;  // rows with padding
            std::vector<uint8_t> src(static_cast<size_t>(srcStride) * sh * Bytes(sf));
            // The padding gets random bytes too, so stepping by width instead of stride, or
            // averaging in a pixel past the row end, would disturb the result.
            for (auto& v : src) v = static_cast<uint8_t>(rng.below(256));
            const bool turned = rotation == 90 || rotation == 270;
            const int outRows = turned ? dw : dh, outCols = turned ? dh : dw, dstStride = outCols + 1;
            const int b = Bytes(df);
            // Both buffers start with the same fill and the reference writes only image pixels, so
            // the final comparison also covers the spare column of each row and the 16 bytes after
            // the last one.
            std::vector<uint8_t> want(static_cast<size_t>(dstStride) * outRows * b + 16, 0xA5);
            std::vector<uint8_t> got = want;
            for (int y = 0; y < dh; y++)
              for (int x = 0; x < dw; x++) {
                int sum[3] = {0, 0, 0};
                for (int dy = 0; dy < 2; dy++)
                  for (int dx = 0; dx < 2; dx++) {
                    int rgb[3];
                    // Tap gives 0 and 1 at 2:1, 0 and 2 at 3:1 (the middle pixel is skipped) and 1
                    // and 3 at 4:1, each plus K * k. At 1:2, output 5 takes source 2 for both
                    // taps, so the mean gives that pixel back unchanged.
                    const size_t at = static_cast<size_t>(Tap(y, K, dy)) * srcStride + Tap(x, K, dx);
                    Read(sf, &src[at * Bytes(sf)], rgb);
                    for (int c = 0; c < 3; c++) sum[c] += rgb[c];
                  }
                // The sum is kept whole and truncated once: taps of 3, 3, 3 and 2 give 11 >> 2 =
                // 2. An RGB565 destination loses further bits only afterwards, in Write.
                const int mean[3] = {sum[0] >> 2, sum[1] >> 2, sum[2] >> 2};
                Write(df, mean, &want[Place(rotation, x, y, dw, dh, dstStride) * b]);
              }
            zel_resize_with_rotate(Image(sw, sh, src.data(), sf, srcStride), Image(dw, dh, got.data(), df, dstStride),
                                   rotation);
            ASSERT_EQ(want, got) << "ratio " << K << " formats " << sf << " -> " << df << " turn " << rotation
                                 << " size " << sw << "x" << sh;
          }
}

TEST(ResizeHalve, KernelFormsAgree) {
  const int formats[] = {TELV_COLOR_ARGB8888, TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888};
  pt::Rng rng(78);
  for (int K : {2, 3, 4})
    for (int sf : formats)
      for (int df : formats) {
        const RgbxHalveRowFn portable = K == 2   ? rgbx_halve_row_c_for(sf, df)
                                        : K == 3 ? rgbx_third_row_c_for(sf, df)
                                                 : rgbx_quarter_row_c_for(sf, df);
        const RgbxHalveRowFn built = K == 2   ? rgbx_halve_row_fn(sf, df)
                                     : K == 3 ? rgbx_third_row_fn(sf, df)
                                              : rgbx_quarter_row_fn(sf, df);
        ASSERT_NE(portable, nullptr);
        ASSERT_NE(built, nullptr);
        // Lengths from 1 to 67 cover rows shorter than a vector, whole groups of 4, 8, 16 and 32
        // pixels, and every remainder such groups can leave.
        for (uint32_t n = 1; n <= 67; n++) {
          // The source rows hold exactly K pixels for each output pixel, while the outputs carry
          // eight guard bytes that the comparison includes, so a store past n pixels shows.
          std::vector<uint8_t> r0(4 * K * n), r1(4 * K * n), a(4 * n + 8, 1), c(4 * n + 8, 1);
          for (auto& v : r0) v = static_cast<uint8_t>(rng.below(256));
          // Odd lengths push the second row to 253..255: its two taps alone then sum to at least
          // 506, more than a byte holds, so a form with too narrow sums would differ.
          for (auto& v : r1) v = static_cast<uint8_t>(n & 1 ? 255 - rng.below(3) : rng.below(256));
          portable(r0.data(), r1.data(), a.data(), n);
          built(r0.data(), r1.data(), c.data(), n);
          ASSERT_EQ(a, c) << K << ":1 " << sf << " -> " << df << " n " << n;
        }
      }
  for (int sf : formats)
    for (int df : formats) {
      const RgbxDoubleRowFn portable = rgbx_double_row_c_for(sf, df), built = rgbx_double_row_fn(sf, df);
      ASSERT_NE(portable, nullptr);
      ASSERT_NE(built, nullptr);
      for (uint32_t n = 1; n <= 67; n++) {
        std::vector<uint8_t> row(4 * n), a(8 * n + 8, 1), c(8 * n + 8, 1);
        for (auto& v : row) v = static_cast<uint8_t>(rng.below(256));
        portable(row.data(), a.data(), n);
        built(row.data(), c.data(), n);
        ASSERT_EQ(a, c) << "1:2 " << sf << " -> " << df << " n " << n;
      }
    }
  // A pair with a two- or three-byte format on either side yields null here, so a caller must
  // check the pointer before using it.
  EXPECT_EQ(rgbx_halve_row_fn(TELV_COLOR_RGB888, TELV_COLOR_RGBA8888), nullptr);
  EXPECT_EQ(rgbx_quarter_row_fn(TELV_COLOR_RGB565, TELV_COLOR_RGBA8888), nullptr);
  EXPECT_EQ(rgbx_double_row_fn(TELV_COLOR_RGBA8888, TELV_COLOR_RGB888), nullptr);
}

TEST(ResizeHalve, AreaScalersAddTheQuarterSamplesOfTheTaps) {
  pt::Rng rng(79);
  const int sizes[][2] = {{2, 2}, {34, 6}, {66, 10}, {130, 4}};
  for (int K : {2, 3, 4, -2})
    for (const auto& sz : sizes) {
      const int half[2] = {sz[0] / 2, sz[1] / 2};
      const int dw = K > 0 ? half[0] : -K * half[0], dh = K > 0 ? half[1] : -K * half[1];
      const int sw = K > 0 ? K * dw : half[0], sh = K > 0 ? K * dh : half[1];
      for (int channels : {1, 4}) {
        std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * channels);
        for (auto& v : src) v = static_cast<uint8_t>(rng.below(256));
        // The RGBA scaler adds into what the destination holds (bytes wrap);
        // the plane scaler clears it first.
        std::vector<uint8_t> got(static_cast<size_t>(dw) * dh * channels);
        for (auto& v : got) v = static_cast<uint8_t>(rng.below(256));
        std::vector<uint8_t> want = got;
        if (channels == 1) std::fill(want.begin(), want.end(), 0);
        for (int y = 0; y < dh; y++)
          for (int x = 0; x < dw; x++)
            for (int c = 0; c < channels; c++) {
              // Each tap is quartered before adding, while the packed scalers add first: four taps
              // of 3 give 0 here and 3 there, and four of 255 give 252.
              auto q = [&](int tx, int ty) {
                return src[(static_cast<size_t>(Tap(y, K, ty)) * sw + Tap(x, K, tx)) * channels + c] >> 2;
              };
              uint8_t& w = want[(static_cast<size_t>(y) * dw + x) * channels + c];
              // The value already in the destination is part of the sum, which is cut to a byte:
              // 200 plus four taps of 255 gives 452, stored as 196.
              w = static_cast<uint8_t>(w + q(0, 0) + q(1, 0) + q(0, 1) + q(1, 1));
            }
        if (channels == 1) zel_resize_alpha_image(src.data(), got.data(), sw, sh, dw, dh);
        else zel_resize_rgba8888(src.data(), got.data(), sw, sh, dw, dh);
        ASSERT_EQ(want, got) << "ratio " << K << " " << sw << "x" << sh << " channels " << channels;
        if (channels != 1) continue;
        // Strips of three output rows from any start give the same rows.
        for (int first = 0; first < dh; first += 2) {
          std::vector<uint8_t> strip(static_cast<size_t>(3) * dw, 0);
          zel_resize_alpha_mcu_scaler(src.data(), strip.data(), sw, sh, dw, dh, first, 3);
          const int rows = std::min(3, dh - first);
          ASSERT_TRUE(std::equal(strip.begin(), strip.begin() + rows * dw, want.begin() + first * dw))
              << "ratio " << K << " " << sw << "x" << sh << " strip at " << first;
        }
      }
    }
}

TEST(ResizeHalve, AreaKernelFormsAgree) {
  pt::Rng rng(80);
  for (int K : {2, 3, 4})
    for (uint32_t n = 1; n <= 67; n++) {
      for (int channels : {1, 4}) {
        // n counts pixels, so the byte sizes scale with the channels. There are no guard bytes
        // here: the vectors end at the last byte a kernel may touch.
        const size_t in = K * n * channels, out = n * channels;
        std::vector<uint8_t> r0(in), r1(in), a(out), c;
        for (auto& v : r0) v = static_cast<uint8_t>(rng.below(256));
        for (auto& v : r1) v = static_cast<uint8_t>(rng.below(256));
        for (auto& v : a) v = static_cast<uint8_t>(rng.below(256));
        // Both forms must start from the same destination bytes, since what is there may enter the
        // result.
        c = a;
        const bool one = channels == 1;
        const AreaHalveRowFn portable = K == 2   ? (one ? area_halve_row1_c : area_halve_row4_c)
                                        : K == 3 ? (one ? area_third_row1_c : area_third_row4_c)
                                                 : (one ? area_quarter_row1_c : area_quarter_row4_c);
        const AreaHalveRowFn built = K == 2   ? (one ? area_halve_row1_fn() : area_halve_row4_fn())
                                     : K == 3 ? (one ? area_third_row1_fn() : area_third_row4_fn())
                                              : (one ? area_quarter_row1_fn() : area_quarter_row4_fn());
        portable(r0.data(), r1.data(), a.data(), n);
        built(r0.data(), r1.data(), c.data(), n);
        ASSERT_EQ(a, c) << K << ":1 n " << n << " channels " << channels;
      }
    }
  for (uint32_t n = 1; n <= 67; n++)
    for (int channels : {1, 4}) {
      std::vector<uint8_t> row(n * channels), a(2 * n * channels), c;
      for (auto& v : row) v = static_cast<uint8_t>(rng.below(256));
      for (auto& v : a) v = static_cast<uint8_t>(rng.below(256));
      // The doubling forms need equal starting bytes for the same reason.
      c = a;
      (channels == 1 ? area_double_row1_c : area_double_row4_c)(row.data(), a.data(), n);
      (channels == 1 ? area_double_row1_fn() : area_double_row4_fn())(row.data(), c.data(), n);
      ASSERT_EQ(a, c) << "1:2 n " << n << " channels " << channels;
    }
}
