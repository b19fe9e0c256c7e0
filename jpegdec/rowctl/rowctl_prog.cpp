// Progressive row controller and scan state: the per-scan records, the
// iMCU-row decoders that run every scan over one row of coefficients, and
// the row controllers that hand the finished rows to the upsampling step.
#include <cstring>

#include "jpegdec/entropy/entropy_bits.h"
#include "jpegdec/rowctl/prog_row.h"
#include "jpegdec/entropy/progressive.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"
#include "simd/zero_fill.h"

namespace {

constexpr int32_t kGroups = 8;           // row groups per iMCU row at full size
constexpr int32_t kBlockCoefs = 64;

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t ResumeOffset(const TELVJ_DecoderInfo* s) {
  const int64_t pos = s->stream ? s->stream->position : 0;
  const int64_t left = s->reader ? s->reader->bytesLeft : 0;
  const int64_t off = pos - left;
  return off < 0 ? 0 : static_cast<int32_t>(off);
}

int32_t RecordedScans(const TELVJ_DecoderInfo* s) {
  return s->scanCount < 0 ? 0 : Min(s->scanCount, TELVJ_PROG_MAX_SCANS);
}

// Too many scaled rows still to come: a failing MCU ends the row.
bool ManyRowsLeft(const TELVJ_DecoderInfo* s) { return !TELVJ_TruncationTolerated(s); }

int64_t PartBlockRows(const TELVJ_DecoderInfo* s) {
  return s->progRowCoefs > 0 ? s->progPartCoefs / s->progRowCoefs : 0;
}

bool RowDecodable(const TELVJ_DecoderInfo* s) {
  return s && s->coefController && s->huffDecoder && s->reader && s->decInfo && s->components &&
         s->progCoefBuffer && s->progRowCoefs > 0 && s->progPartCoefs > 0;
}

// Counts a finished iMCU row and readies the controller for the next one.
int32_t CountRow(TELVJ_DecoderInfo* s) {
  s->inputImcuRow += 1;
  s->outputImcuRow += 1;
  if (s->inputImcuRow >= s->imcuRows) return TELVJ_AREA_DONE;
  TELVJ_CoefController* cc = s->coefController;
  cc->mcuRowsPerImcu = 1;
  cc->mcuCtr = 0;
  cc->mcuVertOffset = 0;
  return TELVJ_ROW_DONE;
}

enum DecoderSet { kPlain, kScan, kRegion };

// The scans of a sequential frame whose components come separately carry
// whole blocks: the sequential decoder, with the snapshots of a region map
// saved or restored around it as the progressive decoders do.
int32_t SequentialScanMcu(TELVJ_DecoderInfo* s, int16_t** blocks) {
  return telvj_bits::ProgSnapshotSave(s) ? TELVJ_DecodeMcu(s, blocks) : 0;
}

int32_t SequentialRegionMcu(TELVJ_DecoderInfo* s, int16_t** blocks) {
  return telvj_bits::ProgSnapshotRestore(s) ? TELVJ_DecodeMcu(s, blocks) : 0;
}

TELVJ_McuDecoderFn ChooseDecoder(const TELVJ_DecoderInfo* s, DecoderSet set) {
  if (s->markerState && s->markerState->frameKind == TELVJ_FRAME_SEQUENTIAL)
    return set == kScan ? SequentialScanMcu : set == kRegion ? SequentialRegionMcu : TELVJ_DecodeMcu;
  static const TELVJ_McuDecoderFn kTable[2][2][3] = {
      {{TELVJ_ProgDecodeMcu_DC, TELVJ_ProgDecodeMcu_DCScan, TELVJ_ProgDecodeMcu_DCRegion},
       {TELVJ_ProgDecodeMcu_AC, TELVJ_ProgDecodeMcu_ACScan, TELVJ_ProgDecodeMcu_ACRegion}},
      {{TELVJ_ProgDecodeMcuRefine_DC, TELVJ_ProgDecodeMcuRefine_DCScan,
        TELVJ_ProgDecodeMcuRefine_DCRegion},
       {TELVJ_ProgDecodeMcuRefine_AC, TELVJ_ProgDecodeMcuRefine_ACScan,
        TELVJ_ProgDecodeMcuRefine_ACRegion}}};
  return kTable[s->Ah != 0][s->Ss != 0][set];
}

// Block pointers of the first MCU at column c0 of MCU row y; the step of
// each pointer from one MCU to the next. false when the scan's geometry
// does not fit the row buffer (never for a frame the set-up accepted).
bool FirstMcuBlocks(TELVJ_DecoderInfo* s, uint32_t y, int32_t c0, int16_t** blocks, int32_t* steps) {
  const int64_t rowBlocks = s->progRowCoefs / kBlockCoefs;
  const int64_t blockRows = PartBlockRows(s);
  int32_t n = 0;
  for (int32_t k = 0; k < s->componentsInScan && k < 4; ++k) {
    const TELVJ_ComponentInfo* comp = s->scanComponents[k];
    if (!comp || comp->componentIndex >= s->componentCount || comp->componentIndex >= 4) return false;
    int16_t* part = s->progCoefParts[comp->componentIndex];
    const int32_t mw = comp->mcuBlockWidth, mh = comp->mcuBlockHeight;
    if (!part || mw <= 0 || mh <= 0) return false;
    // Every MCU column of the scan stays inside the component's part.
    if (static_cast<int64_t>(s->mcusPerRow) * mw > rowBlocks) return false;
    s->rowDriverWord = k;
    for (int32_t r = 0; r < mh; ++r) {
      if (static_cast<int64_t>(y) + r >= blockRows) return false;
      for (int32_t x = 0; x < mw; ++x) {
        if (n >= TELVJ_MAX_MCU_BLOCKS) return false;
        blocks[n] = part + (static_cast<int64_t>(y) + r) * s->progRowCoefs +
                    (static_cast<int64_t>(c0) * mw + x) * kBlockCoefs;
        steps[n] = mw * kBlockCoefs;
        ++n;
      }
    }
  }
  // The MCU decoders walk blocksPerMcu pointers: every one must be set.
  return n > 0 && n == s->blocksPerMcu;
}

void MarkSnapshotValid(TELVJ_DecoderInfo* s, uint32_t table, int32_t column) {
  const int32_t interval = s->snapshotInterval;
  if (interval <= 0 || table >= TELVJ_PROG_SNAPSHOT_TABLES || column % interval != 0) return;
  TELVJ_EntropySnapshot** rows = s->progSnapshots[table];
  const int32_t row = s->mcuRowCounter;
  if (!rows || row < 0 || row >= s->progSnapshotRows[table] || !rows[row]) return;
  const int32_t perRow = (s->mcusPerRow + interval) / interval;
  const int32_t entry = column / interval;
  if (entry < perRow) rows[row][entry].flags |= TELVJ_SNAP_VALID;
}

// The MCUs of the loaded scan in this iMCU row. 100 done, 102 the input
// ran out with many rows left, 201 a geometry or table-index failure.
// Columns of a region row, in source pixels: every scan decodes the MCUs
// that start in [x0, x1); x0 falls on a snapshot column of every scan.
struct RegionColumns {
  int64_t x0, x1;
};

int32_t DecodeScanRow(TELVJ_DecoderInfo* s, int32_t scan, DecoderSet set, const RegionColumns* cols) {
  TELVJ_CoefController* cc = s->coefController;
  const bool region = set == kRegion && cols;
  const bool recording = s->regionMapFlag != 0;
  const TELVJ_McuDecoderFn plain = ChooseDecoder(s, region ? kPlain : set);
  const TELVJ_McuDecoderFn first = region ? ChooseDecoder(s, kRegion) : plain;
  const uint32_t base = TELVJ_GetSnapshotNumber(s, scan);
  const size_t mcuBytes = static_cast<size_t>(s->blocksPerMcu) * kBlockCoefs * sizeof(int16_t);
  int16_t* blocks[TELVJ_MAX_MCU_BLOCKS] = {};
  int32_t steps[TELVJ_MAX_MCU_BLOCKS] = {};
  // Plain one-block AC scans without restarts go a row at a time; the row
  // form stops at an MCU that fails, which is then handled as below.
  using RowFn = int32_t (*)(TELVJ_DecoderInfo*, int16_t*, int32_t, int32_t);
  RowFn rowFn = nullptr;
  if (!region && !recording && s->restartInterval == 0 && s->blocksPerMcu == 1) {
    if (plain == TELVJ_ProgDecodeMcu_AC) rowFn = TELVJ_ProgDecodeRow_AC;
    if (plain == TELVJ_ProgDecodeMcuRefine_AC) rowFn = TELVJ_ProgDecodeRowRefine_AC;
  }

  for (uint32_t y = cc->mcuVertOffset; y < cc->mcuRowsPerImcu; ++y) {
    // Only 30 snapshot tables can be listed: a map that needs more is refused.
    if ((recording || region) && base + y >= TELVJ_PROG_SNAPSHOT_TABLES) return TELVJ_FAIL;
    s->snapshotTableIndex = static_cast<int32_t>(base + y);
    int32_t c0 = 0;
    int64_t mcuPixels = 0;
    if (region) {
      // An MCU of an interleaved scan is the iMCU; of a one-component scan,
      // one block of that component.
      const TELVJ_ComponentInfo* comp = s->scanComponents[0];
      const int32_t h = comp ? comp->hSampling : 0;
      mcuPixels = s->componentsInScan > 1 ? s->mcuWidth : (h > 0 ? s->mcuWidth / h : 0);
      if (mcuPixels <= 0) return TELVJ_FAIL;
      const int64_t first = cols->x0 / mcuPixels;
      if (first >= s->mcusPerRow) continue;
      c0 = static_cast<int32_t>(first);
      cc->mcuCtr = static_cast<uint32_t>(c0);
    }
    if (!FirstMcuBlocks(s, y, c0, blocks, steps)) return TELVJ_FAIL;
    for (int32_t c = static_cast<int32_t>(cc->mcuCtr); c < s->mcusPerRow; ++c) {
      s->mcuColumn = c;
      if (rowFn) {
        const int32_t done = rowFn(s, blocks[0], steps[0], s->mcusPerRow - c);
        if (done > 0) {
          blocks[0] += static_cast<ptrdiff_t>(done) * steps[0];
          s->rowDriverWord = s->componentsInScan - 1;
          c += done;
          if (c >= s->mcusPerRow) break;
        }
      }
      TELVJ_McuDecoderFn fn = plain;
      if (region) {
        if (static_cast<int64_t>(c) * mcuPixels >= cols->x1) break;
        // The first MCU of the row restores the snapshot at c0.
        fn = c == c0 ? first : plain;
      }
      // The row form stopped at MCU c: it failed.
      if (rowFn || !fn(s, blocks)) {
        if (ManyRowsLeft(s)) {
          cc->mcuCtr = static_cast<uint32_t>(c);
          cc->mcuVertOffset = y;
          return TELVJ_INPUT_OUT;
        }
        if (cc->mcuBuffer[0]) std::memset(cc->mcuBuffer[0], 0, mcuBytes);
      }
      // AC scans carry one block per MCU.
      if (s->blocksPerMcu == 1) {
        blocks[0] += steps[0];
      } else {
        for (int32_t b = 0; b < s->blocksPerMcu; ++b) blocks[b] += steps[b];
      }
      s->rowDriverWord = s->componentsInScan - 1;
      if (recording) MarkSnapshotValid(s, base + y, c);
    }
    cc->mcuCtr = 0;
  }
  return TELVJ_ROW_DONE;
}

// A frame whose first scan does not hold every component is transformed
// from the frame's own records, one block per MCU column (its width in
// blocks across, its vertical sampling down), whatever scan set them last.
void UseFrameGeometry(TELVJ_DecoderInfo* s) {
  for (int32_t c = 0; c < s->componentCount && c < 4; ++c) {
    TELVJ_ComponentInfo* comp = &s->components[c];
    if (comp->vSampling <= 0) continue;
    comp->mcuBlockWidth = 1;
    comp->mcuBlockHeight = 1;
    comp->mcuBlocks = 1;
    comp->lastColWidth = 1;
    comp->mcuSampleWidth = 8;
    const int32_t rem = comp->heightInBlocks % comp->vSampling;
    comp->lastRowHeight = rem ? rem : comp->vSampling;
  }
}

inline int16_t Saturate16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// Whether MCU (column C, row R) feeds the coefficient histograms: every
// MCU without a sampling step, else every coefStepX-th column of every
// coefStepY-th row, as the sequential coefficient decoder samples them.
bool HistogramSample(const TELVJ_DecoderInfo* s, int64_t C, int64_t R) {
  if (!s->histogramsReady || !s->histograms) return false;
  const int32_t sx = s->decInfo->coefStepX, sy = s->decInfo->coefStepY;
  if (sx <= 0 || sy <= 0) return true;
  return C % sx == 0 && R % sy == 0;
}

// Coefficient output: the finished row's blocks, dequantised (saturated as
// the sequential decoders do), in the frame's MCU order (per iMCU column,
// each component's h x v blocks in frame order); MCU (row R, column C) at
// (C + columns x R) x blocks x 128 bytes from outPlane0. Histogram samples
// count the DC and every non-zero AC value, as a sequential decode counts
// the values it decodes.
int32_t WriteCoefficientRow(TELVJ_DecoderInfo* s) {
  if (!s->outPlane0 || s->mcuWidth == 0) return TELVJ_FAIL;
  const int64_t columns = (static_cast<int64_t>(s->imageWidth) + s->mcuWidth - 1) / s->mcuWidth;
  int64_t perMcu = 0;
  for (int32_t c = 0; c < s->componentCount && c < 4; ++c)
    perMcu += static_cast<int64_t>(s->components[c].hSampling) * s->components[c].vSampling;
  const int64_t blockRows = PartBlockRows(s);
  const int64_t rowBlocks = s->progRowCoefs / kBlockCoefs;
  const int64_t R = s->inputImcuRow;
  int16_t* out = reinterpret_cast<int16_t*>(s->outPlane0);
  for (int64_t C = 0; C < columns; ++C) {
    int64_t blk = (C + columns * R) * perMcu;
    const bool count = HistogramSample(s, C, R);
    for (int32_t c = 0; c < s->componentCount && c < 4; ++c) {
      const TELVJ_ComponentInfo* comp = &s->components[c];
      const int16_t* part = s->progCoefParts[c];
      const int16_t* q = comp->dctTable;
      if (!part || !q) return TELVJ_FAIL;
      for (int32_t r = 0; r < comp->vSampling; ++r) {
        for (int32_t x = 0; x < comp->hSampling; ++x, ++blk) {
          const int64_t bx = C * comp->hSampling + x;
          if (r >= blockRows || bx >= rowBlocks) continue;
          const int16_t* src = part + r * s->progRowCoefs + bx * kBlockCoefs;
          int16_t* dst = out + blk * kBlockCoefs;
          for (int n = 0; n < kBlockCoefs; ++n) {
            const int16_t v = Saturate16(static_cast<int64_t>(src[n]) * static_cast<uint16_t>(q[n]));
            dst[n] = v;
            if (count && (n == 0 || src[n] != 0))
              TELVJ_CountHistogram(s->histograms, n, v, v >= 1, c != 0);
          }
        }
      }
    }
  }
  return TELVJ_OK;
}

bool ControllerUsable(const TELVJ_DecoderInfo* s, const uint32_t* rows) {
  return s && rows && s->mainController && s->upsampler && s->coefController && s->decInfo &&
         s->components && s->mainController->rowLists[0];
}

// The upsampling step; coefficient output has no samples to convert, only
// rows to count.
int32_t UpsampleStep(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows) {
  uint8_t** outRows = static_cast<uint8_t**>(work);
  if (s->outputFormat == TELV_COLOR_DCT) return TELVJ_SkipRowUpsample(s, outRows, rows, maxRows);
  return TELVJ_SetupUpsample(s, outRows, rows, maxRows);
}

// The row check before a new iMCU row; false: stop.
bool RowCheckPasses(TELVJ_DecoderInfo* s, uint32_t* rows) {
  return !s->rowCheck || s->rowCheck(s->decInfo, s->outputRow, rows) != 0;
}

// Decodes the next iMCU row into the current row list: 100, 101 or 201.
int32_t DecodeRow(TELVJ_DecoderInfo* s) {
  TELVJ_MainController* mc = s->mainController;
  s->mcuRowCounter = static_cast<int32_t>(mc->imcuRowCtr);
  const int32_t r = TELVJ_ProgDecodeSingleiMcu(s, mc->rowLists[mc->whichBuffer]);
  return (r == TELVJ_INPUT_OUT || r == TELVJ_FAIL) ? TELVJ_FAIL : r;
}

// The columns of a region row (the first scan loaded): from the window's
// reach, x0 rounded down to the iMCU width times the snapshot interval, so
// that every scan starts on a snapshot and every component's blocks start
// at the same pixel in every scan. A refinement scan then finds in each of
// its blocks what the earlier scans of that block left.
RegionColumns RegionColumnsOf(const TELVJ_DecoderInfo* s) {
  RegionColumns r;
  TELVJ_ProgWindowSourceColumns(s, &r.x0, &r.x1);
  const int64_t q = static_cast<int64_t>(s->mcuWidth) * (s->snapshotInterval > 0 ? s->snapshotInterval : 1);
  r.x0 = q > 0 ? (r.x0 / q) * q : 0;
  return r;
}

// Clears the iMCU columns a region row decodes in every component's part
// (the rest of the buffer is not read: only blocks inside the window's
// reach are transformed).
void ClearRegionColumns(TELVJ_DecoderInfo* s, const RegionColumns& r) {
  const int64_t w = s->mcuWidth;
  if (w <= 0 || !s->components) return;
  const int64_t rowBlocks = s->progRowCoefs / kBlockCoefs;
  const int64_t blockRows = PartBlockRows(s);
  const int64_t firstCol = r.x0 / w;
  const int64_t endCol = r.x1 >= INT64_MAX - w ? INT64_MAX / 8 : (r.x1 + w - 1) / w;
  for (int32_t c = 0; c < s->componentCount && c < 4; ++c) {
    int16_t* part = s->progCoefParts[c];
    const int64_t h = s->components[c].hSampling;
    if (!part || h <= 0) continue;
    const int64_t from = firstCol * h;
    const int64_t to = endCol > rowBlocks / h ? rowBlocks : endCol * h;
    if (from >= to) continue;
    for (int64_t b = 0; b < blockRows; ++b)
      std::memset(part + b * s->progRowCoefs + from * kBlockCoefs, 0,
                  static_cast<size_t>(to - from) * kBlockCoefs * sizeof(int16_t));
  }
}

}  // namespace

// ---- Scan records ----------------------------------------------------------

int32_t TELVJ_SetupScanInfo(TELVJ_DecoderInfo* state, TELVJ_ScanInfo** slot) {
  if (!state || !slot) return TELVJ_FAIL;
  TELVJ_ScanInfo* rec = *slot;
  if (!rec) rec = static_cast<TELVJ_ScanInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_ScanInfo)));
  *slot = rec;
  if (!rec) return TELVJ_FAIL;
  std::memset(rec, 0, sizeof(*rec));
  rec->componentsInScan = state->componentsInScan;
  rec->scanComponentIndex = state->scanComponentIndex;
  rec->Ss = state->Ss;
  rec->Se = state->Se;
  rec->Ah = state->Ah;
  rec->Al = state->Al;
  rec->eobRun = state->eobRun;
  rec->blocksPerMcu = state->blocksPerMcu;
  rec->mcuRowsInScan = state->mcuRowsInScan;
  rec->mcusPerRow = state->mcusPerRow;
  // A DRI between scans changes the interval of the scans that follow it
  // only; every scan keeps the one its data was written with.
  rec->restartInterval = state->restartInterval;
  if (state->huffDecoder) rec->entropy = *state->huffDecoder;
  rec->resumeOffset = ResumeOffset(state);
  for (int32_t i = 0; i < state->componentCount && i < 4; ++i)
    if (state->scanComponents[i]) rec->componentCopies[i] = *state->scanComponents[i];
  std::memcpy(rec->mcuMembership, state->mcuMembership, sizeof(rec->mcuMembership));
  return TELVJ_OK;
}

void TELVJ_SaveScanInfo(TELVJ_DecoderInfo* state, TELVJ_ScanInfo* record) {
  if (!state || !record) return;
  record->eobRun = state->eobRun;
  record->unreadMarker = state->unreadMarker;
  if (state->huffDecoder) record->entropy = *state->huffDecoder;
  record->resumeOffset = ResumeOffset(state);
  record->nextRestartNum = state->markerState ? state->markerState->nextRestartNum : 0;
}

int32_t TELVJ_LoadScanInfo(TELVJ_DecoderInfo* state, TELVJ_ScanInfo* record) {
  if (!state || !record || !state->huffDecoder || !state->stream || !state->chunkBuffer ||
      !state->reader)
    return TELVJ_FAIL;
  // 1. Parameters and entropy state.
  const uint32_t count = record->componentsInScan;
  state->componentsInScan = static_cast<uint8_t>(count < 1 ? 1 : (count > 4 ? 4 : count));
  state->Ss = record->Ss;
  state->Se = record->Se;
  state->Ah = record->Ah;
  state->Al = record->Al;
  state->scanComponentIndex = record->scanComponentIndex;
  state->unreadMarker = record->unreadMarker;
  state->blocksPerMcu = record->blocksPerMcu > TELVJ_MAX_MCU_BLOCKS ? TELVJ_MAX_MCU_BLOCKS
                                                                     : record->blocksPerMcu;
  state->mcusPerRow = record->mcusPerRow;
  state->eobRun = record->eobRun;
  state->mcuRowsInScan = record->mcuRowsInScan;
  state->restartInterval = record->restartInterval;
  if (state->markerState) state->markerState->nextRestartNum = static_cast<uint8_t>(record->nextRestartNum & 7);
  *state->huffDecoder = record->entropy;

  // 2, 3. The scan's data from its resume offset. A region state restores
  // a snapshot before the first MCU of every row it decodes: it reads
  // nothing here.
  if (ZAVROTELV_Seek_IO(state->stream, record->resumeOffset, 0) < 0) return TELVJ_FAIL;
  const bool restores = state->regionRole != 0 && state->progSnapshots[0];
  int32_t n = restores ? 0 : ZAVROTELV_Read_IO(state->stream, state->chunkBuffer, TELV_STREAM_CHUNK_SIZE);
  if (n < 0) n = 0;
  if (n > TELV_STREAM_CHUNK_SIZE) n = TELV_STREAM_CHUNK_SIZE;
  state->reader->bytesLeft = n;
  state->reader->buffer = state->chunkBuffer;

  // 4, 5.
  std::memcpy(state->mcuMembership, record->mcuMembership, sizeof(state->mcuMembership));
  for (int32_t i = 0; i < state->componentCount && i < 4; ++i)
    state->scanComponents[i] = &record->componentCopies[i];

  // 6. A frame decoded from its own component records takes the scan's
  // tables and geometry into the record of the scan's component.
  if (state->firstScanComponents == 1 && state->components) {
    const TELVJ_ComponentInfo* src = &record->componentCopies[0];
    const int32_t ci = src->componentIndex;
    if (ci < state->componentCount) {
      TELVJ_ComponentInfo* dst = &state->components[ci];
      dst->dcTableNo = src->dcTableNo;
      dst->acTableNo = src->acTableNo;
      dst->mcuBlockWidth = src->mcuBlockWidth;
      dst->mcuBlockHeight = src->mcuBlockHeight;
      dst->mcuBlocks = src->mcuBlocks;
      dst->mcuSampleWidth = src->mcuSampleWidth;
      dst->lastColWidth = src->lastColWidth;
      dst->lastRowHeight = src->lastRowHeight;
      if (dst->dctTable && src->dctTable && dst->dctTable != src->dctTable)
        std::memcpy(dst->dctTable, src->dctTable, 64 * sizeof(int16_t));
    }
  }

  // 7.
  TELVJ_SetupiMcu(state);
  return TELVJ_OK;
}

uint32_t TELVJ_GetSnapshotNumber(TELVJ_DecoderInfo* state, int32_t n) {
  if (!state || n < 1) return 0;
  const int32_t last = Min(n, RecordedScans(state));
  uint32_t tables = 0;
  for (int32_t s = 0; s < last; ++s) {
    const TELVJ_ScanInfo* rec = state->scanInfos[s];
    if (!rec) continue;
    tables += rec->componentsInScan <= 1 ? rec->componentCopies[0].vSampling : 1u;
  }
  return tables;
}

uint32_t TELVJ_GetCurrentSnapshotNumber(TELVJ_DecoderInfo* state) {
  return state ? TELVJ_GetSnapshotNumber(state, RecordedScans(state)) : 0;
}

int32_t TELVJ_GetMcuSampleWidth(TELVJ_DecoderInfo* state) {
  if (!state) return 0;
  const int32_t w = state->maxHSampling * 8;
  if (state->regionRole != 0 && state->componentCount == 3 && state->maxHSampling == 2 &&
      state->maxVSampling != 1 && state->blocksPerMcu == 1 && state->mcusPerRow > 0 && w > 0)
    return ((state->imageWidth + w) / w * w) / state->mcusPerRow;
  return w;
}

// ---- iMCU-row decoders -----------------------------------------------------

int32_t TELVJ_ProgDecodeSingleiMcu(TELVJ_DecoderInfo* state, uint8_t*** rowLists) {
  if (!RowDecodable(state)) return TELVJ_FAIL;
  TELVJ_DecoderInfo* s = state;
  const bool region = s->regionRole != 0;
  const bool recording = s->regionMapFlag != 0;
  const int32_t scans = RecordedScans(s);
  if (scans == 0) return TELVJ_FAIL;
  if (!recording && !region) zero_fill(s->progCoefBuffer, static_cast<size_t>(s->progCoefBytes));

  RegionColumns cols{0, 0};
  for (int32_t scan = 0; scan < scans; ++scan) {
    TELVJ_ScanInfo* rec = s->scanInfos[scan];
    if (!rec) return TELVJ_FAIL;
    // At 1/8 only the DC values reach the pixels.
    if (region && scan > 0 && s->scaleIndex == 3 && rec->Ss != 0) continue;
    if (TELVJ_LoadScanInfo(s, rec) != TELVJ_OK) {
      if (ManyRowsLeft(s)) return TELVJ_INPUT_OUT;
      continue;
    }
    if (region && scan == 0) {
      cols = RegionColumnsOf(s);
      ClearRegionColumns(s, cols);
    }
    const int32_t r = DecodeScanRow(s, scan, region ? kRegion : (recording ? kScan : kPlain), region ? &cols : nullptr);
    if (r != TELVJ_ROW_DONE) return r;
    TELVJ_SaveScanInfo(s, rec);
  }

  // The first scan's components are the current ones for the inverse DCT.
  if (!s->scanInfos[0] || TELVJ_LoadScanInfo(s, s->scanInfos[0]) != TELVJ_OK) return TELVJ_FAIL;
  if (recording) return CountRow(s);

  if (s->firstScanComponents == 1) UseFrameGeometry(s);
  if (s->outputFormat == TELV_COLOR_DCT) {
    if (WriteCoefficientRow(s) != TELVJ_OK) return TELVJ_FAIL;
    return CountRow(s);
  }
  const int32_t before = s->inputImcuRow;
  // A region is a window decode.
  int32_t r = s->decInfo->partial ? TELVJ_ProgIDctPartial(s, rowLists) : TELVJ_ProgIDct(s, rowLists);
  // Rows above a window come back uncounted; counting them keeps the
  // last-row tests of the scans and the transforms on the right row.
  if (r == TELVJ_ROW_DONE && s->inputImcuRow == before) r = CountRow(s);
  return r;
}

int32_t TELVJ_ProgDecodeSingleiMcuScan(TELVJ_DecoderInfo* state, uint8_t*** /*rowLists*/) {
  if (!RowDecodable(state)) return TELVJ_FAIL;
  TELVJ_DecoderInfo* s = state;
  zero_fill(s->progCoefBuffer, static_cast<size_t>(s->progCoefBytes));
  const int32_t scans = RecordedScans(s);
  if (scans == 0) return CountRow(s);
  for (int32_t scan = 0; scan < scans; ++scan) {
    TELVJ_ScanInfo* rec = s->scanInfos[scan];
    if (!rec) return TELVJ_FAIL;
    if (TELVJ_LoadScanInfo(s, rec) != TELVJ_OK) {
      if (ManyRowsLeft(s)) return TELVJ_INPUT_OUT;
      continue;
    }
    s->coefController->mcuCtr = 0;
    const int32_t r = DecodeScanRow(s, scan, kScan, nullptr);
    if (r != TELVJ_ROW_DONE) return r;
    TELVJ_SaveScanInfo(s, rec);
  }
  if (!s->scanInfos[0] || TELVJ_LoadScanInfo(s, s->scanInfos[0]) != TELVJ_OK) return TELVJ_FAIL;
  return CountRow(s);
}

// ---- Row controllers -------------------------------------------------------

int32_t TELVJ_ProgProcessData(TELVJ_DecoderInfo* state, void* work, uint32_t* rows, uint32_t maxRows) {
  if (!ControllerUsable(state, rows)) return TELVJ_FAIL;
  TELVJ_DecoderInfo* s = state;
  TELVJ_MainController* mc = s->mainController;
  int32_t result = 0;
  if (!mc->bufferFull) {
    if (!RowCheckPasses(s, rows)) return TELVJ_FAIL;
    result = DecodeRow(s);
    if (result == TELVJ_FAIL) return TELVJ_FAIL;
    mc->imcuRowCtr += 1;
    mc->bufferFull = 1;
  }

  return TELVJ_RunContextRows(s, work, rows, maxRows, result, UpsampleStep);
}

int32_t TELVJ_ProgProcessData_resize(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                     uint32_t maxRows) {
  if (!ControllerUsable(state, rows)) return TELVJ_FAIL;
  TELVJ_DecoderInfo* s = state;
  TELVJ_MainController* mc = s->mainController;
  int32_t result = 0;
  if (!mc->bufferFull) {
    if (!RowCheckPasses(s, rows)) return TELVJ_FAIL;
    result = DecodeRow(s);
    if (result == TELVJ_FAIL) return TELVJ_FAIL;
    mc->bufferFull = 1;
    mc->imcuRowCtr += 1;
    mc->rowGroupCtr = 0;
    mc->rowGroupsAvail = kGroups - 1;
    if (static_cast<int32_t>(mc->imcuRowCtr) == s->imcuRows) TELVJ_SetBottomPointers(s);
  }
  if (UpsampleStep(s, work, rows, maxRows) != TELVJ_OK) return TELVJ_FAIL;
  if (mc->rowGroupCtr < mc->rowGroupsAvail) return 0;
  if (mc->imcuRowCtr == 1) TELVJ_SetWraparoundPointers(s);
  mc->whichBuffer ^= 1;
  mc->bufferFull = 0;
  mc->rowGroupCtr = kGroups + 1;
  mc->rowGroupsAvail = kGroups + 2;
  return result;
}

int32_t TELVJ_ProgProcessDataScan(TELVJ_DecoderInfo* state, void* /*work*/, uint32_t* rows,
                                  uint32_t /*maxRows*/) {
  if (!state || !rows || !state->mainController) return TELVJ_FAIL;
  TELVJ_MainController* mc = state->mainController;
  if (mc->bufferFull) return 0;
  if (!RowCheckPasses(state, rows)) return TELVJ_FAIL;
  state->mcuRowCounter = static_cast<int32_t>(mc->imcuRowCtr);
  const int32_t r = TELVJ_ProgDecodeSingleiMcuScan(state, mc->rowLists[mc->whichBuffer]);
  if (r == TELVJ_INPUT_OUT || r == TELVJ_FAIL) return TELVJ_FAIL;
  mc->imcuRowCtr += 1;
  return r;
}
