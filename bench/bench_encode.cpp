// Baseline and progressive encode speed: a 12-megapixel RGBA mosaic of
// corpus photographs at quality 90 (4:2:0), one thread, against TurboJPEG's
// tjCompress2 of the same pixels in the same process, with
// TJFLAG_ACCURATEDCT (the accurate forward DCT, as ours) and by default
// (its fast DCT). All runs of a table take turns, so that load on the
// machine falls on each alike. Ours is also timed from a 2048-byte block,
// the growable buffer growing all the way. The PelmJPEG row (statistics
// pass and encode with optimised tables) runs against tjCompress2 followed
// by jpegtran -optimize.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_jpegenc.h"
#include "pelm_pelmenc.h"
#include <unistd.h>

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

  // PelmJPEG with optimised Huffman tables: the quality-90 tables, a
  // statistics pass, then the encode.
  static const uint8_t kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const uint8_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  static PelmEncConfig cfg;
  memset(&cfg, 0, sizeof cfg);
  for (int k = 0; k < 64; k++) {
    cfg.lumaTable[k] = static_cast<uint32_t>((20 * kLuma[k] + 50) / 100);
    cfg.chromaTable[k] = static_cast<uint32_t>((20 * kChroma[k] + 50) / 100);
  }
  cfg.writeJfif = 1;
  int32_t pelmSize = 0;
  long tjOptSize = 0;
  char inPath[] = "/tmp/bench_encode_XXXXXX";
  const int fd = mkstemp(inPath);
  if (fd < 0) return 1;
  close(fd);
  const std::string outPath = std::string(inPath) + ".opt";
  const std::string cmd = "jpegtran -optimize -copy none -outfile " + outPath + " " + inPath;
  // A fresh handle: one that made a progressive image keeps part of that set-up.
  tjhandle tjo = tjInitCompress();
  const std::vector<double> o = bench::best_alternating(
      3, {[&] {
            uint8_t* buf = static_cast<uint8_t*>(malloc(4 << 20));
            int32_t size = 4 << 20;
            cfg.huffOptimised = 0;
            bool ok = buf && zel_get_scanning_huffman_pelm(&raw, 100, &cfg);
            cfg.huffOptimised = 1;
            ok = ok && zel_enc_pelm_jpeg_to_buffer(&raw, &buf, &size, 100, &cfg);
            pelmSize = size;
            free(buf);
            return ok;
          },
          [&] {
            unsigned char* out = nullptr;
            unsigned long size = 0;
            if (tjCompress2(tjo, rgba.data(), W, 0, H, TJPF_RGBA, &out, &size, TJSAMP_420, 90, TJFLAG_ACCURATEDCT) != 0)
              return false;
            FILE* f = fopen(inPath, "wb");
            const bool written = f && fwrite(out, 1, size, f) == size;
            if (f) fclose(f);
            tjFree(out);
            if (!written || system(cmd.c_str()) != 0) return false;
            f = fopen(outPath.c_str(), "rb");
            if (!f) return false;
            fseek(f, 0, SEEK_END);
            tjOptSize = ftell(f);
            fclose(f);
            return true;
          }});
  tjDestroy(tjo);
  remove(inPath);
  remove(outPath.c_str());
  for (double s : o)
    if (s < 0) {
      fprintf(stderr, "PelmJPEG or jpegtran encode failed\n");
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
  printf("PelmJPEG, optimised Huffman tables, same input\n");
  printf("  libpelmcore statistics + encode    : %7.1f MP/s  (%d bytes)\n", mp / o[0], pelmSize);
  printf("  tjCompress2 + jpegtran -optimize   : %7.1f MP/s  (%ld bytes)\n", mp / o[1], tjOptSize);
  printf("  ratio ours / TurboJPEG + jpegtran  : %7.2f  (size ratio %.4f)\n", o[1] / o[0],
         static_cast<double>(pelmSize) / static_cast<double>(tjOptSize));
  return 0;
}
