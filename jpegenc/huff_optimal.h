// jpegenc/huff_optimal.h — optimal Huffman code lengths from symbol counts
// (the classic two-smallest merge with a reserved all-ones code point),
// limited to 16 bits; shared by the progressive coder and the table
// optimiser of the PelmJPEG encoder.
#pragma once
#include <stdint.h>

// Builds a DHT table (bits[0..16], values in code order) for symbols
// 0..255 with the given counts. A symbol with a zero count gets no code;
// when no symbol was counted symbol 0 gets one, so the table is never empty.
// Returns the number of symbols coded (1..256).
int32_t huff_build_optimal(const uint64_t counts[256], uint8_t bits[17], uint8_t values[256]);
