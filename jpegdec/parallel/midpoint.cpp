// Mid points and the pool road's band hand-off: the calling thread saves
// its decoding position at each band start and queues the band; a child
// decoder info loads that position at its first row and decodes on from
// there into its own rows of the output.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/entropy/entropy_bits.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/output/upsample.h"
#include "pelm_os.h"
#include "pelm_threadpool.h"

namespace {

TELV_IoStream* InputOf(const TELVJ_DecoderInfo* s) {
  if (s->reader && s->reader->stream) return s->reader->stream;
  return s->stream;
}

// Failures of bands decoded away from the calling thread are gathered in
// the root's runResult: 0 once any band failed.
void NoteBandFailure(TELV_DecInfo* root) { __atomic_store_n(&root->runResult, 0, __ATOMIC_RELEASE); }

// Children are registered on the calling thread, but workers unlink them
// when they are done: the table is touched under the root's job mutex.
void Register(TELV_DecInfo* parent, TELV_DecInfo* child) {
  child->parent = parent;
  child->childIndex = -1;
  ZAVROTELV_OsThreadMutex_Lock(&parent->jobMutex);
  for (int32_t i = 0; i < TELV_DECINFO_MAX_CHILDREN; ++i) {
    if (!parent->children[i]) {
      parent->children[i] = child;
      child->childIndex = i;
      parent->childCount += 1;
      break;
    }
  }
  ZAVROTELV_OsThreadMutex_Unlock(&parent->jobMutex);
}

void CopyFacts(TELV_DecInfo* child, const TELV_DecInfo* parent) {
  child->options = parent->options;
  child->optionsCopy = parent->optionsCopy;
  child->decodeMode = parent->decodeMode;
  child->imageWidth = parent->imageWidth;
  child->imageHeight = parent->imageHeight;
  child->outputWidth = parent->outputWidth;
  child->outputHeight = parent->outputHeight;
  child->imageType = parent->imageType;
  child->keepAppSegments = parent->keepAppSegments;
  child->histogramMode = parent->histogramMode;
  child->reencode = parent->reencode;
  child->coefStepX = parent->coefStepX;
  child->coefStepY = parent->coefStepY;
  // The default row check counts progress in one unlocked word for the
  // whole process; the calling thread reports progress for the call, from
  // the rows its bands publish (when the caller has a row check).
  child->bandProgress = parent->bandProgress;
  child->bandRowsSeen = 0;
  child->rowCheck = parent->bandProgress ? TELVJ_BandRowCheck : nullptr;
  child->runResult = -1;
}

// A band's mid point left in its job for a band worker (decodeSub). A job
// that still holds one keeps the older (it is freed with the table).
void PublishMidPoint(TELV_DecInfo* root, TELVJ_BandJob* job, TELVJ_MidPoint* mp) {
  if (!mp) return;
  ZAVROTELV_OsThreadMutex_Lock(&root->jobMutex);
  const bool stored = job->midPoint == nullptr;
  if (stored) job->midPoint = mp;
  ZAVROTELV_OsThreadMutex_Unlock(&root->jobMutex);
  if (!stored) ZAVROTELV_OsFree(mp);
}

// Waits for band j's mid point and takes it; false when the run failed or
// the dispatcher passed the band without leaving one.
bool WaitForMidPoint(TELV_DecInfo* root, int32_t j, TELVJ_MidPoint** out) {
  TELVJ_BandJob* job = &root->bandJobs[j];
  for (;;) {
    // Read before the job: a dispatcher that passed the band has published
    // whatever it leaves there.
    const bool passed = __atomic_load_n(&root->nextBand, __ATOMIC_ACQUIRE) > j;
    ZAVROTELV_OsThreadMutex_Lock(&root->jobMutex);
    TELVJ_MidPoint* mp = job->midPoint;
    job->midPoint = nullptr;
    ZAVROTELV_OsThreadMutex_Unlock(&root->jobMutex);
    if (mp) {
      *out = mp;
      return true;
    }
    if (passed || __atomic_load_n(&root->runResult, __ATOMIC_ACQUIRE) == 0) return false;
    ZAVROTELV_OsSleep(1);
  }
}

uint32_t gBandsOffCaller[2] = {0, 0};

// Runs only on a pool worker (the inline fallbacks call decodeSubTP).
int32_t RunBandTask(void* arg) {
  TELVJ_CountBandOffCallerThread(TELVJ_POOL_BANDS);
  return decodeSubTP(static_cast<TELVJ_DecodeSubTask*>(arg));
}

// The same file (device, inode, size) as the one the parent holds open.
bool SameFile(FILE* a, FILE* b, int32_t size) {
  struct stat sa, sb;
  if (!a || !b || fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_size == sb.st_size &&
         static_cast<int64_t>(sa.st_size) == size;
}

// A child over the parent's path opened again. The path may name another
// file by now (renamed or replaced): the child is refused unless it reads
// the very file the parent reads.
TELV_DecInfo* ReopenPath(TELV_DecInfo* parent) {
  const TELV_IoStream* io = parent->stream;
  if (!io->pathCopy || !io->file || io->size <= 0) return nullptr;
  const int32_t kept = gZAVROTELV_Error;
  TELV_DecInfo* child =
      ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, io->pathCopy, io->size, parent->outputFormat, parent->options);
  if (child && !(child->stream && SameFile(io->file, child->stream->file, io->size))) {
    ZAVROTELV_DestroyDecInfo(child);
    child = nullptr;
    gZAVROTELV_Error = kept;
  }
  return child;
}

// The scan set-up's table numbers of every component of a frame read in
// one sequential scan; false for any other frame.
bool OneSequentialScan(const TELVJ_DecoderInfo* s) {
  if (!s->markerState || s->markerState->frameKind != TELVJ_FRAME_SEQUENTIAL || s->scanCount != 0) return false;
  if (s->componentsInScan != s->componentCount || s->componentsInScan < 1 || s->componentsInScan > 4) return false;
  for (int32_t k = 0; k < s->componentsInScan; ++k) {
    const TELVJ_ComponentInfo* c = s->scanComponents[k];
    if (!c || c->dcTableNo > 3 || c->acTableNo > 3) return false;
  }
  return true;
}

bool SameHuffTable(const TELVJ_HuffTable* a, const TELVJ_HuffTable* b) {
  return a && b && std::memcmp(a->bits, b->bits, sizeof a->bits) == 0 &&
         std::memcmp(a->huffval, b->huffval, sizeof a->huffval) == 0;
}

}  // namespace

extern "C" {

uint32_t TELVJ_BandsOffCallerThread(int32_t road) {
  if (road != TELVJ_POOL_BANDS && road != TELVJ_SPLIT_BANDS) return 0;
  return __atomic_load_n(&gBandsOffCaller[road], __ATOMIC_RELAXED);
}

void TELVJ_CountBandOffCallerThread(int32_t road) {
  if (road != TELVJ_POOL_BANDS && road != TELVJ_SPLIT_BANDS) return;
  __atomic_add_fetch(&gBandsOffCaller[road], 1, __ATOMIC_RELAXED);
}

void TELVJ_ShareBandTables(TELVJ_DecoderInfo* s) {
  TELV_DecInfo* d = s ? s->decInfo : nullptr;
  if (!d || d->bandTables || !s->huffDecoder || !OneSequentialScan(s)) return;
  const TELVJ_HuffDecoder* hd = s->huffDecoder;
  TELVJ_BandTables* bt = static_cast<TELVJ_BandTables*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_BandTables)));
  if (!bt) return;
  std::memset(bt->haveDerived, 0, sizeof bt->haveDerived);
  std::memset(bt->haveSkip, 0, sizeof bt->haveSkip);
  for (int32_t k = 0; k < s->componentsInScan; ++k) {
    const TELVJ_ComponentInfo* c = s->scanComponents[k];
    const int32_t slots[2] = {c->dcTableNo, 4 + c->acTableNo};
    for (const int32_t i : slots) {
      const TELVJ_DerivedTbl* src = i < 4 ? hd->dcDerived[i] : hd->acDerived[i - 4];
      const TELVJ_HuffTable* raw = i < 4 ? s->dcHuffTables[i] : s->acHuffTables[i - 4];
      if (bt->haveDerived[i]) continue;
      if (!src || !raw || src->huffTable != raw) {
        ZAVROTELV_OsFree(bt);
        return;
      }
      bt->huff[i] = *raw;
      bt->derived[i] = *src;
      bt->derived[i].huffTable = &bt->huff[i];
      bt->haveDerived[i] = 1;
    }
    const TELVJ_AcSkipTbl* skip = hd->acSkip[c->acTableNo];
    if (skip && !bt->haveSkip[c->acTableNo]) {
      bt->skip[c->acTableNo] = *skip;
      bt->haveSkip[c->acTableNo] = 1;
    }
  }
  d->bandTables = bt;
}

void TELVJ_FreeBandTables(TELV_DecInfo* root) {
  if (!root) return;
  ZAVROTELV_OsFree(root->bandTables);
  root->bandTables = nullptr;
}

int32_t TELVJ_BorrowBandTables(TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s ? s->decInfo : nullptr;
  const TELV_DecInfo* root = d ? d->parent : nullptr;
  if (!root || root == d || !root->bandTables || !d->restartSkip || !s->huffDecoder || !OneSequentialScan(s))
    return 0;
  TELVJ_BandTables* bt = root->bandTables;
  // Only the tables the band's own header defines, as the root read them.
  for (int32_t k = 0; k < s->componentsInScan; ++k) {
    const TELVJ_ComponentInfo* c = s->scanComponents[k];
    if (!bt->haveDerived[c->dcTableNo] || !bt->haveDerived[4 + c->acTableNo]) return 0;
    if (!SameHuffTable(s->dcHuffTables[c->dcTableNo], &bt->huff[c->dcTableNo]) ||
        !SameHuffTable(s->acHuffTables[c->acTableNo], &bt->huff[4 + c->acTableNo]))
      return 0;
  }
  TELVJ_HuffDecoder* hd = s->huffDecoder;
  for (int32_t k = 0; k < s->componentsInScan; ++k) {
    const TELVJ_ComponentInfo* c = s->scanComponents[k];
    hd->dcDerived[c->dcTableNo] = &bt->derived[c->dcTableNo];
    hd->acDerived[c->acTableNo] = &bt->derived[4 + c->acTableNo];
    hd->acSkip[c->acTableNo] = bt->haveSkip[c->acTableNo] ? &bt->skip[c->acTableNo] : nullptr;
  }
  s->bandTablesBorrowed = 1;
  return 1;
}

void TELVJ_UnlinkChild(TELV_DecInfo* child) {
  TELV_DecInfo* parent = child ? child->parent : nullptr;
  if (!parent || parent == child) return;
  ZAVROTELV_OsThreadMutex_Lock(&parent->jobMutex);
  if (child->childIndex >= 0 && child->childIndex < TELV_DECINFO_MAX_CHILDREN &&
      parent->children[child->childIndex] == child) {
    parent->children[child->childIndex] = nullptr;
    parent->childCount -= 1;
  }
  ZAVROTELV_OsThreadMutex_Unlock(&parent->jobMutex);
  child->childIndex = 0;
  child->parent = nullptr;
}

TELV_DecInfo* TELVJ_CreateTemporaryDecInfoWithIIO(TELV_DecInfo* parent, int32_t kind, void* source,
                                                  int32_t size) {
  if (!parent) return nullptr;
  TELV_DecInfo* child = ZAVROTELV_CreateDecInfo(kind, source, size, parent->outputFormat, parent->options);
  if (!child) return nullptr;
  CopyFacts(child, parent);
  child->partial = 1;
  Register(parent, child);
  return child;
}

TELV_DecInfo* TELVJ_CreateTemporaryDecInfo(TELV_DecInfo* parent, int32_t x, int32_t firstRow, int32_t width,
                                           int32_t rows, int32_t sampleSize) {
  if (!parent || !parent->stream) return nullptr;
  const TELV_IoStream* io = parent->stream;
  // Memory is shared read-only; a path is opened again for the child. A
  // caller's FILE or callbacks have one position for everyone.
  TELV_DecInfo* child = nullptr;
  if (io->kind == TELV_STREAM_MEMORY || io->kind == TELV_STREAM_OWNED_MEMORY) {
    child = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, io->buffer, io->size, parent->outputFormat, parent->options);
  } else if (io->kind == TELV_STREAM_PATH) {
    child = ReopenPath(parent);
  }
  if (!child) return nullptr;
  CopyFacts(child, parent);
  child->appKeepMode = parent->appKeepMode;
  child->partial = 1;
  child->partialX = x;
  child->sampleSize = sampleSize;
  child->partialFirstRow = firstRow;
  child->partialWidth = width;
  child->partialRows = rows;
  Register(parent, child);
  return child;
}

TELVJ_MidPoint* TELVJ_TakeMidPoint(TELVJ_DecoderInfo* s) {
  if (!s || !s->huffDecoder || !s->reader || !s->mainController) return nullptr;
  const TELV_IoStream* io = InputOf(s);
  if (!io || s->reader->bytesLeft < 0 || s->reader->bytesLeft > TELV_STREAM_CHUNK_SIZE) return nullptr;
  TELVJ_MidPoint* mp = static_cast<TELVJ_MidPoint*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_MidPoint)));
  if (!mp) return nullptr;
  std::memset(mp, 0, sizeof(*mp));
  const TELVJ_HuffDecoder* hd = s->huffDecoder;
  mp->streamSize = static_cast<uint32_t>(io->size);
  mp->frameWidth = s->imageWidth;
  mp->frameHeight = s->imageHeight;
  mp->streamPos = static_cast<uint32_t>(io->position);
  mp->unreadMarker = s->unreadMarker;
  mp->bitBuffer = hd->bitBuffer;
  mp->bytesLeft = static_cast<uint16_t>(s->reader->bytesLeft);
  mp->restartsToGo = static_cast<int16_t>(hd->restartsToGo);
  mp->insufficientData = hd->insufficientData;
  mp->nextRestartNum = s->markerState ? s->markerState->nextRestartNum : 0;
  mp->bitsLeft = hd->bitsLeft;
  for (int32_t i = 0; i < 4; ++i) mp->lastDc[i] = static_cast<int16_t>(hd->lastDc[i]);
  mp->startRow = s->scaledRow;
  // The calling thread of a DC-only pool decode reads the stream at 1/8:
  // its row in the band's scale (at full size one row group short, as a
  // full-size decode saves it).
  const TELV_DecInfo* d = s->decInfo;
  if (d && d->dcOnly && d->bandJobs) {
    if (d->sampleSize == 4) mp->startRow = s->scaledRow * 2;
    else if (d->sampleSize == 2) mp->startRow = s->scaledRow * 4;
    else mp->startRow = s->scaledRow * 8 - s->maxVSampling;
  }
  mp->mcuRowCounter = s->mcuRowCounter;
  mp->inputImcuRow = s->inputImcuRow;
  mp->mainImcuRow = static_cast<int32_t>(s->mainController->imcuRowCtr);
  return mp;
}

void SAVE_MID_POINT(TELVJ_DecoderInfo* s) {
  if (!s || !s->decInfo) return;
  TELV_DecInfo* d = s->decInfo;
  TELVJ_MidPoint* mp = TELVJ_TakeMidPoint(s);
  if (!mp) return;
  const int32_t j = d->midPointsSaved;
  if (!d->midPointDispatch && d->midPointsWanted > 0) {
    // A mid point the caller asked for: where the query looks for it.
    if (j < 0 || j >= TELV_DECINFO_MAX_MIDPOINTS) {
      ZAVROTELV_OsFree(mp);
      return;
    }
    ZAVROTELV_OsFree(d->midPoints[j]);
    d->midPoints[j] = mp;
    return;
  }
  ZAVROTELV_OsFree(d->midPoint);
  d->midPoint = mp;
}

int32_t LOAD_MID_POINT(TELVJ_DecoderInfo* s) {
  if (!s || !s->decInfo) return 0;
  TELV_DecInfo* d = s->decInfo;
  TELVJ_MidPoint* mp = d->midPoint;
  d->midPoint = nullptr;
  if (!mp) return 0;
  TELV_IoStream* io = InputOf(s);
  TELVJ_HuffDecoder* hd = s->huffDecoder;
  TELVJ_MainController* mc = s->mainController;
  bool ok = io && hd && mc && s->reader && s->chunkBuffer && static_cast<uint32_t>(io->size) == mp->streamSize &&
            mp->frameWidth == s->imageWidth && mp->frameHeight == s->imageHeight &&
            mp->bytesLeft <= TELV_STREAM_CHUNK_SIZE && mp->streamPos >= mp->bytesLeft &&
            mp->streamPos <= mp->streamSize && mp->inputImcuRow >= 0 && mp->inputImcuRow < s->imcuRows;
  // Reposition the input so that the next byte read is the first one the
  // saving thread had not yet taken from its chunk.
  if (ok) {
    const int32_t from = static_cast<int32_t>(mp->streamPos - mp->bytesLeft);
    ok = ZAVROTELV_Seek_IO(io, from, 0) == from && telvj_bits::ReadFully(io, s->chunkBuffer, mp->bytesLeft) == mp->bytesLeft;
  }
  if (ok) {
    s->reader->buffer = s->chunkBuffer;
    s->reader->bytesLeft = mp->bytesLeft;
    hd->bitBuffer = mp->bitBuffer;
    hd->bitsLeft = mp->bitsLeft;
    hd->insufficientData = mp->insufficientData;
    hd->restartsToGo = mp->restartsToGo;
    for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = mp->lastDc[i];
    s->unreadMarker = mp->unreadMarker;
    if (s->markerState) s->markerState->nextRestartNum = static_cast<uint8_t>(mp->nextRestartNum & 7);
    s->mcuRowCounter = mp->mcuRowCounter;
    s->inputImcuRow = mp->inputImcuRow;
    s->outputImcuRow = mp->inputImcuRow;
    mc->imcuRowCtr = static_cast<uint32_t>(mp->mainImcuRow);
    // At full size the saving thread still held back the last row group of
    // the row above (the context-row cycle); a child starts on a fresh row.
    const bool full = s->scaleIndex == 0 && s->scaleNumerator == 1;
    const int32_t row = mp->startRow + (full ? s->maxVSampling : 0);
    s->scaledRow = static_cast<uint16_t>(row);
    s->converterRow = row;
    if (s->upsampler) s->upsampler->rowsToGo -= row;
    TELVJ_SetupiMcu(s);
  }
  ZAVROTELV_OsFree(mp);
  return ok ? 1 : 0;
}

int32_t TELVJ_DispatchMidPoint(TELVJ_DecoderInfo* s) {
  if (!s || !s->decInfo) return 0;
  TELV_DecInfo* d = s->decInfo;
  if (d->midPoint && !d->bandJobs) {
    d->midPointDispatch = 0;
    return LOAD_MID_POINT(s);
  }
  if (!d->bandJobs) return 1;
  // The tables every band reads, before the first is handed on.
  if (d->nextBand == 0 && !d->bandTables) TELVJ_ShareBandTables(s);
  // Every band whose first source row has been reached (a band may be
  // shorter than an iMCU row at the coarser scales).
  while (d->nextBand < d->bandCount) {
    const int32_t j = d->nextBand;
    const TELVJ_BandJob* job = &d->bandJobs[j];
    const int64_t reached = static_cast<int64_t>(s->mcuRowCounter) * s->mcuHeight;
    if (reached < static_cast<int64_t>(d->sampleSize) * job->firstRow) break;
    // A mid point that cannot be saved leaves the band to decode from the
    // top of the stream.
    ZAVROTELV_OsFree(d->midPoint);
    d->midPoint = j != 0 ? TELVJ_TakeMidPoint(s) : nullptr;
    const int32_t width = d->dcOnly ? d->dcOnlyWidth : s->requestedWidth;
    const int32_t height = d->dcOnly ? d->dcOnlyHeight : s->requestedHeight;
    if (partialDecodeOnThread(d, width, height, j) != 0) {
      // The band cannot be handed on: the call must not report its rows.
      NoteBandFailure(d);
    }
    // Read by band workers waiting for a mid point (decodeSub).
    __atomic_store_n(&d->nextBand, j + 1, __ATOMIC_RELEASE);
  }
  if (d->nextBand >= d->bandCount) d->midPointDispatch = 0;
  return 1;
}

void processMidPoint(TELVJ_DecoderInfo* s) {
  if (!TELVJ_DispatchMidPoint(s) && s && s->decInfo) NoteBandFailure(s->decInfo);
}

int32_t decodeSubTP(TELVJ_DecodeSubTask* task) {
  if (!task) return 0;
  TELV_DecInfo* root = task->root;
  TELV_DecInfo* child = task->child;
  const int32_t ok = child ? TELVJ_DecodeJPEGKeepError(child, task->output, task->width, task->height) : 0;
  if (!ok) NoteBandFailure(root);
  if (child && child->bandProgress) TELVJ_BandFinished(child, 1);
  if (child) {
    TELVJ_UnlinkChild(child);
    ZAVROTELV_DestroyDecInfo(child);
  }
  if (task->owned) ZAVROTELV_OsFree(task);
  return 0;
}

int32_t decodeSub(TELVJ_DecodeSubTask* task) {
  if (!task) return 0;
  TELV_DecInfo* root = task->root;
  const int32_t count = root && root->bandJobs ? root->bandCount : 0;
  const int32_t step = root && root->bandThreads > 0 ? root->bandThreads : 1;
  int32_t high = -1;
  for (int32_t j = task->band; j >= 0 && j < count; j += step) {
    TELVJ_MidPoint* mp = nullptr;
    if (j != 0 && !WaitForMidPoint(root, j, &mp)) break;
    TELVJ_BandJob* job = &root->bandJobs[j];
    TELV_DecInfo* child =
        TELVJ_CreateTemporaryDecInfo(root, job->x, job->firstRow, job->width, job->rows, root->sampleSize);
    if (!child) {
      ZAVROTELV_OsFree(mp);
      NoteBandFailure(root);
      break;
    }
    child->midPoint = mp;
    child->midPointDispatch = mp ? 1 : 0;
    child->outputWidth = task->width;
    child->outputHeight = task->height;
    child->restartSkip = 1;
    child->keepAppSegments = 0;
    child->appKeepMode = 0;
    const int32_t ok = TELVJ_DecodeJPEGKeepError(child, task->output, task->width, task->height);
    TELVJ_UnlinkChild(child);
    ZAVROTELV_DestroyDecInfo(child);
    high = j;
    if (!ok) {
      NoteBandFailure(root);
      break;
    }
  }
  if (root && high >= 0) {
    ZAVROTELV_OsThreadMutex_Lock(&root->jobMutex);
    if (high > root->bandHighWater) root->bandHighWater = high;
    ZAVROTELV_OsThreadMutex_Unlock(&root->jobMutex);
  }
  if (task->owned) ZAVROTELV_OsFree(task);
  return 0;
}

int32_t partialDecodeOnThread(TELV_DecInfo* root, int32_t width, int32_t height, int32_t band) {
  if (!root || !root->bandJobs || band < 0 || band >= root->bandCount) return -1;
  TELVJ_BandJob* job = &root->bandJobs[band];
  // The child is made here, on the calling thread; the mid point goes
  // straight to it (band workers take theirs from the job under the mutex).
  TELV_DecInfo* child = TELVJ_CreateTemporaryDecInfo(root, job->x, job->firstRow, job->width, job->rows,
                                                     root->sampleSize);
  if (!child) {
    PublishMidPoint(root, job, root->midPoint);
    root->midPoint = nullptr;
    return -1;
  }
  if (child->bandProgress) __atomic_add_fetch(&child->bandProgress->pending, 1, __ATOMIC_ACQ_REL);
  child->midPoint = root->midPoint;
  root->midPoint = nullptr;
  // Without a mid point (none could be saved) the band decodes from the
  // top of the stream, skipping the rows above it.
  child->midPointDispatch = child->midPoint ? 1 : 0;
  child->outputWidth = width;
  child->outputHeight = height;
  child->restartSkip = 1;
  // The calling thread stores the APPn segments as it reads the header.
  child->keepAppSegments = 0;
  child->appKeepMode = 0;
  // Every band gets the buffer's base and places its rows itself.
  uint8_t* output = root->bandOutput;
  TELVJ_DecodeSubTask* task = static_cast<TELVJ_DecodeSubTask*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_DecodeSubTask)));
  TELVJ_DecodeSubTask inlineTask;
  const bool queued = task != nullptr;
  if (!task) task = &inlineTask;
  std::memset(task, 0, sizeof(*task));
  task->root = root;
  task->output = output;
  task->width = width;
  task->height = height;
  task->band = band;
  task->child = child;
  task->owned = queued ? 1 : 0;
  if (!queued) {
    // No task record: the band is decoded here and now.
    decodeSubTP(task);
    return 0;
  }
  if (!root->pool || zavro_threadpool_add_task(root->pool, RunBandTask, task, 0) != 1) {
    // No worker takes it: the band is decoded here and now.
    decodeSubTP(task);
  }
  return 0;
}

}  // extern "C"
