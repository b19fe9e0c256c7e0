// Option record: defaults and presets of initPelmOption, the level mapper's
// factor table, the quality scale, fast mode and the version text.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "pelm_optimizer.h"

// The presets build on each other: 16 turns on useRdo, 256 adds optimizeHuffman, 4096 adds both AC
// reduction flags. The mode is matched as a whole value and not bit by bit, so 0xFFFFFFFF behaves
// like 0, yet it is still stored in the record.
TEST(PelmOption, DefaultsAndPresets) {
  struct Case {
    uint32_t mode, useRdo, optimizeHuffman, reduceAc, progressive, forceReduceAc;
  };
  const Case cases[] = {{0, 0, 0, 0, 0, 0},    {16, 1, 0, 0, 0, 0}, {256, 1, 1, 0, 0, 0},
                        {4096, 1, 1, 1, 0, 1}, {5, 0, 0, 0, 0, 0},  {0xFFFFFFFFu, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    PelmOption opt;
    // Filling with 0xA5 first exposes a field that initPelmOption forgets to set.
    memset(&opt, 0xA5, sizeof(opt));
    initPelmOption(&opt, c.mode);
    EXPECT_EQ(opt.useRdo, c.useRdo);
    EXPECT_EQ(opt.optimizeHuffman, c.optimizeHuffman);
    EXPECT_EQ(opt.reduceAc, c.reduceAc);
    EXPECT_EQ(opt.progressive, c.progressive);
    EXPECT_EQ(opt.forceReduceAc, c.forceReduceAc);
    EXPECT_EQ(opt.mode, c.mode);
    EXPECT_EQ(opt.level, 0xFF01);
    EXPECT_EQ(opt.tableType, 2u);
    for (uint32_t one : {opt.useCoefficients, opt.resizeMethod, opt.scaledDecode, opt.parallelDecode,
                         opt.stripEncode, opt.sampleBlocks, opt.useNeonActivity, opt.keepAppSegments})
      EXPECT_EQ(one, 1u);
    // Everything else is zero, the doubles included.
    PelmOption expect;
    // The comparison covers the whole record byte by byte, padding included, so initPelmOption has
    // to clear the full size and not just assign its fields.
    memset(&expect, 0, sizeof(expect));
    expect.level = 0xFF01;
    expect.mode = c.mode;
    expect.useCoefficients = expect.resizeMethod = expect.scaledDecode = expect.parallelDecode = 1;
    expect.stripEncode = expect.sampleBlocks = expect.useNeonActivity = expect.keepAppSegments = 1;
    expect.tableType = 2;
    expect.useRdo = c.useRdo;
    expect.optimizeHuffman = c.optimizeHuffman;
    expect.reduceAc = c.reduceAc;
    expect.forceReduceAc = c.forceReduceAc;
    EXPECT_EQ(memcmp(&opt, &expect, sizeof(opt)), 0);
  }
  initPelmOption(nullptr, 16);  // ignored
}

// Moving, resizing or inserting a field shifts the offsets after it. The two sizeof checks also
// catch a field appended at the end, which the offsets alone would miss.
TEST(PelmOption, LayoutIsFixed) {
  // Callers fill the record field by field: these offsets are its ABI.
  EXPECT_EQ(offsetof(PelmOption, mode), 12u);
  EXPECT_EQ(offsetof(PelmOption, tableType), 44u);
  EXPECT_EQ(offsetof(PelmOption, useNeonActivity), 60u);
  EXPECT_EQ(offsetof(PelmOption, useRdo), 76u);
  EXPECT_EQ(offsetof(PelmOption, forcedFormat), 108u);
  EXPECT_EQ(offsetof(PelmOption, targetSize), 116u);
  EXPECT_EQ(offsetof(PelmOption, targetBpp), 120u);
  EXPECT_EQ(offsetof(PelmOption, levelFactor), 136u);
  EXPECT_EQ(offsetof(PelmOption, chromaTable), 400u);
  EXPECT_EQ(offsetof(PelmOption, threads), 656u);
  EXPECT_EQ(offsetof(PelmOption, quality), 676u);
  EXPECT_EQ(offsetof(PelmOption, fastUnits), 708u);
  EXPECT_EQ(sizeof(PelmOption), 712u);
  EXPECT_EQ(offsetof(PelmResult, tableIndex), 32u);
  EXPECT_EQ(sizeof(PelmResult), 44u);
}

TEST(PelmOption, LevelMapper) {
  struct Case {
    uint32_t tableType;
    int32_t level;
    double levelFactor;
    float expect;
  };
  // The named levels 0xFF00 to 0xFF03 pick a factor from the row of the table type: 0 and 1 share
  // a row, 2, 5 and 9 share the default one, 3 has 0.78 throughout and 4 has its own. Another
  // level is returned as a number, so -5 gives -5.0 and 0xFF04 gives 65284. A levelFactor above
  // zero overrides everything; a negative one is ignored.
  const Case cases[] = {
      {0, 0xFF00, 0, 1.0f},    {1, 0xFF01, 0, 0.78f},   {1, 0xFF02, 0, 0.65f},  {0, 0xFF03, 0, 0.4f},
      {2, 0xFF00, 0, 0.85f},   {2, 0xFF01, 0, 0.675f},  {5, 0xFF02, 0, 0.5f},   {9, 0xFF03, 0, 0.25f},
      {3, 0xFF00, 0, 0.78f},   {3, 0xFF03, 0, 0.78f},   {4, 0xFF00, 0, 1.15f},  {4, 0xFF01, 0, 0.95f},
      {4, 0xFF02, 0, 0.75f},   {4, 0xFF03, 0, 0.55f},   {2, 3, 0, 3.0f},        {2, -5, 0, -5.0f},
      {2, 0, 0, 0.0f},         {2, 0xFF04, 0, 65284.0f}, {4, 0xFF02, 0.3, 0.3f}, {3, -5, 0.3, 0.3f},
      {2, 0xFF01, -1.0, 0.675f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tableType << " " << c.level << " " << c.levelFactor);
    PelmOption opt;
    initPelmOption(&opt, 0);
    opt.tableType = c.tableType;
    opt.level = c.level;
    opt.levelFactor = c.levelFactor;
    EXPECT_EQ(pelmCompressLevelMapper(&opt), c.expect);
  }
  // A null option gives the same factor as the defaults, type 2 at level 0xFF01.
  EXPECT_EQ(pelmCompressLevelMapper(nullptr), 0.675f);
}

// Quality is first held to 1..100, unlike in makeHeader, so -3 counts as 1 and 101 as 100. Below
// 50 the result is 5000 / quality in floating point, 102.04 for 49; from 50 up it is 200 - 2 *
// quality, 50 for 75. Both formulas give 100 at 50.
TEST(PelmOption, QualityScaling) {
  EXPECT_EQ(quality_scaling(50), 100.0f);
  EXPECT_NEAR(quality_scaling(49), 102.04f, 0.01f);
  EXPECT_EQ(quality_scaling(0), 5000.0f);
  EXPECT_EQ(quality_scaling(-3), 5000.0f);
  EXPECT_EQ(quality_scaling(101), 0.0f);
  EXPECT_EQ(quality_scaling(100), 0.0f);
  EXPECT_EQ(quality_scaling(75), 50.0f);
  EXPECT_EQ(quality_scaling(10), 500.0f);
}

TEST(PelmOption, FastMode) {
  PelmOption opt;
  initPelmOption(&opt, 0);
  // Each step is its argument divided by 512 in whole numbers: 1000 gives 1 and 511 gives 0, so a
  // step of 0 is possible. The call also sets the thread count, which the defaults leave at 0.
  setFastMode(&opt, 1000, 511);
  EXPECT_EQ(opt.fastColumnStep, 1);
  EXPECT_EQ(opt.fastRowStep, 0);
  EXPECT_EQ(opt.threads, 8);
  EXPECT_EQ(opt.fastMode, 1u);
  EXPECT_EQ(opt.fastSample, 1u);
  EXPECT_EQ(opt.fastUnits, 1);
  EXPECT_EQ(opt.fastMaxBpp, 10);
  EXPECT_EQ(opt.fastUnitsPerBpp, 500);
  setFastMode(&opt, -1024, 2048);  // signed division toward zero
  EXPECT_EQ(opt.fastColumnStep, -2);
  EXPECT_EQ(opt.fastRowStep, 4);
  setFastMode(nullptr, 1, 1);
}

TEST(PelmOption, Version) {
  EXPECT_STREQ(getPelmJPEGVersion(), "1.5.0.18768");
  // This compares the pointers, not the text: both functions must return the same string.
  EXPECT_EQ(zvGetPelmJPEGVersion(), getPelmJPEGVersion());
}
