// pelm/driver/decode_stage.cpp — the source decode stage of the re-compression
// drivers: the JPEG decoder straight to the target size (or a reduced DCT
// scale), BMP and PNG through RGB to I420, per-plane box halving and
// Lanczos-3 resampling, and the centred square crop.
#include <cstdlib>
#include <cstring>

#include "pelm/driver/make.h"
#include "pelm/source/source.h"
#include "pelm/driver/transform.h"
#include "pelm_bmp.h"
#include "pelm_convert.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_pdecode.h"
#include "pelm_png.h"

namespace {

struct Planes {
  int32_t count;           // 1 luma only, 3 YUV, 4 CMYK/YCCK
  int32_t cw, ch;          // second and third plane of a YUV layout
};

// Plane layout of a format at w x h; count 0 for a format without planes.
Planes Layout(uint32_t format, int32_t w, int32_t h) {
  switch (format) {
    case TELV_COLOR_I420: return {3, (w + 1) / 2, (h + 1) / 2};
    case TELV_COLOR_YUV422P: return {3, (w + 1) / 2, h};
    case TELV_COLOR_YUV440P: return {3, w, (h + 1) / 2};
    case TELV_COLOR_YUV444P: return {3, w, h};
    case TELV_COLOR_CMYK: case TELV_COLOR_YCCK: return {4, w, h};
    default: return {1, 0, 0};
  }
}

void PlaneSize(const Planes& l, int32_t p, int32_t w, int32_t h, int32_t* pw, int32_t* ph) {
  if (p == 0 || l.count == 4) {
    *pw = w;
    *ph = h;
  } else {
    *pw = l.cw;
    *ph = l.ch;
  }
}

uint64_t PlaneOffset(const Planes& l, int32_t p, int32_t w, int32_t h) {
  uint64_t off = 0;
  for (int32_t q = 0; q < p; q++) {
    int32_t pw, ph;
    PlaneSize(l, q, w, h, &pw, &ph);
    off += static_cast<uint64_t>(pw) * static_cast<uint64_t>(ph);
  }
  return off;
}

bool IsJpeg(const TELV_DecInfo* dec) { return dec->imageType == TELV_IMAGE_JPEG; }

// A BMP or PNG decoded into a zero-filled RGB block at w x h and written as
// I420 into out. The decoders must report 1.
bool DecodeRgbSource(TELV_DecInfo* dec, uint8_t* out, int32_t w, int32_t h) {
  const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3;
  if (w < 1 || h < 1 || n > 3 * kPelmMaxPixels) return false;
  uint8_t* rgb = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(n)));
  if (!rgb) return false;
  dec->outputFormat = TELV_COLOR_RGB888;
  const int32_t r = dec->imageType == TELV_IMAGE_PNG ? ZAVROTELVI_DecodePNG(dec, rgb, w, h)
                                                     : ZAVROTELVI_DecodeBMP(dec, rgb, w, h);
  dec->outputFormat = TELV_COLOR_I420;
  if (r == 1) rgb888_to_yuv420(w, h, rgb, out);
  std::free(rgb);
  return r == 1;
}

// One plane: 2x2 box halvings `halvings` times, then Lanczos-3 to dw x dh
// (a copy when the sizes already agree).
bool ResamplePlane(const uint8_t* src, int32_t sw, int32_t sh, int32_t halvings, uint8_t* dst, int32_t dw,
                   int32_t dh) {
  uint8_t* work[2] = {nullptr, nullptr};
  const uint8_t* cur = src;
  bool ok = true;
  for (int32_t i = 0; i < halvings && sw >= 2 && sh >= 2 && (sw / 2 >= dw && sh / 2 >= dh); i++) {
    const int32_t hw = sw / 2, hh = sh / 2;
    uint8_t*& next = work[i & 1];
    pelm_fake_free(next);
    next = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(static_cast<uint64_t>(hw) * hh)));
    if (!next) {
      ok = false;
      break;
    }
    const ZvImage from = {sw, sh, sw, 1, const_cast<uint8_t*>(cur)};
    const ZvImage to = {hw, hh, hw, 1, next};
    ZvDownScaleBox(&from, &to);
    cur = next;
    sw = hw;
    sh = hh;
  }
  if (ok) {
    if (sw == dw && sh == dh) {
      memcpy(dst, cur, static_cast<size_t>(static_cast<uint64_t>(sw) * sh));
    } else {
      const ZvImage from = {sw, sh, sw, 1, const_cast<uint8_t*>(cur)};
      const ZvImage to = {dw, dh, dw, 1, dst};
      ok = checkZvImage(&from) && checkZvImage(&to);
      if (ok) ZvTransformLanczos(&from, &to);
    }
  }
  pelm_fake_free(work[0]);
  pelm_fake_free(work[1]);
  return ok;
}

// The decoder writes the four planes of a CMYK or YCCK file in their
// components' sampling (a 1x1 component of a 2x1 or 2x2 frame at half width,
// or half width and height). Widens them, in place, to four full w x h
// planes, so that resampling, turning and the encoder see full planes. The
// buffer must hold 4 * w * h bytes. False for a sampling the decoder does
// not write.
bool WidenFourPlanes(const TELV_DecInfo* dec, uint8_t* buf, int32_t w, int32_t h) {
  if (!dec->componentSampling || dec->componentCount != 4) return false;
  int32_t hs[4], vs[4], hmax = 1, vmax = 1;
  for (int32_t c = 0; c < 4; c++) {
    const uint8_t* s = dec->componentSampling[c];
    if (!s) return false;
    hs[c] = s[1];
    vs[c] = s[2];
    hmax = hs[c] > hmax ? hs[c] : hmax;
    vmax = vs[c] > vmax ? vs[c] : vmax;
  }
  if (hmax == 1 && vmax == 1) return true;
  if (!(hmax == 2 && (vmax == 1 || vmax == 2))) return false;
  const uint64_t W = static_cast<uint64_t>(w), H = static_cast<uint64_t>(h), hw = (W + 1) / 2;
  bool half[4];
  uint64_t from[4], off = 0;
  for (int32_t c = 0; c < 4; c++) {
    const bool full = hs[c] == hmax && vs[c] == vmax;
    if (!full && !(hs[c] == 1 && vs[c] == 1)) return false;
    half[c] = !full;
    from[c] = off;
    off += full ? W * H : hw * (vmax == 2 ? (H + 1) / 2 : H);
  }
  // Every sample moves to an offset at or after its own, so filling from the
  // last sample backwards reads only samples not yet overwritten.
  for (int32_t c = 3; c >= 1; c--) {
    const uint8_t* src = buf + from[c];
    uint8_t* dst = buf + static_cast<uint64_t>(c) * W * H;
    for (uint64_t y = H; y-- > 0;) {
      const uint64_t sy = half[c] && vmax == 2 ? y / 2 : y;
      const uint64_t pitch = half[c] ? hw : W;
      for (uint64_t x = W; x-- > 0;) dst[y * W + x] = src[sy * pitch + (half[c] ? x / 2 : x)];
    }
  }
  return true;
}

bool IsFourPlanes(uint32_t format) { return format == TELV_COLOR_CMYK || format == TELV_COLOR_YCCK; }

}  // namespace

bool pelm_four_planes_subsampled(const TELV_DecInfo* dec) {
  return dec && IsFourPlanes(dec->outputFormat) && (dec->maxHSampling > 1 || dec->maxVSampling > 1);
}

uint64_t pelm_planes_bytes(uint32_t format, int32_t w, int32_t h) {
  if (w < 1 || h < 1 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kPelmMaxPixels) return 0;
  const Planes l = Layout(format, w, h);
  return PlaneOffset(l, l.count, w, h);
}

uint32_t decodePelmProcedure(TELV_DecInfo* dec, const int32_t srcSize[2], PelmRdoRequest* img, uint32_t* outFormat,
                             uint32_t elemSize, uint32_t sequentialOnly, uint32_t resize, uint32_t cropSquare,
                             PelmOption* opt) {
  if (!dec || !srcSize || !img || !img->samples || !outFormat || !opt || elemSize < 1) return 0;
  const int32_t W = img->width, H = img->height, SW = srcSize[0], SH = srcSize[1];
  if (W < 1 || H < 1 || SW < 1 || SH < 1) return 0;
  if (static_cast<uint64_t>(SW) * static_cast<uint64_t>(SH) > kPelmMaxPixels) return 0;
  const bool jpeg = IsJpeg(dec);
  if (!jpeg && dec->imageType != TELV_IMAGE_BMP && dec->imageType != TELV_IMAGE_PNG) return 0;

  if (opt->keepAppSegments) dec->keepAppSegments = 1;
  if (opt->fastRowStep > 0) dec->coefStepY = opt->fastRowStep;
  if (opt->fastColumnStep > 0) dec->coefStepX = opt->fastColumnStep;

  if (!resize || dec->outputFormat == TELV_COLOR_DCT) {
    if (jpeg) {
      const int32_t r = !sequentialOnly && opt->parallelDecode ? ZAVROTELV_PDecodeJPEG(dec, img->samples, W, H, 1)
                                                              : ZAVROTELV_DecodeJPEG(dec, img->samples, W, H);
      if (r != 1) return 0;
      if (IsFourPlanes(dec->outputFormat) && !WidenFourPlanes(dec, img->samples, W, H)) return 0;
      opt->decoded = 1;
    } else {
      if (!DecodeRgbSource(dec, img->samples, W, H)) return 0;
      *outFormat = TELV_COLOR_I420;
    }
  } else {
    // Reduced decode: the largest of 1/2, 1/4, 1/8 at which the target is
    // still below the reduced size in both directions.
    int32_t dw = SW, dh = SH;
    // A reduced decode keeps every other sample of a half plane: four
    // subsampled planes are decoded whole and resampled here.
    if (opt->scaledDecode && jpeg && !pelm_four_planes_subsampled(dec)) {
      for (int32_t s = 8; s >= 2; s /= 2) {
        if (W < SW / s && H < SH / s) {
          dw = SW / s;
          dh = SH / s;
          break;
        }
      }
    }
    uint32_t format = jpeg ? static_cast<uint32_t>(dec->outputFormat) : static_cast<uint32_t>(TELV_COLOR_I420);
    const Planes ls = Layout(format, dw, dh);
    const uint64_t bytes = (static_cast<uint64_t>(dw) + 1) * (static_cast<uint64_t>(dh) + 1) * elemSize;
    if (bytes > UINT32_MAX - 64) return 0;
    uint8_t* decoded = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(bytes)));
    if (!decoded) return 0;
    bool ok;
    if (jpeg) {
      ok = ZAVROTELV_DecodeJPEG(dec, decoded, dw, dh) == 1 &&
           (!IsFourPlanes(format) || WidenFourPlanes(dec, decoded, dw, dh));
      if (ok) opt->decoded = 1;
    } else {
      ok = DecodeRgbSource(dec, decoded, dw, dh);
      format = TELV_COLOR_I420;
    }
    // Halvings while the target stays below half the current luma size.
    int32_t halvings = 0;
    for (int32_t cw = dw, ch = dh; W < cw / 2 && H < ch / 2; cw /= 2, ch /= 2) halvings++;
    const Planes ld = Layout(format, W, H);
    for (int32_t p = 0; ok && p < ls.count; p++) {
      int32_t sw, sh, tw, th;
      PlaneSize(ls, p, dw, dh, &sw, &sh);
      PlaneSize(ld, p, W, H, &tw, &th);
      ok = ResamplePlane(decoded + PlaneOffset(ls, p, dw, dh), sw, sh, halvings, img->samples + PlaneOffset(ld, p, W, H),
                         tw, th);
    }
    pelm_fake_free(decoded);
    if (!ok) return 0;
    if (!jpeg) *outFormat = TELV_COLOR_I420;
  }

  if (cropSquare && W != H && dec->outputFormat != TELV_COLOR_DCT) {
    const int32_t m = W < H ? W : H;
    const uint32_t format = jpeg ? static_cast<uint32_t>(dec->outputFormat) : static_cast<uint32_t>(TELV_COLOR_I420);
    const Planes ls = Layout(format, W, H), ld = Layout(format, m, m);
    const uint64_t bytes = PlaneOffset(ld, ld.count, m, m);
    uint8_t* square = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(bytes)));
    if (!square) return 0;
    for (int32_t p = 0; p < ls.count; p++) {
      int32_t sw, sh, tw, th;
      PlaneSize(ls, p, W, H, &sw, &sh);
      PlaneSize(ld, p, m, m, &tw, &th);
      const uint8_t* from = img->samples + PlaneOffset(ls, p, W, H) + static_cast<uint64_t>((sh - th) / 2) * sw +
                            (sw - tw) / 2;
      uint8_t* to = square + PlaneOffset(ld, p, m, m);
      for (int32_t y = 0; y < th; y++) memcpy(to + static_cast<uint64_t>(y) * tw, from + static_cast<uint64_t>(y) * sw, tw);
    }
    pelm_fake_free(img->samples);
    img->samples = square;
    img->width = img->height = m;
  }
  return 1;
}
