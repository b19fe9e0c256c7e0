// Bicubic scaling of RGB565 and RGB888 images in 16.16 fixed point: a
// horizontal pass over four source rows, then a vertical pass over the four
// intermediate pixels (kept in the pixel format, so RGB565 is quantised
// between the passes).
#include "pelm_resize.h"

int32_t _cubic(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t) {
  const int32_t a = p3 - p2 - p0 + p1;
  const int32_t b = p0 - p1 - a;
  const int32_t c = p2 - p0;
  // The powers of t are built by this nesting of multiply-and-shift; the
  // shifts are arithmetic (toward minus infinity).
  const int32_t v = p1 + ((t * c) >> 16) + ((t * ((t * b) >> 16)) >> 16) + ((t * ((t * ((t * a) >> 16)) >> 16)) >> 16);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

void _interpolate_rgb565(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, const uint16_t* p3, int32_t t,
                         uint16_t* out) {
  const uint16_t* p[4] = {p0, p1, p2, p3};
  int32_t r[4], g[4], b[4];
  for (int i = 0; i < 4; i++) {
    // No bit replication: the low bits stay 0.
    r[i] = (*p[i] >> 11) << 3;
    g[i] = ((*p[i] >> 5) & 63) << 2;
    b[i] = (*p[i] & 31) << 3;
  }
  const int32_t R = _cubic(r[0], r[1], r[2], r[3], t), G = _cubic(g[0], g[1], g[2], g[3], t),
                B = _cubic(b[0], b[1], b[2], b[3], t);
  *out = static_cast<uint16_t>(((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3));
}

void _interpolate_rgb888(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, double t,
                         uint8_t* out) {
  const int32_t ti = static_cast<int32_t>(t);
  for (int k = 0; k < 3; k++) out[k] = static_cast<uint8_t>(_cubic(p0[k], p1[k], p2[k], p3[k], ti));
}

namespace {

// The four neighbours k-1 .. k+2 clamped into 0..size-1: for sizes of 3 and
// more this is the border rule of the scaler, and smaller images stay inside.
void neighbours(int64_t k, int64_t size, int64_t out[4]) {
  for (int i = 0; i < 4; i++) {
    int64_t v = k - 1 + i;
    out[i] = v < 0 ? 0 : v >= size ? size - 1 : v;
  }
}

template <int kBytes>
void scale(const uint8_t* src, uint8_t** dstRows, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t dstX,
           int32_t dstY) {
  // Steps in 64 bits: sw << 16 would overflow 32 bits from 32768 on.
  const int64_t xstep = (static_cast<int64_t>(sw) << 16) / dw, ystep = (static_cast<int64_t>(sh) << 16) / dh;
  const int64_t rowBytes = static_cast<int64_t>(sw) * kBytes;
  int64_t y = 0;
  for (int32_t j = 0; j < dh; j++, y += ystep) {
    const int64_t iy = y >> 16;
    const int32_t fy = static_cast<int32_t>(y - (iy << 16));
    int64_t rows[4];
    neighbours(iy, sh, rows);
    uint8_t* out = dstRows[static_cast<int64_t>(dstY) + j] + static_cast<int64_t>(dstX) * kBytes;
    int64_t x = 0;
    for (int32_t i = 0; i < dw; i++, x += xstep, out += kBytes) {
      const int64_t ix = x >> 16;
      const int32_t fx = static_cast<int32_t>(x - (ix << 16));
      int64_t cols[4];
      neighbours(ix, sw, cols);
      uint8_t mid[4][kBytes];
      for (int r = 0; r < 4; r++) {
        const uint8_t* row = src + rows[r] * rowBytes;
        if (kBytes == 2) {
          uint16_t px[4], m;
          for (int c = 0; c < 4; c++) px[c] = static_cast<uint16_t>(row[cols[c] * 2] | (row[cols[c] * 2 + 1] << 8));
          _interpolate_rgb565(&px[0], &px[1], &px[2], &px[3], fx, &m);
          mid[r][0] = static_cast<uint8_t>(m);
          mid[r][1] = static_cast<uint8_t>(m >> 8);
        } else {
          _interpolate_rgb888(row + cols[0] * 3, row + cols[1] * 3, row + cols[2] * 3, row + cols[3] * 3, fx, mid[r]);
        }
      }
      if (kBytes == 2) {
        uint16_t px[4], m;
        for (int r = 0; r < 4; r++) px[r] = static_cast<uint16_t>(mid[r][0] | (mid[r][1] << 8));
        _interpolate_rgb565(&px[0], &px[1], &px[2], &px[3], fy, &m);
        out[0] = static_cast<uint8_t>(m);
        out[1] = static_cast<uint8_t>(m >> 8);
      } else {
        _interpolate_rgb888(mid[0], mid[1], mid[2], mid[3], fy, out);
      }
    }
  }
}

}  // namespace

void zel_resize_bicubic(const uint8_t* src, uint8_t** dstRows, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                        int32_t dstX, int32_t dstY, int32_t format) {
  // Every size is checked before the steps divide by the destination's.
  if (!src || !dstRows || sw < 1 || sh < 1 || dw < 1 || dh < 1 || dstX < 0 || dstY < 0) return;
  if (format == TELV_COLOR_RGB565) scale<2>(src, dstRows, sw, sh, dw, dh, dstX, dstY);
  else if (format == TELV_COLOR_RGB888) scale<3>(src, dstRows, sw, sh, dw, dh, dstX, dstY);
}
