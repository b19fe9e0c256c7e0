// pelm/tables/header_build.cpp — stand-alone baseline JPEG headers for entropy-coded
// data held without one: a JFIF header at a quality, and the header of a
// raw-buffer re-compression rebuilt from its result record.
#include <string.h>

#include "jpegenc/jpegenc.h"
#include "pelm/tables/qtables.h"
#include "pelm_optimizer.h"

namespace {

constexpr uint32_t kMakeHeaderSize = 609;

bool SizeFits(int32_t v) { return v >= 1 && v <= 65535; }

uint8_t* Put(uint8_t* p, const uint8_t* bytes, size_t n) {
  memcpy(p, bytes, n);
  return p + n;
}

// SOF0 of a three-component 2x2 / 1x1 / 1x1 frame, luma on table 0.
uint8_t* PutSof0(uint8_t* p, int32_t width, int32_t height) {
  const uint8_t sof[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(height >> 8),
                           static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                           static_cast<uint8_t>(width), 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
                           0x01};
  return Put(p, sof, sizeof(sof));
}

// DQT of one 8-bit table given in zigzag order.
uint8_t* PutDqt(uint8_t* p, uint8_t slot, const uint8_t* zigzag) {
  const uint8_t head[5] = {0xFF, 0xDB, 0x00, 0x43, slot};
  p = Put(p, head, sizeof(head));
  return Put(p, zigzag, 64);
}

// The four standard DHT segments: luma DC, luma AC, chroma DC, chroma AC.
uint8_t* PutStandardDht(uint8_t* p) {
  static const uint8_t kClassAndSlot[4] = {0x00, 0x10, 0x01, 0x11};
  for (int t = 0; t < 4; t++) {
    const uint8_t* bits = kEncStdHuffBits[t];
    uint32_t symbols = 0;
    for (int k = 1; k <= 16; k++) symbols += bits[k];
    const uint32_t length = 2 + 1 + 16 + symbols;
    const uint8_t head[5] = {0xFF, 0xC4, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                             kClassAndSlot[t]};
    p = Put(p, head, sizeof(head));
    p = Put(p, bits + 1, 16);
    p = Put(p, kEncStdHuffValues[t], symbols);
  }
  return p;
}

}  // namespace

uint32_t makeHeader(uint8_t* out, uint32_t capacity, int32_t width, int32_t height, int32_t quality) {
  if (!out || capacity < kMakeHeaderSize) return 0;
  // Quality 0 has no scale; a frame size must fit its 16-bit fields.
  if (quality == 0 || !SizeFits(width) || !SizeFits(height)) return 0;
  const int64_t scale = quality < 50 ? 5000 / quality : 200 - 2 * static_cast<int64_t>(quality);
  uint8_t tables[2][64];
  const uint8_t* base[2] = {kEncStdLumaQuant, kEncStdChromaQuant};
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i++) {
      int64_t v = (base[t][kNaturalOrder[i]] * scale + 50) / 100;
      if (v > 255) v = 255;
      if (v < 1) v = 1;
      tables[t][i] = static_cast<uint8_t>(v);
    }
  static const uint8_t kSoiApp0[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                       0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  uint8_t* p = Put(out, kSoiApp0, sizeof(kSoiApp0));
  p = PutSof0(p, width, height);
  p = PutDqt(p, 0, tables[0]);
  p = PutDqt(p, 1, tables[1]);
  p = PutStandardDht(p);
  return static_cast<uint32_t>(p - out);
}

// The second word is not a capacity: callers pass anything there, and the
// buffer must hold the 591 (or 159) bytes.
uint32_t generateHeader(uint8_t** out, uint32_t /*unused*/, PelmResult result) {
  if (!out || !*out) return 0;
  if (result.tableIndex < 0 || result.tableIndex > 24) return 0;
  if (!SizeFits(result.width) || !SizeFits(result.height)) return 0;
  const uint32_t type = result.tableType == 1 ? 1 : 2;
  uint8_t tables[2][64];
  for (uint32_t half = 0; half < 2; half++)
    for (int i = 0; i < 64; i++) {
      const uint32_t pos = kNaturalOrder[i];
      const uint32_t fam = getTableValue(type, static_cast<uint32_t>(result.tableIndex), pos, half);
      // The fine luma table bounds both halves from below.
      tables[half][i] = static_cast<uint8_t>(fam > kPelmFineLuma[pos] ? fam : kPelmFineLuma[pos]);
    }
  static const uint8_t kSoi[2] = {0xFF, 0xD8};
  uint8_t* start = *out;
  uint8_t* p = Put(start, kSoi, sizeof(kSoi));
  p = PutSof0(p, result.width, result.height);
  p = PutDqt(p, 0, tables[0]);
  p = PutDqt(p, 1, tables[1]);
  if (!result.huffOptimised) p = PutStandardDht(p);
  return static_cast<uint32_t>(p - start);
}
