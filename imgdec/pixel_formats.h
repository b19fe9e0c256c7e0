// The six packed output formats of the BMP and PNG decoders.
#ifndef PELM_IMGDEC_PIXEL_FORMATS_H
#define PELM_IMGDEC_PIXEL_FORMATS_H

#include <stdint.h>

#include "pelm_types.h"

// Bytes per output pixel of RGB565, RGB565 with alpha, RGB888, ARGB8888,
// RGBA8888 and BGRA8888; 0 for every other format.
inline int32_t imgdec_format_bytes(int32_t format) {
  switch (format) {
    case TELV_COLOR_RGB565: return 2;
    case TELV_COLOR_RGB888:
    case TELV_COLOR_RGB565_A8: return 3;
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888: return 4;
    default: return 0;
  }
}

#endif
