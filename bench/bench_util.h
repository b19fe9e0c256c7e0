// Shared by the benchmarks: the 12-megapixel mosaic of corpus photographs,
// timing, and one decode through the public call.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <png.h>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"

namespace bench {

inline bool read_png_rgb(const std::string& path, std::vector<uint8_t>* px, int* w, int* h) {
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  px->resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px->data(), 0, nullptr)) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return true;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 4 x 4 tiles of the first sixteen Kodak photographs (3072 x 2048),
// stretched to W x H, as packed RGB (bpp 3) or RGBA with opaque alpha (4).
inline bool make_mosaic(int W, int H, int bpp, std::vector<uint8_t>* out) {
  const int tw = 768, th = 512, mw = 4 * tw, mh = 4 * th;
  std::vector<uint8_t> mosaic(static_cast<size_t>(mw) * mh * 3, 128);
  for (int t = 0; t < 16; t++) {
    char name[64];
    snprintf(name, sizeof name, "/kodak/kodim%02d.png", t + 1);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (!read_png_rgb(std::string(PELM_CORPUS_DIR) + name, &px, &w, &h)) {
      fprintf(stderr, "cannot read %s\n", name);
      return false;
    }
    const int ox = (t % 4) * tw, oy = (t / 4) * th;
    for (int y = 0; y < th; y++)
      for (int x = 0; x < tw; x++) {
        const int sx = x * w / tw, sy = y * h / th;
        memcpy(&mosaic[(static_cast<size_t>(oy + y) * mw + ox + x) * 3],
               &px[(static_cast<size_t>(sy) * w + sx) * 3], 3);
      }
  }
  out->assign(static_cast<size_t>(W) * H * bpp, 255);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      memcpy(&(*out)[(static_cast<size_t>(y) * W + x) * bpp],
             &mosaic[(static_cast<size_t>(y) * mh / H * mw + static_cast<size_t>(x) * mw / W) * 3], 3);
  return true;
}

// The 4000 x 3000 mosaic saved by cjpeg at `quality` into `jpg` (through a
// PPM beside it); false when something fails.
inline bool write_mosaic_jpeg(const std::string& jpg, int quality) {
  const int W = 4000, H = 3000;
  std::vector<uint8_t> px;
  if (!make_mosaic(W, H, 3, &px)) return false;
  const std::string ppm = jpg + ".ppm";
  FILE* f = fopen(ppm.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "P6\n%d %d\n255\n", W, H);
  fwrite(px.data(), 1, px.size(), f);
  fclose(f);
  const bool ok =
      system(("cjpeg -quality " + std::to_string(quality) + " '" + ppm + "' > '" + jpg + "'").c_str()) == 0;
  std::remove(ppm.c_str());
  return ok;
}

// The whole file; false when it cannot be opened.
inline bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) out->insert(out->end(), chunk, chunk + n);
  fclose(f);
  return true;
}

// Size of a file in bytes; -1 when it cannot be opened.
inline long file_size(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fclose(f);
  return n;
}

// Best time of each task over `rounds` rounds, the tasks taking turns
// within every round so that load on the machine falls on all of them
// alike. A task returns false on failure; its time is then negative.
inline std::vector<double> best_alternating(int rounds, const std::vector<std::function<bool()>>& tasks) {
  std::vector<double> best(tasks.size(), 1e30);
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < tasks.size(); ++i) {
      if (best[i] < 0) continue;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = tasks[i]();
      const double s = seconds_since(t0);
      if (!ok)
        best[i] = -1;
      else if (s < best[i])
        best[i] = s;
    }
  return best;
}

// How the peer runs: TurboJPEG takes its SIMD code unless JSIMD_FORCENONE=1
// holds it to portable C (the like-for-like setting on x86-64, where ours
// is portable code too).
inline void print_peer_mode() {
  const char* e = getenv("JSIMD_FORCENONE");
  printf("TurboJPEG %s\n", e && strcmp(e, "1") == 0 ? "portable C (JSIMD_FORCENONE=1)"
                                                     : "with its SIMD code (JSIMD_FORCENONE=1 for portable C)");
}

// One decode of ours into out (w x h in `format`); true on success.
inline bool decode_ours(std::vector<uint8_t>& jpg, int32_t format, int w, int h, std::vector<uint8_t>* out) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            format, 0);
  if (!d) return false;
  TELV_ImageInfo info;
  memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  const int32_t ok = ZAVROTELV_DecodeJPEG(d, out->data(), w, h);
  ZAVROTELV_DestroyDecInfo(d);
  return ok == 1;
}

}  // namespace bench
