// Reduced-scale sequential MCU decoders (1/2, 3/8, 1/4, 1/8): the DC and
// the first few zigzag coefficients of each block are stored, the rest of
// the block is passed over through its AC-skip table.
#include "jpegdec/entropy_bits.h"

using namespace telvj_bits;

namespace {

// Largest next zigzag position at which an AC symbol is still decoded and
// stored; kDcOnly stores the DC alone.
constexpr int32_t kDcOnly = 0;

template <bool kFast, int32_t kLimit>
bool ScaledBlock(Bits& b, TELVJ_HuffDecoder* hd, int32_t blk, int32_t* pred, int16_t* out,
                 int32_t* lastPos) {
  const TELVJ_DerivedTbl* dc = hd->blockDc[blk];
  const TELVJ_DerivedTbl* ac = hd->blockAc[blk];
  if (!dc || !ac) return false;
  int32_t diff;
  if (!DecodeDcDiff<kFast>(b, dc, &diff)) return false;
  *pred = AddDc(*pred, diff);
  out[0] = static_cast<int16_t>(*pred);
  *lastPos = 0;
  int32_t n = 0;
  if (kLimit == kDcOnly) {
    // Only the DC feeds a 1x1 block; a value this far out is corrupt data.
    if (out[0] < -2047 || out[0] > 2047) return false;
  } else {
    int32_t k = 1;
    while (k <= kLimit) {
      int32_t sym;
      if (!DecodeSymbol<kFast>(b, ac, &sym)) return false;
      const int32_t r = sym >> 4, s = sym & 15;
      if (s) {
        k += r;
        int32_t v;
        if (!DecodeValue<kFast>(b, s, &v)) return false;
        out[TELVJ_NATURAL_ORDER[k]] = static_cast<int16_t>(v);
        *lastPos = k;
        ++k;
      } else if (r == 15) {
        k += 16;
      } else {
        return true;  // end of block
      }
    }
    n = k - 1;
  }
  return SkipBlock<kFast>(b, ac, hd->blockSkip[blk], n);
}

template <int32_t kLimit, bool kAllowFast, bool kWritesLastPos>
int32_t RunScaled(TELVJ_DecoderInfo* st, int16_t** blocks) {
  if (!st || !st->huffDecoder || !st->reader) return 0;
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  if (!RestartStep(st)) return 0;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  const int32_t count = BlockCount(st);
  if (count > 0 && !blocks) return 0;
  Bits b;
  Load(b, st);
  // Predictions, like the reader, are committed only when the whole MCU is
  // decoded, so a failed MCU leaves the entropy state as it found it.
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  int32_t lastPos[TELVJ_MAX_MCU_BLOCKS] = {0};
  bool fast = kAllowFast && UseFastPath(st);
  for (int32_t blk = 0; blk < count; ++blk) {
    if (fast && b.left < kFastGuard) fast = false;
    int16_t* out = blocks[blk];
    if (!out) return 0;
    int32_t* pred = &dc[Membership(st, blk)];
    const bool ok = fast ? ScaledBlock<true, kLimit>(b, hd, blk, pred, out, &lastPos[blk])
                         : ScaledBlock<false, kLimit>(b, hd, blk, pred, out, &lastPos[blk]);
    if (!ok) return 0;
  }
  Store(b);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  if (kWritesLastPos)
    for (int32_t blk = 0; blk < count; ++blk) st->lastCoefPos[blk] = lastPos[blk];
  --hd->restartsToGo;
  return 1;
}

}  // namespace

int32_t TELVJ_DecodeMcu_2to1(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunScaled<18, true, true>(state, blocks);
}

int32_t TELVJ_DecodeMcu_8to3(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunScaled<8, false, false>(state, blocks);
}

int32_t TELVJ_DecodeMcu_4to1(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunScaled<4, true, false>(state, blocks);
}

int32_t TELVJ_DecodeMcu_8to1(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunScaled<kDcOnly, true, false>(state, blocks);
}
