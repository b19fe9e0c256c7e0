/* Row-iteration calls of JPEG decoding. They do no work in this library:
   each returns a fixed success value whatever it is given, so that callers
   written against the iteration interface link and go on. Decode with
   ZAVROTELV_DecodeJPEG or ZAVROTELV_PDecodeJPEG instead. */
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

PELM_EXTERN_C_END

#endif
