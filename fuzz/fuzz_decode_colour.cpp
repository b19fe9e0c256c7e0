// Fuzz target: whole decodes into every output format the decoder writes
// (GRAY8 and the four-plane formats included), at full size, shrunk,
// enlarged and half-turned, so that grey, RGB-coded, CMYK and YCCK files
// reach their converters and YCbCr files the merged fast writers; guard
// bytes around a buffer of exactly the format's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"

namespace {

constexpr size_t kGuard = 32;

// Bytes of a w x h buffer in a format (four full planes for 20 and 21,
// the most any sampling needs).
size_t Bytes(int32_t f, size_t W, size_t H) {
  const size_t cw = (W + 1) / 2, ch = (H + 1) / 2;
  switch (f) {
    case 1: return 3 * W * H;
    case 2: return W * H + 2 * cw * ch;
    case 3: return W * H + 2 * cw * H;
    case 4: return W * H;
    case 14: return W * H + 2 * W * ch;
    case 15: return 3 * W * H;
    case 17: return ((2 * W + 3) & ~size_t{3}) * H;
    case 18: case 19: return W * H + ((W + 1) & ~size_t{1}) * ch;
    default: return 4 * W * H;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > (1u << 22)) return 0;
  // The last two bytes pick format, size and options; the rest is the file.
  static const int32_t kFormats[16] = {1, 2, 3, 4, 5, 7, 8, 14, 15, 17, 18, 19, 20, 21, 7, 2};
  const uint8_t a = data[size - 2], b = data[size - 1];
  const int32_t format = kFormats[a & 15];
  const int sizeKind = (a >> 4) & 3;  // full, half, odd shrink, enlarge
  uint32_t options = (b & 1) ? TELV_OPT_ROTATE_180 : 0u;
  if (b & 2) options |= TELV_OPT_VIDEO_RANGE;
  if (sizeKind != 0) options |= (b & 4) ? 0x300u : TELV_OPT_FIT_STRETCH;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                            static_cast<int32_t>(size - 2), format, options);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && info.width > 0 && info.height > 0 &&
      info.width <= 2048 && info.height <= 2048) {
    int w = info.width, h = info.height;
    if (sizeKind == 1) w = (w + 1) / 2, h = (h + 1) / 2;
    if (sizeKind == 2) w = w * 2 / 3 + 1, h = h * 3 / 5 + 1;
    if (sizeKind == 3) w = w * 3 / 2, h = h * 3 / 2;
    const size_t bytes = Bytes(format, static_cast<size_t>(w), static_cast<size_t>(h));
    std::vector<uint8_t> buf(bytes + 2 * kGuard, 0xA5);
    ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, w, h);
    for (size_t i = 0; i < kGuard; ++i)
      if (buf[i] != 0xA5 || buf[kGuard + bytes + i] != 0xA5) std::abort();
  }
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
