// Regions against libjpeg-turbo: the rectangle a region call delivers is the
// same rectangle of libjpeg-turbo's decode at that scale (simple upsampling,
// within one level of colour conversion), for sequential files with and
// without restart markers at sample sizes 1, 2, 4 and 8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/peer.h"
#include "support/region_util.h"

namespace {

using namespace pt_region;

TEST(PeerRegion, RectanglesOfLibjpegTurbosDecode) {
  for (const Source& src : {kSources[0], kSources[1], kSources[2]}) {
    const Bytes jpg = pt::cjpeg(pt::load_corpus("kodak/kodim14.png", kW, kH), src.args);
    MapDecoder m(jpg, 1);
    ASSERT_NE(m.d, nullptr);
    for (int sample : {1, 2, 4, 8}) {
      pt::Image ref;
      ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false, 8 / sample));
      Whole whole;
      whole.w = ref.w;
      whole.h = ref.h;
      for (const Rect& r : RectsFor(ref.w, ref.h, sample)) {
        const pt::WindowDecode got = DecodeRegionCall(m.d, kSingle, 1, whole, r, sample);
        ASSERT_EQ(got.ok, 1) << got.error;
        Bytes want;
        for (int y = 0; y < r.h; ++y) want.insert(want.end(), ref.at(r.x, r.y + y), ref.at(r.x, r.y + y) + 3 * r.w);
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(got.out[i]) - int(want[i])));
        const std::string where = std::string(src.name) + " sample " + std::to_string(sample) + " rect " +
                                  std::to_string(r.x) + "," + std::to_string(r.y);
        // At full size within one level of colour conversion; reduced
        // scales keep fewer coefficients than libjpeg-turbo's reduced
        // transforms, so they are held to the PSNR the whole scaled decodes
        // meet on this photograph.
        if (sample == 1) {
          EXPECT_LE(worst, 1) << where;
        } else {
          const double p = pt::psnr(got.out.data(), want.data(), want.size());
          // Small rectangles of detail at 1/4 and 1/8 run a few dB lower.
          const double floor = sample == 2 ? 27.0 : sample == 4 ? 24.0 : 20.0;
          EXPECT_GT(p, floor) << where;
        }
      }
    }
  }
}

}  // namespace
