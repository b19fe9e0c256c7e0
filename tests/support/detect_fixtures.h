// Small hand-built image headers (GIF, BMP, PNG, WBMP, JPEG marker streams)
// and a runner that parses a byte string through the public parser calls
// over memory or over callbacks with short reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pelm_types.h"
#include "support/test_util.h"

namespace pt {

// GIF of w x h: `frames` image descriptors (each with a tiny data block),
// each preceded by a graphic control extension with the given delay (in
// hundredths) when delays has an entry for it; `extra` is spliced in before
// the first frame; trailer optional; global table of 2^(gct+1) entries when
// gct >= 0.
Bytes gif_bytes(int w, int h, int frames, const std::vector<int>& delays = {}, const Bytes& extra = {},
                bool trailer = true, int gct = 0, int lct = -1);
// BMP file header and info header with a header-size byte and raw 32-bit
// (or 16-bit for size 12) fields; padded to `total` bytes.
Bytes bmp_bytes(uint8_t headerSize, int32_t w, int32_t h, size_t total = 64);
// PNG signature and IHDR (length 13, type "IHDR" unless overridden).
Bytes png_bytes(uint32_t w, uint32_t h, uint8_t interlace, const char* type = "IHDR", uint32_t len = 13);

// JPEG segments.
Bytes jpeg_soi();
Bytes jpeg_segment(uint8_t marker, const Bytes& payload);  // FF marker, length, payload
struct SofComp {
  uint8_t id, h, v, tq;
};
Bytes jpeg_sof(uint8_t marker, int precision, int w, int h, const std::vector<SofComp>& comps,
               int lengthAdjust = 0);
Bytes jpeg_sos_eoi();  // a one-component SOS header, two data bytes, EOI
Bytes cat(std::initializer_list<Bytes> parts);

// Parse results through ZAVROTELV_Parser.
struct ParseResult {
  TELV_ImageType type = 0;
  int32_t error = 0;
  TELV_ImageInfo info{};
  int32_t imageWidth = 0, imageHeight = 0, gifDelaySum = 0;
};
// chunk = 0: memory stream; else callback stream whose reads return at most
// `chunk` bytes (sizes vary 1..chunk).
ParseResult parse_bytes(const Bytes& data, int chunk = 0, bool withInfo = true);

}  // namespace pt
