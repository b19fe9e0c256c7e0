/* The frame decode master's shared pieces: the skip phase and row loop that
   every road runs, the release of a state, and the entry points of the roads
   that live in their own files (scaled and progressive). Plain C. */
#ifndef PELM_JPEGDEC_DECODE_FRAME_H
#define PELM_JPEGDEC_DECODE_FRAME_H

#include <stdint.h>

#include "jpegdec/jpegdec.h"
#include "pelm_jpegdec.h"

PELM_EXTERN_C_BEGIN

/* Returned by a road that has already released the state after a failure:
   the frame decode then returns 201 without running its tail. */
#define TELVJ_ROAD_RELEASED (-1)

/* Calls the controller until the rows it reports add up to skipRows, with
   rowStep 0 so that the discarded rows all land on the first output row.
   The rows are not added to scaledRow: scaledRow counts the rows of the
   cropped image, so the row loop still runs rowLimit rows after these.
   200, or 201 when the controller returned 101 or 201 (the caller then
   releases the state and fails). */
int32_t TELVJ_RunSkipPhase(TELVJ_DecoderInfo* state, TELVJ_RowControllerFn controller);

/* The common row loop: until scaledRow reaches rowLimit, call the
   controller and add its rows to scaledRow; stop on 201, on 101 or when
   scaledRow reaches endRow. Returns the last controller result (0 when no
   call was made). A controller that delivers no row for many calls in a
   row ends the loop with 201, so a stuck decode can never spin. */
int32_t TELVJ_RunRowLoop(TELVJ_DecoderInfo* state, TELVJ_RowControllerFn controller, int32_t endRow);

/* TELVJ_DeleteDecoderInfo and the free of the record. NULL is ignored. */
void TELVJ_ReleaseState(TELVJ_DecoderInfo* state);

/* Progressive roads of the frame decode (pre-scan of up to 30 scans and
   the 1/8 first-scan road, with their skip phase and row loop), defined by
   the progressive family. Returns the road's result (100, 101 or 201) for
   the frame decode's tail, or TELVJ_ROAD_RELEASED when it failed after
   releasing the state. Until that family is linked in, progressive frames
   are refused (error 5). */
int32_t TELVJ_DecodeProgressiveFrame(TELV_DecInfo* decInfo, TELVJ_DecoderInfo* state,
                                     TELVJ_DecodeRequest* request);

/* A callback input read whole into a buffer the decoder info owns (kind 5),
   for the roads that seek back into it; any other input is left as it is.
   Called between the start of decompression and the first entropy-coded
   byte. 200, or 201 without memory. */
int32_t TELVJ_LoadCallbackInput(TELVJ_DecoderInfo* state);

PELM_EXTERN_C_END

#endif
