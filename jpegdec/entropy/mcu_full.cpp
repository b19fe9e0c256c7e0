// Full-size sequential MCU decoders: plain, dequantising, histogram-counting,
// skipping (DC predictions only) and the exported multiplier form, with the
// coefficient-statistics counter.
#include <cstring>

#include "jpegdec/entropy/entropy_bits.h"

using namespace telvj_bits;

namespace {

enum class Mode { kDecode, kDequant, kHist, kSkip };

inline int16_t Saturate16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

struct BlockCtx {
  int16_t* out;
  const int16_t* q;  // dequantising modes: 16-bit steps, natural order
  int32_t chroma;
  CoefHistogramSet* hist;
};

template <Mode M>
inline void Put(const BlockCtx& c, int32_t pos, int32_t value) {
  if (M == Mode::kDecode) {
    c.out[pos] = static_cast<int16_t>(value);
  } else {
    // Steps are unsigned 16-bit; the product is kept inside 16 bits by
    // saturation rather than wrapping into the wrong sign.
    const int16_t v = Saturate16(static_cast<int64_t>(static_cast<uint16_t>(c.q[pos])) * value);
    c.out[pos] = v;
    if (M == Mode::kHist && c.hist) TELVJ_CountHistogram(c.hist, pos, v, v >= 1, c.chroma);
  }
}

template <bool kFast, Mode M>
bool Block(Bits& b, TELVJ_HuffDecoder* hd, int32_t blk, int32_t* pred, const BlockCtx& c) {
  const TELVJ_DerivedTbl* dc = hd->blockDc[blk];
  const TELVJ_DerivedTbl* ac = hd->blockAc[blk];
  if (!dc || !ac) return false;
  int32_t diff;
  if (!DecodeDcDiff<kFast>(b, dc, &diff)) return false;
  *pred = AddDc(*pred, diff);
  if (M == Mode::kSkip) return SkipBlock<kFast>(b, ac, hd->blockSkip[blk], 0);
  Put<M>(c, 0, *pred);
  for (int32_t k = 1; k <= 63; ++k) {
    int32_t sym;
    if (!DecodeSymbol<kFast>(b, ac, &sym)) return false;
    const int32_t r = sym >> 4, s = sym & 15;
    if (s) {
      k += r;
      int32_t v;
      if (!DecodeValue<kFast>(b, s, &v)) return false;
      Put<M>(c, TELVJ_NATURAL_ORDER[k], v);
    } else if (r == 15) {
      k += 15;
    } else {
      break;
    }
  }
  return true;
}

template <Mode M>
TELVJ_FAST_INLINE void PutOffset(const BlockCtx& c, uint32_t offset, int32_t value) {
  if (M == Mode::kDecode) {
    *reinterpret_cast<int16_t*>(reinterpret_cast<char*>(c.out) + offset) = static_cast<int16_t>(value);
  } else {
    Put<M>(c, static_cast<int32_t>(offset >> 1), value);
  }
}

// One block on the fast path, in the order of Block<true, M>: the combined
// look-up resolves most symbols with their value bits in one step; the rest
// are decoded as Block does, with the same fills. In the AC loop the bit
// count is held as the shift that brings the next kFastBits bits down, and
// the zigzag position as the byte offset of its fastZigzag entry from the
// start of fast, so that one register reaches both tables.
template <Mode M>
TELVJ_FAST_INLINE void FastBlock(FastBits& f, const TELVJ_DerivedTbl* dc, const TELVJ_DerivedTbl* ac, int32_t* pred,
                                 const BlockCtx& c) {
  *pred = AddDc(*pred, FastDcDiff(f, dc));
  Put<M>(c, 0, *pred);
  const uint32_t* fast = ac->fast;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(fast);
  constexpr int32_t kEnd = kFastZigzagOffset + 64;  // past zigzag position 63
  int32_t pos = kFastZigzagOffset + 1;
  uint32_t buf = f.buf;
  int32_t shift = f.bits - kFastBits;
  const uint8_t* next = f.next;
  for (;;) {
    if (shift < 16 - kFastBits) FillShortBiased<kFastBits>(buf, shift, next);
    const uint32_t e = fast[(buf >> shift) & ((1u << kFastBits) - 1u)];
    if (__builtin_expect(static_cast<int32_t>(e) > 0, 1)) {
      shift -= static_cast<int32_t>(e >> kFastTakenShift);
      pos += static_cast<int32_t>(e & 0xFF);
      PutOffset<M>(c, base[pos], FastValue(e));
      if (pos >= kEnd) break;
      continue;
    }
    if (e) {
      shift -= FastTaken(e);
      if (!(e & 0xFF)) break;  // end of block
      pos += 16;
      if (pos >= kEnd) break;
      continue;
    }
    FastBits t = {buf, shift + kFastBits, next};
    const int32_t sym = SymbolHeld(t, ac);
    const int32_t r = sym >> 4, s = sym & 15;
    bool done;
    if (s) {
      pos += r;
      if (t.bits < s) FillShort(t);
      PutOffset<M>(c, base[pos + 1], Extend(Take(t, s), s));
      done = ++pos >= kEnd;
    } else {
      pos += 16;
      done = r != 15 || pos >= kEnd;
    }
    buf = t.buf;
    shift = t.bits - kFastBits;
    next = t.next;
    if (done) break;
  }
  f.buf = buf;
  f.bits = shift + kFastBits;
  f.next = next;
}

// Blocks of the MCU on the fast path from the first, while kFastGuard bytes
// the fast path may read (FastBytes) lie ahead of the block; the index of the first block
// left to the slow path, or -1 for a block without tables or output.
template <Mode M>
int32_t FastBlocks(Bits& b, TELVJ_DecoderInfo* st, TELVJ_HuffDecoder* hd, int16_t** blocks, int32_t* dc,
                   int32_t count) {
  const int32_t fastBytes = FastBytes(st);
  if (fastBytes < kFastGuard) return 0;
  const uint8_t* const start = b.next;
  const uint8_t* const limit = start + (fastBytes - kFastGuard);  // last start of a fast block
  FastBits f = {b.buf, b.bits, b.next};
  int32_t blk = 0;
  for (; blk < count && f.next <= limit; ++blk) {
    const int32_t member = Membership(st, blk);
    BlockCtx c = {nullptr, nullptr, member != 0, st->histograms};
    if (M == Mode::kDecode) {
      c.out = blocks[blk];
      if (!c.out) return -1;
    } else if (M != Mode::kSkip) {
      c.out = reinterpret_cast<int16_t*>(blocks) + 64 * blk;
      const TELVJ_ComponentInfo* comp = st->scanComponents[member];
      if (!comp || !comp->dctTable) return -1;
      c.q = comp->dctTable;
    }
    const TELVJ_DerivedTbl* dct = hd->blockDc[blk];
    const TELVJ_DerivedTbl* act = hd->blockAc[blk];
    if (!dct || !act) return -1;
    if (M == Mode::kSkip) {
      dc[member] = AddDc(dc[member], FastDcDiff(f, dct));
      FastSkipBlock(f, act, hd->blockSkip[blk], 0);
    } else {
      FastBlock<M>(f, dct, act, &dc[member], c);
    }
  }
  b.buf = f.buf;
  b.bits = f.bits;
  b.left -= static_cast<int32_t>(f.next - start);
  b.next = f.next;
  return blk;
}

template <Mode M>
int32_t Run(TELVJ_DecoderInfo* st, int16_t** blocks) {
  if (!st || !st->huffDecoder || !st->reader) return 0;
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  if (!RestartStep(st)) return 0;
  const bool restartSkip = M == Mode::kHist
                               ? (st->restartInterval != 0 && st->regionRole == 0 && !st->regionMapFlag &&
                                  st->decInfo)
                               : RestartSkipApplies(st);
  if (restartSkip && TELVJ_SkipMcuUsingRST(st) != 0) return 1;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  const int32_t count = BlockCount(st);
  if (M != Mode::kSkip && count > 0 && !blocks) return 0;
  Bits b;
  Load(b, st);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  int16_t* consecutive = reinterpret_cast<int16_t*>(blocks);
  int32_t blk = 0;
  if (UseFastPath(st)) {
    blk = FastBlocks<M>(b, st, hd, blocks, dc, count);
    if (blk < 0) return 0;
  }
  // What the fast path left: the blocks from the first that started with
  // fewer than kFastGuard bytes in the chunk, or all of them.
  for (; blk < count; ++blk) {
    const int32_t member = Membership(st, blk);
    BlockCtx c = {nullptr, nullptr, member != 0, st->histograms};
    if (M == Mode::kDecode) {
      c.out = blocks[blk];
      if (!c.out) return 0;
    } else if (M == Mode::kDequant || M == Mode::kHist) {
      c.out = consecutive + 64 * blk;
      const TELVJ_ComponentInfo* comp = st->scanComponents[member];
      if (!comp || !comp->dctTable) return 0;
      c.q = comp->dctTable;
    }
    if (!Block<false, M>(b, hd, blk, &dc[member], c)) return 0;
  }
  Store(b);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  --hd->restartsToGo;
  return 1;
}

// The skim of TELVJ_SkimMcus on the fast path: MCUs passed over with the
// bit buffer, its count and the read position in registers from one MCU
// to the next. Each MCU takes the fast path for the blocks that
// TELVJ_SkipMcu would take it for (the same guard per block), so the state
// after every MCU is the one TELVJ_SkipMcu leaves; an MCU whose later
// blocks lie too near the chunk's end is left to Run.
// MCUs passed over; *failed when the one after them failed.
int32_t FastSkim(TELVJ_DecoderInfo* st, TELVJ_HuffDecoder* hd, int32_t count, bool* failed) {
  const int32_t blocks = BlockCount(st);
  if (blocks <= 0) return 0;
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  // What each block reads, in one record, so that the loop over the
  // blocks walks one pointer.
  struct SkimBlock {
    const TELVJ_DerivedTbl* dc;
    const TELVJ_DerivedTbl* ac;
    const uint32_t* skim;
    int32_t* pred;
  };
  SkimBlock plan[TELVJ_MAX_MCU_BLOCKS];
  for (int32_t blk = 0; blk < blocks; ++blk) {
    const TELVJ_AcSkipTbl* skip = hd->blockSkip[blk];
    // No table (TELVJ_SkipMcu fails the MCU) or no skip table (it passes
    // the symbols one by one): MCU by MCU.
    if (!hd->blockDc[blk] || !hd->blockAc[blk] || !skip) return 0;
    plan[blk] = {hd->blockDc[blk], hd->blockAc[blk], skip->skim, &dc[Membership(st, blk)]};
  }
  const SkimBlock* const planEnd = plan + blocks;
  // The fast path's choice per MCU (UseFastPath, then FastBlocks' guard).
  const int32_t wanted = TELVJ_FAST_BYTES_PER_BLOCK * st->blocksPerMcu;
  const int32_t minLeft = wanted > kFastGuard ? wanted : kFastGuard;
  TELV_StreamReader* rd = st->reader;
  FastBits f = {hd->bitBuffer, hd->bitsLeft, rd->buffer};
  int32_t left = rd->bytesLeft;
  int32_t done = 0;
  // No block reads more than kFastGuard bytes: with this many left every
  // block of the MCU starts inside the guard, unchecked.
  const int32_t sure = blocks * kFastGuard > minLeft ? blocks * kFastGuard : minLeft;
  while (done < count && left >= sure) {
    const uint8_t* const start = f.next;
    const SkimBlock* p = plan;
    do {
      *p->pred = AddDc(*p->pred, FastDcDiff(f, p->dc));
      FastSkimAc(f, p->ac, p->skim, 0);
    } while (++p != planEnd);
    left -= static_cast<int32_t>(f.next - start);
    ++done;
  }
  uint32_t mcuBuf = f.buf;  // the state after the last whole MCU
  int32_t mcuBits = f.bits;
  int32_t mcuDc[4] = {dc[0], dc[1], dc[2], dc[3]};
  bool partly = false;
  while (done < count && left >= minLeft) {
    const uint8_t* const start = f.next;
    const uint8_t* const limit = start + (left - kFastGuard);
    const SkimBlock* p = plan;
    do {
      *p->pred = AddDc(*p->pred, FastDcDiff(f, p->dc));
      FastSkimAc(f, p->ac, p->skim, 0);
    } while (++p != planEnd && f.next <= limit);
    if (p != planEnd) {
      partly = true;
      // Back to this MCU's start: it is done again below, block by block.
      f.next = start;
      break;
    }
    left -= static_cast<int32_t>(f.next - start);
    mcuBuf = f.buf;
    mcuBits = f.bits;
    for (int32_t i = 0; i < 4; ++i) mcuDc[i] = dc[i];
    ++done;
  }
  rd->buffer = const_cast<uint8_t*>(f.next);
  rd->bytesLeft = left;
  hd->bitBuffer = mcuBuf;
  hd->bitsLeft = mcuBits;
  hd->restartsToGo -= done;
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = mcuDc[i];
  if (partly) {
    // An MCU whose later blocks lie too near the chunk's end: as Run does
    // it, fast while the guard allows, then slow.
    if (!Run<Mode::kSkip>(st, nullptr)) {
      *failed = true;
      return done;
    }
    ++done;
  }
  return done;
}

// One MCU as TELVJ_DecodeMcu decodes it, but the blocks whose bit is set in
// skim are passed over as TELVJ_SkipMcu passes them (their buffers are left
// alone), where every block can take the fast path; elsewhere the MCU is
// decoded whole. Either way it ends at TELVJ_DecodeMcu's place in the data
// (the bit buffer may hold other bytes: the two fill at other moments).
int32_t DecodeSome(TELVJ_DecoderInfo* st, int16_t** blocks, uint32_t skim) {
  if (!st || !st->huffDecoder || !st->reader) return 0;
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  if (!RestartStep(st)) return 0;
  if (RestartSkipApplies(st) && TELVJ_SkipMcuUsingRST(st) != 0) return 1;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  const int32_t count = BlockCount(st);
  if (count <= 0 || !blocks) return TELVJ_DecodeMcu(st, blocks);
  // TELVJ_DecodeMcu finds the restart step done and the interval skip
  // declined (which changes nothing).
  const int32_t fastBytes = UseFastPath(st) ? FastBytes(st) : 0;
  if (fastBytes < count * kFastGuard) return TELVJ_DecodeMcu(st, blocks);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  TELV_StreamReader* rd = st->reader;
  FastBits f = {hd->bitBuffer, hd->bitsLeft, rd->buffer};
  for (int32_t blk = 0; blk < count; ++blk) {
    const int32_t member = Membership(st, blk);
    const TELVJ_DerivedTbl* dct = hd->blockDc[blk];
    const TELVJ_DerivedTbl* act = hd->blockAc[blk];
    const BlockCtx c = {blocks[blk], nullptr, member != 0, nullptr};
    if (!dct || !act || !c.out) return 0;
    if (skim >> blk & 1) {
      dc[member] = AddDc(dc[member], FastDcDiff(f, dct));
      FastSkipBlock(f, act, hd->blockSkip[blk], 0);
    } else {
      FastBlock<Mode::kDecode>(f, dct, act, &dc[member], c);
    }
  }
  rd->bytesLeft -= static_cast<int32_t>(f.next - rd->buffer);
  rd->buffer = const_cast<uint8_t*>(f.next);
  hd->bitBuffer = f.buf;
  hd->bitsLeft = f.bits;
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  --hd->restartsToGo;
  return 1;
}

}  // namespace

int32_t TELVJ_DecodeSomeBlocks(TELVJ_DecoderInfo* state, int16_t** blocks, uint32_t skim) {
  return DecodeSome(state, blocks, skim);
}

int32_t TELVJ_SkimMcus(TELVJ_DecoderInfo* state, int32_t count) {
  if (!state || !state->huffDecoder || !state->reader) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  const int32_t column = state->mcuColumn;
  int32_t done = 0;
  while (done < count) {
    state->mcuColumn = column + done;  // the restart skip asks where it is
    // Restart intervals, markers, made-up data and the chunk's end: MCU by
    // MCU, as TELVJ_SkipMcu.
    if (state->restartInterval == 0 && state->unreadMarker == 0 && !hd->insufficientData) {
      bool failed = false;
      const int32_t n = FastSkim(state, hd, count - done, &failed);
      done += n;
      if (failed) return done;
      if (n > 0) continue;
    }
    if (!Run<Mode::kSkip>(state, nullptr)) return done;
    ++done;
  }
  return done;
}

int32_t TELVJ_DecodeMcu(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return Run<Mode::kDecode>(state, blocks);
}

int32_t TELVJ_DecodeMcu_Dequant(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return Run<Mode::kDequant>(state, blocks);
}

int32_t TELVJ_DecodeMcu_Hist(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return Run<Mode::kHist>(state, blocks);
}

int32_t TELVJ_SkipMcu(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return Run<Mode::kSkip>(state, blocks);
}

int32_t TELVJ_FastDecodeMcu(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!state || !state->huffDecoder || !state->reader) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  if (!RestartStep(state)) return 0;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  const int32_t count = BlockCount(state);
  int32_t start = 0;
  if (state->eobRun > 0) {
    if (state->eobRun >= count) {
      state->eobRun -= count;
      --hd->restartsToGo;
      return 1;
    }
    start = state->eobRun;
    state->eobRun = 0;
  }
  if (count > 0 && !blocks) return 0;
  const int32_t first = state->Ss + 1 < 1 ? 1 : state->Ss + 1;
  const int32_t last = state->Se > 63 ? 63 : state->Se;
  Bits b;
  Load(b, state);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  int32_t lastPos[TELVJ_MAX_MCU_BLOCKS] = {0};
  for (int32_t blk = start; blk < count; ++blk) {
    int16_t* out = blocks[blk];
    const TELVJ_DerivedTbl* dct = hd->blockDc[blk];
    const TELVJ_DerivedTbl* act = hd->blockAc[blk];
    if (!out || !dct || !act) return 0;
    const int32_t member = Membership(state, blk);
    int32_t diff;
    if (!DecodeDcDiff<false>(b, dct, &diff)) return 0;
    dc[member] = AddDc(dc[member], diff);
    out[0] = static_cast<int16_t>(dc[member]);
    const int32_t* m = hd->blockMultiplier[blk];
    for (int32_t k = first; k <= last; ++k) {
      int32_t sym;
      if (!DecodeSymbol<false>(b, act, &sym)) return 0;
      const int32_t r = sym >> 4, s = sym & 15;
      if (s) {
        k += r;
        int32_t v;
        if (!DecodeValue<false>(b, s, &v)) return 0;
        const int64_t mult = m ? m[k > 63 ? 63 : k] : 8192;
        int64_t p = static_cast<int64_t>(v) * mult;
        if (p < 0) p += 8191;
        const int64_t scaled = p >> 13;
        if (scaled != 0) {
          out[TELVJ_NATURAL_ORDER[k]] = Saturate16(scaled);
          lastPos[blk] = k;
        }
      } else if (r == 15) {
        k += 15;
      } else {
        break;
      }
    }
  }
  Store(b);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  for (int32_t blk = start; blk < count; ++blk) state->lastCoefPos[blk] = lastPos[blk];
  --hd->restartsToGo;
  return 1;
}

int32_t TELVJ_CountHistogram(CoefHistogramSet* set, int32_t position, int32_t value, int32_t positive,
                             int32_t chroma) {
  if (!set || position < 0 || position > 63) return 0;
  CoefHistogram* recs = chroma ? set->chroma : set->luma;
  if (!recs) return 0;
  CoefHistogram* rec = &recs[position];
  const int64_t mag64 = positive ? static_cast<int64_t>(value) : -static_cast<int64_t>(value);
  if (mag64 < 0 || mag64 > (1 << 24)) return 0;
  const uint32_t mag = static_cast<uint32_t>(mag64);
  uint32_t* bins = positive ? &rec->positiveBins : &rec->negativeBins;
  uint32_t** counts = positive ? &rec->positive : &rec->negative;
  if (mag >= *bins || !*counts) {
    uint32_t n = *bins ? *bins : 1;
    while (n <= mag) n *= 2;
    uint32_t* grown = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(n) * sizeof(uint32_t)));
    if (!grown) return 0;
    std::memset(grown, 0, static_cast<size_t>(n) * sizeof(uint32_t));
    if (*counts && *bins) std::memcpy(grown, *counts, static_cast<size_t>(*bins) * sizeof(uint32_t));
    ZAVROTELV_OsFree(*counts);
    *counts = grown;
    *bins = n;
  }
  ++(*counts)[mag];
  return 1;
}
