// Full-size sequential decoding against libjpeg-turbo: planes bit-exact, RGB
// within 1, 32-bit formats as permutations of RGB888, turns as rotations of
// the plain decode, coefficients as the peer's x steps; buffers guarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "support/peer.h"
#include "support/pipe_util.h"

namespace {

using pt::Bytes;

struct Sampling {
  const char* name;
  const char* args;
};
const Sampling kSamplings[] = {
    {"420", "-sample 2x2"}, {"422", "-sample 2x1"}, {"440", "-sample 1x2"},
    {"444", "-sample 1x1"}, {"411", "-sample 4x1"},
};
struct Size {
  int w, h;
};
const Size kSizes[] = {{1, 1}, {7, 5}, {333, 217}};

Bytes MakeJpeg(int w, int h, const std::string& args, uint32_t seed = 7) {
  pt::Image im = pt::synthetic(w, h, 3, seed);
  return pt::cjpeg(im, "-quality 90 " + args);
}

// Upsampled (replicated) sample of component c at full-resolution (X, Y),
// from libjpeg's raw planes.
uint8_t Up(const pt::RefPlanes& p, const pt::RefHeader& hd, int c, int X, int Y) {
  const int fx = hd.max_h / hd.comps[c].h, fy = hd.max_v / hd.comps[c].v;
  return p.plane[c][static_cast<size_t>(Y / fy) * p.w[c] + X / fx];
}

// The buffer the decoder must write for a YUV format, built from the
// oracle's planes by replication and the format's point sampling.
Bytes ExpectedYuv(const pt::RefPlanes& p, const pt::RefHeader& hd, int32_t f, int W, int H) {
  Bytes out(pt::output_bytes(f, W, H));
  const int cw = (W + 1) / 2, ch = (H + 1) / 2;
  auto Y = [&](int x, int y) { return Up(p, hd, 0, x, y); };
  auto U = [&](int x, int y) { return Up(p, hd, 1, x, y); };
  auto V = [&](int x, int y) { return Up(p, hd, 2, x, y); };
  if (f == 17) {
    const size_t rs = (2 * static_cast<size_t>(W) + 3) & ~size_t{3};
    for (int y = 0; y < H; ++y)
      for (int k = 0; k < cw; ++k) {
        uint8_t* q = &out[y * rs + 4 * k];
        const int x = 2 * k;
        q[0] = Y(x, y), q[1] = U(x, y), q[2] = Y(x + 1 < W ? x + 1 : x, y), q[3] = V(x, y);
      }
    return out;
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out[static_cast<size_t>(y) * W + x] = Y(x, y);
  uint8_t* u = &out[static_cast<size_t>(W) * H];
  switch (f) {
    case 2: {
      // All components at full size go through the merged writer, whose
      // I420 chroma is the truncated mean of each pixel pair (an odd last
      // pixel copied); the other samplings point-sample the even pixel.
      const bool mean = hd.comps.size() == 3 && hd.comps[1].h == hd.max_h && hd.comps[1].v == hd.max_v &&
                        hd.max_v == 1;
      auto Pair = [&](int c, int x, int y) {
        const uint8_t a = Up(p, hd, c, x, y);
        return mean && x + 1 < W ? static_cast<uint8_t>((a + Up(p, hd, c, x + 1, y)) >> 1) : a;
      };
      for (int j = 0; j < ch; ++j)
        for (int k = 0; k < cw; ++k) {
          u[j * cw + k] = Pair(1, 2 * k, 2 * j);
          u[cw * ch + j * cw + k] = Pair(2, 2 * k, 2 * j);
        }
      break;
    }
    case 3:
      for (int y = 0; y < H; ++y)
        for (int k = 0; k < cw; ++k) {
          u[y * cw + k] = U(2 * k, y);
          u[cw * H + y * cw + k] = V(2 * k, y);
        }
      break;
    case 14:
      for (int j = 0; j < ch; ++j)
        for (int x = 0; x < W; ++x) {
          u[j * W + x] = U(x, 2 * j);
          u[W * ch + j * W + x] = V(x, 2 * j);
        }
      break;
    case 15:
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          u[y * W + x] = U(x, y);
          u[static_cast<size_t>(W) * H + y * W + x] = V(x, y);
        }
      break;
    case 18:
    case 19: {
      const int rs = (W + 1) & ~1;
      for (int j = 0; j < ch; ++j)
        for (int k = 0; k < cw; ++k) {
          const uint8_t a = f == 18 ? V(2 * k, 2 * j) : U(2 * k, 2 * j);
          const uint8_t b = f == 18 ? U(2 * k, 2 * j) : V(2 * k, 2 * j);
          u[j * rs + 2 * k] = a;
          u[j * rs + 2 * k + 1] = b;
        }
      break;
    }
  }
  return out;
}

int MaxDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  int m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

// First differing index, for messages.
long FirstDiff(const Bytes& a, const Bytes& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// The agreement the RGB checks rely on, confirmed on one photograph: the
// integer conversion differs from libjpeg-turbo's by at most one level.
TEST(DecodeFull, RgbWithinOneOfPeerOnAPhotograph) {
  pt::Image photo = pt::load_corpus("kodak/kodim01.png");
  ASSERT_GT(photo.w, 0);
  Bytes jpg = pt::cjpeg(photo, "-quality 90 -sample 2x2");
  pt::Image ref;
  ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false));
  pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, photo.w, photo.h);
  ASSERT_EQ(r.ok, 1) << "error " << r.error;
  EXPECT_TRUE(r.guards_ok);
  EXPECT_LE(MaxDiff(r.out.data(), ref.px.data(), ref.px.size()), 1);
}

// Every YUV format from every sampling, bit-exact against the raw planes.
TEST(DecodeFull, YuvFormatsEqualPeerRawPlanes) {
  const int32_t formats[] = {2, 3, 14, 15, 17, 18, 19};
  for (const Sampling& s : kSamplings)
    for (const Size& z : kSizes) {
      Bytes jpg = MakeJpeg(z.w, z.h, s.args);
      ASSERT_FALSE(jpg.empty());
      pt::RefHeader hd;
      pt::RefPlanes planes;
      ASSERT_TRUE(pt::ref_read_header(jpg, &hd));
      ASSERT_TRUE(pt::ref_read_raw(jpg, &planes));
      for (int32_t f : formats) {
        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) + " format " +
                     std::to_string(f));
        pt::DecodeResult r = pt::decode_jpeg(jpg, f, z.w, z.h);
        ASSERT_EQ(r.ok, 1) << "error " << r.error;
        EXPECT_TRUE(r.guards_ok);
        Bytes want = ExpectedYuv(planes, hd, f, z.w, z.h);
        EXPECT_EQ(FirstDiff(r.out, want), -1);
      }
    }
}

// Packed formats: RGB888 within 1 of the peer, the 32-bit ones the same
// bytes in their own order.
TEST(DecodeFull, PackedFormatsFollowRgb) {
  for (const Sampling& s : kSamplings)
    for (const Size& z : kSizes) {
      SCOPED_TRACE(std::string(s.name) + " " + std::to_string(z.w) + "x" + std::to_string(z.h));
      Bytes jpg = MakeJpeg(z.w, z.h, s.args, 11);
      pt::Image ref;
      ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false));
      pt::DecodeResult rgb = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, z.w, z.h);
      ASSERT_EQ(rgb.ok, 1) << "error " << rgb.error;
      EXPECT_TRUE(rgb.guards_ok);
      EXPECT_LE(MaxDiff(rgb.out.data(), ref.px.data(), ref.px.size()), 1);
      struct {
        int32_t f;
        int order[4];  // source channel (0 R, 1 G, 2 B, 3 alpha 255)
      } packed[] = {{5, {3, 0, 1, 2}}, {7, {0, 1, 2, 3}}, {8, {2, 1, 0, 3}}};
      for (const auto& p : packed) {
        pt::DecodeResult r = pt::decode_jpeg(jpg, p.f, z.w, z.h);
        ASSERT_EQ(r.ok, 1) << "format " << p.f;
        EXPECT_TRUE(r.guards_ok) << "format " << p.f;
        Bytes want(r.out.size());
        for (size_t i = 0; i < static_cast<size_t>(z.w) * z.h; ++i)
          for (int c = 0; c < 4; ++c) want[4 * i + c] = p.order[c] == 3 ? 255 : rgb.out[3 * i + p.order[c]];
        EXPECT_EQ(FirstDiff(r.out, want), -1) << "format " << p.f;
      }
    }
}

// Quarter turns carried by the steps equal the rotation of the plain decode,
// and write exactly the turned buffer.
TEST(DecodeFull, TurnsEqualRotatedPlainDecode) {
  const struct {
    int32_t f;
    int bpp;
  } formats[] = {{1, 3}, {5, 4}, {7, 4}, {8, 4}};
  const Size sizes[] = {{7, 5}, {333, 217}, {1, 9}, {97, 160}};
  for (const Size& z : sizes)
    for (const char* sampling : {"-sample 2x2", "-sample 1x1", "-sample 2x1"}) {
      Bytes jpg = MakeJpeg(z.w, z.h, sampling, 5);
      for (const auto& fm : formats) {
        pt::DecodeResult plain = pt::decode_jpeg(jpg, fm.f, z.w, z.h);
        ASSERT_EQ(plain.ok, 1);
        for (int q = 1; q <= 3; ++q) {
          SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " " + sampling + " format " +
                       std::to_string(fm.f) + " turns " + std::to_string(q));
          const int bw = (q & 1) ? z.h : z.w, bh = (q & 1) ? z.w : z.h;
          pt::DecodeResult r = pt::decode_jpeg(jpg, fm.f, bw, bh, static_cast<uint32_t>(q) << 2);
          ASSERT_EQ(r.ok, 1) << "error " << r.error;
          EXPECT_TRUE(r.guards_ok);
          EXPECT_EQ(FirstDiff(r.out, pt::rotate_packed(plain.out, z.w, z.h, fm.bpp, q)), -1);
        }
      }
    }
}

// Restart markers in the entropy data (every MCU row, every 5 MCUs) decode
// to the same pixels as the peer's.
TEST(DecodeFull, RestartIntervalsMatchPeer) {
  for (const char* restart : {"-restart 1", "-restart 5B", "-restart 1B"})
    for (const char* sampling : {"-sample 2x2", "-sample 1x1"}) {
      SCOPED_TRACE(std::string(restart) + " " + sampling);
      Bytes jpg = MakeJpeg(333, 217, std::string(restart) + " " + sampling, 3);
      pt::RefHeader hd;
      pt::RefPlanes planes;
      ASSERT_TRUE(pt::ref_read_header(jpg, &hd));
      ASSERT_GT(hd.restart_interval, 0);
      ASSERT_TRUE(pt::ref_read_raw(jpg, &planes));
      pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_YUV444P, 333, 217);
      ASSERT_EQ(r.ok, 1) << "error " << r.error;
      EXPECT_EQ(FirstDiff(r.out, ExpectedYuv(planes, hd, TELV_COLOR_YUV444P, 333, 217)), -1);
    }
}

// Coefficient output: per MCU in raster order, the blocks of the MCU, each
// coefficient times its step (saturated to 16 bits).
TEST(DecodeFull, CoefficientsEqualPeerTimesSteps) {
  for (const Sampling& s : kSamplings)
    for (const Size& z : {Size{7, 5}, Size{333, 217}}) {
      SCOPED_TRACE(std::string(s.name) + " " + std::to_string(z.w) + "x" + std::to_string(z.h));
      Bytes jpg = MakeJpeg(z.w, z.h, s.args, 9);
      pt::RefHeader hd;
      ASSERT_TRUE(pt::ref_read_coefficients(jpg, &hd));
      const size_t bytes = pt::coefficient_bytes(jpg);
      ASSERT_GT(bytes, 0u);
      pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_DCT, z.w, z.h, 0, bytes);
      ASSERT_EQ(r.ok, 1) << "error " << r.error;
      EXPECT_TRUE(r.guards_ok);
      std::vector<int16_t> got(bytes / 2);
      std::memcpy(got.data(), r.out.data(), bytes);
      const int mw = 8 * hd.max_h, mh = 8 * hd.max_v;
      const int cols = (z.w + mw - 1) / mw, rows = (z.h + mh - 1) / mh;
      size_t i = 0;
      long bad = -1;
      for (int R = 0; R < rows; ++R)
        for (int C = 0; C < cols; ++C)
          for (const pt::RefComponent& c : hd.comps)
            for (int by = 0; by < c.v; ++by)
              for (int bx = 0; bx < c.h; ++bx, i += 64) {
                const int16_t* b = c.block(C * c.h + bx, R * c.v + by);
                for (int k = 0; k < 64; ++k) {
                  const int v = std::clamp(int(b[k]) * int(c.quant[k]), -32768, 32767);
                  if (got[i + k] != v && bad < 0) bad = static_cast<long>(i + k);
                }
              }
      EXPECT_EQ(i, got.size());
      EXPECT_EQ(bad, -1);
    }
}

// Steps raised to 255 in a file coded with steps of 1: the products leave
// 16 bits and must come out saturated, never wrapped into the wrong sign.
TEST(DecodeFull, CoefficientProductsSaturate) {
  Bytes jpg = MakeJpeg(64, 48, "-quality 100 -sample 1x1", 13);
  // The first DQT's tables (8-bit steps) all become 255.
  for (size_t i = 2; i + 4 < jpg.size(); ++i) {
    if (jpg[i] != 0xFF || jpg[i + 1] != 0xDB) continue;
    const size_t len = (size_t(jpg[i + 2]) << 8) | jpg[i + 3];
    for (size_t p = i + 4; p + 65 <= i + 2 + len; p += 65) {
      ASSERT_EQ(jpg[p] >> 4, 0);  // 8-bit precision
      std::fill(jpg.begin() + static_cast<long>(p) + 1, jpg.begin() + static_cast<long>(p) + 65, 255);
    }
    break;
  }
  pt::RefHeader hd;
  ASSERT_TRUE(pt::ref_read_coefficients(jpg, &hd));
  ASSERT_EQ(hd.comps[0].quant[0], 255);
  const size_t bytes = pt::coefficient_bytes(jpg);
  pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_DCT, 64, 48, 0, bytes);
  ASSERT_EQ(r.ok, 1);
  std::vector<int16_t> got(bytes / 2);
  std::memcpy(got.data(), r.out.data(), bytes);
  // 4:4:4, 8 x 6 MCUs of Y, Cb, Cr blocks.
  int saturated = 0;
  size_t i = 0;
  for (int R = 0; R < 6; ++R)
    for (int C = 0; C < 8; ++C)
      for (const pt::RefComponent& c : hd.comps)
        for (int k = 0; k < 64; ++k, ++i) {
          const int product = int(c.block(C, R)[k]) * int(c.quant[k]);
          const int want = std::clamp(product, -32768, 32767);
          if (want != product) ++saturated;
          ASSERT_EQ(got[i], want) << "coefficient " << i;
        }
  EXPECT_GT(saturated, 0);
}

// The same pixels over every kind of input stream.
TEST(DecodeFull, EveryStreamKindDecodesTheSame) {
  Bytes jpg = MakeJpeg(333, 217, "-sample 2x2 -restart 2", 21);
  pt::DecodeResult mem = pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, 333, 217);
  ASSERT_EQ(mem.ok, 1);
  for (pt::Source src : {pt::Source::kPath, pt::Source::kFile, pt::Source::kCallbacks}) {
    pt::DecodeResult r = pt::decode_jpeg_from(src, jpg, TELV_COLOR_RGBA8888, 333, 217);
    ASSERT_EQ(r.ok, 1) << "source " << static_cast<int>(src) << " error " << r.error;
    EXPECT_EQ(FirstDiff(r.out, mem.out), -1) << "source " << static_cast<int>(src);
  }
}

// A larger photograph, the fast 1:1 writers' ground: 4:2:0 and 4:4:4 to
// the 32-bit formats.
TEST(DecodeFull, PhotographToFastPathFormats) {
  pt::Image photo = pt::load_corpus("kodak/kodim23.png");
  ASSERT_GT(photo.w, 0);
  for (const char* sampling : {"-sample 2x2", "-sample 1x1", "-sample 2x1", "-sample 1x2"}) {
    Bytes jpg = pt::cjpeg(photo, std::string("-quality 90 ") + sampling);
    pt::Image ref;
    ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false));
    for (int32_t f : {TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888}) {
      pt::DecodeResult r = pt::decode_jpeg(jpg, f, photo.w, photo.h);
      ASSERT_EQ(r.ok, 1) << sampling << " format " << f;
      EXPECT_TRUE(r.guards_ok);
      int m = 0;
      for (size_t i = 0; i < static_cast<size_t>(photo.w) * photo.h; ++i)
        for (int c = 0; c < 3; ++c) {
          const int ours = r.out[4 * i + (f == TELV_COLOR_RGBA8888 ? c : 2 - c)];
          m = std::max(m, std::abs(ours - int(ref.px[3 * i + c])));
        }
      EXPECT_LE(m, 1) << sampling << " format " << f;
    }
  }
}

}  // namespace
