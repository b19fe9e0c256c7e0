// Reduced-scale sequential MCU decoders (1/2, 3/8, 1/4, 1/8) and their
// region twins: the DC and the first few zigzag coefficients of each block
// are stored, the rest of the block is passed over through its AC-skip
// table; the twins first restore the pre-scan's entropy snapshot.
#include "jpegdec/entropy/mcu_block.h"

using namespace telvj_bits;

namespace {

// Largest next zigzag position at which an AC symbol is still decoded and
// stored; kDcOnly stores the DC alone.
constexpr int32_t kDcOnly = 0;

// The reduced-scale store: the band 1 .. kLimit with the zigzag position of
// its last coded value, the rest of the block passed over.
template <int32_t kLimit, bool kDcRange>
struct ScaledStore {
  static constexpr bool kSkipRest = true;
  static constexpr bool kLateAc = false;
  static constexpr int32_t kLast = kLimit;
  int16_t* out;
  int32_t lastPos;  // zigzag position of the last coded value, 0 for none
  int32_t First() const { return 1; }
  int32_t Last() const { return kLimit; }
  bool Dc(int32_t pred) {
    out[0] = static_cast<int16_t>(pred);
    lastPos = 0;
    // Only the DC feeds a 1x1 block; a value this far out is corrupt data.
    return !(kLimit == kDcOnly && kDcRange && (out[0] < -2047 || out[0] > 2047));
  }
  void Ac(int32_t k, int32_t v) {
    out[TELVJ_NATURAL_ORDER[k]] = static_cast<int16_t>(v);
    lastPos = k;
  }
  TELVJ_FAST_INLINE void AcAt(uint32_t offset, int32_t k, int32_t v) {
    *reinterpret_cast<int16_t*>(reinterpret_cast<char*>(out) + offset) = static_cast<int16_t>(v);
    lastPos = k;
  }
};

// Blocks of the MCU on the fast path from the first, while one may start
// there (FastLimit); the index of the first block left to the slow path, or
// -1 when a block fails.
template <int32_t kLimit, bool kDcRange>
int32_t FastScaledBlocks(Bits& b, TELVJ_DecoderInfo* st, TELVJ_HuffDecoder* hd, int16_t** blocks, int32_t* dc,
                         int32_t* lastPos, int32_t count) {
  const uint8_t* limit;
  if (!FastLimit(b, st, &limit)) return 0;
  FastBits f = {b.buf, b.bits, b.next};
  int32_t blk = 0;
  for (; blk < count && f.next <= limit; ++blk) {
    int16_t* out = blocks[blk];
    if (!out) return -1;
    int32_t* pred = &dc[Membership(st, blk)];
    const TELVJ_DerivedTbl* dct = hd->blockDc[blk];
    const TELVJ_DerivedTbl* act = hd->blockAc[blk];
    if (!dct || !act) return -1;
    ScaledStore<kLimit, kDcRange> store = {out, 0};
    if (!FastSeqBlock(f, dct, act, hd->blockSkip[blk], pred, store)) return -1;
    lastPos[blk] = store.lastPos;
  }
  LeaveFast(b, f);
  return blk;
}

// The MCU after the restart or restore step: insufficient-data check, then
// every block.
template <int32_t kLimit, bool kWritesLastPos, bool kDcRange>
int32_t ScaledBody(TELVJ_DecoderInfo* st, int16_t** blocks, bool allowFast) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  if (CountedWithoutData(hd)) return 1;
  const int32_t count = BlockCount(st);
  if (count > 0 && !blocks) return 0;
  Bits b;
  Load(b, st);
  // Predictions, like the reader, are committed only when the whole MCU is
  // decoded, so a failed MCU leaves the entropy state as it found it.
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  int32_t lastPos[TELVJ_MAX_MCU_BLOCKS] = {0};
  int32_t blk = 0;
  if (allowFast && UseFastPath(st)) {
    blk = FastScaledBlocks<kLimit, kDcRange>(b, st, hd, blocks, dc, lastPos, count);
    if (blk < 0) return 0;
  }
  for (; blk < count; ++blk) {
    int16_t* out = blocks[blk];
    if (!out) return 0;
    int32_t* pred = &dc[Membership(st, blk)];
    ScaledStore<kLimit, kDcRange> store = {out, 0};
    if (!SeqBlock<false>(b, hd, blk, pred, store)) return 0;
    lastPos[blk] = store.lastPos;
  }
  CommitMcu(b, hd, dc);
  if (kWritesLastPos)
    for (int32_t blk = 0; blk < count; ++blk) st->lastCoefPos[blk] = lastPos[blk];
  return 1;
}

inline bool Ready(const TELVJ_DecoderInfo* st) { return st && st->huffDecoder && st->reader; }

template <int32_t kLimit, bool kAllowFast, bool kWritesLastPos>
int32_t RunScaled(TELVJ_DecoderInfo* st, int16_t** blocks) {
  if (!Ready(st)) return 0;
  if (!RestartStep(st)) return 0;
  return ScaledBody<kLimit, kWritesLastPos, true>(st, blocks, kAllowFast);
}

// The decoder already stands on the snapshot's bit inside the chunk that the
// last restore loaded: nothing needs re-reading.
bool OnSnapshotBit(const TELVJ_DecoderInfo* st, const TELVJ_EntropySnapshot* s) {
  if (st->regionStreamPos != static_cast<int32_t>(s->streamPos)) return false;
  const int32_t snapBits = TELVJ_SnapshotBitsLeft(s->bitsLeft);
  const int32_t bits = st->huffDecoder->bitsLeft;
  if (bits % 8 != snapBits % 8) return false;
  const int64_t here = static_cast<int64_t>(st->stream->position) - st->reader->bytesLeft - bits / 8;
  const int64_t there = static_cast<int64_t>(s->streamPos) - s->bytesLeft - snapBits / 8;
  return here == there;
}

// Restart check on other columns; snapshot restore on snapshot columns.
// false: the MCU fails.
bool RegionStep(TELVJ_DecoderInfo* st, bool shortcut) {
  const int32_t interval = st->snapshotInterval;
  if (interval <= 0 || !st->stream || !st->chunkBuffer) return false;
  if (st->mcuColumn % interval != 0) return RestartStep(st) != 0;
  const TELVJ_EntropySnapshot* s = LocateSnapshot(st, interval);
  if (!s || !(s->flags & TELVJ_SNAP_VALID)) return false;
  if (shortcut && OnSnapshotBit(st, s)) {
    TELVJ_HuffDecoder* hd = st->huffDecoder;
    for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = s->lastDc[i];
    hd->restartsToGo = s->restartsToGo;
    st->unreadMarker = s->marker;
    if (st->markerState) st->markerState->nextRestartNum = static_cast<uint8_t>(s->nextRestartNum & 7);
    return RestartStep(st) != 0;
  }
  return RestoreSnapshot(st, s);
}

template <int32_t kLimit, bool kWritesLastPos, bool kDcRange, bool kShortcut>
int32_t RunRegion(TELVJ_DecoderInfo* st, int16_t** blocks) {
  if (!Ready(st) || !RegionStep(st, kShortcut)) return 0;
  return ScaledBody<kLimit, kWritesLastPos, kDcRange>(st, blocks, false);
}

}  // namespace

int32_t TELVJ_DecodeMcu_2to1(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunScaled<18, true, true>(state, blocks);
}

int32_t TELVJ_DecodeMcu_8to3(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (state && state->regionRole != 0) return RunRegion<8, false, true, false>(state, blocks);
  return RunScaled<8, false, false>(state, blocks);
}

int32_t TELVJ_DecodeMcu_4to1(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunScaled<4, true, false>(state, blocks);
}

int32_t TELVJ_DecodeMcu_8to1(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunScaled<kDcOnly, true, false>(state, blocks);
}

int32_t TELVJ_DecodeMcu_2to1Region(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunRegion<18, true, true, true>(state, blocks);
}

int32_t TELVJ_DecodeMcu_4to1Region(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return RunRegion<4, false, true, false>(state, blocks);
}

int32_t TELVJ_DecodeMcu_8to1Region(TELVJ_DecoderInfo* state, int16_t** blocks) {
  // Without the DC range test: a region decode stores what it finds.
  return RunRegion<kDcOnly, false, false, false>(state, blocks);
}
