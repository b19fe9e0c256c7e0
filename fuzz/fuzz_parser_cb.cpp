// Fuzz target: ZAVROTELV_Parser over caller callbacks that deliver the
// input in short reads of varying size (the first byte picks the pattern).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_short_reads.h"
#include "pelm_decinfo.h"
#include "pelm_parser.h"

using fuzzsrc::Source;
using fuzzsrc::read_cb;
using fuzzsrc::reset_cb;
using fuzzsrc::skip_cb;

namespace {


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
