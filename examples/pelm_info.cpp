// Prints what the library reports about each image file given: type, size,
// frames and, for JPEG, progressive flag, restart interval, sampling,
// components, blocks per MCU, the Adobe segment and the EXIF fields; with
// --out DIR, also decodes each JPEG and PNG to DIR/NAME.ppm and DIR/NAME-quarter.ppm.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelm_decinfo.h"
#include "pelm_exif.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_png.h"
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

void print_exif(const char* path) {
  TELVJ_ExifInfo* e = ZAVROTELV_CreateExifInfoFromFile(path);
  if (!e) return;
  std::printf("  EXIF: orientation %u", e->orientation);
  if (e->make) std::printf(", make \"%s\"", e->make);
  if (e->model) std::printf(", model \"%s\"", e->model);
  if (e->dateTime) std::printf(", date \"%s\"", e->dateTime);
  if (e->xResolution[1]) std::printf(", resolution %u/%u", e->xResolution[0], e->xResolution[1]);
  if (e->pixelXDimension) std::printf(", pixels %u x %u", e->pixelXDimension, e->pixelYDimension);
  if (e->gps) std::printf(", GPS present");
  if (e->thumbnail.present)
    std::printf(", thumbnail %d bytes at %d", e->thumbnail.length, e->thumbnail.offset);
  std::printf("\n");
  TELVJ_DestroyExifInfo(e);
}

// Decodes the JPEG at w x h into RGB888 and writes a PPM; 1 on success.
int decode_to_ppm(const char* path, int w, int h, const std::string& out) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_RGB888, 0);
  if (!d) return 0;
  TELV_ImageInfo info;
  int ok = 0;
  size_t bytes = static_cast<size_t>(w) * h * 3;
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(bytes));
  if (pixels && ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && ZAVROTELV_DecodeJPEG(d, pixels, w, h)) {
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f) {
      std::fprintf(f, "P6\n%d %d\n255\n", w, h);
      ok = std::fwrite(pixels, 1, bytes, f) == bytes;
      ok = (std::fclose(f) == 0) && ok;
    }
  }
  if (!ok) std::printf("  decode to %dx%d failed (error %d)\n", w, h, gZAVROTELV_Error);
  else std::printf("  wrote %s (%dx%d)\n", out.c_str(), w, h);
  std::free(pixels);
  ZAVROTELV_DestroyDecInfo(d);
  return ok;
}

// Decodes the PNG fitted into w x h (the buffer holds exactly the fitted
// size) into RGB888 and writes a PPM; 1 on success.
int png_to_ppm(const char* path, int w, int h, const std::string& out) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_RGB888,
                                            TELV_OPT_FIT_EXACT);
  if (!d) return 0;
  TELV_ImageInfo info;
  int ok = 0;
  size_t bytes = static_cast<size_t>(w) * h * 3;
  uint8_t* pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (pixels && ZAVROTELV_Parser(d, &info) == TELV_IMAGE_PNG && ZAVROTELVI_DecodePNG(d, pixels, w, h) == 1) {
    w = d->outputWidth;
    h = d->outputHeight;
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f) {
      std::fprintf(f, "P6\n%d %d\n255\n", w, h);
      bytes = static_cast<size_t>(w) * h * 3;
      ok = std::fwrite(pixels, 1, bytes, f) == bytes;
      ok = (std::fclose(f) == 0) && ok;
    }
  }
  if (!ok) std::printf("  PNG decode to %dx%d failed\n", w, h);
  else std::printf("  wrote %s (%dx%d)\n", out.c_str(), w, h);
  std::free(pixels);
  ZAVROTELV_DestroyDecInfo(d);
  return ok;
}

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// 1 when the file could be opened, 0 otherwise.
int print_info(const char* path, const char* out_dir) {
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
  if (type == TELV_IMAGE_JPEG) {
    print_exif(path);
    if (out_dir) {
      std::string stem = std::string(out_dir) + "/" + base_name(path);
      decode_to_ppm(path, info.width, info.height, stem + ".ppm");
      int qw = (info.width + 3) / 4, qh = (info.height + 3) / 4;
      decode_to_ppm(path, qw, qh, stem + "-quarter.ppm");
    }
  }
  if (type == TELV_IMAGE_PNG && out_dir) {
    std::string stem = std::string(out_dir) + "/" + base_name(path);
    png_to_ppm(path, info.width, info.height, stem + ".ppm");
    png_to_ppm(path, (info.width + 3) / 4, (info.height + 3) / 4, stem + "-quarter.ppm");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--out DIR] FILE...\n", argv[0]);
    return 2;
  }
  int files = 0, failed = 0;
  const char* out_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) {
      if (i + 1 < argc) out_dir = argv[++i];
      continue;
    }
    ++files;
    if (!print_info(argv[i], out_dir)) ++failed;
  }
  if (files == 0) {
    std::fprintf(stderr, "usage: %s [--out DIR] FILE...\n", argv[0]);
    return 2;
  }
  return failed ? 1 : 0;
}
