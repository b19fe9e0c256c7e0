// Fuzz target: type detection and every quick header parser over a memory
// input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pelm_decinfo.h"
#include "pelm_parser.h"

// One TELV_DecInfo over the caller's bytes goes through every parser in turn, so each later call
// meets whatever state the earlier ones left. The size cap of 16 MiB keeps the cast to int32_t
// exact. Two calls pass a null info.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 24)) return 0;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                            static_cast<int32_t>(size), TELV_COLOR_RGBA8888, 0);
  if (!d) return 0;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  ZAVROTELV_Parser(d, nullptr);
  ZAVROTELV_GetImageType(d);
  ZAVROTELV_JpgParser(d, &info);
  ZAVROTELV_SimpleParserGIF(d, &info, 20);
  ZAVROTELV_SimpleParserGIF(d, nullptr, 0);
  int32_t a, b;
  ZAVROTELV_GetJpegOffset(d, &a, &b);
  std::memset(&info, 0, sizeof info);
  TELVJ_GetEOIOffset(d->stream, &info);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
