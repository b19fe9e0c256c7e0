// Decoder states over a kept region map. A region decode of a sequential
// map parses nothing and builds no Huffman or clamp table: its state reads
// the map's header records and derived tables (tableSource) and makes only
// its own component records, geometry, slots and buffers, as a parse would
// have left them. A progressive map's region state parses anew and borrows
// the snapshot tables.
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

// Frame and scan facts of the kept parse, and the pointers to its
// quantisation and DHT records (read only).
void CopyFrame(TELVJ_DecoderInfo* state, const TELVJ_DecoderInfo* kept) {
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
  for (int i = 0; i < 4; ++i) {
    state->quantTables[i] = kept->quantTables[i];
    state->dcHuffTables[i] = kept->dcHuffTables[i];
    state->acHuffTables[i] = kept->acHuffTables[i];
  }
}

// The state's own component records: whole copies of the kept ones
// (`whole`, sizes and tables as the kept geometry left them), or only what
// the frame and scan headers give, as a parse leaves them. The scan's
// records are the copies at the same frame positions.
bool CopyComponents(TELVJ_DecoderInfo* state, const TELVJ_DecoderInfo* kept, bool whole) {
  const int32_t n = kept->componentCount;
  if (!kept->components || n <= 0 || n > 4) return false;
  TELVJ_ComponentInfo* own =
      static_cast<TELVJ_ComponentInfo*>(TELVJ_AllocZero(state, sizeof(TELVJ_ComponentInfo) * n));
  if (!own) return false;
  for (int32_t i = 0; i < n; ++i) {
    const TELVJ_ComponentInfo& k = kept->components[i];
    if (whole) {
      own[i] = k;
      continue;
    }
    own[i].componentId = k.componentId;
    own[i].componentIndex = k.componentIndex;
    own[i].hSampling = k.hSampling;
    own[i].vSampling = k.vSampling;
    own[i].quantTableNo = k.quantTableNo;
    own[i].dcTableNo = k.dcTableNo;
    own[i].acTableNo = k.acTableNo;
  }
  state->components = own;
  for (int i = 0; i < 4; ++i) {
    const TELVJ_ComponentInfo* c = kept->scanComponents[i];
    if (!c) continue;
    const ptrdiff_t at = c - kept->components;
    if (at < 0 || at >= n) return false;
    state->scanComponents[i] = &own[at];
  }
  return true;
}

}  // namespace

TELVJ_DecoderInfo* TELVJ_MapRegionState(TELV_DecInfo* d, TELV_StreamReader* reader, TELVJ_DecodeRequest* request,
                                        const TELVJ_DecoderInfo* kept) {
  if (!d || !reader || !reader->stream || !request || !kept || !kept->markerState || kept->scanDataOffset <= 0)
    return nullptr;
  d->outputWidth = request->width;
  // The reader where the header parse would have left it: at the first
  // scan's data, with an empty chunk in the header regime.
  if (ZAVROTELV_Seek_IO(reader->stream, kept->scanDataOffset, 0) != kept->scanDataOffset) return nullptr;
  reader->bytesLoaded = kept->scanDataOffset;
  reader->readOffset = 0;
  reader->bytesLeft = 0;

  TELVJ_DecoderInfo* state = TELVJ_NewBoundState(d, reader);
  if (!state) return nullptr;
  std::memcpy(state->samplingPairs, kept->samplingPairs, sizeof(state->samplingPairs));
  state->tableSource = kept;

  CopyFrame(state, kept);
  state->firstScanComponents = kept->firstScanComponents;
  // The marker record as the parse leaves it: the restart bookkeeping the
  // pre-scan advanced starts again.
  TELVJ_MarkerState* ms =
      static_cast<TELVJ_MarkerState*>(TELVJ_AllocZero(state, sizeof(TELVJ_MarkerState)));
  if (!ms || !CopyComponents(state, kept, false)) {
    FreeState(state);
    return nullptr;
  }
  state->markerState = ms;
  const TELVJ_MarkerState* km = kept->markerState;
  ms->frameKind = km->frameKind;
  ms->sosSeen = km->sosSeen;
  ms->dhtSeen = km->dhtSeen;
  ms->dqtSeen = km->dqtSeen;
  ms->app0Seen = km->app0Seen;
  ms->adobeSeen = km->adobeSeen;
  ms->adobeTransform = km->adobeTransform;
  std::memcpy(ms->componentIds, km->componentIds, sizeof(ms->componentIds));
  return TELVJ_FinishInitialize(d, request, state);
}

TELVJ_DecoderInfo* TELVJ_RegionPreInitialize(TELV_DecInfo* d, TELV_StreamReader* reader,
                                             TELVJ_DecoderInfo* kept) {
  if (!d || !kept || !kept->markerState) return nullptr;
  // The sampling pairs stay 0: a region state describes no frame of its own.
  TELVJ_DecoderInfo* state = TELVJ_NewBoundState(d, reader);
  if (!state) return nullptr;
  CopyFrame(state, kept);
  state->snapshotInterval = kept->snapshotInterval;
  state->regionMapFlag = kept->regionMapFlag;
  state->tableSource = kept;

  // Own marker and component records: decoding writes the restart
  // bookkeeping and the geometry writes the records, and neither may reach
  // the map while other regions decode from it.
  state->markerState =
      static_cast<TELVJ_MarkerState*>(TELVJ_AllocZero(state, sizeof(TELVJ_MarkerState)));
  if (!state->markerState || !CopyComponents(state, kept, true)) {
    FreeState(state);
    return nullptr;
  }
  std::memcpy(state->markerState, kept->markerState, sizeof(TELVJ_MarkerState));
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

// The state of one region decode. Over a sequential map: a state that
// reads the map's header records and tables and computes its own geometry
// and converters exactly as an ordinary window decode of the instance
// does, so that the region's pixels are the whole decode's; it borrows the
// map's snapshot table. Over a map of a frame decoded scan by scan: an
// ordinary state over the instance's input that borrows the snapshot
// tables. NULL when the kept state holds no map or the frame the instance
// parsed is not the one that was scanned.
TELVJ_DecoderInfo* TELVJ_GetJpegRegionInfo(TELV_DecInfo* d, TELV_StreamReader* reader,
                                           TELVJ_DecodeRequest* request) {
  if (!d) return nullptr;
  TELVJ_DecoderInfo* kept = d->jpegState;
  if (!kept || kept->regionRole == 0 || (!kept->snapshots && !kept->progSnapshots[0])) return nullptr;
  if (!kept->snapshots) {
    TELVJ_DecoderInfo* state = TELVJ_Initialize(d, reader, request);
    if (!state) return nullptr;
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
  if (!kept->markerState || kept->markerState->frameKind != TELVJ_FRAME_SEQUENTIAL) return nullptr;
  // A kept state that does not know where its scan data starts (not made
  // by the set-up) cannot lend its parse: the instance parses its own.
  TELVJ_DecoderInfo* state = kept->scanDataOffset > 0 ? TELVJ_MapRegionState(d, reader, request, kept)
                                                      : TELVJ_Initialize(d, reader, request);
  if (!state) return nullptr;
  // The scan geometry the snapshots are read by (the map's own when the
  // records are the map's).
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
