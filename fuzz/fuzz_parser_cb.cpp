// Fuzz target: ZAVROTELV_Parser over caller callbacks that deliver the
// input in short reads of varying size (the first byte picks the pattern).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pelm_decinfo.h"
#include "pelm_parser.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint32_t maxRead;
  uint32_t turn;
};

int32_t read_cb(void* ctx, void* dst, int32_t count) {
  Source* s = static_cast<Source*>(ctx);
  size_t want = 1 + (s->turn++ * 2654435761u) % s->maxRead;
  if (want > static_cast<size_t>(count)) want = static_cast<size_t>(count);
  if (want > s->size - s->pos) want = s->size - s->pos;
  std::memcpy(dst, s->data + s->pos, want);
  s->pos += want;
  return static_cast<int32_t>(want);
}

int32_t skip_cb(void* ctx, void*, int32_t count) {
  Source* s = static_cast<Source*>(ctx);
  int64_t p = static_cast<int64_t>(s->pos) + count;
  if (p < 0) p = 0;
  if (p > static_cast<int64_t>(s->size)) p = static_cast<int64_t>(s->size);
  int32_t moved = static_cast<int32_t>(p - static_cast<int64_t>(s->pos));
  s->pos = static_cast<size_t>(p);
  return moved;
}

int32_t reset_cb(void* ctx, void*, int32_t) {
  static_cast<Source*>(ctx)->pos = 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 24)) return 0;
  Source src = {data + 1, size - 1, 0, 1u + (data[0] & 63u), data[0]};
  // Bit 7 of the pattern byte: claim a wrong stream size, as a careless
  // caller might.
  int32_t claimed = static_cast<int32_t>(src.size);
  if (data[0] & 0x80) claimed = claimed / 2 + 3;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&src, claimed, read_cb, skip_cb,
                                                      (data[0] & 0x40) ? nullptr : reset_cb,
                                                      TELV_COLOR_RGB888, 0);
  if (!d) return 0;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  ZAVROTELV_JpgParser(d, &info);
  ZAVROTELV_SimpleParserGIF(d, &info, 0);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
