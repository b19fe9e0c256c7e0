// The re-quantisation analyser without peers, on files of our own encoder
// read back by our own decoder as coefficients: the same frame, tables never
// finer than the source's, every coefficient the source's re-quantised
// (within half a new step); sizes and sources it refuses; the file form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_analyzer.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/common_enc.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

Bytes OwnJpeg(int w, int h, int fmt, int quality) {
  pt::Image im = pt::synthetic(w, h, fmt == TELV_COLOR_GRAY8 ? 1 : 3, 21);
  Bytes px = pt::enc_make_input(im, fmt);
  RawInfo raw = pt::enc_raw(w, h, fmt, &px);
  return pt::enc_to_buffer(&raw, quality);
}

Bytes Analyse(const Bytes& src, int32_t w = 0, int32_t h = 0, PelmOption* opt = nullptr) {
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  const int32_t n = _ZvJpegAnalyzer(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, 64, 1, w, h, 0, opt);
  Bytes out;
  if (n > 0 && buf) out.assign(buf, buf + n);
  free(buf);
  return out;
}

// The decoder's coefficient output (MCU after MCU) and the file's luma and
// chroma tables (natural order).
struct Coefs {
  int w = 0, h = 0, blocksPerMcu = 0;
  std::vector<int16_t> c;
  int32_t q[2][64];
};

bool ReadCoefs(const Bytes& jpg, Coefs* out) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), TELV_COLOR_DCT, 0);
  if (!d) return false;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  bool ok = ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && info.maxHSampling > 0 && info.maxVSampling > 0;
  if (ok) {
    const size_t mw = 8 * static_cast<size_t>(info.maxHSampling), mh = 8 * static_cast<size_t>(info.maxVSampling);
    const size_t blocks = (info.width + mw - 1) / mw * ((info.height + mh - 1) / mh) * info.blocksPerMcu;
    out->c.assign(blocks * 64, 0);
    out->w = info.width;
    out->h = info.height;
    out->blocksPerMcu = info.blocksPerMcu;
    ok = ZAVROTELV_DecodeJPEG(d, reinterpret_cast<uint8_t*>(out->c.data()), info.width, info.height) == 1;
    std::memcpy(out->q[0], d->quantTable0, sizeof out->q[0]);
    std::memcpy(out->q[1], d->quantTable1, sizeof out->q[1]);
  }
  ZAVROTELV_DestroyDecInfo(d);
  return ok;
}

// Tables >= the source's, entry by entry, some coarser; each dequantised
// coefficient within half a new step of the source's. lumaBlocks: the luma
// blocks at the start of each MCU.
void ExpectRequantised(const Bytes& src, const Bytes& out, int lumaBlocks) {
  Coefs a, b;
  ASSERT_TRUE(ReadCoefs(src, &a));
  ASSERT_TRUE(ReadCoefs(out, &b));
  ASSERT_EQ(a.w, b.w);
  ASSERT_EQ(a.h, b.h);
  ASSERT_EQ(a.blocksPerMcu, b.blocksPerMcu);
  ASSERT_EQ(a.c.size(), b.c.size());
  bool coarser = false;
  for (int t = 0; t < 2; t++)
    for (int n = 0; n < 64; n++) {
      EXPECT_GE(b.q[t][n], a.q[t][n]) << t << " " << n;
      coarser |= b.q[t][n] > a.q[t][n];
    }
  EXPECT_TRUE(coarser);
  int bad = 0;
  for (size_t blk = 0; blk < a.c.size() / 64; blk++) {
    const int t = static_cast<int>(blk % a.blocksPerMcu) < lumaBlocks ? 0 : 1;
    for (int n = 0; n < 64; n++) {
      const int d = b.c[64 * blk + n] - a.c[64 * blk + n];
      if (2 * std::abs(d) > b.q[t][n] && bad++ < 3)
        ADD_FAILURE() << "block " << blk << " n " << n << ": " << b.c[64 * blk + n] << " for " << a.c[64 * blk + n]
                      << " step " << b.q[t][n];
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(RequantOwn, SequentialSourcesAreRequantised) {
  struct Case {
    int fmt, quality, lumaBlocks;
  };
  for (const Case& c : {Case{TELV_COLOR_I420, 95, 4}, Case{TELV_COLOR_YUV422P, 92, 2},
                        Case{TELV_COLOR_YUV444P, 97, 1}}) {
    SCOPED_TRACE(c.fmt);
    const Bytes src = OwnJpeg(203, 141, c.fmt, c.quality);
    const Bytes out = Analyse(src);
    ASSERT_FALSE(out.empty());
    ExpectRequantised(src, out, c.lumaBlocks);
  }
}

TEST(RequantOwn, SizesSourcesAndTheFileForm) {
  const Bytes src = OwnJpeg(96, 64, TELV_COLOR_I420, 95);
  const Bytes whole = Analyse(src);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole, Analyse(src, 96, 64));
  EXPECT_EQ(whole, Analyse(src, 200, 300));
  EXPECT_TRUE(Analyse(src, 48, 64).empty());
  EXPECT_TRUE(Analyse(src, 96, 63).empty());
  EXPECT_TRUE(Analyse(OwnJpeg(96, 64, TELV_COLOR_GRAY8, 95)).empty());
  EXPECT_TRUE(Analyse(Bytes(src.begin(), src.begin() + static_cast<long>(src.size() / 3))).empty());
  EXPECT_TRUE(Analyse(Bytes(500, 0x5A)).empty());
  uint8_t* none = nullptr;
  EXPECT_EQ(0, _ZvJpegAnalyzer(0, src.data(), static_cast<int32_t>(src.size()), 0, &none, 100, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(0, _ZvJpegAnalyzer(0, nullptr, 100, 0, &none, 100, 1, 0, 0, 0, nullptr));
  // The file form writes the buffer form's stream.
  const std::string in = pt::tmp_path("requant_own_in.jpg"), out = pt::tmp_path("requant_own_out.jpg");
  ASSERT_TRUE(pt::write_file(in, src));
  const int32_t n = ZvJpegAnalyzer(in.c_str(), out.c_str(), 0, 0, PELM_LEVEL_DEFAULT);
  ASSERT_GT(n, 0);
  Bytes written;
  ASSERT_TRUE(pt::read_file(out, &written));
  EXPECT_EQ(static_cast<size_t>(n), written.size());
  EXPECT_EQ(written, whole);
  ExpectRequantised(src, written, 4);
  EXPECT_EQ(0, ZvJpegAnalyzer(pt::tmp_path("requant_own_missing.jpg").c_str(), out.c_str(), 0, 0,
                              PELM_LEVEL_DEFAULT));
  EXPECT_EQ(0, ZvJpegAnalyzer(in.c_str(), out.c_str(), 64, 48, PELM_LEVEL_DEFAULT));
}

}  // namespace
