// Embedded thumbnail locator: one walk over a JPEG's markers up to the first
// SOS that reports the frame size and where a JFIF/JFXX, Photoshop (APP13)
// or EXIF IFD1 thumbnail lies in the stream.
#include <string.h>

#include "frontend/exif_internal.h"
#include "pelm_exif.h"
#include "pelm_os.h"

namespace {

const int32_t kOk = 200;
const int32_t kFail = 201;

// Reads a segment's length field (left unread). *L is the field, *payload
// the stream offset of the first payload byte. The payload must end before
// the stream does.
bool thumb_open_segment(TELV_StreamReader* reader, uint32_t* L, int64_t* payload) {
  if (!exif_reader_need(reader, 2)) return false;
  *L = exif_be16(reader->buffer + reader->readOffset);
  if (*L < 2) return false;
  *payload = exif_reader_pos(reader) + 2;
  return (int64_t)(*L - 2) < (int64_t)reader->streamSize - *payload;
}

bool thumb_skip_to(TELV_StreamReader* reader, int64_t pos) {
  return exif_reader_skip(reader, pos - exif_reader_pos(reader)) != 0;
}

// APP0: JFIF with an RGB thumbnail, or a JFXX extension. The length field
// is the next unread pair of bytes.
bool thumb_app0(TELV_StreamReader* reader, TELVJ_ThumbnailInfo* work, TELVJ_FileHeaderInfo* header) {
  uint32_t L;
  int64_t payload;
  if (!thumb_open_segment(reader, &L, &payload)) return false;
  uint32_t n = L - 2;
  if (!exif_reader_need(reader, 2 + 6)) return false;
  const uint8_t* q = reader->buffer + reader->readOffset + 2;
  if (n >= 5 && memcmp(q, "JFIF\0", 5) == 0) {
    if (!exif_reader_need(reader, 2 + 6 + 9)) return false;
    q = reader->buffer + reader->readOffset + 2;
    // Version, units and densities come first; an old major version puts
    // the sizes one byte earlier.
    uint32_t at = q[5] == 1 ? 12 : 11;
    uint32_t tw = 0, th = 0;
    if (n >= at + 2) {
      tw = q[at];
      th = q[at + 1];
    }
    work->present = 0;
    work->width = (int32_t)tw;
    work->height = (int32_t)th;
    if (tw && th && (int64_t)n - (at + 2) == 3ll * tw * th) {
      work->present = 1;
      work->compression = 1;
      work->photometric = 2;
      work->length = (int32_t)(3 * tw * th);
      work->offset = (int32_t)(payload + at + 2);
      header->thumbnail = *work;
    }
  } else if (n >= 6 && memcmp(q, "JFXX\0", 5) == 0) {
    uint8_t code = q[5];
    work->present = 1;
    work->length = (int32_t)(n - 6);
    work->offset = (int32_t)(payload + 6);
    if (code == 0x10) {
      work->compression = 6;
    } else if (code == 0x11 || code == 0x13) {
      work->compression = 1;
      work->photometric = 2;
      // Palette and RGB extensions carry their own size bytes; the
      // palette one has 768 palette bytes before the indices.
      work->present = 0;
      if (n >= 8) {
        if (!exif_reader_need(reader, 2 + 8)) return false;
        q = reader->buffer + reader->readOffset + 2;
        uint32_t tw = q[6], th = q[7];
        work->width = (int32_t)tw;
        work->height = (int32_t)th;
        int64_t want = 2 + (code == 0x11 ? 768 + (int64_t)tw * th : 3ll * tw * th);
        if (tw && th && (int64_t)(n - 6) == want) work->present = 1;
      }
    }
    header->thumbnail = *work;
  }
  return exif_reader_skip(reader, L) != 0;
}

// APP13: the Photoshop image resources; 0x040C holds the thumbnail.
bool thumb_app13(TELV_StreamReader* reader, TELVJ_ThumbnailInfo* work, TELVJ_FileHeaderInfo* header) {
  uint32_t L;
  int64_t payload;
  if (!thumb_open_segment(reader, &L, &payload)) return false;
  if (work->present == 1) return exif_reader_skip(reader, L) != 0;
  int64_t end = payload + (L - 2);
  if (!exif_reader_need(reader, 2 + 14)) return false;
  // The 14-byte header string ("Photoshop 3.0\0") is not checked.
  int64_t pos = payload + 14;
  if (pos > end || !thumb_skip_to(reader, pos)) return thumb_skip_to(reader, end);
  // Every step of the walk stays inside the segment.
  while (exif_fits(pos, 6, end)) {
    if (!thumb_skip_to(reader, pos) || !exif_reader_need(reader, 6)) return false;
    const uint8_t* p = reader->buffer + reader->readOffset;
    if (memcmp(p, "8BIM", 4) != 0) break;
    uint32_t id = exif_be16(p + 4);
    pos += 6;
    if (!exif_fits(pos, 1, end) || !thumb_skip_to(reader, pos) || !exif_reader_need(reader, 1)) break;
    // Pascal name: length byte and text, padded to an even total.
    uint32_t name = (1u + reader->buffer[reader->readOffset] + 1u) & ~1u;
    if (!exif_fits(pos, name + 4ull, end)) break;
    pos += name;
    if (!thumb_skip_to(reader, pos) || !exif_reader_need(reader, 4)) return false;
    uint32_t size = exif_be32(reader->buffer + reader->readOffset);
    pos += 4;
    if (id == 0x040C) {
      if (size < 28 || !exif_fits(pos, 28, end)) break;
      if (!thumb_skip_to(reader, pos) || !exif_reader_need(reader, 28)) return false;
      p = reader->buffer + reader->readOffset;
      uint32_t format = exif_be32(p);
      uint32_t compressed = exif_be32(p + 20);
      int64_t at = pos + 28;
      if (compressed <= size - 28 && exif_fits(at, compressed, end)) {
        if (format == 0) {
          work->compression = 1;
          work->photometric = 2;
        } else {
          work->compression = 7;
        }
        work->width = (int32_t)exif_be32(p + 4);
        work->height = (int32_t)exif_be32(p + 8);
        work->length = (int32_t)compressed;
        work->present = 1;
        work->offset = (int32_t)at;
        header->thumbnail = *work;
      }
      break;
    }
    uint64_t data = (uint64_t)size + (size & 1u);
    if (!exif_fits(pos, data, end)) break;
    pos += (int64_t)data;
  }
  return thumb_skip_to(reader, end);
}

// IFD1 of a TIFF block held in memory; base is the block's stream offset.
// Commits into *work only a thumbnail whose bytes lie inside the block.
bool thumb_ifd1(const uint8_t* data, uint32_t len, int64_t base, TELVJ_ThumbnailInfo* work) {
  if (len < 8) return false;
  int32_t le;
  if (data[0] == 'M' && data[1] == 'M' && exif_be16(data + 2) == 42) {
    le = 0;
  } else if (data[0] == 'I' && data[1] == 'I' && exif_get16(data + 2, 1) == 42) {
    le = 1;
  } else {
    return false;
  }
  uint32_t ifd0 = exif_get32(data + 4, le);
  if (!exif_fits(ifd0, 2, len)) return false;
  uint64_t nextAt = (uint64_t)ifd0 + 2 + 12ull * exif_get16(data + ifd0, le);
  if (!exif_fits(nextAt, 4, len)) return false;
  uint32_t ifd1 = exif_get32(data + nextAt, le);
  if (ifd1 == 0 || !exif_fits(ifd1, 2, len)) return false;
  uint32_t count = exif_get16(data + ifd1, le);
  if (!exif_fits((uint64_t)ifd1 + 2, 12ull * count, len)) return false;

  TELVJ_ThumbnailInfo t = *work;
  bool haveOffset = false, haveLength = false;
  uint32_t offset = 0, length = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = data + ifd1 + 2 + 12 * i;
    uint32_t tag = exif_get16(e, le);
    uint32_t type = exif_get16(e + 2, le);
    uint32_t value;
    if (type == 1 || type == 2 || type == 6 || type == 7) {
      value = e[8];
    } else if (type == 3 || type == 8) {
      value = exif_get16(e + 8, le);
    } else if (type == 4 || type == 9 || type == 11) {
      value = exif_get32(e + 8, le);
    } else if (type == 5 || type == 10 || type == 12) {
      continue;  // 8-byte types carry no inline value
    } else {
      break;
    }
    switch (tag) {
      case 256: t.width = (int32_t)value; break;
      case 257: t.height = (int32_t)value; break;
      case 259: t.compression = (int32_t)value; break;
      case 262: t.photometric = (int32_t)value; break;
      case 273: case 513: offset = value; haveOffset = true; break;
      case 279: length = value; haveLength = true; t.compression = 0; break;
      case 514: length = value; haveLength = true; t.compression = 6; break;
      case 284: t.planar = (int32_t)value; break;
      case 4173: t.tag4173 = (int32_t)value; break;
      default: break;
    }
  }
  if (!haveLength || length == 0 || !haveOffset || !exif_fits(offset, length, len)) return false;
  t.offset = (int32_t)(base + offset);
  t.length = (int32_t)length;
  t.present = 1;
  *work = t;
  return true;
}

// APP1: an EXIF segment's IFD1. Its TIFF block is read whole (at most
// 64 KB), so that IFD1 can lie anywhere in it without seeking back.
bool thumb_app1(TELV_StreamReader* reader, TELVJ_ThumbnailInfo* work, TELVJ_FileHeaderInfo* header) {
  uint32_t L;
  int64_t payload;
  if (!thumb_open_segment(reader, &L, &payload)) return false;
  uint32_t n = L - 2;
  if (!exif_reader_need(reader, 2 + 6)) return false;
  if (n < 6 || memcmp(reader->buffer + reader->readOffset + 2, "Exif\0\0", 6) != 0)
    return exif_reader_skip(reader, L) != 0;
  if (!exif_reader_need(reader, 2 + 6 + 8)) return false;
  reader->readOffset += 8;
  reader->bytesLeft -= 8;
  int64_t base = payload + 6;
  uint32_t len = n - 6;
  if (len < 8) return thumb_skip_to(reader, base + len);
  uint8_t* data = (uint8_t*)ZAVROTELV_OsMalloc(len);
  if (!data) return false;
  bool ok = exif_reader_copy(reader, data, len) == len;
  if (ok && thumb_ifd1(data, len, base, work)) header->thumbnail = *work;
  ZAVROTELV_OsFree(data);
  return ok;
}

bool thumb_sof(TELV_StreamReader* reader, TELVJ_FileHeaderInfo* header) {
  if (!exif_reader_need(reader, 20)) return false;
  const uint8_t* p = reader->buffer + reader->readOffset;
  uint32_t L = exif_be16(p);
  // The frame header needs its length, precision and both sizes.
  if (L < 8 || p[2] != 8) return false;
  uint32_t h = exif_be16(p + 3), w = exif_be16(p + 5);
  if (h < 1 || h > 50000 || w < 1 || w > 50000) return false;
  header->height = (int32_t)h;
  header->width = (int32_t)w;
  return exif_reader_skip(reader, L) != 0;
}

bool thumb_skip_segment(TELV_StreamReader* reader) {
  if (!exif_reader_need(reader, 2)) return false;
  uint32_t L = exif_be16(reader->buffer + reader->readOffset);
  return L >= 2 && exif_reader_skip(reader, L);
}

}  // namespace

int32_t TELVJ_ParseFileHeader(TELV_StreamReader* reader, int32_t mode, TELVJ_FileHeaderInfo* header) {
  if (!reader || !header || !reader->stream || !reader->buffer) return kFail;
  if (!exif_reader_need(reader, 1) || (mode != 8 && mode != 2)) return kFail;
  bool afterFF = false;
  for (;;) {
    if (!exif_reader_need(reader, 1)) return kFail;
    uint8_t b = reader->buffer[reader->readOffset];
    reader->readOffset++;
    reader->bytesLeft--;
    if (afterFF && b == 0xD8) break;
    afterFF = b == 0xFF;
  }
  TELVJ_ThumbnailInfo work = header->thumbnail;
  for (;;) {
    uint8_t m;
    if (!exif_reader_next_marker(reader, &m)) return kFail;
    bool ok = true;
    switch (m) {
      case 0xC0: case 0xC1: case 0xC2:
        if (m == 0xC2) header->progressive = 1;
        ok = thumb_sof(reader, header);
        break;
      case 0xDA:
        return kOk;
      case 0xE0:
        ok = thumb_app0(reader, &work, header);
        break;
      case 0xE1:
        ok = thumb_app1(reader, &work, header);
        break;
      case 0xED:
        ok = thumb_app13(reader, &work, header);
        break;
      case 0xC4: case 0xDB: case 0xDD: case 0xDC: case 0xFE: case 0xEE: case 0xEF:
        ok = thumb_skip_segment(reader);
        break;
      default:
        if (m >= 0xE2 && m <= 0xEC) ok = thumb_skip_segment(reader);
        // SOI, EOI, RSTn, other SOF codes: passed over.
        break;
    }
    if (!ok) return kFail;
  }
}
