// Scaled JPEG decoding (1/2, 3/8, 1/4, 1/8 and the DC-value scales below
// 1/8) checked against libjpeg-turbo's scaled decodes and coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/upsample.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/entropy_util.h"
#include "support/peer.h"
#include "support/test_util.h"

extern "C" int32_t ZAVROTELV_DecodeJPEG(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH);

namespace {

using pt::Bytes;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA7;

size_t FormatBytes(TELV_ColorFormat f, int w, int h) {
  const size_t n = static_cast<size_t>(w) * h;
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (f) {
    case TELV_COLOR_RGB888: return 3 * n;
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888: return 4 * n;
    case TELV_COLOR_I420: return n + 2 * cw * ch;
    case TELV_COLOR_YUV444P: return 3 * n;
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12: return n + 2 * cw * ch;
    default: return 4 * n;
  }
}

struct Decoded {
  int32_t result = 0;
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // exactly FormatBytes(format, w, h)
  bool guardsIntact = true;
  int outW = 0, outH = 0;  // as the decoder info reports
};

int32_t StopCheck(TELV_DecInfo*, int32_t, ...) { return 0; }

struct DecodeOptions {
  uint32_t options = 0;
  int32_t mode = 0;
  bool stop = false;  // a row check that stops the decode
};

// Public decode into a buffer with guard bytes on both sides.
Decoded DecodePublic(const Bytes& jpg, TELV_ColorFormat fmt, int w, int h,
                     const DecodeOptions& o = DecodeOptions()) {
  Decoded out;
  out.w = w;
  out.h = h;
  Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), fmt, o.options);
  if (!d) return out;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  if (o.mode) ZAVROTELV_SetDecMode(d, o.mode);
  if (o.stop) d->rowCheck = StopCheck;
  const size_t n = FormatBytes(fmt, w, h);
  std::vector<uint8_t> buf(n + 2 * kGuard, kGuardByte);
  out.result = ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, w, h);
  out.outW = d->outputWidth;
  out.outH = d->outputHeight;
  for (size_t i = 0; i < kGuard; ++i)
    if (buf[i] != kGuardByte || buf[kGuard + n + i] != kGuardByte) out.guardsIntact = false;
  out.px.assign(buf.begin() + kGuard, buf.begin() + kGuard + static_cast<std::ptrdiff_t>(n));
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return out;
}

Bytes Encode(const std::string& photo, int w, int h, const std::string& args) {
  pt::Image im = pt::load_corpus(photo, w, h);
  return pt::cjpeg(im, args);
}

struct PlaneDiff {
  double psnr = 0;
  int maxDiff = 0;
};

PlaneDiff Compare(const uint8_t* a, const uint8_t* b, size_t n) {
  PlaneDiff r;
  r.psnr = pt::psnr(a, b, n);
  for (size_t i = 0; i < n; ++i) r.maxDiff = std::max(r.maxDiff, std::abs(int(a[i]) - int(b[i])));
  return r;
}

// Packed output (3 or 4 bytes per pixel) as RGB.
std::vector<uint8_t> ToRgb(const Decoded& dec, TELV_ColorFormat f) {
  const size_t n = static_cast<size_t>(dec.w) * dec.h;
  std::vector<uint8_t> rgb(3 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &dec.px[i * (f == TELV_COLOR_RGB888 ? 3 : 4)];
    switch (f) {
      case TELV_COLOR_RGB888:
      case TELV_COLOR_RGBA8888: rgb[3 * i] = p[0], rgb[3 * i + 1] = p[1], rgb[3 * i + 2] = p[2]; break;
      case TELV_COLOR_ARGB8888: rgb[3 * i] = p[1], rgb[3 * i + 1] = p[2], rgb[3 * i + 2] = p[3]; break;
      default: rgb[3 * i] = p[2], rgb[3 * i + 1] = p[1], rgb[3 * i + 2] = p[0]; break;
    }
  }
  return rgb;
}

int CeilScaled(int size, int num) { return (size * num + 7) / 8; }

}  // namespace

TEST(ScaledExplore, Numbers) {
  struct Case { const char* sample; int num; };
  for (const char* sample : {"2x2", "2x1", "1x1"}) {
    Bytes jpg = Encode("kodak/kodim23.png", 256, 176, std::string("-quality 90 -sample ") + sample);
    for (int num : {4, 2, 1}) {
      const int w = CeilScaled(256, num), h = CeilScaled(176, num);
      Decoded dec = DecodePublic(jpg, TELV_COLOR_I420, w, h);
      pt::RefPlanes ref;
      ASSERT_TRUE(pt::ref_read_raw(jpg, &ref, num));
      PlaneDiff y = Compare(dec.px.data(), ref.plane[0].data(), size_t(w) * h);
      printf("%s num %d: result %d %dx%d (%dx%d) guards %d Y psnr %.2f max %d; ref chroma %dx%d\n", sample, num,
             dec.result, w, h, dec.outW, dec.outH, dec.guardsIntact, y.psnr, y.maxDiff, ref.w[1], ref.h[1]);
      pt::Image full;
      ASSERT_TRUE(pt::ref_decode(jpg, &full, 2, false, num));
      Decoded rgba = DecodePublic(jpg, TELV_COLOR_RGBA8888, w, h);
      std::vector<uint8_t> rgb = ToRgb(rgba, TELV_COLOR_RGBA8888);
      PlaneDiff c = Compare(rgb.data(), full.px.data(), rgb.size());
      printf("   rgba result %d psnr %.2f max %d\n", rgba.result, c.psnr, c.maxDiff);
    }
  }
}
