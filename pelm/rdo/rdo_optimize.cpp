// pelm/rdo/rdo_optimize.cpp — the best-distortion curve of a unit over the rate
// axis (a dynamic programme over the 64 coefficients), the combination of
// the unit curves, and the target search that reads the tables back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pelm/rdo/rdo.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Entries not strictly below every entry of lower rate are dropped, so the
// curve falls strictly with rate. Returns the last finite index.
int32_t Decreasing(double* curve, int32_t lo, int32_t hi) {
  double least = kInf;
  int32_t last = lo;
  for (int32_t r = lo; r <= hi; ++r) {
    if (!(curve[r] < kInf)) continue;
    if (curve[r] < least) {
      least = curve[r];
      last = r;
    } else {
      curve[r] = kInf;
    }
  }
  return last;
}

}  // namespace

int32_t Optimize(PelmRdoJob* job, int32_t unit) {
  const int32_t len = job->rateLen;
  if (len < 1) return 0;
  double* best = static_cast<double*>(ZAVROTELV_OsMalloc(static_cast<size_t>(len) * sizeof(double)));
  double* next = static_cast<double*>(ZAVROTELV_OsMalloc(static_cast<size_t>(len) * sizeof(double)));
  // Entries are read back only along finite paths; the rest stay zero.
  // calloc (freed by ZAVROTELV_OsFree, which is free) hands a large block
  // over as fresh zero pages: only the entries the programme writes are
  // touched.
  uint8_t* choice = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(len), 64));
  if (!best || !next || !choice) {
    std::fprintf(stderr, "Optimize out of memory\n");
    ZAVROTELV_OsFree(best);
    ZAVROTELV_OsFree(next);
    ZAVROTELV_OsFree(choice);
    return 0;
  }
  for (int32_t r = 0; r < len; ++r) best[r] = kInf;
  int32_t rmin = len, rmax = -1;
  {
    const int32_t k = 63;
    const uint32_t* bits = job->bits[unit][k];
    const double* err = job->err[k];
    uint8_t* ch = choice + static_cast<size_t>(k) * len;
    for (uint32_t q = job->qmax[unit][k]; q >= job->qmin[unit][k] && q >= 1; --q) {
      const uint32_t r = bits[q];
      if (r < static_cast<uint32_t>(len) && err[q] < best[r]) {
        best[r] = err[q];
        ch[r] = static_cast<uint8_t>(q);
        if (static_cast<int32_t>(r) < rmin) rmin = static_cast<int32_t>(r);
        if (static_cast<int32_t>(r) > rmax) rmax = static_cast<int32_t>(r);
      }
    }
  }
  for (int32_t k = 62; k >= 0 && rmax >= 0; --k) {
    const uint32_t* bits = job->bits[unit][k];
    const double* err = job->err[k];
    const uint32_t qlo = job->qmin[unit][k], qhi = job->qmax[unit][k];
    uint8_t* ch = choice + static_cast<size_t>(k) * len;
    for (int32_t r = 0; r < len; ++r) next[r] = kInf;
    int32_t nmin = len, nmax = -1;
    // Ties keep the first candidate met: the larger source rate, then the
    // larger quantiser.
    for (int32_t r = rmax; r >= rmin; --r) {
      const double d = best[r];
      if (!(d < kInf)) continue;
      for (uint32_t q = qhi; q >= qlo; --q) {
        const int64_t r2 = static_cast<int64_t>(r) + bits[q];
        if (r2 < len) {
          const double v = d + err[q];
          if (v < next[r2]) {
            next[r2] = v;
            ch[r2] = static_cast<uint8_t>(q);
            if (r2 < nmin) nmin = static_cast<int32_t>(r2);
            if (r2 > nmax) nmax = static_cast<int32_t>(r2);
          }
        }
        if (q == qlo) break;
      }
    }
    double* t = best;
    best = next;
    next = t;
    rmin = nmin;
    rmax = nmax;
  }
  ZAVROTELV_OsFree(next);
  if (rmax < 0) {
    // No choice of quantisers fits the rate axis: nothing to search.
    ZAVROTELV_OsFree(best);
    ZAVROTELV_OsFree(choice);
    return 0;
  }
  rmax = Decreasing(best, rmin, rmax);
  ZAVROTELV_OsFree(job->curve[unit]);
  ZAVROTELV_OsFree(job->choice[unit][0]);
  job->curve[unit] = best;
  for (int32_t k = 0; k < 64; ++k) job->choice[unit][k] = choice + static_cast<size_t>(k) * len;
  job->rmin[unit] = rmin;
  job->rmax[unit] = rmax;
  return 1;
}

int32_t CombineUnits(PelmRdoJob* job) {
  if (job->units < 2) return 1;
  const int32_t len = job->rateLen;
  for (int32_t u = 0; u < job->units; ++u)
    if (!job->curve[u]) return 0;
  ZAVROTELV_OsFree(job->combined);
  job->combined = nullptr;
  // The running combination starts as unit 0's curve.
  const double* acc = job->curve[0];
  int32_t accMin = job->rmin[0], accMax = job->rmax[0];
  double* owned = nullptr;
  for (int32_t u = 1; u < job->units; ++u) {
    double* out = static_cast<double*>(ZAVROTELV_OsMalloc(static_cast<size_t>(len) * sizeof(double)));
    ZAVROTELV_OsFree(job->split[u - 1]);
    job->split[u - 1] = static_cast<int32_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(len) * sizeof(int32_t)));
    if (!out || !job->split[u - 1]) {
      std::fprintf(stderr, "CombineUnits out of memory\n");
      ZAVROTELV_OsFree(out);
      ZAVROTELV_OsFree(owned);
      ZAVROTELV_OsFree(job->split[u - 1]);
      job->split[u - 1] = nullptr;
      return 0;
    }
    int32_t* split = job->split[u - 1];
    for (int32_t r = 0; r < len; ++r) out[r] = kInf, split[r] = 0;
    const double* cu = job->curve[u];
    int32_t omin = len, omax = -1;
    for (int32_t r0 = accMin; r0 <= accMax; ++r0) {
      if (!(acc[r0] < kInf)) continue;
      const int32_t top = job->rmax[u] < len - 1 - r0 ? job->rmax[u] : len - 1 - r0;
      for (int32_t r1 = job->rmin[u]; r1 <= top; ++r1) {
        if (!(cu[r1] < kInf)) continue;
        const double v = cu[r1] + acc[r0];
        const int32_t s = r0 + r1;
        // Ties keep the smaller rate for the added unit.
        if (v < out[s] || (v == out[s] && r1 < split[s])) {
          out[s] = v;
          split[s] = r1;
          if (s < omin) omin = s;
          if (s > omax) omax = s;
        }
      }
    }
    ZAVROTELV_OsFree(owned);
    owned = out;
    acc = out;
    accMin = omin;
    accMax = omax;
  }
  job->combined = owned;
  if (accMax < 0) {
    job->combinedMin = 0;
    job->combinedMax = -1;
    return 1;
  }
  job->combinedMin = accMin;
  job->combinedMax = Decreasing(owned, accMin, accMax);
  return 1;
}

void Epilogue(PelmRdoJob* job) {
  job->totalEnergy = 0.0;
  for (int32_t u = 0; u < job->units; ++u) job->totalEnergy += job->unitEnergy[u];
  // Zero stays zero: no infinities in the log domain.
  for (int32_t u = 0; u < job->units; ++u)
    if (job->unitEnergy[u] > 0.0) job->unitEnergy[u] = std::log10(job->unitEnergy[u]);
  if (job->totalEnergy > 0.0) job->totalEnergy = std::log10(job->totalEnergy);
  for (int32_t u = 0; u < job->units; ++u) {
    double* c = job->curve[u];
    if (!c) continue;
    for (int32_t r = job->rmin[u]; r <= job->rmax[u]; ++r)
      if (c[r] < kInf && c[r] != 0.0) c[r] = std::log10(c[r]);
  }
  if (job->units >= 2 && job->logCombined && job->combined)
    for (int32_t r = job->combinedMin; r <= job->combinedMax; ++r)
      if (job->combined[r] < kInf && job->combined[r] != 0.0) job->combined[r] = std::log10(job->combined[r]);
}

int32_t RdoReadBack(const PelmRdoJob* job, int32_t unit, int32_t r, uint32_t out[64]) {
  if (!job->curve[unit] || r < 0 || r >= job->rateLen || !(job->curve[unit][r] < kInf)) return 0;
  uint32_t t[64];
  int64_t at = r;
  for (int32_t k = 0; k < 64; ++k) {
    if (at < 0 || at >= job->rateLen) return 0;
    const uint32_t q = job->choice[unit][k][at];
    if (q < job->tableMin[unit][k] || q > job->tableMax[unit][k] || q < 1) return 0;
    t[k] = q;
    at -= job->bits[unit][k][q];
  }
  if (at != 0) return 0;
  std::memcpy(out, t, sizeof t);
  return 1;
}

namespace {

// Largest finite index at or below r; the curve's ends outside it.
int32_t AtRate(const PelmRdoJob* job, int32_t unit, double r) {
  const int32_t lo = job->rmin[unit], hi = job->rmax[unit];
  if (!(r >= lo)) return lo;  // also NaN
  if (r >= hi) return hi;
  int32_t i = static_cast<int32_t>(r);
  while (i > lo && !(job->curve[unit][i] < kInf)) --i;
  return i;
}

// First index from rmin whose log distortion is below t, else rmax.
int32_t AtDistortion(const PelmRdoJob* job, int32_t unit, double t) {
  const double* c = job->curve[unit];
  for (int32_t r = job->rmin[unit]; r <= job->rmax[unit]; ++r)
    if (c[r] < kInf && c[r] < t) return r;
  return job->rmax[unit];
}

// Unit u's part of a quantity shared in proportion to the minimum rates;
// when both are 0 (a flat image), in proportion to the coefficients.
double Share(const PelmRdoJob* job, int32_t u) {
  const double sum = static_cast<double>(job->rmin[0]) + job->rmin[1];
  if (sum > 0.0) return job->rmin[u] / sum;
  const double c = job->unitCoefficients[0] + job->unitCoefficients[1];
  return c > 0.0 ? job->unitCoefficients[u] / c : 0.5;
}

}  // namespace

int32_t runCommand(PelmRdoJob* job, int32_t mode, uint32_t lumaOut[64], uint32_t chromaOut[64]) {
  const int32_t units = job->units >= 2 ? 2 : 1;
  uint32_t tables[2][64];
  double t0 = 0.0;
  for (int32_t u = 0; u < units; ++u) {
    if (!job->curve[u] || job->rmax[u] < job->rmin[u]) return 0;
    int32_t r = job->rmin[u];
    if (mode == 3) {
      double b;
      if (units == 1) {
        b = job->totalCoefficients > 0.0 ? 8.0 * job->sizeTarget / job->totalCoefficients : 0.0;
      } else {
        b = job->unitCoefficients[u] > 0.0 ? 8.0 * job->sizeTarget / job->unitCoefficients[u] * Share(job, u) : 0.0;
      }
      r = AtRate(job, u, std::floor(job->unitsPerBpp * b + 0.5));
    } else if (mode == 1) {
      double rate;
      if (units == 1) {
        rate = std::trunc(job->bppPercent / 100.0 * job->srcBits[0]);
      } else if (static_cast<double>(job->rmin[0]) + job->rmin[1] > 0.0) {
        rate = std::trunc(job->bppPercent / 100.0 * (job->srcBits[0] + job->srcBits[1]) * Share(job, u));
      } else {
        rate = std::trunc(job->bppPercent / 100.0 * job->srcBits[u]);
      }
      r = AtRate(job, u, rate);
    } else {
      double t;
      if (mode == 0) {
        t = job->srcErr[u] > 0.0 ? std::log10(job->srcErr[u]) : 0.0;
      } else {
        t = (units == 1 ? job->totalOffset : job->psnrOffset[u]) - job->psnrTarget[u] / 10.0;
        // Chroma keeps the distance below its coarsest entry that luma's
        // target has below luma's.
        if (u == 1) {
          const double top0 = job->curve[0][job->rmin[0]];
          if (t0 < top0) t = job->curve[1][job->rmin[1]] + (t0 - top0);
        }
      }
      if (u == 0) t0 = t;
      r = AtDistortion(job, u, t);
    }
    if (!RdoReadBack(job, u, r, tables[u])) return 0;
  }
  if (lumaOut) std::memcpy(lumaOut, tables[0], sizeof tables[0]);
  if (units == 2 && chromaOut) std::memcpy(chromaOut, tables[1], sizeof tables[1]);
  return 1;
}

int32_t RdoPredictedSize(PelmRdoJob* job, uint32_t lumaOut[64], uint32_t chromaOut[64]) {
  const int32_t units = job->units >= 2 ? 2 : 1;
  const double total = 8.0 * job->sizeTarget;
  double shareBits[2] = {total, 0.0};
  if (units == 2) {
    shareBits[0] = total * Share(job, 0);
    shareBits[1] = total * Share(job, 1);
  }
  uint32_t tables[2][64];
  for (int32_t pass = 0; pass < units; ++pass) {
    // Chroma first: what it cannot save comes off luma's share.
    const int32_t u = units == 2 ? 1 - pass : 0;
    const double coefs = job->unitCoefficients[u];
    const double limit = coefs > 0.0 ? std::trunc(shareBits[u] * job->unitsPerBpp / coefs) : 0.0;
    double rate = 0.0;
    bool met = false;
    for (int32_t q = 99; q >= 10; --q) {
      RdoScaledPair(0, u, q, tables[u]);
      uint32_t clamped[64];
      for (int32_t k = 0; k < 64; ++k)
        clamped[k] = tables[u][k] < job->qmax[u][k] ? tables[u][k] : job->qmax[u][k];
      rate = RdoTableBits(job, u, clamped);
      if (rate <= limit) {
        met = true;
        break;
      }
    }
    if (!met && u == 1 && coefs > 0.0) {
      // The excess in bits, taken off luma's share of bits.
      shareBits[0] -= (rate - limit) * coefs / job->unitsPerBpp;
    }
  }
  std::memcpy(lumaOut, tables[0], sizeof tables[0]);
  if (units == 2 && chromaOut) std::memcpy(chromaOut, tables[1], sizeof tables[1]);
  return 1;
}
