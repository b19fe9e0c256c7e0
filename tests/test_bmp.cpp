// BMP decoding over synthetic files of every depth: full-size pixels through
// every call and input kind, the four-sample shrink against its closed form,
// turns x formats x fits with guard bytes, header and RLE rules, the line
// decoder's strips, and the refusals of malformed headers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_bmp.h"
#include "pelm_decinfo.h"
#include "support/bmp_util.h"
#include "support/test_util.h"

using pt::BmpFixture;
using pt::BmpInput;
using pt::BmpOpts;
using pt::BmpPath;
using pt::BmpRun;
using pt::Bytes;

namespace {

constexpr uint8_t kFill = 0xA5;

uint32_t argb_of(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// The fitted image of fixture f at ow x oh: 1:1 copy, or each pixel from its
// four taps at a quarter and three quarters of its footprint.
std::vector<uint32_t> fitted_image(const BmpFixture& f, int ow, int oh, bool resample, bool line) {
  std::vector<uint32_t> e(static_cast<size_t>(ow) * oh);
  const int64_t W = f.w, H = f.h;
  for (int y = 0; y < oh; y++)
    for (int x = 0; x < ow; x++) {
      if (!resample) {
        uint32_t v = f.truth[static_cast<size_t>(y) * f.w + x];
        if (line && f.bits == 32) v = (v & 0xFFFFFFu) | (static_cast<uint32_t>(f.alpha4[static_cast<size_t>(y) * f.w + x]) << 24);
        e[static_cast<size_t>(y) * ow + x] = v;
        continue;
      }
      const int64_t rows[2] = {(y * H + (H >> 2)) / oh, (y * H + ((3 * H) >> 2)) / oh};
      const int64_t cols[2] = {(x * W + (W >> 2)) / ow, (x * W + ((3 * W) >> 2)) / ow};
      uint32_t s[4] = {0, 0, 0, 0};
      for (int64_t r : rows)
        for (int64_t c : cols) {
          const uint32_t v = f.truth[static_cast<size_t>(r) * f.w + c];
          const uint32_t a4 = f.alpha4[static_cast<size_t>(r) * f.w + c];
          const uint32_t ch[4] = {(v >> 16) & 255, (v >> 8) & 255, v & 255, a4};
          for (int k = 0; k < 4; k++) s[k] += f.bits == 32 ? ch[k] >> 2 : ch[k];
        }
      uint32_t out;
      if (f.bits == 32) out = argb_of(line ? s[3] : 255, s[0], s[1], s[2]);
      else out = argb_of(255, s[0] / 4, s[1] / 4, s[2] / 4);
      e[static_cast<size_t>(y) * ow + x] = out;
    }
  return e;
}

// The whole expected buffer: the fitted image turned clockwise and centred
// in a bufW x bufH buffer of `fmt`, everything else left at kFill.
Bytes expected_box(const BmpFixture& f, int fmt, uint32_t opts, int boxW, int boxH, int ow, int oh, bool line) {
  const int rot = line ? 0 : static_cast<int>((opts >> 2) & 3);
  const bool turned = rot == 1 || rot == 3;
  const int bx = turned ? boxH : boxW, by = turned ? boxW : boxH;
  const uint32_t fit = opts & 0x700;
  const bool resample = fit == 0x700 || !(f.w <= bx && f.h <= by);
  const std::vector<uint32_t> img = fitted_image(f, ow, oh, resample, line);
  const int rw = turned ? oh : ow, rh = turned ? ow : oh;
  const bool exact = fit == 0x100 && !line;
  const int bw = exact ? rw : boxW, bh = exact ? rh : boxH;
  const int b = pt::bmp_format_bytes(fmt);
  Bytes out(static_cast<size_t>(boxW) * boxH * b, kFill);
  const int ox = (bw - rw) >> 1, oy = (bh - rh) >> 1;
  for (int y = 0; y < oh; y++)
    for (int x = 0; x < ow; x++) {
      int dx, dy;
      switch (rot) {
        case 0: dx = x; dy = y; break;
        case 1: dx = oh - 1 - y; dy = x; break;
        case 2: dx = ow - 1 - x; dy = oh - 1 - y; break;
        default: dx = y; dy = ow - 1 - x; break;
      }
      pt::bmp_pack(img[static_cast<size_t>(y) * ow + x], fmt,
                   &out[(static_cast<size_t>(oy + dy) * bw + ox + dx) * b]);
    }
  return out;
}

::testing::AssertionResult same(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "size " << got.size() << " vs " << want.size();
  for (size_t i = 0; i < got.size(); i++)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "byte " << i << ": " << int(got[i]) << " vs " << int(want[i]);
  return ::testing::AssertionSuccess();
}

struct DepthCase {
  int bits;
  int maskSet;
};
const DepthCase kDepths[] = {{1, 0}, {4, 0}, {8, 0}, {16, 0}, {16, 1}, {16, 2}, {16, 3}, {24, 0}, {32, 0}};

const char* path_name(BmpPath p) {
  switch (p) {
    case BmpPath::OneShot: return "oneshot";
    case BmpPath::Iter: return "iter";
    case BmpPath::IterLine: return "iterline";
    case BmpPath::Skia: return "preinit";
    default: return "line";
  }
}

}  // namespace

// Every depth, both storage orders, odd widths, through every call and every
// input kind, written 1:1.
TEST(BmpDecode, FullSizeEveryDepthPathAndInput) {
  const BmpPath paths[] = {BmpPath::OneShot, BmpPath::Iter, BmpPath::IterLine, BmpPath::Skia, BmpPath::Line};
  const BmpInput inputs[] = {BmpInput::Memory, BmpInput::Path, BmpInput::File, BmpInput::Callback};
  const int sizes[][2] = {{1, 1}, {13, 9}, {31, 4}};
  uint32_t seed = 1;
  for (const DepthCase& dc : kDepths)
    for (int td = 0; td < 2; td++)
      for (const auto& sz : sizes) {
        BmpOpts o;
        o.topDown = td;
        const BmpFixture f = pt::bmp_random(sz[0], sz[1], dc.bits, seed++, o, dc.maskSet);
        for (BmpPath p : paths)
          for (BmpInput in : inputs) {
            // The line decoder reads paths and memory only.
            if (p == BmpPath::Line && (in == BmpInput::File || in == BmpInput::Callback)) continue;
            BmpRun run;
            run.path = p;
            run.input = in;
            run.format = p == BmpPath::Line ? 7 : 1;
            run.rows = 3;
            run.pieces = 5;
            Bytes got;
            int32_t fw = 0, fh = 0;
            const int r = pt::bmp_decode(f.file, run, f.w + 2, f.h + 3, &got, kFill, &fw, &fh);
            SCOPED_TRACE(::testing::Message() << dc.bits << "/" << dc.maskSet << " td" << td << " " << sz[0] << "x"
                                              << sz[1] << " " << path_name(p) << " input " << int(in));
            ASSERT_EQ(r, 1);
            EXPECT_EQ(fw, f.w);
            EXPECT_EQ(fh, f.h);
            EXPECT_TRUE(same(got, expected_box(f, run.format, 0, f.w + 2, f.h + 3, f.w, f.h, p == BmpPath::Line)));
          }
      }
}

// The shrink (and stretch) over random sizes equals the closed form of the
// four taps, for both storage orders: a bottom-up file shrinks as its
// top-down twin does.
TEST(BmpDecode, ShrinkMatchesClosedForm) {
  pt::Rng rng(99);
  for (int iter = 0; iter < 120; iter++) {
    const DepthCase dc = kDepths[iter % 9];
    const int w = 1 + static_cast<int>(rng.below(70)), h = 1 + static_cast<int>(rng.below(50));
    const int bw = 1 + static_cast<int>(rng.below(40)), bh = 1 + static_cast<int>(rng.below(40));
    const uint32_t fit = iter % 3 == 0 ? 0x700u : 0u;
    const int fmt = static_cast<int>((const int[]){0, 1, 5, 6, 7, 8}[iter % 6]);
    Bytes twin;
    for (int td = 0; td < 2; td++) {
      BmpOpts o;
      o.topDown = td;
      const BmpFixture f = pt::bmp_random(w, h, dc.bits, 500 + iter, o, dc.maskSet);
      for (BmpPath p : {BmpPath::OneShot, BmpPath::IterLine, BmpPath::Line}) {
        BmpRun run;
        run.path = p;
        run.format = fmt;
        run.options = fit;
        run.rows = 1 + static_cast<int>(rng.below(9));
        run.input = iter % 4 == 1 ? BmpInput::Path : iter % 4 == 2 && p != BmpPath::Line ? BmpInput::Callback
                                                                                         : BmpInput::Memory;
        run.pieces = 7;
        Bytes got;
        int32_t fw = 0, fh = 0;
        const int r = pt::bmp_decode(f.file, run, bw, bh, &got, kFill, &fw, &fh);
        // An image that the line decoder's own fit shrinks to nothing (its
        // fit divides without clamping to one pixel) writes nothing: 1.
        if (p == BmpPath::Line && fit == 0 && (w > bw || h > bh)) {
          const bool byHeight = float(w) / float(bw) < float(h) / float(bh);
          if ((byHeight ? int64_t(bh) * w / h : int64_t(bw) * h / w) == 0) {
            EXPECT_EQ(r, 1);
            EXPECT_TRUE(same(got, Bytes(got.size(), kFill)));
            continue;
          }
        }
        SCOPED_TRACE(::testing::Message() << "iter " << iter << " bits " << dc.bits << " " << w << "x" << h << " box "
                                          << bw << "x" << bh << " fit " << fit << " td " << td << " "
                                          << path_name(p));
        ASSERT_EQ(r, 1);
        ASSERT_GE(fw, 1);
        ASSERT_GE(fh, 1);
        ASSERT_LE(fw, bw);
        ASSERT_LE(fh, bh);
        EXPECT_TRUE(same(got, expected_box(f, fmt, fit, bw, bh, fw, fh, p == BmpPath::Line)));
        if (p == BmpPath::OneShot) {
          if (td == 0) twin = got;
          else EXPECT_TRUE(same(got, twin));
        }
      }
    }
  }
}

// Every format x four turns x three fit modes, at full size and shrunk,
// with guard bytes around the buffer.
TEST(BmpDecode, TurnsFormatsFits) {
  const int formats[] = {0, 1, 5, 6, 7, 8};
  const uint32_t fits[] = {0, 0x100, 0x700};
  const struct {
    int w, h, boxW, boxH;
  } cases[] = {{11, 7, 20, 20}, {23, 17, 10, 8}, {9, 30, 12, 5}};
  for (const auto& c : cases) {
    const BmpFixture f = pt::bmp_random(c.w, c.h, 24, static_cast<uint32_t>(c.w * 31 + c.h));
    for (int fmt : formats)
      for (int turn = 0; turn < 4; turn++)
        for (uint32_t fit : fits) {
          BmpRun run;
          run.format = fmt;
          run.options = fit | static_cast<uint32_t>(turn << 2);
          for (BmpPath p : {BmpPath::OneShot, BmpPath::IterLine}) {
            run.path = p;
            run.rows = 4;
            Bytes got;
            int32_t fw = 0, fh = 0;
            const int r = pt::bmp_decode(f.file, run, c.boxW, c.boxH, &got, kFill, &fw, &fh);
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " fmt " << fmt << " turn " << turn << " fit "
                                              << fit << " " << path_name(p));
            ASSERT_EQ(r, 1);
            EXPECT_TRUE(same(got, expected_box(f, fmt, run.options, c.boxW, c.boxH, fw, fh, false)));
          }
        }
  }
}

// The fit rules with the sizes and offsets they give.
TEST(BmpDecode, FitExamples) {
  const BmpFixture f = pt::bmp_random(100, 50, 24, 3);
  struct Case {
    uint32_t opts;
    int boxW, boxH, fw, fh;
  } cases[] = {
      {0, 200, 200, 100, 50},      // fits: 1:1, centred
      {0, 40, 40, 40, 20},         // the width limits
      {0x100, 40, 40, 40, 20},     // the buffer has the fitted size
      {0x04, 50, 100, 100, 50},    // turned 90: fits with no offsets
      {0x700, 30, 70, 30, 70},     // stretched to the box
  };
  for (const Case& c : cases) {
    BmpRun run;
    run.options = c.opts;
    Bytes got;
    int32_t fw = 0, fh = 0;
    ASSERT_EQ(pt::bmp_decode(f.file, run, c.boxW, c.boxH, &got, kFill, &fw, &fh), 1);
    EXPECT_EQ(fw, c.fw);
    EXPECT_EQ(fh, c.fh);
  }
  // 1:1 centred in 200 x 200: the first pixel at column 50, row 75.
  BmpRun run;
  Bytes got;
  ASSERT_EQ(pt::bmp_decode(f.file, run, 200, 200, &got), 1);
  EXPECT_EQ(got[(75 * 200 + 50) * 3], f.truth[0] >> 16 & 255);
  EXPECT_EQ(got[(75 * 200 + 49) * 3 + 2], kFill);
  // Turned 90 into 50 x 100: the first source pixel is the last of the first row.
  run.options = 0x04;
  ASSERT_EQ(pt::bmp_decode(f.file, run, 50, 100, &got), 1);
  EXPECT_EQ(got[49 * 3], f.truth[0] >> 16 & 255);
  EXPECT_EQ(got[49 * 3 + 1], f.truth[0] >> 8 & 255);
}

// 250 rows in calls of 100: 4, 4, then 1, and the slot is empty after.
TEST(BmpDecode, IterResults) {
  const BmpFixture f = pt::bmp_random(8, 250, 8, 4);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(f.file.data()),
                                            static_cast<int32_t>(f.file.size()), TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> out(8 * 250 * 3);
  EXPECT_EQ(ZAVROTELVI_DecodeBMPIter(d, out.data(), 8, 250), 4);
  EXPECT_EQ(ZAVROTELVI_DecodeBMPIter(d, out.data(), 8, 250), 4);
  EXPECT_EQ(ZAVROTELVI_DecodeBMPIter(d, out.data(), 8, 250), 1);
  EXPECT_EQ(d->imageDecoder, nullptr);
  // Abort mid-way, then a new decode starts from row 0.
  EXPECT_EQ(ZAVROTELVI_DecodeBMPIter(d, out.data(), 8, 250), 4);
  EXPECT_EQ(ZAVROTELVI_AbortBMPIter(d), 1);
  EXPECT_EQ(d->imageDecoder, nullptr);
  std::vector<uint8_t> again(out.size());
  int r;
  while ((r = ZAVROTELVI_DecodeBMPIter(d, again.data(), 8, 250)) == 4) {
  }
  EXPECT_EQ(r, 1);
  EXPECT_EQ(again, out);
  EXPECT_EQ(ZAVROTELVI_AbortBMPIter(nullptr), 0);
  EXPECT_EQ(TELVI_BMP_DestroyBMP(nullptr), 0);
  EXPECT_EQ(TELVI_BMP_DestroyBMP(d), 1);
  ZAVROTELV_DestroyDecInfo(d);
}

// IterLine places each call's rows from the buffer it is given, whatever
// count the calls use; a file stream's page buffer is gone once it ends.
TEST(BmpDecode, IterLineVaryingCounts) {
  for (int td = 0; td < 2; td++) {
    BmpOpts o;
    o.topDown = td;
    const BmpFixture f = pt::bmp_random(17, 40, 32, 5 + td, o);
    Bytes want;
    BmpRun run;
    ASSERT_EQ(pt::bmp_decode(f.file, run, 17, 40, &want), 1);
    const std::string path = pt::tmp_path("iterline.bmp");
    pt::write_file(path, f.file);
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0, 1, 0);
    ASSERT_NE(d, nullptr);
    Bytes got(want.size(), kFill);
    const int counts[] = {3, 11, 1, 7, 30};
    for (int i = 0; d->imageDecoder || i == 0; i++)
      ASSERT_EQ(ZAVROTELVI_DecodeBMPIterLine(d, got.data(), 17, 40, counts[i % 5]), 1);
    EXPECT_TRUE(same(got, want));
    EXPECT_EQ(d->stream->buffer, nullptr);
    ZAVROTELV_DestroyDecInfo(d);
  }
}

// Header rules: layouts by the size byte's low byte, compression codes and
// mask sets, and sizes that cannot be an image.
TEST(BmpHeader, AcceptanceTable) {
  struct Case {
    const char* name;
    int bits;
    BmpOpts o;
    void (*mutate)(Bytes&);
    int oneShot;  // result of the one-shot call
    int preInit;  // result of the pre-initialised decode (-1: not checked)
    int maskSet = 0;
    int line = -1;  // result of the line decoder (-1: as the one-shot call)
  };
  auto info = [](uint32_t size) { BmpOpts o; o.infoSize = size; return o; };
  auto comp = [](uint32_t c) { BmpOpts o; o.compression = c; return o; };
  auto masks = [](uint32_t r, uint32_t g, uint32_t b) {
    BmpOpts o; o.compression = 3; o.masks = true; o.m[0] = r; o.m[1] = g; o.m[2] = b; return o;
  };
  auto set32 = [](Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i)); };
  (void)set32;
  const Case cases[] = {
      {"info 40", 24, info(40), nullptr, 1, 1},
      {"info 108 (V4)", 24, info(108), nullptr, 0, 0},
      {"info 124 (V5)", 24, info(124), nullptr, 0, 0},
      {"info 296 reads as 40", 24, info(296), nullptr, 1, 1},
      {"info 56", 24, info(56), nullptr, 1, 1},
      {"info 64", 8, info(64), nullptr, 1, 1},
      {"info 12 (core)", 8, info(12), nullptr, 1, 1},
      {"info 52", 24, info(52), nullptr, 0, 0},
      {"compression 3 at 24 bits", 24, comp(3), nullptr, 0, 0},
      {"compression 4", 24, comp(4), nullptr, 0, 0},
      {"compression 5", 24, comp(5), nullptr, 0, 0},
      {"compression 7 reads plain", 24, comp(7), nullptr, 1, 1},
      {"masks 565", 16, BmpOpts(), nullptr, 1, 1, 1},
      {"masks 444", 16, BmpOpts(), nullptr, 1, 1, 2},
      {"masks 555", 16, BmpOpts(), nullptr, 1, 1, 3},
      {"masks F800 7C0 3E", 16, masks(0xF800, 0x7C0, 0x3E), nullptr, 0, 0},
      {"masks 888", 16, masks(0xFF0000, 0xFF00, 0xFF), nullptr, 0, 0},
      {"signature", 24, BmpOpts(), [](Bytes& b) { b[1] = 'A'; }, 0, 0},
      {"bit count 2", 2, BmpOpts(), nullptr, 0, 0},
      {"bit count 0", 24, BmpOpts(), [](Bytes& b) { b[28] = 0; }, 0, 0},
      {"height 0", 24, BmpOpts(), [](Bytes& b) { std::memset(&b[22], 0, 4); }, 0, 0},
      {"width 0", 24, BmpOpts(), [](Bytes& b) { std::memset(&b[18], 0, 4); }, 0, 0},
      {"negative width", 24, BmpOpts(), [](Bytes& b) { b[21] = 0xFF; }, 0, 0},
      {"height INT_MIN", 24, BmpOpts(), [](Bytes& b) { b[22] = b[23] = b[24] = 0; b[25] = 0x80; }, 0, 0},
      {"width x bits past 31 bits", 32, BmpOpts(), [](Bytes& b) { b[18] = b[19] = b[20] = 0xFF; b[21] = 0x7F; }, 0, 0},
      {"row longer than the file", 24, BmpOpts(), [](Bytes& b) { b[20] = 0x10; }, 0, 0},
      // The line decoder finds no rows there: the input ran out (5).
      {"offset past the file", 24, BmpOpts(), [](Bytes& b) { b[13] = 0x70; }, 0, 0, 0, 5},
      {"offset + rows overflow 32 bits", 24, BmpOpts(), [](Bytes& b) { b[13] = 0xFF; b[12] = 0xFF; }, 0, 0, 0, 5},
      {"RLE8 not on the one-shot path", 8, comp(1), nullptr, 0, -1},
  };
  for (const Case& c : cases) {
    pt::BmpFixture f = pt::bmp_random(6, 5, c.bits == 2 ? 8 : c.bits, 11, c.o, c.maskSet);
    if (c.bits == 2) f.file[28] = 2;
    if (c.mutate) c.mutate(f.file);
    SCOPED_TRACE(c.name);
    BmpRun run;
    Bytes got;
    EXPECT_EQ(pt::bmp_decode(f.file, run, 6, 5, &got), c.oneShot);
    if (c.oneShot == 1) {
      EXPECT_TRUE(same(got, expected_box(f, 1, 0, 6, 5, 6, 5, false)));
    }
    for (BmpPath p : {BmpPath::Iter, BmpPath::IterLine, BmpPath::Line}) {
      run.path = p;
      const int want = p == BmpPath::Line && c.line >= 0 ? c.line : c.oneShot;
      EXPECT_EQ(pt::bmp_decode(f.file, run, 6, 5, &got), want) << path_name(p);
    }
    run.path = BmpPath::Skia;
    if (c.preInit >= 0) {
      EXPECT_EQ(pt::bmp_decode(f.file, run, 6, 5, &got), c.preInit);
    }
  }
}

// Output formats without a BMP writer are refused, not reported done.
TEST(BmpHeader, FormatWithoutWriterFails) {
  const BmpFixture f = pt::bmp_random(5, 4, 24, 12);
  for (int fmt : {2, 3, 4, 9, 16}) {
    for (BmpPath p : {BmpPath::OneShot, BmpPath::Iter, BmpPath::Skia, BmpPath::Line}) {
      BmpRun run;
      run.path = p;
      run.format = fmt;
      Bytes got;
      EXPECT_EQ(pt::bmp_decode(f.file, run, 5, 4, &got), 0) << fmt << " " << path_name(p);
    }
  }
}

// The palette has all 2^bits entries whatever the data offset says; entries
// the file lacks are black. Rows are read from the data offset.
TEST(BmpHeader, PaletteSizeAndDataOffset) {
  // Only 3 entries in a 4-bit file; indices past them come out black.
  BmpOpts o;
  o.paletteEntries = 3;
  BmpFixture f = pt::bmp_random(9, 4, 4, 13, o);
  // Rewrite a row to use index 15, which the file has no entry for.
  const uint32_t off = pt::bmp_assemble(9, 4, 4, Bytes(12, 0), Bytes(), o).size();
  f.file[off] = 0xF0 | (f.file[off] & 0x0F);
  f.truth[static_cast<size_t>(3) * 9] = 0xFF000000u;  // bottom row, first pixel
  for (BmpPath p : {BmpPath::OneShot, BmpPath::Skia, BmpPath::Line}) {
    BmpRun run;
    run.path = p;
    run.format = 7;
    Bytes got;
    ASSERT_EQ(pt::bmp_decode(f.file, run, 9, 4, &got), 1) << path_name(p);
    EXPECT_TRUE(same(got, expected_box(f, 7, 0, 9, 4, 9, 4, p == BmpPath::Line))) << path_name(p);
  }
  // A gap between the palette and the rows: the rows start at the offset.
  BmpOpts g;
  g.gap = 37;
  const BmpFixture fg = pt::bmp_random(7, 3, 8, 14, g);
  for (BmpInput in : {BmpInput::Memory, BmpInput::Path, BmpInput::Callback}) {
    BmpRun run;
    run.input = in;
    Bytes got;
    ASSERT_EQ(pt::bmp_decode(fg.file, run, 7, 3, &got), 1);
    EXPECT_TRUE(same(got, expected_box(fg, 1, 0, 7, 3, 7, 3, false)));
  }
  // A data offset below the palette (0) still gets 2^bits entries from byte 54.
  BmpFixture f0 = pt::bmp_random(4, 2, 4, 15);
  std::memset(&f0.file[10], 0, 4);
  BmpRun run;
  Bytes got;
  EXPECT_EQ(pt::bmp_decode(f0.file, run, 4, 2, &got), 1);
  // A data offset of 2^31 - 1 allocates nothing large and fails cleanly.
  BmpFixture fb = pt::bmp_random(4, 2, 8, 16);
  fb.file[10] = fb.file[11] = fb.file[12] = 0xFF;
  fb.file[13] = 0x7F;
  for (BmpPath p : {BmpPath::OneShot, BmpPath::Skia, BmpPath::Line}) {
    run.path = p;
    EXPECT_EQ(pt::bmp_decode(fb.file, run, 4, 2, &got), p == BmpPath::Line ? 5 : 0) << path_name(p);
  }
  // Masks past the end of a memory buffer.
  BmpOpts m;
  m.compression = 3;
  BmpFixture fm = pt::bmp_random(2, 1, 16, 17, m);
  fm.file.resize(58);
  run.path = BmpPath::OneShot;
  EXPECT_EQ(pt::bmp_decode(fm.file, run, 2, 1, &got), 0);
}

// A file cut inside its rows fails on every path; the rows decoded before the
// cut are written, the rest keep the caller's bytes.
TEST(BmpDecode, TruncatedRowsFail) {
  for (int td = 0; td < 2; td++) {
    BmpOpts o;
    o.topDown = td;
    BmpFixture f = pt::bmp_random(10, 6, 24, 20 + td, o);
    const size_t stride = 32;
    f.file.resize(f.file.size() - stride * 2 - 5);  // 3 whole rows and a part
    for (BmpPath p : {BmpPath::OneShot, BmpPath::Iter, BmpPath::IterLine, BmpPath::Line})
      for (BmpInput in : {BmpInput::Memory, BmpInput::Path, BmpInput::Callback}) {
        if (p == BmpPath::Line && in == BmpInput::Callback) continue;
        BmpRun run;
        run.path = p;
        run.input = in;
        run.rows = 100;
        run.format = p == BmpPath::Line ? 7 : 1;
        Bytes got;
        const int r = pt::bmp_decode(f.file, run, 10, 6, &got);
        SCOPED_TRACE(::testing::Message() << "td " << td << " " << path_name(p) << " " << int(in));
        EXPECT_EQ(r, p == BmpPath::Line ? 5 : 0);
        const Bytes want = expected_box(f, run.format, 0, 10, 6, 10, 6, p == BmpPath::Line);
        const size_t rowBytes = 10 * static_cast<size_t>(pt::bmp_format_bytes(run.format));
        // Stored rows 0..2 arrived: image rows 0..2 (top-down) or 3..5 (bottom-up).
        for (int y = 0; y < 6; y++) {
          const bool arrived = td ? y < 3 : y >= 3;
          const Bytes row(got.begin() + y * rowBytes, got.begin() + (y + 1) * rowBytes);
          if (arrived) {
            EXPECT_TRUE(same(row, Bytes(want.begin() + y * rowBytes, want.begin() + (y + 1) * rowBytes))) << y;
          } else {
            EXPECT_TRUE(same(row, Bytes(rowBytes, kFill))) << y;
          }
        }
      }
  }
  // The last row may lack its padding: the pixels are there.
  BmpFixture f = pt::bmp_random(5, 3, 24, 22, BmpOpts());
  f.file.resize(f.file.size() - 1);
  BmpRun run;
  Bytes got;
  EXPECT_EQ(pt::bmp_decode(f.file, run, 5, 3, &got), 1);
}

// Pre-initialised path: sizes reported, sample size checked, no state left
// hanging, the header layout honoured.
TEST(BmpPreInit, SizesAndState) {
  BmpOpts o;
  o.topDown = true;
  const BmpFixture f = pt::bmp_random(101, 51, 8, 30, o);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(f.file.data()),
                                            static_cast<int32_t>(f.file.size()), 1, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZAVROTELVI_PreInitBMP(d, 0), 0);
  EXPECT_EQ(ZAVROTELVI_PreInitBMP(d, -3), 0);
  EXPECT_EQ(d->imageDecoder, nullptr);
  ASSERT_EQ(ZAVROTELVI_PreInitBMP(d, 2), 1);
  EXPECT_EQ(d->outputWidth, 50);
  EXPECT_EQ(d->outputHeight, 25);
  EXPECT_EQ(d->imageWidth, 101);
  EXPECT_EQ(d->imageHeight, 51);
  EXPECT_EQ(d->imageType, TELV_IMAGE_BMP);
  // Called again, the earlier state is released (the leak checker sees it).
  ASSERT_EQ(ZAVROTELVI_PreInitBMP(d, 1), 1);
  std::vector<uint8_t> out(101 * 51 * 3);
  EXPECT_EQ(ZAVROTELVI_DecodeBMPSKIA(d, out.data(), 101, 51), 1);
  EXPECT_EQ(d->imageDecoder, nullptr);
  EXPECT_EQ(ZAVROTELVI_DecodeBMPSKIA(d, out.data(), 101, 51), 0);
  ZAVROTELV_DestroyDecInfo(d);
  // The 12-byte layout's 16-bit sizes.
  BmpOpts c;
  c.infoSize = 12;
  const BmpFixture fc = pt::bmp_random(300, 2, 24, 31, c);
  d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(fc.file.data()),
                              static_cast<int32_t>(fc.file.size()), 1, 0);
  ASSERT_EQ(ZAVROTELVI_PreInitBMP(d, 1), 1);
  EXPECT_EQ(d->imageWidth, 300);
  EXPECT_EQ(d->imageHeight, 2);
  EXPECT_EQ(TELVI_BMP_DestroyBMP(d), 1);
  EXPECT_EQ(d->imageDecoder, nullptr);
  ZAVROTELV_DestroyDecInfo(d);
  // 53 bytes of memory.
  Bytes tiny(fc.file.begin(), fc.file.begin() + 53);
  BmpRun run;
  Bytes got;
  for (BmpPath p : {BmpPath::OneShot, BmpPath::Iter, BmpPath::Skia, BmpPath::Line}) {
    run.path = p;
    EXPECT_EQ(pt::bmp_decode(tiny, run, 4, 4, &got), 0) << path_name(p);
  }
}

// Pixel writers on their own.
TEST(BmpWriters, Layouts) {
  const uint8_t pal[4] = {0x10, 0x20, 0x30, 0};
  const uint8_t idx = 0;
  uint8_t o[8];
  TELVI_BMP_Write8bitOutput(&idx, o, 1, 1, pal, 0);
  EXPECT_EQ(o[0], 0x02);
  EXPECT_EQ(o[1], 0x31);
  TELVI_BMP_Write8bitOutput(&idx, o, 1, 3, pal, 6);
  EXPECT_EQ(o[0], 0x02);
  EXPECT_EQ(o[1], 0x31);
  EXPECT_EQ(o[2], 0xFF);
  TELVI_BMP_Write8bitOutput(&idx, o, 1, 4, pal, 7);
  EXPECT_EQ(0, std::memcmp(o, "\x30\x20\x10\xFF", 4));
  // 4-4-4 with all twelve bits set.
  const uint8_t px[2] = {0xFF, 0x0F};
  TELVI_BMP_Write16bitOutput(px, o, 1, 3, 0xF00, 0xF0, 0xF, 4, 3, 1, 1);
  EXPECT_EQ(0, std::memcmp(o, "\xF0\xF0\xF0", 3));
  TELVI_BMP_Write16bitOutput(px, o, 1, 1, 0xF00, 0xF0, 0xF, 4, 3, 1, 0);
  const uint32_t v = o[0] | (o[1] << 8);
  EXPECT_EQ(v >> 11, 30u);
  EXPECT_EQ((v >> 5) & 63, 60u);
  EXPECT_EQ(v & 31, 30u);
  // A sum of 1020, 512, 4.
  const uint32_t sum = (1020u << 20) | (512u << 10) | 4u;
  TELVI_BMP_WriteResizedOutput(&sum, o, 1, 3, 1);
  EXPECT_EQ(0, std::memcmp(o, "\xFF\x80\x01", 3));
  // Right to left with a step of -3.
  const uint8_t bgr[6] = {1, 2, 3, 4, 5, 6};
  uint8_t row[6] = {};
  TELVI_BMP_Write24bitOutput(bgr, row + 3, 2, -3, 1);
  EXPECT_EQ(0, std::memcmp(row, "\x06\x05\x04\x03\x02\x01", 6));
  // A format without a writer leaves the buffer alone.
  std::memset(o, 0x77, sizeof o);
  TELVI_BMP_Write24bitOutput(bgr, o, 2, 3, 2);
  for (uint8_t b : o) EXPECT_EQ(b, 0x77);
  EXPECT_EQ(telv_pow(2, 8), 256u);
  EXPECT_EQ(telv_pow(2, 0), 1u);
  EXPECT_EQ(telv_pow(2, -4), 1u);
}

namespace {

// RLE fixture: w x h, 8 or 4 bits, a palette whose entry i is (i, 2i, 3i).
Bytes rle_file(int w, int h, int bits, const Bytes& data, bool topDown = false) {
  Bytes pal(4 * (1u << bits));
  for (size_t i = 0; i < pal.size() / 4; i++) {
    pal[4 * i] = static_cast<uint8_t>(3 * i);
    pal[4 * i + 1] = static_cast<uint8_t>(2 * i);
    pal[4 * i + 2] = static_cast<uint8_t>(i);
  }
  BmpOpts o;
  o.compression = bits == 8 ? 1 : 2;
  o.topDown = topDown;
  return pt::bmp_assemble(w, h, bits, pal, data, o);
}

// Indices (top row first) as the RGB888 bytes of rle_file's palette.
Bytes rle_rgb(const std::vector<std::vector<int>>& rows) {
  Bytes out;
  for (const auto& r : rows)
    for (int i : r) {
      out.push_back(static_cast<uint8_t>(i));
      out.push_back(static_cast<uint8_t>(2 * i));
      out.push_back(static_cast<uint8_t>(3 * i));
    }
  return out;
}

}  // namespace

// Run-length rows through the pre-initialised path, from every input kind:
// runs, absolute runs with padding, the end-of-line, delta and end-of-bitmap
// escapes, runs past the row's end.
TEST(BmpRle, Escapes) {
  struct Case {
    const char* name;
    int w, h, bits;
    Bytes data;
    std::vector<std::vector<int>> want;  // top row first
    int result;
  } cases[] = {
      {"run and padded absolute", 6, 1, 8, {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 1}, {{5, 5, 5, 1, 2, 3}}, 1},
      {"RLE4 run", 4, 1, 4, {4, 0x12, 0, 1}, {{1, 2, 1, 2}}, 1},
      {"RLE4 absolute odd", 5, 1, 4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 1}, {{1, 2, 3, 4, 5}}, 1},
      {"end of line ends the row", 4, 2, 8, {2, 7, 0, 0, 4, 9, 0, 1}, {{9, 9, 9, 9}, {7, 7, 0, 0}}, 1},
      {"delta moves right and down", 4, 3, 8, {1, 4, 0, 2, 2, 1, 1, 6, 0, 0, 4, 8, 0, 1},
       {{8, 8, 8, 8}, {0, 0, 0, 6}, {4, 0, 0, 0}}, 1},
      {"delta within a row", 5, 1, 8, {1, 3, 0, 2, 2, 0, 2, 5, 0, 1}, {{3, 0, 0, 5, 5}}, 1},
      {"end of bitmap leaves the rest", 3, 3, 8, {3, 2, 0, 1}, {{0, 0, 0}, {0, 0, 0}, {2, 2, 2}}, 1},
      {"run past the row is clipped", 3, 2, 8, {9, 1, 0, 0, 2, 4, 0, 1}, {{4, 4, 0}, {1, 1, 1}}, 1},
      {"absolute past the row is clipped", 2, 1, 8, {0, 4, 1, 2, 3, 4, 0, 1}, {{1, 2}}, 1},
      {"data ends inside a row", 4, 2, 8, {2, 7}, {}, 0},
      {"data ends inside an absolute run", 4, 1, 8, {0, 4, 1, 2}, {}, 0},
  };
  for (const Case& c : cases)
    for (BmpInput in : {BmpInput::Memory, BmpInput::Path, BmpInput::Callback}) {
      SCOPED_TRACE(::testing::Message() << c.name << " input " << int(in));
      const Bytes file = rle_file(c.w, c.h, c.bits, c.data);
      BmpRun run;
      run.path = BmpPath::Skia;
      run.input = in;
      run.pieces = 3;
      Bytes got;
      ASSERT_EQ(pt::bmp_decode(file, run, c.w, c.h, &got), c.result);
      if (c.result == 1) {
        EXPECT_TRUE(same(got, rle_rgb(c.want)));
      }
      // The one-shot call takes plain rows only.
      run.path = BmpPath::OneShot;
      EXPECT_EQ(pt::bmp_decode(file, run, c.w, c.h, &got), 0);
    }
  // A header claiming 2^30 rows whose data ends the bitmap at once: the blank
  // rows are passed over, not expanded one by one.
  {
    Bytes file = rle_file(5, 1, 8, {0, 1});
    file[22] = 0;
    file[25] = 0x40;
    BmpRun run;
    run.path = BmpPath::Skia;
    Bytes got;
    EXPECT_EQ(pt::bmp_decode(file, run, 5, 9, &got), 1);
  }
  // Rows far wider than the whole file: one run covers them.
  {
    Bytes data;
    for (int i = 0; i < 40; i++) {
      data.push_back(250);
      data.push_back(3);
    }
    data.push_back(0);
    data.push_back(1);
    BmpRun run;
    run.path = BmpPath::Skia;
    Bytes got;
    ASSERT_EQ(pt::bmp_decode(rle_file(10000, 1, 8, data), run, 10000, 1, &got), 1);
    EXPECT_TRUE(same(got, rle_rgb({std::vector<int>(10000, 3)})));
  }
  // Shrunk: the expanded rows are sampled as 8-bit rows would be.
  Bytes data;
  std::vector<std::vector<int>> rows(8, std::vector<int>(8));
  for (int y = 7; y >= 0; y--) {  // stored bottom row first
    for (int x = 0; x < 8; x++) {
      rows[y][x] = (x * 5 + y * 3) & 63;
      data.push_back(1);
      data.push_back(static_cast<uint8_t>(rows[y][x]));
    }
    data.push_back(0);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(1);
  BmpRun run;
  run.path = BmpPath::Skia;
  Bytes got;
  ASSERT_EQ(pt::bmp_decode(rle_file(8, 8, 8, data), run, 4, 4, &got), 1);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const int s = rows[2 * y][2 * x] + rows[2 * y][2 * x + 1] + rows[2 * y + 1][2 * x] + rows[2 * y + 1][2 * x + 1];
      EXPECT_EQ(got[(y * 4 + x) * 3], s / 4);
    }
}

// The line decoder's strips: placement in a taller box, clamped last call,
// alpha of 32-bit files, and its failure results.
TEST(BmpLine, Strips) {
  const BmpFixture f = pt::bmp_random(100, 50, 24, 40);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(f.file.data()),
                                            static_cast<int32_t>(f.file.size()), 1, 0x0C);
  ASSERT_NE(d, nullptr);
  Bytes box(100 * 100 * 3, kFill);
  for (int call = 0; call < 10; call++) {
    Bytes strip(100 * 10 * 3, kFill);
    ASSERT_EQ(ZAVROTELVI_DecodeBMPLine(d, strip.data(), 100, 100, 10), 1u) << call;
    if (call < 2 || call > 7) {
      EXPECT_TRUE(same(strip, Bytes(strip.size(), kFill))) << call;
    }
    std::memcpy(&box[call * strip.size()], strip.data(), strip.size());
    EXPECT_EQ(d->imageDecoder == nullptr, call == 9) << call;
  }
  // The quarter-turn bits change nothing: the image is centred, unturned.
  EXPECT_TRUE(same(box, expected_box(f, 1, 0, 100, 100, 100, 50, true)));
  // A last call asking for more rows than remain is clamped and ends the decode.
  Bytes strip(100 * 100 * 3);
  EXPECT_EQ(ZAVROTELVI_DecodeBMPLine(d, strip.data(), 100, 100, 95), 1u);
  EXPECT_NE(d->imageDecoder, nullptr);
  EXPECT_EQ(ZAVROTELVI_DecodeBMPLine(d, strip.data(), 100, 100, 95), 1u);
  EXPECT_EQ(d->imageDecoder, nullptr);
  // The box shrinks between calls below the rows already handed out: the
  // decode ends instead of wrapping around.
  EXPECT_EQ(ZAVROTELVI_DecodeBMPLine(d, strip.data(), 100, 100, 60), 1u);
  EXPECT_EQ(ZAVROTELVI_DecodeBMPLine(d, strip.data(), 100, 50, 60), 1u);
  EXPECT_EQ(d->imageDecoder, nullptr);
  // A fitted size of 0 (10000 x 1 into 100 x 100): every call returns 1 and
  // writes nothing; the rows are still handed out, so the call that hands
  // out the box's last row ends the decode (a caller counting rows leaves
  // no state behind).
  ZAVROTELV_DestroyDecInfo(d);
  const BmpFixture wide = pt::bmp_random(10000, 1, 8, 41);
  d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(wide.file.data()),
                              static_cast<int32_t>(wide.file.size()), 1, 0);
  for (int call = 0; call < 10; call++) {
    Bytes untouched(100 * 10 * 3, kFill);
    ASSERT_EQ(ZAVROTELVI_DecodeBMPLine(d, untouched.data(), 100, 100, 10), 1u) << call;
    EXPECT_TRUE(same(untouched, Bytes(untouched.size(), kFill))) << call;
    EXPECT_EQ(d->imageDecoder == nullptr, call == 9) << call;
  }
  EXPECT_EQ(d->outputWidth, 0);
  EXPECT_EQ(d->outputHeight, 0);
  // The iterative decoder gives the same image a row.
  Bytes one(100 * 100 * 3, kFill);
  EXPECT_EQ(ZAVROTELVI_DecodeBMP(d, one.data(), 100, 100), 1);
  EXPECT_EQ(d->outputHeight, 1);
  ZAVROTELV_DestroyDecInfo(d);
  // Its own fit rule: the smaller quotient of image to box side decides.
  const struct {
    int w, h, boxW, boxH, fw, fh;
  } fits[] = {{100, 50, 40, 40, 40, 20}, {100, 100, 50, 80, 50, 50}, {50, 100, 80, 50, 25, 50}, {7, 3, 9, 9, 7, 3}};
  for (const auto& c : fits) {
    const BmpFixture fx = pt::bmp_random(c.w, c.h, 24, 43);
    BmpRun lr;
    lr.path = BmpPath::Line;
    lr.rows = 16;
    Bytes px;
    int32_t fw = 0, fh = 0;
    ASSERT_EQ(pt::bmp_decode(fx.file, lr, c.boxW, c.boxH, &px, kFill, &fw, &fh), 1);
    EXPECT_EQ(fw, c.fw) << c.w << "x" << c.h;
    EXPECT_EQ(fh, c.fh) << c.w << "x" << c.h;
    EXPECT_TRUE(same(px, expected_box(fx, 1, 0, c.boxW, c.boxH, fw, fh, true)));
  }
  // GRAY8 and the other formats no BMP writer writes: the call would return 1
  // over a strip it leaves untouched, so it refuses (0) and keeps no state.
  for (int32_t fmt : {4, 2, 9}) {
    TELV_DecInfo* g = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(f.file.data()),
                                              static_cast<int32_t>(f.file.size()), static_cast<TELV_ColorFormat>(fmt), 0);
    Bytes grey(100 * 10 * 4, kFill);
    EXPECT_EQ(ZAVROTELVI_DecodeBMPLine(g, grey.data(), 100, 100, 10), 0u) << fmt;
    EXPECT_TRUE(same(grey, Bytes(grey.size(), kFill))) << fmt;
    EXPECT_EQ(g->imageDecoder, nullptr) << fmt;
    ZAVROTELV_DestroyDecInfo(g);
  }
  // A 10-byte file.
  const Bytes ten(f.file.begin(), f.file.begin() + 10);
  BmpRun run;
  run.path = BmpPath::Line;
  run.input = BmpInput::Path;
  Bytes got;
  EXPECT_EQ(pt::bmp_decode(ten, run, 10, 10, &got), 0);
  // 32-bit files keep their fourth byte as alpha, 1:1 and resampled.
  const BmpFixture f32 = pt::bmp_random(12, 8, 32, 42);
  for (int bw : {12, 6}) {
    for (int fmt : {5, 7, 8, 6}) {
      run.input = BmpInput::Memory;
      run.format = fmt;
      run.rows = 3;
      int32_t fw, fh;
      ASSERT_EQ(pt::bmp_decode(f32.file, run, bw, 8, &got, kFill, &fw, &fh), 1);
      EXPECT_TRUE(same(got, expected_box(f32, fmt, 0, bw, 8, fw, fh, true))) << bw << " " << fmt;
    }
  }
}

// A file that ends inside the rows a strip needs: the strip's rows before
// the short read are written, the call returns 5 (never 1: the strip is not
// whole) whether or not the file ended exactly where the read fell short,
// and the state stays hung with the strip's rows counted.
TEST(BmpLine, ShortReadIsNotReportedAsSuccess) {
  const struct {
    bool topDown;
    int cutRow;      // the file ends inside this stored row
    int shortCall;   // the call (strips of 4 rows) that meets the end
  } cases[] = {{true, 6, 1}, {false, 9, 0}, {false, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.topDown ? "top-down" : "bottom-up") + " cut in row " + std::to_string(c.cutRow));
    pt::BmpOpts o;
    o.topDown = c.topDown;
    const BmpFixture f = pt::bmp_random(20, 12, 24, 77, o);
    const size_t stride = 60, offset = f.file.size() - 12 * stride;
    const Bytes cut(f.file.begin(), f.file.begin() + static_cast<long>(offset + c.cutRow * stride + 5));
    const std::string path = pt::tmp_path("bmp_line_cut.bmp");
    ASSERT_TRUE(pt::write_file(path, cut));
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0, 1, 0);
    ASSERT_NE(d, nullptr);
    const Bytes whole = expected_box(f, 1, 0, 20, 12, 20, 12, true);
    for (int call = 0; call <= c.shortCall; call++) {
      Bytes strip(20 * 4 * 3, kFill);
      const uint32_t r = ZAVROTELVI_DecodeBMPLine(d, strip.data(), 20, 12, 4);
      if (call < c.shortCall) {
        ASSERT_EQ(r, 1u) << call;
        EXPECT_TRUE(same(strip, Bytes(whole.begin() + call * strip.size(), whole.begin() + (call + 1) * strip.size())));
        continue;
      }
      EXPECT_EQ(r, 5u);
      EXPECT_NE(d->imageDecoder, nullptr);
      // The rows stored before the one cut off are in the strip.
      const int cutImageRow = c.topDown ? c.cutRow : 11 - c.cutRow;
      for (int row = 0; row < 4; row++) {
        const int y = call * 4 + row;
        const Bytes got(strip.begin() + row * 60, strip.begin() + (row + 1) * 60);
        if (c.topDown ? y < cutImageRow : y > cutImageRow) {
          EXPECT_TRUE(same(got, Bytes(whole.begin() + y * 60, whole.begin() + (y + 1) * 60))) << y;
        }
      }
    }
    if (d->imageDecoder) ZAVROTELVI_AbortBMPIter(d);
    ZAVROTELV_DestroyDecInfo(d);
  }
}
