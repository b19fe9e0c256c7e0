// Parallel decoding gives the bytes of the single-thread decode: files made
// by our own encoder (4:2:0, 4:2:2, 4:4:4 and grey, without restart markers
// and with one restart interval per MCU row) decoded by every road — pool
// bands from mid points, restart-interval bands, the two-part split — into
// every output format, at full size and reduced, with 1 to 8 threads.
// Also: the threads really ran, a band with damaged data fails the call,
// and inputs that cannot be shared between threads decode on one thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "jpegdec/parallel/parallel.h"
#include "pelm_decinfo.h"
#include "pelm_encode_api.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "platform/os_internal.h"
#include "platform/threadpool_internal.h"
#include "support/common_enc.h"
#include "support/pipe_util.h"
#include "support/row_check_log.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

struct Fixture {
  const char* name;
  int fmt;       // encoder input format: picks the sampling
  bool strips;   // strip encode: a restart interval of one MCU row
  int w, h;
};

// Small enough to keep the program quick under the sanitizers, large
// enough to be threaded: full-size requests of more than 512 rows and
// 512 x 512 pixels, and (the last two) 1/2 and 3/5 requests.
const Fixture kFixtures[] = {
    {"420", TELV_COLOR_I420, false, 600, 660},
    {"420-rst", TELV_COLOR_I420, true, 600, 660},
    {"422-rst", TELV_COLOR_YUV422P, true, 584, 640},
    {"444", TELV_COLOR_YUV444P, false, 555, 650},
    {"grey-rst", TELV_COLOR_GRAY8, true, 600, 660},
    {"big-420", TELV_COLOR_I420, false, 1040, 1100},
    {"big-422-rst", TELV_COLOR_YUV422P, true, 1032, 1090},
};
const int kSmall = 5;

Bytes Encode(const Fixture& f) {
  pt::Image im = pt::synthetic(f.w, f.h, f.fmt == TELV_COLOR_GRAY8 ? 1 : 3, 7);
  Bytes px = pt::enc_make_input(im, f.fmt);
  RawInfo raw = pt::enc_raw(f.w, f.h, f.fmt, &px);
  return f.strips ? pt::enc_strips_to_buffer(&raw, 88) : pt::enc_to_buffer(&raw, 88);
}

const Bytes& Jpeg(int i) {
  static std::vector<Bytes> cache(sizeof(kFixtures) / sizeof(kFixtures[0]));
  if (cache[i].empty()) cache[i] = Encode(kFixtures[i]);
  return cache[i];
}

size_t BufferBytes(int w, int h) { return static_cast<size_t>(w) * h * 4 + 4096; }

// First differing byte, for the failure message.
std::string FirstDiff(const Bytes& a, const Bytes& b, int w) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return "first difference at byte " + std::to_string(i) + " (row " + std::to_string(i / (w > 0 ? w : 1)) + " of a 1-byte plane)";
  return a.size() == b.size() ? "same" : "sizes differ";
}

struct Result {
  int32_t ok = 0;
  Bytes px;
};

// decoder: 0 single thread, 1 the parallel entry, 2 restart road, 3 two-part road.
Result Decode(const Bytes& jpg, int fmt, int w, int h, int threads, int decoder, int sample = 1,
              uint32_t options = 0) {
  Result r;
  r.px.assign(BufferBytes(w, h), 0xA5);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), static_cast<TELV_ColorFormat>(fmt),
                                            options);
  if (!d) return r;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  d->threadCount = threads;
  switch (decoder) {
    case 0: r.ok = ZAVROTELV_DecodeJPEG(d, r.px.data(), w, h); break;
    case 1: r.ok = ZAVROTELV_PDecodeJPEG(d, r.px.data(), w, h, sample); break;
    case 2: r.ok = ZAVROTELV_PDecodeJPEG_RST(d, r.px.data(), w, h, sample); break;
    default: r.ok = ZAVROTELV_PDecodeJPEG_No_RST(d, r.px.data(), w, h, sample); break;
  }
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

const int kFormats[] = {TELV_COLOR_RGB888, TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888, TELV_COLOR_ARGB8888,
                        TELV_COLOR_I420,   TELV_COLOR_NV21,     TELV_COLOR_NV12,     TELV_COLOR_YUV422P,
                        TELV_COLOR_YUV444P, TELV_COLOR_YUV440P, TELV_COLOR_YUYV,     TELV_COLOR_GRAY8};

struct Request {
  int num, den;  // output = source * num / den, rounded up at 1/2
  bool ceil;
};

void Size(const Fixture& f, const Request& q, int* w, int* h) {
  if (q.ceil) {
    *w = (f.w * q.num + q.den - 1) / q.den;
    *h = (f.h * q.num + q.den - 1) / q.den;
  } else {
    *w = f.w * q.num / q.den;
    *h = f.h * q.num / q.den;
  }
}

// One fixture and request against the single-thread decode, over the given
// formats, the first of them also with several thread counts.
void Compare(int fi, const Request& q, std::initializer_list<int> formats, int* compared) {
  const Fixture& f = kFixtures[fi];
  const Bytes& jpg = Jpeg(fi);
  ASSERT_FALSE(jpg.empty()) << f.name;
  int w, h;
  Size(f, q, &w, &h);
  bool first = true;
  for (int fmt : formats) {
    const Result one = Decode(jpg, fmt, w, h, 1, 0);
    for (int threads : {0, 2, 8}) {
      if (threads != 0 && !first) continue;
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " fmt " +
                   std::to_string(fmt) + " threads " + std::to_string(threads));
      const Result par = Decode(jpg, fmt, w, h, threads, 1);
      ASSERT_EQ(par.ok, one.ok);
      if (!one.ok) continue;
      ++*compared;
      EXPECT_TRUE(par.px == one.px) << FirstDiff(par.px, one.px, w);
    }
    first = false;
  }
}

TEST(PDecode, SameBytesAsTheSingleThreadDecode) {
  const uint32_t threadsBefore = TELV_OsThreadsStarted();
  int compared = 0;
  // Full size, every output format for one file, a few for the others.
  for (int fi = 0; fi < 1; ++fi)
    Compare(fi, {1, 1, false},
            {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_BGRA8888, TELV_COLOR_ARGB8888, TELV_COLOR_I420,
             TELV_COLOR_NV21, TELV_COLOR_NV12, TELV_COLOR_YUV422P, TELV_COLOR_YUV444P, TELV_COLOR_YUV440P,
             TELV_COLOR_YUYV, TELV_COLOR_GRAY8},
            &compared);
  for (int fi = 1; fi < kSmall; ++fi)
    Compare(fi, {1, 1, false},
            {TELV_COLOR_RGBA8888, TELV_COLOR_I420, TELV_COLOR_NV12, TELV_COLOR_YUV422P, TELV_COLOR_YUYV,
             TELV_COLOR_GRAY8},
            &compared);
  // 1/2 (the pool road, with and without restarts) and a shrinking 3/5.
  for (int fi : {5, 6}) {
    Compare(fi, {1, 2, true},
            {TELV_COLOR_I420, TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_NV12, TELV_COLOR_YUV422P,
             TELV_COLOR_YUV444P, TELV_COLOR_YUYV},
            &compared);
    Compare(fi, {3, 5, false}, {TELV_COLOR_RGBA8888, TELV_COLOR_I420, TELV_COLOR_NV21}, &compared);
  }
  EXPECT_GT(compared, 40);
  // The pool, restart and two-part roads started threads of their own.
  EXPECT_GT(TELV_OsThreadsStarted(), threadsBefore);
}

TEST(PDecode, TurnedRequestsGiveTheSameBytes) {
  // Quarter turns take the box with its sides swapped; bands of the turned
  // image are columns of the buffer.
  const uint32_t turns[] = {TELV_OPT_ROTATE_90, TELV_OPT_ROTATE_180, TELV_OPT_ROTATE_270};
  struct Case {
    int fixture, den, road;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {1, 1, 2}, {0, 1, 3}, {5, 2, 1}, {6, 2, 1}, {6, 2, 2}};
  for (const Case& c : cases) {
    const Fixture& f = kFixtures[c.fixture];
    const Bytes& jpg = Jpeg(c.fixture);
    const int w = (f.w + c.den - 1) / c.den, h = (f.h + c.den - 1) / c.den;
    for (uint32_t turn : turns) {
      const bool quarter = turn != TELV_OPT_ROTATE_180;
      const int bw = quarter ? h : w, bh = quarter ? w : h;
      for (int fmt : {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888}) {
        if (fmt == TELV_COLOR_RGB888 && c.den != 1) continue;
        SCOPED_TRACE(std::string(f.name) + " turn " + std::to_string(turn) + " fmt " + std::to_string(fmt) +
                     " road " + std::to_string(c.road));
        const Result one = Decode(jpg, fmt, bw, bh, 1, 0, 1, turn);
        ASSERT_EQ(one.ok, 1);
        const uint32_t before = TELV_OsThreadsStarted();
        const Result par = Decode(jpg, fmt, bw, bh, 4, c.road, c.den, turn);
        ASSERT_EQ(par.ok, 1);
        EXPECT_GT(TELV_OsThreadsStarted(), before);
        EXPECT_TRUE(par.px == one.px) << FirstDiff(par.px, one.px, bw * 4);
      }
    }
  }
}

TEST(PDecode, EachRoadOnItsOwnGivesTheSameBytes) {
  // The restart and two-part calls directly, with the sample size the entry
  // would pass.
  struct Case {
    int fixture, sample;
  } cases[] = {{1, 1}, {2, 1}, {4, 1}, {6, 2}};
  for (const Case& c : cases) {
    const Fixture& f = kFixtures[c.fixture];
    const Bytes& jpg = Jpeg(c.fixture);
    for (int fmt : {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_I420, TELV_COLOR_NV12, TELV_COLOR_YUYV,
                    TELV_COLOR_YUV422P, TELV_COLOR_GRAY8}) {
      if (c.sample == 2 && fmt != TELV_COLOR_I420 && fmt != TELV_COLOR_RGBA8888) continue;
      const int w = (f.w + c.sample - 1) / c.sample, h = (f.h + c.sample - 1) / c.sample;
      const Result one = Decode(jpg, fmt, w, h, 1, 0);
      for (int road : {2, 3}) {
        for (int threads : {1, 5}) {
          SCOPED_TRACE(std::string(f.name) + " fmt " + std::to_string(fmt) + " road " + std::to_string(road) +
                       " threads " + std::to_string(threads) + " sample " + std::to_string(c.sample));
          const uint32_t before = TELV_OsThreadsStarted();
          const Result par = Decode(jpg, fmt, w, h, threads, road, c.sample);
          ASSERT_EQ(par.ok, one.ok);
          if (!one.ok) continue;
          EXPECT_TRUE(par.px == one.px) << FirstDiff(par.px, one.px, w);
          if (road == 3 || threads > 1) {
            EXPECT_GT(TELV_OsThreadsStarted(), before);
          }
        }
      }
    }
  }
}

TEST(PDecode, PoolRoadStartsWorkersAndDecodesEveryBand) {
  // 1040 x 1100 at full size without restart markers: 128-row bands, eight
  // of them on the pool, the tail on the calling thread.
  const Bytes& jpg = Jpeg(5);
  const uint32_t before = TELV_OsThreadsStarted();
  const Result one = Decode(jpg, TELV_COLOR_RGBA8888, 1040, 1100, 1, 0);
  const Result par = Decode(jpg, TELV_COLOR_RGBA8888, 1040, 1100, 4, 1);
  ASSERT_EQ(one.ok, 1);
  ASSERT_EQ(par.ok, 1);
  EXPECT_TRUE(par.px == one.px);
  EXPECT_GE(TELV_OsThreadsStarted() - before, 4u);
  // No band was left untouched: the fill pattern survives only past the image.
  const size_t image = static_cast<size_t>(1040) * 1100 * 4;
  size_t untouched = 0;
  for (size_t i = 0; i + 4 <= image; i += 4)
    if (par.px[i] == 0xA5 && par.px[i + 1] == 0xA5 && par.px[i + 2] == 0xA5 && par.px[i + 3] == 0xA5) ++untouched;
  EXPECT_LT(untouched, image / 400);
}

TEST(PDecode, ThreadsThatDoNotStartDecodeTheirBandsInline) {
  struct Restore {
    ~Restore() {
      TELV_OsFailThreadStartsForTest(-1);
      zavro_threadpool_fail_thread_starts_for_test(-1);
    }
  } restore;
  for (int fi : {0, 1}) {
    const Fixture& f = kFixtures[fi];
    const Bytes& jpg = Jpeg(fi);
    const Result one = Decode(jpg, TELV_COLOR_I420, f.w, f.h, 1, 0);
    ASSERT_EQ(one.ok, 1);
    for (int allowed : {0, 1}) {
      TELV_OsFailThreadStartsForTest(allowed);
      zavro_threadpool_fail_thread_starts_for_test(allowed);
      for (int road : {1, 2, 3}) {
        SCOPED_TRACE(std::string(f.name) + " allowed " + std::to_string(allowed) + " road " + std::to_string(road));
        const Result par = Decode(jpg, TELV_COLOR_I420, f.w, f.h, 4, road);
        EXPECT_EQ(par.ok, 1);
        EXPECT_TRUE(par.px == one.px);
      }
      TELV_OsFailThreadStartsForTest(-1);
      zavro_threadpool_fail_thread_starts_for_test(-1);
    }
  }
}

// Re-encoding while decoding: every band encodes its rows as one strip; the
// strips joined in order are one JPEG with the pixels of the one-piece
// encode of the decoded image.
TEST(PDecode, ReencodedStripsJoinIntoTheImage) {
  struct Case {
    int fixture, fmt, threads;
  } cases[] = {{0, TELV_COLOR_RGBA8888, 1}, {0, TELV_COLOR_I420, 4}, {1, TELV_COLOR_RGBA8888, 4},
               {1, TELV_COLOR_I420, 4}, {5, TELV_COLOR_RGBA8888, 4}, {5, TELV_COLOR_I420, 1}};
  for (const Case& c : cases) {
    const int fi = c.fixture, fmt = c.fmt, threads = c.threads;
    const Fixture& f = kFixtures[fi];
    const Bytes& jpg = Jpeg(fi);
    {
      {
        SCOPED_TRACE(std::string(f.name) + " fmt " + std::to_string(fmt) + " threads " + std::to_string(threads));
        Bytes px(BufferBytes(f.w, f.h), 0);
        TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                                  static_cast<int32_t>(jpg.size()), static_cast<TELV_ColorFormat>(fmt), 0);
        ASSERT_NE(d, nullptr);
        d->threadCount = threads;
        d->reencode = 1;
        d->encoderOptions = 90;
        ASSERT_EQ(ZAVROTELV_PDecodeJPEG(d, px.data(), f.w, f.h, 1), 1);
        ASSERT_GT(d->stripCount, 0);
        Bytes joined;
        for (int32_t i = 0; i < d->stripCount; ++i) {
          ASSERT_NE(d->stripBuffers[i], nullptr);
          joined.insert(joined.end(), d->stripBuffers[i], d->stripBuffers[i] + d->stripSizes[i]);
        }
        if (threads > 1) {
          EXPECT_GT(d->stripCount, 1);
        }
        ZAVROTELV_DestroyDecInfo(d);
        // The decoded image encoded in one piece.
        RawInfo raw = pt::enc_raw(f.w, f.h, fmt, &px);
        const Bytes whole = pt::enc_to_buffer(&raw, 90);
        const Result a = Decode(joined, TELV_COLOR_RGB888, f.w, f.h, 1, 0);
        const Result b = Decode(whole, TELV_COLOR_RGB888, f.w, f.h, 1, 0);
        ASSERT_EQ(a.ok, 1);
        ASSERT_EQ(b.ok, 1);
        EXPECT_TRUE(a.px == b.px) << FirstDiff(a.px, b.px, f.w * 3);
      }
    }
  }
}

TEST(PDecode, PlanHelpers) {
  EXPECT_EQ(getSampleSize(4000, 3000, 1000, 750), 4);
  EXPECT_EQ(checkOneToOne(4000, 3000, 1000, 750), 1);
  EXPECT_EQ(getSampleSize(4000, 3000, 1200, 900), 2);
  EXPECT_EQ(checkOneToOne(4000, 3000, 1200, 900), 0);
  EXPECT_EQ(getSampleSize(100, 100, 100, 100), 1);
  EXPECT_EQ(getSampleSize(3200, 3200, 100, 100), 32);
  EXPECT_EQ(getSampleSize(6400, 6400, 100, 100), 1);
  EXPECT_EQ(getSampleSize(0, 100, 10, 10), 0);
  EXPECT_EQ(GCD(75, 50), 25);
  EXPECT_EQ(GCD(7, 0), 7);
  EXPECT_EQ(LCM(75, 50), 150);
  EXPECT_EQ(LCM(0, 0), 0);
}

// Entropy data that runs out a third of the way down: every band below
// fails, whichever thread decodes it, and so must the call.
TEST(PDecode, FailingBandFailsTheCall) {
  for (int fi : {0, 1}) {
    Bytes jpg = Jpeg(fi);
    size_t scan = 0;
    pt::jpeg_segments(jpg, &scan);
    ASSERT_GT(scan, 0u);
    jpg.resize(scan + (jpg.size() - scan) / 3);
    const Result one = Decode(jpg, TELV_COLOR_RGBA8888, 600, 660, 1, 0);
    ASSERT_EQ(one.ok, 0);
    for (int road : {1, 2, 3}) {
      for (int threads : {2, 8}) {
        SCOPED_TRACE(std::to_string(road) + " " + std::to_string(threads));
        const Result par = Decode(jpg, TELV_COLOR_RGBA8888, 600, 660, threads, road);
        EXPECT_EQ(par.ok, 0);
        EXPECT_NE(gZAVROTELV_Error, 0);
      }
    }
  }
}

// A caller's row check on the threaded roads: called on the calling thread
// only, with rows of the whole image that never go back and reach its last
// row; a 0 from it stops every band and fails the call as on one thread.
pt::RowCheckLog& gCheck = pt::row_check_log();
const TELV_RowCheckFn LoggingCheck = pt::logging_row_check;

Result DecodeChecked(const Bytes& jpg, int w, int h, int threads, int road, int stopAt, int32_t* error) {
  pt::start_row_check_log(stopAt);
  Result r;
  r.px.assign(BufferBytes(w, h), 0xA5);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), TELV_COLOR_RGBA8888, 0);
  if (!d) return r;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  d->threadCount = threads;
  d->rowCheck = LoggingCheck;
  switch (road) {
    case 0: r.ok = ZAVROTELV_DecodeJPEG(d, r.px.data(), w, h); break;
    case 1: r.ok = ZAVROTELV_PDecodeJPEG(d, r.px.data(), w, h, 1); break;
    case 2: r.ok = ZAVROTELV_PDecodeJPEG_RST(d, r.px.data(), w, h, 1); break;
    default: r.ok = ZAVROTELV_PDecodeJPEG_No_RST(d, r.px.data(), w, h, 1); break;
  }
  *error = gZAVROTELV_Error;
  // The caller's check is back in place for the next decode.
  EXPECT_EQ(d->rowCheck, static_cast<TELV_RowCheckFn>(LoggingCheck));
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

// Rows first..first+count-1 never written (still the fill pattern).
bool RowsUntouched(const Bytes& px, int w, int first, int count) {
  for (size_t i = static_cast<size_t>(first) * w * 4; i < static_cast<size_t>(first + count) * w * 4; ++i)
    if (px[i] != 0xA5) return false;
  return true;
}

TEST(PDecode, RowCheckSeesWholeImageProgressAndCancelsEveryBand) {
  // callerFirst, callerRows: the calling thread's own band.
  struct Case {
    int fixture, road, threads, callerFirst, callerRows;
  } cases[] = {
      {5, 1, 4, 1024, 76},  // pool road, no restart markers: eight 128-row bands, the tail
      {6, 1, 4, 1024, 66},  // pool road over restart intervals
      {1, 2, 4, 528, 132},  // restart road: bands of 176 rows, the last
      {0, 3, 2, 384, 276},  // two-part road: below the top 60 % (to a multiple of 16)
  };
  for (const Case& c : cases) {
    const Fixture& f = kFixtures[c.fixture];
    const Bytes& jpg = Jpeg(c.fixture);
    SCOPED_TRACE(std::string(f.name) + " road " + std::to_string(c.road));
    int32_t error = 0;
    const Result one = DecodeChecked(jpg, f.w, f.h, 1, 0, 0, &error);
    ASSERT_EQ(one.ok, 1);
    const int oneCalls = gCheck.calls;
    const uint32_t before = TELV_OsThreadsStarted();
    const Result par = DecodeChecked(jpg, f.w, f.h, c.threads, c.road, 0, &error);
    ASSERT_EQ(par.ok, 1);
    EXPECT_GT(TELV_OsThreadsStarted(), before);
    EXPECT_TRUE(par.px == one.px);
    EXPECT_GT(gCheck.calls, 2);
    EXPECT_LE(gCheck.calls, oneCalls * 4 + 64);
    EXPECT_FALSE(gCheck.otherThread);
    EXPECT_TRUE(gCheck.rise);
    EXPECT_EQ(gCheck.lastRow, f.h);

    // The same stop on one thread and threaded: no success, the same reason.
    for (int stopAt : {1, 3}) {
      SCOPED_TRACE("stop at " + std::to_string(stopAt));
      int32_t oneError = 0;
      const Result oneStopped = DecodeChecked(jpg, f.w, f.h, 1, 0, stopAt, &oneError);
      ASSERT_EQ(oneStopped.ok, 0);
      ASSERT_NE(oneError, 0);
      const Result stopped = DecodeChecked(jpg, f.w, f.h, c.threads, c.road, stopAt, &error);
      EXPECT_EQ(stopped.ok, 0);
      EXPECT_EQ(error, oneError);
      EXPECT_EQ(gCheck.calls, stopAt);  // not asked again once stopped
      EXPECT_FALSE(gCheck.otherThread);
      // Stopped at its first check, the calling thread's band wrote nothing
      // (bands on other threads may have finished before the stop: on the
      // restart and two-part roads they start before the caller's first
      // check).
      if (stopAt == 1) {
        EXPECT_TRUE(RowsUntouched(stopped.px, f.w, c.callerFirst, c.callerRows));
      }
    }
  }
}

// Inputs other threads cannot read at their own position.
int32_t ReadCb(void* ctx, void* dst, int32_t count) {
  auto* s = static_cast<std::pair<const Bytes*, size_t>*>(ctx);
  const size_t left = s->first->size() - s->second;
  const size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
  std::memcpy(dst, s->first->data() + s->second, n);
  s->second += n;
  return static_cast<int32_t>(n);
}
int32_t SkipCb(void* ctx, void*, int32_t count) {
  auto* s = static_cast<std::pair<const Bytes*, size_t>*>(ctx);
  int64_t p = static_cast<int64_t>(s->second) + count;
  if (p < 0) p = 0;
  if (p > static_cast<int64_t>(s->first->size())) p = static_cast<int64_t>(s->first->size());
  s->second = static_cast<size_t>(p);
  return static_cast<int32_t>(p);
}
int32_t ResetCb(void* ctx, void*, int32_t) {
  static_cast<std::pair<const Bytes*, size_t>*>(ctx)->second = 0;
  return 0;
}

TEST(PDecode, FileAndCallbackInputsDecodeOnOneThreadWithTheSameBytes) {
  const Bytes& jpg = Jpeg(1);
  const Result one = Decode(jpg, TELV_COLOR_RGB888, 600, 660, 1, 0);
  ASSERT_EQ(one.ok, 1);
  const std::string path = pt::tmp_path("pdecode.jpg");
  ASSERT_TRUE(pt::write_file(path, jpg));
  // Path input: read once and shared; threads run.
  {
    Bytes px(BufferBytes(600, 660), 0xA5);
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0,
                                              TELV_COLOR_RGB888, 0);
    ASSERT_NE(d, nullptr);
    const uint32_t before = TELV_OsThreadsStarted();
    EXPECT_EQ(ZAVROTELV_PDecodeJPEG(d, px.data(), 600, 660, 1), 1);
    EXPECT_GT(TELV_OsThreadsStarted(), before);
    EXPECT_TRUE(px == one.px);
    // The decoder info decodes again afterwards, from its file.
    Bytes again(BufferBytes(600, 660), 0xA5);
    EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, again.data(), 600, 660), 1);
    EXPECT_TRUE(again == one.px);
    ZAVROTELV_DestroyDecInfo(d);
  }
  // A caller's FILE and callbacks: one thread.
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes px(BufferBytes(600, 660), 0xA5);
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_FILE, f, static_cast<int32_t>(jpg.size()),
                                              TELV_COLOR_RGB888, 0);
    ASSERT_NE(d, nullptr);
    const uint32_t before = TELV_OsThreadsStarted();
    EXPECT_EQ(ZAVROTELV_PDecodeJPEG(d, px.data(), 600, 660, 1), 1);
    EXPECT_EQ(TELV_OsThreadsStarted(), before);
    EXPECT_TRUE(px == one.px);
    ZAVROTELV_DestroyDecInfo(d);
    std::fclose(f);
  }
  {
    std::pair<const Bytes*, size_t> src(&jpg, 0);
    Bytes px(BufferBytes(600, 660), 0xA5);
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(jpg.size()), ReadCb, SkipCb,
                                                        ResetCb, TELV_COLOR_RGB888, 0);
    ASSERT_NE(d, nullptr);
    const uint32_t before = TELV_OsThreadsStarted();
    EXPECT_EQ(ZAVROTELV_PDecodeJPEG(d, px.data(), 600, 660, 1), 1);
    EXPECT_EQ(TELV_OsThreadsStarted(), before);
    EXPECT_TRUE(px == one.px);
    ZAVROTELV_DestroyDecInfo(d);
  }
  std::remove(path.c_str());
}

TEST(PDecode, BadArgumentsAndSmallImages) {
  uint8_t px[16];
  EXPECT_EQ(ZAVROTELV_PDecodeJPEG(nullptr, px, 1, 1, 1), 0);
  EXPECT_EQ(ZAVROTELV_PDecodeJPEG_RST(nullptr, px, 1, 1, 1), 0);
  EXPECT_EQ(ZAVROTELV_PDecodeJPEG_No_RST(nullptr, px, 1, 1, 1), 0);
  const Bytes& jpg = Jpeg(0);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), TELV_COLOR_RGBA8888, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZAVROTELV_PDecodeJPEG(d, nullptr, 10, 10, 1), 0);
  // Without restart markers the restart road decodes on one thread.
  const Result one = Decode(jpg, TELV_COLOR_RGBA8888, 600, 660, 1, 0);
  Bytes out(BufferBytes(600, 660), 0xA5);
  EXPECT_EQ(ZAVROTELV_PDecodeJPEG_RST(d, out.data(), 600, 660, 1), 1);
  EXPECT_TRUE(out == one.px);
  ZAVROTELV_DestroyDecInfo(d);
  // Not a JPEG.
  Bytes junk(4096, 0x11);
  d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, junk.data(), static_cast<int32_t>(junk.size()),
                              TELV_COLOR_RGBA8888, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZAVROTELV_PDecodeJPEG(d, out.data(), 100, 100, 1), 0);
  EXPECT_NE(gZAVROTELV_Error, 0);
  ZAVROTELV_DestroyDecInfo(d);
}

// A child over an input of its own: linked to the parent, the parent's
// facts and a window flag the caller clears; decoded whole it gives the
// parent's bytes. Destroying it unlinks it.
TEST(TemporaryDecInfo, ChildOverAnInputOfItsOwn) {
  pt::Image im = pt::synthetic(72, 40, 3, 3);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(72, 40, TELV_COLOR_I420, &px);
  const Bytes jpg = pt::enc_to_buffer(&raw, 90);
  const std::string path = pt::tmp_path("temp_child.jpg");
  ASSERT_TRUE(pt::write_file(path, jpg));
  const pt::DecodeResult want = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, 72, 40);
  ASSERT_EQ(want.ok, 1);

  TELV_DecInfo* parent = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                                 static_cast<int32_t>(jpg.size()), TELV_COLOR_RGB888, 0);
  ASSERT_NE(parent, nullptr);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(ZAVROTELV_Parser(parent, &info), TELV_IMAGE_JPEG);
  for (const bool viaPath : {true, false}) {
    SCOPED_TRACE(viaPath ? "path" : "memory");
    const int32_t count = parent->childCount;
    TELV_DecInfo* child =
        viaPath ? TELVJ_CreateTemporaryDecInfoWithIIO(parent, TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0)
                : TELVJ_CreateTemporaryDecInfoWithIIO(parent, TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                                      static_cast<int32_t>(jpg.size()));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(child->partial, 1);
    EXPECT_EQ(child->outputFormat, parent->outputFormat);
    EXPECT_EQ(child->options, parent->options);
    EXPECT_EQ(child->imageWidth, 72);
    EXPECT_EQ(child->imageHeight, 40);
    EXPECT_EQ(parent->childCount, count + 1);
    ASSERT_GE(child->childIndex, 0);
    EXPECT_EQ(parent->children[child->childIndex], child);
    const int32_t slot = child->childIndex;
    child->partial = 0;
    std::vector<uint8_t> out(want.out.size(), 0x5A);
    ASSERT_EQ(ZAVROTELV_DecodeJPEG(child, out.data(), 72, 40), 1);
    EXPECT_EQ(out, want.out);
    ZAVROTELV_DestroyDecInfo(child);
    EXPECT_EQ(parent->children[slot], nullptr);
  }
  // Nothing to hang it on, or an input that cannot be opened: no child.
  EXPECT_EQ(TELVJ_CreateTemporaryDecInfoWithIIO(nullptr, TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0),
            nullptr);
  EXPECT_EQ(TELVJ_CreateTemporaryDecInfoWithIIO(parent, TELV_STREAM_PATH, const_cast<char*>("/nonexistent/x.jpg"), 0),
            nullptr);
  for (int i = 0; i < TELV_DECINFO_MAX_CHILDREN; i++) EXPECT_EQ(parent->children[i], nullptr) << i;
  ZAVROTELV_DestroyDecInfo(parent);
}

}  // namespace
