// Scan set-up before the entropy-coded data of a scan: entropy decoder
// with its derived tables, MCU geometry, dequantisation tables, the sample
// clamp tables and the coefficient controller.
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/natural_order.h"

// Standard luminance / chrominance tables (ITU-T T.81 Annex K) at quality 85
// (scale 200 - 2 * 85 = 30 %, entries rounded, at least 1), natural order.
const int32_t TELVJ_Q85_LUMA[64] = {
    5,  3,  3,  5,  7,  12, 15, 18, 4,  4,  4,  6,  8,  17, 18, 17, 4,  4,  5,  7,  12, 17,
    21, 17, 4,  5,  7,  9,  15, 26, 24, 19, 5,  7,  11, 17, 20, 33, 31, 23, 7,  11, 17, 19,
    24, 31, 34, 28, 15, 19, 23, 26, 31, 36, 36, 30, 22, 28, 29, 29, 34, 30, 31, 30};
const int32_t TELVJ_Q85_CHROMA[64] = {
    5,  5,  7,  14, 30, 30, 30, 30, 5,  6,  8,  20, 30, 30, 30, 30, 7,  8,  17, 30, 30, 30,
    30, 30, 14, 20, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
    30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
// AAN IDCT scale factors x 2^14: round(16384 * s(u) * s(v)), s(0) = 1,
// s(k) = sqrt(2) * cos(k * pi / 16).
const uint16_t TELVJ_AAN_SCALES[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

namespace {

inline bool IsProgressive(const TELVJ_DecoderInfo* s) {
  return s->markerState && s->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE;
}

inline TELVJ_DerivedTbl* DcTable(const TELVJ_HuffDecoder* hd, uint32_t n) {
  return n < 4 ? hd->dcDerived[n] : nullptr;
}
inline TELVJ_DerivedTbl* AcTable(const TELVJ_HuffDecoder* hd, uint32_t n) {
  return n < 4 ? hd->acDerived[n] : nullptr;
}
inline TELVJ_AcSkipTbl* SkipTable(const TELVJ_HuffDecoder* hd, uint32_t n) {
  return n < 4 ? hd->acSkip[n] : nullptr;
}

// Derived tables for the component, only for what the scan decodes: a
// progressive DC first scan needs its DC table, an AC scan its AC table, a
// DC refinement none (encoders send each table just before the scan that
// uses it). Sequential scans need both.
bool PrepareTables(TELVJ_DecoderInfo* state, const TELVJ_ComponentInfo* comp) {
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  if (IsProgressive(state)) {
    const bool dcScan = state->Ss == 0;
    if (dcScan && state->Ah == 0) {
      if (comp->dcTableNo > 3) return false;
      if (TELVJ_P_PrepareDerivedTbl(state, 1, comp->dcTableNo, &hd->dcDerived[comp->dcTableNo], hd) !=
          TELVJ_OK)
        return false;
    }
    if (!dcScan) {
      if (comp->acTableNo > 3) return false;
      if (TELVJ_P_PrepareDerivedTbl(state, 0, comp->acTableNo, &hd->acDerived[comp->acTableNo], hd) !=
          TELVJ_OK)
        return false;
    }
    return true;
  }
  if (comp->dcTableNo > 3 || comp->acTableNo > 3) return false;
  // Later scans of a frame whose components come in separate scans get
  // derived tables of their own: the recorded scans keep reading theirs.
  // They decode whole blocks and need no skip table (the entropy state is
  // reloaded from the first scan's record, which would lose one made now).
  TELVJ_HuffDecoder* skipInto = hd;
  if (state->scanCount != 0) {
    hd->dcDerived[comp->dcTableNo] = nullptr;
    hd->acDerived[comp->acTableNo] = nullptr;
    skipInto = nullptr;
  }
  if (TELVJ_PrepareDerivedTbl(state, 1, comp->dcTableNo, &hd->dcDerived[comp->dcTableNo], skipInto) !=
      TELVJ_OK)
    return false;
  return TELVJ_PrepareDerivedTbl(state, 0, comp->acTableNo, &hd->acDerived[comp->acTableNo], skipInto) ==
         TELVJ_OK;
}

// A region state over a sequential map takes the map's derived tables for
// the component (and its skip table when this state would have made one:
// whether the decoders pass over symbols stays this state's choice). A
// table the map lacks is built here, as the state's own.
bool TablesFromMap(TELVJ_DecoderInfo* state, const TELVJ_ComponentInfo* comp) {
  const TELVJ_HuffDecoder* src = state->tableSource->huffDecoder;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  const uint32_t dc = comp->dcTableNo, ac = comp->acTableNo;
  if (dc > 3 || ac > 3) return false;
  const bool skip = TELVJ_WantsAcSkipTable(state) != 0;
  if (src && src->dcDerived[dc] && src->acDerived[ac] && (!skip || src->acSkip[ac])) {
    hd->dcDerived[dc] = src->dcDerived[dc];
    hd->acDerived[ac] = src->acDerived[ac];
    if (skip) hd->acSkip[ac] = src->acSkip[ac];
    return true;
  }
  return PrepareTables(state, comp);
}

// Derived tables of a first sequential scan read from the map (see above).
inline bool ReadsMapTables(const TELVJ_DecoderInfo* state) {
  return state->tableSource && state->scanCount == 0 && !IsProgressive(state);
}

void SetBlockTables(TELVJ_HuffDecoder* hd, int block, const TELVJ_ComponentInfo* comp) {
  hd->blockDc[block] = DcTable(hd, comp->dcTableNo);
  hd->blockAc[block] = AcTable(hd, comp->acTableNo);
  hd->blockSkip[block] = SkipTable(hd, comp->acTableNo);
}

// A missing table while table 0 is absent: the lowest present of 1..3 is
// copied into every empty lower slot (new records, the parsed one is left
// as it is).
bool QuantFallback(TELVJ_DecoderInfo* state, uint32_t number) {
  if (number > 3) return false;
  if (state->quantTables[number]) return true;
  if (state->quantTables[0]) return false;
  int lowest = 0;
  for (int i = 1; i <= 3 && !lowest; ++i)
    if (state->quantTables[i]) lowest = i;
  if (!lowest) return false;
  for (int i = lowest - 1; i >= 0; --i) {
    TELVJ_QuantTable* copy =
        static_cast<TELVJ_QuantTable*>(TELVJ_AllocZero(state, sizeof(TELVJ_QuantTable)));
    if (!copy) return false;
    std::memcpy(copy, state->quantTables[lowest], sizeof(*copy));
    state->quantTables[i] = copy;
  }
  return true;
}

void SingleBlockGeometry(TELVJ_ComponentInfo* comp) {
  comp->mcuBlockWidth = 1;
  comp->mcuBlockHeight = 1;
  comp->mcuBlocks = 1;
  comp->lastColWidth = 1;
  comp->mcuSampleWidth = 8;
  const int32_t rem = comp->heightInBlocks % comp->vSampling;
  comp->lastRowHeight = rem ? rem : comp->vSampling;
}

// Entropy tables of a state that borrows them from the kept region-map state.
bool BorrowEntropy(TELVJ_DecoderInfo* state) {
  const TELVJ_DecoderInfo* kept = state->decInfo ? state->decInfo->jpegState : nullptr;
  if (!kept || !kept->huffDecoder) return false;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  const TELVJ_HuffDecoder* src = kept->huffDecoder;
  hd->restartsToGo = src->restartsToGo;
  for (int i = 0; i < 4; ++i) {
    hd->dcDerived[i] = src->dcDerived[i];
    hd->acDerived[i] = src->acDerived[i];
    hd->acSkip[i] = src->acSkip[i];
  }
  return true;
}

// Shared body of the scan set-up; the mid-point twin takes the derived
// tables as they are and skips the geometry checks.
int32_t SetupScanImpl(TELVJ_DecoderInfo* state, bool forMidPoint) {
  if (!state || !state->markerState || !state->components) return TELVJ_FAIL;
  const bool shared = state->regionRole >= 2;
  if (state->scanCount != 0 && state->huffDecoder) {
    TELVJ_HuffDecoder* hd = state->huffDecoder;
    hd->insufficientData = 0;
    hd->restartsToGo = 0;
    hd->bitBuffer = 0;
    hd->bitsLeft = 0;
    // Every scan starts its DC predictions from zero; a one-component scan
    // keeps its prediction in slot 0, which the previous scan may have used.
    for (int i = 0; i < 4; ++i) hd->lastDc[i] = 0;
  } else {
    if (state->huffDecoder) {
      if (!shared)
        for (int i = 0; i < 4; ++i) {
          if (!state->bandTablesBorrowed && !TELVJ_BorrowedSkipTable(state, i)) TELV_FakeFree(state->huffDecoder->acSkip[i]);
          state->huffDecoder->acSkip[i] = nullptr;
        }
      state->bandTablesBorrowed = 0;
      TELV_FakeFree(state->huffDecoder);
    }
    state->huffDecoder =
        static_cast<TELVJ_HuffDecoder*>(TELVJ_AllocZero(state, sizeof(TELVJ_HuffDecoder)));
    if (!state->huffDecoder) return TELVJ_FAIL;
  }
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  state->eobRun = 0;
  const int32_t count = state->componentsInScan;

  if (count == 1) {
    // The scan's own record: its DC prediction is slot 0 of the scan.
    TELVJ_ComponentInfo* comp = state->scanComponents[0];
    if (!comp) return TELVJ_FAIL;
    state->mcusPerRow = comp->widthInBlocks;
    state->mcuRowsInScan = comp->heightInBlocks;
    state->blocksPerMcu = 1;
    state->mcuMembership[0] = 0;
    if (shared && !IsProgressive(state)) {
      if (!forMidPoint && !BorrowEntropy(state)) return TELVJ_FAIL;
    } else {
      if (comp->vSampling == 0) return TELVJ_FAIL;
      SingleBlockGeometry(comp);
      if (comp->quantTableNo > 3) return TELVJ_FAIL;
      if (IsProgressive(state)) {
        comp->quantTable = state->quantTables[comp->quantTableNo];
        if (!comp->quantTable) return TELVJ_FAIL;
      } else {
        if (!forMidPoint && !QuantFallback(state, comp->quantTableNo)) return TELVJ_FAIL;
        comp->quantTable = state->quantTables[comp->quantTableNo];
      }
      if (!forMidPoint || IsProgressive(state)) {
        if (!(ReadsMapTables(state) ? TablesFromMap(state, comp) : PrepareTables(state, comp)))
          return TELVJ_FAIL;
      }
    }
    SetBlockTables(hd, 0, comp);
    hd->restartsToGo = state->restartInterval;
    return TELVJ_OK;
  }

  if (count < 1 || count > 4) return TELVJ_FAIL;
  if (state->mcuWidth == 0 || state->mcuHeight == 0) return TELVJ_FAIL;
  state->mcusPerRow = (state->imageWidth + state->mcuWidth - 1) / state->mcuWidth;
  state->mcuRowsInScan = (state->imageHeight + state->mcuHeight - 1) / state->mcuHeight;
  state->blocksPerMcu = 0;
  if (shared && !forMidPoint && !BorrowEntropy(state)) return TELVJ_FAIL;
  // A band of the pool road reads the tables its root made once.
  const bool bandTables = !shared && !forMidPoint && TELVJ_BorrowBandTables(state);
  for (int32_t k = 0; k < count; ++k) {
    TELVJ_ComponentInfo* comp = state->scanComponents[k];
    if (!comp) return TELVJ_FAIL;
    if (!shared) {
      const int32_t h = comp->hSampling, v = comp->vSampling;
      if (h == 0 || v == 0) return TELVJ_FAIL;
      comp->mcuBlockWidth = h;
      comp->mcuBlockHeight = v;
      comp->mcuSampleWidth = state->onePass ? h * comp->dctScaledWidth : h * 8;
      comp->mcuBlocks = h * v;
      if (!forMidPoint && state->components[k].vSampling < v) return TELVJ_FAIL;
      int32_t rem = comp->widthInBlocks % h;
      comp->lastColWidth = rem ? rem : h;
      rem = comp->heightInBlocks % v;
      comp->lastRowHeight = rem ? rem : v;
      if (comp->quantTableNo > 3) return TELVJ_FAIL;
      if (IsProgressive(state)) {
        comp->quantTable = state->quantTables[comp->quantTableNo];
        if (!comp->quantTable) return TELVJ_FAIL;
      } else {
        if (!forMidPoint && !QuantFallback(state, comp->quantTableNo)) return TELVJ_FAIL;
        comp->quantTable = state->quantTables[comp->quantTableNo];
      }
      if ((!forMidPoint || IsProgressive(state)) && !bandTables) {
        if (!(ReadsMapTables(state) ? TablesFromMap(state, comp) : PrepareTables(state, comp)))
          return TELVJ_FAIL;
      }
    }
    // The ten-block MCU buffer bounds every MCU, borrowed geometry included.
    if (comp->mcuBlocks < 0 || state->blocksPerMcu + comp->mcuBlocks > TELVJ_MAX_MCU_BLOCKS)
      return TELVJ_FAIL;
    for (int32_t b = 0; b < comp->mcuBlocks; ++b) {
      const int block = state->blocksPerMcu;
      SetBlockTables(hd, block, comp);
      state->mcuMembership[block] = k;
      state->blocksPerMcu = static_cast<uint8_t>(block + 1);
    }
  }
  hd->restartsToGo = state->restartInterval;
  return TELVJ_OK;
}

// Whether the frame component at index c is one of the scan's. A frame
// whose first scan does not hold every component fills a component's table
// when a scan of it is set up: every component of the scan, so that the
// second of two components sharing a later scan gets its table too.
bool InScan(const TELVJ_DecoderInfo* state, int32_t c) {
  for (int32_t k = 0; k < state->componentsInScan && k < 4; ++k) {
    const TELVJ_ComponentInfo* comp = state->scanComponents[k];
    if (comp && comp->componentIndex == c) return true;
  }
  return false;
}

bool SubstitutionApplies(const TELVJ_DecoderInfo* state) {
  return state->scaleIndex == 0 && state->markerState &&
         state->markerState->frameKind == TELVJ_FRAME_SEQUENTIAL && state->stepSubstitution;
}

// Dequantisation tables of every component, last to first.
bool BuildDctTables(TELVJ_DecoderInfo* state, bool forMidPoint) {
  for (int32_t c = state->componentCount - 1; c >= 0; --c) {
    TELVJ_ComponentInfo* comp = &state->components[c];
    // Borrowed records keep the kept state's tables.
    if (state->regionRole >= 2 && comp->dctTable) continue;
    const bool partialFirst = !forMidPoint && state->firstScanComponents == 1;
    const bool target = !partialFirst || InScan(state, c);
    TELVJ_QuantTable* table = comp->quantTable;
    if (!table && target) {
      // A component without a table of its own takes the table at its
      // position; a new one gets the reference AC steps.
      table = state->quantTables[c];
      if (!table) {
        table = static_cast<TELVJ_QuantTable*>(TELVJ_AllocZero(state, sizeof(TELVJ_QuantTable)));
        if (!table) return false;
        const int32_t* ref = c == 0 ? TELVJ_Q85_LUMA : TELVJ_Q85_CHROMA;
        for (int n = 1; n < 64; ++n) table->steps[n] = static_cast<uint16_t>(ref[n]);
        state->quantTables[c] = table;
      }
      comp->quantTable = table;
    }
    if (!comp->dctTable) {
      comp->dctTable = static_cast<int16_t*>(TELVJ_AllocZero(state, sizeof(int16_t) * 64));
      if (!comp->dctTable) return false;
    }
    if (!target || !table) continue;
    for (int n = 0; n < 64; ++n) comp->dctTable[n] = static_cast<int16_t>(table->steps[n]);
    if (SubstitutionApplies(state)) {
      if (!comp->aanMultipliers) {
        comp->aanMultipliers =
            static_cast<int32_t*>(TELVJ_AllocZero(state, sizeof(int32_t) * 64));
        if (!comp->aanMultipliers) return false;
      }
      const int32_t* R = c == 0 ? TELVJ_Q85_LUMA : TELVJ_Q85_CHROMA;
      const uint16_t* q = table->steps;
      int32_t* m = comp->aanMultipliers;
      for (int k = 63; k >= 1; --k) {
        const int n = kNaturalOrder[k];
        if (q[n] < R[n]) {
          m[n] = (static_cast<int32_t>(TELVJ_AAN_SCALES[n]) * R[n]) >> 2;
          table->stepRatios[k] = (static_cast<int32_t>(q[n]) << 13) / R[n];
        } else {
          m[n] = (static_cast<int32_t>(TELVJ_AAN_SCALES[n]) * q[n]) >> 2;
          table->stepRatios[k] = 8192;
        }
      }
      m[0] = (static_cast<int32_t>(TELVJ_AAN_SCALES[0]) * q[0]) >> 2;
      TELVJ_HuffDecoder* hd = state->huffDecoder;
      for (int b = 0; b < state->blocksPerMcu && b < TELVJ_MAX_MCU_BLOCKS; ++b) {
        const int32_t member = state->mcuMembership[b];
        if (member >= 0 && member < 4 && state->scanComponents[member] == comp) {
          hd->blockQuant[b] = comp->aanMultipliers;
          hd->blockMultiplier[b] = table->stepRatios;
        }
      }
    }
  }
  return true;
}


bool OwnQuantTables(TELVJ_DecoderInfo* state) {
  const TELVJ_DecoderInfo* src = state->tableSource;
  if (!src || state->regionRole >= 2) return true;
  for (int i = 0; i < 4; ++i) {
    TELVJ_QuantTable* lent = state->quantTables[i];
    if (!lent || lent != src->quantTables[i]) continue;
    TELVJ_QuantTable* copy = static_cast<TELVJ_QuantTable*>(TELVJ_AllocZero(state, sizeof(TELVJ_QuantTable)));
    if (!copy) return false;
    std::memcpy(copy, lent, sizeof(*copy));
    state->quantTables[i] = copy;
    for (int32_t c = 0; c < state->componentCount; ++c)
      if (state->components[c].quantTable == lent) state->components[c].quantTable = copy;
  }
  return true;
}

bool BuildClampTables(TELVJ_DecoderInfo* state) {
  if (state->regionRole >= 2) {
    const TELVJ_DecoderInfo* kept = state->decInfo ? state->decInfo->jpegState : nullptr;
    if (!kept || !kept->rangeLimit) return false;
    state->rangeLimit = kept->rangeLimit;
    state->chromaRangeLimit = kept->chromaRangeLimit;
    return true;
  }
  const bool video = state->decInfo && (state->decInfo->options & TELV_OPT_VIDEO_RANGE);
  const TELVJ_DecoderInfo* src = state->tableSource;
  if (!state->rangeLimit && src && src->rangeLimit) {
    // The map's clamp tables; its video-range twin only when this decode
    // asks for one too (the option word may have changed since).
    state->rangeLimit = src->rangeLimit;
    const bool srcVideo = src->chromaRangeLimit && src->chromaRangeLimit != src->rangeLimit;
    state->chromaRangeLimit = video && srcVideo ? src->chromaRangeLimit : state->rangeLimit;
  }
  if (!state->rangeLimit) {
    uint8_t* base = static_cast<uint8_t*>(TELV_FakeMalloc(state, TELVJ_RANGE_LIMIT_BYTES));
    if (!base) return false;
    TELVJ_BuildRangeLimitTable(base);
    state->rangeLimit = base + TELVJ_RANGE_LIMIT_OFFSET;
    state->chromaRangeLimit = state->rangeLimit;
  }
  if (video && state->chromaRangeLimit == state->rangeLimit) {
    uint8_t* base = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(TELVJ_RANGE_LIMIT_BYTES));
    if (!base) return false;
    std::memset(base, 0, TELVJ_RANGE_LIMIT_BYTES);
    TELVJ_BuildVideoRangeTable(base);
    state->chromaRangeLimit = base + TELVJ_RANGE_LIMIT_OFFSET;
  }
  return true;
}

bool MakeCoefController(TELVJ_DecoderInfo* state, bool zeroBuffer) {
  TELVJ_CoefController* cc = state->coefController;
  if (!cc) {
    cc = static_cast<TELVJ_CoefController*>(TELVJ_AllocZero(state, sizeof(TELVJ_CoefController)));
    if (!cc) return false;
    state->coefController = cc;
  }
  cc->mcuVertOffset = 1;
  cc->mcuCtr = 0;
  const size_t bytes = sizeof(int16_t) * 64 * TELVJ_MAX_MCU_BLOCKS;
  int16_t* buf = cc->mcuBuffer[0];
  if (!buf) {
    buf = static_cast<int16_t*>(TELVJ_AllocZero(state, bytes));
    if (!buf) return false;
  } else if (zeroBuffer) {
    std::memset(buf, 0, bytes);
  }
  for (int k = 0; k < TELVJ_MAX_MCU_BLOCKS; ++k) cc->mcuBuffer[k] = buf + 64 * k;
  return true;
}

int32_t InitBeforeScanImpl(TELVJ_DecoderInfo* state, bool forMidPoint) {
  if (SetupScanImpl(state, forMidPoint) != TELVJ_OK) return TELVJ_FAIL;
  if (state->decodeMode == 1 && state->components && state->components[0].quantTable) {
    const uint16_t* q = state->components[0].quantTable->steps;
    for (int n = 63; n >= 1; --n)
      if (2 * static_cast<int32_t>(q[n]) < TELVJ_Q85_LUMA[n]) state->stepSubstitution = 1;
  }
  // The step substitution writes step ratios into the quantisation
  // records: a state that reads the map's records takes copies first.
  if (SubstitutionApplies(state) && !OwnQuantTables(state)) return TELVJ_FAIL;
  if (!BuildDctTables(state, forMidPoint)) return TELVJ_FAIL;
  if (state->scanCount == 0) {
    if (!BuildClampTables(state)) return TELVJ_FAIL;
    if (!MakeCoefController(state, !forMidPoint)) return TELVJ_FAIL;
  }
  if (TELVJ_ChooseScanSlots(state) != TELVJ_OK) return TELVJ_FAIL;
  state->inputImcuRow = 0;
  TELVJ_SetupiMcu(state);
  return TELVJ_OK;
}

}  // namespace

int32_t TELVJ_SetupScan(TELVJ_DecoderInfo* state) { return SetupScanImpl(state, false); }

int32_t TELVJ_SetupScanForMidPoint(TELVJ_DecoderInfo* state) { return SetupScanImpl(state, true); }

int32_t TELVJ_InitDecBeforeScan(TELVJ_DecoderInfo* state) {
  if (!state) return TELVJ_FAIL;
  return InitBeforeScanImpl(state, false);
}

int32_t TELVJ_InitDecBeforeScanForMidPoint(TELVJ_DecoderInfo* state) {
  if (!state) return TELVJ_FAIL;
  return InitBeforeScanImpl(state, true);
}
