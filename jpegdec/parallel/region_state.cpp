// Decoder states over a kept region map: a sequential region state borrows
// the kept state's tables and gets only its own geometry, slots and
// buffers; a progressive one parses anew and borrows the snapshot tables.
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"

namespace {

void FreeState(TELVJ_DecoderInfo* state) {
  TELVJ_DeleteDecoderInfo(state);
  ZAVROTELV_OsFree(state);
}

uint8_t*** MakeKernelRowSlots() {
  uint8_t*** slots = static_cast<uint8_t***>(ZAVROTELV_OsMalloc(sizeof(uint8_t**) * 4));
  if (!slots) return nullptr;
  for (int i = 0; i < 4; ++i) {
    slots[i] = static_cast<uint8_t**>(ZAVROTELV_OsMalloc(sizeof(uint8_t*)));
    if (slots[i]) *slots[i] = nullptr;
  }
  return slots;
}

}  // namespace

TELVJ_DecoderInfo* TELVJ_RegionPreInitialize(TELV_DecInfo* d, TELV_StreamReader* reader,
                                             TELVJ_DecoderInfo* kept) {
  if (!d || !kept || !kept->markerState) return nullptr;
  TELVJ_DecoderInfo* state =
      static_cast<TELVJ_DecoderInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_DecoderInfo)));
  if (!state) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return nullptr;
  }
  // The sampling pairs stay 0: a region state describes no frame of its own.
  std::memset(state, 0, sizeof(*state));
  state->decInfo = d;
  state->rowCheck = d->rowCheck;
  state->outputFormat = d->outputFormat;
  state->decodeMode = d->decodeMode;
  state->reader = reader;
  if (reader) {
    state->chunkBuffer = reader->buffer;
    state->stream = reader->stream;
  }
  state->converterRow = 0;

  state->colorSpace = kept->colorSpace;
  state->componentCount = kept->componentCount;
  state->maxHSampling = kept->maxHSampling;
  state->maxVSampling = kept->maxVSampling;
  state->imageWidth = kept->imageWidth;
  state->imageHeight = kept->imageHeight;
  state->componentsInScan = kept->componentsInScan;
  state->restartInterval = kept->restartInterval;
  state->scanComponentIndex = kept->scanComponentIndex;
  state->Ss = kept->Ss;
  state->Se = kept->Se;
  state->Ah = kept->Ah;
  state->Al = kept->Al;
  state->snapshotInterval = kept->snapshotInterval;
  state->regionMapFlag = kept->regionMapFlag;

  state->markerState =
      static_cast<TELVJ_MarkerState*>(TELVJ_AllocZero(state, sizeof(TELVJ_MarkerState)));
  if (!state->markerState) {
    ZAVROTELV_OsFree(state);
    return nullptr;
  }
  std::memcpy(state->markerState, kept->markerState, sizeof(TELVJ_MarkerState));
  for (int i = 0; i < 4; ++i) {
    state->quantTables[i] = kept->quantTables[i];
    state->dcHuffTables[i] = kept->dcHuffTables[i];
    state->acHuffTables[i] = kept->acHuffTables[i];
    state->scanComponents[i] = kept->scanComponents[i];
  }
  state->components = kept->components;
  // The list is copied for reference; with a count of 0 nothing is freed.
  std::memcpy(state->huffTableList, kept->huffTableList, sizeof(state->huffTableList));
  state->huffTableCount = 0;
  return state;
}

TELVJ_DecoderInfo* TELVJ_RegionPostInitialize(TELV_DecInfo* d, TELVJ_DecodeRequest* request,
                                              TELVJ_DecoderInfo* state, TELVJ_DecoderInfo* kept) {
  (void)kept;
  if (!state) return nullptr;
  if (!d || !request || TELVJ_ChooseRegionGeometry(d, request, state) != TELVJ_OK) {
    FreeState(state);
    return nullptr;
  }
  if (TELVJ_StartDecompression(state) != TELVJ_OK) {
    FreeState(state);
    return nullptr;
  }
  // Reduced decoding passes over AC symbols through the skip tables; a
  // progressive DC scan has none to pass.
  const TELVJ_HuffDecoder* hd = state->huffDecoder;
  const bool progressiveDc =
      state->Se == 0 && state->markerState && state->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE;
  if (hd && state->scaleIndex != 0 && !hd->blockSkip[0] && !progressiveDc) {
    FreeState(state);
    return nullptr;
  }
  if (TELVJ_SetRegionOutputPointers(d, request, state) != TELVJ_OK) {
    FreeState(state);
    return nullptr;
  }
  return state;
}

TELVJ_DecoderInfo* TELVJ_RegionInitialize(TELV_DecInfo* d, TELV_StreamReader* reader,
                                          TELVJ_DecodeRequest* request, TELVJ_DecoderInfo* kept) {
  TELVJ_DecoderInfo* state = TELVJ_RegionPreInitialize(d, reader, kept);
  if (!state) return nullptr;
  // Before the geometry, so that the decompression start keeps the kept
  // component sizes.
  state->regionRole = 2;
  state = TELVJ_RegionPostInitialize(d, request, state, kept);
  if (!state) return nullptr;
  if (state->snapshotInterval > 0)
    state->snapshotsPerRow = (state->snapshotInterval + state->mcusPerRow) / state->snapshotInterval;
  const TELVJ_ComponentInfo* first = state->scanComponents[0];
  state->snapshotRowCount = first ? first->vSampling * state->mcuRowsInScan : 0;
  state->kernelRowSlots = MakeKernelRowSlots();
  return state;
}

namespace {

// -1 for a first scan of every component, 1 for one of some of them (the
// scan-by-scan road decodes those alike).
int32_t FirstScanKind(const TELVJ_DecoderInfo* s) {
  return s->firstScanComponents == -1 || s->firstScanComponents >= s->componentCount ? -1 : 1;
}

}  // namespace

// The state of one region decode: an ordinary decoder state over the
// region instance's input (its own tables, geometry and converters, so that
// the region's pixels are the whole decode's) that borrows the map's
// snapshot table. NULL when the kept state holds no map or the frame the
// instance parsed is not the one that was scanned.
TELVJ_DecoderInfo* TELVJ_GetJpegRegionInfo(TELV_DecInfo* d, TELV_StreamReader* reader,
                                           TELVJ_DecodeRequest* request) {
  if (!d) return nullptr;
  TELVJ_DecoderInfo* kept = d->jpegState;
  if (!kept || kept->regionRole == 0 || (!kept->snapshots && !kept->progSnapshots[0])) return nullptr;
  TELVJ_DecoderInfo* state = TELVJ_Initialize(d, reader, request);
  if (!state) return nullptr;
  if (!kept->snapshots) {
    // A map of a frame decoded scan by scan (progressive, or sequential
    // with separate component scans): the state repeats the map's scan
    // records (the progressive road loads them) and borrows its snapshot
    // tables.
    if (state->imageWidth != kept->imageWidth || state->imageHeight != kept->imageHeight ||
        state->imcuRows != kept->imcuRows || state->mcuWidth != kept->mcuWidth ||
        state->componentCount != kept->componentCount || state->snapshotInterval != kept->snapshotInterval ||
        state->maxHSampling != kept->maxHSampling || state->maxVSampling != kept->maxVSampling ||
        state->mcuHeight != kept->mcuHeight || FirstScanKind(state) != FirstScanKind(kept) ||
        !state->markerState || !kept->markerState ||
        state->markerState->frameKind != kept->markerState->frameKind) {
      TELVJ_DeleteDecoderInfo(state);
      ZAVROTELV_OsFree(state);
      return nullptr;
    }
    for (int32_t t = 0; t < TELVJ_MAX_SCANS; ++t) {
      state->progSnapshots[t] = kept->progSnapshots[t];
      state->progSnapshotRows[t] = kept->progSnapshotRows[t];
    }
    state->regionRole = 1;
    return state;
  }
  if (state->imageWidth != kept->imageWidth || state->imageHeight != kept->imageHeight ||
      state->mcusPerRow != kept->mcusPerRow || state->mcuRowsInScan != kept->mcuRowsInScan ||
      state->snapshotInterval != kept->snapshotInterval || state->componentsInScan != kept->componentsInScan ||
      !state->markerState || state->markerState->frameKind != TELVJ_FRAME_SEQUENTIAL) {
    TELVJ_DeleteDecoderInfo(state);
    ZAVROTELV_OsFree(state);
    return nullptr;
  }
  state->snapshots = kept->snapshots;
  state->snapshotRowCount = kept->snapshotRowCount;
  state->snapshotsPerRow = kept->snapshotsPerRow;
  state->regionRole = 1;
  // The slots were chosen before the state knew of the map.
  TELVJ_ChooseScanSlots(state);
  return state;
}
