// Fuzzes the stream calls and the buffered reader: the input is both the
// stream content and the script of reads, seeks and CheckBuffer requests;
// every byte the reader hands out must be the input byte at that offset.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pelm_os.h"
#include "pelm_stream.h"

namespace {

struct Src {
  const uint8_t* data;
  int32_t size;
  int32_t pos;
  uint32_t rng;
};

uint32_t Next(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

int32_t Read(void* ctx, void* dst, int32_t count) {
  Src* s = static_cast<Src*>(ctx);
  int32_t left = s->size - s->pos;
  int32_t n = count < left ? count : left;
  if (n > 1) n = 1 + static_cast<int32_t>(Next(&s->rng) % static_cast<uint32_t>(n));
  if (n <= 0) return 0;
  std::memcpy(dst, s->data + s->pos, static_cast<size_t>(n));
  s->pos += n;
  return n;
}

int32_t Skip(void* ctx, void*, int32_t count) {
  Src* s = static_cast<Src*>(ctx);
  int64_t p = static_cast<int64_t>(s->pos) + count;
  if (p < 0) p = 0;
  if (p > s->size) p = s->size;
  int32_t moved = static_cast<int32_t>(p) - s->pos;
  s->pos = static_cast<int32_t>(p);
  return moved;
}

int32_t Reset(void* ctx, void*, int32_t) {
  static_cast<Src*>(ctx)->pos = 0;
  return 0;
}

// A macro, so that the abort's line shows which property failed.
#define Check(ok)              \
  do {                         \
    if (!(ok)) std::abort();   \
  } while (0)

void Run(TELV_IoStream* s, const uint8_t* data, int32_t size, const uint8_t* script, size_t len) {
  TELV_StreamReader r = {s, 0, s->size, 0, 0, TELVJ_AllocateStreamBuffer(s)};
  if (!r.buffer) return;
  uint8_t tmp[512];
  for (size_t i = 0; i + 3 <= len; i += 3) {
    uint32_t op = script[i] % 4;
    int32_t arg = static_cast<int32_t>(script[i + 1] | (script[i + 2] << 8));
    if (op == 0) {
      // Seek, then the reader starts over from the new position.
      int32_t whence = script[i] / 4 % 3;
      int32_t off = arg - 32768;
      int32_t p = ZAVROTELV_Seek_IO(s, off, whence);
      Check(p >= -1);
      if (p >= 0) Check(s->position == p);
      // Memory stops at the end; a callback source may be sought past it,
      // where it and the stream no longer agree: start again from 0.
      if (s->kind != TELV_STREAM_CALLBACK) Check(p <= size);
      if (p > size) Check(ZAVROTELV_Seek_IO(s, 0, 0) == 0);
      r.bytesLeft = 0;
      r.readOffset = 0;
      r.bytesLoaded = s->position;
    } else if (op == 1) {
      int32_t need = arg % 17000;
      int32_t rc = TELVJ_CheckBuffer(&r, need);
      Check(rc >= 0 && rc <= 2);
      if (rc > 0) Check(r.bytesLeft >= need);
      Check(r.bytesLeft >= 0 && r.readOffset >= 0 && r.readOffset + r.bytesLeft <= 16384);
      int32_t at = r.bytesLoaded - r.bytesLeft;
      Check(at >= 0 && at + r.bytesLeft <= size);
      Check(std::memcmp(r.buffer + r.readOffset, data + at, static_cast<size_t>(r.bytesLeft)) == 0);
      int32_t take = r.bytesLeft ? arg % (r.bytesLeft + 1) : 0;
      r.readOffset += take;
      r.bytesLeft -= take;
    } else if (op == 2) {
      // A direct read (after which the reader has to start over).
      int32_t at = s->position;
      int32_t n = arg % 512;
      int32_t got = ZAVROTELV_Read_IO(s, tmp, n);
      Check(got >= 0 && got <= n);
      Check(s->position == at + got);
      Check(std::memcmp(tmp, data + at, static_cast<size_t>(got)) == 0);
      r.bytesLeft = 0;
      r.readOffset = 0;
      r.bytesLoaded = s->position;
    } else {
      uint8_t* p = tmp;
      int32_t at = s->position;
      int32_t got = ZAVROTELV_Read_IO2(s, &p, arg % 512);
      Check(got >= 0 && got <= arg % 512);
      Check(std::memcmp(p, data + at, static_cast<size_t>(got)) == 0);
      r.bytesLeft = 0;
      r.readOffset = 0;
      r.bytesLoaded = s->position;
    }
  }
  TELVJ_ReleaseStreamBuffer(s, r.buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  // The first half is the script, the whole input the stream content.
  int32_t n = static_cast<int32_t>(size);
  size_t scriptLen = size / 2 > 600 ? 600 : size / 2;
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data), n);
  if (s) {
    Run(s, data, n, data, scriptLen);
    ZAVROTELV_Close_IO(s);
  }
  Src src = {data, n, 0, 0x9E3779B9u ^ static_cast<uint32_t>(size)};
  s = ZAVROTELV_Open_Stream(&src, Read, Skip, Reset, n);
  if (s) {
    Run(s, data, n, data, scriptLen);
    ZAVROTELV_Close_IO(s);
  }
  return 0;
}
