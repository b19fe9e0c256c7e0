/* Input streams (path, caller memory, caller FILE*, callbacks, handed-over
   memory) read and sought through one set of calls, and the 16-KB buffered
   reader that parsers and entropy decoders read through. */
#ifndef PELM_STREAM_H
#define PELM_STREAM_H

#include <stdint.h>
#include <stdio.h>

#include "pelm_export.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Stream kinds. 3 does not exist. */
enum {
  TELV_STREAM_PATH = 0,        /* the library opens and owns the file */
  TELV_STREAM_MEMORY = 1,      /* caller's memory, read in place */
  TELV_STREAM_FILE = 2,        /* caller's open FILE*, left open */
  TELV_STREAM_CALLBACK = 4,    /* caller's read, skip, reset callbacks */
  TELV_STREAM_OWNED_MEMORY = 5 /* memory handed over, freed with the decoder info */
};

#define TELV_STREAM_CHUNK_SIZE 16384

/* Callbacks of a kind-4 stream. read returns the bytes delivered (0 at the
   end); skip moves the source by count bytes (negative: backwards) and
   returns the bytes skipped, which after a reset is the new position;
   reset rewinds the source to its start. */
typedef int32_t (*TELV_StreamReadFn)(void* context, void* dst, int32_t count);
typedef int32_t (*TELV_StreamSkipFn)(void* context, void* unused, int32_t count);
typedef int32_t (*TELV_StreamResetFn)(void* context, void* unused, int32_t unused2);

typedef struct TELV_IoStream {
  int32_t kind;
  void* buffer;            /* kinds 1, 5: the input bytes; kind 4: callback context */
  FILE* file;              /* kinds 0, 2 */
  int32_t size;            /* input size in bytes */
  int32_t position;        /* current position */
  int32_t chunkSize;       /* 16384 when opened */
  TELV_StreamReadFn read;  /* kind 4 */
  TELV_StreamSkipFn skip;  /* kind 4 */
  TELV_StreamResetFn reset; /* kind 4; may be NULL */
  char* pathCopy;          /* kind 0: own copy of the path */
} TELV_IoStream;

/* Buffered reader over a stream. Set up as {stream, 0, stream size, 0, 0,
   new chunk}. While headers are parsed, the unread bytes are
   buffer[readOffset .. readOffset + bytesLeft). Once decompression starts,
   buffer is advanced to the next unread byte and readOffset is unused. */
typedef struct TELV_StreamReader {
  TELV_IoStream* stream;
  int32_t bytesLoaded;     /* bytes read into the chunk since set-up */
  int32_t streamSize;
  int32_t readOffset;
  int32_t bytesLeft;
  uint8_t* buffer;         /* the 16384-byte chunk */
} TELV_StreamReader;

/* source: the path (kind 0), the caller's FILE* (kind 2) or the memory
   buffer (kinds 1 and 5). NULL on failure with gZAVROTELV_Error set (4, 11,
   12, 13), or left as it was when the size or rewind failed. */
PELM_EXPORT TELV_IoStream* ZAVROTELV_Open_IO(int32_t kind, void* source, int32_t size);
/* A kind-4 stream over the callbacks; NULL with gZAVROTELV_Error 4 when out
   of memory. Without read it reads nothing; without skip it cannot seek
   forward. */
PELM_EXPORT TELV_IoStream* ZAVROTELV_Open_Stream(void* context, TELV_StreamReadFn read,
                                                 TELV_StreamSkipFn skip, TELV_StreamResetFn reset,
                                                 int32_t size);
/* Bytes read (0 at the end), -1 for an unknown kind. */
PELM_EXPORT int32_t ZAVROTELV_Read_IO(TELV_IoStream* stream, void* dst, int32_t count);
/* As ZAVROTELV_Read_IO into *ptr; memory kinds copy nothing and point *ptr
   at the input bytes instead. */
PELM_EXPORT int32_t ZAVROTELV_Read_IO2(TELV_IoStream* stream, uint8_t** ptr, int32_t count);
/* whence 0 start, 1 current, 2 end. New position, or -1 (nothing moves)
   for a null stream or a position before the start. Memory streams stop
   at their end: an offset past it leaves the stream at its size and
   returns the size (a reader sees the input run out there). Memory and
   callback streams move nothing for an unknown whence and return the
   position; file streams give the C library's seek (-1 for it). */
PELM_EXPORT int32_t ZAVROTELV_Seek_IO(TELV_IoStream* stream, int32_t offset, int32_t whence);
/* 1 when the stream object was released, 0 for an unknown kind. */
PELM_EXPORT int32_t ZAVROTELV_Close_IO(TELV_IoStream* stream);

/* A new zero-filled 16384-byte chunk, or NULL. The stream is not used. */
PELM_EXPORT uint8_t* TELVJ_AllocateStreamBuffer(TELV_IoStream* stream);
PELM_EXPORT void TELVJ_ReleaseStreamBuffer(TELV_IoStream* stream, uint8_t* chunk);
/* 2 when need bytes are already unread in the chunk, 1 after a refill that
   made them available, 0 when they cannot be (the bytes that could be read
   stay in the chunk and are counted in bytesLeft). */
PELM_EXPORT int32_t TELVJ_CheckBuffer(TELV_StreamReader* reader, int32_t need);

PELM_EXTERN_C_END

#endif
