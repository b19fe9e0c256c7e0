// Coefficient histogram sets for the rate-distortion tests.
#include <cmath>
#include <cstring>

#include "pelm_os.h"
#include "support/rdo_util.h"

namespace pt {

// Holds coefficient counts for luma and chroma, with 64 histograms each and separate bins for
// positive and negative values. The set owns its arrays, which come from the library's allocator
// and go back to it in the destructor. Data enters value by value through add, either from real
// blocks in count_blocks or from the random model in random_hist, or as a whole through copy_from.
HistSet::HistSet(uint32_t b) : bins(b) {
  for (int p = 0; p < 2; ++p) {
    part[p] = static_cast<CoefHistogram*>(ZAVROTELV_OsMalloc(sizeof(CoefHistogram) * 64));
    for (int k = 0; k < 64; ++k) {
      CoefHistogram& r = part[p][k];
      r.positiveBins = r.negativeBins = bins;
      r.positive = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(bins * sizeof(uint32_t)));
      r.negative = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(bins * sizeof(uint32_t)));
      std::memset(r.positive, 0, bins * sizeof(uint32_t));
      std::memset(r.negative, 0, bins * sizeof(uint32_t));
    }
  }
}

HistSet::~HistSet() {
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 64; ++k) {
      ZAVROTELV_OsFree(part[p][k].positive);
      ZAVROTELV_OsFree(part[p][k].negative);
    }
    ZAVROTELV_OsFree(part[p]);
  }
}

void HistSet::add(int chroma, int k, int32_t value, uint32_t count) {
  CoefHistogram& r = part[chroma][k];
  // Negating in 64 bits keeps the lowest int32_t value from overflowing.
  uint32_t mag = static_cast<uint32_t>(value < 0 ? -static_cast<int64_t>(value) : value);
  // The last bin collects everything too large: with 256 bins, a value of 300 is counted in bin
  // 255.
  if (mag >= bins) mag = bins - 1;
  // Zero belongs to the negative side, where it is counted in bin 0.
  if (value >= 1) {
    r.positive[mag] += count;
  } else {
    r.negative[mag] += count;
  }
}

void HistSet::copy_from(const HistSet& o) {
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 64; ++k) {
      CoefHistogram& r = part[p][k];
      const CoefHistogram& s = o.part[p][k];
      // A source with more bins loses the upper ones, and one with fewer leaves zeros behind its
      // counts.
      r.positiveBins = s.positiveBins < bins ? s.positiveBins : bins;
      r.negativeBins = s.negativeBins < bins ? s.negativeBins : bins;
      std::memset(r.positive, 0, bins * sizeof(uint32_t));
      std::memset(r.negative, 0, bins * sizeof(uint32_t));
      std::memcpy(r.positive, s.positive, r.positiveBins * sizeof(uint32_t));
      std::memcpy(r.negative, s.negative, r.negativeBins * sizeof(uint32_t));
    }
}

void random_hist(HistSet* h, Rng* rng, int64_t lumaBlocks, int64_t chromaBlocks, bool zeros) {
  for (int p = 0; p < 2; ++p) {
    const int64_t n = p == 0 ? lumaBlocks : chromaBlocks;
    for (int k = 0; k < 64; ++k) {
      const int row = k / 8, col = k % 8;
      // DC wide and mostly positive, AC narrowing with frequency.
      const double spread = k == 0 ? 300.0 : 120.0 / (1.0 + row + col) * (p ? 0.5 : 1.0) *
                                                 (0.5 + rng->below(1000) / 1000.0);
      for (int64_t i = 0; i < n; ++i) {
        // The added half keeps u strictly between 0 and 1, so the logarithm below stays finite.
        const double u = (rng->below(1u << 20) + 0.5) / (1u << 20);
        int32_t v;
        if (k == 0) {
          // With a spread of 300 the DC values run from -150 to 449.
          v = static_cast<int32_t>(u * 2 * spread) - static_cast<int32_t>(spread / 2);
        } else {
          // Inverting the exponential distribution gives many small magnitudes and a few large
          // ones, with a mean of half the spread.
          const double mag = -spread * std::log(u) * 0.5;
          v = static_cast<int32_t>(mag + 0.5);
          if (rng->below(2)) v = -v;
        }
        // Without zeros such samples are dropped, so a histogram may hold fewer than n counts.
        if (v != 0 || zeros) h->add(p, k, v);
      }
    }
  }
}

void count_blocks(HistSet* h, int chroma, const int16_t* blocks, size_t count) {
  for (size_t b = 0; b < count; ++b)
    for (int k = 0; k < 64; ++k) h->add(chroma, k, blocks[b * 64 + k]);
}

}  // namespace pt
