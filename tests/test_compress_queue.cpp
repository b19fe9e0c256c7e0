// The compress queue: callbacks leave in submission order whatever order the
// jobs finish in (a failed job included, with size 0), the pool is released
// with every callback delivered and can be made again; the synchronous form
// and the plain RGBA encode reject what they cannot use.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pelm/driver/compress_queue.h"
#include "pelm_compress_queue.h"
#include "pelm_encode_api.h"
#include "pelm_types.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

Bytes Rgba(int w, int h, uint32_t seed = 5) {
  pt::Image im = pt::synthetic(w, h, 3, seed);
  Bytes b(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
    memcpy(&b[i * 4], &im.px[i * 3], 3);
    b[i * 4 + 3] = 255;
  }
  return b;
}

// A stream's frame size, or 0 x 0.
void FrameSize(const uint8_t* data, int32_t size, int* w, int* h) {
  TELV_ImageInfo info;
  *w = *h = 0;
  if (data && size > 0 && ZAVROTELV_ParseFromBuffer(data, size, &info) != 0) {
    *w = static_cast<int>(info.width);
    *h = static_cast<int>(info.height);
  }
}

struct Delivered {
  uint32_t job;
  int32_t size;
  uint8_t* buffer;
};

// What the callbacks saw, in the order they ran.
std::mutex gMu;
std::condition_variable gCv;
std::vector<Delivered> gSeen;
int gRunning = 0;       // callbacks running at once
bool gOverlap = false;  // two ever ran together

void Record(PelmCompressResult* r) {
  {
    std::lock_guard<std::mutex> l(gMu);
    if (++gRunning > 1) gOverlap = true;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::lock_guard<std::mutex> l(gMu);
  gRunning--;
  gSeen.push_back({r->jobNumber, r->size, r->buffer});
  gCv.notify_all();
}

bool WaitSeen(size_t n, int ms = 20000) {
  std::unique_lock<std::mutex> l(gMu);
  return gCv.wait_for(l, std::chrono::milliseconds(ms), [&] { return gSeen.size() >= n; });
}

size_t SeenCount() {
  std::lock_guard<std::mutex> l(gMu);
  return gSeen.size();
}

// Per job number: the worker waits in the hook until the test opens its gate.
std::mutex gGateMu;
std::condition_variable gGateCv;
bool gOpen[8];
bool gPassed[8];

void Gate(uint32_t job, int32_t) {
  if (job >= 8) return;
  std::unique_lock<std::mutex> l(gGateMu);
  gGateCv.wait(l, [&] { return gOpen[job]; });
  gPassed[job] = true;
  gGateCv.notify_all();
}

void Open(uint32_t job) {
  std::lock_guard<std::mutex> l(gGateMu);
  gOpen[job] = true;
  gGateCv.notify_all();
}

bool WaitPassed(uint32_t job) {
  std::unique_lock<std::mutex> l(gGateMu);
  return gGateCv.wait_for(l, std::chrono::seconds(20), [&] { return gPassed[job]; });
}

class CompressQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    gOverlap = false;
    memset(gOpen, 0, sizeof gOpen);
    memset(gPassed, 0, sizeof gPassed);
  }
  void TearDown() override {
    releaseCorePool(initPelmCorePool(0, 0));
    pelm_compress_queue_set_hook_for_test(nullptr);
    for (Delivered& d : gSeen) free(d.buffer);
  }
};

TEST_F(CompressQueue, CallbacksKeepSubmissionOrderWhenJobsFinishOutOfOrder) {
  pelm_compress_queue_set_hook_for_test(Gate);
  Bytes a = Rgba(64, 48), c = Rgba(40, 24, 9);
  PelmCompressResult ctx[3];
  // Job 1 has no pixels: it fails in the worker.
  ASSERT_EQ(1u, compressToJPEG(a.data(), 64, 48, 256, nullptr, nullptr, 0, 0, initTask(Record, &ctx[0])));
  ASSERT_EQ(1u, compressToJPEG(nullptr, 64, 48, 256, nullptr, nullptr, 0, 0, initTask(Record, &ctx[1])));
  ASSERT_EQ(1u, compressToJPEG(c.data(), 40, 24, 160, nullptr, nullptr, 0, 0, initTask(Record, &ctx[2])));

  // Finish order 2, 0, 1.
  Open(2);
  ASSERT_TRUE(WaitPassed(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(0u, SeenCount()) << "job 2 called back before job 0";
  Open(0);
  ASSERT_TRUE(WaitSeen(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(1u, SeenCount()) << "job 2 called back before job 1";
  Open(1);
  // Job 1's worker must also deliver job 2, which was waiting for it.
  ASSERT_TRUE(WaitSeen(3)) << "a due callback was left behind";

  ASSERT_EQ(3u, gSeen.size());
  const int32_t wantW[3] = {64, 0, 40}, wantH[3] = {48, 0, 24};
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(i, gSeen[i].job);
    int w, h;
    FrameSize(gSeen[i].buffer, gSeen[i].size, &w, &h);
    EXPECT_EQ(wantW[i], w) << i;
    EXPECT_EQ(wantH[i], h) << i;
  }
  EXPECT_EQ(0, gSeen[1].size);
  EXPECT_FALSE(gOverlap);
}

TEST_F(CompressQueue, ManyJobsWithFailuresAndReleaseDeliversEverything) {
  const int kJobs = 40;
  std::vector<Bytes> images;
  std::vector<PelmCompressResult> ctx(kJobs);
  pt::Rng rng(11);
  std::vector<int> ws(kJobs), hs(kJobs);
  for (int i = 0; i < kJobs; i++) {
    ws[i] = 8 + static_cast<int>(rng.below(200));
    hs[i] = 8 + static_cast<int>(rng.below(120));
    images.push_back(Rgba(ws[i], hs[i], i + 1));
  }
  for (int i = 0; i < kJobs; i++) {
    // Every seventh job has a stride one byte short of its rows.
    const int32_t stride = i % 7 == 3 ? ws[i] * 4 - 1 : ws[i] * 4;
    // Some get a small caller buffer, which the encoder grows.
    uint8_t* own = i % 5 == 0 ? static_cast<uint8_t*>(malloc(64)) : nullptr;
    int32_t ownSize = own ? 64 : 0;
    ASSERT_EQ(1u, compressToJPEG(images[i].data(), ws[i], hs[i], stride, own ? &own : nullptr,
                                 own ? &ownSize : nullptr, i, 0, initTask(Record, &ctx[i])));
  }
  // Release at once: the workers finish the queue before it returns.
  releaseCorePool(initPelmCorePool(0, 0));
  ASSERT_EQ(static_cast<size_t>(kJobs), gSeen.size());
  for (int i = 0; i < kJobs; i++) {
    EXPECT_EQ(static_cast<uint32_t>(i), gSeen[i].job);
    int w, h;
    FrameSize(gSeen[i].buffer, gSeen[i].size, &w, &h);
    if (i % 7 == 3) {
      EXPECT_EQ(0, gSeen[i].size) << i;
    } else {
      EXPECT_EQ(ws[i], w) << i;
      EXPECT_EQ(hs[i], h) << i;
    }
  }
  EXPECT_FALSE(gOverlap);
}

// A job without a callback still takes its turn, and a callback may queue
// the next job.
PelmCompressResult gChainCtx[2];
Bytes gChainImage;
void Chain(PelmCompressResult* r) {
  Record(r);
  if (r == &gChainCtx[0]) {
    EXPECT_EQ(1u, compressToJPEG(gChainImage.data(), 32, 32, 128, nullptr, nullptr, 0, 0,
                                 initTask(Record, &gChainCtx[1])));
  }
}

TEST_F(CompressQueue, JobWithoutCallbackTakesItsTurnAndCallbacksMaySubmit) {
  gChainImage = Rgba(32, 32);
  ASSERT_EQ(1u, compressToJPEG(gChainImage.data(), 32, 32, 128, nullptr, nullptr, 0, 0, nullptr));
  ASSERT_EQ(1u, compressToJPEG(gChainImage.data(), 32, 32, 128, nullptr, nullptr, 0, 0,
                               initTask(Chain, &gChainCtx[0])));
  ASSERT_TRUE(WaitSeen(2));
  EXPECT_EQ(1u, gSeen[0].job);
  EXPECT_EQ(2u, gSeen[1].job);
  EXPECT_GT(gSeen[1].size, 0);
}

TEST_F(CompressQueue, PoolIsMadeOnceAndAgainAfterRelease) {
  zavro_threadpool* p = initPelmCorePool(7, 7);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(p, initPelmCorePool(0, 0));
  EXPECT_EQ(p, _initPelmCorePool(5, 0));
  EXPECT_EQ(3, p->threadCount);
  releaseCorePool(p);
  Bytes img = Rgba(16, 16);
  PelmCompressResult ctx;
  // A new queue numbers from 0 again.
  ASSERT_EQ(1u, compressToJPEG(img.data(), 16, 16, 64, nullptr, nullptr, 0, 0, initTask(Record, &ctx)));
  ASSERT_TRUE(WaitSeen(1));
  EXPECT_EQ(0u, gSeen[0].job);
  EXPECT_GT(gSeen[0].size, 0);
}

TEST_F(CompressQueue, SynchronousForm) {
  Bytes img = Rgba(50, 30);
  PelmCompressResult ctx;
  // No outBuf or outSize: the callback gets the library's buffer.
  ASSERT_EQ(1u, compressToJPEG(img.data(), 50, 30, 200, nullptr, nullptr, 0, 1, initTask(Record, &ctx)));
  ASSERT_EQ(1u, gSeen.size());
  int w, h;
  FrameSize(gSeen[0].buffer, gSeen[0].size, &w, &h);
  EXPECT_EQ(50, w);
  EXPECT_EQ(30, h);

  // Output through outBuf / outSize, from a caller buffer that grows.
  uint8_t* buf = static_cast<uint8_t*>(malloc(16));
  int32_t size = 16;
  ASSERT_EQ(1u, compressToJPEG(img.data(), 50, 30, 200, &buf, &size, 0, 1, nullptr));
  FrameSize(buf, size, &w, &h);
  EXPECT_EQ(50, w);
  free(buf);

  // A stride short of 4 * width: failure, size 0, the callback still told.
  buf = nullptr;
  size = 0;
  EXPECT_EQ(0u, compressToJPEG(img.data(), 50, 30, 199, &buf, &size, 0, 1, initTask(Record, &ctx)));
  EXPECT_EQ(0, size);
  ASSERT_EQ(2u, gSeen.size());
  EXPECT_EQ(0, gSeen[1].size);
  EXPECT_EQ(buf, gSeen[1].buffer);
  free(buf);
  gSeen[1].buffer = nullptr;

  // A caller buffer said to hold 0 bytes is refused and left alone, and
  // the refused requests' record stays the caller's.
  uint8_t keep[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t* p = keep;
  int32_t zero = 0;
  PelmCompressCallback* mine = initTask(Record, &ctx);
  EXPECT_EQ(0u, compressToJPEG(img.data(), 50, 30, 200, &p, &zero, 0, 1, mine));
  EXPECT_EQ(0u, compressToJPEG(img.data(), 50, 30, 200, &p, &zero, 0, 0, mine));
  EXPECT_EQ(0u, compressToJPEG(img.data(), 50, 30, 200, &p, nullptr, 0, 1, mine));
  EXPECT_EQ(keep, p);
  EXPECT_EQ(2u, gSeen.size());
  EXPECT_EQ(Record, mine->fn);
  free(mine);
}

// The library frees every callback record it accepted, called or not (the
// asan preset's leak check fails this test when one is left), and a
// record whose fn or ctx is missing calls nothing.
TEST_F(CompressQueue, AcceptedCallbackRecordsAreFreedByTheLibrary) {
  Bytes img = Rgba(24, 16);
  PelmCompressResult ctx[2][2];
  for (uint32_t sync : {0u, 1u}) {
    SCOPED_TRACE(sync);
    ASSERT_EQ(1u,
              compressToJPEG(img.data(), 24, 16, 96, nullptr, nullptr, 0, sync, initTask(nullptr, &ctx[sync][0])));
    ASSERT_EQ(1u, compressToJPEG(img.data(), 24, 16, 96, nullptr, nullptr, 0, sync, initTask(Record, nullptr)));
    ASSERT_EQ(1u, compressToJPEG(img.data(), 24, 16, 96, nullptr, nullptr, 0, sync, initTask(nullptr, nullptr)));
    // A failed job is delivered (size 0), then its record freed too.
    EXPECT_EQ(sync ? 0u : 1u,
              compressToJPEG(img.data(), 24, 16, 95, nullptr, nullptr, 0, sync, initTask(Record, &ctx[sync][1])));
  }
  releaseCorePool(initPelmCorePool(0, 0));
  // Only the two failed jobs called back.
  ASSERT_EQ(2u, gSeen.size());
  EXPECT_EQ(0, gSeen[0].size);
  EXPECT_EQ(0, gSeen[1].size);
}

// initTask: a zeroed record of the C allocator with the given fields.
TEST(CompressQueueRecord, InitTaskFillsWhatIsGiven) {
  PelmCompressResult ctx;
  PelmCompressCallback* full = initTask(Record, &ctx);
  ASSERT_NE(nullptr, full);
  EXPECT_EQ(reinterpret_cast<void*>(full->fn), reinterpret_cast<void*>(&Record));
  EXPECT_EQ(full->ctx, &ctx);
  free(full);
  PelmCompressCallback* bare = initTask(nullptr, nullptr);
  ASSERT_NE(nullptr, bare);
  EXPECT_EQ(bare->fn, nullptr);
  EXPECT_EQ(bare->ctx, nullptr);
  free(bare);
}

TEST(PlainRgbaEncode, ArgumentsAndQualityLimits) {
  Bytes img = Rgba(33, 17);
  auto enc = [&](int32_t stride, int32_t quality, int32_t start, Bytes* out) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(start > 0 ? start : 1));
    int32_t size = start;
    int32_t rc = _compressToJPEG(img.data(), 33, 17, stride, &buf, &size, quality);
    if (out) out->assign(buf, buf + (rc > 0 ? rc : 0));
    free(buf);
    return rc;
  };
  Bytes q100, q150, q0, q1, qm5;
  ASSERT_GT(enc(132, 100, 4096, &q100), 0);
  ASSERT_GT(enc(132, 150, 4096, &q150), 0);
  ASSERT_GT(enc(132, 1, 4096, &q1), 0);
  ASSERT_GT(enc(132, 0, 4096, &q0), 0);
  ASSERT_GT(enc(132, -5, 16, &qm5), 0);
  EXPECT_EQ(q100, q150);
  EXPECT_EQ(q1, q0);
  EXPECT_EQ(q1, qm5);
  EXPECT_NE(q1, q100);
  int w, h;
  FrameSize(q100.data(), static_cast<int32_t>(q100.size()), &w, &h);
  EXPECT_EQ(33, w);
  EXPECT_EQ(17, h);
  EXPECT_EQ(0, enc(131, 90, 4096, nullptr));  // stride under 4 * width
  EXPECT_EQ(0, enc(132, 90, 0, nullptr));     // no room said
  uint8_t* none = nullptr;
  int32_t size = 4096;
  EXPECT_EQ(0, _compressToJPEG(nullptr, 33, 17, 132, &none, &size, 90));
  EXPECT_EQ(0, _compressToJPEG(img.data(), 0, 17, 132, &none, &size, 90));
}

}  // namespace
