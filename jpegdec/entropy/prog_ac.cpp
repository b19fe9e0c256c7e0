// Progressive AC scans: first scans with end-of-band runs and refinement
// scans with correction bits (plain, Scan and Region forms), and the
// combined first-scan and refinement decoders over both bands.
#include "jpegdec/entropy/entropy_bits.h"
#include "jpegdec/natural_order.h"
#include "jpegdec/entropy/prog_bits.h"
#include "simd/nonzero_mask.h"

using namespace telvj_bits;

namespace {

inline bool ProgReady(const TELVJ_DecoderInfo* st) {
  return st && st->huffDecoder && st->reader;
}

// Band limits bounded to the block whatever the scan header said.
inline int32_t BandFirst(const TELVJ_DecoderInfo* st) {
  return st->Ss < 1 ? 1 : (st->Ss > 64 ? 64 : st->Ss);
}
inline int32_t BandLast(const TELVJ_DecoderInfo* st) { return st->Se > 63 ? 63 : st->Se; }

// Byte offset of each zigzag position's coefficient in a block (twice the
// natural index: halfword loads take no scaled index), padded as the
// natural-order table is.
struct ZigzagOffsets {
  uint8_t at[80];
};

constexpr ZigzagOffsets MakeZigzagOffsets() {
  ZigzagOffsets z = {};
  for (int32_t k = 0; k < 80; ++k) z.at[k] = static_cast<uint8_t>(2 * kNaturalOrder[k]);
  return z;
}

constexpr ZigzagOffsets kZigzagOffsets = MakeZigzagOffsets();

inline int16_t* CoefAt(int16_t* block, uint32_t offset) {
  return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(block) + offset);
}

// A value of s bits, sign-extended, without the table: the top bit 0
// stands for value - 2^s + 1.
inline int32_t ExtendValue(uint32_t v, int32_t s) {
  const int32_t x = static_cast<int32_t>(v);
  return x - ((static_cast<int32_t>(v >> (s - 1)) - 1) & ((1 << s) - 1));
}

// Band k..last of one block of a first scan. *run receives the length of
// the EOB run that ended the band (this block included), 0 when none did.
inline __attribute__((always_inline)) bool FirstAcBand(Bits& b, const TELVJ_DerivedTbl* t, int16_t* block, int32_t k, int32_t last,
                 int32_t al, int32_t* run) {
  *run = 0;
  for (; k <= last; ++k) {
    // A code and its value bits within the next kFastBits: one look-up
    // (the table's zero and valueless entries go the long way).
    if (b.bits >= kFastBits) {
      const uint32_t e = t->fast[Peek(b, kFastBits)];
      if (e != 0 && (e & kFastNoValue) == 0) {
        b.bits -= FastTaken(e);
        k += static_cast<int32_t>(e & 0xFF) - 1;
        *CoefAt(block, kZigzagOffsets.at[k]) = static_cast<int16_t>(static_cast<uint32_t>(FastValue(e)) << al);
        continue;
      }
    }
    int32_t sym;
    if (!telvj_prog::DecodeSymbol(b, t, &sym)) return false;
    const int32_t r = sym >> 4, s = sym & 15;
    if (s) {
      k += r;
      if (!telvj_prog::Need(b, s)) return false;
      const int32_t v = ExtendValue(Take(b, s), s);
      *CoefAt(block, kZigzagOffsets.at[k]) = static_cast<int16_t>(static_cast<uint32_t>(v) << al);
    } else if (r != 15) {
      int32_t n = 1 << r;
      if (r) {
        if (!telvj_prog::Need(b, r)) return false;
        n += static_cast<int32_t>(Take(b, r));
      }
      *run = n;
      return true;
    } else {
      k += 15;
    }
  }
  return true;
}

int32_t FirstAc(TELVJ_DecoderInfo* st, int16_t** blocks) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  if (!RestartStep(st)) return 0;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  const int32_t count = BlockCount(st);
  if (count > 0 && !blocks) return 0;
  int32_t eob = st->eobRun;
  int32_t start = 0;
  if (eob > 0) {
    start = eob < count ? eob : count;
    eob = eob < count ? 0 : eob - count;
  }
  const int32_t first = BandFirst(st), last = BandLast(st), al = st->Al & 15;
  Bits b;
  Load(b, st);
  for (int32_t blk = start; blk < count; ++blk) {
    const TELVJ_DerivedTbl* t = hd->blockAc[blk];
    if (!t || !blocks[blk]) return 0;
    int32_t run;
    if (!FirstAcBand(b, t, blocks[blk], first, last, al, &run)) return 0;
    if (run > 0) eob = run - 1;
  }
  Store(b);
  st->eobRun = eob;
  --hd->restartsToGo;
  return 1;
}

// ---- refinement ----

// The refinement decoders read through a local copy of the bit state. As
// the shared bit-reading calls they stand in for, every fill that succeeds
// settles the reader's position; one that fails leaves it where it was, and
// on failure the MCU stores that position but not the bit buffer.

// A fill that fails puts the reader's position back.
inline bool RefineFill(Bits& b, int32_t need) {
  const uint8_t* next = b.next;
  const int32_t left = b.left;
  if (telvj_prog::Fill(b, need)) return true;
  b.next = next;
  b.left = left;
  return false;
}

// Failure: the reader's position as the last good fill left it.
inline int32_t RefineFail(const Bits& b) {
  b.st->reader->buffer = const_cast<uint8_t*>(b.next);
  b.st->reader->bytesLeft = b.left;
  return 0;
}

inline bool RefineSymbol(Bits& b, const TELVJ_DerivedTbl* t, int32_t* sym) {
  if (b.bits < 8 && b.st->unreadMarker == 0 && !RefineFill(b, 0)) return false;
  int32_t minBits = 1;
  if (b.bits >= 8) {
    const int32_t look = t->lookup[Peek(b, 8)];
    if ((look >> 8) <= 8) {
      b.bits -= look >> 8;
      *sym = look & 0xFF;
      return true;
    }
    minBits = 9;
  }
  // A longer code, or a marker pending with few bits: bit by bit, all or
  // nothing.
  Bits c = b;
  const int32_t v = telvj_prog::DecodeLongCopy(&c, t, minBits);
  if (v < 0) return false;
  b = c;
  *sym = v;
  return true;
}

inline bool GetBits(Bits& b, int32_t n, uint32_t* v) {
  if (b.bits < n && !RefineFill(b, n)) return false;
  *v = Take(b, n);
  return true;
}

// Correction bit of a coefficient that is already non-zero.
inline bool Correct(Bits& b, int16_t* coef, int32_t p1) {
  if (b.bits < 1 && !RefineFill(b, 1)) return false;
  --b.bits;
  if (((b.buf >> b.bits) & 1u) && (*coef & p1) == 0)
    *coef = static_cast<int16_t>(*coef >= 0 ? *coef + p1 : *coef - p1);
  return true;
}

// New positions of one MCU, set back to zero when the MCU fails. A block
// gets at most one per position of its band, so the list never overflows.
struct NewList {
  int16_t* at[64 * TELVJ_MAX_MCU_BLOCKS];
};

inline void Undo(NewList* list, int16_t** top) {
  while (top > list->at) **--top = 0;
}

// The non-zero coefficients of a block's band not yet passed, in scan order:
// found once from the block as it is when its refinement starts. A walk
// over the positions would see the same: corrections keep a coefficient
// non-zero, and new ones are set only behind the walk.
struct Pending {
  uint32_t lo, hi;  // positions base.., base + 32..
  int32_t base;
};

// Band bits first..last of a scan-order mask.
inline uint64_t BandMask(int32_t first, int32_t last) {
  if (first > last) return 0;
  uint64_t m = ~uint64_t{0} << first;  // first is 1..63 here
  if (last < 63) m &= (uint64_t{1} << (last + 1)) - 1;
  return m;
}

inline Pending StartPending(const int16_t* block, uint64_t band) {
  const uint64_t m = nonzero_mask(block, TELVJ_NATURAL_ORDER) & band;
  Pending n = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32), 0};
  if (n.lo == 0) {
    n.lo = n.hi;
    n.hi = 0;
    n.base = 32;
  }
  return n;
}

// Position of the next one; past every position when none is left.
inline int32_t NextPending(const Pending& n) { return n.lo ? n.base + __builtin_ctz(n.lo) : 128; }

inline void PopPending(Pending& n) {
  n.lo &= n.lo - 1;
  if (n.lo == 0) {
    n.lo = n.hi;
    n.hi = 0;
    n.base = 32;
  }
}

inline __attribute__((always_inline)) bool RefineAcBlock(Bits& b, const TELVJ_DerivedTbl* t, int16_t* block,
                                                         int32_t first, int32_t last, uint64_t band, int32_t p1,
                                                         int32_t* eob, int16_t**& top) {
  Pending n = StartPending(block, band);
  int32_t k = first;
  if (*eob == 0) {
    while (k <= last) {
      int32_t sym;
      if (!RefineSymbol(b, t, &sym)) return false;
      const int32_t r = sym >> 4;
      const int32_t s = sym & 15;
      int32_t value = 0;
      if (s) {
        uint32_t bit;
        if (!GetBits(b, 1, &bit)) return false;
        value = bit ? p1 : -p1;  // any size is taken as 1
      } else if (r != 15) {
        *eob = 1 << r;
        if (r) {
          uint32_t extra;
          if (!GetBits(b, r, &extra)) return false;
          *eob += static_cast<int32_t>(extra);
        }
        break;
      }
      // Pass r zero positions, correcting the non-zero ones on the way: the
      // target is r positions on plus one for every non-zero passed, or
      // just past the band when the band ends first.
      int32_t p = k + r;
      for (int32_t q = NextPending(n); q <= p; q = NextPending(n)) {
        if (!Correct(b, CoefAt(block, kZigzagOffsets.at[q]), p1)) return false;
        PopPending(n);
        ++p;
      }
      if (p > last) p = last + 1;
      if (value) {
        int16_t* coef = CoefAt(block, kZigzagOffsets.at[p]);
        *coef = static_cast<int16_t>(value);
        *top++ = coef;
      }
      k = p + 1;
    }
  }
  if (*eob > 0) {
    // The rest of the band: a correction bit for every non-zero left.
    for (int32_t q = NextPending(n); q <= last; q = NextPending(n)) {
      if (!Correct(b, CoefAt(block, kZigzagOffsets.at[q]), p1)) return false;
      PopPending(n);
    }
    --*eob;
  }
  return true;
}

int32_t RefineAc(TELVJ_DecoderInfo* st, int16_t** blocks, bool allBlocks) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  const int32_t p1 = static_cast<int32_t>(1u << (st->Al & 15));
  if (!RestartStep(st)) return 0;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  const int32_t count = allBlocks ? BlockCount(st) : 1;
  if (!blocks) return 0;
  const int32_t first = BandFirst(st), last = BandLast(st);
  const uint64_t band = BandMask(first, last);
  Bits b;
  Load(b, st);
  NewList list;
  int16_t** top = list.at;
  int32_t eob = st->eobRun;
  for (int32_t blk = 0; blk < count; ++blk) {
    const TELVJ_DerivedTbl* t = hd->blockAc[blk];
    if (!t || !blocks[blk] || !RefineAcBlock(b, t, blocks[blk], first, last, band, p1, &eob, top)) {
      Undo(&list, top);
      return RefineFail(b);
    }
  }
  Store(b);
  st->eobRun = eob;
  --hd->restartsToGo;
  return 1;
}

}  // namespace

int32_t TELVJ_ProgDecodeMcu_AC(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return ProgReady(state) ? FirstAc(state, blocks) : 0;
}

int32_t TELVJ_ProgDecodeMcu_ACScan(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state) || !ProgSnapshotSave(state)) return 0;
  return FirstAc(state, blocks);
}

int32_t TELVJ_ProgDecodeMcu_ACRegion(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state) || !ProgSnapshotRestore(state)) return 0;
  return FirstAc(state, blocks);
}

int32_t TELVJ_ProgDecodeMcuRefine_AC(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return ProgReady(state) ? RefineAc(state, blocks, false) : 0;
}

int32_t TELVJ_ProgDecodeMcuRefine_ACScan(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state) || !ProgSnapshotSave(state)) return 0;
  return RefineAc(state, blocks, false);
}

int32_t TELVJ_ProgDecodeMcuRefine_ACRegion(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state) || !ProgSnapshotRestore(state)) return 0;
  return RefineAc(state, blocks, false);
}

int32_t TELVJ_ProgDecodeMcu(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state)) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  if (!RestartStep(state)) return 0;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  const int32_t count = BlockCount(state);
  if (count > 0 && !blocks) return 0;
  int32_t eob = state->eobRun;
  int32_t blk = 0;
  if (eob > 0) {
    blk = eob < count ? eob : count;
    eob = eob < count ? 0 : eob - count;
  }
  const int32_t last = BandLast(state), al = state->Al & 15;
  Bits b;
  Load(b, state);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  while (blk < count) {
    int16_t* block = blocks[blk];
    if (!block) return 0;
    int32_t k = state->Ss < 0 ? 0 : state->Ss;
    if (k == 0) {
      const TELVJ_DerivedTbl* t = hd->blockDc[blk];
      if (!t) return 0;
      int32_t diff;
      if (!telvj_prog::DecodeDcDiff(b, t, &diff)) return 0;
      int32_t* pred = &dc[Membership(state, blk)];
      *pred = AddDc(*pred, diff);
      block[0] = static_cast<int16_t>(static_cast<uint32_t>(*pred) << al);
      k = 1;
    }
    if (k <= last) {
      const TELVJ_DerivedTbl* t = hd->blockAc[blk];
      if (!t) return 0;
      int32_t run;
      if (!FirstAcBand(b, t, block, k, last, al, &run)) return 0;
      if (run > 1) {
        // The run covers this block and run - 1 after it.
        if (blk + run > count) {
          eob = blk + run - count;
          break;
        }
        blk += run;
        continue;
      }
    }
    ++blk;
  }
  Store(b);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  state->eobRun = eob;
  --hd->restartsToGo;
  return 1;
}

int32_t TELVJ_ProgDecodeMcuRefine(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state)) return 0;
  if (state->Ss == 0) return TELVJ_ProgDecodeMcuRefine_DC(state, blocks);
  return RefineAc(state, blocks, true);
}

// ---- row forms ----
// The per-MCU steps of FirstAc and RefineAc with the restart step and the
// block count taken out (no restart interval, one block): the bit state is
// written back after every MCU, so a failing MCU leaves what the one before
// it left, as one call per MCU would.

int32_t TELVJ_ProgDecodeRow_AC(TELVJ_DecoderInfo* state, int16_t* block, int32_t step, int32_t count) {
  if (!ProgReady(state)) return 0;
  TELVJ_DecoderInfo* st = state;
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  const TELVJ_DerivedTbl* t = hd->blockAc[0];
  const int32_t first = BandFirst(st), last = BandLast(st), al = st->Al & 15;
  const int32_t c0 = st->mcuColumn;
  int32_t eob = st->eobRun;
  int32_t togo = hd->restartsToGo;
  Bits b;
  Load(b, st);
  int32_t i = 0;
  for (; i < count; ++i, block += step) {
    st->mcuColumn = c0 + i;
    if (hd->insufficientData) {
      --togo;
      continue;
    }
    if (eob > 0) {
      --eob;
      --togo;
      continue;
    }
    if (!t || !block) break;
    int32_t run;
    if (!FirstAcBand(b, t, block, first, last, al, &run)) break;
    Store(b);
    if (run > 0) eob = run - 1;
    --togo;
  }
  st->eobRun = eob;
  hd->restartsToGo = togo;
  return i;
}

int32_t TELVJ_ProgDecodeRowRefine_AC(TELVJ_DecoderInfo* state, int16_t* block, int32_t step, int32_t count) {
  if (!ProgReady(state)) return 0;
  TELVJ_DecoderInfo* st = state;
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  const TELVJ_DerivedTbl* t = hd->blockAc[0];
  const int32_t p1 = static_cast<int32_t>(1u << (st->Al & 15));
  const int32_t first = BandFirst(st), last = BandLast(st);
  const uint64_t band = BandMask(first, last);
  const int32_t c0 = st->mcuColumn;
  int32_t eob = st->eobRun;
  int32_t togo = hd->restartsToGo;
  Bits b;
  Load(b, st);
  NewList list;
  int32_t i = 0;
  for (; i < count; ++i, block += step) {
    st->mcuColumn = c0 + i;
    if (hd->insufficientData) {
      --togo;
      continue;
    }
    int16_t** top = list.at;
    int32_t e = eob;
    if (!t || !block || !RefineAcBlock(b, t, block, first, last, band, p1, &e, top)) {
      Undo(&list, top);
      RefineFail(b);
      break;
    }
    Store(b);
    eob = e;
    --togo;
  }
  st->eobRun = eob;
  hd->restartsToGo = togo;
  return i;
}
