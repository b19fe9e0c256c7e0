// Two-thread decoding with the entropy-position hand-off, and with the
// row-claiming workers, gives the bytes of the single-thread decode: files
// made by our own encoder (4:2:0, 4:2:2, 4:4:4, grey; without restart
// markers and with one restart interval per MCU row), into several output
// formats and scales, with the second thread running and with it failing
// to start (its part then takes over the last position published). The
// workers also in fixed orders that force each way of passing over rows;
// the hand-off itself against a table of cases, and the further decode
// loops on the frames they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/parallel/dual_decode.h"
#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "pelm_decinfo.h"
#include "pelm_encode_api.h"
#include "pelm_jpegdual.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "pelm_stream.h"
#include "platform/os_internal.h"
#include "support/common_enc.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

struct Fixture {
  const char* name;
  int fmt;      // encoder input format: picks the sampling
  bool strips;  // strip encode: a restart interval of one MCU row
  int w, h;
};

const Fixture kFixtures[] = {
    {"420", TELV_COLOR_I420, false, 301, 250},
    {"420-rst", TELV_COLOR_I420, true, 600, 660},
    {"422-rst", TELV_COLOR_YUV422P, true, 584, 640},
    {"444", TELV_COLOR_YUV444P, false, 190, 203},
    {"444-rst", TELV_COLOR_YUV444P, true, 600, 530},
    {"422", TELV_COLOR_YUV422P, false, 250, 191},
    {"440", TELV_COLOR_YUV440P, false, 210, 150},
    {"grey-rst", TELV_COLOR_GRAY8, true, 600, 530},
    {"grey", TELV_COLOR_GRAY8, false, 97, 40},
    {"420-odd", TELV_COLOR_I420, false, 123, 77},
};

Bytes Encode(const Fixture& f) {
  pt::Image im = pt::synthetic(f.w, f.h, f.fmt == TELV_COLOR_GRAY8 ? 1 : 3, 11);
  Bytes px = pt::enc_make_input(im, f.fmt);
  RawInfo raw = pt::enc_raw(f.w, f.h, f.fmt, &px);
  return f.strips ? pt::enc_strips_to_buffer(&raw, 90) : pt::enc_to_buffer(&raw, 90);
}

struct Result {
  int32_t ok = 0;
  Bytes px;
};

Result Decode(const Bytes& jpg, int fmt, int w, int h, bool handOff, uint32_t options = 0) {
  Result r;
  r.px.assign(static_cast<size_t>(w) * h * 4 + 1024, 0xA5);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), static_cast<TELV_ColorFormat>(fmt),
                                            options);
  if (!d) return r;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  r.ok = handOff ? TELVJ_DecodeHandOff(d, r.px.data(), w, h) : ZAVROTELV_DecodeJPEG(d, r.px.data(), w, h);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

// Where the bytes part, for the failure message.
std::string FirstDiffRow(const Bytes& a, const Bytes& b, int w) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return "first difference at byte " + std::to_string(i) + " (pixel row " + std::to_string(i / (4 * static_cast<size_t>(w))) + " at 4 bytes a pixel)";
  return a.size() == b.size() ? "same" : "sizes differ";
}

struct RestoreThreads {
  ~RestoreThreads() { TELV_OsFailThreadStartsForTest(-1); }
};

TEST(DualDecode, HandOffEqualsOneThread) {
  RestoreThreads restore;
  for (const Fixture& f : kFixtures) {
    const Bytes jpg = Encode(f);
    ASSERT_FALSE(jpg.empty()) << f.name;
    if (f.strips) {
      ASSERT_FALSE(pt::jpeg_restart_markers(jpg).empty()) << f.name;
    }
    const bool grey = f.fmt == TELV_COLOR_GRAY8;
    std::vector<int> formats = {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_I420, TELV_COLOR_YUYV};
    if (grey) formats = {TELV_COLOR_GRAY8, TELV_COLOR_RGB888};
    for (int fmt : formats) {
      const Result one = Decode(jpg, fmt, f.w, f.h, false);
      ASSERT_EQ(one.ok, 1) << f.name;
      // allowed -1: the second thread runs; 0: it fails to start.
      for (int allowed : {-1, 0}) {
        SCOPED_TRACE(std::string(f.name) + " fmt " + std::to_string(fmt) + " allowed " + std::to_string(allowed));
        TELV_OsFailThreadStartsForTest(allowed);
        const uint32_t before = TELV_OsThreadsStarted();
        const Result two = Decode(jpg, fmt, f.w, f.h, true);
        const uint32_t started = TELV_OsThreadsStarted() - before;
        TELV_OsFailThreadStartsForTest(-1);
        EXPECT_EQ(two.ok, 1);
        EXPECT_TRUE(two.px == one.px) << FirstDiffRow(two.px, one.px, f.w);
        EXPECT_EQ(started, allowed < 0 ? 1u : 0u);
      }
    }
  }
}

// Worker road: two row-claiming workers. Formats with fast writers at the
// image's size are decoded by the workers; other formats, scaled decodes
// (converted row by row) and grey frames go to one thread. Each case also without the
// second thread.
TEST(DualDecode, RowClaimEqualsOneThread) {
  RestoreThreads restore;
  struct Case {
    int fmt, div;
  };
  // The worker road, and requests it leaves to one thread.
  const Case road[] = {{TELV_COLOR_RGBA8888, 1}, {TELV_COLOR_BGRA8888, 1}, {TELV_COLOR_RGB888, 1},
                       {TELV_COLOR_I420, 1}};
  const Case others[] = {{TELV_COLOR_YUYV, 1}, {TELV_COLOR_RGBA8888, 2}, {TELV_COLOR_RGBA8888, 8}};
  for (size_t fi = 0; fi < sizeof(kFixtures) / sizeof(kFixtures[0]); ++fi) {
    const Fixture& f = kFixtures[fi];
    const Bytes jpg = Encode(f);
    ASSERT_FALSE(jpg.empty()) << f.name;
    const bool grey = f.fmt == TELV_COLOR_GRAY8;
    std::vector<std::pair<Case, bool>> cases;
    for (const Case& c : road) cases.push_back({c, !grey});
    // Refusals on a few files.
    if (fi < 2 || grey)
      for (const Case& c : others) cases.push_back({c, false});
    for (const auto& entry : cases) {
      const Case& c = entry.first;
      const bool workers = entry.second;
      const int w = (f.w + c.div - 1) / c.div, h = (f.h + c.div - 1) / c.div;
      const Result one = Decode(jpg, c.fmt, w, h, false);
      ASSERT_EQ(one.ok, 1) << f.name;
      // The APPn segments a one-thread decode keeps, on the first case.
      const bool segments = &entry == &cases.front();
      int32_t appSegments = 0;
      if (segments) {
        TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                                  static_cast<int32_t>(jpg.size()),
                                                  static_cast<TELV_ColorFormat>(c.fmt), 0);
        TELV_ImageInfo info;
        ZAVROTELV_Parser(d, &info);
        d->keepAppSegments = 1;
        Bytes px(one.px.size());
        EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, px.data(), w, h), 1);
        for (const AppSegmentSlot& slot : d->appSegments) appSegments += slot.segmentCount;
        ZAVROTELV_DestroyDecInfo(d);
        EXPECT_GT(appSegments, 0);
      }
      for (int allowed : {-1, 0}) {
        if (!workers && allowed == 0) continue;
        SCOPED_TRACE(std::string(f.name) + " 1/" + std::to_string(c.div) + " fmt " + std::to_string(c.fmt) +
                     " allowed " + std::to_string(allowed));
        Result two;
        two.px.assign(one.px.size(), 0xA5);
        TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                                  static_cast<int32_t>(jpg.size()),
                                                  static_cast<TELV_ColorFormat>(c.fmt), 0);
        ASSERT_NE(d, nullptr);
        TELV_ImageInfo info;
        ZAVROTELV_Parser(d, &info);
        d->keepAppSegments = segments ? 1 : 0;
        TELV_OsFailThreadStartsForTest(allowed);
        const uint32_t before = TELV_OsThreadsStarted();
        int32_t byWorkers = -1;
        two.ok = TELVJ_DecodeRowClaim(d, two.px.data(), w, h, &byWorkers);
        const uint32_t started = TELV_OsThreadsStarted() - before;
        TELV_OsFailThreadStartsForTest(-1);
        if (segments) {
          // Kept once, as by one decode.
          int32_t kept = 0;
          for (const AppSegmentSlot& slot : d->appSegments) kept += slot.segmentCount;
          EXPECT_EQ(kept, appSegments);
        }
        ZAVROTELV_DestroyDecInfo(d);
        EXPECT_EQ(two.ok, 1);
        EXPECT_TRUE(two.px == one.px) << FirstDiffRow(two.px, one.px, w);
        EXPECT_EQ(byWorkers, workers ? 1 : 0);
        EXPECT_EQ(started, workers && allowed < 0 ? 1u : 0u);
      }
    }
  }
}

// Two workers run one after the other over claim tables set by hand, so
// that each way of handling a row happens at a known place: the second
// worker writes what the first one passed over. Skipped: the first worker
// leaves a band of rows to the other one, decoding their entropy data;
// taken over: the first worker stops half-way, and the second one takes
// its position over and passes over the rows it wrote without reading
// them.
int32_t RunWorker(const Bytes& jpg, int fmt, int w, int h, TELV_DecInfo* shared, std::vector<int32_t>* claims,
                  uint8_t* out) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), static_cast<TELV_ColorFormat>(fmt), 0);
  if (!d) return -1;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  TELVJ_DualJob job;
  std::memset(&job, 0, sizeof(job));
  job.shared = shared;
  job.rowClaims = claims->data();
  job.spare = static_cast<int32_t>(claims->size());
  d->dualJob = &job;
  const int32_t r = TELVJ_DecodeJPEGKeepError(d, out, w, h);
  d->dualJob = nullptr;
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

void ClearPublished(TELV_DecInfo* shared) {
  shared->handOffRowsDone = 0;
  shared->handOffScaledRow = 0;
  shared->handOffOutPlane = nullptr;
  shared->handOffRow = 0;
}

TEST(DualDecode, WorkersInFixedOrders) {
  const Fixture picks[] = {kFixtures[0], kFixtures[1], kFixtures[2], kFixtures[4],
                           kFixtures[5], kFixtures[6], kFixtures[9]};
  for (const Fixture& f : picks) {
    const Bytes jpg = Encode(f);
    ASSERT_FALSE(jpg.empty());
    {
      const int div = 1;
      const int w = f.w, h = f.h;
      for (int fmt : {TELV_COLOR_RGBA8888, TELV_COLOR_I420}) {
        SCOPED_TRACE(std::string(f.name) + " 1/" + std::to_string(div) + " fmt " + std::to_string(fmt));
        const Result one = Decode(jpg, fmt, w, h, false);
        ASSERT_EQ(one.ok, 1);
        TELV_DecInfo* shared = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                                       static_cast<int32_t>(jpg.size()), TELV_COLOR_RGBA8888, 0);
        ASSERT_NE(shared, nullptr);
        const size_t n = static_cast<size_t>(h) + 32;
        {
          // Skipped: the middle third is the second worker's.
          Bytes px(one.px.size(), 0xA5);
          std::vector<int32_t> first(n, 0), second(n, 1);
          for (size_t k = static_cast<size_t>(h) / 3; k < 2 * static_cast<size_t>(h) / 3; ++k) first[k] = 1, second[k] = 0;
          ClearPublished(shared);
          EXPECT_EQ(RunWorker(jpg, fmt, w, h, shared, &first, px.data()), 1);
          const Bytes afterFirst = px;
          ClearPublished(shared);
          EXPECT_EQ(RunWorker(jpg, fmt, w, h, shared, &second, px.data()), 1);
          EXPECT_TRUE(px == one.px) << "skipped: " << FirstDiffRow(px, one.px, w);
          // The first worker left the band unwritten.
          EXPECT_FALSE(afterFirst == one.px);
        }
        {
          // Taken over: the first worker ends at the middle.
          Bytes px(one.px.size(), 0xA5);
          std::vector<int32_t> first(n, 0), second(n, 0);
          for (size_t k = static_cast<size_t>(h) / 2; k < n; ++k) first[k] = 2;
          for (size_t k = 0; k < static_cast<size_t>(h) / 2; ++k) second[k] = 1;
          ClearPublished(shared);
          EXPECT_EQ(RunWorker(jpg, fmt, w, h, shared, &first, px.data()), 1);
          EXPECT_GT(shared->handOffRowsDone, 0);
          EXPECT_EQ(RunWorker(jpg, fmt, w, h, shared, &second, px.data()), 1);
          EXPECT_TRUE(px == one.px) << "taken over: " << FirstDiffRow(px, one.px, w);
        }
        ZAVROTELV_DestroyDecInfo(shared);
      }
    }
  }
}

// A worker over a state it cannot pass rows in (grey frame, no fast
// writer), without a table, or with a table too short fails and writes
// nothing; null jobs are refused.
TEST(DualDecode, WorkerRefusals) {
  EXPECT_EQ(dualdecode_jpeg(nullptr), 0);
  TELVJ_DualJob job;
  std::memset(&job, 0, sizeof(job));
  EXPECT_EQ(dualdecode_jpeg(&job), 0);
  const Fixture& g = kFixtures[7];
  const Bytes grey = Encode(g);
  TELV_DecInfo* shared = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(grey.data()),
                                                 static_cast<int32_t>(grey.size()), TELV_COLOR_RGBA8888, 0);
  std::vector<int32_t> claims(static_cast<size_t>(g.h) + 32, 0);
  Bytes px(static_cast<size_t>(g.w) * g.h * 4, 0xA5);
  EXPECT_EQ(RunWorker(grey, TELV_COLOR_RGB888, g.w, g.h, shared, &claims, px.data()), 0);
  EXPECT_TRUE(px == Bytes(px.size(), 0xA5));
  const Fixture& c = kFixtures[0];
  const Bytes colour = Encode(c);
  std::vector<int32_t> shortTable(8, 0);
  Bytes px2(static_cast<size_t>(c.w) * c.h * 4, 0xA5);
  ClearPublished(shared);
  EXPECT_EQ(RunWorker(colour, TELV_COLOR_RGBA8888, c.w, c.h, shared, &shortTable, px2.data()), 0);
  // Scaled rows are converted, which cannot be passed over: refused.
  const int w8 = (c.w + 7) / 8, h8 = (c.h + 7) / 8;
  Bytes px3(static_cast<size_t>(w8) * h8 * 4, 0xA5);
  ClearPublished(shared);
  EXPECT_EQ(RunWorker(colour, TELV_COLOR_RGBA8888, w8, h8, shared, &claims, px3.data()), 0);
  EXPECT_TRUE(px3 == Bytes(px3.size(), 0xA5));
  ZAVROTELV_DestroyDecInfo(shared);
}

TEST(DualDecode, SplitRowLiesBelowThePublishedRows) {
  TELV_DecInfo d;
  std::memset(&d, 0, sizeof(d));
  struct Case {
    int height, v, split;
  } cases[] = {{250, 2, 128}, {237, 2, 112}, {161, 1, 80}, {150, 1, 80}, {40, 1, 16}, {16, 2, 0}, {8, 1, 0}};
  for (const Case& c : cases) {
    d.imageHeight = c.height;
    d.maxVSampling = c.v;
    EXPECT_EQ(TELVJ_HandOffSplitRow(&d), c.split) << c.height;
  }
}

// A damaged lower part fails the call.
TEST(DualDecode, DamagedDataFails) {
  const Bytes jpg = Encode(kFixtures[0]);
  Bytes bad(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() / 2));
  const Result r = Decode(bad, TELV_COLOR_RGBA8888, kFixtures[0].w, kFixtures[0].h, true);
  EXPECT_EQ(r.ok, 0);
  EXPECT_NE(gZAVROTELV_Error, 0);
}

// Damaged files on the worker road: cut short, or with bytes of the
// entropy-coded data changed. The call's result, its error and the bytes
// it delivers are the one-thread decode's.
TEST(DualDecode, WorkersOnDamagedData) {
  int viaWorkers = 0, failed = 0;
  for (const Fixture& f : {kFixtures[0], kFixtures[1], kFixtures[3]}) {
    const Bytes jpg = Encode(f);
    std::vector<Bytes> damaged;
    damaged.emplace_back(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() / 2));
    damaged.emplace_back(jpg.begin(), jpg.end() - 40);
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      Bytes b = jpg;
      // Past the headers: somewhere in the entropy-coded data.
      for (int k = 0; k < 3; ++k) {
        const size_t at = 700 + (seed * 2654435761u + static_cast<uint32_t>(k) * 40503u) % (b.size() - 800);
        b[at] = static_cast<uint8_t>(b[at] ^ (0x5A + seed));
      }
      damaged.push_back(b);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
      SCOPED_TRACE(std::string(f.name) + " damaged " + std::to_string(i));
      const Result one = Decode(damaged[i], TELV_COLOR_RGBA8888, f.w, f.h, false);
      const int32_t oneError = gZAVROTELV_Error;
      Result two;
      two.px.assign(one.px.size(), 0xA5);
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, damaged[i].data(),
                                                static_cast<int32_t>(damaged[i].size()), TELV_COLOR_RGBA8888, 0);
      ASSERT_NE(d, nullptr);
      TELV_ImageInfo info;
      ZAVROTELV_Parser(d, &info);
      int32_t byWorkers = 0;
      two.ok = TELVJ_DecodeRowClaim(d, two.px.data(), f.w, f.h, &byWorkers);
      const int32_t twoError = gZAVROTELV_Error;
      ZAVROTELV_DestroyDecInfo(d);
      EXPECT_EQ(two.ok, one.ok);
      EXPECT_EQ(twoError, oneError);
      if (one.ok) EXPECT_TRUE(two.px == one.px) << FirstDiffRow(two.px, one.px, f.w) << " workers " << byWorkers;
      else EXPECT_EQ(byWorkers, 0);
      viaWorkers += byWorkers;
      failed += one.ok ? 0 : 1;
    }
  }
  // Both kinds happened: damage the workers decoded, and damage that fails.
  EXPECT_GT(viaWorkers, 0);
  EXPECT_GT(failed, 0);
}

// Requests the hand-off does not take go to the one-thread decode.
// 1 in the low two option bits (the optimiser's 0x20001) is the image
// itself, not a thumbnail request: both two-thread roads take it; 2 and 3
// stay on one thread.
TEST(DualDecode, OptionValueOneIsTheImage) {
  const Fixture& f = kFixtures[0];
  const Bytes jpg = Encode(f);
  for (uint32_t options : {1u, 0x20001u}) {
    SCOPED_TRACE("options " + std::to_string(options));
    const Result one = Decode(jpg, TELV_COLOR_RGBA8888, f.w, f.h, false, options);
    ASSERT_EQ(one.ok, 1);
    uint32_t before = TELV_OsThreadsStarted();
    const Result two = Decode(jpg, TELV_COLOR_RGBA8888, f.w, f.h, true, options);
    EXPECT_EQ(TELV_OsThreadsStarted() - before, 1u);
    EXPECT_EQ(two.ok, 1);
    EXPECT_TRUE(two.px == one.px);
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                              static_cast<int32_t>(jpg.size()), TELV_COLOR_RGBA8888, options);
    ASSERT_NE(d, nullptr);
    TELV_ImageInfo info;
    ZAVROTELV_Parser(d, &info);
    Bytes px(one.px.size(), 0xA5);
    int32_t byWorkers = 0;
    EXPECT_EQ(TELVJ_DecodeRowClaim(d, px.data(), f.w, f.h, &byWorkers), 1);
    EXPECT_NE(byWorkers, 0);
    EXPECT_TRUE(px == one.px);
    ZAVROTELV_DestroyDecInfo(d);
  }
  for (uint32_t options : {2u, 3u}) {
    SCOPED_TRACE("options " + std::to_string(options));
    const uint32_t before = TELV_OsThreadsStarted();
    Decode(jpg, TELV_COLOR_RGBA8888, f.w, f.h, true, options);
    EXPECT_EQ(TELV_OsThreadsStarted(), before);
  }
}

TEST(DualDecode, OtherRequestsDecodeOnOneThread) {
  const Fixture& f = kFixtures[0];
  const Bytes jpg = Encode(f);
  const Result one = Decode(jpg, TELV_COLOR_RGB888, f.w / 2, f.h / 2, false);
  ASSERT_EQ(one.ok, 1);
  const uint32_t before = TELV_OsThreadsStarted();
  const Result two = Decode(jpg, TELV_COLOR_RGB888, f.w / 2, f.h / 2, true);
  EXPECT_EQ(TELV_OsThreadsStarted(), before);
  EXPECT_EQ(two.ok, 1);
  EXPECT_TRUE(two.px == one.px);
}

// A bare state over a memory stream, for the hand-off's own cases.
struct HandOffRig {
  Bytes data;
  TELV_DecInfo* root = nullptr;
  TELV_DecInfo* child = nullptr;
  TELV_IoStream* io = nullptr;
  TELVJ_HuffDecoder hd;
  TELV_StreamReader rd;
  TELVJ_MarkerState ms;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(TELV_STREAM_CHUNK_SIZE);
  TELVJ_DecoderInfo s;

  explicit HandOffRig(int size) {
    data.resize(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 251);
    root = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data.data(), size, TELV_COLOR_RGB888, 0);
    child = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data.data(), size, TELV_COLOR_RGB888, 0);
    io = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, data.data(), size);
    std::memset(&hd, 0, sizeof(hd));
    std::memset(&rd, 0, sizeof(rd));
    std::memset(&ms, 0, sizeof(ms));
    std::memset(&s, 0, sizeof(s));
    rd.stream = io;
    rd.buffer = chunk.data();
    s.reader = &rd;
    s.stream = io;
    s.huffDecoder = &hd;
    s.markerState = &ms;
    s.chunkBuffer = chunk.data();
    s.decInfo = child;
    s.imcuRows = 20;
    child->parent = root;
    root->handOffPartner = child;
  }
  ~HandOffRig() {
    root->handOffPartner = nullptr;
    child->parent = nullptr;
    ZAVROTELV_Close_IO(io);
    ZAVROTELV_DestroyDecInfo(child);
    ZAVROTELV_DestroyDecInfo(root);
  }
};

TEST(DualDecode, PublisherPublishesInTheUpperHalf) {
  HandOffRig rig(30000);
  rig.child->handOffMode = 1;
  ASSERT_EQ(ZAVROTELV_Seek_IO(rig.io, 20000, 0), 20000);
  rig.rd.bytesLeft = 1234;
  rig.hd.bitBuffer = 0xDEADBEEFu;
  rig.hd.bitsLeft = 19;
  rig.hd.insufficientData = 1;
  for (int i = 0; i < 4; ++i) rig.hd.lastDc[i] = 100 * i - 7;
  rig.hd.restartsToGo = 33;
  rig.s.unreadMarker = 0xD3;
  rig.ms.nextRestartNum = 5;
  rig.s.inputImcuRow = 8;
  EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_HANDOFF_PUBLISHED);
  EXPECT_EQ(rig.root->handOffRow, 8);
  EXPECT_EQ(rig.root->handOffStreamPos, 20000);
  EXPECT_EQ(rig.root->handOffBytesLeft, 1234);
  EXPECT_EQ(rig.root->handOffBitBuffer, 0xDEADBEEFu);
  EXPECT_EQ(rig.root->handOffBitsLeft, 19);
  EXPECT_EQ(rig.root->handOffInsufficient, 1);
  EXPECT_EQ(rig.root->handOffDc[3], 293);
  EXPECT_EQ(rig.root->handOffRestartsToGo, 33);
  EXPECT_EQ(rig.root->handOffMarker, 0xD3);
  EXPECT_EQ(rig.root->handOffRstNumber, 5);
  // Publishing stops at imcuRows / 2 - 1.
  rig.s.inputImcuRow = 9;
  EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_FAIL);
  EXPECT_EQ(rig.root->handOffRow, 8);
  // A partner that asks to stop.
  rig.s.inputImcuRow = 3;
  rig.child->handOffStop = 1;
  EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_HANDOFF_NOTHING);
  EXPECT_EQ(rig.root->handOffRow, 8);
}

TEST(DualDecode, TakerComparesRowsAndLoads) {
  // A stream smaller than one chunk, and one larger.
  for (int size : {10000, 40000}) {
    HandOffRig rig(size);
    rig.child->handOffMode = 2;
    rig.s.inputImcuRow = 6;
    EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_HANDOFF_NOTHING);
    const int pos = size - 1000, left = 3000;
    rig.root->handOffRow = 7;
    rig.root->handOffStreamPos = pos;
    rig.root->handOffBytesLeft = left;
    rig.root->handOffBitBuffer = 0x1234567u;
    rig.root->handOffBitsLeft = 27;
    rig.root->handOffInsufficient = 0;
    rig.root->handOffDc[0] = -50;
    rig.root->handOffDc[2] = 70;
    rig.root->handOffRestartsToGo = 4;
    rig.root->handOffMarker = 0xD7;
    rig.root->handOffRstNumber = 2;
    EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_HANDOFF_PASSED);
    rig.s.inputImcuRow = 8;
    EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_HANDOFF_ABOVE);
    rig.s.inputImcuRow = 7;
    ASSERT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_HANDOFF_LOADED) << size;
    EXPECT_EQ(rig.io->position, pos);
    EXPECT_EQ(rig.rd.bytesLeft, left);
    // The next byte is the first the publisher had not taken.
    EXPECT_EQ(std::memcmp(rig.rd.buffer, rig.data.data() + pos - left, static_cast<size_t>(left)), 0);
    EXPECT_EQ(rig.hd.bitBuffer, 0x1234567u);
    EXPECT_EQ(rig.hd.bitsLeft, 27);
    EXPECT_EQ(rig.hd.lastDc[0], -50);
    EXPECT_EQ(rig.hd.lastDc[2], 70);
    EXPECT_EQ(rig.hd.restartsToGo, 4);
    EXPECT_EQ(rig.s.unreadMarker, 0xD7);
    EXPECT_EQ(rig.ms.nextRestartNum, 2);
    // A published position outside the stream is not loaded.
    rig.root->handOffStreamPos = size + 5;
    EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_FAIL);
    rig.root->handOffStreamPos = 10;
    rig.root->handOffBytesLeft = 11;
    EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_FAIL);
  }
}

TEST(DualDecode, NoHandOffWithoutParentPartnerOrMode) {
  HandOffRig rig(5000);
  rig.child->handOffMode = 1;
  rig.s.inputImcuRow = 2;
  // A root decoder info (no parent).
  rig.s.decInfo = rig.root;
  rig.root->handOffMode = 1;
  EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_FAIL);
  rig.s.decInfo = rig.child;
  rig.child->handOffMode = 3;
  EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_FAIL);
  rig.child->handOffMode = 1;
  rig.root->handOffPartner = nullptr;
  EXPECT_EQ(TELVJ_LookUpOtherThread(&rig.s), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_LookUpOtherThread(nullptr), TELVJ_FAIL);
  EXPECT_EQ(rig.root->handOffRow, 0);
}

TEST(DualDecode, LoopsRefuseWhatTheyDoNotDecode) {
  EXPECT_EQ(TELVJ_Decode_Dualcore_Nowait(nullptr, nullptr, nullptr, 10, 0), 0);
  EXPECT_EQ(TELVJ_Decode_Dualcore_Nto1(nullptr, nullptr, nullptr, 10, 1), TELVJ_FAIL);
  TELV_DecInfo d;
  std::memset(&d, 0, sizeof(d));
  d.dcOnly = 1;
  TELVJ_DecoderInfo s;
  std::memset(&s, 0, sizeof(s));
  TELVJ_MarkerState ms;
  std::memset(&ms, 0, sizeof(ms));
  ms.frameKind = TELVJ_FRAME_PROGRESSIVE;
  s.markerState = &ms;
  EXPECT_EQ(TELVJ_Decode_Dualcore_8to1(&d, nullptr, &s, 10), 0);
  EXPECT_EQ(d.dualThreads, 2);
  EXPECT_EQ(s.dcOnlyRows, 1);
  EXPECT_EQ(TELVJ_Decode_Dualcore_Nowait(nullptr, nullptr, &s, 10, 0), 0);
  EXPECT_EQ(TELVJ_Decode_Dualcore_Nto1(nullptr, nullptr, &s, 10, 0), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_SkipSingleiMcu(nullptr, nullptr), TELVJ_INPUT_OUT);
}

}  // namespace
