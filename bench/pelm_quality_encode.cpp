// Re-compresses one file through _ZvMakePelmJPEG with one setting, for
// bench/pelm_quality.py (which times it as a whole process):
//   pelm_quality_encode IN OUT level N|factor F|psnr DB|quality Q [THREADS]
// level N: 0..3 for PELM_LEVEL_FINEST..PELM_LEVEL_COARSEST; psnr: a PSNR
// target in dB; quality: a fixed quality 1..100. THREADS defaults to 1.
// A setting prefixed plain- takes the heuristic tables (preset 0), huff-
// the rate-distortion tables with optimised Huffman tables (preset 256),
// acr- the default preset 16 with AC reduction; unprefixed ones take the
// default preset 16.
// Prints the output size and the chosen family table index.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelm_make.h"
#include "pelm_types.h"

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: %s IN OUT level N|factor F|psnr DB|quality Q [THREADS]\n", argv[0]);
    return 2;
  }
  PelmOption opt;
  // "plain-" first: heuristic tables without the rate-distortion road;
  // "huff-": rate-distortion tables and optimised Huffman tables.
  const bool plain = argc > 3 && std::strncmp(argv[3], "plain-", 6) == 0;
  const bool huff = argc > 3 && std::strncmp(argv[3], "huff-", 5) == 0;
  const bool acr = argc > 3 && std::strncmp(argv[3], "acr-", 4) == 0;
  initPelmOption(&opt, plain ? PELM_PRESET_PLAIN : huff ? PELM_PRESET_RDO_HUFF : PELM_PRESET_RDO);
  if (acr) opt.reduceAc = 1;
  opt.threads = argc == 6 ? std::atoi(argv[5]) : 1;
  const char* kind = argv[3] + (plain ? 6 : huff ? 5 : acr ? 4 : 0);
  const double v = std::atof(argv[4]);
  if (std::strcmp(kind, "level") == 0 && v >= 0 && v <= 3) {
    opt.level = PELM_LEVEL_FINEST + static_cast<int32_t>(v);
  } else if (std::strcmp(kind, "factor") == 0 && v > 0) {
    opt.levelFactor = v;
  } else if (std::strcmp(kind, "psnr") == 0 && v > 0) {
    opt.targetPsnr = v;
  } else if (std::strcmp(kind, "quality") == 0 && v >= 1 && v <= 100) {
    opt.quality = static_cast<int32_t>(v);
  } else {
    std::fprintf(stderr, "%s: unknown setting %s %s\n", argv[0], kind, argv[4]);
    return 2;
  }
  const char* out = argv[2];
  const int32_t n = _ZvMakePelmJPEG(1, argv[1], 0, 1, &out, 0, 0, 0, 0, &opt);
  if (n <= 0) {
    std::fprintf(stderr, "%s: %s failed (error %d)\n", argv[0], argv[1], static_cast<int>(gZAVROTELV_Error));
    return 1;
  }
  std::printf("%d %d\n", static_cast<int>(n), static_cast<int>(opt.tableIndex));
  return 0;
}
