// YCbCr output stage driven directly: a hand-built decoder state and
// upsampled rows go through the converters; every output format is compared
// with the test's own closed forms (four-sample taps, nearest samples,
// repetition) laid out by the test's own plane writer, with guard bytes on
// both sides of the buffer. Also the converter choice and buffer rotations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/output.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegdec.h"
#include "support/test_util.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Samples of an image, one plane per component.
struct Ycc {
  int w = 0, h = 0;
  std::vector<uint8_t> p[3];
  uint8_t at(int c, int x, int y) const { return p[c][static_cast<size_t>(y) * w + x]; }
  void resize(int ww, int hh) {
    w = ww, h = hh;
    for (auto& v : p) v.assign(static_cast<size_t>(w) * h, 0);
  }
  uint8_t& ref(int c, int x, int y) { return p[c][static_cast<size_t>(y) * w + x]; }
};

Ycc RandomYcc(int w, int h, uint32_t seed) {
  pt::Rng rng(seed);
  Ycc im;
  im.resize(w, h);
  for (auto& v : im.p)
    for (auto& s : v) s = static_cast<uint8_t>(rng.next());
  return im;
}

// Closed form of the four-sample rule: output (n, j) averages rows
// (j*H + H/4) / oh and (j*H + 3H/4) / oh and columns likewise, each sum
// divided by four and truncated.
Ycc FourTap(const Ycc& src, int ow, int oh) {
  const int64_t W = src.w, H = src.h;
  Ycc out;
  out.resize(ow, oh);
  for (int j = 0; j < oh; ++j) {
    const int r1 = static_cast<int>((j * H + H / 4) / oh), r2 = static_cast<int>((j * H + 3 * H / 4) / oh);
    for (int n = 0; n < ow; ++n) {
      const int c1 = static_cast<int>((n * W + W / 4) / ow), c2 = static_cast<int>((n * W + 3 * W / 4) / ow);
      for (int c = 0; c < 3; ++c)
        out.ref(c, n, j) = static_cast<uint8_t>(
            (src.at(c, c1, r1) + src.at(c, c2, r1) + src.at(c, c1, r2) + src.at(c, c2, r2)) >> 2);
    }
  }
  return out;
}

// Closed form of nearest-sample scaling: (n, j) takes row (j*H + H/2) / oh
// and column (n*W + W/2) / ow.
Ycc Nearest(const Ycc& src, int ow, int oh) {
  const int64_t W = src.w, H = src.h;
  Ycc out;
  out.resize(ow, oh);
  for (int j = 0; j < oh; ++j) {
    const int r = static_cast<int>((j * H + H / 2) / oh);
    for (int n = 0; n < ow; ++n) {
      const int c = static_cast<int>((n * W + W / 2) / ow);
      for (int k = 0; k < 3; ++k) out.ref(k, n, j) = src.at(k, c, r);
    }
  }
  return out;
}

void ToRgb(int y, int cb, int cr, uint8_t rgb[3]) {
  const int u = cb - 128, v = cr - 128;
  rgb[0] = static_cast<uint8_t>(Clamp(y + ((22971 * v + 8192) >> 14)));
  rgb[1] = static_cast<uint8_t>(Clamp(y + ((-11277 * u - 23401 * v + 16384) >> 15)));
  rgb[2] = static_cast<uint8_t>(Clamp(y + ((29033 * u + 8192) >> 14)));
}

bool Packed(int f) { return f == 1 || f == 5 || f == 7 || f == 8; }
int Bpp(int f) { return f == 1 ? 3 : 4; }

// Byte size of a bw x bh buffer in each layout.
size_t LayoutBytes(int f, int bw, int bh) {
  const size_t n = static_cast<size_t>(bw) * bh, w2 = (bw + 1) / 2, h2 = (bh + 1) / 2;
  switch (f) {
    case 1: return 3 * n;
    case 5: case 7: case 8: return 4 * n;
    case 2: return n + 2 * w2 * h2;
    case 3: return n + 2 * w2 * bh;
    case 14: return n + 2 * static_cast<size_t>(bw) * h2;
    case 15: return 3 * n;
    case 17: return static_cast<size_t>((2 * bw + 3) & ~3) * bh;
    case 18: case 19: return n + static_cast<size_t>((bw + 1) & ~1) * h2;
    default: return n;
  }
}

// The test's own writer of an output image into a layout: chroma of pixel
// pairs from the even pixel, of 4:2:0 and semi-planar rows from even rows.
std::vector<uint8_t> Layout(int f, const Ycc& im, uint8_t fill) {
  const int w = im.w, h = im.h, w2 = (w + 1) / 2;
  std::vector<uint8_t> b(LayoutBytes(f, w, h), fill);
  const size_t n = static_cast<size_t>(w) * h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int Y = im.at(0, x, y), U = im.at(1, x, y), V = im.at(2, x, y);
      const int ex = x & ~1;
      const int EU = im.at(1, ex, y), EV = im.at(2, ex, y);
      const size_t i = static_cast<size_t>(y) * w + x;
      if (Packed(f)) {
        uint8_t rgb[3];
        ToRgb(Y, U, V, rgb);
        uint8_t* p = &b[i * Bpp(f)];
        if (f == 1) p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
        if (f == 5) p[0] = 255, p[1] = rgb[0], p[2] = rgb[1], p[3] = rgb[2];
        if (f == 7) p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
        if (f == 8) p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0], p[3] = 255;
        continue;
      }
      if (f != 17) b[i] = static_cast<uint8_t>(Y);
      switch (f) {
        case 2:
          if (!(y & 1) && !(x & 1)) {
            const size_t c = static_cast<size_t>(y / 2) * w2 + x / 2;
            b[n + c] = static_cast<uint8_t>(EU);
            b[n + static_cast<size_t>(w2) * ((h + 1) / 2) + c] = static_cast<uint8_t>(EV);
          }
          break;
        case 3:
          if (!(x & 1)) {
            const size_t c = static_cast<size_t>(y) * w2 + x / 2;
            b[n + c] = static_cast<uint8_t>(EU);
            b[n + static_cast<size_t>(w2) * h + c] = static_cast<uint8_t>(EV);
          }
          break;
        case 14:
          if (!(y & 1)) {
            const size_t c = static_cast<size_t>(y / 2) * w + x;
            b[n + c] = static_cast<uint8_t>(U);
            b[n + static_cast<size_t>(w) * ((h + 1) / 2) + c] = static_cast<uint8_t>(V);
          }
          break;
        case 15:
          b[n + i] = static_cast<uint8_t>(U);
          b[2 * n + i] = static_cast<uint8_t>(V);
          break;
        case 17: {
          uint8_t* q = &b[static_cast<size_t>(y) * ((2 * w + 3) & ~3) + 2 * static_cast<size_t>(ex)];
          if (x == ex) {
            q[0] = static_cast<uint8_t>(Y), q[1] = static_cast<uint8_t>(U), q[3] = static_cast<uint8_t>(V);
            q[2] = static_cast<uint8_t>(Y);  // an odd last pixel fills its pair
          } else {
            q[2] = static_cast<uint8_t>(Y);
          }
          break;
        }
        case 18:
        case 19:
          if (!(y & 1) && !(x & 1)) {
            uint8_t* q = &b[n + static_cast<size_t>(y / 2) * ((w + 1) & ~1) + x];
            q[0] = static_cast<uint8_t>(f == 18 ? EV : EU);
            q[1] = static_cast<uint8_t>(f == 18 ? EU : EV);
          }
          break;
        default:
          break;
      }
    }
  }
  return b;
}

// Turns a packed w x h image (bpp bytes per pixel) clockwise by rot (0, 4,
// 8, 12); the result is h x w for the quarter turns.
std::vector<uint8_t> TurnPacked(const std::vector<uint8_t>& src, int w, int h, int bpp, int rot) {
  std::vector<uint8_t> out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int tx, ty, tw;
      if (rot == 4) tx = h - 1 - y, ty = x, tw = h;
      else if (rot == 8) tx = w - 1 - x, ty = h - 1 - y, tw = w;
      else if (rot == 12) tx = y, ty = w - 1 - x, tw = h;
      else tx = x, ty = y, tw = w;
      memcpy(&out[(static_cast<size_t>(ty) * tw + tx) * bpp], &src[(static_cast<size_t>(y) * w + x) * bpp], bpp);
    }
  return out;
}

// A decoder state, decoder info and upsampler built by hand, with the
// fields the output stage reads set as the set-up would set them.
struct Rig {
  TELVJ_DecoderInfo* s;
  TELV_DecInfo* d;
  TELVJ_Upsampler up;
  std::vector<uint8_t> table;
  std::vector<uint32_t> acc[2];
  std::vector<uint8_t> buf;  // guard, image, guard
  std::vector<std::vector<uint8_t>> rows[3];  // each row its own block: overreads are caught
  std::vector<uint8_t*> ptrs[3];
  int bw = 0, bh = 0;

  Rig() {
    s = static_cast<TELVJ_DecoderInfo*>(calloc(1, sizeof(TELVJ_DecoderInfo)));
    d = static_cast<TELV_DecInfo*>(calloc(1, sizeof(TELV_DecInfo)));
    memset(&up, 0, sizeof(up));
    table.assign(TELVJ_RANGE_LIMIT_BYTES, 255);
    for (int i = 0; i < 256; ++i) table[i] = 0, table[256 + i] = static_cast<uint8_t>(i);
    s->rangeLimit = table.data() + 256;
    s->decInfo = d;
    s->upsampler = &up;
    s->colorSpace = TELVJ_CS_YCBCR;
  }
  ~Rig() {
    free(s);
    free(d);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Source rows W x H, output ow x oh in a buffer of the output size (or
  // bufW x bufH when given), format f, rotation rot.
  void Setup(const Ycc& src, int ow, int oh, int f, int rot = 0) {
    const int W = src.w, H = src.h;
    for (int c = 0; c < 3; ++c) {
      rows[c].assign(H, {});
      ptrs[c].assign(H, nullptr);
      for (int y = 0; y < H; ++y) {
        rows[c][y].assign(src.p[c].begin() + static_cast<size_t>(y) * W,
                          src.p[c].begin() + static_cast<size_t>(y + 1) * W);
        ptrs[c][y] = rows[c][y].data();
      }
    }
    s->scaledWidth = static_cast<uint16_t>(W);
    s->scaledHeight = static_cast<uint16_t>(H);
    s->decodedWidth = ow;
    s->decodedHeight = oh;
    s->oneToOne = (W == ow && H == oh) ? 1 : 0;
    s->cropScaledWidth = W;
    s->rowLimit = H;
    s->cropOutputWidth = ow;
    s->cropOutputHeight = oh;
    s->outputEndRow = oh + 1;
    s->outputFormat = f;
    s->rotation = rot;
    // Exactly decodedWidth cells, as the set-up allocates them.
    acc[0].assign(ow, 0);
    acc[1].assign(ow, 0);
    s->accumRow0 = acc[0].data();
    s->accumRow1 = acc[1].data();
    const bool turned = rot == 4 || rot == 12;
    bw = turned ? oh : ow;
    bh = turned ? ow : oh;
    Place(f, ow, oh, rot);
  }

  // Output pointers and steps of a whole-image decode into a bw x bh buffer.
  void Place(int f, int ow, int oh, int rot) {
    s->requestedWidth = bw;
    s->requestedHeight = bh;
    buf.assign(LayoutBytes(f, bw, bh) + 2 * kGuard, kGuardByte);
    uint8_t* P = buf.data() + kGuard;
    const ptrdiff_t S = bw, n = static_cast<ptrdiff_t>(bw) * bh, w2 = (bw + 1) / 2, h2 = (bh + 1) / 2;
    s->outPlane0 = P;
    s->outPlane1 = s->outPlane2 = s->outPlane3 = nullptr;
    if (Packed(f)) {
      const int B = Bpp(f);
      switch (rot) {
        case 4: s->outPlane0 = P + (oh - 1) * B, s->pixelStep = static_cast<int32_t>(S * B), s->rowStep = -B; break;
        case 8: s->outPlane0 = P + (ow - 1 + (oh - 1) * S) * B, s->pixelStep = -B, s->rowStep = static_cast<int32_t>(-S * B); break;
        case 12: s->outPlane0 = P + (ow - 1) * S * B, s->pixelStep = static_cast<int32_t>(-S * B), s->rowStep = B; break;
        default: s->pixelStep = B, s->rowStep = static_cast<int32_t>(S * B); break;
      }
      return;
    }
    s->pixelStep = 1;
    s->rowStep = bw;
    switch (f) {
      case 2: s->outPlane2 = P + n, s->outPlane1 = P + n + w2 * h2; break;
      case 3: s->outPlane2 = P + n, s->outPlane1 = P + n + w2 * bh; break;
      case 14: s->outPlane2 = P + n, s->outPlane1 = P + n + S * h2; break;
      case 15: s->outPlane2 = P + n, s->outPlane1 = P + 2 * n; break;
      case 17: s->outPlane2 = P + 1, s->outPlane1 = P + 3; break;
      case 18: case 19: s->outPlane2 = P + n, s->outPlane1 = P + n + 1; break;
      default: break;
    }
  }

  // Emulates the row-group driver: groups of `group` rows, each converter
  // call repeated while it leaves rowPending set and rows are still owed.
  void Drive(TELVJ_ConverterFn conv, int group) {
    const int H = static_cast<int>(rows[0].size());
    for (int y0 = 0; y0 < H; y0 += group) {
      const int n = std::min(group, H - y0);
      for (int c = 0; c < 3; ++c) up.colorBuf[c] = ptrs[c].data() + y0;
      up.nextRowOut = 0;
      s->rowPending = 1;
      int calls = 0;
      while (s->outputEndRow > s->outputRow) {
        conv(s, nullptr, n);
        ASSERT_LT(++calls, 1000) << "converter makes no progress";
        if (!s->rowPending) break;
      }
      s->scaledRow = static_cast<uint16_t>(s->scaledRow + n);
    }
  }

  const uint8_t* image() const { return buf.data() + kGuard; }
  std::vector<uint8_t> imageBytes() const { return std::vector<uint8_t>(buf.begin() + kGuard, buf.end() - kGuard); }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (buf[i] != kGuardByte || buf[buf.size() - 1 - i] != kGuardByte) return false;
    return true;
  }
};

const int kAllFormats[] = {1, 5, 7, 8, 2, 3, 14, 15, 17, 18, 19};

// --- Full size -----------------------------------------------------------

TEST(OutputYcc, FullSizeEveryFormatOddSizes) {
  const int sizes[][2] = {{1, 1}, {5, 3}, {13, 7}, {2, 2}, {67, 4}, {31, 17}};
  for (auto& sz : sizes) {
    const Ycc src = RandomYcc(sz[0], sz[1], 11 + sz[0]);
    for (int f : kAllFormats) {
      for (int group : {1, 2}) {
        Rig rig;
        rig.Setup(src, sz[0], sz[1], f);
        rig.Drive(TELVJ_DoYcbcrToRgb, group);
        ASSERT_TRUE(rig.guardsIntact()) << "format " << f << " " << sz[0] << "x" << sz[1];
        ASSERT_EQ(rig.imageBytes(), Layout(f, src, kGuardByte)) << "format " << f << " " << sz[0] << "x" << sz[1];
        ASSERT_EQ(rig.s->outputRow, sz[1]);
        ASSERT_EQ(rig.s->converterRow, sz[1]);
      }
    }
  }
}

TEST(OutputYcc, RotationsEqualTurnedOutput) {
  const int sizes[][2] = {{1, 1}, {5, 3}, {3, 8}, {17, 11}};
  for (auto& sz : sizes) {
    const Ycc src = RandomYcc(sz[0], sz[1], 3);
    for (int f : {1, 5, 7, 8}) {
      for (int rot : {4, 8, 12}) {
        // Full size, shrunk, enlarged by four taps, enlarged by nearest samples.
        for (int mode = 0; mode < 4; ++mode) {
          Rig rig;
          int ow = sz[0], oh = sz[1];
          if (mode == 1) ow = (sz[0] + 1) / 2, oh = (sz[1] + 1) / 2;
          if (mode >= 2) ow = 2 * sz[0] + 1, oh = sz[1] + 2;
          const Ycc expect = mode == 0 ? src : (mode == 3 ? Nearest(src, ow, oh) : FourTap(src, ow, oh));
          rig.Setup(src, ow, oh, f, rot);
          const TELVJ_ConverterFn conv = mode < 2 ? TELVJ_DoYcbcrToRgb
                                         : (mode == 2 ? TELVJ_DoYcbcrToUpscaleRgb : TELVJ_DoFastYcbcrToUpscaleRgb);
          rig.Drive(conv, 2);
          ASSERT_TRUE(rig.guardsIntact()) << f << " rot " << rot;
          std::vector<uint8_t> want = TurnPacked(Layout(f, expect, 0), ow, oh, Bpp(f), rot);
          ASSERT_EQ(rig.imageBytes(), want) << "format " << f << " rot " << rot << " " << sz[0] << "x" << sz[1]
                                            << " mode " << mode;
        }
      }
    }
  }
}

TEST(OutputYcc, PackedFormatsArePermutationsOfRgb) {
  const Ycc src = RandomYcc(29, 5, 99);
  Rig base;
  base.Setup(src, 29, 5, 1);
  base.Drive(TELVJ_DoYcbcrToRgb, 1);
  const uint8_t* rgb = base.image();
  const int perm[][4] = {{5, 1, 2, 3}, {7, 0, 1, 2}, {8, 2, 1, 0}};  // positions of R, G, B
  for (auto& p : perm) {
    Rig rig;
    rig.Setup(src, 29, 5, p[0]);
    rig.Drive(TELVJ_DoYcbcrToRgb, 1);
    for (int i = 0; i < 29 * 5; ++i) {
      const uint8_t* q = rig.image() + 4 * i;
      ASSERT_EQ(q[p[1]], rgb[3 * i]);
      ASSERT_EQ(q[p[2]], rgb[3 * i + 1]);
      ASSERT_EQ(q[p[3]], rgb[3 * i + 2]);
      ASSERT_EQ(q[6 - p[1] - p[2] - p[3]], 255);
    }
  }
}

TEST(OutputYcc, FullSizeKnownBytes) {
  // YUYV of width 3: Y0 Cb0 Y1 Cr0 Y2 Cb2 Y2 Cr2; I420 of width 5 writes
  // three chroma bytes per plane on even rows.
  Ycc src;
  src.resize(5, 1);
  for (int x = 0; x < 5; ++x) src.ref(0, x, 0) = static_cast<uint8_t>(10 + x), src.ref(1, x, 0) = static_cast<uint8_t>(50 + x), src.ref(2, x, 0) = static_cast<uint8_t>(90 + x);
  {
    Ycc three;
    three.resize(3, 1);
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < 3; ++x) three.ref(c, x, 0) = src.at(c, x, 0);
    Rig rig;
    rig.Setup(three, 3, 1, 17);
    rig.Drive(TELVJ_DoYcbcrToRgb, 1);
    const std::vector<uint8_t> want = {10, 50, 11, 90, 12, 52, 12, 92};
    EXPECT_EQ(std::vector<uint8_t>(rig.image(), rig.image() + 8), want);
  }
  {
    Rig rig;
    rig.Setup(src, 5, 1, 2);
    rig.Drive(TELVJ_DoYcbcrToRgb, 1);
    const std::vector<uint8_t> want = {10, 11, 12, 13, 14, 50, 52, 54, 90, 92, 94};
    EXPECT_EQ(rig.imageBytes(), want);
  }
  {
    // Y = Cb = Cr = 255 gives R 255, G 121, B 255.
    Ycc white;
    white.resize(1, 1);
    for (auto& v : white.p) v[0] = 255;
    Rig rig;
    rig.Setup(white, 1, 1, 7);
    rig.Drive(TELVJ_DoYcbcrToRgb, 1);
    const std::vector<uint8_t> want = {255, 121, 255, 255};
    EXPECT_EQ(rig.imageBytes(), want);
  }
}

TEST(OutputYcc, UnwrittenFormatOnlyCountsRows) {
  const Ycc src = RandomYcc(6, 4, 5);
  for (int f : {0, 4, 6, 9, 20}) {
    for (bool shrink : {false, true}) {
      Rig rig;
      rig.Setup(src, shrink ? 3 : 6, shrink ? 2 : 4, f);
      rig.Drive(TELVJ_DoYcbcrToRgb, 1);
      for (uint8_t b : rig.buf) ASSERT_EQ(b, kGuardByte);
      EXPECT_EQ(rig.s->outputRow, shrink ? 2 : 4);
    }
  }
}

TEST(OutputYcc, ZeroRowsOnlyClearsPending) {
  const Ycc src = RandomYcc(4, 4, 1);
  for (TELVJ_ConverterFn conv : {TELVJ_DoYcbcrToRgb, TELVJ_DoYcbcrToUpscaleRgb, TELVJ_DoFastYcbcrToUpscaleRgb,
                                 TELVJ_DoYcbcrToRgb_Partial, TELVJ_DoFastYcbcrToRgb_Partial, TELVJ_DoFastYcbcrToRgb}) {
    Rig rig;
    rig.Setup(src, 8, 8, 7);
    for (int c = 0; c < 3; ++c) rig.up.colorBuf[c] = rig.ptrs[c].data();
    rig.s->rowPending = 1;
    conv(rig.s, nullptr, 0);
    EXPECT_EQ(rig.s->rowPending, 0);
    EXPECT_EQ(rig.s->outputRow, 0);
    EXPECT_EQ(rig.s->converterRow, 0);
    for (uint8_t b : rig.buf) ASSERT_EQ(b, kGuardByte);
  }
}

// --- Shrinking -----------------------------------------------------------

TEST(OutputYcc, ShrinkEqualsFourTapClosedForm) {
  // (W, H, ow, oh): the listed edge cases (H 6 -> 5, W 8 -> 3, W 6 -> 5),
  // equal sizes with the 1:1 flag clear, primes, 1-pixel outputs.
  const int cases[][4] = {{8, 6, 3, 5}, {6, 6, 5, 5}, {7, 7, 7, 7}, {13, 11, 5, 7}, {67, 3, 1, 1},
                          {2, 2, 1, 1}, {31, 29, 17, 2}, {40, 23, 39, 22}, {3, 97, 2, 13}};
  for (auto& c : cases) {
    const Ycc src = RandomYcc(c[0], c[1], c[0] * 100 + c[1]);
    const Ycc expect = FourTap(src, c[2], c[3]);
    for (int f : kAllFormats) {
      for (int group : {1, 2}) {
        Rig rig;
        rig.Setup(src, c[2], c[3], f);
        rig.s->oneToOne = 0;
        rig.Drive(TELVJ_DoYcbcrToRgb, group);
        ASSERT_TRUE(rig.guardsIntact()) << "format " << f << " " << c[0] << "x" << c[1] << " -> " << c[2] << "x" << c[3];
        ASSERT_EQ(rig.imageBytes(), Layout(f, expect, kGuardByte))
            << "format " << f << " " << c[0] << "x" << c[1] << " -> " << c[2] << "x" << c[3];
        ASSERT_EQ(rig.s->outputRow, c[3]);
      }
    }
  }
}

TEST(OutputYcc, ShrinkUnpacksTruncatedAverages) {
  // A sum of four 255s gives 255; sums of 1..3 give 0.
  Ycc src;
  src.resize(2, 2);
  for (auto& v : src.p) v = {255, 255, 255, 255};
  src.p[1] = {1, 0, 1, 1};  // Cb sum 3
  src.p[2] = {1, 0, 0, 0};  // Cr sum 1
  Rig rig;
  rig.Setup(src, 1, 1, 15);
  rig.Drive(TELVJ_DoYcbcrToRgb, 2);
  const std::vector<uint8_t> want = {255, 0, 0};
  EXPECT_EQ(rig.imageBytes(), want);
}

TEST(OutputYcc, CoverCropStaysInBox) {
  // A cover fit: 20x10 scaled rows, output 12x6 of which the centred 8x6
  // is kept, read from source columns 3..16 (14 of them).
  const Ycc src = RandomYcc(20, 10, 77);
  Ycc cropped;
  cropped.resize(14, 10);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 14; ++x) cropped.ref(c, x, y) = src.at(c, x + 3, y);
  const Ycc expect = FourTap(cropped, 8, 6);
  // Cropped vertically: rows 1..8 of the source into 5 rows.
  Ycc tall;
  tall.resize(20, 8);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 20; ++x) tall.ref(c, x, y) = src.at(c, x, y + 1);
  const Ycc expectTall = FourTap(tall, 15, 5);
  for (int f : kAllFormats) {
    Rig rig;
    rig.Setup(src, 15, 6, f);
    rig.s->rowLimit = 8;
    rig.s->skipRows = 1;
    rig.s->cropOutputHeight = 5;
    rig.bw = 15;
    rig.bh = 5;
    rig.Place(f, 15, 5, 0);
    rig.Drive(TELVJ_DoYcbcrToRgb, 2);
    ASSERT_TRUE(rig.guardsIntact()) << f;
    ASSERT_EQ(rig.imageBytes(), Layout(f, expectTall, kGuardByte)) << f;
    ASSERT_EQ(rig.s->outputRow, 5);
  }
  for (int f : kAllFormats) {
    Rig rig;
    rig.Setup(src, 12, 6, f);
    rig.s->cropScaledWidth = 14;
    rig.s->skipColumns = 3;
    rig.s->cropOutputWidth = 8;
    rig.bw = 8;
    rig.bh = 6;
    rig.Place(f, 8, 6, 0);
    rig.Drive(TELVJ_DoYcbcrToRgb, 2);
    ASSERT_TRUE(rig.guardsIntact()) << f;
    ASSERT_EQ(rig.imageBytes(), Layout(f, expect, kGuardByte)) << f;
  }
  // The same crop at full size (the scaled size equals the output): only
  // the middle columns, and only the fitted rows 2..7, the two rows above
  // being handed over and discarded.
  Ycc mid;
  mid.resize(12, 6);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 12; ++x) mid.ref(c, x, y) = src.at(c, x + 4, y + 2);
  for (int f : kAllFormats) {
    Rig rig;
    rig.Setup(src, 20, 10, f);
    rig.s->cropScaledWidth = 12;
    rig.s->skipColumns = 4;
    rig.s->cropOutputWidth = 12;
    rig.s->rowLimit = 6;
    rig.s->skipRows = 2;
    rig.s->cropOutputHeight = 6;
    rig.bw = 12;
    rig.bh = 6;
    rig.Place(f, 12, 6, 0);
    rig.Drive(TELVJ_DoYcbcrToRgb, 2);
    ASSERT_TRUE(rig.guardsIntact()) << f;
    ASSERT_EQ(rig.imageBytes(), Layout(f, mid, kGuardByte)) << f;
  }
}

// --- Enlarging -----------------------------------------------------------

TEST(OutputYcc, UpscaleEqualsFourTapClosedForm) {
  // H 2 -> 4, H 3 -> 4 (a blend of two rows), W 2 -> 5, one axis only,
  // integer factors, 1x1 sources.
  const int cases[][4] = {{2, 2, 5, 4}, {3, 3, 4, 4}, {5, 4, 5, 9}, {4, 7, 11, 7}, {1, 1, 3, 5},
                          {7, 3, 8, 13}, {3, 2, 9, 6}, {6, 5, 4, 11}};
  for (auto& c : cases) {
    const Ycc src = RandomYcc(c[0], c[1], c[2] * 7 + c[3]);
    const Ycc expect = FourTap(src, c[2], c[3]);
    for (int f : kAllFormats) {
      for (int group : {1, 2, 3}) {
        Rig rig;
        rig.Setup(src, c[2], c[3], f);
        rig.Drive(TELVJ_DoYcbcrToUpscaleRgb, group);
        ASSERT_TRUE(rig.guardsIntact()) << f;
        ASSERT_EQ(rig.imageBytes(), Layout(f, expect, kGuardByte))
            << "format " << f << " group " << group << " " << c[0] << "x" << c[1] << " -> " << c[2] << "x" << c[3];
        ASSERT_EQ(rig.s->outputRow, c[3]);
      }
    }
  }
}

TEST(OutputYcc, IntegerEnlargementRepeats) {
  const Ycc src = RandomYcc(3, 2, 4);
  Ycc rep;
  rep.resize(9, 4);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) rep.ref(c, x, y) = src.at(c, x / 3, y / 2);
  for (TELVJ_ConverterFn conv : {TELVJ_DoYcbcrToUpscaleRgb, TELVJ_DoFastYcbcrToUpscaleRgb}) {
    Rig rig;
    rig.Setup(src, 9, 4, conv == TELVJ_DoYcbcrToUpscaleRgb ? 15 : 7);
    rig.Drive(conv, 2);
    ASSERT_EQ(rig.imageBytes(), Layout(rig.s->outputFormat, rep, kGuardByte));
  }
}

TEST(OutputYcc, FastUpscaleEqualsNearestClosedForm) {
  // sh 2 -> fh 5: row 0 gives output rows 0 and 1, row 1 gives 2, 3, 4.
  const int cases[][4] = {{2, 2, 5, 5}, {3, 5, 7, 6}, {1, 1, 2, 3}, {5, 3, 4, 8}, {7, 7, 13, 7}};
  for (auto& c : cases) {
    const Ycc src = RandomYcc(c[0], c[1], c[0] + 31 * c[1]);
    const Ycc expect = Nearest(src, c[2], c[3]);
    for (int f : {1, 5, 7, 8, 3}) {
      for (int group : {1, 2}) {
        Rig rig;
        rig.Setup(src, c[2], c[3], f);
        rig.Drive(TELVJ_DoFastYcbcrToUpscaleRgb, group);
        ASSERT_TRUE(rig.guardsIntact()) << f;
        // Planar 4:2:2 chroma is sampled at half width on its own.
        if (f == 3) {
          ASSERT_EQ(0, memcmp(rig.image(), Layout(15, expect, 0).data(), static_cast<size_t>(c[2]) * c[3])) << f;
          continue;
        }
        ASSERT_EQ(rig.imageBytes(), Layout(f, expect, kGuardByte)) << "format " << f << " " << c[0] << "x" << c[1];
      }
    }
  }
}

TEST(OutputYcc, FastUpscaleChromaAtHalfWidth) {
  // Chroma cell n takes source column (n*sw + sw/2) / cw, cw = (fw + 1) / 2.
  const Ycc src = RandomYcc(3, 2, 9);
  const int fw = 7, fh = 4, cw = 4;
  for (int f : {2, 3, 18, 19}) {
    for (int rot : {0}) {
      Rig rig;
      rig.Setup(src, fw, fh, f, rot);
      rig.Drive(TELVJ_DoFastYcbcrToUpscaleRgb, 1);
      ASSERT_TRUE(rig.guardsIntact()) << f;
      const Ycc luma = Nearest(src, fw, fh);
      const uint8_t* img = rig.image();
      for (int j = 0; j < fh; ++j) {
        for (int n = 0; n < fw; ++n) ASSERT_EQ(img[j * fw + n], luma.at(0, n, j));
        const bool chromaRow = f == 3 || (j % 2 == 0);
        if (!chromaRow) continue;
        const int r = (j * 2 + 1) / fh;
        const int crow = f == 3 ? j : j / 2;
        for (int n = 0; n < cw; ++n) {
          const int x = (n * 3 + 1) / cw;
          const uint8_t U = src.at(1, x, r), V = src.at(2, x, r);
          if (f == 18 || f == 19) {
            const uint8_t* q = img + fw * fh + crow * 8 + 2 * n;
            ASSERT_EQ(q[0], f == 18 ? V : U);
            ASSERT_EQ(q[1], f == 18 ? U : V);
          } else {
            const int chH = f == 3 ? fh : (fh + 1) / 2;
            ASSERT_EQ(img[fw * fh + crow * cw + n], U);
            ASSERT_EQ(img[fw * fh + cw * chH + crow * cw + n], V);
          }
        }
      }
    }
  }
}

TEST(OutputYcc, FastUpscaleUnwrittenFormatsCountRows) {
  const Ycc src = RandomYcc(2, 2, 8);
  for (int f : {14, 15, 17, 4}) {
    Rig rig;
    rig.Setup(src, 4, 5, f);
    rig.Drive(TELVJ_DoFastYcbcrToUpscaleRgb, 1);
    for (uint8_t b : rig.buf) ASSERT_EQ(b, kGuardByte);
    EXPECT_EQ(rig.s->outputRow, 5);
  }
}

TEST(OutputYcc, RandomGeometriesMatchClosedForms) {
  // Any mix of shrinking and enlarging per axis, any row grouping: the
  // four-tap and nearest converters give their closed forms and stay in
  // the buffer.
  pt::Rng rng(2024);
  for (int t = 0; t < 300; ++t) {
    const int W = 1 + static_cast<int>(rng.below(40)), H = 1 + static_cast<int>(rng.below(40));
    const int ow = 1 + static_cast<int>(rng.below(40)), oh = 1 + static_cast<int>(rng.below(40));
    const int f = kAllFormats[rng.below(11)];
    const int group = 1 + static_cast<int>(rng.below(4));
    const bool nearest = rng.below(3) == 0 && TELVJ_YcbcrFastUpWrites(f);
    const Ycc src = RandomYcc(W, H, t);
    Rig rig;
    rig.Setup(src, ow, oh, f);
    rig.s->oneToOne = 0;
    const TELVJ_ConverterFn conv = nearest ? TELVJ_DoFastYcbcrToUpscaleRgb
                                           : ((ow > W || oh > H) ? TELVJ_DoYcbcrToUpscaleRgb : TELVJ_DoYcbcrToRgb);
    rig.Drive(conv, group);
    ASSERT_TRUE(rig.guardsIntact()) << t;
    ASSERT_EQ(rig.s->outputRow, oh) << t;
    if (nearest && f != 2 && f != 3 && f != 18 && f != 19) {
      ASSERT_EQ(rig.imageBytes(), Layout(f, Nearest(src, ow, oh), kGuardByte)) << t;
    } else if (nearest) {
      const Ycc expect = Nearest(src, ow, oh);
      for (int j = 0; j < oh; ++j)
        for (int n = 0; n < ow; ++n) ASSERT_EQ(rig.image()[j * ow + n], expect.at(0, n, j)) << t;
    } else {
      ASSERT_EQ(rig.imageBytes(), Layout(f, FourTap(src, ow, oh), kGuardByte))
          << t << ": format " << f << " " << W << "x" << H << " -> " << ow << "x" << oh << " group " << group;
    }
  }
}

// --- Windows -------------------------------------------------------------

TEST(OutputYcc, FullSizeWindowColumnOffsets) {
  // partialX 5 with mask 15 (columnMaskIndex 1): every format reads from
  // column 5 (RGBA: 11 pixels one by one, the rest by the row kernel from
  // column 16).
  const Ycc src = RandomYcc(48, 1, 21);
  for (int f : {7, 1, 8, 5}) {
    Rig rig;
    rig.d->partial = 1;
    rig.d->partialX = 5;
    rig.d->partialWidth = 30;
    rig.d->partialRows = 1;
    rig.s->columnMaskIndex = 1;
    rig.Setup(src, 48, 1, f);
    rig.bw = 30;
    rig.bh = 1;
    rig.Place(f, 30, 1, 0);
    rig.Drive(TELVJ_DoYcbcrToRgb_Partial, 1);
    const int from = 5;
    Ycc win;
    win.resize(30, 1);
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < 30; ++x) win.ref(c, x, 0) = src.at(c, x + from, 0);
    ASSERT_TRUE(rig.guardsIntact());
    ASSERT_EQ(rig.imageBytes(), Layout(f, win, kGuardByte)) << f;
    EXPECT_EQ(rig.s->windowRowsWritten, 1);
  }
  // partialX 0: offset 0 whatever the mask index.
  for (int idx : {1, 16, 17, 40}) {
    Rig rig;
    rig.d->partial = 1;
    rig.d->partialWidth = 48;
    rig.d->partialRows = 1;
    rig.s->columnMaskIndex = idx;
    rig.Setup(src, 48, 1, 7);
    rig.Drive(TELVJ_DoYcbcrToRgb_Partial, 1);
    ASSERT_EQ(rig.imageBytes(), Layout(7, src, kGuardByte)) << idx;
  }
}

TEST(OutputYcc, OddWindowStartsAtItsOwnColumnInEveryFormat) {
  // Rows of exactly 32 samples; a window at odd partialX 5 reads luma and
  // chroma from column 5 in every format, whether it reaches the last
  // column of the row or ends inside it.
  const Ycc src = RandomYcc(32, 2, 61);
  for (int f : {1, 2, 3, 7, 15, 17, 18, 19}) {
    for (int pw : {27, 20}) {
      Rig rig;
      rig.d->partial = 1;
      rig.d->partialX = 5;
      rig.d->partialWidth = pw;
      rig.d->partialRows = 2;
      rig.d->sampleSize = 1;
      rig.s->columnMaskIndex = 17;
      rig.Setup(src, 32, 2, f);
      rig.bw = pw;
      rig.bh = 2;
      rig.Place(f, pw, 2, 0);
      rig.Drive(TELVJ_DoYcbcrToRgb_Partial, 2);
      ASSERT_TRUE(rig.guardsIntact()) << f;
      Ycc win;
      win.resize(pw, 2);
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < pw; ++x) win.ref(c, x, y) = src.at(c, x + 5, y);
      EXPECT_EQ(rig.imageBytes(), Layout(f, win, kGuardByte)) << "format " << f << " width " << pw;
    }
  }
}

TEST(OutputYcc, ShrinkWindowGate) {
  // A window whose first row lies below the image writes nothing; a window
  // of 2 rows never gets more.
  const Ycc src = RandomYcc(8, 8, 2);
  for (int first : {100, 0}) {
    Rig rig;
    rig.d->partial = 1;
    rig.d->partialFirstRow = first;
    rig.d->partialRows = 2;
    rig.d->partialWidth = 4;
    rig.Setup(src, 4, 4, 15);
    rig.bw = 4;
    rig.bh = 2;
    rig.Place(15, 4, 2, 0);
    rig.Drive(TELVJ_DoYcbcrToRgb_Partial, 1);
    ASSERT_TRUE(rig.guardsIntact());
    EXPECT_EQ(rig.s->windowRowsWritten, first == 0 ? 2 : 0);
    if (first == 0) {
      const Ycc all = FourTap(src, 4, 4);
      Ycc top;
      top.resize(4, 2);
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 4; ++x) top.ref(c, x, y) = all.at(c, x, y);
      EXPECT_EQ(rig.imageBytes(), Layout(15, top, kGuardByte));
    } else {
      for (size_t i = kGuard; i < rig.buf.size() - kGuard; ++i) ASSERT_EQ(rig.buf[i], kGuardByte);
    }
  }
}

// --- Converter choice ----------------------------------------------------

TEST(OutputYcc, ChooserTable) {
  struct Case {
    int ow, oh, W, H, mode, window, oneToOne, format;
    TELVJ_ConverterFn want;
  };
  const Case cases[] = {
      {100, 100, 100, 100, 0, 0, 1, 7, TELVJ_DoYcbcrToRgb},
      {50, 40, 100, 100, 0, 0, 0, 5, TELVJ_DoYcbcrToRgb},  // ARGB is written when shrinking too
      {101, 100, 100, 100, 0, 0, 0, 1, TELVJ_DoYcbcrToUpscaleRgb},  // one axis enlarges
      {100, 101, 100, 100, 1, 0, 0, 2, TELVJ_DoYcbcrToUpscaleRgb},
      {200, 200, 100, 100, 2, 0, 0, 7, TELVJ_DoFastYcbcrToUpscaleRgb},
      {99, 99, 400, 400, 0, 1, 0, 7, TELVJ_DoFastYcbcrToRgb_Partial},
      {100, 99, 400, 400, 0, 1, 0, 7, TELVJ_DoYcbcrToRgb_Partial},
      {100, 99, 400, 400, 3, 1, 0, 7, TELVJ_DoFastYcbcrToRgb_Partial},
      {140, 140, 240, 240, 1, 1, 0, 7, TELVJ_DoFastYcbcrToRgb_Partial},  // exactly 7/12
      {139, 140, 240, 240, 1, 1, 0, 7, TELVJ_DoYcbcrToRgb_Partial},
      {140, 139, 240, 240, 1, 1, 0, 7, TELVJ_DoYcbcrToRgb_Partial},
      {300, 300, 240, 240, 1, 1, 0, 7, TELVJ_DoYcbcrToUpscaleRgb},
      {300, 300, 240, 240, 2, 1, 0, 7, TELVJ_DoFastYcbcrToUpscaleRgb},
      {100, 100, 100, 100, 0, 0, 1, 9, TELVJ_DoYcbcrToRgb},   // no pixels asked
      {100, 100, 100, 100, 0, 0, 1, 16, TELVJ_DoYcbcrToRgb},  // coefficients
      // Combinations that no writer produces fail.
      {100, 100, 100, 100, 0, 0, 1, 4, nullptr},
      {100, 100, 100, 100, 0, 0, 1, 0, nullptr},
      {50, 50, 100, 100, 0, 0, 0, 6, nullptr},
      {100, 100, 100, 100, 0, 0, 1, 20, nullptr},
      {100, 100, 100, 100, 0, 0, 1, 12, nullptr},
      {200, 200, 100, 100, 2, 0, 0, 17, nullptr},
      {200, 200, 100, 100, 3, 0, 0, 15, nullptr},
      {200, 200, 100, 100, 3, 0, 0, 14, nullptr},
      {200, 200, 100, 100, 1, 0, 0, 17, TELVJ_DoYcbcrToUpscaleRgb},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.s->decodedWidth = c.ow, rig.s->decodedHeight = c.oh;
    rig.s->scaledWidth = static_cast<uint16_t>(c.W), rig.s->scaledHeight = static_cast<uint16_t>(c.H);
    rig.s->decodeMode = c.mode;
    rig.d->partial = c.window;
    rig.s->oneToOne = c.oneToOne;
    rig.s->outputFormat = c.format;
    gZAVROTELV_Error = 0;
    EXPECT_EQ(TELVJ_ChooseYcbcrConverter(rig.s), c.want)
        << c.ow << "x" << c.oh << " from " << c.W << "x" << c.H << " mode " << c.mode << " format " << c.format;
    EXPECT_EQ(gZAVROTELV_Error, c.want ? 0 : 5);
  }
}

// --- Rotation of buffers -------------------------------------------------

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  pt::Rng rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng.next());
  return b;
}

size_t RotBytes(int f, int w, int h) {
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2, n = static_cast<size_t>(w) * h;
  if (f == 1) return 3 * n;
  if (f == 5 || f == 7 || f == 8) return 4 * n;
  return n + 2 * cw * ch;
}

// The test's own turn of a whole buffer: planes as small images.
std::vector<uint8_t> TurnBuffer(const std::vector<uint8_t>& b, int w, int h, int f, int rot) {
  if (Packed(f)) return TurnPacked(b, w, h, Bpp(f), rot);
  const size_t n = static_cast<size_t>(w) * h;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> y(b.begin(), b.begin() + n);
  std::vector<uint8_t> out = TurnPacked(y, w, h, 1, rot);
  if (f == 2) {
    const size_t c = static_cast<size_t>(cw) * ch;
    for (int p = 0; p < 2; ++p) {
      std::vector<uint8_t> pl(b.begin() + n + p * c, b.begin() + n + (p + 1) * c);
      std::vector<uint8_t> t = TurnPacked(pl, cw, ch, 1, rot);
      out.insert(out.end(), t.begin(), t.end());
    }
  } else {
    std::vector<uint8_t> pl(b.begin() + n, b.end());
    std::vector<uint8_t> t = TurnPacked(pl, cw, ch, 2, rot);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

uint32_t RotateBy(int rot, uint8_t* b, int w, int h, int f) {
  if (rot == 4) return TELVJ_RotateImage90(b, w, h, f);
  if (rot == 8) return TELVJ_RotateImage180(b, w, h, f);
  return TELVJ_RotateImage270(b, w, h, f);
}

TEST(RotateImage, QuarterTurnOfSmallRgb) {
  // 3x2 RGB888: the first source row becomes the rightmost column.
  std::vector<uint8_t> b(18);
  for (int i = 0; i < 6; ++i) {
    b[3 * i] = static_cast<uint8_t>(i);
    b[3 * i + 1] = static_cast<uint8_t>(10 + i);
    b[3 * i + 2] = static_cast<uint8_t>(20 + i);
  }
  ASSERT_EQ(TELVJ_RotateImage90(b.data(), 3, 2, 1), 1u);
  const int order[6] = {3, 0, 4, 1, 5, 2};  // 2 wide, 3 high
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b[3 * i], order[i]) << i;
}

TEST(RotateImage, EveryFormatAndTurnMatchesOwnTurn) {
  const int sizes[][2] = {{1, 1}, {5, 3}, {4, 7}, {2, 2}, {9, 1}, {1, 6}, {13, 8}};
  for (int f : {1, 5, 7, 8, 2, 18, 19}) {
    for (auto& sz : sizes) {
      const std::vector<uint8_t> orig = RandomBytes(RotBytes(f, sz[0], sz[1]), sz[0] * 13 + f);
      for (int rot : {4, 8, 12}) {
        std::vector<uint8_t> buf(orig.size() + 2 * kGuard, kGuardByte);
        memcpy(buf.data() + kGuard, orig.data(), orig.size());
        ASSERT_EQ(RotateBy(rot, buf.data() + kGuard, sz[0], sz[1], f), 1u);
        for (size_t i = 0; i < kGuard; ++i) ASSERT_TRUE(buf[i] == kGuardByte && buf[buf.size() - 1 - i] == kGuardByte);
        const std::vector<uint8_t> got(buf.begin() + kGuard, buf.end() - kGuard);
        ASSERT_EQ(got, TurnBuffer(orig, sz[0], sz[1], f, rot)) << "format " << f << " rot " << rot << " " << sz[0] << "x" << sz[1];
      }
      // Four quarter turns, two half turns and 90 then 270 restore it.
      std::vector<uint8_t> b = orig;
      int w = sz[0], h = sz[1];
      for (int k = 0; k < 4; ++k, std::swap(w, h)) ASSERT_EQ(TELVJ_RotateImage90(b.data(), w, h, f), 1u);
      ASSERT_EQ(b, orig);
      TELVJ_RotateImage180(b.data(), sz[0], sz[1], f);
      TELVJ_RotateImage180(b.data(), sz[0], sz[1], f);
      ASSERT_EQ(b, orig);
      TELVJ_RotateImage90(b.data(), sz[0], sz[1], f);
      TELVJ_RotateImage270(b.data(), sz[1], sz[0], f);
      ASSERT_EQ(b, orig);
    }
  }
}

TEST(RotateImage, OddI420AndNv21Chroma) {
  // 5x3 I420: chroma 3x2 becomes 2x3; the sample of the unpaired last
  // source row lands in the first chroma column.
  std::vector<uint8_t> b(15 + 12);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(TELVJ_RotateImage90(b.data(), 5, 3, 2), 1u);
  EXPECT_EQ(b.size(), 27u);
  // U plane (bytes 15..20) was rows {15,16,17},{18,19,20}; turned 2 wide:
  const std::vector<uint8_t> u = {18, 15, 19, 16, 20, 17};
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 15, b.begin() + 21), u);
  // NV21 keeps V before U in every pair.
  std::vector<uint8_t> nv = {0, 0, 0, 0, 'V', 'U', 'v', 'u'};  // 4x1: two pairs
  ASSERT_EQ(TELVJ_RotateImage180(nv.data(), 4, 1, 18), 1u);
  EXPECT_EQ(nv[4], 'v');
  EXPECT_EQ(nv[5], 'u');
  EXPECT_EQ(nv[6], 'V');
  EXPECT_EQ(nv[7], 'U');
}

TEST(RotateImage, UnsupportedAndEmpty) {
  std::vector<uint8_t> b = RandomBytes(64, 5);
  const std::vector<uint8_t> orig = b;
  // Formats 0 and 9: the buffer stays as it was and the call reports that
  // nothing was turned.
  for (int f : {0, 9}) {
    EXPECT_EQ(TELVJ_RotateImage90(b.data(), 4, 4, f), 0u);
    EXPECT_EQ(TELVJ_RotateImage180(b.data(), 4, 4, f), 0u);
    EXPECT_EQ(TELVJ_RotateImage270(b.data(), 4, 4, f), 0u);
  }
  EXPECT_EQ(TELVJ_RotateImage90(b.data(), -4, 4, 7), 0u);
  EXPECT_EQ(TELVJ_RotateImage180(b.data(), 4, -1, 2), 0u);
  for (int f : {3, 4, 14, 15, 17, 20, 21, 6, 16}) {
    EXPECT_EQ(TELVJ_RotateImage90(b.data(), 4, 4, f), 0u) << f;
    EXPECT_EQ(TELVJ_RotateImage270(b.data(), 4, 4, f), 0u) << f;
  }
  EXPECT_EQ(b, orig);
  EXPECT_EQ(TELVJ_RotateImage90(b.data(), 0, 4, 7), 1u);
  EXPECT_EQ(TELVJ_RotateImage270(b.data(), 4, 0, 2), 1u);
  EXPECT_EQ(b, orig);
}

}  // namespace
