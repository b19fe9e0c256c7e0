// Decode, callback and re-encode (pelmDFE): the plane pointers handed to the
// callback for every format and for odd and even sizes, the identity
// callback's re-encode against the decode of the source, band-by-band
// processing of large images against the whole-image form (the bands'
// callbacks run on several threads), APPn replay on both roads, file and
// buffer outputs, and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_dfe.h"
#include "pelm_encode_api.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "support/common_enc.h"
#include "support/pipe_util.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

Bytes MakeJpeg(int w, int h, int quality = 92, uint32_t seed = 3) {
  pt::Image im = pt::synthetic(w, h, 3, seed);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_I420, &px);
  return pt::enc_to_buffer(&raw, quality);
}

// Chroma plane of a planar format: columns and rows.
void ChromaSize(int32_t f, int w, int h, int* cw, int* ch) {
  *cw = w, *ch = h;
  if (f == TELV_COLOR_I420 || f == TELV_COLOR_YUV422P) *cw = (w + 1) / 2;
  if (f == TELV_COLOR_I420 || f == TELV_COLOR_YUV440P) *ch = (h + 1) / 2;
}

bool Planar(int32_t f) { return f == 2 || f == 3 || f == 14 || f == 15; }

// Copies (or inverts) what the record describes, plane by plane through
// its pointers, as a caller's callback would.
template <bool kInvert>
void Apply(PelmDfePlanes* p) {
  const int32_t f = static_cast<int32_t>(p->raw.colorFormat);
  auto copy = [](const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = kInvert ? static_cast<uint8_t>(255 - s[i]) : s[i];
  };
  const size_t w = static_cast<size_t>(p->width), h = static_cast<size_t>(p->height);
  if (Planar(f)) {
    int cw, ch;
    ChromaSize(f, p->width, p->height, &cw, &ch);
    copy(p->srcY, p->dstY, w * h);
    copy(p->srcU, p->dstU, static_cast<size_t>(cw) * ch);
    copy(p->srcV, p->dstV, static_cast<size_t>(cw) * ch);
  } else {
    copy(p->srcPacked, p->dstPacked, w * h * 4);
  }
}

struct Seen {
  std::atomic<int> calls{0};
  int64_t uOffset = 0, vOffset = 0, dstVOffset = 0;
  uint32_t flag = 0;
  const AppSegmentStore* store = nullptr;
  int width = 0, height = 0, rows = 0;
};
Seen gSeen;

void Record(PelmDfePlanes* p, AppSegmentStore* store, uint32_t flag) {
  if (gSeen.calls.fetch_add(1) == 0) {
    gSeen.flag = flag;
    gSeen.store = store;
    gSeen.width = p->width;
    gSeen.height = p->height;
    gSeen.rows = p->rows;
    if (p->srcY) {
      gSeen.uOffset = p->srcU - p->srcY;
      gSeen.vOffset = p->srcV - p->srcY;
      gSeen.dstVOffset = p->dstV - p->dstY;
    }
  }
}

void Identity(PelmDfePlanes* p, AppSegmentStore* store, uint32_t flag) {
  Record(p, store, flag);
  Apply<false>(p);
}

void Invert(PelmDfePlanes* p, AppSegmentStore* store, uint32_t flag) {
  Record(p, store, flag);
  Apply<true>(p);
}

PelmDfeConfig Config(int32_t format, PelmDfeCallback cb, int32_t quality = 95, uint32_t keepApp = 0) {
  PelmDfeConfig c;
  std::memset(&c, 0, sizeof(c));
  c.callback = cb;
  c.format = format;
  c.quality = quality;
  c.keepApp = keepApp;
  return c;
}

// pelmDFE from memory into a growable buffer; the returned bytes, empty
// when the call did not return a positive size (its result in *result).
Bytes RunToBuffer(const Bytes& jpg, PelmDfeConfig* cfg, int w = 0, int h = 0, int32_t* result = nullptr) {
  int32_t size = 1024;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  const int32_t r = pelmDFE(0, jpg.data(), static_cast<int32_t>(jpg.size()), 0, &block, &size, w, h, cfg);
  if (result) *result = r;
  Bytes out;
  if (r > 0) {
    EXPECT_EQ(r, size) << "the size stored must be the size returned";
    out.assign(block, block + r);
  }
  std::free(block);
  return out;
}

double PsnrRgb(const Bytes& a, const Bytes& b, int w, int h) {
  pt::DecodeResult x = pt::decode_jpeg(a, TELV_COLOR_RGB888, w, h);
  pt::DecodeResult y = pt::decode_jpeg(b, TELV_COLOR_RGB888, w, h);
  if (x.ok != 1 || y.ok != 1) return 0.0;
  return pt::psnr(x.out.data(), y.out.data(), static_cast<size_t>(w) * h * 3);
}

// Expected V plane start of a W x H planar buffer.
int64_t VStart(int32_t f, int w, int h) {
  int cw, ch;
  ChromaSize(f, w, h, &cw, &ch);
  return static_cast<int64_t>(w) * h + static_cast<int64_t>(cw) * ch;
}

// Every format, even and odd sides: the record's planes start where the
// decoder and the encoder put them, and the identity callback's re-encode
// is the source's image again.
TEST(Dfe, PlanesAndIdentityReencode) {
  struct Size {
    int w, h;
  } sizes[] = {{64, 48}, {70, 40}, {69, 47}, {33, 64}};
  const int32_t formats[] = {TELV_COLOR_I420, TELV_COLOR_YUV422P, TELV_COLOR_YUV440P, TELV_COLOR_YUV444P,
                             TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888};
  for (const Size& s : sizes) {
    const Bytes jpg = MakeJpeg(s.w, s.h);
    for (int32_t f : formats) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " format " + std::to_string(f));
      gSeen.calls = 0;
      PelmDfeConfig cfg = Config(f, Identity);
      int32_t r = 0;
      const Bytes out = RunToBuffer(jpg, &cfg, 0, 0, &r);
      ASSERT_GT(r, 0);
      EXPECT_EQ(gSeen.calls.load(), 1);
      EXPECT_EQ(gSeen.flag, 2u);
      EXPECT_EQ(gSeen.store, nullptr);
      EXPECT_EQ(gSeen.width, s.w);
      EXPECT_EQ(gSeen.height, s.h);
      EXPECT_EQ(gSeen.rows, s.h);
      if (Planar(f)) {
        EXPECT_EQ(gSeen.uOffset, static_cast<int64_t>(s.w) * s.h);
        EXPECT_EQ(gSeen.vOffset, VStart(f, s.w, s.h));
        EXPECT_EQ(gSeen.dstVOffset, VStart(f, s.w, s.h));
      }
      EXPECT_GT(PsnrRgb(out, jpg, s.w, s.h), 36.0);
    }
  }
}

// Without a callback the decoded pixels are encoded; a requested size is
// the output's size.
TEST(Dfe, NoCallbackAndRequestedSize) {
  const Bytes jpg = MakeJpeg(96, 80);
  PelmDfeConfig cfg = Config(TELV_COLOR_I420, nullptr, 90);
  int32_t r = 0;
  const Bytes out = RunToBuffer(jpg, &cfg, 0, 0, &r);
  ASSERT_GT(r, 0);
  EXPECT_GT(PsnrRgb(out, jpg, 96, 80), 32.0);
  const Bytes half = RunToBuffer(jpg, &cfg, 48, 40, &r);
  ASSERT_GT(r, 0);
  TELV_ImageInfo info;
  ASSERT_EQ(ZAVROTELV_ParseFromBuffer(half.data(), static_cast<int32_t>(half.size()), &info), 1);
  EXPECT_EQ(info.width, 48);
  EXPECT_EQ(info.height, 40);
  const Bytes larger = RunToBuffer(jpg, &cfg, 120, 100, &r);
  ASSERT_GT(r, 0);
  ASSERT_EQ(ZAVROTELV_ParseFromBuffer(larger.data(), static_cast<int32_t>(larger.size()), &info), 1);
  EXPECT_EQ(info.width, 120);
  EXPECT_EQ(info.height, 100);
}

// The whole-image form of a band-processed request: the source decoded
// on one thread, the callback run over the whole image, the result
// encoded on strips.
Bytes WholeImageForm(const Bytes& jpg, int32_t f, int w, int h, PelmDfeCallback cb, int quality) {
  const int bpp = f == 15 ? 3 : (Planar(f) ? 2 : 4);
  const size_t bytes = static_cast<size_t>(w + 1) * (h + 1) * bpp;
  Bytes src(bytes, 0), dst(bytes, 0);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), f, 0);
  if (!d) return Bytes();
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  const int32_t ok = ZAVROTELV_DecodeJPEG(d, src.data(), w, h);
  ZAVROTELV_DestroyDecInfo(d);
  if (ok != 1) return Bytes();
  PelmDfePlanes p;
  std::memset(&p, 0, sizeof(p));
  p.srcPacked = src.data();
  p.dstPacked = dst.data();
  if (Planar(f)) {
    p.srcY = src.data(), p.dstY = dst.data();
    p.srcU = src.data() + static_cast<size_t>(w) * h, p.dstU = dst.data() + static_cast<size_t>(w) * h;
    p.srcV = src.data() + VStart(f, w, h), p.dstV = dst.data() + VStart(f, w, h);
  }
  p.width = w, p.height = h, p.rows = h;
  p.raw.colorFormat = static_cast<uint32_t>(f);
  uint8_t* pixels = src.data();
  if (cb) {
    cb(&p, nullptr, 2);
    pixels = dst.data();
  }
  RawInfo raw;
  std::memset(&raw, 0, sizeof(raw));
  raw.width = w, raw.height = h, raw.pixels = pixels, raw.colorFormat = static_cast<uint32_t>(f);
  return pt::enc_strips_to_buffer(&raw, quality);
}

// Large sequential colour images are processed band by band while they
// decode, each band's callback on its own thread; the joined bands decode
// to the pixels of the whole-image form, and *size is set.
TEST(Dfe, BandByBandEqualsWhole) {
  const int W = 640, H = 528;  // more than 512 rows and 262 144 pixels
  const Bytes jpg = MakeJpeg(W, H, 90, 11);
  struct Case {
    int32_t format;
    PelmDfeCallback cb;
  } cases[] = {{TELV_COLOR_I420, Invert}, {TELV_COLOR_RGBA8888, Invert}, {TELV_COLOR_YUV444P, Identity},
               {TELV_COLOR_I420, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + (c.cb ? "" : " without callback"));
    gSeen.calls = 0;
    PelmDfeConfig cfg = Config(c.format, c.cb, 90);
    int32_t r = 0;
    const Bytes bands = RunToBuffer(jpg, &cfg, 0, 0, &r);
    ASSERT_GT(r, 0);
    if (c.cb) {
      EXPECT_GT(gSeen.calls.load(), 1) << "expected one callback per band";
      EXPECT_EQ(gSeen.width, W);
      EXPECT_LT(gSeen.height, H);
    }
    EXPECT_FALSE(pt::jpeg_restart_markers(bands).empty()) << "bands are joined at restart markers";
    const Bytes whole = WholeImageForm(jpg, c.format, W, H, c.cb, 90);
    ASSERT_FALSE(whole.empty());
    pt::DecodeResult a = pt::decode_jpeg(bands, TELV_COLOR_RGB888, W, H);
    pt::DecodeResult b = pt::decode_jpeg(whole, TELV_COLOR_RGB888, W, H);
    ASSERT_EQ(a.ok, 1);
    ASSERT_EQ(b.ok, 1);
    EXPECT_TRUE(a.out == b.out);
  }
}

// The band road into a file and into a caller block too small (or null):
// the block grows to the joined stream, whose size is returned and stored.
TEST(Dfe, BandRoadOutputs) {
  const int W = 600, H = 520;
  const Bytes jpg = MakeJpeg(W, H, 90, 5);
  PelmDfeConfig cfg = Config(TELV_COLOR_I420, Identity, 92);
  const Bytes ref = RunToBuffer(jpg, &cfg);
  ASSERT_FALSE(ref.empty());

  int32_t size = 0;
  uint8_t* block = nullptr;
  ASSERT_EQ(pelmDFE(0, jpg.data(), static_cast<int32_t>(jpg.size()), 0, &block, &size, 0, 0, &cfg),
            static_cast<int32_t>(ref.size()));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, static_cast<int32_t>(ref.size()));
  EXPECT_TRUE(Bytes(block, block + size) == ref);
  std::free(block);

  const std::string src = pt::tmp_path("dfe_band_src.jpg"), dst = pt::tmp_path("dfe_band_out.jpg");
  ASSERT_TRUE(pt::write_file(src, jpg));
  unlink(dst.c_str());
  const char* dstPath = dst.c_str();
  EXPECT_EQ(pelmDFE(1, src.c_str(), 0, 1, &dstPath, nullptr, 0, 0, &cfg), static_cast<int32_t>(ref.size()));
  Bytes file;
  ASSERT_TRUE(pt::read_file(dst, &file));
  EXPECT_TRUE(file == ref);
}

// Small images into a file and into a null block.
TEST(Dfe, WholeImageOutputs) {
  const Bytes jpg = MakeJpeg(80, 64);
  PelmDfeConfig cfg = Config(TELV_COLOR_YUV422P, Invert, 90);
  const Bytes ref = RunToBuffer(jpg, &cfg);
  ASSERT_FALSE(ref.empty());
  int32_t size = 0;
  uint8_t* block = nullptr;
  const int32_t r = pelmDFE(0, jpg.data(), static_cast<int32_t>(jpg.size()), 0, &block, &size, 0, 0, &cfg);
  EXPECT_EQ(r, static_cast<int32_t>(ref.size()));
  EXPECT_EQ(size, r);
  if (block) {
    EXPECT_TRUE(Bytes(block, block + size) == ref);
  }
  std::free(block);
  // A file destination is the address of its path.
  const std::string dst = pt::tmp_path("dfe_small_out.jpg");
  unlink(dst.c_str());
  const char* dstPath = dst.c_str();
  EXPECT_EQ(pelmDFE(0, jpg.data(), static_cast<int32_t>(jpg.size()), 1, &dstPath, nullptr, 0, 0, &cfg),
            static_cast<int32_t>(ref.size()));
  Bytes file;
  ASSERT_TRUE(pt::read_file(dst, &file));
  EXPECT_TRUE(file == ref);
  // An output file that cannot be created.
  const std::string bad = pt::tmp_path("no-such-dir/out.jpg");
  const char* badPath = bad.c_str();
  EXPECT_EQ(pelmDFE(0, jpg.data(), static_cast<int32_t>(jpg.size()), 1, &badPath, nullptr, 0, 0, &cfg), 0);
  const Bytes big = MakeJpeg(600, 520);
  EXPECT_EQ(pelmDFE(0, big.data(), static_cast<int32_t>(big.size()), 1, &badPath, nullptr, 0, 0, &cfg), -1);
  // A null path behind the address is invalid input.
  const char* none = nullptr;
  EXPECT_EQ(pelmDFE(0, jpg.data(), static_cast<int32_t>(jpg.size()), 1, &none, nullptr, 0, 0, &cfg), -1);
}

// An APP5 segment put into the source after SOI.
Bytes WithApp5(const Bytes& jpg) {
  static const uint8_t seg[] = {0xFF, 0xE5, 0x00, 0x0C, 'p', 'e', 'l', 'm', '-', 'a', 'p', 'p', '5', '!'};
  Bytes out(jpg.begin(), jpg.begin() + 2);
  out.insert(out.end(), seg, seg + sizeof(seg));
  out.insert(out.end(), jpg.begin() + 2, jpg.end());
  return out;
}

bool HasApp5(const Bytes& jpg) {
  for (const pt::JpegSegment& s : pt::jpeg_segments(jpg))
    if (s.marker == 0xE5 && s.length == 12 && std::memcmp(&jpg[s.offset + 4], "pelm-app5!", 10) == 0) return true;
  return false;
}

// keepApp replays the source's APPn segments on both roads and hands the
// store to the whole-image callback.
TEST(Dfe, KeepAppReplaysSegments) {
  struct Case {
    int w, h;
  } cases[] = {{120, 90}, {640, 528}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes jpg = WithApp5(MakeJpeg(c.w, c.h));
    for (uint32_t keep : {0u, 1u}) {
      gSeen.calls = 0;
      PelmDfeConfig cfg = Config(TELV_COLOR_I420, Identity, 90, keep);
      const Bytes out = RunToBuffer(jpg, &cfg);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(HasApp5(out), keep == 1);
      if (c.h < 512) {
        EXPECT_EQ(gSeen.store != nullptr, keep == 1);
        EXPECT_EQ(gSeen.flag, keep == 1 ? 1u : 2u);
      }
    }
  }
}

// Refusals (-1) and failures (0).
TEST(Dfe, RefusalsAndFailures) {
  const Bytes jpg = MakeJpeg(64, 48);
  const int32_t n = static_cast<int32_t>(jpg.size());
  PelmDfeConfig cfg = Config(TELV_COLOR_I420, Identity);
  int32_t size = 64;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(64));
  EXPECT_EQ(pelmDFE(0, nullptr, n, 0, &block, &size, 0, 0, &cfg), -1);
  EXPECT_EQ(pelmDFE(0, jpg.data(), n, 0, nullptr, &size, 0, 0, &cfg), -1);
  EXPECT_EQ(pelmDFE(0, jpg.data(), n, 0, &block, &size, 0, 0, nullptr), -1);
  EXPECT_EQ(pelmDFE(0, jpg.data(), n, 0, &block, nullptr, 0, 0, &cfg), -1);
  EXPECT_EQ(pelmDFE(0, jpg.data(), 0, 0, &block, &size, 0, 0, &cfg), -1);
  EXPECT_EQ(pelmDFE(0, jpg.data(), n, 0, &block, &size, -1, 48, &cfg), -1);
  EXPECT_EQ(pelmDFE(0, jpg.data(), n, 0, &block, &size, 64, 0, &cfg), -1);
  const int32_t refused[] = {TELV_COLOR_GRAY8, TELV_COLOR_RGB888, TELV_COLOR_RGB565, TELV_COLOR_NV21, TELV_COLOR_DCT, 99};
  for (int32_t f : refused) {
    PelmDfeConfig c = Config(f, Identity);
    EXPECT_EQ(pelmDFE(0, jpg.data(), n, 0, &block, &size, 0, 0, &c), -1) << "format " << f;
  }
  // ARGB8888 decodes and encodes: the same stream as RGBA8888 (the same
  // pixels in another byte order).
  PelmDfeConfig argb = Config(TELV_COLOR_ARGB8888, Identity), rgba = Config(TELV_COLOR_RGBA8888, Identity);
  const Bytes viaArgb = RunToBuffer(jpg, &argb), viaRgba = RunToBuffer(jpg, &rgba);
  EXPECT_FALSE(viaArgb.empty());
  EXPECT_TRUE(viaArgb == viaRgba);
  EXPECT_EQ(size, 64);
  const Bytes notJpeg(500, 0x42);
  EXPECT_EQ(pelmDFE(0, notJpeg.data(), 500, 0, &block, &size, 0, 0, &cfg), -1);
  EXPECT_EQ(pelmDFE(1, pt::tmp_path("missing.jpg").c_str(), 0, 0, &block, &size, 0, 0, &cfg), -1);
  // A header without image data: the decode fails, nothing is encoded and
  // the callback is not called.
  size_t scan = 0;
  pt::jpeg_segments(jpg, &scan);
  ASSERT_GT(scan, 0u);
  const Bytes header(jpg.begin(), jpg.begin() + static_cast<long>(scan));
  gSeen.calls = 0;
  EXPECT_EQ(pelmDFE(0, header.data(), static_cast<int32_t>(header.size()), 0, &block, &size, 0, 0, &cfg), 0);
  EXPECT_EQ(gSeen.calls.load(), 0);
  EXPECT_EQ(size, 64);
  std::free(block);
}

}  // namespace
