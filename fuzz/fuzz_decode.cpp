// Fuzz target: the single-thread JPEG decode over a memory input, to RGBA
// at the parsed size (and, from one input bit, to NV21 or coefficients or
// with a quarter turn), with guard bytes around the output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"

namespace {

constexpr size_t kGuard = 32;

size_t OutputBytes(int32_t format, const TELV_ImageInfo& info, int w, int h) {
  const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  switch (format) {
    case TELV_COLOR_NV21: return W * H + ((W + 1) & ~size_t{1}) * ((H + 1) / 2);
    case TELV_COLOR_DCT: {
      if (info.maxHSampling <= 0 || info.maxVSampling <= 0) return 0;
      const size_t mw = 8 * static_cast<size_t>(info.maxHSampling), mh = 8 * static_cast<size_t>(info.maxVSampling);
      return ((W + mw - 1) / mw) * ((H + mh - 1) / mh) * static_cast<size_t>(info.blocksPerMcu) * 128;
    }
    default: return W * H * 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  // The last byte picks the variant; the rest is the file.
  const uint8_t pick = data[size - 1];
  const int32_t formats[4] = {TELV_COLOR_RGBA8888, TELV_COLOR_RGBA8888, TELV_COLOR_NV21, TELV_COLOR_DCT};
  const int32_t format = formats[pick & 3];
  const uint32_t options = (pick & 4) ? TELV_OPT_ROTATE_90 : ((pick & 8) ? TELV_OPT_EXIF_ORIENT : 0u);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                            static_cast<int32_t>(size), format, options);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && info.width > 0 && info.height > 0 &&
      info.width <= 4096 && info.height <= 4096) {
    const size_t bytes = OutputBytes(format, info, info.width, info.height);
    if (bytes > 0) {
      std::vector<uint8_t> buf(bytes + 2 * kGuard, 0xA5);
      const bool turned = (options & TELV_OPT_ROTATE_90) != 0;
      const int32_t ok = ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, turned ? info.height : info.width,
                                              turned ? info.width : info.height);
      // A failure always says why.
      if (!ok && gZAVROTELV_Error == 0) std::abort();
      for (size_t i = 0; i < kGuard; ++i)
        if (buf[i] != 0xA5 || buf[kGuard + bytes + i] != 0xA5) std::abort();
    }
  }
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
