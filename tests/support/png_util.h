// Drives the PNG decoder's public calls over memory, file and callback
// input, in one call, per block or per N rows (shared by the PNG tests).
#pragma once
#include <cstdint>
#include <vector>

#include "support/test_util.h"

namespace pt {

struct PngRun {
  int kind = 1;            // 1 memory, 0 path, 4 callbacks (short reads)
  int fmt = 7;
  uint32_t options = 0;
  int boxW = 0, boxH = 0;
  int mode = 0;            // 0 one call, 1 iterative, 2 line
  int lineRows = 0;        // line mode: rows per call (0 random 1..16)
  uint32_t seed = 1;
  size_t guard = 0;         // the image starts this many bytes into buf
  // Filled by the run.
  int calls = 0;
  int lastResult = 0;
  int outW = 0, outH = 0;
};

// Decodes png into buf (which holds the caller's background). Returns the
// final public result (1 done, 0 failure).
int png_decode(const Bytes& png, PngRun* r, std::vector<uint8_t>* buf);

}  // namespace pt
