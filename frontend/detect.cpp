// Image type detection and the quick header parsers: signatures, the PNG,
// BMP, GIF and WBMP size readers, and the JPEG marker scans that report the
// frame header (up to SOS) or the end of the stream (EOI).
#include "frontend/detect.h"

#include <cstdint>
#include <cstring>

#include "pelm/driver/transform.h"
#include "pelm_decinfo.h"
#include "pelm_exif.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_stream.h"

namespace {

constexpr int32_t kMaxJpegSide = 50000;
// A PelmJPEG comment is longer than this and starts with the mark.
constexpr int32_t kPelmCommentMinPayload = 30;
const char kPelmMark[] = "processed by PelmJPEG";  // 21 bytes
constexpr int32_t kPelmMarkLength = sizeof kPelmMark - 1;
// More blocks than this per MCU cannot be decoded (the MCU buffer holds ten).
constexpr int32_t kMaxBlocksPerMcu = 10;

// ---- Reader helpers. bytesLoaded tracks the stream position just past the
// bytes in the chunk, so skips that seek keep it right.

void reader_init(TELV_StreamReader* r, TELV_IoStream* stream, uint8_t* chunk, int32_t start) {
  r->stream = stream;
  r->bytesLoaded = start;
  r->streamSize = stream->size;
  r->readOffset = 0;
  r->bytesLeft = 0;
  r->buffer = chunk;
}

// True when n unread bytes are in the chunk (n <= 16384).
bool ensure(TELV_StreamReader* r, int32_t n) {
  if (r->bytesLeft >= n) return true;
  return TELVJ_CheckBuffer(r, n) != 0 && r->bytesLeft >= n;
}

const uint8_t* cur(const TELV_StreamReader* r) { return r->buffer + r->readOffset; }

void consume(TELV_StreamReader* r, int32_t n) {
  r->readOffset += n;
  r->bytesLeft -= n;
}

// Next byte, or -1 when the input has ended.
int read_byte(TELV_StreamReader* r) {
  if (!ensure(r, 1)) return -1;
  int b = r->buffer[r->readOffset];
  consume(r, 1);
  return b;
}

// Passes over n bytes; past the chunk the stream is sought forward and the
// chunk emptied. False when the seek fails or lands before what was read.
bool skip(TELV_StreamReader* r, int64_t n) {
  if (n < 0) return false;
  if (n <= r->bytesLeft) {
    consume(r, static_cast<int32_t>(n));
    return true;
  }
  n -= r->bytesLeft;
  r->readOffset = 0;
  r->bytesLeft = 0;
  if (n > INT32_MAX) return false;
  int32_t p = ZAVROTELV_Seek_IO(r->stream, static_cast<int32_t>(n), 1);
  if (p < 0 || p < r->bytesLoaded) return false;
  r->bytesLoaded = p;
  return true;
}

uint32_t be16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t le16(const uint8_t* p) { return (static_cast<uint32_t>(p[1]) << 8) | p[0]; }
uint32_t le32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// ---- Signatures.

TELV_ImageType signature_type(const uint8_t* b) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  switch (b[0]) {
    case 'G':
      if (b[1] == 'I') return b[2] == 'F' ? TELV_IMAGE_GIF : TELV_IMAGE_UNKNOWN;
      break;
    case 0x89:
      if (b[1] == 'P') return std::memcmp(b, kPng, 8) == 0 ? TELV_IMAGE_PNG : TELV_IMAGE_UNKNOWN;
      break;
    case 0xFF:
      if (b[1] == 0xD8) return TELV_IMAGE_JPEG;
      break;
    case 0x00:
      // WBMP type 0 with a fix header field that has no extension headers.
      return b[1] < 0x80 ? TELV_IMAGE_WBMP : TELV_IMAGE_UNKNOWN;
    case 'B':
      return TELV_IMAGE_BMP;
    default:
      break;
  }
  return b[1] == 'M' ? TELV_IMAGE_BMP : TELV_IMAGE_UNKNOWN;
}

// ---- Size readers.

TELV_ImageType parse_png(TELV_DecInfo* d, TELV_StreamReader* r, TELV_ImageInfo* info) {
  if (!ensure(r, 29)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return TELV_IMAGE_UNKNOWN;
  }
  const uint8_t* b = cur(r);
  // The first chunk must be a 13-byte IHDR for the size to mean anything.
  uint32_t w = be32(b + 16);
  uint32_t h = be32(b + 20);
  if (be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0 || w == 0 || h == 0 ||
      w > static_cast<uint32_t>(kTelvMaxBitmapSide) || h > static_cast<uint32_t>(kTelvMaxBitmapSide)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return TELV_IMAGE_UNKNOWN;
  }
  d->imageWidth = static_cast<int32_t>(w);
  d->imageHeight = static_cast<int32_t>(h);
  if (info) {
    info->progressive = b[28];
    info->frameCount = 1;
  }
  return TELV_IMAGE_PNG;
}

// |v| for a BMP size field, or -1 for one that cannot be a size.
int64_t bmp_side(int32_t v) {
  if (v == INT32_MIN) return -1;
  int64_t a = v < 0 ? -static_cast<int64_t>(v) : v;
  if (a == 0 || a > kTelvMaxBitmapSide) return -1;
  return a;
}

TELV_ImageType parse_bmp(TELV_DecInfo* d, TELV_StreamReader* r, TELV_ImageInfo* info) {
  if (!ensure(r, 26)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return TELV_IMAGE_UNKNOWN;
  }
  const uint8_t* b = cur(r);
  uint8_t headerSize = b[14];
  int64_t w, h;
  if (headerSize == 12) {
    w = bmp_side(static_cast<int32_t>(le16(b + 18)));
    h = bmp_side(static_cast<int32_t>(le16(b + 20)));
  } else if (headerSize == 40 || (headerSize >= 56 && headerSize <= 64)) {
    w = bmp_side(static_cast<int32_t>(le32(b + 18)));
    h = bmp_side(static_cast<int32_t>(le32(b + 22)));
  } else {
    // A "BM" file with an info header the decoder does not read (V4 and V5
    // among them) is a BMP it refuses: say so.
    if (b[0] == 'B' && b[1] == 'M') gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return TELV_IMAGE_UNKNOWN;
  }
  if (w < 0 || h < 0) return TELV_IMAGE_UNKNOWN;
  d->imageWidth = static_cast<int32_t>(w);
  d->imageHeight = static_cast<int32_t>(h);
  if (info) info->frameCount = 1;
  return TELV_IMAGE_BMP;
}

// Passes over GIF data sub-blocks up to the zero-length terminator.
// 1 done, 0 the input ended, -1 a failed seek.
int skip_subblocks(TELV_StreamReader* r) {
  for (;;) {
    int n = read_byte(r);
    if (n < 0) return 0;
    if (n == 0) return 1;
    if (!skip(r, n)) return -1;
  }
}

TELV_ImageType gif_result(int32_t images, TELV_ImageInfo* info) {
  if (info) info->frameCount = images;
  if (images == 0) return TELV_IMAGE_UNKNOWN;
  return images == 1 ? TELV_IMAGE_GIF : TELV_IMAGE_GIF_MULTI;
}

void add_delay(TELV_DecInfo* d, uint32_t hundredths, int32_t minDelay) {
  int64_t ms = static_cast<int64_t>(hundredths) * 10;
  if (ms < minDelay) ms = minDelay;
  int64_t sum = static_cast<int64_t>(d->gifDelaySum) + ms;
  d->gifDelaySum = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}

// ---- JPEG marker scans.

enum : int {
  kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kDHT = 0xC4, kSOI = 0xD8, kEOI = 0xD9,
  kSOS = 0xDA, kDQT = 0xDB, kDNL = 0xDC, kDRI = 0xDD, kAPP0 = 0xE0, kAPP14 = 0xEE,
  kAPP15 = 0xEF, kCOM = 0xFE
};

// Reads up to and including the SOI pair. False when the input ends first.
bool find_soi(TELV_StreamReader* r) {
  int prev = -1;
  for (;;) {
    int b = read_byte(r);
    if (b < 0) return false;
    if (prev == 0xFF && b == kSOI) return true;
    prev = b;
  }
}

// Next marker code after skipping to a 0xFF (fill bytes folded), or -1.
int next_marker(TELV_StreamReader* r) {
  int b;
  do {
    b = read_byte(r);
    if (b < 0) return -1;
  } while (b != 0xFF);
  do {
    b = read_byte(r);
    if (b < 0) return -1;
  } while (b == 0xFF);
  return b;
}

void clear_frame(TELVJ_SimpleHeader* h) {
  h->width = 0;
  h->height = 0;
  h->progressive = 0;
  h->maxHSampling = 0;
  h->maxVSampling = 0;
  h->componentCount = 0;
  h->blocksPerMcu = 0;
}

// One SOF0..SOF2 segment after its marker. TELVJ_PARSE_OK when well formed,
// TELVJ_PARSE_FAIL for an impossible size, else the marker code (malformed
// segment; the frame fields are cleared).
int32_t parse_sof(TELV_StreamReader* r, int m, TELVJ_SimpleHeader* h) {
  // A later frame header replaces an earlier one, sums included.
  clear_frame(h);
  if (m == kSOF2) h->progressive = 1;
  if (!ensure(r, 8)) {
    clear_frame(h);
    return m;
  }
  const uint8_t* b = cur(r);
  uint32_t lh = be16(b);
  uint32_t precision = b[2];
  uint32_t height = be16(b + 3);
  uint32_t width = be16(b + 5);
  uint32_t nf = b[7];
  consume(r, 8);
  if (precision != 8) {
    clear_frame(h);
    return m;
  }
  if (height < 1 || height > kMaxJpegSide || width < 1 || width > kMaxJpegSide) {
    clear_frame(h);
    return TELVJ_PARSE_FAIL;
  }
  if (lh != 8 + 3 * nf || (nf != 1 && nf != 3 && nf != 4)) {
    clear_frame(h);
    return m;
  }
  int32_t blocks = 0, maxH = 0, maxV = 0;
  for (uint32_t i = 0; i < nf; ++i) {
    if (!ensure(r, 3)) {
      clear_frame(h);
      return m;
    }
    int32_t hs = cur(r)[1] >> 4;
    int32_t vs = cur(r)[1] & 15;
    consume(r, 3);
    if (hs < 1 || hs > 4 || vs < 1 || vs > 4) {
      clear_frame(h);
      return m;
    }
    blocks += hs * vs;
    if (hs > maxH) maxH = hs;
    if (vs > maxV) maxV = vs;
  }
  // A one-component frame is decoded a block at a time whatever its factors.
  if (nf > 1 && blocks > kMaxBlocksPerMcu) {
    clear_frame(h);
    return m;
  }
  h->height = static_cast<int32_t>(height);
  h->width = static_cast<int32_t>(width);
  h->componentCount = static_cast<int32_t>(nf);
  h->blocksPerMcu = blocks;
  h->maxHSampling = maxH;
  h->maxVSampling = maxV;
  return TELVJ_PARSE_OK;
}

// Reads a segment length L >= 2; -1 when missing or too small.
int32_t read_length(TELV_StreamReader* r) {
  if (!ensure(r, 2)) return -1;
  int32_t len = static_cast<int32_t>(be16(cur(r)));
  consume(r, 2);
  return len < 2 ? -1 : len;
}

bool valid_mode(int32_t mode) { return mode == 8 || mode == 2; }

// Walk to EOI: the offset just past it, or -1.
int64_t eoi_walk(TELV_StreamReader* r, int32_t mode, int32_t* width, int32_t* height, int32_t* progressive) {
  if (!valid_mode(mode) || !ensure(r, 1) || !find_soi(r)) return -1;
  for (;;) {
    int m = next_marker(r);
    if (m < 0) return -1;
    if (m == kSOF0 || m == kSOF1 || m == kSOF2) {
      if (m == kSOF2 && progressive) *progressive = 1;
      int32_t len = read_length(r);
      if (len < 2 || len - 2 < 6 || !ensure(r, len - 2)) return -1;
      const uint8_t* b = cur(r);
      uint32_t h = be16(b + 1), w = be16(b + 3);
      if (b[0] != 8 || h < 1 || h > kMaxJpegSide || w < 1 || w > kMaxJpegSide) return -1;
      if (height) *height = static_cast<int32_t>(h);
      if (width) *width = static_cast<int32_t>(w);
      consume(r, len - 2);
    } else if (m == kDHT || m == kDQT || m == kDRI || m == kDNL || m == kCOM ||
               (m >= kAPP0 && m <= kAPP15)) {
      int32_t len = read_length(r);
      if (len < 0 || !skip(r, len - 2)) return -1;
    } else if (m == kEOI) {
      return static_cast<int64_t>(r->stream->position) - r->bytesLeft;
    }
    // Anything else (SOS, entropy-coded data, RSTn) is scanned over.
  }
}

}  // namespace

// ---- GIF and WBMP readers.

TELV_ImageType __TELV_ParserGIF(TELV_DecInfo* decInfo, TELV_StreamReader* reader, TELV_ImageInfo* info,
                                int32_t minDelay) {
  if (!decInfo || !reader || !reader->stream || !reader->buffer) return TELV_IMAGE_UNKNOWN;
  if (!ensure(reader, 13)) return TELV_IMAGE_UNKNOWN;
  const uint8_t* b = cur(reader);
  decInfo->imageWidth = static_cast<int32_t>(le16(b + 6));
  decInfo->imageHeight = static_cast<int32_t>(le16(b + 8));
  if (decInfo->imageWidth < 1 || decInfo->imageWidth > kTelvMaxGifSide || decInfo->imageHeight < 1 ||
      decInfo->imageHeight > kTelvMaxGifSide) {
    return TELV_IMAGE_UNKNOWN;
  }
  uint8_t screenFlags = b[10];
  consume(reader, 13);
  if ((screenFlags & 0x80) && !skip(reader, 3 << ((screenFlags & 7) + 1))) return TELV_IMAGE_UNKNOWN;

  int32_t images = 0;
  for (;;) {
    int c = read_byte(reader);
    if (c < 0) break;
    if (c == ',') {
      if (!ensure(reader, 9)) return TELV_IMAGE_UNKNOWN;
      uint8_t flags = cur(reader)[8];
      consume(reader, 9);
      if ((flags & 0x80) && !skip(reader, 3 << ((flags & 7) + 1))) return TELV_IMAGE_UNKNOWN;
      if (!skip(reader, 1)) return TELV_IMAGE_UNKNOWN;  // LZW minimum code size
      int s = skip_subblocks(reader);
      if (s < 0) return TELV_IMAGE_UNKNOWN;
      ++images;
      if (s == 0) break;
    } else if (c == ';') {
      return gif_result(images, info);
    } else if (c == '!') {
      if (!ensure(reader, 2)) return TELV_IMAGE_UNKNOWN;
      int label = cur(reader)[0];
      if (label == 0xF9) {
        if (cur(reader)[1] != 4) return TELV_IMAGE_UNKNOWN;
        consume(reader, 2);
        if (!ensure(reader, 5)) return TELV_IMAGE_UNKNOWN;
        add_delay(decInfo, le16(cur(reader) + 1), minDelay);
        // The four data bytes; the terminator (and any stray sub-block
        // after it) goes with the sub-block walk.
        consume(reader, 4);
      } else {
        consume(reader, 1);
      }
      // Every extension's data is skipped whole: its bytes may look like
      // block introducers.
      int s = skip_subblocks(reader);
      if (s < 0) return TELV_IMAGE_UNKNOWN;
      if (s == 0) break;
    }
    // Any other byte between blocks is passed over.
  }
  // No trailer: accepted only when the input really ended (not a failed read).
  if (reader->streamSize > 0 && reader->bytesLoaded < reader->streamSize) return TELV_IMAGE_UNKNOWN;
  return gif_result(images, info);
}

TELV_ImageType __TELV_ParserWBMP(TELV_DecInfo* decInfo, TELV_StreamReader* reader) {
  // Each size is a multi-byte integer of 7-bit groups; 4 groups are far
  // beyond the largest size accepted, so a longer field is malformed.
  constexpr int kMaxGroups = 4;
  constexpr int kMaxFieldBytes = 17;
  if (!decInfo || !reader || !reader->stream || !reader->buffer) return TELV_IMAGE_UNKNOWN;
  if (reader->streamSize < 4) return TELV_IMAGE_UNKNOWN;
  if (!skip(reader, 2)) return TELV_IMAGE_UNKNOWN;
  uint32_t value[2] = {0, 0};
  int used = 0;
  for (int k = 0; k < 2; ++k) {
    int groups = 0;
    for (;;) {
      int b = read_byte(reader);
      if (b < 0) {
        gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
        return TELV_IMAGE_UNKNOWN;
      }
      if (++groups > kMaxGroups || ++used > kMaxFieldBytes) return TELV_IMAGE_UNKNOWN;
      value[k] = (value[k] << 7) | static_cast<uint32_t>(b & 0x7F);
      if (!(b & 0x80)) break;
    }
  }
  decInfo->imageWidth = static_cast<int32_t>(value[0]);
  decInfo->imageHeight = static_cast<int32_t>(value[1]);
  if (value[0] == 0 || value[1] == 0 || value[0] > kTelvMaxWbmpSide || value[1] > kTelvMaxWbmpSide) {
    return TELV_IMAGE_UNKNOWN;
  }
  return TELV_IMAGE_WBMP;
}

// ---- JPEG header readers.

int32_t TELVJ_SimpleParser(TELV_StreamReader* reader, int32_t mode, TELVJ_SimpleHeader* header) {
  if (!reader || !header || !reader->stream || !reader->buffer) return TELVJ_PARSE_FAIL;
  if (!ensure(reader, 1) || !valid_mode(mode)) return TELVJ_PARSE_FAIL;
  if (!find_soi(reader)) return TELVJ_PARSE_FAIL;
  for (;;) {
    int m = next_marker(reader);
    if (m < 0) return TELVJ_PARSE_FAIL;
    switch (m) {
      case kSOF0:
      case kSOF1:
      case kSOF2: {
        int32_t res = parse_sof(reader, m, header);
        if (res != TELVJ_PARSE_OK) return res;
        break;
      }
      case kDHT:
      case kDQT: {
        int32_t len = read_length(reader);
        if (len < 0 || !skip(reader, len - 2)) return TELVJ_PARSE_FAIL;
        break;
      }
      case kSOS:
        return TELVJ_PARSE_OK;
      case kDRI: {
        if (!ensure(reader, 4) || be16(cur(reader)) != 4) return TELVJ_PARSE_FAIL;
        header->restartInterval = static_cast<int32_t>(be16(cur(reader) + 2));
        consume(reader, 4);
        break;
      }
      default: {
        if (!(m == kDNL || m == kCOM || (m >= kAPP0 && m <= kAPP15))) break;  // scan on
        int32_t len = read_length(reader);
        if (len < 0) return TELVJ_PARSE_FAIL;
        int32_t n = len - 2;
        if (m == kAPP14 && n > 11) {
          if (!ensure(reader, 12)) return kAPP14;
          if (std::memcmp(cur(reader), "Adobe", 5) == 0) {
            header->adobe = 1;
            header->adobeTransform = cur(reader)[11];
          }
        } else if (m == kCOM) {
          // Only the mark's bytes need to be in the chunk: a long comment
          // is skipped like any other segment.
          int32_t look = n < kPelmMarkLength ? n : kPelmMarkLength;
          if (!ensure(reader, look)) return kCOM;
          if (n >= kPelmCommentMinPayload && std::memcmp(cur(reader), kPelmMark, kPelmMarkLength) == 0) {
            header->pelmMarked = 1;
          }
        }
        if (!skip(reader, n)) return TELVJ_PARSE_FAIL;
        if (!ensure(reader, 1)) return m;
        break;
      }
    }
  }
}

int32_t TELVJ_GetHInfo(TELV_IoStream* stream, TELV_ImageInfo* info) {
  if (!stream || !info || info->startOffset < 0) return 0;
  uint8_t* chunk = TELVJ_AllocateStreamBuffer(stream);
  if (!chunk) return 0;
  TELVJ_SimpleHeader h;
  std::memset(&h, 0, sizeof h);
  h.adobeTransform = 1;
  int32_t res = TELVJ_PARSE_FAIL;
  if (ZAVROTELV_Seek_IO(stream, info->startOffset, 0) >= 0) {
    TELV_StreamReader reader;
    reader_init(&reader, stream, chunk, info->startOffset);
    res = TELVJ_SimpleParser(&reader, 8, &h);
  }
  TELVJ_ReleaseStreamBuffer(stream, chunk);
  // Without a well-formed frame header there is no image to report, even
  // when the scan itself ended at SOS.
  if (res == TELVJ_PARSE_FAIL || h.width == 0 || h.height == 0) return 0;
  info->componentCount = h.componentCount;
  info->progressive = h.progressive;
  info->restartInterval = h.restartInterval;
  if (h.componentCount == 1) {
    info->maxHSampling = 1;
    info->maxVSampling = 1;
    info->blocksPerMcu = 1;
  } else {
    info->maxHSampling = h.maxHSampling;
    info->maxVSampling = h.maxVSampling;
    info->blocksPerMcu = h.blocksPerMcu;
  }
  info->width = h.width;
  info->height = h.height;
  info->adobe = h.adobe;
  info->adobeTransform = h.adobeTransform;
  info->pelmMarked = h.pelmMarked;
  return 1;
}

int32_t TELVJ_EOIParser(TELV_StreamReader* reader, int32_t mode, int32_t* width, int32_t* height,
                        int32_t* progressive) {
  if (!reader || !reader->stream || !reader->buffer) return TELVJ_PARSE_FAIL;
  int64_t end = eoi_walk(reader, mode, width, height, progressive);
  return end < 0 ? TELVJ_PARSE_FAIL : static_cast<int32_t>(end);
}

int32_t TELVJ_GetEOIOffset(TELV_IoStream* stream, TELV_ImageInfo* info) {
  if (!stream || !info || info->startOffset < 0) return 0;
  uint8_t* chunk = TELVJ_AllocateStreamBuffer(stream);
  if (!chunk) return 0;
  int32_t w = 0, h = 0, prog = 0;
  int64_t end = -1;
  if (ZAVROTELV_Seek_IO(stream, info->startOffset, 0) >= 0) {
    TELV_StreamReader reader;
    reader_init(&reader, stream, chunk, info->startOffset);
    // The walk's own failure signal, so that a stream that ends exactly at
    // offset 201 is not taken for a failure.
    end = eoi_walk(&reader, 8, &w, &h, &prog);
  }
  TELVJ_ReleaseStreamBuffer(stream, chunk);
  if (end < 0) return 0;
  info->width = w;
  info->height = h;
  info->progressive = prog;
  return static_cast<int32_t>(end);
}

// ---- Detection over a reader.

TELV_ImageType TELV_GetImageType(TELV_DecInfo* decInfo, TELV_StreamReader* reader) {
  (void)decInfo;
  if (!reader || !reader->stream || !reader->buffer || !ensure(reader, 8)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return TELV_IMAGE_UNKNOWN;
  }
  return signature_type(cur(reader));
}

TELV_ImageType TELV_Parse(TELV_DecInfo* decInfo, TELV_StreamReader* reader, TELV_ImageInfo* info) {
  if (!decInfo || !reader || !reader->stream || !reader->buffer) return TELV_IMAGE_UNKNOWN;
  if (!ensure(reader, 8)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return TELV_IMAGE_UNKNOWN;
  }
  switch (signature_type(cur(reader))) {
    case TELV_IMAGE_GIF:
      return __TELV_ParserGIF(decInfo, reader, info, 0);
    case TELV_IMAGE_PNG:
      return parse_png(decInfo, reader, info);
    case TELV_IMAGE_JPEG:
      if (!info) return TELV_IMAGE_JPEG;
      if (!TELVJ_GetHInfo(reader->stream, info)) {
        gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
        return TELV_IMAGE_UNKNOWN;
      }
      decInfo->imageWidth = info->width;
      decInfo->imageHeight = info->height;
      info->frameCount = 1;
      return TELV_IMAGE_JPEG;
    case TELV_IMAGE_WBMP: {
      TELV_ImageType t = __TELV_ParserWBMP(decInfo, reader);
      if (t != TELV_IMAGE_UNKNOWN && info) info->frameCount = 1;
      return t;
    }
    case TELV_IMAGE_BMP:
      return parse_bmp(decInfo, reader, info);
    default:
      return TELV_IMAGE_UNKNOWN;
  }
}

TELV_ImageType TELV_ParseJPEGOffset(TELV_DecInfo* decInfo, TELV_StreamReader* reader, TELV_ImageInfo* info) {
  return TELV_Parse(decInfo, reader, info);
}

// ---- Public calls over a decoder info.

namespace {

// Takes a chunk and rewinds the stream. 1 ready; 0 no memory (error 4) or
// the rewind failed (no code; the chunk is released).
int open_reader(TELV_DecInfo* d, TELV_StreamReader* r) {
  uint8_t* chunk = TELVJ_AllocateStreamBuffer(d->stream);
  if (!chunk) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return 0;
  }
  if (ZAVROTELV_Seek_IO(d->stream, 0, 0) < 0) {
    TELVJ_ReleaseStreamBuffer(d->stream, chunk);
    return 0;
  }
  reader_init(r, d->stream, chunk, 0);
  return 1;
}

void copy_jpeg_facts(TELV_DecInfo* d, const TELV_ImageInfo* info) {
  d->componentCount = static_cast<uint8_t>(info->componentCount);
  d->progressive = info->progressive;
  d->restartInterval = info->restartInterval;
  d->maxVSampling = info->maxVSampling;
  d->maxHSampling = info->maxHSampling;
  // Until a decode records its frame's, the parsed frame's count: callers
  // size coefficient buffers from it, and the decode checks it agrees.
  d->srcBlocksPerMcu = info->blocksPerMcu;
}

// With the EXIF option the decode delivers packed pixels upright: report the
// box it fills, height x width for the orientations that turn a quarter.
void report_upright(TELV_DecInfo* d, TELV_ImageInfo* info) {
  const TELV_ColorFormat f = d->outputFormat;
  const bool turns = f == TELV_COLOR_RGB888 || f == TELV_COLOR_ARGB8888 || f == TELV_COLOR_RGBA8888 ||
                     f == TELV_COLOR_BGRA8888;
  if (!(d->options & TELV_OPT_EXIF_ORIENT) || !turns) return;
  const int32_t error = gZAVROTELV_Error;
  TELVJ_ExifInfo* exif = TELVJ_CreatExifInfo(d);
  gZAVROTELV_Error = error;
  if (!exif) return;
  const PelmTransformCode code = pelm_transform_from_exif(static_cast<int32_t>(exif->orientation));
  TELVJ_DestroyExifInfo(exif);
  if (!pelm_transform_swaps(code)) return;
  const int32_t w = info->width;
  info->width = info->height;
  info->height = w;
}

}  // namespace

TELV_ImageType ZAVROTELV_Parser(TELV_DecInfo* decInfo, TELV_ImageInfo* info) {
  if (!decInfo) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return TELV_IMAGE_UNKNOWN;
  }
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (info) std::memset(info, 0, sizeof *info);
  if (!decInfo->stream) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return TELV_IMAGE_UNKNOWN;
  }
  TELV_StreamReader reader;
  if (!open_reader(decInfo, &reader)) return TELV_IMAGE_UNKNOWN;
  if (info) info->startOffset = 0;
  decInfo->imageType = TELV_Parse(decInfo, &reader, info);
  TELVJ_ReleaseStreamBuffer(decInfo->stream, reader.buffer);
  if (info) {
    info->width = decInfo->imageWidth;
    info->height = decInfo->imageHeight;
    info->fileSize = decInfo->stream->size;
    copy_jpeg_facts(decInfo, info);
    if (decInfo->imageType == TELV_IMAGE_JPEG) report_upright(decInfo, info);
  }
  return decInfo->imageType;
}

TELV_ImageType ZAVROTELV_GetImageType(TELV_DecInfo* decInfo) {
  if (!decInfo || !decInfo->stream) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return TELV_IMAGE_UNKNOWN;
  }
  gZAVROTELV_Error = TELV_ERR_NONE;
  TELV_StreamReader reader;
  if (!open_reader(decInfo, &reader)) return TELV_IMAGE_UNKNOWN;
  decInfo->imageType = TELV_GetImageType(decInfo, &reader);
  TELVJ_ReleaseStreamBuffer(decInfo->stream, reader.buffer);
  return decInfo->imageType;
}

int32_t ZAVROTELV_JpgParser(TELV_DecInfo* decInfo, TELV_ImageInfo* info) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!decInfo || !info || !decInfo->stream) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  std::memset(info, 0, sizeof *info);
  if (ZAVROTELV_Seek_IO(decInfo->stream, 0, 0) < 0) return 0;
  if (!TELVJ_GetHInfo(decInfo->stream, info)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return 0;
  }
  decInfo->imageWidth = info->width;
  decInfo->imageHeight = info->height;
  info->fileSize = decInfo->stream->size;
  info->frameCount = 1;
  copy_jpeg_facts(decInfo, info);
  return 1;
}

TELV_ImageType ZAVROTELV_SimpleParserGIF(TELV_DecInfo* decInfo, TELV_ImageInfo* info, int32_t minDelay) {
  if (!decInfo || !decInfo->stream) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return TELV_IMAGE_UNKNOWN;
  }
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (info) std::memset(info, 0, sizeof *info);
  TELV_StreamReader reader;
  if (!open_reader(decInfo, &reader)) return TELV_IMAGE_UNKNOWN;
  if (!ensure(&reader, 8)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    TELVJ_ReleaseStreamBuffer(decInfo->stream, reader.buffer);
    return TELV_IMAGE_UNKNOWN;
  }
  decInfo->imageType = __TELV_ParserGIF(decInfo, &reader, info, minDelay);
  TELVJ_ReleaseStreamBuffer(decInfo->stream, reader.buffer);
  if (info) {
    info->width = decInfo->imageWidth;
    info->height = decInfo->imageHeight;
    info->fileSize = decInfo->stream->size;
  }
  return decInfo->imageType;
}

int32_t ZAVROTELV_GetJpegOffset(TELV_DecInfo* decInfo, int32_t* out1, int32_t* out2) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (out1) *out1 = 0;
  if (out2) *out2 = 0;
  if (!decInfo || !decInfo->stream) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  TELV_StreamReader reader;
  if (!open_reader(decInfo, &reader)) return 0;
  if (!ensure(&reader, 8)) gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
  TELVJ_ReleaseStreamBuffer(decInfo->stream, reader.buffer);
  return 0;
}
