// Fuzz target: the JPEG decode over a memory input into a box of any size,
// or a window of it, with the fit modes, turns, decode modes, option bits and
// output formats picked by the input's last six bytes, and guard bytes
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
constexpr size_t kParams = 6;

const int32_t kFormats[16] = {TELV_COLOR_RGB888,   TELV_COLOR_I420,     TELV_COLOR_YUV422P,
                              TELV_COLOR_GRAY8,    TELV_COLOR_ARGB8888, TELV_COLOR_RGBA8888,
                              TELV_COLOR_BGRA8888, TELV_COLOR_YUV440P,  TELV_COLOR_YUV444P,
                              TELV_COLOR_YUYV,     TELV_COLOR_NV21,     TELV_COLOR_NV12,
                              TELV_COLOR_CMYK,     TELV_COLOR_YCCK,     TELV_COLOR_RGB565,
                              TELV_COLOR_NONE};

// Bytes of a W x H buffer of the format; symmetric in W and H for the
// formats that turn, so the same bound serves a turned box.
size_t OutputBytes(int32_t format, size_t W, size_t H) {
  const size_t w2 = (W + 1) / 2, h2 = (H + 1) / 2;
  switch (format) {
    case TELV_COLOR_RGB888: return 3 * W * H;
    case TELV_COLOR_I420: return W * H + 2 * w2 * h2;
    case TELV_COLOR_YUV422P: return W * H + 2 * w2 * H;
    case TELV_COLOR_YUV440P: return W * H + 2 * W * h2;
    case TELV_COLOR_YUV444P: return 3 * W * H;
    case TELV_COLOR_GRAY8: return W * H;
    case TELV_COLOR_YUYV: return ((2 * W + 3) & ~size_t{3}) * H;
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12: return W * H + 2 * w2 * h2;
    case TELV_COLOR_RGB565: return 2 * W * H;
    case TELV_COLOR_NONE: return 4;
    default: return 4 * W * H;
  }
}

int32_t BoxSide(int32_t side, uint8_t pick) {
  // 1 .. about twice the side, small sizes more often.
  int64_t s = (pick & 0x80) ? 1 + (pick & 0x7F) % 24 : (int64_t{side} * (pick + 1)) / 64;
  if (s < 1) s = 1;
  if (s > 3000) s = 3000;
  return static_cast<int32_t>(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + kParams || size > (1u << 20)) return 0;
  const uint8_t* p = data + size - kParams;
  const int32_t format = kFormats[p[0] & 15];
  static const uint32_t kFits[4] = {0u, TELV_OPT_FIT_EXACT, 0x300u, TELV_OPT_FIT_STRETCH};
  uint32_t options = kFits[p[1] & 3] | (p[1] & TELV_OPT_ROTATE_MASK);
  if (p[1] & 0x10) options |= TELV_OPT_EXIF_ORIENT;
  if (p[1] & 0x20) options |= TELV_OPT_VIDEO_RANGE;
  if (p[1] & 0x40) options |= TELV_OPT_AC_SKIP_FULL;
  if (p[1] & 0x80) options |= TELV_OPT_ALT_IDCT;
  if ((p[2] & 3) >= 2) options |= p[2] & 3;  // embedded thumbnail
  const int32_t mode = (p[2] >> 2) % 5;

  std::vector<uint8_t> input(data, data + size - kParams);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, input.data(),
                                            static_cast<int32_t>(input.size()), format, options);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && info.width > 0 && info.height > 0 &&
      info.width <= 8192 && info.height <= 8192) {
    if (mode) ZAVROTELV_SetDecMode(d, mode);
    const int32_t w = BoxSide(info.width, p[3]), h = BoxSide(info.height, p[4]);
    const size_t bytes = OutputBytes(format, static_cast<size_t>(w), static_cast<size_t>(h));
    if (p[5] & 0x80) {
      // A window of the box: its rows land at the buffer's start, pitched
      // by the window's width, so the box's buffer holds them.
      d->partial = 1;
      d->partialX = w * (p[5] & 7) / 8;
      d->partialFirstRow = h * ((p[5] >> 3) & 7) / 8;
      d->partialWidth = w - d->partialX;
      d->partialRows = (p[5] & 0x40) ? 0 : (h - d->partialFirstRow + 1) / 2;
    }
    if (bytes <= (size_t{48} << 20)) {
      std::vector<uint8_t> buf(bytes + 2 * kGuard, 0xA5);
      ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, w, h);
      for (size_t i = 0; i < kGuard; ++i)
        if (buf[i] != 0xA5 || buf[kGuard + bytes + i] != 0xA5) std::abort();
    }
  }
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
