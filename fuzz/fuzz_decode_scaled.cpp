// Fuzz target: the JPEG decode over a memory input reduced by the DCT (1/2,
// 1/4, 1/8 or, in decode mode 2, below), to the scaled size or an odd size
// met by the converters, into a packed or planar format, with guard bytes
// around the output.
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

size_t OutputBytes(int32_t format, int w, int h) {
  const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  const size_t cw = (W + 1) / 2, ch = (H + 1) / 2;
  switch (format) {
    case TELV_COLOR_I420: return W * H + 2 * cw * ch;
    case TELV_COLOR_YUV444P: return 3 * W * H;
    case TELV_COLOR_RGB888: return 3 * W * H;
    default: return 4 * W * H;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  // The last byte picks the variant; the rest is the file.
  const uint8_t pick = data[size - 1];
  const int32_t formats[4] = {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_I420, TELV_COLOR_YUV444P};
  const int32_t format = formats[pick & 3];
  const int32_t denom = 2 << ((pick >> 2) & 3);  // 2, 4, 8, 16
  const bool odd = (pick & 0x10) != 0;           // a size one above the scaled one, stretched
  const bool fast = (pick & 0x20) != 0;          // decode mode 2: one scale further
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                            static_cast<int32_t>(size - 1), format,
                                            odd ? TELV_OPT_FIT_STRETCH : 0u);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && info.width > 0 && info.height > 0 &&
      info.width <= 8192 && info.height <= 8192) {
    if (fast) ZAVROTELV_SetDecMode(d, 2);
    const int w = (info.width + denom - 1) / denom + (odd ? 1 : 0);
    const int h = (info.height + denom - 1) / denom + (odd ? 1 : 0);
    const size_t bytes = OutputBytes(format, w, h);
    std::vector<uint8_t> buf(bytes + 2 * kGuard, 0xA5);
    ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, w, h);
    for (size_t i = 0; i < kGuard; ++i)
      if (buf[i] != 0xA5 || buf[kGuard + bytes + i] != 0xA5) std::abort();
  }
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
