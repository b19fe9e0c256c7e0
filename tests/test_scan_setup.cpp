// Scan set-up through the whole creation of a decoder state: MCU geometry,
// derived tables per scan kind, quantisation fallback, decode mode 1 step
// substitution, clamp tables, snapshot interval and histograms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "support/jstate_util.h"

namespace {

using pt::Bytes;
using pt::JpegHeader;
using pt::ParsedJpeg;

// A decoder info and a state made by TELVJ_Initialize for a w x h request.
struct Init {
  ParsedJpeg p;
  std::vector<uint8_t> out;
  TELVJ_DecodeRequest req{};
  Init(const Bytes& jpg, int w, int h, uint32_t options = 0, int mode = 0,
       TELV_ColorFormat format = TELV_COLOR_RGBA8888, int histogramMode = 0)
      : p(jpg, options, TELV_STREAM_MEMORY, format, false) {
    out.resize(static_cast<size_t>(w) * h * 4 + 64);
    req.output = out.data();
    req.width = w;
    req.height = h;
    p.decInfo()->decodeMode = mode;
    p.decInfo()->histogramMode = histogramMode;
    p.set_state(TELVJ_Initialize(p.decInfo(), p.reader(), &req));
  }
  TELVJ_DecoderInfo* s() { return p.state(); }
};

TEST(ScanSetup, InterleavedMcuGeometry) {
  JpegHeader h;
  h.width = 35;
  h.height = 19;
  Init a(h.build(), 35, 19);
  ASSERT_NE(a.s(), nullptr);
  TELVJ_DecoderInfo* s = a.s();
  EXPECT_EQ(s->blocksPerMcu, 6);
  const int32_t members[6] = {0, 0, 0, 0, 1, 2};
  for (int b = 0; b < 6; ++b) EXPECT_EQ(s->mcuMembership[b], members[b]) << b;
  EXPECT_EQ(s->mcusPerRow, 3);
  EXPECT_EQ(s->mcuRowsInScan, 2);
  EXPECT_EQ(s->imcuRows, 2);
  EXPECT_EQ(s->components[0].widthInBlocks, 5);
  EXPECT_EQ(s->components[0].lastColWidth, 1);
  EXPECT_EQ(s->components[0].lastRowHeight, 1);
  EXPECT_EQ(s->components[1].downsampledWidth, 18);
  for (int b = 0; b < 6; ++b) {
    EXPECT_NE(s->huffDecoder->blockDc[b], nullptr);
    EXPECT_NE(s->huffDecoder->blockAc[b], nullptr);
  }
  // Full size: no skip tables, and the MCU buffer has its ten blocks.
  EXPECT_EQ(s->huffDecoder->acSkip[0], nullptr);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(s->coefController->mcuBuffer[k], s->coefController->mcuBuffer[0] + 64 * k);
  EXPECT_EQ(s->coefController->mcuRowsPerImcu, 1u);
  // Dequantisation tables are the file's steps in natural order.
  for (int n = 0; n < 64; ++n) EXPECT_EQ(s->components[2].dctTable[n], s->quantTables[1]->steps[n]);

  // 4x2 + 2x2 + 2x2 needs 16 blocks: more than the MCU buffer holds.
  JpegHeader big;
  big.comps = {{1, 4, 2, 0, 0, 0}, {2, 2, 2, 1, 1, 1}, {3, 2, 2, 1, 1, 1}};
  Init b(big.build(), 16, 16);
  EXPECT_EQ(b.s(), nullptr);
}

// The mid-point twins set a scan up again over the tables it already has:
// the same geometry and block tables, and the MCU buffer keeps what it
// holds (a restored position may be in the middle of an MCU row).
TEST(ScanSetup, MidPointTwinsReuseTheScansTables) {
  JpegHeader h;
  h.width = 35;
  h.height = 19;
  Init a(h.build(), 35, 19);
  ASSERT_NE(a.s(), nullptr);
  TELVJ_DecoderInfo* s = a.s();
  // A restored position is inside a scan already set up: the entropy
  // decoder and its tables are kept (the first set-up makes a new one).
  s->scanCount = 1;
  const TELVJ_HuffDecoder* hd = s->huffDecoder;
  const void* dc[6];
  const void* ac[6];
  for (int b = 0; b < 6; ++b) {
    dc[b] = hd->blockDc[b];
    ac[b] = hd->blockAc[b];
  }
  ASSERT_EQ(TELVJ_SetupScanForMidPoint(s), TELVJ_OK);
  EXPECT_EQ(s->huffDecoder, hd);
  EXPECT_EQ(s->blocksPerMcu, 6);
  EXPECT_EQ(s->mcusPerRow, 3);
  EXPECT_EQ(s->mcuRowsInScan, 2);
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(hd->blockDc[b], dc[b]) << b;
    EXPECT_EQ(hd->blockAc[b], ac[b]) << b;
  }
  s->coefController->mcuBuffer[3][7] = 77;
  ASSERT_EQ(TELVJ_InitDecBeforeScanForMidPoint(s), TELVJ_OK);
  EXPECT_EQ(s->coefController->mcuBuffer[3][7], 77);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(s->coefController->mcuBuffer[k], s->coefController->mcuBuffer[0] + 64 * k);
  for (int n = 0; n < 64; ++n) EXPECT_EQ(s->components[2].dctTable[n], s->quantTables[1]->steps[n]);
  for (int b = 0; b < 6; ++b) EXPECT_EQ(hd->blockDc[b], dc[b]) << b;
  // At the first scan the ordinary set-up clears the MCU buffer, the twin
  // leaves it.
  for (const bool twin : {false, true}) {
    Init b(h.build(), 35, 19);
    ASSERT_NE(b.s(), nullptr);
    ASSERT_EQ(b.s()->scanCount, 0);
    b.s()->coefController->mcuBuffer[3][7] = 77;
    ASSERT_EQ(twin ? TELVJ_InitDecBeforeScanForMidPoint(b.s()) : TELVJ_InitDecBeforeScan(b.s()), TELVJ_OK);
    EXPECT_EQ(b.s()->coefController->mcuBuffer[3][7], twin ? 77 : 0);
  }
  EXPECT_EQ(TELVJ_SetupScanForMidPoint(nullptr), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_InitDecBeforeScanForMidPoint(nullptr), TELVJ_FAIL);
}

TEST(ScanSetup, ReducedScaleBuildsSkipTables) {
  JpegHeader h;
  h.width = 64;
  h.height = 64;
  Init a(h.build(), 32, 32);
  ASSERT_NE(a.s(), nullptr);
  EXPECT_EQ(a.s()->scaleIndex, 1);
  for (int b = 0; b < a.s()->blocksPerMcu; ++b) EXPECT_NE(a.s()->huffDecoder->blockSkip[b], nullptr) << b;
}

TEST(ScanSetup, SingleComponentScanOwnsItsRecord) {
  // A first scan of luma alone, sampled 1x2 in a 16 x 56 frame: 7 block
  // rows, 2 per MCU row, the last MCU row holds one.
  JpegHeader h;
  h.comps = {{1, 1, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  h.scan_count = 1;
  h.width = 16;
  h.height = 56;
  Init a(h.build(), 16, 56);
  ASSERT_NE(a.s(), nullptr);
  TELVJ_DecoderInfo* s = a.s();
  EXPECT_EQ(s->components[0].heightInBlocks, 7);
  EXPECT_EQ(s->components[0].lastRowHeight, 1);
  EXPECT_EQ(s->blocksPerMcu, 1);
  EXPECT_EQ(s->mcuMembership[0], 0);
  EXPECT_EQ(s->mcusPerRow, 2);
  EXPECT_EQ(s->mcuRowsInScan, 7);
  EXPECT_EQ(s->firstScanComponents, 1);
  EXPECT_EQ(s->coefController->mcuRowsPerImcu, 2u);
  // Only the scan's component has its steps yet.
  EXPECT_EQ(s->components[0].dctTable[0], 1);
  EXPECT_EQ(s->components[1].dctTable[0], 0);
}

TEST(ScanSetup, QuantisationFallbackCopiesTheLowestTable) {
  // Only table 3 exists; the component names table 2.
  JpegHeader h;
  h.comps = {{1, 1, 1, 2, 0, 0}, {2, 1, 1, 2, 1, 1}, {3, 1, 1, 2, 1, 1}};
  Bytes b = h.build();
  // Renumber the two DQT segments of the builder to 3 and 3.
  int seen = 0;
  for (size_t i = 0; i + 4 < b.size() && seen < 2; ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xDB) {
      b[i + 4] = 3;
      ++seen;
    }
  }
  Init a(b, 16, 16);
  ASSERT_NE(a.s(), nullptr);
  TELVJ_DecoderInfo* s = a.s();
  for (int t = 0; t < 3; ++t) {
    ASSERT_NE(s->quantTables[t], nullptr) << t;
    EXPECT_NE(s->quantTables[t], s->quantTables[3]) << t;
    EXPECT_EQ(std::memcmp(s->quantTables[t]->steps, s->quantTables[3]->steps, 128), 0) << t;
  }
  EXPECT_EQ(s->components[0].quantTable, s->quantTables[2]);
}

TEST(ScanSetup, DecodeModeOneStepSubstitution) {
  JpegHeader h;
  h.comps = {{1, 1, 1, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  Bytes b = h.build();
  // The builder's table 0 holds 1 + k at zigzag position k: natural
  // position 1 (zigzag 1) has step 2; make it 1 (2 x 1 < 3).
  for (size_t i = 0; i + 6 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xDB && b[i + 4] == 0) {
      b[i + 6] = 1;
      break;
    }
  }
  Init a(b, 16, 16, 0, 1);
  ASSERT_NE(a.s(), nullptr);
  TELVJ_DecoderInfo* s = a.s();
  EXPECT_EQ(s->stepSubstitution, 1);
  EXPECT_EQ(s->quantTables[0]->stepRatios[1], (1 << 13) / 3);
  // Steps at or above the reference keep the ratio 1.0.
  EXPECT_EQ(s->quantTables[0]->stepRatios[63], 8192);
  // The kernels still read the file's 16-bit steps.
  EXPECT_EQ(s->components[0].dctTable[1], 1);
  ASSERT_NE(s->components[0].aanMultipliers, nullptr);
  EXPECT_EQ(s->components[0].aanMultipliers[1], (22725 * 3) >> 2);
  EXPECT_EQ(s->huffDecoder->blockQuant[0], s->components[0].aanMultipliers);
  EXPECT_EQ(s->huffDecoder->blockMultiplier[0], s->quantTables[0]->stepRatios);

  Init plain(b, 16, 16, 0, 0);
  ASSERT_NE(plain.s(), nullptr);
  EXPECT_EQ(plain.s()->stepSubstitution, 0);
}

TEST(ScanSetup, VideoRangeTableIsOwnedAndFreed) {
  JpegHeader h;
  Init a(h.build(), 16, 16, TELV_OPT_VIDEO_RANGE);
  ASSERT_NE(a.s(), nullptr);
  ASSERT_NE(a.s()->chromaRangeLimit, a.s()->rangeLimit);
  EXPECT_EQ(a.s()->chromaRangeLimit[0], 23);
  EXPECT_EQ(a.s()->chromaRangeLimit[128], 128);
  EXPECT_EQ(a.s()->rangeLimit[0], 0);
  // Teardown frees the twin by identity even when the option word changed.
  a.p.decInfo()->options = 0;
  Init b(h.build(), 16, 16);
  ASSERT_NE(b.s(), nullptr);
  EXPECT_EQ(b.s()->chromaRangeLimit, b.s()->rangeLimit);
}

TEST(ScanSetup, ProgressiveFirstScanNeedsOnlyItsDcTables) {
  // cjpeg sends the AC tables just before each AC scan.
  Bytes jpg = pt::cjpeg(pt::synthetic(120, 80, 3, 4), "-progressive");
  Init a(jpg, 120, 80);
  ASSERT_NE(a.s(), nullptr);
  EXPECT_EQ(a.s()->markerState->frameKind, TELVJ_FRAME_PROGRESSIVE);
  EXPECT_EQ(a.s()->acHuffTables[0], nullptr);
}

TEST(ScanSetup, RefusedFrames) {
  JpegHeader noAdobe;
  noAdobe.comps.push_back({4, 1, 1, 1, 1, 1});
  Init a(noAdobe.build(), 16, 16);
  EXPECT_EQ(a.s(), nullptr);  // four components, colour space unknown
  JpegHeader odd;
  odd.comps = {{1, 3, 1, 0, 0, 0}, {2, 2, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  Init b(odd.build(), 16, 16);
  EXPECT_EQ(b.s(), nullptr);  // 3:2 horizontal ratio
  JpegHeader fine;
  Init c(fine.build(), 16, 16);
  EXPECT_NE(c.s(), nullptr);
}

TEST(ScanSetup, SnapshotInterval) {
  struct {
    int restart, want;
  } cases[] = {{0, 16}, {24, 8}, {10, 10}, {16, 16}, {40, 8}, {3, 3}, {17, 1}, {4, 16}};
  for (auto& c : cases) {
    JpegHeader h;
    h.width = 64;  // 4 MCUs per row: an interval of 4 is one MCU row
    h.restart = c.restart;
    Init a(h.build(), 64, 16);
    ASSERT_NE(a.s(), nullptr) << c.restart;
    EXPECT_EQ(a.s()->snapshotInterval, c.want) << c.restart;
    ASSERT_NE(a.s()->kernelRowSlots, nullptr);
    for (int i = 0; i < 4; ++i) ASSERT_NE(a.s()->kernelRowSlots[i], nullptr);
  }
}

TEST(ScanSetup, CoefficientHistograms) {
  JpegHeader h;
  Init a(h.build(), 16, 16, 0, 0, TELV_COLOR_DCT, 1);
  ASSERT_NE(a.s(), nullptr);
  ASSERT_NE(a.s()->histograms, nullptr);
  EXPECT_EQ(a.s()->histogramsReady, 1);
  const CoefHistogram* luma = a.s()->histograms->luma;
  const CoefHistogram* chroma = a.s()->histograms->chroma;
  EXPECT_EQ(luma[0].positiveBins, 2048u);
  EXPECT_EQ(chroma[1].negativeBins, 1024u);
  EXPECT_EQ(luma[4 * 8 + 7].positiveBins, 512u);  // row + column = 11
  EXPECT_EQ(luma[4 * 8 + 6].positiveBins, 1024u);
  int small = 0;
  for (int k = 0; k < 64; ++k) small += luma[k].positiveBins == 512u;
  EXPECT_EQ(small, 10);
  EXPECT_EQ(chroma[63].negative[511], 0u);

  Init none(h.build(), 16, 16, 0, 0, TELV_COLOR_RGBA8888, 1);
  ASSERT_NE(none.s(), nullptr);
  EXPECT_EQ(none.s()->histograms, nullptr);
}

TEST(ScanSetup, ComponentFactsAreRecorded) {
  JpegHeader h;
  Init a(h.build(), 16, 16);
  ASSERT_NE(a.s(), nullptr);
  TELV_DecInfo* d = a.p.decInfo();
  ASSERT_EQ(d->componentCount, 3);
  ASSERT_NE(d->componentSampling, nullptr);
  EXPECT_EQ(d->componentSampling[0][0], 1);
  EXPECT_EQ(d->componentSampling[0][1], 2);
  EXPECT_EQ(d->componentSampling[2][2], 1);
  EXPECT_EQ(d->componentFlags[0], 2);
  EXPECT_EQ(d->imageWidth, 16);
}

}  // namespace
