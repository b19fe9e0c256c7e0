// Internal helpers shared by the PNG decoder's files (not exported).
#pragma once
#include <cstdint>

#include "pelm_png.h"

// Largest image side we accept, as the type detector does: anything larger
// is a corrupt or hostile header rather than an image.
constexpr uint32_t kPngMaxSide = 1u << 24;
// Largest single allocation of a decode; sizes are computed in 64 bits and
// checked against it before allocating, so 32-bit targets cannot wrap.
constexpr uint64_t kPngMaxAlloc = 1ull << 30;

// Adam7 geometry of passes 1..7 (index 0 unused).
struct PngPass {
  uint8_t col0, colStep, row0, rowStep;
};
extern const PngPass kPngAdam7[8];

// Allocation through the OS layer with the 64-bit bound; NULL when refused.
void* png_alloc(uint64_t bytes, bool clear);

// Fetches the whole decoder state from a decoder info (NULL without one).
inline TELVI_PNGInfo* png_state(TELV_DecInfo* d) { return static_cast<TELVI_PNGInfo*>(d->imageDecoder); }

// Bytes per output pixel of a format, 0 for formats the decoder does not write.
uint32_t png_format_bytes(TELV_ColorFormat f);

// Converts one source row (row data at info->currentRow, width pixels of
// the current pass) into red, green, blue, alpha bytes at rgba.
void png_unpack_row(const TELVI_PNGInfo* info, uint32_t width, uint8_t* rgba);
// True when pixels of this image can be other than opaque.
inline bool png_blends(const TELVI_PNGInfo* info) { return info->hasAlpha || (info->chunkFlags & 0x1000u); }

// Stores one red, green, blue, alpha pixel in a format, blending formats 0
// and 1 over the old value when blend is set.
void png_store_pixel(TELV_ColorFormat f, bool blend, uint8_t* dst, const uint8_t* rgba);

// Row stores of red, green, blue, alpha pixels into one output format,
// chosen once per call: consecutive source pixels, or the source pixel of
// every output pixel through a column map. step is the byte step between
// output pixels. NULL for formats the decoder does not write.
using PngRunStrideFn = void (*)(const uint8_t* rgba, uint32_t n, uint8_t* dst, int64_t step);
using PngRunMapFn = void (*)(const uint8_t* rgba, const uint32_t* map, uint32_t n, uint8_t* dst, int64_t step);
PngRunStrideFn png_run_stride(TELV_ColorFormat f, bool blend);
PngRunMapFn png_run_map(TELV_ColorFormat f, bool blend);
// Packed word of the intermediate image: red 31-24, green, blue, alpha 7-0.
inline uint32_t png_pack(const uint8_t* px) {
  return (static_cast<uint32_t>(px[0]) << 24) | (static_cast<uint32_t>(px[1]) << 16) |
         (static_cast<uint32_t>(px[2]) << 8) | px[3];
}

// Moves a stream back to its start: callback streams without a reset
// callback go back by a relative skip. 0 on success.
int32_t png_rewind(TELV_IoStream* s);
