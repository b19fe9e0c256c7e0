// Merged fast full-size writers of YCbCr frames: the raw component rows go
// straight into the caller's buffer, chroma replicated on the fly (no
// upsampling pass), one or two output rows per call. One template serves
// the twelve members: four sampling kinds times RGB888/I420, RGBA8888 and
// BGRA8888.
#include <string.h>

#include "jpegdec/output/output.h"
#include "simd/ycc_rgb.h"
#include "simd/ycc_rgb_h2v1.h"

int32_t gTELVJ_FastPathOff = 0;

namespace {

enum Out { kGeneric, kRgba, kBgra };

// Sampling kinds: 1 H2V2, 2 H2V1 (half-width chroma), 3 H1V2, 4 full.
constexpr bool TwoRows(int kind) { return kind == 1 || kind == 3; }
constexpr bool HalfChroma(int kind) { return kind == 1 || kind == 2; }

template <int Kind>
inline int64_t ChromaAt(int64_t col) {
  return HalfChroma(Kind) ? col >> 1 : col;
}

// Pixels [first, first + count) of one packed row, one by one through the
// clamp table; window pixel i reads luma off + i and chroma at its column.
template <int Kind>
void PackedScalar(TELVJ_DecoderInfo* s, TELV_ColorFormat f, const uint8_t* rl, uint8_t* row,
                  const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int64_t off, int64_t first,
                  int64_t count) {
  uint8_t* p = row + first * s->pixelStep;
  int64_t last = -1;
  int32_t dr = 0, dg = 0, db = 0;
  for (int64_t i = first; i < first + count; ++i, p += s->pixelStep) {
    const int64_t c = ChromaAt<Kind>(off + i);
    if (c != last) {
      // One set of chroma terms per chroma sample, shared by its pixels.
      const int32_t u = cb[c] - 128, v = cr[c] - 128;
      dr = (22971 * v + 8192) >> 14;
      dg = (-11277 * u - 23401 * v + 16384) >> 15;
      db = (29033 * u + 8192) >> 14;
      last = c;
    }
    const int32_t l = y[off + i];
    TELVJ_StorePacked(f, p, rl[l + dr], rl[l + dg], rl[l + db]);
  }
}

// One RGBA/BGRA row: a scalar prologue up to an aligned luma column, then
// the row kernel. Rows placed right to left (a half turn) and rows under a
// video-range table stay scalar, so that every pixel follows the table.
template <int Kind, int O>
void PackedRow(TELVJ_DecoderInfo* s, const uint8_t* rl, bool ownTable, const uint8_t* y,
               const uint8_t* cb, const uint8_t* cr, int64_t off, int64_t width) {
  const TELV_ColorFormat f = O == kRgba ? TELV_COLOR_RGBA8888 : TELV_COLOR_BGRA8888;
  uint8_t* row = s->outPlane0;
  if (s->pixelStep != 4 || ownTable) {
    PackedScalar<Kind>(s, f, rl, row, y, cb, cr, off, 0, width);
    return;
  }
  int64_t pro = 0;
  if (off != 0) {
    const int32_t mask = TELVJ_ColumnMask(s->columnMaskIndex);
    if (TELVJ_WholeRowWindow(s))
      pro = (16 - (off & 15)) & 15;
    else
      pro = s->columnMaskIndex <= 8 ? 16 - off : mask + 1 - off;
    if (pro < 0) pro = 0;
    if (pro > width) pro = width;
    PackedScalar<Kind>(s, f, rl, row, y, cb, cr, off, 0, pro);
  }
  if (width <= pro) return;
  uint8_t* yRow[1] = {const_cast<uint8_t*>(y + off + pro)};
  uint8_t* cbRow[1] = {const_cast<uint8_t*>(cb + ChromaAt<Kind>(off + pro))};
  uint8_t* crRow[1] = {const_cast<uint8_t*>(cr + ChromaAt<Kind>(off + pro))};
  // The state's row-pointer cells, when it has them, carry the rows.
  uint8_t*** cells = s->kernelRowSlots;
  uint8_t* const* planes[3] = {yRow, cbRow, crRow};
  if (cells && cells[0] && cells[1] && cells[2]) {
    cells[0][0] = yRow[0], cells[1][0] = cbRow[0], cells[2][0] = crRow[0];
    planes[0] = cells[0], planes[1] = cells[1], planes[2] = cells[2];
  }
  uint8_t* out[1] = {row + pro * 4};
  YccRgbxRowsFn fn;
  if (HalfChroma(Kind))
    fn = O == kRgba ? h2v1_ycc_rgbx_rows_fn() : h2v1_ycc_bgrx_rows_fn();
  else
    fn = O == kRgba ? ycc_rgbx_rows_fn() : ycc_bgrx_rows_fn();
  fn(static_cast<uint32_t>(width - pro), planes, 0, out, 1);
}

// Chroma bytes of one I420 chroma row: ceil(width / 2) samples of each
// plane. Full-width chroma of kind 4 is the truncated mean of each pair
// (an odd last pixel of the row copied; a window's last pixel pairs with
// the row's next one, as in the whole decode: `avail` columns of the row
// exist); kind 3 takes the even sample.
template <int Kind>
void I420Chroma(uint8_t* dst, const uint8_t* src, int64_t off, int64_t width, int64_t avail) {
  const int64_t n = (width + 1) / 2;
  if (HalfChroma(Kind)) {
    memcpy(dst, src + (off >> 1), static_cast<size_t>(n));
  } else if (Kind == 3) {
    for (int64_t j = 0; j < n; ++j) dst[j] = src[off + 2 * j];
  } else {
    for (int64_t j = 0; j < n; ++j) {
      const int64_t c = off + 2 * j;
      dst[j] = c + 1 < avail ? static_cast<uint8_t>((src[c] + src[c + 1]) >> 1) : src[c];
    }
  }
}

template <int Kind, int O>
void Merged(TELVJ_DecoderInfo* s, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
            const uint8_t* cr, int32_t width) {
  const TELV_DecInfo* d = s->decInfo;
  const int64_t w = width > 0 ? width : 0;
  const int64_t off = d ? (d->partialX & TELVJ_ColumnMask(s->columnMaskIndex)) : 0;
  // The rows of this call inside the window [first, end): a pair that
  // straddles the window's first row gives its second row only, one that
  // straddles the last row its first row only.
  const uint8_t* rows[2] = {y0, y1};
  int n = 1;
  if (TwoRows(Kind)) {
    const int64_t k = s->scaledRow;
    const int64_t first = d ? d->partialFirstRow : 0;
    const int64_t end = d ? first + d->partialRows : s->decodedHeight;
    if (k < first)
      rows[0] = y1;
    else if (k + 1 < end)
      n = 2;
  }
  const TELV_ColorFormat f = s->outputFormat;
  const uint8_t* rl = s->rangeLimit ? s->rangeLimit : TELVJ_DefaultRangeLimit();
  const bool ownTable = d && (d->options & 0x2000u);
  for (int r = 0; r < n; ++r) {
    const uint8_t* y = rows[r];
    if (O != kGeneric) {
      PackedRow<Kind, O>(s, rl, ownTable, y, cb, cr, off, w);
    } else if (f == TELV_COLOR_RGB888) {
      PackedScalar<Kind>(s, f, rl, s->outPlane0, y, cb, cr, off, 0, w);
    } else if (f == TELV_COLOR_I420) {
      if (w > 0) memcpy(s->outPlane0, y + off, static_cast<size_t>(w));
      // Window rows 0, 2, 4, ... carry the chroma of the pair they start.
      if ((s->outputRow & 1) == 0) {
        if (w > 0) {
          const int64_t avail = off + w > s->decodedWidth ? off + w : s->decodedWidth;
          I420Chroma<Kind>(s->outPlane2, cb, off, w, avail);
          I420Chroma<Kind>(s->outPlane1, cr, off, w, avail);
        }
        s->outPlane1 += (s->rowStep + 1) >> 1;
        s->outPlane2 += (s->rowStep + 1) >> 1;
      }
    }
    // Formats that the set-up never hands to these writers are counted only.
    s->outPlane0 += s->rowStep;
    s->outputRow += 1;
  }
}

}  // namespace

int32_t TELVJ_FastPathFits(const TELVJ_DecoderInfo* s, int32_t kind) {
  if (!s || gTELVJ_FastPathOff || s->colorSpace != TELVJ_CS_YCBCR || s->componentCount != 3 ||
      !s->components)
    return 0;
  switch (s->outputFormat) {
    case TELV_COLOR_RGB888: case TELV_COLOR_I420: case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888:
      break;
    default:
      return 0;  // ARGB8888 and the rest go through the converters
  }
  // Each kind reads one row group as one or two luma rows with one chroma
  // row of a fixed shape; both chroma components must have that shape.
  const TELVJ_ComponentInfo* c = s->components;
  if (c[1].hSampling != c[2].hSampling || c[1].vSampling != c[2].vSampling) return 0;
  const int32_t H = s->maxHSampling, V = s->maxVSampling;
  if (c[0].hSampling != H || c[0].vSampling != V) return 0;
  const int32_t ch = c[1].hSampling, cv = c[1].vSampling;
  switch (kind) {
    case 1: return H == 2 && V == 2 && ch == 1 && cv == 1;
    case 2: return H == 2 && V == 1 && ch == 1 && cv == 1;
    case 3: return V == 2 && ch == H && cv == 1;
    case 4: return V == 1 && ch == H && cv == 1;
    default: return 0;
  }
}

void TELVJ_FastSkipRows(TELVJ_DecoderInfo* s, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    if (s->outputFormat == TELV_COLOR_I420 && (s->outputRow & 1) == 0) {
      s->outPlane1 += (s->rowStep + 1) >> 1;
      s->outPlane2 += (s->rowStep + 1) >> 1;
    }
    s->outPlane0 += s->rowStep;
    s->outputRow += 1;
  }
}

#define TELVJ_MERGED(name, kind, out)                                                         \
  void name(TELVJ_DecoderInfo* s, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, \
            const uint8_t* cr, int32_t width) {                                               \
    Merged<kind, out>(s, y0, y1, cb, cr, width);                                              \
  }
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV420, 1, kGeneric)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV420_toRGBA8888, 1, kRgba)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV420_toBGRA8888, 1, kBgra)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1, 2, kGeneric)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1_toRGBA8888, 2, kRgba)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1_toBGRA8888, 2, kBgra)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2, 3, kGeneric)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2_toRGBA8888, 3, kRgba)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2_toBGRA8888, 3, kBgra)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV444, 4, kGeneric)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV444_toRGBA8888, 4, kRgba)
TELVJ_MERGED(TELVJ_YcbcrWriteOutput1to1_YUV444_toBGRA8888, 4, kBgra)
#undef TELVJ_MERGED
