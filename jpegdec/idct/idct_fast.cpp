// jpegdec/idct/idct_fast.cpp — the fast (AAN) inverse DCT family that the library
// exports without calling: 8x8 with and without ordered dither, shortcuts
// for blocks with few coefficients, and reduced 4x4, 2x2, 2x1, 1x1 forms.
#include <atomic>
#include <cstring>

#include "jpegdec/idct/idct_internal.h"
#include "simd/idct.h"

using namespace telvj_idct;

namespace {

// The fast kernels take 64 32-bit multipliers (step x AAN scale >> 2, 12
// fractional bits) through the table pointer.
void load_multipliers(const int16_t* table, int32_t m[64]) {
  // The pointer type says 16-bit, but 256 bytes are read, so the caller's table must hold 64
  // 32-bit values; a table of 64 16-bit steps would be read past its end. Copying also avoids
  // reading through a wrongly typed or misaligned pointer.
  std::memcpy(m, table, 64 * sizeof(int32_t));
}

// 8-point fast IDCT with 8-bit constants; outputs keep the input scale.
void aan8(const int64_t in[8], int64_t out[8]) {
  // Even half, from inputs 0, 2, 4 and 6. The constant 362 is about 1.414 times 256. With only
  // in[0] set, the four sums t0 to t3 all equal it and the odd half is zero, so all eight outputs
  // equal in[0].
  int64_t tmp10 = in[0] + in[4], tmp11 = in[0] - in[4];
  int64_t tmp13 = in[2] + in[6];
  int64_t tmp12 = mul8(in[2] - in[6], 362) - tmp13;
  int64_t t0 = tmp10 + tmp13, t3 = tmp10 - tmp13, t1 = tmp11 + tmp12, t2 = tmp11 - tmp12;

  // Odd half, from inputs 1, 3, 5 and 7. z5 is a product shared by o10 and o12, which saves a
  // multiplication.
  int64_t z13 = in[5] + in[3], z10 = in[5] - in[3];
  int64_t z11 = in[1] + in[7], z12 = in[1] - in[7];
  int64_t t7 = z11 + z13;
  int64_t o11 = mul8(z11 - z13, 362);
  int64_t z5 = mul8(z10 + z12, 473);
  int64_t o10 = mul8(z12, 277) - z5;
  int64_t o12 = mul8(z10, -669) + z5;
  // The order matters: t5 needs t6, and t4 needs t5.
  int64_t t6 = o12 - t7, t5 = o11 - t6, t4 = o10 + t5;

  out[0] = wrap32(t0 + t7);
  out[7] = wrap32(t0 - t7);
  out[1] = wrap32(t1 + t6);
  out[6] = wrap32(t1 - t6);
  out[2] = wrap32(t2 + t5);
  out[5] = wrap32(t2 - t5);
  // The last pair is the other way round from the first three: output 4 takes the sum and output 3
  // the difference.
  out[4] = wrap32(t3 + t4);
  out[3] = wrap32(t3 - t4);
}

// 16x16 ordered-dither matrix (Bayer), centred on zero in units of 1/32 of
// a sample, so that it shifts a result by at most half a sample.
struct DitherTable {
  // Indexed [row][column], with values from -16 to 15.
  int32_t v[16][16];
  DitherTable() {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        int b = 0;
        // Interleaves the coordinate bits in reverse, so the lowest bits of x and y decide the
        // highest bits of b and neighbouring cells differ strongly. Each cell gets a distinct b
        // from 0 to 255.
        for (int bit = 0; bit < 4; ++bit) {
          int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
          b |= ((xb ^ yb) << (2 * (3 - bit) + 1)) | (yb << (2 * (3 - bit)));
        }
        // Dropping 3 bits leaves 0 to 31, centred by the 16. The top-left 2x2 cells come out as
        // -16, 0 on the first row and 8, -8 on the second.
        v[y][x] = (b >> 3) - 16;
      }
  }
};
// Filled once during static initialisation and only read afterwards, so threads share it without a
// lock.
const DitherTable kDither;

// Process-wide dither position (relaxed atomics: any interleaving of
// threads only moves the pattern).
std::atomic<uint32_t> gDitherCol{0};
// Counts up freely and is masked to 0 to 15 where it is read; 16 divides 1 << 32, so the pattern
// continues unbroken when the counter wraps.
std::atomic<uint32_t> gDitherRow{0};

// The 8x8 fast transform of the top-left nu x nv coefficients (the others
// taken as zero) into 32-bit results before the final shift.
void fast_8x8(const int16_t* table, const int16_t* block, int nu, int nv, int64_t res[8][8]) {
  // nu counts coefficient columns and nv coefficient rows, each from 1 to 8. Nonzero coefficients
  // outside that corner are ignored, not detected, so the caller must pick a corner that covers
  // the block.
  int32_t m[64];
  load_multipliers(table, m);
  // The zero fill is needed: columns from nu on are not written below, yet the row pass reads all
  // eight.
  int64_t ws[8][8] = {};
  for (int c = 0; c < nu; ++c) {
    bool acZero = true;
    for (int r = 1; r < nv; ++r)
      if (block[8 * r + c] != 0) acZero = false;
    int64_t in[8] = {};
    // The 12 fractional bits of the multiplier shrink to 2. A multiplier of 65536 (step 16, scale
    // 1.0) and a coefficient of 5 give 320.
    for (int r = 0; r < nv; ++r) in[r] = sr(int64_t{block[8 * r + c]} * m[8 * r + c], 10);
    // A column holding just its first coefficient transforms to that value in all eight rows, so
    // aan8 can be skipped. With nv at 1 this branch is taken for each column.
    if (acZero) {
      for (int r = 0; r < 8; ++r) ws[r][c] = in[0];
      continue;
    }
    int64_t out[8];
    aan8(in, out);
    for (int r = 0; r < 8; ++r) ws[r][c] = out[r];
  }
  // All eight rows are needed even for a small nu or nv, because the column pass spreads each
  // coefficient over the full height.
  for (int r = 0; r < 8; ++r) aan8(ws[r], res[r]);
}

void store_8x8(const uint8_t* rangeLimit, const int64_t res[8][8], uint8_t** outRows,
               uint32_t outCol) {
  // The shift by 5 removes 2 fractional bits and the factor of 8 of the two passes. It truncates,
  // so 320 and 335 both give 10. Eight row pointers, each with eight writable samples from outCol,
  // are required.
  for (int r = 0; r < 8; ++r) {
    uint8_t* out = outRows[r] + outCol;
    for (int c = 0; c < 8; ++c) out[c] = lookup(rangeLimit, sr(res[r][c], 5));
  }
}

void fast_nxn(const uint8_t* rangeLimit, const int16_t* table, const int16_t* block, int nu,
              int nv, uint8_t** outRows, uint32_t outCol) {
  // The results stay unclamped in a local array, which lets the dithered and averaged forms reuse
  // fast_8x8 and apply their own last step.
  int64_t res[8][8];
  fast_8x8(table, block, nu, nv, res);
  store_8x8(rangeLimit, res, outRows, outCol);
}

// Reduced outputs: means of f x f squares of the fast 8x8 samples.
void fast_box(const uint8_t* rangeLimit, const int16_t* table, const int16_t* block, int nu,
              int nv, int fx, int fy, uint8_t** outRows, uint32_t outCol) {
  // fx and fy must divide 8, and the output is 8 / fx samples wide and 8 / fy rows high. The full
  // 8x8 transform still runs, so a smaller output saves no transform work.
  int64_t res[8][8];
  fast_8x8(table, block, nu, nv, res);
  const int area = fx * fy;
  for (int r = 0; r < 8 / fy; ++r)
    for (int c = 0; c < 8 / fx; ++c) {
      int sum = 0;
      for (int y = 0; y < fy; ++y)
        for (int x = 0; x < fx; ++x) sum += lookup(rangeLimit, sr(res[r * fy + y][c * fx + x], 5));
      // Adding half the area rounds to nearest: 10, 10, 11 and 11 sum to 42, and (42 + 2) / 4 =
      // 11.
      outRows[r][outCol + c] = static_cast<uint8_t>((sum + area / 2) / area);
    }
}

uint8_t dc_sample(const uint8_t* rangeLimit, const int16_t* table, const int16_t* block) {
  int32_t m0;
  std::memcpy(&m0, table, sizeof(m0));
  // The shift of 15 joins the 10 and the 5 of the full path. As both round down, the sample equals
  // what fast_nxn gives for a DC-only block: 5 * 65536 >> 15 = 10.
  return lookup(rangeLimit, sr(int64_t{block[0]} * m0, 15));
}

void fill_dc(const uint8_t* rangeLimit, const int16_t* table, const int16_t* block, int w, int h,
             uint8_t** outRows, uint32_t outCol) {
  // One lookup serves the whole w x h area, since a block with only a DC term is flat.
  uint8_t s = dc_sample(rangeLimit, table, block);
  for (int r = 0; r < h; ++r) std::memset(outRows[r] + outCol, s, static_cast<size_t>(w));
}

}  // namespace

void TELVJ_DoIdct(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                  uint8_t** outRows, uint32_t outCol) {
  // Uses all 64 coefficients; zero columns still take the shortcut inside fast_8x8.
  fast_nxn(rangeLimit, dctTable, block, 8, 8, outRows, outCol);
}

void TELVJ_DoIdctDither(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                        uint8_t** outRows, uint32_t outCol) {
  int64_t res[8][8];
  fast_8x8(dctTable, block, 8, 8, res);
  // The column advances by a block; the row moves on when the column wraps.
  const uint32_t col = gDitherCol.fetch_add(8, std::memory_order_relaxed) & 15u;
  // fetch_add returns the value before the addition, so from a start of 0 col runs 0, 8, 0, 8 and
  // the row advances on every second block. The position is shared by all callers, so the pattern
  // depends on the order of calls.
  if (col == 8) gDitherRow.fetch_add(1, std::memory_order_relaxed);
  const uint32_t row = gDitherRow.load(std::memory_order_relaxed) & 15u;
  for (int r = 0; r < 8; ++r) {
    uint8_t* out = outRows[r] + outCol;
    for (int c = 0; c < 8; ++c) {
      int64_t d = kDither.v[(row + r) & 15u][(col + c) & 15u];
      // The offset goes in before the shift, while a sample still has 5 fractional bits. A result
      // of 340, about 10.6, gives 10 with an offset of -16 and 11 with 15.
      out[c] = lookup(rangeLimit, sr(res[r][c] + d, 5));
    }
  }
}

void TELVJ_DoIdct8By8(const uint8_t*, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // Goes to the vector kernel and leaves rangeLimit unused, whereas TELVJ_DoIdct runs the scalar
  // path.
  PELM_IDCT_IFAST(dctTable, block, outRows, outCol);
}

void TELVJ_DoIdct1By1(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // Writes a flat 8x8 area from the DC term; TELVJ_DoIdct1x1 computes the same sample but stores
  // it once.
  fill_dc(rangeLimit, dctTable, block, 8, 8, outRows, outCol);
}

void TELVJ_DoIdct1x1(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                     uint8_t** outRows, uint32_t outCol) {
  outRows[0][outCol] = dc_sample(rangeLimit, dctTable, block);
}

void TELVJ_DoIdct1By2(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // One coefficient column and two rows, so block[0] and block[8] are read and each output row is
  // flat.
  fast_nxn(rangeLimit, dctTable, block, 1, 2, outRows, outCol);
}

void TELVJ_DoIdct2By1(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // Two coefficient columns and one row: block[0] and block[1] are read and the eight output rows
  // are identical.
  fast_nxn(rangeLimit, dctTable, block, 2, 1, outRows, outCol);
}

void TELVJ_DoIdct2By2All(const uint8_t* rangeLimit, const int16_t* dctTable,
                         const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  fast_nxn(rangeLimit, dctTable, block, 2, 2, outRows, outCol);
}

void TELVJ_DoIdct2By2(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                      uint8_t** outRows, uint32_t outCol) {
  // Indexes 1 and 9 are the second column of the 2x2 corner. If both are zero that column adds
  // nothing, so the one-column form gives the same samples with less work. block[8] need not be
  // tested, as both branches use it.
  if (block[1] == 0 && block[9] == 0)
    TELVJ_DoIdct1By2(rangeLimit, dctTable, block, outRows, outCol);
  else
    TELVJ_DoIdct2By2All(rangeLimit, dctTable, block, outRows, outCol);
}

// n serves as both nu and nv. For n = 3 the coefficients used are 0 to 2, 8 to 10 and 16 to 18,
// and the output is still 8x8.
#define TELVJ_FAST_NXN(name, n)                                                             \
  void name(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,       \
            uint8_t** outRows, uint32_t outCol) {                                           \
    fast_nxn(rangeLimit, dctTable, block, n, n, outRows, outCol);                           \
  }
TELVJ_FAST_NXN(TELVJ_DoIdct3By3, 3)
TELVJ_FAST_NXN(TELVJ_DoIdct4By4, 4)
TELVJ_FAST_NXN(TELVJ_DoIdct5By5, 5)
TELVJ_FAST_NXN(TELVJ_DoIdct6By6, 6)
TELVJ_FAST_NXN(TELVJ_DoIdct7By7, 7)
#undef TELVJ_FAST_NXN

void TELVJ_DoIdct_2to1(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                       uint8_t** outRows, uint32_t outCol) {
  // Uses all 64 coefficients and averages 2x2 squares into 4x4 samples, a different method from
  // the reduced transform behind TELVJ_DoIdct_4x4.
  fast_box(rangeLimit, dctTable, block, 8, 8, 2, 2, outRows, outCol);
}

void TELVJ_DoIdct1x1For4x4(const uint8_t* rangeLimit, const int16_t* dctTable,
                           const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  // Averaging a flat block returns the same value, so filling 4x4 directly matches fast_box with a
  // 1x1 corner.
  fill_dc(rangeLimit, dctTable, block, 4, 4, outRows, outCol);
}

void TELVJ_DoIdct1x2For4x4(const uint8_t* rangeLimit, const int16_t* dctTable,
                           const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  fast_box(rangeLimit, dctTable, block, 1, 2, 2, 2, outRows, outCol);
}

void TELVJ_DoIdct2x1For4x4(const uint8_t* rangeLimit, const int16_t* dctTable,
                           const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  fast_box(rangeLimit, dctTable, block, 2, 1, 2, 2, outRows, outCol);
}

void TELVJ_DoIdct2x2AllFor4x4(const uint8_t* rangeLimit, const int16_t* dctTable,
                              const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  fast_box(rangeLimit, dctTable, block, 2, 2, 2, 2, outRows, outCol);
}

void TELVJ_DoIdct2x2For4x4(const uint8_t* rangeLimit, const int16_t* dctTable,
                           const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  // The same second-column test as in TELVJ_DoIdct2By2, choosing between the two 4x4-output forms.
  if (block[1] == 0 && block[9] == 0)
    TELVJ_DoIdct1x2For4x4(rangeLimit, dctTable, block, outRows, outCol);
  else
    TELVJ_DoIdct2x2AllFor4x4(rangeLimit, dctTable, block, outRows, outCol);
}

void TELVJ_DoIdct3x3For4x4(const uint8_t* rangeLimit, const int16_t* dctTable,
                           const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  fast_box(rangeLimit, dctTable, block, 3, 3, 2, 2, outRows, outCol);
}

void TELVJ_DoIdct4x4For4x4(const uint8_t* rangeLimit, const int16_t* dctTable,
                           const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  // Passes the table on without load_multipliers, so it must be in the format the kernel in
  // idct.cpp takes, not the 32-bit multipliers its neighbours load.
  TELVJ_DoIdct_4x4(rangeLimit, dctTable, block, outRows, outCol);
}

void TELVJ_DoIdct_4to1_CBCR(const uint8_t* rangeLimit, const int16_t* dctTable,
                            const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  // One row of two samples: the means of the block's left and right halves.
  fast_box(rangeLimit, dctTable, block, 2, 2, 4, 8, outRows, outCol);
}

void TELVJ_DoIdct_4to1(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                       uint8_t** outRows, uint32_t outCol) {
  // Like TELVJ_DoIdct4x4For4x4, this hands the table unchanged to a kernel in idct.cpp, unlike
  // TELVJ_DoProgIdct_4to1 below.
  TELVJ_DoIdct_2x2(rangeLimit, dctTable, block, outRows, outCol);
}

void TELVJ_DoProgIdct_4to1(const uint8_t* rangeLimit, const int16_t* dctTable,
                           const int16_t* block, uint8_t** outRows, uint32_t outCol) {
  // Each of the 2x2 outputs is the mean of a 4x4 quarter of the block, built from coefficients 0,
  // 1, 8 and 9 alone.
  fast_box(rangeLimit, dctTable, block, 2, 2, 4, 4, outRows, outCol);
}

void TELVJ_DoIdct_8to1(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block,
                       uint8_t** outRows, uint32_t outCol) {
  outRows[0][outCol] = dc_sample(rangeLimit, dctTable, block);
}
