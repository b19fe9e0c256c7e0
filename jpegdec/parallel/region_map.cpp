// Region maps and the region decode calls. The map is a table of entropy
// snapshots, one every snapshotInterval MCUs of every MCU row, made by one
// pass over the entropy-coded data and kept on the decoder info with the
// state that made it. A region is decoded as a window by a region instance
// (a child decoder info sharing the map), one thread, two threads on two
// parts, or two threads taking bands of the region in turn.
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/entropy/progressive.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegdual.h"
#include "pelm_os.h"
#include "pelm_pdecode.h"
#include "pelm_region.h"

namespace {

// Snapshot tables above this many bytes are not built (the map is refused
// and regions decode without it).
constexpr int64_t kMapBudget = int64_t{64} << 20;

// ---- Pre-scan -----------------------------------------------------------------

// Frames decoded scan by scan: progressive ones, and sequential ones whose
// components come in separate scans.
bool Progressive(const TELVJ_DecoderInfo* s) {
  if (!s->markerState) return false;
  if (s->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE) return true;
  return s->markerState->frameKind == TELVJ_FRAME_SEQUENTIAL && s->firstScanComponents != -1 &&
         s->componentCount > 1;
}

// A progressive map: one snapshot table per scan and MCU row of the iMCU
// row (at most 30), one row of snapshots per iMCU row, within the budget.
// A region's columns are worked out in pixels from each component's share
// of the iMCU width, so every factor divides the largest one.
bool ProgressiveMapServes(const TELVJ_DecoderInfo* s) {
  if (s->scanCount <= 0 || s->snapshotInterval <= 0 || s->imcuRows <= 0 || !s->components) return false;
  for (int32_t c = 0; c < s->componentCount; ++c) {
    const int32_t h = s->components[c].hSampling, v = s->components[c].vSampling;
    if (h <= 0 || v <= 0 || s->maxHSampling % h != 0 || s->maxVSampling % v != 0) return false;
  }
  if (TELVJ_GetCurrentSnapshotNumber(const_cast<TELVJ_DecoderInfo*>(s)) > TELVJ_PROG_SNAPSHOT_TABLES) return false;
  int64_t bytes = 0;
  for (int32_t k = 0; k < s->scanCount && k < TELVJ_MAX_SCANS; ++k) {
    const TELVJ_ScanInfo* rec = s->scanInfos[k];
    if (!rec || rec->mcusPerRow <= 0) return false;
    const int64_t tables = rec->componentsInScan <= 1 ? rec->componentCopies[0].vSampling : 1;
    const int64_t perRow = (rec->mcusPerRow + s->snapshotInterval) / s->snapshotInterval;
    bytes += tables * s->imcuRows * perRow * static_cast<int64_t>(sizeof(TELVJ_EntropySnapshot));
    if (bytes > kMapBudget) return false;
  }
  return true;
}

bool MapServes(const TELVJ_DecoderInfo* s) {
  // Snapshots are restored by seeking: caller callbacks cannot.
  if (!s->stream || s->stream->kind == TELV_STREAM_CALLBACK) return false;
  if (s->componentCount > 3 || s->maxHSampling > 3 || s->maxVSampling > 3) return false;
  if (Progressive(s)) return true;  // checked again once its scans are known
  if (!s->markerState || s->markerState->frameKind != TELVJ_FRAME_SEQUENTIAL) return false;
  if (s->snapshotInterval <= 0 || s->mcusPerRow <= 0 || !s->scanComponents[0] || !s->coefController) return false;
  const int64_t rows = int64_t{s->scanComponents[0]->vSampling} * s->mcuRowsInScan;
  const int64_t perRow = s->mcusPerRow / s->snapshotInterval + 1;
  return rows > 0 && rows * perRow * static_cast<int64_t>(sizeof(TELVJ_EntropySnapshot)) <= kMapBudget;
}

// After a sequential pre-scan: every snapshot of every MCU row was taken
// and its MCU decoded (a row the pre-scan gave up on leaves invalid ones).
// The table row of an MCU row is its MCU row within the iMCU row plus the
// iMCU row times the first component's vertical factor.
bool SnapshotsComplete(const TELVJ_DecoderInfo* s) {
  const TELVJ_ComponentInfo* comp = s->scanComponents[0];
  if (!comp || !s->snapshots || s->snapshotInterval <= 0) return false;
  const int64_t v = comp->vSampling;
  const int64_t entries = (s->mcusPerRow - 1) / s->snapshotInterval + 1;
  for (int64_t k = 0; k < s->imcuRows; ++k) {
    const int64_t rows = s->componentsInScan > 1 ? 1 : (k == s->imcuRows - 1 ? comp->lastRowHeight : v);
    for (int64_t y = 0; y < rows; ++y) {
      const int64_t r = y + k * v;
      if (r >= s->snapshotRowCount || !s->snapshots[r] || entries > s->snapshotsPerRow) return false;
      for (int64_t e = 0; e < entries; ++e)
        if (!(s->snapshots[r][e].flags & TELVJ_SNAP_VALID)) return false;
    }
  }
  return true;
}

// The progressive pre-scan: every scan recorded, then every iMCU row of
// every scan decoded once through the snapshot-saving decoders. The state
// keeps its scan records: region states repeat them instead of parsing the
// scans again.
bool ScanProgressive(TELVJ_DecoderInfo* s) {
  if (s->firstScanComponents > 1 && s->firstScanComponents < s->componentCount) s->firstScanComponents = 1;
  if (TELVJ_ProgAllocCoefBuffer(s) != TELVJ_OK) return false;
  if (TELVJ_ProgPrescan(s, nullptr, TELVJ_MAX_SCANS) != TELVJ_OK || !ProgressiveMapServes(s)) return false;
  s->regionMapFlag = 1;
  int32_t r = TELVJ_ROW_DONE;
  for (int32_t row = 0; row < s->imcuRows && r == TELVJ_ROW_DONE; ++row) {
    s->mcuRowCounter = row;
    r = TELVJ_ProgDecodeSingleiMcuScan(s, nullptr);
  }
  s->regionMapFlag = 0;
  if (r != TELVJ_AREA_DONE) return false;
  // Every table a region may restore from exists.
  for (uint32_t t = 0; t < TELVJ_GetCurrentSnapshotNumber(s); ++t)
    if (!s->progSnapshots[t]) return false;
  return true;
}

int32_t ScanOverReader(TELV_DecInfo* d, TELV_StreamReader* reader, void* request) {
  return TELVJ_ScanImage(d, reader, static_cast<TELVJ_DecodeRequest*>(request)) == TELVJ_OK ? 1 : 0;
}

}  // namespace

extern "C" int32_t TELVJ_ScanImage(TELV_DecInfo* d, TELV_StreamReader* reader, TELVJ_DecodeRequest* given) {
  if (!d || !reader) return TELVJ_FAIL;
  TELVJ_DecodeRequest request;
  std::memset(&request, 0, sizeof(request));
  // No output: the state only reads the entropy-coded data.
  request.width = given && given->width > 0 ? given->width : d->imageWidth > 0 ? d->imageWidth : 1;
  request.height = given && given->height > 0 ? given->height : d->imageHeight > 0 ? d->imageHeight : 1;
  const uint32_t options = d->options;
  d->options &= ~(TELV_OPT_ROTATE_MASK | TELV_OPT_FIT_MASK | TELV_OPT_THUMB_MASK);
  TELVJ_DecoderInfo* s = TELVJ_Initialize(d, reader, &request);
  d->options = options;
  if (!s) {
    gZAVROTELV_Error = TELV_ERR_DECODER_INIT;
    return TELVJ_FAIL;
  }
  bool ok = MapServes(s);
  if (ok && Progressive(s)) {
    ok = ScanProgressive(s);
  } else if (ok) {
    s->snapshots = static_cast<TELVJ_EntropySnapshot**>(_createEntropyState(s));
    if (!s->snapshots) gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    int32_t r = TELVJ_FAIL;
    if (s->snapshots) {
      s->mcuRowCounter = 0;
      do {
        int32_t rows = 0;
        r = TELVJ_ProcessDataScan(s, &rows, 0, 0);
      } while (r == TELVJ_ROW_DONE || r == 0);
    }
    ok = r == TELVJ_AREA_DONE && SnapshotsComplete(s);
  }
  if (!ok) {
    TELVJ_DeleteDecoderInfo(s);
    ZAVROTELV_OsFree(s);
    return TELVJ_FAIL;
  }
  // Region states read the map's derived tables; they pass over AC symbols
  // with skip tables, which a whole-image pre-scan did not need. Without
  // memory for them, a region state makes its own.
  if (s->snapshots) TELVJ_MakeAcSkipTables(s);
  // The state stays as the map; its reader and chunk were this call's.
  s->reader = nullptr;
  s->chunkBuffer = nullptr;
  s->regionRole = 1;
  d->jpegState = s;
  return TELVJ_OK;
}

extern "C" int32_t TELVJ_ScanJPEG4Region(TELV_DecInfo* d, uint8_t* out, int32_t w, int32_t h) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!d || !d->stream || d->jpegState) return 0;
  TELVJ_DecodeRequest request;
  std::memset(&request, 0, sizeof(request));
  request.output = out;
  request.width = w;
  request.height = h;
  return TELVJ_WithFrameReader(d, ScanOverReader, &request);
}

namespace {

// ---- Region instances ---------------------------------------------------------

bool MapBuilt(const TELV_DecInfo* d) {
  return d->regionMap && d->regionMap->built == 1 && d->jpegState && d->jpegState->regionRole != 0;
}

void EnsureMap(TELV_DecInfo* d) {
  if ((d->options & TELV_OPT_REGION_MAP) && !d->regionMap && !d->jpegState) {
    const int32_t kept = gZAVROTELV_Error;
    TELVJ_CreateRegionMap(d, nullptr, d->imageWidth, d->imageHeight);
    gZAVROTELV_Error = kept;
  }
}

// The formats a region is written in, and its bytes per row of a packed
// layout (0 for planes).
bool RegionFormat(int32_t f) {
  switch (f) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 14: case 15: case 17: case 18: case 19:
    case 20: case 21:
      return true;
    default:
      return false;
  }
}

int64_t PackedRowBytes(int32_t f, int64_t w) {
  switch (f) {
    case 1: return 3 * w;
    case 5: case 7: case 8: return 4 * w;
    case 4: return w;
    case 17: return (2 * w + 3) & ~int64_t{3};
    default: return 0;
  }
}

// Planes of a w x h window buffer of format f: offsets, widths, heights and
// the row divisor of each (chroma of 4:2:0 and 4:4:0 by two).
struct Planes {
  int32_t n;
  int64_t offset[3], width[3], height[3];
  int32_t rowShift[3];
};

bool PlanesOf(int32_t f, int64_t w, int64_t h, Planes* p) {
  const int64_t cw = (w + 1) >> 1, ch = (h + 1) >> 1;
  p->n = 3;
  p->offset[0] = 0, p->width[0] = w, p->height[0] = h, p->rowShift[0] = 0;
  switch (f) {
    case 2:
      p->width[1] = p->width[2] = cw, p->height[1] = p->height[2] = ch, p->rowShift[1] = p->rowShift[2] = 1;
      break;
    case 3:
      p->width[1] = p->width[2] = cw, p->height[1] = p->height[2] = h, p->rowShift[1] = p->rowShift[2] = 0;
      break;
    case 14:
      p->width[1] = p->width[2] = w, p->height[1] = p->height[2] = ch, p->rowShift[1] = p->rowShift[2] = 1;
      break;
    case 15:
      p->width[1] = p->width[2] = w, p->height[1] = p->height[2] = h, p->rowShift[1] = p->rowShift[2] = 0;
      break;
    case 18: case 19:
      p->n = 2;
      p->width[1] = (w + 1) & ~int64_t{1}, p->height[1] = ch, p->rowShift[1] = 1;
      break;
    default:
      return false;
  }
  p->offset[1] = w * h;
  p->offset[2] = p->offset[1] + p->width[1] * p->height[1];
  return true;
}

// Copies a band (rows of the region from `first`, an even row, `rows` of
// them, laid out as its own window buffer) into the region's buffer.
void PlaceBand(int32_t f, int64_t w, int64_t h, int64_t first, int64_t rows, uint8_t* region, const uint8_t* band) {
  Planes whole, part;
  if (!PlanesOf(f, w, h, &whole) || !PlanesOf(f, w, rows, &part)) return;
  for (int32_t k = 0; k < whole.n; ++k) {
    const int64_t row0 = first >> whole.rowShift[k];
    const int64_t n = part.height[k];
    if (row0 + n > whole.height[k]) continue;
    std::memcpy(region + whole.offset[k] + row0 * whole.width[k], band + part.offset[k],
                static_cast<size_t>(n * part.width[k]));
  }
}

bool RectangleFits(int32_t outW, int32_t outH, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (outW <= 0 || outH <= 0 || x < 0 || y < 0 || w <= 0 || h <= 0) return false;
  return int64_t{x} + w <= outW && int64_t{y} + h <= outH;
}

// The checks every region call makes first; sets the reason.
bool RegionArgsOk(const TELV_DecInfo* d, const uint8_t* out, int32_t outW, int32_t outH, int32_t x, int32_t y,
                  int32_t w, int32_t h, int32_t sample) {
  if (!d || !out || !d->stream || sample < 0 || !RectangleFits(outW, outH, x, y, w, h)) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return false;
  }
  if (!RegionFormat(d->outputFormat)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return false;
  }
  return true;
}

// An instance over d's input sharing d's map (when built). Regions are in
// the image's own orientation: no EXIF turn, no thumbnail.
TELV_DecInfo* MakeInstance(TELV_DecInfo* d, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sample) {
  TELV_DecInfo* c = TELVJ_CreateTemporaryDecInfo(d, x, y, w, h, sample);
  if (!c) return nullptr;
  c->options &= ~(TELV_OPT_EXIF_ORIENT | TELV_OPT_THUMB_MASK);
  if (MapBuilt(d)) {
    c->jpegState = d->jpegState;
  } else {
    c->options &= ~TELV_OPT_REGION_MAP;
  }
  return c;
}

void DropInstance(TELV_DecInfo* c) {
  if (!c) return;
  c->jpegState = nullptr;
  TELVJ_UnlinkChild(c);
  ZAVROTELV_DestroyDecInfo(c);
}

// The region decoded by d itself (input that cannot be shared): its window
// fields are set for the call and put back.
int32_t DecodeOnSelf(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t x, int32_t y, int32_t w,
                     int32_t h, int32_t sample) {
  const int32_t partial = d->partial, px = d->partialX, py = d->partialFirstRow, pw = d->partialWidth,
                pr = d->partialRows, ss = d->sampleSize;
  const uint32_t options = d->options;
  d->partial = 1;
  d->partialX = x;
  d->partialFirstRow = y;
  d->partialWidth = w;
  d->partialRows = h;
  d->sampleSize = sample;
  d->options &= ~(TELV_OPT_EXIF_ORIENT | TELV_OPT_THUMB_MASK);
  if (!MapBuilt(d)) d->options &= ~TELV_OPT_REGION_MAP;
  const int32_t r = ZAVROTELV_DecodeJPEG(d, out, outW, outH);
  d->partial = partial;
  d->partialX = px;
  d->partialFirstRow = py;
  d->partialWidth = pw;
  d->partialRows = pr;
  d->sampleSize = ss;
  d->options = options;
  return r;
}

// One part of a region (rows first .. first + rows - 1 of the region at
// (x, y, w, h)) decoded by instance c into its place in out.
int32_t DecodePart(TELV_DecInfo* c, TELV_DecInfo* map, uint8_t* out, int32_t outW, int32_t outH, int32_t x,
                   int32_t y, int32_t w, int32_t h, int32_t first, int32_t rows) {
  c->partial = 1;
  c->partialX = x;
  c->partialFirstRow = y + first;
  c->partialWidth = w;
  c->partialRows = rows;
  c->jpegState = MapBuilt(map) ? map->jpegState : nullptr;
  const int32_t f = c->outputFormat;
  const int64_t rowBytes = PackedRowBytes(f, w);
  int32_t r = 0;
  if (rowBytes > 0 || f == 20 || f == 21) {
    r = TELVJ_DecodeJPEGKeepError(c, out + rowBytes * first, outW, outH);
  } else {
    Planes p;
    if (PlanesOf(f, w, rows, &p)) {
      const size_t bytes = static_cast<size_t>(p.offset[2] + (p.n == 3 ? p.width[2] * p.height[2] : 0));
      uint8_t* band = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(bytes));
      if (band) {
        r = TELVJ_DecodeJPEGKeepError(c, band, outW, outH);
        if (r) PlaceBand(f, w, h, first, rows, out, band);
        ZAVROTELV_OsFree(band);
      } else {
        gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
      }
    }
  }
  c->jpegState = nullptr;
  return r;
}

// ---- Two threads ------------------------------------------------------------------

struct PartThread {
  TELV_DecInfo* instance;
  TELV_DecInfo* map;
  uint8_t* out;
  int32_t outW, outH, x, y, w, h, first, rows;
  int32_t result;
};

void* PartMain(void* arg) {
  PartThread* t = static_cast<PartThread*>(arg);
  t->result = DecodePart(t->instance, t->map, t->out, t->outW, t->outH, t->x, t->y, t->w, t->h, t->first, t->rows);
  return nullptr;
}

// A greedy thread's failure, gathered in the map holder's runResult.
void NoteJobFailure(TELV_DecInfo* d) { __atomic_store_n(&d->runResult, 0, __ATOMIC_RELEASE); }

void* GreedyMain(void* arg) {
  decode_jpeg_greedy(static_cast<TELVJ_DecodeThreadArg*>(arg));
  return nullptr;
}

}  // namespace

bool TELVJ_UsesRegionMap(const TELV_DecInfo* d) {
  if (!d || !(d->options & TELV_OPT_REGION_MAP) || !d->jpegState || d->jpegState->regionRole == 0 ||
      (!d->jpegState->snapshots && !d->jpegState->progSnapshots[0]))
    return false;
  // Coefficients and no-pixel decodes read the whole scan.
  return RegionFormat(d->outputFormat);
}

int32_t TELVJ_CreateRegionMap(TELV_DecInfo* d, uint8_t* out, int32_t w, int32_t h) {
  (void)out;
  (void)w;
  (void)h;
  if (!d || d->regionMap || !d->stream) return 0;
  d->regionMap = static_cast<TELVJ_RegionMap*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_RegionMap)));
  if (!d->regionMap) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return 0;
  }
  d->regionMap->built = 0;
  if (d->jpegState) return 0;  // another state already hangs there
  const int32_t partial = d->partial;
  d->partial = 0;
  const int32_t kept = gZAVROTELV_Error;
  int32_t r = TELVJ_ScanJPEG4Region(d, nullptr, d->imageWidth, d->imageHeight);
  if (r) gZAVROTELV_Error = kept;
  d->partial = partial;
  if (!r) return 0;
  d->regionMap->built = 1;
  return 1;
}

extern "C" {

int32_t ZAVROTELV_ScanHuffmanInfo(TELV_DecInfo* d) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!d || !d->stream || !(d->options & TELV_OPT_REGION_MAP) || d->regionMap) return 0;
  return TELVJ_CreateRegionMap(d, nullptr, d->imageWidth, d->imageHeight);
}

TELV_DecInfo* ZAVROTELV_CreateRegionDecoderInstance(TELV_DecInfo* d, int32_t x, int32_t y, int32_t w, int32_t h,
                                                    int32_t sample) {
  if (!d) return nullptr;
  EnsureMap(d);
  return MakeInstance(d, x, y, w, h, sample);
}

int32_t ZAVROTELV_DecodeRegionBase(TELV_DecInfo* inst, uint8_t* out, int32_t outW, int32_t outH) {
  if (!inst || !out) return 0;
  // A region buffer holds the rectangle's pixels only.
  if (!RegionFormat(inst->outputFormat)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    inst->jpegState = nullptr;
    return 0;
  }
  const int32_t r = ZAVROTELV_DecodeJPEG(inst, out, outW, outH);
  inst->jpegState = nullptr;
  return r;
}

int32_t ZAVROTELV_DecodeRegion(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t x, int32_t y,
                               int32_t w, int32_t h, int32_t sample) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!RegionArgsOk(d, out, outW, outH, x, y, w, h, sample)) return 0;
  EnsureMap(d);
  TELV_DecInfo* c = MakeInstance(d, x, y, w, h, sample);
  if (!c) return DecodeOnSelf(d, out, outW, outH, x, y, w, h, sample);
  const int32_t r = DecodePart(c, d, out, outW, outH, x, y, w, h, 0, h);
  DropInstance(c);
  return r;
}

int32_t ZAVROTELV_PDecodeRegionBase(TELV_DecInfo* inst, uint8_t* out, int32_t outW, int32_t outH, int32_t x,
                                    int32_t y, int32_t w, int32_t h, int32_t sample) {
  if (!RegionArgsOk(inst, out, outW, outH, x, y, w, h, sample)) return 0;
  // The map is the instance's parent's (or the instance's own).
  TELV_DecInfo* map = inst->parent && inst->parent != inst ? inst->parent : inst;
  inst->sampleSize = sample;
  if (h < 64) return DecodePart(inst, map, out, outW, outH, x, y, w, h, 0, h);
  // Two parts of whole 16-row bands (both non-empty for 64 rows and more).
  const int32_t top = (h / 2) & ~15;
  TELV_DecInfo* child = TELVJ_CreateTemporaryDecInfo(inst, x, y + top, w, h - top, sample);
  if (!child) return DecodePart(inst, map, out, outW, outH, x, y, w, h, 0, h);
  child->options = inst->options;
  PartThread bottom = {child, map, out, outW, outH, x, y, w, h, top, h - top, 0};
  pthread_t id;
  const bool started = ZAVROTELV_OsThreadCreate(PartMain, &bottom, &id) != 0;
  if (!started) PartMain(&bottom);
  const int32_t upper = DecodePart(inst, map, out, outW, outH, x, y, w, h, 0, top);
  if (started) ZAVROTELV_OsThreadWait(id, 0);
  DropInstance(child);
  if (upper && bottom.result) return 1;
  // A part failed: the whole region on this thread.
  return DecodePart(inst, map, out, outW, outH, x, y, w, h, 0, h);
}

int32_t ZAVROTELV_PDecodeRegion(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t x, int32_t y,
                                int32_t w, int32_t h, int32_t sample) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!RegionArgsOk(d, out, outW, outH, x, y, w, h, sample)) return 0;
  EnsureMap(d);
  TELV_DecInfo* c = MakeInstance(d, x, y, w, h, sample);
  if (!c) return DecodeOnSelf(d, out, outW, outH, x, y, w, h, sample);
  const int32_t r = ZAVROTELV_PDecodeRegionBase(c, out, outW, outH, x, y, w, h, sample);
  DropInstance(c);
  return r;
}

int32_t TELVJ_MakeRDJobList(TELV_DecInfo* d, uint8_t* out, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!d || !out || w <= 0 || h <= 0 || y < 0) return 0;
  const int32_t band = d->sampleSize == 1 ? 128 : d->sampleSize == 2 ? 64 : 16;
  const int64_t e = int64_t{band} * (y / band + 1);
  if (e >= int64_t{y} + h) return 0;
  const int64_t count = 1 + (int64_t{y} + h - e + band - 1) / band;
  TELVJ_RegionJob* jobs =
      static_cast<TELVJ_RegionJob*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_RegionJob) * static_cast<size_t>(count)));
  if (!jobs) return 0;
  const int64_t rowBytes = PackedRowBytes(d->outputFormat, w);
  int64_t first = y;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t end = k == 0 ? e : (first + band < int64_t{y} + h ? first + band : int64_t{y} + h);
    jobs[k].x = x;
    jobs[k].firstRow = static_cast<int32_t>(first);
    jobs[k].width = w;
    jobs[k].rows = static_cast<int32_t>(end - first);
    jobs[k].output = rowBytes > 0 ? out + rowBytes * (first - y) : nullptr;
    jobs[k].taken = 0;
    first = end;
  }
  d->regionJobs = jobs;
  d->regionJobCount = static_cast<int32_t>(count);
  d->nextRegionJob = 0;
  d->regionJobsDone = 0;
  return 1;
}

TELVJ_RegionJob* TELVJ_GetOneJob(TELV_DecInfo* d) {
  if (!d || !d->regionJobs || d->regionJobCount <= 0) return nullptr;
  TELVJ_RegionJob* job = nullptr;
  ZAVROTELV_OsThreadMutex_Lock(&d->jobMutex);
  if (d->nextRegionJob < d->regionJobCount) {
    job = &d->regionJobs[d->nextRegionJob++];
    job->taken = 1;
  } else {
    d->regionJobsDone = 1;
  }
  ZAVROTELV_OsThreadMutex_Unlock(&d->jobMutex);
  return job;
}

int32_t decode_jpeg_greedy(TELVJ_DecodeThreadArg* arg) {
  // The argument's decoder info is a region instance; the jobs are its
  // parent's (the decoder info that holds the map).
  TELV_DecInfo* c = arg ? arg->decInfo : nullptr;
  TELV_DecInfo* d = c && c->parent && c->parent != c ? c->parent : c;
  if (!d || !arg->output || arg->sampleSize <= 0 || d->outputWidth <= 0 || d->outputHeight <= 0) return 0;
  const int32_t s = arg->sampleSize;
  while (TELVJ_RegionJob* job = TELVJ_GetOneJob(d)) {
    if (!DecodePart(c, d, arg->output, d->outputWidth / s, d->outputHeight / s, arg->x, arg->y, arg->width,
                    arg->height, job->firstRow - arg->y, job->rows))
      NoteJobFailure(d);
  }
  return 0;
}

int32_t ZAVROTELV_P2DecodeRegion(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH, int32_t x, int32_t y,
                                 int32_t w, int32_t h, int32_t sample) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!RegionArgsOk(d, out, outW, outH, x, y, w, h, sample)) return 0;
  EnsureMap(d);
  if (h < 64) return ZAVROTELV_DecodeRegion(d, out, outW, outH, x, y, w, h, sample);
  const int32_t ss = d->sampleSize;
  d->sampleSize = sample;
  const int32_t listed = TELVJ_MakeRDJobList(d, out, x, y, w, h);
  d->sampleSize = ss;
  if (!listed) return ZAVROTELV_DecodeRegion(d, out, outW, outH, x, y, w, h, sample);
  // The threads read the image's size at full scale from d (outW x outH at
  // 1/s); d's own fields are put back afterwards.
  const int32_t s = sample > 0 ? sample : 1;
  // Both instances are made here, before any thread runs (making one
  // writes the process-wide error word).
  TELV_DecInfo* a = MakeInstance(d, x, y, w, h, sample);
  TELV_DecInfo* b = a ? MakeInstance(d, x, y, w, h, sample) : nullptr;
  const int32_t ow = d->outputWidth, oh = d->outputHeight;
  d->outputWidth = outW * s;
  d->outputHeight = outH * s;
  int32_t r = 0;
  if (a && b) {
    ZAVROTELV_OsThreadMutex_Init(&d->jobMutex, nullptr);
    __atomic_store_n(&d->runResult, 1, __ATOMIC_RELEASE);
    TELVJ_DecodeThreadArg ta, tb;
    std::memset(&ta, 0, sizeof(ta));
    std::memset(&tb, 0, sizeof(tb));
    set_parameter(&ta, a, out, x, y, w, h, s, 0);
    set_parameter(&tb, b, out, x, y, w, h, s, 1);
    pthread_t id;
    const bool started = ZAVROTELV_OsThreadCreate(GreedyMain, &tb, &id) != 0;
    decode_jpeg_greedy(&ta);
    if (started) ZAVROTELV_OsThreadWait(id, 0);
    // Every job was taken by one of the two; each must have succeeded.
    r = __atomic_load_n(&d->runResult, __ATOMIC_ACQUIRE) == 1 && d->nextRegionJob >= d->regionJobCount;
    d->runResult = -1;
  }
  DropInstance(a);
  DropInstance(b);
  d->outputWidth = ow;
  d->outputHeight = oh;
  ZAVROTELV_OsFree(d->regionJobs);
  d->regionJobs = nullptr;
  d->regionJobCount = 0;
  d->nextRegionJob = 0;
  if (!a || !b) return ZAVROTELV_DecodeRegion(d, out, outW, outH, x, y, w, h, sample);
  return r;
}

int32_t TELVJ_RegionDecodeSingleiMcuScan(TELVJ_DecoderInfo* s, void* rowBuffer, int32_t flag, int32_t mode) {
  (void)rowBuffer;
  if (!s || !s->coefController || (mode != 0 && !(mode == 1 && flag))) return TELVJ_FAIL;
  TELVJ_CoefController* cc = s->coefController;
  if (s->mcuRowCounter >= s->mcuRowsInScan) return TELVJ_AREA_DONE;
  for (uint32_t y = cc->mcuVertOffset; y < cc->mcuRowsPerImcu; ++y) {
    for (uint32_t c = cc->mcuCtr; c < static_cast<uint32_t>(s->mcusPerRow); ++c) {
      s->mcuRowInImcu = static_cast<int32_t>(y);
      s->mcuColumn = static_cast<int32_t>(c);
      const int32_t ok = mode == 0 ? TELVJ_DecodeMcuScan(s, nullptr, 0) : TELVJ_DecodeMcuDualDecodeDC(s, nullptr, 0, 0);
      if (ok) continue;
      if (TELVJ_TruncationTolerated(s)) {
        // Near the bottom the scan ends here: the row counts as done.
        s->mcuRowCounter += 1;
        s->inputImcuRow += 1;
        return TELVJ_AREA_DONE;
      }
      cc->mcuCtr = c;
      cc->mcuVertOffset = y;
      return TELVJ_INPUT_OUT;
    }
    cc->mcuCtr = 0;
  }
  s->mcuRowCounter += 1;
  s->inputImcuRow += 1;
  s->outputImcuRow += 1;
  if (s->inputImcuRow >= s->imcuRows) return TELVJ_AREA_DONE;
  TELVJ_SetupiMcu(s);
  return TELVJ_ROW_DONE;
}

int32_t TELVJ_ProcessDataScan(TELVJ_DecoderInfo* s, int32_t* rows, int32_t flag, int32_t mode) {
  if (!s || !rows || !s->mainController) return TELVJ_FAIL;
  TELVJ_MainController* mc = s->mainController;
  int32_t r = 0;
  if (!mc->bufferFull) {
    uint32_t checked = 0;
    if (s->rowCheck && s->rowCheck(s->decInfo, s->outputRow, &checked) == 0) return TELVJ_FAIL;
    r = TELVJ_RegionDecodeSingleiMcuScan(s, mc->rowLists[mc->whichBuffer], flag, mode);
    if (r == TELVJ_INPUT_OUT || r == TELVJ_FAIL) return TELVJ_FAIL;
    if (r == TELVJ_AREA_DONE) return r;
    mc->imcuRowCtr += 1;
  }
  // One row counted; nothing is delivered.
  s->outputRow += 1;
  *rows = 1;
  mc->bufferFull = 0;
  mc->whichBuffer ^= 1;
  return r;
}

void TELVJ_RegionDeleteDecoderInfo(TELVJ_DecoderInfo* state) {
  if (!state) return;
  // The snapshot tables belong to the map's state; tables a state borrowed
  // with them (regionRole 2) are skipped by the deletion itself.
  const TELVJ_DecoderInfo* kept = state->decInfo ? state->decInfo->jpegState : nullptr;
  if (kept != state) {
    state->snapshots = nullptr;
    state->snapshotRowCount = 0;
    for (int32_t t = 0; t < TELVJ_MAX_SCANS; ++t) state->progSnapshots[t] = nullptr;
  }
  TELVJ_DeleteDecoderInfo(state);
}

void SetMidPoint(void) {}

int32_t scan_jpeg(void* ctx) {
  TELVJ_ScanJpegArg* arg = static_cast<TELVJ_ScanJpegArg*>(ctx);
  TELVJ_DecoderInfo* s = arg ? arg->state : nullptr;
  if (!s || !s->dcRecordTables) return 0;
  while (s->scaledRow < s->rowLimit && s->syncPending != 4) {
    int32_t rows = 0;
    const int32_t r = TELVJ_ProcessDataScan(s, &rows, 1, arg->mode);
    s->scaledRow = static_cast<uint16_t>(s->scaledRow + rows);
    if (r == TELVJ_AREA_DONE || r == TELVJ_FAIL) break;
  }
  s->syncPending = 3;
  return 0;
}

int32_t scan_jpeg_mid_point(void* ctx) {
  TELVJ_DecoderInfo* s = ctx ? *static_cast<TELVJ_DecoderInfo**>(ctx) : nullptr;
  if (!s) return 0;
  s->syncPending = 0;
  while (s->scaledRow < s->rowLimit) {
    int32_t rows = 0;
    const int32_t r = TELVJ_ProcessDataScan(s, &rows, 0, 0);
    s->scaledRow = static_cast<uint16_t>(s->scaledRow + rows);
    if (r == TELVJ_AREA_DONE || r == TELVJ_FAIL) break;
  }
  return 0;
}

int32_t TELVJ_GetMcuHeight(TELV_DecInfo* d) {
  if (!d || !d->jpegState) return -1;
  return d->jpegState->mcuHeight;
}

}  // extern "C"
