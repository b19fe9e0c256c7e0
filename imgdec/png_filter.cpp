// PNG row unfiltering in place: None, Sub, Up, Average, Paeth.
#include <cstdlib>

#include "imgdec/png_internal.h"
#include "simd/png_unfilter.h"

namespace {

inline uint8_t paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

void __TELVI_PngReadFilterRow(TELVI_PNGInfo* info, uint8_t* x, const uint8_t* p, uint32_t n) {
  static const PngUpRowFn up = png_up_row_kernel();
  const uint32_t d = info->bytesPerPixel ? info->bytesPerPixel : 1;
  const uint32_t lead = d < n ? d : n;
  switch (x[-1]) {
    case 0:
      break;
    case 1:
      for (uint32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - d]);
      break;
    case 2:
      up(x, p, n);
      break;
    case 3:
      for (uint32_t i = 0; i < lead; ++i) x[i] = static_cast<uint8_t>(x[i] + (p[i] >> 1));
      for (uint32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - d] + p[i]) >> 1));
      break;
    case 4:
      for (uint32_t i = 0; i < lead; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
      for (uint32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + paeth(x[i - d], p[i], p[i - d]));
      break;
    default:
      // An unknown filter is not fatal: the row keeps its bytes but the first.
      if (n) x[0] = 0;
      break;
  }
}
