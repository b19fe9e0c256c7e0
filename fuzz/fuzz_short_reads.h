// The callback stream of the fuzz targets: a memory block delivered in reads
// of varying short lengths (1..maxRead, chosen by a multiplicative walk), with
// skips clamped to the block and a reset to its start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzsrc {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint32_t maxRead;
  uint32_t turn;
};

inline int32_t read_cb(void* ctx, void* dst, int32_t count) {
  Source* s = static_cast<Source*>(ctx);
  size_t want = 1 + (s->turn++ * 2654435761u) % s->maxRead;
  if (want > static_cast<size_t>(count)) want = static_cast<size_t>(count);
  if (want > s->size - s->pos) want = s->size - s->pos;
  std::memcpy(dst, s->data + s->pos, want);
  s->pos += want;
  return static_cast<int32_t>(want);
}

inline int32_t skip_cb(void* ctx, void*, int32_t count) {
  Source* s = static_cast<Source*>(ctx);
  int64_t p = static_cast<int64_t>(s->pos) + count;
  if (p < 0) p = 0;
  if (p > static_cast<int64_t>(s->size)) p = static_cast<int64_t>(s->size);
  int32_t moved = static_cast<int32_t>(p - static_cast<int64_t>(s->pos));
  s->pos = static_cast<size_t>(p);
  return moved;
}

inline int32_t reset_cb(void* ctx, void*, int32_t) {
  static_cast<Source*>(ctx)->pos = 0;
  return 0;
}

}  // namespace fuzzsrc
