// Progressive roads of the frame decode: the one-row coefficient buffer,
// the pre-scan that records up to 30 scans, the 1/8 road from the first
// scan, and the skip phase and row loop over the progressive controllers.
#include <cstring>

#include "frontend/reader.h"
#include "jpegdec/decode_frame.h"
#include "jpegdec/entropy/progressive.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"

namespace {

constexpr uint32_t kMarkerSos = 0xDA;
constexpr uint32_t kMarkerSof0 = 0xC0;
constexpr int32_t kMaxApproxBit = 13;
// Calls in a row that deliver nothing before a road gives up: a controller
// always delivers rows, so this only ends a decode that cannot move.
constexpr int32_t kStuckCalls = 4096;

void Release(TELVJ_DecoderInfo* state) {
  TELVJ_DeleteDecoderInfo(state);
  ZAVROTELV_OsFree(state);
}

bool SequentialFrame(const TELVJ_DecoderInfo* s) {
  return s->markerState && s->markerState->frameKind == TELVJ_FRAME_SEQUENTIAL;
}

// Scan parameters every progressive decoder relies on. A sequential scan
// (the parser makes it 0..63, no approximation) needs only its components.
bool ScanHeaderValid(const TELVJ_DecoderInfo* s) {
  if (SequentialFrame(s)) return s->componentsInScan >= 1 && s->componentsInScan <= 4;
  if (s->Ss != 0) {
    if (s->Se > 63 || s->Ss > s->Se || s->componentsInScan != 1) return false;
  } else if (s->Se != 0) {
    return false;
  }
  if (s->Ah != 0 && s->Al != s->Ah - 1) return false;
  return s->Al >= 0 && s->Al <= kMaxApproxBit && s->componentsInScan >= 1 && s->componentsInScan <= 4;
}

// Early end at 1/2 and 1/4: the reduced transforms read the coefficients
// up to zigzag position 18 (1/2) or 4 (1/4). Once the first scans read so
// far (refinements add no coefficient) cover those positions of every
// component of the frame (the fourth of a CMYK or YCCK frame included),
// whatever the order of their bands, the later scans are not read.
bool EarlyEnd(const TELVJ_DecoderInfo* s, uint64_t covered[4]) {
  int32_t limit;
  if (s->scaleIndex == 1)
    limit = 18;
  else if (s->scaleIndex == 2)
    limit = 4;
  else
    return false;
  if (s->Ah != 0) return false;
  const int32_t last = s->Se < limit ? s->Se : limit;
  // Every component of the scan gets the band (a sequential scan carries
  // each of its components whole).
  for (int32_t i = 0; i < s->componentsInScan && i < 4; ++i) {
    const TELVJ_ComponentInfo* comp = s->scanComponents[i];
    const int32_t ci = comp ? comp->componentIndex : -1;
    if (ci < 0 || ci > 3) continue;
    for (int32_t k = s->Ss < 1 ? 1 : s->Ss; k <= last; ++k) covered[ci] |= uint64_t{1} << k;
  }
  const uint64_t want = ((uint64_t{1} << (limit + 1)) - 1) & ~uint64_t{1};
  const int32_t n = s->componentCount < 4 ? s->componentCount : 4;
  for (int32_t c = 0; c < n; ++c)
    if ((covered[c] & want) != want) return false;
  return n > 0;
}

// Every recorded scan has the derived tables its decoder reads: a DC first
// scan its DC tables, an AC scan its AC tables (a DC refinement reads
// none).
bool ScanTablesPresent(const TELVJ_DecoderInfo* s) {
  for (int32_t i = 0; i < s->scanCount && i < TELVJ_PROG_MAX_SCANS; ++i) {
    const TELVJ_ScanInfo* rec = s->scanInfos[i];
    if (!rec) return false;
    // A sequential scan codes both in every block.
    const bool needDc = rec->Ss == 0 && rec->Ah == 0;
    const bool needAc = rec->Ss != 0 || SequentialFrame(s);
    const int32_t blocks = rec->blocksPerMcu > TELVJ_MAX_MCU_BLOCKS ? TELVJ_MAX_MCU_BLOCKS : rec->blocksPerMcu;
    if (blocks < 1) return false;
    for (int32_t b = 0; b < blocks; ++b) {
      if (needDc && !rec->entropy.blockDc[b]) return false;
      if (needAc && !rec->entropy.blockAc[b]) return false;
    }
  }
  return true;
}

// Reads markers up to the next scan header. A table defined again lands in
// a new record when a recorded scan's derived tables read the old one (the
// marker parser sees to that), so every scan keeps its own symbols.
uint32_t ParseToNextScan(TELVJ_DecoderInfo* s, uint32_t* status) {
  // Nothing of the scan was entropy-decoded, so the reader's next byte is
  // where the marker search starts.
  TELV_ReaderEnterHeaderRegime(s->reader, s->chunkBuffer);
  const uint32_t marker = TELVJ_ParseNextMarker(s, status);
  TELV_ReaderEnterDecodeRegime(s->reader);
  return marker;
}

// A frame whose first scan holds some but not all components is decoded
// from the frame's own component records, as a one-component first scan.
void NormaliseFirstScan(TELVJ_DecoderInfo* s) {
  if (s->firstScanComponents > 1 && s->firstScanComponents < s->componentCount) s->firstScanComponents = 1;
}

int32_t SkipPhase(TELVJ_DecoderInfo* s, TELVJ_RowControllerFn controller) {
  if (s->skipRows <= 0) return TELVJ_OK;
  const int32_t savedStep = s->rowStep;
  s->rowStep = 0;
  int64_t skipped = 0;
  int32_t idle = 0;
  int32_t result = TELVJ_OK;
  while (skipped < s->skipRows) {
    uint32_t rows = 0;
    const int32_t r = controller(s, nullptr, &rows, 1);
    if (r == TELVJ_AREA_DONE || r == TELVJ_FAIL) {
      result = TELVJ_FAIL;
      break;
    }
    skipped += rows;
    idle = rows ? 0 : idle + 1;
    if (idle > kStuckCalls) {
      result = TELVJ_FAIL;
      break;
    }
  }
  s->rowStep = savedStep;
  return result;
}

int32_t RowLoop(TELVJ_DecoderInfo* s, TELVJ_RowControllerFn controller, int64_t endRow) {
  int32_t result = 0;
  int32_t idle = 0;
  while (s->scaledRow < s->rowLimit) {
    uint32_t rows = 0;
    result = controller(s, nullptr, &rows, 1);
    int64_t next = static_cast<int64_t>(s->scaledRow) + rows;
    if (next > 0xFFFF) next = 0xFFFF;
    s->scaledRow = static_cast<uint16_t>(next);
    if (result == TELVJ_FAIL || result == TELVJ_AREA_DONE) break;
    if (s->scaledRow >= endRow) break;
    idle = rows ? 0 : idle + 1;
    if (idle > kStuckCalls) return TELVJ_FAIL;
  }
  return result;
}

}  // namespace

int32_t TELVJ_ProgAllocCoefBuffer(TELVJ_DecoderInfo* state) {
  if (!state || state->mcuWidth == 0 || state->mcuHeight == 0 || state->componentCount < 1 ||
      state->componentCount > 4) {
    return TELVJ_FAIL;
  }
  // The frame's iMCU columns, not the first scan's MCUs: a one-component
  // first scan of a sub-sampled component has fewer MCUs than the widest
  // component has blocks.
  const int64_t columns = (static_cast<int64_t>(state->imageWidth) + state->mcuWidth - 1) / state->mcuWidth;
  const int64_t rowCoefs = static_cast<int64_t>(state->maxHSampling) * columns * 64;
  const int64_t partCoefs = static_cast<int64_t>(state->mcuWidth) * state->mcuHeight * columns;
  const int64_t bytes = partCoefs * state->componentCount * static_cast<int64_t>(sizeof(int16_t));
  if (columns <= 0 || bytes <= 0 || bytes > 0x7FFFFFFF) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return TELVJ_FAIL;
  }
  TELV_FakeFree(state->progCoefBuffer);
  state->progCoefBuffer = static_cast<int16_t*>(TELVJ_AllocZero(state, static_cast<size_t>(bytes)));
  for (int32_t c = 0; c < 4; ++c) state->progCoefParts[c] = nullptr;
  if (!state->progCoefBuffer) {
    state->progCoefBytes = 0;
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return TELVJ_FAIL;
  }
  state->progMcusPerRow = static_cast<int32_t>(columns);
  state->progRowCoefs = static_cast<int32_t>(rowCoefs);
  state->progPartCoefs = static_cast<int32_t>(partCoefs);
  state->progCoefBytes = static_cast<int32_t>(bytes);
  for (int32_t c = 0; c < state->componentCount; ++c)
    state->progCoefParts[c] = state->progCoefBuffer + c * partCoefs;
  return TELVJ_OK;
}

namespace {

// The pre-scan; with dcOnly (the 1/8 road, which keeps the DC alone) the AC
// scans are passed over unrecorded, so that DC refinement scans still lower
// the DC's coarse bits.
int32_t Prescan(TELVJ_DecoderInfo* state, TELVJ_DecoderInfo* owner, int32_t maxScans, bool dcOnly) {
  if (!state || !state->reader || !state->markerState || !state->chunkBuffer) return TELVJ_FAIL;
  if (maxScans < 1 || maxScans > TELVJ_PROG_MAX_SCANS) maxScans = TELVJ_PROG_MAX_SCANS;
  if (!owner && !ScanHeaderValid(state)) return TELVJ_FAIL;
  uint64_t covered[4] = {0, 0, 0, 0};
  uint32_t status = TELVJ_OK;
  uint32_t lastMarker = kMarkerSos;
  // The owner's entropy state points at the owner's tables; the AC-skip
  // tables the state made itself stay listed as its own (it frees them).
  TELVJ_AcSkipTbl* ownSkip[4] = {};
  if (owner && state->huffDecoder)
    for (int32_t i = 0; i < 4; ++i) ownSkip[i] = state->huffDecoder->acSkip[i];
  while (state->scanCount >= 0 && state->scanCount < maxScans) {
    const int32_t n = state->scanCount;
    if (owner) {
      if (n >= owner->scanCount || !owner->scanInfos[n] ||
          TELVJ_LoadScanInfo(state, owner->scanInfos[n]) != TELVJ_OK)
        return TELVJ_FAIL;
      for (int32_t i = 0; i < 4; ++i) state->huffDecoder->acSkip[i] = ownSkip[i];
    }
    if (TELVJ_SetupScanInfo(state, &state->scanInfos[n]) != TELVJ_OK) {
      // Decoding on without the record would lose the scan.
      gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
      return TELVJ_FAIL;
    }
    state->scanCount = n + 1;
    if (EarlyEnd(state, covered)) break;
    if (owner) {
      if (state->scanCount >= owner->scanCount) break;
      continue;
    }
    do {
      lastMarker = ParseToNextScan(state, &status);
      // A scan header the parser refused is a broken file, not its end.
      if (status != TELVJ_OK && lastMarker == kMarkerSos) return TELVJ_FAIL;
      if (status == TELVJ_OK && !ScanHeaderValid(state)) return TELVJ_FAIL;
    } while (status == TELVJ_OK && dcOnly && state->Ss != 0);
    if (status != TELVJ_OK) break;
    if (TELVJ_InitUpsampler(state) != TELVJ_OK || TELVJ_InitDecBeforeScan(state) != TELVJ_OK) {
      gZAVROTELV_Error = TELV_ERR_DECODER_INIT;
      return TELVJ_FAIL;
    }
  }
  if (status != TELVJ_OK && lastMarker == kMarkerSof0) return TELVJ_FAIL;
  if (!ScanTablesPresent(state)) return TELVJ_FAIL;
  // A state that repeats the owner's records set up only its first scan:
  // the components that scan lacks take their dequantisation tables from
  // the owner's records of them.
  if (owner && state->components && owner->components) {
    for (int32_t c = 0; c < state->componentCount && c < owner->componentCount; ++c) {
      TELVJ_ComponentInfo* comp = &state->components[c];
      const int16_t* from = owner->components[c].dctTable;
      if (comp->dctTable || !from) continue;
      comp->dctTable = static_cast<int16_t*>(TELVJ_AllocZero(state, 64 * sizeof(int16_t)));
      if (!comp->dctTable) return TELVJ_FAIL;
      std::memcpy(comp->dctTable, from, 64 * sizeof(int16_t));
    }
  }
  return TELVJ_OK;
}

}  // namespace

int32_t TELVJ_ProgPrescan(TELVJ_DecoderInfo* state, TELVJ_DecoderInfo* owner, int32_t maxScans) {
  return Prescan(state, owner, maxScans, false);
}

int32_t TELVJ_ProgUsesFirstScanRoad(const TELVJ_DecoderInfo* state) {
  if (!state || !state->decInfo) return 0;
  // Only a first scan that holds every component has all of the DC values.
  return state->scaleIndex == 3 && state->regionRole == 0 && !state->decInfo->partial &&
                 state->firstScanComponents == -1
             ? 1
             : 0;
}

int32_t TELVJ_DecodeProgressiveFrame(TELV_DecInfo* decInfo, TELVJ_DecoderInfo* state,
                                     TELVJ_DecodeRequest* /*request*/) {
  if (!state) return TELVJ_FAIL;
  if (!decInfo || state->scaleIndex < 0 || state->scaleIndex > 3) {
    Release(state);
    return TELVJ_ROAD_RELEASED;
  }
  const bool firstScanRoad = TELVJ_ProgUsesFirstScanRoad(state) != 0;
  NormaliseFirstScan(state);
  if (TELVJ_ProgAllocCoefBuffer(state) != TELVJ_OK) {
    Release(state);
    return TELVJ_ROAD_RELEASED;
  }
  TELVJ_DecoderInfo* owner = nullptr;
  if (state->regionRole != 0 && decInfo->jpegState && decInfo->jpegState != state)
    owner = decInfo->jpegState;
  if (Prescan(state, owner, TELVJ_PROG_MAX_SCANS, firstScanRoad && !owner) != TELVJ_OK) {
    Release(state);
    return TELVJ_ROAD_RELEASED;
  }

  const TELVJ_RowControllerFn controller =
      state->scaleIndex == 0 ? TELVJ_ProgProcessData : TELVJ_ProgProcessData_resize;
  if (SkipPhase(state, controller) != TELVJ_OK) {
    Release(state);
    return TELVJ_ROAD_RELEASED;
  }
  // A region decode is a window decode that starts at the first iMCU row
  // its window needs: every row of every scan restores its snapshot.
  if (state->regionRole != 0) TELVJ_RegionJump(state);
  return RowLoop(state, controller, TELVJ_WindowEndRow(state));
}
