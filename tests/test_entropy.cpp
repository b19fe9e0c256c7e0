// Entropy decoding on hand-made data: derived and AC-skip tables against a
// canonical-code oracle, the bit reader (stuffing, parked markers, zero fill,
// truncation), restart resynchronisation, the skip protocol's undo, and the
// progressive EOB-run and refinement rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Standard luminance tables (ITU-T T.81 Tables K.3 and K.5).
const uint8_t kDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

TELVJ_HuffTable MakeTable(const uint8_t* bits, const uint8_t* vals) {
  TELVJ_HuffTable t{};
  int n = 0;
  for (int i = 0; i < 16; ++i) n += t.bits[i] = bits[i];
  for (int i = 0; i < n && i < 256; ++i) t.huffval[i] = vals[i];
  return t;
}

TELVJ_HuffTable CountsTable(const std::vector<std::pair<int, int>>& lengthCounts, uint8_t firstSymbol = 0) {
  TELVJ_HuffTable t{};
  int n = 0;
  for (auto lc : lengthCounts) {
    t.bits[lc.first - 1] = static_cast<uint8_t>(lc.second);
    for (int i = 0; i < lc.second; ++i, ++n) t.huffval[n & 255] = static_cast<uint8_t>(firstSymbol + n);
  }
  return t;
}

struct Code {
  uint32_t code;
  int len;
};

// The oracle: canonical codes computed independently of the library.
std::map<int, Code> CanonicalCodes(const TELVJ_HuffTable& t) {
  std::map<int, Code> out;
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < t.bits[len - 1]; ++i) out[t.huffval[k++]] = {code++, len};
    code <<= 1;
  }
  return out;
}

// Bit writer with byte stuffing, padding with one bits.
struct Writer {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int len) {
    for (int i = len - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1u);
      if (++n == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        if ((acc & 0xFF) == 0xFF) out.push_back(0);
        acc = 0;
        n = 0;
      }
    }
  }
  void flush() {
    while (n) put(1, 1);
  }
  void marker(uint8_t m) {
    flush();
    out.push_back(0xFF);
    out.push_back(m);
  }
};

int Magnitude(int v) {
  int s = 0;
  for (int a = v < 0 ? -v : v; a; a >>= 1) ++s;
  return s;
}

// One block: DC difference, then (run, value) pairs, then an end of block
// unless the last pair reaches position 63.
void EncodeBlock(Writer& w, const std::map<int, Code>& dc, const std::map<int, Code>& ac, int diff,
                 const std::vector<std::pair<int, int>>& coefs) {
  int s = Magnitude(diff);
  w.put(dc.at(s).code, dc.at(s).len);
  if (s) w.put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
  int k = 1;
  for (auto rv : coefs) {
    int run = rv.first;
    while (run > 15) {
      w.put(ac.at(0xF0).code, ac.at(0xF0).len);
      run -= 16;
      k += 16;
    }
    s = Magnitude(rv.second);
    const int sym = (run << 4) | s;
    w.put(ac.at(sym).code, ac.at(sym).len);
    w.put(static_cast<uint32_t>(rv.second < 0 ? rv.second - 1 : rv.second) & ((1u << s) - 1), s);
    k += run + 1;
  }
  if (k <= 63) w.put(ac.at(0).code, ac.at(0).len);
}

// A decoder state over the bytes with one DC and one AC table (number 0)
// for every block.
struct Rig {
  Bytes data;
  TELV_IoStream* io = nullptr;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(TELV_STREAM_CHUNK_SIZE);
  TELV_StreamReader rd{};
  TELVJ_MarkerState ms{};
  TELVJ_HuffTable dcTable, acTable;
  TELVJ_DecoderInfo* st;
  TELVJ_HuffDecoder* hd;
  TELV_DecInfo* d;

  Rig(const Bytes& bytes, int blocks = 1, int restart = 0, bool skipTables = false,
      TELVJ_HuffTable dc = MakeTable(kDcBits, kDcVals), TELVJ_HuffTable ac = MakeTable(kAcBits, kAcVals))
      : data(bytes), dcTable(dc), acTable(ac) {
    if (data.empty()) data.push_back(0);
    io = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, data.data(), static_cast<int32_t>(data.size()));
    st = static_cast<TELVJ_DecoderInfo*>(std::calloc(1, sizeof(TELVJ_DecoderInfo)));
    hd = static_cast<TELVJ_HuffDecoder*>(std::calloc(1, sizeof(TELVJ_HuffDecoder)));
    d = static_cast<TELV_DecInfo*>(std::calloc(1, sizeof(TELV_DecInfo)));
    rd.stream = io;
    rd.buffer = chunk.data();
    st->stream = io;
    st->chunkBuffer = chunk.data();
    st->reader = &rd;
    st->markerState = &ms;
    st->huffDecoder = hd;
    st->decInfo = d;
    ms.frameKind = TELVJ_FRAME_SEQUENTIAL;
    st->dcHuffTables[0] = &dcTable;
    st->acHuffTables[0] = &acTable;
    st->scaleIndex = skipTables ? 1 : 0;
    EXPECT_EQ(TELVJ_PrepareDerivedTbl(st, 1, 0, &hd->dcDerived[0], hd), TELVJ_OK);
    EXPECT_EQ(TELVJ_PrepareDerivedTbl(st, 0, 0, &hd->acDerived[0], hd), TELVJ_OK);
    st->blocksPerMcu = static_cast<uint8_t>(blocks);
    st->componentsInScan = 1;
    for (int b = 0; b < blocks; ++b) {
      hd->blockDc[b] = hd->dcDerived[0];
      hd->blockAc[b] = hd->acDerived[0];
      hd->blockSkip[b] = hd->acSkip[0];
    }
    st->restartInterval = restart;
    hd->restartsToGo = restart;
    st->Ss = 0;
    st->Se = 63;
  }
  ~Rig() {
    for (int i = 0; i < st->allocationCount; ++i) TELV_FakeFree(st->allocations[i]);
    for (int i = 0; i < 4; ++i) TELV_FakeFree(hd->acSkip[i]);
    std::free(hd);
    std::free(st);
    std::free(d);
    ZAVROTELV_Close_IO(io);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Blocks start as `fill` (the callers of the decoders clear them; a fill
  // shows what a decoder wrote).
  int32_t mcu(TELVJ_McuDecoderFn fn, std::vector<std::vector<int16_t>>* out = nullptr, int16_t fill = 0) {
    std::vector<std::vector<int16_t>> blocks(st->blocksPerMcu, std::vector<int16_t>(64, fill));
    int16_t* ptrs[TELVJ_MAX_MCU_BLOCKS] = {};
    for (int b = 0; b < st->blocksPerMcu; ++b) ptrs[b] = blocks[b].data();
    const int32_t r = fn(st, ptrs);
    if (out) *out = blocks;
    return r;
  }
};

const std::map<int, Code>& DcCodes() {
  static std::map<int, Code> c = CanonicalCodes(MakeTable(kDcBits, kDcVals));
  return c;
}
const std::map<int, Code>& AcCodes() {
  static std::map<int, Code> c = CanonicalCodes(MakeTable(kAcBits, kAcVals));
  return c;
}

// ---- Derived tables -------------------------------------------------------

TEST(EntropyTables, DerivedTablesResolveEveryCanonicalCode) {
  for (bool isDc : {true, false}) {
    Rig rig(Bytes{0});
    const TELVJ_DerivedTbl* t = isDc ? rig.hd->dcDerived[0] : rig.hd->acDerived[0];
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->maxcode[17], 0xFFFFF);
    const std::map<int, Code>& codes = isDc ? DcCodes() : AcCodes();
    for (const auto& e : codes) {
      const Code c = e.second;
      if (c.len <= 8) {
        for (uint32_t j = 0; j < (1u << (8 - c.len)); ++j)
          EXPECT_EQ(t->lookup[(c.code << (8 - c.len)) + j], (c.len << 8) | e.first) << "symbol " << e.first;
      } else {
        EXPECT_EQ(t->lookup[c.code >> (c.len - 8)], TELVJ_LOOKUP_LONG);
        // Every shorter length rejects the code's prefix; its own accepts it.
        for (int l = 9; l < c.len; ++l) EXPECT_GT(static_cast<int32_t>(c.code >> (c.len - l)), t->maxcode[l]);
        EXPECT_LE(static_cast<int32_t>(c.code), t->maxcode[c.len]);
        EXPECT_EQ(t->huffTable->huffval[c.code + t->valoffset[c.len]], e.first);
      }
    }
  }
}

TEST(EntropyTables, BuildLimitsAndFailures) {
  std::vector<std::pair<int, int>> full256 = {{8, 255}, {9, 1}};
  std::vector<std::pair<int, int>> over256 = {{8, 255}, {9, 2}};
  struct Case {
    const char* name;
    TELVJ_HuffTable table;
    bool isDc;
    int32_t want;
  } cases[] = {
      {"no codes at all", CountsTable({}), true, TELVJ_OK},
      {"256 codes", CountsTable(full256), false, TELVJ_OK},
      {"257 codes", CountsTable(over256), false, TELVJ_FAIL},
      {"three codes of length 1", CountsTable({{1, 3}}), false, TELVJ_FAIL},
      {"complete 1-bit code space", CountsTable({{1, 2}}), false, TELVJ_FAIL},
      {"DC symbol 16", CountsTable({{2, 2}}, 15), true, TELVJ_FAIL},
      {"AC symbol 16", CountsTable({{2, 2}}, 15), false, TELVJ_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Bytes{0});
    rig.dcTable = c.table;
    rig.acTable = c.table;
    TELVJ_DerivedTbl* out = nullptr;
    EXPECT_EQ(TELVJ_PrepareDerivedTbl(rig.st, c.isDc, 0, &out, rig.hd), c.want);
    if (c.want == TELVJ_OK && std::string(c.name) == "no codes at all") {
      for (int i = 0; i < 256; ++i) ASSERT_EQ(out->lookup[i], 0x900);
      for (int l = 1; l <= 16; ++l) EXPECT_EQ(out->maxcode[l], -1);
    }
  }
  Rig rig(Bytes{0});
  TELVJ_DerivedTbl* out = nullptr;
  EXPECT_EQ(TELVJ_PrepareDerivedTbl(rig.st, 1, 4, &out, rig.hd), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_PrepareDerivedTbl(rig.st, 1, 2, &out, rig.hd), TELVJ_FAIL);  // no DHT for 2
  // A full allocation list is not written past: the build fails instead.
  rig.st->allocationCount = TELVJ_MAX_ALLOCATIONS;
  EXPECT_EQ(TELVJ_P_PrepareDerivedTbl(rig.st, 1, 0, &out, rig.hd), TELVJ_FAIL);
  rig.st->allocationCount = 2;
}

TEST(EntropyTables, SkipTableEntriesAndWhenTheyAreBuilt) {
  Rig rig(Bytes{0}, 1, 0, true);
  const TELVJ_AcSkipTbl* skip = rig.hd->acSkip[0];
  ASSERT_NE(skip, nullptr);
  struct Entry {
    uint32_t index;
    uint16_t want;
  } entries[] = {
      {0xA00, 4 | 0x8000},              // end of block
      {0x000, 12 | (4 << 8)},           // four symbols 0x01
      {0x340, 7 | (1 << 8) | 0x8000},   // 0x01 with value bit 1, then end of block
      {0xC00, 11 | (4 << 8)},           // 0x11, 0x01, 0x01, then a code that does not fit
      {0xFFF, 0},                       // code longer than 12 bits
  };
  for (const Entry& e : entries) EXPECT_EQ(skip->entry[e.index], e.want) << std::hex << e.index;
  // Every entry stays within its limits.
  for (int i = 0; i < 4096; ++i) {
    EXPECT_LE(skip->entry[i] & 0xFF, 27);
    EXPECT_LE((skip->entry[i] >> 8) & 0x7F, 79);
  }
  // Held on to across scans: a second build keeps the same skip table.
  EXPECT_EQ(TELVJ_PrepareDerivedTbl(rig.st, 0, 0, &rig.hd->acDerived[0], rig.hd), TELVJ_OK);
  EXPECT_EQ(rig.hd->acSkip[0], skip);

  struct When {
    const char* name;
    int scaleIndex, regionMap, partial;
    uint32_t options;
    int frameKind;
    bool progressiveForm, built;
  } whens[] = {
      {"full size", 0, 0, 0, 0, 1, false, false},
      {"option 0x4000", 0, 0, 0, 0x4000, 1, false, true},
      {"window", 0, 0, 1, 0, 1, false, true},
      {"region map", 0, 1, 0, 0, 1, false, true},
      {"scaled", 2, 0, 0, 0, 1, false, true},
      {"progressive frame", 2, 0, 0, 0, 2, false, false},
      {"progressive form, window", 0, 0, 1, 0, 1, true, false},
      {"progressive form, scaled", 1, 0, 0, 0, 1, true, true},
  };
  for (const When& w : whens) {
    SCOPED_TRACE(w.name);
    Rig r(Bytes{0});
    for (int i = 0; i < 4; ++i) TELV_FakeFree(r.hd->acSkip[i]), r.hd->acSkip[i] = nullptr;
    r.st->scaleIndex = w.scaleIndex;
    r.st->regionMapFlag = w.regionMap;
    r.d->partial = w.partial;
    r.d->options = w.options;
    r.ms.frameKind = static_cast<uint8_t>(w.frameKind);
    TELVJ_DerivedTbl* out = nullptr;
    EXPECT_EQ((w.progressiveForm ? TELVJ_P_PrepareDerivedTbl : TELVJ_PrepareDerivedTbl)(r.st, 0, 0, &out, r.hd),
              TELVJ_OK);
    EXPECT_EQ(r.hd->acSkip[0] != nullptr, w.built);
    if (w.progressiveForm && w.built) {
      EXPECT_EQ(r.hd->acSkip[0]->entry[0xFFF], 0);
    }
  }
}

// ---- Bit reader -----------------------------------------------------------

TEST(EntropyBits, StuffingMarkersAndZeroFill) {
  struct Case {
    const char* name;
    Bytes data;
    int32_t need;
    uint32_t wantTop16;
    int32_t wantMarker;
    uint8_t wantInsufficient;
  } cases[] = {
      {"stuffed FF", {0xFF, 0x00, 0xAB, 0x12, 0x34}, 16, 0xFFAB, 0, 0},
      {"EOI after two bytes", {0xFF, 0x00, 0xAB, 0xFF, 0xD9, 0x55}, 25, 0xFFAB, 0xD9, 1},
      {"fill bytes before RST3", {0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xD3, 0x00}, 16, 0x1234, 0xD3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.data);
    TELVJ_BitWorking w = {0, 0, rig.st};
    ASSERT_EQ(TELVJ_ReadBits(&w, 0, 0, c.need), 1);
    ASSERT_GE(w.bitsLeft, 16);
    EXPECT_EQ((w.bitBuffer >> (w.bitsLeft - 16)) & 0xFFFF, c.wantTop16);
    EXPECT_EQ(rig.st->unreadMarker, c.wantMarker);
    EXPECT_EQ(rig.hd->insufficientData, c.wantInsufficient);
    if (c.wantInsufficient) {
      EXPECT_EQ(w.bitsLeft, 25);
      EXPECT_EQ(w.bitBuffer & 0x1FF, 0u);  // made-up bits are zeros
    }
  }
  // Data that ends is not a marker: the read fails.
  Rig rig(Bytes{0x12});
  TELVJ_BitWorking w = {0, 0, rig.st};
  EXPECT_EQ(TELVJ_ReadBits(&w, 0, 0, 9), 0);
}

Bytes EncodeDcOnly(const std::vector<int>& diffs, int restart = 0, int skipRst = -1) {
  Writer w;
  for (size_t i = 0; i < diffs.size(); ++i) {
    if (restart && i && i % restart == 0) {
      const int num = static_cast<int>(i / restart - 1);
      if (num != skipRst) w.marker(static_cast<uint8_t>(0xD0 + (num & 7)));
      else w.flush();
    }
    EncodeBlock(w, DcCodes(), AcCodes(), diffs[i], {});
  }
  w.marker(0xD9);
  return w.out;
}

TEST(EntropyBits, MissingRestartMarkerResynchronises) {
  // Interval 4, RST2 (after MCU 11) missing: MCU 12 decodes from zeros and
  // sets insufficientData, 13..15 return at once, RST3 before 16 resumes.
  std::vector<int> diffs(24);
  for (size_t i = 0; i < diffs.size(); ++i) diffs[i] = static_cast<int>(i % 5) + 1;
  Rig rig(EncodeDcOnly(diffs, 4, 2), 1, 4);
  for (int m = 0; m < 24; ++m) {
    std::vector<std::vector<int16_t>> out;
    const int32_t r = rig.mcu(TELVJ_DecodeMcu, &out);
    EXPECT_EQ(r, 1) << m;
    const int posInInterval = m % 4;
    int want = 0;
    for (int j = m - posInInterval; j <= m; ++j) want += diffs[j];
    if (m < 12 || m >= 16) {
      EXPECT_EQ(out[0][0], want) << m;
      EXPECT_EQ(rig.hd->insufficientData, 0) << m;
    } else {
      EXPECT_EQ(rig.hd->insufficientData, 1) << m;
      if (m > 12) {
        EXPECT_EQ(out[0][0], 0) << m;
      }
    }
    EXPECT_EQ(rig.hd->restartsToGo, 3 - posInInterval) << m;
  }
}

TEST(EntropyBits, ResyncDecisions) {
  struct Case {
    const char* name;
    int pending, expected;
    Bytes following;  // searched when the decision asks for the next marker
    int32_t wantResult;
    int32_t wantMarker;
  } cases[] = {
      {"not a restart marker", 0xD9, 2, {}, 1, 0xD9},
      {"one ahead", 0xD3, 2, {}, 1, 0xD3},
      {"two ahead", 0xD4, 2, {}, 1, 0xD4},
      {"one behind, then the expected one", 0xD1, 2, {0x11, 0xFF, 0xD2}, 1, 0},
      {"two behind, then three ahead", 0xD0, 2, {0xFF, 0x00, 0xFF, 0xD5}, 1, 0},
      {"far away", 0xD6, 2, {}, 1, 0},
      {"no marker code", 0x05, 2, {0x22, 0xFF, 0xD9}, 1, 0xD9},
      {"behind, input ends", 0xD1, 2, {0x00, 0x01}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.following.empty() ? Bytes{0x00} : c.following);
    rig.st->unreadMarker = c.pending;
    EXPECT_EQ(TELVJ_ResyncToRST(rig.st, c.expected), c.wantResult);
    if (c.wantMarker >= 0) {
      EXPECT_EQ(rig.st->unreadMarker, c.wantMarker);
    }
  }
}

TEST(EntropyBits, TruncatedMcuFailsAndLeavesStateAsItWas) {
  Writer w;
  EncodeBlock(w, DcCodes(), AcCodes(), 5, {{0, 3}, {2, -7}, {10, 1}});
  EncodeBlock(w, DcCodes(), AcCodes(), -3, {{0, 100}, {0, -50}, {5, 9}, {20, 2}});
  w.flush();
  Bytes data = w.out;
  data.resize(data.size() - 2);
  for (TELVJ_McuDecoderFn fn : {TELVJ_DecodeMcu, TELVJ_SkipMcu, TELVJ_DecodeMcu_2to1, TELVJ_DecodeMcu_8to1}) {
    Rig rig(data, 1, 0, true);
    ASSERT_EQ(rig.mcu(fn), 1);
    const TELVJ_HuffDecoder before = *rig.hd;
    const TELV_StreamReader rdBefore = rig.rd;
    EXPECT_EQ(rig.mcu(fn), 0);
    EXPECT_EQ(rig.hd->bitsLeft, before.bitsLeft);
    EXPECT_EQ(rig.hd->bitBuffer, before.bitBuffer);
    EXPECT_EQ(rig.hd->lastDc[0], before.lastDc[0]);
    EXPECT_EQ(rig.hd->restartsToGo, before.restartsToGo);
    EXPECT_EQ(rig.rd.bytesLeft, rdBefore.bytesLeft);
  }
}

// ---- MCU decoders ---------------------------------------------------------

TEST(EntropyMcu, SkipUndoesAnEntryThatReachesIntoTheNextBlock) {
  // Block 1 ends at position 63 without an end of block; block 2's DC code
  // (size 4: 101, value 0111) reads like an AC end of block (1010).
  std::vector<std::pair<int, int>> all(63, {0, 1});
  for (int lastPos : {63, 62}) {
    SCOPED_TRACE(lastPos);
    Writer w;
    std::vector<std::pair<int, int>> first(all.begin(), all.begin() + lastPos);
    EncodeBlock(w, DcCodes(), AcCodes(), 20, first);
    EncodeBlock(w, DcCodes(), AcCodes(), -8, {{0, 2}});
    EncodeBlock(w, DcCodes(), AcCodes(), 3, {});
    w.marker(0xD9);
    for (TELVJ_McuDecoderFn fn : {TELVJ_SkipMcu, TELVJ_DecodeMcu_2to1, TELVJ_DecodeMcu_8to3, TELVJ_DecodeMcu_4to1,
                                  TELVJ_DecodeMcu_8to1}) {
      Rig rig(w.out, 1, 0, true);
      std::vector<std::vector<int16_t>> out;
      ASSERT_EQ(rig.mcu(fn, &out), 1);
      EXPECT_EQ(rig.hd->lastDc[0], 20);
      ASSERT_EQ(rig.mcu(fn, &out), 1);
      EXPECT_EQ(rig.hd->lastDc[0], 12);
      ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
      EXPECT_EQ(out[0][0], 15);
      EXPECT_EQ(rig.hd->insufficientData, 0);
    }
  }
}

TEST(EntropyMcu, ScaledLimitsAndTheCoefficientARunCarriesPast) {
  std::vector<std::pair<int, int>> ones17(17, {0, 1});
  struct Case {
    const char* name;
    TELVJ_McuDecoderFn fn;
    std::vector<std::pair<int, int>> coefs;
    int keptUpTo;   // zigzag positions 1..keptUpTo are kept
    int carried;    // a further kept position (0: none)
    int lastPos;    // lastCoefPos at 1/2 (-1: not written)
  };
  std::vector<std::pair<int, int>> run15 = ones17, zrl = ones17, quarter = {{0, 1}, {0, 2}, {0, 3}, {2, 4}, {0, 5}};
  run15.push_back({15, 3});   // next position 18, run 15: stored at 33
  run15.push_back({0, 7});
  zrl.push_back({18, 5});     // ZRL at 18 passes the limit: nothing stored
  const Case cases[] = {
      {"1/2 run to 33", TELVJ_DecodeMcu_2to1, run15, 17, 33, 33},
      {"1/2 zero run of sixteen", TELVJ_DecodeMcu_2to1, zrl, 17, 0, 17},
      {"1/4 run to 6", TELVJ_DecodeMcu_4to1, quarter, 3, 6, -1},
      {"3/8", TELVJ_DecodeMcu_8to3, run15, 8, 0, -1},
      {"1/8", TELVJ_DecodeMcu_8to1, run15, 0, 0, -1},
  };
  // Each case on the byte-wise path (a short chunk) and on the fast path
  // (the chunk padded past the fast path's guard).
  for (const Case& c : cases) {
    for (bool fast : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (fast ? " fast" : " byte-wise"));
      Writer w;
      EncodeBlock(w, DcCodes(), AcCodes(), 9, c.coefs);
      EncodeBlock(w, DcCodes(), AcCodes(), -4, {});
      w.marker(0xD9);
      Bytes data = w.out;
      if (fast) data.resize(data.size() + 1024, 0);
      Rig rig(data, 1, 0, true);
      if (fast) {
        std::memcpy(rig.chunk.data(), data.data(), data.size());
        rig.rd.buffer = rig.chunk.data();
        rig.rd.bytesLeft = static_cast<int32_t>(data.size());
        ZAVROTELV_Seek_IO(rig.io, static_cast<int32_t>(data.size()), 0);
      }
      rig.st->lastCoefPos[0] = -1;
      std::vector<std::vector<int16_t>> out;
      ASSERT_EQ(rig.mcu(c.fn, &out), 1);
      // The expected block from the coefficient list.
      int16_t full[64] = {};
      int k = 1;
      for (auto rv : c.coefs) {
        k += rv.first;
        full[TELVJ_NATURAL_ORDER[k]] = static_cast<int16_t>(rv.second);
        ++k;
      }
      for (int z = 1; z < 64; ++z) {
        const int16_t want = (z <= c.keptUpTo || z == c.carried) ? full[TELVJ_NATURAL_ORDER[z]] : 0;
        EXPECT_EQ(out[0][TELVJ_NATURAL_ORDER[z]], want) << "zigzag " << z;
      }
      EXPECT_EQ(out[0][0], 9);
      EXPECT_EQ(rig.st->lastCoefPos[0], c.lastPos);
      ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
      EXPECT_EQ(out[0][0], 5);
    }
  }
}

TEST(EntropyMcu, EndOfImageInsideTheLastMcu) {
  // The last MCU's bits are cut short by EOI: it decodes from what is left
  // followed by zeros, and later MCUs return at once.
  Writer w;
  EncodeBlock(w, DcCodes(), AcCodes(), 6, {{0, 1}});
  EncodeBlock(w, DcCodes(), AcCodes(), 2, {{0, 40}, {3, -9}, {0, 77}, {1, 5}});
  w.flush();
  Bytes data = w.out;
  data.resize(data.size() - 2);
  data.push_back(0xFF);
  data.push_back(0xD9);
  Rig rig(data);
  std::vector<std::vector<int16_t>> out;
  ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
  EXPECT_EQ(out[0][0], 6);
  ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
  EXPECT_EQ(out[0][0], 8);
  EXPECT_EQ(out[0][1], 40);
  EXPECT_EQ(rig.st->unreadMarker, 0xD9);
  EXPECT_EQ(rig.hd->insufficientData, 1);
  ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[0][i], 0);
  EXPECT_EQ(rig.hd->lastDc[0], 8);
}

TEST(EntropyMcu, RunsPastTheEndStayInsideTheBlock) {
  // Run 15 from position 60: a corrupt run ending at 75 lands on 63.
  Writer w;
  std::vector<std::pair<int, int>> c(59, {0, 1});
  c.push_back({15, 5});
  EncodeBlock(w, DcCodes(), AcCodes(), 0, c);
  w.marker(0xD9);
  Rig rig(w.out);
  std::vector<std::vector<int16_t>> out;
  ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
  EXPECT_EQ(out[0][63], 5);
  for (int k = 64; k < 80; ++k) EXPECT_EQ(TELVJ_NATURAL_ORDER[k], 63);
}

TEST(EntropyMcu, DcRangeOfTheDcOnlyDecoderKeepsStateOnFailure) {
  // 2047 and -2047 pass; one step further fails, and the failed MCU commits
  // neither the prediction nor the reader.
  for (int sign : {1, -1}) {
    Writer w;
    EncodeBlock(w, DcCodes(), AcCodes(), sign * 2047, {});
    EncodeBlock(w, DcCodes(), AcCodes(), sign, {});
    w.marker(0xD9);
    Rig rig(w.out, 1, 0, true);
    EXPECT_EQ(rig.mcu(TELVJ_DecodeMcu_8to1), 1);
    EXPECT_EQ(rig.hd->lastDc[0], sign * 2047);
    const int32_t bitsLeft = rig.hd->bitsLeft;
    EXPECT_EQ(rig.mcu(TELVJ_DecodeMcu_8to1), 0);
    EXPECT_EQ(rig.hd->lastDc[0], sign * 2047);
    EXPECT_EQ(rig.hd->bitsLeft, bitsLeft);
  }
}

TEST(EntropyMcu, DequantisedProductsSaturate) {
  Writer w;
  EncodeBlock(w, DcCodes(), AcCodes(), 200, {{0, 200}, {0, -200}, {0, 3}});
  w.marker(0xD9);
  Rig rig(w.out);
  TELVJ_ComponentInfo comp{};
  int16_t steps[64];
  for (int i = 0; i < 64; ++i) steps[i] = 255;
  steps[5] = static_cast<int16_t>(0xFFFF);  // a 16-bit step of 65535
  comp.dctTable = steps;
  rig.st->scanComponents[0] = &comp;
  int16_t block[64] = {};
  ASSERT_EQ(TELVJ_DecodeMcu_Dequant(rig.st, reinterpret_cast<int16_t**>(block)), 1);
  EXPECT_EQ(block[0], 32767);   // 255 x 200
  EXPECT_EQ(block[1], 32767);
  EXPECT_EQ(block[8], -32768);
  EXPECT_EQ(block[16], 765);
}

TEST(EntropyMcu, HistogramCountsAndGrows) {
  CoefHistogram recs[2][64] = {};
  for (auto& part : recs)
    for (auto& r : part) {
      r.positiveBins = r.negativeBins = 256;
      r.positive = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(256 * 4));
      r.negative = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(256 * 4));
      std::memset(r.positive, 0, 1024);
      std::memset(r.negative, 0, 1024);
    }
  CoefHistogramSet set = {recs[0], recs[1]};
  EXPECT_EQ(TELVJ_CountHistogram(&set, 0, 0, 0, 0), 1);  // zero counts as negative 0
  EXPECT_EQ(recs[0][0].negative[0], 1u);
  EXPECT_EQ(TELVJ_CountHistogram(&set, 9, 300, 1, 1), 1);
  EXPECT_EQ(recs[1][9].positiveBins, 512u);
  EXPECT_EQ(recs[1][9].positive[300], 1u);
  EXPECT_EQ(TELVJ_CountHistogram(&set, 64, 1, 1, 0), 0);
  for (auto& part : recs)
    for (auto& r : part) {
      ZAVROTELV_OsFree(r.positive);
      ZAVROTELV_OsFree(r.negative);
    }
}

TEST(EntropyMcu, FastPathMarkerSuppliesZerosWithoutRecordingIt) {
  Writer w;
  EncodeBlock(w, DcCodes(), AcCodes(), 7, {{0, 1}});
  w.marker(0xD9);
  Bytes data = w.out;
  data.resize(data.size() + 4000, 0x5A);
  Rig rig(data);
  // The whole input already in the chunk: every MCU takes the fast path.
  std::memcpy(rig.chunk.data(), data.data(), data.size());
  rig.rd.buffer = rig.chunk.data();
  rig.rd.bytesLeft = static_cast<int32_t>(data.size());
  ZAVROTELV_Seek_IO(rig.io, static_cast<int32_t>(data.size()), 0);
  std::vector<std::vector<int16_t>> out;
  ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
  EXPECT_EQ(out[0][0], 7);
  EXPECT_EQ(out[0][1], 1);
  // The next MCU still reads the padding bits before the marker; after it
  // only zero bits are left: DC differences of 0.
  ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
  const int16_t dc = out[0][0];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(rig.mcu(TELVJ_DecodeMcu, &out), 1);
    EXPECT_EQ(out[0][0], dc);
  }
  EXPECT_EQ(rig.st->unreadMarker, 0);
  EXPECT_EQ(rig.hd->insufficientData, 0);
  // The reader waits at the marker.
  EXPECT_EQ(rig.rd.buffer[0], 0xFF);
  EXPECT_EQ(rig.rd.buffer[1], 0xD9);
}

TEST(EntropyMcu, InsufficientDataCountsTheMcuAndDecodesNothing) {
  for (TELVJ_McuDecoderFn fn : {TELVJ_DecodeMcu, TELVJ_SkipMcu, TELVJ_DecodeMcu_2to1, TELVJ_DecodeMcu_8to1,
                                TELVJ_ProgDecodeMcu_DC, TELVJ_ProgDecodeMcu_AC}) {
    Rig rig(Bytes{0x12, 0x34}, 2, 8);
    rig.hd->insufficientData = 1;
    rig.hd->restartsToGo = 5;
    std::vector<std::vector<int16_t>> out;
    EXPECT_EQ(rig.mcu(fn, &out, 0x5A5), 1);
    EXPECT_EQ(rig.hd->restartsToGo, 4);
    // The blocks keep what the caller put there.
    for (const std::vector<int16_t>& b : out)
      for (int16_t v : b) EXPECT_EQ(v, 0x5A5);
  }
}

// ---- Fast path: combined look-up -----------------------------------------

// The AC table of the standard counts with its symbols in a shuffled order:
// common symbols get long codes and rare ones short codes.
TELVJ_HuffTable ShuffledAcTable(uint32_t seed) {
  TELVJ_HuffTable t = MakeTable(kAcBits, kAcVals);
  for (int i = 161; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(t.huffval[i], t.huffval[(seed >> 8) % static_cast<uint32_t>(i + 1)]);
  }
  return t;
}

// Every 10-bit pattern against the canonical codes: the code of at most 8
// bits that starts it, with the value bits that follow when they fit.
TEST(EntropyFast, CombinedLookupAgainstCanonicalCodes) {
  for (uint32_t seed : {0u, 1u, 2u}) {
    const TELVJ_HuffTable ac = seed ? ShuffledAcTable(seed) : MakeTable(kAcBits, kAcVals);
    Rig rig(Bytes{0}, 1, 0, false, MakeTable(kDcBits, kDcVals), ac);
    for (bool isDc : {true, false}) {
      SCOPED_TRACE(isDc ? "DC" : "AC");
      const TELVJ_DerivedTbl* t = isDc ? rig.hd->dcDerived[0] : rig.hd->acDerived[0];
      const std::map<int, Code> codes = CanonicalCodes(isDc ? rig.dcTable : rig.acTable);
      for (uint32_t i = 0; i < (1u << TELVJ_FAST_BITS); ++i) {
        uint32_t want = 0;
        for (const auto& e : codes) {
          const Code c = e.second;
          if (c.len > 8 || (i >> (TELVJ_FAST_BITS - c.len)) != c.code) continue;
          const int r = e.first >> 4, s = e.first & 15;
          // Bits 24-30 the bits taken, 8-23 the value, 0-7 the positions
          // advanced; bit 31 an AC symbol without a value.
          if (!isDc && s == 0) {
            want = 0x80000000u | (static_cast<uint32_t>(c.len) << 24) | (r == 15 ? 16u : 0u);
          } else if (c.len + s <= TELVJ_FAST_BITS) {
            const int bits = static_cast<int>((i >> (TELVJ_FAST_BITS - c.len - s)) & ((1u << s) - 1));
            const int v = s == 0 ? 0 : (bits >= (1 << (s - 1)) ? bits : bits - (1 << s) + 1);
            want = (static_cast<uint32_t>(c.len + s) << 24) | ((static_cast<uint32_t>(v) & 0xFFFF) << 8);
            if (!isDc) want |= static_cast<uint32_t>(r + 1);
          }
        }
        ASSERT_EQ(t->fast[i], want) << "seed " << seed << " pattern " << i;
      }
      for (int k = 1; k < 80; ++k) ASSERT_EQ(t->fastZigzag[k], 2 * TELVJ_NATURAL_ORDER[k - 1]);
    }
  }
  // The progressive form fills it for AC tables (the first AC scans read
  // it), the same as the sequential form, and leaves it empty for DC tables.
  Rig rig(Bytes{0}, 1, 0, false, MakeTable(kDcBits, kDcVals), ShuffledAcTable(3));
  TELVJ_DerivedTbl* out = nullptr;
  ASSERT_EQ(TELVJ_P_PrepareDerivedTbl(rig.st, 0, 0, &out, rig.hd), TELVJ_OK);
  for (uint32_t i = 0; i < (1u << TELVJ_FAST_BITS); ++i)
    ASSERT_EQ(out->fast[i], rig.hd->acDerived[0]->fast[i]) << "pattern " << i;
  TELVJ_DerivedTbl* dc = nullptr;
  ASSERT_EQ(TELVJ_P_PrepareDerivedTbl(rig.st, 1, 0, &dc, rig.hd), TELVJ_OK);
  for (uint32_t i = 0; i < (1u << TELVJ_FAST_BITS); ++i) ASSERT_EQ(dc->fast[i], 0u);
}

// Random MCUs with the fast path reading from a full chunk: every code
// length, value sizes that do and do not fit the look-up, zero runs,
// blocks that end at 63, runs past the end, and stuffed bytes. The blocks
// must be what was coded, and after every MCU the reader must stand on the
// bit where the next MCU begins. The MCUs may alternate with TELVJ_SkipMcu,
// with skip tables (whose entries can leave bits owed to the next fill) or
// without (symbol by symbol).
TEST(EntropyFast, FastPathDecodesWhatWasCoded) {
  for (uint32_t seed : {0u, 7u, 11u}) {
    for (int variant : {0, 1, 2}) {
      const bool alternate = variant != 0, tables = variant == 1;
      SCOPED_TRACE(testing::Message() << "seed " << seed << " variant " << variant);
      const TELVJ_HuffTable acTable = seed ? ShuffledAcTable(seed) : MakeTable(kAcBits, kAcVals);
      const std::map<int, Code> ac = CanonicalCodes(acTable);
      uint32_t rnd = seed * 7919u + 1u;
      auto next = [&rnd](uint32_t n) {
        rnd = rnd * 1664525u + 1013904223u;
        return (rnd >> 8) % n;
      };
      constexpr int kBlocks = 3, kMcus = 60;
      Writer w;
      std::vector<size_t> endBit;  // stream bits (stuffing not counted) after each MCU
      std::vector<std::vector<int16_t>> want;
      int dcPred = 0;
      for (int m = 0; m < kMcus; ++m) {
        for (int b = 0; b < kBlocks; ++b) {
          std::vector<int16_t> blk(64, 0);
          const int dc = static_cast<int>(next(4001)) - 2000;
          std::vector<std::pair<int, int>> coefs;
          int k = 1;
          const int count = static_cast<int>(next(m % 5 == 0 ? 64 : 14));
          for (int c = 0; c < count && k <= 63; ++c) {
            const int run = next(8) == 0 ? static_cast<int>(next(40)) : static_cast<int>(next(3));
            if (k + run > 63 + (next(6) == 0 ? 15 : 0)) break;
            const int size = next(4) == 0 ? 1 + static_cast<int>(next(10)) : 1 + static_cast<int>(next(3));
            int v = (1 << (size - 1)) + static_cast<int>(next(1u << (size - 1)));
            if (next(2)) v = -v;
            // A run past the end is coded without zero runs, landing on 63.
            if (run > 15 && k + run > 63) break;
            coefs.push_back({run, v});
            k += run;
            blk[TELVJ_NATURAL_ORDER[k]] = static_cast<int16_t>(v);
            ++k;
          }
          dcPred += dc;
          blk[0] = static_cast<int16_t>(dcPred);
          EncodeBlock(w, DcCodes(), ac, dc, coefs);
          want.push_back(blk);
        }
        // Stream bits so far: bytes without their stuffing, plus the bits pending.
        size_t bytes = 0;
        for (size_t i = 0; i < w.out.size(); ++i)
          if (!(i > 0 && w.out[i] == 0 && w.out[i - 1] == 0xFF)) ++bytes;
        endBit.push_back(bytes * 8 + static_cast<size_t>(w.n));
      }
      w.marker(0xD9);
      Bytes data = w.out;
      data.resize(data.size() + 1024, 0);
      Rig rig(data, kBlocks, 0, tables, MakeTable(kDcBits, kDcVals), acTable);
      ASSERT_LE(data.size(), rig.chunk.size());
      std::memcpy(rig.chunk.data(), data.data(), data.size());
      rig.rd.buffer = rig.chunk.data();
      rig.rd.bytesLeft = static_cast<int32_t>(data.size());
      ZAVROTELV_Seek_IO(rig.io, static_cast<int32_t>(data.size()), 0);
      for (int m = 0; m < kMcus; ++m) {
        SCOPED_TRACE(m);
        std::vector<std::vector<int16_t>> out;
        const bool skip = alternate && m % 2 == 1;
        ASSERT_EQ(rig.mcu(skip ? TELVJ_SkipMcu : TELVJ_DecodeMcu, &out), 1);
        if (!skip) {
          for (int b = 0; b < kBlocks; ++b) ASSERT_EQ(out[b], want[m * kBlocks + b]) << "block " << b;
        }
        EXPECT_EQ(rig.hd->lastDc[0], want[m * kBlocks + kBlocks - 1][0]);
        // The last MCU's fills reach the end marker, which adds zero bits.
        if (m == kMcus - 1) continue;
        size_t bytes = 0;
        const uint8_t* p = rig.chunk.data();
        for (; p < rig.rd.buffer; ++p)
          if (!(p > rig.chunk.data() && p[0] == 0 && p[-1] == 0xFF)) ++bytes;
        EXPECT_EQ(static_cast<int64_t>(bytes * 8) - rig.hd->bitsLeft, static_cast<int64_t>(endBit[m]));
        EXPECT_EQ(rig.rd.bytesLeft, static_cast<int32_t>(data.size() - (rig.rd.buffer - rig.chunk.data())));
      }
      EXPECT_EQ(rig.hd->insufficientData, 0);
    }
  }
}

// ---- Progressive ----------------------------------------------------------

TEST(EntropyProg, EobRunsAndRunsPastTheBand) {
  // AC table: EOB14 (0xE0) "0", 0x01 "10", 0xF1 "110".
  TELVJ_HuffTable ac{};
  ac.bits[0] = 1;
  ac.bits[1] = 1;
  ac.bits[2] = 1;
  ac.huffval[0] = 0xE0;
  ac.huffval[1] = 0x01;
  ac.huffval[2] = 0xF1;
  {
    Writer w;
    w.put(0, 1);
    w.put(0x3FFF, 14);  // extra bits all ones: a run of 32767 blocks
    w.marker(0xD9);
    Rig rig(w.out, 1, 0, false, MakeTable(kDcBits, kDcVals), ac);
    rig.ms.frameKind = TELVJ_FRAME_PROGRESSIVE;
    rig.st->Ss = 1;
    rig.st->Se = 63;
    EXPECT_EQ(rig.mcu(TELVJ_ProgDecodeMcu_AC), 1);
    EXPECT_EQ(rig.st->eobRun, 32766);
    // A pending run passes the block over untouched.
    rig.st->eobRun = 5;
    std::vector<std::vector<int16_t>> out;
    EXPECT_EQ(rig.mcu(TELVJ_ProgDecodeMcu_AC, &out), 1);
    EXPECT_EQ(rig.st->eobRun, 4);
  }
  {
    // 0xF1 at position 60 of a band 60..63: run 15 carries to 75 -> entry 63.
    Writer w;
    w.put(0x6, 3);
    w.put(1, 1);
    w.marker(0xD9);
    Rig rig(w.out, 1, 0, false, MakeTable(kDcBits, kDcVals), ac);
    rig.ms.frameKind = TELVJ_FRAME_PROGRESSIVE;
    rig.st->Ss = 60;
    rig.st->Se = 63;
    rig.st->Al = 2;
    std::vector<std::vector<int16_t>> out;
    EXPECT_EQ(rig.mcu(TELVJ_ProgDecodeMcu_AC, &out), 1);
    EXPECT_EQ(out[0][63], 4);
    // A scan header whose band lies outside the block stores nothing.
    rig.st->Ss = 70;
    rig.st->Se = 90;
    EXPECT_EQ(rig.mcu(TELVJ_ProgDecodeMcu_AC, &out, 0x5A5), 1);
    for (int16_t v : out[0]) EXPECT_EQ(v, 0x5A5);
  }
}

TEST(EntropyProg, RefinementBitsAndNewCoefficients) {
  // AC table: 0x01 "0", EOB "10".
  TELVJ_HuffTable ac{};
  ac.bits[0] = 1;
  ac.bits[1] = 1;
  ac.huffval[0] = 0x01;
  ac.huffval[1] = 0x00;
  // Band 1..3, Al 1: position 1 holds 2 (bit Al set), position 2 holds -4.
  // Symbol 0x01 with sign 0, then correction bits 1 (pos 1) and 1 (pos 2),
  // new value at position 3; then EOB.
  Writer w;
  w.put(0, 1);  // 0x01
  w.put(0, 1);  // sign: negative
  w.put(1, 1);  // correction of position 1: bit already set, no change
  w.put(1, 1);  // correction of position 2: -4 -> -6
  w.put(2, 2);  // end of block (nothing left)
  w.marker(0xD9);
  Rig rig(w.out, 1, 0, false, MakeTable(kDcBits, kDcVals), ac);
  rig.ms.frameKind = TELVJ_FRAME_PROGRESSIVE;
  rig.st->Ss = 1;
  rig.st->Se = 3;
  rig.st->Ah = 2;
  rig.st->Al = 1;
  int16_t block[64] = {};
  block[TELVJ_NATURAL_ORDER[1]] = 2;
  block[TELVJ_NATURAL_ORDER[2]] = -4;
  int16_t* ptr = block;
  ASSERT_EQ(TELVJ_ProgDecodeMcuRefine_AC(rig.st, &ptr), 1);
  EXPECT_EQ(block[TELVJ_NATURAL_ORDER[1]], 2);
  EXPECT_EQ(block[TELVJ_NATURAL_ORDER[2]], -6);
  EXPECT_EQ(block[TELVJ_NATURAL_ORDER[3]], -2);

  // The same data cut short: the new coefficient is taken back.
  Bytes cut(w.out.begin(), w.out.begin() + 0);
  cut.push_back(0x00);  // symbol 0x01, sign 0, correction 0 ... then the input ends
  Rig rig2(cut, 1, 0, false, MakeTable(kDcBits, kDcVals), ac);
  rig2.ms.frameKind = TELVJ_FRAME_PROGRESSIVE;
  rig2.st->Ss = 1;
  rig2.st->Se = 63;
  rig2.st->Ah = 1;
  rig2.st->Al = 0;
  int16_t block2[64] = {};
  ptr = block2;
  EXPECT_EQ(TELVJ_ProgDecodeMcuRefine_AC(rig2.st, &ptr), 0);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(block2[k], 0) << k;
}

TEST(EntropyProg, DcFirstAndRefinement) {
  Writer w;
  EncodeBlock(w, DcCodes(), AcCodes(), 0, {});  // only the DC part is read
  w.out.clear();
  w.n = 0;
  w.acc = 0;
  w.put(DcCodes().at(3).code, DcCodes().at(3).len);
  w.put(5, 3);  // +5
  w.marker(0xD9);
  Rig rig(w.out, 1);
  rig.ms.frameKind = TELVJ_FRAME_PROGRESSIVE;
  rig.st->Al = 13;
  std::vector<std::vector<int16_t>> out;
  ASSERT_EQ(rig.mcu(TELVJ_ProgDecodeMcu_DC, &out), 1);
  EXPECT_EQ(rig.hd->lastDc[0], 5);
  EXPECT_EQ(out[0][0], static_cast<int16_t>(5 << 13));  // kept to 16 bits

  Rig ref(Bytes{0xA0, 0xFF, 0xD9});  // bits 1, 0, 1
  ref.ms.frameKind = TELVJ_FRAME_PROGRESSIVE;
  ref.st->blocksPerMcu = 3;
  ref.st->Al = 2;
  int16_t blocks[3][64] = {};
  blocks[1][0] = -8;
  blocks[2][0] = -8;
  int16_t* ptrs[3] = {blocks[0], blocks[1], blocks[2]};
  ASSERT_EQ(TELVJ_ProgDecodeMcuRefine_DC(ref.st, ptrs), 1);
  EXPECT_EQ(blocks[0][0], 4);
  EXPECT_EQ(blocks[1][0], -8);
  EXPECT_EQ(blocks[2][0], -4);  // a plain OR of the 16-bit value
}

TEST(EntropyProg, RegionFormsCheckTheirSnapshot) {
  Rig rig(Bytes{0x00, 0x01});
  rig.ms.frameKind = TELVJ_FRAME_PROGRESSIVE;
  rig.st->snapshotInterval = 16;
  rig.st->imcuRows = 4;
  rig.st->mcusPerRow = 20;
  int16_t block[64] = {};
  int16_t* ptr = block;
  // No table, or an index beyond the 30 row counts.
  EXPECT_EQ(TELVJ_ProgDecodeMcu_DCRegion(rig.st, &ptr), 0);
  rig.st->snapshotTableIndex = 30;
  EXPECT_EQ(TELVJ_ProgDecodeMcu_DCScan(rig.st, &ptr), 0);
  EXPECT_EQ(TELVJ_ProgDecodeMcu_ACRegion(rig.st, &ptr), 0);
  // A table whose snapshot was never marked valid.
  rig.st->snapshotTableIndex = 0;
  TELVJ_EntropySnapshot row[2] = {};
  TELVJ_EntropySnapshot* rows[1] = {row};
  rig.st->progSnapshots[0] = rows;
  rig.st->progSnapshotRows[0] = 1;
  EXPECT_EQ(TELVJ_ProgDecodeMcu_DCRegion(rig.st, &ptr), 0);
  // A row beyond the table.
  row[0].flags = TELVJ_SNAP_VALID;
  rig.st->mcuRowCounter = 1;
  EXPECT_EQ(TELVJ_ProgDecodeMcuRefine_DCRegion(rig.st, &ptr), 0);
  rig.st->progSnapshots[0] = nullptr;
}

}  // namespace
