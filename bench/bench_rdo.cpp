// Rate-distortion table choice: one optimisation (size target) over the
// coefficient histograms of a 12-megapixel mosaic of corpus photographs,
// with 1 and with 8 threads. No peer library offers this: the figures are
// the two times and their ratio.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <turbojpeg.h>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_os.h"
#include "pelm_rdo.h"

namespace {

// part[0] holds luma and part[1] both chroma components, each as an array of 64 records, one per
// coefficient position.
struct Set {
  CoefHistogram* part[2];
};

// Allocates zeroed histograms: 2 parts * 64 positions * 2 signs * 65,536 bytes come to 16 MiB of
// counters. A Set is plain pointers, so copying the struct shares the memory, and FreeSet must be
// called just once for it.
Set MakeSet() {
  Set s;
  for (CoefHistogram*& p : s.part) {
    p = static_cast<CoefHistogram*>(ZAVROTELV_OsMalloc(64 * sizeof(CoefHistogram)));
    for (int k = 0; k < 64; ++k) {
      p[k].positiveBins = p[k].negativeBins = 16384;
      p[k].positive = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(16384 * 4));
      p[k].negative = static_cast<uint32_t*>(ZAVROTELV_OsMalloc(16384 * 4));
      memset(p[k].positive, 0, 16384 * 4);
      memset(p[k].negative, 0, 16384 * 4);
    }
  }
  return s;
}

// The counters go before the record array, since their addresses are stored in it.
void FreeSet(Set* s) {
  for (CoefHistogram* p : s->part) {
    for (int k = 0; k < 64; ++k) {
      ZAVROTELV_OsFree(p[k].positive);
      ZAVROTELV_OsFree(p[k].negative);
    }
    ZAVROTELV_OsFree(p);
  }
}

// Copies the counts and leaves the pointers alone, so both sets must come from MakeSet. Setting
// the bin numbers again as well gives each run the same start, whatever the previous one left in
// the working set.
void CopySet(const Set& from, Set* to) {
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 64; ++k) {
      to->part[i][k].positiveBins = to->part[i][k].negativeBins = 16384;
      memcpy(to->part[i][k].positive, from.part[i][k].positive, 16384 * 4);
      memcpy(to->part[i][k].negative, from.part[i][k].negative, 16384 * 4);
    }
}

}  // namespace

int main() {
  const int W = 4000, H = 3000;
  std::vector<uint8_t> rgb;
  if (!bench::make_mosaic(W, H, 3, &rgb)) return 1;
  // Quality 100: every step is 1, so the decoder's coefficients are the
  // transform's own values.
  tjhandle enc = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (!enc || tjCompress2(enc, rgb.data(), W, 0, H, TJPF_RGB, &buf, &size, TJSAMP_420, 100, 0) != 0) {
    fprintf(stderr, "peer encode failed\n");
    return 1;
  }
  std::vector<uint8_t> jpg(buf, buf + size);
  tjFree(buf);
  tjDestroy(enc);

  // Rounded up to whole MCUs: 250 columns and 188 rows, thus 47,000 MCUs.
  const int cols = (W + 15) / 16, rows = (H + 15) / 16;
  std::vector<uint8_t> coefs(static_cast<size_t>(cols) * rows * 6 * 128);
  if (!bench::decode_ours(jpg, TELV_COLOR_DCT, W, H, &coefs)) {
    fprintf(stderr, "coefficient decode failed\n");
    return 1;
  }
  // The producers' way: only non-zero values are counted.
  Set source = MakeSet();
  // Each block's 128 bytes are 64 values of 16 bits, which makes 18,048,000 values in all.
  const int16_t* c = reinterpret_cast<const int16_t*>(coefs.data());
  for (size_t mcu = 0; mcu < static_cast<size_t>(cols) * rows; ++mcu)
    for (int b = 0; b < 6; ++b)
      for (int k = 0; k < 64; ++k) {
        // Blocks follow one another MCU by MCU: for mcu = 2, b = 5, k = 3 the index is (12 + 5) *
        // 64 + 3 = 1091.
        const int v = c[(mcu * 6 + b) * 64 + k];
        if (!v) continue;
        // With 4:2:0 the first four blocks of an MCU are luma and the last two chroma, which share
        // one histogram.
        CoefHistogram& r = source.part[b < 4 ? 0 : 1][k];
        // The magnitude is the bin number and the sign picks the array: -5 adds one to
        // negative[5]. The last bin, 16383, also takes anything larger, so the index stays in
        // range.
        const unsigned mag = static_cast<unsigned>(v < 0 ? -v : v);
        (v > 0 ? r.positive : r.negative)[mag < 16384 ? mag : 16383]++;
      }

  uint64_t counted = 0;
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 64; ++k)
      for (int v = 0; v < 16384; ++v) counted += source.part[i][k].positive[v] + source.part[i][k].negative[v];

  // The optimiser is given this copy, so that source keeps the original counts for the next run.
  Set work = MakeSet();
  uint32_t luma[64], chroma[64];
  // A size target searches quantisers up to the ceiling table; fixed tables
  // without a target search all of 1..255.
  struct Kind {
    const char* name;
    // A size of 0.0 means no target.
    double size;
    int fixed;
  } kinds[] = {{"2 MB size target", 2.0e6, 0}, {"fixed, full range", 0.0, 1}};
  printf("rate-distortion tables, %dx%d 4:2:0 histograms (%llu non-zero values)\n", W, H,
         static_cast<unsigned long long>(counted));
  for (const Kind& kind : kinds) {
    double best[2] = {1e9, 1e9};
    const int threads[2] = {1, 8};
    const int reps = 3;
    // The thread counts take turns within each repetition, so that a slow drift of the machine
    // affects both alike.
    for (int rep = 0; rep < reps; ++rep)
      for (int t = 0; t < 2; ++t) {
        CopySet(source, &work);
        PelmRdoRequest r;
        memset(&r, 0, sizeof r);
        // The request hands these arrays over as outputs, so they are filled again before every
        // run.
        for (int k = 0; k < 64; ++k) luma[k] = chroma[k] = 8;
        r.lumaOut = luma;
        r.chromaOut = chroma;
        // Six blocks are four luma and two chroma, which has to agree with the chroma factors of 2
        // below and with the layout counted above.
        r.blocksPerMcu = 6;
        r.width = W;
        r.height = H;
        r.chromaH = r.chromaV = 2;
        r.mcuCols = cols;
        r.mcuRows = rows;
        r.threads = threads[t];
        r.sizeTarget = kind.size;
        r.fixed = kind.fixed;
        r.histograms = work.part;
        // The clock starts after the histogram copy and the request setup, leaving only the
        // optimisation inside it.
        const auto t0 = std::chrono::steady_clock::now();
        PelmRdoJob* job = _optimizeRateDistortion(&r);
        const double s = bench::seconds_since(t0);
        if (!job) {
          fprintf(stderr, "optimisation failed\n");
          return 1;
        }
        // First what the job holds, then the job itself, because releaseJob still needs the
        // struct.
        releaseJob(job);
        ZAVROTELV_OsFree(job);
        if (s < best[t]) best[t] = s;
      }
    printf("  %s\n", kind.name);
    printf("    1 thread : %8.1f ms\n", best[0] * 1e3);
    printf("    8 threads: %8.1f ms\n", best[1] * 1e3);
    // Below 1 the threads help: 400 ms against 100 ms would print 0.25.
    printf("    8/1 time ratio: %.2f\n", best[1] / best[0]);
  }
  FreeSet(&work);
  FreeSet(&source);
  return 0;
}
