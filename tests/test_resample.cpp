// Plane resampler: the Lanczos-3 against a plain per-pixel reference written
// here from the filter's definition (clamped taps instead of a window, the
// horizontal position re-summed per pixel), byte for byte; identity at the
// same size; constants stay constant; box halving against its closed form;
// refused descriptors leave the destination untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelm_transform.h"
#include "support/test_util.h"

namespace {

// Kernel table: entry i at distance d_i, d_0 = 0, d_{i+1} = d_i + 0.00025.
std::vector<float> make_ref_table() {
  std::vector<float> t(16000);
  const double pi = 3.141592653589793;
  auto s = [&](double x) { return x < 0.00025 ? 1.0 : std::sin(pi * x) / (pi * x); };
  double d = 0.0;
  for (size_t i = 0; i < t.size(); i++) {
    t[i] = d < 3.0 ? static_cast<float>(s(d) * s(d / 3.0)) : 0.0f;
    d += 0.00025;
  }
  return t;
}

const std::vector<float>& ref_table() {
  static const std::vector<float> t = make_ref_table();
  return t;
}

struct Plane {
  int w, h, stride, c;
  std::vector<uint8_t> px;
  ZvImage desc() { return {w, h, stride, c, px.data()}; }
};

Plane make_plane(int w, int h, int c, int stride, uint32_t seed, int kind) {
  Plane p{w, h, stride, c, std::vector<uint8_t>(static_cast<size_t>(stride) * h)};
  pt::Rng rng(seed);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w * c; x++) {
      uint8_t v;
      if (kind == 0) v = static_cast<uint8_t>(rng.below(256));                  // noise: rings clamp
      else if (kind == 1) v = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);    // ramps and wraps
      else v = static_cast<uint8_t>(((x / 3 + y / 2) & 1) ? 250 : 5);           // hard edges
      p.px[static_cast<size_t>(y) * stride + x] = v;
    }
  return p;
}

// One output byte straight from the definition.
std::vector<uint8_t> ref_lanczos(const Plane& s, int dw, int dh, int dstride) {
  const std::vector<float>& t = ref_table();
  const double sx = static_cast<double>(s.w) / dw, sy = static_cast<double>(s.h) / dh;
  const float kf = static_cast<float>(dw) / static_cast<float>(s.w);
  const double k = kf;
  auto weights = [&](double f, double* w) {
    double sum = 0;
    for (int j = 0; j < 7; j++) {
      w[j] = t[static_cast<size_t>(std::fabs(k * (f + 3 - j) * 4000.0))];
      sum += w[j];
    }
    for (int j = 0; j < 7; j++) w[j] /= sum;
  };
  auto clampi = [](long v, long lo, long hi) { return v < lo ? lo : (v > hi ? hi : v); };
  std::vector<uint8_t> out(static_cast<size_t>(dstride) * dh, 0);
  for (int y = 0; y < dh; y++) {
    const double py = sy * y;
    const long iy = static_cast<long>(std::floor(py));
    double wy[7];
    weights(py - std::trunc(py), wy);
    double px = 0.0;
    for (int x = 0; x < dw; x++) {
      const long ix = static_cast<long>(std::floor(px));
      double wx[7];
      weights(px - std::trunc(px), wx);
      for (int ch = 0; ch < s.c; ch++) {
        double acc = 0.0;
        for (int r = 0; r < 7; r++) {
          const long sr = clampi(iy - 3 + r, 0, s.h - 1);
          for (int j = 0; j < 7; j++) {
            const long sc = clampi(ix - 3 + j, 0, s.w - 1);
            acc += (wy[r] * wx[j]) * s.px[static_cast<size_t>(sr) * s.stride + sc * s.c + ch];
          }
        }
        const double v = std::trunc(acc + 0.5);
        out[static_cast<size_t>(y) * dstride + x * s.c + ch] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
      px += sx;
    }
  }
  return out;
}

std::vector<uint8_t> run_lanczos(Plane& s, int dw, int dh, int dstride, uint8_t fill = 0) {
  std::vector<uint8_t> out(static_cast<size_t>(dstride) * dh, fill);
  ZvImage sd = s.desc(), dd = {dw, dh, dstride, s.c, out.data()};
  ZvTransformLanczos(&sd, &dd);
  return out;
}

}  // namespace

TEST(Resample, TableMatchesItsDefinition) {
  float* lut = create_lanczos_lookup();
  ASSERT_NE(lut, nullptr);
  const std::vector<float> t = ref_table();
  EXPECT_EQ(0, std::memcmp(lut, t.data(), 16000 * sizeof(float)));
  EXPECT_EQ(lut[0], 1.0f);
  // The running sum falls short of 1, 2 and 3: small, not zero.
  for (int i : {4000, 8000, 12000}) {
    EXPECT_NE(lut[i], 0.0f) << i;
    EXPECT_LT(std::fabs(lut[i]), 1e-3f) << i;
  }
  for (int i = 12001; i < 16000; i++) ASSERT_EQ(lut[i], 0.0f) << i;
  free(lut);
}

TEST(Resample, LanczosMatchesTheReferenceByteForByte) {
  struct Case {
    int sw, sh, c, dw, dh, kind;
  };
  const Case cases[] = {
      {17, 13, 1, 5, 4, 0},   {17, 13, 1, 5, 4, 2},    {100, 60, 1, 37, 59, 1}, {64, 48, 1, 33, 25, 0},
      {9, 9, 1, 1, 1, 0},     {9, 9, 1, 8, 8, 2},      {10, 5, 1, 7, 12, 0},    {3, 2, 1, 2, 9, 1},
      {1, 1, 1, 1, 4, 0},     {31, 1, 1, 16, 1, 0},    {50, 40, 3, 21, 17, 0},  {20, 11, 4, 19, 11, 2},
      {45, 33, 2, 44, 32, 1}, {211, 97, 1, 100, 48, 2}, {5, 64, 1, 2, 31, 0},
  };
  uint32_t seed = 1;
  for (const Case& k : cases) {
    for (int pad : {0, 3}) {  // tight rows, and rows with a gap after them
      Plane s = make_plane(k.sw, k.sh, k.c, k.sw * k.c + pad, seed++, k.kind);
      const int dstride = k.dw * k.c + pad;
      const std::vector<uint8_t> want = ref_lanczos(s, k.dw, k.dh, dstride);
      const std::vector<uint8_t> got = run_lanczos(s, k.dw, k.dh, dstride);
      ASSERT_EQ(got, want) << k.sw << "x" << k.sh << "x" << k.c << " -> " << k.dw << "x" << k.dh << " pad " << pad;
    }
  }
}

// Many ratios on small planes: last-bit differences in the positions, the
// tap distances or the order of the sums move some bytes by one, and only a
// sweep meets enough of them.
TEST(Resample, LanczosMatchesTheReferenceOverManyRatios) {
  uint32_t seed = 100;
  for (int sw = 1; sw <= 40; sw++)
    for (int dw = 1; dw <= sw; dw++) {
      const int sh = 3 + (sw + dw) % 6, dh = 1 + (sw * 7 + dw * 3) % 13;
      Plane s = make_plane(sw, sh, 1, sw, seed++, (sw + dw) % 3);
      ASSERT_EQ(run_lanczos(s, dw, dh, dw), ref_lanczos(s, dw, dh, dw))
          << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
}

TEST(Resample, SameSizeIsTheIdentityAndConstantsStay) {
  for (int kind = 0; kind < 3; kind++)
    for (auto wh : {std::pair<int, int>{1, 1}, {7, 5}, {16, 16}, {33, 20}}) {
      Plane s = make_plane(wh.first, wh.second, 1, wh.first, 40 + kind, kind);
      EXPECT_EQ(run_lanczos(s, wh.first, wh.second, wh.first), s.px) << wh.first << "x" << wh.second;
    }
  for (uint8_t v : {0, 1, 128, 254, 255}) {
    Plane s{29, 23, 29, 1, std::vector<uint8_t>(29 * 23, v)};
    for (auto wh : {std::pair<int, int>{1, 1}, {13, 40}, {28, 22}, {5, 5}}) {
      const std::vector<uint8_t> out = run_lanczos(s, wh.first, wh.second, wh.first);
      for (uint8_t b : out) ASSERT_EQ(b, v) << int(v) << " -> " << wh.first << "x" << wh.second;
    }
  }
}

TEST(Resample, FirstOutputPixelSitsOnTheFirstSourcePixel) {
  // A lone bright corner sample: pixel (0, 0) sees it with the edge copies
  // to its left and above, so it stays the brightest output.
  Plane s{12, 12, 12, 1, std::vector<uint8_t>(144, 0)};
  s.px[0] = 255;
  const std::vector<uint8_t> out = run_lanczos(s, 6, 6, 6);
  for (size_t i = 1; i < out.size(); i++) EXPECT_LT(out[i], out[0]) << i;
  EXPECT_EQ(out, ref_lanczos(s, 6, 6, 6));
}

TEST(Resample, CheckZvImage) {
  uint8_t b = 0;
  const ZvImage ok = {4, 3, 4, 1, &b};
  EXPECT_EQ(checkZvImage(&ok), 1);
  EXPECT_EQ(checkZvImage(nullptr), 0);
  const ZvImage bad[] = {{0, 3, 4, 1, &b}, {-4, 3, 4, 1, &b}, {4, 0, 4, 1, &b}, {4, 3, 4, 1, nullptr},
                         {4, 3, 4, 0, &b}, {4, 3, 0, 1, &b},  {4, 3, -4, 1, &b}, {4, 3, 4, -1, &b}};
  for (const ZvImage& i : bad) EXPECT_EQ(checkZvImage(&i), 0) << i.width << " " << i.height << " " << i.stride;
}

TEST(Resample, LanczosRefusalsLeaveTheDestinationUntouched) {
  Plane s = make_plane(16, 12, 1, 16, 9, 0);
  std::vector<uint8_t> out(64 * 64, 0x3C);
  const std::vector<uint8_t> untouched = out;
  ZvImage sd = s.desc();
  const ZvImage dsts[] = {
      {0, 6, 8, 1, out.data()},   // no width
      {8, 6, 8, 1, nullptr},      // no pixels
      {17, 6, 17, 1, out.data()}, // wider than the source
      {8, 6, 7, 1, out.data()},   // rows shorter than the width
      {8, 6, 16, 2, out.data()},  // channels differ
      {8, 6, 8, 0, out.data()},
  };
  for (const ZvImage& d : dsts) {
    ZvTransformLanczos(&sd, &d);
    ASSERT_EQ(out, untouched) << d.width << " " << d.stride << " " << d.channels;
  }
  ZvImage d = {8, 6, 8, 1, out.data()};
  ZvTransformLanczos(nullptr, &d);
  ZvTransformLanczos(&sd, nullptr);
  ZvImage noData = sd;
  noData.data = nullptr;
  ZvTransformLanczos(&noData, &d);
  ZvImage shortRows = sd;
  shortRows.stride = 15;
  ZvTransformLanczos(&shortRows, &d);
  ZvImage huge = {1 << 16, 1 << 15, 1 << 16, 1, s.px.data()};  // past the pixel limit
  ZvTransformLanczos(&huge, &d);
  EXPECT_EQ(out, untouched);
}

TEST(Resample, BoxHalvingMatchesItsClosedForm) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // Odd sizes drop the last column and row; widths cross the 16-sample
  // vector step; a shorter destination stops early.
  const Case cases[] = {{2, 2, 1, 1}, {4, 4, 2, 2}, {5, 5, 2, 2}, {7, 3, 3, 1}, {32, 2, 16, 1},
                        {33, 6, 16, 3}, {67, 9, 33, 4}, {100, 7, 50, 3}, {130, 40, 65, 20}, {64, 64, 32, 10}};
  uint32_t seed = 3;
  for (const Case& k : cases) {
    Plane s = make_plane(k.sw, k.sh, 1, k.sw, seed++, 0);
    std::vector<uint8_t> out(static_cast<size_t>(k.dw) * k.dh, 0);
    ZvImage sd = s.desc(), dd = {k.dw, k.dh, 999, 7, out.data()};  // dst stride and channels unused
    ZvDownScaleBox(&sd, &dd);
    for (int y = 0; y < k.dh; y++)
      for (int x = 0; x < k.dw; x++) {
        const uint8_t* p = &s.px[static_cast<size_t>(2 * y) * k.sw + 2 * x];
        const int want = (p[0] + p[1] + p[k.sw] + p[k.sw + 1] + 2) >> 2;
        ASSERT_EQ(out[static_cast<size_t>(y) * k.dw + x], want) << k.sw << "x" << k.sh << " at " << x << "," << y;
      }
  }
}

TEST(Resample, BoxHalvingRoundingAndIgnoredEdge) {
  // Blocks 0,1,1,1 -> 1; 0,0,0,1 -> 0; 1,1,1,2 -> 1; 1,2,2,2 -> 2.
  const uint8_t src4[16] = {0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 2, 1, 2, 2, 2};
  uint8_t out[4] = {9, 9, 9, 9};
  ZvImage s = {4, 4, 4, 1, const_cast<uint8_t*>(src4)}, d = {2, 2, 2, 1, out};
  ZvDownScaleBox(&s, &d);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 2);

  // 5 x 5 into 2 x 2: the last column and row are never read (255 there
  // would lift the averages).
  std::vector<uint8_t> five(25, 10);
  for (int i = 0; i < 5; i++) five[i * 5 + 4] = five[20 + i] = 255;
  uint8_t o2[4] = {};
  ZvImage s5 = {5, 5, 5, 1, five.data()}, d2 = {2, 2, 2, 1, o2};
  ZvDownScaleBox(&s5, &d2);
  for (uint8_t v : o2) EXPECT_EQ(v, 10);
}

TEST(Resample, BoxHalvingInPlaceAndRefusals) {
  // Halving into the source's own memory (rows overlap the first source
  // rows) still gives the closed form.
  Plane s = make_plane(80, 6, 1, 80, 77, 0);
  const std::vector<uint8_t> orig = s.px;
  ZvImage sd = s.desc(), dd = {40, 3, 40, 1, s.px.data()};
  ZvDownScaleBox(&sd, &dd);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 40; x++) {
      const uint8_t* p = &orig[static_cast<size_t>(2 * y) * 80 + 2 * x];
      ASSERT_EQ(s.px[static_cast<size_t>(y) * 40 + x], (p[0] + p[1] + p[80] + p[81] + 2) >> 2) << x << "," << y;
    }

  Plane t = make_plane(10, 8, 1, 10, 78, 0);
  std::vector<uint8_t> out(64, 0x77);
  const std::vector<uint8_t> untouched = out;
  ZvImage td = t.desc();
  const ZvImage dsts[] = {{6, 4, 6, 1, out.data()}, {5, 5, 5, 1, out.data()}, {5, 0, 5, 1, out.data()},
                          {0, 4, 5, 1, out.data()}, {5, 4, 5, 1, nullptr}};
  for (const ZvImage& d : dsts) {
    ZvDownScaleBox(&td, &d);
    ASSERT_EQ(out, untouched) << d.width << "x" << d.height;
  }
  ZvImage d = {5, 4, 5, 1, out.data()};
  ZvDownScaleBox(nullptr, &d);
  ZvDownScaleBox(&td, nullptr);
  EXPECT_EQ(out, untouched);
}

namespace {

uint64_t fnv1a(const void* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  return h;
}

}  // namespace

// The same bytes on every build (the table's sines, the float scale and the
// sums are all fixed): digests of the table and of one resampling.
TEST(Resample, SameBytesOnEveryBuild) {
  float* lut = create_lanczos_lookup();
  ASSERT_NE(lut, nullptr);
  const uint64_t table = fnv1a(lut, 16000 * sizeof(float));
  free(lut);
  Plane s = make_plane(123, 77, 1, 123, 2024, 0);
  const std::vector<uint8_t> out = run_lanczos(s, 61, 50, 61);
  const uint64_t image = fnv1a(out.data(), out.size());
  EXPECT_EQ(table, 0x589c1279f6b1e5c2ull);
  EXPECT_EQ(image, 0x44e3510f6755fd0full);
}
