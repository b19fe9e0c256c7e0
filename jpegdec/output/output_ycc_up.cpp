// Enlarging YCbCr converters of the JPEG output stage: four-sample taps
// (repeating or blending neighbouring rows and columns) and nearest-sample
// repetition for the speed modes, with the nearest-sample writers.
#include <string.h>

#include "jpegdec/output/output.h"

namespace {

// Nearest-sample column walk: output column n of `count` takes source
// column (n*sw + sw/2) / count, stepped without division.
struct NearestWalk {
  int64_t x, r, whole, part, count;
  NearestWalk(int64_t sw, int64_t cnt, int64_t start = 0) : count(cnt) {
    const int64_t c = cnt > 0 ? cnt : 1;
    const int64_t t = (sw >> 1) + start * sw;
    x = t / c;
    r = t % c;
    whole = sw / c;
    part = sw % c;
  }
  void Next() {
    x += whole, r += part;
    if (r >= count) r -= count, x += 1;
  }
};

// One nearest-sample row of sw source columns into fw output columns.
// Chroma of the subsampled formats is sampled at half width (cw columns).
void NearestWrite(TELVJ_DecoderInfo* s, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                  int64_t sw, int64_t fw) {
  const TELV_ColorFormat f = s->outputFormat;
  if (!TELVJ_YcbcrFastUpWrites(f)) {
    s->outputRow += 1;  // not written: only the row count grows
    return;
  }
  // A window writes its own columns of the whole row: from partialX on,
  // partialWidth of them.
  const TELV_DecInfo* d = s->decInfo;
  int64_t x0 = 0, on = fw;
  if (d && d->partial && d->partialWidth > 0) {
    if (TELVJ_WholeRowWindow(s)) x0 = d->partialX;
    on = fw - x0 < d->partialWidth ? fw - x0 : d->partialWidth;
  }
  if (sw > 0 && fw > 0 && on > 0) {
    const uint8_t* rl = s->rangeLimit ? s->rangeLimit : TELVJ_DefaultRangeLimit();
    const bool even = (s->outputRow & 1) == 0;
    if (f == TELV_COLOR_RGB888 || f == TELV_COLOR_ARGB8888 || f == TELV_COLOR_RGBA8888 ||
        f == TELV_COLOR_BGRA8888) {
      uint8_t* p = s->outPlane0;
      NearestWalk w(sw, fw, x0);
      for (int64_t n = 0; n < on; ++n, p += s->pixelStep, w.Next()) {
        uint8_t r, g, b;
        TELVJ_YccToRgb(rl, y[w.x], cb[w.x], cr[w.x], &r, &g, &b);
        TELVJ_StorePacked(f, p, r, g, b);
      }
    } else {
      NearestWalk w(sw, fw, x0);
      for (int64_t n = 0; n < on; ++n, w.Next()) s->outPlane0[n] = y[w.x];
      if (f == TELV_COLOR_YUV422P || even) {
        const int64_t cw = (on + 1) / 2;
        NearestWalk c(sw, (fw + 1) / 2, x0 >> 1);
        if (f == TELV_COLOR_NV21 || f == TELV_COLOR_NV12) {
          const uint8_t* first = f == TELV_COLOR_NV21 ? cr : cb;
          const uint8_t* second = f == TELV_COLOR_NV21 ? cb : cr;
          for (int64_t n = 0; n < cw; ++n, c.Next()) {
            s->outPlane2[2 * n] = first[c.x];
            s->outPlane2[2 * n + 1] = second[c.x];
          }
        } else {
          for (int64_t n = 0; n < cw; ++n, c.Next()) {
            s->outPlane2[n] = cb[c.x];
            s->outPlane1[n] = cr[c.x];
          }
        }
      }
    }
  }
  if (f == TELV_COLOR_RGB888 || f == TELV_COLOR_ARGB8888 || f == TELV_COLOR_RGBA8888 ||
      f == TELV_COLOR_BGRA8888)
    s->outPlane0 += s->rowStep;
  else
    TELVJ_AdvanceYuvRow(s, f);
  s->outputRow += 1;
}

}  // namespace

int32_t TELVJ_DoYcbcrToUpscaleRgb(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  const TELVJ_Upsampler* up = s->upsampler;
  if (rowCount > 0 && up) {
    // Every row of the group is taken in this call, each yielding all the
    // output rows whose taps it holds; the vertical position follows from
    // the rows converted so far, so nothing depends on how the caller
    // groups the rows.
    TELVJ_ScaleGeometry g;
    TELVJ_FittedGeometry(s, &g);
    // In a window only the window's rows are written (gate 3), from its
    // first column on.
    const int32_t gate = s->decInfo && s->decInfo->partial ? 3 : 0;
    if (gate == 3 && TELVJ_WholeRowWindow(s)) g.first = s->decInfo->partialX;
    for (int32_t k = 0; k < rowCount; ++k) {
      const int32_t r = up->nextRowOut + k;
      TELVJ_ScaleRow(s, &g, up->colorBuf[0][r], up->colorBuf[1][r], up->colorBuf[2][r], TELVJ_FittedRow(s), gate);
      s->converterRow += 1;
    }
  }
  s->rowPending = 0;
  return 0;
}

int32_t TELVJ_DoFastYcbcrToUpscaleRgb(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  const TELVJ_Upsampler* up = s->upsampler;
  if (rowCount > 0 && up) {
    int64_t sh = s->rowLimit, fh = s->cropOutputHeight;
    if (sh <= 0 || fh <= 0) sh = s->scaledHeight, fh = s->decodedHeight;
    int64_t sw = s->cropScaledWidth, col0 = s->skipColumns;
    if (sw <= 0 || col0 < 0) sw = s->scaledWidth, col0 = 0;
    for (int32_t k = 0; k < rowCount; ++k) {
      const int32_t row = up->nextRowOut + k;
      const int64_t i = TELVJ_FittedRow(s);
      if (sh > 0 && fh > 0 && i >= 0 && i < sh) {
        // Output row j comes from the source row holding (j + 1/2) * sh / fh.
        const int64_t r = (i * fh) % sh;
        int64_t e = (sh >> 1) - r;
        if (e < 0) e += sh;
        const TELV_DecInfo* d = s->decInfo && s->decInfo->partial ? s->decInfo : nullptr;
        for (; e < fh; e += sh) {
          if (d) {
            // In a window only the window's rows are written: e is
            // j * sh + sh / 2 - i * fh for output row j.
            const int64_t j = (e + i * fh - (sh >> 1)) / sh;
            if (j < d->partialFirstRow || s->windowRowsWritten >= d->partialRows) continue;
            s->windowRowsWritten += 1;
          }
          TELVJ_FastYcbcrUpscaleWriteOutput(s, up->colorBuf[0][row] + col0, up->colorBuf[1][row] + col0,
                                            up->colorBuf[2][row] + col0, static_cast<int32_t>(sw));
        }
      }
      s->converterRow += 1;
    }
  }
  s->rowPending = 0;
  return 0;
}

void TELVJ_FastYcbcrUpscaleWriteOutput(TELVJ_DecoderInfo* s, const uint8_t* y, const uint8_t* cb,
                                       const uint8_t* cr, int32_t width) {
  int64_t fw = s->cropOutputWidth;
  if (fw <= 0) fw = s->decodedWidth;
  NearestWrite(s, y, cb, cr, width, fw);
}

int32_t TELVJ_DoFastYcbcrToRgb(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  const TELVJ_Upsampler* up = s->upsampler;
  if (rowCount > 0 && up) {
    const int64_t H = s->scaledHeight, oh = s->decodedHeight;
    for (int32_t k = 0; k < rowCount; ++k) {
      const int32_t row = up->nextRowOut + k;
      const uint8_t* y = up->colorBuf[0][row];
      const uint8_t* cb = up->colorBuf[1][row];
      const uint8_t* cr = up->colorBuf[2][row];
      const int64_t i = s->converterRow;
      if (s->oneToOne) {
        TELVJ_YcbcrWriteOutput1to1(s, y, cb, cr, s->scaledWidth);
      } else if (H > 0 && oh > 0 && i < H) {
        const int64_t r = (oh * i) % H;
        const int64_t a = (H >> 1) - r, b = (H >> 1) + H - r;
        if ((a >= 0 && a < oh) || (b >= 0 && b < oh)) TELVJ_FastYcbcrWriteOutput(s, y, cb, cr, s->scaledWidth);
      }
      s->converterRow += 1;
    }
  }
  s->rowPending = 0;
  return 0;
}

void TELVJ_FastYcbcrWriteOutput(TELVJ_DecoderInfo* s, const uint8_t* y, const uint8_t* cb,
                                const uint8_t* cr, int32_t width) {
  NearestWrite(s, y, cb, cr, width, s->decodedWidth);
}
