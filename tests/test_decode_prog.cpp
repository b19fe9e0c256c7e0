// Progressive decoding without peer libraries (so it also runs on the
// 32-bit target): a progressive file and its sequential rewrite by jpegtran
// hold the same coefficients, so they must decode to the same bytes, as
// pixels and as coefficients; so must a sequential file whose components
// come in separate scans and its interleaved twin, at every scale.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_jpegprog.h"
#include "pelm_parser.h"
#include "support/test_util.h"

namespace {


struct Result {
  int ok = 0;
  std::vector<uint8_t> out;
};

Result Decode(const pt::Bytes& jpg, TELV_ColorFormat format, int w, int h, size_t bytes) {
  Result r;
  pt::Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), format, 0);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  r.out.assign(bytes, 0x5A);
  r.ok = ZAVROTELV_DecodeJPEG(d, r.out.data(), w, h);
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

pt::Bytes Sequential(const pt::Bytes& prog) {
  return pt::tool_bytes(prog, "jpg", "jpegtran -optimize -outfile {out} {in}", "jpg");
}

TEST(ProgDecodeTwin, PixelsAndCoefficientsEqualTheSequentialTwin) {
  struct Case {
    int w, h;
    const char* args;
  };
  const Case cases[] = {
      {113, 79, "-progressive"},
      {64, 48, "-progressive -sample 1x1 -restart 1"},
      {90, 37, "-progressive -sample 2x1 -restart 2B"},
      {40, 66, "-progressive -sample 1x2 -quality 95"},
  };
  int compared = 0;
  for (const Case& c : cases) {
    const pt::Image im = pt::synthetic(c.w, c.h, 3, static_cast<uint32_t>(c.w * c.h));
    const pt::Bytes prog = pt::cjpeg(im, c.args);
    const pt::Bytes seq = Sequential(prog);
    ASSERT_FALSE(prog.empty());
    ASSERT_FALSE(seq.empty());
    // Up to 6 coefficient bytes per pixel of the MCU-padded frame.
    const size_t bytes = static_cast<size_t>(c.w + 16) * (c.h + 16) * 6;
    for (TELV_ColorFormat f : {TELV_COLOR_RGBA8888, TELV_COLOR_I420, TELV_COLOR_DCT}) {
      Result s = Decode(seq, f, c.w, c.h, bytes);
      if (!s.ok) continue;  // the sequential road does not make this format
      Result p = Decode(prog, f, c.w, c.h, bytes);
      ASSERT_EQ(p.ok, 1) << c.args << " format " << f;
      EXPECT_TRUE(p.out == s.out) << c.args << " format " << f;
      ++compared;
    }
  }
  EXPECT_GE(compared, 8);
}

TEST(ProgDecodeTwin, ReducedDecodesSucceed) {
  const pt::Image im = pt::synthetic(120, 88, 3, 61);
  const pt::Bytes prog = pt::cjpeg(im, "-progressive");
  for (int div : {2, 4, 8}) {
    const int w = (120 + div - 1) / div, h = (88 + div - 1) / div;
    Result p = Decode(prog, TELV_COLOR_RGBA8888, w, h, static_cast<size_t>(w) * h * 4);
    EXPECT_EQ(p.ok, 1) << "1/" << div;
  }
}

// cjpeg writes the same coefficients with a script of sequential scans as
// interleaved; the scan-by-scan road must give the interleaved pixels.
TEST(SeparateScansTwin, PixelsEqualTheInterleavedTwinAtEveryScale) {
  const std::string script = pt::tmp_path("luma_then_chroma.scans");
  const char kScript[] = "0;\n1 2;\n";
  ASSERT_TRUE(pt::write_file(script, kScript, sizeof(kScript) - 1));
  for (const char* sample : {"2x2", "2x1", "1x1"}) {
    const pt::Image im = pt::synthetic(157, 101, 3, 17);
    const std::string args = std::string("-quality 85 -sample ") + sample;
    const pt::Bytes twin = pt::cjpeg(im, args);
    const pt::Bytes separate = pt::cjpeg(im, args + " -scans " + script);
    ASSERT_FALSE(twin.empty());
    ASSERT_FALSE(separate.empty());
    for (int div : {1, 2, 4, 8}) {
      const int w = (157 + div - 1) / div, h = (101 + div - 1) / div;
      for (TELV_ColorFormat f : {TELV_COLOR_RGBA8888, TELV_COLOR_I420}) {
        const size_t bytes = static_cast<size_t>(w) * h * 4;
        Result t = Decode(twin, f, w, h, bytes);
        Result s = Decode(separate, f, w, h, bytes);
        ASSERT_EQ(t.ok, 1);
        ASSERT_EQ(s.ok, 1) << sample << " 1/" << div << " format " << f;
        EXPECT_TRUE(s.out == t.out) << sample << " 1/" << div << " format " << f;
      }
    }
  }
}

}  // namespace
