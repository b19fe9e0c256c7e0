// Fuzz target: the parallel JPEG decode over a memory input into RGBA or
// I420 at full size or 1/2, with 1 to 4 threads and guard bytes around the
// output; whatever it returns, the guards stay intact. (Bands resynchronise
// at damaged restart markers on their own, so damaged files may decode to
// other bytes than on one thread; intact ones are compared by the tests.)
// Also the one-call buffer decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "pelm_simple.h"

namespace {

constexpr size_t kGuard = 32;

int32_t Run(const uint8_t* data, size_t size, int32_t format, int32_t w, int32_t h, int32_t threads, bool parallel,
            std::vector<uint8_t>* buf) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                            static_cast<int32_t>(size), static_cast<TELV_ColorFormat>(format), 0);
  if (!d) return -1;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  d->threadCount = threads;
  uint8_t* out = buf->data() + kGuard;
  const int32_t r = parallel ? ZAVROTELV_PDecodeJPEG(d, out, w, h, 1) : ZAVROTELV_DecodeJPEG(d, out, w, h);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  const uint8_t pick = data[size - 1];
  size -= 1;
  const int32_t format = (pick & 1) ? TELV_COLOR_I420 : TELV_COLOR_RGBA8888;
  const int32_t scale = (pick & 2) ? 2 : 1;
  const int32_t threads = 1 + ((pick >> 2) & 3);
  TELV_DecInfo* probe = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                                static_cast<int32_t>(size), TELV_COLOR_RGBA8888, 0);
  if (!probe) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  const bool jpeg = ZAVROTELV_Parser(probe, &info) == TELV_IMAGE_JPEG;
  ZAVROTELV_DestroyDecInfo(probe);
  if (!jpeg || info.width <= 0 || info.height <= 0 || info.width > 3000 || info.height > 3000) return 0;
  const int32_t w = (info.width + scale - 1) / scale, h = (info.height + scale - 1) / scale;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4 + 2 * kGuard;
  std::vector<uint8_t> par(bytes, 0xA5);
  const int32_t rp = Run(data, size, format, w, h, threads, true, &par);
  (void)rp;
  for (size_t i = 0; i < kGuard; ++i)
    if (par[i] != 0xA5 || par[bytes - 1 - i] != 0xA5) abort();
  // The one-call decode over the same bytes.
  std::vector<uint8_t> z(bytes, 0xA5);
  ZjpgDecodeOptions opt = {ZJPG_FLAG_EXIF_ORIENT, 0, 0};
  ZjpgDecodeBufferOpt(data, z.data() + kGuard, static_cast<int32_t>(size), format, scale, &opt);
  for (size_t i = 0; i < kGuard; ++i)
    if (z[i] != 0xA5 || z[bytes - 1 - i] != 0xA5) abort();
  return 0;
}
