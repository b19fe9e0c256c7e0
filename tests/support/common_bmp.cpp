// BMP test helpers: fixture writer, expected pixels, decode through every
// public path and input kind with guard bytes.
#include "support/bmp_util.h"

#include <cstdio>
#include <cstring>

#include "pelm_decinfo.h"
#include "pelm_os.h"

namespace pt {

namespace {

// Builds BMP files in memory along with the pixels they stand for, then runs the decoder over such
// bytes and returns what it wrote. bmp_random draws palette and pixel codes from a seeded
// generator, notes the expected ARGB value beside each code it stores, and hands the rows to
// bmp_assemble, which puts the headers in front. bmp_decode opens the bytes as a memory, path,
// FILE or callback stream, drives one decode entry point to its end and looks for writes outside
// the output box. bmp_pack turns an ARGB value into the bytes of one output format.
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Cursor over bytes it does not own. The callbacks keep pos within 0..size. With pieces at 0 a
// read gives all that is asked for and available; a positive value limits each read.
struct Cb {
  const uint8_t* data;
  int32_t size;
  int32_t pos;
  int32_t pieces;
  uint32_t turn;
};
int32_t cb_read(void* ctx, void* dst, int32_t count) {
  Cb* c = static_cast<Cb*>(ctx);
  int32_t n = c->size - c->pos;
  if (n > count) n = count;
  if (c->pieces > 0 && n > 0) {
    // The product wraps in 32 bits, so the cap jumps about between 1 and pieces and a limited read
    // still makes progress. With pieces 7 and turn 1 the remainder is 5 and the cap is 6.
    int32_t cap = 1 + static_cast<int32_t>((c->turn++ * 2654435761u) % static_cast<uint32_t>(c->pieces));
    if (n > cap) n = cap;
  }
  if (n < 0) n = 0;
  std::memcpy(dst, c->data + c->pos, static_cast<size_t>(n));
  c->pos += n;
  return n;
}
int32_t cb_skip(void* ctx, void*, int32_t count) {
  Cb* c = static_cast<Cb*>(ctx);
  // 64 bits keep pos + count from overflowing. The result is clamped at both ends and the distance
  // really moved is returned: at 90 of 100 bytes, a skip of 20 moves 10. Negative counts move
  // back.
  int64_t p = static_cast<int64_t>(c->pos) + count;
  if (p < 0) p = 0;
  if (p > c->size) p = c->size;
  int32_t moved = static_cast<int32_t>(p - c->pos);
  c->pos = static_cast<int32_t>(p);
  return moved;
}
int32_t cb_reset(void* ctx, void*, int32_t) {
  static_cast<Cb*>(ctx)->pos = 0;
  return 0;
}

}  // namespace

int bmp_format_bytes(int32_t f) {
  switch (f) {
    case 0: return 2;
    case 1: case 6: return 3;
    case 5: case 7: case 8: return 4;
    default: return 0;
  }
}

void bmp_pack(uint32_t argb, int32_t f, uint8_t* o) {
  const uint8_t a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
  // RGB565 drops the low bits without rounding and is stored low byte first: 0xFF804020 gives 16,
  // 16 and 4, so v is 0x8204 and the bytes are 04 82. Format 6 appends alpha to the same two
  // bytes.
  const uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  switch (f) {
    case 0: o[0] = v & 255; o[1] = v >> 8; break;
    case 1: o[0] = r; o[1] = g; o[2] = b; break;
    case 5: o[0] = a; o[1] = r; o[2] = g; o[3] = b; break;
    case 6: o[0] = v & 255; o[1] = v >> 8; o[2] = a; break;
    case 7: o[0] = r; o[1] = g; o[2] = b; o[3] = a; break;
    case 8: o[0] = b; o[1] = g; o[2] = r; o[3] = a; break;
    default: break;
  }
}

Bytes bmp_assemble(int w, int h, int bits, const Bytes& palette, const Bytes& data, const BmpOpts& o) {
  const bool core = o.infoSize == 12;
  // Sizes below 40 other than 12 still get a 40-byte layout, while the size field at offset 14
  // keeps the caller's number, so the field and the layout can differ.
  const uint32_t infoLen = core ? 12 : (o.infoSize > 40 ? o.infoSize : 40);
  const uint32_t entry = core ? 3 : 4;
  // The palette argument has four bytes per entry in B, G, R, spare order. The 12-byte header form
  // stores three per entry, so the copy below leaves out the spare byte.
  const uint32_t palBytes = static_cast<uint32_t>(palette.size() / 4) * entry;
  const bool masksInside = !core && infoLen >= 52;
  const uint32_t maskBytes = o.masks && !masksInside ? 12 : 0;
  // With a 40-byte header, 16 palette entries, no masks and no gap this is 14 + 40 + 64 = 118. A
  // gap leaves zero bytes between palette and pixels.
  const uint32_t offset = 14 + infoLen + maskBytes + palBytes + o.gap;
  Bytes b(offset + data.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<uint32_t>(b.size()));
  put32(b, 10, offset);
  put32(b, 14, o.infoSize);
  if (core) {
    put16(b, 18, static_cast<uint32_t>(w));
    put16(b, 20, static_cast<uint32_t>(h));
    put16(b, 22, 1);
    put16(b, 24, static_cast<uint32_t>(bits));
  } else {
    put32(b, 18, static_cast<uint32_t>(w));
    // A negative height marks rows stored from the top down. The 12-byte header branch writes no
    // sign, so topDown has no effect on its height field.
    put32(b, 22, static_cast<uint32_t>(o.topDown ? -h : h));
    put16(b, 26, 1);
    put16(b, 28, static_cast<uint32_t>(bits));
    put32(b, 30, o.compression);
    put32(b, 34, static_cast<uint32_t>(data.size()));
    if (bits <= 8) put32(b, 46, static_cast<uint32_t>(palette.size() / 4));
  }
  // Offset 54 is 14 + 40: the first byte after a 40-byte header, and also where a header of 52
  // bytes or more holds its masks.
  if (o.masks)
    for (int i = 0; i < 3; i++) put32(b, 54 + 4 * i, o.m[i]);
  size_t p = 14 + infoLen + maskBytes;
  for (size_t i = 0; i < palette.size() / 4; i++, p += entry) std::memcpy(&b[p], &palette[4 * i], entry);
  if (!data.empty()) std::memcpy(&b[offset], data.data(), data.size());
  return b;
}

BmpFixture bmp_random(int w, int h, int bits, uint32_t seed, const BmpOpts& oin, int maskSet) {
  BmpOpts o = oin;
  // All random values come from this one generator, so equal arguments rebuild the same file.
  // Adding, removing or reordering a draw changes the fixtures of every later pixel.
  Rng rng(seed * 7919u + 17);
  BmpFixture f;
  f.w = w;
  f.h = h;
  f.bits = bits;
  f.truth.resize(static_cast<size_t>(w) * h);
  // Alpha of 32-bit pixels is kept apart from truth, which stays opaque. Other depths leave 255
  // here.
  f.alpha4.assign(static_cast<size_t>(w) * h, 255);
  // Rows are rounded up to whole bytes, then to a multiple of 4: 5 pixels of 24 bits take 15 bytes
  // and are stored in 16.
  const size_t stride = ((static_cast<size_t>(w) * bits + 7) / 8 + 3) & ~static_cast<size_t>(3);
  Bytes palette;
  int entries = 0;
  if (bits <= 8) {
    // A negative paletteEntries asks for the full table, such as 16 entries for 4 bits. Zero is
    // allowed: the stored index is then looked up nowhere and the expected pixel stays opaque
    // black.
    entries = o.paletteEntries >= 0 ? o.paletteEntries : 1 << bits;
    palette.resize(4 * static_cast<size_t>(entries));
    for (auto& v : palette) v = static_cast<uint8_t>(rng.next());
  }
  if (bits == 16 && maskSet) {
    static const uint32_t sets[4][3] = {{0, 0, 0}, {0xF800, 0x7E0, 0x1F}, {0xF00, 0xF0, 0xF}, {0x7C00, 0x3E0, 0x1F}};
    o.masks = true;
    o.compression = 3;
    for (int i = 0; i < 3; i++) o.m[i] = sets[maskSet][i];
  }
  std::vector<Bytes> rows(h, Bytes(stride, 0));
  for (int y = 0; y < h; y++) {
    Bytes& row = rows[y];
    for (int x = 0; x < w; x++) {
      uint32_t argb = 0xFF000000u;
      if (bits <= 8) {
        uint32_t i = rng.below(static_cast<uint32_t>(entries ? entries : 1));
        // The leftmost pixel sits in the highest bits: at 1 bit, x = 2 is shifted by 5; at 4 bits,
        // even x takes the high nibble.
        if (bits == 1) row[x >> 3] |= static_cast<uint8_t>(i << (7 - (x & 7)));
        if (bits == 4) row[x >> 1] |= static_cast<uint8_t>(x & 1 ? i : i << 4);
        if (bits == 8) row[x] = static_cast<uint8_t>(i);
        const uint8_t* e = entries ? &palette[4 * i] : nullptr;
        if (e) argb |= (e[2] << 16) | (e[1] << 8) | e[0];
      } else if (bits == 16) {
        uint32_t v = rng.next() & 0xFFFF;
        row[2 * x] = v & 255;
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        // Channels are widened by a left shift alone, so a full 5-bit value of 31 is expected as
        // 248, not 255.
        uint32_t r, g, b;
        if (maskSet == 1) {
          r = (v >> 11) << 3; g = ((v >> 5) & 63) << 2; b = (v & 31) << 3;
        } else if (maskSet == 2) {
          r = ((v >> 8) & 15) << 4; g = ((v >> 4) & 15) << 4; b = (v & 15) << 4;
        } else {
          r = ((v >> 10) & 31) << 3; g = ((v >> 5) & 31) << 3; b = (v & 31) << 3;
        }
        argb |= (r << 16) | (g << 8) | b;
      } else {
        const int bp = bits / 8;
        for (int c = 0; c < bp; c++) row[bp * x + c] = static_cast<uint8_t>(rng.next());
        argb |= (row[bp * x + 2] << 16) | (row[bp * x + 1] << 8) | row[bp * x];
        if (bits == 32) f.alpha4[static_cast<size_t>(y) * w + x] = row[4 * x + 3];
      }
      f.truth[static_cast<size_t>(y) * w + x] = argb;
    }
  }
  Bytes data;
  for (int i = 0; i < h; i++) {
    // truth is kept top row first in either case; only the stored order changes. For h = 3 a
    // bottom-up file holds rows 2, 1, 0.
    const Bytes& row = rows[o.topDown ? i : h - 1 - i];
    data.insert(data.end(), row.begin(), row.end());
  }
  f.file = bmp_assemble(w, h, bits, palette, data, o);
  return f;
}

// Returns -2 if no decoder could be created, leaving the outputs untouched, and -1 if a guard byte
// changed. Otherwise it returns the result of the last decoder call.
int bmp_decode(const Bytes& file, const BmpRun& run, int32_t boxW, int32_t boxH, Bytes* out, uint8_t fill,
               int32_t* fittedW, int32_t* fittedH) {
  const int bpp = bmp_format_bytes(run.format) ? bmp_format_bytes(run.format) : 4;
  const size_t boxBytes = static_cast<size_t>(boxW > 0 ? boxW : 0) * (boxH > 0 ? boxH : 0) * bpp;
  const size_t guard = 64;
  Bytes buf(boxBytes + 2 * guard, fill);
  uint8_t* base = buf.data() + guard;
  TELV_DecInfo* d = nullptr;
  // The decoder gets the address of this local as its context, so it must stay alive until the
  // decoder is destroyed below.
  Cb cb = {file.data(), static_cast<int32_t>(file.size()), 0, run.pieces, 1};
  FILE* fp = nullptr;
  std::string path;
  switch (run.input) {
    case BmpInput::Memory:
      d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(file.data()),
                                  static_cast<int32_t>(file.size()), run.format, run.options);
      break;
    case BmpInput::Path:
    case BmpInput::File: {
      static int counter = 0;
      path = tmp_path("bmp_" + std::to_string(counter++) + ".bmp");
      write_file(path, file);
      if (run.input == BmpInput::Path) {
        d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0, run.format, run.options);
      } else {
        fp = std::fopen(path.c_str(), "rb");
        d = ZAVROTELV_CreateDecInfo(TELV_STREAM_FILE, fp, 0, run.format, run.options);
      }
      break;
    }
    case BmpInput::Callback:
      d = ZAVROTELV_CreateDecInfoWithStream(&cb, static_cast<int32_t>(file.size()), cb_read, cb_skip, cb_reset,
                                            run.format, run.options);
      break;
  }
  if (!d) {
    if (fp) std::fclose(fp);
    return -2;
  }
  int r = 0;
  int guardCalls = 0;
  switch (run.path) {
    case BmpPath::OneShot:
      r = ZAVROTELVI_DecodeBMP(d, base, boxW, boxH);
      break;
    case BmpPath::Iter:
      do {
        r = ZAVROTELVI_DecodeBMPIter(d, base, boxW, boxH);
      } while (r == TELVI_BMP_MORE_ROWS && ++guardCalls < 100000);
      break;
    case BmpPath::IterLine:
      do {
        r = ZAVROTELVI_DecodeBMPIterLine(d, base, boxW, boxH, run.rows);
      } while (r == 1 && d->imageDecoder && ++guardCalls < 100000);
      break;
    case BmpPath::Skia:
      r = ZAVROTELVI_PreInitBMP(d, 1);
      if (r == 1) r = ZAVROTELVI_DecodeBMPSKIA(d, base, boxW, boxH);
      break;
    case BmpPath::Line: {
      const size_t pitch = static_cast<size_t>(boxW) * bpp;
      // rows must be positive or done does not advance. For boxH 10 and rows 4 the strips hold 4,
      // 4 and 2 rows, yet each call still passes 4, so the last one shows whether the decoder
      // stops at the box edge.
      for (int32_t done = 0; done < boxH; done += run.rows) {
        const int32_t n = boxH - done < run.rows ? boxH - done : run.rows;
        Bytes strip(static_cast<size_t>(n) * pitch + 2 * guard, fill);
        r = static_cast<int>(ZAVROTELVI_DecodeBMPLine(d, strip.data() + guard, static_cast<uint32_t>(boxW),
                                                      static_cast<uint32_t>(boxH), static_cast<uint32_t>(run.rows)));
        for (size_t i = 0; i < guard; i++)
          if (strip[i] != fill || strip[strip.size() - 1 - i] != fill) r = -1;
        // Copied before r is tested, so the output also shows what a failed strip contained.
        std::memcpy(base + static_cast<size_t>(done) * pitch, strip.data() + guard, static_cast<size_t>(n) * pitch);
        if (r != 1) break;
      }
      break;
    }
  }
  if (fittedW) *fittedW = d->outputWidth;
  if (fittedH) *fittedH = d->outputHeight;
  // A loop that stopped early can leave an image decoder open; it is ended before its owner is
  // destroyed. The FILE is closed last because the stream reads from it.
  if (d->imageDecoder) ZAVROTELVI_AbortBMPIter(d);
  ZAVROTELV_DestroyDecInfo(d);
  if (fp) std::fclose(fp);
  for (size_t i = 0; i < guard; i++)
    if (buf[i] != fill || buf[buf.size() - 1 - i] != fill) r = -1;
  out->assign(base, base + boxBytes);
  return r;
}

}  // namespace pt
