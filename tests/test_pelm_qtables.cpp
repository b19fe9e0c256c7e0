// Table families and the table heuristic: the known rows of the families,
// monotone grading and largest entries, the lookups and quality estimates,
// and the heuristic's choice in the coefficient and pixel domains (threads,
// sampling, direct indices, the type-3 shift, planes of awkward widths).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "jpegenc/jpegenc.h"
#include "pelm/tables/qtables.h"
#include "pelm/source/source.h"
#include "pelm_os.h"
#include "support/test_util.h"

namespace {

// Collects the runs of digits and skips every other character, so the slashes between rows in the
// tables below serve the reader only. "16 11 / 12" gives 16, 11, 12. A minus sign would be skipped
// as well.
std::vector<uint32_t> Parse(const char* text) {
  std::vector<uint32_t> v;
  for (const char* p = text; *p;) {
    if (*p >= '0' && *p <= '9') {
      // strtoul moves p to the first character after the number, which is why the loop header has
      // no increment. The cast is needed because its end pointer is a char**.
      v.push_back(static_cast<uint32_t>(strtoul(p, const_cast<char**>(&p), 10)));
    } else {
      ++p;
    }
  }
  return v;
}

// Gives direct access to a family array, so a test can compare getTableValue with the data behind
// it. There is no fallback or clamping: type must be 1 to 5 and chroma 0 or 1.
const uint32_t* Half(uint32_t type, uint32_t chroma) {
  static const uint32_t* const k[5][2] = {{kPelmFamily1Luma, kPelmFamily1Chroma},
                                          {kPelmFamily2Luma, kPelmFamily2Chroma},
                                          {kPelmFamily3Luma, kPelmFamily3Chroma},
                                          {kPelmFamily4Luma, kPelmFamily4Chroma},
                                          {kPelmFamily5Luma, kPelmFamily5Chroma}};
  return k[type - 1][chroma];
}

// Widens the standard luma table to the 32-bit entries that the quality estimates take.
void K1(uint32_t* t) {
  for (int k = 0; k < 64; k++) t[k] = kEncStdLumaQuant[k];
}

}  // namespace

TEST(PelmTables, KnownRowsGradingAndLargestEntries) {
  // at0, at12 and at24 hold the first eight entries of tables 0, 12 and 24, the finest, middle and
  // coarsest of the 25 in a family. largest is the maximum over all 25 tables.
  struct Rows {
    uint32_t type, chroma;
    const char* at0;
    const char* at12;
    const char* at24;
    uint32_t largest;
  };
  const Rows rows[] = {
      {1, 0, "1 1 1 1 1 1 1 2", "10 7 11 18 22 27 34 17", "32 33 51 81 66 39 34 17", 81},
      {1, 1, "1 1 1 2 3 3 3 3", "11 13 20 31 20 20 17 17", "34 51 52 34 20 20 17 17", 52},
      {2, 0, "1 1 1 1 1 1 1 1", "10 7 7 10 14 17 20 19", "16 11 11 16 23 27 31 30", 64},
      {2, 1, "1 1 1 2 3 4 4 4", "11 9 11 13 17 20 23 30", "17 15 17 21 20 26 38 48", 64},
      {3, 0, "2 1 1 2 3 3 3 4", "6 4 4 6 9 11 12 16", "12 7 7 11 15 17 20 22", 50},
      {3, 1, "1 1 3 5 7 8 8 8", "6 6 10 19 22 25 25 25", "9 11 19 34 38 45 45 45", 45},
      {4, 0, "1 1 1 1 1 2 2 2", "4 3 3 4 6 7 8 11", "10 6 6 9 12 15 17 19", 43},
      {4, 1, "1 1 1 2 2 3 3 3", "3 4 6 12 18 20 17 17", "8 9 16 29 32 38 38 38", 38},
      {5, 0, "9 6 6 9 13 15 18 17", "15 10 10 15 22 26 29 29", "20 14 14 20 28 34 39 37", 71},
      {5, 1, "10 9 10 12 15 19 21 27", "16 14 16 20 20 24 35 46", "21 19 21 26 20 34 49 60", 79},
  };
  for (const Rows& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << (r.chroma ? " chroma" : " luma"));
    const uint32_t* f = Half(r.type, r.chroma);
    const char* known[3] = {r.at0, r.at12, r.at24};
    const int at[3] = {0, 12, 24};
    for (int i = 0; i < 3; i++) {
      const std::vector<uint32_t> row = Parse(known[i]);
      // Tables lie one after another, 64 entries each, so table 12 starts at entry 768.
      for (int p = 0; p < 8; p++) EXPECT_EQ(f[at[i] * 64 + p], row[p]) << at[i] << " " << p;
    }
    uint32_t largest = 0;
    for (int idx = 0; idx < 25; idx++)
      for (int p = 0; p < 64; p++) {
        const uint32_t v = f[idx * 64 + p];
        // An entry is a quantization step, a divisor, so it must never be 0.
        EXPECT_GE(v, 1u);
        if (idx > 0) {
          // No entry may shrink from one table to the next. This is what lets the heuristic treat
          // a higher index as coarser at each position.
          EXPECT_GE(v, f[(idx - 1) * 64 + p]) << idx << " " << p;
        }
        largest = v > largest ? v : largest;
        EXPECT_EQ(getTableValue(r.type, idx, p, r.chroma), v);
      }
    EXPECT_EQ(largest, r.largest);
  }
  // The default family's three tables known in full.
  const char* full[6] = {
      "1 1 1 1 1 1 1 1 / 1 1 1 1 1 1 1 1 / 1 1 1 1 1 1 2 2 / 1 1 1 1 1 2 2 3 / 1 1 1 1 2 2 3 4 / "
      "1 1 1 2 2 3 4 4 / 1 1 2 2 3 4 4 4 / 1 1 2 3 4 4 4 4",
      "10 7 7 10 14 17 20 19 / 7 8 8 9 13 16 15 19 / 7 8 8 10 16 17 23 30 / 10 9 10 17 16 23 30 44 / "
      "14 13 16 16 25 32 43 49 / 17 16 17 23 32 43 49 49 / 20 15 23 30 43 49 49 49 / 19 19 30 44 49 49 49 49",
      "16 11 11 16 23 27 31 30 / 11 12 12 15 20 23 23 30 / 11 12 13 16 23 26 35 47 / 16 15 16 23 26 37 47 64 / "
      "23 20 23 26 39 51 64 64 / 27 23 26 37 51 64 64 64 / 31 23 35 47 64 64 64 64 / 30 30 47 64 64 64 64 64",
      "1 1 1 2 3 4 4 4 / 1 1 1 2 4 4 4 4 / 1 1 2 4 4 4 4 4 / 2 2 4 4 4 4 4 4 / 3 4 4 4 4 4 4 4 / "
      "4 4 4 4 4 4 4 4 / 4 4 4 4 4 4 4 4 / 4 4 4 4 4 4 4 4",
      "11 9 11 13 17 20 23 30 / 9 12 11 14 14 16 22 27 / 11 11 14 14 16 19 29 33 / 13 14 14 17 19 25 33 41 / "
      "17 14 16 19 25 30 41 49 / 20 16 19 25 30 40 49 49 / 23 22 29 33 41 49 49 49 / 30 27 33 41 49 49 49 49",
      "17 15 17 21 20 26 38 48 / 15 19 18 17 20 26 35 43 / 17 18 20 22 26 30 46 53 / 21 17 22 28 30 39 53 64 / "
      "20 20 26 30 39 48 64 64 / 26 26 30 39 48 63 64 64 / 38 35 46 53 64 64 64 64 / 48 43 53 64 64 64 64 64"};
  // i / 3 picks the half and i % 3 picks table 0, 12 or 24. For i = 4 that is the chroma half,
  // table 12.
  for (int i = 0; i < 6; i++) {
    const std::vector<uint32_t> t = Parse(full[i]);
    // Stops here if a row was mistyped, before the loop reads 64 values from t.
    ASSERT_EQ(t.size(), 64u);
    const uint32_t* f = Half(2, i / 3) + (i % 3) * 12 * 64;
    for (int p = 0; p < 64; p++) EXPECT_EQ(f[p], t[p]) << i << " " << p;
  }
  // Every type that is not 1, 2, 4 or 5 reads family 3; indices clamp.
  for (uint32_t type : {0u, 3u, 6u, 99u}) EXPECT_EQ(getTableValue(type, 7, 9, 1), kPelmFamily3Chroma[7 * 64 + 9]);
  EXPECT_EQ(getTableValue(2, 30, 63, 0), kPelmFamily2Luma[24 * 64 + 63]);
}

TEST(PelmTables, Lookups) {
  struct Index {
    double q;
    int32_t idx;
  };
  // From 0 up, each 4 points of quality move one table: 95.9 / 4 rounds down to 23, giving 24 - 23
  // = 1, and 1000 is held at index 0. A negative value names a table directly as 25 + q after
  // dropping the fraction, so -3 gives 22 and -1.5 gives 24. The negative side has no lower limit
  // here: -26 gives -1, so a caller has to bound the result before using it as an index.
  const Index idx[] = {{95.9, 1}, {96, 0}, {3.9, 24}, {0, 24}, {-1, 24}, {-25, 0}, {-3, 22},
                       {4, 23},   {50, 12}, {1000, 0}, {-1.5, 24}, {-26, -1}};
  for (const Index& c : idx) EXPECT_EQ(getTableIndex(c.q), c.idx) << c.q;
  // NaN fails ordered comparisons, so its result depends on how the branches are written; index 0,
  // the finest table, is required.
  EXPECT_EQ(getTableIndex(NAN), 0);

  struct Ssq {
    double q, v;
  };
  // The mapping is a staircase with uneven steps, and close pairs fix the side on which an edge
  // belongs: 94 gives 82 while 93.9 already gives 80. At 78.9 and below the result stays at 63.
  const Ssq ssq[] = {{100, 91}, {99, 91}, {98.5, 90}, {97, 89}, {96.2, 87}, {95, 84}, {94, 82}, {93.9, 80},
                     {92, 77},  {91, 76}, {90, 75},   {89.5, 74}, {85, 70}, {80, 65}, {79.5, 64}, {78.9, 63},
                     {-4, 63}};
  for (const Ssq& c : ssq) EXPECT_EQ(getSSQ(c.q), c.v) << c.q;

  EXPECT_EQ(scalingByImageSize(50, 2000, 1500), 50.0f);
  EXPECT_EQ(scalingByImageSize(50, 1200, 5000), 50.0f);
  // A small image raises the quality by one logarithm for each size limit it stays under. For a
  // side of 100 the limits 320, 512, 800, 1024 and 1200 leave 220, 412, 700, 924 and 1100, each
  // with its own base, and add about 31 in total.
  const double terms = std::log(220.0) / std::log(2.0) + std::log(412.0) / std::log(3.0) +
                       std::log(700.0) / std::log(3.5) + std::log(924.0) / std::log(3.0) +
                       std::log(1100.0) / std::log(3.0);
  EXPECT_NEAR(scalingByImageSize(50, 100, 100), 50 + terms, 1e-3);
  // Only the 1200 limit still applies: 1200 - 1100 = 100 adds log base 3 of 100, about 4.19.
  EXPECT_NEAR(scalingByImageSize(50, 1100, 1150), 50 + std::log(100.0) / std::log(3.0), 1e-4);

  // Feeding a table's own quality back must never lead to a coarser table than the one it came
  // from.
  for (int i = 0; i < 25; i++) EXPECT_LE(getTableIndexII(getQuality(&kPelmFamily2Luma[i * 64])), i);
  EXPECT_EQ(getTableIndexII(-3), 22);
  EXPECT_EQ(getTableIndexII(-1000), getTableIndex(-1000));
  // Higher quality must not pick a higher index. The last pass compares 99.5 with 100.
  for (double q = 0; q < 100; q += 0.5) EXPECT_GE(getTableIndexII(q), getTableIndexII(q + 0.5)) << q;
}

TEST(PelmTables, QualityEstimates) {
  uint32_t t[64];
  K1(t);
  EXPECT_EQ(ZvGetQuality(t), 50.0);
  EXPECT_EQ(getQuality(t), 50.0);
  // Doubling each step is a scale of 200, and 5000 / 200 = 25.
  for (auto& v : t) v *= 2;
  EXPECT_EQ(ZvGetQuality(t), 25.0);
  for (auto& v : t) v = 1;
  EXPECT_EQ(ZvGetQuality(t), 100.0);
  EXPECT_EQ(getQuality(t), 100.0);
  EXPECT_EQ(ZvGetCbCrQuality(t), 100.0);
  for (int k = 0; k < 64; k++) t[k] = kEncStdChromaQuant[k];
  EXPECT_EQ(ZvGetCbCrQuality(t), 50.0);
  K1(t);
  const double without = ZvGetQuality(t);
  t[63] = 0;  // one missing step counts as very coarse
  EXPECT_LT(ZvGetQuality(t), without - 5);
  // t still holds the zero step here, so both functions must treat it the same way.
  EXPECT_EQ(calculatedInitialQuality(t), static_cast<float>(ZvGetQuality(t)));
  // Per-entry mean: a table twice K.1 in one half and equal in the other.
  K1(t);
  for (int k = 32; k < 64; k++) t[k] *= 2;
  // Each entry is rated by itself and the ratings are averaged: 32 entries at 50 and 32 at 25 give
  // 37.5. An estimate from the summed steps would instead depend on which entries were doubled.
  EXPECT_NEAR(getQuality(t), (50.0 + 25.0) / 2, 1e-9);
}

namespace {

// A coefficient buffer of cols x rows MCUs of 2x2 luma + 2 chroma blocks.
struct Coefs {
  int32_t width, height, cols, rows;
  // Slots 3, 4 and 5 hold the MCU columns, the MCU rows and the blocks per MCU. CoefInfo passes a
  // pointer to this array, so a test can change the geometry after construction.
  uint32_t geometry[6];
  std::vector<int16_t> data;
  Coefs(int32_t w, int32_t h, int kind, uint32_t seed = 1) : width(w), height(h) {
    // A partly covered MCU counts as a whole one: 333 x 250 pixels make 21 x 16 MCUs.
    cols = (w + 15) / 16;
    rows = (h + 15) / 16;
    const uint32_t g[6] = {16, 16, 0, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows), 6};
    memcpy(geometry, g, sizeof(g));
    data.assign(static_cast<size_t>(cols) * rows * 6 * 64, 0);
    pt::Rng rng(seed);
    for (size_t b = 0; b < data.size() / 64; b++) {
      int16_t* blk = &data[b * 64];
      // Every block gets a random DC value, even in the flat kind 0. Activity is summed from
      // coefficient 1 on, so DC alone must not make an image look busy.
      blk[0] = static_cast<int16_t>(rng.below(2000));
      if (kind == 1)  // noise: most coefficients busy
        for (int k = 1; k < 64; k++) blk[k] = static_cast<int16_t>(static_cast<int>(rng.below(121)) - 60);
      if (kind == 2)  // a few low frequencies
        for (int k = 1; k < 6; k++) blk[k] = static_cast<int16_t>(static_cast<int>(rng.below(21)) - 10);
    }
  }
};

// Receives the outputs of one run. The maps start out null, the heuristic allocates them, and the
// destructor frees them, also when they are still null. Copying a run would free the same maps
// twice.
struct HeuristicRun {
  uint32_t luma[64], chroma[64];
  int32_t tableIndex;
  float** map = nullptr;
  float** level = nullptr;
  // Must equal the number of rows in the allocated maps, because pelm_free_map is given it as the
  // row count: MCU rows for coefficients, one row per 8 pixel lines for planes.
  int32_t mapRows = 0;
  ~HeuristicRun() {
    pelm_free_map(&map, mapRows);
    pelm_free_map(&level, mapRows);
  }
};

// Describes a coefficient-domain call; the memset leaves pixelDomain at 0. The result only points
// into c, the source tables and run, so all of them must outlive it. Pixel tests take this record,
// then replace samples, set pixelDomain and correct mapRows.
QuantizationInfo CoefInfo(Coefs& c, int32_t* srcL, int32_t* srcC, HeuristicRun* run, float factor, float start) {
  QuantizationInfo info;
  memset(&info, 0, sizeof(info));
  info.geometry = c.geometry;
  info.srcLuma = srcL;
  info.srcChroma = srcC;
  info.outLuma = run->luma;
  info.outChroma = run->chroma;
  info.startQuality = start;
  // The address of the pointer is passed, so that the heuristic can hand back the map it
  // allocates.
  info.activityMap = &run->map;
  info.levelMap = &run->level;
  run->mapRows = c.rows;
  info.samples = c.data.data();
  info.width = c.width;
  info.height = c.height;
  info.maxH = info.maxV = 2;
  // A factor above zero lets the heuristic measure the image; zero or less names a table directly.
  info.levelFactor = factor;
  return info;
}

// Sets the steps of the source image, which act as a lower bound on the chosen ones. With v = 0
// they are a quarter of the standard tables plus 1, so an entry of 16 becomes 5 and none is 0; any
// other v fills both tables with that value.
void Source(int32_t* l, int32_t* c, int32_t v) {
  for (int k = 0; k < 64; k++) {
    l[k] = v ? v : static_cast<int32_t>(kEncStdLumaQuant[k]) / 4 + 1;
    c[k] = v ? v : static_cast<int32_t>(kEncStdChromaQuant[k]) / 4 + 1;
  }
}

}  // namespace

TEST(PelmHeuristic, CoefficientDomainChoice) {
  int32_t srcL[64], srcC[64];
  Source(srcL, srcC, 0);
  for (uint32_t type = 1; type <= 5; type++) {
    for (int kind = 0; kind < 3; kind++) {
      SCOPED_TRACE(testing::Message() << "type " << type << " kind " << kind);
      Coefs c(333, 250, kind);
      PelmOption opt;
      initPelmOption(&opt, 0);
      opt.tableType = type;
      // An impossible index, so that a run which never stores its choice fails the range check.
      opt.tableIndex = -99;
      HeuristicRun run;
      QuantizationInfo info = CoefInfo(c, srcL, srcC, &run, 0.78f, 75.0f);
      generateQuantizationMatrix(info, &opt);
      // The range is checked before the index is used below, since getTableValue clamps and would
      // hide a bad one.
      ASSERT_GE(opt.tableIndex, 0);
      ASSERT_LE(opt.tableIndex, 24);
      for (int k = 0; k < 64; k++) {
        EXPECT_GE(run.luma[k], static_cast<uint32_t>(srcL[k]));
        EXPECT_GE(run.chroma[k], static_cast<uint32_t>(srcC[k]));
        // Each output entry is the larger of the source step and the family's step. A step finer
        // than the source's would spend bytes on precision the source no longer has.
        EXPECT_EQ(run.luma[k], std::max<uint32_t>(srcL[k], getTableValue(type, opt.tableIndex, k, 0)));
        EXPECT_EQ(run.chroma[k], std::max<uint32_t>(srcC[k], getTableValue(type, opt.tableIndex, k, 1)));
      }
      ASSERT_NE(run.map, nullptr);
      ASSERT_NE(run.level, nullptr);
      EXPECT_EQ(run.level[c.rows / 2][c.cols / 2], 0.0f);  // the level map stays zero
      if (kind == 1) {
        // An inner MCU of the noise image has to show activity, which proves that the map was
        // filled and not just allocated.
        EXPECT_GT(run.map[1][1], 0.0f);
      }
    }
  }
}

TEST(PelmHeuristic, BusierImagesGetCoarserTables) {
  int32_t srcL[64], srcC[64];
  // Family entries are at least 1, so source steps of 1 never win over them.
  Source(srcL, srcC, 1);
  for (int domain = 0; domain < 2; domain++) {
    SCOPED_TRACE(domain ? "pixels" : "coefficients");
    int32_t index[3];
    for (int kind = 0; kind < 3; kind++) {
      PelmOption opt;
      initPelmOption(&opt, 0);
      HeuristicRun run;
      Coefs c(640, 480, kind);
      std::vector<uint8_t> plane(640 * 480);
      pt::Rng rng(5);
      // The three planes mirror the coefficient kinds: flat, noise, and a soft ramp with a little
      // noise. The ramp climbs to 639 / 3 = 213, so adding less than 12 stays within a byte.
      for (size_t i = 0; i < plane.size(); i++)
        plane[i] = kind == 0 ? 128 : kind == 1 ? static_cast<uint8_t>(rng.below(256))
                                               : static_cast<uint8_t>((i % 640) / 3 + rng.below(12));
      QuantizationInfo info = CoefInfo(c, srcL, srcC, &run, 0.675f, 90.0f);
      if (domain) {
        info.samples = plane.data();
        info.pixelDomain = 1;
        // In the pixel domain the maps have 480 / 8 = 60 rows; the 30 MCU rows set by CoefInfo
        // would be the wrong count for freeing.
        run.mapRows = 60;
      }
      generateQuantizationMatrix(info, &opt);
      index[kind] = opt.tableIndex;
    }
    EXPECT_GE(index[1], index[0]);
    // Noise must get the coarsest table, strictly coarser than the flat image. The order of the
    // flat and the soft image is left open.
    EXPECT_GE(index[1], index[2]);
    EXPECT_GT(index[1], index[0]);
  }
}

TEST(PelmHeuristic, OneThreadEqualsEight) {
  int32_t srcL[64], srcC[64];
  Source(srcL, srcC, 0);
  for (int kind = 0; kind < 3; kind++) {
    // A height of 777 makes 49 MCU rows, which neither 8 nor 3 threads can share evenly, so slices
    // of unequal size are covered.
    Coefs c(1000 + kind * 13, 777, kind, 9 + kind);
    HeuristicRun runs[3];
    PelmOption opts[3];
    const int32_t threads[3] = {1, 8, 3};
    for (int i = 0; i < 3; i++) {
      initPelmOption(&opts[i], 0);
      // With sampling off each run measures the same MCUs, which makes the outputs comparable bit
      // for bit.
      opts[i].sampleBlocks = 0;
      opts[i].threads = threads[i];
      generateQuantizationMatrix(CoefInfo(c, srcL, srcC, &runs[i], 0.675f, 80.0f), &opts[i]);
    }
    for (int i = 1; i < 3; i++) {
      SCOPED_TRACE(threads[i]);
      EXPECT_EQ(opts[i].tableIndex, opts[0].tableIndex);
      EXPECT_EQ(memcmp(runs[i].luma, runs[0].luma, sizeof(runs[0].luma)), 0);
      EXPECT_EQ(memcmp(runs[i].chroma, runs[0].chroma, sizeof(runs[0].chroma)), 0);
      // Whole rows are compared as bytes, so cells that the analysis skips must also hold the same
      // value in each run.
      for (int r = 0; r < c.rows; r++)
        ASSERT_EQ(memcmp(runs[i].map[r], runs[0].map[r], sizeof(float) * c.cols), 0) << r;
    }
  }
}

// An MCU's activity is the float sum of its AC magnitudes in coefficient
// order; the analysis adds them as whole numbers, which must give that
// float for every magnitude up to 32768 (the sum stays below 2^24).
TEST(PelmHeuristic, ActivityIsTheFloatSumInCoefficientOrder) {
  const int32_t cols = 7, rows = 5;
  for (int32_t perMcu : {1, 3, 4, 6}) {
    SCOPED_TRACE(perMcu);
    std::vector<int16_t> coef(static_cast<size_t>(cols) * rows * perMcu * 64);
    uint32_t x = 12345u + static_cast<uint32_t>(perMcu);
    for (size_t i = 0; i < coef.size(); i++) {
      // Unsigned arithmetic wraps at 2^32, so the sequence is the same on every platform.
      x = x * 1664525u + 1013904223u;
      // Extremes, odd magnitudes that a float of the running sum would
      // round, and zeros.
      const uint32_t pick = x >> 29;
      // The top three bits choose: one value in eight each for -32768, 32767 and 0. For the others
      // x >> 16 is at least 24576, which gives -8192 to 32767. The magnitude of -32768 does not
      // fit in int16_t, so the analysis must widen before it negates.
      int32_t v = pick == 0 ? -32768 : pick == 1 ? 32767 : pick == 2 ? 0 : static_cast<int32_t>(x >> 16) - 32768;
      coef[i] = static_cast<int16_t>(v);
    }
    // A sum of magnitudes is never negative, so a visited cell left at -1 fails the comparison.
    std::vector<float> storage(static_cast<size_t>(rows) * cols, -1.0f);
    std::vector<float*> map(rows);
    // The map is an array of row pointers, the same shape that the heuristic allocates.
    for (int32_t r = 0; r < rows; r++) map[r] = storage.data() + static_cast<size_t>(r) * cols;
    ComplexityTask t;
    memset(&t, 0, sizeof t);
    t.coefficients = coef.data();
    t.activityMap = map.data();
    t.firstRow = 0;
    t.endRow = rows;
    t.mcuRows = rows;
    t.mcuColumns = cols + 1;  // columns 1 .. cols - 1 are visited
    t.blocksPerMcu = perMcu;
    t.maxH = t.maxV = perMcu >= 4 ? 2 : 1;
    if (perMcu == 3) t.maxH = 3;
    // The distance between rows in the buffer is the true 7 columns, although mcuColumns is one
    // more so that the last column is visited.
    t.bufferColumns = cols;
    t.rowStep = t.columnStep = 1;
    calculateCompexity(&t);
    // The sum takes the smaller of maxH * maxV and perMcu: 1, 3, 4 and 4 blocks for the four
    // sizes. The largest possible sum is 4 * 63 * 32768 = 8257536, below 2^24 = 16777216, so each
    // partial sum is exact in a float.
    const int32_t used = t.maxH * t.maxV < perMcu ? t.maxH * t.maxV : perMcu;
    // The total over all cells can pass 2^24, where a float would start to round, so it is kept as
    // a 64-bit integer.
    uint64_t total = 0;
    for (int32_t r = 0; r < rows; r++) {
      const int16_t* pos = coef.data() + (static_cast<size_t>(r) * cols + 1) * perMcu * 64;
      for (int32_t c = 1; c < cols; c++) {
        float sum = 0.0f;
        for (int32_t b = 0; b < used; b++, pos += 64)
          for (int k = 1; k < 64; k++) sum += static_cast<float>(pos[k] < 0 ? -pos[k] : pos[k]);
        ASSERT_EQ(map[r][c], sum) << r << " " << c;
        total += static_cast<uint64_t>(sum);
      }
    }
    EXPECT_EQ(t.activitySum, total);
  }
}

namespace {

// Thread body for the probe below: it only shows whether a thread can start.
void* Nothing(void*) { return nullptr; }

// Decided at compile time. GCC announces its sanitizers with macros, Clang through __has_feature.
// The inner #if is nested because a compiler without __has_feature could not parse that line.
bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace

// Takes a one-thread run as reference, limits the address space until thread creation fails, then
// asks for eight threads. The slices must then be done on the calling thread and give the same
// tables and map.
TEST(PelmHeuristic, SlicesWhoseThreadCannotStartRunHere) {
  if (Sanitized()) GTEST_SKIP() << "the sanitizers need address space beyond the limit this test sets";
  int32_t srcL[64], srcC[64];
  Source(srcL, srcC, 0);
  Coefs c(900, 700, 2, 21);
  HeuristicRun one, many;
  PelmOption o1, o8;
  initPelmOption(&o1, 0);
  o1.sampleBlocks = 0;
  o1.threads = 1;
  // Copied before the reference run, so o8 does not carry over the index chosen there.
  o8 = o1;
  o8.threads = 8;
  generateQuantizationMatrix(CoefInfo(c, srcL, srcC, &one, 0.675f, 80.0f), &o1);
  QuantizationInfo info = CoefInfo(c, srcL, srcC, &many, 0.675f, 80.0f);
  // Address space for little more than what is mapped now: no thread stack fits.
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  ASSERT_NE(statm, nullptr);
  // The first number in statm is the size of the address space in pages.
  ASSERT_EQ(fscanf(statm, "%ld", &pages), 1);
  fclose(statm);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  // The extra 2 MiB leave room for what the heuristic allocates itself: a map of 44 x 57 floats
  // takes about 10 KB.
  tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
  // Never loosens a tighter limit that was already set. Skipping here is possible because nothing
  // has been changed yet.
  if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < tight.rlim_cur) GTEST_SKIP() << "address space already limited";
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  pthread_t probe;
  // Proves that the limit works. If a thread could still start, a matching result would say
  // nothing about the fallback.
  const bool threadStarted = ZAVROTELV_OsThreadCreate(Nothing, nullptr, &probe) == 1;
  if (!threadStarted) generateQuantizationMatrix(info, &o8);
  // The old limit comes back before any check that can report or return, because those allocate
  // memory and a return would leave the limit on for later tests. No ASSERT may be placed between
  // the two setrlimit calls.
  setrlimit(RLIMIT_AS, &old);
  if (threadStarted) {
    // The probe did start, so it has to be waited for before the test returns.
    ZAVROTELV_OsThreadWait(probe, 0xFFFFFFFFu);
    GTEST_SKIP() << "threads still start under the limit";
  }
  EXPECT_EQ(o8.tableIndex, o1.tableIndex);
  EXPECT_EQ(memcmp(many.luma, one.luma, sizeof(one.luma)), 0);
  ASSERT_NE(many.map, nullptr);
  for (int r = 0; r < c.rows; r++) ASSERT_EQ(memcmp(many.map[r], one.map[r], sizeof(float) * c.cols), 0) << r;
}

TEST(PelmHeuristic, SamplingStillChoosesInRange) {
  int32_t srcL[64], srcC[64];
  Source(srcL, srcC, 0);
  Coefs c(4000, 3000, 1);  // 250 x 188 MCUs, thinned to 10 000 on one thread
  PelmOption opt;
  initPelmOption(&opt, 0);
  opt.threads = 1;
  HeuristicRun run;
  generateQuantizationMatrix(CoefInfo(c, srcL, srcC, &run, 0.675f, 85.0f), &opt);
  EXPECT_GE(opt.tableIndex, 0);
  EXPECT_LE(opt.tableIndex, 24);
  // In the noise image a measured MCU has non-zero activity and a skipped one stays 0, so counting
  // non-zero cells counts the samples. Of the 47000 MCUs more than 5000 and at most 10000 may be
  // measured.
  int visited = 0;
  for (int r = 0; r < c.rows; r++)
    for (int k = 0; k < c.cols; k++) visited += run.map[r][k] != 0.0f;
  EXPECT_GT(visited, 5000);
  EXPECT_LE(visited, 10000);
}

TEST(PelmHeuristic, DirectIndicesAndTypeThreeShift) {
  int32_t srcL[64], srcC[64];
  Source(srcL, srcC, 200);  // coarser than any family entry: no max is taken
  struct Case {
    uint32_t type;
    int32_t level, useCoefficients;
    double levelFactor;
    int32_t expect;
  };
  // Negative levels and 0 name a table: -3 gives 25 - 3 = 22, 0 gives 24, and -30 is held at 0.
  // Type 3 also shifts the index: level -10 gives 15, but 16 with useCoefficients set. The rows
  // with levelFactor 500 all reach the heuristic with the same factor, so their different results
  // come from level and useCoefficients alone.
  const Case cases[] = {
      {2, -3, 1, 0, 22},          {1, -1, 1, 0, 24},           {5, -25, 1, 0, 0},
      {4, -30, 1, 0, 0},          {2, 0, 1, 0, 24},            {3, 0xFF00, 0, 500.0, 0},
      {3, 0xFF03, 1, 500.0, 5},   {3, 0xFF02, 1, 500.0, 3},   {3, -10, 1, 0, 16},   {3, -10, 0, 0, 15},    {3, 0xFF01, 0, 500.0, 1},
      {3, 0xFF00, 1, 500.0, 0},   {3, 0x1234, 0, 500.0, 0}};
  for (int domain = 0; domain < 2; domain++) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << domain << " type " << k.type << " level " << k.level);
      PelmOption opt;
      initPelmOption(&opt, 0);
      opt.tableType = k.type;
      opt.level = k.level;
      opt.levelFactor = k.levelFactor;
      opt.useCoefficients = static_cast<uint32_t>(k.useCoefficients);
      Coefs c(200, 120, 1);
      std::vector<uint8_t> plane(200 * 120, 77);
      HeuristicRun run;
      // The mapper turns the option's level into the factor, as it passes a level such as -3
      // through as -3.0, which then selects the direct path.
      QuantizationInfo info = CoefInfo(c, srcL, srcC, &run, pelmCompressLevelMapper(&opt), 90.0f);
      if (domain) {
        info.samples = plane.data();
        info.pixelDomain = 1;
        // 120 pixel lines make 15 map rows.
        run.mapRows = 15;
      }
      generateQuantizationMatrix(info, &opt);
      EXPECT_EQ(opt.tableIndex, k.expect);
      // A named table is written as it stands, even where it is finer than the source. A measured
      // one is raised to the source steps, so here each entry becomes 200. This difference shows
      // which path ran.
      const bool direct = info.levelFactor <= 0.0f;
      for (int p = 0; p < 64; p++) {
        const uint32_t l = getTableValue(k.type, k.expect, p, 0), ch = getTableValue(k.type, k.expect, p, 1);
        EXPECT_EQ(run.luma[p], direct ? l : std::max<uint32_t>(l, 200));
        EXPECT_EQ(run.chroma[p], direct ? ch : std::max<uint32_t>(ch, 200));
      }
    }
  }
}

TEST(PelmHeuristic, NothingToMeasureLeavesOutputsAlone) {
  int32_t srcL[64], srcC[64];
  Source(srcL, srcC, 0);
  Coefs c(64, 64, 1);
  c.geometry[3] = 0;  // no MCU columns
  PelmOption opt;
  initPelmOption(&opt, 0);
  // Neither -7 nor the 0xEE fill can be a result, so finding them afterwards proves that nothing
  // was stored. The map is still null, so the early return comes before the allocation.
  opt.tableIndex = -7;
  HeuristicRun run;
  memset(run.luma, 0xEE, sizeof(run.luma));
  generateQuantizationMatrix(CoefInfo(c, srcL, srcC, &run, 0.675f, 80.0f), &opt);
  EXPECT_EQ(opt.tableIndex, -7);
  EXPECT_EQ(run.luma[5], 0xEEEEEEEEu);
  EXPECT_EQ(run.map, nullptr);
  // A target or a fixed quality: the heuristic does not run.
  Coefs d(64, 64, 1);
  // Pointers to the two double fields let the loop set them by number. The null third entry is not
  // used, as the loop looks here only for t < 2; quality and targetSize are set by name.
  double PelmOption::*const targets[3] = {&PelmOption::targetBpp, &PelmOption::targetPsnr, nullptr};
  for (int t = 0; t < 4; t++) {
    // Starting afresh on each pass leaves exactly one target set, so each is shown to stop the
    // heuristic by itself.
    initPelmOption(&opt, 0);
    opt.tableIndex = -7;
    if (t < 2) opt.*targets[t] = 1.0;
    if (t == 2) opt.quality = 80;
    if (t == 3) opt.targetSize = 1000;
    generateQuantizationMatrix(CoefInfo(d, srcL, srcC, &run, 0.675f, 80.0f), &opt);
    EXPECT_EQ(opt.tableIndex, -7) << t;
  }
  // An empty plane.
  QuantizationInfo info = CoefInfo(d, srcL, srcC, &run, 0.675f, 80.0f);
  info.pixelDomain = 1;
  info.width = 0;
  generateQuantizationMatrix(info, &opt);
  EXPECT_EQ(opt.tableIndex, -7);
}

TEST(PelmHeuristic, PlanesOfAwkwardSizesStayInside) {
  // Exact-size planes: the sanitizers see any read past the last pixel.
  const int32_t widths[] = {1, 7, 8, 9, 16, 17, 23, 24, 25, 100, 104};
  const int32_t heights[] = {1, 9, 17, 24, 33};
  int32_t srcL[64], srcC[64];
  Source(srcL, srcC, 1);
  for (int32_t w : widths)
    for (int32_t h : heights)
      for (int variant = 0; variant < 4; variant++) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " variant " << variant);
        std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
        // 131 is larger than any height in the list, so each size gets its own seed.
        pt::Rng rng(w * 131 + h);
        for (auto& v : plane) v = static_cast<uint8_t>(rng.below(256));
        PelmOption opt;
        initPelmOption(&opt, 0);
        // Bit 0 of the variant switches useNeonActivity and bit 1 the sampling factors, so variant
        // 3 has both: the four variants cover all combinations.
        opt.useNeonActivity = variant & 1;
        HeuristicRun run;
        Coefs c(16, 16, 0);
        QuantizationInfo info = CoefInfo(c, srcL, srcC, &run, 0.675f, 92.0f);
        // A partial last block row counts as a row: height 33 needs 5, and height 1 still needs 1.
        run.mapRows = (h + 7) / 8;
        info.samples = plane.data();
        info.pixelDomain = 1;
        info.width = w;
        info.height = h;
        info.maxH = variant & 2 ? 2 : 1;
        info.maxV = variant & 2 ? 2 : 1;
        opt.tableIndex = -1;
        generateQuantizationMatrix(info, &opt);
        EXPECT_GE(opt.tableIndex, 0);
        uint8_t luma[64], chroma[64];
        // The second entry point gets the same exact-size plane, so its reads are covered too. It
        // writes byte tables, and its luma steps never go below the fine table.
        generateQuantizationTable(plane.data(), w, h, luma, chroma, &opt);
        for (int k = 0; k < 64; k++) EXPECT_GE(luma[k], kPelmFineLuma[k]);
      }
}

TEST(PelmHeuristic, NeighbourMeanAtEdges) {
  // 4 x 4 plane, value = 10 * index: differences are multiples of 10.
  const int32_t w = 5, h = 5;
  uint8_t p[25];
  // The plane has 5 columns and 5 rows. The last value is 240, so none wraps in a byte. A step
  // right changes the value by 10, a step down by 50 and a diagonal step by 60 or 40.
  for (int i = 0; i < 25; i++) p[i] = static_cast<uint8_t>(i * 10);
  auto at = [&](int x, int y) { return static_cast<int>(p[y * w + x]); };
  // Works out the expected value from a list of neighbour offsets. All of them must lie inside the
  // plane, since at does no bounds check.
  auto mean = [&](int x, int y, std::initializer_list<std::pair<int, int>> n) {
    double s = 0;
    for (auto d : n) s += std::abs(at(x, y) - at(x + d.first, y + d.second));
    // The sums are small whole numbers and exact, so only the division rounds and the results can
    // be compared with EXPECT_EQ.
    return static_cast<float>(s / n.size());
  };
  // The corner has three neighbours: (10 + 50 + 60) / 3 = 40.
  EXPECT_EQ(get_dis(p, 0, 0, w, h), mean(0, 0, {{1, 0}, {0, 1}, {1, 1}}));
  // On the top and left edges only adjacent pixels count, even though here both pixels two columns
  // away exist.
  EXPECT_EQ(get_dis(p, 2, 0, w, h), mean(2, 0, {{-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}));
  EXPECT_EQ(get_dis(p, 0, 2, w, h), mean(0, 2, {{0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}));
  // Inside, with both pairs two away (divisor 12), with one pair (10).
  EXPECT_EQ(get_dis(p, 2, 2, w, h), mean(2, 2, {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1},
                                               {1, 1}, {0, -2}, {0, 2}, {-2, 0}, {2, 0}}));
  EXPECT_EQ(get_dis(p, 1, 2, w, h), mean(1, 2, {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1},
                                               {1, 1}, {0, -2}, {0, 2}}));
  // Right and bottom edges take only the neighbours that exist.
  EXPECT_EQ(get_dis(p, 4, 4, w, h), mean(4, 4, {{-1, -1}, {0, -1}, {-1, 0}}));
  // The right edge does take the pair two rows away, unlike the left one: 410 / 7.
  EXPECT_EQ(get_dis(p, 4, 2, w, h), mean(4, 2, {{-1, -1}, {0, -1}, {-1, 0}, {-1, 1}, {0, 1}, {0, -2}, {0, 2}}));
  // A pair two away counts only when both its ends exist. At (3, 3) the far ends would be in
  // column 5 and row 5, so both pairs drop out and the mean is 320 / 8 = 40.
  EXPECT_EQ(get_dis(p, 3, 3, w, h), mean(3, 3, {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1},
                                               {1, 1}}));
  EXPECT_EQ(get_dis_fast(p, 4, 1, w, h, 0), 0.0f);  // no right neighbour
  EXPECT_EQ(get_dis_fast(p, 1, 4, w, h, 1), 0.0f);  // no lower neighbour
  // The last argument picks the single neighbour: 1 the lower one, 50 away in value, and 0 the
  // right one, 10 away.
  EXPECT_EQ(get_dis_fast(p, 1, 1, w, h, 1), 50.0f);
  EXPECT_EQ(get_dis_fast(p, 1, 1, w, h, 0), 10.0f);
}
