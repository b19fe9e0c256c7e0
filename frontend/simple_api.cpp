// The one-call JPEG interface: image facts, decodes through the parallel
// decode entry with an optional EXIF turn, and strip-parallel encodes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelm_decinfo.h"
#include "pelm_encode_api.h"
#include "pelm_exif.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "pelm_simple.h"
#include "frontend/simple_internal.h"
#include "pelm/driver/transform.h"

namespace {

uint32_t Turn(uint8_t* out, int32_t w, int32_t h, TELV_ColorFormat f, int32_t quarterTurns);
bool Mirror(uint8_t* out, int32_t w, int32_t h, TELV_ColorFormat f);

// Output formats a JPEG decode writes pixels in.
bool DecodeWrites(int32_t f) {
  // Takes the caller's plain number, so a format can be refused before it is cast to
  // TELV_ColorFormat and before any decoder info is made.
  switch (f) {
    case TELV_COLOR_RGB888: case TELV_COLOR_I420: case TELV_COLOR_YUV422P: case TELV_COLOR_GRAY8:
    case TELV_COLOR_ARGB8888: case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888: case TELV_COLOR_YUV440P:
    case TELV_COLOR_YUV444P: case TELV_COLOR_DCT: case TELV_COLOR_YUYV: case TELV_COLOR_NV21:
    case TELV_COLOR_NV12: case TELV_COLOR_CMYK: case TELV_COLOR_YCCK:
      return true;
    default:
      return false;
  }
}

// Either pointer may be null. The sizes are stored before the type is looked at, so a result of 0
// (not a JPEG) can still have changed them.
int32_t ImageInfo(TELV_DecInfo* d, int32_t* width, int32_t* height) {
  TELV_ImageInfo info;
  const TELV_ImageType type = ZAVROTELV_Parser(d, &info);
  if (width) *width = info.width;
  if (height) *height = info.height;
  return type == TELV_IMAGE_JPEG ? 1 : 0;
}

// Steps 5 to 10 of a decode over a made decoder info.
int32_t DecodeWith(TELV_DecInfo* d, uint8_t* output, int32_t colorFormat, int32_t scale, ZjpgDecodeOptions* opt) {
  // Takes over d: it is destroyed on the single way out, so the callers must not touch it
  // afterwards. They also guarantee scale >= 1, which the divisions below rely on.
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  // The division drops the remainder: a width of 1001 at scale 2 gives 500.
  int32_t width = static_cast<int32_t>(static_cast<uint32_t>(info.width) / static_cast<uint32_t>(scale));
  int32_t height = static_cast<int32_t>(static_cast<uint32_t>(info.height) / static_cast<uint32_t>(scale));
  uint32_t orientation = 0;
  // Orientation stays 0 unless the flag is set and EXIF info could be made. The value is copied
  // out because the info is destroyed at once.
  if (opt && (opt->flags & ZJPG_FLAG_EXIF_ORIENT)) {
    TELVJ_ExifInfo* exif = TELVJ_CreatExifInfo(d);
    if (exif) {
      orientation = exif->orientation;
      TELVJ_DestroyExifInfo(exif);
    }
  }
  const int32_t result = ZAVROTELV_PDecodeJPEG(d, output, width, height, scale);
  const int32_t error = gZAVROTELV_Error;
  const PelmTransformCode code = pelm_transform_from_exif(static_cast<int32_t>(orientation));
  if (result && code != PELM_TRANSFORM_NONE) {
    // Upright: the turn, then (mirrored orientations) a left-right mirror
    // of the turned buffer; a turn that fails leaves the buffer as decoded.
    const TELV_ColorFormat f = static_cast<TELV_ColorFormat>(colorFormat);
    // Bits 2 and 3 of the code hold the number of clockwise quarter turns: a code of 12 gives (12
    // >> 2) & 3 = 3.
    const int32_t turns = static_cast<int32_t>((code >> 2) & 3u);
    // Zero turns counts as turned, so that an orientation that is only mirrored still reaches
    // Mirror.
    const bool turned = turns == 0 || Turn(output, width, height, f, turns) != 0;
    // An odd number of quarter turns swaps the sides: 640x480 becomes 480x640. This has to come
    // before Mirror, which steps through the buffer by the new row length, and before the sizes
    // are reported.
    if (turned && (turns & 1)) {
      const int32_t t = width;
      width = height;
      height = t;
    }
    if (turned && (code & PELM_TRANSFORM_FLIP_H)) Mirror(output, width, height, f);
  }
  if (opt) {
    // The size reported is the one after scaling and turning. It is written for a failed decode
    // too, then without any swap, so the result must be checked first.
    opt->width = width;
    opt->height = height;
  }
  // Released and cleared before the decoder info goes, so that the destroy call does not meet a
  // stale pointer.
  if (d->userBuffer) {
    std::free(d->userBuffer);
    d->userBuffer = nullptr;
  }
  ZAVROTELV_DestroyDecInfo(d);
  // The decode's reason outlives the clean-up.
  gZAVROTELV_Error = error;
  return result;
}

int32_t DecodeFile(const char* path, uint8_t* output, int32_t colorFormat, int32_t scale, ZjpgDecodeOptions* opt) {
  // Cleared first, so that a reason left by an earlier call is not taken for this one's.
  gZAVROTELV_Error = TELV_ERR_NONE;
  if (!path || !output || !DecodeWrites(colorFormat)) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  if (scale < 1) scale = 1;
  // Opens and closes the file once just to measure it; a missing or an empty file ends here,
  // before a decoder info is made.
  if (ZjpgGetFileSize(path) < 1) {
    gZAVROTELV_Error = TELV_ERR_FILE_OPEN;
    return 0;
  }
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0,
                                            static_cast<TELV_ColorFormat>(colorFormat), 0);
  if (!d) return 0;
  return DecodeWith(d, output, colorFormat, scale, opt);
}

int32_t DecodeBuffer(const uint8_t* buffer, uint8_t* output, int32_t size, int32_t colorFormat, int32_t scale,
                     ZjpgDecodeOptions* opt) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  // Memory input carries no length of its own, so size must be positive here, while a path is
  // passed on with size 0.
  if (!buffer || !output || size <= 0 || !DecodeWrites(colorFormat)) {
    gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  if (scale < 1) scale = 1;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(buffer), size,
                                            static_cast<TELV_ColorFormat>(colorFormat), 0);
  if (!d) return 0;
  return DecodeWith(d, output, colorFormat, scale, opt);
}

// The buffer rotations do not take grey planes; the EXIF turn of a grey
// decode is done here.
uint32_t Turn(uint8_t* out, int32_t w, int32_t h, TELV_ColorFormat f, int32_t quarterTurns) {
  if (f == TELV_COLOR_GRAY8) return TELV_TurnGreyPlane(out, w, h, quarterTurns);
  // DecodeWith calls this with 1 to 3 only; 2 falls through to the half turn at the end.
  if (quarterTurns == 1) return TELVJ_RotateImage90(out, w, h, f);
  if (quarterTurns == 3) return TELVJ_RotateImage270(out, w, h, f);
  return TELVJ_RotateImage180(out, w, h, f);
}

// Reverses each row of a w x h plane of unit-byte samples in place.
void MirrorPlane(uint8_t* p, size_t w, size_t h, size_t unit) {
  for (size_t y = 0; y < h; ++y) {
    uint8_t* row = p + y * w * unit;
    // The two indexes close in on each other: with w = 5 columns 0-4 and 1-3 swap and column 2
    // stays. w must be at least 1, since w - 1 would wrap round in size_t; Mirror checks that.
    for (size_t a = 0, b = w - 1; a < b; ++a, --b)
      for (size_t k = 0; k < unit; ++k) {
        // All bytes of a sample move together, so the channel order inside a pixel is kept.
        const uint8_t t = row[a * unit + k];
        row[a * unit + k] = row[b * unit + k];
        row[b * unit + k] = t;
      }
  }
}

// Left-right mirror of a decoded buffer in place, for the formats Turn
// takes; false (nothing changed) for the others.
bool Mirror(uint8_t* out, int32_t width, int32_t height, TELV_ColorFormat f) {
  if (!out || width <= 0 || height <= 0) return false;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // Chroma sides round up, so odd sizes keep their last column and row: 5x3 luma has 3x2 chroma.
  const size_t cw = (w + 1) >> 1, ch = (h + 1) >> 1;
  switch (f) {
    case TELV_COLOR_RGB888: MirrorPlane(out, w, h, 3); return true;
    case TELV_COLOR_ARGB8888: case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888: MirrorPlane(out, w, h, 4); return true;
    case TELV_COLOR_GRAY8: MirrorPlane(out, w, h, 1); return true;
    // For 5x3 the planes start at bytes 0, 15 and 21 and end at 27.
    case TELV_COLOR_I420:
      MirrorPlane(out, w, h, 1);
      MirrorPlane(out + w * h, cw, ch, 1);
      MirrorPlane(out + w * h + cw * ch, cw, ch, 1);
      return true;
    // The interleaved chroma pair is moved as one 2-byte unit, so its order survives and both
    // formats share this case.
    case TELV_COLOR_NV21: case TELV_COLOR_NV12:
      MirrorPlane(out, w, h, 1);
      MirrorPlane(out + w * h, cw, ch, 2);
      return true;
    default:
      return false;
  }
}

RawInfo MakeRaw(uint8_t* pixels, int32_t width, int32_t height, int32_t colorFormat) {
  RawInfo raw;
  // Zeroes every field not set below. The pixels are only pointed to, so they must stay valid
  // until the encode returns.
  std::memset(&raw, 0, sizeof(raw));
  raw.width = width;
  raw.height = height;
  raw.pixels = pixels;
  raw.colorFormat = static_cast<uint32_t>(colorFormat);
  return raw;
}

}  // namespace

// Turns through a second plane, because for 1 and 3 the rows become h long and source and target
// places overlap. On 0 the plane is unchanged; after 1, a caller that asked for an odd count must
// swap width and height itself.
uint32_t TELV_TurnGreyPlane(uint8_t* plane, int32_t width, int32_t height, int32_t quarterTurns) {
  if (!plane || width <= 0 || height <= 0 || quarterTurns < 1 || quarterTurns > 3) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  uint8_t* tmp = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(w * h));
  if (!tmp) return 0;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      size_t at;
      // Clockwise: in a 3x2 plane the top left sample goes to 0 * 2 + 1 = 1, the top right of the
      // 2x3 result. With 3 turns it goes to 2 * 2 + 0 = 4, the bottom left.
      if (quarterTurns == 1) at = x * h + (h - 1 - y);
      else if (quarterTurns == 2) at = (h - 1 - y) * w + (w - 1 - x);
      else at = (w - 1 - x) * h + y;
      tmp[at] = plane[y * w + x];
    }
  std::memcpy(plane, tmp, w * h);
  ZAVROTELV_OsFree(tmp);
  return 1;
}

extern "C" {

int32_t ZjpgGetFileSize(const char* path) {
  if (!path) return 0;
  // Through the OS layer: it never blocks on a FIFO and takes regular files only.
  FILE* f = ZAVROTELV_OsFopen(path, "rb");
  if (!f) return 0;
  // Stays -1 when the seek fails, which ends as 0. A result of 0 therefore stands for an empty
  // file as well as for one that could not be opened or measured.
  long size = -1;
  if (ZAVROTELV_OsFseek(f, 0, SEEK_END) == 0) size = ZAVROTELV_OsFtell(f);
  ZAVROTELV_OsFclose(f);
  if (size < 0) return 0;
  // Longer files are reported as the largest int32_t instead of wrapping to a negative number.
  return size > 0x7FFFFFFFL ? 0x7FFFFFFF : static_cast<int32_t>(size);
}

int32_t ZjpgGetImageInfoFromFile(const char* path, int32_t reserved1, int32_t reserved2, int32_t* width,
                                 int32_t* height) {
  (void)reserved1;
  (void)reserved2;
  if (!path) return 0;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_RGBA8888, 0);
  if (!d) return 0;
  const int32_t r = ImageInfo(d, width, height);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

int32_t ZjpgGetImageInfoFromBuffer(const uint8_t* base, int32_t offset, int32_t size, int32_t* width,
                                   int32_t* height) {
  // size counts from base, not from offset: offset 100 with size 1000 leaves 900 bytes to parse.
  // An offset equal to size leaves nothing and is refused.
  if (!base || offset < 0 || size <= 0 || offset >= size) return 0;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(base + offset), size - offset,
                                            TELV_COLOR_RGBA8888, 0);
  if (!d) return 0;
  const int32_t r = ImageInfo(d, width, height);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

int32_t ZjpgDecodeFile(const char* path, uint8_t* output, int32_t reserved, int32_t colorFormat, int32_t scale) {
  (void)reserved;
  // Without options there is no EXIF turn and the final size is not reported. No length is passed
  // for output, so the caller must provide room for the whole scaled picture in the chosen format.
  return DecodeFile(path, output, colorFormat, scale, nullptr);
}

int32_t ZjpgDecodeFileOpt(const char* path, uint8_t* output, int32_t reserved, int32_t colorFormat, int32_t scale,
                          ZjpgDecodeOptions* options) {
  (void)reserved;
  return DecodeFile(path, output, colorFormat, scale, options);
}

int32_t ZjpgDecodeBuffer(const uint8_t* buffer, uint8_t* output, int32_t size, int32_t colorFormat,
                         int32_t scale) {
  return DecodeBuffer(buffer, output, size, colorFormat, scale, nullptr);
}

int32_t ZjpgDecodeBufferOpt(const uint8_t* buffer, uint8_t* output, int32_t size, int32_t colorFormat,
                            int32_t scale, ZjpgDecodeOptions* options) {
  // options may be null, which makes this the same as ZjpgDecodeBuffer.
  return DecodeBuffer(buffer, output, size, colorFormat, scale, options);
}

int32_t ZjpgEncodeToFile(const char* path, uint8_t* pixels, int32_t width, int32_t height, int32_t colorFormat,
                         int32_t quality) {
  // Nothing is checked here; the arguments go to the encoder as given and its result is returned
  // unchanged.
  RawInfo raw = MakeRaw(pixels, width, height, colorFormat);
  return ZAVROTELV_PEncodeJpegToFile(&raw, path, quality);
}

int32_t ZjpgEncodeToBuffer(uint8_t** buffer, int32_t* size, uint8_t* pixels, int32_t width, int32_t height,
                           int32_t colorFormat, int32_t quality) {
  RawInfo raw = MakeRaw(pixels, width, height, colorFormat);
  return ZAVROTELV_PEncodeJpegToBuffer(&raw, buffer, size, quality);
}

}  // extern "C"
