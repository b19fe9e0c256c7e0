// The JPEG decoder state: creation over a decoder info and reader, teardown
// of everything hung on it, the sample-array allocator and small helpers.
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/output/upsample.h"

void* TELVJ_AllocZero(TELVJ_DecoderInfo* state, size_t size) {
  void* p = TELV_FakeMalloc(state, size);
  if (p) std::memset(p, 0, size);
  return p;
}

int32_t TELVJ_BorrowedSkipTable(const TELVJ_DecoderInfo* state, int32_t n) {
  const TELVJ_DecoderInfo* src = state ? state->tableSource : nullptr;
  if (!src || !src->huffDecoder || !state->huffDecoder || n < 0 || n > 3) return 0;
  const TELVJ_AcSkipTbl* t = state->huffDecoder->acSkip[n];
  return t && t == src->huffDecoder->acSkip[n] ? 1 : 0;
}

TELVJ_DecoderInfo* TELVJ_NewBoundState(TELV_DecInfo* decInfo, TELV_StreamReader* reader) {
  TELVJ_DecoderInfo* state =
      static_cast<TELVJ_DecoderInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_DecoderInfo)));
  if (!state) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return nullptr;
  }
  std::memset(state, 0, sizeof(*state));
  state->decInfo = decInfo;
  if (decInfo) {
    state->rowCheck = decInfo->rowCheck;
    // Decodes never record snapshots (the map's pre-scan does), and a
    // region decode converts its rows as a window decode does.
    state->regionMapFlag = 0;
    state->outputFormat = decInfo->outputFormat;
    state->decodeMode = decInfo->decodeMode;
  }
  state->reader = reader;
  if (reader) {
    state->chunkBuffer = reader->buffer;
    state->stream = reader->stream;
  }
  state->converterRow = 0;
  return state;
}

TELVJ_DecoderInfo* TELVJ_PreInitialize(TELV_DecInfo* decInfo, TELV_StreamReader* reader) {
  TELVJ_DecoderInfo* state = TELVJ_NewBoundState(decInfo, reader);
  if (!state) return nullptr;
  std::memset(state->samplingPairs, 1, sizeof(state->samplingPairs));
  if (!decInfo || TELVJ_ParseHeader(state, 0) != TELVJ_OK) {
    // The parser has already deleted what it hung on the state.
    TELVJ_DeleteDecoderInfo(state);
    ZAVROTELV_OsFree(state);
    return nullptr;
  }
  return state;
}

uint8_t** TELVJ_AllocSampleArry(TELVJ_DecoderInfo* state, uint32_t rowBytes, uint32_t rowCount,
                                int32_t* alignPad) {
  const uint64_t rounded = (static_cast<uint64_t>(rowBytes) + 31u) & ~static_cast<uint64_t>(31u);
  if (alignPad) *alignPad = 0;
  // One spare entry so that an empty array still has a (NULL) first row.
  const uint64_t entries = static_cast<uint64_t>(rowCount) + 1u;
  uint8_t** rows = static_cast<uint8_t**>(TELV_FakeMalloc(state, sizeof(uint8_t*) * entries));
  if (!rows) return nullptr;
  rows[0] = nullptr;
  if (rowCount == 0) return rows;
  const uint64_t total = rounded * rowCount;
  // Sample rows are bounded by the 50000-pixel frame limit; anything near
  // the address space is a caller error.
  if (total > (static_cast<uint64_t>(1) << 31)) {
    TELV_FakeFree(rows);
    return nullptr;
  }
  const size_t pad = alignPad ? 16u : 0u;
  uint8_t* block = static_cast<uint8_t*>(TELV_FakeMalloc(state, static_cast<size_t>(total) + pad));
  if (!block) {
    TELV_FakeFree(rows);
    return nullptr;
  }
  if (alignPad) {
    int32_t mis = static_cast<int32_t>(reinterpret_cast<uintptr_t>(block) % 16u);
    if (mis != 0) {
      *alignPad = 16 - mis;
      block += *alignPad;
    }
  }
  for (uint32_t i = 0; i < rowCount; ++i) rows[i] = block + static_cast<uint64_t>(i) * rounded;
  rows[rowCount] = nullptr;
  return rows;
}

void TELVJ_FreeSampleArry(uint8_t** rows, int32_t alignPad) {
  if (!rows) return;
  if (rows[0]) TELV_FakeFree(rows[0] - alignPad);
  TELV_FakeFree(rows);
}

int32_t TELVJ_GetVersion(void) { return TELVJ_VERSION; }

int32_t TELVJ_GetGCD(int32_t a, int32_t b) {
  // 64-bit so that INT32_MIN has a magnitude and a remainder by -1 is safe.
  int64_t x = a, y = b;
  while (y != 0) {
    int64_t t = x % y;
    x = y;
    y = t;
  }
  if (x < 0) x = -x;
  return x > INT32_MAX ? INT32_MAX : static_cast<int32_t>(x);
}

void _deleteEntropyState(TELVJ_DecoderInfo* state) {
  if (!state || !state->snapshots) return;
  for (int32_t i = 0; i < state->snapshotRowCount; ++i) TELV_FakeFree(state->snapshots[i]);
  TELV_FakeFree(state->snapshots);
  state->snapshots = nullptr;
}

void _deleteEntropyStateForProg(TELVJ_DecoderInfo* state) {
  if (!state) return;
  const int32_t tables = static_cast<int32_t>(sizeof(state->progSnapshots) / sizeof(state->progSnapshots[0]));
  // Every table, not only those before the first gap: a scan can make its
  // table while an earlier scan has none.
  for (int32_t t = 0; t < tables; ++t) {
    if (!state->progSnapshots[t]) continue;
    int32_t rows = t < TELVJ_MAX_SCANS ? state->progSnapshotRows[t] : 0;
    for (int32_t i = 0; i < rows; ++i) TELV_FakeFree(state->progSnapshots[t][i]);
    TELV_FakeFree(state->progSnapshots[t]);
    state->progSnapshots[t] = nullptr;
  }
}

namespace {

template <typename T>
void FakeFreeClear(T*& p) {
  TELV_FakeFree(p);
  p = nullptr;
}

template <typename T>
void OsFreeClear(T*& p) {
  ZAVROTELV_OsFree(p);
  p = nullptr;
}

void DeleteMainController(TELVJ_DecoderInfo* state, bool shared) {
  TELVJ_MainController* main = state->mainController;
  TELVJ_Upsampler* up = state->upsampler;
  const int32_t count = state->componentCount;
  for (int32_t ci = count - 1; ci >= 0; --ci) {
    TELVJ_ComponentInfo* comp = state->components ? &state->components[ci] : nullptr;
    if (comp && !shared) {
      FakeFreeClear(comp->dctTable);
      FakeFreeClear(comp->aanMultipliers);
    }
    if (main && ci < 4) {
      TELVJ_FreeSampleArry(main->sampleBuffers[ci], main->alignOffsets[ci]);
      main->sampleBuffers[ci] = nullptr;
      FakeFreeClear(main->rowListBlocks[ci]);
    }
  }
  if (up && state->components) {
    for (int32_t ci = 0; ci < count && ci < 4; ++ci) {
      if (state->components[ci].upsampleOwned && up->colorBuf[ci]) {
        TELVJ_FreeSampleArry(up->colorBuf[ci], 0);
        up->colorBuf[ci] = nullptr;
      }
    }
  }
  // A region state over a map works on its own copy of the records.
  const TELVJ_DecoderInfo* src = state->tableSource;
  if (shared && src && state->components != src->components) FakeFreeClear(state->components);
  if (main) {
    FakeFreeClear(main->rowLists[0]);
    main->rowLists[1] = nullptr;
    FakeFreeClear(state->mainController);
  }
}

void DeleteHistograms(TELVJ_DecoderInfo* state) {
  CoefHistogramSet* set = state->histograms;
  if (!set) return;
  CoefHistogram* parts[2] = {set->luma, set->chroma};
  for (CoefHistogram* part : parts) {
    if (!part) continue;
    for (int k = 0; k < 64; ++k) {
      ZAVROTELV_OsFree(part[k].positive);
      ZAVROTELV_OsFree(part[k].negative);
    }
    ZAVROTELV_OsFree(part);
  }
  OsFreeClear(state->histograms);
  state->histogramsReady = 0;
}

}  // namespace

void TELVJ_DeleteDecoderInfo(TELVJ_DecoderInfo* state) {
  if (!state) return;
  // Tables borrowed from a kept state (regionRole 2) are never freed here.
  const bool shared = state->regionRole == 2;

  OsFreeClear(state->spareBufferB);
  // Snapshot tables lent by the kept region-map state stay with it (the
  // frame decode clears them too; this guards a path that does not).
  const TELVJ_DecoderInfo* kept = state->decInfo ? state->decInfo->jpegState : nullptr;
  if (kept && kept != state) {
    if (state->snapshots == kept->snapshots) state->snapshots = nullptr;
    for (int32_t t = 0; t < TELVJ_MAX_SCANS; ++t)
      if (state->progSnapshots[t] == kept->progSnapshots[t]) state->progSnapshots[t] = nullptr;
  }
  _deleteEntropyState(state);
  _deleteEntropyStateForProg(state);
  OsFreeClear(state->frameScratch);

  DeleteMainController(state, shared);
  FakeFreeClear(state->upsampler);

  // A state over a map's tables (tableSource) frees only what it made
  // itself; the map outlives it.
  const TELVJ_DecoderInfo* src = state->tableSource;
  if (state->huffDecoder) {
    // A band's borrowed tables are its root's; a map reader's, its map's.
    if (!shared && !state->bandTablesBorrowed) {
      for (int i = 0; i < 4; ++i) {
        if (TELVJ_BorrowedSkipTable(state, i)) state->huffDecoder->acSkip[i] = nullptr;
        FakeFreeClear(state->huffDecoder->acSkip[i]);
      }
    }
    FakeFreeClear(state->huffDecoder);
  }
  for (int32_t i = 0; i < state->huffTableCount && i < TELVJ_MAX_HUFF_TABLES; ++i) {
    if (!shared) TELV_FakeFree(state->huffTableList[i]);
    state->huffTableList[i] = nullptr;
  }
  state->huffTableCount = 0;
  for (int32_t i = 0; i < state->allocationCount && i < TELVJ_MAX_ALLOCATIONS; ++i) {
    if (!shared) TELV_FakeFree(state->allocations[i]);
    state->allocations[i] = nullptr;
  }
  state->allocationCount = 0;
  for (int i = 0; i < 4; ++i) {
    state->dcHuffTables[i] = nullptr;
    state->acHuffTables[i] = nullptr;
  }

  if (state->coefController) {
    FakeFreeClear(state->coefController->mcuBuffer[0]);
    FakeFreeClear(state->coefController);
  }

  FakeFreeClear(state->markerState);
  for (int i = 3; i >= 0; --i) {
    if (!shared && !(src && state->quantTables[i] == src->quantTables[i])) TELV_FakeFree(state->quantTables[i]);
    state->quantTables[i] = nullptr;
  }

  // The video-range twin is freed by identity, whatever the option word
  // says now.
  if (!shared) {
    if (state->chromaRangeLimit && state->chromaRangeLimit != state->rangeLimit &&
        !(src && state->chromaRangeLimit == src->chromaRangeLimit))
      ZAVROTELV_OsFree(state->chromaRangeLimit - TELVJ_RANGE_LIMIT_OFFSET);
    if (state->rangeLimit && !(src && state->rangeLimit == src->rangeLimit))
      TELV_FakeFree(state->rangeLimit - TELVJ_RANGE_LIMIT_OFFSET);
  }
  state->chromaRangeLimit = nullptr;
  state->rangeLimit = nullptr;

  FakeFreeClear(state->outputFuncs);
  if (!shared) TELV_FakeFree(state->components);
  state->components = nullptr;
  for (int i = 0; i < 4; ++i) state->scanComponents[i] = nullptr;
  OsFreeClear(state->accumRow0);
  OsFreeClear(state->accumRow1);
  OsFreeClear(state->accumWideRow0);
  OsFreeClear(state->accumWideRow1);
  FakeFreeClear(state->progCoefBuffer);
  for (int i = 0; i < 4; ++i) state->progCoefParts[i] = nullptr;
  OsFreeClear(state->spareBufferA);

  for (int32_t i = 0; i < TELVJ_MAX_SCANS; ++i) OsFreeClear(state->scanInfos[i]);

  if (state->decInfo) OsFreeClear(state->decInfo->midPoint);

  DeleteHistograms(state);

  if (state->kernelRowSlots) {
    for (int i = 0; i < 4; ++i) ZAVROTELV_OsFree(state->kernelRowSlots[i]);
    OsFreeClear(state->kernelRowSlots);
  }
  state->kernelRowSlotsAux = nullptr;
}

uint32_t TELVJ_DestroyJpegInfo(TELV_DecInfo* decInfo) {
  if (!decInfo) return 0;
  TELVJ_DecoderInfo* state = decInfo->jpegState;
  if (!state) return 1;
  TELVJ_DeleteDecoderInfo(state);
  ZAVROTELV_OsFree(state);
  decInfo->jpegState = nullptr;
  return 1;
}
