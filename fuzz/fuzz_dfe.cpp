// Fuzz target: decode, callback and re-encode (pelmDFE) over a memory input
// into a growable buffer, whole image or band by band, with a callback
// that copies what the record describes; and decodeJPEG into a buffer with
// guard bytes, which must stay intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelm_convenience.h"
#include "pelm_decinfo.h"
#include "pelm_dfe.h"
#include "pelm_parser.h"

namespace {

constexpr size_t kGuard = 32;

void Copy(PelmDfePlanes* p, AppSegmentStore*, uint32_t) {
  const int32_t f = static_cast<int32_t>(p->raw.colorFormat);
  const size_t w = static_cast<size_t>(p->width), h = static_cast<size_t>(p->height);
  size_t cw = w, ch = h;
  if (f == 2 || f == 3) cw = (w + 1) / 2;
  if (f == 2 || f == 14) ch = (h + 1) / 2;
  if (p->srcY) {
    std::memcpy(p->dstY, p->srcY, w * h);
    std::memcpy(p->dstU, p->srcU, cw * ch);
    std::memcpy(p->dstV, p->srcV, cw * ch);
  } else {
    std::memcpy(p->dstPacked, p->srcPacked, w * h * 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  const uint8_t pick = data[size - 1];
  size -= 1;
  TELV_DecInfo* probe = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                                static_cast<int32_t>(size), TELV_COLOR_RGBA8888, 0);
  if (!probe) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  const bool jpeg = ZAVROTELV_Parser(probe, &info) == TELV_IMAGE_JPEG;
  ZAVROTELV_DestroyDecInfo(probe);
  // Any declared size: pelmDFE refuses sizes its data cannot fill before
  // allocating for them.
  if (!jpeg || info.width <= 0 || info.height <= 0) return 0;

  static const int32_t kDfeFormats[] = {2, 3, 14, 15, 7, 8};
  PelmDfeConfig cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.format = kDfeFormats[(pick & 7) % 6];
  cfg.callback = (pick & 8) ? nullptr : Copy;
  cfg.keepApp = (pick >> 4) & 1;
  cfg.quality = 75;
  const int32_t half = (pick >> 5) & 1;
  const int32_t w = half ? (info.width + 1) / 2 : 0, h = half ? (info.height + 1) / 2 : 0;
  int32_t outSize = 64;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(64));
  const int32_t r = pelmDFE(0, data, static_cast<int32_t>(size), 0, &block, &outSize, w, h, &cfg);
  if (r > 0 && r != outSize) abort();
  std::free(block);

  // The output buffer below is this harness's own: it is bounded by the
  // same rule (one bit of data per MCU, the last 16 MCU rows aside), as the
  // decode of a larger image could only fail when its data runs out.
  const uint64_t mw = 8 * static_cast<uint64_t>(info.maxHSampling > 0 ? info.maxHSampling : 1);
  const uint64_t mh = 8 * static_cast<uint64_t>(info.maxVSampling > 0 ? info.maxVSampling : 1);
  const uint64_t mcuRows = (info.height + mh - 1) / mh;
  if (((info.width + mw - 1) / mw) * (mcuRows > 16 ? mcuRows - 16 : 0) > 8 * static_cast<uint64_t>(size)) return 0;
  static const int32_t kDecodeFormats[] = {2, 7, 8, 17, 18, 19};
  const int32_t format = kDecodeFormats[(pick >> 6) % 6];
  const size_t bytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4 + 2 * kGuard;
  std::vector<uint8_t> out(bytes, 0xA5);
  decodeJPEG(data, static_cast<int32_t>(size), out.data() + kGuard, info.width, info.height, format);
  for (size_t i = 0; i < kGuard; ++i)
    if (out[i] != 0xA5 || out[bytes - 1 - i] != 0xA5) abort();
  return 0;
}
