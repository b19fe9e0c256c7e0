// Progressive decode speed: a 12-megapixel progressive JPEG (a mosaic of
// corpus photographs, quality 90, 4:2:0) decoded to RGBA at full size and
// at 1/8, one thread, against TurboJPEG's tjDecompress2 of the same file in
// the same process.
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
#include "pelm_jpegprog.h"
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

// One decode of ours into out (w x h RGBA); 1 on success.
int decode_ours(std::vector<uint8_t>& jpg, int w, int h, std::vector<uint8_t>& out) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            TELV_COLOR_RGBA8888, 0);
  if (!d) return 0;
  TELV_ImageInfo info;
  memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  const int ok = ZAVROTELV_DecodeJPEG(d, out.data(), w, h);
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return ok;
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
        memcpy(&mosaic[(static_cast<size_t>(oy + y) * mw + ox + x) * 3],
               &px[(static_cast<size_t>(sy) * w + sx) * 3], 3);
      }
  }
  const int W = 4000, H = 3000;
  std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      memcpy(&rgb[(static_cast<size_t>(y) * W + x) * 3],
             &mosaic[(static_cast<size_t>(y) * mh / H * mw + static_cast<size_t>(x) * mw / W) * 3], 3);

  tjhandle enc = tjInitCompress();
  unsigned char* jpegBuf = nullptr;
  unsigned long jpegSize = 0;
  if (!enc || tjCompress2(enc, rgb.data(), W, 0, H, TJPF_RGB, &jpegBuf, &jpegSize, TJSAMP_420, 90,
                          TJFLAG_PROGRESSIVE) != 0) {
    fprintf(stderr, "peer encode failed\n");
    return 1;
  }
  std::vector<uint8_t> jpg(jpegBuf, jpegBuf + jpegSize);
  tjFree(jpegBuf);
  tjDestroy(enc);
  printf("progressive %dx%d, %lu bytes\n", W, H, jpegSize);

  tjhandle dec = tjInitDecompress();
  struct Scale {
    const char* name;
    int num;
  };
  const Scale scales[] = {{"full size", 8}, {"1/2", 4}, {"1/8", 1}};
  const int reps = 3;
  for (const Scale& s : scales) {
    const int w = (W * s.num + 7) / 8, h = (H * s.num + 7) / 8;
    std::vector<uint8_t> ours(static_cast<size_t>(w) * h * 4), peer(ours.size());
    double tOurs = 1e9, tPeer = 1e9;
    for (int r = 0; r < reps; r++) {
      auto t0 = std::chrono::steady_clock::now();
      if (!decode_ours(jpg, w, h, ours)) {
        fprintf(stderr, "our decode failed at %s (error %d)\n", s.name, gZAVROTELV_Error);
        return 1;
      }
      const double a = seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      if (tjDecompress2(dec, jpg.data(), static_cast<unsigned long>(jpg.size()), peer.data(), w, 0, h,
                        TJPF_RGBA, 0) != 0) {
        fprintf(stderr, "peer decode failed at %s\n", s.name);
        return 1;
      }
      const double b = seconds_since(t0);
      if (a < tOurs) tOurs = a;
      if (b < tPeer) tPeer = b;
    }
    printf("%-10s ours %8.1f ms   turbojpeg %8.1f ms   ratio %.2f\n", s.name, tOurs * 1e3, tPeer * 1e3,
           tOurs / tPeer);
  }
  tjDestroy(dec);
  return 0;
}
