// Baseline encoder against the peers: quantisation and Huffman tables equal
// cjpeg's, coefficients equal libjpeg-turbo's encode of the same planes
// (up to the documented column-pass difference), the scan equals jpegtran's
// re-encoding, every input format decodes without a warning, and the
// corpus round trip keeps its quality.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "support/common_enc.h"
#include "support/peer_enc.h"

using pt::Bytes;

namespace {

std::vector<Bytes> dht_segments(const Bytes& jpg) {
  std::vector<Bytes> out;
  for (const auto& s : pt::jpeg_segments(jpg))
    if (s.marker == 0xC4)
      out.emplace_back(jpg.begin() + static_cast<long>(s.offset), jpg.begin() + static_cast<long>(s.offset + 2 + s.length));
  return out;
}

// Splits a DHT segment that holds several tables into one segment per table.
std::vector<Bytes> split_dht(const Bytes& seg) {
  std::vector<Bytes> out;
  // Bytes 0 to 3 are the marker and the length field. A table is one byte of class and number, 16
  // counts of codes by length, then n symbols: 17 + n bytes.
  size_t i = 4;
  while (i + 17 <= seg.size()) {
    size_t n = 0;
    for (int l = 1; l <= 16; l++) n += seg[i + static_cast<size_t>(l)];
    // The new length field counts itself as well, 2 + 17 + n: a table of 12 symbols gives 31,
    // written 0x00 0x1F, and one of 162 gives 181, written 0x00 0xB5.
    Bytes t = {0xFF, 0xC4, static_cast<uint8_t>((19 + n) >> 8), static_cast<uint8_t>((19 + n) & 0xFF)};
    t.insert(t.end(), seg.begin() + static_cast<long>(i), seg.begin() + static_cast<long>(i + 17 + n));
    out.push_back(t);
    i += 17 + n;
  }
  return out;
}

// Luma PSNR of a grey decode against the source; skipLast leaves out the
// last column (YUYV of an odd width repeats its neighbour there).
double luma_psnr_vs(const pt::Image& src, const pt::Image& grey, bool skipLast = false) {
  std::vector<uint8_t> y, d;
  const int w = skipLast && src.w > 1 ? src.w - 1 : src.w;
  for (int row = 0; row < src.h; row++)
    for (int x = 0; x < w; x++) {
      const uint8_t* p = src.at(x, row);
      // The weights add up to 65536 and 32768 rounds, so white stays 255: (255 * 65536 + 32768) >>
      // 16. The index below needs grey to have one byte per pixel and the source's width.
      y.push_back(static_cast<uint8_t>((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16));
      d.push_back(grey.px[static_cast<size_t>(row) * src.w + x]);
    }
  return pt::psnr(y.data(), d.data(), y.size());
}

}  // namespace

TEST(EncPeer, QuantisationTablesEqualCjpeg) {
  pt::Image im = pt::synthetic(32, 32, 3, 1);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(32, 32, TELV_COLOR_RGB888, &px);
  // libjpeg's scale in percent is 5000 / q below 50 and 200 - 2q from there, so 49, 50 and 51 give
  // 102, 100 and 98 across the change. 100 gives 0, which leaves each entry at its minimum of 1.
  for (int q : {1, 10, 49, 50, 51, 75, 100}) {
    pt::RefHeader ours, theirs;
    ASSERT_TRUE(pt::ref_read_header(pt::enc_to_buffer(&raw, q), &ours));
    // At quality 1 the scaled entries pass 255, and -baseline holds them to the one byte a
    // baseline table allows.
    ASSERT_TRUE(pt::ref_read_header(pt::cjpeg(im, "-baseline -quality " + std::to_string(q)), &theirs));
    ASSERT_EQ(ours.comps.size(), 3u);
    for (int c = 0; c < 3; c++) {
      EXPECT_EQ(ours.comps[c].quant_no, theirs.comps[c].quant_no);
      EXPECT_EQ(0, memcmp(ours.comps[c].quant, theirs.comps[c].quant, sizeof ours.comps[c].quant)) << "q " << q << " c " << c;
    }
  }
}

TEST(EncPeer, HuffmanTablesEqualCjpegs) {
  pt::Image im = pt::synthetic(32, 32, 3, 1);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(32, 32, TELV_COLOR_RGB888, &px);
  std::vector<Bytes> ours = dht_segments(pt::enc_to_buffer(&raw, 75)), theirs;
  // cjpeg may put several tables in one segment, so its segments are split first. Ours are taken
  // as they stand: four segments of one table each, DC and AC for luma and chroma. Sorting then
  // takes file order out of the comparison.
  for (const Bytes& s : dht_segments(pt::cjpeg(im, "-quality 75"))) {
    std::vector<Bytes> t = split_dht(s);
    theirs.insert(theirs.end(), t.begin(), t.end());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  ASSERT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours, theirs);
}

TEST(EncPeer, CoefficientsEqualLibjpegTurbosUpToColumnPassRounding) {
  // The column pass floors its outputs 0 and 4 where libjpeg-turbo rounds:
  // before quantisation they differ by at most one, so quantised values in
  // rows 0 and 4 of a block (natural indices 0..7 and 32..39) may differ by
  // one and every other coefficient is equal.
  struct Case {
    // subsamp is TurboJPEG's number: 0 for 4:4:4, 1 for 4:2:2, 2 for 4:2:0, 3 for grey and 4 for
    // 4:4:0.
    int fmt, subsamp;
  } cases[] = {{TELV_COLOR_I420, 2}, {TELV_COLOR_YUV422P, 1}, {TELV_COLOR_YUV440P, 4}, {TELV_COLOR_YUV444P, 0},
               {TELV_COLOR_GRAY8, 3}};
  // Both sides are multiples of 16, so no block needs padding at an edge and the two encoders
  // transform the same samples.
  pt::Image photo = pt::load_corpus("kodak/kodim05.png", 128, 96);
  for (const Case& k : cases) {
    for (int q : {50, 90, 100}) {
      Bytes px = pt::enc_make_input(photo, k.fmt);
      RawInfo raw = pt::enc_raw(128, 96, k.fmt, &px);
      const Bytes ours = pt::enc_to_buffer(&raw, q);
      const int cw = k.subsamp == 0 || k.subsamp == 4 ? 128 : 64, ch = k.subsamp == 4 || k.subsamp == 2 ? 48 : 96;
      const uint8_t* planes[3] = {px.data(), px.data() + 128 * 96, px.data() + 128 * 96 + cw * ch};
      const Bytes theirs = pt::tj_encode_planes(planes, 128, 96, k.subsamp, q);
      ASSERT_FALSE(theirs.empty());
      pt::RefHeader a, b;
      ASSERT_TRUE(pt::ref_read_coefficients(ours, &a));
      ASSERT_TRUE(pt::ref_read_coefficients(theirs, &b));
      ASSERT_EQ(a.comps.size(), b.comps.size());
      int differing = 0;
      for (size_t c = 0; c < a.comps.size(); c++) {
        ASSERT_EQ(a.comps[c].coefs.size(), b.comps[c].coefs.size());
        ASSERT_EQ(0, memcmp(a.comps[c].quant, b.comps[c].quant, sizeof a.comps[c].quant));
        for (size_t i = 0; i < a.comps[c].coefs.size(); i++) {
          const int d = a.comps[c].coefs[i] - b.comps[c].coefs[i];
          const int pos = static_cast<int>(i % 64);
          // Position 0, the DC value, lies in row 0 but gets no tolerance: it must be equal.
          const bool mayDiffer = pos != 0 && (pos < 8 || (pos >= 32 && pos < 40));
          if (d) differing++;
          ASSERT_LE(std::abs(d), mayDiffer ? 1 : 0) << "fmt " << k.fmt << " q " << q << " comp " << c << " pos " << pos;
        }
      }
      // Quality 100 has the smallest divisors, so a difference of one before quantisation can
      // survive there. If none showed up, the tolerance above would not be needed.
      if (q == 100 && k.fmt == TELV_COLOR_I420) {
        EXPECT_GT(differing, 0);
      }
    }
  }
}

TEST(EncPeer, ScanEqualsJpegtranReencoding) {
  // jpegtran decodes the coefficients and codes them again without loss, so equal scans mean equal
  // Huffman codes, DC differences and bit padding. Neither 203 nor 141 is a multiple of 8, so edge
  // blocks are covered too.
  pt::Image im = pt::load_corpus("kodak/kodim23.png", 203, 141);
  struct Case {
    int fmt;
    bool strip;
  } cases[] = {{TELV_COLOR_RGB888, false}, {TELV_COLOR_I420, true},  {TELV_COLOR_GRAY8, false},
               {TELV_COLOR_YUYV, true},    {TELV_COLOR_RGBA8888, false}, {TELV_COLOR_YUV440P, true}};
  for (const Case& k : cases) {
    Bytes px = pt::enc_make_input(im, k.fmt);
    RawInfo raw = pt::enc_raw(203, 141, k.fmt, &px);
    // One strip covers the whole picture here, so the output is still a complete file, but it must
    // carry a restart interval.
    if (k.strip) {
      raw.stripMode = 1;
      raw.fullHeight = 141;
    }
    const Bytes ours = pt::enc_to_buffer(&raw, 92);
    pt::RefHeader h;
    ASSERT_TRUE(pt::ref_read_header(ours, &h));
    std::string cmd = "jpegtran -copy none";
    // The B makes the number a count of MCUs instead of MCU rows. Without the same interval
    // jpegtran would write no restart markers and the scans would differ.
    if (h.restart_interval) cmd += " -restart " + std::to_string(h.restart_interval) + "B";
    EXPECT_EQ(h.restart_interval != 0, k.strip);
    const Bytes theirs = pt::tool_bytes(ours, "jpg", cmd + " -outfile {out} {in}", "jpg");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(pt::jpeg_scan_bytes(ours), pt::jpeg_scan_bytes(theirs)) << "format " << k.fmt;
  }
}

TEST(EncPeer, EveryFormatAndSizeDecodesWithoutWarning) {
  const int formats[] = {0, 1, 2, 3, 4, 5, 7, 8, 14, 15, 17, 18, 19};
  const std::pair<int, int> sizes[] = {{1, 1}, {17, 17}, {2, 3}, {33, 7}, {5, 31}, {101, 67}};
  for (auto wh : sizes) {
    pt::Image im = pt::synthetic(wh.first, wh.second, 3, 77);
    if (wh.first == 101) im = pt::load_corpus("kodak/kodim03.png", 101, 67);
    for (int fmt : formats) {
      Bytes px = pt::enc_make_input(im, fmt);
      RawInfo raw = pt::enc_raw(wh.first, wh.second, fmt, &px);
      const Bytes j = pt::enc_to_buffer(&raw, 95);
      ASSERT_FALSE(j.empty()) << fmt;
      pt::Image dec;
      int warnings = -1;
      ASSERT_TRUE(pt::enc_strict_decode(j, &dec, &warnings, 1)) << fmt;
      EXPECT_EQ(warnings, 0) << "format " << fmt << " " << wh.first << "x" << wh.second;
      EXPECT_EQ(dec.w, wh.first);
      EXPECT_EQ(dec.h, wh.second);
      // Luma close to the source's (RGB565 loses the low bits first).
      const double p = luma_psnr_vs(im, dec, fmt == TELV_COLOR_YUYV && wh.first % 2 == 1);
      EXPECT_GT(p, fmt == TELV_COLOR_RGB565 ? 28.0 : 34.0) << "format " << fmt << " " << wh.first << "x" << wh.second;
    }
  }
}

// ARGB8888 pixels (alpha bytes varying) decoded by libjpeg-turbo come out
// like the RGB888 encode of the same pixels: the two readers differ only in
// the chroma of each 2x2 block (averaged here, top-left there).
TEST(EncPeer, ArgbDecodesLikeTheRgb888EncodeOfTheSamePixels) {
  for (auto wh : {std::make_pair(67, 45), std::make_pair(16, 16), std::make_pair(1, 3)}) {
    pt::Image im;
    im.w = wh.first;
    im.h = wh.second;
    im.c = 3;
    im.px.resize(static_cast<size_t>(im.w) * im.h * 3);
    for (int y = 0; y < im.h; y++)
      for (int x = 0; x < im.w; x++) {
        uint8_t* p = im.at(x, y);
        // The largest x and y, 66 and 44, give 238, 112 and 200, so no channel wraps. The slopes
        // are gentle, which keeps the average and the top-left pixel of a 2x2 block close in
        // chroma.
        p[0] = static_cast<uint8_t>(40 + 3 * x);
        p[1] = static_cast<uint8_t>(200 - 2 * y);
        p[2] = static_cast<uint8_t>(90 + x + y);
      }
    pt::Image dec[2];
    const int fmts[2] = {TELV_COLOR_ARGB8888, TELV_COLOR_RGB888};
    for (int k = 0; k < 2; k++) {
      Bytes px = pt::enc_make_input(im, fmts[k]);
      RawInfo raw = pt::enc_raw(im.w, im.h, fmts[k], &px);
      const Bytes j = pt::enc_to_buffer(&raw, 95);
      ASSERT_FALSE(j.empty()) << fmts[k];
      ASSERT_TRUE(pt::ref_decode(j, &dec[k])) << fmts[k];
      ASSERT_EQ(dec[k].w, im.w);
      ASSERT_EQ(dec[k].h, im.h);
    }
    const size_t n = im.px.size();
    const double argb = pt::psnr(im.px.data(), dec[0].px.data(), n), rgb = pt::psnr(im.px.data(), dec[1].px.data(), n);
    SCOPED_TRACE(std::to_string(im.w) + "x" + std::to_string(im.h));
    // ARGB may fall less than 1 dB behind RGB888: if that reaches 42, ARGB must pass 41. The last
    // check sets the two decodes against each other, as both could be near the source with
    // different errors.
    EXPECT_GT(argb, 36.0);
    EXPECT_GT(argb, rgb - 1.0);
    EXPECT_GT(pt::psnr(dec[0].px.data(), dec[1].px.data(), n), 36.0);
  }
}

TEST(EncPeer, CorpusRoundTripAtQuality90) {
  for (const char* name : {"kodak/kodim01.png", "kodak/kodim05.png", "kodak/kodim13.png", "kodak/kodim23.png"}) {
    pt::Image im = pt::load_corpus(name);
    for (int fmt : {TELV_COLOR_RGB888, TELV_COLOR_RGBA8888, TELV_COLOR_I420}) {
      Bytes px = pt::enc_make_input(im, fmt);
      RawInfo raw = pt::enc_raw(im.w, im.h, fmt, &px);
      const Bytes j = pt::enc_to_buffer(&raw, 90);
      pt::Image grey, rgb;
      int wg = -1, wr = -1;
      // The same file is decoded twice, to grey for the luma alone and to three components. The
      // RGB floor is 5 dB lower because that figure also carries the chroma errors.
      ASSERT_TRUE(pt::enc_strict_decode(j, &grey, &wg, 1));
      ASSERT_TRUE(pt::enc_strict_decode(j, &rgb, &wr, 3));
      EXPECT_EQ(wg + wr, 0);
      EXPECT_GT(luma_psnr_vs(im, grey), 35.0) << name << " format " << fmt;
      EXPECT_GT(pt::psnr(im.px.data(), rgb.px.data(), im.px.size()), 30.0) << name << " format " << fmt;
    }
  }
}

TEST(EncPeer, StripsDecodeLikeTheWholeImage) {
  const int w = 320, h = 208;  // 20 MCUs per row: interval 20
  pt::Image im = pt::load_corpus("kodak/kodim01.png", w, h);
  for (int fmt : {TELV_COLOR_I420, TELV_COLOR_NV21, TELV_COLOR_RGB888}) {
    Bytes px = pt::enc_make_input(im, fmt);
    RawInfo whole = pt::enc_raw(w, h, fmt, &px);
    const Bytes ref = pt::enc_to_buffer(&whole, 88);
    Bytes joined;
    // The strips have 64, 64, 64 and 16 rows, all multiples of 16, so none cuts through an MCU.
    // Their outputs are simply joined and must form one JPEG stream.
    const int firsts[] = {0, 64, 128, 192};
    for (int k = 0; k < 4; k++) {
      RawInfo s = pt::enc_raw(w, (k < 3 ? firsts[k + 1] : h) - firsts[k], fmt, &px);
      s.stripMode = 1;
      s.notFirstStrip = k > 0;
      s.notLastStrip = k < 3;
      s.fullHeight = h;
      // Restart markers run from RST0 to RST7 and round again, one per MCU row here. The strip at
      // row 64 therefore follows RST3, and the numbering has to run on across strips for a decode
      // without warnings.
      s.stripFirstRow = firsts[k];
      // Packed pixels are moved to the strip's own first row, 64 * 320 * 3 = 61440 bytes for the
      // second strip. The YUV formats keep the pointer at the whole picture and give the row
      // through stripFirstRow.
      if (fmt == TELV_COLOR_RGB888) s.pixels += static_cast<size_t>(firsts[k]) * w * 3;
      const Bytes part = pt::enc_to_buffer(&s, 88);
      ASSERT_FALSE(part.empty());
      joined.insert(joined.end(), part.begin(), part.end());
    }
    pt::Image a, b;
    int wa = -1, wb = -1;
    ASSERT_TRUE(pt::enc_strict_decode(ref, &a, &wa));
    ASSERT_TRUE(pt::enc_strict_decode(joined, &b, &wb));
    EXPECT_EQ(wa, 0);
    EXPECT_EQ(wb, 0);
    // Equality is exact: a restart resets the DC prediction and not the coefficients, so strips
    // may change the coding but no pixel.
    EXPECT_EQ(a.px, b.px) << fmt;
  }
}
