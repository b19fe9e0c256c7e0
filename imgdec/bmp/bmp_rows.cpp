// BMP row decoding: the bounded byte source over memory, files and
// callbacks, run-length expansion, and the batch walk that writes rows 1:1 or
// resamples them by four-sample sums, for both storage orders.
#include "imgdec/bmp/bmp_internal.h"
#include "pelm_os.h"

namespace bmp {

bool Source::seek(int64_t offset) {
  if (offset < 0) return false;
  if (mem) {
    memPos = offset;
    return true;
  }
  if (offset >= bufPos && offset <= bufPos + len) {
    off = static_cast<int32_t>(offset - bufPos);
    return true;
  }
  if (!seek_abs(stream, offset)) return false;
  bufPos = offset;
  len = off = 0;
  return true;
}

const uint8_t* Source::peek(int32_t n) {
  if (n < 0) return nullptr;
  if (mem) return memPos + n <= memSize ? mem + memPos : nullptr;
  if (len - off >= n) return buf + off;
  if (n > cap) return nullptr;
  const int32_t keep = len - off;
  std::memmove(buf, buf + off, static_cast<size_t>(keep));
  bufPos += off;
  len = keep;
  off = 0;
  while (len < cap) {
    const int32_t want = cap - len;
    const int32_t got = ZAVROTELV_Read_IO(stream, buf + len, want);
    if (got <= 0) break;
    len += got;
    if (len >= n && got < want) break;
  }
  return len >= n ? buf : nullptr;
}

bool source_begin(Source* src, TELVI_BMP_DecInfo* st, int32_t minBytes) {
  *src = Source();
  TELV_IoStream* s = st->stream;
  if (!s) return false;
  src->stream = s;
  if (s->kind == TELV_STREAM_MEMORY) {
    if (!s->buffer) return false;
    src->mem = static_cast<const uint8_t*>(s->buffer);
    src->memSize = s->size;
    return true;
  }
  const int64_t stride = ((static_cast<int64_t>(st->width) * st->bitCount + 7) / 8 + 3) & ~static_cast<int64_t>(3);
  if (stride <= 0 || stride > INT32_MAX) return false;
  const bool file = s->kind == TELV_STREAM_PATH || s->kind == TELV_STREAM_FILE;
  if (file && s->buffer && s->chunkSize >= stride && s->chunkSize >= minBytes) {
    src->buf = static_cast<uint8_t*>(s->buffer);
    src->cap = s->chunkSize;
  } else {
    // Callback streams get a buffer per call (their buffer field is the
    // caller's context); a file stream without its page gets one too.
    src->cap = page_size(s, stride, minBytes);
    src->buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(src->cap)));
    if (!src->buf) return false;
    src->ownsBuf = true;
  }
  src->bufPos = s->position;
  return true;
}

void source_end(Source* src) {
  if (src->ownsBuf) ZAVROTELV_OsFree(src->buf);
  src->buf = nullptr;
  src->ownsBuf = false;
}

int rle_row(Rle* r, Source* src, uint8_t* idx) {
  const int64_t W = r->width;
  std::memset(idx, 0, static_cast<size_t>(W));
  if (r->ended) return 1;
  if (r->blankRows > 0) {
    r->blankRows--;
    return 1;
  }
  int64_t x = r->startX;
  r->startX = 0;
  for (;;) {
    const uint8_t* p = src->peek(2);
    if (!p) return 0;
    const uint32_t c = p[0], v = p[1];
    if (c != 0) {
      // A run; pixels past the row's end are dropped.
      for (uint32_t i = 0; i < c && x + i < W; i++)
        idx[x + i] = static_cast<uint8_t>(r->bits == 8 ? v : (i & 1 ? v & 15 : v >> 4));
      x += c;
      src->skip(2);
      continue;
    }
    if (v == 0) {  // end of line
      src->skip(2);
      return 1;
    }
    if (v == 1) {  // end of bitmap: every later pixel stays index 0
      src->skip(2);
      r->ended = true;
      return 1;
    }
    if (v == 2) {  // delta: right by dx, down (in storage order) by dy
      p = src->peek(4);
      if (!p) return 0;
      x += p[2];
      const uint32_t dy = p[3];
      src->skip(4);
      if (dy > 0) {
        r->blankRows = dy - 1;
        r->startX = x;
        return 1;
      }
      continue;
    }
    // Absolute run of v indices, padded to an even byte count.
    int32_t bytes = r->bits == 8 ? static_cast<int32_t>(v) : static_cast<int32_t>((v + 1) / 2);
    const int32_t total = (2 + bytes + 1) & ~1;
    p = src->peek(total);
    if (!p) return 0;
    const uint8_t* q = p + 2;
    for (uint32_t i = 0; i < v && x + i < W; i++)
      idx[x + i] = r->bits == 8 ? q[i] : static_cast<uint8_t>(i & 1 ? q[i >> 1] & 15 : q[i >> 1] >> 4);
    x += v;
    src->skip(total);
  }
}

const uint8_t* Rows::get(int64_t f) {
  if (f == cur) return row;
  if (rle) {
    while (rleNext <= f) {
      // Rows after the end of the bitmap, and rows a delta jumps over, are
      // blank: pass over them at once (a header may claim 2^31 of them).
      if (rl.ended && rleNext < f) rleNext = f;
      if (rl.blankRows > 1 && rleNext < f) {
        const int64_t k = f - rleNext < rl.blankRows - 1 ? f - rleNext : rl.blankRows - 1;
        rl.blankRows -= k;
        rleNext += k;
      }
      if (!rle_row(&rl, &src, idx)) return nullptr;
      rleNext++;
    }
    row = idx;
  } else {
    if (!src.seek(dataOffset + f * stride)) return nullptr;
    row = src.peek(rowBytes);
    if (!row) return nullptr;
  }
  cur = f;
  return row;
}

}  // namespace bmp

namespace {

// One batch of output rows and what its samples need.
struct Batch {
  TELVI_BMP_DecInfo* st = nullptr;
  bmp::Rows rows;
  uint32_t lanes[256];   // palette entries as 10-bit-lane samples
};

template <int Bits>
inline uint32_t sample(const Batch& b, const uint8_t* row, uint32_t x) {
  if (Bits == 1) return b.lanes[(row[x >> 3] >> (7 - (x & 7))) & 1];
  if (Bits == 4) return b.lanes[(row[x >> 1] >> (x & 1 ? 0 : 4)) & 15];
  if (Bits == 8) return b.lanes[row[x]];
  if (Bits == 16) {
    const TELVI_BMP_DecInfo* st = b.st;
    const uint32_t v = bmp::le16(row + 2 * static_cast<size_t>(x));
    return ((v & st->redMask) << (st->redShift + 12)) + ((v & st->greenMask) << (st->greenShift + 7)) +
           ((v & st->blueMask) << (st->blueShift + 3));
  }
  const uint8_t* p = row + (Bits / 8) * static_cast<size_t>(x);
  if (Bits == 24) return (static_cast<uint32_t>(p[2]) << 20) | (static_cast<uint32_t>(p[1]) << 10) | p[0];
  // 32 bits: quartered bytes in 8-bit lanes, the fourth byte on top.
  return static_cast<uint32_t>(p[0] >> 2) | (static_cast<uint32_t>(p[1] >> 2) << 8) |
         (static_cast<uint32_t>(p[2] >> 2) << 16) | (static_cast<uint32_t>(p[3] >> 2) << 24);
}

template <int Bits>
void write_direct(const Batch& b, const uint8_t* row, uint8_t* out) {
  const TELVI_BMP_DecInfo* st = b.st;
  const int32_t W = st->width, P = st->pixelStep, F = st->colorFormat;
  if (b.rows.rle || Bits == 8) {
    TELVI_BMP_Write8bitOutput(row, out, W, P, st->palette, F);
  } else if (Bits == 1) {
    TELVI_BMP_Write1bitOutput(row, out, W, P, st->palette, F);
  } else if (Bits == 4) {
    TELVI_BMP_Write4bitOutput(row, out, W, P, st->palette, F);
  } else if (Bits == 16) {
    TELVI_BMP_Write16bitOutput(row, out, W, P, st->redMask, st->greenMask, st->blueMask, st->redShift,
                               st->greenShift, st->blueShift, F);
  } else if (Bits == 24) {
    TELVI_BMP_Write24bitOutput(row, out, W, P, F);
  } else {
    TELVI_BMP_Write32bitOutput(row, out, W, P, F);
  }
}

// Adds the two horizontal taps of every output column of one source row.
template <int Bits, bool Rle>
void add_taps(const Batch& b, const uint8_t* row, uint32_t* acc, const uint32_t* t1, const uint32_t* t2,
              int32_t ow) {
  for (int32_t k = 0; k < ow; k++) {
    if (Rle)
      acc[k] += b.lanes[row[t1[k]]] + b.lanes[row[t2[k]]];
    else
      acc[k] += sample<Bits>(b, row, t1[k]) + sample<Bits>(b, row, t2[k]);
  }
}

template <int Bits>
int32_t decode_rows(TELVI_BMP_DecInfo* st, uint8_t* output, int32_t n) {
  // A decoder of another depth would read past the rows it is given.
  if (!st || !output || st->bitCount != Bits) return TELVI_BMP_ROWS_FAIL;
  if (st->width <= 0 || st->height <= 0 || st->outWidth <= 0 || st->outHeight <= 0) return TELVI_BMP_ROWS_FAIL;
  const int64_t D = st->rowsDone, OH = st->outHeight, OW = st->outWidth, H = st->height, W = st->width;
  if (n > OH - D) n = static_cast<int32_t>(OH - D > 0 ? OH - D : 0);
  if (n <= 0) return TELVI_BMP_ROWS_DONE;
  Batch b;
  b.st = st;
  b.rows.rle = (Bits == 8 && st->compression == 1) || (Bits == 4 && st->compression == 2);
  b.rows.stride = ((W * st->bitCount + 7) / 8 + 3) & ~static_cast<int64_t>(3);
  b.rows.rowBytes = static_cast<int32_t>(bmp::row_bytes(st->width, st->bitCount));
  b.rows.dataOffset = st->dataOffset;
  if constexpr (Bits <= 8) {
    if (!st->palette) return TELVI_BMP_ROWS_FAIL;
    for (int i = 0; i < 256; i++) b.lanes[i] = i < (1 << Bits) ? bmp::pal_lanes(st->palette + 4 * i) : 0;
  }
  if (!bmp::source_begin(&b.rows.src, st, b.rows.rle ? 1024 : 0)) return TELVI_BMP_ROWS_FAIL;
  uint32_t* taps = nullptr;
  int32_t result = TELVI_BMP_ROWS_DONE;
  if (b.rows.rle) {
    b.rows.idx = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(W)));
    b.rows.rl = {Bits, st->width, 0, 0, false};
    if (!b.rows.idx) result = TELVI_BMP_ROWS_FAIL;
    else if (!b.rows.src.seek(st->dataOffset)) result = TELVI_BMP_ROWS_SHORT;
  }
  if (!st->fitsBox && result == TELVI_BMP_ROWS_DONE) {
    taps = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(8 * static_cast<size_t>(OW)));
    if (!taps || !st->accumRows) {
      result = TELVI_BMP_ROWS_FAIL;
    } else {
      for (int64_t k = 0; k < OW; k++) {
        taps[k] = static_cast<uint32_t>((k * W + (W >> 2)) / OW);
        taps[OW + k] = static_cast<uint32_t>((k * W + ((3 * W) >> 2)) / OW);
      }
    }
  }
  // Image row y's stored row, and the output step from one image row to the
  // next (rowStep is negated for top-down files).
  const bool td = st->topDown != 0;
  const ptrdiff_t imgStep = td ? -static_cast<ptrdiff_t>(st->rowStep) : st->rowStep;
  // Rows are visited in storage order: top-down files from the batch's first
  // row, bottom-up files from its last, so the input is read forward once.
  for (int32_t i = 0; i < n && result == TELVI_BMP_ROWS_DONE; i++) {
    const int64_t j = td ? D + i : D + n - 1 - i;
    uint8_t* out = output + static_cast<ptrdiff_t>(j - D) * imgStep;
    if (st->fitsBox) {
      const uint8_t* row = b.rows.get(td ? j : H - 1 - j);
      if (!row) {
        result = TELVI_BMP_ROWS_SHORT;
        break;
      }
      write_direct<Bits>(b, row, out);
      continue;
    }
    const int64_t ta = (j * H + (H >> 2)) / OH, tb = (j * H + ((3 * H) >> 2)) / OH;
    uint32_t* acc = st->accumRows;
    std::memset(acc, 0, 4 * static_cast<size_t>(OW));
    const int64_t tapRows[2] = {td ? ta : tb, td ? tb : ta};
    for (int t = 0; t < 2; t++) {
      const uint8_t* row = b.rows.get(td ? tapRows[t] : H - 1 - tapRows[t]);
      if (!row) {
        result = TELVI_BMP_ROWS_SHORT;
        break;
      }
      if (b.rows.rle)
        add_taps<Bits, true>(b, row, acc, taps, taps + OW, static_cast<int32_t>(OW));
      else
        add_taps<Bits, false>(b, row, acc, taps, taps + OW, static_cast<int32_t>(OW));
    }
    if (result != TELVI_BMP_ROWS_DONE) break;
    if (Bits == 32)
      TELVI_BMP_WriteResizedOutputWithAlpha(acc, out, static_cast<int32_t>(OW), st->pixelStep, st->colorFormat);
    else
      TELVI_BMP_WriteResizedOutput(acc, out, static_cast<int32_t>(OW), st->pixelStep, st->colorFormat);
  }
  if (st->accumRows && !st->fitsBox) std::memset(st->accumRows, 0, 8 * static_cast<size_t>(OW));
  ZAVROTELV_OsFree(taps);
  ZAVROTELV_OsFree(b.rows.idx);
  bmp::source_end(&b.rows.src);
  return result;
}

}  // namespace

int32_t TELVI_BMP_Decode1bitBMP(TELVI_BMP_DecInfo* st, uint8_t* out, int32_t n) { return decode_rows<1>(st, out, n); }
int32_t TELVI_BMP_Decode4bitBMP(TELVI_BMP_DecInfo* st, uint8_t* out, int32_t n) { return decode_rows<4>(st, out, n); }
int32_t TELVI_BMP_Decode8bitBMP(TELVI_BMP_DecInfo* st, uint8_t* out, int32_t n) { return decode_rows<8>(st, out, n); }
int32_t TELVI_BMP_Decode16bitBMP(TELVI_BMP_DecInfo* st, uint8_t* out, int32_t n) {
  return decode_rows<16>(st, out, n);
}
int32_t TELVI_BMP_Decode24bitBMP(TELVI_BMP_DecInfo* st, uint8_t* out, int32_t n) {
  return decode_rows<24>(st, out, n);
}
int32_t TELVI_BMP_Decode32bitBMP(TELVI_BMP_DecInfo* st, uint8_t* out, int32_t n) {
  return decode_rows<32>(st, out, n);
}
