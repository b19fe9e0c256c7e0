// PNG row unfiltering in place: None, Sub, Up, Average, Paeth.
#include "imgdec/png/png_internal.h"
#include "simd/png_unfilter.h"

namespace {

// Sub with the filter distance as a constant, so that the compiler keeps
// the neighbours in registers.
template <int D>
void sub_row(uint8_t* x, uint32_t n) {
  for (uint32_t i = D; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - D]);
}

// Filter distances of PNG pixels: 1, 2, 3, 4, 6 and 8 bytes.
using SubFn = void (*)(uint8_t*, uint32_t);
const SubFn kSub[9] = {sub_row<1>, sub_row<1>, sub_row<2>, sub_row<3>, sub_row<4>,
                       sub_row<1>, sub_row<6>, sub_row<1>, sub_row<8>};

}  // namespace

void __TELVI_PngReadFilterRow(TELVI_PNGInfo* info, uint8_t* x, const uint8_t* p, uint32_t n) {
  static const PngUpRowFn up = png_up_row_kernel();
  static const PngPredRowFn avg = png_avg_row_kernel();
  static const PngPredRowFn paeth = png_paeth_row_kernel();
  const uint32_t d = info->bytesPerPixel ? info->bytesPerPixel : 1;
  const bool known = d <= 8 && (d <= 4 || d == 6 || d == 8);
  switch (x[-1]) {
    case 0:
      break;
    case 1:
      if (known) {
        kSub[d](x, n);
        break;
      }
      for (uint32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - d]);
      break;
    case 2:
      up(x, p, n);
      break;
    case 3:
      avg(x, p, n, d);
      break;
    case 4:
      paeth(x, p, n, d);
      break;
    default:
      // An unknown filter is not fatal: the row keeps its bytes but the first.
      if (n) x[0] = 0;
      break;
  }
}
