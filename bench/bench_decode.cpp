// Full-size single-thread decode to RGBA8888, ZAVROTELV_DecodeJPEG against
// TurboJPEG's tjDecompress2 on the same bytes: a 12-megapixel mosaic of Kodak
// photographs encoded by cjpeg -quality 90, 4:2:0 and 4:4:4.
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"

namespace {

constexpr int kTilesX = 5, kTilesY = 6;  // 5 x 768 by 6 x 512: 3840 x 3072
constexpr int kRuns = 5;

bool ReadPng(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  png_image img;
  std::memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr)) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return true;
}

// The mosaic, tiles cycling through the Kodak set, as a PPM file.
bool WriteMosaic(const std::string& ppm, int* W, int* H) {
  const int tw = 768, th = 512;
  *W = kTilesX * tw;
  *H = kTilesY * th;
  std::vector<uint8_t> px(static_cast<size_t>(*W) * *H * 3);
  int index = 1, loaded = 0;
  for (int ty = 0; ty < kTilesY; ++ty)
    for (int tx = 0; tx < kTilesX; ++tx) {
      std::vector<uint8_t> tile;
      int w = 0, h = 0;
      // Portrait photographs of the set are passed over.
      for (int tries = 0; tries < 24; ++tries, index = index % 24 + 1) {
        char name[64];
        std::snprintf(name, sizeof(name), "/kodak/kodim%02d.png", index);
        if (ReadPng(std::string(PELM_CORPUS_DIR) + name, &w, &h, &tile) && w == tw && h == th) break;
        tile.clear();
      }
      index = index % 24 + 1;
      if (tile.empty()) return false;
      ++loaded;
      for (int y = 0; y < th; ++y)
        std::memcpy(&px[((static_cast<size_t>(ty) * th + y) * *W + static_cast<size_t>(tx) * tw) * 3],
                    &tile[static_cast<size_t>(y) * tw * 3], static_cast<size_t>(tw) * 3);
    }
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", *W, *H);
  const bool ok = std::fwrite(px.data(), 1, px.size(), f) == px.size();
  std::fclose(f);
  return ok && loaded == kTilesX * kTilesY;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (n > 0) {
    b.resize(static_cast<size_t>(n));
    if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  }
  std::fclose(f);
  return b;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Best of kRuns: the whole call sequence an application makes.
double TimeOurs(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, int W, int H) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                              static_cast<int32_t>(jpg.size()), TELV_COLOR_RGBA8888, 0);
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof(info));
    int32_t ok = d && ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG ? ZAVROTELV_DecodeJPEG(d, out->data(), W, H) : 0;
    if (d) ZAVROTELV_DestroyDecInfo(d);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) return -1;
    if (Seconds(t0, t1) < best) best = Seconds(t0, t1);
  }
  return best;
}

double TimeTurbo(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, int W, int H, int flags) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    tjhandle tj = tjInitDecompress();
    int rc = tjDecompress2(tj, jpg.data(), static_cast<unsigned long>(jpg.size()), out->data(), W, 0, H, TJPF_RGBA,
                           flags);
    tjDestroy(tj);
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) return -1;
    if (Seconds(t0, t1) < best) best = Seconds(t0, t1);
  }
  return best;
}

}  // namespace

int main() {
  // Per-process file names: two runs at the same time must not share them.
  const std::string dir = "/tmp";
  const std::string tag = std::to_string(static_cast<long>(getpid()));
  const std::string ppm = dir + "/pelm_bench_decode_" + tag + ".ppm";
  int W = 0, H = 0;
  if (!WriteMosaic(ppm, &W, &H)) {
    std::fprintf(stderr, "could not build the mosaic from %s/kodak\n", PELM_CORPUS_DIR);
    return 1;
  }
  const double mp = static_cast<double>(W) * H / 1e6;
  std::printf("full-size decode to RGBA8888, %dx%d (%.1f MP), best of %d, single thread\n", W, H, mp, kRuns);
  std::printf("%-6s %12s %12s %12s %10s %10s\n", "sample", "ours MP/s", "tj MP/s", "tj-fast MP/s", "ours/tj",
              "ours/fast");
  const struct {
    const char* name;
    const char* args;
  } samplings[] = {{"4:2:0", "-sample 2x2"}, {"4:4:4", "-sample 1x1"}};
  int status = 0;
  for (const auto& s : samplings) {
    const std::string jpgPath = dir + "/pelm_bench_decode_" + tag + ".jpg";
    const std::string cmd = std::string("cjpeg -quality 90 ") + s.args + " -outfile '" + jpgPath + "' '" + ppm + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cjpeg failed\n");
      return 1;
    }
    std::vector<uint8_t> jpg = ReadAll(jpgPath);
    std::remove(jpgPath.c_str());
    std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
    const double ours = TimeOurs(jpg, &out, W, H);
    const double tj = TimeTurbo(jpg, &out, W, H, 0);
    const double tjFast = TimeTurbo(jpg, &out, W, H, TJFLAG_FASTUPSAMPLE);
    if (ours <= 0 || tj <= 0 || tjFast <= 0) {
      std::printf("%-6s decode failed (ours %.3f s, tj %.3f s)\n", s.name, ours, tj);
      status = 1;
      continue;
    }
    std::printf("%-6s %12.1f %12.1f %12.1f %10.2f %10.2f\n", s.name, mp / ours, mp / tj, mp / tjFast, tj / ours,
                tjFast / ours);
  }
  std::remove(ppm.c_str());
  return status;
}
