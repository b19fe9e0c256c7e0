// Prints what the library reports about each image file given: type, size,
// frames and, for JPEG, progressive flag, restart interval, sampling,
// components, blocks per MCU, the Adobe segment and the EXIF fields. With
// --out DIR it also decodes each JPEG upright (EXIF orientation applied) to
// DIR/NAME.ppm, at a quarter of the size to DIR/NAME-quarter.ppm, and
// re-encodes the full decode to DIR/NAME-q85.jpg; each BMP is decoded to
// DIR/NAME-bmp.ppm, each PNG to DIR/NAME.ppm and DIR/NAME-quarter.ppm;
// GIF and WBMP files are measured, not decoded.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelm_bmp.h"
#include "pelm_decinfo.h"
#include "pelm_exif.h"
#include "pelm_jpegdec.h"
#include "pelm_jpegenc.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_png.h"
#include "pelm_stream.h"
#include "pelm_types.h"
#include "tool_common.h"

namespace {

const char* type_name(TELV_ImageType t) {
  switch (t) {
    case TELV_IMAGE_JPEG: return "JPEG";
    case TELV_IMAGE_BMP: return "BMP";
    case TELV_IMAGE_PNG: return "PNG";
    case TELV_IMAGE_GIF: return "GIF";
    case TELV_IMAGE_WBMP: return "WBMP";
    case TELV_IMAGE_GIF_MULTI: return "GIF (animated)";
    // Covers TELV_IMAGE_UNKNOWN as well, though process() prints its own sentence for that type
    // and returns without calling this.
    default: return "not recognised";
  }
}

using tool::decoder_error_name;
using tool::encoder_error_name;

// Orientation of the EXIF record (1 when there is none).
int exif_orientation(const char* path, bool print) {
  TELVJ_ExifInfo* e = ZAVROTELV_CreateExifInfoFromFile(path);
  if (!e) return 1;
  // A stored orientation of 0 is returned as 1, so callers get a usable value, while the printout
  // below still shows the raw 0.
  int orientation = e->orientation ? e->orientation : 1;
  if (print) {
    std::printf("  EXIF: orientation %u", e->orientation);
    if (e->make) std::printf(", make \"%s\"", e->make);
    if (e->model) std::printf(", model \"%s\"", e->model);
    if (e->dateTime) std::printf(", date \"%s\"", e->dateTime);
    // The second number is the denominator, so a record that leaves it at zero prints no
    // resolution.
    if (e->xResolution[1]) std::printf(", resolution %u/%u", e->xResolution[0], e->xResolution[1]);
    if (e->pixelXDimension) std::printf(", pixels %u x %u", e->pixelXDimension, e->pixelYDimension);
    if (e->gps) std::printf(", GPS present");
    if (e->thumbnail.present)
      std::printf(", thumbnail %d bytes at %d", e->thumbnail.length, e->thumbnail.offset);
    std::printf("\n");
  }
  // The strings printed above belong to the record, so they are used before this; orientation was
  // copied out and outlives it.
  TELVJ_DestroyExifInfo(e);
  return orientation;
}

// kOk is zero and the callers test only for != kOk, so both kinds of failure become the same
// failed flag in process(). The split matters for the messages and for skipping the encode.
enum Outcome { kOk, kDecodeFailed, kWriteFailed };

// Writes a binary P6 file: a text header, then w * h * 3 bytes with no padding between rows, so
// the caller's pixels must be packed at exactly this width.
bool write_ppm(const std::string& path, const uint8_t* rgb, int w, int h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const size_t bytes = static_cast<size_t>(w) * h * 3;
  bool ok = std::fprintf(f, "P6\n%d %d\n255\n", w, h) > 0 && std::fwrite(rgb, 1, bytes, f) == bytes;
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // because buffered bytes may reach the disk only here, where a full disk would show up.
  return (std::fclose(f) == 0) && ok;
}

// Decodes the JPEG upright into RGB888 in a box of w x h (the unturned
// image's box: it is swapped for quarter turns), writes a PPM and, when
// encode_path is set, encodes the pixels again.
Outcome decode_to_ppm(const char* path, int w, int h, int orientation, const std::string& out,
                      const std::string& encode_path) {
  // Orientations 5 to 8 include a quarter turn, so a 4000 x 3000 image needs a 3000 x 4000 box.
  // Orientations 2 to 4 mirror the image or turn it by half and keep the box as it is.
  const bool quarter = orientation >= 5 && orientation <= 8;
  if (quarter) std::swap(w, h);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_RGB888, 0);
  if (!d) {
    std::printf("  decode of %s failed: error %d (%s)\n", path, gZAVROTELV_Error,
                decoder_error_name(gZAVROTELV_Error));
    return kDecodeFailed;
  }
  TELV_ImageInfo info;
  // Sized after the swap and before a PNG decode may replace w and h, so it covers the whole box:
  // 4000 x 3000 takes 36,000,000 bytes.
  const size_t bytes = static_cast<size_t>(w) * h * 3;
  uint8_t* pixels = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(bytes));
  Outcome result = kOk;
  // Starts the box black, so pixels a decoder leaves untouched have a defined value in the output.
  if (pixels) std::memset(pixels, 0, bytes);
  // Parsing comes before the options and the decode because both depend on the type found. When
  // the allocation failed the type stays unknown, no decoder is called, and the failure leaves
  // through the common reporting and cleanup below.
  const TELV_ImageType type = pixels ? ZAVROTELV_Parser(d, &info) : TELV_IMAGE_UNKNOWN;
  // JPEG decodes turn by the EXIF orientation into the turned box.
  if (type == TELV_IMAGE_JPEG) ZAVROTELV_SetDecOption(d, TELV_OPT_EXIF_ORIENT);
  // PNG decodes fit the image into the box and write the fitted size.
  if (type == TELV_IMAGE_PNG) ZAVROTELV_SetDecOption(d, TELV_OPT_FIT_EXACT);
  // Only a return of 1 counts as success; a type without a decoder here yields 0 and is reported
  // as a failed decode.
  const int decoded = type == TELV_IMAGE_JPEG  ? ZAVROTELV_DecodeJPEG(d, pixels, w, h)
                      : type == TELV_IMAGE_BMP ? ZAVROTELVI_DecodeBMP(d, pixels, w, h)
                      : type == TELV_IMAGE_PNG ? ZAVROTELVI_DecodePNG(d, pixels, w, h)
                                               : 0;
  // The fitted size may be smaller than the box, and write_ppm must use it as the row width. It is
  // read from d, so this has to happen before d is destroyed.
  if (decoded == 1 && type == TELV_IMAGE_PNG) {
    w = d->outputWidth;
    h = d->outputHeight;
  }
  if (decoded != 1) {
    std::printf("  decode to %dx%d failed: error %d (%s)\n", w, h, gZAVROTELV_Error,
                decoder_error_name(gZAVROTELV_Error));
    result = kDecodeFailed;
  } else if (!write_ppm(out, pixels, w, h)) {
    std::printf("  cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    result = kWriteFailed;
  } else {
    // The note appears for orientation 3 and for 5 to 8. The mirrored orientations 2 and 4 print
    // the size alone.
    std::printf("  wrote %s (%dx%d%s)\n", out.c_str(), w, h, quarter || orientation == 3 ? ", turned upright" : "");
  }
  ZAVROTELV_DestroyDecInfo(d);
  // Encoding uses the same pixels that went into the PPM and is tried only once that file is
  // written, so a failed decode or write also leaves out the JPEG.
  if (result == kOk && !encode_path.empty()) {
    RawInfo* raw = ZAVROTELV_CreateRawInfo(w, h, TELV_COLOR_RGB888);
    if (raw) {
      raw->pixels = pixels;  // handed over: DestroyRawInfo frees it
      // Clearing the local pointer keeps the free at the end from releasing the buffer a second
      // time. When no RawInfo could be created, pixels is still owned here and that free releases
      // it.
      pixels = nullptr;
    }
    if (!raw || !zel_enc_jpeg_to_file(raw, encode_path.c_str(), 85)) {
      std::printf("  encode to %s failed: error %u (%s)\n", encode_path.c_str(), debug_TelvCodecError,
                  encoder_error_name(debug_TelvCodecError));
      result = kWriteFailed;
    } else {
      std::printf("  encoded %s at quality 85\n", encode_path.c_str());
    }
    ZAVROTELV_DestroyRawInfo(raw);
  }
  ZAVROTELV_OsFree(pixels);
  return result;
}

// Takes what follows the last slash and cuts it at its last dot: "in/a.b.jpg" gives "a.b", "photo"
// stays whole, and ".jpg" gives an empty name.
std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// 0 when every step worked, else 1.
int process(const char* path, const char* out_dir) {
  // Checked before the library opens the file, so that an unreadable path is reported with its own
  // reason and not as a decoder error.
  const std::string why = tool::unreadable(path);
  if (!why.empty()) {
    std::printf("%s: cannot read: %s\n", path, why.c_str());
    return 1;
  }
  // This decoder only serves the parse, so its RGBA format reaches no pixels; decode_to_ppm opens
  // the file again for each output.
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_RGBA8888, 0);
  if (!d) {
    std::printf("%s: cannot open: error %d (%s)\n", path, gZAVROTELV_Error, decoder_error_name(gZAVROTELV_Error));
    return 1;
  }
  TELV_ImageInfo info;
  TELV_ImageType type = ZAVROTELV_Parser(d, &info);
  if (type == TELV_IMAGE_UNKNOWN) {
    std::printf("%s: not a JPEG, BMP, PNG, GIF or WBMP file the library reads", path);
    if (gZAVROTELV_Error != TELV_ERR_NONE)
      std::printf(" (error %d: %s)", gZAVROTELV_Error, decoder_error_name(gZAVROTELV_Error));
    std::printf(", file size %d\n", info.fileSize);
  } else {
    std::printf("%s: %s", path, type_name(type));
    std::printf(", %d x %d, file size %d, frames %d", info.width, info.height, info.fileSize, info.frameCount);
    if (type == TELV_IMAGE_JPEG) {
      std::printf(", progressive %d, restart interval %d, sampling %dx%d, components %d, blocks per MCU %d",
                  info.progressive, info.restartInterval, info.maxHSampling, info.maxVSampling,
                  info.componentCount, info.blocksPerMcu);
      std::printf(", Adobe %u (transform %u)", info.adobe, info.adobeTransform);
      if (info.pelmMarked) std::printf(", re-compressed by PelmJPEG");
    } else if (type == TELV_IMAGE_PNG) {
      std::printf(", interlace %d", info.progressive);
    }
    std::printf("\n");
  }
  // type and info are local copies, so the steps below can go on using them after the decoder is
  // gone.
  ZAVROTELV_DestroyDecInfo(d);
  if (type == TELV_IMAGE_UNKNOWN) return 1;
  int failed = 0;
  const bool decodable = type == TELV_IMAGE_JPEG || type == TELV_IMAGE_BMP || type == TELV_IMAGE_PNG;
  // A GIF or WBMP fails only when --out asked for a decode; without it, measuring the file counts
  // as success.
  if (!decodable && out_dir) {
    std::printf("  cannot decode %s files (the library measures them only); nothing written\n", type_name(type));
    failed = 1;
  }
  if (type == TELV_IMAGE_PNG && out_dir) {
    std::string stem = std::string(out_dir) + "/" + base_name(path);
    // The |= runs its right side whatever failed holds, so the quarter-size file is still
    // attempted after the full-size one failed.
    failed |= decode_to_ppm(path, info.width, info.height, 1, stem + ".ppm", "") != kOk;
    // Rounds up, so a width of 4001 gives 1001 and a width of 1 stays 1 instead of becoming 0.
    failed |= decode_to_ppm(path, (info.width + 3) / 4, (info.height + 3) / 4, 1, stem + "-quarter.ppm", "") != kOk;
  }
  if (type == TELV_IMAGE_BMP && out_dir)
    failed |= decode_to_ppm(path, info.width, info.height, 1, std::string(out_dir) + "/" + base_name(path) + "-bmp.ppm",
                            "") != kOk;
  if (type == TELV_IMAGE_JPEG) {
    // Called without --out too, because it also prints the EXIF line.
    int orientation = exif_orientation(path, true);
    if (out_dir) {
      std::string stem = std::string(out_dir) + "/" + base_name(path);
      failed |= decode_to_ppm(path, info.width, info.height, orientation, stem + ".ppm", stem + "-q85.jpg") != kOk;
      int qw = (info.width + 3) / 4, qh = (info.height + 3) / 4;
      // The box is passed unturned, as above: 4000 x 3000 gives 1000 x 750, which decode_to_ppm
      // swaps to 750 x 1000 for a quarter turn.
      failed |= decode_to_ppm(path, qw, qh, orientation, stem + "-quarter.ppm", "") != kOk;
    }
  }
  return failed;
}

// The stream is a parameter because --help prints to stdout, while a wrong command line prints to
// stderr and leaves stdout for results.
void usage(FILE* to, const char* argv0) {
  std::fprintf(to,
               "usage: %s [--out DIR] FILE...\n"
               "Prints the facts libpelmcore reports about each image file (JPEG, BMP, PNG, GIF,\n"
               "WBMP). With --out it decodes: each JPEG upright to DIR/NAME.ppm and, at a quarter\n"
               "of the size, DIR/NAME-quarter.ppm, and encodes it again to DIR/NAME-q85.jpg;\n"
               "each BMP to DIR/NAME-bmp.ppm; each PNG to DIR/NAME.ppm and DIR/NAME-quarter.ppm.\n"
               "GIF and WBMP files are measured, not decoded. Exits 1 when a file cannot be\n"
               "read, recognised, decoded or written, 2 on a wrong command line.\n",
               argv0);
}

}  // namespace

// Walks the arguments three times: to check the options, to count the files, and to process them.
// A mistake late in the line is thus reported before any file is read or written.
int main(int argc, char** argv) {
  int files = 0, failed = 0;
  const char* out_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout, argv[0]);
      return 0;
    }
    if (std::strcmp(argv[i], "--out") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: --out needs a directory\n", argv[0]);
        usage(stderr, argv[0]);
        return tool::kExitUsage;
      }
      // Skips the directory so it is not taken for an option or a file. The last --out wins and
      // applies to every file, including those named before it.
      out_dir = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      usage(stderr, argv[0]);
      return tool::kExitUsage;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) {
      ++i;
      continue;
    }
    ++files;
  }
  if (files == 0) {
    usage(stderr, argv[0]);
    return tool::kExitUsage;
  }
  if (out_dir) {
    // Tested once up front, so an unusable directory stops the run before the first decode.
    const std::string why = tool::unwritable_dir(out_dir);
    if (!why.empty()) {
      std::fprintf(stderr, "%s: cannot write into %s: %s\n", argv[0], out_dir, why.c_str());
      return tool::kExitFailed;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) {
      ++i;
      continue;
    }
    // A failing file does not stop the loop; the remaining ones are processed and the exit code
    // remembers the failure.
    failed |= process(argv[i], out_dir);
  }
  return failed ? tool::kExitFailed : tool::kExitOk;
}
