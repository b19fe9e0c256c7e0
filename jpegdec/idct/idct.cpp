// jpegdec/idct/idct.cpp — the live inverse DCTs (8x8 accurate, 4x4, 2x2, 1x1, 3/8
// and the six rectangular one-pass sizes) and the slot tables that
// TELVJ_InitUpsampler copies into the decoder state.
#include <cstring>

#include "jpegdec/idct/idct_internal.h"
#include "jpegdec/jpegdec.h"
#include "simd/idct.h"

using namespace telvj_idct;

// ---- Vector kernels: the wrappers only drop the clamp table ---------------

void TELVJ_DoIdct_islow(const uint8_t*, const int16_t* dctTable, const int16_t* block,
                        uint8_t** outRows, uint32_t outCol) {
  // rangeLimit goes unused here, so fitting results to the sample range is left to the vector
  // kernel, unlike the scalar kernels below that end in lookup.
  PELM_IDCT_ISLOW(dctTable, block, outRows, outCol);
}

void TELVJ_DoIdct_4x4(const uint8_t*, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  PELM_IDCT_4X4(dctTable, block, outRows, outCol);
}

void TELVJ_DoIdct_2x2(const uint8_t*, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  PELM_IDCT_2X2(dctTable, block, outRows, outCol);
}

// ---- 1x1 ------------------------------------------------------------------

void TELVJ_DoIdct_1x1(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // The DC term is eight times the block mean, so the descale is a shift by 3, and adding 4 first
  // rounds to nearest. A dequantised DC of 80 gives (80 + 4) >> 3 = 10.
  int64_t dc = dequant(block, dctTable, 0);
  outRows[0][outCol] = lookup(rangeLimit, sr(dc + 4, 3));
}

// ---- 3x3 at 3/8 -------------------------------------------------------------

void TELVJ_DoIdct_8to3(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                       uint8_t** outRows, uint32_t outCol) {
  // The callers hand every kernel 16-bit steps; the fast arithmetic wants
  // step x AAN scale >> 2 (12 fractional bits), so the multipliers of the
  // twelve positions read are formed here.
  auto coef = [&](int k) -> int64_t {
    // The product of step and scale has 14 fractional bits and the >> 2 leaves 12. The shift by 10
    // below then leaves 2, which the row pass removes. With step 16, scale 1.0 and coefficient 5,
    // m is 65536 and the result is 320, that is 80 with two fractional bits.
    int64_t m = (int64_t{dctTable[k]} * kAanScales[k]) >> 2;
    return sr(int64_t{block[k]} * m, 10);
  };
  // Indexed [output row][coefficient column]; values keep the two fractional bits from coef until
  // the final shift by 5.
  int64_t ws[3][3];
  for (int c = 0; c < 3; ++c) {
    if (block[8 + c] == 0 && block[16 + c] == 0) {
      // Row 3 is not examined: outputs 0, 4 and 6 of a DC-only column.
      int64_t x0 = coef(c);
      ws[0][c] = ws[1][c] = ws[2][c] = x0;
      continue;
    }
    // This is the 8-point butterfly of aan8 with inputs 4 to 7 taken as zero, cut down to three of
    // its outputs: ws[0] is output 0, ws[1] output 4 and ws[2] output 6. Here t matches its t6 and
    // u its t4, so a change to the constants or signs in one place has to be made in the other.
    int64_t x0 = coef(c), x1 = coef(8 + c), x2 = coef(16 + c), x3 = coef(24 + c);
    int64_t d = x1 - x3;
    int64_t z5 = mul8(d, 473);
    int64_t t = z5 + mul8(x3, 669) - (x1 + x3);
    int64_t u = mul8(x1, 277) - z5 + mul8(d, 362) - t;
    int64_t v = mul8(x2, 362) - x2;
    ws[0][c] = wrap32(x0 + x2 + x1 + x3);
    ws[1][c] = wrap32((x0 - x2) + u);
    ws[2][c] = wrap32(x0 + v - t);
  }
  // The shift of 5 removes the two fractional bits and the transform's factor of 8 together. No
  // rounding term is added, so 335 gives 10 just as 320 does.
  auto L = [&](int64_t x) -> int32_t { return lookup(rangeLimit, sr(x, 5)); };
  for (int r = 0; r < 3; ++r) {
    int64_t a = ws[r][0], b = ws[r][1], c = ws[r][2];
    uint8_t* out = outRows[r] + outCol;
    // With b and c zero, T and U are zero too and each formula below reduces to L(a), so the
    // shortcut changes no output.
    if (b == 0 && c == 0) {
      uint8_t s = static_cast<uint8_t>(L(a));
      out[0] = out[1] = out[2] = s;
      continue;
    }
    // T and U are the even and odd terms of an 8-point row whose inputs 3 to 7 are zero. Columns
    // pick single points, but rows average neighbouring pairs: 0 with 1, 3 with 4, and 6 with 7.
    int64_t T = mul8(c, 362) - c;
    int64_t U = mul8(b, 473) - b;
    // Each sample is clamped before averaging, and the halving truncates: 100 and 103 give 101.
    out[0] = static_cast<uint8_t>((L(a + b + c) + L(a + T + U)) >> 1);
    // Points 3 and 4 are a - c minus and plus the same odd term, which cancels in their mean, so a
    // single lookup is enough.
    out[1] = static_cast<uint8_t>(L(a - c));
    out[2] = static_cast<uint8_t>((L(a + T - U) + L(a + c - b)) >> 1);
  }
}

// ---- Rectangular one-pass sizes ---------------------------------------------

void TELVJ_DoIdct_8x4(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // Four output rows of eight samples: a 4-point pass runs down all eight columns using
  // coefficient rows 0 to 3, then an 8-point pass runs along each row.
  int64_t ws[4][8];
  for (int c = 0; c < 8; ++c) {
    int64_t r0 = dequant(block, dctTable, c), r1 = dequant(block, dctTable, 8 + c);
    int64_t r2 = dequant(block, dctTable, 16 + c), r3 = dequant(block, dctTable, 24 + c);
    // The shift by 2 gives the even part the same two extra fractional bits that the odd part
    // keeps by shifting its 13-bit products down by 11 rather than 13.
    int64_t s0 = sl(r0 + r2, 2), s2 = sl(r0 - r2, 2);
    // z1 is shared by both odd outputs, so adding 1024, half of 1 << 11, once here rounds e0 and
    // e2 alike.
    int64_t z1 = (r1 + r3) * F_0_541 + 1024;
    int64_t e0 = sr(z1 + r1 * F_0_765, 11);
    int64_t e2 = sr(z1 - r3 * F_1_847, 11);
    ws[0][c] = wrap32(s0 + e0);
    ws[3][c] = wrap32(s0 - e0);
    ws[1][c] = wrap32(s2 + e2);
    ws[2][c] = wrap32(s2 - e2);
  }
  for (int r = 0; r < 4; ++r) {
    int64_t o[8];
    // The bias of 16 rounds the shift by 18 below, which drops 13 constant bits, 2 bits from the
    // first pass and 3 for the factor of 8. A column value of 320 gives (320 + 16) >> 5 = 10.
    e8_wide(ws[r], 16, o);
    uint8_t* out = outRows[r] + outCol;
    for (int c = 0; c < 8; ++c) out[c] = lookup(rangeLimit, sr(o[c], 18));
  }
}

void TELVJ_DoIdct_4x8(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // Eight output rows of four samples: 8-point columns over coefficient columns 0 to 3, then
  // 4-point rows.
  int64_t ws[8][4];
  for (int c = 0; c < 4; ++c) {
    int64_t w[8];
    bool acZero = true;
    for (int r = 0; r < 8; ++r) {
      w[r] = dequant(block, dctTable, 8 * r + c);
      // The raw coefficient is tested, not the product, and row 0 is left out because the DC term
      // alone still allows the shortcut.
      if (r > 0 && block[8 * r + c] != 0) acZero = false;
    }
    if (acZero) {
      // Matches the full path for a DC-only column: there the DC is scaled by 1 << 13, rounded
      // with 1024 and shifted down by 11, which also leaves four times the DC.
      int64_t dc = sl(w[0], 2);
      for (int r = 0; r < 8; ++r) ws[r][c] = dc;
      continue;
    }
    int64_t o[8];
    // Here the rounding term is 1024, half of the 1 << 11 dropped on the next line; the row pass
    // uses a bias of 16 before scaling instead.
    e8_wide_rounded(w, 1024, o);
    for (int r = 0; r < 8; ++r) ws[r][c] = sr(o[r], 11);
  }
  for (int r = 0; r < 8; ++r) {
    int64_t o[4];
    e4_wide(ws[r], 16, o);
    uint8_t* out = outRows[r] + outCol;
    for (int c = 0; c < 4; ++c) out[c] = lookup(rangeLimit, sr(o[c], 18));
  }
}

void TELVJ_DoIdct_4x2(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // Two output rows of four samples. The 2-point column pass is a plain sum and difference that
  // adds no fractional bits, so the row pass shifts by 16 rather than 18 and its bias is 4 rather
  // than 16.
  int64_t ws[2][4];
  for (int c = 0; c < 4; ++c) {
    int64_t r0 = dequant(block, dctTable, c), r1 = dequant(block, dctTable, 8 + c);
    ws[0][c] = wrap32(r0 + r1);
    ws[1][c] = wrap32(r0 - r1);
  }
  for (int r = 0; r < 2; ++r) {
    int64_t o[4];
    e4_wide(ws[r], 4, o);
    uint8_t* out = outRows[r] + outCol;
    for (int c = 0; c < 4; ++c) out[c] = lookup(rangeLimit, sr(o[c], 16));
  }
}

void TELVJ_DoIdct_2x4(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  int64_t ws[4][2];
  for (int c = 0; c < 2; ++c) {
    int64_t w[4];
    for (int r = 0; r < 4; ++r) w[r] = dequant(block, dctTable, 8 * r + c);
    int64_t o[4];
    // No bias and no descale in this pass: the values keep their 13 constant bits, and rounding
    // happens once, in the row loop.
    e4_wide(w, 0, o);
    for (int r = 0; r < 4; ++r) ws[r][c] = o[r];
  }
  for (int r = 0; r < 4; ++r) {
    // 32768 is half of 1 << 16. Adding it to w0 alone rounds both the sum and the difference. A DC
    // of 80 arrives as 655360 and comes out as 10.
    int64_t w0 = ws[r][0] + 32768, w1 = ws[r][1];
    outRows[r][outCol] = lookup(rangeLimit, sr(w0 + w1, 16));
    outRows[r][outCol + 1] = lookup(rangeLimit, sr(w0 - w1, 16));
  }
}

void TELVJ_DoIdct_2x1(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // The rounding 4 sits in dc, so it reaches both outputs. With a DC of 80 and an AC of 16 the
  // samples before lookup are 100 >> 3 = 12 and 68 >> 3 = 8.
  int64_t dc = dequant(block, dctTable, 0) + 4, ac = dequant(block, dctTable, 1);
  outRows[0][outCol] = lookup(rangeLimit, sr(dc + ac, 3));
  outRows[0][outCol + 1] = lookup(rangeLimit, sr(dc - ac, 3));
}

void TELVJ_DoIdct_1x2(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // Index 8 is the first coefficient of the second row, the lowest vertical frequency, so the two
  // samples go to two output rows and outRows needs two valid entries.
  int64_t dc = dequant(block, dctTable, 0) + 4, ac = dequant(block, dctTable, 8);
  outRows[0][outCol] = lookup(rangeLimit, sr(dc + ac, 3));
  outRows[1][outCol] = lookup(rangeLimit, sr(dc - ac, 3));
}

// ---- Slot tables --------------------------------------------------------------

#define TELVJ_ISLOW_X29                                                                       \
  TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow,             \
      TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow,         \
      TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow,         \
      TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow,         \
      TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow,         \
      TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow,         \
      TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow, TELVJ_DoIdct_islow,         \
      TELVJ_DoIdct_islow

// Every full-size position takes the accurate 8x8 kernel.
TELVJ_IdctFn pIDctFunc[29] = {TELVJ_ISLOW_X29};
// Same contents as pIDctFunc, but a separate writable array. The macro has to supply 29 entries; a
// shorter list would still compile and leave null pointers at the end.
TELVJ_IdctFn pIDctFuncIslow[29] = {TELVJ_ISLOW_X29};
#undef TELVJ_ISLOW_X29

// 1/2 scale: entries 0..5 are never indexed by position; slot 6 is called.
TELVJ_IdctFn pIDctResizeFunc[7] = {TELVJ_DoIdct_1x1,  TELVJ_DoIdct_2x2,  TELVJ_DoIdct_2x2,
                                   TELVJ_DoIdct_8to3, TELVJ_DoIdct_8to3, TELVJ_DoIdct_8to3,
                                   TELVJ_DoIdct_4x4};
// Each slot holds the same kernel, so the choice does not depend on the index; a block yields 2x2
// samples whichever slot is used.
TELVJ_IdctFn pIDctResizeFunc4to1[7] = {TELVJ_DoIdct_2x2, TELVJ_DoIdct_2x2, TELVJ_DoIdct_2x2,
                                       TELVJ_DoIdct_2x2, TELVJ_DoIdct_2x2, TELVJ_DoIdct_2x2,
                                       TELVJ_DoIdct_2x2};
// One sample per block, taken from the DC coefficient alone, whichever slot is called.
TELVJ_IdctFn pIDctResizeFunc8to1[7] = {TELVJ_DoIdct_1x1, TELVJ_DoIdct_1x1, TELVJ_DoIdct_1x1,
                                       TELVJ_DoIdct_1x1, TELVJ_DoIdct_1x1, TELVJ_DoIdct_1x1,
                                       TELVJ_DoIdct_1x1};
// Three by three samples per block in each slot, where pIDctResizeFunc has this kernel in slots 3
// to 5 alone.
TELVJ_IdctFn pIDctResizeFunc8to3[7] = {TELVJ_DoIdct_8to3, TELVJ_DoIdct_8to3, TELVJ_DoIdct_8to3,
                                       TELVJ_DoIdct_8to3, TELVJ_DoIdct_8to3, TELVJ_DoIdct_8to3,
                                       TELVJ_DoIdct_8to3};
// Unlike pIDctResizeFunc, each slot here holds the 4x4 kernel, so indexing by position gives the
// same output size throughout.
TELVJ_IdctFn pIDctResizeFunc2to1[7] = {TELVJ_DoIdct_4x4, TELVJ_DoIdct_4x4, TELVJ_DoIdct_4x4,
                                       TELVJ_DoIdct_4x4, TELVJ_DoIdct_4x4, TELVJ_DoIdct_4x4,
                                       TELVJ_DoIdct_4x4};

// By log2 of the scale, for the progressive rows.
const TELVJ_IdctFn telvj_idct::kIdctByScale[4] = {TELVJ_DoIdct_islow, TELVJ_DoIdct_4x4, TELVJ_DoIdct_2x2,
                                      TELVJ_DoIdct_1x1};
