// Re-compression drivers without peers: the target geometry read back from
// the output's frame header, fixed-quality tables in the output's DQT, the
// decode stage's square crop against the plain decode, the thumbnail
// driver's rules, and the fit loop's single call without a limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pelm/driver/make.h"
#include "pelm/rdo/rdo.h"
#include "pelm/source/source.h"
#include "pelm_jpegdec.h"
#include "pelm_make.h"
#include "pelm_parser.h"
#include "pelm_transform.h"
#include "support/common_enc.h"

namespace {

using pt::Bytes;

// A busy synthetic RGB picture (gradients and a deterministic texture).
pt::Image Picture(int w, int h) {
  pt::Image im;
  im.w = w;
  im.h = h;
  im.px.resize(static_cast<size_t>(w) * h * 3);
  // The fixed start value gives the same picture on every call, which the byte-for-byte
  // comparisons of separately made outputs depend on.
  uint32_t s = 12345;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      s = s * 1103515245u + 12345u;
      uint8_t* p = im.at(x, y);
      // The horizontal ramp has its low four bits disturbed by bits 16 to 19 of the generator. The
      // divisor falls back to 1 so that a picture one pixel wide does not divide by zero.
      p[0] = static_cast<uint8_t>((x * 255) / (w > 1 ? w - 1 : 1) ^ ((s >> 16) & 15));
      p[1] = static_cast<uint8_t>((y * 255) / (h > 1 ? h - 1 : 1));
      // A checkerboard of 8 by 8 squares alternating between 200 and 40.
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 200 : 40);
    }
  return im;
}

Bytes Jpeg(int w, int h, int fmt, int quality) {
  Bytes in = pt::enc_make_input(Picture(w, h), fmt);
  // raw is built from the address of in, so in has to stay alive until the encoder has returned.
  RawInfo raw = pt::enc_raw(w, h, fmt, &in);
  return pt::enc_to_buffer(&raw, quality);
}

struct Parsed {
  // The values of a frame header as Parse reads them back. A table that the file does not define
  // stays at zeros.
  int w = 0, h = 0, hs = 0, vs = 0, comps = 0;
  uint8_t dqt[2][64] = {};  // zigzag order as stored
};

bool Parse(const Bytes& jpg, Parsed* out) {
  TELV_DecInfo* dec = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                              static_cast<int32_t>(jpg.size()), TELV_COLOR_I420, 0);
  if (!dec) return false;
  TELV_ImageInfo info;
  const bool ok = ZAVROTELV_Parser(dec, &info) == TELV_IMAGE_JPEG;
  out->w = info.width;
  out->h = info.height;
  out->hs = info.maxHSampling;
  out->vs = info.maxVSampling;
  out->comps = info.componentCount;
  // The JPEG state hangs on the decoder info, so it is destroyed before the info itself.
  ZAVROTELV_DestroyJpegInfo(dec);
  ZAVROTELV_DestroyDecInfo(dec);
  for (const pt::JpegSegment& s : pt::jpeg_segments(jpg)) {
    if (s.marker != 0xDB) continue;
    // Skips the two marker bytes and the two length bytes.
    size_t p = s.offset + 4;
    // The length counts its own two bytes but not the marker's two, hence the 2 added here.
    const size_t end = s.offset + 2 + s.length;
    // One segment may hold several tables. Each step takes 65 bytes, one for the table number and
    // 64 for 8-bit entries.
    while (p + 65 <= end) {
      const int id = jpg[p] & 15;
      if (id < 2) memcpy(out->dqt[id], &jpg[p + 1], 64);
      p += 65;
    }
  }
  return ok;
}

PelmOption Default() {
  PelmOption o;
  initPelmOption(&o, PELM_PRESET_RDO);
  return o;
}

Bytes Make(const Bytes& src, PelmOption* opt, int w, int h) {
  // Far too small for a whole JPEG on purpose, so the driver has to enlarge the buffer through the
  // address it is given.
  int32_t cap = 256;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  const int32_t n = _ZvMakePelmJPEG(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 1, w, h, opt);
  // A result of 0 or less leaves the list empty, which is how the tests recognise a failure. buf
  // is freed in either case, using the pointer as it stands after the call.
  Bytes out;
  if (n > 0) out.assign(buf, buf + n);
  std::free(buf);
  return out;
}

// Works like Make, including the small starting buffer, but goes through the thumbnail driver with
// its fitting mode, square crop and resampler switches.
Bytes Thumb(const Bytes& src, PelmOption* opt, int w, int h, int mode, int crop, int resample) {
  int32_t cap = 256;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  const int32_t n = _ZvMakePelmThumbnail(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 1, w, h,
                                         mode, 0, crop, resample, opt);
  Bytes out;
  if (n > 0) out.assign(buf, buf + n);
  std::free(buf);
  return out;
}

TEST(MakeGeometry, TargetsReadBack) {
  const Bytes src160 = Jpeg(160, 120, TELV_COLOR_I420, 95);
  const Bytes src100 = Jpeg(100, 50, TELV_COLOR_I420, 95);
  struct Case {
    const Bytes* src;
    // ew and eh are the expected size. A side of 0 follows from the other, so 40 x 0 on 160 x 120
    // gives 40 x 30. Larger boxes and a negative side keep the source size. With method 2, 50 x 50
    // gives a height of 37.5, which rounds to 38.
    int w, h, mode, method, ew, eh;
  } cases[] = {
      {&src160, 40, 0, 0, 1, 40, 30},    {&src160, 0, 30, 0, 1, 40, 30},   {&src160, 40, 160, 0, 1, 40, 30},
      {&src160, 0, 0, 0, 1, 160, 120},   {&src160, 320, 240, 0, 1, 160, 120}, {&src160, -5, 30, 0, 1, 160, 120},
      {&src100, 40, 80, 3, 1, 40, 20},   {&src160, 50, 50, 0, 2, 50, 38},  {&src160, 0, 30, 0, 2, 40, 30},
      {&src160, 64, 48, 2, 2, 64, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " mode " + std::to_string(c.mode));
    PelmOption o = Default();
    o.resizeMode = static_cast<uint32_t>(c.mode);
    o.resizeMethod = static_cast<uint32_t>(c.method);
    const Bytes out = Make(*c.src, &o, c.w, c.h);
    Parsed p;
    ASSERT_TRUE(Parse(out, &p));
    // The size comes from the output's own frame header, not from what the driver reports.
    EXPECT_EQ(c.ew, p.w);
    EXPECT_EQ(c.eh, p.h);
  }
}

TEST(MakeTables, FixedQualityScalesTheBaseSet) {
  const Bytes src = Jpeg(64, 48, TELV_COLOR_I420, 98);
  for (uint32_t set : {0u, 3u}) {
    for (int q : {100, 50, 10}) {
      SCOPED_TRACE(std::to_string(set) + " q" + std::to_string(q));
      PelmOption o = Default();
      o.quality = q;
      o.baseTableSet = set;
      // Without this the tables would not be a plain scaling of the base set, which is what the
      // loop below computes.
      o.useRdo = 0;
      const Bytes out = Make(src, &o, 0, 0);
      Parsed p;
      ASSERT_TRUE(Parse(out, &p));
      // The driver writes into the option it is given, both this flag and the scaled table, so
      // every round starts from a fresh default.
      EXPECT_EQ(1u, o.fixedTables);
      // The percentage is 500 at quality 10, 100 at quality 50 and 0 at quality 100.
      const int s = q <= 49 ? 5000 / q : (100 - q) * 2;
      for (int k = 0; k < 64; k++) {
        uint32_t want = (kRdoBaseLuma[set][k] * static_cast<uint32_t>(s) + 50) / 100;
        // At quality 10 a base step of 16 becomes (16 * 500 + 50) / 100 = 80 and one of 60 would
        // become 300, cut to 255. At quality 100 the sum is 50 / 100 = 0, raised to 1.
        want = want < 1 ? 1 : (want > 255 ? 255 : want);
        EXPECT_EQ(want, o.lumaTable[k]) << k;
        // At quality 100 every step is 1, so the file's table can be checked without converting
        // between zigzag and natural order.
        if (q == 100) {
          EXPECT_EQ(1, p.dqt[0][k]);
        }
      }
    }
  }
}

TEST(MakeDecodeStage, SquareCropIsTheCentreOfThePlainDecode) {
  const int W = 64, H = 48;
  const Bytes src = Jpeg(W, H, TELV_COLOR_I420, 90);
  auto open = [&](TELV_ImageInfo* info) {
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(src.data()),
                                              static_cast<int32_t>(src.size()), TELV_COLOR_I420, 0);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
    // returns one.
    EXPECT_EQ(TELV_IMAGE_JPEG, ZAVROTELV_Parser(d, info));
    return d;
  };
  TELV_ImageInfo info;
  TELV_DecInfo* d = open(&info);
  // I420 takes one and a half bytes per pixel: the full luma plane and two quarter-size chroma
  // planes.
  std::vector<uint8_t> whole(static_cast<size_t>(W) * H * 3 / 2);
  ASSERT_EQ(1, ZAVROTELV_DecodeJPEG(d, whole.data(), W, H));
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);

  d = open(&info);
  PelmOption o = Default();
  PelmRdoRequest req;
  memset(&req, 0, sizeof req);
  req.width = W;
  req.height = H;
  // One extra row and column at two bytes per pixel is more than the 4608 bytes of the whole
  // picture. The block must go back through pelm_fake_free.
  req.samples = static_cast<uint8_t*>(pelm_fake_alloc((W + 1) * (H + 1) * 2));
  const int32_t size[2] = {W, H};
  uint32_t fmt = TELV_COLOR_I420;
  // The last switch before the option is 1 in the tests that expect a square crop and 0 in the one
  // that does not. The call replaces the request's size with the cropped one.
  ASSERT_EQ(1u, decodePelmProcedure(d, size, &req, &fmt, 2, 0, 0, 1, &o));
  ASSERT_EQ(48, req.width);
  ASSERT_EQ(48, req.height);
  const uint8_t* y = req.samples;
  // The square has the shorter side, 48, so (64 - 48) / 2 = 8 columns are cut on the left and no
  // rows. The output rows are packed at 48 bytes while the plain decode keeps 64.
  for (int r = 0; r < 48; r++) ASSERT_EQ(0, memcmp(y + r * 48, &whole[r * W + 8], 48)) << r;
  const uint8_t* u = y + 48 * 48;
  const uint8_t* wu = whole.data() + W * H;
  // Chroma has half of everything: 24 samples a row, a source stride of 32 and an offset of 4.
  for (int r = 0; r < 24; r++) ASSERT_EQ(0, memcmp(u + r * 24, wu + r * 32 + 4, 24)) << r;
  pelm_fake_free(req.samples);
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
}

TEST(MakeThumbnail, Rules) {
  const Bytes src = Jpeg(160, 120, TELV_COLOR_I420, 95);
  // Only one side exceeds the box: kept here, shrunk by the main driver.
  PelmOption o = Default();
  Parsed p;
  // The width 160 exceeds 40, but the height 120 fits into 160, so the thumbnail driver does not
  // shrink.
  ASSERT_TRUE(Parse(Thumb(src, &o, 40, 160, 0, 0, 0), &p));
  EXPECT_EQ(160, p.w);
  EXPECT_EQ(120, p.h);
  o = Default();
  ASSERT_TRUE(Parse(Make(src, &o, 40, 160), &p));
  EXPECT_EQ(40, p.w);
  EXPECT_EQ(30, p.h);
  // Both sides exceed it: the fitted size, also through the resampler.
  for (int resample : {0, 1}) {
    o = Default();
    // The width needs the stronger reduction, 80 / 160, and the height follows: 120 / 2 = 60.
    ASSERT_TRUE(Parse(Thumb(src, &o, 80, 80, 0, 0, resample), &p));
    EXPECT_EQ(80, p.w);
    EXPECT_EQ(60, p.h);
  }
  // The square crop.
  o = Default();
  ASSERT_TRUE(Parse(Thumb(src, &o, 0, 0, 0, 1, 0), &p));
  EXPECT_EQ(120, p.w);
  EXPECT_EQ(120, p.h);
  // Our own output is re-encoded, not passed through.
  o = Default();
  const Bytes marked = Make(src, &o, 0, 0);
  ASSERT_FALSE(marked.empty());
  o = Default();
  // The main driver recognises its own output and returns it unchanged, byte for byte.
  EXPECT_EQ(marked, Make(marked, &o, 0, 0));
  o = Default();
  o.quality = 0;
  const Bytes again = Thumb(marked, &o, 0, 0, 0, 0, 0);
  ASSERT_FALSE(again.empty());
  // A transposed 4:2:2 image is written as 4:4:0.
  const Bytes s422 = Jpeg(96, 64, TELV_COLOR_YUV422P, 95);
  o = Default();
  o.rotation = 5;
  ASSERT_TRUE(Parse(Thumb(s422, &o, 0, 0, 0, 0, 0), &p));
  EXPECT_EQ(64, p.w);
  EXPECT_EQ(96, p.h);
  // The source has factors 2 x 1. The transpose exchanges them along with width and height.
  EXPECT_EQ(1, p.hs);
  EXPECT_EQ(2, p.vs);
  // Smoothing and a quarter turn together: both apply.
  o = Default();
  o.rotation = 1;
  const Bytes turned = Thumb(src, &o, 0, 0, 0, 0, 0);
  o = Default();
  o.rotation = 1;
  o.smoothStrength = 60;
  const Bytes both = Thumb(src, &o, 0, 0, 0, 0, 0);
  ASSERT_TRUE(Parse(both, &p));
  EXPECT_EQ(120, p.w);
  EXPECT_EQ(160, p.h);
  // The swapped size alone would also pass if smoothing had been skipped, so the result is
  // compared with the turn alone as well.
  EXPECT_NE(turned, both);
  // A null option fails.
  int32_t cap = 16;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  EXPECT_EQ(0, _ZvMakePelmThumbnail(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 1, 0, 0, 0, 0, 0,
                                    0, nullptr));
  std::free(buf);
}

TEST(MakeConvert, WithoutLimitOneCall) {
  const Bytes src = Jpeg(96, 64, TELV_COLOR_I420, 95);
  PelmOption o = Default();
  const Bytes direct = Make(src, &o, 0, 0);
  int32_t cap = 16;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  const int32_t n = convertPelmJPEG(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 0, 0, nullptr);
  // A null option must act like the default preset without a limit, so the output matches the
  // direct call in length and in content.
  ASSERT_EQ(static_cast<int32_t>(direct.size()), n);
  EXPECT_EQ(0, memcmp(buf, direct.data(), direct.size()));
  // A limit that can never be met ends after a bounded number of calls.
  o = Default();
  o.maxBytes = 1;
  o.fitEnabled = 1;
  // buf may have been enlarged by the first call while cap still says 16. That understates the
  // block, so the driver will not write beyond it.
  const int32_t m = convertPelmJPEG(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 0, 0, &o);
  // Although no JPEG fits in one byte, the call ends and still returns an output instead of
  // failing.
  EXPECT_GT(m, 1);
  std::free(buf);
}

}  // namespace

namespace {

// Decoded I420 planes of a JPEG by the library's decoder.
Bytes Planes(const Bytes& jpg, int w, int h) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), TELV_COLOR_I420, 0);
  // This is more than I420 needs. The unused tail stays zero, so whole buffers can be compared
  // with each other.
  Bytes out(static_cast<size_t>(w) * h * 2);
  TELV_ImageInfo info;
  if (!d || ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG || ZAVROTELV_DecodeJPEG(d, out.data(), w, h) != 1)
    out.clear();
  if (d) {
    ZAVROTELV_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
  }
  return out;
}

TEST(MakeThreads, OneThreadAndEightGiveTheSamePixels) {
  // Tall enough for strips and banded decoding.
  const int W = 256, H = 1040;
  const Bytes src = Jpeg(W, H, TELV_COLOR_I420, 95);
  for (int rotation : {0, 1}) {
    SCOPED_TRACE(rotation);
    Bytes got[2];
    for (int t = 0; t < 2; t++) {
      PelmOption o = Default();
      o.threads = t == 0 ? 1 : 8;
      o.rotation = static_cast<uint32_t>(rotation);
      const Bytes out = Make(src, &o, 0, 0);
      ASSERT_FALSE(out.empty());
      // A quarter turn exchanges the sides, so the turned output is decoded as H by W. Decoded
      // pixels are compared because the test does not require the files to be identical.
      got[t] = rotation ? Planes(out, H, W) : Planes(out, W, H);
      ASSERT_FALSE(got[t].empty());
    }
    EXPECT_EQ(got[0], got[1]);
  }
}

}  // namespace

namespace {

// The samples are packed without row padding, so w is also the stride passed to the scalers.
struct Plane {
  int w, h;
  Bytes px;
};

// Y, U, V of an I420 buffer.
std::vector<Plane> Split(const uint8_t* p, int w, int h) {
  // Odd sizes round up, so a height of 75 has 38 chroma rows.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<Plane> out = {{w, h, Bytes(p, p + w * h)}, {cw, ch, {}}, {cw, ch, {}}};
  out[1].px.assign(p + w * h, p + w * h + cw * ch);
  out[2].px.assign(p + w * h + cw * ch, p + w * h + 2 * cw * ch);
  return out;
}

Plane Halve(const Plane& s) {
  // Odd sides round down here, so a 100 x 75 chroma plane halves to 50 x 37, unlike the rounding
  // up in Split.
  Plane d = {s.w / 2, s.h / 2, Bytes(static_cast<size_t>(s.w / 2) * (s.h / 2))};
  const ZvImage a = {s.w, s.h, s.w, 1, const_cast<uint8_t*>(s.px.data())}, b = {d.w, d.h, d.w, 1, d.px.data()};
  ZvDownScaleBox(&a, &b);
  return d;
}

Plane Lanczos(const Plane& s, int w, int h) {
  Plane d = {w, h, Bytes(static_cast<size_t>(w) * h)};
  const ZvImage a = {s.w, s.h, s.w, 1, const_cast<uint8_t*>(s.px.data())}, b = {w, h, w, 1, d.px.data()};
  ZvTransformLanczos(&a, &b);
  return d;
}

TEST(MakeDecodeStage, ReducedScaleThenHalvingsThenLanczos) {
  const int SW = 800, SH = 600, W = 96, H = 72;
  const Bytes src = Jpeg(SW, SH, TELV_COLOR_I420, 90);
  auto open = [&]() {
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(src.data()),
                                              static_cast<int32_t>(src.size()), TELV_COLOR_I420, 0);
    TELV_ImageInfo info;
    EXPECT_EQ(TELV_IMAGE_JPEG, ZAVROTELV_Parser(d, &info));
    return d;
  };
  auto close = [](TELV_DecInfo* d) {
    ZAVROTELV_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
  };
  for (uint32_t scaled : {1u, 0u}) {
    SCOPED_TRACE(scaled);
    // Expected: 1/8 (100 x 75) and Lanczos only; or full size, three
    // halvings to 100 x 75, then Lanczos.
    const int dw = scaled ? SW / 8 : SW, dh = scaled ? SH / 8 : SH;
    TELV_DecInfo* d = open();
    Bytes whole(static_cast<size_t>(dw + 1) * (dh + 1) * 2);
    ASSERT_EQ(1, ZAVROTELV_DecodeJPEG(d, whole.data(), dw, dh));
    close(d);
    std::vector<Plane> planes = Split(whole.data(), dw, dh);
    Bytes want;
    for (int p = 0; p < 3; p++) {
      // Luma goes 800 x 600, 400 x 300, 200 x 150, 100 x 75. Chroma starts at 400 x 300 and ends
      // at 50 x 37.
      if (!scaled)
        for (int k = 0; k < 3; k++) planes[p] = Halve(planes[p]);
      const Plane r = Lanczos(planes[p], p ? (W + 1) / 2 : W, p ? (H + 1) / 2 : H);
      // The planes are appended in the order Y, U, V without gaps, 6912 + 2 * 1728 = 10368 bytes,
      // the layout expected in the request's buffer.
      want.insert(want.end(), r.px.begin(), r.px.end());
    }
    d = open();
    PelmOption o = Default();
    o.scaledDecode = scaled;
    PelmRdoRequest req;
    memset(&req, 0, sizeof req);
    req.width = W;
    req.height = H;
    req.samples = static_cast<uint8_t*>(pelm_fake_alloc((W + 1) * (H + 1) * 2));
    const int32_t size[2] = {SW, SH};
    uint32_t fmt = TELV_COLOR_I420;
    ASSERT_EQ(1u, decodePelmProcedure(d, size, &req, &fmt, 2, 1, 1, 0, &o));
    // The match is exact, so the decode stage has to run the same steps in the same order; a
    // different number of halvings would change samples.
    EXPECT_EQ(0, memcmp(req.samples, want.data(), want.size()));
    pelm_fake_free(req.samples);
    close(d);
  }
}

TEST(MakeDecodeStage, GreyResizedAndCroppedOnLumaOnly) {
  const Bytes src = Jpeg(120, 80, TELV_COLOR_GRAY8, 90);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(src.data()),
                                            static_cast<int32_t>(src.size()), TELV_COLOR_GRAY8, 0);
  TELV_ImageInfo info;
  ASSERT_EQ(TELV_IMAGE_JPEG, ZAVROTELV_Parser(d, &info));
  PelmOption o = Default();
  PelmRdoRequest req;
  memset(&req, 0, sizeof req);
  req.width = 60;
  req.height = 40;
  // Exactly the luma plane (plus the slack the drivers give), guarded.
  const size_t n = 61 * 41;
  req.samples = static_cast<uint8_t*>(pelm_fake_alloc(n));
  const int32_t size[2] = {120, 80};
  uint32_t fmt = TELV_COLOR_GRAY8;
  ASSERT_EQ(1u, decodePelmProcedure(d, size, &req, &fmt, 1, 1, 1, 1, &o));
  // The picture is first resized to 60 x 40 and then cropped to its shorter side.
  EXPECT_EQ(40, req.width);
  EXPECT_EQ(40, req.height);
  pelm_fake_free(req.samples);
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
}

}  // namespace

namespace {

// The four YCCK planes of a JPEG by the library's decoder (bytes: the
// planes in the file's sampling).
Bytes FourPlanes(const Bytes& jpg, int w, int h) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), TELV_COLOR_YCCK, 0);
  // Sized for four full planes. A file with smaller planes fills just the front: for 16 x 8 with
  // halved planes that is 128 + 3 * 32 = 224 of 512 bytes.
  Bytes out(static_cast<size_t>(w) * h * 4, 0);
  TELV_ImageInfo info;
  if (!d || ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG || ZAVROTELV_DecodeJPEG(d, out.data(), w, h) != 1)
    out.clear();
  if (d) ZAVROTELV_DestroyDecInfo(d);
  return out;
}

// A YCCK file with 2x2 luma and 1x1 chroma and K planes, turned by half a
// turn on the pixel road: the output holds four full planes, each the
// source's plane (widened by repeating samples) turned.
TEST(MakeFourPlanes, SubsampledPlanesAreWidenedAndTurned) {
  Bytes src;
  ASSERT_TRUE(pt::read_file(pt::data_path("four_ycck_h2v2.jpg"), &src));
  const int w = 16, h = 8, hw = 8, hh = 4;
  const Bytes in = FourPlanes(src, w, h);
  ASSERT_FALSE(in.empty());
  PelmOption o = Default();
  o.rotation = 2;
  // A high quality keeps the loss of the second compression small enough for the tolerance at the
  // end.
  o.quality = 98;
  const Bytes out = Make(src, &o, 0, 0);
  ASSERT_FALSE(out.empty());
  Parsed p;
  ASSERT_TRUE(Parse(out, &p));
  EXPECT_EQ(p.comps, 4);
  // The factors become 1 x 1 because the chroma and K planes have been widened to the size of
  // luma.
  EXPECT_EQ(p.hs, 1);
  EXPECT_EQ(p.vs, 1);
  const Bytes got = FourPlanes(out, w, h);
  ASSERT_EQ(got.size(), static_cast<size_t>(4 * w * h));
  int worst = 0;
  for (int c = 0; c < 4; c++) {
    // The source planes start at 0, 128, 160 and 192, since the last three hold 8 * 4 = 32 samples
    // each. The output's planes are 128 samples apart.
    const size_t from = c == 0 ? 0 : static_cast<size_t>(w * h + (c - 1) * hw * hh);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int sx = w - 1 - x, sy = h - 1 - y;
        // The half turn fetches output sample (0, 0) from (15, 7). In a small plane that is row 7
        // / 2 = 3 and column 15 / 2 = 7, so each source sample serves a 2 x 2 square.
        const int want = c == 0 ? in[from + sy * w + sx] : in[from + (sy / 2) * hw + sx / 2];
        const int d = std::abs(got[static_cast<size_t>(c) * w * h + y * w + x] - want);
        worst = d > worst ? d : worst;
      }
  }
  // The turned picture has been quantised again, so samples may differ slightly. A plane in the
  // wrong place or turned the wrong way should differ by far more than 6.
  EXPECT_LE(worst, 6);
}

}  // namespace
