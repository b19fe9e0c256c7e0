// Baseline and progressive encode speed: a 12-megapixel RGBA mosaic of
// corpus photographs at quality 90 (4:2:0), one thread, against TurboJPEG's
// tjCompress2 of the same pixels in the same process, with
// TJFLAG_ACCURATEDCT (the accurate forward DCT, as ours) and by default
// (its fast DCT). All runs of a table take turns, so that load on the
// machine falls on each alike. Ours is also timed from a 2048-byte block,
// the growable buffer growing all the way.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_jpegenc.h"

namespace {

// One encode of ours from a C-library block of `start` bytes; its length in *size.
bool encode_ours(RawInfo* raw, int32_t start, int32_t* size) {
  uint8_t* buf = static_cast<uint8_t*>(malloc(static_cast<size_t>(start)));
  *size = start;
  const bool ok = buf && zel_enc_jpeg_to_buffer(raw, &buf, size, 90) == 1;
  free(buf);
  return ok;
}

bool encode_tj(tjhandle tj, const std::vector<uint8_t>& rgba, int W, int H, int flags, unsigned long* size) {
  unsigned char* out = nullptr;
  const bool ok = tjCompress2(tj, rgba.data(), W, 0, H, TJPF_RGBA, &out, size, TJSAMP_420, 90, flags) == 0;
  tjFree(out);
  return ok;
}

}  // namespace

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
  tjhandle tj = tjInitCompress();
  int32_t ourSize = 0, smallSize = 0;
  unsigned long tjSize = 0, tjFastSize = 0;
  const std::vector<double> t = bench::best_alternating(
      iters, {[&] { return encode_ours(&raw, 4 << 20, &ourSize); },
              [&] { return encode_ours(&raw, 2048, &smallSize); },
              [&] { return encode_tj(tj, rgba, W, H, TJFLAG_ACCURATEDCT, &tjSize); },
              [&] { return encode_tj(tj, rgba, W, H, 0, &tjFastSize); }});
  for (double s : t)
    if (s < 0) {
      fprintf(stderr, "encode failed\n");
      return 1;
    }
  // Progressive: ours (per-scan optimal tables) against TurboJPEG's
  // progressive mode (which optimises its tables too).
  RawInfo prog = raw;
  prog.progressive = 1;
  int32_t progSize = 0;
  unsigned long tjProgSize = 0, tjProgFastSize = 0;
  const std::vector<double> p = bench::best_alternating(
      iters, {[&] { return encode_ours(&prog, 4 << 20, &progSize); },
              [&] { return encode_tj(tj, rgba, W, H, TJFLAG_ACCURATEDCT | TJFLAG_PROGRESSIVE, &tjProgSize); },
              [&] { return encode_tj(tj, rgba, W, H, TJFLAG_PROGRESSIVE, &tjProgFastSize); }});
  tjDestroy(tj);
  for (double s : p)
    if (s < 0) {
      fprintf(stderr, "progressive encode failed\n");
      return 1;
    }

  bench::print_peer_mode();
  printf("encode %dx%d RGBA q90 4:2:0, best of %d taking turns\n", W, H, iters);
  printf("  libpelmcore zel_enc_jpeg_to_buffer : %7.1f MP/s  (%d bytes)\n", mp / t[0], ourSize);
  printf("  same, from a 2048-byte block       : %7.1f MP/s  (%d bytes)\n", mp / t[1], smallSize);
  printf("  TurboJPEG TJFLAG_ACCURATEDCT       : %7.1f MP/s  (%lu bytes)\n", mp / t[2], tjSize);
  printf("  TurboJPEG default (fast DCT)       : %7.1f MP/s  (%lu bytes)\n", mp / t[3], tjFastSize);
  printf("  ratio ours / TurboJPEG accurate    : %7.2f\n", t[2] / t[0]);
  printf("  ratio ours / TurboJPEG default     : %7.2f\n", t[3] / t[0]);
  printf("  growth cost, 2048-byte start       : %+6.1f %%\n", (t[1] / t[0] - 1) * 100);
  printf("progressive, same input\n");
  printf("  libpelmcore progressive            : %7.1f MP/s  (%d bytes)\n", mp / p[0], progSize);
  printf("  TurboJPEG PROGRESSIVE|ACCURATEDCT  : %7.1f MP/s  (%lu bytes)\n", mp / p[1], tjProgSize);
  printf("  TurboJPEG PROGRESSIVE (fast DCT)   : %7.1f MP/s  (%lu bytes)\n", mp / p[2], tjProgFastSize);
  printf("  ratio ours / TurboJPEG accurate    : %7.2f  (size ratio %.4f)\n", p[1] / p[0],
         static_cast<double>(progSize) / static_cast<double>(tjProgSize));
  printf("  ratio ours / TurboJPEG default     : %7.2f\n", p[2] / p[0]);
  return 0;
}
