// Input streams: opening, reading, seeking and closing the five stream kinds
// (path, caller memory, caller FILE*, callbacks, handed-over memory).
#include "pelm_stream.h"

#include <climits>
#include <cstring>

#include "pelm_os.h"

namespace {

bool IsMemoryKind(int32_t kind) {
  return kind == TELV_STREAM_MEMORY || kind == TELV_STREAM_OWNED_MEMORY;
}

bool IsFileKind(int32_t kind) { return kind == TELV_STREAM_PATH || kind == TELV_STREAM_FILE; }

// Seek of a file stream: a failed fseek reports -1 rather than the unchanged
// position, so callers cannot mistake it for success.
int32_t SeekFileStream(TELV_IoStream* s, int32_t offset, int32_t whence) {
  if (!s->file) return -1;
  if (ZAVROTELV_OsFseek(s->file, offset, whence) != 0) return -1;
  long pos = ZAVROTELV_OsFtell(s->file);
  if (pos < 0 || pos > INT32_MAX) return -1;
  s->position = static_cast<int32_t>(pos);
  return s->position;
}

// Finds the length of a file by seeking to its end, then rewinds it.
bool MeasureAndRewind(TELV_IoStream* s) {
  int32_t end = ZAVROTELV_Seek_IO(s, 0, 2);
  if (end < 0) return false;
  if (ZAVROTELV_Seek_IO(s, 0, 0) < 0) return false;
  s->size = end;
  return true;
}

void FailOpen(TELV_IoStream* s, bool closeFile) {
  ZAVROTELV_OsFree(s->pathCopy);
  if (closeFile && s->file) ZAVROTELV_CloseFile(s->file);
  ZAVROTELV_OsFree(s);
}

TELV_IoStream* NewStream(int32_t kind) {
  TELV_IoStream* s = static_cast<TELV_IoStream*>(ZAVROTELV_OsMalloc(sizeof(TELV_IoStream)));
  if (!s) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return nullptr;
  }
  std::memset(s, 0, sizeof(*s));
  s->kind = kind;
  s->chunkSize = TELV_STREAM_CHUNK_SIZE;
  return s;
}

}  // namespace

TELV_IoStream* ZAVROTELV_Open_IO(int32_t kind, void* source, int32_t size) {
  TELV_IoStream* s = NewStream(kind);
  if (!s) return nullptr;
  // A negative size would turn every later bound check around.
  if (size < 0) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    FailOpen(s, false);
    return nullptr;
  }
  switch (kind) {
    case TELV_STREAM_PATH: {
      const char* path = static_cast<const char*>(source);
      s->file = path ? ZAVROTELV_OpenFile(path) : nullptr;
      if (!s->file) {
        gZAVROTELV_Error = TELV_ERR_FILE_OPEN;
        FailOpen(s, false);
        return nullptr;
      }
      s->size = size;
      if (size == 0 && !MeasureAndRewind(s)) {
        FailOpen(s, true);
        return nullptr;
      }
      size_t len = std::strlen(path) + 1;
      s->pathCopy = static_cast<char*>(ZAVROTELV_OsMalloc(len));
      if (!s->pathCopy) {
        FailOpen(s, true);
        return nullptr;
      }
      std::memcpy(s->pathCopy, path, len);
      s->position = 0;
      return s;
    }
    case TELV_STREAM_FILE: {
      s->file = static_cast<FILE*>(source);
      if (!s->file) {
        gZAVROTELV_Error = TELV_ERR_FILE_OPEN;
        FailOpen(s, false);
        return nullptr;
      }
      s->size = size;
      // Without a size the file is measured (and so rewound): readers bound
      // themselves by it. A given size leaves the caller's file where it is.
      if (size == 0 && !MeasureAndRewind(s)) {
        FailOpen(s, false);
        return nullptr;
      }
      s->position = 0;
      return s;
    }
    case TELV_STREAM_MEMORY:
    case TELV_STREAM_OWNED_MEMORY:
      if (size == 0) {
        gZAVROTELV_Error = TELV_ERR_EMPTY_INPUT;
        FailOpen(s, false);
        return nullptr;
      }
      if (!source) {
        gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
        FailOpen(s, false);
        return nullptr;
      }
      s->buffer = source;
      s->size = size;
      s->position = 0;
      return s;
    default:
      gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_INPUT;
      FailOpen(s, false);
      return nullptr;
  }
}

TELV_IoStream* ZAVROTELV_Open_Stream(void* context, TELV_StreamReadFn read, TELV_StreamSkipFn skip,
                                     TELV_StreamResetFn reset, int32_t size) {
  TELV_IoStream* s = NewStream(TELV_STREAM_CALLBACK);
  if (!s) return nullptr;
  s->buffer = context;
  s->size = size;
  s->read = read;
  s->skip = skip;
  s->reset = reset;
  s->position = 0;
  return s;
}

// Bytes available at the position of a memory stream (never negative).
static int32_t MemoryRemaining(const TELV_IoStream* s) {
  int64_t left = static_cast<int64_t>(s->size) - s->position;
  return left > 0 ? static_cast<int32_t>(left) : 0;
}

// Calls the read callback, keeping its result within 0..count: a result
// above count would claim bytes that were never written, and a negative one
// would move the position backwards and hand callers a negative count.
static int32_t ReadCallback(TELV_IoStream* s, void* dst, int32_t count) {
  if (!s->read) return 0;
  int32_t got = s->read(s->buffer, dst, count);
  if (got < 0) return 0;
  if (got > count) got = count;
  return got;
}

int32_t ZAVROTELV_Read_IO(TELV_IoStream* stream, void* dst, int32_t count) {
  if (!stream) return -1;
  int32_t got;
  if (IsFileKind(stream->kind)) {
    if (!stream->file || count <= 0) return 0;
    got = ZAVROTELV_ReadFile(stream->file, dst, count);
  } else if (IsMemoryKind(stream->kind)) {
    int32_t left = MemoryRemaining(stream);
    if (count <= 0 || left == 0 || !stream->buffer) return 0;
    got = count < left ? count : left;
    std::memcpy(dst, static_cast<const uint8_t*>(stream->buffer) + stream->position,
                static_cast<size_t>(got));
  } else if (stream->kind == TELV_STREAM_CALLBACK) {
    if (count <= 0) return 0;
    got = ReadCallback(stream, dst, count);
  } else {
    return -1;
  }
  stream->position += got;
  return got;
}

int32_t ZAVROTELV_Read_IO2(TELV_IoStream* stream, uint8_t** ptr, int32_t count) {
  if (!stream || !ptr) return -1;
  if (IsMemoryKind(stream->kind)) {
    int32_t left = MemoryRemaining(stream);
    if (count <= 0 || left == 0 || !stream->buffer) return 0;
    int32_t got = count < left ? count : left;
    *ptr = static_cast<uint8_t*>(stream->buffer) + stream->position;
    stream->position += got;
    return got;
  }
  return ZAVROTELV_Read_IO(stream, *ptr, count);
}

static int32_t SeekMemory(TELV_IoStream* s, int32_t offset, int32_t whence) {
  int64_t p;
  switch (whence) {
    case 0:
      if (offset < 0) return -1;
      p = offset;
      break;
    case 1:
      p = static_cast<int64_t>(s->position) + offset;
      break;
    case 2:
      if (offset > 0) return -1;
      p = static_cast<int64_t>(s->size) + offset;
      break;
    default:
      return s->position;
  }
  // Landing before the start is an error, not a jump to the end.
  if (p < 0) return -1;
  s->position = p >= s->size ? s->size : static_cast<int32_t>(p);
  return s->position;
}

static int32_t SeekCallback(TELV_IoStream* s, int32_t offset, int32_t whence) {
  switch (whence) {
    case 0: {
      if (!s->reset) return 0;
      if (offset < 0) return -1;
      s->reset(s->buffer, nullptr, 0);
      s->position = 0;
      if (offset == 0) return 0;
      if (!s->skip) return -1;
      int32_t skipped = s->skip(s->buffer, nullptr, offset);
      // The source cannot have moved further than asked, nor backwards.
      if (skipped < 0) skipped = 0;
      if (skipped > offset) skipped = offset;
      s->position = skipped;
      return s->position;
    }
    case 1: {
      int64_t p = static_cast<int64_t>(s->position) + offset;
      if (p < 0 || p > INT32_MAX) return -1;
      if (s->skip)
        s->skip(s->buffer, nullptr, offset);
      else if (offset != 0)
        return -1;
      s->position = static_cast<int32_t>(p);
      return s->position;
    }
    case 2: {
      if (offset > 0) return -1;
      int64_t p = static_cast<int64_t>(s->size) + offset;
      int64_t move = p - s->position;
      if (p < 0 || move < INT32_MIN || move > INT32_MAX) return -1;
      if (s->skip)
        s->skip(s->buffer, nullptr, static_cast<int32_t>(move));
      else if (move != 0)
        return -1;
      s->position = static_cast<int32_t>(p);
      return s->position;
    }
    default:
      return s->position;
  }
}

int32_t ZAVROTELV_Seek_IO(TELV_IoStream* stream, int32_t offset, int32_t whence) {
  if (!stream) return -1;
  if (IsFileKind(stream->kind)) return SeekFileStream(stream, offset, whence);
  if (IsMemoryKind(stream->kind)) return SeekMemory(stream, offset, whence);
  if (stream->kind == TELV_STREAM_CALLBACK) return SeekCallback(stream, offset, whence);
  return -1;
}

int32_t ZAVROTELV_Close_IO(TELV_IoStream* stream) {
  if (!stream) return 0;
  switch (stream->kind) {
    case TELV_STREAM_PATH:
      ZAVROTELV_OsFree(stream->pathCopy);
      stream->pathCopy = nullptr;
      if (stream->file) ZAVROTELV_CloseFile(stream->file);
      stream->file = nullptr;
      ZAVROTELV_OsFree(stream);
      return 1;
    case TELV_STREAM_MEMORY:
    case TELV_STREAM_FILE:
    case TELV_STREAM_CALLBACK:
    case TELV_STREAM_OWNED_MEMORY:
      // Caller buffers and files stay the caller's; a handed-over buffer is
      // released by the decoder info that owns it.
      ZAVROTELV_OsFree(stream);
      return 1;
    default:
      return 0;
  }
}
