// PNG decode driver and public calls: state creation, chunk walk, fitting
// into the caller's box, placement and quarter-turn steps, then the
// inflater; later calls resume a suspended decode.
#include <cstring>

#include "imgdec/png/png_internal.h"
#include "pelm_os.h"

namespace {

// Start address and steps of the turned, placed output in buf.
void set_output(TELVI_PNGInfo* p, uint8_t* buf) {
  const uint32_t b = png_format_bytes(p->colorFormat);
  p->outPtr = buf;
  if (!b) return;
  const int64_t rw = p->outRowWidth, x = p->outX, y = p->outY, fw = p->outWidth, fh = p->outHeight;
  int64_t pos, ps, rs;
  switch (p->rotation) {
    case 90: pos = y * rw + x + fh - 1; ps = rw; rs = -1; break;
    case 180: pos = (y + fh - 1) * rw + x + fw - 1; ps = -1; rs = -rw; break;
    case 270: pos = (y + fw - 1) * rw + x; ps = -rw; rs = 1; break;
    default: pos = y * rw + x; ps = 1; rs = rw; break;
  }
  p->outPtr = buf + pos * b;
  p->rowStep = static_cast<int32_t>(rs * b);
  p->pixelStep = static_cast<int32_t>(b == 2 ? ps : ps * b);
}

int32_t first_call(TELV_DecInfo* di, int32_t boxW, int32_t boxH) {
  const uint32_t rotation = ((di->options >> 2) & 3) * 90;
  // A box without area has no fitted size to write, and a format the
  // writer has no store for would leave the buffer unwritten.
  if (boxW <= 0 || boxH <= 0 || png_format_bytes(di->outputFormat) == 0) return TELVI_PNG_NO_MEMORY;
  // Row steps are 32-bit byte counts of the caller's rows.
  if (static_cast<uint64_t>(boxW) * 4 >= 0x80000000ull || static_cast<uint64_t>(boxH) * 4 >= 0x80000000ull)
    return TELVI_PNG_NO_MEMORY;
  const uint32_t bw = (rotation == 90 || rotation == 270) ? static_cast<uint32_t>(boxH) : static_cast<uint32_t>(boxW);
  const uint32_t bh = (rotation == 90 || rotation == 270) ? static_cast<uint32_t>(boxW) : static_cast<uint32_t>(boxH);

  auto* p = static_cast<TELVI_PNGInfo*>(png_alloc(sizeof(TELVI_PNGInfo), true));
  if (!p) return TELVI_PNG_NO_MEMORY;
  di->imageDecoder = p;
  p->rotation = rotation;
  p->iterate = di->rowIterate ? 1 : 0;
  auto* r = static_cast<TELVI_PngReadBuffer*>(png_alloc(sizeof(TELVI_PngReadBuffer), true));
  if (!r) return TELVI_PNG_NO_MEMORY;
  p->reader = r;
  TELV_IoStream* s = di->stream;
  r->stream = s;
  r->streamSize = s->size > 0 ? static_cast<uint32_t>(s->size) : 0;
  if (s->kind == TELV_STREAM_MEMORY) {
    if (!s->buffer) return TELVI_PNG_NO_MEMORY;
    r->buffer = static_cast<uint8_t*>(s->buffer);
    r->available = r->streamSize;
  } else {
    if (!(r->buffer = static_cast<uint8_t*>(png_alloc(TELVI_PNG_READ_BUFFER, false)))) return TELVI_PNG_NO_MEMORY;
    if (png_rewind(s) != 0) return TELVI_PNG_NO_MEMORY;
  }
  if (__TELVI_PngParserMain(p, r) != TELVI_PNG_DONE || p->width == 0 || p->height == 0) return TELVI_PNG_NO_MEMORY;

  // Fit (W, H) into (bw, bh), in 64 bits.
  const uint64_t W = p->width, H = p->height;
  const uint64_t m = di->scaleFactor > 0 ? static_cast<uint64_t>(di->scaleFactor) : 1;
  uint64_t fw, fh;
  if ((di->options & 0x700u) == 0x700u) {
    fw = bw;
    fh = bh;
  } else if (W * m <= bw && H * m <= bh) {
    fw = W * m;
    fh = H * m;
    p->oneToOne = m == 1 ? 1 : 0;
  } else if (static_cast<float>(W) / static_cast<float>(bw) >= static_cast<float>(H) / static_cast<float>(bh)) {
    fw = bw;
    fh = H * bw / W;
  } else {
    fw = W * bh / H;
    fh = bh;
  }
  di->outputWidth = static_cast<int32_t>(fw);
  di->outputHeight = static_cast<int32_t>(fh);
  // An image that fits into no whole pixel: the decode is done, nothing
  // written (the fitted size above says so).
  if (fw == 0 || fh == 0) return TELVI_PNG_DONE;
  // Resampling positions are 32-bit products of an image and a fitted side.
  if (!p->oneToOne && ((W + 1) * (fw + 1) >= 0x80000000ull || (H + 1) * (fh + 1) >= 0x80000000ull))
    return TELVI_PNG_NO_MEMORY;

  p->samplePos[0] = static_cast<uint32_t>(W >> 2);
  p->samplePos[1] = static_cast<uint32_t>(H >> 2);
  p->samplePos[2] = static_cast<uint32_t>((3 * W) >> 2);
  p->samplePos[3] = static_cast<uint32_t>(H >> 2);
  p->samplePos[4] = static_cast<uint32_t>(W >> 2);
  p->samplePos[5] = static_cast<uint32_t>((3 * H) >> 2);
  p->samplePos[6] = static_cast<uint32_t>((3 * W) >> 2);
  p->samplePos[7] = static_cast<uint32_t>((3 * H) >> 2);
  std::memset(p->writerWork, 0, sizeof p->writerWork);

  // resizeRowA also holds every row as red, green, blue, alpha bytes for
  // the writer, so interlaced images get it too.
  p->resizeRowA = static_cast<uint32_t*>(png_alloc(W * 4, false));
  if (!p->resizeRowA) return TELVI_PNG_NO_MEMORY;
  if (!p->interlace) {
    p->resizeRowB = static_cast<uint32_t*>(png_alloc(fw * 4, true));
    if (!p->resizeRowB) return TELVI_PNG_NO_MEMORY;
  }
  p->resizeRowC = 0;
  if (!p->oneToOne) {
    p->columnMap = static_cast<uint32_t*>(png_alloc(fw * 4, false));
    if (!p->columnMap) return TELVI_PNG_NO_MEMORY;
    for (uint64_t j = 0; j < fw; ++j) p->columnMap[j] = static_cast<uint32_t>((j * W + (W >> 1)) / fw);
  }

  const uint64_t ow = (rotation == 90 || rotation == 270) ? fh : fw;
  const uint64_t oh = (rotation == 90 || rotation == 270) ? fw : fh;
  if ((di->options & 0x700u) == 0x100u) {
    p->outRowWidth = static_cast<uint32_t>(ow);
    p->outX = p->outY = 0;
  } else {
    p->outRowWidth = static_cast<uint32_t>(boxW);
    p->outX = static_cast<uint32_t>((static_cast<uint64_t>(boxW) - ow) >> 1);
    p->outY = static_cast<uint32_t>((static_cast<uint64_t>(boxH) - oh) >> 1);
  }
  p->colorFormat = di->outputFormat;
  p->outWidth = static_cast<uint32_t>(fw);
  p->outHeight = static_cast<uint32_t>(fh);
  if (p->interlace && (di->options & 0x3000u) == 0x1000u) {
    p->intImage = static_cast<uint32_t*>(png_alloc(fw * fh * 4, true));
    if (!p->intImage) return TELVI_PNG_NO_MEMORY;
    p->useIntImage = 1;
  }
  return 0;
}

}  // namespace

int32_t TELVI_FastImgDecodePng(TELV_DecInfo* di, uint8_t* out, int32_t boxW, int32_t boxH, int32_t rows) {
  if (!di || !di->stream || !out || rows < 0) return TELVI_PNG_READ_FAIL;
  TELVI_PNGInfo* p = png_state(di);
  if (!p) {
    int32_t r = first_call(di, boxW, boxH);
    if (r) {
      TELVI_DestroyDecodePng(di);
      return r;
    }
    p = png_state(di);
  } else {
    p->iterate = di->rowIterate ? 1 : 0;
    p->reader->stream = di->stream;
  }
  // Every call passes the whole output buffer: all rows are placed from
  // the top of the image, full-size and resampled alike.
  set_output(p, out);
  if (rows != 0) p->rowsTarget = p->rowsDone + static_cast<uint32_t>(rows);
  p->rowsAtCallStart = p->rowsDone;
  const uint32_t b = png_format_bytes(p->colorFormat) ? png_format_bytes(p->colorFormat) : 4;
  uint8_t* arg = out + (static_cast<uint64_t>(p->outY) * p->outRowWidth + p->outX) * b;
  uint32_t produced = 0;
  int32_t r;
  const bool memory = di->stream->kind == TELV_STREAM_MEMORY;
  if (p->interlace) {
    if (rows != 0 && rows != di->imageHeight) {
      TELVI_DestroyDecodePng(di);
      return TELVI_PNG_LINE_INTERLACED;
    }
    r = memory ? _TELVI_PngInflateZStreamDataInterlaced(di, &produced, 0, arg, &p->outWidth, &p->outHeight)
               : _TELVI_PngInflateZStreamDataInterlaced_streamming(di, p->reader, &produced, 0, arg, &p->outWidth,
                                                                   &p->outHeight);
  } else {
    r = memory ? _TELVI_PngInflateZStreamData(di, &produced, 0, arg, &p->outWidth, &p->outHeight)
               : _TELVI_PngInflateZStreamData_streamming(di, p->reader, &produced, 0, arg, &p->outWidth,
                                                         &p->outHeight);
  }
  if (r == TELVI_PNG_SUSPENDED) return r;
  if (r == TELVI_PNG_DONE) return r;
  TELVI_DestroyDecodePng(di);
  return r;
}

namespace {

int32_t public_result(TELV_DecInfo* di, int32_t r, bool mayResume) {
  if (r == TELVI_PNG_DONE) return 1;
  if (r == TELVI_PNG_SUSPENDED && mayResume) return 4;
  if (di) TELVI_DestroyDecodePng(di);
  return 0;
}

}  // namespace

int32_t ZAVROTELVI_DecodePNG(TELV_DecInfo* di, uint8_t* out, int32_t boxW, int32_t boxH) {
  if (!di) return 0;
  di->scaleFactor = 1;
  di->rowIterate = 0;
  // One call decodes to the end: no row target from an earlier line call.
  if (TELVI_PNGInfo* p = png_state(di)) p->rowsTarget = 0;
  return public_result(di, TELVI_FastImgDecodePng(di, out, boxW, boxH, 0), false);
}

int32_t ZAVROTELVI_DecodePNGIter(TELV_DecInfo* di, uint8_t* out, int32_t boxW, int32_t boxH) {
  if (!di) return 0;
  di->rowIterate = 1;
  di->scaleFactor = 1;
  return public_result(di, TELVI_FastImgDecodePng(di, out, boxW, boxH, 0), true);
}

int32_t ZAVROTELVI_DecodePNGLine(TELV_DecInfo* di, uint8_t* out, int32_t boxW, int32_t boxH, int32_t rows) {
  if (!di) return 0;
  di->scaleFactor = 1;
  di->rowIterate = 0;
  return public_result(di, TELVI_FastImgDecodePng(di, out, boxW, boxH, rows), true);
}

int32_t ZAVROTELVI_DestroyPNGInfo(TELV_DecInfo* di) { return TELVI_DestroyDecodePng(di); }

int32_t ZAVROTELVI_AbortPNGIter(TELV_DecInfo* di) { return TELVI_DestroyDecodePng(di); }
