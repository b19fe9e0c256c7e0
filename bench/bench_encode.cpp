// Baseline encode speed: a 12-megapixel RGBA mosaic of corpus photographs at
// quality 90 (4:2:0), one thread, against TurboJPEG's tjCompress2 of the
// same pixels in the same process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "pelm_jpegenc.h"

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
  std::vector<uint8_t> rgba(static_cast<size_t>(W) * H * 4);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint8_t* s = &mosaic[(static_cast<size_t>(y) * mh / H * mw + static_cast<size_t>(x) * mw / W) * 3];
      uint8_t* d = &rgba[(static_cast<size_t>(y) * W + x) * 4];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  const double mp = W * static_cast<double>(H) / 1e6;
  const int iters = 5;

  RawInfo raw;
  memset(&raw, 0, sizeof raw);
  raw.width = W;
  raw.height = H;
  raw.pixels = rgba.data();
  raw.colorFormat = TELV_COLOR_RGBA8888;
  double best = 1e9;
  int32_t ourSize = 0;
  for (int i = 0; i < iters; i++) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(4 << 20));
    int32_t size = 4 << 20;
    const auto t0 = std::chrono::steady_clock::now();
    if (!zel_enc_jpeg_to_buffer(&raw, &buf, &size, 90)) {
      fprintf(stderr, "encode failed\n");
      return 1;
    }
    const double s = seconds_since(t0);
    if (s < best) best = s;
    ourSize = size;
    free(buf);
  }

  tjhandle tj = tjInitCompress();
  double bestTj = 1e9, bestTjFast = 1e9;
  unsigned long tjSize = 0;
  for (int flags : {TJFLAG_ACCURATEDCT, 0}) {
    for (int i = 0; i < iters; i++) {
      unsigned char* out = nullptr;
      unsigned long size = 0;
      const auto t0 = std::chrono::steady_clock::now();
      if (tjCompress2(tj, rgba.data(), W, 0, H, TJPF_RGBA, &out, &size, TJSAMP_420, 90, flags) != 0) {
        fprintf(stderr, "tjCompress2 failed\n");
        return 1;
      }
      const double s = seconds_since(t0);
      double& b = flags ? bestTj : bestTjFast;
      if (s < b) b = s;
      if (flags) tjSize = size;
      tjFree(out);
    }
  }
  tjDestroy(tj);

  printf("encode %dx%d RGBA q90 4:2:0, best of %d\n", W, H, iters);
  printf("  libpelmcore zel_enc_jpeg_to_buffer : %7.1f MP/s  (%d bytes)\n", mp / best, ourSize);
  printf("  TurboJPEG tjCompress2 accurate DCT : %7.1f MP/s  (%lu bytes)\n", mp / bestTj, tjSize);
  printf("  TurboJPEG tjCompress2 default DCT  : %7.1f MP/s\n", mp / bestTjFast);
  printf("  ratio ours / TurboJPEG accurate    : %7.2f\n", bestTj / best);
  printf("  ratio ours / TurboJPEG default     : %7.2f\n", bestTjFast / best);
  return 0;
}
