// Encoder input readers: what one MCU row of each input format leaves in
// the sample rows (edges replicated to the padded size, chroma rules,
// colour conversion values), and the plane layout of planar formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "jpegenc/jpegenc.h"
#include "pelm_os.h"
#include "pelm_encode_api.h"
#include "support/common_enc.h"
#include "support/pelm_enc_util.h"

namespace {

struct Ctx {
  JpegEncInfo* ctx = nullptr;
  uint8_t* buf = nullptr;
  RawInfo raw;
  Ctx(int w, int h, int fmt, pt::Bytes* px) {
    raw = pt::enc_raw(w, h, fmt, px);
    buf = static_cast<uint8_t*>(malloc(4096));
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 4096};
    const int32_t opts[3] = {90, 0, 0};
    ctx = __zel_jpeg_enc_initiaize(&raw, &desc, opts, nullptr);
  }
  ~Ctx() {
    if (ctx) {
      __zel_jpeg_enc_release_mem(ctx);
      ZAVROTELV_OsFree(ctx);
    }
    free(buf);
  }
  // Runs the reader for the next iMCU row (advancing the row geometry).
  void read() {
    ctx->reader(ctx);
    ctx->coefState->imcuRow++;
    __zel_jpeg_enc_setup_imcu(ctx);
  }
  uint8_t at(int c, int row, int col) const { return ctx->sampleState->rows[c][row][col]; }
  const EncComponentInfo& comp(int c) const { return ctx->compInfo[c]; }
};

// The reader's rows must be defined over the whole padded MCU row: every
// sample equals the one at the clamped image position of that component.
void expect_replicated(const Ctx& t, int c, int realW, int realRows) {
  const EncComponentInfo& ci = t.comp(c);
  for (uint32_t r = 0; r < ci.imcuRows; r++)
    for (uint32_t x = 0; x < ci.paddedWidth; x++) {
      const int sr = r < static_cast<uint32_t>(realRows) ? static_cast<int>(r) : realRows - 1;
      const int sx = x < static_cast<uint32_t>(realW) ? static_cast<int>(x) : realW - 1;
      ASSERT_EQ(t.at(c, static_cast<int>(r), static_cast<int>(x)), t.at(c, sr, sx))
          << "component " << c << " row " << r << " col " << x;
    }
}

}  // namespace

TEST(EncReaders, Gray1x1FillsOneBlock) {
  pt::Bytes px = {77};
  Ctx t(1, 1, TELV_COLOR_GRAY8, &px);
  ASSERT_NE(t.ctx, nullptr);
  EXPECT_EQ(t.ctx->numComponents, 1);
  EXPECT_EQ(t.ctx->maxHSamp, 1);
  EXPECT_EQ(t.ctx->maxVSamp, 1);
  EXPECT_EQ(t.comp(0).hSamp, 1);
  EXPECT_EQ(t.comp(0).vSamp, 1);
  t.read();
  for (int r = 0; r < 8; r++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(t.at(0, r, x), 77);
}

TEST(EncReaders, PlanarOddSizesReplicateEdgesAndPlaceChroma) {
  struct Case {
    int fmt;
    size_t vOffset;  // V plane start after U for 17 x 17
  } cases[] = {{TELV_COLOR_I420, 9 * 9}, {TELV_COLOR_YUV422P, 17 * 9}, {TELV_COLOR_YUV440P, 9 * 17},
               {TELV_COLOR_YUV444P, 17 * 17}};
  for (const Case& k : cases) {
    pt::Image im = pt::synthetic(17, 17, 3, 4);
    pt::Bytes px = pt::enc_make_input(im, k.fmt);
    Ctx t(17, 17, k.fmt, &px);
    ASSERT_NE(t.ctx, nullptr);
    EXPECT_EQ(static_cast<size_t>(t.ctx->planePtrs[1] - px.data()), 17u * 17u);
    EXPECT_EQ(static_cast<size_t>(t.ctx->planePtrs[2] - t.ctx->planePtrs[1]), k.vOffset) << k.fmt;
    const uint8_t* u = t.ctx->planePtrs[1];
    const uint8_t* v = t.ctx->planePtrs[2];
    for (int row = 0; row < 2; row++) {
      t.read();
      for (int c = 0; c < 3; c++) {
        const EncComponentInfo& ci = t.comp(c);
        // Real rows in this iMCU row: the first takes imcuRows, the last the rest.
        const int real = row == 0 ? static_cast<int>(ci.imcuRows)
                                  : static_cast<int>(ci.downsampledHeight - ci.imcuRows);
        if (row == 1 && ci.downsampledHeight <= ci.imcuRows) continue;
        expect_replicated(t, c, static_cast<int>(ci.downsampledWidth), real);
      }
      if (row == 0) {
        // The first samples come straight from the planes.
        EXPECT_EQ(t.at(0, 3, 5), px[3 * 17 + 5]);
        EXPECT_EQ(t.at(1, 1, 2), u[1 * t.comp(1).downsampledWidth + 2]);
        EXPECT_EQ(t.at(2, 1, 2), v[1 * t.comp(2).downsampledWidth + 2]);
      }
    }
    // 17 columns pad to 24 in 4:2:0 luma (two MCUs wide), 9 chroma columns to 16.
    if (k.fmt == TELV_COLOR_I420) {
      EXPECT_EQ(t.comp(0).paddedWidth, 24u);
      EXPECT_EQ(t.comp(1).paddedWidth, 16u);
      EXPECT_EQ(t.ctx->mcusPerRow, 2u);
    }
  }
}

TEST(EncReaders, NvSplitsPairsInItsOrder) {
  pt::Image im = pt::synthetic(10, 6, 3, 2);
  pt::Bytes nv12 = pt::enc_make_input(im, TELV_COLOR_NV12);
  pt::Bytes nv21 = pt::enc_make_input(im, TELV_COLOR_NV21);
  Ctx a(10, 6, TELV_COLOR_NV12, &nv12), b(10, 6, TELV_COLOR_NV21, &nv21);
  a.read();
  b.read();
  for (int c = 0; c < 3; c++) {
    const EncComponentInfo& ci = a.comp(c);
    for (uint32_t r = 0; r < ci.imcuRows; r++)
      for (uint32_t x = 0; x < ci.paddedWidth; x++)
        ASSERT_EQ(a.at(c, static_cast<int>(r), static_cast<int>(x)), b.at(c, static_cast<int>(r), static_cast<int>(x)));
    expect_replicated(a, c, static_cast<int>(ci.downsampledWidth), static_cast<int>(ci.downsampledHeight));
  }
  EXPECT_EQ(a.at(1, 0, 0), nv12[60]);
  EXPECT_EQ(a.at(2, 0, 0), nv12[61]);
  EXPECT_EQ(a.at(1, 2, 4), nv12[60 + 2 * 10 + 8]);
}

TEST(EncReaders, YuyvOddWidthRepeatsY1OfLastWholePair) {
  // Width 5: pairs (Y0 Y1) (Y2 Y3) and a half-filled pair (Y4 ...).
  pt::Bytes px = {10, 100, 11, 200, 12, 101, 13, 201, 14, 102, 0, 202};  // one row, stride 12
  Ctx t(5, 1, TELV_COLOR_YUYV, &px);
  ASSERT_NE(t.ctx, nullptr);
  t.read();
  const uint8_t wantY[8] = {10, 11, 12, 13, 13, 13, 13, 13};
  for (int x = 0; x < 8; x++) EXPECT_EQ(t.at(0, 0, x), wantY[x]) << x;
  EXPECT_EQ(t.at(1, 0, 0), 100);
  EXPECT_EQ(t.at(1, 0, 1), 101);
  EXPECT_EQ(t.at(1, 0, 2), 101);
  EXPECT_EQ(t.at(2, 0, 1), 201);
  EXPECT_EQ(t.at(2, 0, 7), 201);
  for (int r = 1; r < 8; r++) EXPECT_EQ(t.at(0, r, 3), 13);
  // One pixel: no whole pair, the lone pair supplies every sample.
  pt::Bytes one = {42, 90, 0, 160};
  Ctx u(1, 1, TELV_COLOR_YUYV, &one);
  u.read();
  for (int x = 0; x < 8; x++) {
    EXPECT_EQ(u.at(0, 3, x), 42);
    EXPECT_EQ(u.at(1, 3, x), 90);
    EXPECT_EQ(u.at(2, 3, x), 160);
  }
}

TEST(EncReaders, Rgb565Conversion) {
  // White expands to 252, 254, 252: Y 253; chroma from the 2x2 average.
  pt::Bytes white(2 * 2 * 2, 0xFF);
  Ctx t(2, 2, TELV_COLOR_RGB565, &white);
  t.read();
  EXPECT_EQ(t.at(0, 0, 0), 253);
  EXPECT_EQ(t.at(0, 1, 1), 253);
  const int ra = 252, ga = (4 * 254 + 2) >> 2, ba = 252;
  EXPECT_EQ(t.at(1, 0, 0), static_cast<uint8_t>(((-691 * ra - 1357 * ga + 2048 * ba) >> 12) + 128));
  EXPECT_EQ(t.at(2, 0, 0), static_cast<uint8_t>(((2048 * ra - 1715 * ga - 333 * ba) >> 12) + 128));
  expect_replicated(t, 0, 2, 2);
  expect_replicated(t, 1, 1, 1);
}

TEST(EncReaders, ChromaOfRgb888FromTopLeftOnlyOthersAverage) {
  struct Case {
    int fmt;
    bool topLeftOnly;
  } cases[] = {{TELV_COLOR_RGB888, true}, {TELV_COLOR_RGB565, false}, {TELV_COLOR_RGBA8888, false},
               {TELV_COLOR_BGRA8888, false}, {TELV_COLOR_ARGB8888, false}};
  for (const Case& k : cases) {
    pt::Image a;
    a.w = 2; a.h = 2; a.c = 3;
    a.px = {200, 30, 40, 10, 220, 30, 50, 60, 240, 90, 90, 90};
    pt::Image b = a;
    for (int i = 3; i < 12; i++) b.px[i] = static_cast<uint8_t>(255 - b.px[i]);  // all but the top-left
    pt::Bytes pa = pt::enc_make_input(a, k.fmt), pb = pt::enc_make_input(b, k.fmt);
    Ctx ta(2, 2, k.fmt, &pa), tb(2, 2, k.fmt, &pb);
    ta.read();
    tb.read();
    const bool same = ta.at(1, 0, 0) == tb.at(1, 0, 0) && ta.at(2, 0, 0) == tb.at(2, 0, 0);
    EXPECT_EQ(same, k.topLeftOnly) << k.fmt;
  }
}

TEST(EncReaders, PackedRgbOddSizesKeepLastColumnAndFillPadding) {
  for (int fmt : {TELV_COLOR_RGB565, TELV_COLOR_RGB888, TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888,
                  TELV_COLOR_ARGB8888}) {
    for (int w : {1, 3, 17}) {
      const int h = w == 17 ? 3 : w;
      pt::Image im = pt::synthetic(w, h, 3, static_cast<uint32_t>(w));
      // A distinct last column shows whether it is kept.
      for (int y = 0; y < h; y++) {
        uint8_t* p = im.at(w - 1, y);
        p[0] = 250; p[1] = 10; p[2] = 10;
      }
      pt::Bytes px = pt::enc_make_input(im, fmt);
      Ctx t(w, h, fmt, &px);
      ASSERT_NE(t.ctx, nullptr);
      // Poison the rows so unwritten samples show.
      for (int c = 0; c < 3; c++)
        for (int r = 0; r < 16; r++) memset(t.ctx->sampleState->rows[c][r], 0xEE, t.comp(c).paddedWidth);
      t.read();
      const int lumaRows = fmt == TELV_COLOR_RGB565 ? (h + 1) / 2 * 2 : h;
      expect_replicated(t, 0, w, lumaRows);
      expect_replicated(t, 1, (w + 1) / 2, (h + 1) / 2);
      expect_replicated(t, 2, (w + 1) / 2, (h + 1) / 2);
      // The last column is the red pixel's luma, not a copy of its neighbour.
      const int yRed = fmt == TELV_COLOR_RGB565 || fmt == TELV_COLOR_RGB888 ? -1 : (19595 * 250 + 38470 * 10 + 7471 * 10 + 32768) >> 16;
      if (yRed >= 0) {
        EXPECT_EQ(t.at(0, 0, w - 1), yRed) << fmt << " w " << w;
      }
      if (w > 1) {
        EXPECT_LT(t.at(0, 0, w - 1), 120) << fmt << " w " << w;
      }
    }
  }
}

TEST(EncReaders, RgbaBgraAndArgbGiveTheSameSamplesAlphaIgnored) {
  pt::Image im = pt::synthetic(19, 7, 3, 8);
  pt::Bytes rgba = pt::enc_make_input(im, TELV_COLOR_RGBA8888);
  for (int fmt : {TELV_COLOR_BGRA8888, TELV_COLOR_ARGB8888}) {
    pt::Bytes other = pt::enc_make_input(im, fmt);
    const size_t alpha = fmt == TELV_COLOR_ARGB8888 ? 0 : 3;
    for (size_t i = alpha; i < other.size(); i += 4) other[i] = static_cast<uint8_t>(i * 13);
    Ctx a(19, 7, TELV_COLOR_RGBA8888, &rgba), b(19, 7, fmt, &other);
    ASSERT_NE(b.ctx, nullptr) << fmt;
    a.read();
    b.read();
    for (int c = 0; c < 3; c++)
      for (uint32_t r = 0; r < a.comp(c).imcuRows; r++)
        ASSERT_EQ(0, memcmp(a.ctx->sampleState->rows[c][r], b.ctx->sampleState->rows[c][r], a.comp(c).paddedWidth))
            << fmt;
  }
}

// ARGB8888 encodes through every encoder that lists it to the bytes the
// same pixels give as RGBA8888: one piece, strips, the PelmJPEG variant.
TEST(EncReaders, ArgbEncodesAsRgbaDoes) {
  for (int h : {37, 600}) {
    const int w = 45;
    pt::Image im = pt::synthetic(w, h, 3, 21);
    pt::Bytes rgba = pt::enc_make_input(im, TELV_COLOR_RGBA8888), argb = pt::enc_make_input(im, TELV_COLOR_ARGB8888);
    RawInfo ra = pt::enc_raw(w, h, TELV_COLOR_RGBA8888, &rgba), rb = pt::enc_raw(w, h, TELV_COLOR_ARGB8888, &argb);
    const pt::Bytes want = pt::enc_to_buffer(&ra, 90);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(pt::enc_to_buffer(&rb, 90) == want) << h;
    auto strips = [](RawInfo* raw) {
      int32_t size = 64;
      uint8_t* buf = static_cast<uint8_t*>(malloc(64));
      pt::Bytes out;
      if (ZAVROTELV_PEncodeJpegToBuffer(raw, &buf, &size, 90) == 1) out.assign(buf, buf + size);
      free(buf);
      return out;
    };
    const pt::Bytes wantStrips = strips(&ra);
    ASSERT_FALSE(wantStrips.empty());
    EXPECT_TRUE(strips(&rb) == wantStrips) << h;
    PelmEncConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    pt::pelm_set_tables(&cfg, kEncStdLumaQuant, kEncStdChromaQuant);
    const pt::Bytes wantPelm = pt::pelm_encode(ra, &cfg);
    ASSERT_FALSE(wantPelm.empty());
    EXPECT_TRUE(pt::pelm_encode(rb, &cfg) == wantPelm) << h;
  }
}

namespace {

// Packed Y0 U Y1 V rows (the YUYV layout) of w x h with every byte distinct
// enough to show where it went.
pt::Bytes PackedPairs(int w, int h) {
  const size_t stride = (2 * static_cast<size_t>(w) + 3) & ~static_cast<size_t>(3);
  pt::Bytes b(stride * h);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return b;
}

}  // namespace

// The three readers no input format selects, run on contexts of the
// sampling they write, over read pointers set by hand.
TEST(EncReaders, UnselectedReaders) {
  for (int w : {17, 18}) {
    const int h = 20;
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    SCOPED_TRACE("width " + std::to_string(w));
    {
      // V, U pairs from the V read pointer of an NV21 context: the same rows
      // as the NV21 reader, without its extension.
      pt::Bytes px(static_cast<size_t>(w) * h + 2 * cw * ch);
      for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 5 + i / 11);
      Ctx a(w, h, TELV_COLOR_NV21, &px), b(w, h, TELV_COLOR_NV21, &px);
      ASSERT_NE(a.ctx, nullptr);
      ASSERT_NE(b.ctx, nullptr);
      for (int row = 0; row < 2; ++row) {
        uint8_t* y0 = a.ctx->planePtrs[0];
        uint8_t* c0 = a.ctx->planePtrs[2];
        EXPECT_EQ(__zel_jpeg_enc_get_raw_pvu_data(a.ctx), 1);
        b.ctx->reader(b.ctx);
        EXPECT_EQ(a.ctx->planePtrs[0], y0 + static_cast<size_t>(w) * a.comp(0).rowsThisImcu);
        EXPECT_EQ(a.ctx->planePtrs[2], c0 + 2 * cw * a.comp(1).rowsThisImcu);
        for (uint32_t r = 0; r < a.comp(0).rowsThisImcu; ++r)
          for (int x = 0; x < w; ++x) ASSERT_EQ(a.at(0, r, x), b.at(0, r, x)) << "row " << r;
        for (int c = 1; c < 3; ++c)
          for (uint32_t r = 0; r < a.comp(1).rowsThisImcu; ++r)
            for (size_t x = 0; x < cw; ++x) {
              ASSERT_EQ(a.at(c, r, static_cast<int>(x)), b.at(c, r, static_cast<int>(x))) << c << " row " << r;
              // V is the first of each pair.
              ASSERT_EQ(a.at(c, r, static_cast<int>(x)), c0[2 * cw * r + 2 * x + (c == 2 ? 0 : 1)]);
            }
        a.ctx->coefState->imcuRow++;
        __zel_jpeg_enc_setup_imcu(a.ctx);
        b.ctx->coefState->imcuRow++;
        __zel_jpeg_enc_setup_imcu(b.ctx);
      }
    }
    const pt::Bytes packed = PackedPairs(w, h);
    const size_t stride = (2 * static_cast<size_t>(w) + 3) & ~static_cast<size_t>(3);
    const int pairs = w / 2;
    for (bool as422 : {false, true}) {
      SCOPED_TRACE(as422 ? "4:2:2" : "4:2:0");
      // The packed pairs as 4:2:0 planes (an I420 context) or as 4:2:2
      // planes (a 4:2:2 context); luma from every row.
      pt::Bytes px(static_cast<size_t>(w) * h * 3);
      Ctx t(w, h, as422 ? TELV_COLOR_YUV422P : TELV_COLOR_I420, &px);
      ASSERT_NE(t.ctx, nullptr);
      t.ctx->inputBase = const_cast<uint8_t*>(packed.data());
      int first = 0;
      for (int row = 0; first < h; ++row) {
        const uint32_t rows = t.comp(0).rowsThisImcu;
        const uint8_t* at = t.ctx->inputBase;
        EXPECT_EQ(as422 ? __zel_jpeg_enc_get_raw_duskwren422_data_for_yuv422(t.ctx)
                        : __zel_jpeg_enc_get_raw_duskwren422_data(t.ctx),
                  1);
        EXPECT_EQ(t.ctx->inputBase, at + stride * rows);
        for (uint32_t r = 0; r < rows; ++r) {
          const uint8_t* src = packed.data() + stride * (first + r);
          for (int j = 0; j < pairs; ++j) {
            ASSERT_EQ(t.at(0, r, 2 * j), src[4 * j]) << "row " << first + r;
            ASSERT_EQ(t.at(0, r, 2 * j + 1), src[4 * j + 2]) << "row " << first + r;
          }
          if (!as422 && r % 2) continue;
          const uint32_t k = as422 ? r : r / 2;
          for (int j = 0; j < pairs; ++j) {
            ASSERT_EQ(t.at(1, k, j), src[4 * j + 1]) << "row " << first + r;
            ASSERT_EQ(t.at(2, k, j), src[4 * j + 3]) << "row " << first + r;
          }
        }
        first += static_cast<int>(rows);
        t.ctx->coefState->imcuRow++;
        __zel_jpeg_enc_setup_imcu(t.ctx);
      }
    }
  }
}
