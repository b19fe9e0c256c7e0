// Threaded decode and strip-parallel encode against single-thread TurboJPEG
// in one run: a 12-megapixel mosaic of Kodak photographs (4000 x 3000),
// encoded by cjpeg -quality 90 4:2:0 with and without restart markers,
// decoded to RGBA by ZAVROTELV_PDecodeJPEG with 1, 2, 4 and 8 threads and
// by tjDecompress2; then the mosaic encoded by ZAVROTELV_PEncodeJpegToBufferN
// with 1 to 8 strips and by tjCompress2. Ratios > 1: we are faster.
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "pelm_encode_api.h"
#include "pelm_os.h"
#include "pelm_pdecode.h"

namespace {

constexpr int kW = 4000, kH = 3000, kRuns = 5;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (n > 0) {
    b.resize(static_cast<size_t>(n));
    if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  }
  std::fclose(f);
  return b;
}

std::vector<uint8_t> Cjpeg(const std::vector<uint8_t>& rgb, const char* args) {
  char dir[] = "/tmp/pelm_bench_XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string ppm = std::string(dir) + "/m.ppm", jpg = std::string(dir) + "/m.jpg";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (!f) return {};
  std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
  std::fwrite(rgb.data(), 1, rgb.size(), f);
  std::fclose(f);
  const std::string cmd = std::string("cjpeg -quality 90 -sample 2x2 ") + args + " " + ppm + " > " + jpg;
  std::vector<uint8_t> out;
  if (std::system(cmd.c_str()) == 0) out = ReadAll(jpg);
  std::remove(ppm.c_str());
  std::remove(jpg.c_str());
  rmdir(dir);
  return out;
}

double TimeOurs(std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, int threads) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                              TELV_COLOR_RGBA8888, 0);
    if (!d) return -1;
    TELV_ImageInfo info;
    ZAVROTELV_Parser(d, &info);
    d->threadCount = threads;
    const int32_t ok = ZAVROTELV_PDecodeJPEG(d, out->data(), kW, kH, 1);
    ZAVROTELV_DestroyDecInfo(d);
    const double s = bench::seconds_since(t0);
    if (!ok) return -1;
    if (s < best) best = s;
  }
  return best;
}

double TimeTurbo(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* out) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    tjhandle tj = tjInitDecompress();
    const int rc = tjDecompress2(tj, jpg.data(), static_cast<unsigned long>(jpg.size()), out->data(), kW, 0, kH,
                                 TJPF_RGBA, TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    const double s = bench::seconds_since(t0);
    if (rc != 0) return -1;
    if (s < best) best = s;
  }
  return best;
}

double TimeStrips(std::vector<uint8_t>& rgb, int n, size_t* bytes) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    RawInfo raw;
    std::memset(&raw, 0, sizeof(raw));
    raw.width = kW;
    raw.height = kH;
    raw.pixels = rgb.data();
    raw.colorFormat = TELV_COLOR_RGB888;
    int32_t size = 1 << 20;
    uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(size)));
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t ok = ZAVROTELV_PEncodeJpegToBufferN(&raw, &buf, &size, 90, n);
    const double s = bench::seconds_since(t0);
    ZAVROTELV_OsFree(buf);
    if (!ok) return -1;
    *bytes = static_cast<size_t>(size);
    if (s < best) best = s;
  }
  return best;
}

double TimeTurboEncode(const std::vector<uint8_t>& rgb, size_t* bytes) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = tjCompress2(tj, rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, TJSAMP_420, 90, TJFLAG_ACCURATEDCT);
    const double s = bench::seconds_since(t0);
    tjFree(out);
    tjDestroy(tj);
    if (rc != 0) return -1;
    *bytes = size;
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  std::vector<uint8_t> rgb;
  if (!bench::make_mosaic(kW, kH, 3, &rgb)) return 1;
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
  std::printf("decode 4000x3000 4:2:0 q90 to RGBA, best of %d (turbo: tjDecompress2, one thread)\n", kRuns);
  for (const char* args : {"", "-restart 1", "-restart 7B"}) {
    std::vector<uint8_t> jpg = Cjpeg(rgb, args);
    if (jpg.empty()) {
      std::fprintf(stderr, "cjpeg failed\n");
      return 1;
    }
    const double turbo = TimeTurbo(jpg, &out);
    for (int threads : {1, 2, 4, 8}) {
      const double ours = TimeOurs(jpg, &out, threads);
      std::printf("  %-12s threads %d: ours %7.1f ms  turbo %7.1f ms  ratio %.2f\n",
                  args[0] ? args : "no restarts", threads, ours * 1e3, turbo * 1e3, ours > 0 ? turbo / ours : 0.0);
    }
  }
  std::printf("encode 4000x3000 RGB q90 4:2:0, best of %d (turbo: tjCompress2, one thread)\n", kRuns);
  size_t tb = 0;
  const double turbo = TimeTurboEncode(rgb, &tb);
  for (int n = 1; n <= 8; ++n) {
    size_t ob = 0;
    const double ours = TimeStrips(rgb, n, &ob);
    std::printf("  strips %d: ours %7.1f ms (%zu bytes)  turbo %7.1f ms (%zu bytes)  ratio %.2f\n", n, ours * 1e3, ob,
                turbo * 1e3, tb, ours > 0 ? turbo / ours : 0.0);
  }
  return 0;
}
