// pelm/rdo/rdo_tables.cpp — the rate-distortion job's inputs: base table pairs,
// job set-up, the histogram fix-up, the error and bit tables of every
// candidate quantiser (on worker slices), predictions and search ranges.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>

#include "jpegenc/jpegenc.h"
#include "pelm/rdo/rdo.h"
#include "platform/in_turn.h"

// Base table pairs, natural order. Pair 0 is the standard pair (T.81 Tables
// K.1 and K.2). The other pairs keep their published first rows; the rows
// below follow them: row i, column j takes the first-row entry at i + j
// (continued past column 7 by a quarter of the first row's rise from column
// 3 to column 7 per step), never below the first-row entry of its column, at
// most 255.
const uint32_t kRdoBaseLuma[kRdoPairs][64] = {
    // pair 0
    { 16,  11,  10,  16,  24,  40,  51,  61,  12,  12,  14,  19,  26,  58,  60,  55,
      14,  13,  16,  24,  40,  57,  69,  56,  14,  17,  22,  29,  51,  87,  80,  62,
      18,  22,  37,  56,  68, 109, 103,  77,  24,  35,  55,  64,  81, 104, 113,  92,
      49,  64,  78,  87, 103, 121, 120, 101,  72,  92,  95,  98, 112, 100, 103,  99},
    // pair 1
    { 18,  14,  14,  21,  30,  35,  34,  39,  18,  14,  21,  30,  35,  35,  39,  43,
      18,  21,  30,  35,  34,  39,  43,  47,  21,  30,  35,  34,  39,  43,  47,  51,
      30,  35,  34,  39,  43,  47,  51,  55,  35,  34,  39,  43,  47,  51,  55,  59,
      34,  39,  43,  47,  51,  55,  59,  63,  39,  43,  47,  51,  55,  59,  63,  67},
    // pair 2
    { 12,  17,  20,  21,  30,  34,  56,  63,  17,  20,  21,  30,  34,  56,  63,  73,
      20,  21,  30,  34,  56,  63,  73,  83,  21,  30,  34,  56,  63,  73,  83,  93,
      30,  34,  56,  63,  73,  83,  93, 103,  34,  56,  63,  73,  83,  93, 103, 113,
      56,  63,  73,  83,  93, 103, 113, 123,  63,  73,  83,  93, 103, 113, 123, 133},
    // pair 3
    { 16,  16,  16,  18,  25,  37,  56,  85,  16,  16,  18,  25,  37,  56,  85, 102,
      16,  18,  25,  37,  56,  85, 102, 119,  18,  25,  37,  56,  85, 102, 119, 136,
      25,  37,  56,  85, 102, 119, 136, 153,  37,  56,  85, 102, 119, 136, 153, 170,
      56,  85, 102, 119, 136, 153, 170, 187,  85, 102, 119, 136, 153, 170, 187, 204},
    // pair 4
    {  9,  10,  12,  14,  27,  32,  51,  62,  10,  12,  14,  27,  32,  51,  62,  74,
      12,  14,  27,  32,  51,  62,  74,  86,  14,  27,  32,  51,  62,  74,  86,  98,
      27,  32,  51,  62,  74,  86,  98, 110,  32,  51,  62,  74,  86,  98, 110, 122,
      51,  62,  74,  86,  98, 110, 122, 134,  62,  74,  86,  98, 110, 122, 134, 146},
    // pair 5
    { 10,  12,  14,  19,  26,  38,  57,  86,  12,  14,  19,  26,  38,  57,  86, 103,
      14,  19,  26,  38,  57,  86, 103, 120,  19,  26,  38,  57,  86, 103, 120, 137,
      26,  38,  57,  86, 103, 120, 137, 154,  38,  57,  86, 103, 120, 137, 154, 171,
      57,  86, 103, 120, 137, 154, 171, 188,  86, 103, 120, 137, 154, 171, 188, 205},
    // pair 6
    {  7,   8,  10,  14,  23,  44,  95, 241,   8,  10,  14,  23,  44,  95, 241, 255,
      10,  14,  23,  44,  95, 241, 255, 255,  14,  23,  44,  95, 241, 255, 255, 255,
      23,  44,  95, 241, 255, 255, 255, 255,  44,  95, 241, 255, 255, 255, 255, 255,
      95, 241, 255, 255, 255, 255, 255, 255, 241, 255, 255, 255, 255, 255, 255, 255},
    // pair 7
    { 15,  11,  11,  12,  15,  19,  25,  32,  15,  11,  12,  15,  19,  25,  32,  37,
      15,  12,  15,  19,  25,  32,  37,  42,  15,  15,  19,  25,  32,  37,  42,  47,
      15,  19,  25,  32,  37,  42,  47,  52,  19,  25,  32,  37,  42,  47,  52,  57,
      25,  32,  37,  42,  47,  52,  57,  62,  32,  37,  42,  47,  52,  57,  62,  67},
    // pair 8
    { 14,  10,  11,  14,  19,  25,  34,  45,  14,  11,  14,  19,  25,  34,  45,  53,
      14,  14,  19,  25,  34,  45,  53,  61,  14,  19,  25,  34,  45,  53,  61,  69,
      19,  25,  34,  45,  53,  61,  69,  77,  25,  34,  45,  53,  61,  69,  77,  85,
      34,  45,  53,  61,  69,  77,  85,  93,  45,  53,  61,  69,  77,  85,  93, 101},
};
// Pairs 3, 5, 6, 7 and 8 repeat their luma table here; pairs 0, 1, 2 and 4 have a chroma table of
// their own. In pair 1, row 1, column 0 would take 19 but is held at its column's first entry, 20,
// and column 7 goes one step past the row: 62 + (62 - 27) / 4 = 70.75, stored as 71.
const uint32_t kRdoBaseChroma[kRdoPairs][64] = {
    // pair 0
    { 17,  18,  24,  47,  99,  99,  99,  99,  18,  21,  26,  66,  99,  99,  99,  99,
      24,  26,  56,  99,  99,  99,  99,  99,  47,  66,  99,  99,  99,  99,  99,  99,
      99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,
      99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99},
    // pair 1
    { 20,  19,  22,  27,  26,  33,  49,  62,  20,  22,  27,  27,  33,  49,  62,  71,
      22,  27,  26,  33,  49,  62,  71,  80,  27,  26,  33,  49,  62,  71,  80,  89,
      26,  33,  49,  62,  71,  80,  89,  98,  33,  49,  62,  71,  80,  89,  98, 107,
      49,  62,  71,  80,  89,  98, 107, 116,  62,  71,  80,  89,  98, 107, 116, 125},
    // pair 2
    {  8,  12,  15,  15,  86,  96,  96,  98,  12,  15,  15,  86,  96,  96,  98, 119,
      15,  15,  86,  96,  96,  98, 119, 140,  15,  86,  96,  96,  98, 119, 140, 161,
      86,  96,  96,  98, 119, 140, 161, 182,  96,  96,  98, 119, 140, 161, 182, 203,
      96,  98, 119, 140, 161, 182, 203, 224,  98, 119, 140, 161, 182, 203, 224, 245},
    // pair 3
    { 16,  16,  16,  18,  25,  37,  56,  85,  16,  16,  18,  25,  37,  56,  85, 102,
      16,  18,  25,  37,  56,  85, 102, 119,  18,  25,  37,  56,  85, 102, 119, 136,
      25,  37,  56,  85, 102, 119, 136, 153,  37,  56,  85, 102, 119, 136, 153, 170,
      56,  85, 102, 119, 136, 153, 170, 187,  85, 102, 119, 136, 153, 170, 187, 204},
    // pair 4
    {  9,  10,  17,  19,  62,  89,  91,  97,  10,  17,  19,  62,  89,  91,  97, 117,
      17,  19,  62,  89,  91,  97, 117, 137,  19,  62,  89,  91,  97, 117, 137, 157,
      62,  89,  91,  97, 117, 137, 157, 177,  89,  91,  97, 117, 137, 157, 177, 197,
      91,  97, 117, 137, 157, 177, 197, 217,  97, 117, 137, 157, 177, 197, 217, 237},
    // pair 5
    { 10,  12,  14,  19,  26,  38,  57,  86,  12,  14,  19,  26,  38,  57,  86, 103,
      14,  19,  26,  38,  57,  86, 103, 120,  19,  26,  38,  57,  86, 103, 120, 137,
      26,  38,  57,  86, 103, 120, 137, 154,  38,  57,  86, 103, 120, 137, 154, 171,
      57,  86, 103, 120, 137, 154, 171, 188,  86, 103, 120, 137, 154, 171, 188, 205},
    // pair 6
    {  7,   8,  10,  14,  23,  44,  95, 241,   8,  10,  14,  23,  44,  95, 241, 255,
      10,  14,  23,  44,  95, 241, 255, 255,  14,  23,  44,  95, 241, 255, 255, 255,
      23,  44,  95, 241, 255, 255, 255, 255,  44,  95, 241, 255, 255, 255, 255, 255,
      95, 241, 255, 255, 255, 255, 255, 255, 241, 255, 255, 255, 255, 255, 255, 255},
    // pair 7
    { 15,  11,  11,  12,  15,  19,  25,  32,  15,  11,  12,  15,  19,  25,  32,  37,
      15,  12,  15,  19,  25,  32,  37,  42,  15,  15,  19,  25,  32,  37,  42,  47,
      15,  19,  25,  32,  37,  42,  47,  52,  19,  25,  32,  37,  42,  47,  52,  57,
      25,  32,  37,  42,  47,  52,  57,  62,  32,  37,  42,  47,  52,  57,  62,  67},
    // pair 8
    { 14,  10,  11,  14,  19,  25,  34,  45,  14,  11,  14,  19,  25,  34,  45,  53,
      14,  14,  19,  25,  34,  45,  53,  61,  14,  19,  25,  34,  45,  53,  61,  69,
      19,  25,  34,  45,  53,  61,  69,  77,  25,  34,  45,  53,  61,  69,  77,  85,
      34,  45,  53,  61,  69,  77,  85,  93,  45,  53,  61,  69,  77,  85,  93, 101},
};

namespace {

// Stands for the PSNR of a table that loses nothing. It compares above any source quality in
// RdoAutoRange, and two such neighbours count as equal there.
constexpr double kInf = std::numeric_limits<double>::infinity();
// log10 of 255 squared: the peak signal of an 8-bit sample.
constexpr double kLogPeak = 4.81308036086791;

// Null means the platform's own thread start. It is read without a lock at each start, so set it
// before any table work begins.
RdoThreadStartFn g_threadStart = nullptr;

// Table entries outside the built range read the nearest edge entry of a row instead of running
// past it. The signed 64-bit parameter holds every uint32_t entry unchanged.
uint32_t ClampQ(int64_t q, uint32_t lo, uint32_t hi) {
  if (q < static_cast<int64_t>(lo)) return lo;
  if (q > static_cast<int64_t>(hi)) return hi;
  return static_cast<uint32_t>(q);
}

}  // namespace

void RdoSetThreadStartForTest(RdoThreadStartFn fn) { g_threadStart = fn; }

// All table threads start through here, so a replacement function reaches both RunSlices and
// RdoTablesShared. RunSlices takes a result of 1 as started and anything else as a failure.
int32_t RdoStartThread(ZAVROTELV_ThreadFn fn, void* arg, pthread_t* id) {
  return g_threadStart ? g_threadStart(fn, arg, id) : ZAVROTELV_OsThreadCreate(fn, arg, id);
}

// SetParams only raises maxSampling, so the ones written here are the floor it works from.
void InitImage(RdoImage* image) {
  image->height = 512;
  image->width = 512;
  image->components = 1;
  for (int32_t c = 0; c < kRdoMaxUnits; ++c) {
    image->sampling[c][0] = image->sampling[c][1] = 1;
    image->maxSampling[c][0] = image->maxSampling[c][1] = 1;
  }
}

// The memset drops pointers without freeing them, so a job that already owns tables must go
// through RdoFreeJob first. On a 0 return the defaults are in place, but rateLen stays 0.
int32_t InitPelmRdoJob(PelmRdoJob* job, double maxBpp, int32_t unitsPerBpp) {
  std::memset(job, 0, sizeof *job);
  InitImage(&job->image);
  // Zero asks for the default. With both defaults the axis is 500 * 50 = 25000 steps, and rateLen
  // becomes 25002.
  job->maxBpp = maxBpp == 0.0 ? 50.0 : maxBpp;
  job->unitsPerBpp = unitsPerBpp == 0 ? 500 : unitsPerBpp;
  job->weighted = 0;
  job->units = 1;
  // RdoClampRanges caps coefficient 0 at this value, so its 1..255 range from the loop below
  // shrinks to 1..16 before any table is built.
  job->dcMax = 16;
  for (int32_t u = 0; u < kRdoMaxUnits; ++u) {
    job->unitWeight[u] = 1.0;
    for (int32_t k = 0; k < 64; ++k) {
      job->qmin[u][k] = 1;
      job->qmax[u][k] = 255;
    }
  }
  job->logCombined = 0;
  job->threads = 8;
  job->sliceSize = 16;
  job->combinedMax = -1;
  // The axis must be a positive length the choice tables can be made for.
  if (!(job->maxBpp > 0.0) || !std::isfinite(job->maxBpp) || job->unitsPerBpp <= 0) return 0;
  // The length is worked out and compared as a double, so an oversized product is refused before
  // the cast to int32_t could overflow.
  const double len = std::floor(static_cast<double>(job->unitsPerBpp) * job->maxBpp + 0.5) + 2.0;
  if (!(len <= static_cast<double>(kRdoMaxRateLen))) return 0;
  job->rateLen = static_cast<int32_t>(len);
  return 1;
}

// Turns the image size into block counts and PSNR offsets per unit; InitPelmRdoJob must have run
// first. The factors act as divisors: 640x480 with h = v = 2 gives component 0 80 * 60 = 4800
// blocks and each other component 40 * 30 = 1200. With two units, unit 1 carries both of those,
// 2400 blocks.
void SetParams(PelmRdoJob* job, uint8_t* samples, int32_t width, int32_t height, int32_t h, int32_t v,
               int32_t units) {
  if (units < 1) units = 1;
  if (units > kRdoMaxUnits) units = kRdoMaxUnits;
  if (h < 1) h = 1;
  if (v < 1) v = 1;
  RdoImage* im = &job->image;
  im->width = width;
  im->height = height;
  job->samples = samples;
  job->units = units;
  im->components = units == 1 ? 1 : 3;
  im->sampling[0][0] = im->sampling[0][1] = 1;
  for (int32_t c = 1; c < kRdoMaxUnits; ++c) {
    im->sampling[c][0] = h;
    im->sampling[c][1] = v;
  }
  double compBlocks[kRdoMaxUnits] = {};
  for (int32_t c = 0; c < kRdoMaxUnits; ++c) {
    for (int32_t a = 0; a < 2; ++a)
      if (im->maxSampling[c][a] < im->sampling[c][a]) im->maxSampling[c][a] = im->sampling[c][a];
    // Rows of blocks follow the vertical factor, columns the horizontal one.
    const int64_t rows = (static_cast<int64_t>(height) + 8 * im->maxSampling[c][1] - 1) /
                         (8 * im->maxSampling[c][1]);
    const int64_t cols = (static_cast<int64_t>(width) + 8 * im->maxSampling[c][0] - 1) /
                         (8 * im->maxSampling[c][0]);
    // An empty image yields zero blocks; the logarithms further down test for that.
    compBlocks[c] = rows > 0 && cols > 0 ? static_cast<double>(rows) * static_cast<double>(cols) : 0.0;
  }
  job->totalCoefficients = 0.0;
  // Clears every unit, not just those in use, so a call with fewer units leaves no counts from an
  // earlier one.
  for (int32_t u = 0; u < kRdoMaxUnits; ++u) job->blocks[u] = job->unitCoefficients[u] = 0.0;
  for (int32_t u = 0; u < units && u < im->components; ++u) {
    job->blocks[u] = compBlocks[u];
    // The last unit also carries every further component.
    if (u == units - 1)
      for (int32_t c = u + 1; c < im->components; ++c) job->blocks[u] += compBlocks[c];
  }
  for (int32_t u = 0; u < units; ++u) {
    job->unitCoefficients[u] = job->blocks[u] * 64.0;
    // This is log10(255^2 * N) for N coefficients. The PSNR of a summed squared error e is then 10
    // * (offset - log10(e)), with no division by N for each table.
    job->psnrOffset[u] = (job->unitCoefficients[u] > 0 ? std::log10(job->unitCoefficients[u]) : 0.0) + kLogPeak;
    job->totalCoefficients += job->unitCoefficients[u];
    job->unitWeight[u] = 1.0;
  }
  job->totalOffset = (job->totalCoefficients > 0 ? std::log10(job->totalCoefficients) : 0.0) + kLogPeak;
}

// Completes the 64 records at job->histogram in place and flattens them into binList, the input of
// ErrRow and BitsRow. The unit selects only the block count and the energy slot, so job->histogram
// must already point at that unit's records and SetParams must have set blocks. The list holds one
// unit at a time; the next call replaces it.
int32_t PrepareHistogram(PelmRdoJob* job, int32_t unit) {
  CoefHistogram* recs = job->histogram;
  if (!recs) return 0;
  // All 64 records are checked before the first is changed, so a refusal leaves the histogram as
  // it was.
  for (int32_t k = 0; k < 64; ++k) {
    const CoefHistogram& h = recs[k];
    // The fix-up writes bin 0 of both sides.
    if (h.positiveBins < 1 || h.negativeBins < 1 || !h.positive || !h.negative) return 0;
  }
  const int64_t n = static_cast<int64_t>(job->blocks[unit]);
  int64_t entries = 0;
  for (int32_t k = 0; k < 64; ++k) {
    CoefHistogram& h = recs[k];
    uint64_t s = 0;
    for (uint32_t i = 0; i < h.positiveBins; ++i) s += h.positive[i];
    for (uint32_t i = 0; i < h.negativeBins; ++i) s += h.negative[i];
    // The producers count non-zero values only: the zeros are what is left
    // of the block count. Zeros a producer did count are kept, and a
    // histogram with more counts than blocks (padding blocks) loses none.
    if (s < static_cast<uint64_t>(n)) {
      // With 4800 blocks and 4791 counted values, 9 are missing: 4 go to the positive side and 5
      // to the negative. The split has no effect on the tables, since both zero bins are added
      // together below.
      const int64_t missing = n - static_cast<int64_t>(s);
      const uint64_t p0 = h.positive[0] + static_cast<uint64_t>(missing / 2);
      const uint64_t n0 = h.negative[0] + static_cast<uint64_t>((missing + 1) / 2);
      // The bins are 32 bits wide, so a sum that does not fit stops at the maximum instead of
      // wrapping to a small count.
      h.positive[0] = static_cast<uint32_t>(p0 > 0xFFFFFFFFull ? 0xFFFFFFFFull : p0);
      h.negative[0] = static_cast<uint32_t>(n0 > 0xFFFFFFFFull ? 0xFFFFFFFFull : n0);
    }
    while (h.positiveBins > 1 && h.positive[h.positiveBins - 1] == 0) --h.positiveBins;
    while (h.negativeBins > 1 && h.negative[h.negativeBins - 1] == 0) --h.negativeBins;
    // Counts the list entries needed: one per used non-zero value, plus one per coefficient for
    // the merged zeros. That last one is reserved even when there are no zeros, so the size is an
    // upper bound and at least 64.
    for (uint32_t i = 1; i < h.positiveBins; ++i) entries += h.positive[i] != 0;
    for (uint32_t i = 1; i < h.negativeBins; ++i) entries += h.negative[i] != 0;
    entries += 1;
  }
  ZAVROTELV_OsFree(job->binList);
  job->binList = static_cast<RdoBin*>(ZAVROTELV_OsMalloc(static_cast<size_t>(entries) * sizeof(RdoBin)));
  if (!job->binList) {
    std::fprintf(stderr, "PrepareForErrBpp out of memory\n");
    return 0;
  }
  int64_t at = 0;
  double energy = 0.0;
  for (int32_t k = 0; k < 64; ++k) {
    const CoefHistogram& h = recs[k];
    // Coefficient k owns the entries from binStart[k] up to, but not including, binStart[k + 1].
    job->binStart[k] = at;
    double total = 0.0;
    // Walks the negative side from its largest magnitude down, so the values in the list rise:
    // counts of 3 at -2, 7 at -1, 40 zeros and 6 at 1 become {-2,3}, {-1,7}, {0,40}, {1,6}.
    // BitsRow relies on this order to find equal levels side by side. With a single bin, i starts
    // at 0 and the loop does not run.
    for (uint32_t i = h.negativeBins - 1; i >= 1; --i)
      if (h.negative[i]) job->binList[at++] = {-static_cast<int32_t>(i), h.negative[i]};
    // Two full 32-bit bins can exceed 32 bits, so the sum is taken in 64.
    const uint64_t zeros = static_cast<uint64_t>(h.negative[0]) + h.positive[0];
    if (zeros) job->binList[at++] = {0, zeros};
    for (uint32_t i = 1; i < h.positiveBins; ++i)
      if (h.positive[i]) job->binList[at++] = {static_cast<int32_t>(i), h.positive[i]};
    for (int64_t b = job->binStart[k]; b < at; ++b) {
      const double v = job->binList[b].value;
      const double c = static_cast<double>(job->binList[b].count);
      total += c;
      // The energy is the squared error that would result if every coefficient were quantised to
      // zero.
      energy += v * v * c;
    }
    job->binTotal[k] = total;
  }
  // The closing entry lets coefficient 63 find its end through binStart[k + 1] like the others.
  job->binStart[64] = at;
  job->unitEnergy[unit] = energy;
  return 1;
}

// Afterwards every unit holds 1 <= qmin <= qmax <= cap, where the cap is dcMax for coefficient 0
// and 255 elsewhere. With dcMax 16, a range of 20..40 on coefficient 0 becomes 16..16. Running it
// again changes nothing.
void RdoClampRanges(PelmRdoJob* job) {
  if (job->dcMax < 1) job->dcMax = 1;
  if (job->dcMax > 255) job->dcMax = 255;
  for (int32_t u = 0; u < kRdoMaxUnits; ++u)
    for (int32_t k = 0; k < 64; ++k) {
      const uint32_t cap = k == 0 ? job->dcMax : 255;
      uint32_t lo = job->qmin[u][k], hi = job->qmax[u][k];
      if (lo < 1) lo = 1;
      if (lo > cap) lo = cap;
      if (hi > cap) hi = cap;
      // Comes after both caps: an inverted range collapses to the single quantiser lo, so each row
      // keeps at least one candidate.
      if (hi < lo) hi = lo;
      job->qmin[u][k] = lo;
      job->qmax[u][k] = hi;
    }
}

// Allocates zeroed rows for one unit; SetIntErr and SetIntBpp or RdoTablesShared fill them. Bit
// rows are kept per unit, but there is one set of error rows, so preparing another unit discards
// the errors of the one before. Anything needing those errors must be read first.
int32_t PrepareForErrBpp(PelmRdoJob* job, int32_t unit) {
  RdoClampRanges(job);
  // Row 0 points at the start of the block that holds all 64 rows, so freeing it frees them all.
  // The pointers are cleared at once so that a failed allocation below leaves none dangling.
  ZAVROTELV_OsFree(job->bits[unit][0]);
  for (int32_t k = 0; k < 64; ++k) job->bits[unit][k] = nullptr;
  ZAVROTELV_OsFree(job->err[0]);
  for (int32_t k = 0; k < 64; ++k) job->err[k] = nullptr;
  size_t total = 0;
  // Each row has qmax + 1 entries so that it can be indexed by the quantiser itself; entries below
  // qmin stay zero and are not read. With qmax 16 for coefficient 0 and 255 for the rest, that is
  // 17 + 63 * 256 = 16145 entries.
  for (int32_t k = 0; k < 64; ++k) total += job->qmax[unit][k] + 1;
  uint32_t* bits = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(total * sizeof(uint32_t)));
  double* err = static_cast<double*>(ZAVROTELV_OsMalloc(total * sizeof(double)));
  if (!bits || !err) {
    std::fprintf(stderr, "PrepareForErrBpp out of memory\n");
    ZAVROTELV_OsFree(bits);
    ZAVROTELV_OsFree(err);
    return 0;
  }
  std::memset(bits, 0, total * sizeof(uint32_t));
  std::memset(err, 0, total * sizeof(double));
  size_t at = 0;
  for (int32_t k = 0; k < 64; ++k) {
    job->bits[unit][k] = bits + at;
    job->err[k] = err + at;
    at += job->qmax[unit][k] + 1;
    // Keeps the range the rows were built for. RdoAutoRange and setTableMaxRange may change qmin
    // and qmax afterwards, and lookups must still stay inside the existing rows.
    job->tableMin[unit][k] = job->qmin[unit][k];
    job->tableMax[unit][k] = job->qmax[unit][k];
  }
  // Records whose errors the shared err rows hold.
  job->tableUnit = unit;
  return 1;
}

namespace {

void SliceBounds(const PelmRdoJob* job, int32_t slice, int32_t* k0, int32_t* k1) {
  // A size of 24 gives slices 0..24, 24..48 and 48..64, the last cut short. A slice number past
  // the end gives the empty range 64..64.
  const int32_t size = job->sliceSize < 1 ? 64 : (job->sliceSize > 64 ? 64 : job->sliceSize);
  *k0 = slice * size;
  *k1 = *k0 + size > 64 ? 64 : *k0 + size;
  if (*k0 > 64) *k0 = 64;
}

// floor(n / q) by one multiply for the quantisers 1..255: the tables take
// a division per bin and quantiser, and a 64-bit one is a library call on
// ARMv7. With m = ceil(2^32 / q), (n * m) >> 32 is exact for n < 2^24
// (the error n * (m * q - 2^32) / 2^32 stays below 1 / q there).
struct Divider {
  Divider() = default;
  // For d = 3, m is 1431655766, and 8 * m shifted right by 32 gives 2. Rounding m up matters:
  // rounded down, exact multiples such as 3 / 3 would come out one too low.
  explicit Divider(uint32_t d) : q(d), m(((uint64_t{1} << 32) + d - 1) / d) {}
  uint32_t operator()(uint32_t n) const {
    // Below 2^24 the product stays within 2^56, so it fits 64 bits. Larger values take the plain
    // division, because the multiply is not proven exact for them.
    return n < (1u << 24) ? static_cast<uint32_t>((n * m) >> 32) : n / q;
  }
  uint32_t q = 1;
  uint64_t m = uint64_t{1} << 32;
};

constexpr int kQuantisersPerWalk = 4;

// |value| of a bin (at most 2^24 + 1, the largest count array's index).
inline uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// The error row of coefficient k at every quantiser of its range.
void ErrRow(PelmRdoJob* job, int32_t unit, int32_t k) {
  // A row reads the shared bin list and writes its own k alone, so different coefficients can run
  // on different threads without a lock.
  const RdoBin* first = job->binList + job->binStart[k];
  const RdoBin* last = job->binList + job->binStart[k + 1];
  double* row = job->err[k];
  const uint32_t qmax = job->tableMax[unit][k];
  // Four quantisers per walk over the bins: four sums that do not wait
  // on each other, each still added up in bin order.
  for (uint32_t q0 = job->tableMin[unit][k]; q0 <= qmax; q0 += kQuantisersPerWalk) {
    uint32_t q[kQuantisersPerWalk], half[kQuantisersPerWalk];
    Divider div[kQuantisersPerWalk];
    double e[kQuantisersPerWalk];
    for (int j = 0; j < kQuantisersPerWalk; ++j) {
      // For a range of 1..6 the second walk holds 5, 6, 6, 6 and stores the first two sums.
      q[j] = q0 + j <= qmax ? q0 + j : qmax;  // past the range: a repeat, not stored
      half[j] = q[j] / 2;
      div[j] = Divider(q[j]);
      e[j] = 0.0;
    }
    for (const RdoBin* b = first; b < last; ++b) {
      const uint32_t a = Magnitude(b->value);
      const double count = static_cast<double>(b->count);
      for (int j = 0; j < kQuantisersPerWalk; ++j) {
        // Rounds to the nearest multiple of q, with ties going up: for q = 4, a value of 10 gives
        // (10 + 2) / 4 = 3 and returns as 12, an error of 4 per count, while 9 returns as 8. The
        // magnitude is enough because the error is squared.
        const uint32_t rec = q[j] * div[j](a + half[j]);
        // The rebuilt value can be larger than a, so the difference has to be signed.
        const double d = static_cast<double>(static_cast<int64_t>(a) - static_cast<int64_t>(rec));
        e[j] += d * d * count;
      }
    }
    for (int j = 0; j < kQuantisersPerWalk && q0 + j <= qmax; ++j)
      row[q0 + j] = job->weighted ? e[j] * job->weight[k] : e[j];
  }
}

// The bit row of coefficient k at every quantiser of its range.
void BitsRow(PelmRdoJob* job, int32_t unit, int32_t k) {
  // Converts bits per block into rate units, where unitsPerBpp units make one bit per pixel and a
  // block has 64 pixels. At 500 units, one bit per block is 7.8125 and is stored as 8.
  const double scale = static_cast<double>(job->unitsPerBpp) / 64.0;
  const RdoBin* first = job->binList + job->binStart[k];
  const RdoBin* last = job->binList + job->binStart[k + 1];
  uint32_t* row = job->bits[unit][k];
  // The count of all values (the block count once the zeros are filled
  // in); a larger histogram than the image still gives no negative bits.
  const double total = job->binTotal[k];
  const uint32_t qmax = job->tableMax[unit][k];
  // An empty coefficient has no bins, so this return also keeps the code below from reading
  // through first.
  if (!(total > 0.0)) {
    for (uint32_t q = job->tableMin[unit][k]; q <= qmax; ++q) row[q] = 0;
    return;
  }
  const double logTotal = std::log10(total);
  const double weight = job->unitWeight[unit];
  // Four quantisers per walk, as in ErrRow; the bins run from the most
  // negative value up, so a level ends where the next bin's level differs.
  for (uint32_t q0 = job->tableMin[unit][k]; q0 <= qmax; q0 += kQuantisersPerWalk) {
    uint32_t half[kQuantisersPerWalk];
    Divider div[kQuantisersPerWalk];
    double entropy[kQuantisersPerWalk], c[kQuantisersPerWalk];
    int64_t level[kQuantisersPerWalk];
    // The first bin opens the first level, so the walk below starts at the second bin and has no
    // special case for "no level yet".
    const uint32_t a0 = Magnitude(first->value);
    for (int j = 0; j < kQuantisersPerWalk; ++j) {
      const uint32_t q = q0 + j <= qmax ? q0 + j : qmax;  // past the range: a repeat, not stored
      half[j] = q / 2;
      div[j] = Divider(q);
      entropy[j] = 0.0;
      c[j] = static_cast<double>(first->count);
      const int64_t l = div[j](a0 + half[j]);
      // Levels carry the sign so that -1 and 1 stay apart, while a negative value that rounds to 0
      // joins the zeros. For q = 4 the values -3, -1, 0, 1, 2 fall on levels -1, 0, 0, 0, 1.
      level[j] = first->value < 0 ? -l : l;
    }
    for (const RdoBin* b = first + 1; b < last; ++b) {
      const uint32_t a = Magnitude(b->value);
      const double count = static_cast<double>(b->count);
      for (int j = 0; j < kQuantisersPerWalk; ++j) {
        int64_t l = div[j](a + half[j]);
        if (b->value < 0) l = -l;
        if (l != level[j]) {
          // Adds -p * log2(p) for the finished level, with p = c / total; 0.30103 is log10(2) and
          // turns the logarithm into bits. A level holding a quarter of all values adds 0.25 *
          // 0.60206 / 0.30103 = 0.5 bit.
          entropy[j] += c[j] * (logTotal - std::log10(c[j])) * weight / total / 0.30103;
          c[j] = 0.0;
        }
        level[j] = l;
        c[j] += count;
      }
    }
    for (int j = 0; j < kQuantisersPerWalk && q0 + j <= qmax; ++j) {
      double e = entropy[j];
      // No later bin closes the last level, so it is added here. With every value on one level, c
      // equals total and the row entry is 0.
      if (c[j] > 0.0) e += c[j] * (logTotal - std::log10(c[j])) * weight / total / 0.30103;
      // Rounding can leave a tiny negative sum, and the negated test also turns a NaN into 0, so
      // the conversion to unsigned below stays defined.
      if (!(e > 0.0)) e = 0.0;
      double units = e * scale + 0.5;
      if (units > 2147483647.0) units = 2147483647.0;
      row[q0 + j] = static_cast<uint32_t>(units);
    }
  }
}

}  // namespace

// Fills the error rows of one slice from the current bin list. PrepareHistogram and
// PrepareForErrBpp must both have run for this unit, since the list and the error rows belong to
// the unit prepared last.
void SetIntErr(PelmRdoJob* job, int32_t unit, int32_t slice) {
  int32_t k0, k1;
  SliceBounds(job, slice, &k0, &k1);
  for (int32_t k = k0; k < k1; ++k) ErrRow(job, unit, k);
}

void SetIntBpp(PelmRdoJob* job, int32_t unit, int32_t slice) {
  int32_t k0, k1;
  SliceBounds(job, slice, &k0, &k1);
  for (int32_t k = k0; k < k1; ++k) BitsRow(job, unit, k);
}

namespace {

using SliceFn = void (*)(PelmRdoJob*, int32_t, int32_t);

void* ErrWorker(void* p) {
  RdoTask* t = static_cast<RdoTask*>(p);
  SetIntErr(t->job, t->unit, t->slice);
  return nullptr;
}

void* BppWorker(void* p) {
  RdoTask* t = static_cast<RdoTask*>(p);
  SetIntBpp(t->job, t->unit, t->slice);
  return nullptr;
}

// Slices 0 .. n-2 on threads, the last on the caller; a slice whose thread
// cannot start runs here. Joined in order.
void RunSlices(PelmRdoJob* job, int32_t unit, SliceFn fn, ZAVROTELV_ThreadFn worker) {
  // Must give the same size as SliceBounds, or the slices would leave out or repeat coefficients.
  // The smallest size, 1, gives 64 slices, which is what the arrays below can hold.
  const int32_t size = job->sliceSize < 1 ? 64 : (job->sliceSize > 64 ? 64 : job->sliceSize);
  const int32_t slices = (64 + size - 1) / size;
  // job->threads only switches threading on; the number of threads follows from the slice size.
  // With a size of 16 there are four slices: three threads and the caller.
  if (job->threads < 2 || slices < 2) {
    for (int32_t s = 0; s < slices; ++s) fn(job, unit, s);
    return;
  }
  // The tasks live on this stack frame and the threads hold pointers into it, so every started
  // thread is joined before the function returns.
  RdoTask tasks[64];
  pthread_t ids[64];
  bool started[64] = {};
  for (int32_t s = 0; s + 1 < slices; ++s) {
    tasks[s] = {job, nullptr, unit, s, 1};
    started[s] = RdoStartThread(worker, &tasks[s], &ids[s]) == 1;
    if (!started[s]) fn(job, unit, s);
  }
  fn(job, unit, slices - 1);
  for (int32_t s = 0; s + 1 < slices; ++s)
    if (started[s]) ZAVROTELV_OsThreadWait(ids[s], 0xFFFFFFFFu);
}

}  // namespace

// These wrappers give the workers, which are local to this file, a name that other code can pass
// as a thread function; task must point at a filled RdoTask.
void* SetIntErrWorker(void* task) { return ErrWorker(task); }
void* SetIntBppWorker(void* task) { return BppWorker(task); }
void SetIntErrMT(PelmRdoJob* job, int32_t unit) { RunSlices(job, unit, SetIntErr, ErrWorker); }
void SetIntBppMT(PelmRdoJob* job, int32_t unit) { RunSlices(job, unit, SetIntBpp, BppWorker); }

namespace {

// One row pair (error and bits) of one job's unit.
struct RowItem {
  PelmRdoJob* job;
  int32_t unit, k;
  // Bins times quantisers, the number of inner steps a row takes, which is used only to order the
  // rows.
  uint64_t cost;
};

void RowPair(void* items, int32_t i) {
  const RowItem& it = static_cast<const RowItem*>(items)[i];
  ErrRow(it.job, it.unit, it.k);
  BitsRow(it.job, it.unit, it.k);
}

}  // namespace

// Builds the rows of up to two jobs from one pool of at most 128 items; further jobs are ignored.
// Each job must already be through PrepareHistogram and PrepareForErrBpp for its unit. Two entries
// must not name the same job with different units, because both would write the same error rows.
void RdoTablesShared(PelmRdoJob* const* jobs, const int32_t* units, int32_t n, int32_t threads) {
  RowItem items[2 * 64];
  int32_t count = 0;
  for (int32_t j = 0; j < n && j < 2; ++j)
    for (int32_t k = 0; k < 64; ++k) {
      PelmRdoJob* job = jobs[j];
      const int32_t u = units[j];
      const uint64_t bins = static_cast<uint64_t>(job->binStart[k + 1] - job->binStart[k]);
      // The range is inclusive, hence the + 1: 200 bins over 1..255 cost 200 * 255 = 51000.
      const uint64_t qs = job->tableMax[u][k] >= job->tableMin[u][k] ? job->tableMax[u][k] - job->tableMin[u][k] + 1 : 0;
      items[count++] = {job, u, k, bins * qs};
    }
  // The dearest rows first, so that no thread starts a long one last.
  std::stable_sort(items, items + count, [](const RowItem& a, const RowItem& b) { return a.cost > b.cost; });
  TELV_RunInTurn(count, threads, RowPair, items, RdoStartThread);
}

// The sum is in rate units. Each entry was rounded on its own, so the total can differ from the
// exact entropy by up to half a unit per coefficient, 32 in all.
double RdoTableBits(const PelmRdoJob* job, int32_t unit, const uint32_t table[64]) {
  double sum = 0.0;
  for (int32_t k = 0; k < 64; ++k) {
    const uint32_t q = ClampQ(table[k], job->tableMin[unit][k], job->tableMax[unit][k]);
    sum += job->bits[unit][k][q];
  }
  return sum;
}

// Reads the shared error rows, so the result belongs to the unit prepared last; unit selects only
// the clamping range.
double RdoTableErr(const PelmRdoJob* job, int32_t unit, const uint32_t table[64]) {
  double sum = 0.0;
  for (int32_t k = 0; k < 64; ++k) {
    const uint32_t q = ClampQ(table[k], job->tableMin[unit][k], job->tableMax[unit][k]);
    sum += job->err[k][q];
  }
  return sum;
}

// Follows the usual JPEG quality scale. q must lie in 1..100: 0 would divide by zero, and above
// 100 the unsigned subtraction wraps. At q = 75 the scale is 50 and a base of 16 becomes 850 / 100
// = 8; at q = 10 the scale is 500 and 61 becomes 305, capped to 255.
void RdoScaledPair(int32_t pair, int32_t unit, int32_t q, uint32_t out[64]) {
  const uint32_t* base = unit == 0 ? kRdoBaseLuma[pair] : kRdoBaseChroma[pair];
  const uint32_t scale = q < 50 ? 5000u / static_cast<uint32_t>(q) : 200u - 2u * static_cast<uint32_t>(q);
  for (int32_t k = 0; k < 64; ++k) {
    uint32_t t = (base[k] * scale + 50) / 100;
    out[k] = t < 1 ? 1 : (t > 255 ? 255 : t);
  }
}

// Fills entries 1 to 99 for one base pair from the finished tables; entry 0 is a placeholder. Both
// arrays are indexed by quality, and RdoAutoRange searches them in that form.
void RdoPredict(PelmRdoJob* job, int32_t unit, int32_t pair, double rate[100], double psnr[100]) {
  rate[0] = psnr[0] = 0.0;
  for (int32_t q = 99; q >= 1; --q) {
    uint32_t t[64];
    RdoScaledPair(pair, unit, q, t);
    rate[q] = RdoTableBits(job, unit, t);
    const double e = RdoTableErr(job, unit, t);
    psnr[q] = e > 0.0 ? 10.0 * (job->psnrOffset[unit] - std::log10(e)) : kInf;
  }
}

// Must run while this unit's error rows are current. RdoAutoRange later reads srcErr, and the zero
// stored for a missing table makes it assume a fixed source quality.
void RdoRateSource(PelmRdoJob* job, int32_t unit, const uint32_t* table) {
  if (!table) {
    job->srcBits[unit] = job->srcErr[unit] = 0.0;
    return;
  }
  job->srcBits[unit] = RdoTableBits(job, unit, table);
  job->srcErr[unit] = RdoTableErr(job, unit, table);
}

// The widest quantisers a target search looks at, natural order.
static const uint32_t kRdoCeiling[64] = {
    16, 16, 24, 32, 40,  48,  56,  64,  16, 24, 32, 40, 48,  56,  64,  64,
    24, 32, 40, 48, 56,  64,  64,  96,  32, 40, 48, 56, 64,  64,  96,  96,
    40, 48, 56, 64, 64,  96,  96,  112, 48, 56, 64, 64, 96,  96,  112, 128,
    56, 64, 64, 96, 96,  112, 128, 128, 64, 64, 96, 96, 112, 128, 128, 128};

// Mode 0 with a reference searches from 5 below to 10 above each entry: 24 gives 19..34 and 3
// gives 1..13. Mode 11 allows 1..128. Everything else, including mode 0 without a reference, uses
// the ceiling table plus 10. Units after the first share the chroma reference.
void setTableMaxRange(PelmRdoJob* job, const uint32_t* refLuma, const uint32_t* refChroma, double /*maxBpp*/,
                      int32_t /*unitsPerBpp*/, int32_t rangeMode) {
  for (int32_t u = 0; u < kRdoMaxUnits; ++u) {
    const uint32_t* ref = u == 0 ? refLuma : refChroma;
    for (int32_t k = 0; k < 64; ++k) {
      if (rangeMode == 0 && ref) {
        const uint32_t e = ref[k] > 255 ? 255 : ref[k];
        // The values are unsigned, so small entries are caught before the subtraction could wrap.
        job->qmin[u][k] = e <= 5 ? 1 : e - 5;
        job->qmax[u][k] = e + 10;
      } else if (rangeMode == 11) {
        job->qmin[u][k] = 1;
        job->qmax[u][k] = 128;
      } else {
        job->qmin[u][k] = 1;
        job->qmax[u][k] = kRdoCeiling[k] + 10;
      }
    }
  }
  // Trims what the loop leaves too wide, such as 255 + 10 or a first coefficient above dcMax.
  RdoClampRanges(job);
}

// Picks a quality for the base pair by comparing its predicted rate and PSNR with the source and
// the reference, then sets the unit's search range around the pair scaled to that quality. Needs
// this unit's finished tables, srcErr from RdoRateSource and, for pairs below kRdoPredPairs,
// predictions already stored in the job. A bad baseSet returns 0 and leaves the ranges alone.
int32_t RdoAutoRange(PelmRdoJob* job, int32_t unit, const uint32_t ref[64], const uint32_t* current,
                     const uint32_t* refLuma, int32_t baseSet) {
  if (baseSet < 0 || baseSet >= kRdoPairs) return 0;
  double localRate[100], localPsnr[100];
  const double* R = localRate;
  const double* P = localPsnr;
  if (baseSet < kRdoPredPairs) {
    R = job->predRate[unit][baseSet];
    P = job->predPsnr[unit][baseSet];
  } else {
    RdoPredict(job, unit, baseSet, localRate, localPsnr);
  }
  // a. The source's quality and the reference rate.
  const double threshold = job->srcErr[unit] > 0.0 ? std::log10(job->srcErr[unit]) : 0.0;
  // Without a source error there is nothing to measure, so 55 dB is assumed; a nearly lossless
  // source is held to 70.
  double S = threshold == 0.0 ? 55.0 : 10.0 * (job->psnrOffset[unit] - threshold);
  if (S > 70.0) S = 70.0;
  const double rRef = RdoTableBits(job, unit, ref);
  // b. Shares of the reference rate.
  double a = 0.85, b = 0.3;
  if (unit == 0) {
    a = 0.9;
    b = 0.25;
    // If the current table's quality is under 95 % of the reference's, a smaller share is enough:
    // qualities of 70 and 80 give 0.875, so a drops to 0.85.
    if (current && refLuma && rdGetQuality(current) / rdGetQuality(refLuma) < 0.95) a = 0.85;
  }
  // A flat reference (no rate at all) accepts every share.
  auto share = [rRef](double r, double s) { return rRef > 0.0 ? r / rRef >= s : true; };
  // c. The first quality that is good enough for its rate.
  int32_t c = 97;
  // Stops at 96 because the test reads q + 1; if no quality passes, c keeps its starting value of
  // 97.
  for (int32_t q = 10; q <= 96; ++q) {
    // Up to the source's quality, the next step must reach share a of the reference rate. Above
    // it, share b is enough, provided the next step still changes the PSNR and costs more. For
    // unit 0 with a reference rate of 2000, that means R[q + 1] >= 1800 or R[q] >= 500.
    const bool ok = P[q] <= S ? share(R[q + 1], a) : (P[q] != P[q + 1] && R[q] < R[q + 1] && share(R[q], b));
    if (ok) {
      c = q;
      break;
    }
  }
  // d. Never below the floor when a better quality reaches it.
  const double F = unit == 0 ? 37.0 : 40.0;
  if (P[c] < F) {
    int32_t cand = c;
    double best = P[c];
    // Climbs through qualities that do not lower the PSNR and stops at the first one on the floor,
    // unless the next step also meets the floor at no extra rate. If none reaches the floor, the
    // best PSNR found is taken. From c = 60 with 35, 36.5 and 37.2 dB, unit 0 normally ends at 62.
    for (int32_t j = c; j <= 97; ++j) {
      if (P[j] < best) continue;
      cand = j;
      best = P[j];
      if (P[j] >= F && !(R[j + 1] <= R[j] && P[j + 1] >= F)) break;
    }
    c = cand;
  }
  // e, f. Ranges around the base pair at that quality.
  const uint32_t Q = static_cast<uint32_t>(c < 95 ? c : 95);
  // The same scale as in RdoScaledPair. Q lies in 10..95 here, so the division has no zero case
  // and the scale is at least 10.
  const uint32_t scale = Q < 50 ? 5000u / Q : (100u - Q) * 2u;
  const uint32_t* base = unit == 0 ? kRdoBaseLuma[baseSet] : kRdoBaseChroma[baseSet];
  for (int32_t k = 0; k < 64; ++k) {
    uint32_t t = (base[k] * scale + 50u) / 100u;
    // The range is centred no finer than the reference entry, even where the scaled base pair is
    // smaller.
    if (ref[k] > t) t = ref[k];
    if (t > 255) t = 255;
    const double td = t;
    const bool low = kNaturalOrder[k] <= 31;
    double lo, hi;
    // For t = 24, unit 0 gets 16..31, or 16..36 where low is false; other units get 19..34 or
    // 21..38.
    if (unit == 0) {
      lo = std::trunc(0.7 * td);
      hi = low ? std::trunc(1.3 * td + 0.5) : std::trunc(1.5 * td + 0.5);
    } else {
      lo = low ? std::trunc(0.8 * td) : std::trunc(0.9 * td);
      hi = low ? std::trunc(1.4 * td + 0.5) : std::trunc(1.6 * td);
    }
    // For a t of 1 the lower end truncates to 0; RdoClampRanges below lifts it back to 1.
    job->qmin[unit][k] = static_cast<uint32_t>(lo);
    job->qmax[unit][k] = static_cast<uint32_t>(hi > 255.0 ? 255.0 : hi);
  }
  RdoClampRanges(job);
  return 1;
}

// Inverts the quality scale by averaging each entry as a percentage of the standard luma table.
// Entries at half the standard average 50 and give 75; entries at double average 200 and give 25.
// The result is above zero for every table, so the ratio in RdoAutoRange has no zero divisor.
double rdGetQuality(const uint32_t* table) {
  double sum = 0.0;
  bool allOnes = true;
  for (int32_t k = 0; k < 64; ++k) {
    if (table[k] != 1) allOnes = false;
    // A zero entry is no valid quantiser, so it counts as a very coarse one and pulls the quality
    // down.
    sum += table[k] == 0 ? 999.99 : static_cast<double>(table[k]) * 100.0 / kRdoBaseLuma[0][k];
  }
  // All ones is the finest table possible, yet its average is above zero and the formula would
  // give slightly less than 100.
  if (allOnes) return 100.0;
  const double m = sum / 64.0;
  return m > 100.0 ? 5000.0 / m : (200.0 - m) / 2.0;
}

// Releases the tables and the bin list and clears their pointers, so the job can be prepared
// again. The histogram and the samples are not freed here and stay with the caller.
void RdoFreeJob(PelmRdoJob* job) {
  for (int32_t u = 0; u < kRdoMaxUnits; ++u) {
    // The rows share one block that starts at row 0, so the row pointers are only cleared, not
    // freed one by one.
    ZAVROTELV_OsFree(job->choice[u][0]);
    ZAVROTELV_OsFree(job->bits[u][0]);
    ZAVROTELV_OsFree(job->curve[u]);
    job->curve[u] = nullptr;
    for (int32_t k = 0; k < 64; ++k) job->choice[u][k] = nullptr, job->bits[u][k] = nullptr;
  }
  ZAVROTELV_OsFree(job->err[0]);
  for (int32_t k = 0; k < 64; ++k) job->err[k] = nullptr;
  for (int32_t i = 0; i < kRdoMaxUnits - 1; ++i) {
    ZAVROTELV_OsFree(job->split[i]);
    job->split[i] = nullptr;
  }
  ZAVROTELV_OsFree(job->combined);
  job->combined = nullptr;
  ZAVROTELV_OsFree(job->binList);
  job->binList = nullptr;
}

// Expects the full set of 128 records, each with its two arrays; it also takes the half-built set
// that pelm_new_histograms passes when an allocation fails.
void pelm_free_histograms(CoefHistogram* records) {
  if (!records) return;
  for (int i = 0; i < 128; i++) {
    ZAVROTELV_OsFree(records[i].positive);
    ZAVROTELV_OsFree(records[i].negative);
  }
  ZAVROTELV_OsFree(records);
}

// calloc: the bins come zeroed from the system, not written twice.
CoefHistogram* pelm_new_histograms() {
  // The zeroed records matter for the failure path as well: arrays not yet allocated are null when
  // the set is freed. PrepareHistogram reads 64 records at a time, so 128 hold two such sets.
  CoefHistogram* r = static_cast<CoefHistogram*>(std::calloc(128, sizeof(CoefHistogram)));
  if (!r) return nullptr;
  for (int i = 0; i < 128; i++) {
    r[i].positive = static_cast<uint32_t*>(std::calloc(kPelmHistogramBins, sizeof(uint32_t)));
    r[i].negative = static_cast<uint32_t*>(std::calloc(kPelmHistogramBins, sizeof(uint32_t)));
    if (!r[i].positive || !r[i].negative) {
      pelm_free_histograms(r);
      return nullptr;
    }
    // PrepareHistogram later lowers these counts to the last used bin while the arrays keep their
    // full size, so a set that is filled again needs the counts restored first.
    r[i].positiveBins = r[i].negativeBins = kPelmHistogramBins;
  }
  return r;
}
