// Frame decode master TELVJ_DecodeImage: creates the state, runs the road that
// fits the frame, then reports tables and facts, merges histograms,
// re-encodes the band when asked, and frees or keeps the state.
#include <cstdint>
#include <cstring>

#include "jpegdec/decode_frame.h"
#include "jpegdec/parallel/dual_decode.h"
#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/output/output.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegenc.h"
#include "pelm_os.h"

// The progressive roads come in through TELVJ_DecodeProgressiveFrame
// (jpegdec/decode_frame.h, defined by the progressive family).

namespace {

// Calls in a row that deliver no row before a loop gives up: far more than
// any controller needs (the DC-only scales deliver one row per several
// iMCU rows), far fewer than a stuck decode would spin.
int64_t NoProgressLimit(const TELVJ_DecoderInfo* s) { return (static_cast<int64_t>(s->imcuRows) + 16) * 64; }

bool IsPlanarFormat(TELV_ColorFormat f) {
  return f == TELV_COLOR_I420 || f == TELV_COLOR_YUV422P || f == TELV_COLOR_YUV440P ||
         f == TELV_COLOR_YUV444P;
}

bool FormatTurns(TELV_ColorFormat f) {
  return f == TELV_COLOR_RGB888 || f == TELV_COLOR_ARGB8888 || f == TELV_COLOR_RGBA8888 ||
         f == TELV_COLOR_BGRA8888;
}

TELV_DecInfo* RootOf(TELV_DecInfo* d) { return d->parent ? d->parent : d; }

int32_t Refuse(TELVJ_DecoderInfo* state, int32_t error) {
  TELVJ_ReleaseState(state);
  gZAVROTELV_Error = error;
  return TELVJ_FAIL;
}


// Sequential scaled road (the scaled family's row controller).
int32_t ScaledRoad(TELVJ_DecoderInfo* s) {
  if (TELVJ_RunSkipPhase(s, TELVJ_ProcessData_resize) != TELVJ_OK) return TELVJ_ROAD_RELEASED;
  if (s->regionRole != 0) TELVJ_RegionJump(s);
  if (s->decInfo && s->decInfo->dualJob) return TELVJ_RunDualJob(s, 1);
  return TELVJ_RunRowLoop(s, TELVJ_ProcessData_resize, s->imageHeight);
}

// Tail 1: the source's quantisation tables in stored order (ones for a
// table the file does not have).
void ReportQuantTables(TELV_DecInfo* d, const TELVJ_DecoderInfo* s) {
  const TELVJ_QuantTable* first = s->quantTables[0];
  const TELVJ_QuantTable* second = s->quantTables[1] ? s->quantTables[1] : s->quantTables[0];
  for (int k = 0; k < 64; ++k) {
    d->quantTable0[k] = first ? static_cast<int16_t>(first->steps[k]) : 1;
    d->quantTable1[k] = second ? static_cast<int16_t>(second->steps[k]) : 1;
  }
}

// Bins the root's records take at most: counts of larger magnitudes are
// dropped.
constexpr uint32_t kMergedBinLimit = 16384;

// Grows one side of a root record the way TELVJ_CountHistogram grows a
// decode's own, doubling until it holds `need` bins (at most the limit),
// so that the optimiser's set can start small; false when it cannot.
bool GrowBins(uint32_t** counts, uint32_t* bins, uint32_t need) {
  if (!*counts || *bins == 0) return false;
  uint32_t n = *bins;
  while (n < need && n < kMergedBinLimit) n *= 2;
  if (n > kMergedBinLimit) n = kMergedBinLimit;
  if (n <= *bins) return true;
  uint32_t* grown = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(n) * sizeof(uint32_t)));
  if (!grown) return false;
  std::memcpy(grown, *counts, static_cast<size_t>(*bins) * sizeof(uint32_t));
  std::memset(grown + *bins, 0, static_cast<size_t>(n - *bins) * sizeof(uint32_t));
  ZAVROTELV_OsFree(*counts);
  *counts = grown;
  *bins = n;
  return true;
}

// The bins up to and including the last non-zero one. The zero tail is
// passed 16 bins at a time (an OR the compiler vectorises).
uint32_t UsedBins(const uint32_t* counts, uint32_t bins) {
  while (bins >= 16) {
    uint32_t any = 0;
    for (uint32_t i = bins - 16; i < bins; ++i) any |= counts[i];
    if (any) break;
    bins -= 16;
  }
  while (bins > 0 && counts[bins - 1] == 0) --bins;
  return bins;
}

// Tail 3: this decode's counts, weighted by the sampling steps, into the
// root's set, whose records grow to take them.
void MergeHistograms(TELV_DecInfo* d, const TELVJ_DecoderInfo* s) {
  TELV_DecInfo* root = RootOf(d);
  const CoefHistogramSet* mine = s->histograms;
  CoefHistogramSet* into = root->coefHistograms;
  if (!mine || !into) return;
  // Bins past the last count are zero: found before the lock, so that the
  // bands' merges hold it only for the adds that change something.
  const CoefHistogram* src[2] = {mine->luma, mine->chroma};
  uint32_t used[2][64][2] = {};
  for (int part = 0; part < 2; ++part) {
    if (!src[part]) continue;
    for (int k = 0; k < 64; ++k) {
      const CoefHistogram& a = src[part][k];
      used[part][k][0] = a.positive ? UsedBins(a.positive, a.positiveBins) : 0;
      used[part][k][1] = a.negative ? UsedBins(a.negative, a.negativeBins) : 0;
    }
  }
  const bool lock = root->histogramMutexReady != 0;
  if (lock) ZAVROTELV_OsThreadMutex_Lock(&root->histogramMutex);
  const uint64_t w = d->coefStepX > 0 && d->coefStepY > 0
                         ? static_cast<uint64_t>(d->coefStepX) * static_cast<uint64_t>(d->coefStepY)
                         : 1;
  CoefHistogram* dst[2] = {into->luma, into->chroma};
  for (int part = 0; part < 2; ++part) {
    if (!src[part] || !dst[part]) continue;
    for (int k = 0; k < 64; ++k) {
      const CoefHistogram& a = src[part][k];
      CoefHistogram& b = dst[part][k];
      // Never past the root's own arrays, whatever the optimiser made; a
      // root array grows only as far as this decode has counts.
      uint32_t n = a.positiveBins < kMergedBinLimit ? a.positiveBins : kMergedBinLimit;
      if (n > used[part][k][0]) n = used[part][k][0];
      if (n > b.positiveBins && a.positive) GrowBins(&b.positive, &b.positiveBins, n);
      if (n > b.positiveBins) n = b.positiveBins;
      if (a.positive && b.positive)
        for (uint32_t i = 0; i < n; ++i) b.positive[i] += static_cast<uint32_t>(a.positive[i] * w);
      n = a.negativeBins < kMergedBinLimit ? a.negativeBins : kMergedBinLimit;
      if (n > used[part][k][1]) n = used[part][k][1];
      if (n > b.negativeBins && a.negative) GrowBins(&b.negative, &b.negativeBins, n);
      if (n > b.negativeBins) n = b.negativeBins;
      if (a.negative && b.negative)
        for (uint32_t i = 0; i < n; ++i) b.negative[i] += static_cast<uint32_t>(a.negative[i] * w);
    }
  }
  if (lock) ZAVROTELV_OsThreadMutex_Unlock(&root->histogramMutex);
}

// Plane pointers of the band's first row in a planar buffer of W x H.
void BandPlanes(TELV_ColorFormat f, uint8_t* base, int64_t W, int64_t H, int64_t firstRow, uint8_t** y,
                uint8_t** u, uint8_t** v) {
  int64_t cw = W, ch = H, crow = firstRow;
  switch (f) {
    case TELV_COLOR_I420: cw = (W + 1) / 2, ch = (H + 1) / 2, crow = firstRow / 2; break;
    case TELV_COLOR_YUV422P: cw = (W + 1) / 2; break;
    case TELV_COLOR_YUV440P: ch = (H + 1) / 2, crow = firstRow / 2; break;
    default: break;
  }
  uint8_t* uBase = base + W * H;
  uint8_t* vBase = uBase + cw * ch;
  *y = base + W * firstRow;
  *u = uBase + cw * crow;
  *v = vBase + cw * crow;
}

// Tail 4: the band re-encoded as one strip of the joined JPEG.
void ReencodeBand(TELV_DecInfo* d, const TELVJ_DecoderInfo* s, const TELVJ_DecodeRequest* request) {
  TELV_DecInfo* root = RootOf(d);
  const int32_t height = request->height;
  int64_t index = root->stripHeight > 0 ? d->partialFirstRow / root->stripHeight
                                        : (d->imageHeight > 0 ? d->partialFirstRow / d->imageHeight : 0);
  if (static_cast<int64_t>(d->partialFirstRow) + d->partialRows == height) index = root->stripCount - 1;
  if (index < 0) index = 0;
  if (!root->stripBuffers || !root->stripSizes || index >= root->stripCount || !root->stripBuffers[index])
    return;

  RawInfo raw;
  std::memset(&raw, 0, sizeof(raw));
  raw.width = d->partialWidth;
  raw.height = d->partialRows;
  raw.pixels = d->stripPixels;
  raw.stripMode = 1;
  raw.notFirstStrip = d->partialFirstRow > 0;
  raw.notLastStrip = static_cast<int64_t>(d->partialFirstRow) + d->partialRows != height;
  raw.fullHeight = height;
  raw.stripFirstRow = d->partialFirstRow;
  raw.colorFormat = static_cast<uint32_t>(s->outputFormat);
  raw.layoutFormat = static_cast<uint32_t>(s->outputFormat);
  raw.progressive = 0;
  // A band that is not encoded is left empty, so that joining the strips
  // cannot take the buffer's unwritten bytes for the band.
  if (raw.width <= 0 || raw.height <= 0 || !raw.pixels) {
    root->stripSizes[index] = 0;
    return;
  }

  // Only the band at the top writes the header, and the segments it
  // replays are kept on the root (band decoders keep none of their own);
  // the root's slots are complete once that band has read the header.
  AppSegmentStore* store = nullptr;
  if (d->partialFirstRow == 0 && root->keepAppSegments) {
    store = static_cast<AppSegmentStore*>(ZAVROTELV_OsMalloc(sizeof(AppSegmentStore)));
    if (store) {
      std::memset(store, 0, sizeof(*store));
      for (int i = 0; i < TELV_APP_SLOT_COUNT; ++i)
        if (root->appSegments[i].segmentCount > 0) store->slots[i] = root->appSegments[i];
      store->present = static_cast<uint32_t>(root->keepAppSegments);
      const TELVJ_MarkerState* ms = s->markerState;
      if (d->componentCount == 4) {
        store->writeJfifApp0 = 1;
        store->adobeType = 1;
      } else if (d->componentCount == 3 && ms && ms->adobeSeen && ms->adobeTransform == 0) {
        store->adobeType = 1;
      }
      raw.appSegments = store;
    }
  }

  uint8_t* block = nullptr;
  bool encode = true;
  if (root->stripCallback) {
    DfePlaneRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.srcPixels = d->stripPixels;
    rec.width = d->partialWidth;
    rec.rows = d->partialRows;
    rec.fullHeight = height;
    rec.user = root->stripCallbackUser;
    if (IsPlanarFormat(s->outputFormat)) {
      if (!root->rgbBuffer) {
        encode = false;
      } else {
        rec.dstPixels = root->rgbBuffer;
        const int64_t W = request->width, H = height;
        BandPlanes(s->outputFormat, d->stripPixels, W, H, d->partialFirstRow, &rec.srcY, &rec.srcU, &rec.srcV);
        BandPlanes(s->outputFormat, root->rgbBuffer, W, H, d->partialFirstRow, &rec.dstY, &rec.dstU, &rec.dstV);
        root->stripCallback(&rec);
        raw.pixels = root->rgbBuffer;
      }
    } else {
      const uint64_t bytes = static_cast<uint64_t>(d->partialWidth) * static_cast<uint64_t>(d->partialRows) * 4;
      block = bytes > 0 && bytes <= SIZE_MAX ? static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(bytes)))
                                             : nullptr;
      if (!block) {
        encode = false;
      } else {
        rec.dstPixels = block;
        root->stripCallback(&rec);
        raw.pixels = block;
      }
    }
  }
  if (encode)
    zel_enc_jpeg_to_buffer(&raw, &root->stripBuffers[index], &root->stripSizes[index], root->encoderOptions);
  else
    root->stripSizes[index] = 0;
  ZAVROTELV_OsFree(block);
  ZAVROTELV_OsFree(store);
}

// Tail 5: a state that owns or shares a region map stays with the decoder
// info (or lets go of what it shares); every other one is freed.
void KeepOrRelease(TELV_DecInfo* d, TELVJ_DecoderInfo* s) {
  // The map's state is kept by the map's own set-up, never by a decode: a
  // region state lets go of the snapshots it borrowed.
  if (d->jpegState == s) return;
  if (s->regionRole != 0) {
    s->snapshots = nullptr;
    s->snapshotRowCount = 0;
    for (int i = 0; i < 30; ++i) s->progSnapshots[i] = nullptr;
    s->frameScratch = nullptr;
  }
  TELVJ_ReleaseState(s);
}

// The sequential full-size road.
int32_t FullSizeRoad(TELVJ_DecoderInfo* s, TELV_DecInfo* d, TELVJ_DecodeRequest* request) {
  s->scanCount = 0;
  if (TELVJ_RunSkipPhase(s, TELVJ_ProcessData) != TELVJ_OK) return TELVJ_ROAD_RELEASED;
  // A row-claiming worker runs its own loop over the state.
  if (d->dualJob) return TELVJ_RunDualJob(s, 0);
  return TELVJ_Decode_Dualcore_1to1(d, request, s, s->imageHeight);
}

}  // namespace

void TELVJ_ReleaseState(TELVJ_DecoderInfo* state) {
  if (!state) return;
  TELVJ_DeleteDecoderInfo(state);
  ZAVROTELV_OsFree(state);
}

int32_t TELVJ_RunSkipPhase(TELVJ_DecoderInfo* s, TELVJ_RowControllerFn controller) {
  if (!s || !controller) return TELVJ_FAIL;
  if (s->skipRows <= 0) return TELVJ_OK;
  const int32_t savedStep = s->rowStep;
  s->rowStep = 0;
  int64_t skipped = 0, idle = 0;
  int32_t result = TELVJ_OK;
  const int64_t limit = NoProgressLimit(s);
  while (skipped < s->skipRows) {
    uint32_t rows = 0;
    const int32_t r = controller(s, nullptr, &rows, 1);
    if (r == TELVJ_AREA_DONE || r == TELVJ_FAIL) {
      result = TELVJ_FAIL;
      break;
    }
    skipped += rows;
    idle = rows ? 0 : idle + 1;
    if (idle > limit) {
      result = TELVJ_FAIL;
      break;
    }
  }
  s->rowStep = savedStep;
  return result;
}

int32_t TELVJ_RunRowLoop(TELVJ_DecoderInfo* s, TELVJ_RowControllerFn controller, int32_t endRow) {
  if (!s || !controller) return TELVJ_FAIL;
  int32_t r = 0;
  int64_t idle = 0;
  const int64_t limit = NoProgressLimit(s);
  while (s->scaledRow < s->rowLimit) {
    uint32_t rows = 0;
    r = controller(s, nullptr, &rows, 1);
    s->scaledRow = static_cast<uint16_t>(s->scaledRow + rows);
    if (r == TELVJ_FAIL || r == TELVJ_AREA_DONE) break;
    if (s->scaledRow >= endRow) break;
    idle = rows ? 0 : idle + 1;
    if (idle > limit) return TELVJ_FAIL;
  }
  return r;
}

namespace {

int32_t DecodeImageOnce(TELV_DecInfo* d, TELV_StreamReader* reader, TELVJ_DecodeRequest* request,
                        bool defaultWindow) {

  // Set-up. It writes the frame's size over the parsed one.
  const int32_t parsedWidth = d->imageWidth, parsedHeight = d->imageHeight;
  const int32_t parsedComponents = d->componentCount, parsedBlocks = d->srcBlocksPerMcu;
  TELVJ_DecoderInfo* s = nullptr;
  if (TELVJ_UsesRegionMap(d)) {
    s = TELVJ_GetJpegRegionInfo(d, reader, request);
    if (!s) return TELVJ_FAIL;
    const int32_t kind = s->markerState ? s->markerState->frameKind : 0;
    if ((kind == TELVJ_FRAME_SEQUENTIAL && !s->snapshots && !s->progSnapshots[0]) ||
        (kind == TELVJ_FRAME_PROGRESSIVE && !s->progSnapshots[0])) {
      TELVJ_ReleaseState(s);
      return TELVJ_FAIL;
    }
  } else {
    s = TELVJ_Initialize(d, reader, request);
    if (!s) {
      // A more precise reason (no memory, an unsupported output) stays.
      if (gZAVROTELV_Error == TELV_ERR_NONE) gZAVROTELV_Error = TELV_ERR_DECODER_INIT;
      return TELVJ_FAIL;
    }
  }

  // A window the caller left empty covers the whole output. The set-up's
  // default is the box's height, which after a quarter turn is the image's
  // width: the rows below it would be left undecoded.
  if (defaultWindow && d->partialRows < s->cropOutputHeight) d->partialRows = s->cropOutputHeight;

  // Nothing to deliver is not a success: the caller's buffer would be
  // reported as holding an image.
  if (s->decodedWidth <= 0 || s->decodedHeight <= 0) return Refuse(s, TELV_ERR_UNSUPPORTED_IMAGE);
  // A window lies inside the delivered image (before its turn).
  if (d->partial && (d->partialX < 0 || d->partialFirstRow < 0 || d->partialWidth <= 0 || d->partialRows < 0 ||
                     int64_t{d->partialX} + d->partialWidth > s->cropOutputWidth ||
                     d->partialFirstRow >= s->cropOutputHeight))
    return Refuse(s, TELV_ERR_INVALID_ARG);
  // A window of a cover fit is cut from the crop; only windows whose rows
  // keep the whole row's columns (sequential frames) are placed there.
  if (d->partial && (d->options & TELV_OPT_FIT_MASK) == 0x300u && !TELVJ_WholeRowWindow(s))
    return Refuse(s, TELV_ERR_UNSUPPORTED_IMAGE);

  const int32_t kind = s->markerState ? s->markerState->frameKind : 0;
  // A sequential frame whose components come in separate scans needs every
  // scan: each is a scan of band 0..63 without successive approximation,
  // which the progressive road resumes row by row like any other. That road
  // has the scales 1/1 to 1/8 and only the region role of a map of its
  // scans; the rest is refused rather than decoded with components missing.
  const bool scansOfParts = kind == TELVJ_FRAME_SEQUENTIAL && s->firstScanComponents != -1 && s->componentCount > 1;
  if (scansOfParts && (s->scaleIndex > 3 || s->scaleNumerator != 1 || (s->regionRole != 0 && !s->progSnapshots[0]) ||
                       s->regionMapFlag))
    return Refuse(s, TELV_ERR_UNSUPPORTED_IMAGE);
  // The road seeks back to every scan: caller callbacks are read into memory.
  if (scansOfParts && TELVJ_LoadCallbackInput(s) != TELVJ_OK) return Refuse(s, TELV_ERR_NO_MEMORY);

  if (d->reencode) d->stripPixels = IsPlanarFormat(s->outputFormat) ? request->output : s->outPlane0;

  // Coefficient output writes no pixels: the row lists it leaves are not
  // sample rows, and no fast writer may turn them into pixels over the
  // coefficients.
  if (s->outputFormat == TELV_COLOR_DCT) {
    // The caller sized the buffer from the parsed image; a frame of another
    // size (a second frame header the quick parse did not see) would not fit.
    if (parsedWidth > 0 && parsedHeight > 0 &&
        (s->imageWidth != parsedWidth || s->imageHeight != parsedHeight))
      return Refuse(s, TELV_ERR_UNSUPPORTED_IMAGE);
    // Nor would an MCU of another shape than the parse reported (a damaged
    // second frame header), nor one component sampled other than 1x1, whose
    // blocks the coefficient rows would lay out as several per MCU where the
    // parse counts one.
    const bool oneOdd = s->componentCount == 1 && s->components &&
                        (s->components[0].hSampling != 1 || s->components[0].vSampling != 1);
    // Nor components other than the parse's: same size and largest
    // sampling can still hide more blocks per MCU.
    int64_t frameBlocks = 0;
    for (int32_t c = 0; s->components && c < s->componentCount; ++c)
      frameBlocks += static_cast<int64_t>(s->components[c].hSampling) * s->components[c].vSampling;
    if (s->componentCount == 1) frameBlocks = 1;
    const bool otherParts = (parsedComponents > 0 && s->componentCount != parsedComponents) ||
                            (parsedBlocks > 0 && frameBlocks != parsedBlocks);
    if (oneOdd || otherParts ||
        (d->maxHSampling > 0 && (s->maxHSampling != d->maxHSampling || s->maxVSampling != d->maxVSampling)))
      return Refuse(s, TELV_ERR_UNSUPPORTED_IMAGE);
    s->fastPathKind = 0;
    if (s->outputFuncs) s->outputFuncs->fastWriter = nullptr;
  }

  // A row-claiming worker decodes only on the sequential roads with its
  // own loop: on any other road both workers would write every row.
  if (d->dualJob && (kind != TELVJ_FRAME_SEQUENTIAL || scansOfParts))
    return Refuse(s, TELV_ERR_UNSUPPORTED_IMAGE);

  int32_t road;
  if (kind == TELVJ_FRAME_PROGRESSIVE || scansOfParts) {
    road = TELVJ_DecodeProgressiveFrame(d, s, request);
    if (road == TELVJ_ROAD_RELEASED) return TELVJ_FAIL;
  } else if (kind == TELVJ_FRAME_SEQUENTIAL && s->scaleIndex == 0 && s->scaleNumerator == 1) {
    road = FullSizeRoad(s, d, request);
    if (road == TELVJ_ROAD_RELEASED) {
      TELVJ_ReleaseState(s);
      return TELVJ_FAIL;
    }
  } else if (kind == TELVJ_FRAME_SEQUENTIAL) {
    road = ScaledRoad(s);
    if (road == TELVJ_ROAD_RELEASED) {
      TELVJ_ReleaseState(s);
      return TELVJ_FAIL;
    }
  } else {
    return Refuse(s, TELV_ERR_UNSUPPORTED_IMAGE);
  }

  // Tail.
  ReportQuantTables(d, s);
  d->srcMcusPerRow = s->mcusPerRow;
  d->srcMcuRowWord = s->mcuRowsInScan;
  d->srcBlocksPerMcu = s->blocksPerMcu;
  const bool failed = road == TELVJ_FAIL;
  if (d->histogramMode && s->histograms && !failed) MergeHistograms(d, s);
  // A failed band holds no image: it is neither handed on nor encoded.
  if (d->reencode && !failed) ReencodeBand(d, s, request);
  KeepOrRelease(d, s);
  return failed ? TELVJ_FAIL : TELVJ_OK;
}

}  // namespace

int32_t TELVJ_DecodeImage(TELV_DecInfo* d, TELV_StreamReader* reader, TELVJ_DecodeRequest* request) {
  if (!d || !reader || !request) return TELVJ_FAIL;
  // The set-up fills an empty window with this decode's whole output; it
  // is emptied again afterwards, so that a later decode of another size
  // does not inherit it.
  const bool defaultWindow = !d->partial;
  const int32_t width = d->partialWidth, rows = d->partialRows;
  // Only the packed RGB formats are turned by their steps; for every other
  // format the turn bits would transpose the box of a buffer that is
  // written unturned (rows of the wrong length), so they are ignored.
  const uint32_t options = d->options;
  if (!FormatTurns(d->outputFormat)) d->options &= ~TELV_OPT_ROTATE_MASK;
  const int32_t result = DecodeImageOnce(d, reader, request, defaultWindow && rows == 0);
  // A failure that no step gave a reason for is the data's: the entropy
  // decoders report only that the input ran out or broke off.
  if (result == TELVJ_FAIL && gZAVROTELV_Error == TELV_ERR_NONE) gZAVROTELV_Error = TELV_ERR_CORRUPT_DATA;
  d->options = (d->options & ~TELV_OPT_ROTATE_MASK) | (options & TELV_OPT_ROTATE_MASK);
  if (defaultWindow) {
    d->partialWidth = width;
    d->partialRows = rows;
  } else if (rows == 0) {
    d->partialRows = 0;  // the set-up resolved "to the bottom" for this decode
  }
  return result;
}
