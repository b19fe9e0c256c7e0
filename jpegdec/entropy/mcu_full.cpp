// Full-size sequential MCU decoders: plain, dequantising, histogram-counting,
// skipping (DC predictions only) and the exported multiplier form, with the
// coefficient-statistics counter.
#include <cstring>

#include "jpegdec/entropy/mcu_block.h"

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

// TELVJ_CountHistogram with its common case inline: one call per stored
// coefficient cost as much as the decode itself. A value outside the
// array (or a missing array) takes the call, which grows it.
// The side is picked by masks, not a branch: the sign of a coefficient is
// a coin toss that a branch would mispredict half the time.
TELVJ_FAST_INLINE void Count(CoefHistogramSet* set, int32_t pos, int16_t v, int32_t chroma) {
  if (CoefHistogram* recs = chroma ? set->chroma : set->luma) {
    const CoefHistogram& rec = recs[pos];
    const int32_t x = v;
    const uintptr_t pick = 0 - static_cast<uintptr_t>(x >= 1);  // all ones: the positive side
    // Zero counts as negative 0, so the magnitude is |v| on both sides.
    const uint32_t mag = static_cast<uint32_t>((x ^ (x >> 31)) - (x >> 31));
    uint32_t* counts = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(rec.positive) & pick) |
                                                   (reinterpret_cast<uintptr_t>(rec.negative) & ~pick));
    const uint32_t bins = (rec.positiveBins & static_cast<uint32_t>(pick)) |
                          (rec.negativeBins & ~static_cast<uint32_t>(pick));
    if (__builtin_expect(counts != nullptr && mag < bins, 1)) {
      ++counts[mag];
      return;
    }
  }
  TELVJ_CountHistogram(set, pos, v, v >= 1, chroma);
}

// Where the full-size decoders put a block's coefficients: the store
// policy of SeqBlock and FastSeqBlock (mcu_block.h). A skipped block is a
// band of none with the whole block passed over.
template <Mode M>
struct FullStore {
  static constexpr bool kSkipRest = M == Mode::kSkip;
  static constexpr bool kLateAc = false;
  static constexpr int32_t kLast = M == Mode::kSkip ? 0 : 63;
  BlockCtx c;
  int32_t First() const { return 1; }
  int32_t Last() const { return kLast; }
  void Put(int32_t pos, int32_t value) const {
    if (M == Mode::kDecode) {
      c.out[pos] = static_cast<int16_t>(value);
    } else if (M != Mode::kSkip) {
      // Steps are unsigned 16-bit; the product is kept inside 16 bits by
      // saturation rather than wrapping into the wrong sign.
      const int16_t v = Saturate16(static_cast<int64_t>(static_cast<uint16_t>(c.q[pos])) * value);
      c.out[pos] = v;
      if (M == Mode::kHist && c.hist) Count(c.hist, pos, v, c.chroma);
    }
  }
  bool Dc(int32_t pred) const {
    Put(0, pred);
    return true;
  }
  void Ac(int32_t k, int32_t value) const { Put(TELVJ_NATURAL_ORDER[k], value); }
  TELVJ_FAST_INLINE void AcAt(uint32_t offset, int32_t, int32_t value) const {
    if (M == Mode::kDecode) {
      *reinterpret_cast<int16_t*>(reinterpret_cast<char*>(c.out) + offset) = static_cast<int16_t>(value);
    } else {
      Put(static_cast<int32_t>(offset >> 1), value);
    }
  }
};

template <bool kFast, Mode M>
bool Block(Bits& b, TELVJ_HuffDecoder* hd, int32_t blk, int32_t* pred, const BlockCtx& c) {
  FullStore<M> store = {c};
  return SeqBlock<kFast>(b, hd, blk, pred, store);
}

// TELVJ_FastDecodeMcu's store: the band Ss + 1 .. Se, each value scaled by
// the block's multiplier (1/8192 units) and kept only when not 0.
struct MultiplierStore {
  static constexpr bool kSkipRest = false;
  static constexpr bool kLateAc = false;
  int16_t* out;
  const int32_t* m;
  int32_t* lastPos;
  int32_t first, last;
  int32_t First() const { return first; }
  int32_t Last() const { return last; }
  bool Dc(int32_t pred) const {
    out[0] = static_cast<int16_t>(pred);
    return true;
  }
  void Ac(int32_t k, int32_t v) const {
    const int64_t mult = m ? m[k > 63 ? 63 : k] : 8192;
    int64_t p = static_cast<int64_t>(v) * mult;
    if (p < 0) p += 8191;
    const int64_t scaled = p >> 13;
    if (scaled != 0) {
      out[TELVJ_NATURAL_ORDER[k]] = Saturate16(scaled);
      *lastPos = k;
    }
  }
};

// Blocks of the MCU on the fast path from the first, while one may start
// there (FastLimit); the index of the first block left to the slow path, or
// -1 for a block without tables or output.
template <Mode M>
int32_t FastBlocks(Bits& b, TELVJ_DecoderInfo* st, TELVJ_HuffDecoder* hd, int16_t** blocks, int32_t* dc,
                   int32_t count) {
  const uint8_t* limit;
  if (!FastLimit(b, st, &limit)) return 0;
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
      FullStore<M> store = {c};
      FastSeqBlock(f, dct, act, hd->blockSkip[blk], &dc[member], store);
    }
  }
  LeaveFast(b, f);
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
  BandMcu m;
  const int32_t begun = BeginBandMcu(state, blocks, &m);
  if (begun >= 0) return begun;
  Bits b;
  Load(b, state);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  int32_t lastPos[TELVJ_MAX_MCU_BLOCKS] = {0};
  for (int32_t blk = m.start; blk < m.count; ++blk) {
    if (!blocks[blk]) return 0;
    MultiplierStore store = {blocks[blk], hd->blockMultiplier[blk], &lastPos[blk], m.first, m.last};
    if (!SeqBlock<false>(b, hd, blk, &dc[Membership(state, blk)], store)) return 0;
  }
  CommitMcu(b, hd, dc);
  for (int32_t blk = m.start; blk < m.count; ++blk) state->lastCoefPos[blk] = lastPos[blk];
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
