// The row-iteration calls (fixed results, no work: decoding goes through
// the whole-image and band calls) and the query of the saved mid points.
#include "pelm_jpegiter.h"

#include <climits>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"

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

namespace {

// MCU height of the frame a mid point was saved on: the kept decoder
// state's, else the decoder info's own record of the frame (the decode
// frees its state before it returns, while the mid points stay).
int32_t McuHeightFor(const TELV_DecInfo* d, const TELVJ_DecoderInfo* st, const TELVJ_MidPoint* mp) {
  if (st) return st->mcuHeight;
  if (mp->frameWidth != d->imageWidth || mp->frameHeight != d->imageHeight) return 0;
  return d->maxVSampling > 0 && d->maxVSampling <= 4 ? d->maxVSampling * 8 : 0;
}

}  // namespace

int32_t ZAVROTELV_GetJPEGMidPoint(TELV_DecInfo* d, int32_t divisor, int32_t n) {
  if (!d) return 0;
  if (n == 0) n = 1;
  // The decoder info holds five entries whatever midPointsWanted says.
  if (n < 1 || n > TELV_DECINFO_MAX_MIDPOINTS || d->midPointsWanted < n) return 0;
  if (!d->midPoints[n - 1]) return 0;
  TELVJ_DecoderInfo* st = d->jpegState;
  if (st && st->markerState && st->markerState->frameKind != TELVJ_FRAME_PROGRESSIVE && !st->snapshots)
    st->snapshots = static_cast<TELVJ_EntropySnapshot**>(_createEntropyState(st));
  const TELVJ_MidPoint* mp = d->midPoints[n - 1];
  if (!mp || divisor == 0) return 0;
  const int64_t row = static_cast<int64_t>(mp->mcuRowCounter) * McuHeightFor(d, st, mp);
  const int64_t q = row / divisor;
  return q > INT32_MAX || q < INT32_MIN ? 0 : static_cast<int32_t>(q);
}
