// pelm/tables/quality.cpp — quality estimates of quantisation tables against the
// standard luma and chroma tables (the inverse of the usual quality scale).
#include "jpegenc/jpegenc.h"
#include "pelm/source/source.h"

namespace {

double EstimateQuality(const uint32_t* table, const uint8_t* standard) {
  if (!table) return -1.0;
  bool allOnes = true;
  double sum = 0.0;
  for (int k = 0; k < 64; k++) {
    if (table[k] != 1) allOnes = false;
    // A zero step cannot come from any quality: count it as far coarser.
    sum += table[k] == 0 ? 999.99 : table[k] * 100.0 / standard[k];
  }
  if (allOnes) return 100.0;
  const double mean = sum / 64.0;
  return mean > 100.0 ? 5000.0 / mean : (200.0 - mean) / 2.0;
}

}  // namespace

double ZvGetQuality(const uint32_t* table) { return EstimateQuality(table, kEncStdLumaQuant); }

double ZvGetCbCrQuality(const uint32_t* table) { return EstimateQuality(table, kEncStdChromaQuant); }

float calculatedInitialQuality(const uint32_t* table) { return static_cast<float>(ZvGetQuality(table)); }
