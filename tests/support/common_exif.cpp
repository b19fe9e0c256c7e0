// Test helpers that build TIFF blocks, EXIF APP1 and other APPn segments,
// and JPEG files carrying them.
#include "support/exif_builder.h"

#include <cstring>
#include <map>

namespace pt {
namespace exb {  // EXIF test builders

// Lays out TIFF directories and their values as bytes, wraps such a block in an Exif APP1 segment
// and splices segments into a JPEG file. build_tiff copies entry data verbatim, so the tiff_*
// helpers that take a byte order must be given the same one as build_tiff. Its bytes can go to
// exif_app1 and the segment on to jpeg_with, with small_jpeg as a base file. The returned block
// also records where each directory, entry and blob landed, so a test can patch or check exact
// bytes.
static void put16(Bytes* b, size_t at, bool le, uint32_t v) {
  (*b)[at + (le ? 0 : 1)] = static_cast<uint8_t>(v);
  (*b)[at + (le ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
}
static void put32(Bytes* b, size_t at, bool le, uint32_t v) {
  for (int i = 0; i < 4; i++) (*b)[at + (le ? i : 3 - i)] = static_cast<uint8_t>(v >> (8 * i));
}

TiffBlock build_tiff(bool le, const std::vector<TiffIfd>& ifds, const std::vector<Bytes>& blobs) {
  // All offsets are fixed before anything is written, so an entry can point forward to a directory
  // or blob that comes later in the block.
  TiffBlock t;
  // Layout pass.
  uint32_t cur = 8;
  std::vector<std::vector<uint32_t>> dataAt(ifds.size());
  for (size_t i = 0; i < ifds.size(); i++) {
    t.ifdOffset.push_back(cur);
    // A directory takes 2 bytes of count, 12 per entry and 4 for the next link. With two entries
    // at offset 8, its out-of-line data starts at 8 + 2 + 24 + 4 = 38.
    cur += 2 + 12 * static_cast<uint32_t>(ifds[i].entries.size()) + 4;
    for (const TiffEntry& e : ifds[i].entries) {
      bool outOfLine = !e.raw && e.sub < 0 && e.blob < 0 && e.data.size() > 4;
      dataAt[i].push_back(outOfLine ? cur : 0);
      // Odd sizes are padded to even, so 5 bytes take 6. Blobs get no such padding and follow each
      // other directly.
      if (outOfLine) cur += static_cast<uint32_t>((e.data.size() + 1) & ~size_t(1));
    }
  }
  for (const Bytes& b : blobs) {
    t.blobOffset.push_back(cur);
    cur += static_cast<uint32_t>(b.size());
  }
  t.bytes.assign(cur, 0);
  Bytes& b = t.bytes;
  b[0] = b[1] = le ? 'I' : 'M';
  put16(&b, 2, le, 42);
  put32(&b, 4, le, ifds.empty() ? 0 : 8);
  for (size_t i = 0; i < ifds.size(); i++) {
    uint32_t at = t.ifdOffset[i];
    const TiffIfd& ifd = ifds[i];
    put16(&b, at, le, static_cast<uint32_t>(ifd.entries.size()));
    t.entryOffset.emplace_back();
    for (size_t k = 0; k < ifd.entries.size(); k++) {
      const TiffEntry& e = ifd.entries[k];
      uint32_t ea = at + 2 + 12 * static_cast<uint32_t>(k);
      t.entryOffset.back().push_back(ea);
      put16(&b, ea, le, e.tag);
      put16(&b, ea + 2, le, e.type);
      // Type and count are written as given and not compared with the data, so an entry may claim
      // more or less than it holds.
      put32(&b, ea + 4, le, e.count);
      if (e.raw) {
        put32(&b, ea + 8, le, e.rawValue);
      } else if (e.sub >= 0) {
        // at() throws if the index names no directory. The blob and next links are checked in the
        // same way.
        put32(&b, ea + 8, le, t.ifdOffset.at(e.sub));
      } else if (e.blob >= 0) {
        put32(&b, ea + 8, le, t.blobOffset.at(e.blob));
      } else if (e.data.size() <= 4) {
        // Up to four bytes sit at the start of the value field in both byte orders: a big-endian
        // short of 1 becomes 00 01 00 00.
        std::memcpy(&b[ea + 8], e.data.data(), e.data.size());
      } else {
        put32(&b, ea + 8, le, dataAt[i][k]);
        std::memcpy(&b[dataAt[i][k]], e.data.data(), e.data.size());
      }
    }
    uint32_t nextAt = at + 2 + 12 * static_cast<uint32_t>(ifd.entries.size());
    // A raw next value wins over an index, and a negative index writes 0, which ends the chain.
    uint32_t next = ifd.rawNext ? ifd.rawNextValue : ifd.next >= 0 ? t.ifdOffset.at(ifd.next) : 0;
    put32(&b, nextAt, le, next);
  }
  for (size_t i = 0; i < blobs.size(); i++)
    if (!blobs[i].empty()) std::memcpy(&b[t.blobOffset[i]], blobs[i].data(), blobs[i].size());
  return t;
}

Bytes tiff_u16(bool le, std::initializer_list<uint32_t> v) {
  Bytes b(v.size() * 2);
  size_t i = 0;
  for (uint32_t x : v) put16(&b, 2 * i++, le, x);
  return b;
}
Bytes tiff_u32(bool le, std::initializer_list<uint32_t> v) {
  Bytes b(v.size() * 4);
  size_t i = 0;
  for (uint32_t x : v) put32(&b, 4 * i++, le, x);
  return b;
}
Bytes tiff_str(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

TiffEntry tiff_entry(uint16_t tag, uint16_t type, uint32_t count, const Bytes& data) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.data = data;
  return e;
}
TiffEntry tiff_short(bool le, uint16_t tag, uint32_t v) { return tiff_entry(tag, 3, 1, tiff_u16(le, {v})); }
TiffEntry tiff_long(bool le, uint16_t tag, uint32_t v) { return tiff_entry(tag, 4, 1, tiff_u32(le, {v})); }
TiffEntry tiff_rational(bool le, uint16_t tag, uint32_t num, uint32_t den) {
  return tiff_entry(tag, 5, 1, tiff_u32(le, {num, den}));
}
TiffEntry tiff_ascii(uint16_t tag, const std::string& s) {
  // The count includes the closing zero, so "abc" counts 4 and still fits in the entry itself.
  Bytes d = tiff_str(s);
  return tiff_entry(tag, 2, static_cast<uint32_t>(d.size()), d);
}
TiffEntry tiff_pointer(uint16_t tag, int sub) {
  TiffEntry e = tiff_entry(tag, 4, 1, {});
  e.sub = sub;
  return e;
}

Bytes jpeg_segment(uint8_t marker, const Bytes& payload) {
  // The length covers its own two bytes but not the marker. It has 16 bits, so a payload may hold
  // at most 65533 bytes.
  size_t L = payload.size() + 2;
  return pt::concat({0xFF, marker, static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L)}, payload);
}

Bytes exif_app1(const Bytes& tiff) {
  return jpeg_segment(0xE1, pt::concat({'E', 'x', 'i', 'f', 0, 0}, tiff));
}

Bytes jpeg_with(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  // The first two bytes are the SOI marker. The new segments go right after it, in order, ahead of
  // those already in the file.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes small_jpeg(int w, int h, const std::string& args) {
  static std::map<std::string, Bytes> cache;
  std::string key = std::to_string(w) + "x" + std::to_string(h) + " " + args;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Bytes b = cjpeg(synthetic(w, h, 3, 5), args);
  cache[key] = b;
  return b;
}

long find_exif_app1(const Bytes& j) {
  // This scans bytes instead of walking segments, and the first match wins. Ten bytes cover the
  // marker, the length and the six-byte identifier.
  for (size_t i = 0; i + 10 <= j.size(); i++)
    if (j[i] == 0xFF && j[i + 1] == 0xE1 && std::memcmp(&j[i + 4], "Exif\0\0", 6) == 0) return static_cast<long>(i);
  return -1;
}

}  // namespace exb
}  // namespace pt
