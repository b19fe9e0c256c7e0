// The table heuristic on coefficients the decoder reads from cjpeg files:
// the analysis set-up from the decoder info, busier photographs getting
// coarser tables, and chosen tables never finer than the source's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pelm/tables/qtables.h"
#include "pelm/source/source.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/peer.h"

namespace {

using pt::Bytes;

// What one run of the heuristic chose, next to the source tables it started from. The ok flag
// turns true only after parsing, decoding and table choice have all been gone through.
struct Choice {
  bool ok = false;
  int32_t index = -1;
  float start = 0;
  uint32_t luma[64], chroma[64];
  int32_t srcLuma[64], srcChroma[64];
  uint32_t geometry[6];
};

Choice Choose(const Bytes& jpg, int32_t threads) {
  Choice c;
  TELV_DecInfo* dec = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                              static_cast<int32_t>(jpg.size()), TELV_COLOR_DCT, 0);
  if (!dec) return c;
  TELV_ImageInfo info;
  if (ZAVROTELV_Parser(dec, &info) == TELV_IMAGE_JPEG) {
    // An MCU covers 8 pixels per sampling step. At 2x2 that is 16x16, so 480x320 gives 30 x 20
    // MCUs of 6 blocks, or 230400 coefficients. Rounding up makes room for partial MCUs at the
    // edges.
    const size_t mw = 8 * info.maxHSampling, mh = 8 * info.maxVSampling;
    std::vector<int16_t> coefs(((info.width + mw - 1) / mw) * ((info.height + mh - 1) / mh) *
                               info.blocksPerMcu * 64);
    // The decoder was created with TELV_COLOR_DCT, so the byte pointer it gets here really
    // addresses 16-bit coefficients, not pixels.
    if (ZAVROTELV_DecodeJPEG(dec, reinterpret_cast<uint8_t*>(coefs.data()), info.width, info.height) == 1) {
      QuantizationInfo q;
      memset(&q, 0, sizeof(q));
      float** map = nullptr;
      float** level = nullptr;
      // Besides filling the tables and geometry, this hands back two maps that the function must
      // release below, with geometry[4] as their row count.
      c.start = initializeQuantizationInfo(&q, c.luma, c.chroma, &map, &level, c.geometry, dec, info);
      // The source tables belong to the decoder info, so they are copied before it is destroyed.
      memcpy(c.srcLuma, dec->quantTable0, sizeof(c.srcLuma));
      memcpy(c.srcChroma, dec->quantTable1, sizeof(c.srcChroma));
      q.samples = coefs.data();
      q.width = info.width;
      q.height = info.height;
      PelmOption opt;
      initPelmOption(&opt, 0);
      opt.threads = threads;
      // The options must be complete by now, since the level factor is derived from them and the
      // chosen index is read back from the same struct.
      q.levelFactor = pelmCompressLevelMapper(&opt);
      generateQuantizationMatrix(q, &opt);
      c.index = opt.tableIndex;
      c.ok = true;
      pelm_free_map(&map, static_cast<int32_t>(c.geometry[4]));
      pelm_free_map(&level, static_cast<int32_t>(c.geometry[4]));
    }
  }
  ZAVROTELV_DestroyJpegInfo(dec);
  ZAVROTELV_DestroyDecInfo(dec);
  return c;
}

}  // namespace

TEST(PeerPelmHeuristic, DecodedCoefficientsChooseTables) {
  pt::Image flat = pt::synthetic(480, 320, 3, 1);
  // The synthetic picture only supplies the dimensions; every sample is overwritten with one grey.
  for (auto& v : flat.px) v = 120;
  pt::Image noise = flat;
  pt::Rng rng(4);
  for (auto& v : noise.px) v = static_cast<uint8_t>(rng.below(256));
  const pt::Image photo = pt::load_corpus("kodak/kodim05.png", 480, 320);
  int32_t indices[3];
  // Ordered from least to most detail, which the comparisons after the loop rely on.
  const pt::Image* images[3] = {&flat, &photo, &noise};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const Bytes jpg = pt::cjpeg(*images[i], "-quality 90 -sample 2x2");
    const Choice c = Choose(jpg, 8);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.geometry[0], 16u);
    EXPECT_EQ(c.geometry[1], 16u);
    EXPECT_EQ(c.geometry[3], 30u);
    EXPECT_EQ(c.geometry[4], 20u);
    EXPECT_EQ(c.geometry[5], 6u);
    EXPECT_NEAR(c.start, 90.0f, 1.0f);
    for (int k = 0; k < 64; k++) {
      // A larger quantiser step is a coarser one, so no entry may fall below the source's step at
      // that position.
      EXPECT_GE(c.luma[k], static_cast<uint32_t>(c.srcLuma[k]));
      EXPECT_GE(c.chroma[k], static_cast<uint32_t>(c.srcChroma[k]));
    }
    // One thread and eight must settle on the same table.
    EXPECT_EQ(Choose(jpg, 1).index, c.index);  // 480 x 320 needs no sampling
    indices[i] = c.index;
  }
  // Neighbouring pictures may share an index, but the flat one and the noise must differ.
  EXPECT_LE(indices[0], indices[1]);
  EXPECT_LE(indices[1], indices[2]);
  EXPECT_LT(indices[0], indices[2]);
}
