// jpegdec/idct/idct_prog.cpp — inverse DCT of one finished iMCU row of a
// progressive frame: whole width, a window, and the two region forms (sample
// sizes 1 to 8, and 16 and more from DC values only).
#include "jpegdec/idct/idct_internal.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/rowctl/rowctl.h"

namespace {

struct Kernel {
  TELVJ_IdctFn fn;
  int32_t step;  // output columns (and rows) per block
};

bool kernel_for_scale(int32_t scaleIndex, Kernel* k) {
  if (scaleIndex < 0 || scaleIndex > 3) return false;
  k->fn = telvj_idct::kIdctByScale[scaleIndex];
  k->step = 8 >> scaleIndex;
  return true;
}

// Common end: count the row and reset the coefficient controller.
int32_t count_row(TELVJ_DecoderInfo* state) {
  state->inputImcuRow += 1;
  state->outputImcuRow += 1;
  if (state->inputImcuRow >= state->imcuRows) return TELVJ_AREA_DONE;
  if (TELVJ_CoefController* cc = state->coefController) {
    cc->mcuRowsPerImcu = 1;
    cc->mcuCtr = 0;
    cc->mcuVertOffset = 0;
  }
  return TELVJ_ROW_DONE;
}

const uint8_t* clamp_entry(const TELVJ_DecoderInfo* state, int c) {
  const uint8_t* t = c == 0 ? state->rangeLimit : state->chromaRangeLimit;
  if (!t) t = state->rangeLimit;
  return t ? t + 128 : nullptr;
}

bool last_imcu_row(const TELVJ_DecoderInfo* state) {
  return state->inputImcuRow >= state->imcuRows - 1;
}

// Blocks one block row of a component's part holds, and block rows per part.
int64_t part_blocks_per_row(const TELVJ_DecoderInfo* state) { return state->progRowCoefs / 64; }
int64_t part_block_rows(const TELVJ_DecoderInfo* state) {
  return state->progRowCoefs > 0 ? state->progPartCoefs / state->progRowCoefs : 0;
}

// Output row reached: cropOutputHeight x scaledRow / rowLimit.
int64_t output_row_reached(const TELVJ_DecoderInfo* state, int64_t factor) {
  if (state->rowLimit <= 0) return 0;
  return factor * state->cropOutputHeight * state->scaledRow / state->rowLimit;
}

// One block row of component c: MCU columns [mcuFrom, mcuTo], blocks whose
// output column lies in [left, right) transformed at column x - left.
struct RowWalk {
  const TELVJ_ComponentInfo* comp;
  int c;                 // part and clamp-table index
  int64_t firstBlock;    // block index of MCU column mcuFrom within the block row
  int32_t mcuFrom, mcuTo, lastCol;
  int64_t left, right;   // output-column window; right < 0 means no limit
  int32_t xShift;        // x of MCU column m: (mcuSampleWidth * m) >> xShift;
                         // below 0: one running column from 0 across the row
  int32_t xDiv;          // or divided by xDiv when not 0
  bool absolute;         // blocks written at x itself (x - left otherwise)
};

void walk_block_row(TELVJ_DecoderInfo* state, const RowWalk& w, const Kernel& k, int32_t b,
                    uint8_t** rows) {
  const int64_t rowBlocks = part_blocks_per_row(state);
  if (b >= part_block_rows(state)) return;
  const int16_t* part = state->progCoefParts[w.c];
  const uint8_t* rl = clamp_entry(state, w.c);
  const int16_t* table = w.comp->dctTable;
  if (!part || !rl || !table || !rows) return;
  int64_t block = w.firstBlock;
  int64_t running = 0;
  for (int32_t m = w.mcuFrom; m <= w.mcuTo; ++m) {
    const int32_t n = m == w.lastCol ? w.comp->lastColWidth : w.comp->mcuBlockWidth;
    int64_t x = w.xShift < 0 ? running
                : w.xDiv    ? (int64_t{w.comp->mcuSampleWidth} * m) / w.xDiv
                            : (int64_t{w.comp->mcuSampleWidth} * m) >> w.xShift;
    running = x + int64_t{n} * k.step;
    for (int32_t i = 0; i < n; ++i, ++block, x += k.step) {
      if (block >= rowBlocks) return;  // never past the component's part
      if (x < w.left || (w.right >= 0 && x >= w.right)) continue;
      const int16_t* coef = part + b * int64_t{state->progRowCoefs} + block * 64;
      k.fn(rl, table, coef, rows, static_cast<uint32_t>(w.absolute ? x : x - w.left));
    }
    // Columns past the last of the row hold no blocks.
    if (n < w.comp->mcuBlockWidth) block += w.comp->mcuBlockWidth - n;
  }
}

// The components of a window's transform: the first scan's records, or,
// when the first scan does not hold every component, the frame's own
// records (one block per MCU column, vSampling block rows), as the whole
// decode transforms them. width / ref scales the window's columns to the
// component's. -1 when a record is missing.
struct WindowComponent {
  const TELVJ_ComponentInfo* comp;
  int64_t width, ref;
  int32_t blockRows, lastCol;
};

int32_t window_components(const TELVJ_DecoderInfo* state, WindowComponent* out) {
  const bool frame = state->firstScanComponents == 1;
  if ((frame && !state->components) || state->maxHSampling <= 0) return -1;
  int32_t n = 0;
  for (int c = 0; c < state->componentCount && c < 4; ++c, ++n) {
    WindowComponent& w = out[n];
    if (frame) {
      w.comp = &state->components[c];
      w.blockRows = w.comp->vSampling;
      w.lastCol = static_cast<int32_t>(w.comp->widthInBlocks) - 1;
    } else {
      w.comp = state->scanComponents[c];
      if (!w.comp) return -1;
      w.blockRows = w.comp->mcuBlockHeight;
      w.lastCol = state->mcusPerRow - 1;
    }
    // The window's columns are the image's: a component has hSampling of
    // every maxHSampling of them, whichever component comes first.
    w.width = w.comp->hSampling;
    w.ref = state->maxHSampling;
  }
  return n;
}

// A sequential frame whose components come in separate scans is decoded
// at 1/2 and 1/4 in one pass like its interleaved twin, and must give the
// twin's pixels: each component at its one-pass block size and kernel, and
// every block outside the last MCU column and the rows near the bottom with
// only the coefficients the twin's scaled MCU decoders store.
bool sequential_one_pass(const TELVJ_DecoderInfo* state) {
  return state->onePass && state->markerState && state->markerState->frameKind == TELVJ_FRAME_SEQUENTIAL &&
         (state->scaleIndex == 1 || state->scaleIndex == 2) && state->components;
}

// The coefficients a scaled MCU decoder stores of `in`: AC symbols are read
// while the next zigzag position is at most `limit`, so a coefficient past
// it is kept when the symbol that reaches it starts at or before it (runs
// of 16 zeros are one symbol each).
void keep_scaled_coefficients(const int16_t* in, int16_t* out, int32_t limit) {
  for (int i = 0; i < 64; ++i) out[i] = 0;
  out[0] = in[0];
  int32_t k = 1;
  for (int32_t q = 1; q < 64; ++q) {
    const int16_t v = in[TELVJ_NATURAL_ORDER[q]];
    if (v == 0) continue;
    while (q - k >= 16) {
      if (k > limit) return;
      k += 16;
    }
    if (k > limit) return;
    out[TELVJ_NATURAL_ORDER[q]] = v;
    k = q + 1;
  }
}

void one_pass_row(TELVJ_DecoderInfo* state, uint8_t*** rowLists) {
  const int32_t limit = state->scaleIndex == 1 ? 18 : 4;
  // The twin decodes the rows near the bottom whole.
  const bool wholeRows = int64_t{state->scaledRow} > int64_t{state->rowLimit} - state->mcuHeight;
  const int64_t rowBlocks = part_blocks_per_row(state);
  const int64_t blockRows = part_block_rows(state);
  const int32_t lastMcu = state->progMcusPerRow - 1;
  int16_t kept[64];
  for (int c = 0; c < state->componentCount && c < 4 && c < TELVJ_IDCT_SLOTS; ++c) {
    state->rowDriverWord = c;
    const TELVJ_ComponentInfo* comp = &state->components[c];
    const TELVJ_IdctFn idct = state->idctSlots[c];
    const int16_t* part = state->progCoefParts[c];
    const uint8_t* rl = clamp_entry(state, c);
    uint8_t** rows = rowLists[c];
    const int32_t h = comp->hSampling, bw = comp->dctScaledWidth, bh = comp->dctScaledHeight;
    if (!idct || !part || !rl || !rows || !comp->dctTable || h <= 0 || bw <= 0 || bh <= 0) continue;
    const int64_t across = comp->widthInBlocks < rowBlocks ? comp->widthInBlocks : rowBlocks;
    for (int32_t b = 0; b < comp->vSampling && b < blockRows; ++b, rows += bh) {
      for (int64_t x = 0; x < across; ++x) {
        const int16_t* coef = part + b * int64_t{state->progRowCoefs} + x * 64;
        if (!wholeRows && x / h != lastMcu) {
          keep_scaled_coefficients(coef, kept, limit);
          coef = kept;
        }
        idct(rl, comp->dctTable, coef, rows, static_cast<uint32_t>(x * bw));
      }
    }
  }
}

}  // namespace

int32_t TELVJ_LOGN(int32_t n) {
  if (n <= 0) return -1;
  int32_t k = 0;
  while ((n >> (k + 1)) != 0) ++k;
  return k;
}

int32_t TELVJ_ProgIDct(TELVJ_DecoderInfo* state, uint8_t*** rowLists) {
  Kernel k;
  if (sequential_one_pass(state)) {
    if (rowLists) one_pass_row(state, rowLists);
  } else if (kernel_for_scale(state->scaleIndex, &k) && rowLists) {
    for (int c = 0; c < state->componentCount && c < 4; ++c) {
      state->rowDriverWord = c;
      const TELVJ_ComponentInfo* comp;
      int32_t blockRows, lastCol;
      if (state->firstScanComponents == 1) {
        comp = state->components ? &state->components[c] : nullptr;
        if (!comp) continue;
        blockRows = comp->vSampling;
        lastCol = comp->widthInBlocks - 1;
      } else {
        comp = state->scanComponents[c];
        if (!comp) continue;
        blockRows = comp->mcuBlockHeight;
        lastCol = state->mcusPerRow - 1;
      }
      // A scan may list its components in any order: rows and parts follow
      // the component, not its place in the scan.
      const int ci = comp->componentIndex < 4 ? comp->componentIndex : c;
      uint8_t** rows = rowLists[ci];
      RowWalk w{comp, ci, 0, 0, lastCol, lastCol, 0, -1, -1, 0, false};
      for (int32_t b = 0; b < blockRows && rows; ++b, rows += k.step) {
        if (last_imcu_row(state) && b >= comp->lastRowHeight) continue;
        walk_block_row(state, w, k, b, rows);
      }
    }
  }
  return count_row(state);
}

int32_t TELVJ_ProgIDctPartial(TELVJ_DecoderInfo* state, uint8_t*** rowLists) {
  const TELV_DecInfo* info = state->decInfo;
  if (!info) return TELVJ_FAIL;
  // Windows keep the whole row's columns: only the iMCU rows and blocks
  // that can reach the window are transformed, each at its own column.
  if (TELVJ_PastWindowRows(state)) return TELVJ_AREA_DONE;
  const int64_t need = TELVJ_WindowNeedRow(state);
  const int64_t imcuScaled = state->scaleIndex >= 0 && state->scaleIndex <= 3
                                 ? int64_t{state->mcuHeight ? state->mcuHeight : 8} >> state->scaleIndex
                                 : 1;
  const bool above = (int64_t{state->inputImcuRow} + 1) * imcuScaled <= need;
  Kernel k;
  if (!above && sequential_one_pass(state)) {
    // Whole rows, each sample at its own column, as the whole decode.
    if (rowLists) one_pass_row(state, rowLists);
  } else if (!above && kernel_for_scale(state->scaleIndex, &k) && rowLists) {
    WindowComponent wc[4];
    const int32_t n = window_components(state, wc);
    if (n < 0) return TELVJ_FAIL;
    int64_t L, R;
    TELVJ_WindowScaledColumns(state, &L, &R);
    for (int c = 0; c < n; ++c) {
      const TELVJ_ComponentInfo* comp = wc[c].comp;
      // Both edges scaled to the component's own columns.
      const int64_t left = wc[c].width * L / wc[c].ref;
      const int64_t right = R == INT64_MAX ? -1 : (wc[c].width * R + wc[c].ref - 1) / wc[c].ref;
      const int32_t lastCol = wc[c].lastCol;
      const int ci = comp->componentIndex < 4 ? comp->componentIndex : c;
      RowWalk w{comp, ci, 0, 0, lastCol, lastCol, left, right, state->scaleIndex, 0, true};
      uint8_t** rows = rowLists[ci];
      for (int32_t b = 0; b < wc[c].blockRows && rows; ++b, rows += k.step) {
        if (last_imcu_row(state) && b >= comp->lastRowHeight) continue;
        walk_block_row(state, w, k, b, rows);
      }
    }
  }
  return count_row(state);
}

void TELVJ_ProgWindowSourceColumns(const TELVJ_DecoderInfo* state, int64_t* x0, int64_t* x1) {
  *x0 = 0;
  *x1 = INT64_MAX;
  WindowComponent wc[4];
  const int32_t n = window_components(state, wc);
  if (n <= 0 || state->scaleIndex < 0 || state->scaleIndex > 3 || state->maxHSampling <= 0) return;
  int64_t L, R;
  TELVJ_WindowScaledColumns(state, &L, &R);
  const int64_t step = 8 >> state->scaleIndex;
  int64_t lo = INT64_MAX, hi = 0;
  for (int32_t c = 0; c < n; ++c) {
    const int64_t h = wc[c].comp->hSampling;
    if (h <= 0 || state->maxHSampling % h != 0 || wc[c].ref <= 0) return;
    const int64_t pixels = 8 * state->maxHSampling / h;  // source pixels across one block
    // The blocks at scaled columns x = block x step in [left, right).
    const int64_t left = wc[c].width * L / wc[c].ref;
    const int64_t first = left / step;
    if (first * pixels < lo) lo = first * pixels;
    if (R != INT64_MAX) {
      const int64_t right = (wc[c].width * R + wc[c].ref - 1) / wc[c].ref;
      const int64_t end = (right + step - 1) / step;
      if (end * pixels > hi) hi = end * pixels;
    }
  }
  *x0 = lo;
  *x1 = R == INT64_MAX ? INT64_MAX : hi;
}

int32_t TELVJ_RegionProgIDct(TELVJ_DecoderInfo* state, uint8_t*** rowLists) {
  const TELV_DecInfo* info = state->decInfo;
  if (!info) return TELVJ_FAIL;
  const int32_t s = info->sampleSize;
  if (s != 1 && s != 2 && s != 4 && s != 8) return TELVJ_FAIL;
  const int32_t logS = TELVJ_LOGN(s);
  // The kernel and its step follow the sample size together.
  const Kernel k{telvj_idct::kIdctByScale[logS], 8 >> logS};
  const bool frameRecords = state->firstScanComponents == 1;
  const TELVJ_ComponentInfo* comp0 = state->scanComponents[0];
  if (!comp0) return TELVJ_FAIL;

  const int64_t A = (int64_t{info->partialX} / (16 / s)) * (16 / s);
  const int32_t imcuH = state->mcuHeight ? state->mcuHeight : 8;
  const int32_t imcuW = state->mcuWidth ? state->mcuWidth : 8;
  const int64_t v = output_row_reached(state, 1);
  const int64_t first = (int64_t{info->partialFirstRow} / imcuH) * imcuH;
  if (v > int64_t{info->partialFirstRow} + info->partialRows) return TELVJ_AREA_DONE;
  if (state->scaledRow < first) return TELVJ_ROW_DONE;

  const int32_t interval = state->snapshotInterval > 0 ? state->snapshotInterval : 1;
  const int32_t c0 = ((info->partialX / imcuW) / interval) * interval;
  if (state->coefController) state->coefController->mcuCtr = static_cast<uint32_t>(c0);
  const int64_t R = int64_t{info->partialX} + info->partialWidth;
  const int32_t lastCol = state->mcusPerRow - 1;
  if (!rowLists) return count_row(state);

  for (int32_t m = c0; m <= lastCol; ++m) {
    state->mcuColumn = m;
    if (!frameRecords && int64_t{imcuW} * m >= s * R) break;
    bool anyComponent = false;
    for (int e = 0; e < state->componentCount && e < 4; ++e) {
      const TELVJ_ComponentInfo* comp =
          frameRecords ? (state->components ? &state->components[e] : nullptr)
                       : state->scanComponents[e];
      if (!comp) return TELVJ_FAIL;
      if (frameRecords && int64_t{imcuW} * m >= s * R * comp->hSampling) continue;
      anyComponent = true;
      const int64_t wE = frameRecords ? comp->hSampling : comp->mcuBlockWidth;
      const int64_t w0 = frameRecords ? comp0->hSampling : comp0->mcuBlockWidth;
      if (w0 <= 0) return TELVJ_FAIL;
      const int64_t left = wE * A / w0;
      const int64_t right = (wE * R + w0 - 1) / w0;
      const int32_t blockRows = frameRecords ? comp->vSampling : comp->mcuBlockHeight;
      const int ci = comp->componentIndex < 4 ? comp->componentIndex : e;
      RowWalk w{comp, ci, int64_t{m} * comp->mcuBlockWidth, m, m, lastCol, left, right, logS, 0, false};
      uint8_t** rows = rowLists[ci];
      for (int32_t b = 0; b < blockRows && rows; ++b, rows += k.step) {
        if (last_imcu_row(state) && b >= comp->lastRowHeight) continue;
        walk_block_row(state, w, k, b, rows);
      }
    }
    if (frameRecords && !anyComponent) break;
  }
  return count_row(state);
}

int32_t TELVJ_RegionProgIDctMore16(TELVJ_DecoderInfo* state, uint8_t*** rowLists) {
  const TELV_DecInfo* info = state->decInfo;
  if (!info) return TELVJ_FAIL;
  const int64_t k8 = info->sampleSize / 8;
  const int32_t imcuH = state->mcuHeight ? state->mcuHeight : 8;
  const int32_t imcuW = state->mcuWidth ? state->mcuWidth : 8;
  const TELVJ_ComponentInfo* comp0 = state->scanComponents[0];
  if (!comp0 || comp0->mcuBlockWidth <= 0) return count_row(state);

  const int64_t A = ((int64_t{info->partialX} * k8) / 2) * 2;
  const int64_t first = (int64_t{info->partialFirstRow} * k8 / imcuH) * imcuH;
  const int64_t v = output_row_reached(state, k8);
  if (v > k8 * (int64_t{info->partialFirstRow} + info->partialRows)) return TELVJ_AREA_DONE;
  if (state->scaledRow < first) return TELVJ_ROW_DONE;

  const int32_t interval = state->snapshotInterval > 0 ? state->snapshotInterval : 1;
  const int32_t c0 = static_cast<int32_t>(((int64_t{info->partialX} * k8 / imcuW) / interval) * interval);
  if (state->coefController) state->coefController->mcuCtr = static_cast<uint32_t>(c0);
  const int64_t R = k8 * (int64_t{info->partialX} + info->partialWidth);
  const int32_t lastCol = state->mcusPerRow - 1;
  const Kernel k{TELVJ_DoIdct_1x1, state->scaleIndex >= 0 && state->scaleIndex <= 3
                                        ? 8 >> state->scaleIndex
                                        : 1};
  if (!rowLists) return count_row(state);

  for (int32_t m = c0; m <= lastCol; ++m) {
    state->mcuColumn = m;
    if (int64_t{imcuW} * m >= 8 * R) break;
    for (int e = 0; e < state->componentsInScan && e < 4; ++e) {
      const TELVJ_ComponentInfo* comp = state->scanComponents[e];
      if (!comp) continue;
      const int64_t left = comp->mcuBlockWidth * A / comp0->mcuBlockWidth;
      const int64_t right =
          (comp->mcuBlockWidth * R + comp0->mcuBlockWidth - 1) / comp0->mcuBlockWidth;
      const int ci = comp->componentIndex < 4 ? comp->componentIndex : e;
      RowWalk w{comp, ci, int64_t{m} * comp->mcuBlockWidth, m, m, lastCol, left, right, 0, 8, false};
      uint8_t** rows = rowLists[ci];
      for (int32_t b = 0; b < comp->mcuBlockHeight && rows; ++b, rows += k.step) {
        if (last_imcu_row(state) && b >= comp->lastRowHeight) continue;
        walk_block_row(state, w, k, b, rows);
      }
    }
  }
  return count_row(state);
}
