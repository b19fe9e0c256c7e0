/* The upsampler state and the main sample buffer with its two wrap-around
   row lists, and the row-group step between the inverse DCTs and the
   output converters. Plain C. */
#ifndef PELM_JPEGDEC_UPSAMPLE_H
#define PELM_JPEGDEC_UPSAMPLE_H

#include <stdint.h>

#include "jpegdec/jpegdec.h"

PELM_EXTERN_C_BEGIN

/* Upsampler state (zero-filled at the state's `upsampler`). */
struct TELVJ_Upsampler {
  uint8_t hExpand[4];        /* integral upsampler repeat factors, by component index */
  uint8_t vExpand[4];
  int32_t nextRowOut;        /* next colour-buffer row to convert; maxVSampling when used up */
  int32_t rowsToGo;          /* rows still allowed out; starts at imageHeight */
  int32_t rowGroupHeight[4]; /* input rows of each component per row group */
  uint8_t** colorBuf[4];     /* rows the converter reads (maxVSampling per component) */
  TELVJ_UpsampleFn upsample[4];
};

/* Main controller (zero-filled at the state's `mainController`). The first
   six fields are driven by the row controllers. */
struct TELVJ_MainController {
  uint32_t bufferFull;      /* an iMCU row is decoded into the current list and not consumed */
  uint8_t whichBuffer;      /* row list in use, 0 or 1 */
  uint8_t contextState;     /* 0 prepare an iMCU row, 1 its row groups, 2 postponed last group */
  uint32_t rowGroupsAvail;
  uint32_t imcuRowCtr;
  uint32_t rowGroupCtr;
  /* Two arrays of componentCount row-pointer lists, one allocation of
     componentCount * 2 pointers; rowLists[1] == rowLists[0] + componentCount. */
  uint8_t*** rowLists[2];
  uint8_t** sampleBuffers[4];  /* the IDCTs write into these (TELVJ_AllocSampleArry) */
  uint8_t** rowListBlocks[4];  /* per component the block holding both its lists */
  int32_t alignOffsets[4];     /* alignment pads of sampleBuffers, for freeing */
};

/* Column masks of the window writers, by columnMaskIndex (a sample size or
   one of the codes 16..22 that TELVJ_InitUpsampler stores). */
#define TELVJ_COLUMN_MASK_H2 16     /* fast kinds H2V2, H2V1: 16-pixel MCUs */
#define TELVJ_COLUMN_MASK_H1 17     /* fast kinds H1V2, 4:4:4: 8-pixel MCUs */
#define TELVJ_COLUMN_MASK_CMYK_H2 18
#define TELVJ_COLUMN_MASK_CMYK_H1 19
#define TELVJ_COLUMN_MASK_ONEPASS_2 20  /* one-pass decoding at 1/2 */
#define TELVJ_COLUMN_MASK_ONEPASS_4 21  /* at 1/4 */
#define TELVJ_COLUMN_MASK_ONEPASS_8 22  /* at 1/8 */
#define TELVJ_COLUMN_MASK_WHOLE_ROWS 23 /* sequential windows: rows at the whole row's columns */

/* Rows-per-call alignment of a window's first row, by fastPathKind. */
extern const int32_t TELVJ_RowMaskTbl[5];

/* TELVJ_InitUpsampler, TELVJ_SetupUpsample, TELVJ_SkipRowUpsample and the
   upsample functions are declared in pelm_jpegdec.h. */

PELM_EXTERN_C_END

#endif
