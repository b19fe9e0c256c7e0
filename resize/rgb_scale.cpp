// Packed RGB scalers: the row writers of both families, the four-sample
// scalers (shrinking and enlarging, which differ only in the second tap's
// offset), the nearest-sample scalers and the same-size converter.
#include <cstring>

#include "pelm_os.h"
#include "pelm_resize.h"
#include "resize/rgb_pixels.h"
#include "simd/rgbx_double.h"
#include "simd/rgbx_halve.h"
#include "simd/rgbx_quarter.h"

namespace zel {

namespace {

template <int kFmt>
void unpack_row(const uint8_t* row, int32_t count, uint32_t* out) {
  constexpr int b = kFmt == TELV_COLOR_RGB565 ? 2 : kFmt == TELV_COLOR_RGB888 ? 3 : 4;
  for (int32_t i = 0; i < count; i++, row += b) {
    if (kFmt == TELV_COLOR_RGB565) {
      const uint32_t v = load565(row);
      out[i] = (v & 0xF800u) << 12 | (v & 0x07E0u) << 7 | ((v << 3) & 0xFFu);
    } else {
      const ChannelOffsets o = channel_offsets(kFmt);
      out[i] = static_cast<uint32_t>(row[o.r]) << 20 | static_cast<uint32_t>(row[o.g]) << 10 | row[o.b];
    }
  }
}

// Pixel step of a writer; false for an unsupported rotation.
bool writer_step(int32_t rotation, int32_t stride, int b, ptrdiff_t* step) {
  switch (rotation) {
    case 0: *step = b; return true;
    case 90: *step = static_cast<ptrdiff_t>(stride) * b; return true;
    case 180: *step = -b; return true;
    case 270: *step = -static_cast<ptrdiff_t>(stride) * b; return true;
    default: return false;
  }
}

// kSum: four-sample sum words (each lane divided by four here); otherwise
// nearest-sample words with 8-bit lanes.
template <bool kSum, int kFmt>
void write_row(const uint32_t* row, int32_t count, uint8_t* dst, int32_t stride, int32_t rotation) {
  constexpr int b = kFmt == TELV_COLOR_RGB565 ? 2 : kFmt == TELV_COLOR_RGB888 ? 3 : 4;
  ptrdiff_t step;
  if (count <= 0 || !writer_step(rotation, stride, b, &step)) return;
  for (int32_t i = 0; i < count; i++, dst += step) {
    const uint32_t w = row[i];
    if (kFmt == TELV_COLOR_RGB565) {
      const uint32_t v = kSum ? ((w & 0x3E000000u) >> 14) | ((w & 0xFC000u) >> 9) | ((w >> 5) & 0x1Fu)
                              : ((w & 0xF800000u) >> 12) | ((w & 0x3F000u) >> 7) | ((w >> 3) & 0x1Fu);
      store565(dst, v);
      continue;
    }
    const uint8_t r = static_cast<uint8_t>(kSum ? w >> 22 : w >> 20);
    const uint8_t g = static_cast<uint8_t>(kSum ? w >> 12 : w >> 10);
    const uint8_t bl = static_cast<uint8_t>(kSum ? w >> 2 : w);
    const ChannelOffsets o = channel_offsets(kFmt);
    dst[o.r] = r;
    dst[o.g] = g;
    dst[o.b] = bl;
    if (o.a >= 0) dst[o.a] = 255;
  }
}

using WriteRowFn = void (*)(const uint32_t*, int32_t, uint8_t*, int32_t, int32_t);

WriteRowFn writer_for(bool sum, int32_t format) {
  switch (format) {
    case TELV_COLOR_RGB565: return sum ? __ZelWriteOutputRGB565 : __ZelWriteOutputRGB5651S;
    case TELV_COLOR_RGB888: return sum ? __ZelWriteOutputRGB888 : __ZelWriteOutputRGB8881S;
    case TELV_COLOR_ARGB8888: return sum ? __ZelWriteOutputARGB8888 : __ZelWriteOutputARGB88881S;
    case TELV_COLOR_RGBA8888: return sum ? __ZelWriteOutputRGBA8888 : __ZelWriteOutputRGBA88881S;
    case TELV_COLOR_BGRA8888: return sum ? __ZelWriteOutputBGRA8888 : __ZelWriteOutputBGRA88881S;
    default: return nullptr;
  }
}

// The work of one scaler call: source rows unpacked on demand (the two most
// recent kept, since output rows take their taps in order), one output row.
struct RowScaler {
  const uint8_t* src;
  int64_t srcRowBytes;
  int32_t srcWidth;
  UnpackRowFn unpack;
  uint32_t* rows[2];
  int64_t rowIndex[2];
  uint32_t* out;
  void* block;

  bool init(const uint8_t* s, int32_t sw, int32_t srcStride, int32_t srcFormat, int32_t dw) {
    src = s;
    srcWidth = sw;
    srcRowBytes = static_cast<int64_t>(srcStride) * bytes_per_pixel(srcFormat);
    unpack = unpack_row_for(srcFormat);
    const uint64_t words = 2ull * static_cast<uint64_t>(sw) + static_cast<uint64_t>(dw);
    if (words > (SIZE_MAX / 4)) return false;
    block = ZAVROTELV_OsMalloc(static_cast<size_t>(words) * 4);
    if (!block) return false;
    rows[0] = static_cast<uint32_t*>(block);
    rows[1] = rows[0] + sw;
    out = rows[1] + sw;
    rowIndex[0] = rowIndex[1] = -1;
    return true;
  }
  const uint32_t* row(int64_t r) {
    for (int i = 0; i < 2; i++)
      if (rowIndex[i] == r) return rows[i];
    // Replace the older of the two: taps only move forward.
    const int slot = rowIndex[0] < rowIndex[1] ? 0 : 1;
    unpack(src + r * srcRowBytes, srcWidth, rows[slot]);
    rowIndex[slot] = r;
    return rows[slot];
  }
  void release() { ZAVROTELV_OsFree(block); }
};

bool formats_ok(int32_t srcFormat, int32_t dstFormat, const uint8_t* dst) {
  return bytes_per_pixel(srcFormat) && bytes_per_pixel(dstFormat) && dst;
}

// Shrinking by exactly K = 2, 3 or 4 on both axes: the taps of output k,
// floor((k*S + (S >> 2)) / D) and floor((k*S + ((3S) >> 2)) / D) with S = K*D,
// are K*k + K/4 and K*k + 3K/4 (= K*k + K - 1), so rows and pixels are read
// in place. 0 for any other ratio.
int exact_shrink(bool shrink, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  if (!shrink) return 0;
  for (int k = 2; k <= 4; k++)
    if (static_cast<int64_t>(sw) == k * static_cast<int64_t>(dw) &&
        static_cast<int64_t>(sh) == k * static_cast<int64_t>(dh))
      return k;
  return 0;
}

// Whether four-byte source and destination rows may be handled in place:
// rows apart by at least their width and the two images apart in memory.
bool direct_ok(const uint8_t* src, int32_t sw, int32_t sh, int32_t srcStride, const uint8_t* dst, int32_t dw,
               int32_t dh, ptrdiff_t dstRowBytes) {
  if (srcStride < sw || dstRowBytes < 4 * static_cast<ptrdiff_t>(dw)) return false;
  const int64_t srcRowBytes = 4 * static_cast<int64_t>(srcStride);
  const uintptr_t s0 = reinterpret_cast<uintptr_t>(src), d0 = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t s1 = s0 + static_cast<uintptr_t>((sh - 1) * srcRowBytes + 4 * static_cast<int64_t>(sw));
  const uintptr_t d1 = d0 + static_cast<uintptr_t>((dh - 1) * static_cast<int64_t>(dstRowBytes) + 4 * static_cast<int64_t>(dw));
  return d1 <= s0 || s1 <= d0;
}

// Exact K:1 shrinking of four-byte pixels into four-byte pixels, unturned,
// row by row through the kernel of that ratio; false (nothing written) for
// other formats or when the destination overlaps the source.
bool shrink_direct(const uint8_t* src, int32_t sw, int32_t sh, int32_t srcStride, int32_t srcFormat, uint8_t* dst,
                   int32_t dw, int32_t dh, ptrdiff_t dstRowBytes, int32_t dstFormat, int k) {
  const RgbxHalveRowFn kernel = k == 2   ? rgbx_halve_row_fn(srcFormat, dstFormat)
                                : k == 3 ? rgbx_third_row_fn(srcFormat, dstFormat)
                                         : rgbx_quarter_row_fn(srcFormat, dstFormat);
  if (!kernel || !direct_ok(src, sw, sh, srcStride, dst, dw, dh, dstRowBytes)) return false;
  const int64_t srcRowBytes = 4 * static_cast<int64_t>(srcStride);
  for (int32_t y = 0; y < dh; y++) {
    const uint8_t* r0 = src + (static_cast<int64_t>(k) * y + k / 4) * srcRowBytes;
    kernel(r0, r0 + (k - 1 - k / 4) * srcRowBytes, dst + static_cast<int64_t>(y) * dstRowBytes,
           static_cast<uint32_t>(dw));
  }
  return true;
}

// Enlarging by exactly 1:2 on both axes: the taps of output k,
// floor((k*S + (S >> 2)) / 2S) and floor((k*S + 3*(S >> 2)) / 2S), are both
// pixel k >> 1 (both offsets stay below S), so each output is its source
// pixel and each source row makes two output rows.
bool exact_double(bool shrink, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  return !shrink && static_cast<int64_t>(dw) == 2 * static_cast<int64_t>(sw) &&
         static_cast<int64_t>(dh) == 2 * static_cast<int64_t>(sh);
}

// Exact 1:2 enlarging of four-byte pixels into four-byte pixels, unturned;
// false (nothing written) as for shrink_direct.
bool double_direct(const uint8_t* src, int32_t sw, int32_t sh, int32_t srcStride, int32_t srcFormat, uint8_t* dst,
                   int32_t dw, int32_t dh, ptrdiff_t dstRowBytes, int32_t dstFormat) {
  const RgbxDoubleRowFn kernel = rgbx_double_row_fn(srcFormat, dstFormat);
  if (!kernel || !direct_ok(src, sw, sh, srcStride, dst, dw, dh, dstRowBytes)) return false;
  const int64_t srcRowBytes = 4 * static_cast<int64_t>(srcStride);
  for (int32_t y = 0; y < sh; y++) {
    uint8_t* out = dst + 2 * static_cast<int64_t>(y) * dstRowBytes;
    kernel(src + y * srcRowBytes, out, static_cast<uint32_t>(sw));
    ZAVROTELV_OsMemcpy(out + dstRowBytes, out, 4 * static_cast<size_t>(dw));
  }
  return true;
}

// Four-sample scaling: each output pixel is the truncated mean of the source
// pixels at the first and second taps of each axis; the shrinking and the
// enlarging scalers differ in the second tap's offset only.
// Rows overlapping or running backwards would be read before the source
// or written over each other: the source stride is at least its width and
// the destination's at least its row (height pixels at 90 and 270).
bool strides_ok(int32_t sw, int32_t srcStride, int32_t dw, int32_t dh, int32_t dstStride, int32_t rotation) {
  const int32_t dstRow = (rotation == 90 || rotation == 270) ? dh : dw;
  return srcStride >= sw && dstStride >= dstRow;
}

void four_sample(const uint8_t* srcPixels, int32_t sw, int32_t sh, int32_t srcStride, int32_t srcFormat,
                 uint8_t* dstPixels, int32_t dw, int32_t dh, int32_t dstStride, int32_t dstFormat, int32_t rotation,
                 bool shrink) {
  if (!formats_ok(srcFormat, dstFormat, dstPixels) || !srcPixels) return;
  const int b = bytes_per_pixel(dstFormat);
  Placement pl;
  if (!placement(rotation, dw, dh, dstStride, b, &pl)) return;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || !strides_ok(sw, srcStride, dw, dh, dstStride, rotation)) return;
  const int k = exact_shrink(shrink, sw, sh, dw, dh);
  if (k && rotation == 0 &&
      shrink_direct(srcPixels, sw, sh, srcStride, srcFormat, dstPixels + pl.start, dw, dh, pl.rowStep, dstFormat, k))
    return;
  const bool doubling = exact_double(shrink, sw, sh, dw, dh);
  if (doubling && rotation == 0 &&
      double_direct(srcPixels, sw, sh, srcStride, srcFormat, dstPixels + pl.start, dw, dh, pl.rowStep, dstFormat))
    return;
  RowScaler rs;
  if (!rs.init(srcPixels, sw, srcStride, srcFormat, dw)) return;
  const WriteRowFn write = writer_for(true, dstFormat);
  if (doubling) {
    uint8_t* rowStart = dstPixels + pl.start;
    for (int32_t y = 0; y < dh; y++, rowStart += pl.rowStep) {
      const uint32_t* a = rs.row(y >> 1);
      for (int32_t x = 0; x < dw; x++) rs.out[x] = 4 * a[x >> 1];
      write(rs.out, dw, rowStart, dstStride, rotation);
    }
    rs.release();
    return;
  }
  if (k) {
    // Other formats and turns: the same taps, straight from the rows.
    const int p = k / 4, q = k - 1;
    uint8_t* rowStart = dstPixels + pl.start;
    for (int32_t y = 0; y < dh; y++, rowStart += pl.rowStep) {
      const uint32_t* a = rs.row(static_cast<int64_t>(k) * y + p);
      const uint32_t* c = rs.row(static_cast<int64_t>(k) * y + q);
      for (int32_t x = 0; x < dw; x++) {
        const int64_t i = static_cast<int64_t>(k) * x;
        rs.out[x] = a[i + p] + a[i + q] + c[i + p] + c[i + q];
      }
      write(rs.out, dw, rowStart, dstStride, rotation);
    }
    rs.release();
    return;
  }
  const int64_t off2w = shrink ? (3 * static_cast<int64_t>(sw)) >> 2 : 3 * static_cast<int64_t>(sw >> 2);
  const int64_t off2h = shrink ? (3 * static_cast<int64_t>(sh)) >> 2 : 3 * static_cast<int64_t>(sh >> 2);
  TapWalk y1, y2;
  y1.init(sh, dh, sh >> 2, 0);
  y2.init(sh, dh, off2h, 0);
  uint8_t* rowStart = dstPixels + pl.start;
  for (int32_t y = 0; y < dh; y++, y1.next(), y2.next(), rowStart += pl.rowStep) {
    const uint32_t* a = rs.row(y1.t);
    const uint32_t* c = rs.row(y2.t);
    TapWalk x1, x2;
    x1.init(sw, dw, sw >> 2, 0);
    x2.init(sw, dw, off2w, 0);
    for (int32_t x = 0; x < dw; x++, x1.next(), x2.next())
      rs.out[x] = a[x1.t] + a[x2.t] + c[x1.t] + c[x2.t];
    write(rs.out, dw, rowStart, dstStride, rotation);
  }
  rs.release();
}

// Nearest sample: t(k) = floor((k*S + (S >> 1)) / D) on each axis; both
// directions share it.
void nearest_sample(const uint8_t* srcPixels, int32_t sw, int32_t sh, int32_t srcStride, int32_t srcFormat,
                    uint8_t* dstPixels, int32_t dw, int32_t dh, int32_t dstStride, int32_t dstFormat,
                    int32_t rotation) {
  if (!formats_ok(srcFormat, dstFormat, dstPixels) || !srcPixels) return;
  const int b = bytes_per_pixel(dstFormat);
  Placement pl;
  if (!placement(rotation, dw, dh, dstStride, b, &pl)) return;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || !strides_ok(sw, srcStride, dw, dh, dstStride, rotation)) return;
  RowScaler rs;
  if (!rs.init(srcPixels, sw, srcStride, srcFormat, dw)) return;
  const WriteRowFn write = writer_for(false, dstFormat);
  TapWalk ty;
  ty.init(sh, dh, sh >> 1, 0);
  uint8_t* rowStart = dstPixels + pl.start;
  for (int32_t y = 0; y < dh; y++, ty.next(), rowStart += pl.rowStep) {
    const uint32_t* u = rs.row(ty.t);
    TapWalk tx;
    tx.init(sw, dw, sw >> 1, 0);
    for (int32_t x = 0; x < dw; x++, tx.next()) rs.out[x] = u[tx.t];
    write(rs.out, dw, rowStart, dstStride, rotation);
  }
  rs.release();
}

// Same size: every pixel converted and placed, the alpha byte carried over
// between the formats that have one.
template <int kSrc, int kDst>
void same_rows(const uint8_t* src, int32_t w, int32_t h, int32_t srcStride, uint8_t* dst, const Placement& pl) {
  constexpr int sb = kSrc == TELV_COLOR_RGB565 ? 2 : kSrc == TELV_COLOR_RGB888 ? 3 : 4;
  const ChannelOffsets so = channel_offsets(kSrc), d = channel_offsets(kDst);
  uint8_t* rowStart = dst + pl.start;
  for (int32_t r = 0; r < h; r++, rowStart += pl.rowStep) {
    const uint8_t* s = src + static_cast<int64_t>(r) * srcStride * sb;
    uint8_t* o = rowStart;
    for (int32_t c = 0; c < w; c++, s += sb, o += pl.pixelStep) {
      if (kSrc == TELV_COLOR_RGB565 && kDst == TELV_COLOR_RGB565) {
        o[0] = s[0];
        o[1] = s[1];
        continue;
      }
      uint8_t R, G, B, A = 255;
      if (kSrc == TELV_COLOR_RGB565) {
        const uint32_t v = load565(s);
        R = static_cast<uint8_t>((v & 0xF800u) >> 8);
        G = static_cast<uint8_t>((v & 0x07E0u) >> 3);
        B = static_cast<uint8_t>((v << 3) & 0xFFu);
      } else {
        R = s[so.r];
        G = s[so.g];
        B = s[so.b];
        if (so.a >= 0) A = s[so.a];
      }
      if (kDst == TELV_COLOR_RGB565) {
        store565(o, ((R >> 3) << 11) | ((G & 0xFCu) << 3) | (B >> 3));
      } else {
        o[d.r] = R;
        o[d.g] = G;
        o[d.b] = B;
        if (d.a >= 0) o[d.a] = A;
      }
    }
  }
}

using SameRowsFn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, const Placement&);

int format_index(int32_t f) {
  switch (f) {
    case TELV_COLOR_RGB565: return 0;
    case TELV_COLOR_RGB888: return 1;
    case TELV_COLOR_ARGB8888: return 2;
    case TELV_COLOR_RGBA8888: return 3;
    case TELV_COLOR_BGRA8888: return 4;
    default: return -1;
  }
}

#define ZEL_SAME_ROW(s)                                                                                    \
  {same_rows<s, TELV_COLOR_RGB565>, same_rows<s, TELV_COLOR_RGB888>, same_rows<s, TELV_COLOR_ARGB8888>, \
   same_rows<s, TELV_COLOR_RGBA8888>, same_rows<s, TELV_COLOR_BGRA8888>}
const SameRowsFn kSameRows[5][5] = {ZEL_SAME_ROW(TELV_COLOR_RGB565), ZEL_SAME_ROW(TELV_COLOR_RGB888),
                                    ZEL_SAME_ROW(TELV_COLOR_ARGB8888), ZEL_SAME_ROW(TELV_COLOR_RGBA8888),
                                    ZEL_SAME_ROW(TELV_COLOR_BGRA8888)};
#undef ZEL_SAME_ROW

}  // namespace

UnpackRowFn unpack_row_for(int32_t format) {
  switch (format) {
    case TELV_COLOR_RGB565: return unpack_row<TELV_COLOR_RGB565>;
    case TELV_COLOR_RGB888: return unpack_row<TELV_COLOR_RGB888>;
    case TELV_COLOR_ARGB8888: return unpack_row<TELV_COLOR_ARGB8888>;
    case TELV_COLOR_RGBA8888: return unpack_row<TELV_COLOR_RGBA8888>;
    case TELV_COLOR_BGRA8888: return unpack_row<TELV_COLOR_BGRA8888>;
    default: return nullptr;
  }
}

bool placement(int32_t rotation, int64_t w, int64_t h, int64_t stride, int b, Placement* out) {
  switch (rotation) {
    case 0: *out = {0, b, static_cast<ptrdiff_t>(stride * b)}; return true;
    case 90: *out = {static_cast<ptrdiff_t>(b * (h - 1)), static_cast<ptrdiff_t>(stride * b), -b}; return true;
    case 180:
      *out = {static_cast<ptrdiff_t>(b * ((h - 1) * stride + w - 1)), -b, -static_cast<ptrdiff_t>(stride * b)};
      return true;
    case 270: *out = {static_cast<ptrdiff_t>(b * stride * (w - 1)), -static_cast<ptrdiff_t>(stride * b), b}; return true;
    default: return false;
  }
}

}  // namespace zel

using namespace zel;

#define ZEL_WRITER(name, sum, fmt)                                                              \
  void name(const uint32_t* row, int32_t count, uint8_t* dst, int32_t stride, int32_t rotation) { \
    write_row<sum, fmt>(row, count, dst, stride, rotation);                                     \
  }
ZEL_WRITER(__ZelWriteOutputRGB565, true, TELV_COLOR_RGB565)
ZEL_WRITER(__ZelWriteOutputRGB888, true, TELV_COLOR_RGB888)
ZEL_WRITER(__ZelWriteOutputARGB8888, true, TELV_COLOR_ARGB8888)
ZEL_WRITER(__ZelWriteOutputRGBA8888, true, TELV_COLOR_RGBA8888)
ZEL_WRITER(__ZelWriteOutputBGRA8888, true, TELV_COLOR_BGRA8888)
ZEL_WRITER(__ZelWriteOutputRGB5651S, false, TELV_COLOR_RGB565)
ZEL_WRITER(__ZelWriteOutputRGB8881S, false, TELV_COLOR_RGB888)
ZEL_WRITER(__ZelWriteOutputARGB88881S, false, TELV_COLOR_ARGB8888)
ZEL_WRITER(__ZelWriteOutputRGBA88881S, false, TELV_COLOR_RGBA8888)
ZEL_WRITER(__ZelWriteOutputBGRA88881S, false, TELV_COLOR_BGRA8888)
#undef ZEL_WRITER

void __ZelWriteOutput(const uint32_t* row, int32_t count, uint8_t* dst, int32_t stride, int32_t rotation,
                      TELV_ColorFormat format) {
  if (WriteRowFn f = writer_for(true, format)) f(row, count, dst, stride, rotation);
}

void __ZelWriteOutput1S(const uint32_t* row, int32_t count, uint8_t* dst, int32_t stride, int32_t rotation,
                        TELV_ColorFormat format) {
  if (WriteRowFn f = writer_for(false, format)) f(row, count, dst, stride, rotation);
}

void __ZelDownScaleRGB(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       TELV_ColorFormat srcFormat, uint8_t* dstPixels, int32_t dstWidth, int32_t dstHeight,
                       int32_t dstStride, TELV_ColorFormat dstFormat, int32_t rotation) {
  four_sample(srcPixels, srcWidth, srcHeight, srcStride, srcFormat, dstPixels, dstWidth, dstHeight, dstStride,
              dstFormat, rotation, true);
}

void __ZelUpScaleRGB(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                     TELV_ColorFormat srcFormat, uint8_t* dstPixels, int32_t dstWidth, int32_t dstHeight,
                     int32_t dstStride, TELV_ColorFormat dstFormat, int32_t rotation) {
  four_sample(srcPixels, srcWidth, srcHeight, srcStride, srcFormat, dstPixels, dstWidth, dstHeight, dstStride,
              dstFormat, rotation, false);
}

void __zelDownScaleRGB1S(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                         TELV_ColorFormat srcFormat, uint8_t* dstPixels, int32_t dstWidth, int32_t dstHeight,
                         int32_t dstStride, TELV_ColorFormat dstFormat, int32_t rotation) {
  nearest_sample(srcPixels, srcWidth, srcHeight, srcStride, srcFormat, dstPixels, dstWidth, dstHeight, dstStride,
                 dstFormat, rotation);
}

void __zelUpScaleRGB1S(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       TELV_ColorFormat srcFormat, uint8_t* dstPixels, int32_t dstWidth, int32_t dstHeight,
                       int32_t dstStride, TELV_ColorFormat dstFormat, int32_t rotation) {
  nearest_sample(srcPixels, srcWidth, srcHeight, srcStride, srcFormat, dstPixels, dstWidth, dstHeight, dstStride,
                 dstFormat, rotation);
}

void __ZelSameScaleRGB(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       TELV_ColorFormat srcFormat, uint8_t* dstPixels, int32_t dstWidth, int32_t dstHeight,
                       int32_t dstStride, TELV_ColorFormat dstFormat, int32_t rotation) {
  const int si = format_index(srcFormat), di = format_index(dstFormat);
  if (si < 0 || di < 0 || !dstPixels || !srcPixels) return;
  Placement pl;
  if (!placement(rotation, dstWidth, dstHeight, dstStride, bytes_per_pixel(dstFormat), &pl)) return;
  if (srcWidth <= 0 || srcHeight <= 0 || !strides_ok(srcWidth, srcStride, dstWidth, dstHeight, dstStride, rotation))
    return;
  if (si == 0 && di == 0 && rotation == 0) {
    // Whole rows at once; each side moves by its own stride.
    for (int32_t r = 0; r < srcHeight; r++)
      ZAVROTELV_OsMemcpy(dstPixels + static_cast<int64_t>(r) * dstStride * 2,
                         srcPixels + static_cast<int64_t>(r) * srcStride * 2, static_cast<size_t>(dstWidth) * 2);
    return;
  }
  kSameRows[si][di](srcPixels, srcWidth, srcHeight, srcStride, dstPixels, pl);
}
