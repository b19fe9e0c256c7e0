// Compress queue: RGBA images compressed at once or on a process-wide pool
// of workers, whose results are handed to the callers' callbacks one at a
// time, in submission order, through a thread-less pool in ordered mode.
#include "pelm_compress_queue.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jpegenc/codec_error.h"
#include "pelm/driver/compress_queue.h"
#include "pelm/source/source.h"
#include "pelm/driver/transform.h"
#include "pelm_convert.h"
#include "pelm_encode_api.h"
#include "pelm_jpegenc.h"
#include "pelm_os.h"
#include "pelm_recompress.h"

namespace {

constexpr int32_t kDefaultCapacity = 4096;
constexpr int32_t kLevel = 0xFF03;

struct CoreQueue;

// One request. The first three fields are laid out as the ordered pool's
// argument records are, so that the job itself is queued there for its
// callback: the sequence number is the job number.
struct PelmCompressJob {
  uint8_t* buffer;    // growable block of the C allocator
  int32_t capacity;   // its size; after the conversion, the stream's size
  uint32_t jobNumber;
  int32_t width, height;
  uint32_t userWord;
  int32_t stride;
  const uint8_t* rgba;
  PelmCompressCallback* callback;
  CoreQueue* queue;
};
static_assert(offsetof(PelmCompressJob, buffer) == offsetof(zavro_threadpool_ordered_arg, first), "layout");
static_assert(offsetof(PelmCompressJob, capacity) == offsetof(zavro_threadpool_ordered_arg, second), "layout");
static_assert(offsetof(PelmCompressJob, jobNumber) == offsetof(zavro_threadpool_ordered_arg, sequence), "layout");

// The pool with its ordered callback pool (pool->linkedPool) and the state
// of delivery. Jobs number themselves from pool->nextSequence, which only
// gQueueMutex guards (the FIFO pool never reads it).
struct CoreQueue {
  zavro_threadpool* pool;
  pthread_mutex_t mutex;   // guards the fields below
  pthread_cond_t drained;  // delivered grew
  uint32_t delivering;     // a thread is running due callbacks
  uint32_t queuedMeanwhile;  // a result was queued while it did
  uint32_t delivered;      // callbacks run (placeholders included)
};

pthread_mutex_t gQueueMutex = PTHREAD_MUTEX_INITIALIZER;  // guards gQueue and numbering
CoreQueue* gQueue = nullptr;
std::atomic<uint32_t> gSyncNumber{0};
std::atomic<PelmCompressTestHook> gHook{nullptr};
// Set while this thread runs callbacks: it must not wait for deliveries.
thread_local bool tInCallback = false;

bool HasCall(const PelmCompressCallback* cb) { return cb && cb->fn && cb->ctx; }

void Report(PelmCompressCallback* cb, uint8_t* buffer, int32_t size, uint32_t number) {
  cb->ctx->buffer = buffer;
  cb->ctx->size = size;
  cb->ctx->jobNumber = number;
  cb->fn(cb->ctx);
}

// Ordered-pool task: the job's callback (size 0 for a failed job, so that
// its caller can free the buffer), or, without one, the buffer freed, since
// nobody else can reach it. The callback record is the library's once the
// job was accepted: freed here, after delivery.
int32_t DeliverTask(void* arg) {
  PelmCompressJob* job = static_cast<PelmCompressJob*>(arg);
  if (HasCall(job->callback)) {
    tInCallback = true;
    Report(job->callback, job->buffer, job->capacity, job->jobNumber);
    tInCallback = false;
  } else {
    std::free(job->buffer);
  }
  std::free(job->callback);
  ZAVROTELV_OsFree(job);
  return 0;
}

uint32_t OrderedNext(zavro_threadpool* linked) {
  pthread_mutex_lock(&linked->workMutex);
  const uint32_t next = linked->nextSequence;
  pthread_mutex_unlock(&linked->workMutex);
  return next;
}

// Queues the finished job on the ordered pool and runs every callback that
// is due. One thread at a time delivers; a thread that finds another
// delivering leaves its result to it, and the deliverer looks again before
// it stops, so no due callback is left waiting for a later job. Callbacks
// run without the lock, so they may submit new jobs.
void DeliverInOrder(CoreQueue* q, PelmCompressJob* job) {
  zavro_threadpool* linked = q->pool->linkedPool;
  pthread_mutex_lock(&q->mutex);
  // Submission keeps the jobs in flight below the ordered pool's record
  // count, so a record is always free here.
  if (zavro_threadpool_add_task(linked, DeliverTask, job, 0) != 1) {
    pthread_mutex_unlock(&q->mutex);
    DeliverTask(job);
    return;
  }
  if (q->delivering) {
    q->queuedMeanwhile = 1;
    pthread_mutex_unlock(&q->mutex);
    return;
  }
  q->delivering = 1;
  for (;;) {
    q->queuedMeanwhile = 0;
    const uint32_t before = OrderedNext(linked);
    pthread_mutex_unlock(&q->mutex);
    zavro_threadpool_process_task_one(linked);
    pthread_mutex_lock(&q->mutex);
    const uint32_t after = OrderedNext(linked);
    if (after != before) {
      q->delivered += after - before;
      pthread_cond_broadcast(&q->drained);
      continue;
    }
    if (!q->queuedMeanwhile) break;
  }
  q->delivering = 0;
  pthread_mutex_unlock(&q->mutex);
}

int32_t Convert(PelmCompressJob* job) {
  PelmResult r;
  ZvConvertPelmJPEG(&r, job->rgba, job->width, job->height, job->stride, &job->buffer, job->capacity, kLevel, 0, 1);
  return r.size > 0 ? r.size : 0;
}

int32_t ztp_worker(void* arg) {
  PelmCompressJob* job = static_cast<PelmCompressJob*>(arg);
  job->capacity = Convert(job);
  if (PelmCompressTestHook hook = gHook.load()) hook(job->jobNumber, job->capacity);
  DeliverInOrder(job->queue, job);
  return 0;
}

// Under gQueueMutex.
zavro_threadpool* InitLocked(int32_t threads) {
  if (gQueue) return gQueue->pool;
  // A pool without workers would never run a background job.
  if (threads < 1) return nullptr;
  zavro_threadpool* pool = zavro_threadpool_init(threads);
  if (!pool) return nullptr;
  const int64_t records = static_cast<int64_t>(threads) * 2 * pool->recordCount;
  zavro_threadpool* linked =
      records <= ZAVRO_THREADPOOL_MAX_CAPACITY ? _zavro_threadpool_init(0, static_cast<int32_t>(records)) : nullptr;
  CoreQueue* q = static_cast<CoreQueue*>(ZAVROTELV_OsMalloc(sizeof(CoreQueue)));
  bool ok = linked && q;
  if (q) {
    memset(q, 0, sizeof *q);
    const bool m = pthread_mutex_init(&q->mutex, nullptr) == 0;
    const bool c = pthread_cond_init(&q->drained, nullptr) == 0;
    if (!m || !c) {
      if (m) pthread_mutex_destroy(&q->mutex);
      if (c) pthread_cond_destroy(&q->drained);
      ok = false;
    }
  }
  if (!ok) {
    ZAVROTELV_OsFree(q);
    zavro_threadpool_free(linked, 1);
    zavro_threadpool_free(pool, 1);
    return nullptr;
  }
  linked->ordered = 1;
  pool->linkedPool = linked;
  q->pool = pool;
  gQueue = q;
  return pool;
}

// The job record and its output buffer, or NULL (nothing allocated).
PelmCompressJob* NewJob(const uint8_t* rgba, int32_t width, int32_t height, int32_t stride, uint8_t** outBuf,
                        int32_t* outSize, uint32_t userWord, PelmCompressCallback* cb) {
  uint8_t* buffer = outBuf ? *outBuf : nullptr;
  int32_t size = outSize ? *outSize : 0;
  // A caller's buffer of unknown or no size cannot be written into.
  if (buffer && size <= 0) return nullptr;
  if (!buffer) {
    if (size <= 0) {
      const int64_t px = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
      if (px > INT32_MAX) return nullptr;
      size = px > kDefaultCapacity ? static_cast<int32_t>(px) : kDefaultCapacity;
    }
    buffer = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(size)));
    if (!buffer) return nullptr;
  }
  PelmCompressJob* job = static_cast<PelmCompressJob*>(ZAVROTELV_OsMalloc(sizeof(PelmCompressJob)));
  if (!job) {
    if (!outBuf || buffer != *outBuf) std::free(buffer);
    return nullptr;
  }
  memset(job, 0, sizeof *job);
  job->buffer = buffer;
  job->capacity = size;
  job->width = width;
  job->height = height;
  job->userWord = userWord;
  job->stride = stride;
  job->rgba = rgba;
  job->callback = cb;
  return job;
}

void DropJob(PelmCompressJob* job, uint8_t** outBuf) {
  if (!outBuf || job->buffer != *outBuf) std::free(job->buffer);
  ZAVROTELV_OsFree(job);
}

uint32_t RunNow(PelmCompressJob* job, uint8_t** outBuf, int32_t* outSize) {
  job->jobNumber = gSyncNumber.fetch_add(1);
  const int32_t size = Convert(job);
  if (outSize) *outSize = size;
  if (outBuf) *outBuf = job->buffer;
  if (HasCall(job->callback)) Report(job->callback, job->buffer, size, job->jobNumber);
  else if (!outBuf) std::free(job->buffer);
  std::free(job->callback);
  ZAVROTELV_OsFree(job);
  return size > 0 ? 1 : 0;
}

uint32_t Enqueue(PelmCompressJob* job, uint8_t** outBuf) {
  pthread_mutex_lock(&gQueueMutex);
  zavro_threadpool* pool = InitLocked(3);
  CoreQueue* q = pool ? gQueue : nullptr;
  bool ok = q != nullptr;
  if (ok) {
    // Jobs in flight stay below the ordered pool's records, so that every
    // finished job finds one for its callback.
    const uint32_t limit = pool->linkedPool->recordCount;
    pthread_mutex_lock(&q->mutex);
    while (pool->nextSequence - q->delivered >= limit) {
      // A callback waiting here would wait for itself.
      if (tInCallback || pthread_cond_wait(&q->drained, &q->mutex) != 0) {
        ok = false;
        break;
      }
    }
    pthread_mutex_unlock(&q->mutex);
  }
  if (ok) {
    job->queue = q;
    job->jobNumber = pool->nextSequence;
    // Numbered before queuing: the job may be delivered before add_task
    // returns. A refused job gives its number back.
    pool->nextSequence += 1;
    if (zavro_threadpool_add_task(pool, ztp_worker, job, 1) != 1) {
      pool->nextSequence -= 1;
      ok = false;
    }
  }
  pthread_mutex_unlock(&gQueueMutex);
  if (!ok) {
    DropJob(job, outBuf);
    return 0;
  }
  return 1;
}

}  // namespace

void pelm_compress_queue_set_hook_for_test(PelmCompressTestHook hook) { gHook.store(hook); }

PelmCompressCallback* initTask(PelmCompressFn fn, PelmCompressResult* ctx) {
  PelmCompressCallback* cb = static_cast<PelmCompressCallback*>(std::calloc(1, sizeof(PelmCompressCallback)));
  if (!cb) return nullptr;
  if (fn) cb->fn = fn;
  if (ctx) cb->ctx = ctx;
  return cb;
}

zavro_threadpool* _initPelmCorePool(int32_t threads, uint32_t /*spare*/) {
  pthread_mutex_lock(&gQueueMutex);
  zavro_threadpool* pool = InitLocked(threads);
  pthread_mutex_unlock(&gQueueMutex);
  return pool;
}

zavro_threadpool* initPelmCorePool(uint32_t, uint32_t) { return _initPelmCorePool(3, 1); }

void releaseCorePool(zavro_threadpool* pool) {
  // From a callback this would join the worker it runs on.
  if (!pool || tInCallback) return;
  pthread_mutex_lock(&gQueueMutex);
  CoreQueue* q = gQueue && gQueue->pool == pool ? gQueue : nullptr;
  if (q) gQueue = nullptr;
  pthread_mutex_unlock(&gQueueMutex);
  // The workers finish every queued job, and each delivers what is due, so
  // nothing is left in the ordered pool when it is freed with this one.
  zavro_threadpool_free(pool, 1);
  if (q) {
    pthread_mutex_destroy(&q->mutex);
    pthread_cond_destroy(&q->drained);
    ZAVROTELV_OsFree(q);
  }
}

uint32_t compressToJPEG(const uint8_t* rgba, int32_t width, int32_t height, int32_t stride, uint8_t** outBuf,
                        int32_t* outSize, uint32_t userWord, uint32_t sync, PelmCompressCallback* cb) {
  PelmCompressJob* job = NewJob(rgba, width, height, stride, outBuf, outSize, userWord, cb);
  if (!job) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  return sync == 1 ? RunNow(job, outBuf, outSize) : Enqueue(job, outBuf);
}

int32_t _compressToJPEG(const uint8_t* rgba, int32_t width, int32_t height, int32_t stride, uint8_t** outBuf,
                        int32_t* outSize, int32_t quality) {
  if (!rgba || !outBuf || !*outBuf || !outSize || *outSize <= 0 || width < 1 || height < 1 ||
      static_cast<int64_t>(stride) < 4 * static_cast<int64_t>(width)) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  const uint64_t bytes = (static_cast<uint64_t>(width) + 1) * (static_cast<uint64_t>(height) + 1) * 2;
  if (static_cast<uint64_t>(width) * height > kPelmMaxPixels || bytes > UINT32_MAX - 64) {
    enc_set_codec_error(TELV_ENC_ERR_SIZE);
    return 0;
  }
  uint8_t* yuv = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(bytes)));
  if (!yuv) return 0;
  _rgba8888_to_yuv420(width, height, stride, rgba, yuv);
  RawInfo raw;
  memset(&raw, 0, sizeof raw);
  raw.width = width;
  raw.height = height;
  raw.pixels = yuv;
  raw.colorFormat = TELV_COLOR_I420;
  raw.layoutFormat = 2;
  const int32_t q = quality < 0 ? 0 : quality > 100 ? 100 : quality;
  int32_t rc = ZAVROTELV_EncodeJpegToBuffer(&raw, outBuf, outSize, q);
  if (rc > 0 && *outSize != 0) rc = *outSize;
  pelm_fake_free(yuv);
  return rc > 0 ? rc : 0;
}
