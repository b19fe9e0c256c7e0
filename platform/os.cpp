// OS layer: allocation, memory, files, sleep, threads and mutexes over the C
// library and POSIX threads, and the 16-byte-aligned allocator.
#include "pelm_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/os_internal.h"

// Stand-in for a platform status source; tests set it through the hook.
static std::atomic<int32_t> gOsStatus{0};

void TELV_OsSetStatusForTest(int32_t status) { gOsStatus.store(status, std::memory_order_relaxed); }

// Threads started through the OS layer and the thread pool, so that tests
// can tell that a call really ran work on other threads.
static std::atomic<uint32_t> gThreadsStarted{0};
void TELV_OsNoteThreadStart() { gThreadsStarted.fetch_add(1, std::memory_order_relaxed); }
uint32_t TELV_OsThreadsStarted() { return gThreadsStarted.load(std::memory_order_relaxed); }

void* ZAVROTELV_OsMalloc(size_t size) { return std::malloc(size); }

void* ZAVROTELV_OsRealloc(void* block, size_t size) { return std::realloc(block, size); }

void* ZAVROTELV_OsMemset(void* dst, int32_t value, size_t count) {
  return std::memset(dst, value, count);
}

void* ZAVROTELV_OsMemcpy(void* dst, const void* src, size_t count) {
  return std::memcpy(dst, src, count);
}

void ZAVROTELV_OsFree(void* block) { std::free(block); }

void ZAVROTELV_OsSleep(uint32_t microseconds) {
  // nanosleep rather than usleep: usleep may refuse a second or more.
  struct timespec req;
  req.tv_sec = static_cast<time_t>(microseconds / 1000000u);
  req.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000L;
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void ZAVROTELV_CheckExStatus(int32_t* status) {
  if (status) *status = gOsStatus.load(std::memory_order_relaxed);
}

FILE* ZAVROTELV_OsFopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (mode[0] != 'r') return std::fopen(path, mode);
  // Reading: opened without blocking (a FIFO with no writer would block
  // open forever), then the object actually opened is tested, not the path
  // beforehand, which a rename could race; only regular files are read.
  const bool update = std::strchr(mode, '+') != nullptr;
  const int fd = open(path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

FILE* ZAVROTELV_OpenFile(const char* path) { return ZAVROTELV_OsFopen(path, "rb"); }

int32_t ZAVROTELV_OsFclose(FILE* file) {
  if (!file) return EOF;
  return std::fclose(file);
}

void ZAVROTELV_CloseFile(FILE* file) { ZAVROTELV_OsFclose(file); }

int32_t ZAVROTELV_OsFseek(FILE* file, long offset, int32_t whence) {
  if (!file) return -1;
  return std::fseek(file, offset, whence);
}

long ZAVROTELV_OsFtell(FILE* file) { return file ? std::ftell(file) : -1L; }

int32_t ZAVROTELV_SeekFile(FILE* file, int32_t offset, int32_t whence) {
  if (!file) return -1;
  std::fseek(file, offset, whence);
  long pos = std::ftell(file);
  if (pos > INT32_MAX) return -1;
  return static_cast<int32_t>(pos);
}

size_t ZAVROTELV_OsFread(void* dst, size_t elementSize, size_t count, FILE* file) {
  if (!dst || !file) return 0;
  return std::fread(dst, elementSize, count, file);
}

int32_t ZAVROTELV_ReadFile(FILE* file, void* dst, int32_t count) {
  if (count <= 0 || !dst || !file) return 0;
  return static_cast<int32_t>(std::fread(dst, 1, static_cast<size_t>(count), file));
}

size_t ZAVROTELV_OsFwrite(const void* src, size_t elementSize, size_t count, FILE* file) {
  if (!src || !file) return 0;
  return std::fwrite(src, elementSize, count, file);
}

static std::atomic<int32_t> gOsThreadStartsLeft{-1};
void TELV_OsFailThreadStartsForTest(int32_t allowed) {
  gOsThreadStartsLeft.store(allowed, std::memory_order_relaxed);
}

int32_t ZAVROTELV_OsThreadCreate(ZAVROTELV_ThreadFn fn, void* arg, pthread_t* id) {
  // Without an id the thread could never be joined.
  if (!fn || !id) return 0;
  const int32_t left = gOsThreadStartsLeft.load(std::memory_order_relaxed);
  if (left >= 0) {
    if (left == 0) return 0;
    gOsThreadStartsLeft.store(left - 1, std::memory_order_relaxed);
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) return 0;
  TELV_OsNoteThreadStart();
  *id = tid;
  return 1;
}

int32_t ZAVROTELV_OsThreadWait(pthread_t id, uint32_t /*unused*/) {
  return pthread_join(id, nullptr);
}

int32_t ZAVROTELV_OsThreadMutex_Init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
  return pthread_mutex_init(mutex, attr);
}

int32_t ZAVROTELV_OsThreadMutex_Lock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }

int32_t ZAVROTELV_OsThreadMutex_Unlock(pthread_mutex_t* mutex) {
  return pthread_mutex_unlock(mutex);
}

void ZAVROTELV_OsThreadMutex_Close(pthread_mutex_t* /*mutex*/) {}

clock_t ZAVROTELV_OsClock(void) { return std::clock(); }

size_t round_up_pow2(size_t value, size_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// The block address is kept in a pointer-sized slot below the aligned
// address; the slack (slot + up to 15 bytes of alignment + 13) keeps the
// promise of size + 13 usable bytes on 32- and 64-bit targets alike.
static const size_t kFakeSlack = sizeof(void*) + 15 + 13;

void* TELV_FakeMalloc(void* /*owner*/, size_t size) {
  if (size > SIZE_MAX - kFakeSlack - 15) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(round_up_pow2(size + kFakeSlack, 16)));
  if (!block) return nullptr;
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + 15) & ~static_cast<uintptr_t>(15);
  void** slot = reinterpret_cast<void**>(aligned) - 1;
  *slot = block;
  return reinterpret_cast<void*>(aligned);
}

void TELV_FakeFree(void* p) {
  if (!p) return;
  void** slot = static_cast<void**>(p) - 1;
  ZAVROTELV_OsFree(*slot);
}
