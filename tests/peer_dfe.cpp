// pelmDFE on files written by cjpeg: the identity callback's re-encode,
// decoded by libjpeg, is close to libjpeg's decode of the source, for the
// planar and packed formats, on the whole-image road (small, progressive
// and enlarged requests) and on the band road; a progressive source is
// handed to the callback whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_dfe.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

std::atomic<int> gCalls{0};
std::atomic<int> gFullHeightCalls{0};

void Identity(PelmDfePlanes* p, AppSegmentStore*, uint32_t) {
  gCalls.fetch_add(1);
  const int32_t f = static_cast<int32_t>(p->raw.colorFormat);
  const size_t w = static_cast<size_t>(p->width), h = static_cast<size_t>(p->height);
  size_t cw = w, ch = h;
  if (f == 2 || f == 3) cw = (w + 1) / 2;
  if (f == 2 || f == 14) ch = (h + 1) / 2;
  if (p->srcY) {
    std::memcpy(p->dstY, p->srcY, w * h);
    std::memcpy(p->dstU, p->srcU, cw * ch);
    std::memcpy(p->dstV, p->srcV, cw * ch);
  } else {
    std::memcpy(p->dstPacked, p->srcPacked, w * h * 4);
  }
}

TEST(PeerDfe, IdentityReencodeIsTheSource) {
  PELM_NEED_CORPUS();
  struct Case {
    const char* photo;
    int w, h;
    const char* args;
    bool bands;
  } cases[] = {
      {"kodak/kodim04.png", 0, 0, "-quality 92 -sample 2x2", true},  // 512 x 768
      {"kodak/kodim08.png", 0, 0, "-quality 92 -sample 2x1", false},
      {"kodak/kodim15.png", 301, 203, "-quality 92 -sample 1x1", false},
      {"kodak/kodim12.png", 1100, 800, "-quality 92 -sample 1x1", true},
      {"kodak/kodim12.png", 1100, 800, "-quality 92 -sample 2x2 -restart 2", true},
      {"kodak/kodim20.png", 1100, 800, "-quality 92 -sample 2x2 -progressive", false},
  };
  const int32_t formats[] = {TELV_COLOR_I420, TELV_COLOR_YUV422P, TELV_COLOR_YUV440P, TELV_COLOR_YUV444P,
                             TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888};
  for (const Case& c : cases) {
    const pt::Image im = pt::load_corpus(c.photo, c.w, c.h);
    const Bytes jpg = pt::cjpeg(im, c.args);
    ASSERT_FALSE(jpg.empty());
    pt::Image src;
    ASSERT_TRUE(pt::ref_decode(jpg, &src));
    for (int32_t f : formats) {
      SCOPED_TRACE(std::string(c.photo) + " " + c.args + " format " + std::to_string(f));
      PelmDfeConfig cfg;
      std::memset(&cfg, 0, sizeof(cfg));
      cfg.callback = Identity;
      cfg.format = f;
      cfg.quality = 95;
      gCalls = 0;
      int32_t size = 1000;
      uint8_t* block = static_cast<uint8_t*>(std::malloc(1000));
      const int32_t r = pelmDFE(0, jpg.data(), static_cast<int32_t>(jpg.size()), 0, &block, &size, 0, 0, &cfg);
      ASSERT_GT(r, 0);
      EXPECT_EQ(size, r);
      const Bytes out(block, block + r);
      std::free(block);
      if (c.bands) {
        EXPECT_GT(gCalls.load(), 1);
      } else {
        EXPECT_EQ(gCalls.load(), 1);
      }
      pt::Image dec;
      int warnings = 0;
      ASSERT_TRUE(pt::ref_decode(out, &dec, 2, false, 8, &warnings));
      EXPECT_EQ(warnings, 0);
      ASSERT_EQ(dec.w, src.w);
      ASSERT_EQ(dec.h, src.h);
      // Subsampled planes (and the encoder's 4:2:0 of packed pixels) drop
      // chroma detail of a 4:4:4 source; the rest is one more round of q 95.
      const bool full = std::string(c.args).find("1x1") != std::string::npos;
      const double floor = full && f != TELV_COLOR_YUV444P ? 33.0 : 38.0;
      EXPECT_GE(pt::psnr(dec.px.data(), src.px.data(), src.px.size()), floor);
    }
  }
}

}  // namespace
