// PNG decoder without peers: hand-built files and deflate streams (our own
// bit writer, CRC and Adler-32 here), the chunk walk's refusals, corrupt
// streams and their codes, filter, blend and placement edge cases, modes,
// abort, and the filter and Adler-32 kernels' portable and NEON forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "pelm_png.h"
#include "pelm_stream.h"
#include "simd/png_adler.h"
#include "simd/png_unfilter.h"
#include "support/png_util.h"

namespace {

using pt::Bytes;

// ---- File building.

uint32_t crc32_of(const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFFu) {
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

void put32(Bytes* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes chunk(const char* type, const Bytes& data, bool badCrc = false) {
  Bytes c;
  put32(&c, static_cast<uint32_t>(data.size()));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  uint32_t crc = crc32_of(reinterpret_cast<const uint8_t*>(type), 4);
  crc = crc32_of(data.data(), data.size(), crc) ^ 0xFFFFFFFFu;
  put32(&c, badCrc ? crc ^ 1 : crc);
  return c;
}

Bytes ihdr(uint32_t w, uint32_t h, int depth, int ct, int interlace = 0) {
  Bytes d;
  put32(&d, w);
  put32(&d, h);
  d.push_back(static_cast<uint8_t>(depth));
  d.push_back(static_cast<uint8_t>(ct));
  d.push_back(0);
  d.push_back(0);
  d.push_back(static_cast<uint8_t>(interlace));
  return d;
}

uint32_t adler_of(const Bytes& d) {
  uint32_t a = 1, b = 0;
  for (uint8_t v : d) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Deflate bits, least significant first; Huffman codes go most significant first.
struct Bits {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = 0; i < bits; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  void huff(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) put((code >> i) & 1, 1);
  }
  void align() {
    if (n) put(0, 8 - n);
  }
  // Fixed-tree literal/length symbol.
  void lit(uint32_t s) {
    if (s < 144) huff(0x30 + s, 8);
    else if (s < 256) huff(0x190 + s - 144, 9);
    else if (s < 280) huff(s - 256, 7);
    else huff(0xC0 + s - 280, 8);
  }
};

// zlib stream of stored blocks of at most `block` bytes.
Bytes zlib_stored(const Bytes& data, size_t block = 65535, bool adlerOk = true) {
  Bytes z = {0x78, 0x01};
  size_t pos = 0;
  do {
    const size_t n = std::min(block, data.size() - pos);
    const bool last = pos + n >= data.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    pos += n;
  } while (pos < data.size());
  put32(&z, adlerOk ? adler_of(data) : adler_of(data) ^ 0x10001);
  return z;
}

Bytes png_file(const Bytes& header, const Bytes& z, const std::vector<Bytes>& before = {}, size_t idatSize = 0) {
  Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes c = chunk("IHDR", header);
  f.insert(f.end(), c.begin(), c.end());
  for (const Bytes& b : before) f.insert(f.end(), b.begin(), b.end());
  if (!idatSize) idatSize = z.size();
  for (size_t pos = 0; pos < z.size(); pos += idatSize) {
    c = chunk("IDAT", Bytes(z.begin() + static_cast<long>(pos),
                            z.begin() + static_cast<long>(std::min(z.size(), pos + idatSize))));
    f.insert(f.end(), c.begin(), c.end());
  }
  c = chunk("IEND", {});
  f.insert(f.end(), c.begin(), c.end());
  return f;
}

// Rows of an RGB 8-bit image whose red is x and green y, filter byte 0.
Bytes xy_rows(int w, int h) {
  Bytes d;
  for (int y = 0; y < h; ++y) {
    d.push_back(0);
    for (int x = 0; x < w; ++x) {
      d.push_back(static_cast<uint8_t>(x));
      d.push_back(static_cast<uint8_t>(y));
      d.push_back(7);
    }
  }
  return d;
}

// The same image in Adam7 order.
Bytes xy_rows_adam7(int w, int h) {
  static const int p[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                              {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  Bytes d;
  for (auto& q : p)
    for (int y = q[2]; y < h; y += q[3]) {
      if (q[0] >= w) break;
      d.push_back(0);
      for (int x = q[0]; x < w; x += q[1]) {
        d.push_back(static_cast<uint8_t>(x));
        d.push_back(static_cast<uint8_t>(y));
        d.push_back(7);
      }
    }
  return d;
}

// ---- Driving the internals.

struct Dec {
  Bytes file;
  TELV_DecInfo* d = nullptr;
  explicit Dec(const Bytes& f, int fmt = 7, uint32_t options = 0) : file(f) {
    d = ZAVROTELV_CreateDecInfo(1, file.data(), static_cast<int32_t>(file.size()), fmt, options);
    TELV_ImageInfo info;
    memset(&info, 0, sizeof info);
    ZAVROTELV_Parser(d, &info);
    d->scaleFactor = 1;
  }
  ~Dec() {
    ZAVROTELVI_DestroyPNGInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
  }
  TELVI_PNGInfo* state() const { return static_cast<TELVI_PNGInfo*>(d->imageDecoder); }
};

int32_t internal_code(const Bytes& file, int w, int h) {
  Dec dec(file);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4 + 64, 0);
  int32_t r = TELVI_FastImgDecodePng(dec.d, out.data(), w, h, 0);
  EXPECT_EQ(dec.d->imageDecoder, nullptr) << "state left after result " << r;
  return r;
}

// Walks the chunks of file into a fresh state; returns the walk's code.
int32_t walk(const Bytes& file, TELVI_PNGInfo* p) {
  Bytes copy = file;
  TELV_IoStream* s = ZAVROTELV_Open_IO(1, copy.data(), static_cast<int32_t>(copy.size()));
  TELVI_PngReadBuffer r;
  memset(&r, 0, sizeof r);
  r.stream = s;
  r.buffer = copy.data();
  r.available = r.streamSize = static_cast<uint32_t>(copy.size());
  memset(p, 0, sizeof *p);
  int32_t code = __TELVI_PngParserMain(p, &r);
  ZAVROTELV_Close_IO(s);
  return code;
}

void free_walk(TELVI_PNGInfo* p) {
  free(p->palette);
  free(p->paletteAlpha);
  free(p->idatTable);
}

const Bytes kOneRow = {0, 1, 2, 3};  // grey 8-bit 3x1: filter byte, three pixels

// ---- Chunk walk.

TEST(PngChunks, RefusalsAndAcceptances) {
  const Bytes z = zlib_stored(kOneRow);
  const Bytes g3 = ihdr(3, 1, 8, 0);
  Bytes plte3 = chunk("PLTE", Bytes(9, 5));
  struct Case {
    const char* what;
    Bytes file;
    int32_t code;
  };
  Bytes noSig = png_file(g3, z);
  noSig[1] = 'Q';
  Bytes ihdr12 = g3;
  ihdr12.pop_back();
  std::vector<Case> cases = {
      {"signature", noSig, 8},
      {"IHDR of 12 bytes", png_file(ihdr12, z), 8},
      {"grey 16", png_file(ihdr(3, 1, 16, 0), zlib_stored({0, 0, 1, 0, 2, 0, 3})), 1},
      {"palette 16", png_file(ihdr(3, 1, 16, 3), z, {plte3}), 8},
      {"truecolour 4", png_file(ihdr(3, 1, 4, 2), z), 8},
      {"colour type 5", png_file(ihdr(3, 1, 8, 5), z), 8},
      {"width 0", png_file(ihdr(0, 1, 8, 0), z), 8},
      {"huge width", png_file(ihdr(0x7FFFFFFF, 1, 8, 0), z), 8},
      {"interlace 2", png_file(ihdr(3, 1, 8, 0, 2), z), 8},
      {"PLTE of 769", png_file(ihdr(3, 1, 8, 3), z, {chunk("PLTE", Bytes(769, 1))}), 8},
      {"PLTE of 10", png_file(ihdr(3, 1, 8, 3), z, {chunk("PLTE", Bytes(10, 1))}), 8},
      {"PLTE of 0", png_file(ihdr(3, 1, 8, 3), z, {chunk("PLTE", {})}), 8},
      {"palette without PLTE", png_file(ihdr(3, 1, 8, 3), z), 8},
      {"PLTE in truecolour", png_file(ihdr(1, 1, 8, 2), zlib_stored({0, 1, 2, 3}), {plte3}), 1},
      {"tRNS in RGBA", png_file(ihdr(3, 1, 8, 6), z, {chunk("tRNS", Bytes(6, 0))}), 8},
      {"tRNS of 5 in RGB", png_file(ihdr(3, 1, 8, 2), z, {chunk("tRNS", Bytes(5, 0))}), 8},
      {"tRNS before PLTE", png_file(ihdr(3, 1, 8, 3), z, {chunk("tRNS", Bytes(2, 0)), plte3}), 8},
      {"second IHDR", png_file(g3, z, {chunk("IHDR", g3)}), 8},
      {"bad CRC on PLTE", png_file(ihdr(3, 1, 8, 3), z, {chunk("PLTE", Bytes(9, 5), true)}), 6},
      {"bad CRC on a text chunk", png_file(g3, z, {chunk("tEXt", Bytes(5, 'a'), true)}), 6},
      {"empty chunk before IDAT", png_file(g3, z, {chunk("tEXt", {})}), 1},
      {"zlib header only", png_file(g3, {}), 8},
  };
  Bytes badIdat = png_file(g3, z);
  badIdat[8 + 25 + 8 + z.size()] ^= 0x40;  // a CRC byte of the IDAT chunk
  cases.push_back({"bad CRC on IDAT", badIdat, 6});
  Bytes noIdat = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& c : {chunk("IHDR", g3), chunk("IEND", {})}) noIdat.insert(noIdat.end(), c.begin(), c.end());
  cases.push_back({"no IDAT", noIdat, 8});
  Bytes truncated = png_file(g3, z);
  truncated.resize(truncated.size() - 6);
  cases.push_back({"truncated", truncated, 8});
  for (const Case& c : cases) {
    TELVI_PNGInfo p;
    EXPECT_EQ(walk(c.file, &p), c.code) << c.what;
    free_walk(&p);
    // The driver reports any walk failure as 7 and leaves no state.
    EXPECT_EQ(internal_code(c.file, 3, 1), c.code == 1 ? 1 : 7) << c.what;
  }
}

TEST(PngChunks, TransparencyKeysAndPalette) {
  const Bytes z = zlib_stored(kOneRow);
  TELVI_PNGInfo p;
  ASSERT_EQ(walk(png_file(ihdr(1, 1, 8, 2), z, {chunk("tRNS", {0, 0x10, 0, 0x20, 0, 0x30})}), &p), 1);
  EXPECT_EQ(p.transKeyRed, 0x10);
  EXPECT_EQ(p.transKeyGreen, 0x20);
  EXPECT_EQ(p.transKeyBlue, 0x30);
  EXPECT_EQ(p.chunkFlags & 0x1000u, 0x1000u);
  free_walk(&p);
  // Keys stay raw samples, so 16-bit keys compare whole samples.
  ASSERT_EQ(walk(png_file(ihdr(1, 1, 16, 2), z, {chunk("tRNS", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})}), &p), 1);
  EXPECT_EQ(p.transKeyRed, 0x1234);
  EXPECT_EQ(p.transKeyGreen, 0x5678);
  EXPECT_EQ(p.transKeyBlue, 0x9ABC);
  free_walk(&p);
  ASSERT_EQ(walk(png_file(ihdr(1, 1, 2, 0), z, {chunk("tRNS", {0, 3})}), &p), 1);
  EXPECT_EQ(p.transKeyRed, 3);
  free_walk(&p);
  // A palette tRNS longer than the palette is bounded by it; every index
  // has a table entry.
  ASSERT_EQ(walk(png_file(ihdr(1, 1, 8, 3), z, {chunk("PLTE", Bytes(6, 9)), chunk("tRNS", {1, 2, 3, 4})}), &p), 1);
  EXPECT_EQ(p.paletteCount, 2u);
  EXPECT_EQ(p.paletteAlpha[0], 1);
  EXPECT_EQ(p.paletteAlpha[1], 2);
  EXPECT_EQ(p.paletteAlpha[2], 0xFFFF);
  EXPECT_EQ(p.paletteAlpha[255], 0xFFFF);
  EXPECT_EQ(p.palette[767], 0);
  free_walk(&p);
}

TEST(PngChunks, ThreeThousandIdatsIndexedInOrder) {
  Bytes rows;
  for (int y = 0; y < 300; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 40; ++x) rows.push_back(static_cast<uint8_t>(x * y));
  }
  const Bytes z = zlib_stored(rows, 997);
  const Bytes file = png_file(ihdr(40, 300, 8, 0), z, {}, 4);
  TELVI_PNGInfo p;
  ASSERT_EQ(walk(file, &p), 1);
  ASSERT_EQ(p.idatCount, (z.size() + 3) / 4);
  ASSERT_GT(p.idatCount, 3000u);
  EXPECT_EQ(p.idatCapacity % 2048, 0u);
  EXPECT_EQ(p.idatBytes, z.size());
  for (uint32_t i = 1; i < p.idatCount; ++i) ASSERT_EQ(p.idatTable[i].data, p.idatTable[i - 1].data + 16);
  free_walk(&p);
  std::vector<uint8_t> out(40 * 300 * 4);
  pt::PngRun r;
  r.boxW = 40;
  r.boxH = 300;
  for (int kind : {1, 0, 4}) {
    r.kind = kind;
    ASSERT_EQ(pt::png_decode(file, &r, &out), 1);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(out[(y * 40 + x) * 4], static_cast<uint8_t>(x * y));
  }
}

TEST(PngChunks, AlphaFlag) {
  const Bytes z = zlib_stored(kOneRow);
  struct Case {
    Bytes file;
    int32_t flag;
  } cases[] = {
      {png_file(ihdr(1, 1, 8, 2), z, {chunk("tRNS", Bytes(6, 1))}), 1},
      {png_file(ihdr(1, 1, 8, 2), z), 0},
      {png_file(ihdr(1, 1, 8, 4), z), 1},
      {png_file(ihdr(1, 1, 8, 6), z), 1},
      {png_file(ihdr(1, 1, 8, 3), z, {chunk("PLTE", Bytes(3, 1)), chunk("tRNS", {7})}), 1},
  };
  for (const Case& c : cases) {
    Dec dec(c.file);
    EXPECT_EQ(TELVI_GetAlphaTrFlag(dec.d), c.flag);
  }
}

// ---- Corrupt and unusual deflate streams.

// A 4x2 grey image: rows {0, 1..4} and {0, 5..8}.
const Bytes kRows = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8};

Bytes fixed_literals(const Bytes& data, bool final = true) {
  Bits b;
  b.put(final ? 1 : 0, 1);
  b.put(1, 2);
  for (uint8_t v : data) b.lit(v);
  b.lit(256);
  b.align();
  return b.out;
}

Bytes with_zlib(const Bytes& deflate, const Bytes& data, bool adler = true) {
  Bytes z(2 + deflate.size());
  z[0] = 0x78;
  z[1] = 0x9C;
  std::copy(deflate.begin(), deflate.end(), z.begin() + 2);
  put32(&z, adler ? adler_of(data) : ~adler_of(data));
  return z;
}

// Dynamic header with 257 literal/length and 1 distance code, the code-length
// code given by cl (19 lengths in symbol order), then `body` bits.
void dynamic_header(Bits* b, const int* cl, int hclen) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  b->put(1, 1);
  b->put(2, 2);
  b->put(0, 5);
  b->put(0, 5);
  b->put(static_cast<uint32_t>(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) b->put(static_cast<uint32_t>(cl[order[i]]), 3);
}

TEST(PngInflate, CorruptStreamsFailWithTheirCodes) {
  const Bytes hdr = ihdr(4, 2, 8, 0);
  struct Case {
    const char* what;
    Bytes z;
    int32_t code;
  };
  std::vector<Case> cases;
  cases.push_back({"valid fixed block", with_zlib(fixed_literals(kRows), kRows), 1});
  {
    Bytes z = with_zlib(fixed_literals(kRows), kRows);
    z[1] = 0x00;  // wrong check bits are accepted
    cases.push_back({"header 78 00", z, 1});
    z[0] = 0x79;
    cases.push_back({"method 9", z, 6});
    z[0] = 0x78;
    z[1] = 0x20;
    cases.push_back({"preset dictionary", z, 6});
    z[0] = 0x88;
    z[1] = 0x00;
    cases.push_back({"window field 8", z, 6});
  }
  cases.push_back({"bad Adler-32", with_zlib(fixed_literals(kRows), kRows, false), 6});
  {
    Bytes one(kRows.begin(), kRows.begin() + 5);
    cases.push_back({"final block before all rows", with_zlib(fixed_literals(one), one), 6});
  }
  {
    Bits b;
    b.put(1, 1);
    b.put(3, 2);
    b.align();
    cases.push_back({"block type 3", with_zlib(b.out, kRows), 6});
  }
  {
    Bytes z = zlib_stored(kRows);
    z[5] ^= 1;  // NLEN
    cases.push_back({"LEN and NLEN disagree", z, 6});
    const Bytes full = zlib_stored(kRows);
    cases.push_back({"stored, cut short", Bytes(full.begin(), full.begin() + 9), 8});
  }
  {
    Bytes z = with_zlib(fixed_literals(kRows), kRows);
    z.resize(z.size() - 2);
    cases.push_back({"Adler-32 cut short", z, 11});
  }
  {
    Bits b;  // two literals then a match of distance 3
    b.put(1, 1);
    b.put(1, 2);
    b.lit(0);
    b.lit(1);
    b.lit(257);     // length 3
    b.huff(2, 5);   // distance 3
    b.align();
    cases.push_back({"distance beyond the output", with_zlib(b.out, kRows), 6});
  }
  {
    Bits b;
    b.put(1, 1);
    b.put(1, 2);
    b.lit(0);
    b.lit(286);
    b.align();
    cases.push_back({"literal/length 286", with_zlib(b.out, kRows), 6});
  }
  {
    Bits b;
    b.put(1, 1);
    b.put(1, 2);
    b.lit(0);
    b.lit(7);
    b.lit(257);
    b.huff(30, 5);
    b.align();
    cases.push_back({"distance 30", with_zlib(b.out, kRows), 6});
  }
  {
    Bits b;
    int cl[19] = {};
    cl[16] = cl[17] = cl[18] = 1;  // three codes of one bit
    dynamic_header(&b, cl, 4);
    b.align();
    cases.push_back({"over-subscribed code lengths", with_zlib(b.out, kRows), 6});
  }
  {
    Bits b;
    int cl[19] = {};
    cl[16] = 1;
    cl[0] = 1;  // 0 -> '0', 16 -> '1'
    dynamic_header(&b, cl, 4);
    b.huff(1, 1);
    b.put(0, 2);
    b.align();
    cases.push_back({"repeat with nothing to repeat", with_zlib(b.out, kRows), 6});
  }
  {
    Bits b;
    int cl[19] = {};
    cl[18] = 1;
    cl[0] = 1;  // 0 -> '0', 18 -> '1'
    dynamic_header(&b, cl, 4);
    b.huff(1, 1);
    b.put(127, 7);
    b.huff(1, 1);
    b.put(127, 7);
    b.align();
    cases.push_back({"run past the end", with_zlib(b.out, kRows), 6});
  }
  {
    // Literal/length code: 0 -> '0', 256 -> '10'; '11' leads nowhere.
    int cl[19] = {};
    cl[0] = cl[1] = cl[2] = cl[18] = 2;  // 0 '00', 1 '01', 2 '10', 18 '11'
    auto header = [&](Bits* c) {
      dynamic_header(c, cl, 18);
      c->huff(1, 2);  // symbol 0: length 1
      c->huff(3, 2);  // 18: zeros for 1..138
      c->put(127, 7);
      c->huff(3, 2);  // 18: zeros for 139..255
      c->put(117 - 11, 7);
      c->huff(2, 2);  // symbol 256: length 2
      c->huff(0, 2);  // the one distance code: none
    };
    Bits ok;
    header(&ok);
    for (int i = 0; i < 10; ++i) ok.huff(0, 1);
    ok.huff(2, 2);
    ok.align();
    const Bytes zeros(10, 0);
    cases.push_back({"incomplete code, used correctly", with_zlib(ok.out, zeros), 1});
    Bits c;
    header(&c);
    c.huff(0, 1);  // literal 0
    c.huff(3, 2);  // '11': missing
    c.align();
    cases.push_back({"missing tree branch", with_zlib(c.out, kRows), 6});
  }
  for (const Case& c : cases) EXPECT_EQ(internal_code(png_file(hdr, c.z), 4, 2), c.code) << c.what;
}

TEST(PngInflate, StoredBlocksDynamicWith32DistancesAndTrailingData) {
  // Stored blocks, a LEN 0 block among them.
  Bytes z = {0x78, 0x01, 0, 3, 0, 0xFC, 0xFF, 0, 1, 2, 0, 0, 0, 0xFF, 0xFF, 1, 7, 0, 0xF8, 0xFF};
  z.insert(z.end(), kRows.begin() + 3, kRows.end());
  put32(&z, adler_of(kRows));
  EXPECT_EQ(internal_code(png_file(ihdr(4, 2, 8, 0), z), 4, 2), 1);
  // Data past the last row and bytes after the checksum are not written.
  Bytes more = kRows;
  more.insert(more.end(), {0, 9, 9, 9, 9});
  Bytes zz = zlib_stored(more);
  zz.insert(zz.end(), {1, 2, 3});
  std::vector<uint8_t> out(4 * 2 * 4 + 32, 0xAB);
  pt::PngRun r;
  r.boxW = 4;
  r.boxH = 2;
  ASSERT_EQ(pt::png_decode(png_file(ihdr(4, 2, 8, 0), zz), &r, &out), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i * 4], kRows[1 + i + i / 4]);
  for (size_t i = 32; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAB);
  // Data after the seventh pass of an interlaced stream is not written either.
  {
    Bytes a7 = xy_rows_adam7(5, 3);
    a7.insert(a7.end(), 40, 0x33);
    std::vector<uint8_t> o(5 * 3 * 3 + 30, 0xAB);
    pt::PngRun ri;
    ri.fmt = 1;
    ri.boxW = 5;
    ri.boxH = 3;
    ASSERT_EQ(pt::png_decode(png_file(ihdr(5, 3, 8, 2, 1), zlib_stored(a7, 17)), &ri, &o), 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(o[(y * 5 + x) * 3], x);
        EXPECT_EQ(o[(y * 5 + x) * 3 + 1], y);
      }
    for (size_t i = 45; i < o.size(); ++i) EXPECT_EQ(o[i], 0xAB);
  }
  // HDIST = 31: 32 distance codes of 5 bits, 288 literal/length codes.
  Bits b;
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int cl[19] = {};
  cl[5] = cl[7] = cl[8] = cl[9] = 2;  // 5 '00', 7 '01', 8 '10', 9 '11'
  b.put(1, 1);
  b.put(2, 2);
  b.put(31, 5);
  b.put(31, 5);
  b.put(14, 4);
  for (int i = 0; i < 18; ++i) b.put(static_cast<uint32_t>(cl[order[i]]), 3);
  // The fixed code's lengths, sent as a dynamic code with 32 distances.
  for (int s = 0; s < 288; ++s) b.huff(s < 144 ? 2 : s < 256 ? 3 : s < 280 ? 1 : 2, 2);
  for (int s = 0; s < 32; ++s) b.huff(0, 2);
  for (int i = 0; i < 5; ++i) b.lit(kRows[i]);
  b.lit(257);       // length 3
  b.huff(4, 5);     // distance 5, 1 extra bit
  b.put(0, 1);
  b.lit(8 - 5 + 5);  // rows[8] = 7? keep it literal: see below
  b.lit(8);
  b.lit(256);
  b.align();
  // Rows: 0 1 2 3 4 | copy of "0 1 2" | 7 8 -> {0,1,2,3,4,0,1,2,8,8}
  Bytes expect = {0, 1, 2, 3, 4, 0, 1, 2, 8, 8};
  EXPECT_EQ(internal_code(png_file(ihdr(4, 2, 8, 0), with_zlib(b.out, expect)), 4, 2), 1);
}

TEST(PngInflate, HuffmanBuilderBounds) {
  static TELVI_PngHuffmanMemory pool;
  pool.capacity = TELVI_PNG_POOL_NODES;
  uint8_t lens[320] = {};
  pool.count = 0;
  lens[0] = lens[1] = lens[2] = 1;
  EXPECT_EQ(__TELVI_PngBuildHuffmanTable(lens, 19, 2, &pool), nullptr);
  // A complete code of 288 symbols fits, and so does an incomplete one.
  for (int i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  pool.count = 0;
  EXPECT_NE(__TELVI_PngBuildHuffmanTable(lens, 288, 0, &pool), nullptr);
  EXPECT_LE(pool.count, 2u * 288u);
  for (int i = 0; i < 288; ++i) lens[i] = 15;
  pool.count = 0;
  EXPECT_NE(__TELVI_PngBuildHuffmanTable(lens, 288, 0, &pool), nullptr);
  EXPECT_LE(pool.count, pool.capacity);
  // The node bound is enforced: a pool too small for the tree refuses it.
  for (int i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  pool.count = 0;
  pool.capacity = 100;
  EXPECT_EQ(__TELVI_PngBuildHuffmanTable(lens, 288, 0, &pool), nullptr);
  EXPECT_LE(pool.count, 100u);
}

TEST(PngInflate, AdlerKernelAgreesWithPortableAndPlainSums) {
  pt::Rng rng(3);
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4095}, size_t{4096},
                   size_t{4113}, size_t{5552}, size_t{70000}})
    for (int fill = 0; fill < 2; ++fill) {
      // All 0xFF with sums near the modulus: the largest intermediate sums.
      Bytes d(n);
      for (auto& v : d) v = fill ? 0xFF : static_cast<uint8_t>(rng.next());
      const uint32_t a0 = fill ? 65520 : 1, b0 = fill ? 65520 : 0;
      uint32_t ra = a0, rb = b0;
      for (uint8_t v : d) {
        ra = (ra + v) % 65521;
        rb = (rb + ra) % 65521;
      }
      uint32_t ca = a0, cb = b0, ka = a0, kb = b0;
      png_adler_c(&ca, &cb, d.data(), static_cast<uint32_t>(n));
      png_adler_kernel()(&ka, &kb, d.data(), static_cast<uint32_t>(n));
      EXPECT_EQ(ca, ra) << n;
      EXPECT_EQ(cb, rb) << n;
      EXPECT_EQ(ka, ra) << n;
      EXPECT_EQ(kb, rb) << n;
    }
}

// Canonical codes of a set of lengths.
std::vector<uint32_t> canonical(const std::vector<int>& lens) {
  int count[16] = {};
  for (int l : lens) count[l]++;
  count[0] = 0;
  uint32_t next[16] = {}, code = 0;
  for (int l = 1; l < 16; ++l) {
    code = (code + static_cast<uint32_t>(count[l - 1])) << 1;
    next[l] = code;
  }
  std::vector<uint32_t> c(lens.size());
  for (size_t s = 0; s < lens.size(); ++s)
    if (lens[s]) c[s] = next[lens[s]]++;
  return c;
}

// Deflate writer over given codes that keeps the bytes it encodes.
struct Deflater {
  Bits b;
  Bytes out;
  std::vector<int> lit, dist;
  std::vector<uint32_t> litCode, distCode;
  bool fixed = false;
  // A dynamic block header, every length sent as itself.
  void dynamic(const std::vector<int>& l, const std::vector<int>& d, bool final) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> cl(19);
    for (int i = 0; i < 19; ++i) cl[i] = i < 13 ? 4 : 5;
    const std::vector<uint32_t> clc = canonical(cl);
    b.put(final ? 1 : 0, 1);
    b.put(2, 2);
    b.put(static_cast<uint32_t>(l.size() - 257), 5);
    b.put(static_cast<uint32_t>(d.size() - 1), 5);
    b.put(15, 4);
    for (int i = 0; i < 19; ++i) b.put(static_cast<uint32_t>(cl[order[i]]), 3);
    for (int v : l) b.huff(clc[v], cl[v]);
    for (int v : d) b.huff(clc[v], cl[v]);
    lit = l;
    dist = d;
    litCode = canonical(l);
    distCode = canonical(d);
    fixed = false;
  }
  void fixed_block(bool final) {
    b.put(final ? 1 : 0, 1);
    b.put(1, 2);
    fixed = true;
  }
  void stored(size_t n, uint8_t first, bool final) {
    b.put(final ? 1 : 0, 1);
    b.put(0, 2);
    b.align();
    b.put(static_cast<uint32_t>(n), 16);
    b.put(static_cast<uint32_t>(~n & 0xFFFF), 16);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t v = static_cast<uint8_t>(first + i * 7);
      b.put(v, 8);
      out.push_back(v);
    }
  }
  void sym(uint32_t s) {
    if (fixed) b.lit(s);
    else b.huff(litCode[s], lit[s]);
  }
  void literal(uint8_t v) {
    sym(v);
    out.push_back(v);
  }
  void match(uint32_t len, uint32_t d) {
    static const uint16_t lb[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint16_t db[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    int k = 28;
    while (lb[k] > len) --k;
    sym(257 + static_cast<uint32_t>(k));
    const int le = k < 8 || k == 28 ? 0 : (k - 4) / 4;
    b.put(len - lb[k], le);
    int j = 29;
    while (db[j] > d) --j;
    if (fixed) b.huff(static_cast<uint32_t>(j), 5);
    else b.huff(distCode[static_cast<size_t>(j)], dist[static_cast<size_t>(j)]);
    b.put(d - db[j], j < 4 ? 0 : (j - 2) / 2);
    for (uint32_t i = 0; i < len; ++i) out.push_back(d <= out.size() ? out[out.size() - d] : 0);
  }
};

// Codes of up to 15 bits in both alphabets, 286 and 288 literal/length
// symbols, 30 and 32 distances.
std::vector<int> long_lit(size_t n) {
  std::vector<int> l(n, 0);
  for (size_t s = 0; s < 256; ++s) l[s] = s < 16 ? 15 : 9;
  l[256] = 10;
  for (size_t s = 257; s < n; ++s) l[s] = s < 265 ? 12 : 15;
  return l;
}
std::vector<int> long_dist(size_t n) {
  std::vector<int> d(n, 10);
  for (size_t s = 0; s < 4; ++s) d[s] = 15;
  return d;
}

// Random literals (long codes among them) and matches up to `total` bytes,
// some reaching back to the first byte of the output or of the window.
void random_symbols(Deflater* z, pt::Rng* rng, size_t total) {
  while (z->out.size() < total) {
    const size_t room = total - z->out.size();
    const uint32_t r = rng->below(16);
    if (r < 6 || room < 3 || z->out.empty()) {
      z->literal(static_cast<uint8_t>(r < 3 ? rng->below(16) : rng->below(256)));
      continue;
    }
    uint32_t len = 3 + rng->below(256);
    if (len > room) len = static_cast<uint32_t>(room);
    const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(z->out.size(), 32768));
    uint32_t d = r == 15 ? reach : r == 14 ? 1 + rng->below(4) : 1 + rng->below(reach);
    z->match(len, d);
  }
}

TEST(PngInflate, LongCodesWindowEdgesBlockMixAndCutStreams) {
  // Grey 8-bit W x H: the rows' first bytes act as filter bytes (unknown
  // filters keep their rows), the Adler-32 checks every byte inflated.
  struct Shape {
    int w, h;
  };
  for (const Shape sh : {Shape{100, 60}, Shape{300, 150}}) {
    const size_t total = static_cast<size_t>(sh.w + 1) * static_cast<size_t>(sh.h);
    pt::Rng rng(static_cast<uint32_t>(sh.w));
    Deflater z;
    z.dynamic(long_lit(286), long_dist(30), false);
    random_symbols(&z, &rng, total / 3);
    z.sym(256);
    const size_t storedAt = z.b.out.size();
    z.stored(300, 5, false);
    const size_t storedEnd = z.b.out.size();
    z.fixed_block(false);
    random_symbols(&z, &rng, total / 2);
    z.sym(256);
    z.dynamic(long_lit(288), long_dist(32), true);
    random_symbols(&z, &rng, total);
    z.sym(256);
    z.b.align();
    const Bytes hdr = ihdr(static_cast<uint32_t>(sh.w), static_cast<uint32_t>(sh.h), 8, 0);
    ASSERT_EQ(z.out.size(), total);
    const Bytes full = with_zlib(z.b.out, z.out);
    EXPECT_EQ(internal_code(png_file(hdr, full), sh.w, sh.h), 1) << sh.w;
    if (sh.w != 100) continue;
    // Cut at every byte: the stored block's header or data runs out with 8,
    // everything else with 11.
    for (size_t cut = 2; cut < full.size(); ++cut) {
      const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
      const bool inStored = cut > storedAt + 2 && cut < storedEnd + 2;
      ASSERT_EQ(internal_code(png_file(hdr, part), sh.w, sh.h), inStored ? 8 : 11) << "cut " << cut;
    }
  }
  // Errors deep in a block: a distance one past the first byte, codes 30
  // and 31 of 32 distances, literal/length 286 and 287.
  struct Bad {
    const char* what;
    int kind;
  };
  for (const Bad bad : {Bad{"distance past the start", 0}, Bad{"distance 30", 1}, Bad{"distance 31", 2},
                        Bad{"length 286", 3}, Bad{"length 287", 4}}) {
    pt::Rng rng(9);
    Deflater z;
    z.dynamic(long_lit(288), long_dist(32), true);
    random_symbols(&z, &rng, 3000);
    switch (bad.kind) {
      case 0:
        z.match(10, static_cast<uint32_t>(z.out.size() + 1));
        break;
      case 1:
      case 2:
        z.sym(260);
        z.b.huff(z.distCode[static_cast<size_t>(29 + bad.kind)], 10);
        break;
      default:
        z.sym(283 + static_cast<uint32_t>(bad.kind));
        break;
    }
    random_symbols(&z, &rng, 6060);
    z.sym(256);
    z.b.align();
    EXPECT_EQ(internal_code(png_file(ihdr(100, 60, 8, 0), with_zlib(z.b.out, z.out)), 100, 60), 6) << bad.what;
  }
}

// ---- Filters.

TEST(PngFilter, EdgeCases) {
  TELVI_PNGInfo p;
  memset(&p, 0, sizeof p);
  p.bytesPerPixel = 1;
  const uint8_t zero[40] = {};
  {
    uint8_t row[5] = {5, 9, 8, 7, 6};
    __TELVI_PngReadFilterRow(&p, row + 1, zero, 4);
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[2], 8);
    EXPECT_EQ(row[4], 6);
  }
  {
    // Average on a first row: p[i] >> 1 = 0, then x[i - d] >> 1.
    uint8_t row[4] = {3, 10, 10, 10};
    __TELVI_PngReadFilterRow(&p, row + 1, zero, 3);
    EXPECT_EQ(row[1], 10);
    EXPECT_EQ(row[2], 15);
    EXPECT_EQ(row[3], 17);
  }
  {
    // Paeth: a = b = c picks a; pb = pc < pa picks b.
    uint8_t prev[2] = {50, 50};
    uint8_t row[3] = {4, 0, 0};
    __TELVI_PngReadFilterRow(&p, row + 1, prev, 2);
    EXPECT_EQ(row[2], 50);
    uint8_t prev2[2] = {10, 20};
    uint8_t row2[3] = {4, 0, 0};  // a = 10 after the first byte; b = 20, c = 10: pa 10, pb 0, pc 10 -> b
    __TELVI_PngReadFilterRow(&p, row2 + 1, prev2, 2);
    EXPECT_EQ(row2[1], 10);
    EXPECT_EQ(row2[2], 20);
  }
  // Up over 18 and 19 bytes (the second takes the wide path) and a 16-bit
  // RGBA distance of 8.
  for (uint32_t n : {18u, 19u, 40u}) {
    uint8_t row[41], prev[40];
    for (uint32_t i = 0; i < 40; ++i) {
      row[i + 1] = static_cast<uint8_t>(i * 31);
      prev[i] = static_cast<uint8_t>(i * 77 + 5);
    }
    row[0] = 2;
    __TELVI_PngReadFilterRow(&p, row + 1, prev, n);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(row[i + 1], static_cast<uint8_t>(i * 31 + i * 77 + 5));
  }
  p.bytesPerPixel = 8;
  uint8_t row[17] = {1};
  for (int i = 1; i < 17; ++i) row[i] = static_cast<uint8_t>(i);
  __TELVI_PngReadFilterRow(&p, row + 1, zero, 16);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(row[i + 1], static_cast<uint8_t>((i + 1) + (i - 7)));
}

TEST(PngFilter, UpKernelTwinsAgree) {
  pt::Rng rng(5);
  for (uint32_t n = 1; n <= 67; ++n)
    for (uint32_t off = 0; off < 4; ++off) {
      std::vector<uint8_t> a(n + 16), prev(n + 16);
      for (auto& v : a) v = static_cast<uint8_t>(rng.next());
      for (auto& v : prev) v = static_cast<uint8_t>(rng.next());
      std::vector<uint8_t> b = a;
      png_up_row_c(a.data() + off, prev.data() + off, n);
      png_up_row_kernel()(b.data() + off, prev.data() + off, n);
      ASSERT_TRUE(a == b) << n;
#if defined(__ARM_NEON)
      std::vector<uint8_t> c(b.size());
      (void)c;
#endif
    }
}

TEST(PngFilter, AverageAndPaethKernelsAgreeWithPortable) {
  pt::Rng rng(11);
  for (uint32_t d : {1u, 2u, 3u, 4u, 6u, 8u})
    for (uint32_t n = 1; n <= 70; ++n)
      for (int round = 0; round < 3; ++round) {
        // Round 0 draws from few values, so that the Paeth distances tie.
        std::vector<uint8_t> row(n + 8), prev(n + 8);
        for (auto& v : row) v = static_cast<uint8_t>(round ? rng.next() : rng.below(3) * 127);
        for (auto& v : prev) v = static_cast<uint8_t>(round ? rng.next() : rng.below(3) * 127);
        for (int f = 0; f < 2; ++f) {
          std::vector<uint8_t> a = row, b = row;
          (f ? png_paeth_row_c : png_avg_row_c)(a.data(), prev.data(), n, d);
          (f ? png_paeth_row_kernel() : png_avg_row_kernel())(b.data(), prev.data(), n, d);
          ASSERT_TRUE(a == b) << "filter " << (f ? "Paeth" : "Average") << " d " << d << " n " << n;
        }
      }
}

// ---- Pixels and placement.

TEST(PngPixels, BlendFormulas) {
  EXPECT_EQ(APPLY_ALPHA_BYTE_TO_BYTE(0x10, 0x80, 0xAA), 93);
  for (uint32_t c = 0; c < 256; c += 5)
    for (int32_t old = 0; old < 256; old += 7) {
      EXPECT_EQ(APPLY_ALPHA_BYTE_TO_BYTE(c, 255, old), c);
      EXPECT_EQ(APPLY_ALPHA_BYTE_TO_BYTE(c, 0, old), old);
    }
  EXPECT_EQ(APPLY_ALPHA_RGB_TO_SHORT(200, 100, 50, 0, 0xBEEF), 0xBEEF);
  EXPECT_EQ(APPLY_ALPHA_RGB_TO_SHORT(200, 100, 50, 255, 0xBEEF), ((200 >> 3) << 11) | ((100 >> 2) << 5) | (50 >> 3));
}

// Decodes an RGB image whose red is x and green y into a box; returns the
// (x, y) source of every output pixel as red, green of RGB888.
std::vector<uint8_t> decode_xy(bool interlaced, int w, int h, int boxW, int boxH, uint32_t options = 0) {
  const Bytes rows = interlaced ? xy_rows_adam7(w, h) : xy_rows(w, h);
  const Bytes file = png_file(ihdr(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 8, 2, interlaced), zlib_stored(rows, 100));
  std::vector<uint8_t> out(static_cast<size_t>(boxW) * boxH * 3, 0xEE);
  pt::PngRun r;
  r.fmt = 1;
  r.boxW = boxW;
  r.boxH = boxH;
  r.options = options;
  EXPECT_EQ(pt::png_decode(file, &r, &out), 1);
  return out;
}

TEST(PngWriter, ResampledRowsAndColumns) {
  const int cols[7] = {1, 3, 5, 8, 10, 12, 14};
  const int rowsN[7] = {0, 2, 5, 7, 9, 12, 14};  // (16k + 4) / 7
  const int rowsI[7] = {1, 3, 5, 8, 10, 12, 14};  // (16k + 8) / 7
  for (int il = 0; il < 2; ++il) {
    std::vector<uint8_t> o = decode_xy(il, 16, 16, 7, 7);
    for (int k = 0; k < 7; ++k)
      for (int j = 0; j < 7; ++j) {
        EXPECT_EQ(o[(k * 7 + j) * 3], cols[j]) << il;
        EXPECT_EQ(o[(k * 7 + j) * 3 + 1], il ? rowsI[k] : rowsN[k]) << il;
      }
  }
  // 4x4 stretched to 8x8: 2x2 blocks.
  for (int il = 0; il < 2; ++il) {
    std::vector<uint8_t> o = decode_xy(il, 4, 4, 8, 8, 0x700);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(o[(y * 8 + x) * 3], x / 2);
        EXPECT_EQ(o[(y * 8 + x) * 3 + 1], y / 2);
      }
  }
  // Interlaced 8x8 at full size: every pixel at its own place.
  std::vector<uint8_t> o = decode_xy(true, 8, 8, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(o[(y * 8 + x) * 3], x);
      EXPECT_EQ(o[(y * 8 + x) * 3 + 1], y);
    }
}

TEST(PngWriter, PlacementTurnAndOtherFormats) {
  const Bytes rows = xy_rows(10, 1);
  const Bytes file = png_file(ihdr(10, 1, 8, 2), zlib_stored(rows));
  std::vector<uint8_t> out(12 * 2, 0xEE);
  pt::PngRun r;
  r.fmt = 0;
  r.boxW = 12;
  r.boxH = 1;
  ASSERT_EQ(pt::png_decode(file, &r, &out), 1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[1], 0xEE);
  EXPECT_EQ(out[22], 0xEE);
  EXPECT_EQ(out[23], 0xEE);
  EXPECT_NE(out[2], 0xEE);
  // Formats the decoder does not write are refused, the buffer left alone.
  for (int fmt : {2, 4, 9}) {
    std::vector<uint8_t> b(12 * 4, 0x5A);
    r.fmt = fmt;
    EXPECT_EQ(pt::png_decode(file, &r, &b), 0);
    EXPECT_TRUE(b == std::vector<uint8_t>(12 * 4, 0x5A));
  }
  // 270 degrees: the first source pixel goes to the first column of the
  // last row of the placed image.
  const Bytes f2 = png_file(ihdr(3, 2, 8, 2), zlib_stored(xy_rows(3, 2)));
  std::vector<uint8_t> t(2 * 3 * 4, 0);
  r.fmt = 7;
  r.boxW = 2;
  r.boxH = 3;
  r.options = 0x0C;
  ASSERT_EQ(pt::png_decode(f2, &r, &t), 1);
  EXPECT_EQ(t[(2 * 2 + 0) * 4], 0);      // (0, 0)
  EXPECT_EQ(t[(2 * 2 + 0) * 4 + 1], 0);
  EXPECT_EQ(t[(0 * 2 + 0) * 4], 2);      // (2, 0) at the top left
  EXPECT_EQ(t[(2 * 2 + 1) * 4 + 1], 1);  // (0, 1) beside the first
  // A fitted height of 0 is no failure: 1, the fitted size reported,
  // nothing written, no state left; in every decoding mode.
  Bytes wide = xy_rows(100, 1);
  const Bytes widePng = png_file(ihdr(100, 1, 8, 2), zlib_stored(wide));
  for (int mode = 0; mode < 3; ++mode) {
    std::vector<uint8_t> z(10 * 10 * 4, 0x77);
    r.options = 0;
    r.boxW = r.boxH = 10;
    r.mode = mode;
    EXPECT_EQ(pt::png_decode(widePng, &r, &z), 1) << mode;
    EXPECT_TRUE(z == std::vector<uint8_t>(10 * 10 * 4, 0x77)) << mode;
    EXPECT_EQ(r.outW, 10) << mode;
    EXPECT_EQ(r.outH, 0) << mode;
    EXPECT_EQ(r.calls, 1) << mode;
  }
  r.mode = 0;
}

TEST(PngPixels, SubByteGreyKeyAndPaletteAlpha) {
  // 2-bit grey 0..3 with a key of 1: widened by repeating the bits (black
  // stays 0), the key compared with the raw samples.
  const Bytes rows = {0, 0x1B};
  Bytes file = png_file(ihdr(4, 1, 2, 0), zlib_stored(rows), {chunk("tRNS", {0, 1})});
  std::vector<uint8_t> out(16, 0);
  pt::PngRun r;
  r.boxW = 4;
  r.boxH = 1;
  ASSERT_EQ(pt::png_decode(file, &r, &out), 1);
  const uint8_t g[4] = {0, 85, 170, 255};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i * 4], g[i]);
    EXPECT_EQ(out[i * 4 + 3], i == 1 ? 0 : 255);
  }
  // 4-bit grey 0, 15, 7, 10 with a key of 7: 0, 255, 119, 170.
  Bytes file4 = png_file(ihdr(4, 1, 4, 0), zlib_stored({0, 0x0F, 0x7A}), {chunk("tRNS", {0, 7})});
  std::fill(out.begin(), out.end(), 0);
  ASSERT_EQ(pt::png_decode(file4, &r, &out), 1);
  const uint8_t g4[4] = {0, 255, 119, 170};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i * 4], g4[i]);
    EXPECT_EQ(out[i * 4 + 3], i == 2 ? 0 : 255);
  }
  // Palette index 5 with alpha 0x80 over 0xAA, red 0x10: 93.
  Bytes pal(18, 0);
  pal[15] = 0x10;
  Bytes pfile = png_file(ihdr(1, 1, 8, 3), zlib_stored({0, 5}),
                         {chunk("PLTE", pal), chunk("tRNS", {255, 255, 255, 255, 255, 0x80})});
  std::vector<uint8_t> rgb(3, 0xAA);
  r.fmt = 1;
  r.boxW = r.boxH = 1;
  ASSERT_EQ(pt::png_decode(pfile, &r, &rgb), 1);
  EXPECT_EQ(rgb[0], 93);
  // An index beyond the palette is opaque black.
  Bytes ofile = png_file(ihdr(1, 1, 8, 3), zlib_stored({0, 200}), {chunk("PLTE", pal)});
  std::vector<uint8_t> rgba(4, 0xAA);
  r.fmt = 7;
  ASSERT_EQ(pt::png_decode(ofile, &r, &rgba), 1);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{0, 0, 0, 255}));
}

// ---- Modes.

TEST(PngModes, LineIterativeAbort) {
  const Bytes rows = xy_rows(5, 100);
  const Bytes file = png_file(ihdr(5, 100, 8, 2), zlib_stored(rows, rows.size() / 5 + 1));
  std::vector<uint8_t> out(5 * 100 * 3, 0);
  {
    Dec dec(file, 1);
    EXPECT_EQ(ZAVROTELVI_DecodePNGLine(dec.d, out.data(), 5, 100, 10), 4);
    ASSERT_NE(dec.state(), nullptr);
    EXPECT_EQ(dec.state()->rowsDone, 10u);
    EXPECT_EQ(out[(10 * 5) * 3 + 1], 0);   // row 10 not yet written
    EXPECT_EQ(out[(9 * 5) * 3 + 1], 9);
    EXPECT_EQ(ZAVROTELVI_DecodePNGLine(dec.d, out.data(), 5, 100, 10), 4);
    EXPECT_EQ(dec.state()->rowsDone, 20u);
    EXPECT_EQ(out[(19 * 5) * 3 + 1], 19);
    // The one-shot call finishes a suspended decode.
    EXPECT_EQ(ZAVROTELVI_DecodePNG(dec.d, out.data(), 5, 100), 1);
    EXPECT_EQ(dec.state(), nullptr);
    EXPECT_EQ(out[(99 * 5) * 3 + 1], 99);
  }
  {
    // Five stored blocks: 4 four times, then 1.
    Dec dec(file, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ZAVROTELVI_DecodePNGIter(dec.d, out.data(), 5, 100), 4);
    EXPECT_EQ(ZAVROTELVI_DecodePNGIter(dec.d, out.data(), 5, 100), 1);
  }
  {
    Dec dec(file, 1);
    EXPECT_EQ(ZAVROTELVI_DestroyPNGInfo(dec.d), 1);
    EXPECT_EQ(ZAVROTELVI_DecodePNGIter(dec.d, out.data(), 5, 100), 4);
    EXPECT_EQ(ZAVROTELVI_AbortPNGIter(dec.d), 1);
    EXPECT_EQ(dec.state(), nullptr);
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(ZAVROTELVI_DecodePNG(dec.d, out.data(), 5, 100), 1);
    EXPECT_EQ(out[(99 * 5 + 4) * 3], 4);
  }
  {
    // Line mode with a row count other than the height on an interlaced
    // image: refused, no state left.
    const Bytes ifile = png_file(ihdr(5, 9, 8, 2, 1), zlib_stored(xy_rows_adam7(5, 9)));
    Dec dec(ifile, 1);
    EXPECT_EQ(ZAVROTELVI_DecodePNGLine(dec.d, out.data(), 5, 9, 3), 0);
    EXPECT_EQ(dec.state(), nullptr);
    EXPECT_EQ(ZAVROTELVI_DecodePNGLine(dec.d, out.data(), 5, 9, 9), 1);
  }
  {
    // An enlarging one-shot decode does not stop at the image height.
    Dec dec(file, 1);
    std::vector<uint8_t> big(10 * 200 * 3, 0);
    dec.d->options = 0x700;
    EXPECT_EQ(ZAVROTELVI_DecodePNG(dec.d, big.data(), 10, 200), 1);
    EXPECT_EQ(big[(199 * 10 + 9) * 3 + 1], 99);
  }
}

}  // namespace

namespace {

// ---- Composition and the four-sample row resizers on a hand-set state.

struct Composer {
  TELVI_PNGInfo p;
  std::vector<uint8_t> out;
  std::vector<uint32_t> words, rowA, rowB;
  Composer(int fmt, uint32_t w, uint32_t h, uint8_t fill) {
    memset(&p, 0, sizeof p);
    const uint32_t b = fmt == 0 ? 2 : (fmt == 1 || fmt == 6) ? 3 : 4;
    out.assign(static_cast<size_t>(w) * h * b, fill);
    words.assign(static_cast<size_t>(w) * h, 0);
    rowA.assign(w * 2, 0);
    rowB.assign(w, 0);
    p.colorFormat = fmt;
    p.outWidth = w;
    p.outHeight = h;
    p.outRowWidth = w;
    p.outPtr = out.data();
    p.pixelStep = fmt == 0 ? 1 : static_cast<int32_t>(b);
    p.rowStep = static_cast<int32_t>(w * b);
    p.intImage = words.data();
    p.resizeRowA = rowA.data();
    p.resizeRowB = rowB.data();
    p.inflate.imageWidth = w * 2;
  }
};

TEST(PngCompose, IntermediateImageFormatsAndTurn) {
  {
    Composer c(1, 1, 1, 0xAA);
    c.words[0] = 0x12345680;
    __TELVI_WriteOutputDataFromINTBuffer(&c.p);
    EXPECT_EQ(c.out, (std::vector<uint8_t>{0x12, 0x34, 0x56}));
  }
  {
    // With tRNS the blend is the one of the direct writer.
    Composer c(1, 1, 1, 0xAA);
    c.p.chunkFlags = 0x1000;
    c.words[0] = 0x12345680;
    __TELVI_WriteOutputDataFromINTBuffer(&c.p);
    EXPECT_EQ(c.out[0], APPLY_ALPHA_BYTE_TO_BYTE(0x12, 0x80, 0xAA));
    EXPECT_EQ(c.out[2], APPLY_ALPHA_BYTE_TO_BYTE(0x56, 0x80, 0xAA));
  }
  {
    Composer c(0, 1, 1, 0xAA);
    c.p.chunkFlags = 0x1000;
    c.words[0] = 0x123456FF;
    __TELVI_WriteOutputDataFromINTBuffer(&c.p);
    const uint16_t v = ((0x12 >> 3) << 11) | ((0x34 >> 2) << 5) | (0x56 >> 3);
    EXPECT_EQ(c.out[0], v & 0xFF);
    EXPECT_EQ(c.out[1], v >> 8);
  }
  {
    // 90 degrees: the first row lands in the last column, top to bottom.
    Composer c(7, 2, 3, 0);  // fitted 3 wide, 2 high; output 2 x 3
    c.p.outWidth = 3;
    c.p.outHeight = 2;
    c.p.outRowWidth = 2;
    c.p.pixelStep = 2 * 4;
    c.p.rowStep = -4;
    c.p.outPtr = c.out.data() + 1 * 4;
    for (uint32_t i = 0; i < 6; ++i) c.words[i] = (i + 1) << 24 | 0xFF;
    __TELVI_WriteOutputDataFromINTBuffer(&c.p);
    const uint8_t want[6] = {4, 1, 5, 2, 6, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.out[i * 4], want[i]) << i;
  }
}

TEST(PngCompose, RowResizers) {
  Composer c(7, 2, 1, 0);
  c.p.oneToOne = 0;
  memset(c.rowA.data(), 0xFF, c.rowA.size() * 4);
  uint8_t* start = c.p.outPtr;
  __TELVI_PngResize_32bit(&c.p, 4, 4, 2);
  EXPECT_EQ(c.p.resizeRowC, 1u);
  EXPECT_EQ(c.p.outPtr, start);
  __TELVI_PngResize_32bit(&c.p, 4, 4, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.out[i], 252) << i;
  EXPECT_EQ(c.p.outPtr, start + c.p.rowStep);
  EXPECT_EQ(c.rowB[0], 0u);
  // The 32-bit member writes nothing for RGB888 but moves on a row.
  Composer d(1, 2, 1, 0x11);
  d.p.oneToOne = 1;
  uint8_t* s2 = d.p.outPtr;
  __TELVI_PngResize_32bit(&d.p, 2, 1, 2);
  EXPECT_EQ(d.p.outPtr, s2 + d.p.rowStep);
  EXPECT_EQ(d.out, std::vector<uint8_t>(6, 0x11));
  d.p.outPtr = s2;
  memset(d.rowA.data(), 0xFF, d.rowA.size() * 4);
  __TELVI_PngResize_24bit(&d.p, 2, 1, 2);
  EXPECT_EQ(d.out, std::vector<uint8_t>(6, 0xFF));
}

// The _TR member blends every pixel over the old bytes with its alpha (full
// size) or with the accumulated alpha lane (shrink), with the direct
// writer's blend (exact at alpha 0 and 255).
TEST(PngCompose, RowResizerWithTransparency) {
  auto blend = [](int c, int a, int old) { return ((c * (a + 1)) >> 8) + (((256 - a) * old) >> 8); };
  {
    Composer c(1, 2, 1, 0xAA);
    c.p.oneToOne = 1;
    uint8_t* px = reinterpret_cast<uint8_t*>(c.rowA.data());
    const uint8_t row[8] = {0x12, 0x34, 0x56, 0x80, 0xFF, 0x00, 0x40, 0x00};
    memcpy(px, row, sizeof row);
    uint8_t* start = c.p.outPtr;
    __TELVI_PngResize_24bit_TR(&c.p, 2, 1, 2);
    for (int i = 0; i < 2; i++)
      for (int k = 0; k < 3; k++) EXPECT_EQ(c.out[3 * i + k], blend(row[4 * i + k], row[4 * i + 3], 0xAA)) << i << k;
    EXPECT_EQ(c.out[3], 0xAA);  // alpha 0 leaves the old byte
    EXPECT_EQ(c.p.outPtr, start + c.p.rowStep);
  }
  {
    // Two tap rows of a 2 x 2 image into one pixel: each lane four quarter
    // samples, alpha 4 * (255 >> 2) = 252.
    Composer c(1, 1, 1, 0xAA);
    c.p.oneToOne = 0;
    uint8_t* px = reinterpret_cast<uint8_t*>(c.rowA.data());
    const uint8_t one[4] = {0x80, 0x41, 0x23, 0xFF};
    for (int i = 0; i < 2; i++) memcpy(px + 4 * i, one, 4);
    __TELVI_PngResize_24bit_TR(&c.p, 2, 2, 1);
    EXPECT_EQ(c.out, std::vector<uint8_t>(3, 0xAA));
    __TELVI_PngResize_24bit_TR(&c.p, 2, 2, 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(c.out[k], blend(4 * (one[k] >> 2), 252, 0xAA)) << k;
    EXPECT_EQ(c.rowB[0], 0u);
    EXPECT_EQ(c.p.resizeRowC, 0u);
  }
}

// The refills of the stream reader: the first from empty, the second keeps
// the 1 to 3 bytes left in front of what it reads; neither serves caller
// memory, a need the buffer cannot hold or an exhausted stream.
TEST(PngToolbox, ReadBufferRefills) {
  Bytes file(20000);
  for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  const std::string path = pt::tmp_path("png_refill.bin");
  ASSERT_TRUE(pt::write_file(path, file));
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> buf(TELVI_PNG_READ_BUFFER);
  TELVI_PngReadBuffer r = {s, 0, 0, static_cast<uint32_t>(file.size()), 0, 0, buf.data()};
  ASSERT_EQ(__checkbuffer_util1(&r, 1), 1);
  EXPECT_EQ(r.available, static_cast<uint32_t>(TELVI_PNG_READ_BUFFER));
  EXPECT_EQ(r.consumed, static_cast<uint32_t>(TELVI_PNG_READ_BUFFER));
  r.index = TELVI_PNG_READ_BUFFER - 3;
  r.available = 3;
  EXPECT_EQ(__checkbuffer_util2(&r, TELVI_PNG_READ_BUFFER - 2), 0);  // 3 + need over the buffer
  ASSERT_EQ(__checkbuffer_util2(&r, 4), 1);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(r.bufferPos, static_cast<uint32_t>(TELVI_PNG_READ_BUFFER - 3));
  EXPECT_EQ(r.available, static_cast<uint32_t>(file.size() - TELVI_PNG_READ_BUFFER + 3));
  EXPECT_EQ(r.consumed, static_cast<uint32_t>(file.size()));
  EXPECT_EQ(0, memcmp(buf.data(), file.data() + r.bufferPos, r.available));
  // At the end of the stream nothing more comes.
  r.index = r.available - 2;
  r.available = 2;
  EXPECT_EQ(__checkbuffer_util2(&r, 4), 0);
  ZAVROTELV_Close_IO(s);
  // Caller memory is read in place, never refilled.
  TELV_IoStream* m = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, file.data(), static_cast<int32_t>(file.size()));
  ASSERT_NE(m, nullptr);
  TELVI_PngReadBuffer rm = {m, 0, 0, static_cast<uint32_t>(file.size()), 0, 1, file.data()};
  EXPECT_EQ(__checkbuffer_util2(&rm, 4), 0);
  EXPECT_EQ(__checkbuffer_util1(&rm, 1), 0);
  ZAVROTELV_Close_IO(m);
  // The post-pass of strongly shrunk images does nothing.
  TELVI_PNGInfo info;
  memset(&info, 0, sizeof info);
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(__TELVI_NearestInterpolateOutput(&info, out, 2, 2), 0);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[3], 9);
}

TEST(PngToolbox, SmallCalls) {
  const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(__TELVI_PngGetUINT32(b), 0x12345678u);
  const uint8_t bits[2] = {0xB5, 0x01};  // 1011 0101, then 1
  uint32_t pos = 0, left = 8;
  EXPECT_EQ(__TELVI_PngReadBits(bits, &pos, &left, 3), 5u);
  EXPECT_EQ(__TELVI_PngReadBits(bits, &pos, &left, 6), 0x36u);  // 10110, then the 1 of the next byte
  EXPECT_EQ(pos, 1u);
  const uint8_t text[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(__TELVI_PngCrc32(text, 9), 0xCBF43926u);
  PngTrInfo* t = TELVI_FastImgCreatePngTrInfo();
  ASSERT_NE(t, nullptr);
  t->ownsBuffer = 1;
  t->buffer = malloc(10);
  EXPECT_EQ(TELVI_FastImgDestroyPngTrInfo(t), 1);
  TELVI_PngTextEntry* head = static_cast<TELVI_PngTextEntry*>(malloc(sizeof(TELVI_PngTextEntry)));
  head->text = static_cast<char*>(malloc(4));
  head->next = nullptr;
  __TELVI_PngFreeTextList(&head);
  EXPECT_EQ(head, nullptr);
  TELV_DecInfo* none = ZAVROTELV_CreateDecInfo(1, const_cast<uint8_t*>(b), 4, 7, 0);
  if (none) {
    EXPECT_EQ(ZAVROTELVI_DestroyPNGInfo(none), 1);
    ZAVROTELV_DestroyDecInfo(none);
  }
}

}  // namespace

namespace {

TEST(PngModes, StreamMovedBetweenCallsOfASuspendedDecode) {
  const Bytes rows = xy_rows(200, 100);
  const Bytes file = png_file(ihdr(200, 100, 8, 2), zlib_stored(rows, 5000), {chunk("tEXt", Bytes(3000, 'x'))}, 40000);
  const std::string path = pt::tmp_path("png_moved.png");
  ASSERT_TRUE(pt::write_file(path, file));
  std::vector<uint8_t> a(200 * 100 * 3, 0), b(a.size(), 0);
  pt::PngRun r;
  r.fmt = 1;
  r.boxW = 200;
  r.boxH = 100;
  ASSERT_EQ(pt::png_decode(file, &r, &a), 1);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(0, const_cast<char*>(path.c_str()), 0, 1, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  int res = ZAVROTELVI_DecodePNGIter(d, b.data(), 200, 100);
  EXPECT_EQ(res, 4);
  int calls = 0;
  while (res == 4 && ++calls < 1000) {
    EXPECT_EQ(TELVI_GetAlphaTrFlag(d), 0);  // walks the stream to its end
    res = ZAVROTELVI_DecodePNGIter(d, b.data(), 200, 100);
  }
  EXPECT_EQ(res, 1);
  EXPECT_TRUE(a == b);
  ZAVROTELV_DestroyDecInfo(d);
}

}  // namespace
