// OS layer: aligned allocation, directory refusal, file seeks, status hook,
// threads and mutexes.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "pelm_os.h"
#include "platform/os_internal.h"
#include "support/test_util.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, while Clang answers through __has_feature. Both
// roads end in PELM_TEST_ASAN, which selects the exact block size check further down.
#define PELM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELM_TEST_ASAN 1
#endif
#endif

namespace {

// A value that is already a multiple stays as it is, so 32 stays 32 while 33 goes to 48. Zero
// stays zero, and an alignment of 1 changes nothing.
TEST(OsAlloc, RoundUpPow2) {
  struct Case { size_t value, align, want; };
  const Case cases[] = {{33, 16, 48}, {32, 16, 32}, {0, 16, 0}, {1, 16, 16},
                        {17, 8, 24}, {4095, 4096, 4096}, {4097, 4096, 8192}, {5, 1, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(round_up_pow2(c.value, c.align), c.want) << c.value << " / " << c.align;
}

TEST(OsAlloc, FakeMallocIsAlignedAndKeepsItsBlock) {
  const size_t sizes[] = {0, 1, 2, 13, 15, 16, 17, 31, 63, 64, 100, 1000, 4096, 65537};
  for (size_t n : sizes) {
    for (int rep = 0; rep < 8; ++rep) {
      uint8_t* p = static_cast<uint8_t*>(TELV_FakeMalloc(nullptr, n));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
      // The block address sits in the pointer slot just below p, and p lies
      // at most a slot plus 15 bytes into it.
      uint8_t* block = static_cast<uint8_t*>(reinterpret_cast<void**>(p)[-1]);
      // With 8-byte pointers this lies between 8 and 23. For a block that is itself 16-byte
      // aligned, the slot ends at 8 and the next aligned address gives 16.
      ptrdiff_t into = p - block;
      EXPECT_GE(into, static_cast<ptrdiff_t>(sizeof(void*)));
      EXPECT_LE(into, static_cast<ptrdiff_t>(sizeof(void*) + 15));
      // Every promised byte (n + 13) is writable: ASan reports any overrun.
      std::memset(p, 0xA5, n + 13);
      // malloc_usable_size accepts only the address malloc returned, hence the block and not p.
      // The bytes skipped in front of p count against the block's size too.
      EXPECT_GE(malloc_usable_size(block), static_cast<size_t>(into) + n + 13);
      TELV_FakeFree(p);
    }
  }
}

// With 8-byte pointers one byte needs at most 8 + 15 + 1 + 13 = 37 bytes, which fits in 48.
TEST(OsAlloc, FakeMallocOfOneTakesA48ByteBlock) {
  void* p = TELV_FakeMalloc(nullptr, 1);
  ASSERT_NE(p, nullptr);
  void* block = static_cast<void**>(p)[-1];
#ifdef PELM_TEST_ASAN
  EXPECT_EQ(malloc_usable_size(block), 48u);  // ASan reports the requested size
#else
  // The plain allocator may round a request up, so only a lower bound holds here.
  EXPECT_GE(malloc_usable_size(block), 48u);
#endif
  TELV_FakeFree(p);
  TELV_FakeFree(nullptr);
}

// SIZE_MAX - 20 plus the 13 extra bytes still fits in size_t; only the pointer slot and the
// alignment bytes make it wrap. The second size therefore checks the whole sum.
TEST(OsAlloc, FakeMallocRefusesSizesThatWouldWrap) {
  EXPECT_EQ(TELV_FakeMalloc(nullptr, SIZE_MAX), nullptr);
  EXPECT_EQ(TELV_FakeMalloc(nullptr, SIZE_MAX - 20), nullptr);
}

TEST(OsAlloc, PlainWrappers) {
  uint8_t* a = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(64));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ZAVROTELV_OsMemset(a, 0x1FE, 64), a);  // low byte of the value
  for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], 0xFE);
  uint8_t src[64];
  for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(ZAVROTELV_OsMemcpy(a, src, 64), a);
  // Growing may move the block, so a is dead after this call and only b is freed. The first 64
  // bytes must survive the move.
  uint8_t* b = static_cast<uint8_t*>(ZAVROTELV_OsRealloc(a, 100000));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b, src, 64), 0);
  ZAVROTELV_OsFree(b);
  ZAVROTELV_OsFree(nullptr);
}

class OsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = pt::tmp_path("os_dir");
    // The result is ignored because the directory may remain from an earlier run.
    mkdir(dir_.c_str(), 0755);
    file_ = pt::tmp_path("os_file.bin");
    ASSERT_TRUE(pt::write_file(file_, std::string("0123456789abcdef").data(), 16));
    link_ = pt::tmp_path("os_dir_link");
    // symlink fails when the name already exists, so a leftover link has to go first.
    unlink(link_.c_str());
    ASSERT_EQ(symlink(dir_.c_str(), link_.c_str()), 0);
  }
  std::string dir_, file_, link_;
};

TEST_F(OsFiles, OpenFileRefusesDirectoriesAndMissingFiles) {
  EXPECT_EQ(ZAVROTELV_OpenFile(dir_.c_str()), nullptr);
  // Refused after opening, so a link to a directory is caught as well.
  EXPECT_EQ(ZAVROTELV_OpenFile(link_.c_str()), nullptr);
  EXPECT_EQ(ZAVROTELV_OpenFile(pt::tmp_path("no_such_file").c_str()), nullptr);
  // On Linux fopen can open a directory for reading, so this refusal needs a check of its own.
  EXPECT_EQ(ZAVROTELV_OsFopen(dir_.c_str(), "r"), nullptr);
  EXPECT_EQ(ZAVROTELV_OsFopen(nullptr, "rb"), nullptr);

  FILE* f = ZAVROTELV_OpenFile(file_.c_str());
  ASSERT_NE(f, nullptr);
  // The 17th byte stays zero and ends the string for EXPECT_STREQ after a 16-byte read.
  char buf[17] = {};
  EXPECT_EQ(ZAVROTELV_ReadFile(f, buf, 16), 16);
  EXPECT_STREQ(buf, "0123456789abcdef");
  EXPECT_EQ(ZAVROTELV_ReadFile(f, buf, 16), 0);
  ZAVROTELV_CloseFile(f);
}

TEST_F(OsFiles, WriteModeAndFwrite) {
  std::string out = pt::tmp_path("os_out.bin");
  FILE* f = ZAVROTELV_OsFopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ZAVROTELV_OsFwrite("abc", 1, 3, f), 3u);
  EXPECT_EQ(ZAVROTELV_OsFclose(f), 0);
  pt::Bytes got;
  ASSERT_TRUE(pt::read_file(out, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
}

// The file holds 16 bytes, so two before the end is 14.
TEST_F(OsFiles, SeekFileReportsThePosition) {
  FILE* f = ZAVROTELV_OpenFile(file_.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ZAVROTELV_SeekFile(f, 5, SEEK_SET), 5);
  EXPECT_EQ(ZAVROTELV_SeekFile(f, 3, SEEK_CUR), 8);
  EXPECT_EQ(ZAVROTELV_SeekFile(f, -2, SEEK_END), 14);
  // A seek that fails leaves the position, which is what is reported.
  EXPECT_EQ(ZAVROTELV_SeekFile(f, -100, SEEK_SET), 14);
  EXPECT_NE(ZAVROTELV_OsFseek(f, -100, SEEK_SET), 0);
  EXPECT_EQ(ZAVROTELV_OsFtell(f), 14);
  uint8_t c = 0;
  // Offset 14 holds 'e', so this read shows that neither failed seek moved the file.
  EXPECT_EQ(ZAVROTELV_OsFread(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, 'e');
  ZAVROTELV_OsFclose(f);
}

TEST(OsStatus, ReportsZeroUnlessAPlatformSaysOtherwise) {
  // Starting from a nonzero value shows that the call really writes the 0.
  int32_t status = -7;
  ZAVROTELV_CheckExStatus(&status);
  EXPECT_EQ(status, 0);
  TELV_OsSetStatusForTest(250);
  ZAVROTELV_CheckExStatus(&status);
  EXPECT_EQ(status, 250);
  TELV_OsSetStatusForTest(-1);
  ZAVROTELV_CheckExStatus(&status);
  EXPECT_EQ(status, -1);
  // The status set here outlives the call, so it goes back to 0 for whatever runs next.
  TELV_OsSetStatusForTest(0);
  ZAVROTELV_CheckExStatus(&status);
  EXPECT_EQ(status, 0);
  ZAVROTELV_CheckExStatus(nullptr);
}

// The argument is in microseconds. Only the lower bound is checked, since the scheduler may wake
// the thread later.
TEST(OsSleep, SleepsAtLeastTheTime) {
  auto t0 = std::chrono::steady_clock::now();
  ZAVROTELV_OsSleep(3000);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(us, 3000);
  ZAVROTELV_OsSleep(0);
}

// The mutex guards total. The struct lives on the test's stack, so the threads must be joined
// before the test returns.
struct Shared {
  pthread_mutex_t mutex;
  int64_t total;
};

void* AddMany(void* arg) {
  Shared* s = static_cast<Shared*>(arg);
  for (int i = 0; i < 20000; ++i) {
    ZAVROTELV_OsThreadMutex_Lock(&s->mutex);
    s->total += 1;
    ZAVROTELV_OsThreadMutex_Unlock(&s->mutex);
  }
  return nullptr;
}

TEST(OsThreads, CreateJoinAndLock) {
  Shared s;
  ASSERT_EQ(ZAVROTELV_OsThreadMutex_Init(&s.mutex, nullptr), 0);
  s.total = 0;
  pthread_t ids[6];
  // Creation reports success as 1, while mutex init and thread wait report it as 0.
  for (pthread_t& id : ids) ASSERT_EQ(ZAVROTELV_OsThreadCreate(AddMany, &s, &id), 1);
  for (pthread_t id : ids) EXPECT_EQ(ZAVROTELV_OsThreadWait(id, 0xFFFFFFFFu), 0);
  // Reading total without the lock is fine only after the joins. An update lost between threads
  // would leave it below 120000.
  EXPECT_EQ(s.total, 6 * 20000);
  ZAVROTELV_OsThreadMutex_Close(&s.mutex);
  pthread_mutex_destroy(&s.mutex);
}

TEST(OsThreads, ZeroFilledMutexIsUsable) {
  // Decoder infos are zero-filled and some callers lock their mutexes without
  // an init: that needs the platform's static initialiser to be all zeros.
  pthread_mutex_t init = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&init, &zero, sizeof zero), 0);
  Shared s;
  // The fill stands in for the mutex init and also sets total to 0.
  std::memset(&s, 0, sizeof s);
  pthread_t a, b;
  ASSERT_EQ(ZAVROTELV_OsThreadCreate(AddMany, &s, &a), 1);
  ASSERT_EQ(ZAVROTELV_OsThreadCreate(AddMany, &s, &b), 1);
  // The second argument is 0 here, yet the full sum below requires the wait to last until the
  // thread ends.
  ZAVROTELV_OsThreadWait(a, 0);
  ZAVROTELV_OsThreadWait(b, 0);
  EXPECT_EQ(s.total, 2 * 20000);
}

TEST(OsClock, Advances) {
  clock_t c0 = ZAVROTELV_OsClock();
  // volatile keeps the compiler from dropping the loop. The clock may not tick during it, so an
  // equal reading passes.
  volatile uint64_t x = 0;
  for (int i = 0; i < 3000000; ++i) x = x + static_cast<uint64_t>(i);
  EXPECT_GE(ZAVROTELV_OsClock(), c0);
}

}  // namespace
