// Upsampler set-up and row-group step on hand-built decoder states: fast
// writer choice by sampling and format, column-mask codes, IDCT slot
// filling, the upsample functions, and the step's guards (no row past the
// output, a missing luma row ends the decode instead of looping).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegdec.h"


namespace {

// Builds decoder states by hand, without parsing a JPEG, and runs the upsampler set-up and
// row-group step on them. StateFixture derives its sizes from a Sampling, of whose h and v factors
// the first n count; a test may then change single fields. TELVJ_InitUpsampler has to run next,
// because the direct upsample calls and TELVJ_SetupUpsample work on the buffers, function tables
// and row lists present after it. A result of 200 means success and 201 failure.
struct Sampling {
  int n;
  int h[4], v[4];
};

// A decoder state as the set-up leaves it before the upsampler set-up: one
// full-size decode of a w x h frame, output matching the frame.
struct StateFixture {
  // s->decInfo points at this member, so the fixture must stay at one address while s is in use.
  TELV_DecInfo info{};
  TELVJ_DecoderInfo* s = nullptr;

  StateFixture(const Sampling& sm, int cs, TELV_ColorFormat fmt, int w = 64, int h = 48) {
    // Zeroed memory gives every field a defined start; the lines below set only those that need
    // another value.
    s = static_cast<TELVJ_DecoderInfo*>(std::calloc(1, sizeof(TELVJ_DecoderInfo)));
    s->decInfo = &info;
    s->componentCount = static_cast<uint8_t>(sm.n);
    s->colorSpace = static_cast<uint8_t>(cs);
    s->imageWidth = static_cast<uint16_t>(w);
    s->imageHeight = static_cast<uint16_t>(h);
    int maxH = 1, maxV = 1;
    for (int i = 0; i < sm.n; ++i) {
      maxH = std::max(maxH, sm.h[i]);
      maxV = std::max(maxV, sm.v[i]);
    }
    s->maxHSampling = static_cast<uint8_t>(maxH);
    s->maxVSampling = static_cast<uint8_t>(maxV);
    // An MCU spans 8 samples times the largest factor each way: 16 x 16 for k420, 32 x 8 for k411.
    s->mcuWidth = static_cast<uint8_t>(8 * maxH);
    s->mcuHeight = static_cast<uint8_t>(8 * maxV);
    // Memory from TELVJ_AllocZero is tied to s and goes with TELVJ_DeleteDecoderInfo, so the
    // fixture does not free these blocks one by one.
    s->markerState = static_cast<TELVJ_MarkerState*>(TELVJ_AllocZero(s, sizeof(TELVJ_MarkerState)));
    s->markerState->frameKind = TELVJ_FRAME_SEQUENTIAL;
    s->outputFuncs = static_cast<TELVJ_OutputFuncs*>(TELVJ_AllocZero(s, sizeof(TELVJ_OutputFuncs)));
    s->components = static_cast<TELVJ_ComponentInfo*>(
        TELVJ_AllocZero(s, sizeof(TELVJ_ComponentInfo) * static_cast<size_t>(sm.n > 0 ? sm.n : 1)));
    for (int i = 0; i < sm.n; ++i) {
      TELVJ_ComponentInfo& c = s->components[i];
      c.componentIndex = static_cast<uint8_t>(i);
      c.hSampling = static_cast<uint8_t>(sm.h[i]);
      c.vSampling = static_cast<uint8_t>(sm.v[i]);
      // Rounds up to whole blocks. For k420 at width 64, luma gets (128 + 15) / 16 = 8 and chroma
      // (64 + 15) / 16 = 4.
      c.widthInBlocks = (w * sm.h[i] + 8 * maxH - 1) / (8 * maxH);
      c.heightInBlocks = (h * sm.v[i] + 8 * maxV - 1) / (8 * maxV);
      // Also rounded up, but in samples: a k420 frame 10 wide has (10 + 1) / 2 = 5 chroma samples
      // per row.
      c.downsampledWidth = static_cast<uint16_t>((w * sm.h[i] + maxH - 1) / maxH);
      c.downsampledHeight = static_cast<uint16_t>((h * sm.v[i] + maxV - 1) / maxV);
      c.scaledCompWidth = c.downsampledWidth;
      if (i < 4) s->scanComponents[i] = &c;
    }
    s->outputFormat = fmt;
    s->decodedWidth = s->requestedWidth = w;
    s->decodedHeight = s->requestedHeight = h;
    s->scaledWidth = static_cast<uint16_t>(w);
    s->scaledHeight = static_cast<uint16_t>(h);
    s->oneToOne = 1;
    s->scaleNumerator = 1;
    s->scaleDivisor = 1;
    s->upsampleRows[0] = s->upsampleRows[1] = 8;
    // The end row is the height plus 1. A test that changes decodedHeight for the row step has to
    // move this as well.
    s->outputEndRow = h + 1;
    info.partialWidth = w;
    info.partialRows = h;
  }
  ~StateFixture() {
    // Releases what hangs off s while s can still be read; the struct itself came from calloc and
    // is freed after it.
    TELVJ_DeleteDecoderInfo(s);
    std::free(s);
  }
};

// Factors per component, horizontal ones first. A component is expanded by the largest factor over
// its own, so chroma needs 2 x 2 here, 2 x 1 in k422, 1 x 2 in k440 and 4 x 1 in k411.
const Sampling k420{3, {2, 1, 1}, {2, 1, 1}};
const Sampling k444{3, {1, 1, 1}, {1, 1, 1}};
const Sampling k422{3, {2, 1, 1}, {1, 1, 1}};
const Sampling k440{3, {1, 1, 1}, {2, 1, 1}};
const Sampling k411{3, {4, 1, 1}, {1, 1, 1}};
const Sampling kGrey{1, {1}, {1}};
const Sampling kCmyk420{4, {2, 1, 1, 1}, {2, 1, 1, 1}};
const Sampling kCmyk444{4, {1, 1, 1, 1}, {1, 1, 1, 1}};

TEST(Upsample, FastWriterChoiceBySamplingAndFormat) {
  struct Case {
    const char* name;
    const Sampling* sm;
    int cs;
    TELV_ColorFormat fmt;
    // Rows one fast step takes: 2 for 4:2:0 and 4:4:0, 1 for 4:4:4 and 4:2:2. A 0 means no fast
    // path and goes with a null writer.
    int rows;                   // fastPathKind after the set-up
    TELVJ_FastWriterFn writer;  // expected writer
    // Does not depend on a fast writer being found: the NV21 case has none and still expects 16.
    int mask;                   // expected columnMaskIndex
  } cases[] = {
      {"420 rgba", &k420, TELVJ_CS_YCBCR, TELV_COLOR_RGBA8888, 2,
       TELVJ_YcbcrWriteOutput1to1_YUV420_toRGBA8888, 16},
      {"420 rgb", &k420, TELVJ_CS_YCBCR, TELV_COLOR_RGB888, 2, TELVJ_YcbcrWriteOutput1to1_YUV420, 16},
      {"420 nv21", &k420, TELVJ_CS_YCBCR, TELV_COLOR_NV21, 0, nullptr, 16},
      {"444", &k444, TELVJ_CS_YCBCR, TELV_COLOR_RGB888, 1, TELVJ_YcbcrWriteOutput1to1_YUV444, 17},
      {"422 bgra", &k422, TELVJ_CS_YCBCR, TELV_COLOR_BGRA8888, 1,
       TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1_toBGRA8888, 16},
      {"440", &k440, TELVJ_CS_YCBCR, TELV_COLOR_RGB888, 2, TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2, 17},
      // The full-size luma sets 17 before the chroma rules the fast path out.
      {"411", &k411, TELVJ_CS_YCBCR, TELV_COLOR_RGB888, 0, nullptr, 17},
      {"grey", &kGrey, TELVJ_CS_GRAY, TELV_COLOR_RGB888, 0, nullptr, 0},
      {"cmyk 2x2", &kCmyk420, TELVJ_CS_CMYK, TELV_COLOR_RGB888, 0, nullptr, 18},
      {"cmyk 1x1", &kCmyk444, TELVJ_CS_CMYK, TELV_COLOR_RGB888, 0, nullptr, 19},
  };
  for (const Case& c : cases) {
    StateFixture f(*c.sm, c.cs, c.fmt);
    ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200) << c.name;
    EXPECT_EQ(f.s->fastPathKind, c.rows) << c.name;
    EXPECT_EQ(f.s->outputFuncs->fastWriter, c.writer) << c.name;
    EXPECT_EQ(f.s->columnMaskIndex, c.mask) << c.name;
  }
}

// Starts from the state that gets the two-row RGBA writer and changes one condition at a time, so
// a failure names the condition that was not respected.
TEST(Upsample, FastPathOffWhenOutputDiffers) {
  struct Case {
    const char* name;
    void (*change)(TELVJ_DecoderInfo*);
  } cases[] = {
      {"rotation 90", [](TELVJ_DecoderInfo* s) { s->rotation = 4; }},
      {"rotation 270", [](TELVJ_DecoderInfo* s) { s->rotation = 12; }},
      {"request differs", [](TELVJ_DecoderInfo* s) { s->requestedWidth = 60; }},
      {"one row", [](TELVJ_DecoderInfo* s) { s->requestedHeight = s->decodedHeight = 1; }},
      {"decode mode", [](TELVJ_DecoderInfo* s) { s->decodeMode = 2; }},
      {"not one to one", [](TELVJ_DecoderInfo* s) { s->oneToOne = 0; }},
  };
  for (const Case& c : cases) {
    StateFixture f(k420, TELVJ_CS_YCBCR, TELV_COLOR_RGBA8888);
    // Has to happen before the set-up, which is where the fast path is chosen.
    c.change(f.s);
    ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200) << c.name;
    EXPECT_EQ(f.s->fastPathKind, 0) << c.name;
    EXPECT_EQ(f.s->outputFuncs->fastWriter, nullptr) << c.name;
  }
  // Rotation by 180 degrees keeps it.
  StateFixture f(k420, TELVJ_CS_YCBCR, TELV_COLOR_RGBA8888);
  // A half turn keeps rows as rows, while the quarter turns above swap width and height.
  f.s->rotation = 8;
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  EXPECT_EQ(f.s->fastPathKind, 2);
}

TEST(Upsample, UpsampleFunctionsAndFailures) {
  StateFixture f(k420, TELVJ_CS_YCBCR, TELV_COLOR_NV21);
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  EXPECT_EQ(f.s->upsampler->upsample[0], TELVJ_DoFullsizeUpsample);
  EXPECT_EQ(f.s->upsampler->upsample[1], TELVJ_DoH2V2Upsample);
  // Luma is full size already and owns no buffer; chroma needs one to hold its repeated samples.
  EXPECT_EQ(f.s->components[0].upsampleOwned, 0);
  EXPECT_EQ(f.s->components[1].upsampleOwned, 2);
  EXPECT_NE(f.s->upsampler->colorBuf[1], nullptr);

  StateFixture g(k411, TELVJ_CS_YCBCR, TELV_COLOR_RGB888);
  ASSERT_EQ(TELVJ_InitUpsampler(g.s), 200);
  // A 4 to 1 ratio goes to the general function, which needs the repeat counts: 4 / 1 = 4 across
  // and 1 / 1 = 1 down.
  EXPECT_EQ(g.s->upsampler->upsample[1], TELVJ_DoIntegralUpsample);
  EXPECT_EQ(g.s->upsampler->hExpand[1], 4);
  EXPECT_EQ(g.s->upsampler->vExpand[1], 1);

  // A ratio of 3/2 does not divide the largest factor.
  const Sampling k32{3, {3, 2, 1}, {1, 1, 1}};
  StateFixture h(k32, TELVJ_CS_YCBCR, TELV_COLOR_RGB888);
  // The set-up must report this ratio, as 3 / 2 cut to 1 would leave the row too short.
  EXPECT_EQ(TELVJ_InitUpsampler(h.s), 201);
}

// 4:2:0 chroma has half the luma size each way. At half scale luma blocks shrink to 4 x 4 while
// chroma blocks keep 8 x 8, so four luma blocks and one chroma block cover the same 8 x 8 pixels
// and nothing is left to upsample.
TEST(Upsample, OnePassHalfScaleGivesChromaFullBlocks) {
  StateFixture f(k420, TELVJ_CS_YCBCR, TELV_COLOR_RGB888);
  f.s->onePass = 1;
  f.s->scaleIndex = 1;
  f.s->scaleDivisor = 2;
  f.s->upsampleRows[0] = 8;
  f.s->upsampleRows[1] = f.s->upsampleRows[2] = f.s->upsampleRows[3] = 4;
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  EXPECT_EQ(f.s->components[0].dctScaledWidth, 4);
  EXPECT_EQ(f.s->components[0].dctScaledHeight, 4);
  EXPECT_EQ(f.s->components[1].dctScaledWidth, 8);
  EXPECT_EQ(f.s->components[1].dctScaledHeight, 8);
  for (int ci = 0; ci < 3; ++ci) EXPECT_EQ(f.s->upsampler->upsample[ci], TELVJ_DoFullsizeUpsample);
  // The kernels follow the block sizes above: 4 x 4 for luma, the full 8 x 8 one for both chroma
  // components.
  EXPECT_EQ(f.s->idctSlots[0], TELVJ_DoIdct_4x4);
  EXPECT_EQ(f.s->idctSlots[1], TELVJ_DoIdct_islow);
  EXPECT_EQ(f.s->idctSlots[2], TELVJ_DoIdct_islow);
  EXPECT_EQ(f.s->columnMaskIndex, 20);
}

// A marker that these tests never call: a slot still holding its address after the set-up was left
// alone, which a null or a real kernel could not show.
void sentinel_idct(const uint8_t*, const int16_t*, const int16_t*, uint8_t**, uint32_t) {}

TEST(Upsample, IdctSlotFillingByScale) {
  struct Case {
    // The numerator matters too: index 3 gives the 1x1 kernel with numerator 1 and 8to3 with
    // numerator 3.
    int scaleIndex, numerator;
    uint32_t options;
    int filled;  // slots 0..filled-1 replaced
    // The first and last of the seven filled slots. They can differ: index 1 puts the 1x1 kernel
    // in slot 0 and 4x4 in slot 6.
    TELVJ_IdctFn slot0, slot6;
  } cases[] = {
      {0, 1, 0, 29, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow},
      {1, 1, 0, 7, TELVJ_DoIdct_1x1, TELVJ_DoIdct_4x4},
      {2, 1, 0, 7, TELVJ_DoIdct_2x2, TELVJ_DoIdct_2x2},
      {3, 1, 0, 7, TELVJ_DoIdct_1x1, TELVJ_DoIdct_1x1},
      {3, 3, 0, 7, TELVJ_DoIdct_8to3, TELVJ_DoIdct_8to3},
      {4, 1, 0, 0, nullptr, nullptr},
      {6, 1, 0, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    StateFixture f(kGrey, TELVJ_CS_GRAY, TELV_COLOR_RGB888);
    f.s->scaleIndex = c.scaleIndex;
    f.s->scaleNumerator = c.numerator;
    f.info.options = c.options;
    for (auto& slot : f.s->idctSlots) slot = sentinel_idct;
    ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
    // Checks all 29 slots, so a write beyond the filled part shows too: with 7 filled, slots 7 to
    // 28 must still hold the marker.
    for (int i = 0; i < 29; ++i) {
      if (i < c.filled) {
        EXPECT_NE(f.s->idctSlots[i], sentinel_idct) << c.scaleIndex << " slot " << i;
      } else {
        EXPECT_EQ(f.s->idctSlots[i], sentinel_idct) << c.scaleIndex << " slot " << i;
      }
    }
    // With nothing filled the slots hold the marker, not the null pointers of the table.
    if (c.filled) {
      EXPECT_EQ(f.s->idctSlots[0], c.slot0);
      EXPECT_EQ(f.s->idctSlots[6], c.slot6);
    }
  }
  // One-pass sizes outside the ten kernels keep their slot.
  StateFixture f(k444, TELVJ_CS_YCBCR, TELV_COLOR_RGB888);
  f.s->onePass = 1;
  f.s->scaleIndex = 1;
  f.s->upsampleRows[0] = 6;
  f.s->upsampleRows[1] = f.s->upsampleRows[2] = f.s->upsampleRows[3] = 3;
  for (auto& slot : f.s->idctSlots) slot = sentinel_idct;
  // A size without a kernel is no error at this stage; the set-up still returns 200.
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  EXPECT_EQ(f.s->idctSlots[0], sentinel_idct);
}

// Direct upsampler calls over hand-made rows.
struct Rows {
  std::vector<std::vector<uint8_t>> data;
  // Row pointers in the form the upsample functions take. They stay valid because data is not
  // resized after construction.
  std::vector<uint8_t*> ptr;
  Rows(int n, int width, uint8_t fill = 0) : data(n, std::vector<uint8_t>(width, fill)), ptr(n) {
    for (int i = 0; i < n; ++i) ptr[i] = data[i].data();
  }
};

TEST(Upsample, IntegralFillsEveryRowOfTheGroup) {
  // Vertical factors 4 and 1 with equal horizontal ones: the second component is repeated four
  // times down and not at all across.
  const Sampling k14{2, {1, 1}, {4, 1}};
  StateFixture f(k14, TELVJ_CS_YCBCR, TELV_COLOR_RGB888, 20, 16);
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  EXPECT_EQ(f.s->upsampler->vExpand[1], 4);
  Rows in(1, 32);
  for (int x = 0; x < 20; ++x) in.ptr[0][x] = static_cast<uint8_t>(10 + x);
  uint8_t** out = f.s->upsampler->colorBuf[1];
  TELVJ_DoIntegralUpsample(f.s, &f.s->components[1], in.ptr.data(), &f.s->upsampler->colorBuf[1]);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(out[r][x], 10 + x) << r;
}

TEST(Upsample, IntegralAtReducedScaleReadsOnlyTheDecodedRow) {
  // 4:1:1 at 1/2: the chroma row holds scaledCompWidth samples; the heap
  // row below is exactly that long, so a read past it is caught.
  StateFixture f(k411, TELVJ_CS_YCBCR, TELV_COLOR_RGB888, 128, 16);
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  // Changed after the set-up, so the buffers fit the full frame and only the upsample call sees
  // the reduced scale.
  f.s->scaleIndex = 1;
  f.s->scaleDivisor = 2;
  TELVJ_ComponentInfo& cb = f.s->components[1];
  // The fixture gives (128 + 3) / 4 = 32 chroma samples, and half of that is 16.
  cb.scaledCompWidth = static_cast<uint16_t>((cb.downsampledWidth + 1) / 2);  // 16
  std::vector<uint8_t> row(cb.scaledCompWidth);
  for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(x);
  uint8_t* rows[1] = {row.data()};
  TELVJ_DoIntegralUpsample(f.s, &cb, rows, &f.s->upsampler->colorBuf[1]);
  uint8_t* out = f.s->upsampler->colorBuf[1][0];
  // Each of the 16 samples appears four times, 64 in all: out[4] to out[7] hold 1.
  for (int x = 0; x < 4 * cb.scaledCompWidth; ++x) ASSERT_EQ(out[x], x / 4);
}

TEST(Upsample, H2V1AndH2V2RepeatSamples) {
  StateFixture f(k420, TELVJ_CS_YCBCR, TELV_COLOR_NV21, 10, 4);
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  Rows in(2, 32);
  for (int x = 0; x < 5; ++x) in.ptr[0][x] = static_cast<uint8_t>(100 + x);
  TELVJ_DoH2V2Upsample(f.s, &f.s->components[1], in.ptr.data(), &f.s->upsampler->colorBuf[1]);
  uint8_t** out = f.s->upsampler->colorBuf[1];
  // Both rows repeat the one input row, with each sample doubled: columns 0 and 1 hold 100,
  // columns 8 and 9 hold 104.
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(out[r][x], 100 + x / 2);

  StateFixture g(k422, TELVJ_CS_YCBCR, TELV_COLOR_NV21, 10, 4);
  ASSERT_EQ(TELVJ_InitUpsampler(g.s), 200);
  TELVJ_DoH2V1Upsample(g.s, &g.s->components[1], in.ptr.data(), &g.s->upsampler->colorBuf[1]);
  for (int x = 0; x < 10; ++x) ASSERT_EQ(g.s->upsampler->colorBuf[1][0][x], 100 + x / 2);
}

// A converter that always keeps its rows pending, as an enlarging one does.
int gMaxRowAtCall = -1;
// Notes the highest row it was called for, then counts a row and leaves rowPending set, so only
// the step's own limit can end the calls.
int32_t pending_converter(TELVJ_DecoderInfo* s, uint8_t**, int32_t) {
  gMaxRowAtCall = std::max(gMaxRowAtCall, s->outputRow);
  s->outputRow += 1;
  s->rowPending = 1;
  return 1;
}

TEST(Upsample, ConverterNeverAskedForARowPastTheOutput) {
  StateFixture f(kGrey, TELVJ_CS_GRAY, TELV_COLOR_RGB888, 16, 16);
  f.s->decodedHeight = 5;
  f.s->outputEndRow = 6;  // decodedHeight + 1
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  f.s->outputFuncs->converter = pending_converter;
  // Reset because it is a global. As -1 is below every row, a converter that is never called fails
  // the check too.
  gMaxRowAtCall = -1;
  uint32_t ctr = 0;
  // Sixteen steps for an output of five rows, so most of them arrive when the output is already
  // full.
  for (int step = 0; step < 16; ++step) {
    f.s->mainController->rowGroupCtr = 0;
    EXPECT_EQ(TELVJ_SetupUpsample(f.s, nullptr, &ctr, 16), 200);
  }
  // Rows 0 to 4 were asked for, and outputRow then stays at the height.
  EXPECT_EQ(f.s->outputRow, 5);
  EXPECT_EQ(gMaxRowAtCall, 4);
  // The rows were consumed: the caller reaches the end of its rows.
  EXPECT_EQ(ctr, 16u);
}

TEST(Upsample, MissingLumaRowFailsAndStillAdvances) {
  StateFixture f(k420, TELVJ_CS_YCBCR, TELV_COLOR_RGBA8888, 16, 16);
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  ASSERT_EQ(f.s->fastPathKind, 2);
  // Taken out after the set-up has filled the lists, so the two-row step finds a gap in its first
  // row group.
  f.s->mainController->rowLists[0][0][0] = nullptr;
  uint32_t ctr = 0;
  EXPECT_EQ(TELVJ_SetupUpsample(f.s, nullptr, &ctr, 16), 201);
  // The two rows count as consumed despite the failure; a caller looping until ctr reaches 16
  // would otherwise never finish. No output row was produced, so outputRow stays 0.
  EXPECT_EQ(ctr, 2u);
  EXPECT_EQ(f.s->outputRow, 0);
}

// Rows the fast path skips move every plane: the Y plane by the rows, the
// I420 chroma planes by the chroma rows those rows carry.
TEST(Upsample, FastPathSkipMovesEveryPlane) {
  StateFixture f(k420, TELVJ_CS_YCBCR, TELV_COLOR_I420, 16, 16);
  ASSERT_EQ(TELVJ_InitUpsampler(f.s), 200);
  ASSERT_EQ(f.s->fastPathKind, 2);
  // 16 * 16 = 256 luma bytes and two chroma planes of 8 * 8 = 64 make 384.
  std::vector<uint8_t> buf(16 * 16 * 3 / 2);
  f.s->outPlane0 = buf.data();
  // In this buffer outPlane2 is the first chroma plane and outPlane1 the one behind it.
  f.s->outPlane2 = buf.data() + 256;
  f.s->outPlane1 = buf.data() + 256 + 64;
  f.s->rowStep = 16;
  // Makes the step pass over its rows without writing; the zero check at the end relies on that.
  f.s->dualSkip = 1;
  uint32_t ctr = 0;
  EXPECT_EQ(TELVJ_SetupUpsample(f.s, nullptr, &ctr, 16), 200);
  EXPECT_EQ(ctr, 2u);
  // Two luma rows of 16 bytes move this plane by 32. They carry one chroma row, which moves each
  // chroma plane by 8.
  EXPECT_EQ(f.s->outPlane0 - buf.data(), 32);
  EXPECT_EQ(f.s->outPlane2 - buf.data(), 256 + 8);
  EXPECT_EQ(f.s->outPlane1 - buf.data(), 256 + 64 + 8);
  for (uint8_t b : buf) ASSERT_EQ(b, 0);
}

}  // namespace
