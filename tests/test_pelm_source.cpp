// Optimiser source helpers: aligned blocks, the bytes-per-pixel table, file
// sizes, and source buffers read from files (small, large, empty,
// directories, missing), with no file descriptor left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pelm/source.h"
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
