// What the example tools share: the meaning of the library's error words,
// the usage exit codes and the checks that say why a file cannot be used.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pelm_jpegenc.h"
#include "pelm_types.h"

namespace tool {

// Exit codes: 0 done, 1 a file failed, 2 the command line is wrong.
enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

inline const char* decoder_error_name(int32_t code) {
  switch (code) {
    case TELV_ERR_NONE: return "no error recorded";
    case TELV_ERR_INVALID_ARG: return "invalid argument";
    case TELV_ERR_DECODER_INIT: return "decoder initialisation failed";
    case TELV_ERR_CORRUPT_DATA: return "corrupt or truncated data";
    case TELV_ERR_NO_MEMORY: return "out of memory";
    case TELV_ERR_UNSUPPORTED_IMAGE: return "not a supported image";
    case TELV_ERR_UNSUPPORTED_INPUT: return "unsupported input kind";
    case TELV_ERR_EMPTY_INPUT: return "empty memory input";
    case TELV_ERR_FILE_OPEN: return "file cannot be opened";
    default: return "unknown code";
  }
}

inline const char* encoder_error_name(uint32_t code) {
  switch (code) {
    case 0: return "no error recorded";
    case TELV_ENC_ERR_FORMAT: return "unsupported format";
    case TELV_ENC_ERR_BLEND_FORMAT: return "unsupported blend format";
    case TELV_ENC_ERR_SIZE: return "bad size";
    case TELV_ENC_ERR_ARGUMENT: return "missing argument or failed allocation";
    default: return "unknown code";
  }
}

// Empty when the file can be read, else why not.
inline std::string unreadable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  FILE* f = std::fopen(path, "rb");
  if (!f) return std::strerror(errno);
  std::fclose(f);
  return "";
}

// Empty when files can be written into the directory, else why not.
inline std::string unwritable_dir(const char* dir) {
  struct stat st;
  if (stat(dir, &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (access(dir, W_OK | X_OK) != 0) return std::strerror(errno);
  return "";
}

// What a file that is no JPEG, BMP or PNG is, as far as the parser knows.
inline std::string not_decoded(TELV_ImageType t) {
  switch (t) {
    case TELV_IMAGE_GIF:
    case TELV_IMAGE_GIF_MULTI: return "a GIF file (measured, not decoded)";
    case TELV_IMAGE_WBMP: return "a WBMP file (measured, not decoded)";
    default: return "not a JPEG, BMP or PNG file";
  }
}

}  // namespace tool
