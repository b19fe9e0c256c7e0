// Re-compresses JPEG, BMP or PNG files into smaller PelmJPEG files and
// prints, per file, the source and result sizes and the PSNR between the
// two decodes (RGB, by the library's own decoder).
//   pelm_make [--out DIR] [--width W] [--height H] FILE...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_make.h"
#include "pelm_parser.h"
#include "tool_common.h"

namespace {

void usage(FILE* to, const char* argv0) {
  std::fprintf(to,
               "usage: %s [--out DIR] [--width W] [--height H] FILE...\n"
               "Re-compresses each JPEG, BMP or PNG file into a smaller PelmJPEG file,\n"
               "DIR/NAME.pelm.jpg (DIR defaults to .), and prints the source and result sizes\n"
               "and the PSNR between their decodes. A result that would not be smaller keeps\n"
               "the source. BMP and PNG files are re-encoded only when --width or --height asks\n"
               "for a smaller size (the image is fitted into it); without one the source is\n"
               "copied to DIR/NAME.kept.bmp or .png. Exits 1 when a file fails, 2 on a wrong\n"
               "command line.\n",
               argv0);
}

// The parser's type of the file (TELV_IMAGE_UNKNOWN when it opens nothing;
// gZAVROTELV_Error then says why).
TELV_ImageType TypeOf(const std::string& path) {
  // The error is a global that outlives a call, so it is cleared here; otherwise MakeOne could
  // print the error of an earlier file next to this one.
  gZAVROTELV_Error = TELV_ERR_NONE;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0,
                                            TELV_COLOR_RGB888, 0);
  if (!d) return TELV_IMAGE_UNKNOWN;
  TELV_ImageInfo info;
  const TELV_ImageType t = ZAVROTELV_Parser(d, &info);
  ZAVROTELV_DestroyDecInfo(d);
  return t;
}

// RGB pixels of a JPEG file; empty when it does not decode.
std::vector<uint8_t> DecodeRgb(const std::string& path, int* w, int* h) {
  // An empty vector is the only sign of failure: *w and *h are already set when the decode itself
  // fails, and stay untouched when the file is not a JPEG.
  std::vector<uint8_t> px;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0,
                                            TELV_COLOR_RGB888, 0);
  if (!d) return px;
  TELV_ImageInfo info;
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG) {
    *w = info.width;
    *h = info.height;
    px.resize(static_cast<size_t>(info.width) * info.height * 3);
    // Drops whatever a failed decode left behind, so a partial picture never enters the PSNR.
    if (ZAVROTELV_DecodeJPEG(d, px.data(), info.width, info.height) != 1) px.clear();
  }
  // Takes d, so it must run before d is destroyed.
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return px;
}

// Bytes in the file, found by seeking to its end; -1 when it cannot be opened.
long FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// "in/a.b.png" gives "a.b": only the last extension goes, and the directory is dropped because the
// result is written under --out.
std::string BaseName(const std::string& p) {
  const size_t s = p.find_last_of('/');
  std::string b = s == std::string::npos ? p : p.substr(s + 1);
  const size_t dot = b.find_last_of('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

// A size option's value: a whole number from 0 up, else -1.
int SizeArg(const char* s) {
  // The end pointer rejects trailing text and the first test an empty string, so "640" gives 640
  // while "640px" and "" give -1. A number too large for long comes back as LONG_MAX and fails the
  // 65535 limit.
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  return (*s && *end == 0 && v >= 0 && v <= 65535) ? static_cast<int>(v) : -1;
}

// 0 when the file was written, else 1 (the reason printed).
int MakeOne(const std::string& src, const std::string& out, int width, int height) {
  const std::string name = BaseName(src);
  const std::string why = tool::unreadable(src.c_str());
  if (!why.empty()) {
    std::printf("%-28s failed: cannot read %s: %s\n", name.c_str(), src.c_str(), why.c_str());
    return 1;
  }
  const TELV_ImageType type = TypeOf(src);
  if (type != TELV_IMAGE_JPEG && type != TELV_IMAGE_BMP && type != TELV_IMAGE_PNG) {
    std::printf("%-28s failed: %s is %s", name.c_str(), src.c_str(), tool::not_decoded(type).c_str());
    // TypeOf cleared the error before opening the file, so anything set here comes from this file.
    if (gZAVROTELV_Error != TELV_ERR_NONE)
      std::printf(" (error %d: %s)", gZAVROTELV_Error, tool::decoder_error_name(gZAVROTELV_Error));
    std::printf("\n");
    return 1;
  }
  // BMP and PNG have no tables to improve on: without a size the driver
  // keeps the source, so the output is named by what it holds.
  const bool kept = type != TELV_IMAGE_JPEG && width == 0 && height == 0;
  // photo.bmp becomes photo.kept.bmp without a size and photo.pelm.jpg with --width or --height; a
  // JPEG source takes .pelm.jpg either way.
  const std::string dst =
      out + "/" + name + (kept ? (type == TELV_IMAGE_BMP ? ".kept.bmp" : ".kept.png") : ".pelm.jpg");
  // Both globals are cleared so that the failure branch can tell a decoder error from an encoder
  // error, and report a general reason when neither was set.
  gZAVROTELV_Error = TELV_ERR_NONE;
  debug_TelvCodecError = 0;
  // n is the size of the result in bytes; zero or less means failure.
  const int32_t n = ZvMakePelmJPEG(src.c_str(), dst.c_str(), width, height, PELM_LEVEL_DEFAULT);
  const long before = FileSize(src);
  if (n <= 0) {
    std::printf("%-28s failed: ", name.c_str());
    if (gZAVROTELV_Error != TELV_ERR_NONE)
      std::printf("decode: error %d (%s)\n", gZAVROTELV_Error, tool::decoder_error_name(gZAVROTELV_Error));
    else if (debug_TelvCodecError != 0)
      std::printf("encode: error %u (%s)\n", debug_TelvCodecError, tool::encoder_error_name(debug_TelvCodecError));
    else
      std::printf("%s does not decode or %s cannot be written\n", src.c_str(), dst.c_str());
    return 1;
  }
  // Returns before the comparison, since a copied source has no ratio or PSNR worth printing.
  if (kept) {
    std::printf("%-28s %10ld %10d kept: a %s has no quantisation tables to re-compress; copied to %s "
                "(--width or --height re-encodes it as PelmJPEG)\n",
                name.c_str(), before, n, type == TELV_IMAGE_BMP ? "BMP" : "PNG", dst.c_str());
    return 0;
  }
  int aw = 0, ah = 0, bw = 0, bh = 0;
  // Both files are decoded from disk, so the PSNR describes what was really written. DecodeRgb
  // reads JPEG only, so a re-encoded BMP or PNG shows "-".
  const std::vector<uint8_t> a = DecodeRgb(src, &aw, &ah), b = DecodeRgb(dst, &bw, &bh);
  std::string psnr = "-";
  // Equal sizes alone would let 200 x 300 pass for 300 x 200; with the widths equal too, the
  // heights must match. A resized result fails this test and keeps "-".
  if (!a.empty() && a.size() == b.size() && aw == bw) {
    double se = 0;
    for (size_t i = 0; i < a.size(); i++) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    char t[32];
    // Identical decodes would divide by zero below. Otherwise the value is 10 * log10(255 * 255 /
    // mean squared error), so a mean squared error of 1 gives 48.13 and one of 4 gives 42.11.
    if (se == 0) std::snprintf(t, sizeof t, "same");
    else std::snprintf(t, sizeof t, "%.2f", 10 * std::log10(255.0 * 255.0 * a.size() / se));
    psnr = t;
  }
  // The ratio is the result as a share of the source: 650,000 bytes from 1,000,000 prints 65.0%.
  std::printf("%-28s %10ld %10d %6.1f%% %8s\n", name.c_str(), before, n, 100.0 * n / before, psnr.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = ".";
  int width = 0, height = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout, argv[0]);
      return tool::kExitOk;
    }
    const bool valued = a == "--out" || a == "--width" || a == "--height";
    // Checked before either branch below advances i, so argv[++i] there always names a real
    // argument.
    if (valued && i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", argv[0], a.c_str());
      usage(stderr, argv[0]);
      return tool::kExitUsage;
    }
    if (a == "--out") {
      out = argv[++i];
    } else if (a == "--width" || a == "--height") {
      // 0 is accepted and means the same as leaving the option out, since both sizes start at 0.
      const int v = SizeArg(argv[++i]);
      if (v < 0) {
        std::fprintf(stderr, "%s: %s needs a whole number of pixels, not \"%s\"\n", argv[0], a.c_str(), argv[i]);
        usage(stderr, argv[0]);
        return tool::kExitUsage;
      }
      (a == "--width" ? width : height) = v;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not get here; it is collected as a file name.
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a.c_str());
      usage(stderr, argv[0]);
      return tool::kExitUsage;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    usage(stderr, argv[0]);
    return tool::kExitUsage;
  }
  const std::string why = tool::unwritable_dir(out.c_str());
  if (!why.empty()) {
    std::fprintf(stderr, "%s: cannot write into %s: %s\n", argv[0], out.c_str(), why.c_str());
    return tool::kExitFailed;
  }
  // The column widths match the row MakeOne prints, where %6.1f and the percent sign together fill
  // the 7 of "ratio".
  std::printf("%-28s %10s %10s %7s %8s\n", "source", "bytes", "result", "ratio", "PSNR");
  int status = tool::kExitOk;
  // Every file is tried, and one failure is enough to make the exit code kExitFailed.
  for (const std::string& src : files)
    if (MakeOne(src, out, width, height) != 0) status = tool::kExitFailed;
  return status;
}
