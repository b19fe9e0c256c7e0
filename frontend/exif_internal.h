// Helpers shared by the EXIF reader and the thumbnail locator: byte-order
// reads and the small moves over a header-parsing stream reader.
#pragma once

#include <stdint.h>

#include "pelm_stream.h"

static inline uint32_t exif_be16(const uint8_t* p) { return (uint32_t)((p[0] << 8) | p[1]); }
static inline uint32_t exif_be32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static inline uint32_t exif_get16(const uint8_t* p, int32_t le) {
  return le ? (uint32_t)(p[0] | (p[1] << 8)) : exif_be16(p);
}
static inline uint32_t exif_get32(const uint8_t* p, int32_t le) {
  return le ? ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0]
            : exif_be32(p);
}

// True when [offset, offset + size) lies inside length bytes; written so
// that it cannot wrap.
static inline bool exif_fits(uint64_t offset, uint64_t size, uint64_t length) {
  return offset <= length && size <= length - offset;
}

// Makes need (<= 16384) unread bytes available in the chunk. 1 or 0.
int32_t exif_reader_need(TELV_StreamReader* reader, int32_t need);
// Stream offset of the next unread byte.
static inline int64_t exif_reader_pos(const TELV_StreamReader* reader) {
  return (int64_t)reader->bytesLoaded - reader->bytesLeft;
}
// Moves forward by count bytes, inside the chunk when it can, else by a
// forward seek that empties the chunk. 1 or 0.
int32_t exif_reader_skip(TELV_StreamReader* reader, int64_t count);
// Copies count bytes from the reader into dst: first what the chunk holds,
// then straight from the stream. Returns the bytes copied.
int64_t exif_reader_copy(TELV_StreamReader* reader, uint8_t* dst, int64_t count);
// Reads up to the next 0xFF and the marker code after it (fill bytes
// skipped). 1 with *marker set, 0 when the input ran out.
int32_t exif_reader_next_marker(TELV_StreamReader* reader, uint8_t* marker);
