/* Compress queue: RGBA images compressed into PelmJPEG streams at once or on
   a process-wide pool of three workers, with result callbacks delivered one
   at a time in the order in which the jobs were submitted; and a plain
   baseline encode of an RGBA image. */
#ifndef PELM_COMPRESS_QUEUE_H
#define PELM_COMPRESS_QUEUE_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_threadpool.h"

PELM_EXTERN_C_BEGIN

/* What a finished job reports. A record of the caller may start with these
   fields and carry more after them. */
typedef struct PelmCompressResult {
  uint8_t* buffer;    /* the stream (a block of the C library's allocator, the
                         caller's to free; may be NULL after a failure) */
  int32_t size;       /* bytes of the stream; 0: the job failed */
  uint32_t jobNumber; /* submission number */
} PelmCompressResult;

typedef void (*PelmCompressFn)(PelmCompressResult* ctx);

/* Allocated and freed by the caller; it must stay alive until its call has
   run. The library writes ctx's three fields, then calls fn(ctx). */
typedef struct PelmCompressCallback {
  PelmCompressFn fn;
  PelmCompressResult* ctx;
} PelmCompressCallback;

/* A callback record from the C library's allocator with the non-zero
   arguments filled in (NULL when memory runs out); free it with free(). */
PELM_EXPORT PelmCompressCallback* initTask(PelmCompressFn fn, PelmCompressResult* ctx);

/* The queue's pool with `threads` workers, made when there is none yet;
   the running pool otherwise. NULL on failure. spare is not read. */
PELM_EXPORT zavro_threadpool* _initPelmCorePool(int32_t threads, uint32_t spare);
/* _initPelmCorePool(3, 1), whatever the arguments. */
PELM_EXPORT zavro_threadpool* initPelmCorePool(uint32_t a, uint32_t b);
/* Runs every queued job and callback, joins the workers and frees the pool
   (the queue's or any other); the next background request makes a new
   queue, numbered from 0 again. Must not be called from a callback. */
PELM_EXPORT void releaseCorePool(zavro_threadpool* pool);

/* Compresses an RGBA8888 image (rows stride >= 4 * width bytes apart).
   outBuf / outSize may be NULL; *outBuf NULL asks for a new buffer of
   *outSize bytes (0: max(width * height, 4096)); a caller buffer must be a
   block of the C library's allocator of *outSize > 0 bytes, handed over to
   the library (it may be replaced). sync = 1: done at once, *outBuf and
   *outSize receive the stream, cb (optional) is called, 1 when a stream was
   written, 0 otherwise. Otherwise the job is queued and 1 returned once
   accepted (0: refused, nothing happens); the image must stay unchanged
   until the job's callback, which every accepted job gets, in submission
   order, with size 0 when it failed. The stream reaches the caller only
   through the callback. userWord is kept with the job. */
PELM_EXPORT uint32_t compressToJPEG(const uint8_t* rgba, int32_t width, int32_t height, int32_t stride,
                                    uint8_t** outBuf, int32_t* outSize, uint32_t userWord, uint32_t sync,
                                    PelmCompressCallback* cb);

/* Baseline JPEG of an RGBA8888 image (via I420) into *outBuf, a block of the
   C library's allocator of *outSize > 0 bytes that may be replaced; quality
   limited to 0..100. The stream's size, 0 on failure. */
PELM_EXPORT int32_t _compressToJPEG(const uint8_t* rgba, int32_t width, int32_t height, int32_t stride,
                                    uint8_t** outBuf, int32_t* outSize, int32_t quality);

PELM_EXTERN_C_END

#endif
