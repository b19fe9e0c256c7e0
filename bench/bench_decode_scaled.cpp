// Scaled decode speed: a 4000 x 3000 JPEG (q90, 4:2:0) of corpus photographs
// decoded to RGBA at 1/2, 1/4 and 1/8 by the DCT, one thread, against
// TurboJPEG's scaled tjDecompress2 of the same file in the same process,
// by default and with TJFLAG_FASTUPSAMPLE, the three taking turns.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_decinfo.h"

int main() {
  const int W = 4000, H = 3000;
  std::vector<uint8_t> rgb;
  if (!bench::make_mosaic(W, H, 3, &rgb)) return 1;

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
  bench::print_peer_mode();
  printf("scaled decode of %dx%d q90 4:2:0 (%lu bytes) to RGBA, best of %d taking turns\n", W, H, jpgSize, iters);
  for (int denom : {2, 4, 8}) {
    const int w = (W + denom - 1) / denom, h = (H + denom - 1) / denom;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    auto peerDecode = [&](int flags) {
      return tjDecompress2(tjd, jpg.data(), static_cast<unsigned long>(jpg.size()), out.data(), w, 0, h, TJPF_RGBA,
                           flags) == 0;
    };
    // Ours, TurboJPEG by default and with TJFLAG_FASTUPSAMPLE, taking turns
    // (TurboJPEG scales 4:2:0 chroma by a larger IDCT at 1/2 and below, so
    // the flag changes little there).
    const std::vector<double> t = bench::best_alternating(
        iters, {[&] { return bench::decode_ours(jpg, TELV_COLOR_RGBA8888, w, h, &out); },
                [&] { return peerDecode(TJFLAG_ACCURATEDCT); },
                [&] { return peerDecode(TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE); }});
    if (t[0] < 0) {
      fprintf(stderr, "decode at 1/%d failed\n", denom);
      return 1;
    }
    if (t[1] < 0 || t[2] < 0) {
      fprintf(stderr, "tjDecompress2 at 1/%d failed\n", denom);
      return 1;
    }
    const double mp = W * static_cast<double>(H) / 1e6;
    printf("  1/%d (%dx%d)\n", denom, w, h);
    printf("    libpelmcore ZAVROTELV_DecodeJPEG : %7.1f source MP/s\n", mp / t[0]);
    printf("    TurboJPEG tjDecompress2 scaled   : %7.1f source MP/s\n", mp / t[1]);
    printf("    TurboJPEG TJFLAG_FASTUPSAMPLE    : %7.1f source MP/s\n", mp / t[2]);
    printf("    ratio ours / TurboJPEG           : %7.2f\n", t[1] / t[0]);
    printf("    ratio ours / TJFLAG_FASTUPSAMPLE : %7.2f\n", t[2] / t[0]);
  }
  tjDestroy(tjd);
  return 0;
}
