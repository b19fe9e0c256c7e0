// pelm/driver/resample.cpp — the plane resampler of the re-compression drivers:
// rounded 2x2 box halving and a 7x7 Lanczos-3 resampling to the exact size.
// Results are bit-exact with the library's stored behaviour, so the kernel
// table, the single-precision scale and the summation order are fixed.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pelm/driver/transform.h"
#include "simd/box_halve.h"

namespace {

constexpr int kLutSize = 16000;
constexpr double kLutStep = 0.00025;  // 4000 entries per unit of distance
constexpr double kPi = 3.141592653589793;
constexpr int kRadius = 3;
constexpr int kTaps = 2 * kRadius + 1;

double sinc(double t) {
  if (t < kLutStep) return 1.0;
  const double a = kPi * t;
  return sin(a) / a;
}

// Seven tap weights around fractional position f, normalised by their sum.
// The table index truncates |k (f + 3 - j) 4000|; with k <= 1 it stays
// below 4 * 4000, and anything past the table is the kernel's zero.
void tap_weights(const float* lut, double k, double f, double* w) {
  double sum = 0.0;
  for (int j = 0; j < kTaps; j++) {
    const double d = fabs(k * ((f + 3.0) - static_cast<double>(j)) * 4000.0);
    w[j] = d < kLutSize ? static_cast<double>(lut[static_cast<int>(d)]) : 0.0;
    sum += w[j];
  }
  for (int j = 0; j < kTaps; j++) w[j] /= sum;
}

// Window row: three copies of the first pixel, the row, three of the last.
void fill_window_row(uint8_t* win, const uint8_t* row, size_t rowBytes, size_t c) {
  for (int p = 0; p < kRadius; p++) memcpy(win + p * c, row, c);
  memcpy(win + kRadius * c, row, rowBytes);
  for (int p = 0; p < kRadius; p++) memcpy(win + kRadius * c + rowBytes + p * c, row + rowBytes - c, c);
}

uint8_t to_byte(double acc) {
  const double t = acc + 0.5;
  if (!(t >= 0.0)) return 0;  // negative (or not a number)
  if (t >= 255.0) return 255;
  return static_cast<uint8_t>(t);
}

}  // namespace

extern "C" float* create_lanczos_lookup(void) {
  float* lut = static_cast<float*>(malloc(kLutSize * sizeof(float)));
  if (!lut) return nullptr;
  // A running sum, as stored tables were built: it falls slightly short of
  // the whole distances, so the entries there are tiny rather than zero.
  double d = 0.0;
  for (int i = 0; i < kLutSize; i++) {
    lut[i] = d < 3.0 ? static_cast<float>(sinc(d) * sinc(d / 3.0)) : 0.0f;
    d += kLutStep;
  }
  return lut;
}

extern "C" int32_t checkZvImage(const ZvImage* img) {
  if (!img) return 0;
  if (img->width <= 0) return 0;
  if (img->height <= 0) return 0;
  if (!img->data) return 0;
  if (img->channels <= 0) return 0;
  if (img->stride <= 0) return 0;
  return 1;
}

extern "C" void ZvDownScaleBox(const ZvImage* src, const ZvImage* dst) {
  if (!src || !dst || !src->data || !dst->data) return;
  const int64_t dw = dst->width, dh = dst->height, sw = src->width, sh = src->height;
  // A wider or taller destination would read past the source plane.
  if (dw < 1 || dh < 1 || 2 * dw > sw || 2 * dh > sh) return;
  if (static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh) > kPelmMaxPixels) return;
  const BoxHalveRowFn fast = box_halve_row_fn();
  const size_t w = static_cast<size_t>(sw), ow = static_cast<size_t>(dw);
  for (size_t y = 0; y < static_cast<size_t>(dh); y++) {
    const uint8_t* r0 = src->data + 2 * y * w;
    uint8_t* out = dst->data + y * ow;
    // The vector form loads before it stores: only for disjoint rows.
    const uintptr_t o0 = reinterpret_cast<uintptr_t>(out), o1 = o0 + ow;
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(r0), s1 = s0 + 2 * w;
    const BoxHalveRowFn fn = (o1 <= s0 || s1 <= o0) ? fast : box_halve_row_c;
    fn(r0, r0 + w, out, static_cast<uint32_t>(ow));
  }
}

extern "C" void ZvTransformLanczos(const ZvImage* src, const ZvImage* dst) {
  if (!checkZvImage(src) || !checkZvImage(dst)) return;
  // The kernel scale comes from the widths: a wider destination would step
  // past the table, and mismatched channels past the rows.
  if (src->channels != dst->channels || dst->width > src->width) return;
  const uint64_t c = static_cast<uint64_t>(src->channels);
  const uint64_t sw = static_cast<uint64_t>(src->width), sh = static_cast<uint64_t>(src->height);
  const uint64_t dw = static_cast<uint64_t>(dst->width), dh = static_cast<uint64_t>(dst->height);
  if (sw * sh > kPelmMaxPixels || dw * dh > kPelmMaxPixels) return;
  const uint64_t rowBytes = sw * c;
  if (static_cast<uint64_t>(src->stride) < rowBytes || static_cast<uint64_t>(dst->stride) < dw * c) return;
  // Scratch and plane extents in 64 bits: all must be addressable.
  const uint64_t maxBytes = static_cast<uint64_t>(PTRDIFF_MAX);
  if ((sw + 2 * kRadius) * c * kTaps > maxBytes || dw * kTaps * sizeof(double) > maxBytes ||
      (sh - 1) * static_cast<uint64_t>(src->stride) + rowBytes > maxBytes ||
      (dh - 1) * static_cast<uint64_t>(dst->stride) + dw * c > maxBytes)
    return;

  float* lut = create_lanczos_lookup();
  if (!lut) return;
  const size_t winStride = static_cast<size_t>((sw + 2 * kRadius) * c);
  uint8_t* win = static_cast<uint8_t*>(calloc(kTaps, winStride));
  // Every row steps through the same source columns: their taps and
  // weights are worked out once.
  double* wx = static_cast<double*>(malloc(static_cast<size_t>(dw) * kTaps * sizeof(double)));
  int32_t* ixs = static_cast<int32_t*>(malloc(static_cast<size_t>(dw) * sizeof(int32_t)));
  if (!win || !wx || !ixs) {
    free(ixs);
    free(wx);
    free(win);
    free(lut);
    return;
  }

  const double sx = static_cast<double>(src->width) / static_cast<double>(dst->width);
  const double sy = static_cast<double>(src->height) / static_cast<double>(dst->height);
  // One scale, divided in single precision, serves both directions.
  const double k = static_cast<double>(static_cast<float>(dst->width) / static_cast<float>(src->width));

  // Grids aligned at their first samples; the column position is a running
  // sum, as the stored results were made.
  double px = 0.0;
  for (size_t x = 0; x < dw; x++) {
    int64_t ix = static_cast<int64_t>(floor(px));
    if (ix > static_cast<int64_t>(sw) - 1) ix = static_cast<int64_t>(sw) - 1;  // rounding guard
    ixs[x] = static_cast<int32_t>(ix);
    tap_weights(lut, k, px - trunc(px), wx + x * kTaps);
    px += sx;
  }

  const size_t cc = static_cast<size_t>(c), sstride = static_cast<size_t>(src->stride);
  const size_t dstride = static_cast<size_t>(dst->stride);
  int64_t filled = INT64_MIN;
  double wy[kTaps];
  for (size_t y = 0; y < dh; y++) {
    const double py = sy * static_cast<double>(y);
    const int64_t iy = static_cast<int64_t>(floor(py));
    if (iy != filled) {  // the window depends only on the source row
      for (int r = 0; r < kTaps; r++) {
        int64_t sr = iy - kRadius + r;
        if (sr < 0) sr = 0;
        if (sr > static_cast<int64_t>(sh) - 1) sr = static_cast<int64_t>(sh) - 1;
        fill_window_row(win + r * winStride, src->data + static_cast<size_t>(sr) * sstride,
                        static_cast<size_t>(rowBytes), cc);
      }
      filled = iy;
    }
    tap_weights(lut, k, py - trunc(py), wy);
    uint8_t* out = dst->data + y * dstride;
    for (size_t x = 0; x < dw; x++) {
      const double* wj = wx + x * kTaps;
      const uint8_t* base = win + static_cast<size_t>(ixs[x]) * cc;
      for (size_t ch = 0; ch < cc; ch++) {
        double acc = 0.0;
        for (int r = 0; r < kTaps; r++) {
          const uint8_t* p = base + r * winStride + ch;
          for (int j = 0; j < kTaps; j++) acc += (wy[r] * wj[j]) * p[j * cc];
        }
        out[x * cc + ch] = to_byte(acc);
      }
    }
  }
  free(ixs);
  free(wx);
  free(win);
  free(lut);
}
