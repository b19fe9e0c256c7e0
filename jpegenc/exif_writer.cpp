// jpegenc/exif_writer.cpp — builds the little-endian TIFF body of an EXIF
// APP1 segment: IFD0 (make, model, orientation, resolution, software, date)
// and an optional IFD1 that embeds a JPEG thumbnail.
#include "jpegenc/exif_writer.h"

#include <string.h>

namespace {

// Strings are never measured beyond what a segment could hold.
uint32_t bounded_len(const char* s) {
  // Tests the index before reading, so at most kExifMaxBody + 1 characters are read. A longer
  // string returns kExifMaxBody + 1, which keeps it distinguishable from one that just fits.
  uint32_t n = 0;
  while (n <= kExifMaxBody && s[n]) n++;
  return n;
}

// An axis counts as absent only when it is 0/0, and both axes must be present for either tag to be
// written.
bool has_resolution(const ExifWriteRecord* r) {
  return (r->xResNum || r->xResDen) && (r->yResNum || r->yResDen);
}

// Must test the same conditions as __zel_CreateExif: the count fixes where the value area starts,
// so one entry too few here would let the entries run into the values.
uint32_t ifd0_entries(const ExifWriteRecord* r) {
  uint32_t n = 3;  // Orientation, ResolutionUnit, YCbCrPositioning
  if (r->make) n++;
  if (r->model) n++;
  if (has_resolution(r)) n += 2;
  if (r->software) n++;
  if (r->dateTime) n++;
  return n;
}

constexpr uint16_t kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5;

// Fills the first 8 bytes of a 12-byte entry and returns the address of its 4-byte value field,
// which the caller must fill.
uint8_t* entry_head(uint8_t* e, uint16_t tag, uint16_t type, uint32_t count) {
  __zel_WriteSHORT_LE(e, tag);
  __zel_WriteSHORT_LE(e + 2, type);
  __zel_WriteLONG_LE(e + 4, count);
  return e + 8;
}

}  // namespace

void __zel_WriteLONG_LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void __zel_WriteSHORT_LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint8_t* __zel_WriteSHORTTag(uint8_t* /*body*/, uint8_t* entry, uint16_t tag, uint16_t value) {
  uint8_t* v = entry_head(entry, tag, kTypeShort, 1);
  __zel_WriteSHORT_LE(v, value);
  // A SHORT sits in the first two bytes of the value field; the other two are cleared because the
  // body may not arrive zeroed.
  __zel_WriteSHORT_LE(v + 2, 0);
  return entry + 12;
}

uint8_t* __zel_WriteLONGTag(uint8_t* /*body*/, uint8_t* entry, uint16_t tag, uint32_t value) {
  __zel_WriteLONG_LE(entry_head(entry, tag, kTypeLong, 1), value);
  return entry + 12;
}

uint32_t __zel_WriteASCII_String(uint8_t* destination, const char* text) {
  const uint32_t n = bounded_len(text);
  memcpy(destination, text, n);
  destination[n] = 0;
  return n + 1;
}

uint8_t* __zel_WriteASCIITag(uint8_t* body, uint8_t* entry, uint32_t* valueOffset, uint16_t tag, const char* text) {
  if (!text) {
    __zel_WriteLONG_LE(entry_head(entry, tag, kTypeAscii, 0), 0);
    return entry + 12;
  }
  const uint32_t n = __zel_WriteASCII_String(body + *valueOffset, text);
  // The entry takes the offset before it advances, counted from the start of the body; n includes
  // the terminating zero.
  __zel_WriteLONG_LE(entry_head(entry, tag, kTypeAscii, n), *valueOffset);
  *valueOffset += n;
  return entry + 12;
}

void __zel_WriteRATIONAL(uint8_t* p, uint32_t numerator, uint32_t denominator) {
  __zel_WriteLONG_LE(p, numerator);
  __zel_WriteLONG_LE(p + 4, denominator);
}

uint8_t* __zel_WriteRATIONALTag(uint8_t* body, uint8_t* entry, uint32_t* valueOffset, uint16_t tag,
                                uint32_t numerator, uint32_t denominator) {
  __zel_WriteRATIONAL(body + *valueOffset, numerator, denominator);
  __zel_WriteLONG_LE(entry_head(entry, tag, kTypeRational, 1), *valueOffset);
  *valueOffset += 8;
  return entry + 12;
}

// Summed in 64 bits so that a large thumbLength cannot wrap. With no optional fields the size is 8
// + 2 + 36 + 4 = 50.
uint64_t enc_exif_body_size(const ExifWriteRecord* r, bool withThumbnail) {
  uint64_t n = 8 + 2 + 12ull * ifd0_entries(r) + 4;
  if (r->make) n += bounded_len(r->make) + 1;
  if (r->model) n += bounded_len(r->model) + 1;
  if (has_resolution(r)) n += 16;
  if (r->software) n += bounded_len(r->software) + 1;
  if (r->dateTime) n += bounded_len(r->dateTime) + 1;
  // IFD1 takes 2 + 7 * 12 + 4 = 90 bytes, and its two rationals take 16.
  if (withThumbnail && r->thumbData) n += 90 + 16 + static_cast<uint64_t>(r->thumbLength);
  return n;
}

// Checks no bounds: body must hold enc_exif_body_size(r, true) bytes, since a non-null thumbData
// is always embedded. Returns the bytes used.
uint32_t __zel_CreateExif(uint8_t* body, const ExifWriteRecord* r) {
  static const uint8_t kHeader[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  memcpy(body, kHeader, 8);
  const uint32_t n = ifd0_entries(r);
  __zel_WriteSHORT_LE(body + 8, static_cast<uint16_t>(n));
  uint8_t* e = body + 10;
  // Two cursors run from here: e through the entries, vo through the values behind them. With n =
  // 3, vo starts at 50.
  uint32_t vo = 8 + 2 + 12 * n + 4;
  // TIFF wants entries in ascending tag order, so a new tag must go in at its sorted place.
  if (r->make) e = __zel_WriteASCIITag(body, e, &vo, 0x010F, r->make);
  if (r->model) e = __zel_WriteASCIITag(body, e, &vo, 0x0110, r->model);
  e = __zel_WriteSHORTTag(body, e, 0x0112, static_cast<uint16_t>(r->orientation));
  if (has_resolution(r)) {
    e = __zel_WriteRATIONALTag(body, e, &vo, 0x011A, r->xResNum, r->xResDen);
    e = __zel_WriteRATIONALTag(body, e, &vo, 0x011B, r->yResNum, r->yResDen);
  }
  e = __zel_WriteSHORTTag(body, e, 0x0128, 2);
  if (r->software) e = __zel_WriteASCIITag(body, e, &vo, 0x0131, r->software);
  if (r->dateTime) e = __zel_WriteASCIITag(body, e, &vo, 0x0132, r->dateTime);
  e = __zel_WriteSHORTTag(body, e, 0x0213, 2);
  if (!r->thumbData) {
    // A zero link to the next IFD ends the chain.
    __zel_WriteLONG_LE(e, 0);
    return vo;
  }
  // IFD1 where the values end; its own values follow its 90 bytes.
  const uint32_t ifd1 = vo;
  __zel_WriteLONG_LE(e, ifd1);
  __zel_WriteSHORT_LE(body + ifd1, 7);
  e = body + ifd1 + 2;
  vo = ifd1 + 90;
  e = __zel_WriteSHORTTag(body, e, 0x0103, 6);
  e = __zel_WriteRATIONALTag(body, e, &vo, 0x011A, 72, 1);
  e = __zel_WriteRATIONALTag(body, e, &vo, 0x011B, 72, 1);
  e = __zel_WriteSHORTTag(body, e, 0x0128, 2);
  // Both rationals have already moved vo on by 16, so it now points at the thumbnail: with ifd1 =
  // 50, that is 50 + 90 + 16 = 156.
  e = __zel_WriteLONGTag(body, e, 0x0201, vo);
  e = __zel_WriteLONGTag(body, e, 0x0202, r->thumbLength);
  e = __zel_WriteSHORTTag(body, e, 0x0213, 2);
  __zel_WriteLONG_LE(e, 0);
  memcpy(body + vo, r->thumbData, r->thumbLength);
  return vo + r->thumbLength;
}
