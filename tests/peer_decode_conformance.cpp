// Decoder conformance against libjpeg-turbo on files made by cjpeg and
// jpegtran at test time: callback streams with short reads, progressive
// files whose restart interval changes between scans, factor-4 sampling and
// outputs narrower than a block at reduced scales, bands sent out of order,
// truncated files near their bottom, many Huffman table definitions,
// sequential files with one component per scan, and the reasons failures
// leave in the error word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/entropy_util.h"
#include "support/peer.h"
#include "support/pipe_util.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

std::string Script(const std::string& name, const std::string& text) {
  const std::string path = pt::tmp_path(name);
  pt::write_file(path, text.data(), text.size());
  return path;
}

pt::Image Photo(int w, int h, const char* name = "kodak/kodim23.png") { return pt::load_corpus(name, w, h); }

// Scaled size as the decoder rounds it: (size / 2^k + 0.5), at least 1.
int Scaled(int size, int k) {
  const int v = static_cast<int>(size / static_cast<double>(1 << k) + 0.5);
  return v < 1 ? 1 : v;
}

// Our RGB888 decode at w x h against libjpeg-turbo's decode at num/8 (fast
// upsampling, accurate integer IDCT), over our size (the peer rounds sizes
// up, so its image may be a column or row larger).
double PsnrAgainstPeer(const Bytes& jpg, const pt::DecodeResult& ours, int w, int h, int num) {
  pt::Image ref;
  if (!pt::ref_decode(jpg, &ref, 2, false, num)) return -1;
  if (ref.w < w || ref.h < h) return -2;
  std::vector<uint8_t> want(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) std::memcpy(&want[static_cast<size_t>(y) * w * 3], ref.at(0, y), static_cast<size_t>(w) * 3);
  return pt::psnr(ours.out.data(), want.data(), want.size());
}

// Our luma (I420 at w x h) against the peer's Y plane at num/8; *same
// receives the count of equal samples.
double LumaPsnrAgainstPeer(const Bytes& jpg, int w, int h, int num, size_t* same = nullptr) {
  pt::RefPlanes ref;
  if (!pt::ref_read_raw(jpg, &ref, num) || ref.w[0] < w || ref.h[0] < h) return -1;
  pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_I420, w, h);
  if (r.ok != 1) return -2;
  std::vector<uint8_t> want(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(&want[static_cast<size_t>(y) * w], &ref.plane[0][static_cast<size_t>(y) * ref.w[0]], static_cast<size_t>(w));
  if (same) {
    *same = 0;
    for (size_t i = 0; i < want.size(); ++i) *same += want[i] == r.out[i];
  }
  return pt::psnr(r.out.data(), want.data(), want.size());
}

// Largest per-channel difference of our full-size RGB888 decode from the peer's.
int MaxDiffAgainstPeer(const Bytes& jpg, const pt::DecodeResult& ours) {
  pt::Image ref;
  if (!pt::ref_decode(jpg, &ref, 2, false, 8)) return 1000;
  if (ref.px.size() != ours.out.size()) return 1001;
  int worst = 0;
  for (size_t i = 0; i < ref.px.size(); ++i) worst = std::max(worst, std::abs(int(ref.px[i]) - int(ours.out[i])));
  return worst;
}

// Coefficient output (format 16) against the peer's coefficients times the
// steps, in the frame's MCU order; returns the number of differing values.
size_t CoefficientMismatches(const Bytes& jpg) {
  pt::RefHeader ref;
  if (!pt::ref_read_coefficients(jpg, &ref)) return SIZE_MAX;
  const int cols = (ref.width + 8 * ref.max_h - 1) / (8 * ref.max_h);
  const int rows = (ref.height + 8 * ref.max_v - 1) / (8 * ref.max_v);
  int perMcu = 0;
  for (const pt::RefComponent& c : ref.comps) perMcu += c.h * c.v;
  pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_DCT, ref.width, ref.height);
  if (r.ok != 1) return SIZE_MAX - 1;
  const int16_t* got = reinterpret_cast<const int16_t*>(r.out.data());
  size_t bad = 0;
  for (int R = 0; R < rows; ++R)
    for (int C = 0; C < cols; ++C) {
      size_t blk = (static_cast<size_t>(R) * cols + C) * perMcu;
      for (const pt::RefComponent& comp : ref.comps)
        for (int y = 0; y < comp.v; ++y)
          for (int x = 0; x < comp.h; ++x, ++blk) {
            const int bx = C * comp.h + x, by = R * comp.v + y;
            if (bx >= comp.stored_w || by >= comp.stored_h) continue;
            const int16_t* want = comp.block(bx, by);
            for (int n = 0; n < 64; ++n) {
              const int v = std::max(-32768, std::min(32767, want[n] * comp.quant[n]));
              if (got[blk * 64 + n] != v) ++bad;
            }
          }
    }
  return bad;
}

// Segment offsets of the markers before each SOS (walking the entropy-coded
// data in between).
struct Segment {
  size_t at, length;  // length includes the marker
  uint8_t marker;
};
std::vector<Segment> Segments(const Bytes& j) {
  std::vector<Segment> out;
  size_t i = 2;
  while (i + 4 <= j.size()) {
    if (j[i] != 0xFF || j[i + 1] == 0x00 || j[i + 1] == 0xFF || (j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7)) {
      ++i;
      continue;
    }
    const uint8_t m = j[i + 1];
    if (m == 0xD9) break;
    const size_t len = (static_cast<size_t>(j[i + 2]) << 8) | j[i + 3];
    out.push_back({i, len + 2, m});
    i += 2 + len;
  }
  return out;
}

// Restart intervals of the DRI segments, in file order.
std::vector<int> RestartIntervals(const Bytes& j) {
  std::vector<int> out;
  for (const Segment& s : Segments(j))
    if (s.marker == 0xDD) out.push_back((j[s.at + 4] << 8) | j[s.at + 5]);
  return out;
}

// ---- Callback streams with short reads --------------------------------------

struct ShortSource {
  const Bytes* data;
  int32_t pos;
  int32_t most;  // largest read handed back; 0: a random count each time
  pt::Rng rng;
};

int32_t ShortRead(void* ctx, void* dst, int32_t count) {
  ShortSource* s = static_cast<ShortSource*>(ctx);
  int32_t n = count;
  const int32_t most = s->most > 0 ? s->most : static_cast<int32_t>(1 + s->rng.below(9000));
  if (n > most) n = most;
  const int32_t left = static_cast<int32_t>(s->data->size()) - s->pos;
  if (n > left) n = left;
  if (n <= 0) return 0;
  std::memcpy(dst, s->data->data() + s->pos, static_cast<size_t>(n));
  s->pos += n;
  return n;
}

int32_t ShortSkip(void* ctx, void*, int32_t count) {
  ShortSource* s = static_cast<ShortSource*>(ctx);
  int64_t p = static_cast<int64_t>(s->pos) + count;
  p = std::max<int64_t>(0, std::min<int64_t>(p, static_cast<int64_t>(s->data->size())));
  const int32_t moved = static_cast<int32_t>(p - s->pos);
  s->pos = static_cast<int32_t>(p);
  return moved;
}

int32_t ShortReset(void* ctx, void*, int32_t) {
  static_cast<ShortSource*>(ctx)->pos = 0;
  return 0;
}

pt::DecodeResult DecodeThroughShortReads(const Bytes& jpg, int32_t most, int32_t format, int w, int h) {
  pt::DecodeResult r;
  ShortSource src{&jpg, 0, most, pt::Rng(static_cast<uint64_t>(jpg.size()) * 7 + 1)};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(jpg.size()), ShortRead,
                                                      ShortSkip, ShortReset, format, 0);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  r.out.assign(pt::output_bytes(format, w, h), 0x5A);
  r.ok = ZAVROTELV_DecodeJPEG(d, r.out.data(), w, h);
  r.error = gZAVROTELV_Error;
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

TEST(Conformance, CallbackShortReadsGiveTheMemoryDecode) {
  const pt::Image im = Photo(384, 256);
  const Bytes files[] = {pt::cjpeg(im, "-quality 90 -progressive"),
                         pt::cjpeg(im, "-quality 90 -progressive -sample 1x1 -restart 1"),
                         pt::cjpeg(im, "-quality 90")};
  for (const Bytes& jpg : files) {
    ASSERT_FALSE(jpg.empty());
    pt::DecodeResult mem = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, 384, 256);
    ASSERT_EQ(mem.ok, 1);
    EXPECT_LE(MaxDiffAgainstPeer(jpg, mem), 1);
    for (int32_t most : {1, 100, 8191, 0}) {
      SCOPED_TRACE("reads of at most " + std::to_string(most) + ", file of " + std::to_string(jpg.size()));
      pt::DecodeResult cb = DecodeThroughShortReads(jpg, most, TELV_COLOR_RGB888, 384, 256);
      ASSERT_EQ(cb.ok, 1) << "error " << cb.error;
      EXPECT_TRUE(cb.out == mem.out);
    }
  }
}

// ---- Restart intervals that change between progressive scans -----------------

TEST(Conformance, ProgressiveRestartIntervalOfEachScan) {
  const int W = 200, H = 136;
  const pt::Image im = pt::photo_or_scene("kodak/kodim23.png", W, H);
  for (const char* sample : {"2x2", "2x1", "1x2"})
    for (int rows = 1; rows <= 3; ++rows) {
      const std::string args = std::string("-quality 90 -progressive -sample ") + sample + " -restart " +
                               std::to_string(rows);
      SCOPED_TRACE(args);
      const Bytes jpg = pt::cjpeg(im, args);
      ASSERT_FALSE(jpg.empty());
      // The fixture has what it is for: intervals that differ by scan
      // (with 4:4:0 an MCU row and a block row have as many units).
      const std::vector<int> dri = RestartIntervals(jpg);
      ASSERT_GE(dri.size(), 1u);
      if (std::string(sample) != "1x2") {
        EXPECT_NE(*std::min_element(dri.begin(), dri.end()), *std::max_element(dri.begin(), dri.end()));
      }

      pt::DecodeResult full = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, W, H);
      ASSERT_EQ(full.ok, 1) << "error " << full.error;
      EXPECT_LE(MaxDiffAgainstPeer(jpg, full), 1);
      EXPECT_EQ(CoefficientMismatches(jpg), 0u);
      for (int k = 1; k <= 3; ++k) {
        const int w = Scaled(W, k), h = Scaled(H, k);
        pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, w, h);
        ASSERT_EQ(r.ok, 1) << "1/" << (1 << k);
        // At 1/8 the peer transforms sub-sampled chroma at 2x2 where this
        // decoder keeps its DC: colour is compared loosely, luma exactly.
        EXPECT_GT(PsnrAgainstPeer(jpg, r, w, h, 8 >> k), k == 3 ? 24 : 30) << "1/" << (1 << k);
        size_t same = 0;
        EXPECT_GT(LumaPsnrAgainstPeer(jpg, w, h, 8 >> k, &same), 34) << "1/" << (1 << k);
        if (k == 3) {
          EXPECT_EQ(same, static_cast<size_t>(w) * h);
        }
      }
    }
}

// At 1/8 only the DC is kept; a DC first scan that leaves out low bits is
// completed by its refinement scans, which come after the AC scans.
TEST(Conformance, EighthReadsTheDcRefinements) {
  const int W = 240, H = 160;
  const pt::Image im = Photo(W, H, "kodak/kodim21.png");
  const std::string interleaved =
      "0,1,2: 0-0, 0, 3;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n"
      "0,1,2: 0-0, 3, 2;\n0,1,2: 0-0, 2, 1;\n0,1,2: 0-0, 1, 0;\n";
  const std::string perComponent =
      "0,1,2: 0-0, 0, 2;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n"
      "0: 0-0, 2, 1;\n1: 0-0, 2, 1;\n2: 0-0, 2, 1;\n2: 0-0, 1, 0;\n0: 0-0, 1, 0;\n1: 0-0, 1, 0;\n";
  for (const std::string& script : {interleaved, perComponent}) {
    const Bytes jpg = pt::cjpeg(im, "-quality 60 -sample 1x1 -scans " + Script("dc.scans", script));
    ASSERT_FALSE(jpg.empty());
    const int w = Scaled(W, 3), h = Scaled(H, 3);
    size_t same = 0;
    EXPECT_GT(LumaPsnrAgainstPeer(jpg, w, h, 1, &same), 40);
    EXPECT_EQ(same, static_cast<size_t>(w) * h);
    pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, w, h);
    ASSERT_EQ(r.ok, 1);
    EXPECT_GT(PsnrAgainstPeer(jpg, r, w, h, 1), 40);
  }
}

// ---- Factor-4 sampling at 1/2 and 1/4 ------------------------------------------

TEST(Conformance, FactorFourSamplingAtReducedScales) {
  const int W = 256, H = 160;
  const pt::Image im = Photo(W, H, "kodak/kodim03.png");
  for (const char* sample : {"4x1", "4x2", "2x4", "1x4"}) {
    const Bytes jpg = pt::cjpeg(im, std::string("-quality 92 -sample ") + sample);
    ASSERT_FALSE(jpg.empty()) << sample;
    for (int k = 0; k <= 3; ++k) {
      SCOPED_TRACE(std::string(sample) + " at 1/" + std::to_string(1 << k));
      const int w = Scaled(W, k), h = Scaled(H, k);
      pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, w, h);
      ASSERT_EQ(r.ok, 1) << "error " << r.error;
      EXPECT_TRUE(r.guards_ok);
      // At 1/8 the chroma keeps its DC where the peer transforms it at a
      // larger block: colour loosely, luma exactly.
      EXPECT_GT(PsnrAgainstPeer(jpg, r, w, h, 8 >> k), k == 0 ? 40 : (k == 3 ? 27 : 30));
      if (k == 3) {
        size_t same = 0;
        LumaPsnrAgainstPeer(jpg, w, h, 1, &same);
        EXPECT_EQ(same, static_cast<size_t>(w) * h);
      }
    }
  }
}

// ---- Outputs narrower than a block ----------------------------------------------

// With only the coefficients a scale keeps left in the file (0..18 at 1/2,
// 0..4 at 1/4, the DC at 1/8), the reduced decode and the peer's scaled
// decode are the same transform: their planes agree exactly.
// The DCT scale the decoder takes for an output of w x h: the smallest
// whose result is at most half a pixel smaller on the axis that shrinks
// least.
int ChosenScale(int IW, int IH, int w, int h) {
  if (IW <= w && IH <= h) return 0;
  const bool height = static_cast<int64_t>(h) * IW > static_cast<int64_t>(w) * IH;
  const double t = height ? h : w, s = height ? IH : IW;
  for (int k = 3; k >= 1; --k)
    if (t <= s / (1 << k) + 0.5) return k;
  return 0;
}

void ExpectPlanesOfKeptCoefficients(const Bytes& jpg, int W, int H, int k, bool chroma) {
  static const int kLast[4] = {63, 18, 4, 0};
  const Bytes low = k == 0 ? jpg : pt::keep_low_coefficients(jpg, kLast[k]);
  ASSERT_FALSE(low.empty());
  const int w = Scaled(W, k), h = Scaled(H, k);
  pt::DecodeResult r = pt::decode_jpeg(low, TELV_COLOR_YUV444P, w, h, TELV_OPT_FIT_STRETCH);
  ASSERT_EQ(r.ok, 1) << "error " << r.error;
  EXPECT_TRUE(r.guards_ok);
  pt::RefPlanes ref;
  ASSERT_TRUE(pt::ref_read_raw(low, &ref, 8 >> k));
  for (int p = 0; p < (chroma ? 3 : 1); ++p) {
    ASSERT_GE(ref.w[p], w);
    ASSERT_GE(ref.h[p], h);
    size_t diff = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        diff += r.out[static_cast<size_t>(p) * w * h + static_cast<size_t>(y) * w + x] !=
                ref.plane[p][static_cast<size_t>(y) * ref.w[p] + x];
    EXPECT_EQ(diff, 0u) << "plane " << p;
  }
}

TEST(Conformance, NarrowImagesAtEveryScale) {
  int checked[4] = {0, 0, 0, 0};
  for (const char* sample : {"2x2", "1x1", "2x1"})
    for (int W = 1; W <= 16; ++W) {
      const int H = 40;
      const Bytes jpg = pt::cjpeg(Photo(W, H, "kodak/kodim14.png"), std::string("-quality 95 -sample ") + sample);
      ASSERT_FALSE(jpg.empty());
      for (int k = 0; k <= 3; ++k) {
        SCOPED_TRACE(std::string(sample) + " " + std::to_string(W) + "x40 at 1/" + std::to_string(1 << k));
        // Tiny sizes may be reached from a smaller scale (a 1-pixel column
        // is within half a pixel of both); those are enlarged, not this case.
        if (ChosenScale(W, H, Scaled(W, k), Scaled(H, k)) != k) continue;
        ++checked[k];
        // The peer transforms chroma at its own sizes unless nothing is
        // sub-sampled.
        ExpectPlanesOfKeptCoefficients(jpg, W, H, k, std::string(sample) == "1x1");
      }
    }
  // Outputs of one to seven columns at 1/2 and 1/4 are among them.
  EXPECT_GE(checked[1], 30);
  EXPECT_GE(checked[2], 20);
  // Progressive files keep more than the sequential closed form at reduced
  // scales: near the peer's scaled luma.
  for (int W = 1; W <= 16; ++W) {
    const Bytes jpg = pt::cjpeg(Photo(W, 40, "kodak/kodim14.png"), "-quality 95 -progressive");
    ASSERT_FALSE(jpg.empty());
    for (int k = 0; k <= 3; ++k) {
      if (ChosenScale(W, 40, Scaled(W, k), Scaled(40, k)) != k) continue;
      SCOPED_TRACE("progressive " + std::to_string(W) + "x40 at 1/" + std::to_string(1 << k));
      EXPECT_GT(LumaPsnrAgainstPeer(jpg, Scaled(W, k), Scaled(40, k), 8 >> k), k == 0 ? 98 : 30);
    }
  }
  // The file of the report: 24 x 400 at 1/4.
  const Bytes tall = pt::cjpeg(Photo(24, 400), "-quality 90");
  pt::DecodeResult r = pt::decode_jpeg(tall, TELV_COLOR_RGB888, 6, 100);
  ASSERT_EQ(r.ok, 1);
  EXPECT_GT(PsnrAgainstPeer(tall, r, 6, 100, 2), 25);
  ExpectPlanesOfKeptCoefficients(tall, 24, 400, 2, false);
}

// ---- Bands in any order at 1/2 and 1/4 -----------------------------------------

TEST(Conformance, ReducedProgressiveReadsBandsInAnyOrder) {
  const int W = 192, H = 128;
  const pt::Image im = Photo(W, H, "kodak/kodim05.png");
  // One band of all AC positions per component: every coefficient is read
  // at any scale.
  const std::string whole = "0,1,2: 0-0, 0, 0;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
  // The high band of each component before its low band: the kept
  // positions are complete only after the last scan, so every coefficient
  // is read as well.
  const std::string highFirst =
      "0,1,2: 0-0, 0, 0;\n0: 25-63, 0, 0;\n1: 25-63, 0, 0;\n2: 25-63, 0, 0;\n"
      "2: 1-24, 0, 0;\n0: 1-24, 0, 0;\n1: 1-24, 0, 0;\n";
  const std::string split =
      "0,1,2: 0-0, 0, 0;\n0: 3-63, 0, 0;\n1: 3-63, 0, 0;\n2: 3-63, 0, 0;\n"
      "0: 1-2, 0, 0;\n1: 1-2, 0, 0;\n2: 1-2, 0, 0;\n";
  // The usual order: the high bands need not be read.
  const std::string lowFirst =
      "0,1,2: 0-0, 0, 0;\n0: 1-24, 0, 0;\n1: 1-24, 0, 0;\n2: 1-24, 0, 0;\n"
      "0: 25-63, 0, 0;\n1: 25-63, 0, 0;\n2: 25-63, 0, 0;\n";
  const Bytes full = pt::cjpeg(im, "-quality 90 -scans " + Script("whole.scans", whole));
  const Bytes files[] = {pt::cjpeg(im, "-quality 90 -scans " + Script("high.scans", highFirst)),
                         pt::cjpeg(im, "-quality 90 -scans " + Script("split.scans", split)),
                         pt::cjpeg(im, "-quality 90 -scans " + Script("low.scans", lowFirst))};
  ASSERT_FALSE(full.empty());
  for (int k = 1; k <= 2; ++k) {
    const int w = Scaled(W, k), h = Scaled(H, k);
    pt::DecodeResult want = pt::decode_jpeg(full, TELV_COLOR_RGB888, w, h);
    ASSERT_EQ(want.ok, 1);
    EXPECT_GT(PsnrAgainstPeer(full, want, w, h, 8 >> k), 30);
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE("script " + std::to_string(f) + " at 1/" + std::to_string(1 << k));
      ASSERT_FALSE(files[f].empty());
      pt::DecodeResult r = pt::decode_jpeg(files[f], TELV_COLOR_RGB888, w, h);
      ASSERT_EQ(r.ok, 1);
      EXPECT_GT(PsnrAgainstPeer(files[f], r, w, h, 8 >> k), 30);
      if (f < 2) {
        EXPECT_TRUE(r.out == want.out);
      }
    }
  }
}

// ---- Files that lack only their last bytes --------------------------------------

// First luma row in which two decodes of the peer differ (h when none).
int FirstDifferingRow(const pt::RefPlanes& a, const pt::RefPlanes& b) {
  for (int y = 0; y < a.h[0]; ++y)
    if (std::memcmp(&a.plane[0][static_cast<size_t>(y) * a.w[0]], &b.plane[0][static_cast<size_t>(y) * b.w[0]],
                    static_cast<size_t>(a.w[0])) != 0)
      return y;
  return a.h[0];
}

// A file whose input ends inside its last iMCU row decodes to the end (the
// missing MCUs flat), whatever the height within that row; the rows above
// are the image's. Where the loss starts is what the peer's decode of the
// cut file shows.
TEST(Conformance, FilesCutNearTheirEndDecodeToTheEnd) {
  const int W = 48;
  int inLastRow = 0, failed = 0;
  for (const char* args : {"-quality 90 -sample 2x2", "-quality 90 -sample 1x2",
                           "-quality 90 -sample 2x2 -progressive", "-quality 90 -sample 1x2 -progressive"})
    for (int H : {496, 497, 500, 509, 510, 511, 512}) {
      const Bytes jpg = pt::cjpeg(Photo(W, H, "kodak/kodim08.png"), args);
      ASSERT_FALSE(jpg.empty());
      pt::RefPlanes whole;
      ASSERT_TRUE(pt::ref_read_raw(jpg, &whole));
      const int lastRow = (H - 1) / 16 * 16;
      for (size_t cut : {1, 2, 5, 17, 40, 64}) {
        SCOPED_TRACE(std::string(args) + " height " + std::to_string(H) + " cut by " + std::to_string(cut));
        const Bytes part(jpg.begin(), jpg.end() - static_cast<std::ptrdiff_t>(cut));
        pt::RefPlanes ref, shorter;
        ASSERT_TRUE(pt::ref_read_raw(part, &ref));
        const int lost = FirstDifferingRow(whole, ref);
        // The bit reader fills ahead of the bits it takes: an MCU that ends
        // within the last few bytes fails with them. The loss that counts
        // is that of a file a few bytes shorter.
        ASSERT_TRUE(pt::ref_read_raw(Bytes(part.begin(), part.end() - 8), &shorter));
        pt::DecodeResult r = pt::decode_jpeg(part, TELV_COLOR_I420, W, H);
        EXPECT_TRUE(r.guards_ok);
        if (FirstDifferingRow(whole, shorter) >= lastRow) {
          ++inLastRow;
          EXPECT_EQ(r.ok, 1) << "error " << r.error;
        }
        if (r.ok != 1) {
          ++failed;
          EXPECT_NE(r.error, 0);
          continue;
        }
        const int keep = std::min(lost, lastRow);
        size_t diff = 0;
        for (size_t i = 0; i < static_cast<size_t>(W) * keep; ++i) diff += r.out[i] != ref.plane[0][i];
        EXPECT_EQ(diff, 0u);
      }
    }
  // Both kinds of case are in the table.
  EXPECT_GT(inLastRow, 50);
  EXPECT_GT(failed, 0);
}

// ---- Many Huffman table definitions ----------------------------------------------

// The file with `copies` more copies of its first DHT segment in front of it
// (redefinitions of the same tables, the last ones as before).
Bytes RepeatFirstDht(const Bytes& jpg, int copies) {
  for (const Segment& s : Segments(jpg)) {
    if (s.marker != 0xC4) continue;
    Bytes out(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(s.at));
    for (int i = 0; i < copies; ++i)
      out.insert(out.end(), jpg.begin() + static_cast<std::ptrdiff_t>(s.at),
                 jpg.begin() + static_cast<std::ptrdiff_t>(s.at + s.length));
    out.insert(out.end(), jpg.begin() + static_cast<std::ptrdiff_t>(s.at), jpg.end());
    return out;
  }
  return jpg;
}

// Every DHT segment of a progressive file (one before each scan that needs
// new tables) repeated `copies` times.
Bytes RepeatEveryDht(const Bytes& jpg, int copies) {
  Bytes out;
  size_t from = 0;
  for (const Segment& s : Segments(jpg)) {
    if (s.marker != 0xC4) continue;
    out.insert(out.end(), jpg.begin() + static_cast<std::ptrdiff_t>(from), jpg.begin() + static_cast<std::ptrdiff_t>(s.at));
    for (int i = 0; i < copies; ++i)
      out.insert(out.end(), jpg.begin() + static_cast<std::ptrdiff_t>(s.at),
                 jpg.begin() + static_cast<std::ptrdiff_t>(s.at + s.length));
    from = s.at;
  }
  out.insert(out.end(), jpg.begin() + static_cast<std::ptrdiff_t>(from), jpg.end());
  return out;
}

TEST(Conformance, ManyHuffmanTableDefinitions) {
  const pt::Image im = Photo(160, 96);
  const Bytes base = pt::cjpeg(im, "-quality 90");
  const Bytes prog = pt::cjpeg(im, "-quality 90 -progressive");
  int dhtBase = 0, dhtProg = 0;
  for (const Segment& s : Segments(base)) dhtBase += s.marker == 0xC4;
  for (const Segment& s : Segments(prog)) dhtProg += s.marker == 0xC4;
  ASSERT_GT(dhtBase, 0);
  ASSERT_GT(dhtProg, 3);
  const struct {
    Bytes jpg;
    const Bytes* original;
  } files[] = {{RepeatFirstDht(base, 130), &base},
               {RepeatEveryDht(prog, 130 / dhtProg + 1), &prog},
               {RepeatFirstDht(prog, 130), &prog}};
  for (const auto& f : files) {
    pt::DecodeResult r = pt::decode_jpeg(f.jpg, TELV_COLOR_RGB888, 160, 96);
    ASSERT_EQ(r.ok, 1) << "error " << r.error;
    EXPECT_LE(MaxDiffAgainstPeer(f.jpg, r), 1);
    // At 1/2 the redefinitions change nothing either.
    pt::DecodeResult half = pt::decode_jpeg(f.jpg, TELV_COLOR_RGB888, 80, 48);
    ASSERT_EQ(half.ok, 1) << "error " << half.error;
    EXPECT_GT(PsnrAgainstPeer(f.jpg, half, 80, 48, 4), 28);
    EXPECT_TRUE(half.out == pt::decode_jpeg(*f.original, TELV_COLOR_RGB888, 80, 48).out);
  }
}

// ---- Sequential files with one component per scan -------------------------------

TEST(Conformance, SequentialScansOfOneComponent) {
  const int W = 200, H = 192;
  const pt::Image im = pt::photo_or_scene("kodak/kodim20.png", W, H, 2);
  struct Case {
    const char* args;
    const char* script;
  } cases[] = {
      {"-quality 90 -sample 2x2", "0;\n1;\n2;\n"},
      {"-quality 90 -sample 1x1", "0;\n2;\n1;\n"},
      {"-quality 85 -sample 2x1 -restart 1", "0;\n1;\n2;\n"},
      {"-quality 90 -sample 2x2 -optimize", "0;\n1,2;\n"},
      {"-quality 90 -sample 2x2", "0;\n1,2;\n"},
      {"-quality 90 -sample 2x2 -optimize", "0;\n1;\n2;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " scans " + c.script);
    const Bytes jpg = pt::cjpeg(im, std::string(c.args) + " -scans " + Script("seq.scans", c.script));
    ASSERT_FALSE(jpg.empty());
    pt::DecodeResult full = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, W, H);
    ASSERT_EQ(full.ok, 1) << "error " << full.error;
    EXPECT_LE(MaxDiffAgainstPeer(jpg, full), 1);
    EXPECT_EQ(CoefficientMismatches(jpg), 0u);
    // Over callbacks (read into memory, since every scan is gone back to).
    pt::DecodeResult cb = DecodeThroughShortReads(jpg, 0, TELV_COLOR_RGB888, W, H);
    ASSERT_EQ(cb.ok, 1) << "error " << cb.error;
    EXPECT_TRUE(cb.out == full.out);
    for (int k = 1; k <= 3; ++k) {
      const int w = Scaled(W, k), h = Scaled(H, k);
      pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, w, h);
      ASSERT_EQ(r.ok, 1) << "1/" << (1 << k) << " error " << r.error;
      EXPECT_GT(PsnrAgainstPeer(jpg, r, w, h, 8 >> k), 30) << "1/" << (1 << k);
    }
  }
}

// ---- Failures give a reason ------------------------------------------------------

TEST(Conformance, FailedDecodesLeaveAReason) {
  const pt::Image im = Photo(160, 120);
  const Bytes base = pt::cjpeg(im, "-quality 90");
  const Bytes prog = pt::cjpeg(im, "-quality 90 -progressive");
  std::vector<std::pair<std::string, Bytes>> bad;
  for (double keep : {0.2, 0.5, 0.8}) {
    bad.push_back({"sequential cut at " + std::to_string(keep),
                   Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(base.size() * keep))});
    bad.push_back({"progressive cut at " + std::to_string(keep),
                   Bytes(prog.begin(), prog.begin() + static_cast<std::ptrdiff_t>(prog.size() * keep))});
  }
  // Cut inside the header: no scan.
  bad.push_back({"header only", Bytes(base.begin(), base.begin() + 200)});
  // Junk in place of the frame header's marker.
  {
    Bytes j = base;
    for (const Segment& s : Segments(j))
      if (s.marker == 0xC0) {
        j[s.at + 1] = 0x00;
        break;
      }
    bad.push_back({"no frame header", j});
  }
  // Entropy-coded data replaced by noise with markers in it.
  {
    Bytes j = base;
    pt::Rng rng(5);
    const size_t start = pt::entropy_end(j) / 3;
    for (size_t i = start; i + 2 < j.size(); ++i) j[i] = static_cast<uint8_t>(rng.next());
    bad.push_back({"noise", j});
  }
  int failures = 0;
  for (const auto& c : bad) {
    SCOPED_TRACE(c.first);
    for (int k = 0; k <= 3; ++k) {
      const int w = Scaled(160, k), h = Scaled(120, k);
      Bytes copy = c.second;
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(), static_cast<int32_t>(copy.size()),
                                                TELV_COLOR_RGBA8888, 0);
      ASSERT_NE(d, nullptr);
      TELV_ImageInfo info;
      std::memset(&info, 0, sizeof(info));
      // What decodes is fine; what fails must say why, the parse as well
      // as the decode.
      if (ZAVROTELV_Parser(d, &info) == 0) {
        ++failures;
        EXPECT_NE(gZAVROTELV_Error, 0) << "parse";
      } else {
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4 + 64, 0xA5);
        if (ZAVROTELV_DecodeJPEG(d, out.data(), w, h) != 1) {
          ++failures;
          EXPECT_NE(gZAVROTELV_Error, 0) << "1/" << (1 << k);
        }
        for (size_t i = out.size() - 64; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);
      }
      ZAVROTELV_DestroyJpegInfo(d);
      ZAVROTELV_DestroyDecInfo(d);
    }
  }
  EXPECT_GE(failures, 16);
}

}  // namespace
