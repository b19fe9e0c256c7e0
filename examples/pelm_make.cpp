// Re-compresses JPEG, BMP or PNG files into smaller PelmJPEG files and
// prints, per file, the source and result sizes and the PSNR between the
// two decodes (RGB, by the library's own decoder).
//   pelm_make [--out DIR] [--width W] [--height H] FILE...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_make.h"
#include "pelm_parser.h"

namespace {

// RGB pixels of an image file; empty when it does not decode.
std::vector<uint8_t> DecodeRgb(const std::string& path, int* w, int* h) {
  std::vector<uint8_t> px;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0,
                                            TELV_COLOR_RGB888, 0);
  if (!d) return px;
  TELV_ImageInfo info;
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG) {
    *w = info.width;
    *h = info.height;
    px.resize(static_cast<size_t>(info.width) * info.height * 3);
    if (ZAVROTELV_DecodeJPEG(d, px.data(), info.width, info.height) != 1) px.clear();
  }
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return px;
}

long FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

std::string BaseName(const std::string& p) {
  const size_t s = p.find_last_of('/');
  std::string b = s == std::string::npos ? p : p.substr(s + 1);
  const size_t dot = b.find_last_of('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = ".";
  int width = 0, height = 0, status = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--width" && i + 1 < argc) width = std::atoi(argv[++i]);
    else if (a == "--height" && i + 1 < argc) height = std::atoi(argv[++i]);
    else files.push_back(a);
  }
  std::printf("%-28s %10s %10s %7s %8s\n", "source", "bytes", "result", "ratio", "PSNR");
  for (const std::string& src : files) {
    const std::string dst = out + "/" + BaseName(src) + ".pelm.jpg";
    const int32_t n = ZvMakePelmJPEG(src.c_str(), dst.c_str(), width, height, PELM_LEVEL_DEFAULT);
    const long before = FileSize(src);
    if (n <= 0 || before <= 0) {
      std::printf("%-28s failed\n", BaseName(src).c_str());
      status = 1;
      continue;
    }
    int aw = 0, ah = 0, bw = 0, bh = 0;
    const std::vector<uint8_t> a = DecodeRgb(src, &aw, &ah), b = DecodeRgb(dst, &bw, &bh);
    std::string psnr = "-";
    if (!a.empty() && a.size() == b.size() && aw == bw) {
      double se = 0;
      for (size_t i = 0; i < a.size(); i++) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
      char t[32];
      if (se == 0) std::snprintf(t, sizeof t, "same");
      else std::snprintf(t, sizeof t, "%.2f", 10 * std::log10(255.0 * 255.0 * a.size() / se));
      psnr = t;
    }
    std::printf("%-28s %10ld %10d %6.1f%% %8s\n", BaseName(src).c_str(), before, n, 100.0 * n / before,
                psnr.c_str());
  }
  return status;
}
