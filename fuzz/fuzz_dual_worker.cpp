// Fuzz target: the two-thread decode with row-claiming workers
// over a memory input into RGBA or I420 at the image's size, with guard
// bytes around the output; whatever it returns, the guards stay intact.
// Intact files are compared with the one-thread decode by the tests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpegdec/parallel/dual_decode.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"

namespace {
constexpr size_t kGuard = 32;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  const uint8_t pick = data[size - 1];
  size -= 1;
  const int32_t format = (pick & 1) ? TELV_COLOR_I420 : TELV_COLOR_RGBA8888;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                            static_cast<int32_t>(size), static_cast<TELV_ColorFormat>(format), 0);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG || info.width <= 0 || info.height <= 0 || info.width > 3000 ||
      info.height > 3000) {
    ZAVROTELV_DestroyDecInfo(d);
    return 0;
  }
  const size_t bytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4 + 2 * kGuard;
  std::vector<uint8_t> buf(bytes, 0xA5);
  int32_t byWorkers = 0;
  TELVJ_DecodeRowClaim(d, buf.data() + kGuard, info.width, info.height, &byWorkers);
  ZAVROTELV_DestroyDecInfo(d);
  for (size_t i = 0; i < kGuard; ++i)
    if (buf[i] != 0xA5 || buf[bytes - 1 - i] != 0xA5) abort();
  return 0;
}
