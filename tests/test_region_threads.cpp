// The two-thread region calls: the region split in two parts (also through
// an instance the caller made), and the region cut into bands that two
// threads take in turn, give the same
// rectangle of the whole decode as the one-thread call, in packed, planar
// and semi-planar formats, with every job's result checked. Region
// instances at every scale decode at once from one map (they share its
// tables read-only; the thread sanitizer run checks that nothing writes
// them).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "jpegdec/parallel/parallel.h"
#include "platform/os_internal.h"
#include "jpegdec/rowctl/rowctl.h"
#include "pelm_os.h"
#include "support/region_util.h"

namespace {

using namespace pt_region;

TEST(RegionThreads, SplitAndBandsEqualTheRectangle) {
  for (const Source& src : {kSources[0], kSources[2], kSources[3], kSources[5], kSources[8]}) {
    const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, src.c, 3), src.args);
    ASSERT_FALSE(jpg.empty());
    for (int32_t f : {7, 2, 17, 18, 3}) {
      MapDecoder m(jpg, f);
      ASSERT_NE(m.d, nullptr);
      for (int sample : {1, 2}) {
        const Whole whole = DecodeWhole(jpg, f, sample);
        const std::vector<Rect> rects = RectsFor(whole.w, whole.h, sample);
        // The whole image, the right and bottom edges, and the tall column
        // (the bands and the split at sample 1 and 2).
        for (size_t k : {size_t{0}, size_t{6}, size_t{7}}) {
          if (k >= rects.size()) continue;
          const Rect& r = rects[k];
          const Bytes want = pt::window_crop(whole.out, f, whole.w, whole.h, {r.x, r.y, r.w, r.h});
          for (Call call : {kP, kP2, kInstanceP}) {
            SCOPED_TRACE(std::string(src.name) + " format " + std::to_string(f) + " sample " +
                         std::to_string(sample) + " call " + std::to_string(call) + " rect " + std::to_string(k));
            const uint32_t before = TELV_OsThreadsStarted();
            const pt::WindowDecode got = DecodeRegionCall(m.d, call, f, whole, r, sample);
            ASSERT_EQ(got.ok, 1) << got.error;
            // Regions of 64 rows and more crossing a band use a second thread.
            if (r.h >= 64 && (call != kP2 || (sample == 1 && r.y < 128 && r.y + r.h > 128))) {
              EXPECT_GT(TELV_OsThreadsStarted(), before);
            }
            EXPECT_TRUE(got.guards_ok);
            ASSERT_EQ(Diff(got.out, want), "");
          }
        }
      }
    }
  }
}

// The job list: a region from row 100, 300 rows high, at sample size 1 is
// cut at the 128-row band boundaries.
TEST(RegionThreads, JobsFollowTheBands) {
  MapDecoder m(pt::cjpeg(pt::synthetic(kW, 420, 3, 3), "-quality 80"), 7);
  std::vector<uint8_t> out(static_cast<size_t>(40) * 300 * 4);
  m.d->sampleSize = 1;
  ASSERT_EQ(TELVJ_MakeRDJobList(m.d, out.data(), 8, 100, 40, 300), 1);
  ASSERT_EQ(m.d->regionJobCount, 4);
  const int first[] = {100, 128, 256, 384}, rows[] = {28, 128, 128, 16};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(m.d->regionJobs[k].firstRow, first[k]);
    EXPECT_EQ(m.d->regionJobs[k].rows, rows[k]);
    EXPECT_EQ(m.d->regionJobs[k].output, out.data() + static_cast<size_t>(first[k] - 100) * 40 * 4);
  }
  for (int k = 0; k < 4; ++k) ASSERT_NE(TELVJ_GetOneJob(m.d), nullptr);
  EXPECT_EQ(TELVJ_GetOneJob(m.d), nullptr);
  EXPECT_EQ(m.d->regionJobsDone, 1);
  ZAVROTELV_OsFree(m.d->regionJobs);
  m.d->regionJobs = nullptr;
  m.d->regionJobCount = 0;
  // Rows 130..200 lie in one band: no list.
  EXPECT_EQ(TELVJ_MakeRDJobList(m.d, out.data(), 8, 130, 40, 71), 0);
}

// Instances of one map, each at another sample size and rectangle, made
// first and then decoded on threads of their own at the same time, over
// memory and over a path: every one equals its rectangle of the whole
// decode at its scale, and the map serves a one-thread region afterwards.
TEST(RegionThreads, InstancesAtEveryScaleDecodeTogetherFromOneMap) {
  const int samples[] = {1, 2, 4, 8};
  for (const Source& src : {kSources[0], kSources[1], kSources[3]}) {
    const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, src.c, 11), src.args);
    ASSERT_FALSE(jpg.empty());
    const std::string path = std::string(PELM_TEST_TMP_DIR) + "/region_threads_scales.jpg";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(jpg.data(), 1, jpg.size(), file), jpg.size());
    std::fclose(file);
    for (int32_t f : {7, 2}) {
      for (bool overPath : {false, true}) {
        SCOPED_TRACE(std::string(src.name) + " format " + std::to_string(f) + (overPath ? " path" : " memory"));
        MapDecoder mem(jpg, f);
        TELV_DecInfo* d = mem.d;
        TELV_DecInfo* byPath = nullptr;
        if (overPath) {
          byPath = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0, f,
                                           TELV_OPT_REGION_MAP);
          ASSERT_NE(byPath, nullptr);
          TELV_ImageInfo info;
          std::memset(&info, 0, sizeof(info));
          ZAVROTELV_Parser(byPath, &info);
          d = byPath;
        }
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(ZAVROTELV_ScanHuffmanInfo(d), 1);
        struct Job {
          Whole whole;
          Rect r;
          Bytes want, out;
          TELV_DecInfo* inst = nullptr;
          int32_t ok = 0;
        };
        std::vector<Job> jobs(2 * std::size(samples));
        for (size_t k = 0; k < jobs.size(); ++k) {
          Job& j = jobs[k];
          const int sample = samples[k % std::size(samples)];
          j.whole = DecodeWhole(jpg, f, sample);
          const std::vector<Rect> rects = RectsFor(j.whole.w, j.whole.h, sample);
          ASSERT_GT(rects.size(), 3u);
          // Tiles on and past the snapshot columns, the edges and the tall one.
          j.r = rects[3 + k % (rects.size() - 3)];
          j.want = pt::window_crop(j.whole.out, f, j.whole.w, j.whole.h, {j.r.x, j.r.y, j.r.w, j.r.h});
          j.out.assign(pt::window_bytes(f, j.r.w, j.r.h), 0);
          j.inst = ZAVROTELV_CreateRegionDecoderInstance(d, j.r.x, j.r.y, j.r.w, j.r.h, sample);
          ASSERT_NE(j.inst, nullptr);
          ASSERT_EQ(j.inst->jpegState, d->jpegState);
        }
        std::vector<std::thread> threads;
        for (Job& j : jobs)
          threads.emplace_back([&j] { j.ok = TELVJ_DecodeJPEGKeepError(j.inst, j.out.data(), j.whole.w, j.whole.h); });
        for (std::thread& t : threads) t.join();
        for (size_t k = 0; k < jobs.size(); ++k) {
          Job& j = jobs[k];
          EXPECT_EQ(j.ok, 1) << k;
          EXPECT_EQ(Diff(j.out, j.want), "") << k;
          j.inst->jpegState = nullptr;
          ZAVROTELV_DestroyDecInfo(j.inst);
        }
        const Job& last = jobs.back();
        const pt::WindowDecode again = DecodeRegionCall(d, kSingle, f, last.whole, last.r, samples[3]);
        EXPECT_EQ(again.ok, 1);
        EXPECT_EQ(Diff(again.out, last.want), "");
        if (byPath) {
          ZAVROTELV_DestroyJpegInfo(byPath);
          ZAVROTELV_DestroyDecInfo(byPath);
        }
      }
    }
    std::remove(path.c_str());
  }
}

}  // namespace
