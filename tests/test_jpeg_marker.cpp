// JPEG marker parser and decoder state: malformed and edge-case headers,
// colour-space choice, stored APPn segments, teardown, and the small
// helpers (GCD, sample arrays, clamp tables).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "jpegdec/jpegdec.h"
#include "support/jstate_util.h"

namespace {

using pt::Bytes;
using pt::JpegHeader;
using pt::ParsedJpeg;

// The payload goes in without marker or length bytes. A stored segment's length counts its own two
// bytes, so the 8-byte payload in StoresAppSegments comes back as length 10.
Bytes Seg(int marker, const Bytes& payload) { return JpegHeader::segment(marker, payload); }

// The first list is taken by value, so the caller's copy stays unchanged and the result has to be
// assigned, as in apps = Cat(apps, ...).
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Parses bytes with a hand-made state so that fields survive a failure
// (the parser deletes what it hung on the state, not the record).
struct RawParse {
  ParsedJpeg p;
  TELVJ_DecoderInfo* s;
  int32_t result;
  // ParsedJpeg gets false as its last argument because the header is parsed here instead, into a
  // record this struct allocates itself. That way the fields can be read after a failure, where
  // ParsedJpeg would just report a null state.
  explicit RawParse(const Bytes& b) : p(b, 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false) {
    s = static_cast<TELVJ_DecoderInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_DecoderInfo)));
    // The allocation holds indeterminate bytes. Both the parser and the later teardown read
    // pointers from this record, so it has to start as zeros.
    std::memset(s, 0, sizeof(*s));
    s->decInfo = p.decInfo();
    s->reader = p.reader();
    result = TELVJ_ParseHeader(s, 0);
  }
  // What hangs on the record is released first, since that step still reads the record, and the
  // record itself goes last. The member p is destroyed after this body, so the decoder info and
  // reader that s points to are still alive here.
  ~RawParse() {
    TELVJ_DeleteDecoderInfo(s);
    ZAVROTELV_OsFree(s);
  }
};

// One row of the header table: edit changes a fresh default header, and ok says whether the result
// must parse.
struct HeaderCase {
  const char* name;
  std::function<void(JpegHeader&)> edit;
  bool ok;
  int colorSpace;  // checked when ok
};

// Each case starts from an unedited default header, so a row shows the effect of its own edit
// alone. A null state means that the header was refused.
TEST(JpegMarker, HeaderTable) {
  const HeaderCase cases[] = {
      {"baseline 4:2:0", [](JpegHeader&) {}, true, TELVJ_CS_YCBCR},
      {"precision 12", [](JpegHeader& h) { h.precision = 12; }, false, 0},
      {"width 50001", [](JpegHeader& h) { h.width = 50001; }, false, 0},
      {"height 50001", [](JpegHeader& h) { h.height = 50001; }, false, 0},
      {"50000 x 50000", [](JpegHeader& h) { h.width = h.height = 50000; }, true, TELVJ_CS_YCBCR},
      {"width 0", [](JpegHeader& h) { h.width = 0; }, false, 0},
      {"height 0", [](JpegHeader& h) { h.height = 0; }, false, 0},
      {"h sampling 5", [](JpegHeader& h) { h.comps[0].h = 5; }, false, 0},
      {"v sampling 0", [](JpegHeader& h) { h.comps[1].v = 0; }, false, 0},
      {"five components",
       [](JpegHeader& h) {
         // The default header already has three components, so two more make five.
         h.comps.push_back({4, 1, 1, 1, 1, 1});
         h.comps.push_back({5, 1, 1, 1, 1, 1});
       },
       false, 0},
      {"grey", [](JpegHeader& h) { h.comps = {{1, 1, 1, 0, 0, 0}}; }, true, TELVJ_CS_GRAY},
      {"two components",
       [](JpegHeader& h) { h.comps = {{1, 1, 1, 0, 0, 0}, {2, 1, 1, 0, 0, 0}}; }, false, 0},
      {"four components without Adobe",
       [](JpegHeader& h) { h.comps.push_back({4, 1, 1, 1, 1, 1}); }, true, TELVJ_CS_UNKNOWN},
      {"Adobe CMYK",
       [](JpegHeader& h) {
         // One more component on top of the default three makes four. The Adobe transform value is
         // then what separates this case and the next from the unknown colour space above.
         h.comps.push_back({4, 1, 1, 1, 1, 1});
         h.adobe_transform = 0;
       },
       true, TELVJ_CS_CMYK},
      {"Adobe YCCK",
       [](JpegHeader& h) {
         h.comps.push_back({4, 1, 1, 1, 1, 1});
         h.adobe_transform = 2;
       },
       true, TELVJ_CS_YCCK},
      {"R G B identifiers",
       [](JpegHeader& h) {
         // APP0 has to go for the identifiers to count: the next case keeps it, and the same 'R',
         // 'G', 'B' identifiers then give YCbCr.
         h.app0 = false;
         h.comps = {{'R', 1, 1, 0, 0, 0}, {'G', 1, 1, 0, 0, 0}, {'B', 1, 1, 0, 0, 0}};
       },
       true, TELVJ_CS_RGB},
      {"R G B identifiers with APP0",
       [](JpegHeader& h) {
         h.comps = {{'R', 1, 1, 0, 0, 0}, {'G', 1, 1, 0, 0, 0}, {'B', 1, 1, 0, 0, 0}};
       },
       true, TELVJ_CS_YCBCR},
      {"Adobe transform 0, three components",
       [](JpegHeader& h) {
         h.app0 = false;
         h.adobe_transform = 0;
       },
       true, TELVJ_CS_RGB},
      {"Adobe transform 1 beats identifiers",
       [](JpegHeader& h) {
         // Without APP0 these identifiers alone gave RGB above, so the YCbCr result here can only
         // come from the Adobe transform.
         h.app0 = false;
         h.adobe_transform = 1;
         h.comps = {{'R', 1, 1, 0, 0, 0}, {'G', 1, 1, 0, 0, 0}, {'B', 1, 1, 0, 0, 0}};
       },
       true, TELVJ_CS_YCBCR},
      {"second SOF",
       [](JpegHeader& h) {
         // A complete one-component frame header: precision 8, 16 by 16, identifier 1, sampling
         // 0x11, table 0. Nothing in it is malformed, so being the second frame header is the
         // reason for the refusal.
         h.extra_before_sos = Seg(0xC0, Bytes{8, 0, 16, 0, 16, 1, 1, 0x11, 0});
       },
       false, 0},
      {"DRI of length 5",
       [](JpegHeader& h) { h.extra_before_sos = Bytes{0xFF, 0xDD, 0x00, 0x05, 0, 4, 0}; }, false, 0},
      {"DQT one byte short",
       [](JpegHeader& h) {
         Bytes p = JpegHeader::dqt(2, false, 1);
         // The segment length is computed from the shortened payload, so the segment is consistent
         // in itself and just the table inside it ends one step early.
         p.pop_back();
         h.extra_before_sos = Seg(0xDB, p);
       },
       false, 0},
      {"DQT 8-bit and 16-bit in one segment",
       [](JpegHeader& h) {
         // The 16-bit table starts at 300, which does not fit a byte. The parser has to advance by
         // 65 bytes for the first table and by 129 for the second to end exactly at the segment's
         // end.
         h.extra_before_sos = Seg(0xDB, Cat(JpegHeader::dqt(2, false, 1), JpegHeader::dqt(3, true, 300)));
       },
       true, TELVJ_CS_YCBCR},
      {"DQT length 1", [](JpegHeader& h) { h.extra_before_sos = Bytes{0xFF, 0xDB, 0x00, 0x01}; }, false, 0},
      {"DHT length 1", [](JpegHeader& h) { h.extra_before_sos = Bytes{0xFF, 0xC4, 0x00, 0x01}; }, false, 0},
      {"DHT table number 4",
       [](JpegHeader& h) { h.extra_before_sos = Seg(0xC4, JpegHeader::dht(0, 4, 0, 3)); }, false, 0},
      {"DHT counts above 255",
       [](JpegHeader& h) {
         Bytes p{0x10};
         // The last two code lengths get 56 and 200 codes, and 56 + 200 = 256 is one more than the
         // 255 allowed.
         for (int i = 0; i < 16; ++i) p.push_back(i == 15 ? 200 : (i == 14 ? 56 : 0));
         // The 256 symbol bytes that the counts promise are really there, so the case fails on the
         // count and not on missing data.
         p.resize(p.size() + 256, 0);
         h.extra_before_sos = Seg(0xC4, p);
       },
       false, 0},
      {"DQT table number 4",
       [](JpegHeader& h) { h.extra_before_sos = Seg(0xDB, JpegHeader::dqt(4, false, 1)); }, false, 0},
      {"APP segment running past the input",
       [](JpegHeader& h) { h.extra_before_sos = Bytes{0xFF, 0xE1, 0xFF, 0xF0, 1, 2, 3}; }, false, 0},
      {"COM and fill bytes",
       [](JpegHeader& h) {
         // The three 0xFF bytes stand directly before the next marker, where JPEG permits any
         // number of them as fill.
         h.extra_before_sos = Cat(Seg(0xFE, Bytes{'h', 'i'}), Bytes{0xFF, 0xFF, 0xFF});
       },
       true, TELVJ_CS_YCBCR},
  };
  for (const HeaderCase& c : cases) {
    JpegHeader h;
    c.edit(h);
    ParsedJpeg p(h.build());
    EXPECT_EQ(p.state() != nullptr, c.ok) << c.name;
    // EXPECT_EQ does not stop the test, so the state may still be null here when a case fails
    // unexpectedly.
    if (p.state() && c.ok) {
      EXPECT_EQ(p.state()->colorSpace, c.colorSpace) << c.name;
    }
  }
}

TEST(JpegMarker, FieldsOfAValidHeader) {
  JpegHeader h;
  // Width and height differ and neither is a multiple of 8, so swapped or rounded sizes would
  // show.
  h.width = 333;
  h.height = 217;
  h.restart = 7;
  ParsedJpeg p(h.build());
  TELVJ_DecoderInfo* s = p.state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->imageWidth, 333);
  EXPECT_EQ(s->imageHeight, 217);
  EXPECT_EQ(s->componentCount, 3);
  EXPECT_EQ(s->maxHSampling, 2);
  EXPECT_EQ(s->maxVSampling, 2);
  EXPECT_EQ(s->restartInterval, 7);
  EXPECT_EQ(s->componentsInScan, 3);
  EXPECT_EQ(s->firstScanComponents, -1);
  // Horizontal and vertical factor for each component in turn: 2x2 for the first, 1x1 for the
  // other two. The fourth pair has no component and stays at 1, 1.
  const uint8_t pairs[8] = {2, 2, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(std::memcmp(s->samplingPairs, pairs, 8), 0);
  EXPECT_EQ(s->converterRow, 0);
  EXPECT_EQ(s->decInfo->imageType, TELV_IMAGE_JPEG);
  // Quantisation steps arrive in zigzag order and are kept in natural order:
  // the k-th value written is base + k.
  ASSERT_NE(s->quantTables[0], nullptr);
  // Table 0 is written with base 1, so the step at zigzag position k is 1 + k. Position 63 is the
  // same in both orders and holds 64.
  EXPECT_EQ(s->quantTables[0]->steps[0], 1);
  EXPECT_EQ(s->quantTables[0]->steps[1], 2);   // zigzag 1
  EXPECT_EQ(s->quantTables[0]->steps[8], 3);   // zigzag 2
  EXPECT_EQ(s->quantTables[0]->steps[16], 4);  // zigzag 3
  EXPECT_EQ(s->quantTables[0]->steps[63], 64);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s->scanComponents[k], &s->components[k]);
  // After the header the index rests on the last component of the scan, which is 2 for three
  // components, and not on their count.
  EXPECT_EQ(s->scanComponentIndex, 2);
  // The reader stops at the first entropy-coded byte.
  EXPECT_EQ(s->reader->buffer[s->reader->readOffset], 0x00);
}

// RawParse is needed here because a refused header leaves ParsedJpeg without a state to look at.
// The segment says length 5 and carries the interval bytes 0, 4, so finding 5 in restartInterval
// shows that the field holds the length and not the interval.
TEST(JpegMarker, DriLengthIsKeptOnFailure) {
  JpegHeader h;
  h.extra_before_sos = Bytes{0xFF, 0xDD, 0x00, 0x05, 0, 4, 0};
  RawParse r(h.build());
  EXPECT_EQ(r.result, TELVJ_FAIL);
  EXPECT_EQ(r.s->restartInterval, 5);
  // On failure the parser has already removed its marker state and cleared the pointer, so the
  // destructor of RawParse does not release it a second time.
  EXPECT_EQ(r.s->markerState, nullptr);
}

TEST(JpegMarker, NoStartOfImageIsConsumedAndFails) {
  JpegHeader h;
  Bytes b = h.build();
  b[1] = 0xD7;  // no FF D8 pair anywhere
  RawParse r(b);
  EXPECT_EQ(r.result, TELVJ_FAIL);
  // The search for the start marker goes through the whole input before it gives up, which leaves
  // the reader with no bytes.
  EXPECT_EQ(r.p.reader()->bytesLeft, 0);
}

// A sequential scan has its band forced to 0..63 whatever the header says. A progressive scan
// keeps its own band but must obey limits: a DC scan needs Se 0, an AC scan takes a single
// component, Ss may not exceed Se, Se stops at 63, and Al 14 is refused.
TEST(JpegMarker, ScanParameters) {
  struct Case {
    const char* name;
    int sof, ncomp, ss, se, ah, al;
    bool ok;
    int wantSs, wantSe;
  } cases[] = {
      {"sequential Ss 1 read as full band", 0xC0, 3, 1, 5, 1, 1, true, 0, 63},
      {"progressive DC first", 0xC2, 3, 0, 0, 0, 1, true, 0, 0},
      {"progressive AC band kept", 0xC2, 1, 1, 5, 0, 2, true, 1, 5},
      {"progressive DC with Se 5", 0xC2, 3, 0, 5, 0, 0, false, 0, 0},
      {"progressive Ss above Se", 0xC2, 1, 5, 2, 0, 0, false, 0, 0},
      {"progressive Se 64", 0xC2, 1, 1, 64, 0, 0, false, 0, 0},
      {"progressive AC with three components", 0xC2, 3, 1, 5, 0, 0, false, 0, 0},
      {"progressive Al 14", 0xC2, 1, 1, 5, 0, 14, false, 0, 0},
      {"progressive Ah 13 Al 12", 0xC2, 1, 1, 5, 13, 12, true, 1, 5},
  };
  for (const Case& c : cases) {
    JpegHeader h;
    h.sof = c.sof;
    // Any other count keeps the default header's three components, which is what the cases with
    // ncomp 3 rely on.
    if (c.ncomp == 1) h.comps = {{1, 1, 1, 0, 0, 0}};
    h.ss = c.ss;
    h.se = c.se;
    h.ah = c.ah;
    h.al = c.al;
    ParsedJpeg p(h.build());
    ASSERT_EQ(p.state() != nullptr, c.ok) << c.name;
    // The assertion above has already ended the test on any mismatch, so a null state here belongs
    // to a case that is meant to be refused.
    if (!p.state()) continue;
    EXPECT_EQ(p.state()->Ss, c.wantSs) << c.name;
    EXPECT_EQ(p.state()->Se, c.wantSe) << c.name;
    if (c.sof == 0xC2) {
      EXPECT_EQ(p.state()->markerState->frameKind, TELVJ_FRAME_PROGRESSIVE);
      // Progressive frames leave the sampling pairs at their initial 1.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(p.state()->samplingPairs[i], 1) << c.name;
    }
  }
}

TEST(JpegMarker, ScanMatchingAndDuplicates) {
  JpegHeader h;
  Bytes b = h.build();
  // Rewrite the SOS so that it names component 1 twice.
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xDA) {
      // From the 0xFF at i, the marker takes 2 bytes, the length 2 and the component count 1. The
      // first identifier is therefore at i + 5, its table selectors at i + 6 and the second
      // identifier at i + 7.
      b[i + 7] = 1;
      break;
    }
  }
  ParsedJpeg twice(b);
  EXPECT_EQ(twice.state(), nullptr);
  // An identifier that is not in the frame.
  JpegHeader h2;
  Bytes b2 = h2.build();
  for (size_t i = 0; i + 1 < b2.size(); ++i) {
    if (b2[i] == 0xFF && b2[i + 1] == 0xDA) {
      // This overwrites the first component's identifier. The default frame uses 1, 2 and 3, so 9
      // matches none of them.
      b2[i + 5] = 9;
      break;
    }
  }
  ParsedJpeg unknown(b2);
  EXPECT_EQ(unknown.state(), nullptr);
}

TEST(JpegMarker, HuffmanTableLimitAndRedefinition) {
  // Tables defined again before any scan reuse their records: 117 more
  // definitions of DC tables 0..3 and 1 add only the two slots that were
  // empty, and the header parses.
  Bytes many;
  // i & 3 runs through table numbers 0 to 3, 29 times each. The default header brings 4 tables and
  // just numbers 2 and 3 are new, so the count ends at 4 + 2 = 6 instead of growing with every
  // definition.
  for (int i = 0; i < 116; ++i) many = Cat(many, Seg(0xC4, JpegHeader::dht(0, i & 3, 0, 3)));
  JpegHeader h;
  h.extra_before_sos = Cat(many, Seg(0xC4, JpegHeader::dht(1, 0, 0, 3)));
  ParsedJpeg at(h.build());
  ASSERT_NE(at.state(), nullptr);
  EXPECT_EQ(at.state()->huffTableCount, 6);
  for (int i = 0; i < 4; ++i) EXPECT_NE(at.state()->dcHuffTables[i], nullptr);

  // Redefining DC 0 overwrites its record in place.
  JpegHeader r;
  // The last two arguments are the counts of 1-bit and 2-bit codes. The default table has 0 and 3
  // there, so reading back 1 and 0 proves that the new definition replaced the old one.
  r.extra_before_sos = Seg(0xC4, JpegHeader::dht(0, 0, 1, 0));
  ParsedJpeg redef(r.build());
  ASSERT_NE(redef.state(), nullptr);
  TELVJ_DecoderInfo* s = redef.state();
  EXPECT_EQ(s->huffTableCount, 4);
  bool listed = false;
  // The slot must still point at a record in the state's list; a fresh record beside the list
  // would leave the count at 4 and yet fail here.
  for (int i = 0; i < s->huffTableCount; ++i) listed = listed || s->huffTableList[i] == s->dcHuffTables[0];
  EXPECT_TRUE(listed);
  EXPECT_EQ(s->dcHuffTables[0]->bits[0], 1);
  EXPECT_EQ(s->dcHuffTables[0]->bits[1], 0);
}

// Options of the decoder info that stores APPn segments.
TELVJ_DecoderInfo* ParseWith(ParsedJpeg& p, int32_t keep, int32_t keepMode) {
  // Both options must be set before TELVJ_PreInitialize, because segments are stored while the
  // header is being parsed.
  p.decInfo()->keepAppSegments = keep;
  p.decInfo()->appKeepMode = keepMode;
  TELVJ_DecoderInfo* s = TELVJ_PreInitialize(p.decInfo(), p.reader());
  // The state is handed to p even when it is null. From then on p is responsible for it, unless
  // release() takes it back.
  p.set_state(s);
  return s;
}

TEST(JpegMarker, StoresAppSegments) {
  JpegHeader h;
  // Eight payload bytes plus the two length bytes give the stored length of 10 expected below.
  Bytes apps = Seg(0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0, 1, 2});
  apps = Cat(apps, Seg(0xE2, Bytes{'I', 'C', 'C'}));
  h.extra_before_sos = apps;
  {
    ParsedJpeg p(h.build(), 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false);
    ASSERT_NE(ParseWith(p, 1, 0), nullptr);
    const AppSegmentSlot& app1 = p.decInfo()->appSegments[1];
    ASSERT_EQ(app1.segmentCount, 1);
    EXPECT_EQ(app1.segments[0].length, 10);
    // The stored copy starts with the segment's big-endian length, 0 and 10, and leaves out the
    // two marker bytes. The payload therefore begins at data + 2.
    const uint8_t want[10] = {0, 10, 'E', 'x', 'i', 'f', 0, 0, 1, 2};
    EXPECT_EQ(std::memcmp(app1.segments[0].data, want, 10), 0);
    EXPECT_EQ(p.decInfo()->appSegments[0].segmentCount, 1);  // the JFIF APP0
    EXPECT_EQ(p.decInfo()->appSegments[2].segmentCount, 1);
  }
  {
    ParsedJpeg p(h.build(), 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false);
    // With keepAppSegments off, mode 21 still stores APP0 and APP2 but passes over APP1.
    ASSERT_NE(ParseWith(p, 0, 21), nullptr);
    EXPECT_EQ(p.decInfo()->appSegments[1].segmentCount, 0);
    EXPECT_EQ(p.decInfo()->appSegments[2].segmentCount, 1);
    EXPECT_EQ(p.decInfo()->appSegments[0].segmentCount, 1);
  }
  {
    ParsedJpeg p(h.build(), 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false);
    ASSERT_NE(ParseWith(p, 0, 0), nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p.decInfo()->appSegments[i].segmentCount, 0);
  }
}

TEST(JpegMarker, At255SegmentsTheSlotIsFull) {
  Bytes apps;
  // Each segment carries its own index as payload, so the tests below can tell which ones were
  // kept.
  for (int i = 0; i < 256; ++i) apps = Cat(apps, Seg(0xE1, Bytes{static_cast<uint8_t>(i)}));
  JpegHeader h;
  h.extra_before_sos = apps;
  ParsedJpeg p(h.build(), 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false);
  ASSERT_NE(ParseWith(p, 1, 0), nullptr);
  const AppSegmentSlot& slot = p.decInfo()->appSegments[1];
  ASSERT_EQ(slot.segmentCount, 255);
  // The 255 slots hold segments 0 to 254, and data[2] is the first byte after the length. The
  // segment with index 255 is dropped without making the header fail.
  EXPECT_EQ(slot.segments[254].data[2], 254);
}

TEST(JpegMarker, LongSegmentsCrossTheChunk) {
  // An APP1 segment larger than the 16-KB chunk is stored whole, and a COM
  // segment larger than it is skipped by seeking.
  Bytes big(40000);
  // Neighbouring bytes differ, so a single byte lost or repeated where two chunks meet would shift
  // the rest and fail the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  JpegHeader h;
  h.extra_before_sos = Cat(Seg(0xE1, big), Seg(0xFE, Bytes(30000, 0x55)));
  ParsedJpeg p(h.build(), 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false);
  ASSERT_NE(ParseWith(p, 1, 0), nullptr);
  const AppSegmentSlot& slot = p.decInfo()->appSegments[1];
  ASSERT_EQ(slot.segmentCount, 1);
  // 40000 payload bytes plus the 2 length bytes.
  ASSERT_EQ(slot.segments[0].length, 40002);
  EXPECT_EQ(std::memcmp(slot.segments[0].data + 2, big.data(), big.size()), 0);
  EXPECT_EQ(p.state()->imageWidth, 16);
}

TEST(JpegMarker, BytesBetweenSegmentsAcrossChunkEnds) {
  // Junk before the SOS marker is passed over by the marker search, also
  // when it spans whole chunks and when the marker's 0xFF is the last byte
  // of a chunk or the first of the next; stuffed pairs inside it are no
  // markers.
  JpegHeader h;
  const Bytes clean = h.build();
  size_t sos = 0;
  for (size_t i = 0; i + 1 < clean.size(); ++i)
    if (clean[i] == 0xFF && clean[i + 1] == 0xDA) sos = i;
  // An offset of 0 would mean that no SOS was found, and the junk lengths below are computed from
  // it.
  ASSERT_GT(sos, 0u);
  for (int stuffed = 0; stuffed < 2; ++stuffed) {
    for (size_t end : {size_t{16384}, size_t{32768}, size_t{40000}}) {
      for (int d = -2; d <= 2; ++d) {
        // The junk goes in where the SOS stood, so this length moves its 0xFF to offset end + d.
        // With end 16384 and d = -1 it is byte 16383, the last of the first 16-KB chunk, and 0xDA
        // opens the next. 40000 lies inside a chunk, away from either end.
        const size_t n = end + static_cast<size_t>(d) - sos;
        Bytes junk(n);
        for (size_t i = 0; i < n; ++i) junk[i] = static_cast<uint8_t>(i % 255);  // never 0xFF
        // The step 997 shares no factor with the chunk size, so the pairs fall at changing offsets
        // within successive chunks.
        if (stuffed)
          for (size_t i = 100; i + 1 < n; i += 997) junk[i] = 0xFF, junk[i + 1] = 0x00;
        h.extra_before_sos = junk;
        for (int32_t kind : {TELV_STREAM_MEMORY, TELV_STREAM_CALLBACK}) {
          SCOPED_TRACE(testing::Message() << "stuffed " << stuffed << " marker at " << end + d << " kind " << kind);
          ParsedJpeg p(h.build(), 0, kind);
          TELVJ_DecoderInfo* s = p.state();
          ASSERT_NE(s, nullptr);
          EXPECT_EQ(s->imageWidth, 16);
          EXPECT_EQ(s->componentsInScan, 3);
          EXPECT_EQ(s->reader->buffer[s->reader->readOffset], 0x00);
        }
      }
    }
  }
}

TEST(JpegMarker, ProgressiveOverCallbacksIsLoadedIntoMemory) {
  JpegHeader h;
  h.sof = 0xC2;
  h.ss = 0;
  h.se = 0;
  // Pad the file well past one chunk so that the copy runs in pieces.
  h.entropy = Bytes(50000, 0x11);
  Bytes b = h.build();
  ParsedJpeg p(b, 0, TELV_STREAM_CALLBACK);
  ASSERT_NE(p.state(), nullptr);
  TELV_IoStream* s = p.decInfo()->stream;
  // The parser has replaced the callback stream by a memory stream that owns its buffer, and the
  // read callback is cleared.
  EXPECT_EQ(s->kind, TELV_STREAM_OWNED_MEMORY);
  EXPECT_EQ(s->read, nullptr);
  ASSERT_EQ(s->size, static_cast<int32_t>(b.size()));
  EXPECT_EQ(std::memcmp(s->buffer, b.data(), b.size()), 0);
  // Replacing the stream must not move the reader: the position in the copy has to equal the
  // number of bytes the reader had already loaded.
  EXPECT_EQ(s->position, p.reader()->bytesLoaded);
}

TEST(JpegMarker, TruncationsAndByteFlipsAreSafe) {
  JpegHeader h;
  h.restart = 3;
  h.extra_before_sos = Seg(0xE1, Bytes(100, 0x42));
  const Bytes full = h.build();
  size_t sosEnd = 0;
  for (size_t i = 0; i + 1 < full.size(); ++i)
    if (full[i] == 0xFF && full[i + 1] == 0xDA) sosEnd = i + 2 + 12;
  // A cut before the end of the SOS must be refused. Later cuts have a whole header and lose just
  // entropy data, so their result is not checked.
  for (size_t n = 1; n < full.size(); ++n) {
    // Every cut gets a buffer of its own length, so a read past the end leaves the allocation and
    // is visible to the sanitizer.
    Bytes cut(full.begin(), full.begin() + n);
    ParsedJpeg p(cut, 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false);
    TELVJ_DecoderInfo* s = ParseWith(p, 1, 0);
    if (n < sosEnd) {
      EXPECT_EQ(s, nullptr) << "cut at " << n;
    }
  }
  // The fixed seed makes the 3000 damaged headers the same on every run.
  pt::Rng rng(7);
  for (int i = 0; i < 3000; ++i) {
    Bytes b = full;
    int flips = 1 + static_cast<int>(rng.below(3));
    // The XOR value is at least 1, so each flip changes the byte it hits. No result is expected of
    // the parse; the point is that parsing and teardown finish.
    for (int f = 0; f < flips; ++f) b[rng.below(static_cast<uint32_t>(b.size()))] ^= static_cast<uint8_t>(1 + rng.below(255));
    ParsedJpeg p(b, 0, TELV_STREAM_MEMORY, TELV_COLOR_RGBA8888, false);
    ParseWith(p, 1, 0);
  }
}

TEST(JpegState, DeletingABorrowingStateLeavesTheKeptTables) {
  JpegHeader h;
  ParsedJpeg kept(h.build());
  ASSERT_NE(kept.state(), nullptr);
  TELVJ_DecoderInfo* k = kept.state();
  TELVJ_DecoderInfo* borrower =
      static_cast<TELVJ_DecoderInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_DecoderInfo)));
  // A shallow copy: the borrower now points at the same tables and components as the kept state.
  std::memcpy(borrower, k, sizeof(*borrower));
  borrower->regionRole = 2;
  // What a region state owns itself.
  borrower->markerState =
      static_cast<TELVJ_MarkerState*>(TELVJ_AllocZero(borrower, sizeof(TELVJ_MarkerState)));
  // Role 2 makes the deletion leave the shared tables alone. The marker state was replaced by one
  // of the borrower's own before this call, because the deletion releases that one and would
  // otherwise take the kept state's.
  TELVJ_DeleteDecoderInfo(borrower);
  ZAVROTELV_OsFree(borrower);
  // The kept state's tables are still readable (the sanitizer would object).
  EXPECT_EQ(k->quantTables[0]->steps[0], 1);
  EXPECT_EQ(k->dcHuffTables[0]->bits[1], 3);
  EXPECT_EQ(k->components[2].componentId, 3);
}

TEST(JpegState, DestroyJpegInfo) {
  EXPECT_EQ(TELVJ_DestroyJpegInfo(nullptr), 0u);
  JpegHeader h;
  ParsedJpeg p(h.build());
  ASSERT_NE(p.state(), nullptr);
  // The decoder info does not hold the state yet, p does, so there is nothing to destroy and the
  // call still returns 1.
  EXPECT_EQ(TELVJ_DestroyJpegInfo(p.decInfo()), 1u);  // nothing kept: unchanged
  // release() makes p give up the state, so it is destroyed once, through the decoder info, and
  // not again when p goes out of scope.
  p.decInfo()->jpegState = p.release();
  EXPECT_EQ(TELVJ_DestroyJpegInfo(p.decInfo()), 1u);
  EXPECT_EQ(p.decInfo()->jpegState, nullptr);
}

TEST(JpegState, GetGcdAndVersion) {
  struct {
    int32_t a, b, want;
  } cases[] = {{-12, 0, 12}, {24, 16, 8}, {7, -1, 1}, {0, 0, 0}, {0, -9, 9},
               {INT32_MIN, -1, 1}, {48, 18, 6}, {-48, -18, 6}, {16, 24, 8}};
  // The result is never negative in these cases: signs are dropped, a zero operand gives the
  // other's magnitude, and two zeros give 0. INT32_MIN is included because its magnitude does not
  // fit in int32_t.
  for (auto& c : cases) EXPECT_EQ(TELVJ_GetGCD(c.a, c.b), c.want) << c.a << "," << c.b;
  EXPECT_EQ(TELVJ_GetVersion(), 37017);
}

TEST(JpegState, AllocSampleArry) {
  // Starting from -1 shows that the call writes the padding itself. The value must be kept, since
  // the matching free call needs it.
  int32_t pad = -1;
  uint8_t** empty = TELVJ_AllocSampleArry(nullptr, 100, 0, &pad);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], nullptr);  // no block behind an empty array
  EXPECT_EQ(pad, 0);
  TELVJ_FreeSampleArry(empty, pad);

  struct {
    // Rows are rounded up to a multiple of 32 bytes: 33 becomes 64, 1000 becomes 1024, and 0 stays
    // 0.
    uint32_t bytes, rows, stride;
  } cases[] = {{33, 5, 64}, {32, 3, 32}, {1, 2, 32}, {0, 4, 0}, {1000, 7, 1024}};
  for (auto& c : cases) {
    int32_t align = -1;
    uint8_t** rows = TELVJ_AllocSampleArry(nullptr, c.bytes, c.rows, &align);
    ASSERT_NE(rows, nullptr);
    EXPECT_GE(align, 0);
    EXPECT_LT(align, 16);
    for (uint32_t i = 0; i < c.rows; ++i) {
      // The rows lie in one block, each exactly one stride after the one before.
      EXPECT_EQ(rows[i] - rows[0], static_cast<ptrdiff_t>(i * c.stride)) << c.bytes;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(rows[i]) % 16, 0u);
      if (c.bytes) std::memset(rows[i], 0xAB, c.stride);  // whole rounded row is usable
    }
    TELVJ_FreeSampleArry(rows, align);
  }
  // A product near the address space is refused, not wrapped.
  EXPECT_EQ(TELVJ_AllocSampleArry(nullptr, 0xFFFFFFE0u, 0x10000u, nullptr), nullptr);
}

TEST(JpegState, ClampTables) {
  uint8_t t[TELVJ_RANGE_LIMIT_BYTES];
  TELVJ_BuildRangeLimitTable(t);
  // The offset pointer makes negative indices valid, so r[-256] still lies inside the table.
  const uint8_t* r = t + TELVJ_RANGE_LIMIT_OFFSET;
  struct {
    int i, want;
  } normal[] = {{-256, 0}, {-1, 0}, {0, 0}, {77, 77}, {255, 255}, {256, 255}, {300, 255},
                {639, 255}, {640, 0}, {700, 0}, {1023, 0}, {1024, 0}, {1100, 76}, {1151, 127}};
  for (auto& c : normal) EXPECT_EQ(r[c.i], c.want) << c.i;
  // Through the IDCT entry (+128, 10-bit mask) every centred value clamps.
  for (int x = -512; x < 512; ++x) {
    int want = x + 128 < 0 ? 0 : (x + 128 > 255 ? 255 : x + 128);
    // The mask turns a negative x into a large index: x = -1 gives 1023, so entry 1151 holds 127,
    // while x = -512 gives 512 and entry 640 holds 0. On the positive side x = 511 reaches entry
    // 639, the last one at 255.
    ASSERT_EQ(r[128 + (x & 0x3FF)], want) << x;
  }

  uint8_t v[TELVJ_RANGE_LIMIT_BYTES];
  TELVJ_BuildVideoRangeTable(v);
  const uint8_t* q = v + TELVJ_RANGE_LIMIT_OFFSET;
  struct {
    int i, want;
  } video[] = {{-256, 23}, {0, 23}, {15, 23}, {16, 23}, {17, 24}, {128, 128}, {240, 233}, {255, 233}, {624, 233}};
  // The video map keeps 128 in place and limits the rest to 23..233, so 16 and anything below give
  // 23, and 240 and anything above up to 624 give 233.
  for (auto& c : video) EXPECT_EQ(q[c.i], c.want) << c.i;
  for (int x = -512; x < 512; ++x) {
    int s = x + 128 < 0 ? 0 : (x + 128 > 255 ? 255 : x + 128);
    ASSERT_EQ(q[128 + (x & 0x3FF)], q[s]) << x;  // the same clamp, then the video map
  }
}

}  // namespace
