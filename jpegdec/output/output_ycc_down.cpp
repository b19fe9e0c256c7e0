// Shrinking YCbCr converters of the JPEG output stage (four-sample
// averaging through two accumulator rows), their window forms, and the
// scaled writer that turns a row of accumulator cells into the output format.
#include <string.h>

#include "jpegdec/output/output.h"
#include "jpegdec/output/output_scale.h"

namespace {


// Turns groups of decoded Y, Cb and Cr rows into output rows, either copying them at full size or
// averaging four samples per output pixel. A converter finds the position of each source row, then
// hands it to the full-size writer or to TELVJ_ScaleRow, which calls TELVJ_YcbcrWriteOutput for
// the rows it completes and may write. The accumulator rows, their indexes, converterRow,
// windowRowsWritten and the output pointers live in the decoder state between calls. Source rows
// must therefore arrive once and in order, including those that a window leaves out.
struct YccSrc {
  const uint8_t *y, *cb, *cr;
  uint32_t Tap(int64_t c) const { return TELVJ_PackTap(y[c], cb[c], cr[c]); }
};

}  // namespace

// Columns and rows fall back to the uncropped size independently. W, ow and col0 are replaced
// together, because they describe one crop and would not fit each other if mixed.
void TELVJ_FittedGeometry(const TELVJ_DecoderInfo* s, TELVJ_ScaleGeometry* g) {
  g->W = s->cropScaledWidth;
  g->ow = s->cropOutputWidth;
  g->col0 = s->skipColumns;
  if (g->W <= 0 || g->ow <= 0 || g->col0 < 0) {
    g->W = s->scaledWidth;
    g->ow = s->decodedWidth;
    g->col0 = 0;
  }
  g->H = s->rowLimit;
  g->oh = s->cropOutputHeight;
  if (g->H <= 0 || g->oh <= 0) {
    g->H = s->scaledHeight;
    g->oh = s->decodedHeight;
  }
  // Bounds the cells written per output row. It also changes the column step W / ow: with W = 800,
  // cutting ow from 500 to 400 raises the step from 1.6 to 2.
  if (g->ow > s->decodedWidth) g->ow = s->decodedWidth;
  // One past the last column of the crop; AccumulateRow holds its taps below this, so they do not
  // read into the columns cropped away.
  g->readLimit = g->col0 + g->W;
  g->first = 0;
}

void TELVJ_ScaleRow(TELVJ_DecoderInfo* s, const TELVJ_ScaleGeometry* g, const uint8_t* y,
                    const uint8_t* cb, const uint8_t* cr, int64_t i, int32_t gate) {
  // A window's rows are partialWidth pixels long.
  const TELV_DecInfo* d = s->decInfo;
  // INT64_MAX leaves g->ow as the only bound on the cells written.
  const int64_t limit = d && d->partial && d->partialWidth > 0 ? d->partialWidth : INT64_MAX;
  telvj_out::ScaleRow(s, g, YccSrc{y, cb, cr}, i, gate, s->accumRow0, s->accumRow1, limit,
                      [](TELVJ_DecoderInfo* st, uint32_t* cells, int32_t n) { TELVJ_YcbcrWriteOutput(st, cells, n); });
}

namespace {

int32_t WindowConvert(TELVJ_DecoderInfo* s, int32_t rowCount) {
  const TELV_DecInfo* d = s->decInfo;
  const TELVJ_Upsampler* up = s->upsampler;
  if (rowCount > 0 && d && up) {
    // Stays unfilled for a one-to-one window without whole rows, a path that reads none of its
    // fields.
    TELVJ_ScaleGeometry g;
    // Taken once for the whole group of rows. With cropOutputHeight 300, rowLimit 600 and
    // scaledRow 40 the group starts output row 20, so the gate is open if partialFirstRow is at
    // most 20 and window rows are still due.
    const bool gateOpen = telvj_out::WindowGateOpen(s, d);
    const bool whole = TELVJ_WholeRowWindow(s);
    if (whole) {
      TELVJ_FittedGeometry(s, &g);
      g.first = d->partialX;
    } else if (!s->oneToOne) {
      // The window's rows start left of it, at an MCU boundary.
      g.W = s->scaledWidth;
      g.H = s->scaledHeight;
      g.ow = s->decodedWidth;
      g.oh = s->decodedHeight;
      // The window's column inside the decoded rows: partialX 37 with mask 15 gives 5.
      g.col0 = d->partialX & TELVJ_ColumnMask(s->columnMaskIndex);
      // Taps start at col0 but span W columns, so the last ones can pass the row's end; they then
      // repeat its last column.
      g.readLimit = s->scaledWidth;
      g.first = 0;
    }
    for (int32_t k = 0; k < rowCount; ++k) {
      const int32_t r = up->nextRowOut + k;
      const uint8_t* y = up->colorBuf[0][r];
      const uint8_t* cb = up->colorBuf[1][r];
      const uint8_t* cr = up->colorBuf[2][r];
      if (whole) {
        const int64_t i = s->oneToOne ? TELVJ_WindowRow(s) : TELVJ_FittedRow(s);
        if (!s->oneToOne) {
          TELVJ_ScaleRow(s, &g, y, cb, cr, i, 3);
        } else if (i >= d->partialFirstRow && i < static_cast<int64_t>(d->partialFirstRow) + d->partialRows &&
                   i < g.H && s->windowRowsWritten < d->partialRows) {
          // Only the crop offset is added here, since the writer adds the window column.
          TELVJ_YcbcrWriteOutput1to1(s, y + g.col0, cb + g.col0, cr + g.col0, d->partialWidth);
          s->windowRowsWritten += 1;
        }
      } else if (s->oneToOne) {
        const int32_t row = s->scaledRow;
        if (row >= d->partialFirstRow && static_cast<int64_t>(row) < static_cast<int64_t>(d->partialFirstRow) + d->partialRows &&
            s->windowRowsWritten < d->partialRows) {
          TELVJ_YcbcrWriteOutput1to1(s, y, cb, cr, TELVJ_WindowWidth(s));
          s->windowRowsWritten += 1;
        }
      } else {
        // A closed gate still accumulates and clears, which keeps the accumulator rows in phase
        // for when the window opens.
        TELVJ_ScaleRow(s, &g, y, cb, cr, s->converterRow, gateOpen ? 1 : 2);
      }
      // Counts rows that were not written too, because the tap positions are derived from it.
      s->converterRow += 1;
    }
  }
  s->rowPending = 0;
  return 0;
}

}  // namespace

int32_t TELVJ_DoYcbcrToRgb(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  const TELVJ_Upsampler* up = s->upsampler;
  if (rowCount > 0 && up) {
    TELVJ_ScaleGeometry g;
    TELVJ_FittedGeometry(s, &g);
    for (int32_t k = 0; k < rowCount; ++k) {
      const int32_t r = up->nextRowOut + k;
      const uint8_t* y = up->colorBuf[0][r];
      const uint8_t* cb = up->colorBuf[1][r];
      const uint8_t* cr = up->colorBuf[2][r];
      const int64_t i = TELVJ_FittedRow(s);
      if (s->oneToOne) {
        // A centred crop keeps only the middle of each row and the rows
        // of the fitted height; nothing lands outside the box.
        if (i >= 0 && i < g.H) TELVJ_YcbcrWriteOutput1to1(s, y + g.col0, cb + g.col0, cr + g.col0, static_cast<int32_t>(g.ow));
      } else {
        // Needs no range test like the one above: ScaleRow ignores rows outside 0..H-1.
        TELVJ_ScaleRow(s, &g, y, cb, cr, i, 0);
      }
      s->converterRow += 1;
    }
  }
  s->rowPending = 0;
  return 0;
}

int32_t TELVJ_DoYcbcrToRgb_Partial(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return WindowConvert(s, rowCount);
}

int32_t TELVJ_DoFastYcbcrToRgb_Partial(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return WindowConvert(s, rowCount);
}

// A cell is the sum of four packed taps with fields ten bits apart, wide enough for 4 * 255 =
// 1020. Shifting by 22, 12 and 2 drops two extra bits per field and so divides by four: a Y sum of
// 1018 gives 254.
void TELVJ_YcbcrWriteOutput(TELVJ_DecoderInfo* s, const uint32_t* cells, int32_t count) {
  const TELV_ColorFormat f = s->outputFormat;
  const uint8_t* rl = s->rangeLimit ? s->rangeLimit : TELVJ_DefaultRangeLimit();
  const bool even = (s->outputRow & 1) == 0;
  const int32_t n = count > 0 ? count : 0;
  const int32_t pairs = (n + 1) / 2;
  switch (f) {
    case TELV_COLOR_RGB888:
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888: {
      uint8_t* p = s->outPlane0;
      for (int32_t k = 0; k < n; ++k, p += s->pixelStep) {
        const uint32_t c = cells[k];
        uint8_t r, g, b;
        TELVJ_YccToRgb(rl, static_cast<int32_t>(c >> 22), static_cast<int32_t>((c >> 12) & 255),
                       static_cast<int32_t>((c >> 2) & 255), &r, &g, &b);
        TELVJ_StorePacked(f, p, r, g, b);
      }
      s->outPlane0 += s->rowStep;
      break;
    }
    case TELV_COLOR_I420:
    case TELV_COLOR_YUV422P:
    case TELV_COLOR_YUV440P:
    case TELV_COLOR_YUV444P:
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12: {
      // Y is the top field, so it needs no mask; the cast keeps its eight bits.
      for (int32_t k = 0; k < n; ++k) s->outPlane0[k] = static_cast<uint8_t>(cells[k] >> 22);
      const bool everyRow = f == TELV_COLOR_YUV422P || f == TELV_COLOR_YUV444P;
      if (everyRow || even) {
        if (f == TELV_COLOR_YUV440P || f == TELV_COLOR_YUV444P) {
          for (int32_t k = 0; k < n; ++k) {
            s->outPlane2[k] = static_cast<uint8_t>((cells[k] >> 12) & 255);
            s->outPlane1[k] = static_cast<uint8_t>((cells[k] >> 2) & 255);
          }
        } else if (f == TELV_COLOR_NV21 || f == TELV_COLOR_NV12) {
          // Bit positions of the two chroma bytes: 2 is Cr and 12 is Cb, so NV21 stores Cr first
          // and NV12 Cb first.
          const int first = f == TELV_COLOR_NV21 ? 2 : 12, second = f == TELV_COLOR_NV21 ? 12 : 2;
          for (int32_t k = 0; k < pairs; ++k) {
            s->outPlane2[2 * k] = static_cast<uint8_t>((cells[2 * k] >> first) & 255);
            s->outPlane2[2 * k + 1] = static_cast<uint8_t>((cells[2 * k] >> second) & 255);
          }
        } else {
          // Takes the chroma of the even cells and leaves that of the odd ones unused.
          for (int32_t k = 0; k < pairs; ++k) {
            s->outPlane2[k] = static_cast<uint8_t>((cells[2 * k] >> 12) & 255);
            s->outPlane1[k] = static_cast<uint8_t>((cells[2 * k] >> 2) & 255);
          }
        }
      }
      // Has to run before outputRow grows, as it tests the parity of the row just written.
      TELVJ_AdvanceYuvRow(s, f);
      break;
    }
    case TELV_COLOR_YUYV: {
      uint8_t* p = s->outPlane0;
      for (int32_t k = 0; k < pairs; ++k, p += 4) {
        const uint32_t c = cells[2 * k];
        const uint32_t c1 = 2 * k + 1 < n ? cells[2 * k + 1] : c;  // an odd last cell fills its pair
        p[0] = static_cast<uint8_t>(c >> 22);
        p[1] = static_cast<uint8_t>((c >> 12) & 255);
        p[2] = static_cast<uint8_t>(c1 >> 22);
        p[3] = static_cast<uint8_t>((c >> 2) & 255);
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    }
    default:
      break;  // not written: only the row count grows
  }
  s->outputRow += 1;
}
