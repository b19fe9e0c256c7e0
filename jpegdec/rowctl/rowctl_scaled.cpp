// Scaled row controllers: the main controller of reduced-size sequential
// decoding, its whole-image dispatcher and the iMCU-row decoders for 1/2,
// 3/8, 1/4, 1/8 and the DC-value scales 1/16 to 1/64.
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"

namespace {

constexpr int32_t kBlockBytes = 128;  // 64 coefficients of 16 bits

bool UsableState(const TELVJ_DecoderInfo* st, uint8_t*** rowList) {
  if (!st || !rowList || !st->decInfo || !st->coefController) return false;
  const TELVJ_CoefController* cc = st->coefController;
  if (!cc->mcuBuffer[0] || st->blocksPerMcu > TELVJ_MAX_MCU_BLOCKS) return false;
  if (st->componentsInScan < 1 || st->componentsInScan > 4) return false;
  for (int32_t i = 0; i < st->componentsInScan; ++i) {
    const TELVJ_ComponentInfo* comp = st->scanComponents[i];
    if (!comp || !comp->dctTable || comp->componentIndex >= st->componentCount) return false;
    if (!rowList[comp->componentIndex]) return false;
  }
  return st->rangeLimit != nullptr;
}

// Clamp entry handed to the inverse DCTs: the video-range table, when there
// is one, serves the second and later components of the scan.
const uint8_t* ClampFor(const TELVJ_DecoderInfo* st, int32_t scanPos) {
  const uint8_t* t = scanPos == 0 ? st->rangeLimit : st->chromaRangeLimit;
  if (!t) t = st->rangeLimit;
  return t + 128;
}

bool PastWindow(const TELVJ_DecoderInfo* st) { return TELVJ_PastWindowRows(st); }

// iMCU rows wholly above the scaled rows a window needs are only
// entropy-skipped; numer / denom are the source rows per scaled row.
bool SkipRow(const TELVJ_DecoderInfo* st, int64_t numer, int64_t denom) {
  if (st->mcuHeight == 0 || denom <= 0) return false;
  const int64_t need = TELVJ_WindowNeedRow(st);
  if (need <= 0) return false;
  const int64_t above = numer * need / denom / st->mcuHeight;
  return static_cast<int64_t>(st->mainController->imcuRowCtr) < above;
}

// Every iMCU row that is not skipped reaches the window (the skip leaves a
// margin of context rows): the inverse DCT runs from the first.
int64_t IdctThreshold(const TELVJ_DecoderInfo*) { return 0; }

// One MCU: region states decode through the map's snapshots.
inline int32_t Mcu(TELVJ_DecoderInfo* st, TELVJ_McuDecoderFn fn, int16_t** blocks) {
  return st->regionRole != 0 ? TELVJ_RegionMcu(st, fn, blocks) : fn(st, blocks);
}

bool NearEnd(const TELVJ_DecoderInfo* st) { return TELVJ_TruncationTolerated(st); }

void ClearMcu(TELVJ_DecoderInfo* st) { TELVJ_ZeroBlocks(st->coefController->mcuBuffer[0], st->blocksPerMcu); }

// Only the DCs are cleared on the DC-only roads; a block that the decoder
// leaves unwritten (after a marker) then decodes flat instead of repeating
// the previous MCU.
void ClearDcs(TELVJ_DecoderInfo* st) {
  int16_t* base = st->coefController->mcuBuffer[0];
  for (int32_t b = 0; b < st->blocksPerMcu; ++b) base[64 * b] = 0;
}

// DC-only sample: 128 + step x DC / 8, clamped (the 1x1 inverse DCT).
inline uint8_t DcSample(const uint8_t* clamp, int32_t step, int16_t dc) {
  const int32_t v = (step * static_cast<int32_t>(dc) + 4) >> 3;
  return clamp[v & 0x3FF];
}

// Full-size sample column of MCU column `col` of a component: 8 per block
// column. (mcuSampleWidth holds the IDCT width in one-pass decoding, so the
// reduced roads place their blocks from the block geometry.)
int64_t BlockColumns(const TELVJ_ComponentInfo* comp, int32_t col) {
  return static_cast<int64_t>(col) * comp->mcuBlockWidth * 8;
}

int32_t UsefulWidth(const TELVJ_DecoderInfo* st, const TELVJ_ComponentInfo* comp, int32_t col) {
  return col < st->mcusPerRow - 1 ? comp->mcuBlockWidth : comp->lastColWidth;
}

// Mid points of the decoder info (full size and scaled, not windowed):
// the first save once mcuRowCounter passes `first`, then one every
// `interval` rows.
void MidPoints(TELVJ_DecoderInfo* st, int64_t first, int64_t interval) {
  TELV_DecInfo* d = st->decInfo;
  if (d->midPointPhase != 1) return;
  const int32_t k = d->midPointsWanted, j = d->midPointsSaved;
  if (k <= 0 || j < 0 || j >= k) return;
  if (st->mcuRowCounter <= first + static_cast<int64_t>(j) * interval) return;
  if ((static_cast<int64_t>(st->mcuHeight) * st->mcuRowCounter) % 8 == 0) {
    SAVE_MID_POINT(st);
    if (j == k - 1) d->midPointPhase = 2;
  }
  d->midPointsSaved = j + 1;
}

void MidPointsEven(TELVJ_DecoderInfo* st) {
  const TELV_DecInfo* d = st->decInfo;
  if (d->midPointPhase != 1 || d->midPointsWanted <= 0) return;
  const int64_t interval = st->mcuRowsInScan / (static_cast<int64_t>(d->midPointsWanted) + 1);
  MidPoints(st, interval, interval);
}

// Inverse DCT of one MCU at a fixed block size: `samples` rows and columns
// per block; idctPerScanPos picks idctSlots by the component's place in the
// scan, else slot `slot` serves every block.
void FixedIdctMcu(TELVJ_DecoderInfo* st, uint8_t*** rowList, int32_t y, int32_t col,
                  int32_t samples, int32_t divisor, bool idctPerScanPos, int32_t slot) {
  TELVJ_CoefController* cc = st->coefController;
  int32_t blkn = 0;
  for (int32_t ci = 0; ci < st->componentsInScan; ++ci) {
    const TELVJ_ComponentInfo* comp = st->scanComponents[ci];
    const uint8_t* clamp = ClampFor(st, ci);
    const int32_t useful = UsefulWidth(st, comp, col);
    TELVJ_IdctFn idct = st->idctSlots[idctPerScanPos ? (ci < 7 ? ci : 6) : slot];
    uint8_t** rows = rowList[comp->componentIndex] + static_cast<int64_t>(y) * samples;
    const uint32_t start = static_cast<uint32_t>(BlockColumns(comp, col) / divisor);
    for (int32_t br = 0; br < comp->mcuBlockHeight; ++br) {
      for (int32_t x = 0; x < useful && blkn + x < TELVJ_MAX_MCU_BLOCKS; ++x) {
        if (idct)
          idct(clamp, comp->dctTable, cc->mcuBuffer[blkn + x], rows,
               start + static_cast<uint32_t>(x * samples));
      }
      blkn += comp->mcuBlockWidth;
      rows += samples;
    }
  }
}

// One sample per block from its DC (1/8 and below), in place, no call per
// block. Block positions follow the frame's MCU grid, 8 samples per block
// column shifted down by the scale. In one-pass decoding the upsampler takes
// every component as full size, so a subsampled component's sample is
// repeated over its IDCT block size to reach the luma grid.
void DcMcu(TELVJ_DecoderInfo* st, uint8_t*** rowList, int32_t y, int32_t col, int32_t shift) {
  TELVJ_CoefController* cc = st->coefController;
  int32_t blkn = 0;
  for (int32_t ci = 0; ci < st->componentsInScan; ++ci) {
    const TELVJ_ComponentInfo* comp = st->scanComponents[ci];
    const uint8_t* clamp = ClampFor(st, ci);
    const int32_t step = comp->dctTable[0];
    const int32_t useful = UsefulWidth(st, comp, col);
    const int32_t repH = st->onePass && comp->dctScaledWidth > 1 && comp->dctScaledWidth <= 8 ? comp->dctScaledWidth : 1;
    const int32_t repV = st->onePass && comp->dctScaledHeight > 1 && comp->dctScaledHeight <= 8 ? comp->dctScaledHeight : 1;
    uint8_t** rows = rowList[comp->componentIndex] + static_cast<int64_t>(y) * repV;
    const int64_t start = (BlockColumns(comp, col) >> shift) * repH;
    const int32_t n = blkn + useful <= TELVJ_MAX_MCU_BLOCKS ? useful : TELVJ_MAX_MCU_BLOCKS - blkn;
    for (int32_t br = 0; br < comp->mcuBlockHeight; ++br) {
      if (repH == 1 && repV == 1) {
        uint8_t* out = rows[0] + start;
        switch (n) {  // unrolled: an MCU row holds at most ten blocks
          case 10: out[9] = DcSample(clamp, step, cc->mcuBuffer[blkn + 9][0]); [[fallthrough]];
          case 9: out[8] = DcSample(clamp, step, cc->mcuBuffer[blkn + 8][0]); [[fallthrough]];
          case 8: out[7] = DcSample(clamp, step, cc->mcuBuffer[blkn + 7][0]); [[fallthrough]];
          case 7: out[6] = DcSample(clamp, step, cc->mcuBuffer[blkn + 6][0]); [[fallthrough]];
          case 6: out[5] = DcSample(clamp, step, cc->mcuBuffer[blkn + 5][0]); [[fallthrough]];
          case 5: out[4] = DcSample(clamp, step, cc->mcuBuffer[blkn + 4][0]); [[fallthrough]];
          case 4: out[3] = DcSample(clamp, step, cc->mcuBuffer[blkn + 3][0]); [[fallthrough]];
          case 3: out[2] = DcSample(clamp, step, cc->mcuBuffer[blkn + 2][0]); [[fallthrough]];
          case 2: out[1] = DcSample(clamp, step, cc->mcuBuffer[blkn + 1][0]); [[fallthrough]];
          case 1: out[0] = DcSample(clamp, step, cc->mcuBuffer[blkn][0]); [[fallthrough]];
          default: break;
        }
      } else {
        for (int32_t x = 0; x < n; ++x) {
          const uint8_t v = DcSample(clamp, step, cc->mcuBuffer[blkn + x][0]);
          for (int32_t r = 0; r < repV; ++r) std::memset(rows[r] + start + x * repH, v, static_cast<size_t>(repH));
        }
      }
      blkn += comp->mcuBlockWidth;
      rows += repV;
    }
  }
}

// The fixed-scale decoders: log2 of the scale picks the MCU decoder, the
// block size and the inverse DCT.
template <int kLog2>
int32_t FixedScaleRow(TELVJ_DecoderInfo* st, uint8_t*** rowList) {
  if (!UsableState(st, rowList) || !st->mainController) return TELVJ_FAIL;
  if (PastWindow(st)) return TELVJ_AREA_DONE;
  constexpr int32_t kFactor = 1 << kLog2;
  constexpr int32_t kSamples = 8 >> kLog2;
  TELVJ_McuDecoderFn decode = kLog2 == 1 ? TELVJ_DecodeMcu_2to1
                              : kLog2 == 2 ? TELVJ_DecodeMcu_4to1
                                           : TELVJ_DecodeMcu_8to1;
  if (SkipRow(st, kFactor, 1)) decode = TELVJ_SkipMcu;
  const int64_t threshold = IdctThreshold(st);
  const bool writeDc = st->decInfo->dcOnly == 0;
  // A region's MCUs outside its reach are neither decoded nor transformed.
  int32_t lo = 0, hi = st->mcusPerRow - 1;
  const bool region = TELVJ_IsRegionState(st);
  if (region) TELVJ_RegionColumns(st, &lo, &hi);
  TELVJ_CoefController* cc = st->coefController;
  cc->mcuCtr = 0;
  for (int32_t y = static_cast<int32_t>(cc->mcuVertOffset); y < static_cast<int32_t>(cc->mcuRowsPerImcu);
       ++y) {
    for (int32_t c = lo; c <= hi; ++c) {
      ClearMcu(st);
      st->mcuRowInImcu = y;
      st->mcuColumn = c;
      if (!(region ? TELVJ_RegionMcuIn(st, decode, cc->mcuBuffer, lo, hi) : decode(st, cc->mcuBuffer))) {
        if (!NearEnd(st)) {
          cc->mcuCtr = static_cast<uint32_t>(c);
          cc->mcuVertOffset = static_cast<uint32_t>(y);
          return TELVJ_INPUT_OUT;
        }
        ClearMcu(st);
      }
      if (st->scaledRow < threshold) continue;
      if (kLog2 == 3) {
        if (writeDc) DcMcu(st, rowList, y, c, 3);
      } else {
        FixedIdctMcu(st, rowList, y, c, kSamples, kFactor, kLog2 == 2, 6);
      }
    }
  }
  ++st->mcuRowCounter;
  return TELVJ_ROW_DONE;
}

// One MCU row of DC samples into three components of fixed sampling (the
// exported specialised 1/8 decoders).
int32_t DcRowYuv(TELVJ_DecoderInfo* st, uint8_t*** rowList, int32_t lumaH, int32_t lumaV) {
  if (!UsableState(st, rowList) || !st->mainController) return TELVJ_FAIL;
  if (st->componentsInScan != 3 || st->blocksPerMcu != lumaH * lumaV + 2) return TELVJ_FAIL;
  const TELVJ_ComponentInfo* luma = st->scanComponents[0];
  if (luma->mcuBlockWidth != lumaH || luma->mcuBlockHeight != lumaV) return TELVJ_FAIL;
  for (int32_t i = 1; i < 3; ++i)
    if (st->scanComponents[i]->mcuBlockWidth != 1 || st->scanComponents[i]->mcuBlockHeight != 1)
      return TELVJ_FAIL;
  if (PastWindow(st)) return TELVJ_AREA_DONE;
  TELVJ_McuDecoderFn decode = SkipRow(st, 8, 1) ? TELVJ_SkipMcu : TELVJ_DecodeMcu_8to1;
  const int64_t threshold = IdctThreshold(st);
  TELVJ_CoefController* cc = st->coefController;
  cc->mcuCtr = 0;
  for (int32_t c = 0; c < st->mcusPerRow; ++c) {
    ClearDcs(st);
    st->mcuRowInImcu = 0;
    st->mcuColumn = c;
    if (!Mcu(st, decode, cc->mcuBuffer)) {
      ++st->mcuRowCounter;
      if (static_cast<int64_t>(st->rowLimit) - st->scaledRow < 16) return TELVJ_AREA_DONE;
      cc->mcuCtr = static_cast<uint32_t>(c);
      return TELVJ_INPUT_OUT;
    }
    if (st->scaledRow >= threshold) DcMcu(st, rowList, 0, c, 3);
  }
  ++st->mcuRowCounter;
  return TELVJ_ROW_DONE;
}

// Decodes every MCU of one iMCU row without output (the DC-value scales'
// rows between output rows). 1 done, 0 an MCU failed.
bool ConsumeImcuRow(TELVJ_DecoderInfo* st, TELVJ_McuDecoderFn decode, int32_t* failCol,
                    int32_t* failRow) {
  TELVJ_CoefController* cc = st->coefController;
  for (int32_t y = static_cast<int32_t>(cc->mcuVertOffset); y < static_cast<int32_t>(cc->mcuRowsPerImcu);
       ++y) {
    for (int32_t c = 0; c < st->mcusPerRow; ++c) {
      st->mcuRowInImcu = y;
      st->mcuColumn = c;
      if (!Mcu(st, decode, cc->mcuBuffer)) {
        *failCol = c;
        *failRow = y;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" {

TELVJ_IdctFn TELVJ_GetDctMethod8to1(TELVJ_DecoderInfo*, int32_t) { return TELVJ_DoIdct_1x1; }
TELVJ_IdctFn TELVJ_GetDctMethod8to3(TELVJ_DecoderInfo*, int32_t) { return TELVJ_DoIdct_8to3; }
TELVJ_IdctFn TELVJ_GetDctMethod4to1(TELVJ_DecoderInfo*, int32_t) { return TELVJ_DoIdct_2x2; }
TELVJ_IdctFn TELVJ_GetDctMethod2to1(TELVJ_DecoderInfo*, int32_t) { return TELVJ_DoIdct_4x4; }
int32_t TELVJ_GetDctMethodIndex(int32_t lastCoefPos) { return lastCoefPos < 6 ? lastCoefPos : 6; }
int32_t TELVJ_GetDctMethodIndexFirst(int32_t) { return 0; }

int32_t TELVJ_DecodeSingleiMcuResize2to1(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return FixedScaleRow<1>(state, rowList);
}

// The region forms: the same rows over the map's snapshots (the MCU hook
// restores each row's snapshot and passes over columns out of reach).
int32_t TELVJ_RegionDecodeSingleiMcuResize2to1(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return TELVJ_IsRegionState(state) ? FixedScaleRow<1>(state, rowList) : TELVJ_FAIL;
}

int32_t TELVJ_RegionDecodeSingleiMcuResize4to1(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return TELVJ_IsRegionState(state) ? FixedScaleRow<2>(state, rowList) : TELVJ_FAIL;
}

int32_t TELVJ_RegionDecodeSingleiMcuResize8to1(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return TELVJ_IsRegionState(state) ? FixedScaleRow<3>(state, rowList) : TELVJ_FAIL;
}

int32_t TELVJ_DecodeSingleiMcuResize4to1(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return FixedScaleRow<2>(state, rowList);
}

int32_t TELVJ_DecodeSingleiMcuResize8to1(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return FixedScaleRow<3>(state, rowList);
}

int32_t TELVJ_DecodeSingleiMcuResize8to1_YUV422H2V1(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return DcRowYuv(state, rowList, 2, 1);
}

int32_t TELVJ_DecodeSingleiMcuResize8to1_YUV420(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return DcRowYuv(state, rowList, 2, 2);
}

int32_t TELVJ_DecodeSingleiMcuResize8to1_YUV444(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return DcRowYuv(state, rowList, 1, 1);
}

// One inverse DCT of an MCU of the one-pass loop: output column col + MCU
// column x step.
struct OnepassIdct {
  TELVJ_IdctFn idct;
  const uint8_t* clamp;
  const int16_t* dctTable;
  const int16_t* coef;
  uint8_t** rows;
  uint32_t col;
  uint32_t step;
};

// The inverse DCTs of the MCUs of MCU row y, in the MCU's block order, for
// the columns before the last or for the last one; their count.
int32_t PlanOnepass(const TELVJ_DecoderInfo* state, uint8_t*** rowList, int32_t y, bool lastColumn,
                    OnepassIdct* out) {
  const TELVJ_CoefController* cc = state->coefController;
  int32_t n = 0, blkn = 0;
  for (int32_t ci = 0; ci < state->componentsInScan; ++ci) {
    const TELVJ_ComponentInfo* comp = state->scanComponents[ci];
    const int32_t bw = comp->dctScaledWidth, bh = comp->dctScaledHeight;
    TELVJ_IdctFn idct = comp->componentIndex < TELVJ_IDCT_SLOTS ? state->idctSlots[comp->componentIndex] : nullptr;
    const int32_t useful = lastColumn ? comp->lastColWidth : comp->mcuBlockWidth;
    uint8_t** rows = rowList[comp->componentIndex] + static_cast<int64_t>(y) * bh;
    const uint32_t step = static_cast<uint32_t>(static_cast<int64_t>(comp->mcuBlockWidth) * bw);
    const uint8_t* clamp = ClampFor(state, ci);
    for (int32_t br = 0; br < comp->mcuBlockHeight; ++br) {
      for (int32_t x = 0; x < useful && blkn + x < TELVJ_MAX_MCU_BLOCKS; ++x) {
        if (idct)
          out[n++] = {idct, clamp, comp->dctTable, cc->mcuBuffer[blkn + x], rows, static_cast<uint32_t>(x * bw), step};
      }
      blkn += comp->mcuBlockWidth;
      rows += bh;
    }
  }
  return n;
}

namespace {

int32_t OnepassRow(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  if (!UsableState(state, rowList) || !state->mainController) return TELVJ_FAIL;
  if (!state->mcuDecoder || !state->scaledMcuDecoder) return TELVJ_FAIL;
  if (state->scaleIndex < 1 || state->scaleIndex > 3) return TELVJ_FAIL;
  if (PastWindow(state)) return TELVJ_AREA_DONE;
  const bool skip = SkipRow(state, int64_t{1} << state->scaleIndex, 1);
  const int64_t threshold = IdctThreshold(state);
  // The last MCU column and the rows near the bottom are decoded whole.
  const bool fullRows =
      static_cast<int64_t>(state->scaledRow) > static_cast<int64_t>(state->rowLimit) - state->mcuHeight;
  TELVJ_CoefController* cc = state->coefController;
  cc->mcuCtr = 0;
  for (int32_t y = static_cast<int32_t>(cc->mcuVertOffset); y < static_cast<int32_t>(cc->mcuRowsPerImcu);
       ++y) {
    // What to transform is the same for every MCU of the row but the last.
    OnepassIdct mid[TELVJ_MAX_MCU_BLOCKS], last[TELVJ_MAX_MCU_BLOCKS];
    const int32_t nMid = PlanOnepass(state, rowList, y, false, mid);
    const int32_t nLast = PlanOnepass(state, rowList, y, true, last);
    for (int32_t c = 0; c < state->mcusPerRow; ++c) {
      TELVJ_McuDecoderFn decode = state->scaledMcuDecoder;
      if (c == state->mcusPerRow - 1 || fullRows) decode = state->mcuDecoder;
      if (skip) decode = TELVJ_SkipMcu;
      ClearMcu(state);
      state->mcuRowInImcu = y;
      state->mcuColumn = c;
      if (!Mcu(state, decode, cc->mcuBuffer)) {
        if (!NearEnd(state)) {
          cc->mcuCtr = static_cast<uint32_t>(c);
          cc->mcuVertOffset = static_cast<uint32_t>(y);
          return TELVJ_INPUT_OUT;
        }
        ClearMcu(state);
      }
      if (state->scaledRow < threshold) continue;
      const bool lastColumn = c >= state->mcusPerRow - 1;
      const OnepassIdct* call = lastColumn ? last : mid;
      const int32_t n = lastColumn ? nLast : nMid;
      for (int32_t i = 0; i < n; ++i, ++call)
        call->idct(call->clamp, call->dctTable, call->coef, call->rows, call->col + static_cast<uint32_t>(c) * call->step);
    }
  }
  ++state->mcuRowCounter;
  return TELVJ_ROW_DONE;
}

}  // namespace

int32_t TELVJ_DecompressOnepass(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  if (TELVJ_IsRegionState(state)) return TELVJ_RegionDecompressOnepass(state, rowList);
  return OnepassRow(state, rowList);
}

int32_t TELVJ_RegionDecompressOnepass(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return TELVJ_IsRegionState(state) ? OnepassRow(state, rowList) : TELVJ_FAIL;
}

int32_t TELVJ_DecodeSingleiMcuResizeNto1(TELVJ_DecoderInfo* state, uint8_t*** rowList,
                                         TELVJ_McuDecoderFn decode, TELVJ_McuDecoderFn decode2,
                                         TELVJ_DctIndexFn indexFn, TELVJ_DctGetterFn getter,
                                         int32_t n, int32_t a, int32_t b, int32_t c, int32_t mask,
                                         int32_t blockBytes) {
  (void)decode2;
  (void)b;
  (void)mask;
  if (!UsableState(state, rowList) || !state->mainController) return TELVJ_FAIL;
  if (!decode || !indexFn || !getter || n <= 0 || a <= 0 || c <= 0) return TELVJ_FAIL;
  if (PastWindow(state)) return TELVJ_AREA_DONE;
  if (SkipRow(state, n, a)) decode = TELVJ_SkipMcu;
  const int64_t threshold = IdctThreshold(state);
  const int64_t wholeMcu = static_cast<int64_t>(state->blocksPerMcu) * kBlockBytes;
  if (blockBytes < 0) blockBytes = 0;
  if (blockBytes > wholeMcu) blockBytes = static_cast<int32_t>(wholeMcu);
  TELVJ_CoefController* cc = state->coefController;
  cc->mcuCtr = 0;
  for (int32_t y = static_cast<int32_t>(cc->mcuVertOffset); y < static_cast<int32_t>(cc->mcuRowsPerImcu);
       ++y) {
    for (int32_t col = 0; col < state->mcusPerRow; ++col) {
      if (blockBytes == wholeMcu) {
        ClearMcu(state);
      } else {
        std::memset(cc->mcuBuffer[0], 0, static_cast<size_t>(blockBytes));
        ClearDcs(state);
      }
      state->mcuRowInImcu = y;
      state->mcuColumn = col;
      if (!Mcu(state, decode, cc->mcuBuffer)) {
        if (!NearEnd(state)) {
          cc->mcuCtr = static_cast<uint32_t>(col);
          cc->mcuVertOffset = static_cast<uint32_t>(y);
          return TELVJ_INPUT_OUT;
        }
        ClearMcu(state);
      }
      if (state->scaledRow < threshold) continue;
      int32_t blkn = 0;
      for (int32_t ci = 0; ci < state->componentsInScan; ++ci) {
        const TELVJ_ComponentInfo* comp = state->scanComponents[ci];
        const uint8_t* clamp = ClampFor(state, ci);
        const int32_t useful = UsefulWidth(state, comp, col);
        uint8_t** rows = rowList[comp->componentIndex] + static_cast<int64_t>(y) * c;
        const uint32_t start = static_cast<uint32_t>(BlockColumns(comp, col) * a / n);
        for (int32_t br = 0; br < comp->mcuBlockHeight; ++br) {
          uint32_t at = start;
          for (int32_t x = 0; x < useful && blkn + x < TELVJ_MAX_MCU_BLOCKS; ++x) {
            TELVJ_IdctFn idct = getter(state, indexFn(state->lastCoefPos[blkn + x]));
            if (idct) idct(clamp, comp->dctTable, cc->mcuBuffer[blkn + x], rows, at);
            at += static_cast<uint32_t>(c);
          }
          blkn += comp->mcuBlockWidth;
          rows += c;
        }
      }
    }
  }
  ++state->mcuRowCounter;
  return TELVJ_ROW_DONE;
}

int32_t TELVJ_RegionDecodeSingleiMcuResizeNto1(TELVJ_DecoderInfo* state, uint8_t*** rowList,
                                               TELVJ_McuDecoderFn decode, TELVJ_McuDecoderFn decode2,
                                               TELVJ_DctIndexFn indexFn, TELVJ_DctGetterFn getter,
                                               int32_t n, int32_t a, int32_t b, int32_t c, int32_t mask,
                                               int32_t blockBytes) {
  if (!TELVJ_IsRegionState(state)) return TELVJ_FAIL;
  return TELVJ_DecodeSingleiMcuResizeNto1(state, rowList, decode, decode2, indexFn, getter, n, a, b, c, mask,
                                          blockBytes);
}

int32_t TELVJ_RegionDecodeSingleiMcuResizeMore16(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return TELVJ_IsRegionState(state) ? TELVJ_DecodeSingleiMcuResizeMore16(state, rowList) : TELVJ_FAIL;
}

TELVJ_ImcuRowDecoderFn pRegionDecodingResize[7] = {
    TELVJ_RegionDecodeSingleiMcuResize2to1,   TELVJ_RegionDecodeSingleiMcuResize2to1,
    TELVJ_RegionDecodeSingleiMcuResize4to1,   TELVJ_RegionDecodeSingleiMcuResize8to1,
    TELVJ_RegionDecodeSingleiMcuResizeMore16, TELVJ_RegionDecodeSingleiMcuResizeMore16,
    TELVJ_RegionDecodeSingleiMcuResizeMore16};

int32_t TELVJ_DecodeSingleiMcuResizeMore16(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  if (!UsableState(state, rowList) || !state->mainController) return TELVJ_FAIL;
  const int32_t s = state->scaleIndex;
  if (s < 4 || s > 6) return TELVJ_FAIL;
  if (PastWindow(state)) return TELVJ_AREA_DONE;
  TELVJ_McuDecoderFn decode = SkipRow(state, 8, 1) ? TELVJ_SkipMcu : TELVJ_DecodeMcu_8to1;
  const int64_t threshold = IdctThreshold(state);
  TELVJ_CoefController* cc = state->coefController;
  cc->mcuCtr = 0;

  // A failing MCU close to the end keeps what was written.
  auto fail = [&](int32_t col, int32_t row) -> int32_t {
    ++state->mcuRowCounter;
    if (static_cast<int64_t>(state->rowLimit) - state->scaledRow < 16) return TELVJ_AREA_DONE;
    cc->mcuCtr = static_cast<uint32_t>(col);
    cc->mcuVertOffset = static_cast<uint32_t>(row);
    return TELVJ_INPUT_OUT;
  };

  for (int32_t y = static_cast<int32_t>(cc->mcuVertOffset); y < static_cast<int32_t>(cc->mcuRowsPerImcu);
       ++y) {
    // Of every s - 2 MCUs the last is not written, so that the blocks of
    // the written ones land on the 1/2^s grid.
    int32_t q = 0;
    for (int32_t c = 0; c < state->mcusPerRow; ++c) {
      ClearDcs(state);
      state->mcuRowInImcu = y;
      state->mcuColumn = c;
      if (!Mcu(state, decode, cc->mcuBuffer)) return fail(c, y);
      if (state->scaledRow < threshold) continue;
      if (q != s - 3) {
        ++q;
        DcMcu(state, rowList, y, c, s);
      } else {
        q = 0;
      }
    }
  }
  ++state->mcuRowCounter;

  // The rows between output rows are only entropy-decoded; none is read
  // past the last iMCU row of the frame.
  const int32_t further = (1 << (s - 3)) - 1;
  for (int32_t r = 0; r < further && state->mcuRowCounter < state->imcuRows; ++r) {
    int32_t failCol = 0, failRow = 0;
    if (!ConsumeImcuRow(state, decode, &failCol, &failRow)) return fail(failCol, failRow);
    ++state->mcuRowCounter;
  }
  return TELVJ_ROW_DONE;
}

namespace {

// One scaled iMCU row of the whole image or of a window (the window
// decoders of the coefficient controller's partialRowDecoder slot), with
// the mid-point saves and the iMCU-row count of both.
int32_t ScaledImcuRow(TELVJ_DecoderInfo* state, uint8_t*** rowList, bool window) {
  if (!state || !state->decInfo || !state->coefController) return TELVJ_FAIL;
  TELV_DecInfo* d = state->decInfo;
  TELVJ_CoefController* cc = state->coefController;
  const bool region = TELVJ_IsRegionState(state);
  const int32_t mcuBytes = state->blocksPerMcu * kBlockBytes;
  int32_t result;
  switch (state->scaleIndex) {
    case 1:
    case 2:
      MidPointsEven(state);
      if (window && cc->partialRowDecoder) {
        result = state->scaleIndex == 1
                     ? cc->partialRowDecoder(state, rowList, TELVJ_DecodeMcu_2to1, TELVJ_DecodeMcu_2to1,
                                             TELVJ_GetDctMethodIndex, TELVJ_GetDctMethod2to1, 8, 4, 2, 4, -8, mcuBytes)
                     : cc->partialRowDecoder(state, rowList, TELVJ_DecodeMcu_4to1, TELVJ_DecodeMcu_4to1,
                                             TELVJ_GetDctMethodIndexFirst, TELVJ_GetDctMethod4to1, 8, 2, 1, 2, -4,
                                             mcuBytes);
        break;
      }
      if (!cc->rowDecoder) return TELVJ_FAIL;
      result = cc->rowDecoder(state, rowList);
      break;
    case 3:
      // The calling thread of a DC-only pool decode only reads the stream
      // and hands the bands on: it writes no rows.
      if (d->dcOnly && d->bandJobs) state->dcOnlyRows = 1;
      if (d->dcOnly && d->midPointDispatch) {
        processMidPoint(state);
      } else {
        MidPointsEven(state);
      }
      if (state->Se == 0) {
        result = TELVJ_DecodeSingleiMcuResizeNto1(state, rowList, TELVJ_ProgDecodeMcu, TELVJ_ProgDecodeMcu,
                                                  TELVJ_GetDctMethodIndexFirst, TELVJ_GetDctMethod8to1,
                                                  8, 1, 1, 1, -2, state->blocksPerMcu * 2);
      } else if (state->scaleNumerator == 3) {
        result = (window ? TELVJ_PartialDecodeSingleiMcuResizeNto1
                  : region ? TELVJ_RegionDecodeSingleiMcuResizeNto1
                           : TELVJ_DecodeSingleiMcuResizeNto1)(
            state, rowList, TELVJ_DecodeMcu_8to3, TELVJ_DecodeMcu_8to3, TELVJ_GetDctMethodIndexFirst,
            TELVJ_GetDctMethod8to3, 8, 3, 1, 3, -2, mcuBytes);
      } else if (window && cc->partialRowDecoder) {
        result = cc->partialRowDecoder(state, rowList, TELVJ_DecodeMcu_8to1, TELVJ_DecodeMcu_8to1Region,
                                       TELVJ_GetDctMethodIndexFirst, TELVJ_GetDctMethod8to1, 8, 1, 1, 1, -2, 0);
      } else {
        if (!cc->rowDecoder) return TELVJ_FAIL;
        result = cc->rowDecoder(state, rowList);
      }
      break;
    case 4:
    case 5:
    case 6: {
      if (d->sampleSize == 0) d->sampleSize = 16 << (state->scaleIndex - 4);
      if (d->midPointPhase == 1 && d->midPointsWanted > 0) {
        const int64_t per = static_cast<int64_t>(d->midPointsWanted) + 1;
        const int64_t factor = d->sampleSize / 8 > 0 ? d->sampleSize / 8 : 1;
        MidPoints(state, state->mcuRowsInScan / factor / per, state->mcuRowsInScan / per);
      }
      if (state->Se == 0) {
        result = TELVJ_DecodeSingleiMcuResizeNto1(state, rowList, TELVJ_DecodeMcu, TELVJ_DecodeMcu,
                                                  TELVJ_GetDctMethodIndexFirst, TELVJ_GetDctMethod8to1,
                                                  8, 1, 1, 1, -2, state->blocksPerMcu * 2);
      } else if (state->scaleNumerator == 3) {
        result = (window ? TELVJ_PartialDecodeSingleiMcuResizeNto1
                  : region ? TELVJ_RegionDecodeSingleiMcuResizeNto1
                           : TELVJ_DecodeSingleiMcuResizeNto1)(
            state, rowList, TELVJ_DecodeMcu_8to3, TELVJ_DecodeMcu_8to3, TELVJ_GetDctMethodIndexFirst,
            TELVJ_GetDctMethod8to3, 8, 3, 1, 3, -2, mcuBytes);
      } else if (window) {
        result = TELVJ_PartialDecodeSingleiMcuResizeMore16(state, rowList, TELVJ_DecodeMcu_8to1,
                                                           TELVJ_DecodeMcu_8to1Region, TELVJ_GetDctMethodIndexFirst,
                                                           TELVJ_GetDctMethod8to1, 8, 1, 1, 1, -2, 0);
      } else {
        result = (region ? TELVJ_RegionDecodeSingleiMcuResizeMore16 : TELVJ_DecodeSingleiMcuResizeMore16)(state,
                                                                                                        rowList);
      }
      break;
    }
    default:
      return TELVJ_FAIL;
  }
  if (result != TELVJ_ROW_DONE) return result;
  ++state->inputImcuRow;
  ++state->outputImcuRow;
  if (state->inputImcuRow >= state->imcuRows) return TELVJ_AREA_DONE;
  TELVJ_SetupiMcu(state);
  return TELVJ_ROW_DONE;
}

// Entry checks of the window decoders: a window whose rows are all written
// needs nothing more.
bool WindowDone(const TELVJ_DecoderInfo* state) {
  const TELV_DecInfo* d = state->decInfo;
  return d && d->partial && d->partialRows > 0 && state->windowRowsWritten >= d->partialRows;
}

}  // namespace

int32_t TELVJ_DecodeSingleiMcu_resize(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return ScaledImcuRow(state, rowList, false);
}

int32_t TELVJ_WindowImcuRow_resize(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  return ScaledImcuRow(state, rowList, true);
}

// The window decoders. Their row work is that of the whole-image decoders
// (which pass over rows above the window and stop below it): the fixed
// scales' row decoder in the rowDecoder slot (the MCU decoder and inverse
// DCT of each fixed scale are the ones the arguments name), the generic
// decoder for 3/8.
int32_t TELVJ_PartialDecodeSingleiMcuResizeNto1(TELVJ_DecoderInfo* state, uint8_t*** rowList,
                                                TELVJ_McuDecoderFn decode, TELVJ_McuDecoderFn decode2,
                                                TELVJ_DctIndexFn indexFn, TELVJ_DctGetterFn getter, int32_t n,
                                                int32_t a, int32_t b, int32_t c, int32_t mask, int32_t blockBytes) {
  if (!state || !state->decInfo || !state->coefController) return TELVJ_FAIL;
  if (WindowDone(state)) return TELVJ_AREA_DONE;
  if (a != 3 && state->coefController->rowDecoder && !state->onePass)
    return state->coefController->rowDecoder(state, rowList);
  return (TELVJ_IsRegionState(state) ? TELVJ_RegionDecodeSingleiMcuResizeNto1 : TELVJ_DecodeSingleiMcuResizeNto1)(
      state, rowList, decode, decode2, indexFn, getter, n, a, b, c, mask, blockBytes);
}

int32_t TELVJ_PartialDecompressOnepass(TELVJ_DecoderInfo* state, uint8_t*** rowList, TELVJ_McuDecoderFn decode,
                                       TELVJ_McuDecoderFn decode2, TELVJ_DctIndexFn indexFn,
                                       TELVJ_DctGetterFn getter, int32_t n, int32_t a, int32_t b, int32_t c,
                                       int32_t mask, int32_t blockBytes) {
  // The one-pass decoder takes its MCU decoders and transforms from the
  // state's slots.
  (void)decode, (void)decode2, (void)indexFn, (void)getter, (void)n, (void)a, (void)b, (void)c, (void)mask,
      (void)blockBytes;
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (WindowDone(state)) return TELVJ_AREA_DONE;
  return TELVJ_DecompressOnepass(state, rowList);
}

int32_t TELVJ_PartialDecodeSingleiMcuResizeMore16(TELVJ_DecoderInfo* state, uint8_t*** rowList,
                                                  TELVJ_McuDecoderFn decode, TELVJ_McuDecoderFn decode2,
                                                  TELVJ_DctIndexFn indexFn, TELVJ_DctGetterFn getter, int32_t n,
                                                  int32_t a, int32_t b, int32_t c, int32_t mask,
                                                  int32_t blockBytes) {
  // 1/16 and below decode DC values only, with the 1/8 MCU decoder.
  (void)decode, (void)decode2, (void)indexFn, (void)getter, (void)n, (void)a, (void)b, (void)c, (void)mask,
      (void)blockBytes;
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (WindowDone(state)) return TELVJ_AREA_DONE;
  return (TELVJ_IsRegionState(state) ? TELVJ_RegionDecodeSingleiMcuResizeMore16 : TELVJ_DecodeSingleiMcuResizeMore16)(
      state, rowList);
}

int32_t TELVJ_PartialDecodeSingleiMcuResize8to1(TELVJ_DecoderInfo* state, uint8_t*** rowList,
                                                TELVJ_McuDecoderFn decode, TELVJ_McuDecoderFn decode2,
                                                TELVJ_DctIndexFn indexFn, TELVJ_DctGetterFn getter, int32_t n,
                                                int32_t a, int32_t b, int32_t c, int32_t mask, int32_t blockBytes) {
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (WindowDone(state)) return TELVJ_AREA_DONE;
  return TELVJ_DecodeSingleiMcuResizeNto1(state, rowList, decode, decode2, indexFn, getter, n, a, b, c, mask,
                                          blockBytes);
}

}  // extern "C"

namespace {

}  // namespace

extern "C" int32_t TELVJ_ProcessData_resize(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                            uint32_t maxRows) {
  if (!state || !state->mainController || !state->decInfo || !rows) return TELVJ_FAIL;
  TELVJ_MainController* mc = state->mainController;
  TELV_DecInfo* d = state->decInfo;
  int32_t result = 0;
  if (!mc->bufferFull) {
    if (state->rowCheck && state->rowCheck(d, state->outputRow, rows) == 0) return TELVJ_FAIL;
    uint8_t*** list = mc->rowLists[mc->whichBuffer];
    if (!list) return TELVJ_FAIL;
    if (d->partial) {
      state->mcuRowCounter = static_cast<int32_t>(mc->imcuRowCtr);
      // Done once the window's rows are written or the rows decoded lie
      // past every row they can reach.
      if (d->partialRows <= state->windowRowsWritten || TELVJ_PastWindowRows(state)) return TELVJ_AREA_DONE;
      result = TELVJ_IsRegionState(state) ? TELVJ_RegionDecodeSingleiMcu_resize(state, list, 0)
                                          : TELVJ_PartialDecodeSingleiMcu_resize(state, list);
    } else if (TELVJ_IsRegionState(state)) {
      result = TELVJ_RegionDecodeSingleiMcu_resize(state, list, 0);
    } else {
      result = TELVJ_DecodeSingleiMcu_resize(state, list);
    }
    if (result == TELVJ_INPUT_OUT || result == TELVJ_FAIL) return TELVJ_FAIL;
    mc->bufferFull = 1;
    ++mc->imcuRowCtr;
    mc->rowGroupCtr = 0;
    mc->rowGroupsAvail = 7;
    if (mc->imcuRowCtr == static_cast<uint32_t>(state->imcuRows)) TELVJ_SetBottomPointers(state);
  }
  if (TELVJ_SetupUpsample(state, static_cast<uint8_t**>(work), rows, maxRows) != TELVJ_OK)
    return TELVJ_FAIL;
  if (mc->rowGroupCtr < mc->rowGroupsAvail) return 0;
  if (mc->imcuRowCtr == 1) TELVJ_SetWraparoundPointers(state);
  mc->whichBuffer ^= 1;
  mc->bufferFull = 0;
  mc->rowGroupCtr = 9;
  mc->rowGroupsAvail = 10;
  return result;
}
