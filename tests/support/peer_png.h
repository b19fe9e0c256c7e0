// PNG fixtures and oracles for the PNG decoder tests: files written by
// libpng (every colour type, depth, filter, interlace, tRNS form), raw
// samples read back by libpng, the test's own conversion of those samples
// to output pixels, and the expected buffer of a fitted, turned decode.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace pt {

struct PngSpec {
  int w = 1, h = 1, colorType = 2, depth = 8, interlace = 0;
  int filter = -1;            // -1 libpng's choice, 0..4 forced, 5 all five adaptively
  int level = 6, strategy = 0;  // zlib
  std::vector<uint16_t> samples;  // raw samples, channels per pixel, row after row
  std::vector<uint8_t> palette;   // colour type 3: 3 bytes per entry
  std::vector<uint8_t> trnsAlpha; // colour type 3 tRNS
  bool trnsKey = false;           // grey / RGB tRNS
  uint16_t key[3] = {0, 0, 0};
};

int png_channels(int colorType);
// Random raw samples for spec (palette indices below paletteSize).
void png_random_samples(PngSpec* s, uint32_t seed, int paletteSize = 0);
Bytes png_write(const PngSpec& s);

// libpng's raw decode: samples (unpacked, 16-bit kept), plus PLTE and tRNS.
struct PngRaw {
  int w = 0, h = 0, colorType = 0, depth = 0, interlace = 0, channels = 0;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> trnsAlpha;
  bool hasKey = false;
  uint16_t key[3] = {0, 0, 0};
  bool hasTrns = false;
};
bool png_read_raw(const Bytes& png, PngRaw* out);

// The test's own conversion: red, green, blue, alpha per pixel (sub-byte
// grey widened by repeating its bits, 16-bit samples to their high byte,
// key hits alpha 0, palette alpha from tRNS).
std::vector<uint8_t> png_reference_rgba(const PngRaw& raw);
// libpng's own 8-bit RGBA of a file: palette and sub-byte grey expanded,
// 16-bit samples stripped to their high byte, grey to RGB, tRNS to alpha,
// opaque filler.
bool png_libpng_rgba(const Bytes& png, std::vector<uint8_t>* out);
// True when pixels of this image may be other than opaque.
bool png_reference_blends(const PngRaw& raw);

// Stores one pixel in a library output format (0, 1, 5, 6, 7, 8), blending
// formats 0 and 1 when blend is set, by the library's documented formula.
void png_put_pixel(int fmt, bool blend, uint8_t* dst, const uint8_t* rgba);
int png_format_bytes_ref(int fmt);

// Expected buffer of a decode into a box (boxW x boxH pixels, or the fitted
// size with option 0x100), starting from `background`.
struct PngGeometry {
  int boxW = 0, boxH = 0;
  uint32_t options = 0;  // rotation bits 2-3, fit field 0x700
  int fmt = 7;
};
// Fills fw/fh with the fitted size; returns false when it is 0.
bool png_expected(const PngRaw& raw, const PngGeometry& g, const std::vector<uint8_t>& background,
                  std::vector<uint8_t>* out, int* fw, int* fh);

// zlib stream of data at a level and strategy; flushEvery > 0 ends a
// deflate block every that many input bytes (Z_FULL_FLUSH).
Bytes zlib_compress(const Bytes& data, int level, int strategy, size_t flushEvery = 0);
// A PNG around a ready zlib stream, cut into IDAT chunks of idatSize bytes.
Bytes png_wrap(int w, int h, int colorType, int depth, int interlace, const Bytes& zstream, size_t idatSize,
               const std::vector<uint8_t>& extraBeforeIdat = {});
// One chunk with its CRC.
Bytes png_chunk(const char* type, const Bytes& data);

}  // namespace pt
