// Regime changes of the 16-KB buffered reader (see TELV_StreamReader).
#pragma once
#include <cstdint>

#include "pelm_stream.h"

// Header regime -> decode regime, at the start of decompression: buffer
// becomes the next unread byte; readOffset is kept at 0 so that a reader
// read at buffer + readOffset still finds that byte.
inline void TELV_ReaderEnterDecodeRegime(TELV_StreamReader* r) {
  r->buffer += r->readOffset;
  r->readOffset = 0;
}

// Decode regime -> header regime over the chunk it reads into (for the
// marker parser between progressive scans). TELVJ_CheckBuffer refills from
// `buffer` on, so it must be given the chunk's start, never a pointer into it.
inline void TELV_ReaderEnterHeaderRegime(TELV_StreamReader* r, uint8_t* chunk) {
  r->readOffset = static_cast<int32_t>(r->buffer - chunk);
  r->buffer = chunk;
}
