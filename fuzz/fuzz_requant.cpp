// Fuzz target: the re-quantisation analyser over a memory input, into a
// growable buffer and into a fixed buffer with guard bytes, which must stay
// intact whether or not the stream fits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelm_analyzer.h"
#include "pelm_decinfo.h"
#include "pelm_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  const uint8_t pick = data[size - 1];
  size -= 1;
  TELV_DecInfo* probe = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                                static_cast<int32_t>(size), TELV_COLOR_I420, 0);
  if (!probe) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  const bool jpeg = ZAVROTELV_Parser(probe, &info) == TELV_IMAGE_JPEG;
  ZAVROTELV_DestroyDecInfo(probe);
  // Any declared size: the analyser refuses sizes its data cannot fill
  // before allocating for them.
  if (!jpeg || info.width <= 0 || info.height <= 0) return 0;

  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_RDO);
  opt.optimizeHuffman = pick & 1;
  opt.stripEncode = (pick >> 1) & 1;
  if (pick & 4) {
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(64));
    _ZvJpegAnalyzer(0, data, static_cast<int32_t>(size), 0, &buf, 64, 1, 0, 0, 0, &opt);
    std::free(buf);
  } else {
    constexpr size_t kGuard = 32;
    const int32_t cap = static_cast<int32_t>((pick >> 3) * 97 + 1);
    std::vector<uint8_t> fixed(static_cast<size_t>(cap) + 2 * kGuard, 0xA5);
    uint8_t* p = fixed.data() + kGuard;
    const int32_t n = _ZvJpegAnalyzer(0, data, static_cast<int32_t>(size), 0, &p, cap, 0, 0, 0, 0, &opt);
    if (n > cap || p != fixed.data() + kGuard) std::abort();
    for (size_t i = 0; i < kGuard; i++)
      if (fixed[i] != 0xA5 || fixed[fixed.size() - 1 - i] != 0xA5) std::abort();
  }
  return 0;
}
