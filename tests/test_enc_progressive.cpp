// Progressive encoder internals without peers: optimal Huffman tables
// (single symbol, skewed counts past 16 bits, 64-bit counts), the scan
// script, allocation failures, and the EXIF body writer's layout and limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/exif_writer.h"
#include "jpegenc/huff_optimal.h"
#include "jpegenc/jpegenc.h"
#include "jpegenc/progressive.h"
#include "support/common_enc.h"

using pt::Bytes;

namespace {

// Kraft sum in units of 2^-16 and the code length of every coded symbol.
struct TableFacts {
  uint64_t kraft = 0;
  int count = 0;
  int length[256] = {};
};

TableFacts facts(const uint8_t bits[17], const uint8_t values[256]) {
  TableFacts f;
  int p = 0;
  for (int l = 1; l <= 16; l++)
    for (int i = 0; i < bits[l]; i++) {
      f.kraft += 1ull << (16 - l);
      f.length[values[p++]] = l;
    }
  f.count = p;
  return f;
}

uint32_t u16le(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t u32le(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

TEST(HuffOptimal, SmallSymbolSets) {
  uint64_t c[256] = {};
  uint8_t bits[17], values[256];
  // One used symbol still gets a one-bit code; the reserved point takes the other.
  c[0x42] = 1000;
  ASSERT_EQ(huff_build_optimal(c, bits, values), 1);
  EXPECT_EQ(bits[1], 1);
  EXPECT_EQ(values[0], 0x42);
  // No symbol counted: one code anyway, never an empty table.
  memset(c, 0, sizeof c);
  ASSERT_EQ(huff_build_optimal(c, bits, values), 1);
  EXPECT_EQ(bits[1], 1);
  // Two equal symbols and the reserved one.
  c[3] = c[7] = 10;
  ASSERT_EQ(huff_build_optimal(c, bits, values), 2);
  TableFacts f = facts(bits, values);
  EXPECT_LT(f.kraft, 1ull << 16);  // the all-ones code stays free
  EXPECT_GT(f.length[3], 0);
  EXPECT_GT(f.length[7], 0);
}

// Counts shaped like a Fibonacci series give a tree far deeper than 16 (and
// than 32): every code is folded to at most 16 bits, the table stays
// complete but for the reserved point.
TEST(HuffOptimal, DeepTreesAreLimitedTo16Bits) {
  for (int n : {20, 40, 80, 256}) {
    uint64_t c[256] = {};
    uint64_t a = 1, b = 1;
    for (int i = 0; i < n; i++) {
      c[i] = a;
      const uint64_t next = a + b;
      a = b;
      // Past 2^62 the series is held flat; the tree is deep already.
      b = next < (1ull << 62) ? next : b;
    }
    uint8_t bits[17], values[256];
    ASSERT_EQ(huff_build_optimal(c, bits, values), n);
    const TableFacts f = facts(bits, values);
    EXPECT_EQ(f.count, n);
    int longest = 0;
    for (int i = 0; i < n; i++) {
      EXPECT_GE(f.length[i], 1);
      EXPECT_LE(f.length[i], 16);
      if (f.length[i] > longest) longest = f.length[i];
    }
    // Complete but for the reserved point, one of the longest codes.
    EXPECT_EQ(f.kraft, (1ull << 16) - (1ull << (16 - longest))) << n;
  }
}

// Counts beyond 32 bits (a very large image) are not truncated: a symbol
// counted 2^33 times is the most frequent and gets the shortest code.
TEST(HuffOptimal, CountsBeyond32Bits) {
  uint64_t c[256] = {};
  for (int i = 0; i < 200; i++) c[i] = 1u << 20;
  c[17] = 1ull << 33;
  uint8_t bits[17], values[256];
  ASSERT_EQ(huff_build_optimal(c, bits, values), 200);
  const TableFacts f = facts(bits, values);
  for (int i = 0; i < 200; i++) {
    if (i != 17) {
      EXPECT_LT(f.length[17], f.length[i]);
    }
  }
  EXPECT_EQ(f.length[17], 1);
}

TEST(EncProgressive, ScriptsAndFailedAllocations) {
  pt::Image im = pt::synthetic(37, 21, 3, 4);
  for (int fmt : {TELV_COLOR_RGB888, TELV_COLOR_GRAY8}) {
    Bytes px = pt::enc_make_input(im, fmt);
    RawInfo raw = pt::enc_raw(37, 21, fmt, &px);
    raw.progressive = 1;
    const int32_t options[3] = {90, 0, 0};
    uint8_t* b = static_cast<uint8_t*>(malloc(4096));
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, b, 4096};
    JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&raw, &desc, options, nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->numScans, fmt == TELV_COLOR_GRAY8 ? 6 : 10);
    const ScanInfo* s = ctx->scanScript;
    if (fmt == TELV_COLOR_GRAY8) {
      const int want[6][4] = {{0, 0, 0, 1}, {1, 5, 0, 2}, {6, 63, 0, 2}, {1, 63, 2, 1}, {0, 0, 1, 0}, {1, 63, 1, 0}};
      for (int i = 0; i < 6; i++) {
        EXPECT_EQ(s[i].compsInScan, 1);
        EXPECT_EQ(s[i].Ss, want[i][0]);
        EXPECT_EQ(s[i].Se, want[i][1]);
        EXPECT_EQ(s[i].Ah, want[i][2]);
        EXPECT_EQ(s[i].Al, want[i][3]);
      }
    } else {
      EXPECT_EQ(s[0].compsInScan, 3);
      EXPECT_EQ(s[6].compsInScan, 3);
      EXPECT_EQ(s[2].componentIndex[0], 2);
      EXPECT_EQ(s[9].componentIndex[0], 0);
    }
    free(ctx->dest->buffer);
    __zel_jpeg_enc_release_mem(ctx);
    free(ctx);

    // Every allocation, the whole-image arrays included, fails cleanly;
    // once none fails the bytes are the undisturbed encode's.
    const Bytes ref = pt::enc_to_buffer(&raw, 90);
    ASSERT_FALSE(ref.empty());
    bool done = false;
    for (uint32_t k = 1; k < 400 && !done; k++) {
      enc_test_fail_allocation(k);
      uint8_t* buf = static_cast<uint8_t*>(malloc(8));
      int32_t size = 8;
      const int32_t rc = zel_enc_jpeg_to_buffer(&raw, &buf, &size, 90);
      const Bytes out = rc ? Bytes(buf, buf + size) : Bytes();
      free(buf);
      const uint32_t made = enc_test_fail_allocation(0);
      if (made < k) {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out, ref);
        done = true;
      } else {
        EXPECT_EQ(rc, 0) << k;
      }
    }
    EXPECT_TRUE(done);
  }
}

TEST(ExifWriter, OrientationOnly) {
  ExifWriteRecord r = {};
  r.orientation = 6;
  uint8_t body[256];
  ASSERT_EQ(enc_exif_body_size(&r, true), 50u);
  ASSERT_EQ(__zel_CreateExif(body, &r), 50u);
  EXPECT_EQ(0, memcmp(body, "II*\0\x08\0\0\0", 8));
  EXPECT_EQ(u16le(body + 8), 3u);
  const uint32_t tags[3] = {0x0112, 0x0128, 0x0213}, vals[3] = {6, 2, 2};
  for (int i = 0; i < 3; i++) {
    const uint8_t* e = body + 10 + 12 * i;
    EXPECT_EQ(u16le(e), tags[i]);
    EXPECT_EQ(u16le(e + 2), 3u);
    EXPECT_EQ(u32le(e + 4), 1u);
    EXPECT_EQ(u32le(e + 8), vals[i]);
  }
  EXPECT_EQ(u32le(body + 46), 0u);  // no IFD1
}

TEST(ExifWriter, FullRecordWithThumbnail) {
  static const uint8_t thumb[] = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
  ExifWriteRecord r = {"Make", "", 1, "2026:12:27 10:00:00", sizeof thumb, thumb, "sw", 300, 1, 0, 1};
  const uint32_t size = static_cast<uint32_t>(enc_exif_body_size(&r, true));
  std::vector<uint8_t> body(size + 16, 0xEE);
  ASSERT_EQ(__zel_CreateExif(body.data(), &r), size);
  EXPECT_EQ(body[size], 0xEE);
  EXPECT_EQ(u16le(&body[8]), 9u);
  // The empty Model is written with count 1 (its zero byte).
  const uint8_t* model = &body[10 + 12];
  EXPECT_EQ(u16le(model), 0x0110u);
  EXPECT_EQ(u32le(model + 4), 1u);
  EXPECT_EQ(body[u32le(model + 8)], 0);
  // yResNum 0 with yResDen 1 still writes both resolutions.
  EXPECT_EQ(u16le(&body[10 + 12 * 3]), 0x011Au);
  EXPECT_EQ(u16le(&body[10 + 12 * 4]), 0x011Bu);
  const uint32_t ifd1 = u32le(&body[10 + 12 * 9]);
  ASSERT_LT(ifd1 + 90, size);
  EXPECT_EQ(u16le(&body[ifd1]), 7u);
  const uint8_t* fmt = &body[ifd1 + 2 + 12 * 4];
  EXPECT_EQ(u16le(fmt), 0x0201u);
  const uint32_t at = u32le(fmt + 8);
  EXPECT_EQ(u32le(fmt + 12 + 8), sizeof thumb);
  EXPECT_EQ(at + sizeof thumb, size);
  EXPECT_EQ(0, memcmp(&body[at], thumb, sizeof thumb));

  // All four resolution words zero: neither entry.
  ExifWriteRecord z = {};
  z.make = "x";
  EXPECT_EQ(enc_exif_body_size(&z, true), 8u + 2 + 12 * 4 + 4 + 2);
}

// The APP1 length field cannot wrap: a body over the limit drops the
// thumbnail; a string too long for any segment fails the header.
TEST(ExifWriter, SegmentLengthLimit) {
  pt::Image im = pt::synthetic(16, 16, 3, 1);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(16, 16, TELV_COLOR_I420, &px);
  std::vector<uint8_t> bigThumb(70000, 0x55);
  std::string longText(70000, 'a');
  struct Case {
    const uint8_t* thumb;
    uint32_t thumbLen;
    const char* make;
    bool ok;
    bool thumbKept;
  } cases[] = {{bigThumb.data(), 1000, "m", true, true},
               {bigThumb.data(), static_cast<uint32_t>(bigThumb.size()), "m", true, false},
               {nullptr, 0, longText.c_str(), false, false}};
  for (const Case& k : cases) {
    ExifWriteRecord r = {k.make, nullptr, 1, nullptr, k.thumbLen, k.thumb, nullptr, 72, 1, 72, 1};
    const int32_t options[3] = {80, 0, 0};
    uint8_t* b = static_cast<uint8_t*>(malloc(2048));
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, b, 2048};
    JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&raw, &desc, options, nullptr);
    ASSERT_NE(ctx, nullptr);
    ctx->exifRecord = &r;
    const int32_t ok = __zel_jpeg_enc_make_header(ctx);
    EXPECT_EQ(ok != 0, k.ok);
    if (ok) {
      const uint8_t* o = ctx->dest->buffer;
      ASSERT_EQ(o[20], 0xFF);
      ASSERT_EQ(o[21], 0xE1);
      const uint32_t len = (o[22] << 8) | o[23];
      const uint64_t bodyLen = enc_exif_body_size(&r, k.thumbKept);
      EXPECT_EQ(len, bodyLen + 8);
      EXPECT_EQ(0, memcmp(o + 24, "Exif\0\0", 6));
      EXPECT_EQ(o[20 + 2 + len], 0xFF);  // the next segment follows exactly
    }
    free(ctx->dest->buffer);
    __zel_jpeg_enc_release_mem(ctx);
    free(ctx);
  }
}

// A progressive header carries exactly the application segments of the
// sequential one: replayed APPn segments (with the orientation patch) and
// the JFIF APP0 by the store's rules, or the plain JFIF header without one.
TEST(EncProgressive, SameApplicationSegmentsAsSequential) {
  pt::Image im = pt::synthetic(24, 24, 3, 5);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  std::vector<uint8_t> app1 = {0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 6, 0};
  std::vector<uint8_t> app2(3000, 0x5A);
  app2[0] = static_cast<uint8_t>(app2.size() >> 8);
  app2[1] = static_cast<uint8_t>(app2.size() & 0xFF);
  AppSegmentStore store;
  memset(&store, 0, sizeof store);
  store.present = 1;
  store.writeJfifApp0 = 1;
  store.patchApp1 = 1;
  store.patchOffset = 14;
  store.patchLength = static_cast<uint32_t>(app1.size());
  store.littleEndian = 1;
  store.slots[1].segmentCount = 1;
  store.slots[1].segments[0].data = app1.data();
  store.slots[1].segments[0].length = static_cast<int32_t>(app1.size());
  store.slots[2].segmentCount = 1;
  store.slots[2].segments[0].data = app2.data();
  store.slots[2].segments[0].length = static_cast<int32_t>(app2.size());
  auto prefix = [](const Bytes& j) {
    // Up to the first frame or table segment.
    size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF && j[i + 1] != 0xC0 && j[i + 1] != 0xC2 && j[i + 1] != 0xDB)
      i += 2 + ((static_cast<size_t>(j[i + 2]) << 8) | j[i + 3]);
    return Bytes(j.begin(), j.begin() + static_cast<long>(std::min(i, j.size())));
  };
  for (bool withStore : {false, true}) {
    RawInfo raw = pt::enc_raw(24, 24, TELV_COLOR_I420, &px);
    raw.appSegments = withStore ? &store : nullptr;
    const Bytes base = pt::enc_to_buffer(&raw, 80);
    raw.progressive = 1;
    const Bytes prog = pt::enc_to_buffer(&raw, 80);
    ASSERT_FALSE(prog.empty());
    const Bytes a = prefix(base), b = prefix(prog);
    EXPECT_EQ(a, b) << withStore;
    EXPECT_GT(a.size(), withStore ? 3000u : 18u);
    EXPECT_EQ(prog[b.size() + 1], 0xDB);
    EXPECT_EQ(app1[14], 6);  // the caller's segment is not patched
  }
}
