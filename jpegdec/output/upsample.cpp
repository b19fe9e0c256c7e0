// jpegdec/output/upsample.cpp — upsampler set-up (IDCT block sizes, upsample
// functions, fast 1:1 writer, IDCT slots, main sample buffers and row lists)
// and the row-group step between the inverse DCTs and the converters.
#include <cstring>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/output.h"
#include "jpegdec/output/upsample.h"
#include "pelm_os.h"


// Aligns a window's first row to the writer's row pair, by rows per call.
const int32_t TELVJ_RowMaskTbl[5] = {0, -1, -2, -1, -1};

namespace {

// Fast writer kinds while the set-up runs.
enum { kKindNone = 0, kKindH2V2 = 1, kKindH2V1 = 2, kKindIntegral = 3, kKindFull = 4 };

// Row groups of room in each of a component's two row lists.
constexpr int32_t kListGroups = 12;

bool is_colour_kind_space(int32_t cs) {
  return cs == TELVJ_CS_YCBCR || cs == TELVJ_CS_CMYK || cs == TELVJ_CS_YCCK;
}

// Colour-buffer row width: the frame width rounded up to the largest
// horizontal factor (the integral upsampler may run up to h - 1 past it).
uint32_t color_row_width(const TELVJ_DecoderInfo* state) {
  uint32_t h = state->maxHSampling ? state->maxHSampling : 1;
  return (static_cast<uint32_t>(state->imageWidth) + h - 1) / h * h;
}

// Output samples one IDCT writes per block row, for sizing the sample rows.
int32_t kernel_block_width(const TELVJ_DecoderInfo* state, const TELVJ_ComponentInfo* comp) {
  if (state->onePass) return comp->dctScaledWidth > 0 ? comp->dctScaledWidth : 8;
  if (state->scaleNumerator == 3) return 3;
  if (state->scaleIndex >= 0 && state->scaleIndex <= 3) return 8 >> state->scaleIndex;
  return 1;
}

// IDCT block size of a one-pass component along one axis: the scaled size,
// doubled while the component is at most half as dense as the densest one.
int32_t one_pass_size(int32_t base, int32_t maxSampling, int32_t sampling) {
  int32_t s = base;
  if (s <= 4 && maxSampling % (2 * sampling) == 0) {
    int32_t k = 1;
    do {
      k *= 2;
      s = base * k;
    } while (!(s > 4 || maxSampling % (sampling * k * 2) != 0));
  }
  return s;
}

TELVJ_IdctFn one_pass_kernel(int32_t code) {
  switch (code) {
    case 0x808: return TELVJ_DoIdct_islow;
    case 0x804: return TELVJ_DoIdct_8x4;
    case 0x408: return TELVJ_DoIdct_4x8;
    case 0x404: return TELVJ_DoIdct_4x4;
    case 0x402: return TELVJ_DoIdct_4x2;
    case 0x204: return TELVJ_DoIdct_2x4;
    case 0x202: return TELVJ_DoIdct_2x2;
    case 0x201: return TELVJ_DoIdct_2x1;
    case 0x102: return TELVJ_DoIdct_1x2;
    case 0x101: return TELVJ_DoIdct_1x1;
    default: return nullptr;
  }
}

void copy_slots(TELVJ_DecoderInfo* state, const TELVJ_IdctFn* table, int n) {
  for (int i = 0; i < n; ++i) state->idctSlots[i] = table[i];
}

void fill_idct_slots(TELVJ_DecoderInfo* state) {
  const TELV_DecInfo* info = state->decInfo;
  if (state->onePass) {
    for (int ci = 0; ci < state->componentCount; ++ci) {
      const TELVJ_ComponentInfo* comp = &state->components[ci];
      TELVJ_IdctFn k = one_pass_kernel(comp->dctScaledWidth * 256 + comp->dctScaledHeight);
      if (k) state->idctSlots[ci] = k;  // any other size keeps its slot
    }
    return;
  }
  const int frameKind = state->markerState ? state->markerState->frameKind : 0;
  switch (state->scaleIndex) {
    case 0:
      if (info && (info->options & TELV_OPT_ALT_IDCT) && frameKind == TELVJ_FRAME_SEQUENTIAL)
        copy_slots(state, pIDctFuncIslow, 29);
      else
        copy_slots(state, pIDctFunc, 29);
      break;
    case 1: copy_slots(state, pIDctResizeFunc, 7); break;
    case 2: copy_slots(state, pIDctResizeFunc4to1, 7); break;
    case 3:
      copy_slots(state, state->scaleNumerator == 3 ? pIDctResizeFunc8to3 : pIDctResizeFunc8to1, 7);
      break;
    default: break;  // 1/16 and below decode DC values without a slot
  }
}

TELVJ_FastWriterFn fast_writer(int32_t kind, TELV_ColorFormat fmt) {
  const bool rgba = fmt == TELV_COLOR_RGBA8888, bgra = fmt == TELV_COLOR_BGRA8888;
  switch (kind) {
    case kKindH2V2:
      return rgba ? TELVJ_YcbcrWriteOutput1to1_YUV420_toRGBA8888
             : bgra ? TELVJ_YcbcrWriteOutput1to1_YUV420_toBGRA8888
                    : TELVJ_YcbcrWriteOutput1to1_YUV420;
    case kKindH2V1:
      return rgba ? TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1_toRGBA8888
             : bgra ? TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1_toBGRA8888
                    : TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1;
    case kKindIntegral:
      return rgba ? TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2_toRGBA8888
             : bgra ? TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2_toBGRA8888
                    : TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2;
    case kKindFull:
      return rgba ? TELVJ_YcbcrWriteOutput1to1_YUV444_toRGBA8888
             : bgra ? TELVJ_YcbcrWriteOutput1to1_YUV444_toBGRA8888
                    : TELVJ_YcbcrWriteOutput1to1_YUV444;
    default: return nullptr;
  }
}

// Rows one writer call consumes, by kind.
int32_t rows_per_call(int32_t kind) {
  return (kind == kKindH2V2 || kind == kKindIntegral) ? 2 : (kind == kKindNone ? 0 : 1);
}

bool is_planar_yuv_format(TELV_ColorFormat f) {
  return f == TELV_COLOR_YUV422P || f == TELV_COLOR_YUV440P || f == TELV_COLOR_YUV444P ||
         f == TELV_COLOR_YUYV || f == TELV_COLOR_NV21 || f == TELV_COLOR_NV12;
}

// Sample buffers and row lists of one component (step 7 of the set-up).
int32_t setup_main_buffers(TELVJ_DecoderInfo* state, TELVJ_MainController* mc, int ci) {
  const TELVJ_ComponentInfo* comp = &state->components[ci];
  const TELV_DecInfo* info = state->decInfo;
  const uint32_t v = comp->vSampling;
  const int32_t sampleSize = info ? info->sampleSize : 0;

  uint32_t groups = 10;
  if (state->fastPathKind != 0)
    groups = static_cast<uint32_t>(state->upsampleRows[1]) + (sampleSize > 8 ? 3u : 2u);
  int32_t m = state->fastPathKind == 0 ? 8 : state->upsampleRows[0];
  if (m < 2) m = 2;
  // The lists refer to v * (M + 2) sample rows; never more than the array
  // holds, and never more than the list room.
  const uint32_t listRows = v * static_cast<uint32_t>(m + 2);
  if (groups < static_cast<uint32_t>(m + 2)) groups = static_cast<uint32_t>(m + 2);
  const uint32_t listGroups = kListGroups > m + 2 ? kListGroups : static_cast<uint32_t>(m + 2);

  if (!mc->rowListBlocks[ci]) {
    size_t entries = static_cast<size_t>(v) * (1 + 2 * static_cast<size_t>(listGroups));
    mc->rowListBlocks[ci] =
        static_cast<uint8_t**>(TELVJ_AllocZero(state, entries * sizeof(uint8_t*)));
    if (!mc->rowListBlocks[ci]) return TELVJ_FAIL;
  }
  uint8_t** list0 = mc->rowListBlocks[ci] + v;  // one row group of room above the list
  uint8_t** list1 = list0 + static_cast<size_t>(listGroups) * v;
  mc->rowLists[0][ci] = list0;
  mc->rowLists[1][ci] = list1;

  if (!mc->sampleBuffers[ci]) {
    int64_t blockWidth = state->upsampleRows[0];
    int32_t kw = kernel_block_width(state, comp);
    if (blockWidth < kw) blockWidth = kw;
    // Windows and regions keep the whole row's columns.
    const int64_t blocks = comp->widthInBlocks;
    int64_t width = blockWidth * blocks;
    if (width <= 0 || width > (int64_t{1} << 30)) return TELVJ_FAIL;
    mc->sampleBuffers[ci] = TELVJ_AllocSampleArry(state, static_cast<uint32_t>(width),
                                                  groups * v, &mc->alignOffsets[ci]);
    if (!mc->sampleBuffers[ci]) return TELVJ_FAIL;
  }
  uint8_t** rows = mc->sampleBuffers[ci];
  for (uint32_t i = 0; i < listRows; ++i) list0[i] = list1[i] = rows[i];
  // The last four row groups swapped in pairs in the second list.
  const uint32_t M = static_cast<uint32_t>(m);
  for (uint32_t i = 0; i < 2 * v; ++i) {
    list1[v * (M - 2) + i] = rows[v * M + i];
    list1[v * M + i] = rows[v * (M - 2) + i];
  }
  // The row group above the image repeats the first row.
  for (uint32_t i = 0; i < v; ++i) list0[static_cast<int64_t>(i) - v] = list0[0];
  return TELVJ_OK;
}

}  // namespace

int32_t TELVJ_InitUpsampler(TELVJ_DecoderInfo* state) {
  if (!state) return TELVJ_FAIL;
  const int32_t cc = state->componentCount;
  if (cc > 4 || (cc > 0 && !state->components)) return TELVJ_FAIL;
  const TELV_DecInfo* info = state->decInfo;

  TELVJ_Upsampler* up = state->upsampler;
  TELVJ_MainController* mc = state->mainController;
  const size_t listPtrs = static_cast<size_t>(cc > 0 ? cc : 1) * 2;
  if (state->scanCount == 0 || !up || !mc || !mc->rowLists[0]) {
    if (!up) {
      up = static_cast<TELVJ_Upsampler*>(TELVJ_AllocZero(state, sizeof(TELVJ_Upsampler)));
      if (!up) return TELVJ_FAIL;
      state->upsampler = up;
    }
    if (!mc) {
      mc = static_cast<TELVJ_MainController*>(TELVJ_AllocZero(state, sizeof(TELVJ_MainController)));
      if (!mc) return TELVJ_FAIL;
      state->mainController = mc;
    }
    if (!mc->rowLists[0]) {
      mc->rowLists[0] = static_cast<uint8_t***>(TELVJ_AllocZero(state, listPtrs * sizeof(uint8_t**)));
      if (!mc->rowLists[0]) return TELVJ_FAIL;
    }
  }
  if (state->scanCount != 0) {
    std::memset(mc->rowLists[0], 0, listPtrs * sizeof(uint8_t**));
    mc->bufferFull = 0;
    mc->whichBuffer = 0;
    mc->contextState = 0;
    mc->rowGroupsAvail = 0;
    mc->imcuRowCtr = 0;
  }
  mc->rowLists[1] = mc->rowLists[0] + cc;
  up->rowsToGo = state->imageHeight;
  up->nextRowOut = state->maxVSampling;
  // Later scans of a progressive frame set the upsampler up again: they keep
  // the first scan's choice of road (the output geometry was made for it),
  // taking the fast writers only if the first scan did.
  const bool laterScan = state->scanCount != 0;
  const bool firstHadFast = state->outputFuncs && state->outputFuncs->fastWriter;
  state->fastPathKind = kKindNone;

  // Region decodes are window decodes: the map changes no converter or
  // column layout (a region state's component records are its own, made
  // with the state).
  const bool hasRegionMap = false;

  const int32_t maxH = state->maxHSampling, maxV = state->maxVSampling;
  const int32_t cs = state->colorSpace;
  const int frameKind = state->markerState ? state->markerState->frameKind : 0;
  const bool colourKind = is_colour_kind_space(cs);
  int32_t kind = kKindNone;

  for (int ci = 0; ci < cc; ++ci) {
    TELVJ_ComponentInfo* comp = &state->components[ci];
    const int32_t hs = comp->hSampling, vs = comp->vSampling;
    if (hs <= 0 || vs <= 0 || maxH <= 0 || maxV <= 0) return TELVJ_FAIL;

    // 1. IDCT block size.
    if (!state->onePass) {
      state->upsampleRows[2] = state->upsampleRows[3] = 8;
      comp->dctScaledWidth = comp->dctScaledHeight = 8;
    } else {
      if (state->upsampleRows[2] == 0) {
        state->upsampleRows[2] = state->upsampleRows[1] = state->upsampleRows[3] =
            state->upsampleRows[0];
      }
      if (state->upsampleRows[2] <= 0 || state->upsampleRows[3] <= 0) return TELVJ_FAIL;
      int32_t w = one_pass_size(state->upsampleRows[2], maxH, hs);
      int32_t h = one_pass_size(state->upsampleRows[3], maxV, vs);
      if (2 * h < w)
        w = 2 * h;
      else if (2 * w < h)
        h = 2 * w;
      comp->dctScaledWidth = w;
      comp->dctScaledHeight = h;
    }

    // 2. Input group.
    const int32_t hIn = hs * comp->dctScaledWidth / state->upsampleRows[2];
    const int32_t vIn = vs * comp->dctScaledHeight / state->upsampleRows[3];
    const int32_t prevOwned = comp->upsampleOwned;
    comp->upsampleOwned = 0;
    up->rowGroupHeight[ci] = vIn;

    // 3. Upsampler and fast-writer kind.
    bool needsBuffer = true;
    if (hIn == maxH && vIn == maxV) {
      up->upsample[ci] = TELVJ_DoFullsizeUpsample;
      needsBuffer = false;
      if (kind == kKindNone) {
        if (cs == TELVJ_CS_YCBCR || cs == TELVJ_CS_CMYK) kind = kKindFull;
        else if (cs == TELVJ_CS_YCCK) kind = maxH == 1 ? kKindFull : kKindH2V1;
      }
    } else if (2 * hIn == maxH && vIn == maxV) {
      up->upsample[ci] = TELVJ_DoH2V1Upsample;
      if (colourKind) kind = kKindH2V1;
    } else if (2 * hIn == maxH && 2 * vIn == maxV) {
      if (comp->downsampledWidth < 2) {
        up->upsample[ci] = TELVJ_DoIntegralUpsample;
        up->hExpand[ci] = up->vExpand[ci] = 2;
      } else {
        up->upsample[ci] = TELVJ_DoH2V2Upsample;
        if (colourKind) kind = kKindH2V2;
      }
    } else {
      if (hIn <= 0 || vIn <= 0 || maxH % hIn != 0 || maxV % vIn != 0) return TELVJ_FAIL;
      const int32_t hx = maxH / hIn, vx = maxV / vIn;
      up->upsample[ci] = TELVJ_DoIntegralUpsample;
      up->hExpand[ci] = static_cast<uint8_t>(hx);
      up->vExpand[ci] = static_cast<uint8_t>(vx);
      if (colourKind) kind = kKindIntegral;
      if (hx >= 3 || vx >= 3) kind = kKindNone;
    }

    // 4. Column-mask index.
    if (hasRegionMap) {
      state->columnMaskIndex = info->sampleSize;
      if (cs == TELVJ_CS_CMYK || cs == TELVJ_CS_YCCK) kind = kKindNone;
    } else {
      if (kind == kKindH2V2 || kind == kKindH2V1) state->columnMaskIndex = TELVJ_COLUMN_MASK_H2;
      else if (kind == kKindIntegral || kind == kKindFull)
        state->columnMaskIndex = TELVJ_COLUMN_MASK_H1;
      if (cs == TELVJ_CS_CMYK || cs == TELVJ_CS_YCCK) {
        if (kind == kKindH2V2 || kind == kKindH2V1)
          state->columnMaskIndex = TELVJ_COLUMN_MASK_CMYK_H2;
        else if (kind == kKindIntegral || kind == kKindFull)
          state->columnMaskIndex = TELVJ_COLUMN_MASK_CMYK_H1;
        kind = kKindNone;
      }
    }

    // 5. Conditions that rule the fast path out. The planar, YUYV and
    // semi-planar layouts go through the converters also in region decodes:
    // the fast writers do not produce them.
    if (is_planar_yuv_format(state->outputFormat)) kind = kKindNone;
    if (!hasRegionMap && info && info->partial && state->scaleIndex != 0 &&
        frameKind != TELVJ_FRAME_PROGRESSIVE) {
      kind = kKindNone;
      state->columnMaskIndex = info->sampleSize;
    }
    if (state->scaleIndex > 3 || state->oneToOne == 0 || state->decodeMode != 0 ||
        state->requestedWidth == 1 || state->requestedHeight == 1 ||
        state->requestedWidth != state->decodedWidth ||
        state->requestedHeight != state->decodedHeight || state->rotation == 4 ||
        state->rotation == 12 || (state->scaleIndex != 0 && state->onePass))
      kind = kKindNone;

    // 6. Colour buffer of an upsampled component.
    if (needsBuffer) {
      comp->upsampleOwned = maxV;
      // Later scans keep the buffer of the first; a colour-buffer entry the
      // component did not own was only a borrowed row list.
      if (!up->colorBuf[ci] || prevOwned == 0) {
        up->colorBuf[ci] = TELVJ_AllocSampleArry(state, color_row_width(state),
                                                 static_cast<uint32_t>(maxV), nullptr);
        if (!up->colorBuf[ci]) return TELVJ_FAIL;
      }
    }
  }

  // 5. Fast writer.
  // The colour space, format and component shapes the writers take.
  if (!TELVJ_FastPathFits(state, kind)) kind = kKindNone;
  TELVJ_FastWriterFn writer = fast_writer(kind, state->outputFormat);
  if (!state->outputFuncs || cc < 3 || !writer || (laterScan && !firstHadFast)) {
    writer = nullptr;
    kind = kKindNone;
  }
  if (state->outputFuncs) state->outputFuncs->fastWriter = writer;
  state->fastPathKind = rows_per_call(kind);

  // 6. Column mask of one-pass decoding and the IDCT slots.
  if (state->onePass) {
    if (state->scaleIndex >= 1 && state->scaleIndex <= 3)
      state->columnMaskIndex = TELVJ_COLUMN_MASK_ONEPASS_2 + state->scaleIndex - 1;
    if (info && info->partial && state->scaleIndex != 0 && frameKind != TELVJ_FRAME_PROGRESSIVE)
      state->columnMaskIndex = info->sampleSize;
    if (hasRegionMap && state->scaleIndex != 0) state->columnMaskIndex = 2;
  }
  // Windows keep every sample at its own column.
  if (!hasRegionMap && info && info->partial) state->columnMaskIndex = TELVJ_COLUMN_MASK_WHOLE_ROWS;
  fill_idct_slots(state);
  if (cc == 0) return TELVJ_OK;

  // 7. Main-controller buffers.
  for (int ci = 0; ci < cc; ++ci) {
    if (setup_main_buffers(state, mc, ci) != TELVJ_OK) return TELVJ_FAIL;
  }
  return TELVJ_OK;
}

// ---- Upsample functions --------------------------------------------------------

void TELVJ_DoFullsizeUpsample(TELVJ_DecoderInfo*, TELVJ_ComponentInfo*, uint8_t** inputRows,
                              uint8_t*** colorBufEntry) {
  *colorBufEntry = inputRows;
}

namespace {

// Each of n samples written twice; n limited to what the colour row holds.
inline void widen_row(const uint8_t* in, uint8_t* out, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    uint8_t s = in[x];
    out[2 * x] = s;
    out[2 * x + 1] = s;
  }
}

// Samples of one decoded row of the component. In one-pass decoding a
// sub-sampled component may be transformed at a larger block than the
// scale's (4x4 luma, 8x4 chroma of a 4:1:1 frame at 1/2): its rows then hold
// that many more samples than its scaled width.
uint32_t decoded_samples(const TELVJ_DecoderInfo* state, const TELVJ_ComponentInfo* comp) {
  if (state->onePass && comp->dctScaledWidth > 0)
    return (static_cast<uint32_t>(comp->downsampledWidth) * static_cast<uint32_t>(comp->dctScaledWidth) + 7) / 8;
  return comp->scaledCompWidth;
}

uint32_t h2_samples(const TELVJ_DecoderInfo* state, const TELVJ_ComponentInfo* comp) {
  uint32_t n = decoded_samples(state, comp);
  uint32_t room = color_row_width(state) / 2;
  return n < room ? n : room;
}

}  // namespace

void TELVJ_DoH2V1Upsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp, uint8_t** inputRows,
                          uint8_t*** colorBufEntry) {
  uint8_t** out = *colorBufEntry;
  const uint32_t n = h2_samples(state, comp);
  if (n == 0 || !out) return;
  for (int i = 0; i < state->maxVSampling; ++i) widen_row(inputRows[i], out[i], n);
}

void TELVJ_DoH2V2Upsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp, uint8_t** inputRows,
                          uint8_t*** colorBufEntry) {
  uint8_t** out = *colorBufEntry;
  const uint32_t n = h2_samples(state, comp);
  if (n == 0 || !out) return;
  const int maxV = state->maxVSampling;
  for (int j = 0; 2 * j < maxV; ++j) {
    widen_row(inputRows[j], out[2 * j], n);
    if (2 * j + 1 < maxV) std::memcpy(out[2 * j + 1], out[2 * j], 2 * static_cast<size_t>(n));
  }
}

void __TELVJ_DoH2V2Upsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp,
                            uint8_t** inputRows, uint8_t*** colorBufEntry) {
  TELVJ_DoH2V2Upsample(state, comp, inputRows, colorBufEntry);
}

void TELVJ_DoIntegralUpsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp,
                              uint8_t** inputRows, uint8_t*** colorBufEntry) {
  uint8_t** out = *colorBufEntry;
  const TELVJ_Upsampler* up = state->upsampler;
  const int idx = comp->componentIndex < 4 ? comp->componentIndex : 0;
  const uint32_t h = up->hExpand[idx], v = up->vExpand[idx];
  if (!out || h == 0 || v == 0) return;
  // Output width: the frame width at full size; at reduced scale no more than
  // the component's scaled samples stretch to, so that no input sample past
  // the decoded row is read.
  uint64_t width = state->imageWidth;
  if (state->scaleIndex != 0 || state->scaleNumerator != 1) {
    uint64_t scaled = static_cast<uint64_t>(decoded_samples(state, comp)) * h;
    if (scaled < width) width = scaled;
  }
  const uint64_t room = color_row_width(state);
  if (width > room) width = room;
  const uint32_t maxV = state->maxVSampling;
  for (uint32_t r = 0; r < maxV; r += v) {
    const uint8_t* in = inputRows[r / v];
    uint8_t* o = out[r];
    uint64_t filled = 0;
    // Groups of h; the last may run up to h - 1 past `width`, within `room`.
    for (uint32_t x = 0; filled < width; ++x) {
      uint8_t s = in[x];
      for (uint32_t k = 0; k < h && filled < room; ++k) o[filled++] = s;
    }
    for (uint32_t k = 1; k < v && r + k < maxV; ++k)
      std::memcpy(out[r + k], o, static_cast<size_t>(width));
  }
}

// ---- Row-group step ------------------------------------------------------------

namespace {

// Rows of the caller's output still free, of the image and of the group.
uint32_t rows_this_step(const TELVJ_Upsampler* up, int32_t maxV, uint32_t ctr, uint32_t avail) {
  uint32_t n = ctr < avail ? avail - ctr : 0;
  uint32_t toGo = up->rowsToGo > 0 ? static_cast<uint32_t>(up->rowsToGo) : 0;
  uint32_t inGroup = maxV > up->nextRowOut ? static_cast<uint32_t>(maxV - up->nextRowOut) : 0;
  if (toGo < n) n = toGo;
  if (inGroup < n) n = inGroup;
  return n;
}

uint32_t input_group(const TELVJ_DecoderInfo* state, const TELVJ_MainController* mc) {
  if (state->scaleIndex >= 32 || state->scaleIndex < 0) return 0;
  uint64_t g = static_cast<uint64_t>(mc->rowGroupCtr) * static_cast<uint32_t>(state->scaleNumerator);
  return static_cast<uint32_t>(g >> state->scaleIndex);
}

void run_upsamplers(TELVJ_DecoderInfo* state, TELVJ_Upsampler* up, uint8_t*** lists, uint32_t g) {
  for (int ci = 0; ci < state->componentCount && ci < 4; ++ci) {
    if (!up->upsample[ci] || !lists[ci]) continue;
    up->upsample[ci](state, &state->components[ci],
                     lists[ci] + static_cast<size_t>(g) * static_cast<uint32_t>(up->rowGroupHeight[ci]),
                     &up->colorBuf[ci]);
  }
  up->nextRowOut = 0;
}

// Last output row the converters may write, plus one: never past the
// caller's decodedHeight rows.
int32_t output_limit(const TELVJ_DecoderInfo* state) {
  return state->outputEndRow < state->decodedHeight ? state->outputEndRow : state->decodedHeight;
}

int32_t ordinary_step(TELVJ_DecoderInfo* state, uint8_t** outRows, uint32_t* outRowCtr,
                      uint32_t outRowsAvail, bool convert) {
  TELVJ_Upsampler* up = state->upsampler;
  TELVJ_MainController* mc = state->mainController;
  const int32_t maxV = state->maxVSampling;
  if (up->nextRowOut >= maxV) run_upsamplers(state, up, mc->rowLists[mc->whichBuffer], input_group(state, mc));
  const uint32_t n = rows_this_step(up, maxV, *outRowCtr, outRowsAvail);

  if (convert) {
    bool doConvert;
    if (state->regionMapFlag == 0 && state->dcOnlyRows == 0) {
      state->rowPending = 1;
      doConvert = true;
    } else if (state->dcOnlyRows != 0) {
      state->rowPending = 0;
      doConvert = false;
    } else {
      doConvert = state->rowPending != 0;
    }
    TELVJ_ConverterFn conv = state->outputFuncs ? state->outputFuncs->converter : nullptr;
    const int32_t limit = output_limit(state);
    // Once the output is complete the rows are still counted, so that the
    // controllers reach the end of the image.
    if (doConvert && conv && n > 0) {
      while (state->outputRow < limit) {
        const int32_t before = state->outputRow;
        conv(state, outRows ? outRows + *outRowCtr : nullptr, static_cast<int32_t>(n));
        // A converter that keeps the rows pending must move on each call.
        if (!state->rowPending || state->outputRow <= before) break;
      }
    }
  }

  *outRowCtr += n;
  up->rowsToGo -= static_cast<int32_t>(n);
  up->nextRowOut += static_cast<int32_t>(n);
  if (convert) state->rowDda += state->decodedHeight;
  if (up->nextRowOut >= maxV) mc->rowGroupCtr += static_cast<uint32_t>(state->scaleDivisor);
  return TELVJ_OK;
}

}  // namespace

int32_t TELVJ_SetupUpsample(TELVJ_DecoderInfo* state, uint8_t** outRows, uint32_t* outRowCtr,
                            uint32_t outRowsAvail) {
  if (!state || !state->upsampler || !state->mainController || !outRowCtr) return TELVJ_FAIL;
  if (state->fastPathKind == 0) return ordinary_step(state, outRows, outRowCtr, outRowsAvail, true);

  TELVJ_Upsampler* up = state->upsampler;
  TELVJ_MainController* mc = state->mainController;
  const int32_t maxV = state->maxVSampling;
  const int32_t r = state->fastPathKind;
  const TELV_DecInfo* info = state->decInfo;
  int32_t result = TELVJ_OK;

  if (up->nextRowOut >= maxV) up->nextRowOut = 0;
  if (state->dcOnlyRows) {
    state->rowPending = 0;
  } else {
    const int32_t y = state->scaledRow;
    const int32_t first = info ? info->partialFirstRow : 0;
    const int32_t count = info ? info->partialRows : 0;
    const bool inside = y >= (first & TELVJ_RowMaskTbl[r < 5 ? r : 0]) &&
                        static_cast<uint32_t>(y) < static_cast<uint32_t>(first + count);
    if (state->dualSkip) {
      TELVJ_FastSkipRows(state, r);
    } else if (inside) {
      uint8_t*** lists = mc->rowLists[mc->whichBuffer];
      const uint32_t g = input_group(state, mc);
      const size_t yi = static_cast<size_t>(g) * static_cast<uint32_t>(up->rowGroupHeight[0]);
      const uint8_t* y0 = lists && lists[0] ? lists[0][yi] : nullptr;
      if (!y0) {
        // No luma row to write from: the decode cannot go on. The rows are
        // counted all the same so that the caller cannot loop on this step.
        result = TELVJ_FAIL;
      } else if (!state->regionMapFlag && state->outputFuncs && state->outputFuncs->fastWriter) {
        state->outputFuncs->fastWriter(state, y0, lists[0][yi + 1], lists[1][g], lists[2][g],
                                       TELVJ_WindowWidth(state));
      }
    }
  }
  *outRowCtr += static_cast<uint32_t>(r);
  up->rowsToGo -= r;
  up->nextRowOut += r;
  if (up->nextRowOut >= maxV) mc->rowGroupCtr += static_cast<uint32_t>(state->scaleDivisor);
  return result;
}

int32_t TELVJ_SkipRowUpsample(TELVJ_DecoderInfo* state, uint8_t** outRows, uint32_t* outRowCtr,
                              uint32_t outRowsAvail) {
  if (!state || !state->upsampler || !state->mainController || !outRowCtr) return TELVJ_FAIL;
  return ordinary_step(state, outRows, outRowCtr, outRowsAvail, false);
}
