// The zigzag scan order of an 8x8 block (T.81 Figure A.6): zigzag position
// -> natural (row-major) index. The decoders, the encoder and the exported
// table all take it from here, so there is one copy of it.
#ifndef PELM_JPEGDEC_NATURAL_ORDER_H_
#define PELM_JPEGDEC_NATURAL_ORDER_H_

#include <cstdint>

// The 64 entries, then 16 of 63 so that a run that carries a corrupt block
// past its end lands on the last coefficient instead of outside the block.
#define PELM_NATURAL_ORDER_80                                                                     \
  0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, \
      13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58,   \
      59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, \
      63, 63, 63, 63, 63, 63, 63, 63

// Known at compile time, for tables derived from it.
inline constexpr uint8_t kNaturalOrder[80] = {PELM_NATURAL_ORDER_80};

#endif  // PELM_JPEGDEC_NATURAL_ORDER_H_
