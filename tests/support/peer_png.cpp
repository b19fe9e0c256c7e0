// PNG fixtures by libpng and zlib, libpng's raw samples, and the test's own
// conversion and placement of them (see peer_png.h).
#include "support/peer_png.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

namespace pt {

// Makes PNG files, either through libpng from a PngSpec or chunk by chunk around a given zlib
// stream, and computes what a decoder should output for them. png_read_raw gets the unconverted
// samples from libpng, png_reference_rgba turns them into RGBA, and png_expected scales, rotates
// and places those pixels over a background, storing each through png_put_pixel. png_libpng_rgba
// is a second route to RGBA that uses libpng's own conversions. The libpng functions recover from
// errors through setjmp and then return false or an empty result.
int png_channels(int ct) { return ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1; }

void png_random_samples(PngSpec* s, uint32_t seed, int paletteSize) {
  Rng rng(seed * 2654435761u + 17);
  const int ch = png_channels(s->colorType);
  // Palette samples are indexes, so they stay below the palette size instead of using the full
  // range of the depth.
  const uint32_t range = s->colorType == 3 ? static_cast<uint32_t>(paletteSize) : (1u << s->depth);
  s->samples.resize(static_cast<size_t>(s->w) * s->h * ch);
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x)
      for (int c = 0; c < ch; ++c) {
        // Smooth gradients with noise, so every filter has work to do.
        uint32_t v = (rng.below(4) == 0) ? rng.below(range)
                                         : static_cast<uint32_t>((x * 7 + y * 5 + c * 40) % range);
        // Without noise, pixel (3, 2) of channel 1 gets 21 + 10 + 40 = 71, which at depth 4
        // becomes 71 % 16 = 7.
        s->samples[(static_cast<size_t>(y) * s->w + x) * ch + c] = static_cast<uint16_t>(v);
      }
}

namespace {

// The io pointer is the Bytes object that png_write handed to png_set_write_fn.
void write_cb(png_structp png, png_bytep data, png_size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void flush_cb(png_structp) {}

struct ReadSrc {
  const Bytes* b;
  size_t pos;
};
void read_cb(png_structp png, png_bytep data, png_size_t n) {
  ReadSrc* s = static_cast<ReadSrc*>(png_get_io_ptr(png));
  // png_error does not return but jumps to the caller's setjmp, so the copy below never runs past
  // the end of the file's bytes.
  if (s->pos + n > s->b->size()) png_error(png, "short");
  memcpy(data, s->b->data() + s->pos, n);
  s->pos += n;
}

}  // namespace

bool png_libpng_rgba(const Bytes& file, std::vector<uint8_t>* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Declared ahead of setjmp, so that a jump back does not leave their scope.
  std::vector<png_bytep> rows;
  ReadSrc src{&file, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, read_cb);
  png_read_info(png, info);
  // The transforms add up to four 8-bit channels for each colour type: palette and low-depth grey
  // are expanded, tRNS becomes alpha, 16-bit samples keep their high byte, grey is tripled, and
  // 0xFF fills in where there is no alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Lets png_read_image run all the passes of an interlaced file; it must be called before
  // png_read_update_info.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  out->assign(static_cast<size_t>(w) * h * 4, 0);
  for (png_uint_32 y = 0; y < h; ++y) rows.push_back(out->data() + static_cast<size_t>(y) * w * 4);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

Bytes png_write(const PngSpec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int ch = png_channels(s.colorType);
  // Samples below 8 bits are packed and the last byte is padded: 5 grey pixels at depth 2 are 10
  // bits, so 2 bytes.
  const size_t rowBytes = (static_cast<size_t>(s.w) * ch * s.depth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(s.h, std::vector<uint8_t>(rowBytes, 0));
  for (int y = 0; y < s.h; ++y) {
    uint8_t* r = rows[y].data();
    for (int i = 0; i < s.w * ch; ++i) {
      const uint32_t v = s.samples[static_cast<size_t>(y) * s.w * ch + i];
      if (s.depth == 16) {
        // PNG stores 16-bit samples with the high byte first.
        r[2 * i] = static_cast<uint8_t>(v >> 8);
        r[2 * i + 1] = static_cast<uint8_t>(v);
      } else if (s.depth == 8) {
        r[i] = static_cast<uint8_t>(v);
      } else {
        const int bit = i * s.depth;
        // The leftmost sample takes the highest bits. At depth 2, sample 1 has bit = 2 and is
        // shifted by 8 - 2 - 2 = 4, into bits 5 and 4. The OR relies on rows starting at zero and
        // on samples that fit the depth.
        r[bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> ptrs(s.h);
  for (int y = 0; y < s.h; ++y) ptrs[y] = rows[y].data();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, write_cb, flush_cb);
  png_set_IHDR(png, info, s.w, s.h, s.depth, s.colorType, s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s.colorType == 3) {
    std::vector<png_color> pal(s.palette.size() / 3);
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = {s.palette[3 * i], s.palette[3 * i + 1], s.palette[3 * i + 2]};
    png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    if (!s.trnsAlpha.empty())
      png_set_tRNS(png, info, s.trnsAlpha.data(), static_cast<int>(s.trnsAlpha.size()), nullptr);
  } else if (s.trnsKey) {
    png_color_16 k{};
    // Both gray and red take key[0]; libpng uses gray for grey images and the three colours for
    // RGB.
    k.gray = s.key[0];
    k.red = s.key[0];
    k.green = s.key[1];
    k.blue = s.key[2];
    png_set_tRNS(png, info, nullptr, 0, &k);
  }
  static const int kFilters[6] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                                  PNG_ALL_FILTERS};
  // filter indexes this table, where 5 lets libpng choose among all filters; a negative value
  // keeps libpng's default.
  if (s.filter >= 0) png_set_filter(png, 0, kFilters[s.filter]);
  png_set_compression_level(png, s.level);
  png_set_compression_strategy(png, s.strategy);
  png_write_info(png, info);
  // Takes full rows for interlaced images too, as png_write_image splits them into passes itself.
  png_write_image(png, ptrs.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Builds the result in a local PngRaw and assigns it at the end, so a failed read leaves *out as
// it was.
bool png_read_raw(const Bytes& b, PngRaw* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ReadSrc src{&b, 0};
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_bytep> ptrs;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, read_cb);
  png_read_info(png, info);
  PngRaw r;
  r.w = static_cast<int>(png_get_image_width(png, info));
  r.h = static_cast<int>(png_get_image_height(png, info));
  r.colorType = png_get_color_type(png, info);
  r.depth = png_get_bit_depth(png, info);
  r.interlace = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  r.channels = png_channels(r.colorType);
  // Spreads packed samples to one byte each without scaling them: a 4-bit 15 stays 15.
  if (r.depth < 8) png_set_packing(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rb = png_get_rowbytes(png, info);
  rows.assign(r.h, std::vector<uint8_t>(rb));
  ptrs.resize(r.h);
  for (int y = 0; y < r.h; ++y) ptrs[y] = rows[y].data();
  png_read_image(png, ptrs.data());
  png_read_end(png, nullptr);
  const int n = r.w * r.channels;
  r.samples.resize(static_cast<size_t>(r.h) * n);
  for (int y = 0; y < r.h; ++y)
    for (int i = 0; i < n; ++i)
      r.samples[static_cast<size_t>(y) * n + i] =
          r.depth == 16 ? static_cast<uint16_t>((rows[y][2 * i] << 8) | rows[y][2 * i + 1]) : rows[y][i];
  png_colorp pal = nullptr;
  int npal = 0;
  if (png_get_PLTE(png, info, &pal, &npal))
    for (int i = 0; i < npal; ++i) {
      r.palette.push_back(pal[i].red);
      r.palette.push_back(pal[i].green);
      r.palette.push_back(pal[i].blue);
    }
  png_bytep ta = nullptr;
  int nt = 0;
  png_color_16p tc = nullptr;
  // tRNS holds a list of alphas for palette images, but a single transparent colour for grey and
  // RGB.
  if (png_get_tRNS(png, info, &ta, &nt, &tc)) {
    r.hasTrns = true;
    if (r.colorType == 3) {
      r.trnsAlpha.assign(ta, ta + nt);
    } else if (tc) {
      r.hasKey = true;
      if (r.colorType == 0) {
        r.key[0] = r.key[1] = r.key[2] = tc->gray;
      } else {
        r.key[0] = tc->red;
        r.key[1] = tc->green;
        r.key[2] = tc->blue;
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  *out = r;
  return true;
}

std::vector<uint8_t> png_reference_rgba(const PngRaw& r) {
  std::vector<uint8_t> o(static_cast<size_t>(r.w) * r.h * 4);
  // The key is a 16-bit field, so only the bits a sample can have are compared.
  const uint32_t mask = r.depth == 16 ? 0xFFFF : (1u << r.depth) - 1;
  for (size_t i = 0; i < static_cast<size_t>(r.w) * r.h; ++i) {
    const uint16_t* s = &r.samples[i * r.channels];
    uint8_t* d = &o[i * 4];
    // 16-bit values are cut to their high byte without rounding, so 0x12FF gives 0x12.
    auto hi = [&](uint16_t v) { return static_cast<uint8_t>(r.depth == 16 ? v >> 8 : v); };
    switch (r.colorType) {
      case 0: {
        uint8_t g;
        // Low depths are stretched to the full range: 3 * 85 and 15 * 17 both give 255.
        if (r.depth == 1) g = s[0] ? 255 : 0;
        else if (r.depth == 2) g = static_cast<uint8_t>(s[0] * 85);
        else if (r.depth == 4) g = static_cast<uint8_t>(s[0] * 17);
        else g = hi(s[0]);
        d[0] = d[1] = d[2] = g;
        // The key is matched against the original sample, so at 16 bits 0x1200 and 0x1201 stay
        // distinct although both show as 0x12.
        d[3] = (r.hasKey && s[0] == (r.key[0] & mask)) ? 0 : 255;
        break;
      }
      case 2:
        d[0] = hi(s[0]);
        d[1] = hi(s[1]);
        d[2] = hi(s[2]);
        d[3] = (r.hasKey && s[0] == (r.key[0] & mask) && s[1] == (r.key[1] & mask) && s[2] == (r.key[2] & mask)) ? 0
                                                                                                              : 255;
        break;
      case 3: {
        const size_t idx = s[0];
        // An index past the palette gives black, and one past the alpha list is opaque.
        for (int c = 0; c < 3; ++c) d[c] = 3 * idx + c < r.palette.size() ? r.palette[3 * idx + c] : 0;
        d[3] = idx < r.trnsAlpha.size() ? r.trnsAlpha[idx] : 255;
        break;
      }
      case 4:
        d[0] = d[1] = d[2] = hi(s[0]);
        d[3] = hi(s[1]);
        break;
      default:
        d[0] = hi(s[0]);
        d[1] = hi(s[1]);
        d[2] = hi(s[2]);
        d[3] = hi(s[3]);
        break;
    }
  }
  return o;
}

bool png_reference_blends(const PngRaw& r) { return r.colorType == 4 || r.colorType == 6 || r.hasTrns; }

int png_format_bytes_ref(int f) { return f == 0 ? 2 : (f == 1 || f == 6) ? 3 : 4; }

void png_put_pixel(int fmt, bool blend, uint8_t* d, const uint8_t* px) {
  const uint32_t r = px[0], g = px[1], b = px[2], a = px[3];
  // Alpha 255 gives exactly c and alpha 0 exactly old. With a = 128, c = 200 and old = 100 the
  // parts are 100 and 50, so 150; each part is truncated on its own.
  auto mix = [&](uint32_t c, uint32_t old) { return static_cast<uint8_t>(((c * (a + 1)) >> 8) + (((256 - a) * old) >> 8)); };
  switch (fmt) {
    case 0: {
      uint32_t rr = r, gg = g, bb = b;
      if (blend) {
        // Reads the old 5-6-5 pixel, low byte first, and shifts each field up to 8 bits with zeros
        // below, so a red of 31 counts as 248.
        const uint32_t old = d[0] | (d[1] << 8);
        rr = mix(r, (old >> 11) << 3);
        gg = mix(g, ((old >> 5) & 63) << 2);
        bb = mix(b, (old << 3) & 255);
      }
      const uint32_t v = ((rr >> 3) << 11) | ((gg >> 2) << 5) | (bb >> 3);
      d[0] = static_cast<uint8_t>(v);
      d[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 1:
      if (blend) {
        d[0] = mix(r, d[0]);
        d[1] = mix(g, d[1]);
        d[2] = mix(b, d[2]);
      } else {
        d[0] = px[0];
        d[1] = px[1];
        d[2] = px[2];
      }
      break;
    // Formats with an alpha byte store the pixel's alpha and ignore blend.
    case 5: d[0] = px[3]; d[1] = px[0]; d[2] = px[1]; d[3] = px[2]; break;
    case 6: {
      const uint32_t v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
      d[0] = static_cast<uint8_t>(v);
      d[1] = static_cast<uint8_t>(v >> 8);
      d[2] = px[3];
      break;
    }
    case 7: memcpy(d, px, 4); break;
    case 8: d[0] = px[2]; d[1] = px[1]; d[2] = px[0]; d[3] = px[3]; break;
    default: break;
  }
}

// Returns the background with the picture drawn over it. The fitted size is reported even when it
// is empty; in that case the result is false and *out is not written.
bool png_expected(const PngRaw& raw, const PngGeometry& g, const std::vector<uint8_t>& background,
                  std::vector<uint8_t>* out, int* fwOut, int* fhOut) {
  // Option bits 2 and 3 count quarter turns: 4 gives 90, 8 gives 180 and 12 gives 270 degrees.
  const int rot = ((g.options >> 2) & 3) * 90;
  const bool turned = rot == 90 || rot == 270;
  // For a quarter turn the box is swapped, so that fitting is done in the picture's unturned
  // orientation.
  const int64_t bw = turned ? g.boxH : g.boxW, bh = turned ? g.boxW : g.boxH;
  const int64_t W = raw.w, H = raw.h;
  int64_t fw, fh;
  bool one = false;
  if ((g.options & 0x700) == 0x700) {
    // With all three bits set the picture is stretched to the box and its aspect ratio is ignored.
    fw = bw;
    fh = bh;
  } else if (W <= bw && H <= bh) {
    // A picture that already fits is not enlarged, and its pixels are taken one to one.
    fw = W;
    fh = H;
    one = true;
  } else if (static_cast<float>(W) / bw >= static_cast<float>(H) / bh) {
    fw = bw;
    // The side with the larger ratio fills the box: 200 x 100 in 50 x 50 has ratios 4 and 2,
    // giving 50 x 25.
    fh = H * bw / W;
  } else {
    fw = W * bh / H;
    fh = bh;
  }
  *fwOut = static_cast<int>(fw);
  *fhOut = static_cast<int>(fh);
  // Integer division can reach zero for thin pictures: 1000 x 1 in 100 x 100 gives a height of 100
  // / 1000 = 0.
  if (fw == 0 || fh == 0) return false;
  const int64_t ow = turned ? fh : fw, oh = turned ? fw : fh;
  int64_t rw, ox, oy;
  if ((g.options & 0x700) == 0x100) {
    // In this mode the picture starts at the origin and rows are as wide as the picture; otherwise
    // rows have the box width and the picture is centred.
    rw = ow;
    ox = oy = 0;
  } else {
    rw = g.boxW;
    ox = (g.boxW - ow) >> 1;
    oy = (g.boxH - oh) >> 1;
  }
  const int b = png_format_bytes_ref(g.fmt);
  *out = background;
  const std::vector<uint8_t> rgba = png_reference_rgba(raw);
  const bool blend = png_reference_blends(raw);
  // The vertical rounding term is half the height for interlaced files but a quarter for others,
  // so the two can pick different source rows.
  const int64_t y0 = raw.interlace ? H >> 1 : H >> 2;
  for (int64_t y = 0; y < fh; ++y)
    for (int64_t x = 0; x < fw; ++x) {
      // Nearest sample with a half-width bias: from 200 to 50 pixels, x = 0 reads column 2 and x =
      // 49 reads column 198.
      const int64_t sx = one ? x : (x * W + (W >> 1)) / fw;
      const int64_t sy = one ? y : (y * H + y0) / fh;
      int64_t px, py;
      switch (rot) {
        // The source's top left corner lands at the top right, a clockwise turn.
        case 90: px = ox + fh - 1 - y; py = oy + x; break;
        case 180: px = ox + fw - 1 - x; py = oy + fh - 1 - y; break;
        case 270: px = ox + y; py = oy + fw - 1 - x; break;
        default: px = ox + x; py = oy + y; break;
      }
      png_put_pixel(g.fmt, blend, &(*out)[static_cast<size_t>((py * rw + px) * b)], &rgba[(sy * W + sx) * 4]);
    }
  return true;
}

Bytes zlib_compress(const Bytes& data, int level, int strategy, size_t flushEvery) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
  // Each step calls deflate once, so the buffer must hold the whole output from the start; every
  // flush is given 16 more bytes.
  Bytes out(deflateBound(&z, data.size()) + 64 + (flushEvery ? data.size() / flushEvery * 16 + 16 : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  const size_t step = flushEvery ? flushEvery : data.size();
  // The body runs at least once, so empty data still gets its Z_FINISH. Ten bytes with flushEvery
  // 4 go in as 4 and 4 with a full flush, then 2 with the finish.
  do {
    const size_t n = std::min(step, data.size() - pos);
    z.next_in = const_cast<Bytef*>(data.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    deflate(&z, pos >= data.size() ? Z_FINISH : Z_FULL_FLUSH);
  } while (pos < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes png_chunk(const char* type, const Bytes& data) {
  Bytes c;
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 3; i >= 0; --i) c.push_back(static_cast<uint8_t>(n >> (8 * i)));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the length field.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  for (int i = 3; i >= 0; --i) c.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return c;
}

// The zlib stream and extra are inserted unchanged, so extra must consist of complete chunks, such
// as those png_chunk returns.
Bytes png_wrap(int w, int h, int colorType, int depth, int interlace, const Bytes& z, size_t idatSize,
               const std::vector<uint8_t>& extra) {
  Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Bytes 10 and 11, the compression and filter methods, keep the zero that PNG defines for them.
  Bytes ihdr(13, 0);
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(static_cast<uint32_t>(w) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(h) >> (24 - 8 * i));
  }
  ihdr[8] = static_cast<uint8_t>(depth);
  ihdr[9] = static_cast<uint8_t>(colorType);
  ihdr[12] = static_cast<uint8_t>(interlace);
  Bytes c = png_chunk("IHDR", ihdr);
  f.insert(f.end(), c.begin(), c.end());
  f.insert(f.end(), extra.begin(), extra.end());
  // Zero means a single IDAT; the fallback of 1 keeps the loop step above zero when z is empty.
  if (idatSize == 0) idatSize = z.size() ? z.size() : 1;
  // Ten bytes in pieces of 4 make chunks of 4, 4 and 2. An empty z still gets one empty IDAT,
  // after which the break ends the loop.
  for (size_t pos = 0; pos < z.size() || pos == 0; pos += idatSize) {
    Bytes part(z.begin() + static_cast<long>(pos), z.begin() + static_cast<long>(std::min(z.size(), pos + idatSize)));
    c = png_chunk("IDAT", part);
    f.insert(f.end(), c.begin(), c.end());
    if (z.empty()) break;
  }
  c = png_chunk("IEND", {});
  f.insert(f.end(), c.begin(), c.end());
  return f;
}

}  // namespace pt
