// Bit reading of the progressive scan decoders: an in-chunk fill that reads
// exactly the bytes the byte-wise slow fill would (same buffer, same count,
// same position afterwards) without leaving the inner loop, and the symbol
// and value steps built on it. Markers, the chunk's end, a pending marker
// and read errors go to SlowFill, so what the decoders do on such input is
// unchanged.
#ifndef PELM_JPEGDEC_PROG_BITS_H
#define PELM_JPEGDEC_PROG_BITS_H

#include <stdint.h>

#include "jpegdec/entropy/entropy_bits.h"

namespace telvj_prog {

using telvj_bits::Bits;

// One fill reads at most four data bytes, each at most two raw bytes
// (0xFF 0x00): with this many in the chunk nothing is read past it.
constexpr int32_t kInlineFillBytes = 8;

// The out-of-line steps work on a copy, so that the decoders' own bit state
// never has its address taken and can stay in registers.
inline bool SlowFillCopy(Bits& b, int32_t need) {
  Bits t = b;
  const bool ok = telvj_bits::SlowFill(t, need);
  b = t;
  return ok;
}

// A code longer than the bits looked at (telvj_bits::DecodeLong<false>): the
// symbol, or -1 when the input failed.
int32_t DecodeLongCopy(Bits* b, const TELVJ_DerivedTbl* t, int32_t minBits);

inline bool DecodeLong(Bits& b, const TELVJ_DerivedTbl* t, int32_t minBits, int32_t* sym) {
  Bits c = b;
  const int32_t v = DecodeLongCopy(&c, t, minBits);
  b = c;
  *sym = v;
  return v >= 0;
}

// Fills towards 25 bits as SlowFill(b, need) does; false where it fails.
inline bool Fill(Bits& b, int32_t need) {
  // Held counts outside 0..24 (never met by the decoders) and a pending
  // marker go the byte-wise way.
  if (b.left < kInlineFillBytes || b.bits < 0 || b.st->unreadMarker != 0) return SlowFillCopy(b, need);
  if (b.bits > 24) return SlowFillCopy(b, need);
  const uint32_t word = (uint32_t{b.next[0]} << 24) | (uint32_t{b.next[1]} << 16) |
                        (uint32_t{b.next[2]} << 8) | uint32_t{b.next[3]};
  const uint32_t inv = ~word;
  if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
    // No 0xFF among the next four bytes: the whole bytes that bring the
    // count to 25 or more, in one step.
    const int32_t n = (32 - b.bits) >> 3;  // 1..4 for 0..24 bits held
    b.buf = ((b.buf << 1) << (8 * n - 1)) | (word >> (32 - 8 * n));
    b.bits += 8 * n;
    b.next += n;
    b.left -= n;
    return true;
  }
  while (b.bits < 25) {
    uint32_t c = b.next[0];
    if (c == 0xFF) {
      if (b.next[1] != 0) return SlowFillCopy(b, need);  // fill bytes or a marker
      b.next += 2;
      b.left -= 2;
    } else {
      ++b.next;
      --b.left;
    }
    b.buf = (b.buf << 8) | c;
    b.bits += 8;
  }
  return true;
}

inline bool Need(Bits& b, int32_t n) { return b.bits >= n || Fill(b, n); }

// As telvj_bits::DecodeSymbol<false>, filling in line.
inline bool DecodeSymbol(Bits& b, const TELVJ_DerivedTbl* t, int32_t* sym) {
  if (b.bits < 8) {
    if (!Fill(b, 0)) return false;
    if (b.bits < 8) return DecodeLong(b, t, 1, sym);
  }
  const int32_t look = t->lookup[telvj_bits::Peek(b, 8)];
  const int32_t l = look >> 8;
  if (l <= 8) {
    b.bits -= l;
    *sym = look & 0xFF;
    return true;
  }
  return DecodeLong(b, t, 9, sym);
}

inline bool DecodeValue(Bits& b, int32_t s, int32_t* v) {
  if (!Need(b, s)) return false;
  *v = telvj_bits::Extend(telvj_bits::Take(b, s), s);
  return true;
}

inline bool DecodeDcDiff(Bits& b, const TELVJ_DerivedTbl* dc, int32_t* diff) {
  int32_t s;
  if (!DecodeSymbol(b, dc, &s)) return false;
  s &= 15;
  *diff = 0;
  if (s) return DecodeValue(b, s, diff);
  return true;
}

}  // namespace telvj_prog

#endif
