/* Row-iteration calls of JPEG decoding and the mid-point query. The
   iteration calls do no work in this library: each returns a fixed success
   value whatever it is given, so that callers written against the iteration
   interface link and go on. Decode with ZAVROTELV_DecodeJPEG or
   ZAVROTELV_PDecodeJPEG instead. */
#ifndef PELM_JPEGITER_H
#define PELM_JPEGITER_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Always 0. */
PELM_EXPORT int32_t ZAVROTELV_GetCurOutputRow(TELV_DecInfo* decInfo, ...);
/* Always 1. */
PELM_EXPORT int32_t ZAVROTELV_AbortJPEGIter(TELV_DecInfo* decInfo, ...);
PELM_EXPORT int32_t ZAVROTELV_InitJPEGIter(TELV_DecInfo* decInfo, ...);
PELM_EXPORT int32_t ZAVROTELV_PrepareJPEGIter(TELV_DecInfo* decInfo, ...);
PELM_EXPORT int32_t ZAVROTELV_DecodeJPEGIter(TELV_DecInfo* decInfo, ...);
PELM_EXPORT int32_t ZAVROTELV_DecodeJPEGMidpIter4KRP(TELV_DecInfo* decInfo, ...);
PELM_EXPORT int32_t ZAVROTELV_DecodeJPEGIter4KRP(TELV_DecInfo* decInfo, ...);
PELM_EXPORT int32_t TELVJ_JPEGDecIterInit(TELVJ_DecoderInfo* state, ...);
/* Always 200 (the decoder's set-up success code). */
PELM_EXPORT int32_t TELVJ_DecodeImageIterInit(TELVJ_DecoderInfo* state, ...);
PELM_EXPORT int32_t TELVJ_JPEGDecIterInitProg(TELVJ_DecoderInfo* state, ...);

/* The source row at which mid point n (from 1; 0 counts as 1) of the last
   decode on decInfo was saved (decInfo->midPointsWanted asks for up to 5),
   divided by divisor (truncating). 0 when that mid point was not asked for
   or not saved, n is outside 1..5, divisor is 0, or the row is unknown. */
PELM_EXPORT int32_t ZAVROTELV_GetJPEGMidPoint(TELV_DecInfo* decInfo, int32_t divisor, int32_t n);

PELM_EXTERN_C_END

#endif
