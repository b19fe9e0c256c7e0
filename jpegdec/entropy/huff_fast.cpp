// The fast path's combined look-up: for every pattern of the next
// kFastBits stream bits, a code of up to 8 bits together with its value
// bits, so that most coefficients cost one load.
#include <cstddef>

#include "jpegdec/entropy/entropy_bits.h"

namespace telvj_bits {

static_assert(offsetof(TELVJ_DerivedTbl, fastZigzag) == offsetof(TELVJ_DerivedTbl, fast) + kFastZigzagOffset,
              "the fast loop reaches fastZigzag from fast");

void BuildFastLookup(TELVJ_DerivedTbl* t, bool isDc) {
  // Code by code: a code of l bits stands in the lookup 2^(8-l) times from
  // its first entry; entries left 0 (longer codes, values that do not fit)
  // were cleared with the table.
  uint32_t* out = t->fast;
  for (int32_t k = 1; k < 80; ++k) t->fastZigzag[k] = static_cast<uint8_t>(2 * TELVJ_NATURAL_ORDER[k - 1]);
  uint32_t j = 0;
  while (j < 256) {
    const int32_t look = t->lookup[j];
    const int32_t l = look >> 8;
    if (l > 8) {
      ++j;
      continue;
    }
    const int32_t sym = look & 0xFF, r = sym >> 4, s = sym & 15;
    const uint32_t first = j << (kFastBits - 8);  // the code followed by zeros
    j += 1u << (8 - l);
    if (!isDc && s == 0) {
      const uint32_t e = kFastNoValue | (static_cast<uint32_t>(l) << kFastTakenShift) | (r == 15 ? 16u : 0u);
      for (uint32_t i = 0; i < (1u << (kFastBits - l)); ++i) out[first + i] = e;
      continue;
    }
    if (l + s > kFastBits) continue;
    const int32_t spread = kFastBits - l - s;  // entries per value
    const uint32_t head =
        (static_cast<uint32_t>(l + s) << kFastTakenShift) | (isDc ? 0u : static_cast<uint32_t>(r + 1));
    for (uint32_t v = 0; v < (1u << s); ++v) {
      const uint32_t e = head | ((static_cast<uint32_t>(s ? Extend(v, s) : 0) & 0xFFFFu) << 8);
      uint32_t* p = out + first + (v << spread);
      for (uint32_t i = 0; i < (1u << spread); ++i) p[i] = e;
    }
  }
}

}  // namespace telvj_bits
