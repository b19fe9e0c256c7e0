// CMYK and YCCK output paths of the JPEG output stage: the four components
// turned into RGB (for the packed and YUV formats) or kept as their native
// four planes (formats 20 and 21), at full size, shrunk or enlarged by
// four-sample averaging, whole or windowed.
#include <string.h>

#include "jpegdec/output/output.h"
#include "jpegdec/output/output_emit.h"
#include "jpegdec/output/output_scale.h"

namespace {

using telvj_out::Rgb;

// floor(x / 255) for 0 <= x <= 255 * 255, without a division.
inline int32_t Div255(int32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// Stored (Adobe-inverted) CMYK: each channel is the component times K.
inline Rgb CmykToRgb(int32_t c0, int32_t c1, int32_t c2, int32_t k) {
  return {Div255(c0 * k), Div255(c1 * k), Div255(c2 * k)};
}

// YCCK: the YCbCr terms of the stored Y, Cb, Cr give the inverted C, M and
// Y, with the centred 14/15-bit arithmetic of the YCbCr converters (so
// that neutral chroma gives 255 - Y exactly), then times K like CMYK. Full
// white stays 255 in every channel.
inline Rgb YcckToRgb(const uint8_t* rl, int32_t y, int32_t cb, int32_t cr, int32_t k) {
  const int32_t u = cb - 128, v = cr - 128;
  const int32_t r = rl[255 - (y + ((22971 * v + 8192) >> 14))];
  const int32_t g = rl[255 - (y + ((-11277 * u - 23401 * v + 16384) >> 15))];
  const int32_t b = rl[255 - (y + ((29033 * u + 8192) >> 14))];
  return {Div255(r * k), Div255(g * k), Div255(b * k)};
}

inline const uint8_t* Clamp(const TELVJ_DecoderInfo* s) {
  return s->rangeLimit ? s->rangeLimit : TELVJ_DefaultRangeLimit();
}

struct CmykPixels {
  const uint8_t* c[4];
  Rgb At(int64_t i) const { return CmykToRgb(c[0][i], c[1][i], c[2][i], c[3][i]); }
};

struct YcckPixels {
  const uint8_t* rl;
  const uint8_t* c[4];
  Rgb At(int64_t i) const { return YcckToRgb(rl, c[0][i], c[1][i], c[2][i], c[3][i]); }
};

// ---- Native planes ------------------------------------------------------

struct Quad {
  uint8_t c[4];
};

struct QuadRows {
  const uint8_t* c[4];
  Quad At(int64_t i) const { return {{c[0][i], c[1][i], c[2][i], c[3][i]}}; }
};

// Four-component cell: c0 << 30 | c1 << 20 | c2 << 10 | c3 per tap, so
// that four taps of each stay within their fields.
struct QuadCells {
  const uint64_t* cells;
  Quad At(int64_t i) const {
    const uint64_t v = cells[i];
    const uint32_t lo = static_cast<uint32_t>(v);
    return {{static_cast<uint8_t>(v >> 32), static_cast<uint8_t>((lo >> 22) & 255),
             static_cast<uint8_t>((lo >> 12) & 255), static_cast<uint8_t>((lo >> 2) & 255)}};
  }
};

// Plane of component c: 0 full (every pixel of every row), 1 half width
// (even pixels of every row), 2 half width and height (even pixels of even
// rows).
int PlaneKind(const TELVJ_DecoderInfo* s, int c) {
  const TELVJ_ComponentInfo* comp = &s->components[c];
  if (comp->hSampling == s->maxHSampling && comp->vSampling == s->maxVSampling) return 0;
  return s->maxVSampling == 2 ? 2 : 1;
}

// One row of the four planes (component 0 at outPlane0, 1 at outPlane2, 2
// at outPlane1, 3 at outPlane3), each plane rowStep pixels wide, halved
// planes (rowStep + 1) / 2.
template <typename Px>
void EmitPlanes(TELVJ_DecoderInfo* s, const Px& px, int64_t n) {
  if (n < 0) n = 0;
  uint8_t** planes[4] = {&s->outPlane0, &s->outPlane2, &s->outPlane1, &s->outPlane3};
  const bool even = (s->outputRow & 1) == 0;
  const int64_t pitch = s->rowStep, half = (pitch + 1) >> 1;
  for (int c = 0; c < 4; ++c) {
    uint8_t* p = *planes[c];
    const int kind = PlaneKind(s, c);
    if (kind == 0) {
      for (int64_t i = 0; i < n; ++i) p[i] = px.At(i).c[c];
      *planes[c] += pitch;
    } else if (kind == 1 || even) {
      for (int64_t k = 0; 2 * k < n; ++k) p[k] = px.At(2 * k).c[c];
      *planes[c] += half;
    }
  }
  s->outputRow += 1;
}

// ---- Converters ------------------------------------------------------------

template <bool kYcck>
struct FourSpace {
  using Cell = uint32_t;
  struct Src {
    const uint8_t* rl;
    const uint8_t* c[4];
    uint32_t Tap(int64_t i) const {
      const Rgb v = kYcck ? YcckToRgb(rl, c[0][i], c[1][i], c[2][i], c[3][i])
                          : CmykToRgb(c[0][i], c[1][i], c[2][i], c[3][i]);
      return TELVJ_PackTap(static_cast<uint32_t>(v.r), static_cast<uint32_t>(v.g), static_cast<uint32_t>(v.b));
    }
  };
  static Src Row(const TELVJ_DecoderInfo* s, const TELVJ_Upsampler* up, int32_t r) {
    return {Clamp(s), {up->colorBuf[0][r], up->colorBuf[1][r], up->colorBuf[2][r], up->colorBuf[3][r]}};
  }
  static void Full(TELVJ_DecoderInfo* s, const Src& src, int64_t col0, int32_t w) {
    if (kYcck)
      TELVJ_YCCKWriteOutput1to1(s, src.c[0] + col0, src.c[1] + col0, src.c[2] + col0, src.c[3] + col0, w);
    else
      TELVJ_CMYKWriteOutput1to1(s, src.c[0] + col0, src.c[1] + col0, src.c[2] + col0, src.c[3] + col0, w);
  }
  static void Scaled(TELVJ_DecoderInfo* s, Cell* cells, int32_t n) { TELVJ_RGBWriteOutput(s, cells, n); }
  static bool Rows(TELVJ_DecoderInfo* s, Cell** a, Cell** b) {
    *a = s->accumRow0, *b = s->accumRow1;
    return *a && *b;
  }
};
// The native planes at a reduced or enlarged size (at full size the
// writers above copy the samples).
struct PlaneSpace {
  using Cell = uint64_t;
  struct Src {
    const uint8_t* c[4];
    uint64_t Tap(int64_t i) const {
      return (static_cast<uint64_t>(c[0][i]) << 30) | (static_cast<uint64_t>(c[1][i]) << 20) |
             (static_cast<uint64_t>(c[2][i]) << 10) | c[3][i];
    }
  };
  static Src Row(const TELVJ_DecoderInfo*, const TELVJ_Upsampler* up, int32_t r) {
    return {{up->colorBuf[0][r], up->colorBuf[1][r], up->colorBuf[2][r], up->colorBuf[3][r]}};
  }
  static void Full(TELVJ_DecoderInfo* s, const Src& src, int64_t col0, int32_t w) {
    const int64_t off = telvj_out::WindowColumn(s) + col0;
    EmitPlanes(s, QuadRows{{src.c[0] + off, src.c[1] + off, src.c[2] + off, src.c[3] + off}}, w);
  }
  static void Scaled(TELVJ_DecoderInfo* s, Cell* cells, int32_t n) {
    TELVJ_4CompWriteOutput(s, reinterpret_cast<const uint32_t*>(cells), n);
  }
  static bool Rows(TELVJ_DecoderInfo* s, Cell** a, Cell** b) {
    // The wide rows hold two 32-bit words per pixel.
    *a = reinterpret_cast<uint64_t*>(s->accumWideRow0);
    *b = reinterpret_cast<uint64_t*>(s->accumWideRow1);
    return *a && *b;
  }
};

telvj_out::Shape ShapeOf(const TELVJ_DecoderInfo* s) {
  // One converter serves every size: enlarging takes the taps of the
  // enlarging converters, which repeat and blend neighbouring samples.
  if (s->decodedWidth > s->scaledWidth || s->decodedHeight > s->scaledHeight) return telvj_out::kEnlarge;
  return s->decInfo && s->decInfo->partial ? telvj_out::kWindow : telvj_out::kWhole;
}

template <bool kYcck>
int32_t ConvertFour(TELVJ_DecoderInfo* s, int32_t rowCount) {
  const TELV_ColorFormat native = kYcck ? TELV_COLOR_YCCK : TELV_COLOR_CMYK;
  if (!s->oneToOne && s->outputFormat == native) return telvj_out::Convert<PlaneSpace>(s, rowCount, ShapeOf(s));
  return telvj_out::Convert<FourSpace<kYcck>>(s, rowCount, ShapeOf(s));
}

}  // namespace

int32_t TELVJ_FourPlanesFit(const TELVJ_DecoderInfo* s) {
  if (!s || s->componentCount != 4 || !s->components) return 0;
  const int32_t H = s->maxHSampling, V = s->maxVSampling;
  if (!((H == 1 && V == 1) || (H == 2 && V == 1) || (H == 2 && V == 2))) return 0;
  // Each component fills its plane whole or at half resolution: its own
  // sampling must be the frame's or 1 x 1.
  for (int c = 0; c < 4; ++c) {
    const TELVJ_ComponentInfo* comp = &s->components[c];
    const bool full = comp->hSampling == H && comp->vSampling == V;
    const bool one = comp->hSampling == 1 && comp->vSampling == 1;
    if (!full && !one) return 0;
  }
  return 1;
}

void TELVJ_CMYKWriteOutput1to1(TELVJ_DecoderInfo* s, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2,
                               const uint8_t* c3, int32_t width) {
  const int64_t off = telvj_out::WindowColumn(s);
  if (s->outputFormat == TELV_COLOR_CMYK) {
    EmitPlanes(s, QuadRows{{c0 + off, c1 + off, c2 + off, c3 + off}}, width);
  } else if (s->outputFormat == TELV_COLOR_YCCK) {
    s->outputRow += 1;  // another file's planes: nothing written
  } else {
    telvj_out::EmitRow(s, CmykPixels{{c0 + off, c1 + off, c2 + off, c3 + off}}, width);
  }
}

void TELVJ_YCCKWriteOutput1to1(TELVJ_DecoderInfo* s, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                               const uint8_t* k, int32_t width) {
  const int64_t off = telvj_out::WindowColumn(s);
  if (s->outputFormat == TELV_COLOR_YCCK) {
    EmitPlanes(s, QuadRows{{y + off, cb + off, cr + off, k + off}}, width);
  } else if (s->outputFormat == TELV_COLOR_CMYK) {
    s->outputRow += 1;
  } else {
    telvj_out::EmitRow(s, YcckPixels{Clamp(s), {y + off, cb + off, cr + off, k + off}}, width);
  }
}

void TELVJ_4CompWriteOutput(TELVJ_DecoderInfo* s, const uint32_t* cells, int32_t count) {
  if (s->outputFormat != TELV_COLOR_CMYK && s->outputFormat != TELV_COLOR_YCCK) {
    s->outputRow += 1;
    return;
  }
  EmitPlanes(s, QuadCells{reinterpret_cast<const uint64_t*>(cells)}, count);
}

int32_t TELVJ_DoCMYKToRgb(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return ConvertFour<false>(s, rowCount);
}

int32_t TELVJ_DoCMYKToRgb_Partial(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return ConvertFour<false>(s, rowCount);
}

int32_t TELVJ_DoYCCKToRgb(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return ConvertFour<true>(s, rowCount);
}

int32_t TELVJ_DoYCCKToRgb_Partial(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return ConvertFour<true>(s, rowCount);
}
