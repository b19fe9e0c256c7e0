// Fuzz target: a handle over the input (memory or short-reading callbacks,
// chosen by the first byte), bound, fetched again, decoded when it holds a
// JPEG of modest size, and closed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_short_reads.h"
#include "pelm_handle.h"
#include "pelm_jpegdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 22)) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  fuzzsrc::Source src = {data, size, 0, 1u + (mode >> 1), 0};
  const int32_t n = static_cast<int32_t>(size);
  const int32_t h = (mode & 1) ? ZAVROTELV_OpenDecHandle_Stream(&src, n, ZEL_HANDLE_CALLBACKS, fuzzsrc::read_cb,
                                                                fuzzsrc::skip_cb, fuzzsrc::reset_cb)
                               : ZAVROTELV_OpenDecHandle(const_cast<uint8_t*>(data), n, ZEL_HANDLE_MEMORY);
  if (!h) return 0;
  TELV_DecInfo* d = ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888);
  if (d) d = ZAVROTELV_GetDecInfoFromHandle(h);
  const zel_dec_handle* r = zel_dec_handle_get_struct(h);
  if (d && r && r->parsedType == TELV_IMAGE_JPEG && r->width > 0 && r->height > 0 &&
      static_cast<int64_t>(r->width) * r->height <= (1 << 20)) {
    std::vector<uint8_t> out(static_cast<size_t>(r->width) * r->height * 4);
    ZAVROTELV_DecodeJPEG(d, out.data(), r->width, r->height);
  }
  ZAVROTELV_CloseDecHandle(h);
  return 0;
}
