// PelmJPEG encoder without peers: refused arguments and configurations,
// the four-plane table mapping, coefficient output bounds, optimised tables
// that cannot code the image, optimal tables of extreme counts, histogram
// growth, the coefficient tools and every failed allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/pelm_enc.h"
#include "pelm/tables/qtables.h"
#include "support/common_enc.h"
#include "support/pelm_enc_util.h"

using pt::Bytes;

namespace {

void std_tables(PelmEncConfig* cfg) {
  std::memset(cfg, 0, sizeof *cfg);
  pt::pelm_set_tables(cfg, kEncStdLumaQuant, kEncStdChromaQuant);
}

// Four planes of w x h at 1x1 sampling.
Bytes four_planes(int w, int h) {
  Bytes px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7));
  return px;
}

// The table byte of each component in the SOS segment.
std::vector<uint8_t> sos_tables(const Bytes& jpg) {
  std::vector<uint8_t> out;
  for (const pt::JpegSegment& s : pt::jpeg_segments(jpg))
    if (s.marker == 0xDA)
      for (int i = 0; i < jpg[s.offset + 4]; i++) out.push_back(jpg[s.offset + 6 + 2 * i]);
  return out;
}

// A 40 x 24 I420 image (3 x 2 MCUs of six blocks) with the standard tables.
struct SmallImage {
  Bytes px = pt::enc_make_input(pt::synthetic(40, 24, 3, 1), TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(40, 24, TELV_COLOR_I420, &px);
  PelmEncConfig cfg;
  SmallImage() { std_tables(&cfg); }
};

}  // namespace

TEST(PelmEncApi, NullArgumentsAndConfigurationFailWithError15) {
  SmallImage s;
  RawInfo& raw = s.raw;
  PelmEncConfig& cfg = s.cfg;
  uint32_t t[4][257] = {};
  uint32_t* const dc[2] = {t[0], t[1]};
  uint32_t* const ac[2] = {t[2], t[3]};
  const int32_t opts[3] = {90, 0, 0};
  struct Call {
    const char* name;
    int32_t (*run)(RawInfo*, PelmEncConfig*, uint32_t* const*, uint32_t* const*, const int32_t*);
  } calls[] = {
      {"buffer", [](RawInfo* r, PelmEncConfig* c, uint32_t* const*, uint32_t* const*, const int32_t*) {
         uint8_t* b = static_cast<uint8_t*>(malloc(16));
         int32_t s = 16;
         const int32_t rc = zel_enc_pelm_jpeg_to_buffer(r, &b, &s, 90, c);
         free(b);  // a refused call leaves the caller's block with it
         return rc;
       }},
      {"buffer_ex", [](RawInfo* r, PelmEncConfig* c, uint32_t* const*, uint32_t* const*, const int32_t* o) {
         uint8_t* b = static_cast<uint8_t*>(malloc(4096));
         int32_t s = 4096;
         const int32_t rc = zel_enc_pelm_jpeg_to_buffer_ex(r, &b, &s, o, c);
         free(b);
         return rc;
       }},
      {"file", [](RawInfo* r, PelmEncConfig* c, uint32_t* const*, uint32_t* const*, const int32_t*) {
         return zel_enc_pelm_jpeg_to_file(r, pt::tmp_path("null.jpg").c_str(), 90, c);
       }},
      {"scan", [](RawInfo* r, PelmEncConfig* c, uint32_t* const*, uint32_t* const*, const int32_t*) {
         return zel_get_scanning_huffman_pelm(r, 90, c);
       }},
      {"multi", [](RawInfo* r, PelmEncConfig* c, uint32_t* const*, uint32_t* const*, const int32_t*) {
         return zel_multi_scanning_huffman_pelm(r, 90, c);
       }},
      {"with_ptr", [](RawInfo* r, PelmEncConfig* c, uint32_t* const* d, uint32_t* const* a, const int32_t*) {
         return zel_get_scanning_huffman_pelm_with_ptr(r, 90, d, a, c);
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    debug_TelvCodecError = 0;
    EXPECT_EQ(c.run(&raw, nullptr, dc, ac, opts), 0);
    EXPECT_EQ(debug_TelvCodecError, 15u);
    debug_TelvCodecError = 0;
    EXPECT_EQ(c.run(nullptr, &cfg, dc, ac, opts), 0);
    EXPECT_EQ(debug_TelvCodecError, 15u);
    EXPECT_EQ(c.run(&raw, &cfg, dc, ac, opts), 1);
  }
  // The counting call adds into the caller's tables: one DC symbol per block.
  uint64_t blocks = 0;
  for (int i = 0; i < 257; i++) blocks += t[0][i] + t[1][i];
  EXPECT_EQ(blocks, 3u * 2 * 6);  // 3 x 2 MCUs of six blocks
}

// The counting call's tables are uint32_t[257]: nothing is written past
// them, counts add to what they hold, and a sum past 32 bits saturates.
TEST(PelmEncApi, CountingCallFillsThirtyTwoBitTables) {
  SmallImage s;
  RawInfo& raw = s.raw;
  PelmEncConfig& cfg = s.cfg;
  // Four tables back to back with a guard after each.
  constexpr uint32_t kGuard = 0xA5A5A5A5u;
  uint32_t mem[4][257 + 8];
  for (auto& row : mem)
    for (uint32_t& v : row) v = kGuard;
  for (auto& row : mem)
    for (int i = 0; i < 257; i++) row[i] = 0;
  uint32_t* const dc[2] = {mem[0], mem[1]};
  uint32_t* const ac[2] = {mem[2], mem[3]};
  ASSERT_EQ(zel_get_scanning_huffman_pelm_with_ptr(&raw, 90, dc, ac, &cfg), 1);
  for (auto& row : mem)
    for (int i = 257; i < 257 + 8; i++) ASSERT_EQ(row[i], kGuard) << i;
  uint64_t blocks = 0, acSymbols = 0;
  for (int i = 0; i < 257; i++) blocks += mem[0][i] + mem[1][i], acSymbols += mem[2][i] + mem[3][i];
  EXPECT_EQ(blocks, 3u * 2 * 6);
  EXPECT_GE(acSymbols, blocks);  // at least an EOB or a coefficient per block
  // A second call adds the same counts; an entry near the top saturates.
  uint32_t once[4][257];
  for (int t = 0; t < 4; t++) std::memcpy(once[t], mem[t], sizeof once[t]);
  int hot = 0;
  while (hot < 257 && mem[2][hot] == 0) hot++;
  ASSERT_LT(hot, 257);
  mem[2][hot] = UINT32_MAX - 1;
  ASSERT_EQ(zel_get_scanning_huffman_pelm_with_ptr(&raw, 90, dc, ac, &cfg), 1);
  EXPECT_EQ(mem[2][hot], UINT32_MAX);
  for (int t = 0; t < 4; t++)
    for (int i = 0; i < 257; i++)
      if (!(t == 2 && i == hot)) {
        EXPECT_EQ(mem[t][i], 2 * once[t][i]) << t << " " << i;
      }
}

// Four planes take their tables from the source's components: table
// numbers are checked, every named quantisation table is made, and a
// missing component record is refused.
TEST(PelmEncApi, FourComponentTableMapping) {
  const int w = 24, h = 16;
  Bytes px = four_planes(w, h);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_CMYK, &px);
  struct Case {
    uint8_t comps[4][3];
    bool ok;
    std::vector<uint8_t> sos;  // table byte per component
  } cases[] = {
      {{{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}, true, {0x00, 0x11, 0x11, 0x00}},
      {{{0, 0, 1}, {1, 1, 3}, {2, 2, 1}, {3, 3, 3}}, true, {0x01, 0x11, 0x11, 0x00}},
      {{{0, 0, 0}, {4, 1, 1}, {1, 1, 1}, {0, 0, 0}}, false, {}},
      {{{9, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}, false, {}},
  };
  for (const Case& c : cases) {
    PelmEncConfig cfg;
    std_tables(&cfg);
    std::memset(cfg.sampling, 1, 8);
    for (int i = 0; i < 4; i++) cfg.srcComponents[i] = c.comps[i];
    int32_t ok = 0;
    const Bytes jpg = pt::pelm_encode(raw, &cfg, &ok);
    EXPECT_EQ(ok, c.ok ? 1 : 0);
    if (!c.ok) continue;
    EXPECT_EQ(sos_tables(jpg), c.sos);
    // Every table a component names has its DQT segment.
    int dqt = 0;
    for (const pt::JpegSegment& s : pt::jpeg_segments(jpg))
      if (s.marker == 0xDB) dqt |= 1 << jpg[s.offset + 4];
    for (int i = 0; i < 4; i++) EXPECT_TRUE(dqt & (1 << c.comps[i][0])) << i;
  }
  // A missing component record, and sampling factors without a layout.
  PelmEncConfig cfg;
  std_tables(&cfg);
  std::memset(cfg.sampling, 1, 8);
  const uint8_t rec[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++) cfg.srcComponents[i] = rec;
  int32_t ok = 1;
  pt::pelm_encode(raw, &cfg, &ok);
  EXPECT_EQ(ok, 0);
  cfg.srcComponents[3] = rec;
  for (uint8_t bad : {0, 3}) {
    cfg.sampling[5] = bad;
    pt::pelm_encode(raw, &cfg, &ok);
    EXPECT_EQ(ok, 0);
  }
  cfg.sampling[5] = 1;
  pt::pelm_encode(raw, &cfg, &ok);
  EXPECT_EQ(ok, 1);
}

// Coefficient output is written only into a buffer that holds every block.
TEST(PelmEncApi, CoefficientOutputNeedsRoomForEveryBlock) {
  pt::Image im = pt::synthetic(50, 30, 3, 4);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(50, 30, TELV_COLOR_I420, &px);
  raw.layoutFormat = TELV_COLOR_DCT;
  PelmEncConfig cfg;
  std_tables(&cfg);
  const int32_t need = 4 * 2 * 6 * 128;  // 4 x 2 MCUs of six blocks
  for (int32_t size : {need - 1, need, 16}) {
    std::vector<uint8_t> buf(static_cast<size_t>(need) + 64, 0xA5);
    uint8_t* p = buf.data();
    int32_t s = size;
    const int32_t rc = zel_enc_pelm_jpeg_to_buffer(&raw, &p, &s, 100, &cfg);
    EXPECT_EQ(rc, size >= need ? 1 : 0) << size;
    EXPECT_EQ(p, buf.data());
    EXPECT_EQ(s, size);
    for (size_t i = static_cast<size_t>(size >= need ? need : 0); i < buf.size(); i++)
      if (buf[i] != 0xA5) {
        ADD_FAILURE() << "byte " << i << " written with size " << size;
        break;
      }
  }
  // Fast mode writes no block: any buffer will do.
  cfg.fastMode = 1;
  uint8_t one[8];
  uint8_t* p = one;
  int32_t s = 8;
  EXPECT_EQ(zel_enc_pelm_jpeg_to_buffer(&raw, &p, &s, 100, &cfg), 1);
}

// Optimised tables must code every symbol of the image: a slot without the
// image's symbols, or an empty slot of a table in use, fails the encode and
// leaves the caller no block; an unused empty slot keeps the standard table.
TEST(PelmEncApi, OptimisedTablesThatCannotCodeTheImageFail) {
  pt::Image im = pt::synthetic(64, 48, 3, 6);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(64, 48, TELV_COLOR_I420, &px);
  PelmEncConfig cfg;
  std_tables(&cfg);
  ASSERT_EQ(zel_get_scanning_huffman_pelm(&raw, 100, &cfg), 1);
  cfg.huffOptimised = 1;
  int32_t ok = 0;
  EXPECT_FALSE(pt::pelm_encode(raw, &cfg, &ok).empty());
  // Tables of a flat image: far fewer symbols than this image needs.
  Bytes flat(px.size(), 128);
  RawInfo flatRaw = pt::enc_raw(64, 48, TELV_COLOR_I420, &flat);
  PelmEncConfig other = cfg;
  ASSERT_EQ(zel_get_scanning_huffman_pelm(&flatRaw, 100, &other), 1);
  uint8_t* b = static_cast<uint8_t*>(malloc(16));
  int32_t s = 16;
  EXPECT_EQ(zel_enc_pelm_jpeg_to_buffer(&raw, &b, &s, 100, &other), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(s, 0);
  std::memset(&other.huffAc1, 0, sizeof other.huffAc1);
  pt::pelm_encode(flatRaw, &other, &ok);
  EXPECT_EQ(ok, 0);
  // Grey codes with tables 0 only: empty chroma slots are fine.
  Bytes grey = pt::enc_make_input(im, TELV_COLOR_GRAY8);
  RawInfo greyRaw = pt::enc_raw(64, 48, TELV_COLOR_GRAY8, &grey);
  PelmEncConfig g;
  std_tables(&g);
  ASSERT_EQ(zel_get_scanning_huffman_pelm(&greyRaw, 100, &g), 1);
  EXPECT_EQ(g.huffDc1.generated, 0u);
  g.huffOptimised = 1;
  EXPECT_FALSE(pt::pelm_encode(greyRaw, &g, &ok).empty());
}

// Optimal tables: one symbol alone gets a one-bit code; counts that would
// make codes of 30 and more bits are limited to 16 bits with every symbol
// still coded; counts above 32 bits are kept.
TEST(PelmEncApi, OptimalTablesOfExtremeCounts) {
  HuffTableSlot slot;
  uint64_t counts[257] = {};
  counts[5] = 12;
  telv_jpeg_gen_optimal_table(nullptr, &slot, counts);
  EXPECT_EQ(slot.generated, 1u);
  EXPECT_EQ(slot.bits[1], 1);
  EXPECT_EQ(slot.values[0], 5);
  for (int l = 2; l <= 16; l++) EXPECT_EQ(slot.bits[l], 0);

  // Fibonacci counts give the deepest tree.
  uint64_t a = 1, b = 1;
  for (int i = 0; i < 40; i++) {
    counts[i] = a;
    const uint64_t c = a + b;
    a = b;
    b = c;
  }
  counts[40] = 1ull << 40;
  telv_jpeg_gen_optimal_table(nullptr, &slot, counts);
  int total = 0;
  uint32_t code = 0;
  for (int l = 1; l <= 16; l++) {
    total += slot.bits[l];
    code = (code + slot.bits[l]) << 1;
  }
  EXPECT_EQ(total, 41);
  EXPECT_LE(code, 1u << 17);
  EXPECT_EQ(slot.values[0], 40);  // the most frequent symbol comes first
}

TEST(PelmEncApi, HistogramArraysGrowByDoubling) {
  CoefHistogram rec[64];
  std::memset(rec, 0, sizeof rec);
  rec[3].positiveBins = 1024;
  rec[3].positive = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(1024 * 4));
  std::memset(rec[3].positive, 0, 1024 * 4);
  rec[3].positive[7] = 9;
  ASSERT_EQ(TELVJ_EncCountHistogram(rec, 3, 5000, 1, 0), 1);
  EXPECT_EQ(rec[3].positiveBins, 8192u);
  EXPECT_EQ(rec[3].positive[5000], 1u);
  EXPECT_EQ(rec[3].positive[7], 9u);
  // A record with no array yet.
  ASSERT_EQ(TELVJ_EncCountHistogram(rec, 9, -3, 0, 1), 1);
  EXPECT_EQ(rec[9].negativeBins, 4u);
  EXPECT_EQ(rec[9].negative[3], 1u);
  // A record that names bins but has no array yet.
  rec[11].positiveBins = 64;
  ASSERT_EQ(TELVJ_EncCountHistogram(rec, 11, 5, 1, 0), 1);
  EXPECT_EQ(rec[11].positiveBins, 64u);
  EXPECT_EQ(rec[11].positive[5], 1u);
  ZAVROTELV_OsFree(rec[3].positive);
  ZAVROTELV_OsFree(rec[9].negative);
  ZAVROTELV_OsFree(rec[11].positive);
}

TEST(PelmEncApi, CoefficientTools) {
  struct Case {
    std::vector<std::pair<int, int>> in;   // position, value
    std::vector<std::pair<int, int>> out;
  } cases[] = {
      {{{1, 5}, {10, 1}, {40, 1}, {62, 1}}, {{1, 5}, {10, 1}, {40, 0}, {62, 0}}},
      {{{30, 2}, {40, 1}, {62, -1}}, {{30, 2}, {40, 1}, {62, 0}}},
      {{{10, 1}, {60, 1}, {61, 1}}, {{10, 1}, {60, 0}, {61, 1}}},
      {{{10, 1}, {60, -1}}, {{10, 1}, {60, 0}}},
      {{{10, 3}, {60, 2}}, {{10, 3}, {60, 2}}},
      {{{2, 1}, {61, 1}}, {{2, 1}, {61, 1}}},  // position 2 is not considered
  };
  for (const Case& c : cases) {
    int16_t blk[64] = {};
    for (auto [p, v] : c.in) blk[p] = static_cast<int16_t>(v);
    __zel_pelm_adjust_force_to_zero(blk);
    for (auto [p, v] : c.out) EXPECT_EQ(blk[p], v) << p;
  }
  // Quantisation by a divisor record: q = 2 (divisor 16) rounds half up.
  uint16_t div[4];
  compute_reciprocal_one(16, div);
  for (auto [x, q] : {std::pair<int, int>{8, 1}, {-8, -1}, {7, 0}, {-7, 0}, {24, 2}, {1000, 63}}) {
    int16_t out = 99;
    quantize_one(&out, div, static_cast<int16_t>(x));
    EXPECT_EQ(out, q) << x;
  }
}

// Every allocation of an encode, a coefficient-output encode with
// histograms and both statistics passes may fail: the call then fails
// cleanly (nothing leaks, no block is left with the caller).
TEST(PelmEncApi, EveryAllocationFailureFailsCleanly) {
  pt::Image im = pt::synthetic(70, 40, 3, 8);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(70, 40, TELV_COLOR_I420, &px);
  // Tall enough for the strip pass to use threads.
  pt::Image tall = pt::synthetic(40, 520, 1, 8);
  Bytes tallPx = pt::enc_make_input(tall, TELV_COLOR_GRAY8);
  RawInfo tallRaw = pt::enc_raw(40, 520, TELV_COLOR_GRAY8, &tallPx);
  for (int kind = 0; kind < 4; kind++) {
    bool done = false;
    for (uint32_t k = 1; k < 800 && !done; k++) {
      PelmEncConfig cfg;
      std_tables(&cfg);
      CoefHistogram recs[128];
      std::memset(recs, 0, sizeof recs);
      CoefHistogramSet set = {recs, recs + 64};
      std::vector<int16_t> coef(5 * 3 * 6 * 64);
      enc_test_fail_allocation(k);
      int32_t rc = 0;
      if (kind == 0) {
        uint8_t* b = static_cast<uint8_t*>(malloc(8));
        int32_t s = 8;
        rc = zel_enc_pelm_jpeg_to_buffer(&raw, &b, &s, 100, &cfg);
        if (!rc) {
          EXPECT_EQ(b, nullptr);
        }
        free(b);
      } else if (kind == 1) {
        cfg.histogramSet = &set;
        RawInfo r2 = raw;
        r2.layoutFormat = TELV_COLOR_DCT;
        uint8_t* b = reinterpret_cast<uint8_t*>(coef.data());
        int32_t s = static_cast<int32_t>(coef.size() * 2);
        rc = zel_enc_pelm_jpeg_to_buffer(&r2, &b, &s, 100, &cfg);
        EXPECT_EQ(b, reinterpret_cast<uint8_t*>(coef.data()));
      } else if (kind == 2) {
        rc = zel_get_scanning_huffman_pelm(&raw, 100, &cfg);
      } else {
        rc = zel_multi_scanning_huffman_pelm(&tallRaw, 100, &cfg);
      }
      const uint32_t made = enc_test_fail_allocation(0);
      for (int p = 0; p < 128; p++) {
        ZAVROTELV_OsFree(recs[p].positive);
        ZAVROTELV_OsFree(recs[p].negative);
      }
      if (made < k) {
        EXPECT_EQ(rc, 1) << kind;
        done = true;
      } else if (kind != 1) {
        // A failed histogram allocation loses counts only.
        EXPECT_EQ(rc, 0) << "kind " << kind << " k " << k;
      }
    }
    EXPECT_TRUE(done) << kind;
  }
}

// Table entries keep their low byte (256 becomes 0, used as 1); the file
// call writes the buffer call's bytes.
TEST(PelmEncApi, TableLowBytesAndFileOutput) {
  pt::Image im = pt::synthetic(33, 21, 3, 10);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_YUV422P);
  RawInfo raw = pt::enc_raw(33, 21, TELV_COLOR_YUV422P, &px);
  PelmEncConfig cfg;
  std_tables(&cfg);
  for (int k = 0; k < 64; k++) {
    cfg.lumaTable[k] = 256;
    cfg.chromaTable[k] = 0x1200u + static_cast<uint32_t>(k);
  }
  const Bytes jpg = pt::pelm_encode(raw, &cfg);
  ASSERT_FALSE(jpg.empty());
  int seen = 0;
  for (const pt::JpegSegment& s : pt::jpeg_segments(jpg)) {
    if (s.marker != 0xDB) continue;
    const int t = jpg[s.offset + 4];
    for (int k = 0; k < 64; k++) {
      const int v = jpg[s.offset + 5 + k];
      if (t == 0) EXPECT_EQ(v, 1);
      else EXPECT_EQ(v, kNaturalOrder[k] ? kNaturalOrder[k] : 1);
    }
    seen |= 1 << t;
  }
  EXPECT_EQ(seen, 3);
  const std::string path = pt::tmp_path("pelm_file.jpg");
  raw.progressive = 1;
  ASSERT_EQ(zel_enc_pelm_jpeg_to_file(&raw, path.c_str(), 100, &cfg), 1);
  Bytes file;
  ASSERT_TRUE(pt::read_file(path, &file));
  EXPECT_EQ(file, pt::pelm_encode(raw, &cfg));
  EXPECT_EQ(zel_enc_pelm_jpeg_to_file(&raw, pt::tmp_path("no/such/dir/x.jpg").c_str(), 100, &cfg), 0);
  // A file holds a stream, not coefficients.
  raw.layoutFormat = TELV_COLOR_DCT;
  EXPECT_EQ(zel_enc_pelm_jpeg_to_file(&raw, path.c_str(), 100, &cfg), 0);
}

// The level reductions: thresholds from the table family, never below the
// component's step; values reduced only towards zero, never past it, and
// not at the first two AC positions.
TEST(PelmEncApi, LevelReductionTools) {
  pt::Image im = pt::synthetic(16, 16, 3, 12);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(16, 16, TELV_COLOR_I420, &px);
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  for (int k = 0; k < 64; k++) {
    cfg.lumaTable[k] = 2;
    cfg.chromaTable[k] = 3;
  }
  cfg.tableType = 2;
  uint32_t levels[1] = {20};
  uint32_t* rows[1] = {levels};
  cfg.blockLevelMap = rows;
  const int32_t opts[3] = {100, 0, 0};
  Bytes out(4096);
  const EncOutputDesc desc = {ENC_DEST_FIXED, nullptr, out.data(), 4096};
  JpegEncInfo* ctx = __zel_pelm_jpeg_enc_initiaize(&raw, &desc, opts, &cfg, 0);
  ASSERT_NE(ctx, nullptr);
  const EncComponentInfo* y = &ctx->compInfo[0];
  const EncComponentInfo* cb = &ctx->compInfo[1];
  for (uint32_t L : {0u, 12u, 24u})
    for (uint32_t p : {0u, 9u, 63u}) {
      const uint32_t tl = std::max(getTableValue(2, L, p, 0), 2u), tc = std::max(getTableValue(2, L, p, 1), 3u);
      EXPECT_EQ(__zel_pelm_get_new_coeff(ctx, y, L, p), (tl / 2 - 1) / 2) << L << " " << p;
      EXPECT_EQ(__zel_pelm_get_new_coeff(ctx, cb, L, p), (tc / 3 - 1) / 2) << L << " " << p;
    }
  int16_t blk[64] = {};
  for (int k = 0; k < 64; k++) blk[kNaturalOrder[k]] = static_cast<int16_t>(k % 3 == 0 ? 0 : (k % 2 ? 33 : -1));
  int16_t before[64];
  std::memcpy(before, blk, sizeof blk);
  __zel_adjust_local_coeff_block(ctx, y, blk, 0, 0);
  int reduced = 0;
  for (int k = 0; k < 64; k++) {
    const int n = kNaturalOrder[k];
    if (k <= 2) {
      EXPECT_EQ(blk[n], before[n]);
      continue;
    }
    EXPECT_TRUE(blk[n] == before[n] ||
                (blk[n] * before[n] > 0 && std::abs(blk[n]) < std::abs(before[n])))
        << k;
    reduced += blk[n] != before[n];
  }
  EXPECT_GT(reduced, 0);
  // A reduced value of 11 bits has no code in the standard AC table: left
  // alone, and said so.
  bool tried = false;
  for (uint32_t k = 3; k < 64 && !tried; k++) {
    const uint32_t n = kNaturalOrder[k];
    if (__zel_pelm_get_new_coeff(ctx, y, 20, n) == 0) continue;
    int16_t big[64] = {};
    big[n] = 2047;
    testing::internal::CaptureStdout();
    __zel_adjust_local_coeff_block(ctx, y, big, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "err state : runLevelBits is zero\n");
    EXPECT_EQ(big[n], 2047);
    tried = true;
  }
  EXPECT_TRUE(tried);
  // Without a level map nothing changes.
  cfg.blockLevelMap = nullptr;
  std::memcpy(blk, before, sizeof blk);
  __zel_adjust_local_coeff_block(ctx, y, blk, 0, 0);
  EXPECT_EQ(std::memcmp(blk, before, sizeof blk), 0);
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
}

// The AC reduction of one block at steps of 2 with the standard luma AC
// table, worked by hand: a +-1 where the weights are 0.25 drops to 0 (its
// code saves all its bits for an error of 2) while the allowance (half a
// step per non-zero value) lasts, the highest position first; values whose
// reduction codes in as many bits, and the DC value, stay.
TEST(PelmEncApi, AcReductionWorkedCases) {
  pt::Image im = pt::synthetic(16, 16, 3, 12);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(16, 16, TELV_COLOR_I420, &px);
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  for (int k = 0; k < 64; k++) cfg.lumaTable[k] = cfg.chromaTable[k] = 2;
  cfg.tableType = 2;
  const int32_t opts[3] = {100, 0, 0};
  Bytes out(4096);
  const EncOutputDesc desc = {ENC_DEST_FIXED, nullptr, out.data(), 4096};
  JpegEncInfo* ctx = __zel_pelm_jpeg_enc_initiaize(&raw, &desc, opts, &cfg, 0);
  ASSERT_NE(ctx, nullptr);
  struct Case {
    const char* name;
    int lowFives;   // values 5 at zigzag 1.. (4 and 5 code in as many bits)
    bool at62, at63;  // +1 at natural positions 62 and 63
    bool want62, want63;  // still 1 afterwards
  };
  const Case cases[] = {
      {"allowance for both", 4, true, true, false, false},
      {"allowance for one: the higher goes", 2, true, true, true, false},
      {"no allowance left", 0, false, true, false, true},
      {"nothing to gain", 6, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int16_t q[64] = {}, ref[64] = {};
    q[0] = 7;
    for (int k = 1; k <= c.lowFives; k++) q[kNaturalOrder[k]] = 5;
    if (c.at62) q[62] = 1;
    if (c.at63) q[63] = 1;
    for (int n = 0; n < 64; n++) ref[n] = static_cast<int16_t>(2 * q[n]);
    int16_t q0[64], ref0[64];
    std::memcpy(q0, q, sizeof q);
    std::memcpy(ref0, ref, sizeof ref);
    EXPECT_EQ(reduceAcCoeff(ctx, 0, ref, q, 1), 0);
    for (int n = 0; n < 64; n++) {
      if (n == 62 || n == 63) continue;
      EXPECT_EQ(q[n], q0[n]) << n;
      EXPECT_EQ(ref[n], ref0[n]) << n;
    }
    EXPECT_EQ(q[62], c.want62 ? 1 : 0);
    EXPECT_EQ(q[63], c.want63 ? 1 : 0);
    EXPECT_EQ(ref[62], 2 * q[62]);
    EXPECT_EQ(ref[63], 2 * q[63]);
  }
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
}

// Values beyond what a baseline Huffman table codes are limited the same
// way when counted and when coded, so optimised tables code them.
TEST(PelmEncApi, OutOfRangeValuesCountedAsCoded) {
  std::vector<int16_t> coef(4 * 64, 0);
  const int16_t big[4][3] = {{1500, 3000, -2500}, {-1500, 1100, 0}, {900, -4000, 2}, {-1024, 1, -1}};
  for (int b = 0; b < 4; b++) {
    coef[64 * b] = big[b][0];
    coef[64 * b + 1] = big[b][1];
    coef[64 * b + 8] = big[b][2];
  }
  RawInfo raw;
  std::memset(&raw, 0, sizeof raw);
  raw.width = 16;
  raw.height = 16;
  raw.pixels = reinterpret_cast<uint8_t*>(coef.data());
  raw.colorFormat = TELV_COLOR_DCT;
  raw.layoutFormat = TELV_COLOR_GRAY8;
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  for (int k = 0; k < 64; k++) cfg.lumaTable[k] = cfg.chromaTable[k] = 1;
  cfg.coefInput = 1;
  ASSERT_EQ(zel_get_scanning_huffman_pelm(&raw, 100, &cfg), 1);
  cfg.huffOptimised = 1;
  int32_t ok = 0;
  const Bytes jpg = pt::pelm_encode(raw, &cfg, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_FALSE(jpg.empty());
}
