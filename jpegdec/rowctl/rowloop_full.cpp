// The decode loop of the sequential full-size road (TELVJ_Decode_Dualcore_1to1)
// in its single-thread form: it runs the row controller that fits the state
// over the frame on the calling thread (the two-thread hand-off has its own
// driver, jpegdec/parallel/dual_decode.cpp).
#include "jpegdec/decode_frame.h"
#include "jpegdec/jpegdec.h"
#include "pelm_pdecode.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"

int32_t TELVJ_Decode_Dualcore_1to1(void* unused0, void* unused1, TELVJ_DecoderInfo* state, int32_t endRow) {
  (void)unused0;
  (void)unused1;
  if (!state || !state->decInfo || !state->mainController) return TELVJ_FAIL;
  const TELV_DecInfo* d = state->decInfo;
  TELVJ_RowControllerFn controller = TELVJ_ProcessData;
  // A region decode is a window decode over the map's snapshots, started
  // at the first iMCU row its window needs.
  if (state->regionRole != 0) TELVJ_RegionJump(state);
  if (d->partial) controller = TELVJ_ProcessDataPartial;
  if (TELVJ_IsRegionState(state)) controller = TELVJ_ProcessDataRegion;
  return TELVJ_RunRowLoop(state, controller, endRow);
}
