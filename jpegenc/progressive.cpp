// jpegenc/progressive.cpp — progressive encoding: every quantised block is
// kept, then written scan by scan (spectral selection and successive
// approximation), each scan coded with tables optimised from a counting
// pass over that same scan.
#include "jpegenc/progressive.h"

#include <string.h>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/huff_optimal.h"
#include "pelm_os.h"

namespace {

// ---- Bit output -----------------------------------------------------------

// One byte into the destination; room is made (flush or growth) whenever
// the buffer is full, so nothing is ever written past its capacity and the
// stream bytes do not depend on where it is emptied.
inline void put_byte(JpegEncInfo* ctx, uint8_t c) {
  EncDestination* d = ctx->dest;
  // A byte that finds no room is dropped without a return value; the coders learn of it from
  // dest->failed once the MCU is done.
  if (d->used >= d->capacity && !enc_dest_reserve(ctx, 1)) return;
  d->buffer[d->used++] = c;
}

// Appends the low `size` bits of code (size 0..16), stuffing 0xFF bytes.
inline void emit_bits(PhuffEntropyState* e, uint32_t code, int32_t size) {
  if (e->gatherStatistics) return;
  // The mask lets callers pass negative values directly: for a difference of -3 the code is -4,
  // whose low two bits are 00, the one's complement form of 3.
  uint32_t pb = code & ((1u << size) - 1);
  int32_t n = e->bitCount + size;
  // The accumulator is 24 bits wide with pending bits at its top. At most 7 bits are pending and
  // size is at most 16, so n never passes 23 and the shift stays positive. With 3 pending and 5
  // new bits, n is 8 and the new bits land in bits 16 to 20, right below the old ones.
  pb <<= 24 - n;
  pb |= e->bitBuffer;
  while (n >= 8) {
    const uint8_t c = static_cast<uint8_t>(pb >> 16);
    put_byte(e->ctx, c);
    // A 0xFF in coded data is followed by a zero byte so that a decoder does not take it for a
    // marker.
    if (c == 0xFF) put_byte(e->ctx, 0);
    pb <<= 8;
    n -= 8;
  }
  e->bitBuffer = pb & 0xFFFFFFu;
  e->bitCount = n;
}

// Pads the last partial byte with one-bits.
inline void flush_bits(PhuffEntropyState* e) {
  // Seven ones complete a byte for any pending count from 1 to 7, and the surplus is thrown away
  // by the resets below. With 3 bits pending, n becomes 10: one byte goes out and 2 padding bits
  // are dropped.
  if (e->bitCount) emit_bits(e, 0x7F, 7);
  e->bitBuffer = 0;
  e->bitCount = 0;
}

// Both kinds of pass run the same coder code and part only here: a counting pass tallies the
// symbol, an output pass writes its code. That keeps the counted symbols equal to the written
// ones.
inline void emit_symbol(PhuffEntropyState* e, int32_t tbl, int32_t symbol) {
  if (e->gatherStatistics) {
    e->countTables[tbl][symbol]++;
    return;
  }
  const EncDerivedTable* t = e->derivedTables[tbl];
  emit_bits(e, t->code[symbol], t->length[symbol]);
}

// Each byte of bits holds one correction bit, so count is a number of bits and not of packed
// bytes.
inline void emit_buffered_bits(PhuffEntropyState* e, const uint8_t* bits, uint32_t count) {
  if (e->gatherStatistics) return;
  for (uint32_t i = 0; i < count; i++) emit_bits(e, bits[i], 1);
}

// Writes the pending run of blocks that ended early, then the correction bits gathered for those
// blocks. The symbol carries the position of the run's top bit and the remaining low bits follow:
// a run of 5 gives n = 2, symbol 0x20 and the bits 01.
void emit_eobrun(PhuffEntropyState* e) {
  if (e->eobRun == 0) return;
  uint32_t t = e->eobRun;
  int32_t n = 0;
  while (t >>= 1) n++;
  // eobRun stays at most 0x7FFF, so n is at most 14.
  emit_symbol(e, e->acTblNo, n << 4);
  if (n) emit_bits(e, e->eobRun, n);
  e->eobRun = 0;
  emit_buffered_bits(e, e->correctionBuffer, e->correctionCount);
  e->correctionCount = 0;
}

// The number of bits needed to hold v, which is its Huffman size category: 0 gives 0, 1 gives 1
// and 5 gives 3.
inline int32_t bit_count(uint32_t v) {
  int32_t n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

// Bit i set for every non-zero byte flag[i], i < 64 (flags are 0 or 1):
// eight flags at a time, byte c of the word landing in bit c of its top byte.
inline uint64_t pack_flags(const uint8_t* flag) {
  uint64_t m = 0;
  for (int g = 0; g < 8; g++) {
    uint64_t v;
    memcpy(&v, flag + 8 * g, 8);
    // The multiplier moves the flag of byte c from bit 8c to bit 56 + c, given a little-endian
    // load. A lone flag in byte 3 sits at bit 24, moves to bit 59 and comes out as bit 3.
    m |= ((v * 0x0102040810204080ull) >> 56) << (8 * g);
  }
  return m;
}

// ---- Restarts -------------------------------------------------------------

void restart_before_mcu(JpegEncInfo* ctx, PhuffEntropyState* e) {
  // Acts only when the interval has run out, before the MCU that opens the next one is coded.
  if (!ctx->restartInterval || e->restartsToGo != 0) return;
  // An end-of-block run may not reach across a restart. It is closed in counting passes too, since
  // the output pass will need a code for the same symbol here.
  emit_eobrun(e);
  if (!e->gatherStatistics) {
    flush_bits(e);
    put_byte(ctx, 0xFF);
    put_byte(ctx, static_cast<uint8_t>(0xD0 + e->nextRestartNum));
  }
  // DC scans start their predictions again at 0 after a restart; AC scans have none and drop the
  // run state instead.
  if (ctx->scanSs == 0) {
    for (int i = 0; i < 4; i++) e->lastDc[i] = 0;
  } else {
    e->eobRun = 0;
    e->correctionCount = 0;
  }
}

// Counts the MCU just coded against the interval. With an interval of 2, MCUs 0 and 1 take the
// counter to 0, MCU 2 is preceded by marker 0, and here the counter is reloaded to 2 and leaves at
// 1. Marker numbers cycle through 0 to 7.
void restart_after_mcu(JpegEncInfo* ctx, PhuffEntropyState* e) {
  if (!ctx->restartInterval) return;
  if (e->restartsToGo == 0) {
    e->restartsToGo = ctx->restartInterval;
    e->nextRestartNum = (e->nextRestartNum + 1) & 7;
  }
  e->restartsToGo--;
}

// Output errors do not stop the coder inside an MCU, so each coder ends by turning the
// destination's failed flag into its result.
inline int32_t mcu_result(JpegEncInfo* ctx) { return ctx->dest->failed ? 0 : 1; }

EncWholeImage* whole(JpegEncInfo* ctx, int ci) {
  return static_cast<EncWholeImage*>(ctx->coefState->wholeImage[ci]);
}

// Quantised values beyond what the Huffman categories hold are limited
// once, where they are stored, so every pass (counting and writing) and
// the sequential coder see the same coefficients.
inline void clamp_block(int16_t* blk) {
  blk[0] = static_cast<int16_t>(enc_clamp_dc(blk[0]));
  for (int k = 1; k < 64; k++) blk[k] = static_cast<int16_t>(enc_clamp_ac(blk[k]));
}

}  // namespace

// ---- MCU coders -----------------------------------------------------------

int32_t zjpeg_encode_mcu_DC_first(JpegEncInfo* ctx, int16_t* const* blocks) {
  PhuffEntropyState* e = ctx->phuff;
  restart_before_mcu(ctx, e);
  const int32_t Al = ctx->scanAl;
  for (uint32_t b = 0; b < ctx->blocksInMcu; b++) {
    const uint32_t ci = ctx->mcuMembership[b];
    const EncComponentInfo* c = ctx->curCompInfo[ci];
    const int32_t t = blocks[b][0] >> Al;  // arithmetic: floor
    // The prediction is kept in shifted units, so differences are taken between values that
    // already have the point transform applied.
    int32_t diff = t - e->lastDc[ci];
    e->lastDc[ci] = t;
    int32_t v = diff;
    if (diff < 0) {
      diff = -diff;
      // Negative differences are sent as value minus one, cut to n bits by emit_bits. A difference
      // of 0 has n = 0 and sends no bits after its symbol.
      v--;
    }
    const int32_t n = bit_count(static_cast<uint32_t>(diff));
    emit_symbol(e, c->dcTblNo, n);
    if (n) emit_bits(e, static_cast<uint32_t>(v), n);
  }
  restart_after_mcu(ctx, e);
  return mcu_result(ctx);
}

int32_t zjpeg_encode_mcu_AC_first(JpegEncInfo* ctx, int16_t* const* blocks) {
  PhuffEntropyState* e = ctx->phuff;
  restart_before_mcu(ctx, e);
  const int32_t Ss = ctx->scanSs, Al = ctx->scanAl;
  // AC scans hold a single component with one block per MCU, so only blocks[0] is read; len
  // coefficients from Ss to Se are taken in scan order through naturalOrder.
  const int32_t len = ctx->scanSe - Ss + 1;
  const int16_t* blk = blocks[0];
  const uint8_t* nat = ctx->naturalOrder + Ss;
  // Magnitudes after the point transform, their value bits (the one's
  // complement for negatives) and a mask of the non-zero ones, so the coder
  // below visits only those.
  uint32_t mag[64], bits[64];
  uint8_t flag[64];
  for (int32_t i = 0; i < len; i++) {
    const int32_t x = blk[nat[i]];
    const uint32_t sign = static_cast<uint32_t>(x >> 31);
    // The magnitude is taken before the shift, so AC values round toward zero, unlike the DC
    // shift. For x = -5 and Al = 1 the magnitude is 2 and the low two value bits are 01; x = -1
    // becomes 0.
    const uint32_t t = ((static_cast<uint32_t>(x) ^ sign) - sign) >> Al;
    mag[i] = t;
    bits[i] = t ^ sign;
  }
  // Flags from len upwards must be zero, because pack_flags reads all 64 bytes.
  memset(flag, 0, sizeof flag);
  for (int32_t i = 0; i < len; i++) flag[i] = mag[i] != 0;
  uint64_t nz = pack_flags(flag);
  int32_t last = -1;
  while (nz) {
    const int32_t i = __builtin_ctzll(nz);
    // Clears the lowest set bit, so the loop visits the non-zero positions in rising order.
    nz &= nz - 1;
    int32_t r = i - last - 1;
    last = i;
    // A pending run belongs to earlier blocks, so it has to go out before the first symbol of this
    // one.
    if (e->eobRun > 0) emit_eobrun(e);
    // A symbol holds a zero run of at most 15, so longer runs are shortened by 0xF0 symbols of 16
    // zeros each. A run of 35 emits two of them and leaves 3; with n = 2 the final symbol is 0x32.
    for (; r > 15; r -= 16) emit_symbol(e, e->acTblNo, 0xF0);
    const int32_t n = 32 - __builtin_clz(mag[i]);
    emit_symbol(e, e->acTblNo, (r << 4) + n);
    emit_bits(e, bits[i], n);
  }
  // Trailing zeros, or a block of nothing but zeros (last is -1), only lengthen the run. A block
  // whose final coefficient is non-zero needs no end-of-block.
  if (last < len - 1) {
    e->eobRun++;
    // Closing the run at 0x7FFF keeps its symbol no higher than 0xE0.
    if (e->eobRun == 0x7FFF) emit_eobrun(e);
  }
  restart_after_mcu(ctx, e);
  return mcu_result(ctx);
}

int32_t zjpeg_encode_mcu_DC_refine(JpegEncInfo* ctx, int16_t* const* blocks) {
  PhuffEntropyState* e = ctx->phuff;
  restart_before_mcu(ctx, e);
  // Sends bit Al of each DC value as it stands, without a symbol. This fits the floor shift of the
  // first DC scan: -3 was sent as -2 with Al = 1, and the bit 1 now restores -2 * 2 + 1 = -3.
  for (uint32_t b = 0; b < ctx->blocksInMcu; b++)
    emit_bits(e, static_cast<uint32_t>(blocks[b][0] >> ctx->scanAl), 1);
  restart_after_mcu(ctx, e);
  return mcu_result(ctx);
}

int32_t zjpeg_encode_mcu_AC_refine(JpegEncInfo* ctx, int16_t* const* blocks) {
  PhuffEntropyState* e = ctx->phuff;
  restart_before_mcu(ctx, e);
  const int32_t Ss = ctx->scanSs, Al = ctx->scanAl;
  const int32_t len = ctx->scanSe - Ss + 1;
  const int16_t* blk = blocks[0];
  const uint8_t* nat = ctx->naturalOrder + Ss;
  uint32_t mag[64];
  uint8_t neg[64], flag[64];
  for (int32_t i = 0; i < len; i++) {
    const int32_t x = blk[nat[i]];
    const uint32_t sign = static_cast<uint32_t>(x >> 31);
    mag[i] = ((static_cast<uint32_t>(x) ^ sign) - sign) >> Al;
    neg[i] = static_cast<uint8_t>(sign & 1);
  }
  memset(flag, 0, sizeof flag);
  for (int32_t i = 0; i < len; i++) flag[i] = mag[i] != 0;
  uint64_t nz = pack_flags(flag);
  // A magnitude of exactly 1 means the coefficient was zero at the previous precision and appears
  // in this scan; anything larger is already known to the decoder and only needs its next bit.
  for (int32_t i = 0; i < len; i++) flag[i] = mag[i] == 1;
  const uint64_t ones = pack_flags(flag);
  // The last coefficient that becomes non-zero in this scan (-1: none).
  const int32_t eob = ones ? 63 - __builtin_clzll(ones) : -1;
  int32_t r = 0;     // zeros since the last newly non-zero coefficient
  int32_t last = -1;
  uint32_t br = 0;  // correction bits of this block so far
  // This block's correction bits are stored behind those of the pending run, but correctionCount
  // leaves them out until the block joins the run at the end. Until then emit_eobrun writes only
  // the older bits.
  uint8_t* brBuf = e->correctionBuffer + e->correctionCount;
  while (nz) {
    const int32_t i = __builtin_ctzll(nz);
    nz &= nz - 1;
    // Only true zeros are added. Coefficients that were already non-zero are skipped without
    // ending the run, so r can build up over several turns of the loop.
    r += i - last - 1;
    last = i;
    // A ZRL is emitted only before the last newly non-zero value; beyond
    // it the zeros fold into the EOB run.
    while (r > 15 && i <= eob) {
      emit_eobrun(e);
      emit_symbol(e, e->acTblNo, 0xF0);
      r -= 16;
      // This block's bits follow the 0xF0 symbol, since they belong to coefficients passed over
      // within those 16 zeros.
      emit_buffered_bits(e, brBuf, br);
      brBuf = e->correctionBuffer;  // the run's buffered bits are out
      br = 0;
    }
    if (mag[i] > 1) {
      // Previously non-zero: one correction bit, the run goes on.
      brBuf[br++] = static_cast<uint8_t>(mag[i] & 1);
      continue;
    }
    emit_eobrun(e);
    emit_symbol(e, e->acTblNo, (r << 4) + 1);
    // The new coefficient's magnitude is known to be 1, so only its sign follows: 1 for positive,
    // 0 for negative. The correction bits collected on the way to it come after the sign.
    emit_bits(e, neg[i] ? 0u : 1u, 1);
    emit_buffered_bits(e, brBuf, br);
    brBuf = e->correctionBuffer;
    br = 0;
    r = 0;
  }
  r += len - 1 - last;
  // Correction bits left over need an end-of-block even when no zeros trail, because they are sent
  // only behind a symbol.
  if (r > 0 || br > 0) {
    e->eobRun++;
    // The leftover bits already lie right behind the earlier ones, so raising the count is enough
    // to hand them to the run.
    e->correctionCount += br;
    // The buffer must hold one more block's bits after this one.
    if (e->eobRun == 0x7FFF || e->correctionCount > kEncMaxCorrBits - 64 + 1) emit_eobrun(e);
  }
  restart_after_mcu(ctx, e);
  return mcu_result(ctx);
}

// ---- Passes ---------------------------------------------------------------

void zjpeg_gen_optimal_table(JpegEncInfo* /*ctx*/, EncHuffSpec* spec, const uint64_t* counts) {
  memset(spec->bits, 0, sizeof spec->bits);
  memset(spec->values, 0, sizeof spec->values);
  huff_build_optimal(counts, spec->bits, spec->values);
  // The same slots are refilled for later scans, so a new table must not keep the written mark of
  // the one before it.
  spec->written = 0;
}

int32_t zjpeg_finish_pass_phuff(JpegEncInfo* ctx) {
  PhuffEntropyState* e = ctx->phuff;
  // The last run is still open when the rows end. It has to go out before the padding, or the scan
  // would lose its final blocks.
  emit_eobrun(e);
  flush_bits(e);
  return ctx->dest->failed ? 0 : 1;
}

int32_t zjpeg_finish_pass_gather_phuff(JpegEncInfo* ctx) {
  PhuffEntropyState* e = ctx->phuff;
  // Counts the symbol of the last open run, which the output pass will write at the same point;
  // without it that symbol might have no code.
  emit_eobrun(e);
  const bool isDc = ctx->scanSs == 0;
  // Components that share a table have counted into the same array, so one build per table covers
  // them all.
  bool built[4] = {false, false, false, false};
  for (int32_t ci = 0; ci < ctx->compsInScan; ci++) {
    const EncComponentInfo* c = ctx->curCompInfo[ci];
    const int32_t t = isDc ? c->dcTblNo : c->acTblNo;
    if (built[t]) continue;
    built[t] = true;
    zjpeg_gen_optimal_table(ctx, isDc ? ctx->dcHuffSpecs[t] : ctx->acHuffSpecs[t], e->countTables[t]);
  }
  return 1;
}

// Prepares one pass over the scan already selected in ctx. The scan's Ss and Ah choose the MCU
// coder, while gather chooses between counting and writing and sets the matching finish step. For
// an output pass the optimal tables must have been built first, as the codes are derived here.
void zjpeg_start_pass_phuff(JpegEncInfo* ctx, int32_t gather) {
  PhuffEntropyState* e = ctx->phuff;
  e->gatherStatistics = gather ? 1 : 0;
  const bool dc = ctx->scanSs == 0;
  if (ctx->scanAh == 0) e->encodeMcu = dc ? zjpeg_encode_mcu_DC_first : zjpeg_encode_mcu_AC_first;
  else e->encodeMcu = dc ? zjpeg_encode_mcu_DC_refine : zjpeg_encode_mcu_AC_refine;
  e->finishPass = gather ? zjpeg_finish_pass_gather_phuff : zjpeg_finish_pass_phuff;
  for (int32_t ci = 0; ci < ctx->compsInScan; ci++) {
    const EncComponentInfo* c = ctx->curCompInfo[ci];
    e->lastDc[ci] = 0;
    if (dc && ctx->scanAh != 0) continue;  // refinement bits need no table
    const int32_t t = dc ? c->dcTblNo : c->acTblNo;
    if (!dc) e->acTblNo = t;
    // Clearing twice for components that share a table does no harm, since nothing has been
    // counted yet.
    if (gather) memset(e->countTables[t], 0, 257 * sizeof(uint64_t));
    else __zel_jpeg_enc_prepare_derived_tbl(ctx, dc ? 1 : 0, t, &e->derivedTables[t]);
  }
  // Each scan is coded on its own, so no run, bits or restart position carry over. Starting at the
  // full interval also means that no restart marker precedes the first MCU.
  e->eobRun = 0;
  e->correctionCount = 0;
  e->bitBuffer = 0;
  e->bitCount = 0;
  e->restartsToGo = ctx->restartInterval;
  e->nextRestartNum = 0;
}

// ---- Script ---------------------------------------------------------------

ScanInfo* zjpeg_fill_a_scan(ScanInfo* scan, int32_t ci, int32_t Ss, int32_t Se, int32_t Ah, int32_t Al) {
  // Each fill function writes at scan and returns the next free entry, so calls chain into one
  // script and the final pointer gives its length.
  memset(scan, 0, sizeof *scan);
  scan->compsInScan = 1;
  scan->componentIndex[0] = ci;
  scan->Ss = Ss;
  scan->Se = Se;
  scan->Ah = Ah;
  scan->Al = Al;
  return scan + 1;
}

ScanInfo* zjpeg_fill_scans(ScanInfo* scan, int32_t ncomps, int32_t Ss, int32_t Se, int32_t Ah, int32_t Al) {
  for (int32_t ci = 0; ci < ncomps; ci++) scan = zjpeg_fill_a_scan(scan, ci, Ss, Se, Ah, Al);
  return scan;
}

ScanInfo* zjpeg_fill_dc_scans(ScanInfo* scan, int32_t ncomps, int32_t Ah, int32_t Al) {
  // One scan can interleave at most four components; beyond that each gets a DC scan of its own.
  if (ncomps > 4) return zjpeg_fill_scans(scan, ncomps, 0, 0, Ah, Al);
  memset(scan, 0, sizeof *scan);
  scan->compsInScan = ncomps;
  for (int32_t ci = 0; ci < ncomps; ci++) scan->componentIndex[ci] = ci;
  scan->Ah = Ah;
  scan->Al = Al;
  return scan + 1;
}

// The order of scans matters: a refinement scan's Ah must equal the Al that the previous scan of
// the same coefficients ended with. Three components take 10 scans; any other count n up to 4
// takes 2 + 4n, so a single component takes 6.
void zjpeg_simple_progression(JpegEncInfo* ctx) {
  const int32_t n = ctx->numComponents;
  ScanInfo* s = ctx->scriptSpace;
  if (n == 3) {
    s = zjpeg_fill_dc_scans(s, 3, 0, 1);
    // The AC values of component 0 arrive in two bands at Al = 2 and are then refined to 1 and to
    // 0. Components 1 and 2 start at Al = 1 and need one refinement.
    s = zjpeg_fill_a_scan(s, 0, 1, 5, 0, 2);
    s = zjpeg_fill_a_scan(s, 2, 1, 63, 0, 1);
    s = zjpeg_fill_a_scan(s, 1, 1, 63, 0, 1);
    s = zjpeg_fill_a_scan(s, 0, 6, 63, 0, 2);
    s = zjpeg_fill_a_scan(s, 0, 1, 63, 2, 1);
    s = zjpeg_fill_dc_scans(s, 3, 1, 0);
    s = zjpeg_fill_a_scan(s, 2, 1, 63, 1, 0);
    s = zjpeg_fill_a_scan(s, 1, 1, 63, 1, 0);
    s = zjpeg_fill_a_scan(s, 0, 1, 63, 1, 0);
  } else {
    s = zjpeg_fill_dc_scans(s, n, 0, 1);
    s = zjpeg_fill_scans(s, n, 1, 5, 0, 2);
    s = zjpeg_fill_scans(s, n, 6, 63, 0, 2);
    s = zjpeg_fill_scans(s, n, 1, 63, 2, 1);
    s = zjpeg_fill_dc_scans(s, n, 1, 0);
    s = zjpeg_fill_scans(s, n, 1, 63, 1, 0);
  }
  ctx->scanScript = ctx->scriptSpace;
  ctx->numScans = static_cast<int32_t>(s - ctx->scriptSpace);
}

void zjpeg_select_scan_parameters(JpegEncInfo* ctx) {
  // During set-up there is no master yet, and the first scan of the script is taken.
  const uint32_t idx = ctx->master ? ctx->master->scanNumber : 0;
  const ScanInfo* s = &ctx->scanScript[idx];
  ctx->compsInScan = static_cast<uint8_t>(s->compsInScan);
  for (int32_t i = 0; i < s->compsInScan; i++) ctx->curCompInfo[i] = &ctx->compInfo[s->componentIndex[i]];
  ctx->scanSs = s->Ss;
  ctx->scanSe = s->Se;
  ctx->scanAh = s->Ah;
  ctx->scanAl = s->Al;
}

int32_t zjpeg_per_scan_setup(JpegEncInfo* ctx) { return __zel_jpeg_enc_setup_scan(ctx); }

// ---- Headers --------------------------------------------------------------

int32_t zjpeg_write_frame_header(JpegEncInfo* ctx) {
  // Written once, ahead of the first scan. Marker 0xC2 declares a progressive Huffman frame.
  for (uint32_t i = 0; i < ctx->numComponents; i++)
    if (!__zel_jpeg_enc_write_dqt_marker(ctx, ctx->compInfo[i].quantTblNo)) return 0;
  return __zel_jpeg_enc_write_sof_marker(ctx, 0xC2);
}

int32_t zjpeg_wirte_scan_header(JpegEncInfo* ctx) {
  for (int32_t ci = 0; ci < ctx->compsInScan; ci++) {
    const EncComponentInfo* c = ctx->curCompInfo[ci];
    // DC refinement sends raw bits and so has no table, whereas AC scans need one in first and
    // refinement passes alike.
    if (ctx->scanSs == 0 && ctx->scanAh == 0 && !__zel_jpeg_enc_write_dht_marker(ctx, c->dcTblNo, 0)) return 0;
    if (ctx->scanSe != 0 && !__zel_jpeg_enc_write_dht_marker(ctx, c->acTblNo, 1)) return 0;
  }
  // The interval is announced only when it differs from the last one written, as it stays in force
  // from scan to scan.
  if (ctx->restartInterval != ctx->lastDriInterval) {
    if (!__zel_jpeg_enc_write_dri_marker(ctx, ctx->restartInterval)) return 0;
    ctx->lastDriInterval = ctx->restartInterval;
  }
  return __zel_jpeg_enc_write_sos_marker(ctx);
}

// ---- Compress steps -------------------------------------------------------

int32_t __zel_jpeg_enc_compress_output(JpegEncInfo* ctx, uint8_t** const* /*sampleRows*/) {
  EncCoefState* cs = ctx->coefState;
  int16_t* blocks[kEncMaxBlocksInMcu];
  // Runs one iMCU row of stored coefficients through the current MCU coder. It serves counting and
  // output passes alike and starts from the saved position.
  for (uint32_t y = cs->rowOffset; y < cs->mcuRowsPerImcu; y++) {
    for (uint32_t col = cs->resumeColumn; col < ctx->mcusPerRow; col++) {
      uint32_t blkn = 0;
      for (uint32_t ci = 0; ci < ctx->compsInScan; ci++) {
        const EncComponentInfo* c = ctx->curCompInfo[ci];
        EncWholeImage* wi = whole(ctx, c->componentIndex);
        const uint32_t startCol = col * c->mcuWidth;
        for (uint32_t yi = 0; yi < c->mcuHeight; yi++) {
          // Rows are numbered over the whole component: in iMCU row 3 with vSamp 2, y = 1 and yi =
          // 0 give row 7.
          int16_t* row = wi->rows[cs->imcuRow * c->vSamp + y + yi];
          for (uint32_t xi = 0; xi < c->mcuWidth; xi++) blocks[blkn++] = row + 64 * (startCol + xi);
        }
      }
      // On failure the position of this MCU is saved and imcuRow does not advance.
      if (!ctx->phuff->encodeMcu(ctx, blocks)) {
        cs->rowOffset = y;
        cs->resumeColumn = col;
        return 0;
      }
    }
    cs->resumeColumn = 0;
  }
  cs->imcuRow++;
  __zel_jpeg_enc_setup_imcu(ctx);
  return 1;
}

int32_t __zel_jpeg_enc_compress_first_pass(JpegEncInfo* ctx, uint8_t** const* sampleRows) {
  EncCoefState* cs = ctx->coefState;
  const bool last = cs->imcuRow + 1 >= ctx->totalImcuRows;
  for (uint32_t ci = 0; ci < ctx->numComponents; ci++) {
    const EncComponentInfo* c = &ctx->compInfo[ci];
    EncWholeImage* wi = whole(ctx, static_cast<int>(ci));
    uint32_t blockRows = c->vSamp;
    if (last) {
      // The last iMCU row may be only partly filled. With 5 block rows and vSamp 2 one real row is
      // left; a remainder of 0 means that the row is full.
      blockRows = c->heightInBlocks % c->vSamp;
      if (blockRows == 0) blockRows = c->vSamp;
    }
    const uint32_t q = c->quantTblNo;
    const uint32_t realBlocks = c->widthInBlocks;
    const uint32_t padded = wi->blocksPerRow;
    for (uint32_t br = 0; br < blockRows; br++) {
      int16_t* row = wi->rows[cs->imcuRow * c->vSamp + br];
      // Coefficients come either ready made from the caller's input or from the forward transform
      // of the samples; limiting and padding below apply to both.
      if (ctx->coefInput) {
        for (uint32_t b = 0; b < realBlocks; b++) pelm_coef_input_block(ctx, ci, b, cs->imcuRow * c->vSamp + br, row + 64 * b);
      } else {
        EncDctParams params = {8 * br, 0, realBlocks, ctx->fdct, ctx->dctWorkspace};
        __zel_jpeg_enc_do_forward_dct(ctx->quantValues[q], ctx->divisors[q], sampleRows[ci], row, &params);
      }
      for (uint32_t b = 0; b < realBlocks; b++) clamp_block(row + 64 * b);
      // Blocks that complete the last MCU column repeat the last real DC.
      for (uint32_t b = realBlocks; b < padded; b++) {
        memset(row + 64 * b, 0, 64 * sizeof(int16_t));
        row[64 * b] = row[64 * (realBlocks - 1)];
      }
    }
    // Block rows below the image (last iMCU row): each MCU's blocks take the
    // DC of the last block of the same MCU in the row above.
    for (uint32_t br = blockRows; br < c->vSamp; br++) {
      int16_t* row = wi->rows[cs->imcuRow * c->vSamp + br];
      const int16_t* above = wi->rows[cs->imcuRow * c->vSamp + br - 1];
      memset(row, 0, static_cast<size_t>(padded) * 64 * sizeof(int16_t));
      for (uint32_t m = 0; m < padded / c->hSamp; m++) {
        // The last block of the row above is the one coded just before these within the MCU, so
        // the copied DC gives differences of 0. With hSamp 2 and m = 3, block 7 above fills blocks
        // 6 and 7. blockRows is at least 1, so a row above exists.
        const int16_t dc = above[64 * (m * c->hSamp + c->hSamp - 1)];
        for (uint32_t h = 0; h < c->hSamp; h++) row[64 * (m * c->hSamp + h)] = dc;
      }
    }
  }
  // Counts the first scan (the interleaved DC scan) as the rows arrive.
  return __zel_jpeg_enc_compress_output(ctx, sampleRows);
}

// ---- Pass control ---------------------------------------------------------

int32_t zjpeg_init_c_master_control(JpegEncInfo* ctx) {
  if (!ctx->master) {
    ctx->master = static_cast<EncMasterState*>(enc_os_malloc(sizeof(EncMasterState)));
    if (!ctx->master) return zel_SetError(3), 0;
  }
  EncMasterState* m = ctx->master;
  memset(m, 0, sizeof *m);
  // With gatherOnly set, each scan counts as two passes, one for counting and one for output; 10
  // scans make 20 passes.
  m->totalPasses = static_cast<uint32_t>(ctx->numScans) * (ctx->gatherOnly ? 2 : 1);
  return 1;
}

int32_t zjpeg_finish_pass_master(JpegEncInfo* ctx) {
  EncMasterState* m = ctx->master;
  if (!ctx->phuff->finishPass(ctx)) return 0;
  // Type 0 is the first pass, run while the image rows arrive, 1 is a counting pass and 2 an
  // output pass. With gatherOnly the sequence is 0, 2, 1, 2, 1, 2: the scan number moves on only
  // after an output pass, so both passes of a pair use the same scan.
  switch (m->passType) {
    case 0:
      m->passType = 2;
      if (!ctx->gatherOnly) m->scanNumber++;
      break;
    case 1:
      m->passType = 2;
      break;
    default:
      if (ctx->gatherOnly) m->passType = 1;
      m->scanNumber++;
      break;
  }
  m->passNumber++;
  return 1;
}

namespace {

void start_rows(JpegEncInfo* ctx) {
  EncCoefState* cs = ctx->coefState;
  cs->imcuRow = 0;
  __zel_jpeg_enc_setup_imcu(ctx);
}

}  // namespace

int32_t zjpeg_prepare_for_pass(JpegEncInfo* ctx) {
  EncMasterState* m = ctx->master;
  bool output = m->passType == 2;
  if (m->passType == 0) {
    zjpeg_select_scan_parameters(ctx);
    if (!zjpeg_per_scan_setup(ctx)) return 0;
  } else if (m->passType == 1) {
    zjpeg_select_scan_parameters(ctx);
    if (!zjpeg_per_scan_setup(ctx)) return 0;
    // Holds for all scans except DC refinement.
    if (ctx->scanSs != 0 || ctx->scanAh == 0) {
      zjpeg_start_pass_phuff(ctx, 1);
      start_rows(ctx);
    } else {
      // DC refinement bits need no table: straight to the output pass.
      m->passType = 2;
      // The skipped counting pass is still counted, because totalPasses reserves two for every
      // scan.
      m->passNumber++;
      output = true;
    }
  }
  if (output) {
    // With gatherOnly the counting pass has already selected and set up this scan, so doing it
    // again is needed only without one.
    if (!ctx->gatherOnly) {
      zjpeg_select_scan_parameters(ctx);
      if (!zjpeg_per_scan_setup(ctx)) return 0;
    }
    zjpeg_start_pass_phuff(ctx, 0);
    start_rows(ctx);
    if (m->scanNumber == 0 && !zjpeg_write_frame_header(ctx)) return 0;
    if (!zjpeg_wirte_scan_header(ctx)) return 0;
  }
  // For 10 scans the last pass is number 19.
  m->isLastPass = m->passNumber == m->totalPasses - 1;
  return ctx->dest->failed ? 0 : 1;
}

int32_t enc_prog_run_passes(JpegEncInfo* ctx) {
  if (!zjpeg_init_c_master_control(ctx)) return 0;
  for (;;) {
    // The loop begins by finishing a pass, because the first one has already run in
    // __zel_jpeg_enc_compress_first_pass. All image rows must have gone through that step before
    // this call, as the later passes read only stored coefficients.
    if (!zjpeg_finish_pass_master(ctx)) return 0;
    if (ctx->master->isLastPass) break;
    if (!zjpeg_prepare_for_pass(ctx)) return 0;
    for (uint32_t r = 0; r < ctx->totalImcuRows; r++)
      if (!__zel_jpeg_enc_compress_output(ctx, nullptr)) return 0;
  }
  return ctx->dest->failed ? 0 : 1;
}

// ---- Set-up and release ---------------------------------------------------

int32_t enc_prog_setup(JpegEncInfo* ctx) {
  EncCoefState* cs = ctx->coefState;
  for (uint32_t ci = 0; ci < ctx->numComponents; ci++) {
    const EncComponentInfo* c = &ctx->compInfo[ci];
    EncWholeImage* wi = static_cast<EncWholeImage*>(enc_os_malloc(sizeof(EncWholeImage)));
    if (!wi) return zel_SetError(3), 0;
    memset(wi, 0, sizeof *wi);
    // Attached before its rows are allocated, so that the release step finds it if a later
    // allocation fails.
    cs->wholeImage[ci] = wi;
    // Rounded up to whole MCUs, which leaves space for the padding blocks: 5 block rows with vSamp
    // 2 give 6.
    wi->blockRows = static_cast<uint32_t>(zjpeg_round_up(static_cast<int32_t>(c->heightInBlocks), c->vSamp));
    wi->blocksPerRow = static_cast<uint32_t>(zjpeg_round_up(static_cast<int32_t>(c->widthInBlocks), c->hSamp));
    wi->vSamp = c->vSamp;
    wi->rows = __zel_jpeg_enc_alloc_block_arry(ctx, wi->blocksPerRow, wi->blockRows, nullptr);
    if (!wi->rows) return 0;
  }
  // Room for the larger script form, 2 + 4n entries, and never below 10; three components reserve
  // 14 and use 10.
  const uint32_t entries = 10 > 2 + 4 * ctx->numComponents ? 10 : 2 + 4u * ctx->numComponents;
  if (!ctx->scriptSpace || ctx->scriptSpaceSize < entries) {
    if (ctx->scriptSpace) ZAVROTELV_OsFree(ctx->scriptSpace);
    ctx->scriptSpace = static_cast<ScanInfo*>(enc_os_malloc(entries * sizeof(ScanInfo)));
    if (!ctx->scriptSpace) return zel_SetError(3), 0;
    ctx->scriptSpaceSize = entries;
  }
  zjpeg_simple_progression(ctx);
  // Selects scan 0, so that the pass started at the end of this function counts the first DC scan
  // while the rows come in.
  zjpeg_select_scan_parameters(ctx);

  PhuffEntropyState* e = static_cast<PhuffEntropyState*>(enc_os_malloc(sizeof(PhuffEntropyState)));
  if (!e) return zel_SetError(3), 0;
  memset(e, 0, sizeof *e);
  // Attached at once, zeroed, so a failure further down leaves null pointers that the release step
  // skips.
  ctx->phuff = e;
  e->ctx = ctx;
  e->startPass = zjpeg_start_pass_phuff;
  // Every buffer a pass needs is made here, so no pass can fail for memory
  // half way through the stream.
  e->correctionBuffer = static_cast<uint8_t*>(enc_os_malloc(kEncMaxCorrBits));
  if (!e->correctionBuffer) return zel_SetError(3), 0;
  for (int t = 0; t < 4; t++) {
    e->countTables[t] = static_cast<uint64_t*>(enc_os_malloc(257 * sizeof(uint64_t)));
    if (!e->countTables[t]) return zel_SetError(3), 0;
    memset(e->countTables[t], 0, 257 * sizeof(uint64_t));
  }
  for (int t = 0; t < 2; t++) {
    e->derivedTables[t] = static_cast<EncDerivedTable*>(__zel_enc_fake_malloc(ctx, sizeof(EncDerivedTable)));
    if (!e->derivedTables[t]) return zel_SetError(3), 0;
  }
  // Despite its name the flag does not suppress output; it gives every scan a counting pass before
  // its output pass.
  ctx->gatherOnly = 1;
  zjpeg_start_pass_phuff(ctx, 1);
  return 1;
}

// Accepts a context whose set-up stopped half way, and clears each context pointer it frees so
// that a second call finds nothing to free.
void zjpeg_enc_release_prog_info(JpegEncInfo* ctx) {
  if (!ctx) return;
  PhuffEntropyState* e = ctx->phuff;
  if (e) {
    if (e->correctionBuffer) ZAVROTELV_OsFree(e->correctionBuffer);
    for (int t = 0; t < 4; t++) {
      if (e->countTables[t]) ZAVROTELV_OsFree(e->countTables[t]);
      // The derived tables were allocated through the context's tracking, so they go back the same
      // way and not through ZAVROTELV_OsFree.
      if (e->derivedTables[t] && ctx->trackedCount) __zel_enc_fake_free(ctx, e->derivedTables[t]);
    }
    ZAVROTELV_OsFree(e);
    ctx->phuff = nullptr;
  }
  if (ctx->scriptSpace) ZAVROTELV_OsFree(ctx->scriptSpace);
  ctx->scriptSpace = nullptr;
  // scanScript points into the script space just freed, so it is cleared along with it.
  ctx->scanScript = nullptr;
  ctx->scriptSpaceSize = 0;
  if (ctx->master) ZAVROTELV_OsFree(ctx->master);
  ctx->master = nullptr;
  // Only a progressive context has whole-image arrays (a failed set-up may
  // leave the coefficient state unzeroed otherwise).
  if (ctx->progressiveMode && ctx->coefState) {
    for (int ci = 0; ci < 4; ci++) {
      EncWholeImage* wi = static_cast<EncWholeImage*>(ctx->coefState->wholeImage[ci]);
      if (!wi) continue;
      // The row array goes first, since its pointer is held in the structure freed next.
      if (wi->rows) __zel_enc_fake_free(ctx, wi->rows);
      ZAVROTELV_OsFree(wi);
      ctx->coefState->wholeImage[ci] = nullptr;
    }
  }
}
