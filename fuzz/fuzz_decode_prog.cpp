// Fuzz target: whole JPEG decodes through the public call, aimed at the
// progressive roads (scan records, per-row scan reloads, the pre-scan's
// marker walk), at full size and reduced, into pixels or coefficients.
// The last input byte picks the output; trailing bytes after the image do
// not change how a JPEG decodes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "pelm_jpegprog.h"
#include "pelm_parser.h"

namespace {


const TELV_ColorFormat kFormats[8] = {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_I420,
                                      TELV_COLOR_DCT,      TELV_COLOR_NV21,   TELV_COLOR_YUYV,
                                      TELV_COLOR_GRAY8,    TELV_COLOR_BGRA8888};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  const uint8_t pick = data[size - 1];
  const TELV_ColorFormat format = kFormats[pick & 7];
  const int32_t shift = (pick >> 3) & 3;  // 1, 1/2, 1/4, 1/8 of the image
  const uint32_t options = (pick & 0x20) ? TELV_OPT_ROTATE_90 : 0u;

  std::vector<uint8_t> input(data, data + size);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, input.data(),
                                            static_cast<int32_t>(input.size()), format, options);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  const TELV_ImageType type = ZAVROTELV_Parser(d, &info);
  int64_t w = info.width >> shift, h = info.height >> shift;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  // Coefficient output needs the whole frame's MCUs: up to 128 bytes per
  // pixel of the frame for 4:4:4 blocks padded to 4 x 4 sampling.
  const int64_t frame = static_cast<int64_t>(info.width + 64) * (info.height + 64);
  const int64_t bytes = format == TELV_COLOR_DCT ? frame * 32 : w * h * 4 + 64;
  // Coefficients fill a buffer sized by the frame, which only a JPEG's
  // parsed facts give (the decode finds a JPEG inside any file).
  const bool sized = format != TELV_COLOR_DCT || type == TELV_IMAGE_JPEG;
  if (sized && info.width > 0 && info.height > 0 && bytes > 0 && bytes <= (int64_t{64} << 20)) {
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    if (options & TELV_OPT_ROTATE_90)
      ZAVROTELV_DecodeJPEG(d, out.data(), static_cast<int32_t>(h), static_cast<int32_t>(w));
    else
      ZAVROTELV_DecodeJPEG(d, out.data(), static_cast<int32_t>(w), static_cast<int32_t>(h));
  }
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
