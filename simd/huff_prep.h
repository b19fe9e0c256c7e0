// simd/huff_prep.h — a quantised block made ready for the baseline Huffman
// coder: per coefficient its bit count and value bits, and which positions
// are non-zero in zigzag order. Portable version and NEON version of equal
// bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The MCU coder then walks the non-zero positions and needs per coefficient
// only a table entry and two loads.
struct alignas(16) HuffPrepBlock {
  // Value bits by natural index: x when x > 0, x - 1 in its low size bits
  // when x < 0, 0 for 0. x is first limited to -1023..1023 (the AC range of
  // 8-bit samples; index 0, the DC, is coded from the block itself).
  uint16_t bits[64];
  // Bit count of |x| by zigzag position (0..10).
  uint8_t size[64];
  // Byte offset of zigzag position k's value bits in bits (2 x its natural
  // index), beside the sizes so that one base register reaches both.
  uint8_t offset[64];
  // Zigzag positions 0..31 (mask[0]) and 32..63 (mask[1]), the lower
  // position in the higher bit: position p sets bit 31 - (p & 31). Set
  // where the limited value is not 0.
  uint32_t mask[2];
};

// The NEON version stores both byte arrays from one stepped pointer.
static_assert(offsetof(HuffPrepBlock, offset) == offsetof(HuffPrepBlock, size) + 64, "offset follows size");


void huff_prepare_c(const int16_t* block, HuffPrepBlock* out);
#if defined(__ARM_NEON)
void huff_prepare_neon(const int16_t* block, HuffPrepBlock* out);
#endif

// The version of this build: NEON where available, else portable.
inline void huff_prepare(const int16_t* block, HuffPrepBlock* out) {
#if defined(__ARM_NEON)
  huff_prepare_neon(block, out);
#else
  huff_prepare_c(block, out);
#endif
}
