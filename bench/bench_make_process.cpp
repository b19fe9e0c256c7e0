// Re-compression of a q95 12 MP photograph as a whole process: wall and
// CPU time per megapixel and peak resident memory of ZvMakePelmJPEG (on
// one thread and with the default threads, or PELM_BENCH_THREADS of them)
// beside jpegoptim --max=85 and
// jpegtran -optimize on copies of the same file. The source is the 4000 x
// 3000 mosaic of Kodak photographs saved by cjpeg -quality 95 (or the JPEG
// given as the only argument). Each tool runs PELM_BENCH_ROUNDS times
// (default 5), taking turns; the best wall time and its CPU time count.
// Then, in fresh processes, the first call against the next ones (the
// source in memory), on one thread and on the threads above. Run it
// under taskset to bound the cores (for example taskset -c 0-3 with
// PELM_BENCH_THREADS=4).
// PELM_BENCH_KEEP=1 keeps the working directory (source and outputs).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_make.h"
#include "pelm_optimizer.h"

namespace {

struct Run {
  double wall = 1e30, cpu = 0;
  long peakKb = 0;
  bool ok = true;
};

// The child of ours: one re-compression, file to file; the threads of
// the option (0: the library's default).
int One(const char* in, const char* out, int threads) {
  PelmOption opt;
  initPelmOption(&opt, 16);
  opt.threads = threads;
  char* dst = const_cast<char*>(out);
  return convertPelmJPEG(1, in, 0, 1, &dst, 0, 0, 0, &opt) > 0 ? 0 : 1;
}

// The child of FirstAndNext: three calls on the source in memory, file to
// buffer, and each call's milliseconds on one line.
int Calls(const char* in, int threads) {
  std::vector<uint8_t> src;
  if (!bench::read_file(in, &src)) return 1;
  for (int i = 0; i < 3; i++) {
    PelmOption opt;
    initPelmOption(&opt, 16);
    opt.threads = threads;
    uint8_t* buf = static_cast<uint8_t*>(malloc(1 << 16));
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t n = convertPelmJPEG(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, 1 << 16, 0, 0, &opt);
    const double ms = 1000 * bench::seconds_since(t0);
    free(buf);
    if (n <= 0) return 1;
    printf("%s%.2f", i ? " " : "", ms);
  }
  printf("\n");
  return 0;
}

// First call of a fresh process against the calls after it, best of
// `rounds` processes each.
void FirstAndNext(const char* self, const std::string& src, const std::string& dir, int threads, int rounds,
                  double mp, const std::string& label) {
  double first = 1e30, next = 1e30;
  const std::string out = dir + "/calls.txt";
  for (int r = 0; r < rounds; r++) {
    const std::string cmd = "'" + std::string(self) + "' --calls '" + src + "' " + std::to_string(threads) + " > '" + out + "'";
    double a = 0, b = 0, c = 0;
    FILE* f = system(cmd.c_str()) == 0 ? fopen(out.c_str(), "r") : nullptr;
    const bool ok = f && fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3;
    if (f) fclose(f);
    if (!ok) {
      printf("first and next call, %s: not measured\n", label.c_str());
      return;
    }
    first = std::min(first, a);
    next = std::min(next, std::min(b, c));
  }
  printf("in one process, %s: first call %.1f ms (%.1f ms/MP), next %.1f ms (%.1f ms/MP)\n",
         label.c_str(), first, first / mp, next, next / mp);
}

// Runs argv in a child process; its wall time, CPU time and peak memory.
bool Measure(const std::vector<std::string>& args, const char* stdoutPath, Run* best) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (stdoutPath && !freopen(stdoutPath, "wb", stdout)) _exit(127);
    std::vector<char*> v;
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    execvp(v[0], v.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  const double wall = bench::seconds_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (wall < best->wall) {
    best->wall = wall;
    best->cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  }
  if (ru.ru_maxrss > best->peakKb) best->peakKb = ru.ru_maxrss;
  return true;
}

bool Copy(const std::string& from, const std::string& to) {
  return system(("cp '" + from + "' '" + to + "'").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--one") == 0) return One(argv[2], argv[3], atoi(argv[4]));
  if (argc == 4 && strcmp(argv[1], "--calls") == 0) return Calls(argv[2], atoi(argv[3]));
  char tmpl[] = "/tmp/pelm_bench_make_process.XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) return 1;
  const std::string dir = made;
  std::string src = dir + "/source.jpg";
  if (argc == 2) {
    src = argv[1];
  } else if (!bench::write_mosaic_jpeg(src, 95)) {
    fprintf(stderr, "the q95 mosaic could not be made (cjpeg?)\n");
    return 1;
  }
  int w = 0, h = 0;
  {
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(src.c_str()), 0,
                                              TELV_COLOR_RGB888, 0);
    TELV_ImageInfo info;
    if (!d || ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG) {
      fprintf(stderr, "%s: not a JPEG\n", src.c_str());
      return 1;
    }
    w = info.width;
    h = info.height;
    ZAVROTELV_DestroyDecInfo(d);
  }
  const double mp = w * static_cast<double>(h) / 1e6;
  const char* roundsEnv = getenv("PELM_BENCH_ROUNDS");
  const int rounds = roundsEnv && *roundsEnv ? atoi(roundsEnv) : 5;
  // The threaded rows: the library's default (0) unless given.
  const char* threadsEnv = getenv("PELM_BENCH_THREADS");
  const int threads = threadsEnv && *threadsEnv ? atoi(threadsEnv) : 0;
  const std::string threadsName = threads > 0 ? std::to_string(threads) + " threads" : "default threads";
  const std::string threadsLabel = "PelmJPEG, " + threadsName;

  struct Tool {
    const char* name;
    std::vector<std::string> args;
    const char* stdoutPath;
    std::string out;
    Run run;
  };
  const std::string copy = dir + "/copy.jpg", oursOut = dir + "/ours.jpg", tranOut = dir + "/jpegtran.jpg";
  std::vector<Tool> tools = {
      {"PelmJPEG, 1 thread", {argv[0], "--one", src, oursOut, "1"}, nullptr, oursOut, {}},
      {threadsLabel.c_str(), {argv[0], "--one", src, oursOut, std::to_string(threads)}, nullptr, oursOut, {}},
      {"jpegoptim --max=85", {"jpegoptim", "-q", "--max=85", copy}, nullptr, copy, {}},
      {"jpegtran -optimize", {"jpegtran", "-optimize", "-copy", "all", "-outfile", tranOut, src}, nullptr, tranOut,
       {}},
  };
  for (int r = 0; r < rounds; r++)
    for (Tool& t : tools) {
      if (!t.run.ok) continue;
      // jpegoptim rewrites its file in place: a fresh copy every time.
      if (t.args[0] == "jpegoptim" && !Copy(src, copy)) t.run.ok = false;
      if (t.run.ok && !Measure(t.args, t.stdoutPath, &t.run)) t.run.ok = false;
    }
  printf("source %dx%d (%.1f MP), %ld bytes, best of %d runs as a whole process\n", w, h, mp, bench::file_size(src), rounds);
  printf("%-28s %10s %10s %10s %12s %10s\n", "tool", "wall ms/MP", "cpu ms/MP", "peak MB", "bytes", "vs ours");
  const double ours = tools[0].run.wall;
  for (const Tool& t : tools) {
    if (!t.run.ok) {
      printf("%-28s failed\n", t.name);
      continue;
    }
    printf("%-28s %10.1f %10.1f %10.1f %12ld %10.2f\n", t.name, 1000 * t.run.wall / mp, 1000 * t.run.cpu / mp,
           t.run.peakKb / 1024.0, bench::file_size(t.out), t.run.wall / ours);
  }
  FirstAndNext(argv[0], src, dir, 1, rounds, mp, "1 thread");
  FirstAndNext(argv[0], src, dir, threads, rounds, mp, threadsName);
  if (!getenv("PELM_BENCH_KEEP")) system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
