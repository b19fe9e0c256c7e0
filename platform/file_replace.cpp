// platform/file_replace.cpp — file outputs through a temporary beside the
// destination and one rename.
// 64-bit stat fields on 32-bit targets too, where a large inode number or
// size would otherwise make lstat fail and a destination look unusable.
#define _FILE_OFFSET_BITS 64
#include "platform/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "pelm_os.h"

namespace {

constexpr char kPrefix[] = ".pelm";
constexpr int kRandomChars = 6;
constexpr int kAttempts = 64;

std::atomic<uint64_t> gCounter{0};

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Fills the kRandomChars characters at p with a name unlikely to be in use.
void RandomName(char* p) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t v = Mix(static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                   (static_cast<uint64_t>(getpid()) << 12) ^ Mix(gCounter.fetch_add(1)));
  for (int k = 0; k < kRandomChars; k++) {
    p[k] = kChars[v % 62];
    v /= 62;
  }
}

bool WriteAll(FILE* f) { return fflush(f) == 0 && !ferror(f); }

// What may be replaced: nothing yet, a regular file, or a symbolic link
// that leads to one or nowhere. A device, FIFO, socket or folder (or a link
// to one) is refused: a rename would put a plain file in its place.
bool Replaceable(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  if (stat(path, &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

}  // namespace

bool pelm_replace_begin(PelmFileReplace* r, const char* path) {
  r->path = path;
  r->temp = nullptr;
  r->file = nullptr;
  if (!path || !*path) return false;
  const char* slash = strrchr(path, '/');
  const size_t dirLen = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  // A path naming a folder has no file to replace.
  if (path[dirLen] == '\0' || !Replaceable(path)) return false;
  // The temporary's name is short whatever the destination's, so a name
  // at the file system's limit still has room for it.
  const size_t n = dirLen + sizeof(kPrefix) - 1 + kRandomChars;
  char* temp = static_cast<char*>(ZAVROTELV_OsMalloc(n + 1));
  if (!temp) return false;
  memcpy(temp, path, dirLen);
  memcpy(temp + dirLen, kPrefix, sizeof(kPrefix) - 1);
  temp[n] = '\0';
  int fd = -1;
  for (int attempt = 0; attempt < kAttempts && fd < 0; attempt++) {
    RandomName(temp + n - kRandomChars);
    // 0666: the umask decides, as for any new file; O_EXCL and O_NOFOLLOW
    // so that nothing already there is opened instead.
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) {
    ZAVROTELV_OsFree(temp);
    return false;
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(temp);
    ZAVROTELV_OsFree(temp);
    return false;
  }
  r->temp = temp;
  r->file = f;
  return true;
}

int32_t pelm_replace_finish(PelmFileReplace* r, bool ok) {
  if (!r->file || !r->temp) return 0;
  const int fd = fileno(r->file);
  ok = ok && WriteAll(r->file);
  // On disk before the rename: a crash just after it must not leave an
  // empty file where the old one was.
  ok = ok && fsync(fd) == 0;
  struct stat own;
  ok = ok && fstat(fd, &own) == 0;
  if (ok) {
    struct stat st;
    // A regular destination keeps its permissions, without setuid and
    // setgid, which must not pass to new content.
    if (lstat(r->path, &st) == 0 && S_ISREG(st.st_mode)) {
      const mode_t mode = st.st_mode & 0777;
      if ((own.st_mode & 07777) != mode && fchmod(fd, mode) != 0) ok = false;
    }
  }
  if (fclose(r->file) != 0) ok = false;
  r->file = nullptr;
  if (ok && (!Replaceable(r->path) || rename(r->temp, r->path) != 0)) ok = false;
  if (!ok) unlink(r->temp);
  ZAVROTELV_OsFree(r->temp);
  r->temp = nullptr;
  return ok ? 1 : 0;
}

int32_t pelm_write_bytes_atomic(const char* path, const uint8_t* data, uint32_t size) {
  if (!data && size) return 0;
  PelmFileReplace r;
  if (!pelm_replace_begin(&r, path)) return 0;
  const bool ok = size == 0 || fwrite(data, 1, size, r.file) == size;
  return pelm_replace_finish(&r, ok);
}
