// Scaled decode speed: a 4000 x 3000 JPEG (q90, 4:2:0) of corpus photographs
// decoded to RGBA at 1/2, 1/4 and 1/8 by the DCT, one thread, against
// TurboJPEG's scaled tjDecompress2 of the same file in the same process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"

namespace {

bool read_png_rgb(const std::string& path, std::vector<uint8_t>* px, int* w, int* h) {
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

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One decode through the public call; false on failure.
bool pelm_decode(std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, int w, int h) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            TELV_COLOR_RGBA8888, 0);
  if (!d) return false;
  TELV_ImageInfo info;
  memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  const int32_t ok = ZAVROTELV_DecodeJPEG(d, out->data(), w, h);
  ZAVROTELV_DestroyDecInfo(d);
  return ok == 1;
}

}  // namespace

int main() {
  // 4 x 4 tiles of 768 x 512 (3072 x 2048), stretched to 4000 x 3000.
  const int tw = 768, th = 512, mw = 4 * tw, mh = 4 * th;
  std::vector<uint8_t> mosaic(static_cast<size_t>(mw) * mh * 3, 128);
  for (int t = 0; t < 16; t++) {
    char name[64];
    snprintf(name, sizeof name, "/kodak/kodim%02d.png", t + 1);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (!read_png_rgb(std::string(PELM_CORPUS_DIR) + name, &px, &w, &h)) {
      fprintf(stderr, "cannot read %s\n", name);
      return 1;
    }
    const int ox = (t % 4) * tw, oy = (t / 4) * th;
    for (int y = 0; y < th; y++)
      for (int x = 0; x < tw; x++) {
        const int sx = x * w / tw, sy = y * h / th;
        memcpy(&mosaic[(static_cast<size_t>(oy + y) * mw + ox + x) * 3], &px[(static_cast<size_t>(sy) * w + sx) * 3], 3);
      }
  }
  const int W = 4000, H = 3000;
  std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      memcpy(&rgb[(static_cast<size_t>(y) * W + x) * 3],
             &mosaic[(static_cast<size_t>(y) * mh / H * mw + static_cast<size_t>(x) * mw / W) * 3], 3);

  tjhandle tjc = tjInitCompress();
  unsigned char* jpgBuf = nullptr;
  unsigned long jpgSize = 0;
  if (tjCompress2(tjc, rgb.data(), W, 0, H, TJPF_RGB, &jpgBuf, &jpgSize, TJSAMP_420, 90, TJFLAG_ACCURATEDCT) != 0) {
    fprintf(stderr, "tjCompress2 failed\n");
    return 1;
  }
  std::vector<uint8_t> jpg(jpgBuf, jpgBuf + jpgSize);
  tjFree(jpgBuf);
  tjDestroy(tjc);

  const int iters = 5;
  tjhandle tjd = tjInitDecompress();
  printf("scaled decode of %dx%d q90 4:2:0 (%lu bytes) to RGBA, best of %d\n", W, H, jpgSize, iters);
  for (int denom : {2, 4, 8}) {
    const int w = (W + denom - 1) / denom, h = (H + denom - 1) / denom;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    double best = 1e9, bestTj = 1e9;
    for (int i = 0; i < iters; i++) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!pelm_decode(jpg, &out, w, h)) {
        fprintf(stderr, "decode at 1/%d failed\n", denom);
        return 1;
      }
      const double s = seconds_since(t0);
      if (s < best) best = s;
    }
    for (int i = 0; i < iters; i++) {
      const auto t0 = std::chrono::steady_clock::now();
      if (tjDecompress2(tjd, jpg.data(), static_cast<unsigned long>(jpg.size()), out.data(), w, 0, h, TJPF_RGBA,
                        TJFLAG_ACCURATEDCT) != 0) {
        fprintf(stderr, "tjDecompress2 at 1/%d failed\n", denom);
        return 1;
      }
      const double s = seconds_since(t0);
      if (s < bestTj) bestTj = s;
    }
    const double mp = W * static_cast<double>(H) / 1e6;
    printf("  1/%d (%dx%d)\n", denom, w, h);
    printf("    libpelmcore ZAVROTELV_DecodeJPEG : %7.1f source MP/s\n", mp / best);
    printf("    TurboJPEG tjDecompress2 scaled   : %7.1f source MP/s\n", mp / bestTj);
    printf("    ratio ours / TurboJPEG           : %7.2f\n", bestTj / best);
  }
  tjDestroy(tjd);
  return 0;
}
