// BMP line decoder: the image fitted and centred in a box and handed out
// strip by strip into the caller's buffers, the fit worked out on every call;
// 32-bit sources keep their fourth byte as alpha.
#include "imgdec/bmp/bmp_internal.h"
#include "pelm_os.h"

namespace {

// First call: header, palette and masks into a new state. NULL when the file
// cannot be decoded (short or refused header, no memory).
TELVI_BMP_DecInfo* start_decode(TELV_DecInfo* d) {
  TELV_IoStream* s = d->stream;
  if (s->kind != TELV_STREAM_PATH && s->kind != TELV_STREAM_MEMORY) return nullptr;
  if (bmp::format_bytes(d->outputFormat) == 0) return nullptr;
  TELVI_BMP_DecInfo* st = static_cast<TELVI_BMP_DecInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVI_BMP_DecInfo)));
  if (!st) return nullptr;
  std::memset(st, 0, sizeof *st);
  uint8_t hdr[TELVI_BMP_HEADER_BYTES];
  bmp::Header h;
  bool ok;
  if (s->kind == TELV_STREAM_MEMORY) {
    std::memcpy(hdr, s->buffer, sizeof hdr);
    ok = true;
  } else {
    ok = bmp::read_full(s, hdr, sizeof hdr);
  }
  ok = ok && bmp::parse_header(hdr, &h) && bmp::depth_supported(h.bitCount);
  if (ok) {
    const uint32_t c = h.compression;
    ok = !(c == 1 || c == 2 || c == 4 || c == 5 || (c == 3 && h.bitCount != 16));
  }
  ok = ok && bmp::row_bytes(h.width, h.bitCount) <= s->size;
  if (ok) {
    st->width = h.width;
    st->height = h.height;
    st->topDown = h.topDown;
    st->bitCount = static_cast<uint16_t>(h.bitCount);
    st->dataOffset = h.dataOffset;
    ok = bmp::load_tables(st, h, s);
  }
  if (!ok) {
    TELVI_BMP_DeleteDecInfo(st);
    return nullptr;
  }
  // Nothing of the geometry is kept: every call fits afresh.
  return st;
}

// Fitted size in the box; 0 x 0 when the image would vanish.
void fit(const TELVI_BMP_DecInfo* st, uint32_t options, int64_t bw, int64_t bh, int64_t* fw, int64_t* fh,
         bool* resample) {
  const int64_t w = st->width, h = st->height;
  *resample = true;
  if ((options & TELV_OPT_FIT_MASK) == TELV_OPT_FIT_STRETCH) {
    *fw = bw;
    *fh = bh;
  } else if (w <= bw && h <= bh) {
    *fw = w;
    *fh = h;
    *resample = false;
  } else if (static_cast<float>(w) / static_cast<float>(bw) < static_cast<float>(h) / static_cast<float>(bh)) {
    *fw = bh * w / h;
    *fh = bh;
  } else {
    *fw = bw;
    *fh = bw * h / w;
  }
}

struct Line {
  const TELVI_BMP_DecInfo* st;
  bmp::Rows rows;
  uint32_t lanes[256];
};

template <int Bits>
inline uint32_t sample(const Line& l, const uint8_t* row, uint32_t x) {
  if (Bits == 1) return l.lanes[(row[x >> 3] >> (7 - (x & 7))) & 1];
  if (Bits == 4) return l.lanes[(row[x >> 1] >> (x & 1 ? 0 : 4)) & 15];
  if (Bits == 8) return l.lanes[row[x]];
  if (Bits == 16) {
    const uint32_t a = bmp::px16_argb(bmp::le16(row + 2 * static_cast<size_t>(x)), l.st);
    return ((a >> 16 & 255) << 20) | ((a >> 8 & 255) << 10) | (a & 255);
  }
  const uint8_t* p = row + (Bits / 8) * static_cast<size_t>(x);
  if (Bits == 24) return (static_cast<uint32_t>(p[2]) << 20) | (static_cast<uint32_t>(p[1]) << 10) | p[0];
  // Quartered bytes: fourth byte in bits 0-7, then blue, green, red.
  return static_cast<uint32_t>(p[3] >> 2) | (static_cast<uint32_t>(p[0] >> 2) << 8) |
         (static_cast<uint32_t>(p[1] >> 2) << 16) | (static_cast<uint32_t>(p[2] >> 2) << 24);
}

// Pixel x of a stored row as ARGB, the fourth byte of 32-bit pixels as alpha.
template <int Bits>
inline uint32_t pixel(const Line& l, const uint8_t* row, uint32_t x) {
  if (Bits == 1) return bmp::pal_argb(l.st->palette + 4 * ((row[x >> 3] >> (7 - (x & 7))) & 1));
  if (Bits == 4) return bmp::pal_argb(l.st->palette + 4 * ((row[x >> 1] >> (x & 1 ? 0 : 4)) & 15));
  if (Bits == 8) return bmp::pal_argb(l.st->palette + 4 * row[x]);
  if (Bits == 16) return bmp::px16_argb(bmp::le16(row + 2 * static_cast<size_t>(x)), l.st);
  const uint8_t* p = row + (Bits / 8) * static_cast<size_t>(x);
  const uint32_t a = Bits == 32 ? p[3] : 255u;
  return (a << 24) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// Rows y0 .. y0 + n - 1 of the fitted image (fw x fh) into out, pitch bytes
// apart. TELVI_BMP_ROWS_DONE, _SHORT or _FAIL.
template <int Bits>
int32_t line_rows(TELVI_BMP_DecInfo* st, uint8_t* out, ptrdiff_t pitch, int64_t y0, int64_t n, int64_t fw,
                  int64_t fh, bool resample, int32_t format) {
  Line l;
  l.st = st;
  const int64_t W = st->width, H = st->height;
  l.rows.stride = ((W * st->bitCount + 7) / 8 + 3) & ~static_cast<int64_t>(3);
  l.rows.rowBytes = static_cast<int32_t>(bmp::row_bytes(st->width, st->bitCount));
  l.rows.dataOffset = st->dataOffset;
  if constexpr (Bits <= 8) {
    if (!st->palette) return TELVI_BMP_ROWS_FAIL;
    for (int i = 0; i < 256; i++) l.lanes[i] = i < (1 << Bits) ? bmp::pal_lanes(st->palette + 4 * i) : 0;
  }
  uint32_t* acc = nullptr;
  if (resample) {
    // One accumulator row and the two column tap tables.
    acc = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(12 * static_cast<size_t>(fw)));
    if (!acc) return TELVI_BMP_ROWS_FAIL;
    for (int64_t k = 0; k < fw; k++) {
      acc[fw + k] = static_cast<uint32_t>((k * W + (W >> 2)) / fw);
      acc[2 * fw + k] = static_cast<uint32_t>((k * W + ((3 * W) >> 2)) / fw);
    }
  }
  if (!bmp::source_begin(&l.rows.src, st, 0)) {
    ZAVROTELV_OsFree(acc);
    return TELVI_BMP_ROWS_FAIL;
  }
  const bool td = st->topDown != 0;
  int32_t result = TELVI_BMP_ROWS_DONE;
  // Storage order, so that the input is read forward once per call.
  for (int64_t i = 0; i < n && result == TELVI_BMP_ROWS_DONE; i++) {
    const int64_t y = td ? y0 + i : y0 + n - 1 - i;
    uint8_t* o = out + static_cast<ptrdiff_t>(y - y0) * pitch;
    if (!resample) {
      const uint8_t* row = l.rows.get(td ? y : H - 1 - y);
      if (!row) {
        result = TELVI_BMP_ROWS_SHORT;
        break;
      }
      bmp::write_row([&](int32_t x) { return pixel<Bits>(l, row, static_cast<uint32_t>(x)); }, o,
                     static_cast<int32_t>(W), format == TELV_COLOR_RGB565 ? 1 : bmp::format_bytes(format), format);
      continue;
    }
    std::memset(acc, 0, 4 * static_cast<size_t>(fw));
    const int64_t ta = (y * H + (H >> 2)) / fh, tb = (y * H + ((3 * H) >> 2)) / fh;
    const int64_t taps[2] = {td ? ta : tb, td ? tb : ta};
    for (int t = 0; t < 2; t++) {
      const uint8_t* row = l.rows.get(td ? taps[t] : H - 1 - taps[t]);
      if (!row) {
        result = TELVI_BMP_ROWS_SHORT;
        break;
      }
      const uint32_t* t1 = acc + fw;
      const uint32_t* t2 = acc + 2 * fw;
      for (int64_t k = 0; k < fw; k++) acc[k] += sample<Bits>(l, row, t1[k]) + sample<Bits>(l, row, t2[k]);
    }
    if (result != TELVI_BMP_ROWS_DONE) break;
    const int32_t step = format == TELV_COLOR_RGB565 ? 1 : bmp::format_bytes(format);
    if (Bits == 32) {
      bmp::write_row(
          [&](int32_t x) {
            const uint32_t v = acc[x];
            return ((v & 255) << 24) | (v >> 8);
          },
          o, static_cast<int32_t>(fw), step, format);
    } else {
      TELVI_BMP_WriteResizedOutput(acc, o, static_cast<int32_t>(fw), step, format);
    }
  }
  ZAVROTELV_OsFree(acc);
  bmp::source_end(&l.rows.src);
  return result;
}

int32_t line_dispatch(TELVI_BMP_DecInfo* st, uint8_t* out, ptrdiff_t pitch, int64_t y0, int64_t n, int64_t fw,
                      int64_t fh, bool resample, int32_t format) {
  switch (st->bitCount) {
    case 1: return line_rows<1>(st, out, pitch, y0, n, fw, fh, resample, format);
    case 4: return line_rows<4>(st, out, pitch, y0, n, fw, fh, resample, format);
    case 8: return line_rows<8>(st, out, pitch, y0, n, fw, fh, resample, format);
    case 16: return line_rows<16>(st, out, pitch, y0, n, fw, fh, resample, format);
    case 24: return line_rows<24>(st, out, pitch, y0, n, fw, fh, resample, format);
    case 32: return line_rows<32>(st, out, pitch, y0, n, fw, fh, resample, format);
    default: return TELVI_BMP_ROWS_FAIL;
  }
}

}  // namespace

uint32_t ZAVROTELVI_DecodeBMPLine(TELV_DecInfo* d, uint8_t* strip, uint32_t boxWidth, uint32_t boxHeight,
                                  uint32_t rowCount) {
  if (!d || !d->stream) return 0;
  TELV_IoStream* s = d->stream;
  bool foreign;
  TELVI_BMP_DecInfo* st = bmp::hung_state(d, &foreign);
  if (foreign) return 0;
  if (s->kind == TELV_STREAM_MEMORY && (!s->buffer || s->size < TELVI_BMP_HEADER_BYTES)) return 0;
  if (!st) {
    if (!bmp::seek_abs(s, 0)) return 0;
    st = start_decode(d);
    if (!st) return 0;
    st->stream = s;
    d->imageDecoder = st;
  }
  const int32_t b = bmp::format_bytes(d->outputFormat);
  int64_t fw = 0, fh = 0;
  bool resample = false;
  // No box, an output format without a writer, or a box beyond 32-bit
  // addressing: the decode cannot go on.
  if (boxWidth == 0 || boxHeight == 0 || b == 0 || static_cast<int64_t>(boxWidth) * b > INT32_MAX || !strip) {
    bmp::release(d, st);
    return 0;
  }
  fit(st, d->options, boxWidth, boxHeight, &fw, &fh, &resample);
  // An image that fits into no whole pixel has nothing to write; its strips
  // are still counted, so that the box's last one ends the decode.
  const bool empty = fw <= 0 || fh <= 0;
  const int64_t BH = boxHeight, first0 = st->rowsDone;
  int64_t n = first0 >= BH ? 0 : (rowCount < BH - first0 ? rowCount : BH - first0);
  st->rowsDone = static_cast<uint32_t>(first0 + n);
  const bool ends = st->rowsDone >= BH;
  uint32_t result = 1;
  const int64_t top = (BH - fh) >> 1, left = (static_cast<int64_t>(boxWidth) - fw) >> 1;
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(boxWidth) * b;
  int64_t first = first0, skip = 0;
  bool write = n > 0 && !empty;
  if (write && first < top) {
    if (first + n - 1 < top) {
      write = false;
    } else {
      skip = top - first;
      n -= skip;
      first = top;
    }
  }
  if (write && first + n > top + fh) {
    if (first <= top + fh - 1) n = top + fh - first;
    else write = false;
  }
  if (write) {
    uint8_t* out = strip + skip * pitch + left * b;
    const int32_t r = line_dispatch(st, out, pitch, first - top, n, fw, fh, resample, d->outputFormat);
    if (r == TELVI_BMP_ROWS_FAIL) {
      bmp::release(d, st);
      return 0;
    }
    if (r == TELVI_BMP_ROWS_SHORT) result = TELVI_BMP_LINE_SHORT;
  }
  if (result == 1 && !empty) {
    d->outputWidth = static_cast<int32_t>(fw);
    d->outputHeight = static_cast<int32_t>(fh);
  }
  if (ends) bmp::release(d, st);
  return result;
}
