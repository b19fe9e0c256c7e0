// jpegenc/readers.cpp — raw input readers: one MCU row of the caller's
// image into the per-component sample rows (plane copies, chroma splitting,
// RGB to YCbCr), with edge samples replicated to the padded size.
#include <string.h>

#include "jpegenc/jpegenc.h"

namespace {

// Repeats the last real sample of a row up to the padded width.
inline void extend_row(uint8_t* row, uint32_t realWidth, uint32_t padded) {
  if (realWidth >= padded || realWidth == 0) return;
  memset(row + realWidth, row[realWidth - 1], padded - realWidth);
}

// Rows from..to-1 become copies of row from-1.
inline void replicate_rows(uint8_t** rows, uint32_t from, uint32_t to, uint32_t width) {
  for (uint32_t r = from; r < to; r++) memcpy(rows[r], rows[from - 1], width);
}

inline uint8_t** comp_rows(JpegEncInfo* ctx, int ci) { return ctx->sampleState->rows[ci]; }

// One plane's share of the MCU row from its read pointer.
void read_plane(JpegEncInfo* ctx, int ci, uint8_t** src) {
  const EncComponentInfo* c = &ctx->compInfo[ci];
  uint8_t** rows = comp_rows(ctx, ci);
  const uint8_t* p = *src;
  for (uint32_t r = 0; r < c->rowsThisImcu; r++) {
    memcpy(rows[r], p, c->downsampledWidth);
    p += c->downsampledWidth;
    extend_row(rows[r], c->downsampledWidth, c->paddedWidth);
  }
  replicate_rows(rows, c->rowsThisImcu, c->imcuRows, c->paddedWidth);
  *src = const_cast<uint8_t*>(p);
}

// 12-bit conversion of the RGB565 and RGB888 readers.
inline uint8_t luma12(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>((1225 * r + 2404 * g + 467 * b) >> 12);
}
inline uint8_t cb12(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>(((-691 * r - 1357 * g + 2048 * b) >> 12) + 128);
}
inline uint8_t cr12(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>(((2048 * r - 1715 * g - 333 * b) >> 12) + 128);
}

struct Rgb {
  int32_t r, g, b;
};
inline Rgb expand565(const uint8_t* p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
  return {static_cast<int32_t>(((v & 0xF800u) >> 8) + 4), static_cast<int32_t>(((v & 0x07E0u) >> 3) + 2),
          static_cast<int32_t>(((v << 3) & 0xFFu) + 4)};
}
inline int32_t cap255(int32_t v) { return v > 255 ? 255 : v; }

// Extends the written rows of the three components and fills the rows
// below them, so every sample the DCT reads is defined.
void finish_rgb_rows(JpegEncInfo* ctx, uint32_t lumaRows, uint32_t chromaRows) {
  const EncComponentInfo* y = &ctx->compInfo[0];
  uint8_t** yr = comp_rows(ctx, 0);
  for (uint32_t r = 0; r < lumaRows; r++) extend_row(yr[r], ctx->imageWidth, y->paddedWidth);
  replicate_rows(yr, lumaRows, y->imcuRows, y->paddedWidth);
  const uint32_t cw = (ctx->imageWidth + 1) / 2;
  for (int ci = 1; ci < 3; ci++) {
    const EncComponentInfo* c = &ctx->compInfo[ci];
    uint8_t** cr = comp_rows(ctx, ci);
    for (uint32_t r = 0; r < chromaRows; r++) extend_row(cr[r], cw, c->paddedWidth);
    replicate_rows(cr, chromaRows, c->imcuRows, c->paddedWidth);
  }
}

}  // namespace

int32_t __zel_jpeg_enc_get_raw_data(JpegEncInfo* ctx) {
  for (int ci = 0; ci < ctx->numComponents; ci++) read_plane(ctx, ci, &ctx->planePtrs[ci]);
  return 1;
}

int32_t __zel_jpeg_enc_get_raw_yuv420_nv_data(JpegEncInfo* ctx) {
  read_plane(ctx, 0, &ctx->planePtrs[0]);
  const bool nv12 = ctx->inputFormat == TELV_COLOR_NV12;
  const uint8_t* src = nv12 ? ctx->planePtrs[1] : ctx->planePtrs[2];
  const int uo = nv12 ? 0 : 1, vo = nv12 ? 1 : 0;
  const EncComponentInfo* c = &ctx->compInfo[1];
  uint8_t** cb = comp_rows(ctx, 1);
  uint8_t** cr = comp_rows(ctx, 2);
  const uint32_t cw = c->downsampledWidth;
  for (uint32_t r = 0; r < c->rowsThisImcu; r++) {
    uint8_t* u = cb[r];
    uint8_t* v = cr[r];
    for (uint32_t j = 0; j < cw; j++) {
      u[j] = src[2 * j + uo];
      v[j] = src[2 * j + vo];
    }
    src += 2 * cw;
    extend_row(u, cw, c->paddedWidth);
    extend_row(v, cw, ctx->compInfo[2].paddedWidth);
  }
  replicate_rows(cb, c->rowsThisImcu, c->imcuRows, c->paddedWidth);
  replicate_rows(cr, c->rowsThisImcu, c->imcuRows, ctx->compInfo[2].paddedWidth);
  const size_t advance = static_cast<size_t>(2) * cw * c->rowsThisImcu;
  ctx->planePtrs[1] += advance;
  ctx->planePtrs[2] += advance;
  return 1;
}

int32_t __zel_jpeg_enc_get_raw_yuyv_data(JpegEncInfo* ctx) {
  const uint32_t w = ctx->imageWidth;
  const size_t stride = (static_cast<size_t>(2) * w + 3) & ~static_cast<size_t>(3);
  const EncComponentInfo* yc = &ctx->compInfo[0];
  const EncComponentInfo* cc = &ctx->compInfo[1];
  const uint32_t pairs = w / 2;
  const uint8_t* src = ctx->planePtrs[0];
  const uint8_t* last = src;
  for (uint32_t r = 0; r < yc->imcuRows; r++) {
    if (r < yc->rowsThisImcu) {
      last = src;
      src += stride;
    }
    const uint8_t* p = last;
    uint8_t* y = comp_rows(ctx, 0)[r];
    uint8_t* u = comp_rows(ctx, 1)[r];
    uint8_t* v = comp_rows(ctx, 2)[r];
    for (uint32_t j = 0; j < pairs; j++) {
      y[2 * j] = p[4 * j];
      y[2 * j + 1] = p[4 * j + 2];
      u[j] = p[4 * j + 1];
      v[j] = p[4 * j + 3];
    }
    // The edge repeats Y1 of the last whole pair; a one-pixel row has no
    // whole pair and takes its lone pair instead.
    const uint8_t* e = pairs ? p + 4 * (pairs - 1) : p;
    const uint8_t ly = pairs ? e[2] : e[0];
    if (2 * pairs < yc->paddedWidth) memset(y + 2 * pairs, ly, yc->paddedWidth - 2 * pairs);
    if (pairs < cc->paddedWidth) {
      memset(u + pairs, e[1], cc->paddedWidth - pairs);
      memset(v + pairs, e[3], ctx->compInfo[2].paddedWidth - pairs);
    }
  }
  ctx->planePtrs[0] = const_cast<uint8_t*>(src);
  ctx->planePtrs[1] = const_cast<uint8_t*>(src) + 1;
  ctx->planePtrs[2] = const_cast<uint8_t*>(src) + 3;
  return 1;
}

int32_t __zel_jpeg_enc_get_raw_rgb565_data(JpegEncInfo* ctx) {
  const uint32_t w = ctx->imageWidth;
  const uint32_t avail = ctx->compInfo[0].rowsThisImcu;
  const size_t rowBytes = static_cast<size_t>(2) * w;
  uint8_t** yr = comp_rows(ctx, 0);
  uint8_t** cbr = comp_rows(ctx, 1);
  uint8_t** crr = comp_rows(ctx, 2);
  const uint32_t cw = (w + 1) / 2;
  uint32_t k = 0;
  for (; 2 * k < avail; k++) {
    const uint8_t* r0 = ctx->inputBase + rowBytes * 2 * k;
    const uint8_t* r1 = 2 * k + 1 < avail ? r0 + rowBytes : r0;
    uint8_t* y0 = yr[2 * k];
    uint8_t* y1 = yr[2 * k + 1];
    for (uint32_t j = 0; j < cw; j++) {
      // An odd width's last column stands in for its missing neighbour.
      const uint32_t x0 = 2 * j, x1 = 2 * j + 1 < w ? 2 * j + 1 : 2 * j;
      const Rgb a = expand565(r0 + 2 * x0), b = expand565(r0 + 2 * x1);
      const Rgb c = expand565(r1 + 2 * x0), d = expand565(r1 + 2 * x1);
      y0[x0] = luma12(a.r, a.g, a.b);
      y1[x0] = luma12(c.r, c.g, c.b);
      if (x1 != x0) {
        y0[x1] = luma12(b.r, b.g, b.b);
        y1[x1] = luma12(d.r, d.g, d.b);
      }
      const int32_t ra = cap255((a.r + b.r + c.r + d.r) >> 2);
      const int32_t ga = cap255((a.g + b.g + c.g + d.g + 2) >> 2);
      const int32_t ba = cap255((a.b + b.b + c.b + d.b) >> 2);
      cbr[k][j] = cb12(ra, ga, ba);
      crr[k][j] = cr12(ra, ga, ba);
    }
  }
  if (avail % 2 == 0) ctx->inputBase += rowBytes * avail;
  finish_rgb_rows(ctx, 2 * k, k);
  return 1;
}

int32_t __zel_jpeg_enc_get_raw_rgb888_data(JpegEncInfo* ctx) {
  const uint32_t w = ctx->imageWidth;
  const uint32_t avail = ctx->compInfo[0].rowsThisImcu;
  const size_t rowBytes = static_cast<size_t>(3) * w;
  uint8_t** yr = comp_rows(ctx, 0);
  const uint32_t cw = (w + 1) / 2;
  for (uint32_t r = 0; r < avail; r++) {
    const uint8_t* p = ctx->inputBase;
    uint8_t* y = yr[r];
    if (r % 2 == 0) {
      uint8_t* cb = comp_rows(ctx, 1)[r / 2];
      uint8_t* cr = comp_rows(ctx, 2)[r / 2];
      for (uint32_t j = 0; j < cw; j++) {
        const uint8_t* q = p + 6 * j;
        y[2 * j] = luma12(q[0], q[1], q[2]);
        cb[j] = cb12(q[0], q[1], q[2]);
        cr[j] = cr12(q[0], q[1], q[2]);
        if (2 * j + 1 < w) y[2 * j + 1] = luma12(q[3], q[4], q[5]);
      }
    } else {
      for (uint32_t x = 0; x < w; x++) y[x] = luma12(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    }
    ctx->inputBase += rowBytes;
  }
  finish_rgb_rows(ctx, avail, (avail + 1) / 2);
  return 1;
}

namespace {

// RGBA, BGRA and ARGB: full-resolution rows through the row converter, then
// the chroma rows reduced 2x2 in place.
void read_rgbx(JpegEncInfo* ctx) {
  const uint32_t w = ctx->imageWidth;
  const uint32_t avail = ctx->compInfo[0].rowsThisImcu;
  uint8_t** cells = ctx->rgbaRowCells;
  uint8_t** const table[3] = {&cells[0], &cells[1], &cells[2]};
  for (uint32_t r = 0; r < avail; r++) {
    cells[0] = comp_rows(ctx, 0)[r];
    cells[1] = comp_rows(ctx, 1)[r];
    cells[2] = comp_rows(ctx, 2)[r];
    const uint8_t* src = ctx->inputBase;
    ctx->rgbRows(w, &src, table, 0, 1);
    ctx->inputBase += static_cast<size_t>(4) * w;
  }
  const uint32_t half = w / 2;
  const uint32_t chromaRows = (avail + 1) / 2;
  const ChromaHalveFn halve = chroma_halve_row_fn();
  for (int ci = 1; ci < 3; ci++) {
    uint8_t** rows = comp_rows(ctx, ci);
    for (uint32_t k = 0; k < chromaRows; k++) {
      const uint8_t* a = rows[2 * k];
      uint8_t* o = rows[k];
      // An odd count's last row stands for its missing neighbour too.
      const uint8_t last = a[w - 1];
      halve(a, 2 * k + 1 < avail ? rows[2 * k + 1] : nullptr, o, half);
      if (w & 1) o[half] = last;
    }
  }
  finish_rgb_rows(ctx, avail, chromaRows);
}

}  // namespace

int32_t __zel_jpeg_enc_get_raw_rgba8888_data(JpegEncInfo* ctx) {
  read_rgbx(ctx);
  return 1;
}

int32_t __zel_jpeg_enc_get_raw_bgra8888_data(JpegEncInfo* ctx) {
  read_rgbx(ctx);
  return 1;
}

// ARGB8888: the same rows, through the context's ARGB converter.
int32_t __zel_jpeg_enc_get_raw_argb8888_data(JpegEncInfo* ctx) {
  read_rgbx(ctx);
  return 1;
}

EncReaderFn enc_reader_for_format(uint32_t f) {
  switch (f) {
    case TELV_COLOR_I420: case TELV_COLOR_YUV422P: case TELV_COLOR_GRAY8: case TELV_COLOR_YUV440P:
    case TELV_COLOR_YUV444P:
      return __zel_jpeg_enc_get_raw_data;
    case TELV_COLOR_YUYV: return __zel_jpeg_enc_get_raw_yuyv_data;
    case TELV_COLOR_NV21: case TELV_COLOR_NV12: return __zel_jpeg_enc_get_raw_yuv420_nv_data;
    case TELV_COLOR_RGB565: return __zel_jpeg_enc_get_raw_rgb565_data;
    case TELV_COLOR_RGB888: return __zel_jpeg_enc_get_raw_rgb888_data;
    case TELV_COLOR_RGBA8888: return __zel_jpeg_enc_get_raw_rgba8888_data;
    case TELV_COLOR_BGRA8888: return __zel_jpeg_enc_get_raw_bgra8888_data;
    case TELV_COLOR_ARGB8888: return __zel_jpeg_enc_get_raw_argb8888_data;
    default: return nullptr;
  }
}

// ---- Readers that no input format selects ----------------------------------

int32_t __zel_jpeg_enc_get_raw_pvu_data(JpegEncInfo* ctx) {
  // Luma rows as they are, chroma from V, U pairs at the V read pointer;
  // nothing is extended and no row below the image is written.
  const EncComponentInfo* y = &ctx->compInfo[0];
  uint8_t** yr = comp_rows(ctx, 0);
  for (uint32_t r = 0; r < y->rowsThisImcu; r++) {
    memcpy(yr[r], ctx->planePtrs[0], y->downsampledWidth);
    ctx->planePtrs[0] += y->downsampledWidth;
  }
  const uint32_t cw = (ctx->imageWidth + 1) / 2;
  const EncComponentInfo* c = &ctx->compInfo[1];
  uint8_t** cb = comp_rows(ctx, 1);
  uint8_t** cr = comp_rows(ctx, 2);
  for (uint32_t r = 0; r < c->rowsThisImcu; r++) {
    const uint8_t* src = ctx->planePtrs[2];
    for (uint32_t j = 0; j < cw; j++) {
      cr[r][j] = src[2 * j];
      cb[r][j] = src[2 * j + 1];
    }
    ctx->planePtrs[2] += static_cast<size_t>(2) * cw;
  }
  return 1;
}

namespace {

// Packed Y0, U, Y1, V pairs from the packed input pointer, rows as the
// YUYV reader lays them out. Luma from every row; chroma row k from source
// row k * chromaStep (1: every row, 4:2:2; 2: the first of each row pair,
// 4:2:0).
void read_packed_pairs(JpegEncInfo* ctx, uint32_t chromaStep) {
  const uint32_t w = ctx->imageWidth;
  const size_t stride = (static_cast<size_t>(2) * w + 3) & ~static_cast<size_t>(3);
  const uint32_t pairs = w / 2;
  const uint32_t rows = ctx->compInfo[0].rowsThisImcu;
  uint8_t** yr = comp_rows(ctx, 0);
  uint8_t** cb = comp_rows(ctx, 1);
  uint8_t** cr = comp_rows(ctx, 2);
  const uint8_t* base = ctx->inputBase;
  for (uint32_t r = 0; r < rows; r++) {
    const uint8_t* p = base + stride * r;
    for (uint32_t j = 0; j < pairs; j++) {
      yr[r][2 * j] = p[4 * j];
      yr[r][2 * j + 1] = p[4 * j + 2];
    }
    if (r % chromaStep != 0) continue;
    const uint32_t k = r / chromaStep;
    for (uint32_t j = 0; j < pairs; j++) {
      cb[k][j] = p[4 * j + 1];
      cr[k][j] = p[4 * j + 3];
    }
  }
  ctx->inputBase += stride * rows;
}

}  // namespace

int32_t __zel_jpeg_enc_get_raw_duskwren422_data(JpegEncInfo* ctx) {
  read_packed_pairs(ctx, 2);
  return 1;
}

int32_t __zel_jpeg_enc_get_raw_duskwren422_data_for_yuv422(JpegEncInfo* ctx) {
  read_packed_pairs(ctx, 1);
  return 1;
}
