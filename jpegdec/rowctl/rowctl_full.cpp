// Full-size row controllers of sequential decoding: the context-row main
// controller TELVJ_ProcessData, its iMCU-row decoders (samples and DCT
// coefficients) and the exported variant without context rows.
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"
#include "pelm_os.h"


int32_t TELVJ_FinishImcuRow(TELVJ_DecoderInfo* s) {
  s->inputImcuRow += 1;
  s->mcuRowCounter += 1;
  s->outputImcuRow += 1;
  if (s->inputImcuRow >= s->imcuRows) return TELVJ_AREA_DONE;
  TELVJ_SetupiMcu(s);
  return TELVJ_ROW_DONE;
}

namespace {

// Row groups per iMCU row of the full-size main controller.
constexpr uint32_t kGroups = 8;
constexpr size_t kBlockBytes = 64 * sizeof(int16_t);

bool PastWindow(const TELVJ_DecoderInfo* s) { return TELVJ_PastWindowRows(s); }

// An iMCU row wholly below a band of a threaded decode (output rows the
// frame's own rows, nothing cropped). The row controller wants it only to
// release the band's last row group, and no upsampler at full size reads a
// row outside its own row group (they replicate samples), so it is taken
// as decoded without decoding.
bool BelowBand(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s->decInfo;
  if (!d->restartSkip || d->partialRows <= 0 || s->scaleIndex != 0 || s->scaleNumerator != 1) return false;
  int64_t H = s->rowLimit, oh = s->cropOutputHeight;
  if (H <= 0 || oh <= 0) H = s->scaledHeight, oh = s->decodedHeight;
  if (H != oh || s->skipRows > 0) return false;
  const int64_t end = static_cast<int64_t>(d->partialFirstRow) + d->partialRows;
  return static_cast<int64_t>(s->mainController->imcuRowCtr) * s->mcuHeight >= end;
}

// Coefficients need no context rows: a band of a threaded decode ends at
// its last iMCU row, so that no MCU is decoded (or counted in the
// histograms) by two bands.
bool PastBandCoefficients(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s->decInfo;
  if (!d->partial || !d->restartSkip || d->partialRows <= 0) return false;
  const int64_t end = static_cast<int64_t>(d->partialFirstRow) + d->partialRows;
  return static_cast<int64_t>(s->mainController->imcuRowCtr) * s->mcuHeight >= end;
}

// The first MCU of the row above a band (in the whole scan's MCU order)
// when the band's restart skip takes every MCU of the row, else -1. There
// the skip passes each interval by its marker at the interval's first MCU
// and does nothing for the others (TELVJ_SkipMcuUsingRST).
int64_t RestartSkipRow(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s->decInfo;
  if (s->restartInterval <= 0 || !d->restartSkip || !d->partial || d->partialX < 0 || s->mcuHeight == 0 ||
      s->mcuWidth == 0)
    return -1;
  const int64_t sample = d->sampleSize < 1 ? 1 : d->sampleSize;
  if ((static_cast<int64_t>(s->mcuRowCounter) + 1) * s->mcuHeight > static_cast<int64_t>(d->partialFirstRow) * sample)
    return -1;
  return static_cast<int64_t>(s->mcuRowCounter) * s->mcusPerRow;
}

// Passes over MCUs lo..hi of a row that RestartSkipRow takes, calling the
// skip only where it does something: at an interval's first MCU, or when
// the interval count has run out. false when the input ran out.
bool PassRestartRow(TELVJ_DecoderInfo* s, int64_t first, int32_t lo, int32_t hi, uint32_t y) {
  TELVJ_CoefController* cc = s->coefController;
  const TELVJ_HuffDecoder* hd = s->huffDecoder;
  const int64_t interval = s->restartInterval;
  int64_t phase = (first + lo) % interval;
  for (int64_t c = lo; c <= hi;) {
    if (phase != 0 && hd->restartsToGo != 0) {
      c += interval - phase;
      phase = 0;
      continue;
    }
    s->mcuColumn = static_cast<int32_t>(c);
    if (!TELVJ_SkipMcu(s, cc->mcuBuffer) && !TELVJ_TruncationTolerated(s)) {
      cc->mcuCtr = static_cast<uint32_t>(c);
      cc->mcuVertOffset = y;
      return false;
    }
    ++c;
    phase = phase + 1 == interval ? 0 : phase + 1;
  }
  return true;
}

// MCUs lo..hi of MCU row y of a row above the window, passed over: by the
// restart skip where RestartSkipRow takes the row, else in one skim. false
// when the input ran out (where to resume is left in the controller).
bool SkimRowAbove(TELVJ_DecoderInfo* s, int32_t lo, int32_t hi, uint32_t y) {
  TELVJ_CoefController* cc = s->coefController;
  s->mcuRowInImcu = static_cast<int32_t>(y);
  const int64_t first = s->huffDecoder ? RestartSkipRow(s) : -1;
  if (first >= 0) {
    if (!PassRestartRow(s, first, lo, hi, y)) return false;
    s->mcuColumn = hi;
    return true;
  }
  for (int32_t c = lo; c <= hi;) {
    s->mcuColumn = c;
    c += TELVJ_SkimMcus(s, hi - c + 1);
    if (c > hi) break;
    s->mcuColumn = c;
    if (!TELVJ_TruncationTolerated(s)) {
      cc->mcuCtr = static_cast<uint32_t>(c);
      cc->mcuVertOffset = y;
      return false;
    }
    ++c;  // near the bottom a missing MCU is passed
  }
  s->mcuColumn = hi;
  return true;
}

// iMCU rows wholly above the rows a window needs are only entropy-skipped.
bool AboveWindow(const TELVJ_DecoderInfo* s) {
  const int64_t need = TELVJ_WindowNeedRow(s);
  return s->mcuHeight > 0 && (static_cast<int64_t>(s->mainController->imcuRowCtr) + 1) * s->mcuHeight <= need;
}

// Mid points at K + 1 equal parts of the frame's MCU rows (contract step 6).
void MaybeSaveMidPoint(TELVJ_DecoderInfo* s) {
  TELV_DecInfo* d = s->decInfo;
  if (!d || d->midPointPhase != 1) return;
  const int32_t K = d->midPointsWanted;
  if (K <= 0) return;
  const int32_t j = d->midPointsSaved;
  const int64_t I = s->mcuRowsInScan / (K + 1);
  if (s->mcuRowCounter <= I * (j + 1)) return;
  if ((static_cast<int64_t>(s->mcuHeight) * s->mcuRowCounter) % 8 == 0) {
    SAVE_MID_POINT(s);
    if (j == K - 1) d->midPointPhase = 2;
  }
  d->midPointsSaved = j + 1;
}

// One inverse DCT of an MCU: its block of the MCU buffer, its output rows,
// and its output column as col + MCU column x step.
struct IdctCall {
  const uint8_t* rangeLimit;
  const int16_t* dctTable;
  const int16_t* coef;
  uint8_t** rows;
  uint32_t col;
  uint32_t step;
};

// The inverse DCTs of the MCUs of MCU row y of the iMCU row, in component,
// block row and block column order (the MCU's block order), for the columns
// before the last or for the last one, which may hold fewer useful blocks;
// their count. Blocks below the image in the last iMCU row are left out.
int32_t PlanTransform(const TELVJ_DecoderInfo* s, uint8_t*** rowList, uint32_t y, bool lastColumn, IdctCall* out) {
  const TELVJ_CoefController* cc = s->coefController;
  const bool lastRow = s->inputImcuRow >= s->imcuRows - 1;
  int32_t n = 0, blkn = 0;
  for (int32_t ci = 0; ci < s->componentsInScan && ci < 4; ++ci) {
    const TELVJ_ComponentInfo* comp = s->scanComponents[ci];
    if (!comp) break;
    const uint8_t* rl = (ci == 0 ? s->rangeLimit : s->chromaRangeLimit) + 128;
    const int32_t useful = lastColumn ? comp->lastColWidth : comp->mcuBlockWidth;
    uint8_t** rows = rowList[comp->componentIndex] + static_cast<size_t>(y) * 8;
    for (int32_t yb = 0; yb < comp->mcuBlockHeight; ++yb) {
      if (!(lastRow && static_cast<int32_t>(y) + yb >= comp->lastRowHeight)) {
        for (int32_t x = 0; x < useful && blkn + x < TELVJ_MAX_MCU_BLOCKS; ++x)
          out[n++] = {rl, comp->dctTable, cc->mcuBuffer[blkn + x], rows, static_cast<uint32_t>(x) * 8,
                      static_cast<uint32_t>(comp->mcuSampleWidth)};
      }
      blkn += comp->mcuBlockWidth;
      rows += 8;
    }
  }
  return n;
}

// The scan's geometry must fit the MCU buffer and the row lists before any
// MCU is decoded into them.
bool ScanUsable(const TELVJ_DecoderInfo* s) {
  if (!s->coefController || !s->decInfo || !s->mainController) return false;
  if (s->blocksPerMcu <= 0 || s->blocksPerMcu > TELVJ_MAX_MCU_BLOCKS) return false;
  if (s->componentsInScan <= 0 || s->componentsInScan > 4) return false;
  if (s->coefController->mcuRowsPerImcu > 4) return false;
  int32_t blocks = 0;
  for (int32_t ci = 0; ci < s->componentsInScan; ++ci) {
    const TELVJ_ComponentInfo* comp = s->scanComponents[ci];
    if (!comp || comp->componentIndex >= s->componentCount) return false;
    blocks += comp->mcuBlockWidth * comp->mcuBlockHeight;
  }
  return blocks <= s->blocksPerMcu;
}

// Contract steps 1 and 2: row check, then the iMCU-row decoder. Returns 0
// when no row was decoded because the buffer was still full.
int32_t DecodeNextRow(TELVJ_DecoderInfo* s, uint32_t* rows, TELVJ_ImcuRowDecoderFn decode) {
  TELVJ_MainController* mc = s->mainController;
  if (mc->bufferFull) return 0;
  if (s->rowCheck && s->rowCheck(s->decInfo, s->outputRow, rows) == 0) return TELVJ_FAIL;
  const int32_t r = decode ? decode(s, mc->rowLists[mc->whichBuffer]) : TELVJ_FAIL;
  if (r == TELVJ_INPUT_OUT || r == TELVJ_FAIL) return TELVJ_FAIL;
  mc->bufferFull = 1;
  mc->imcuRowCtr += 1;
  return r;
}

bool ControllerUsable(const TELVJ_DecoderInfo* s, const uint32_t* rows) {
  return s && rows && s->mainController && s->upsampler && s->coefController && s->decInfo &&
         s->rangeLimit && s->chromaRangeLimit && s->components;
}

int32_t SetupUpsampleStep(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows) {
  return TELVJ_SetupUpsample(s, static_cast<uint8_t**>(work), rows, maxRows);
}

}  // namespace

// Shared with the scaled and progressive row controllers (jpegdec/rowctl/rowctl.h).
void TELVJ_SetBottomPointers(TELVJ_DecoderInfo* s) {
  TELVJ_MainController* mc = s->mainController;
  uint8_t*** lists = mc->rowLists[mc->whichBuffer];
  for (int32_t ci = 0; ci < s->componentCount && ci < 4; ++ci) {
    const TELVJ_ComponentInfo* comp = &s->components[ci];
    const int32_t v = comp->vSampling;
    if (v <= 0 || !lists || !lists[ci]) continue;
    const int32_t imcuHeight = 8 * v;
    int32_t rowsLeft = comp->downsampledHeight % imcuHeight;
    if (rowsLeft == 0) rowsLeft = imcuHeight;
    if (ci == 0) mc->rowGroupsAvail = static_cast<uint32_t>((rowsLeft - 1) / v + 1);
    uint8_t** list = lists[ci];
    for (int32_t i = 0; i < 2 * v; ++i) list[rowsLeft + i] = list[rowsLeft - 1];
  }
}

int32_t TELVJ_RunContextRows(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows, int32_t result,
                             TELVJ_RowGroupStepFn step) {
  TELVJ_MainController* mc = s->mainController;
  switch (mc->contextState) {
    case 2:
      // The last row group of the previous iMCU row, now that its context
      // below has been decoded.
      if (step(s, work, rows, maxRows) != TELVJ_OK) return TELVJ_FAIL;
      if (mc->rowGroupCtr < mc->rowGroupsAvail) return 0;
      mc->contextState = 0;
      if (*rows >= maxRows) return 0;
      [[fallthrough]];
    case 0:
      mc->rowGroupCtr = 0;
      mc->rowGroupsAvail = kGroups - 1;
      if (static_cast<int32_t>(mc->imcuRowCtr) == s->imcuRows) TELVJ_SetBottomPointers(s);
      mc->contextState = 1;
      [[fallthrough]];
    case 1:
      if (step(s, work, rows, maxRows) != TELVJ_OK) return TELVJ_FAIL;
      if (mc->rowGroupCtr < mc->rowGroupsAvail) return 0;
      if (mc->imcuRowCtr == 1) TELVJ_SetWraparoundPointers(s);
      mc->whichBuffer ^= 1;
      mc->bufferFull = 0;
      mc->rowGroupCtr = kGroups + 1;
      mc->rowGroupsAvail = kGroups + 2;
      mc->contextState = 2;
      return result;
    default:
      return TELVJ_FAIL;
  }
}

void TELVJ_SetWraparoundPointers(TELVJ_DecoderInfo* s) {
  TELVJ_MainController* mc = s->mainController;
  for (int32_t ci = 0; ci < s->componentCount && ci < 4; ++ci) {
    const int32_t v = s->components[ci].vSampling;
    for (int32_t w = 0; w < 2; ++w) {
      uint8_t*** lists = mc->rowLists[w];
      if (v <= 0 || !lists || !lists[ci]) continue;
      uint8_t** list = lists[ci];
      for (int32_t i = 0; i < v; ++i) {
        list[i - v] = list[9 * v + i];
        list[10 * v + i] = list[i];
      }
    }
  }
}

// One iMCU row at full size; a region state decodes only the MCUs from the
// snapshot left of its window to the window's reach.
static int32_t FullSizeRow(TELVJ_DecoderInfo* s, uint8_t*** rowList, bool region) {
  if (!s || !rowList || !ScanUsable(s)) return TELVJ_INPUT_OUT;
  TELVJ_CoefController* cc = s->coefController;
  if (PastWindow(s)) return TELVJ_AREA_DONE;
  // Nothing is left to decode below the last iMCU row.
  if (s->inputImcuRow >= s->imcuRows) return TELVJ_AREA_DONE;
  MaybeSaveMidPoint(s);

  const bool above = AboveWindow(s);
  const bool transform = !above;
  if (!region && s->regionRole == 0 && BelowBand(s)) return TELVJ_FinishImcuRow(s);
  int32_t colFirst, colLast;
  TELVJ_WindowColumns(s, &colFirst, &colLast);
  // A region decodes only the columns from its snapshot to its reach;
  // the others are neither cleared, decoded nor transformed.
  int32_t lo = 0, hi = s->mcusPerRow - 1;
  if (region) TELVJ_RegionColumns(s, &lo, &hi);

  const TELVJ_IdctFn idct = s->idctSlots[TELVJ_IDCT_SLOTS - 1];
  int16_t* const mcu = cc->mcuBuffer[0];
  const int32_t blocks = s->blocksPerMcu;
  const int32_t lastColumn = s->mcusPerRow - 1;

  cc->mcuCtr = 0;
  for (uint32_t y = cc->mcuVertOffset; y < cc->mcuRowsPerImcu; ++y) {
    // What to transform is the same for every MCU of the row but the last.
    IdctCall mid[TELVJ_MAX_MCU_BLOCKS], last[TELVJ_MAX_MCU_BLOCKS];
    int32_t nMid = 0, nLast = 0;
    if (transform && idct) {
      nMid = PlanTransform(s, rowList, y, false, mid);
      nLast = PlanTransform(s, rowList, y, true, last);
    }
    if (above && !region) {
      if (!SkimRowAbove(s, lo, hi, y)) return TELVJ_INPUT_OUT;
      continue;
    }
    // The row's MCUs, decoded by decode(); false when the input ran out.
    auto decodeRow = [&](auto decode) {
      for (int32_t c = lo; c <= hi; ++c) {
        // A skipped MCU stores nothing and is not transformed.
        if (!above) TELVJ_ZeroBlocks(mcu, blocks);
        s->mcuRowInImcu = static_cast<int32_t>(y);
        s->mcuColumn = c;
        if (!decode()) {
          if (!TELVJ_TruncationTolerated(s)) {
            cc->mcuCtr = static_cast<uint32_t>(c);
            cc->mcuVertOffset = y;
            return false;
          }
          // Near the bottom a missing MCU decodes flat.
          TELVJ_ZeroBlocks(mcu, blocks);
        }
        if (c >= colFirst && c <= colLast) {
          const IdctCall* call = c < lastColumn ? mid : last;
          const int32_t n = c < lastColumn ? nMid : nLast;
          for (int32_t i = 0; i < n; ++i, ++call)
            idct(call->rangeLimit, call->dctTable, call->coef, call->rows,
                 call->col + static_cast<uint32_t>(c) * call->step);
        }
      }
      return true;
    };
    const bool ok = decodeRow([&] {
      return region ? TELVJ_RegionMcuIn(s, above ? TELVJ_SkipMcu : TELVJ_DecodeMcu, cc->mcuBuffer, lo, hi)
             : above ? TELVJ_SkipMcu(s, cc->mcuBuffer)
                     : TELVJ_DecodeMcu(s, cc->mcuBuffer);
    });
    if (!ok) return TELVJ_INPUT_OUT;
  }
  return TELVJ_FinishImcuRow(s);
}

int32_t TELVJ_DecodeSingleiMcu(TELVJ_DecoderInfo* s, uint8_t*** rowList) {
  if (TELVJ_IsRegionState(s)) return TELVJ_RegionDecodeSingleiMcu(s, rowList);
  return FullSizeRow(s, rowList, false);
}

int32_t TELVJ_RegionDecodeSingleiMcu(TELVJ_DecoderInfo* s, uint8_t*** rowList) {
  if (!TELVJ_IsRegionState(s)) return TELVJ_FAIL;
  return FullSizeRow(s, rowList, true);
}

int32_t TELVJ_DecodeSingleiMcu_Coeff(TELVJ_DecoderInfo* s, uint8_t*** rowList) {
  (void)rowList;
  if (!s || !ScanUsable(s) || !s->outPlane0) return TELVJ_INPUT_OUT;
  TELV_DecInfo* d = s->decInfo;
  TELVJ_CoefController* cc = s->coefController;
  if (PastWindow(s) || PastBandCoefficients(s)) return TELVJ_AREA_DONE;
  if (s->inputImcuRow >= s->imcuRows) return TELVJ_AREA_DONE;
  MaybeSaveMidPoint(s);

  const bool above = AboveWindow(s);
  const int64_t m = s->componentsInScan == 1 && s->scanComponents[0] ? s->scanComponents[0]->vSampling : 1;
  const int64_t mcuBytes = static_cast<int64_t>(s->blocksPerMcu) * static_cast<int64_t>(kBlockBytes);
  const int32_t sx = d->coefStepX, sy = d->coefStepY;
  const bool everyMcu = sx <= 0 || sy <= 0;

  cc->mcuCtr = 0;
  for (uint32_t y = cc->mcuVertOffset; y < cc->mcuRowsPerImcu; ++y) {
    const int64_t R = static_cast<int64_t>(s->mainController->imcuRowCtr) * m + y;
    if (above) {
      // Rows above a band: skimmed as the pixel road's are.
      if (!SkimRowAbove(s, 0, s->mcusPerRow - 1, y)) return TELVJ_INPUT_OUT;
      continue;
    }
    for (int32_t c = 0; c < s->mcusPerRow; ++c) {
      s->mcuRowInImcu = static_cast<int32_t>(y);
      s->mcuColumn = c;
      int16_t* out = reinterpret_cast<int16_t*>(s->outPlane0 + (c + static_cast<int64_t>(s->mcusPerRow) * R) * mcuBytes);
      // The dequantising decoders store only the coefficients that are
      // not zero: the MCU's blocks start from zero.
      TELVJ_ZeroBlocks(out, s->blocksPerMcu);
      const bool sample = everyMcu || (c % sx == 0 && s->mcuRowCounter % sy == 0);
      int16_t** blocks = reinterpret_cast<int16_t**>(out);
      const int32_t ok =
          sample && s->histogramsReady ? TELVJ_DecodeMcu_Hist(s, blocks) : TELVJ_DecodeMcu_Dequant(s, blocks);
      if (!ok && !TELVJ_TruncationTolerated(s)) {
        cc->mcuCtr = static_cast<uint32_t>(c);
        cc->mcuVertOffset = y;
        return TELVJ_INPUT_OUT;
      }
    }
  }
  return TELVJ_FinishImcuRow(s);
}

int32_t TELVJ_ProcessData(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows) {
  if (!ControllerUsable(s, rows)) return TELVJ_FAIL;
  const TELVJ_ImcuRowDecoderFn decode =
      s->outputFormat == TELV_COLOR_DCT ? TELVJ_DecodeSingleiMcu_Coeff : TELVJ_DecodeSingleiMcu;
  const int32_t result = DecodeNextRow(s, rows, decode);
  if (result == TELVJ_FAIL) return TELVJ_FAIL;
  return TELVJ_RunContextRows(s, work, rows, maxRows, result, SetupUpsampleStep);
}

int32_t TELVJ_ProcessDataSkipRow(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows) {
  if (!ControllerUsable(s, rows)) return TELVJ_FAIL;
  TELVJ_MainController* mc = s->mainController;
  TELVJ_ImcuRowDecoderFn decode = TELVJ_DecodeSingleiMcu;
  if (s->scaleIndex != 0) decode = TELVJ_DecodeSingleiMcu_resize;
  int32_t result = 0;
  if (!mc->bufferFull) {
    result = DecodeNextRow(s, rows, decode);
    if (result == TELVJ_FAIL) return TELVJ_FAIL;
    mc->rowGroupCtr = 0;
    mc->rowGroupsAvail = kGroups - 1;
    if (static_cast<int32_t>(mc->imcuRowCtr) == s->imcuRows) TELVJ_SetBottomPointers(s);
  }
  TELVJ_SkipRowUpsample(s, static_cast<uint8_t**>(work), rows, maxRows);
  if (mc->rowGroupCtr < mc->rowGroupsAvail) return 0;
  if (mc->imcuRowCtr == 1) TELVJ_SetWraparoundPointers(s);
  mc->whichBuffer ^= 1;
  mc->bufferFull = 0;
  mc->rowGroupCtr = kGroups + 1;
  mc->rowGroupsAvail = kGroups + 2;
  return result;
}
