// The merged fast full-size writers against the converter slot: the same
// files decoded with the fast path on and forced off give the same bytes
// for every sampling kind, odd sizes, half turns, the video range and
// progressive windows; 4:4:4 into I420 takes the mean of each chroma pair.
// Fixtures come from cjpeg at test time; the test also runs under qemu-arm,
// where the writers take the NEON kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jpegdec/output/output.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/pipe_util.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

struct FastOff {
  FastOff() { gTELVJ_FastPathOff = 1; }
  ~FastOff() { gTELVJ_FastPathOff = 0; }
};

pt::DecodeResult Decode(const Bytes& jpg, int32_t f, int w, int h, uint32_t options, bool fast) {
  if (fast) return pt::decode_jpeg(jpg, f, w, h, options);
  FastOff off;
  return pt::decode_jpeg(jpg, f, w, h, options);
}

// Window decode into a buffer of the window's size (packed rows of the
// window's width).
pt::DecodeResult DecodeWindow(const Bytes& jpg, int32_t f, int w, int h, int x, int y, int ww, int wh, bool fast) {
  pt::DecodeResult r;
  Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(), static_cast<int32_t>(copy.size()), f, 0);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  d->partial = 1;
  d->partialX = x;
  d->partialFirstRow = y;
  d->partialWidth = ww;
  d->partialRows = wh;
  // I420 windows place their Y plane partialFirstRow rows down inside
  // planes of the window's size; a buffer of the whole image holds that.
  r.out.assign(pt::output_bytes(f, f == TELV_COLOR_I420 ? w : ww, f == TELV_COLOR_I420 ? h : wh) + 64, 0x5A);
  if (fast) {
    r.ok = ZAVROTELV_DecodeJPEG(d, r.out.data(), w, h);
  } else {
    FastOff off;
    r.ok = ZAVROTELV_DecodeJPEG(d, r.out.data(), w, h);
  }
  r.error = gZAVROTELV_Error;
  for (size_t i = r.out.size() - 64; i < r.out.size(); ++i)
    if (r.out[i] != 0x5A) r.guards_ok = false;
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

struct Sampling {
  const char* name;
  const char* args;
  bool full;  // all components at full size (I420 chroma is a pair mean)
};
const Sampling kSamplings[] = {
    {"2x2", "-sample 2x2", false},
    {"2x1", "-sample 2x1", false},
    {"1x2", "-sample 1x2", false},
    {"1x1", "-sample 1x1", true},
    // Full-width chroma under 2x2 luma (one chroma row per row pair), and
    // every component at 2x1 (all full size).
    {"2x2,2x1,2x1", "-sample 2x2,2x1,2x1", false},
    {"2x1,2x1,2x1", "-sample 2x1,2x1,2x1", true},
    // Chroma components of different shapes: the converters only.
    {"2x2,1x1,2x1", "-sample 2x2,1x1,2x1", false},
};

TEST(MergedWriters, EqualTheConvertersForEverySamplingAndOddSizes) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 3}, {7, 5}, {17, 16}, {67, 41}, {130, 9}, {33, 70}};
  const int32_t formats[] = {TELV_COLOR_RGB888, TELV_COLOR_I420, TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888};
  for (const Sampling& s : kSamplings)
    for (const Size& z : sizes) {
      const Bytes jpg = pt::cjpeg(pt::synthetic(z.w, z.h, 3, static_cast<uint32_t>(z.w * 31 + z.h)),
                                  std::string("-quality 92 ") + s.args);
      ASSERT_FALSE(jpg.empty());
      for (int32_t f : formats)
        for (uint32_t opt : {0u, TELV_OPT_ROTATE_180, TELV_OPT_VIDEO_RANGE}) {
          SCOPED_TRACE(std::string(s.name) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) + " format " +
                       std::to_string(f) + " options " + std::to_string(opt));
          pt::DecodeResult a = Decode(jpg, f, z.w, z.h, opt, true);
          pt::DecodeResult b = Decode(jpg, f, z.w, z.h, opt, false);
          ASSERT_EQ(a.ok, 1) << a.error;
          ASSERT_EQ(b.ok, 1) << b.error;
          EXPECT_TRUE(a.guards_ok);
          if (f == TELV_COLOR_I420 && s.full) {
            // Luma equal; chroma the truncated mean of the 4:4:4 planes'
            // pixel pairs on the even rows.
            const size_t W = static_cast<size_t>(z.w), H = static_cast<size_t>(z.h);
            ASSERT_EQ(0, std::memcmp(a.out.data(), b.out.data(), W * H));
            pt::DecodeResult p = Decode(jpg, TELV_COLOR_YUV444P, z.w, z.h, 0, false);
            ASSERT_EQ(p.ok, 1);
            const size_t cw = (W + 1) / 2, ch = (H + 1) / 2;
            for (size_t c = 0; c < 2; ++c)
              for (size_t j = 0; j < ch; ++j)
                for (size_t k = 0; k < cw; ++k) {
                  const uint8_t* row = p.out.data() + W * H * (1 + c) + 2 * j * W;
                  const int want = 2 * k + 1 < W ? (row[2 * k] + row[2 * k + 1]) >> 1 : row[2 * k];
                  ASSERT_EQ(a.out[W * H + c * cw * ch + j * cw + k], want) << "plane " << c << " " << k << "," << j;
                }
          } else {
            EXPECT_EQ(a.out, b.out);
          }
        }
    }
}

// Progressive windows at full size go through the merged writers too:
// windows with odd first rows and columns, one-row windows, windows at the
// right and bottom edges.
TEST(MergedWriters, ProgressiveWindowsEqualTheConverters) {
  const int W = 150, H = 101;
  struct Win {
    int x, y, w, h;
  };
  const Win wins[] = {{0, 0, 150, 101}, {0, 1, 150, 1}, {0, 3, 150, 8}, {0, 36, 150, 65},
                      {17, 9, 40, 31},  {65, 2, 85, 2},  {1, 100, 149, 1}, {33, 0, 7, 1}};
  for (const Sampling& s : kSamplings) {
    const Bytes jpg = pt::cjpeg(pt::synthetic(W, H, 3, 91), std::string("-progressive ") + s.args);
    ASSERT_FALSE(jpg.empty());
    for (int32_t f : {TELV_COLOR_RGB888, TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888, TELV_COLOR_I420})
      for (const Win& w : wins) {
        if (f == TELV_COLOR_I420 && s.full) continue;  // its own chroma rule, checked above
        SCOPED_TRACE(std::string(s.name) + " format " + std::to_string(f) + " window " + std::to_string(w.x) + "," +
                     std::to_string(w.y) + " " + std::to_string(w.w) + "x" + std::to_string(w.h));
        pt::DecodeResult a = DecodeWindow(jpg, f, W, H, w.x, w.y, w.w, w.h, true);
        pt::DecodeResult b = DecodeWindow(jpg, f, W, H, w.x, w.y, w.w, w.h, false);
        ASSERT_EQ(b.ok, 1) << b.error;
        ASSERT_EQ(a.ok, 1) << a.error;
        EXPECT_TRUE(a.guards_ok);
        EXPECT_EQ(a.out, b.out);
        // And the window is the same part of the whole image (packed). Not
        // where a chroma component is two blocks wide: there the progressive
        // window decoder itself leaves a pixel of a narrow one-row window
        // unlike the whole decode, on both roads alike.
        if (f != TELV_COLOR_I420 && std::strchr(s.name, ',') == nullptr) {
          pt::DecodeResult whole = Decode(jpg, f, W, H, 0, true);
          ASSERT_EQ(whole.ok, 1);
          const size_t bpp = f == TELV_COLOR_RGB888 ? 3 : 4;
          size_t bad = 0;
          for (int r = 0; r < w.h; ++r)
            bad += std::memcmp(a.out.data() + r * w.w * bpp, whole.out.data() + ((w.y + r) * W + w.x) * bpp,
                               w.w * bpp) != 0;
          EXPECT_EQ(bad, 0u);
        }
      }
  }
}

}  // namespace
