// jpegenc/drivers.cpp — the single-image encode drivers (growable buffer,
// file, write callback, caller descriptors), strips of a larger image, and
// the two stream ends.
#include <string.h>

#include "jpegenc/codec_error.h"
#include "jpegenc/enc_alloc.h"
#include "jpegenc/jpegenc.h"
#include "jpegenc/progressive.h"
#include "pelm_os.h"
#include "platform/file_replace.h"

void enc_strip_plane_pointers(JpegEncInfo* ctx, const RawInfo* raw, size_t r) {
  const size_t w = ctx->imageWidth, H = static_cast<size_t>(raw->fullHeight);
  // The chroma row that holds luma row r is r / 2 (a top strip may start on
  // an odd row; rounding up would start one chroma row low, past the plane
  // for a strip on the last row).
  const size_t cw = (w + 1) >> 1, ch = (H + 1) >> 1, cr = r >> 1;
  uint8_t* base = raw->pixels;
  uint8_t** p = ctx->planePtrs;
  switch (ctx->planeFormat) {
    case 2: p[0] = base + r * w; p[1] = base + H * w + cr * cw; p[2] = base + H * w + ch * cw + cr * cw; break;
    case 3: p[0] = base + r * w; p[1] = base + H * w + r * cw; p[2] = base + H * w + H * cw + r * cw; break;
    case 14: p[0] = base + r * w; p[1] = base + H * w + cr * w; p[2] = base + H * w + ch * w + cr * w; break;
    case 15: p[0] = base + r * w; p[1] = base + H * w + r * w; p[2] = base + 2 * H * w + r * w; break;
    case 17: {
      const size_t s = 2 * w + ((2 * w) % 4);
      p[0] = base + r * s; p[1] = p[0] + 1; p[2] = p[0] + 3;
      break;
    }
    case 18: case 19: {
      // Semi-planar strips read their own rows of both planes too.
      uint8_t* uv = base + H * w + cr * 2 * cw;
      p[0] = base + r * w;
      p[1] = ctx->planeFormat == 19 ? uv : uv + 1;
      p[2] = ctx->planeFormat == 19 ? uv + 1 : uv;
      break;
    }
    case 20: case 21: {
      // Four full planes, each at its component's own size.
      uint8_t* plane = base;
      for (uint32_t c = 0; c < 4; c++) {
        const EncComponentInfo* ci = &ctx->compInfo[c];
        const size_t pw = (w * ci->hSamp + ctx->maxHSamp - 1) / ctx->maxHSamp;
        const size_t ph = (H * ci->vSamp + ctx->maxVSamp - 1) / ctx->maxVSamp;
        p[c] = plane + (r * ci->vSamp / ctx->maxVSamp) * pw;
        plane += pw * ph;
      }
      break;
    }
    default: break;
  }
}

namespace {

int32_t end_stream(JpegEncInfo* ctx, bool withEoi) {
  EncDestination* d = ctx->dest;
  if (d->failed) return 0;
  const bool skip = ctx->gatherOnly && !ctx->progressiveMode;
  if (d->used + 10 > d->capacity) {
    if (d->destType == ENC_DEST_GROWABLE) {
      d->buffer = zel_jpeg_enc_realloc(d->buffer, d->capacity, 10);
      if (!d->buffer) {
        d->failed = 1;
        d->capacity = d->used = 0;
        return 0;
      }
      d->totalWritten = d->used;
      d->capacity += 10;
    } else if (d->destType == ENC_DEST_FILE || d->destType == ENC_DEST_CALLBACK) {
      if (!__zel_jpeg_enc_flush_buffer(ctx, d)) return 0;
    } else if (d->capacity < d->used ||
               d->capacity - d->used < enc_padding_bytes(ctx) + (withEoi && !skip ? 2u : 0u)) {
      d->failed = 1;  // a fixed buffer without room for the padding and EOI
      return 0;
    }
  }
  if (!skip || !withEoi) __zel_jpeg_enc_finish_compression(ctx);
  if (!skip && withEoi) {
    d->buffer[d->used++] = 0xFF;
    d->buffer[d->used++] = 0xD9;
  }
  if (d->destType == ENC_DEST_GROWABLE || d->destType == ENC_DEST_FIXED) {
    d->totalWritten = d->used;
  } else if (d->destType == ENC_DEST_FILE || d->destType == ENC_DEST_CALLBACK) {
    __zel_jpeg_enc_flush_buffer(ctx, d);
    ZAVROTELV_OsFree(ctx->chunk);
    ctx->chunk = nullptr;
    d->buffer = nullptr;
  }
  return d->failed ? 0 : 1;
}

void free_context(JpegEncInfo* ctx) {
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
}

// Strip fields must name rows inside the whole image, and a strip after the
// top one must begin where the unbroken stream has a restart marker.
bool prepare_strip(JpegEncInfo* ctx, const RawInfo* raw) {
  if (!enc_strip_rows_ok(raw)) return false;
  enc_strip_plane_pointers(ctx, raw, static_cast<size_t>(raw->stripFirstRow));
  if (raw->notFirstStrip) {
    const uint32_t rowsPerMcu = 8u * ctx->maxVSamp;
    const uint32_t first = static_cast<uint32_t>(raw->stripFirstRow);
    if (first == 0 || first % rowsPerMcu != 0 || ctx->restartInterval == 0) return false;
    const uint64_t before = static_cast<uint64_t>(first / rowsPerMcu) * ctx->mcusPerRow;
    if (before % ctx->restartInterval != 0) return false;
    ctx->mcuCounter = 0;
    ctx->nextRestartNum = static_cast<uint32_t>((before / ctx->restartInterval - 1) % 8);
  }
  return true;
}

// Header, rows and stream end of one context. strips: the buffer driver's
// handling of strip records.
int32_t run_encode(JpegEncInfo* ctx, const RawInfo* raw, bool strips) {
  int32_t ok = 1;
  const bool stripMode = strips && raw->stripMode;
  if (stripMode) {
    if (!prepare_strip(ctx, raw)) return 0;
    if (!raw->notFirstStrip) {
      const uint32_t stripHeight = ctx->imageHeight;
      ctx->imageHeight = static_cast<uint32_t>(raw->fullHeight);
      ok = __zel_jpeg_enc_make_header(ctx);
      ctx->imageHeight = stripHeight;
    }
  } else if (ctx->progressiveMode) {
    // The tables and frame follow scan by scan (the passes write them).
    ok = enc_write_app_segments(ctx);
  } else {
    ok = __zel_jpeg_enc_make_header(ctx);
  }
  while (ok && ctx->rowsDone < ctx->imageHeight) {
    ok = __zel_jpeg_enc_process_image_data(ctx) && !ctx->dest->failed;
    ctx->rowsDone += 8u * ctx->maxVSamp;
  }
  if (ok && ctx->progressiveMode) ok = enc_prog_run_passes(ctx);
  if (!ok) return 0;
  if (stripMode && raw->notLastStrip) return __zel_jpeg_enc_make_without_end_mark(ctx);
  return __zel_jpeg_enc_make_end_mark(ctx);
}

// Encodes into a memory buffer (growable or fixed). On success *out and
// *length are the final block and the stream length; on failure *out is the
// block still live (possibly null) and the result 0.
int32_t encode_to_memory(RawInfo* raw, uint32_t type, uint8_t* buffer, uint32_t capacity, const int32_t* options,
                         bool strips, uint8_t** out, uint32_t* length) {
  *out = buffer;
  *length = 0;
  if (!buffer || !options) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!enc_public_raw_ok(raw, strips, false)) return 0;
  // This encoder has no coefficient output.
  if (strips && raw->layoutFormat == TELV_COLOR_DCT) {
    enc_set_codec_error(TELV_ENC_ERR_FORMAT);
    return 0;
  }
  const EncOutputDesc desc = {type, nullptr, buffer, capacity};
  JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(raw, &desc, options, nullptr);
  if (!ctx) return 0;
  int32_t ok = run_encode(ctx, raw, strips);
  *out = ctx->dest->buffer;
  if (ok && ctx->dest->totalWritten > 0x7FFFFFFFu) ok = 0;
  if (ok) *length = ctx->dest->totalWritten;
  free_context(ctx);
  return ok;
}

int32_t encode_to_file(RawInfo* raw, FILE* file, const int32_t* options) {
  if (!options) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!enc_public_raw_ok(raw, false, false)) return 0;
  const EncOutputDesc desc = {ENC_DEST_FILE, file, nullptr, 0};
  JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(raw, &desc, options, nullptr);
  if (!ctx) return 0;
  const int32_t ok = run_encode(ctx, raw, false);
  free_context(ctx);
  return ok;
}

// A missing argument of a public call: 0 with error 15.
int32_t missing_argument() {
  enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
  return 0;
}

}  // namespace

bool enc_strip_rows_ok(const RawInfo* raw) {
  return raw->stripFirstRow >= 0 && raw->fullHeight >= 1 && raw->fullHeight <= kEncMaxDimension &&
         static_cast<int64_t>(raw->stripFirstRow) + raw->height <= raw->fullHeight;
}

bool enc_public_raw_ok(const RawInfo* raw, bool strips, bool pelm) {
  uint32_t code = 0;
  if (!raw || !raw->pixels) {
    code = TELV_ENC_ERR_ARGUMENT;
  } else if (raw->width < 1 || raw->height < 1 || raw->width > kEncMaxDimension || raw->height > kEncMaxDimension) {
    code = TELV_ENC_ERR_SIZE;
  } else if (!enc_format_has_reader(raw->colorFormat) &&
             !(pelm && (raw->colorFormat == TELV_COLOR_DCT || raw->colorFormat == TELV_COLOR_CMYK ||
                        raw->colorFormat == TELV_COLOR_YCCK))) {
    code = TELV_ENC_ERR_FORMAT;
  } else if (raw->stripMode && raw->progressive) {
    code = TELV_ENC_ERR_FORMAT;
  } else if (strips && raw->stripMode && !enc_strip_rows_ok(raw)) {
    code = TELV_ENC_ERR_SIZE;
  }
  if (code) enc_set_codec_error(code);
  return code == 0;
}

int32_t __zel_jpeg_enc_make_end_mark(JpegEncInfo* ctx) { return end_stream(ctx, true); }

int32_t __zel_jpeg_enc_make_without_end_mark(JpegEncInfo* ctx) { return end_stream(ctx, false); }

int32_t zel_enc_jpeg_to_buffer_ex(RawInfo* raw, uint8_t** buf, int32_t* size, const int32_t* options) {
  if (!buf || !size) return missing_argument();
  uint8_t* out = nullptr;
  uint32_t length = 0;
  const uint32_t capacity = *size > 0 ? static_cast<uint32_t>(*size) : 0;
  const int32_t ok = encode_to_memory(raw, ENC_DEST_GROWABLE, *buf, capacity, options, true, &out, &length);
  if (ok) {
    *buf = out;
    *size = static_cast<int32_t>(length);
    return 1;
  }
  // The caller is left holding no block: whatever is still live is freed.
  if (out) ZAVROTELV_OsFree(out);
  *buf = nullptr;
  *size = 0;
  return 0;
}

int32_t zel_enc_jpeg_to_buffer(RawInfo* raw, uint8_t** buf, int32_t* size, int32_t quality) {
  if (!buf || !size) return missing_argument();
  const int32_t options[3] = {quality, 0, 0};
  if (*size < 2048) {
    uint8_t* grown = static_cast<uint8_t*>(enc_os_realloc(*buf, 2048));
    if (!grown) {
      if (*buf) ZAVROTELV_OsFree(*buf);
      *buf = nullptr;
      *size = 0;
      return 0;
    }
    *buf = grown;
    *size = 2048;
  }
  return zel_enc_jpeg_to_buffer_ex(raw, buf, size, options);
}

int32_t zel_enc_jpeg_to_file_ex(RawInfo* raw, const char* path, const int32_t* options) {
  if (!path || !options) return missing_argument();
  // Checked before the destination is created or replaced.
  if (!enc_public_raw_ok(raw, false, false)) return 0;
  PelmFileReplace out;
  if (!pelm_replace_begin(&out, path)) return 0;
  const int32_t ok = encode_to_file(raw, out.file, options);
  return pelm_replace_finish(&out, ok == 1);
}

int32_t zel_enc_jpeg_to_file(RawInfo* raw, const char* path, int32_t quality) {
  const int32_t options[3] = {quality, 0, 0};
  return zel_enc_jpeg_to_file_ex(raw, path, options);
}

int32_t zel_enc_jpeg_to_stream_ex(RawInfo* raw, EncWriteFn writeFn, const int32_t* options, void* userData) {
  if (!writeFn || !options) return missing_argument();
  if (!enc_public_raw_ok(raw, false, false)) return 0;
  const EncOutputDesc desc = {ENC_DEST_CALLBACK, nullptr, nullptr, 0};
  JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(raw, &desc, options, nullptr);
  if (!ctx) return 0;
  ctx->dest->writeFn = writeFn;
  ctx->dest->userData = userData;
  const int32_t ok = run_encode(ctx, raw, false);
  free_context(ctx);
  return ok;
}

int32_t zel_enc_jpeg_to_stream(RawInfo* raw, EncWriteFn writeFn, int32_t quality, void* userData) {
  if (!writeFn || !userData) return missing_argument();
  const int32_t options[3] = {quality, 0, 0};
  return zel_enc_jpeg_to_stream_ex(raw, writeFn, options, userData);
}

int32_t zel_enc_jpeg_to_buffer_ex_full_buffer(RawInfo* raw, EncOutputDesc* desc, const int32_t* options) {
  if (!desc) return missing_argument();
  uint8_t* const original = desc->buffer;
  const uint32_t type = desc->type == ENC_DEST_GROWABLE ? ENC_DEST_GROWABLE : ENC_DEST_FIXED;
  uint8_t* out = nullptr;
  uint32_t length = 0;
  if (encode_to_memory(raw, type, original, desc->size, options, false, &out, &length)) {
    desc->buffer = out;
    desc->size = length;
    return 1;
  }
  if (out != original) {
    // The caller's block was replaced by a grown one (and freed): drop that too.
    if (out) ZAVROTELV_OsFree(out);
    desc->buffer = nullptr;
    desc->size = 0;
  }
  return 0;
}

int32_t zel_enc_jpeg_to_buffer_full_buffer(RawInfo* raw, EncOutputDesc* desc, int32_t quality) {
  const int32_t options[3] = {quality, 0, 0};
  return zel_enc_jpeg_to_buffer_ex_full_buffer(raw, desc, options);
}

int32_t zel_enc_jpeg_to_file_ex_full_buffer(RawInfo* raw, EncOutputDesc* desc, const int32_t* options) {
  if (!desc || !desc->file) return missing_argument();
  const int32_t ok = encode_to_file(raw, desc->file, options);
  const int32_t closed = ZAVROTELV_OsFclose(desc->file) == 0;
  return ok && closed ? 1 : 0;
}

int32_t zel_enc_jpeg_to_file_full_buffer(RawInfo* raw, EncOutputDesc* desc, int32_t quality) {
  const int32_t options[3] = {quality, 0, 0};
  return zel_enc_jpeg_to_file_ex_full_buffer(raw, desc, options);
}
