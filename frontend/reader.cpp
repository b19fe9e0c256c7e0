// The 16-KB buffered reader: chunk allocation and TELVJ_CheckBuffer, which
// makes a given number of bytes available in the chunk.
#include <cstring>

#include "pelm_os.h"
#include "pelm_stream.h"

uint8_t* TELVJ_AllocateStreamBuffer(TELV_IoStream* /*stream*/) {
  uint8_t* chunk = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(TELV_STREAM_CHUNK_SIZE));
  // Zero-filled so that a parser reading past a short refill sees zeros,
  // never uninitialised memory.
  if (chunk) std::memset(chunk, 0, TELV_STREAM_CHUNK_SIZE);
  return chunk;
}

void TELVJ_ReleaseStreamBuffer(TELV_IoStream* /*stream*/, uint8_t* chunk) { ZAVROTELV_OsFree(chunk); }

// Reads into chunk[have .. 16384) until at least `need` bytes are there or
// the stream has nothing more; short reads (callbacks, pipes) are normal.
static int32_t FillChunk(TELV_StreamReader* r, int32_t have, int32_t need) {
  int32_t total = 0;
  while (have + total < need) {
    int32_t got = ZAVROTELV_Read_IO(r->stream, r->buffer + have + total,
                                    TELV_STREAM_CHUNK_SIZE - have - total);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

int32_t TELVJ_CheckBuffer(TELV_StreamReader* reader, int32_t need) {
  if (!reader) return 0;
  if (reader->bytesLeft >= need) return 2;
  if (need > TELV_STREAM_CHUNK_SIZE || !reader->buffer || !reader->stream) return 0;

  if (reader->bytesLeft <= 0) {
    int32_t got = FillChunk(reader, 0, need);
    if (got <= 0) return 0;
    reader->bytesLeft = got;
    reader->readOffset = 0;
    reader->bytesLoaded += got;
    return got >= need ? 1 : 0;
  }

  // Any need up to the chunk size fits once the unread bytes are moved to
  // the start of the chunk.
  if (reader->readOffset < 0 || reader->readOffset > TELV_STREAM_CHUNK_SIZE - reader->bytesLeft)
    return 0;
  // The unread tail may overlap its new place at the start of the chunk.
  std::memmove(reader->buffer, reader->buffer + reader->readOffset,
               static_cast<size_t>(reader->bytesLeft));
  reader->readOffset = 0;
  int32_t got = FillChunk(reader, reader->bytesLeft, need);
  if (got <= 0) return 0;
  reader->bytesLeft += got;
  reader->bytesLoaded += got;
  // Success only when the bytes are really there: a short refill keeps what
  // it read but does not promise need bytes.
  return reader->bytesLeft >= need ? 1 : 0;
}
