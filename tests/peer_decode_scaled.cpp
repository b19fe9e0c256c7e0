// Scaled JPEG decoding (1/2, 3/8, 1/4, 1/8 and the DC-value scales below
// 1/8) checked against libjpeg-turbo's scaled decodes and coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/upsample.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/entropy_util.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA7;

size_t FormatBytes(TELV_ColorFormat f, int w, int h) {
  const size_t n = static_cast<size_t>(w) * h;
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (f) {
    case TELV_COLOR_RGB888: return 3 * n;
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888: return 4 * n;
    case TELV_COLOR_I420: return n + 2 * cw * ch;
    case TELV_COLOR_YUV444P: return 3 * n;
    case TELV_COLOR_YUV422P: return n + 2 * cw * h;
    case TELV_COLOR_YUV440P: return n + 2 * size_t(w) * ch;
    case TELV_COLOR_YUYV: return ((2 * size_t(w) + 3) / 4 * 4) * h;
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12: return n + 2 * cw * ch;
    default: return 4 * n;
  }
}

struct Decoded {
  int32_t result = 0;
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // exactly FormatBytes(format, w, h)
  bool guardsIntact = true;
  int outW = 0, outH = 0;  // as the decoder info reports
};

int32_t StopCheck(TELV_DecInfo*, int32_t, ...) { return 0; }

struct DecodeOptions {
  uint32_t options = 0;
  int32_t mode = 0;
  bool stop = false;  // a row check that stops the decode
};

// Public decode into a buffer with guard bytes on both sides.
Decoded DecodePublic(const Bytes& jpg, TELV_ColorFormat fmt, int w, int h,
                     const DecodeOptions& o = DecodeOptions()) {
  Decoded out;
  out.w = w;
  out.h = h;
  Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), fmt, o.options);
  if (!d) return out;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  if (o.mode) ZAVROTELV_SetDecMode(d, o.mode);
  if (o.stop) d->rowCheck = StopCheck;
  const size_t n = FormatBytes(fmt, w, h);
  std::vector<uint8_t> buf(n + 2 * kGuard, kGuardByte);
  out.result = ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, w, h);
  out.outW = d->outputWidth;
  out.outH = d->outputHeight;
  for (size_t i = 0; i < kGuard; ++i)
    if (buf[i] != kGuardByte || buf[kGuard + n + i] != kGuardByte) out.guardsIntact = false;
  out.px.assign(buf.begin() + kGuard, buf.begin() + kGuard + static_cast<std::ptrdiff_t>(n));
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return out;
}

Bytes Encode(const std::string& photo, int w, int h, const std::string& args) {
  pt::Image im = pt::load_corpus(photo, w, h);
  return pt::cjpeg(im, args);
}

// Packed output (3 or 4 bytes per pixel) as RGB.
std::vector<uint8_t> ToRgb(const Decoded& dec, TELV_ColorFormat f) {
  const size_t n = static_cast<size_t>(dec.w) * dec.h;
  std::vector<uint8_t> rgb(3 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &dec.px[i * (f == TELV_COLOR_RGB888 ? 3 : 4)];
    switch (f) {
      case TELV_COLOR_RGB888:
      case TELV_COLOR_RGBA8888: rgb[3 * i] = p[0], rgb[3 * i + 1] = p[1], rgb[3 * i + 2] = p[2]; break;
      case TELV_COLOR_ARGB8888: rgb[3 * i] = p[1], rgb[3 * i + 1] = p[2], rgb[3 * i + 2] = p[3]; break;
      default: rgb[3 * i] = p[2], rgb[3 * i + 1] = p[1], rgb[3 * i + 2] = p[0]; break;
    }
  }
  return rgb;
}

bool IsYuv(TELV_ColorFormat f) {
  return f == TELV_COLOR_I420 || f == TELV_COLOR_YUV422P || f == TELV_COLOR_YUV440P || f == TELV_COLOR_YUV444P ||
         f == TELV_COLOR_YUYV || f == TELV_COLOR_NV21 || f == TELV_COLOR_NV12;
}

int CeilScaled(int size, int num) { return (size * num + 7) / 8; }

}  // namespace


namespace {

// The same image with every coefficient past zigzag position `last` set to
// zero (libjpeg transcoding), so that keeping only the first coefficients
// loses nothing.
Bytes KeepLowCoefficients(const Bytes& jpg, int last) {
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  jpeg_error_mgr e1, e2;
  src.err = jpeg_std_error(&e1);
  jpeg_create_decompress(&src);
  jpeg_mem_src(&src, jpg.data(), static_cast<unsigned long>(jpg.size()));
  jpeg_read_header(&src, TRUE);
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&src);
  for (int ci = 0; ci < src.num_components; ++ci) {
    jpeg_component_info* comp = &src.comp_info[ci];
    for (JDIMENSION by = 0; by < comp->height_in_blocks; ++by) {
      JBLOCKARRAY rows = (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src), coefs[ci], by, 1, TRUE);
      for (JDIMENSION bx = 0; bx < comp->width_in_blocks; ++bx)
        for (int k = last + 1; k < 64; ++k) rows[0][bx][TELVJ_NATURAL_ORDER[k]] = 0;
    }
  }
  dst.err = jpeg_std_error(&e2);
  jpeg_create_compress(&dst);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&dst, &out, &outSize);
  jpeg_copy_critical_parameters(&src, &dst);
  jpeg_write_coefficients(&dst, coefs);
  jpeg_finish_compress(&dst);
  jpeg_destroy_compress(&dst);
  jpeg_finish_decompress(&src);
  jpeg_destroy_decompress(&src);
  Bytes r(out, out + outSize);
  free(out);
  return r;
}

// Area average of an RGB image to w x h (the reference for resized output).
std::vector<uint8_t> AreaResize(const pt::Image& im, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const double y0 = double(y) * im.h / h, y1 = double(y + 1) * im.h / h;
    for (int x = 0; x < w; ++x) {
      const double x0 = double(x) * im.w / w, x1 = double(x + 1) * im.w / w;
      double acc[3] = {0, 0, 0}, area = 0;
      for (int sy = int(y0); sy < std::min(im.h, int(std::ceil(y1))); ++sy) {
        const double fy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
        for (int sx = int(x0); sx < std::min(im.w, int(std::ceil(x1))); ++sx) {
          const double f = fy * (std::min(x1, sx + 1.0) - std::max(x0, double(sx)));
          for (int c = 0; c < 3; ++c) acc[c] += f * im.at(sx, sy)[c];
          area += f;
        }
      }
      for (int c = 0; c < 3; ++c) out[(size_t(y) * w + x) * 3 + c] = uint8_t(acc[c] / area + 0.5);
    }
  }
  return out;
}

// The 1/8 sample of one block: 128 + step x DC / 8, clamped.
uint8_t DcFormula(int step, int dc) {
  const int v = (step * dc + 4) >> 3;
  return uint8_t(std::min(255, std::max(0, v + 128)));
}

// Y, Cb and Cr planes of a YUV444P output.
const uint8_t* Plane444(const Decoded& d, int i) { return d.px.data() + size_t(i) * d.w * d.h; }

}  // namespace

// With only the kept coefficients in the file the reduced decode loses
// nothing, and its planes equal libjpeg-turbo's scaled raw planes exactly.
TEST(ScaledDecode, PlanesEqualPeerWhenOnlyKeptCoefficientsExist) {
  struct Case {
    const char* sample;
    int num;      // scale numerator over 8
    int last;     // zigzag positions the decoder keeps
    bool chroma;  // libjpeg-turbo sizes the chroma IDCT as we do
  } cases[] = {
      {"2x2", 4, 18, true}, {"1x1", 4, 18, true}, {"2x1", 4, 18, false},
      {"2x2", 2, 4, true},  {"1x1", 2, 4, true},  {"2x1", 2, 4, false},
      {"2x2", 1, 0, false}, {"1x1", 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " at " + std::to_string(c.num) + "/8");
    const Bytes jpg =
        KeepLowCoefficients(Encode("kodak/kodim23.png", 256, 176, std::string("-quality 92 -sample ") + c.sample), c.last);
    const int w = CeilScaled(256, c.num), h = CeilScaled(176, c.num);
    Decoded dec = DecodePublic(jpg, TELV_COLOR_YUV444P, w, h);
    ASSERT_EQ(dec.result, 1);
    EXPECT_TRUE(dec.guardsIntact);
    pt::RefPlanes ref;
    ASSERT_TRUE(pt::ref_read_raw(jpg, &ref, c.num));
    ASSERT_EQ(ref.w[0], w);
    ASSERT_EQ(ref.h[0], h);
    const size_t n = size_t(w) * h;
    EXPECT_EQ(0, std::memcmp(Plane444(dec, 0), ref.plane[0].data(), n));
    if (!c.chroma) continue;
    for (int p = 1; p < 3; ++p) {
      ASSERT_EQ(ref.w[p], w);
      EXPECT_EQ(0, std::memcmp(Plane444(dec, p), ref.plane[p].data(), n)) << "plane " << p;
    }
  }
}

namespace {

// The DC-value scales (1/16 = s 4 .. 1/64 = s 6) as rows of one component:
// output iMCU row j comes from iMCU row j * 2^(s-3); within it every
// (s - 2)-th MCU is passed over, and each written MCU puts its blocks from
// column (c * h * 8) >> s on, later MCUs overwriting earlier ones.
struct DcRows {
  int w = 0, h = 0;
  std::vector<int> px;  // -1 where nothing is written
  int at(int x, int y) const { return px[size_t(y) * w + x]; }
};

DcRows ExpectedDcRows(const pt::RefHeader& hdr, int ci, int s) {
  const pt::RefComponent& comp = hdr.comps[ci];
  const int mcuW = hdr.max_h * 8, mcuH = hdr.max_v * 8;
  const int mcusPerRow = (hdr.width + mcuW - 1) / mcuW;
  const int imcuRows = (hdr.height + mcuH - 1) / mcuH;
  const int step = 1 << (s - 3);
  DcRows r;
  r.w = mcusPerRow * comp.h + 8;
  r.h = ((imcuRows + step - 1) / step) * comp.v;
  r.px.assign(size_t(r.w) * r.h, -1);
  for (int j = 0; j * step < imcuRows; ++j) {
    const int R = j * step;
    for (int br = 0; br < comp.v; ++br) {
      int q = 0;
      for (int c = 0; c < mcusPerRow; ++c) {
        if (q == s - 3) {
          q = 0;
          continue;
        }
        ++q;
        const int useful = c < mcusPerRow - 1 ? comp.h : comp.width_in_blocks - (mcusPerRow - 1) * comp.h;
        for (int x = 0; x < useful; ++x) {
          const int col = ((c * comp.h * 8) >> s) + x;
          r.px[size_t(j * comp.v + br) * r.w + col] =
              DcFormula(comp.quant[0], comp.block(c * comp.h + x, R * comp.v + br)[0]);
        }
      }
    }
  }
  return r;
}

}  // namespace

// Below 1/8 each sample is the clamped DC value of one block, on the
// pattern of MCUs and iMCU rows the scale takes, and the rows in between
// are consumed without output.
TEST(ScaledDecode, DcScalesWriteTheBlockDcs) {
  for (const char* sample : {"1x1", "2x2", "2x1"}) {
    const Bytes jpg = Encode("kodak/kodim05.png", 520, 392, std::string("-quality 85 -sample ") + sample);
    pt::RefHeader hdr;
    ASSERT_TRUE(pt::ref_read_coefficients(jpg, &hdr));
    for (int s = 4; s <= 6; ++s) {
      SCOPED_TRACE(std::string(sample) + " s " + std::to_string(s));
      // A 1/8 state whose scale is then lowered: the row lists are wide
      // enough for every DC scale.
      pt::EntropyDecoder dec(jpg, 0, 0, 65, 49);
      ASSERT_NE(dec.st, nullptr);
      TELVJ_DecoderInfo* st = dec.st;
      ASSERT_EQ(st->scaleIndex, 3);
      st->scaleIndex = s;
      const int step = 1 << (s - 3);
      std::vector<DcRows> want;
      for (int ci = 0; ci < 3; ++ci) want.push_back(ExpectedDcRows(hdr, ci, s));
      int mismatches = 0, checked = 0;
      for (int j = 0; j * step < st->imcuRows; ++j) {
        uint8_t*** lists = st->mainController->rowLists[0];
        const int32_t r = TELVJ_DecodeSingleiMcu_resize(st, lists);
        ASSERT_TRUE(r == TELVJ_ROW_DONE || r == TELVJ_AREA_DONE) << r;
        EXPECT_EQ(st->mcuRowCounter, std::min(st->imcuRows, (j + 1) * step));
        EXPECT_EQ(dec.d->sampleSize, 16 << (s - 4));
        for (int ci = 0; ci < 3; ++ci) {
          const TELVJ_ComponentInfo& comp = st->components[ci];
          for (int br = 0; br < comp.vSampling; ++br) {
            const uint8_t* row = lists[ci][br];
            for (int x = 0; x < want[ci].w; ++x) {
              const int e = want[ci].at(x, j * comp.vSampling + br);
              if (e < 0) continue;
              ++checked;
              if (row[x] != e) ++mismatches;
            }
          }
        }
      }
      EXPECT_GT(checked, 100);
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// 1/8 decodes only the DCs: luma equals libjpeg-turbo's 1/8 plane, and the
// chroma of a 4:2:0 file is its DC samples repeated over 2 x 2 pixels.
TEST(ScaledDecode, EighthIsTheDcPlane) {
  for (const char* sample : {"2x2", "1x1", "2x1"}) {
    SCOPED_TRACE(sample);
    const Bytes jpg = Encode("kodak/kodim05.png", 203, 157, std::string("-quality 90 -sample ") + sample);
    pt::RefHeader hdr;
    ASSERT_TRUE(pt::ref_read_coefficients(jpg, &hdr));
    // 1/8 of 203 x 157 rounds to 25 x 20.
    Decoded dec = DecodePublic(jpg, TELV_COLOR_YUV444P, 25, 20);
    ASSERT_EQ(dec.result, 1);
    EXPECT_TRUE(dec.guardsIntact);
    int mismatches = 0;
    for (int p = 0; p < 3; ++p) {
      const pt::RefComponent& comp = hdr.comps[p];
      const int fx = hdr.max_h / comp.h, fy = hdr.max_v / comp.v;
      for (int y = 0; y < dec.h; ++y)
        for (int x = 0; x < dec.w; ++x) {
          const int e = DcFormula(comp.quant[0], comp.block(x / fx, y / fy)[0]);
          if (Plane444(dec, p)[size_t(y) * dec.w + x] != e) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Every packed format at every DCT scale, with the output exactly the
// scaled size, stays close to libjpeg-turbo's scaled decode.
TEST(ScaledDecode, PackedFormatsNearPeerAtEachScale) {
  const TELV_ColorFormat formats[] = {TELV_COLOR_RGB888, TELV_COLOR_ARGB8888, TELV_COLOR_RGBA8888,
                                      TELV_COLOR_BGRA8888};
  struct Case {
    const char* sample;
    int num;
    double minPsnr;
  } cases[] = {{"2x2", 4, 31}, {"2x2", 2, 31}, {"2x2", 1, 27}, {"1x1", 4, 35},
               {"1x1", 2, 38}, {"1x1", 1, 60}, {"2x1", 4, 31}, {"2x1", 1, 60}};
  for (const Case& c : cases) {
    const Bytes jpg = Encode("kodak/kodim14.png", 320, 240, std::string("-quality 90 -sample ") + c.sample);
    const int w = CeilScaled(320, c.num), h = CeilScaled(240, c.num);
    pt::Image ref;
    ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false, c.num));
    ASSERT_EQ(ref.w, w);
    for (TELV_ColorFormat f : formats) {
      SCOPED_TRACE(std::string(c.sample) + " " + std::to_string(c.num) + "/8 format " + std::to_string(f));
      Decoded dec = DecodePublic(jpg, f, w, h);
      ASSERT_EQ(dec.result, 1);
      EXPECT_TRUE(dec.guardsIntact);
      EXPECT_EQ(dec.outW, w);
      EXPECT_EQ(dec.outH, h);
      const std::vector<uint8_t> rgb = ToRgb(dec, f);
      EXPECT_GT(pt::psnr(rgb.data(), ref.px.data(), rgb.size()), c.minPsnr);
      if (f != TELV_COLOR_RGB888) {
        const size_t alpha = f == TELV_COLOR_ARGB8888 ? 0 : 3;
        int opaque = 0;
        for (size_t i = 0; i < size_t(w) * h; ++i) opaque += dec.px[4 * i + alpha] == 255;
        EXPECT_EQ(opaque, w * h);
      }
    }
  }
}

// Any requested size is met exactly (shrinking after the DCT scale, or
// enlarging), also odd, prime and one-pixel sizes, without a byte written
// outside the buffer.
TEST(ScaledDecode, ExactRequestedSizes) {
  PELM_NEED_CORPUS();
  struct Case {
    int srcW, srcH;
    const char* sample;
    int w, h;
    TELV_ColorFormat f;
    double minPsnr;  // against an area average of the full decode (luma for YUV); 0 skips
  } cases[] = {
      {257, 193, "2x2", 1, 1, TELV_COLOR_RGBA8888, 0},
      {257, 193, "2x2", 1, 7, TELV_COLOR_RGB888, 0},
      {257, 193, "2x2", 13, 11, TELV_COLOR_RGB888, 26},
      {257, 193, "2x2", 97, 89, TELV_COLOR_BGRA8888, 29},
      {257, 193, "2x2", 127, 97, TELV_COLOR_ARGB8888, 30},
      {300, 200, "1x1", 151, 101, TELV_COLOR_RGBA8888, 34},
      {300, 200, "2x1", 37, 23, TELV_COLOR_RGBA8888, 23},
      {300, 200, "2x1", 71, 47, TELV_COLOR_I420, 31},
      {300, 200, "2x2", 61, 41, TELV_COLOR_NV21, 32},
      {300, 200, "2x2", 59, 43, TELV_COLOR_NV12, 32},
      {300, 200, "2x2", 29, 19, TELV_COLOR_YUV444P, 27},
      {300, 200, "2x2", 75, 50, TELV_COLOR_YUV422P, 43},
      {300, 200, "2x1", 41, 27, TELV_COLOR_YUV440P, 30},
      {300, 200, "1x1", 37, 25, TELV_COLOR_YUYV, 28},
      {300, 200, "2x2", 75, 50, TELV_COLOR_YUYV, 43},
      {640, 480, "2x2", 101, 79, TELV_COLOR_RGB888, 33},
      {640, 480, "2x2", 3, 2, TELV_COLOR_RGBA8888, 0},
      {5, 3, "2x2", 1, 1, TELV_COLOR_RGB888, 16},  // images smaller than a block
      {19, 9, "1x1", 2, 1, TELV_COLOR_RGBA8888, 25},
      {33, 2, "2x2", 4, 1, TELV_COLOR_RGBA8888, 32},
      {640, 480, "1x1", 90, 400, TELV_COLOR_RGBA8888, 33},  // shrinks one axis, enlarges the other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " " + c.sample + " -> " +
                 std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.f));
    const Bytes jpg = Encode("kodak/kodim23.png", c.srcW, c.srcH, std::string("-quality 90 -sample ") + c.sample);
    DecodeOptions o;
    o.options = TELV_OPT_FIT_STRETCH;
    Decoded dec = DecodePublic(jpg, c.f, c.w, c.h, o);
    ASSERT_EQ(dec.result, 1);
    EXPECT_TRUE(dec.guardsIntact);
    EXPECT_EQ(dec.outW, c.w);
    EXPECT_EQ(dec.outH, c.h);
    if (c.minPsnr <= 0) continue;
    pt::Image full;
    if (!IsYuv(c.f)) {
      ASSERT_TRUE(pt::ref_decode(jpg, &full, 2, false, 8));
      const std::vector<uint8_t> want = AreaResize(full, c.w, c.h);
      const std::vector<uint8_t> rgb = ToRgb(dec, c.f);
      EXPECT_GT(pt::psnr(rgb.data(), want.data(), rgb.size()), c.minPsnr);
      continue;
    }
    // The luma plane against libjpeg-turbo's Y (its YCbCr output, channel 0).
    ASSERT_TRUE(pt::ref_decode(jpg, &full, 3 /* JCS_YCbCr */, false, 8));
    const std::vector<uint8_t> ycc = AreaResize(full, c.w, c.h);
    std::vector<uint8_t> want(size_t(c.w) * c.h), got(size_t(c.w) * c.h);
    const size_t yuyvRow = (2 * size_t(c.w) + 3) / 4 * 4;
    for (size_t i = 0; i < want.size(); ++i) {
      want[i] = ycc[3 * i];
      got[i] = c.f == TELV_COLOR_YUYV ? dec.px[(i / c.w) * yuyvRow + 2 * (i % c.w)] : dec.px[i];
    }
    EXPECT_GT(pt::psnr(got.data(), want.data(), got.size()), c.minPsnr);
  }
}

// Outputs one pixel wide or tall (and both) are the reduced image too: a
// side of one pixel leaves the DCT scale to the other side. With only the
// coefficients the scale keeps in the file, luma equals libjpeg-turbo's
// scaled plane exactly (a 1/2 decode shrunk afterwards, or a 1/4 one
// enlarged, does not); so does the whole image of a 4:4:4 or grey file.
TEST(ScaledDecode, OnePixelSidesAtEveryScale) {
  struct Case {
    int w, h;
    const char* sample;  // "grey": one component
    int num;             // scale over 8
  } cases[] = {
      {2, 400, "2x2", 4},   {2, 400, "grey", 4},  {400, 2, "2x2", 4},   {1, 300, "2x2", 4},
      {6, 320, "2x2", 4},   {4, 400, "2x2", 2},   {3, 320, "1x1", 2},   {320, 4, "2x1", 2},
      {6, 320, "2x2", 2},   {8, 400, "2x2", 1},   {5, 400, "1x1", 1},   {1000, 3, "2x2", 1},
      {1000, 1, "grey", 4}, {1000, 1, "grey", 2}, {1000, 1, "grey", 1}, {1, 1000, "grey", 4},
      {1, 1000, "grey", 2}, {1, 1000, "grey", 1}, {5, 3, "2x2", 1},     {3, 2, "grey", 1},
  };
  for (const Case& c : cases) {
    const bool grey = c.sample[0] == 'g';
    const int w = CeilScaled(c.w, c.num), h = CeilScaled(c.h, c.num);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.sample + " at " +
                 std::to_string(c.num) + "/8 -> " + std::to_string(w) + "x" + std::to_string(h));
    const pt::Image im = pt::synthetic(c.w, c.h, grey ? 1 : 3, 7);
    const Bytes jpg =
        pt::keep_low_coefficients(pt::cjpeg(im, grey ? "-quality 90" : std::string("-quality 90 -sample ") + c.sample),
                                  c.num == 4 ? 18 : 4);
    ASSERT_FALSE(jpg.empty());
    pt::RefPlanes ref;
    ASSERT_TRUE(pt::ref_read_raw(jpg, &ref, c.num));
    ASSERT_EQ(ref.w[0], w);
    ASSERT_EQ(ref.h[0], h);
    const size_t n = size_t(w) * h;
    Decoded dec = DecodePublic(jpg, grey ? TELV_COLOR_GRAY8 : TELV_COLOR_YUV444P, w, h);
    ASSERT_EQ(dec.result, 1);
    EXPECT_TRUE(dec.guardsIntact);
    EXPECT_EQ(dec.outW, w);
    EXPECT_EQ(dec.outH, h);
    EXPECT_EQ(0, std::memcmp(dec.px.data(), ref.plane[0].data(), n)) << "luma";
    if (grey || std::string(c.sample) != "1x1") continue;
    for (int p = 1; p < 3; ++p) EXPECT_EQ(0, std::memcmp(Plane444(dec, p), ref.plane[p].data(), n)) << "plane " << p;
  }
}

namespace {

// Large files (the faster decode modes apply from 1024 pixels on).
const Bytes& LargeJpeg(const char* sample) {
  static Bytes cache[3];
  const int i = sample[0] == '1' ? 0 : sample[2] == '2' ? 1 : 2;
  if (cache[i].empty())
    cache[i] = Encode("kodak/kodim21.png", 1024, 1040, std::string("-quality 88 -sample ") + sample);
  return cache[i];
}

}  // namespace

// Decode mode 2 takes one step past the ratio's scale: 1/2 becomes 3/8 and
// 1/8 becomes 1/16; mode 3 turns full size into 3/8; mode 4 always takes
// 1/8. The result still has exactly the requested size.
TEST(ScaledDecode, FasterModesTakeTheNextScale) {
  PELM_NEED_CORPUS();
  struct Case {
    const char* sample;
    int mode;
    int w, h;
    int refNum;      // libjpeg-turbo scale of the same size, 0: area average of the full decode
    double minPsnr;
  } cases[] = {
      {"2x2", 2, 384, 390, 3, 30},  // 3/8
      {"1x1", 2, 384, 390, 3, 30},
      {"2x2", 3, 1024, 1040, 0, 25},  // 3/8, enlarged to full size
      {"2x2", 4, 256, 260, 0, 25},    // 1/8, enlarged
      {"2x2", 2, 64, 65, 0, 20},      // 1/16: DC point samples
      {"2x1", 3, 64, 65, 0, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " mode " + std::to_string(c.mode) + " " + std::to_string(c.w));
    const Bytes& jpg = LargeJpeg(c.sample);
    DecodeOptions o;
    o.mode = c.mode;
    Decoded dec = DecodePublic(jpg, TELV_COLOR_RGB888, c.w, c.h, o);
    ASSERT_EQ(dec.result, 1);
    EXPECT_TRUE(dec.guardsIntact);
    EXPECT_EQ(dec.outW, c.w);
    EXPECT_EQ(dec.outH, c.h);
    pt::Image ref;
    std::vector<uint8_t> want;
    if (c.refNum) {
      ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false, c.refNum));
      ASSERT_EQ(ref.w, c.w);
      want = ref.px;
    } else {
      ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false, 8));
      want = AreaResize(ref, c.w, c.h);
    }
    EXPECT_GT(pt::psnr(dec.px.data(), want.data(), want.size()), c.minPsnr);
  }
}

// At 1/16 through the public call (one-pass decoding of a colour file)
// each plane holds the block DCs of every other MCU column of every other
// iMCU row, subsampled chroma repeated onto the luma grid.
TEST(ScaledDecode, SixteenthThroughThePublicCall) {
  for (const char* sample : {"1x1", "2x2", "2x1"}) {
    SCOPED_TRACE(sample);
    const Bytes& jpg = LargeJpeg(sample);
    pt::RefHeader hdr;
    ASSERT_TRUE(pt::ref_read_coefficients(jpg, &hdr));
    DecodeOptions o;
    o.mode = 2;
    Decoded dec = DecodePublic(jpg, TELV_COLOR_YUV444P, 64, 65, o);  // 1/8, one step further
    ASSERT_EQ(dec.result, 1);
    EXPECT_TRUE(dec.guardsIntact);
    for (int p = 0; p < 3; ++p) {
      const DcRows want = ExpectedDcRows(hdr, p, 4);
      const int fx = hdr.max_h / hdr.comps[p].h, fy = hdr.max_v / hdr.comps[p].v;
      int mismatches = 0;
      for (int y = 0; y < dec.h; ++y)
        for (int x = 0; x < dec.w; ++x)
          if (Plane444(dec, p)[size_t(y) * dec.w + x] != want.at(x / fx, y / fy)) ++mismatches;
      EXPECT_EQ(mismatches, 0) << "plane " << p;
    }
  }
}

// One-pass decoding at 1/2 decodes the last MCU column and the bottom
// iMCU row with every coefficient: there the planes equal libjpeg-turbo's,
// while elsewhere only the kept coefficients count.
TEST(ScaledDecode, LastColumnAndBottomRowDecodeWhole) {
  const Bytes jpg = Encode("kodak/kodim23.png", 248, 184, "-quality 95 -sample 2x2");
  const int w = 124, h = 92;
  Decoded dec = DecodePublic(jpg, TELV_COLOR_YUV444P, w, h);
  ASSERT_EQ(dec.result, 1);
  pt::RefPlanes ref;
  ASSERT_TRUE(pt::ref_read_raw(jpg, &ref, 4));
  ASSERT_EQ(ref.w[1], w);  // libjpeg-turbo's chroma is at luma size here too
  // 16 image columns per MCU: the last MCU column starts at scaled column
  // 8 x 15; the last iMCU row (rows 176..183) at scaled row 88.
  const int lastCol = 8 * ((248 + 15) / 16 - 1), lastRow = 8 * ((184 + 15) / 16 - 1);
  for (int p = 0; p < 3; ++p) {
    int edgeMismatch = 0, innerMismatch = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool edge = x >= lastCol || y >= lastRow;
        const bool same = Plane444(dec, p)[size_t(y) * w + x] == ref.plane[p][size_t(y) * w + x];
        if (!same) ++(edge ? edgeMismatch : innerMismatch);
      }
    EXPECT_EQ(edgeMismatch, 0) << "plane " << p;
    EXPECT_GT(innerMismatch, 0) << "plane " << p;
  }
}

// Input that ends within the last 15 scaled rows still gives the whole
// image (the missing MCUs flat); input that ends earlier fails the decode.
TEST(ScaledDecode, TruncatedInput) {
  const Bytes jpg = Encode("kodak/kodim05.png", 512, 384, "-quality 90 -sample 2x2");
  const size_t end = pt::entropy_end(jpg);
  struct Case {
    int w, h;        // 1/2, 1/4, 1/8
    double keep;     // fraction of the entropy-coded data kept
    int32_t result;
  } cases[] = {{256, 192, 0.99, 1}, {256, 192, 0.5, 0}, {128, 96, 0.5, 0},
               {64, 48, 0.2, 0},    {64, 48, 0.995, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " keep " + std::to_string(c.keep));
    Bytes cut(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(end * c.keep));
    Decoded dec = DecodePublic(cut, TELV_COLOR_RGBA8888, c.w, c.h);
    EXPECT_EQ(dec.result, c.result);
    EXPECT_TRUE(dec.guardsIntact);
    if (c.result != 1) continue;
    // The top rows are the image's.
    Decoded full = DecodePublic(jpg, TELV_COLOR_RGBA8888, c.w, c.h);
    const size_t top = size_t(c.w) * (c.h / 2) * 4;
    EXPECT_EQ(0, std::memcmp(dec.px.data(), full.px.data(), top));
  }
}

// A truncated file at 1/16 that ends a few output rows before the end
// stops with what was written and reports success.
TEST(ScaledDecode, TruncatedAtSixteenthKeepsRows) {
  const Bytes& jpg = LargeJpeg("2x2");
  const size_t end = pt::entropy_end(jpg);
  Bytes cut(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(end * 0.93));
  DecodeOptions o;
  o.mode = 2;
  Decoded dec = DecodePublic(cut, TELV_COLOR_RGB888, 64, 65, o);
  Decoded full = DecodePublic(jpg, TELV_COLOR_RGB888, 64, 65, o);
  ASSERT_EQ(full.result, 1);
  EXPECT_EQ(dec.result, 1);
  EXPECT_TRUE(dec.guardsIntact);
  EXPECT_EQ(0, std::memcmp(dec.px.data(), full.px.data(), size_t(64) * 40 * 3));
}

// A row check that answers 0 stops the decode before any row is decoded.
TEST(ScaledDecode, RowCheckStops) {
  const Bytes jpg = Encode("kodak/kodim05.png", 256, 192, "-quality 80 -sample 2x2");
  for (int w : {128, 64, 32}) {
    DecodeOptions o;
    o.stop = true;
    Decoded dec = DecodePublic(jpg, TELV_COLOR_RGBA8888, w, w * 3 / 4, o);
    EXPECT_EQ(dec.result, 0) << w;
    EXPECT_TRUE(dec.guardsIntact);
  }
}

// With the decoder info's DC-only flag the 1/8 rows are entropy-decoded
// (the rows are counted) but no sample is written.
TEST(ScaledDecode, DcOnlyWritesNoSample) {
  const Bytes jpg = Encode("kodak/kodim05.png", 256, 192, "-quality 80 -sample 2x2");
  pt::EntropyDecoder dec(jpg, 0, 0, 32, 24);
  ASSERT_NE(dec.st, nullptr);
  TELVJ_DecoderInfo* st = dec.st;
  ASSERT_EQ(st->scaleIndex, 3);
  dec.d->dcOnly = 1;
  uint8_t*** lists = st->mainController->rowLists[0];
  for (int ci = 0; ci < 3; ++ci)
    for (int r = 0; r < st->components[ci].vSampling; ++r) std::memset(lists[ci][r], 0x5A, 32);
  for (int row = 0; row < st->imcuRows; ++row) {
    const int32_t r = TELVJ_DecodeSingleiMcu_resize(st, lists);
    EXPECT_EQ(r, row + 1 < st->imcuRows ? TELVJ_ROW_DONE : TELVJ_AREA_DONE);
  }
  EXPECT_EQ(st->mcuRowCounter, st->imcuRows);
  int touched = 0;
  for (int ci = 0; ci < 3; ++ci)
    for (int r = 0; r < st->components[ci].vSampling; ++r)
      for (int x = 0; x < 32; ++x) touched += lists[ci][r][x] != 0x5A;
  EXPECT_EQ(touched, 0);
}

TEST(ScaledDecode, IdctGettersAndIndexes) {
  EXPECT_EQ(TELVJ_GetDctMethod8to1(nullptr, 5), TELVJ_DoIdct_1x1);
  EXPECT_EQ(TELVJ_GetDctMethod8to3(nullptr, 0), TELVJ_DoIdct_8to3);
  EXPECT_EQ(TELVJ_GetDctMethod4to1(nullptr, 0), TELVJ_DoIdct_2x2);
  EXPECT_EQ(TELVJ_GetDctMethod2to1(nullptr, 0), TELVJ_DoIdct_4x4);
  const int32_t idx[][2] = {{0, 0}, {3, 3}, {6, 6}, {9, 6}, {33, 6}};
  for (const auto& k : idx) EXPECT_EQ(TELVJ_GetDctMethodIndex(k[0]), k[1]);
  EXPECT_EQ(TELVJ_GetDctMethodIndexFirst(18), 0);
  // Scale index 0 is not served by the scaled dispatcher.
  const Bytes jpg = Encode("kodak/kodim05.png", 64, 48, "-quality 80");
  pt::EntropyDecoder dec(jpg, 0, 0);
  ASSERT_NE(dec.st, nullptr);
  ASSERT_EQ(dec.st->scaleIndex, 0);
  EXPECT_EQ(TELVJ_DecodeSingleiMcu_resize(dec.st, dec.st->mainController->rowLists[0]), TELVJ_FAIL);
}

// The specialised 1/8 decoders give the rows of the generic one for the
// sampling they serve and refuse any other.
TEST(ScaledDecode, SpecialisedEighthDecoders) {
  struct Case {
    const char* sample;
    int32_t (*fn)(TELVJ_DecoderInfo*, uint8_t***);
  } cases[] = {{"2x2", TELVJ_DecodeSingleiMcuResize8to1_YUV420},
               {"2x1", TELVJ_DecodeSingleiMcuResize8to1_YUV422H2V1},
               {"1x1", TELVJ_DecodeSingleiMcuResize8to1_YUV444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const Bytes jpg = Encode("kodak/kodim14.png", 200, 152, std::string("-quality 85 -sample ") + c.sample);
    pt::EntropyDecoder a(jpg, 0, 0, 25, 19), b(jpg, 0, 0, 25, 19);
    ASSERT_NE(a.st, nullptr);
    ASSERT_NE(b.st, nullptr);
    for (int row = 0; row < a.st->imcuRows; ++row) {
      uint8_t*** la = a.st->mainController->rowLists[0];
      uint8_t*** lb = b.st->mainController->rowLists[0];
      ASSERT_EQ(TELVJ_DecodeSingleiMcuResize8to1(a.st, la), TELVJ_ROW_DONE);
      ASSERT_EQ(c.fn(b.st, lb), TELVJ_ROW_DONE);
      for (int ci = 0; ci < 3; ++ci) {
        const TELVJ_ComponentInfo& comp = a.st->components[ci];
        const int n = comp.widthInBlocks;
        for (int r = 0; r < comp.vSampling; ++r)
          EXPECT_EQ(0, std::memcmp(la[ci][r], lb[ci][r], size_t(n))) << "row " << row << " comp " << ci;
      }
      EXPECT_EQ(a.st->mcuRowCounter, b.st->mcuRowCounter);
      if (row + 1 < a.st->imcuRows) {
        ++a.st->inputImcuRow, ++b.st->inputImcuRow;
        TELVJ_SetupiMcu(a.st);
        TELVJ_SetupiMcu(b.st);
      }
    }
    for (const Case& other : cases) {
      if (other.fn != c.fn) {
        EXPECT_EQ(other.fn(b.st, b.st->mainController->rowLists[0]), TELVJ_FAIL);
      }
    }
  }
}

// The fixed-scale 1/2 and 1/4 decoders (the road of one-component files)
// on a colour file's state with the scale's inverse DCT in the slots they
// call. With only the kept coefficients in the file their rows equal
// libjpeg-turbo's planes.
TEST(ScaledDecode, FixedScaleDecodersMatchPeer) {
  struct Case {
    const char* sample;
    int num, last;
    TELVJ_ImcuRowDecoderFn fn;
  } cases[] = {{"1x1", 4, 18, TELVJ_DecodeSingleiMcuResize2to1},
               {"2x2", 4, 18, TELVJ_DecodeSingleiMcuResize2to1},
               {"1x1", 2, 4, TELVJ_DecodeSingleiMcuResize4to1},
               {"2x2", 2, 4, TELVJ_DecodeSingleiMcuResize4to1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " " + std::to_string(c.num) + "/8");
    const Bytes jpg =
        KeepLowCoefficients(Encode("kodak/kodim14.png", 232, 168, std::string("-quality 90 -sample ") + c.sample), c.last);
    const int w = CeilScaled(232, c.num), h = CeilScaled(168, c.num);
    pt::RefPlanes ref;
    ASSERT_TRUE(pt::ref_read_raw(jpg, &ref, c.num));
    pt::EntropyDecoder dec(jpg, 0, 0, w, h);
    ASSERT_NE(dec.st, nullptr);
    TELVJ_DecoderInfo* st = dec.st;
    for (int i = 0; i < 7; ++i) st->idctSlots[i] = c.num == 4 ? TELVJ_DoIdct_4x4 : TELVJ_DoIdct_2x2;
    st->coefController->rowDecoder = c.fn;
    const int rowsPerImcu = st->mcuHeight * c.num / 8;
    std::vector<uint8_t> luma(size_t(w) * h);
    for (int row = 0; row < st->imcuRows; ++row) {
      uint8_t*** lists = st->mainController->rowLists[0];
      const int32_t r = TELVJ_DecodeSingleiMcu_resize(st, lists);
      ASSERT_EQ(r, row + 1 < st->imcuRows ? TELVJ_ROW_DONE : TELVJ_AREA_DONE);
      for (int y = 0; y < rowsPerImcu && row * rowsPerImcu + y < h; ++y)
        std::memcpy(&luma[size_t(row * rowsPerImcu + y) * w], lists[0][y], size_t(w));
    }
    EXPECT_EQ(0, std::memcmp(luma.data(), ref.plane[0].data(), luma.size()));
  }
}

// A progressive file at 1/8 is decoded from its first (DC) scan alone
// (the generic decoder with the progressive MCU decoder and the 1x1 IDCT):
// the samples are the DC values that scan carries, within one quantiser
// step of the refined DC when the scan leaves out the lowest bit.
TEST(ScaledDecode, ProgressiveEighthFromTheFirstScan) {
  for (const char* sample : {"2x2", "1x1"}) {
    SCOPED_TRACE(sample);
    const Bytes jpg = Encode("kodak/kodim05.png", 264, 200, std::string("-quality 90 -progressive -sample ") + sample);
    pt::RefHeader hdr;
    ASSERT_TRUE(pt::ref_read_coefficients(jpg, &hdr));
    pt::EntropyDecoder dec(jpg, 0, 0, 33, 25);
    ASSERT_NE(dec.st, nullptr);
    TELVJ_DecoderInfo* st = dec.st;
    ASSERT_EQ(st->scaleIndex, 3);
    ASSERT_EQ(st->Se, 0);
    ASSERT_EQ(st->componentsInScan, 3);
    int worst = 0, checked = 0;
    for (int row = 0; row < st->imcuRows; ++row) {
      uint8_t*** lists = st->mainController->rowLists[0];
      const int32_t r = TELVJ_DecodeSingleiMcu_resize(st, lists);
      ASSERT_EQ(r, row + 1 < st->imcuRows ? TELVJ_ROW_DONE : TELVJ_AREA_DONE);
      for (int p = 0; p < 3; ++p) {
        const pt::RefComponent& comp = hdr.comps[p];
        const int tolerance = (comp.quant[0] + 7) / 8 + 1;
        for (int br = 0; br < comp.v; ++br)
          for (int bx = 0; bx < comp.width_in_blocks; ++bx) {
            const int e = DcFormula(comp.quant[0], comp.block(bx, row * comp.v + br)[0]);
            worst = std::max(worst, std::abs(lists[p][br][bx] - e) - tolerance);
            ++checked;
          }
      }
    }
    EXPECT_GT(checked, 500);
    EXPECT_LE(worst, 0);
  }
}

// Mid points of the decoder info: with three wanted over 40 MCU rows they
// fall due when the row counter first exceeds 10, 20 and 30; below 1/8 the
// first interval is shortened by the DC-scale factor (1/16: 5, 15, 25).
TEST(ScaledDecode, MidPointsFallDueEvenly) {
  const Bytes jpg = Encode("kodak/kodim05.png", 64, 640, "-quality 70 -sample 2x2");
  struct Case {
    int scaleIndex;
    int due[3];
  } cases[] = {{3, {11, 21, 31}}, {4, {6, 16, 26}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scaleIndex);
    pt::EntropyDecoder dec(jpg, 0, 0, 8, 80);
    ASSERT_NE(dec.st, nullptr);
    TELVJ_DecoderInfo* st = dec.st;
    ASSERT_EQ(st->mcuRowsInScan, 40);
    st->scaleIndex = c.scaleIndex;
    dec.d->midPointPhase = 1;
    dec.d->midPointsWanted = 3;
    dec.d->midPointsSaved = 0;
    std::vector<int> due;
    while (st->mcuRowCounter < st->imcuRows) {
      const int before = dec.d->midPointsSaved, counter = st->mcuRowCounter;
      const int32_t r = TELVJ_DecodeSingleiMcu_resize(st, st->mainController->rowLists[0]);
      ASSERT_TRUE(r == TELVJ_ROW_DONE || r == TELVJ_AREA_DONE);
      if (dec.d->midPointsSaved != before) due.push_back(counter);
    }
    EXPECT_EQ(due, std::vector<int>(c.due, c.due + 3));
    EXPECT_EQ(dec.d->midPointPhase, 2);
  }
}

// Quarter and half turns at reduced scale equal the upright scaled decode
// turned afterwards.
TEST(ScaledDecode, TurnsMatchTheUprightDecode) {
  const Bytes jpg = Encode("kodak/kodim14.png", 248, 168, "-quality 90 -sample 2x2");
  struct Case {
    int w, h;  // upright output
  } sizes[] = {{124, 84}, {62, 42}, {31, 21}, {47, 33}};
  const uint32_t turns[] = {TELV_OPT_ROTATE_90, TELV_OPT_ROTATE_180, TELV_OPT_ROTATE_270};
  for (const Case& c : sizes) {
    DecodeOptions up;
    up.options = TELV_OPT_FIT_STRETCH;
    Decoded upright = DecodePublic(jpg, TELV_COLOR_RGBA8888, c.w, c.h, up);
    ASSERT_EQ(upright.result, 1);
    for (uint32_t t : turns) {
      SCOPED_TRACE(std::to_string(c.w) + " turn " + std::to_string(t));
      const bool quarter = t != TELV_OPT_ROTATE_180;
      const int w = quarter ? c.h : c.w, h = quarter ? c.w : c.h;
      DecodeOptions o;
      o.options = TELV_OPT_FIT_STRETCH | t;
      Decoded dec = DecodePublic(jpg, TELV_COLOR_RGBA8888, w, h, o);
      ASSERT_EQ(dec.result, 1);
      EXPECT_TRUE(dec.guardsIntact);
      int worst = 0;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          int tx = x, ty = y;  // where upright (x, y) lands
          if (t == TELV_OPT_ROTATE_90) tx = c.h - 1 - y, ty = x;
          if (t == TELV_OPT_ROTATE_180) tx = c.w - 1 - x, ty = c.h - 1 - y;
          if (t == TELV_OPT_ROTATE_270) tx = y, ty = c.w - 1 - x;
          for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(int(upright.px[(size_t(y) * c.w + x) * 4 + k]) -
                                             int(dec.px[(size_t(ty) * w + tx) * 4 + k])));
        }
      EXPECT_EQ(worst, 0);
    }
  }
}

// Restart markers change the entropy-coded data, not the coefficients: a
// file with a restart interval decodes at every scale to the same bytes as
// the same image without one.
TEST(ScaledDecode, RestartIntervalsDecodeAlike) {
  pt::Image im = pt::load_corpus("kodak/kodim14.png", 1024, 1024);
  const Bytes plain = pt::cjpeg(im, "-quality 85 -sample 2x2");
  const Bytes restarts = pt::cjpeg(im, "-quality 85 -sample 2x2 -restart 3B");
  struct Case {
    int w, mode;
  } cases[] = {{512, 0}, {256, 0}, {128, 0}, {384, 2}, {64, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " mode " + std::to_string(c.mode));
    DecodeOptions o;
    o.mode = c.mode;
    Decoded a = DecodePublic(plain, TELV_COLOR_RGBA8888, c.w, c.w, o);
    Decoded b = DecodePublic(restarts, TELV_COLOR_RGBA8888, c.w, c.w, o);
    ASSERT_EQ(a.result, 1);
    ASSERT_EQ(b.result, 1);
    EXPECT_TRUE(b.guardsIntact);
    EXPECT_EQ(a.px, b.px);
  }
}

namespace {

// cjpeg's "-scans" argument for a script of sequential scans.
std::string ScanScript(const std::string& name, const std::string& script) {
  const std::string path = pt::tmp_path(name);
  pt::write_file(path, script.data(), script.size());
  return " -scans " + path;
}

// Whether two files hold the same coefficients in every block of the image
// (the padding blocks of interleaved MCUs are not in a separate scan).
bool SameCoefficients(const pt::RefHeader& a, const pt::RefHeader& b) {
  if (a.comps.size() != b.comps.size()) return false;
  for (size_t c = 0; c < a.comps.size(); ++c) {
    const pt::RefComponent &x = a.comps[c], &y = b.comps[c];
    if (x.width_in_blocks != y.width_in_blocks || x.height_in_blocks != y.height_in_blocks) return false;
    for (int by = 0; by < x.height_in_blocks; ++by)
      for (int bx = 0; bx < x.width_in_blocks; ++bx)
        if (std::memcmp(x.block(bx, by), y.block(bx, by), 64 * sizeof(int16_t)) != 0) return false;
  }
  return true;
}

}  // namespace

// A sequential file whose components come in separate scans holds the same
// coefficients as the interleaved file cjpeg writes without a scan script
// (checked through libjpeg-turbo), and must give its pixels byte for byte at
// every scale, in every layout, turned or not.
TEST(ScaledDecode, SeparateScansGiveTheInterleavedTwinsPixels) {
  const struct {
    const char* name;
    const char* script;
  } scripts[] = {{"luma, chroma", "0;\n1 2;\n"}, {"one each", "0;\n1;\n2;\n"}, {"chroma first", "2;\n0;\n1;\n"}};
  const struct {
    const char* what;
    pt::Image im;
  } images[] = {{"photo 500x512", pt::load_corpus("kodak/kodim23.png", 500, 512)},
                {"synthetic 203x157", pt::synthetic(203, 157, 3, 9)}};
  const TELV_ColorFormat formats[] = {TELV_COLOR_RGBA8888, TELV_COLOR_YUV444P, TELV_COLOR_I420, TELV_COLOR_NV21,
                                      TELV_COLOR_YUYV};
  for (const auto& img : images) {
    for (const char* sample : {"2x2", "2x1", "1x2", "1x1", "2x2,1x1,2x1"}) {
      const std::string args = std::string("-quality 85 -sample ") + sample;
      const Bytes twin = pt::cjpeg(img.im, args);
      pt::RefHeader twinCoefs;
      ASSERT_TRUE(pt::ref_read_coefficients(twin, &twinCoefs));
      for (const auto& sc : scripts) {
        SCOPED_TRACE(std::string(img.what) + " " + sample + " scans " + sc.name);
        const Bytes separate = pt::cjpeg(img.im, args + ScanScript("separate.scans", sc.script));
        pt::RefHeader coefs;
        ASSERT_TRUE(pt::ref_read_coefficients(separate, &coefs));
        ASSERT_EQ(coefs.progressive, 0);
        ASSERT_TRUE(SameCoefficients(coefs, twinCoefs));
        for (int num : {8, 4, 2, 1}) {
          const int w = CeilScaled(img.im.w, num), h = CeilScaled(img.im.h, num);
          for (TELV_ColorFormat f : formats) {
            SCOPED_TRACE(std::to_string(num) + "/8 format " + std::to_string(f));
            const Decoded want = DecodePublic(twin, f, w, h);
            ASSERT_EQ(want.result, 1);
            const Decoded got = DecodePublic(separate, f, w, h);
            ASSERT_EQ(got.result, 1);
            EXPECT_TRUE(got.guardsIntact);
            EXPECT_TRUE(got.px == want.px);
          }
          DecodeOptions turned;
          turned.options = TELV_OPT_ROTATE_90;
          const Decoded want = DecodePublic(twin, TELV_COLOR_RGB888, h, w, turned);
          const Decoded got = DecodePublic(separate, TELV_COLOR_RGB888, h, w, turned);
          ASSERT_EQ(got.result, 1);
          EXPECT_TRUE(got.px == want.px) << num << "/8 turned";
        }
      }
    }
  }
}

// The same for a CMYK file (ImageMagick) and its rewrite by jpegtran with
// one scan per component: the fourth component's scan comes last, after
// the others already hold what the reduced scales read.
TEST(ScaledDecode, SeparateCmykScansGiveTheInterleavedPixels) {
  Bytes ppm;
  ASSERT_TRUE(pt::write_ppm(pt::tmp_path("cmyk_source.ppm"), pt::synthetic(203, 157, 3, 4)));
  ASSERT_TRUE(pt::read_file(pt::tmp_path("cmyk_source.ppm"), &ppm));
  const std::string scans = ScanScript("cmyk.scans", "0;\n1;\n2;\n3;\n");
  for (const char* sample : {"1x1", "2x2"}) {
    SCOPED_TRACE(sample);
    const std::string convert = std::string("convert {in} -colorspace cmyk -quality 90 -sampling-factor ") + sample;
    const Bytes twin = pt::tool_bytes(ppm, "ppm", convert + " {out}", "jpg");
    const Bytes separate = pt::tool_bytes(twin, "jpg", "jpegtran" + scans + " -outfile {out} {in}", "jpg");
    pt::RefHeader a, b;
    ASSERT_TRUE(pt::ref_read_coefficients(twin, &a));
    ASSERT_TRUE(pt::ref_read_coefficients(separate, &b));
    ASSERT_EQ(a.components, 4);
    ASSERT_EQ(b.progressive, 0);
    ASSERT_TRUE(SameCoefficients(a, b));
    for (int num : {8, 4, 2, 1}) {
      const int w = CeilScaled(203, num), h = CeilScaled(157, num);
      for (TELV_ColorFormat f : {TELV_COLOR_RGBA8888, TELV_COLOR_I420}) {
        const Decoded want = DecodePublic(twin, f, w, h);
        const Decoded got = DecodePublic(separate, f, w, h);
        ASSERT_EQ(want.result, 1);
        ASSERT_EQ(got.result, 1);
        EXPECT_TRUE(got.px == want.px) << num << "/8 format " << f;
      }
    }
  }
}
