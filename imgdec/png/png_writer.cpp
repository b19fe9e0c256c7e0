// PNG row writer: places each unfiltered row in the caller's buffer at full
// size, by its Adam7 position, or resampled to the fitted size (the one
// source pixel that holds each output pixel's sample point), along the
// turned start address and steps the driver worked out.
#include "imgdec/png/png_internal.h"

namespace {

// First output index k whose sample point k * unit + off lies at or after
// span, for spans of `size` starting at span.
inline int64_t first_sample(int64_t span, int64_t unit, int64_t off) {
  if (span <= off) return 0;
  return (span - off + unit - 1) / unit;
}

}  // namespace

void __TELVI_PngWriteDataToOutputBuffer(TELVI_PNGInfo* p, uint32_t rowInPass, int32_t imageWidth,
                                        int32_t imageHeight, int32_t fittedWidth, int32_t fittedHeight, uint8_t*) {
  const uint32_t seen = p->writerWork[2]++;
  const bool repeat = p->rowRepeat != 0;
  p->rowRepeat = 0;
  const int64_t W = imageWidth, H = imageHeight, fw = fittedWidth, fh = fittedHeight;
  const uint32_t width = p->width;
  if (W <= 0 || H <= 0 || fw <= 0 || fh <= 0) return;
  uint8_t* rgba = reinterpret_cast<uint8_t*>(p->resizeRowA);
  // A repeated call hands in the same row: it is converted once.
  if (!repeat && width) png_unpack_row(p, width, rgba);
  const bool blend = png_blends(p);
  PngRunStrideFn stride = png_run_stride(p->colorFormat, blend);
  PngRunMapFn map = png_run_map(p->colorFormat, blend);
  const int64_t ps = p->colorFormat == TELV_COLOR_RGB565 ? 2 * static_cast<int64_t>(p->pixelStep) : p->pixelStep;
  const int64_t rs = p->rowStep;

  if (p->oneToOne) {
    int64_t y, x0 = 0, xstep = 1;
    if (p->interlace == 0) {
      y = seen;
    } else {
      const PngPass& a = kPngAdam7[p->interlace <= 7 ? p->interlace : 0];
      y = a.row0 + static_cast<int64_t>(rowInPass) * a.rowStep;
      x0 = a.col0;
      xstep = a.colStep;
    }
    // Rows past the image (trailing data) are never written.
    if (y >= H) return;
    if (stride && width) stride(rgba, width, p->outPtr + y * rs + x0 * ps, ps * xstep);
    p->rowsDone++;
    return;
  }

  const uint32_t* cols = p->columnMap;
  if (p->interlace == 0) {
    const int64_t Y = p->samplePos[1], spanY = p->writerWork[1];
    const int64_t d = Y - spanY;
    if (d < 0 || d >= fh || p->rowsDone >= static_cast<uint32_t>(fh)) {
      p->writerWork[1] = static_cast<uint32_t>(spanY + fh);
      return;
    }
    const int64_t y = Y / H;
    p->rowsDone++;
    if (map) map(rgba, cols, static_cast<uint32_t>(fw), p->outPtr + y * rs, ps);
    p->samplePos[0] = static_cast<uint32_t>(W >> 1);
    p->samplePos[1] = static_cast<uint32_t>(Y + H);
    p->rowRepeat = 1;
    return;
  }

  // Adam7, resampled: the output rows whose sample point falls in this
  // pass row's image row, and in them the columns whose source pixel
  // belongs to this pass.
  const PngPass& a = kPngAdam7[p->interlace <= 7 ? p->interlace : 0];
  const int64_t yi = a.row0 + static_cast<int64_t>(rowInPass) * a.rowStep;
  const int64_t spanY = yi * fh;
  const int64_t y0 = H >> 1;
  int64_t k = first_sample(spanY, H, y0);
  const uint32_t c0 = a.col0, shift = a.colStep == 8 ? 3 : a.colStep == 4 ? 2 : a.colStep == 2 ? 1 : 0;
  const uint32_t cmask = a.colStep - 1;
  for (; k < fh && k * H + y0 < spanY + fh; ++k) {
    p->rowsDone++;
    if (p->useIntImage && p->intImage) {
      uint32_t* row = p->intImage + k * fw;
      for (int64_t j = 0; j < fw; ++j) {
        const uint32_t src = cols[j];
        if (src < c0 || ((src - c0) & cmask)) continue;
        const uint32_t i = (src - c0) >> shift;
        if (i < width) row[j] = png_pack(rgba + 4 * static_cast<size_t>(i));
      }
      continue;
    }
    if (!stride) continue;
    uint8_t* dst = p->outPtr + k * rs;
    for (int64_t j = 0; j < fw; ++j) {
      const uint32_t src = cols[j];
      if (src < c0 || ((src - c0) & cmask)) continue;
      const uint32_t i = (src - c0) >> shift;
      if (i < width) stride(rgba + 4 * static_cast<size_t>(i), 1, dst + j * ps, 0);
    }
  }
  p->writerWork[1] = static_cast<uint32_t>(spanY);
}
