// Encoder kernels: the portable and NEON versions give the same bytes on
// random input (widths 1..67 for the row converters); the portable ones
// match a floating-point DCT, the documented fixed-point rules and the
// coder's bit counts and value bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "jpegdec/natural_order.h"
#include "simd/fdct.h"
#include "simd/huff_prep.h"
#include "simd/rgb_ycc.h"
#include "support/test_util.h"

namespace {

void random_block(pt::Rng* rng, uint8_t* px, int kind) {
  for (int i = 0; i < 64; i++) {
    switch (kind) {
      case 0: px[i] = static_cast<uint8_t>(rng->below(256)); break;
      case 1: px[i] = rng->below(2) ? 255 : 0; break;            // extremes
      case 2: px[i] = static_cast<uint8_t>(((i & 7) ^ (i >> 3)) & 1 ? 255 : 0); break;  // checkerboard
      default: px[i] = static_cast<uint8_t>(100 + rng->below(8)); break;
    }
  }
}

void load_c(const uint8_t* px, int16_t* work) {
  const uint8_t* rows[8];
  for (int k = 0; k < 8; k++) rows[k] = px + 8 * k;
  fdct_load_shift_c(rows, 0, work);
}

void make_divisors(int q, uint16_t* div) {
  // Same derivation as the encoder's tables, for one value everywhere.
  const uint16_t d = static_cast<uint16_t>(q * 8);
  int r = 0;
  for (uint16_t v = d; v; v >>= 1) r++;
  r += 15;
  uint32_t fq = (1u << r) / d, fr = (1u << r) % d, c = d >> 1;
  if (fr == 0) { fq >>= 1; r--; } else if (fr <= c) c++; else fq++;
  for (int i = 0; i < 64; i++) {
    div[i] = static_cast<uint16_t>(fq);
    div[64 + i] = static_cast<uint16_t>(c);
    div[128 + i] = static_cast<uint16_t>(r <= 16 ? 0 : 1u << (32 - r));
    div[192 + i] = static_cast<uint16_t>(r - 16);
  }
}

}  // namespace

TEST(SimdEnc, FdctMatchesFloatingPointWithinRounding) {
  pt::Rng rng(7);
  for (int t = 0; t < 400; t++) {
    uint8_t px[64];
    random_block(&rng, px, t % 4);
    int16_t work[64];
    load_c(px, work);
    fdct_islow_c(work);
    for (int v = 0; v < 8; v++)
      for (int u = 0; u < 8; u++) {
        double s = 0;
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++)
            s += (px[8 * y + x] - 128.0) * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        const double cu = u ? 1 : 1 / std::sqrt(2.0), cv = v ? 1 : 1 / std::sqrt(2.0);
        const double ref = 8 * 0.25 * cu * cv * s;  // the kernel yields 8x the coefficient
        ASSERT_NEAR(work[8 * v + u], ref, 3.0) << "block " << t << " coef " << 8 * v + u;
      }
  }
}

TEST(SimdEnc, FdctFlatBlocks) {
  uint8_t px[64];
  int16_t work[64];
  memset(px, 128, 64);
  load_c(px, work);
  fdct_islow_c(work);
  for (int i = 0; i < 64; i++) EXPECT_EQ(work[i], 0);
  memset(px, 0, 64);
  load_c(px, work);
  fdct_islow_c(work);
  EXPECT_EQ(work[0], -8192);
  for (int i = 1; i < 64; i++) EXPECT_EQ(work[i], 0);
}

TEST(SimdEnc, FdctPassTwoFloorsOutputsZeroAndFour) {
  // One sample of 127 (level-shifted -1) at the top left: pass 1 leaves -6
  // in row 0, column 1 (D(-11363) with 11 bits) and zeros below it, so the
  // column pass sees a sum of -6: outputs 0 and 4 take -6 >> 2 = -2 (floor,
  // where rounding would give -1); the rounded outputs are unaffected.
  uint8_t px[64];
  memset(px, 128, 64);
  px[0] = 127;
  int16_t work[64];
  load_c(px, work);
  fdct_islow_c(work);
  EXPECT_EQ(work[1], -2);       // row 0, column 1
  EXPECT_EQ(work[32 + 1], -2);  // row 4, column 1
  const FdctKernels* k = fdct_kernels();
  int16_t fast[64];
  const uint8_t* rows[8];
  for (int r = 0; r < 8; r++) rows[r] = px + 8 * r;
  k->load(rows, 0, fast);
  k->fdct(fast);
  EXPECT_EQ(0, memcmp(work, fast, sizeof work));
}

TEST(SimdEnc, QuantiserRoundsHalfUpInMagnitude) {
  uint16_t div[256];
  make_divisors(2, div);  // divisor 16
  int16_t work[64] = {}, out[64];
  work[0] = 8; work[1] = -8; work[2] = 7; work[3] = -7; work[4] = 24; work[5] = -24; work[6] = 23;
  work[7] = 32767; work[8] = -32768;
  fdct_quantize_c(out, div, work);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 2);
  EXPECT_EQ(out[5], -2);
  EXPECT_EQ(out[6], 1);
  EXPECT_EQ(out[7], 2048);
  EXPECT_EQ(out[8], -2048);
  // Against the exact rule round(|x| / 16) for every value within range.
  for (int q : {1, 2, 3, 7, 16, 99, 255}) {
    make_divisors(q, div);
    for (int x = -4095 * 8; x <= 4095 * 8; x += 7) {
      int16_t w1[64] = {}, o1[64];
      w1[0] = static_cast<int16_t>(x);
      fdct_quantize_c(o1, div, w1);
      const int mag = (std::abs(x) + 4 * q) / (8 * q);
      ASSERT_EQ(o1[0], x < 0 ? -mag : mag) << "q " << q << " x " << x;
    }
  }
}

TEST(SimdEnc, RequantiseMultipliesByEightFirst) {
  uint16_t div[256];
  make_divisors(5, div);
  int16_t in[64], a[64], b[64], scaled[64];
  pt::Rng rng(11);
  for (int i = 0; i < 64; i++) {
    in[i] = static_cast<int16_t>(static_cast<int>(rng.below(8191)) - 4095);
    scaled[i] = static_cast<int16_t>(in[i] * 8);
  }
  fdct_requantize8_c(a, div, in);
  fdct_quantize_c(b, div, scaled);
  EXPECT_EQ(0, memcmp(a, b, sizeof a));
}

TEST(SimdEnc, BlockKernelsPortableEqualsNeon) {
  const FdctKernels* k = fdct_kernels();
  pt::Rng rng(5);
  std::vector<uint8_t> plane(8 * 80);
  for (int t = 0; t < 3000; t++) {
    for (auto& v : plane) v = static_cast<uint8_t>(t % 3 == 0 ? (rng.below(2) ? 255 : 0) : rng.below(256));
    const uint8_t* rows[8];
    for (int r = 0; r < 8; r++) rows[r] = plane.data() + 80 * r;
    const uint32_t col = rng.below(72);
    int16_t wc[64], wn[64];
    fdct_load_shift_c(rows, col, wc);
    k->load(rows, col, wn);
    ASSERT_EQ(0, memcmp(wc, wn, sizeof wc));
    fdct_islow_c(wc);
    k->fdct(wn);
    ASSERT_EQ(0, memcmp(wc, wn, sizeof wc)) << "block " << t;
    uint16_t div[256];
    make_divisors(1 + static_cast<int>(rng.below(255)), div);
    int16_t qc[64], qn[64];
    fdct_quantize_c(qc, div, wc);
    k->quantize(qn, div, wn);
    ASSERT_EQ(0, memcmp(qc, qn, sizeof qc));
    // The one-step kernels give the three steps' result.
    int16_t bc[64], bn[64];
    fdct_block_c(rows, col, div, bc);
    k->block(rows, col, div, bn);
    ASSERT_EQ(0, memcmp(qc, bc, sizeof qc)) << "block " << t;
    ASSERT_EQ(0, memcmp(qc, bn, sizeof qc)) << "block " << t;
    int16_t coef[64];
    for (int i = 0; i < 64; i++) coef[i] = static_cast<int16_t>(static_cast<int>(rng.below(8191)) - 4095);
    fdct_requantize8_c(qc, div, coef);
    k->requantize8(qn, div, coef);
    ASSERT_EQ(0, memcmp(qc, qn, sizeof qc));
  }
}

// The coder's prepared block: bit counts, value bits and mask from their
// definitions, and the NEON version's bytes equal the portable ones, on
// blocks from empty to dense, with values at and beyond the codable range.
TEST(SimdEnc, HuffPreparePortableEqualsDefinitionAndNeon) {
  pt::Rng rng(13);
  const int16_t edges[] = {0, 1, -1, 2, -2, 1023, -1023, 1024, -1024, 4095, -4096, 32767, -32768};
  for (int t = 0; t < 4000; t++) {
    int16_t blk[64] = {};
    const uint32_t density = t % 5 == 0 ? 0 : 1 + rng.below(64);
    const int32_t range = t % 3 == 0 ? 3 : t % 3 == 1 ? 300 : 32767;
    for (int i = 0; i < 64; i++) {
      if (rng.below(64) >= density) continue;
      blk[i] = t % 7 == 6 ? edges[rng.below(sizeof edges / sizeof edges[0])]
                          : static_cast<int16_t>(static_cast<int32_t>(rng.below(2 * range + 1)) - range);
    }
    HuffPrepBlock c;
    memset(&c, 0xA5, sizeof c);
    huff_prepare_c(blk, &c);
    uint32_t mask[2] = {0, 0};
    for (int k = 0; k < 64; k++) {
      const int n = kNaturalOrder[k];
      const int32_t x = blk[n] > 1023 ? 1023 : (blk[n] < -1023 ? -1023 : blk[n]);
      int size = 0;
      for (int32_t m = x < 0 ? -x : x; m; m >>= 1) size++;
      ASSERT_EQ(c.size[k], size) << "block " << t << " position " << k;
      ASSERT_EQ(c.offset[k], 2 * n);
      const uint32_t bits = static_cast<uint32_t>(x < 0 ? x - 1 : x) & ((1u << size) - 1);
      ASSERT_EQ(c.bits[n], bits) << "block " << t << " index " << n;
      if (x) mask[k / 32] |= 1u << (31 - k % 32);
    }
    ASSERT_EQ(c.mask[0], mask[0]) << "block " << t;
    ASSERT_EQ(c.mask[1], mask[1]) << "block " << t;
#if defined(__ARM_NEON)
    HuffPrepBlock v;
    memset(&v, 0x5A, sizeof v);
    huff_prepare_neon(blk, &v);
    ASSERT_EQ(0, memcmp(c.bits, v.bits, sizeof c.bits)) << "block " << t;
    ASSERT_EQ(0, memcmp(c.size, v.size, sizeof c.size)) << "block " << t;
    ASSERT_EQ(0, memcmp(c.offset, v.offset, sizeof c.offset)) << "block " << t;
    ASSERT_EQ(0, memcmp(c.mask, v.mask, sizeof c.mask)) << "block " << t;
#endif
  }
}

TEST(SimdEnc, RowConvertersPortableEqualsNeonForAllWidths) {
  pt::Rng rng(9);
  // 0: RGBX, 1: BGRX, 2: ARGB (the RGBX converter one byte in).
  for (int order = 0; order < 3; order++) {
    const bool bgr = order == 1;
    const RgbYccRowsFn fast = order == 2 ? xrgb_ycc_rows_fn() : bgr ? bgrx_ycc_rows_fn() : rgbx_ycc_rows_fn();
    const RgbYccRowsFn portable =
        order == 2 ? neon_xrgb_ycc_convert_c : bgr ? neon_bgrx_ycc_convert_c : neon_rgbx_ycc_convert_c;
    for (uint32_t w = 1; w <= 67; w++) {
      // Exactly the row: a read past it shows under the sanitizers.
      std::vector<uint8_t> src(4 * w);
      for (auto& v : src) v = static_cast<uint8_t>(rng.below(256));
      if (w % 5 == 0)
        for (auto& v : src) v = rng.below(2) ? 255 : 0;
      // Output rows carry guard bytes: nothing past width may change.
      std::vector<uint8_t> a(3 * (w + 16), 0xA5), b(3 * (w + 16), 0xA5);
      uint8_t* ra[3] = {a.data(), a.data() + w + 16, a.data() + 2 * (w + 16)};
      uint8_t* rb[3] = {b.data(), b.data() + w + 16, b.data() + 2 * (w + 16)};
      uint8_t** ta[3] = {&ra[0], &ra[1], &ra[2]};
      uint8_t** tb[3] = {&rb[0], &rb[1], &rb[2]};
      const uint8_t* s = src.data();
      portable(w, &s, ta, 0, 1);
      fast(w, &s, tb, 0, 1);
      ASSERT_EQ(a, b) << "order " << order << " width " << w;
      for (int c = 0; c < 3; c++)
        for (uint32_t i = w; i < w + 16; i++) ASSERT_EQ(a[c * (w + 16) + i], 0xA5);
      // Spot-check the weights on the first pixel.
      const int R = src[order == 2 ? 1 : bgr ? 2 : 0], G = src[order == 2 ? 2 : 1], B = src[order == 2 ? 3 : bgr ? 0 : 2];
      EXPECT_EQ(a[0], (19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
      EXPECT_EQ(a[w + 16], (8421375 - 11059 * R - 21709 * G + 32768 * B) >> 16);
      EXPECT_EQ(a[2 * (w + 16)], (8421375 + 32768 * R - 27439 * G - 5329 * B) >> 16);
      // And the last one, which the ARGB form converts from a copy.
      const uint8_t* l = &src[4 * (w - 1)];
      const int lR = l[order == 2 ? 1 : bgr ? 2 : 0], lG = l[order == 2 ? 2 : 1], lB = l[order == 2 ? 3 : bgr ? 0 : 2];
      EXPECT_EQ(a[w - 1], (19595 * lR + 38470 * lG + 7471 * lB + 32768) >> 16) << order << " " << w;
    }
  }
}

TEST(SimdEnc, ChromaHalvingPortableAndNeonAgree) {
  pt::Rng rng(29);
  for (uint32_t half = 0; half <= 67; half++)
    for (int pair = 0; pair < 2; pair++) {
      std::vector<uint8_t> a(2 * half + 1), b(2 * half + 1);
      for (auto& v : a) v = static_cast<uint8_t>(rng.below(256));
      for (auto& v : b) v = static_cast<uint8_t>(rng.below(256));
      std::vector<uint8_t> want(half + 1, 0xEE), got(half + 1, 0xEE);
      for (uint32_t j = 0; j < half; j++)  // the closed form
        want[j] = pair ? static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2)
                       : static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + 1) >> 1);
      chroma_halve_row_c(a.data(), pair ? b.data() : nullptr, got.data(), half);
      ASSERT_EQ(got, want) << half;
      // In place, as the encoder calls it, through the kernel of this build.
      std::vector<uint8_t> inplace = a;
      chroma_halve_row_fn()(inplace.data(), pair ? b.data() : nullptr, inplace.data(), half);
      ASSERT_EQ(0, std::memcmp(inplace.data(), want.data(), half)) << half;
#if defined(__ARM_NEON)
      std::vector<uint8_t> neon(half + 1, 0xEE);
      chroma_halve_row_neon(a.data(), pair ? b.data() : nullptr, neon.data(), half);
      ASSERT_EQ(neon, want) << half;
#endif
    }
}
