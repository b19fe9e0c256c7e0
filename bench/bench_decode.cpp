// Full-size single-thread decode, ZAVROTELV_DecodeJPEG against TurboJPEG's
// tjDecompress2 on the same bytes: a 12-megapixel mosaic of Kodak
// photographs encoded by cjpeg -quality 90. YCbCr 4:2:0, 4:2:2 and 4:4:4 to
// RGBA8888 through the merged fast writers (and, for comparison, through the
// converters with the fast path held off); a grey file to GRAY8; a CMYK
// file from ImageMagick to RGBA8888 (TurboJPEG to its CMYK pixels); 4:2:0 with
// a restart marker every MCU row.
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "jpegdec/output/output.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"

namespace {

constexpr int kTilesX = 5, kTilesY = 6;  // 5 x 768 by 6 x 512: 3840 x 3072
constexpr int kRuns = 5;

bool ReadPng(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  png_image img;
  std::memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr)) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return true;
}

// The mosaic, tiles cycling through the Kodak set, as a PPM file.
bool WriteMosaic(const std::string& ppm, int* W, int* H) {
  const int tw = 768, th = 512;
  *W = kTilesX * tw;
  *H = kTilesY * th;
  std::vector<uint8_t> px(static_cast<size_t>(*W) * *H * 3);
  int index = 1, loaded = 0;
  for (int ty = 0; ty < kTilesY; ++ty)
    for (int tx = 0; tx < kTilesX; ++tx) {
      std::vector<uint8_t> tile;
      int w = 0, h = 0;
      // Portrait photographs of the set are passed over.
      for (int tries = 0; tries < 24; ++tries, index = index % 24 + 1) {
        char name[64];
        std::snprintf(name, sizeof(name), "/kodak/kodim%02d.png", index);
        if (ReadPng(std::string(PELM_CORPUS_DIR) + name, &w, &h, &tile) && w == tw && h == th) break;
        tile.clear();
      }
      index = index % 24 + 1;
      if (tile.empty()) return false;
      ++loaded;
      for (int y = 0; y < th; ++y)
        std::memcpy(&px[((static_cast<size_t>(ty) * th + y) * *W + static_cast<size_t>(tx) * tw) * 3],
                    &tile[static_cast<size_t>(y) * tw * 3], static_cast<size_t>(tw) * 3);
    }
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", *W, *H);
  const bool ok = std::fwrite(px.data(), 1, px.size(), f) == px.size();
  std::fclose(f);
  return ok && loaded == kTilesX * kTilesY;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (n > 0) {
    b.resize(static_cast<size_t>(n));
    if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  }
  std::fclose(f);
  return b;
}

// The whole call sequence an application makes, one decode.
bool DecodeOurs(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, int W, int H, int32_t format) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), format, 0);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  int32_t ok = d && ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG ? ZAVROTELV_DecodeJPEG(d, out->data(), W, H) : 0;
  if (d) ZAVROTELV_DestroyDecInfo(d);
  return ok == 1;
}

// Ours with the merged fast writers held off (the converters).
bool DecodeOursConverters(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, int W, int H,
                          int32_t format) {
  gTELVJ_FastPathOff = 1;
  const bool ok = DecodeOurs(jpg, out, W, H, format);
  gTELVJ_FastPathOff = 0;
  return ok;
}

bool DecodeTurbo(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, int W, int H, int pf, int flags) {
  tjhandle tj = tjInitDecompress();
  int rc = tjDecompress2(tj, jpg.data(), static_cast<unsigned long>(jpg.size()), out->data(), W, 0, H, pf, flags);
  tjDestroy(tj);
  return rc == 0;
}

// Runs a tool over the mosaic into a file and reads it back.
std::vector<uint8_t> Make(const std::string& cmd, const std::string& path) {
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<uint8_t> b = ReadAll(path);
  std::remove(path.c_str());
  return b;
}

}  // namespace

int main() {
  // Per-process file names: two runs at the same time must not share them.
  const std::string dir = "/tmp";
  const std::string tag = std::to_string(static_cast<long>(getpid()));
  const std::string ppm = dir + "/pelm_bench_decode_" + tag + ".ppm";
  int W = 0, H = 0;
  if (!WriteMosaic(ppm, &W, &H)) {
    std::fprintf(stderr, "could not build the mosaic from %s/kodak\n", PELM_CORPUS_DIR);
    return 1;
  }
  const double mp = static_cast<double>(W) * H / 1e6;
  std::printf("full-size decode, %dx%d (%.1f MP), best of %d taking turns, single thread\n", W, H, mp, kRuns);
  bench::print_peer_mode();
  std::printf("tj: TurboJPEG default (fancy upsampling); tj-fast: TJFLAG_FASTUPSAMPLE, box upsampling like ours\n");
  std::printf("%-6s %-8s %10s %10s %10s %10s %9s %9s %9s\n", "file", "to", "ours MP/s", "conv MP/s", "tj MP/s",
              "tj-fast", "ours/tj", "ours/fast", "ours/conv");
  const std::string jpgPath = dir + "/pelm_bench_decode_" + tag + ".jpg";
  const struct {
    const char* name;
    const char* args;
  } samplings[] = {{"4:2:0", "-sample 2x2"},
                   {"4:2:2", "-sample 2x1"},
                   {"4:4:4", "-sample 1x1"},
                   {"420rst", "-sample 2x2 -restart 1"}};  // a marker every MCU row, as cameras write
  int status = 0;
  std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
  for (const auto& s : samplings) {
    std::vector<uint8_t> jpg =
        Make(std::string("cjpeg -quality 90 ") + s.args + " -outfile '" + jpgPath + "' '" + ppm + "'", jpgPath);
    if (jpg.empty()) {
      std::fprintf(stderr, "cjpeg failed\n");
      return 1;
    }
    // Ours, ours through the converters, TurboJPEG by default (fancy
    // upsampling) and with TJFLAG_FASTUPSAMPLE (box upsampling, as ours),
    // taking turns.
    const std::vector<double> t = bench::best_alternating(
        kRuns, {[&] { return DecodeOurs(jpg, &out, W, H, TELV_COLOR_RGBA8888); },
                [&] { return DecodeOursConverters(jpg, &out, W, H, TELV_COLOR_RGBA8888); },
                [&] { return DecodeTurbo(jpg, &out, W, H, TJPF_RGBA, 0); },
                [&] { return DecodeTurbo(jpg, &out, W, H, TJPF_RGBA, TJFLAG_FASTUPSAMPLE); }});
    const double ours = t[0], conv = t[1], tj = t[2], tjFast = t[3];
    if (ours <= 0 || conv <= 0 || tj <= 0 || tjFast <= 0) {
      std::printf("%-6s decode failed (ours %.3f s, tj %.3f s)\n", s.name, ours, tj);
      status = 1;
      continue;
    }
    std::printf("%-6s %-8s %10.1f %10.1f %10.1f %10.1f %9.2f %9.2f %9.2f\n", s.name, "RGBA8888", mp / ours,
                mp / conv, mp / tj, mp / tjFast, tj / ours, tjFast / ours, conv / ours);
  }
  // Grey and CMYK files: no fast path and no fast upsampling to compare.
  const struct {
    const char* name;
    const char* to;
    std::string cmd;
    int32_t format;
    int tjFormat;
  } others[] = {
      {"grey", "GRAY8", "cjpeg -quality 90 -grayscale -outfile '" + jpgPath + "' '" + ppm + "'", TELV_COLOR_GRAY8,
       TJPF_GRAY},
      {"CMYK", "RGBA8888", "convert '" + ppm + "' -quality 90 -colorspace cmyk '" + jpgPath + "'", TELV_COLOR_RGBA8888,
       TJPF_CMYK},
  };
  for (const auto& o : others) {
    std::vector<uint8_t> jpg = Make(o.cmd, jpgPath);
    if (jpg.empty()) {
      std::printf("%-6s could not be made\n", o.name);
      status = 1;
      continue;
    }
    const std::vector<double> t =
        bench::best_alternating(kRuns, {[&] { return DecodeOurs(jpg, &out, W, H, o.format); },
                                        [&] { return DecodeTurbo(jpg, &out, W, H, o.tjFormat, 0); }});
    const double ours = t[0], tj = t[1];
    if (ours <= 0 || tj <= 0) {
      std::printf("%-6s decode failed (ours %.3f s, tj %.3f s)\n", o.name, ours, tj);
      status = 1;
      continue;
    }
    std::printf("%-6s %-8s %10.1f %10s %10.1f %10s %9.2f %9s %9s\n", o.name, o.to, mp / ours, "-", mp / tj, "-",
                tj / ours, "-", "-");
  }
  std::remove(ppm.c_str());
  return status;
}
