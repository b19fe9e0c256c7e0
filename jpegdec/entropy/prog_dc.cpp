// Progressive DC scans: first scans and refinement scans, each plain, with
// snapshot saving (Scan) and with snapshot restoring (Region), and the
// snapshot save and restore that the AC scans share.
#include <cstring>

#include "jpegdec/entropy/entropy_bits.h"
#include "jpegdec/entropy/prog_bits.h"

using namespace telvj_bits;

namespace {

constexpr int32_t kMaxProgTables = TELVJ_MAX_SCANS;  // progSnapshotRows has 30 entries
constexpr int32_t kRestoreBytes = 4096;              // read again at a restore

int32_t SnapshotsPerRow(const TELVJ_DecoderInfo* st) {
  const int32_t n = st->snapshotInterval;
  return (st->mcusPerRow + n) / n;
}

// Entry of the current MCU in the current table; NULL when the table is
// missing or the row, column or table index lies outside it.
TELVJ_EntropySnapshot* ProgEntry(TELVJ_DecoderInfo* st) {
  const int32_t idx = st->snapshotTableIndex;
  if (idx < 0 || idx >= kMaxProgTables || st->snapshotInterval <= 0) return nullptr;
  TELVJ_EntropySnapshot** table = st->progSnapshots[idx];
  if (!table) return nullptr;
  const int32_t row = st->mcuRowCounter;
  const int32_t col = st->mcuColumn / st->snapshotInterval;
  if (row < 0 || row >= st->progSnapshotRows[idx] || col < 0 || col >= SnapshotsPerRow(st)) return nullptr;
  return table[row] ? &table[row][col] : nullptr;
}

}  // namespace

// Snapshot table for the current scan, zeroed: one row per iMCU row of a
// progressive scan (per MCU row of a sequential one), one snapshot per
// snapshotInterval MCUs.
extern "C" void* _createEntropyState(TELVJ_DecoderInfo* state) {
  if (!state || state->snapshotInterval <= 0) return nullptr;
  // One table per scan for frames decoded scan by scan: progressive ones,
  // and sequential ones whose recorded scans each hold some components.
  const bool progressive =
      state->markerState && (state->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE ||
                             (state->scanCount > 0 && state->firstScanComponents != -1 && state->componentCount > 1));
  int64_t rows;
  if (progressive) {
    if (state->snapshotTableIndex < 0 || state->snapshotTableIndex >= kMaxProgTables) return nullptr;
    rows = state->imcuRows;
  } else {
    const int64_t v = state->scanComponents[0] ? state->scanComponents[0]->vSampling : 1;
    rows = v * state->mcuRowsInScan;
  }
  const int64_t perRow = SnapshotsPerRow(state);
  if (rows <= 0 || rows > 100000 || perRow <= 0 || perRow > 100000) return nullptr;
  TELVJ_EntropySnapshot** table = static_cast<TELVJ_EntropySnapshot**>(
      TELV_FakeMalloc(state, static_cast<size_t>(rows) * sizeof(TELVJ_EntropySnapshot*)));
  if (!table) return nullptr;
  for (int64_t r = 0; r < rows; ++r) {
    const size_t bytes = static_cast<size_t>(perRow) * sizeof(TELVJ_EntropySnapshot);
    table[r] = static_cast<TELVJ_EntropySnapshot*>(TELV_FakeMalloc(state, bytes));
    if (!table[r]) {
      for (int64_t i = 0; i < r; ++i) TELV_FakeFree(table[i]);
      TELV_FakeFree(table);
      return nullptr;
    }
    std::memset(table[r], 0, bytes);
  }
  if (progressive) {
    state->progSnapshotRows[state->snapshotTableIndex] = static_cast<int32_t>(rows);
  } else {
    state->snapshotRowCount = static_cast<int32_t>(rows);
    state->snapshotsPerRow = static_cast<int32_t>(perRow);
    state->progSnapshotRows[0] = static_cast<int32_t>(rows);
  }
  return table;
}

namespace telvj_bits {

bool ProgSnapshotSave(TELVJ_DecoderInfo* st) {
  const int32_t idx = st->snapshotTableIndex;
  if (idx < 0 || idx >= kMaxProgTables || st->snapshotInterval <= 0 || !st->stream) return false;
  if (!st->progSnapshots[idx]) {
    void* table = _createEntropyState(st);
    if (!table) return false;
    st->progSnapshots[idx] = static_cast<TELVJ_EntropySnapshot**>(table);
  }
  if (st->mcuColumn % st->snapshotInterval != 0) return true;
  TELVJ_EntropySnapshot* s = ProgEntry(st);
  if (!s) return false;
  const TELVJ_HuffDecoder* hd = st->huffDecoder;
  s->flags = static_cast<uint8_t>(s->flags | (hd->insufficientData ? TELVJ_SNAP_INSUFFICIENT : 0));
  s->streamPos = static_cast<uint32_t>(st->stream->position);
  s->marker = st->unreadMarker;
  s->bitBuffer = hd->bitBuffer;
  s->eobRun = st->eobRun;
  s->bytesLeft = static_cast<uint16_t>(st->reader->bytesLeft);
  s->restartsToGo = static_cast<int16_t>(hd->restartsToGo);
  // The expected restart number goes with the snapshot, so that a region
  // decode of a file with restart markers resumes the same sequence.
  s->nextRestartNum = st->markerState ? st->markerState->nextRestartNum : 0;
  s->bitsLeft = hd->bitsLeft;
  for (int32_t i = 0; i < 4; ++i) s->lastDc[i] = static_cast<int16_t>(hd->lastDc[i]);
  return true;
}

bool ProgSnapshotRestore(TELVJ_DecoderInfo* st) {
  const int32_t idx = st->snapshotTableIndex;
  if (idx < 0 || idx >= kMaxProgTables || !st->progSnapshots[idx] || !st->stream || !st->chunkBuffer)
    return false;
  if (st->mcuRowCounter >= st->imcuRows) return false;
  if (st->snapshotInterval <= 0) return false;
  if (st->mcuColumn % st->snapshotInterval != 0) return true;
  const TELVJ_EntropySnapshot* s = ProgEntry(st);
  if (!s || !(s->flags & TELVJ_SNAP_VALID)) return false;
  const int64_t resume = static_cast<int64_t>(s->streamPos) - s->bytesLeft;
  if (resume < 0 || resume > 0x7FFFFFFF) return false;
  TELV_IoStream* io = st->stream;
  if (ZAVROTELV_Seek_IO(io, static_cast<int32_t>(resume), 0) < 0) return false;
  // The bytes that were unread at the snapshot must all be there; only the
  // start of them is read again (a region row rarely needs more), the
  // reader refills the rest.
  if (s->bytesLeft > TELV_STREAM_CHUNK_SIZE || io->size - resume < s->bytesLeft) return false;
  const int32_t want = s->bytesLeft < kRestoreBytes ? s->bytesLeft : kRestoreBytes;
  const int32_t n = want > 0 ? ReadFully(io, st->chunkBuffer, want) : 0;
  if (n != want) return false;
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  hd->insufficientData = s->flags & TELVJ_SNAP_INSUFFICIENT;
  hd->bitBuffer = s->bitBuffer;
  hd->bitsLeft = TELVJ_SnapshotBitsLeft(s->bitsLeft);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = s->lastDc[i];
  hd->restartsToGo = s->restartsToGo;
  st->unreadMarker = s->marker;
  st->eobRun = s->eobRun;
  if (st->markerState) st->markerState->nextRestartNum = static_cast<uint8_t>(s->nextRestartNum & 7);
  st->reader->bytesLeft = n;
  st->reader->buffer = st->chunkBuffer;
  st->regionStreamPos = io->position;
  return true;
}

}  // namespace telvj_bits

namespace telvj_prog {

int32_t DecodeLongCopy(Bits* b, const TELVJ_DerivedTbl* t, int32_t minBits) {
  int32_t sym = 0;
  return telvj_bits::DecodeLong<false>(*b, t, minBits, &sym) ? sym : -1;
}

}  // namespace telvj_prog

namespace {

inline bool ProgReady(const TELVJ_DecoderInfo* st) {
  return st && st->huffDecoder && st->reader;
}

int32_t FirstDc(TELVJ_DecoderInfo* st, int16_t** blocks) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  if (!RestartStep(st)) return 0;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  const int32_t count = BlockCount(st);
  if (count > 0 && !blocks) return 0;
  const int32_t al = st->Al & 15;
  Bits b;
  Load(b, st);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  for (int32_t blk = 0; blk < count; ++blk) {
    const TELVJ_DerivedTbl* t = hd->blockDc[blk];
    if (!t || !blocks[blk]) return 0;
    int32_t diff;
    if (!telvj_prog::DecodeDcDiff(b, t, &diff)) return 0;
    int32_t* pred = &dc[Membership(st, blk)];
    *pred = AddDc(*pred, diff);
    blocks[blk][0] = static_cast<int16_t>(static_cast<uint32_t>(*pred) << al);
  }
  Store(b);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  --hd->restartsToGo;
  return 1;
}

int32_t RefineDc(TELVJ_DecoderInfo* st, int16_t** blocks) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  const uint32_t p1 = 1u << (st->Al & 15);
  if (!RestartStep(st)) return 0;
  const int32_t count = BlockCount(st);
  if (count > 0 && !blocks) return 0;
  // A local copy of the bit state; as with the shared bit-reading call, a
  // good fill settles the reader's position and on failure only that
  // position is stored.
  Bits b;
  Load(b, st);
  bool ok = true;
  for (int32_t blk = 0; blk < count && ok; ++blk) {
    if (!blocks[blk]) {
      ok = false;
    } else if (b.bits < 1) {
      const uint8_t* next = b.next;
      const int32_t left = b.left;
      if (!telvj_prog::Fill(b, 1)) {
        b.next = next;
        b.left = left;
        ok = false;
      }
    }
    if (!ok) break;
    --b.bits;
    if ((b.buf >> b.bits) & 1u)
      blocks[blk][0] = static_cast<int16_t>(static_cast<uint16_t>(blocks[blk][0]) | p1);
  }
  if (!ok) {
    st->reader->buffer = const_cast<uint8_t*>(b.next);
    st->reader->bytesLeft = b.left;
    return 0;
  }
  Store(b);
  --hd->restartsToGo;
  return 1;
}

}  // namespace

int32_t TELVJ_ProgDecodeMcu_DC(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return ProgReady(state) ? FirstDc(state, blocks) : 0;
}

int32_t TELVJ_ProgDecodeMcu_DCScan(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state) || !ProgSnapshotSave(state)) return 0;
  return FirstDc(state, blocks);
}

int32_t TELVJ_ProgDecodeMcu_DCRegion(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state) || !ProgSnapshotRestore(state)) return 0;
  return FirstDc(state, blocks);
}

int32_t TELVJ_ProgDecodeMcuRefine_DC(TELVJ_DecoderInfo* state, int16_t** blocks) {
  return ProgReady(state) ? RefineDc(state, blocks) : 0;
}

int32_t TELVJ_ProgDecodeMcuRefine_DCScan(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state) || !ProgSnapshotSave(state)) return 0;
  return RefineDc(state, blocks);
}

int32_t TELVJ_ProgDecodeMcuRefine_DCRegion(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!ProgReady(state) || !ProgSnapshotRestore(state)) return 0;
  return RefineDc(state, blocks);
}
