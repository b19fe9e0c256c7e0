// BMP decoder internals shared by the state, row, call and line files: the
// header reader, the bounded byte source over every stream kind, and the
// pixel packers behind the writers (one template per output format).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imgdec/pixel_formats.h"
#include "pelm_bmp.h"

namespace bmp {

inline uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Facts of the first 54 bytes.
struct Header {
  int32_t width;
  int32_t height;       // absolute
  int32_t topDown;
  uint32_t bitCount;
  uint32_t dataOffset;
  uint32_t compression;
  uint32_t infoSize;    // the selecting low byte: 12, 40 or 56..64
  int64_t stride;       // bytes per stored row, a multiple of 4
};

// Signature, layout byte and sizes; false for a header no path decodes
// (zero, negative or INT_MIN sizes, a stride of 0 or beyond 31 bits).
bool parse_header(const uint8_t* b, Header* h);
// Bytes of pixel data in one row, without the padding to 4.
inline int64_t row_bytes(int32_t width, uint32_t bitCount) {
  return (static_cast<int64_t>(width) * bitCount + 7) / 8;
}
inline bool depth_supported(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}
// Bytes per output pixel of a format the BMP writers produce, else 0.
inline int32_t format_bytes(int32_t format) { return imgdec_format_bytes(format); }

// Reads exactly n bytes (callbacks may deliver them in pieces). False when
// the input ends first.
bool read_full(TELV_IoStream* s, void* dst, int32_t n);
// Moves a stream to an absolute offset; false when it cannot get there.
bool seek_abs(TELV_IoStream* s, int64_t offset);

// Palette (2^bitCount zero-filled entries) and 16-bit masks into the state,
// from the caller's memory or the stream. False on a short read, a missing
// memory range, a refused mask set or no memory.
bool load_tables(TELVI_BMP_DecInfo* st, const Header& h, TELV_IoStream* s);

// Bounded reader over the caller's memory (in place) or a stream through a
// page buffer. Positions are file offsets.
struct Source {
  TELV_IoStream* stream = nullptr;
  const uint8_t* mem = nullptr;  // memory input
  int64_t memSize = 0;
  uint8_t* buf = nullptr;        // stream input
  int32_t cap = 0;
  int32_t len = 0;
  int32_t off = 0;
  int64_t bufPos = 0;            // file offset of buf[0]
  int64_t memPos = 0;
  bool ownsBuf = false;

  int64_t pos() const { return mem ? memPos : bufPos + off; }
  bool seek(int64_t offset);
  // n bytes at the cursor (n <= cap), or NULL when the input ends first.
  const uint8_t* peek(int32_t n);
  void skip(int32_t n) {
    if (mem) memPos += n;
    else off += n;
  }
};

// Sets the source up for the state's stream: memory in place, the page
// buffer of a file stream, or a buffer of its own (minBytes at least) for
// callbacks, released by source_end.
bool source_begin(Source* src, TELVI_BMP_DecInfo* st, int32_t minBytes);
void source_end(Source* src);

// Page size for a file stream: whole rows up to the stream's buffer-size
// word, at least one row and at least minBytes.
int32_t page_size(const TELV_IoStream* s, int64_t stride, int32_t minBytes);

// Run-length rows (RLE8 / RLE4) expanded one stored row at a time into
// palette indices. Pixels that the codes never reach stay index 0.
struct Rle {
  int32_t bits;         // 8 or 4
  int32_t width;
  int64_t blankRows;    // rows still to give as blank after a delta
  int64_t startX;       // where the row after a delta starts
  bool ended;           // end of bitmap seen
};
// 1 row made, 0 the data ran out.
int rle_row(Rle* r, Source* src, uint8_t* indices);

// Stored rows by number (0 = first in the file), read forward through a
// Source or expanded from run-length data. A row stays valid until the
// next get of another row.
struct Rows {
  Source src;
  int64_t dataOffset = 0;
  int64_t stride = 0;
  int32_t rowBytes = 0;
  bool rle = false;
  Rle rl = {};
  uint8_t* idx = nullptr;  // expanded indices, width bytes
  int64_t rleNext = 0;     // next stored row the expander makes
  int64_t cur = -1;        // stored row at `row`
  const uint8_t* row = nullptr;
  // NULL when the input ends before the row.
  const uint8_t* get(int64_t f);
};

// ---- Pixel packing: one template per output format, fed ARGB words.

template <int F>
inline void put(uint8_t* o, uint32_t argb) {
  const uint32_t a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
  if (F == TELV_COLOR_RGB565 || F == TELV_COLOR_RGB565_A8) {
    const uint32_t v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    o[0] = static_cast<uint8_t>(v);
    o[1] = static_cast<uint8_t>(v >> 8);
    if (F == TELV_COLOR_RGB565_A8) o[2] = static_cast<uint8_t>(a);
  } else if (F == TELV_COLOR_RGB888) {
    o[0] = static_cast<uint8_t>(r); o[1] = static_cast<uint8_t>(g); o[2] = static_cast<uint8_t>(b);
  } else if (F == TELV_COLOR_ARGB8888) {
    o[0] = static_cast<uint8_t>(a); o[1] = static_cast<uint8_t>(r); o[2] = static_cast<uint8_t>(g);
    o[3] = static_cast<uint8_t>(b);
  } else if (F == TELV_COLOR_RGBA8888) {
    o[0] = static_cast<uint8_t>(r); o[1] = static_cast<uint8_t>(g); o[2] = static_cast<uint8_t>(b);
    o[3] = static_cast<uint8_t>(a);
  } else {
    o[0] = static_cast<uint8_t>(b); o[1] = static_cast<uint8_t>(g); o[2] = static_cast<uint8_t>(r);
    o[3] = static_cast<uint8_t>(a);
  }
}

template <int F> constexpr int32_t kBytes = F == 0 ? 2 : (F == 1 || F == 6) ? 3 : 4;

// count pixels fetch(i) to out, stepping by step bytes (pixels for RGB565).
// The unit-step case has its own loop so that the compiler can unroll it.
template <int F, class Fetch>
inline void walk(const Fetch& fetch, uint8_t* out, int32_t count, int32_t step) {
  const ptrdiff_t s = F == TELV_COLOR_RGB565 ? 2 * static_cast<ptrdiff_t>(step) : step;
  if (s == kBytes<F>) {
    for (int32_t i = 0; i < count; i++) put<F>(out + static_cast<ptrdiff_t>(i) * kBytes<F>, fetch(i));
  } else {
    for (int32_t i = 0; i < count; i++, out += s) put<F>(out, fetch(i));
  }
}

template <class Fetch>
inline void write_row(const Fetch& fetch, uint8_t* out, int32_t count, int32_t step, int32_t format) {
  if (count <= 0 || !out) return;
  switch (format) {
    case TELV_COLOR_RGB565: walk<TELV_COLOR_RGB565>(fetch, out, count, step); break;
    case TELV_COLOR_RGB888: walk<TELV_COLOR_RGB888>(fetch, out, count, step); break;
    case TELV_COLOR_ARGB8888: walk<TELV_COLOR_ARGB8888>(fetch, out, count, step); break;
    case TELV_COLOR_RGB565_A8: walk<TELV_COLOR_RGB565_A8>(fetch, out, count, step); break;
    case TELV_COLOR_RGBA8888: walk<TELV_COLOR_RGBA8888>(fetch, out, count, step); break;
    case TELV_COLOR_BGRA8888: walk<TELV_COLOR_BGRA8888>(fetch, out, count, step); break;
    default: break;
  }
}

// Palette entry (blue, green, red, unused) as opaque ARGB.
inline uint32_t pal_argb(const uint8_t* e) {
  return 0xFF000000u | (static_cast<uint32_t>(e[2]) << 16) | (static_cast<uint32_t>(e[1]) << 8) | e[0];
}
// Palette entry as a sample of the 10-bit lanes.
inline uint32_t pal_lanes(const uint8_t* e) {
  return (static_cast<uint32_t>(e[2]) << 20) | (static_cast<uint32_t>(e[1]) << 10) | e[0];
}
// 16-bit pixel components as the 16-bit writer widens them (low bits zero).
inline uint32_t px16_argb(uint32_t v, const TELVI_BMP_DecInfo* st) {
  const uint32_t r = ((v & st->redMask) << st->redShift) >> 8 & 255;
  const uint32_t g = ((v & st->greenMask) << st->greenShift) >> 3 & 255;
  const uint32_t b = (v & st->blueMask) << (st->blueShift + 3) & 255;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Releases a state and clears the decoder info's slot when it holds it.
void release(TELV_DecInfo* d, TELVI_BMP_DecInfo* st);
// The BMP state hung on d, or NULL when the slot is empty or belongs to
// another decoder (a JPEG or PNG decode of the same decoder info).
TELVI_BMP_DecInfo* hung_state(TELV_DecInfo* d, bool* foreign);

}  // namespace bmp
