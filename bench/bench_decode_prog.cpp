// Progressive decode speed: a 12-megapixel progressive JPEG (a mosaic of
// corpus photographs, quality 90, 4:2:0) decoded to RGBA at full size and
// at 1/8, one thread, against TurboJPEG's tjDecompress2 of the same file in
// the same process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_jpegprog.h"
#include "pelm_parser.h"

int main() {
  const int W = 4000, H = 3000;
  std::vector<uint8_t> rgb;
  if (!bench::make_mosaic(W, H, 3, &rgb)) return 1;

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
      if (!bench::decode_ours(jpg, TELV_COLOR_RGBA8888, w, h, &ours)) {
        fprintf(stderr, "our decode failed at %s (error %d)\n", s.name, gZAVROTELV_Error);
        return 1;
      }
      const double a = bench::seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      if (tjDecompress2(dec, jpg.data(), static_cast<unsigned long>(jpg.size()), peer.data(), w, 0, h,
                        TJPF_RGBA, 0) != 0) {
        fprintf(stderr, "peer decode failed at %s\n", s.name);
        return 1;
      }
      const double b = bench::seconds_since(t0);
      if (a < tOurs) tOurs = a;
      if (b < tPeer) tPeer = b;
    }
    // Speed in source megapixels per second, as the other decode benchmarks.
    const double mp = W * static_cast<double>(H) / 1e6;
    printf("%-10s ours %8.1f ms (%6.1f MP/s)   turbojpeg %8.1f ms (%6.1f MP/s)   ratio ours / TurboJPEG %.2f\n",
           s.name, tOurs * 1e3, mp / tOurs, tPeer * 1e3, mp / tPeer, tPeer / tOurs);
  }
  tjDestroy(dec);
  return 0;
}
