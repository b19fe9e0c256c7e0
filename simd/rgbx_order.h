// simd/rgbx_order.h — what the exact-ratio row kernels of four-byte pixels
// share: the channel byte positions of ARGB8888, RGBA8888 and BGRA8888
// (TELV_ColorFormat codes 5, 7, 8) and the look-up of a kernel instance per
// format pair.
#pragma once
#include <stdint.h>

namespace rgbx {

// Byte positions of red, green, blue and alpha in a pixel of the format.
struct Order {
  int r, g, b, a;
};

constexpr Order order_of(int fmt) {
  return fmt == 5 ? Order{1, 2, 3, 0} : fmt == 8 ? Order{2, 1, 0, 3} : Order{0, 1, 2, 3};
}

// The table entry for a source and a destination format; NULL for others.
template <typename Fn>
Fn pick(const Fn (&table)[3][3], int32_t srcFormat, int32_t dstFormat) {
  const int s = srcFormat == 5 ? 0 : srcFormat == 7 ? 1 : srcFormat == 8 ? 2 : -1;
  const int d = dstFormat == 5 ? 0 : dstFormat == 7 ? 1 : dstFormat == 8 ? 2 : -1;
  return s < 0 || d < 0 ? nullptr : table[s][d];
}

}  // namespace rgbx

// The nine instances of a kernel template over (source, destination) codes.
#define PELM_RGBX_TABLE(fn)                                                                          \
  {                                                                                                  \
    {fn<5, 5>, fn<5, 7>, fn<5, 8>}, {fn<7, 5>, fn<7, 7>, fn<7, 8>}, { fn<8, 5>, fn<8, 7>, fn<8, 8> } \
  }
