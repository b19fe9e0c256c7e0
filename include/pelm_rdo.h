/* Rate-distortion choice of quantisation tables from coefficient histograms:
   the request record, the one-call form, and the job calls that keep the
   computed curves alive so that further targets are answered without
   recomputing them. */
#ifndef PELM_RDO_H
#define PELM_RDO_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* The job block made by _optimizeRateDistortion (two jobs, luma then
   chroma). Its contents are the library's own. */
typedef struct PelmRdoJob PelmRdoJob;

/* One optimisation request; zero it, then fill what applies. */
typedef struct PelmRdoRequest {
  uint32_t reserved0;
  int32_t* refLuma;   /* reference tables: the base of a rate-percent target */
  int32_t* refChroma;
  uint32_t* lumaOut;  /* in: current tables; out: the chosen ones (natural order) */
  uint32_t* chromaOut;
  uint32_t reserved1[3];
  uint8_t* samples;       /* carried for the drivers, not read here */
  int16_t* coefficients;  /* carried for the drivers, not read here */
  int32_t blocksPerMcu;   /* 1 (grey) optimises luma only */
  int32_t width, height;  /* pixels */
  int32_t chromaH, chromaV; /* chroma subsampling factors (2, 2 for 4:2:0) */
  uint32_t reserved2[4];
  uint32_t predictSize;   /* size target met by scaled standard tables */
  int32_t mcuCols, mcuRows;
  int32_t threads;        /* budget: 1 all on the caller; 0 or less as 8 */
  uint32_t reserved3;
  double startQuality;
  double sizeTarget;      /* bytes (0 none) */
  double ratePercent;     /* percent of the reference tables' rate (0 none) */
  double psnrTarget;      /* dB (0 none) */
  int32_t fixed;          /* without a target, search every quantiser 1..255 */
  int32_t baseSet;        /* base table pair 0..8 of the caller */
  double maxBpp;          /* rate axis limit in bits per coefficient (0: 50) */
  int32_t unitsPerBpp;    /* rate steps per bit per coefficient (0: 500) */
  int32_t units;          /* 1 or 2 (0 or less: 2) */
  CoefHistogram** histograms; /* luma records, then chroma records (64 each) */
  uint32_t reserved4;
} PelmRdoRequest;

/* Runs the optimisation and writes the chosen tables into lumaOut and
   chromaOut. Returns the job block, to be passed to retryOptimize and
   releaseJob and then freed with ZAVROTELV_OsFree; NULL on failure (bad
   request or out of memory), with the request's tables untouched. */
PELM_EXPORT PelmRdoJob* _optimizeRateDistortion(PelmRdoRequest* req);

/* Answers the request's current target (ratePercent, else psnrTarget, else
   sizeTarget, else the source tables' distortion) from the kept curves and
   writes the tables again. Nothing for a NULL job or request. */
PELM_EXPORT void retryOptimize(PelmRdoJob* job, PelmRdoRequest* req);

/* Frees everything the job block owns, not the block itself. */
PELM_EXPORT void releaseJob(PelmRdoJob* job);

/* _optimizeRateDistortion, releaseJob and the block in one call. Always 0:
   the request's tables carry the result (unchanged on failure). */
PELM_EXPORT int32_t optimizeRateDistortion(PelmRdoRequest* req);

/* An RGB PSNR target on the scale the optimisation works in. */
PELM_EXPORT double translateRGBPsnr(double psnr);

PELM_EXTERN_C_END

#endif
