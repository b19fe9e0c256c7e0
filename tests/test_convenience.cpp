// The one-call conveniences: rgba8888_diff's picture of the first-byte
// difference (unsigned bytes), decodeJPEG from a path and from memory with
// its refusals, and the encode calls' format table (YUYV as 4:2:2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_convenience.h"
#include "support/common_enc.h"
#include "support/pipe_util.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// Each case sets byte 0 of both images and lists the three colour bytes expected. Where A is
// larger, the first output byte drops by the difference, where B is larger the third does, and the
// second stays 255: 20 against 10 gives 255 - 10 = 245 in the first byte, 10 against 20 gives it
// in the third.
TEST(Convenience, Rgba8888DiffOfFirstBytes) {
  struct Case {
    uint8_t a, b;
    uint8_t out[3];
  } cases[] = {
      {10, 10, {255, 255, 255}},  {20, 10, {245, 255, 255}},  {10, 20, {255, 255, 245}},
      {200, 10, {65, 255, 255}},  // unsigned: 200 is above 10, not below it
      {10, 200, {255, 255, 65}},  {255, 0, {0, 255, 255}},    {0, 255, {255, 255, 0}},
      {128, 127, {254, 255, 255}}, {127, 128, {255, 255, 254}},
  };
  const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
  // One row per case, three pixels each; only byte 0 of A and B matters.
  const int W = 3;
  // The 0x77 fill makes it visible that the fourth output byte keeps its old value.
  std::vector<uint8_t> a(static_cast<size_t>(W) * n * 4), b(a.size()), out(a.size(), 0x77);
  for (int i = 0; i < n; ++i)
    for (int x = 0; x < W; ++x) {
      uint8_t* pa = &a[(static_cast<size_t>(i) * W + x) * 4];
      uint8_t* pb = &b[(static_cast<size_t>(i) * W + x) * 4];
      pa[0] = cases[i].a, pb[0] = cases[i].b;
      // Bytes 1 to 3 differ between A and B in every pixel, so the 10 against 10 case comes out
      // white only if they are ignored.
      pa[1] = 1, pa[2] = 2, pa[3] = 3, pb[1] = 90, pb[2] = 80, pb[3] = 70;
    }
  rgba8888_diff(W, n, a.data(), b.data(), out.data());
  for (int i = 0; i < n; ++i)
    for (int x = 0; x < W; ++x) {
      const uint8_t* o = &out[(static_cast<size_t>(i) * W + x) * 4];
      SCOPED_TRACE("a " + std::to_string(cases[i].a) + " b " + std::to_string(cases[i].b));
      EXPECT_EQ(o[0], cases[i].out[0]);
      EXPECT_EQ(o[1], cases[i].out[1]);
      EXPECT_EQ(o[2], cases[i].out[2]);
      EXPECT_EQ(o[3], 0x77) << "the fourth byte is not written";
    }
  // An image against itself is white; no rows or no columns write nothing.
  std::vector<uint8_t> self(a.size(), 0);
  // This time the fill is 0, so the fourth bytes must read 0 while the written ones read 255.
  rgba8888_diff(W, n, a.data(), a.data(), self.data());
  for (size_t i = 0; i < self.size(); ++i) EXPECT_EQ(self[i], i % 4 == 3 ? 0 : 255);
  std::vector<uint8_t> untouched(a.size(), 0x33);
  rgba8888_diff(W, 0, a.data(), b.data(), untouched.data());
  rgba8888_diff(0, n, a.data(), b.data(), untouched.data());
  rgba8888_diff(W, -2, a.data(), b.data(), untouched.data());
  for (uint8_t v : untouched) EXPECT_EQ(v, 0x33);
}

// The sampling is I420, 4:2:0, at quality 90. The RawInfo is built from the address of px, so px
// has to outlive the encode call.
Bytes MakeJpeg(int w, int h) {
  pt::Image im = pt::synthetic(w, h, 3, 9);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_I420, &px);
  return pt::enc_to_buffer(&raw, 90);
}

// decodeJPEG from memory and from a path gives the decoder's pixels in
// each format it takes, also reduced; other formats and bad arguments
// leave the buffer alone.
TEST(Convenience, DecodeJpeg) {
  const int W = 90, H = 70;
  const Bytes jpg = MakeJpeg(W, H);
  const std::string path = pt::tmp_path("conv_decode.jpg");
  ASSERT_TRUE(pt::write_file(path, jpg));
  const int32_t formats[] = {TELV_COLOR_I420, TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888,
                             TELV_COLOR_YUYV, TELV_COLOR_NV21, TELV_COLOR_NV12};
  for (int32_t f : formats)
    for (int scale : {1, 2}) {
      SCOPED_TRACE("format " + std::to_string(f) + " scale " + std::to_string(scale));
      // Half size is 45 x 35, odd both ways, so the subsampled formats also meet a last column and
      // row without a partner.
      const int w = W / scale, h = H / scale;
      pt::DecodeResult ref = pt::decode_jpeg(jpg, f, w, h);
      ASSERT_EQ(ref.ok, 1);
      Bytes mem(ref.out.size(), 0), file(ref.out.size(), 0);
      // A positive size marks the first argument as JPEG bytes in memory; the next call passes 0,
      // which marks it as a path.
      EXPECT_EQ(decodeJPEG(jpg.data(), static_cast<int32_t>(jpg.size()), mem.data(), w, h, f), 1);
      EXPECT_EQ(decodeJPEG(path.c_str(), 0, file.data(), w, h, f), 1);
      EXPECT_TRUE(mem == ref.out);
      EXPECT_TRUE(file == ref.out);
    }
  // Large enough for four bytes per pixel at full size, and filled with a marker so that a refused
  // call which wrote anything is caught below.
  Bytes out(static_cast<size_t>(W) * H * 4, 0x5A);
  const int32_t n = static_cast<int32_t>(jpg.size());
  const int32_t refused[] = {TELV_COLOR_RGB888, TELV_COLOR_RGB565, TELV_COLOR_GRAY8, TELV_COLOR_ARGB8888,
                             TELV_COLOR_YUV422P, TELV_COLOR_YUV444P, -1, 99};
  for (int32_t f : refused) EXPECT_EQ(decodeJPEG(jpg.data(), n, out.data(), W, H, f), 0) << "format " << f;
  // A negative size is refused; it is neither a length nor the 0 that selects a path.
  EXPECT_EQ(decodeJPEG(jpg.data(), -1, out.data(), W, H, TELV_COLOR_RGBA8888), 0);
  EXPECT_EQ(decodeJPEG(nullptr, n, out.data(), W, H, TELV_COLOR_RGBA8888), 0);
  EXPECT_EQ(decodeJPEG(jpg.data(), n, nullptr, W, H, TELV_COLOR_RGBA8888), 0);
  EXPECT_EQ(decodeJPEG(pt::tmp_path("missing.jpg").c_str(), 0, out.data(), W, H, TELV_COLOR_RGBA8888), 0);
  // This check comes before the two damaged inputs below, for which the test only requires the
  // return value 0 and says nothing about the buffer.
  for (uint8_t v : out) ASSERT_EQ(v, 0x5A);
  // Not a JPEG; a JPEG whose data is missing.
  const Bytes notJpeg(400, 0x42);
  EXPECT_EQ(decodeJPEG(notJpeg.data(), 400, out.data(), W, H, TELV_COLOR_RGBA8888), 0);
  size_t scan = 0;
  pt::jpeg_segments(jpg, &scan);
  // A zero here would turn the next call into a path lookup, because size 0 selects the file form.
  // The stream is then cut at this offset, leaving headers without image data.
  ASSERT_GT(scan, 0u);
  EXPECT_EQ(decodeJPEG(jpg.data(), static_cast<int32_t>(scan), out.data(), W, H, TELV_COLOR_RGBA8888), 0);
}

// SOF component sampling factors (h << 4 | v), in component order.
std::vector<int> Sampling(const Bytes& jpg) {
  std::vector<int> out;
  for (const pt::JpegSegment& s : pt::jpeg_segments(jpg))
    if (s.marker == 0xC0 || s.marker == 0xC2) {
      // The offset is that of the marker's 0xFF byte: marker 2, length 2, precision 1, height 2
      // and width 2 put the component count at 9.
      const int n = jpg[s.offset + 9];
      // A component takes three bytes (id, sampling, table number), so the second one's sampling
      // byte sits at 10 + 3 + 1 = 14.
      for (int i = 0; i < n; ++i) out.push_back(jpg[s.offset + 10 + 3 * i + 1]);
    }
  return out;
}

// Each format encodes to a file and a buffer with the same bytes and the
// sampling of its layout; formats outside the table do nothing.
TEST(Convenience, EncodeJpeg) {
  const int W = 66, H = 50;
  const pt::Image im = pt::synthetic(W, H, 3, 4);
  struct Case {
    // 0x22 is two by two luma blocks per chroma block, 4:2:0; 0x21 is two across and one down,
    // 4:2:2, which YUYV keeps because its chroma is halved only across.
    int32_t format;
    int lumaSampling;
  } cases[] = {{TELV_COLOR_I420, 0x22},     {TELV_COLOR_RGBA8888, 0x22}, {TELV_COLOR_BGRA8888, 0x22},
               {TELV_COLOR_YUYV, 0x21},     {TELV_COLOR_NV21, 0x22},     {TELV_COLOR_NV12, 0x22}};
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    Bytes px = pt::enc_make_input(im, c.format);
    int32_t size = 16;
    // The block comes from malloc and is far too small for the picture, so the encoder has to
    // replace it and update both block and size.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(16));
    ASSERT_EQ(encodeJPEGToBuffer(px.data(), W, H, c.format, &block, &size, 90), 1);
    const Bytes buf(block, block + size);
    std::free(block);
    const std::string path = pt::tmp_path("conv_enc_" + std::to_string(c.format) + ".jpg");
    ASSERT_EQ(encodeJPEGToFile(px.data(), W, H, c.format, path.c_str(), 90), 1);
    Bytes file;
    ASSERT_TRUE(pt::read_file(path, &file));
    EXPECT_TRUE(file == buf);
    const std::vector<int> s = Sampling(buf);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], c.lumaSampling);
    EXPECT_EQ(s[1], 0x11);
    pt::DecodeResult d = pt::decode_jpeg(buf, TELV_COLOR_RGB888, W, H);
    EXPECT_EQ(d.ok, 1);
  }
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGBA8888);
  uint8_t* block = static_cast<uint8_t*>(std::malloc(16));
  // Comparing with this address afterwards shows that a refused call neither replaced the block
  // nor freed it for another.
  uint8_t* const original = block;
  int32_t size = 16;
  const std::string path = pt::tmp_path("conv_enc_refused.jpg");
  const int32_t refused[] = {TELV_COLOR_RGB888, TELV_COLOR_RGB565, TELV_COLOR_GRAY8, TELV_COLOR_ARGB8888,
                             TELV_COLOR_YUV422P, TELV_COLOR_YUV444P, TELV_COLOR_DCT, 99};
  for (int32_t f : refused) {
    EXPECT_EQ(encodeJPEGToBuffer(px.data(), W, H, f, &block, &size, 90), 0) << "format " << f;
    EXPECT_EQ(encodeJPEGToFile(px.data(), W, H, f, path.c_str(), 90), 0) << "format " << f;
  }
  EXPECT_EQ(block, original);
  EXPECT_EQ(size, 16);
  // Opening for reading creates nothing, so a null result means none of the refused calls left a
  // file behind.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(f, nullptr) << "no file is made for a refused format";
  if (f) std::fclose(f);
  std::free(block);
}

}  // namespace
