// BMP test helpers: a small writer of our own for exact fixtures (every
// depth, masks, palettes, RLE, both storage orders, header variants), the
// pixels each fixture should decode to, and one decode through any public
// path and input kind.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pelm_bmp.h"
#include "support/test_util.h"

namespace pt {

struct BmpOpts {
  bool topDown = false;
  uint32_t compression = 0;
  uint32_t infoSize = 40;       // written into the info-header size field
  uint32_t gap = 0;             // bytes between the tables and the pixel rows
  bool masks = false;           // write three masks after the 40-byte header
  uint32_t m[3] = {0, 0, 0};
  int32_t paletteEntries = -1;  // -1: the full 2^bits (depths <= 8)
};

// A synthetic BMP and what it decodes to: truth[y * w + x] is the ARGB word
// of image pixel (x, y) from the top, alpha 255; alpha4 the fourth bytes of
// a 32-bit file.
struct BmpFixture {
  Bytes file;
  int w = 0, h = 0, bits = 0;
  std::vector<uint32_t> truth;
  std::vector<uint8_t> alpha4;
};

// Random pixels at `bits` (1, 4, 8, 16 with `masks` sets 565/444/555, 24,
// 32), written uncompressed. For 16 bits mask 0 = 555 without masks.
BmpFixture bmp_random(int w, int h, int bits, uint32_t seed, const BmpOpts& o = BmpOpts(), int maskSet = 0);
// Header + tables + the given stored bytes (rows in storage order, or RLE).
Bytes bmp_assemble(int w, int h, int bits, const Bytes& palette, const Bytes& data, const BmpOpts& o);

enum class BmpPath { OneShot, Iter, IterLine, Skia, Line };
enum class BmpInput { Memory, Path, File, Callback };

struct BmpRun {
  BmpPath path = BmpPath::OneShot;
  BmpInput input = BmpInput::Memory;
  int32_t format = 1;
  uint32_t options = 0;
  int32_t rows = 7;             // IterLine / Line rows per call
  int32_t pieces = 0;           // callbacks: largest piece per read (0: all)
};

// Decodes into a buffer of the box size (plus guard bytes checked after the
// call); out holds the box bytes. Returns the last call's result; on a
// guard-byte write returns -1. Line decodes concatenate the strips.
int bmp_decode(const Bytes& file, const BmpRun& run, int32_t boxW, int32_t boxH, Bytes* out,
               uint8_t fill = 0xA5, int32_t* fittedW = nullptr, int32_t* fittedH = nullptr);

// ARGB word to the bytes of a BMP output format.
void bmp_pack(uint32_t argb, int32_t format, uint8_t* o);
int bmp_format_bytes(int32_t format);

}  // namespace pt
