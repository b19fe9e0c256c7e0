// Stand-alone headers put in front of cjpeg's scan data: the spliced files
// decode with libjpeg to exactly the pixels of cjpeg's own files, and the
// tables and frame written match cjpeg's segments byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jpegenc/jpegenc.h"
#include "pelm/tables/qtables.h"
#include "pelm_optimizer.h"
#include "support/peer.h"

namespace {

using pt::Bytes;

// One marker segment copied whole out of a JPEG, so that segments of two files can be compared
// byte for byte.
struct Segment {
  int marker;
  Bytes bytes;  // marker and length included
};

// Segments up to (not including) SOS, and the offset of SOS.
std::vector<Segment> Segments(const Bytes& b, size_t* sos) {
  // The walk starts at 2, just past SOI, and stops at SOS, at a byte that is not 0xFF, or when
  // fewer than four bytes remain. In the last two cases the offset stays 0, which callers treat as
  // "no scan found".
  std::vector<Segment> out;
  *sos = 0;
  for (size_t i = 2; i + 4 <= b.size();) {
    if (b[i] != 0xFF) break;
    const int marker = b[i + 1];
    if (marker == 0xDA) {
      *sos = i;
      break;
    }
    // The big-endian length counts its own two bytes but not the marker. An 8-bit quantisation
    // table segment has length 67 and so takes 69 bytes in the file.
    const size_t len = (static_cast<size_t>(b[i + 2]) << 8) | b[i + 3];
    out.push_back({marker, Bytes(b.begin() + i, b.begin() + i + 2 + len)});
    i += 2 + len;
  }
  return out;
}

// File order is kept, so comparing two of these lists checks the number and order of the segments
// as well as their bytes.
std::vector<Bytes> OfMarker(const std::vector<Segment>& s, int marker) {
  std::vector<Bytes> out;
  for (const Segment& g : s)
    if (g.marker == marker) out.push_back(g.bytes);
  return out;
}

void ExpectSamePixels(const Bytes& reference, const Bytes& spliced) {
  pt::Image a, b;
  int warnings = 0;
  ASSERT_TRUE(pt::ref_decode(reference, &a));
  // libjpeg can get through damaged data with only a warning, so a successful decode is not enough
  // and the count must be zero too.
  ASSERT_TRUE(pt::ref_decode(spliced, &b, 2, false, 8, &warnings));
  EXPECT_EQ(warnings, 0);
  ASSERT_EQ(a.w, b.w);
  ASSERT_EQ(a.h, b.h);
  EXPECT_TRUE(a.px == b.px);
}

}  // namespace

TEST(PeerPelmHeader, MakeHeaderFrontsCjpegScans) {
  // With 2x2 sampling an MCU is 16x16 pixels. Most sizes here leave partial MCUs at the right or
  // bottom edge, down to a single pixel, and the qualities lie on both sides of 50.
  const struct {
    int w, h, quality;
  } cases[] = {{333, 217, 75}, {64, 48, 50}, {17, 9, 100}, {300, 260, 10}, {1, 1, 30}, {640, 7, 92}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality);
    pt::Image im = pt::synthetic(c.w, c.h, 3, c.quality);
    const Bytes ref = pt::cjpeg(im, "-baseline -sample 2x2 -quality " + std::to_string(c.quality));
    size_t sos = 0;
    const std::vector<Segment> segs = Segments(ref, &sos);
    ASSERT_NE(sos, 0u);
    // 609 bytes are SOI (2), APP0 (18), two DQT segments (2 x 69), SOF0 (19) and four DHT segments
    // (2 x 33 + 2 x 183). SOS is not among them; it comes with the scan data copied from the
    // reference.
    Bytes spliced(609);
    ASSERT_EQ(makeHeader(spliced.data(), 609, c.w, c.h, c.quality), 609u);
    spliced.insert(spliced.end(), ref.begin() + sos, ref.end());
    ExpectSamePixels(ref, spliced);
    size_t ours = 0;
    const std::vector<Segment> mine = Segments(spliced, &ours);
    // SOS turns up at 609 only if the segment lengths in the header chain together exactly.
    EXPECT_EQ(ours, 609u);
    for (int marker : {0xDB, 0xC0, 0xC4, 0xE0}) EXPECT_EQ(OfMarker(mine, marker), OfMarker(segs, marker)) << marker;
  }
}

TEST(PeerPelmHeader, GenerateHeaderFrontsScansWithItsTables) {
  const struct {
    uint32_t type;
    int32_t index;
    bool optimised;
    int w, h;
  } cases[] = {{2, 0, false, 120, 80},  {2, 12, false, 333, 217}, {1, 24, false, 64, 64},
               {1, 7, true, 255, 256},  {5, 19, false, 31, 17},   {2, 24, true, 500, 301}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " index " << c.index << (c.optimised ? " optimised" : ""));
    // The tables the header holds, handed to cjpeg in natural order.
    const uint32_t family = c.type == 1 ? 1 : 2;
    const std::string tables = pt::tmp_path("qtables.txt");
    FILE* f = fopen(tables.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (uint32_t half = 0; half < 2; half++) {
      for (int p = 0; p < 64; p++) {
        const uint32_t v = getTableValue(family, c.index, p, half);
        // Both halves take the larger of the table value and the kPelmFineLuma entry at the same
        // position: a value of 3 over a floor of 5 is written as 5.
        fprintf(f, "%u%s", v > kPelmFineLuma[p] ? v : kPelmFineLuma[p], p % 8 == 7 ? "\n" : " ");
      }
    }
    fclose(f);
    pt::Image im = pt::synthetic(c.w, c.h, 3, c.index + 3);
    const Bytes ref = pt::cjpeg(im, std::string("-baseline -sample 2x2 -qslots 0,1 -qtables '") + tables + "'" +
                                        (c.optimised ? " -optimize" : ""));
    size_t sos = 0;
    const std::vector<Segment> segs = Segments(ref, &sos);
    ASSERT_NE(sos, 0u);

    PelmResult r = {};
    r.huffOptimised = c.optimised;
    r.tableType = c.type;
    r.tableIndex = c.index;
    r.width = c.w;
    r.height = c.h;
    Bytes spliced(591);
    uint8_t* at = spliced.data();
    const uint32_t n = generateHeader(&at, 591, r);
    // 591 is the 609-byte layout without the 18 bytes of APP0. Optimised results also leave out
    // the 432 bytes of standard Huffman tables, which gives 159.
    ASSERT_EQ(n, c.optimised ? 159u : 591u);
    // The buffer goes in by address; an unchanged pointer shows that the header was written in
    // place.
    EXPECT_EQ(at, spliced.data());
    spliced.resize(n);
    // Optimised tables travel with the scan data, as a receiver gets them.
    if (c.optimised)
      for (const Bytes& dht : OfMarker(segs, 0xC4)) spliced.insert(spliced.end(), dht.begin(), dht.end());
    spliced.insert(spliced.end(), ref.begin() + sos, ref.end());
    ExpectSamePixels(ref, spliced);
    size_t ours = 0;
    const std::vector<Segment> mine = Segments(spliced, &ours);
    // APP0 is not compared here, since this header has none while cjpeg's file does.
    for (int marker : {0xDB, 0xC0, 0xC4}) EXPECT_EQ(OfMarker(mine, marker), OfMarker(segs, marker)) << marker;
  }
}
