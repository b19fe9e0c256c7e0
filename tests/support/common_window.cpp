// Test helpers of window and region decoding (see window_util.h).
#include <cstring>

#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/pipe_util.h"
#include "support/window_util.h"

namespace pt {

// Decodes a JPEG, whole or limited to a window, into a buffer with guard bytes on both sides, and
// cuts the same window out of a whole decode's bytes so that the two can be compared. window_bytes
// sizes the decode buffer, taking format 4 as one plane of w * h bytes and leaving other formats
// to output_bytes. The last three functions write scan scripts to temporary files and return the
// option text that names them.
size_t window_bytes(int32_t f, int w, int h) {
  if (f == 4) return static_cast<size_t>(w) * h;
  return output_bytes(f, w, h);
}

WindowDecode window_decode(const Bytes& jpg, int32_t f, int W, int H, uint32_t options, int32_t mode,
                           const WindowRect* window) {
  WindowDecode r;
  Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(), static_cast<int32_t>(copy.size()), f,
                                            options);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  if (mode) ZAVROTELV_SetDecMode(d, mode);
  const bool turned = (options & 4u) != 0;
  // Option bit 4 swaps the sides of a whole picture, so 64 x 48 gives 48 x 64; a window's own size
  // is taken as given.
  r.w = window ? window->w : (turned ? H : W);
  r.h = window ? window->h : (turned ? W : H);
  if (window) {
    d->partial = 1;
    d->partialX = window->x;
    d->partialFirstRow = window->y;
    d->partialWidth = window->w;
    d->partialRows = window->h;
  }
  const size_t bytes = window_bytes(f, r.w, r.h);
  Bytes buf(bytes + 2 * kGuard, kGuardByte);
  // With a known fill, bytes the decoder leaves unwritten have the same value on each run.
  std::memset(buf.data() + kGuard, 0x5A, bytes);
  r.ok = ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, W, H);
  // Read before the destroy calls, so it holds what the decode left.
  r.error = gZAVROTELV_Error;
  for (size_t i = 0; i < kGuard; ++i)
    if (buf[i] != kGuardByte || buf[kGuard + bytes + i] != kGuardByte) r.guards_ok = false;
  // Copied on failure too, so r.out has its full length whenever a decoder info was created.
  r.out.assign(buf.begin() + kGuard, buf.begin() + kGuard + static_cast<long>(bytes));
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

namespace {

// Copies the rows y0.. y0 + rows - 1 of a plane (row length `stride`),
// bytes x0 .. x0 + n - 1 of each, to `out`.
void CutPlane(const uint8_t* plane, size_t stride, size_t x0, size_t y0, size_t n, size_t rows, Bytes* out) {
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* p = plane + (y0 + y) * stride + x0;
    out->insert(out->end(), p, p + n);
  }
}

}  // namespace

Bytes window_crop(const Bytes& whole, int32_t f, int W, int H, const WindowRect& r) {
  Bytes out;
  const size_t w = W, h = H, x = r.x, y = r.y, ww = r.w, wh = r.h;
  // Chroma sizes round up while offsets round down: a window 5 wide at x = 3 takes 3 chroma
  // samples, starting at sample 1.
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2, wcw = (ww + 1) / 2, wch = (wh + 1) / 2;
  const uint8_t* P = whole.data();
  switch (f) {
    case 1: case 5: case 7: case 8: {
      const size_t bpp = f == 1 ? 3 : 4;
      CutPlane(P, w * bpp, x * bpp, y, ww * bpp, wh, &out);
      break;
    }
    case 4:
      CutPlane(P, w, x, y, ww, wh, &out);
      break;
    case 2:
      CutPlane(P, w, x, y, ww, wh, &out);
      CutPlane(P + w * h, cw, x / 2, y / 2, wcw, wch, &out);
      CutPlane(P + w * h + cw * ch, cw, x / 2, y / 2, wcw, wch, &out);
      break;
    case 3:
      CutPlane(P, w, x, y, ww, wh, &out);
      CutPlane(P + w * h, cw, x / 2, y, wcw, wh, &out);
      CutPlane(P + w * h + cw * h, cw, x / 2, y, wcw, wh, &out);
      break;
    case 14:
      CutPlane(P, w, x, y, ww, wh, &out);
      CutPlane(P + w * h, w, x, y / 2, ww, wch, &out);
      CutPlane(P + w * h + w * ch, w, x, y / 2, ww, wch, &out);
      break;
    case 15:
      for (size_t k = 0; k < 3; ++k) CutPlane(P + k * w * h, w, x, y, ww, wh, &out);
      break;
    case 17: {
      // Rows hold two bytes a pixel, padded to a multiple of 4: 5 pixels take (10 + 3) & ~3 = 12
      // bytes.
      const size_t row = (2 * w + 3) & ~size_t{3}, wrow = (2 * ww + 3) & ~size_t{3};
      for (size_t j = 0; j < wh; ++j) {
        const uint8_t* p = P + (y + j) * row + 2 * x;
        Bytes line(p, p + 2 * (ww & ~size_t{1}));
        if (ww & 1) {
          // An odd last pixel of the window fills its pair with itself.
          const size_t k = 2 * (ww - 1);
          line.insert(line.end(), {p[k], p[k + 1], p[k], p[k + 3]});
        }
        line.resize(wrow, 0x5A);
        out.insert(out.end(), line.begin(), line.end());
      }
      break;
    }
    case 18: case 19: {
      CutPlane(P, w, x, y, ww, wh, &out);
      // Interleaved chroma has two bytes for two pixels, so a row is the width rounded up to even
      // and x itself is the byte offset.
      const size_t crow = (w + 1) & ~size_t{1}, wcrow = (ww + 1) & ~size_t{1};
      for (size_t j = 0; j < wch; ++j) {
        const uint8_t* p = P + w * h + (y / 2 + j) * crow + x;
        out.insert(out.end(), p, p + wcrow);
      }
      break;
    }
    default:
      break;
  }
  return out;
}

// No scan mixes components. Component 0's AC values arrive in stages, first without their two low
// bits, then with one bit more in each refining scan.
std::string separate_dc_scans() {
  static const char kScript[] =
      "0: 0-0, 0, 1;\n1: 0-0, 0, 1;\n2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n"
      "1: 1-63, 0, 1;\n0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n0: 0-0, 1, 0;\n1: 0-0, 1, 0;\n"
      "2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n";
  const std::string path = tmp_path("separate_dc.scans");
  write_file(path, kScript, sizeof(kScript) - 1);
  return "-scans " + path;
}

std::string separate_sequential_scans() {
  static const char kScript[] = "0: 0-63, 0, 0;\n2: 0-63, 0, 0;\n1: 0-63, 0, 0;\n";
  const std::string path = tmp_path("separate_sequential.scans");
  write_file(path, kScript, sizeof(kScript) - 1);
  return "-scans " + path;
}

std::string two_component_first_scan() {
  static const char kScript[] =
      "0,1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n1: 1-63, 0, 0;\n0: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
  const std::string path = tmp_path("two_component_first.scans");
  write_file(path, kScript, sizeof(kScript) - 1);
  return "-scans " + path;
}

}  // namespace pt
