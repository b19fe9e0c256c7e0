// pelm/encode/convert_rgb16.cpp — RGBA4444, RGB565 and palette-index images to
// I420 with 8-bit weights: chroma from the right-hand pixel of each pair,
// on the calling thread below 1200 rows, else in 32-row strips.
#include <stdint.h>
#include <string.h>

#include "pelm/encode/convert_strips.h"
#include "pelm_convert.h"

namespace {

// Each pixel format is a small type whose static at() widens one pixel to Rgb, and strip_rows is
// instantiated per format, so the plane logic exists once. A public entry goes through run, which
// checks the arguments and hands a worker function to the shared single or strip driver; the
// driver fills a YuvStripTask and calls the worker back with it. Palette entries first copy the
// palette to a stack table that the tasks point at. The value here is the image height that
// switches to strips, not the height of a strip.
constexpr int32_t kStripRows = 1200;
// One entry for each value an index byte can hold, and the longest palette accepted.
constexpr int32_t kPaletteEntries = 256;

// Widened 8-bit channels of one pixel.
struct Rgb {
  uint32_t r, g, b;
};

// Fields widened by a left shift alone: full intensity is 240 (4 bits),
// 248 (5 bits) or 252 (6 bits).
struct Rgba4444 {
  static constexpr int kBytes = 2;
  // The low byte comes first, red sits in the top nibble and the lowest nibble is dropped: bytes
  // 0x34, 0x12 give v = 0x1234 and r, g, b = 0x10, 0x20, 0x30.
  static Rgb at(const uint8_t* row, uint32_t i, const uint32_t*) {
    const uint32_t v = row[2 * i] | static_cast<uint32_t>(row[2 * i + 1]) << 8;
    return {((v >> 12) & 15) << 4, ((v >> 8) & 15) << 4, ((v >> 4) & 15) << 4};
  }
};
struct Rgb565 {
  static constexpr int kBytes = 2;
  // Red needs no mask because v has only 16 bits: bytes 0x00, 0xF8 give v = 0xF800 and r = 31 << 3
  // = 248.
  static Rgb at(const uint8_t* row, uint32_t i, const uint32_t*) {
    const uint32_t v = row[2 * i] | static_cast<uint32_t>(row[2 * i + 1]) << 8;
    return {(v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3};
  }
};
struct PaletteIndex {
  static constexpr int kBytes = 1;
  // Red is the low byte of an entry and bits 24 to 31 are ignored. The index is not checked, so
  // palette must have 256 entries.
  static Rgb at(const uint8_t* row, uint32_t i, const uint32_t* palette) {
    const uint32_t e = palette[row[i]];
    return {e & 255, (e >> 8) & 255, (e >> 16) & 255};
  }
};

// (77R + 150G + 29B) >> 8 and the two chroma rows, the floor shift of a
// negative sum taken as ((sum + 128 * 256) >> 8) on a non-negative one.
inline uint8_t y8(Rgb p) { return static_cast<uint8_t>((77 * p.r + 150 * p.g + 29 * p.b) >> 8); }
// No clamp is needed: r = g = 255 with b = 0 leaves 128, which shifts to 0, and b = 255 alone
// gives 65408 >> 8 = 255. The negative weights add up to 128, so grey gives exactly 128.
inline uint8_t cb8(Rgb p) {
  return static_cast<uint8_t>((128 * p.b + 32768 - 43 * p.r - 85 * p.g) >> 8);
}
inline uint8_t cr8(Rgb p) {
  return static_cast<uint8_t>((128 * p.r + 32768 - 107 * p.g - 21 * p.b) >> 8);
}

// Moves the task's own source pointer and plane cursors as it goes, so a record serves for one
// run. Row parity counts from the strip's first row, which must therefore be an even image row.
template <class Fmt>
void strip_rows(YuvStripTask* t) {
  const uint32_t w = static_cast<uint32_t>(t->width);
  const uint32_t cw = (w + 1) / 2;
  // Rows are taken as tightly packed; srcStride is not consulted.
  const size_t rowBytes = static_cast<size_t>(Fmt::kBytes) * w;
  uint8_t** const* planes = t->planes->cell;
  const uint32_t* pal = t->palette;
  for (int32_t r = 0; r < t->rows; r++) {
    const uint8_t* row = t->srcRow;
    uint8_t* y = *planes[0];
    for (uint32_t i = 0; i < w; i++) y[i] = y8(Fmt::at(row, i, pal));
    // Chroma comes from the upper row of each pair. An odd row count still gets its last chroma
    // row: 5 rows use rows 0, 2 and 4.
    if ((r & 1) == 0) {
      uint8_t* u = *planes[1];
      uint8_t* v = *planes[2];
      // Pixel 2j + 1 of each pair; with an odd width the last pixel alone.
      for (uint32_t j = 0; j < cw; j++) {
        // With w = 5 the sampled pixels are 1, 3 and 4; with w = 1 it is pixel 0.
        const uint32_t i = 2 * j + 1 < w ? 2 * j + 1 : w - 1;
        const Rgb p = Fmt::at(row, i, pal);
        u[j] = cb8(p);
        v[j] = cr8(p);
      }
      *planes[1] += cw;
      *planes[2] += cw;
    }
    *planes[0] += w;
    t->srcRow += rowBytes;
  }
}

// The caller's palette copied into 256 entries, those past its length
// black, so that no byte of the image reads outside it.
bool bounded_palette(const uint32_t* palette, int32_t length, uint32_t* out) {
  // This bound on length is what keeps the copy below inside out.
  if (palette == nullptr || length < 1 || length > kPaletteEntries) return false;
  memset(out, 0, kPaletteEntries * sizeof(uint32_t));
  memcpy(out, palette, static_cast<size_t>(length) * sizeof(uint32_t));
  return true;
}

template <class Fmt>
bool args_ok(int32_t w, int32_t h, const uint8_t* src, uint8_t* dst) {
  return i420_args_ok(w, h, Fmt::kBytes, static_cast<int64_t>(Fmt::kBytes) * w, src, dst);
}

// Arguments that fail the check return silently with dst untouched. The stride is computed in 64
// bits, so a large width cannot overflow it.
template <class Fmt>
void run(YuvStripFn fn, bool strips, int32_t w, int32_t h, const uint8_t* src, uint8_t* dst,
         const uint32_t* palette) {
  if (!args_ok<Fmt>(w, h, src, dst)) return;
  const int64_t stride = static_cast<int64_t>(Fmt::kBytes) * w;
  if (strips)
    i420_run_strips(fn, w, h, stride, src, dst, palette, &kYuvStripEnv);
  else
    i420_run_single(fn, w, h, stride, src, dst, palette);
}

}  // namespace

void _rgba4444_to_yuv420_tp(YuvStripTask* task) {
  if (strip_task_ok(task)) strip_rows<Rgba4444>(task);
}
void _rgb565_to_yuv420_tp(YuvStripTask* task) {
  if (strip_task_ok(task)) strip_rows<Rgb565>(task);
}
// strip_task_ok does not look at the palette, which this format dereferences for each pixel.
void _index_to_yuv420_tp(YuvStripTask* task) {
  if (strip_task_ok(task) && task->palette != nullptr) strip_rows<PaletteIndex>(task);
}

void _rgba4444_to_yuv420_sg(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  run<Rgba4444>(_rgba4444_to_yuv420_tp, false, width, height, src, dst, nullptr);
}
void _rgba4444_to_yuv420_tps(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  run<Rgba4444>(_rgba4444_to_yuv420_tp, true, width, height, src, dst, nullptr);
}
// At 1200 rows the driver makes (1200 + 16) / 32 = 38 strips, the last one 16 rows high.
void rgba4444_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  run<Rgba4444>(_rgba4444_to_yuv420_tp, height >= kStripRows, width, height, src, dst, nullptr);
}

void _rgb565_to_yuv420_sg(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  run<Rgb565>(_rgb565_to_yuv420_tp, false, width, height, src, dst, nullptr);
}
void _rgb565_to_yuv420_tps(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  run<Rgb565>(_rgb565_to_yuv420_tp, true, width, height, src, dst, nullptr);
}
void rgb565_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  run<Rgb565>(_rgb565_to_yuv420_tp, height >= kStripRows, width, height, src, dst, nullptr);
}

void _index_to_yuv420_sg(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst,
                         const uint32_t* palette, int32_t paletteLength) {
  uint32_t table[kPaletteEntries];
  if (!bounded_palette(palette, paletteLength, table)) return;
  run<PaletteIndex>(_index_to_yuv420_tp, false, width, height, src, dst, table);
}
void _index_to_yuv420_tps(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst,
                          const uint32_t* palette, int32_t paletteLength) {
  // The strip tasks keep a pointer to this table, so it has to stay in scope until run returns.
  uint32_t table[kPaletteEntries];
  if (!bounded_palette(palette, paletteLength, table)) return;
  run<PaletteIndex>(_index_to_yuv420_tp, true, width, height, src, dst, table);
}
void index_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst, const uint32_t* palette,
                     int32_t paletteLength) {
  // Both branches copy the palette themselves, so it is passed on unchecked here.
  if (height >= kStripRows)
    _index_to_yuv420_tps(width, height, src, dst, palette, paletteLength);
  else
    _index_to_yuv420_sg(width, height, src, dst, palette, paletteLength);
}
