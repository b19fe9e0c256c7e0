// Region decoding over a region map: a region decode is a window decode
// whose state borrows the map's entropy snapshots. It starts at the first
// iMCU row the window needs instead of the top of the scan, and on every
// MCU row it restores the snapshot at or left of the window's first MCU
// column, decodes only the columns that reach the window, and leaves the
// data to their right untouched. The pixels are the window decode's, so a
// region equals the same rectangle of the whole decode.
#include "jpegdec/entropy/entropy_bits.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"

using namespace telvj_bits;

bool TELVJ_IsRegionState(const TELVJ_DecoderInfo* s) {
  return s && s->regionRole != 0 && s->snapshots && s->snapshotInterval > 0 && s->snapshotsPerRow > 0;
}

void TELVJ_RegionColumns(const TELVJ_DecoderInfo* s, int32_t* c0, int32_t* last) {
  int32_t first;
  TELVJ_WindowColumns(s, &first, last);
  const int32_t interval = s->snapshotInterval > 0 ? s->snapshotInterval : 1;
  *c0 = (first / interval) * interval;
}

int32_t TELVJ_RegionMcu(TELVJ_DecoderInfo* s, TELVJ_McuDecoderFn fn, int16_t** blocks) {
  if (!TELVJ_IsRegionState(s)) return fn ? fn(s, blocks) : 0;
  int32_t c0, last;
  TELVJ_RegionColumns(s, &c0, &last);
  return TELVJ_RegionMcuIn(s, fn, blocks, c0, last);
}

int32_t TELVJ_RegionMcuIn(TELVJ_DecoderInfo* s, TELVJ_McuDecoderFn fn, int16_t** blocks, int32_t c0, int32_t last) {
  // Rows above the window: nothing is read (each row starts from its own
  // snapshot).
  if (fn == TELVJ_SkipMcu) return 1;
  const int32_t interval = s->snapshotInterval;
  const int32_t c = s->mcuColumn;
  if (c < c0 || c > last) return 1;  // outside the window's reach: left as zeros
  if (c == c0) {
    // The snapshot of this MCU row, found by the iMCU row being decoded.
    s->mcuRowCounter = s->inputImcuRow;
    const TELVJ_EntropySnapshot* snap = LocateSnapshot(s, interval);
    if (!snap || !RestoreSnapshot(s, snap)) return 0;
  }
  return fn ? fn(s, blocks) : 0;
}

void TELVJ_RegionJump(TELVJ_DecoderInfo* s) {
  // Progressive region states borrow one table per scan.
  const bool progressive = s && s->regionRole != 0 && s->progSnapshots[0] && s->snapshotInterval > 0;
  if (!(TELVJ_IsRegionState(s) || progressive) || !s->mainController || s->skipRows > 0) return;
  if (s->scaledRow != 0 || s->inputImcuRow != 0) return;
  const int64_t shift = s->scaleIndex >= 0 && s->scaleIndex < 7 ? s->scaleIndex : 0;
  const int64_t num = s->scaleNumerator > 0 ? s->scaleNumerator : 1;
  const int64_t rows = (static_cast<int64_t>(s->mcuHeight) * num) >> shift;  // scaled rows per iMCU row
  if (rows <= 0) return;
  const int64_t need = TELVJ_WindowNeedRow(s);
  int64_t k = need / rows;
  if (k >= s->imcuRows) k = s->imcuRows - 1;
  if (k <= 0) return;
  const int64_t row = k * rows;
  s->mcuRowCounter = static_cast<int32_t>(k);
  s->inputImcuRow = static_cast<int32_t>(k);
  s->outputImcuRow = static_cast<int32_t>(k);
  s->mainController->imcuRowCtr = static_cast<uint32_t>(k);
  s->scaledRow = static_cast<uint16_t>(row);
  s->converterRow = static_cast<int32_t>(row);
  if (s->upsampler) s->upsampler->rowsToGo -= static_cast<int32_t>(row);
  TELVJ_SetupiMcu(s);
}

extern "C" {

// The main controllers of region states: those of windows (or of the whole
// image), whose iMCU-row decoders are the region ones the slots hold.
int32_t TELVJ_ProcessDataRegion(TELVJ_DecoderInfo* state, void* work, uint32_t* rows, uint32_t maxRows) {
  if (!state || !state->decInfo) return TELVJ_FAIL;
  if (state->decInfo->partial) return TELVJ_ProcessDataPartial(state, work, rows, maxRows);
  return TELVJ_ProcessData(state, work, rows, maxRows);
}

int32_t TELVJ_RegionDecodeSingleiMcu_resize(TELVJ_DecoderInfo* state, void* rows, int32_t x) {
  (void)x;
  if (!state || !state->decInfo) return TELVJ_FAIL;
  uint8_t*** list = static_cast<uint8_t***>(rows);
  return state->decInfo->partial ? TELVJ_PartialDecodeSingleiMcu_resize(state, list)
                                 : TELVJ_DecodeSingleiMcu_resize(state, list);
}

}  // extern "C"
