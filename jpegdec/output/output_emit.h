// One output row from a row of RGB pixels, for the grey, RGB-coded, CMYK
// and YCCK paths of the output stage: the packed formats take R, G, B as
// they are; GRAY8 and the YUV layouts take the 12-bit RGB-to-YUV below
// (grey samples come out as luma with chroma 128). One loop per format.
// Internal to jpegdec/output_*.cpp.
#pragma once

#include "jpegdec/output/output.h"

namespace telvj_out {

// 12-bit RGB to YUV with floor shifts and no clamp: the Y weights sum to
// 4096 and the U and V weights to 0, so every result lies in 0..255.
inline uint8_t RgbY(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>((1225 * r + 2404 * g + 467 * b) >> 12);
}
inline uint8_t RgbU(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>(((-691 * r - 1357 * g + 2048 * b) >> 12) + 128);
}
inline uint8_t RgbV(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>(((2048 * r - 1715 * g - 333 * b) >> 12) + 128);
}

struct Rgb {
  int32_t r, g, b;
};

// Writes pixels 0 .. n - 1 of px (px.At(i) gives pixel i as Rgb) in the
// state's output format at the write positions, advances them by one row
// and counts the row. Formats without a layout here (0, 6, 9, 16, 20, 21
// and the unassigned codes) are only counted; the set-up refuses those
// that a decode would need written.
template <typename Px>
void EmitRow(TELVJ_DecoderInfo* s, const Px& px, int64_t n) {
  const TELV_ColorFormat f = s->outputFormat;
  if (n < 0) n = 0;
  const bool even = (s->outputRow & 1) == 0;
  const int64_t pairs = (n + 1) / 2;
  uint8_t* y = s->outPlane0;
  switch (f) {
    case TELV_COLOR_RGB888:
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888: {
      uint8_t* p = y;
      for (int64_t i = 0; i < n; ++i, p += s->pixelStep) {
        const Rgb c = px.At(i);
        TELVJ_StorePacked(f, p, static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b));
      }
      s->outPlane0 += s->rowStep;
      break;
    }
    case TELV_COLOR_GRAY8:
      for (int64_t i = 0; i < n; ++i) {
        const Rgb c = px.At(i);
        y[i] = RgbY(c.r, c.g, c.b);
      }
      s->outPlane0 += s->rowStep;
      break;
    case TELV_COLOR_I420:
    case TELV_COLOR_YUV422P:
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12: {
      for (int64_t i = 0; i < n; ++i) {
        const Rgb c = px.At(i);
        y[i] = RgbY(c.r, c.g, c.b);
      }
      // Chroma of each pixel pair from its even pixel (an odd last pixel
      // alone), on every row for 4:2:2, on even rows otherwise.
      if (f == TELV_COLOR_YUV422P || even) {
        uint8_t* u = s->outPlane2;
        uint8_t* v = s->outPlane1;
        for (int64_t k = 0; k < pairs; ++k) {
          const Rgb c = px.At(2 * k);
          const uint8_t cu = RgbU(c.r, c.g, c.b), cv = RgbV(c.r, c.g, c.b);
          if (f == TELV_COLOR_NV21) {
            u[2 * k] = cv, u[2 * k + 1] = cu;
          } else if (f == TELV_COLOR_NV12) {
            u[2 * k] = cu, u[2 * k + 1] = cv;
          } else {
            u[k] = cu, v[k] = cv;
          }
        }
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    }
    case TELV_COLOR_YUV440P:
    case TELV_COLOR_YUV444P: {
      const bool chroma = f == TELV_COLOR_YUV444P || even;
      for (int64_t i = 0; i < n; ++i) {
        const Rgb c = px.At(i);
        y[i] = RgbY(c.r, c.g, c.b);
        if (chroma) {
          s->outPlane2[i] = RgbU(c.r, c.g, c.b);
          s->outPlane1[i] = RgbV(c.r, c.g, c.b);
        }
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    }
    case TELV_COLOR_YUYV: {
      uint8_t* p = y;
      for (int64_t k = 0; k < pairs; ++k, p += 4) {
        const Rgb c0 = px.At(2 * k);
        const Rgb c1 = 2 * k + 1 < n ? px.At(2 * k + 1) : c0;  // an odd last pixel fills its pair
        p[0] = RgbY(c0.r, c0.g, c0.b);
        p[1] = RgbU(c0.r, c0.g, c0.b);
        p[2] = RgbY(c1.r, c1.g, c1.b);
        p[3] = RgbV(c0.r, c0.g, c0.b);
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    }
    default:
      break;  // not written: only the row count grows
  }
  s->outputRow += 1;
}

// Pixels of a row of packed accumulator cells (R or grey in bits 20..29,
// G in 10..19, B in 0..9, each a sum of four taps).
struct CellPixels {
  const uint32_t* cells;
  Rgb At(int64_t i) const {
    const uint32_t c = cells[i];
    return {static_cast<int32_t>(c >> 22), static_cast<int32_t>((c >> 12) & 255), static_cast<int32_t>((c >> 2) & 255)};
  }
};

// Column offset of a window inside the decoded rows (0 outside windows).
inline int64_t WindowColumn(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s->decInfo;
  return d && d->partial ? (d->partialX & TELVJ_ColumnMask(s->columnMaskIndex)) : 0;
}

}  // namespace telvj_out
