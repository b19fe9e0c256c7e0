// Full-size single-thread PNG decode to RGBA8888 of the large corpus PNGs:
// ZAVROTELVI_DecodePNG against libpng's simplified reader and, when built
// with it, libspng, on the same bytes in memory. Prints times and ratios.
#include <png.h>
#if defined(PELM_HAVE_SPNG)
#include <spng.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "pelm_png.h"

namespace {

// Each decoder runs this often and its fastest run counts, which keeps the noise of other
// processes out.
constexpr int kRuns = 5;

// Seconds from an arbitrary start of a clock that never goes back, so only differences between two
// calls mean anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The length comes from seeking to the end. False means that the file could not be opened or was
// read short.
bool read_all(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  out->resize(static_cast<size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  bool ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

// A complete decode from the raw bytes, setup and teardown included, as in the peers. Unlike them
// it does not resize out, which must already hold w * h * 4 bytes.
bool ours(std::vector<uint8_t>& png, int w, int h, std::vector<uint8_t>* out) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(1, png.data(), static_cast<int32_t>(png.size()), TELV_COLOR_RGBA8888, 0);
  if (!d) return false;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  bool ok = ZAVROTELVI_DecodePNG(d, out->data(), w, h) == 1;
  ZAVROTELV_DestroyDecInfo(d);
  return ok;
}

bool with_libpng(const std::vector<uint8_t>& png, std::vector<uint8_t>* out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  // The simplified reader checks this field first, so it must be set before the begin call.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return false;
  // The begin call fills in the file's own format. Overwriting it here requests the conversion to
  // RGBA, and PNG_IMAGE_SIZE depends on it, so it must come before the resize.
  img.format = PNG_FORMAT_RGBA;
  out->resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out->data(), 0, nullptr) != 0;
}

#if defined(PELM_HAVE_SPNG)
bool with_spng(const std::vector<uint8_t>& png, std::vector<uint8_t>* out) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return false;
  size_t n = 0;
  // The decoded size can only be asked for once the buffer is set; && keeps that order and stops
  // at the first error. The context is freed on success and failure alike.
  bool ok = spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n) == 0;
  if (ok) {
    out->resize(n);
    ok = spng_decode_image(ctx, out->data(), n, SPNG_FMT_RGBA8, 0) == 0;
  }
  spng_ctx_free(ctx);
  return ok;
}
#endif

// Gives the shortest time in seconds, or -1 at the first run that returns false.
template <typename F>
double best_of(F f) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    double t0 = now();
    if (!f()) return -1;
    double t = now() - t0;
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main() {
  const char* names[] = {"artificial.png", "flower_foveon.png"};
  for (const char* name : names) {
    std::vector<uint8_t> png;
    const std::string path = std::string(PELM_CORPUS_DIR) + "/large/" + name;
    if (!read_all(path, &png)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::vector<uint8_t> ref;
    // This untimed decode proves that the file is a readable PNG before its header bytes are used
    // below, and it sizes ref so that the timed runs need not grow it.
    if (!with_libpng(png, &ref)) return 1;
    // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
    // so the width begins at byte 16 and the height at 20, highest byte first. Bytes 00 00 0F A0
    // would give 15 * 256 + 160 = 4000.
    const int w = static_cast<int>((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19]);
    const int h = static_cast<int>((png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23]);
    std::vector<uint8_t> mine(static_cast<size_t>(w) * h * 4);
    const double tOurs = best_of([&] { return ours(png, w, h, &mine); });
    const double tPng = best_of([&] { return with_libpng(png, &ref); });
    // The pixels compared are those of the last run. Both buffers are packed RGBA without row
    // padding, so a plain == is enough.
    std::printf("%-18s %dx%d  ours %.1f ms  libpng %.1f ms  ratio libpng/ours %.2f%s\n", name, w, h, tOurs * 1e3,
                tPng * 1e3, tPng / tOurs, mine == ref ? "" : "  (PIXELS DIFFER)");
#if defined(PELM_HAVE_SPNG)
    // Starts empty, so the first run also pays for its allocation; the later ones reuse it, and
    // the best time leaves that cost out.
    std::vector<uint8_t> sp;
    const double tSpng = best_of([&] { return with_spng(png, &sp); });
    std::printf("%-18s %dx%d  ours %.1f ms  libspng %.1f ms  ratio libspng/ours %.2f%s\n", name, w, h, tOurs * 1e3,
                tSpng * 1e3, tSpng / tOurs, mine == sp ? "" : "  (PIXELS DIFFER)");
#endif
  }
  return 0;
}
