// Fuzz target: the re-compression driver over BMP and PNG sources built
// here around the input, so that any declared size (up to 2^31 - 1 a side)
// meets any amount of data: the header's fields come from the first bytes,
// the rest is the pixel data (PNG: the IDAT payload as is, or wrapped in
// stored deflate blocks so that it reaches the row filters; the chunk CRCs
// are always right). The driver must refuse what its data cannot fill
// without allocating for it (-rss_limit_mb guards that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pelm_make.h"
#include "pelm_png.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutBe32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}
void PutLe(Bytes* b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Chunk(Bytes* png, const char* type, const uint8_t* data, size_t n) {
  PutBe32(png, static_cast<uint32_t>(n));
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data, data + n);
  PutBe32(png, __TELVI_PngCrc32(png->data() + start, static_cast<uint32_t>(n + 4)));
}

Bytes Stored(const uint8_t* raw, size_t n) {
  Bytes z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t k = n - at < 65535 ? n - at : 65535;
    z.push_back(at + k == n ? 1 : 0);
    PutLe(&z, static_cast<uint32_t>(k), 2);
    PutLe(&z, static_cast<uint32_t>(~k & 0xFFFF), 2);
    z.insert(z.end(), raw + at, raw + at + k);
    at += k;
  } while (at < n);
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < n; i++) {
    a = (a + raw[i]) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(&z, (b << 16) | a);
  return z;
}

// Bit depth and colour type pairs the format allows.
const uint8_t kPngKinds[8][2] = {{8, 2}, {8, 0}, {1, 0}, {8, 6}, {16, 2}, {4, 3}, {8, 4}, {2, 3}};

Bytes MakePng(uint8_t pick, uint32_t w, uint32_t h, const uint8_t* data, size_t n) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t* kind = kPngKinds[(pick >> 2) & 7];
  Bytes ihdr;
  PutBe32(&ihdr, w);
  PutBe32(&ihdr, h);
  ihdr.insert(ihdr.end(), {kind[0], kind[1], 0, 0, static_cast<uint8_t>((pick >> 5) & 1)});
  Chunk(&png, "IHDR", ihdr.data(), ihdr.size());
  if (kind[1] == 3) {
    const size_t p = n < 48 ? n - n % 3 : 48;
    if (p) Chunk(&png, "PLTE", data, p);
    data += p;
    n -= p;
  }
  if (pick & 2) {
    const Bytes z = Stored(data, n);
    // Split in two chunks now and then: the table of IDAT chunks grows.
    const size_t half = (pick & 0x40) ? z.size() / 2 : z.size();
    Chunk(&png, "IDAT", z.data(), half);
    if (half < z.size()) Chunk(&png, "IDAT", z.data() + half, z.size() - half);
  } else {
    Chunk(&png, "IDAT", data, n);
  }
  Chunk(&png, "IEND", nullptr, 0);
  return png;
}

const uint16_t kBmpBits[8] = {1, 4, 8, 16, 24, 32, 24, 8};
const uint32_t kBmpCompression[8] = {0, 0, 0, 0, 0, 1, 2, 3};

Bytes MakeBmp(uint8_t pick, uint32_t w, uint32_t h, const uint8_t* data, size_t n) {
  const uint16_t bits = kBmpBits[(pick >> 2) & 7];
  const uint32_t compression = kBmpCompression[(pick >> 5) & 7];
  const uint32_t palette = bits <= 8 ? 4u << bits : (compression == 3 ? 12 : 0);
  const uint32_t offset = 54 + palette;
  Bytes b = {'B', 'M'};
  PutLe(&b, static_cast<uint32_t>(offset + n), 4);
  PutLe(&b, 0, 4);
  PutLe(&b, offset, 4);
  PutLe(&b, 40, 4);
  PutLe(&b, w, 4);
  PutLe(&b, h, 4);  // negative: top-down
  PutLe(&b, 1, 2);
  PutLe(&b, bits, 2);
  PutLe(&b, compression, 4);
  for (int i = 0; i < 5; i++) PutLe(&b, 0, 4);
  if (compression == 3) {
    PutLe(&b, 0xF800, 4);
    PutLe(&b, 0x7E0, 4);
    PutLe(&b, 0x1F, 4);
  } else {
    for (uint32_t i = 0; i < palette; i++) b.push_back(static_cast<uint8_t>(i * 29 + 7));
  }
  b.insert(b.end(), data, data + n);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11 || size > (1u << 20)) return 0;
  const uint8_t pick = data[0], call = data[9], call2 = data[10];
  const uint32_t w = Be32(data + 1), h = Be32(data + 5);
  const Bytes src = (pick & 1) ? MakePng(pick, w, h, data + 11, size - 11) : MakeBmp(pick, w, h, data + 11, size - 11);
  if (src.size() > 0x7FFFFFFFu) return 0;

  PelmOption opt;
  // The optimisation has its own target and is slow under coverage.
  initPelmOption(&opt, (call & 0x80) && (call & 1) ? PELM_PRESET_RDO : PELM_PRESET_PLAIN);
  opt.rotation = call2 % 9;
  opt.resizeMethod = (call2 & 0x10) ? 2 : 1;
  if (call2 & 0x20) opt.quality = 60;
  if (call2 & 0x40) opt.maxBytes = 1500, opt.fitEnabled = 1;
  const int32_t tw = (call & 2) ? static_cast<int32_t>(1 + (call2 & 0x7F)) : 0;
  const int32_t th = (call & 4) ? static_cast<int32_t>(1 + (call >> 3)) : 0;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(64));
  const int32_t n = static_cast<int32_t>(src.size());
  int32_t r;
  if (call & 8) {
    r = _ZvMakePelmThumbnail(0, src.data(), n, 0, &out, 64, 1, tw ? tw : 48, th ? th : 48, call2 & 3, 0,
                             (call >> 4) & 1, (call >> 5) & 1, &opt);
  } else {
    r = _ZvMakePelmJPEG(0, src.data(), n, 0, &out, 64, 1, tw, th, &opt);
  }
  if (r < 0) std::abort();
  std::free(out);
  return 0;
}
