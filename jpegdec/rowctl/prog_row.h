// Row forms of the plain progressive AC decoders (jpegdec/entropy/prog_ac.cpp), for
// the progressive row controller: the MCUs of one iMCU row of a one-block
// scan without a restart interval, decoded in one call so that the bit state
// stays in registers from MCU to MCU.
#ifndef PELM_JPEGDEC_PROG_ROW_H
#define PELM_JPEGDEC_PROG_ROW_H

#include <stdint.h>

#include "jpegdec/jpegdec.h"

// `count` MCUs from the state's mcuColumn on, the block of MCU i at
// block + i * step. Each MCU is handled, and the state left, as one call of
// TELVJ_ProgDecodeMcu_AC (TELVJ_ProgDecodeMcuRefine_AC) per MCU would handle
// and leave it, mcuColumn included. The number of MCUs handled before the
// first that failed; count when none failed.
int32_t TELVJ_ProgDecodeRow_AC(TELVJ_DecoderInfo* state, int16_t* block, int32_t step, int32_t count);
int32_t TELVJ_ProgDecodeRowRefine_AC(TELVJ_DecoderInfo* state, int16_t* block, int32_t step, int32_t count);

#endif
