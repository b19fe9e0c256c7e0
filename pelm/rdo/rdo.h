// pelm/rdo/rdo.h — the rate-distortion job: per unit (luma, chroma) error and
// bit tables over every candidate quantiser, the best-distortion curve over
// a discrete rate axis, and the target search that reads tables back out.
#pragma once
#include <cstdint>
#include <pthread.h>

#include "pelm_os.h"
#include "pelm_rdo.h"
#include "pelm_types.h"

constexpr int32_t kRdoMaxUnits = 5;
constexpr int32_t kRdoPairs = 9;       // base table pairs
constexpr int32_t kRdoPredPairs = 5;   // pairs whose predictions are kept
// Longest rate axis accepted: 64 choice bytes per entry and unit.
constexpr int64_t kRdoMaxRateLen = 1 << 22;

struct RdoImage {
  int32_t height, width, components;
  int32_t sampling[kRdoMaxUnits][2];     // h, v divisors per component
  int32_t maxSampling[kRdoMaxUnits][2];
};

// One histogram value with its count, sorted by signed value.
struct RdoBin {
  int32_t value;
  uint64_t count;
};

struct PelmRdoJob {
  RdoImage image;
  int32_t blocksPerMcu, mcuCols, mcuRows;
  int16_t* coefficients;
  uint8_t* samples;
  int32_t units;
  double maxBpp;
  int32_t unitsPerBpp;
  double* curve[kRdoMaxUnits];
  int32_t rmin[kRdoMaxUnits], rmax[kRdoMaxUnits];
  double* combined;
  int32_t combinedMin, combinedMax;
  int32_t* split[kRdoMaxUnits - 1];
  uint8_t* choice[kRdoMaxUnits][64];
  double* err[64];
  uint32_t* bits[kRdoMaxUnits][64];
  uint32_t weighted;
  double weight[64];
  double unitWeight[kRdoMaxUnits];
  double unitEnergy[kRdoMaxUnits];
  double totalEnergy;
  double psnrOffset[kRdoMaxUnits];
  double totalOffset;
  double unitCoefficients[kRdoMaxUnits];
  double totalCoefficients;
  double blocks[kRdoMaxUnits];
  CoefHistogram* histogram;
  uint32_t qmin[kRdoMaxUnits][64];
  uint32_t qmax[kRdoMaxUnits][64];
  uint32_t dcMax;
  // Predicted rate and PSNR of base pair p scaled at quality q (1..99).
  double predRate[kRdoMaxUnits][kRdoPredPairs][100];
  double predPsnr[kRdoMaxUnits][kRdoPredPairs][100];
  double srcBits[kRdoMaxUnits], srcErr[kRdoMaxUnits];
  double psnrTarget[kRdoMaxUnits];
  double bppPercent;
  double sizeTarget;
  uint32_t logCombined;
  int32_t threads;
  int32_t sliceSize;

  // Kept by the implementation beyond the record above.
  int32_t rateLen;
  // Quantisers for which bits[u][k] and err[k] hold values: lookups of
  // given tables are clamped into this range.
  uint32_t tableMin[kRdoMaxUnits][64], tableMax[kRdoMaxUnits][64];
  // The unit's histogram as sorted (value, count) lists, per coefficient.
  RdoBin* binList;
  int64_t binStart[65];
  double binTotal[64];  // sum of counts per coefficient after the fix-up
  // Unit whose tables this job computed (the error block belongs to it).
  int32_t tableUnit;
};

struct RdoTask {
  PelmRdoJob* job;
  PelmRdoRequest* request;
  int32_t unit;
  int32_t slice;
  int32_t result;  // 1 done, 0 failed
};

// Thread start used by every worker here; tests replace it to see that a
// slice whose thread cannot start runs on the caller.
using RdoThreadStartFn = int32_t (*)(ZAVROTELV_ThreadFn fn, void* arg, pthread_t* id);
void RdoSetThreadStartForTest(RdoThreadStartFn fn);  // null restores the OS layer's
int32_t RdoStartThread(ZAVROTELV_ThreadFn fn, void* arg, pthread_t* id);

// Base table pairs, natural order; pair 0 is the standard pair.
extern const uint32_t kRdoBaseLuma[kRdoPairs][64];
extern const uint32_t kRdoBaseChroma[kRdoPairs][64];

void InitImage(RdoImage* image);
// 1 on success; 0 when maxBpp or unitsPerBpp give no usable rate axis.
int32_t InitPelmRdoJob(PelmRdoJob* job, double maxBpp, int32_t unitsPerBpp);
void SetParams(PelmRdoJob* job, uint8_t* samples, int32_t width, int32_t height, int32_t h, int32_t v,
               int32_t units);

// Per-unit body: histogram, tables, predictions, ranges, programme.
int32_t runOptimize(RdoTask* task);
// Its two halves, for a driver that computes the tables itself between
// them: the histogram and the table blocks (result 1 when ready); what
// follows the tables (result 1 when done).
int32_t RdoPrepareUnit(RdoTask* task);
int32_t RdoFinishUnit(RdoTask* task);

// Histogram fix-up and the sorted value lists; 0 for an unusable histogram
// or out of memory.
int32_t PrepareHistogram(PelmRdoJob* job, int32_t unit);
int32_t PrepareForErrBpp(PelmRdoJob* job, int32_t unit);
void SetIntErr(PelmRdoJob* job, int32_t unit, int32_t slice);
void SetIntBpp(PelmRdoJob* job, int32_t unit, int32_t slice);
void SetIntErrMT(PelmRdoJob* job, int32_t unit);
void SetIntBppMT(PelmRdoJob* job, int32_t unit);
void* SetIntErrWorker(void* task);
void* SetIntBppWorker(void* task);
// The error and bit tables of n (at most 2) jobs' units at once, after
// PrepareForErrBpp: `threads` threads, the caller among them, take the
// rows one by one, the dearest first. The tables are those of the slices.
void RdoTablesShared(PelmRdoJob* const* jobs, const int32_t* units, int32_t n, int32_t threads);

// Rate and error of a table for the unit, each entry clamped into the
// computed quantiser range.
double RdoTableBits(const PelmRdoJob* job, int32_t unit, const uint32_t table[64]);
double RdoTableErr(const PelmRdoJob* job, int32_t unit, const uint32_t table[64]);
// Base pair `pair` scaled at quality q by the usual IJG rule, into out.
void RdoScaledPair(int32_t pair, int32_t unit, int32_t q, uint32_t out[64]);
void RdoPredict(PelmRdoJob* job, int32_t unit, int32_t pair, double rate[100], double psnr[100]);
void RdoRateSource(PelmRdoJob* job, int32_t unit, const uint32_t* table);

// Keeps every range inside 1..255 (DC inside 1..dcMax) with qmin <= qmax.
void RdoClampRanges(PelmRdoJob* job);
void setTableMaxRange(PelmRdoJob* job, const uint32_t* refLuma, const uint32_t* refChroma, double maxBpp,
                      int32_t unitsPerBpp, int32_t rangeMode);
// The automatic ranges of one unit (no target, tables not fixed).
int32_t RdoAutoRange(PelmRdoJob* job, int32_t unit, const uint32_t ref[64], const uint32_t* current,
                     const uint32_t* refLuma, int32_t baseSet);

int32_t Optimize(PelmRdoJob* job, int32_t unit);
int32_t CombineUnits(PelmRdoJob* job);
void Epilogue(PelmRdoJob* job);
// mode 1 "bpp", 3 "size", anything else "psnr" (0: the source's distortion).
int32_t runCommand(PelmRdoJob* job, int32_t mode, uint32_t lumaOut[64], uint32_t chromaOut[64]);
// Tables of the entry at rate index r of the unit's curve; 0 when r is not
// a finite entry.
int32_t RdoReadBack(const PelmRdoJob* job, int32_t unit, int32_t r, uint32_t out[64]);
// Predicted-size search with scaled standard tables.
int32_t RdoPredictedSize(PelmRdoJob* job, uint32_t lumaOut[64], uint32_t chromaOut[64]);

double rdGetQuality(const uint32_t* table);
// Frees what one job owns.
void RdoFreeJob(PelmRdoJob* job);

// The histogram set the coefficient decoders count into for the
// rate-distortion job: 2 x 64 records (luma, then chroma) of zeroed bins.
// The decoders' merges and the encoder's grow a record as far as it has
// counts, so a larger start would only cost first touches (2 MB of them
// at 2048 bins, on the calling thread). NULL when memory runs out.
constexpr uint32_t kPelmHistogramBins = 64;
CoefHistogram* pelm_new_histograms();
void pelm_free_histograms(CoefHistogram* records);  // NULL ignored
