// Two-thread decoding with row-claiming workers. Each worker has its own
// decoder info, state and stream over the same memory and goes down the
// frame's iMCU rows in order; under the shared decoder info's jobMutex it
// claims the next row when it is free and writes it, and otherwise passes
// over it: by decoding its entropy data without output, or, when the other
// worker has already written rows beyond it, by taking over the other's
// published entropy position and passing over the rows up to it without
// reading them.
//
// Every row goes through the worker's own controller cycle in every case,
// so the row-group cycle, the buffers, the row counters and the output
// pointers of each state move exactly as in a one-thread decode; only the
// writing of a row group depends on whose row it is. The full-size
// controller writes the last row group of an iMCU row during the next
// call: that group goes by its own row's claim, and the samples of that
// row stay in the buffer until it is written (nothing is transformed into
// the buffer for a row passed over). The upsamplers take no rows of
// neighbouring iMCU rows, so the bytes of a row do not depend on who
// decoded the rows around it. Rows are passed over by the fast writers'
// skip (the converters of the other formats have no way to count rows
// without writing them), so a state without a fast writer is not decoded
// by a worker.
#include <cstring>

#include "jpegdec/decode_frame.h"
#include "jpegdec/parallel/dual_decode.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/output/output.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegdual.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"

namespace {

// What a worker does with one iMCU row.
enum RowMode { kWrite = 0, kSkip = 1, kPass = 2 };

// Steps of one iMCU row's row groups before a controller gives up.
constexpr int32_t kMaxStepsPerRow = 256;

int32_t PassRow(TELVJ_DecoderInfo* s, uint8_t*** rowList) {
  (void)rowList;
  if (s->inputImcuRow >= s->imcuRows) return TELVJ_AREA_DONE;
  return TELVJ_PassOverImcuRow(s);
}

// Only the fast writers can pass over rows without writing them.
bool CanPassOver(const TELVJ_DecoderInfo* s) {
  return s->fastPathKind != 0 && s->outputFuncs && s->outputFuncs->fastWriter;
}

bool ControllerUsable(const TELVJ_DecoderInfo* s) {
  return s && s->mainController && s->upsampler && s->coefController && s->decInfo && s->rangeLimit &&
         s->chromaRangeLimit && s->components;
}

// The held-back last group of the previous row (context state 2) goes by
// that row's claim, every other group by the row in the buffer.
int32_t ClaimedStep(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows) {
  s->dualSkip = s->mainController->contextState == 2 ? s->dualHeldSkip : s->dualRowSkip;
  return TELVJ_SetupUpsample(s, static_cast<uint8_t**>(work), rows, maxRows);
}

// The result of a row already in the buffer when a call begins.
int32_t RowResult(const TELVJ_DecoderInfo* s) {
  return s->inputImcuRow >= s->imcuRows ? TELVJ_AREA_DONE : TELVJ_ROW_DONE;
}

int32_t FullRow(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, int32_t mode) {
  if (!ControllerUsable(s) || !rows) return TELVJ_FAIL;
  // A row of the other worker would be converted from samples it never
  // had.
  if (mode != kWrite && !CanPassOver(s)) return TELVJ_FAIL;
  TELVJ_MainController* mc = s->mainController;
  int32_t result = RowResult(s);
  if (!mc->bufferFull) {
    if (s->rowCheck && s->rowCheck(s->decInfo, s->outputRow, s) == 0) return TELVJ_FAIL;
    const TELVJ_ImcuRowDecoderFn decode = mode == kWrite  ? TELVJ_DecodeSingleiMcu
                                          : mode == kSkip ? TELVJ_SkipSingleiMcu
                                                          : PassRow;
    result = decode(s, mc->rowLists[mc->whichBuffer]);
    if (result == TELVJ_INPUT_OUT || result == TELVJ_FAIL) return TELVJ_FAIL;
    mc->bufferFull = 1;
    mc->imcuRowCtr += 1;
    s->dualRowSkip = mode == kWrite ? 0 : 1;
  }
  for (int32_t i = 0; i < kMaxStepsPerRow; ++i) {
    uint32_t n = 0;
    const int32_t r = TELVJ_RunContextRows(s, work, &n, 1, result, ClaimedStep);
    s->scaledRow = static_cast<uint16_t>(s->scaledRow + n);
    *rows = 0;
    if (r == TELVJ_FAIL) return TELVJ_FAIL;
    if (r != 0) {
      s->dualHeldSkip = s->dualRowSkip;
      return r;
    }
  }
  return TELVJ_FAIL;
}

int32_t ResizeRow(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, int32_t mode) {
  if (!s || !s->mainController || !s->upsampler || !s->decInfo || !rows) return TELVJ_FAIL;
  if (mode != kWrite && !CanPassOver(s)) return TELVJ_FAIL;
  TELVJ_MainController* mc = s->mainController;
  TELV_DecInfo* d = s->decInfo;
  int32_t result = RowResult(s);
  if (!mc->bufferFull) {
    if (s->rowCheck && s->rowCheck(d, s->outputRow, s) == 0) return TELVJ_FAIL;
    uint8_t*** list = mc->rowLists[mc->whichBuffer];
    if (!list) return TELVJ_FAIL;
    if (mode == kWrite && d->partial) {
      s->mcuRowCounter = static_cast<int32_t>(mc->imcuRowCtr);
      if (d->partialRows <= s->windowRowsWritten || TELVJ_PastWindowRows(s)) return TELVJ_AREA_DONE;
      result = TELVJ_PartialDecodeSingleiMcu_resize(s, list);
    } else {
      result = mode == kWrite  ? TELVJ_DecodeSingleiMcu_resize(s, list)
               : mode == kSkip ? TELVJ_SkipSingleiMcu(s, list)
                               : PassRow(s, list);
    }
    if (result == TELVJ_INPUT_OUT || result == TELVJ_FAIL) return TELVJ_FAIL;
    mc->bufferFull = 1;
    ++mc->imcuRowCtr;
    mc->rowGroupCtr = 0;
    mc->rowGroupsAvail = 7;
    if (mc->imcuRowCtr == static_cast<uint32_t>(s->imcuRows)) TELVJ_SetBottomPointers(s);
    s->dualRowSkip = mode == kWrite ? 0 : 1;
  }
  for (int32_t i = 0; i < kMaxStepsPerRow; ++i) {
    uint32_t n = 0;
    s->dualSkip = s->dualRowSkip;
    if (TELVJ_SetupUpsample(s, static_cast<uint8_t**>(work), &n, 1) != TELVJ_OK) return TELVJ_FAIL;
    s->scaledRow = static_cast<uint16_t>(s->scaledRow + n);
    *rows = 0;
    if (mc->rowGroupCtr < mc->rowGroupsAvail) continue;
    if (mc->imcuRowCtr == 1) TELVJ_SetWraparoundPointers(s);
    mc->whichBuffer ^= 1;
    mc->bufferFull = 0;
    mc->rowGroupCtr = 9;
    mc->rowGroupsAvail = 10;
    s->dualHeldSkip = s->dualRowSkip;
    return result;
  }
  return TELVJ_FAIL;
}

int32_t RunRow(TELVJ_DecoderInfo* s, int32_t resize, int32_t mode) {
  uint32_t rows = 0;
  return resize ? ResizeRow(s, nullptr, &rows, mode) : FullRow(s, nullptr, &rows, mode);
}

// Rows can be passed over without being written only by the fast writers'
// skip; windows, regions and DC-only rows are not decoded by workers.
bool PassableState(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s->decInfo;
  return d && !d->partial && s->regionRole == 0 && !s->regionMapFlag && !s->dcOnlyRows && CanPassOver(s) &&
         s->outputFormat != TELV_COLOR_DCT && s->rowLimit > 0 &&
         s->mainController && s->mainController->imcuRowCtr == 0 && s->scaledRow == 0;
}

// The published fields of a take-over, copied under the lock.
struct Published {
  int32_t rowsDone, scaledRow, mcuRow;
  uint8_t* outPlane;
};

// The worker loop; its last controller result (201 when it could not
// start or failed).
int32_t Work(TELVJ_DualJob* job) {
  if (!job || !job->state || !job->shared) return TELVJ_FAIL;
  TELVJ_DecoderInfo* s = job->state;
  TELV_DecInfo* shared = job->shared;
  if (!job->rowClaims || !PassableState(s)) return TELVJ_FAIL;
  const int32_t resize = job->resize ? 1 : 0;
  const int32_t entries = job->spare > 0 ? job->spare : s->rowLimit;
  s->dualSkip = 0;
  s->dualRowSkip = 0;
  s->dualHeldSkip = 0;
  int32_t count = 0;  // rows handled so far: the index of the next row
  int32_t r = 0;
  while (s->scaledRow < s->rowLimit) {
    const int32_t key = s->scaledRow;
    if (key >= entries) return TELVJ_FAIL;
    ZAVROTELV_OsThreadMutex_Lock(&shared->jobMutex);
    const int32_t claim = job->rowClaims[key];
    if (claim == 0) {
      job->rowClaims[key] = 1;
      count += 1;
      ZAVROTELV_OsThreadMutex_Unlock(&shared->jobMutex);
      r = RunRow(s, resize, kWrite);
      if (r == TELVJ_FAIL) break;
      ZAVROTELV_OsThreadMutex_Lock(&shared->jobMutex);
      TELVJ_PublishHandOff(shared, s);
      shared->handOffRowsDone = count;
      shared->handOffScaledRow = s->scaledRow;
      shared->handOffMcuRow = s->mcuRowCounter;
      shared->handOffOutPlane = s->outPlane0;
      ZAVROTELV_OsThreadMutex_Unlock(&shared->jobMutex);
    } else if (claim == 1) {
      if (count >= shared->handOffRowsDone) {
        count += 1;
        ZAVROTELV_OsThreadMutex_Unlock(&shared->jobMutex);
        r = RunRow(s, resize, kSkip);
      } else {
        // The other worker has written rows beyond this one: its position
        // after its last row is taken over, and the rows up to it are
        // passed over without reading them.
        const Published p = {shared->handOffRowsDone, shared->handOffScaledRow, shared->handOffMcuRow,
                             shared->handOffOutPlane};
        const int32_t loaded = TELVJ_LoadHandOff(shared, s);
        ZAVROTELV_OsThreadMutex_Unlock(&shared->jobMutex);
        if (!loaded) return TELVJ_FAIL;
        const int32_t passes = p.rowsDone - count;
        count = p.rowsDone;
        for (int32_t i = 0; i < passes; ++i) {
          r = RunRow(s, resize, kPass);
          if (r == TELVJ_FAIL || r == TELVJ_AREA_DONE) break;
        }
        if (r == TELVJ_FAIL) break;
        // The passes end where the other worker stood (at the bottom the
        // writers stop at the image's last row, where the skip counts the
        // whole row group: nothing is written after it).
        if (r != TELVJ_AREA_DONE &&
            (s->scaledRow != static_cast<uint16_t>(p.scaledRow) || s->outPlane0 != p.outPlane))
          return TELVJ_FAIL;
        s->mcuRowCounter = p.mcuRow;
      }
    } else {
      ZAVROTELV_OsThreadMutex_Unlock(&shared->jobMutex);
      // The last row group of this worker's last row is still held back:
      // it is written now, since no later call of this worker will.
      if (!resize && s->mainController->contextState == 2) {
        uint32_t n = 0;
        if (TELVJ_RunContextRows(s, nullptr, &n, 1, 0, ClaimedStep) == TELVJ_FAIL) return TELVJ_FAIL;
        s->scaledRow = static_cast<uint16_t>(s->scaledRow + n);
      }
      break;
    }
    if (r == TELVJ_FAIL || r == TELVJ_AREA_DONE) break;
  }
  return r;
}

// ---- The driver ----------------------------------------------------------

struct Worker {
  TELVJ_DualJob job;
  TELV_DecInfo* child;
  uint8_t* out;
  int32_t width, height;
  int32_t result;
};

void* WorkerMain(void* p) {
  Worker* w = static_cast<Worker*>(p);
  w->result = TELVJ_DecodeJPEGKeepError(w->child, w->out, w->width, w->height);
  return nullptr;
}

// Whole sequential colour frames from memory at the image's size, pixels
// out in a format with fast writers, nothing turned, cut or kept. (Scaled
// decodes convert every row: the workers would refuse their states.)
bool RowClaimFits(TELV_DecInfo* d, int32_t outW, int32_t outH) {
  if (!d->stream || (d->stream->kind != TELV_STREAM_MEMORY && d->stream->kind != TELV_STREAM_OWNED_MEMORY))
    return false;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG || info.progressive || info.componentCount != 3) return false;
  // The fast writers take a luma of at most 2 x 2 with one block of each
  // chroma component per MCU.
  const int32_t h = info.maxHSampling, v = info.maxVSampling;
  if (h < 1 || h > 2 || v < 1 || v > 2 || info.blocksPerMcu != h * v + 2) return false;
  const uint32_t refused = TELV_OPT_ROTATE_MASK | TELV_OPT_EXIF_ORIENT | TELV_OPT_REGION_MAP;
  const TELV_ColorFormat f = d->outputFormat;
  const bool fast = f == TELV_COLOR_RGB888 || f == TELV_COLOR_I420 || f == TELV_COLOR_RGBA8888 ||
                    f == TELV_COLOR_BGRA8888;
  const int64_t W = d->imageWidth, H = d->imageHeight;
  const bool full = W == outW && H == outH;
  return (d->options & refused) == 0 && !TELVJ_AsksThumbnail(d->options) && d->decodeMode <= 1 && !d->partial &&
         !d->reencode && !d->histogramMode &&
         !d->dcOnly && fast && full && W > 0;
}

}  // namespace

extern "C" {

int32_t TELVJ_ProcessMCU(TELVJ_DecoderInfo* state, void* work, uint32_t* rows, uint32_t maxRows, int32_t skip) {
  (void)maxRows;
  return FullRow(state, work, rows, skip ? kSkip : kWrite);
}

int32_t TELVJ_ProcessDataMCU_resize(TELVJ_DecoderInfo* state, void* work, uint32_t* rows, uint32_t maxRows,
                                    int32_t skip) {
  (void)maxRows;
  return ResizeRow(state, work, rows, skip ? kSkip : kWrite);
}

int32_t dualdecode_jpeg(TELVJ_DualJob* job) {
  Work(job);
  return 0;
}

int32_t TELVJ_RunDualJob(TELVJ_DecoderInfo* state, int32_t resize) {
  if (!state || !state->decInfo || !state->decInfo->dualJob) return TELVJ_FAIL;
  TELVJ_DualJob* job = static_cast<TELVJ_DualJob*>(state->decInfo->dualJob);
  job->state = state;
  job->resize = resize;
  const int32_t r = Work(job);
  job->state = nullptr;
  return r;
}

int32_t TELVJ_DecodeRowClaim(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t* byWorkers) {
  if (byWorkers) *byWorkers = 0;
  if (!d || !out || outW <= 0 || outH <= 0 || !RowClaimFits(d, outW, outH))
    return ZAVROTELV_DecodeJPEG(d, out, outW, outH);
  gZAVROTELV_Error = TELV_ERR_NONE;
  // One claim per scaled row, with room for a last row group that runs
  // past the image.
  const int32_t entries = outH + 32;
  int32_t* claims = static_cast<int32_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(entries) * sizeof(int32_t)));
  TELV_DecInfo* kids[2] = {nullptr, nullptr};
  const TELV_IoStream* io = d->stream;
  for (TELV_DecInfo*& k : kids) {
    k = claims ? TELVJ_CreateTemporaryDecInfoWithIIO(d, TELV_STREAM_MEMORY, io->buffer, io->size) : nullptr;
    if (k) k->partial = 0;
  }
  if (!kids[0] || !kids[1]) {
    TELVJ_DestroyPartChild(kids[0]);
    TELVJ_DestroyPartChild(kids[1]);
    ZAVROTELV_OsFree(claims);
    return ZAVROTELV_DecodeJPEG(d, out, outW, outH);
  }
  // Both decode from row 0, where a family's APPn segments are stored
  // into the root: only the first worker's are.
  TELVJ_UnlinkChild(kids[1]);
  std::memset(claims, 0, static_cast<size_t>(entries) * sizeof(int32_t));
  TELVJ_ClearHandOff(d, nullptr);
  Worker workers[2];
  for (int32_t i = 0; i < 2; ++i) {
    workers[i] = {{nullptr, d, claims, entries, 0}, kids[i], out, outW, outH, 0};
    kids[i]->outputWidth = outW;
    kids[i]->outputHeight = outH;
    kids[i]->dualJob = &workers[i].job;
  }
  pthread_t id;
  const int32_t started = ZAVROTELV_OsThreadCreate(WorkerMain, &workers[1], &id);
  WorkerMain(&workers[0]);
  // Without a second thread the other worker finds every row claimed and
  // takes the last position over.
  if (started) ZAVROTELV_OsThreadWait(id, 0);
  else WorkerMain(&workers[1]);
  TELVJ_ClearHandOff(d, nullptr);
  const bool ok = workers[0].result && workers[1].result;
  if (ok) {
    std::memcpy(d->quantTable0, kids[0]->quantTable0, sizeof(d->quantTable0));
    std::memcpy(d->quantTable1, kids[0]->quantTable1, sizeof(d->quantTable1));
    d->srcMcusPerRow = kids[0]->srcMcusPerRow;
    d->srcMcuRowWord = kids[0]->srcMcuRowWord;
    d->srcBlocksPerMcu = kids[0]->srcBlocksPerMcu;
  }
  for (TELV_DecInfo* k : kids) {
    k->dualJob = nullptr;
    TELVJ_DestroyPartChild(k);
  }
  ZAVROTELV_OsFree(claims);
  if (ok) {
    if (byWorkers) *byWorkers = 1;
    return 1;
  }
  // A state the workers do not decode, or a worker that failed: the
  // request is decoded on one thread, with its result and error.
  gZAVROTELV_Error = TELV_ERR_NONE;
  return ZAVROTELV_DecodeJPEG(d, out, outW, outH);
}

}  // extern "C"
