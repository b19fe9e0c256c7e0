// Header builders: sizes and refusals, the quality scale of the tables, the
// 16-bit size fields, and the families generateHeader reads.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "jpegenc/jpegenc.h"
#include "pelm/tables/qtables.h"
#include "pelm_optimizer.h"

// A refused call returns 0 and must leave the buffer as it was, so the checks have to come before
// the first byte written. The 0xCC fill makes a stray write visible both on refusal and past the
// end of an accepted header.
TEST(PelmHeader, MakeHeaderRefusals) {
  std::vector<uint8_t> buf(700, 0xCC);
  const std::vector<uint8_t> untouched = buf;
  // 608 is one byte less than the 609 the header takes; the later call with exactly 609 is
  // accepted.
  EXPECT_EQ(makeHeader(buf.data(), 608, 100, 100, 75), 0u);
  EXPECT_EQ(makeHeader(buf.data(), 700, 100, 100, 0), 0u);
  // The two results are unsigned, so their sum is 0 only when both the bad width and the bad
  // height are refused. 65535 is the largest size that fits the 16-bit fields.
  for (int32_t bad : {0, -1, 65536, 70000})
    EXPECT_EQ(makeHeader(buf.data(), 700, bad, 100, 75) + makeHeader(buf.data(), 700, 100, bad, 75), 0u) << bad;
  EXPECT_EQ(makeHeader(nullptr, 700, 100, 100, 75), 0u);
  EXPECT_EQ(buf, untouched);
  EXPECT_EQ(makeHeader(buf.data(), 609, 65535, 1, 75), 609u);
  EXPECT_TRUE(std::all_of(buf.begin() + 609, buf.end(), [](uint8_t v) { return v == 0xCC; }));
  // Height then width, high byte first.
  EXPECT_EQ(buf[25], 0x00);
  EXPECT_EQ(buf[26], 0x01);
  EXPECT_EQ(buf[27], 0xFF);
  EXPECT_EQ(buf[28], 0xFF);
}

TEST(PelmHeader, MakeHeaderTables) {
  struct Case {
    int32_t quality;
    int32_t scale;
  };
  // Below 50 the scale is 5000 / quality in whole numbers, otherwise 200 - 2 * quality. Quality is
  // not clamped first: -5 gives -1000 and 150 gives -100, and both end as steps of 1. The scale in
  // the INT32_MAX row is not used, since the check below expects 1 directly.
  const Case cases[] = {{50, 100}, {100, 0}, {10, 500}, {75, 50},     {1, 5000},
                        {-5, -1000}, {150, -100}, {INT32_MIN, 0}, {INT32_MAX, -1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    uint8_t h[609];
    ASSERT_EQ(makeHeader(h, sizeof(h), 8, 8, c.quality), 609u);
    const uint8_t* base[2] = {kEncStdLumaQuant, kEncStdChromaQuant};
    for (int t = 0; t < 2; t++) {
      // A DQT segment is 69 bytes: marker 2, length 2, table id 1, entries 64. The first starts at
      // 39, so the ids sit at 43 and 112.
      EXPECT_EQ(h[39 + 69 * t + 4], t);
      for (int i = 0; i < 64; i++) {
        // The base tables are in natural order and the file stores zigzag order, hence
        // kNaturalOrder. At quality 75 an entry of 16 becomes (16 * 50 + 50) / 100 = 8; at quality
        // 1 it becomes 800 and is cut to 255.
        int v = c.quality == INT32_MAX ? 1 : (base[t][kNaturalOrder[i]] * c.scale + 50) / 100;
        v = v > 255 ? 255 : v < 1 ? 1 : v;
        EXPECT_EQ(h[39 + 69 * t + 5 + i], v) << t << " " << i;
      }
    }
  }
}

TEST(PelmHeader, GenerateHeaderChecks) {
  PelmResult r = {};
  r.width = 640;
  r.height = 480;
  r.tableType = 2;
  r.tableIndex = 12;
  std::vector<uint8_t> buf(700, 0xCC);
  uint8_t* p = buf.data();
  EXPECT_EQ(generateHeader(nullptr, 700, r), 0u);
  uint8_t* none = nullptr;
  EXPECT_EQ(generateHeader(&none, 700, r), 0u);
  // Valid table indices are 0 to 24; an index outside is refused here, not clamped as
  // getTableValue does.
  for (int32_t bad : {-1, 25, 1000}) {
    r.tableIndex = bad;
    EXPECT_EQ(generateHeader(&p, 700, r), 0u) << bad;
  }
  r.tableIndex = 12;
  r.width = 0;
  EXPECT_EQ(generateHeader(&p, 700, r), 0u);
  r.width = 640;
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0xCC; }));

  // The second word is not read: any value, 0 included, writes the header.
  r.huffOptimised = 1;
  // With optimised Huffman tables the header stops after the second DQT, 21 + 2 * 69 = 159 bytes,
  // and leaves the DHT out.
  EXPECT_EQ(generateHeader(&p, 0, r), 159u);
  EXPECT_EQ(p, buf.data());
  EXPECT_TRUE(std::all_of(buf.begin() + 159, buf.end(), [](uint8_t v) { return v == 0xCC; }));
  r.huffOptimised = 0;
  std::vector<uint8_t> first;
  for (uint32_t word : {0u, 1u, 158u, 590u, 591u, 0xFFFFFFFFu}) {
    // Refilling before each pass keeps bytes of the previous header from hiding one that this pass
    // failed to write.
    std::fill(buf.begin(), buf.end(), 0xCC);
    EXPECT_EQ(generateHeader(&p, word, r), 591u) << word;
    EXPECT_EQ(buf[591], 0xCC) << word;
    const std::vector<uint8_t> head(buf.begin(), buf.begin() + 591);
    if (first.empty()) first = head;
    EXPECT_TRUE(head == first) << word;
  }
  // SOI, then SOF0 and the two DQT; the standard DHT from offset 159.
  EXPECT_EQ(0xFF, first[0]);
  EXPECT_EQ(0xD8, first[1]);
  EXPECT_EQ(0xC0, first[3]);
  EXPECT_EQ(0xDB, first[22]);
  EXPECT_EQ(0xDB, first[91]);
  // A DC table segment takes 33 bytes and an AC one 183, so the four start at 159, 192, 375 and
  // 408 and end at 591.
  for (size_t at : {159u, 192u, 375u, 408u}) EXPECT_EQ(0xC4, first[at + 1]) << at;

  // Types other than 1 read the default family; the fine table bounds both.
  for (uint32_t type : {0u, 1u, 3u, 4u, 5u}) {
    r.tableType = type;
    r.tableIndex = 3;
    uint8_t h[591];
    uint8_t* q = h;
    ASSERT_EQ(generateHeader(&q, sizeof(h), r), 591u);
    const uint32_t family = type == 1 ? 1 : 2;
    for (uint32_t half = 0; half < 2; half++)
      for (int i = 0; i < 64; i++) {
        const uint32_t pos = kNaturalOrder[i];
        // The chroma half is bounded by the luma fine table too. Types 3, 4 and 5 fall back to
        // family 2 here, while getTableValue itself knows those families.
        const uint32_t v = std::max(getTableValue(family, 3, pos, half), kPelmFineLuma[pos]);
        EXPECT_EQ(h[21 + 69 * half + 5 + i], v) << type << " " << half << " " << i;
      }
  }
}
