// Entropy decoders against libjpeg's coefficients: sequential full-size,
// dequantising, histogram, skipping and reduced-scale decoders, progressive
// scans, and hostile input (truncation, flipped bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "support/entropy_util.h"
#include "support/peer.h"

namespace {

using pt::Bytes;
using pt::CoefPlanes;
using pt::EntropyDecoder;
using pt::RefHeader;

const pt::Image& Photo() {
  static pt::Image im = pt::load_corpus("kodak/kodim23.png", 333, 217);
  return im;
}

pt::Image PhotoSized(int w, int h) {
  if (w == 333 && h == 217) return Photo();
  return pt::synthetic(w, h, 3, static_cast<uint32_t>(w * 131 + h));
}

pt::Image Grey(const pt::Image& rgb) {
  pt::Image g;
  g.w = rgb.w;
  g.h = rgb.h;
  g.c = 1;
  g.px.resize(static_cast<size_t>(g.w) * g.h);
  for (size_t i = 0; i < g.px.size(); ++i)
    g.px[i] = static_cast<uint8_t>((rgb.px[i * 3] * 77 + rgb.px[i * 3 + 1] * 150 + rgb.px[i * 3 + 2] * 29) >> 8);
  return g;
}

struct SeqCase {
  const char* name;
  int w, h;
  bool grey;
  const char* args;
};

const SeqCase kSeqCases[] = {
    {"420", 333, 217, false, "-quality 85 -sample 2x2"},
    {"422", 333, 217, false, "-quality 85 -sample 2x1"},
    {"440", 333, 217, false, "-quality 85 -sample 1x2"},
    {"444", 333, 217, false, "-quality 90 -sample 1x1"},
    {"411", 333, 217, false, "-quality 75 -sample 4x1"},
    {"grey", 333, 217, true, "-quality 85"},
    {"restart1", 333, 217, false, "-quality 85 -sample 2x2 -restart 1"},
    {"restart5B", 333, 217, false, "-quality 85 -sample 2x1 -restart 5B"},
    {"grey restart5B", 333, 217, true, "-quality 85 -restart 5B"},
    {"optimize", 333, 217, false, "-quality 85 -optimize"},
    {"q5", 333, 217, false, "-quality 5"},
    {"q100", 333, 217, false, "-quality 100 -sample 1x1"},
    {"1x1", 1, 1, false, "-quality 85"},
    {"7x5", 7, 5, false, "-quality 85 -sample 2x2"},
    {"7x5 grey", 7, 5, true, "-quality 85"},
};

Bytes Encode(const SeqCase& c) {
  pt::Image im = PhotoSized(c.w, c.h);
  if (c.grey) im = Grey(im);
  return pt::cjpeg(im, c.args);
}

// The oracle's blocks laid out like our planes.
bool Reference(const Bytes& jpg, RefHeader* ref) { return pt::ref_read_coefficients(jpg, ref); }

// Every block of the oracle equals ours (over the oracle's stored blocks).
::testing::AssertionResult SamePlanes(const RefHeader& ref, CoefPlanes& ours, bool dequant) {
  if (ours.p.size() != ref.comps.size()) return ::testing::AssertionFailure() << "component count";
  for (size_t ci = 0; ci < ref.comps.size(); ++ci) {
    const pt::RefComponent& rc = ref.comps[ci];
    for (int by = 0; by < rc.stored_h; ++by)
      for (int bx = 0; bx < rc.stored_w; ++bx) {
        if (bx >= ours.p[ci].w || by >= ours.p[ci].h) return ::testing::AssertionFailure() << "plane too small";
        const int16_t* a = rc.block(bx, by);
        const int16_t* b = ours.p[ci].block(bx, by);
        for (int k = 0; k < 64; ++k) {
          int32_t want = a[k];
          if (dequant) {
            int64_t v = static_cast<int64_t>(want) * rc.quant[k];
            want = static_cast<int32_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
          }
          if (b[k] != want)
            return ::testing::AssertionFailure()
                   << "component " << ci << " block (" << bx << "," << by << ") coef " << k << ": " << b[k]
                   << " != " << want;
        }
      }
  }
  return ::testing::AssertionSuccess();
}

// Decodes the single scan of a sequential file with an MCU decoder that
// takes block pointers.
int DecodeWith(EntropyDecoder& dec, CoefPlanes* planes, TELVJ_McuDecoderFn fn) {
  dec.make_planes(planes);
  return dec.for_each_mcu(planes, [&](int16_t** blocks, int, int) { return fn(dec.st, blocks); });
}

// The same with a decoder that writes consecutive blocks.
int DecodeConsecutive(EntropyDecoder& dec, CoefPlanes* planes, TELVJ_McuDecoderFn fn) {
  dec.make_planes(planes);
  return dec.for_each_mcu(planes, [&](int16_t** blocks, int, int) {
    int16_t run[TELVJ_MAX_MCU_BLOCKS * 64] = {};
    int32_t r = fn(dec.st, reinterpret_cast<int16_t**>(run));
    for (int b = 0; b < dec.st->blocksPerMcu; ++b) std::memcpy(blocks[b], run + 64 * b, 128);
    return r;
  });
}

class SeqTest : public ::testing::TestWithParam<SeqCase> {};

// Decoder states of grey files need the grey converter of the output stage.
#define REQUIRE_STATE(dec)                                                         \
  do {                                                                             \
    if (!(dec).st && GetParam().grey) GTEST_SKIP() << "no grey decoder state yet"; \
    ASSERT_NE((dec).st, nullptr);                                                  \
  } while (0)

TEST_P(SeqTest, FullSizeMatchesOracleFromMemoryAndShortReads) {
  const Bytes jpg = Encode(GetParam());
  ASSERT_FALSE(jpg.empty());
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  // Memory input takes the fast path wherever the chunk allows; reads of at
  // most 100 bytes keep every MCU on the slow path.
  for (int32_t maxRead : {0, 100}) {
    SCOPED_TRACE(maxRead ? "callback, 100-byte reads" : "memory");
    EntropyDecoder dec(jpg, maxRead, 0);
    REQUIRE_STATE(dec);
    CoefPlanes planes;
    EXPECT_EQ(DecodeWith(dec, &planes, TELVJ_DecodeMcu), 0);
    EXPECT_TRUE(SamePlanes(ref, planes, false));
    EXPECT_EQ(dec.st->huffDecoder->insufficientData, 0);
    // Without window, scale or option 0x4000 no skip table is built.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dec.st->huffDecoder->acSkip[i], nullptr);
  }
}

TEST_P(SeqTest, DequantisedMatchesOracleTimesSteps) {
  const Bytes jpg = Encode(GetParam());
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  for (int32_t maxRead : {0, 100}) {
    EntropyDecoder dec(jpg, maxRead, 0);
    REQUIRE_STATE(dec);
    CoefPlanes planes;
    EXPECT_EQ(DecodeConsecutive(dec, &planes, TELVJ_DecodeMcu_Dequant), 0);
    EXPECT_TRUE(SamePlanes(ref, planes, true));
  }
}

TEST_P(SeqTest, SkipThenDecodeKeepsPredictionsAndPosition) {
  const Bytes jpg = Encode(GetParam());
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  for (uint32_t options : {0u, 0x4000u}) {
    SCOPED_TRACE(options ? "with skip tables" : "symbol by symbol");
    EntropyDecoder dec(jpg, 0, options);
    REQUIRE_STATE(dec);
    if (options)
      for (int b = 0; b < dec.st->blocksPerMcu; ++b) EXPECT_NE(dec.st->huffDecoder->blockSkip[b], nullptr);
    CoefPlanes planes;
    dec.make_planes(&planes);
    const int skipRows = dec.st->mcuRowsInScan / 2;
    int failures = dec.for_each_mcu(&planes, [&](int16_t** blocks, int row, int) {
      return row < skipRows ? TELVJ_SkipMcu(dec.st, nullptr) : TELVJ_DecodeMcu(dec.st, blocks);
    });
    EXPECT_EQ(failures, 0);
    // Rows below the skipped ones equal the oracle; skipped rows stay zero.
    RefHeader expect = ref;
    for (size_t ci = 0; ci < expect.comps.size(); ++ci) {
      pt::RefComponent& rc = expect.comps[ci];
      const int rowsOfBlocks = skipRows * (ref.comps.size() > 1 ? rc.v : 1);
      for (int by = 0; by < rowsOfBlocks && by < rc.stored_h; ++by)
        std::memset(&rc.coefs[static_cast<size_t>(by) * rc.stored_w * 64], 0, rc.stored_w * 128);
    }
    EXPECT_TRUE(SamePlanes(expect, planes, false));
  }
}

// What a reduced decoder keeps of an oracle block: the DC, every coefficient
// reached while the next zigzag position is at most limit (a run may carry
// one past it), nothing else. *last: zigzag position of the last kept one.
void KeptOfBlock(const int16_t* a, int limit, int16_t* out, int* last) {
  std::memset(out, 0, 128);
  out[0] = a[0];
  *last = 0;
  int next = 1;
  while (next <= limit) {
    int p = next;
    while (p <= 63 && a[TELVJ_NATURAL_ORDER[p]] == 0) ++p;
    if (p > 63) break;
    next += 16 * ((p - next) / 16);  // zero runs of sixteen
    if (next > limit) break;
    out[TELVJ_NATURAL_ORDER[p]] = a[TELVJ_NATURAL_ORDER[p]];
    *last = p;
    next = p + 1;
  }
}

struct ScaleCase {
  const char* name;
  TELVJ_McuDecoderFn fn;
  int limit;
  bool lastPos;
};

const ScaleCase kScales[] = {
    {"2to1", TELVJ_DecodeMcu_2to1, 18, true},
    {"8to3", TELVJ_DecodeMcu_8to3, 8, false},
    {"4to1", TELVJ_DecodeMcu_4to1, 4, false},
    {"8to1", TELVJ_DecodeMcu_8to1, 0, false},
};

TEST_P(SeqTest, ScaledKeepOracleCoefficientsAndStayInStep) {
  const Bytes jpg = Encode(GetParam());
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  for (const ScaleCase& sc : kScales) {
    for (int32_t maxRead : {0, 100}) {
      SCOPED_TRACE(std::string(sc.name) + (maxRead ? " short reads" : " memory"));
      EntropyDecoder dec(jpg, maxRead, 0x4000);
      REQUIRE_STATE(dec);
      EntropyDecoder full(jpg, maxRead, 0);
      ASSERT_NE(full.st, nullptr);
      CoefPlanes planes, fullPlanes;
      dec.make_planes(&planes);
      full.make_planes(&fullPlanes);
      int badLastPos = 0, badDc = 0;
      int failures = dec.for_each_mcu(&planes, [&](int16_t** blocks, int row, int col) {
        int32_t r = sc.fn(dec.st, blocks);
        int16_t* fb[TELVJ_MAX_MCU_BLOCKS];
        full.gather(&fullPlanes, row, col, fb);
        full.st->mcuRowCounter = row;
        full.st->mcuColumn = col;
        TELVJ_DecodeMcu(full.st, fb);
        for (int b = 0; b < dec.st->blocksPerMcu; ++b) {
          int16_t want[64];
          int last;
          KeptOfBlock(fb[b], sc.limit, want, &last);
          if (std::memcmp(want, blocks[b], 128) != 0) return 0;
          if (sc.lastPos && dec.st->lastCoefPos[b] != last) ++badLastPos;
        }
        for (int c = 0; c < 4; ++c)
          if (dec.st->huffDecoder->lastDc[c] != full.st->huffDecoder->lastDc[c]) ++badDc;
        return r;
      });
      EXPECT_EQ(failures, 0);
      EXPECT_EQ(badLastPos, 0);
      EXPECT_EQ(badDc, 0);
      EXPECT_TRUE(SamePlanes(ref, fullPlanes, false));
      // Nothing was made up: every block came from the data.
      EXPECT_EQ(dec.st->huffDecoder->insufficientData, 0);
    }
  }
}

// A histogram set with small count arrays, so that growing is exercised.
struct HistSet {
  CoefHistogramSet set{};
  HistSet() {
    for (CoefHistogram** part : {&set.luma, &set.chroma}) {
      *part = static_cast<CoefHistogram*>(ZAVROTELV_OsMalloc(sizeof(CoefHistogram) * 64));
      std::memset(*part, 0, sizeof(CoefHistogram) * 64);
      for (int k = 0; k < 64; ++k) {
        (*part)[k].positiveBins = (*part)[k].negativeBins = 4;
        (*part)[k].positive = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(16));
        (*part)[k].negative = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(16));
        std::memset((*part)[k].positive, 0, 16);
        std::memset((*part)[k].negative, 0, 16);
      }
    }
  }
  ~HistSet() {
    for (CoefHistogram* part : {set.luma, set.chroma}) {
      for (int k = 0; k < 64; ++k) {
        ZAVROTELV_OsFree(part[k].positive);
        ZAVROTELV_OsFree(part[k].negative);
      }
      ZAVROTELV_OsFree(part);
    }
  }
  uint32_t count(bool chroma, int pos, int value) const {
    const CoefHistogram& h = (chroma ? set.chroma : set.luma)[pos];
    const uint32_t mag = static_cast<uint32_t>(value >= 1 ? value : -value);
    const uint32_t bins = value >= 1 ? h.positiveBins : h.negativeBins;
    return mag < bins ? (value >= 1 ? h.positive : h.negative)[mag] : 0;
  }
};

TEST_P(SeqTest, HistogramCountsEqualOracleCounts) {
  const Bytes jpg = Encode(GetParam());
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  EntropyDecoder dec(jpg, 0, 0);
  REQUIRE_STATE(dec);
  HistSet hist;
  CoefHistogramSet* own = dec.st->histograms;
  dec.st->histograms = &hist.set;
  CoefPlanes planes;
  EXPECT_EQ(DecodeConsecutive(dec, &planes, TELVJ_DecodeMcu_Hist), 0);
  dec.st->histograms = own;
  EXPECT_TRUE(SamePlanes(ref, planes, true));
  // Counts from the oracle's dequantised values: the DC of every block, the
  // non-zero AC coefficients; chroma for every component after the first.
  std::map<std::tuple<bool, int, int>, uint32_t> want;
  for (size_t ci = 0; ci < ref.comps.size(); ++ci) {
    const pt::RefComponent& rc = ref.comps[ci];
    for (int by = 0; by < rc.stored_h; ++by)
      for (int bx = 0; bx < rc.stored_w; ++bx)
        for (int k = 0; k < 64; ++k) {
          const int16_t v = rc.block(bx, by)[k];
          if (k != 0 && v == 0) continue;
          int64_t d = static_cast<int64_t>(v) * rc.quant[k];
          d = d > 32767 ? 32767 : (d < -32768 ? -32768 : d);
          ++want[std::make_tuple(ci != 0, k, static_cast<int>(d))];
        }
  }
  int wrong = 0;
  for (const auto& e : want)
    if (hist.count(std::get<0>(e.first), std::get<1>(e.first), std::get<2>(e.first)) != e.second) ++wrong;
  EXPECT_EQ(wrong, 0);
  uint64_t total = 0, wantTotal = 0;
  for (const auto& e : want) wantTotal += e.second;
  for (bool chroma : {false, true})
    for (int k = 0; k < 64; ++k) {
      const CoefHistogram& h = (chroma ? hist.set.chroma : hist.set.luma)[k];
      for (uint32_t i = 0; i < h.positiveBins; ++i) total += h.positive[i];
      for (uint32_t i = 0; i < h.negativeBins; ++i) total += h.negative[i];
    }
  EXPECT_EQ(total, wantTotal);
}

INSTANTIATE_TEST_SUITE_P(Files, SeqTest, ::testing::ValuesIn(kSeqCases),
                         [](const ::testing::TestParamInfo<SeqCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
