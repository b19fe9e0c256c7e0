// Rate-distortion choice of quantisation tables: the dynamic programme
// against brute-force enumeration, read-back sums, the histogram fix-up,
// geometry, thread counts, retries, flat and grey images, and bad requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pelm/rdo/rdo.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_rdo.h"
#include "support/common_enc.h"
#include "support/rdo_util.h"

namespace {

using pt::HistSet;
using pt::Rng;

// Marks a rate that no choice of tables reaches, in the brute-force curves here and in the job's
// own curve. Tests ask for c < kInf, which is also false for NaN, so a NaN is never taken for a
// point.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A job of one unit with its tables computed, as runOptimize leaves it
// before the search ranges.
struct TableJob {
  // Owned by this struct: allocated in the constructor and given back in the destructor.
  PelmRdoJob* job;
  // The order of the calls matters: the axis and the block counts come first, the histogram is
  // attached before PrepareHistogram, and the error and rate tables are filled last.
  // PrepareHistogram rewrites the counts of h in place, so h must outlive this object and holds
  // the fixed-up counts afterwards. The checks are EXPECT because gtest's ASSERT macros return
  // from the function, which a constructor does not allow.
  TableJob(HistSet* h, int unit, double maxBpp, int32_t upb, int w = 128, int hgt = 128) {
    job = static_cast<PelmRdoJob*>(ZAVROTELV_OsMalloc(sizeof(PelmRdoJob)));
    EXPECT_EQ(InitPelmRdoJob(job, maxBpp, upb), 1);
    job->threads = 1;
    job->sliceSize = 64;
    SetParams(job, nullptr, w, hgt, 2, 2, 2);
    job->histogram = h->part[unit];
    EXPECT_EQ(PrepareHistogram(job, unit), 1);
    EXPECT_EQ(PrepareForErrBpp(job, unit), 1);
    SetIntErrMT(job, unit);
    SetIntBppMT(job, unit);
  }
  // RdoFreeJob gives back what the job holds but not the job itself, which came from
  // ZAVROTELV_OsMalloc above and needs its own call afterwards.
  ~TableJob() {
    RdoFreeJob(job);
    ZAVROTELV_OsFree(job);
  }
};

// The distortion of a table as the programme adds it up: coefficient 63
// first, then 62 down to 0.
double FoldErr(const PelmRdoJob* job, const uint32_t q[64]) {
  // Floating-point addition rounds differently in another order, and the callers compare this sum
  // with the curve by exact equality, so the order must stay that of the programme.
  double d = job->err[63][q[63]];
  for (int k = 62; k >= 0; --k) d = d + job->err[k][q[k]];
  return d;
}

// The rates are kept per unit while err has no unit index, so a job's err describes one unit at a
// time. The result may lie past the end of the rate axis, and callers must check it against
// rateLen before using it as an index.
int64_t SumBits(const PelmRdoJob* job, int unit, const uint32_t q[64]) {
  int64_t r = 0;
  for (int k = 0; k < 64; ++k) r += job->bits[unit][k][q[k]];
  return r;
}

// Strikes out each point that a cheaper or equally good earlier one beats, walking up the rates.
// What stays falls strictly: {5, inf, 7, 5, 3} becomes {5, inf, inf, inf, 3}, the second 5 going
// because it costs more rate for the same distortion.
void Decreasing(std::vector<double>* c) {
  double least = kInf;
  for (double& v : *c) {
    if (!(v < kInf)) continue;
    if (v < least) {
      least = v;
    } else {
      v = kInf;
    }
  }
}

// Pins 62 of the 64 quantisers and leaves two free, so that each combination can be tried: at most
// 70 x 70 = 4900 per trial. The whole curve of Optimize is then compared with the enumerated one,
// rate by rate, without tolerance.
TEST(RdoOptimize, EqualsEnumerationWithTwoFreeCoefficients) {
  Rng rng(20261227);
  int compared = 0;
  for (int trial = 0; trial < 24; ++trial) {
    HistSet h(1024);
    pt::random_hist(&h, &rng, 256, 128, trial % 3 == 0);
    const int unit = trial % 2;
    TableJob tj(&h, unit, 9.0, 40);
    PelmRdoJob* job = tj.job;
    const int len = job->rateLen;
    const int k1 = static_cast<int>(rng.below(64));
    int k2 = static_cast<int>(rng.below(63));
    // Stepping over k1 keeps the two positions distinct without a second draw: with k1 = 10 a draw
    // of 9 stays 9 and a draw of 10 becomes 11, up to 63.
    if (k2 >= k1) ++k2;
    uint32_t pin[64];
    for (int k = 0; k < 64; ++k) {
      const uint32_t hi = job->tableMax[unit][k];
      if (k == k1 || k == k2) {
        const uint32_t lo = 1 + rng.below(hi);
        job->qmin[unit][k] = lo;
        // The width is cut so that qmax never passes hi, the last quantiser the tables cover. With
        // hi = 255 and lo = 250 the draw is below 6, which ends at 255 at most.
        job->qmax[unit][k] = lo + rng.below(hi - lo + 1 < 70 ? hi - lo + 1 : 70);
      } else {
        // Coarse pins leave room on the axis for the free pair.
        pin[k] = k == 0 ? hi : 8 + rng.below(hi - 7);
        // Equal ends leave the search a single choice at this position.
        job->qmin[unit][k] = job->qmax[unit][k] = pin[k];
      }
    }
    std::vector<double> brute(len, kInf);
    uint32_t q[64];
    std::memcpy(q, pin, sizeof q);
    for (uint32_t a = job->qmin[unit][k1]; a <= job->qmax[unit][k1]; ++a)
      for (uint32_t b = job->qmin[unit][k2]; b <= job->qmax[unit][k2]; ++b) {
        q[k1] = a;
        q[k2] = b;
        const int64_t r = SumBits(job, unit, q);
        // Rates from rateLen on are off the axis; Optimize cannot represent them, and writing them
        // here would run past the end of brute.
        if (r >= len) continue;
        const double d = FoldErr(job, q);
        if (d < brute[r]) brute[r] = d;
      }
    // Optimize keeps only points that improve on each cheaper one, so the enumerated curve must be
    // thinned in the same way before the two can be equal.
    Decreasing(&brute);
    int first = -1, last = -1;
    for (int r = 0; r < len; ++r)
      if (brute[r] < kInf) {
        if (first < 0) first = r;
        last = r;
      }
    const int32_t ok = Optimize(job, unit);
    // No pair fits on the axis, so Optimize has to report failure. Such a trial has no curve to
    // compare and does not count towards compared.
    if (first < 0) {
      EXPECT_EQ(ok, 0) << "trial " << trial;
      continue;
    }
    ASSERT_EQ(ok, 1) << "trial " << trial;
    ++compared;
    EXPECT_EQ(job->rmin[unit], first);
    EXPECT_EQ(job->rmax[unit], last);
    for (int r = 0; r < len; ++r) {
      // The curve is only read between rmin and rmax; a rate outside them counts as unreached.
      const double got = r >= job->rmin[unit] && r <= job->rmax[unit] ? job->curve[unit][r] : kInf;
      ASSERT_EQ(got, brute[r]) << "trial " << trial << " rate " << r;
      if (!(got < kInf)) continue;
      // Every point reads back to tables of exactly that rate and distortion.
      uint32_t t[64];
      ASSERT_EQ(RdoReadBack(job, unit, r, t), 1);
      EXPECT_EQ(SumBits(job, unit, t), r);
      EXPECT_EQ(FoldErr(job, t), got);
      for (int k = 0; k < 64; ++k)
        if (k != k1 && k != k2) {
          EXPECT_EQ(t[k], pin[k]);
        }
    }
  }
  // Guards against a test that passes because nearly every trial was skipped: at least 18 of the
  // 24 must have had a curve to compare.
  EXPECT_GE(compared, 18);
}

// With 64 free quantisers enumeration is out of reach, so the curve is checked against itself:
// distortion falls strictly as the rate rises, and each finite point reads back to a table inside
// the ranges whose summed rate and distortion are exactly those of the point.
TEST(RdoOptimize, FullSearchReadsBackItsRatesAndDistortions) {
  Rng rng(5);
  HistSet h(2048);
  pt::random_hist(&h, &rng, 1024, 512, false);
  TableJob tj(&h, 0, 12.0, 100, 256, 256);
  PelmRdoJob* job = tj.job;
  // Replaces whatever ranges the job had by those of the search. It runs after the tables are
  // computed and before Optimize, which takes its choices from qmin and qmax.
  setTableMaxRange(job, nullptr, nullptr, 12.0, 100, 3);
  ASSERT_EQ(Optimize(job, 0), 1);
  int points = 0;
  double prev = kInf;
  for (int r = job->rmin[0]; r <= job->rmax[0]; ++r) {
    const double c = job->curve[0][r];
    if (!(c < kInf)) continue;
    EXPECT_LT(c, prev);
    prev = c;
    uint32_t t[64];
    ASSERT_EQ(RdoReadBack(job, 0, r, t), 1);
    EXPECT_EQ(SumBits(job, 0, t), r);
    EXPECT_EQ(FoldErr(job, t), c);
    for (int k = 0; k < 64; ++k) {
      EXPECT_GE(t[k], job->qmin[0][k]);
      EXPECT_LE(t[k], job->qmax[0][k]);
    }
    ++points;
  }
  EXPECT_GT(points, 100);
  // Not a finite point: no tables.
  uint32_t t[64];
  EXPECT_EQ(RdoReadBack(job, 0, job->rmax[0] + 1, t), 0);
}

// An 80 x 80 image has 100 luma blocks, so each coefficient should have 100 values. Position 5 has
// 30, and the missing 70 are zeros, split as 35 and 35 over the two zero bins; position 12 has
// none and gets 50 and 50. The bin counts shrink to the largest magnitude plus one: 3 gives 4 bins
// and -2 gives 3.
TEST(RdoTables, FixUpFillsTheZerosAndTrimsEmptyBins) {
  HistSet h(64);
  // 100 blocks: coefficient 5 has 30 non-zero values, coefficient 9 all 100.
  h.add(0, 5, 3, 20);
  h.add(0, 5, -2, 10);
  h.add(0, 9, 1, 60);
  h.add(0, 9, 0, 40);
  TableJob tj(&h, 0, 50.0, 500, 80, 80);  // 10 x 10 luma blocks
  // A view of the records that PrepareHistogram changed in place when tj was built; no copy is
  // made, so the values below are the ones after the fix-up.
  const CoefHistogram* r = h.part[0];
  EXPECT_EQ(r[5].positive[0], 35u);
  EXPECT_EQ(r[5].negative[0], 35u);
  EXPECT_EQ(r[5].positiveBins, 4u);
  EXPECT_EQ(r[5].negativeBins, 3u);
  // Already the block count: untouched.
  EXPECT_EQ(r[9].positive[0], 0u);
  EXPECT_EQ(r[9].negative[0], 40u);
  EXPECT_EQ(r[9].positive[1], 60u);
  EXPECT_EQ(r[12].positive[0], 50u);
  EXPECT_EQ(r[12].negative[0], 50u);
  EXPECT_EQ(r[12].positiveBins, 1u);
  // Quantiser 4 maps 3 to 4 (error 1) and -2 to -4 (error 4).
  EXPECT_EQ(tj.job->err[5][4], 20.0 * 1 + 10.0 * 4);
  // Levels 0 (70), +1 (20), -1 (10): the entropy in rate units.
  const double e = (70 * std::log10(100.0 / 70) + 20 * std::log10(100.0 / 20) + 10 * std::log10(100.0 / 10)) /
                   100 / 0.30103;
  // Dividing log10 by 0.30103, which is log10 of 2, turns the entropy into bits: about 1.157 per
  // coefficient here. Times 500 steps over 64 coefficients that is about 9.04, which rounds to 9.
  EXPECT_EQ(tj.job->bits[0][5][4], static_cast<uint32_t>(e * 500 / 64 + 0.5));
  // All 100 values at position 12 are zero, so there is a single level and its entropy is 0.
  EXPECT_EQ(tj.job->bits[0][12][7], 0u);
}

// The error and rate of every quantiser against sums written out with
// 64-bit division, bin by bin in the tables' order: magnitudes from 0 to
// past 2^16 (up to where the quick division gives way), every position's
// range from 1 to 255 and to odd ends, so that no quantiser of a walk of
// several is skipped or repeated.
TEST(RdoTables, TablesEqualTheDirectSumsAtEveryQuantiser) {
  Rng rng(11);
  HistSet h(4096);
  // Position 7 holds magnitudes up to 2^17 - 1.
  constexpr uint32_t kWide = 1u << 17;
  for (uint32_t** side : {&h.part[0][7].positive, &h.part[0][7].negative}) {
    // The arrays are swapped for wider ones from the same allocator, and the bin counts below are
    // raised to match them. Without that the large magnitudes would index past the arrays.
    ZAVROTELV_OsFree(*side);
    *side = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(kWide * sizeof(uint32_t)));
    ASSERT_NE(*side, nullptr);
    std::memset(*side, 0, kWide * sizeof(uint32_t));
  }
  h.part[0][7].positiveBins = h.part[0][7].negativeBins = kWide;
  for (int k = 0; k < 64; ++k) {
    // Values run from -(spread / 2) to spread - 1 - spread / 2. For position 7 that is -131071 to
    // 131071, just inside its 131072 bins; elsewhere the spread is at most 6000, so magnitudes
    // stay within 3000 and fit the 4096 bins of the set. Position 0 has a spread of 1 and holds
    // only zeros.
    const int32_t spread = k == 7 ? 2 * static_cast<int32_t>(kWide) - 1 : 1 + (k * 2053) % 6000;
    for (int i = 0; i < 40; ++i) {
      const int32_t v = static_cast<int32_t>(rng.next() % static_cast<uint32_t>(spread)) - spread / 2;
      const uint32_t n = 1 + rng.next() % 1000;
      if (k != 7)
        h.add(0, k, v, n);
      else if (v >= 1)
        h.part[0][7].positive[v] += n;  // past the set's own bins
      else
        h.part[0][7].negative[-v] += n;
    }
  }
  // Random draws might miss the far ends. Counting something in the last bin on both sides makes
  // sure that the largest magnitude is tested and that trimming cannot shorten the arrays.
  h.part[0][7].positive[kWide - 1] += 3;
  h.part[0][7].negative[kWide - 1] += 2;
  PelmRdoJob* job = static_cast<PelmRdoJob*>(ZAVROTELV_OsMalloc(sizeof(PelmRdoJob)));
  ASSERT_EQ(InitPelmRdoJob(job, 50.0, 500), 1);
  job->threads = 1;
  job->sliceSize = 64;
  SetParams(job, nullptr, 256, 256, 2, 2, 2);
  job->histogram = h.part[0];
  for (int k = 0; k < 64; ++k) {
    // Lower ends run from 1 to 3 and upper ends from 252 to 255, with 16 for position 0. They are
    // set before the tables are computed, which TableJob leaves no room for.
    job->qmin[0][k] = 1 + k % 3;
    job->qmax[0][k] = k == 0 ? 16 : 255 - k % 4;
  }
  ASSERT_EQ(PrepareHistogram(job, 0), 1);
  ASSERT_EQ(PrepareForErrBpp(job, 0), 1);
  SetIntErrMT(job, 0);
  SetIntBppMT(job, 0);
  const double scale = 500.0 / 64.0;
  for (int k = 0; k < 64; ++k) {
    const RdoBin* first = job->binList + job->binStart[k];
    const RdoBin* last = job->binList + job->binStart[k + 1];
    const double total = job->binTotal[k];
    ASSERT_GT(total, 0.0);
    for (uint32_t q = job->qmin[0][k]; q <= job->qmax[0][k]; ++q) {
      const int64_t half = q / 2;
      double e = 0.0, entropy = 0.0, c = 0.0;
      int64_t level = 0;
      for (const RdoBin* b = first; b < last; ++b) {
        const int64_t a = b->value < 0 ? -static_cast<int64_t>(b->value) : b->value;
        // Rounds to the nearest level, with exact halves going away from zero: for q = 4,
        // magnitude 2 gives (2 + 2) / 4 = 1, while for q = 5 it gives (2 + 2) / 5 = 0.
        const int64_t l = (a + half) / static_cast<int64_t>(q);
        const double d = static_cast<double>(a - l * static_cast<int64_t>(q));
        e += d * d * static_cast<double>(b->count);
        const int64_t signedLevel = b->value < 0 ? -l : l;
        // Bins with the same level must be neighbours for this to work, since a run is closed as
        // soon as the level changes. The test on first keeps an empty run from being closed: with
        // c = 0 the logarithm is minus infinity and the product NaN.
        if (b != first && signedLevel != level) {
          entropy += c * (std::log10(total) - std::log10(c)) * 1.0 / total / 0.30103;
          c = 0.0;
        }
        level = signedLevel;
        c += static_cast<double>(b->count);
      }
      // The loop closes a run only when the next level starts, so the last one is added here.
      entropy += c * (std::log10(total) - std::log10(c)) * 1.0 / total / 0.30103;
      ASSERT_EQ(job->err[k][q], e) << "k " << k << " q " << q;
      ASSERT_EQ(job->bits[0][k][q], static_cast<uint32_t>(entropy * scale + 0.5)) << "k " << k << " q " << q;
    }
  }
  RdoFreeJob(job);
  ZAVROTELV_OsFree(job);
}

// The decoder's counts of a coefficient decode, merged into a set of `bins`
// bins per array (the optimiser's own set); false when the decode fails.
bool DecodeCounts(const pt::Bytes& jpg, int w, int h, HistSet* into) {
  // Only the pointers to the records are lent to the decoder. Arrays that grow during the decode
  // are therefore seen through the records of into once the call returns.
  CoefHistogramSet set = {into->part[0], into->part[1]};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), TELV_COLOR_DCT, 0);
  if (!d) return false;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  d->histogramMode = 1;
  d->coefHistograms = &set;
  // Room for whole 16 x 16 MCUs of six blocks, each block 64 coefficients of two bytes. For 96 x
  // 64 that is 6 * 4 * 6 * 128 = 18432 bytes.
  std::vector<uint8_t> coefs(static_cast<size_t>((w + 15) / 16) * ((h + 15) / 16) * 6 * 128);
  const int32_t ok = ZAVROTELV_DecodeJPEG(d, coefs.data(), w, h);
  // The set is a local of this function and the records belong to into, so the decoder lets go of
  // them before it is destroyed.
  d->coefHistograms = nullptr;
  ZAVROTELV_DestroyDecInfo(d);
  return ok == 1;
}

// A set that starts with a few bins grows in the band merge to take every
// count that a set of 16384 bins takes: the same counts, bin for bin, and
// no bin beyond them, whichever size the optimiser starts from.
TEST(RdoHistograms, SmallSetGrowsToTheCountsOfALargeOne) {
  const int w = 96, h = 64;
  pt::Image im = pt::synthetic(w, h, 3, 5);
  pt::Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_RGB888, &px);
  const pt::Bytes jpg = pt::enc_to_buffer(&raw, 100);  // steps of 1: magnitudes up to ~2000
  ASSERT_FALSE(jpg.empty());
  HistSet large(16384), small(4);
  ASSERT_TRUE(DecodeCounts(jpg, w, h, &large));
  ASSERT_TRUE(DecodeCounts(jpg, w, h, &small));
  uint32_t widest = 0;
  for (int part = 0; part < 2; ++part)
    for (int k = 0; k < 64; ++k) {
      const CoefHistogram& a = large.part[part][k];
      const CoefHistogram& b = small.part[part][k];
      const uint32_t* sides[2][2] = {{a.positive, b.positive}, {a.negative, b.negative}};
      const uint32_t bins[2] = {b.positiveBins, b.negativeBins};
      for (int side = 0; side < 2; ++side) {
        ASSERT_LE(bins[side], 16384u);
        for (uint32_t v = 0; v < 16384; ++v) {
          // Bins that the small set never grew to count as 0, so a count that only the large set
          // took shows up as a difference.
          const uint32_t got = v < bins[side] ? sides[side][1][v] : 0;
          ASSERT_EQ(got, sides[side][0][v]) << part << " " << k << " " << side << " " << v;
          if (got && v > widest) widest = v;
        }
      }
    }
  EXPECT_GT(widest, 256u);  // the small set did have to grow
}

// A 16 x 16 image has 4 luma blocks but each coefficient has 500 counts, so blocks minus counts is
// below zero. The fix-up must not add that difference as zeros.
TEST(RdoTables, MoreCountsThanBlocksGiveNoNegativeRate) {
  HistSet h(64);
  for (int k = 0; k < 64; ++k) h.add(0, k, (k % 5) - 2, 500);  // 500 counts, 4 blocks
  TableJob tj(&h, 0, 50.0, 500, 16, 16);
  // Counted zeros are kept, not replaced by a share of the block count.
  EXPECT_EQ(h.part[0][2].negative[0], 500u);
  EXPECT_EQ(h.part[0][2].positive[0], 0u);
  // The rates are unsigned, so a negative one would appear as a huge number; the bound of 1000
  // catches it.
  for (int k = 0; k < 64; ++k)
    for (uint32_t q = 1; q <= tj.job->tableMax[0][k]; ++q) ASSERT_LT(tj.job->bits[0][k][q], 1000u);
}

// Each axis is divided by its own sampling factor and rounded up to blocks of 8. For 100 x 50 luma
// is 13 x 7; halving only the width gives 7 x 7 per chroma plane, halving only the height gives 13
// x 4, and both planes are counted.
TEST(RdoTables, BlocksFollowTheSamplingOfEachAxis) {
  PelmRdoJob* job = static_cast<PelmRdoJob*>(ZAVROTELV_OsMalloc(sizeof(PelmRdoJob)));
  struct Case {
    int w, h, ch, cv, units;
    double luma, chroma;
  } cases[] = {
      {100, 50, 2, 1, 2, 7 * 13, 2 * 7 * 7},   // 4:2:2: chroma rows at full height
      {100, 50, 1, 2, 2, 7 * 13, 2 * 4 * 13},  // 4:4:0
      {100, 50, 2, 2, 2, 7 * 13, 2 * 4 * 7},
      {100, 50, 2, 2, 1, 7 * 13, 0},           // luma only
  };
  for (const Case& c : cases) {
    // Zero for the axis and for the steps selects the defaults, which make an axis of 25002 rates.
    ASSERT_EQ(InitPelmRdoJob(job, 0, 0), 1);
    EXPECT_EQ(job->rateLen, 25002);
    SetParams(job, nullptr, c.w, c.h, c.ch, c.cv, c.units);
    EXPECT_EQ(job->blocks[0], c.luma);
    EXPECT_EQ(job->blocks[1], c.chroma);
    EXPECT_EQ(job->totalCoefficients, 64 * (c.luma + c.chroma));
  }
  ZAVROTELV_OsFree(job);
}

TEST(RdoTables, RangesStayInsideTheComputedQuantisers) {
  Rng rng(3);
  HistSet h(256);
  pt::random_hist(&h, &rng, 64, 32, false);
  TableJob tj(&h, 0, 50.0, 500, 64, 64);
  PelmRdoJob* job = tj.job;
  uint32_t big[64];
  // Entries of 240, 290 and 340, partly beyond what an 8-bit table can hold, and a zero at
  // position 7 below. In each mode the ranges must still lie between 1 and 255, and within dcMax
  // at position 0.
  for (int k = 0; k < 64; ++k) big[k] = 240 + 50 * (k % 3);  // 16-bit table entries
  big[7] = 0;
  for (int mode : {0, 1, 2, 3, 11}) {
    setTableMaxRange(job, big, big, 50.0, 500, mode);
    for (int u = 0; u < kRdoMaxUnits; ++u)
      for (int k = 0; k < 64; ++k) {
        EXPECT_GE(job->qmin[u][k], 1u);
        EXPECT_LE(job->qmin[u][k], job->qmax[u][k]);
        EXPECT_LE(job->qmax[u][k], k == 0 ? job->dcMax : 255u);
      }
  }
  // Rating a table beyond the computed range reads its last entry.
  uint32_t clamped[64];
  for (int k = 0; k < 64; ++k) clamped[k] = big[k] < 1 ? 1 : (big[k] > job->tableMax[0][k] ? job->tableMax[0][k] : big[k]);
  EXPECT_EQ(RdoTableBits(job, 0, big), RdoTableBits(job, 0, clamped));
  EXPECT_EQ(RdoTableErr(job, 0, big), RdoTableErr(job, 0, clamped));
}

// ---- The driver ----

// Tables of quality 75 from the standard pair, signed and unsigned.
void Quality75(uint32_t luma[64], uint32_t chroma[64]) {
  RdoScaledPair(0, 0, 75, luma);
  RdoScaledPair(0, 1, 75, chroma);
}

// The pointers in r lead into this object's own arrays, so it must stay where it was built: a copy
// would still point at the first one. The reference tables are separate copies because luma and
// chroma are overwritten with the result, and a retry still needs the references.
struct Request {
  PelmRdoRequest r;
  uint32_t luma[64], chroma[64];
  int32_t refL[64], refC[64];
  HistSet hist;
  Request(const HistSet& src, int w, int h, int threads) : hist(src.bins) {
    std::memset(&r, 0, sizeof r);
    // Preparing the histograms changes their counts, so each request works on its own copy and src
    // can serve many runs.
    hist.copy_from(src);
    Quality75(luma, chroma);
    for (int k = 0; k < 64; ++k) refL[k] = static_cast<int32_t>(luma[k]), refC[k] = static_cast<int32_t>(chroma[k]);
    r.refLuma = refL;
    r.refChroma = refC;
    r.lumaOut = luma;
    r.chromaOut = chroma;
    r.blocksPerMcu = 6;
    r.width = w;
    r.height = h;
    r.chromaH = r.chromaV = 2;
    r.threads = threads;
    r.histograms = hist.set();
  }
};

enum Target { kNone, kFixed, kSize, kPsnr, kPercent, kPredicted };

// Clears the other targets and sets both flags each time, so a request used again for a retry
// keeps nothing of its earlier target. A predicted size uses the same field as a plain size and
// differs only by the flag.
void SetTarget(PelmRdoRequest* r, Target t, double v) {
  r->sizeTarget = r->psnrTarget = r->ratePercent = 0;
  r->fixed = t == kFixed;
  r->predictSize = t == kPredicted;
  if (t == kSize || t == kPredicted) r->sizeTarget = v;
  if (t == kPsnr) r->psnrTarget = v;
  if (t == kPercent) r->ratePercent = v;
}

struct Tables {
  uint32_t luma[64], chroma[64];
  bool operator==(const Tables& o) const {
    return !std::memcmp(luma, o.luma, sizeof luma) && !std::memcmp(chroma, o.chroma, sizeof chroma);
  }
};

// releaseJob gives back what the job holds, and the job itself needs a separate free. A
// unitsPerBpp of 0 leaves the default number of rate steps.
bool RunRequest(const HistSet& src, int threads, Target t, double v, Tables* out, int32_t unitsPerBpp = 0) {
  Request q(src, 256, 192, threads);
  SetTarget(&q.r, t, v);
  q.r.unitsPerBpp = unitsPerBpp;
  PelmRdoJob* job = _optimizeRateDistortion(&q.r);
  if (!job) return false;
  std::memcpy(out->luma, q.luma, sizeof q.luma);
  std::memcpy(out->chroma, q.chroma, sizeof q.chroma);
  releaseJob(job);
  ZAVROTELV_OsFree(job);
  return true;
}

struct TargetCase {
  Target t;
  double v;
};
const TargetCase kTargets[] = {{kNone, 0},   {kFixed, 0},     {kSize, 9000}, {kSize, 30000},
                               {kPsnr, 38},  {kPercent, 60}, {kPredicted, 12000}};

// Built once on first use and kept until the program ends. Requests copy it, so the order in which
// tests run does not change what they see.
HistSet& Shared() {
  static HistSet* h = [] {
    HistSet* s = new HistSet(2048);
    Rng rng(99);
    pt::random_hist(s, &rng, 32 * 24, 2 * 16 * 12, false);  // 256 x 192, 4:2:0
    return s;
  }();
  return *h;
}

int32_t FailStart(ZAVROTELV_ThreadFn, void*, pthread_t*) { return 0; }

// A coarser rate axis keeps this quick under emulation; the threads split
// the same tables whatever the axis.
TEST(RdoDriver, SameTablesForEveryThreadCount) {
  const int32_t upb = 100;
  for (const TargetCase& c : kTargets) {
    if (c.t == kSize && c.v > 10000) continue;  // the same path as the smaller size
    Tables one;
    ASSERT_TRUE(RunRequest(Shared(), 1, c.t, c.v, &one, upb)) << c.t;
    for (int threads : {0, 2, 3, 4, 8}) {
      Tables many;
      ASSERT_TRUE(RunRequest(Shared(), threads, c.t, c.v, &many, upb));
      EXPECT_TRUE(many == one) << "target " << c.t << " threads " << threads;
    }
    // Threads that cannot start: their work runs on the caller.
    RdoSetThreadStartForTest(FailStart);
    Tables inl;
    const bool ok = RunRequest(Shared(), 8, c.t, c.v, &inl, upb);
    // Put back before the assertion below, which may leave the test at once and would otherwise
    // leave later tests with threads that never start.
    RdoSetThreadStartForTest(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(inl == one) << "target " << c.t;
  }
}

// The job is first run for one target and then retried for another; the result must be what a new
// job gives for the second target, so nothing of the first choice may linger in the job.
TEST(RdoDriver, RetryEqualsAFreshRun) {
  const TargetCase pairs[][2] = {{{kSize, 9000}, {kSize, 30000}},
                                 {{kPsnr, 34}, {kPsnr, 42}},
                                 {{kPercent, 40}, {kPercent, 90}},
                                 {{kPredicted, 8000}, {kPredicted, 20000}}};
  for (const auto& p : pairs) {
    Tables fresh;
    ASSERT_TRUE(RunRequest(Shared(), 4, p[0].t, p[0].v, &fresh));
    Request q(Shared(), 256, 192, 4);
    SetTarget(&q.r, p[1].t, p[1].v);
    PelmRdoJob* job = _optimizeRateDistortion(&q.r);
    ASSERT_NE(job, nullptr);
    Tables other;
    std::memcpy(other.luma, q.luma, sizeof q.luma);
    std::memcpy(other.chroma, q.chroma, sizeof q.chroma);
    // The two targets must lead to different tables, or a retry that did nothing would pass as
    // well.
    EXPECT_FALSE(other == fresh) << p[0].t;
    SetTarget(&q.r, p[0].t, p[0].v);
    retryOptimize(job, &q.r);
    Tables again;
    std::memcpy(again.luma, q.luma, sizeof q.luma);
    std::memcpy(again.chroma, q.chroma, sizeof q.chroma);
    EXPECT_TRUE(again == fresh) << p[0].t;
    retryOptimize(nullptr, &q.r);
    retryOptimize(job, nullptr);
    releaseJob(job);
    ZAVROTELV_OsFree(job);
  }
}

TEST(RdoDriver, ChosenTablesSitOnTheCurveAndMeetTheTarget) {
  for (double size : {6000.0, 12000.0, 24000.0}) {
    Request q(Shared(), 256, 192, 8);
    q.r.sizeTarget = size;
    PelmRdoJob* job = _optimizeRateDistortion(&q.r);
    ASSERT_NE(job, nullptr);
    const uint32_t* out[2] = {q.luma, q.chroma};
    double bits = 0;
    for (int u = 0; u < 2; ++u) {
      // The tables' rate is a point of the curve, and its value is the
      // tables' distortion (the curve holds log10 after the epilogue).
      const int64_t r = SumBits(job, u, out[u]);
      ASSERT_GE(r, job->rmin[u]);
      ASSERT_LE(r, job->rmax[u]);
      const double c = job->curve[u][r];
      ASSERT_LT(c, kInf);
      double d = 0;
      for (int k = 0; k < 64; ++k) {
        ASSERT_GE(out[u][k], job->qmin[u][k]);
        ASSERT_LE(out[u][k], job->qmax[u][k]);
      }
      // The jobs lie in an array, one per unit, and each has its own err; the rates of both units
      // are in the first job, which is why SumBits above always takes job.
      d = RdoTableErr(u == 0 ? job : job + 1, u, out[u]);
      EXPECT_NEAR(c, std::log10(d), 1e-9);
      // Each rate entry is scaled by steps / 64, so the sum over 64 positions divided by the steps
      // is the mean number of bits per coefficient. Times the coefficients of the unit it gives
      // bits, and the checks below divide by 8 for bytes.
      bits += static_cast<double>(r) / job->unitsPerBpp * job->unitCoefficients[u];
      EXPECT_LE(out[u][0], 16u);
    }
    // Within the target (plus the rounding of one rate step per unit).
    EXPECT_LE(bits / 8, size * 1.02);
    EXPECT_GE(bits / 8, size * 0.8);
    releaseJob(job);
    ZAVROTELV_OsFree(job);
  }
}

// With a predicted size the luma table must be the standard one scaled to some quality from 10 to
// 99. The sizes rise from run to run, so each entry may only stay or become finer.
TEST(RdoDriver, PredictedSizeScalesTheStandardTables) {
  Tables prev;
  bool have = false;
  for (double size : {5000.0, 10000.0, 20000.0, 40000.0}) {
    Tables t;
    ASSERT_TRUE(RunRequest(Shared(), 2, kPredicted, size, &t));
    int found = 0;
    for (int q = 10; q <= 99; ++q) {
      uint32_t l[64];
      RdoScaledPair(0, 0, q, l);
      found += !std::memcmp(l, t.luma, sizeof l);
    }
    EXPECT_GE(found, 1);
    if (have)
      for (int k = 0; k < 64; ++k) {
        EXPECT_LE(t.luma[k], prev.luma[k]);
        EXPECT_LE(t.chroma[k], prev.chroma[k]);
      }
    prev = t;
    have = true;
  }
}

TEST(RdoDriver, GreyImageHonoursTheRateTarget) {
  HistSet h(2048);
  Rng rng(11);
  pt::random_hist(&h, &rng, 32 * 24, 0, false);
  double rates[2];
  int i = 0;
  for (double pct : {40.0, 80.0}) {
    Request q(h, 256, 192, 4);
    q.r.blocksPerMcu = 1;
    q.r.ratePercent = pct;
    // A pattern that shows any write: one block per MCU means one unit, and the chroma output must
    // be left alone.
    std::memset(q.chroma, 0xAB, sizeof q.chroma);
    PelmRdoJob* job = _optimizeRateDistortion(&q.r);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->units, 1);
    const int64_t r = SumBits(job, 0, q.luma);
    // The goal is a share of the source tables' rate, cut to a whole step. The chosen rate must
    // not pass it and must use at least nine tenths of it.
    const double goal = std::trunc(pct / 100 * job->srcBits[0]);
    EXPECT_LE(r, goal);
    EXPECT_GE(r, goal * 0.9);
    rates[i++] = static_cast<double>(r);
    EXPECT_EQ(q.chroma[5], 0xABABABABu);  // chroma untouched
    releaseJob(job);
    ZAVROTELV_OsFree(job);
  }
  EXPECT_LT(rates[0], rates[1]);
}

TEST(RdoDriver, FlatImageNeedsNoRateAndTakesTheCoarsestTables) {
  HistSet h(16);  // no values at all: every coefficient is 0
  for (const TargetCase& c : kTargets) {
    Request q(h, 64, 64, 4);
    SetTarget(&q.r, c.t, c.v);
    PelmRdoJob* job = _optimizeRateDistortion(&q.r);
    ASSERT_NE(job, nullptr) << c.t;
    for (int u = 0; u < 2; ++u) {
      EXPECT_EQ(job->rmin[u], 0);
      EXPECT_EQ(job->rmax[u], 0);
      // The curve holds logarithms by now, and the logarithm of a distortion of 0 would be minus
      // infinity; such a point has to stay at 0.
      EXPECT_EQ(job->curve[u][0], 0.0);
    }
    // A predicted size takes scaled standard tables instead of searching, so the tie rule does not
    // apply to it.
    if (c.t != kPredicted) {
      // Equal cost everywhere: the larger quantiser wins each tie.
      for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(q.luma[k], job->qmax[0][k]) << c.t << " " << k;
        EXPECT_EQ(q.chroma[k], job->qmax[1][k]);
      }
    }
    releaseJob(job);
    ZAVROTELV_OsFree(job);
  }
}

TEST(RdoDriver, BadRequestsFailAndLeaveTheTables) {
  HistSet h(64);
  Rng rng(2);
  pt::random_hist(&h, &rng, 64, 32, false);
  struct Case {
    const char* what;
    void (*spoil)(Request*);
  } cases[] = {
      {"no luma table", [](Request* q) { q->r.lumaOut = nullptr; }},
      {"no chroma table", [](Request* q) { q->r.chromaOut = nullptr; }},
      {"no histograms", [](Request* q) { q->r.histograms = nullptr; }},
      {"no chroma histograms", [](Request* q) { q->hist.part[1] = nullptr; }},
      {"zero width", [](Request* q) { q->r.width = 0; }},
      {"negative height", [](Request* q) { q->r.height = -8; }},
      {"NaN target", [](Request* q) { q->r.psnrTarget = std::nan(""); }},
      {"infinite size", [](Request* q) { q->r.sizeTarget = kInf; }},
      {"negative axis", [](Request* q) { q->r.maxBpp = -1; }},
      {"NaN axis", [](Request* q) { q->r.maxBpp = std::nan(""); }},
      {"negative steps", [](Request* q) { q->r.unitsPerBpp = -5; }},
      {"axis too long", [](Request* q) { q->r.maxBpp = 1e7; }},
      {"axis below the least rate", [](Request* q) { q->r.maxBpp = 0.001; }},
      {"record without bins", [](Request* q) { q->hist.part[0][9].negativeBins = 0; }},
      {"base pair out of range", [](Request* q) { q->r.baseSet = 9; }},
  };
  for (const Case& c : cases) {
    Request q(h, 64, 64, 4);
    CoefHistogram* chroma = q.hist.part[1];
    c.spoil(&q);
    uint32_t luma[64], chr[64];
    std::memcpy(luma, q.luma, sizeof luma);
    std::memcpy(chr, q.chroma, sizeof chr);
    EXPECT_EQ(_optimizeRateDistortion(&q.r), nullptr) << c.what;
    // The same spoiled request goes through both entry points. This one returns 0 after a
    // successful run too, so the unchanged tables are what shows the refusal.
    EXPECT_EQ(optimizeRateDistortion(&q.r), 0) << c.what;
    EXPECT_EQ(std::memcmp(luma, q.luma, sizeof luma), 0) << c.what;
    EXPECT_EQ(std::memcmp(chr, q.chroma, sizeof chr), 0) << c.what;
    // Undoes the two spoilings that touch the histogram set itself, so that it is whole again when
    // q is destroyed.
    q.hist.part[1] = chroma;
    q.hist.part[0][9].negativeBins = 64;
  }
  EXPECT_EQ(_optimizeRateDistortion(nullptr), nullptr);
  EXPECT_EQ(optimizeRateDistortion(nullptr), 0);
  releaseJob(nullptr);
}

TEST(RdoDriver, OneCallFormWritesTheTables) {
  Request q(Shared(), 256, 192, 8);
  q.r.sizeTarget = 10000;
  Tables viaJob;
  ASSERT_TRUE(RunRequest(Shared(), 8, kSize, 10000, &viaJob));
  EXPECT_EQ(optimizeRateDistortion(&q.r), 0);
  EXPECT_EQ(std::memcmp(q.luma, viaJob.luma, sizeof q.luma), 0);
  EXPECT_EQ(std::memcmp(q.chroma, viaJob.chroma, sizeof q.chroma), 0);
}

// Only the stretch from 35 to 55 is mapped: 34.99 and 55.1 come back as they are. The mapping is
// not one straight line, since that would turn 36.5 into 37.25 and not 37.0.
TEST(RdoDriver, TranslateRgbPsnr) {
  const struct {
    double in, out;
  } cases[] = {{35, 35}, {40.7, 43.2}, {55, 65}, {55.1, 55.1}, {20, 20}, {34.99, 34.99}, {36.5, 37.0}};
  for (const auto& c : cases) EXPECT_NEAR(translateRGBPsnr(c.in), c.out, 1e-12) << c.in;
  EXPECT_TRUE(std::isnan(translateRGBPsnr(std::nan(""))));
}

TEST(RdoTables, BasePairsKeepTheirPublishedRows) {
  const struct {
    int pair, chroma;
    uint32_t row[8];
  } rows[] = {{1, 0, {18, 14, 14, 21, 30, 35, 34, 39}}, {1, 1, {20, 19, 22, 27, 26, 33, 49, 62}},
              {2, 0, {12, 17, 20, 21, 30, 34, 56, 63}}, {2, 1, {8, 12, 15, 15, 86, 96, 96, 98}},
              {3, 0, {16, 16, 16, 18, 25, 37, 56, 85}}, {4, 0, {9, 10, 12, 14, 27, 32, 51, 62}},
              {4, 1, {9, 10, 17, 19, 62, 89, 91, 97}},  {5, 0, {10, 12, 14, 19, 26, 38, 57, 86}},
              {6, 0, {7, 8, 10, 14, 23, 44, 95, 241}},  {7, 0, {15, 11, 11, 12, 15, 19, 25, 32}},
              {8, 0, {14, 10, 11, 14, 19, 25, 34, 45}}};
  for (const auto& r : rows)
    EXPECT_EQ(std::memcmp((r.chroma ? kRdoBaseChroma : kRdoBaseLuma)[r.pair], r.row, sizeof r.row), 0) << r.pair;
  // 256 bytes are the 64 entries of four bytes each: these pairs use one table for both luma and
  // chroma.
  for (int p : {3, 5, 6, 7, 8}) EXPECT_EQ(std::memcmp(kRdoBaseLuma[p], kRdoBaseChroma[p], 256), 0) << p;
  // Pair 0 is the standard pair: quality 50 gives it back.
  uint32_t t[64];
  RdoScaledPair(0, 1, 50, t);
  EXPECT_EQ(t[0], 17u);
  EXPECT_EQ(t[63], 99u);
  for (int p = 0; p < kRdoPairs; ++p)
    for (int k = 0; k < 64; ++k) {
      EXPECT_GE(kRdoBaseLuma[p][k], 1u);
      EXPECT_LE(kRdoBaseLuma[p][k], 255u);
    }
}

// Follows the usual quality scale, where a quality q below 50 multiplies the standard table by 50
// / q: doubled entries therefore mean 25, the table itself 50, and a table of ones 100.
TEST(RdoDriver, QualityEstimateOfTheStandardTables) {
  uint32_t t[64];
  RdoScaledPair(0, 0, 50, t);
  EXPECT_DOUBLE_EQ(rdGetQuality(t), 50.0);
  for (uint32_t& v : t) v = 1;
  EXPECT_DOUBLE_EQ(rdGetQuality(t), 100.0);
  for (int k = 0; k < 64; ++k) t[k] = 2 * kRdoBaseLuma[0][k];
  EXPECT_DOUBLE_EQ(rdGetQuality(t), 25.0);
}

}  // namespace

namespace {

TEST(RdoDriver, PsnrTargetTakesTheLeastRateAboveIt) {
  for (double target : {30.0, 36.0, 42.0}) {
    Request q(Shared(), 256, 192, 2);
    q.r.psnrTarget = target;
    PelmRdoJob* job = _optimizeRateDistortion(&q.r);
    ASSERT_NE(job, nullptr);
    const int64_t r = SumBits(job, 0, q.luma);
    const double* c = job->curve[0];
    // The curve holds log10 of the distortion, so ten times the offset less the curve value is the
    // PSNR. It rises with the rate because the curve falls.
    const double psnr = 10 * (job->psnrOffset[0] - c[r]);
    // At the last point of the curve there is no higher rate to choose, so the target may be
    // missed there and is not checked.
    if (r < job->rmax[0]) {
      EXPECT_GT(psnr, target);
    }
    // Every point of lower rate falls short of the target.
    for (int64_t s = job->rmin[0]; s < r; ++s)
      if (c[s] < kInf) {
        EXPECT_LE(10 * (job->psnrOffset[0] - c[s]), target);
      }
    releaseJob(job);
    ZAVROTELV_OsFree(job);
  }
}

}  // namespace
