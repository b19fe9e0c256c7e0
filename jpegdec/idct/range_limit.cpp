// The sample clamp tables: the 1408-byte range-limit table read by the
// converters and the table-driven IDCTs, and its video-range twin.
#include <cstring>

#include "jpegdec/jpegdec.h"

// Layout relative to base + 256: -256..-1 -> 0, 0..255 -> itself,
// 256..639 -> 255, 640..1023 -> 0, 1024..1151 -> 0..127. The IDCTs index
// entry + 128 with a 10-bit mask, so centred results of -128..127 land on
// 0..255 and overflow in either direction on 255 or 0.
void TELVJ_BuildRangeLimitTable(uint8_t* base) {
  uint8_t* t = base + TELVJ_RANGE_LIMIT_OFFSET;
  std::memset(base, 0, TELVJ_RANGE_LIMIT_OFFSET);               // -256 .. -1
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i); // 0 .. 255
  std::memset(t + 256, 255, 384);                               // 256 .. 639
  std::memset(t + 640, 0, 384);                                 // 640 .. 1023
  for (int i = 0; i < 128; ++i) t[1024 + i] = static_cast<uint8_t>(i);
}

// The video-range twin maps samples into 23..233 around 128.
void TELVJ_BuildVideoRangeTable(uint8_t* base) {
  uint8_t* t = base + TELVJ_RANGE_LIMIT_OFFSET;
  for (int i = -256; i <= 15; ++i) t[i] = 23;
  for (int i = 16; i <= 240; ++i) t[i] = static_cast<uint8_t>(((120 * (i - 128)) / 128) - 128);
  for (int i = 241; i <= 624; ++i) t[i] = 233;
  // Tail in the layout the table-driven IDCTs expect: positive overflow,
  // negative overflow, then the values of entries 0 .. 127.
  for (int i = 625; i < 640; ++i) t[i] = 233;
  for (int i = 640; i < 1024; ++i) t[i] = 23;
  for (int i = 1024; i < 1152; ++i) t[i] = t[i - 1024];
}

