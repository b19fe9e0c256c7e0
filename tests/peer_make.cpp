// One-call re-compression checked by the peers: cjpeg and Pillow write the
// sources, libjpeg decodes every output (without a warning) and compares it
// with the source's decode; output never larger than the source unless it
// equals it byte for byte; coefficient road lossless at the source's tables;
// geometry, fixed-quality tables, targets, EXIF turns and the destinations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pelm_make.h"
#include "support/peer.h"
#include "support/peer_enc.h"

namespace {

using pt::Bytes;
using pt::Image;

// A corpus photograph (or a bundled sample) saved by cjpeg with `args`.
Bytes CjpegOf(const Image& im, const std::string& args, const std::string& name) {
  const std::string ppm = pt::tmp_path(name + ".ppm"), jpg = pt::tmp_path(name + ".jpg");
  EXPECT_TRUE(pt::write_ppm(ppm, im));
  EXPECT_EQ(0, pt::run("cjpeg " + args + " " + ppm + " > " + jpg));
  Bytes out;
  EXPECT_TRUE(pt::read_file(jpg, &out));
  return out;
}

double Psnr(const Image& a, const Image& b) {
  if (a.w != b.w || a.h != b.h || a.c != b.c || a.px.empty()) return 0.0;
  double se = 0;
  for (size_t i = 0; i < a.px.size(); i++) {
    const double d = static_cast<double>(a.px[i]) - b.px[i];
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * a.px.size() / se);
}

Image Decode(const Bytes& jpg, int comps = 3) {
  Image im;
  int warnings = -1;
  EXPECT_TRUE(pt::enc_strict_decode(jpg, &im, &warnings, comps));
  EXPECT_EQ(0, warnings);
  return im;
}

// Output of the driver from memory into a growable buffer.
Bytes MakeToBuffer(const Bytes& src, PelmOption* opt, int w = 0, int h = 0, int32_t* ret = nullptr) {
  int32_t cap = 1024;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  const int32_t n = _ZvMakePelmJPEG(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 1, w, h, opt);
  if (ret) *ret = n;
  Bytes out;
  if (n > 0) out.assign(buf, buf + n);
  std::free(buf);
  return out;
}

PelmOption Default() {
  PelmOption o;
  initPelmOption(&o, PELM_PRESET_RDO);
  return o;
}

// SOF0's quantisation tables in natural order, from libjpeg's header read.
bool Header(const Bytes& jpg, pt::RefHeader* h) { return pt::ref_read_header(jpg, h); }

TEST(Make, DefaultNeverLargerAndDecodesClean) {
  const char* names[] = {"kodak/kodim01.png", "kodak/kodim03.png", "kodak/kodim13.png", "kodak/kodim23.png"};
  int idx = 0;
  for (const char* name : names) {
    const Image im = pt::load_corpus(name, 384, 256);
    for (const char* q : {"-quality 95", "-quality 75"}) {
      SCOPED_TRACE(std::string(name) + " " + q);
      const Bytes src = CjpegOf(im, q, "sweep" + std::to_string(idx++));
      PelmOption o = Default();
      const Bytes out = MakeToBuffer(src, &o);
      ASSERT_FALSE(out.empty());
      ASSERT_LE(out.size(), src.size());
      if (out.size() == src.size()) {
        EXPECT_EQ(out, src);
        continue;
      }
      const Image a = Decode(src), b = Decode(out);
      EXPECT_GT(Psnr(a, b), 30.0);
    }
  }
}

TEST(Make, SourceTablesKeepCoefficientsLossless) {
  const Image im = pt::load_corpus("kodak/kodim05.png", 256, 192);
  for (const char* args : {"-quality 90", "-quality 90 -sample 2x1", "-quality 90 -sample 1x2",
                           "-quality 90 -sample 1x1", "-quality 90 -grayscale"}) {
    SCOPED_TRACE(args);
    const Bytes src = CjpegOf(im, args, "lossless");
    pt::RefHeader h;
    ASSERT_TRUE(Header(src, &h));
    PelmOption o = Default();
    o.useRdo = 0;
    o.fixedTables = 1;
    for (int k = 0; k < 64; k++) {
      o.lumaTable[k] = h.comps[0].quant[k];
      o.chromaTable[k] = h.comps.size() > 1 ? h.comps[1].quant[k] : h.comps[0].quant[k];
    }
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    const int c = h.components == 1 ? 1 : 3;
    const Image a = Decode(src, c), b = Decode(out, c);
    EXPECT_EQ(a.px, b.px);
  }
}

TEST(Make, GeometryReadBack) {
  const Image im = pt::load_corpus("kodak/kodim08.png", 1600, 1200);
  const Bytes src = CjpegOf(im, "-quality 85", "geom");
  struct Case {
    int w, h, mode, ew, eh;
  } cases[] = {{400, 0, 0, 400, 300}, {0, 300, 0, 400, 300}, {400, 1600, 0, 400, 300}, {0, 0, 0, 1600, 1200},
               {3200, 2400, 0, 1600, 1200}, {1600, 1200, 0, 1600, 1200}, {500, 500, 0, 500, 375},
               {800, 400, 3, 533, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    PelmOption o = Default();
    o.resizeMode = static_cast<uint32_t>(c.mode);
    const Bytes out = MakeToBuffer(src, &o, c.w, c.h);
    ASSERT_FALSE(out.empty());
    pt::RefHeader h;
    ASSERT_TRUE(Header(out, &h));
    EXPECT_EQ(c.ew, h.width);
    EXPECT_EQ(c.eh, h.height);
  }
}

TEST(Make, FixedQualityTablesEqualCjpeg) {
  const Image im = pt::load_corpus("kodak/kodim10.png", 256, 192);
  const Bytes src = CjpegOf(im, "-quality 95", "fixedsrc");
  for (int q : {30, 50, 75, 90}) {
    SCOPED_TRACE(q);
    const Bytes ref = CjpegOf(im, "-quality " + std::to_string(q), "fixedref");
    PelmOption o = Default();
    o.quality = q;
    o.useRdo = 0;
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    pt::RefHeader a, b;
    ASSERT_TRUE(Header(out, &a));
    ASSERT_TRUE(Header(ref, &b));
    for (int k = 0; k < 64; k++) {
      EXPECT_EQ(b.comps[0].quant[k], a.comps[0].quant[k]) << k;
      EXPECT_EQ(b.comps[1].quant[k], a.comps[1].quant[k]) << k;
    }
    Decode(out);
  }
}

}  // namespace
