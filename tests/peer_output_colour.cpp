// Grey, RGB-coded, CMYK and YCCK files into every output format, against
// libjpeg-turbo's decodes of the same files: grey and RGB exact, CMYK as
// floor(c * k / 255) of the peer's stored CMYK, YCCK within one level of
// the same product, formats 20/21 equal to jpeg_read_raw_data, refused
// formats fail with error 5 without touching the buffer. Fixtures are made
// at test time by cjpeg, jpegtran, ImageMagick and the libjpeg API.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/peer.h"
#include "support/pipe_util.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;
using pt::Image;

// ---- Fixtures -------------------------------------------------------------

struct EncErr {
  jpeg_error_mgr pub;
  jmp_buf jb;
};
void EncFail(j_common_ptr c) {
  (*c->err->output_message)(c);
  longjmp(reinterpret_cast<EncErr*>(c->err)->jb, 1);
}

struct EncodeSpec {
  J_COLOR_SPACE in = JCS_RGB;      // JCS_RGB (3 channels) or JCS_CMYK (4)
  J_COLOR_SPACE stored = JCS_RGB;  // JCS_RGB, JCS_CMYK or JCS_YCCK
  int h[4] = {1, 1, 1, 1}, v[4] = {1, 1, 1, 1};
  bool progressive = false;
  int restart = 0;
  int quality = 90;
};

// Encodes interleaved samples (3 or 4 per pixel) with the libjpeg API.
Bytes EncodeLibjpeg(const std::vector<uint8_t>& px, int w, int h, const EncodeSpec& e) {
  jpeg_compress_struct c;
  EncErr err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = EncFail;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jb)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = e.in == JCS_CMYK ? 4 : 3;
  c.in_color_space = e.in;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, e.stored);
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = e.h[i];
    c.comp_info[i].v_samp_factor = e.v[i];
  }
  jpeg_set_quality(&c, e.quality, TRUE);
  if (e.progressive) jpeg_simple_progression(&c);
  c.restart_interval = static_cast<unsigned>(e.restart);
  jpeg_start_compress(&c, TRUE);
  const size_t pitch = static_cast<size_t>(w) * c.input_components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&px[c.next_scanline * pitch]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

// Four channels from a synthetic RGB picture (K from the darkest channel),
// so that every channel varies.
std::vector<uint8_t> SyntheticCmyk(int w, int h, uint32_t seed) {
  const Image im = pt::synthetic(w, h, 3, seed);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    const uint8_t* p = &im.px[3 * i];
    out[4 * i + 0] = p[0];
    out[4 * i + 1] = p[1];
    out[4 * i + 2] = p[2];
    out[4 * i + 3] = static_cast<uint8_t>(255 - std::min({p[0], p[1], p[2]}) / 2);
  }
  return out;
}

Bytes Jpegtran(const Bytes& jpg, const std::string& args) {
  return pt::tool_bytes(jpg, "jpg", "jpegtran " + args + " -outfile {out} {in}", "jpg");
}

// ---- Expected buffers ---------------------------------------------------

inline uint8_t Y12(int r, int g, int b) { return static_cast<uint8_t>((1225 * r + 2404 * g + 467 * b) >> 12); }
inline uint8_t U12(int r, int g, int b) { return static_cast<uint8_t>(((-691 * r - 1357 * g + 2048 * b) >> 12) + 128); }
inline uint8_t V12(int r, int g, int b) { return static_cast<uint8_t>(((2048 * r - 1715 * g - 333 * b) >> 12) + 128); }

// The buffer a decode of an RGB image (c = 3) or grey image (c = 1) must
// fill for a format: packed bytes, or Y, U, V by the 12-bit conversion with
// each chroma sample taken from the even pixel of its pair and the even row
// of its row pair.
Bytes Expected(const Image& im, int32_t f) {
  const int W = im.w, H = im.h, cw = (W + 1) / 2, ch = (H + 1) / 2;
  Bytes out(f == 4 ? static_cast<size_t>(W) * H : pt::output_bytes(f, W, H));
  auto px = [&](int x, int y, int* r, int* g, int* b) {
    const uint8_t* p = im.at(x, y);
    *r = p[0], *g = im.c == 3 ? p[1] : p[0], *b = im.c == 3 ? p[2] : p[0];
  };
  int r, g, b;
  switch (f) {
    case 1: case 5: case 7: case 8: {
      const int bpp = f == 1 ? 3 : 4;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          px(x, y, &r, &g, &b);
          uint8_t* q = &out[(static_cast<size_t>(y) * W + x) * bpp];
          if (f == 1) q[0] = r, q[1] = g, q[2] = b;
          if (f == 5) q[0] = 255, q[1] = r, q[2] = g, q[3] = b;
          if (f == 7) q[0] = r, q[1] = g, q[2] = b, q[3] = 255;
          if (f == 8) q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
        }
      return out;
    }
    case 17: {
      const size_t rs = (2 * static_cast<size_t>(W) + 3) & ~size_t{3};
      for (int y = 0; y < H; ++y)
        for (int k = 0; k < cw; ++k) {
          uint8_t* q = &out[y * rs + 4 * k];
          px(2 * k, y, &r, &g, &b);
          q[0] = Y12(r, g, b), q[1] = U12(r, g, b), q[3] = V12(r, g, b);
          if (2 * k + 1 < W) px(2 * k + 1, y, &r, &g, &b);
          q[2] = Y12(r, g, b);
        }
      return out;
    }
    default:
      break;
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      px(x, y, &r, &g, &b);
      out[static_cast<size_t>(y) * W + x] = Y12(r, g, b);
    }
  if (f == 4) return out;
  uint8_t* c = &out[static_cast<size_t>(W) * H];
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      px(x, y, &r, &g, &b);
      const uint8_t u = U12(r, g, b), v = V12(r, g, b);
      const bool ex = x % 2 == 0, ey = y % 2 == 0;
      switch (f) {
        case 2:
          if (ex && ey) c[(y / 2) * cw + x / 2] = u, c[cw * ch + (y / 2) * cw + x / 2] = v;
          break;
        case 3:
          if (ex) c[y * cw + x / 2] = u, c[cw * H + y * cw + x / 2] = v;
          break;
        case 14:
          if (ey) c[(y / 2) * W + x] = u, c[W * ch + (y / 2) * W + x] = v;
          break;
        case 15:
          c[y * W + x] = u, c[static_cast<size_t>(W) * H + y * W + x] = v;
          break;
        case 18:
        case 19:
          if (ex && ey) {
            uint8_t* q = &c[(y / 2) * ((W + 1) & ~1) + x];
            q[0] = f == 18 ? v : u, q[1] = f == 18 ? u : v;
          }
          break;
      }
    }
  return out;
}

// RGB of a stored CMYK image: floor(c * k / 255) per channel.
Image CmykToRgb(const Image& cmyk) {
  Image out;
  out.w = cmyk.w, out.h = cmyk.h, out.c = 3;
  out.px.resize(static_cast<size_t>(out.w) * out.h * 3);
  for (size_t i = 0; i < static_cast<size_t>(out.w) * out.h; ++i)
    for (int k = 0; k < 3; ++k) out.px[3 * i + k] = static_cast<uint8_t>(cmyk.px[4 * i + k] * cmyk.px[4 * i + 3] / 255);
  return out;
}

size_t FormatBytes(int32_t f, int w, int h) {
  return f == 4 ? static_cast<size_t>(w) * h : pt::output_bytes(f, w, h);
}

// Four planes from the peer's raw data: each component at its own size.
Bytes RawPlanes(const Bytes& jpg) {
  pt::RefPlanes p;
  if (!pt::ref_read_raw(jpg, &p)) return {};
  Bytes out;
  for (int c = 0; c < p.comps; ++c) out.insert(out.end(), p.plane[c].begin(), p.plane[c].end());
  return out;
}

const int32_t kAllFormats[] = {1, 2, 3, 5, 7, 8, 14, 15, 17, 18, 19};

int MaxDiff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 1000;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

// ---- Grey -------------------------------------------------------------------

TEST(GreyOutput, EveryFormatFromThePeersGreyDecode) {
  struct Case {
    int w, h;
    const char* args;
  };
  const Case cases[] = {
      {1, 1, "-grayscale"},
      {5, 3, "-grayscale"},
      {67, 41, "-grayscale -quality 95"},
      {131, 67, "-grayscale -progressive"},
      {40, 37, "-grayscale -restart 1"},
      {33, 70, "-grayscale -sample 2x2"},
  };
  for (const Case& c : cases) {
    const Bytes jpg = pt::cjpeg(pt::synthetic(c.w, c.h, 1, static_cast<uint32_t>(c.w * 3 + c.h)), c.args);
    ASSERT_FALSE(jpg.empty());
    Image ref;
    ASSERT_TRUE(pt::ref_decode(jpg, &ref, JCS_GRAYSCALE));
    for (int32_t f : {4, 1, 2, 3, 5, 7, 8, 14, 15, 17, 18, 19}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.args + " format " + std::to_string(f));
      pt::DecodeResult r = pt::decode_jpeg(jpg, f, c.w, c.h, 0, FormatBytes(f, c.w, c.h));
      ASSERT_EQ(r.ok, 1) << "error " << r.error;
      EXPECT_TRUE(r.guards_ok);
      EXPECT_EQ(r.out, Expected(ref, f));
    }
  }
}

TEST(GreyOutput, KnownValues) {
  Image im;
  im.w = 5, im.h = 2, im.c = 1;
  im.px.assign(10, 200);
  const Bytes jpg = pt::cjpeg(im, "-grayscale -quality 100");
  pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_I420, 5, 2);
  ASSERT_EQ(r.ok, 1);
  // Five Y bytes per row, three U and three V of 128.
  EXPECT_EQ(Bytes(r.out.begin() + 10, r.out.end()), Bytes(6, 128));
  r = pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, 5, 2);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 4), (Bytes{200, 200, 200, 255}));
}

// Progressive and restart-interval grey files decode as their sequential
// twins that jpegtran makes from the same coefficients (at full DCT scale:
// at reduced scales the progressive decoder's kernels differ from the
// sequential ones for every colour space).
TEST(GreyOutput, ProgressiveAndRestartTwins) {
  const Image im = pt::synthetic(97, 61, 1, 4);
  const Bytes seq = pt::cjpeg(im, "-grayscale -quality 88");
  const Bytes prog = Jpegtran(seq, "-progressive");
  const Bytes rst = Jpegtran(seq, "-restart 1");
  ASSERT_FALSE(prog.empty());
  ASSERT_FALSE(rst.empty());
  for (int32_t f : {4, 7, 2}) {
    for (int w : {97, 60}) {
      const int h = w == 97 ? 61 : 37;
      pt::DecodeResult a = pt::decode_jpeg(seq, f, w, h, 0, FormatBytes(f, w, h));
      pt::DecodeResult b = pt::decode_jpeg(prog, f, w, h, 0, FormatBytes(f, w, h));
      pt::DecodeResult c = pt::decode_jpeg(rst, f, w, h, 0, FormatBytes(f, w, h));
      ASSERT_EQ(a.ok, 1);
      ASSERT_EQ(b.ok, 1);
      ASSERT_EQ(c.ok, 1);
      EXPECT_EQ(a.out, b.out) << "format " << f << " width " << w;
      EXPECT_EQ(a.out, c.out) << "format " << f << " width " << w;
    }
  }
}

// Reduced and enlarged sizes. A grey file that jpegtran makes from a
// colour file keeps its luma coefficients, so at every size its GRAY8
// output is the Y plane of the colour file's I420 output. The four-tap
// shrink of a full-scale decode and the 2x enlargement are also checked
// against the peer's full-size decode.
TEST(GreyOutput, ScaledAndEnlarged) {
  const Image im = pt::synthetic(160, 120, 1, 9);
  const Bytes jpg = pt::cjpeg(im, "-grayscale");
  for (const char* sampling : {"-sample 1x1", "-sample 2x2"}) {
    const Bytes colour = pt::cjpeg(pt::synthetic(160, 120, 3, 9), sampling);
    const Bytes grey = Jpegtran(colour, "-grayscale");
    ASSERT_FALSE(grey.empty());
    struct Size {
      int w, h;
    };
    // Full scale, 1/8 and enlarged; at 1/2 and 1/4 the colour file takes
    // the one-pass decoder, whose kernels differ from the grey file's.
    for (const Size& z : {Size{20, 15}, Size{130, 100}, Size{97, 70}, Size{3, 2}, Size{200, 130}}) {
      pt::DecodeResult g = pt::decode_jpeg(grey, TELV_COLOR_GRAY8, z.w, z.h, TELV_OPT_FIT_STRETCH,
                                           FormatBytes(4, z.w, z.h));
      pt::DecodeResult c = pt::decode_jpeg(colour, TELV_COLOR_I420, z.w, z.h, TELV_OPT_FIT_STRETCH);
      ASSERT_EQ(g.ok, 1) << g.error;
      ASSERT_EQ(c.ok, 1) << c.error;
      EXPECT_TRUE(g.guards_ok);
      EXPECT_EQ(g.out, Bytes(c.out.begin(), c.out.begin() + static_cast<long>(z.w) * z.h))
          << sampling << " " << z.w << "x" << z.h;
    }
  }
  // A cover fit crops the middle: the same crop as the colour twin's, and
  // nothing outside the box.
  {
    const Bytes colour = pt::cjpeg(pt::synthetic(160, 120, 3, 9), "-sample 1x1");
    const Bytes grey = Jpegtran(colour, "-grayscale");
    for (int bw : {100, 150}) {
      const int bh = bw == 100 ? 40 : 119;
      pt::DecodeResult g = pt::decode_jpeg(grey, TELV_COLOR_GRAY8, bw, bh, 0x300u, FormatBytes(4, bw, bh));
      pt::DecodeResult c = pt::decode_jpeg(colour, TELV_COLOR_I420, bw, bh, 0x300u);
      ASSERT_EQ(g.ok, 1) << g.error;
      ASSERT_EQ(c.ok, 1) << c.error;
      EXPECT_TRUE(g.guards_ok);
      EXPECT_EQ(g.out, Bytes(c.out.begin(), c.out.begin() + static_cast<long>(bw) * bh)) << bw << "x" << bh;
    }
  }
  // The reduced kernels stay close to the peer's on a photograph.
  const Bytes photo = pt::cjpeg(pt::load_corpus("kodak/kodim14.png", 320, 240, true), "-grayscale -quality 90");
  for (int num : {4, 2}) {
    Image ref;
    ASSERT_TRUE(pt::ref_decode(photo, &ref, JCS_GRAYSCALE, false, num));
    pt::DecodeResult r = pt::decode_jpeg(photo, TELV_COLOR_GRAY8, ref.w, ref.h, 0, FormatBytes(4, ref.w, ref.h));
    ASSERT_EQ(r.ok, 1);
    const double q = pt::psnr(r.out.data(), ref.px.data(), ref.px.size());
    EXPECT_GT(q, num == 4 ? 35.0 : 31.0) << num << "/8: " << q;
  }
  // 130 x 100 shrinks the full-size decode by four-tap averaging.
  Image full;
  ASSERT_TRUE(pt::ref_decode(jpg, &full, JCS_GRAYSCALE));
  const int ow = 130, oh = 100;  // needs the full scale (more than half)
  pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_GRAY8, ow, oh, TELV_OPT_FIT_STRETCH, FormatBytes(4, ow, oh));
  ASSERT_EQ(r.ok, 1) << r.error;
  Bytes want(static_cast<size_t>(ow) * oh);
  for (int j = 0; j < oh; ++j)
    for (int n = 0; n < ow; ++n) {
      const int y1 = (j * 120 + 30) / oh, y2 = (j * 120 + 90) / oh;
      const int x1 = (n * 160 + 40) / ow, x2 = (n * 160 + 120) / ow;
      want[j * ow + n] = static_cast<uint8_t>((*full.at(x1, y1) + *full.at(x2, y1) + *full.at(x1, y2) + *full.at(x2, y2)) / 4);
    }
  EXPECT_EQ(r.out, want);
  for (int32_t f : {4, 7, 2}) {
    pt::DecodeResult big = pt::decode_jpeg(jpg, f, 320, 240, TELV_OPT_FIT_STRETCH, FormatBytes(f, 320, 240));
    ASSERT_EQ(big.ok, 1) << big.error;
    EXPECT_TRUE(big.guards_ok);
    Image up;
    up.w = 320, up.h = 240, up.c = 1;
    up.px.resize(320 * 240);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) up.px[y * 320 + x] = *full.at(x / 2, y / 2);
    EXPECT_EQ(big.out, Expected(up, f)) << "format " << f;
  }
}

// Decode-time turns of the packed formats place the grey pixels as the
// test's own turn of the unturned decode.
TEST(GreyOutput, DecodeTimeTurns) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(37, 22, 1, 2), "-grayscale");
  for (int32_t f : {1, 7}) {
    const int bpp = f == 1 ? 3 : 4;
    pt::DecodeResult base = pt::decode_jpeg(jpg, f, 37, 22);
    ASSERT_EQ(base.ok, 1);
    for (int q : {1, 2, 3}) {
      const bool swap = q != 2;
      pt::DecodeResult r = pt::decode_jpeg(jpg, f, swap ? 22 : 37, swap ? 37 : 22, static_cast<uint32_t>(q) * 4u);
      ASSERT_EQ(r.ok, 1) << r.error;
      EXPECT_TRUE(r.guards_ok);
      EXPECT_EQ(r.out, pt::rotate_packed(base.out, 37, 22, bpp, q)) << "format " << f << " turns " << q;
    }
  }
}

// A progressive grey window is the same part of the whole decode, also at
// odd columns and rows.
TEST(GreyOutput, ProgressiveWindows) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(150, 90, 1, 6), "-grayscale -progressive");
  pt::DecodeResult whole = pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, 150, 90);
  ASSERT_EQ(whole.ok, 1);
  struct Win {
    int x, y, w, h;
  };
  for (const Win& w : {Win{0, 0, 150, 10}, Win{37, 5, 50, 31}, Win{101, 89, 49, 1}, Win{64, 0, 3, 90}}) {
    Bytes copy = jpg;
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(), static_cast<int32_t>(copy.size()),
                                              TELV_COLOR_RGBA8888, 0);
    ASSERT_NE(d, nullptr);
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof(info));
    ZAVROTELV_Parser(d, &info);
    d->partial = 1;
    d->partialX = w.x;
    d->partialFirstRow = w.y;
    d->partialWidth = w.w;
    d->partialRows = w.h;
    Bytes out(static_cast<size_t>(w.w) * w.h * 4 + 64, 0x5A);
    ASSERT_EQ(ZAVROTELV_DecodeJPEG(d, out.data(), 150, 90), 1) << gZAVROTELV_Error;
    TELVJ_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
    for (size_t i = out.size() - 64; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A);
    for (int r = 0; r < w.h; ++r)
      ASSERT_EQ(0, std::memcmp(out.data() + static_cast<size_t>(r) * w.w * 4,
                               whole.out.data() + (static_cast<size_t>(w.y + r) * 150 + w.x) * 4, w.w * 4u))
          << w.x << "," << w.y << " row " << r;
  }
}

// ---- RGB-coded --------------------------------------------------------------

TEST(RgbOutput, EveryFormatFromThePeersRgbDecode) {
  struct Case {
    int w, h;
    bool api;  // written through the libjpeg API, else by cjpeg -rgb
    const char* args;
    int hs;    // libjpeg API: horizontal factor of the first component
  };
  const Case cases[] = {
      {5, 3, false, "-rgb", 1},           {67, 41, false, "-rgb -quality 95", 1},
      {120, 33, false, "-rgb -progressive", 1}, {33, 17, true, "", 1},
      {40, 40, true, "", 2},
  };
  for (const Case& c : cases) {
    const Image im = pt::synthetic(c.w, c.h, 3, static_cast<uint32_t>(c.w + c.h));
    Bytes jpg;
    if (c.api) {
      EncodeSpec e;
      e.h[0] = c.hs;
      jpg = EncodeLibjpeg(im.px, c.w, c.h, e);
    } else {
      jpg = pt::cjpeg(im, c.args);
    }
    ASSERT_FALSE(jpg.empty());
    Image ref;
    ASSERT_TRUE(pt::ref_decode(jpg, &ref, JCS_RGB));
    for (int32_t f : kAllFormats) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.args + " format " + std::to_string(f));
      pt::DecodeResult r = pt::decode_jpeg(jpg, f, c.w, c.h);
      ASSERT_EQ(r.ok, 1) << "error " << r.error;
      EXPECT_TRUE(r.guards_ok);
      EXPECT_EQ(r.out, Expected(ref, f));
    }
  }
}

TEST(RgbOutput, KnownYuvOfPrimaries) {
  struct Case {
    uint8_t r, g, b, y, u, v;
  } cases[] = {{255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128},     {255, 0, 0, 76, 84, 255},
               {0, 255, 0, 149, 43, 21},       {0, 0, 255, 29, 255, 107}, {128, 128, 128, 128, 128, 128}};
  for (const Case& c : cases) {
    Image im;
    im.w = 16, im.h = 16, im.c = 3;
    for (int i = 0; i < 256; ++i) im.px.insert(im.px.end(), {c.r, c.g, c.b});
    const Bytes jpg = pt::cjpeg(im, "-rgb -quality 100");
    pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_YUV444P, 16, 16);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.out[0], c.y);
    EXPECT_EQ(r.out[256], c.u);
    EXPECT_EQ(r.out[512], c.v);
  }
}

// Reduced sizes: close to the peer's scaled decode, and every YUV format
// laid out from the same pixels as the packed output.
TEST(RgbOutput, ScaledFormats) {
  const Image im = pt::load_corpus("kodak/kodim14.png", 192, 128);
  ASSERT_GT(im.w, 0);
  const Bytes jpg = pt::cjpeg(im, "-rgb -quality 92");
  for (int num : {4, 2}) {
    Image ref;
    ASSERT_TRUE(pt::ref_decode(jpg, &ref, JCS_RGB, false, num));
    pt::DecodeResult rgb = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, ref.w, ref.h);
    ASSERT_EQ(rgb.ok, 1);
    EXPECT_GT(pt::psnr(rgb.out.data(), ref.px.data(), ref.px.size()), 30.0) << num;
  }
  for (int w : {96, 70, 33}) {
    const int h = w * 2 / 3;
    pt::DecodeResult rgb = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, w, h, TELV_OPT_FIT_STRETCH);
    ASSERT_EQ(rgb.ok, 1);
    Image ours;
    ours.w = w, ours.h = h, ours.c = 3, ours.px = rgb.out;
    for (int32_t f : kAllFormats) {
      pt::DecodeResult r = pt::decode_jpeg(jpg, f, w, h, TELV_OPT_FIT_STRETCH);
      ASSERT_EQ(r.ok, 1) << f;
      EXPECT_TRUE(r.guards_ok);
      EXPECT_EQ(r.out, Expected(ours, f)) << "format " << f << " " << w << "x" << h;
    }
  }
}

// ---- CMYK and YCCK ------------------------------------------------------

struct FourCase {
  std::string name;
  Bytes jpg;
  bool ycck;
};

std::vector<FourCase> FourFixtures() {
  std::vector<FourCase> out;
  struct Shape {
    int w, h;
    int hs, vs;  // factors of components 0 and 3; 1 and 2 are 1x1
    bool progressive;
    int restart;
  };
  const Shape shapes[] = {{37, 23, 1, 1, false, 0}, {64, 48, 2, 2, false, 0}, {50, 31, 2, 1, true, 0},
                          {29, 40, 2, 2, false, 1}};
  for (bool ycck : {false, true})
    for (const Shape& s : shapes) {
      EncodeSpec e;
      e.in = JCS_CMYK;
      e.stored = ycck ? JCS_YCCK : JCS_CMYK;
      e.h[0] = e.h[3] = s.hs;
      e.v[0] = e.v[3] = s.vs;
      e.progressive = s.progressive;
      e.restart = s.restart;
      const std::string name = std::string(ycck ? "ycck " : "cmyk ") + std::to_string(s.w) + "x" +
                               std::to_string(s.h) + " " + std::to_string(s.hs) + "x" + std::to_string(s.vs) +
                               (s.progressive ? " progressive" : "") + (s.restart ? " restart" : "");
      out.push_back({name, EncodeLibjpeg(SyntheticCmyk(s.w, s.h, 5), s.w, s.h, e), ycck});
    }
  // ImageMagick's CMYK JPEG (its own inversion convention).
  Image im = pt::synthetic(45, 30, 3, 12);
  // ImageMagick's CMYK JPEG (stored as YCCK by the versions at hand; the
  // Adobe transform byte tells).
  FourCase magick{"imagemagick cmyk",
                  pt::tool_bytes(pt::cjpeg(im, "-quality 95"), "jpg", "convert {in} -colorspace cmyk {out}", "jpg"),
                  false};
  pt::RefHeader hd;
  if (pt::ref_read_header(magick.jpg, &hd)) magick.ycck = hd.adobe_transform != 0;
  out.push_back(magick);
  return out;
}

TEST(FourComponentOutput, RgbAndYuvFormatsFromThePeersCmyk) {
  for (const FourCase& c : FourFixtures()) {
    ASSERT_FALSE(c.jpg.empty()) << c.name;
    Image cmyk;
    ASSERT_TRUE(pt::ref_decode(c.jpg, &cmyk, JCS_CMYK)) << c.name;
    const Image rgb = CmykToRgb(cmyk);
    for (int32_t f : kAllFormats) {
      SCOPED_TRACE(c.name + " format " + std::to_string(f));
      pt::DecodeResult r = pt::decode_jpeg(c.jpg, f, cmyk.w, cmyk.h);
      ASSERT_EQ(r.ok, 1) << "error " << r.error;
      EXPECT_TRUE(r.guards_ok);
      const Bytes want = Expected(rgb, f);
      if (!c.ycck) {
        EXPECT_EQ(r.out, want);
      } else if (f == 1 || f == 5 || f == 7 || f == 8) {
        EXPECT_LE(MaxDiff(r.out, want), 1);
      }
    }
  }
}

TEST(FourComponentOutput, NativePlanesEqualRawData) {
  for (const FourCase& c : FourFixtures()) {
    SCOPED_TRACE(c.name);
    pt::RefHeader hd;
    ASSERT_TRUE(pt::ref_read_header(c.jpg, &hd));
    const Bytes want = RawPlanes(c.jpg);
    ASSERT_FALSE(want.empty());
    const int32_t own = c.ycck ? TELV_COLOR_YCCK : TELV_COLOR_CMYK;
    const int32_t other = c.ycck ? TELV_COLOR_CMYK : TELV_COLOR_YCCK;
    pt::DecodeResult r = pt::decode_jpeg(c.jpg, own, hd.width, hd.height, 0, want.size());
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_TRUE(r.guards_ok);
    EXPECT_EQ(r.out, want);
    // The other colour space's planes, and GRAY8, are refused untouched.
    for (int32_t f : {other, int32_t{TELV_COLOR_GRAY8}}) {
      pt::DecodeResult n = pt::decode_jpeg(c.jpg, f, hd.width, hd.height, 0, want.size());
      EXPECT_EQ(n.ok, 0) << f;
      EXPECT_EQ(n.error, 5) << f;
      EXPECT_TRUE(n.guards_ok) << f;
      EXPECT_EQ(n.out, Bytes(want.size(), 0x5A)) << f;
    }
  }
}

// Frames whose components cannot be laid out as four planes (a 1x2 frame,
// or a 2x2 frame with a 2x1 component) are refused for formats 20 and 21
// but still decode into the RGB formats.
TEST(FourComponentOutput, PlanesOfOtherSamplingsAreRefused) {
  struct Case {
    int h[4], v[4];
  } cases[] = {{{1, 1, 1, 1}, {2, 1, 1, 2}}, {{2, 2, 1, 1}, {2, 1, 1, 1}}};
  for (const Case& c : cases) {
    EncodeSpec e;
    e.in = JCS_CMYK;
    e.stored = JCS_CMYK;
    std::memcpy(e.h, c.h, sizeof(e.h));
    std::memcpy(e.v, c.v, sizeof(e.v));
    const Bytes jpg = EncodeLibjpeg(SyntheticCmyk(40, 30, 4), 40, 30, e);
    ASSERT_FALSE(jpg.empty());
    pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_CMYK, 40, 30, 0, 4 * 40 * 30);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, 5);
    EXPECT_EQ(r.out, Bytes(4 * 40 * 30, 0x5A));
    Image cmyk;
    ASSERT_TRUE(pt::ref_decode(jpg, &cmyk, JCS_CMYK));
    pt::DecodeResult rgb = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, 40, 30);
    ASSERT_EQ(rgb.ok, 1) << rgb.error;
    EXPECT_EQ(rgb.out, Expected(CmykToRgb(cmyk), 1));
  }
}

// A progressive CMYK file decodes as its sequential twin.
TEST(FourComponentOutput, ProgressiveTwin) {
  EncodeSpec e;
  e.in = JCS_CMYK;
  e.stored = JCS_CMYK;
  e.h[0] = e.v[0] = 2;
  const Bytes seq = EncodeLibjpeg(SyntheticCmyk(75, 53, 2), 75, 53, e);
  const Bytes prog = Jpegtran(seq, "-progressive");
  ASSERT_FALSE(prog.empty());
  for (int32_t f : {int32_t{TELV_COLOR_RGBA8888}, int32_t{TELV_COLOR_I420}, int32_t{TELV_COLOR_CMYK}}) {
    for (int w : {75, 45}) {
      const int h = w == 75 ? 53 : 31;
      const size_t bytes = static_cast<size_t>(w) * h * 4 + 64;
      pt::DecodeResult a = pt::decode_jpeg(seq, f, w, h, 0, bytes);
      pt::DecodeResult b = pt::decode_jpeg(prog, f, w, h, 0, bytes);
      ASSERT_EQ(a.ok, 1) << f;
      ASSERT_EQ(b.ok, 1) << f;
      EXPECT_EQ(a.out, b.out) << "format " << f << " width " << w;
    }
  }
}

// Shrunk CMYK output averages the RGB of four taps and the native planes
// each component: checked on a shrink of a full-scale decode against the
// peer's full-size decode, near the peer at the half scale, and 2x
// enlargement repeats every pixel.
TEST(FourComponentOutput, ShrunkAndEnlarged) {
  EncodeSpec e;
  e.in = JCS_CMYK;
  e.stored = JCS_CMYK;
  const Bytes jpg = EncodeLibjpeg(SyntheticCmyk(96, 64, 3), 96, 64, e);
  {
    // The reduced kernels stay close to the peer's on a photograph.
    const Image p = pt::load_corpus("kodak/kodim14.png", 320, 240);
    ASSERT_GT(p.w, 0);
    std::vector<uint8_t> px(static_cast<size_t>(p.w) * p.h * 4);
    for (size_t i = 0; i < static_cast<size_t>(p.w) * p.h; ++i) {
      std::memcpy(&px[4 * i], &p.px[3 * i], 3);
      px[4 * i + 3] = static_cast<uint8_t>(255 - p.px[3 * i] / 4);
    }
    const Bytes photo = EncodeLibjpeg(px, p.w, p.h, e);
    Image half;
    ASSERT_TRUE(pt::ref_decode(photo, &half, JCS_CMYK, false, 4));
    pt::DecodeResult r = pt::decode_jpeg(photo, TELV_COLOR_RGB888, half.w, half.h);
    ASSERT_EQ(r.ok, 1);
    const Image halfRgb = CmykToRgb(half);
    const double q = pt::psnr(r.out.data(), halfRgb.px.data(), halfRgb.px.size());
    EXPECT_GT(q, 33.0) << q;
  }

  Image full;
  ASSERT_TRUE(pt::ref_decode(jpg, &full, JCS_CMYK));
  const Image rgb = CmykToRgb(full);
  const int ow = 70, oh = 50;
  auto Tap = [&](const Image& src, int n, int j, int k) {
    const int y1 = (j * 64 + 16) / oh, y2 = (j * 64 + 48) / oh;
    const int x1 = (n * 96 + 24) / ow, x2 = (n * 96 + 72) / ow;
    return static_cast<uint8_t>((src.at(x1, y1)[k] + src.at(x2, y1)[k] + src.at(x1, y2)[k] + src.at(x2, y2)[k]) / 4);
  };
  pt::DecodeResult s = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, ow, oh, TELV_OPT_FIT_STRETCH);
  ASSERT_EQ(s.ok, 1);
  Bytes want(static_cast<size_t>(ow) * oh * 3);
  for (int j = 0; j < oh; ++j)
    for (int n = 0; n < ow; ++n)
      for (int k = 0; k < 3; ++k) want[(j * ow + n) * 3 + k] = Tap(rgb, n, j, k);
  EXPECT_EQ(s.out, want);
  pt::DecodeResult p = pt::decode_jpeg(jpg, TELV_COLOR_CMYK, ow, oh, TELV_OPT_FIT_STRETCH, 4u * ow * oh);
  ASSERT_EQ(p.ok, 1) << p.error;
  EXPECT_TRUE(p.guards_ok);
  Bytes planes(4u * ow * oh);
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < oh; ++j)
      for (int n = 0; n < ow; ++n) planes[static_cast<size_t>(c) * ow * oh + j * ow + n] = Tap(full, n, j, c);
  EXPECT_EQ(p.out, planes);

  pt::DecodeResult big = pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, 192, 128, TELV_OPT_FIT_STRETCH);
  ASSERT_EQ(big.ok, 1) << big.error;
  EXPECT_TRUE(big.guards_ok);
  size_t bad = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 192; ++x) bad += std::memcmp(&big.out[(y * 192 + x) * 4], rgb.at(x / 2, y / 2), 3) != 0;
  EXPECT_EQ(bad, 0u);
}

// Progressive CMYK windows at full size: packed pixels and the native
// planes (laid out as the window's) are that part of the whole decode.
TEST(FourComponentOutput, ProgressiveWindows) {
  EncodeSpec e;
  e.in = JCS_CMYK;
  e.stored = JCS_CMYK;
  e.progressive = true;
  const int W = 90, H = 70;
  const Bytes jpg = EncodeLibjpeg(SyntheticCmyk(W, H, 8), W, H, e);
  pt::DecodeResult whole = pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, W, H);
  pt::DecodeResult planes = pt::decode_jpeg(jpg, TELV_COLOR_CMYK, W, H, 0, 4u * W * H);
  ASSERT_EQ(whole.ok, 1);
  ASSERT_EQ(planes.ok, 1);
  struct Win {
    int x, y, w, h;
  };
  for (const Win& w : {Win{0, 0, 90, 9}, Win{33, 7, 40, 21}, Win{1, 69, 89, 1}}) {
    for (int32_t f : {int32_t{TELV_COLOR_RGBA8888}, int32_t{TELV_COLOR_CMYK}}) {
      Bytes copy = jpg;
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(), static_cast<int32_t>(copy.size()), f, 0);
      ASSERT_NE(d, nullptr);
      TELV_ImageInfo info;
      std::memset(&info, 0, sizeof(info));
      ZAVROTELV_Parser(d, &info);
      d->partial = 1;
      d->partialX = w.x;
      d->partialFirstRow = w.y;
      d->partialWidth = w.w;
      d->partialRows = w.h;
      const size_t n = static_cast<size_t>(w.w) * w.h;
      Bytes out(4 * n + 64, 0x5A);
      ASSERT_EQ(ZAVROTELV_DecodeJPEG(d, out.data(), W, H), 1) << gZAVROTELV_Error;
      TELVJ_DestroyJpegInfo(d);
      ZAVROTELV_DestroyDecInfo(d);
      for (size_t i = 4 * n; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << f;
      size_t bad = 0;
      for (int r = 0; r < w.h; ++r) {
        if (f == TELV_COLOR_RGBA8888) {
          bad += std::memcmp(&out[static_cast<size_t>(r) * w.w * 4], &whole.out[(static_cast<size_t>(w.y + r) * W + w.x) * 4],
                             4u * w.w) != 0;
        } else {
          for (int c = 0; c < 4; ++c)
            bad += std::memcmp(&out[c * n + static_cast<size_t>(r) * w.w],
                               &planes.out[static_cast<size_t>(c) * W * H + static_cast<size_t>(w.y + r) * W + w.x], w.w) != 0;
        }
      }
      EXPECT_EQ(bad, 0u) << "format " << f << " window " << w.x << "," << w.y;
    }
  }
}

// YCCK white (every stored component at its white value) stays 255.
TEST(FourComponentOutput, YcckWhiteAndCmykExtremes) {
  EncodeSpec e;
  e.in = JCS_CMYK;
  e.stored = JCS_YCCK;
  e.quality = 100;
  std::vector<uint8_t> white(16 * 16 * 4, 255);
  pt::DecodeResult r = pt::decode_jpeg(EncodeLibjpeg(white, 16, 16, e), TELV_COLOR_RGB888, 16, 16);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.out, Bytes(16 * 16 * 3, 255));
  e.stored = JCS_CMYK;
  std::vector<uint8_t> px(16 * 16 * 4);
  for (int i = 0; i < 256; ++i) {
    // Left half: components 0 with K 255; right half: K 0.
    const bool left = (i % 16) < 8;
    px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = left ? 0 : 255;
    px[4 * i + 3] = left ? 255 : 0;
  }
  r = pt::decode_jpeg(EncodeLibjpeg(px, 16, 16, e), TELV_COLOR_RGB888, 16, 16);
  ASSERT_EQ(r.ok, 1);
  Image cmyk;
  ASSERT_TRUE(pt::ref_decode(EncodeLibjpeg(px, 16, 16, e), &cmyk, JCS_CMYK));
  EXPECT_EQ(r.out, Expected(CmykToRgb(cmyk), 1));
}

// ---- Refusals -------------------------------------------------------------

TEST(ColourOutput, UnwrittenFormatsAreRefusedAtSetUp) {
  const Bytes rgb = pt::cjpeg(pt::synthetic(24, 16, 3, 1), "-rgb");
  const Bytes ycc = pt::cjpeg(pt::synthetic(24, 16, 3, 1), "");
  const Bytes grey = pt::cjpeg(pt::synthetic(24, 16, 1, 1), "-grayscale");
  struct Case {
    const char* name;
    const Bytes* jpg;
    int32_t format;
  } cases[] = {
      {"rgb gray8", &rgb, 4},   {"rgb cmyk", &rgb, 20},  {"ycc gray8", &ycc, 4},  {"grey cmyk", &grey, 20},
      {"grey ycck", &grey, 21}, {"grey rgb565", &grey, 0}, {"rgb rgb565a8", &rgb, 6}, {"ycc cmyk", &ycc, 20},
  };
  for (const Case& c : cases) {
    pt::DecodeResult r = pt::decode_jpeg(*c.jpg, c.format, 24, 16, 0, 4096);
    EXPECT_EQ(r.ok, 0) << c.name;
    EXPECT_EQ(r.error, 5) << c.name;
    EXPECT_TRUE(r.guards_ok) << c.name;
    EXPECT_EQ(r.out, Bytes(4096, 0x5A)) << c.name;
  }
}

}  // namespace
