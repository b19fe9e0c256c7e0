// Fuzz target: the region calls over a memory input with the region-map
// option: a map built from arbitrary data, then up to three regions (any
// rectangle, sample size, output format and call, picked by the input's
// last bytes) decoded into guarded buffers of the rectangle's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_region.h"

namespace {

constexpr size_t kGuard = 32;
constexpr size_t kParams = 13;

const int32_t kFormats[16] = {1, 2, 3, 4, 5, 7, 8, 14, 15, 17, 18, 19, 20, 21, 0, 16};

size_t RegionBytes(int32_t f, size_t w, size_t h) {
  const size_t w2 = (w + 1) / 2, h2 = (h + 1) / 2;
  switch (f) {
    case 1: return 3 * w * h;
    case 2: return w * h + 2 * w2 * h2;
    case 3: return w * h + 2 * w2 * h;
    case 4: return w * h;
    case 14: return w * h + 2 * w * h2;
    case 15: return 3 * w * h;
    case 17: return ((2 * w + 3) & ~size_t{3}) * h;
    case 18: case 19: return w * h + 2 * w2 * h2;
    default: return 4 * w * h;  // packed 32-bit, and the four planes at most
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + kParams || size > (1u << 20)) return 0;
  const uint8_t* p = data + size - kParams;
  const int32_t format = kFormats[p[0] & 15];
  std::vector<uint8_t> jpg(data, data + size - kParams);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            format, TELV_OPT_REGION_MAP);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && info.width > 0 && info.height > 0 &&
      int64_t{info.width} * info.height <= (int64_t{1} << 22)) {
    if (p[0] & 0x10) ZAVROTELV_ScanHuffmanInfo(d);
    for (int k = 0; k < 3; ++k) {
      const uint8_t* q = p + 1 + 4 * k;
      const int32_t sample = 1 << (q[0] & 3);
      const int32_t W = (info.width + sample - 1) / sample, H = (info.height + sample - 1) / sample;
      // Rectangles mostly inside the image, sometimes not.
      int32_t x = W * (q[1] & 15) / 16, y = H * (q[2] & 15) / 16;
      int32_t w = 1 + (W - x) * (q[1] >> 4) / 15, h = 1 + (H - y) * (q[2] >> 4) / 15;
      if (q[3] & 0x40) x -= 1;
      if (q[3] & 0x80) w += 3;
      if (w > 4096 || h > 4096) continue;
      const size_t bytes = RegionBytes(format, w > 0 ? w : 1, h > 0 ? h : 1);
      std::vector<uint8_t> buf(bytes + 2 * kGuard, 0xA5);
      uint8_t* out = buf.data() + kGuard;
      switch (q[3] & 3) {
        case 0: ZAVROTELV_DecodeRegion(d, out, W, H, x, y, w, h, sample); break;
        case 1: ZAVROTELV_PDecodeRegion(d, out, W, H, x, y, w, h, sample); break;
        case 2: ZAVROTELV_P2DecodeRegion(d, out, W, H, x, y, w, h, sample); break;
        default: {
          TELV_DecInfo* inst = ZAVROTELV_CreateRegionDecoderInstance(d, x, y, w, h, sample);
          if (inst) {
            ZAVROTELV_DecodeRegionBase(inst, out, W, H);
            inst->jpegState = nullptr;
            ZAVROTELV_DestroyDecInfo(inst);
          }
          break;
        }
      }
      for (size_t i = 0; i < kGuard; ++i)
        if (buf[i] != 0xA5 || buf[kGuard + bytes + i] != 0xA5) abort();
    }
  }
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
