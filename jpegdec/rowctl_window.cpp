// Window row controllers of sequential decoding, for bands: windows of the
// whole output width, as parallel band decoding makes them. Rows above the
// band are only entropy-skipped (or the band resumes from a mid point), and
// the iMCU-row decoders of the whole image apply the window. Windows
// narrower than the output are refused.
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel.h"
#include "jpegdec/rowctl.h"
#include "jpegdec/upsample.h"

namespace {

// Bands only: a window that starts at the left edge and spans the output.
bool IsBand(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s->decInfo;
  if (d && d->partialX == 0 && d->partialWidth >= s->decodedWidth) return true;
  gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
  return false;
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

extern "C" {

int32_t TELVJ_PartialDecodeSingleiMcu(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (!IsBand(state)) return TELVJ_FAIL;
  if (!MidPointStep(state)) return TELVJ_FAIL;
  return TELVJ_DecodeSingleiMcu(state, rowList);
}

int32_t TELVJ_PartialDecodeSingleiMcu_Coeff(TELVJ_DecoderInfo* state, uint8_t*** rowList) {
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (!MidPointStep(state)) return TELVJ_FAIL;
  return TELVJ_DecodeSingleiMcu_Coeff(state, rowList);
}

int32_t TELVJ_ProcessDataPartial(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows) {
  if (!s || !rows || !s->mainController || !s->upsampler || !s->coefController || !s->decInfo)
    return TELVJ_FAIL;
  TELVJ_MainController* mc = s->mainController;
  int32_t result = 0;
  if (!mc->bufferFull) {
    if (s->rowCheck && s->rowCheck(s->decInfo, s->outputRow, rows) == 0) return TELVJ_FAIL;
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
  if (!IsBand(state)) return TELVJ_FAIL;
  if (!MidPointStep(state)) return TELVJ_FAIL;
  return TELVJ_DecodeSingleiMcu_resize(state, rowList);
}

}  // extern "C"
