// Fuzz target: a decoder state created over memory input and parsed up to
// the first scan, the markers of later scans walked as the progressive
// decode walks them, then torn down; and the whole set-up of a frame
// decode over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpegdec/jpegdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // The decoder info frees a memory stream's bytes only when handed over;
  // a caller's buffer (kind 1) stays the caller's.
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                            static_cast<int32_t>(size), TELV_COLOR_RGBA8888, 0);
  if (!d) return 0;
  // The first byte picks whether APPn segments are kept.
  d->keepAppSegments = data[0] & 1;
  d->appKeepMode = (data[0] & 2) ? 21 : 0;
  uint8_t* chunk = TELVJ_AllocateStreamBuffer(d->stream);
  if (chunk) {
    TELV_StreamReader reader;
    std::memset(&reader, 0, sizeof(reader));
    reader.stream = d->stream;
    reader.streamSize = d->stream->size;
    reader.buffer = chunk;
    TELVJ_DecoderInfo* state = TELVJ_PreInitialize(d, &reader);
    if (state) {
      for (int i = 0; i < 64; ++i) {
        uint32_t status = 0;
        TELVJ_ParseNextMarker(state, &status);
        if (status != TELVJ_OK) break;
      }
      TELVJ_DeleteDecoderInfo(state);
      ZAVROTELV_OsFree(state);
    }
    TELVJ_ReleaseStreamBuffer(d->stream, chunk);
  }
  ZAVROTELV_DestroyDecInfo(d);

  // The whole set-up of a frame decode: geometry, slots, scan tables, for
  // a request, options and decode mode taken from the input's first bytes.
  if (size < 8) return 0;
  const uint32_t options = static_cast<uint32_t>(data[1] & 0x0F) << 8 | (data[2] & 0x0C) |
                           ((data[2] & 0x10) ? TELV_OPT_VIDEO_RANGE : 0u);
  d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                              static_cast<int32_t>(size), TELV_COLOR_RGBA8888, options);
  if (!d) return 0;
  d->decodeMode = data[3] % 5;
  chunk = TELVJ_AllocateStreamBuffer(d->stream);
  if (chunk) {
    TELV_StreamReader reader;
    std::memset(&reader, 0, sizeof(reader));
    reader.stream = d->stream;
    reader.streamSize = d->stream->size;
    reader.buffer = chunk;
    const int32_t w = 1 + ((data[4] << 8 | data[5]) & 0x3FF);
    const int32_t h = 1 + ((data[6] << 8 | data[7]) & 0x3FF);
    uint8_t* out = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(w) * h * 4));
    TELVJ_DecodeRequest request;
    std::memset(&request, 0, sizeof(request));
    request.output = out;
    request.width = w;
    request.height = h;
    TELVJ_DecoderInfo* state = out ? TELVJ_Initialize(d, &reader, &request) : nullptr;
    if (state) {
      TELVJ_DeleteDecoderInfo(state);
      ZAVROTELV_OsFree(state);
    }
    ZAVROTELV_OsFree(out);
    TELVJ_ReleaseStreamBuffer(d->stream, chunk);
  }
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
