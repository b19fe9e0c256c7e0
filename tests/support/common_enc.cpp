// Encoder test helpers: format buffers, JPEG segment listing and encode wrappers.
#include "support/common_enc.h"

#include <cstdlib>
#include <cstring>

#include "pelm_encode_api.h"
#include "pelm_os.h"

namespace pt {

namespace {

// Prepares encoder input in each supported pixel layout, runs two encoder entry points into
// memory, and takes the resulting JPEG apart. enc_make_input packs RGB layouts directly; for the
// others it computes full-resolution Y, U and V and lets enc_planes_to_format reduce the chroma.
// The encode wrappers return a copy of the output, empty on failure. jpeg_segments walks the
// headers up to the scan, and the scan and restart helpers build on the position it reports.
uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

Bytes enc_planes_to_format(int w, int h, const std::vector<uint8_t>& y, const std::vector<uint8_t>& u,
                           const std::vector<uint8_t>& v, int fmt) {
  // Chroma sizes round up, so a width of 5 has 3 chroma columns.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  auto avg = [&](const std::vector<uint8_t>& p, int x0, int y0, int sx, int sy) {
    int s = 0, n = 0;
    for (int yy = y0; yy < y0 + sy && yy < h; yy++)
      for (int xx = x0; xx < x0 + sx && xx < w; xx++) {
        s += p[static_cast<size_t>(yy) * w + xx];
        n++;
      }
    // Adding n / 2 rounds halves up: 10, 10, 11 and 11 sum to 42, and (42 + 2) / 4 is 11.
    return static_cast<uint8_t>((s + n / 2) / n);
  };
  Bytes out;
  auto plane = [&](const std::vector<uint8_t>& p, int pw, int ph, int sx, int sy) {
    for (int yy = 0; yy < ph; yy++)
      for (int xx = 0; xx < pw; xx++) out.push_back(avg(p, xx * sx, yy * sy, sx, sy));
  };
  switch (fmt) {
    case TELV_COLOR_GRAY8: out = y; break;
    case TELV_COLOR_I420: out = y; plane(u, cw, ch, 2, 2); plane(v, cw, ch, 2, 2); break;
    case TELV_COLOR_YUV422P: out = y; plane(u, cw, h, 2, 1); plane(v, cw, h, 2, 1); break;
    case TELV_COLOR_YUV440P: out = y; plane(u, w, ch, 1, 2); plane(v, w, ch, 1, 2); break;
    case TELV_COLOR_YUV444P: out = y; out.insert(out.end(), u.begin(), u.end()); out.insert(out.end(), v.begin(), v.end()); break;
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12: {
      out = y;
      for (int yy = 0; yy < ch; yy++)
        for (int xx = 0; xx < cw; xx++) {
          const uint8_t uu = avg(u, 2 * xx, 2 * yy, 2, 2), vv = avg(v, 2 * xx, 2 * yy, 2, 2);
          out.push_back(fmt == TELV_COLOR_NV12 ? uu : vv);
          out.push_back(fmt == TELV_COLOR_NV12 ? vv : uu);
        }
      break;
    }
    case TELV_COLOR_YUYV: {
      // Rows are padded to a multiple of 4 bytes, so width 3 takes 8. Each group covers two
      // pixels, and an odd width leaves the second luma of its last group at 0.
      const int stride = (2 * w + 3) & ~3;
      out.assign(static_cast<size_t>(stride) * h, 0);
      for (int yy = 0; yy < h; yy++)
        for (int xx = 0; xx < w; xx += 2) {
          uint8_t* p = &out[static_cast<size_t>(yy) * stride + 2 * xx];
          p[0] = y[static_cast<size_t>(yy) * w + xx];
          p[1] = avg(u, xx, yy, 2, 1);
          p[2] = xx + 1 < w ? y[static_cast<size_t>(yy) * w + xx + 1] : 0;
          p[3] = avg(v, xx, yy, 2, 1);
        }
      break;
    }
    // An unknown format ends the test program at once rather than passing an empty buffer to an
    // encoder.
    default: abort();
  }
  return out;
}

Bytes enc_make_input(const Image& im, int fmt) {
  const int w = im.w, h = im.h;
  const size_t n = static_cast<size_t>(w) * h;
  // A one-channel image repeats its sample for red, green and blue.
  auto rgb = [&](size_t i, int c) { return im.c == 1 ? im.px[i] : im.px[3 * i + c]; };
  Bytes out;
  switch (fmt) {
    case TELV_COLOR_RGB888:
      for (size_t i = 0; i < n; i++) for (int c = 0; c < 3; c++) out.push_back(rgb(i, c));
      return out;
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888:
      for (size_t i = 0; i < n; i++) {
        // Alpha varies from pixel to pixel, wrapping at 256 (pixel 7 gets 259 - 256 = 3), so an
        // encoder that mistakes it for a colour gives visibly different output.
        const uint8_t r = rgb(i, 0), g = rgb(i, 1), b = rgb(i, 2), a = static_cast<uint8_t>(i * 37);
        if (fmt == TELV_COLOR_RGBA8888) out.insert(out.end(), {r, g, b, a});
        else if (fmt == TELV_COLOR_BGRA8888) out.insert(out.end(), {b, g, r, a});
        else out.insert(out.end(), {a, r, g, b});
      }
      return out;
    case TELV_COLOR_RGB565:
      for (size_t i = 0; i < n; i++) {
        const uint16_t p = static_cast<uint16_t>(((rgb(i, 0) >> 3) << 11) | ((rgb(i, 1) >> 2) << 5) | (rgb(i, 2) >> 3));
        out.push_back(static_cast<uint8_t>(p & 0xFF));
        out.push_back(static_cast<uint8_t>(p >> 8));
      }
      return out;
    default: break;
  }
  std::vector<uint8_t> y(n), u(n), v(n);
  for (size_t i = 0; i < n; i++) {
    const int r = rgb(i, 0), g = rgb(i, 1), b = rgb(i, 2);
    // 16-bit fixed point. The luma weights add up to 65536, so white stays 255. The chroma
    // constant is 128 * 65536 + 32767: greys give exactly 128, and the offset one below a half
    // keeps pure blue or red at 255 instead of 256.
    y[i] = clamp8((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    u[i] = clamp8((8421375 - 11059 * r - 21709 * g + 32768 * b) >> 16);
    v[i] = clamp8((8421375 + 32768 * r - 27439 * g - 5329 * b) >> 16);
  }
  return enc_planes_to_format(w, h, y, u, v, fmt);
}

RawInfo enc_raw(int w, int h, int fmt, Bytes* pixels) {
  RawInfo r;
  memset(&r, 0, sizeof r);
  r.width = w;
  r.height = h;
  r.colorFormat = static_cast<uint32_t>(fmt);
  // Only the pointer is stored, so the vector must outlive the RawInfo and must not be resized
  // while it is in use.
  r.pixels = pixels->data();
  return r;
}

Bytes enc_to_buffer(RawInfo* raw, int quality) {
  // Starts far too small for a JPEG, so the encoder has to enlarge it through the pointer and size
  // it is given. The buffer comes from malloc and is released with free, unlike the strip version,
  // which uses the library's own pair.
  uint8_t* buf = static_cast<uint8_t*>(malloc(16));
  int32_t size = 16;
  Bytes out;
  if (zel_enc_jpeg_to_buffer(raw, &buf, &size, quality) == 1) out.assign(buf, buf + size);
  free(buf);
  return out;
}

Bytes enc_strips_to_buffer(RawInfo* raw, int quality) {
  int32_t size = 4096;
  uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(size)));
  Bytes out;
  if (ZAVROTELV_PEncodeJpegToBuffer(raw, &buf, &size, quality)) out.assign(buf, buf + size);
  ZAVROTELV_OsFree(buf);
  return out;
}

std::vector<JpegSegment> jpeg_segments(const Bytes& jpg, size_t* scanStart) {
  std::vector<JpegSegment> segs;
  size_t i = 0;
  while (i + 1 < jpg.size()) {
    if (jpg[i] != 0xFF) break;
    JpegSegment s;
    s.marker = jpg[i + 1];
    s.offset = i;
    if (s.marker == 0xD8 || s.marker == 0xD9) {
      segs.push_back(s);
      i += 2;
      continue;
    }
    // A segment cut off before its length field ends the walk; the segments found so far are still
    // returned.
    if (i + 3 >= jpg.size()) break;
    s.length = (static_cast<size_t>(jpg[i + 2]) << 8) | jpg[i + 3];
    segs.push_back(s);
    // The length includes its own two bytes but not the marker, so a segment at offset 2 with
    // length 16 is followed by one at 20.
    i += 2 + s.length;
    if (s.marker == 0xDA) {
      // Written only when a scan header is found, and it can lie beyond the end of a truncated
      // file.
      if (scanStart) *scanStart = i;
      break;
    }
  }
  return segs;
}

Bytes jpeg_scan_bytes(const Bytes& jpg) {
  size_t start = 0;
  jpeg_segments(jpg, &start);
  // Zero means that no scan header was found, since a real start lies after at least one marker.
  if (start == 0 || start > jpg.size()) return Bytes();
  return Bytes(jpg.begin() + static_cast<long>(start), jpg.end());
}

std::vector<int> jpeg_restart_markers(const Bytes& jpg) {
  const Bytes s = jpeg_scan_bytes(jpg);
  std::vector<int> out;
  for (size_t i = 0; i + 1 < s.size(); i++)
    if (s[i] == 0xFF && s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7) out.push_back(s[i + 1] - 0xD0);
  return out;
}

}  // namespace pt
