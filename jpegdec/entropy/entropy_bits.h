// Inline bit reading shared by the MCU decoders: the working copy of the
// entropy state, the fast (word-wise, in-chunk) and slow (byte-wise,
// refilling, marker-recording) fills, symbol and value decoding and the
// AC-skip walk.
#ifndef PELM_JPEGDEC_ENTROPY_BITS_H
#define PELM_JPEGDEC_ENTROPY_BITS_H

#include <stdint.h>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"

namespace telvj_bits {

// The fast path may read this many bytes for one block of adversarial data
// (63 codes of 16 bits with 15 value bits each, every byte stuffed, plus the
// look-ahead); it is taken for a block only with that many bytes in the chunk,
// so it never reads past the bytes the reader holds.
constexpr int32_t kFastGuard = 512;

// Local copy of the entropy state of one MCU; written back only when the MCU
// is complete.
struct Bits {
  uint32_t buf;
  int32_t bits;  // valid low bits of buf; negative: bits owed by a skip entry
  const uint8_t* next;
  int32_t left;
  TELVJ_DecoderInfo* st;
  TELVJ_HuffDecoder* hd;
};

inline void Load(Bits& b, TELVJ_DecoderInfo* st) {
  b.st = st;
  b.hd = st->huffDecoder;
  b.buf = b.hd->bitBuffer;
  b.bits = b.hd->bitsLeft;
  b.next = st->reader->buffer;
  b.left = st->reader->bytesLeft;
}

inline void Store(const Bits& b) {
  b.st->reader->buffer = const_cast<uint8_t*>(b.next);
  b.st->reader->bytesLeft = b.left;
  b.hd->bitBuffer = b.buf;
  b.hd->bitsLeft = b.bits;
}

inline uint32_t Peek(const Bits& b, int32_t n) {
  return (b.buf >> (b.bits - n)) & ((1u << n) - 1u);
}

inline uint32_t Take(Bits& b, int32_t n) {
  const uint32_t v = Peek(b, n);
  b.bits -= n;
  return v;
}

// Without a branch: the sign of a coefficient is as good as random.
inline int32_t Extend(uint32_t v, int32_t s) {
  const int32_t x = static_cast<int32_t>(v);
  const int32_t negative = (x - TELVJ_HUFF_EXTEND_TEST[s]) >> 31;  // all ones below the test
  return x - (negative & ((1 << s) - 1));
}

// Zero bits made up after a marker: the buffer holds 25 valid bits.
inline void ZeroFill(Bits& b) {
  const int32_t shift = 25 - b.bits;
  b.buf = shift >= 32 ? 0u : (b.buf << shift);
  b.bits = 25;
}

// Refills the chunk; the count read (clamped to the chunk), 0 at the end,
// negative on a read error.
int32_t RefillChunk(TELVJ_DecoderInfo* st, const uint8_t** next, int32_t* left);

// Reads up to count bytes into dst, going on after short reads (callback
// streams deliver what they have); the total, or -1 on a read error.
int32_t ReadFully(TELV_IoStream* io, uint8_t* dst, int32_t count);

// Fast fill: the chunk holds at least kFastGuard bytes, so the byte after a
// 0xFF, and the next four bytes, can be looked at. A marker is neither
// consumed nor recorded; zeros stand in for it. Fills to 25..32 bits, in one
// step when the next four bytes hold no 0xFF.
inline void FastFill(Bits& b) {
  const uint32_t word = (uint32_t{b.next[0]} << 24) | (uint32_t{b.next[1]} << 16) |
                        (uint32_t{b.next[2]} << 8) | uint32_t{b.next[3]};
  const uint32_t inv = ~word;
  if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
    // No byte is 0xFF: take as many whole bytes as fit in the 32 bits.
    int32_t n = (32 - b.bits) >> 3;
    if (n > 4) n = 4;  // bits owed: the loop below goes on
    b.buf = static_cast<uint32_t>((uint64_t{b.buf} << (8 * n)) | (word >> (32 - 8 * n)));
    b.bits += 8 * n;
    b.next += n;
    b.left -= n;
  }
  while (b.bits <= 24) {
    uint32_t c = 0;
    if (b.next[0] != 0xFF) {
      c = *b.next++;
      --b.left;
    } else if (b.next[1] == 0) {
      c = 0xFF;
      b.next += 2;
      b.left -= 2;
    }
    b.buf = (b.buf << 8) | c;
    b.bits += 8;
  }
}

// Slow fill towards 25 bits, refilling the chunk, recording a marker. false
// when fewer than need bits can be had: the input ended or failed. After a
// marker, missing bits are zeros and insufficientData is set.
bool SlowFill(Bits& b, int32_t need);

template <bool kFast>
inline bool Need(Bits& b, int32_t n) {
  if (b.bits >= n) return true;
  if (kFast) {
    FastFill(b);
    return true;
  }
  return SlowFill(b, n);
}

// Code longer than the bits looked at: lengthened bit by bit from minBits.
template <bool kFast>
inline bool DecodeLong(Bits& b, const TELVJ_DerivedTbl* t, int32_t minBits, int32_t* sym) {
  if (!Need<kFast>(b, kFast ? 16 : minBits)) return false;
  int32_t l = minBits;
  int32_t code = static_cast<int32_t>(Peek(b, l));
  if (kFast) {
    // 16 bits are held: lengthen in place.
    while (l <= 16 && code > t->maxcode[l]) {
      ++l;
      if (l <= 16) code = static_cast<int32_t>(Peek(b, l));
    }
    if (l > 16) {
      b.bits -= 17;  // not a code: the 17th bit is owed to the next fill
      *sym = 0;
      return true;
    }
    b.bits -= l;
  } else {
    b.bits -= l;
    while (code > t->maxcode[l]) {
      if (!Need<false>(b, 1)) return false;
      code = (code << 1) | static_cast<int32_t>(Take(b, 1));
      ++l;
    }
    if (l > 16) {
      *sym = 0;
      return true;
    }
  }
  *sym = t->huffTable->huffval[(code + t->valoffset[l]) & 0xFF];
  return true;
}

template <bool kFast>
inline bool DecodeSymbol(Bits& b, const TELVJ_DerivedTbl* t, int32_t* sym) {
  if (kFast) {
    if (b.bits < 16) FastFill(b);
  } else if (b.bits < 8) {
    if (!SlowFill(b, 0)) return false;
    // A marker or the end of the input left fewer than 8 bits: bit by bit.
    if (b.bits < 8) return DecodeLong<false>(b, t, 1, sym);
  }
  const int32_t look = t->lookup[Peek(b, 8)];
  const int32_t l = look >> 8;
  if (l <= 8) {
    b.bits -= l;
    *sym = look & 0xFF;
    return true;
  }
  return DecodeLong<kFast>(b, t, 9, sym);
}

// s value bits, sign-extended.
template <bool kFast>
inline bool DecodeValue(Bits& b, int32_t s, int32_t* v) {
  if (!Need<kFast>(b, s)) return false;
  *v = Extend(Take(b, s), s);
  return true;
}

// Passes over the AC symbols of a block after position n (0 right after the
// DC), several per 12-bit lookup where a skip table is given, one by one
// otherwise.
template <bool kFast>
inline bool SkipBlock(Bits& b, const TELVJ_DerivedTbl* ac, const TELVJ_AcSkipTbl* skip, int32_t n) {
  int32_t sym, r, s;
  if (!skip) {
    while (n < 63) {
      if (!DecodeSymbol<kFast>(b, ac, &sym)) return false;
      r = sym >> 4;
      s = sym & 15;
      if (s) {
        if (!Need<kFast>(b, s)) return false;
        b.bits -= s;
        n += r + 1;
      } else if (r == 15) {
        n += 16;
      } else {
        break;
      }
    }
    return true;
  }
  uint32_t e = 0;
  bool lastWasEntry = false;
  while (n <= 62) {
    bool useTable;
    if (kFast) {
      // As FastSkipBlock: an entry needs 12 bits, a symbol 16.
      if (b.bits < 12) FastFill(b);
      useTable = true;
    } else {
      if (b.bits < 12 && !SlowFill(b, 0)) return false;
      useTable = b.bits >= 12;
    }
    e = useTable ? skip->entry[Peek(b, 12)] : 0u;
    if (e) {
      b.bits -= static_cast<int32_t>(e & TELVJ_SKIP_BITS_MASK);
      n += static_cast<int32_t>(e >> 8);
      lastWasEntry = true;
      continue;
    }
    lastWasEntry = false;
    if (!DecodeSymbol<kFast>(b, ac, &sym)) return false;
    r = sym >> 4;
    s = sym & 15;
    if (s == 0 && r != 15) {
      n += 128;
    } else {
      if (s) {
        if (!Need<kFast>(b, s)) return false;
        b.bits -= s;
      }
      n += r + 1;
    }
  }
  if (!lastWasEntry || n == 63 || (n >= 128 && n <= 189)) return true;
  // The entry ran past the block or its end of block came after position 61
  // and may hold bits of the next block: give it back, finish one by one.
  b.bits += static_cast<int32_t>(e & TELVJ_SKIP_BITS_MASK);
  n -= static_cast<int32_t>(e >> 8);
  while (n <= 62) {
    if (!DecodeSymbol<kFast>(b, ac, &sym)) return false;
    r = sym >> 4;
    s = sym & 15;
    if (s) {
      if (!Need<kFast>(b, s)) return false;
      b.bits -= s;
    }
    n += r + 1;
  }
  return true;
}

// DC difference of one block.
template <bool kFast>
inline bool DecodeDcDiff(Bits& b, const TELVJ_DerivedTbl* dc, int32_t* diff) {
  int32_t s;
  if (!DecodeSymbol<kFast>(b, dc, &s)) return false;
  s &= 15;
  *diff = 0;
  if (s) return DecodeValue<kFast>(b, s, diff);
  return true;
}

inline int32_t AddDc(int32_t pred, int32_t diff) {
  return static_cast<int32_t>(static_cast<uint32_t>(pred) + static_cast<uint32_t>(diff));
}

// ---------------------------------------------------------------------------
// Fast path in registers. The sequential decoders keep only the bit buffer,
// its count and the read position in locals; the chunk's count of unread
// bytes follows from the distance read when the state is written back. The
// fills take exactly the bytes that FastFill takes, so the state between
// MCUs (and where the fast path hands over to the slow one) is the same.

// Combined look-up (TELVJ_DerivedTbl::fast), indexed by the next kFastBits
// bits: a code of up to 8 bits whose value bits lie within them.
//   bits 0-7    AC: run + 1, the zigzag positions advanced
//   bits 8-23   the value, sign-extended (DC difference or AC coefficient)
//   bits 24-30  bits taken: the code and its value bits
//   bit 31      AC symbols without a value: end of block (bits 0-7 zero)
//               or 16 zeros (bits 0-7 = 16); bits 8-23 are zero
// 0: the symbol has to be decoded the normal way.
// The forced inlining: a reader whose address reaches an out-of-line call
// is kept in memory instead of registers.
#define TELVJ_FAST_INLINE inline __attribute__((always_inline))

constexpr int32_t kFastBits = TELVJ_FAST_BITS;
constexpr uint32_t kFastNoValue = 0x80000000u;
constexpr uint32_t kFastTakenShift = 24;
// fastZigzag seen from the start of fast, in bytes.
constexpr int32_t kFastZigzagOffset = static_cast<int32_t>(sizeof(uint32_t) << TELVJ_FAST_BITS);

// Fills the fast table of a derived table from its lookup (the table has
// been cleared); DC tables give differences, AC tables coefficients.
void BuildFastLookup(TELVJ_DerivedTbl* t, bool isDc);

TELVJ_FAST_INLINE int32_t FastValue(uint32_t e) { return static_cast<int32_t>(e << 8) >> 16; }

TELVJ_FAST_INLINE int32_t FastTaken(uint32_t e) { return static_cast<int32_t>((e >> kFastTakenShift) & 0x7F); }

struct FastBits {
  uint32_t buf;
  int32_t bits;
  const uint8_t* next;
};

TELVJ_FAST_INLINE uint32_t Peek(const FastBits& f, int32_t n) {
  return (f.buf >> (f.bits - n)) & ((1u << n) - 1u);
}

TELVJ_FAST_INLINE uint32_t Take(FastBits& f, int32_t n) {
  const uint32_t v = Peek(f, n);
  f.bits -= n;
  return v;
}

TELVJ_FAST_INLINE uint32_t LoadWord(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

TELVJ_FAST_INLINE bool HoldsFF(uint32_t word) {
  // A byte is 0xFF where adding one carries out of it: word & ~(word + c)
  // keeps its top bit. The empty asm keeps c in one register, used again
  // shifted, instead of a second constant.
  uint32_t c = 0x01010101u;
  __asm__("" : "+r"(c));
  return (word & ~(word + c) & (c << 7)) != 0;
}

// Byte by byte to 25..32 bits, as FastFill: stuffing removed, zeros for a
// marker, which stays unread.
TELVJ_FAST_INLINE void FillBytes(FastBits& f) {
  while (f.bits <= 24) {
    uint32_t c = 0;
    if (f.next[0] != 0xFF) {
      c = *f.next++;
    } else if (f.next[1] == 0) {
      c = 0xFF;
      f.next += 2;
    }
    f.buf = (f.buf << 8) | c;
    f.bits += 8;
  }
}

// FastFill for a count of -7..24 bits (none owed by a skip entry beyond a
// byte): as many whole bytes as fit in 32 bits. The count is held as
// bits - kBias (the fast loops keep the shift to their look-up window).
// fill(FastBits&) on a count held as bits - kBias.
template <int32_t kBias, typename Fill>
TELVJ_FAST_INLINE void FillAsFastBits(uint32_t& buf, int32_t& biased, const uint8_t*& next, Fill fill) {
  FastBits f = {buf, biased + kBias, next};
  fill(f);
  buf = f.buf;
  biased = f.bits - kBias;
  next = f.next;
}

template <int32_t kBias>
TELVJ_FAST_INLINE void FillShortBiased(uint32_t& buf, int32_t& biased, const uint8_t*& next) {
  const uint32_t word = LoadWord(next);
  if (!HoldsFF(word)) {
    const int32_t t = (32 - kBias - biased) & ~7;  // 8..32
    buf = static_cast<uint32_t>((uint64_t{buf} << t) | (word >> (32 - t)));
    biased += t;
    next += t >> 3;
    return;
  }
  FillAsFastBits<kBias>(buf, biased, next, [](FastBits& f) { FillBytes(f); });
}

TELVJ_FAST_INLINE void FillShort(FastBits& f) { FillShortBiased<0>(f.buf, f.bits, f.next); }

// FastFill for any count (a skip entry may owe up to 27 bits).
TELVJ_FAST_INLINE void FillAny(FastBits& f) {
  if (f.bits >= -7) {
    FillShort(f);
    return;
  }
  const uint32_t word = LoadWord(f.next);
  if (!HoldsFF(word)) {
    f.buf = word;  // four bytes: all of the old bits are owed
    f.bits += 32;
    f.next += 4;
  }
  FillBytes(f);
}

// The symbol of a code of l bits or more (l > 8, from the 8-bit look-up)
// at the top of w, whose first 16 bits are data; *len: the code's length,
// or 17 (and symbol 0) for bits that are no code.
TELVJ_FAST_INLINE int32_t LongSymbol(uint32_t w, int32_t l, const TELVJ_DerivedTbl* t, int32_t* len) {
  int32_t code = static_cast<int32_t>(w >> (32 - l));
  while (l <= 16 && code > t->maxcode[l]) {
    ++l;
    if (l <= 16) code = static_cast<int32_t>(w >> (32 - l));
  }
  if (l > 16) {
    *len = 17;
    return 0;
  }
  *len = l;
  return t->huffTable->huffval[(code + t->valoffset[l]) & 0xFF];
}

// A symbol with at least 16 bits held: DecodeSymbol and DecodeLong of the
// fast path without their fills.
TELVJ_FAST_INLINE int32_t SymbolHeld(FastBits& f, const TELVJ_DerivedTbl* t) {
  const int32_t look = t->lookup[Peek(f, 8)];
  int32_t l = look >> 8;
  if (l <= 8) {
    f.bits -= l;
    return look & 0xFF;
  }
  // Not a code: the 17th bit is owed to the next fill.
  const int32_t sym = LongSymbol(f.buf << (32 - f.bits), l, t, &l);
  f.bits -= l;
  return sym;
}

// DC difference on the fast path; the fill allows for bits owed by a skip.
TELVJ_FAST_INLINE int32_t FastDcDiff(FastBits& f, const TELVJ_DerivedTbl* dc) {
  if (f.bits < 16) FillAny(f);
  const uint32_t e = dc->fast[Peek(f, kFastBits)];
  if (e) {
    f.bits -= FastTaken(e);
    return FastValue(e);
  }
  const int32_t s = SymbolHeld(f, dc) & 15;
  if (!s) return 0;
  if (f.bits < s) FillShort(f);
  return Extend(Take(f, s), s);
}

// One AC symbol passed over with its value bits; the symbol.
TELVJ_FAST_INLINE int32_t FastSkipSymbol(FastBits& f, const TELVJ_DerivedTbl* ac) {
  if (f.bits < 16) FillAny(f);
  const int32_t sym = SymbolHeld(f, ac);
  const int32_t s = sym & 15;
  if (s) {
    if (f.bits < s) FillAny(f);
    f.bits -= s;
  }
  return sym;
}

// Skim form of an AC-skip entry (TELVJ_AcSkipTbl::skim): bits 24-31 the
// bits taken, bits 0-9 the zigzag positions advanced plus kSkimEob for an
// end of block, or kSkimNone (no bits) where the entry resolves nothing.
// The skim loop holds its position as n << kSkimPosShift and adds
// entry << kSkimPosShift, which drops the bit count on the way, so an
// entry costs a shift, an add and one compare that catches the block's
// end, an end of block and an unresolved code at once.
constexpr uint32_t kSkimEob = 128;
constexpr uint32_t kSkimNone = 512;
constexpr int32_t kSkimPosShift = 22;
constexpr uint32_t kSkimPosMask = 0x3FF;

inline uint32_t SkimEntry(uint16_t e) {
  if (!e) return kSkimNone;
  const uint32_t positions = (e >> 8) & 0x7F;
  return (uint32_t{e} & TELVJ_SKIP_BITS_MASK) << 24 | positions | ((e & TELVJ_SKIP_EOB) ? kSkimEob : 0u);
}

// FillAny on a count held as bits - kBias.
template <int32_t kBias>
TELVJ_FAST_INLINE void FillAnyBiased(uint32_t& buf, int32_t& biased, const uint8_t*& next) {
  if (biased + kBias >= -7) {
    FillShortBiased<kBias>(buf, biased, next);
    return;
  }
  FillAsFastBits<kBias>(buf, biased, next, [](FastBits& f) { FillAny(f); });
}

// The AC symbols of a block after position n passed over through the skim
// form of its skip table, with the fills of SkipBlock<true> (at fewer than
// 12 bits before an entry, fewer than 16 before a symbol).
TELVJ_FAST_INLINE void FastSkimAc(FastBits& f, const TELVJ_DerivedTbl* ac, const uint32_t* table, int32_t n) {
  constexpr uint32_t kPastBlock = 63u << kSkimPosShift;
  while (n <= 62) {
    // Entries back to back, the count held as the shift to the 12 bits an
    // entry looks at (bits it takes beyond those are owed, as before).
    uint32_t buf = f.buf;
    int32_t shift = f.bits - 12;
    const uint8_t* next = f.next;
    uint32_t pos = static_cast<uint32_t>(n) << kSkimPosShift;
    uint32_t e;
    do {
      if (shift < 0) FillAnyBiased<12>(buf, shift, next);
      e = table[(buf >> shift) & 0xFFF];
      shift -= static_cast<int32_t>(e >> 24);
      pos += e << kSkimPosShift;
    } while (pos < kPastBlock);
    f.buf = buf;
    f.bits = shift + 12;
    f.next = next;
    n = static_cast<int32_t>(pos >> kSkimPosShift);
    if (__builtin_expect(static_cast<uint32_t>(n - 128) <= 61u, 1) || n == 63) return;
    if (n >= static_cast<int32_t>(kSkimNone)) {
      // The next code is longer than the table resolves: one symbol.
      n -= static_cast<int32_t>(kSkimNone);
      const int32_t sym = FastSkipSymbol(f, ac);
      if ((sym & 15) == 0 && (sym >> 4) != 15) return;  // end of block
      n += (sym >> 4) + 1;
      continue;
    }
    // The entry ran past the block or its end of block came after position
    // 61 and may hold bits of the next block: it is given back and the
    // block finished one by one.
    f.bits += static_cast<int32_t>(e >> 24);
    n -= static_cast<int32_t>(e & kSkimPosMask);
    while (n <= 62) n += (FastSkipSymbol(f, ac) >> 4) + 1;
    return;
  }
}

// SkipBlock<true> on the fast path's registers: the AC symbols of a block
// after position n passed over, with the same fills.
TELVJ_FAST_INLINE void FastSkipBlock(FastBits& f, const TELVJ_DerivedTbl* ac, const TELVJ_AcSkipTbl* skip,
                                     int32_t n) {
  if (skip) {
    FastSkimAc(f, ac, skip->skim, n);
    return;
  }
  while (n <= 62) {
    const int32_t sym = FastSkipSymbol(f, ac);
    if ((sym & 15) == 0 && (sym >> 4) != 15) return;  // end of block
    n += (sym >> 4) + 1;
  }
}

// Frame steps shared by the sequential decoders: restart processing, and
// the fast-path choice.
// Bytes from the reader's position up to the first 0xFF that is not a
// stuffed data byte (or to the chunk's end).
int32_t MarkerFreeBytes(TELVJ_DecoderInfo* st);

// The bytes the fast path may read from: the rest of the chunk, or, in a
// scan with restart intervals, the bytes before the next marker. There the
// slow path alone meets each marker, and records it, as it always has: a
// marker where the data says none belongs decodes as before.
inline int32_t FastBytes(TELVJ_DecoderInfo* st) {
  return st->restartInterval == 0 ? st->reader->bytesLeft : MarkerFreeBytes(st);
}

inline bool UseFastPath(TELVJ_DecoderInfo* st) {
  if (st->unreadMarker != 0) return false;
  if (st->restartInterval == 0) return st->reader->bytesLeft >= TELVJ_FAST_BYTES_PER_BLOCK * st->blocksPerMcu;
  return MarkerFreeBytes(st) >= kFastGuard;
}

// 1 go on, 0 the restart step failed.
inline int32_t RestartStep(TELVJ_DecoderInfo* st) {
  if (st->restartInterval != 0 && st->huffDecoder->restartsToGo == 0)
    return TELVJ_ProcessRestartMarker(st);
  return 1;
}

inline bool RestartSkipApplies(const TELVJ_DecoderInfo* st) {
  return st->restartInterval != 0 && st->decInfo && st->decInfo->restartSkip;
}

inline int32_t BlockCount(const TELVJ_DecoderInfo* st) {
  return st->blocksPerMcu > TELVJ_MAX_MCU_BLOCKS ? TELVJ_MAX_MCU_BLOCKS : st->blocksPerMcu;
}

inline int32_t Membership(const TELVJ_DecoderInfo* st, int32_t blk) {
  const int32_t c = st->mcuMembership[blk];
  return (c >= 0 && c < 4) ? c : 0;
}

// Sequential snapshots (jpegdec/entropy/mcu_snapshot.cpp). LocateSnapshot: the
// snapshot of the current MCU (row mcuRowInImcu + mcuRowCounter * v, entry
// mcuColumn / interval), NULL when the table or the indices do not hold it.
// RestoreSnapshot: restores a valid snapshot and re-reads the chunk it
// refers to; false, with nothing changed, for an invalid snapshot, a chunk
// that would start before the stream, or a short re-read.
TELVJ_EntropySnapshot* LocateSnapshot(TELVJ_DecoderInfo* st, int32_t interval);
bool RestoreSnapshot(TELVJ_DecoderInfo* st, const TELVJ_EntropySnapshot* s);

// Progressive snapshots (jpegdec/entropy/prog_dc.cpp): before the MCU, a Scan
// decoder saves the state at snapshot columns and a Region decoder restores
// it. false: no table, indices outside it, an invalid snapshot or a failed
// re-read; the MCU then fails.
bool ProgSnapshotSave(TELVJ_DecoderInfo* st);
bool ProgSnapshotRestore(TELVJ_DecoderInfo* st);

}  // namespace telvj_bits

#endif
