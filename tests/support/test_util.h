// Test helpers without peer libraries: paths, files, PPM images, host tools.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pt {

using Bytes = std::vector<uint8_t>;

// Interleaved 8-bit image: c = 1 (grey) or 3 (RGB).
struct Image {
  int w = 0, h = 0, c = 3;
  std::vector<uint8_t> px;
  uint8_t* at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * c]; }
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * c]; }
};

std::string corpus_path(const std::string& rel);   // e.g. "kodak/kodim01.png"
std::string data_path(const std::string& rel);     // tests/data/...
std::string tmp_dir();                             // unique per process, created on first use
std::string tmp_path(const std::string& name);     // tmp_dir() + "/" + name

bool read_file(const std::string& path, Bytes* out);
bool write_file(const std::string& path, const Bytes& data);
bool write_file(const std::string& path, const void* data, size_t size);
Bytes concat(const Bytes& a, const Bytes& b);

// Runs a shell command; returns its exit status (0 = success).
int run(const std::string& cmd);

bool read_ppm(const std::string& path, Image* out);  // P5 or P6, maxval 255
bool write_ppm(const std::string& path, const Image& im);

// Corpus photograph as RGB (or grey), optionally resized to exactly w x h
// (w = h = 0 keeps the size), through ImageMagick.
// Without the corpus (a clone with no ../shared beside it, PELM_CORPUS unset)
// the photographs fall back to the bundled samples; tests whose limits are
// tuned to the photographs skip themselves with PELM_NEED_CORPUS().
Image load_corpus(const std::string& rel, int w = 0, int h = 0, bool grey = false);
bool have_corpus();
#define PELM_NEED_CORPUS()                                                                  \
  do {                                                                                      \
    if (!pt::have_corpus())                                                                 \
      GTEST_SKIP() << "needs the photographs at " << pt::corpus_path("") << " (PELM_CORPUS)"; \
  } while (0)
// Deterministic synthetic image with gradients, edges and noise.
Image synthetic(int w, int h, int c = 3, uint32_t seed = 1);

// Deterministic stand-in for a photograph: gradients, soft-edged shapes,
// striped texture and uniform noise of +-noise levels.
Image scene(int w, int h, uint32_t seed = 1, int noise = 2);
// The corpus photograph at w x h when the corpus is there, else scene():
// for tests whose limits need a photograph's amount of detail, which the
// bundled crops (more detailed once resized) do not have.
Image photo_or_scene(const std::string& rel, int w, int h, uint32_t seed = 1, int noise = 2);

// Encodes with cjpeg; `args` such as "-quality 90 -sample 2x2 -restart 1".
Bytes cjpeg(const Image& im, const std::string& args);
// Runs any tool over an input file made from `in`, e.g.
// tool_bytes(in, "ppm", "/usr/bin/convert {in} -colorspace cmyk {out}", "jpg").
Bytes tool_bytes(const Bytes& in, const std::string& in_ext, const std::string& cmd_template,
                 const std::string& out_ext);

// Small deterministic RNG.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed = 0x9E3779B97F4A7C15ull) : s(seed ? seed : 1) {}
  uint32_t next() { s ^= s << 13; s ^= s >> 7; s ^= s << 17; return static_cast<uint32_t>(s >> 11); }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

double psnr(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace pt
