// The decoder info: creation over an input stream, destruction of everything
// it owns, option word, decode mode, the default row check and the global
// decoder error word.
#include "pelm_decinfo.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "frontend/decinfo_internal.h"
#include "pelm_os.h"

int32_t gZAVROTELV_Error = 0;

// Layouts that callers pass by value or read as fixed records.
static_assert(sizeof(TELV_ImageInfo) == 48, "TELV_ImageInfo: 11 words and 3 bytes");
static_assert(offsetof(TELV_ImageInfo, adobe) == 44, "TELV_ImageInfo: bytes follow the words");
static_assert(offsetof(AppSegmentSlot, segments) == sizeof(void*), "slot count, then pairs");
static_assert(offsetof(CoefHistogram, positive) == 8, "two bin counts, then the arrays");
static_assert(offsetof(TELV_DecInfo, stream) == 0, "the stream leads the decoder info");
static_assert(offsetof(TELV_ProgressCallback, user) == 0, "user word, then callback");

// Progress cadence shared by every decode of the process (see CheckFn).
static std::atomic<int32_t> gProgressCounter{0};

void TELV_ResetProgressCounterForTest() { gProgressCounter.store(0, std::memory_order_relaxed); }

static TELV_DecInfo* NewDecInfo() {
  TELV_DecInfo* d = static_cast<TELV_DecInfo*>(ZAVROTELV_OsMalloc(sizeof(TELV_DecInfo)));
  if (!d) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return nullptr;
  }
  std::memset(d, 0, sizeof(*d));
  // Zero-filled mutexes are used without an explicit init by some callers;
  // give the root's the platform's static initialiser all the same.
  const pthread_mutex_t init = PTHREAD_MUTEX_INITIALIZER;
  d->jobMutex = init;
  d->histogramMutex = init;
  return d;
}

static void FinishCreate(TELV_DecInfo* d, TELV_ColorFormat outputFormat, uint32_t options) {
  d->outputFormat = outputFormat;
  d->options = options;
  d->optionsCopy = options;
  d->rowCheck = ZAVROTELV_CheckFn;
  d->runResult = -1;
}

TELV_DecInfo* ZAVROTELV_CreateDecInfo(int32_t kind, void* source, int32_t size,
                                      TELV_ColorFormat outputFormat, uint32_t options) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  TELV_DecInfo* d = NewDecInfo();
  if (!d) return nullptr;
  d->stream = ZAVROTELV_Open_IO(kind, source, size);
  if (!d->stream) {
    ZAVROTELV_OsFree(d);
    return nullptr;
  }
  FinishCreate(d, outputFormat, options);
  return d;
}

TELV_DecInfo* ZAVROTELV_CreateDecInfoWithStream(void* context, int32_t size, TELV_StreamReadFn read,
                                                TELV_StreamSkipFn skip, TELV_StreamResetFn reset,
                                                TELV_ColorFormat outputFormat, uint32_t options) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  // A decoder info that can never read its input is refused up front.
  if (!read) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return nullptr;
  }
  TELV_DecInfo* d = NewDecInfo();
  if (!d) return nullptr;
  d->stream = ZAVROTELV_Open_Stream(context, read, skip, reset, size);
  if (!d->stream) {
    ZAVROTELV_OsFree(d);
    return nullptr;
  }
  FinishCreate(d, outputFormat, options);
  return d;
}

static bool IsRoot(const TELV_DecInfo* d) { return !d->parent || d->parent == d; }

static void ReleaseStream(TELV_DecInfo* d) {
  TELV_IoStream* s = d->stream;
  d->stream = nullptr;
  if (!s) return;
  // A child may have been handed its parent's stream object itself; the
  // parent releases it.
  if (!IsRoot(d) && d->parent->stream == s) return;
  if (s->kind == TELV_STREAM_OWNED_MEMORY) {
    // A child over the same memory shares its root's buffer. The root frees
    // it with or without a region map: by now the kept decoder state that
    // read from it has been destroyed, and nobody else holds it.
    if (IsRoot(d)) ZAVROTELV_OsFree(s->buffer);
    s->buffer = nullptr;
    ZAVROTELV_OsFree(s);
    return;
  }
  ZAVROTELV_Close_IO(s);
}

int32_t ZAVROTELV_DestroyDecInfo(TELV_DecInfo* decInfo) {
  // The error word is left alone: it still holds the reason of the call that
  // failed before the owner cleaned up.
  if (!decInfo) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  TELV_DecInfo* d = decInfo;

  if (d->auxRecord) {
    ZAVROTELV_OsFree(d->auxRecord->block);
    d->auxRecord->block = nullptr;
    ZAVROTELV_OsFree(d->auxRecord);
    d->auxRecord = nullptr;
  }
  ZAVROTELV_OsFree(d->progress);
  d->progress = nullptr;

  ReleaseStream(d);

  ZAVROTELV_OsFree(d->regionMap);
  d->regionMap = nullptr;

  // Children are destroyed by their owners before this; only unlink here.
  std::memset(d->children, 0, sizeof(d->children));
  d->childCount = 0;
  if (!IsRoot(d)) {
    if (d->childIndex >= 0 && d->childIndex < TELV_DECINFO_MAX_CHILDREN &&
        d->parent->children[d->childIndex] == d)
      d->parent->children[d->childIndex] = nullptr;
    d->childIndex = 0;
  }

  int32_t mids = d->midPointsWanted;
  if (mids > TELV_DECINFO_MAX_MIDPOINTS) mids = TELV_DECINFO_MAX_MIDPOINTS;
  for (int32_t i = 0; i < mids; ++i) {
    ZAVROTELV_OsFree(d->midPoints[i]);
    d->midPoints[i] = nullptr;
  }

  ZAVROTELV_OsFree(d->regionJobs);
  d->regionJobs = nullptr;
  ZAVROTELV_OsFree(d->ownedBlock);
  d->ownedBlock = nullptr;

  for (int32_t slot = 0; slot < TELV_APP_SLOT_COUNT; ++slot) {
    AppSegmentSlot* s = &d->appSegments[slot];
    int32_t n = s->segmentCount;
    if (n > TELV_APP_SEGMENTS_PER_SLOT) n = TELV_APP_SEGMENTS_PER_SLOT;
    for (int32_t i = 0; i < n; ++i) {
      ZAVROTELV_OsFree(s->segments[i].data);
      s->segments[i].data = nullptr;
    }
    s->segmentCount = 0;
  }

  if (d->componentSampling) {
    for (int32_t i = 0; i < d->componentCount; ++i) ZAVROTELV_OsFree(d->componentSampling[i]);
    ZAVROTELV_OsFree(d->componentSampling);
    d->componentSampling = nullptr;
  }

  // The re-encode buffers belong to the root.
  if (!IsRoot(d)) {
    ZAVROTELV_OsFree(d);
    return 1;
  }
  ZAVROTELV_OsFree(d->stripSizes);
  d->stripSizes = nullptr;
  if (d->stripBuffers) {
    for (int32_t i = 0; i < d->stripCount; ++i) ZAVROTELV_OsFree(d->stripBuffers[i]);
    ZAVROTELV_OsFree(d->stripBuffers);
    d->stripBuffers = nullptr;
  }
  ZAVROTELV_OsFree(d->rgbBuffer);
  d->rgbBuffer = nullptr;
  ZAVROTELV_OsFree(d);
  return 1;
}

int32_t ZAVROTELV_DestroyInputBuffer(TELV_DecInfo* decInfo) {
  if (!decInfo || !decInfo->stream) return 0;
  TELV_IoStream* s = decInfo->stream;
  if (s->kind != TELV_STREAM_MEMORY || !s->buffer) return 0;
  ZAVROTELV_OsFree(s->buffer);
  s->buffer = nullptr;
  return 1;
}

int32_t ZAVROTELV_SetDecOption(TELV_DecInfo* decInfo, uint32_t options) {
  if (!decInfo) return 0;
  decInfo->options = options;
  decInfo->optionsCopy = options;
  return 1;
}

int32_t ZAVROTELV_SetDecMode(TELV_DecInfo* decInfo, int32_t mode) {
  if (!decInfo) return 0;
  if (mode < 0) mode = 0;
  if (mode > 4) mode = 4;
  decInfo->decodeMode = mode;
  return 1;
}

int32_t ZAVROTELV_CheckFn(TELV_DecInfo* decInfo, int32_t row, ...) {
  int32_t status = 0;
  ZAVROTELV_CheckExStatus(&status);
  if (status < 0) return 0;
  if (status > 0) ZAVROTELV_OsSleep(static_cast<uint32_t>(status));
  if (!decInfo) return 0;

  TELV_ProgressCallback* p = decInfo->progress;
  if (!p) return 1;

  // The callback runs on the 4th check and then on every 3rd.
  int32_t counter = gProgressCounter.load(std::memory_order_relaxed);
  if (counter != 3) {
    gProgressCounter.store(counter + 1, std::memory_order_relaxed);
    return 1;
  }
  if (p->callback) {
    uint32_t percent = 0;
    // Computed in 64 bits: row * 100 overflows 32 bits for tall images.
    if (row > 0 && decInfo->outputHeight > 0)
      percent = static_cast<uint32_t>(static_cast<uint64_t>(row) * 100u /
                                      static_cast<uint64_t>(decInfo->outputHeight));
    // A stop leaves the counter at 3, so the next check asks again at once.
    if (p->callback(p->user, percent) == 0) return 0;
  }
  gProgressCounter.store(1, std::memory_order_relaxed);
  return 1;
}

int32_t ZAVROTELV_ZoomCheckFn(TELV_DecInfo* /*decInfo*/, int32_t /*row*/, ...) { return 1; }
