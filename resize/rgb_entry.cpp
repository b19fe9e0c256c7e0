// Entry points of packed RGB resizing: the selectors (one per source format
// and family), the descriptor calls and the RGB565 box fitter.
#include "pelm_resize.h"
#include "resize/rgb_pixels.h"

namespace {

using ScalerFn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, TELV_ColorFormat, uint8_t*, int32_t, int32_t,
                          int32_t, TELV_ColorFormat, int32_t);

// Shrink only when both axes shrink; every mixed case enlarges.
void select(ScalerFn down, ScalerFn up, TELV_ColorFormat srcFormat, const uint8_t* srcPixels, int32_t sw, int32_t sh,
            int32_t srcStride, uint8_t* dstPixels, int32_t dw, int32_t dh, int32_t dstStride,
            TELV_ColorFormat dstFormat, int32_t rotation) {
  // Both tests are strict, so 200x100 to 100x100 takes the enlarging scaler although its width
  // shrinks. The same-size converter serves both families; it carries source alpha over between
  // formats that have it. Sizes are compared before any turn: dw x dh is the scaled image as it
  // stands unrotated.
  ScalerFn f = (sw > dw && sh > dh) ? down : (sw == dw && sh == dh) ? __ZelSameScaleRGB : up;
  f(srcPixels, sw, sh, srcStride, srcFormat, dstPixels, dw, dh, dstStride, dstFormat, rotation);
}

using SelectorFn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                            TELV_ColorFormat, int32_t);

// fast picks the nearest-sample family, otherwise the four-sample one. A source format outside
// these five gives null, which the caller must test before calling.
SelectorFn selector_for(TELV_ColorFormat format, bool fast) {
  switch (format) {
    case TELV_COLOR_RGB565: return fast ? __zelResizeRGB5651S : __ZelResizeRGB565Ex;
    case TELV_COLOR_RGB888: return fast ? __zelResizeRGB8881S : __ZelResizeRGB888Ex;
    case TELV_COLOR_RGBA8888: return fast ? __zelResizeRGBA88881S : __ZelResizeRGBA8888Ex;
    case TELV_COLOR_ARGB8888: return fast ? __zelResizeARGB88881S : __ZelResizeARGB8888Ex;
    case TELV_COLOR_BGRA8888: return fast ? __zelResizeBGRA88881S : __ZelResizeBGRA8888Ex;
    default: return nullptr;
  }
}

// Strides travel in pixels; the scalers multiply them by the pixel size. An unsupported
// destination format or rotation is not caught here: the scalers return without writing, and no
// status comes back.
void resize(const zel_image& src, const zel_image& dst, int32_t rotation, bool fast) {
  SelectorFn f = selector_for(src.format, fast);
  if (!f) return;
  f(src.pixels, src.width, src.height, src.stride, dst.pixels, dst.width, dst.height, dst.stride, dst.format,
    rotation);
}

}  // namespace

// Each expansion binds one source format to a scaler pair. The parameter list must stay identical
// to SelectorFn, because selector_for hands these functions out by address.
#define ZEL_SELECTOR(name, fmt, down, up)                                                                       \
  void name(const uint8_t* srcPixels, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, uint8_t* dstPixels, \
            int32_t dstWidth, int32_t dstHeight, int32_t dstStride, TELV_ColorFormat dstFormat, int32_t rotation) { \
    select(down, up, fmt, srcPixels, srcWidth, srcHeight, srcStride, dstPixels, dstWidth, dstHeight, dstStride,   \
           dstFormat, rotation);                                                                                \
  }
ZEL_SELECTOR(__ZelResizeRGB565Ex, TELV_COLOR_RGB565, __ZelDownScaleRGB, __ZelUpScaleRGB)
ZEL_SELECTOR(__ZelResizeRGB888Ex, TELV_COLOR_RGB888, __ZelDownScaleRGB, __ZelUpScaleRGB)
ZEL_SELECTOR(__ZelResizeRGBA8888Ex, TELV_COLOR_RGBA8888, __ZelDownScaleRGB, __ZelUpScaleRGB)
ZEL_SELECTOR(__ZelResizeARGB8888Ex, TELV_COLOR_ARGB8888, __ZelDownScaleRGB, __ZelUpScaleRGB)
ZEL_SELECTOR(__ZelResizeBGRA8888Ex, TELV_COLOR_BGRA8888, __ZelDownScaleRGB, __ZelUpScaleRGB)
ZEL_SELECTOR(__zelResizeRGB5651S, TELV_COLOR_RGB565, __zelDownScaleRGB1S, __zelUpScaleRGB1S)
ZEL_SELECTOR(__zelResizeRGB8881S, TELV_COLOR_RGB888, __zelDownScaleRGB1S, __zelUpScaleRGB1S)
ZEL_SELECTOR(__zelResizeRGBA88881S, TELV_COLOR_RGBA8888, __zelDownScaleRGB1S, __zelUpScaleRGB1S)
ZEL_SELECTOR(__zelResizeARGB88881S, TELV_COLOR_ARGB8888, __zelDownScaleRGB1S, __zelUpScaleRGB1S)
ZEL_SELECTOR(__zelResizeBGRA88881S, TELV_COLOR_BGRA8888, __zelDownScaleRGB1S, __zelUpScaleRGB1S)
#undef ZEL_SELECTOR

void zel_resize_ex(zel_image src, zel_image dst) { resize(src, dst, 0, false); }

// A 100x50 destination turned by 90 fills 50 pixels across and 100 rows, so at 90 and 270 its
// stride must be at least its height, or the scalers write nothing.
void zel_resize_with_rotate(zel_image src, zel_image dst, int32_t rotation) { resize(src, dst, rotation, false); }

void zel_fast_resize_with_rotate(zel_image src, zel_image dst, int32_t rotation) {
  resize(src, dst, rotation, true);
}

void zel_resize(zel_image, zel_image) {}

// Fits a tightly packed RGB565 image into a tightly packed box: the widths double as strides. Mode
// 2 stretches to the whole box, mode 1 centres the fitted image, and other modes put it at the top
// left. 0 means rejected arguments, 1 that a scaler was called.
int32_t ZelScale(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint8_t* dst, uint32_t boxWidth,
                 uint32_t boxHeight, int32_t mode) {
  if (!dst || !src) return 0;
  // Zero sizes and sizes past the scalers' signed range cannot be scaled:
  // say so rather than report success over an untouched box.
  if (!srcWidth || !srcHeight || !boxWidth || !boxHeight || srcWidth > INT32_MAX || srcHeight > INT32_MAX ||
      boxWidth > INT32_MAX || boxHeight > INT32_MAX)
    return 0;
  // 64-bit products, so the fitted size never exceeds the box.
  uint64_t w = boxWidth, h = boxHeight;
  if (mode != 2) {
    // Cross products compare the aspect ratios without division. For 400x200 in a 100x100 box, a =
    // 40000 and b = 20000, so the width stays 100 and h = 20000 / 400 = 50.
    const uint64_t a = static_cast<uint64_t>(srcWidth) * boxHeight, b = static_cast<uint64_t>(srcHeight) * boxWidth;
    if (a < b) w = a / srcHeight;
    else if (a > b) h = b / srcWidth;
    // A sliver of an image still covers one pixel.
    if (w == 0) w = 1;
    // For example, 1000x1 in a 100x100 box gives 100 / 1000 = 0, raised to 1.
    if (h == 0) h = 1;
  }
  uint8_t* out = dst;
  // The offset is counted in pixels, then doubled to bytes: 100x50 in a 100x100 box starts 25 rows
  // down, at byte 5000. An odd margin leaves its extra pixel at the right or bottom.
  if (mode == 1) out += 2 * (((boxWidth - w) >> 1) + static_cast<uint64_t>(boxWidth) * ((boxHeight - h) >> 1));
  const int32_t sw = static_cast<int32_t>(srcWidth), sh = static_cast<int32_t>(srcHeight);
  const int32_t fw = static_cast<int32_t>(w), fh = static_cast<int32_t>(h), bw = static_cast<int32_t>(boxWidth);
  // Unlike select, an axis of equal size still counts as shrinking here, so 200x100 to 100x100
  // goes to the shrinking scaler. The box width is the destination stride, so pixels around the
  // fitted image keep their contents.
  if (w == srcWidth && h == srcHeight)
    __ZelSameScaleRGB(src, sw, sh, sw, TELV_COLOR_RGB565, out, fw, fh, bw, TELV_COLOR_RGB565, 0);
  else if (srcHeight >= h && srcWidth >= w)
    __ZelDownScaleRGB(src, sw, sh, sw, TELV_COLOR_RGB565, out, fw, fh, bw, TELV_COLOR_RGB565, 0);
  else
    __ZelUpScaleRGB(src, sw, sh, sw, TELV_COLOR_RGB565, out, fw, fh, bw, TELV_COLOR_RGB565, 0);
  return 1;
}
