// Prints what the library reports about each image file given: type, size,
// frames and, for JPEG, progressive flag, restart interval, sampling,
// components, blocks per MCU and the Adobe segment.
#include <cstdio>
#include <cstring>

#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "pelm_stream.h"
#include "pelm_types.h"

namespace {

const char* type_name(TELV_ImageType t) {
  switch (t) {
    case TELV_IMAGE_JPEG: return "JPEG";
    case TELV_IMAGE_BMP: return "BMP";
    case TELV_IMAGE_PNG: return "PNG";
    case TELV_IMAGE_GIF: return "GIF";
    case TELV_IMAGE_WBMP: return "WBMP";
    case TELV_IMAGE_GIF_MULTI: return "GIF (animated)";
    default: return "not recognised";
  }
}

// 1 when the file could be opened, 0 otherwise.
int print_info(const char* path) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_RGBA8888, 0);
  if (!d) {
    std::printf("%s: cannot open (error %d)\n", path, gZAVROTELV_Error);
    return 0;
  }
  TELV_ImageInfo info;
  TELV_ImageType type = ZAVROTELV_Parser(d, &info);
  std::printf("%s: %s", path, type_name(type));
  if (type == TELV_IMAGE_UNKNOWN) {
    std::printf(" (error %d), file size %d\n", gZAVROTELV_Error, info.fileSize);
  } else {
    std::printf(", %d x %d, file size %d, frames %d", info.width, info.height, info.fileSize, info.frameCount);
    if (type == TELV_IMAGE_JPEG) {
      std::printf(", progressive %d, restart interval %d, sampling %dx%d, components %d, blocks per MCU %d",
                  info.progressive, info.restartInterval, info.maxHSampling, info.maxVSampling,
                  info.componentCount, info.blocksPerMcu);
      std::printf(", Adobe %u (transform %u)", info.adobe, info.adobeTransform);
      if (info.pelmMarked) std::printf(", re-compressed by PelmJPEG");
    } else if (type == TELV_IMAGE_PNG) {
      std::printf(", interlace %d", info.progressive);
    }
    std::printf("\n");
  }
  ZAVROTELV_DestroyDecInfo(d);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--out DIR] FILE...\n", argv[0]);
    return 2;
  }
  int files = 0, failed = 0;
  for (int i = 1; i < argc; ++i) {
    // --out DIR is taken by other tools of the demo; nothing is written here.
    if (std::strcmp(argv[i], "--out") == 0) {
      ++i;
      continue;
    }
    ++files;
    if (!print_info(argv[i])) ++failed;
  }
  if (files == 0) {
    std::fprintf(stderr, "usage: %s [--out DIR] FILE...\n", argv[0]);
    return 2;
  }
  return failed ? 1 : 0;
}
