// Full-size sequential MCU decoders: plain, dequantising, histogram-counting,
// skipping (DC predictions only) and the exported multiplier form, with the
// coefficient-statistics counter.
#include <cstring>

#include "jpegdec/entropy_bits.h"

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

// Doubled natural index of the coefficient at zigzag position k - 1 (k = 1
// .. 79, runs past the end landing on the last coefficient): the fast loop
// steps k past a coefficient before it stores it, at this byte offset.
struct ZigBefore {
  uint8_t offset[80];
};

constexpr ZigBefore MakeZigBefore() {
  constexpr uint8_t kZig[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  ZigBefore z = {};
  for (int32_t k = 1; k < 80; ++k) z.offset[k] = static_cast<uint8_t>(2 * (k - 1 < 64 ? kZig[k - 1] : 63));
  return z;
}

constexpr ZigBefore kZigBefore = MakeZigBefore();

template <Mode M>
inline void PutOffset(const BlockCtx& c, uint32_t offset, int32_t value) {
  if (M == Mode::kDecode) {
    *reinterpret_cast<int16_t*>(reinterpret_cast<char*>(c.out) + offset) = static_cast<int16_t>(value);
  } else {
    Put<M>(c, static_cast<int32_t>(offset >> 1), value);
  }
}

// One block on the fast path, in the order of Block<true, M>: the combined
// look-up resolves most symbols with their value bits in one step; the rest
// are decoded as Block does, with the same fills.
template <Mode M>
inline void FastBlock(FastBits& f, const TELVJ_DerivedTbl* dc, const TELVJ_DerivedTbl* ac, int32_t* pred,
                      const BlockCtx& c) {
  *pred = AddDc(*pred, FastDcDiff(f, dc));
  Put<M>(c, 0, *pred);
  const uint32_t* fast = ac->fast;
  int32_t k = 1;
  for (;;) {
    if (f.bits < 16) FillShort(f);
    const uint32_t e = fast[Peek(f, kFastBits)];
    if (static_cast<int32_t>(e) > 0) {
      f.bits -= static_cast<int32_t>(e & 31);
      k += static_cast<int32_t>(e >> 24);
      PutOffset<M>(c, kZigBefore.offset[k], FastValue(e));
      if (k > 63) break;
      continue;
    }
    if (e) {
      f.bits -= static_cast<int32_t>(e & 31);
      if (!(e & kFastRunMask)) break;  // end of block
      k += 16;
      if (k > 63) break;
      continue;
    }
    const int32_t sym = SymbolHeld(f, ac);
    const int32_t r = sym >> 4, s = sym & 15;
    if (s) {
      k += r;
      if (f.bits < s) FillShort(f);
      Put<M>(c, TELVJ_NATURAL_ORDER[k], Extend(Take(f, s), s));
      if (++k > 63) break;
    } else if (r == 15) {
      k += 16;
      if (k > 63) break;
    } else {
      break;
    }
  }
}

// Blocks of the MCU on the fast path from the first, while the chunk holds
// kFastGuard bytes at the start of the block; the index of the first block
// left to the slow path. *failed: a block without tables or output.
template <Mode M>
int32_t FastBlocks(Bits& b, TELVJ_DecoderInfo* st, TELVJ_HuffDecoder* hd, int16_t** blocks, int32_t* dc,
                   int32_t count, bool* failed) {
  FastBits f = {b.buf, b.bits, b.next};
  const uint8_t* const start = b.next;
  const int32_t room = b.left - kFastGuard;  // a block starts here while next - start <= room
  int16_t* consecutive = reinterpret_cast<int16_t*>(blocks);
  int32_t blk = 0;
  for (; blk < count; ++blk) {
    if (static_cast<int32_t>(f.next - start) > room) break;
    const int32_t member = Membership(st, blk);
    BlockCtx c = {nullptr, nullptr, member != 0, st->histograms};
    if (M == Mode::kDecode) {
      c.out = blocks[blk];
      if (!c.out) break;
    } else {
      c.out = consecutive + 64 * blk;
      const TELVJ_ComponentInfo* comp = st->scanComponents[member];
      if (!comp || !comp->dctTable) break;
      c.q = comp->dctTable;
    }
    const TELVJ_DerivedTbl* dct = hd->blockDc[blk];
    const TELVJ_DerivedTbl* act = hd->blockAc[blk];
    if (!dct || !act) break;
    FastBlock<M>(f, dct, act, &dc[member], c);
    continue;
  }
  // Either every block was decoded, the guard stopped, or a check failed.
  if (blk < count && static_cast<int32_t>(f.next - start) <= room) *failed = true;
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
  bool fast = UseFastPath(st);
  int16_t* consecutive = reinterpret_cast<int16_t*>(blocks);
  int32_t blk = 0;
  if constexpr (M != Mode::kSkip) {
    if (fast) {
      bool failed = false;
      blk = FastBlocks<M>(b, st, hd, blocks, dc, count, &failed);
      if (failed) return 0;
      fast = false;  // the guard stopped the fast path, or every block is done
    }
  }
  for (; blk < count; ++blk) {
    if (fast && b.left < kFastGuard) fast = false;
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
    bool ok;
    if (fast) {
      // The fast path calls nothing out of line, so a copy of the reader
      // whose address is never taken can live in registers.
      Bits local = b;
      ok = Block<true, M>(local, hd, blk, &dc[member], c);
      b = local;
    } else {
      ok = Block<false, M>(b, hd, blk, &dc[member], c);
    }
    if (!ok) return 0;
  }
  Store(b);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  --hd->restartsToGo;
  return 1;
}

}  // namespace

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
