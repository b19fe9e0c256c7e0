// Coefficient histogram sets for the rate-distortion tests: owned sets,
// random Laplacian fills and fills from coefficient blocks.
#pragma once
#include <cstdint>
#include <vector>

#include "pelm_rdo.h"
#include "support/test_util.h"

namespace pt {

// Two parts (luma, chroma) of 64 records each, arrays from the OS layer as
// the producers make them.
struct HistSet {
  CoefHistogram* part[2] = {nullptr, nullptr};
  explicit HistSet(uint32_t bins = 2048);
  ~HistSet();
  HistSet(const HistSet&) = delete;
  HistSet& operator=(const HistSet&) = delete;
  // Adds one coefficient value (grows nothing: values past the bins are
  // clamped to the last bin).
  void add(int chroma, int k, int32_t value, uint32_t count = 1);
  // The same counts as `other` (bin counts included).
  void copy_from(const HistSet& other);
  CoefHistogram** set() { return part; }
  uint32_t bins;
};

// Per coefficient a Laplacian of falling spread, n blocks per part; with
// `zeros` false the zero values are left out, as the producers do.
void random_hist(HistSet* h, Rng* rng, int64_t lumaBlocks, int64_t chromaBlocks, bool zeros);

// Counts blocks of 64 natural-order coefficients into one part.
void count_blocks(HistSet* h, int chroma, const int16_t* blocks, size_t count);

}  // namespace pt
