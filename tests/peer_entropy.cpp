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

// Loaded once and shared by reference. 333x217 is not a multiple of 8 in either direction, so the
// last MCU column and row are partial whatever the sampling.
const pt::Image& Photo() {
  static pt::Image im = pt::load_corpus("kodak/kodim23.png", 333, 217);
  return im;
}

pt::Image PhotoSized(int w, int h) {
  if (w == 333 && h == 217) return Photo();
  // The seed derives from the size, so a case gets the same picture on every run: 7x5 gives 7 *
  // 131 + 5 = 922.
  return pt::synthetic(w, h, 3, static_cast<uint32_t>(w * 131 + h));
}

pt::Image Grey(const pt::Image& rgb) {
  pt::Image g;
  g.w = rgb.w;
  g.h = rgb.h;
  g.c = 1;
  g.px.resize(static_cast<size_t>(g.w) * g.h);
  // The weights add up to 256, so the shift by 8 divides by exactly their sum and white stays 255.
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

// In cjpeg's -restart a bare number counts MCU rows and a B suffix counts MCUs, so restart5B puts
// markers in the middle of rows while restart1 puts them at row ends. The 1x1 and 7x5 files
// consist of a single MCU.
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
        // Our planes may be larger than the oracle's but not smaller: a block that has no
        // counterpart to compare with is reported as a mismatch.
        if (bx >= ours.p[ci].w || by >= ours.p[ci].h) return ::testing::AssertionFailure() << "plane too small";
        const int16_t* a = rc.block(bx, by);
        const int16_t* b = ours.p[ci].block(bx, by);
        for (int k = 0; k < 64; ++k) {
          int32_t want = a[k];
          if (dequant) {
            // The product is formed in 64 bits and clamped to the int16 range, which is what the
            // dequantising decoders have to store: 2000 with step 20 gives 40000 and is expected
            // as 32767.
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
  // A decoder returns non-zero for a decoded MCU and 0 for a failed one. for_each_mcu adds up the
  // failures, so a result of 0 means that the whole scan decoded.
  return dec.for_each_mcu(planes, [&](int16_t** blocks, int, int) { return fn(dec.st, blocks); });
}

// The same with a decoder that writes consecutive blocks.
int DecodeConsecutive(EntropyDecoder& dec, CoefPlanes* planes, TELVJ_McuDecoderFn fn) {
  dec.make_planes(planes);
  return dec.for_each_mcu(planes, [&](int16_t** blocks, int, int) {
    // These decoders treat their second argument as the start of one run of coefficients and not
    // as a table of pointers, hence the cast. The run is cleared for each MCU, and block b is then
    // copied from offset 64 * b to its place in the plane.
    int16_t run[TELVJ_MAX_MCU_BLOCKS * 64] = {};
    int32_t r = fn(dec.st, reinterpret_cast<int16_t**>(run));
    for (int b = 0; b < dec.st->blocksPerMcu; ++b) std::memcpy(blocks[b], run + 64 * b, 128);
    return r;
  });
}

class SeqTest : public ::testing::TestWithParam<SeqCase> {};

// A macro and not a function, because a fatal assertion returns only from the function it stands
// in; the test itself has to stop before it dereferences a null state.
#define REQUIRE_STATE(dec) ASSERT_NE((dec).st, nullptr)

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
    // Success of every call is not enough; the flag must also show that the decoder did not run
    // short of data on an intact file.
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
    if (options) {
      // With option 0x4000 there must be a skip table for each block of the MCU; otherwise the
      // second pass would only repeat the first.
      for (int b = 0; b < dec.st->blocksPerMcu; ++b) EXPECT_NE(dec.st->huffDecoder->blockSkip[b], nullptr);
    }
    CoefPlanes planes;
    dec.make_planes(&planes);
    const int skipRows = dec.st->mcuRowsInScan / 2;
    int failures = dec.for_each_mcu(&planes, [&](int16_t** blocks, int row, int) {
      // Skipping gets no block pointers but must still follow the DC differences. Otherwise the
      // blocks of the first decoded row would be off by a constant, unless a restart reset the
      // predictions.
      return row < skipRows ? TELVJ_SkipMcu(dec.st, nullptr) : TELVJ_DecodeMcu(dec.st, blocks);
    });
    EXPECT_EQ(failures, 0);
    // Rows below the skipped ones equal the oracle; skipped rows stay zero.
    RefHeader expect = ref;
    for (size_t ci = 0; ci < expect.comps.size(); ++ci) {
      pt::RefComponent& rc = expect.comps[ci];
      // An interleaved MCU row holds v block rows of a component, a single-component scan just
      // one. At 4:2:0 the 217 lines make 14 MCU rows, of which 7 are skipped, so 14 block rows of
      // luma and 7 of each chroma component are expected to be zero.
      const int rowsOfBlocks = skipRows * (ref.comps.size() > 1 ? rc.v : 1);
      for (int by = 0; by < rowsOfBlocks && by < rc.stored_h; ++by)
        std::memset(&rc.coefs[static_cast<size_t>(by) * rc.stored_w * 64], 0, rc.stored_w * 128);
    }
    EXPECT_TRUE(SamePlanes(expect, planes, false));
  }
}

// Data bits of the scan that the decoder has consumed: the unstuffed bytes
// read up to the reader's position, less the bits still held.
int64_t ConsumedBits(const Bytes& jpg, const TELVJ_DecoderInfo* st) {
  size_t start = 0;
  for (size_t i = 0; i + 3 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) {
      // The data begins after the two marker bytes plus the segment length, which counts its own
      // two bytes.
      start = i + 2 + ((jpg[i + 2] << 8) | jpg[i + 3]);
      break;
    }
  // position covers the bytes fetched from the stream and bytesLeft those still waiting in the
  // reader, so the difference is the file offset of the next byte to be taken.
  const size_t raw = static_cast<size_t>(st->stream->position - st->reader->bytesLeft);
  int64_t bytes = 0;
  for (size_t i = start; i < raw && i < jpg.size(); ++i) {
    // An FF 00 pair is one data byte, so the stuffed zero is stepped over without being counted.
    if (jpg[i] == 0xFF) {
      if (i + 1 < jpg.size() && jpg[i + 1] != 0) break;  // a marker: no data
      ++i;
    }
    ++bytes;
  }
  // Bits that are held but unused are taken off again: 10 data bytes with 5 bits left means 75
  // bits consumed.
  return bytes * 8 - st->huffDecoder->bitsLeft;
}

// What a reduced decoder keeps of an oracle block: the DC, every coefficient
// reached while the next zigzag position is at most limit (a run may carry
// one past it), nothing else. *last: zigzag position of the last kept one.
void KeptOfBlock(const int16_t* a, int limit, int16_t* out, int* last) {
  std::memset(out, 0, 128);
  out[0] = a[0];
  *last = 0;
  // next is the zigzag position the decoder stands at before it reads a symbol. With limit 0 the
  // loop is not entered and the DC alone is kept.
  int next = 1;
  while (next <= limit) {
    int p = next;
    while (p <= 63 && a[TELVJ_NATURAL_ORDER[p]] == 0) ++p;
    if (p > 63) break;
    // A run of sixteen or more zeros is coded as separate symbols, and the limit is tested between
    // them. With limit 18 and the next non-zero value at 20, next goes from 1 to 17, still within
    // the limit, so position 20 is kept. With limit 4 the same run ends the block.
    next += 16 * ((p - next) / 16);  // zero runs of sixteen
    if (next > limit) break;
    out[TELVJ_NATURAL_ORDER[p]] = a[TELVJ_NATURAL_ORDER[p]];
    *last = p;
    next = p + 1;
  }
}

// limit is the last zigzag position at which the decoder still reads a symbol whose value it
// keeps; lastPos says whether its lastCoefPos output is checked too.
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
      // A full-size decoder runs in step on the same file and is the reference for each MCU, for
      // the DC predictors and for the final bit position.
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
        // for_each_mcu drives only dec, so the position of the second decoder has to be set by
        // hand before its call.
        full.st->mcuRowCounter = row;
        full.st->mcuColumn = col;
        TELVJ_DecodeMcu(full.st, fb);
        for (int b = 0; b < dec.st->blocksPerMcu; ++b) {
          int16_t want[64];
          int last;
          KeptOfBlock(fb[b], sc.limit, want, &last);
          // A mismatch is returned as a failed MCU, so it surfaces in failures and needs no
          // counter of its own.
          if (std::memcmp(want, blocks[b], 128) != 0) return 0;
          if (sc.lastPos && dec.st->lastCoefPos[b] != last) ++badLastPos;
        }
        // The predictors must agree after each MCU, including those whose AC coefficients were
        // mostly passed over.
        for (int c = 0; c < 4; ++c)
          if (dec.st->huffDecoder->lastDc[c] != full.st->huffDecoder->lastDc[c]) ++badDc;
        return r;
      });
      EXPECT_EQ(failures, 0);
      EXPECT_EQ(badLastPos, 0);
      EXPECT_EQ(badDc, 0);
      EXPECT_TRUE(SamePlanes(ref, fullPlanes, false));
      // Nothing was made up, and both stop at the same bit of the data.
      EXPECT_EQ(dec.st->huffDecoder->insufficientData, 0);
      // ConsumedBits stops counting at the first marker, so with RSTn markers in the data it would
      // see only the first interval and the comparison would say nothing about the rest.
      if (std::strstr(GetParam().args, "-restart") == nullptr) {
        EXPECT_EQ(ConsumedBits(jpg, dec.st), ConsumedBits(jpg, full.st));
      }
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
      // Four bins hold magnitudes 0 to 3 only, so a larger dequantised value makes the decoder
      // enlarge the array. The 16 bytes are four uint32_t counters.
      for (int k = 0; k < 64; ++k) {
        (*part)[k].positiveBins = (*part)[k].negativeBins = 4;
        (*part)[k].positive = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(16));
        (*part)[k].negative = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(16));
        std::memset((*part)[k].positive, 0, 16);
        std::memset((*part)[k].negative, 0, 16);
      }
    }
  }
  // Frees whatever arrays the entries point at in the end, which need not be the ones the
  // constructor made, as the decoder may have grown them.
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
    // Zero is looked up among the negatives, at index 0 of that array, while lookups in the
    // positive array start at 1. A magnitude beyond the bins counts as no occurrence, for example
    // 9 in an array that is still four long.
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
  // The decoder's own set is put aside and restored after the scan. hist is destroyed before dec,
  // so without the restore dec would be left with a pointer to freed arrays.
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
  // Checking each expected value does not reveal extra entries, so the sums over all bins are
  // compared as well: a count at a value the oracle does not have makes total too large.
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

// The oracle's coefficients in our plane layout.
void OraclePlanes(const EntropyDecoder& dec, const RefHeader& ref, CoefPlanes* out) {
  dec.make_planes(out);
  // Copies the overlap of both layouts, since the stored size of a component can differ from that
  // of our plane. The tests can then address expected blocks with the same gather call as decoded
  // ones.
  for (size_t ci = 0; ci < ref.comps.size() && ci < out->p.size(); ++ci)
    for (int by = 0; by < ref.comps[ci].stored_h && by < out->p[ci].h; ++by)
      for (int bx = 0; bx < ref.comps[ci].stored_w && bx < out->p[ci].w; ++bx)
        std::memcpy(out->p[ci].block(bx, by), ref.comps[ci].block(bx, by), 128);
}

TEST_P(SeqTest, RegionDecodeResumesFromPreScanSnapshots) {
  const Bytes jpg = Encode(GetParam());
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  for (int32_t maxRead : {0, 100}) {
    SCOPED_TRACE(maxRead ? "callback" : "memory");
    EntropyDecoder dec(jpg, maxRead, 0x4000);
    REQUIRE_STATE(dec);
    TELVJ_DecoderInfo* st = dec.st;
    // The snapshot tables have to exist before the pre-scan below, which fills them.
    st->snapshots = static_cast<TELVJ_EntropySnapshot**>(_createEntropyState(st));
    ASSERT_NE(st->snapshots, nullptr);
    CoefPlanes scratch, oracle;
    OraclePlanes(dec, ref, &oracle);
    dec.make_planes(&scratch);
    // The pre-scan covers the whole scan without output blocks; what it leaves behind are the
    // snapshots from which the region decoders resume.
    EXPECT_EQ(dec.for_each_mcu(&scratch, [&](int16_t**, int, int) { return TELVJ_DecodeMcuScan(st, nullptr, 0); }),
              0);
    const int N = st->snapshotInterval;
    // The last column that has a snapshot. With 21 MCUs per row and an interval of 8 it would be
    // 20 / 8 * 8 = 16.
    const int lastSnap = ((st->mcusPerRow - 1) / N) * N;
    int checked = 0, wrong = 0;
    for (int row : {0, st->mcuRowsInScan / 2, st->mcuRowsInScan - 1}) {
      // Starting at the last snapshot and then going back to column 0 makes a run begin elsewhere
      // than the previous one stopped, so the state has to come from a snapshot and not from
      // simply reading on.
      for (int c0 : {lastSnap, 0}) {
        CoefPlanes planes;
        dec.make_planes(&planes);
        for (int col = c0; col < st->mcusPerRow; ++col) {
          int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
          int16_t* want[TELVJ_MAX_MCU_BLOCKS];
          dec.gather(&planes, row, col, blocks);
          dec.gather(&oracle, row, col, want);
          // No row driver is running here, so the position fields are set by hand before each
          // call.
          st->mcuRowCounter = row;
          st->mcuColumn = col;
          st->mcuRowInImcu = 0;
          EXPECT_EQ(TELVJ_DecodeMcuRegion(st, blocks), 1) << "row " << row << " col " << col;
          for (int b = 0; b < st->blocksPerMcu; ++b) {
            ++checked;
            if (std::memcmp(want[b], blocks[b], 128) != 0) ++wrong;
          }
        }
      }
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(wrong, 0);
    // The scaled twins: the twin at every snapshot column (restoring, or
    // standing on the snapshot already), the plain decoder elsewhere.
    struct Twin {
      const char* name;
      TELVJ_McuDecoderFn region, plain;
      int limit;
      int role;
    } twins[] = {
        {"2to1", TELVJ_DecodeMcu_2to1Region, TELVJ_DecodeMcu_2to1, 18, 0},
        {"4to1", TELVJ_DecodeMcu_4to1Region, TELVJ_DecodeMcu_4to1, 4, 0},
        {"8to1", TELVJ_DecodeMcu_8to1Region, TELVJ_DecodeMcu_8to1, 0, 0},
        {"8to3", TELVJ_DecodeMcu_8to3, nullptr, 8, 1},
    };
    for (const Twin& t : twins) {
      SCOPED_TRACE(t.name);
      // 8to3 has no separate region function and does region work under role 1; the other twins
      // are picked by function pointer and run with role 0.
      st->regionRole = t.role;
      int wrongTwin = 0;
      for (int row : {st->mcuRowsInScan - 1, 0, st->mcuRowsInScan / 2}) {
        for (int c0 : {lastSnap, 0}) {
          CoefPlanes planes;
          dec.make_planes(&planes);
          for (int col = c0; col < st->mcusPerRow; ++col) {
            int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
            int16_t* want[TELVJ_MAX_MCU_BLOCKS];
            dec.gather(&planes, row, col, blocks);
            dec.gather(&oracle, row, col, want);
            st->mcuRowCounter = row;
            st->mcuColumn = col;
            st->mcuRowInImcu = 0;
            // At multiples of N the region form runs, and between them the plain form continues
            // from the state it left. 8to3 has no plain partner, so its one function is called at
            // every column.
            const TELVJ_McuDecoderFn fn = (col % N == 0 || !t.plain) ? t.region : t.plain;
            EXPECT_EQ(fn(st, blocks), 1) << "row " << row << " col " << col;
            for (int b = 0; b < st->blocksPerMcu; ++b) {
              int16_t kept[64];
              int last;
              KeptOfBlock(want[b], t.limit, kept, &last);
              if (std::memcmp(kept, blocks[b], 128) != 0) ++wrongTwin;
            }
          }
        }
      }
      EXPECT_EQ(wrongTwin, 0);
      // Back to 0, so that neither the next twin's setup nor the full-size call after the loop
      // inherits the role.
      st->regionRole = 0;
    }
    // A snapshot that was never marked valid fails the MCU.
    st->snapshots[0][0].flags = static_cast<uint8_t>(st->snapshots[0][0].flags & ~TELVJ_SNAP_VALID);
    int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
    dec.gather(&scratch, 0, 0, blocks);
    st->mcuRowCounter = 0;
    st->mcuColumn = 0;
    // Row 0, column 0 depends on exactly the snapshot whose valid bit was just cleared, so the
    // call must report failure instead of resuming from it.
    EXPECT_EQ(TELVJ_DecodeMcuRegion(st, blocks), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SeqTest, ::testing::ValuesIn(kSeqCases),
                         [](const ::testing::TestParamInfo<SeqCase>& i) {
                           std::string n = i.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "7x5 grey" becomes "7x5_grey". Case names must stay
                           // distinct after the replacement.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace

namespace {

// Every sequential decoder over one scan; the number of calls that failed.
int DecodeScanWith(EntropyDecoder& dec, TELVJ_McuDecoderFn fn) {
  CoefPlanes planes;
  // The dequantising and histogram decoders write one contiguous run and would overwrite a pointer
  // table, so they go through the helper that copies the blocks afterwards.
  if (fn == TELVJ_DecodeMcu_Dequant || fn == TELVJ_DecodeMcu_Hist) return DecodeConsecutive(dec, &planes, fn);
  return DecodeWith(dec, &planes, fn);
}

const TELVJ_McuDecoderFn kSeqDecoders[] = {TELVJ_DecodeMcu,      TELVJ_DecodeMcu_Dequant, TELVJ_SkipMcu,
                                           TELVJ_DecodeMcu_2to1, TELVJ_DecodeMcu_8to3,   TELVJ_DecodeMcu_4to1,
                                           TELVJ_DecodeMcu_8to1, TELVJ_FastDecodeMcu};

TEST(EntropyHostile, TruncationInTheLastKilobyteIsReported) {
  for (const char* args : {"-quality 90 -sample 2x2", "-quality 90 -sample 1x1 -restart 2"}) {
    SCOPED_TRACE(args);
    const Bytes jpg = pt::cjpeg(pt::load_corpus("kodak/kodim05.png", 120, 88), args);
    // Keeps jpg.size() - 1024 from wrapping around and the cuts in the tail of the file.
    ASSERT_GT(jpg.size(), 1200u);
    const size_t end = pt::entropy_end(jpg);
    int reported = 0, cuts = 0;
    for (size_t cut = jpg.size() - 1024; cut < jpg.size(); ++cut) {
      const Bytes part(jpg.begin(), jpg.begin() + static_cast<long>(cut));
      // Full-size decoding at every byte, the other decoders at every 5th.
      for (TELVJ_McuDecoderFn fn : kSeqDecoders) {
        if (fn != TELVJ_DecodeMcu && cut % 5 != 0) continue;
        EntropyDecoder dec(part, 0, 0x4000);
        ASSERT_NE(dec.st, nullptr);
        const int failures = DecodeScanWith(dec, fn);
        // Data that ends before the last bytes the scan needs must fail.
        if (fn == TELVJ_DecodeMcu && cut + 2 <= end) {
          // cuts counts the truncations that must be noticed and reported those that were. One
          // failed MCU is enough; the two must end up equal.
          ++cuts;
          if (failures > 0) ++reported;
        }
      }
    }
    EXPECT_EQ(reported, cuts);
  }
}

TEST(EntropyHostile, FlippedBytesNeverReadOutside) {
  const char* argsList[] = {"-quality 80 -sample 2x2", "-quality 95 -sample 1x1 -restart 1",
                            "-quality 50 -sample 2x1 -optimize"};
  pt::Rng rng(77);
  for (const char* args : argsList) {
    const Bytes jpg = pt::cjpeg(pt::load_corpus("kodak/kodim03.png", 96, 64), args);
    ASSERT_FALSE(jpg.empty());
    const std::vector<size_t> m = pt::markers_after_scans(jpg);
    ASSERT_FALSE(m.empty());
    // Flips after the header only, so that every case reaches the decoders.
    size_t start = 0;
    // Each FF DA overwrites start, so it ends behind the last SOS header; with a single scan that
    // is the first byte of entropy-coded data.
    for (size_t i = 0; i + 1 < jpg.size(); ++i)
      if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) start = i + 2 + ((jpg[i + 2] << 8) | jpg[i + 3]);
    for (int iter = 0; iter < 60; ++iter) {
      Bytes bad = jpg;
      const int flips = 1 + static_cast<int>(rng.below(6));
      for (int f = 0; f < flips; ++f) {
        const size_t at = start + rng.below(static_cast<uint32_t>(bad.size() - start));
        // About a third of the flips write FF, which creates markers or broken stuffing in the
        // data and not just wrong codes.
        bad[at] = static_cast<uint8_t>(rng.below(3) == 0 ? 0xFF : rng.next());
      }
      for (TELVJ_McuDecoderFn fn : kSeqDecoders) {
        for (int32_t maxRead : {0, 100}) {
          EntropyDecoder dec(bad, maxRead, 0x4000);
          if (!dec.st) continue;
          const int failures = DecodeScanWith(dec, fn);
          // Any number of failed MCUs up to the whole scan is acceptable. What matters is that
          // each decoder comes back from damaged data, read from memory and in short pieces.
          EXPECT_LE(failures, dec.st->mcusPerRow * dec.st->mcuRowsInScan);
        }
      }
    }
  }
}

}  // namespace

namespace {

struct ProgCase {
  const char* name;
  int w, h;
  bool grey;
  const char* args;
  const char* scans;  // -scans script, or NULL
};

// Per-component DC scans with successive approximation, spectral bands and
// AC refinement down to Al 0.
const char* kScriptSplit =
    "0: 0 0 0 1;\n1: 0 0 0 1;\n2: 0 0 0 1;\n0: 1 5 0 2;\n0: 6 63 0 2;\n1: 1 63 0 1;\n2: 1 63 0 1;\n"
    "0,1,2: 0 0 1 0;\n0: 1 63 2 1;\n0: 1 63 1 0;\n1: 1 63 1 0;\n2: 1 63 1 0;\n";
// A script line reads "components: Ss Se Ah Al". Here the DC starts at Al 3 and takes three
// refinements down to 0; the AC of component 0 also takes three, that of components 1 and 2 two
// each, which makes 15 scans.
const char* kScriptDeep =
    "0,1,2: 0 0 0 3;\n0,1,2: 0 0 3 2;\n0,1,2: 0 0 2 1;\n0,1,2: 0 0 1 0;\n0: 1 9 0 3;\n0: 10 63 0 3;\n"
    "1: 1 63 0 2;\n2: 1 63 0 2;\n0: 1 63 3 2;\n0: 1 63 2 1;\n0: 1 63 1 0;\n1: 1 63 2 1;\n1: 1 63 1 0;\n"
    "2: 1 63 2 1;\n2: 1 63 1 0;\n";

// A null script leaves the scan layout to cjpeg's default for -progressive.
const ProgCase kProgCases[] = {
    {"420", 333, 217, false, "-quality 85 -sample 2x2", nullptr},
    {"444", 333, 217, false, "-quality 92 -sample 1x1", nullptr},
    {"422 restart", 333, 217, false, "-quality 80 -sample 2x1 -restart 3", nullptr},
    {"420 restart rows", 333, 217, false, "-quality 80 -sample 2x2 -restart 1B", nullptr},
    {"grey", 333, 217, true, "-quality 85", nullptr},
    {"7x5", 7, 5, false, "-quality 85 -sample 2x2", nullptr},
    {"1x1", 1, 1, false, "-quality 85", nullptr},
    {"q100", 333, 217, false, "-quality 100 -sample 1x1", nullptr},
    {"script split", 333, 217, false, "-quality 88 -sample 2x2", kScriptSplit},
    {"script deep", 333, 217, false, "-quality 95 -sample 2x1", kScriptDeep},
    {"script restart", 333, 217, false, "-quality 88 -sample 2x2 -restart 2", kScriptSplit},
};

Bytes EncodeProg(const ProgCase& c) {
  pt::Image im = PhotoSized(c.w, c.h);
  if (c.grey) im = Grey(im);
  std::string args = std::string(c.args) + " -progressive";
  if (c.scans) {
    // The case name is hashed into the file name because it may contain spaces, and so that cases
    // with different names do not share a script file.
    const std::string path = pt::tmp_path(std::string("scans_") + std::to_string(std::hash<std::string>()(c.name)));
    pt::write_file(path, c.scans, std::strlen(c.scans));
    args += " -scans '" + path + "'";
  }
  return pt::cjpeg(im, args);
}

enum class Variant { kPlain, kScan, kCombined };

TELVJ_McuDecoderFn ProgFn(const TELVJ_DecoderInfo* st, Variant v) {
  // Ss 0 means a DC scan and a non-zero Ah a refinement, so the script line "0: 1 63 2 1" selects
  // an AC refinement decoder. Both values change from scan to scan, so the function has to be
  // picked again after next_scan.
  const bool dc = st->Ss == 0, refine = st->Ah != 0;
  if (v == Variant::kCombined) return refine ? TELVJ_ProgDecodeMcuRefine : TELVJ_ProgDecodeMcu;
  if (v == Variant::kPlain) {
    if (dc) return refine ? TELVJ_ProgDecodeMcuRefine_DC : TELVJ_ProgDecodeMcu_DC;
    return refine ? TELVJ_ProgDecodeMcuRefine_AC : TELVJ_ProgDecodeMcu_AC;
  }
  if (dc) return refine ? TELVJ_ProgDecodeMcuRefine_DCScan : TELVJ_ProgDecodeMcu_DCScan;
  return refine ? TELVJ_ProgDecodeMcuRefine_ACScan : TELVJ_ProgDecodeMcu_ACScan;
}

TELVJ_McuDecoderFn RegionFn(const TELVJ_DecoderInfo* st) {
  const bool dc = st->Ss == 0, refine = st->Ah != 0;
  if (dc) return refine ? TELVJ_ProgDecodeMcuRefine_DCRegion : TELVJ_ProgDecodeMcu_DCRegion;
  return refine ? TELVJ_ProgDecodeMcuRefine_ACRegion : TELVJ_ProgDecodeMcu_ACRegion;
}

// MCU rows of the scan in one iMCU row: a single-component scan of a
// component with vertical factor v has v block rows per iMCU row.
int RowsPerImcu(const TELVJ_DecoderInfo* st) {
  // A file with one component counts as 1 whatever its sampling factors. A scan of luma alone in a
  // 4:2:0 file gives 2.
  if (st->componentsInScan != 1 || st->componentCount == 1) return 1;
  return st->components[st->scanComponentIndex].vSampling;
}

class ProgTest : public ::testing::TestWithParam<ProgCase> {};

#define REQUIRE_PROG_STATE(dec) ASSERT_NE((dec).st, nullptr)

TEST_P(ProgTest, AllScansMatchOracle) {
  const Bytes jpg = EncodeProg(GetParam());
  ASSERT_FALSE(jpg.empty());
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  ASSERT_TRUE(ref.progressive);
  // The per-band decoders from memory and through short reads, and the
  // decoders that take either band.
  const std::pair<int32_t, Variant> roads[] = {
      {0, Variant::kPlain}, {100, Variant::kPlain}, {0, Variant::kCombined}};
  for (const auto& road : roads) {
    const int32_t maxRead = road.first;
    SCOPED_TRACE(road.second == Variant::kCombined ? "combined" : (maxRead ? "callback" : "memory"));
    EntropyDecoder dec(jpg, maxRead, 0);
    REQUIRE_PROG_STATE(dec);
    // One set of planes serves all scans, because a refinement scan works on the coefficients that
    // earlier scans left there.
    CoefPlanes planes;
    dec.make_planes(&planes);
    int scans = 0, failures = 0;
    do {
      ++scans;
      const TELVJ_McuDecoderFn fn = ProgFn(dec.st, road.second);
      failures += dec.for_each_mcu(&planes, [&](int16_t** blocks, int, int) { return fn(dec.st, blocks); });
      EXPECT_EQ(dec.st->huffDecoder->insufficientData, 0) << "scan " << scans;
    } while (dec.next_scan());
    EXPECT_EQ(failures, 0);
    EXPECT_GT(scans, 1);
    EXPECT_TRUE(SamePlanes(ref, planes, false));
  }
}

// The Scan forms save snapshots without changing what is decoded; a Region
// form restarted at a snapshot column decodes the rest of the row exactly as
// the uninterrupted scan did.
TEST_P(ProgTest, SnapshotsResumeRowsExactly) {
  const Bytes jpg = EncodeProg(GetParam());
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  EntropyDecoder dec(jpg, 0, 0);
  REQUIRE_PROG_STATE(dec);
  TELVJ_DecoderInfo* st = dec.st;
  CoefPlanes planes;
  dec.make_planes(&planes);
  // Each scan owns v consecutive snapshot tables, one per MCU row inside an iMCU row; tableBase is
  // the first one of the current scan.
  int tableBase = 0, failures = 0, resumed = 0;
  do {
    const int v = RowsPerImcu(st);
    // Ends the test before a script with too many scans can index past the tables. The deep script
    // needs 15, as its 2x1 sampling gives v = 1 in each scan.
    ASSERT_LT(tableBase + v, 30);
    // Refinement depends on the values already present, so a resumed row has to start from this
    // copy and not from the finished result.
    CoefPlanes before = planes;
    const TELVJ_McuDecoderFn fn = ProgFn(st, Variant::kScan);
    auto place = [&](int row) {
      // With v = 2, row 5 belongs to iMCU row 2 and uses the second table of the scan, tableBase +
      // 1.
      st->mcuRowCounter = row / v;
      st->snapshotTableIndex = tableBase + row % v;
    };
    failures += dec.for_each_mcu(&planes, [&](int16_t** blocks, int row, int col) {
      place(row);
      const int32_t r = fn(st, blocks);
      // The row driver marks a snapshot valid once its MCU is decoded.
      if (r && col % st->snapshotInterval == 0) {
        // The test takes over that step here, and only for calls that succeeded.
        TELVJ_EntropySnapshot** t = st->progSnapshots[st->snapshotTableIndex];
        t[st->mcuRowCounter][col / st->snapshotInterval].flags |= TELVJ_SNAP_VALID;
      }
      return r;
    });
    // Resume a few rows from their last snapshot column onto the planes as
    // they were before this scan.
    const int interval = st->snapshotInterval;
    const int startCol = ((st->mcusPerRow - 1) / interval) * interval;
    // Steps by about a third of the rows: 14 rows give 0, 5 and 10, a single row gives just row 0.
    for (int row = 0; row < st->mcuRowsInScan; row += 1 + st->mcuRowsInScan / 3) {
      CoefPlanes again = before;
      const TELVJ_McuDecoderFn region = RegionFn(st);
      for (int col = startCol; col < st->mcusPerRow; ++col) {
        int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
        dec.gather(&again, row, col, blocks);
        place(row);
        st->mcuColumn = col;
        EXPECT_EQ(region(st, blocks), 1) << "row " << row << " col " << col;
        int16_t* want[TELVJ_MAX_MCU_BLOCKS];
        dec.gather(&planes, row, col, want);
        for (int b = 0; b < st->blocksPerMcu; ++b)
          EXPECT_EQ(std::memcmp(want[b], blocks[b], 128), 0) << "row " << row << " col " << col << " block " << b;
      }
      ++resumed;
    }
    tableBase += v;
  } while (dec.next_scan());
  EXPECT_EQ(failures, 0);
  EXPECT_GT(resumed, 0);
  EXPECT_TRUE(SamePlanes(ref, planes, false));
}

INSTANTIATE_TEST_SUITE_P(Files, ProgTest, ::testing::ValuesIn(kProgCases),
                         [](const ::testing::TestParamInfo<ProgCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace

namespace {

// Runs every scan with the plain progressive decoders; per MCU, check(fn,
// before, after, result) sees the blocks around each call.
template <typename Check>
void DecodeProgressive(const Bytes& jpg, Check check) {
  EntropyDecoder dec(jpg, 0, 0);
  // Returns without a single call of check when the decoder could not be set up, so a caller that
  // relies on results has to count them.
  if (!dec.st) return;
  CoefPlanes planes;
  dec.make_planes(&planes);
  do {
    const TELVJ_McuDecoderFn fn = ProgFn(dec.st, Variant::kPlain);
    const bool refineAc = dec.st->Ss != 0 && dec.st->Ah != 0;
    dec.for_each_mcu(&planes, [&](int16_t** blocks, int, int) {
      // Only the first block is watched. That covers AC scans completely, since they carry one
      // component and so one block per MCU.
      int16_t before[64];
      if (blocks[0]) std::memcpy(before, blocks[0], sizeof(before));
      const int32_t r = fn(dec.st, blocks);
      if (blocks[0]) check(refineAc, before, blocks[0], r);
      return r;
    });
  } while (dec.next_scan());
}

TEST(EntropyHostile, FailedRefinementLeavesNoNewCoefficient) {
  const Bytes jpg = EncodeProg({"split", 160, 112, false, "-quality 90 -sample 2x2", kScriptSplit});
  ASSERT_FALSE(jpg.empty());
  const std::vector<size_t> ends = pt::markers_after_scans(jpg);
  // kScriptSplit has 12 scans, and each contributes the position where its data ends.
  ASSERT_GE(ends.size(), 12u);
  // Cut inside the last AC refinement scans (Al 1 -> 0): the MCU that runs
  // out of data fails and must take back the coefficients it set.
  int failedRefines = 0, leftovers = 0;
  // With 12 ends, the first cut lies 40 bytes past the end of the ninth scan. The cuts therefore
  // fall into the last three scans, one AC refinement per component.
  for (size_t cut = ends[ends.size() - 4] + 40; cut < ends.back(); cut += 37) {
    const Bytes part(jpg.begin(), jpg.begin() + static_cast<long>(cut));
    DecodeProgressive(part, [&](bool refineAc, const int16_t* before, const int16_t* after, int32_t r) {
      if (!refineAc || r != 0) return;
      ++failedRefines;
      for (int k = 0; k < 64; ++k)
        if (before[k] == 0 && after[k] != 0) ++leftovers;
    });
  }
  // Without at least one failed refinement the check for leftovers would hold for lack of cases.
  EXPECT_GT(failedRefines, 0);
  EXPECT_EQ(leftovers, 0);
}

TEST(EntropyHostile, ProgressiveFlipsAndCutsNeverReadOutside) {
  pt::Rng rng(99);
  for (const char* scans : {static_cast<const char*>(nullptr), kScriptSplit}) {
    const Bytes jpg = EncodeProg({"p", 96, 64, false, "-quality 85 -sample 2x2 -restart 2", scans});
    ASSERT_FALSE(jpg.empty());
    for (int iter = 0; iter < 40; ++iter) {
      Bytes bad = jpg;
      const int flips = 1 + static_cast<int>(rng.below(5));
      for (int f = 0; f < flips; ++f) {
        // Positions run from a third of the file to its last byte, so headers of later scans can
        // be hit as well as data.
        const size_t at = jpg.size() / 3 + rng.below(static_cast<uint32_t>(jpg.size() * 2 / 3));
        bad[at] = static_cast<uint8_t>(rng.below(3) == 0 ? 0xFF : rng.next());
      }
      // Every fourth input also loses its tail, though less than half of the file.
      if (iter % 4 == 0) bad.resize(bad.size() - rng.below(static_cast<uint32_t>(bad.size() / 2)));
      // The callback ignores what it is given: no result is asserted, the runs only have to
      // finish.
      DecodeProgressive(bad, [](bool, const int16_t*, const int16_t*, int32_t) {});
    }
  }
}

}  // namespace

namespace {

// A window that starts at MCU row 8 of a file whose restart interval is one
// MCU row: rows above it are passed over interval by interval without a
// symbol decoded, and row 8 decodes from the data after RST7.
TEST(EntropyRestart, WindowSkipsWholeIntervals) {
  const Bytes jpg = pt::cjpeg(Photo(), "-quality 85 -sample 2x2 -restart 1");
  RefHeader ref;
  ASSERT_TRUE(Reference(jpg, &ref));
  EntropyDecoder dec(jpg, 0, 0);
  ASSERT_NE(dec.st, nullptr);
  TELVJ_DecoderInfo* st = dec.st;
  // The counts expected below rely on one interval being exactly one MCU row.
  ASSERT_EQ(st->restartInterval, st->mcusPerRow);
  dec.d->partial = 1;
  dec.d->partialX = 0;
  // partialFirstRow is in pixel lines: 8 MCU rows of 16 lines at 4:2:0 make it 128.
  dec.d->partialFirstRow = 8 * st->mcuHeight;
  dec.d->restartSkip = 1;
  dec.d->sampleSize = 1;
  CoefPlanes planes, oracle;
  OraclePlanes(dec, ref, &oracle);
  dec.make_planes(&planes);
  int results[3] = {0, 0, 0};
  dec.for_each_mcu(&planes, [&](int16_t** blocks, int row, int) {
    if (row < 8) {
      // The first call in a row passes over the interval and returns 1; the remaining calls of
      // that row return 2. With 21 MCUs per row that makes 8 ones and 160 twos. Both are turned
      // into success for for_each_mcu, while 0 stays a failure.
      const int32_t r = TELVJ_SkipMcuUsingRST(st);
      if (r >= 0 && r <= 2) ++results[r];
      return r != 0 ? 1 : 0;
    }
    return TELVJ_DecodeMcu(st, blocks);
  });
  EXPECT_EQ(results[1], 8);
  EXPECT_EQ(results[2], 8 * (st->mcusPerRow - 1));
  EXPECT_EQ(results[0], 0);
  int wrong = 0;
  for (int row = 0; row < st->mcuRowsInScan; ++row)
    for (int col = 0; col < st->mcusPerRow; ++col) {
      int16_t* got[TELVJ_MAX_MCU_BLOCKS];
      int16_t* want[TELVJ_MAX_MCU_BLOCKS];
      dec.gather(&planes, row, col, got);
      dec.gather(&oracle, row, col, want);
      for (int b = 0; b < st->blocksPerMcu; ++b) {
        static const int16_t zero[64] = {};
        // Rows 0 to 7 must still be zero, as none of their symbols was decoded. From row 8 on the
        // blocks equal the oracle's, DC included, so the predictions were reset at the marker.
        if (std::memcmp(row < 8 ? zero : want[b], got[b], 128) != 0) ++wrong;
      }
    }
  EXPECT_EQ(wrong, 0);
  // The same window through the decoder itself: rows above it untouched.
  EntropyDecoder dec2(jpg, 0, 0);
  ASSERT_NE(dec2.st, nullptr);
  dec2.d->partial = 1;
  dec2.d->partialFirstRow = 8 * dec2.st->mcuHeight;
  dec2.d->restartSkip = 1;
  dec2.d->sampleSize = 1;
  CoefPlanes planes2;
  dec2.make_planes(&planes2);
  // TELVJ_DecodeMcu is called for every MCU here, so passing over the rows above the window is the
  // decoder's own work and not the test's.
  EXPECT_EQ(dec2.for_each_mcu(&planes2, [&](int16_t** blocks, int, int) { return TELVJ_DecodeMcu(dec2.st, blocks); }),
            0);
  EXPECT_EQ(planes2.p[0].c, planes.p[0].c);
}

}  // namespace

namespace {

TEST(EntropyRestart, SameCoefficientsWithAndWithoutRestartMarkers) {
  const pt::Image& im = Photo();
  CoefPlanes base;
  bool haveBase = false;
  // Markers change only the entropy-coded data, so the four encodes hold equal coefficients. They
  // have no markers, one per MCU row, one per 7 MCUs and one per MCU.
  for (const char* restart : {"", " -restart 1", " -restart 7B", " -restart 1B"}) {
    SCOPED_TRACE(restart);
    const Bytes jpg = pt::cjpeg(im, std::string("-quality 80 -sample 2x2") + restart);
    for (int32_t maxRead : {0, 100}) {
      EntropyDecoder dec(jpg, maxRead, 0);
      ASSERT_NE(dec.st, nullptr);
      CoefPlanes planes;
      EXPECT_EQ(DecodeWith(dec, &planes, TELVJ_DecodeMcu), 0);
      // The first decode, without markers and from memory, becomes the reference for the seven
      // that follow.
      if (!haveBase) {
        base = planes;
        haveBase = true;
        continue;
      }
      ASSERT_EQ(planes.p.size(), base.p.size());
      for (size_t ci = 0; ci < planes.p.size(); ++ci) EXPECT_EQ(planes.p[ci].c, base.p[ci].c) << ci;
    }
  }
}

}  // namespace
