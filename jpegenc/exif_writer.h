// jpegenc/exif_writer.h — the TIFF body of an APP1 "Exif" segment: IFD0
// with camera values and, optionally, IFD1 with an embedded JPEG thumbnail.
#pragma once
#include <stdint.h>

struct ExifWriteRecord {
  const char* make;  // NUL-terminated or null
  const char* model;
  uint32_t orientation;  // low 16 bits written
  const char* dateTime;
  uint32_t thumbLength;
  const uint8_t* thumbData;  // a complete JPEG, or null
  const char* software;
  uint32_t xResNum, xResDen, yResNum, yResDen;
};

// Largest body an APP1 segment can carry (its length field counts itself
// and the six bytes "Exif\0\0").
constexpr uint32_t kExifMaxBody = 65535 - 8;

// Bytes __zel_CreateExif would write for the record, with or without its
// thumbnail; strings are measured up to kExifMaxBody + 1 bytes, so the
// result of an over-long string exceeds kExifMaxBody without reading on.
uint64_t enc_exif_body_size(const ExifWriteRecord* record, bool withThumbnail);

// Writes the body at `body`, which must hold enc_exif_body_size(record,
// true) bytes; returns its length.
uint32_t __zel_CreateExif(uint8_t* body, const ExifWriteRecord* record);

void __zel_WriteLONG_LE(uint8_t* p, uint32_t v);
void __zel_WriteSHORT_LE(uint8_t* p, uint16_t v);
uint8_t* __zel_WriteSHORTTag(uint8_t* body, uint8_t* entry, uint16_t tag, uint16_t value);
uint8_t* __zel_WriteLONGTag(uint8_t* body, uint8_t* entry, uint16_t tag, uint32_t value);
uint8_t* __zel_WriteASCIITag(uint8_t* body, uint8_t* entry, uint32_t* valueOffset, uint16_t tag, const char* text);
void __zel_WriteRATIONAL(uint8_t* p, uint32_t numerator, uint32_t denominator);
uint8_t* __zel_WriteRATIONALTag(uint8_t* body, uint8_t* entry, uint32_t* valueOffset, uint16_t tag,
                                uint32_t numerator, uint32_t denominator);
uint32_t __zel_WriteASCII_String(uint8_t* destination, const char* text);
