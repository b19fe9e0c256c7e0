// MCU decoders of the two-thread scheme: the recorder that notes where each
// MCU ended and its DC differences, the skipper without restart handling,
// the synchronisation test that finds a recorded position, and the
// synchronising and strict full-size variants.
#include "jpegdec/entropy/mcu_dual.h"

#include <cstddef>
#include <cstring>

#include "jpegdec/entropy/mcu_block.h"

using namespace telvj_bits;

static_assert(sizeof(TELVJ_DcRecord) == 52, "TELVJ_DcRecord: 52 bytes, one per MCU");
static_assert(offsetof(TELVJ_DcRecord, bitsLeft) == 24, "TELVJ_DcRecord layout");
static_assert(offsetof(TELVJ_DcRecord, dcDiff) == 30, "TELVJ_DcRecord layout");

namespace {

inline bool Ready(const TELVJ_DecoderInfo* st) { return st && st->huffDecoder && st->reader; }

// One block for the recorder and the skippers: the DC difference (kept in
// *diff and added to the prediction), then the AC symbols passed over.
template <bool kFast>
bool DcBlock(Bits& b, const TELVJ_HuffDecoder* hd, int32_t blk, int32_t* pred, int32_t* diff) {
  const TELVJ_DerivedTbl* dc = hd->blockDc[blk];
  const TELVJ_DerivedTbl* ac = hd->blockAc[blk];
  if (!dc || !ac) return false;
  if (!DecodeDcDiff<kFast>(b, dc, diff)) return false;
  *pred = AddDc(*pred, *diff);
  return SkipBlock<kFast>(b, ac, hd->blockSkip[blk], 0);
}

// The MCU's DC differences into diffs (may be NULL), the AC data passed
// over; the entropy state is written back only when every block is done.
bool PassMcu(TELVJ_DecoderInfo* st, int16_t* diffs) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  const int32_t count = BlockCount(st);
  Bits b;
  Load(b, st);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  int16_t local[TELVJ_MAX_MCU_BLOCKS] = {0};
  bool fast = UseFastPath(st);
  const uint8_t* const fastEnd = fast ? b.next + FastBytes(st) : b.next;
  for (int32_t blk = 0; blk < count; ++blk) {
    if (fast && fastEnd - b.next < kFastGuard) fast = false;
    int32_t* pred = &dc[Membership(st, blk)];
    int32_t diff = 0;
    bool ok;
    if (fast) {
      Bits copy = b;
      ok = DcBlock<true>(copy, hd, blk, pred, &diff);
      b = copy;
    } else {
      ok = DcBlock<false>(b, hd, blk, pred, &diff);
    }
    if (!ok) return false;
    local[blk] = static_cast<int16_t>(diff);
  }
  Store(b);
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = dc[i];
  if (diffs) std::memcpy(diffs, local, sizeof(local));
  --hd->restartsToGo;
  return true;
}

// The record table in use, or NULL when there is none.
TELVJ_DcRecord* RecordTable(const TELVJ_DecoderInfo* st) {
  if (!st->dcRecordTables || st->dcRecordTableIndex < 0) return nullptr;
  return st->dcRecordTables[st->dcRecordTableIndex];
}

// Records a reader that knows nothing beyond the records that existed when
// it started: never past the count then, nor past the table's size.
int32_t RecordsVisible(const TELVJ_DecoderInfo* st) {
  int32_t n = st->dcRecordCount;
  if (n > st->dcRecordLimit) n = st->dcRecordLimit;
  return n < 0 ? 0 : n;
}

bool SamePlace(const TELVJ_DcRecord& r, const TELVJ_DecoderInfo* st, int32_t pos) {
  return r.streamPos == pos && r.bytesLeft == st->reader->bytesLeft && r.bitsLeft == st->huffDecoder->bitsLeft &&
         r.bitBuffer == static_cast<uint64_t>(st->huffDecoder->bitBuffer);
}

void StopLooking(TELVJ_DecoderInfo* st) {
  st->syncPending = 0;
  st->synced = 0;
}

// Looks among the records for the place this reader stands at.
void SyncTest(TELVJ_DecoderInfo* st) {
  const TELVJ_DcRecord* rec = RecordTable(st);
  const int32_t count = rec ? RecordsVisible(st) : 0;
  const int32_t pos = st->stream ? st->stream->position : 0;
  int32_t i = st->syncRecord < 0 ? 0 : st->syncRecord;
  while (i < count && pos > rec[i].streamPos) ++i;
  if (i >= count) {
    st->syncRecord = count;
    StopLooking(st);
    return;
  }
  st->syncRecord = i;
  if (pos != rec[i].streamPos) return;
  // Records of the chunk this reader is in: one of them may be its place.
  while (!SamePlace(rec[i], st, pos)) {
    ++i;
    st->syncRecord = i;
    if (i >= count) {
      StopLooking(st);
      return;
    }
    if (rec[i].streamPos != pos) return;
  }
  // Too close to the end of what is recorded to rely on.
  if (i + st->mcusPerRow >= count - 4) {
    StopLooking(st);
    return;
  }
  st->synced = 1;
  st->syncPending = 0;
  st->syncRecord = i + 2;
  st->syncRestartOffset = st->huffDecoder->restartsToGo - rec[i].restartWord;
}

// The full-size store of TELVJ_DecodeMcu_1to1_dual: coefficients up to
// zigzag position last, the rest of the block passed over.
struct BandStore {
  static constexpr bool kSkipRest = true;
  static constexpr bool kLateAc = false;
  int16_t* out;
  int32_t last;
  int32_t First() const { return 1; }
  int32_t Last() const { return last; }
  bool Dc(int32_t pred) const {
    out[0] = static_cast<int16_t>(pred);
    return true;
  }
  void Ac(int32_t k, int32_t v) const { out[TELVJ_NATURAL_ORDER[k]] = static_cast<int16_t>(v); }
};

}  // namespace

int32_t TELVJ_DecodeMcuDualDecodeDC(TELVJ_DecoderInfo* state, int16_t** blocks, int32_t unused0, int32_t unused1) {
  (void)blocks;
  (void)unused0;
  (void)unused1;
  if (!Ready(state)) return 0;
  TELVJ_DcRecord* table = RecordTable(state);
  // The limit is checked before anything is written: a table without room,
  // a zero-sized one included, is never touched.
  if (!table || state->dcRecordCount < 0 || state->dcRecordCount >= state->dcRecordLimit) return 0;
  if (!RestartStep(state)) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  int16_t diffs[TELVJ_MAX_MCU_BLOCKS] = {0};
  uint8_t flags = TELVJ_DCREC_VALID;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    flags |= TELVJ_DCREC_NOT_DECODED;
  } else if (!PassMcu(state, diffs)) {
    return 0;
  }
  if (hd->insufficientData) flags |= TELVJ_DCREC_INSUFFICIENT;
  TELVJ_DcRecord* r = &table[state->dcRecordCount];
  std::memset(r, 0, sizeof(*r));
  r->streamPos = state->stream ? state->stream->position : 0;
  r->marker = state->unreadMarker;
  r->bitBuffer = hd->bitBuffer;
  r->bytesLeft = static_cast<uint16_t>(state->reader->bytesLeft);
  r->rstNumber = state->markerState ? state->markerState->nextRestartNum : 0;
  r->bitsLeft = hd->bitsLeft;
  r->flags = flags;
  std::memcpy(r->dcDiff, diffs, sizeof(r->dcDiff));
  state->dcRecordCount += 1;
  return state->dcRecordCount < state->dcRecordLimit ? 1 : 0;
}

int32_t TELVJ_SkipMcuDual(TELVJ_DecoderInfo* state, int16_t** blocks) {
  (void)blocks;
  if (!Ready(state)) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  if (hd->insufficientData) {
    --hd->restartsToGo;
    return 1;
  }
  return PassMcu(state, nullptr) ? 1 : 0;
}

int32_t TELVJ_DecodeMcu_skip_dual(TELVJ_DecoderInfo* state) {
  if (!Ready(state)) return 0;
  if (state->syncPending == 1 && state->snapshotInterval > 0 && state->mcuColumn % state->snapshotInterval == 0)
    SyncTest(state);
  return TELVJ_SkipMcuDual(state, nullptr);
}

int32_t TELVJ_DecodeMcu_8to1_dual(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!Ready(state)) return 0;
  if (state->syncPending == 1) SyncTest(state);
  return TELVJ_DecodeMcu_8to1(state, blocks);
}

int32_t TELVJ_DecodeMcu_1to1_dual(TELVJ_DecoderInfo* state, int16_t** blocks) {
  if (!Ready(state)) return 0;
  if (!RestartStep(state)) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  // The other thread owns what follows a marker: zeros here would be
  // taken for data.
  if (hd->insufficientData) return 0;
  const int32_t count = BlockCount(state);
  int32_t start;
  if (EobRunCoversMcu(state, count, &start)) return 1;
  if (count > 0 && !blocks) return 0;
  const int32_t last = state->Se >= 1 && state->Se <= 63 ? state->Se : 63;
  Bits b;
  Load(b, state);
  int32_t dc[4] = {hd->lastDc[0], hd->lastDc[1], hd->lastDc[2], hd->lastDc[3]};
  bool fast = UseFastPath(state);
  const uint8_t* const fastEnd = fast ? b.next + FastBytes(state) : b.next;
  for (int32_t blk = start; blk < count; ++blk) {
    if (fast && fastEnd - b.next < kFastGuard) fast = false;
    if (!blocks[blk]) return 0;
    BandStore store = {blocks[blk], last};
    int32_t* pred = &dc[Membership(state, blk)];
    bool ok;
    if (fast) {
      Bits local = b;
      ok = SeqBlock<true>(local, hd, blk, pred, store);
      b = local;
    } else {
      ok = SeqBlock<false>(b, hd, blk, pred, store);
    }
    if (!ok) return 0;
  }
  CommitMcu(b, hd, dc);
  return 1;
}
