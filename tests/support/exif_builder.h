// Test helpers that build TIFF blocks in either byte order, EXIF APP1 and
// other APPn segments, and JPEG files carrying them.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace pt {
namespace exb {  // EXIF test builders

// One IFD entry. Its value word is, in this order of preference: rawValue
// (when raw), the offset of IFD `sub`, the offset of blob `blob`, the data
// itself (up to 4 bytes, left-justified), or the offset of the data.
struct TiffEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  Bytes data;
  int sub = -1;
  int blob = -1;
  bool raw = false;
  uint32_t rawValue = 0;
};

struct TiffIfd {
  std::vector<TiffEntry> entries;
  int next = -1;            // index of the next IFD, -1: none (0 written)
  bool rawNext = false;     // write rawNextValue as the next-IFD word
  uint32_t rawNextValue = 0;
};

struct TiffBlock {
  Bytes bytes;
  std::vector<uint32_t> ifdOffset;
  std::vector<std::vector<uint32_t>> entryOffset;  // per IFD, per entry
  std::vector<uint32_t> blobOffset;
};

// Header at 0, IFD0 at 8, each IFD followed by its out-of-line data, the
// blobs last.
TiffBlock build_tiff(bool le, const std::vector<TiffIfd>& ifds, const std::vector<Bytes>& blobs = {});

// Value bytes in the given byte order.
Bytes tiff_u16(bool le, std::initializer_list<uint32_t> v);
Bytes tiff_u32(bool le, std::initializer_list<uint32_t> v);
Bytes tiff_str(const std::string& s);  // with its terminating zero

TiffEntry tiff_entry(uint16_t tag, uint16_t type, uint32_t count, const Bytes& data);
TiffEntry tiff_short(bool le, uint16_t tag, uint32_t v);
TiffEntry tiff_long(bool le, uint16_t tag, uint32_t v);
TiffEntry tiff_rational(bool le, uint16_t tag, uint32_t num, uint32_t den);
TiffEntry tiff_ascii(uint16_t tag, const std::string& s);
TiffEntry tiff_pointer(uint16_t tag, int sub);  // LONG count 1 to IFD `sub`

// FF E1, length, "Exif\0\0", tiff.
Bytes exif_app1(const Bytes& tiff);
// FF, marker, length, payload.
Bytes jpeg_segment(uint8_t marker, const Bytes& payload);
// The segments inserted right after the SOI of jpeg.
Bytes jpeg_with(const Bytes& jpeg, const std::vector<Bytes>& segments);
// A small baseline JPEG from cjpeg (w x h synthetic picture).
Bytes small_jpeg(int w, int h, const std::string& args = "-quality 85");
// Offset of the first FF E1 segment whose payload starts with "Exif\0\0",
// or -1.
long find_exif_app1(const Bytes& jpeg);

}  // namespace exb
}  // namespace pt
