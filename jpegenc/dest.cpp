// jpegenc/dest.cpp — the output destination: chunk delivery to a file or a
// write callback, growth of a memory buffer, and checked appends.
#include <string.h>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/jpegenc.h"
#include "pelm_os.h"

// Grows the block in place where the allocator can (large blocks are
// remapped or extended rather than copied), so that growing by a chunk at a
// time costs no copy of everything written so far. The contents up to
// oldSize are kept either way; on failure the old block is freed.
uint8_t* zel_jpeg_enc_realloc(uint8_t* old, uint32_t oldSize, uint32_t extra) {
  if (!old) return nullptr;
  const uint64_t size = static_cast<uint64_t>(oldSize) + extra;
  uint8_t* block =
      size <= 0xFFFFFFFFu ? static_cast<uint8_t*>(enc_os_realloc(old, static_cast<size_t>(size))) : nullptr;
  if (!block) {
    zel_SetError(3);
    ZAVROTELV_OsFree(old);
    return nullptr;
  }
  return block;
}

namespace {

// Hands the chunk's bytes to the file or the callback and empties it.
void deliver_chunk(JpegEncInfo* ctx, EncDestination* d) {
  const bool skip = ctx->gatherOnly && !ctx->progressiveMode;
  if (d->used && !skip) {
    if (d->destType == ENC_DEST_FILE) {
      if (!d->file || ZAVROTELV_OsFwrite(d->buffer, 1, d->used, d->file) != d->used) d->failed = 1;
    } else if (d->writeFn) {
      d->writeFn(d->userData, d->buffer, d->used);
    } else {
      d->failed = 1;
    }
  }
  d->buffer = ctx->chunk;
  d->totalWritten += d->used;
  d->used = 0;
}

}  // namespace

int32_t __zel_jpeg_enc_flush_buffer(JpegEncInfo* ctx, EncDestination* dest) {
  if (dest->failed) return 0;
  switch (dest->destType) {
    case ENC_DEST_GROWABLE:
      if (dest->capacity > 0xFFFFFFFFu - kEncChunkSize) {
        ZAVROTELV_OsFree(dest->buffer);
        dest->buffer = nullptr;
      } else {
        dest->buffer = zel_jpeg_enc_realloc(dest->buffer, dest->capacity, kEncChunkSize);
      }
      if (!dest->buffer) {
        dest->capacity = 0;
        dest->used = 0;
        dest->failed = 1;
        return 0;
      }
      dest->totalWritten = dest->used;
      dest->capacity += kEncChunkSize;
      return 1;
    case ENC_DEST_FILE:
    case ENC_DEST_CALLBACK:
      deliver_chunk(ctx, dest);
      return dest->failed ? 0 : 1;
    default:
      return 1;  // a fixed buffer has nowhere to go
  }
}

int32_t enc_dest_reserve(JpegEncInfo* ctx, uint32_t n) {
  EncDestination* d = ctx->dest;
  if (d->failed) return 0;
  while (d->capacity < d->used || d->capacity - d->used < n) {
    const uint32_t before = d->capacity - d->used;
    if (d->destType != ENC_DEST_GROWABLE && d->destType != ENC_DEST_FILE && d->destType != ENC_DEST_CALLBACK) {
      d->failed = 1;  // a fixed buffer is never written past its end
      return 0;
    }
    if (!__zel_jpeg_enc_flush_buffer(ctx, d)) return 0;
    if (d->destType != ENC_DEST_GROWABLE && d->capacity - d->used <= before) {
      d->failed = 1;
      return 0;
    }
  }
  return 1;
}

int32_t enc_dest_put(JpegEncInfo* ctx, const uint8_t* data, uint32_t n) {
  EncDestination* d = ctx->dest;
  while (n) {
    if (d->failed) return 0;
    if (d->used >= d->capacity) {
      if (!enc_dest_reserve(ctx, 1)) return 0;
    }
    uint32_t room = d->capacity - d->used;
    const uint32_t take = n < room ? n : room;
    memcpy(d->buffer + d->used, data, take);
    d->used += take;
    data += take;
    n -= take;
  }
  return d->failed ? 0 : 1;
}
