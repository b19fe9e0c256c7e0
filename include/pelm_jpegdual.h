/* Two-thread JPEG decoding: the MCU decoders of the two-thread scheme. One
   thread records, per MCU, where in the stream it ended and which DC
   differences it held (TELVJ_DcRecord tables hung on the decoder state by
   their owner, who also frees them); a second thread that starts reading
   elsewhere skips MCUs until its reader stands where a record says, and
   from then on knows which MCU it is at. */
#ifndef PELM_JPEGDUAL_H
#define PELM_JPEGDUAL_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_jpegdec.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Records one MCU into entry dcRecordCount of
   dcRecordTables[dcRecordTableIndex]: decodes its DC differences and passes
   over its AC coefficients. Nothing is written, and 0 returned, when there
   is no table or it already holds dcRecordLimit records. 1 while the table
   has room after this record, 0 once it is full or the MCU failed. blocks
   and the two words are not read. */
PELM_EXPORT int32_t TELVJ_DecodeMcuDualDecodeDC(TELVJ_DecoderInfo* state, int16_t** blocks, int32_t unused0,
                                                int32_t unused1);
/* TELVJ_SkipMcu without restart handling: a restart marker stops the data
   like any marker. blocks is not read. 1, or 0 when the input fails or
   ends. */
PELM_EXPORT int32_t TELVJ_SkipMcuDual(TELVJ_DecoderInfo* state, int16_t** blocks);
/* At snapshot columns while syncPending is set, looks for a record that
   stands where this reader stands; then skips the MCU as above. */
PELM_EXPORT int32_t TELVJ_DecodeMcu_skip_dual(TELVJ_DecoderInfo* state);
/* The synchronisation test while syncPending is set, then the DC-only MCU
   of TELVJ_DecodeMcu_8to1. */
PELM_EXPORT int32_t TELVJ_DecodeMcu_8to1_dual(TELVJ_DecoderInfo* state, int16_t** blocks);
/* TELVJ_DecodeMcu that fails (0) instead of decoding zeros once data ran
   out into a marker; stores coefficients up to zigzag position Se and
   starts after a pending EOB run. */
PELM_EXPORT int32_t TELVJ_DecodeMcu_1to1_dual(TELVJ_DecoderInfo* state, int16_t** blocks);

PELM_EXTERN_C_END

#endif
