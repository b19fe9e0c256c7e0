// Entropy snapshots of sequential scans: the region pre-scan decoder that
// saves the entropy state every snapshotInterval MCUs, and the region
// decoder that restores it and decodes on from there.
#include "jpegdec/entropy/mcu_block.h"

using namespace telvj_bits;

namespace {

// Bytes of the chunk read again when a snapshot is restored: enough for
// the MCUs of a region row in most files, little for a tile.
constexpr int64_t kRestoreBytes = 4096;

}  // namespace

namespace telvj_bits {

TELVJ_EntropySnapshot* LocateSnapshot(TELVJ_DecoderInfo* st, int32_t interval) {
  if (!st->snapshots || !st->scanComponents[0]) return nullptr;
  const int64_t v = st->scanComponents[0]->vSampling;
  const int64_t row = st->mcuRowInImcu + static_cast<int64_t>(st->mcuRowCounter) * v;
  const int64_t col = st->mcuColumn / interval;
  if (row < 0 || row >= st->snapshotRowCount || col < 0 || col >= st->snapshotsPerRow) return nullptr;
  TELVJ_EntropySnapshot* rowTable = st->snapshots[row];
  return rowTable ? &rowTable[col] : nullptr;
}

}  // namespace telvj_bits

namespace {

void SaveSnapshot(TELVJ_DecoderInfo* st, TELVJ_EntropySnapshot* s) {
  const TELVJ_HuffDecoder* hd = st->huffDecoder;
  s->flags = static_cast<uint8_t>(s->flags | (hd->insufficientData ? TELVJ_SNAP_INSUFFICIENT : 0));
  s->streamPos = static_cast<uint32_t>(st->stream->position);
  s->marker = st->unreadMarker;
  s->bitBuffer = hd->bitBuffer;
  s->bitsLeft = hd->bitsLeft;
  s->bytesLeft = static_cast<uint16_t>(st->reader->bytesLeft);
  s->restartsToGo = static_cast<int16_t>(hd->restartsToGo);
  s->nextRestartNum = st->markerState ? st->markerState->nextRestartNum : 0;
  for (int32_t i = 0; i < 4; ++i) s->lastDc[i] = static_cast<int16_t>(hd->lastDc[i]);
  if (st->restartInterval == 0) s->flags = static_cast<uint8_t>(s->flags | TELVJ_SNAP_NO_RESTART);
}

}  // namespace

namespace telvj_bits {

bool RestoreSnapshot(TELVJ_DecoderInfo* st, const TELVJ_EntropySnapshot* s) {
  if (!(s->flags & TELVJ_SNAP_VALID)) return false;
  TELV_IoStream* io = st->stream;
  if (!io || !st->reader || !st->chunkBuffer) return false;
  const int64_t pos = s->streamPos, left = s->bytesLeft;
  // The unread bytes of the chunk were the `left` bytes just before pos.
  if (left > TELV_STREAM_CHUNK_SIZE || pos < left || pos > io->size) return false;
  const int64_t from = pos - left;
  // Only the start of them is read again; the reader refills the rest.
  const int32_t n = static_cast<int32_t>(left < kRestoreBytes ? left : kRestoreBytes);
  if (ZAVROTELV_Seek_IO(io, static_cast<int32_t>(from), 0) != from) return false;
  if (n > 0 && ReadFully(io, st->chunkBuffer, n) != n) return false;
  io->position = static_cast<int32_t>(from + n);
  st->regionStreamPos = static_cast<int32_t>(pos);
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  hd->insufficientData = s->flags & TELVJ_SNAP_INSUFFICIENT;
  hd->bitsLeft = TELVJ_SnapshotBitsLeft(s->bitsLeft);
  hd->bitBuffer = s->bitBuffer;
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = s->lastDc[i];
  hd->restartsToGo = s->restartsToGo;
  st->unreadMarker = s->marker;
  if (st->markerState) st->markerState->nextRestartNum = static_cast<uint8_t>(s->nextRestartNum & 7);
  st->reader->buffer = st->chunkBuffer;
  st->reader->bytesLeft = n;
  return true;
}

}  // namespace telvj_bits

namespace {

// The region decoder's store: the DC shifted up by Al (a DC-first scan
// leaves the bits below Al to later scans), the band Ss + 1 .. Se with the
// zigzag position of its last coded value; a scan without a band needs no
// AC table.
struct RegionStore {
  static constexpr bool kSkipRest = false;
  static constexpr bool kLateAc = true;
  int16_t* out;
  int32_t* lastPos;
  int32_t first, last, al;
  int32_t First() const { return first; }
  int32_t Last() const { return last; }
  bool Dc(int32_t pred) const {
    out[0] = static_cast<int16_t>(static_cast<uint32_t>(pred) << al);
    *lastPos = 0;
    return true;
  }
  void Ac(int32_t k, int32_t v) const {
    out[TELVJ_NATURAL_ORDER[k]] = static_cast<int16_t>(v);
    *lastPos = k;
  }
};

}  // namespace

int32_t TELVJ_DecodeMcuScan(TELVJ_DecoderInfo* state, int16_t** blocks, int32_t deferValid) {
  (void)blocks;
  if (!state || !state->huffDecoder || !state->reader || !state->stream) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  const int32_t interval = state->snapshotInterval;
  if (interval <= 0) return 0;
  if (!RestartStep(state)) return 0;
  TELVJ_EntropySnapshot* snap = nullptr;
  if (state->mcuColumn % interval == 0) {
    snap = LocateSnapshot(state, interval);
    if (!snap) return 0;
    SaveSnapshot(state, snap);
  }
  if (!hd->insufficientData) {
    Bits b;
    Load(b, state);
    int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
    const int32_t count = BlockCount(state);
    for (int32_t blk = 0; blk < count; ++blk) {
      const TELVJ_DerivedTbl* dct = hd->blockDc[blk];
      const TELVJ_DerivedTbl* act = hd->blockAc[blk];
      if (!dct || !act) return 0;
      int32_t* pred = &dc[Membership(state, blk)];
      int32_t diff;
      if (!DecodeDcDiff<false>(b, dct, &diff)) return 0;
      *pred = AddDc(*pred, diff);
      if (!SkipBlock<false>(b, act, hd->blockSkip[blk], 0)) return 0;
    }
    Store(b);
    for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  }
  --hd->restartsToGo;
  if (snap && !deferValid) snap->flags = static_cast<uint8_t>(snap->flags | TELVJ_SNAP_VALID);
  return 1;
}

int32_t TELVJ_DecodeMcuRegion(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!state || !state->huffDecoder || !state->reader || !state->stream || !state->chunkBuffer) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  const int32_t interval = state->snapshotInterval;
  if (interval <= 0) return 0;
  bool allowFast;
  if (state->mcuColumn % interval != 0) {
    if (!RestartStep(state)) return 0;
    allowFast = state->restartInterval == 0;
  } else {
    const TELVJ_EntropySnapshot* snap = LocateSnapshot(state, interval);
    if (!snap || !RestoreSnapshot(state, snap)) return 0;
    allowFast = (snap->flags & TELVJ_SNAP_NO_RESTART) != 0;
  }
  BandMcu m;
  const int32_t begun = BeginBandMcu(state, blocks, &m);
  if (begun >= 0) return begun;
  const int32_t al = state->Al & 15;
  Bits b;
  Load(b, state);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  int32_t lastPos[TELVJ_MAX_MCU_BLOCKS] = {0};
  bool fast = allowFast && state->unreadMarker == 0 &&
              state->reader->bytesLeft >= TELVJ_FAST_BYTES_PER_BLOCK * state->blocksPerMcu;
  for (int32_t blk = m.start; blk < m.count; ++blk) {
    if (fast && b.left < kFastGuard) fast = false;
    if (!blocks[blk]) return 0;
    RegionStore store = {blocks[blk], &lastPos[blk], m.first, m.last, al};
    int32_t* pred = &dc[Membership(state, blk)];
    const bool ok = fast ? SeqBlock<true>(b, hd, blk, pred, store) : SeqBlock<false>(b, hd, blk, pred, store);
    if (!ok) return 0;
  }
  CommitMcu(b, hd, dc);
  for (int32_t blk = m.start; blk < m.count; ++blk) state->lastCoefPos[blk] = lastPos[blk];
  return 1;
}
