// pelm/tables/qtables.cpp — lookups into the graded table families, the per-entry
// quality estimate, and the image-size correction of the heuristic quality.
#include "pelm/tables/qtables.h"

#include <math.h>

#include "jpegenc/jpegenc.h"

// Fine source tables of the pixel-only variant (and lower bound of the
// raw-buffer header tables), natural order.
const uint32_t kPelmFineLuma[64] = {
    1, 1, 1, 1, 2, 3, 4, 5,  1, 1, 1, 2, 2, 5, 5, 4,  1, 1, 1, 2, 3, 5, 6,  4,  1, 1, 2, 2, 4, 7, 6, 5,
    1, 2, 3, 4, 5, 9, 8, 6,  2, 3, 4, 5, 6, 8, 9, 7,  4, 5, 6, 7, 8, 10, 10, 8, 6, 7, 8, 8, 9, 8, 8, 8};
const uint32_t kPelmFineChroma[64] = {
    1, 1, 2, 4, 8, 8, 8, 8, 1, 2, 2, 5, 8, 8, 8, 8, 2, 2, 4, 8, 8, 8, 8, 8, 4, 5, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

namespace {

const uint32_t* Family(uint32_t type, uint32_t chroma) {
  switch (type) {
    case 1: return chroma ? kPelmFamily1Chroma : kPelmFamily1Luma;
    case 2: return chroma ? kPelmFamily2Chroma : kPelmFamily2Luma;
    case 4: return chroma ? kPelmFamily4Chroma : kPelmFamily4Luma;
    case 5: return chroma ? kPelmFamily5Chroma : kPelmFamily5Luma;
    default: return chroma ? kPelmFamily3Chroma : kPelmFamily3Luma;
  }
}

}  // namespace

uint32_t getTableValue(uint32_t type, uint32_t idx, uint32_t pos, uint32_t chroma) {
  if (idx > 24) idx = 24;
  pos &= 63;
  return Family(type, chroma)[idx * 64 + pos];
}

int32_t getTableIndex(double q) {
  if (q < 0.0) {
    // A negative quality names the index directly: -1 is 24, -25 is 0.
    const double t = trunc(q);
    return t < -1000.0 ? -975 : 25 + static_cast<int32_t>(t);
  }
  if (!(q * 0.25 <= 24.0)) return 0;  // above 96 (or NaN)
  return 24 - static_cast<int32_t>(q * 0.25);
}

double getQuality(const uint32_t* table) {
  bool allOnes = true;
  double sum = 0.0;
  for (int k = 0; k < 64; k++) {
    if (table[k] != 1) allOnes = false;
    const double s = table[k] * 100.0 / kEncStdLumaQuant[k];
    sum += s > 100.0 ? 5000.0 / s : (200.0 - s) / 2.0;
  }
  return allOnes ? 100.0 : sum / 64.0;
}

int32_t getTableIndexII(double q) {
  if (q < 0.0) return getTableIndex(q);
  for (int32_t i = 0; i < 25; i++)
    if (getQuality(&kPelmFamily2Luma[i * 64]) <= q) return i;
  return 24;
}

double getSSQ(double q) {
  // [90, 99) by whole units of q, from 90 up.
  static const double kHigh[9] = {75, 76, 77, 80, 82, 84, 87, 89, 90};
  if (q >= 99.0) return 91.0;
  if (q >= 90.0) return kHigh[static_cast<int>(q) - 90];
  if (q >= 80.0) return 65.0 + (static_cast<int>(q) - 80);
  if (q >= 79.0) return 64.0;
  return 63.0;
}

float scalingByImageSize(float q, int32_t width, int32_t height) {
  // Small images look worse at the same quality: each threshold the short
  // side stays below adds a logarithmic term.
  struct Term {
    int32_t threshold;
    double base;
  };
  static const Term kTerms[5] = {{320, 2.0}, {512, 3.0}, {800, 3.5}, {1024, 3.0}, {1200, 3.0}};
  const int32_t m = width < height ? width : height;
  for (const Term& t : kTerms)
    if (m < t.threshold) q += static_cast<float>(log(static_cast<double>(t.threshold - m)) / log(t.base));
  return q;
}
