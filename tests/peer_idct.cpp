// Inverse DCTs against libjpeg: the blocks of real files, transformed by our
// 8x8, 4x4, 2x2 and 1x1 kernels, must give exactly the component planes that
// libjpeg's accurate method produces at the same scale.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelm_jpegdec.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

// Clamp table read from a base 384 entries in, where the value is 128. From that base, offsets
// -128 to 127 give 0 to 255, offsets up to 511 give 255, and those from 512 to 1023 replay the
// negative side, so offset 1023 gives 127 just as offset -1 does.
struct RangeTable {
  uint8_t t[1408];
  RangeTable() {
    // Clearing comes first because the zeros below 256 and those from 896 to 1279 are never
    // written again.
    std::memset(t, 0, sizeof(t));
    for (int i = 0; i < 256; ++i) t[256 + i] = static_cast<uint8_t>(i);
    std::memset(t + 512, 255, 384);
    for (int i = 0; i < 128; ++i) t[1280 + i] = static_cast<uint8_t>(i);
  }
};
const RangeTable kRange;

struct Fixture {
  std::string name;
  pt::Bytes jpg;
};

// The 97x61 source does not fill its last blocks, so edge padding is covered too. Only the grey
// and 1x1-sampled entries reach the reduced scales; the others run at full size alone.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  pt::Image photo = pt::load_corpus("kodak/kodim23.png", 200, 136);
  pt::Image noisy = pt::synthetic(97, 61, 3, 7);
  pt::Image grey = pt::load_corpus("kodak/kodim05.png", 120, 80, true);
  out.push_back({"photo q90 420", pt::cjpeg(photo, "-quality 90 -sample 2x2")});
  out.push_back({"photo q100 444", pt::cjpeg(photo, "-quality 100 -sample 1x1")});
  out.push_back({"synthetic q40 422", pt::cjpeg(noisy, "-quality 40 -sample 2x1")});
  out.push_back({"synthetic q98 411", pt::cjpeg(noisy, "-quality 98 -sample 4x1")});
  out.push_back({"grey q75", pt::cjpeg(grey, "-quality 75 -grayscale")});
  out.push_back({"synthetic q85 444", pt::cjpeg(noisy, "-quality 85 -sample 1x1")});
  return out;
}

TEST(PeerIdct, PlanesMatchLibjpegAtEveryScale) {
  struct Scale {
    int num;
    TELVJ_IdctFn fn;
  } scales[] = {{8, TELVJ_DoIdct_islow}, {4, TELVJ_DoIdct_4x4}, {2, TELVJ_DoIdct_2x2},
                {1, TELVJ_DoIdct_1x1}};
  for (const Fixture& f : fixtures()) {
    ASSERT_FALSE(f.jpg.empty()) << f.name;
    pt::RefHeader hdr;
    ASSERT_TRUE(pt::ref_read_coefficients(f.jpg, &hdr)) << f.name;
    // A single component with a factor other than 1 rules out the reduced scales for the whole
    // file.
    bool oneToOneSampling = true;
    for (const pt::RefComponent& c : hdr.comps) oneToOneSampling &= c.h == 1 && c.v == 1;
    for (const Scale& sc : scales) {
      // At reduced scales libjpeg widens sub-sampled components' blocks, so
      // its planes only compare block for block when nothing is sub-sampled.
      if (sc.num != 8 && !oneToOneSampling) continue;
      pt::RefPlanes ref;
      ASSERT_TRUE(pt::ref_read_raw(f.jpg, &ref, sc.num)) << f.name;
      ASSERT_EQ(ref.comps, hdr.components);
      const int n = sc.num;
      for (int ci = 0; ci < hdr.components; ++ci) {
        const pt::RefComponent& comp = hdr.comps[ci];
        alignas(16) int16_t quant[64];
        for (int k = 0; k < 64; ++k) quant[k] = static_cast<int16_t>(comp.quant[k]);
        // The plane holds whole blocks, so it can be larger than the image: 97 pixels at scale 8
        // need 13 blocks, or 104 samples.
        const int pw = comp.width_in_blocks * n, ph = comp.height_in_blocks * n;
        std::vector<uint8_t> plane(static_cast<size_t>(pw) * ph);
        std::vector<uint8_t*> rows(ph);
        for (int y = 0; y < ph; ++y) rows[y] = &plane[static_cast<size_t>(y) * pw];
        for (int by = 0; by < comp.height_in_blocks; ++by)
          for (int bx = 0; bx < comp.width_in_blocks; ++bx) {
            alignas(16) int16_t block[64];
            std::memcpy(block, comp.block(bx, by), sizeof(block));
            // The kernel gets the block's first row pointer plus a column offset. At n = 4, block
            // (3, 2) lands in rows 8 to 11 from column 12.
            sc.fn(kRange.t + 384, quant, block, &rows[by * n], static_cast<uint32_t>(bx * n));
          }
        int mismatches = 0;
        // Bounds come from the reference plane, and each side is indexed with its own row width,
        // since ours is padded to whole blocks.
        for (int y = 0; y < ref.h[ci]; ++y)
          for (int x = 0; x < ref.w[ci]; ++x)
            if (plane[static_cast<size_t>(y) * pw + x] != ref.plane[ci][static_cast<size_t>(y) * ref.w[ci] + x])
              ++mismatches;
        EXPECT_EQ(mismatches, 0) << f.name << " scale " << n << "/8 component " << ci;
      }
    }
  }
}

}  // namespace
