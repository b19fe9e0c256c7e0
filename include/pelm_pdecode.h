/* JPEG decoding of one image on several threads: horizontal bands decoded
   by child decoders into their own rows of the caller's buffer, from mid
   points saved by the calling thread, from restart-interval boundaries or
   in two parts. The bytes equal those of ZAVROTELV_DecodeJPEG. */
#ifndef PELM_PDECODE_H
#define PELM_PDECODE_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Argument of one band thread (twelve words). */
typedef struct TELVJ_DecodeThreadArg {
  TELV_DecInfo* decInfo;
  uint8_t* output;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t sampleSize;
  int32_t x2;
  int32_t y2;
  int32_t width2;
  int32_t height2;
  int32_t band;
} TELVJ_DecodeThreadArg;

/* Decodes into out (outW x outH, the same request as ZAVROTELV_DecodeJPEG)
   on several threads when the image is large enough, else on the calling
   thread. minSample: the smallest sample size the caller accepts. 1 or 0
   (reason in gZAVROTELV_Error); a band that fails makes the call fail. Only
   path and memory inputs are threaded. Threaded (here and in the two calls
   below), the decoder info's row check runs on the calling thread only,
   with the rows of the whole image done so far (the last call has the last
   row); a 0 from it stops every band and the call fails with code 3, as on
   one thread. */
PELM_EXPORT int32_t ZAVROTELV_PDecodeJPEG(TELV_DecInfo* decInfo, uint8_t* out, int32_t outW, int32_t outH,
                                          int32_t minSample);
/* Bands starting at restart-interval boundaries, one thread each (up to
   threadCount, default 4). A file without restart markers is decoded on
   the calling thread. 1 or 0. */
PELM_EXPORT int32_t ZAVROTELV_PDecodeJPEG_RST(TELV_DecInfo* decInfo, uint8_t* out, int32_t outW, int32_t outH,
                                              int32_t sample);
/* The top 60 % of the rows (down to a multiple of 16) on one more
   thread, the rest on the calling thread. 1 or 0. */
PELM_EXPORT int32_t ZAVROTELV_PDecodeJPEG_No_RST(TELV_DecInfo* decInfo, uint8_t* out, int32_t outW,
                                                 int32_t outH, int32_t sample);

/* A child decoder info over the parent's input decoding the window
   (x, firstRow, width, rows) at sampleSize: memory is shared, a path is
   opened again and must still be the parent's file (device, inode, size).
   Null when the input cannot be shared (caller FILE or callbacks, a path
   that now names another file) or creation fails. */
PELM_EXPORT TELV_DecInfo* TELVJ_CreateTemporaryDecInfo(TELV_DecInfo* parent, int32_t x, int32_t firstRow,
                                                       int32_t width, int32_t rows, int32_t sampleSize);
/* A child over a new input of the given kind (ZAVROTELV_CreateDecInfo);
   the caller sets its window. */
PELM_EXPORT TELV_DecInfo* TELVJ_CreateTemporaryDecInfoWithIIO(TELV_DecInfo* parent, int32_t kind, void* source,
                                                              int32_t size);

/* Argument of one band task of the pool road. */
typedef struct TELVJ_DecodeSubTask {
  TELV_DecInfo* root;
  uint8_t* output;
  int32_t width;
  int32_t height;
  int32_t band;
  TELV_DecInfo* child; /* made on the calling thread; null for decodeSub */
  int32_t owned;       /* the record is freed (ZAVROTELV_OsFree) by the task */
} TELVJ_DecodeSubTask;

/* A band worker over the root's band table (bandJobs, bandCount): decodes
   band task->band, then every bandThreads-th band after it, each through a
   child decoder info that starts from the band's mid point. It waits
   (1-microsecond sleeps) for a band's mid point to be published in its job
   and gives up when the root's runResult becomes 0 or the dispatcher has
   passed the band without leaving one. Mid points are taken from the jobs
   under the root's jobMutex, so a publisher that stores them under that
   mutex hands each to exactly one worker. Stops after a band whose decode
   fails (runResult 0); the highest band index decoded goes into
   bandHighWater. Frees the task when owned; returns 0. */
PELM_EXPORT int32_t decodeSub(TELVJ_DecodeSubTask* task);

/* Band thread bodies: ZAVROTELV_DecodeJPEG of the argument's decoder info
   at its outputWidth x outputHeight; 1 when it succeeded, else 0. */
PELM_EXPORT int32_t decode_jpeg(TELVJ_DecodeThreadArg* arg);
PELM_EXPORT int32_t decode_jpeg2(TELVJ_DecodeThreadArg* arg);
/* Fills the argument record when arg, d and out are all set. */
PELM_EXPORT void set_parameter(TELVJ_DecodeThreadArg* arg, TELV_DecInfo* d, uint8_t* out, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t sample, int32_t index);

/* Row controller and iMCU-row decoders of window decoding (bands of the
   whole width and windows of any width). */
PELM_EXPORT int32_t TELVJ_ProcessDataPartial(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                             uint32_t maxRows);
PELM_EXPORT int32_t TELVJ_PartialDecodeSingleiMcu(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_PartialDecodeSingleiMcu_Coeff(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_PartialDecodeSingleiMcu_resize(TELVJ_DecoderInfo* state, uint8_t*** rowList);

PELM_EXTERN_C_END

#endif
