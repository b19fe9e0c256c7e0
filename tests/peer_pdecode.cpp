// Parallel decoding of files written by cjpeg: restart intervals that do
// not divide the MCU row, one interval per row, several rows, none; 4:2:0,
// 4:2:2, 4:4:4 and grey; full size and 1/2, 1/4, 1/8 and a shrinking
// request. ZAVROTELV_PDecodeJPEG must give the bytes of ZAVROTELV_DecodeJPEG,
// and the RGB result must match libjpeg-turbo's decode of the same file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "platform/os_internal.h"
#include "support/peer.h"
#include "support/test_util.h"

using pt::Bytes;

namespace {

// Outcome of one decode. px is the whole output buffer, including the filler behind the picture,
// so comparing two results also compares bytes neither decoder should have touched.
struct Result {
  int32_t ok = 0;
  Bytes px;
};

// Decodes jpg once with a decoder info of its own, so runs share no decoder state. With parallel
// false it takes the plain call and gives the reference the threaded runs are held to.
Result Decode(const Bytes& jpg, int fmt, int w, int h, int threads, bool parallel) {
  Result r;
  // Four bytes per pixel covers the widest format used here, RGBA8888, and 4096 bytes follow as
  // slack. The same 0x5C fill in each run makes a stray write by just one of the decoders show up
  // as a difference.
  r.px.assign(static_cast<size_t>(w) * h * 4 + 4096, 0x5C);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), static_cast<TELV_ColorFormat>(fmt), 0);
  // A failed creation leaves ok at 0, the same as a failed decode, so callers must check ok before
  // they trust px.
  if (!d) return r;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  d->threadCount = threads;
  r.ok = parallel ? ZAVROTELV_PDecodeJPEG(d, r.px.data(), w, h, 1) : ZAVROTELV_DecodeJPEG(d, r.px.data(), w, h);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

// Loads each size once and keeps it for later tests. The returned reference lasts only until a
// call with a new size, because push_back may move the elements; use it within the same
// expression, as the calls here do.
const pt::Image& Photo(int w, int h) {
  static std::vector<std::pair<std::pair<int, int>, pt::Image>> cache;
  for (auto& c : cache)
    if (c.first.first == w && c.first.second == h) return c.second;
  cache.push_back({{w, h}, pt::load_corpus("kodak/kodim05.png", w, h)});
  return cache.back().second;
}

struct Case {
  const char* args;
  int w, h;
  int den;  // request = ceil(size / den), plus a 3/5 shrink when den is 1
};

TEST(PeerPDecode, CjpegFilesOnEveryRoad) {
  const Case cases[] = {
      {"-sample 2x2 -restart 7B", 1280, 1100, 1},  // 80 MCUs per row: 7 does not divide it
      {"-sample 2x2 -restart 50B", 1280, 1100, 2},
      {"-sample 2x2 -restart 1", 1280, 1100, 1},
      {"-sample 2x2", 1280, 1100, 2},
      {"-sample 2x1 -restart 3", 1200, 1100, 1},
      {"-sample 2x1 -restart 11B", 1200, 1100, 2},
      {"-sample 1x1 -restart 5B", 1000, 1100, 1},
      {"-grayscale -restart 2", 1000, 1100, 1},
      {"-sample 2x2 -restart 3", 2600, 2200, 4},
      {"-sample 2x2", 2600, 2200, 4},
  };
  const int formats[] = {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_I420, TELV_COLOR_NV21,
                         TELV_COLOR_YUV422P,  TELV_COLOR_YUYV};
  int compared = 0;
  for (const Case& c : cases) {
    const Bytes jpg = pt::cjpeg(Photo(c.w, c.h), std::string("-quality 85 ") + c.args);
    ASSERT_FALSE(jpg.empty()) << c.args;
    // Rounds up: 1100 rows at den 2 give (1100 + 1) / 2 = 550, and 2600x2200 at den 4 gives
    // 650x550.
    std::vector<std::pair<int, int>> sizes = {{(c.w + c.den - 1) / c.den, (c.h + c.den - 1) / c.den}};
    // A 3/5 request is no power-of-two reduction: 1280x1100 becomes 768x660.
    if (c.den == 1) sizes.push_back({c.w * 3 / 5, c.h * 3 / 5});
    for (const auto& sz : sizes) {
      for (int fmt : formats) {
        const Result one = Decode(jpg, fmt, sz.first, sz.second, 1, false);
        for (int threads : {0, 4}) {
          SCOPED_TRACE(std::string(c.args) + " " + std::to_string(sz.first) + "x" + std::to_string(sz.second) +
                       " fmt " + std::to_string(fmt) + " threads " + std::to_string(threads));
          const Result par = Decode(jpg, fmt, sz.first, sz.second, threads, true);
          ASSERT_EQ(par.ok, one.ok);
          // Both decoders refusing a request counts as agreement, but there are no pixels to
          // compare.
          if (!one.ok) continue;
          ++compared;
          EXPECT_TRUE(par.px == one.px);
        }
      }
    }
  }
  // The tables give 15 sizes, 6 formats and 2 thread counts, 180 runs in all. The bound keeps the
  // test from passing when most of them were refused.
  EXPECT_GT(compared, 60);
}

TEST(PeerPDecode, ProgressiveAndSmallRequestsStayOnOneThreadAndTurnsThread) {
  const Bytes prog = pt::cjpeg(Photo(1280, 1100), "-quality 85 -progressive");
  const Bytes seq = pt::cjpeg(Photo(1280, 1100), "-quality 85 -restart 1");
  struct Case {
    const Bytes* jpg;
    uint32_t options;
    int w, h;
    // Whether the parallel call must start at least one thread; the plain call must start none in
    // any case.
    bool threaded;
  } cases[] = {{&prog, 0, 1280, 1100, false},
               {&seq, TELV_OPT_ROTATE_180, 1280, 1100, true},
               {&seq, TELV_OPT_ROTATE_90, 1100, 1280, true},
               {&seq, TELV_OPT_ROTATE_270, 1100, 1280, true},
               {&seq, TELV_OPT_EXIF_ORIENT, 1280, 1100, true},  // no EXIF data: as unturned
               {&seq, 0, 1024, 512, false},   // 512 rows: not worth threading
               {&seq, 0, 400, 600, false}};   // 240000 pixels
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " options " + std::to_string(c.options));
    // RGBA8888 at exactly the requested size, with no slack. Quarter turns swap the request to
    // 1100x1280, which leaves the byte count unchanged.
    Bytes one(static_cast<size_t>(c.w) * c.h * 4, 0), par(one.size(), 0);
    int32_t r[2];
    for (int k = 0; k < 2; ++k) {
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(c.jpg->data()),
                                                static_cast<int32_t>(c.jpg->size()), TELV_COLOR_RGBA8888, c.options);
      ASSERT_NE(d, nullptr);
      TELV_ImageInfo info;
      ZAVROTELV_Parser(d, &info);
      // Read after parsing, so only threads started by the decode call itself are counted.
      const uint32_t before = TELV_OsThreadsStarted();
      r[k] = k ? ZAVROTELV_PDecodeJPEG(d, par.data(), c.w, c.h, 1) : ZAVROTELV_DecodeJPEG(d, one.data(), c.w, c.h);
      if (k == 1 && c.threaded) EXPECT_GT(TELV_OsThreadsStarted(), before);
      else EXPECT_EQ(TELV_OsThreadsStarted(), before);
      ZAVROTELV_DestroyDecInfo(d);
    }
    // Without this, two failed decodes with untouched zero buffers would pass the comparisons
    // below.
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], r[0]);
    EXPECT_TRUE(par == one);
  }
}

TEST(PeerPDecode, OneEighthWithRestartsMatchesLibjpeg) {
  // 1/8 of 4224 rows is 528: threaded only with restart markers.
  const pt::Image im = pt::synthetic(4224, 4224, 3, 11);
  // An MCU row covers 16 picture rows, so two of them between restarts make 32 rows, or 4 rows of
  // the 1/8 output.
  const Bytes jpg = pt::cjpeg(im, "-quality 80 -sample 2x2 -restart 2");
  ASSERT_FALSE(jpg.empty());
  const Result one = Decode(jpg, TELV_COLOR_RGB888, 528, 528, 1, false);
  const Result par = Decode(jpg, TELV_COLOR_RGB888, 528, 528, 4, true);
  ASSERT_EQ(one.ok, 1);
  ASSERT_EQ(par.ok, 1);
  EXPECT_TRUE(par.px == one.px);
  // The peer's own 1/8 decode of this noisy picture: a sanity bound (its
  // chroma at 1/8 is sized and placed differently).
  pt::Image ref;
  ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false, 1));
  // The size checks must come before psnr, which takes its length from ref; par.px is longer, with
  // the RGB bytes packed at its start.
  ASSERT_EQ(ref.w, 528);
  ASSERT_EQ(ref.h, 528);
  EXPECT_GT(pt::psnr(par.px.data(), ref.px.data(), ref.px.size()), 25.0);
}

TEST(PeerPDecode, FullSizeBandsMatchLibjpeg) {
  for (const char* args : {"-sample 2x2 -restart 7B", "-sample 2x2", "-sample 1x1 -restart 1"}) {
    SCOPED_TRACE(args);
    const Bytes jpg = pt::cjpeg(Photo(1280, 1100), std::string("-quality 90 ") + args);
    const Result par = Decode(jpg, TELV_COLOR_RGB888, 1280, 1100, 4, true);
    ASSERT_EQ(par.ok, 1);
    pt::Image ref;
    ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false, 8));
    // libjpeg without fancy upsampling, islow: within one level per sample.
    int worst = 0;
    // Runs over the peer's size, which leaves out the filler at the end of par.px. Keeping the
    // largest difference gives one report per file instead of one per byte.
    for (size_t i = 0; i < ref.px.size(); ++i) {
      const int dlt = std::abs(static_cast<int>(par.px[i]) - ref.px[i]);
      if (dlt > worst) worst = dlt;
    }
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
