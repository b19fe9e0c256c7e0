// One-call decode into a caller buffer, strip-parallel encodes into a file
// or a growable buffer over a small set of pixel formats, and the
// first-channel difference picture of two RGBA images.
#include <cstring>

#include "pelm_convenience.h"
#include "pelm_decinfo.h"
#include "pelm_encode_api.h"
#include "pelm_jpegenc.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"

namespace {

// The formats these calls take and the encoder layout code paired with
// each (YUYV is read with the 4:2:2 plane layout's code).
struct FormatEntry {
  int32_t format;
  uint32_t layout;
};
constexpr FormatEntry kFormats[] = {
    {TELV_COLOR_I420, 2},  {TELV_COLOR_RGBA8888, 7}, {TELV_COLOR_BGRA8888, 8},
    {TELV_COLOR_YUYV, 3},  {TELV_COLOR_NV21, 18},    {TELV_COLOR_NV12, 19},
};

const FormatEntry* FindFormat(int32_t format) {
  for (const FormatEntry& e : kFormats)
    if (e.format == format) return &e;
  return nullptr;
}

bool FillRaw(RawInfo* raw, uint8_t* pixels, int32_t width, int32_t height, int32_t format) {
  const FormatEntry* e = FindFormat(format);
  if (!e) return false;
  std::memset(raw, 0, sizeof(*raw));
  raw->width = width;
  raw->height = height;
  raw->pixels = pixels;
  raw->colorFormat = static_cast<uint32_t>(format);
  raw->layoutFormat = e->layout;
  return true;
}

}  // namespace

extern "C" {

int32_t decodeJPEG(const void* source, int32_t length, uint8_t* out, int32_t width, int32_t height,
                   int32_t format) {
  if (length < 0 || !out || !source || !FindFormat(format)) return 0;
  const int32_t kind = length == 0 ? TELV_STREAM_PATH : TELV_STREAM_MEMORY;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(kind, const_cast<void*>(source), length,
                                            static_cast<TELV_ColorFormat>(format), 1);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  int32_t result = 0;
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG) result = ZAVROTELV_PDecodeJPEG(d, out, width, height, 1) == 1;
  ZAVROTELV_DestroyDecInfo(d);
  return result;
}

int32_t encodeJPEGToFile(uint8_t* pixels, int32_t width, int32_t height, int32_t format, const char* path,
                         int32_t quality) {
  RawInfo raw;
  if (!FillRaw(&raw, pixels, width, height, format)) return 0;
  return ZAVROTELV_PEncodeJpegToFile(&raw, path, quality) == 1;
}

int32_t encodeJPEGToBuffer(uint8_t* pixels, int32_t width, int32_t height, int32_t format, uint8_t** buffer,
                           int32_t* size, int32_t quality) {
  RawInfo raw;
  if (!FillRaw(&raw, pixels, width, height, format)) return 0;
  return ZAVROTELV_PEncodeJpegToBuffer(&raw, buffer, size, quality) == 1;
}

void rgba8888_diff(int32_t width, int32_t height, const uint8_t* a, const uint8_t* b, uint8_t* out) {
  if (width <= 0 || height <= 0 || !a || !b || !out) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i) {
    // Unsigned bytes: a value of 128 or more is a large sample, not a
    // negative one.
    const int32_t d = static_cast<int32_t>(a[4 * i]) - static_cast<int32_t>(b[4 * i]);
    uint8_t* o = out + 4 * i;
    o[0] = static_cast<uint8_t>(d > 0 ? 255 - d : 255);
    o[1] = 255;
    o[2] = static_cast<uint8_t>(d < 0 ? 255 + d : 255);
  }
}

}  // extern "C"
