// The decode loop of the sequential full-size road (TELVJ_Decode_Dualcore_1to1)
// in its single-thread form: it runs the row controller that fits the state
// over the frame on the calling thread. Two-thread decoding is not built.
#include "jpegdec/decode_frame.h"
#include "jpegdec/jpegdec.h"
#include "pelm_pdecode.h"
#include "jpegdec/upsample.h"

// The region controller (jpegdec/rowctl_region.cpp).
extern "C" int32_t TELVJ_ProcessDataRegion(TELVJ_DecoderInfo* state, void* work, uint32_t* rows, uint32_t maxRows);

int32_t TELVJ_Decode_Dualcore_1to1(void* unused0, void* unused1, TELVJ_DecoderInfo* state, int32_t endRow) {
  (void)unused0;
  (void)unused1;
  if (!state || !state->decInfo || !state->mainController) return TELVJ_FAIL;
  const TELV_DecInfo* d = state->decInfo;
  TELVJ_RowControllerFn controller = TELVJ_ProcessData;
  if (state->regionRole != 0) {
    controller = TELVJ_ProcessDataRegion;
    const int32_t mh = state->mcuHeight;
    const int32_t row = mh > 0 ? d->partialFirstRow / mh : 0;
    state->mainController->imcuRowCtr = static_cast<uint32_t>(row);
    state->scaledRow = static_cast<uint16_t>(mh * row);
    endRow = d->partialFirstRow + d->partialRows;
  } else if (d->partial) {
    controller = TELVJ_ProcessDataPartial;
  }
  return TELVJ_RunRowLoop(state, controller, endRow);
}
