// Progressive decode speed: a 12-megapixel progressive JPEG (a mosaic of
// corpus photographs, quality 90, 4:2:0) decoded to RGBA at full size and
// at 1/8, one thread, against TurboJPEG's tjDecompress2 of the same file in
// the same process, by default and with TJFLAG_FASTUPSAMPLE (box
// upsampling, as ours), the three taking turns.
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
  bench::print_peer_mode();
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
    auto peerDecode = [&](int flags) {
      return tjDecompress2(dec, jpg.data(), static_cast<unsigned long>(jpg.size()), peer.data(), w, 0, h,
                           TJPF_RGBA, flags) == 0;
    };
    // Ours, TurboJPEG by default and with TJFLAG_FASTUPSAMPLE (box
    // upsampling, as ours), taking turns.
    const std::vector<double> t =
        bench::best_alternating(reps, {[&] { return bench::decode_ours(jpg, TELV_COLOR_RGBA8888, w, h, &ours); },
                                       [&] { return peerDecode(0); },
                                       [&] { return peerDecode(TJFLAG_FASTUPSAMPLE); }});
    if (t[0] < 0) {
      fprintf(stderr, "our decode failed at %s (error %d)\n", s.name, gZAVROTELV_Error);
      return 1;
    }
    if (t[1] < 0 || t[2] < 0) {
      fprintf(stderr, "peer decode failed at %s\n", s.name);
      return 1;
    }
    // Speed in source megapixels per second, as the other decode benchmarks.
    const double mp = W * static_cast<double>(H) / 1e6;
    printf("%-10s ours %8.1f ms (%6.1f MP/s)   turbojpeg %8.1f ms (%6.1f MP/s)   fastupsample %8.1f ms (%6.1f MP/s)"
           "   ratio ours / TurboJPEG %.2f, / fastupsample %.2f\n",
           s.name, t[0] * 1e3, mp / t[0], t[1] * 1e3, mp / t[1], t[2] * 1e3, mp / t[2], t[1] / t[0], t[2] / t[0]);
  }
  tjDestroy(dec);
  return 0;
}
