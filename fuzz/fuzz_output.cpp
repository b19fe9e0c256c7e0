// Fuzz target: the YCbCr output converters over random geometries (full
// size, shrinking, enlarging, cover-fit crops, quarter turns, full-size
// windows) on a hand-built decoder state, each source row and the output
// buffer allocated at exactly the size the decoder gives them; then the
// in-place buffer turns over an image of exactly its format's size.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/output.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegdec.h"

namespace {

struct Cursor {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
};

bool packed(int32_t f) { return f == 1 || f == 5 || f == 7 || f == 8; }

// Bytes of a bw x bh buffer in each output layout, as a caller sizes it.
size_t layout_bytes(int32_t f, int64_t bw, int64_t bh) {
  const size_t n = static_cast<size_t>(bw * bh), w2 = static_cast<size_t>((bw + 1) / 2),
               h2 = static_cast<size_t>((bh + 1) / 2);
  switch (f) {
    case 1: return 3 * n;
    case 5: case 7: case 8: return 4 * n;
    case 2: return n + 2 * w2 * h2;
    case 3: return n + 2 * w2 * static_cast<size_t>(bh);
    case 14: return n + 2 * static_cast<size_t>(bw) * h2;
    case 15: return 3 * n;
    case 17: return static_cast<size_t>((2 * bw + 3) & ~3) * static_cast<size_t>(bh);
    case 18: case 19: return n + static_cast<size_t>((bw + 1) & ~1) * h2;
    default: return 0;  // not written
  }
}

// Output pointers and steps of a bw x bh buffer at P for an ow x oh image.
void place(TELVJ_DecoderInfo* s, uint8_t* P, int32_t f, int64_t bw, int64_t bh, int64_t ow, int64_t oh,
           int32_t rot) {
  s->outPlane0 = P;
  s->outPlane1 = s->outPlane2 = s->outPlane3 = nullptr;
  if (packed(f)) {
    const int32_t B = f == 1 ? 3 : 4;
    const int64_t S = bw;
    switch (rot) {
      case 4: s->outPlane0 = P + (oh - 1) * B, s->pixelStep = static_cast<int32_t>(S * B), s->rowStep = -B; break;
      case 8:
        s->outPlane0 = P + (ow - 1 + (oh - 1) * S) * B, s->pixelStep = -B, s->rowStep = static_cast<int32_t>(-S * B);
        break;
      case 12: s->outPlane0 = P + (ow - 1) * S * B, s->pixelStep = static_cast<int32_t>(-S * B), s->rowStep = B; break;
      default: s->pixelStep = B, s->rowStep = static_cast<int32_t>(S * B); break;
    }
    return;
  }
  const int64_t n = bw * bh, w2 = (bw + 1) / 2, h2 = (bh + 1) / 2;
  s->pixelStep = 1;
  s->rowStep = static_cast<int32_t>(bw);
  switch (f) {
    case 2: s->outPlane2 = P + n, s->outPlane1 = P + n + w2 * h2; break;
    case 3: s->outPlane2 = P + n, s->outPlane1 = P + n + w2 * bh; break;
    case 14: s->outPlane2 = P + n, s->outPlane1 = P + n + bw * h2; break;
    case 15: s->outPlane2 = P + n, s->outPlane1 = P + 2 * n; break;
    case 17: s->outPlane2 = P + 1, s->outPlane1 = P + 3; break;
    case 18: case 19: s->outPlane2 = P + n, s->outPlane1 = P + n + 1; break;
    default: s->outPlane0 = nullptr; break;
  }
}

const int32_t kFormats[] = {1, 5, 7, 8, 2, 3, 14, 15, 17, 18, 19, 0, 4, 9};

struct Rows {
  uint8_t** ptr[3] = {nullptr, nullptr, nullptr};
  int32_t count = 0;
  bool make(Cursor* c, int32_t rows, int32_t width) {
    count = rows;
    for (int k = 0; k < 3; ++k) {
      ptr[k] = static_cast<uint8_t**>(calloc(static_cast<size_t>(rows), sizeof(uint8_t*)));
      if (!ptr[k]) return false;
      for (int32_t r = 0; r < rows; ++r) {
        ptr[k][r] = static_cast<uint8_t*>(malloc(static_cast<size_t>(width)));
        if (!ptr[k][r]) return false;
        for (int32_t x = 0; x < width; ++x) ptr[k][r][x] = c->n ? c->byte() : static_cast<uint8_t>(x * 29 + r);
      }
    }
    return true;
  }
  ~Rows() {
    for (auto& p : ptr) {
      if (!p) continue;
      for (int32_t r = 0; r < count; ++r) free(p[r]);
      free(p);
    }
  }
};

// Feeds the rows in groups as the row-group step does: a converter that
// leaves rowPending set is called again with the same rows.
void drive(TELVJ_DecoderInfo* s, TELVJ_Upsampler* up, TELVJ_ConverterFn conv, const Rows& rows, int32_t group) {
  for (int32_t y0 = 0; y0 < rows.count; y0 += group) {
    const int32_t n = group < rows.count - y0 ? group : rows.count - y0;
    for (int c = 0; c < 3; ++c) up->colorBuf[c] = rows.ptr[c] + y0;
    up->nextRowOut = 0;
    s->rowPending = 1;
    for (int calls = 0; s->outputEndRow > s->outputRow && calls < 64; ++calls) {
      conv(s, nullptr, n);
      if (!s->rowPending) break;
    }
    s->scaledRow = static_cast<uint16_t>(s->scaledRow + n);
  }
}

void run_converters(Cursor* c) {
  const int32_t W = 1 + c->byte() % 48, H = 1 + c->byte() % 48;
  const uint8_t shape = c->byte();
  const int32_t f = kFormats[c->byte() % (sizeof kFormats / sizeof kFormats[0])];
  const uint8_t opts = c->byte();
  const int32_t group = 1 + (opts & 3);
  const int32_t mode = (opts >> 2) & 3;
  const bool window = (opts >> 4) & 1;
  const bool cover = (opts >> 5) & 1;
  const int32_t rot = packed(f) && !window ? 4 * ((opts >> 6) & 3) : 0;

  // Decoded size: the scaled size, or any other up to 64 on each axis.
  int32_t ow = W, oh = H;
  if (shape & 1) ow = 1 + c->byte() % 64;
  if (shape & 2) oh = 1 + c->byte() % 64;

  TELVJ_DecoderInfo* s = static_cast<TELVJ_DecoderInfo*>(calloc(1, sizeof(TELVJ_DecoderInfo)));
  TELV_DecInfo* d = static_cast<TELV_DecInfo*>(calloc(1, sizeof(TELV_DecInfo)));
  TELVJ_Upsampler up;
  memset(&up, 0, sizeof up);
  uint32_t* acc0 = nullptr;
  uint32_t* acc1 = nullptr;
  uint8_t* buf = nullptr;
  uint8_t* table = nullptr;
  Rows rows;
  if (!s || !d) goto done;
  s->decInfo = d;
  s->upsampler = &up;
  s->colorSpace = TELVJ_CS_YCBCR;
  // The clamp table in its own block of exactly its size.
  table = static_cast<uint8_t*>(malloc(TELVJ_RANGE_LIMIT_BYTES));
  if (!table) goto done;
  memcpy(table, TELVJ_DefaultRangeLimit() - TELVJ_RANGE_LIMIT_OFFSET, TELVJ_RANGE_LIMIT_BYTES);
  s->rangeLimit = table + TELVJ_RANGE_LIMIT_OFFSET;
  s->scaledWidth = static_cast<uint16_t>(W);
  s->scaledHeight = static_cast<uint16_t>(H);
  s->decodedWidth = ow;
  s->decodedHeight = oh;
  s->oneToOne = ow == W && oh == H;
  s->decodeMode = mode;
  s->outputFormat = static_cast<TELV_ColorFormat>(f);
  s->rotation = rot;
  s->cropScaledWidth = W;
  s->rowLimit = H;
  s->cropOutputWidth = ow;
  s->cropOutputHeight = oh;
  s->outputEndRow = oh + 1;

  {
    int64_t bw, bh;  // the caller's buffer
    if (window) {
      // A full-size window.
      s->oneToOne = 1;
      ow = W, oh = H;
      s->decodedWidth = ow, s->decodedHeight = oh;
      s->cropOutputWidth = ow, s->cropOutputHeight = oh, s->outputEndRow = oh + 1;
      const int32_t px = c->byte() % W;
      const int32_t pw = 1 + c->byte() % (W - px);
      const int32_t first = c->byte() % H;
      const int32_t pr = 1 + c->byte() % (H - first);
      // Sample rows start at the window's MCU column rounded down to four
      // MCUs; each holds whole MCUs in a row of 32-byte multiples.
      const int32_t mcuW = (opts & 0x80) ? 16 : 8;
      const int32_t origin = px / mcuW / 4 * 4 * mcuW;
      const int32_t rowBytes = ((W + mcuW - 1) / mcuW * mcuW + 31) & ~31;
      d->partial = 1;
      d->partialX = px;
      d->partialWidth = pw;
      d->partialFirstRow = first;
      d->partialRows = pr;
      s->columnMaskIndex = mcuW == 16 ? 16 : 17;
      d->sampleSize = 1;
      bw = pw, bh = pr;
      if (!rows.make(c, H, rowBytes - origin)) goto done;
    } else {
      s->oneToOne = s->oneToOne && !(shape & 4);
      bw = ow, bh = oh;
      if (cover && ow > 1 && oh > 1) {
        // Cover fit: keep the centred box, as the geometry set-up crops it.
        const int32_t rw = 1 + c->byte() % ow, rh = 1 + c->byte() % oh;
        if (rw < ow) {
          s->cropOutputWidth = rw;
          s->cropScaledWidth = static_cast<int32_t>((static_cast<int64_t>(W) * rw + ow - 1) / ow);
          s->skipColumns = (W - s->cropScaledWidth) >> 1;
        }
        if (rh < oh) {
          s->cropOutputHeight = rh;
          s->rowLimit = static_cast<int32_t>((static_cast<int64_t>(H) * rh + oh - 1) / oh);
          s->skipRows = (H - s->rowLimit) >> 1;
        }
        bw = rw, bh = rh;
      }
      if (rot == 4 || rot == 12) {
        const int64_t t = bw;
        bw = bh, bh = t;
      }
      if (!rows.make(c, H, W)) goto done;
    }
    s->requestedWidth = static_cast<int32_t>(bw);
    s->requestedHeight = static_cast<int32_t>(bh);

    TELVJ_ConverterFn conv = TELVJ_ChooseYcbcrConverter(s);
    if (!conv) goto done;
    if (!s->oneToOne) {
      // One spare cell, as the set-up allocates them.
      acc0 = static_cast<uint32_t*>(calloc(static_cast<size_t>(ow) + 1, 4));
      acc1 = static_cast<uint32_t*>(calloc(static_cast<size_t>(ow) + 1, 4));
      if (!acc0 || !acc1) goto done;
      s->accumRow0 = acc0;
      s->accumRow1 = acc1;
    }
    const size_t bytes = layout_bytes(f, bw, bh);
    buf = static_cast<uint8_t*>(malloc(bytes ? bytes : 1));
    if (!buf) goto done;
    const int64_t w = s->cropOutputWidth, h = s->cropOutputHeight;
    place(s, bytes ? buf : nullptr, f, bw, bh, window ? bw : w, window ? bh : h, rot);
    drive(s, &up, conv, rows, group);
    if (s->outputRow > s->outputEndRow) abort();
  }

done:
  free(buf);
  free(table);
  free(acc0);
  free(acc1);
  free(s);
  free(d);
}

size_t turn_bytes(int32_t f, size_t w, size_t h) {
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2, n = w * h;
  switch (f) {
    case 1: return 3 * n;
    case 5: case 7: case 8: return 4 * n;
    case 2: case 18: case 19: return n + 2 * cw * ch;
    default: return 1;
  }
}

void run_turns(Cursor* c) {
  static const int32_t kTurnFormats[] = {1, 5, 7, 8, 2, 18, 19, 0, 9, 3, 15};
  const int32_t f = kTurnFormats[c->byte() % (sizeof kTurnFormats / sizeof kTurnFormats[0])];
  const int32_t w = c->byte() % 40, h = c->byte() % 40;  // 0 included
  const uint8_t which = c->byte() % 3;
  const size_t n = turn_bytes(f, static_cast<size_t>(w), static_cast<size_t>(h));
  uint8_t* b = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (!b) return;
  for (size_t i = 0; i < n; ++i) b[i] = c->byte();
  const TELV_ColorFormat fmt = static_cast<TELV_ColorFormat>(f);
  if (which == 0) TELVJ_RotateImage90(b, w, h, fmt);
  else if (which == 1) TELVJ_RotateImage180(b, w, h, fmt);
  else TELVJ_RotateImage270(b, w, h, fmt);
  free(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  Cursor c = {data, size};
  if (c.byte() & 1) run_turns(&c);
  else run_converters(&c);
  return 0;
}
