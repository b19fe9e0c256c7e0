// Shared facts of the packed RGB scalers: the five formats, their channel
// positions, the packed word of a pixel, the rotation geometry and the tap
// tables.
#ifndef PELM_RESIZE_RGB_PIXELS_H
#define PELM_RESIZE_RGB_PIXELS_H

#include <cstddef>
#include <cstdint>

#include "pelm_resize.h"

namespace zel {

// Bytes per pixel of the five packed formats, 0 for any other code.
inline int bytes_per_pixel(int32_t format) {
  switch (format) {
    case TELV_COLOR_RGB565: return 2;
    case TELV_COLOR_RGB888: return 3;
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888: return 4;
    default: return 0;
  }
}

// Channel byte offsets (red, green, blue, alpha; -1 where there is none)
// of the byte formats.
struct ChannelOffsets {
  int r, g, b, a;
};
inline ChannelOffsets channel_offsets(int32_t format) {
  switch (format) {
    case TELV_COLOR_RGB888: return {0, 1, 2, -1};
    case TELV_COLOR_ARGB8888: return {1, 2, 3, 0};
    case TELV_COLOR_RGBA8888: return {0, 1, 2, 3};
    case TELV_COLOR_BGRA8888: return {2, 1, 0, 3};
    default: return {0, 0, 0, -1};
  }
}

inline uint16_t load565(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void store565(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The packed word of one pixel: R << 20 | G << 10 | B with 8-bit channels;
// RGB565 is widened by shifting alone (the low bits stay 0). Four such words
// add without a lane carrying into the next (4 x 255 < 1024).
using UnpackRowFn = void (*)(const uint8_t* row, int32_t count, uint32_t* out);
UnpackRowFn unpack_row_for(int32_t format);

// Start offset and signed steps (bytes) of a rotation for a scaled image of
// w x h pixels into rows of stride pixels of b bytes. False for a rotation
// other than 0, 90, 180 or 270.
struct Placement {
  ptrdiff_t start, pixelStep, rowStep;
};
bool placement(int32_t rotation, int64_t w, int64_t h, int64_t stride, int b, Placement* out);

// Walks the tap positions t(k) = floor((k*S + offset) / D) for k = k0,
// k0 + 1, ... without a division per step; 64-bit, so S x D may pass 2^31.
struct TapWalk {
  int64_t t, rem, q, r, d;
  void init(int64_t S, int64_t D, int64_t offset, int64_t k0) {
    const int64_t num = k0 * S + offset;
    d = D;
    t = num / D;
    rem = num % D;
    q = S / D;
    r = S % D;
  }
  void next() {
    t += q;
    rem += r;
    if (rem >= d) {
      rem -= d;
      t++;
    }
  }
};

}  // namespace zel

#endif
