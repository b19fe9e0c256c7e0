// The mid-point query: the rows it reports are those of the mid points a
// decode saved, each mid point stands where an independent MCU walk finds
// the start of that MCU row, and the query never reads past its five
// entries nor divides by zero.
#include <gtest/gtest.h>

#include <cstring>

#include "jpegdec/parallel/parallel.h"
#include "pelm_jpegiter.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "support/common_enc.h"
#include "support/entropy_util.h"

namespace {

using pt::Bytes;

Bytes Fixture(int w, int h, int fmt, bool restarts) {
  pt::Image im = pt::synthetic(w, h, 3, 17);
  Bytes px = pt::enc_make_input(im, fmt);
  RawInfo raw = pt::enc_raw(w, h, fmt, &px);
  if (restarts) {
    raw.stripMode = 1;
    raw.fullHeight = h;
  }
  return pt::enc_to_buffer(&raw, 80);
}

// Stream bits taken by a reader that has read up to byte offset `pos` and
// holds `bitsLeft` of them unused, not counting the zero bytes that follow a stuffed 0xFF: two
// readers that filled differently then agree on where they stand.
int64_t LogicalBit(const Bytes& jpg, size_t scanStart, int64_t pos, int32_t bitsLeft) {
  int64_t stuffed = 0;
  for (int64_t i = static_cast<int64_t>(scanStart) + 1; i < pos; ++i)
    if (jpg[i] == 0 && jpg[i - 1] == 0xFF) ++stuffed;
  return 8 * (pos - static_cast<int64_t>(scanStart) - stuffed) - bitsLeft;
}

struct Decoded {
  TELV_DecInfo* d = nullptr;
  Bytes jpg;
  ~Decoded() {
    if (d) ZAVROTELV_DestroyDecInfo(d);
  }
};

// A decode that asks for `wanted` mid points.
void DecodeWithMidPoints(const Bytes& jpg, int32_t wanted, Decoded* out) {
  out->jpg = jpg;
  out->d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, out->jpg.data(), static_cast<int32_t>(out->jpg.size()),
                                   TELV_COLOR_RGBA8888, 0);
  ASSERT_NE(out->d, nullptr);
  TELV_ImageInfo info;
  ASSERT_EQ(ZAVROTELV_Parser(out->d, &info), TELV_IMAGE_JPEG);
  out->d->midPointsWanted = wanted;
  Bytes pixels(static_cast<size_t>(info.width) * info.height * 4);
  ASSERT_EQ(ZAVROTELV_DecodeJPEG(out->d, pixels.data(), info.width, info.height), 1);
  ASSERT_EQ(out->d->jpegState, nullptr);
}

struct Case {
  const char* name;
  int w, h, fmt;
  bool restarts;
  int32_t wanted;
};

TEST(MidPointQuery, RowsAreThoseOfTheSavedMidPointsAndMatchAnMcuWalk) {
  const Case cases[] = {
      {"420", 80, 400, TELV_COLOR_I420, false, 3},
      {"444", 72, 200, TELV_COLOR_YUV444P, false, 5},
      {"grey", 40, 300, TELV_COLOR_GRAY8, false, 2},
      {"420 restarts", 96, 320, TELV_COLOR_I420, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded dec;
    DecodeWithMidPoints(Fixture(c.w, c.h, c.fmt, c.restarts), c.wanted, &dec);
    if (HasFatalFailure()) return;
    TELV_DecInfo* d = dec.d;
    pt::EntropyDecoder walk(dec.jpg, 0, 0);
    ASSERT_NE(walk.st, nullptr);
    const int32_t mcuH = walk.st->mcuHeight;
    size_t scanStart = 0;
    pt::jpeg_segments(dec.jpg, &scanStart);
    int32_t lastRow = -1;
    for (int32_t n = 1; n <= c.wanted; ++n) {
      const TELVJ_MidPoint* mp = d->midPoints[n - 1];
      ASSERT_NE(mp, nullptr) << n;
      const int32_t row = mp->mcuRowCounter * mcuH;
      EXPECT_GT(row, lastRow) << n;
      EXPECT_LT(row, c.h) << n;
      lastRow = row;
      EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 1, n), row) << n;
      EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 8, n), row / 8) << n;
      EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, -3, n), -(row / 3)) << n;
    }
    EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 1, 0), ZAVROTELV_GetJPEGMidPoint(d, 1, 1));
    EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 1, c.wanted + 1), 0);

    // Walk the MCUs from the start: each mid point must stand where the
    // walk finds the start of the mid point's MCU row (restart markers
    // are consumed at the start of an interval, so those files are
    // compared by row only).
    if (c.restarts) continue;
    pt::CoefPlanes planes;
    walk.make_planes(&planes);
    int32_t next = 0;
    for (int row = 0; row < walk.st->mcuRowsInScan && next < c.wanted; ++row) {
      const TELVJ_MidPoint* mp = d->midPoints[next];
      if (row == mp->mcuRowCounter) {
        const TELVJ_HuffDecoder* hd = walk.st->huffDecoder;
        const int64_t here = LogicalBit(dec.jpg, scanStart,
                                        walk.st->stream->position - walk.st->reader->bytesLeft, hd->bitsLeft);
        const int64_t there = LogicalBit(dec.jpg, scanStart, static_cast<int64_t>(mp->streamPos) - mp->bytesLeft,
                                         mp->bitsLeft);
        EXPECT_EQ(there, here) << "mid point " << next + 1 << " row " << row;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(mp->lastDc[i], hd->lastDc[i]) << next + 1;
        ++next;
      }
      for (int col = 0; col < walk.st->mcusPerRow; ++col) {
        int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
        walk.gather(&planes, row, col, blocks);
        walk.st->mcuRowCounter = row;
        walk.st->mcuColumn = col;
        ASSERT_EQ(TELVJ_DecodeMcu(walk.st, blocks), 1);
      }
    }
    EXPECT_EQ(next, c.wanted);
  }
}

TEST(MidPointQuery, NeverReadsPastTheFiveEntries) {
  Decoded dec;
  DecodeWithMidPoints(Fixture(64, 480, TELV_COLOR_I420, false), 5, &dec);
  if (HasFatalFailure()) return;
  TELV_DecInfo* d = dec.d;
  ASSERT_NE(d->midPoints[4], nullptr);
  const int32_t fifth = ZAVROTELV_GetJPEGMidPoint(d, 1, 5);
  EXPECT_GT(fifth, 0);
  // A caller may write any count into the record; entry 6 does not exist.
  d->midPointsWanted = 1000;
  for (int32_t n : {6, 7, 100, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 1, n), 0) << n;
  EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 1, 5), fifth);
  EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 0, 5), 0);  // no division by zero
  d->midPointsWanted = 2;  // asked for two: the third is not answered
  EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 1, 3), 0);
  EXPECT_GT(ZAVROTELV_GetJPEGMidPoint(d, 1, 2), 0);
  d->midPointsWanted = 5;
  EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(nullptr, 1, 1), 0);
}

TEST(MidPointQuery, NothingSavedAnswersZero) {
  Bytes jpg = Fixture(64, 64, TELV_COLOR_I420, false);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            TELV_COLOR_RGBA8888, 0);
  ASSERT_NE(d, nullptr);
  d->midPointsWanted = 3;
  for (int32_t n = 0; n <= 5; ++n) EXPECT_EQ(ZAVROTELV_GetJPEGMidPoint(d, 1, n), 0) << n;
  d->midPointsWanted = 0;
  ZAVROTELV_DestroyDecInfo(d);
}

}  // namespace
