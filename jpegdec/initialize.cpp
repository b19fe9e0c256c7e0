// Creation of a decoder state for one frame decode: parse, geometry,
// decompression start and the facts recorded for callers (component
// sampling, snapshot interval, coefficient histograms).
#include <cstdlib>
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"

namespace {

// Bin counts of a coefficient histogram by natural position: the DC and
// the low frequencies need more magnitudes than the highest ones.
uint32_t HistogramBins(int pos) {
  if (pos == 0) return 2048;
  int row = pos >> 3, col = pos & 7;
  return row + col >= 11 ? 512 : 1024;
}

void MakeHistograms(TELVJ_DecoderInfo* state) {
  CoefHistogramSet* set =
      static_cast<CoefHistogramSet*>(ZAVROTELV_OsMalloc(sizeof(CoefHistogramSet)));
  if (!set) return;
  std::memset(set, 0, sizeof(*set));
  state->histograms = set;
  bool all = true;
  CoefHistogram** parts[2] = {&set->luma, &set->chroma};
  for (CoefHistogram** part : parts) {
    CoefHistogram* recs = static_cast<CoefHistogram*>(ZAVROTELV_OsMalloc(sizeof(CoefHistogram) * 64));
    if (!recs) {
      all = false;
      continue;
    }
    std::memset(recs, 0, sizeof(CoefHistogram) * 64);
    *part = recs;
    for (int k = 0; k < 64; ++k) {
      uint32_t n = HistogramBins(k);
      recs[k].positiveBins = n;
      recs[k].negativeBins = n;
      // calloc (the allocator ZAVROTELV_OsFree frees): fresh memory comes
      // zeroed, so only the bins a band counts into are ever touched.
      recs[k].positive = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
      recs[k].negative = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
      // A missing array leaves its bin count at 0, so that nothing indexes it.
      if (!recs[k].positive) recs[k].positiveBins = 0;
      if (!recs[k].negative) recs[k].negativeBins = 0;
      if (!recs[k].positive || !recs[k].negative) all = false;
    }
  }
  state->histogramsReady = all ? 1 : 0;
}

void RecordComponentFacts(TELV_DecInfo* d, TELVJ_DecoderInfo* state) {
  // A decoder info decoded before keeps the records of that decode.
  if (d->componentSampling) {
    for (int32_t i = 0; i < d->componentCount; ++i) ZAVROTELV_OsFree(d->componentSampling[i]);
    ZAVROTELV_OsFree(d->componentSampling);
    d->componentSampling = nullptr;
  }
  d->componentCount = 0;
  const int32_t count = state->componentCount;
  if (count > 0) {
    uint8_t** recs = static_cast<uint8_t**>(ZAVROTELV_OsMalloc(sizeof(uint8_t*) * count));
    if (recs) {
      for (int32_t i = 0; i < count; ++i) {
        recs[i] = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(3));
        if (!recs[i]) continue;
        std::memset(recs[i], 0, 3);
        const TELVJ_ComponentInfo* c = i < 4 ? state->scanComponents[i] : nullptr;
        if (c) {
          recs[i][0] = c->componentId;
          recs[i][1] = c->hSampling;
          recs[i][2] = c->vSampling;
        }
      }
      d->componentSampling = recs;
      d->componentCount = static_cast<uint8_t>(count);
    }
  }
  std::memcpy(d->componentFlags, state->samplingPairs, sizeof(d->componentFlags));
}

}  // namespace

TELVJ_DecoderInfo* TELVJ_PostInitialize(TELV_DecInfo* d, TELVJ_DecodeRequest* request,
                                        TELVJ_DecoderInfo* state) {
  if (TELVJ_ChooseOutputGeometry(d, request, state) != TELVJ_OK) return nullptr;
  if (TELVJ_StartDecompression(state) != TELVJ_OK) return nullptr;

  // Every block of a sequential MCU needs its Huffman tables (and its skip
  // table when reduced).
  const bool progressive = state->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE;
  if (!progressive && state->blocksPerMcu > 0) {
    const TELVJ_HuffDecoder* hd = state->huffDecoder;
    if (!hd) return nullptr;
    for (int b = 0; b < state->blocksPerMcu && b < TELVJ_MAX_MCU_BLOCKS; ++b) {
      if (!hd->blockDc[b] || !hd->blockAc[b]) return nullptr;
      if (state->scaleIndex != 0 && !hd->blockSkip[b]) return nullptr;
    }
  }
  if (TELVJ_SetOutputPointers(d, request, state) != TELVJ_OK) return nullptr;
  return state;
}

TELVJ_DecoderInfo* TELVJ_FinishInitialize(TELV_DecInfo* d, TELVJ_DecodeRequest* request,
                                          TELVJ_DecoderInfo* state) {
  TELVJ_DecoderInfo* result = TELVJ_PostInitialize(d, request, state);
  RecordComponentFacts(d, state);
  if (!result) {
    TELVJ_DeleteDecoderInfo(state);
    ZAVROTELV_OsFree(state);
    return nullptr;
  }
  // The reader is at the first scan's data (next unread byte of the chunk).
  const TELV_StreamReader* r = state->reader;
  if (r && r->stream) state->scanDataOffset = r->stream->position - r->bytesLeft;

  // Entropy snapshots every N MCUs: N must divide the restart interval so
  // that a snapshot never straddles a restart marker.
  const int32_t ri = state->restartInterval;
  if (ri == 0 || ri == state->mcusPerRow)
    state->snapshotInterval = 16;
  else if (ri <= 16)
    state->snapshotInterval = ri;
  else
    state->snapshotInterval = TELVJ_GetGCD(ri, 16);

  if (d->histogramMode && state->outputFormat == TELV_COLOR_DCT) MakeHistograms(state);

  state->kernelRowSlots = static_cast<uint8_t***>(ZAVROTELV_OsMalloc(sizeof(uint8_t**) * 4));
  if (state->kernelRowSlots) {
    for (int i = 0; i < 4; ++i) {
      state->kernelRowSlots[i] = static_cast<uint8_t**>(ZAVROTELV_OsMalloc(sizeof(uint8_t*)));
      if (state->kernelRowSlots[i]) *state->kernelRowSlots[i] = nullptr;
    }
  }
  return state;
}

TELVJ_DecoderInfo* TELVJ_Initialize(TELV_DecInfo* d, TELV_StreamReader* reader,
                                    TELVJ_DecodeRequest* request) {
  if (!d || !request) return nullptr;
  d->outputWidth = request->width;
  TELVJ_DecoderInfo* state = TELVJ_PreInitialize(d, reader);
  if (!state) return nullptr;
  return TELVJ_FinishInitialize(d, request, state);
}
