// Two-thread MCU decoders against libjpeg's coefficients (jpeg_read_coefficients)
// over cjpeg files with and without restart markers: the strict full-size
// decoder's blocks, the recorder's DC differences summed into DC values, and
// the DC-only synchronising decoder's DC values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/entropy/mcu_dual.h"
#include "support/entropy_util.h"
#include "support/peer.h"

namespace {

using pt::Bytes;
using pt::CoefPlanes;
using pt::EntropyDecoder;
using pt::RefHeader;

struct Case {
  const char* name;
  int w, h;
  bool grey;
  const char* args;
};

// Most sizes are not multiples of the MCU, so the right and bottom edges are padded, and 7x5 is
// smaller than one block. The B suffix counts MCUs and not rows: 201 pixels at 1x1 make 26 MCUs
// per row, so restarts every 5 MCUs also fall in the middle of rows.
const Case kCases[] = {
    {"420", 333, 217, false, "-quality 85 -sample 2x2"},
    {"422 restart 1", 333, 217, false, "-quality 85 -sample 2x1 -restart 1"},
    {"444 restart 5B", 201, 97, false, "-quality 92 -sample 1x1 -restart 5B"},
    {"grey restart 3B", 333, 217, true, "-quality 85 -restart 3B"},
    {"optimised 411", 250, 130, false, "-quality 75 -sample 4x1 -optimize"},
    {"7x5", 7, 5, false, "-quality 85 -sample 2x2"},
};

// Without the corpus a synthetic image of the same size and channel count is used. The block
// layout stays the same and the comparison with libjpeg remains valid, since no expected values
// are stored.
Bytes Encode(const Case& c) {
  pt::Image im = pt::have_corpus() ? pt::load_corpus("kodak/kodim05.png", c.w, c.h, c.grey)
                                   : pt::synthetic(c.w, c.h, c.grey ? 1 : 3, 77);
  return pt::cjpeg(im, c.args);
}

class PeerDual : public ::testing::TestWithParam<Case> {};

// Our plane block (bx, by) of component ci against the oracle's, over the
// positions [0, last] of natural order (all 64, or the DC alone).
::testing::AssertionResult SameAsOracle(const RefHeader& ref, CoefPlanes& ours, bool dcOnly) {
  // Only blocks that libjpeg stored are visited. The first difference ends the comparison, and the
  // message prints our value before libjpeg's.
  for (size_t ci = 0; ci < ref.comps.size(); ++ci) {
    const pt::RefComponent& rc = ref.comps[ci];
    for (int by = 0; by < rc.stored_h; ++by)
      for (int bx = 0; bx < rc.stored_w; ++bx) {
        const int16_t* a = rc.block(bx, by);
        const int16_t* b = ours.p[ci].block(bx, by);
        for (int k = 0; k < (dcOnly ? 1 : 64); ++k)
          if (a[k] != b[k])
            return ::testing::AssertionFailure() << "component " << ci << " block (" << bx << "," << by << ") coef "
                                                 << k << ": " << b[k] << " != " << a[k];
      }
  }
  return ::testing::AssertionSuccess();
}

TEST_P(PeerDual, StrictFullSizeDecoderMatchesLibjpeg) {
  const Bytes jpg = Encode(GetParam());
  ASSERT_FALSE(jpg.empty());
  RefHeader ref;
  ASSERT_TRUE(pt::ref_read_coefficients(jpg, &ref));
  // The same stream is decoded once from memory and once through reads limited to 100, so refills
  // fall inside the entropy data and must not change a coefficient.
  for (int32_t maxRead : {0, 100}) {
    SCOPED_TRACE(maxRead ? "short reads" : "memory");
    EntropyDecoder dec(jpg, maxRead, 0);
    ASSERT_NE(dec.st, nullptr);
    CoefPlanes planes;
    dec.make_planes(&planes);
    EXPECT_EQ(dec.for_each_mcu(&planes, [&](int16_t** b, int, int) { return TELVJ_DecodeMcu_1to1_dual(dec.st, b); }),
              0);
    EXPECT_TRUE(SameAsOracle(ref, planes, false));
  }
}

TEST_P(PeerDual, RecordedDcDifferencesSumToLibjpegsDc) {
  const Bytes jpg = Encode(GetParam());
  RefHeader ref;
  ASSERT_TRUE(pt::ref_read_coefficients(jpg, &ref));
  for (uint32_t options : {0u, 0x4000u}) {
    EntropyDecoder dec(jpg, 0, options);
    ASSERT_NE(dec.st, nullptr);
    TELVJ_DecoderInfo* st = dec.st;
    // One record per MCU of the scan, which sizes the table and also sets the limit given to the
    // decoder.
    const int n = st->mcusPerRow * st->mcuRowsInScan;
    std::vector<TELVJ_DcRecord> table(n);
    TELVJ_DcRecord* tables[1] = {table.data()};
    st->dcRecordTables = tables;
    st->dcRecordLimit = n;
    CoefPlanes planes;
    dec.make_planes(&planes);
    // The last record fills the table: that call answers 0.
    EXPECT_EQ(dec.for_each_mcu(&planes, [&](int16_t**, int, int) { return TELVJ_DecodeMcuDualDecodeDC(st, nullptr, 0, 0); }),
              1);
    ASSERT_EQ(st->dcRecordCount, n);
    // dec was declared before the table and is destroyed after it, so the pointer is cleared once
    // recording is done and dec does not keep the address of freed memory.
    st->dcRecordTables = nullptr;
    // Rebuild DC values from the differences, restarting the predictions
    // at every restart interval.
    int32_t pred[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
      // With an interval of 5 the predictions return to zero at MCUs 0, 5, 10 and so on. An
      // interval of 0 means no restarts and must not reach the modulo.
      if (st->restartInterval && i % st->restartInterval == 0) std::memset(pred, 0, sizeof pred);
      int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
      dec.gather(&planes, i / st->mcusPerRow, i % st->mcusPerRow, blocks);
      for (int b = 0; b < st->blocksPerMcu; ++b) {
        // Blocks of one component share a running prediction. Four luma differences of 5, -2, 1
        // and 0 in an MCU give the DC values 5, 3, 4 and 4, and the next MCU continues from 4.
        int32_t& p = pred[st->mcuMembership[b]];
        p += table[i].dcDiff[b];
        blocks[b][0] = static_cast<int16_t>(p);
      }
      ASSERT_EQ(table[i].flags, TELVJ_DCREC_VALID) << i;
    }
    EXPECT_TRUE(SameAsOracle(ref, planes, true));
  }
}

TEST_P(PeerDual, DcOnlySynchronisingDecoderMatchesLibjpegsDc) {
  const Case& c = GetParam();
  const Bytes jpg = Encode(c);
  RefHeader ref;
  ASSERT_TRUE(pt::ref_read_coefficients(jpg, &ref));
  // Asks for an eighth of the size, rounded up so that a partial block still yields a pixel:
  // 333x217 becomes 42x28. One value per block is then enough, which is why just the DC is
  // compared.
  EntropyDecoder dec(jpg, 100, 0, (c.w + 7) / 8, (c.h + 7) / 8);
  ASSERT_NE(dec.st, nullptr);
  CoefPlanes planes;
  dec.make_planes(&planes);
  EXPECT_EQ(dec.for_each_mcu(&planes, [&](int16_t** b, int, int) { return TELVJ_DecodeMcu_8to1_dual(dec.st, b); }), 0);
  EXPECT_TRUE(SameAsOracle(ref, planes, true));
}

INSTANTIATE_TEST_SUITE_P(Files, PeerDual, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& i) {
  std::string s = i.param.name;
  // gtest accepts letters, digits and underscores in parameter names, so "422 restart 1" becomes
  // "422_restart_1". The names must remain distinct after this.
  for (char& ch : s)
    if (ch == ' ') ch = '_';
  return s;
});

}  // namespace
