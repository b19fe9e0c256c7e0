// The block decoder every sequential MCU decoder shares, on the slow and the
// fast path: the DC, a band of AC coefficients and, for a band that ends
// early, the rest of the block passed over. A store policy says where the
// coefficients go; the MCU steps that several decoders repeat sit beside it.
#ifndef PELM_JPEGDEC_ENTROPY_MCU_BLOCK_H
#define PELM_JPEGDEC_ENTROPY_MCU_BLOCK_H

#include "jpegdec/entropy/entropy_bits.h"

namespace telvj_bits {
// Internal linkage: each decoder file gets its own copies, which the compiler
// then treats as called once and inlines into the decoder's loop.
namespace {

// A store policy S is a small record passed by reference; its members are
// constants where the decoder knows them, so that each decoder compiles to
// its own loop with nothing tested per coefficient that it does not need.
//   S::kSkipRest   the AC symbols after the band are passed over (through
//                  the block's AC-skip table); otherwise the block ends with
//                  the band
//   S::kLateAc     the AC table is wanted only when the band is not empty,
//                  and is looked for after the DC
//   S::kLast       (fast path only) the band's last zigzag position; the
//                  fast path's bands start at 1
//   First(), Last() the band's zigzag positions
//   Dc(pred)       stores the DC prediction; false fails the block
//   Ac(k, v)       stores a coded value at zigzag position k (up to 78: a
//                  corrupt run lands on the natural order's spare entries)
//   AcAt(off, k, v) Ac from the fast path, off being the byte offset of the
//                  natural position (the fastZigzag entry)

template <bool kFast, class S>
inline bool SeqBlock(Bits& b, const TELVJ_HuffDecoder* hd, int32_t blk, int32_t* pred, S& s) {
  const TELVJ_DerivedTbl* dc = hd->blockDc[blk];
  const TELVJ_DerivedTbl* ac = hd->blockAc[blk];
  if (!dc || (!S::kLateAc && !ac)) return false;
  int32_t diff;
  if (!DecodeDcDiff<kFast>(b, dc, &diff)) return false;
  *pred = AddDc(*pred, diff);
  if (!s.Dc(*pred)) return false;
  const int32_t last = s.Last();
  int32_t k = s.First();
  if (S::kLateAc && k <= last && !ac) return false;
  while (k <= last) {
    int32_t sym;
    if (!DecodeSymbol<kFast>(b, ac, &sym)) return false;
    const int32_t r = sym >> 4, z = sym & 15;
    if (z) {
      k += r;
      int32_t v;
      if (!DecodeValue<kFast>(b, z, &v)) return false;
      s.Ac(k, v);
      ++k;
    } else if (r == 15) {
      k += 16;
    } else {
      return true;  // end of block
    }
  }
  // Only a band that reaches 48 can be carried past 63 by a run, and then
  // nothing is left to pass over.
  if (!S::kSkipRest || (last + 16 > 63 && k > 63)) return true;
  return SkipBlock<kFast>(b, ac, hd->blockSkip[blk], k - 1);
}

// SeqBlock<true> on the fast path's registers (a band from 1 to S::kLast):
// the combined look-up resolves most symbols with their value bits in one
// step; the rest are decoded as SeqBlock does, with the same fills. In the
// AC loop the zigzag position is held as the byte offset of its fastZigzag
// entry from the start of fast, so that one register reaches both tables,
// and, for bands longer than four, the bit count as the shift that brings
// the next kFastBits bits down: that saves an instruction per symbol and
// costs two per block, which a band of four does not win back (ARM counts).
template <class S>
TELVJ_FAST_INLINE bool FastSeqBlock(FastBits& f, const TELVJ_DerivedTbl* dc, const TELVJ_DerivedTbl* ac,
                                    const TELVJ_AcSkipTbl* skip, int32_t* pred, S& s) {
  *pred = AddDc(*pred, FastDcDiff(f, dc));
  if (!s.Dc(*pred)) return false;
  int32_t pos = kFastZigzagOffset + 1;  // zigzag position 1
  bool ended = false;                   // an end of block came before the band's end
  if constexpr (S::kLast >= 1) {
    const uint32_t* fast = ac->fast;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(fast);
    constexpr int32_t kEnd = kFastZigzagOffset + S::kLast + 1;  // past the band
    constexpr int32_t kBias = S::kLast > 4 ? kFastBits : 0;  // bit count held as count - kBias
    uint32_t buf = f.buf;
    int32_t shift = f.bits - kBias;
    const uint8_t* next = f.next;
    for (;;) {
      if (shift < 16 - kBias) FillShortBiased<kBias>(buf, shift, next);
      const uint32_t e = fast[(buf >> (shift - (kFastBits - kBias))) & ((1u << kFastBits) - 1u)];
      if (__builtin_expect(static_cast<int32_t>(e) > 0, 1)) {
        shift -= static_cast<int32_t>(e >> kFastTakenShift);
        pos += static_cast<int32_t>(e & 0xFF);
        s.AcAt(base[pos], pos - kFastZigzagOffset - 1, FastValue(e));
        if (pos >= kEnd) break;
        continue;
      }
      if (e) {
        shift -= FastTaken(e);
        if (!(e & 0xFF)) {
          ended = true;
          break;
        }
        pos += 16;
        if (pos >= kEnd) break;
        continue;
      }
      FastBits t = {buf, shift + kBias, next};
      const int32_t sym = SymbolHeld(t, ac);
      const int32_t r = sym >> 4, z = sym & 15;
      bool done;
      if (z) {
        pos += r;
        if (t.bits < z) FillShort(t);
        s.AcAt(base[pos + 1], pos - kFastZigzagOffset, Extend(Take(t, z), z));
        done = ++pos >= kEnd;
      } else {
        pos += 16;
        ended = r != 15;
        done = ended || pos >= kEnd;
      }
      buf = t.buf;
      shift = t.bits - kBias;
      next = t.next;
      if (done) break;
    }
    f.buf = buf;
    f.bits = shift + kBias;
    f.next = next;
  }
  if (S::kSkipRest && !ended) FastSkipBlock(f, ac, skip, pos - kFastZigzagOffset - 1);
  return true;
}

// *limit: the last place where a fast block of the MCU may start, kFastGuard
// bytes the fast path may read (FastBytes) lying ahead of it. false when
// the chunk has no room for even one.
inline bool FastLimit(const Bits& b, TELVJ_DecoderInfo* st, const uint8_t** limit) {
  const int32_t fastBytes = FastBytes(st);
  if (fastBytes < kFastGuard) return false;
  *limit = b.next + (fastBytes - kFastGuard);
  return true;
}

// The fast path's registers (FastBits f = {b.buf, b.bits, b.next}) back
// into b, which has stood still meanwhile.
inline void LeaveFast(Bits& b, const FastBits& f) {
  b.buf = f.buf;
  b.bits = f.bits;
  b.left -= static_cast<int32_t>(f.next - b.next);
  b.next = f.next;
}

// With the insufficient-data flag set an MCU is counted and nothing read:
// its blocks stay zero. true when that is the case.
inline bool CountedWithoutData(TELVJ_HuffDecoder* hd) {
  if (!hd->insufficientData) return false;
  --hd->restartsToGo;
  return true;
}

// A pending EOB run covers the first blocks of the MCU: *start is the first
// block to decode. true when it covers the whole MCU, which is then done.
inline bool EobRunCoversMcu(TELVJ_DecoderInfo* st, int32_t count, int32_t* start) {
  *start = 0;
  if (st->eobRun <= 0) return false;
  if (st->eobRun >= count) {
    st->eobRun -= count;
    --st->huffDecoder->restartsToGo;
    return true;
  }
  *start = st->eobRun;
  st->eobRun = 0;
  return false;
}

// The blocks and band of one MCU of the decoders that follow the scan
// header's band, Ss + 1 .. Se (kept inside 1 .. 63).
struct BandMcu {
  int32_t count;  // blocks of the MCU
  int32_t start;  // the first to decode: a pending EOB run covers those before
  int32_t first, last;
};

// The steps of such an MCU after restart processing or a snapshot restore:
// 1 when it is done (no data left, or an EOB run covers it), 0 when blocks
// are wanted and not given, -1 when its blocks are to be decoded.
inline int32_t BeginBandMcu(TELVJ_DecoderInfo* st, int16_t** blocks, BandMcu* m) {
  if (CountedWithoutData(st->huffDecoder)) return 1;
  m->count = BlockCount(st);
  if (EobRunCoversMcu(st, m->count, &m->start)) return 1;
  if (m->count > 0 && !blocks) return 0;
  m->first = st->Ss + 1 < 1 ? 1 : st->Ss + 1;
  m->last = st->Se > 63 ? 63 : st->Se;
  return -1;
}

// A completed MCU: the reader and the predictions written back, one MCU
// fewer to the next restart.
inline void CommitMcu(const Bits& b, TELVJ_HuffDecoder* hd, const int32_t* dc) {
  Store(b);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  --hd->restartsToGo;
}

}  // namespace
}  // namespace telvj_bits

#endif  // PELM_JPEGDEC_ENTROPY_MCU_BLOCK_H
