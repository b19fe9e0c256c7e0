// Baseline encode drivers: every destination gives the same bytes, buffers
// grow and report exact lengths, failures free what they must, strips join
// at restart markers, headers and stored segments are laid out as written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/jpegenc.h"
#include "pelm_os.h"
#include "pelm_encode_api.h"
#include "pelm_exif.h"
#include "support/common_enc.h"
#include "support/exif_builder.h"

using pt::Bytes;

namespace {

// What a streaming encode delivered: the bytes joined in call order, and one entry in sizes for
// each call, so the lengths of the pieces can be checked apart from their contents. The entries of
// sizes add up to all.size().
struct Pieces {
  Bytes all;
  std::vector<uint32_t> sizes;
};
// Output callback for zel_enc_jpeg_to_stream; ud is the last argument of that call and must point
// to a Pieces. The data is copied during the call, so nothing here relies on the block staying
// valid afterwards.
void collect(void* ud, const uint8_t* data, uint32_t n) {
  Pieces* p = static_cast<Pieces*>(ud);
  p->all.insert(p->all.end(), data, data + n);
  p->sizes.push_back(n);
}

// Encodes to one fixed temporary path and reads the file back, so each call replaces the result of
// the one before. The encoder's result goes to *rc and the file is read whatever it was: the bytes
// mean something only when *rc is 1.
Bytes file_bytes(RawInfo* raw, int q, int32_t* rc) {
  const std::string path = pt::tmp_path("enc_api.jpg");
  *rc = zel_enc_jpeg_to_file(raw, path.c_str(), q);
  Bytes b;
  pt::read_file(path, &b);
  return b;
}

int count_marker(const Bytes& jpg, uint8_t marker) {
  int n = 0;
  for (const auto& s : pt::jpeg_segments(jpg)) n += s.marker == marker;
  return n;
}

// Returns the which-th segment with this marker, counted from 0, or an empty vector when there are
// fewer. The slice begins at the 0xFF, and the length field counts its own two bytes, hence 2 +
// length: a DRI of length 4 gives 6 bytes. In the result, bytes 2 and 3 are the length and the
// payload starts at 4.
Bytes segment_bytes(const Bytes& jpg, uint8_t marker, int which = 0) {
  // The short circuit matters here: which is counted down on a matching marker only, so segments
  // of other kinds do not use up the count.
  for (const auto& s : pt::jpeg_segments(jpg))
    if (s.marker == marker && which-- == 0)
      return Bytes(jpg.begin() + static_cast<long>(s.offset), jpg.begin() + static_cast<long>(s.offset + 2 + s.length));
  return Bytes();
}

}  // namespace

TEST(EncApi, AllDestinationsGiveTheSameBytes) {
  pt::Image im = pt::synthetic(301, 203, 3, 5);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(301, 203, TELV_COLOR_RGB888, &px);
  const Bytes buf = pt::enc_to_buffer(&raw, 97);
  ASSERT_GT(buf.size(), 3u * 16384);  // several chunks and growth steps
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0xD8);
  EXPECT_EQ(buf[buf.size() - 2], 0xFF);
  EXPECT_EQ(buf[buf.size() - 1], 0xD9);

  int32_t rc = 0;
  EXPECT_EQ(file_bytes(&raw, 97, &rc), buf);
  EXPECT_EQ(rc, 1);

  Pieces p;
  EXPECT_EQ(zel_enc_jpeg_to_stream(&raw, collect, 97, &p), 1);
  EXPECT_EQ(p.all, buf);
  // The stream is longer than 3 * 16384 = 49152 bytes and no piece may exceed 16384, so at least
  // four calls are needed. Fewer would mean that a piece was too large or that bytes were lost.
  ASSERT_GT(p.sizes.size(), 3u);
  for (uint32_t n : p.sizes) EXPECT_LE(n, 16384u);
  EXPECT_EQ(p.all[p.all.size() - 1], 0xD9);

  // Growable descriptor, from a small block.
  EncOutputDesc g = {ENC_DEST_GROWABLE, nullptr, static_cast<uint8_t*>(malloc(1024)), 1024};
  ASSERT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&raw, &g, 97), 1);
  // Growing may have moved the block, so the result is read and freed through g.buffer and not
  // through the pointer malloc gave. g.size went in as the capacity and comes back as the length
  // of the stream.
  EXPECT_EQ(Bytes(g.buffer, g.buffer + g.size), buf);
  free(g.buffer);

  // Fixed descriptor with room: the caller's block is used and kept.
  Bytes fixed(buf.size() + 5000, 0xCC);
  EncOutputDesc f = {ENC_DEST_FIXED, nullptr, fixed.data(), static_cast<uint32_t>(fixed.size())};
  ASSERT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&raw, &f, 97), 1);
  EXPECT_EQ(f.buffer, fixed.data());
  EXPECT_EQ(Bytes(fixed.begin(), fixed.begin() + f.size), buf);

  // Already open file.
  const std::string path = pt::tmp_path("enc_api_open.jpg");
  EncOutputDesc o = {ENC_DEST_FILE, fopen(path.c_str(), "wb"), nullptr, 0};
  // The test does not close the FILE itself and reads the path right after the call, so every byte
  // must have reached the file by the time the call returns.
  ASSERT_EQ(zel_enc_jpeg_to_file_full_buffer(&raw, &o, 97), 1);
  Bytes fb;
  pt::read_file(path, &fb);
  EXPECT_EQ(fb, buf);
}

TEST(EncApi, FixedBufferTooSmallFailsWithoutWritingPastIt) {
  pt::Image im = pt::synthetic(64, 64, 3, 6);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(64, 64, TELV_COLOR_I420, &px);
  const Bytes ref = pt::enc_to_buffer(&raw, 90);
  ASSERT_FALSE(ref.empty());
  // The capacities stop the encoder at different places: 0 before the SOI, 10 inside the 18-byte
  // APP0 that follows the 2-byte SOI, the next two further on, and the last one byte short of the
  // whole stream. The 64 extra bytes of 0xCC behind each capacity show any write past it.
  for (uint32_t cap : {0u, 10u, 300u, 700u, static_cast<uint32_t>(ref.size()) - 1}) {
    Bytes block(cap + 64, 0xCC);
    EncOutputDesc f = {ENC_DEST_FIXED, nullptr, block.data(), cap};
    EXPECT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&raw, &f, 90), 0) << cap;
    EXPECT_EQ(f.buffer, block.data());
    // A failed encode leaves the descriptor as the caller filled it: the same block and the
    // capacity still in size, not a partial length.
    EXPECT_EQ(f.size, cap);
    for (size_t i = cap; i < block.size(); i++) ASSERT_EQ(block[i], 0xCC) << "cap " << cap << " at " << i;
  }
  // A block of exactly the stream's length is enough: the encoder may not ask for spare room at
  // the end.
  Bytes exact(ref.size());
  EncOutputDesc f = {ENC_DEST_FIXED, nullptr, exact.data(), static_cast<uint32_t>(exact.size())};
  EXPECT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&raw, &f, 90), 1);
  EXPECT_EQ(exact, ref);
}

// The block is passed by address because the call may replace it, and size is the capacity going
// in and the exact stream length coming out. With 100 bytes a replacement is certain, as the two
// quantisation tables alone take 2 * 69 = 138. The final 0xD9 at size - 1 shows that the length is
// exact and not the capacity of the grown block.
TEST(EncApi, BufferSizesAndExactLength) {
  pt::Image im = pt::synthetic(40, 24, 3, 1);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(40, 24, TELV_COLOR_RGB888, &px);
  uint8_t* b = static_cast<uint8_t*>(malloc(100));
  int32_t size = 100;
  ASSERT_EQ(zel_enc_jpeg_to_buffer(&raw, &b, &size, 80), 1);
  const Bytes first(b, b + size);
  EXPECT_EQ(first[size - 1], 0xD9);
  EXPECT_LT(size, 2048);
  free(b);
  // A block of 4096 bytes holds this image as it is: no replacement.
  uint8_t* big = static_cast<uint8_t*>(malloc(4096));
  uint8_t* const keep = big;
  size = 4096;
  ASSERT_EQ(zel_enc_jpeg_to_buffer(&raw, &big, &size, 80), 1);
  EXPECT_EQ(big, keep);
  EXPECT_EQ(Bytes(big, big + size), first);
  free(big);
  // _ex grows a tiny block on its own.
  uint8_t* tiny = static_cast<uint8_t*>(malloc(1));
  size = 1;
  // The first option is the quality: 80 here has to give the same bytes as 80 passed as a plain
  // argument above.
  const int32_t opts[3] = {80, 0, 0};
  ASSERT_EQ(zel_enc_jpeg_to_buffer_ex(&raw, &tiny, &size, opts), 1);
  EXPECT_EQ(Bytes(tiny, tiny + size), first);
  free(tiny);
}

// Makes the k-th allocation of an encode fail, for k = 1, 2, 3 and so on, until an encode ends
// before reaching its k-th one. If an encode makes 7 allocations, k = 1 to 7 must each fail and k
// = 8 must give the reference bytes with made = 7. The three kinds are buffer, stream and file
// output.
TEST(EncApi, EveryAllocationFailureFailsCleanly) {
  pt::Image im = pt::synthetic(97, 45, 3, 2);
  for (int fmt : {TELV_COLOR_RGB888, TELV_COLOR_GRAY8, TELV_COLOR_NV12}) {
    Bytes px = pt::enc_make_input(im, fmt);
    RawInfo raw = pt::enc_raw(97, 45, fmt, &px);
    const Bytes ref = pt::enc_to_buffer(&raw, 99);
    ASSERT_FALSE(ref.empty());
    for (int kind = 0; kind < 3; kind++) {
      bool done = false;
      for (uint32_t k = 1; k < 500 && !done; k++) {
        enc_test_fail_allocation(k);
        int32_t rc = 0;
        Bytes out;
        if (kind == 0) {
          // Eight bytes cannot hold even the headers, so the block has to grow and the allocations
          // made for growing are among those that get failed.
          uint8_t* b = static_cast<uint8_t*>(malloc(8));
          int32_t size = 8;
          rc = zel_enc_jpeg_to_buffer(&raw, &b, &size, 99);
          if (rc) out.assign(b, b + size);
          else {
            // On failure this call gives up the caller's block and sets the pointer to null and
            // the size to 0. The free below then gets null, which does nothing; a stale pointer
            // here would be freed twice.
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(size, 0);
          }
          free(b);
        } else if (kind == 1) {
          Pieces p;
          rc = zel_enc_jpeg_to_stream(&raw, collect, 99, &p);
          // Pieces may have been delivered before the failure, so the collected bytes are compared
          // with the reference only when the encode succeeded.
          out = p.all;
        } else {
          out = file_bytes(&raw, 99, &rc);
        }
        // Passing 0 switches the failure off before anything else runs and returns how many
        // allocations were made since it was set. made < k means the failure was never reached, so
        // this encode ran undisturbed and the search can end.
        const uint32_t made = enc_test_fail_allocation(0);
        if (made < k) {
          EXPECT_EQ(rc, 1);
          EXPECT_EQ(out, ref);
          done = true;
        } else {
          EXPECT_EQ(rc, 0) << "format " << fmt << " kind " << kind << " k " << k;
        }
      }
      EXPECT_TRUE(done);
    }
  }
}

// The error word is set to 0 before each refusal so that a value left by the previous one cannot
// pass for the expected code. A size of zero or less gives 12 and an unsupported format 7, while a
// size above 50000 returns null and leaves the word alone.
TEST(EncApi, CreateRawInfoRules) {
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_CreateRawInfo(0, 5, TELV_COLOR_GRAY8), nullptr);
  EXPECT_EQ(debug_TelvCodecError, 12u);
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_CreateRawInfo(5, -1, TELV_COLOR_GRAY8), nullptr);
  EXPECT_EQ(debug_TelvCodecError, 12u);
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_CreateRawInfo(50001, 5, TELV_COLOR_GRAY8), nullptr);
  EXPECT_EQ(debug_TelvCodecError, 0u);
  for (int fmt : {6, 9, 10, 16, 20, 21, 22, -1}) {
    debug_TelvCodecError = 0;
    EXPECT_EQ(ZAVROTELV_CreateRawInfo(8, 8, fmt), nullptr) << fmt;
    EXPECT_EQ(debug_TelvCodecError, 7u);
  }
  for (int fmt : {0, 1, 2, 3, 4, 5, 7, 8, 14, 15, 17, 18, 19}) {
    // The largest size accepted, 50000 each way, costs little here because only the record is
    // made: pixels stays null until the caller sets it.
    RawInfo* r = ZAVROTELV_CreateRawInfo(50000, 50000, fmt);
    ASSERT_NE(r, nullptr) << fmt;
    EXPECT_EQ(r->colorFormat, static_cast<uint32_t>(fmt));
    EXPECT_EQ(r->layoutFormat, 2u);
    EXPECT_EQ(r->pixels, nullptr);
    EXPECT_EQ(r->appSegments, nullptr);
    // Both blocks come from the codec's own allocator because ZAVROTELV_DestroyRawInfo takes
    // ownership of them and releases them together with the record.
    r->pixels = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(16));
    r->appSegments = static_cast<AppSegmentStore*>(ZAVROTELV_OsMalloc(sizeof(AppSegmentStore)));
    ZAVROTELV_DestroyRawInfo(r);  // LeakSanitizer checks both went
  }
  ZAVROTELV_DestroyRawInfo(nullptr);
}

// The encoder's limit is one lower than that of ZAVROTELV_CreateRawInfo: a side of 50000 can be
// described but not encoded, and 49999 is the largest that works. One grey buffer serves both
// shapes, since 49999 by 1 and 1 by 49999 need the same number of bytes.
TEST(EncApi, SizeLimitsAndRefusedFormats) {
  Bytes line(49999, 90);
  for (auto wh : {std::make_pair(49999, 1), std::make_pair(1, 49999)}) {
    RawInfo raw = pt::enc_raw(wh.first, wh.second, TELV_COLOR_GRAY8, &line);
    const Bytes out = pt::enc_to_buffer(&raw, 50);
    ASSERT_FALSE(out.empty());
    const Bytes sof = segment_bytes(out, 0xC0);
    // SOF stores the height in bytes 5 and 6 and the width in 7 and 8, high byte first: 49999 is
    // 0xC34F, stored as 0xC3, 0x4F.
    EXPECT_EQ((sof[5] << 8) | sof[6], wh.second);
    EXPECT_EQ((sof[7] << 8) | sof[8], wh.first);
  }
  Bytes big(50000, 90);
  for (auto wh : {std::make_pair(50000, 1), std::make_pair(1, 50000), std::make_pair(0, 1)}) {
    RawInfo raw = pt::enc_raw(wh.first, wh.second, TELV_COLOR_GRAY8, &big);
    EXPECT_TRUE(pt::enc_to_buffer(&raw, 50).empty());
  }
  Bytes px(64 * 4 * 4, 1);
  for (int fmt : {6, 9, 16, 20, 21, 30}) {
    RawInfo raw = pt::enc_raw(8, 8, fmt, &px);
    EXPECT_TRUE(pt::enc_to_buffer(&raw, 50).empty()) << fmt;
  }
  // A progressive stream cannot be cut into strips.
  RawInfo prog = pt::enc_raw(8, 8, TELV_COLOR_GRAY8, &px);
  prog.progressive = 1;
  prog.stripMode = 1;
  prog.fullHeight = 8;
  EXPECT_TRUE(pt::enc_to_buffer(&prog, 50).empty());
  RawInfo nopx = pt::enc_raw(8, 8, TELV_COLOR_GRAY8, &px);
  nopx.pixels = nullptr;
  EXPECT_TRUE(pt::enc_to_buffer(&nopx, 50).empty());
  EXPECT_EQ(zel_enc_jpeg_to_stream(&nopx, collect, 50, nullptr), 0);
  EXPECT_EQ(zel_enc_jpeg_to_file(&prog, "/nonexistent-dir/x.jpg", 50), 0);
}

TEST(EncApi, QualityTables) {
  Bytes px(16 * 16 * 3, 128);
  RawInfo raw = pt::enc_raw(16, 16, TELV_COLOR_RGB888, &px);
  // Encodes at quality q and returns quantisation table number which. The five bytes skipped are
  // the marker (2), the length (2) and the byte with precision and table number.
  auto dqt = [&](int q, int which) {
    const Bytes s = segment_bytes(pt::enc_to_buffer(&raw, q), 0xDB, which);
    return Bytes(s.begin() + 5, s.end());  // the 64 values in zigzag order
  };
  static const uint8_t kLumaZigzag[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                                         26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                                         56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                                         95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  // Quality 50 leaves the standard luminance table unscaled. At 100 each entry would shrink to
  // nothing but is held at 1, as a divisor of 0 is not allowed; at 1 each is held at 255, the
  // largest 8-bit entry.
  EXPECT_EQ(dqt(50, 0), Bytes(kLumaZigzag, kLumaZigzag + 64));
  EXPECT_EQ(dqt(100, 0), Bytes(64, 1));
  EXPECT_EQ(dqt(100, 1), Bytes(64, 1));
  EXPECT_EQ(dqt(1, 0), Bytes(64, 255));
  EXPECT_EQ(dqt(1, 1), Bytes(64, 255));
  // Out-of-range qualities: 0 is taken as 1 and 250 as 100. A negative value does not go to the
  // near end: -5 gives the tables of 100.
  EXPECT_EQ(dqt(0, 0), dqt(1, 0));
  EXPECT_EQ(dqt(250, 1), dqt(100, 1));
  EXPECT_EQ(dqt(-5, 0), dqt(100, 0));
}

TEST(EncApi, HeaderLayout) {
  pt::Image im = pt::synthetic(20, 18, 3, 3);
  Bytes grey = pt::enc_make_input(im, TELV_COLOR_GRAY8);
  RawInfo g = pt::enc_raw(20, 18, TELV_COLOR_GRAY8, &grey);
  const Bytes gj = pt::enc_to_buffer(&g, 75);
  EXPECT_EQ(count_marker(gj, 0xDB), 1);
  EXPECT_EQ(count_marker(gj, 0xC4), 2);
  // After the length 11 come precision 8, height 18 and width 20, then one component: number 1,
  // sampling 1x1, quantisation table 0. Height stands before width, which the unequal sides of the
  // test image make visible.
  EXPECT_EQ(segment_bytes(gj, 0xC0), (Bytes{0xFF, 0xC0, 0, 11, 8, 0, 18, 0, 20, 1, 1, 0x11, 0}));
  EXPECT_EQ(segment_bytes(gj, 0xDA), (Bytes{0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0}));

  Bytes i420 = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo y = pt::enc_raw(20, 18, TELV_COLOR_I420, &i420);
  const Bytes yj = pt::enc_to_buffer(&y, 75);
  std::vector<uint8_t> order;
  for (const auto& s : pt::jpeg_segments(yj)) order.push_back(s.marker);
  // The order is part of what is tested: SOF0 comes before the two quantisation tables, and the
  // four Huffman tables stand right before the scan header.
  EXPECT_EQ(order, (std::vector<uint8_t>{0xD8, 0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  EXPECT_EQ(segment_bytes(yj, 0xE0), (Bytes{0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(segment_bytes(yj, 0xC0),
            (Bytes{0xFF, 0xC0, 0, 17, 8, 0, 18, 0, 20, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  EXPECT_EQ(segment_bytes(yj, 0xDA), (Bytes{0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
  // Byte 4 of a DHT segment holds the class in the high half (0 for DC, 1 for AC) and the table
  // number in the low half. The order is thus DC 0, AC 0, DC 1, AC 1; in the scan header above,
  // luma uses 0x00 and both chroma components 0x11.
  EXPECT_EQ(segment_bytes(yj, 0xC4, 0)[4], 0x00);
  EXPECT_EQ(segment_bytes(yj, 0xC4, 1)[4], 0x10);
  EXPECT_EQ(segment_bytes(yj, 0xC4, 2)[4], 0x01);
  EXPECT_EQ(segment_bytes(yj, 0xC4, 3)[4], 0x11);
  EXPECT_EQ(count_marker(yj, 0xDD), 0);  // no restart markers, no DRI
}

TEST(EncApi, FlatGreyCodesZeroDcAndEob) {
  // Eight flat blocks of 128: each codes DC category 0 ("00") and EOB
  // ("1010"), 48 bits in all, with no padding needed.
  Bytes px(64 * 8, 128);
  RawInfo raw = pt::enc_raw(64, 8, TELV_COLOR_GRAY8, &px);
  const Bytes j = pt::enc_to_buffer(&raw, 75);
  const Bytes scan = pt::jpeg_scan_bytes(j);
  // Each block gives 001010, so four blocks fill exactly three bytes: 00101000 10100010 10001010,
  // or 28 A2 8A, and the other four repeat them. The last two bytes are the end marker, which
  // jpeg_scan_bytes includes.
  EXPECT_EQ(scan, (Bytes{0x28, 0xA2, 0x8A, 0x28, 0xA2, 0x8A, 0xFF, 0xD9}));
}

namespace {

// One GRAY8 context coding hand-made blocks into a growable buffer.
Bytes code_blocks(const std::vector<std::vector<std::pair<int, int>>>& blocks) {
  Bytes px(8 * 8, 128);
  RawInfo raw = pt::enc_raw(8, 8, TELV_COLOR_GRAY8, &px);
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 64};
  const int32_t opts[3] = {75, 0, 0};
  JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&raw, &desc, opts, nullptr);
  EXPECT_NE(ctx, nullptr);
  for (const auto& b : blocks) {
    int16_t blk[64] = {};
    // The cases count positions in zigzag order, while the coder takes blocks in row order, so
    // kNaturalOrder translates: zigzag position 2 is the first value of the second row, index 8.
    for (auto kv : b) blk[kNaturalOrder[kv.first]] = static_cast<int16_t>(kv.second);
    int16_t* const p[1] = {blk};
    EXPECT_EQ(__zel_jpeg_enc_encode_1mcu_blk(ctx, p), 1);
  }
  // Flushes the bits still held back and fills up the last byte. Without it the end of the final
  // block would be missing from the buffer.
  __zel_jpeg_enc_finish_compression(ctx);
  Bytes out(ctx->dest->buffer, ctx->dest->buffer + ctx->dest->used);
  // The block may have moved while growing, so buf can be out of date and ctx->dest->buffer is the
  // pointer to free. That has to happen before the context's memory is released, and the context
  // itself is a separate block freed last.
  free(ctx->dest->buffer);
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
  return out;
}

// Builds the expected bytes from a string of bits by the rules of a JPEG scan: the last byte is
// filled with ones, and a zero byte follows each 0xFF. For example 001010 becomes 00101011, or
// 0x2B.
Bytes pack(const std::string& bits) {
  std::string b = bits;
  while (b.size() % 8) b += '1';
  Bytes out;
  for (size_t i = 0; i < b.size(); i += 8) {
    const uint8_t v = static_cast<uint8_t>(std::stoi(b.substr(i, 8), nullptr, 2));
    out.push_back(v);
    if (v == 0xFF) out.push_back(0);
  }
  return out;
}

}  // namespace

TEST(EncApi, AcRunsZrlEobAndClamping) {
  // Luminance codes of T.81 K.3/K.5: DC 0 "00", DC 1 "010", EOB "1010",
  // ZRL "11111111001", 0/1 "00", 1/1 "1100", 0/A "1111111110000011".
  struct Case {
    std::vector<std::pair<int, int>> coefs;
    std::string bits;
  } cases[] = {
      {{}, "00" "1010"},
      {{{0, 1}}, "010" "1" "1010"},
      {{{17, 1}}, "00" "11111111001" "00" "1" "1010"},              // 16 zeros, then a 1
      {{{34, -1}}, "00" "11111111001" "11111111001" "1100" "0" "1010"},  // 33 zeros
      {{{1, 5000}}, "00" "1111111110000011" "1111111111" "1010"},    // beyond range: coded as 1023
      {{{1, -5000}}, "00" "1111111110000011" "0000000000" "1010"},
  };
  // Position 34 with value -1 follows 33 zeros: two ZRL codes take 32 of them, leaving a run of 1
  // with size 1, code 1100, and the bit 0 for the minus sign. The values of 5000 and -5000 are
  // limited to 1023 and -1023, the largest a 10-bit AC size can carry, so ten ones or ten zeros
  // follow the code.
  for (const Case& c : cases) EXPECT_EQ(code_blocks({c.coefs}), pack(c.bits)) << c.bits;
}

TEST(EncApi, StuffingNeverLeavesFfAlone) {
  pt::Rng rng(21);
  // Random pixels at quality 100 keep nearly all coefficients, which makes 0xFF bytes frequent in
  // the scan. A smooth picture might hold too few of them to exercise the stuffing.
  Bytes px(256 * 64);
  for (auto& v : px) v = static_cast<uint8_t>(rng.below(256));
  RawInfo raw = pt::enc_raw(256, 64, TELV_COLOR_GRAY8, &px);
  raw.stripMode = 1;  // restart markers every 4 MCUs of this 32-MCU row (interval 32)
  raw.fullHeight = 64;
  const Bytes j = pt::enc_to_buffer(&raw, 100);
  const Bytes s = pt::jpeg_scan_bytes(j);
  int ff = 0, rst = 0;
  // The bound leaves out the last two bytes, which are the end marker and would fail the check.
  // The extra i++ below steps over the byte after an 0xFF, so each pair is judged once.
  for (size_t i = 0; i + 2 < s.size(); i++) {
    if (s[i] != 0xFF) continue;
    ASSERT_TRUE(s[i + 1] == 0x00 || (s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7)) << i;
    if (s[i + 1] == 0) ff++;
    else rst++;
    i++;
  }
  EXPECT_GT(ff, 10);
  EXPECT_EQ(rst, 7);  // 8 MCU rows of 32 blocks
}

TEST(EncApi, RestartMarkersCycleAndDriMatches) {
  // 38 MCUs per row: the strip interval is still one MCU row, so that a
  // strip may start on any MCU row.
  pt::Image im = pt::synthetic(608, 160, 3, 9);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(608, 160, TELV_COLOR_I420, &px);
  raw.stripMode = 1;
  raw.fullHeight = 160;
  const Bytes j = pt::enc_to_buffer(&raw, 80);
  // 608 pixels at 16 per MCU are 38 MCUs, which is the interval written. The 160 rows make 10 MCU
  // rows and so 9 markers, as none follows the last row; the ninth is numbered 0 again because the
  // numbers run modulo 8.
  EXPECT_EQ(segment_bytes(j, 0xDD), (Bytes{0xFF, 0xDD, 0, 4, 0, 38}));
  const std::vector<int> m = pt::jpeg_restart_markers(j);
  ASSERT_EQ(m.size(), 9u);
  for (size_t i = 0; i < m.size(); i++) EXPECT_EQ(m[i], static_cast<int>(i % 8));
  // 40 MCUs per row: the interval is one MCU row.
  pt::Image im2 = pt::synthetic(640, 32, 3, 9);
  Bytes px2 = pt::enc_make_input(im2, TELV_COLOR_I420);
  RawInfo raw2 = pt::enc_raw(640, 32, TELV_COLOR_I420, &px2);
  raw2.stripMode = 1;
  raw2.fullHeight = 32;
  const Bytes j2 = pt::enc_to_buffer(&raw2, 80);
  EXPECT_EQ(segment_bytes(j2, 0xDD), (Bytes{0xFF, 0xDD, 0, 4, 0, 40}));
  EXPECT_EQ(pt::jpeg_restart_markers(j2), (std::vector<int>{0}));
}

namespace {

// Encodes the image as strips beginning at firstRows and joins the results. Each strip ends where
// the next begins and the last one at h: {0, 80, 160} with h = 200 gives 80, 80 and 40 rows. If a
// strip is refused the result is empty; parts may be null.
Bytes encode_strips(int w, int h, int fmt, Bytes* px, const std::vector<int>& firstRows, std::vector<Bytes>* parts) {
  Bytes all;
  for (size_t k = 0; k < firstRows.size(); k++) {
    const int r = firstRows[k];
    const int rows = (k + 1 < firstRows.size() ? firstRows[k + 1] : h) - r;
    RawInfo raw = pt::enc_raw(w, rows, fmt, px);
    raw.stripMode = 1;
    raw.notFirstStrip = k > 0;
    raw.notLastStrip = k + 1 < firstRows.size();
    raw.fullHeight = h;
    raw.stripFirstRow = r;
    // For these three formats pixels must point at the strip's own first row. For the others it
    // stays at the start of the whole image, and the encoder finds the strip in each plane from
    // stripFirstRow and fullHeight.
    if (fmt == TELV_COLOR_GRAY8 || fmt == TELV_COLOR_RGB888 || fmt == TELV_COLOR_RGBA8888)
      raw.pixels += static_cast<size_t>(r) * w * (fmt == TELV_COLOR_GRAY8 ? 1 : fmt == TELV_COLOR_RGB888 ? 3 : 4);
    const Bytes part = pt::enc_to_buffer(&raw, 85);
    if (part.empty()) return Bytes();
    if (parts) parts->push_back(part);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace

TEST(EncApi, StripsJoinIntoOneStream) {
  const int w = 640, h = 200;  // 40 MCUs per row: interval 40
  pt::Image im = pt::synthetic(w, h, 3, 12);
  Bytes i420 = pt::enc_make_input(im, TELV_COLOR_I420);
  std::vector<Bytes> parts;
  const Bytes joined = encode_strips(w, h, TELV_COLOR_I420, &i420, {0, 80, 160}, &parts);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0][0], 0xFF);
  EXPECT_EQ(parts[0][1], 0xD8);
  // The strip at MCU 200 (row 80) starts with RST4 = (200 / 40 - 1) mod 8.
  EXPECT_EQ(parts[1][0], 0xFF);
  EXPECT_EQ(parts[1][1], 0xD4);
  EXPECT_EQ(parts[2][1], 0xD1);  // MCU 400: (10 - 1) mod 8
  EXPECT_NE(parts[0][parts[0].size() - 1], 0xD9);
  EXPECT_NE(parts[1][parts[1].size() - 1], 0xD9);
  EXPECT_EQ(parts[2][parts[2].size() - 1], 0xD9);
  const Bytes sof = segment_bytes(joined, 0xC0);
  // The header comes from the first strip, which has only 80 rows, yet it has to state the height
  // of the whole image; that is what fullHeight is for.
  EXPECT_EQ((sof[5] << 8) | sof[6], h);
  const std::vector<int> m = pt::jpeg_restart_markers(joined);
  // 200 rows at 16 per MCU row are 12.5, rounded up to 13 MCU rows, which have 12 markers between
  // them. The strips after the first bring the marker for their own boundary, so no number is
  // missing or doubled where they join.
  ASSERT_EQ(m.size(), 13u * 40 / 40 - 1);
  for (size_t i = 0; i < m.size(); i++) EXPECT_EQ(m[i], static_cast<int>(i % 8));
  // Strip mode in one piece gives the same stream.
  RawInfo one = pt::enc_raw(w, h, TELV_COLOR_I420, &i420);
  one.stripMode = 1;
  one.fullHeight = h;
  EXPECT_EQ(pt::enc_to_buffer(&one, 85), joined);
  // NV12 and NV21 strips read their own rows: same stream as I420.
  Bytes nv12 = pt::enc_make_input(im, TELV_COLOR_NV12), nv21 = pt::enc_make_input(im, TELV_COLOR_NV21);
  EXPECT_EQ(encode_strips(w, h, TELV_COLOR_NV12, &nv12, {0, 80, 160}, nullptr), joined);
  EXPECT_EQ(encode_strips(w, h, TELV_COLOR_NV21, &nv21, {0, 80, 160}, nullptr), joined);
  // Other planar layouts: strips equal the one-piece strip-mode encode.
  for (int fmt : {TELV_COLOR_YUV422P, TELV_COLOR_YUV440P, TELV_COLOR_YUV444P, TELV_COLOR_YUYV, TELV_COLOR_GRAY8,
                  TELV_COLOR_RGB888, TELV_COLOR_RGBA8888}) {
    Bytes px = pt::enc_make_input(im, fmt);
    RawInfo whole = pt::enc_raw(w, h, fmt, &px);
    whole.stripMode = 1;
    whole.fullHeight = h;
    const Bytes ref = pt::enc_to_buffer(&whole, 85);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(encode_strips(w, h, fmt, &px, {0, 80, 160}, nullptr), ref) << fmt;
  }
}

// A later strip may begin only where a restart interval ends, since its first block is coded
// without knowledge of the strip before it. Rows 16 and 32 begin MCU rows 1 and 2; row 40 lies
// within the MCU row covering 32 to 47.
TEST(EncApi, StripOffRestartBoundaryIsRefused) {
  pt::Image im = pt::synthetic(608, 64, 3, 1);  // 38 MCUs per row: interval 38, one MCU row
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  EXPECT_FALSE(encode_strips(608, 64, TELV_COLOR_I420, &px, {0, 16}, nullptr).empty());  // 38 MCUs before
  EXPECT_FALSE(encode_strips(608, 64, TELV_COLOR_I420, &px, {0, 32}, nullptr).empty());  // 76 MCUs before
  EXPECT_TRUE(encode_strips(608, 64, TELV_COLOR_I420, &px, {0, 40}, nullptr).empty());  // not an MCU row
}

TEST(EncApi, StoredSegmentsReplayed) {
  pt::Image im = pt::synthetic(16, 16, 3, 1);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(16, 16, TELV_COLOR_I420, &px);
  // calloc matters: the fields not set below, such as littleEndian and writeJfifApp0, must start
  // as 0.
  AppSegmentStore* store = static_cast<AppSegmentStore*>(calloc(1, sizeof(AppSegmentStore)));
  // An APP1 of 20 bytes (length field included) whose orientation sits at 10/11.
  Bytes app1 = {0, 20, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 6, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0xF1, 0xF2};
  const Bytes app1Orig = app1;
  Bytes app2(60002, 0x5A);  // longer than a chunk and than the buffer's room
  app2[0] = 0xEA;
  app2[1] = 0x62;
  store->present = 1;
  store->patchApp1 = 1;
  // The offset is counted from the length field, not from the marker, so it is 2 less than the
  // index in the written segment. The patch is made only if patchLength equals the segment's
  // length field, here 20.
  store->patchOffset = 10;
  store->patchLength = 20;
  store->adobeType = 1;
  store->slots[1].segmentCount = 1;
  // The slots only point into app1 and app2, so both vectors must outlive the encodes. The free at
  // the end releases the store alone.
  store->slots[1].segments[0] = {app1.data(), 20};
  store->slots[2].segmentCount = 1;
  store->slots[2].segments[0] = {app2.data(), 60002};
  raw.appSegments = store;
  const Bytes j = pt::enc_to_buffer(&raw, 75);
  EXPECT_EQ(app1, app1Orig);  // the source bytes are not patched
  Bytes want = pt::concat({0xFF, 0xE1}, app1);
  // The value at offsets 10 and 11 goes from 0, 6 to 0, 1: orientation 6 becomes 1, upright. In
  // big-endian order the low byte is the second one, hence 2 + 11.
  want[2 + 11] = 1;  // big-endian body: offset + 1
  EXPECT_EQ(segment_bytes(j, 0xE1), want);
  const Bytes want2 = pt::concat({0xFF, 0xE2}, app2);
  EXPECT_EQ(segment_bytes(j, 0xE2), want2);
  EXPECT_EQ(count_marker(j, 0xE0), 0);  // no APP0 stored, JFIF not asked
  std::vector<uint8_t> order;
  for (const auto& s : pt::jpeg_segments(j)) order.push_back(s.marker);
  EXPECT_EQ(order[1], 0xE1);
  EXPECT_EQ(order[2], 0xE2);
  EXPECT_EQ(order[3], 0xC0);
  // Callback and file see the same bytes across their flushes.
  Pieces p;
  EXPECT_EQ(zel_enc_jpeg_to_stream(&raw, collect, 75, &p), 1);
  EXPECT_EQ(p.all, j);
  int32_t rc;
  EXPECT_EQ(file_bytes(&raw, 75, &rc), j);

  // Little-endian body: the byte at the offset itself.
  store->littleEndian = 1;
  Bytes jl = pt::enc_to_buffer(&raw, 75);
  want = {0xFF, 0xE1};
  want.insert(want.end(), app1.begin(), app1.end());
  // Just one byte is set: offset 10 becomes 1 and offset 11 keeps its 6.
  want[2 + 10] = 1;
  EXPECT_EQ(segment_bytes(jl, 0xE1), want);
  // Another length, or an offset outside the segment: copied unchanged.
  for (uint32_t len : {19u, 21u}) {
    store->patchLength = len;
    want = {0xFF, 0xE1};
    want.insert(want.end(), app1.begin(), app1.end());
    EXPECT_EQ(segment_bytes(pt::enc_to_buffer(&raw, 75), 0xE1), want);
  }
  store->patchLength = 20;
  // This offset is so near the top of 32 bits that adding even the segment's length wraps round:
  // 0xFFFFFFF0 + 20 is 4. A bounds check made on such a sum would wrongly find it inside the
  // segment.
  store->patchOffset = 0xFFFFFFF0u;
  EXPECT_EQ(segment_bytes(pt::enc_to_buffer(&raw, 75), 0xE1), want);

  // JFIF on request, Adobe type 2: fixed comment and a transform-0 APP14.
  store->writeJfifApp0 = 1;
  store->adobeType = 2;
  const Bytes ja = pt::enc_to_buffer(&raw, 75);
  EXPECT_EQ(segment_bytes(ja, 0xE0).size(), 18u);
  EXPECT_EQ(segment_bytes(ja, 0xEE), (Bytes{0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 1, 0, 0, 0, 0, 0, 0}));
  const Bytes com = segment_bytes(ja, 0xFE);
  ASSERT_EQ(com.size(), 40u);
  EXPECT_EQ(std::string(com.begin() + 4, com.begin() + 35), "File written by Adobe Photoshop");
  EXPECT_EQ(com[35], 0xA8);

  // A store without the present word is ignored.
  store->present = 0;
  RawInfo plain = pt::enc_raw(16, 16, TELV_COLOR_I420, &px);
  EXPECT_EQ(pt::enc_to_buffer(&raw, 75), pt::enc_to_buffer(&plain, 75));
  free(store);
}

// NV12, NV21 and I420 hold the same samples in different arrangements and must give identical
// streams. The odd size of 37 by 29 also makes the chroma planes round up, to 19 by 15.
TEST(EncApi, FormatsWithSwappedLayoutsEncodeAlike) {
  pt::Image im = pt::synthetic(37, 29, 3, 14);
  Bytes nv12 = pt::enc_make_input(im, TELV_COLOR_NV12), nv21 = pt::enc_make_input(im, TELV_COLOR_NV21);
  Bytes i420 = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo a = pt::enc_raw(37, 29, TELV_COLOR_NV12, &nv12), b = pt::enc_raw(37, 29, TELV_COLOR_NV21, &nv21);
  RawInfo c = pt::enc_raw(37, 29, TELV_COLOR_I420, &i420);
  const Bytes ja = pt::enc_to_buffer(&a, 90);
  ASSERT_FALSE(ja.empty());
  EXPECT_EQ(ja, pt::enc_to_buffer(&b, 90));
  EXPECT_EQ(ja, pt::enc_to_buffer(&c, 90));
  Bytes rgba = pt::enc_make_input(im, TELV_COLOR_RGBA8888), bgra = pt::enc_make_input(im, TELV_COLOR_BGRA8888);
  // Fills the alpha bytes of the RGBA input with changing values and leaves those of the BGRA
  // input alone. The two streams can then agree only if alpha has no influence on the encode.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = static_cast<uint8_t>(255 - i);
  RawInfo d = pt::enc_raw(37, 29, TELV_COLOR_RGBA8888, &rgba), e = pt::enc_raw(37, 29, TELV_COLOR_BGRA8888, &bgra);
  EXPECT_EQ(pt::enc_to_buffer(&d, 90), pt::enc_to_buffer(&e, 90));
}

TEST(EncApi, CustomParametersAreValidated) {
  pt::Image im = pt::synthetic(48, 32, 3, 4);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(48, 32, TELV_COLOR_I420, &px);
  EncCustomParams good;
  memset(&good, 0, sizeof good);
  good.numComponents = 3;
  good.numQuantTables = 2;
  memset(good.quantTables[0], 4, 64);
  memset(good.quantTables[1], 9, 64);
  // Each row describes one component: the quantisation table number, then its two sampling
  // factors. Luma at 2, 2 and chroma at 1, 1 match the I420 input, which the encoder requires.
  const uint8_t cps[3][3] = {{0, 2, 2}, {1, 1, 1}, {1, 1, 1}};
  memcpy(good.componentParams, cps, sizeof cps);
  good.writeDri = 1;
  // Drives the encoder step by step with the given parameters. If the context cannot be made, buf
  // still belongs to the caller and is freed here; afterwards the block is reached through
  // ctx->dest, as it may have moved.
  auto try_params = [&](const EncCustomParams& p, Bytes* out) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(4096));
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 4096};
    const int32_t opts[3] = {50, 0, 0};
    JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&raw, &desc, opts, &p);
    if (!ctx) {
      free(buf);
      return false;
    }
    bool ok = __zel_jpeg_enc_make_header(ctx);
    while (ok && ctx->rowsDone < ctx->imageHeight) {
      ok = __zel_jpeg_enc_process_image_data(ctx);
      // One call codes one MCU row and leaves the row counter to the caller. With a sampling
      // factor of 2 that is 16 rows, so the 32-row image takes two passes; without this line the
      // loop would not end.
      ctx->rowsDone += 8u * ctx->maxVSamp;
    }
    ok = ok && __zel_jpeg_enc_make_end_mark(ctx);
    if (ok) out->assign(ctx->dest->buffer, ctx->dest->buffer + ctx->dest->totalWritten);
    free(ctx->dest->buffer);
    __zel_jpeg_enc_release_mem(ctx);
    ZAVROTELV_OsFree(ctx);
    return ok;
  };
  Bytes j;
  ASSERT_TRUE(try_params(good, &j));
  // The declared one-MCU-row interval is really in the scan.
  EXPECT_EQ(segment_bytes(j, 0xDD), (Bytes{0xFF, 0xDD, 0, 4, 0, 3}));
  EXPECT_EQ(pt::jpeg_restart_markers(j), (std::vector<int>{0}));
  // Byte 5 is the first value of the second table. The 9 shows that the table given in the
  // parameters is used and not one derived from the quality of 50.
  EXPECT_EQ(segment_bytes(j, 0xDB, 1)[5], 9);
  // Each case spoils a single field in a fresh copy of the good parameters, so a refusal has one
  // possible cause. Table number 4 lies outside the four a JPEG may have, while 2 is a legal
  // number but only tables 0 and 1 were supplied.
  struct Bad {
    const char* what;
    void (*spoil)(EncCustomParams*);
  } bad[] = {
      {"zero sampling", [](EncCustomParams* p) { p->componentParams[1][1] = 0; }},
      {"sampling unlike the input", [](EncCustomParams* p) { p->componentParams[1][2] = 2; }},
      {"component count", [](EncCustomParams* p) { p->numComponents = 1; }},
      {"four components", [](EncCustomParams* p) { p->numComponents = 4; }},
      {"table number", [](EncCustomParams* p) { p->componentParams[2][0] = 4; }},
      {"table not made", [](EncCustomParams* p) { p->componentParams[2][0] = 2; }},
      {"no tables", [](EncCustomParams* p) { p->numQuantTables = 0; }},
      {"five tables", [](EncCustomParams* p) { p->numQuantTables = 5; }},
  };
  for (const Bad& b : bad) {
    EncCustomParams p = good;
    b.spoil(&p);
    Bytes out;
    EXPECT_FALSE(try_params(p, &out)) << b.what;
  }
}

TEST(EncApi, FileWriteAndCloseErrorsAreReported) {
  pt::Image im = pt::synthetic(200, 120, 3, 2);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(200, 120, TELV_COLOR_RGB888, &px);
  // /dev/full refuses every byte: at the latest the close reports it.
  EXPECT_EQ(zel_enc_jpeg_to_file(&raw, "/dev/full", 90), 0);
  EncOutputDesc d = {ENC_DEST_FILE, fopen("/dev/full", "wb"), nullptr, 0};
  ASSERT_NE(d.file, nullptr);
  EXPECT_EQ(zel_enc_jpeg_to_file_full_buffer(&raw, &d, 90), 0);
  EncOutputDesc none = {ENC_DEST_FILE, nullptr, nullptr, 0};
  EXPECT_EQ(zel_enc_jpeg_to_file_full_buffer(&raw, &none, 90), 0);
  Pieces p;
  // The stream call needs both a callback and a user pointer; with either one null it fails before
  // any output, as the empty Pieces shows.
  EXPECT_EQ(zel_enc_jpeg_to_stream(&raw, collect, 90, nullptr), 0);
  EXPECT_EQ(zel_enc_jpeg_to_stream(&raw, nullptr, 90, &p), 0);
  EXPECT_TRUE(p.all.empty());
}

TEST(EncApi, TopStripOnAnOddRowStaysInsideTheChromaPlanes) {
  // A top strip may begin on any row; its chroma starts at the chroma row
  // holding that row. The last row of an 86-row image held by a buffer of
  // exactly the caller's size, for each layout with half-height chroma.
  const int h = 86;
  for (int w : {1, 5}) {
    pt::Image im = pt::synthetic(w, h, 3, 4);
    for (int fmt : {TELV_COLOR_NV21, TELV_COLOR_NV12, TELV_COLOR_I420, TELV_COLOR_YUV440P}) {
      const Bytes px = pt::enc_make_input(im, fmt);
      for (int first : {85, 83, 1}) {
        // The copy has exactly the size of the image, so a memory checker reports a read even one
        // byte past the last chroma row; a vector may own spare room that would hide it.
        uint8_t* exact = static_cast<uint8_t*>(malloc(px.size()));
        ASSERT_NE(exact, nullptr);
        memcpy(exact, px.data(), px.size());
        RawInfo raw;
        memset(&raw, 0, sizeof raw);
        raw.width = w;
        raw.height = h - first;
        raw.colorFormat = static_cast<uint32_t>(fmt);
        raw.pixels = exact;
        raw.stripMode = 1;
        raw.fullHeight = h;
        // pixels is still the start of the whole image, so this row alone selects the strip. Row
        // 85 leaves one luma row and needs chroma row 42, the last of 43. notFirstStrip stays 0
        // from the memset, which makes this a top strip and frees it from beginning on an MCU row.
        raw.stripFirstRow = first;
        const Bytes jpg = pt::enc_to_buffer(&raw, 80);
        free(exact);
        ASSERT_FALSE(jpg.empty()) << "format " << fmt << " width " << w << " first row " << first;
        EXPECT_EQ(jpg[jpg.size() - 1], 0xD9);
      }
    }
  }
}

// The convenience decode and EXIF calls over a file and a buffer: a flat
// picture the encoder wrote comes back flat (a closed form), both inputs
// give the same pixels, and the EXIF record carries what the APP1 says.
TEST(EncApi, DecodeAndExifFromFileAndBuffer) {
  const int w = 40, h = 24;
  Bytes px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = 200, px[i + 1] = 100, px[i + 2] = 50;
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_RGB888, &px);
  const Bytes plain = pt::enc_to_buffer(&raw, 95);
  ASSERT_FALSE(plain.empty());
  pt::exb::TiffIfd ifd0;
  // Tag 274 is the orientation and 272 the camera model, the two values read back from the records
  // below.
  ifd0.entries = {pt::exb::tiff_short(true, 274, 6), pt::exb::tiff_ascii(272, "Flat")};
  const Bytes jpg = pt::exb::jpeg_with(plain, {pt::exb::exif_app1(pt::exb::build_tiff(true, {ifd0}).bytes)});
  const std::string path = pt::tmp_path("enc_api_dec.jpg"), plainPath = pt::tmp_path("enc_api_plain.jpg");
  ASSERT_TRUE(pt::write_file(path, jpg));
  ASSERT_TRUE(pt::write_file(plainPath, plain));

  // The two outputs start with different fill values, so they can compare equal only if both
  // decodes wrote each byte.
  Bytes a(px.size(), 0), b(px.size(), 1);
  RawInfo outA = pt::enc_raw(w, h, TELV_COLOR_RGB888, &a), outB = pt::enc_raw(w, h, TELV_COLOR_RGB888, &b);
  ASSERT_EQ(zel_dec_jpeg_from_buffer(jpg.data(), static_cast<int32_t>(jpg.size()), &outA, 0), 1);
  ASSERT_EQ(zel_dec_jpeg_from_file(path.c_str(), &outB, 0), 1);
  EXPECT_EQ(a, b);
  // Colour conversion and quantisation both round, so a flat colour returns within a step or two
  // and not exactly.
  for (size_t i = 0; i < a.size(); i++) ASSERT_NEAR(a[i], px[i], 2) << i;
  // Failures write nothing they report.
  EXPECT_EQ(zel_dec_jpeg_from_buffer(nullptr, 10, &outA, 0), 0);
  EXPECT_EQ(zel_dec_jpeg_from_buffer(jpg.data(), static_cast<int32_t>(jpg.size()), nullptr, 0), 0);
  EXPECT_EQ(zel_dec_jpeg_from_file("/nonexistent/x.jpg", &outA, 0), 0);
  const Bytes junk(200, 0x33);
  EXPECT_EQ(zel_dec_jpeg_from_buffer(junk.data(), static_cast<int32_t>(junk.size()), &outA, 0), 0);

  TELVJ_ExifInfo* e = zel_create_jpeg_exifinfo_from_buffer(jpg.data(), static_cast<int32_t>(jpg.size()));
  TELVJ_ExifInfo* f = zel_create_jpeg_exifinfo_from_file(path.c_str());
  ASSERT_NE(e, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(e->orientation, 6u);
  EXPECT_EQ(f->orientation, 6u);
  EXPECT_STREQ(e->model, "Flat");
  EXPECT_STREQ(f->model, "Flat");
  // A created record belongs to the caller and has to be handed back through this call, which
  // returns 1 when it has done so.
  EXPECT_EQ(zel_destory_jpeg_exifinfo(e), 1);
  EXPECT_EQ(zel_destory_jpeg_exifinfo(f), 1);
  // Without an EXIF segment, or without input: no record.
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_buffer(plain.data(), static_cast<int32_t>(plain.size())), nullptr);
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_file(plainPath.c_str()), nullptr);
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_buffer(nullptr, 10), nullptr);
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_file(nullptr), nullptr);
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_file("/nonexistent/x.jpg"), nullptr);
}
