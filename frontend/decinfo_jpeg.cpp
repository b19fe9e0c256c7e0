// Release of a JPEG decoder state kept on a decoder info. Kept apart from
// decinfo.cpp so that users of the decoder info alone do not pull in the
// JPEG decoder.
#include "pelm_decinfo.h"

int32_t ZAVROTELV_DestroyJpegInfo(TELV_DecInfo* decInfo) {
  if (!decInfo) return 0;
  // Leaves the error word alone.
  TELVJ_DestroyJpegInfo(decInfo);
  return 1;
}
