// jpegenc/pelm_huffscan.cpp — Huffman statistics passes of the PelmJPEG
// variant: the image runs through the encoder with symbols counted instead
// of coded, on one thread or in strips on threads whose counts are summed,
// and optimal tables are built from the counts into the configuration.
#include <string.h>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/huff_optimal.h"
#include "jpegenc/pelm_enc.h"
#include "platform/in_turn.h"
#include "pelm_os.h"

namespace {

constexpr uint32_t kCounts = 257;
constexpr uint32_t kMaxStrips = 8;

struct HuffScanTask {
  RawInfo scanRaw;
  uint8_t* scanBuffer;
  int32_t scanSize;
  int32_t scanQuality;
  uint32_t scanResult;
  uint32_t scanDone;
  uint64_t scanDc0[kCounts];
  uint64_t scanDc1[kCounts];
  uint64_t scanAc0[kCounts];
  uint64_t scanAc1[kCounts];
  PelmEncConfig* scanConfig;
};

// The size in bits of a value's magnitude, for magnitudes below 2^16.
inline int32_t nbits_of(const JpegEncInfo* /*ctx*/, int32_t v) {
  const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
  return m < 4096 ? kEncBitLengths.v[m] : 32 - __builtin_clz(m);
}

// A context that counts symbols of the image (or strip) into the given
// tables; forceRowRestart as for the strip encodes.
JpegEncInfo* make_counting_context(const RawInfo* raw, int32_t quality, PelmEncConfig* config,
                                   uint64_t* const dc[2], uint64_t* const ac[2], int32_t forceRowRestart,
                                   RawInfo* local) {
  // The counts are for a sequential stream of the image whatever output the
  // record asks for.
  *local = *raw;
  local->progressive = 0;
  if (local->layoutFormat == TELV_COLOR_DCT) local->layoutFormat = 2;
  const int32_t options[3] = {quality, 0, 0};
  const EncOutputDesc desc = {ENC_DEST_FIXED, nullptr, nullptr, 0};
  JpegEncInfo* ctx = __zel_pelm_jpeg_enc_initiaize(local, &desc, options, config,
                                                   kPelmGather | (forceRowRestart ? kPelmForceRowRestart : 0));
  if (!ctx) return nullptr;
  for (int t = 0; t < 2; t++) {
    ctx->dcSymbolCounts[t] = dc[t];
    ctx->acSymbolCounts[t] = ac[t];
  }
  return ctx;
}

void free_context(JpegEncInfo* ctx) {
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
}

int32_t count_rows(JpegEncInfo* ctx, const RawInfo* raw) {
  if (raw->stripMode && !pelm_prepare_strip(ctx, raw)) return 0;
  while (ctx->rowsDone < ctx->imageHeight) {
    if (!__zel_jpeg_enc_process_image_data(ctx)) return 0;
    ctx->rowsDone += 8u * ctx->maxVSamp;
  }
  return 1;
}

void build_tables(const JpegEncInfo* ctx, PelmEncConfig* config, uint64_t* const dc[2], uint64_t* const ac[2]) {
  bool dcDone[2] = {false, false}, acDone[2] = {false, false};
  for (uint32_t i = 0; i < ctx->compsInScan && i < 4; i++) {
    const EncComponentInfo* c = ctx->curCompInfo[i];
    const uint32_t d = c->dcTblNo & 1, a = c->acTblNo & 1;
    if (!dcDone[d]) telv_jpeg_gen_optimal_table(nullptr, d ? &config->huffDc1 : &config->huffDc0, dc[d]);
    if (!acDone[a]) telv_jpeg_gen_optimal_table(nullptr, a ? &config->huffAc1 : &config->huffAc0, ac[a]);
    dcDone[d] = acDone[a] = true;
  }
}

int32_t scan_with_tables(RawInfo* raw, int32_t quality, uint64_t* const dc[2], uint64_t* const ac[2],
                         PelmEncConfig* config, int32_t forceRowRestart, PelmEncConfig* buildInto) {
  RawInfo local;
  JpegEncInfo* ctx = make_counting_context(raw, quality, config, dc, ac, forceRowRestart, &local);
  if (!ctx) return 0;
  const int32_t ok = count_rows(ctx, &local);
  if (ok && buildInto) build_tables(ctx, buildInto, dc, ac);
  free_context(ctx);
  return ok;
}

// The single pass with its own zeroed tables.
int32_t single_pass(RawInfo* raw, int32_t quality, PelmEncConfig* config, int32_t forceRowRestart) {
  uint64_t* block = static_cast<uint64_t*>(enc_os_malloc(4 * kCounts * sizeof(uint64_t)));
  if (!block) return 0;
  memset(block, 0, 4 * kCounts * sizeof(uint64_t));
  uint64_t* const dc[2] = {block, block + kCounts};
  uint64_t* const ac[2] = {block + 2 * kCounts, block + 3 * kCounts};
  const int32_t ok = scan_with_tables(raw, quality, dc, ac, config, forceRowRestart, config);
  ZAVROTELV_OsFree(block);
  return ok;
}

// The counts are for a sequential stream, so a progressive flag is no
// reason to refuse strip fields here.
bool counting_raw_ok(const RawInfo* raw) {
  RawInfo sequential = *raw;
  sequential.progressive = 0;
  return enc_public_raw_ok(&sequential, false, true);
}

// The strips are cut finer than the threads and taken in turn
// (pelm_strip_count); the counts are summed whatever the cut.
void scan_strip(void* tasks, int32_t k) { _zel_thread_scan_huffman(&static_cast<HuffScanTask*>(tasks)[k]); }

}  // namespace

int32_t _zel_thread_scan_huffman(void* arg) {
  HuffScanTask* t = static_cast<HuffScanTask*>(arg);
  uint64_t* const dc[2] = {t->scanDc0, t->scanDc1};
  uint64_t* const ac[2] = {t->scanAc0, t->scanAc1};
  t->scanResult = static_cast<uint32_t>(scan_with_tables(&t->scanRaw, t->scanQuality, dc, ac, t->scanConfig, 1, nullptr));
  t->scanDone = 1;
  return 0;
}

void telv_jpeg_gen_optimal_table(JpegEncInfo* /*ctx*/, HuffTableSlot* slot, const uint64_t* counts) {
  uint8_t bits[17], values[256];
  memset(values, 0, sizeof values);
  huff_build_optimal(counts, bits, values);
  memcpy(slot->bits, bits, 17);
  memcpy(slot->values, values, 256);
  slot->generated = 1;
}

int32_t encode_mcu_gather(JpegEncInfo* ctx, int16_t* const* blocks, int32_t /*flag*/) {
  __zel_jpeg_enc_encode_htest_one_block(ctx, blocks, 0);
  return 1;
}

int32_t __zel_jpeg_enc_encode_htest_one_block(JpegEncInfo* ctx, int16_t* const* blocks, int32_t /*flag*/) {
  EncEntropyState* es = ctx->entropyState;
  EncWorkingState ws = {es->bitBuffer, es->bitCount, {es->lastDc[0], es->lastDc[1], es->lastDc[2], es->lastDc[3]},
                        ctx};
  // The restart step clears the predictions exactly where the coded stream
  // will, so the DC differences counted are those that will be coded.
  __zel_jpeg_write_restart_marker(ctx, &ws);
  for (uint32_t b = 0; b < ctx->blocksInMcu; b++) {
    const uint32_t si = ctx->mcuMembership[b];
    const EncComponentInfo* c = ctx->curCompInfo[si];
    uint64_t* dc = ctx->dcSymbolCounts[c->dcTblNo & 1];
    uint64_t* ac = ctx->acSymbolCounts[c->acTblNo & 1];
    const int16_t* blk = blocks[b];
    // Values are limited as the coder limits them, so every symbol it
    // writes has been counted.
    const int32_t dcv = enc_clamp_dc(blk[0]);
    dc[nbits_of(ctx, dcv - ws.lastDc[si])]++;
    ws.lastDc[si] = dcv;
    uint32_t r = 0;
    for (uint32_t k = 1; k < 64; k++) {
      const int32_t x = enc_clamp_ac(blk[ctx->naturalOrder[k]]);
      if (x == 0) {
        r++;
        continue;
      }
      if (r > 15) {
        ac[0xF0] += r / 16;
        r %= 16;
      }
      ac[r * 16 + static_cast<uint32_t>(nbits_of(ctx, x))]++;
      r = 0;
    }
    if (r > 0) ac[0]++;
  }
  es->bitBuffer = ws.bitBuffer;
  es->bitCount = ws.bitCount;
  for (int i = 0; i < 4; i++) es->lastDc[i] = ws.lastDc[i];
  return 1;
}

int32_t zel_get_scanning_huffman_pelm(RawInfo* raw, int32_t quality, PelmEncConfig* config) {
  if (!raw || !config) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!counting_raw_ok(raw)) return 0;
  return single_pass(raw, quality, config, 0);
}

int32_t zel_get_scanning_huffman_pelm_with_ptr(RawInfo* raw, int32_t quality, uint32_t* const dcCounts[2],
                                               uint32_t* const acCounts[2], PelmEncConfig* config) {
  if (!raw || !dcCounts || !acCounts || !config || !dcCounts[0] || !dcCounts[1] || !acCounts[0] || !acCounts[1]) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!counting_raw_ok(raw)) return 0;
  // Counted in 64 bits (a large image can pass 2^32 symbols of one kind),
  // then added to the caller's 32-bit tables, saturating at 2^32 - 1.
  uint64_t* block = static_cast<uint64_t*>(enc_os_malloc(4 * kCounts * sizeof(uint64_t)));
  if (!block) return 0;
  memset(block, 0, 4 * kCounts * sizeof(uint64_t));
  uint64_t* const dc[2] = {block, block + kCounts};
  uint64_t* const ac[2] = {block + 2 * kCounts, block + 3 * kCounts};
  const int32_t ok = scan_with_tables(raw, quality, dc, ac, config, 0, nullptr);
  if (ok) {
    uint32_t* const out[4] = {dcCounts[0], dcCounts[1], acCounts[0], acCounts[1]};
    for (uint32_t t = 0; t < 4; t++)
      for (uint32_t i = 0; i < kCounts; i++) {
        const uint64_t sum = static_cast<uint64_t>(out[t][i]) + block[t * kCounts + i];
        out[t][i] = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
      }
  }
  ZAVROTELV_OsFree(block);
  return ok;
}

int32_t zel_multi_scanning_huffman_pelm(RawInfo* raw, int32_t quality, PelmEncConfig* config) {
  if (!raw || !config) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  if (!counting_raw_ok(raw)) return 0;
  uint32_t n = config->stripThreads >= 1 ? config->stripThreads : kMaxStrips;
  if (n > kMaxStrips) n = kMaxStrips;
  const int32_t h = raw->height;
  if (h < 1) return 0;
  int32_t S = enc_strip_rows(h, static_cast<int32_t>(n));
  // Every path counts with a restart interval of one MCU row, as the strip
  // encodes code, so its tables fit them whatever the height.
  if (h < S || h < 512 || n == 1) return single_pass(raw, quality, config, 1);
  const uint32_t pieces = static_cast<uint32_t>(pelm_strip_count(h, static_cast<int32_t>(n)));
  S = enc_strip_rows(h, static_cast<int32_t>(pieces));
  uint32_t bpp;
  switch (raw->colorFormat) {
    case 0: bpp = 2; break;
    case 1: case 6: bpp = 3; break;
    case 4: bpp = 1; break;
    case 5: case 7: case 8: bpp = 4; break;
    case 2: case 3: case 14: case 15: case 16: case 17: bpp = 0; break;
    default: return 0;
  }
  HuffScanTask* tasks = static_cast<HuffScanTask*>(enc_os_malloc(pieces * sizeof(HuffScanTask)));
  int32_t ok = tasks != nullptr;
  uint32_t strips = 0;
  if (ok) {
    memset(tasks, 0, pieces * sizeof(HuffScanTask));
    for (uint32_t k = 0; k < pieces && static_cast<int64_t>(k) * S < h; k++) {
      HuffScanTask* t = &tasks[k];
      const int32_t first = static_cast<int32_t>(k) * S;
      const int32_t rows = h - first < S ? h - first : S;
      t->scanRaw.width = raw->width;
      t->scanRaw.height = rows;
      t->scanRaw.pixels = raw->pixels + static_cast<size_t>(bpp) * static_cast<size_t>(raw->width) * first;
      t->scanRaw.stripMode = 1;
      t->scanRaw.notFirstStrip = k > 0;
      t->scanRaw.notLastStrip = first + rows < h;
      t->scanRaw.fullHeight = h;
      t->scanRaw.stripFirstRow = first;
      t->scanRaw.colorFormat = raw->colorFormat;
      t->scanRaw.layoutFormat = raw->layoutFormat;
      t->scanQuality = quality;
      t->scanConfig = config;
      strips = k + 1;
    }
    // n - 1 threads and the caller; the strips of a thread that does not
    // start go to the others.
    TELV_RunInTurn(static_cast<int32_t>(strips), static_cast<int32_t>(n), scan_strip, tasks);
    for (uint32_t k = 0; k < strips; k++)
      if (!tasks[k].scanResult) ok = 0;
  }
  if (ok) {
    // Summed before building, so the tables are those of one pass over the
    // whole image (every strip starts at a restart boundary).
    uint64_t* block = static_cast<uint64_t*>(enc_os_malloc(4 * kCounts * sizeof(uint64_t)));
    ok = block != nullptr;
    if (ok) {
      memset(block, 0, 4 * kCounts * sizeof(uint64_t));
      uint64_t* const dc[2] = {block, block + kCounts};
      uint64_t* const ac[2] = {block + 2 * kCounts, block + 3 * kCounts};
      for (uint32_t k = 0; k < strips; k++)
        for (uint32_t i = 0; i < kCounts; i++) {
          dc[0][i] += tasks[k].scanDc0[i];
          dc[1][i] += tasks[k].scanDc1[i];
          ac[0][i] += tasks[k].scanAc0[i];
          ac[1][i] += tasks[k].scanAc1[i];
        }
      // The component tables come from a context of the image.
      RawInfo local;
      JpegEncInfo* ctx = make_counting_context(raw, quality, config, dc, ac, 1, &local);
      ok = ctx != nullptr;
      if (ctx) {
        build_tables(ctx, config, dc, ac);
        free_context(ctx);
      }
      ZAVROTELV_OsFree(block);
    }
  }
  if (tasks) ZAVROTELV_OsFree(tasks);
  return ok;
}
