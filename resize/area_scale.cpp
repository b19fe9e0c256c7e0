// Area scalers: 8- and 16-bit planes, RGBA pixels and planar YUV 4:2:0
// images (whole, or as strips of output rows). Each output sample adds the
// four source samples at one and three quarters of its footprint, each
// shifted right by 2 first, into the destination.
#include "pelm_os.h"
#include "pelm_resize.h"
#include "resize/rgb_pixels.h"
#include "simd/area_double.h"
#include "simd/area_halve.h"
#include "simd/area_quarter.h"

namespace {

using zel::TapWalk;

// Adds output rows [first, first + count) of the dw x dh result (rows at or
// past dh are left alone) into dst, whose row 0 stands for output row first.
// Samples have C interleaved channels; T's width is kept (adds wrap).
template <typename T, int C>
void area_rows(const T* src, int32_t sw, int32_t sh, T* dst, int32_t dw, int32_t dh, int64_t first, int64_t count) {
  if (!src || !dst || sw < 1 || sh < 1 || dw < 1 || dh < 1 || first < 0 || count < 1 || first >= dh) return;
  const int64_t end = first + count < dh ? first + count : dh;
  const int64_t srcRow = static_cast<int64_t>(sw) * C, dstRow = static_cast<int64_t>(dw) * C;
  // At exactly K:1 (K = 2, 3 or 4) the taps of output k are samples and rows
  // K*k + K/4 and K*k + 3K/4 (= K*k + K - 1): whole rows through that ratio's
  // kernel, no tap tables.
  if constexpr (sizeof(T) == 1 && (C == 1 || C == 4)) {
    for (int64_t k = 2; k <= 4; k++) {
      if (sw != k * dw || sh != k * dh) continue;
      const AreaHalveRowFn kernel = k == 2   ? (C == 1 ? area_halve_row1_fn() : area_halve_row4_fn())
                                    : k == 3 ? (C == 1 ? area_third_row1_fn() : area_third_row4_fn())
                                             : (C == 1 ? area_quarter_row1_fn() : area_quarter_row4_fn());
      for (int64_t y = first; y < end; y++) {
        const T* r0 = src + (k * y + k / 4) * srcRow;
        kernel(r0, r0 + (k - 1 - k / 4) * srcRow, dst + (y - first) * dstRow, static_cast<uint32_t>(dw));
      }
      return;
    }
    // At exactly 1:2 both taps of output k are sample and row k >> 1 (both
    // offsets stay below the source size).
    if (dw == 2 * static_cast<int64_t>(sw) && dh == 2 * static_cast<int64_t>(sh)) {
      const AreaDoubleRowFn kernel = C == 1 ? area_double_row1_fn() : area_double_row4_fn();
      for (int64_t y = first; y < end; y++)
        kernel(src + (y >> 1) * srcRow, dst + (y - first) * dstRow, static_cast<uint32_t>(sw));
      return;
    }
  }
  // The horizontal taps once per call, and the horizontal sums of the two
  // source rows in use, kept while consecutive output rows share them.
  const uint64_t cells = static_cast<uint64_t>(dw) * C;
  const uint64_t bytes = 2 * static_cast<uint64_t>(dw) * sizeof(int64_t) + 2 * cells * sizeof(uint32_t);
  void* block = bytes < SIZE_MAX ? ZAVROTELV_OsMalloc(static_cast<size_t>(bytes)) : nullptr;
  int64_t* taps = static_cast<int64_t*>(block);
  uint32_t* sums[2] = {nullptr, nullptr};
  int64_t sumRow[2] = {-1, -1};
  if (block) {
    TapWalk x1, x2;
    x1.init(sw, dw, sw >> 2, 0);
    x2.init(sw, dw, (3 * static_cast<int64_t>(sw)) >> 2, 0);
    for (int32_t x = 0; x < dw; x++, x1.next(), x2.next()) {
      taps[2 * x] = x1.t * C;
      taps[2 * x + 1] = x2.t * C;
    }
    sums[0] = reinterpret_cast<uint32_t*>(taps + 2 * static_cast<int64_t>(dw));
    sums[1] = sums[0] + cells;
  }
  auto row_sums = [&](int64_t r) -> const uint32_t* {
    for (int i = 0; i < 2; i++)
      if (sumRow[i] == r) return sums[i];
    const int slot = sumRow[0] < sumRow[1] ? 0 : 1;
    const T* in = src + r * srcRow;
    uint32_t* o = sums[slot];
    for (int32_t x = 0; x < dw; x++, o += C)
      for (int c = 0; c < C; c++) o[c] = (in[taps[2 * x] + c] >> 2) + (in[taps[2 * x + 1] + c] >> 2);
    sumRow[slot] = r;
    return sums[slot];
  };
  TapWalk y1, y2;
  y1.init(sh, dh, sh >> 2, first);
  y2.init(sh, dh, (3 * static_cast<int64_t>(sh)) >> 2, first);
  for (int64_t y = first; y < end; y++, y1.next(), y2.next()) {
    T* out = dst + (y - first) * dstRow;
    if (block) {
      const uint32_t* a = row_sums(y1.t);
      const uint32_t* b = row_sums(y2.t);
      for (uint64_t i = 0; i < cells; i++) out[i] = static_cast<T>(out[i] + a[i] + b[i]);
      continue;
    }
    // Without work memory: the same sums, tap by tap.
    const T* a = src + y1.t * srcRow;
    const T* b = src + y2.t * srcRow;
    TapWalk x1, x2;
    x1.init(sw, dw, sw >> 2, 0);
    x2.init(sw, dw, (3 * static_cast<int64_t>(sw)) >> 2, 0);
    for (int32_t x = 0; x < dw; x++, x1.next(), x2.next(), out += C) {
      const int64_t p = x1.t * C, q = x2.t * C;
      for (int c = 0; c < C; c++)
        out[c] = static_cast<T>(out[c] + (a[p + c] >> 2) + (a[q + c] >> 2) + (b[p + c] >> 2) + (b[q + c] >> 2));
    }
  }
  ZAVROTELV_OsFree(block);
}

template <typename T>
void clear(T* p, int64_t count) {
  if (p && count > 0) ZAVROTELV_OsMemset(p, 0, static_cast<size_t>(count) * sizeof(T));
}

bool sizes_ok(int32_t sw, int32_t sh, int32_t dw, int32_t dh) { return sw >= 1 && sh >= 1 && dw >= 1 && dh >= 1; }

// One strip of a 4:2:0 image and its companion plane: luma rows s..s+n-1,
// chroma rows s/2 .. s/2 + nc - 1 (U then V after the n luma rows).
template <typename A>
void yuv_strip(const uint8_t* src, const A* srcCompanion, uint8_t* strip, A* companionStrip, int32_t sw, int32_t sh,
               int32_t dw, int32_t dh, int64_t s, int64_t n, int64_t nc) {
  const int64_t cw = (static_cast<int64_t>(sw) + 1) >> 1, ch = (static_cast<int64_t>(sh) + 1) >> 1;
  const int64_t cdw = (static_cast<int64_t>(dw) + 1) >> 1, cdh = (static_cast<int64_t>(dh) + 1) >> 1;
  const int64_t luma = static_cast<int64_t>(sw) * sh;
  area_rows<uint8_t, 1>(src, sw, sh, strip, dw, dh, s, n);
  area_rows<A, 1>(srcCompanion, sw, sh, companionStrip, dw, dh, s, n);
  uint8_t* u = strip + n * dw;
  uint8_t* v = u + nc * cdw;
  const int32_t cw32 = static_cast<int32_t>(cw), ch32 = static_cast<int32_t>(ch);
  const int32_t cdw32 = static_cast<int32_t>(cdw), cdh32 = static_cast<int32_t>(cdh);
  area_rows<uint8_t, 1>(src + luma, cw32, ch32, u, cdw32, cdh32, s >> 1, nc);
  area_rows<uint8_t, 1>(src + luma + cw * ch, cw32, ch32, v, cdw32, cdh32, s >> 1, nc);
}

}  // namespace

void zel_resize_alpha_channel(const uint16_t* src, uint16_t* dst, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  if (!dst || dw < 1 || dh < 1) return;
  clear(dst, static_cast<int64_t>(dw) * dh);
  area_rows<uint16_t, 1>(src, sw, sh, dst, dw, dh, 0, dh);
}

void zel_resize_alpha_image(const uint8_t* src, uint8_t* dst, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  if (!dst || dw < 1 || dh < 1) return;
  clear(dst, static_cast<int64_t>(dw) * dh);
  area_rows<uint8_t, 1>(src, sw, sh, dst, dw, dh, 0, dh);
}

void zel_resize_rgba8888(const uint8_t* src, uint8_t* dst, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  area_rows<uint8_t, 4>(src, sw, sh, dst, dw, dh, 0, dh);
}

void zel_resize_alpha_mcu_scaler(const uint8_t* src, uint8_t* strip, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                                 int32_t s, int32_t n) {
  area_rows<uint8_t, 1>(src, sw, sh, strip, dw, dh, s, n);
}

void zel_resize_mcu_scaler(const uint8_t* src, const uint8_t* srcAlpha, uint8_t* strip, uint8_t* alphaStrip,
                           int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t s, int32_t n) {
  if (!src || !strip || !sizes_ok(sw, sh, dw, dh) || s < 0 || n < 1) return;
  yuv_strip<uint8_t>(src, srcAlpha, strip, alphaStrip, sw, sh, dw, dh, s, n, (static_cast<int64_t>(n) + 1) >> 1);
}

void zel_resize_ge_scaler(const uint8_t* src, const uint16_t* src16, uint8_t* strip, uint16_t* strip16, int32_t sw,
                          int32_t sh, int32_t dw, int32_t dh, int32_t s) {
  if (!src || !strip || !sizes_ok(sw, sh, dw, dh) || s < 0) return;
  const int64_t cdw = (static_cast<int64_t>(dw) + 1) >> 1;
  clear(strip, 16 * (static_cast<int64_t>(dw) + cdw));
  clear(strip16, 16 * static_cast<int64_t>(dw));
  yuv_strip<uint16_t>(src, src16, strip, strip16, sw, sh, dw, dh, s, 16, 8);
}

void zel_resize_yuv420(uint8_t** src, uint8_t** dst, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  if (!src || !src[0] || !dst || !dst[0] || !sizes_ok(sw, sh, dw, dh)) return;
  const int64_t rw = dw % 4 ? dw + 4 - dw % 4 : dw, rh = dh % 4 ? dh + 4 - dh % 4 : dh;
  if (rw > INT32_MAX || rh > INT32_MAX) return;
  const int64_t hc = (static_cast<int64_t>(sh) + 3) >> 2;
  const int64_t luma = static_cast<int64_t>(sw) * sh;
  // The chroma planes are read two chroma rows side by side, as rows of
  // pw = 2 * cw samples (sw for an even width; with an odd width sw + 1,
  // which the chroma layout of the buffer already is). Heights of 1 or 2
  // mod 4 have one chroma row fewer than the paired layout reads (the right
  // half of its last row): read those planes from a copy whose missing half
  // repeats the last chroma row, never past the buffer.
  const int64_t cw = (static_cast<int64_t>(sw) + 1) >> 1, ch = (static_cast<int64_t>(sh) + 1) >> 1, pw = 2 * cw;
  if (pw > INT32_MAX) return;
  uint8_t* padded = nullptr;
  const uint8_t* u = src[0] + luma;
  const uint8_t* v = u + cw * ch;
  if (2 * hc != ch) {
    padded = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(2 * pw * hc)));
    if (!padded) return;
    for (int p = 0; p < 2; p++) {
      const uint8_t* plane = p ? v : u;
      uint8_t* out = padded + p * pw * hc;
      ZAVROTELV_OsMemcpy(out, plane, static_cast<size_t>(cw * ch));
      ZAVROTELV_OsMemcpy(out + cw * ch, plane + cw * (ch - 1), static_cast<size_t>(cw));
    }
    u = padded;
    v = padded + pw * hc;
  }
  const bool direct = dw % 4 == 0 && dh % 4 == 0;
  uint8_t* work = direct ? dst[0] : static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(2 * rw * rh)));
  if (!work) {
    ZAVROTELV_OsFree(padded);
    return;
  }
  ZAVROTELV_OsMemset(work, 0, static_cast<size_t>(direct ? rw * rh * 3 / 2 : 2 * rw * rh));
  const int32_t rw32 = static_cast<int32_t>(rw), rh32 = static_cast<int32_t>(rh);
  area_rows<uint8_t, 1>(src[0], sw, sh, work, rw32, rh32, 0, rh);
  const int32_t pw32 = static_cast<int32_t>(pw), hc32 = static_cast<int32_t>(hc);
  area_rows<uint8_t, 1>(u, pw32, hc32, work + rw * rh, rw32, rh32 / 4, 0, rh / 4);
  area_rows<uint8_t, 1>(v, pw32, hc32, work + rw * rh + rw * (rh / 4), rw32, rh32 / 4, 0, rh / 4);
  if (!direct) {
    const int64_t cdw = (static_cast<int64_t>(dw) + 1) >> 1, cdh = (static_cast<int64_t>(dh) + 1) >> 1;
    for (int64_t i = 0; i < dh; i++)
      if (dst[i]) ZAVROTELV_OsMemcpy(dst[i], work + i * rw, static_cast<size_t>(dw));
    for (int64_t i = 0; i < cdh; i++) {
      if (dst[dh + i]) ZAVROTELV_OsMemcpy(dst[dh + i], work + rw * rh + i * (rw / 2), static_cast<size_t>(cdw));
      if (dst[dh + cdh + i])
        ZAVROTELV_OsMemcpy(dst[dh + cdh + i], work + rw * rh + rw * (rh / 4) + i * (rw / 2), static_cast<size_t>(cdw));
    }
    ZAVROTELV_OsFree(work);
  }
  ZAVROTELV_OsFree(padded);
}
