// Fuzz target: the rate-distortion table choice over caller histograms and
// request fields taken from the input: odd block counts, short or empty
// bins, every target kind, tiny rate axes, one or two units, then a retry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pelm_os.h"
#include "pelm_rdo.h"

namespace {

// Reads the input front to back as a script for one PelmRdoRequest: tables, scalar fields, then
// two sets of 64 histograms. Reader yields zeros once the bytes run out, so short inputs still
// make a complete request. The job then goes through retryOptimize with the same request, whose
// tables and bins stay in local arrays until the job is released.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t word() { return byte() | byte() << 8; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  PelmRdoRequest r;
  std::memset(&r, 0, sizeof r);
  uint32_t luma[64], chroma[64];
  int32_t refL[64], refC[64];
  for (int k = 0; k < 64; ++k) {
    luma[k] = 1 + in.byte();
    chroma[k] = in.byte() * 3;  // zeros and entries past 255 too
    refL[k] = static_cast<int32_t>(in.byte()) - 20;
    refC[k] = static_cast<int32_t>(luma[k]);
  }
  const uint32_t flags = in.byte();
  r.lumaOut = luma;
  r.chromaOut = chroma;
  r.refLuma = flags & 1 ? refL : nullptr;
  r.refChroma = refC;
  r.blocksPerMcu = flags & 2 ? 1 : 6;
  r.width = static_cast<int32_t>(in.word() % 300);
  r.height = static_cast<int32_t>(in.word() % 300);
  r.chromaH = static_cast<int32_t>(in.byte() % 4);
  r.chromaV = static_cast<int32_t>(in.byte() % 4);
  r.threads = flags & 4 ? 2 : 1;
  r.fixed = (flags >> 3) & 1;
  r.baseSet = static_cast<int32_t>(in.byte() % 10);
  r.predictSize = (flags >> 4) & 1;
  r.maxBpp = (in.byte() % 40) / 4.0;
  r.unitsPerBpp = static_cast<int32_t>(in.byte() % 64);
  r.units = static_cast<int32_t>(in.byte() % 4) - 1;
  // Read even when no target is picked, so the histogram bytes start at the same place for each
  // target kind.
  const double target = in.word();
  // At most one target is set and the others stay zero: a word of 30000 means sizeTarget 30000,
  // psnrTarget 30 or ratePercent 100.
  switch ((flags >> 5) & 3) {
    case 1: r.sizeTarget = target; break;
    case 2: r.psnrTarget = target / 1000.0; break;
    case 3: r.ratePercent = target / 300.0; break;
    default: break;
  }
  CoefHistogram recs[2][64];
  uint32_t store[2][64][2][8];
  std::memset(store, 0, sizeof store);
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 64; ++k) {
      // Zero to 8 positive bins and 1 to 8 negative ones, so both fit the 8 slots in store.
      recs[p][k].positiveBins = in.byte() % 9;
      recs[p][k].negativeBins = 1 + in.byte() % 8;
      recs[p][k].positive = store[p][k][0];
      recs[p][k].negative = store[p][k][1];
      for (uint32_t b = 0; b < recs[p][k].positiveBins; ++b) store[p][k][0][b] = in.word();
      for (uint32_t b = 0; b < recs[p][k].negativeBins; ++b) store[p][k][1][b] = in.word();
    }
  CoefHistogram* set[2] = {recs[0], recs[1]};
  r.histograms = set;
  PelmRdoJob* job = _optimizeRateDistortion(&r);
  if (job) {
    // The retry gets a size target whatever the first pass aimed at; a psnrTarget or ratePercent
    // stays set beside it.
    r.sizeTarget = target * 2;
    retryOptimize(job, &r);
    releaseJob(job);
    ZAVROTELV_OsFree(job);
  }
  return 0;
}
