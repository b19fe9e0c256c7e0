// The row-iteration calls: fixed results, no work (decoding goes through
// the whole-image and band calls).
#include "pelm_jpegiter.h"

#include "jpegdec/jpegdec.h"

int32_t ZAVROTELV_GetCurOutputRow(TELV_DecInfo*, ...) { return 0; }
int32_t ZAVROTELV_AbortJPEGIter(TELV_DecInfo*, ...) { return 1; }
int32_t ZAVROTELV_InitJPEGIter(TELV_DecInfo*, ...) { return 1; }
int32_t ZAVROTELV_PrepareJPEGIter(TELV_DecInfo*, ...) { return 1; }
int32_t ZAVROTELV_DecodeJPEGIter(TELV_DecInfo*, ...) { return 1; }
int32_t ZAVROTELV_DecodeJPEGMidpIter4KRP(TELV_DecInfo*, ...) { return 1; }
int32_t ZAVROTELV_DecodeJPEGIter4KRP(TELV_DecInfo*, ...) { return 1; }
int32_t TELVJ_JPEGDecIterInit(TELVJ_DecoderInfo*, ...) { return 1; }
int32_t TELVJ_DecodeImageIterInit(TELVJ_DecoderInfo*, ...) { return TELVJ_OK; }
int32_t TELVJ_JPEGDecIterInitProg(TELVJ_DecoderInfo*, ...) { return TELVJ_OK; }
