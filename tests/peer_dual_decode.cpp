// Two-thread decoding with row-claiming workers over files made by cjpeg:
// restart intervals that end inside MCU rows, every sampling the fast
// writers take, optimised tables. The workers' RGB is within one level of
// libjpeg-turbo's (box upsampling), and their bytes are those of the
// one-thread decode in every format of their road, with the second thread
// running and without it. Files the road does not take (components in
// separate scans, progressive, 4:1:1) are decoded on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/parallel/dual_decode.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "platform/os_internal.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

struct Case {
  const char* name;
  int w, h;
  const char* args;
  bool road;  // decoded by the workers
};

const Case kCases[] = {
    {"420 restart 5B", 333, 217, "-quality 85 -sample 2x2 -restart 5B", true},
    {"422 restart 7B optimised", 301, 190, "-quality 90 -sample 2x1 -restart 7B -optimize", true},
    {"440 restart 1", 200, 241, "-quality 80 -sample 1x2 -restart 1", true},
    {"444 restart 2", 170, 133, "-quality 95 -sample 1x1 -restart 2", true},
    {"420 one row", 90, 16, "-quality 85 -sample 2x2", true},
    {"411", 250, 130, "-quality 75 -sample 4x1", false},
    {"progressive", 200, 150, "-quality 75 -progressive", false},
};

struct Out {
  int32_t ok = 0, byWorkers = -1;
  uint32_t threads = 0;
  Bytes px;
};

Out Decode(const Bytes& jpg, int fmt, int w, int h, bool workers) {
  Out o;
  o.px.assign(static_cast<size_t>(w) * h * 4 + 64, 0xA5);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), static_cast<TELV_ColorFormat>(fmt), 0);
  if (!d) return o;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  const uint32_t before = TELV_OsThreadsStarted();
  o.ok = workers ? TELVJ_DecodeRowClaim(d, o.px.data(), w, h, &o.byWorkers) : ZAVROTELV_DecodeJPEG(d, o.px.data(), w, h);
  o.threads = TELV_OsThreadsStarted() - before;
  ZAVROTELV_DestroyDecInfo(d);
  return o;
}

pt::Image Picture(int w, int h) {
  return pt::have_corpus() ? pt::load_corpus("kodak/kodim05.png", w, h, false) : pt::synthetic(w, h, 3, 5);
}

struct RestoreThreads {
  ~RestoreThreads() { TELV_OsFailThreadStartsForTest(-1); }
};

TEST(PeerDualDecode, WorkersOnPeerFiles) {
  RestoreThreads restore;
  for (const Case& c : kCases) {
    const Bytes jpg = pt::cjpeg(Picture(c.w, c.h), c.args);
    ASSERT_FALSE(jpg.empty()) << c.name;
    pt::Image ref;
    ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false)) << c.name;
    for (int fmt : {TELV_COLOR_RGB888, TELV_COLOR_RGBA8888, TELV_COLOR_I420}) {
      const Out one = Decode(jpg, fmt, c.w, c.h, false);
      ASSERT_EQ(one.ok, 1) << c.name;
      for (int allowed : {-1, 0}) {
        SCOPED_TRACE(std::string(c.name) + " fmt " + std::to_string(fmt) + " allowed " + std::to_string(allowed));
        TELV_OsFailThreadStartsForTest(allowed);
        const Out two = Decode(jpg, fmt, c.w, c.h, true);
        TELV_OsFailThreadStartsForTest(-1);
        EXPECT_EQ(two.ok, 1);
        EXPECT_EQ(two.byWorkers, c.road ? 1 : 0);
        EXPECT_EQ(two.threads, c.road && allowed < 0 ? 1u : 0u);
        EXPECT_TRUE(two.px == one.px);
        if (fmt == TELV_COLOR_RGB888) {
          int m = 0;
          for (size_t i = 0; i < ref.px.size(); ++i) m = std::max(m, std::abs(int(two.px[i]) - int(ref.px[i])));
          EXPECT_LE(m, 1);
        }
      }
    }
  }
}

// Components in separate scans take the multi-scan road, which the
// workers do not run: the request is decoded on one thread.
TEST(PeerDualDecode, SeparateScansDecodeOnOneThread) {
  const std::string script = pt::tmp_path("dual_scans.txt");
  ASSERT_TRUE(pt::write_file(script, std::string("0;\n1;\n2;\n").data(), 9));
  const Bytes jpg = pt::cjpeg(Picture(120, 90), "-quality 90 -sample 2x2 -scans " + script);
  ASSERT_FALSE(jpg.empty());
  const Out one = Decode(jpg, TELV_COLOR_RGBA8888, 120, 90, false);
  ASSERT_EQ(one.ok, 1);
  const Out two = Decode(jpg, TELV_COLOR_RGBA8888, 120, 90, true);
  EXPECT_EQ(two.ok, 1);
  EXPECT_EQ(two.byWorkers, 0);
  EXPECT_TRUE(two.px == one.px);
}

}  // namespace
