// RGB to YUV converters against TurboJPEG's tjEncodeYUV3. The 32-bit
// converters use its weights and rounding, so on a photograph their Y planes
// are its Y plane and their point-sampled chroma is its 4:4:4 chroma at the
// top-left pixel of each 2 x 2 block. The 12- and 8-bit families agree with
// it on grey images (every weight family maps R = G = B = v to Y = v) and
// stay within a step of it on colour ones.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_convert.h"
#include "support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Three w x h planes of TurboJPEG's 4:4:4 conversion of interleaved pixels.
Bytes tj_yuv444(const Bytes& px, int w, int h, int pixelFormat) {
  tjhandle tj = tjInitCompress();
  EXPECT_NE(tj, nullptr);
  Bytes out(static_cast<size_t>(3) * w * h);
  const int bpp = tjPixelSize[pixelFormat];
  EXPECT_EQ(tjEncodeYUV3(tj, px.data(), w, w * bpp, h, pixelFormat, out.data(), 1, TJSAMP_444, 0), 0)
      << tjGetErrorStr2(tj);
  tjDestroy(tj);
  return out;
}

Bytes with_fourth_byte(const pt::Image& im, bool bgr) {
  Bytes out(static_cast<size_t>(4) * im.w * im.h);
  for (size_t i = 0; i < static_cast<size_t>(im.w) * im.h; i++) {
    const uint8_t* p = &im.px[3 * i];
    out[4 * i + 0] = bgr ? p[2] : p[0];
    out[4 * i + 1] = p[1];
    out[4 * i + 2] = bgr ? p[0] : p[2];
    out[4 * i + 3] = static_cast<uint8_t>(i * 13);  // alpha: must not matter
  }
  return out;
}

size_t i420_size(int w, int h) { return static_cast<size_t>(w) * h + 2 * ((w + 1) / 2) * ((h + 1) / 2); }

// The Y plane must equal; chroma (i, j) must equal 4:4:4 chroma at (2j, 2i).
void expect_point_sampled(const Bytes& i420, const Bytes& ref444, int w, int h) {
  const size_t n = static_cast<size_t>(w) * h;
  ASSERT_EQ(0, memcmp(i420.data(), ref444.data(), n)) << "Y plane";
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* u = i420.data() + n;
  const uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int i = 0; i < ch; i++)
    for (int j = 0; j < cw; j++) {
      const size_t at = static_cast<size_t>(2 * i) * w + 2 * j;
      ASSERT_EQ(u[i * cw + j], ref444[n + at]) << "Cb " << j << "," << i;
      ASSERT_EQ(v[i * cw + j], ref444[2 * n + at]) << "Cr " << j << "," << i;
    }
}

// kodim01 whole (768 x 512: past 512 x 512 pixels, so RGBA8888 goes in
// strips) and shrunk to an odd size (converted on the calling thread).
struct Photo {
  int w, h;
};
const Photo kPhotos[] = {{0, 0}, {301, 203}};

TEST(PeerConvert, ThirtyTwoBitConvertersEqualTurboJpeg) {
  PELM_NEED_CORPUS();
  for (const Photo& ph : kPhotos) {
    const pt::Image im = pt::load_corpus("kodak/kodim01.png", ph.w, ph.h);
    ASSERT_EQ(im.c, 3);
    const int w = im.w, h = im.h;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Bytes rgba = with_fourth_byte(im, false), bgra = with_fourth_byte(im, true);
    const Bytes ref = tj_yuv444(rgba, w, h, TJPF_RGBX);
    ASSERT_EQ(ref, tj_yuv444(bgra, w, h, TJPF_BGRX));

    Bytes out(i420_size(w, h));
    rgba8888_to_yuv420(w, h, rgba.data(), out.data());
    expect_point_sampled(out, ref, w, h);
    bgra8888_to_yuv420(w, h, bgra.data(), out.data());
    expect_point_sampled(out, ref, w, h);
    // The threaded form of the other switch, on the same image.
    _bgra8888_to_yuv420_tps(w, h, bgra.data(), out.data());
    expect_point_sampled(out, ref, w, h);

    Bytes full(static_cast<size_t>(3) * w * h);
    rgba8888_to_yuv444(w, h, rgba.data(), full.data());
    EXPECT_EQ(full, ref) << "planar 4:4:4";
  }
}

// One converter of the 12- or 8-bit families over an RGB image, and the RGB
// image (widened to 8 bits as the converter widens) that TurboJPEG gets.
struct Narrow {
  const char* name;
  int maxYStep;  // largest |Y - TurboJPEG's Y| on a colour photograph
  // Returns the I420 output; *seen gets the 8-bit RGB the converter sees.
  Bytes (*run)(const pt::Image& im, pt::Image* seen);
};

Bytes run_rgb888(const pt::Image& im, pt::Image* seen) {
  *seen = im;
  Bytes out(i420_size(im.w, im.h));
  rgb888_to_yuv420(im.w, im.h, im.px.data(), out.data());
  return out;
}
Bytes run_bgr888(const pt::Image& im, pt::Image* seen) {
  *seen = im;
  Bytes bgr(im.px);
  for (size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  Bytes out(i420_size(im.w, im.h));
  bgr888_to_yuv420(im.w, im.h, bgr.data(), out.data());
  return out;
}
Bytes run_rgb565(const pt::Image& im, pt::Image* seen) {
  *seen = im;
  Bytes words(static_cast<size_t>(2) * im.w * im.h);
  for (size_t i = 0; i < static_cast<size_t>(im.w) * im.h; i++) {
    const uint8_t* p = &im.px[3 * i];
    const unsigned v = (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3);
    words[2 * i] = static_cast<uint8_t>(v);
    words[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    uint8_t* s = &seen->px[3 * i];
    s[0] = static_cast<uint8_t>(p[0] & 0xF8);
    s[1] = static_cast<uint8_t>(p[1] & 0xFC);
    s[2] = static_cast<uint8_t>(p[2] & 0xF8);
  }
  Bytes out(i420_size(im.w, im.h));
  rgb565_to_yuv420(im.w, im.h, words.data(), out.data());
  return out;
}
Bytes run_rgba4444(const pt::Image& im, pt::Image* seen) {
  *seen = im;
  Bytes words(static_cast<size_t>(2) * im.w * im.h);
  for (size_t i = 0; i < static_cast<size_t>(im.w) * im.h; i++) {
    const uint8_t* p = &im.px[3 * i];
    const unsigned v = (p[0] >> 4) << 12 | (p[1] >> 4) << 8 | (p[2] >> 4) << 4 | 0xF;
    words[2 * i] = static_cast<uint8_t>(v);
    words[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    for (int c = 0; c < 3; c++) seen->px[3 * i + c] = static_cast<uint8_t>(p[c] & 0xF0);
  }
  Bytes out(i420_size(im.w, im.h));
  rgba4444_to_yuv420(im.w, im.h, words.data(), out.data());
  return out;
}
// Palette of the 256 greys (or, for a colour image, of 256 colours that the
// image is mapped onto by its green byte).
Bytes run_index(const pt::Image& im, pt::Image* seen) {
  *seen = im;
  uint32_t pal[256];
  for (uint32_t g = 0; g < 256; g++) pal[g] = ((255 - g) << 16) | (g << 8) | ((g * 5) & 255);
  const bool grey = [&] {
    for (size_t i = 0; i + 2 < im.px.size(); i += 3)
      if (im.px[i] != im.px[i + 1] || im.px[i] != im.px[i + 2]) return false;
    return true;
  }();
  if (grey)
    for (uint32_t g = 0; g < 256; g++) pal[g] = g * 0x010101u | 0xAB000000u;
  Bytes idx(static_cast<size_t>(im.w) * im.h);
  for (size_t i = 0; i < idx.size(); i++) {
    idx[i] = im.px[3 * i + 1];
    const uint32_t e = pal[idx[i]];
    seen->px[3 * i] = static_cast<uint8_t>(e);
    seen->px[3 * i + 1] = static_cast<uint8_t>(e >> 8);
    seen->px[3 * i + 2] = static_cast<uint8_t>(e >> 16);
  }
  Bytes out(i420_size(im.w, im.h));
  index_to_yuv420(im.w, im.h, idx.data(), out.data(), pal, 256);
  return out;
}

const Narrow kNarrow[] = {
    {"rgb888", 1, run_rgb888},   {"bgr888", 1, run_bgr888}, {"rgb565", 1, run_rgb565},
    {"rgba4444", 1, run_rgba4444}, {"index", 1, run_index},
};

TEST(PeerConvert, NarrowWeightFamiliesEqualTurboJpegOnGreyAndStayCloseOnColour) {
  PELM_NEED_CORPUS();
  const pt::Image colour = pt::load_corpus("kodak/kodim01.png", 301, 203);
  const pt::Image greyPlane = pt::load_corpus("kodak/kodim01.png", 301, 203, true);
  pt::Image grey = colour;
  for (size_t i = 0; i < static_cast<size_t>(grey.w) * grey.h; i++)
    for (int c = 0; c < 3; c++) grey.px[3 * i + c] = greyPlane.px[i * greyPlane.c];
  const int w = colour.w, h = colour.h;
  const size_t n = static_cast<size_t>(w) * h;
  for (const Narrow& k : kNarrow) {
    SCOPED_TRACE(k.name);
    pt::Image seen;
    const Bytes g = k.run(grey, &seen);
    const Bytes gref = tj_yuv444(seen.px, w, h, TJPF_RGB);
    EXPECT_EQ(0, memcmp(g.data(), gref.data(), n)) << "grey Y plane";
    const Bytes c = k.run(colour, &seen);
    const Bytes cref = tj_yuv444(seen.px, w, h, TJPF_RGB);
    int worst = 0;
    for (size_t i = 0; i < n; i++) worst = std::max(worst, std::abs(int(c[i]) - int(cref[i])));
    EXPECT_LE(worst, k.maxYStep) << "colour Y plane";
  }
}

}  // namespace
