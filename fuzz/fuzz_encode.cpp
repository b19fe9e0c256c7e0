// Fuzz target: the baseline and progressive encoder over small images of every input format,
// with qualities, strip fields and stored APPn segments taken from the input;
// each pixel buffer is exactly as large as a caller of that format makes it.
// One encode call per input (a byte picks which), so each run is cheap.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jpegenc/enc_alloc.h"
#include "pelm_jpegenc.h"

namespace {

struct Cursor {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
};

// Bytes of a caller's buffer of this format for width x rows pixels.
size_t input_bytes(uint32_t fmt, size_t w, size_t rows) {
  const size_t cw = (w + 1) / 2, ch = (rows + 1) / 2;
  switch (fmt) {
    case TELV_COLOR_RGB565: return 2 * w * rows;
    case TELV_COLOR_RGB888: return 3 * w * rows;
    case TELV_COLOR_I420: case TELV_COLOR_NV21: case TELV_COLOR_NV12: return w * rows + 2 * cw * ch;
    case TELV_COLOR_YUV422P: return w * rows + 2 * cw * rows;
    case TELV_COLOR_GRAY8: return w * rows;
    case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888: return 4 * w * rows;
    case TELV_COLOR_YUV440P: return w * rows + 2 * w * ch;
    case TELV_COLOR_YUV444P: return 3 * w * rows;
    case TELV_COLOR_YUYV: return ((2 * w + 3) & ~static_cast<size_t>(3)) * rows;
    default: return 4 * w * rows;  // formats without a reader: refused before any read
  }
}

// Strips of planar layouts index the whole image; packed and grey strips
// hand over their own rows only.
bool strip_reads_whole_image(uint32_t fmt) {
  switch (fmt) {
    case TELV_COLOR_I420: case TELV_COLOR_YUV422P: case TELV_COLOR_YUV440P: case TELV_COLOR_YUV444P:
    case TELV_COLOR_YUYV: case TELV_COLOR_NV21: case TELV_COLOR_NV12:
      return true;
    default:
      return false;
  }
}

const uint32_t kFormats[] = {TELV_COLOR_RGB565,  TELV_COLOR_RGB888,  TELV_COLOR_I420,    TELV_COLOR_YUV422P,
                             TELV_COLOR_GRAY8,   TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888, TELV_COLOR_YUV440P,
                             TELV_COLOR_YUV444P, TELV_COLOR_YUYV,    TELV_COLOR_NV21,    TELV_COLOR_NV12,
                             TELV_COLOR_ARGB8888, TELV_COLOR_DCT,    TELV_COLOR_CMYK,    TELV_COLOR_NONE};

uint8_t* make_pixels(Cursor* c, size_t n) {
  uint8_t* px = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (!px) return nullptr;
  for (size_t i = 0; i < n; i++) px[i] = c->n ? c->byte() : static_cast<uint8_t>(i * 131u);
  return px;
}

void count_bytes(void* ud, const uint8_t* data, uint32_t n) {
  size_t* total = static_cast<size_t*>(ud);
  *total += n;
  if (n) (void)(data[0] + data[n - 1]);  // the piece must be readable whole
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  Cursor c = {data, size};
  const int32_t w = 1 + (c.byte() & 63);
  const int32_t h = 1 + (c.byte() & 63);
  const uint32_t fmt = kFormats[c.byte() % (sizeof kFormats / sizeof kFormats[0])];
  const int32_t quality = static_cast<int8_t>(c.byte());  // -128..127: out-of-range too
  const uint8_t flags = c.byte();
  const int32_t fullExtra = static_cast<int8_t>(c.byte());
  const int32_t firstRow = static_cast<int8_t>(c.byte());
  const uint8_t capByte = c.byte();
  const uint8_t segByte = c.byte();
  // For one input in eight the k-th allocation of each encode call fails
  // (leaks on the failure paths show then).
  const uint8_t failByte = c.byte();
  const uint32_t failAt = (failByte & 0xE0) == 0xE0 ? 1u + (failByte & 0x1F) : 0u;
  const uint8_t call = c.byte() % 5;

  RawInfo raw;
  memset(&raw, 0, sizeof raw);
  raw.width = w;
  raw.height = h;
  raw.colorFormat = fmt;
  raw.stripMode = flags & 1;
  raw.notFirstStrip = (flags >> 1) & 1;
  raw.notLastStrip = (flags >> 2) & 1;
  raw.stripFirstRow = raw.stripMode ? firstRow : 0;
  raw.fullHeight = raw.stripMode ? h + (raw.stripFirstRow > 0 ? raw.stripFirstRow : 0) + fullExtra : 0;
  raw.layoutFormat = (flags & 0x80) ? TELV_COLOR_DCT : 0;
  raw.progressive = (flags >> 4) & 1;

  // A stored APP1 (with an orientation patch) and an APP14, from the input.
  AppSegmentStore* store = nullptr;
  uint8_t seg[64];
  if (flags & 8) {
    store = static_cast<AppSegmentStore*>(calloc(1, sizeof(AppSegmentStore)));
    if (!store) return 0;
    const int32_t len = 2 + (segByte & 31);
    for (int32_t i = 0; i < len; i++) seg[i] = c.byte();
    store->present = 1;
    store->patchApp1 = segByte >> 7;
    store->patchOffset = c.byte();
    store->patchLength = static_cast<uint32_t>(len);
    store->littleEndian = (segByte >> 6) & 1;
    store->writeJfifApp0 = (segByte >> 5) & 1;
    store->adobeType = c.byte() % 4;
    store->slots[1].segmentCount = 1 + (segByte & 1);
    store->slots[1].segments[0].data = seg;
    store->slots[1].segments[0].length = len;
    store->slots[1].segments[1].data = seg;
    store->slots[1].segments[1].length = (segByte & 2) ? 1 : len;  // an unwritable one too
    store->slots[14].segmentCount = 1;
    store->slots[14].segments[0].data = seg;
    store->slots[14].segments[0].length = len;
    raw.appSegments = store;
  }

  const size_t wholeRows =
      raw.stripMode && strip_reads_whole_image(fmt) && raw.fullHeight > 0 ? static_cast<size_t>(raw.fullHeight)
                                                                          : static_cast<size_t>(h);
  const Cursor pixelStart = c;

  // Buffer calls (they honour the strip fields).
  if (call < 2) {
    Cursor pc = pixelStart;
    uint8_t* px = make_pixels(&pc, input_bytes(fmt, static_cast<size_t>(w), wholeRows));
    if (px) {
      raw.pixels = px;
      int32_t cap = capByte & 0x80 ? 0 : (capByte & 0x7F) * 40;
      const int32_t options[3] = {quality, static_cast<int8_t>(capByte), fullExtra};
      if (call == 1) cap = capByte & 0x40 ? 0 : (capByte & 0x3F) * 3;
      uint8_t* buf = cap ? static_cast<uint8_t*>(malloc(static_cast<size_t>(cap))) : nullptr;
      enc_test_fail_allocation(failAt);
      const int32_t rc = call == 0 ? zel_enc_jpeg_to_buffer(&raw, &buf, &cap, quality)
                                   : zel_enc_jpeg_to_buffer_ex(&raw, &buf, &cap, options);
      enc_test_fail_allocation(0);
      if (rc == 1 && cap > 0) (void)(buf[0] + buf[cap - 1]);
      free(buf);
      free(px);
    }
  }

  // Full-buffer and stream calls (no strips: the image is h rows).
  if (call >= 2) {
    Cursor pc = pixelStart;
    uint8_t* px = make_pixels(&pc, input_bytes(fmt, static_cast<size_t>(w), static_cast<size_t>(h)));
    if (px) {
      raw.pixels = px;
      EncOutputDesc g = {ENC_DEST_GROWABLE, nullptr, static_cast<uint8_t*>(call == 2 ? malloc(16) : nullptr), 16};
      if (g.buffer) {
        enc_test_fail_allocation(failAt);
        if (zel_enc_jpeg_to_buffer_full_buffer(&raw, &g, quality) == 1 && g.size) (void)(g.buffer[g.size - 1]);
        free(g.buffer);
      }
      // A fixed caller buffer: never written past its size.
      const uint32_t fixedCap = static_cast<uint32_t>(capByte) * 8;
      uint8_t* fixed = call == 3 ? static_cast<uint8_t*>(malloc(fixedCap ? fixedCap : 1)) : nullptr;
      if (fixed) {
        EncOutputDesc f = {ENC_DEST_FIXED, nullptr, fixed, fixedCap};
        const int32_t options[3] = {quality, 0, 0};
        enc_test_fail_allocation(failAt);
        if (zel_enc_jpeg_to_buffer_ex_full_buffer(&raw, &f, options) == 1) {
          if (f.buffer != fixed || f.size > fixedCap) abort();
        } else if (f.buffer != fixed || f.size != fixedCap) {
          abort();  // a failed call leaves the caller's descriptor as it was
        }
        free(fixed);
      }
      if (call == 4) {
        size_t total = 0;
        enc_test_fail_allocation(failAt);
        zel_enc_jpeg_to_stream(&raw, count_bytes, quality, &total);
      }
      enc_test_fail_allocation(0);
      free(px);
    }
  }
  free(store);
  return 0;
}
