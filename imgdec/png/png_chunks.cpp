// PNG signature and chunk walk: CRC of every chunk, IHDR, PLTE, tRNS and the
// index of the IDAT payloads; the transparency query and the check that the
// image data can fill the declared rows, both on a throw-away state.
#include <cstring>

#include "imgdec/fill_bound.h"
#include "imgdec/png/png_internal.h"
#include "pelm_os.h"

namespace {

// The PNG CRC-32 (reflected polynomial 0xEDB88320): the standard table of
// one entry per byte value (v[0]) and three derived tables that let four
// bytes be folded in one step with the same result.
struct CrcTable {
  uint32_t v[4][256];
  constexpr CrcTable() : v() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int t = 1; t < 4; ++t) v[t][n] = (v[t - 1][n] >> 8) ^ v[0][v[t - 1][n] & 0xFF];
  }
};
constexpr CrcTable kCrc;

uint32_t crc_update(uint32_t c, const uint8_t* p, uint32_t n) {
  while (n >= 4) {
    c ^= static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
    c = kCrc.v[3][c & 0xFF] ^ kCrc.v[2][(c >> 8) & 0xFF] ^ kCrc.v[1][(c >> 16) & 0xFF] ^ kCrc.v[0][c >> 24];
    p += 4;
    n -= 4;
  }
  while (n--) c = kCrc.v[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

uint32_t be32(const uint8_t* b) { return __TELVI_PngGetUINT32(b); }

// Makes at least one byte available: memory input holds everything already.
bool refill(TELVI_PngReadBuffer* r) {
  if (r->available) return true;
  if (r->stream->kind == TELV_STREAM_MEMORY) return false;
  return __checkbuffer_util1(r, 1) == 1;
}

// Reads n bytes (dst may be NULL), folding them into *crc when given and
// keeping the first keepMax of them at keep.
bool read_through(TELVI_PngReadBuffer* r, uint8_t* dst, uint32_t n, uint32_t* crc) {
  while (n) {
    if (!refill(r)) return false;
    uint32_t k = r->available < n ? r->available : n;
    const uint8_t* src = r->buffer + r->index;
    if (crc) *crc = crc_update(*crc, src, k);
    if (dst) {
      std::memcpy(dst, src, k);
      dst += k;
    }
    r->index += k;
    r->available -= k;
    n -= k;
  }
  return true;
}

bool add_idat(TELVI_PNGInfo* p, uint32_t length, uint32_t fileOffset, uint8_t* data) {
  if (p->idatCount == p->idatCapacity) {
    // Doubling: a fixed step copies the table once per step, quadratic in
    // the number of chunks (a million empty IDATs took seconds).
    uint64_t cap = p->idatCapacity < 1024 ? 2048 : 2 * static_cast<uint64_t>(p->idatCapacity);
    auto* t = static_cast<TELVI_PngIdatEntry*>(png_alloc(cap * sizeof(TELVI_PngIdatEntry), true));
    if (!t) return false;
    if (p->idatTable) std::memcpy(t, p->idatTable, p->idatCount * sizeof(TELVI_PngIdatEntry));
    ZAVROTELV_OsFree(p->idatTable);
    p->idatTable = t;
    p->idatCapacity = static_cast<uint32_t>(cap);
  }
  TELVI_PngIdatEntry* e = &p->idatTable[p->idatCount++];
  e->length = length;
  e->fileOffset = fileOffset;
  e->data = data;
  p->idatBytes += length;
  return true;
}

int32_t handle_ihdr(TELVI_PNGInfo* p, const uint8_t* d, uint32_t len) {
  // A second IHDR would change the geometry under an accepted palette.
  if (len != 13 || (p->headerFlags & 1)) return TELVI_PNG_READ_FAIL;
  uint32_t w = be32(d), h = be32(d + 4);
  uint8_t depth = d[8], type = d[9];
  if (w == 0 || h == 0 || w > kPngMaxSide || h > kPngMaxSide) return TELVI_PNG_READ_FAIL;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return TELVI_PNG_READ_FAIL;
  uint32_t channels;
  switch (type) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return TELVI_PNG_READ_FAIL;
  }
  if (type == 3 && depth > 8) return TELVI_PNG_READ_FAIL;
  if ((type == 2 || type == 4 || type == 6) && depth < 8) return TELVI_PNG_READ_FAIL;
  if (d[10] != 0 || d[11] != 0 || d[12] > 1) return TELVI_PNG_READ_FAIL;
  p->width = w;
  p->height = h;
  p->bitDepth = depth;
  p->colorType = type;
  p->interlace = d[12];
  p->hasAlpha = (type == 4 || type == 6) ? 1 : 0;
  p->bitsPerPixel = static_cast<uint8_t>(channels * depth);
  p->bytesPerPixel = static_cast<uint8_t>(channels * ((depth + 7) / 8));
  p->headerFlags |= 1;
  return TELVI_PNG_DONE;
}

int32_t handle_plte(TELVI_PNGInfo* p, const uint8_t* d, uint32_t len) {
  if (!(p->headerFlags & 1)) return TELVI_PNG_READ_FAIL;
  if (p->colorType != 3) return TELVI_PNG_DONE;  // a suggested palette only
  if (len == 0 || len > 768 || len % 3 != 0) return TELVI_PNG_READ_FAIL;
  // Both tables have room for every 8-bit index, so no index reads past
  // them; a second PLTE reuses them instead of leaking the first.
  if (!p->palette) p->palette = static_cast<uint8_t*>(png_alloc(768, true));
  if (!p->paletteAlpha) p->paletteAlpha = static_cast<uint16_t*>(png_alloc(256 * sizeof(uint16_t), true));
  if (!p->palette || !p->paletteAlpha) return TELVI_PNG_NO_MEMORY;
  std::memset(p->palette, 0, 768);
  std::memcpy(p->palette, d, len);
  // Indices beyond the palette come out opaque black, as they do in libpng.
  for (int i = 0; i < 256; ++i) p->paletteAlpha[i] = 0xFFFF;
  p->paletteCount = len / 3;
  p->headerFlags |= 2;
  return TELVI_PNG_DONE;
}

}  // namespace

uint32_t __TELVI_PngCrc32(const uint8_t* data, uint32_t length) {
  return crc_update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

int32_t __TELVI_PngParseTRNSbKGd(TELVI_PNGInfo* info, const uint8_t* d, uint32_t len, uint32_t,
                                 TELVI_PNGInfo* keys) {
  if (!(info->headerFlags & 1)) return 3;
  if (info->colorType == 4 || info->colorType == 6) return TELVI_PNG_CORRUPT;
  if (info->colorType == 3) {
    if (!(info->headerFlags & 2)) return TELVI_PNG_CORRUPT;
    // Entries beyond the palette have no pixel to apply to.
    uint32_t n = len < info->paletteCount ? len : info->paletteCount;
    for (uint32_t i = 0; i < n; ++i) info->paletteAlpha[i] = d[i];
  } else {
    // Keys are kept as raw samples, masked to the bit depth as the format
    // says only those bits count, so that they compare with raw samples.
    const uint32_t mask = info->bitDepth == 16 ? 0xFFFFu : (1u << info->bitDepth) - 1;
    if (info->colorType == 2) {
      if (len != 6) return TELVI_PNG_CORRUPT;
      keys->transKeyRed = static_cast<uint16_t>(((d[0] << 8) | d[1]) & mask);
      keys->transKeyGreen = static_cast<uint16_t>(((d[2] << 8) | d[3]) & mask);
      keys->transKeyBlue = static_cast<uint16_t>(((d[4] << 8) | d[5]) & mask);
    } else {
      if (len != 2) return TELVI_PNG_CORRUPT;
      uint16_t k = static_cast<uint16_t>(((d[0] << 8) | d[1]) & mask);
      keys->transKeyRed = keys->transKeyGreen = keys->transKeyBlue = k;
    }
  }
  return TELVI_PNG_DONE;
}

int32_t __TELVI_PngParserMain(TELVI_PNGInfo* info, TELVI_PngReadBuffer* reader) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!info || !reader || !reader->stream) return TELVI_PNG_READ_FAIL;
  info->chunkFlags = 0;
  info->idatCount = 0;
  info->idatBytes = 0;
  uint8_t head[8];
  if (!read_through(reader, head, 8, nullptr) || std::memcmp(head, kSig, 8) != 0) return TELVI_PNG_READ_FAIL;
  const bool memory = reader->stream->kind == TELV_STREAM_MEMORY;
  // Header chunks are small; their data is kept while the CRC is checked,
  // so every chunk is read once and no stream has to seek back.
  uint8_t keep[1024];
  for (;;) {
    if (!read_through(reader, head, 8, nullptr)) return TELVI_PNG_READ_FAIL;
    const uint32_t len = be32(head);
    const uint8_t* type = head + 4;
    if (len > 0x7FFFFFFFu || (reader->streamSize && len > reader->streamSize)) return TELVI_PNG_READ_FAIL;
    const bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
    const bool isHeader =
        std::memcmp(type, "IHDR", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0 || std::memcmp(type, "tRNS", 4) == 0;
    const uint32_t dataOffset = reader->bufferPos + reader->index;
    uint8_t* dataPtr = reader->buffer + reader->index;
    uint32_t crc = crc_update(0xFFFFFFFFu, type, 4);
    const uint32_t kept = isHeader ? (len < sizeof keep ? len : static_cast<uint32_t>(sizeof keep)) : 0;
    if (!read_through(reader, kept ? keep : nullptr, kept, &crc)) return TELVI_PNG_READ_FAIL;
    if (!read_through(reader, nullptr, len - kept, &crc)) return TELVI_PNG_READ_FAIL;
    uint8_t stored[4];
    if (!read_through(reader, stored, 4, nullptr)) return TELVI_PNG_READ_FAIL;
    if ((crc ^ 0xFFFFFFFFu) != be32(stored)) return TELVI_PNG_CORRUPT;

    if (std::memcmp(type, "IHDR", 4) == 0) {
      int32_t r = handle_ihdr(info, keep, len);
      if (r != TELVI_PNG_DONE) return r;
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (len > 768) return TELVI_PNG_READ_FAIL;
      int32_t r = handle_plte(info, keep, len);
      if (r != TELVI_PNG_DONE) return r;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (len > 256) {
        // No form of tRNS is longer than a full palette's alpha table.
        if (info->colorType != 3) return TELVI_PNG_READ_FAIL;
      }
      if (__TELVI_PngParseTRNSbKGd(info, keep, kept, 0, info) != TELVI_PNG_DONE) return TELVI_PNG_READ_FAIL;
      info->chunkFlags |= 0x1000u;
    } else if (isIdat) {
      if (!add_idat(info, len, memory ? 0 : dataOffset, memory ? dataPtr : nullptr)) return TELVI_PNG_NO_MEMORY;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      if (len != 0) return TELVI_PNG_READ_FAIL;
      break;
    }
    // Every other chunk (an empty one included) is skipped: only IEND ends
    // the walk.
  }
  if (!(info->headerFlags & 1) || info->idatCount == 0) return TELVI_PNG_READ_FAIL;
  if (info->colorType == 3 && !(info->headerFlags & 2)) return TELVI_PNG_READ_FAIL;
  return TELVI_PNG_DONE;
}

namespace {

// The chunk walk on a throw-away state; NULL when it cannot be had.
TELVI_PNGInfo* walk_aside(TELVI_PngReadBuffer* r, int32_t* result) {
  auto* p = static_cast<TELVI_PNGInfo*>(png_alloc(sizeof(TELVI_PNGInfo), true));
  if (p) *result = __TELVI_PngParserMain(p, r);
  return p;
}

void free_aside(TELVI_PNGInfo* p) {
  if (!p) return;
  ZAVROTELV_OsFree(p->paletteAlpha);
  ZAVROTELV_OsFree(p->palette);
  ZAVROTELV_OsFree(p->idatTable);
  ZAVROTELV_OsFree(p);
}

// Filtered bytes of a pass of w x h pixels: one filter byte per row.
uint64_t pass_bytes(uint64_t w, uint64_t h, uint32_t bits) { return w && h ? h * (1 + (w * bits + 7) / 8) : 0; }

}  // namespace

int32_t TELVI_GetAlphaTrFlag(TELV_DecInfo* decInfo) {
  if (!decInfo || !decInfo->stream) return 0;
  TELV_IoStream* s = decInfo->stream;
  TELVI_PngReadBuffer r;
  std::memset(&r, 0, sizeof r);
  r.stream = s;
  r.streamSize = s->size > 0 ? static_cast<uint32_t>(s->size) : 0;
  const bool memory = s->kind == TELV_STREAM_MEMORY;
  if (memory) {
    r.buffer = static_cast<uint8_t*>(s->buffer);
    r.available = r.streamSize;
  } else {
    r.buffer = static_cast<uint8_t*>(png_alloc(TELVI_PNG_READ_BUFFER, false));
    if (!r.buffer) return 0;
    if (png_rewind(s) != 0) {
      ZAVROTELV_OsFree(r.buffer);
      return 0;
    }
  }
  int32_t walked = 0;
  TELVI_PNGInfo* p = walk_aside(&r, &walked);
  const int32_t answer = p && ((p->colorType & 4) || (p->chunkFlags & 0x1000u)) ? 1 : 0;
  free_aside(p);
  if (!memory) ZAVROTELV_OsFree(r.buffer);
  return answer;
}

int32_t imgdec_png_fill_check(const uint8_t* src, uint32_t size) {
  if (!src || size == 0 || size > 0x7FFFFFFFu) return TELV_ERR_CORRUPT_DATA;
  TELV_IoStream s;
  std::memset(&s, 0, sizeof s);
  s.kind = TELV_STREAM_MEMORY;
  s.buffer = const_cast<uint8_t*>(src);
  s.size = static_cast<int32_t>(size);
  TELVI_PngReadBuffer r;
  std::memset(&r, 0, sizeof r);
  r.stream = &s;
  r.streamSize = size;
  r.buffer = const_cast<uint8_t*>(src);
  r.available = size;
  int32_t walked = 0;
  TELVI_PNGInfo* p = walk_aside(&r, &walked);
  if (!p) return TELV_ERR_NO_MEMORY;
  uint64_t need = 0;
  const uint64_t w = p->width, h = p->height;
  if (!p->interlace) {
    need = pass_bytes(w, h, p->bitsPerPixel);
  } else {
    for (int k = 1; k <= 7; ++k) {
      const PngPass& q = kPngAdam7[k];
      const uint64_t pw = w > q.col0 ? (w - q.col0 + q.colStep - 1) / q.colStep : 0;
      const uint64_t ph = h > q.row0 ? (h - q.row0 + q.rowStep - 1) / q.rowStep : 0;
      need += pass_bytes(pw, ph, p->bitsPerPixel);
    }
  }
  // A length-258 match coded in two bits is deflate's largest expansion.
  const bool fills = walked == TELVI_PNG_DONE && need <= 1032ull * p->idatBytes;
  free_aside(p);
  return fills ? TELV_ERR_NONE : TELV_ERR_CORRUPT_DATA;
}
