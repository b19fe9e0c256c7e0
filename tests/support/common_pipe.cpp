// Test helpers of the decode pipeline (see pipe_util.h).
#include <cstdio>
#include <cstring>

#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/pipe_util.h"

namespace pt {

// Runs a JPEG through the public decode calls and reports the result, the pixels and whether the
// bytes around the output were touched. The size functions work out how large the output must be,
// and decode_jpeg or decode_jpeg_from opens the source. run_decode then parses, decodes between
// two guard zones and destroys the decoder, so its callers must not use d afterwards.
// rotate_packed turns packed pixels by quarter turns independently of the decoder.
size_t output_bytes(int32_t format, int w, int h) {
  const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  // Halved chroma rounds up. A 5x3 image in format 2 needs 15 + 2 * 3 * 2 = 27 bytes.
  const size_t cw = (W + 1) / 2, ch = (H + 1) / 2;
  switch (format) {
    case 1: return W * H * 3;
    case 5: case 7: case 8: return W * H * 4;
    case 2: return W * H + 2 * cw * ch;
    case 3: return W * H + 2 * cw * H;
    case 14: return W * H + 2 * W * ch;
    case 15: return 3 * W * H;
    // Each row is padded to a multiple of four bytes, so a width of 3 takes 8 bytes instead of 6.
    case 17: return ((2 * W + 3) & ~size_t{3}) * H;
    // Both chroma samples share a row, whose width is rounded up to even: at 5x3 this is 15 + 6 *
    // 2 = 27.
    case 18: case 19: return W * H + ((W + 1) & ~size_t{1}) * ch;
    default: return 0;
  }
}

size_t coefficient_bytes(const Bytes& jpg) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), 16, 0);
  if (!d) return 0;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  size_t n = 0;
  // The sampling factors become divisors below, so a zero in either one leaves the result at 0.
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && info.maxHSampling > 0 && info.maxVSampling > 0) {
    const size_t mw = 8 * static_cast<size_t>(info.maxHSampling), mh = 8 * static_cast<size_t>(info.maxVSampling);
    // Partial MCUs count as whole ones. A 17x16 image with 2x2 sampling and 6 blocks per MCU has 2
    // columns and 1 row, so 2 * 1 * 6 * 128 = 1536 bytes.
    const size_t cols = (static_cast<size_t>(info.width) + mw - 1) / mw;
    const size_t rows = (static_cast<size_t>(info.height) + mh - 1) / mh;
    n = cols * rows * static_cast<size_t>(info.blocksPerMcu) * 128;
  }
  ZAVROTELV_DestroyDecInfo(d);
  return n;
}

namespace {

struct CallbackSource {
  const Bytes* data;
  int32_t pos;
};

int32_t cb_read(void* ctx, void* dst, int32_t count) {
  CallbackSource* s = static_cast<CallbackSource*>(ctx);
  int32_t left = static_cast<int32_t>(s->data->size()) - s->pos;
  // The last read may be short, and at the end of the data or for a negative count the result is
  // 0.
  int32_t n = count < left ? count : left;
  if (n <= 0) return 0;
  std::memcpy(dst, s->data->data() + s->pos, static_cast<size_t>(n));
  s->pos += n;
  return n;
}

int32_t cb_skip(void* ctx, void*, int32_t count) {
  CallbackSource* s = static_cast<CallbackSource*>(ctx);
  // The position is clamped to both ends of the data, and the caller learns how far it really
  // moved.
  int64_t p = static_cast<int64_t>(s->pos) + count;
  if (p < 0) p = 0;
  if (p > static_cast<int64_t>(s->data->size())) p = static_cast<int64_t>(s->data->size());
  int32_t moved = static_cast<int32_t>(p - s->pos);
  s->pos = static_cast<int32_t>(p);
  return moved;
}

int32_t cb_reset(void* ctx, void*, int32_t) {
  static_cast<CallbackSource*>(ctx)->pos = 0;
  return 0;
}

DecodeResult run_decode(TELV_DecInfo* d, int w, int h, size_t bytes, uint8_t fill) {
  DecodeResult r;
  if (!d) {
    // -1 means no decoder could be created and -2 that the parser did not see a JPEG. In both
    // cases no output buffer is made.
    r.ok = -1;
    return r;
  }
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG) {
    r.ok = -2;
    ZAVROTELV_DestroyDecInfo(d);
    return r;
  }
  // The buffer holds a guard zone, the output and a second guard zone. The fill value shows which
  // output bytes the decoder left alone.
  std::vector<uint8_t> buf(bytes + 2 * kGuard, fill);
  std::memset(buf.data(), kGuardByte, kGuard);
  std::memset(buf.data() + kGuard + bytes, kGuardByte, kGuard);
  r.ok = ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, w, h);
  // The error and options are copied now because d is destroyed before the function returns.
  r.error = gZAVROTELV_Error;
  r.options = d->options;
  for (size_t i = 0; i < kGuard; ++i)
    if (buf[i] != kGuardByte || buf[kGuard + bytes + i] != kGuardByte) r.guards_ok = false;
  r.out.assign(buf.begin() + kGuard, buf.begin() + kGuard + static_cast<long>(bytes));
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

}  // namespace

DecodeResult decode_jpeg(const Bytes& jpg, int32_t format, int w, int h, uint32_t options, size_t bytes,
                         uint8_t fill) {
  // A size of 0 asks for the computed one. Coefficient output depends on the sampling in the file,
  // so format 16 has to parse the header first.
  if (bytes == 0) bytes = format == 16 ? coefficient_bytes(jpg) : output_bytes(format, w, h);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), format, options);
  return run_decode(d, w, h, bytes, fill);
}

DecodeResult decode_jpeg_from(Source src, const Bytes& jpg, int32_t format, int w, int h, uint32_t options) {
  const size_t bytes = output_bytes(format, w, h);
  switch (src) {
    case Source::kMemory:
      return decode_jpeg(jpg, format, w, h, options);
    case Source::kPath: {
      std::string path = tmp_path("pipe_src_path.jpg");
      write_file(path, jpg);
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0, format, options);
      DecodeResult r = run_decode(d, w, h, bytes, 0x5A);
      // The file may go only after run_decode, which does all the reading and destroys the
      // decoder.
      std::remove(path.c_str());
      return r;
    }
    case Source::kFile: {
      std::string path = tmp_path("pipe_src_file.jpg");
      write_file(path, jpg);
      FILE* f = std::fopen(path.c_str(), "rb");
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_FILE, f, 0, format, options);
      DecodeResult r = run_decode(d, w, h, bytes, 0x5A);
      if (f) std::fclose(f);
      std::remove(path.c_str());
      return r;
    }
    case Source::kCallbacks: {
      // The source lives on this stack frame, which is enough because run_decode ends all use of
      // it before returning.
      CallbackSource s{&jpg, 0};
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&s, static_cast<int32_t>(jpg.size()), cb_read, cb_skip,
                                                          cb_reset, format, options);
      return run_decode(d, w, h, bytes, 0x5A);
    }
  }
  return DecodeResult();
}

Bytes rotate_packed(const Bytes& in, int w, int h, int bpp, int q) {
  // Turns wrap around, also for negative values: 5 acts as 1 and -1 as 3.
  q &= 3;
  const int ow = (q & 1) ? h : w;
  Bytes out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int nx, ny;
      switch (q) {
        case 0: nx = x, ny = y; break;
        // One clockwise quarter turn. With w = 3 and h = 2, the top left pixel moves to x = 1, y =
        // 0, the top right of the 2-wide result.
        case 1: nx = h - 1 - y, ny = x; break;
        case 2: nx = w - 1 - x, ny = h - 1 - y; break;
        default: nx = y, ny = w - 1 - x; break;
      }
      std::memcpy(&out[(static_cast<size_t>(ny) * ow + nx) * bpp], &in[(static_cast<size_t>(y) * w + x) * bpp],
                  static_cast<size_t>(bpp));
    }
  return out;
}

}  // namespace pt
