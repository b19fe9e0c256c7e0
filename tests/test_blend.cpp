// Overlay blending and preview converters against their closed forms on
// random buffers, and the refusals of bad positions, sizes and formats.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pelm_blend.h"
#include "pelm_jpegenc.h"
#include "support/test_util.h"

namespace {

// The two weights add up to 257, and each product is divided by 256 on its own, so two fractions
// are dropped rather than one. At a = 255 the result is exactly o (256 * o / 256 + i / 256, the
// latter 0 for a byte). At a = 0 it is exactly i. For byte inputs the sum stays within 255, so
// callers need no clamp.
int mix(int a, int o, int i) { return ((a + 1) * o) / 256 + ((256 - a) * i) / 256; }

// Draws from the caller's generator and advances it, so consecutive calls with one generator
// continue a single repeatable sequence.
std::vector<uint8_t> random_bytes(pt::Rng* rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng->below(256));
  return v;
}

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The preview formula with floor divisions written out.
uint16_t preview(int y, int cb, int cr) {
  // Chroma is stored with 128 as its zero point.
  const int xr = cr - 128, xb = cb - 128;
  // 32768 is half of 65536 and rounds to nearest. The floor matters for negative sums: cr = 127
  // gives (-91881 + 32768) / 65536, about -0.9, which floors to -1, where C++ integer division
  // would give 0.
  const int r = clamp255(y + static_cast<int>(std::floor((91881.0 * xr + 32768) / 65536)));
  // Both chroma terms are summed before one rounding; rounding each separately could differ by
  // one.
  const int g = clamp255(y + static_cast<int>(std::floor((-22554.0 * xb + 32768 - 46802.0 * xr) / 65536)));
  const int b = clamp255(y + static_cast<int>(std::floor((116130.0 * xb + 32768) / 65536)));
  // Packs 5-6-5 by dropping low bits: 128 in all three channels gives 16, 32 and 16.
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace

TEST(Blend, ClosedFormOnRandomBuffers) {
  pt::Rng rng(7);
  struct Case {
    // The second case touches the image's right and bottom edges exactly (23 + 17 = 40, 4 + 5 =
    // 9), and the third covers the whole image.
    int ow, oh, iw, ih, x, y;
  } cases[] = {{1, 1, 1, 1, 0, 0}, {17, 5, 40, 9, 23, 4}, {33, 7, 33, 7, 0, 0}, {50, 3, 64, 20, 3, 11}};
  for (const Case& k : cases) {
    for (int format : {5, 6}) {
      // Bytes per pixel: the overlay carries one alpha byte more than the image in both formats.
      const int ob = format == 5 ? 4 : 3, ib = format == 5 ? 3 : 2;
      const auto ov = random_bytes(&rng, static_cast<size_t>(k.ow) * k.oh * ob);
      const auto img = random_bytes(&rng, static_cast<size_t>(k.iw) * k.ih * ib);
      // Both start as the same image, so the final comparison also catches writes outside the
      // overlay's rectangle.
      std::vector<uint8_t> want = img, got = img;
      for (int r = 0; r < k.oh; r++)
        for (int c = 0; c < k.ow; c++) {
          const uint8_t* o = &ov[(static_cast<size_t>(r) * k.ow + c) * ob];
          uint8_t* p = &want[(static_cast<size_t>(k.y + r) * k.iw + k.x + c) * ib];
          if (format == 5) {
            for (int ch = 0; ch < 3; ch++) p[ch] = static_cast<uint8_t>(mix(o[3], o[ch], p[ch]));
          } else {
            // The 16-bit words are stored low byte first, with the overlay's alpha in the third
            // byte.
            const int po = o[0] | (o[1] << 8), pi = p[0] | (p[1] << 8), a = o[2];
            // Channels are blended at 8-bit scale with their low bits zero, not replicated: a full
            // 5-bit value of 31 enters as 248.
            const int R = mix(a, (po >> 8) & 0xF8, (pi >> 8) & 0xF8);
            const int G = mix(a, ((po >> 5) & 63) << 2, ((pi >> 5) & 63) << 2);
            // The mask removes the green bits that the shift moves above the low byte.
            const int B = mix(a, (po << 3) & 0xFF, (pi << 3) & 0xFF);
            const int v = ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3);
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
          }
        }
      ASSERT_EQ(ZAVROTELV_CODEC_Blend(ov.data(), got.data(), k.ow, k.oh, k.iw, k.ih, k.x, k.y, format), 1);
      EXPECT_EQ(got, want) << "format " << format << " " << k.ow << "x" << k.oh;
    }
  }
  // Alpha 255 copies the overlay's RGB565 words; alpha 0 keeps the image.
  std::vector<uint8_t> ov = {0x34, 0x12, 255, 0xCD, 0xAB, 0}, img = {1, 2, 3, 4};
  ASSERT_EQ(ZAVROTELV_CODEC_Blend(ov.data(), img.data(), 2, 1, 2, 1, 0, 0, 6), 1);
  EXPECT_EQ(img, (std::vector<uint8_t>{0x34, 0x12, 3, 4}));
}

TEST(Blend, RefusedArguments) {
  std::vector<uint8_t> ov(4 * 64, 200), img(3 * 64, 10);
  const std::vector<uint8_t> before = img;
  struct Case {
    const char* what;
    int ow, oh, iw, ih, x, y, format;
    uint32_t error;
  } cases[] = {
      {"one column too wide", 9, 1, 8, 8, 0, 0, 5, 12},
      {"one row too tall", 8, 9, 8, 8, 0, 0, 5, 12},
      {"negative x", 2, 2, 8, 8, -1, 0, 5, 12},
      {"negative y", 2, 2, 8, 8, 0, -3, 5, 12},
      {"negative width", -2, 2, 8, 8, 1, 0, 5, 12},
      {"negative height", 2, -2, 8, 8, 0, 0, 5, 12},
      {"wrapping position", 2, 2, 8, 8, 2147483647, 0, 5, 12},
      {"format 7", 2, 2, 8, 8, 0, 0, 7, 9},
      {"format 0", 2, 2, 8, 8, 0, 0, 0, 9},
  };
  for (const Case& k : cases) {
    // Cleared before each call, so a code left by the previous case cannot satisfy the check.
    debug_TelvCodecError = 0;
    EXPECT_EQ(ZAVROTELV_CODEC_Blend(ov.data(), img.data(), k.ow, k.oh, k.iw, k.ih, k.x, k.y, k.format), 0) << k.what;
    EXPECT_EQ(debug_TelvCodecError, k.error) << k.what;
  }
  // One comparison after the loop covers every refused call: none may have written a byte.
  EXPECT_EQ(img, before);
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_CODEC_Blend(nullptr, img.data(), 1, 1, 8, 8, 0, 0, 5), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  // The whole image at (0, 0), and an empty overlay, are fine.
  EXPECT_EQ(ZAVROTELV_CODEC_Blend(ov.data(), img.data(), 8, 8, 8, 8, 0, 0, 5), 1);
  EXPECT_EQ(ZAVROTELV_CODEC_Blend(ov.data(), img.data(), 3, 0, 8, 8, 0, 0, 5), 1);
}

TEST(Preview, ClosedFormBothLayouts) {
  pt::Rng rng(12);
  for (auto wh : {std::make_pair(1, 1), std::make_pair(2, 2), std::make_pair(7, 5), std::make_pair(16, 9),
                  std::make_pair(33, 18)}) {
    // Chroma sizes round up, so an odd last column or row still has a sample: 7 x 5 luma has 4 x 3
    // chroma.
    const int w = wh.first, h = wh.second, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const auto i420 = random_bytes(&rng, static_cast<size_t>(w) * h + 2 * cw * ch);
    std::vector<uint8_t> nv21(static_cast<size_t>(w) * h + 2 * cw * ch);
    std::copy(i420.begin(), i420.begin() + w * h, nv21.begin());
    const uint8_t* u = i420.data() + w * h;
    const uint8_t* v = u + cw * ch;
    for (int i = 0; i < cw * ch; i++) {
      // The same samples are rearranged with V before U in each pair, so both converters must
      // produce one expected image.
      nv21[static_cast<size_t>(w) * h + 2 * i] = v[i];
      nv21[static_cast<size_t>(w) * h + 2 * i + 1] = u[i];
    }
    std::vector<uint16_t> a(static_cast<size_t>(w) * h), b(a.size()), want(a.size());
    for (int r = 0; r < h; r++)
      for (int c = 0; c < w; c++) {
        // Each 2 x 2 luma block shares one chroma sample, with no interpolation between
        // neighbours.
        const int k = (r / 2) * cw + c / 2;
        want[static_cast<size_t>(r) * w + c] = preview(i420[static_cast<size_t>(r) * w + c], u[k], v[k]);
      }
    ASSERT_EQ(zel_WrenYUV420toRGB565(i420.data(), w, h, a.data()), 1);
    ASSERT_EQ(zel_WrenPYV0420toRGB565(nv21.data(), w, h, b.data()), 1);
    EXPECT_EQ(a, want) << w << "x" << h;
    EXPECT_EQ(b, want) << w << "x" << h;
  }
  // Neutral chroma is grey: mid-grey 128 gives 0x8410.
  const uint8_t grey[6] = {128, 128, 128, 128, 128, 128};
  uint16_t out[4] = {};
  ASSERT_EQ(zel_WrenYUV420toRGB565(grey, 2, 2, out), 1);
  for (uint16_t p : out) EXPECT_EQ(p, 0x8410);
  debug_TelvCodecError = 0;
  EXPECT_EQ(zel_WrenYUV420toRGB565(nullptr, 2, 2, out), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  // The error is not cleared here; 12 differs from the 15 left above, so this call must have set
  // it.
  EXPECT_EQ(zel_WrenPYV0420toRGB565(grey, 0, 2, out), 0);
  EXPECT_EQ(debug_TelvCodecError, 12u);
}
