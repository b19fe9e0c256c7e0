// Fuzz target: the PNG decode over memory or callback input (short reads of
// varying size), into a box with guard bytes, with format, turn, fit mode,
// intermediate-image option and one-shot, iterative or line mode picked by
// the input's last five bytes; chunk CRCs are mended on request so that
// mutated image data reaches the inflater.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_short_reads.h"
#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "pelm_png.h"

using fuzzsrc::Source;
using fuzzsrc::read_cb;
using fuzzsrc::reset_cb;
using fuzzsrc::skip_cb;

namespace {

constexpr size_t kGuard = 32;
constexpr size_t kParams = 5;
const int32_t kFormats[8] = {0, 1, 5, 6, 7, 8, 9, 4};


uint32_t be32(const uint8_t* b) { return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 33 + kParams || size > (1u << 20)) return 0;
  const uint8_t* p = data + size - kParams;
  const size_t n = size - kParams;
  // Any declared size: the decoder's buffers follow the box and one row.
  const int32_t format = kFormats[p[0] & 7];
  uint32_t options = (p[1] & 3u) << 2;
  static const uint32_t kFits[4] = {0, 0x100, 0x700, 0x300};
  options |= kFits[(p[1] >> 2) & 3];
  if (p[1] & 0x10) options |= 0x1000;
  const int32_t boxW = 1 + p[2] % 96, boxH = 1 + p[3] % 96;
  const int mode = p[4] & 3;      // 0 one call, 1 iterative, 2 line, 3 line of random counts
  const bool callbacks = (p[4] & 4) != 0;

  std::vector<uint8_t> in(data, data + n);
  if (p[4] & 8) {
    // Mend every chunk's CRC so that mutations reach the inflater.
    for (size_t pos = 8; pos + 12 <= n;) {
      const uint64_t len = be32(&in[pos]);
      if (pos + 12 + len > n) break;
      const uint32_t crc = __TELVI_PngCrc32(&in[pos + 4], static_cast<uint32_t>(len + 4));
      for (int i = 0; i < 4; ++i) in[pos + 8 + len + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
      pos += 12 + len;
    }
  }
  const std::vector<uint8_t> input = in;
  Source src{in.data(), n, 0, 1u + p[4], 0};
  TELV_DecInfo* d = callbacks ? ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(n), read_cb, skip_cb,
                                                                  reset_cb, format, options)
                              : ZAVROTELV_CreateDecInfo(1, in.data(), static_cast<int32_t>(n), format, options);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  const size_t bytes = static_cast<size_t>(boxW) * boxH * 4;
  std::vector<uint8_t> buf(bytes + 2 * kGuard, 0xA5);
  uint8_t* out = buf.data() + kGuard;
  int32_t r = 4;
  for (int calls = 0; r == 4 && calls < 100000; ++calls) {
    if (mode == 0) r = ZAVROTELVI_DecodePNG(d, out, boxW, boxH);
    else if (mode == 1) r = ZAVROTELVI_DecodePNGIter(d, out, boxW, boxH);
    else r = ZAVROTELVI_DecodePNGLine(d, out, boxW, boxH, mode == 2 ? 1 + (p[3] & 7) : 1 + calls % 5);
    if (calls == 3 && (p[2] & 0x80)) {
      // Abort at any point must release everything.
      ZAVROTELVI_AbortPNGIter(d);
      break;
    }
  }
  if (r == 4) ZAVROTELVI_AbortPNGIter(d);
  if (d->imageDecoder) abort();
  for (size_t i = 0; i < kGuard; ++i)
    if (buf[i] != 0xA5 || buf[kGuard + bytes + i] != 0xA5) abort();
  if (in != input) abort();
  TELVI_GetAlphaTrFlag(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
