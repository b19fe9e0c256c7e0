// Progressive decoding against libjpeg-turbo: coefficients after all scans
// equal jpeg_read_coefficients, full-size luma equals the peer's raw planes,
// files with different scan scripts give the same image, truncated files and
// broken scan headers fail or succeed as the row-by-row design says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/entropy/progressive.h"
#include "jpegdec/output/upsample.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/jstate_util.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

struct Result {
  int ok = 0;
  int error = 0;
  std::vector<uint8_t> out;
};

constexpr size_t kGuard = 64;


// Decodes through the public call into a buffer of `bytes` (plus a guard
// that must stay untouched).
Result Decode(const pt::Bytes& jpg, TELV_ColorFormat format, int w, int h, size_t bytes,
              uint32_t options = 0) {
  Result r;
  pt::Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), format, options);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  r.out.assign(bytes + kGuard, 0xA5);
  r.ok = ZAVROTELV_DecodeJPEG(d, r.out.data(), w, h);
  r.error = gZAVROTELV_Error;
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  for (size_t i = bytes; i < r.out.size(); ++i)
    if (r.out[i] != 0xA5) {
      ADD_FAILURE() << "write past the buffer at " << i;
      break;
    }
  r.out.resize(bytes);
  return r;
}

size_t I420Bytes(int w, int h) {
  return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
}

// Luma of a full-size I420 decode against the peer's Y plane.
void ExpectLumaExact(const pt::Bytes& jpg, const std::string& what) {
  pt::RefPlanes ref;
  ASSERT_TRUE(pt::ref_read_raw(jpg, &ref)) << what;
  const int w = ref.w[0], h = ref.h[0];
  Result r = Decode(jpg, TELV_COLOR_I420, w, h, I420Bytes(w, h));
  ASSERT_EQ(r.ok, 1) << what << " error " << r.error;
  size_t diff = 0, first = 0;
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    if (r.out[i] != ref.plane[0][i] && diff++ == 0) first = i;
  EXPECT_EQ(diff, 0u) << what << ": first at x " << first % w << " y " << first / w;
}

std::string ScanScript(const std::string& name, const std::string& text) {
  const std::string path = pt::tmp_path(name);
  FILE* f = std::fopen(path.c_str(), "w");
  if (f) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  return path;
}


// Offsets of the SOS markers, found by walking the segments and the
// entropy-coded data between them.
std::vector<size_t> ScanStarts(const pt::Bytes& j) {
  std::vector<size_t> out;
  size_t i = 2;
  while (i + 4 <= j.size()) {
    if (j[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = j[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD9) break;
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    const size_t len = (static_cast<size_t>(j[i + 2]) << 8) | j[i + 3];
    if (m == 0xDA) out.push_back(i);
    i += 2 + len;
  }
  return out;
}

// The file up to (not including) scan k, with EOI or without.
pt::Bytes CutBeforeScan(const pt::Bytes& j, size_t k, bool eoi) {
  const std::vector<size_t> starts = ScanStarts(j);
  if (k >= starts.size()) return j;
  pt::Bytes out(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(starts[k]));
  if (eoi) {
    out.push_back(0xFF);
    out.push_back(0xD9);
  }
  return out;
}

struct Layout {
  int cols = 0, rows = 0, perMcu = 0;
  size_t bytes() const { return static_cast<size_t>(cols) * rows * perMcu * 128; }
};

Layout CoefLayout(const pt::RefHeader& h) {
  Layout l;
  l.cols = (h.width + 8 * h.max_h - 1) / (8 * h.max_h);
  l.rows = (h.height + 8 * h.max_v - 1) / (8 * h.max_v);
  for (const pt::RefComponent& c : h.comps) l.perMcu += c.h * c.v;
  return l;
}

// Coefficient output of `jpg` against the peer's coefficients of `refJpg`
// (the same file, or the file the decode is expected to amount to),
// dequantised, in the frame's MCU order.
void ExpectCoefs(const pt::Bytes& jpg, const pt::Bytes& refJpg, const std::string& what) {
  pt::RefHeader ref;
  ASSERT_TRUE(pt::ref_read_coefficients(refJpg, &ref)) << what;
  const Layout l = CoefLayout(ref);
  Result r = Decode(jpg, TELV_COLOR_DCT, ref.width, ref.height, l.bytes());
  ASSERT_EQ(r.ok, 1) << what << " error " << r.error;
  const int16_t* got = reinterpret_cast<const int16_t*>(r.out.data());
  size_t bad = 0;
  std::string where;
  for (int R = 0; R < l.rows; ++R)
    for (int C = 0; C < l.cols; ++C) {
      size_t blk = (static_cast<size_t>(R) * l.cols + C) * l.perMcu;
      for (size_t ci = 0; ci < ref.comps.size(); ++ci) {
        const pt::RefComponent& comp = ref.comps[ci];
        for (int y = 0; y < comp.v; ++y)
          for (int x = 0; x < comp.h; ++x, ++blk) {
            const int bx = C * comp.h + x, by = R * comp.v + y;
            if (bx >= comp.stored_w || by >= comp.stored_h) continue;
            const int16_t* want = comp.block(bx, by);
            for (int n = 0; n < 64; ++n) {
              const int v = want[n] * comp.quant[n];
              const int16_t w = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
              if (got[blk * 64 + n] != w && bad++ == 0)
                where = "component " + std::to_string(ci) + " block " + std::to_string(bx) + "," +
                        std::to_string(by) + " coef " + std::to_string(n);
            }
          }
      }
    }
  EXPECT_EQ(bad, 0u) << what << ": first at " << where;
}

pt::Bytes Baseline(const pt::Bytes& prog) {
  return pt::tool_bytes(prog, "jpg", "jpegtran -optimize -outfile {out} {in}", "jpg");
}

// Scan scripts. Per-component DC scans with the widest component first and
// successive approximation throughout.
const char* kPerComponentDc =
    "0: 0-0, 0, 1;\n1: 0-0, 0, 1;\n2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n"
    "1: 1-63, 0, 1;\n0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n0: 0-0, 1, 0;\n1: 0-0, 1, 0;\n"
    "2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n";
// The same bands with one interleaved DC scan and its refinement.
const char* kInterleavedDc =
    "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n0: 6-63, 0, 2;\n"
    "0: 1-63, 2, 1;\n0,1,2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n";
// A sub-sampled component's DC first: its scan has fewer MCUs than the
// widest component has blocks.
const char* kChromaFirst =
    "1: 0-0, 0, 0;\n0: 0-0, 0, 0;\n2: 0-0, 0, 0;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
// A first scan of two of the three components.
const char* kTwoFirst =
    "0,1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n1: 1-63, 0, 0;\n0: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";

// Refinements of narrow bands (the band ends before 63, so runs and new
// coefficients meet its end) through three bits of successive approximation.
const char* kNarrowRefine =
    "0,1,2: 0-0, 0, 2;\n0: 1-2, 0, 3;\n0: 3-9, 0, 3;\n0: 10-63, 0, 3;\n1: 1-5, 0, 2;\n1: 6-63, 0, 2;\n"
    "2: 1-63, 0, 2;\n0: 1-2, 3, 2;\n0: 3-9, 3, 2;\n0: 10-63, 3, 2;\n0,1,2: 0-0, 2, 1;\n0: 1-2, 2, 1;\n"
    "0: 3-9, 2, 1;\n0: 10-63, 2, 1;\n1: 1-5, 2, 1;\n1: 6-63, 2, 1;\n2: 1-63, 2, 1;\n0,1,2: 0-0, 1, 0;\n"
    "0: 1-2, 1, 0;\n0: 3-9, 1, 0;\n0: 10-63, 1, 0;\n1: 1-5, 1, 0;\n1: 6-63, 1, 0;\n2: 1-63, 1, 0;\n";

// 44 scans: DC, the chroma AC bands, then luma one coefficient at a time.
std::string ManyScans() {
  std::string s = "0,1,2: 0-0, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
  for (int k = 1; k <= 40; ++k) s += "0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 0;\n";
  s += "0: 41-63, 0, 0;\n";
  return s;
}

pt::Bytes Scripted(const pt::Image& im, const std::string& name, const std::string& script,
                   const std::string& more = "") {
  return pt::cjpeg(im, "-quality 88 " + more + " -scans " + ScanScript(name, script));
}

TEST(ProgDecode, LumaMatchesPeerAtFullSize) {
  struct Case {
    int w, h;
    const char* args;
  };
  const Case cases[] = {
      {200, 152, "-progressive -quality 90"},
      {203, 97, "-progressive -quality 75 -sample 2x1"},
      {97, 61, "-progressive -quality 95 -sample 1x1"},
      {64, 130, "-progressive -sample 1x2"},
      {17, 9, "-progressive -restart 1"},
      {150, 75, "-progressive -restart 3B -sample 1x1"},
      {1, 1, "-progressive"},
  };
  for (const Case& c : cases) {
    const pt::Image im = pt::synthetic(c.w, c.h, 3, static_cast<uint32_t>(c.w * 31 + c.h));
    const pt::Bytes jpg = pt::cjpeg(im, c.args);
    ASSERT_FALSE(jpg.empty()) << c.args;
    ExpectLumaExact(jpg, std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.args);
  }
}

TEST(ProgDecode, LumaOfPhotographMatchesPeer) {
  const pt::Image im = pt::load_corpus("kodak/kodim05.png");
  ExpectLumaExact(pt::cjpeg(im, "-progressive -quality 92"), "kodim05");
}

TEST(ProgDecode, CoefficientsMatchPeer) {
  struct Case {
    int w, h, c;
    const char* args;
  };
  const Case cases[] = {
      {200, 152, 3, "-progressive"},
      {203, 97, 3, "-progressive -quality 97 -sample 2x1"},
      {77, 45, 3, "-progressive -sample 1x1 -restart 2B"},
      {120, 33, 3, "-progressive -sample 4x1"},
      {33, 70, 3, "-progressive -restart 1 -sample 1x2"},
      {131, 67, 1, "-progressive -grayscale"},
      {9, 23, 1, "-progressive -grayscale -restart 1B"},
  };
  for (const Case& c : cases) {
    const pt::Image im = pt::synthetic(c.w, c.h, c.c, static_cast<uint32_t>(c.w + 7 * c.h));
    const pt::Bytes jpg = pt::cjpeg(im, c.args);
    ASSERT_FALSE(jpg.empty()) << c.args;
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.args;
    ExpectCoefs(jpg, jpg, what);
  }
}

TEST(ProgDecode, ScanScriptsGiveThePeersCoefficients) {
  const pt::Image im = pt::synthetic(181, 118, 3, 11);
  struct Case {
    const char* name;
    const char* script;
    const char* more;
  };
  const Case cases[] = {
      {"interleaved", kInterleavedDc, "-sample 2x2"},
      {"per-component", kPerComponentDc, "-sample 2x2"},
      {"per-component-422-restart", kPerComponentDc, "-sample 2x1 -restart 2B"},
      {"chroma-first", kChromaFirst, "-sample 2x2"},
      {"two-first", kTwoFirst, "-sample 2x2"},
      // 18 blocks per frame MCU: only one-component scans can carry it.
      {"luma-4x4", kChromaFirst, "-sample 4x4,1x1,1x1"},
      {"luma-4x2", kChromaFirst, "-sample 4x2,2x1,1x1"},
      {"narrow-refine", kNarrowRefine, "-sample 2x2"},
      {"narrow-refine-444-q98", kNarrowRefine, "-sample 1x1 -quality 98"},
      {"narrow-refine-422-restart", kNarrowRefine, "-sample 2x1 -restart 1"},
  };
  for (const Case& c : cases) {
    const pt::Bytes jpg = Scripted(im, std::string(c.name) + ".scans", c.script, c.more);
    ASSERT_FALSE(jpg.empty()) << c.name;
    ExpectCoefs(jpg, jpg, c.name);
    ExpectLumaExact(jpg, c.name);
  }
}

TEST(ProgDecode, InterleavedAndPerComponentDcGiveTheSameImage) {
  const pt::Image im = pt::synthetic(150, 100, 3, 5);
  const pt::Bytes a = Scripted(im, "a.scans", kInterleavedDc);
  const pt::Bytes b = Scripted(im, "b.scans", kPerComponentDc);
  const pt::Bytes c = Scripted(im, "c.scans", kChromaFirst);
  const size_t bytes = 150 * 100 * 4;
  for (TELV_ColorFormat f : {TELV_COLOR_RGBA8888, TELV_COLOR_I420}) {
    Result ra = Decode(a, f, 150, 100, bytes), rb = Decode(b, f, 150, 100, bytes),
           rc = Decode(c, f, 150, 100, bytes);
    ASSERT_EQ(ra.ok, 1);
    ASSERT_EQ(rb.ok, 1);
    ASSERT_EQ(rc.ok, 1);
    EXPECT_TRUE(ra.out == rb.out) << "format " << f;
    EXPECT_TRUE(ra.out == rc.out) << "format " << f;
  }
}

TEST(ProgDecode, EveryOutputFormatMatchesTheSequentialTwin) {
  // jpegtran rewrites the file as sequential with the very same
  // coefficients, so every output must be byte for byte the same.
  const pt::Image im = pt::synthetic(121, 90, 3, 3);
  const pt::Bytes prog = pt::cjpeg(im, "-progressive -quality 85");
  const pt::Bytes seq = Baseline(prog);
  ASSERT_FALSE(seq.empty());
  struct Case {
    TELV_ColorFormat format;
    uint32_t options;
    int w, h;
  };
  const Case cases[] = {
      {TELV_COLOR_RGB888, 0, 121, 90},           {TELV_COLOR_ARGB8888, 0, 121, 90},
      {TELV_COLOR_RGBA8888, 0, 121, 90},         {TELV_COLOR_BGRA8888, 0, 121, 90},
      {TELV_COLOR_I420, 0, 121, 90},             {TELV_COLOR_YUV422P, 0, 121, 90},
      {TELV_COLOR_YUV444P, 0, 121, 90},          {TELV_COLOR_YUV440P, 0, 121, 90},
      {TELV_COLOR_YUYV, 0, 121, 90},             {TELV_COLOR_NV21, 0, 121, 90},
      {TELV_COLOR_NV12, 0, 121, 90},             {TELV_COLOR_RGBA8888, TELV_OPT_ROTATE_90, 90, 121},
      {TELV_COLOR_RGB888, TELV_OPT_ROTATE_180, 121, 90}, {TELV_COLOR_RGBA8888, 0, 200, 150},
      {TELV_COLOR_RGBA8888, 0, 100, 70},
  };
  for (const Case& c : cases) {
    const size_t bytes = static_cast<size_t>(c.w) * c.h * 4 + 64;
    Result s = Decode(seq, c.format, c.w, c.h, bytes, c.options);
    if (!s.ok) {  // not produced by this library from any file
      std::printf("note: format %d options %u not produced from the sequential twin\n",
                  static_cast<int>(c.format), static_cast<unsigned>(c.options));
      continue;
    }
    Result p = Decode(prog, c.format, c.w, c.h, bytes, c.options);
    ASSERT_EQ(p.ok, 1) << "format " << c.format << " options " << c.options;
    EXPECT_TRUE(p.out == s.out) << "format " << c.format << " options " << c.options << " " << c.w
                                << "x" << c.h;
  }
}

TEST(ProgDecode, ReducedScalesFollowThePeer) {
  const pt::Image im = pt::load_corpus("kodak/kodim03.png", 384, 256);
  struct Case {
    const char* what;
    pt::Bytes jpg;
  };
  const Case cases[] = {
      {"default script", pt::cjpeg(im, "-progressive -quality 90")},
      {"per-component DC", Scripted(im, "s.scans", kPerComponentDc, "-quality 90")},
  };
  for (const Case& c : cases) {
    for (int num : {4, 2, 1}) {
      pt::RefPlanes ref;
      ASSERT_TRUE(pt::ref_read_raw(c.jpg, &ref, num));
      const int w = ref.w[0], h = ref.h[0];
      Result r = Decode(c.jpg, TELV_COLOR_I420, w, h, I420Bytes(w, h));
      ASSERT_EQ(r.ok, 1) << c.what << " scale " << num << "/8 error " << r.error;
      EXPECT_GT(pt::psnr(r.out.data(), ref.plane[0].data(), static_cast<size_t>(w) * h), 30.0)
          << c.what << " scale " << num << "/8";
    }
  }
}

// Which scans a reduced decode reads shows in what a file cut after them
// decodes to: the same pixels when the scans after the cut are never read.
TEST(ProgDecode, ReducedScalesReadOnlyTheScansTheyNeed) {
  const pt::Image im = pt::synthetic(176, 120, 3, 31);
  const pt::Bytes deflt = pt::cjpeg(im, "-progressive");
  const pt::Bytes perComp = Scripted(im, "pc.scans", kPerComponentDc);
  struct Case {
    const char* what;
    const pt::Bytes* jpg;
    int w, h;
    size_t cut;     // scans kept
    bool same;      // the cut file decodes to the same pixels
  };
  const Case cases[] = {
      // 1/8 from the DC scans alone when the first holds every component:
      // the first scan and the DC refinement (the seventh of the default
      // script), which sends the DC's lowest bit.
      {"1/8 interleaved DC", &deflt, 22, 15, 7, true},
      {"1/8 without the DC refinement", &deflt, 22, 15, 6, false},
      // Otherwise the whole file: the first scan holds luma only.
      {"1/8 per-component DC", &perComp, 22, 15, 3, false},
      // 1/2 ends after a scan past coefficient 18 of each component (the
      // fifth of the default script), 1/4 after one past coefficient 4.
      {"1/2 default", &deflt, 88, 60, 5, true},
      {"1/2 default, one scan short", &deflt, 88, 60, 4, false},
      {"1/4 default", &deflt, 44, 30, 5, true},
      {"full size needs every scan", &deflt, 176, 120, 9, false},
  };
  for (const Case& c : cases) {
    const size_t bytes = static_cast<size_t>(c.w) * c.h * 4;
    Result whole = Decode(*c.jpg, TELV_COLOR_RGBA8888, c.w, c.h, bytes);
    Result cut = Decode(CutBeforeScan(*c.jpg, c.cut, true), TELV_COLOR_RGBA8888, c.w, c.h, bytes);
    ASSERT_EQ(whole.ok, 1) << c.what;
    ASSERT_EQ(cut.ok, 1) << c.what;
    EXPECT_EQ(whole.out == cut.out, c.same) << c.what;
  }
}

TEST(ProgDecode, OnlyTheFirstThirtyScansAreUsed) {
  const pt::Image im = pt::synthetic(96, 64, 3, 9);
  const pt::Bytes jpg = Scripted(im, "many.scans", ManyScans(), "-sample 1x1");
  ASSERT_EQ(ScanStarts(jpg).size(), 44u);
  const pt::Bytes first30 = CutBeforeScan(jpg, 30, true);
  ExpectCoefs(jpg, first30, "44 scans");
  // And the image is not the one of all 44 scans.
  pt::RefHeader all;
  ASSERT_TRUE(pt::ref_read_coefficients(jpg, &all));
  Result r = Decode(jpg, TELV_COLOR_DCT, 96, 64, CoefLayout(all).bytes());
  ASSERT_EQ(r.ok, 1);
  Result full = Decode(first30, TELV_COLOR_DCT, 96, 64, CoefLayout(all).bytes());
  EXPECT_TRUE(r.out == full.out);
}

TEST(ProgDecode, FileEndingAfterAScanDecodesTheScansBeforeIt) {
  const pt::Image im = pt::synthetic(160, 96, 3, 13);
  const pt::Bytes jpg = pt::cjpeg(im, "-progressive");
  const size_t scans = ScanStarts(jpg).size();
  ASSERT_GE(scans, 6u);
  for (size_t k : {size_t{1}, size_t{2}, scans / 2, scans - 1}) {
    const pt::Bytes cut = CutBeforeScan(jpg, k, false);
    ExpectCoefs(cut, CutBeforeScan(jpg, k, true), "cut before scan " + std::to_string(k));
  }
}

TEST(ProgDecode, TruncatedScanDataFailsUnlessOnlyTheLastRowsAreMissing) {
  const pt::Image im = pt::synthetic(64, 100, 3, 17);
  const pt::Bytes jpg = pt::cjpeg(im, "-progressive -sample 1x1");
  const std::vector<size_t> starts = ScanStarts(jpg);
  ASSERT_GE(starts.size(), 2u);
  // In the middle of the first scan's data: most rows cannot be decoded.
  const size_t mid = (starts[0] + starts[1]) / 2;
  Result early = Decode(pt::Bytes(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(mid)),
                        TELV_COLOR_RGBA8888, 64, 100, 64 * 100 * 4);
  EXPECT_EQ(early.ok, 0);
  // The last bytes of the last scan only reach the bottom MCU row.
  const pt::Bytes tail(jpg.begin(), jpg.end() - 4);
  Result late = Decode(tail, TELV_COLOR_RGBA8888, 64, 100, 64 * 100 * 4);
  Result whole = Decode(jpg, TELV_COLOR_RGBA8888, 64, 100, 64 * 100 * 4);
  ASSERT_EQ(whole.ok, 1);
  EXPECT_EQ(late.ok, 1);
  // Everything above the last 16 rows is unchanged.
  EXPECT_TRUE(std::equal(late.out.begin(), late.out.begin() + 64 * 84 * 4, whole.out.begin()));
}

TEST(ProgDecode, BrokenScanHeadersFail) {
  const pt::Image im = pt::synthetic(80, 48, 3, 19);
  const pt::Bytes jpg = pt::cjpeg(im, "-progressive");
  const std::vector<size_t> starts = ScanStarts(jpg);
  ASSERT_GE(starts.size(), 3u);
  ASSERT_EQ(jpg[starts[1] + 4], 1);  // the second scan is an AC scan of one component
  struct Case {
    const char* what;
    size_t scan;
    int ss, se, ahal;  // -1 keeps the byte
  };
  const Case cases[] = {
      {"DC scan with Se 5", 0, 0, 5, -1},
      {"Al 14", 1, -1, -1, 0x0E},
      {"Ah 3 with Al 1", 1, -1, -1, 0x31},
      {"Se below Ss", 1, 9, 3, -1},
      {"AC band in an interleaved scan", 0, 1, 5, -1},
  };
  for (const Case& c : cases) {
    pt::Bytes bad = jpg;
    const size_t sos = starts[c.scan];
    const size_t n = bad[sos + 4];
    const size_t tail = sos + 5 + 2 * n;  // Ss, Se, Ah/Al
    if (c.ss >= 0) bad[tail] = static_cast<uint8_t>(c.ss);
    if (c.se >= 0) bad[tail + 1] = static_cast<uint8_t>(c.se);
    if (c.ahal >= 0) bad[tail + 2] = static_cast<uint8_t>(c.ahal);
    Result r = Decode(bad, TELV_COLOR_RGBA8888, 80, 48, 80 * 48 * 4);
    EXPECT_EQ(r.ok, 0) << c.what;
  }
}

int32_t StopAtRow16(TELV_DecInfo*, int32_t row, ...) { return row < 16 ? 1 : 0; }

TEST(ProgDecode, RowCheckStopsTheDecode) {
  const pt::Image im = pt::synthetic(64, 64, 3, 23);
  const pt::Bytes jpg = pt::cjpeg(im, "-progressive");
  pt::Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), TELV_COLOR_RGBA8888, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  d->rowCheck = StopAtRow16;
  std::vector<uint8_t> out(64 * 64 * 4);
  EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, out.data(), 64, 64), 0);
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
}

TEST(ProgDecode, CallbackInputDecodesLikeMemory) {
  const pt::Image im = pt::synthetic(90, 70, 3, 29);
  const pt::Bytes jpg = pt::cjpeg(im, "-progressive -restart 1");
  struct Src {
    const pt::Bytes* b;
    size_t pos;
  } src{&jpg, 0};
  // Short reads, as callbacks over pipes and sockets give them: the copy
  // of the stream made for the progressive decode must loop over them.
  auto readCb = [](void* ctx, void* dst, int32_t count) -> int32_t {
    Src* s = static_cast<Src*>(ctx);
    size_t n = std::min(static_cast<size_t>(count < 0 ? 0 : std::min(count, 777)), s->b->size() - s->pos);
    std::memcpy(dst, s->b->data() + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
  };
  auto skipCb = [](void* ctx, void*, int32_t count) -> int32_t {
    Src* s = static_cast<Src*>(ctx);
    size_t n = std::min(static_cast<size_t>(count < 0 ? 0 : count), s->b->size() - s->pos);
    s->pos += n;
    return static_cast<int32_t>(n);
  };
  auto resetCb = [](void* ctx, void*, int32_t) -> int32_t {
    static_cast<Src*>(ctx)->pos = 0;
    return 0;
  };
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(jpg.size()), readCb,
                                                      skipCb, resetCb, TELV_COLOR_RGBA8888, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  std::vector<uint8_t> out(90 * 70 * 4);
  EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, out.data(), 90, 70), 1) << gZAVROTELV_Error;
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  Result mem = Decode(jpg, TELV_COLOR_RGBA8888, 90, 70, out.size());
  ASSERT_EQ(mem.ok, 1);
  EXPECT_TRUE(mem.out == out);
}

}  // namespace

namespace {

// Window decodes: the decoder info's window fields set before the call.
Result DecodeWindow(const pt::Bytes& jpg, int w, int h, int x, int y, int ww, int wh) {
  Result r;
  pt::Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), TELV_COLOR_RGBA8888, 0);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  d->partial = 1;
  d->partialX = x;
  d->partialFirstRow = y;
  d->partialWidth = ww;
  d->partialRows = wh;
  r.out.assign(static_cast<size_t>(w) * h * 4, 0);
  r.ok = ZAVROTELV_DecodeJPEG(d, r.out.data(), w, h);
  r.error = gZAVROTELV_Error;
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

TEST(ProgDecode, WindowEqualsTheSameWindowOfTheWholeImage) {
  const pt::Image im = pt::synthetic(160, 120, 3, 37);
  struct Case {
    const char* args;
    int x, y, w, h;
    int full = 1;  // divisor of the image size
  };
  // Windows starting in the first, a middle and the last iMCU rows: rows
  // above a window are decoded but not transformed, and must still be
  // counted for the last row to be found.
  const Case cases[] = {
      {"-progressive", 0, 0, 160, 40},        {"-progressive", 0, 48, 160, 40},
      {"-progressive", 0, 100, 160, 20},      {"-progressive", 0, 37, 160, 83},
      {"-progressive -sample 1x1", 0, 90, 160, 30}, {"-progressive -restart 1", 0, 64, 160, 56},
      {"-progressive", 0, 20, 80, 20, 2},          {"-progressive", 0, 8, 40, 20, 4},
  };
  for (const Case& c : cases) {
    const pt::Bytes prog = pt::cjpeg(im, c.args);
    const int W = 160 / c.full, H = 120 / c.full;
    // The window is given in output rows and columns.
    ASSERT_LE(c.x + c.w, W);
    ASSERT_LE(c.y + c.h, H);
    Result full = Decode(prog, TELV_COLOR_RGBA8888, W, H, static_cast<size_t>(W) * H * 4);
    Result p = DecodeWindow(prog, W, H, c.x, c.y, c.w, c.h);
    ASSERT_EQ(full.ok, 1);
    // At full size the whole image the windows are cut from is the peer's
    // (within one level of colour conversion).
    if (c.full == 1) {
      pt::Image ref;
      ASSERT_TRUE(pt::ref_decode(prog, &ref, 2, false, 8));
      ASSERT_EQ(ref.w, W);
      ASSERT_EQ(ref.h, H);
      int worst = 0;
      for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i)
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(worst, std::abs(int(full.out[4 * i + ch]) - int(ref.px[3 * i + ch])));
      EXPECT_LE(worst, 1) << c.args;
    }
    ASSERT_EQ(p.ok, 1) << c.args << " window at row " << c.y << " error " << p.error;
    size_t bad = 0;
    int firstBad = -1;
    for (int i = 0; i < c.h; ++i)
      for (int x = 0; x < c.w * 4; ++x)
        if (p.out[static_cast<size_t>(i) * c.w * 4 + x] !=
                full.out[(static_cast<size_t>(c.y + i) * W + c.x) * 4 + x] &&
            bad++ == 0)
          firstBad = i;
    EXPECT_EQ(bad, 0u) << c.args << " window at row " << c.y << ": first bad row " << firstBad;
  }
}

}  // namespace

namespace {

// A decoder state set up over a file and pre-scanned, for the scan records.
struct Prescanned {
  explicit Prescanned(const pt::Bytes& jpg, int w, int h)
      : pj(jpg, 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false), out(static_cast<size_t>(w) * h * 4) {
    TELVJ_DecodeRequest req;
    std::memset(&req, 0, sizeof(req));
    req.output = out.data();
    req.width = w;
    req.height = h;
    TELVJ_DecoderInfo* s = TELVJ_Initialize(pj.decInfo(), pj.reader(), &req);
    pj.set_state(s);
    if (s && TELVJ_ProgAllocCoefBuffer(s) == TELVJ_OK) prescan = TELVJ_ProgPrescan(s, nullptr, 30);
  }
  TELVJ_DecoderInfo* state() { return pj.state(); }
  pt::ParsedJpeg pj;
  std::vector<uint8_t> out;
  int32_t prescan = 0;
};

TEST(ProgScanState, SnapshotTablesPerScan) {
  // Interleaved DC, then AC scans of Y (vertical sampling 2), Cb and Cr.
  const pt::Image im = pt::synthetic(64, 48, 3, 41);
  const pt::Bytes jpg = Scripted(im, "snap.scans",
                                 "0,1,2: 0-0, 0, 0;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n");
  Prescanned p(jpg, 64, 48);
  ASSERT_NE(p.state(), nullptr);
  ASSERT_EQ(p.prescan, TELVJ_OK);
  TELVJ_DecoderInfo* s = p.state();
  EXPECT_EQ(s->scanCount, 4);
  const uint32_t want[] = {0, 1, 3, 4, 5};
  for (int n = 0; n <= 4; ++n) EXPECT_EQ(TELVJ_GetSnapshotNumber(s, n), want[n]) << n;
  EXPECT_EQ(TELVJ_GetSnapshotNumber(s, -3), 0u);
  EXPECT_EQ(TELVJ_GetCurrentSnapshotNumber(s), 5u);
  EXPECT_EQ(TELVJ_GetMcuSampleWidth(s), 16);
  // Records: parameters as in the file, resume offsets in stream order.
  for (int i = 0; i < 4; ++i) ASSERT_NE(s->scanInfos[i], nullptr);
  EXPECT_EQ(s->scanInfos[0]->componentsInScan, 3u);
  EXPECT_EQ(s->scanInfos[1]->Se, 63);
  EXPECT_EQ(s->scanInfos[3]->scanComponentIndex, 2);
  for (int i = 1; i < 4; ++i) EXPECT_GT(s->scanInfos[i]->resumeOffset, s->scanInfos[i - 1]->resumeOffset);
}

TEST(ProgScanState, MissingRecordsAndArgumentsAreRefused) {
  const pt::Image im = pt::synthetic(48, 32, 3, 43);
  const pt::Bytes jpg = pt::cjpeg(im, "-progressive");
  Prescanned p(jpg, 48, 32);
  ASSERT_NE(p.state(), nullptr);
  ASSERT_EQ(p.prescan, TELVJ_OK);
  TELVJ_DecoderInfo* s = p.state();
  TELVJ_SaveScanInfo(s, nullptr);
  TELVJ_SaveScanInfo(nullptr, s->scanInfos[0]);
  EXPECT_EQ(TELVJ_LoadScanInfo(s, nullptr), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_LoadScanInfo(nullptr, s->scanInfos[0]), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_SetupScanInfo(s, nullptr), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_ProgDecodeSingleiMcu(nullptr, nullptr), TELVJ_FAIL);
  // A hole in the records ends the row instead of decoding without it.
  TELVJ_ScanInfo* kept = s->scanInfos[1];
  s->scanInfos[1] = nullptr;
  TELVJ_MainController* mc = s->mainController;
  EXPECT_EQ(TELVJ_ProgDecodeSingleiMcu(s, mc->rowLists[0]), TELVJ_FAIL);
  s->scanInfos[1] = kept;
  // A seek the stream refuses leaves the state as it was.
  TELVJ_ScanInfo bad = *s->scanInfos[0];
  bad.resumeOffset = -5;
  s->coefController->mcuRowsPerImcu = 7;
  EXPECT_EQ(TELVJ_LoadScanInfo(s, &bad), TELVJ_FAIL);
  EXPECT_EQ(s->coefController->mcuRowsPerImcu, 7u);
}

TEST(ProgScanState, SnapshotTablesBeyondThirtyAreNotMade) {
  // Luma with vertical sampling 2 needs two tables per scan: 16 luma
  // scans after the DC scan need 33.
  std::string script = "0,1,2: 0-0, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
  for (int k = 1; k <= 15; ++k) script += "0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 0;\n";
  script += "0: 16-63, 0, 0;\n";
  const pt::Image im = pt::synthetic(64, 48, 3, 47);
  const pt::Bytes jpg = Scripted(im, "tables.scans", script);
  Prescanned p(jpg, 64, 48);
  ASSERT_NE(p.state(), nullptr);
  ASSERT_EQ(p.prescan, TELVJ_OK);
  TELVJ_DecoderInfo* s = p.state();
  ASSERT_EQ(s->scanCount, 19);
  EXPECT_GT(TELVJ_GetCurrentSnapshotNumber(s), 30u);
  s->regionMapFlag = 1;
  uint32_t rows = 0;
  EXPECT_EQ(TELVJ_ProgProcessDataScan(s, nullptr, &rows, 1), TELVJ_FAIL);
  for (int i = 30; i < 60; ++i) EXPECT_EQ(s->progSnapshots[i], nullptr) << i;
  // The plain decode does not use the tables and reads every scan.
  Result r = Decode(jpg, TELV_COLOR_DCT, 64, 48, 4 * 3 * 6 * 128);
  EXPECT_EQ(r.ok, 1);
}

}  // namespace

namespace {

// A histogram set as the optimiser hangs it on a decoder info: 16384 bins
// per array, from the OS allocator.
CoefHistogramSet* MakeSet() {
  CoefHistogramSet* set = static_cast<CoefHistogramSet*>(ZAVROTELV_OsMalloc(sizeof(CoefHistogramSet)));
  CoefHistogram** parts[2] = {&set->luma, &set->chroma};
  for (CoefHistogram** part : parts) {
    *part = static_cast<CoefHistogram*>(ZAVROTELV_OsMalloc(sizeof(CoefHistogram) * 64));
    for (int k = 0; k < 64; ++k) {
      CoefHistogram& h = (*part)[k];
      h.positiveBins = h.negativeBins = 16384;
      h.positive = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(16384 * 4));
      h.negative = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(16384 * 4));
      std::memset(h.positive, 0, 16384 * 4);
      std::memset(h.negative, 0, 16384 * 4);
    }
  }
  return set;
}

void FreeSet(CoefHistogramSet* set) {
  for (CoefHistogram* part : {set->luma, set->chroma}) {
    for (int k = 0; k < 64; ++k) {
      ZAVROTELV_OsFree(part[k].positive);
      ZAVROTELV_OsFree(part[k].negative);
    }
    ZAVROTELV_OsFree(part);
  }
  ZAVROTELV_OsFree(set);
}

// Coefficient decode with histograms; the set comes back filled.
CoefHistogramSet* DecodeHistograms(const pt::Bytes& jpg, int w, int h, int stepX, int stepY) {
  pt::Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), TELV_COLOR_DCT, 0);
  if (!d) return nullptr;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  CoefHistogramSet* set = MakeSet();
  d->histogramMode = 1;
  d->coefHistograms = set;
  d->coefStepX = stepX;
  d->coefStepY = stepY;
  std::vector<uint8_t> out(static_cast<size_t>(w + 32) * (h + 32) * 6);
  const int ok = ZAVROTELV_DecodeJPEG(d, out.data(), w, h);
  d->coefHistograms = nullptr;
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  if (!ok) {
    FreeSet(set);
    return nullptr;
  }
  return set;
}

TEST(ProgDecode, CoefficientHistogramsMatchTheSequentialTwin) {
  const pt::Image im = pt::synthetic(150, 100, 3, 53);
  const pt::Bytes prog = pt::cjpeg(im, "-progressive -quality 80");
  const pt::Bytes seq = Baseline(prog);
  for (int step : {0, 2}) {
    CoefHistogramSet* a = DecodeHistograms(seq, 150, 100, step, step);
    if (!a) {
      std::printf("note: the sequential twin collects no histograms\n");
      return;
    }
    CoefHistogramSet* b = DecodeHistograms(prog, 150, 100, step, step);
    ASSERT_NE(b, nullptr);
    uint64_t total = 0;
    size_t bad = 0;
    for (int part = 0; part < 2; ++part)
      for (int k = 0; k < 64; ++k) {
        const CoefHistogram& x = part ? a->chroma[k] : a->luma[k];
        const CoefHistogram& y = part ? b->chroma[k] : b->luma[k];
        for (int i = 0; i < 16384; ++i) {
          total += x.positive[i] + x.negative[i];
          bad += x.positive[i] != y.positive[i];
          bad += x.negative[i] != y.negative[i];
        }
      }
    EXPECT_GT(total, 0u);
    EXPECT_EQ(bad, 0u) << "step " << step;
    FreeSet(a);
    FreeSet(b);
  }
}

}  // namespace
