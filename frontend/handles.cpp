// Decoder handles: the 255-slot table, opening a path, memory image or
// callbacks into a slot, binding the input to the handle's decoder info,
// and closing everything a handle owns.
#include "pelm_handle.h"

#include <climits>
#include <cstring>

#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"

namespace {

// Slot 0 is never used, so a handle is never 0 (the failure result).
zel_dec_handle* gHandles[ZEL_DEC_HANDLE_MAX + 1];
// The table is shared by every thread of the process; two opens at once
// must not take the same slot, nor two closes free one record twice.
pthread_mutex_t gHandleLock = PTHREAD_MUTEX_INITIALIZER;

enum { kCreate = 0, kGet = 1, kDestroy = 2 };

bool InRange(int32_t h) { return h >= 1 && h <= ZEL_DEC_HANDLE_MAX; }

// Empties the slot and hands its record to the caller, who then releases
// it outside the lock. NULL for an empty slot or a number outside 1..255.
zel_dec_handle* Detach(int32_t h) {
  if (!InRange(h)) return nullptr;
  ZAVROTELV_OsThreadMutex_Lock(&gHandleLock);
  zel_dec_handle* r = gHandles[h];
  gHandles[h] = nullptr;
  ZAVROTELV_OsThreadMutex_Unlock(&gHandleLock);
  return r;
}

TELV_IoStream* StreamOf(const zel_dec_handle* r) {
  if (!r || !r->holder || !r->holder->decInfo) return nullptr;
  return r->holder->decInfo->stream;
}

// A decoder info that was never bound has a zero-filled stream: no file, no
// buffer, no callbacks. Parsing or decoding it would read through nothing.
bool IsBound(const zel_dec_handle* r) {
  const TELV_IoStream* s = StreamOf(r);
  return s && (s->file || s->buffer || s->read);
}

// Frees a buffer the marker parser loaded whole from a callback input (the
// stream then turned kind 5); the decoder info owns it.
void FreeLoadedInput(TELV_IoStream* s) {
  if (!s || s->kind != TELV_STREAM_OWNED_MEMORY || !s->buffer) return;
  ZAVROTELV_OsFree(s->buffer);
  s->buffer = nullptr;
}

void Parse(zel_dec_handle* r) {
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  const TELV_ImageType t = ZAVROTELV_Parser(r->holder->decInfo, &info);
  r->parsedType = t;
  if (t != TELV_IMAGE_UNKNOWN) {
    r->width = info.width;
    r->height = info.height;
  }
}

// Releases a record taken out of the table.
void Release(zel_dec_handle* r, bool freeLoaded) {
  TELV_IoStream* s = StreamOf(r);
  if (freeLoaded) FreeLoadedInput(s);
  // The file is closed once: by the bound stream that owns it, else here.
  const bool streamOwnsFile = s && s->kind == TELV_STREAM_PATH && s->file == r->file;
  if (r->file && !streamOwnsFile) ZAVROTELV_OsFclose(r->file);
  r->file = nullptr;
  zel_destroy_dec_info(r->holder);
  r->holder = nullptr;
  ZAVROTELV_OsFree(r);
}

int32_t CloseHandle(int32_t handle, bool freeLoaded) {
  zel_dec_handle* r = Detach(handle);
  if (!r) return 0;
  Release(r, freeLoaded);
  return 1;
}

// Length of an opened file, the file rewound; -1 when it cannot be had or
// does not fit the 32-bit size of a stream.
int32_t FileLength(FILE* f) {
  if (ZAVROTELV_OsFseek(f, 0, SEEK_END) != 0) return -1;
  const long end = ZAVROTELV_OsFtell(f);
  if (ZAVROTELV_OsFseek(f, 0, SEEK_SET) != 0) return -1;
  if (end < 0 || end > INT32_MAX) return -1;
  return static_cast<int32_t>(end);
}

// Fills a new slot's record for kinds 0 and 1; false closes the handle.
bool OpenPathOrMemory(zel_dec_handle* r, void* source, int32_t size, int32_t kind) {
  if (kind == ZEL_HANDLE_PATH) {
    r->file = ZAVROTELV_OsFopen(static_cast<const char*>(source), "rb");
    if (!r->file) return false;
    if (size == 0) {
      size = FileLength(r->file);
      if (size < 0) return false;
    }
  }
  r->source = source;
  r->size = size;
  return true;
}

int32_t Open(void* source, int32_t size, int32_t kind, TELV_StreamReadFn read, TELV_StreamSkipFn skip,
             TELV_StreamResetFn reset) {
  // Checked before a slot is taken: a refused open leaves the table as it was.
  if (kind != ZEL_HANDLE_PATH && kind != ZEL_HANDLE_MEMORY && kind != ZEL_HANDLE_CALLBACKS) return 0;
  if (!source || size < 0) return 0;
  if (kind == ZEL_HANDLE_MEMORY && size < 1) return 0;
  // Streams read through both callbacks; reset alone may be missing.
  if (kind == ZEL_HANDLE_CALLBACKS && (!read || !skip)) return 0;
  const int32_t h = zel_dec_handle_create();
  if (h == 0) return 0;
  zel_dec_handle* r = zel_dec_handle_get_struct(h);
  if (!r) {
    zel_dec_handle_close(h);
    return 0;
  }
  if (kind == ZEL_HANDLE_CALLBACKS) {
    r->source = source;
    r->size = size;
    r->read = read;
    r->skip = skip;
    r->reset = reset;
  } else if (!OpenPathOrMemory(r, source, size, kind)) {
    zel_dec_handle_close(h);
    return 0;
  }
  r->kind = kind;
  r->holder = zel_create_dec_info();
  if (!r->holder) {
    zel_dec_handle_close(h);
    return 0;
  }
  return h;
}

}  // namespace

int32_t __zel_dec_handle_contorl(int32_t index, int32_t* outIndex, zel_dec_handle** outRecord, int32_t command) {
  int32_t ok = 0;
  ZAVROTELV_OsThreadMutex_Lock(&gHandleLock);
  switch (command) {
    case kCreate: {
      int32_t slot = 1;
      while (slot <= ZEL_DEC_HANDLE_MAX && gHandles[slot]) ++slot;
      if (slot > ZEL_DEC_HANDLE_MAX) break;
      zel_dec_handle* r = static_cast<zel_dec_handle*>(ZAVROTELV_OsMalloc(sizeof(zel_dec_handle)));
      if (!r) break;
      std::memset(r, 0, sizeof *r);
      gHandles[slot] = r;
      if (outIndex) *outIndex = slot;
      ok = 1;
      break;
    }
    case kGet:
      if (!InRange(index)) break;
      if (outRecord) *outRecord = gHandles[index];
      ok = 1;
      break;
    case kDestroy:
      if (!InRange(index) || !gHandles[index]) break;
      ZAVROTELV_OsFree(gHandles[index]);
      gHandles[index] = nullptr;
      ok = 1;
      break;
    default:
      break;
  }
  ZAVROTELV_OsThreadMutex_Unlock(&gHandleLock);
  return ok;
}

int32_t zel_dec_handle_create(void) {
  int32_t h = 0;
  return __zel_dec_handle_contorl(0, &h, nullptr, kCreate) ? h : 0;
}

zel_dec_handle* zel_dec_handle_get_struct(int32_t handle) {
  zel_dec_handle* r = nullptr;
  return __zel_dec_handle_contorl(handle, nullptr, &r, kGet) ? r : nullptr;
}

int32_t zel_dec_handle_destory(int32_t handle) { return __zel_dec_handle_contorl(handle, nullptr, nullptr, kDestroy); }

zel_dec_info* zel_create_dec_info(void) {
  zel_dec_info* holder = static_cast<zel_dec_info*>(ZAVROTELV_OsMalloc(sizeof(zel_dec_info)));
  if (!holder) return nullptr;
  std::memset(holder, 0, sizeof *holder);
  TELV_DecInfo* d = static_cast<TELV_DecInfo*>(ZAVROTELV_OsMalloc(sizeof(TELV_DecInfo)));
  if (!d) {
    ZAVROTELV_OsFree(holder);
    return nullptr;
  }
  std::memset(d, 0, sizeof *d);
  // The same initialiser a created decoder info gets (all zero here too).
  const pthread_mutex_t init = PTHREAD_MUTEX_INITIALIZER;
  d->jobMutex = init;
  d->histogramMutex = init;
  TELV_IoStream* s = static_cast<TELV_IoStream*>(ZAVROTELV_OsMalloc(sizeof(TELV_IoStream)));
  if (!s) {
    ZAVROTELV_OsFree(d);
    ZAVROTELV_OsFree(holder);
    return nullptr;
  }
  std::memset(s, 0, sizeof *s);
  d->stream = s;
  holder->decInfo = d;
  return holder;
}

void zel_destroy_dec_info(zel_dec_info* holder) {
  if (!holder) return;
  if (holder->decInfo) {
    ZAVROTELV_DestroyJpegInfo(holder->decInfo);
    ZAVROTELV_DestroyDecInfo(holder->decInfo);
    holder->decInfo = nullptr;
  }
  ZAVROTELV_OsFree(holder);
}

void __zel_codec_ctrl_set_dec_info(zel_dec_handle* record, TELV_ColorFormat format, uint32_t options) {
  TELV_IoStream* s = StreamOf(record);
  if (!s) return;
  TELV_DecInfo* d = record->holder->decInfo;
  d->outputFormat = format;
  d->options = options;
  d->optionsCopy = options;
  // A callback input that a progressive decode loaded whole is given back:
  // the copy below replaces the stream's buffer.
  FreeLoadedInput(s);
  s->kind = record->kind;
  // A path stream's buffer belongs to the decoders that read through it
  // (the BMP decoder keeps its page there and frees it); the caller's path
  // string is never put there, only copied into pathCopy.
  if (record->kind != ZEL_HANDLE_PATH) s->buffer = record->source;
  s->file = record->file;
  s->size = record->size;
  if (record->kind == ZEL_HANDLE_CALLBACKS) {
    s->read = record->read;
    s->skip = record->skip;
    s->reset = record->reset;
  }
  s->position = 0;
  if (s->chunkSize == 0) s->chunkSize = TELV_STREAM_CHUNK_SIZE;
  if (record->kind == ZEL_HANDLE_PATH && !s->pathCopy && record->source) {
    const size_t len = std::strlen(static_cast<const char*>(record->source)) + 1;
    s->pathCopy = static_cast<char*>(ZAVROTELV_OsMalloc(len));
    if (s->pathCopy) std::memcpy(s->pathCopy, record->source, len);
  }
}

TELV_DecInfo* zel_set_decinfo_from_handle(zel_dec_handle* record, TELV_ColorFormat format) {
  if (!StreamOf(record)) return nullptr;
  record->outputFormat = format;
  __zel_codec_ctrl_set_dec_info(record, 0, record->holder->options);
  TELV_DecInfo* d = record->holder->decInfo;
  d->outputFormat = format;
  if (record->parsedType != TELV_IMAGE_UNKNOWN) return d;
  if (record->kind == ZEL_HANDLE_CALLBACKS) {
    TELV_IoStream* s = d->stream;
    s->kind = TELV_STREAM_CALLBACK;
    s->size = record->size;
    s->buffer = record->source;
    s->read = record->read;
    s->skip = record->skip;
    s->reset = record->reset;
    return d;
  }
  Parse(record);
  return d;
}

TELV_DecInfo* ZAVROTELV_SetDecInfoFromHandle(int32_t handle, TELV_ColorFormat format) {
  return zel_set_decinfo_from_handle(zel_dec_handle_get_struct(handle), format);
}

TELV_DecInfo* zel_get_decinfo_from_handle(zel_dec_handle* record) {
  if (!IsBound(record)) return nullptr;
  TELV_DecInfo* d = record->holder->decInfo;
  d->outputFormat = record->outputFormat;
  const TELV_IoStream* s = d->stream;
  if (record->parsedType == TELV_IMAGE_UNKNOWN && s->kind != TELV_STREAM_OWNED_MEMORY) Parse(record);
  return d;
}

TELV_DecInfo* ZAVROTELV_GetDecInfoFromHandle(int32_t handle) {
  return zel_get_decinfo_from_handle(zel_dec_handle_get_struct(handle));
}

int32_t zel_dec_handle_close(int32_t handle) { return CloseHandle(handle, false); }

int32_t ZAVROTELV_CloseDecHandle(int32_t handle) { return CloseHandle(handle, true); }

int32_t zel_dec_handle_open(void* source, int32_t size, int32_t kind) {
  if (kind == ZEL_HANDLE_CALLBACKS) return 0;
  return Open(source, size, kind, nullptr, nullptr, nullptr);
}

int32_t ZAVROTELV_OpenDecHandle(void* source, int32_t size, int32_t kind) {
  return zel_dec_handle_open(source, size, kind);
}

int32_t zel_dec_handle_open_stream(void* source, int32_t size, int32_t kind, TELV_StreamReadFn read,
                                   TELV_StreamSkipFn skip, TELV_StreamResetFn reset) {
  return Open(source, size, kind, read, skip, reset);
}

int32_t ZAVROTELV_OpenDecHandle_Stream(void* source, int32_t size, int32_t kind, TELV_StreamReadFn read,
                                       TELV_StreamSkipFn skip, TELV_StreamResetFn reset) {
  return zel_dec_handle_open_stream(source, size, kind, read, skip, reset);
}
