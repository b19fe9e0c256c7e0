// Re-compression of the Kodak photographs saved at q95 by cjpeg: bytes
// saved, time per megapixel and butteraugli distance to the original PNG,
// for ZvMakePelmJPEG beside jpegoptim --max=85, jpegtran -optimize and
// guetzli --quality 90 on the same files, as one table with ratios to ours.
// guetzli is slow: it runs on the first PELM_BENCH_GUETZLI files (default
// 4); PELM_BENCH_FILES limits the photographs (default all 24).
// First, in a process of its own, the 12 MP mosaic saved at q95 is
// re-compressed twice through ZvMakePelmJPEGBufToBuf: the first and the
// next call's times and the peak resident memory after the first.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_make.h"

namespace {

struct Tool {
  const char* name;
  // Shell command writing `out` from `in`; empty for ours (in process).
  std::string (*command)(const std::string& in, const std::string& out);
  int files = 0;
  double sourceBytes = 0, bytes = 0, seconds = 0, megapixels = 0, distance = 0;
  int failures = 0;
};

std::string Jpegoptim(const std::string& in, const std::string& out) {
  return "jpegoptim -q --max=85 --stdout '" + in + "' > '" + out + "'";
}
std::string Jpegtran(const std::string& in, const std::string& out) {
  return "jpegtran -optimize -copy all '" + in + "' > '" + out + "'";
}
std::string Guetzli(const std::string& in, const std::string& out) {
  return "guetzli --quality 90 '" + in + "' '" + out + "' 2>/dev/null";
}

// butteraugli's distance between the original and a result; negative when
// it cannot be measured.
double Butteraugli(const std::string& png, const std::string& jpg, const std::string& dir) {
  const std::string out = dir + "/ba.txt";
  if (system(("butteraugli '" + png + "' '" + jpg + "' > '" + out + "' 2>/dev/null").c_str()) != 0) return -1;
  FILE* f = fopen(out.c_str(), "r");
  if (!f) return -1;
  double d = -1;
  if (fscanf(f, "%lf", &d) != 1) d = -1;
  fclose(f);
  return d;
}

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

// The child of FirstAndNext: two calls on one source, one line.
int TwoCalls(const char* path) {
  std::vector<uint8_t> src;
  if (!bench::read_file(path, &src)) return 1;
  std::vector<uint8_t> dst(src.size() + (1 << 20));
  double ms[2];
  int32_t bytes[2];
  long peakKb = 0;
  for (int i = 0; i < 2; i++) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes[i] = ZvMakePelmJPEGBufToBuf(src.data(), static_cast<int32_t>(src.size()), dst.data(),
                                      static_cast<int32_t>(dst.size()), 0, 0, PELM_LEVEL_DEFAULT);
    ms[i] = 1000.0 * bench::seconds_since(t0);
    if (i == 0) {
      struct rusage ru;
      getrusage(RUSAGE_SELF, &ru);
      peakKb = ru.ru_maxrss;
    }
  }
  if (bytes[0] <= 0 || bytes[1] != bytes[0]) return 1;
  printf("12 MP q95 mosaic (%zu bytes): first call %.1f ms, next %.1f ms, peak after the first %.1f MB\n",
         src.size(), ms[0], ms[1], peakKb / 1024.0);
  return 0;
}

// Writes the mosaic as a q95 JPEG and runs TwoCalls in a fresh process, so
// that the first call is the process's first and the peak is its own.
void FirstAndNext(const char* self, const std::string& dir) {
  const std::string jpg = dir + "/mosaic.jpg";
  if (!bench::write_mosaic_jpeg(jpg, 95) ||
      system(("'" + std::string(self) + "' --two-calls '" + jpg + "'").c_str()) != 0)
    fprintf(stderr, "first and next call: not measured\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--two-calls") == 0) return TwoCalls(argv[2]);
  char tmpl[] = "/tmp/pelm_bench_make.XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) return 1;
  const std::string dir = made;
  FirstAndNext(argv[0], dir);
  const int nFiles = EnvInt("PELM_BENCH_FILES", 24), nGuetzli = EnvInt("PELM_BENCH_GUETZLI", 4);
  Tool tools[] = {{"PelmJPEG", nullptr}, {"jpegoptim --max=85", Jpegoptim}, {"jpegtran -optimize", Jpegtran},
                  {"guetzli --quality 90", Guetzli}};
  double sourceDistance = 0;
  int sourceMeasured = 0;
  for (int i = 1; i <= nFiles && i <= 24; i++) {
    char name[32];
    snprintf(name, sizeof name, "kodim%02d", i);
    const std::string png = std::string(PELM_CORPUS_DIR) + "/kodak/" + name + ".png";
    const std::string src = dir + "/" + name + ".jpg";
    if (system(("/usr/bin/convert '" + png + "' ppm:- | cjpeg -quality 95 > '" + src + "'").c_str()) != 0) {
      fprintf(stderr, "cannot prepare %s\n", name);
      return 1;
    }
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (!bench::read_png_rgb(png, &px, &w, &h)) return 1;
    const double mp = static_cast<double>(w) * h / 1e6;
    const long srcBytes = bench::file_size(src);
    const double d0 = Butteraugli(png, src, dir);
    if (d0 >= 0) sourceDistance += d0, sourceMeasured++;
    for (int t = 0; t < 4; t++) {
      Tool& tool = tools[t];
      if (t == 3 && i > nGuetzli) continue;
      const std::string out = dir + "/" + name + "." + std::to_string(t) + ".jpg";
      const auto t0 = std::chrono::steady_clock::now();
      bool ok;
      if (!tool.command) ok = ZvMakePelmJPEG(src.c_str(), out.c_str(), 0, 0, PELM_LEVEL_DEFAULT) > 0;
      else ok = system(tool.command(src, out).c_str()) == 0;
      const double s = bench::seconds_since(t0);
      const long n = bench::file_size(out);
      const double d = ok && n > 0 ? Butteraugli(png, out, dir) : -1;
      if (!ok || n <= 0 || d < 0) {
        tool.failures++;
        continue;
      }
      tool.files++;
      tool.sourceBytes += srcBytes;
      tool.bytes += n;
      tool.seconds += s;
      tool.megapixels += mp;
      tool.distance += d;
    }
  }
  printf("Kodak photographs saved by cjpeg -quality 95; butteraugli against the original PNG\n");
  if (sourceMeasured) printf("source files: mean butteraugli %.3f\n", sourceDistance / sourceMeasured);
  printf("%-22s %5s %9s %9s %10s %9s | %9s %9s %9s\n", "tool", "files", "saved %", "ms/MP", "butteraugli",
         "failures", "saved/us", "time/us", "dist/us");
  const Tool& ours = tools[0];
  const double oursSaved = ours.sourceBytes > 0 ? 1.0 - ours.bytes / ours.sourceBytes : 0;
  const double oursTime = ours.megapixels > 0 ? ours.seconds / ours.megapixels : 0;
  const double oursDist = ours.files ? ours.distance / ours.files : 0;
  for (const Tool& t : tools) {
    if (t.files == 0) {
      printf("%-22s %5d %9s %9s %10s %9d\n", t.name, 0, "-", "-", "-", t.failures);
      continue;
    }
    const double saved = 1.0 - t.bytes / t.sourceBytes, ms = 1000.0 * t.seconds / t.megapixels;
    const double dist = t.distance / t.files;
    printf("%-22s %5d %9.1f %9.1f %10.3f %9d | %9.2f %9.2f %9.2f\n", t.name, t.files, 100.0 * saved, ms, dist,
           t.failures, oursSaved != 0 ? saved / oursSaved : 0.0, oursTime > 0 ? t.seconds / t.megapixels / oursTime : 0.0,
           oursDist > 0 ? dist / oursDist : 0.0);
  }
  printf("(guetzli on the first %d files only; ratios are the tool's figure over ours, over all its files)\n",
         nGuetzli);
  system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
