// PNG row unfiltering in place: None, Sub, Up, Average, Paeth.
#include <cstdlib>

#include "imgdec/png_internal.h"
#include "simd/png_unfilter.h"

namespace {

inline uint8_t paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  // a when pa <= pb and pa <= pc, else b when pb <= pc, else c; written as
  // two selections so that it compiles without branches.
  if (pb < pa) {
    pa = pb;
    a = b;
  }
  return static_cast<uint8_t>(pc < pa ? c : a);
}

// Sub, Average and Paeth with the filter distance as a constant, so that
// the compiler keeps the neighbours in registers.
template <int D>
void sub_row(uint8_t* x, uint32_t n) {
  for (uint32_t i = D; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - D]);
}

template <int D>
void avg_row(uint8_t* x, const uint8_t* p, uint32_t n) {
  const uint32_t lead = D < n ? D : n;
  for (uint32_t i = 0; i < lead; ++i) x[i] = static_cast<uint8_t>(x[i] + (p[i] >> 1));
  for (uint32_t i = D; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - D] + p[i]) >> 1));
}

template <int D>
void paeth_row(uint8_t* x, const uint8_t* p, uint32_t n) {
  const uint32_t lead = D < n ? D : n;
  for (uint32_t i = 0; i < lead; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
  for (uint32_t i = D; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + paeth(x[i - D], p[i], p[i - D]));
}

struct FilterSet {
  void (*sub)(uint8_t*, uint32_t);
  void (*avg)(uint8_t*, const uint8_t*, uint32_t);
  void (*paeth)(uint8_t*, const uint8_t*, uint32_t);
};

// Filter distances of PNG pixels: 1, 2, 3, 4, 6 and 8 bytes.
const FilterSet kSets[9] = {{sub_row<1>, avg_row<1>, paeth_row<1>}, {sub_row<1>, avg_row<1>, paeth_row<1>},
                            {sub_row<2>, avg_row<2>, paeth_row<2>}, {sub_row<3>, avg_row<3>, paeth_row<3>},
                            {sub_row<4>, avg_row<4>, paeth_row<4>}, {sub_row<1>, avg_row<1>, paeth_row<1>},
                            {sub_row<6>, avg_row<6>, paeth_row<6>}, {sub_row<1>, avg_row<1>, paeth_row<1>},
                            {sub_row<8>, avg_row<8>, paeth_row<8>}};

}  // namespace

void __TELVI_PngReadFilterRow(TELVI_PNGInfo* info, uint8_t* x, const uint8_t* p, uint32_t n) {
  static const PngUpRowFn up = png_up_row_kernel();
  const uint32_t d = info->bytesPerPixel ? info->bytesPerPixel : 1;
  const bool known = d <= 8 && (d <= 4 || d == 6 || d == 8);
  switch (x[-1]) {
    case 0:
      break;
    case 1:
      if (known) {
        kSets[d].sub(x, n);
        break;
      }
      for (uint32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - d]);
      break;
    case 2:
      up(x, p, n);
      break;
    case 3:
      if (known) {
        kSets[d].avg(x, p, n);
        break;
      }
      for (uint32_t i = 0; i < d && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + (p[i] >> 1));
      for (uint32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - d] + p[i]) >> 1));
      break;
    case 4:
      if (known) {
        kSets[d].paeth(x, p, n);
        break;
      }
      for (uint32_t i = 0; i < d && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
      for (uint32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + paeth(x[i - d], p[i], p[i - d]));
      break;
    default:
      // An unknown filter is not fatal: the row keeps its bytes but the first.
      if (n) x[0] = 0;
      break;
  }
}
