// Four-sample scaling shared by every colour space of the output stage:
// the tap walk over one source row into the two accumulator rows, and the
// three converter shapes (whole image, window, enlarging) over a colour
// space's row source and writers. Internal to jpegdec/output_*.cpp.
#pragma once

#include <string.h>

#include "jpegdec/output/output.h"

namespace telvj_out {

// First output row whose tap at offset `tap` (H/4 or 3H/4) lies in source
// row i or below: ceil((i*oh - tap) / H), kept within 0..oh.
inline int64_t FirstRowAt(int64_t i, int64_t tap, int64_t H, int64_t oh) {
  const int64_t num = i * oh - tap;
  int64_t j = num <= 0 ? 0 : (num + H - 1) / H;
  return j > oh ? oh : j;
}

// Adds the two horizontal taps of every output column of one source row,
// shifted left by `shift` (1 when the row holds both vertical taps), to the
// cells of `a`. src.Tap(c) is the packed value of absolute column c. Column
// steps advance by W/ow with a remainder, so the loop has no division.
template <typename Cell, typename Src>
void AccumulateRow(Cell* a, const TELVJ_ScaleGeometry* g, const Src& src, int shift) {
  const int64_t W = g->W, ow = g->ow;
  if (W <= 0 || ow <= 0) return;
  const int64_t whole = W / ow, part = W % ow;
  const int64_t t1 = (W >> 2) + g->first * W, t3 = ((3 * W) >> 2) + g->first * W;
  int64_t x1 = t1 / ow, r1 = t1 % ow;
  int64_t x3 = t3 / ow, r3 = t3 % ow;
  const int64_t last = g->readLimit - 1;
  const int64_t cells = ow - (g->first > 0 ? g->first : 0);
  for (int64_t n = 0; n < cells; ++n) {
    int64_t c1 = g->col0 + x1, c3 = g->col0 + x3;
    if (c1 > last) c1 = last;
    if (c3 > last) c3 = last;
    a[n] += static_cast<Cell>(src.Tap(c1) + src.Tap(c3)) << shift;
    x1 += whole, r1 += part;
    if (r1 >= ow) r1 -= ow, x1 += 1;
    x3 += whole, r3 += part;
    if (r3 >= ow) r3 -= ow, x3 += 1;
  }
}

// Adds source row i (0-based inside the geometry) to the output rows whose
// taps it holds and hands each row it completes to write(state, cells, n).
// gate 0 writes every row; 1 (window, open) writes and counts
// windowRowsWritten; 2 (window, closed) only clears; 3 (window, enlarging)
// writes the output rows from partialFirstRow on, up to partialRows of
// them. `limit` caps the cells written per row (the accumulator rows hold
// at least ow cells). Rows at or beyond H contribute nothing.
template <typename Cell, typename Src, typename Write>
void ScaleRow(TELVJ_DecoderInfo* s, const TELVJ_ScaleGeometry* g, const Src& src, int64_t i, int32_t gate,
              Cell* row0, Cell* row1, int64_t limit, Write write) {
  const int64_t H = g->H, oh = g->oh;
  if (i < 0 || i >= H || oh <= 0 || g->ow <= 0 || !row0 || !row1) return;
  Cell* rows[2] = {row0, row1};
  const int64_t q = H >> 2, t = (3 * H) >> 2;
  const int64_t firstHere = FirstRowAt(i, q, H, oh), firstNext = FirstRowAt(i + 1, q, H, oh);
  const int64_t secondHere = FirstRowAt(i, t, H, oh), secondNext = FirstRowAt(i + 1, t, H, oh);
  const size_t rowBytes = static_cast<size_t>(g->ow) * sizeof(Cell);
  const int32_t count = static_cast<int32_t>(limit < g->ow ? limit : g->ow);
  const TELV_DecInfo* d = s->decInfo;
  // Output rows touched by row i, in order: those whose second tap is here
  // (one may be open from a row above), then those whose first tap is. At
  // most one row is open at a time, since the two taps of an output row lie
  // less than one output step apart.
  for (int64_t j = secondHere; j < firstNext; ++j) {
    const bool first = j >= firstHere;
    const bool second = j < secondNext;
    if (!first && !second) continue;  // a shrunk row whose taps straddle row i
    if (first && second) {
      // Both taps in this row; no row is open here, so accumIndex0 names
      // the row that is written next.
      AccumulateRow(rows[s->accumIndex0], g, src, 1);
      s->accumIndex0 ^= 1;
    } else if (first) {
      AccumulateRow(rows[s->accumIndex0], g, src, 0);
      s->accumIndex0 ^= 1;
      continue;
    } else {
      AccumulateRow(rows[s->accumIndex1], g, src, 0);
    }
    Cell* done = rows[s->accumIndex1];
    if (gate == 0) {
      write(s, done, count);
    } else if (gate == 1 && d && s->windowRowsWritten < d->partialRows) {
      write(s, done, count);
      s->windowRowsWritten += 1;
    } else if (gate == 3 && d && j >= d->partialFirstRow && s->windowRowsWritten < d->partialRows) {
      // Enlarging in a window: one source row makes several output rows,
      // so each is tested against the window on its own.
      write(s, done, count);
      s->windowRowsWritten += 1;
    }
    memset(done, 0, rowBytes);
    s->accumIndex1 ^= 1;
  }
}

// Window gate of the shrinking window converters: the output row that the
// current decoded row starts, in the fitted image, must lie in the window.
inline bool WindowGateOpen(const TELVJ_DecoderInfo* s, const TELV_DecInfo* d) {
  if (s->rowLimit <= 0) return false;
  const int64_t g = static_cast<int64_t>(s->cropOutputHeight) * s->scaledRow / s->rowLimit;
  return g >= d->partialFirstRow && s->windowRowsWritten < d->partialRows;
}

// Geometry of a window decode: the window's rows start at the aligned
// column left of it.
inline void WindowGeometry(const TELVJ_DecoderInfo* s, const TELV_DecInfo* d, TELVJ_ScaleGeometry* g) {
  g->W = s->scaledWidth;
  g->H = s->scaledHeight;
  g->ow = s->decodedWidth;
  g->oh = s->decodedHeight;
  g->col0 = d->partialX & TELVJ_ColumnMask(s->columnMaskIndex);
  g->readLimit = s->scaledWidth;
  g->first = 0;
}

enum Shape { kWhole, kWindow, kEnlarge };

// The converter of one colour space. Space provides:
//   using Cell; Space::Src Space::Row(state, up, r) (the row source of
//   colour buffer row r); Space::Full(state, src, col0, width) (one full-size
//   row, the window column applied by the writer when col0 is 0 in a
//   window); Space::Scaled(state, cells, count); Space::Rows(state, &a, &b)
//   (the accumulator rows, false when missing).
template <typename Space>
int32_t Convert(TELVJ_DecoderInfo* s, int32_t rowCount, Shape shape) {
  const TELVJ_Upsampler* up = s->upsampler;
  const TELV_DecInfo* d = s->decInfo;
  const bool window = d && d->partial;
  // Rows at the whole row's columns: the window is cut from the fitted
  // image exactly as the whole decode would deliver it.
  const bool whole = window && TELVJ_WholeRowWindow(s);
  if (rowCount > 0 && up) {
    typename Space::Cell *a = nullptr, *b = nullptr;
    const bool haveRows = Space::Rows(s, &a, &b);
    TELVJ_ScaleGeometry g;
    int32_t gate = 0;
    int64_t limit = INT64_MAX;
    if (shape == kWindow && !s->oneToOne && !whole) {
      WindowGeometry(s, d, &g);
      gate = WindowGateOpen(s, d) ? 1 : 2;
    } else {
      TELVJ_FittedGeometry(s, &g);
      if (whole) {
        g.first = d->partialX;
        gate = 3;
      } else if (shape == kEnlarge && window) {
        gate = 3;
      }
    }
    // A window's rows are partialWidth pixels long: no more cells than that.
    if (window && d->partialWidth > 0) limit = d->partialWidth;
    auto write = [](TELVJ_DecoderInfo* st, typename Space::Cell* cells, int32_t n) { Space::Scaled(st, cells, n); };
    for (int32_t k = 0; k < rowCount; ++k) {
      const typename Space::Src src = Space::Row(s, up, up->nextRowOut + k);
      if (whole && s->oneToOne && shape != kEnlarge) {
        const int64_t i = TELVJ_WindowRow(s);
        if (i >= d->partialFirstRow && i < static_cast<int64_t>(d->partialFirstRow) + d->partialRows &&
            i < g.H && s->windowRowsWritten < d->partialRows) {
          Space::Full(s, src, g.col0, d->partialWidth);
          s->windowRowsWritten += 1;
        }
      } else if (shape == kWindow && s->oneToOne && !whole) {
        const int64_t row = s->scaledRow;
        if (row >= d->partialFirstRow && row < static_cast<int64_t>(d->partialFirstRow) + d->partialRows &&
            s->windowRowsWritten < d->partialRows) {
          Space::Full(s, src, 0, TELVJ_WindowWidth(s));
          s->windowRowsWritten += 1;
        }
      } else if (shape != kEnlarge && s->oneToOne) {
        // A centred crop keeps only the middle of each row and the rows
        // of the fitted height; nothing lands outside the box.
        const int64_t i = TELVJ_FittedRow(s);
        if (i >= 0 && i < g.H) Space::Full(s, src, g.col0, static_cast<int32_t>(g.ow));
      } else if (haveRows) {
        const int64_t i =
            shape == kWindow && !whole ? static_cast<int64_t>(s->converterRow) : TELVJ_FittedRow(s);
        ScaleRow(s, &g, src, i, gate, a, b, limit, write);
      }
      s->converterRow += 1;
    }
  }
  s->rowPending = 0;
  return 0;
}

}  // namespace telvj_out
