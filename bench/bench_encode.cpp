// Baseline and progressive encode speed: a 12-megapixel RGBA mosaic of
// corpus photographs at quality 90 (4:2:0), one thread, against TurboJPEG's
// tjCompress2 of the same pixels in the same process; the PelmJPEG row
// (statistics pass and encode with optimised tables) against tjCompress2
// followed by jpegtran -optimize.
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
  raw.progressive = 0;
  double bestPelm = 1e9;
  int32_t pelmSize = 0;
  for (int i = 0; i < iters; i++) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(4 << 20));
    int32_t size = 4 << 20;
    cfg.huffOptimised = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (!zel_get_scanning_huffman_pelm(&raw, 100, &cfg)) {
      fprintf(stderr, "statistics pass failed\n");
      return 1;
    }
    cfg.huffOptimised = 1;
    if (!zel_enc_pelm_jpeg_to_buffer(&raw, &buf, &size, 100, &cfg)) {
      fprintf(stderr, "PelmJPEG encode failed\n");
      return 1;
    }
    const double s = bench::seconds_since(t0);
    if (s < bestPelm) bestPelm = s;
    pelmSize = size;
    free(buf);
  }
  char inPath[] = "/tmp/bench_encode_XXXXXX";
  const int fd = mkstemp(inPath);
  if (fd < 0) return 1;
  close(fd);
  const std::string outPath = std::string(inPath) + ".opt";
  const std::string cmd = "jpegtran -optimize -copy none -outfile " + outPath + " " + inPath;
  // A fresh handle: one that made a progressive image keeps part of that set-up.
  tjDestroy(tj);
  tj = tjInitCompress();
  double bestTjOpt = 1e9;
  long tjOptSize = 0;
  for (int i = 0; i < 3; i++) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (tjCompress2(tj, rgba.data(), W, 0, H, TJPF_RGBA, &out, &size, TJSAMP_420, 90, TJFLAG_ACCURATEDCT) != 0) {
      fprintf(stderr, "tjCompress2 failed\n");
      return 1;
    }
    FILE* f = fopen(inPath, "wb");
    if (!f || fwrite(out, 1, size, f) != size) return 1;
    fclose(f);
    tjFree(out);
    if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "jpegtran failed\n");
      return 1;
    }
    const double s = bench::seconds_since(t0);
    if (s < bestTjOpt) bestTjOpt = s;
    f = fopen(outPath.c_str(), "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    tjOptSize = ftell(f);
    fclose(f);
  }
  remove(inPath);
  remove(outPath.c_str());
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
  printf("PelmJPEG, optimised Huffman tables, same input\n");
  printf("  libpelmcore statistics + encode    : %7.1f MP/s  (%d bytes)\n", mp / bestPelm, pelmSize);
  printf("  tjCompress2 + jpegtran -optimize   : %7.1f MP/s  (%ld bytes)\n", mp / bestTjOpt, tjOptSize);
  printf("  ratio ours / TurboJPEG + jpegtran  : %7.2f  (size ratio %.4f)\n", bestTjOpt / bestPelm,
         static_cast<double>(pelmSize) / static_cast<double>(tjOptSize));
  return 0;
}
