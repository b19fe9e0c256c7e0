// Two-thread MCU decoders against the single-thread ones over files of our
// own encoder with and without restart markers, from memory and through
// short reads: the strict full-size decoder's coefficients, the skipper's
// and the recorder's entropy positions and DC differences, the DC-only
// synchronising decoder; the recorder's limit, its flags after a marker,
// and the synchronisation test's outcomes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jpegdec/entropy/mcu_dual.h"
#include "support/common_enc.h"
#include "support/entropy_util.h"

namespace {

using pt::Bytes;
using pt::CoefPlanes;
using pt::EntropyDecoder;

struct Fix {
  const char* name;
  int w, h, fmt;
  bool restarts;
};

const Fix kFixtures[] = {
    {"420", 200, 120, TELV_COLOR_I420, false},
    {"444", 136, 72, TELV_COLOR_YUV444P, false},
    {"422 restarts", 208, 96, TELV_COLOR_YUV422P, true},
    {"grey restarts", 152, 64, TELV_COLOR_GRAY8, true},
    {"420 large", 640, 320, TELV_COLOR_I420, false},  // spans several 16-KB chunks
};

Bytes Encode(const Fix& f) {
  pt::Image im = pt::synthetic(f.w, f.h, 3, static_cast<uint32_t>(f.w + f.h));
  Bytes px = pt::enc_make_input(im, f.fmt);
  RawInfo raw = pt::enc_raw(f.w, f.h, f.fmt, &px);
  if (f.restarts) {
    raw.stripMode = 1;
    raw.fullHeight = f.h;
  }
  return pt::enc_to_buffer(&raw, 92);
}

// Runs fn over every MCU of the scan; the number of results other than 1.
int Walk(EntropyDecoder& dec, CoefPlanes* planes, const std::function<int32_t(int16_t**, int, int)>& fn) {
  dec.make_planes(planes);
  return dec.for_each_mcu(planes, fn);
}

::testing::AssertionResult SamePlanes(const CoefPlanes& a, const CoefPlanes& b) {
  if (a.p.size() != b.p.size()) return ::testing::AssertionFailure() << "component count";
  for (size_t ci = 0; ci < a.p.size(); ++ci)
    if (a.p[ci].c != b.p[ci].c) {
      size_t i = 0;
      while (a.p[ci].c[i] == b.p[ci].c[i]) ++i;
      return ::testing::AssertionFailure() << "component " << ci << " block " << i / 64 << " coef " << i % 64 << ": "
                                           << a.p[ci].c[i] << " != " << b.p[ci].c[i];
    }
  return ::testing::AssertionSuccess();
}

// The reader's and entropy decoder's place after an MCU.
struct Place {
  int32_t pos, bytesLeft, bitsLeft, marker;
  uint32_t buf;
  int32_t dc[4];
  bool operator==(const Place& o) const {
    return pos == o.pos && bytesLeft == o.bytesLeft && bitsLeft == o.bitsLeft && marker == o.marker && buf == o.buf &&
           std::memcmp(dc, o.dc, sizeof dc) == 0;
  }
};

Place PlaceOf(const TELVJ_DecoderInfo* st) {
  Place p = {st->stream->position, st->reader->bytesLeft, st->huffDecoder->bitsLeft, st->unreadMarker,
             st->huffDecoder->bitBuffer, {0, 0, 0, 0}};
  std::memcpy(p.dc, st->huffDecoder->lastDc, sizeof p.dc);
  return p;
}

int64_t DataBit(const Bytes& jpg, int32_t pos, int32_t bytesLeft, int32_t bitsLeft) {
  return pt::data_bit(jpg, pos, bytesLeft, bitsLeft);
}

int TotalMcus(const TELVJ_DecoderInfo* st) { return st->mcusPerRow * st->mcuRowsInScan; }

class DualTest : public ::testing::TestWithParam<Fix> {};

TEST_P(DualTest, StrictFullSizeDecoderEqualsDecodeMcu) {
  const Bytes jpg = Encode(GetParam());
  ASSERT_FALSE(jpg.empty());
  for (int32_t maxRead : {0, 97}) {
    SCOPED_TRACE(maxRead ? "short reads" : "memory");
    EntropyDecoder one(jpg, maxRead, 0), two(jpg, maxRead, 0);
    ASSERT_NE(one.st, nullptr);
    ASSERT_NE(two.st, nullptr);
    EXPECT_EQ(one.st->restartInterval != 0, GetParam().restarts);
    CoefPlanes a, b;
    EXPECT_EQ(Walk(one, &a, [&](int16_t** blk, int, int) { return TELVJ_DecodeMcu(one.st, blk); }), 0);
    EXPECT_EQ(Walk(two, &b, [&](int16_t** blk, int, int) { return TELVJ_DecodeMcu_1to1_dual(two.st, blk); }), 0);
    EXPECT_TRUE(SamePlanes(a, b));
    EXPECT_EQ(PlaceOf(one.st), PlaceOf(two.st));
  }
}

TEST_P(DualTest, RecorderNotesWhereEachMcuEndedAndItsDcDifferences) {
  const Bytes jpg = Encode(GetParam());
  for (int32_t maxRead : {0, 97}) {
    SCOPED_TRACE(maxRead ? "short reads" : "memory");
    for (uint32_t options : {0u, 0x4000u}) {  // with and without AC-skip tables
      EntropyDecoder ref(jpg, maxRead, options), rec(jpg, maxRead, options);
      ASSERT_NE(ref.st, nullptr);
      ASSERT_NE(rec.st, nullptr);
      const int n = TotalMcus(rec.st);
      std::vector<TELVJ_DcRecord> table(n + 1);
      TELVJ_DcRecord* tables[1] = {table.data()};
      rec.st->dcRecordTables = tables;
      rec.st->dcRecordLimit = n + 1;  // room for all: every call answers 1
      CoefPlanes full, unused;
      std::vector<Place> after;
      EXPECT_EQ(Walk(ref, &full,
                     [&](int16_t** blk, int, int) {
                       const int32_t r = TELVJ_DecodeMcu(ref.st, blk);
                       after.push_back(PlaceOf(ref.st));
                       return r;
                     }),
                0);
      EXPECT_EQ(Walk(rec, &unused, [&](int16_t**, int, int) { return TELVJ_DecodeMcuDualDecodeDC(rec.st, nullptr, 0, 0); }),
                0);
      ASSERT_EQ(rec.st->dcRecordCount, n);
      // Each record is the reader's place after its MCU, and the running sum
      // of its DC differences gives the DC coefficients of the full decode.
      int32_t pred[4] = {0, 0, 0, 0};
      int i = 0;
      bool same = true;
      for (int row = 0; row < rec.st->mcuRowsInScan && same; ++row)
        for (int col = 0; col < rec.st->mcusPerRow && same; ++col, ++i) {
          const TELVJ_DcRecord& r = table[i];
          same = DataBit(jpg, r.streamPos, r.bytesLeft, r.bitsLeft) ==
                     DataBit(jpg, after[i].pos, after[i].bytesLeft, after[i].bitsLeft) &&
                 r.bitBuffer == static_cast<uint64_t>(r.bitBuffer & 0xFFFFFFFFu) && r.flags == TELVJ_DCREC_VALID &&
                 r.restartWord == 0;
          EXPECT_TRUE(same) << "MCU " << i;
          if (rec.st->restartInterval && i % rec.st->restartInterval == 0) std::memset(pred, 0, sizeof pred);
          int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
          ref.gather(&full, row, col, blocks);
          for (int b = 0; b < rec.st->blocksPerMcu; ++b) {
            int32_t& p = pred[rec.st->mcuMembership[b]];
            p += r.dcDiff[b];
            if (blocks[b][0] != p) {
              ADD_FAILURE() << "MCU " << i << " block " << b << ": " << p << " != " << blocks[b][0];
              same = false;
            }
          }
          for (int b = rec.st->blocksPerMcu; b < TELVJ_MAX_MCU_BLOCKS; ++b) EXPECT_EQ(r.dcDiff[b], 0);
        }
      EXPECT_EQ(std::memcmp(rec.st->huffDecoder->lastDc, ref.st->huffDecoder->lastDc, 16), 0);
      rec.st->dcRecordTables = nullptr;
    }
  }
}

TEST_P(DualTest, SkipperKeepsSkipMcusPlaceWithoutRestarts) {
  const Fix& f = GetParam();
  const Bytes jpg = Encode(f);
  for (int32_t maxRead : {0, 97}) {
    SCOPED_TRACE(maxRead ? "short reads" : "memory");
    EntropyDecoder ref(jpg, maxRead, 0x4000), dual(jpg, maxRead, 0x4000), tail(jpg, maxRead, 0x4000);
    ASSERT_NE(ref.st, nullptr);
    CoefPlanes a, b, full;
    EXPECT_EQ(Walk(tail, &full, [&](int16_t** blk, int, int) { return TELVJ_DecodeMcu(tail.st, blk); }), 0);
    ref.make_planes(&a);
    dual.make_planes(&b);
    const int skipRows = dual.st->mcuRowsInScan / 2;
    bool restartSeen = false;
    int failures = 0;
    for (int row = 0; row < dual.st->mcuRowsInScan; ++row)
      for (int col = 0; col < dual.st->mcusPerRow; ++col) {
        int16_t* ba[TELVJ_MAX_MCU_BLOCKS];
        int16_t* bb[TELVJ_MAX_MCU_BLOCKS];
        ref.at(&a, row, col, ba);
        dual.at(&b, row, col, bb);
        if (row < skipRows) {
          failures += TELVJ_SkipMcu(ref.st, ba) != 1;
          // The odd column goes through the synchronising form, which with
          // nothing pending only skips.
          failures += (col & 1 ? TELVJ_DecodeMcu_skip_dual(dual.st) : TELVJ_SkipMcuDual(dual.st, bb)) != 1;
        } else {
          failures += TELVJ_DecodeMcu(ref.st, ba) != 1;
          failures += TELVJ_DecodeMcu(dual.st, bb) != 1;
        }
        if (!f.restarts) {
          ASSERT_EQ(PlaceOf(ref.st), PlaceOf(dual.st)) << row << "," << col;
        } else if (row < skipRows && dual.st->unreadMarker) {
          // No restart handling: the first marker stops the data, and every
          // later MCU is only counted.
          restartSeen = true;
          EXPECT_EQ(dual.st->unreadMarker, 0xD0);
          if (row == skipRows - 1) {
            EXPECT_EQ(dual.st->huffDecoder->insufficientData, 1);
          }
        }
      }
    EXPECT_EQ(failures, 0);
    if (f.restarts) {
      EXPECT_TRUE(restartSeen);
      continue;
    }
    // Below the skipped rows the coefficients are those of a full decode.
    for (size_t ci = 0; ci < b.p.size(); ++ci) {
      const size_t from = static_cast<size_t>(skipRows) * b.p[ci].w * 64 *
                          (dual.st->componentsInScan > 1 ? dual.st->components[ci].vSampling : 1);
      EXPECT_TRUE(std::equal(b.p[ci].c.begin() + from, b.p[ci].c.end(), full.p[ci].c.begin() + from)) << ci;
    }
  }
}

TEST_P(DualTest, DcOnlySynchronisingDecoderEqualsEighthScaleDecoder) {
  const Fix& f = GetParam();
  const Bytes jpg = Encode(f);
  EntropyDecoder one(jpg, 0, 0, (f.w + 7) / 8, (f.h + 7) / 8), two(jpg, 0, 0, (f.w + 7) / 8, (f.h + 7) / 8);
  ASSERT_NE(one.st, nullptr);
  ASSERT_NE(two.st, nullptr);
  ASSERT_EQ(one.st->scaleIndex, 3);
  CoefPlanes a, b;
  EXPECT_EQ(Walk(one, &a, [&](int16_t** blk, int, int) { return TELVJ_DecodeMcu_8to1(one.st, blk); }), 0);
  EXPECT_EQ(Walk(two, &b, [&](int16_t** blk, int, int) { return TELVJ_DecodeMcu_8to1_dual(two.st, blk); }), 0);
  EXPECT_TRUE(SamePlanes(a, b));
  EXPECT_EQ(two.st->syncPending, 0);
  EXPECT_EQ(two.st->synced, 0);
}

TEST_P(DualTest, SkipperFindsTheRecordOfItsPlace) {
  const Fix& f = GetParam();
  if (f.restarts) GTEST_SKIP() << "the skipper has no restart handling";
  const Bytes jpg = Encode(f);
  EntropyDecoder rec(jpg, 0, 0x4000);
  ASSERT_NE(rec.st, nullptr);
  const int n = TotalMcus(rec.st);
  std::vector<TELVJ_DcRecord> table(n + 1);
  TELVJ_DcRecord* tables[2] = {nullptr, table.data()};
  rec.st->dcRecordTables = tables;
  rec.st->dcRecordTableIndex = 1;
  rec.st->dcRecordLimit = n + 1;
  CoefPlanes unused;
  EXPECT_EQ(Walk(rec, &unused, [&](int16_t**, int, int) { return TELVJ_DecodeMcuDualDecodeDC(rec.st, nullptr, 0, 0); }), 0);
  ASSERT_EQ(rec.st->dcRecordCount, n);
  rec.st->dcRecordTables = nullptr;

  // A second reader over the same data: from the first snapshot column of
  // the second MCU row on it asks for a match, which is the record of the
  // MCU before it. MCU 0 matches no record (records are taken after MCUs).
  const int32_t interval = rec.st->snapshotInterval;
  ASSERT_GT(interval, 0);
  for (int startAt : {0, rec.st->mcusPerRow}) {
    SCOPED_TRACE(startAt);
    EntropyDecoder sync(jpg, 0, 0x4000);
    sync.st->dcRecordTables = tables;
    sync.st->dcRecordTableIndex = 1;
    sync.st->dcRecordLimit = n + 1;
    sync.st->dcRecordCount = n;
    sync.st->huffDecoder->restartsToGo = 1000;
    int matchedAt = -1, i = 0;
    for (int row = 0; row < sync.st->mcuRowsInScan; ++row)
      for (int col = 0; col < sync.st->mcusPerRow; ++col, ++i) {
        sync.st->mcuRowCounter = row;
        sync.st->mcuColumn = col;
        if (i == startAt) sync.st->syncPending = 1;
        const uint8_t wasPending = sync.st->syncPending;
        ASSERT_EQ(TELVJ_DecodeMcu_skip_dual(sync.st), 1);
        if (wasPending && sync.st->synced && matchedAt < 0) matchedAt = i;
      }
    if (startAt == 0) {
      EXPECT_NE(matchedAt, 0);
    } else {
      EXPECT_EQ(matchedAt, startAt);
      EXPECT_EQ(sync.st->syncRecord, startAt - 1 + 2);
      EXPECT_EQ(sync.st->syncRestartOffset, 1000 - startAt);  // restartsToGo at the test, minus 0
    }
    EXPECT_EQ(sync.st->syncPending, 0);
    sync.st->dcRecordTables = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DualTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fix>& i) {
                           std::string s = i.param.name;
                           for (char& c : s)
                             if (c == ' ') c = '_';
                           return s;
                         });

TEST(DualRecorder, LimitIsCheckedBeforeWriting) {
  const Bytes jpg = Encode(kFixtures[0]);
  EntropyDecoder dec(jpg, 0, 0);
  ASSERT_NE(dec.st, nullptr);
  TELVJ_DcRecord guard[4];
  std::memset(guard, 0x5A, sizeof guard);
  const TELVJ_DcRecord pristine = guard[0];
  TELVJ_DcRecord* tables[1] = {guard};
  const Place start = PlaceOf(dec.st);

  // No table at all, a null table, a negative index, a zero-sized table and
  // a count already at the limit: 0, nothing written, nothing read.
  struct Case {
    const char* what;
    TELVJ_DcRecord** tables;
    int32_t index, limit, count;
  } cases[] = {
      {"no tables", nullptr, 0, 4, 0},     {"negative index", tables, -1, 4, 0},
      {"zero-sized", tables, 0, 0, 0},     {"full", tables, 0, 2, 2},
      {"count past limit", tables, 0, 2, 3}, {"negative count", tables, 0, 4, -1},
  };
  for (const Case& c : cases) {
    dec.st->dcRecordTables = c.tables;
    dec.st->dcRecordTableIndex = c.index;
    dec.st->dcRecordLimit = c.limit;
    dec.st->dcRecordCount = c.count;
    EXPECT_EQ(TELVJ_DecodeMcuDualDecodeDC(dec.st, nullptr, 0, 0), 0) << c.what;
    EXPECT_EQ(dec.st->dcRecordCount, c.count) << c.what;
    EXPECT_EQ(PlaceOf(dec.st), start) << c.what;
    for (const TELVJ_DcRecord& g : guard) EXPECT_EQ(std::memcmp(&g, &pristine, sizeof g), 0) << c.what;
  }
  TELVJ_DcRecord* nullTable[1] = {nullptr};
  dec.st->dcRecordTables = nullTable;
  dec.st->dcRecordLimit = 4;
  dec.st->dcRecordCount = 0;
  EXPECT_EQ(TELVJ_DecodeMcuDualDecodeDC(dec.st, nullptr, 0, 0), 0);

  // A table of three: 1, 1, then 0 for the record that fills it, then 0
  // with nothing written.
  dec.st->dcRecordTables = tables;
  dec.st->dcRecordTableIndex = 0;
  dec.st->dcRecordLimit = 3;
  dec.st->dcRecordCount = 0;
  EXPECT_EQ(TELVJ_DecodeMcuDualDecodeDC(dec.st, nullptr, 0, 0), 1);
  EXPECT_EQ(TELVJ_DecodeMcuDualDecodeDC(dec.st, nullptr, 0, 0), 1);
  EXPECT_EQ(TELVJ_DecodeMcuDualDecodeDC(dec.st, nullptr, 0, 0), 0);
  EXPECT_EQ(dec.st->dcRecordCount, 3);
  const Place full = PlaceOf(dec.st);
  EXPECT_EQ(TELVJ_DecodeMcuDualDecodeDC(dec.st, nullptr, 0, 0), 0);
  EXPECT_EQ(dec.st->dcRecordCount, 3);
  EXPECT_EQ(PlaceOf(dec.st), full);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guard[i].flags, TELVJ_DCREC_VALID) << i;
  EXPECT_EQ(std::memcmp(&guard[3], &pristine, sizeof pristine), 0);
  dec.st->dcRecordTables = nullptr;
}

TEST(DualRecorder, McusAfterTheDataRanIntoAMarkerAreFlaggedSeven) {
  // The scan cut short and closed by EOI: the MCU whose fill meets the
  // marker decodes from zero bits (flags 5), every later one is only noted.
  Bytes jpg = Encode(kFixtures[1]);
  const size_t end = pt::entropy_end(jpg);
  size_t scanStart = 0;
  pt::jpeg_segments(jpg, &scanStart);
  size_t cut = scanStart + (end - scanStart) / 2;
  while (jpg[cut - 1] == 0xFF) ++cut;  // not inside a stuffed pair
  jpg.resize(cut);
  jpg.push_back(0xFF);
  jpg.push_back(0xD9);
  for (int32_t maxRead : {0, 61}) {
    SCOPED_TRACE(maxRead ? "short reads" : "memory");
    EntropyDecoder dec(jpg, maxRead, 0);
    ASSERT_NE(dec.st, nullptr);
    const int n = TotalMcus(dec.st);
    std::vector<TELVJ_DcRecord> table(n + 1);
    TELVJ_DcRecord* tables[1] = {table.data()};
    dec.st->dcRecordTables = tables;
    dec.st->dcRecordLimit = n + 1;
    CoefPlanes unused;
    const int32_t toGo = dec.st->huffDecoder->restartsToGo;
    EXPECT_EQ(Walk(dec, &unused, [&](int16_t**, int, int) { return TELVJ_DecodeMcuDualDecodeDC(dec.st, nullptr, 0, 0); }),
              0);
    ASSERT_EQ(dec.st->dcRecordCount, n);
    int first = -1;
    for (int i = 0; i < n; ++i)
      if (table[i].flags != TELVJ_DCREC_VALID) {
        first = i;
        break;
      }
    ASSERT_GT(first, 0);
    ASSERT_LT(first, n - 1);
    EXPECT_EQ(table[first].flags, TELVJ_DCREC_VALID | TELVJ_DCREC_INSUFFICIENT);
    for (int i = first; i < n; ++i) EXPECT_EQ(table[i].marker, 0xD9) << i;
    for (int i = first + 1; i < n; ++i) {
      EXPECT_EQ(table[i].flags, 7) << i;
      for (int16_t v : table[i].dcDiff) EXPECT_EQ(v, 0) << i;
    }
    EXPECT_EQ(dec.st->huffDecoder->restartsToGo, toGo - n);  // every MCU counted
    dec.st->dcRecordTables = nullptr;

    // The strict decoder refuses the MCUs the data no longer covers.
    EntropyDecoder strict(jpg, maxRead, 0);
    CoefPlanes planes;
    const int failures =
        Walk(strict, &planes, [&](int16_t** blk, int, int) { return TELVJ_DecodeMcu_1to1_dual(strict.st, blk); });
    EXPECT_EQ(failures, n - first - 1);
  }
}

// Records made by hand for the synchronisation test's outcomes.
class SyncByHand : public ::testing::Test {
 protected:
  void SetUp() override {
    jpg_ = Encode(kFixtures[0]);
    dec_.reset(new EntropyDecoder(jpg_, 0, 0));
    ASSERT_NE(dec_->st, nullptr);
    st_ = dec_->st;
    st_->mcusPerRow = 4;
    st_->snapshotInterval = 2;
    st_->dcRecordTables = tables_;
    st_->dcRecordLimit = kRecords;
    st_->dcRecordCount = kRecords;
    st_->syncRecord = 0;
    pos_ = st_->stream->position;
    // Records 0..4 lie before this reader's chunk, 5..19 in it; record 12
    // stands where the reader stands.
    for (int i = 0; i < kRecords; ++i) {
      TELVJ_DcRecord& r = recs_[i];
      std::memset(&r, 0, sizeof r);
      r.streamPos = i < 5 ? pos_ - 16384 : pos_;
      r.bytesLeft = static_cast<uint16_t>(i);
      r.bitsLeft = 3;
      r.restartWord = 7;
    }
    place(12);
  }
  void TearDown() override {
    if (st_) st_->dcRecordTables = nullptr;
  }
  void place(int i) {
    TELVJ_DcRecord& r = recs_[i];
    r.bytesLeft = static_cast<uint16_t>(st_->reader->bytesLeft);
    r.bitsLeft = st_->huffDecoder->bitsLeft;
    r.bitBuffer = st_->huffDecoder->bitBuffer;
  }
  void test() {
    st_->syncPending = 1;
    st_->synced = 0;
    st_->mcuColumn = 4;
    TELVJ_DecodeMcu_skip_dual(st_);
  }
  static constexpr int kRecords = 20;
  Bytes jpg_;
  std::unique_ptr<EntropyDecoder> dec_;
  TELVJ_DecoderInfo* st_ = nullptr;
  TELVJ_DcRecord recs_[kRecords];
  TELVJ_DcRecord* tables_[1] = {recs_};
  int32_t pos_ = 0;
};

TEST_F(SyncByHand, MatchIsClaimedWithEnoughRecordsLeft) {
  st_->mcusPerRow = 3;  // 12 + 3 < 20 - 4
  st_->huffDecoder->restartsToGo = 30;
  test();
  EXPECT_EQ(st_->synced, 1);
  EXPECT_EQ(st_->syncPending, 0);
  EXPECT_EQ(st_->syncRecord, 14);
  EXPECT_EQ(st_->syncRestartOffset, 30 - 7);
}

TEST_F(SyncByHand, NoTestOffTheSnapshotColumnsOrWhenNothingIsPending) {
  st_->syncPending = 1;
  st_->mcuColumn = 3;
  TELVJ_DecodeMcu_skip_dual(st_);
  EXPECT_EQ(st_->syncPending, 1);
  EXPECT_EQ(st_->syncRecord, 0);
  st_->syncPending = 0;
  st_->mcuColumn = 4;
  TELVJ_DecodeMcu_skip_dual(st_);
  EXPECT_EQ(st_->synced, 0);
  EXPECT_EQ(st_->syncRecord, 0);
}

TEST_F(SyncByHand, MatchTooCloseToTheEndIsNotClaimed) {
  st_->mcusPerRow = 4;  // 12 + 4 >= 20 - 4
  place(12);
  st_->dcRecordCount = 16;
  st_->dcRecordLimit = 16;
  test();
  EXPECT_EQ(st_->synced, 0);
  EXPECT_EQ(st_->syncPending, 0);
  EXPECT_EQ(st_->syncRecord, 12);
}

TEST_F(SyncByHand, PositionBeyondEveryRecordStopsLooking) {
  for (TELVJ_DcRecord& r : recs_) r.streamPos = pos_ - 1;
  test();
  EXPECT_EQ(st_->syncPending, 0);
  EXPECT_EQ(st_->synced, 0);
  EXPECT_EQ(st_->syncRecord, kRecords);
}

TEST_F(SyncByHand, NoRecordOfThisPlaceInTheChunk) {
  recs_[12].bitsLeft += 1;
  // Records after the chunk's own end the search without a verdict: the
  // reader asks again at its next snapshot column.
  for (int i = 15; i < kRecords; ++i) recs_[i].streamPos = pos_ + 16384;
  test();
  EXPECT_EQ(st_->syncPending, 1);
  EXPECT_EQ(st_->synced, 0);
  EXPECT_EQ(st_->syncRecord, 15);
  // The records of the chunk run out before any other chunk's: stop.
  for (int i = 15; i < kRecords; ++i) recs_[i].streamPos = pos_;
  st_->syncRecord = 0;
  test();
  EXPECT_EQ(st_->syncPending, 0);
  EXPECT_EQ(st_->syncRecord, kRecords);
}

TEST_F(SyncByHand, NeverReadsPastTheRecordsTheTableHolds) {
  // A count above the limit: only the limit's records are looked at, so
  // the matching record 12 lies beyond what may be read.
  st_->dcRecordLimit = 10;
  st_->dcRecordCount = 1000;
  test();
  EXPECT_EQ(st_->synced, 0);
  EXPECT_EQ(st_->syncPending, 0);
  EXPECT_EQ(st_->syncRecord, 10);
}

}  // namespace
