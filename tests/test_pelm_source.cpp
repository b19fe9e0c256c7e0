// Optimiser source helpers: aligned blocks, the bytes-per-pixel table, file
// sizes, and source buffers read from files (small, large, empty,
// directories, missing), with no file descriptor left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pelm/source/source.h"
#include "pelm_optimizer.h"
#include "support/bmp_util.h"
#include "support/common_enc.h"
#include "support/detect_fixtures.h"
#include "support/test_util.h"

namespace {

int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

}  // namespace

TEST(PelmSource, AlignedBlocks) {
  for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 65536u}) {
    uint8_t* p = static_cast<uint8_t*>(pelm_fake_alloc(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (uint32_t k = 0; k < n; k++) ASSERT_EQ(p[k], 0) << n;
    memset(p, 0x5A, n);  // the whole request is usable
    pelm_fake_free(p);
  }
  pelm_fake_free(nullptr);
  if (sizeof(size_t) == 4) {
    // n + 32 would wrap a 32-bit size into a tiny block.
    EXPECT_EQ(pelm_fake_alloc(0xFFFFFFF0u), nullptr);
  }
  EXPECT_EQ(pelm_round_up_pow2(17, 16), 32u);
  EXPECT_EQ(pelm_round_up_pow2(32, 16), 32u);
  EXPECT_EQ(pelm_round_up_pow2(0, 8), 0u);
}

TEST(PelmSource, BytesPerPixel) {
  const int32_t expect[18] = {2, 3, 2, 2, 1, 4, 3, 4, 4, 4, 4, 4, 4, 4, 2, 3, 4, 2};
  for (uint32_t f = 0; f < 18; f++) EXPECT_EQ(pelmGetBpp(f), expect[f]) << f;
  for (uint32_t f : {18u, 19u, 20u, 21u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(pelmGetBpp(f), 4) << f;
}

TEST(PelmSource, MemorySources) {
  uint8_t bytes[10] = {1, 2, 3};
  uint32_t size = 77;
  EXPECT_EQ(requestMmappedBuffer(nullptr, 10, 0, &size), nullptr);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(requestMmappedBuffer(bytes, 0, 0, &size), nullptr);
  EXPECT_EQ(requestMmappedBuffer(bytes, -4, 0, &size), nullptr);
  EXPECT_EQ(size, 77u);
  const uint8_t* p = requestMmappedBuffer(bytes, 10, 0, &size);
  EXPECT_EQ(p, bytes);
  EXPECT_EQ(size, 10u);
  releaseMmappedBuffer(&p, 0, size);
  EXPECT_EQ(p, bytes);  // a caller's buffer stays set
}

TEST(PelmSource, FileSources) {
  const int before = OpenFds();
  for (uint32_t n : {1u, 4099u, 4u << 20, (4u << 20) + 4097u}) {
    SCOPED_TRACE(n);
    std::string data(n, '\0');
    for (uint32_t k = 0; k < n; k++) data[k] = static_cast<char>(k * 7 + (k >> 9));
    const std::string path = pt::tmp_path("src.bin");
    ASSERT_TRUE(pt::write_file(path, data.data(), data.size()));
    EXPECT_EQ(zvGetFileSize(path.c_str()), static_cast<int32_t>(n));
    uint32_t size = 0;
    const uint8_t* p = requestMmappedBuffer(path.c_str(), 0, 1, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, n);
    EXPECT_EQ(memcmp(p, data.data(), n), 0);
    releaseMmappedBuffer(&p, 1, size);
    EXPECT_EQ(p, nullptr);
  }
  const std::string empty = pt::tmp_path("empty.bin");
  ASSERT_TRUE(pt::write_file(empty, "", 0));
  const std::string missing = pt::tmp_path("missing.bin");
  for (const std::string& path : {empty, missing, pt::tmp_dir(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    uint32_t size = 55;
    EXPECT_EQ(requestMmappedBuffer(path.c_str(), 0, 1, &size), nullptr);
    EXPECT_EQ(size, 55u);
  }
  uint32_t size = 0;
  EXPECT_EQ(requestMmappedBuffer(nullptr, 0, 1, &size), nullptr);
  EXPECT_EQ(zvGetFileSize(nullptr), -1);
  EXPECT_EQ(zvGetFileSize(missing.c_str()), -1);
  EXPECT_EQ(zvGetFileSize(pt::tmp_dir().c_str()), -1);
  EXPECT_EQ(zvGetFileSize(empty.c_str()), 0);
  EXPECT_EQ(OpenFds(), before);
}

namespace {

// A JPEG of our own encoder from a synthetic picture in an input format
// that picks its sampling.
pt::Bytes OwnJpeg(int w, int h, int fmt, int quality, uint32_t seed = 4) {
  pt::Image im = pt::synthetic(w, h, fmt == TELV_COLOR_GRAY8 ? 1 : 3, seed);
  pt::Bytes px = pt::enc_make_input(im, fmt);
  RawInfo raw = pt::enc_raw(w, h, fmt, &px);
  return pt::enc_to_buffer(&raw, quality);
}

std::string Temp(const std::string& name, const pt::Bytes& b) {
  const std::string path = pt::tmp_path(name);
  EXPECT_TRUE(pt::write_file(path, b));
  return path;
}

}  // namespace

// Quality estimates of files whose tables are the standard ones scaled by
// a known quality, and the image types of files of each kind; queries that
// cannot be answered give -1 or 0 and leave no descriptor open.
TEST(PelmSource, QualityAndTypeQueries) {
  const int before = OpenFds();
  // From 25 up the scaled tables stay within the baseline's 255.
  for (int q : {25, 50, 75, 90, 100}) {
    SCOPED_TRACE(q);
    const std::string path = Temp("own_q.jpg", OwnJpeg(64, 48, TELV_COLOR_I420, q));
    const double est = ZvGetQualityOfJPEG(path.c_str());
    EXPECT_NEAR(est, q, 1.0);
    if (q == 50 || q == 100) {
      EXPECT_EQ(est, q);
    }
    EXPECT_EQ(ZvGetImageType(path.c_str()), 1u);
  }
  const pt::Bytes good = OwnJpeg(64, 48, TELV_COLOR_I420, 80);
  // Tables and frame, but no scan to decode.
  size_t sos = 2;
  while (sos + 4 < good.size() && good[sos + 1] != 0xDA) sos += 2 + ((good[sos + 2] << 8) | good[sos + 3]);
  ASSERT_EQ(good[sos + 1], 0xDA);
  const pt::Bytes cut(good.begin(), good.begin() + static_cast<long>(sos));
  const pt::Bytes bmp = pt::bmp_random(9, 7, 24, 3).file;
  const pt::Bytes gif = pt::gif_bytes(9, 7, 1);
  const pt::Bytes png = pt::png_bytes(9, 7, 0);
  EXPECT_EQ(ZvGetImageType(Temp("type.bmp", bmp).c_str()), 2u);
  EXPECT_EQ(ZvGetImageType(Temp("type.png", png).c_str()), 3u);
  EXPECT_EQ(ZvGetImageType(Temp("type.gif", gif).c_str()), 4u);
  EXPECT_EQ(ZvGetImageType(Temp("type.bin", pt::Bytes(64, 0x33)).c_str()), 0u);
  EXPECT_EQ(ZvGetImageType(nullptr), 0u);
  EXPECT_EQ(ZvGetImageType(pt::tmp_path("does-not-exist.jpg").c_str()), 0u);
  for (const pt::Bytes& b : {cut, bmp, gif, pt::Bytes()}) EXPECT_EQ(ZvGetQualityOfJPEG(Temp("q.bin", b).c_str()), -1.0);
  EXPECT_EQ(ZvGetQualityOfJPEG(nullptr), -1.0);
  EXPECT_EQ(ZvGetQualityOfJPEG(pt::tmp_path("does-not-exist.jpg").c_str()), -1.0);
  EXPECT_EQ(ZvGetQualityOfJPEG(pt::tmp_dir().c_str()), -1.0);
  EXPECT_EQ(OpenFds(), before);
}

// The decode and encode formats, bytes per pixel and blocks per MCU that
// the source opening chooses, for each sampling, grey, CMYK and YCCK (small
// files in tests/data), BMP (carried as I420) and a GIF (refused).
TEST(PelmSource, FormatsFollowSamplingAndColourSpace) {
  pt::Bytes cmyk, ycck;
  ASSERT_TRUE(pt::read_file(pt::data_path("four_cmyk.jpg"), &cmyk));
  ASSERT_TRUE(pt::read_file(pt::data_path("four_ycck_h2v2.jpg"), &ycck));
  struct Case {
    const char* name;
    pt::Bytes file;
    bool ok;
    uint32_t decode, encode;
    int32_t bpp, blocks;
  };
  const Case cases[] = {
      {"2x2", OwnJpeg(83, 61, TELV_COLOR_I420, 85), true, 2, 2, 2, 6},
      {"2x1", OwnJpeg(83, 61, TELV_COLOR_YUV422P, 85), true, 3, 3, 2, 4},
      {"1x2", OwnJpeg(83, 61, TELV_COLOR_YUV440P, 85), true, 14, 14, 2, 4},
      {"1x1", OwnJpeg(83, 61, TELV_COLOR_YUV444P, 85), true, 15, 15, 3, 3},
      {"grey", OwnJpeg(83, 61, TELV_COLOR_GRAY8, 85), true, 4, 4, 1, 1},
      {"cmyk", cmyk, true, 20, 20, 4, 4},
      {"ycck 2x2", ycck, true, 21, 21, 4, 7},
      {"bmp", pt::bmp_random(21, 13, 24, 5).file, true, 2, 2, 2, 6},
      {"gif", pt::gif_bytes(9, 7, 1), false, 0, 0xDEAD, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    pt::Bytes copy = c.file;
    int32_t bpp = -7, blocks = -7;
    uint32_t decode = 2, encode = 0xDEAD;
    TELV_ImageInfo info;
    PelmOption opt;
    initPelmOption(&opt, 0);
    TELV_DecInfo* dec = createDecInfo(copy.data(), static_cast<uint32_t>(copy.size()), &bpp, &blocks, &decode,
                                      &encode, &info, &opt);
    ASSERT_EQ(dec != nullptr, c.ok);
    EXPECT_EQ(copy, c.file);
    if (!dec) {
      EXPECT_EQ(encode, c.encode);
      continue;
    }
    EXPECT_EQ(decode, c.decode);
    EXPECT_EQ(encode, c.encode);
    EXPECT_EQ(bpp, c.bpp);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(static_cast<uint32_t>(dec->outputFormat), c.decode);
    ZAVROTELV_DestroyDecInfo(dec);
  }
}
