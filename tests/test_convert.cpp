// RGB to YUV converters and their row kernels: the portable and NEON
// kernels give the same bytes for widths 0..67; every converter matches the
// closed forms of its weight family at its chroma sites on random images;
// strip and single-thread forms (and every fallback of the strip driver)
// give identical bytes; bad arguments leave the destination untouched.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pelm/encode/convert_strips.h"
#include "pelm_convert.h"
#include "simd/rgbx_yuv.h"
#include "support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Channels are int so that the weighted sums below can go negative without wrapping.
struct Px {
  int r, g, b;
};
// Results stay int as well, so a value outside 0..255 is still visible before the callers cast it
// to a byte.
struct Yuv {
  int y, u, v;
};

// Floor division by 2^s, written out so that it does not lean on how the
// compiler shifts negative numbers.
int floor_shift(int x, int s) { return x >= 0 ? x >> s : -((-x + (1 << s) - 1) >> s); }
// Only the top needs a limit. Pure blue rounded by yuv12 gives (2048 * 255 + 2048) >> 12 = 128,
// and adding 128 makes 256, one too many for a byte; the lowest possible chroma is exactly 0.
int limit(int v) { return v > 255 ? 255 : v; }

// The luma weights add up to 65536, so white stays 255. The chroma constant is 128 * 65536 +
// 32767: the offset of 128 plus just under a half. It keeps the sum positive, so a plain shift
// will do, and it caps the largest value at 16777215 >> 16 = 255 with no limit needed. One more in
// the constant would give 256.
Yuv yuv16(Px p) {
  return {(19595 * p.r + 38470 * p.g + 7471 * p.b + 32768) >> 16,
          (32768 * p.b - 11059 * p.r - 21709 * p.g + 8421375) >> 16,
          (32768 * p.r - 27439 * p.g - 5329 * p.b + 8421375) >> 16};
}
// k is the chroma rounding term: 0 rounds down, 2048 rounds to nearest. For red, Cb is -691 * 255
// = -176205; floored by 4096 that is -44, giving 84, while with 2048 added it is -43, giving 85.
// Luma is rounded either way.
Yuv yuv12(Px p, int k) {
  return {(1225 * p.r + 2404 * p.g + 467 * p.b + 2048) >> 12,
          limit(floor_shift(2048 * p.b - 691 * p.r - 1357 * p.g + k, 12) + 128),
          limit(floor_shift(2048 * p.r - 1715 * p.g - 333 * p.b + k, 12) + 128)};
}
// Nothing is rounded here, not even luma, and negative chroma goes down to the next integer.
// Chroma peaks at (128 * 255 >> 8) + 128 = 255, so no limit is needed.
Yuv yuv8(Px p) {
  return {floor_shift(77 * p.r + 150 * p.g + 29 * p.b, 8), floor_shift(128 * p.b - 43 * p.r - 85 * p.g, 8) + 128,
          floor_shift(128 * p.r - 107 * p.g - 21 * p.b, 8) + 128};
}

// Names which pixel of a horizontal pair supplies the chroma. In each case it comes from the even
// image row; the odd row has no influence on Cb or Cr.
enum class Site { kTopLeft, kRightOfPair, kPairAverage };

// The I420 bytes a converter must write: luma of every pixel, chroma row i
// from image row 2i at the converter's site.
Bytes ref_i420(int w, int h, const std::function<Px(int, int)>& px, const std::function<Yuv(Px)>& conv,
               Site site) {
  // Rounded up, so an odd last column or row gets a chroma sample of its own: 5 x 3 pixels have 3
  // x 2 samples.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Bytes out(static_cast<size_t>(w) * h + 2 * cw * ch);
  // The planes lie back to back without padding: Y, then Cb, then Cr.
  uint8_t* u = out.data() + static_cast<size_t>(w) * h;
  uint8_t* v = u + cw * ch;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(conv(px(x, y)).y);
  for (int i = 0; i < ch; i++)
    for (int j = 0; j < cw; j++) {
      Px p;
      if (site == Site::kTopLeft) {
        p = px(2 * j, 2 * i);
      } else if (site == Site::kRightOfPair) {
        // With an odd width the last pair has no right pixel, so the last column is used: at width
        // 5, j = 2 asks for column 5 and gets 4.
        p = px(2 * j + 1 < w ? 2 * j + 1 : w - 1, 2 * i);
      } else if (2 * j + 1 < w) {
        const Px a = px(2 * j, 2 * i), b = px(2 * j + 1, 2 * i);
        // The channels are averaged, rounding down, before the conversion. Averaging converted
        // chroma instead could give other values.
        p = {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1};
      } else {
        // A last column without a partner is taken as it is.
        p = px(w - 1, 2 * i);
      }
      const Yuv c = conv(p);
      u[i * cw + j] = static_cast<uint8_t>(c.u);
      v[i * cw + j] = static_cast<uint8_t>(c.v);
    }
  return out;
}

// The seed fixes the contents, so a failing case can be repeated.
Bytes random_bytes(size_t n, uint32_t seed) {
  pt::Rng rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng.below(256));
  return b;
}

// Room for the three planes with chroma rounded up: 3 x 3 pixels need 9 + 2 * 2 * 2 = 17 bytes.
size_t i420_size(int w, int h) { return static_cast<size_t>(w) * h + 2 * ((w + 1) / 2) * ((h + 1) / 2); }

// A fixed 200-entry palette, bytes R, G, B, X in memory.
std::vector<uint32_t> test_palette() {
  std::vector<uint32_t> pal(200);
  pt::Rng rng(99);
  // The fourth byte is random too, so a converter that let it into the colour would disagree with
  // the closed form, which reads only the low three.
  for (auto& e : pal) e = rng.next();
  return pal;
}

// The low byte comes first: bytes 0x00, 0xF8 make 0xF800, red in RGB565.
uint16_t word_at(const Bytes& src, size_t i) { return static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8); }

// One I420 converter over a packed source, with the closed form it must meet.
struct Converter {
  const char* name;
  int bytesPerPixel;
  // Arguments are width, height, source and destination, with rows packed without padding.
  std::function<void(int, int, const uint8_t*, uint8_t*)> run;
  std::function<Px(const Bytes&, size_t)> pixel;  // pixel i of the source
  std::function<Yuv(Px)> conv;
  Site site;
};

std::vector<Converter> converters() {
  // Static because the index lambdas use the palette after this function has returned.
  static const std::vector<uint32_t> pal = test_palette();
  auto rgba = [](const Bytes& s, size_t i) { return Px{s[4 * i], s[4 * i + 1], s[4 * i + 2]}; };
  auto bgra = [](const Bytes& s, size_t i) { return Px{s[4 * i + 2], s[4 * i + 1], s[4 * i]}; };
  return {
      {"rgba8888", 4, rgba8888_to_yuv420, rgba, yuv16, Site::kTopLeft},
      {"bgra8888", 4, bgra8888_to_yuv420, bgra, yuv16, Site::kTopLeft},
      {"rgba4444", 2, rgba4444_to_yuv420,
       [](const Bytes& s, size_t i) {
         // The low nibble is ignored. Shifting leaves the low bits zero rather than repeating the
         // high ones, so a full channel becomes 240, not 255.
         const int v = word_at(s, i);
         return Px{(v >> 12) << 4, ((v >> 8) & 15) << 4, ((v >> 4) & 15) << 4};
       },
       yuv8, Site::kRightOfPair},
      {"rgb565", 2, rgb565_to_yuv420,
       [](const Bytes& s, size_t i) {
         // Widened with zero low bits: 31 becomes 248 and 63 becomes 252, which is why white gives
         // Y = 250 in the colour table below.
         const int v = word_at(s, i);
         return Px{(v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3};
       },
       yuv8, Site::kRightOfPair},
      {"index", 1,
       [](int w, int h, const uint8_t* s, uint8_t* d) {
         index_to_yuv420(w, h, s, d, pal.data(), static_cast<int32_t>(pal.size()));
       },
       [](const Bytes& s, size_t i) {
         // Indices past the 200 entries convert as black.
         const uint32_t e = s[i] < pal.size() ? pal[s[i]] : 0;
         return Px{static_cast<int>(e & 255), static_cast<int>((e >> 8) & 255), static_cast<int>((e >> 16) & 255)};
       },
       yuv8, Site::kRightOfPair},
      {"rgb888", 3, rgb888_to_yuv420,
       [](const Bytes& s, size_t i) { return Px{s[3 * i], s[3 * i + 1], s[3 * i + 2]}; },
       [](Px p) { return yuv12(p, 0); }, Site::kPairAverage},
      {"bgr888", 3, bgr888_to_yuv420,
       [](const Bytes& s, size_t i) { return Px{s[3 * i + 2], s[3 * i + 1], s[3 * i]}; },
       [](Px p) { return yuv12(p, 2048); }, Site::kPairAverage},
  };
}

// ---------------------------------------------------------------- kernels

struct KernelCase {
  const char* name;
  // portable is the plain C row kernel, checked against the closed form. selected is the entry
  // point that exists on every target; it must give the same bytes whatever is behind it.
  RgbxYuvRowFn portable, selected;
#if defined(__ARM_NEON)
  // The NEON kernel is also called directly where it exists, so it is tested independently of what
  // selected runs.
  RgbxYuvRowFn neon;
#endif
  // Byte offsets of red and blue within a four-byte pixel; green is at offset 1 in both layouts.
  int r, b;
  // False for the luma-only kernels, whose chroma rows must then stay untouched.
  bool chroma;
};

// The initialisers are positional and the NEON build has one extra member, so a kernel added here
// needs a row in both branches.
const KernelCase kKernels[] = {
#if defined(__ARM_NEON)
    {"rgbx_ycc420", rgbx_ycc420_row_c, neon_rgbx_ycc420_convert, rgbx_ycc420_row_neon, 0, 2, true},
    {"bgrx_ycc420", bgrx_ycc420_row_c, neon_bgrx_ycc420_convert, bgrx_ycc420_row_neon, 2, 0, true},
    {"rgbx_y", rgbx_y_row_c, neon_rgbx_y_convert, rgbx_y_row_neon, 0, 2, false},
    {"bgrx_y", bgrx_y_row_c, neon_bgrx_y_convert, bgrx_y_row_neon, 2, 0, false},
#else
    {"rgbx_ycc420", rgbx_ycc420_row_c, neon_rgbx_ycc420_convert, 0, 2, true},
    {"bgrx_ycc420", bgrx_ycc420_row_c, neon_bgrx_ycc420_convert, 2, 0, true},
    {"rgbx_y", rgbx_y_row_c, neon_rgbx_y_convert, 0, 2, false},
    {"bgrx_y", bgrx_y_row_c, neon_bgrx_y_convert, 2, 0, false},
#endif
};

// Number of bytes placed after the useful output, filled with kCanary to reveal writes past the
// end.
constexpr size_t kGuard = 16;
constexpr uint8_t kCanary = 0xA5;

// Y, Cb and Cr rows with guard bytes after each; the row is exactly 4 * width
// bytes so a read past it is caught under the sanitizers.
struct KernelOut {
  Bytes y, cb, cr;
};
// Runs one kernel on one row and returns the three output rows with their guard bytes. Outputs
// reach the kernel through a table of pointers to cells, each cell holding a plane's write
// position.
KernelOut run_kernel(RgbxYuvRowFn fn, uint32_t width, const Bytes& row) {
  // All three rows get the full width even though chroma needs half, so a kernel writing too many
  // chroma samples hits canaries and not foreign memory.
  KernelOut o{Bytes(width + kGuard, kCanary), Bytes(width + kGuard, kCanary), Bytes(width + kGuard, kCanary)};
  uint8_t* cells[4] = {o.y.data(), o.cb.data(), o.cr.data(), nullptr};
  uint8_t* const before[3] = {cells[0], cells[1], cells[2]};
  YuvPlaneTable table = {{&cells[0], &cells[1], &cells[2], &cells[3]}};
  const Bytes copy(row);  // heap block of exactly the row
  // Width 0 passes a null row pointer, so a kernel must not read the row before it has looked at
  // the width.
  const uint8_t* rows[1] = {copy.empty() ? nullptr : copy.data()};
  fn(width, rows, table.cell);
  // Row kernels do not advance the cells. The strip workers do, as
  // OneStripRecordConvertsItsRowsOnly checks, so the two must not be mixed up.
  for (int i = 0; i < 3; i++) EXPECT_EQ(cells[i], before[i]) << "kernels leave the cells alone";
  return o;
}

TEST(ConvertKernels, PortableMatchesClosedFormAndNeonForWidths0To67) {
  for (const KernelCase& k : kKernels) {
    for (uint32_t width = 0; width <= 67; width++) {
      SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width));
      const Bytes row = random_bytes(4 * width, 1000 + width);
      const KernelOut c = run_kernel(k.portable, width, row);
      // Width 67 gives 34 samples. For luma-only kernels this is 0, so the guard loops below then
      // cover the whole chroma rows.
      const uint32_t nc = k.chroma ? (width + 1) / 2 : 0;
      for (uint32_t i = 0; i < width; i++) {
        const Px p{row[4 * i + k.r], row[4 * i + 1], row[4 * i + k.b]};
        ASSERT_EQ(c.y[i], yuv16(p).y) << "pixel " << i;
      }
      for (uint32_t j = 0; j < nc; j++) {
        // Chroma j comes from the left pixel of its pair, at byte 8 * j. For an odd width the last
        // one is the last pixel: width 67, j = 33, byte 264 = 4 * 66, still inside the row.
        const Px p{row[8 * j + k.r], row[8 * j + 1], row[8 * j + k.b]};
        ASSERT_EQ(c.cb[j], yuv16(p).u) << "chroma " << j;
        ASSERT_EQ(c.cr[j], yuv16(p).v) << "chroma " << j;
      }
      // Starts right after the last valid byte, so even a single byte too many fails.
      for (size_t i = width; i < c.y.size(); i++) ASSERT_EQ(c.y[i], kCanary);
      for (size_t i = nc; i < c.cb.size(); i++) ASSERT_EQ(c.cb[i], kCanary);
      for (size_t i = nc; i < c.cr.size(); i++) ASSERT_EQ(c.cr[i], kCanary);
      // Whole vectors are compared from here on, so the guard bytes, already checked in c, are
      // covered for these kernels too.
      const KernelOut s = run_kernel(k.selected, width, row);
      EXPECT_EQ(s.y, c.y);
      EXPECT_EQ(s.cb, c.cb);
      EXPECT_EQ(s.cr, c.cr);
#if defined(__ARM_NEON)
      const KernelOut n = run_kernel(k.neon, width, row);
      EXPECT_EQ(n.y, c.y);
      EXPECT_EQ(n.cb, c.cb);
      EXPECT_EQ(n.cr, c.cr);
#endif
    }
  }
}

TEST(ConvertKernels, FourthByteNeverChangesTheResult) {
  for (const KernelCase& k : kKernels) {
    for (uint32_t width : {1u, 7u, 9u, 16u, 67u}) {
      Bytes a = random_bytes(4 * width, width), b = a;
      for (uint32_t i = 0; i < width; i++) {
        a[4 * i + 3] = 0;
        // Differs from the 0 in a for every pixel: even at width 67 the smallest value is 255 - 66
        // = 189.
        b[4 * i + 3] = static_cast<uint8_t>(255 - i);
      }
      const KernelOut oa = run_kernel(k.selected, width, a), ob = run_kernel(k.selected, width, b);
      EXPECT_EQ(oa.y, ob.y) << k.name;
      EXPECT_EQ(oa.cb, ob.cb) << k.name;
      EXPECT_EQ(oa.cr, ob.cr) << k.name;
    }
  }
}

// ------------------------------------------------------- named colours

struct ColourCase {
  // Has to match one of the names tested in convert_uniform. With an unknown name nothing is
  // converted and the samples come back as zeros.
  const char* converter;
  std::vector<uint8_t> pixel;  // source bytes of one pixel
  Yuv expect;
};

// Converts a 2 x 2 image of one pixel value and returns (Y, Cb, Cr).
Yuv convert_uniform(const std::string& name, const Bytes& pixel) {
  // Red, green, blue and white with R in the low byte. The top bytes vary and must not matter.
  static const uint32_t pal[4] = {0x000000FFu, 0xFF00FF00u, 0x00FF0000u, 0x7FFFFFFFu};
  Bytes src;
  // With four equal pixels the chroma site makes no difference, so only the weights and the
  // rounding are tested.
  for (int i = 0; i < 4; i++) src.insert(src.end(), pixel.begin(), pixel.end());
  const bool full = name == "rgb888_444" || name == "rgba8888_444";
  // 4:4:4 needs three planes of 4 bytes, 4:2:0 needs 4 luma bytes and one of each chroma.
  Bytes dst(full ? 12 : 6, 0);
  if (name == "rgba8888") rgba8888_to_yuv420(2, 2, src.data(), dst.data());
  if (name == "bgra8888") bgra8888_to_yuv420(2, 2, src.data(), dst.data());
  if (name == "rgba4444") rgba4444_to_yuv420(2, 2, src.data(), dst.data());
  if (name == "rgb565") rgb565_to_yuv420(2, 2, src.data(), dst.data());
  if (name == "index") index_to_yuv420(2, 2, src.data(), dst.data(), pal, 4);
  if (name == "rgb888") rgb888_to_yuv420(2, 2, src.data(), dst.data());
  if (name == "bgr888") bgr888_to_yuv420(2, 2, src.data(), dst.data());
  if (name == "rgb888_444") rgb888_to_yuv444(2, 2, src.data(), dst.data());
  if (name == "rgba8888_444") rgba8888_to_yuv444(2, 2, src.data(), dst.data());
  // The first Cb is at 4 in both layouts; the first Cr follows one Cb byte later in 4:2:0 and four
  // later in 4:4:4.
  return full ? Yuv{dst[0], dst[4], dst[8]} : Yuv{dst[0], dst[4], dst[5]};
}

TEST(ConvertColours, NamedColoursGiveTheDocumentedSamples) {
  // Expected values are written out as numbers, independent of the formulas above. Example:
  // rgba4444 bytes 0x0F, 0xF0 form 0xF00F, red 240 with a low nibble that is ignored. Y is 77 *
  // 240 >> 8 = 72, Cb is -10320 / 256 rounded down to -41, so 87, and Cr is 120 + 128 = 248.
  const ColourCase cases[] = {
      // 16-bit weights: red, green, blue, white, black, grey; alpha is ignored.
      {"rgba8888", {255, 0, 0, 0}, {76, 85, 255}},
      {"rgba8888", {0, 255, 0, 17}, {150, 44, 21}},
      {"rgba8888", {0, 0, 255, 255}, {29, 255, 107}},
      {"rgba8888", {255, 255, 255, 3}, {255, 128, 128}},
      {"rgba8888", {0, 0, 0, 255}, {0, 128, 128}},
      {"rgba8888", {128, 128, 128, 9}, {128, 128, 128}},
      {"bgra8888", {0, 0, 255, 40}, {76, 85, 255}},
      {"bgra8888", {0, 255, 0, 0}, {150, 44, 21}},
      {"bgra8888", {255, 0, 0, 0}, {29, 255, 107}},
      {"rgba8888_444", {255, 0, 0, 200}, {76, 85, 255}},
      {"rgba8888_444", {0, 255, 0, 1}, {150, 44, 21}},
      {"rgba8888_444", {0, 0, 255, 0}, {29, 255, 107}},
      // 8-bit weights on widened 16-bit pixels (little-endian words).
      {"rgb565", {0xFF, 0xFF}, {250, 126, 126}},
      {"rgb565", {0x00, 0xF8}, {74, 86, 252}},
      {"rgb565", {0xE0, 0x07}, {147, 44, 22}},
      {"rgb565", {0x1F, 0x00}, {28, 252, 107}},
      {"rgb565", {0x00, 0x00}, {0, 128, 128}},
      {"rgba4444", {0xF0, 0xFF}, {240, 128, 128}},
      {"rgba4444", {0x0F, 0xF0}, {72, 87, 248}},
      {"rgba4444", {0x03, 0x0F}, {140, 48, 27}},
      {"rgba4444", {0xF7, 0x00}, {27, 248, 108}},
      {"rgba4444", {0x0F, 0x00}, {0, 128, 128}},
      // Palette of red, green, blue, white (fourth bytes set): indices.
      {"index", {0}, {76, 85, 255}},
      {"index", {1}, {149, 43, 21}},
      {"index", {2}, {28, 255, 107}},
      {"index", {3}, {255, 128, 128}},
      // 12-bit weights: truncated chroma for R, G, B bytes ...
      {"rgb888", {255, 0, 0}, {76, 84, 255}},
      {"rgb888", {0, 255, 0}, {150, 43, 21}},
      {"rgb888", {0, 0, 255}, {29, 255, 107}},
      {"rgb888", {255, 255, 255}, {255, 128, 128}},
      {"rgb888", {0, 0, 0}, {0, 128, 128}},
      // ... rounded and limited for B, G, R bytes; rgb888_to_yuv444 reads
      // B, G, R too.
      {"bgr888", {0, 0, 255}, {76, 85, 255}},
      {"bgr888", {0, 255, 0}, {150, 44, 21}},
      {"bgr888", {255, 0, 0}, {29, 255, 107}},
      {"rgb888_444", {0, 0, 255}, {76, 85, 255}},
      {"rgb888_444", {0, 255, 0}, {150, 44, 21}},
      {"rgb888_444", {255, 0, 0}, {29, 255, 107}},
  };
  for (const ColourCase& c : cases) {
    const Yuv got = convert_uniform(c.converter, c.pixel);
    // The cast prints the byte as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(got.y, c.expect.y) << c.converter << " pixel byte 0 = " << int(c.pixel[0]);
    EXPECT_EQ(got.u, c.expect.u) << c.converter << " pixel byte 0 = " << int(c.pixel[0]);
    EXPECT_EQ(got.v, c.expect.v) << c.converter << " pixel byte 0 = " << int(c.pixel[0]);
  }
}

// Two different neighbours make the chroma site visible, which the uniform images cannot do. The
// four output bytes are Y, Y, Cb, Cr.
TEST(ConvertColours, PairsShowEachConvertersChromaSite) {
  // Left pixel red, right pixel blue, one row.
  Bytes dst(4);
  const uint8_t rgba[8] = {255, 0, 0, 0, 0, 0, 255, 0};
  rgba8888_to_yuv420(2, 1, rgba, dst.data());
  EXPECT_EQ(dst[2], 85);  // red's chroma: the left pixel
  EXPECT_EQ(dst[3], 255);
  const uint8_t rgb565[4] = {0x00, 0xF8, 0x1F, 0x00};
  rgb565_to_yuv420(2, 1, rgb565, dst.data());
  EXPECT_EQ(dst[2], 252);  // blue's chroma: the right pixel
  EXPECT_EQ(dst[3], 107);
  const uint8_t rgb[6] = {255, 0, 0, 0, 0, 255};
  rgb888_to_yuv420(2, 1, rgb, dst.data());
  EXPECT_EQ(dst[0], 76);  // Y of red, then of blue
  EXPECT_EQ(dst[1], 29);
  // From red and blue averaged to (127, 0, 127): 1357 * 127 = 172339, divided by 4096 is 42, plus
  // 128 is 170. Cr is 1715 * 127 / 4096 = 53, plus 128 is 181.
  EXPECT_EQ(dst[2], 170);  // average (127, 0, 127)
  EXPECT_EQ(dst[3], 181);
  const uint8_t bgr[6] = {0, 0, 255, 255, 0, 0};
  bgr888_to_yuv420(2, 1, bgr, dst.data());
  // Rounding to nearest changes nothing for this pair (42.07 and 53.17 before rounding), so the
  // expected chroma equals that of rgb888.
  EXPECT_EQ(dst[2], 170);
  EXPECT_EQ(dst[3], 181);
}

// ----------------------------------------------- closed forms at every site

TEST(ConvertSites, EveryConverterMeetsItsClosedFormOnRandomImages) {
  // Mixes single rows and columns, odd and even sides, and widths up to 67, so unpaired last
  // columns and rows occur with every converter.
  const int sizes[][2] = {{1, 1}, {1, 4}, {2, 1}, {3, 3}, {5, 2}, {7, 5}, {16, 9}, {33, 17}, {67, 4}};
  for (const Converter& c : converters()) {
    for (const auto& sz : sizes) {
      const int w = sz[0], h = sz[1];
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      const Bytes src = random_bytes(static_cast<size_t>(w) * h * c.bytesPerPixel, 31 * w + h);
      // The guard follows the Cr plane, the last one, so a chroma overrun ends up in it.
      Bytes dst(i420_size(w, h) + kGuard, kCanary);
      c.run(w, h, src.data(), dst.data());
      // The reference is computed pixel by pixel from the same source bytes, through the
      // converter's own layout, weights and chroma site.
      const Bytes want =
          ref_i420(w, h, [&](int x, int y) { return c.pixel(src, static_cast<size_t>(y) * w + x); }, c.conv, c.site);
      EXPECT_EQ(Bytes(dst.begin(), dst.begin() + want.size()), want);
      for (size_t i = want.size(); i < dst.size(); i++) ASSERT_EQ(dst[i], kCanary) << "written past the planes";
    }
  }
}

TEST(ConvertSites, PlanarFourFourFourConvertersMeetTheirClosedForms) {
  for (int w : {1, 3, 8, 13}) {
    const int h = 3;
    const size_t n = static_cast<size_t>(w) * h;
    const Bytes bgr = random_bytes(3 * n, w), rgba = random_bytes(4 * n, 7 * w);
    // With full-size chroma each plane has n bytes, so pixel i is found at i, n + i and 2 * n + i.
    Bytes a(3 * n + kGuard, kCanary), b(3 * n + kGuard, kCanary);
    rgb888_to_yuv444(w, h, bgr.data(), a.data());
    rgba8888_to_yuv444(w, h, rgba.data(), b.data());
    for (size_t i = 0; i < n; i++) {
      const Yuv p = yuv12({bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]}, 2048);  // B, G, R bytes
      EXPECT_EQ(a[i], p.y);
      EXPECT_EQ(a[n + i], p.u);
      EXPECT_EQ(a[2 * n + i], p.v);
      const Yuv q = yuv16({rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
      EXPECT_EQ(b[i], q.y);
      EXPECT_EQ(b[n + i], q.u);
      EXPECT_EQ(b[2 * n + i], q.v);
    }
    // Both buffers have the same size, so one loop checks the guards of both.
    for (size_t i = 3 * n; i < a.size(); i++) {
      ASSERT_EQ(a[i], kCanary);
      ASSERT_EQ(b[i], kCanary);
    }
  }
}

// ------------------------------------------------ strips and single thread

struct Threaded {
  const char* name;
  int bytesPerPixel;
  // Three whole-image forms that must agree byte for byte: sg is the reference, tps works in
  // strips, and pub is the public call that picks a path by itself.
  std::function<void(int, int, const uint8_t*, uint8_t*)> sg, tps, pub;
  // The worker that converts a single strip from a YuvStripTask.
  YuvStripFn tp;
};

// 4 * w, wrapped like the library's callers would (the bad-argument cases
// pass widths whose row does not fit 32 bits).
int32_t stride_of(int w) { return static_cast<int32_t>(static_cast<uint32_t>(w) * 4u); }

std::vector<Threaded> threaded() {
  static const std::vector<uint32_t> pal = test_palette();
  // The lambdas copy n because it is a local; the palette is static and needs no capture.
  const int32_t n = static_cast<int32_t>(pal.size());
  return {
      {"rgba8888", 4, [](int w, int h, const uint8_t* s, uint8_t* d) { _rgba8888_to_yuv420_sg(w, h, stride_of(w), s, d); },
       [](int w, int h, const uint8_t* s, uint8_t* d) { _rgba8888_to_yuv420_tps(w, h, stride_of(w), s, d); },
       rgba8888_to_yuv420, _rgba8888_to_yuv420_tp},
      {"bgra8888", 4, _bgra8888_to_yuv420_sg, _bgra8888_to_yuv420_tps, bgra8888_to_yuv420, _bgra8888_to_yuv420_tp},
      {"rgba4444", 2, _rgba4444_to_yuv420_sg, _rgba4444_to_yuv420_tps, rgba4444_to_yuv420, _rgba4444_to_yuv420_tp},
      {"rgb565", 2, _rgb565_to_yuv420_sg, _rgb565_to_yuv420_tps, rgb565_to_yuv420, _rgb565_to_yuv420_tp},
      {"index", 1,
       [n](int w, int h, const uint8_t* s, uint8_t* d) { _index_to_yuv420_sg(w, h, s, d, pal.data(), n); },
       [n](int w, int h, const uint8_t* s, uint8_t* d) { _index_to_yuv420_tps(w, h, s, d, pal.data(), n); },
       [n](int w, int h, const uint8_t* s, uint8_t* d) { index_to_yuv420(w, h, s, d, pal.data(), n); },
       _index_to_yuv420_tp},
  };
}

const uint32_t* strip_palette(const Threaded& t) {
  static uint32_t pal256[256];
  const std::vector<uint32_t> pal = test_palette();
  // The strip record takes no palette length, so the table passed with it must cover all 256 byte
  // values. Entries 200 to 255 are zero and give the black expected for indices past the palette.
  // Other formats get null.
  memset(pal256, 0, sizeof pal256);
  memcpy(pal256, pal.data(), pal.size() * 4);
  return std::string(t.name) == "index" ? pal256 : nullptr;
}

TEST(ConvertStrips, StripFormsEqualSingleThreadForms) {
  // Heights of one strip, 32 + 16, 32 + 47, 32 + 32 + 16, the 1200-row
  // switch, and more strips than the private pool's 1000 queue records.
  const int dims[][2] = {{5, 1}, {7, 47}, {9, 48}, {3, 79}, {6, 80}, {11, 1199}, {4, 1200}, {2, 32017}};
  for (const Threaded& t : threaded()) {
    for (const auto& d : dims) {
      const int w = d[0], h = d[1];
      SCOPED_TRACE(std::string(t.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      const Bytes src = random_bytes(static_cast<size_t>(w) * h * t.bytesPerPixel, w * 7 + h);
      // Three different fills: a byte that one form fails to write, such as a row between two
      // strips, makes the results differ.
      Bytes a(i420_size(w, h), 0), b(i420_size(w, h), 1), c(i420_size(w, h), 2);
      t.sg(w, h, src.data(), a.data());
      t.tps(w, h, src.data(), b.data());
      t.pub(w, h, src.data(), c.data());
      ASSERT_EQ(a, b);
      ASSERT_EQ(a, c);
    }
  }
}

TEST(ConvertStrips, RgbaSwitchAtHalfAMegapixelGivesTheSameBytes) {
  // One pixel short of 512 x 512 and exactly it, and a wide image of 10 rows
  // (one strip).
  const int dims[][2] = {{262143, 1}, {512, 512}, {26215, 10}};
  for (const auto& d : dims) {
    const int w = d[0], h = d[1];
    const Bytes src = random_bytes(static_cast<size_t>(4) * w * h, w + h);
    Bytes a(i420_size(w, h), 0), b(i420_size(w, h), 1);
    // The single-thread form serves as the reference on both sides of the switch.
    _rgba8888_to_yuv420_sg(w, h, 4 * w, src.data(), a.data());
    rgba8888_to_yuv420(w, h, src.data(), b.data());
    ASSERT_EQ(a, b) << w << "x" << h;
  }
}

TEST(ConvertStrips, OneStripRecordConvertsItsRowsOnly) {
  // Rows 32..63 of a 9 x 80 image through a caller-built record: the same
  // bytes as those rows of the whole conversion, nothing else written, the
  // cells advanced past the strip. A record with a missing cell is refused.
  const int w = 9, h = 80, cw = 5, ch = 40;
  for (const Threaded& t : threaded()) {
    const Bytes src = random_bytes(static_cast<size_t>(w) * h * t.bytesPerPixel, 77);
    Bytes whole(i420_size(w, h));
    t.sg(w, h, src.data(), whole.data());
    Bytes part(i420_size(w, h), kCanary);
    // The start positions must match the strip's first row. For row 32 of 9 x 80, luma starts at
    // 288, and chroma, with half as many rows, at its row 16: 720 + 80 = 800 for Cb and 920 + 80 =
    // 1000 for Cr.
    uint8_t* y0 = part.data() + 32 * w;
    uint8_t* u0 = part.data() + w * h + 16 * cw;
    uint8_t* v0 = part.data() + w * h + cw * ch + 16 * cw;
    uint8_t* cells[4] = {y0, u0, v0, nullptr};
    YuvPlaneTable table = {{&cells[0], &cells[1], &cells[2], &cells[3]}};
    // In order: width, rows in the strip, bytes per source row, the strip's first source row, the
    // output table and the palette.
    YuvStripTask task = {w, 32, w * t.bytesPerPixel, src.data() + 32 * w * t.bytesPerPixel, &table,
                         strip_palette(t)};
    t.tp(&task);
    // The worker leaves each cell at the row after its strip: 32 luma rows on, and 16 chroma rows
    // on.
    EXPECT_EQ(cells[0], y0 + 32 * w) << t.name;
    EXPECT_EQ(cells[1], u0 + 16 * cw) << t.name;
    // The canary remains wherever the strip has no business writing, so this one comparison checks
    // both the converted rows and everything around them.
    Bytes want(i420_size(w, h), kCanary);
    memcpy(want.data() + 32 * w, whole.data() + 32 * w, 32 * w);
    for (size_t off : {static_cast<size_t>(w * h), static_cast<size_t>(w * h + cw * ch)})
      memcpy(want.data() + off + 16 * cw, whole.data() + off + 16 * cw, 16 * cw);
    EXPECT_EQ(part, want) << t.name;
    // The other two cells still point past the strip, so a conversion that went ahead would change
    // rows that hold canaries.
    cells[2] = nullptr;
    const Bytes before = part;
    t.tp(&task);
    EXPECT_EQ(part, before) << t.name;
  }
}

// Strip-driver stand-ins that fail.
void* no_memory(size_t) { return nullptr; }
// Stands for a pool that cannot be created.
zavro_threadpool* no_pool(int32_t) { return nullptr; }
int32_t refuse_odd_strips(zavro_threadpool* pool, zavro_threadpool_fn fn, void* arg, int32_t blocking) {
  // Every second call on a thread is refused, starting with an accepted one. The count carries
  // over between runs, so strips queued and strips done by the caller are mixed within one image.
  static thread_local int count = 0;
  return (count++ & 1) ? -1 : zavro_threadpool_add_task(pool, fn, arg, blocking);
}
int32_t refuse_all(zavro_threadpool*, zavro_threadpool_fn, void*, int32_t) { return -1; }
// Room for two queued strips: every further strip has to wait for room.
zavro_threadpool* tiny_pool(int32_t n) { return _zavro_threadpool_init(n, 2); }

TEST(ConvertStrips, FullQueueWaitsAndFailedAllocationPoolOrQueueFallsBackToTheCallingThread) {
  // Members are the pool maker, the queueing call and the allocator. The first four entries make
  // one of them fail; the last only shrinks the queue.
  const YuvStripEnv envs[] = {
      {zavro_threadpool_init, zavro_threadpool_add_task, no_memory},
      {no_pool, zavro_threadpool_add_task, kYuvStripEnv.alloc},
      {zavro_threadpool_init, refuse_odd_strips, kYuvStripEnv.alloc},
      {zavro_threadpool_init, refuse_all, kYuvStripEnv.alloc},
      {tiny_pool, zavro_threadpool_add_task, kYuvStripEnv.alloc},
  };
  // At 32 rows a strip this makes far more strips than the two places in tiny_pool's queue.
  const int w = 13, h = 1250;
  for (const Threaded& t : threaded()) {
    const Bytes src = random_bytes(static_cast<size_t>(w) * h * t.bytesPerPixel, 5);
    Bytes want(i420_size(w, h), 0);
    t.sg(w, h, src.data(), want.data());
    for (size_t e = 0; e < sizeof envs / sizeof envs[0]; e++) {
      Bytes got(i420_size(w, h), 9);
      // Called directly, so the strip driver runs with the given environment whatever path the
      // public call would choose.
      i420_run_strips(t.tp, w, h, static_cast<int64_t>(t.bytesPerPixel) * w, src.data(), got.data(),
                      strip_palette(t), &envs[e]);
      // A failure may cost speed but not change a byte, and each row must still be converted.
      EXPECT_EQ(got, want) << t.name << " environment " << e;
    }
  }
}

// ------------------------------------------------------ strides and bad input

TEST(ConvertArgs, RgbaStridePaddingIsIgnoredAndShortStridesAreRefused) {
  const int w = 7, h = 9, pad = 12, stride = 4 * w + pad;
  const Bytes packed = random_bytes(static_cast<size_t>(4) * w * h, 3);
  // The padding is random, so using it as pixels would change the result. The stride is 4 * 7 + 12
  // = 40.
  Bytes padded = random_bytes(static_cast<size_t>(stride) * h, 4);
  for (int y = 0; y < h; y++) memcpy(&padded[static_cast<size_t>(y) * stride], &packed[4 * w * y], 4 * w);
  Bytes a(i420_size(w, h)), b(i420_size(w, h));
  rgba8888_to_yuv420(w, h, packed.data(), a.data());
  _rgba8888_to_yuv420(w, h, stride, padded.data(), b.data());
  EXPECT_EQ(a, b);
  // One byte short of a row, zero, and a negative stride; a bottom-up image cannot be passed this
  // way.
  for (int bad : {4 * w - 1, 0, -4 * w}) {
    Bytes c(i420_size(w, h), kCanary);
    _rgba8888_to_yuv420(w, h, bad, padded.data(), c.data());
    _rgba8888_to_yuv420_sg(w, h, bad, padded.data(), c.data());
    _rgba8888_to_yuv420_tps(w, h, bad, padded.data(), c.data());
    EXPECT_EQ(c, Bytes(i420_size(w, h), kCanary)) << "stride " << bad;
  }
  // A strip record with a short stride is refused by the worker too.
  uint8_t* cells[4] = {a.data(), a.data() + 63, a.data() + 79, nullptr};
  YuvPlaneTable table = {{&cells[0], &cells[1], &cells[2], &cells[3]}};
  Bytes before = a;
  // The stride is 24 where a row of 7 pixels needs 28.
  YuvStripTask task = {w, 2, 4 * w - 4, padded.data(), &table, nullptr};
  _rgba8888_to_yuv420_tp(&task);
  EXPECT_EQ(a, before);
}

TEST(ConvertArgs, ImpossibleArgumentsWriteNothing) {
  const Bytes src(4096, 0x40);
  const uint32_t pal[2] = {0xFFFFFF, 0};
  std::vector<std::function<void(int, int, const uint8_t*, uint8_t*)>> all;
  for (const Converter& c : converters()) all.push_back(c.run);
  // pub is left out because converters() already lists the same public calls.
  for (const Threaded& t : threaded()) {
    all.push_back(t.sg);
    all.push_back(t.tps);
  }
  all.push_back(rgb888_to_yuv444);
  all.push_back(rgba8888_to_yuv444);
  // INT_MIN is included because its negation does not fit an int, so a size check that relied on
  // negating would misjudge it.
  const int bad[][2] = {{0, 4}, {4, 0}, {-4, 4}, {4, -4}, {INT_MIN, 2}, {2, INT_MIN}};
  for (size_t f = 0; f < all.size(); f++) {
    Bytes dst(256, kCanary);
    for (const auto& d : bad) all[f](d[0], d[1], src.data(), dst.data());
    // The size is valid here and in the next call, so the null pointer alone must cause the
    // refusal.
    all[f](4, 4, nullptr, dst.data());
    all[f](4, 4, src.data(), nullptr);
    EXPECT_EQ(dst, Bytes(256, kCanary)) << "converter " << f;
  }
  // Palette lengths outside 1..256 and a null palette.
  for (int len : {0, -1, 257}) {
    Bytes dst(256, kCanary);
    // The array has two entries, so a length of 257 has to be refused before the palette is read.
    index_to_yuv420(4, 4, src.data(), dst.data(), pal, len);
    _index_to_yuv420_tps(4, 4, src.data(), dst.data(), pal, len);
    EXPECT_EQ(dst, Bytes(256, kCanary)) << "palette length " << len;
  }
  Bytes dst(256, kCanary);
  index_to_yuv420(4, 4, src.data(), dst.data(), nullptr, 2);
  EXPECT_EQ(dst, Bytes(256, kCanary));
}

TEST(ConvertArgs, IndicesPastThePaletteConvertAsBlack) {
  // Two entries (white, red); every index byte occurs, on both paths.
  const uint32_t pal[2] = {0x00FFFFFFu, 0x000000FFu};
  // The heights lie on either side of the 1200-row switch to strips.
  for (int h : {2, 1200}) {
    const int w = 256;
    Bytes src(static_cast<size_t>(w) * h);
    // 7 is odd, so i * 7 modulo 256 takes every value once in each row of 256 pixels.
    for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i * 7);
    Bytes dst(i420_size(w, h));
    index_to_yuv420(w, h, src.data(), dst.data(), pal, 2);
    const Bytes want = ref_i420(
        w, h,
        [&](int x, int y) {
          // Index 0 is white, 1 is red, and the other 254 values lie past the palette.
          const uint8_t k = src[static_cast<size_t>(y) * w + x];
          return k == 0 ? Px{255, 255, 255} : k == 1 ? Px{255, 0, 0} : Px{0, 0, 0};
        },
        yuv8, Site::kRightOfPair);
    EXPECT_EQ(dst, want) << "height " << h;
  }
}

TEST(ConvertArgs, SizesPastTheAddressSpaceAreRefused) {
  // 65536 x 65536 pixels cannot be addressed by a 32-bit process.
  const bool fits = sizeof(void*) > 4;
  // &fits only serves as a non-null pointer. The image has 2^32 pixels, so the expected answer
  // depends on the pointer size.
  EXPECT_EQ(i420_args_ok(65536, 65536, 4, 4 * 65536LL, &fits, &fits), fits);
  // One byte short of a row, refused whatever the pointer size. The LL suffix keeps the product
  // from overflowing 32 bits.
  EXPECT_FALSE(i420_args_ok(INT32_MAX, 3, 4, 4LL * INT32_MAX - 1, &fits, &fits));
}

}  // namespace
