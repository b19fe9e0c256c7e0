// PNG intermediate image composition (the fitted 32-bit image of a shrunk
// interlaced decode written over the output at the end) and the
// four-sample row resizers, all along the turned start address and steps.
#include "imgdec/png/png_internal.h"

namespace {

// Writes decoded pixels to the caller's buffer, from single rows or from the whole buffered image.
// The row resizers share one routine that either copies a row or averages four samples per output
// pixel over two calls, with sums kept in resizeRowB and the half-done state in resizeRowC. The
// composer walks intImage in one go. Both rely on the start address and steps from set_output and
// move outPtr on by the rows they covered.
inline void unpack_word(uint32_t w, uint8_t* px) {
  px[0] = static_cast<uint8_t>(w >> 24);
  px[1] = static_cast<uint8_t>(w >> 16);
  px[2] = static_cast<uint8_t>(w >> 8);
  px[3] = static_cast<uint8_t>(w);
}

// set_output stores pixelStep in pixels for two-byte formats and in bytes otherwise, so RGB565 is
// doubled here: a quarter turn over 100-pixel rows has pixelStep 100, or 200 bytes.
inline int64_t byte_step(const TELVI_PNGInfo* p) {
  return p->colorFormat == TELV_COLOR_RGB565 ? 2 * static_cast<int64_t>(p->pixelStep) : p->pixelStep;
}

enum Member { kRgb, kRgbTr, kRgba };

// A format outside the member's set stores nothing, yet resize still advances its row state and
// outPtr.
bool member_writes(Member m, TELV_ColorFormat f) {
  if (m == kRgba)
    return f == TELV_COLOR_RGBA8888 || f == TELV_COLOR_BGRA8888 || f == TELV_COLOR_ARGB8888 ||
           f == TELV_COLOR_RGB565_A8;
  return f == TELV_COLOR_RGB888 || f == TELV_COLOR_RGB565;
}

void write_word(const TELVI_PNGInfo* p, Member m, uint8_t* dst, uint32_t w) {
  uint8_t px[4];
  unpack_word(w, px);
  if (m == kRgb) px[3] = 255;
  png_store_pixel(p->colorFormat, m == kRgbTr, dst, px);
}

uint32_t resize(TELVI_PNGInfo* p, Member m, int32_t imageWidth, int32_t imageHeight, int32_t fittedWidth) {
  const bool writes = member_writes(m, p->colorFormat);
  const int64_t ps = byte_step(p);
  const uint8_t* row = reinterpret_cast<const uint8_t*>(p->resizeRowA);
  if (!row || fittedWidth <= 0 || imageWidth <= 0) return 0;
  // The rows hold the image width and the fitted width, no more.
  if (p->inflate.imageWidth && static_cast<uint32_t>(imageWidth) > p->inflate.imageWidth)
    imageWidth = static_cast<int32_t>(p->inflate.imageWidth);
  if (static_cast<uint32_t>(fittedWidth) > p->outWidth) fittedWidth = static_cast<int32_t>(p->outWidth);
  // A straight copy reads one source pixel per output pixel, so it must stop at the image width.
  if (p->oneToOne && fittedWidth > imageWidth) fittedWidth = imageWidth;
  if (fittedWidth <= 0) return 0;
  if (p->oneToOne) {
    if (writes)
      for (int32_t x = 0; x < fittedWidth; ++x) {
        const uint8_t* s = row + 4 * static_cast<size_t>(x);
        write_word(p, m, p->outPtr + x * ps, png_pack(s));
      }
    p->outPtr += p->rowStep;
    return 0;
  }
  if (!p->resizeRowB) return 0;
  // Two taps per output pixel, at a quarter and three quarters of its span.
  const int64_t W = imageWidth, fw = fittedWidth;
  // Taps and columns are scaled by W * fw to stay in integers. With W = 8 and fw = 2, t1 takes 2
  // and 10, t2 takes 6 and 14, so pixel 0 samples columns 1 and 3, pixel 1 columns 5 and 7.
  int64_t t1 = W >> 2, t2 = (3 * W) >> 2;
  int64_t j1 = 0, j2 = 0, s = 0;
  for (int64_t c = 0; c < W && (j1 < fw || j2 < fw); ++c, s += fw) {
    const uint8_t* px = row + 4 * static_cast<size_t>(c);
    // Quartering before adding keeps each sum within its byte: four samples give at most 4 * 63 =
    // 252, so no carry reaches the next channel.
    uint32_t q = (static_cast<uint32_t>(px[0] >> 2) << 24) | (static_cast<uint32_t>(px[1] >> 2) << 16) |
                 (static_cast<uint32_t>(px[2] >> 2) << 8);
    if (m != kRgb) q |= px[3] >> 2;
    // A loop, because one column can serve several output pixels when the row is enlarged.
    while (j1 < fw && t1 >= s && t1 < s + fw) {
      p->resizeRowB[j1++] += q;
      t1 += W;
    }
    while (j2 < fw && t2 >= s && t2 < s + fw) {
      p->resizeRowB[j2++] += q;
      t2 += W;
    }
  }
  if (p->resizeRowC == 0) {
    p->resizeRowC = 1;
    // The two halves add up to imageHeight per output row, odd heights included: 5 gives 2 + 3.
    p->samplePos[1] += static_cast<uint32_t>(imageHeight >> 1);
    // Makes row_tail call the writer again before another row is decoded.
    p->rowRepeat = 1;
    return 0;
  }
  if (writes)
    for (int64_t x = 0; x < fw; ++x) write_word(p, m, p->outPtr + x * ps, p->resizeRowB[x]);
  // The taps add to this row, so old sums must be gone before the next pair.
  for (uint32_t x = 0; x < p->outWidth; ++x) p->resizeRowB[x] = 0;
  p->resizeRowC = 0;
  p->samplePos[1] += static_cast<uint32_t>((imageHeight + 1) >> 1);
  p->outPtr += p->rowStep;
  p->rowRepeat = 1;
  return 0;
}

}  // namespace

void __TELVI_WriteOutputDataFromINTBuffer(TELVI_PNGInfo* p) {
  if (!p || !p->intImage || png_format_bytes(p->colorFormat) == 0) return;
  // The same blend as the direct writer, so that composing the fitted
  // image gives the pixels a direct write would have given.
  const bool blend = png_blends(p);
  const int64_t ps = byte_step(p);
  for (uint32_t y = 0; y < p->outHeight; ++y) {
    // The step is negative for some turns, hence the signed 64-bit product.
    uint8_t* dst = p->outPtr + static_cast<int64_t>(y) * p->rowStep;
    const uint32_t* src = p->intImage + static_cast<size_t>(y) * p->outWidth;
    for (uint32_t x = 0; x < p->outWidth; ++x) {
      uint8_t px[4];
      unpack_word(src[x], px);
      png_store_pixel(p->colorFormat, blend, dst + x * ps, px);
    }
  }
  p->outPtr += static_cast<int64_t>(p->outHeight) * p->rowStep;
}

uint32_t __TELVI_PngResize_24bit(TELVI_PNGInfo* info, int32_t imageWidth, int32_t imageHeight, int32_t fittedWidth) {
  return info ? resize(info, kRgb, imageWidth, imageHeight, fittedWidth) : 0;
}

uint32_t __TELVI_PngResize_24bit_TR(TELVI_PNGInfo* info, int32_t imageWidth, int32_t imageHeight,
                                    int32_t fittedWidth) {
  return info ? resize(info, kRgbTr, imageWidth, imageHeight, fittedWidth) : 0;
}

uint32_t __TELVI_PngResize_32bit(TELVI_PNGInfo* info, int32_t imageWidth, int32_t imageHeight, int32_t fittedWidth) {
  return info ? resize(info, kRgba, imageWidth, imageHeight, fittedWidth) : 0;
}
