// EXIF reader: finds the APP1 "Exif" segment of a JPEG, walks its TIFF
// structure (0th, EXIF, GPS and thumbnail IFDs) into a TELVJ_ExifInfo, and
// the small TIFF-file walk that locates an embedded JPEG.
#include <string.h>

#include "frontend/exif_internal.h"
#include "pelm_exif.h"
#include "pelm_os.h"

// ---------------------------------------------------------------------------
// Reader moves shared with the thumbnail locator.

int32_t exif_reader_need(TELV_StreamReader* reader, int32_t need) {
  // A need above TELV_STREAM_CHUNK_SIZE is refused at once. On success at least need unread bytes
  // start at buffer + readOffset, so callers can index them without further checks.
  if (!reader || !reader->buffer || need < 0 || need > TELV_STREAM_CHUNK_SIZE) return 0;
  while (reader->bytesLeft < need) {
    int32_t before = reader->bytesLeft;
    if (TELVJ_CheckBuffer(reader, need) == 0) return 0;
    // A refill that brings nothing new would loop for ever.
    if (reader->bytesLeft <= before) return 0;
  }
  return 1;
}

// Consumes count bytes, first from the buffer and then by seeking the stream past the rest. When
// the skip goes beyond the buffer and fails, the buffered bytes are already dropped, so the reader
// no longer stands where it did before the call.
int32_t exif_reader_skip(TELV_StreamReader* reader, int64_t count) {
  if (count < 0) return 0;
  if (count <= reader->bytesLeft) {
    reader->readOffset += (int32_t)count;
    reader->bytesLeft -= (int32_t)count;
    return 1;
  }
  int64_t beyond = count - reader->bytesLeft;
  // bytesLoaded is the stream position behind the buffered bytes, so the target is counted from
  // there. With 10 bytes left, count 100 and bytesLoaded 4096, 90 bytes lie beyond and the target
  // is 4186.
  int64_t target = (int64_t)reader->bytesLoaded + beyond;
  reader->readOffset = 0;
  reader->bytesLeft = 0;
  // The target is computed in 64 bits, so an oversized skip is caught here, before the distance is
  // narrowed to the int32_t that the seek takes.
  if (target > INT32_MAX) return 0;
  int32_t pos = ZAVROTELV_Seek_IO(reader->stream, (int32_t)beyond, 1);
  if (pos < 0 || pos < reader->bytesLoaded) return 0;
  reader->bytesLoaded = pos;
  // A memory stream stops at its end: the skipped bytes were not there.
  return pos >= target ? 1 : 0;
}

// Empties the buffer into dst, then reads the rest straight into dst without going through the
// buffer. The result is the number of bytes copied, which is below count when the stream ends
// early, so callers must use it and not count.
int64_t exif_reader_copy(TELV_StreamReader* reader, uint8_t* dst, int64_t count) {
  if (count <= 0) return 0;
  int64_t done = reader->bytesLeft < count ? reader->bytesLeft : count;
  memcpy(dst, reader->buffer + reader->readOffset, (size_t)done);
  reader->readOffset += (int32_t)done;
  reader->bytesLeft -= (int32_t)done;
  while (done < count) {
    int64_t want64 = count - done;
    int32_t want = want64 > TELV_STREAM_CHUNK_SIZE ? TELV_STREAM_CHUNK_SIZE : (int32_t)want64;
    int32_t got = ZAVROTELV_Read_IO(reader->stream, dst + done, want);
    if (got <= 0) break;
    if (got > want) got = want;
    done += got;
    // These bytes never enter the buffer, but bytesLoaded must still advance so that positions
    // derived from it stay right.
    reader->bytesLoaded += got;
  }
  return done;
}

// Works in two steps: it drops everything up to and including the first 0xFF, then takes the first
// byte that is not 0xFF. For 00 12 FF FF E1 it stores E1 and leaves the reader just behind it, at
// the segment's length field.
int32_t exif_reader_next_marker(TELV_StreamReader* reader, uint8_t* marker) {
  for (;;) {
    if (!exif_reader_need(reader, 1)) return 0;
    const uint8_t* p = reader->buffer + reader->readOffset;
    const uint8_t* ff = (const uint8_t*)memchr(p, 0xFF, (size_t)reader->bytesLeft);
    // Without a 0xFF the whole buffered run is used up, and the next turn refills. The need of 1
    // above guarantees that at least one byte is consumed per turn.
    int32_t used = ff ? (int32_t)(ff - p) + 1 : reader->bytesLeft;
    reader->readOffset += used;
    reader->bytesLeft -= used;
    if (ff) break;
  }
  for (;;) {
    if (!exif_reader_need(reader, 1)) return 0;
    uint8_t m = reader->buffer[reader->readOffset];
    reader->readOffset++;
    reader->bytesLeft--;
    if (m != 0xFF) {  // 0xFF fill bytes restart the marker
      *marker = m;
      return 1;
    }
  }
}

// ---------------------------------------------------------------------------
// Field decoding.

static uint32_t exif_element_size(uint32_t type) {
  // Size in bytes of one value of the type. The 0 for an unknown type makes TELVJ_ReadExifField
  // reject the entry, as its length cannot be known.
  switch (type) {
    case TELVJ_EXIF_BYTE: case TELVJ_EXIF_ASCII: case TELVJ_EXIF_SBYTE: case TELVJ_EXIF_UNDEFINED:
      return 1;
    case TELVJ_EXIF_SHORT: case TELVJ_EXIF_SSHORT:
      return 2;
    case TELVJ_EXIF_LONG: case TELVJ_EXIF_SLONG: case TELVJ_EXIF_FLOAT:
      return 4;
    case TELVJ_EXIF_RATIONAL: case TELVJ_EXIF_SRATIONAL: case TELVJ_EXIF_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// Decodes one 12-byte entry: tag (2), type (2), count (4) and value word (4). What field->value
// holds depends on type and count: the number itself for a single 2- or 4-byte value, otherwise an
// offset into data. Callers must therefore check type and count before using it. On a 0 result the
// field may be partly filled.
int32_t TELVJ_ReadExifField(const uint8_t* data, uint32_t entryOffset, uint32_t length,
                            int32_t littleEndian, TELVJ_ExifField* field) {
  if (!data || !field || !exif_fits(entryOffset, 12, length)) return 0;
  const uint8_t* e = data + entryOffset;
  field->tag = (uint16_t)exif_get16(e, littleEndian);
  field->type = (uint16_t)exif_get16(e + 2, littleEndian);
  field->count = exif_get32(e + 4, littleEndian);
  field->byteLength = 0;
  field->value = 0;
  uint32_t size = exif_element_size(field->type);
  if (size == 0) return 0;
  // The product needs 64 bits: 0x20000001 values of 8 bytes would wrap to 8 in 32 bits and pass
  // the range check below.
  uint64_t bytes = (uint64_t)field->count * size;
  // Truncated only when it exceeds any length, and then the field is invalid.
  field->byteLength = (uint32_t)bytes;
  switch (size) {
    case 1:
      // One-byte types give an offset even when the bytes sit inside the entry, so data + value
      // works for any count: 4 characters are found at entryOffset + 8, 5 characters at the offset
      // stored there.
      if (field->count <= 4) {
        field->value = entryOffset + 8;  // the inline bytes
        return 1;
      }
      break;
    case 2:
      if (field->count == 1) {
        field->value = exif_get16(e + 8, littleEndian);
        return 1;
      }
      // Two 16-bit values fill the value word themselves, so it is neither one number nor an
      // offset, and the field is reported as invalid.
      if (field->count == 2) return 0;
      break;
    case 4:
      if (field->count == 1) {
        field->value = exif_get32(e + 8, littleEndian);
        return 1;
      }
      break;
    default:
      break;
  }
  field->value = exif_get32(e + 8, littleEndian);
  // Offsets are accepted only when the complete value lies inside data. The tag handlers rely on
  // this and read through value with no range check of their own.
  return exif_fits(field->value, bytes, length) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// IFD walking.

// Handles one valid field; 0 ends the IFD with result 0.
typedef int32_t (*ExifTagFn)(void* ctx, const uint8_t* data, uint32_t length, int32_t le,
                             const TELVJ_ExifField* f, uint32_t entry);

// Calls fn for each readable entry and returns the offset of the following IFD. A result of 0 can
// mean that there is none, that the table does not fit, or that fn stopped the walk; callers
// cannot tell these apart.
static uint32_t exif_walk_ifd(const uint8_t* data, uint32_t ifd, uint32_t length, int32_t le,
                              ExifTagFn fn, void* ctx) {
  if (!data || !exif_fits(ifd, 2, length)) return 0;
  uint32_t count = exif_get16(data + ifd, le);
  uint64_t first = (uint64_t)ifd + 2;
  // The whole table must fit before any entry is read. This also keeps the 32-bit entry offsets
  // below from being truncated.
  if (!exif_fits(first, 12ull * count, length)) return 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t entry = (uint32_t)(first + 12ull * i);
    TELVJ_ExifField f;
    // An unreadable entry is passed over, so one bad field does not cost the rest of the IFD.
    if (!TELVJ_ReadExifField(data, entry, length, le, &f)) continue;
    if (!fn(ctx, data, length, le, &f, entry)) return 0;
  }
  // The next-IFD word follows the last entry: for an IFD at 8 with 3 entries, the entries start at
  // 10 and the word is at 46. If it is cut off, the entries still count and the result is 0.
  uint64_t next = first + 12ull * count;
  return exif_fits(next, 4, length) ? exif_get32(data + next, le) : 0;
}

// This test also settles what f->value means. With another count the same tag could carry an
// offset where a number is expected, or too few bytes for the copy that follows.
static bool exif_is(const TELVJ_ExifField* f, uint32_t type, uint32_t count) {
  return f->type == type && f->count == count;
}
static bool exif_is_int1(const TELVJ_ExifField* f) {
  return f->count == 1 && (f->type == TELVJ_EXIF_SHORT || f->type == TELVJ_EXIF_LONG);
}

// Reads words 32-bit numbers, two for each rational: 2 for one fraction, 6 for three. There is no
// range check here, so words must match the count the caller has tested. Numerator and denominator
// are kept apart, and a zero denominator is passed on as it is.
static void exif_rationals(const uint8_t* data, uint32_t value, int32_t le, uint32_t* out,
                           int32_t words) {
  for (int32_t i = 0; i < words; i++) out[i] = exif_get32(data + value + 4u * i, le);
}
static void exif_srational(const uint8_t* data, uint32_t value, int32_t le, int32_t* out) {
  out[0] = (int32_t)exif_get32(data + value, le);
  out[1] = (int32_t)exif_get32(data + value + 4, le);
}

static uint8_t* exif_copy_bytes(const uint8_t* src, uint32_t n) {
  // One zero byte more than asked, so that every copy ends in a terminator.
  uint8_t* copy = (uint8_t*)ZAVROTELV_OsMalloc((size_t)n + 1);
  if (!copy) return NULL;
  if (n) memcpy(copy, src, n);
  copy[n] = 0;
  return copy;
}

// Replaces *slot by a copy of the field's bytes; 0 when out of memory.
static int32_t exif_replace(uint8_t** slot, const uint8_t* data, const TELVJ_ExifField* f,
                            uint32_t n) {
  // The copy is made before the old block is freed, so a failed allocation leaves the slot intact.
  // A repeated tag replaces the earlier value without leaking it. The slot must be null or own a
  // heap block beforehand.
  uint8_t* copy = exif_copy_bytes(data + f->value, n);
  if (!copy) return 0;
  ZAVROTELV_OsFree(*slot);
  *slot = copy;
  return 1;
}
static int32_t exif_replace_string(char** slot, const uint8_t* data, const TELVJ_ExifField* f,
                                   uint32_t n) {
  return exif_replace((uint8_t**)slot, data, f, n);
}

// Frees the two heap members before the struct that holds their pointers. It serves both the
// destruction of a record and the replacement of an earlier GPS block.
static void exif_free_gps(TELVJ_GpsInfo* gps) {
  if (!gps) return;
  ZAVROTELV_OsFree(gps->mapDatum);
  ZAVROTELV_OsFree(gps->processingMethod);
  ZAVROTELV_OsFree(gps);
}

// Tag handler for the EXIF IFD, with ctx as the TELVJ_ExifInfo. A field of unexpected type or
// count is ignored and leaves the record as it was. Only a failed allocation returns 0, which ends
// the walk.
static int32_t exif_exif_tag(void* ctx, const uint8_t* data, uint32_t length, int32_t le,
                             const TELVJ_ExifField* f, uint32_t entry) {
  (void)length;
  (void)entry;
  TELVJ_ExifInfo* info = (TELVJ_ExifInfo*)ctx;
  switch (f->tag) {
    case 33434:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 1)) exif_rationals(data, f->value, le, info->exposureTime, 2);
      break;
    case 33437:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 1)) exif_rationals(data, f->value, le, info->fNumber, 2);
      break;
    case 34855:
      // With more than one value, value is an offset, not an ISO speed.
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) info->isoSpeed = f->value;
      break;
    case 36864:
      // The four version characters have no terminator in the file; the extra zero byte of the
      // copy makes them usable as a string.
      if (exif_is(f, TELVJ_EXIF_UNDEFINED, 4) && !exif_replace(&info->exifVersion, data, f, 4)) return 0;
      break;
    case 36867:
      // Twenty bytes are the fixed EXIF date form "YYYY:MM:DD HH:MM:SS", 19 characters and a
      // terminator. Other lengths are ignored.
      if (exif_is(f, TELVJ_EXIF_ASCII, 20) && !exif_replace_string(&info->dateTimeOriginal, data, f, 20))
        return 0;
      break;
    case 36868:
      if (exif_is(f, TELVJ_EXIF_ASCII, 20) && !exif_replace_string(&info->dateTimeDigitized, data, f, 20))
        return 0;
      break;
    case 37377:
      if (exif_is(f, TELVJ_EXIF_SRATIONAL, 1)) exif_srational(data, f->value, le, info->shutterSpeed);
      break;
    case 37380:
      if (exif_is(f, TELVJ_EXIF_SRATIONAL, 1)) exif_srational(data, f->value, le, info->exposureBias);
      break;
    case 37385:
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) info->flash = f->value;
      break;
    case 37386:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 1)) exif_rationals(data, f->value, le, info->focalLength, 2);
      break;
    case 40961:
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) info->colorSpace = f->value;
      break;
    case 40962:
      // Image dimensions may be stored as SHORT or LONG, and in both cases a single value has been
      // decoded into f->value.
      if (exif_is_int1(f)) info->pixelXDimension = f->value;
      break;
    case 40963:
      if (exif_is_int1(f)) info->pixelYDimension = f->value;
      break;
    case 41986:
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) info->exposureMode = f->value;
      break;
    case 41987:
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) info->whiteBalance = f->value;
      break;
    case 41988:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 1)) exif_rationals(data, f->value, le, info->digitalZoomRatio, 2);
      break;
    default:
      break;
  }
  return 1;
}

// Tag handler for the GPS IFD, with ctx as the TELVJ_GpsInfo. It follows the same rule as the EXIF
// handler: mismatching fields are ignored, and 0 is returned only when memory runs out.
static int32_t exif_gps_tag(void* ctx, const uint8_t* data, uint32_t length, int32_t le,
                            const TELVJ_ExifField* f, uint32_t entry) {
  (void)length;
  (void)entry;
  TELVJ_GpsInfo* gps = (TELVJ_GpsInfo*)ctx;
  switch (f->tag) {
    case 0:
      // Four BYTE values sit inside the entry, but f->value is still their offset in data, so they
      // are copied and not taken from the number.
      if (exif_is(f, TELVJ_EXIF_BYTE, 4)) memcpy(gps->version, data + f->value, 4);
      break;
    case 1:
      if (exif_is(f, TELVJ_EXIF_ASCII, 2)) memcpy(gps->latitudeRef, data + f->value, 2);
      break;
    case 3:
      if (exif_is(f, TELVJ_EXIF_ASCII, 2)) memcpy(gps->longitudeRef, data + f->value, 2);
      break;
    case 2:
      // Three rationals, degrees, minutes and seconds, become six words in file order: numerator,
      // denominator, and so on.
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 3)) exif_rationals(data, f->value, le, gps->latitude, 6);
      break;
    case 4:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 3)) exif_rationals(data, f->value, le, gps->longitude, 6);
      break;
    case 7:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 3)) exif_rationals(data, f->value, le, gps->timeStamp, 6);
      break;
    case 5:
      // Even a single BYTE is reached through its offset; f->value itself would be the position of
      // the byte, not its content.
      if (exif_is(f, TELVJ_EXIF_BYTE, 1)) gps->altitudeRef = data[f->value];
      break;
    case 6:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 1)) exif_rationals(data, f->value, le, gps->altitude, 2);
      break;
    case 18:
      // The text has no fixed length, so all byteLength bytes are copied. TELVJ_ReadExifField has
      // already checked that they lie inside data.
      if (f->type == TELVJ_EXIF_ASCII && !exif_replace_string(&gps->mapDatum, data, f, f->byteLength))
        return 0;
      break;
    case 27:
      if (f->type == TELVJ_EXIF_UNDEFINED &&
          !exif_replace(&gps->processingMethod, data, f, f->byteLength))
        return 0;
      break;
    case 29:
      if (exif_is(f, TELVJ_EXIF_ASCII, 11)) {
        memcpy(gps->dateStamp, data + f->value, 11);
        // The eleven bytes should end in a terminator of their own, but the file may hold
        // something else there. The twelfth byte guarantees that the string ends.
        gps->dateStamp[11] = 0;
      }
      break;
    default:  // tags from 30 up are not read
      break;
  }
  return 1;
}

// The 0th IFD remembers its sub-IFD pointers and reads them after its own
// entries: a later pointer replaces an earlier one, and a block full of
// pointers cannot make the walk repeat a sub-IFD thousands of times.
struct Exif0thWalk {
  TELVJ_ExifInfo* info;
  // Separate flags are needed because the offsets come from the file and may be 0, which would
  // otherwise look like a pointer that was not there.
  bool hasExif, hasGps;
  uint32_t exifIfd, gpsIfd;
};

// Tag handler for the 0th IFD, with ctx as an Exif0thWalk. Plain values go straight into the
// record, while the two sub-IFD pointers are only noted for TELVJ_Read0thIFDInfo.
static int32_t exif_0th_tag(void* ctx, const uint8_t* data, uint32_t length, int32_t le,
                            const TELVJ_ExifField* f, uint32_t entry) {
  Exif0thWalk* walk = (Exif0thWalk*)ctx;
  TELVJ_ExifInfo* info = walk->info;
  switch (f->tag) {
    case 258:
      // Three SHORTs take 6 bytes and do not fit into the value word, so f->value is the offset of
      // the array.
      if (exif_is(f, TELVJ_EXIF_SHORT, 3))
        for (int32_t i = 0; i < 3; i++) info->bitsPerSample[i] = exif_get16(data + f->value + 2 * i, le);
      break;
    case 259:
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) info->compression = f->value;
      break;
    case 271: case 272: case 305: case 306: case 33432: {
      if (f->type != TELVJ_EXIF_ASCII) break;
      // The five text tags differ only in their destination, so the slot is chosen first and one
      // call does the replacing.
      char** slot = f->tag == 271 ? &info->make
                  : f->tag == 272 ? &info->model
                  : f->tag == 305 ? &info->software
                  : f->tag == 306 ? &info->dateTime
                                  : &info->rightsNotice;
      if (!exif_replace_string(slot, data, f, f->byteLength)) return 0;
      break;
    }
    case 274:
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) {
        info->orientation = f->value;
        // The value sits 8 bytes into the entry; the APP1 length field and
        // "Exif\0\0" come before the TIFF data.
        info->orientationPosition = entry + 16;
        // Adds back the 2 bytes of the length field and the 6 of "Exif\0\0", which gives the APP1
        // length field again when all the TIFF data is present: 992 bytes of it give 1000.
        info->app1Length = length + 8;
        info->littleEndian = le ? 1 : 0;
      }
      break;
    case 282:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 1)) exif_rationals(data, f->value, le, info->xResolution, 2);
      break;
    case 283:
      if (exif_is(f, TELVJ_EXIF_RATIONAL, 1)) exif_rationals(data, f->value, le, info->yResolution, 2);
      break;
    case 296:
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) info->resolutionUnit = f->value;
      break;
    case 531:
      if (exif_is(f, TELVJ_EXIF_SHORT, 1)) info->yCbCrPositioning = f->value;
      break;
    case 34665:
      if (exif_is_int1(f)) {
        walk->hasExif = true;
        walk->exifIfd = f->value;
      }
      break;
    case 34853:
      if (exif_is_int1(f)) {
        walk->hasGps = true;
        walk->gpsIfd = f->value;
      }
      break;
    default:
      break;
  }
  return 1;
}

// Reads the 0th IFD, then the EXIF and GPS IFDs it pointed to, and returns the offset of the next
// IFD, where the thumbnail is described. info must be zeroed or filled by an earlier read, because
// its pointers are freed when they are replaced.
uint32_t TELVJ_Read0thIFDInfo(const uint8_t* data, uint32_t ifdOffset, uint32_t length,
                              int32_t littleEndian, TELVJ_ExifInfo* info) {
  if (!info) return 0;
  Exif0thWalk walk = {info, false, false, 0, 0};
  uint32_t next = exif_walk_ifd(data, ifdOffset, length, littleEndian, exif_0th_tag, &walk);
  // A sub-IFD's own next-IFD word says nothing about the 0th IFD.
  if (walk.hasExif) TELVJ_ReadExifIFDInfo(data, walk.exifIfd, length, littleEndian, info);
  if (walk.hasGps) {
    // A GPS block from an earlier read into the same record is released first, or it would leak.
    exif_free_gps(info->gps);
    info->gps = (TELVJ_GpsInfo*)ZAVROTELV_OsMalloc(sizeof(TELVJ_GpsInfo));
    // The 0 also hides the next IFD from TELVJ_ReadExifInfo, which then finishes without reading a
    // thumbnail.
    if (!info->gps) return 0;
    // The zero fill is required: exif_replace frees what the two pointer members hold, and tags
    // that are absent must read as 0.
    memset(info->gps, 0, sizeof(TELVJ_GpsInfo));
    TELVJ_ReadGpsIFDInfo(data, walk.gpsIfd, length, littleEndian, info->gps);
  }
  return next;
}

uint32_t TELVJ_ReadExifIFDInfo(const uint8_t* data, uint32_t ifdOffset, uint32_t length,
                               int32_t littleEndian, TELVJ_ExifInfo* info) {
  if (!info) return 0;
  return exif_walk_ifd(data, ifdOffset, length, littleEndian, exif_exif_tag, info);
}

uint32_t TELVJ_ReadGpsIFDInfo(const uint8_t* data, uint32_t ifdOffset, uint32_t length,
                              int32_t littleEndian, TELVJ_GpsInfo* gps) {
  // The block must be zeroed or already filled by this reader, since its two pointer members are
  // freed when a tag replaces them.
  if (!gps) return 0;
  return exif_walk_ifd(data, ifdOffset, length, littleEndian, exif_gps_tag, gps);
}

// ---------------------------------------------------------------------------
// Embedded JPEG size and the TIFF header.

int32_t TELVJ_GetJPEGResolution(const uint8_t* data, int32_t length, int32_t* width,
                                int32_t* height) {
  // Walks the segments from SOI and returns 200 once the start of scan is reached, 201 for
  // anything else. The size is written when a frame header is met, so width and height can be set
  // even though the result is 201.
  if (!data || length < 2 || data[0] != 0xFF || data[1] != 0xD8) return 201;
  int64_t len = length;
  int64_t p = 2;
  while (p < len) {
    if (data[p] != 0xFF) {
      p++;
      continue;
    }
    if (p + 1 >= len) return 201;
    uint8_t m = data[p + 1];
    if (m == 0xDA) return 200;
    // A second 0xFF may be a fill byte in front of the real marker, so the walk moves on by one
    // byte, not two.
    if (m == 0xFF) {
      p++;
      continue;
    }
    // Only baseline (C0) and progressive (C2) frame headers supply a size. Codes in neither list
    // are stepped over as two bytes, without reading a length.
    bool sof = m == 0xC0 || m == 0xC2;
    bool skipped = m == 0xC4 || m == 0xDB || m == 0xDD || m == 0xDC || m == 0xFE ||
                   (m >= 0xE0 && m <= 0xEF);
    if (!sof && !skipped) {
      p += 2;
      continue;
    }
    if (p + 4 > len) return 201;
    uint32_t L = exif_be16(data + p + 2);
    if (sof) {
      // The header needs at least 8 bytes: length (2), precision (1), height (2), width (2) and
      // component count (1). Only 8-bit samples are accepted, and the height comes before the
      // width.
      if (L < 8 || p + 2 + L > len || data[p + 4] != 8) return 201;
      if (height) *height = (int32_t)exif_be16(data + p + 5);
      if (width) *width = (int32_t)exif_be16(data + p + 7);
    } else if (L < 2) {
      return 201;
    }
    // L counts its own two bytes but not the marker, so L = 17 moves on by 19. The lower limits on
    // L above ensure that the walk advances.
    p += 2 + L;
  }
  return 201;
}

// data is the TIFF block and base its position in the stream or segment, which is added to the
// thumbnail offsets. The result is 1 once the header and the 0th IFD offset are acceptable;
// missing fields or a missing thumbnail do not change that.
int32_t TELVJ_ReadExifInfo(const uint8_t* data, int32_t base, uint32_t length,
                           TELVJ_ExifInfo* info) {
  if (!data || !info || length < 8) return 0;
  int32_t le;
  if (data[0] == 'M' && data[1] == 'M' && exif_be16(data + 2) == 42) {
    le = 0;
  } else if (data[0] == 'I' && data[1] == 'I' && exif_get16(data + 2, 1) == 42) {
    le = 1;
  } else {
    return 0;
  }
  uint32_t ifd0 = exif_get32(data + 4, le);
  if (ifd0 >= length) return 0;
  uint32_t next = TELVJ_Read0thIFDInfo(data, ifd0, length, le, info);
  // From here on the thumbnail is optional, so an absent or cut-off IFD leaves the thumbnail part
  // untouched and still counts as success.
  if (next == 0 || !exif_fits(next, 2, length)) return 1;
  uint32_t count = exif_get16(data + next, le);
  uint64_t first = (uint64_t)next + 2;
  if (!exif_fits(first, 12ull * count, length)) return 1;

  TELVJ_ThumbnailInfo t;
  // The fields are gathered in a zeroed local record and stored together at the end, so tags that
  // are absent read as 0.
  memset(&t, 0, sizeof(t));
  for (uint32_t i = 0; i < count; i++) {
    TELVJ_ExifField f;
    if (!TELVJ_ReadExifField(data, (uint32_t)(first + 12ull * i), length, le, &f)) continue;
    switch (f.tag) {
      case 256:
        if (exif_is_int1(&f)) t.width = (int32_t)f.value;
        break;
      case 257:
        if (exif_is_int1(&f)) t.height = (int32_t)f.value;
        break;
      case 259:
        if (exif_is(&f, TELVJ_EXIF_SHORT, 1)) t.compression = (int32_t)f.value;
        break;
      case 262:
        if (exif_is(&f, TELVJ_EXIF_SHORT, 1)) t.photometric = (int32_t)f.value;
        break;
      case 273:
        // Several strips would make value the offset of the offsets.
        if (exif_is_int1(&f) && f.value < length && (int64_t)base + f.value <= INT32_MAX)
          t.offset = base + (int32_t)f.value;
        break;
      case 279:
        if (exif_is_int1(&f)) {
          // A strip length marks the thumbnail as uncompressed and overrides a value that tag 259
          // stored earlier.
          t.compression = 0;
          t.length = (int32_t)f.value;
        }
        break;
      case 284:
        if (exif_is(&f, TELVJ_EXIF_SHORT, 1)) t.planar = (int32_t)f.value;
        break;
      case 513:
        // The embedded JPEG must start inside the TIFF data.
        if (exif_is(&f, TELVJ_EXIF_LONG, 1) && f.value < length &&
            (int64_t)base + f.value <= INT32_MAX) {
          // Turns the offset within the TIFF data into one counted like base: with base 12 and
          // value 500 the thumbnail starts at 512.
          t.offset = base + (int32_t)f.value;
          // The search is limited to the bytes left in data. Its result is ignored: if no frame
          // header is found, the size from tags 256 and 257 stays.
          TELVJ_GetJPEGResolution(data + f.value, (int32_t)(length - f.value), &t.width, &t.height);
        }
        break;
      case 514:
        if (exif_is(&f, TELVJ_EXIF_LONG, 1)) {
          t.compression = 6;
          t.length = (int32_t)f.value;
        }
        break;
      case 4173:
        if (exif_is(&f, TELVJ_EXIF_SHORT, 1)) t.tag4173 = (int32_t)f.value;
        break;
      default:
        break;
    }
  }
  // A stored length above INT32_MAX turns negative in the cast and so does not count as a
  // thumbnail.
  t.present = t.length > 0 ? 1 : 0;
  info->thumbnail = t;
  return 1;
}

// ---------------------------------------------------------------------------
// Finding the segment in a stream.

static bool exif_marker_skipped(uint8_t m) {
  // Markers that are followed by a length field and can be jumped over as a whole. 0xE1 is left
  // out because TELVJ_GetExifInfo looks into it first.
  return m == 0xC0 || m == 0xC2 || m == 0xC4 || m == 0xDA || m == 0xDB || m == 0xDD ||
         m == 0xE0 || (m >= 0xE2 && m <= 0xEF) || m == 0xDC || m == 0xFE;
}

// Reads the TIFF data of the APP1 segment whose length field and "Exif\0\0"
// are the next 8 unread bytes; n is its payload length.
static int32_t exif_read_segment(TELV_StreamReader* reader, uint32_t n, TELVJ_ExifInfo* info) {
  reader->readOffset += 8;
  reader->bytesLeft -= 8;
  // The position is taken after the 8 bytes are consumed, so it is that of the TIFF header, from
  // which EXIF offsets are counted.
  int64_t tiffPos = exif_reader_pos(reader);
  // n still includes the 6 bytes of "Exif\0\0": a length field of 1000 gives n = 998 and 992 bytes
  // of TIFF data. The caller has checked that n is at least 6.
  uint32_t tiffLen = n - 6;
  if (tiffLen < 8 || tiffPos > INT32_MAX) return 0;
  uint8_t* data = (uint8_t*)ZAVROTELV_OsMalloc(tiffLen);
  if (!data) return 0;
  // Only the bytes that really arrived are parsed.
  int64_t got = exif_reader_copy(reader, data, tiffLen);
  int32_t result = got > 0 ? TELVJ_ReadExifInfo(data, (int32_t)tiffPos, (uint32_t)got, info) : 0;
  ZAVROTELV_OsFree(data);
  return result;
}

// The reader must stand at the SOI marker. Segments are skipped until an APP1 with "Exif\0\0"
// turns up, and the first such segment decides the result. The scan ends with 0 when the bytes run
// out or a length is impossible.
int32_t TELVJ_GetExifInfo(TELV_StreamReader* reader, TELVJ_ExifInfo* info) {
  if (!reader || !info || !reader->stream || !reader->buffer) return 0;
  if (!exif_reader_need(reader, 2)) return 0;
  const uint8_t* p = reader->buffer + reader->readOffset;
  if (p[0] != 0xFF || p[1] != 0xD8) return 0;
  reader->readOffset += 2;
  reader->bytesLeft -= 2;
  for (;;) {
    uint8_t m;
    if (!exif_reader_next_marker(reader, &m)) return 0;
    if (m == 0xE1) {
      if (!exif_reader_need(reader, 8)) return 0;
      // The pointer is taken anew after exif_reader_need, since a refill may change the buffer and
      // readOffset.
      p = reader->buffer + reader->readOffset;
      uint32_t L = exif_be16(p);
      if (L < 2) return 0;
      uint32_t n = L - 2;
      int64_t payloadPos = exif_reader_pos(reader) + 2;
      // The payload must end before the last byte of the stream, so at least one byte has to
      // follow it. An APP1 too short for the "Exif\0\0" prefix ends the search and is not skipped.
      if (n < 6 || (int64_t)n >= (int64_t)reader->streamSize - payloadPos) return 0;
      if (memcmp(p + 2, "Exif\0\0", 6) == 0) return exif_read_segment(reader, n, info);
      // APP1 also carries other data, such as XMP. The length field is still unread and is counted
      // in L, so skipping L bytes lands exactly behind the segment.
      if (!exif_reader_skip(reader, L)) return 0;
    } else if (exif_marker_skipped(m)) {
      if (!exif_reader_need(reader, 2)) return 0;
      uint32_t L = exif_be16(reader->buffer + reader->readOffset);
      if (L < 2 || !exif_reader_skip(reader, L)) return 0;
    }
    // Any other code (SOI, EOI, RSTn, stuffed zeros, ...) is passed over.
  }
}

int32_t TELVJ_GetTiffInfo(TELV_StreamReader* reader, TELVJ_ExifInfo* info) {
  // Runs the same marker scan, so the reader has to stand at a JPEG's SOI here too.
  return TELVJ_GetExifInfo(reader, info);
}

// ---------------------------------------------------------------------------
// Record creation and destruction.

static TELVJ_ExifInfo* exif_new_record(void) {
  TELVJ_ExifInfo* info = (TELVJ_ExifInfo*)ZAVROTELV_OsMalloc(sizeof(TELVJ_ExifInfo));
  // The zero fill matters beyond default values: exif_replace and TELVJ_DestroyExifInfo pass the
  // pointer members to the free function, whether or not a tag has set them.
  if (info) memset(info, 0, sizeof(*info));
  return info;
}

// Builds a record from the JPEG at decInfo->soiOffset, or returns NULL on any failure. The caller
// owns the record and releases it with TELVJ_DestroyExifInfo. The stream's position is moved and
// not restored.
TELVJ_ExifInfo* TELVJ_CreatExifInfo(TELV_DecInfo* decInfo) {
  if (!decInfo || !decInfo->stream) return NULL;
  TELVJ_ExifInfo* info = exif_new_record();
  if (!info) return NULL;
  TELV_IoStream* stream = decInfo->stream;
  // The reader starts with no buffered bytes, so the first exif_reader_need has to fetch from the
  // stream.
  TELV_StreamReader reader = {stream, 0, stream->size, 0, 0, NULL};
  reader.buffer = TELVJ_AllocateStreamBuffer(stream);
  if (!reader.buffer) {
    TELVJ_DestroyExifInfo(info);
    return NULL;
  }
  // soiOffset need not be 0: the TIFF walk below sets it to the start of an embedded JPEG.
  if (ZAVROTELV_Seek_IO(stream, decInfo->soiOffset, 0) < 0) {
    TELVJ_ReleaseStreamBuffer(stream, reader.buffer);
    TELVJ_DestroyExifInfo(info);
    return NULL;
  }
  // Stream offsets of the thumbnail are counted from where the stream is.
  reader.bytesLoaded = stream->position;
  int32_t ok = TELVJ_GetExifInfo(&reader, info);
  TELVJ_ReleaseStreamBuffer(stream, reader.buffer);
  if (!ok) {
    TELVJ_DestroyExifInfo(info);
    return NULL;
  }
  return info;
}

// The temporary decoder info would leave its own codes in the error word;
// the EXIF reader reports through its result only.
static TELVJ_ExifInfo* exif_from_source(int32_t kind, void* source, int32_t size) {
  int32_t savedError = gZAVROTELV_Error;
  TELVJ_ExifInfo* info = NULL;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(kind, source, size, 0, 0);
  if (d) {
    info = TELVJ_CreatExifInfo(d);
    // The record outlives the decoder info because its strings and GPS block are heap copies of
    // their own.
    ZAVROTELV_DestroyDecInfo(d);
  }
  gZAVROTELV_Error = savedError;
  return info;
}

TELVJ_ExifInfo* ZAVROTELV_CreateExifInfoFromFile(const char* path) {
  if (!path) return NULL;
  return exif_from_source(TELV_STREAM_PATH, (void*)path, 0);
}

TELVJ_ExifInfo* ZAVROTELV_CreateExifInfoFromBuffer(const uint8_t* buffer, int32_t size) {
  if (!buffer || size <= 0) return NULL;
  return exif_from_source(TELV_STREAM_MEMORY, (void*)buffer, size);
}

// Takes a complete APP1 segment from its FF E1 marker on: marker (2), length (2), "Exif\0\0" (6),
// then TIFF data at offset 10. The caller owns the returned record.
TELVJ_ExifInfo* TELVJ_CreatExifInfoUseExifBuffer(const uint8_t* segment, int32_t size) {
  if (!segment || size < 4 || segment[0] != 0xFF || segment[1] != 0xE1) return NULL;
  uint32_t L = exif_be16(segment + 2);
  // L leaves out the marker, so L = 1000 needs 1002 bytes. The minimum of 8 also ensures that the
  // 6 bytes compared next are inside the segment.
  if (L < 8 || (int64_t)L + 2 > size) return NULL;
  if (memcmp(segment + 4, "Exif\0\0", 6) != 0) return NULL;
  TELVJ_ExifInfo* info = exif_new_record();
  if (!info) return NULL;
  // The base of 10 makes thumbnail offsets count from the start of the segment, not from a stream.
  // Of the L bytes, 8 precede the TIFF data.
  if (!TELVJ_ReadExifInfo(segment + 10, 10, L - 8, info)) {
    TELVJ_DestroyExifInfo(info);
    return NULL;
  }
  return info;
}

// Releases the members the record owns, then the record itself. A heap member added to
// TELVJ_ExifInfo must be freed here as well. The result is 0 only for a null record.
int32_t TELVJ_DestroyExifInfo(TELVJ_ExifInfo* info) {
  if (!info) return 0;
  ZAVROTELV_OsFree(info->make);
  ZAVROTELV_OsFree(info->model);
  ZAVROTELV_OsFree(info->software);
  ZAVROTELV_OsFree(info->rightsNotice);
  ZAVROTELV_OsFree(info->exifVersion);
  ZAVROTELV_OsFree(info->dateTime);
  ZAVROTELV_OsFree(info->dateTimeOriginal);
  ZAVROTELV_OsFree(info->dateTimeDigitized);
  exif_free_gps(info->gps);
  ZAVROTELV_OsFree(info);
  return 1;
}

int32_t TELVJ_DecodeUncompressThumbnail(void) { return 1; }

// ---------------------------------------------------------------------------
// TIFF file walk (locates the JPEG that a TIFF file embeds).

// Moves the reader to an absolute stream offset.
static int32_t exif_reader_seek_to(TELV_StreamReader* reader, int64_t pos) {
  // Stream offset of the first buffer byte: with bytesLoaded 4096, readOffset 100 and bytesLeft
  // 3996 it is 0.
  int64_t chunkStart = (int64_t)reader->bytesLoaded - (reader->readOffset + reader->bytesLeft);
  // Inside the buffered range only the indices move, also backwards, and nothing is read again. A
  // pos equal to bytesLoaded is allowed and leaves the buffer empty.
  if (pos >= chunkStart && pos <= reader->bytesLoaded) {
    reader->readOffset = (int32_t)(pos - chunkStart);
    reader->bytesLeft = (int32_t)(reader->bytesLoaded - pos);
    return 1;
  }
  if (pos > reader->bytesLoaded) return exif_reader_skip(reader, pos - exif_reader_pos(reader));
  // Only targets before the buffered range get here. The buffer is emptied first, because its
  // bytes no longer belong to the new position.
  reader->readOffset = 0;
  reader->bytesLeft = 0;
  if (pos < 0 || ZAVROTELV_Seek_IO(reader->stream, (int32_t)pos, 0) != pos) return 0;
  reader->bytesLoaded = (int32_t)pos;
  return 1;
}

// SubIFDs nest; these bound the depth, the fan-out and the number of IFDs
// one walk reads, so that a hostile file cannot make it loop or explode.
static const int32_t kTiffMaxDepth = 4;
// Limits both the list kept for one IFD and the part of an offset array that is read.
static const uint32_t kTiffMaxSubIfds = 8;
static const int32_t kTiffMaxIfds = 32;

// Reads one IFD through the reader, notes an embedded JPEG in decInfo->soiOffset, then descends
// into the SubIFDs. The result is the next-IFD offset, or 0 when the IFD cannot be read in full or
// a limit is reached.
static uint32_t exif_tiff_ifd(TELV_DecInfo* decInfo, TELV_StreamReader* reader, uint32_t ifd,
                              uint32_t length, int32_t le, int32_t depth, int32_t* budget) {
  if (depth > kTiffMaxDepth || *budget <= 0 || !exif_fits(ifd, 2, length)) return 0;
  // The budget is shared by the whole recursion. Depth and fan-out alone would still allow 1 + 8 +
  // 64 + 512 + 4096 = 4681 IFDs.
  --*budget;
  if (!exif_reader_seek_to(reader, ifd) || !exif_reader_need(reader, 2)) return 0;
  uint32_t count = exif_get16(reader->buffer + reader->readOffset, le);
  reader->readOffset += 2;
  reader->bytesLeft -= 2;
  // Unlike exif_walk_ifd, this walk also requires the 4-byte next-IFD word to fit, and otherwise
  // reads no entry.
  if (!exif_fits((uint64_t)ifd + 2, 12ull * count + 4, length)) return 0;

  uint32_t subs[kTiffMaxSubIfds];
  uint32_t subCount = 0;
  uint32_t subArray = 0, subArrayCount = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (!exif_reader_need(reader, 12)) return 0;
    const uint8_t* e = reader->buffer + reader->readOffset;
    uint32_t tag = exif_get16(e, le);
    uint32_t type = exif_get16(e + 2, le);
    uint32_t n = exif_get32(e + 4, le);
    uint32_t value = (type == TELVJ_EXIF_SHORT && n == 1) ? exif_get16(e + 8, le) : exif_get32(e + 8, le);
    reader->readOffset += 12;
    reader->bytesLeft -= 12;
    if (tag == 513 && type == TELVJ_EXIF_LONG && n == 1) {
      // The JPEG must start inside the file.
      if (exif_fits(value, 2, length)) decInfo->soiOffset = (int32_t)value;
    } else if (tag == 330 && (type == TELVJ_EXIF_LONG || type == 13)) {
      // A single SubIFD offset sits in the entry itself; with more of them the value is the
      // position of an offset array. It is only noted here, as jumping there now would lose the
      // reader's place among the entries.
      if (n == 1) {
        if (subCount < kTiffMaxSubIfds) subs[subCount++] = value;
      } else if (n > 1) {
        subArray = value;
        subArrayCount = n < kTiffMaxSubIfds ? n : kTiffMaxSubIfds;
      }
    }
  }
  if (!exif_reader_need(reader, 4)) return 0;
  uint32_t next = exif_get32(reader->buffer + reader->readOffset, le);
  reader->readOffset += 4;
  reader->bytesLeft -= 4;

  // The array is read after the last sequential read of this IFD. At most 8 offsets, 32 bytes, are
  // needed in the buffer, and if they cannot be had, the offsets found directly are still
  // followed.
  if (subArrayCount && exif_fits(subArray, 4ull * subArrayCount, length) &&
      exif_reader_seek_to(reader, subArray) && exif_reader_need(reader, (int32_t)(4 * subArrayCount))) {
    for (uint32_t i = 0; i < subArrayCount && subCount < kTiffMaxSubIfds; i++)
      subs[subCount++] = exif_get32(reader->buffer + reader->readOffset + 4 * i, le);
  }
  // The offsets were copied to subs because each call moves the reader and may refill its buffer.
  // The next-IFD results are dropped, so chains behind SubIFDs are not followed.
  for (uint32_t i = 0; i < subCount; i++) exif_tiff_ifd(decInfo, reader, subs[i], length, le, depth + 1, budget);
  return next;
}

uint32_t TELVJ_ReadTiffIFDInfo(TELV_DecInfo* decInfo, TELV_StreamReader* reader, uint32_t ifdOffset,
                               int32_t length, int32_t littleEndian, int32_t reserved) {
  (void)reserved;
  if (!decInfo || !reader || !reader->stream || !reader->buffer || length <= 0) return 0;
  // Every outside call starts with a full budget; only the recursion below it shares one.
  int32_t budget = kTiffMaxIfds;
  return exif_tiff_ifd(decInfo, reader, ifdOffset, (uint32_t)length, littleEndian ? 1 : 0, 0, &budget);
}

// The reader must stand at the start of the TIFF file, because IFD offsets are used as absolute
// stream positions. The result is 201 when 8 bytes cannot be had, 0 for bad arguments or another
// header, and 1 for a valid header, even if no JPEG was found.
int32_t TELVJ_ReadTiffInfo(TELV_DecInfo* decInfo, TELV_StreamReader* reader, int32_t reserved,
                           int32_t length, int32_t reserved2) {
  (void)reserved;
  (void)reserved2;
  if (!decInfo || !reader || !reader->stream || !reader->buffer) return 0;
  if (!exif_reader_need(reader, 8)) return 201;
  const uint8_t* p = reader->buffer + reader->readOffset;
  int32_t le;
  if (p[0] == 'M' && p[1] == 'M' && exif_be16(p + 2) == 42) {
    le = 0;
  } else if (p[0] == 'I' && p[1] == 'I' && exif_get16(p + 2, 1) == 42) {
    le = 1;
  } else {
    return 0;
  }
  uint32_t ifd0 = exif_get32(p + 4, le);
  if (length <= 0) length = reader->streamSize;
  // The returned next-IFD offset is not used, so only the first IFD and its SubIFDs are searched.
  // What they yield is left in decInfo->soiOffset.
  TELVJ_ReadTiffIFDInfo(decInfo, reader, ifd0, length, le, 0);
  return 1;
}
