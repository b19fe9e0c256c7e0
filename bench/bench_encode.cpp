// Baseline and progressive encode speed: a 12-megapixel RGBA mosaic of
// corpus photographs at quality 90 (4:2:0), one thread, against TurboJPEG's
// tjCompress2 of the same pixels in the same process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_jpegenc.h"

int main() {
  const int W = 4000, H = 3000;
  std::vector<uint8_t> rgba;
  if (!bench::make_mosaic(W, H, 4, &rgba)) return 1;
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
    const double s = bench::seconds_since(t0);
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
      const double s = bench::seconds_since(t0);
      double& b = flags ? bestTj : bestTjFast;
      if (s < b) b = s;
      if (flags) tjSize = size;
      tjFree(out);
    }
  }
  // Progressive: ours (per-scan optimal tables) against TurboJPEG's
  // progressive mode (which optimises its tables too).
  raw.progressive = 1;
  double bestProg = 1e9;
  int32_t progSize = 0;
  for (int i = 0; i < iters; i++) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(4 << 20));
    int32_t size = 4 << 20;
    const auto t0 = std::chrono::steady_clock::now();
    if (!zel_enc_jpeg_to_buffer(&raw, &buf, &size, 90)) {
      fprintf(stderr, "progressive encode failed\n");
      return 1;
    }
    const double s = bench::seconds_since(t0);
    if (s < bestProg) bestProg = s;
    progSize = size;
    free(buf);
  }
  double bestTjProg = 1e9;
  unsigned long tjProgSize = 0;
  for (int i = 0; i < iters; i++) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (tjCompress2(tj, rgba.data(), W, 0, H, TJPF_RGBA, &out, &size, TJSAMP_420, 90,
                    TJFLAG_ACCURATEDCT | TJFLAG_PROGRESSIVE) != 0) {
      fprintf(stderr, "tjCompress2 progressive failed\n");
      return 1;
    }
    const double s = bench::seconds_since(t0);
    if (s < bestTjProg) bestTjProg = s;
    tjProgSize = size;
    tjFree(out);
  }
  tjDestroy(tj);

  printf("encode %dx%d RGBA q90 4:2:0, best of %d\n", W, H, iters);
  printf("  libpelmcore zel_enc_jpeg_to_buffer : %7.1f MP/s  (%d bytes)\n", mp / best, ourSize);
  printf("  TurboJPEG tjCompress2 accurate DCT : %7.1f MP/s  (%lu bytes)\n", mp / bestTj, tjSize);
  printf("  TurboJPEG tjCompress2 default DCT  : %7.1f MP/s\n", mp / bestTjFast);
  printf("  ratio ours / TurboJPEG accurate    : %7.2f\n", bestTj / best);
  printf("  ratio ours / TurboJPEG default     : %7.2f\n", bestTjFast / best);
  printf("progressive, same input\n");
  printf("  libpelmcore progressive            : %7.1f MP/s  (%d bytes)\n", mp / bestProg, progSize);
  printf("  TurboJPEG TJFLAG_PROGRESSIVE       : %7.1f MP/s  (%lu bytes)\n", mp / bestTjProg, tjProgSize);
  printf("  ratio ours / TurboJPEG progressive : %7.2f  (size ratio %.4f)\n", bestTjProg / bestProg,
         static_cast<double>(progSize) / static_cast<double>(tjProgSize));
  return 0;
}
