// Window row controllers of sequential decoding. Rows above the window are
// only entropy-skipped (or the band resumes from a mid point); the iMCU-row
// decoders of the whole image transform only the blocks that can reach the
// window, each at its own column, so the converters cut the window from
// rows laid out as in the whole decode.
#include "jpegdec/parallel/dual_decode.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/output/output.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegdual.h"

namespace {

// Scaled rows of the upsampling context kept above and below a window.
constexpr int64_t kContextRows = 4;

struct Fit {
  int64_t W, ow, col0, H, oh, row0;
};

// The fitted geometry the converters use (a cover fit's crop included).
Fit FittedOf(const TELVJ_DecoderInfo* s) {
  Fit f;
  f.W = s->cropScaledWidth;
  f.ow = s->cropOutputWidth;
  f.col0 = s->skipColumns;
  if (f.W <= 0 || f.ow <= 0 || f.col0 < 0) f.W = s->scaledWidth, f.ow = s->decodedWidth, f.col0 = 0;
  f.H = s->rowLimit;
  f.oh = s->cropOutputHeight;
  if (f.H <= 0 || f.oh <= 0) f.H = s->scaledHeight, f.oh = s->decodedHeight;
  f.row0 = s->skipRows > 0 ? s->skipRows : 0;
  return f;
}

int32_t UpsampleStep(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows) {
  return TELVJ_SetupUpsample(s, static_cast<uint8_t**>(work), rows, maxRows);
}

// A band that starts from a mid point loads it before its first row; on the
// calling thread of the pool road the bands due are handed on.
bool MidPointStep(TELVJ_DecoderInfo* s) {
  TELV_DecInfo* d = s->decInfo;
  if (!d->midPointDispatch) return true;
  return TELVJ_DispatchMidPoint(s) != 0;
}

}  // namespace

int64_t TELVJ_WindowNeedRow(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s ? s->decInfo : nullptr;
  if (!d || !d->partial || d->partialFirstRow <= 0) return 0;
  // A band of a threaded decode starts exactly at its first row (the rows
  // above are another band's, and the restart skip has passed over them).
  if (d->restartSkip) return d->partialFirstRow;
  const Fit f = FittedOf(s);
  if (f.oh <= 0) return 0;
  const int64_t row = f.row0 + static_cast<int64_t>(d->partialFirstRow) * f.H / f.oh - kContextRows;
  return row > 0 ? row : 0;
}

int64_t TELVJ_WindowEndRow(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s ? s->decInfo : nullptr;
  const int64_t height = s ? s->imageHeight : 0;
  if (!d || !d->partial) return height;
  if (d->restartSkip) return static_cast<int64_t>(d->partialFirstRow) + d->partialRows;
  const Fit f = FittedOf(s);
  if (f.H <= 0 || f.oh <= 0) return height;
  // Output rows up to the window's last one take taps from scaled rows up
  // to (end * H + 3H/4) / oh, and their upsampling context below that.
  const int64_t end = static_cast<int64_t>(d->partialFirstRow) + d->partialRows;
  return f.row0 + (end * f.H + f.H) / f.oh + kContextRows + 1;
}

bool TELVJ_PastWindowRows(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s ? s->decInfo : nullptr;
  if (!d || !d->partial) return false;
  if (d->restartSkip) {
    // A band ends once the rows delivered map past its last output row.
    // mapped = scaledRow x cropOutputHeight / rowLimit, compared without
    // the 64-bit division (a library call on 32-bit ARM, and this runs for
    // every iMCU row): mapped > end exactly when the product reaches
    // (end + 1) x rowLimit.
    const int64_t end = static_cast<int64_t>(d->partialFirstRow) + d->partialRows;
    if (s->rowLimit <= 0) return s->scaledRow > end;
    const int64_t product = static_cast<int64_t>(s->scaledRow) * s->cropOutputHeight;
    if (product < 0 || end < 0) return product / s->rowLimit > end;
    return product >= (end + 1) * s->rowLimit;
  }
  return s->scaledRow >= TELVJ_WindowEndRow(s);
}

void TELVJ_WindowScaledColumns(const TELVJ_DecoderInfo* s, int64_t* left, int64_t* right) {
  *left = 0;
  *right = INT64_MAX;
  const TELV_DecInfo* d = s->decInfo;
  if (!d || !d->partial || !TELVJ_WholeRowWindow(s)) return;
  const Fit f = FittedOf(s);
  if (f.ow <= 0) return;
  const int64_t w = d->partialWidth > 0 ? d->partialWidth : f.ow;
  const int64_t margin = 16;  // one MCU of context either side
  const int64_t L = f.col0 + static_cast<int64_t>(d->partialX) * f.W / f.ow - margin;
  const int64_t R = f.col0 + ((static_cast<int64_t>(d->partialX) + w) * f.W + f.ow - 1) / f.ow + margin;
  *left = L > 0 ? L : 0;
  *right = R;
}

void TELVJ_WindowColumns(const TELVJ_DecoderInfo* s, int32_t* first, int32_t* last) {
  *first = 0;
  *last = s->mcusPerRow - 1;
  const TELV_DecInfo* d = s->decInfo;
  if (!d || !d->partial || !TELVJ_WholeRowWindow(s) || s->scaledWidth <= 0 || s->mcuWidth <= 0) return;
  const Fit f = FittedOf(s);
  if (f.ow <= 0) return;
  const int64_t w = d->partialWidth > 0 ? d->partialWidth : f.ow;
  // A window over the whole width (every band of a threaded decode) takes
  // every column: its taps reach from column 0 past the last.
  if (f.col0 == 0 && d->partialX == 0 && w >= f.ow && f.W >= s->scaledWidth) return;
  // Scaled columns of the window's taps, then source columns.
  const int64_t L = f.col0 + static_cast<int64_t>(d->partialX) * f.W / f.ow;
  const int64_t R = f.col0 + ((static_cast<int64_t>(d->partialX) + w) * f.W + f.ow - 1) / f.ow;
  const int64_t srcL = L * s->imageWidth / s->scaledWidth;
  const int64_t srcR = (R * s->imageWidth + s->scaledWidth - 1) / s->scaledWidth;
  int64_t a = srcL / s->mcuWidth - 1, b = srcR / s->mcuWidth + 1;
  if (a < 0) a = 0;
  if (b > s->mcusPerRow - 1) b = s->mcusPerRow - 1;
  *first = static_cast<int32_t>(a);
  *last = static_cast<int32_t>(b);
}

extern "C" {

int32_t TELVJ_PartialDecodeSingleiMcu(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (!MidPointStep(state)) return TELVJ_FAIL;
  if (TELVJ_LookUpOtherThread(state) == TELVJ_HANDOFF_PASSED) return TELVJ_PassOverImcuRow(state);
  // Region states decode through the region iMCU-row decoder of the slot.
  const TELVJ_ImcuRowDecoderFn row = state->coefController ? state->coefController->rowDecoder : nullptr;
  if (row && state->scaleIndex == 0 && TELVJ_IsRegionState(state)) return row(state, rowList);
  return TELVJ_DecodeSingleiMcu(state, rowList);
}

int32_t TELVJ_PartialDecodeSingleiMcu_Coeff(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (!MidPointStep(state)) return TELVJ_FAIL;
  if (TELVJ_LookUpOtherThread(state) == TELVJ_HANDOFF_PASSED) return TELVJ_PassOverImcuRow(state);
  return TELVJ_DecodeSingleiMcu_Coeff(state, rowList);
}

int32_t TELVJ_ProcessDataPartial(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows) {
  if (!s || !rows || !s->mainController || !s->upsampler || !s->coefController || !s->decInfo)
    return TELVJ_FAIL;
  TELVJ_MainController* mc = s->mainController;
  int32_t result = 0;
  if (!mc->bufferFull) {
    if (s->rowCheck && s->rowCheck(s->decInfo, s->outputRow, rows) == 0) return TELVJ_FAIL;
    // The window's rows are all written: nothing below is needed.
    if (s->outputFormat != TELV_COLOR_DCT && s->decInfo->partialRows > 0 &&
        s->windowRowsWritten >= s->decInfo->partialRows)
      return TELVJ_AREA_DONE;
    // A band of a threaded decode whose rows are all delivered stops here,
    // not at the bottom of the image: the fast writers do not count
    // windowRowsWritten, and the row decoder's area-done result is lost
    // when its iMCU row's row groups take more than one call.
    if (s->decInfo->restartSkip && s->decInfo->partialRows > 0 && TELVJ_PastWindowRows(s)) return TELVJ_AREA_DONE;
    const TELVJ_ImcuRowDecoderFn decode =
        s->outputFormat == TELV_COLOR_DCT ? TELVJ_PartialDecodeSingleiMcu_Coeff : TELVJ_PartialDecodeSingleiMcu;
    result = decode(s, mc->rowLists[mc->whichBuffer]);
    if (result == TELVJ_INPUT_OUT || result == TELVJ_FAIL) return TELVJ_FAIL;
    mc->bufferFull = 1;
    mc->imcuRowCtr += 1;
  }
  return TELVJ_RunContextRows(s, work, rows, maxRows, result, UpsampleStep);
}

int32_t TELVJ_PartialDecodeSingleiMcu_resize(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (!MidPointStep(state)) return TELVJ_FAIL;
  return TELVJ_WindowImcuRow_resize(state, rowList);
}

}  // extern "C"
