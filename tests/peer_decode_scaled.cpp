// Scaled JPEG decoding (1/2, 3/8, 1/4, 1/8 and the DC-value scales below
// 1/8) checked against libjpeg-turbo's scaled decodes and coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/upsample.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/entropy_util.h"
#include "support/peer.h"
#include "support/test_util.h"

extern "C" int32_t ZAVROTELV_DecodeJPEG(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH);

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

int CeilScaled(int size, int num) { return (size * num + 7) / 8; }

}  // namespace


#include <jpeglib.h>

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
  struct Case {
    int srcW, srcH;
    const char* sample;
    int w, h;
    TELV_ColorFormat f;
    double minPsnr;  // against an area average of the full decode; 0 skips
  } cases[] = {
      {257, 193, "2x2", 1, 1, TELV_COLOR_RGBA8888, 0},
      {257, 193, "2x2", 1, 7, TELV_COLOR_RGB888, 0},
      {257, 193, "2x2", 13, 11, TELV_COLOR_RGB888, 26},
      {257, 193, "2x2", 97, 89, TELV_COLOR_BGRA8888, 29},
      {257, 193, "2x2", 127, 97, TELV_COLOR_ARGB8888, 30},
      {300, 200, "1x1", 151, 101, TELV_COLOR_RGBA8888, 34},
      {300, 200, "2x1", 37, 23, TELV_COLOR_RGBA8888, 23},
      {300, 200, "2x1", 71, 47, TELV_COLOR_I420, 0},
      {300, 200, "2x2", 61, 41, TELV_COLOR_NV21, 0},
      {300, 200, "2x2", 59, 43, TELV_COLOR_NV12, 0},
      {300, 200, "2x2", 29, 19, TELV_COLOR_YUV444P, 0},
      {640, 480, "2x2", 101, 79, TELV_COLOR_RGB888, 33},
      {640, 480, "2x2", 3, 2, TELV_COLOR_RGBA8888, 0},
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
    ASSERT_TRUE(pt::ref_decode(jpg, &full, 2, false, 8));
    const std::vector<uint8_t> want = AreaResize(full, c.w, c.h);
    const std::vector<uint8_t> rgb = ToRgb(dec, c.f);
    EXPECT_GT(pt::psnr(rgb.data(), want.data(), rgb.size()), c.minPsnr);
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
