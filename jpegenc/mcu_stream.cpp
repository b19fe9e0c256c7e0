// jpegenc/mcu_stream.cpp — the MCU-row streaming calls (one 16-row I420
// band per call into a context made for the whole image) and the coders of
// ready quantised blocks by MCU row or by MCU column.
#include <string.h>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/jpegenc.h"
#include "pelm_jpegenc_mcu.h"
#include "pelm_os.h"

// One MCU row of the column coder: its own growable stream and the
// sequential coder's state between its MCUs.
struct EncColumnStream {
  EncDestination dest;
  uint32_t bitBuffer;
  int32_t bitCount;
  int32_t lastDc[4];
};

namespace {

// Streams start at this size when the caller gives no estimate, and never
// larger than the cap, whatever the estimate.
constexpr uint32_t kColDefaultBytes = 4096;
constexpr uint64_t kColMaxBytes = 1u << 24;

void free_columns(JpegEncInfo* ctx) {
  if (!ctx->colStreams) return;
  for (uint32_t r = 0; r < ctx->totalImcuRows; r++)
    if (ctx->colStreams[r].dest.buffer) ZAVROTELV_OsFree(ctx->colStreams[r].dest.buffer);
  ZAVROTELV_OsFree(ctx->colStreams);
  ctx->colStreams = nullptr;
  if (ctx->colSavedDest) ctx->dest = ctx->colSavedDest;
  ctx->colSavedDest = nullptr;
  ctx->restartInterval = ctx->colSavedInterval;
}

void free_context(JpegEncInfo* ctx) {
  free_columns(ctx);
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
}

// The row step on one band; the band's planes are read where the caller's
// layout puts them.
int32_t process_band(JpegEncInfo* ctx, const uint8_t* band, int32_t* rowsDone) {
  if (!ctx || !band) return 0;
  // Only I420 contexts have the band layout; a finished image takes no more.
  if (ctx->planeFormat != TELV_COLOR_I420 || ctx->progressiveMode || ctx->colStreams) return 0;
  if (ctx->rowsDone >= ctx->imageHeight || ctx->dest->failed) return 0;
  const size_t w = ctx->imageWidth, cw = (w + 1) / 2;
  uint8_t* y = const_cast<uint8_t*>(band);
  ctx->planePtrs[0] = y;
  ctx->planePtrs[1] = y + 16 * w;
  ctx->planePtrs[2] = ctx->planePtrs[1] + 8 * cw;
  const int32_t ok = __zel_jpeg_enc_process_image_data(ctx) && !ctx->dest->failed;
  ctx->rowsDone += 8u * ctx->maxVSamp;
  if (rowsDone) *rowsDone = static_cast<int32_t>(ctx->rowsDone);
  return ok;
}

bool blocks_present(const JpegEncInfo* ctx, int16_t* const* mcu) {
  for (uint32_t b = 0; b < ctx->blocksInMcu; b++)
    if (!mcu[b]) return false;
  return true;
}

}  // namespace

JpegEncInfo* zel_jpeg_enc_mcu_init(const RawInfo* raw, const EncOutputDesc* outputDesc, const int32_t* options,
                                   const EncCustomParams* customParams) {
  if (!outputDesc) return nullptr;
  // A growable block is the library's from here on (growth frees it), so a
  // failed call frees it too rather than leave the caller a stale pointer.
  uint8_t* const callerBlock = outputDesc->type == ENC_DEST_GROWABLE ? outputDesc->buffer : nullptr;
  // The streaming calls write one sequential scan as the bands arrive.
  if (!raw || raw->progressive || raw->stripMode) {
    if (callerBlock) ZAVROTELV_OsFree(callerBlock);
    return nullptr;
  }
  // The bands bring the pixels; the record needs none of its own.
  static uint8_t noPixels[1];
  RawInfo r = *raw;
  if (!r.pixels) r.pixels = noPixels;
  JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&r, outputDesc, options, customParams);
  if (!ctx) {
    if (callerBlock) ZAVROTELV_OsFree(callerBlock);
    return nullptr;
  }
  if (!__zel_jpeg_enc_make_header(ctx)) {
    // The buffer now held (the caller's or a grown one; null after a failed growth).
    if (ctx->dest->destType == ENC_DEST_GROWABLE && ctx->dest->buffer) ZAVROTELV_OsFree(ctx->dest->buffer);
    free_context(ctx);
    return nullptr;
  }
  return ctx;
}

int32_t zel_jpeg_enc_muc_process(JpegEncInfo* ctx, const uint8_t* band, int32_t* rowsDone) {
  return process_band(ctx, band, rowsDone);
}

int32_t zel_jpeg_enc_col_muc_process(JpegEncInfo* ctx, const uint8_t* band, int32_t* rowsDone) {
  return process_band(ctx, band, rowsDone);
}

void zel_jpeg_enc_mcu__get_encdata(JpegEncInfo* ctx, uint8_t** buffer, uint32_t* used) {
  if (!ctx) return;
  if (buffer) *buffer = ctx->dest->buffer;
  if (used) *used = ctx->dest->used;
}

void zel_jpeg_enc_mcu_finish(JpegEncInfo* ctx, uint8_t** buffer, uint32_t* size) {
  if (!ctx) return;
  // A column coder left open is joined first so its rows are not lost.
  if (ctx->colStreams) __zel_jpeg_enc_col_encoder_finish(ctx);
  const bool complete = ctx->rowsDone >= ctx->imageHeight;
  const int32_t ok = __zel_jpeg_enc_make_end_mark(ctx);
  if (buffer) *buffer = ctx->dest->buffer;
  if (size) *size = ok && complete ? ctx->dest->totalWritten : 0;
  free_context(ctx);
}

int32_t __zel_jpeg_enc_entroy_encoder(JpegEncInfo* ctx, int16_t* const* blocks, int32_t* rowsDone) {
  if (!ctx || !blocks || ctx->progressiveMode || ctx->colStreams) return 0;
  if (ctx->rowsDone >= ctx->imageHeight || ctx->dest->failed) return 0;
  EncCoefState* cs = ctx->coefState;
  for (uint32_t y = cs->rowOffset; y < cs->mcuRowsPerImcu; y++) {
    for (uint32_t col = cs->resumeColumn; col < ctx->mcusPerRow; col++) {
      int16_t* const* mcu = blocks + kEncMaxBlocksInMcu * (static_cast<size_t>(y) * ctx->mcusPerRow + col);
      if (!blocks_present(ctx, mcu) || !__zel_jpeg_enc_encode_1mcu_blk(ctx, mcu)) {
        cs->rowOffset = y;
        cs->resumeColumn = col;
        return 0;
      }
    }
    cs->resumeColumn = 0;
  }
  cs->imcuRow++;
  __zel_jpeg_enc_setup_imcu(ctx);
  ctx->rowsDone += 8u * ctx->maxVSamp;
  if (rowsDone) *rowsDone = static_cast<int32_t>(ctx->rowsDone);
  return 1;
}

int32_t __OvranteJpegEncEntroyEncoder(JpegEncInfo* ctx, int16_t* const* blocks, int32_t* rowsDone) {
  return __zel_jpeg_enc_entroy_encoder(ctx, blocks, rowsDone);
}

int32_t __zel_jpeg_enc_col_encoder_init(JpegEncInfo* ctx) {
  if (!ctx || ctx->colStreams || ctx->progressiveMode || ctx->rowsDone != 0) return 0;
  // The joined streams carry a marker after every MCU row: only a header
  // that announced that interval makes them one valid scan.
  if (ctx->restartInterval == 0 || ctx->restartInterval != ctx->mcusPerRow || ctx->mcuCounter != -1) return 0;
  const uint64_t e = ctx->hasCustomParams ? ctx->customParams->streamBytes : 0;
  const uint64_t rows = ctx->mcuRowsInScan ? ctx->mcuRowsInScan : 1;
  uint64_t c = (rows + (e * 10) / 8 - 1) / rows;
  if (c < 128u * ctx->blocksInMcu) c = kColDefaultBytes;
  if (c > kColMaxBytes) c = kColMaxBytes;
  const uint32_t n = ctx->totalImcuRows;
  EncColumnStream* s = static_cast<EncColumnStream*>(enc_os_malloc(sizeof(EncColumnStream) * n));
  if (!s) return zel_SetError(3), 0;
  memset(s, 0, sizeof(EncColumnStream) * n);
  for (uint32_t r = 0; r < n; r++) {
    s[r].dest.destType = ENC_DEST_GROWABLE;
    s[r].dest.capacity = static_cast<uint32_t>(c);
    s[r].dest.buffer = static_cast<uint8_t*>(enc_os_malloc(static_cast<size_t>(c)));
    if (!s[r].dest.buffer) {
      for (uint32_t k = 0; k < r; k++) ZAVROTELV_OsFree(s[k].dest.buffer);
      ZAVROTELV_OsFree(s);
      return zel_SetError(3), 0;
    }
  }
  ctx->colStreams = s;
  ctx->colSavedDest = ctx->dest;
  ctx->colDone = 0;
  ctx->colColumn = 0;
  // Markers go between the streams when they are joined, not into them.
  ctx->colSavedInterval = ctx->restartInterval;
  ctx->restartInterval = 0;
  return 1;
}

int32_t __zel_jpeg_enc_col_entroy_encoder(JpegEncInfo* ctx, int16_t* const* blocks, int32_t* columnsDone) {
  if (!ctx || !blocks || !ctx->colStreams || ctx->colColumn >= ctx->mcusPerRow) return 0;
  EncEntropyState* es = ctx->entropyState;
  for (uint32_t r = 0; r < ctx->totalImcuRows; r++) {
    EncColumnStream* s = &ctx->colStreams[r];
    int16_t* const* mcu = blocks + kEncMaxBlocksInMcu * static_cast<size_t>(r);
    if (!blocks_present(ctx, mcu)) {
      ctx->dest = ctx->colSavedDest;
      return 0;
    }
    ctx->dest = &s->dest;
    es->bitBuffer = s->bitBuffer;
    es->bitCount = s->bitCount;
    memcpy(es->lastDc, s->lastDc, sizeof s->lastDc);
    const int32_t ok = __zel_jpeg_enc_encode_1mcu_blk(ctx, mcu);
    s->bitBuffer = es->bitBuffer;
    s->bitCount = es->bitCount;
    memcpy(s->lastDc, es->lastDc, sizeof s->lastDc);
    if (!ok) {
      ctx->dest = ctx->colSavedDest;
      return 0;
    }
  }
  ctx->dest = ctx->colSavedDest;
  es->bitBuffer = 0;
  es->bitCount = 0;
  ctx->colColumn++;
  ctx->colDone += 8u * ctx->maxHSamp;
  if (columnsDone) *columnsDone = static_cast<int32_t>(ctx->colDone);
  return 1;
}

int32_t __zel_jpeg_enc_col_encoder_finish(JpegEncInfo* ctx) {
  if (!ctx || !ctx->colStreams) return 1;
  EncEntropyState* es = ctx->entropyState;
  int32_t ok = 1;
  for (uint32_t r = 0; r < ctx->totalImcuRows && ok; r++) {
    EncColumnStream* s = &ctx->colStreams[r];
    ctx->dest = &s->dest;
    es->bitBuffer = s->bitBuffer;
    es->bitCount = s->bitCount;
    ok = enc_dest_reserve(ctx, 2) && __zel_jpeg_enc_finish_compression(ctx);
  }
  ctx->dest = ctx->colSavedDest;
  es->bitBuffer = 0;
  es->bitCount = 0;
  for (uint32_t r = 0; r < ctx->totalImcuRows && ok; r++) {
    const EncDestination* sd = &ctx->colStreams[r].dest;
    ok = !sd->failed && enc_dest_put(ctx, sd->buffer, sd->used);
    if (ok && r + 1 < ctx->totalImcuRows) {
      const uint8_t rst[2] = {0xFF, static_cast<uint8_t>(0xD0 + (r & 7))};
      ok = enc_dest_put(ctx, rst, 2);
    }
  }
  // Only a whole image makes a valid scan; anything less is a failure.
  if (ctx->colColumn != ctx->mcusPerRow) ok = 0;
  if (ok) ctx->rowsDone = ctx->imageHeight;
  else ctx->dest->failed = 1;
  free_columns(ctx);
  return ok;
}
