// Public encode calls: argument checks before the single-image drivers,
// strip-parallel encoding (strips on threads, joined at restart markers
// into one baseline stream), header parsing and the decode and EXIF
// conveniences.
#include <cstdlib>
#include <cstring>

#include "pelm_decinfo.h"
#include "pelm_encode_api.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pelmenc.h"
#include "jpegenc/codec_error.h"
#include "jpegenc/pelm_enc.h"
#include "platform/file_replace.h"
#include "platform/in_turn.h"

namespace {

constexpr int32_t kMaxStrips = 8;
// Images shorter than this are encoded in one piece.
constexpr int32_t kMinStripHeight = 512;

int32_t ClampQuality(int32_t q) { return q < 1 ? 1 : (q > 100 ? 100 : q); }

// Input formats the baseline strip forms take (the PelmJPEG forms also
// coefficient input).
bool StripFormat(uint32_t f) { return f <= 8 || f == 14 || f == 15 || (f >= 17 && f <= 21); }
bool PelmStripFormat(uint32_t f) { return StripFormat(f) || f == TELV_COLOR_DCT; }

// Bytes per pixel of packed input (a strip points at its own rows); 0 for
// the plane formats, whose strips find their rows from the strip fields.
int64_t PackedBytesPerPixel(uint32_t f) {
  switch (f) {
    case 0: return 2;
    case 1: case 6: return 3;
    case 4: return 1;
    case 5: case 7: case 8: return 4;
    default: return 0;
  }
}

struct StripTask {
  RawInfo taskRaw;
  uint8_t* taskBuffer;
  PelmEncConfig* taskConfig;  // PelmJPEG strips only
  int32_t taskSize;
  int32_t taskQuality;
  uint32_t taskResult;
  uint32_t taskDone;
  pthread_t id;
  int32_t started;
  int32_t ownsBuffer;  // 0: the caller's coefficient buffer, shared by every strip
};

// A strip's own output buffer is allocated by the thread that encodes the
// strip, so that its first touches fault there, not one after another on
// the caller's. It comes zeroed from calloc (freed by ZAVROTELV_OsFree,
// which is free): the pages of fresh memory are not cleared twice, and the
// stream, a fraction of the capacity, touches only its own.
bool OwnBuffer(StripTask* t) {
  if (!t->ownsBuffer || t->taskBuffer) return true;
  t->taskBuffer = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(t->taskSize)));
  return t->taskBuffer != nullptr;
}

void* StripMain(void* p) {
  StripTask* t = static_cast<StripTask*>(p);
  t->taskResult =
      OwnBuffer(t) && zel_enc_jpeg_to_buffer(&t->taskRaw, &t->taskBuffer, &t->taskSize, t->taskQuality) ? 1u : 0u;
  t->taskDone = 1;
  return &t->taskResult;
}

// A PelmJPEG strip: a failed encode frees its own buffer and leaves the
// task's pointer null, so the clean-up never frees it twice.
void* PelmStripMain(void* p) {
  StripTask* t = static_cast<StripTask*>(p);
  t->taskResult =
      OwnBuffer(t) && pelm_to_buffer(&t->taskRaw, &t->taskBuffer, &t->taskSize, t->taskQuality, t->taskConfig, 1)
          ? 1u
          : 0u;
  t->taskDone = 1;
  return &t->taskResult;
}

// PelmJPEG strips are cut finer than the threads that encode them and taken
// in turn (pelm_strip_count). Every strip boundary is a restart boundary of
// the one-row interval, so the joined stream does not depend on the cut.
void EncodePelmStrip(void* tasks, int32_t k) { PelmStripMain(&static_cast<StripTask*>(tasks)[k]); }

// What a strip encode of the PelmJPEG forms adds to the baseline one: the
// configuration, and the caller's buffer that coefficient output writes
// into (each strip at the blocks of its own rows).
struct PelmStrips {
  PelmEncConfig* config;
  uint8_t* coefBuffer;
  int32_t coefSize;
};

// Encodes the strips; 1 when every strip encoded, 0 when one failed, -1
// when the tasks could not be set up. On return >= 0 the caller owns the
// tasks (and their buffers), which it frees with FreeStrips.
int32_t EncodeStrips(RawInfo* raw, int32_t quality, int32_t n, StripTask** tasksOut, int32_t* countOut,
                     AppSegmentStore** storeOut, const PelmStrips* pelm = nullptr) {
  *tasksOut = nullptr;
  *countOut = 0;
  *storeOut = nullptr;
  const int32_t h = raw->height, w = raw->width;
  const int32_t S = enc_strip_rows(h, pelm ? pelm_strip_count(h, n) : n);
  int32_t count = 0;
  for (int64_t r = 0; r < h; r += S) ++count;
  StripTask* t = static_cast<StripTask*>(ZAVROTELV_OsMalloc(sizeof(StripTask) * static_cast<size_t>(count)));
  if (!t) return -1;
  std::memset(t, 0, sizeof(StripTask) * static_cast<size_t>(count));
  AppSegmentStore* store = nullptr;
  if (raw->appSegments) {
    store = static_cast<AppSegmentStore*>(ZAVROTELV_OsMalloc(sizeof(AppSegmentStore)));
    if (!store) {
      ZAVROTELV_OsFree(t);
      return -1;
    }
    std::memcpy(store, raw->appSegments, sizeof(AppSegmentStore));
  }
  const int64_t bpp = PackedBytesPerPixel(raw->colorFormat);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t first = k * S;
    const int32_t rows = k + 1 < count ? S : h - first;
    StripTask* s = &t[k];
    if (pelm && pelm->coefBuffer) {
      s->taskBuffer = pelm->coefBuffer;
      s->taskSize = pelm->coefSize;
    } else {
      // Allocated by the strip's own encode (OwnBuffer).
      const int64_t capacity = static_cast<int64_t>(w) * rows;
      s->taskSize = static_cast<int32_t>(capacity < 2048 ? 2048 : (capacity > 0x40000000 ? 0x40000000 : capacity));
      s->ownsBuffer = 1;
    }
    s->taskConfig = pelm ? pelm->config : nullptr;
    s->taskQuality = quality;
    RawInfo* r = &s->taskRaw;
    r->width = w;
    r->height = rows;
    r->pixels = raw->pixels + bpp * w * first;
    r->stripMode = 1;
    r->notFirstStrip = k != 0;
    r->notLastStrip = k + 1 != count;
    r->fullHeight = h;
    r->stripFirstRow = first;
    r->colorFormat = raw->colorFormat;
    r->layoutFormat = pelm ? raw->layoutFormat : 0;
    r->progressive = 0;
    r->appSegments = k == 0 ? store : nullptr;
  }
  *tasksOut = t;
  *countOut = count;
  *storeOut = store;
  if (pelm) {
    // n - 1 threads and the caller take strips in turn; strips a thread
    // that does not start would have taken go to the others.
    TELV_RunInTurn(count, n, EncodePelmStrip, t);
    int32_t result = 1;
    for (int32_t k = 0; k < count; ++k)
      if (!t[k].taskResult) result = 0;
    return result;
  }
  // Every strip but the last on a thread; a strip whose thread does not
  // start is encoded here.
  ZAVROTELV_ThreadFn main = StripMain;
  for (int32_t k = 0; k + 1 < count; ++k) {
    t[k].started = ZAVROTELV_OsThreadCreate(main, &t[k], &t[k].id);
    if (!t[k].started) main(&t[k]);
  }
  main(&t[count - 1]);
  int32_t result = 1;
  for (int32_t k = 0; k < count; ++k) {
    if (t[k].started) ZAVROTELV_OsThreadWait(t[k].id, 0);
    if (!t[k].taskResult) result = 0;
  }
  return result;
}

void FreeStrips(StripTask* t, int32_t count, AppSegmentStore* store) {
  if (t) {
    for (int32_t k = 0; k < count; ++k)
      if (t[k].ownsBuffer) ZAVROTELV_OsFree(t[k].taskBuffer);
    ZAVROTELV_OsFree(t);
  }
  ZAVROTELV_OsFree(store);
}

bool OnePiece(const RawInfo* raw, int32_t n) {
  return raw->height < kMinStripHeight || raw->height < enc_strip_rows(raw->height, n) || n == 1 || raw->progressive;
}

// Joins the strips in order into the caller's block, growing it to twice
// the need. *size becomes the stream's length (a failed strip's bytes are
// joined all the same), or the block's capacity when the join stopped;
// either way *buffer is a live block of the caller's.
bool JoinStrips(const StripTask* t, int32_t count, uint8_t** buffer, int32_t* size) {
  int64_t offset = 0;
  int64_t capacity = *size > 0 ? *size : 0;
  for (int32_t k = 0; k < count; ++k) {
    const int64_t len = t[k].taskSize > 0 && t[k].taskBuffer ? t[k].taskSize : 0;
    if (offset + len > capacity) {
      const int64_t grown = 2 * (offset + len);
      uint8_t* b = grown > 0x7FFFFFFF ? nullptr
                                      : static_cast<uint8_t*>(ZAVROTELV_OsRealloc(*buffer, static_cast<size_t>(grown)));
      if (!b) {
        // The caller keeps its block, which holds no complete stream.
        enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
        *size = static_cast<int32_t>(capacity);
        return false;
      }
      *buffer = b;
      capacity = grown;
    }
    if (len) std::memcpy(*buffer + offset, t[k].taskBuffer, static_cast<size_t>(len));
    offset += len;
  }
  *size = static_cast<int32_t>(offset);
  return true;
}

// The join of the PelmJPEG strips: the caller's block is grown once to
// twice the stream, then up to `threads` threads (the caller among them)
// copy the strips to their offsets and free their buffers. The copies
// write fresh pages of the block, and would otherwise fault one after
// another on the caller. The same bytes, size and failure as JoinStrips.
struct StripJoin {
  StripTask* tasks;
  uint8_t* out;
  const int64_t* offsets;
};

void CopyStrip(void* p, int32_t k) {
  StripJoin* j = static_cast<StripJoin*>(p);
  StripTask* t = &j->tasks[k];
  const int64_t len = t->taskSize > 0 && t->taskBuffer ? t->taskSize : 0;
  if (len) std::memcpy(j->out + j->offsets[k], t->taskBuffer, static_cast<size_t>(len));
  if (t->ownsBuffer) {
    ZAVROTELV_OsFree(t->taskBuffer);
    t->taskBuffer = nullptr;
  }
}

bool JoinPelmStrips(StripTask* t, int32_t count, uint8_t** buffer, int32_t* size, int32_t threads) {
  int64_t offsets[kMaxStrips * kPelmStripsPerThread];
  if (count > kMaxStrips * kPelmStripsPerThread) return JoinStrips(t, count, buffer, size);
  int64_t total = 0;
  for (int32_t k = 0; k < count; ++k) {
    offsets[k] = total;
    total += t[k].taskSize > 0 && t[k].taskBuffer ? t[k].taskSize : 0;
  }
  const int64_t capacity = *size > 0 ? *size : 0;
  // A stream past 2^31 - 1 bytes, or a block that cannot grow: the strips
  // the old way, which stops where they stop fitting.
  if (total > 0x7FFFFFFF) return JoinStrips(t, count, buffer, size);
  if (total > capacity) {
    const int64_t grown = 2 * total;
    uint8_t* b = grown > 0x7FFFFFFF ? nullptr
                                    : static_cast<uint8_t*>(ZAVROTELV_OsRealloc(*buffer, static_cast<size_t>(grown)));
    if (!b) return JoinStrips(t, count, buffer, size);
    *buffer = b;
  }
  StripJoin join = {t, *buffer, offsets};
  TELV_RunInTurn(count, threads, CopyStrip, &join);
  *size = static_cast<int32_t>(total);
  return true;
}

// Writes the strips in order to path through the replacing writer; 0 when
// it cannot be created, written or put in place.
int32_t WriteStrips(const StripTask* t, int32_t count, const char* path) {
  PelmFileReplace out;
  if (!pelm_replace_begin(&out, path)) return 0;
  bool ok = true;
  for (int32_t k = 0; k < count && ok; ++k) {
    const size_t len = t[k].taskSize > 0 && t[k].taskBuffer ? static_cast<size_t>(t[k].taskSize) : 0;
    if (len && ZAVROTELV_OsFwrite(t[k].taskBuffer, 1, len, out.file) != len) ok = false;
  }
  return pelm_replace_finish(&out, ok);
}

int32_t ToBufferN(RawInfo* raw, uint8_t** buffer, int32_t* size, int32_t quality, int32_t n) {
  if (!raw || !buffer || !*buffer || !size || !raw->pixels) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  n = n < 1 ? 1 : (n > kMaxStrips ? kMaxStrips : n);
  if (!enc_public_raw_ok(raw, true, false)) return 0;
  if (OnePiece(raw, n)) return zel_enc_jpeg_to_buffer(raw, buffer, size, quality);
  if (!StripFormat(raw->colorFormat)) {
    enc_set_codec_error(TELV_ENC_ERR_FORMAT);
    return 0;
  }
  StripTask* t = nullptr;
  int32_t count = 0;
  AppSegmentStore* store = nullptr;
  int32_t result = EncodeStrips(raw, quality, n, &t, &count, &store);
  if (result < 0) {
    FreeStrips(t, count, store);
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!JoinStrips(t, count, buffer, size)) result = 0;
  FreeStrips(t, count, store);
  return result;
}

// Strip count of the PelmJPEG forms: the configuration's when set, else
// the call's, within 1..8.
int32_t PelmStripCount(const PelmEncConfig* config, int32_t n) {
  if (config->stripThreads >= 1)
    n = config->stripThreads > static_cast<uint32_t>(kMaxStrips) ? kMaxStrips : static_cast<int32_t>(config->stripThreads);
  return n < 1 ? 1 : (n > kMaxStrips ? kMaxStrips : n);
}

// Encodes the strips of a PelmJPEG form; the histogram mutex is up while
// they run. -1 when the tasks could not be set up.
int32_t PelmEncodeStrips(RawInfo* raw, int32_t quality, int32_t n, PelmStrips* pelm, StripTask** t, int32_t* count,
                         AppSegmentStore** store) {
  PelmEncConfig* cfg = pelm->config;
  const bool guard = cfg->histogramSet != nullptr;
  if (guard) {
    ZAVROTELV_OsThreadMutex_Init(&cfg->histMutex, nullptr);
    cfg->histMutexReady = 1;
  }
  const int32_t result = EncodeStrips(raw, quality, n, t, count, store, pelm);
  if (guard) {
    ZAVROTELV_OsThreadMutex_Close(&cfg->histMutex);
    cfg->histMutexReady = 0;
  }
  return result;
}

// One piece for progressive images and, after the strip fields are
// cleared, for short ones or one strip; the sequential ones keep the
// strips' restart interval of one MCU row, so that tables from the strip
// statistics pass fit them whatever the height.
bool PelmOnePiece(RawInfo* raw, int32_t n) {
  if (raw->progressive) return true;
  if (raw->height < kMinStripHeight || raw->height < enc_strip_rows(raw->height, n) || n == 1) {
    raw->stripMode = 0;
    raw->notFirstStrip = 0;
    return true;
  }
  return false;
}

int32_t PelmToBufferN(RawInfo* raw, uint8_t** buffer, int32_t* size, int32_t quality, PelmEncConfig* config,
                      int32_t n) {
  if (!raw || !buffer || !*buffer || !size || !config || !raw->pixels) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  // Checked before PelmOnePiece clears the strip fields of short images.
  if (!enc_public_raw_ok(raw, true, true)) return 0;
  n = PelmStripCount(config, n);
  if (PelmOnePiece(raw, n)) return pelm_to_buffer(raw, buffer, size, quality, config, raw->progressive ? 0 : 1);
  if (!PelmStripFormat(raw->colorFormat)) {
    enc_set_codec_error(TELV_ENC_ERR_FORMAT);
    return 0;
  }
  // Coefficient output: every strip writes its own blocks into the caller's
  // buffer, which is neither grown nor joined.
  const bool coefOut = raw->layoutFormat == TELV_COLOR_DCT;
  // A buffer too small for the image is refused before any strip writes.
  if (coefOut && !config->fastMode) {
    const uint64_t need = pelm_coef_bytes(raw, config);
    if (need == 0 || need > static_cast<uint64_t>(*size > 0 ? *size : 0)) return 0;
  }
  PelmStrips pelm = {config, coefOut ? *buffer : nullptr, coefOut ? *size : 0};
  StripTask* t = nullptr;
  int32_t count = 0;
  AppSegmentStore* store = nullptr;
  int32_t result = PelmEncodeStrips(raw, quality, n, &pelm, &t, &count, &store);
  if (result < 0) {
    FreeStrips(t, count, store);
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!coefOut && !JoinPelmStrips(t, count, buffer, size, n)) result = 0;
  FreeStrips(t, count, store);
  return result;
}

}  // namespace

extern "C" {

int32_t ZAVROTELV_EncodeJpegToFile(RawInfo* raw, const char* path, int32_t quality) {
  if (!raw || !path || !raw->pixels) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  return zel_enc_jpeg_to_file(raw, path, ClampQuality(quality));
}

int32_t ZAVROTELV_EncodeJpegToBuffer(RawInfo* raw, uint8_t** buffer, int32_t* size, int32_t quality) {
  if (!buffer || !raw || !*buffer || !raw->pixels || !size) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  return zel_enc_jpeg_to_buffer(raw, buffer, size, ClampQuality(quality));
}

int32_t ZAVROTELV_PEncodeJpegToBufferN(RawInfo* raw, uint8_t** buffer, int32_t* size, int32_t quality,
                                       int32_t n) {
  return ToBufferN(raw, buffer, size, quality, n);
}

int32_t ZAVROTELV_PEncodeJpegToBuffer(RawInfo* raw, uint8_t** buffer, int32_t* size, int32_t quality) {
  return ToBufferN(raw, buffer, size, quality, kMaxStrips);
}

int32_t ZAVROTELV_PEncodeJpegToFile(RawInfo* raw, const char* path, int32_t quality) {
  if (!raw || !path || !raw->pixels) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!enc_public_raw_ok(raw, false, false)) return 0;
  if (OnePiece(raw, kMaxStrips)) return zel_enc_jpeg_to_file(raw, path, quality);
  if (!StripFormat(raw->colorFormat)) {
    enc_set_codec_error(TELV_ENC_ERR_FORMAT);
    return 0;
  }
  StripTask* t = nullptr;
  int32_t count = 0;
  AppSegmentStore* store = nullptr;
  int32_t result = EncodeStrips(raw, quality, kMaxStrips, &t, &count, &store);
  if (result < 0) {
    FreeStrips(t, count, store);
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!WriteStrips(t, count, path)) result = 0;
  FreeStrips(t, count, store);
  return result;
}

namespace {

// Parses the decoder info, destroys it and copies the facts these calls
// report (dimensions, frames, progressive flag and the words after the
// component count) into info; the image type.
int32_t ParseAndCopy(TELV_DecInfo* d, TELV_ImageInfo* info) {
  if (!d) return 0;
  TELV_ImageInfo own;
  const int32_t type = ZAVROTELV_Parser(d, &own);
  ZAVROTELV_DestroyDecInfo(d);
  if (info) {
    info->width = own.width;
    info->height = own.height;
    info->frameCount = own.frameCount;
    info->progressive = own.progressive;
    info->startOffset = own.startOffset;
    info->blocksPerMcu = own.blocksPerMcu;
    info->adobe = own.adobe;
    info->adobeTransform = own.adobeTransform;
    info->pelmMarked = own.pelmMarked;
  }
  return type;
}

}  // namespace

int32_t zel_parse_from_file(const char* path, TELV_ImageInfo* info) {
  return ParseAndCopy(ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_RGB565, 0),
                      info);
}

int32_t zel_parse_from_buffer(const uint8_t* data, int32_t size, TELV_ImageInfo* info) {
  return ParseAndCopy(
      ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data), size, TELV_COLOR_RGB565, 0), info);
}

int32_t ZAVROTELV_ParseFromFile(const char* path, TELV_ImageInfo* info) {
  if (!path || !info) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  std::memset(info, 0, sizeof(*info));
  return zel_parse_from_file(path, info);
}

int32_t ZAVROTELV_ParseFromBuffer(const uint8_t* data, int32_t size, TELV_ImageInfo* info) {
  if (!data || !info) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (size <= 0) {
    enc_set_codec_error(TELV_ENC_ERR_SIZE);
    return 0;
  }
  std::memset(info, 0, sizeof(*info));
  return zel_parse_from_buffer(data, size, info);
}

int32_t zel_dec_jpeg_from_file(const char* path, RawInfo* out, uint32_t options) {
  if (!path || !out || !out->pixels) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0,
                                            static_cast<TELV_ColorFormat>(out->colorFormat), options);
  if (!d) return 0;
  const int32_t ok = ZAVROTELV_DecodeJPEG(d, out->pixels, out->width, out->height);
  ZAVROTELV_DestroyDecInfo(d);
  return ok ? 1 : 0;
}

int32_t zel_dec_jpeg_from_buffer(const uint8_t* data, int32_t size, RawInfo* out, uint32_t options) {
  if (!data || !out || !out->pixels) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data), size,
                                            static_cast<TELV_ColorFormat>(out->colorFormat), options);
  if (!d) return 0;
  const int32_t ok = ZAVROTELV_DecodeJPEG(d, out->pixels, out->width, out->height);
  ZAVROTELV_DestroyDecInfo(d);
  return ok ? 1 : 0;
}

TELVJ_ExifInfo* zel_create_jpeg_exifinfo_from_file(const char* path) {
  if (!path) return nullptr;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_RGB565, 0);
  if (!d) return nullptr;
  TELVJ_ExifInfo* info = TELVJ_CreatExifInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return info;
}

TELVJ_ExifInfo* zel_create_jpeg_exifinfo_from_buffer(const uint8_t* data, int32_t size) {
  if (!data) return nullptr;
  TELV_DecInfo* d =
      ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data), size, TELV_COLOR_RGB565, 0);
  if (!d) return nullptr;
  TELVJ_ExifInfo* info = TELVJ_CreatExifInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return info;
}

int32_t zel_destory_jpeg_exifinfo(TELVJ_ExifInfo* info) { return TELVJ_DestroyExifInfo(info) ? 1 : 0; }

int32_t ZAVROTELV_PEncodePelmJpegToBufferN(RawInfo* raw, uint8_t** buffer, int32_t* size, int32_t quality,
                                           PelmEncConfig* config, void* /*extra*/, int32_t n) {
  return PelmToBufferN(raw, buffer, size, quality, config, n);
}

int32_t ZAVROTELV_PEncodePelmJpegToBuffer(RawInfo* raw, uint8_t** buffer, int32_t* size, int32_t quality,
                                          PelmEncConfig* config) {
  return PelmToBufferN(raw, buffer, size, quality, config, kMaxStrips);
}

int32_t ZAVROTELV_PEncodePelmJpegToFile(RawInfo* raw, const char* path, int32_t quality, PelmEncConfig* config) {
  if (!raw || !path || !config || !raw->pixels) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!enc_public_raw_ok(raw, false, true)) return 0;
  const int32_t n = PelmStripCount(config, kMaxStrips);
  if (PelmOnePiece(raw, n)) return pelm_to_file(raw, path, quality, config, raw->progressive ? 0 : 1);
  // A file holds a stream: coefficient output has no file form.
  if (!PelmStripFormat(raw->colorFormat) || raw->layoutFormat == TELV_COLOR_DCT) {
    enc_set_codec_error(TELV_ENC_ERR_FORMAT);
    return 0;
  }
  PelmStrips pelm = {config, nullptr, 0};
  StripTask* t = nullptr;
  int32_t count = 0;
  AppSegmentStore* store = nullptr;
  int32_t result = PelmEncodeStrips(raw, quality, n, &pelm, &t, &count, &store);
  if (result < 0) {
    FreeStrips(t, count, store);
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!WriteStrips(t, count, path)) result = 0;
  FreeStrips(t, count, store);
  return result;
}

}  // extern "C"
