// PelmJPEG strip encodes: strips joined at restart markers are the bytes of
// the one-piece encode with the same one-row interval, for pixel,
// four-plane and coefficient input and optimised tables; coefficient output
// and its histograms do not depend on the strips; strips whose threads
// cannot start are encoded inline; the strip count stays within 1..8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/os_internal.h"
#include "support/common_enc.h"
#include "support/pelm_enc_util.h"

using pt::Bytes;

namespace {

// Starts from an all-zero struct so that every pointer and switch a test does not set is off. The
// tables are ramps without a zero entry: luma runs from 4 to 4 + 63 / 2 = 35, chroma from 6 to 69.
PelmEncConfig base_config() {
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  uint8_t luma[64], chroma[64];
  for (int k = 0; k < 64; k++) {
    luma[k] = static_cast<uint8_t>(4 + k / 2);
    chroma[k] = static_cast<uint8_t>(6 + k);
  }
  pt::pelm_set_tables(&cfg, luma, chroma);
  cfg.writeJfif = 1;
  return cfg;
}

// Encodes into a deliberately tiny 100-byte block, so a real stream forces the encoder to hand
// back a larger one through buf; the pointer freed is therefore the one that came back. Any result
// other than 1 gives empty Bytes, which is why callers check for emptiness before comparing two
// results.
Bytes strips(RawInfo raw, PelmEncConfig* cfg, int32_t n, int32_t* ok = nullptr) {
  uint8_t* buf = static_cast<uint8_t*>(malloc(100));
  int32_t size = 100;
  const int32_t r = ZAVROTELV_PEncodePelmJpegToBufferN(&raw, &buf, &size, 100, cfg, nullptr, n);
  if (ok) *ok = r;
  Bytes out;
  if (r == 1) out.assign(buf, buf + size);
  free(buf);
  return out;
}

// Flattens the 128 records into one map keyed by record index and signed value. Empty bins are
// skipped, so two runs compare equal even if their bin arrays differ in length. The bin arrays are
// released on the way, so call it once per set of records.
std::map<std::pair<int, int>, uint64_t> counts(CoefHistogram* recs) {
  std::map<std::pair<int, int>, uint64_t> m;
  for (int p = 0; p < 128; p++) {
    for (uint32_t v = 0; v < recs[p].positiveBins; v++)
      if (recs[p].positive[v]) m[{p, static_cast<int>(v)}] = recs[p].positive[v];
    for (uint32_t v = 0; v < recs[p].negativeBins; v++)
      if (recs[p].negative[v]) m[{p, -static_cast<int>(v)}] = recs[p].negative[v];
    ZAVROTELV_OsFree(recs[p].positive);
    ZAVROTELV_OsFree(recs[p].negative);
  }
  return m;
}

}  // namespace

// Neither dimension is a multiple of 16, so the right and bottom edges are partial. At 16 lines to
// a row, 1031 lines make 65 rows, which eight strips cannot share equally.
TEST(PelmStrips, JoinedStripsEqualTheOnePieceStream) {
  const pt::Image rgb = pt::synthetic(203, 1031, 3, 31);
  for (int fmt : {TELV_COLOR_I420, TELV_COLOR_RGB888, TELV_COLOR_GRAY8, TELV_COLOR_YUYV, TELV_COLOR_NV12,
                  TELV_COLOR_YUV444P, TELV_COLOR_CMYK}) {
    SCOPED_TRACE(fmt);
    Bytes px = fmt == TELV_COLOR_CMYK ? Bytes(static_cast<size_t>(203) * 1031 * 4) : pt::enc_make_input(rgb, fmt);
    // The shift binds tighter than the xor. i * 7 alone repeats every 256 bytes; i >> 11 alters
    // the pattern every 2048, so byte 2048 is 1 where byte 0 is 0.
    for (size_t i = 0; fmt == TELV_COLOR_CMYK && i < px.size(); i++) px[i] = static_cast<uint8_t>(i * 7 ^ i >> 11);
    RawInfo raw = pt::enc_raw(203, 1031, fmt, &px);
    PelmEncConfig cfg = base_config();
    const uint8_t comp[3] = {0, 0, 0};
    for (int c = 0; c < 4; c++) cfg.srcComponents[c] = comp;
    std::memset(cfg.sampling, 1, 8);
    cfg.sampling[0] = cfg.sampling[1] = 2;
    cfg.rowRestart = 1;
    const Bytes one = pt::pelm_encode(raw, &cfg);
    ASSERT_FALSE(one.empty());
    // 20 is above the limit of eight strips and must still give the same bytes.
    for (int32_t n : {2, 3, 8, 20}) EXPECT_EQ(strips(raw, &cfg, n), one) << n;
    {
      // A block with room for the stream is written, not replaced.
      const int32_t room = static_cast<int32_t>(one.size()) + 4096;
      uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(room)));
      uint8_t* buf = block;
      int32_t size = room;
      ASSERT_EQ(ZAVROTELV_PEncodePelmJpegToBufferN(&raw, &buf, &size, 100, &cfg, nullptr, 4), 1);
      EXPECT_EQ(buf, block);
      EXPECT_EQ(Bytes(buf, buf + size), one);
      free(buf);
    }
    // With the strip statistics pass's tables too (semi-planar and
    // four-plane input is counted in one piece).
    const bool stripStats = fmt != TELV_COLOR_NV12 && fmt != TELV_COLOR_CMYK;
    // The result is checked for every format: a 0 is the expected refusal, and the one-piece count
    // below then fills the tables instead.
    EXPECT_EQ(zel_multi_scanning_huffman_pelm(&raw, 100, &cfg), stripStats ? 1 : 0);
    if (!stripStats) {
      ASSERT_EQ(zel_get_scanning_huffman_pelm(&raw, 100, &cfg), 1);
    }
    cfg.huffOptimised = 1;
    const Bytes opt = pt::pelm_encode(raw, &cfg);
    ASSERT_FALSE(opt.empty());
    // A smaller stream shows that the gathered tables were really used; otherwise the comparisons
    // that follow could pass with the default ones.
    EXPECT_LT(opt.size(), one.size());
    EXPECT_EQ(strips(raw, &cfg, 8), opt);
    // The file form writes the same bytes.
    const std::string path = pt::tmp_path("pelm_strips.jpg");
    ASSERT_EQ(ZAVROTELV_PEncodePelmJpegToFile(&raw, path.c_str(), 100, &cfg), 1);
    Bytes file;
    ASSERT_TRUE(pt::read_file(path, &file));
    EXPECT_EQ(file, opt);
  }
}

// Short images and one strip take the one-piece path with the strips'
// interval (so the strip statistics' tables still fit); progressive ones
// without.
TEST(PelmStrips, OnePiecePathsKeepTheRowInterval) {
  const pt::Image rgb = pt::synthetic(150, 300, 3, 32);
  Bytes px = pt::enc_make_input(rgb, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(150, 300, TELV_COLOR_I420, &px);
  PelmEncConfig cfg = base_config();
  ASSERT_EQ(zel_multi_scanning_huffman_pelm(&raw, 100, &cfg), 1);
  cfg.huffOptimised = 1;
  const Bytes s = strips(raw, &cfg, 8);
  ASSERT_FALSE(s.empty());
  // 300 lines make 19 rows of 16, the last one partial, with 18 markers between them. 300 / 16
  // gives 18 only because the height is no multiple of 16; 304 lines would also have 18 markers,
  // but 304 / 16 is 19.
  EXPECT_EQ(pt::jpeg_restart_markers(s).size(), 300u / 16 - 1 + 1);
  // Set only now: the strip call above ran with 0 here and had to supply the interval itself.
  cfg.rowRestart = 1;
  EXPECT_EQ(pt::pelm_encode(raw, &cfg), s);
  raw.progressive = 1;
  const Bytes p = strips(raw, &cfg, 8);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p, pt::pelm_encode(raw, &cfg));
}

TEST(PelmStrips, CoefficientOutputAndHistogramsDoNotDependOnStrips) {
  const pt::Image rgb = pt::synthetic(130, 777, 3, 33);
  Bytes px = pt::enc_make_input(rgb, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(130, 777, TELV_COLOR_I420, &px);
  raw.layoutFormat = TELV_COLOR_DCT;
  // 9 by 49 units of six blocks (four luma, two chroma) make 2646 blocks, or 338688 bytes at 64
  // two-byte coefficients each.
  const size_t blocks = static_cast<size_t>((130 + 15) / 16) * ((777 + 15) / 16) * 6;
  std::vector<std::vector<int16_t>> outs;
  std::vector<std::map<std::pair<int, int>, uint64_t>> hists;
  for (int32_t n : {1, 8}) {
    for (int fast : {0, 1}) {
      PelmEncConfig cfg = base_config();
      CoefHistogram recs[128];
      std::memset(recs, 0, sizeof recs);
      // Both halves lie in one array, so counts() can walk all 128 records in a row.
      CoefHistogramSet set = {recs, recs + 64};
      cfg.histogramSet = &set;
      cfg.fastMode = static_cast<uint32_t>(fast);
      cfg.fastRowStep = 3;
      cfg.fastColStep = 2;
      std::vector<int16_t> coef(blocks * 64, 0x7777);
      uint8_t* buf = reinterpret_cast<uint8_t*>(coef.data());
      int32_t size = static_cast<int32_t>(coef.size() * 2);
      ASSERT_EQ(ZAVROTELV_PEncodePelmJpegToBufferN(&raw, &buf, &size, 100, &cfg, nullptr, n), 1);
      EXPECT_EQ(buf, reinterpret_cast<uint8_t*>(coef.data()));
      EXPECT_EQ(size, static_cast<int32_t>(coef.size() * 2));
      EXPECT_EQ(cfg.histMutexReady, 0u);
      outs.push_back(coef);
      hists.push_back(counts(recs));
    }
  }
  // The results are stored as one strip normal, one strip fast, eight strips normal, eight strips
  // fast, so indices two apart differ only in the strip count.
  EXPECT_EQ(outs[0], outs[2]);
  EXPECT_EQ(hists[0], hists[2]);
  EXPECT_EQ(hists[1], hists[3]);
  // If fast counting gave the same histogram, the fast comparison above would prove nothing new.
  EXPECT_NE(hists[0], hists[1]);
  // Too small a coefficient buffer: every strip refuses it.
  PelmEncConfig cfg = base_config();
  // One block of 64 coefficients short; the filler value reveals any write made before the
  // refusal.
  std::vector<int16_t> small(blocks * 64 - 64, 0x7777);
  uint8_t* buf = reinterpret_cast<uint8_t*>(small.data());
  int32_t size = static_cast<int32_t>(small.size() * 2);
  EXPECT_EQ(ZAVROTELV_PEncodePelmJpegToBuffer(&raw, &buf, &size, 100, &cfg), 0);
  EXPECT_EQ(buf, reinterpret_cast<uint8_t*>(small.data()));
  for (int16_t v : small) ASSERT_EQ(v, 0x7777);
}

TEST(PelmStrips, ThreadsThatCannotStartAndBadArguments) {
  const pt::Image rgb = pt::synthetic(100, 600, 3, 34);
  Bytes px = pt::enc_make_input(rgb, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(100, 600, TELV_COLOR_I420, &px);
  PelmEncConfig cfg = base_config();
  cfg.rowRestart = 1;
  const Bytes one = pt::pelm_encode(raw, &cfg);
  for (int32_t allowed : {0, 2}) {
    TELV_OsFailThreadStartsForTest(allowed);
    // The statistics pass writes its tables into the config it is given, so each run works on a
    // copy and cfg stays fit for the next round.
    PelmEncConfig c2 = cfg;
    const Bytes s = strips(raw, &c2, 8);
    ASSERT_EQ(zel_multi_scanning_huffman_pelm(&raw, 100, &c2), 1);
    TELV_OsFailThreadStartsForTest(-1);
    EXPECT_EQ(s, one) << allowed;
    PelmEncConfig c3 = cfg;
    ASSERT_EQ(zel_get_scanning_huffman_pelm(&raw, 100, &c3), 1);
    // Compares four table slots in one go, which relies on them lying next to each other from
    // huffDc0 on.
    EXPECT_EQ(std::memcmp(&c2.huffDc0, &c3.huffDc0, 4 * sizeof(HuffTableSlot)), 0);
  }
  uint8_t* buf = static_cast<uint8_t*>(malloc(16));
  int32_t size = 16;
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_PEncodePelmJpegToBuffer(&raw, &buf, &size, 100, nullptr), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  // Cleared again because the next call must raise the same code; a leftover 15 would hide a
  // missing one.
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_PEncodePelmJpegToFile(&raw, nullptr, 100, &cfg), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  EXPECT_EQ(ZAVROTELV_PEncodePelmJpegToFile(nullptr, "x", 100, &cfg), 0);
  EXPECT_NE(buf, nullptr);  // a refused call leaves the caller's block
  free(buf);
  // A strip that fails (tables without the image's symbols) fails the call
  // and leaves the caller a live block.
  Bytes flat(px.size(), 128);
  RawInfo flatRaw = pt::enc_raw(100, 600, TELV_COLOR_I420, &flat);
  PelmEncConfig f = cfg;
  ASSERT_EQ(zel_get_scanning_huffman_pelm(&flatRaw, 100, &f), 1);
  f.huffOptimised = 1;
  buf = static_cast<uint8_t*>(malloc(16));
  size = 16;
  EXPECT_EQ(ZAVROTELV_PEncodePelmJpegToBufferN(&raw, &buf, &size, 100, &f, nullptr, 4), 0);
  // Only null is ruled out, as the block may have been replaced before the failure; the caller
  // still frees whatever buf holds.
  ASSERT_NE(buf, nullptr);
  free(buf);
}
