// Rate-distortion tables on real photographs: histograms from libjpeg's
// coefficients of a quality-100 cjpeg file, tables chosen for size and
// PSNR targets, encoded by cjpeg with those tables and decoded by libjpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "pelm/rdo/rdo.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_os.h"
#include "pelm_rdo.h"
#include "support/peer.h"
#include "support/rdo_util.h"

namespace {

using pt::Bytes;
using pt::HistSet;
using pt::Image;

struct Photo {
  Image im;
  HistSet hist{4096};
  bool ok = false;
};

// 4:2:0 at quality 100: every step is 1, so the stored coefficients are the
// transform's own values.
void Measure(const Image& im, int w, Photo* p);

void Load(const char* name, int w, int h, Photo* p) {
  Measure(pt::load_corpus(name, w, h), w, p);
}

void Measure(const Image& im, int w, Photo* p) {
  p->im = im;
  if (p->im.w != w) return;
  const Bytes jpg = pt::cjpeg(p->im, "-quality 100 -sample 2x2");
  pt::RefHeader ref;
  if (jpg.empty() || !pt::ref_read_coefficients(jpg, &ref) || ref.comps.size() != 3) return;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 64; ++k)
      if (ref.comps[c].quant[k] != 1) return;
  for (int c = 0; c < 3; ++c)
    pt::count_blocks(&p->hist, c > 0, ref.comps[c].coefs.data(), ref.comps[c].coefs.size() / 64);
  p->ok = true;
}

Photo& Kodak(int i) {
  static Photo photos[2];
  static bool loaded[2] = {};
  if (!loaded[i]) {
    Load(i == 0 ? "kodak/kodim05.png" : "kodak/kodim23.png", 384, 256, &photos[i]);
    loaded[i] = true;
  }
  return photos[i];
}

struct Choice {
  uint32_t luma[64], chroma[64];
};

bool Choose(Photo& p, double size, double psnr, int threads, Choice* out, int fixed = 0) {
  HistSet h(p.hist.bins);
  h.copy_from(p.hist);
  PelmRdoRequest r;
  std::memset(&r, 0, sizeof r);
  int32_t refL[64], refC[64];
  RdoScaledPair(0, 0, 75, out->luma);
  RdoScaledPair(0, 1, 75, out->chroma);
  for (int k = 0; k < 64; ++k) refL[k] = static_cast<int32_t>(out->luma[k]), refC[k] = static_cast<int32_t>(out->chroma[k]);
  r.refLuma = refL;
  r.refChroma = refC;
  r.lumaOut = out->luma;
  r.chromaOut = out->chroma;
  r.blocksPerMcu = 6;
  r.width = p.im.w;
  r.height = p.im.h;
  r.chromaH = r.chromaV = 2;
  r.threads = threads;
  r.sizeTarget = size;
  r.psnrTarget = psnr;
  r.fixed = fixed;
  r.histograms = h.set();
  PelmRdoJob* job = _optimizeRateDistortion(&r);
  if (!job) return false;
  releaseJob(job);
  ZAVROTELV_OsFree(job);
  return true;
}

// cjpeg with exactly these tables (quality 50 leaves given tables unscaled).
Bytes EncodeWith(const Image& im, const Choice& c, const char* tag) {
  const std::string path = pt::tmp_path(std::string("rdo_tables_") + tag + ".txt");
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return {};
  for (const uint32_t* t : {c.luma, c.chroma}) {
    for (int k = 0; k < 64; ++k) std::fprintf(f, "%u%c", t[k], k % 8 == 7 ? '\n' : ' ');
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  return pt::cjpeg(im, "-quality 50 -baseline -optimize -sample 2x2 -qslots 0,1,1 -qtables '" + path + "'");
}

double DecodedPsnr(const Bytes& jpg, const Image& im) {
  Image out;
  if (!pt::ref_decode(jpg, &out, 2, true) || out.w != im.w || out.h != im.h) return -1;
  return pt::psnr(out.px.data(), im.px.data(), im.px.size());
}

TEST(RdoPeer, SizeTargetsGiveGrowingFilesOfGrowingQuality) {
  for (int i = 0; i < 2; ++i) {
    Photo& p = Kodak(i);
    if (!p.ok) GTEST_SKIP() << "corpus photograph or cjpeg not available";
    // Targets around the size of the standard tables at quality 50 (the
    // coarsest tables a size search considers stay near that quality).
    const double base = static_cast<double>(pt::cjpeg(p.im, "-quality 50 -optimize -sample 2x2").size());
    double prevSize = 0, prevPsnr = 0;
    for (double f : {0.8, 1.0, 1.4, 2.0, 2.8}) {
      const double target = f * base;
      Choice c;
      ASSERT_TRUE(Choose(p, target, 0, 8, &c));
      const Bytes jpg = EncodeWith(p.im, c, "size");
      ASSERT_FALSE(jpg.empty());
      const double psnr = DecodedPsnr(jpg, p.im);
      ASSERT_GT(psnr, 0) << "libjpeg decodes the file";
      const double size = static_cast<double>(jpg.size());
      // The rate is an entropy estimate of the coefficients alone; headers
      // and Huffman coding stay within a modest factor of it.
      EXPECT_GT(size, 0.6 * target) << i << " " << target;
      EXPECT_LT(size, 1.5 * target) << i << " " << target;
      EXPECT_GT(size, prevSize);
      EXPECT_GT(psnr, prevPsnr);
      prevSize = size;
      prevPsnr = psnr;
    }
  }
}

TEST(RdoPeer, PsnrTargetsGiveGrowingQuality) {
  // Without the corpus a generated image with a photograph's noise: the
  // bundled crops, enlarged, reach the lowest target at the coarsest tables.
  Photo generated;
  if (!pt::have_corpus()) Measure(pt::scene(384, 256, 1, 12), 384, &generated);
  Photo& p = pt::have_corpus() ? Kodak(0) : generated;
  if (!p.ok) GTEST_SKIP() << "corpus photograph or cjpeg not available";
  double prevSize = 0, prevPsnr = 0;
  for (double target : {30.0, 34.0, 38.0, 42.0}) {
    Choice c;
    ASSERT_TRUE(Choose(p, 0, target, 4, &c));
    const Bytes jpg = EncodeWith(p.im, c, "psnr");
    const double psnr = DecodedPsnr(jpg, p.im);
    ASSERT_GT(psnr, 0);
    EXPECT_GT(static_cast<double>(jpg.size()), prevSize);
    EXPECT_GT(psnr, prevPsnr);
    prevSize = static_cast<double>(jpg.size());
    prevPsnr = psnr;
  }
}

// At the size of a standard-table file the chosen tables lose no quality.
TEST(RdoPeer, NoWorseThanStandardTablesAtTheirSize) {
  for (int i = 0; i < 2; ++i) {
    Photo& p = Kodak(i);
    if (!p.ok) GTEST_SKIP() << "corpus photograph or cjpeg not available";
    for (int q : {50, 75, 90}) {
      const Bytes std = pt::cjpeg(p.im, "-quality " + std::to_string(q) + " -baseline -optimize -sample 2x2");
      Choice c;
      ASSERT_TRUE(Choose(p, static_cast<double>(std.size()), 0, 8, &c));
      const Bytes ours = EncodeWith(p.im, c, "std");
      const double a = DecodedPsnr(std, p.im), b = DecodedPsnr(ours, p.im);
      std::printf("photo %d q%d: standard %zu bytes %.2f dB, chosen %zu bytes %.2f dB\n", i, q, std.size(), a,
                  ours.size(), b);
      // Compare quality per size: PSNR at equal bytes, allowing for the
      // slope of about 6 dB per doubling of the size.
      const double adjusted = b - 6.0 * std::log2(static_cast<double>(ours.size()) / std.size());
      EXPECT_GT(adjusted, a - 0.3) << "photo " << i << " quality " << q;
    }
  }
}

TEST(RdoPeer, SameTablesForEveryThreadCount) {
  Photo& p = Kodak(1);
  if (!p.ok) GTEST_SKIP() << "corpus photograph or cjpeg not available";
  Choice one;
  ASSERT_TRUE(Choose(p, 15000, 0, 1, &one));
  for (int t : {2, 4, 8}) {
    Choice many;
    ASSERT_TRUE(Choose(p, 15000, 0, t, &many));
    EXPECT_EQ(std::memcmp(&one, &many, sizeof one), 0) << t;
  }
}

}  // namespace

namespace {

// Without a target the chosen tables keep the source tables' distortion
// at a lower rate: against cjpeg's own quality-75 file.
TEST(RdoPeer, SourceDistortionAtLessRate) {
  for (int i = 0; i < 2; ++i) {
    Photo& p = Kodak(i);
    if (!p.ok) GTEST_SKIP() << "corpus photograph or cjpeg not available";
    for (int fixed : {0, 1}) {
      Choice c;
      ASSERT_TRUE(Choose(p, 0, 0, 8, &c, fixed));
      const Bytes ours = EncodeWith(p.im, c, "source");
      const Bytes std = pt::cjpeg(p.im, "-quality 75 -baseline -optimize -sample 2x2");
      const double a = DecodedPsnr(std, p.im), b = DecodedPsnr(ours, p.im);
      std::printf("photo %d fixed %d: quality 75 %zu bytes %.2f dB, chosen %zu bytes %.2f dB\n", i, fixed,
                  std.size(), a, ours.size(), b);
      EXPECT_GT(b, a - 0.3);
      EXPECT_LT(static_cast<double>(ours.size()), 1.02 * std.size());
    }
  }
}

}  // namespace

namespace {

// The decoder's own histograms (coefficient output with histograms on)
// lead to exactly the tables that libjpeg's coefficients lead to: the
// decoder counts only coded values and the fix-up supplies the zeros.
TEST(RdoPeer, DecoderHistogramsGiveThePeersTables) {
  Photo& p = Kodak(0);
  if (!p.ok) GTEST_SKIP() << "corpus photograph or cjpeg not available";
  Bytes jpg = pt::cjpeg(p.im, "-quality 100 -sample 2x2");
  HistSet mine(16384);
  CoefHistogramSet set = {mine.part[0], mine.part[1]};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            TELV_COLOR_DCT, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  d->histogramMode = 1;
  d->coefHistograms = &set;
  std::vector<uint8_t> coefs(static_cast<size_t>((p.im.w + 15) / 16) * ((p.im.h + 15) / 16) * 6 * 128);
  const int32_t ok = ZAVROTELV_DecodeJPEG(d, coefs.data(), p.im.w, p.im.h);
  d->coefHistograms = nullptr;
  ZAVROTELV_DestroyDecInfo(d);
  ASSERT_EQ(ok, 1);
  // The same non-zero counts as libjpeg's coefficients.
  for (int part = 0; part < 2; ++part)
    for (int k : {1, 9, 63})
      for (int v = 1; v < 64; ++v) {
        ASSERT_EQ(mine.part[part][k].positive[v], p.hist.part[part][k].positive[v]) << part << " " << k << " " << v;
        ASSERT_EQ(mine.part[part][k].negative[v], p.hist.part[part][k].negative[v]);
      }
  Photo ours;
  ours.im = p.im;
  ours.hist.copy_from(mine);
  ours.ok = true;
  for (double size : {15000.0, 25000.0}) {
    Choice a, b;
    ASSERT_TRUE(Choose(p, size, 0, 4, &a));
    ASSERT_TRUE(Choose(ours, size, 0, 4, &b));
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << size;
  }
}

}  // namespace
