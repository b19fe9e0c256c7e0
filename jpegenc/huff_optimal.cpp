// jpegenc/huff_optimal.cpp — optimal Huffman tables from 64-bit symbol
// counts: lengths by repeated merging of the two rarest subtrees, the
// over-long codes folded back to 16 bits, the reserved code removed.
#include "jpegenc/huff_optimal.h"

#include <string.h>

namespace {

// 256 symbols plus the reserved one. A merge tree of 257 leaves is at most
// 256 deep, so lengths are counted up to that without a cap.
constexpr int kSymbols = 257;
constexpr int kMaxDepth = 256;

}  // namespace

int32_t huff_build_optimal(const uint64_t counts[256], uint8_t bits[17], uint8_t values[256]) {
  uint64_t freq[kSymbols];
  int32_t codesize[kSymbols];
  int32_t others[kSymbols];
  bool any = false;
  for (int i = 0; i < 256; i++) {
    freq[i] = counts[i];
    any = any || counts[i] != 0;
  }
  if (!any) freq[0] = 1;
  // The reserved symbol keeps every real code from being all one-bits.
  freq[256] = 1;
  for (int i = 0; i < kSymbols; i++) {
    codesize[i] = 0;
    others[i] = -1;
  }

  for (;;) {
    // c1: the rarest symbol (the larger index among equals), c2: the next.
    int c1 = -1, c2 = -1;
    uint64_t v1 = UINT64_MAX, v2 = UINT64_MAX;
    for (int i = 0; i < kSymbols; i++) {
      if (freq[i] && freq[i] <= v1) {
        v1 = freq[i];
        c1 = i;
      }
    }
    for (int i = 0; i < kSymbols; i++) {
      if (freq[i] && freq[i] <= v2 && i != c1) {
        v2 = freq[i];
        c2 = i;
      }
    }
    if (c2 < 0) break;
    // Sums stay below 2^64: every count is a number of coded symbols.
    freq[c1] += freq[c2];
    freq[c2] = 0;
    codesize[c1]++;
    while (others[c1] >= 0) {
      c1 = others[c1];
      codesize[c1]++;
    }
    others[c1] = c2;
    codesize[c2]++;
    while (others[c2] >= 0) {
      c2 = others[c2];
      codesize[c2]++;
    }
  }

  uint32_t lbits[kMaxDepth + 2];
  memset(lbits, 0, sizeof lbits);
  for (int i = 0; i < kSymbols; i++)
    if (codesize[i]) lbits[codesize[i]]++;

  // Fold lengths above 16: two codes of the longest length become one a bit
  // shorter, and a shorter code is split to take the other (T.81 K.3).
  for (int i = kMaxDepth; i > 16; i--) {
    while (lbits[i] > 0) {
      int j = i - 2;
      while (lbits[j] == 0) j--;
      lbits[i] -= 2;
      lbits[i - 1] += 1;
      lbits[j + 1] += 2;
      lbits[j] -= 1;
    }
  }
  // The reserved symbol holds one of the longest codes: drop it.
  int i = 16;
  while (lbits[i] == 0) i--;
  lbits[i]--;

  bits[0] = 0;
  int32_t total = 0;
  for (int l = 1; l <= 16; l++) {
    bits[l] = static_cast<uint8_t>(lbits[l]);
    total += static_cast<int32_t>(lbits[l]);
  }
  // Values in code order: by merged length, then by symbol. The lengths
  // after folding differ from codesize, but the order by codesize is still
  // the order of the final lengths (folding keeps longer codes longer).
  int32_t p = 0;
  for (int len = 1; len <= kMaxDepth; len++)
    for (int s = 0; s < 256; s++)
      if (codesize[s] == len && p < 256) values[p++] = static_cast<uint8_t>(s);
  (void)p;
  return total;
}
