// Resizer tests against closed forms written here from the sampling rules:
// taps t(k) = floor((k*S + offset) / D) computed by division, pixels placed
// by the rotation's (row, column) map, guard bytes and stride padding kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pelm_resize.h"
#include "support/test_util.h"

namespace {

// These five formats are used both as source and as destination, giving 25 pairs. A format added
// here also needs a case in read_px and write_px, and in bpp unless it takes four bytes, because
// their fallbacks would silently treat it as BGRA.
const int kFormats[] = {TELV_COLOR_RGB565, TELV_COLOR_RGB888, TELV_COLOR_ARGB8888, TELV_COLOR_RGBA8888,
                        TELV_COLOR_BGRA8888};
const int kRotations[] = {0, 90, 180, 270};

int bpp(int f) { return f == TELV_COLOR_RGB565 ? 2 : f == TELV_COLOR_RGB888 ? 3 : 4; }

struct Px {
  int r, g, b, a;  // a < 0: the format has none
};

// The RGB565 word is read low byte first, and each field is widened by shifting alone. Full-scale
// red therefore becomes 31 << 3 = 248 and green 63 << 2 = 252, not 255. Formats without alpha
// report -1, which write_px later turns into opaque.
Px read_px(const uint8_t* p, int f) {
  switch (f) {
    case TELV_COLOR_RGB565: {
      int v = p[0] | (p[1] << 8);
      return {(v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3, -1};
    }
    case TELV_COLOR_RGB888: return {p[0], p[1], p[2], -1};
    case TELV_COLOR_ARGB8888: return {p[1], p[2], p[3], p[0]};
    case TELV_COLOR_RGBA8888: return {p[0], p[1], p[2], p[3]};
    default: return {p[2], p[1], p[0], p[3]};
  }
}

void write_px(uint8_t* p, int f, Px v) {
  // A negative alpha means the pixel carries none, so four-byte destinations get 255.
  const int a = v.a < 0 ? 255 : v.a;
  switch (f) {
    case TELV_COLOR_RGB565: {
      // The low bits are cut off, not rounded: red 30 is stored as 3 and reads back as 24.
      int w = ((v.r >> 3) << 11) | ((v.g >> 2) << 5) | (v.b >> 3);
      p[0] = static_cast<uint8_t>(w);
      p[1] = static_cast<uint8_t>(w >> 8);
      break;
    }
    case TELV_COLOR_RGB888: p[0] = v.r; p[1] = v.g; p[2] = v.b; break;
    case TELV_COLOR_ARGB8888: p[0] = a; p[1] = v.r; p[2] = v.g; p[3] = v.b; break;
    case TELV_COLOR_RGBA8888: p[0] = v.r; p[1] = v.g; p[2] = v.b; p[3] = a; break;
    default: p[0] = v.b; p[1] = v.g; p[2] = v.r; p[3] = a; break;
  }
}

struct Img {
  // The stride counts pixels, not bytes. The byte size comes in through bpp(fmt) when an address
  // or a buffer size is worked out.
  int w, h, stride, fmt;
  std::vector<uint8_t> px;
  uint8_t* at(int x, int y) { return px.data() + (static_cast<size_t>(y) * stride + x) * bpp(fmt); }
};

Img random_img(int w, int h, int padding, int fmt, pt::Rng& rng) {
  Img im{w, h, w + padding, fmt, {}};
  im.px.resize(static_cast<size_t>(im.stride) * h * bpp(fmt));
  // The padding columns get random bytes too, so a scaler that steps by width instead of stride
  // picks up unrelated values and fails the comparison.
  for (auto& b : im.px) b = static_cast<uint8_t>(rng.next());
  return im;
}

// With 0 <= off < S and 0 <= k < D the result stays inside 0..S-1. For S = 13, D = 5, k = 4 and
// off = 3 it is 55 / 5 = 11. The 64-bit operands keep k * S from overflowing, and since nothing is
// negative the division is a true floor.
int tap(int64_t k, int64_t S, int64_t D, int64_t off) { return static_cast<int>((k * S + off) / D); }

// Where pixel (x, y) of a W x H scaled image lands after the turn.
void turned(int rot, int x, int y, int W, int H, int* col, int* row) {
  // Quarter turns produce an image H wide and W high. With W = 5 and H = 4, pixel (0, 0) lands at
  // column 3, row 0 for 90 degrees, and at column 0, row 4 for the default case, 270.
  switch (rot) {
    case 0: *col = x; *row = y; break;
    case 90: *col = H - 1 - y; *row = x; break;
    case 180: *col = W - 1 - x; *row = H - 1 - y; break;
    default: *col = y; *row = W - 1 - x; break;
  }
}

enum Kind { kFourSample, kNearest };

// The expected destination buffer: canary everywhere, the turned image's
// pixels written from the closed form.
std::vector<uint8_t> expected(Img& src, int dw, int dh, int dstStride, int dstFmt, int rot, Kind kind,
                              size_t bytes, uint8_t canary) {
  // Whatever the loops below do not write keeps the canary. Comparing the whole vector with the
  // scaler's buffer thus checks the pixels and the untouched stride padding at once.
  std::vector<uint8_t> out(bytes, canary);
  const int S = src.w, T = src.h;
  const bool same = S == dw && T == dh;
  // Both sides must get strictly smaller. 9 x 6 to 4 x 9 and 7 x 7 to 7 x 3 therefore use the
  // enlarging offsets, although one side shrinks.
  const bool shrink = S > dw && T > dh;
  for (int y = 0; y < dh; y++)
    for (int x = 0; x < dw; x++) {
      Px v;
      if (same) {
        v = read_px(src.at(x, y), src.fmt);
        // Alpha survives a same-size conversion between four-byte formats. A source without alpha
        // already gives -1 here, so its destination becomes opaque.
        if (bpp(dstFmt) != 4) v.a = -1;
      } else if (kind == kNearest) {
        v = read_px(src.at(tap(x, S, dw, S >> 1), tap(y, T, dh, T >> 1)), src.fmt);
        // Once the size changes, source alpha is dropped and a four-byte destination gets 255. The
        // four-sample branch does the same with its -1.
        v.a = -1;
      } else {
        const int x1 = tap(x, S, dw, S >> 2), y1 = tap(y, T, dh, T >> 2);
        // The second offset rounds differently in the two modes, which matters when the size is
        // not a multiple of 4. For S = 7, shrinking uses 21 >> 2 = 5 while enlarging uses 3 * 1 =
        // 3. Merging the two forms would move some taps by a pixel.
        const int x2 = tap(x, S, dw, shrink ? (3 * S) >> 2 : 3 * (S >> 2));
        const int y2 = tap(y, T, dh, shrink ? (3 * T) >> 2 : 3 * (T >> 2));
        const Px p[4] = {read_px(src.at(x1, y1), src.fmt), read_px(src.at(x2, y1), src.fmt),
                         read_px(src.at(x1, y2), src.fmt), read_px(src.at(x2, y2), src.fmt)};
        // The four samples are added at full precision and divided once, so four 3s average to 3.
        // The area scalers further down shift each sample first and would give 0 for the same
        // input.
        v = {(p[0].r + p[1].r + p[2].r + p[3].r) / 4, (p[0].g + p[1].g + p[2].g + p[3].g) / 4,
             (p[0].b + p[1].b + p[2].b + p[3].b) / 4, -1};
      }
      int col, row;
      turned(rot, x, y, dw, dh, &col, &row);
      write_px(out.data() + (static_cast<size_t>(row) * dstStride + col) * bpp(dstFmt), dstFmt, v);
    }
  return out;
}

zel_image desc(uint8_t* px, int w, int h, int stride, int fmt) {
  zel_image d;
  // Fields of the descriptor that are not assigned below stay zero rather than holding stack
  // garbage.
  std::memset(&d, 0, sizeof d);
  d.width = w;
  d.height = h;
  d.pixels = px;
  d.format = fmt;
  d.stride = stride;
  return d;
}

TEST(PackedResize, EveryFormatPairAndTurnMatchesClosedForm) {
  // One generator runs through all the cases, so every case gets fresh data. Reordering the loops
  // or adding a size changes the images of every later case.
  pt::Rng rng(7);
  // Shrink, same size, enlarge and the mixed cases the selectors route to the
  // enlarging scaler; sizes with every residue mod 4.
  const int sizes[][4] = {{13, 9, 5, 4},  {6, 7, 4, 3},  {4, 4, 2, 2},  {5, 5, 5, 5},  {3, 2, 7, 5},
                          {8, 3, 12, 3}, {9, 6, 4, 9},  {7, 7, 7, 3},  {1, 1, 3, 2},  {17, 11, 17, 11}};
  for (int sf : kFormats)
    for (int df : kFormats)
      for (int rot : kRotations)
        for (const auto& s : sizes)
          for (Kind kind : {kFourSample, kNearest}) {
            Img src = random_img(s[0], s[1], 3, sf, rng);
            const int dw = s[2], dh = s[3];
            // A quarter turn swaps the sides of the destination, while dw and dh handed to desc
            // keep the size before the turn. For 13 x 9 to 5 x 4 at 90 degrees the buffer has 5
            // rows of 4 pixels plus 2 of padding.
            const int rows = rot % 180 ? dw : dh, len = rot % 180 ? dh : dw;
            const int dstStride = len + 2;
            const size_t bytes = static_cast<size_t>(dstStride) * rows * bpp(df);
            // The fill must be the same byte that is passed to expected() as the canary, otherwise
            // the padding would never match.
            std::vector<uint8_t> got(bytes, 0xA5);
            zel_image a = desc(src.px.data(), src.w, src.h, src.stride, sf);
            zel_image b = desc(got.data(), dw, dh, dstStride, df);
            if (kind == kFourSample) zel_resize_with_rotate(a, b, rot);
            else zel_fast_resize_with_rotate(a, b, rot);
            ASSERT_EQ(got, expected(src, dw, dh, dstStride, df, rot, kind, bytes, 0xA5))
                << "formats " << sf << "->" << df << " rotation " << rot << " " << s[0] << "x" << s[1] << "->"
                << dw << "x" << dh << (kind == kNearest ? " nearest" : " four-sample");
          }
}

TEST(PackedResize, WorkedCases) {
  // A uniform 0xFFFF RGB565 image: 248, 252, 248 in RGB888, 0xFFFF in RGB565.
  std::vector<uint8_t> white(6 * 6 * 2, 0xFF), rgb(4 * 4 * 3), r565(4 * 4 * 2);
  // The literal format numbers in this test are 0 for RGB565, 1 for RGB888, 5 for ARGB, 7 for RGBA
  // and 8 for BGRA. Averaging equal samples changes nothing, so what remains visible is the
  // widening from 5 and 6 bits.
  zel_resize_ex(desc(white.data(), 6, 6, 6, 0), desc(rgb.data(), 4, 4, 4, 1));
  // Packing the three bytes into one number checks a whole pixel with a single assertion.
  for (size_t i = 0; i < rgb.size(); i += 3) ASSERT_EQ(rgb[i] * 65536 + rgb[i + 1] * 256 + rgb[i + 2], 248 * 65536 + 252 * 256 + 248);
  zel_resize_ex(desc(white.data(), 6, 6, 6, 0), desc(r565.data(), 4, 4, 4, 0));
  for (uint8_t v : r565) ASSERT_EQ(v, 0xFF);
  // Same size carries alpha: RGBA 10,20,30,40 -> ARGB 40,10,20,30.
  uint8_t rgba[4] = {10, 20, 30, 40}, argb[4] = {};
  zel_resize_ex(desc(rgba, 1, 1, 1, 7), desc(argb, 1, 1, 1, 5));
  EXPECT_EQ(std::vector<uint8_t>(argb, argb + 4), (std::vector<uint8_t>{40, 10, 20, 30}));
  // BGRA 10,20,30,40 -> RGB565 (3 << 11) | (20 << 3) | 1.
  uint8_t bgra[4] = {10, 20, 30, 40}, o565[2] = {};
  zel_resize_ex(desc(bgra, 1, 1, 1, 8), desc(o565, 1, 1, 1, 0));
  // Red is byte 2, so 30 >> 3 = 3, and blue is byte 0, so 10 >> 3 = 1. Green 20 becomes (20 >> 2)
  // << 5 = 160, which equals 20 << 3 because 20 has no low bits to lose.
  EXPECT_EQ(o565[0] | (o565[1] << 8), (3 << 11) | (20 << 3) | 1);
  // RGB565 same size at rotation 0 copies rows and leaves the stride padding.
  pt::Rng rng(3);
  Img src = random_img(100, 3, 0, 0, rng);
  std::vector<uint8_t> dst(120 * 3 * 2, 0x5A);
  // Source rows are 200 bytes apart and destination rows 240, so bytes 200 to 239 of every
  // destination row are padding.
  zel_resize_ex(desc(src.px.data(), 100, 3, 100, 0), desc(dst.data(), 100, 3, 120, 0));
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(0, std::memcmp(dst.data() + r * 240, src.px.data() + r * 200, 200));
    for (int i = 200; i < 240; i++) ASSERT_EQ(dst[r * 240 + i], 0x5A);
  }
}

TEST(PackedResize, RefusalsLeaveTheDestination) {
  pt::Rng rng(5);
  Img src = random_img(8, 8, 0, 1, rng);
  // All the refused calls share this buffer and it is compared once after them. A failure
  // therefore says that some call wrote, not which one.
  std::vector<uint8_t> dst(4 * 4 * 4, 0x77);
  const std::vector<uint8_t> before = dst;
  // An angle that is not a multiple of 90 is refused even though the sizes and formats are valid.
  zel_resize_with_rotate(desc(src.px.data(), 8, 8, 8, 1), desc(dst.data(), 4, 4, 4, 7), 45);
  zel_resize_with_rotate(desc(src.px.data(), 8, 8, 8, 4), desc(dst.data(), 4, 4, 4, 7), 0);   // grey source
  zel_resize_with_rotate(desc(src.px.data(), 8, 8, 8, 1), desc(dst.data(), 4, 4, 4, 6), 0);   // 565+alpha dest
  zel_fast_resize_with_rotate(desc(src.px.data(), 8, 8, 8, 1), desc(dst.data(), 0, 4, 4, 7), 0);
  zel_resize_with_rotate(desc(src.px.data(), 0, 8, 8, 1), desc(dst.data(), 4, 4, 4, 7), 90);
  // The same sizes and formats are fine for zel_resize_with_rotate at a right angle. The refusal
  // expected here belongs to zel_resize itself, which takes no rotation.
  zel_resize(desc(src.px.data(), 8, 8, 8, 1), desc(dst.data(), 4, 4, 4, 7));
  EXPECT_EQ(dst, before);
  // This call comes after the comparison because it has no buffer to inspect. Returning at all is
  // the whole check.
  zel_resize_with_rotate(desc(src.px.data(), 8, 8, 8, 1), desc(nullptr, 4, 4, 4, 7), 0);  // no crash
}

TEST(PackedResize, WritersFromTheirWords) {
  // Every lane at 1020 -> 255s and 0xFFFF; red 7, green 3, blue 31 -> 1, 0, 7.
  const uint32_t full = 1020u << 20 | 1020u << 10 | 1020u, small = 7u << 20 | 3u << 10 | 31u;
  uint8_t out[12];
  __ZelWriteOutput(&full, 1, out, 1, 0, TELV_COLOR_RGB888);
  EXPECT_EQ(out[0] + out[1] + out[2], 3 * 255);
  __ZelWriteOutputRGB565(&full, 1, out, 1, 0);
  EXPECT_EQ(out[0] | (out[1] << 8), 0xFFFF);
  __ZelWriteOutputRGB888(&small, 1, out, 1, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 0, 7}));
  __ZelWriteOutputRGB565(&small, 1, out, 1, 0);
  // After the division by 4 the lanes are 1, 0 and 7. RGB565 then drops another 3, 2 and 3 bits,
  // which leaves nothing.
  EXPECT_EQ(out[0] | (out[1] << 8), 0);
  // The writers ending in 1S take one sample per lane, so full scale is 255 rather than 1020 and
  // no division by 4 takes place.
  const uint32_t w1 = 255u << 20 | 255u << 10 | 255u;
  __ZelWriteOutput1S(&w1, 1, out, 1, 0, TELV_COLOR_RGB565);
  EXPECT_EQ(out[0] | (out[1] << 8), 0xFFFF);
  // Rotation 180 walks backwards; 30 degrees writes nothing.
  const uint32_t three[3] = {w1, 0, w1};
  std::vector<uint8_t> buf(9, 0x11);
  // The start pointer is the last of the three pixels, since each step at 180 degrees moves 3
  // bytes towards the front. Passing the start of the buffer would make the writer run off its
  // beginning.
  __ZelWriteOutputRGB8881S(three, 3, buf.data() + 6, 1, 180);
  EXPECT_EQ(buf, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 255, 255, 255}));
  std::vector<uint8_t> keep(9, 0x11);
  __ZelWriteOutputRGB8881S(three, 3, keep.data(), 1, 30);
  EXPECT_EQ(keep, std::vector<uint8_t>(9, 0x11));
}

TEST(ZelScale, FitsCentresAndRefuses) {
  pt::Rng rng(9);
  Img src = random_img(200, 100, 0, 0, rng);
  std::vector<uint8_t> box(100 * 100 * 2, 0xCC);
  // The width limits the fit: 200 x 100 halves to 100 x 50. Mode 1 centres it, leaving (100 - 50)
  // / 2 = 25 empty rows above and below.
  ASSERT_EQ(ZelScale(src.px.data(), 200, 100, box.data(), 100, 100, 1), 1);
  // 100 x 50 at row 25: rows 0..24 and 75..99 untouched, the image equal to
  // the shrinking scaler's output of the same size.
  std::vector<uint8_t> direct(100 * 50 * 2);
  __ZelDownScaleRGB(src.px.data(), 200, 100, 200, 0, direct.data(), 100, 50, 100, 0, 0);
  for (int r = 0; r < 100; r++)
    for (int i = 0; i < 200; i++) {
      // One box row is 100 pixels of 2 bytes, so the inner index counts bytes and both buffers use
      // a row step of 200.
      const uint8_t v = box[r * 200 + i];
      if (r < 25 || r >= 75) ASSERT_EQ(v, 0xCC) << r;
      else ASSERT_EQ(v, direct[(r - 25) * 200 + i]) << r;
    }
  // 10 x 10 into 20 x 5, mode 0: 5 x 5 at the top left.
  Img ten = random_img(10, 10, 0, 0, rng);
  std::vector<uint8_t> wide(20 * 5 * 2, 0xCC), five(5 * 5 * 2);
  // Here the height limits the fit, 10 to 5, and the width follows to keep the shape. Each 40-byte
  // row holds 10 bytes of image, and the other 30 must keep the fill.
  ASSERT_EQ(ZelScale(ten.px.data(), 10, 10, wide.data(), 20, 5, 0), 1);
  __ZelDownScaleRGB(ten.px.data(), 10, 10, 10, 0, five.data(), 5, 5, 5, 0, 0);
  for (int r = 0; r < 5; r++) {
    EXPECT_EQ(0, std::memcmp(wide.data() + r * 40, five.data() + r * 10, 10));
    for (int i = 10; i < 40; i++) ASSERT_EQ(wide[r * 40 + i], 0xCC);
  }
  // A null source, a null destination or an empty source returns 0, against 1 for a completed
  // scale.
  EXPECT_EQ(ZelScale(nullptr, 10, 10, wide.data(), 20, 5, 0), 0);
  EXPECT_EQ(ZelScale(ten.px.data(), 10, 10, nullptr, 20, 5, 0), 0);
  EXPECT_EQ(ZelScale(ten.px.data(), 0, 10, wide.data(), 20, 5, 0), 0);
  // Products past 32 bits: the fitted image still lies inside the box.
  std::vector<uint8_t> tall(2 * 70000 * 2, 0xCC), col(70000 * 2);
  for (size_t i = 0; i < col.size(); i++) col[i] = static_cast<uint8_t>(i * 7);
  // Comparing the aspect ratios by cross products involves 70000 * 70000 = 4,900,000,000, which is
  // more than 2^32. The return value is asserted, while a write outside the box would show up
  // under a memory checker.
  ASSERT_EQ(ZelScale(col.data(), 1, 70000, tall.data(), 2, 70000, 0), 1);
}

// --- area scalers

template <typename T, int C>
std::vector<T> area_closed(const std::vector<T>& src, int sw, int sh, int dw, int dh) {
  // The planes are tightly packed, with no stride, and C samples are interleaved per pixel.
  std::vector<T> out(static_cast<size_t>(dw) * dh * C);
  for (int y = 0; y < dh; y++)
    for (int x = 0; x < dw; x++) {
      // Unlike expected(), these offsets do not change between shrinking and enlarging. For 6 rows
      // to 4, row 1 reads source rows (6 + 1) / 4 = 1 and (6 + 4) / 4 = 2.
      const int y1 = tap(y, sh, dh, sh >> 2), y2 = tap(y, sh, dh, (3 * sh) >> 2);
      const int x1 = tap(x, sw, dw, sw >> 2), x2 = tap(x, sw, dw, (3 * sw) >> 2);
      for (int c = 0; c < C; c++) {
        // Each sample loses its two low bits before the sum, so 10, 20, 30 and 40 give 2 + 5 + 7 +
        // 10 = 24 instead of the true mean 25. In return the sum cannot overflow the sample type:
        // four times 63 is 252.
        auto s = [&](int xx, int yy) { return src[(static_cast<size_t>(yy) * sw + xx) * C + c] >> 2; };
        out[(static_cast<size_t>(y) * dw + x) * C + c] = static_cast<T>(s(x1, y1) + s(x2, y1) + s(x1, y2) + s(x2, y2));
      }
    }
  return out;
}

TEST(AreaResize, PlanesAndRgbaMatchClosedForm) {
  pt::Rng rng(11);
  const int sizes[][4] = {{10, 6, 4, 3}, {6, 5, 4, 3}, {1, 1, 2, 2}, {7, 9, 7, 9}, {3, 4, 11, 13}, {33, 17, 8, 5}};
  for (const auto& s : sizes) {
    std::vector<uint8_t> p8(static_cast<size_t>(s[0]) * s[1]), rgba(p8.size() * 4);
    std::vector<uint16_t> p16(p8.size());
    for (auto& v : p8) v = static_cast<uint8_t>(rng.next());
    for (auto& v : p16) v = static_cast<uint16_t>(rng.next());
    for (auto& v : rgba) v = static_cast<uint8_t>(rng.next());
    const size_t n = static_cast<size_t>(s[2]) * s[3];
    // The fills differ on purpose. The plane scalers overwrite, so stale 0x99 bytes must vanish,
    // but the RGBA scaler adds to its destination and has to start from zero to match the closed
    // form.
    std::vector<uint8_t> o8(n, 0x99), orgba(n * 4, 0);
    std::vector<uint16_t> o16(n, 0x9999);
    zel_resize_alpha_image(p8.data(), o8.data(), s[0], s[1], s[2], s[3]);
    zel_resize_alpha_channel(p16.data(), o16.data(), s[0], s[1], s[2], s[3]);
    zel_resize_rgba8888(rgba.data(), orgba.data(), s[0], s[1], s[2], s[3]);
    EXPECT_EQ(o8, (area_closed<uint8_t, 1>(p8, s[0], s[1], s[2], s[3])));
    EXPECT_EQ(o16, (area_closed<uint16_t, 1>(p16, s[0], s[1], s[2], s[3])));
    EXPECT_EQ(orgba, (area_closed<uint8_t, 4>(rgba, s[0], s[1], s[2], s[3])));
  }
  // The worked cases: a 2 x 2 box 10, 20, 30, 40 gives 24; 65535 gives 65532.
  const uint8_t box[4] = {10, 20, 30, 40};
  uint8_t one = 0;
  zel_resize_alpha_image(box, &one, 2, 2, 1, 1);
  EXPECT_EQ(one, 24);
  const uint16_t hi[4] = {65535, 65535, 65535, 65535};
  uint16_t h1 = 0;
  zel_resize_alpha_channel(hi, &h1, 2, 2, 1, 1);
  EXPECT_EQ(h1, 65532);
  // RGBA adds into what is there, modulo 256 per byte.
  const uint8_t px[4] = {255, 255, 255, 255};
  uint8_t acc[4] = {10, 0, 0, 4};
  zel_resize_rgba8888(px, acc, 1, 1, 1, 1);
  // 10 + 252 = 262 wraps to 6, and the alpha byte below goes from 4 + 252 = 256 to 0.
  EXPECT_EQ(acc[0], static_cast<uint8_t>(10 + 252));
  EXPECT_EQ(acc[3], 0);
}

TEST(AreaResize, StripsAddUpToTheWhole) {
  pt::Rng rng(13);
  for (int trial = 0; trial < 12; trial++) {
    // Adding 1 keeps a size from being zero. That case is tested separately at the end, because
    // zero sizes must return early.
    const int sw = 1 + rng.below(40), sh = 1 + rng.below(40), dw = 1 + rng.below(30), dh = 1 + rng.below(30);
    std::vector<uint8_t> src(static_cast<size_t>(sw) * sh);
    for (auto& v : src) v = static_cast<uint8_t>(rng.next());
    std::vector<uint8_t> whole(static_cast<size_t>(dw) * dh);
    zel_resize_alpha_image(src.data(), whole.data(), sw, sh, dw, dh);
    // Both ends are included, so the splits cover an empty top strip (a = 0) and a rest strip that
    // starts at row dh and has nothing to write.
    for (int a = 0; a <= dh; a++) {
      // Two strips with one spare row each, which must stay untouched.
      std::vector<uint8_t> top(static_cast<size_t>(a + 1) * dw, 0), rest(static_cast<size_t>(dh - a + 1) * dw, 0);
      zel_resize_alpha_mcu_scaler(src.data(), top.data(), sw, sh, dw, dh, 0, a);
      // One row more than the image has left is requested. The scaler must stop at dh by itself,
      // which the check on the spare row confirms.
      zel_resize_alpha_mcu_scaler(src.data(), rest.data(), sw, sh, dw, dh, a, dh - a + 1);
      // Leaving the spare rows out, the two strips must join to exactly the one-call result. Rows
      // are therefore sampled by their position in the whole image, not by their position in the
      // strip.
      std::vector<uint8_t> joined(top.begin(), top.begin() + static_cast<size_t>(a) * dw);
      joined.insert(joined.end(), rest.begin(), rest.begin() + static_cast<size_t>(dh - a) * dw);
      ASSERT_EQ(joined, whole) << sw << "x" << sh << "->" << dw << "x" << dh << " split " << a;
      if (a > 0 || dh == 0) {
        for (int i = 0; i < dw; i++) ASSERT_EQ(top[static_cast<size_t>(a) * dw + i], 0);  // row a not written
      }
      for (int i = 0; i < dw; i++) ASSERT_EQ(rest[static_cast<size_t>(dh - a) * dw + i], 0);  // row dh
    }
  }
  // Degenerate sizes return (the start-row search of a zero height never ends
  // otherwise); negative starts write nothing.
  uint8_t s[4] = {1, 2, 3, 4}, out[4] = {};
  zel_resize_alpha_mcu_scaler(s, out, 2, 2, 2, 0, 0, 1);
  zel_resize_alpha_mcu_scaler(s, out, 2, 2, 2, 2, -1, 1);
  zel_resize_alpha_image(s, out, 2, 2, 0, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 0));
}

TEST(YuvResize, StripsEqualOneStripAndTheGeScaler) {
  pt::Rng rng(17);
  const int sizes[][4] = {{40, 36, 24, 40}, {33, 17, 50, 47}, {64, 64, 32, 32}};
  for (const auto& sz : sizes) {
    const int sw = sz[0], sh = sz[1], dw = sz[2], dh = sz[3];
    // Chroma sizes round up, so a 33 x 17 image has 17 x 9 chroma planes. The buffers hold Y, then
    // U, then V without gaps.
    const int cw = (sw + 1) / 2, ch = (sh + 1) / 2, cdw = (dw + 1) / 2, cdh = (dh + 1) / 2;
    std::vector<uint8_t> src(static_cast<size_t>(sw) * sh + 2 * cw * ch), alpha(static_cast<size_t>(sw) * sh);
    std::vector<uint16_t> a16(alpha.size());
    for (auto& v : src) v = static_cast<uint8_t>(rng.next());
    for (auto& v : alpha) v = static_cast<uint8_t>(rng.next());
    for (auto& v : a16) v = static_cast<uint16_t>(rng.next());
    // One strip of the whole height.
    const int ncAll = (dh + 1) / 2;
    std::vector<uint8_t> all(static_cast<size_t>(dh) * dw + 2 * ncAll * cdw, 0), allA(static_cast<size_t>(dh) * dw, 0);
    // The last two arguments are the first row and the number of rows. The chroma planes follow a
    // luma area sized by the requested rows, here dh.
    zel_resize_mcu_scaler(src.data(), alpha.data(), all.data(), allA.data(), sw, sh, dw, dh, 0, dh);
    // Its planes equal the plane scalers of each plane.
    std::vector<uint8_t> y(static_cast<size_t>(dw) * dh), u(static_cast<size_t>(cdw) * cdh), ya(y.size());
    zel_resize_alpha_image(src.data(), y.data(), sw, sh, dw, dh);
    zel_resize_alpha_image(src.data() + sw * sh, u.data(), cw, ch, cdw, cdh);
    zel_resize_alpha_image(alpha.data(), ya.data(), sw, sh, dw, dh);
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + y.size()), y);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + y.size(), all.begin() + y.size() + u.size()), u);
    EXPECT_EQ(allA, ya);
    // MCU rows of 16 from the mcu scaler and the ge scaler give the same rows.
    for (int s = 0; s < dh; s += 16) {
      // The layout of a strip is fixed at 16 luma rows and then 8 rows each of U and V, even for a
      // short last strip. The chroma offsets below therefore use 16 and 8, not the rows actually
      // filled.
      std::vector<uint8_t> strip(16 * dw + 2 * 8 * cdw, 0), stripA(16 * dw, 0), ge(strip.size(), 0x3C);
      std::vector<uint16_t> ge16(16 * dw, 0x3C3C);
      zel_resize_mcu_scaler(src.data(), alpha.data(), strip.data(), stripA.data(), sw, sh, dw, dh, s, 16);
      zel_resize_ge_scaler(src.data(), a16.data(), ge.data(), ge16.data(), sw, sh, dw, dh, s);
      // The last strip may be short. For a height of 40 the strip at 32 has 8 luma rows and min(8,
      // 20 - 16) = 4 chroma rows.
      const int rows = std::min(16, dh - s), crows = std::min(8, cdh - s / 2);
      for (int r = 0; r < rows; r++) {
        ASSERT_EQ(0, std::memcmp(strip.data() + r * dw, all.data() + (s + r) * dw, dw)) << s << " " << r;
        ASSERT_EQ(0, std::memcmp(ge.data() + r * dw, all.data() + (s + r) * dw, dw)) << s << " " << r;
        ASSERT_EQ(0, std::memcmp(stripA.data() + r * dw, allA.data() + (s + r) * dw, dw));
      }
      for (int p = 0; p < 2; p++)
        for (int r = 0; r < crows; r++) {
          // Row s / 2 + r of plane p is found by skipping the full luma and p chroma planes of
          // ncAll rows. Halving s is exact because strips start at multiples of 16.
          const uint8_t* want = all.data() + dh * dw + p * ncAll * cdw + (s / 2 + r) * cdw;
          ASSERT_EQ(0, std::memcmp(strip.data() + 16 * dw + p * 8 * cdw + r * cdw, want, cdw));
          ASSERT_EQ(0, std::memcmp(ge.data() + 16 * dw + p * 8 * cdw + r * cdw, want, cdw));
        }
      // The 16-bit companion follows the 16-bit plane scaler.
      std::vector<uint16_t> whole16(static_cast<size_t>(dw) * dh);
      zel_resize_alpha_channel(a16.data(), whole16.data(), sw, sh, dw, dh);
      for (int r = 0; r < rows; r++)
        ASSERT_EQ(0, std::memcmp(ge16.data() + r * dw, whole16.data() + (s + r) * dw, dw * 2));
    }
  }
}

TEST(YuvResize, WholeImageLayouts) {
  pt::Rng rng(19);
  auto make = [&](int w, int h) {
    // Exactly a standard 4:2:0 buffer, so a read past it shows under ASan.
    std::vector<uint8_t> v(static_cast<size_t>(w) * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
    for (auto& b : v) b = static_cast<uint8_t>(rng.next());
    return v;
  };
  // Same size with sizes divisible by 4: every sample with its low bits clear.
  std::vector<uint8_t> src = make(8, 8), dst(8 * 8 * 3 / 2, 0x55);
  uint8_t* s0[1] = {src.data()};
  uint8_t* d0[1] = {dst.data()};
  // At equal sizes divisible by 4 the four taps meet on one sample: (8k + 2) / 8 and (8k + 6) / 8
  // are both k. Four times v >> 2 is v with its two low bits cleared.
  zel_resize_yuv420(s0, d0, 8, 8, 8, 8);
  for (size_t i = 0; i < dst.size(); i++) ASSERT_EQ(dst[i], src[i] & 0xFC) << i;
  // 6 x 6 through row pointers equals the top-left part of the 8 x 8 result.
  std::vector<uint8_t> src16 = make(16, 16), big(8 * 8 * 3 / 2);
  uint8_t* s16[1] = {src16.data()};
  uint8_t* dbig[1] = {big.data()};
  zel_resize_yuv420(s16, dbig, 16, 16, 8, 8);
  // The destination argument has two meanings. When both sizes are multiples of 4 its first entry
  // is one contiguous buffer, otherwise there is one pointer per row: here 6 luma, 3 U and 3 V
  // rows. Passing a single entry for 6 x 6 would make the scaler read past the array.
  std::vector<std::vector<uint8_t>> rows(12);
  std::vector<uint8_t*> ptrs;
  for (int i = 0; i < 12; i++) {
    rows[i].assign(i < 6 ? 6 : 3, 0);
    ptrs.push_back(rows[i].data());
  }
  // 6 x 6 is worked out at 8 x 8 and then cropped, so the sampling steps equal those of the call
  // above.
  zel_resize_yuv420(s16, ptrs.data(), 16, 16, 6, 6);
  for (int i = 0; i < 6; i++) ASSERT_EQ(0, std::memcmp(rows[i].data(), big.data() + i * 8, 6));
  for (int i = 0; i < 3; i++) {
    // In the 8 x 8 result U starts after 64 luma bytes and V after 16 more, both in rows of 4.
    ASSERT_EQ(0, std::memcmp(rows[6 + i].data(), big.data() + 64 + i * 4, 3));
    ASSERT_EQ(0, std::memcmp(rows[9 + i].data(), big.data() + 80 + i * 4, 3));
  }
  // Heights of 1 or 2 mod 4 read only the standard buffer (ASan checks); the
  // luma is the plane scaler's.
  for (int h : {9, 10, 13, 14}) {
    std::vector<uint8_t> s = make(12, h), d(12 * 12 * 3 / 2, 0), ly(12 * 12);
    uint8_t* sp[1] = {s.data()};
    uint8_t* dp[1] = {d.data()};
    zel_resize_yuv420(sp, dp, 12, h, 12, 12);
    zel_resize_alpha_image(s.data(), ly.data(), 12, h, 12, 12);
    EXPECT_EQ(0, std::memcmp(d.data(), ly.data(), ly.size())) << h;
  }
  // Odd widths: the luma is the plane scaler's, the chroma that of the
  // even-width image one column wider with the same chroma planes (whose
  // paired rows are the same bytes). Sizes off multiples of 4 go through
  // the row pointers; the standard buffer bounds every read (ASan).
  struct Odd {
    int sw, sh, dw, dh;
  };
  for (const Odd& c : {Odd{9, 8, 8, 8}, Odd{9, 8, 9, 8}, Odd{13, 10, 7, 5}, Odd{1, 1, 4, 4}, Odd{15, 13, 12, 12},
                       Odd{11, 14, 22, 28}}) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const int cdw = (c.dw + 1) / 2, cdh = (c.dh + 1) / 2;
    std::vector<uint8_t> odd = make(c.sw, c.sh);
    // Widening an odd image by one column keeps its chroma width: 9 and 10 both give 5. The same
    // chroma bytes can therefore be appended unchanged, and both images must yield equal chroma.
    std::vector<uint8_t> even(static_cast<size_t>(c.sw + 1) * c.sh);
    for (int y = 0; y < c.sh; y++) {
      std::memcpy(&even[y * (c.sw + 1)], &odd[y * c.sw], c.sw);
      even[y * (c.sw + 1) + c.sw] = odd[y * c.sw + c.sw - 1];
    }
    even.insert(even.end(), odd.begin() + c.sw * c.sh, odd.end());
    auto run = [&](std::vector<uint8_t>& in, int sw) {
      // Row vectors of exact length let a memory checker catch a write beyond the cropped width.
      // Both paths return luma, U and V packed in that order, so the callers need not know which
      // one ran.
      std::vector<std::vector<uint8_t>> rows(c.dh + 2 * cdh);
      std::vector<uint8_t*> ptrs;
      for (size_t i = 0; i < rows.size(); i++) {
        rows[i].assign(static_cast<int>(i) < c.dh ? c.dw : cdw, 0x42);
        ptrs.push_back(rows[i].data());
      }
      std::vector<uint8_t> whole(static_cast<size_t>(c.dw) * c.dh * 3 / 2, 0x42);
      const bool direct = c.dw % 4 == 0 && c.dh % 4 == 0;
      uint8_t* sp[1] = {in.data()};
      uint8_t* dp[1] = {whole.data()};
      zel_resize_yuv420(sp, direct ? dp : ptrs.data(), sw, c.sh, c.dw, c.dh);
      std::vector<uint8_t> out;
      if (direct) return whole;
      for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
      return out;
    };
    const std::vector<uint8_t> got = run(odd, c.sw), ref = run(even, c.sw + 1);
    // Flat chroma planes of 100 (U) and 200 (V) stay flat, each in its place.
    std::vector<uint8_t> flat = odd;
    const size_t cpl = static_cast<size_t>((c.sw + 1) / 2) * ((c.sh + 1) / 2), yl = static_cast<size_t>(c.sw) * c.sh;
    // 100 and 200 are multiples of 4, so shifting each sample by 2 before adding loses nothing: 4
    // * 25 = 100 and 4 * 50 = 200. Two different values also expose swapped planes or a wrong
    // plane offset.
    std::fill(flat.begin() + yl, flat.begin() + yl + cpl, 100);
    std::fill(flat.begin() + yl + cpl, flat.end(), 200);
    const std::vector<uint8_t> fl = run(flat, c.sw);
    const size_t cout = static_cast<size_t>(cdw) * cdh, lout = static_cast<size_t>(c.dw) * c.dh;
    EXPECT_EQ(std::vector<uint8_t>(fl.begin() + lout, fl.begin() + lout + cout), std::vector<uint8_t>(cout, 100));
    EXPECT_EQ(std::vector<uint8_t>(fl.begin() + lout + cout, fl.end()), std::vector<uint8_t>(cout, 200));
    ASSERT_EQ(got.size(), ref.size());
    // The luma: the top-left dw x dh of the plane scaler's result at the
    // working size (sizes raised to multiples of 4).
    const int rw = (c.dw + 3) / 4 * 4, rh = (c.dh + 3) / 4 * 4;
    std::vector<uint8_t> ly(static_cast<size_t>(rw) * rh);
    zel_resize_alpha_image(odd.data(), ly.data(), c.sw, c.sh, rw, rh);
    const size_t luma = static_cast<size_t>(c.dw) * c.dh;
    for (int y = 0; y < c.dh; y++) ASSERT_EQ(0, std::memcmp(got.data() + y * c.dw, ly.data() + y * rw, c.dw)) << y;
    // Equality with the reference alone would also hold if neither run had written any chroma, so
    // this first rules out the 0x42 fill.
    EXPECT_NE(std::vector<uint8_t>(got.begin() + luma, got.end()), std::vector<uint8_t>(got.size() - luma, 0x42));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + luma, got.end()), std::vector<uint8_t>(ref.begin() + luma, ref.end()));
  }
}

// --- bicubic

int cubic_ref(int p0, int p1, int p2, int p3, int t) {
  // The cubic is p1 + c*t + b*t^2 + a*t^3 with t in 1/65536 steps. Each product is shifted down
  // before the next multiplication, because t * t alone would overflow an int. Negative products
  // round downwards, so regrouping the terms would change results by one.
  const int a = p3 - p2 - p0 + p1, b = p0 - p1 - a, c = p2 - p0;
  const int v = p1 + ((t * c) >> 16) + ((t * ((t * b) >> 16)) >> 16) + ((t * ((t * ((t * a) >> 16)) >> 16)) >> 16);
  // Steep edges overshoot and need the clamp. For 0, 255, 255, 0 at the midpoint, a = 0, b = -255
  // and c = 255, giving 255 + 127 - 64 = 318, which becomes 255.
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

TEST(Bicubic, CubicValues) {
  // Here a and b are 0 and c is 255, so the result is 32768 * 255 >> 16 = 127, rounded down from
  // 127.5.
  EXPECT_EQ(_cubic(0, 0, 255, 255, 32768), 127);
  EXPECT_EQ(_cubic(0, 255, 255, 0, 32768), 255);
  EXPECT_EQ(_cubic(255, 0, 0, 255, 32768), 0);
  // A zero fraction must return the second point whatever the others are. The same-size identity
  // checked later depends on this.
  for (int p = 0; p < 256; p++) ASSERT_EQ(_cubic(17, p, 200, 3, 0), p);
}

// The RGB888 pixel interpolation: each byte the closed form at the fraction
// truncated toward zero.
TEST(Bicubic, PixelInterpolationRgb888) {
  const uint8_t p0[3] = {0, 255, 10}, p1[3] = {0, 0, 90}, p2[3] = {255, 0, 200}, p3[3] = {255, 255, 30};
  // The fractions with decimals tell truncation from rounding: 49151.999 must act as 49151 and
  // 65535.5 as 65535, never reaching 65536.
  for (double t : {0.0, 0.99, 16384.7, 32768.0, 49151.999, 65535.5}) {
    uint8_t out[3] = {1, 2, 3};
    _interpolate_rgb888(p0, p1, p2, p3, t, out);
    const int ti = static_cast<int>(t);
    for (int k = 0; k < 3; k++) EXPECT_EQ(out[k], cubic_ref(p0[k], p1[k], p2[k], p3[k], ti)) << t << " " << k;
  }
}

// The scaler from its description: 16.16 steps, border rule by the table of
// neighbour indices, RGB565 quantised between the passes.
std::vector<uint8_t> bicubic_ref(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, int bytes) {
  auto nb = [](int64_t k, int64_t size, int64_t o[4]) {
    // The tests run in this order because they overlap on tiny images. At size 2, k = 0 is also
    // size - 2, and the first rule gives 0, 0, 1, 2, which the clamp below turns into 0, 0, 1, 1.
    // At size 1 all four indices end up 0.
    if (k == 0) { o[0] = 0; o[1] = 0; o[2] = 1; o[3] = 2; }
    else if (k == size - 2) { o[0] = size - 3; o[1] = size - 2; o[2] = size - 1; o[3] = size - 1; }
    else if (k == size - 1) { o[0] = size - 2; o[1] = size - 1; o[2] = size - 1; o[3] = size - 1; }
    else { o[0] = k - 1; o[1] = k; o[2] = k + 1; o[3] = k + 2; }
    for (int i = 0; i < 4; i++) o[i] = o[i] < 0 ? 0 : o[i] >= size ? size - 1 : o[i];
  };
  auto interp = [&](const int px[4][3], int t, int out[3]) {
    for (int c = 0; c < 3; c++) out[c] = cubic_ref(px[0][c], px[1][c], px[2][c], px[3][c], t);
    // For RGB565 each pass ends with the bits the format can hold. The vertical pass thus works on
    // already reduced values, and keeping full precision between the passes would give different
    // pixels.
    if (bytes == 2) { out[0] &= 0xF8; out[1] &= 0xFC; out[2] &= 0xF8; }
  };
  auto load = [&](int64_t x, int64_t y, int out[3]) {
    const uint8_t* p = src.data() + (y * sw + x) * bytes;
    if (bytes == 2) {
      int v = p[0] | (p[1] << 8);
      out[0] = (v >> 11) << 3; out[1] = ((v >> 5) & 63) << 2; out[2] = (v & 31) << 3;
    } else {
      out[0] = p[0]; out[1] = p[1]; out[2] = p[2];
    }
  };
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * bytes);
  // The step is cut to a whole number of 1/65536ths. For 3 to 9 it is 21845, so column 3 sits at
  // 65535: still source pixel 0 with the largest fraction, not pixel 1. A width of 40000 shifted
  // by 16 exceeds a signed 32-bit int, hence the 64-bit cast.
  const int64_t xs = (static_cast<int64_t>(sw) << 16) / dw, ys = (static_cast<int64_t>(sh) << 16) / dh;
  for (int j = 0; j < dh; j++)
    for (int i = 0; i < dw; i++) {
      const int64_t y = j * ys, x = i * xs;
      int64_t rows[4], cols[4];
      nb(y >> 16, sh, rows);
      nb(x >> 16, sw, cols);
      int mid[4][3];
      // Four source rows are interpolated horizontally first and those four results vertically.
      // The order matters because each pass clamps and rounds.
      for (int r = 0; r < 4; r++) {
        int px[4][3];
        for (int c = 0; c < 4; c++) load(cols[c], rows[r], px[c]);
        interp(px, static_cast<int>(x & 0xFFFF), mid[r]);
      }
      int v[3];
      interp(mid, static_cast<int>(y & 0xFFFF), v);
      uint8_t* o = out.data() + (static_cast<size_t>(j) * dw + i) * bytes;
      if (bytes == 2) {
        int w = ((v[0] >> 3) << 11) | ((v[1] >> 2) << 5) | (v[2] >> 3);
        o[0] = static_cast<uint8_t>(w); o[1] = static_cast<uint8_t>(w >> 8);
      } else {
        o[0] = v[0]; o[1] = v[1]; o[2] = v[2];
      }
    }
  return out;
}

TEST(Bicubic, ScalerMatchesItsDescriptionInsideTheRectangle) {
  pt::Rng rng(23);
  const int sizes[][4] = {{3, 3, 9, 9}, {5, 4, 5, 4}, {8, 6, 16, 6}, {17, 13, 7, 5}, {2, 2, 5, 3}, {1, 1, 3, 3},
                          {40000, 3, 7, 2}};
  for (int fmt : {0, 1})
    for (const auto& s : sizes) {
      const int bytes = fmt == 0 ? 2 : 3;
      std::vector<uint8_t> src(static_cast<size_t>(s[0]) * s[1] * bytes);
      for (auto& b : src) b = static_cast<uint8_t>(rng.next());
      // The image is placed 2 pixels in and 1 row down, with 3 spare pixels to the right and 2
      // spare rows below. A write past any of the four edges then hits the 0xEE fill.
      const int dx = 2, dy = 1, rowLen = (s[2] + dx + 3) * bytes;
      std::vector<std::vector<uint8_t>> rows(s[3] + dy + 2, std::vector<uint8_t>(rowLen, 0xEE));
      std::vector<uint8_t*> ptrs;
      for (auto& r : rows) ptrs.push_back(r.data());
      zel_resize_bicubic(src.data(), ptrs.data(), s[0], s[1], s[2], s[3], dx, dy, fmt);
      const std::vector<uint8_t> want = bicubic_ref(src, s[0], s[1], s[2], s[3], bytes);
      for (int r = 0; r < static_cast<int>(rows.size()); r++)
        for (int i = 0; i < rowLen; i++) {
          // The byte index is turned back into a pixel and a channel. In RGB888, byte 7 is pixel
          // 2, so x = 0, and 7 % 3 = 1 picks green.
          const int x = i / bytes - dx, y = r - dy;
          const bool inside = x >= 0 && x < s[2] && y >= 0 && y < s[3];
          const uint8_t expect = inside ? want[(static_cast<size_t>(y) * s[2] + x) * bytes + i % bytes] : 0xEE;
          ASSERT_EQ(rows[r][i], expect) << s[0] << "x" << s[1] << "->" << s[2] << "x" << s[3] << " fmt " << fmt
                                        << " row " << r << " byte " << i;
        }
      if (s[0] == s[2] && s[1] == s[3]) {
        // At equal sizes the step is exactly 65536, so every fraction is 0 and each pass returns
        // its second point. This compares with the source directly and does not rely on
        // bicubic_ref.
        for (int r = 0; r < s[3]; r++)  // same size is the identity
          ASSERT_EQ(0, std::memcmp(rows[r + dy].data() + dx * bytes, src.data() + r * s[0] * bytes, s[0] * bytes));
      }
    }
  // Unknown formats and empty sizes write nothing.
  std::vector<uint8_t> src(27, 9), row(64, 0xEE);
  // Every row pointer leads to the same buffer, so a write to any row by any of the four calls
  // shows in a single comparison.
  uint8_t* p[8] = {row.data(), row.data(), row.data(), row.data(), row.data(), row.data(), row.data(), row.data()};
  zel_resize_bicubic(src.data(), p, 3, 3, 3, 3, 0, 0, 2);
  zel_resize_bicubic(src.data(), p, 3, 3, 3, 3, 0, 0, -1);
  zel_resize_bicubic(src.data(), p, 3, 3, 0, 3, 0, 0, 1);
  zel_resize_bicubic(src.data(), p, 3, 3, 3, 0, 0, 0, 1);
  EXPECT_EQ(row, std::vector<uint8_t>(64, 0xEE));
}

}  // namespace
