// JPEG headers parsed into the decoder state agree with libjpeg's
// jpeg_read_header on files written by cjpeg and ImageMagick; real files
// survive truncation and byte flips.
#include <gtest/gtest.h>

#include <string>

#include "jpegdec/jpegdec.h"
#include "support/jstate_util.h"
#include "support/peer.h"

namespace {

using pt::Bytes;
using pt::ParsedJpeg;

// One cjpeg run: args is passed on as switches, and grey picks a one-channel source instead of a
// three-channel one.
struct FileCase {
  const char* name;
  int w, h;
  bool grey;
  const char* args;
};

// 333x217 is a multiple of neither 8 nor 16, so the last block column and row are partial. The two
// restart cases differ in unit: cjpeg takes a bare number as MCU rows and a B suffix as MCUs. With
// 16-pixel-wide MCUs a row holds 21, so "-restart 2" means an interval of 42 and "5B" means 5.
const FileCase kFiles[] = {
    {"2x2", 333, 217, false, "-quality 75 -sample 2x2"},
    {"2x1", 333, 217, false, "-quality 75 -sample 2x1"},
    {"1x2", 333, 217, false, "-quality 75 -sample 1x2"},
    {"1x1", 333, 217, false, "-quality 75 -sample 1x1"},
    {"4x1", 333, 217, false, "-quality 75 -sample 4x1"},
    {"grey", 333, 217, true, "-quality 75 -grayscale"},
    {"restart rows", 333, 217, false, "-restart 2"},
    {"restart blocks", 333, 217, false, "-restart 5B"},
    {"optimize", 333, 217, false, "-optimize"},
    {"progressive", 333, 217, false, "-progressive"},
    {"progressive grey", 201, 99, true, "-progressive -grayscale"},
    {"quality 5", 333, 217, false, "-quality 5"},
    {"quality 100", 333, 217, false, "-quality 100"},
    {"1x1 pixel", 1, 1, false, ""},
    {"7x5", 7, 5, false, "-sample 2x2"},
    {"rgb", 64, 48, false, "-rgb"},
};

// Parses the same bytes with both libraries and compares field by field. A failed ASSERT leaves
// only this helper, so a caller that goes on to use the state must check it again.
void ExpectSameHeader(const Bytes& jpg, const std::string& name) {
  SCOPED_TRACE(name);
  pt::RefHeader ref;
  ASSERT_TRUE(pt::ref_read_header(jpg, &ref));
  ParsedJpeg p(jpg);
  TELVJ_DecoderInfo* s = p.state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->imageWidth, ref.width);
  EXPECT_EQ(s->imageHeight, ref.height);
  // Fatal on mismatch, because the loop below uses this count to index the reference components.
  ASSERT_EQ(s->componentCount, ref.components);
  EXPECT_EQ(s->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE, ref.progressive != 0);
  EXPECT_EQ(s->restartInterval, ref.restart_interval);
  EXPECT_EQ(s->maxHSampling, ref.max_h);
  EXPECT_EQ(s->maxVSampling, ref.max_v);
  // The colour-space codes coincide with libjpeg's J_COLOR_SPACE values.
  EXPECT_EQ(s->colorSpace, ref.jpeg_color_space);
  EXPECT_EQ(s->markerState->adobeSeen != 0, ref.saw_adobe != 0);
  // The transform is compared only when libjpeg saw an Adobe marker.
  if (ref.saw_adobe) {
    EXPECT_EQ(s->markerState->adobeTransform, ref.adobe_transform);
  }
  EXPECT_EQ(s->markerState->app0Seen != 0, ref.saw_jfif != 0);
  for (int c = 0; c < s->componentCount; ++c) {
    const TELVJ_ComponentInfo& mine = s->components[c];
    const pt::RefComponent& rc = ref.comps[c];
    EXPECT_EQ(mine.componentId, rc.id) << c;
    EXPECT_EQ(mine.hSampling, rc.h) << c;
    EXPECT_EQ(mine.vSampling, rc.v) << c;
    EXPECT_EQ(mine.quantTableNo, rc.quant_no) << c;
    // Checked before the steps are read, as a component may name a table the file never defined.
    ASSERT_NE(s->quantTables[mine.quantTableNo], nullptr);
    for (int n = 0; n < 64; ++n)
      ASSERT_EQ(s->quantTables[mine.quantTableNo]->steps[n], rc.quant[n]) << c << " at " << n;
  }
}

TEST(PeerJpegHeader, AgreesWithLibjpeg) {
  for (const FileCase& f : kFiles) {
    pt::Image im = pt::synthetic(f.w, f.h, f.grey ? 1 : 3, 5);
    Bytes jpg = pt::cjpeg(im, f.args);
    ASSERT_FALSE(jpg.empty()) << f.name;
    ExpectSameHeader(jpg, f.name);
  }
}

TEST(PeerJpegHeader, CmykFromImageMagick) {
  pt::Image im = pt::synthetic(48, 32, 3, 9);
  pt::write_ppm(pt::tmp_path("cmyk_src.ppm"), im);
  Bytes ppm;
  ASSERT_TRUE(pt::read_file(pt::tmp_path("cmyk_src.ppm"), &ppm));
  Bytes jpg = pt::tool_bytes(ppm, "ppm", "/usr/bin/convert {in} -colorspace cmyk {out}", "jpg");
  ASSERT_FALSE(jpg.empty());
  ExpectSameHeader(jpg, "cmyk");
  // The helper's parse ended with it, so the file is parsed again to inspect the state here.
  ParsedJpeg p(jpg);
  ASSERT_NE(p.state(), nullptr);
  EXPECT_EQ(p.state()->componentCount, 4);
  // The Adobe transform picks plain CMYK (0) or YCCK (non-zero).
  EXPECT_EQ(p.state()->colorSpace,
            p.state()->markerState->adobeTransform ? TELVJ_CS_YCCK : TELVJ_CS_CMYK);
}

TEST(PeerJpegHeader, CorpusPhotograph) {
  pt::Image im = pt::load_corpus("kodak/kodim05.png");
  if (im.w == 0) GTEST_SKIP() << "corpus not available";
  ExpectSameHeader(pt::cjpeg(im, "-quality 90 -sample 2x1 -restart 1"), "kodim05");
}

// Walks the markers between the scans of a progressive file, as the
// progressive decode does: encoders send each scan's AC table just before
// it, and every scan header must parse.
TEST(PeerJpegHeader, ProgressiveScansParseOneByOne) {
  // Scan counts of cjpeg's default progressive script. Colour has 10: two DC scans, four AC scans
  // for luma and two for each chroma component. Grey keeps the two DC and four luma scans, which
  // makes 6.
  struct {
    bool grey;
    int scans;
  } cases[] = {{false, 10}, {true, 6}};
  for (auto& c : cases) {
    Bytes jpg = pt::cjpeg(pt::synthetic(120, 80, c.grey ? 1 : 3, 3), "-progressive");
    ParsedJpeg p(jpg);
    ASSERT_NE(p.state(), nullptr);
    TELVJ_DecoderInfo* s = p.state();
    // Starts at 1 because parsing the header already consumed the first scan header.
    int scans = 1;
    for (;;) {
      uint32_t status = 0;
      uint32_t marker = TELVJ_ParseNextMarker(s, &status);
      // Any status but OK ends the walk, the end of the file and a parse error alike, so an early
      // stop shows up only as a low count below.
      if (status != TELVJ_OK) break;
      ASSERT_EQ(marker, 0xDAu);
      ++scans;
      // Every AC scan names its own (just sent) AC table.
      if (s->Ss > 0) {
        // Progressive JPEG allows just one component in an AC scan, which is why looking at
        // scanComponents[0] is enough.
        ASSERT_EQ(s->componentsInScan, 1);
        EXPECT_NE(s->acHuffTables[s->scanComponents[0]->acTableNo], nullptr);
      }
    }
    EXPECT_EQ(scans, c.scans) << (c.grey ? "grey" : "colour");
  }
}

// Nothing is asserted about the parse results: damaged input may be accepted or rejected, and the
// test passes as long as the parser returns.
TEST(PeerJpegHeader, TruncatedAndFlippedRealFiles) {
  const char* args[] = {"-quality 80", "-progressive -restart 1", "-optimize -sample 1x1"};
  // The fixed seed makes a failing run repeatable. All three files draw from the one generator, so
  // changing the number of draws for one changes the flips in those after it.
  pt::Rng rng(99);
  for (const char* a : args) {
    Bytes jpg = pt::cjpeg(pt::synthetic(97, 61, 3, 11), a);
    ASSERT_FALSE(jpg.empty());
    // The step grows with the length: every prefix up to 40 bytes is tried, while at 400 bytes the
    // next cut is 11 further on.
    for (size_t n = 1; n < jpg.size(); n += 1 + n / 40) {
      ParsedJpeg p(Bytes(jpg.begin(), jpg.begin() + n));
      (void)p.state();
    }
    for (int i = 0; i < 1500; ++i) {
      Bytes b = jpg;
      // Flips concentrated in the header, where the parser looks.
      size_t span = b.size() < 700 ? b.size() : 700;
      // Each pass flips one bit. Both may hit the same bit and cancel out, leaving the file
      // intact, which does no harm here.
      for (int f = 0; f < 2; ++f) b[rng.below(static_cast<uint32_t>(span))] ^= static_cast<uint8_t>(1u << rng.below(8));
      ParsedJpeg p(b);
      // A null state means the header was rejected, so there is nothing to walk.
      if (!p.state()) continue;
      // A parsed state can walk the rest of the file.
      for (int k = 0; k < 64; ++k) {
        // The walk stops at the first status that is not OK, and the limit of 64 markers bounds it
        // when the damaged data keeps yielding more.
        uint32_t status = 0;
        TELVJ_ParseNextMarker(p.state(), &status);
        if (status != TELVJ_OK) break;
      }
    }
  }
}

}  // namespace
