// Output geometry: fit modes, scale choice, decode-mode shifts, crop,
// placement and the output pointers and steps of quarter turns.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "support/test_util.h"

namespace {

// A parsed-looking state over a zero-filled decoder info.
struct Geo {
  TELV_DecInfo* d;
  TELVJ_DecoderInfo* s;
  TELVJ_DecodeRequest req{};

  Geo(int iw, int ih, int rw, int rh, uint32_t options = 0, int comps = 3, int mode = 0,
      bool progressive = false, TELV_ColorFormat format = TELV_COLOR_RGBA8888) {
    d = static_cast<TELV_DecInfo*>(ZAVROTELV_OsMalloc(sizeof(TELV_DecInfo)));
    std::memset(d, 0, sizeof(*d));
    d->options = options;
    s = static_cast<TELVJ_DecoderInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_DecoderInfo)));
    std::memset(s, 0, sizeof(*s));
    s->decInfo = d;
    s->markerState = static_cast<TELVJ_MarkerState*>(TELVJ_AllocZero(s, sizeof(TELVJ_MarkerState)));
    s->markerState->frameKind = progressive ? TELVJ_FRAME_PROGRESSIVE : TELVJ_FRAME_SEQUENTIAL;
    s->imageWidth = static_cast<uint16_t>(iw);
    s->imageHeight = static_cast<uint16_t>(ih);
    s->componentCount = static_cast<uint8_t>(comps);
    s->maxHSampling = 2;
    s->maxVSampling = 2;
    s->decodeMode = mode;
    s->outputFormat = format;
    req.width = rw;
    req.height = rh;
  }
  ~Geo() {
    TELVJ_DeleteDecoderInfo(s);
    ZAVROTELV_OsFree(s);
    ZAVROTELV_OsFree(d);
  }
  int32_t choose() { return TELVJ_ChooseOutputGeometry(d, &req, s); }
  int32_t place(uint8_t* out) {
    req.output = out;
    return TELVJ_SetOutputPointers(d, &req, s);
  }
};

TEST(Geometry, WorkedCases) {
  {
    Geo g(4000, 3000, 1000, 750);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->scaleIndex, 2);
    EXPECT_EQ(g.s->scaledWidth, 1000);
    EXPECT_EQ(g.s->oneToOne, 1);
  }
  {
    Geo g(4000, 3000, 1001, 751);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 1001);
    EXPECT_EQ(g.s->decodedHeight, 751);
    EXPECT_EQ(g.s->scaleIndex, 1);
    EXPECT_EQ(g.s->scaledWidth, 2000);
    EXPECT_EQ(g.s->oneToOne, 0);
  }
  {
    Geo g(4000, 3000, 500, 500);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 500);
    EXPECT_EQ(g.s->decodedHeight, 375);
    EXPECT_EQ(g.s->scaleIndex, 3);
  }
  {
    Geo g(4000, 3000, 500, 500, 0x300);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 667);
    EXPECT_EQ(g.s->decodedHeight, 500);
    EXPECT_EQ(g.s->scaleIndex, 2);
    EXPECT_EQ(g.s->cropOutputWidth, 500);
    EXPECT_EQ(g.s->cropOutputHeight, 500);
    EXPECT_EQ(g.s->cropScaledWidth, 750);
    EXPECT_EQ(g.s->skipColumns, 125);
    EXPECT_EQ(g.s->skipRows, 0);
  }
  {
    Geo g(300, 200, 640, 480);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 300);
    EXPECT_EQ(g.s->decodedHeight, 200);
    EXPECT_EQ(g.s->oneToOne, 1);
  }
  {
    Geo g(300, 200, 640, 480, 0x700);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 640);
    EXPECT_EQ(g.s->decodedHeight, 480);
    EXPECT_EQ(g.s->oneToOne, 0);
  }
  {
    // One pixel below the scaled size on both axes: delivered 1:1.
    Geo g(4000, 3000, 999, 749);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->scaleIndex, 2);
    EXPECT_EQ(g.s->scaledWidth, 999);
    EXPECT_EQ(g.s->scaledHeight, 749);
    EXPECT_EQ(g.s->oneToOne, 1);
  }
}

TEST(Geometry, SampleSizeAndThumbnailRequests) {
  {
    // A zero request with a sample size: the image divided by it.
    Geo g(400, 300, 0, 0);
    g.d->sampleSize = 2;
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 200);
    EXPECT_EQ(g.s->decodedHeight, 150);
    EXPECT_EQ(g.s->scaleIndex, 1);
    EXPECT_EQ(g.s->oneToOne, 1);
    EXPECT_EQ(g.s->requestedWidth, 200);
  }
  {
    // Without a sample size a zero request is the whole image.
    Geo g(400, 300, 0, 0);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 400);
    EXPECT_EQ(g.s->decodedHeight, 300);
    EXPECT_EQ(g.s->scaleIndex, 0);
  }
  {
    // A thumbnail smaller than the box is delivered at its own size.
    Geo g(160, 120, 500, 500, 0, 3, 6);
    g.d->sampleSize = 1;
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 160);
    EXPECT_EQ(g.s->decodedHeight, 120);
    EXPECT_EQ(g.s->requestedWidth, 160);
    EXPECT_EQ(g.s->oneToOne, 1);
  }
  {
    Geo g(640, 480, 160, 120, 0, 3, 6);
    g.d->sampleSize = 1;
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->decodedWidth, 160);
    EXPECT_EQ(g.s->scaleIndex, 2);
  }
}

// A side of one pixel fits every scale (a scaled side is at least one
// pixel): the other side chooses it, and both of one pixel take 1/8. The
// scale is delivered without shrinking or enlarging.
TEST(Geometry, OnePixelSidesLeaveTheScaleToTheOther) {
  struct Case {
    int iw, ih, rw, rh, sampleSize, comps;
    int index, scaledW, scaledH;
  } cases[] = {
      {1000, 1, 0, 0, 4, 1, 2, 250, 1},   {1000, 1, 0, 0, 8, 1, 3, 125, 1},
      {1, 1000, 0, 0, 4, 1, 2, 1, 250},   {1, 1000, 0, 0, 8, 1, 3, 1, 125},
      {1000, 1, 250, 1, 0, 1, 2, 250, 1}, {1, 1000, 1, 125, 0, 1, 3, 1, 125},
      {2, 400, 1, 200, 0, 3, 1, 1, 200},  {4, 400, 1, 100, 0, 3, 2, 1, 100},
      {400, 2, 200, 1, 0, 3, 1, 200, 1},  {1000, 3, 125, 1, 0, 3, 3, 125, 1},
      {5, 3, 1, 1, 0, 3, 3, 1, 1},        {3, 2, 1, 1, 0, 1, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.iw) + "x" + std::to_string(c.ih) + " -> " + std::to_string(c.rw) + "x" +
                 std::to_string(c.rh) + " / " + std::to_string(c.sampleSize));
    Geo g(c.iw, c.ih, c.rw, c.rh, 0, c.comps);
    g.d->sampleSize = c.sampleSize;
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->scaleIndex, c.index);
    EXPECT_EQ(g.s->decodedWidth, c.scaledW);
    EXPECT_EQ(g.s->decodedHeight, c.scaledH);
    EXPECT_EQ(g.s->scaledWidth, c.scaledW);
    EXPECT_EQ(g.s->scaledHeight, c.scaledH);
    EXPECT_EQ(g.s->oneToOne, 1);
  }
}

TEST(Geometry, DecodeModesAndOnePass) {
  struct Case {
    int mode, rw, rh, comps;
    bool progressive;
    int idx, num, onePass;
  } cases[] = {
      {4, 4000, 3000, 3, false, 3, 1, 0},  // always 1/8
      {4, 100, 75, 3, false, 3, 1, 0},
      {3, 4000, 3000, 3, false, 3, 3, 0},  // 3/8 for full size, baseline
      {3, 4000, 3000, 3, true, 1, 1, 0},   // progressive: back to 1/2
      {3, 2000, 1500, 3, false, 2, 1, 1},  // 1/2 -> 1/4
      {2, 4000, 3000, 3, false, 1, 1, 1},  // 1/1 -> 1/2
      {2, 2000, 1500, 3, false, 3, 3, 0},  // 1/2 -> 3/8
      {2, 500, 375, 3, false, 4, 1, 1},    // 1/8 -> 1/16
      {2, 500, 375, 3, true, 3, 1, 0},     // progressive stops at 1/8
      {0, 2000, 1500, 1, false, 1, 1, 0},  // grey: never one pass
      {0, 4000, 3000, 3, false, 0, 1, 0},  // 1/1: not one pass
      {0, 2000, 1500, 3, false, 1, 1, 1},
      {0, 1000, 750, 3, false, 2, 1, 1},
      {0, 500, 375, 3, false, 3, 1, 0},    // 1/8: not one pass
      {0, 2000, 1500, 3, true, 1, 1, 0},   // progressive: not one pass
  };
  for (const Case& c : cases) {
    Geo g(4000, 3000, c.rw, c.rh, 0, c.comps, c.mode, c.progressive);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    EXPECT_EQ(g.s->scaleIndex, c.idx) << c.mode << " " << c.rw;
    EXPECT_EQ(g.s->scaleNumerator, c.num) << c.mode << " " << c.rw;
    EXPECT_EQ(g.s->onePass, c.onePass) << c.mode << " " << c.rw;
    EXPECT_EQ(g.s->scaleDivisor, c.num == 3 ? 3 : 1 << c.idx);
  }
}

// Maps every delivered pixel through the pointers and steps and checks
// that the image lands, once per pixel, on the rectangle the placement
// promises, turned as asked.
void CheckPlacement(Geo& g, int bpp) {
  // The exact-size fit shrinks the box to the image while placing.
  const size_t cap = static_cast<size_t>(g.s->requestedWidth) * g.s->requestedHeight * bpp + 1;
  std::vector<uint8_t> buf(cap);
  ASSERT_EQ(g.place(buf.data()), TELVJ_OK);
  const int32_t RW = g.s->requestedWidth, RH = g.s->requestedHeight;
  buf.resize(static_cast<size_t>(RW) * RH * bpp + 1);
  const int w = g.s->cropOutputWidth, h = g.s->cropOutputHeight;
  const int rot = g.s->rotation;
  const bool turned = rot == 4 || rot == 12;
  const int cw = turned ? h : w, ch = turned ? w : h;
  const uint32_t fit = g.d->options & 0x700;
  const bool corner = fit == 0x100 || fit == 0x200;
  const int x0 = corner ? 0 : (RW - cw) >> 1;
  const int y0 = corner ? 0 : (RH - ch) >> 1;
  if (fit == 0x100) {
    EXPECT_EQ(RW, cw);
    EXPECT_EQ(RH, ch);
  }
  std::set<int64_t> seen;
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      int64_t off = (g.s->outPlane0 - buf.data()) + static_cast<int64_t>(x) * g.s->pixelStep +
                    static_cast<int64_t>(r) * g.s->rowStep;
      ASSERT_GE(off, 0);
      ASSERT_LT(off + bpp, static_cast<int64_t>(buf.size()));
      ASSERT_EQ(off % bpp, 0);
      int64_t px = off / bpp;
      int dx = static_cast<int>(px % RW), dy = static_cast<int>(px / RW);
      int ex, ey;
      switch (rot) {
        case 4: ex = h - 1 - r; ey = x; break;
        case 8: ex = w - 1 - x; ey = h - 1 - r; break;
        case 12: ex = r; ey = w - 1 - x; break;
        default: ex = x; ey = r; break;
      }
      ASSERT_EQ(dx, x0 + ex) << "rot " << rot << " x " << x << " r " << r;
      ASSERT_EQ(dy, y0 + ey) << "rot " << rot << " x " << x << " r " << r;
      ASSERT_TRUE(seen.insert(px).second);
    }
  }
}

TEST(Geometry, QuarterTurnPointers) {
  {
    // The first pixel of a 90-degree turn goes to column h - 1 of row 0.
    Geo g(40, 30, 30, 40, TELV_OPT_ROTATE_90 | 0x200);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    std::vector<uint8_t> buf(30 * 40 * 4);
    ASSERT_EQ(g.place(buf.data()), TELVJ_OK);
    EXPECT_EQ(g.s->pixelStep, 4 * 30);
    EXPECT_EQ(g.s->rowStep, -4);
    EXPECT_EQ(g.s->outPlane0 - buf.data(), (30 - 1) * 4);
  }
  const uint32_t rots[] = {0, 4, 8, 12};
  const uint32_t fits[] = {0, 0x100, 0x200, 0x300, 0x700};
  for (uint32_t rot : rots)
    for (uint32_t fit : fits)
      for (TELV_ColorFormat f : {TELV_COLOR_RGB888, TELV_COLOR_RGBA8888}) {
        Geo g(37, 23, 29, 31, rot | fit, 3, 0, false, f);
        SCOPED_TRACE(::testing::Message() << "rot " << rot << " fit " << fit << " format " << f);
        ASSERT_EQ(g.choose(), TELVJ_OK);
        CheckPlacement(g, f == TELV_COLOR_RGB888 ? 3 : 4);
      }
}

TEST(Geometry, RandomSizesBoxesFitsAndTurns) {
  pt::Rng rng(2024);
  const uint32_t fits[] = {0, 0x100, 0x200, 0x300, 0x700};
  for (int iter = 0; iter < 4000; ++iter) {
    const int iw = 1 + static_cast<int>(rng.below(iter < 3000 ? 5000 : 60));
    const int ih = 1 + static_cast<int>(rng.below(iter < 3000 ? 5000 : 60));
    const int rw = 1 + static_cast<int>(rng.below(iter < 3000 ? 5000 : 70));
    const int rh = 1 + static_cast<int>(rng.below(iter < 3000 ? 5000 : 70));
    const uint32_t fit = fits[rng.below(5)];
    const uint32_t rot = 4 * rng.below(4);
    Geo g(iw, ih, rw, rh, fit | rot);
    ASSERT_EQ(g.choose(), TELVJ_OK);
    const bool turned = rot == 4 || rot == 12;
    const int64_t W = turned ? rh : rw, H = turned ? rw : rh;  // box in source orientation
    const int64_t ow = g.s->decodedWidth, oh = g.s->decodedHeight;
    SCOPED_TRACE(::testing::Message() << iw << "x" << ih << " box " << rw << "x" << rh << " fit "
                                      << fit << " rot " << rot << " -> " << ow << "x" << oh);
    const bool shrinking = !(iw <= W && ih <= H);
    if (fit == 0x700) {
      EXPECT_EQ(ow, W);
      EXPECT_EQ(oh, H);
    } else if (!shrinking) {
      EXPECT_EQ(ow, iw);
      EXPECT_EQ(oh, ih);
    } else if (fit == 0x300) {
      // Covers the box unless the image itself is smaller on an axis,
      // never larger than the image, aspect kept; the crop is the box.
      EXPECT_LE(ow, iw);
      EXPECT_LE(oh, ih);
      if (!(ow == iw && oh == ih)) {
        EXPECT_GE(ow, W);
        EXPECT_GE(oh, H);
      }
      EXPECT_EQ(g.s->cropOutputWidth, std::min<int64_t>(W, ow));
      EXPECT_EQ(g.s->cropOutputHeight, std::min<int64_t>(H, oh));
      EXPECT_LT(std::llabs(ow * ih - oh * iw), std::max(iw, ih));
    } else {
      // Contain: inside the box, aspect kept to within rounding.
      EXPECT_LE(ow, W);
      EXPECT_LE(oh, H);
      EXPECT_GE(ow, 1);
      EXPECT_GE(oh, 1);
      EXPECT_LT(std::llabs(ow * ih - oh * iw), std::max(iw, ih));
    }
    // The scale is the smallest whose result is not more than half a pixel
    // smaller than the output on the demanding axis; a side of one pixel
    // never demands (both of one pixel: 1/8).
    const int idx = g.s->scaleIndex;
    if (!shrinking) {
      EXPECT_EQ(idx, 0);
    } else if (ow == 1 && oh == 1) {
      EXPECT_EQ(idx, 3);
    } else if (ow <= iw && oh <= ih) {
      const bool byHeight = ow == 1 || (oh != 1 && oh * iw > ow * ih);
      const double t = byHeight ? oh : ow, src = byHeight ? ih : iw;
      EXPECT_LE(t, src / (1 << idx) + 0.5);
      if (idx < 3) {
        EXPECT_GT(t, src / (2 << idx) + 0.5);
      }
      EXPECT_GE(byHeight ? g.s->scaledHeight : g.s->scaledWidth, t);
    }
    if (iw <= 60 && ih <= 60 && rw <= 70 && rh <= 70) CheckPlacement(g, 4);
  }
}

TEST(Geometry, PlanarPlanesStayInsideTheBox) {
  // Decode mode 2 widens the window defaults to the image size; the planes
  // are still laid out in the caller's box.
  Geo g(640, 480, 320, 240, 0, 3, 2, false, TELV_COLOR_I420);
  ASSERT_EQ(g.choose(), TELVJ_OK);
  g.d->partialWidth = 640;
  g.d->partialRows = 480;
  std::vector<uint8_t> buf(320 * 240 * 3 / 2);
  ASSERT_EQ(g.place(buf.data()), TELVJ_OK);
  EXPECT_EQ(g.s->outPlane2 - buf.data(), 320 * 240);
  EXPECT_EQ(g.s->outPlane1 - buf.data(), 320 * 240 + 160 * 120);
}

TEST(Geometry, CmykPlanesFollowTheSampling) {
  // The planes follow each component's own factors (the component
  // records, which progressive frames fill too).
  Geo g(64, 32, 64, 32, 0, 4, 0, false, TELV_COLOR_CMYK);
  const uint8_t pairs[8] = {2, 2, 1, 1, 1, 1, 2, 2};
  g.s->components = static_cast<TELVJ_ComponentInfo*>(TELVJ_AllocZero(g.s, 4 * sizeof(TELVJ_ComponentInfo)));
  ASSERT_NE(g.s->components, nullptr);
  for (int c = 0; c < 4; ++c) {
    g.s->components[c].hSampling = pairs[2 * c];
    g.s->components[c].vSampling = pairs[2 * c + 1];
  }
  ASSERT_EQ(g.choose(), TELVJ_OK);
  std::vector<uint8_t> buf(64 * 32 * 4);
  ASSERT_EQ(g.place(buf.data()), TELVJ_OK);
  EXPECT_EQ(g.s->outPlane2 - buf.data(), 64 * 32);
  EXPECT_EQ(g.s->outPlane1 - g.s->outPlane2, 32 * 16);
  EXPECT_EQ(g.s->outPlane3 - g.s->outPlane1, 32 * 16);
}

TEST(Geometry, AccumulationRowsWhenShrinking) {
  Geo g(4000, 3000, 1001, 751);
  ASSERT_EQ(g.choose(), TELVJ_OK);
  std::vector<uint8_t> buf(1001 * 751 * 4);
  ASSERT_EQ(g.place(buf.data()), TELVJ_OK);
  ASSERT_NE(g.s->accumRow0, nullptr);
  ASSERT_NE(g.s->accumWideRow1, nullptr);
  g.s->accumRow1[1000] = 1;
  g.s->accumWideRow0[2 * 1001 - 1] = 1;
  EXPECT_EQ(g.s->outputEndRow, 752);
  EXPECT_EQ(g.s->rowDdaQuarter, 750);
  EXPECT_EQ(g.s->rowDdaThreeQuarter, 2250);
  EXPECT_EQ(g.req.sourceWidth, 4000);
  EXPECT_EQ(g.d->outputWidth, 1001);
}

}  // namespace
