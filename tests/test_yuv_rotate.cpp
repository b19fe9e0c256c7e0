// YUV turns and mirrors: every code on every layout against an index map
// taken from the codes' definitions (turns, then mirror), over odd and even
// sizes, luma-only, on exact-size buffers; round trips; refused arguments;
// the EXIF orientation and option tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pelm/driver/transform.h"
#include "pelm_transform.h"
#include "support/test_util.h"

namespace {

using RotateFn = void (*)(PelmTransformCode, const uint8_t*, uint8_t*, int32_t, int32_t, uint32_t);

// Chroma subsampling of a layout in the source's own orientation.
struct Layout {
  const char* name;
  RotateFn fn;
  bool halfW, halfH;
};
const Layout kLayouts[] = {
    {"420", rotate_yuv420_keep_ratio, true, true},
    {"422", rotate_yuv422_H2V1_keep_ratio, true, false},
    {"440", rotate_yuv422_H1V2_keep_ratio, false, true},
    {"444", rotate_yuv444_keep_ratio, false, false},
};
const PelmTransformCode kCodes[] = {0x04, 0x08, 0x0C, 0x60, 0x64, 0x68, 0x6C};

struct Dims {
  int w, h;
};

Dims chroma_of(const Layout& l, Dims d) { return {l.halfW ? (d.w + 1) / 2 : d.w, l.halfH ? (d.h + 1) / 2 : d.h}; }

// Turns a plane of sw x sh clockwise q times then mirrors it, one step at a
// time, as the code's bits read; returns the output and its size.
std::vector<uint8_t> oracle_plane(const uint8_t* src, Dims s, PelmTransformCode code, Dims* out) {
  std::vector<uint8_t> a(src, src + static_cast<size_t>(s.w) * s.h);
  Dims d = s;
  for (uint32_t q = 0; q < ((code >> 2) & 3); q++) {
    // One quarter turn clockwise: new (x, y) = old (y, oldH - 1 - x).
    std::vector<uint8_t> b(a.size());
    const Dims n = {d.h, d.w};
    for (int y = 0; y < n.h; y++)
      for (int x = 0; x < n.w; x++) b[static_cast<size_t>(y) * n.w + x] = a[static_cast<size_t>(d.h - 1 - x) * d.w + y];
    a.swap(b);
    d = n;
  }
  if (code & 0x60) {
    for (int y = 0; y < d.h; y++)
      for (int x = 0; x < d.w / 2; x++)
        std::swap(a[static_cast<size_t>(y) * d.w + x], a[static_cast<size_t>(y) * d.w + d.w - 1 - x]);
  }
  *out = d;
  return a;
}

// Source of ws x hs in a layout, in one exact-size heap block.
std::vector<uint8_t> make_source(const Layout& l, Dims s, bool lumaOnly, uint32_t seed) {
  const Dims c = chroma_of(l, s);
  std::vector<uint8_t> v(static_cast<size_t>(s.w) * s.h + (lumaOnly ? 0 : 2 * static_cast<size_t>(c.w) * c.h));
  pt::Rng rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng.below(256));
  return v;
}

std::vector<uint8_t> oracle(const Layout& l, const std::vector<uint8_t>& src, Dims s, PelmTransformCode code,
                            bool lumaOnly) {
  Dims o;
  std::vector<uint8_t> out = oracle_plane(src.data(), s, code, &o);
  if (lumaOnly) return out;
  const Dims c = chroma_of(l, s);
  const size_t ysz = static_cast<size_t>(s.w) * s.h, csz = static_cast<size_t>(c.w) * c.h;
  for (int p = 0; p < 2; p++) {
    std::vector<uint8_t> cp = oracle_plane(src.data() + ysz + p * csz, c, code, &o);
    out.insert(out.end(), cp.begin(), cp.end());
  }
  return out;
}

const Dims kSizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {5, 3}, {3, 5}, {4, 2}, {2, 4},
                       {7, 9}, {8, 8}, {16, 1}, {1, 17}, {33, 17}, {67, 5}, {40, 70}};

}  // namespace

TEST(YuvRotate, EveryCodeLayoutAndSizeMatchesTheIndexMap) {
  uint32_t seed = 1;
  for (const Layout& l : kLayouts) {
    for (PelmTransformCode code : kCodes) {
      for (Dims s : kSizes) {
        for (int lumaOnly = 0; lumaOnly < 2; lumaOnly++) {
          const std::vector<uint8_t> src = make_source(l, s, lumaOnly, seed++);
          const std::vector<uint8_t> want = oracle(l, src, s, code, lumaOnly);
          ASSERT_EQ(want.size(), src.size()) << l.name;  // chroma bytes C are the same both sides
          std::vector<uint8_t> dst(src.size(), 0xA5);
          const Dims o = pelm_transform_swaps(code) ? Dims{s.h, s.w} : s;
          l.fn(code, src.data(), dst.data(), o.w, o.h, lumaOnly);
          ASSERT_EQ(dst, want) << l.name << " code " << code << " out " << o.w << "x" << o.h
                               << " lumaOnly " << lumaOnly;
        }
      }
    }
  }
}

// After a swapping code 4:2:2 chroma is laid out as 4:4:0 and the reverse:
// the output buffer sizes of the two small cases that show it.
TEST(YuvRotate, SwappingCodesExchange422And440) {
  // 4:4:0, output 5 x 4 under 0x04: source 4 x 5, chroma 4 x 3 -> 3 x 4.
  std::vector<uint8_t> s440 = make_source(kLayouts[2], {4, 5}, false, 7);
  ASSERT_EQ(s440.size(), 20u + 2 * 12);
  std::vector<uint8_t> d(s440.size(), 0);
  rotate_yuv422_H1V2_keep_ratio(0x04, s440.data(), d.data(), 5, 4, 0);
  EXPECT_EQ(d, oracle(kLayouts[2], s440, {4, 5}, 0x04, false));
  // The result is a 4:2:2 buffer of 5 x 4: turning it back with the 4:2:2
  // call restores the source.
  std::vector<uint8_t> back(d.size(), 0);
  rotate_yuv422_H2V1_keep_ratio(0x0C, d.data(), back.data(), 4, 5, 0);
  EXPECT_EQ(back, s440);

  // 4:2:2, output 4 x 5 under 0x64: source 5 x 4, chroma 3 x 4 -> 4 x 3.
  std::vector<uint8_t> s422 = make_source(kLayouts[1], {5, 4}, false, 8);
  ASSERT_EQ(s422.size(), 20u + 2 * 12);
  std::vector<uint8_t> e(s422.size(), 0);
  rotate_yuv422_H2V1_keep_ratio(0x64, s422.data(), e.data(), 4, 5, 0);
  EXPECT_EQ(e, oracle(kLayouts[1], s422, {5, 4}, 0x64, false));
  std::vector<uint8_t> back2(e.size(), 0);
  rotate_yuv422_H1V2_keep_ratio(0x64, e.data(), back2.data(), 5, 4, 0);
  EXPECT_EQ(back2, s422);
}

TEST(YuvRotate, SmallCasesByHand) {
  // 1 x 1: every code copies all three bytes.
  for (const Layout& l : kLayouts)
    for (PelmTransformCode code : kCodes) {
      const uint8_t src[3] = {10, 20, 30};
      uint8_t dst[3] = {0, 0, 0};
      l.fn(code, src, dst, 1, 1, 0);
      EXPECT_EQ(dst[0], 10);
      EXPECT_EQ(dst[1], 20);
      EXPECT_EQ(dst[2], 30);
    }
  // I420 output 4 x 2 under 0x04 from a 2 x 4 source: output row 0 is the
  // first source column read upwards; the 1 x 2 chroma column becomes a row,
  // bottom sample first.
  const uint8_t src[8 + 2 + 2] = {1, 2, 3, 4, 5, 6, 7, 8, 50, 51, 60, 61};
  uint8_t dst[12] = {};
  rotate_yuv420_keep_ratio(0x04, src, dst, 4, 2, 0);
  const uint8_t want[12] = {7, 5, 3, 1, 8, 6, 4, 2, 51, 50, 61, 60};
  for (int i = 0; i < 12; i++) EXPECT_EQ(dst[i], want[i]) << i;
}

TEST(YuvRotate, LumaOnlyLeavesTheChromaAreaAlone) {
  const Dims s = {7, 5};
  std::vector<uint8_t> src = make_source(kLayouts[0], s, false, 3);
  for (PelmTransformCode code : kCodes) {
    std::vector<uint8_t> dst(src.size(), 0xEE);
    const Dims o = pelm_transform_swaps(code) ? Dims{s.h, s.w} : s;
    rotate_yuv420_keep_ratio(code, src.data(), dst.data(), o.w, o.h, 1);
    for (size_t i = 35; i < dst.size(); i++) ASSERT_EQ(dst[i], 0xEE) << code;
    std::vector<uint8_t> y(src.begin(), src.begin() + 35);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 35), oracle(kLayouts[0], y, s, code, true));
  }
}

TEST(YuvRotate, RefusedArgumentsWriteNothing) {
  const Dims s = {6, 4};
  for (const Layout& l : kLayouts) {
    std::vector<uint8_t> src = make_source(l, s, false, 5);
    std::vector<uint8_t> dst(src.size(), 0x5A);
    const std::vector<uint8_t> untouched = dst;
    for (PelmTransformCode bad : {0x00u, 0x10u, 0x61u, 0x05u, 0x70u, 0x6Du, 0xFFFFFFFFu}) {
      l.fn(bad, src.data(), dst.data(), s.w, s.h, 0);
      ASSERT_EQ(dst, untouched) << l.name << " code " << bad;
    }
    const int32_t badDims[][2] = {{0, 4}, {6, 0}, {-1, 4}, {6, -3}, {INT32_MIN, INT32_MIN}};
    for (auto& b : badDims) {
      l.fn(0x08, src.data(), dst.data(), b[0], b[1], 0);
      ASSERT_EQ(dst, untouched) << l.name;
    }
    // A size that no buffer can hold is refused before anything is touched.
    l.fn(0x08, src.data(), dst.data(), INT32_MAX, INT32_MAX, 0);
    l.fn(0x04, src.data(), dst.data(), 1 << 16, 1 << 15, 1);
    ASSERT_EQ(dst, untouched) << l.name;
    l.fn(0x08, nullptr, dst.data(), s.w, s.h, 0);
    l.fn(0x08, src.data(), nullptr, s.w, s.h, 0);
    ASSERT_EQ(dst, untouched) << l.name;
  }
}

// A code and its inverse restore the buffer; for 4:2:2 and 4:4:0 the second
// call after a swapping code uses the other layout's function.
TEST(YuvRotate, InversesRestoreTheBuffer) {
  struct Pair {
    PelmTransformCode a, b;
  };
  const Pair pairs[] = {{0x04, 0x0C}, {0x0C, 0x04}, {0x08, 0x08}, {0x60, 0x60},
                        {0x68, 0x68}, {0x64, 0x64}, {0x6C, 0x6C}};
  const int other[4] = {0, 2, 1, 3};
  for (int li = 0; li < 4; li++) {
    for (const Pair& p : pairs) {
      for (Dims s : {Dims{9, 7}, Dims{10, 6}, Dims{1, 5}}) {
        const std::vector<uint8_t> src = make_source(kLayouts[li], s, false, 11);
        std::vector<uint8_t> mid(src.size()), back(src.size());
        const bool swaps = pelm_transform_swaps(p.a);
        const Dims o = swaps ? Dims{s.h, s.w} : s;
        kLayouts[li].fn(p.a, src.data(), mid.data(), o.w, o.h, 0);
        kLayouts[swaps ? other[li] : li].fn(p.b, mid.data(), back.data(), s.w, s.h, 0);
        ASSERT_EQ(back, src) << kLayouts[li].name << " " << p.a;
      }
    }
  }
}

TEST(YuvRotate, ExifOrientationAndOptionTables) {
  const PelmTransformCode exif[10] = {0, 0, 0x60, 0x08, 0x68, 0x64, 0x04, 0x6C, 0x0C, 0};
  for (int o = 0; o <= 9; o++) EXPECT_EQ(pelm_transform_from_exif(o), exif[o]) << o;
  EXPECT_EQ(pelm_transform_from_exif(-1), 0u);
  EXPECT_EQ(pelm_transform_from_exif(0x10006), 0u);

  const PelmTransformCode opt[8] = {0, 0x04, 0x08, 0x0C, 0x60, 0x64, 0x68, 0x6C};
  for (int r = 0; r <= 7; r++) EXPECT_EQ(pelm_transform_from_option(r, 6), opt[r]) << r;
  EXPECT_EQ(pelm_transform_from_option(8, 6), 0x04u);
  EXPECT_EQ(pelm_transform_from_option(8, 1), 0u);
  EXPECT_EQ(pelm_transform_from_option(8, 0), 0u);   // no EXIF record
  EXPECT_EQ(pelm_transform_from_option(8, 12), 0u);
  EXPECT_EQ(pelm_transform_from_option(9, 6), 0u);
  EXPECT_EQ(pelm_transform_from_option(-1, 6), 0u);

  for (PelmTransformCode c : kCodes) EXPECT_TRUE(pelm_transform_valid(c));
  for (PelmTransformCode c : {0x00u, 0x01u, 0x10u, 0x20u, 0x40u, 0x61u, 0x6Eu}) EXPECT_FALSE(pelm_transform_valid(c));
}

// CMYK and YCCK images: four full planes, each turned like a luma plane.
TEST(YuvRotate, FourFullPlanes) {
  for (PelmTransformCode code : kCodes)
    for (Dims s : {Dims{1, 1}, Dims{5, 3}, Dims{8, 11}}) {
      const size_t n = static_cast<size_t>(s.w) * s.h;
      std::vector<uint8_t> src(4 * n);
      pt::Rng rng(code + s.w);
      for (auto& b : src) b = static_cast<uint8_t>(rng.below(256));
      std::vector<uint8_t> want;
      for (int p = 0; p < 4; p++) {
        Dims o;
        const std::vector<uint8_t> pl = oracle_plane(src.data() + p * n, s, code, &o);
        want.insert(want.end(), pl.begin(), pl.end());
      }
      std::vector<uint8_t> dst(src.size(), 0);
      const Dims o = pelm_transform_swaps(code) ? Dims{s.h, s.w} : s;
      ASSERT_TRUE(pelm_rotate_full_planes(code, src.data(), dst.data(), o.w, o.h, 4));
      ASSERT_EQ(dst, want) << code << " " << s.w << "x" << s.h;
    }
  std::vector<uint8_t> a(16, 1), b(16, 2);
  EXPECT_FALSE(pelm_rotate_full_planes(0, a.data(), b.data(), 2, 2, 4));
  EXPECT_FALSE(pelm_rotate_full_planes(0x04, a.data(), b.data(), 0, 2, 4));
  EXPECT_FALSE(pelm_rotate_full_planes(0x04, a.data(), b.data(), 2, 2, 0));
  EXPECT_FALSE(pelm_rotate_full_planes(0x04, nullptr, b.data(), 2, 2, 4));
  EXPECT_FALSE(pelm_rotate_full_planes(0x04, a.data(), b.data(), 1 << 16, 1 << 15, 4));
  EXPECT_EQ(b, std::vector<uint8_t>(16, 2));
}
