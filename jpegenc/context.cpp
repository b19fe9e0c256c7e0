// jpegenc/context.cpp — the encoder context: RawInfo creation, context
// creation and set-up, scan and iMCU-row geometry, the tracked allocator
// and the release of everything a context holds.
#include <string.h>

#include <atomic>

#include "jpegdec/natural_order.h"
#include "jpegenc/codec_error.h"
#include "jpegenc/enc_alloc.h"
#include "jpegenc/jpegenc.h"
#include "jpegenc/progressive.h"
#include "pelm_os.h"

// Last error code stored by enc_set_codec_error. A later failure overwrites an earlier one, and no
// code in this file clears it on success.
uint32_t debug_TelvCodecError = 0;

// Relaxed order is enough because the code is a single value and no other data is published with
// it; the atomic store keeps threads that fail at once from racing.
void enc_set_codec_error(uint32_t code) { __atomic_store_n(&debug_TelvCodecError, code, __ATOMIC_RELAXED); }

namespace {

// Failure injection for tests: 0 off, else the allocation number that fails.
// Atomic because strip encoders allocate on several threads at once.
std::atomic<uint32_t> g_failAt{0};
// Attempts since the last enc_test_fail_allocation call, failed ones included.
std::atomic<uint32_t> g_allocCount{0};

// Counts one attempt and tells whether it is the one to fail. fetch_add returns the old count, so
// the + 1 makes numbering start at 1: with g_failAt at 3, two calls pass, the third fails and the
// fourth passes again. The count runs even with injection off, which is what lets a test learn how
// many allocations an encode makes.
bool injected_failure() {
  const uint32_t n = g_allocCount.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint32_t at = g_failAt.load(std::memory_order_relaxed);
  return at != 0 && n == at;
}

// Rounds up in integer arithmetic for a >= 0 and b > 0: ceil_div(100, 16) is 115 / 16 = 7. The sum
// a + b - 1 must stay inside int32_t.
int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

// The counted entry for context allocations. An injected failure looks to the caller just like an
// exhausted heap.
void* enc_os_malloc(size_t size) {
  if (injected_failure()) return nullptr;
  return ZAVROTELV_OsMalloc(size);
}

// On an injected failure the old block is left untouched and still belongs to the caller, which
// must free it or go on using it.
void* enc_os_realloc(void* block, size_t size) {
  if (injected_failure()) return nullptr;
  return ZAVROTELV_OsRealloc(block, size);
}

// Arms failure of the k-th allocation from now, or disarms with k = 0, and returns the attempts
// made since the previous call. A test can run once with 0, read the count, then try each k up to
// it. Reset and arming are two separate steps, so call it while no encode is allocating.
uint32_t enc_test_fail_allocation(uint32_t k) {
  const uint32_t made = g_allocCount.exchange(0);
  g_failAt.store(k);
  return made;
}

// Keeps nothing of the code, so a failure reaches callers through the null or 0 that follows this
// call.
extern "C" void zel_SetError(int32_t /*code*/) {}

// a must be a power of two, since 0u - a is then a mask that clears the low bits: for v = 100 and
// a = 32, 131 & ~31 gives 128. A v that is already a multiple stays as it is.
uint32_t en_round_up_pow2(uint32_t v, uint32_t a) { return (v + a - 1) & (0u - a); }
uint32_t zjpeg_round_up_pow2(uint32_t v, uint32_t a) { return (v + a - 1) & (0u - a); }
// Takes any positive b, not just powers of two, by dropping the remainder: a = 100 and b = 24 give
// 123 - 3 = 120.
int32_t zjpeg_round_up(int32_t a, int32_t b) {
  a += b - 1;
  return a - (a % b);
}

// The gate for input formats, shared by RawInfo creation, the strip step and context creation. A
// format added here also needs its reader, its sampling pairs and, if it is planar, its plane
// pointers in the context set-up.
int32_t enc_format_has_reader(uint32_t f) {
  switch (f) {
    case TELV_COLOR_RGB565: case TELV_COLOR_RGB888: case TELV_COLOR_I420: case TELV_COLOR_YUV422P:
    case TELV_COLOR_GRAY8: case TELV_COLOR_ARGB8888: case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888:
    case TELV_COLOR_YUV440P: case TELV_COLOR_YUV444P: case TELV_COLOR_YUYV: case TELV_COLOR_NV21:
    case TELV_COLOR_NV12:
      return 1;
    default:
      return 0;
  }
}

// Every format gets a row converter, planar ones included, so the context holds a value here
// whatever the input; formats other than the two tested fall to the rgbx one.
RgbYccRowsFn enc_rgb_rows_for_format(uint32_t f) {
  if (f == TELV_COLOR_BGRA8888) return bgrx_ycc_rows_fn();
  if (f == TELV_COLOR_ARGB8888) return xrgb_ycc_rows_fn();
  return rgbx_ycc_rows_fn();
}

// Number of image rows to advance per strip, or 0 for a format or width that cannot be encoded. It
// must agree with the sampling pairs the context chooses: with vertical factor 2 an MCU row is 16
// rows, with factor 1 it is 8. RGB inputs keep the default of 2.
uint32_t enc_strip_row_step(int32_t width, uint32_t colorFormat) {
  if (!enc_format_has_reader(colorFormat) || width < 1 || width > kEncMaxDimension) return 0;
  uint32_t maxH = 2, maxV = 2;
  switch (colorFormat) {
    case TELV_COLOR_GRAY8: case TELV_COLOR_YUV444P: maxH = maxV = 1; break;
    case TELV_COLOR_YUV422P: case TELV_COLOR_YUYV: maxV = 1; break;
    case TELV_COLOR_YUV440P: maxH = 1; break;
    default: break;
  }
  (void)maxH;
  return 8 * maxV;  // the strip-mode interval is one MCU row
}

// Returns a zeroed description with no pixels attached; the caller fills those in before encoding.
// Dimensions and format are checked before the allocation, so a refusal leaves nothing to free.
RawInfo* ZAVROTELV_CreateRawInfo(int32_t width, int32_t height, int32_t colorFormat) {
  if (width <= 0 || height <= 0) {
    enc_set_codec_error(TELV_ENC_ERR_SIZE);
    return nullptr;
  }
  if (width > 50000 || height > 50000) return nullptr;
  // A format no reader handles is refused rather than encoded as another.
  if (!enc_format_has_reader(static_cast<uint32_t>(colorFormat))) {
    enc_set_codec_error(TELV_ENC_ERR_FORMAT);
    return nullptr;
  }
  RawInfo* raw = static_cast<RawInfo*>(enc_os_malloc(sizeof(RawInfo)));
  if (!raw) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return nullptr;
  }
  // ZAVROTELV_DestroyRawInfo tests pixels and appSegments for null, so they must start cleared.
  memset(raw, 0, sizeof *raw);
  raw->width = width;
  raw->height = height;
  raw->colorFormat = static_cast<uint32_t>(colorFormat);
  raw->layoutFormat = 2;
  return raw;
}

// The RawInfo owns its pixels and application segments: both must come from the ZAVROTELV_Os
// allocator and must not be freed elsewhere. A context made from it keeps pointers to both, so
// release the context first.
void ZAVROTELV_DestroyRawInfo(RawInfo* raw) {
  if (!raw) return;
  if (raw->pixels) ZAVROTELV_OsFree(raw->pixels);
  if (raw->appSegments) ZAVROTELV_OsFree(raw->appSegments);
  ZAVROTELV_OsFree(raw);
}

// Allocates memory that lives as long as the context, aligned to 16 bytes and not cleared. The raw
// and aligned addresses are recorded side by side, because the allocator must get back the raw one
// while callers know just the aligned one.
void* __zel_enc_fake_malloc(JpegEncInfo* ctx, size_t size) {
  // trackedCount moves forward with each allocation and is not lowered by a free, so the limit
  // covers all blocks a context takes over its life, not those live at once.
  if (ctx->trackedCount >= kEncTrackedMax) return nullptr;
  // Keeps the sum below, size + 47, from wrapping round to a tiny request.
  if (size > SIZE_MAX - 48) return nullptr;
  // Leaves room to move the start up by as much as 15 bytes. For size 100 the request is 147 & ~15
  // = 144, so at least 129 bytes remain after alignment.
  void* raw = enc_os_malloc((size + 32 + 15) & ~static_cast<size_t>(15));
  if (!raw) return nullptr;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 15) & ~static_cast<uintptr_t>(15);
  ctx->trackedRaw[ctx->trackedCount] = raw;
  ctx->trackedAligned[ctx->trackedCount] = reinterpret_cast<void*>(aligned);
  ctx->trackedCount++;
  return reinterpret_cast<void*>(aligned);
}

// Looks up the aligned address and frees its raw partner. A pointer that is not in the table is
// ignored, and clearing the slot stops the final release from freeing the block again.
void __zel_enc_fake_free(JpegEncInfo* ctx, void* ptr) {
  if (!ptr) return;
  for (uint32_t i = 0; i < kEncTrackedMax; i++) {
    if (ctx->trackedAligned[i] == ptr) {
      ZAVROTELV_OsFree(ctx->trackedRaw[i]);
      ctx->trackedRaw[i] = nullptr;
      ctx->trackedAligned[i] = nullptr;
      return;
    }
  }
}

// Frees what the context holds but not the context itself, which the caller frees next. It copes
// with a half-built context because creation zeroes the structure first. A memory output buffer is
// not freed here: it belongs to the encode's caller.
void __zel_jpeg_enc_release_mem(JpegEncInfo* ctx) {
  if (!ctx) return;
  // Every path (failed set-up included) drops the progressive state first,
  // while its tracked blocks are still known.
  zjpeg_enc_release_prog_info(ctx);
  // Walks the whole table rather than up to trackedCount; slots that are unused or already freed
  // hold null and are skipped.
  for (uint32_t i = 0; i < kEncTrackedMax; i++) {
    if (ctx->trackedRaw[i]) ZAVROTELV_OsFree(ctx->trackedRaw[i]);
    ctx->trackedRaw[i] = nullptr;
    ctx->trackedAligned[i] = nullptr;
  }
  if (ctx->rgbaRowCells) ZAVROTELV_OsFree(ctx->rgbaRowCells);
  ctx->rgbaRowCells = nullptr;
  pelm_release_histograms(ctx);
  // The end-of-stream step frees the chunk; an encode that stopped early
  // still holds it.
  if (ctx->chunk) ZAVROTELV_OsFree(ctx->chunk);
  ctx->chunk = nullptr;
  // From here on the pointers led into tracked blocks freed above, so they are cleared, not freed.
  ctx->dest = nullptr;
  ctx->compInfo = nullptr;
  ctx->sampleState = nullptr;
  ctx->coefState = nullptr;
  ctx->entropyState = nullptr;
  ctx->dctWorkspace = nullptr;
  for (int i = 0; i < 4; i++) {
    ctx->quantValues[i] = nullptr;
    ctx->quantTables[i] = nullptr;
    ctx->divisors[i] = nullptr;
    ctx->dcHuffSpecs[i] = nullptr;
    ctx->acHuffSpecs[i] = nullptr;
  }
}

// Builds the row pointers and the samples in one tracked block, so one free of the returned
// pointer drops both. Rows are padded to a multiple of 32 bytes: width 100 with 16 rows gives a
// pitch of 128 and, with 8-byte pointers, a 128-byte table before the samples. The samples are not
// cleared.
uint8_t** __zel_jpeg_enc_alloc_sample_arry(JpegEncInfo* ctx, uint32_t width, uint32_t rows, uint32_t* alignOut) {
  const size_t pitch = en_round_up_pow2(width, 32);
  const size_t ptrBytes = (static_cast<size_t>(rows) * sizeof(uint8_t*) + 15) & ~static_cast<size_t>(15);
  uint8_t* block = static_cast<uint8_t*>(__zel_enc_fake_malloc(ctx, ptrBytes + pitch * rows));
  if (!block) {
    zel_SetError(3);
    return nullptr;
  }
  uint8_t** ptrs = reinterpret_cast<uint8_t**>(block);
  uint8_t* data = block + ptrBytes;  // 16-byte aligned: the tracked block is
  for (uint32_t r = 0; r < rows; r++) ptrs[r] = data + pitch * r;
  if (alignOut) *alignOut = 0;
  return ptrs;
}

// Same layout as the sample arrays, but each row holds coefficient blocks of 64 int16_t, 128 bytes
// each. The block count is rounded up to 32, so 13 blocks per row still take 32 * 128 = 4096
// bytes. The contents are not cleared.
int16_t** __zel_jpeg_enc_alloc_block_arry(JpegEncInfo* ctx, uint32_t blocksPerRow, uint32_t rows,
                                          uint32_t* alignOut) {
  // Whole-image arrays can exceed the address space of a 32-bit target:
  // the size is computed in 64 bits and refused when it does not fit.
  const uint64_t pitch64 = static_cast<uint64_t>(en_round_up_pow2(blocksPerRow, 32)) * 64 * sizeof(int16_t);
  const uint64_t total = ((static_cast<uint64_t>(rows) * sizeof(int16_t*) + 15) & ~15ull) + pitch64 * rows;
  if (total > SIZE_MAX - 64) {
    zel_SetError(3);
    return nullptr;
  }
  // The narrowing to size_t loses nothing, since the 64-bit total was just shown to fit.
  const size_t pitch = static_cast<size_t>(pitch64);
  const size_t ptrBytes = (static_cast<size_t>(rows) * sizeof(int16_t*) + 15) & ~static_cast<size_t>(15);
  uint8_t* block = static_cast<uint8_t*>(__zel_enc_fake_malloc(ctx, ptrBytes + pitch * rows));
  if (!block) {
    zel_SetError(3);
    return nullptr;
  }
  int16_t** ptrs = reinterpret_cast<int16_t**>(block);
  for (uint32_t r = 0; r < rows; r++) ptrs[r] = reinterpret_cast<int16_t*>(block + ptrBytes + pitch * r);
  if (alignOut) *alignOut = 0;
  return ptrs;
}

// Fills one component and raises the frame's largest sampling factors as it goes. These maxima
// start at 0 from the zeroed context and are final once every component is set, so sizes derived
// from them must wait until then.
int32_t __zel_jpeg_enc_set_component_info(JpegEncInfo* ctx, int32_t index, int32_t id, int32_t hSamp,
                                          int32_t vSamp, int32_t quantTblNo, int32_t dcTblNo, int32_t acTblNo) {
  EncComponentInfo* c = &ctx->compInfo[index];
  c->componentId = static_cast<uint8_t>(id);
  c->componentIndex = static_cast<uint8_t>(index);
  c->hSamp = static_cast<uint8_t>(hSamp);
  c->vSamp = static_cast<uint8_t>(vSamp);
  c->quantTblNo = static_cast<uint8_t>(quantTblNo);
  c->dcTblNo = static_cast<uint8_t>(dcTblNo);
  c->acTblNo = static_cast<uint8_t>(acTblNo);
  if (hSamp > ctx->maxHSamp) ctx->maxHSamp = static_cast<uint8_t>(hSamp);
  if (vSamp > ctx->maxVSamp) ctx->maxVSamp = static_cast<uint8_t>(vSamp);
  return 1;
}

// Derives the MCU layout from compsInScan and curCompInfo, and must run again whenever those
// change. It reads the block dimensions and sampling maxima, so those come first.
int32_t __zel_jpeg_enc_setup_scan(JpegEncInfo* ctx) {
  ctx->blocksInMcu = 0;
  // In a scan of one component the MCU is a single block whatever the sampling factors, so rows
  // and columns are counted in the component's own blocks.
  if (ctx->compsInScan == 1) {
    EncComponentInfo* c = ctx->curCompInfo[0];
    ctx->mcusPerRow = c->widthInBlocks;
    ctx->mcuRowsInScan = c->heightInBlocks;
    c->mcuWidth = c->mcuHeight = c->mcuBlocks = 1;
    c->mcuSampleWidth = 8;
    c->lastColWidth = 1;
    // Block rows in the bottom iMCU row, used by __zel_jpeg_enc_setup_imcu. With vSamp 2 and 5
    // block rows the remainder is 1; with 6 it is 0, meaning a full row of 2.
    c->lastRowHeight = c->heightInBlocks % c->vSamp;
    if (c->lastRowHeight == 0) c->lastRowHeight = c->vSamp;
    ctx->blocksInMcu = 1;
    ctx->mcuMembership[0] = 0;
    return 1;
  }
  // An interleaved MCU covers 8 * maxHSamp by 8 * maxVSamp pixels, and a partial one at the edge
  // counts whole: width 100 with factor 2 gives 115 / 16 = 7.
  ctx->mcusPerRow = static_cast<uint32_t>(ceil_div(static_cast<int32_t>(ctx->imageWidth), 8 * ctx->maxHSamp));
  ctx->mcuRowsInScan = static_cast<uint32_t>(ceil_div(static_cast<int32_t>(ctx->imageHeight), 8 * ctx->maxVSamp));
  for (uint32_t ci = 0; ci < ctx->compsInScan; ci++) {
    EncComponentInfo* c = ctx->curCompInfo[ci];
    c->mcuWidth = c->hSamp;
    c->mcuHeight = c->vSamp;
    c->mcuBlocks = static_cast<uint32_t>(c->hSamp) * c->vSamp;
    c->mcuSampleWidth = 8u * c->hSamp;
    c->lastColWidth = c->widthInBlocks % c->hSamp;
    if (c->lastColWidth == 0) c->lastColWidth = c->hSamp;
    c->lastRowHeight = c->heightInBlocks % c->vSamp;
    if (c->lastRowHeight == 0) c->lastRowHeight = c->vSamp;
    // Checked before the membership entries are written, as mcuMembership and the coefficient
    // blocks have room for kEncMaxBlocksInMcu.
    if (ctx->blocksInMcu + c->mcuBlocks > kEncMaxBlocksInMcu) {
      zel_SetError(7);
      return 0;
    }
    // Records which scan component each block of the MCU belongs to. Factors 2x2, 1x1 and 1x1 give
    // six blocks with the entries 0, 0, 0, 0, 1, 2.
    for (uint32_t b = 0; b < c->mcuBlocks; b++) ctx->mcuMembership[ctx->blocksInMcu++] = ci;
  }
  return 1;
}

// Prepares the counters for the iMCU row named by coefState->imcuRow. It depends on lastRowHeight
// from the scan set-up and on totalImcuRows.
int32_t __zel_jpeg_enc_setup_imcu(JpegEncInfo* ctx) {
  EncCoefState* cs = ctx->coefState;
  const bool last = cs->imcuRow + 1 >= ctx->totalImcuRows;
  if (ctx->compsInScan == 1) {
    EncComponentInfo* c = ctx->curCompInfo[0];
    cs->mcuRowsPerImcu = c->vSamp;
    if (last) {
      cs->mcuRowsPerImcu = c->lastRowHeight;
      // The sample rows that really exist in the bottom iMCU row. For a height of 100 and imcuRows
      // 16, 100 % 16 leaves 4; a remainder of 0 means the row is full.
      c->rowsThisImcu = c->downsampledHeight % c->imcuRows;
      if (c->rowsThisImcu == 0) c->rowsThisImcu = c->imcuRows;
    }
  } else {
    // An interleaved MCU already spans every component's vSamp block rows, so one MCU row makes up
    // the iMCU row.
    cs->mcuRowsPerImcu = 1;
    if (last) {
      for (uint32_t ci = 0; ci < ctx->compsInScan; ci++) {
        EncComponentInfo* c = ctx->curCompInfo[ci];
        c->rowsThisImcu = c->downsampledHeight % c->imcuRows;
        if (c->rowsThisImcu == 0) c->rowsThisImcu = c->imcuRows;
      }
    }
  }
  cs->resumeColumn = 0;
  cs->rowOffset = 0;
  return 1;
}

namespace {

// Custom parameters must describe a frame the input's reader can fill:
// the format's own component count and sampling, table slots 0..3.
bool custom_params_valid(const JpegEncInfo* ctx, const EncCustomParams* p) {
  if (p->numQuantTables < 1 || p->numQuantTables > 4) return false;
  if (p->numComponents != ctx->numComponents) return false;
  for (uint32_t i = 0; i < p->numComponents; i++) {
    const uint8_t* cp = p->componentParams[i];
    // Each entry holds the quantization table, then the horizontal and vertical factors. The table
    // must be among those supplied: with two tables, 0 and 1 pass and 2 is refused.
    if (cp[0] > 3 || cp[0] >= p->numQuantTables) return false;
    if (cp[1] < 1 || cp[2] < 1) return false;
    // A single component must be 1x1, whatever pairs were chosen for its format.
    const uint8_t wantH = p->numComponents == 1 ? 1 : ctx->samplingPairs[2 * i];
    const uint8_t wantV = p->numComponents == 1 ? 1 : ctx->samplingPairs[2 * i + 1];
    if (cp[1] != wantH || cp[2] != wantV) return false;
  }
  return true;
}

}  // namespace

// Turns the image size, sampling and quality into components, work buffers and tables. It returns
// 0 at the first failure without undoing anything, and the caller then releases the whole context.
int32_t __zel_jpeg_enc_initail_setup(JpegEncInfo* ctx) {
  if (ctx->imageHeight < 1 || ctx->imageWidth < 1 || ctx->imageWidth > static_cast<uint32_t>(kEncMaxDimension) ||
      ctx->imageHeight > static_cast<uint32_t>(kEncMaxDimension)) {
    zel_SetError(14);
    return 0;
  }
  // Four components are accepted only with a pelmConfig; without one the count must be 1 or 3.
  const bool fourPlanes = ctx->pelmConfig && ctx->numComponents == 4;
  if (ctx->numComponents >= 5 || (ctx->numComponents != 1 && ctx->numComponents != 3 && !fourPlanes)) {
    zel_SetError(7);
    return 0;
  }
  if (!(ctx->pelmConfig ? __zel_pelm_jpeg_enc_set_quality(ctx, ctx->pelmConfig) : __zel_jpeg_enc_set_quality(ctx)))
    return 0;

  uint8_t* natural = static_cast<uint8_t*>(__zel_enc_fake_malloc(ctx, 64));
  if (!natural) return zel_SetError(3), 0;
  memcpy(natural, kNaturalOrder, 64);
  ctx->naturalOrder = natural;

  ctx->coefState = static_cast<EncCoefState*>(__zel_enc_fake_malloc(ctx, sizeof(EncCoefState)));
  // Zeroed at once: the release reads its array pointers on every path.
  if (ctx->coefState) memset(ctx->coefState, 0, sizeof(EncCoefState));
  // One cleared run of coefficients, cut into 64-value blocks so that mcuBlocks[i] starts at 64 *
  // i.
  int16_t* blocks = static_cast<int16_t*>(__zel_enc_fake_malloc(ctx, kEncMaxBlocksInMcu * 64 * sizeof(int16_t)));
  if (!ctx->coefState || !blocks) return zel_SetError(3), 0;
  memset(blocks, 0, kEncMaxBlocksInMcu * 64 * sizeof(int16_t));
  for (uint32_t i = 0; i < kEncMaxBlocksInMcu; i++) ctx->coefState->mcuBlocks[i] = blocks + 64 * i;

  ctx->sampleState = static_cast<EncSampleState*>(__zel_enc_fake_malloc(ctx, sizeof(EncSampleState)));
  ctx->compInfo =
      static_cast<EncComponentInfo*>(__zel_enc_fake_malloc(ctx, sizeof(EncComponentInfo) * ctx->numComponents));
  if (!ctx->sampleState || !ctx->compInfo) return zel_SetError(3), 0;
  memset(ctx->sampleState, 0, sizeof(EncSampleState));
  memset(ctx->compInfo, 0, sizeof(EncComponentInfo) * ctx->numComponents);

  const EncCustomParams* cp = ctx->hasCustomParams ? ctx->customParams : nullptr;
  if (fourPlanes) {
    if (!pelm_setup_four_components(ctx)) return 0;
  } else if (ctx->numComponents == 3) {
    for (int i = 0; i < 3; i++) {
      // Without custom parameters, component 0 uses quantization table 0 and the others table 1.
      // The Huffman table choice t follows that same split even when custom parameters are given.
      const int32_t h = cp ? cp->componentParams[i][1] : ctx->samplingPairs[2 * i];
      const int32_t v = cp ? cp->componentParams[i][2] : ctx->samplingPairs[2 * i + 1];
      const int32_t q = cp ? cp->componentParams[i][0] : (i == 0 ? 0 : 1);
      const int32_t t = i == 0 ? 0 : 1;
      __zel_jpeg_enc_set_component_info(ctx, i, i + 1, h, v, q, t, t);
    }
    if (ctx->maxHSamp < 1 || ctx->maxHSamp > 2 || ctx->maxVSamp < 1 || ctx->maxVSamp > 2) {
      zel_SetError(7);
      return 0;
    }
  } else {
    __zel_jpeg_enc_set_component_info(ctx, 0, 1, 1, 1, cp ? cp->componentParams[0][0] : 0, 0, 0);
    ctx->maxHSamp = ctx->maxVSamp = 1;
  }

  const int32_t w = static_cast<int32_t>(ctx->imageWidth), h = static_cast<int32_t>(ctx->imageHeight);
  // The sampling maxima are final by now. With 2x2 sampling and width 101, component 0 gets (202 +
  // 15) / 16 = 13 blocks and 101 samples, while a 1x1 component gets 7 blocks, 51 samples and a
  // padded width of 56.
  for (uint32_t i = 0; i < ctx->numComponents; i++) {
    EncComponentInfo* c = &ctx->compInfo[i];
    c->widthInBlocks = static_cast<uint32_t>(ceil_div(w * c->hSamp, 8 * ctx->maxHSamp));
    c->heightInBlocks = static_cast<uint32_t>(ceil_div(h * c->vSamp, 8 * ctx->maxVSamp));
    c->downsampledWidth = static_cast<uint32_t>(ceil_div(w * c->hSamp, ctx->maxHSamp));
    c->downsampledHeight = static_cast<uint32_t>(ceil_div(h * c->vSamp, ctx->maxVSamp));
    c->paddedWidth = 8 * c->widthInBlocks;
    c->paddedHeight = 8 * c->heightInBlocks;
    c->imcuRows = 8u * c->vSamp;
    c->rowsThisImcu = c->imcuRows;
    // Row width in full-resolution pixels, before any downsampling: in the same example 13 * 2 * 8
    // / 2 = 104 for component 0 and 7 * 2 * 8 = 112 for a 1x1 one. Sixteen rows hold one iMCU row
    // at vertical factor 2.
    const uint32_t rowWidth = c->widthInBlocks * ctx->maxHSamp * 8 / c->hSamp;
    ctx->sampleState->rows[i] = __zel_jpeg_enc_alloc_sample_arry(ctx, rowWidth, 16, &ctx->sampleState->alignOffset[i]);
    if (!ctx->sampleState->rows[i]) return 0;
    ctx->curCompInfo[i] = c;
  }
  ctx->totalImcuRows = static_cast<uint32_t>(ceil_div(h, 8 * ctx->maxVSamp));

  if (!(ctx->pelmConfig ? __zel_jpeg_pelm_enc_prepare_huffman_code(ctx, ctx->pelmConfig)
                        : __zel_jpeg_enc_prepare_huffman_code(ctx)))
    return 0;
  if (ctx->progressiveMode && !enc_prog_setup(ctx)) return 0;
  // Needs the block sizes and curCompInfo from the loop above, and the iMCU set-up after it needs
  // lastRowHeight from here.
  if (!__zel_jpeg_enc_setup_scan(ctx)) return 0;
  __zel_jpeg_enc_setup_imcu(ctx);

  // Cleared so that used, failed and the callback fields start at zero; the context creation then
  // fills in the target.
  ctx->dest = static_cast<EncDestination*>(__zel_enc_fake_malloc(ctx, sizeof(EncDestination)));
  if (!ctx->dest) return zel_SetError(3), 0;
  memset(ctx->dest, 0, sizeof(EncDestination));
  return 1;
}

// Returns a context ready to encode, or null with everything it took already freed. The pixels,
// the custom parameters and the application segments are kept by pointer, so they must outlive the
// context.
JpegEncInfo* __zel_jpeg_enc_initiaize(const RawInfo* raw, const EncOutputDesc* outputDesc, const int32_t* options,
                                      const EncCustomParams* customParams) {
  if (!raw || !outputDesc || !options || !raw->pixels) return nullptr;
  // Only formats with a reader are encoded: the others would reach the DCT
  // with unwritten sample rows.
  if (!enc_format_has_reader(raw->colorFormat)) {
    zel_SetError(7);
    return nullptr;
  }
  // A progressive stream cannot be cut into strips joined at restart
  // markers: the strip callers encode progressive images in one piece.
  if (raw->progressive && raw->stripMode) {
    zel_SetError(7);
    return nullptr;
  }
  if (raw->width < 1 || raw->height < 1 || raw->width > kEncMaxDimension || raw->height > kEncMaxDimension) {
    zel_SetError(14);
    return nullptr;
  }
  JpegEncInfo* ctx = static_cast<JpegEncInfo*>(enc_os_malloc(sizeof(JpegEncInfo)));
  if (!ctx) {
    zel_SetError(3);
    return nullptr;
  }
  // The release step relies on this: a pointer not yet set must read as null when a later step
  // fails.
  memset(ctx, 0, sizeof *ctx);
  if (customParams) {
    ctx->hasCustomParams = 1;
    ctx->customParams = customParams;
  }
  const uint32_t fmt = raw->colorFormat;
  ctx->inputFormat = static_cast<uint8_t>(fmt & 0xFF);
  ctx->imageWidth = static_cast<uint32_t>(raw->width);
  ctx->imageHeight = static_cast<uint32_t>(raw->height);
  ctx->quality = options[0];
  // Formats listed here have planePtrs set below. The rest get planeFormat 0, which leaves those
  // pointers null, and are reached through inputBase.
  switch (fmt) {
    case 2: case 3: case 4: case 14: case 15: case 17: case 18: case 19:
      ctx->planeFormat = fmt;
      break;
    default:
      ctx->planeFormat = 0;
  }
  ctx->fdct = fdct_kernels();
  ctx->rgbRows = enc_rgb_rows_for_format(fmt);
  ctx->reader = enc_reader_for_format(fmt);

  ctx->rgbaRowCells = static_cast<uint8_t**>(enc_os_malloc(3 * sizeof(uint8_t*)));
  // 128 bytes is one block of 64 int16_t. A failed rgbaRowCells also yields a null workspace, so
  // the single test below catches both.
  ctx->dctWorkspace = ctx->rgbaRowCells ? static_cast<int16_t*>(__zel_enc_fake_malloc(ctx, 128)) : nullptr;
  if (!ctx->dctWorkspace) {
    __zel_jpeg_enc_release_mem(ctx);
    ZAVROTELV_OsFree(ctx);
    return nullptr;
  }
  memset(ctx->rgbaRowCells, 0, 3 * sizeof(uint8_t*));

  static const uint8_t kPairs422[6] = {2, 1, 1, 1, 1, 1};
  static const uint8_t kPairs440[6] = {1, 2, 1, 1, 1, 1};
  static const uint8_t kPairs444[6] = {1, 1, 1, 1, 1, 1};
  static const uint8_t kPairs420[6] = {2, 2, 1, 1, 1, 1};
  // Horizontal and vertical factors per component. planeFormat 0 keeps the 2x2 default, so such
  // inputs are encoded with halved chroma in both directions.
  const uint8_t* pairs = kPairs420;
  if (ctx->planeFormat == 3 || ctx->planeFormat == 17) pairs = kPairs422;
  else if (ctx->planeFormat == 14) pairs = kPairs440;
  else if (ctx->planeFormat == 15) pairs = kPairs444;
  memcpy(ctx->samplingPairs, pairs, 6);

  uint8_t* px = raw->pixels;
  ctx->inputBase = px;
  const size_t w = static_cast<size_t>(raw->width), h = static_cast<size_t>(raw->height);
  // Chroma sizes round up so an odd last column or row keeps its sample. For 5 by 3 pixels cw is 3
  // and ch is 2, so format 2 puts its second plane at byte 15 and its third at 15 + 6 = 21.
  const size_t cw = (w + 1) >> 1, ch = (h + 1) >> 1;
  if (ctx->planeFormat == 4) {
    ctx->planePtrs[0] = px;
    ctx->numComponents = ctx->compsInScan = 1;
  } else {
    ctx->numComponents = ctx->compsInScan = 3;
    uint8_t** p = ctx->planePtrs;
    switch (ctx->planeFormat) {
      case 2: p[0] = px; p[1] = px + w * h; p[2] = p[1] + ch * cw; break;
      case 3: p[0] = px; p[1] = px + w * h; p[2] = p[1] + h * cw; break;
      case 14: p[0] = px; p[1] = px + w * h; p[2] = p[1] + ch * w; break;
      case 15: p[0] = px; p[1] = px + w * h; p[2] = p[1] + w * h; break;
      // Packed input: all three pointers lead into the same rows, at byte offsets 0, 1 and 3.
      case 17: p[0] = px; p[1] = px + 1; p[2] = px + 3; break;
      // Both chroma components share one interleaved plane after the luma; formats 18 and 19
      // differ just in which of the two comes first.
      case 18: p[0] = px; p[1] = px + w * h + 1; p[2] = px + w * h; break;
      case 19: p[0] = px; p[1] = px + w * h; p[2] = px + w * h + 1; break;
      default: break;
    }
  }
  if (customParams) {
    // Checked after the format has set numComponents and samplingPairs, because the parameters are
    // compared with them.
    if (!custom_params_valid(ctx, customParams)) {
      zel_SetError(7);
      __zel_jpeg_enc_release_mem(ctx);
      ZAVROTELV_OsFree(ctx);
      return nullptr;
    }
    ctx->numComponents = ctx->compsInScan = customParams->numComponents;
  }
  if (raw->progressive) {
    ctx->progressiveMode = 1;
    ctx->compress = __zel_jpeg_enc_compress_first_pass;
  } else {
    ctx->compress = __zel_jpeg_enc_compress_data;
  }

  if (!__zel_jpeg_enc_initail_setup(ctx)) {
    __zel_jpeg_enc_release_mem(ctx);
    ZAVROTELV_OsFree(ctx);
    return nullptr;
  }

  EncDestination* d = ctx->dest;
  d->destType = outputDesc->type;
  // File and callback output gathers in a chunk the context owns. For a callback, writeFn and
  // userData are not known here: the driver must set them on dest before encoding starts.
  if (d->destType == ENC_DEST_FILE || d->destType == ENC_DEST_CALLBACK) {
    ctx->chunk = static_cast<uint8_t*>(enc_os_malloc(kEncChunkSize));
    if (!ctx->chunk) {
      zel_SetError(3);
      __zel_jpeg_enc_release_mem(ctx);
      ZAVROTELV_OsFree(ctx);
      return nullptr;
    }
    d->buffer = ctx->chunk;
    d->capacity = kEncChunkSize;
    d->file = outputDesc->file;
  } else {
    // The caller's own block is written directly. A growable one may be moved while encoding, so
    // the driver reads the current address back from dest->buffer.
    d->buffer = outputDesc->buffer;
    d->capacity = outputDesc->size;
  }

  // Runs after the set-up because mcusPerRow comes from the scan geometry; at width 100 with
  // horizontal factor 2 the interval is 7 MCUs. The counter values suit a top strip, and
  // prepare_strip replaces them for a later one.
  if (raw->stripMode) {
    ctx->nextRestartNum = 0;
    ctx->mcuCounter = -1;
    // One MCU row: every MCU-row boundary, where strips are cut, is a
    // restart boundary whatever the width.
    ctx->restartInterval = ctx->mcusPerRow;
  } else if (customParams && customParams->writeDri) {
    // The declared interval is armed too, so the markers match the DRI.
    ctx->nextRestartNum = 0;
    ctx->mcuCounter = -1;
    ctx->restartInterval = ctx->mcusPerRow;
  }
  // The first scan's counting pass started before the interval was known.
  if (ctx->phuff) ctx->phuff->restartsToGo = ctx->restartInterval;
  if (raw->appSegments && raw->appSegments->present) ctx->appStore = raw->appSegments;
  return ctx;
}
