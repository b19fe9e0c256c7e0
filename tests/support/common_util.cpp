// Test helpers without peer libraries: paths, files, PPM images, host tools.
#include "support/test_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pt {

// Supplies paths, file access, test images and wrappers for command line tools. Temporary files
// live in one directory per process and get numbered names, which the image and tool wrappers
// remove after use. Images come from the photographs through convert, or are drawn from a seed by
// synthetic and scene. The tool wrappers write their input, run a command and read its output
// back, and they report failure as an empty result.
static std::string env_or(const char* name, const char* fallback) {
  // A variable that is set but empty counts as unset.
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

std::string corpus_path(const std::string& rel) { return env_or("PELM_CORPUS", PELM_CORPUS_DIR) + "/" + rel; }
std::string data_path(const std::string& rel) { return std::string(PELM_TEST_DATA_DIR) + "/" + rel; }

std::string tmp_dir() {
  static std::string dir;
  // The path is fixed on the first call, so later changes to the environment have no effect. The
  // process id keeps test programs that run side by side apart.
  if (dir.empty()) {
    std::string base = env_or("PELM_TEST_TMP", PELM_TEST_TMP_DIR);
    // An existing directory is fine, as the result is not looked at. Just this last level is
    // created, so its parent must exist.
    mkdir(base.c_str(), 0755);
    dir = base + "/p" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
  }
  return dir;
}

std::string tmp_path(const std::string& name) { return tmp_dir() + "/" + name; }

bool read_file(const std::string& path, Bytes* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // A failed open leaves the caller's bytes as they were; they are cleared only after this point.
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool write_file(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose comes first in the condition so that the file is closed even after a failed write. It
  // also reports errors that show up only when buffered data is flushed.
  return std::fclose(f) == 0 && ok;
}

// Out of line: GCC 12 warns falsely on vector inserts after short literals.
Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes r(a.size() + b.size());
  std::copy(a.begin(), a.end(), r.begin());
  std::copy(b.begin(), b.end(), r.begin() + static_cast<std::ptrdiff_t>(a.size()));
  return r;
}

bool write_file(const std::string& path, const Bytes& data) { return write_file(path, data.data(), data.size()); }

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  // -1 means the command could not be launched and 128 that it did not exit normally. Otherwise
  // this is the exit status, 0 to 255.
  if (rc == -1) return -1;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

// Reads one number of a PPM header, skipping blanks and # comments before it. It also consumes the
// one character after the number. After the last header field that is the single blank before the
// pixels, so the next read starts exactly at the pixel data.
static bool read_token(FILE* f, int* v) {
  int c = std::fgetc(f);
  while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
    if (c == '#') while (c != '\n' && c != EOF) c = std::fgetc(f);
    c = std::fgetc(f);
  }
  if (c < '0' || c > '9') return false;
  int x = 0;
  while (c >= '0' && c <= '9') { x = x * 10 + (c - '0'); c = std::fgetc(f); }
  *v = x;
  return true;
}

bool read_ppm(const std::string& path, Image* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[3] = {};
  int w, h, maxv;
  // Only binary grey (P5) and colour (P6) files with a maximum of 255 pass, so each sample is one
  // byte.
  bool ok = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6') &&
            read_token(f, &w) && read_token(f, &h) && read_token(f, &maxv) && maxv == 255;
  if (ok) {
    out->w = w; out->h = h; out->c = magic[1] == '6' ? 3 : 1;
    out->px.assign(static_cast<size_t>(w) * h * out->c, 0);
    // A file that ends early gives false, although the image already has its size and the missing
    // samples are zero.
    ok = std::fread(out->px.data(), 1, out->px.size(), f) == out->px.size();
  }
  std::fclose(f);
  return ok;
}

bool write_ppm(const std::string& path, const Image& im) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Three channels are written as P6 and any other number as P5, which fits the pixel data only
  // for one channel.
  std::fprintf(f, "P%c\n%d %d\n255\n", im.c == 3 ? '6' : '5', im.w, im.h);
  bool ok = std::fwrite(im.px.data(), 1, im.px.size(), f) == im.px.size();
  return std::fclose(f) == 0 && ok;
}

static int counter = 0;
// The counter separates names within a process, and the directory from tmp_path separates
// processes.
static std::string unique(const std::string& ext) { return tmp_path("f" + std::to_string(counter++) + "." + ext); }

// A clone without the corpus beside it still runs the tests: the photographs
// fall back to the crops bundled with the examples, and the run says so.
static std::string corpus_or_sample(const std::string& rel) {
  std::string path = corpus_path(rel);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  static const char* const kSamples[] = {"parrots.png", "motorbikes.png"};
  // The hash ties each name to one of the two samples, so repeated loads of a photograph within a
  // run give the same picture.
  std::string sample = std::string(PELM_SAMPLES_DIR) + "/" + kSamples[std::hash<std::string>()(rel) % 2];
  static bool said = false;
  if (!said) {
    std::fprintf(stderr, "note: %s not found (set PELM_CORPUS to the photographs); using %s and its twin\n",
                 path.c_str(), sample.c_str());
    said = true;
  }
  return sample;
}

bool have_corpus() {
  struct stat st;
  // One photograph stands for the whole corpus.
  return stat(corpus_path("kodak/kodim01.png").c_str(), &st) == 0;
}

Image load_corpus(const std::string& rel, int w, int h, bool grey) {
  Image im;
  std::string out = unique(grey ? "pgm" : "ppm");
  std::string cmd = "/usr/bin/convert '" + corpus_or_sample(rel) + "'";
  // The exclamation mark makes convert use exactly this size and ignore the aspect ratio. If
  // either side is 0 the picture keeps its own size.
  if (w > 0 && h > 0) cmd += " -resize " + std::to_string(w) + "x" + std::to_string(h) + "!";
  if (grey) cmd += " -colorspace gray";
  cmd += " -depth 8 '" + out + "'";
  // If the tool or the read of its output fails, the caller gets an image without pixels to test
  // for.
  if (run(cmd) == 0) read_ppm(out, &im);
  std::remove(out.c_str());
  return im;
}

Image synthetic(int w, int h, int c, uint32_t seed) {
  Image im;
  im.w = w; im.h = h; im.c = c;
  im.px.resize(static_cast<size_t>(w) * h * c);
  Rng r(seed);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < c; k++) {
        // The first channel is a ramp across, the second a ramp down and the third a pattern of
        // 5x3 checks between 40 and 200. The divisor is guarded for images one pixel wide or high.
        int v = (x * 255) / (w > 1 ? w - 1 : 1) * (k == 0) + (y * 255) / (h > 1 ? h - 1 : 1) * (k == 1) +
                ((x / 5 + y / 3) % 2 ? 200 : 40) * (k == 2);
        if (c == 1) v = (x * 7 + y * 13) & 255;
        // Where x and y agree in their low four bits the value is inverted, which draws thin
        // diagonals with hard edges.
        if (((x ^ y) & 15) == 0) v = 255 - v;
        // Noise of -8 to 8 can leave the byte range, hence the clamp below.
        v += static_cast<int>(r.below(17)) - 8;
        im.at(x, y)[k] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return im;
}

Image scene(int w, int h, uint32_t seed, int noise) {
  Image im;
  im.w = w; im.h = h; im.c = 3;
  im.px.resize(static_cast<size_t>(w) * h * 3);
  Rng r(seed);
  struct Shape { int kind, x0, y0, x1, y1; uint8_t rgb[3]; };
  // Every random draw comes from one generator, so changing the number or order of draws changes
  // the picture for every seed.
  std::vector<Shape> shapes(14);
  for (Shape& s : shapes) {
    s.kind = static_cast<int>(r.below(3));
    s.x0 = static_cast<int>(r.below(static_cast<uint32_t>(w)));
    s.y0 = static_cast<int>(r.below(static_cast<uint32_t>(h)));
    s.x1 = s.x0 + w / 12 + static_cast<int>(r.below(static_cast<uint32_t>(w / 4 + 1)));
    s.y1 = s.y0 + h / 12 + static_cast<int>(r.below(static_cast<uint32_t>(h / 4 + 1)));
    // Colours of moderate saturation, as in most photographs.
    const int luma = 30 + static_cast<int>(r.below(196));
    // Each channel stays within 30 of the common brightness, then is clamped to 0 to 255.
    for (uint8_t& v : s.rgb) v = static_cast<uint8_t>(std::min(255, std::max(0, luma + static_cast<int>(r.below(61)) - 30)));
  }
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double fx = double(x) / w, fy = double(y) / h;
      double v[3] = {40 + 150 * fx + 30 * std::sin(y * 0.05), 60 + 120 * fy + 20 * std::cos(x * 0.03),
                     190 - 110 * (fx + fy) / 2};
      // Shapes are blended in list order, so later ones cover earlier ones.
      for (const Shape& s : shapes) {
        // Signed distance inside the shape, in pixels; edges a pixel or two
        // soft, as a lens draws them.
        double d;
        if (s.kind == 0) {
          // For a rectangle this is the distance to the nearest edge, negative outside. x1 and y1
          // lie just past the last pixel.
          d = std::min(std::min(x - s.x0, s.x1 - 1 - x), std::min(y - s.y0, s.y1 - 1 - y));
        } else {
          const double cx = (s.x0 + s.x1) / 2.0, cy = (s.y0 + s.y1) / 2.0, rx = (s.x1 - s.x0) / 2.0,
                       ry = (s.y1 - s.y0) / 2.0, dx = (x - cx) / rx, dy = (y - cy) / ry;
          // The ellipse distance is approximate: the normalised radius is 1 on the edge and is
          // scaled by the shorter half axis.
          d = (1 - std::sqrt(dx * dx + dy * dy)) * std::min(rx, ry);
        }
        // The edge itself gives 0.5. Coverage reaches 0 at 0.75 pixels outside and 1 at 0.75
        // inside.
        const double a = std::min(1.0, std::max(0.0, 0.5 + d / 1.5));
        if (a == 0) continue;
        // Striped ellipses: texture some pixels across, like fabric or foliage.
        const double t = s.kind == 2 ? 30 * std::sin(x * 0.3 + y * 0.17) : 20 * fy;
        for (int k = 0; k < 3; k++) v[k] = v[k] * (1 - a) + (s.rgb[k] + t) * a;
      }
      uint8_t* p = im.at(x, y);
      for (int k = 0; k < 3; k++) {
        // A noise of 4 adds -4 to 4. With 0 nothing is drawn from the generator.
        const int n = noise > 0 ? static_cast<int>(r.below(static_cast<uint32_t>(2 * noise + 1))) - noise : 0;
        const int q = static_cast<int>(v[k]) + n;
        p[k] = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
      }
    }
  return im;
}

Image photo_or_scene(const std::string& rel, int w, int h, uint32_t seed, int noise) {
  // The seed and noise matter only for the drawn scene; a photograph ignores them.
  return have_corpus() ? load_corpus(rel, w, h) : scene(w, h, seed, noise);
}

Bytes cjpeg(const Image& im, const std::string& args) {
  std::string in = unique(im.c == 3 ? "ppm" : "pgm"), out = unique("jpg");
  Bytes b;
  // Each step runs only if the one before succeeded, so a missing tool or rejected arguments give
  // empty bytes. The tool is looked up on the search path.
  if (write_ppm(in, im) && run("cjpeg " + args + " -outfile '" + out + "' '" + in + "'") == 0) read_file(out, &b);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return b;
}

Bytes tool_bytes(const Bytes& input, const std::string& in_ext, const std::string& cmd_template,
                 const std::string& out_ext) {
  std::string in = unique(in_ext), out = unique(out_ext);
  std::string cmd = cmd_template;
  // Every occurrence is replaced by the quoted path. The search restarts from the beginning, so
  // the path must not contain the placeholder itself.
  for (size_t p; (p = cmd.find("{in}")) != std::string::npos;) cmd.replace(p, 4, "'" + in + "'");
  for (size_t p; (p = cmd.find("{out}")) != std::string::npos;) cmd.replace(p, 5, "'" + out + "'");
  Bytes b;
  if (write_file(in, input) && run(cmd) == 0) read_file(out, &b);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return b;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; i++) { double d = double(a[i]) - b[i]; se += d * d; }
  // Equal inputs would divide by zero, so they score 99. So does a length of 0.
  if (se == 0) return 99.0;
  // If every byte differs by 1, se equals n and the result is about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 * n / se);
}

}  // namespace pt
