// Inverse DCT kernels against closed forms and a double-precision reference:
// flat DC blocks at every size, accuracy on random blocks, saturation, and
// the coefficients each reduced kernel must ignore.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pelm_jpegdec.h"
#include "support/test_util.h"

namespace {

// The decoder's clamp table: 256 zeros, 0..255, 384 x 255, 384 zeros,
// 0..127; the kernels get the entry 128 past the sample part.
struct RangeTable {
  uint8_t t[1408];
  RangeTable() {
    std::memset(t, 0, sizeof(t));
    for (int i = 0; i < 256; ++i) t[256 + i] = static_cast<uint8_t>(i);
    std::memset(t + 512, 255, 384);
    for (int i = 0; i < 128; ++i) t[1280 + i] = static_cast<uint8_t>(i);
  }
  const uint8_t* entry() const { return t + 256 + 128; }
};
const RangeTable kRange;

struct Size {
  const char* name;
  TELVJ_IdctFn fn;
  int w, h;        // output columns, rows
  bool saturates;  // vector kernels saturate instead of looking up
};

const Size kSizes[] = {
    {"islow", TELVJ_DoIdct_islow, 8, 8, true}, {"4x4", TELVJ_DoIdct_4x4, 4, 4, true},
    {"2x2", TELVJ_DoIdct_2x2, 2, 2, true},     {"1x1", TELVJ_DoIdct_1x1, 1, 1, false},
    {"8x4", TELVJ_DoIdct_8x4, 8, 4, false},    {"4x8", TELVJ_DoIdct_4x8, 4, 8, false},
    {"4x2", TELVJ_DoIdct_4x2, 4, 2, false},    {"2x4", TELVJ_DoIdct_2x4, 2, 4, false},
    {"2x1", TELVJ_DoIdct_2x1, 2, 1, false},    {"1x2", TELVJ_DoIdct_1x2, 1, 2, false},
};

constexpr int kStride = 40;
constexpr int kCol = 5;  // odd output column

struct Out {
  std::vector<uint8_t> buf = std::vector<uint8_t>(kStride * 8, 0xA5);
  uint8_t* rows[8];
  Out() {
    for (int r = 0; r < 8; ++r) rows[r] = buf.data() + r * kStride;
  }
  int at(int r, int c) const { return rows[r][kCol + c]; }
};

Out run(TELVJ_IdctFn fn, const int16_t* quant, const int16_t* coef) {
  Out o;
  fn(kRange.entry(), quant, coef, o.rows, kCol);
  return o;
}

int clamp255(double v) {
  long r = std::lround(v);
  return r < 0 ? 0 : (r > 255 ? 255 : static_cast<int>(r));
}

// Continuous reconstruction of the dequantised block: the 8-point IDCT
// normalisation, sampled at the centres of a w x h grid over the block.
double recon(const int16_t* coef, const int16_t* quant, double x, double y, int nu, int nv) {
  double s = 0;
  for (int v = 0; v < nv; ++v)
    for (int u = 0; u < nu; ++u) {
      double cu = u ? 1.0 : M_SQRT1_2, cv = v ? 1.0 : M_SQRT1_2;
      s += cu * cv * coef[8 * v + u] * quant[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
           std::cos((2 * y + 1) * v * M_PI / 16);
    }
  return s / 4;
}

// Reference sample of a kernel. The accurate and rectangular kernels are
// the N-point transforms of the first w x h coefficients; the published
// reduced 4x4 and 2x2 kernels are box means of the full 8x8 result.
int reference(const Size& k, const int16_t* coef, const int16_t* quant, int r, int c) {
  if (k.fn == TELVJ_DoIdct_4x4 || k.fn == TELVJ_DoIdct_2x2) {
    int f = 8 / k.w;
    double s = 0;
    for (int y = 0; y < f; ++y)
      for (int x = 0; x < f; ++x) s += recon(coef, quant, c * f + x, r * f + y, 8, 8);
    return clamp255(128 + s / (f * f));
  }
  // N-point transform: position (2c + 1) / (2w) of the block = 8-point grid
  // coordinate (2c + 1) * 8 / (2w) - 1/2.
  double x = (2.0 * c + 1) * 8 / (2.0 * k.w) - 0.5;
  double y = (2.0 * r + 1) * 8 / (2.0 * k.h) - 0.5;
  return clamp255(128 + recon(coef, quant, x, y, k.w, k.h));
}

TEST(Idct, DcOnlyGivesFlatRoundedValue) {
  // 128 + (c0 * q0) / 8 rounded half up, clamped.
  const int dcs[] = {0, 1, 3, 4, -4, -5, 100, -100, 1016, -1024, 1020, 2047};
  for (const Size& k : kSizes) {
    for (int dq : dcs) {
      int16_t coef[64] = {}, quant[64];
      for (int i = 0; i < 64; ++i) quant[i] = static_cast<int16_t>(1 + i);
      coef[0] = static_cast<int16_t>(dq);
      Out o = run(k.fn, quant, coef);
      int expect = 128 + static_cast<int>(std::floor((dq + 4) / 8.0));
      expect = expect < 0 ? 0 : (expect > 255 ? 255 : expect);
      for (int r = 0; r < k.h; ++r)
        for (int c = 0; c < k.w; ++c) ASSERT_EQ(o.at(r, c), expect) << k.name << " dc " << dq;
    }
  }
}

TEST(Idct, ExtremeDcSaturates) {
  // A dequantised DC of +-2048 puts the sample at 128 +- 256: 255 or 0 in
  // every kernel, through saturation or the clamp table.
  for (const Size& k : kSizes) {
    for (int sign : {1, -1}) {
      int16_t coef[64] = {}, quant[64];
      for (int i = 0; i < 64; ++i) quant[i] = 16;
      coef[0] = static_cast<int16_t>(sign * 128);
      Out o = run(k.fn, quant, coef);
      for (int r = 0; r < k.h; ++r)
        for (int c = 0; c < k.w; ++c) ASSERT_EQ(o.at(r, c), sign > 0 ? 255 : 0) << k.name;
    }
  }
  // Far beyond the table's range (but with pass-1 values that still fit 16
  // bits) the vector kernels still saturate.
  for (const Size& k : kSizes) {
    if (!k.saturates) continue;
    int16_t coef[64] = {}, quant[64];
    for (int i = 0; i < 64; ++i) quant[i] = 1;
    coef[0] = 8000;
    Out o = run(k.fn, quant, coef);
    for (int r = 0; r < k.h; ++r)
      for (int c = 0; c < k.w; ++c) ASSERT_EQ(o.at(r, c), 255) << k.name;
  }
}

TEST(Idct, CloseToDoublePrecisionReference) {
  pt::Rng rng(77);
  for (const Size& k : kSizes) {
    int worst = 0;
    double sumErr = 0;
    int n = 0;
    for (int iter = 0; iter < 600; ++iter) {
      int16_t coef[64], quant[64];
      for (int i = 0; i < 64; ++i) {
        // Coefficients of natural images shrink with frequency.
        int u = i & 7, v = i >> 3;
        int range = i == 0 ? 60 : 40 / (1 + u + v);
        coef[i] = static_cast<int16_t>(static_cast<int>(rng.below(2 * range + 1)) - range);
        if (rng.below(3) == 0 && i) coef[i] = 0;
        quant[i] = static_cast<int16_t>(1 + rng.below(i == 0 ? 8 : 12));
      }
      Out o = run(k.fn, quant, coef);
      for (int r = 0; r < k.h; ++r)
        for (int c = 0; c < k.w; ++c) {
          int e = std::abs(o.at(r, c) - reference(k, coef, quant, r, c));
          worst = std::max(worst, e);
          sumErr += e;
          ++n;
        }
    }
    // The integer methods round twice: one unit at most, and rarely.
    EXPECT_LE(worst, 1) << k.name;
    EXPECT_LT(sumErr / n, 0.2) << k.name;
  }
}

TEST(Idct, ReducedKernelsIgnoreTheirUnusedCoefficients) {
  pt::Rng rng(5);
  struct Case {
    TELVJ_IdctFn fn;
    int size;
    std::vector<int> ignored;  // row/column indexes without influence
  } cases[] = {{TELVJ_DoIdct_4x4, 4, {4}}, {TELVJ_DoIdct_2x2, 2, {2, 4, 6}}};
  for (const Case& cs : cases) {
    for (int iter = 0; iter < 50; ++iter) {
      int16_t coef[64], quant[64];
      for (int i = 0; i < 64; ++i) {
        coef[i] = static_cast<int16_t>(static_cast<int>(rng.below(201)) - 100);
        quant[i] = static_cast<int16_t>(1 + rng.below(20));
      }
      Out base = run(cs.fn, quant, coef);
      int16_t changed[64];
      std::memcpy(changed, coef, sizeof(changed));
      for (int idx : cs.ignored)
        for (int j = 0; j < 8; ++j) {
          changed[8 * idx + j] = static_cast<int16_t>(static_cast<int>(rng.below(2001)) - 1000);
          changed[8 * j + idx] = static_cast<int16_t>(static_cast<int>(rng.below(2001)) - 1000);
        }
      Out other = run(cs.fn, quant, changed);
      ASSERT_EQ(base.buf, other.buf) << cs.size;
    }
  }
}

// The 3/8 kernel: a fast transform whose rows are outputs 0, 4 and 6 of the
// 8-point column transform of rows 0..3, and whose columns average output
// pairs (0, 1), (3, 4) and (6, 7) of the row transform of columns 0..2.
TEST(Idct, EightToThreeFollowsItsSamplingWithinFastTolerance) {
  pt::Rng rng(31);
  int worst = 0, far = 0, n = 0;
  double sumErr = 0;
  auto clampd = [](double v) { return v < 0 ? 0.0 : (v > 255 ? 255.0 : v); };
  for (int iter = 0; iter < 3000; ++iter) {
    int16_t coef[64] = {}, quant[64];
    for (int i = 0; i < 64; ++i) quant[i] = static_cast<int16_t>(1 + rng.below(8));
    for (int v = 0; v < 4; ++v)
      for (int u = 0; u < 3; ++u) {
        int range = v + u == 0 ? 100 : 60 / (1 + u + v);
        coef[8 * v + u] = static_cast<int16_t>(static_cast<int>(rng.below(2 * range + 1)) - range);
      }
    Out o = run(TELVJ_DoIdct_8to3, quant, coef);
    // A column whose rows 1 and 2 are zero is taken as DC-only.
    for (int u = 0; u < 3; ++u)
      if (coef[8 + u] == 0 && coef[16 + u] == 0) coef[24 + u] = 0;
    const int rowsel[3] = {0, 4, 6};
    const int colsel[3][2] = {{0, 1}, {3, 4}, {6, 7}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Each output is clamped before the pair is averaged.
        double a = clampd(128 + recon(coef, quant, colsel[c][0], rowsel[r], 3, 4));
        double b = clampd(128 + recon(coef, quant, colsel[c][1], rowsel[r], 3, 4));
        double e = std::fabs(o.at(r, c) - (a + b) / 2);
        worst = std::max(worst, static_cast<int>(std::lround(e)));
        if (e > 2.5) ++far;
        sumErr += e;
        ++n;
      }
  }
  // 8-bit constants and truncating shifts: about one unit low, a few more
  // where a column's middle outputs are combined without their odd part.
  EXPECT_LT(sumErr / n, 1.2);
  EXPECT_LT(far, n / 500);
  EXPECT_LE(worst, 8);
}

TEST(Idct, EightToThreeDcAndIgnoredRowThree) {
  int16_t coef[64] = {}, quant[64];
  for (int i = 0; i < 64; ++i) quant[i] = 10;
  coef[0] = 40;  // dequantised 400: 128 + 400 / 8 truncated
  Out flat = run(TELVJ_DoIdct_8to3, quant, coef);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(flat.at(r, c), 178);
  // With rows 1 and 2 of a column zero, row 3 is not looked at.
  coef[24] = 50;
  coef[25] = -30;
  Out same = run(TELVJ_DoIdct_8to3, quant, coef);
  EXPECT_EQ(flat.buf, same.buf);
}

TEST(Idct, KernelsWriteOnlyTheirBlock) {
  pt::Rng rng(9);
  for (const Size& k : kSizes) {
    int16_t coef[64], quant[64];
    for (int i = 0; i < 64; ++i) {
      coef[i] = static_cast<int16_t>(rng.next());
      quant[i] = static_cast<int16_t>(rng.next());
    }
    Out o = run(k.fn, quant, coef);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < kStride; ++c) {
        bool inside = r < k.h && c >= kCol && c < kCol + k.w;
        if (!inside) {
          ASSERT_EQ(o.rows[r][c], 0xA5) << k.name;
        }
      }
  }
}

// ---- Fast (AAN) kernels that nothing in the decoder calls -----------------

// AAN scale factors, 14 fractional bits: 16384 * s(u) * s(v).
int32_t aan_scale(int k) {
  auto sf = [](int i) { return i == 0 ? 1.0 : M_SQRT2 * std::cos(i * M_PI / 16); };
  return static_cast<int32_t>(std::lround(16384 * sf(k >> 3) * sf(k & 7)));
}

// The fast kernels read 32-bit multipliers (12 fractional bits) through the
// table pointer; the vector one reads 16-bit ones with 2 fractional bits.
struct FastTables {
  alignas(16) int32_t m32[64];
  alignas(16) int16_t m16[64];
  explicit FastTables(const int16_t* quant) {
    for (int k = 0; k < 64; ++k) {
      m32[k] = (quant[k] * aan_scale(k)) >> 2;
      m16[k] = static_cast<int16_t>((quant[k] * aan_scale(k) + 2048) >> 12);
    }
  }
  const int16_t* wide() const { return reinterpret_cast<const int16_t*>(m32); }
};

void random_block(pt::Rng& rng, int16_t* coef, int16_t* quant) {
  for (int i = 0; i < 64; ++i) {
    int u = i & 7, v = i >> 3;
    int range = i == 0 ? 60 : 40 / (1 + u + v);
    coef[i] = static_cast<int16_t>(static_cast<int>(rng.below(2 * range + 1)) - range);
    if (rng.below(3) == 0 && i) coef[i] = 0;
    quant[i] = static_cast<int16_t>(1 + rng.below(i == 0 ? 8 : 12));
  }
}

TEST(IdctFast, FullKernelsTrackTheReference) {
  pt::Rng rng(404);
  struct Case {
    const char* name;
    TELVJ_IdctFn fn;
    bool wideTable;
  } cases[] = {{"fast", TELVJ_DoIdct, true},
               {"dither", TELVJ_DoIdctDither, true},
               {"vector fast", TELVJ_DoIdct8By8, false}};
  const Size full{"8x8", nullptr, 8, 8, true};
  for (const Case& c : cases) {
    double sum = 0;
    int worst = 0, n = 0;
    for (int iter = 0; iter < 400; ++iter) {
      int16_t coef[64], quant[64];
      random_block(rng, coef, quant);
      FastTables t(quant);
      Out o = run(c.fn, c.wideTable ? t.wide() : t.m16, coef);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          int e = std::abs(o.at(r, x) - reference(full, coef, quant, r, x));
          worst = std::max(worst, e);
          sum += e;
          ++n;
        }
    }
    // 8-bit (or 16-bit) constants and truncating shifts.
    EXPECT_LT(sum / n, 1.0) << c.name;
    EXPECT_LE(worst, 4) << c.name;
  }
}

TEST(IdctFast, PartialKernelsEqualTheFullOneOnTheirCorner) {
  pt::Rng rng(55);
  struct Case {
    TELVJ_IdctFn fn;
    int nu, nv;  // coefficient columns and rows taken
  } cases[] = {{TELVJ_DoIdct1By2, 1, 2}, {TELVJ_DoIdct2By1, 2, 1}, {TELVJ_DoIdct2By2All, 2, 2},
               {TELVJ_DoIdct2By2, 2, 2}, {TELVJ_DoIdct3By3, 3, 3}, {TELVJ_DoIdct4By4, 4, 4},
               {TELVJ_DoIdct5By5, 5, 5}, {TELVJ_DoIdct6By6, 6, 6}, {TELVJ_DoIdct7By7, 7, 7},
               {TELVJ_DoIdct1By1, 1, 1}};
  for (const Case& c : cases) {
    for (int iter = 0; iter < 100; ++iter) {
      int16_t coef[64], quant[64], corner[64] = {};
      random_block(rng, coef, quant);
      for (int v = 0; v < c.nv; ++v)
        for (int u = 0; u < c.nu; ++u) corner[8 * v + u] = coef[8 * v + u];
      FastTables t(quant);
      Out part = run(c.fn, t.wide(), corner);
      Out full = run(TELVJ_DoIdct, t.wide(), corner);
      ASSERT_EQ(part.buf, full.buf) << c.nu << "x" << c.nv;
    }
  }
}

TEST(IdctFast, ReducedFastKernelsAreFlatOnDc) {
  struct Case {
    const char* name;
    TELVJ_IdctFn fn;
    int w, h;
    bool steps;  // takes 16-bit steps instead of multipliers
  } cases[] = {
      {"2to1", TELVJ_DoIdct_2to1, 4, 4, false},        {"1x1For4x4", TELVJ_DoIdct1x1For4x4, 4, 4, false},
      {"1x2For4x4", TELVJ_DoIdct1x2For4x4, 4, 4, false}, {"2x1For4x4", TELVJ_DoIdct2x1For4x4, 4, 4, false},
      {"2x2For4x4", TELVJ_DoIdct2x2For4x4, 4, 4, false}, {"3x3For4x4", TELVJ_DoIdct3x3For4x4, 4, 4, false},
      {"4x4For4x4", TELVJ_DoIdct4x4For4x4, 4, 4, true},  {"4to1_CBCR", TELVJ_DoIdct_4to1_CBCR, 2, 1, false},
      {"4to1", TELVJ_DoIdct_4to1, 2, 2, true},           {"Prog4to1", TELVJ_DoProgIdct_4to1, 2, 2, false},
      {"8to1", TELVJ_DoIdct_8to1, 1, 1, false},          {"1x1", TELVJ_DoIdct1x1, 1, 1, false},
      {"fast", TELVJ_DoIdct, 8, 8, false},
  };
  for (const Case& c : cases) {
    for (int dc : {-96, -9, 0, 17, 80}) {
      int16_t coef[64] = {}, quant[64];
      for (int i = 0; i < 64; ++i) quant[i] = 4;
      coef[0] = static_cast<int16_t>(dc);
      FastTables t(quant);
      Out o = run(c.fn, c.steps ? quant : t.wide(), coef);
      // The fast kernels truncate (c0 * q0) / 8; the accurate ones round.
      int expect = c.steps ? 128 + static_cast<int>(std::floor((4 * dc + 4) / 8.0))
                           : 128 + static_cast<int>(std::floor(4 * dc / 8.0));
      for (int r = 0; r < c.h; ++r)
        for (int x = 0; x < c.w; ++x) ASSERT_EQ(o.at(r, x), expect) << c.name << " dc " << dc;
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < kStride; ++x)
          if (r >= c.h || x < kCol || x >= kCol + c.w) {
            ASSERT_EQ(o.rows[r][x], 0xA5) << c.name;
          }
    }
  }
}

}  // namespace
