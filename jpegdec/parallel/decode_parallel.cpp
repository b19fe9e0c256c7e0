// Parallel decode entry: whether a request is worth threading, its sample
// size and band plan, and the three threaded roads — pool bands from mid
// points saved by the calling thread, bands at restart-interval boundaries,
// and the two-part split of files without restart markers.
#include <cstring>

#include "jpegdec/jpegdec.h"
#include "jpegdec/entropy/entropy_bits.h"
#include "jpegdec/parallel/parallel.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "pelm_threadpool.h"

namespace {

constexpr int32_t kMaxThreads = 16;
constexpr int32_t kMaxBands = 256;
// Inputs read whole into memory so that bands can share them: above this a
// file is decoded on one thread.
constexpr int64_t kMaxSharedInput = int64_t{1} << 30;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Rounded ratio of source to requested size, in double precision.
int32_t RoundedRatio(int32_t src, int32_t req) { return static_cast<int32_t>(static_cast<double>(src) / req + 0.5); }

// Largest power of two not above r for r in 2..32.
int32_t PowerOfTwoBelow(int32_t r) {
  int32_t p = 1;
  while (p * 2 <= r && p < 32) p *= 2;
  return p;
}

// Bytes per pixel that place a band of packed or single-plane output in the
// buffer, by output format; 0 for a format the threaded roads do not take.
int32_t BandBytesPerPixel(TELV_ColorFormat f) {
  switch (f) {
    case TELV_COLOR_RGB888: return 3;
    case TELV_COLOR_ARGB8888: case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888: return 4;
    default: return 0;
  }
}

// Formats whose children place their planes themselves from the window's
// first row: they all receive the buffer's base.
bool PlacesOwnPlanes(TELV_ColorFormat f) {
  switch (f) {
    case TELV_COLOR_I420: case TELV_COLOR_YUV422P: case TELV_COLOR_GRAY8: case TELV_COLOR_YUV440P:
    case TELV_COLOR_YUV444P: case TELV_COLOR_YUYV: case TELV_COLOR_NV21: case TELV_COLOR_NV12:
    case TELV_COLOR_DCT:
      return true;
    default:
      return false;
  }
}

bool FourPlanes(TELV_ColorFormat f) { return f == TELV_COLOR_CMYK || f == TELV_COLOR_YCCK; }

// The four planes of CMYK and YCCK files go on the two-part road only: the
// restart road does not take them.
bool ThreadableFormat(TELV_ColorFormat f) {
  return PlacesOwnPlanes(f) || BandBytesPerPixel(f) > 0 || FourPlanes(f);
}

// The image facts the band plan needs, from a quick header parse.
bool ReadFacts(TELV_DecInfo* d) {
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  const TELV_ImageType type = ZAVROTELV_Parser(d, &info);
  d->imageType = type;
  if (type != TELV_IMAGE_JPEG) return false;
  d->progressive = info.progressive;
  d->restartInterval = info.restartInterval;
  d->maxHSampling = info.maxHSampling > 0 ? info.maxHSampling : 1;
  d->maxVSampling = info.maxVSampling > 0 ? info.maxVSampling : 1;
  d->componentCount = static_cast<uint8_t>(info.componentCount);
  return d->imageWidth > 0 && d->imageHeight > 0;
}

// A path input is read once, through the file the decoder info already
// holds, into memory that every band reads; the decoder info decodes from
// that memory too for the duration of the call.
struct SharedInput {
  TELV_IoStream* saved;
  uint8_t* bytes;
};

bool ShareInput(TELV_DecInfo* d, SharedInput* sh) {
  sh->saved = nullptr;
  sh->bytes = nullptr;
  TELV_IoStream* io = d->stream;
  if (!io) return false;
  if (io->kind == TELV_STREAM_MEMORY || io->kind == TELV_STREAM_OWNED_MEMORY) return io->buffer && io->size > 0;
  if (io->kind != TELV_STREAM_PATH || io->size <= 0 || io->size > kMaxSharedInput) return false;
  const int32_t size = io->size;
  uint8_t* bytes = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(size)));
  if (!bytes) return false;
  bool ok = ZAVROTELV_Seek_IO(io, 0, 0) == 0;
  ok = ok && telvj_bits::ReadFully(io, bytes, size) == size;
  TELV_IoStream* mem = ok ? ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, bytes, size) : nullptr;
  if (!mem) {
    ZAVROTELV_OsFree(bytes);
    ZAVROTELV_Seek_IO(io, 0, 0);
    return false;
  }
  sh->saved = io;
  sh->bytes = bytes;
  d->stream = mem;
  return true;
}

void UnshareInput(TELV_DecInfo* d, SharedInput* sh) {
  if (!sh->saved) return;
  ZAVROTELV_Close_IO(d->stream);
  d->stream = sh->saved;
  ZAVROTELV_Seek_IO(d->stream, 0, 0);
  ZAVROTELV_OsFree(sh->bytes);
  sh->saved = nullptr;
  sh->bytes = nullptr;
}

// The window fields a road changes for its own decode and puts back, so
// that a later decode of the same decoder info is a whole decode again.
struct WindowFields {
  int32_t partial, partialX, partialFirstRow, partialWidth, partialRows, restartSkip, sampleSize;
  TELV_DecInfo* parent;
};

void SaveWindow(const TELV_DecInfo* d, WindowFields* w) {
  w->partial = d->partial;
  w->partialX = d->partialX;
  w->partialFirstRow = d->partialFirstRow;
  w->partialWidth = d->partialWidth;
  w->partialRows = d->partialRows;
  w->restartSkip = d->restartSkip;
  w->sampleSize = d->sampleSize;
  w->parent = d->parent;
}

void RestoreWindow(TELV_DecInfo* d, const WindowFields* w) {
  d->partial = w->partial;
  d->partialX = w->partialX;
  d->partialFirstRow = w->partialFirstRow;
  d->partialWidth = w->partialWidth;
  d->partialRows = w->partialRows;
  d->restartSkip = w->restartSkip;
  d->sampleSize = w->sampleSize;
  d->parent = w->parent;
}

// Re-encoding while decoding: one growable buffer per band (strip) for the
// band decodes to encode into, in strip order, and for the planar formats
// the buffer a strip callback writes into. Any allocation failing turns the
// re-encode off for this decode. The decoder info frees them.
void FreeStrips(TELV_DecInfo* d) {
  if (d->stripBuffers) {
    for (int32_t i = 0; i < d->stripCount; ++i) ZAVROTELV_OsFree(d->stripBuffers[i]);
    ZAVROTELV_OsFree(d->stripBuffers);
  }
  ZAVROTELV_OsFree(d->stripSizes);
  ZAVROTELV_OsFree(d->rgbBuffer);
  d->stripBuffers = nullptr;
  d->stripSizes = nullptr;
  d->rgbBuffer = nullptr;
  d->stripCount = 0;
}

void SetupStrips(TELV_DecInfo* d, int32_t count, int32_t stripHeight, int32_t outW, int32_t outH) {
  if (!d->reencode) return;
  FreeStrips(d);
  bool ok = count > 0;
  if (ok) {
    d->stripBuffers = static_cast<uint8_t**>(ZAVROTELV_OsMalloc(sizeof(uint8_t*) * static_cast<size_t>(count)));
    d->stripSizes = static_cast<int32_t*>(ZAVROTELV_OsMalloc(sizeof(int32_t) * static_cast<size_t>(count)));
    ok = d->stripBuffers && d->stripSizes;
  }
  if (ok) {
    std::memset(d->stripBuffers, 0, sizeof(uint8_t*) * static_cast<size_t>(count));
    d->stripCount = count;
    for (int32_t i = 0; i < count && ok; ++i) {
      d->stripBuffers[i] = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(TELV_STREAM_CHUNK_SIZE));
      ok = d->stripBuffers[i] != nullptr;
      if (ok) std::memset(d->stripBuffers[i], 0, TELV_STREAM_CHUNK_SIZE);
      d->stripSizes[i] = ok ? TELV_STREAM_CHUNK_SIZE : 0;
    }
  }
  const TELV_ColorFormat f = d->outputFormat;
  if (ok && (f == TELV_COLOR_I420 || f == TELV_COLOR_YUV422P || f == TELV_COLOR_YUV440P || f == TELV_COLOR_YUV444P)) {
    const uint64_t bytes = static_cast<uint64_t>(outW) * static_cast<uint64_t>(outH) * 3;
    d->rgbBuffer = bytes <= 0x7FFFFFFF ? static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(bytes))) : nullptr;
    ok = d->rgbBuffer != nullptr;
  }
  if (!ok) {
    FreeStrips(d);
    d->reencode = 0;
    return;
  }
  d->stripHeight = stripHeight;
}

// What a decode reports about its source, from the child that decoded the
// top band back to the decoder info that was asked.
void CopyBack(TELV_DecInfo* d, const TELV_DecInfo* child) {
  std::memcpy(d->quantTable0, child->quantTable0, sizeof(d->quantTable0));
  std::memcpy(d->quantTable1, child->quantTable1, sizeof(d->quantTable1));
  d->srcMcusPerRow = child->srcMcusPerRow;
  d->srcMcuRowWord = child->srcMcuRowWord;
  d->srcBlocksPerMcu = child->srcBlocksPerMcu;
  std::memcpy(d->componentFlags, child->componentFlags, sizeof(d->componentFlags));
  if (d->componentSampling) {
    for (int32_t i = 0; i < d->componentCount; ++i) ZAVROTELV_OsFree(d->componentSampling[i]);
    ZAVROTELV_OsFree(d->componentSampling);
    d->componentSampling = nullptr;
  }
  d->componentCount = 0;
  if (child->componentSampling && child->componentCount > 0) {
    const int32_t n = child->componentCount;
    uint8_t** recs = static_cast<uint8_t**>(ZAVROTELV_OsMalloc(sizeof(uint8_t*) * static_cast<size_t>(n)));
    if (recs) {
      for (int32_t i = 0; i < n; ++i) {
        recs[i] = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(3));
        if (recs[i] && child->componentSampling[i]) std::memcpy(recs[i], child->componentSampling[i], 3);
        else if (recs[i]) std::memset(recs[i], 0, 3);
      }
      d->componentSampling = recs;
      d->componentCount = static_cast<uint8_t>(n);
    }
  }
}

// Progress of the caller's row check on the threaded roads: a band's rows
// done, added once.
void Publish(TELV_DecInfo* band, int32_t row) {
  TELVJ_BandProgress* p = band->bandProgress;
  // The row checks count the rows this decode has delivered, from the
  // band's first row.
  int32_t done = row;
  if (done > band->partialRows) done = band->partialRows;
  if (done <= band->bandRowsSeen) return;
  __atomic_add_fetch(&p->rowsDone, done - band->bandRowsSeen, __ATOMIC_RELAXED);
  band->bandRowsSeen = done;
}

bool Stopped(const TELVJ_BandProgress* p) { return __atomic_load_n(&p->stopped, __ATOMIC_ACQUIRE) != 0; }

// On the calling thread: the caller's check with the rows done so far
// (never fewer than last time); with `always` false only when they grew.
bool Report(TELVJ_BandProgress* p, bool always) {
  if (Stopped(p)) return false;
  int32_t rows = __atomic_load_n(&p->rowsDone, __ATOMIC_RELAXED);
  if (rows < p->reported) rows = p->reported;
  if (!always && rows == p->reported) return true;
  p->reported = rows;
  if (p->callerCheck(p->root, rows) != 0) return true;
  __atomic_store_n(&p->stopped, 1, __ATOMIC_RELEASE);
  return false;
}

// Starts progress reporting for d's call when the caller has a row check;
// children made from d after this share it.
bool StartProgress(TELV_DecInfo* d, TELVJ_BandProgress* p) {
  if (!d->rowCheck) return false;
  std::memset(p, 0, sizeof(*p));
  p->callerCheck = d->rowCheck;
  p->root = d;
  p->reported = -1;
  d->bandProgress = p;
  d->bandRowsSeen = 0;
  return true;
}

// Waits for the bands on other threads, reporting their progress meanwhile.
void WaitForBands(TELVJ_BandProgress* p) {
  while (__atomic_load_n(&p->pending, __ATOMIC_ACQUIRE) > 0) {
    Report(p, false);
    ZAVROTELV_OsSleep(500);
  }
}

// The call's result once every band is done: a stop fails it as a stopped
// decode on one thread does; else the last row is reported.
int32_t FinishProgress(TELV_DecInfo* d, TELVJ_BandProgress* p, int32_t result) {
  d->bandProgress = nullptr;
  if (result == 1 && !Report(p, true)) result = 0;
  if (Stopped(p)) {
    result = 0;
    gZAVROTELV_Error = TELV_ERR_CORRUPT_DATA;
  }
  return result;
}

// One band on a thread of its own.
struct BandThread {
  TELVJ_DecodeThreadArg arg;
  TELV_DecInfo* child;
  uint8_t* output;
  pthread_t id;
  int32_t started;
  int32_t result;
};

void* BandThreadMain(void* p) {
  BandThread* t = static_cast<BandThread*>(p);
  TELVJ_CountBandOffCallerThread(TELVJ_SPLIT_BANDS);
  t->result = decode_jpeg(&t->arg);
  if (t->child->bandProgress) TELVJ_BandFinished(t->child, 1);
  return nullptr;
}

// Starts the band on a thread, or decodes it here when none can be started.
void StartBand(BandThread* t) {
  TELVJ_BandProgress* p = t->child->bandProgress;
  if (p) __atomic_add_fetch(&p->pending, 1, __ATOMIC_ACQ_REL);
  t->started = ZAVROTELV_OsThreadCreate(BandThreadMain, t, &t->id);
  if (t->started) return;
  if (p) __atomic_sub_fetch(&p->pending, 1, __ATOMIC_ACQ_REL);
  t->result = decode_jpeg(&t->arg);
  if (p) TELVJ_BandFinished(t->child, 0);
}

void DestroyChild(TELV_DecInfo* child) {
  if (!child) return;
  TELVJ_UnlinkChild(child);
  ZAVROTELV_DestroyDecInfo(child);
}

// Runs bands 0..count-1 (first rows and heights in rows[], output pointers
// in outs[]) each on its own child, the last on the calling thread. 1 when
// every band decoded.
int32_t RunBands(TELV_DecInfo* d, uint8_t* const* outs, const int32_t* first, const int32_t* heights, int32_t count,
                 int32_t outW, int32_t outH, int32_t sample) {
  BandThread* t = static_cast<BandThread*>(ZAVROTELV_OsMalloc(sizeof(BandThread) * static_cast<size_t>(count)));
  if (!t) return -1;
  std::memset(t, 0, sizeof(BandThread) * static_cast<size_t>(count));
  TELVJ_BandProgress progress;
  const bool reporting = StartProgress(d, &progress);
  bool made = true;
  for (int32_t k = 0; k < count && made; ++k) {
    TELV_DecInfo* c = TELVJ_CreateTemporaryDecInfo(d, d->partialX, d->partialFirstRow + first[k], d->partialWidth,
                                                   heights[k], sample);
    if (!c) {
      made = false;
      break;
    }
    c->restartSkip = 1;
    c->outputWidth = outW;
    c->outputHeight = outH;
    t[k].child = c;
    set_parameter(&t[k].arg, c, outs[k], 0, first[k], outW, heights[k], sample, k);
  }
  int32_t result = -1;
  if (made) {
    TELV_DecInfo* mine = t[count - 1].child;
    if (reporting) mine->rowCheck = TELVJ_CallerRowCheck;
    for (int32_t k = 0; k + 1 < count; ++k) StartBand(&t[k]);
    t[count - 1].result = decode_jpeg(&t[count - 1].arg);
    if (reporting) {
      TELVJ_BandFinished(mine, 0);
      WaitForBands(&progress);
    }
    result = 1;
    for (int32_t k = 0; k < count; ++k) {
      if (t[k].started) ZAVROTELV_OsThreadWait(t[k].id, 0);
      if (!t[k].result) result = 0;
    }
    if (reporting) result = FinishProgress(d, &progress, result);
    if (result) CopyBack(d, t[0].child);
  }
  d->bandProgress = nullptr;
  for (int32_t k = 0; k < count; ++k) DestroyChild(t[k].child);
  ZAVROTELV_OsFree(t);
  return result;
}

// Sides of the decoded image before its turn: a quarter turn of packed
// pixels (the only output that turns) swaps the box's sides.
void UnturnedSize(const TELV_DecInfo* d, int32_t outW, int32_t outH, int32_t* uw, int32_t* uh) {
  const bool quarter = BandBytesPerPixel(d->outputFormat) > 0 && (d->options & TELV_OPT_ROTATE_90) != 0;
  *uw = quarter ? outH : outW;
  *uh = quarter ? outW : outH;
}

// A request the threaded roads decode as the single-thread road does:
// whole images (no caller window, thumbnail, region map or turn still to
// be read from EXIF) into the packed, YUV, coefficient and four-plane
// formats, turned or not.
bool RoadsCanDecode(const TELV_DecInfo* d) {
  if (d->partial) return false;
  if (TELVJ_AsksThumbnail(d->options) || (d->options & (TELV_OPT_REGION_MAP | TELV_OPT_EXIF_ORIENT))) return false;
  // A band re-encodes its rows as laid out unturned.
  if (d->reencode && BandBytesPerPixel(d->outputFormat) > 0 && (d->options & TELV_OPT_ROTATE_MASK)) return false;
  return ThreadableFormat(d->outputFormat);
}

// Bands of coefficient output add their histograms into the root's set
// under this mutex, on every threaded road.
void ReadyHistogramMutex(TELV_DecInfo* d) {
  if (!d->histogramMode || d->histogramMutexReady) return;
  ZAVROTELV_OsThreadMutex_Init(&d->histogramMutex, nullptr);
  d->histogramMutexReady = 1;
}

void SetFailure() {
  if (gZAVROTELV_Error == TELV_ERR_NONE) gZAVROTELV_Error = TELV_ERR_DECODER_INIT;
}

// The single-thread road; a failure always leaves a reason.
int32_t OneThread(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH) {
  // A re-encode on one thread is one strip: the whole image.
  if (d->reencode && outW > 0 && outH > 0) SetupStrips(d, 1, outH, outW, outH);
  const int32_t r = ZAVROTELV_DecodeJPEG(d, out, outW, outH);
  if (!r) SetFailure();
  return r;
}

// The restart and two-part roads over a shared input, with the window over
// the whole request. 1, 0, or -1 when they cannot run (decode on one thread).
int32_t SplitRoad(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t sample, bool restart) {
  if (!ThreadableFormat(d->outputFormat) || (restart && FourPlanes(d->outputFormat))) return -1;
  int32_t uw, uh;
  UnturnedSize(d, outW, outH, &uw, &uh);
  const int32_t rows = d->partialRows > 0 ? d->partialRows : uh;
  int32_t first[kMaxThreads + 1], heights[kMaxThreads + 1];
  int32_t count = 0;
  if (restart) {
    if (d->restartInterval <= 0 || d->maxVSampling <= 0 || d->maxHSampling <= 0) return -1;
    const int32_t threads = Clamp(d->threadCount >= 1 ? d->threadCount : 4, 1, kMaxThreads);
    const int32_t mcuH = d->maxVSampling * 8;
    const int32_t unit = mcuH > 16 ? mcuH : 16;
    int64_t per = rows / threads;
    per = (per + unit - 1) / unit * unit;
    if (per <= 0) return -1;
    // Whole restart groups: every band begins at an interval boundary.
    const int32_t mcusPerRow = (d->imageWidth + d->maxHSampling * 8 - 1) / (d->maxHSampling * 8);
    const int64_t groupRows = LCM(static_cast<uint32_t>(mcusPerRow), d->restartInterval) / mcusPerRow;
    if (groupRows <= 0) return -1;
    // Source rows of a band must be whole groups: per x sample of them.
    const int64_t groupSource = groupRows * mcuH;
    int64_t src = per * sample;
    if (src % groupSource) src += groupSource - src % groupSource;
    per = (src + sample - 1) / sample;
    if (src % sample) return -1;
    for (int64_t r = 0; r < rows && count <= kMaxThreads; r += per) {
      first[count] = static_cast<int32_t>(r);
      heights[count] = static_cast<int32_t>(r + per <= rows ? per : rows - r);
      ++count;
    }
    if (count > kMaxThreads) return -1;
  } else {
    int32_t top = static_cast<int32_t>(static_cast<float>(rows) * 0.6f);
    top -= top % 16;
    if (top <= 0 || rows - top <= 0) return -1;
    first[0] = 0;
    heights[0] = top;
    first[1] = top;
    heights[1] = rows - top;
    count = 2;
  }
  if (count < 2) return -1;
  // Every band gets the buffer's base and places its rows itself.
  uint8_t* outs[kMaxThreads + 1];
  for (int32_t k = 0; k < count; ++k) outs[k] = out;
  if (!d->partial) {
    d->partial = 1;
    d->partialX = 0;
    d->partialFirstRow = 0;
    d->partialWidth = uw;
    d->partialRows = uh;
    d->sampleSize = sample;
  }
  d->midPointPhase = 1;
  SetupStrips(d, count, heights[0], uw, uh);
  return RunBands(d, outs, first, heights, count, outW, outH, sample);
}

// With the EXIF-orientation option the file's orientation is composed with
// the requested turn once, on the calling thread, and every road decodes
// that turn: d's options lose the option for the decode, and *lasting is
// what d keeps afterwards (the composed turn, as after a decode on one
// thread). false when the request must decode on one thread: a mirrored
// orientation, which bands do not make.
bool ComposeExifTurn(TELV_DecInfo* d, uint32_t* lasting) {
  *lasting = d->options;
  if (!(d->options & TELV_OPT_EXIF_ORIENT)) return true;
  int32_t mirror = 0;
  const uint32_t turned = TELVJ_ExifOrientedOptions(d, &mirror);
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (mirror) return false;
  d->options = turned & ~static_cast<uint32_t>(TELV_OPT_EXIF_ORIENT);
  *lasting = turned;
  return true;
}

int32_t SplitEntry(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t sample, bool restart) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!d || !out) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  if (sample < 1) sample = 1;
  uint32_t lasting;
  if (!ComposeExifTurn(d, &lasting)) return OneThread(d, out, outW, outH);
  SharedInput shared;
  WindowFields saved;
  SaveWindow(d, &saved);
  int32_t r = -1;
  if (outW > 0 && outH > 0 && ReadFacts(d) && ShareInput(d, &shared)) {
    int32_t uw, uh;
    UnturnedSize(d, outW, outH, &uw, &uh);
    const bool wholeImage =
        !TELVJ_AsksThumbnail(d->options) && !(d->options & (TELV_OPT_REGION_MAP | TELV_OPT_EXIF_ORIENT));
    if (wholeImage && (!d->partial || (d->partialX == 0 && d->partialWidth >= uw))) {
      ReadyHistogramMutex(d);
      r = SplitRoad(d, out, outW, outH, sample, restart);
    }
    UnshareInput(d, &shared);
  }
  RestoreWindow(d, &saved);
  if (r < 0) r = OneThread(d, out, outW, outH);
  else if (!r) SetFailure();
  d->options = lasting;
  return r;
}

// The pool road: -1 when it cannot be set up (decode another way).
int32_t PoolRoad(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t sample, int32_t band,
                 int32_t bands, int32_t threads) {
  int32_t uw, uh;
  UnturnedSize(d, outW, outH, &uw, &uh);
  const int32_t rows = band / sample;
  // In DC-only mode every band is a pool band, the last one to the end.
  const bool dcOnly = d->dcOnly != 0;
  const int32_t w8 = static_cast<int32_t>(static_cast<uint32_t>(d->imageWidth) >> 3);
  const int32_t h8 = static_cast<int32_t>(static_cast<uint32_t>(d->imageHeight) >> 3);
  if (dcOnly && rows > 0 && h8 > 0) {
    // The 1/8 pass ends with the iMCU row of its last row: a band starting
    // below it would never be handed on, and joins the band above.
    const int64_t reach = static_cast<int64_t>((h8 - 1) / d->maxVSampling) * d->maxVSampling * 8;
    while (bands > 1 && static_cast<int64_t>(bands - 1) * rows * sample > reach) --bands;
  }
  const int64_t pooled = static_cast<int64_t>(rows) * (dcOnly ? bands - 1 : bands);
  if (rows <= 0 || pooled >= uh || (dcOnly && (w8 <= 0 || h8 <= 0))) return -1;
  TELVJ_BandJob* jobs =
      static_cast<TELVJ_BandJob*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_BandJob) * static_cast<size_t>(bands)));
  if (!jobs) return -1;
  std::memset(jobs, 0, sizeof(TELVJ_BandJob) * static_cast<size_t>(bands));
  for (int32_t i = 0; i < bands; ++i) {
    jobs[i].firstRow = i * rows;
    jobs[i].width = uw;
    jobs[i].rows = dcOnly && i == bands - 1 ? uh - i * rows : rows;
  }
  zavro_threadpool* pool = zavro_threadpool_init(bands < threads ? bands : threads);
  if (!pool) {
    ZAVROTELV_OsFree(jobs);
    return -1;
  }
  d->sampleSize = sample;
  d->bandCount = bands;
  d->bandThreads = threads;
  d->nextBand = 0;
  d->midPointDispatch = 1;
  d->parent = d;
  d->bandJobs = jobs;
  if (!dcOnly) {
    d->partial = 1;
    d->partialX = 0;
    d->partialWidth = uw;
    d->partialFirstRow = rows * bands;
    d->partialRows = uh - rows * bands;
    d->restartSkip = 1;
  }
  d->bandOutput = out;
  d->outputWidth = outW;
  d->outputHeight = outH;
  d->dcOnlyWidth = outW;
  d->dcOnlyHeight = outH;
  d->pool = pool;
  SetupStrips(d, bands + 1, rows, uw, uh);
  __atomic_store_n(&d->runResult, 1, __ATOMIC_RELEASE);
  // The calling thread's own decode reports for the whole call.
  TELVJ_BandProgress progress;
  const bool reporting = StartProgress(d, &progress);
  if (reporting) d->rowCheck = TELVJ_CallerRowCheck;

  // In DC-only mode the calling thread reads the stream at 1/8 (the box
  // turned as the request is), writing nothing, and saves the mid points.
  const bool quarter = BandBytesPerPixel(d->outputFormat) > 0 && (d->options & TELV_OPT_ROTATE_90) != 0;
  const int32_t mine = dcOnly ? TELVJ_DecodeJPEGKeepError(d, out, quarter ? h8 : w8, quarter ? w8 : h8)
                              : TELVJ_DecodeJPEGKeepError(d, out, outW, outH);

  if (reporting) {
    TELVJ_BandFinished(d, 0);
    WaitForBands(&progress);
    d->rowCheck = progress.callerCheck;
  }
  zavro_threadpool_free(pool, 1);
  d->pool = nullptr;
  TELVJ_FreeBandTables(d);
  const bool allBands = d->nextBand >= d->bandCount;
  const int32_t bandsOk = __atomic_load_n(&d->runResult, __ATOMIC_ACQUIRE);
  for (int32_t i = 0; i < bands; ++i) ZAVROTELV_OsFree(jobs[i].midPoint);
  ZAVROTELV_OsFree(jobs);
  ZAVROTELV_OsFree(d->midPoint);
  d->midPoint = nullptr;
  d->bandJobs = nullptr;
  d->bandCount = 0;
  d->nextBand = 0;
  d->midPointDispatch = 0;
  const int32_t result = mine && allBands && bandsOk == 1 ? 1 : 0;
  return reporting ? FinishProgress(d, &progress, result) : result;
}

}  // namespace

extern "C" {

int32_t GCD(uint32_t a, int32_t b) {
  int32_t x = static_cast<int32_t>(a), y = b;
  while (y != 0) {
    const int32_t r = x % y;
    x = y;
    y = r;
  }
  return x;
}

int32_t LCM(uint32_t a, int32_t b) {
  const int32_t g = GCD(a, b);
  if (g == 0) return 0;
  const int64_t l = static_cast<int64_t>(a) / g * b;
  return l > 0x7FFFFFFF || l < 0 ? 0 : static_cast<int32_t>(l);
}

int32_t getSampleSize(int32_t w, int32_t h, int32_t outW, int32_t outH) {
  if (w <= 0 || h <= 0 || outW <= 0 || outH <= 0) return 0;
  const int32_t rw = RoundedRatio(w, outW), rh = RoundedRatio(h, outH);
  const int32_t r = rw < rh ? rw : rh;
  if (r < 2 || r > 32) return 1;
  return PowerOfTwoBelow(r);
}

int32_t checkOneToOne(int32_t w, int32_t h, int32_t outW, int32_t outH) {
  if (w <= 0 || h <= 0 || outW <= 0 || outH <= 0) return 0;
  const int32_t rw = RoundedRatio(w, outW), rh = RoundedRatio(h, outH);
  if (rw != rh) return 0;
  const int32_t p = rw > 32 ? 32 : (rw < 2 ? 1 : PowerOfTwoBelow(rw));
  const bool wOk = outW == w / p || outW == static_cast<int32_t>(static_cast<double>(w) / p + 0.5);
  const bool hOk = outH == h / p || outH == static_cast<int32_t>(static_cast<double>(h) / p + 0.5);
  return wOk && hOk ? 1 : 0;
}

void set_parameter(TELVJ_DecodeThreadArg* arg, TELV_DecInfo* d, uint8_t* out, int32_t x, int32_t y, int32_t width,
                   int32_t height, int32_t sample, int32_t index) {
  if (!arg || !d || !out) return;
  arg->decInfo = d;
  arg->output = out;
  arg->x = arg->x2 = x;
  arg->y = arg->y2 = y;
  arg->width = arg->width2 = width;
  arg->height = arg->height2 = height;
  arg->sampleSize = sample;
  arg->band = index;
}

int32_t decode_jpeg(TELVJ_DecodeThreadArg* arg) {
  if (!arg || !arg->decInfo || !arg->sampleSize || !arg->output) return 0;
  TELV_DecInfo* d = arg->decInfo;
  if (d->outputWidth <= 0 || d->outputHeight <= 0) return 0;
  return TELVJ_DecodeJPEGKeepError(d, arg->output, d->outputWidth, d->outputHeight);
}

int32_t decode_jpeg2(TELVJ_DecodeThreadArg* arg) { return decode_jpeg(arg); }

int32_t TELVJ_BandRowCheck(TELV_DecInfo* band, int32_t row, ...) {
  TELVJ_BandProgress* p = band ? band->bandProgress : nullptr;
  if (!p) return 1;
  Publish(band, row);
  return Stopped(p) ? 0 : 1;
}

int32_t TELVJ_CallerRowCheck(TELV_DecInfo* d, int32_t row, ...) {
  TELVJ_BandProgress* p = d ? d->bandProgress : nullptr;
  if (!p) return 1;
  Publish(d, row);
  return Report(p, true) ? 1 : 0;
}

void TELVJ_BandFinished(TELV_DecInfo* band, int32_t queued) {
  TELVJ_BandProgress* p = band ? band->bandProgress : nullptr;
  if (!p) return;
  Publish(band, band->partialRows);
  if (queued) __atomic_sub_fetch(&p->pending, 1, __ATOMIC_ACQ_REL);
}

int32_t ZAVROTELV_PDecodeJPEG_RST(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t sample) {
  return SplitEntry(d, out, outW, outH, sample, true);
}

int32_t ZAVROTELV_PDecodeJPEG_No_RST(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH,
                                     int32_t sample) {
  return SplitEntry(d, out, outW, outH, sample, false);
}

// The band plan and the road of a request whose facts have been read.
static int32_t PlanAndDecode(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t minSample) {
  if (outW <= 0 || outH <= 0) return OneThread(d, out, outW, outH);
  const int32_t W = d->imageWidth, H = d->imageHeight;
  // The plan is made on the image as decoded, before its turn.
  const int32_t boxW = outW, boxH = outH;
  UnturnedSize(d, boxW, boxH, &outW, &outH);
  // A re-encode is always cut into strips, which the bands encode; but a
  // progressive file, an enlarging request or one thread stays on the
  // calling thread (as one strip).
  const bool big = outH > 512 && static_cast<uint32_t>(outW) * static_cast<uint32_t>(outH) > 262144u;
  const bool worth = (big || d->reencode) && !d->progressive && outW <= W && outH <= H && d->threadCount != 1;
  const int32_t kind = d->stream ? d->stream->kind : -1;
  const bool shareable =
      kind == TELV_STREAM_PATH || kind == TELV_STREAM_MEMORY || kind == TELV_STREAM_OWNED_MEMORY;
  if (!worth || !shareable || !RoadsCanDecode(d)) return OneThread(d, out, boxW, boxH);

  int32_t threads = Clamp(d->threadCount >= 1 ? d->threadCount : 3, 1, kMaxThreads);
  int32_t sample = getSampleSize(W, H, outW, outH);
  const int32_t exact = checkOneToOne(W, H, outW, outH);
  if (!exact && static_cast<uint32_t>(W) < static_cast<uint32_t>(outW) * static_cast<uint32_t>(sample)) sample /= 2;
  if (exact && minSample > sample && minSample <= 32 && (minSample & (minSample - 1)) == 0) sample = minSample;
  if (sample < 1) sample = 1;
  const int32_t unit = sample == 4 ? 8 : (sample == 2 ? 16 : 128);
  // A DC-only decode at 1/8 writes no sample on one thread: nothing to
  // thread, and bands would write theirs. So are the faster decode modes,
  // which may take 1/8.
  if (d->dcOnly && (sample >= 8 || d->decodeMode != 0)) return OneThread(d, out, boxW, boxH);
  // In DC-only mode the calling thread decodes no band of its own.
  if (!d->dcOnly) threads += 1;

  const int32_t mcuH = d->maxVSampling * 8;
  int64_t band;
  if (d->restartInterval > 0) {
    band = sample <= 4 ? static_cast<int64_t>(sample) * unit : ((H + 7) / 8) / threads;
    band = (band + mcuH - 1) / mcuH * mcuH;
    const int32_t mcusPerRow = (W + d->maxHSampling * 8 - 1) / (d->maxHSampling * 8);
    const int64_t groupRows = LCM(static_cast<uint32_t>(mcusPerRow), d->restartInterval) / mcusPerRow;
    if (groupRows > 0 && (band / mcuH) % groupRows) band += mcuH * (groupRows - (band / mcuH) % groupRows);
  } else {
    if (sample > 4) return OneThread(d, out, boxW, boxH);
    band = static_cast<int64_t>(sample) * unit;
  }
  if (band <= 0) band = 128;
  const int64_t bands = (H - sample) / band + (d->dcOnly ? 1 : 0);

  SharedInput shared;
  if (!ShareInput(d, &shared)) return OneThread(d, out, boxW, boxH);
  WindowFields saved;
  SaveWindow(d, &saved);
  ReadyHistogramMutex(d);
  // The pool road resumes bands at mid points, which needs the rows of a
  // band to be the scaled image's own rows (no shrinking across a band
  // edge) and the band edges on iMCU rows.
  const bool scaledExactly = static_cast<int64_t>(outH) == (static_cast<int64_t>(H) + sample - 1) / sample;
  int32_t r = -1;
  // A DC-only calling thread encodes no strip of its own.
  const bool stripless = !(d->dcOnly && d->reencode);
  if (bands >= 4 && bands <= kMaxBands && exact && scaledExactly && stripless && d->componentCount == 3 &&
      band % mcuH == 0 && d->partialRows == 0)
    r = PoolRoad(d, out, boxW, boxH, sample, static_cast<int32_t>(band), static_cast<int32_t>(bands), threads);
  RestoreWindow(d, &saved);
  if (r < 0) {
    r = SplitRoad(d, out, boxW, boxH, sample, d->restartInterval > 0);
    RestoreWindow(d, &saved);
  }
  UnshareInput(d, &shared);
  if (r < 0) return OneThread(d, out, boxW, boxH);
  if (!r) SetFailure();
  return r;
}

int32_t ZAVROTELV_PDecodeJPEG(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t minSample) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!d || !out) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  // The facts the plan divides by come from the file itself, whatever the
  // decoder info held before.
  if (!ReadFacts(d)) {
    if (gZAVROTELV_Error == TELV_ERR_NONE) gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return 0;
  }
  if (d->midPointsWanted < 0) d->midPointsWanted = 0;
  if (d->midPointsWanted > TELV_DECINFO_MAX_MIDPOINTS) d->midPointsWanted = TELV_DECINFO_MAX_MIDPOINTS;
  uint32_t lasting;
  if (!ComposeExifTurn(d, &lasting)) return OneThread(d, out, outW, outH);
  const int32_t r = PlanAndDecode(d, out, outW, outH, minSample);
  d->options = lasting;
  return r;
}

}  // extern "C"
