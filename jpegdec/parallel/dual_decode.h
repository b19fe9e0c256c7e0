/* Two-thread decoding of a whole sequential full-size frame: the upper
   part on the calling thread publishes its entropy position row by row,
   the lower part on a second thread takes it over instead of reading the
   stream from the start. Plain C. */
#ifndef PELM_JPEGDEC_DUAL_DECODE_H
#define PELM_JPEGDEC_DUAL_DECODE_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"

PELM_EXTERN_C_BEGIN

/* Decodes a created and parsed decoder info over a memory input into out
   (outW x outH, the image's own size, no turn) with the hand-off between
   two threads. A second thread that cannot be started decodes its part on
   the calling thread afterwards. Any other request is decoded on one
   thread by ZAVROTELV_DecodeJPEG. 1 or 0, as ZAVROTELV_DecodeJPEG. */
int32_t TELVJ_DecodeHandOff(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH);

/* First output row of the lower part of a hand-off decode of d, 0 when the
   frame is too small to be split. */
int32_t TELVJ_HandOffSplitRow(const TELV_DecInfo* d);

/* Ends an iMCU row that a window decoder passes over without reading it
   (the partner of a hand-off is already past it): the row counters move
   on as after a decoded row. 100, or 101 after the last row. */
int32_t TELVJ_PassOverImcuRow(TELVJ_DecoderInfo* state);

/* The entropy position of state into root's hand-off block, and back from
   it into another state (the chunk re-read through that state's own
   stream); the caller holds root's jobMutex. Load: 1, or 0 when the
   published position lies outside the stream. */
void TELVJ_PublishHandOff(TELV_DecInfo* root, const TELVJ_DecoderInfo* state);
int32_t TELVJ_LoadHandOff(const TELV_DecInfo* root, TELVJ_DecoderInfo* state);

/* Clears root's hand-off block under its jobMutex and names the partner
   whose stop flag the lower part reads (NULL for none). */
void TELVJ_ClearHandOff(TELV_DecInfo* root, TELV_DecInfo* partner);
/* Unlinks a part's or worker's child decoder info from its root and
   destroys it; NULL is ignored. */
void TELVJ_DestroyPartChild(TELV_DecInfo* child);

/* Decodes a created and parsed decoder info over a memory input into out
   with two row-claiming workers (dualdecode_jpeg), at the image's size.
   Requests whose output stage cannot pass over rows, and
   any decode a worker fails, are decoded on one thread by
   ZAVROTELV_DecodeJPEG. 1 or 0, as ZAVROTELV_DecodeJPEG; *byWorkers (when
   not NULL) 1 when the workers decoded it. */
int32_t TELVJ_DecodeRowClaim(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t* byWorkers);

/* Run by the frame decode master in place of its row loop when the
   decoder info carries a worker's job: the worker over the set-up state;
   its last controller result. */
int32_t TELVJ_RunDualJob(TELVJ_DecoderInfo* state, int32_t resize);

PELM_EXTERN_C_END

#endif
