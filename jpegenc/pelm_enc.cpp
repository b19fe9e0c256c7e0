// jpegenc/pelm_enc.cpp — the PelmJPEG encoder variant: a context driven by a
// PelmEncConfig (given tables, optimised Huffman slots, four-plane and
// coefficient input, coefficient output with histograms, AC reduction) and
// its single-image drivers.
#include "jpegenc/pelm_enc.h"

#include <stdio.h>
#include <string.h>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/exif_writer.h"
#include "jpegenc/progressive.h"
#include "pelm/tables/qtables.h"
#include "pelm_os.h"
#include "platform/file_replace.h"

namespace {

// 64 coefficients of two bytes each make 128 bytes; the size of a coefficient output buffer is
// checked and computed in this unit.
constexpr uint32_t kBlockBytes = 64 * sizeof(int16_t);

// Coefficient input carries no pixel format, so layoutFormat alone picks the sampling factors and
// component count during set-up. A number accepted here must also be handled by the layout choices
// there.
bool coef_layout_ok(uint32_t f) {
  switch (f) {
    case 1: case 2: case 3: case 4: case 14: case 15: case 17: case 18: case 19: case 20: case 21:
      return true;
    default:
      return false;
  }
}

// Both arguments must be positive. A width of 100 over MCUs of 16 pixels gives (100 + 15) / 16 =
// 7, so a partly filled MCU counts as a whole one.
int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Bytes one full-size plane of a component with factors (h, v) takes.
size_t plane_bytes(size_t w, size_t hgt, uint32_t h, uint32_t v, uint32_t maxH, uint32_t maxV) {
  // Width and height are rounded up separately, so an odd image keeps its last column and row: w =
  // 101 with h = 1 and maxH = 2 gives (101 + 1) / 2 = 51 bytes a row.
  return ((w * h + maxH - 1) / maxH) * ((hgt * v + maxV - 1) / maxV);
}

void free_context(JpegEncInfo* ctx) {
  // The context's own memory goes first, because this call still needs the struct that the next
  // line frees.
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
}

// Own histogram set of a coefficient-output context: bins by position as
// the decoder's sets start.
bool make_own_histograms(JpegEncInfo* ctx) {
  // Returns false as soon as an allocation fails and leaves the part already made in place. The
  // caller then has to run pelm_release_histograms, which copes with a half-built set.
  CoefHistogramSet* s = &ctx->ownHistograms;
  for (int side = 0; side < 2; side++) {
    CoefHistogram* recs = static_cast<CoefHistogram*>(enc_os_malloc(64 * sizeof(CoefHistogram)));
    if (!recs) return false;
    // Zeroed records hold null arrays, so a release after a failure further down skips the arrays
    // that were not made yet.
    memset(recs, 0, 64 * sizeof(CoefHistogram));
    (side == 0 ? s->luma : s->chroma) = recs;
    for (uint32_t i = 0; i < 64; i++) {
      uint32_t bins = 1024;
      // Starting sizes only: DC gets the widest range and the listed high positions the narrowest.
      // TELVJ_EncCountHistogram enlarges a side when a larger magnitude turns up.
      if (i == 0) bins = 2048;
      else if (i == 39 || i == 46 || i == 47 || (i >= 53 && i <= 55) || i >= 60) bins = 512;
      recs[i].positive = static_cast<uint32_t*>(enc_os_malloc(bins * sizeof(uint32_t)));
      recs[i].negative = static_cast<uint32_t*>(enc_os_malloc(bins * sizeof(uint32_t)));
      if (!recs[i].positive || !recs[i].negative) return false;
      memset(recs[i].positive, 0, bins * sizeof(uint32_t));
      memset(recs[i].negative, 0, bins * sizeof(uint32_t));
      recs[i].positiveBins = recs[i].negativeBins = bins;
    }
  }
  // Set last, so counting and merging, which both test it, ignore a set that is only partly built.
  ctx->ownHistogramsComplete = 1;
  return true;
}

// The sum is formed in 64 bits and held at 0xFFFFFFFF, so a full bin stays at its maximum instead
// of wrapping round to a small count.
uint32_t sat_add(uint32_t a, uint64_t b) {
  const uint64_t s = a + b;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

// Grows one side of a record to hold at least `bins` counts (new counts 0).
bool grow_side(uint32_t** arr, uint32_t* count, uint32_t bins) {
  // On failure the old array and its count are left as they were, so the caller can go on with the
  // smaller array.
  if (*arr && *count >= bins) return true;
  // A record that names bins but holds no array gets one of that size.
  if (!*arr && *count > bins) bins = *count;
  // An empty record asked for no bins still gets one, so that success means there is an array to
  // index.
  if (bins == 0) bins = 1;
  uint32_t* grown = static_cast<uint32_t*>(enc_os_malloc(static_cast<size_t>(bins) * sizeof(uint32_t)));
  if (!grown) return false;
  memset(grown, 0, static_cast<size_t>(bins) * sizeof(uint32_t));
  // The copy fits: with an array present, the early return has already ruled out a count of bins
  // or more.
  if (*arr && *count) memcpy(grown, *arr, static_cast<size_t>(*count) * sizeof(uint32_t));
  if (*arr) ZAVROTELV_OsFree(*arr);
  *arr = grown;
  *count = bins;
  return true;
}

void merge_side(uint32_t** dst, uint32_t* dstBins, const uint32_t* src, uint32_t srcBins, uint64_t m) {
  // Trailing empty bins are trimmed so that they do not make the target grow. A source of 1024
  // bins whose last count sits at magnitude 200 needs just 201.
  uint32_t used = srcBins;
  while (used > 0 && src[used - 1] == 0) used--;
  // The target grows to take every count; if it cannot, the counts beyond
  // its size are lost rather than written past it.
  if (used == 0) return;
  // A failed growth ends the merge only if there is no array at all; with an old array in place,
  // the counts that fit it are still added.
  if ((used > *dstBins || !*dst) && !grow_side(dst, dstBins, used) && !*dst) return;
  const uint32_t n = used < *dstBins ? used : *dstBins;
  for (uint32_t k = 0; k < n; k++)
    if (src[k]) (*dst)[k] = sat_add((*dst)[k], m * src[k]);
}

// Adds the context's private counts to the configuration's set. Counting goes to the private set
// during the encode, so the lock is needed only for this one short step and not for each block.
void merge_histograms(JpegEncInfo* ctx, PelmEncConfig* cfg) {
  CoefHistogramSet* target = cfg->histogramSet;
  if (!target || !ctx->ownHistogramsComplete) return;
  const bool locked = cfg->histMutexReady != 0;
  // The lock spans both sides because merge_side may replace an array; another thread merging into
  // the same set must not hold the old pointer meanwhile.
  if (locked) ZAVROTELV_OsThreadMutex_Lock(&cfg->histMutex);
  const int32_t rs = static_cast<int32_t>(cfg->fastRowStep), cs = static_cast<int32_t>(cfg->fastColStep);
  // A fast pass looks at one MCU in rs * cs, so its counts are scaled up to estimate the whole
  // image: steps of 2 and 4 make each count weigh 8.
  const uint64_t m = cfg->fastMode && rs > 0 && cs > 0 ? static_cast<uint64_t>(rs) * static_cast<uint64_t>(cs) : 1;
  for (int side = 0; side < 2; side++) {
    CoefHistogram* dst = side == 0 ? target->luma : target->chroma;
    const CoefHistogram* src = side == 0 ? ctx->ownHistograms.luma : ctx->ownHistograms.chroma;
    if (!dst || !src) continue;
    for (int p = 0; p < 64; p++) {
      merge_side(&dst[p].positive, &dst[p].positiveBins, src[p].positive, src[p].positiveBins, m);
      merge_side(&dst[p].negative, &dst[p].negativeBins, src[p].negative, src[p].negativeBins, m);
    }
  }
  if (locked) ZAVROTELV_OsThreadMutex_Unlock(&cfg->histMutex);
}

// Compact DC codes of table t from its bits and values lists: code and length by
// category (0..14); categories without a code keep length 0.
int32_t derive_dc(JpegEncInfo* ctx, int32_t t, EncDcCodes* out) {
  // Codes are handed out canonically, counting up within a length and doubling on the way to the
  // next. With one code of length 2 and two of length 3, the codes are 00, then 010 and 011.
  const EncHuffSpec* spec = ctx->dcHuffSpecs[t];
  // Cleared before the null test, so a missing specification gives a table of zero lengths rather
  // than stray memory.
  memset(out, 0, sizeof *out);
  if (!spec) return 0;
  uint32_t code = 0;
  int32_t p = 0;
  for (int l = 1; l <= 16; l++) {
    for (int i = 0; i < spec->bits[l]; i++, p++) {
      const uint8_t sym = spec->values[p];
      // A symbol outside the table is not stored, but code and p still advance; otherwise the
      // codes after it would be wrong.
      if (sym < 15) {
        out->code[sym] = static_cast<uint16_t>(code);
        out->length[sym] = static_cast<uint8_t>(l);
      }
      code++;
    }
    code <<= 1;
  }
  return 1;
}

// A table a DHT segment can carry and a decoder can read: 1..256 codes of
// lengths 1..16 that the canonical assignment fits in their lengths.
bool table_usable(const HuffTableSlot* slot) {
  // Runs the canonical assignment without storing codes. At length 1 the limit is 2: two codes
  // pass and fill the code space, a third is refused, and after two of length 1 one more of length
  // 2 fails as 5 > 4.
  if (slot->bits[0] != 0) return false;
  uint32_t total = 0, code = 0;
  for (int l = 1; l <= 16; l++) {
    code += slot->bits[l];
    total += slot->bits[l];
    if (code > (1u << l)) return false;
    code <<= 1;
  }
  return total >= 1 && total <= 256;
}

// Tells whether a component of the image refers to table t, which makes an unusable slot fatal.
// The components' table numbers must therefore be set before the Huffman set-up runs.
bool table_used(const JpegEncInfo* ctx, int32_t t, bool dc) {
  for (uint32_t i = 0; i < ctx->numComponents; i++)
    if ((dc ? ctx->compInfo[i].dcTblNo : ctx->compInfo[i].acTblNo) == t) return true;
  return false;
}

// DC of a dummy block: the one before it in the MCU (as the coded stream
// would carry), 0 for the first.
void dummy_block(int16_t* out, const int16_t* prev) {
  // Padding blocks fill the MCU beyond the image edge. Repeating the DC of a preceding block of
  // the same component makes the coded DC difference 0, and the zero AC values need no value bits.
  memset(out, 0, kBlockBytes);
  out[0] = prev ? prev[0] : 0;
}

// Requantises a coefficient input block (the source's steps times its
// values) with the component's divisors, and reduces its AC values where
// asked.
void requantise(JpegEncInfo* ctx, const EncComponentInfo* c, const int16_t* in, int16_t* out) {
  const PelmEncConfig* cfg = ctx->pelmConfig;
  ctx->fdct->requantize8(out, ctx->divisors[c->quantTblNo], in);
  // A statistics pass counts for an encode with optimised tables, which
  // codes the values unreduced.
  if (cfg->acReduce && !cfg->huffOptimised && !ctx->gatherOnly) {
    // reduceAcCoeff measures its error against the unquantised values and writes to that array
    // too, so it gets a copy and the input block stays unchanged.
    int16_t ref[64];
    memcpy(ref, in, sizeof ref);
    reduceAcCoeff(ctx, c->acTblNo, ref, out, c->componentId);
  }
}

// The single-pass compress step of the variant: pixels or coefficient
// blocks in; Huffman codes, symbol counts or coefficient blocks out.
int32_t pelm_compress_data(JpegEncInfo* ctx, uint8_t** const* sampleRows) {
  // Handles one iMCU row per call. Start row and column come from the coefficient state, so a call
  // that follows a failed MCU begins again at that MCU and not at the start of the row.
  EncCoefState* cs = ctx->coefState;
  const PelmEncConfig* cfg = ctx->pelmConfig;
  // Both limits are unsigned, so the MCU and iMCU row counts must be at least 1 or these would
  // wrap to huge values.
  const uint32_t lastCol = ctx->mcusPerRow - 1;
  const uint32_t lastImcu = ctx->totalImcuRows - 1;
  const bool coefIn = ctx->coefInput != 0, coefOut = ctx->coefOutput != 0;
  const int32_t rowStep = static_cast<int32_t>(cfg->fastRowStep), colStep = static_cast<int32_t>(cfg->fastColStep);
  const bool fast = coefOut && cfg->fastMode == 1;
  const int16_t* input = reinterpret_cast<const int16_t*>(ctx->inputBase);
  int16_t* output = coefOut ? reinterpret_cast<int16_t*>(ctx->dest->buffer) : nullptr;
  for (uint32_t y = cs->rowOffset; y < cs->mcuRowsPerImcu; y++) {
    // Counted from the top of the whole image: coefRowBase adds the MCU rows above a strip, so
    // each strip addresses its own part of the block arrays and follows the same fast-mode row
    // pattern.
    const uint64_t mcuRow = static_cast<uint64_t>(ctx->coefRowBase) + cs->imcuRow + y;
    const bool rowOn = !fast || rowStep <= 0 || mcuRow % static_cast<uint32_t>(rowStep) == 0;
    for (uint32_t col = cs->resumeColumn; col <= lastCol; col++) {
      // A skipped MCU is neither transformed nor counted. A step of zero or less turns off the
      // skipping in its direction.
      if (fast && (!rowOn || (colStep > 0 && col % static_cast<uint32_t>(colStep) != 0))) continue;
      // Index of the MCU's first block when blocks are stored MCU after MCU. With 7 MCUs a row and
      // 6 blocks each, row 2 and column 3 give (14 + 3) * 6 = 102. Input and output share this
      // order.
      const uint64_t first = (mcuRow * ctx->mcusPerRow + col) * ctx->blocksInMcu;
      int16_t* const* blocks = cs->mcuBlocks;
      int16_t* mcu[kEncMaxBlocksInMcu];
      // Full coefficient output is built directly in the output buffer. A fast pass keeps no
      // blocks and uses the scratch blocks, which is why its caller's buffer size is not checked.
      for (uint32_t b = 0; b < ctx->blocksInMcu; b++)
        mcu[b] = coefOut && !fast ? output + 64 * (first + b) : blocks[b];
      uint32_t blkn = 0;
      for (uint32_t ci = 0; ci < ctx->compsInScan; ci++) {
        const EncComponentInfo* c = ctx->curCompInfo[ci];
        // The last MCU of a row may hold fewer real blocks; those from blockCount on become
        // dummies.
        const uint32_t blockCount = col < lastCol ? c->mcuWidth : c->lastColWidth;
        const uint32_t q = c->quantTblNo;
        for (uint32_t r = 0; r < c->mcuHeight; r++) {
          // Only the last iMCU row can run past the bottom of the image; rows of blocks there at
          // or beyond lastRowHeight are padding.
          const bool real = cs->imcuRow < lastImcu || y + r < c->lastRowHeight;
          for (uint32_t b = 0; b < c->mcuWidth; b++) {
            int16_t* out = mcu[blkn + b];
            // The block order of the MCU matters here: a dummy reads its predecessor's DC, so that
            // block has to be finished first.
            const int16_t* prev = blkn + b ? mcu[blkn + b - 1] : nullptr;
            if (!real || b >= blockCount) {
              dummy_block(out, prev);
              continue;
            }
            if (coefIn) {
              requantise(ctx, c, input + 64 * (first + blkn + b), out);
            } else {
              // The block's top-left sample in its component: with mcuSampleWidth 16, column 3 and
              // b = 1 start at 3 * 16 + 8 = 56.
              EncDctParams params = {8 * (y + r), col * c->mcuSampleWidth + 8 * b, 1, ctx->fdct, ctx->dctWorkspace};
              if (ctx->coefOutputRawDct)
                __zel_jpeg_enc_do_forward_dct_noquant(ctx->quantValues[q], ctx->divisors[q],
                                                      sampleRows[c->componentIndex], out, &params);
              else
                __zel_jpeg_enc_do_forward_dct(ctx->quantValues[q], ctx->divisors[q], sampleRows[c->componentIndex],
                                              out, &params);
            }
            // Dummy blocks left the loop earlier and are not counted. Raw transform output is not
            // counted either, as it has not been quantised.
            if (coefOut && !ctx->coefOutputRawDct && ctx->ownHistogramsComplete)
              updateHistogram(&ctx->ownHistograms, out, c->componentIndex);
          }
          blkn += c->mcuWidth;
        }
      }
      if (coefOut) continue;
      const int32_t ok = ctx->gatherOnly ? encode_mcu_gather(ctx, mcu, 0) : __zel_jpeg_enc_encode_1mcu_blk(ctx, mcu);
      if (!ok) {
        // The position of the failed MCU is stored before returning, so MCUs already coded are not
        // coded twice if the step is called again.
        cs->rowOffset = y;
        cs->resumeColumn = col;
        return 0;
      }
    }
    // A resumed column applies just to the row it was saved for; without the reset, later rows
    // would skip their first MCUs.
    cs->resumeColumn = 0;
  }
  // Reached only when the whole iMCU row is done. The counter moves first, so the set-up call sees
  // the row that comes next.
  cs->imcuRow++;
  __zel_jpeg_enc_setup_imcu(ctx);
  return 1;
}

// Stands in as the reader for coefficient input, where there are no pixels to convert: the
// compress step takes its blocks straight from inputBase.
int32_t read_nothing(JpegEncInfo* /*ctx*/) { return 1; }

// Number of reduction levels, numbered 0 to 24; the threshold tables have one row for each.
constexpr uint32_t kLevels = 25;

uint32_t value_size(const JpegEncInfo* /*ctx*/, int32_t v) {
  // Widened to 32 bits before negation, so -32768 has a valid magnitude. Magnitudes above 4095
  // skip the lookup table and count as 16 bits.
  const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
  return m > 4095 ? 16u : kEncBitLengths.v[m];
}

// Code length of the symbol of a value of magnitude mag after a run of r zeros.
uint32_t code_length(const EncDerivedTable* ac, uint32_t r, int32_t mag, const JpegEncInfo* ctx) {
  // Only the last part of a long run is in the symbol: a run of 18 with size 3 gives index 0x23.
  // The codes for full runs of 16 are left out, which is harmless when two values after the same
  // run are compared. A result of 0 means the symbol has no code.
  const uint32_t s = value_size(ctx, mag);
  return ac->length[(((r > 15 ? r % 16 : r) << 4) + (s > 15 ? 15 : s)) & 0xFF];
}

// Bits of a non-zero value after a run of r zeros: its code and its value bits.
uint32_t ac_cost(const JpegEncInfo* ctx, const EncDerivedTable* ac, uint32_t r, int32_t v) {
  return code_length(ac, r, v < 0 ? -v : v, ctx) + value_size(ctx, v);
}

}  // namespace

void pelm_coef_input_block(JpegEncInfo* ctx, uint32_t ci, uint32_t bx, uint32_t by, int16_t* out) {
  // Finds one component block by its block coordinates in the interleaved input and returns its
  // quantised values in out, so callers need not know the MCU order.
  const EncComponentInfo* c = &ctx->compInfo[ci];
  uint64_t offset;
  if (ctx->numComponents == 1) {
    // With a single component there is no interleaving, and blocks lie row by row across the
    // component's width.
    offset = static_cast<uint64_t>(by) * c->widthInBlocks + bx;
  } else {
    // Blocks come MCU after MCU, each MCU holding every component's blocks.
    uint32_t perMcu = 0, before = 0;
    // Sums the blocks of one MCU and notes how many come before this component. With factors 2x2,
    // 1x1 and 1x1, perMcu is 6 and the components start at 0, 4 and 5.
    for (uint32_t i = 0; i < ctx->numComponents; i++) {
      if (i == ci) before = perMcu;
      perMcu += static_cast<uint32_t>(ctx->compInfo[i].hSamp) * ctx->compInfo[i].vSamp;
    }
    const uint64_t mcusPerRow =
        static_cast<uint64_t>(ceil_div(static_cast<int32_t>(ctx->imageWidth), 8 * ctx->maxHSamp));
    // With those factors and 7 MCUs a row, block (3, 1) of the first component lies in MCU 3 / 2 +
    // (1 / 2) * 7 = 1. Its offset is 6 * 1 + 0 + 1 * 2 + 1 = 9.
    const uint64_t mcu = bx / c->hSamp + (by / c->vSamp) * mcusPerRow;
    offset = perMcu * mcu + before + (by % c->vSamp) * c->hSamp + bx % c->hSamp;
  }
  const int16_t* in = reinterpret_cast<const int16_t*>(ctx->inputBase) + 64 * offset;
  if (ctx->pelmConfig->coefPrescaled) {
    // These values need no divisor, just a division by 8 that rounds down: 17 becomes 2 and -9
    // becomes -2.
    for (int k = 0; k < 64; k++) out[k] = static_cast<int16_t>(in[k] >> 3);
  } else {
    ctx->fdct->requantize8(out, ctx->divisors[c->quantTblNo], in);
  }
}

// Accepts a partly built set, skipping null records and arrays.
void pelm_release_histograms(JpegEncInfo* ctx) {
  CoefHistogramSet* s = &ctx->ownHistograms;
  for (int side = 0; side < 2; side++) {
    CoefHistogram* recs = side == 0 ? s->luma : s->chroma;
    if (!recs) continue;
    for (int i = 0; i < 64; i++) {
      if (recs[i].positive) ZAVROTELV_OsFree(recs[i].positive);
      if (recs[i].negative) ZAVROTELV_OsFree(recs[i].negative);
    }
    ZAVROTELV_OsFree(recs);
  }
  // Cleared pointers make a second release do nothing, and the cleared flag stops later counting
  // and merging.
  s->luma = s->chroma = nullptr;
  ctx->ownHistogramsComplete = 0;
}

// Counts one value in the bin of its magnitude. The positive flag must match the sign, since the
// magnitude is used as an unsigned index, and position must be below 64. Returns 0, with the value
// uncounted, if memory runs out.
int32_t TELVJ_EncCountHistogram(CoefHistogram* records, uint32_t position, int32_t value, int32_t positive,
                                uint32_t /*componentIndex*/) {
  CoefHistogram* r = &records[position];
  uint32_t** arr = positive ? &r->positive : &r->negative;
  uint32_t* bins = positive ? &r->positiveBins : &r->negativeBins;
  const uint32_t v = static_cast<uint32_t>(positive ? value : -value);
  if (v >= *bins || !*arr) {
    // Doubling from the present size keeps the number of copies low: 1024 bins and a magnitude of
    // 1500 give 2048. The start is at least 1 because doubling 0 would not end.
    uint32_t n = *bins ? *bins : 1;
    while (n <= v) n *= 2;
    if (!grow_side(arr, bins, n)) return 0;
  }
  (*arr)[v]++;
  return 1;
}

void updateHistogram(CoefHistogramSet* set, const int16_t* block, uint32_t componentIndex) {
  // Component 0 counts as luma and 1 to 3 share the chroma records.
  if (!set || componentIndex > 3 || !block) return;
  CoefHistogram* recs = componentIndex == 0 ? set->luma : set->chroma;
  if (!recs) return;
  for (uint32_t p = 0; p < 64; p++) {
    const int32_t v = block[p];
    // Zeros are left out, so bin 0 stays empty. A failed count is ignored: the statistics lose a
    // value but the encode goes on.
    if (v) TELVJ_EncCountHistogram(recs, p, v, v > 0, componentIndex);
  }
}

// Moves AC values one step towards zero where the bits saved outweigh the added error. A first
// pass gathers candidates and the block's total error; a second applies them while that error
// stays within an allowance. Both paths return 0, so the result says nothing about changes made.
int32_t reduceAcCoeff(JpegEncInfo* ctx, uint32_t t, int16_t* ref, int16_t* q, uint32_t id) {
  // Weights by natural position: low frequencies resist reduction most.
  static const float kWeight[64] = {
      5.5f, 5.0f,  2.5f,  2.5f,  2.0f,  2.0f,  1.5f,  1.0f,  5.0f,  0.5f,  0.5f,  0.5f,  0.5f,
      0.5f, 0.5f,  0.5f,  2.5f,  0.5f,  0.5f,  0.5f,  0.5f,  0.5f,  0.5f,  0.5f,  2.5f,  0.5f,
      0.5f, 0.5f,  0.5f,  0.5f,  0.5f,  0.5f,  2.0f,  0.5f,  0.5f,  0.5f,  0.5f,  0.5f,  0.5f,
      0.25f, 2.0f, 0.5f,  0.5f,  0.5f,  0.5f,  0.5f,  0.25f, 0.25f, 1.5f,  0.5f,  0.5f,  0.5f,
      0.5f, 0.25f, 0.25f, 0.25f, 1.0f,  0.5f,  0.5f,  0.5f,  0.25f, 0.25f, 0.25f, 0.25f};
  const uint32_t* Q = ctx->quantValues[id == 1 ? 0 : 1];
  const EncDerivedTable* ac = ctx->entropyState->acTables[t & 3];
  // Without a quantisation or AC table neither error nor cost can be worked out, so the block
  // stays as it is.
  if (!Q || !ac) return 0;
  auto cost = [ctx, ac](uint32_t run, int32_t v) -> uint32_t { return ac_cost(ctx, ac, run, v); };
  struct Candidate {
    uint32_t n;
    int16_t value;
    double delta;
  } cand[63];
  uint32_t count = 0;
  double allowance = 0, distortion = 0;
  uint32_t r = 0;
  // Starts at 1, so DC is left alone. The walk follows the coding order, because r must be the
  // zero run the coder would see.
  for (uint32_t k = 1; k < 64; k++) {
    const uint32_t n = ctx->naturalOrder[k];
    const int32_t x = q[n];
    if (x == 0) {
      r++;
      continue;
    }
    const int32_t Qn = static_cast<int32_t>(Q[n]);
    const double err = (ref[n] - Qn * x) < 0 ? -(ref[n] - Qn * x) : (ref[n] - Qn * x);
    // Half a quantisation step of error is allowed for each non-zero value, in whole numbers: a
    // step of 11 adds 5. Blocks with few values thus have little room for change.
    allowance += Qn / 2;
    distortion += err;
    const uint32_t cx = cost(r, x);
    const int32_t x2 = x > 0 ? x - 1 : x + 1;
    // A value that becomes zero costs nothing itself; the longer run it leaves for the next value
    // is not counted.
    const uint32_t cx2 = x2 == 0 ? 0 : cost(r, x2);
    if (cx2 < cx && cx > 0) {
      const double errNew = (ref[n] - Qn * x2) < 0 ? -(ref[n] - Qn * x2) : (ref[n] - Qn * x2);
      const double delta = errNew > err ? errNew - err : err - errNew;
      // With step 10, source value 16 and x = 2, the error is 4. For x2 = 1 it is 6, so delta is 2
      // and a weight of 0.5 gives a threshold of 2 / 4 * 0.5 = 0.25. A cost falling from 6 to 4
      // bits saves 0.33 and passes.
      const double saving = static_cast<double>(cx - cx2) / cx;
      const double threshold = delta / (err != 0 ? err : 1) * kWeight[n];
      // Kept aside rather than applied, because the allowance is not known until the whole block
      // has been seen.
      if (saving > threshold) cand[count++] = {n, static_cast<int16_t>(x2), delta};
    }
    r = 0;
  }
  // Highest natural positions first.
  for (uint32_t i = 1; i < count; i++) {
    const Candidate c = cand[i];
    uint32_t j = i;
    for (; j > 0 && cand[j - 1].n < c.n; j--) cand[j] = cand[j - 1];
    cand[j] = c;
  }
  for (uint32_t i = 0; i < count; i++) {
    distortion += cand[i].delta;
    // The first candidate that would use up the allowance ends the pass, even if a later one had a
    // smaller delta.
    if (distortion >= allowance) break;
    q[cand[i].n] = cand[i].value;
    // ref follows the change, so it holds what a decoder would rebuild at this position.
    ref[cand[i].n] = static_cast<int16_t>(cand[i].value * static_cast<int32_t>(Q[cand[i].n]));
  }
  return 0;
}

// Clears isolated values of 1 or -1 near the end of a block. It finds the last three non-zero
// positions by scanning down from 63 and stops at index 3, so the first three entries are never
// altered.
void __zel_pelm_adjust_force_to_zero(int16_t* block) {
  if (!block) return;
  int32_t p[3] = {-1, -1, -1};
  int32_t found = 0;
  for (int32_t i = 63; i >= 3 && found < 3; i--)
    if (block[i]) p[found++] = i;
  auto unit = [block](int32_t i) { return block[i] == 1 || block[i] == -1; };
  if (found == 3) {
    // A last value is dropped if the gap before it is longer than the stretch behind it: at 50
    // with the previous one at 30, 20 > 13 clears it.
    if (unit(p[0]) && p[0] - p[1] > 63 - p[0]) block[p[0]] = 0;
    // This test uses the positions found at the start, even if the last value has just been
    // cleared. With 50, 30 and 5, 25 > 20 clears position 30 as well.
    if (unit(p[1]) && p[1] - p[2] > p[0] - p[1]) block[p[1]] = 0;
  } else if (found == 2) {
    // With exactly two values found, a last one of magnitude 1 goes whatever the gap; with one or
    // none the block is left unchanged.
    if (unit(p[0])) block[p[0]] = 0;
  }
}

void quantize_one(int16_t* out, const uint16_t divisors[4], int16_t in) {
  if (!out || !divisors) return;
  // Division by multiplying with a reciprocal and shifting; divisors[2] is not used here. With
  // recip 32768, corr 4 and shift 2, the value 20 gives 24 * 32768 >> 18 = 3, which is 20 / 8
  // rounded.
  const uint32_t recip = divisors[0], corr = divisors[1], shift = divisors[3];
  const int32_t x = in;
  // The magnitude is quantised and the sign put back, so -20 gives -3 just as 20 gives 3. The
  // product needs 64 bits because two 16-bit factors plus the correction can exceed 32.
  if (x >= 0) {
    *out = static_cast<int16_t>((static_cast<uint64_t>(x + corr) * recip) >> (shift + 16));
  } else {
    *out = static_cast<int16_t>(-static_cast<int64_t>((static_cast<uint64_t>(corr - x) * recip) >> (shift + 16)));
  }
}

// Clamps the quality, then builds the quantisation tables and after them the reduction thresholds,
// which read the finished steps.
int32_t __zel_pelm_jpeg_enc_set_quality(JpegEncInfo* ctx, const PelmEncConfig* config) {
  if (ctx->quality == 0) ctx->quality = 1;
  // The unsigned comparison also catches negative values, so -5 becomes 100 and not 1.
  if (static_cast<uint32_t>(ctx->quality) > 100u) ctx->quality = 100;
  uint8_t luma[64], chroma[64];
  // Only the low 8 bits of each configured entry are used.
  for (int i = 0; i < 64; i++) {
    luma[i] = static_cast<uint8_t>(config->lumaTable[i] & 0xFF);
    chroma[i] = static_cast<uint8_t>(config->chromaTable[i] & 0xFF);
  }
  if (!__zel_jpeg_enc_set_quant_table(ctx, luma, 0) || !__zel_jpeg_enc_set_quant_table(ctx, chroma, 1)) return 0;
  // Tables 2 and 3 exist when a source component names them.
  bool want[4] = {false, false, false, false};
  for (int c = 0; c < 4; c++)
    if (config->srcComponents[c] && config->srcComponents[c][0] < 4) want[config->srcComponents[c][0]] = true;
  // Table 2 is built from the chroma values and table 3 from the luma values. An unwanted one
  // stays unset, which pelm_setup_four_components checks for.
  if (want[2] && !__zel_jpeg_enc_set_quant_table(ctx, chroma, 2)) return 0;
  if (want[3] && !__zel_jpeg_enc_set_quant_table(ctx, luma, 3)) return 0;
  // Reduction thresholds per level, never below the step they reduce by.
  ctx->lumaThresholds = static_cast<uint32_t(*)[65]>(__zel_enc_fake_malloc(ctx, kLevels * 65 * sizeof(uint32_t)));
  ctx->chromaThresholds = static_cast<uint32_t(*)[65]>(__zel_enc_fake_malloc(ctx, kLevels * 65 * sizeof(uint32_t)));
  if (!ctx->lumaThresholds || !ctx->chromaThresholds) return zel_SetError(3), 0;
  for (uint32_t L = 0; L < kLevels; L++) {
    for (uint32_t p = 0; p < 64; p++) {
      const uint32_t tl = getTableValue(config->tableType, L, p, 0), tc = getTableValue(config->tableType, L, p, 1);
      // The larger of the two is kept: a table value of 12 with a step of 16 gives 16, which
      // __zel_pelm_get_new_coeff turns into no reduction.
      ctx->lumaThresholds[L][p] = tl > ctx->quantValues[0][p] ? tl : ctx->quantValues[0][p];
      ctx->chromaThresholds[L][p] = tc > ctx->quantValues[1][p] ? tc : ctx->quantValues[1][p];
    }
    // Each level has 65 entries, but only 64 positions exist; the last is zeroed so that the row
    // is fully defined.
    ctx->lumaThresholds[L][64] = ctx->chromaThresholds[L][64] = 0;
  }
  return 1;
}

uint32_t __zel_pelm_get_new_coeff(JpegEncInfo* ctx, const EncComponentInfo* component, uint32_t L, uint32_t p) {
  // Missing thresholds or an index out of range mean no reduction rather than an error.
  if (!ctx || !component || !ctx->lumaThresholds || L >= kLevels || p > 63) return 0;
  const uint32_t qv = ctx->quantValues[component->quantTblNo][p];
  const uint32_t t = component->componentId == 1 ? ctx->lumaThresholds[L][p] : ctx->chromaThresholds[L][p];
  // Must come before the division: it excludes a zero step, and a quotient of 0 would wrap when 1
  // is subtracted.
  if (t <= qv || qv == 0) return 0;
  // The number of steps to take off: a threshold of 50 with step 10 gives (5 - 1) / 2 = 2. Below
  // three times the step the result is 0.
  return (t / qv - 1) / 2;
}

// Reduces the AC values of one block by the level its map entry names, and only where that saves
// bits. A missing map or map row leaves the block alone; an existing row must reach as far as
// column.
void __zel_adjust_local_coeff_block(JpegEncInfo* ctx, const EncComponentInfo* component, int16_t* block,
                                    uint32_t column, uint32_t row) {
  const PelmEncConfig* cfg = ctx ? ctx->pelmConfig : nullptr;
  if (!cfg || !component || !block || !cfg->blockLevelMap || !cfg->blockLevelMap[row]) return;
  uint32_t L = cfg->blockLevelMap[row][column];
  // A level beyond the tables falls back to level 0 instead of reading past them.
  if (L >= kLevels) L = 0;
  const EncDerivedTable* ac = ctx->entropyState->acTables[component->acTblNo & 3];
  uint32_t r = 0;
  for (uint32_t k = 1; k < 64; k++) {
    const uint32_t n = ctx->naturalOrder[k];
    const int32_t x = block[n];
    if (x == 0) {
      r++;
      continue;
    }
    // The first two AC values in coding order are exempt, as changes at the lowest frequencies
    // show most.
    const int32_t d = k <= 2 ? 0 : static_cast<int32_t>(__zel_pelm_get_new_coeff(ctx, component, L, n));
    const int32_t mag = x < 0 ? -x : x;
    // A reduction reaching zero or past it would change the value's sign or
    // drop it: only values that stay on their side are reduced.
    if (d > 0 && d < mag) {
      // Moves towards zero for either sign: -7 with d = 2 becomes -5. As no value becomes zero,
      // the run r counted from the block stays right for the values that follow.
      const int32_t x2 = x > 0 ? x - d : x + d;
      // A value the table cannot code is never chosen.
      if (code_length(ac, r, x2 < 0 ? -x2 : x2, ctx) == 0) {
        printf("err state : runLevelBits is zero\n");
      } else if (ac_cost(ctx, ac, r, x) > ac_cost(ctx, ac, r, x2)) {
        block[n] = static_cast<int16_t>(x2);
      }
    }
    r = 0;
  }
}

// Gives the four components their sampling factors and tables. The quantisation tables must exist
// by now, because a reference to an unset one is refused.
int32_t pelm_setup_four_components(JpegEncInfo* ctx) {
  const PelmEncConfig* cfg = ctx->pelmConfig;
  for (int c = 0; c < 4; c++) {
    const uint8_t* s = cfg->srcComponents[c];
    // Every component must name its tables, and only tables this encoder makes.
    if (!s || s[0] > 3 || !ctx->quantValues[s[0]]) return zel_SetError(7), 0;
    uint8_t dc, ac;
    // Byte 1 names the DC table and byte 2 the AC table, but only 0 and 1 exist here. A bad number
    // borrows the other one: (1, 3) gives 1 and 1, (2, 1) gives 1 and 1, and (3, 2) falls back to
    // 0 and 0.
    if (s[1] <= 1) {
      dc = s[1];
      ac = s[2] <= 1 ? s[2] : s[1];
    } else {
      dc = ac = s[2] <= 1 ? s[2] : 0;
    }
    __zel_jpeg_enc_set_component_info(ctx, c, c + 1, ctx->samplingPairs[2 * c], ctx->samplingPairs[2 * c + 1], s[0],
                                      dc, ac);
  }
  if (ctx->maxHSamp < 1 || ctx->maxHSamp > 2 || ctx->maxVSamp < 1 || ctx->maxVSamp > 2) return zel_SetError(7), 0;
  return 1;
}

int32_t __zel_jpeg_enc_prepare_derived_tblDC(JpegEncInfo* ctx, int32_t tableNumber, EncDcCodes** out) {
  EncDcCodes* dc = static_cast<EncDcCodes*>(__zel_enc_fake_malloc(ctx, sizeof(EncDcCodes)));
  if (!dc) return zel_SetError(3), 0;
  // The return value is not needed: without a specification the codes are all of length 0, and the
  // call still succeeds.
  derive_dc(ctx, tableNumber, dc);
  *out = dc;
  return 1;
}

int32_t __zel_jpeg_pelm_enc_set_huffman_spec_tbl(JpegEncInfo* ctx, const PelmEncConfig* config) {
  // The standard tables are set first and the slots then replace them, so a skipped slot still
  // leaves a valid table behind.
  if (!__zel_jpeg_enc_set_huffman_spec_tbl(ctx)) return 0;
  // A statistics pass codes nothing: it needs no tables from the slots.
  if (!config->huffOptimised || ctx->gatherOnly) return 1;
  // The order carries meaning: i / 2 is the table number and even entries are DC tables.
  const HuffTableSlot* slots[4] = {&config->huffDc0, &config->huffAc0, &config->huffDc1, &config->huffAc1};
  for (int i = 0; i < 4; i++) {
    const int32_t t = i / 2;
    const bool dc = i % 2 == 0;
    if (!table_usable(slots[i])) {
      // A table the image codes with must come from the slot; an unused one
      // keeps the standard table so that its DHT stays valid.
      if (table_used(ctx, t, dc)) return 0;
      continue;
    }
    EncHuffSpec** spec = dc ? &ctx->dcHuffSpecs[t] : &ctx->acHuffSpecs[t];
    if (!__zel_jpeg_enc_create_huffman_tbl(ctx, slots[i]->bits, slots[i]->values, spec)) return 0;
  }
  return 1;
}

int32_t __zel_jpeg_pelm_enc_prepare_huffman_code(JpegEncInfo* ctx, const PelmEncConfig* config) {
  // The code tables below are derived from these specifications, so they have to be final first.
  if (!__zel_jpeg_pelm_enc_set_huffman_spec_tbl(ctx, config)) return 0;
  ctx->entropyState = static_cast<EncEntropyState*>(__zel_enc_fake_malloc(ctx, sizeof(EncEntropyState)));
  if (!ctx->entropyState) return zel_SetError(3), 0;
  // Zeroed because only tables 0 and 1 are filled in; other entries then read as null instead of
  // stray pointers.
  memset(ctx->entropyState, 0, sizeof(EncEntropyState));
  for (int t = 0; t < 2; t++)
    if (!__zel_jpeg_enc_prepare_derived_tblDC(ctx, t, &ctx->entropyState->dcCodes[t])) return 0;
  for (int t = 0; t < 2; t++)
    if (!__zel_jpeg_enc_prepare_derived_tbl(ctx, 0, t, &ctx->entropyState->acTables[t])) return 0;
  return 1;
}

int32_t __zel_pelm_jpeg_enc_initail_setup(JpegEncInfo* ctx, PelmEncConfig* config) {
  // The shared set-up takes the configuration's steps where it is set.
  ctx->pelmConfig = config;
  return __zel_jpeg_enc_initail_setup(ctx);
}

// Checks the request, builds a context and returns it ready for run_pelm_encode, or null on
// failure. The context keeps pointers to config and the pixels, so both must outlive it. The
// caller frees it with free_context, and a caller's output buffer is not freed here.
JpegEncInfo* __zel_pelm_jpeg_enc_initiaize(const RawInfo* raw, const EncOutputDesc* destination,
                                           const int32_t* options, PelmEncConfig* config, int32_t flags) {
  const bool forceRowRestart = (flags & kPelmForceRowRestart) != 0;
  if (!raw || !destination || !options || !config || !raw->pixels) return nullptr;
  const uint32_t fmt = raw->colorFormat;
  const bool coefIn = fmt == TELV_COLOR_DCT;
  // The flag and the format must agree: coefficient blocks read as pixels,
  // or pixels as blocks, would be garbage.
  if (coefIn != (config->coefInput != 0)) return zel_SetError(7), nullptr;
  const bool coefOut = raw->layoutFormat == TELV_COLOR_DCT;
  if (coefIn ? !coef_layout_ok(raw->layoutFormat)
             : !(enc_format_has_reader(fmt) || fmt == TELV_COLOR_CMYK || fmt == TELV_COLOR_YCCK))
    return zel_SetError(7), nullptr;
  // A progressive encode codes its scans after all rows are in, so it cannot be made strip by
  // strip.
  if (raw->progressive && raw->stripMode) return zel_SetError(7), nullptr;
  if (raw->width < 1 || raw->height < 1 || raw->width > kEncMaxDimension || raw->height > kEncMaxDimension)
    return zel_SetError(14), nullptr;

  JpegEncInfo* ctx = static_cast<JpegEncInfo*>(enc_os_malloc(sizeof(JpegEncInfo)));
  if (!ctx) return zel_SetError(3), nullptr;
  // Zeroing lets the early exits below hand a partly built context to free_context.
  memset(ctx, 0, sizeof *ctx);
  ctx->pelmConfig = config;
  ctx->inputFormat = static_cast<uint8_t>(fmt & 0xFF);
  ctx->imageWidth = static_cast<uint32_t>(raw->width);
  ctx->imageHeight = static_cast<uint32_t>(raw->height);
  ctx->quality = options[0];
  ctx->coefInput = coefIn;
  ctx->coefOutput = coefOut;
  ctx->gatherOnly = (flags & kPelmGather) != 0;
  // Packed RGB pixels are read as YCbCr 4:2:0 like the baseline encoder's:
  // only RGB-coded coefficients keep the RGB layout (and its APP14).
  ctx->planeFormat = coefIn ? raw->layoutFormat
                            : (fmt == TELV_COLOR_RGB888 || !enc_format_has_reader(fmt) ? 0 : fmt);
  if (fmt == TELV_COLOR_CMYK || fmt == TELV_COLOR_YCCK) ctx->planeFormat = fmt;
  // These packed formats are converted row by row, so they take the default layout with three
  // components and no plane pointers.
  if (ctx->planeFormat == TELV_COLOR_RGB565 || ctx->planeFormat == TELV_COLOR_ARGB8888 ||
      ctx->planeFormat == TELV_COLOR_RGBA8888 || ctx->planeFormat == TELV_COLOR_BGRA8888)
    ctx->planeFormat = 0;
  ctx->fdct = fdct_kernels();
  ctx->rgbRows = enc_rgb_rows_for_format(fmt);
  if (coefIn) ctx->reader = read_nothing;
  else if (fmt == TELV_COLOR_CMYK || fmt == TELV_COLOR_YCCK) ctx->reader = __zel_jpeg_enc_get_raw_data;
  else ctx->reader = enc_reader_for_format(fmt);

  ctx->rgbaRowCells = static_cast<uint8_t**>(enc_os_malloc(3 * sizeof(uint8_t*)));
  // Made only if the first allocation worked, so the single test below covers both. 128 bytes hold
  // one block of 64 values.
  ctx->dctWorkspace = ctx->rgbaRowCells ? static_cast<int16_t*>(__zel_enc_fake_malloc(ctx, 128)) : nullptr;
  if (!ctx->dctWorkspace) {
    free_context(ctx);
    return nullptr;
  }
  memset(ctx->rgbaRowCells, 0, 3 * sizeof(uint8_t*));

  static const uint8_t kPairs422[8] = {2, 1, 1, 1, 1, 1, 1, 1};
  static const uint8_t kPairs440[8] = {1, 2, 1, 1, 1, 1, 1, 1};
  static const uint8_t kPairs444[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  static const uint8_t kPairs420[8] = {2, 2, 1, 1, 1, 1, 1, 1};
  const uint32_t pf = ctx->planeFormat;
  const uint8_t* pairs = kPairs420;
  // Each list gives horizontal and vertical factors in pairs for four components; layouts not
  // named here keep 2x2 for the first.
  if (pf == 3 || pf == 17) pairs = kPairs422;
  else if (pf == 14) pairs = kPairs440;
  else if (pf == 15) pairs = kPairs444;
  else if (pf == 20 || pf == 21) pairs = config->sampling;
  memcpy(ctx->samplingPairs, pairs, 8);
  if (pf == 1) {
    // Layout 1 takes three pairs from the configuration. The fourth is set to 1 so that the range
    // check below, which looks at all eight, accepts it.
    memcpy(ctx->samplingPairs, config->sampling, 6);
    ctx->samplingPairs[6] = ctx->samplingPairs[7] = 1;
  }
  // Factors outside 1..2 have no MCU layout here (and 0 would divide by 0).
  for (int i = 0; i < 8; i++) {
    if (ctx->samplingPairs[i] < 1 || ctx->samplingPairs[i] > 2) {
      zel_SetError(7);
      free_context(ctx);
      return nullptr;
    }
  }

  uint8_t* px = raw->pixels;
  ctx->inputBase = px;
  const size_t w = static_cast<size_t>(raw->width), h = static_cast<size_t>(raw->height);
  // Halved sizes are rounded up: a width of 101 has chroma rows of 51 samples.
  const size_t cw = (w + 1) >> 1, ch = (h + 1) >> 1;
  uint8_t** p = ctx->planePtrs;
  if (pf == 4) {
    p[0] = px;
    ctx->numComponents = ctx->compsInScan = 1;
  } else if (pf == 20 || pf == 21) {
    ctx->numComponents = ctx->compsInScan = 4;
    uint32_t maxH = 1, maxV = 1;
    for (int c = 0; c < 4; c++) {
      if (ctx->samplingPairs[2 * c] > maxH) maxH = ctx->samplingPairs[2 * c];
      if (ctx->samplingPairs[2 * c + 1] > maxV) maxV = ctx->samplingPairs[2 * c + 1];
    }
    p[0] = px;
    // Planes follow each other without gaps. For 100 x 50 with 2x2 first and 1x1 second, the
    // second plane starts at 5000 and the third 50 * 25 = 1250 bytes later.
    for (int c = 1; c < 4; c++)
      p[c] = p[c - 1] + plane_bytes(w, h, ctx->samplingPairs[2 * c - 2], ctx->samplingPairs[2 * c - 1], maxH, maxV);
  } else {
    ctx->numComponents = ctx->compsInScan = 3;
    switch (pf) {
      case 2: p[0] = px; p[1] = px + w * h; p[2] = p[1] + ch * cw; break;
      case 3: p[0] = px; p[1] = px + w * h; p[2] = p[1] + h * cw; break;
      case 14: p[0] = px; p[1] = px + w * h; p[2] = p[1] + ch * w; break;
      case 15: p[0] = px; p[1] = px + w * h; p[2] = p[1] + w * h; break;
      // Samples are interleaved in groups of four bytes, so the three pointers start inside the
      // first group.
      case 17: p[0] = px; p[1] = px + 1; p[2] = px + 3; break;
      // Second and third components alternate in one plane after the first; this case and the next
      // differ in which of them comes first.
      case 18: p[0] = px; p[1] = px + w * h + 1; p[2] = px + w * h; break;
      case 19: p[0] = px; p[1] = px + w * h; p[2] = px + w * h + 1; break;
      default: break;
    }
  }
  // Coefficient blocks are addressed from inputBase, and plane addresses worked out for pixels
  // would be meaningless.
  if (coefIn) memset(ctx->planePtrs, 0, sizeof ctx->planePtrs);
  if (raw->progressive && !coefOut) {
    ctx->progressiveMode = 1;
    ctx->compress = __zel_jpeg_enc_compress_first_pass;
  } else {
    // Coefficient output has no scans: a progressive request keeps the
    // unquantised transform that its first pass would hold.
    ctx->coefOutputRawDct = raw->progressive && coefOut;
    ctx->compress = pelm_compress_data;
  }
  // Has to run before the lines below: it provides ctx->dest and the MCU counts that the restart
  // interval is taken from.
  if (!__zel_pelm_jpeg_enc_initail_setup(ctx, config)) {
    free_context(ctx);
    return nullptr;
  }

  EncDestination* d = ctx->dest;
  d->destType = destination->type;
  // File and callback output go through a chunk that belongs to the context; the other kinds write
  // straight into the buffer described by the caller.
  if (d->destType == ENC_DEST_FILE || d->destType == ENC_DEST_CALLBACK) {
    ctx->chunk = static_cast<uint8_t*>(enc_os_malloc(kEncChunkSize));
    if (!ctx->chunk) {
      zel_SetError(3);
      free_context(ctx);
      return nullptr;
    }
    memset(ctx->chunk, 0, kEncChunkSize);
    d->buffer = ctx->chunk;
    d->capacity = kEncChunkSize;
    d->file = destination->file;
  } else {
    d->buffer = destination->buffer;
    d->capacity = destination->size;
  }
  ctx->nextRestartNum = 0;
  ctx->mcuCounter = -1;
  // One restart per MCU row resets the DC prediction there. Strips depend on it, since a strip
  // coded alone cannot know the DC values of the one above.
  ctx->restartInterval = config->rowRestart || forceRowRestart || raw->stripMode ? ctx->mcusPerRow : 0;
  if (ctx->phuff) ctx->phuff->restartsToGo = ctx->restartInterval;
  if (raw->appSegments && raw->appSegments->present) ctx->appStore = raw->appSegments;
  // Histograms are optional: if memory for them runs out, the encode goes on without counts.
  if (config->histogramSet && coefOut && !make_own_histograms(ctx)) pelm_release_histograms(ctx);
  return ctx;
}

// Places the context at its strip within the whole image. It needs the restart interval and MCU
// counts from set-up, and must run before the first row is processed.
bool pelm_prepare_strip(JpegEncInfo* ctx, const RawInfo* raw) {
  if (!enc_strip_rows_ok(raw)) return false;
  const uint32_t rowsPerMcu = 8u * ctx->maxVSamp;
  const uint32_t first = static_cast<uint32_t>(raw->stripFirstRow);
  // A strip has to start on an MCU row boundary, and a later strip cannot start at row 0.
  if (first % rowsPerMcu != 0 || (raw->notFirstStrip && first == 0)) return false;
  ctx->coefRowBase = first / rowsPerMcu;
  if (raw->notFirstStrip) {
    if (ctx->restartInterval == 0) return false;
    const uint64_t before = static_cast<uint64_t>(ctx->coefRowBase) * ctx->mcusPerRow;
    if (before % ctx->restartInterval != 0) return false;
    ctx->mcuCounter = 0;
    // Continues the marker numbering as if the rows above had been coded here. With 7 MCUs a row
    // and a strip starting at MCU row 4, 28 / 7 - 1 = 3, the number that follows 0, 1 and 2 after
    // the first three rows.
    ctx->nextRestartNum = static_cast<uint32_t>((before / ctx->restartInterval - 1) % 8);
  }
  // Coefficient input needs no pointer moves, because coefRowBase already shifts the block index.
  if (ctx->coefInput) return true;
  // Planar input: every plane's read pointer moves to the strip's first
  // row, planes laid out for the whole image.
  enc_strip_plane_pointers(ctx, raw, first);
  return true;
}

namespace {

// Header (or the application segments of a progressive image), rows,
// passes and stream end of one context.
int32_t run_pelm_encode(JpegEncInfo* ctx, const RawInfo* raw, bool strips) {
  // The file driver passes strips as false, so it codes the picture as one piece with header and
  // end mark.
  const bool stripMode = strips && raw->stripMode;
  if (stripMode && !pelm_prepare_strip(ctx, raw)) return 0;
  int32_t ok = 1;
  // Coefficient output is not a JPEG stream and has no header, and a later strip continues the
  // stream of the first.
  if (!ctx->coefOutput && !(stripMode && raw->notFirstStrip)) {
    const PelmEncConfig* cfg = ctx->pelmConfig;
    // The EXIF values are gathered while the header is written; this
    // variant replays the source's APP1 instead of writing one from them.
    ExifWriteRecord* rec = nullptr;
    if (cfg->exifPresent) {
      rec = static_cast<ExifWriteRecord*>(enc_os_malloc(sizeof(ExifWriteRecord)));
      if (!rec) return zel_SetError(3), 0;
      memset(rec, 0, sizeof *rec);
      rec->make = cfg->exifMake;
      rec->model = cfg->exifModel;
      rec->orientation = cfg->exifOrientation;
      rec->dateTime = cfg->exifDateTime;
      rec->software = cfg->exifSoftware;
      rec->xResNum = cfg->exifXResNum;
      rec->xResDen = cfg->exifXResDen;
      rec->yResNum = cfg->exifYResNum;
      rec->yResDen = cfg->exifYResDen;
    }
    const uint32_t height = ctx->imageHeight;
    // The header must state the height of the whole image, while the row loop below needs the
    // strip's own, so the value is swapped in and put back.
    if (stripMode) ctx->imageHeight = static_cast<uint32_t>(raw->fullHeight);
    ok = ctx->progressiveMode ? enc_write_app_segments(ctx) : __zel_jpeg_enc_make_header(ctx);
    ctx->imageHeight = height;
    if (rec) ZAVROTELV_OsFree(rec);
  }
  // Each turn covers one iMCU row and may overshoot: 50 rows in steps of 16 take four turns. A
  // failed destination stops the loop early.
  while (ok && ctx->rowsDone < ctx->imageHeight) {
    ok = __zel_jpeg_enc_process_image_data(ctx) && !ctx->dest->failed;
    ctx->rowsDone += 8u * ctx->maxVSamp;
  }
  // For a progressive image the loop only collected coefficients; its scans are written now.
  if (ok && ctx->progressiveMode) ok = enc_prog_run_passes(ctx);
  if (!ok) return 0;
  if (ctx->coefOutput) return 1;
  // A strip that is not the last leaves out the end mark so that the next strip's data can follow
  // it.
  if (stripMode && raw->notLastStrip) return __zel_jpeg_enc_make_without_end_mark(ctx);
  return __zel_jpeg_enc_make_end_mark(ctx);
}

}  // namespace

// Encodes into the caller's buffer. For JPEG output *buf may come back as a different block, and
// on a failure after the argument checks it has been freed and set to null. For coefficient output
// *buf and *size are left as they were.
int32_t pelm_encode_to_buffer(RawInfo* raw, uint8_t** buf, int32_t* size, const int32_t* options,
                              PelmEncConfig* config, int32_t forceRowRestart) {
  if (!raw || !buf || !size || !options || !config) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  const bool coefOut = raw->layoutFormat == TELV_COLOR_DCT;
  const uint32_t capacity = *size > 0 ? static_cast<uint32_t>(*size) : 0;
  // A null buffer fails cleanly; in coefficient output it stays the caller's.
  if (!*buf) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  // Coefficient output goes into the caller's block, never grown or freed.
  const EncOutputDesc desc = {coefOut ? static_cast<uint32_t>(ENC_DEST_FIXED) : static_cast<uint32_t>(ENC_DEST_GROWABLE),
                              nullptr, *buf, capacity};
  JpegEncInfo* ctx = __zel_pelm_jpeg_enc_initiaize(raw, &desc, options, config, forceRowRestart ? kPelmForceRowRestart : 0);
  int32_t ok = ctx != nullptr;
  if (ok && coefOut && !config->fastMode) {
    // Every block the image holds must fit the caller's buffer; a strip
    // writes only its own rows of the whole-image buffer.
    const uint64_t rowsAbove = raw->stripMode && raw->stripFirstRow > 0
                                   ? static_cast<uint64_t>(raw->stripFirstRow) / (8u * ctx->maxVSamp)
                                   : 0;
    // For a 100 x 50 image in 4:2:0 this is 4 rows * 7 MCUs * 6 blocks = 168 blocks, or 21504
    // bytes.
    const uint64_t blocks = (rowsAbove + ctx->totalImcuRows) * ctx->mcusPerRow * ctx->blocksInMcu;
    if (blocks * kBlockBytes > capacity) ok = 0;
  }
  if (ok) ok = run_pelm_encode(ctx, raw, true);
  // Merged only after success, so a failed encode adds nothing to the shared counts.
  if (ok && coefOut) merge_histograms(ctx, config);
  if (coefOut) {
    if (ctx) free_context(ctx);
    return ok;
  }
  // Read before the context is freed, and from the destination because growth may have moved the
  // block. Without a context the caller's own block is still the live one.
  uint8_t* out = ctx ? ctx->dest->buffer : *buf;
  // The size is returned as a signed 32-bit number, so a longer stream counts as a failure.
  if (ok && ctx->dest->totalWritten > 0x7FFFFFFFu) ok = 0;
  if (ok) {
    *buf = out;
    *size = static_cast<int32_t>(ctx->dest->totalWritten);
  } else {
    // The caller is left holding no block: whatever is still live is freed.
    if (out) ZAVROTELV_OsFree(out);
    *buf = nullptr;
    *size = 0;
  }
  if (ctx) free_context(ctx);
  return ok;
}

int32_t zel_enc_pelm_jpeg_to_buffer_ex(RawInfo* raw, uint8_t** buf, int32_t* size, const int32_t* options,
                                       PelmEncConfig* config) {
  return pelm_encode_to_buffer(raw, buf, size, options, config, 0);
}

// Asks for several strips per thread so that uneven strips balance out, limits the number by the
// minimum strip height, and lastly raises it to one per thread. That last rule wins, so strips of
// a small image can be shorter than the minimum.
int32_t pelm_strip_count(int32_t rows, int32_t threads) {
  int32_t n = threads * kPelmStripsPerThread;
  if (n > rows / kMinPelmStripRows) n = rows / kMinPelmStripRows;
  return n < threads ? threads : n;
}

int32_t enc_strip_rows(int32_t h, int32_t n) {
  int32_t s = h / n;
  // Rounded up to 16 rows, which is a whole number of MCU rows for vertical factors 1 and 2: 1000
  // rows in 3 strips give 333, then 336.
  if (s % 16) s += 16 - s % 16;
  // The division drops a remainder that the rounding may not make up: 100 rows in 6 strips give
  // 16, which covers just 96, so the height becomes 32. The last strips may then have fewer rows
  // or none.
  if (static_cast<int64_t>(h) > static_cast<int64_t>(n) * s) s += 16;
  return s;
}

// Works out the buffer size for coefficient output by building a context and reading its MCU
// counts, so it follows the same layout rules as the encode. Returns 0 if the context cannot be
// made.
uint64_t pelm_coef_bytes(const RawInfo* raw, PelmEncConfig* config) {
  RawInfo local = *raw;
  // For pixel input, a layout other than DCT turns coefficient output off, so no histograms are
  // allocated for a mere size query.
  local.layoutFormat = raw->colorFormat == TELV_COLOR_DCT ? raw->layoutFormat : 2;
  local.progressive = 0;
  local.stripMode = local.notFirstStrip = local.notLastStrip = 0;
  const int32_t options[3] = {100, 0, 0};
  const EncOutputDesc desc = {ENC_DEST_FIXED, nullptr, nullptr, 0};
  // The gather flag skips the Huffman slots, which need not be filled yet when the size is asked
  // for.
  JpegEncInfo* ctx = __zel_pelm_jpeg_enc_initiaize(&local, &desc, options, config, kPelmGather);
  if (!ctx) return 0;
  const uint64_t bytes = static_cast<uint64_t>(ctx->totalImcuRows) * ctx->mcusPerRow * ctx->blocksInMcu * kBlockBytes;
  free_context(ctx);
  return bytes;
}

int32_t pelm_to_buffer(RawInfo* raw, uint8_t** buf, int32_t* size, int32_t quality, PelmEncConfig* config,
                       int32_t forceRowRestart) {
  if (!raw || !buf || !size || !config) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!enc_public_raw_ok(raw, true, true)) return 0;
  const int32_t options[3] = {quality, 0, 0};
  // A small or empty JPEG buffer is enlarged first so that encoding starts with some room. A
  // coefficient buffer is left alone, as it belongs to the caller.
  if (raw->layoutFormat != TELV_COLOR_DCT && *size < 2048) {
    uint8_t* grown = static_cast<uint8_t*>(enc_os_realloc(*buf, 2048));
    if (!grown) {
      // The old block is given up here too, so the caller sees the same state as after a failed
      // encode: null and size 0.
      if (*buf) ZAVROTELV_OsFree(*buf);
      *buf = nullptr;
      *size = 0;
      return 0;
    }
    *buf = grown;
    *size = 2048;
  }
  return pelm_encode_to_buffer(raw, buf, size, options, config, forceRowRestart);
}

int32_t pelm_to_file(RawInfo* raw, const char* path, int32_t quality, PelmEncConfig* config, int32_t forceRowRestart) {
  if (!raw || !path || !config) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!enc_public_raw_ok(raw, false, true)) return 0;
  // A file holds a JPEG stream: coefficient output has no file form.
  if (raw->layoutFormat == TELV_COLOR_DCT) {
    enc_set_codec_error(TELV_ENC_ERR_FORMAT);
    return 0;
  }
  PelmFileReplace out;
  // From here on each path has to reach pelm_replace_finish, which is why a failed context does
  // not return early.
  if (!pelm_replace_begin(&out, path)) return 0;
  const int32_t options[3] = {quality, 0, 0};
  const EncOutputDesc desc = {ENC_DEST_FILE, out.file, nullptr, 0};
  JpegEncInfo* ctx =
      __zel_pelm_jpeg_enc_initiaize(raw, &desc, options, config, forceRowRestart ? kPelmForceRowRestart : 0);
  int32_t ok = 0;
  if (ctx) {
    ok = run_pelm_encode(ctx, raw, false);
    free_context(ctx);
  }
  // The finish step learns whether the encode succeeded, and its result is returned, so problems
  // in completing the file are reported as well.
  return pelm_replace_finish(&out, ok == 1);
}

int32_t zel_enc_pelm_jpeg_to_buffer(RawInfo* raw, uint8_t** buf, int32_t* size, int32_t quality,
                                    PelmEncConfig* config) {
  // With 0 for forced restarts, the configuration's rowRestart and the strip mode decide whether
  // restart intervals are used.
  return pelm_to_buffer(raw, buf, size, quality, config, 0);
}

int32_t zel_enc_pelm_jpeg_to_file(RawInfo* raw, const char* path, int32_t quality, PelmEncConfig* config) {
  return pelm_to_file(raw, path, quality, config, 0);
}
