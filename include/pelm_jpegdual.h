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

/* ---- Two-thread decoding: the entropy-position hand-off between a thread
   that decodes the upper part of the image and one that decodes the lower
   part, and the further decode loops (jpegdec/parallel/dual_decode.cpp). --------- */

/* Hand-off results. */
#define TELVJ_HANDOFF_PUBLISHED 301 /* the upper thread published its position */
#define TELVJ_HANDOFF_NOTHING 302   /* nothing published (or publishing stopped) */
#define TELVJ_HANDOFF_PASSED 303    /* the partner is already past this row: pass over it */
#define TELVJ_HANDOFF_LOADED 304    /* the partner's position was loaded */
#define TELVJ_HANDOFF_ABOVE 305     /* the partner is still above this row */

/* Called at the start of every iMCU row of a window decode. With the
   decoder info's handOffMode 1 it publishes the row's entropy position in
   the root's hand-off block (while the row lies in the upper half); with 2
   it compares its row with the published one and loads that position when
   they meet. Everything is read and written under the root's jobMutex.
   201 when the decoder info has no parent or the root no handOffPartner. */
PELM_EXPORT int32_t TELVJ_LookUpOtherThread(TELVJ_DecoderInfo* state);
/* One iMCU row entropy-decoded through TELVJ_SkipMcuDual without output:
   100, 101 (past the window, the last row, or input ending within the
   last 15 rows) or 102. rowList is not read. */
PELM_EXPORT int32_t TELVJ_SkipSingleiMcu(TELVJ_DecoderInfo* state, uint8_t*** rowList);
/* Decode loops over a set-up state, until endRow or the end of the frame;
   the last controller result. Nowait: 0 unless the frame is sequential,
   then the scaled controller when resize is set, else the full-size one.
   Nto1: 201 unless sequential, then the scaled or the window controller.
   8to1: marks a two-thread decode on the decoder info (dualThreads 2 when
   0) and DC-only rows when its dcOnly is set, 0 unless sequential, then the
   scaled controller. The unnamed words are not read. */
PELM_EXPORT int32_t TELVJ_Decode_Dualcore_Nowait(void* unused0, void* unused1, TELVJ_DecoderInfo* state,
                                                 int32_t endRow, int32_t resize);
PELM_EXPORT int32_t TELVJ_Decode_Dualcore_Nto1(void* unused0, void* unused1, TELVJ_DecoderInfo* state,
                                               int32_t endRow, int32_t resize);
PELM_EXPORT int32_t TELVJ_Decode_Dualcore_8to1(TELV_DecInfo* decInfo, void* unused, TELVJ_DecoderInfo* state,
                                               int32_t endRow);

/* ---- The row-claiming worker (jpegdec/parallel/dual_worker.cpp): two workers,
   each with its own decoder state and stream over the same input, go down
   the frame's iMCU rows together; a worker claims a free row and writes
   it, and passes over a row the other one claimed (decoding its entropy
   data without output), or, when the other one is further down, takes
   its entropy position over and passes over the rows up to it without
   reading them. ------------------------------------------------------- */

/* The argument of dualdecode_jpeg. */
typedef struct TELVJ_DualJob {
  TELVJ_DecoderInfo* state; /* the worker's set-up decoder state */
  TELV_DecInfo* shared;     /* whose jobMutex and hand-off block both workers use */
  int32_t* rowClaims;       /* per scaled row: 0 free, 1 claimed, other values end the worker */
  int32_t spare;            /* entries of rowClaims; 0: one per scaled row of the state */
  int32_t resize;           /* 1: the scaled row controller */
} TELVJ_DualJob;

/* Worker body: claims, writes and passes over iMCU rows until the frame is
   done, a controller fails or a claim value other than 0 and 1 is met.
   Rows are claimed at the state's scaledRow when the row begins; each
   worker publishes its entropy position and row counters after every row
   it wrote. A state whose output stage cannot pass over rows without
   writing them (no fast writer) decodes nothing. Returns 0. */
PELM_EXPORT int32_t dualdecode_jpeg(TELVJ_DualJob* job);
/* Row controllers of the worker: one iMCU row per call, written (skip 0)
   or entropy-decoded without output (skip 1). A row group is written or
   not by its own iMCU row's claim, also the last one of a row, which the
   full-size controller writes during the next call. scaledRow is advanced
   by the controller itself. 100, 101 after the last row, 201 on failure. */
PELM_EXPORT int32_t TELVJ_ProcessMCU(TELVJ_DecoderInfo* state, void* work, uint32_t* rows, uint32_t maxRows,
                                     int32_t skip);
PELM_EXPORT int32_t TELVJ_ProcessDataMCU_resize(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                                uint32_t maxRows, int32_t skip);

PELM_EXTERN_C_END

#endif
