// Start of an iMCU row in the coefficient controller: how many MCU rows the
// next iMCU row holds and where decoding of it begins.
#include "jpegdec/jpegdec.h"

void TELVJ_SetupiMcu(TELVJ_DecoderInfo* state) {
  if (!state || !state->coefController) return;
  TELVJ_CoefController* cc = state->coefController;
  if (state->componentsInScan > 1) {
    cc->mcuRowsPerImcu = 1;
  } else {
    const TELVJ_ComponentInfo* comp = state->scanComponents[0];
    if (!comp) {
      cc->mcuRowsPerImcu = 1;
    } else if (state->inputImcuRow < state->imcuRows - 1) {
      cc->mcuRowsPerImcu = comp->vSampling;
    } else {
      // The last iMCU row holds only the block rows left in the component.
      cc->mcuRowsPerImcu = static_cast<uint32_t>(comp->lastRowHeight);
    }
  }
  cc->mcuCtr = 0;
  cc->mcuVertOffset = 0;
}
