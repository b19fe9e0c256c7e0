// BMP decoder state: header reading, palette and bit masks, the fitted,
// centred or stretched output geometry with its quarter turn, release, and
// the check that a file holds the rows its header declares.
#include <climits>

#include "frontend/detect.h"
#include "imgdec/fill_bound.h"
#include "imgdec/bmp/bmp_internal.h"
#include "pelm_os.h"

namespace bmp {

bool parse_header(const uint8_t* b, Header* h) {
  std::memset(h, 0, sizeof *h);
  if (b[0] != 'B' || b[1] != 'M') return false;
  // Only the low byte selects the layout: 12 the OS/2 core header, 40 and
  // 56..64 the Windows info header. 108 and 124 (V4, V5) are refused.
  const uint32_t size = b[14];
  int64_t w, hh;
  if (size == 12) {
    w = le16(b + 18);
    hh = le16(b + 20);
    h->bitCount = le16(b + 24);
  } else if (size == 40 || (size >= 56 && size <= 64)) {
    w = static_cast<int32_t>(le32(b + 18));
    hh = static_cast<int32_t>(le32(b + 22));
    h->bitCount = le16(b + 28);
    h->compression = le32(b + 30);
  } else {
    return false;
  }
  if (hh < 0) {
    h->topDown = 1;
    hh = -hh;
  }
  // INT_MIN negated is still out of range; zero sides have no rows to show.
  if (w <= 0 || hh <= 0 || hh > INT32_MAX) return false;
  h->width = static_cast<int32_t>(w);
  h->height = static_cast<int32_t>(hh);
  h->infoSize = size;
  h->dataOffset = le32(b + 10);
  h->stride = ((static_cast<int64_t>(w) * h->bitCount + 7) / 8 + 3) & ~static_cast<int64_t>(3);
  if (h->stride <= 0 || h->stride > INT32_MAX) return false;
  return true;
}

bool read_full(TELV_IoStream* s, void* dst, int32_t n) {
  uint8_t* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const int32_t got = ZAVROTELV_Read_IO(s, p, n);
    if (got <= 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

bool seek_abs(TELV_IoStream* s, int64_t offset) {
  if (offset < 0 || offset > INT32_MAX) return false;
  const int32_t target = static_cast<int32_t>(offset);
  if (s->kind == TELV_STREAM_CALLBACK) {
    if (target == s->position) return true;
    if (target > s->position) return ZAVROTELV_Seek_IO(s, target - s->position, 1) == target;
    // Going back needs the reset callback; without it the seek does nothing.
    if (!s->reset) return false;
    return ZAVROTELV_Seek_IO(s, target, 0) == target;
  }
  return ZAVROTELV_Seek_IO(s, target, 0) == target;
}

namespace {

struct MaskSet {
  uint32_t red, green, blue, redShift, greenShift, blueShift;
};
// The 16-bit layouts decoded: 5-6-5, 4-4-4 and 5-5-5; the shifts move each
// field to its RGB565 place.
const MaskSet kMaskSets[] = {
    {0xF800, 0x7E0, 0x1F, 0, 0, 0},
    {0xF00, 0xF0, 0xF, 4, 3, 1},
    {0x7C00, 0x3E0, 0x1F, 1, 1, 0},
};

// Bytes [offset, offset + n) of the input, from memory or the stream.
bool fetch(TELV_IoStream* s, int64_t offset, uint8_t* dst, int32_t n) {
  if (s->kind == TELV_STREAM_MEMORY) {
    if (!s->buffer || offset < 0 || offset + n > s->size) return false;
    std::memcpy(dst, static_cast<const uint8_t*>(s->buffer) + offset, static_cast<size_t>(n));
    return true;
  }
  return seek_abs(s, offset) && read_full(s, dst, n);
}

}  // namespace

bool load_tables(TELVI_BMP_DecInfo* st, const Header& h, TELV_IoStream* s) {
  st->redMask = st->greenMask = st->blueMask = 0;
  st->redShift = 1;
  st->greenShift = 1;
  st->blueShift = 0;
  if (h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8) {
    // Always the full 2^bitCount entries, zero where the file has none, so
    // that any index a row holds has an entry.
    const uint32_t entries = telv_pow(2, static_cast<int32_t>(h.bitCount));
    st->palette = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(4 * entries));
    if (!st->palette) return false;
    std::memset(st->palette, 0, 4 * entries);
    // The core layout stores blue, green, red; the others add a fourth byte.
    const uint32_t es = h.infoSize == 12 ? 3 : 4;
    // The palette follows the info header: after byte 54 for the 40-byte
    // layout, after the masks and colour-space words of the 56..64-byte ones.
    const int64_t start = 14 + static_cast<int64_t>(h.infoSize);
    int64_t count = entries;
    if (h.dataOffset >= start) {
      const int64_t room = (h.dataOffset - start) / es;
      if (room < count) count = room;
    }
    if (count > 0) {
      uint8_t raw[256 * 4];
      if (!fetch(s, start, raw, static_cast<int32_t>(count * es))) return false;
      for (int64_t i = 0; i < count; i++) std::memcpy(st->palette + 4 * i, raw + es * i, 3);
    }
  } else if (h.bitCount == 16) {
    st->redMask = 0x7C00;
    st->greenMask = 0x3E0;
    st->blueMask = 0x1F;
    if (h.compression == 3) {
      uint8_t m[12];
      if (!fetch(s, 54, m, 12)) return false;
      const uint32_t r = le32(m), g = le32(m + 4), b = le32(m + 8);
      const MaskSet* set = nullptr;
      for (const MaskSet& k : kMaskSets)
        if (k.red == r && k.green == g && k.blue == b) set = &k;
      if (!set) return false;
      st->redMask = r;
      st->greenMask = g;
      st->blueMask = b;
      st->redShift = set->redShift;
      st->greenShift = set->greenShift;
      st->blueShift = set->blueShift;
    }
  }
  return true;
}

int32_t page_size(const TELV_IoStream* s, int64_t stride, int32_t minBytes) {
  const int64_t chunk = s->chunkSize > 0 ? s->chunkSize : TELV_STREAM_CHUNK_SIZE;
  int64_t p = stride > chunk ? stride : (chunk / stride) * stride;
  if (p < minBytes) p = minBytes;
  return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

void release(TELV_DecInfo* d, TELVI_BMP_DecInfo* st) {
  if (d && st && d->imageDecoder == st) d->imageDecoder = nullptr;
  TELVI_BMP_DeleteDecInfo(st);
}

TELVI_BMP_DecInfo* hung_state(TELV_DecInfo* d, bool* foreign) {
  *foreign = false;
  if (!d->imageDecoder) return nullptr;
  if (d->imageType == TELV_IMAGE_JPEG || d->imageType == TELV_IMAGE_PNG) {
    *foreign = true;
    return nullptr;
  }
  return static_cast<TELVI_BMP_DecInfo*>(d->imageDecoder);
}

}  // namespace bmp

using bmp::Header;

namespace {

// Fitted size, steps and the first pixel's address; false for a box or
// output the writers cannot serve.
bool set_geometry(TELVI_BMP_DecInfo* st, TELV_DecInfo* d, int32_t boxWidth, int32_t boxHeight,
                  uint8_t* output) {
  const int32_t b = bmp::format_bytes(d->outputFormat);
  if (b == 0 || !output || boxWidth <= 0 || boxHeight <= 0) return false;
  st->colorFormat = d->outputFormat;
  st->rotation = 90 * static_cast<int32_t>((d->options >> 2) & 3);
  st->reqWidth = boxWidth;
  const bool turned = st->rotation == 90 || st->rotation == 270;
  const int64_t bx = turned ? boxHeight : boxWidth, by = turned ? boxWidth : boxHeight;
  const int64_t w = st->width, h = st->height;
  const uint32_t fit = d->options & TELV_OPT_FIT_MASK;
  int64_t ow = w, oh = h;
  st->fitsBox = 0;
  if (fit == TELV_OPT_FIT_STRETCH) {
    ow = bx;
    oh = by;
  } else if (bx >= w && by >= h) {
    st->fitsBox = 1;
  } else {
    const int64_t hx = h * bx / w, wy = w * by / h;
    bool decided = false;
    if (hx == by || wy == bx) {
      if (bx > w) {
        ow = wy; oh = by; decided = true;
      } else if (by <= h) {
        ow = bx; oh = by; decided = true;
      }
    }
    if (!decided) {
      if (bx >= w) {
        ow = wy; oh = by;
      } else if (hx <= by) {
        ow = bx; oh = hx;
      } else {
        ow = wy; oh = by;
      }
    }
  }
  // A sliver of an image still gets one row or column: the tap walk divides
  // by the fitted size.
  if (ow < 1) ow = 1;
  if (oh < 1) oh = 1;
  st->outWidth = static_cast<int32_t>(ow);
  st->outHeight = static_cast<int32_t>(oh);
  int64_t BW = boxWidth, BH = boxHeight;
  if (fit == TELV_OPT_FIT_EXACT) {
    BW = turned ? oh : ow;
    BH = turned ? ow : oh;
  }
  // Steps and offsets are 32-bit: the whole buffer must be addressable so.
  if (BW * BH * b > INT32_MAX) return false;
  const int64_t ox = (BW - (turned ? oh : ow)) >> 1, oy = (BH - (turned ? ow : oh)) >> 1;
  const int32_t px = st->colorFormat == TELV_COLOR_RGB565 ? 1 : b;  // one pixel, in step units
  const int32_t row = static_cast<int32_t>(BW * b);
  const int32_t rowPx = st->colorFormat == TELV_COLOR_RGB565 ? static_cast<int32_t>(BW) : row;
  int64_t x0 = ox, y0 = oy;
  switch (st->rotation) {
    case 0:
      st->pixelStep = px;
      st->rowStep = row;
      break;
    case 90:
      x0 = ox + oh - 1;
      st->pixelStep = rowPx;
      st->rowStep = -b;
      break;
    case 180:
      x0 = ox + ow - 1;
      y0 = oy + oh - 1;
      st->pixelStep = -px;
      st->rowStep = -row;
      break;
    default:
      y0 = oy + ow - 1;
      st->pixelStep = -rowPx;
      st->rowStep = b;
      break;
  }
  st->outOffset = b * (y0 * BW + x0);
  st->outPtr = output + st->outOffset;
  if (st->topDown) st->rowStep = -st->rowStep;
  return true;
}

// Page buffer, sums and the decoder info's fields, common to both
// initialisers once the header and tables are in.
bool finish_state(TELVI_BMP_DecInfo* st, TELV_DecInfo* d, const Header& h) {
  TELV_IoStream* s = d->stream;
  st->stream = s;
  st->bitCount = static_cast<uint16_t>(h.bitCount);
  st->dataOffset = h.dataOffset;
  st->rowsDone = 0;
  // A plain row longer than the whole input cannot be read: refuse it before
  // allocating for it. Run-length rows can be far shorter than their width;
  // their expanded row is bounded by the largest side the parser accepts.
  if (st->compression == 1 || st->compression == 2) {
    if (st->width > kTelvMaxBitmapSide) return false;
  } else if (bmp::row_bytes(st->width, st->bitCount) > s->size) {
    return false;
  }
  if (s->kind == TELV_STREAM_PATH || s->kind == TELV_STREAM_FILE) {
    const int32_t page = bmp::page_size(s, h.stride, st->compression ? 1024 : 0);
    ZAVROTELV_OsFree(s->buffer);
    s->buffer = ZAVROTELV_OsMalloc(static_cast<size_t>(page));
    if (!s->buffer) return false;
    s->chunkSize = page;
  }
  if (!st->fitsBox) {
    const size_t bytes = 8 * static_cast<size_t>(st->outWidth);
    st->accumRows = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(bytes));
    if (!st->accumRows) return false;
    std::memset(st->accumRows, 0, bytes);
  }
  d->outputWidth = st->outWidth;
  d->outputHeight = st->outHeight;
  d->scaleFactor = 1;
  d->imageDecoder = st;
  return true;
}

bool kind_served(int32_t kind) {
  return kind == TELV_STREAM_PATH || kind == TELV_STREAM_MEMORY || kind == TELV_STREAM_FILE ||
         kind == TELV_STREAM_CALLBACK;
}

}  // namespace

int32_t imgdec_bmp_fill_check(const uint8_t* src, uint32_t size) {
  if (!src || size < TELVI_BMP_HEADER_BYTES) return TELV_ERR_CORRUPT_DATA;
  Header h;
  if (!bmp::parse_header(src, &h) || !bmp::depth_supported(h.bitCount)) return TELV_ERR_UNSUPPORTED_IMAGE;
  // The layouts TELVI_BMP_Initialize refuses.
  const uint32_t c = h.compression;
  if (c == 1 || c == 2 || c == 4 || c == 5 || (c == 3 && h.bitCount != 16)) return TELV_ERR_UNSUPPORTED_IMAGE;
  // The last row is read without its padding.
  const int64_t need = static_cast<int64_t>(h.dataOffset) + (static_cast<int64_t>(h.height) - 1) * h.stride +
                       bmp::row_bytes(h.width, h.bitCount);
  return need > static_cast<int64_t>(size) ? TELV_ERR_CORRUPT_DATA : TELV_ERR_NONE;
}

uint32_t telv_pow(uint32_t base, int32_t exponent) {
  uint32_t v = 1;
  for (int32_t i = 0; i < exponent; i++) v *= base;
  return v;
}

void TELVI_BMP_DeleteDecInfo(TELVI_BMP_DecInfo* st) {
  if (!st) return;
  TELV_IoStream* s = st->stream;
  if (s && (s->kind == TELV_STREAM_PATH || s->kind == TELV_STREAM_FILE)) {
    ZAVROTELV_OsFree(s->buffer);
    s->buffer = nullptr;
  }
  ZAVROTELV_OsFree(st->palette);
  ZAVROTELV_OsFree(st->accumRows);
  ZAVROTELV_OsFree(st);
}

TELVI_BMP_DecInfo* TELVI_BMP_Initialize(TELV_DecInfo* d, int32_t boxWidth, int32_t boxHeight, uint8_t* output) {
  if (!d || !d->stream || !kind_served(d->stream->kind)) return nullptr;
  bool foreign;
  TELVI_BMP_DecInfo* old = bmp::hung_state(d, &foreign);
  if (foreign) return nullptr;
  // A decode left hanging would leak once the slot is overwritten.
  bmp::release(d, old);
  TELVI_BMP_DecInfo* st = static_cast<TELVI_BMP_DecInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVI_BMP_DecInfo)));
  if (!st) return nullptr;
  std::memset(st, 0, sizeof *st);
  TELV_IoStream* s = d->stream;
  st->stream = s;
  uint8_t hdr[TELVI_BMP_HEADER_BYTES];
  Header h;
  bool ok;
  if (s->kind == TELV_STREAM_MEMORY) {
    ok = s->buffer && s->size >= TELVI_BMP_HEADER_BYTES;
    if (ok) std::memcpy(hdr, s->buffer, sizeof hdr);
  } else {
    ok = bmp::read_full(s, hdr, sizeof hdr);
  }
  ok = ok && bmp::parse_header(hdr, &h) && bmp::depth_supported(h.bitCount);
  // Plain rows only here; 3 carries masks, which only 16-bit pixels use.
  if (ok) {
    const uint32_t c = h.compression;
    ok = !(c == 1 || c == 2 || c == 4 || c == 5 || (c == 3 && h.bitCount != 16));
  }
  if (ok) {
    st->width = h.width;
    st->height = h.height;
    st->topDown = h.topDown;
    st->bitCount = static_cast<uint16_t>(h.bitCount);
    ok = bmp::load_tables(st, h, s) && set_geometry(st, d, boxWidth, boxHeight, output) &&
         finish_state(st, d, h);
  }
  if (!ok) {
    if (d->imageDecoder == st) d->imageDecoder = nullptr;
    TELVI_BMP_DeleteDecInfo(st);
    return nullptr;
  }
  return st;
}

TELVI_BMP_DecInfo* TELVI_BMP_InitializeSKIA(TELV_DecInfo* d, int32_t boxWidth, int32_t boxHeight,
                                            uint8_t* output) {
  if (!d) return nullptr;
  bool foreign;
  TELVI_BMP_DecInfo* st = bmp::hung_state(d, &foreign);
  if (!st) return nullptr;
  TELV_IoStream* s = d->stream;
  Header h;
  bool ok = s && kind_served(s->kind) && st->stream == s && bmp::parse_header(st->savedHeader, &h) &&
            bmp::depth_supported(h.bitCount);
  if (ok) {
    const uint32_t c = h.compression;
    // Run-length rows exist for their own depth only: RLE8 at 8 bits, RLE4 at 4.
    ok = !(c == 4 || c == 5 || (c == 3 && h.bitCount != 16) || (c == 1 && h.bitCount != 8) ||
           (c == 2 && h.bitCount != 4));
    st->compression = c;
  }
  if (ok && h.compression == 0)
    ok = static_cast<int64_t>(s->size) >= static_cast<int64_t>(h.dataOffset) + h.height * h.stride;
  if (ok) {
    st->width = h.width;
    st->height = h.height;
    st->topDown = h.topDown;
    st->bitCount = static_cast<uint16_t>(h.bitCount);
    ZAVROTELV_OsFree(st->palette);
    st->palette = nullptr;
    ZAVROTELV_OsFree(st->accumRows);
    st->accumRows = nullptr;
    ok = bmp::load_tables(st, h, s) && set_geometry(st, d, boxWidth, boxHeight, output);
    st->reqHeight = boxHeight;
    ok = ok && finish_state(st, d, h);
  }
  if (!ok) {
    d->imageDecoder = nullptr;
    TELVI_BMP_DeleteDecInfo(st);
    return nullptr;
  }
  return st;
}
