// Fuzz target: the re-compression driver over a memory input (JPEG, BMP or
// PNG), with options picked by the last byte, into a growable buffer and
// into a fixed buffer with guard bytes. The guards always stay intact, and
// a result larger than the buffer leaves the buffer untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_make.h"
#include "pelm_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  const uint8_t pick = data[size - 1];
  const uint8_t pick2 = data[size - 2];
  size -= 2;
  TELV_DecInfo* probe = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                                static_cast<int32_t>(size), TELV_COLOR_I420, 0);
  if (!probe) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  const TELV_ImageType type = ZAVROTELV_Parser(probe, &info);
  ZAVROTELV_DestroyDecInfo(probe);
  // Any declared size: the driver refuses sizes its data cannot fill before
  // allocating for them (the fuzzer's -rss_limit_mb guards the rest).
  if (type == TELV_IMAGE_UNKNOWN || info.width <= 0 || info.height <= 0) return 0;

  PelmOption opt;
  // The optimisation has its own target and is slow under coverage: a
  // quarter of the runs take it.
  initPelmOption(&opt, (pick & 1) && (pick & 0x80) ? PELM_PRESET_RDO : PELM_PRESET_PLAIN);
  opt.optimizeHuffman = (pick >> 1) & 1;
  opt.stripEncode = (pick >> 2) & 1;
  opt.rotation = pick2 % 9;
  opt.resizeMethod = (pick2 & 0x10) ? 2 : 1;
  if (pick2 & 0x20) opt.quality = 70;
  if (pick2 & 0x40) opt.maxBytes = 2000, opt.fitEnabled = 1;
  if (pick2 & 0x80) opt.targetPsnr = 38.0;
  const int32_t w = (pick & 0x08) ? info.width / 3 + 1 : 0;
  const int32_t h = (pick & 0x10) ? info.height / 2 + 1 : 0;
  if (pick & 0x20) {
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(64));
    uint8_t* p = buf;
    if ((pick & 0x40) == 0) {
      _ZvMakePelmJPEG(0, data, static_cast<int32_t>(size), 0, &p, 64, 1, w, h, &opt);
    } else {
      _ZvMakePelmThumbnail(0, data, static_cast<int32_t>(size), 0, &p, 64, 1, w, h, pick2 & 3, 0,
                           (pick2 >> 2) & 1, (pick2 >> 3) & 1, &opt);
    }
    std::free(p);
  } else {
    constexpr size_t kGuard = 32;
    const int32_t cap = static_cast<int32_t>((pick >> 6) * 4000 + (pick2 & 7) * 13 + 1);
    std::vector<uint8_t> fixed(static_cast<size_t>(cap) + 2 * kGuard, 0xA5);
    uint8_t* p = fixed.data() + kGuard;
    const int32_t n = _ZvMakePelmJPEG(0, data, static_cast<int32_t>(size), 0, &p, cap, 0, w, h, &opt);
    if (p != fixed.data() + kGuard) std::abort();
    for (size_t i = 0; i < kGuard; i++)
      if (fixed[i] != 0xA5 || fixed[fixed.size() - 1 - i] != 0xA5) std::abort();
    if (n > cap)
      for (int32_t i = 0; i < cap; i++)
        if (p[i] != 0xA5) std::abort();
  }
  return 0;
}
