// Raw-buffer re-compression checked by libjpeg: every stream decodes without
// a warning, fixed qualities write the scaled base pair, the result record's
// header positions match a marker walk, size targets are met, a target box
// gives a resampled (not sheared) image, and files are replaced whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pelm/encode/procedure.h"
#include "pelm/rdo/rdo.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_recompress.h"
#include "support/peer.h"
#include "support/peer_enc.h"

namespace {

// I420 planes of an RGB image: JFIF weights, 2x2 chroma averages.
pt::Bytes ToI420(const pt::Image& im) {
  // Chroma dimensions round up, so a width of 5 gives 3 chroma columns and the last odd column
  // still has a sample.
  const int w = im.w, h = im.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
  pt::Bytes out(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  // The three weights add up to 1, so the result stays within 0 to 255 and needs no clamp, unlike
  // chroma below.
  auto Y = [&](const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(Y(im.at(x, y))));
  uint8_t* u = out.data() + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++) {
      double cb = 0, cr = 0;
      int n = 0;
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) {
          const int xx = 2 * x + dx, yy = 2 * y + dy;
          // At an odd edge the 2x2 block hangs over the picture. With a width of 3, column x = 1
          // covers pixels 2 and 3, and pixel 3 is skipped. Dividing by n rather than 4 keeps the
          // average right, and n is at least 1 because the block's first pixel is inside.
          if (xx >= w || yy >= h) continue;
          const uint8_t* p = im.at(xx, yy);
          cb += 128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
          cr += 128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
          n++;
        }
      // Clamping matters at the extremes: pure blue gives 128 + 0.5 * 255 = 255.5, which rounds to
      // 256 and would wrap to 0 in a byte.
      u[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, cb / n))));
      v[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, cr / n))));
    }
  return out;
}

struct Markers {
  // The offsets point at the 0xFF of the first segment of each kind, and the lengths add up all
  // segments of that kind, markers included. scanOffset is the first byte of entropy-coded data.
  uint32_t dqtOffset = 0, dqtLength = 0, dhtOffset = 0, dhtLength = 0, scanOffset = 0;
  int dqtCount = 0, dhtCount = 0;
};

// Walks the segments up to the first SOS: the first DQT and DHT positions,
// the bytes of each run of segments, and the end of the scan header.
bool WalkMarkers(const pt::Bytes& j, Markers* m) {
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return false;
  size_t p = 2;
  while (p + 4 <= j.size()) {
    // Fill bytes between segments are not skipped, so a stream containing them fails the walk.
    if (j[p] != 0xFF) return false;
    const uint8_t code = j[p + 1];
    const uint32_t len = (j[p + 2] << 8) | j[p + 3];
    if (code == 0xDB) {
      // The count is tested before it is raised, so only the first segment sets the offset while
      // later ones just add to the length.
      if (!m->dqtCount++) m->dqtOffset = static_cast<uint32_t>(p);
      m->dqtLength += len + 2;
    } else if (code == 0xC4) {
      if (!m->dhtCount++) m->dhtOffset = static_cast<uint32_t>(p);
      m->dhtLength += len + 2;
    } else if (code == 0xDA) {
      // The SOS header has a length field like other segments. With three components it is 12, so
      // the coded data begins 14 bytes after the marker.
      m->scanOffset = static_cast<uint32_t>(p + 2 + len);
      return true;
    }
    p += 2 + len;
  }
  return false;
}

// The result record together with a copy of the stream it describes; jpg stays empty when the
// encode yields nothing.
struct Encoded {
  PelmResult r = {};
  pt::Bytes jpg;
};

Encoded Encode(const pt::Bytes& planes, int w, int h, uint32_t format, PelmOption* opt, int tw = 0, int th = 0,
               int threads = 4) {
  Encoded e;
  // The buffer is on the heap and passed by address so that the encoder can replace it when 4096
  // bytes are too few. The pointer read and freed afterwards is therefore whatever the call left
  // in buf.
  uint8_t* buf = static_cast<uint8_t*>(malloc(4096));
  _ZvMakePelmJPEG_Raw2Buffer(&e.r, planes.data(), w, h, format, &buf, 4096, tw, th, opt, threads);
  if (e.r.size > 0 && buf) e.jpg.assign(buf, buf + e.r.size);
  free(buf);
  return e;
}

void ExpectCleanDecode(const pt::Bytes& jpg, int w, int h, pt::Image* out = nullptr) {
  pt::Image im;
  // Starting at -1 means that a count the decoder never sets also fails the check for zero.
  int warnings = -1;
  // A failed ASSERT leaves only this helper, not the calling test, and the caller's image is then
  // left unfilled.
  ASSERT_TRUE(pt::enc_strict_decode(jpg, &im, &warnings));
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(im.w, w);
  EXPECT_EQ(im.h, h);
  if (out) *out = im;
}

// Compares the record's positions with an independent walk of the stream. The walk ends at the
// first SOS, so tables that come after it are not counted.
void ExpectOffsets(const Encoded& e) {
  Markers m;
  ASSERT_TRUE(WalkMarkers(e.jpg, &m));
  EXPECT_EQ(e.r.dqtOffset, m.dqtOffset);
  EXPECT_EQ(e.r.dqtLength, m.dqtLength);
  EXPECT_EQ(e.r.dhtOffset, m.dhtOffset);
  EXPECT_EQ(e.r.dhtLength, m.dhtLength);
  EXPECT_EQ(e.r.scanOffset, m.scanOffset);
}

const pt::Image& Photo() {
  // Loaded once and shared by the tests. 384x256 divides evenly into 16x16 MCUs, so no padding at
  // the edges enters the measurements.
  static const pt::Image im = pt::load_corpus("kodak/kodim05.png", 384, 256);
  return im;
}

TEST(PelmRecompress, FixedQualityWritesTheScaledBasePair) {
  const pt::Bytes yuv = ToI420(Photo());
  // The qualities fall on both sides of 50, where the scaling formula changes, and several base
  // table sets are used.
  struct Case { int quality; uint32_t set; } cases[] = {{10, 0}, {30, 0}, {75, 0}, {90, 4}, {50, 2}, {97, 8}};
  for (const Case& c : cases) {
    PelmOption opt;
    initPelmOption(&opt, PELM_PRESET_PLAIN);
    opt.quality = c.quality;
    opt.baseTableSet = c.set;
    const Encoded e = Encode(yuv, 384, 256, 2, &opt);
    ASSERT_GT(e.r.size, 0) << c.quality;
    ExpectCleanDecode(e.jpg, 384, 256);
    ExpectOffsets(e);
    pt::RefHeader hd;
    ASSERT_TRUE(pt::ref_read_header(e.jpg, &hd));
    // The usual libjpeg quality scaling in percent: quality 10 gives 500, 30 gives 166 after
    // integer division, 50 gives 100 (the base table itself), 90 gives 20 and 97 gives 6.
    const int scale = c.quality < 50 ? 5000 / c.quality : 200 - 2 * c.quality;
    for (int k = 0; k < 64; k++) {
      // Rounds to nearest, then clamps to what an 8-bit table can hold. A base of 16 at quality 75
      // gives (16 * 50 + 50) / 100 = 8, while a base of 5 at quality 97 gives 0 and is raised to
      // 1, since a step of 0 is not allowed.
      auto Scaled = [&](uint32_t b) { return std::min(255, std::max(1, static_cast<int>((b * scale + 50) / 100))); };
      EXPECT_EQ(hd.comps[0].quant[k], Scaled(kRdoBaseLuma[c.set][k])) << c.quality << " " << k;
      EXPECT_EQ(hd.comps[1].quant[k], Scaled(kRdoBaseChroma[c.set][k])) << c.quality << " " << k;
    }
    // The encoder writes back into the caller's options; a fixed quality leaves this flag set.
    EXPECT_EQ(opt.fixedTables, 1u);
  }
}

TEST(PelmRecompress, EveryRoadDecodesAndReportsItsHeaders) {
  const pt::Bytes yuv = ToI420(Photo());
  struct Case { const char* name; uint32_t preset; int strip; int progressive; int fast; } cases[] = {
      {"heuristic", PELM_PRESET_PLAIN, 0, 0, 0},      {"rdo", PELM_PRESET_RDO, 0, 0, 0},
      {"rdo huffman", PELM_PRESET_RDO_HUFF, 0, 0, 0}, {"rdo ac", PELM_PRESET_RDO_AC, 1, 0, 0},
      {"rdo strips", PELM_PRESET_RDO_HUFF, 1, 0, 0},  {"fast sample", PELM_PRESET_RDO, 0, 0, 1},
      {"progressive", PELM_PRESET_RDO, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PelmOption opt;
    initPelmOption(&opt, c.preset);
    opt.stripEncode = c.strip;
    opt.progressive = c.progressive;
    // Applied last, on top of the preset and the overrides above.
    if (c.fast) setFastMode(&opt, 0, 0);
    const Encoded e = Encode(yuv, 384, 256, 2, &opt);
    ASSERT_GT(e.r.size, 0);
    pt::Image im;
    ExpectCleanDecode(e.jpg, 384, 256, &im);
    // The reference is the original RGB picture, so the loss from halving the chroma counts here
    // as well as the quantisation.
    EXPECT_GT(pt::psnr(im.px.data(), Photo().px.data(), im.px.size()), 26.0);
    // A progressive file can define further Huffman tables between its scans, beyond where the
    // walk stops, so the positions are compared for the other roads only.
    if (!c.progressive) ExpectOffsets(e);
    EXPECT_EQ(e.r.huffOptimised, opt.optimizeHuffman && !c.progressive ? 1u : 0u);
    // The part to send begins right after the quantisation tables when the Huffman tables are
    // optimised, so that those tables travel along. Otherwise it begins after the Huffman tables.
    EXPECT_EQ(getOffsetForSendingStream(e.r), e.r.huffOptimised ? e.r.dqtOffset + e.r.dqtLength
                                                                : e.r.dhtOffset + e.r.dhtLength);
  }
}

TEST(PelmRecompress, OtherPlanarLayoutsDecode) {
  const pt::Image& im = Photo();
  const int w = im.w, h = im.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
  pt::Bytes grey(static_cast<size_t>(w) * h);
  // The green channel serves as the luma plane, which gives real picture detail without a colour
  // conversion.
  for (size_t i = 0; i < grey.size(); i++) grey[i] = im.px[3 * i + 1];
  // The chroma field is the byte size of one chroma plane: half width for format 3, none for 4,
  // half height for 14 and full size for 15. The last two entries repeat 3 and 14 with a target
  // box.
  struct Case { uint32_t format; size_t chroma; int tw, th; } cases[] = {
      {3, static_cast<size_t>(cw) * h, 0, 0},  {4, 0, 0, 0},           {14, static_cast<size_t>(w) * ch, 0, 0},
      {15, grey.size(), 0, 0},                  {3, static_cast<size_t>(cw) * h, 250, 250},
      {14, static_cast<size_t>(w) * ch, 250, 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Both chroma planes hold the neutral value 128, so only luma carries detail.
    pt::Bytes planes(grey.size() + 2 * c.chroma, 128);
    memcpy(planes.data(), grey.data(), grey.size());
    PelmOption opt;
    initPelmOption(&opt, PELM_PRESET_RDO);
    const Encoded e = Encode(planes, w, h, c.format, &opt, c.tw, c.th);
    ASSERT_GT(e.r.size, 0);
    ExpectOffsets(e);
    pt::Image out;
    int warnings = -1;
    ASSERT_TRUE(pt::enc_strict_decode(e.jpg, &out, &warnings, 1));
    EXPECT_EQ(warnings, 0);
    if (c.tw) {
      EXPECT_EQ(out.w, 250);
      // 384x256 scaled to a width of 250 gives a height of 256 * 250 / 384 = 166.7, rounded to
      // 167.
      EXPECT_EQ(out.h, 167);
      const pt::Image ref = pt::load_corpus("kodak/kodim05.png", 250, 167);
      pt::Bytes refGreen(static_cast<size_t>(250) * 167);
      for (size_t i = 0; i < refGreen.size(); i++) refGreen[i] = ref.px[3 * i + 1];
      // The limit is lower than the 30 dB used without resizing because two different resampling
      // filters are being compared here.
      EXPECT_GT(pt::psnr(out.px.data(), refGreen.data(), refGreen.size()), 24.0);
    } else {
      ASSERT_EQ(out.w, w);
      EXPECT_GT(pt::psnr(out.px.data(), grey.data(), grey.size()), 30.0);
    }
  }
}

TEST(PelmRecompress, SizeTargetIsMet) {
  const pt::Bytes yuv = ToI420(Photo());
  // Targets around the size of the standard tables at quality 50: the size
  // search keeps to tables near that quality and rates the coefficients by
  // an entropy estimate, which headers and Huffman coding stay near.
  const double base = static_cast<double>(pt::cjpeg(Photo(), "-quality 50 -optimize -sample 2x2").size());
  ASSERT_GT(base, 0);
  int32_t previous = 0;
  for (double f : {1.0, 1.4, 2.0}) {
    PelmOption opt;
    initPelmOption(&opt, PELM_PRESET_RDO_HUFF);
    opt.targetSize = static_cast<int32_t>(f * base);
    const Encoded e = Encode(yuv, 384, 256, 2, &opt);
    ASSERT_GT(e.r.size, 0);
    ExpectCleanDecode(e.jpg, 384, 256);
    // The target is approached through an estimate, so a band from 0.6 to 1.5 times the target is
    // accepted. Those bands overlap between targets, which is why the sizes must also grow from
    // one target to the next.
    EXPECT_LT(e.r.size, 1.5 * opt.targetSize) << f;
    EXPECT_GT(e.r.size, 0.6 * opt.targetSize) << f;
    EXPECT_GT(e.r.size, previous);
    previous = e.r.size;
  }
}

TEST(PelmRecompress, TargetBoxResamplesThePlanes) {
  const pt::Image& im = Photo();  // 384 x 256 into 200 x 200: 200 x 133
  const pt::Bytes yuv = ToI420(im);
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_PLAIN);
  // A high quality keeps the coding loss small, so the PSNR below mostly reflects the resampling.
  opt.quality = 95;
  const Encoded e = Encode(yuv, 384, 256, 2, &opt, 200, 200);
  ASSERT_GT(e.r.size, 0);
  EXPECT_EQ(e.r.width, 200);
  // 256 * 200 / 384 = 133.3, rounded to 133.
  EXPECT_EQ(e.r.height, 133);
  pt::Image out;
  ExpectCleanDecode(e.jpg, 200, 133, &out);
  // The peer's resize of the same photograph is the reference.
  const pt::Image ref = pt::load_corpus("kodak/kodim05.png", 200, 133);
  EXPECT_GT(pt::psnr(out.px.data(), ref.px.data(), out.px.size()), 24.0);
  // A box the image fits into changes nothing.
  const Encoded same = Encode(yuv, 384, 256, 2, &opt, 400, 300);
  EXPECT_EQ(same.r.width, 384);
  ExpectCleanDecode(same.jpg, 384, 256);
}

TEST(PelmRecompress, FileOutputReplacesTheDestinationWhole) {
  const pt::Bytes yuv = ToI420(Photo());
  const std::string path = pt::tmp_path("raw2file.jpg");
  // A recognisable filler of 100 bytes, so that any write to the old file shows up in the
  // comparison after the failing call.
  ASSERT_TRUE(pt::write_file(path, pt::Bytes(100, 0x55)));
  const char* p = path.c_str();
  // A call that fails leaves the old file as it was.
  EXPECT_EQ(ZvMakePelmJPEG_Raw2Buffer(yuv.data(), 384, 256, 77, &p, 0, 0, 0, PELM_LEVEL_DEFAULT), 0);
  pt::Bytes kept;
  ASSERT_TRUE(pt::read_file(path, &kept));
  EXPECT_EQ(kept, pt::Bytes(100, 0x55));
  const int32_t size = ZvMakePelmJPEG_Raw2Buffer(yuv.data(), 384, 256, 2, &p, 0, 0, 0, PELM_LEVEL_DEFAULT);
  ASSERT_GT(size, 0);
  pt::Bytes jpg;
  ASSERT_TRUE(pt::read_file(path, &jpg));
  // The return value is the number of bytes in the finished file.
  EXPECT_EQ(static_cast<int32_t>(jpg.size()), size);
  ExpectCleanDecode(jpg, 384, 256);
  const std::string listing = pt::tmp_dir();
  // The pattern needs at least one character after "raw2file.jpg", so the output file itself does
  // not match. The pipeline's status is grep's, which is non-zero when nothing is found.
  EXPECT_NE(pt::run("ls " + listing + " | grep -q 'raw2file.jpg.'"), 0) << "temporary left behind";
}

TEST(PelmRecompress, ConvertRgbaWithStride) {
  const pt::Image& im = Photo();
  const int w = im.w, h = im.h, stride = 4 * w + 12;
  // Each row ends in 12 bytes of 0xEE. Taking them for pixels would push every following row three
  // pixels further along and ruin the PSNR.
  pt::Bytes rgba(static_cast<size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      memcpy(&rgba[static_cast<size_t>(y) * stride + 4 * x], im.at(x, y), 3);
      rgba[static_cast<size_t>(y) * stride + 4 * x + 3] = 255;
    }
  uint8_t* buf = static_cast<uint8_t*>(malloc(1024));
  PelmResult r;
  // The call returns the very record pointer it was given.
  EXPECT_EQ(ZvConvertPelmJPEG(&r, rgba.data(), w, h, stride, &buf, 1024, PELM_LEVEL_DEFAULT, 0, 4), &r);
  ASSERT_GT(r.size, 0);
  pt::Image out;
  ExpectCleanDecode(pt::Bytes(buf, buf + r.size), w, h, &out);
  EXPECT_GT(pt::psnr(out.px.data(), im.px.data(), out.px.size()), 26.0);
  // Rows closer than four bytes a pixel are refused.
  PelmResult bad;
  // The record is filled with junk first, so the zeros checked below must have been written by the
  // refused call.
  memset(&bad, 0x7F, sizeof bad);
  // A row of 384 RGBA pixels needs 1536 bytes, and this stride is 1535.
  ZvConvertPelmJPEG(&bad, rgba.data(), w, h, 4 * w - 1, &buf, 1024, PELM_LEVEL_DEFAULT, 0, 4);
  EXPECT_EQ(bad.size, 0);
  EXPECT_EQ(bad.dqtOffset, 0u);
  free(buf);
}

// The two-encode procedure keeps the result with the smaller size per PSNR,
// as libjpeg measures it against its own decode of the source.
TEST(PelmRecompress, VariousTableKeepsTheSmallerSizePerPsnr) {
  const pt::Image& im = Photo();
  const int w = im.w, h = im.h;
  pt::Bytes src = pt::cjpeg(im, "-quality 88 -sample 2x2");
  ASSERT_FALSE(src.empty());
  pt::Image srcRgb;
  // Every candidate is scored against this decode of the source rather than the original
  // photograph.
  ASSERT_TRUE(pt::ref_decode(src, &srcRgb));
  // The source's I420 planes by the library's decoder.
  pt::Bytes planes(static_cast<size_t>(w) * h * 2);
  {
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, src.data(), static_cast<int32_t>(src.size()),
                                              TELV_COLOR_I420, 0);
    TELV_ImageInfo info;
    ASSERT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
    ASSERT_EQ(ZAVROTELV_DecodeJPEG(d, planes.data(), w, h), 1);
    ZAVROTELV_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
  }
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_PLAIN);
  opt.stripEncode = 0;
  // Bytes per decibel, where lower is better: 30000 bytes at 30 dB score 1000. A stream that does
  // not decode, or decodes to another size, gets a huge score so that it cannot win.
  auto Spp = [&](const pt::Bytes& jpg) {
    pt::Image out;
    if (!pt::ref_decode(jpg, &out) || out.px.size() != srcRgb.px.size()) return 1e300;
    return jpg.size() / pt::psnr(out.px.data(), srcRgb.px.data(), out.px.size());
  };
  struct Case { const char* name; int flat; } cases[] = {{"flat 2", 2}, {"flat 40", 40}, {"low-pass", 0}};
  int decided = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PelmEncConfig* cfg = static_cast<PelmEncConfig*>(calloc(1, sizeof(PelmEncConfig)));
    for (int k = 0; k < 64; k++) {
      // The low-pass case gives a fine step of 6 to the six positions whose row and column add up
      // to less than 3, and 200 to the rest.
      const uint32_t v = c.flat ? c.flat : (k % 8 + k / 8 < 3 ? 6 : 200);
      cfg->lumaTable[k] = cfg->chromaTable[k] = v;
    }
    RawInfo raw;
    memset(&raw, 0, sizeof raw);
    raw.width = w;
    raw.height = h;
    raw.pixels = planes.data();
    raw.colorFormat = TELV_COLOR_I420;
    raw.layoutFormat = 2;
    // Result A by the one-encode procedure; B with the scaled standard tables.
    PelmRdoRequest img;
    memset(&img, 0, sizeof img);
    img.width = w;
    img.height = h;
    img.samples = planes.data();
    // The request points into the config's own tables, so both structs share the same storage.
    img.lumaOut = cfg->lumaTable;
    img.chromaOut = cfg->chromaTable;
    // 64 bytes cannot hold even one quantisation table segment, so the encoder has to grow the
    // buffer.
    uint8_t* a = static_cast<uint8_t*>(malloc(64));
    int32_t sizeA = 0;
    ASSERT_EQ(encodePelmProcedure(&raw, cfg, 0, nullptr, 1, &a, 64, &sizeA, 0, &opt), 1u);
    const pt::Bytes A(a, a + sizeA);
    free(a);
    PelmEncConfig* stdCfg = static_cast<PelmEncConfig*>(calloc(1, sizeof(PelmEncConfig)));
    memcpy(stdCfg, cfg, sizeof *stdCfg);
    PelmRdoRequest stdImg = img;
    // The copied request still points at the tables in cfg. Pointing it at the copy keeps this
    // encode away from the tables that the two-encode call below starts from.
    stdImg.lumaOut = stdCfg->lumaTable;
    stdImg.chromaOut = stdCfg->chromaTable;
    uint8_t* b = static_cast<uint8_t*>(malloc(64));
    int32_t sizeB = 0;
    ASSERT_EQ(encodePelmProcedureStandardTable(nullptr, &stdImg, &raw, stdCfg, 0, nullptr, 1, &b, 64, &sizeB, 0, &opt),
              1u);
    const pt::Bytes B(b, b + sizeB);
    free(b);

    // This decoder is parsed but not decoded here; it is handed over so that the procedure can
    // make its own reference from the source.
    TELV_DecInfo* dec = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, src.data(), static_cast<int32_t>(src.size()),
                                                TELV_COLOR_I420, 0);
    TELV_ImageInfo info;
    ASSERT_EQ(ZAVROTELV_Parser(dec, &info), TELV_IMAGE_JPEG);
    uint8_t* out = static_cast<uint8_t*>(malloc(64));
    int32_t size = 0;
    ASSERT_EQ(encodePelmProcedureVariousTable(dec, &img, &raw, cfg, 0, nullptr, 1, &out, 64, &size, 0, &opt), 1u);
    const pt::Bytes got(out, out + size);
    free(out);
    ZAVROTELV_DestroyJpegInfo(dec);
    ZAVROTELV_DestroyDecInfo(dec);
    ExpectCleanDecode(got, w, h);
    const double sA = Spp(A), sB = Spp(B);
    // The two-encode procedure must return one of the two streams unchanged, byte for byte.
    ASSERT_TRUE(got == A || got == B);
    // Only a clear margin is decided: the library measures against its own
    // decode of the source.
    if (std::fabs(sA - sB) > 0.03 * std::min(sA, sB)) {
      EXPECT_EQ(got, sB < sA ? B : A) << sA << " " << sB;
      decided++;
    }
    free(stdCfg);
    free(cfg);
  }
  // Without this, the test could pass with each case too close to decide.
  EXPECT_GE(decided, 2);
}

}  // namespace
