// Quarter, half and three-quarter turns of a decoded buffer in place
// (packed RGB888 and 32-bit pixels, I420, NV21 and NV12), through one
// temporary copy of the whole image.
#include <string.h>

#include "pelm_jpegdec.h"
#include "pelm_os.h"

namespace {

enum Turn { kTurn90, kTurn180, kTurn270 };

// Moves a w x h plane of `unit`-byte samples from src into dst turned. The
// result is h wide and w high for the quarter turns.
void TurnPlane(const uint8_t* src, uint8_t* dst, size_t w, size_t h, size_t unit, Turn turn) {
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = src + y * w * unit;
    for (size_t x = 0; x < w; ++x) {
      size_t tx, ty, tw;
      switch (turn) {
        case kTurn90:
          tx = h - 1 - y, ty = x, tw = h;
          break;
        case kTurn180:
          tx = w - 1 - x, ty = h - 1 - y, tw = w;
          break;
        default:
          tx = y, ty = w - 1 - x, tw = h;
          break;
      }
      memcpy(dst + (ty * tw + tx) * unit, row + x * unit, unit);
    }
  }
}

uint32_t Rotate(uint8_t* buffer, int32_t width, int32_t height, TELV_ColorFormat format, Turn turn) {
  // Formats 0 and 9 hold no turnable pixels here: the buffer is left alone
  // and the call says it did not turn anything, so that a caller does not
  // report a turned image (or exchange its sides) over an unturned one.
  if (format == TELV_COLOR_RGB565 || format == TELV_COLOR_NONE) return 0;
  size_t unit;
  bool chroma = false, pairs = false;
  switch (format) {
    case TELV_COLOR_RGB888:
      unit = 3;
      break;
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888:
      unit = 4;
      break;
    case TELV_COLOR_I420:
      unit = 1, chroma = true;
      break;
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12:
      unit = 1, chroma = true, pairs = true;
      break;
    default:
      return 0;
  }
  if (width < 0 || height < 0) return 0;
  if (width == 0 || height == 0) return 1;  // nothing to move
  if (!buffer) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t cw = (w + 1) >> 1, ch = (h + 1) >> 1;
  // Sizes in 64 bits: a 50000 x 50000 RGBA image is 10 GB and must fail
  // cleanly on a 32-bit address space rather than wrap.
  const uint64_t lumaBytes = static_cast<uint64_t>(w) * h * unit;
  const uint64_t chromaBytes = chroma ? 2ull * cw * ch : 0;
  const uint64_t total = lumaBytes + chromaBytes;
  if (total > static_cast<uint64_t>(SIZE_MAX)) return 0;
  uint8_t* tmp = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(total)));
  if (!tmp) return 0;
  TurnPlane(buffer, tmp, w, h, unit, turn);
  if (chroma) {
    const size_t luma = static_cast<size_t>(lumaBytes);
    if (pairs) {
      TurnPlane(buffer + luma, tmp + luma, cw, ch, 2, turn);
    } else {
      const size_t plane = cw * ch;
      TurnPlane(buffer + luma, tmp + luma, cw, ch, 1, turn);
      TurnPlane(buffer + luma + plane, tmp + luma + plane, cw, ch, 1, turn);
    }
  }
  ZAVROTELV_OsMemcpy(buffer, tmp, static_cast<size_t>(total));
  ZAVROTELV_OsFree(tmp);
  return 1;
}

}  // namespace

uint32_t TELVJ_RotateImage90(uint8_t* buffer, int32_t width, int32_t height, TELV_ColorFormat format) {
  return Rotate(buffer, width, height, format, kTurn90);
}

uint32_t TELVJ_RotateImage180(uint8_t* buffer, int32_t width, int32_t height, TELV_ColorFormat format) {
  return Rotate(buffer, width, height, format, kTurn180);
}

uint32_t TELVJ_RotateImage270(uint8_t* buffer, int32_t width, int32_t height, TELV_ColorFormat format) {
  return Rotate(buffer, width, height, format, kTurn270);
}
