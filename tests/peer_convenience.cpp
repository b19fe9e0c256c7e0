// The one-call conveniences against libjpeg-turbo: decodeJPEG's pixels
// beside TurboJPEG's decode of cjpeg files (small and parallel-band sizes,
// 4:2:0 and 4:4:4), and encodeJPEGToBuffer / encodeJPEGToFile output of
// every accepted format decoded by libjpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "pelm_convenience.h"
#include "support/common_enc.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// Both fields stay 0 when the buffers can't be compared. A maxDiff of 0 then reads like a perfect
// match, so a caller must test psnr as well.
struct Compare {
  int maxDiff = 0;
  double psnr = 0;
};

// Works on raw bytes without regard to channels, so for 4-byte pixels the alpha byte counts
// towards both figures.
Compare Against(const Bytes& a, const Bytes& b) {
  Compare c;
  if (a.size() != b.size() || a.empty()) return c;
  for (size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    if (d > c.maxDiff) c.maxDiff = d;
  }
  c.psnr = pt::psnr(a.data(), b.data(), a.size());
  return c;
}

// TurboJPEG's packed decode (replicated chroma, accurate integer IDCT, the
// decoder's own road for full-size output).
Bytes TurboDecode(const Bytes& jpg, int pixelFormat, int w, int h) {
  tjhandle t = tjInitDecompress();
  // Four bytes per pixel, so pixelFormat has to be a 4-byte format.
  Bytes out(static_cast<size_t>(w) * h * 4);
  // The pitch of 0 means tightly packed rows, which lets the result be compared byte for byte with
  // a packed buffer.
  const int r = tjDecompress2(t, jpg.data(), static_cast<unsigned long>(jpg.size()), out.data(), w, 0, h,
                              pixelFormat, TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT);
  tjDestroy(t);
  // An empty result signals failure; the caller asserts on it before using its size.
  if (r != 0) out.clear();
  return out;
}

TEST(PeerConvenience, DecodeJpegBesideTurboJpeg) {
  PELM_NEED_CORPUS();
  struct Case {
    const char* photo;
    // The table may hold 0 here, so the code below takes the dimensions from the loaded image.
    int w, h;
    const char* args;
  } cases[] = {{"kodak/kodim03.png", 0, 0, "-quality 90 -sample 2x2"},
               {"kodak/kodim19.png", 0, 0, "-quality 95 -sample 1x1"},
               {"kodak/kodim05.png", 1200, 900, "-quality 88 -sample 2x2"},  // decoded in parallel bands
               {"kodak/kodim23.png", 1023, 777, "-quality 90 -sample 2x2 -restart 3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.photo) + " " + c.args);
    const pt::Image im = pt::load_corpus(c.photo, c.w, c.h);
    const Bytes jpg = pt::cjpeg(im, c.args);
    ASSERT_FALSE(jpg.empty());
    const std::string path = pt::tmp_path("peer_conv.jpg");
    ASSERT_TRUE(pt::write_file(path, jpg));
    struct Fmt {
      int32_t ours;
      int tj;
    } fmts[] = {{TELV_COLOR_RGBA8888, TJPF_RGBA}, {TELV_COLOR_BGRA8888, TJPF_BGRA}};
    for (const Fmt& f : fmts) {
      SCOPED_TRACE("format " + std::to_string(f.ours));
      const Bytes ref = TurboDecode(jpg, f.tj, im.w, im.h);
      ASSERT_FALSE(ref.empty());
      Bytes mem(ref.size(), 0), file(ref.size(), 0);
      ASSERT_EQ(decodeJPEG(jpg.data(), static_cast<int32_t>(jpg.size()), mem.data(), im.w, im.h, f.ours), 1);
      ASSERT_EQ(decodeJPEG(path.c_str(), 0, file.data(), im.w, im.h, f.ours), 1);
      // Equality here lets the comparison of mem with TurboJPEG stand for the file route too.
      EXPECT_TRUE(mem == file);
      const Compare cmp = Against(mem, ref);
      EXPECT_LE(cmp.maxDiff, 2);
      // Tighter than the limit of 2 alone: if every byte were off by 2, the mean squared error
      // would be 4, about 42.1 dB at a peak of 255, and this would fail.
      EXPECT_GE(cmp.psnr, 45.0);
    }
  }
}

// Planes of an encoder input, deinterleaved: Y then the chroma planes at
// the layout's size (for the semi-planar and YUYV formats too).
Bytes ExpectedPlanes(const pt::Image& im, int32_t format) {
  // YUYV carries 4:2:2 chroma, the other formats sent here 4:2:0. For even sizes that is 2 * w * h
  // against 1.5 * w * h bytes, so the caller's size check also catches wrong subsampling.
  const int32_t planar = format == TELV_COLOR_YUYV ? TELV_COLOR_YUV422P : TELV_COLOR_I420;
  return pt::enc_make_input(im, planar);
}

Bytes DecodedPlanes(const Bytes& jpg) {
  pt::RefPlanes p;
  Bytes out;
  // A failed read or a component count other than three gives an empty result, which the caller's
  // size check turns into a test failure.
  if (!pt::ref_read_raw(jpg, &p) || p.comps != 3) return out;
  for (int i = 0; i < 3; ++i) out.insert(out.end(), p.plane[i].begin(), p.plane[i].end());
  return out;
}

TEST(PeerConvenience, EncodedFilesDecodeWithLibjpeg) {
  PELM_NEED_CORPUS();
  struct Size {
    const char* photo;
    int w, h;
  } sizes[] = {{"kodak/kodim07.png", 0, 0}, {"kodak/kodim21.png", 901, 1203}};  // one piece; strips
  const int32_t formats[] = {TELV_COLOR_I420, TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888,
                             TELV_COLOR_YUYV, TELV_COLOR_NV21,     TELV_COLOR_NV12};
  for (const Size& s : sizes) {
    const pt::Image im = pt::load_corpus(s.photo, s.w, s.h);
    for (int32_t f : formats) {
      SCOPED_TRACE(std::string(s.photo) + " format " + std::to_string(f));
      Bytes px = pt::enc_make_input(im, f);
      int32_t size = 100;
      // Far too small for a photo's JPEG, so the call has to replace the block and update both
      // block and size. It comes from malloc and the final block goes to free.
      uint8_t* block = static_cast<uint8_t*>(std::malloc(100));
      ASSERT_EQ(encodeJPEGToBuffer(px.data(), im.w, im.h, f, &block, &size, 90), 1);
      const Bytes buf(block, block + size);
      std::free(block);
      const std::string path = pt::tmp_path("peer_conv_enc.jpg");
      ASSERT_EQ(encodeJPEGToFile(px.data(), im.w, im.h, f, path.c_str(), 90), 1);
      Bytes file;
      ASSERT_TRUE(pt::read_file(path, &file));
      // With both outputs identical, decoding buf alone checks the file as well.
      EXPECT_TRUE(file == buf);
      if (f == TELV_COLOR_RGBA8888 || f == TELV_COLOR_BGRA8888) {
        pt::Image dec;
        int warnings = 0;
        ASSERT_TRUE(pt::ref_decode(buf, &dec, 2, false, 8, &warnings));
        EXPECT_EQ(warnings, 0);
        ASSERT_EQ(dec.px.size(), im.px.size());
        // Both pixel formats are measured against the same source pixels, so red and blue swapped
        // for one of them would lower the figure.
        EXPECT_GE(pt::psnr(dec.px.data(), im.px.data(), im.px.size()), 35.0);
      } else {
        const Bytes want = ExpectedPlanes(im, f), got = DecodedPlanes(buf);
        ASSERT_EQ(got.size(), want.size());
        // One figure over all three planes: luma makes up about two thirds of the bytes at 4:2:0
        // and half at 4:2:2.
        EXPECT_GE(pt::psnr(got.data(), want.data(), want.size()), 35.0);
      }
    }
  }
}

}  // namespace
