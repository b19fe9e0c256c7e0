// Every Kodak photograph through the public decode, as cameras and editors
// write them (baseline 4:2:0 and 4:4:4, progressive, restart markers), at
// full size and reduced, against libjpeg-turbo's decode of the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "pelm_types.h"
#include "support/peer.h"
#include "support/pipe_util.h"

namespace {

struct Variant {
  const char* name;
  const char* args;
};

const Variant kVariants[] = {
    {"baseline 4:2:0", "-quality 92 -sample 2x2"},
    {"baseline 4:4:4 restart", "-quality 85 -sample 1x1 -restart 3"},
    {"progressive 4:2:0", "-quality 90 -progressive"},
    {"progressive 4:2:2 optimised", "-quality 75 -sample 2x1 -progressive -optimize"},
};

// Largest absolute difference between two equal-sized byte runs.
int max_diff(const pt::Bytes& a, const std::vector<uint8_t>& b) {
  int m = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > m) m = d;
  }
  return m;
}

TEST(CorpusSweep, EveryPhotographMatchesThePeer) {
  PELM_NEED_CORPUS();
  for (int k = 1; k <= 24; k++) {
    char name[32];
    std::snprintf(name, sizeof name, "kodak/kodim%02d.png", k);
    pt::Image src = pt::load_corpus(name);
    ASSERT_GT(src.w, 0) << name;
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(name) + " " + v.name);
      pt::Bytes jpg = pt::cjpeg(src, v.args);
      ASSERT_FALSE(jpg.empty());

      // Full size: within one step of the peer's non-fancy RGB.
      pt::Image ref;
      ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false));
      pt::DecodeResult full = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, src.w, src.h);
      ASSERT_EQ(full.ok, 1) << "error " << full.error;
      EXPECT_TRUE(full.guards_ok);
      EXPECT_LE(max_diff(full.out, ref.px), 1);

      // Reduced by the DCT: the same size as the peer's scaled decode and
      // close to it (the reduced IDCTs differ from the peer's in rounding).
      for (int num : {4, 2, 1}) {
        pt::Image rs;
        ASSERT_TRUE(pt::ref_decode(jpg, &rs, 2, false, num));
        pt::DecodeResult red = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, rs.w, rs.h);
        ASSERT_EQ(red.ok, 1) << "scale " << num << "/8, error " << red.error;
        EXPECT_TRUE(red.guards_ok);
        ASSERT_EQ(red.out.size(), rs.px.size());
        EXPECT_GT(pt::psnr(red.out.data(), rs.px.data(), rs.px.size()), 30.0) << "scale " << num << "/8";
      }
    }
  }
}

}  // namespace
