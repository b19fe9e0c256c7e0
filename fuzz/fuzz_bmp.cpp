// Fuzz target: the BMP calls (one-shot, 100-row and N-row iteration,
// pre-initialised, line strips) over memory and over caller callbacks that
// deliver short reads. The first four bytes pick the input kind, call,
// format, turn, fit mode and box.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_short_reads.h"
#include "pelm_bmp.h"
#include "pelm_decinfo.h"

using fuzzsrc::Source;
using fuzzsrc::read_cb;
using fuzzsrc::reset_cb;
using fuzzsrc::skip_cb;

namespace {


const int32_t kFormats[8] = {0, 1, 5, 6, 7, 8, 4, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (1u << 22)) return 0;
  const uint8_t mode = data[0], opt = data[1];
  const int32_t boxW = 1 + data[2] % 97, boxH = 1 + data[3] % 89;
  const uint8_t* file = data + 4;
  const size_t fileSize = size - 4;
  const int32_t format = kFormats[mode & 7];
  // Bits 0-1: turn; 2-4: fit (0, 0x100, 0x700 and others); 5-7: rows per call.
  const uint32_t options = ((opt & 3u) << 2) | ((opt >> 2 & 7u) << 8);
  const int32_t rows = 1 + (opt >> 5) * 5;
  Source src = {file, fileSize, 0, 1u + (mode >> 4) * 9u, mode};
  TELV_DecInfo* d;
  if (mode & 8)
    d = ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(fileSize), read_cb, skip_cb, reset_cb, format,
                                          options);
  else
    d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(file), static_cast<int32_t>(fileSize),
                                format, options);
  if (!d) return 0;
  std::vector<uint8_t> out(static_cast<size_t>(boxW) * boxH * 4);
  switch ((mode >> 4) % 5) {
    case 0:
      ZAVROTELVI_DecodeBMP(d, out.data(), boxW, boxH);
      break;
    case 1:
      for (int i = 0; i < 1000 && ZAVROTELVI_DecodeBMPIter(d, out.data(), boxW, boxH) == 4; i++) {
      }
      break;
    case 2:
      for (int i = 0; i < 1000; i++) {
        if (ZAVROTELVI_DecodeBMPIterLine(d, out.data(), boxW, boxH, rows) != 1 || !d->imageDecoder) break;
        if (i == 3 && (opt & 1)) break;  // abandoned mid-way: released below
      }
      break;
    case 3:
      if (ZAVROTELVI_PreInitBMP(d, 1 + (opt & 3))) ZAVROTELVI_DecodeBMPSKIA(d, out.data(), boxW, boxH);
      break;
    default:
      for (int32_t done = 0; done < boxH; done += rows) {
        const uint32_t r = ZAVROTELVI_DecodeBMPLine(d, out.data() + 0, static_cast<uint32_t>(boxW),
                                                    static_cast<uint32_t>(boxH), static_cast<uint32_t>(rows));
        if (r == 0) break;
      }
      break;
  }
  TELVI_BMP_DestroyBMP(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}
