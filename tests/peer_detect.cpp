// Image facts reported by the parser against the peers: libjpeg's
// jpeg_read_header for JPEGs made by cjpeg and ImageMagick, ImageMagick's
// identify for GIF, WBMP, BMP and PNG; and every truncated prefix of every
// fixture parsed without a fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "support/detect_fixtures.h"
#include "support/peer.h"

namespace {

using pt::Bytes;

// gtest's ASSERT macros need a function that returns void, so this uses EXPECT. After a failed
// write or read it still returns whatever was read, and the tests check the tool's final output
// for emptiness.
Bytes ppm_bytes(const pt::Image& im) {
  std::string p = pt::tmp_path(im.c == 3 ? "detect_src.ppm" : "detect_src.pgm");
  Bytes b;
  EXPECT_TRUE(pt::write_ppm(p, im));
  EXPECT_TRUE(pt::read_file(p, &b));
  std::remove(p.c_str());
  return b;
}

// The arguments are pasted into the command unquoted, so a caller quotes its own strings and
// escapes parentheses for the shell. The output prefix chooses the format, since the suffix "out"
// names none.
Bytes convert(const pt::Image& im, const std::string& args, const std::string& outTemplate) {
  // outTemplate names the output, e.g. "gif:{out}" or "bmp3:{out}".
  return pt::tool_bytes(ppm_bytes(im), im.c == 3 ? "ppm" : "pgm", "/usr/bin/convert {in} " + args + " " + outTemplate,
                        "out");
}

// Size, frame count and interlacing come from the first frame listed, delaySum from all frames
// added up. identify() adds to delaySum without clearing it, so each call needs a fresh object.
struct Identified {
  int w = 0, h = 0, frames = 0;
  bool interlaced = false;
  int delaySum = 0;  // hundredths
};

bool identify(const Bytes& data, const std::string& format, Identified* out) {
  std::string in = pt::tmp_path("detect_id.bin"), txt = pt::tmp_path("detect_id.txt");
  if (!pt::write_file(in, data)) return false;
  // The format string is printed once per frame, so a GIF of three frames yields three lines. The
  // prefix before the file name fixes the decoder: the .bin name suggests none, and a WBMP has no
  // magic number to go by.
  int rc = pt::run("/usr/bin/identify -format '%w %h %n %[interlace] %T\\n' " + format + ":'" + in + "' > '" + txt +
                   "' 2>/dev/null");
  std::ifstream f(txt);
  std::string line;
  bool first = true;
  while (rc == 0 && std::getline(f, line)) {
    std::istringstream ls(line);
    int w, h, n, t;
    std::string inter;
    // A line that lacks one of the five values is skipped. If no line has them all, first stays
    // true and the call fails even with exit code 0.
    if (!(ls >> w >> h >> n >> inter >> t)) continue;
    if (first) {
      out->w = w;
      out->h = h;
      out->frames = n;
      out->interlaced = inter != "None";
      first = false;
    }
    out->delaySum += t;
  }
  std::remove(in.c_str());
  std::remove(txt.c_str());
  return rc == 0 && !first;
}

// 67 x 45 is a multiple of 8 in neither direction, so formats that work in blocks get partly
// filled blocks at the right and bottom edges.
pt::Image small_photo() { return pt::load_corpus("kodak/kodim23.png", 67, 45); }

struct JpegVariant {
  const char* args;
  bool parsable;  // false: a frame type the parser refuses
};

TEST(PeerDetect, CjpegHeadersMatchLibjpeg) {
  const JpegVariant variants[] = {
      {"-quality 85", true},
      {"-sample 1x1", true},
      {"-sample 2x1", true},
      {"-sample 1x2", true},
      {"-sample 2x2", true},
      {"-sample 4x1", true},
      {"-sample 4x2", true},                 // 8 + 1 + 1 = 10 blocks
      {"-sample 2x2,1x1,2x1", true},
      {"-restart 1", true},                  // one MCU row
      {"-restart 7B", true},
      {"-progressive", true},
      {"-progressive -sample 1x1 -restart 2", true},
      {"-grayscale", true},
      {"-grayscale -progressive -restart 3B", true},
      {"-rgb", true},
      {"-optimize -sample 2x1", true},
      {"-arithmetic", false},                // SOF9
  };
  const pt::Image photos[] = {small_photo(), pt::synthetic(33, 17), pt::load_corpus("kodak/kodim05.png")};
  for (const pt::Image& im : photos) {
    for (const JpegVariant& v : variants) {
      Bytes jpg = pt::cjpeg(im, v.args);
      ASSERT_FALSE(jpg.empty()) << v.args;
      pt::RefHeader ref;
      // libjpeg has to accept each header first, the arithmetic one included, so a refusal by the
      // parser below can't be put down to a broken file.
      ASSERT_TRUE(pt::ref_read_header(jpg, &ref)) << v.args;
      // Chunk 0 parses from memory and 11 through the callback, and both must report the same
      // facts, fileSize included.
      for (int chunk : {0, 11}) {
        pt::ParseResult r = pt::parse_bytes(jpg, chunk);
        std::string what = std::string(v.args) + (chunk ? " (callback)" : " (memory)") + " " +
                           std::to_string(im.w) + "x" + std::to_string(im.h);
        if (!v.parsable) {
          EXPECT_EQ(r.type, 0) << what;
          EXPECT_EQ(r.error, TELV_ERR_UNSUPPORTED_IMAGE) << what;
          continue;
        }
        ASSERT_EQ(r.type, 1) << what;
        const TELV_ImageInfo& i = r.info;
        EXPECT_EQ(i.width, ref.width) << what;
        EXPECT_EQ(i.height, ref.height) << what;
        EXPECT_EQ(i.componentCount, ref.components) << what;
        EXPECT_EQ(i.progressive, ref.progressive) << what;
        EXPECT_EQ(i.restartInterval, ref.restart_interval) << what;
        // An interleaved MCU holds the sum of h times v over the components: 2x2,1x1,2x1 gives 4 +
        // 1 + 2 = 7.
        int blocks = 0;
        for (const pt::RefComponent& c : ref.comps) blocks += c.h * c.v;
        // A scan of one component isn't interleaved, so its MCU is a single block whatever
        // sampling factors the frame header holds.
        if (ref.components == 1) {
          EXPECT_EQ(i.maxHSampling, 1) << what;
          EXPECT_EQ(i.maxVSampling, 1) << what;
          EXPECT_EQ(i.blocksPerMcu, 1) << what;
        } else {
          EXPECT_EQ(i.maxHSampling, ref.max_h) << what;
          EXPECT_EQ(i.maxVSampling, ref.max_v) << what;
          EXPECT_EQ(i.blocksPerMcu, blocks) << what;
        }
        EXPECT_EQ(i.adobe, ref.saw_adobe) << what;
        // Without an Adobe marker there is no transform to compare, and the parser must report 1.
        EXPECT_EQ(i.adobeTransform, ref.saw_adobe ? ref.adobe_transform : 1) << what;
        EXPECT_EQ(i.pelmMarked, 0) << what;
        EXPECT_EQ(i.frameCount, 1) << what;
        EXPECT_EQ(i.fileSize, static_cast<int32_t>(jpg.size())) << what;
      }
    }
  }
}

TEST(PeerDetect, ImageMagickCmykAndCommentsMatchLibjpeg) {
  pt::Image im = small_photo();
  struct Case {
    const char* args;
    uint8_t pelm;
  };
  // The mark counts only at the start of the comment: the last case holds the full words after
  // other text and must give 0.
  const Case cases[] = {
      {"-colorspace cmyk", 0},
      {"-colorspace cmyk -interlace JPEG", 0},
      {"-set comment 'processed by PelmJPEG 1.5.0 and more text here'", 1},
      {"-set comment 'processed by PelmJPEG'", 0},  // too short to be the mark
      {"-set comment 'made elsewhere, processed by PelmJPEG 1.5.0'", 0},
  };
  for (const Case& c : cases) {
    Bytes jpg = convert(im, c.args, "jpg:{out}");
    ASSERT_FALSE(jpg.empty()) << c.args;
    pt::RefHeader ref;
    ASSERT_TRUE(pt::ref_read_header(jpg, &ref)) << c.args;
    pt::ParseResult r = pt::parse_bytes(jpg);
    ASSERT_EQ(r.type, 1) << c.args;
    EXPECT_EQ(r.info.width, ref.width) << c.args;
    EXPECT_EQ(r.info.height, ref.height) << c.args;
    EXPECT_EQ(r.info.componentCount, ref.components) << c.args;
    EXPECT_EQ(r.info.progressive, ref.progressive) << c.args;
    EXPECT_EQ(r.info.adobe, ref.saw_adobe) << c.args;
    if (ref.saw_adobe) {
      EXPECT_EQ(r.info.adobeTransform, ref.adobe_transform) << c.args;
    }
    EXPECT_EQ(r.info.pelmMarked, c.pelm) << c.args;
  }
}

TEST(PeerDetect, PathInputAgreesWithMemory) {
  Bytes jpg = pt::cjpeg(small_photo(), "-sample 2x1 -restart 2 -progressive");
  std::string path = pt::tmp_path("detect_path.jpg");
  ASSERT_TRUE(pt::write_file(path, jpg));
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0, TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  EXPECT_EQ(ZAVROTELV_Parser(d, &info), 1);
  pt::ParseResult m = pt::parse_bytes(jpg);
  // memcmp takes in the whole struct, so a field that only one of the two roads sets, or sets
  // differently, fails here without being named.
  EXPECT_EQ(std::memcmp(&info, &m.info, sizeof info), 0);
  ZAVROTELV_DestroyDecInfo(d);
  std::remove(path.c_str());
}

TEST(PeerDetect, OtherFormatsMatchIdentify) {
  pt::Image im = small_photo();
  pt::Image tiny = pt::synthetic(9, 4);
  struct Case {
    const char* name;
    Bytes data;
    const char* format;
    TELV_ImageType type;
  };
  // The last value is the type the parser must report. A GIF is 4 with one frame and 6 when
  // animated, so the signature alone can't decide it.
  std::vector<Case> cases = {
      {"gif", convert(im, "", "gif:{out}"), "gif", 4},
      {"gif tiny", convert(tiny, "", "gif:{out}"), "gif", 4},
      {"animated gif", convert(im, "-delay 20 \\( +clone -negate \\) \\( +clone -flip \\) -loop 0", "gif:{out}"), "gif", 6},
      {"wbmp", convert(im, "", "wbmp:{out}"), "wbmp", 5},
      {"wbmp tiny", convert(tiny, "", "wbmp:{out}"), "wbmp", 5},
      {"bmp3", convert(im, "", "bmp3:{out}"), "bmp", 2},
      {"bmp3 8-bit", convert(im, "-colors 16 -type palette", "bmp3:{out}"), "bmp", 2},
      {"bmp2", convert(im, "", "bmp2:{out}"), "bmp", 2},
      {"png", convert(im, "", "png:{out}"), "png", 3},
      {"png interlaced", convert(im, "-interlace PNG", "png:{out}"), "png", 3},
      {"png grey", convert(tiny, "-colorspace gray", "png:{out}"), "png", 3},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.data.empty()) << c.name;
    Identified id;
    ASSERT_TRUE(identify(c.data, c.format, &id)) << c.name;
    for (int chunk : {0, 13}) {
      pt::ParseResult r = pt::parse_bytes(c.data, chunk);
      EXPECT_EQ(r.type, c.type) << c.name;
      EXPECT_EQ(r.error, 0) << c.name;
      EXPECT_EQ(r.info.width, id.w) << c.name;
      EXPECT_EQ(r.info.height, id.h) << c.name;
      EXPECT_EQ(r.info.frameCount, id.frames) << c.name;
      EXPECT_EQ(r.info.fileSize, static_cast<int32_t>(c.data.size())) << c.name;
      if (c.type == 3) {
        EXPECT_EQ(r.info.progressive != 0, id.interlaced) << c.name;
      }
      // identify sums hundredths of a second and the parser thousandths, so 40 there must be 400
      // here.
      if (c.type == 4 || c.type == 6) {
        EXPECT_EQ(r.gifDelaySum, 10 * id.delaySum) << c.name;
      }
    }
  }
  // ImageMagick's default BMP has a 124-byte header, which the size reader
  // does not take: refused with the code of an unsupported image.
  Bytes v5 = convert(im, "", "bmp:{out}");
  // The BMP file header takes 14 bytes and the next header starts with its own size, low byte
  // first. Byte 14 therefore holds the 124, and the file needs at least 15 bytes for the read.
  ASSERT_GT(v5.size(), 14u);
  EXPECT_EQ(v5[14], 124);
  const pt::ParseResult r = pt::parse_bytes(v5);
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.error, TELV_ERR_UNSUPPORTED_IMAGE);
}

// Small files of every type made by the peers.
std::vector<Bytes> peer_fixtures() {
  // A small picture keeps the files short, as many prefixes of each are parsed twice. A tool that
  // fails leaves an empty entry, which the truncation test catches.
  pt::Image im = small_photo();
  std::vector<Bytes> all;
  for (const char* args : {"-sample 2x2 -restart 1", "-progressive", "-grayscale", "-rgb -sample 4x2"}) {
    all.push_back(pt::cjpeg(im, args));
  }
  all.push_back(convert(im, "-colorspace cmyk", "jpg:{out}"));
  all.push_back(convert(im, "", "gif:{out}"));
  all.push_back(convert(im, "-delay 7 \\( +clone -negate \\) -loop 0", "gif:{out}"));
  all.push_back(convert(im, "", "wbmp:{out}"));
  all.push_back(convert(im, "-colors 16 -type palette", "bmp3:{out}"));
  all.push_back(convert(im, "", "bmp2:{out}"));
  all.push_back(convert(im, "-interlace PNG", "png:{out}"));
  return all;
}

TEST(PeerDetect, TruncatedPrefixesOfEveryFixture) {
  for (const Bytes& f : peer_fixtures()) {
    ASSERT_FALSE(f.empty());
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= f.size(); ++n) {
      // Up to 8192 bytes every length is tried. A file of 10000 bytes gets 1 to 2048, then the
      // multiples of 61, then 9936 to 10000: 2048 + 129 + 65 = 2242 lengths.
      if (f.size() <= 8192 || n <= 2048 || n % 61 == 0 || n + 64 >= f.size()) lengths.push_back(n);
    }
    for (size_t n : lengths) {
      // The prefix gets a vector of its own, so a read past n leaves the allocation, where a
      // memory checker can see it, instead of landing in the rest of the file.
      Bytes prefix(f.begin(), f.begin() + n);
      pt::ParseResult m = pt::parse_bytes(prefix);
      pt::ParseResult cb = pt::parse_bytes(prefix, 5);
      // No fixed result is set for a cut file: the memory and callback roads only have to agree.
      // The full length is among the prefixes too.
      ASSERT_EQ(m.type, cb.type) << "prefix " << n << " of " << f.size();
      ASSERT_EQ(m.info.width, cb.info.width) << "prefix " << n << " of " << f.size();
      ASSERT_EQ(m.info.frameCount, cb.info.frameCount) << "prefix " << n << " of " << f.size();
    }
  }
}

}  // namespace
