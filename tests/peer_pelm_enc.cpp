// PelmJPEG encoder against the peers: with the standard tables it writes
// the baseline encoder's bytes plus its comment; coefficient input keeps
// every coefficient libjpeg reads from the source; optimised tables and the
// scan equal jpegtran -optimize's; strip statistics equal single-pass ones;
// coefficient output and its histograms equal libjpeg's coefficients of
// the encoded stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "jpegenc/jpegenc.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/common_enc.h"
#include "support/pelm_enc_util.h"
#include "support/peer.h"
#include "support/peer_enc.h"
#include "support/pipe_util.h"

using pt::Bytes;

namespace {

// Coefficient input of a source: MCU after MCU, each value times its step
// (what the decoder's coefficient output holds).
std::vector<int16_t> mcu_buffer(const pt::RefHeader& hd) {
  std::vector<int16_t> out;
  const bool one = hd.comps.size() == 1;
  const int mw = one ? 8 : 8 * hd.max_h, mh = one ? 8 : 8 * hd.max_v;
  const int cols = (hd.width + mw - 1) / mw, rows = (hd.height + mh - 1) / mh;
  for (int R = 0; R < rows; R++)
    for (int C = 0; C < cols; C++)
      for (const pt::RefComponent& c : hd.comps) {
        const int hs = one ? 1 : c.h, vs = one ? 1 : c.v;
        for (int by = 0; by < vs; by++)
          for (int bx = 0; bx < hs; bx++) {
            const int16_t* b = c.block(C * hs + bx, R * vs + by);
            for (int k = 0; k < 64; k++) out.push_back(static_cast<int16_t>(b[k] * c.quant[k]));
          }
      }
  return out;
}

// Index of the first differing coefficient of the real blocks, -1 if none.
long first_coef_diff(const pt::RefHeader& a, const pt::RefHeader& b) {
  if (a.comps.size() != b.comps.size()) return 0;
  for (size_t ci = 0; ci < a.comps.size(); ci++) {
    const pt::RefComponent& x = a.comps[ci];
    const pt::RefComponent& y = b.comps[ci];
    if (x.width_in_blocks != y.width_in_blocks || x.height_in_blocks != y.height_in_blocks) return 0;
    for (int by = 0; by < x.height_in_blocks; by++)
      for (int bx = 0; bx < x.width_in_blocks; bx++)
        if (std::memcmp(x.block(bx, by), y.block(bx, by), 128) != 0)
          return static_cast<long>((ci << 24) + (by << 12) + bx);
  }
  return -1;
}

// A configuration over the source's tables (luma = component 0's table,
// chroma = the first other table) and component records for four planes.
struct SourceConfig {
  PelmEncConfig cfg;
  uint8_t comps[4][3];
};
void config_from(const pt::RefHeader& hd, SourceConfig* s) {
  std::memset(s, 0, sizeof *s);
  uint8_t luma[64], chroma[64];
  for (int k = 0; k < 64; k++) luma[k] = chroma[k] = static_cast<uint8_t>(hd.comps[0].quant[k]);
  for (const pt::RefComponent& c : hd.comps)
    if (c.quant_no != hd.comps[0].quant_no)
      for (int k = 0; k < 64; k++) chroma[k] = static_cast<uint8_t>(c.quant[k]);
  pt::pelm_set_tables(&s->cfg, luma, chroma);
  s->cfg.writeJfif = 1;
  s->cfg.coefInput = 1;
  for (size_t c = 0; c < hd.comps.size() && c < 4; c++) {
    s->comps[c][0] = static_cast<uint8_t>(hd.comps[c].quant_no);
    s->comps[c][1] = s->comps[c][2] = c == 0 ? 0 : 1;
    s->cfg.srcComponents[c] = s->comps[c];
    s->cfg.sampling[2 * c] = static_cast<uint8_t>(hd.comps[c].h);
    s->cfg.sampling[2 * c + 1] = static_cast<uint8_t>(hd.comps[c].v);
  }
}

int layout_of(const pt::RefHeader& hd) {
  if (hd.comps.size() == 1) return TELV_COLOR_GRAY8;
  if (hd.comps.size() == 4) return hd.adobe_transform == 2 ? TELV_COLOR_YCCK : TELV_COLOR_CMYK;
  if (hd.max_h == 2 && hd.max_v == 2) return TELV_COLOR_I420;
  if (hd.max_h == 2) return TELV_COLOR_YUV422P;
  if (hd.max_v == 2) return TELV_COLOR_YUV440P;
  return TELV_COLOR_YUV444P;
}

// Re-encodes a source from coefficients laid out as coefficient input.
Bytes reencode(const pt::RefHeader& hd, std::vector<int16_t>* coefs, SourceConfig* s, bool progressive = false) {
  RawInfo raw;
  std::memset(&raw, 0, sizeof raw);
  raw.width = hd.width;
  raw.height = hd.height;
  raw.pixels = reinterpret_cast<uint8_t*>(coefs->data());
  raw.colorFormat = TELV_COLOR_DCT;
  raw.layoutFormat = static_cast<uint32_t>(layout_of(hd));
  raw.progressive = progressive;
  return pt::pelm_encode(raw, &s->cfg);
}

Bytes cmyk_source(int w, int h) {
  Bytes ppm;
  const pt::Image im = pt::synthetic(w, h, 3, 5);
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ppm.assign(head.begin(), head.end());
  ppm.insert(ppm.end(), im.px.begin(), im.px.end());
  return pt::tool_bytes(ppm, "ppm", "convert {in} -colorspace CMYK -quality 88 {out}", "jpg");
}

std::map<int, Bytes> dht_tables(const Bytes& jpg) {
  std::map<int, Bytes> out;
  for (const pt::JpegSegment& s : pt::jpeg_segments(jpg)) {
    if (s.marker != 0xC4) continue;
    size_t p = s.offset + 4, end = s.offset + 2 + s.length;
    while (p < end) {
      const int id = jpg[p];
      size_t n = 0;
      for (int l = 1; l <= 16; l++) n += jpg[p + l];
      out[id] = Bytes(jpg.begin() + static_cast<long>(p) + 1, jpg.begin() + static_cast<long>(p + 17 + n));
      p += 17 + n;
    }
  }
  return out;
}

// The stream without its comment segments.
Bytes without_comments(const Bytes& jpg) {
  Bytes out = jpg;
  std::vector<pt::JpegSegment> segs = pt::jpeg_segments(jpg);
  for (auto it = segs.rbegin(); it != segs.rend(); ++it)
    if (it->marker == 0xFE)
      out.erase(out.begin() + static_cast<long>(it->offset),
                out.begin() + static_cast<long>(it->offset + 2 + it->length));
  return out;
}

RawInfo pixels_raw(int w, int h, int fmt, Bytes* px) {
  return pt::enc_raw(w, h, fmt, px);
}

}  // namespace

// Quality-50 tables and the standard Huffman tables: the baseline
// encoder's stream at quality 50, plus the comment by which the parser
// knows the file.
TEST(PelmEnc, StandardTablesGiveBaselineBytesAndTheComment) {
  const pt::Image rgb = pt::synthetic(203, 131, 3, 3);
  // Packed RGB pixels are read as YCbCr like the baseline encoder's (no RGB
  // layout, no APP14).
  for (int fmt : {TELV_COLOR_I420, TELV_COLOR_YUV422P, TELV_COLOR_YUV444P, TELV_COLOR_GRAY8, TELV_COLOR_NV21,
                  TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_RGB565, TELV_COLOR_YUYV}) {
    SCOPED_TRACE(fmt);
    Bytes px = pt::enc_make_input(rgb, fmt);
    RawInfo raw = pixels_raw(rgb.w, rgb.h, fmt, &px);
    const Bytes base = pt::enc_to_buffer(&raw, 50);
    PelmEncConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    pt::pelm_set_tables(&cfg, kEncStdLumaQuant, kEncStdChromaQuant);
    cfg.writeJfif = 1;
    const Bytes pelm = pt::pelm_encode(raw, &cfg);
    ASSERT_FALSE(pelm.empty());
    EXPECT_EQ(without_comments(pelm), base);
    // The comment, and the offsets of the tables and the scan.
    const std::string text = "processed by PelmJPEG  1.5.0n";
    EXPECT_NE(std::search(pelm.begin(), pelm.end(), text.begin(), text.end()), pelm.end());
    ASSERT_LT(cfg.hdrScanOffset, pelm.size());
    EXPECT_EQ(pelm[cfg.hdrDqtOffset], 0xFF);
    EXPECT_EQ(pelm[cfg.hdrDqtOffset + 1], 0xDB);
    EXPECT_EQ(cfg.hdrDqtLength, fmt == TELV_COLOR_GRAY8 ? 69u : 138u);
    EXPECT_EQ(pelm[cfg.hdrDhtOffset + 1], 0xC4);
    EXPECT_EQ(cfg.hdrDhtOffset, cfg.hdrDqtOffset + cfg.hdrDqtLength);
    EXPECT_EQ(pelm[cfg.hdrDhtOffset + cfg.hdrDhtLength + 1], 0xDA);  // no DRI without rowRestart
    EXPECT_EQ(pt::jpeg_scan_bytes(pelm), Bytes(pelm.begin() + cfg.hdrScanOffset, pelm.end()));

    Bytes copy = pelm;
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(), static_cast<int32_t>(copy.size()),
                                              TELV_COLOR_RGB888, 0);
    ASSERT_NE(d, nullptr);
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
    EXPECT_EQ(info.pelmMarked, 1);
    ZAVROTELV_DestroyDecInfo(d);
  }
  // The baseline encoder's own stream carries no such comment.
  Bytes px = pt::enc_make_input(rgb, TELV_COLOR_I420);
  RawInfo raw = pixels_raw(rgb.w, rgb.h, TELV_COLOR_I420, &px);
  Bytes base = pt::enc_to_buffer(&raw, 50);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, base.data(), static_cast<int32_t>(base.size()),
                                            TELV_COLOR_RGB888, 0);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  EXPECT_EQ(info.pelmMarked, 0);
  ZAVROTELV_DestroyDecInfo(d);
}

// Coefficient input re-encoded with the source's own tables keeps every
// coefficient libjpeg reads from the source, sequential and progressive.
TEST(PelmEnc, CoefficientInputKeepsEveryCoefficient) {
  const pt::Image rgb = pt::synthetic(237, 141, 3, 7);
  const pt::Image grey = pt::synthetic(237, 141, 1, 7);
  struct Case {
    const char* name;
    Bytes jpg;
  } cases[] = {
      {"4:2:0", pt::cjpeg(rgb, "-quality 85 -sample 2x2")},
      {"4:2:2", pt::cjpeg(rgb, "-quality 92 -sample 2x1")},
      {"4:4:4", pt::cjpeg(rgb, "-quality 75 -sample 1x1")},
      {"4:4:0", pt::cjpeg(rgb, "-quality 80 -sample 1x2")},
      {"grey", pt::cjpeg(grey, "-quality 85 -grayscale")},
      {"cmyk", cmyk_source(237, 141)},
  };
  for (Case& c : cases) {
    for (bool progressive : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (progressive ? " progressive" : ""));
      ASSERT_FALSE(c.jpg.empty());
      pt::RefHeader src;
      ASSERT_TRUE(pt::ref_read_coefficients(c.jpg, &src));
      std::vector<int16_t> coefs = mcu_buffer(src);
      SourceConfig s;
      config_from(src, &s);
      const Bytes out = reencode(src, &coefs, &s, progressive);
      ASSERT_FALSE(out.empty());
      pt::RefHeader got;
      ASSERT_TRUE(pt::ref_read_coefficients(out, &got));
      EXPECT_EQ(got.progressive, progressive ? 1 : 0);
      EXPECT_EQ(first_coef_diff(src, got), -1);
      if (src.comps.size() == 4) {
        EXPECT_EQ(got.saw_adobe, 1);
        EXPECT_EQ(got.adobe_transform, src.adobe_transform);
      }
    }
  }
}

// The decoder's own coefficient output (format 16) as encoder input.
TEST(PelmEnc, DecoderCoefficientsReencodeUnchanged) {
  const pt::Image rgb = pt::synthetic(181, 117, 3, 9);
  for (const char* args : {"-quality 90 -sample 2x2", "-quality 70 -sample 1x1", "-quality 80 -sample 2x1"}) {
    SCOPED_TRACE(args);
    const Bytes jpg = pt::cjpeg(rgb, args);
    pt::RefHeader src;
    ASSERT_TRUE(pt::ref_read_coefficients(jpg, &src));
    pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_DCT, rgb.w, rgb.h, 0, pt::coefficient_bytes(jpg));
    ASSERT_EQ(r.ok, 1);
    std::vector<int16_t> coefs(r.out.size() / 2);
    std::memcpy(coefs.data(), r.out.data(), coefs.size() * 2);
    SourceConfig s;
    config_from(src, &s);
    const Bytes out = reencode(src, &coefs, &s);
    pt::RefHeader got;
    ASSERT_TRUE(pt::ref_read_coefficients(out, &got));
    EXPECT_EQ(first_coef_diff(src, got), -1);
  }
}

// Tables from the statistics pass are jpegtran -optimize's for the same
// coefficients, and so is the scan coded with them.
TEST(PelmEnc, OptimisedTablesAndScanEqualJpegtran) {
  const pt::Image rgb = pt::synthetic(229, 163, 3, 11);
  const pt::Image grey = pt::synthetic(229, 163, 1, 11);
  for (const Bytes& jpg : {pt::cjpeg(rgb, "-quality 85 -sample 2x2"), pt::cjpeg(rgb, "-quality 95 -sample 1x1"),
                           pt::cjpeg(grey, "-quality 60 -grayscale")}) {
    pt::RefHeader src;
    ASSERT_TRUE(pt::ref_read_coefficients(jpg, &src));
    std::vector<int16_t> coefs = mcu_buffer(src);
    SourceConfig s;
    config_from(src, &s);
    RawInfo raw;
    std::memset(&raw, 0, sizeof raw);
    raw.width = src.width;
    raw.height = src.height;
    raw.pixels = reinterpret_cast<uint8_t*>(coefs.data());
    raw.colorFormat = TELV_COLOR_DCT;
    raw.layoutFormat = static_cast<uint32_t>(layout_of(src));
    ASSERT_EQ(zel_get_scanning_huffman_pelm(&raw, 100, &s.cfg), 1);
    EXPECT_EQ(s.cfg.huffDc0.generated, 1u);
    EXPECT_EQ(s.cfg.huffAc0.generated, 1u);
    EXPECT_EQ(s.cfg.huffDc1.generated, src.comps.size() > 1 ? 1u : 0u);
    s.cfg.huffOptimised = 1;
    const Bytes ours = pt::pelm_encode(raw, &s.cfg);
    ASSERT_FALSE(ours.empty());
    const Bytes theirs = pt::tool_bytes(jpg, "jpg", "jpegtran -optimize -copy none -outfile {out} {in}", "jpg");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(dht_tables(ours), dht_tables(theirs));
    EXPECT_EQ(pt::jpeg_scan_bytes(ours), pt::jpeg_scan_bytes(theirs));
  }
}

// Strip statistics sum the strips' counts before building: with rowRestart
// the tables are the single pass's, for any strip count and height, from
// pixels and from coefficients.
TEST(PelmEnc, StripStatisticsEqualSinglePass) {
  for (int h : {300, 720, 1031}) {
    const pt::Image rgb = pt::synthetic(333, h, 3, 13);
    for (int fmt : {TELV_COLOR_I420, TELV_COLOR_RGB888, TELV_COLOR_GRAY8, TELV_COLOR_YUYV}) {
      SCOPED_TRACE(std::to_string(h) + " " + std::to_string(fmt));
      Bytes px = pt::enc_make_input(rgb, fmt);
      RawInfo raw = pixels_raw(rgb.w, rgb.h, fmt, &px);
      PelmEncConfig single;
      std::memset(&single, 0, sizeof single);
      pt::pelm_set_tables(&single, kEncStdLumaQuant, kEncStdChromaQuant);
      single.rowRestart = 1;
      ASSERT_EQ(zel_get_scanning_huffman_pelm(&raw, 100, &single), 1);
      for (uint32_t n : {0u, 3u, 8u, 20u}) {
        PelmEncConfig multi = single;
        std::memset(&multi.huffDc0, 0, 4 * sizeof(HuffTableSlot));
        multi.stripThreads = n;
        ASSERT_EQ(zel_multi_scanning_huffman_pelm(&raw, 100, &multi), 1);
        EXPECT_EQ(std::memcmp(&multi.huffDc0, &single.huffDc0, 4 * sizeof(HuffTableSlot)), 0) << n;
      }
      // The optimised stream with one-row restarts decodes cleanly.
      single.huffOptimised = 1;
      const Bytes jpg = pt::pelm_encode(raw, &single);
      ASSERT_FALSE(jpg.empty());
      pt::Image out;
      int warnings = 0;
      ASSERT_TRUE(pt::enc_strict_decode(jpg, &out, &warnings, fmt == TELV_COLOR_GRAY8 ? 1 : 3));
      EXPECT_EQ(warnings, 0);
      single.huffOptimised = 0;
      pt::Image ref;
      ASSERT_TRUE(pt::enc_strict_decode(pt::pelm_encode(raw, &single), &ref, &warnings, fmt == TELV_COLOR_GRAY8 ? 1 : 3));
      EXPECT_EQ(out.px, ref.px);
    }
  }

  // Coefficient input in strips: each strip reads its own block rows.
  const pt::Image rgb = pt::synthetic(301, 777, 3, 21);
  const Bytes jpg = pt::cjpeg(rgb, "-quality 85 -sample 2x2");
  pt::RefHeader src;
  ASSERT_TRUE(pt::ref_read_coefficients(jpg, &src));
  std::vector<int16_t> coefs = mcu_buffer(src);
  SourceConfig s;
  config_from(src, &s);
  s.cfg.rowRestart = 1;
  RawInfo raw;
  std::memset(&raw, 0, sizeof raw);
  raw.width = src.width;
  raw.height = src.height;
  raw.pixels = reinterpret_cast<uint8_t*>(coefs.data());
  raw.colorFormat = TELV_COLOR_DCT;
  raw.layoutFormat = TELV_COLOR_I420;
  ASSERT_EQ(zel_get_scanning_huffman_pelm(&raw, 100, &s.cfg), 1);
  PelmEncConfig multi = s.cfg;
  std::memset(&multi.huffDc0, 0, 4 * sizeof(HuffTableSlot));
  ASSERT_EQ(zel_multi_scanning_huffman_pelm(&raw, 100, &multi), 1);
  EXPECT_EQ(std::memcmp(&multi.huffDc0, &s.cfg.huffDc0, 4 * sizeof(HuffTableSlot)), 0);
}

// Coefficient output: the quantised blocks of the stream the same
// configuration writes, and histograms of exactly them; in fast mode the
// sampled MCUs' counts times the step product.
TEST(PelmEnc, CoefficientOutputAndHistogramsEqualTheStream) {
  const pt::Image rgb = pt::synthetic(150, 90, 3, 17);
  Bytes px = pt::enc_make_input(rgb, TELV_COLOR_I420);
  RawInfo raw = pixels_raw(rgb.w, rgb.h, TELV_COLOR_I420, &px);
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  uint8_t luma[64], chroma[64];
  for (int k = 0; k < 64; k++) {
    luma[k] = static_cast<uint8_t>(2 + k / 4);
    chroma[k] = static_cast<uint8_t>(3 + k / 3);
  }
  pt::pelm_set_tables(&cfg, luma, chroma);
  const Bytes jpg = pt::pelm_encode(raw, &cfg);
  pt::RefHeader hd;
  ASSERT_TRUE(pt::ref_read_coefficients(jpg, &hd));
  const int cols = (150 + 15) / 16, rows = (90 + 15) / 16;

  for (int fast : {0, 1}) {
    SCOPED_TRACE(fast);
    // A set that starts small, so counting must grow it.
    CoefHistogram recs[128];
    std::memset(recs, 0, sizeof recs);
    CoefHistogramSet set = {recs, recs + 64};
    PelmEncConfig c2 = cfg;
    c2.histogramSet = &set;
    c2.fastMode = static_cast<uint32_t>(fast);
    c2.fastRowStep = 2;
    c2.fastColStep = 3;
    std::vector<int16_t> coef(static_cast<size_t>(cols) * rows * 6 * 64, 0x5A5A);
    RawInfo r2 = raw;
    r2.layoutFormat = TELV_COLOR_DCT;
    uint8_t* buf = reinterpret_cast<uint8_t*>(coef.data());
    int32_t size = static_cast<int32_t>(coef.size() * 2);
    ASSERT_EQ(zel_enc_pelm_jpeg_to_buffer(&r2, &buf, &size, 100, &c2), 1);
    EXPECT_EQ(buf, reinterpret_cast<uint8_t*>(coef.data()));
    EXPECT_EQ(size, static_cast<int32_t>(coef.size() * 2));

    // Expected counts from libjpeg's coefficients of the stream.
    std::map<std::pair<int, int>, uint64_t> want;  // (position + 64 * chroma, value) -> count
    size_t i = 0;
    for (int R = 0; R < rows; R++)
      for (int C = 0; C < cols; C++)
        for (size_t ci = 0; ci < 3; ci++) {
          const pt::RefComponent& c = hd.comps[ci];
          for (int by = 0; by < c.v; by++)
            for (int bx = 0; bx < c.h; bx++, i += 64) {
              const int X = C * c.h + bx, Y = R * c.v + by;
              if (X >= c.width_in_blocks || Y >= c.height_in_blocks) continue;
              const int16_t* b = c.block(X, Y);
              if (!fast) {
                EXPECT_EQ(std::memcmp(&coef[i], b, 128), 0) << "block " << i / 64;
              }
              if (fast && (R % 2 || C % 3)) continue;
              for (int k = 0; k < 64; k++)
                if (b[k]) want[{k + (ci ? 64 : 0), b[k]}] += fast ? 6 : 1;
            }
        }
    std::map<std::pair<int, int>, uint64_t> got;
    for (int p = 0; p < 128; p++) {
      for (uint32_t v = 0; v < recs[p].positiveBins; v++)
        if (recs[p].positive[v]) got[{p, static_cast<int>(v)}] = recs[p].positive[v];
      for (uint32_t v = 0; v < recs[p].negativeBins; v++)
        if (recs[p].negative[v]) got[{p, -static_cast<int>(v)}] = recs[p].negative[v];
      ZAVROTELV_OsFree(recs[p].positive);
      ZAVROTELV_OsFree(recs[p].negative);
    }
    EXPECT_EQ(got, want);
  }
}

// Progressive output of the variant carries the configuration's segments
// and the comment like its sequential output, and decodes to its pixels.
TEST(PelmEnc, ProgressiveHeadersCarryTheSegments) {
  const pt::Image rgb = pt::synthetic(120, 88, 3, 19);
  Bytes px = pt::enc_make_input(rgb, TELV_COLOR_I420);
  RawInfo raw = pixels_raw(rgb.w, rgb.h, TELV_COLOR_I420, &px);
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  pt::pelm_set_tables(&cfg, kEncStdLumaQuant, kEncStdChromaQuant);
  uint8_t app5[] = {0x00, 0x07, 'h', 'e', 'l', 'l', 'o'};
  cfg.appSegments[5].segmentCount = 1;
  cfg.appSegments[5].segments[0].data = app5;
  cfg.appSegments[5].segments[0].length = 7;
  cfg.writeJfif = 1;
  const Bytes seq = pt::pelm_encode(raw, &cfg);
  raw.progressive = 1;
  const Bytes prog = pt::pelm_encode(raw, &cfg);
  auto heads = [](const Bytes& j) {
    std::vector<uint8_t> m;
    for (const pt::JpegSegment& s : pt::jpeg_segments(j))
      if ((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE) m.push_back(s.marker);
    return m;
  };
  EXPECT_EQ(heads(prog), (std::vector<uint8_t>{0xE0, 0xE5, 0xFE}));
  EXPECT_EQ(heads(prog), heads(seq));
  pt::Image a, b;
  int warnings = 0;
  ASSERT_TRUE(pt::enc_strict_decode(seq, &a, &warnings));
  ASSERT_TRUE(pt::enc_strict_decode(prog, &b, &warnings));
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(a.px, b.px);
}

// AC reduction of requantised input: DC values never change, an AC value
// only moves one step towards zero, and the stream gets no larger.
TEST(PelmEnc, AcReductionMovesAcValuesOneStepTowardsZero) {
  const pt::Image rgb = pt::synthetic(197, 133, 3, 23);
  const Bytes jpg = pt::cjpeg(rgb, "-quality 80 -sample 2x2");
  pt::RefHeader src;
  ASSERT_TRUE(pt::ref_read_coefficients(jpg, &src));
  std::vector<int16_t> coefs = mcu_buffer(src);
  SourceConfig s;
  config_from(src, &s);
  // Coarser tables than the source's: the requantised values carry errors
  // that the reduction may trade for bits.
  for (int k = 0; k < 64; k++) {
    s.cfg.lumaTable[k] = std::min(255u, s.cfg.lumaTable[k] * 3 / 2);
    s.cfg.chromaTable[k] = std::min(255u, s.cfg.chromaTable[k] * 3 / 2);
  }
  const Bytes plain = reencode(src, &coefs, &s);
  pt::RefHeader want;
  ASSERT_TRUE(pt::ref_read_coefficients(plain, &want));
  s.cfg.acReduce = 1;
  const Bytes reduced = reencode(src, &coefs, &s);
  ASSERT_FALSE(reduced.empty());
  EXPECT_LE(reduced.size(), plain.size());
  pt::RefHeader got;
  ASSERT_TRUE(pt::ref_read_coefficients(reduced, &got));
  src = want;
  long changed = 0;
  for (size_t ci = 0; ci < 3; ci++) {
    const pt::RefComponent& a = src.comps[ci];
    const pt::RefComponent& b = got.comps[ci];
    for (int by = 0; by < a.height_in_blocks; by++)
      for (int bx = 0; bx < a.width_in_blocks; bx++) {
        const int16_t* x = a.block(bx, by);
        const int16_t* y = b.block(bx, by);
        ASSERT_EQ(x[0], y[0]);
        for (int k = 1; k < 64; k++) {
          if (x[k] == y[k]) continue;
          changed++;
          ASSERT_EQ(y[k], x[k] > 0 ? x[k] - 1 : x[k] + 1) << "component " << ci << " block " << bx << "," << by;
        }
      }
  }
  EXPECT_GT(changed, 0);
  // With optimised tables the reduction is not applied.
  s.cfg.huffOptimised = 1;
  RawInfo raw;
  std::memset(&raw, 0, sizeof raw);
  raw.width = src.width;
  raw.height = src.height;
  raw.pixels = reinterpret_cast<uint8_t*>(coefs.data());
  raw.colorFormat = TELV_COLOR_DCT;
  raw.layoutFormat = TELV_COLOR_I420;
  ASSERT_EQ(zel_get_scanning_huffman_pelm(&raw, 100, &s.cfg), 1);
  ASSERT_TRUE(pt::ref_read_coefficients(reencode(src, &coefs, &s), &got));
  EXPECT_EQ(first_coef_diff(src, got), -1);
}

// Strips joined at restart markers, with the strip statistics' tables:
// libjpeg decodes them without a warning to the pixels of the standard-table
// stream.
TEST(PelmEnc, StripStreamsDecodeCleanly) {
  const pt::Image rgb = pt::synthetic(421, 733, 3, 29);
  Bytes px = pt::enc_make_input(rgb, TELV_COLOR_I420);
  RawInfo raw = pixels_raw(rgb.w, rgb.h, TELV_COLOR_I420, &px);
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  pt::pelm_set_tables(&cfg, kEncStdLumaQuant, kEncStdChromaQuant);
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  int32_t size = 64;
  ASSERT_EQ(ZAVROTELV_PEncodePelmJpegToBuffer(&raw, &buf, &size, 100, &cfg), 1);
  const Bytes plain(buf, buf + size);
  ASSERT_EQ(zel_multi_scanning_huffman_pelm(&raw, 100, &cfg), 1);
  cfg.huffOptimised = 1;
  ASSERT_EQ(ZAVROTELV_PEncodePelmJpegToBuffer(&raw, &buf, &size, 100, &cfg), 1);
  const Bytes opt(buf, buf + size);
  free(buf);
  EXPECT_LT(opt.size(), plain.size());
  pt::Image a, b;
  int warnings = 0;
  ASSERT_TRUE(pt::enc_strict_decode(plain, &a, &warnings));
  ASSERT_TRUE(pt::enc_strict_decode(opt, &b, &warnings));
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(a.px, b.px);
  pt::RefHeader hd;
  ASSERT_TRUE(pt::ref_read_header(opt, &hd));
  EXPECT_EQ(hd.restart_interval, (421 + 15) / 16);
}
