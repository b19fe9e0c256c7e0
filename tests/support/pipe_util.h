// Test helpers of the decode pipeline: output buffer sizes by format, and a
// whole decode (create, parse, decode, destroy) into a guarded buffer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "support/test_util.h"

namespace pt {

// Bytes of an output buffer of w x h pixels in a pixel format (2, 3, 14,
// 15, 17, 18, 19 and the packed ones; 0 for others).
size_t output_bytes(int32_t format, int w, int h);

// Bytes of the coefficient output (format 16) of a JPEG: MCUs x blocks x 128.
size_t coefficient_bytes(const Bytes& jpg);

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

struct DecodeResult {
  int32_t ok = 0;        // ZAVROTELV_DecodeJPEG's result
  int32_t error = 0;     // gZAVROTELV_Error after it
  uint32_t options = 0;  // the decoder info's option word after it
  bool guards_ok = true; // bytes around the buffer untouched
  Bytes out;             // the buffer (without the guards)
};

// Decodes jpg from memory with ZAVROTELV_DecodeJPEG into a buffer of
// `bytes` (output_bytes(format, w, h) when 0) surrounded by guard bytes.
// The buffer starts filled with `fill`.
DecodeResult decode_jpeg(const Bytes& jpg, int32_t format, int w, int h, uint32_t options = 0,
                         size_t bytes = 0, uint8_t fill = 0x5A);

// The stream kinds a decoder info can be made over.
enum class Source { kMemory, kPath, kFile, kCallbacks };
// As decode_jpeg over the given kind of stream (the bytes written to a
// temporary file for kPath and kFile).
DecodeResult decode_jpeg_from(Source src, const Bytes& jpg, int32_t format, int w, int h,
                              uint32_t options = 0);

// Quarter turns of packed pixels (bpp bytes each), clockwise.
Bytes rotate_packed(const Bytes& in, int w, int h, int bpp, int quarter_turns);

}  // namespace pt
