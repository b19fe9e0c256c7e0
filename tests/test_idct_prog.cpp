// Progressive row inverse DCT: kernels by scale, the last iMCU row's
// missing block rows, the window's left edge and the region sample sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegdec.h"

namespace {

uint8_t gRange[1408];
struct RangeInit {
  RangeInit() {
    std::memset(gRange, 0, sizeof(gRange));
    for (int i = 0; i < 256; ++i) gRange[256 + i] = static_cast<uint8_t>(i);
    std::memset(gRange + 512, 255, 384);
    for (int i = 0; i < 128; ++i) gRange[1280 + i] = static_cast<uint8_t>(i);
  }
} gRangeInit;

constexpr uint8_t kGuard = 0xA5;

// One grey component, blocks DC-only with DC (8 x value) so that every
// sample of block i is 128 + value(i); rows of the sample lists are guarded.
struct ProgFixture {
  TELV_DecInfo info{};
  TELVJ_DecoderInfo s{};
  TELVJ_ComponentInfo comp{};
  TELVJ_CoefController cc{};
  int16_t quant[64];
  std::vector<int16_t> coefs;
  std::vector<std::vector<uint8_t>> rowData;
  std::vector<uint8_t*> rows;
  uint8_t** lists[4] = {};

  ProgFixture(int mcus, int vSampling, int scaleIndex) {
    s.decInfo = &info;
    s.componentCount = 1;
    s.maxHSampling = 1;
    s.maxVSampling = static_cast<uint8_t>(vSampling);
    s.mcuWidth = 8;
    s.mcuHeight = static_cast<uint8_t>(8 * vSampling);
    s.scaleIndex = scaleIndex;
    s.firstScanComponents = -1;
    s.mcusPerRow = mcus;
    s.imcuRows = 3;
    s.rangeLimit = s.chromaRangeLimit = gRange + 256;
    s.coefController = &cc;
    s.rowLimit = s.cropOutputHeight = 100;
    comp.hSampling = 1;
    comp.vSampling = static_cast<uint8_t>(vSampling);
    comp.mcuBlockWidth = 1;
    comp.mcuBlockHeight = vSampling;
    comp.mcuSampleWidth = 8;
    comp.lastColWidth = 1;
    comp.lastRowHeight = vSampling;
    comp.widthInBlocks = mcus;
    for (int k = 0; k < 64; ++k) quant[k] = 1;
    comp.dctTable = quant;
    s.scanComponents[0] = &comp;
    s.components = &comp;
    s.progRowCoefs = mcus * 64;
    s.progPartCoefs = s.progRowCoefs * vSampling;
    coefs.assign(static_cast<size_t>(s.progPartCoefs), 0);
    s.progCoefParts[0] = coefs.data();
    int rowCount = vSampling * 8;
    rowData.assign(rowCount, std::vector<uint8_t>(mcus * 8 + 16, kGuard));
    for (auto& r : rowData) rows.push_back(r.data());
    lists[0] = rows.data();
    info.partialWidth = mcus * 8;
    info.partialRows = 100;
  }
  void set_dc(int blockRow, int block, int value) {
    coefs[static_cast<size_t>(blockRow) * s.progRowCoefs + static_cast<size_t>(block) * 64] =
        static_cast<int16_t>(8 * value);
  }
};

TEST(ProgIdct, LognTable) {
  const int cases[][2] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 3}, {16, 4}, {0, -1}, {-3, -1}};
  for (const auto& c : cases) EXPECT_EQ(TELVJ_LOGN(c[0]), c[1]) << c[0];
}

TEST(ProgIdct, EighthScaleGivesTheDcOfEachBlock) {
  ProgFixture f(6, 1, 3);
  for (int b = 0; b < 6; ++b) f.set_dc(0, b, 10 * b - 20);
  EXPECT_EQ(TELVJ_ProgIDct(&f.s, f.lists), 100);
  for (int b = 0; b < 6; ++b) EXPECT_EQ(f.rows[0][b], 128 + 10 * b - 20) << b;
  EXPECT_EQ(f.rows[0][6], kGuard);
  EXPECT_EQ(f.rows[1][0], kGuard);
  EXPECT_EQ(f.s.inputImcuRow, 1);
  EXPECT_EQ(f.s.outputImcuRow, 1);
  EXPECT_EQ(f.cc.mcuRowsPerImcu, 1u);
}

TEST(ProgIdct, KernelSizeFollowsTheScale) {
  for (int scale = 0; scale < 4; ++scale) {
    ProgFixture f(3, 1, scale);
    for (int b = 0; b < 3; ++b) f.set_dc(0, b, 5 + b);
    ASSERT_EQ(TELVJ_ProgIDct(&f.s, f.lists), 100);
    const int n = 8 >> scale;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 3 * 8; ++x) {
        int expect = (y < n && x < 3 * n) ? 128 + 5 + x / n : kGuard;
        ASSERT_EQ(f.rows[y][x], expect) << "scale " << scale << " y " << y << " x " << x;
      }
  }
}

TEST(ProgIdct, LastImcuRowSkipsMissingBlockRows) {
  ProgFixture f(2, 2, 0);
  f.comp.lastRowHeight = 1;
  f.s.inputImcuRow = f.s.imcuRows - 1;
  f.set_dc(0, 0, 7);
  f.set_dc(1, 0, 9);
  EXPECT_EQ(TELVJ_ProgIDct(&f.s, f.lists), 101);
  EXPECT_EQ(f.rows[0][0], 135);
  EXPECT_EQ(f.rows[7][7], 135);
  EXPECT_EQ(f.rows[7][15], 128);  // block 1, DC 0
  EXPECT_EQ(f.rows[8][0], kGuard);  // block row 1 is past the image
  EXPECT_EQ(f.rows[15][15], kGuard);
}

// A window's blocks stay at their own columns (the converters cut the
// window from rows laid out as in the whole decode); only the blocks within
// one MCU of context around the window are transformed.
TEST(ProgIdct, WindowBlocksStayAtTheirColumns) {
  ProgFixture f(10, 1, 0);
  for (int b = 0; b < 10; ++b) f.set_dc(0, b, b);
  f.s.columnMaskIndex = TELVJ_COLUMN_MASK_WHOLE_ROWS;
  f.s.scaledWidth = f.s.cropScaledWidth = 80;
  f.s.decodedWidth = f.s.cropOutputWidth = 80;
  f.s.imageWidth = 80;
  f.info.partial = 1;
  f.info.partialX = 40;
  f.info.partialWidth = 16;
  f.info.partialFirstRow = 0;
  EXPECT_EQ(TELVJ_ProgIDctPartial(&f.s, f.lists), 100);
  // Columns 24 .. 71 (blocks 3 .. 8) hold their own samples.
  for (int x = 0; x < 24; ++x) EXPECT_EQ(f.rows[0][x], kGuard) << x;
  for (int x = 24; x < 72; ++x) EXPECT_EQ(f.rows[0][x], 128 + x / 8) << x;
  EXPECT_EQ(f.rows[0][72], kGuard);
}

TEST(ProgIdct, WindowRowTests) {
  ProgFixture f(4, 1, 0);
  f.s.columnMaskIndex = TELVJ_COLUMN_MASK_WHOLE_ROWS;
  f.info.partial = 1;
  f.info.partialFirstRow = 40;
  f.info.partialRows = 10;
  // iMCU rows wholly above the window's rows less four of context (36):
  // not transformed.
  f.s.scaledRow = 8;
  f.s.inputImcuRow = 0;
  EXPECT_EQ(TELVJ_ProgIDctPartial(&f.s, f.lists), 100);
  EXPECT_EQ(f.rows[0][0], kGuard);
  // iMCU row 4, which holds row 36, is.
  f.s.inputImcuRow = 4;
  f.s.imcuRows = 13;
  f.s.scaledRow = 32;
  f.set_dc(0, 0, 3);
  EXPECT_EQ(TELVJ_ProgIDctPartial(&f.s, f.lists), 100);
  EXPECT_EQ(f.rows[0][0], 131);
  // Past the window's last row and its context below: finished.
  f.s.scaledRow = 60;
  EXPECT_EQ(TELVJ_ProgIDctPartial(&f.s, f.lists), 101);
}

TEST(ProgIdct, RegionSampleSizes) {
  for (int s : {3, 5, 6, 7}) {
    ProgFixture f(4, 1, 0);
    f.info.sampleSize = s;
    f.s.snapshotInterval = 16;
    EXPECT_EQ(TELVJ_RegionProgIDct(&f.s, f.lists), 201) << s;
  }
  ProgFixture f(4, 1, 1);
  for (int b = 0; b < 4; ++b) f.set_dc(0, b, b);
  f.info.sampleSize = 2;
  f.s.snapshotInterval = 16;
  EXPECT_EQ(TELVJ_RegionProgIDct(&f.s, f.lists), 100);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(f.rows[0][x], 128 + x / 4) << x;
}

}  // namespace
