// BMP decode speed against stb_image on a 12-megapixel 24-bit BMP (the
// corpus mosaic), in one process: full-size RGB888 and RGBA8888 from memory,
// and a shrink to a quarter of the area, printed as ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "pelm_bmp.h"
#include "pelm_decinfo.h"

#if __has_include(<stb/stb_image.h>)
#define STBI_ONLY_BMP
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
// Compiles the stb_image implementation into this file, limited to its BMP reader; main tests the
// macro to choose between measuring and a short notice.
#define HAVE_STB 1
#else
#define HAVE_STB 0
#endif

namespace {

// Bottom-up 24-bit BMP of packed RGB pixels.
std::vector<uint8_t> make_bmp(const std::vector<uint8_t>& rgb, int w, int h) {
  // BMP rows are padded to a multiple of four bytes: w = 5 gives 15 pixel bytes and a stride of
  // 16, while w = 4000 gives 12000 with no padding.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  // 54 is the 14-byte file header plus the 40-byte info header. The zero fill also supplies the
  // row padding and the compression field, where 0 means uncompressed.
  std::vector<uint8_t> f(54 + stride * h, 0);
  // Stores the value low byte first, as BMP requires, whatever the host's byte order.
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; i++) f[at + i] = uint8_t(v >> (8 * i)); };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  // A positive height declares bottom-up rows, so it must agree with the flipped row index below.
  put32(22, static_cast<uint32_t>(h));
  f[26] = 1;
  f[28] = 24;
  for (int y = 0; y < h; y++) {
    uint8_t* row = &f[54 + stride * (h - 1 - y)];
    const uint8_t* src = &rgb[static_cast<size_t>(y) * w * 3];
    for (int x = 0; x < w; x++) {
      // BMP keeps pixels as blue, green, red, so the outer two bytes swap places.
      row[3 * x] = src[3 * x + 2];
      row[3 * x + 1] = src[3 * x + 1];
      row[3 * x + 2] = src[3 * x];
    }
  }
  return f;
}

// Returns the shortest run in seconds, since interference from the machine only adds time. The
// first failing run ends the measurement with -1.
template <class F>
double best_of(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; i++) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!f()) return -1;
    best = std::min(best, bench::seconds_since(t0));
  }
  return best;
}

// The timing covers creating and destroying the decode info as well as decoding. `out` must
// already hold w * h pixels of `format`, as it is not resized here.
bool ours(std::vector<uint8_t>& file, int32_t format, int w, int h, std::vector<uint8_t>* out) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, file.data(), static_cast<int32_t>(file.size()),
                                            format, 0);
  if (!d) return false;
  const int32_t r = ZAVROTELVI_DecodeBMP(d, out->data(), w, h);
  ZAVROTELV_DestroyDecInfo(d);
  return r == 1;
}

}  // namespace

int main() {
  const int W = 4000, H = 3000;
  std::vector<uint8_t> rgb;
  if (!bench::make_mosaic(W, H, 3, &rgb)) return 1;
  std::vector<uint8_t> file = make_bmp(rgb, W, H);
#if !HAVE_STB
  std::printf("bench_bmp: stb_image (libstb-dev) not installed\n");
  return 0;
#else
  // Sized for four channels at full size, so the RGB888 and shrunk decodes fit too.
  std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
  const int runs = 5;
  std::printf("BMP decode, %dx%d 24-bit from memory, best of %d\n", W, H, runs);
  for (int channels : {3, 4}) {
    const int32_t format = channels == 3 ? TELV_COLOR_RGB888 : TELV_COLOR_RGBA8888;
    // Leaves the last decoded image in `out`, which the comparison below reads before anything
    // overwrites it.
    const double tOurs = best_of(runs, [&] { return ours(file, format, W, H, &out); });
    // Same pixels as stb_image?
    int sw = 0, sh = 0, sc = 0;
    // Passing `channels` makes stb_image convert to that many, so both outputs have the same
    // layout.
    stbi_uc* ref = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &sw, &sh, &sc, channels);
    const bool same = ref && sw == W && sh == H &&
                      std::memcmp(ref, out.data(), static_cast<size_t>(W) * H * channels) == 0;
    stbi_image_free(ref);
    const double tStb = best_of(runs, [&] {
      int w, h, c;
      stbi_uc* p = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &c, channels);
      const bool ok = p != nullptr;
      stbi_image_free(p);
      return ok;
    });
    // Time of stb_image over ours: above 1 means ours is faster.
    std::printf("  %s: ours %.1f ms, stb_image %.1f ms, speed ratio %.2fx%s\n", channels == 3 ? "RGB888  " : "RGBA8888",
                1e3 * tOurs, 1e3 * tStb, tStb / tOurs, same ? "" : "  (PIXELS DIFFER)");
  }
  // Shrinking while decoding (stb_image has no such call: its full decode is
  // the reference cost).
  const double tShrink = best_of(runs, [&] { return ours(file, TELV_COLOR_RGB888, W / 2, H / 2, &out); });
  std::printf("  RGB888 shrunk to %dx%d: ours %.1f ms\n", W / 2, H / 2, 1e3 * tShrink);
  return 0;
#endif
}
