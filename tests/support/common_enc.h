// Encoder test helpers without peer libraries: input buffers in every
// encoder format, JPEG segment listing, encode wrappers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pelm_jpegenc.h"
#include "support/test_util.h"

namespace pt {

// Bytes of an input buffer of format fmt made from an RGB image (YUV
// planes by the JFIF full-range conversion, chroma by averaging).
Bytes enc_make_input(const Image& rgb, int fmt);
// Bytes of a buffer of format fmt holding the given Y, U, V planes at full
// resolution (chroma subsampled per the format by taking 2x2 averages).
Bytes enc_planes_to_format(int w, int h, const std::vector<uint8_t>& y, const std::vector<uint8_t>& u,
                           const std::vector<uint8_t>& v, int fmt);

// RawInfo on the stack over the given bytes (zeroed otherwise).
RawInfo enc_raw(int w, int h, int fmt, Bytes* pixels);

// Encodes through zel_enc_jpeg_to_buffer; empty on failure.
Bytes enc_to_buffer(RawInfo* raw, int quality);
// Encodes in strips through ZAVROTELV_PEncodeJpegToBuffer (a restart
// interval of one MCU row); empty on failure.
Bytes enc_strips_to_buffer(RawInfo* raw, int quality);

struct JpegSegment {
  uint8_t marker = 0;   // the byte after 0xFF
  size_t offset = 0;    // of the 0xFF
  size_t length = 0;    // the segment's length field (0 for SOI/EOI)
};
// Segments up to and including SOS; the entropy-coded data starts after it.
std::vector<JpegSegment> jpeg_segments(const Bytes& jpg, size_t* scanStart = nullptr);
// Bytes from the first byte after the SOS segment to the end.
Bytes jpeg_scan_bytes(const Bytes& jpg);
// The restart markers (0..7) in order, found in the entropy-coded data.
std::vector<int> jpeg_restart_markers(const Bytes& jpg);

}  // namespace pt
