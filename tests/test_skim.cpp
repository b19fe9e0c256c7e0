// The skim of the rows above a window (TELVJ_SkimMcus, whole runs of MCUs
// with the entropy state in registers) against TELVJ_SkipMcu one MCU at a
// time and against a full decode: after every run the reader, bit buffer,
// DC predictions and restart count equal TELVJ_SkipMcu's, and the data bit
// reached and the DC predictions equal those of TELVJ_DecodeMcu. Files of
// our encoder with and without restart markers, odd sizes, a quality that
// brings codes longer than the skip table resolves, damaged and cut-off
// data; from memory and through short reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "platform/os_internal.h"
#include "support/common_enc.h"
#include "support/entropy_util.h"

namespace {

using pt::Bytes;
using pt::CoefPlanes;
using pt::EntropyDecoder;

struct Fix {
  const char* name;
  int w, h, fmt, quality;
  bool restarts;
  enum { kWhole, kDamaged, kCut, kMarkers } harm;
};

const Fix kFixtures[] = {
    {"420 large", 640, 336, TELV_COLOR_I420, 92, false, Fix::kWhole},  // several 16-KB chunks
    {"444 odd", 137, 75, TELV_COLOR_YUV444P, 90, false, Fix::kWhole},
    {"420 q100", 328, 200, TELV_COLOR_I420, 100, false, Fix::kWhole},  // long codes, big values
    {"422 restarts", 208, 96, TELV_COLOR_YUV422P, 92, true, Fix::kWhole},
    {"grey restarts", 152, 64, TELV_COLOR_GRAY8, 92, true, Fix::kWhole},
    {"420 damaged", 640, 336, TELV_COLOR_I420, 92, false, Fix::kDamaged},
    {"420 cut", 320, 240, TELV_COLOR_I420, 92, false, Fix::kCut},
    {"420 markers", 640, 336, TELV_COLOR_I420, 92, false, Fix::kMarkers},
};

void PrintTo(const Fix& f, std::ostream* os) { *os << f.name; }

Bytes Encode(const Fix& f) {
  pt::Image im = pt::synthetic(f.w, f.h, 3, static_cast<uint32_t>(f.w * 7 + f.h));
  Bytes px = pt::enc_make_input(im, f.fmt);
  RawInfo raw = pt::enc_raw(f.w, f.h, f.fmt, &px);
  if (f.restarts) {
    raw.stripMode = 1;
    raw.fullHeight = f.h;
  }
  Bytes jpg = pt::enc_to_buffer(&raw, f.quality);
  size_t scan = 0;
  pt::jpeg_segments(jpg, &scan);
  const size_t end = pt::entropy_end(jpg);
  if (f.harm == Fix::kDamaged) {
    // Bytes changed here and there in the data (never into a marker).
    for (size_t i = scan + 97; i + 2 < end; i += 1531)
      if (jpg[i] != 0xFF && jpg[i - 1] != 0xFF) jpg[i] = static_cast<uint8_t>(jpg[i] ^ 0x5A) == 0xFF ? 0x11 : jpg[i] ^ 0x5A;
  } else if (f.harm == Fix::kMarkers) {
    // Stray markers in the data: one with fill bytes early in a chunk, a
    // restart marker where none belongs, and one a few hundred bytes
    // before a chunk's end.
    const size_t at[] = {scan + 3000, scan + (end - scan) / 2, scan + 16384 - 300};
    const uint8_t code[] = {0xD3, 0xD5, 0xC4};
    for (int i = 0; i < 3; ++i) {
      size_t k = at[i];
      while (jpg[k - 1] == 0xFF) ++k;
      jpg[k] = 0xFF;
      if (i == 0) jpg[++k] = 0xFF;
      jpg[k + 1] = code[i];
    }
  } else if (f.harm == Fix::kCut) {
    jpg.resize(scan + (end - scan) * 2 / 3);
  }
  return jpg;
}

struct Place {
  int32_t pos, bytesLeft, bitsLeft, marker, restartsToGo, insufficient;
  uint32_t buf;
  int32_t dc[4];
  bool operator==(const Place& o) const {
    return pos == o.pos && bytesLeft == o.bytesLeft && bitsLeft == o.bitsLeft && marker == o.marker &&
           restartsToGo == o.restartsToGo && insufficient == o.insufficient && buf == o.buf &&
           std::memcmp(dc, o.dc, sizeof dc) == 0;
  }
};

std::ostream& operator<<(std::ostream& os, const Place& p) {
  return os << "pos " << p.pos << " left " << p.bytesLeft << " bits " << p.bitsLeft << " buf " << std::hex << p.buf
            << std::dec << " marker " << p.marker << " rst " << p.restartsToGo << " dc " << p.dc[0] << "," << p.dc[1]
            << "," << p.dc[2];
}

Place PlaceOf(const TELVJ_DecoderInfo* st) {
  const TELVJ_HuffDecoder* hd = st->huffDecoder;
  Place p = {st->stream->position, st->reader->bytesLeft, hd->bitsLeft, st->unreadMarker, hd->restartsToGo,
             hd->insufficientData, hd->bitBuffer, {0, 0, 0, 0}};
  std::memcpy(p.dc, hd->lastDc, sizeof p.dc);
  return p;
}

// Whether the reader has met a marker: from there the fast path makes up
// zero bits, which its buffer holds as if they were data.
bool MetMarker(const TELVJ_DecoderInfo* st) {
  const TELV_StreamReader* rd = st->reader;
  return st->unreadMarker != 0 || st->huffDecoder->insufficientData ||
         (rd->bytesLeft >= 2 && rd->buffer[0] == 0xFF && rd->buffer[1] != 0);
}

int64_t DataBit(const Bytes& jpg, const TELVJ_DecoderInfo* st) {
  return pt::data_bit(jpg, st->stream->position, st->reader->bytesLeft, st->huffDecoder->bitsLeft);
}

class SkimTest : public ::testing::TestWithParam<Fix> {};

TEST_P(SkimTest, RunsEndWhereSkipMcuAndAFullDecodeEnd) {
  const Fix& f = GetParam();
  const Bytes jpg = Encode(f);
  for (int32_t maxRead : {0, 97}) {
    SCOPED_TRACE(maxRead ? "short reads" : "memory");
    EntropyDecoder full(jpg, maxRead, 0x4000), skip(jpg, maxRead, 0x4000), skim(jpg, maxRead, 0x4000);
    ASSERT_NE(skim.st, nullptr);
    ASSERT_NE(skim.st->huffDecoder->blockSkip[0], nullptr);
    CoefPlanes planes;
    full.make_planes(&planes);
    const int rows = skim.st->mcuRowsInScan, cols = skim.st->mcusPerRow;
    int skipFailures = 0, skimFailures = 0, fullFailures = 0;
    bool metMarker = false;
    for (int row = 0; row < rows; ++row) {
      // Runs of several lengths: one MCU, a few, the rest of the row.
      const int cuts[] = {1, 3, cols};
      int col = 0;
      for (int k = 0; col < cols; ++k) {
        const int end = std::min(cols, col + cuts[k % 3]);
        for (int c = col; c < end; ++c) {
          for (EntropyDecoder* e : {&full, &skip}) {
            e->st->mcuRowCounter = row;
            e->st->mcuRowInImcu = 0;
            e->st->mcuColumn = c;
          }
          int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
          full.gather(&planes, row, c, blocks);
          fullFailures += TELVJ_DecodeMcu(full.st, blocks) != 1;
          skipFailures += TELVJ_SkipMcu(skip.st, blocks) != 1;
        }
        // A failing MCU is passed as the row controllers pass it.
        skim.st->mcuRowCounter = row;
        skim.st->mcuRowInImcu = 0;
        for (int c = col; c < end;) {
          skim.st->mcuColumn = c;
          const int32_t n = TELVJ_SkimMcus(skim.st, end - c);
          ASSERT_GE(n, 0);
          ASSERT_LE(n, end - c);
          c += n;
          if (c < end) {
            ++skimFailures;
            ++c;
          }
        }
        // The same place in the data, not the same buffer: the skim holds
        // fewer bits than TELVJ_SkipMcu fills to.
        Place a = PlaceOf(skim.st), b = PlaceOf(skip.st);
        metMarker = metMarker || MetMarker(skip.st);
        if (!metMarker) {
          ASSERT_EQ(DataBit(jpg, skim.st), DataBit(jpg, skip.st)) << "row " << row << " MCUs " << col << ".." << end - 1;
        }
        a.pos = b.pos, a.bytesLeft = b.bytesLeft, a.bitsLeft = b.bitsLeft, a.buf = b.buf;
        ASSERT_EQ(a, b) << "row " << row << " MCUs " << col << ".." << end - 1;
        ASSERT_EQ(skipFailures, skimFailures) << "row " << row << " MCUs " << col << ".." << end - 1;
        if (!fullFailures && !f.restarts && !metMarker) {
          ASSERT_EQ(DataBit(jpg, skim.st), DataBit(jpg, full.st)) << "row " << row << " MCU " << end - 1;
          ASSERT_EQ(0, std::memcmp(skim.st->huffDecoder->lastDc, full.st->huffDecoder->lastDc, 4 * sizeof(int32_t)));
        }
        col = end;
      }
    }
    EXPECT_EQ(skipFailures, fullFailures);
    if (f.harm == Fix::kCut) {
      EXPECT_GT(skimFailures, 0) << "the cut should reach the data";
    } else {
      EXPECT_EQ(skimFailures, 0);
    }
  }
}

// A band that starts where the skim left off (its mid point is the skim's
// state after the MCUs above it) decodes what the whole decode decodes from
// there: bands from every MCU row, and from the MCUs around the places
// where the reader takes a new 16-KB chunk (a skim that ends a few MCUs
// before, at or after a chunk's end: its last MCUs go one by one, the next
// chunk's first from a fresh segment); files whole, damaged, cut and with
// stray markers, from memory and through short reads.
TEST_P(SkimTest, BandsStartedFromTheSkimDecodeAsTheWholeDecode) {
  const Fix& f = GetParam();
  const Bytes jpg = Encode(f);
  for (int32_t maxRead : {0, 97}) {
    SCOPED_TRACE(maxRead ? "short reads" : "memory");
    EntropyDecoder full(jpg, maxRead, 0);
    ASSERT_NE(full.st, nullptr);
    CoefPlanes whole;
    full.make_planes(&whole);
    const int rows = full.st->mcuRowsInScan, cols = full.st->mcusPerRow, total = rows * cols;
    std::vector<int32_t> results;
    std::vector<int> starts;
    for (int row = 1; row < rows; ++row) starts.push_back(row * cols);
    int32_t chunkPos = full.st->stream->position;
    int edges = 0;
    full.for_each_mcu(&whole, [&](int16_t** blocks, int, int) {
      results.push_back(TELVJ_DecodeMcu(full.st, blocks));
      // The first few chunks (short reads take many).
      if (full.st->stream->position != chunkPos && ++edges <= 4) {
        chunkPos = full.st->stream->position;
        const int m = static_cast<int>(results.size()) - 1;
        for (int k = m - 6; k <= m + 6; ++k)
          if (k > 0 && k < total) starts.push_back(k);
      }
      return results.back();
    });
    if (f.harm == Fix::kWhole && !f.restarts && jpg.size() > 40000) {
      EXPECT_GT(edges, 1);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (int start : starts) {
      SCOPED_TRACE("band from MCU " + std::to_string(start));
      EntropyDecoder band(jpg, maxRead, 0x4000);
      CoefPlanes planes;
      band.make_planes(&planes);
      for (int m = 0; m < start;) {
        const int row = m / cols, end = std::min((row + 1) * cols, start);
        band.st->mcuRowCounter = row;
        band.st->mcuRowInImcu = 0;
        band.st->mcuColumn = m % cols;
        m += TELVJ_SkimMcus(band.st, end - m);
        if (m < end) ++m;  // passed as the row controllers pass it
      }
      for (int m = start; m < total; ++m) {
        int16_t* a[TELVJ_MAX_MCU_BLOCKS];
        int16_t* b[TELVJ_MAX_MCU_BLOCKS];
        band.at(&planes, m / cols, m % cols, b);
        full.gather(&whole, m / cols, m % cols, a);
        ASSERT_EQ(TELVJ_DecodeMcu(band.st, b), results[static_cast<size_t>(m)]) << "MCU " << m;
        for (int32_t k = 0; k < band.st->blocksPerMcu; ++k)
          ASSERT_TRUE(std::equal(a[k], a[k] + 64, b[k])) << "MCU " << m << " block " << k;
      }
    }
  }
}

// One decode through the public call at `threads` into out (RGBA pixels,
// or coefficients with histograms counted into bins when coefficients is
// set); the call's result and the threads it started.
struct PoolRun {
  int32_t ok = 0;
  uint32_t threads = 0;
};
PoolRun PoolDecode(const Bytes& jpg, int w, int h, int threads, bool coefficients, Bytes* out,
                   std::vector<uint32_t>* bins) {
  PoolRun r;
  // The root's set: 2 parts x 64 positions x 2 sides of as many bins as a
  // merge takes, so that none grows (and frees) an array of ours.
  constexpr uint32_t kBins = 16384;
  CoefHistogram recs[2][64];
  if (coefficients) {
    bins->assign(2 * 64 * 2 * kBins, 0);
    for (int p = 0; p < 2; ++p)
      for (int i = 0; i < 64; ++i) {
        recs[p][i].positiveBins = recs[p][i].negativeBins = kBins;
        recs[p][i].positive = &(*bins)[((p * 64 + i) * 2) * kBins];
        recs[p][i].negative = &(*bins)[((p * 64 + i) * 2 + 1) * kBins];
      }
  }
  CoefHistogramSet set = {recs[0], recs[1]};
  const uint32_t before = TELV_OsThreadsStarted();
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()),
                                            coefficients ? TELV_COLOR_DCT : TELV_COLOR_RGBA8888, 0);
  if (!d) return r;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  size_t bytes = static_cast<size_t>(w) * h * 4;
  if (coefficients) {
    const size_t mw = 8 * info.maxHSampling, mh = 8 * info.maxVSampling;
    bytes = (w + mw - 1) / mw * ((h + mh - 1) / mh) * info.blocksPerMcu * 128;
    d->histogramMode = 1;
    d->coefHistograms = &set;
  }
  out->assign(bytes, 0xA5);
  d->threadCount = threads;
  r.ok = ZAVROTELV_PDecodeJPEG(d, out->data(), w, h, 1);
  d->coefHistograms = nullptr;
  ZAVROTELV_DestroyDecInfo(d);
  r.threads = TELV_OsThreadsStarted() - before;
  return r;
}

// Through the public call: a threaded decode on the pool road (the calling
// thread skims, the bands start from its mid points) gives the one-thread
// result and bytes, for files whole, damaged, with stray markers and cut;
// and so do the coefficients and histograms of the coefficient road, which
// skims the rows above its bands too.
TEST(SkimPoolRoad, ThreadedDecodesOfHarmedFilesEqualOneThread) {
  struct Case {
    Fix f;
    bool coefficients;
  };
  const Case kCases[] = {
      {{"whole", 1040, 1100, TELV_COLOR_I420, 92, false, Fix::kWhole}, false},
      {{"damaged", 1040, 1100, TELV_COLOR_I420, 92, false, Fix::kDamaged}, false},
      {{"markers", 1040, 1100, TELV_COLOR_I420, 92, false, Fix::kMarkers}, false},
      {{"cut", 1040, 1100, TELV_COLOR_I420, 92, false, Fix::kCut}, false},
      {{"whole q95, coefficients", 1040, 1100, TELV_COLOR_I420, 95, false, Fix::kWhole}, true},
      {{"damaged, coefficients", 1040, 1100, TELV_COLOR_I420, 92, false, Fix::kDamaged}, true},
      {{"markers, coefficients", 1040, 1100, TELV_COLOR_I420, 92, false, Fix::kMarkers}, true},
      {{"cut, coefficients", 1040, 1100, TELV_COLOR_I420, 92, false, Fix::kCut}, true},
      {{"4:2:2 restarts, coefficients", 1040, 1100, TELV_COLOR_YUV422P, 92, true, Fix::kWhole}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.f.name);
    const Bytes jpg = Encode(c.f);
    Bytes out[2];
    std::vector<uint32_t> bins[2];
    const PoolRun one = PoolDecode(jpg, c.f.w, c.f.h, 1, c.coefficients, &out[0], &bins[0]);
    const PoolRun four = PoolDecode(jpg, c.f.w, c.f.h, 4, c.coefficients, &out[1], &bins[1]);
    EXPECT_GE(four.threads, 4u) << "the pool road";
    ASSERT_EQ(four.ok, one.ok);
    if (one.ok) {
      EXPECT_TRUE(out[0] == out[1]);
      EXPECT_TRUE(bins[0] == bins[1]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SkimTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fix>& i) {
                           std::string s = i.param.name;
                           for (char& c : s)
                             if (c == ' ') c = '_';
                           return s;
                         });

}  // namespace
