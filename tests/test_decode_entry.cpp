// ZAVROTELV_DecodeJPEG as applications call it: argument checks, refused
// roads, EXIF orientation with the requested turn, the embedded thumbnail,
// truncated input, row checks, re-encode and repeated decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "support/exif_builder.h"
#include "support/pipe_util.h"

namespace {

using pt::Bytes;
using pt::exb::TiffEntry;
using pt::exb::TiffIfd;

Bytes Jpeg(int w, int h, uint32_t seed, const std::string& args = "-quality 90 -sample 2x2") {
  return pt::cjpeg(pt::synthetic(w, h, 3, seed), args);
}

// A decoder info over memory, parsed.
struct Parsed {
  TELV_DecInfo* d = nullptr;
  Parsed(const Bytes& jpg, int32_t format, uint32_t options) {
    d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                static_cast<int32_t>(jpg.size()), format, options);
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof(info));
    if (d && ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG) {
      ZAVROTELV_DestroyDecInfo(d);
      d = nullptr;
    }
  }
  ~Parsed() {
    if (d) {
      ZAVROTELV_DestroyJpegInfo(d);
      ZAVROTELV_DestroyDecInfo(d);
    }
  }
};

TEST(DecodeEntry, ArgumentsAreChecked) {
  Bytes jpg = Jpeg(16, 16, 1);
  Parsed p(jpg, TELV_COLOR_RGBA8888, 0);
  ASSERT_TRUE(p.d);
  std::vector<uint8_t> out(16 * 16 * 4);
  const struct {
    TELV_DecInfo* d;
    uint8_t* out;
    int w, h;
    int32_t error;
  } cases[] = {
      {nullptr, out.data(), 16, 16, 0}, {p.d, nullptr, 16, 16, 0}, {p.d, out.data(), 0, 16, 0},
      {p.d, out.data(), 16, 0, 0},      {p.d, out.data(), -16, 16, 1}, {p.d, out.data(), 16, -1, 1},
  };
  for (const auto& c : cases) {
    gZAVROTELV_Error = 77;
    EXPECT_EQ(ZAVROTELV_DecodeJPEG(c.d, c.out, c.w, c.h), 0) << c.w << "x" << c.h;
    EXPECT_EQ(gZAVROTELV_Error, c.error) << c.w << "x" << c.h;
  }
  // The decoder info still decodes afterwards.
  EXPECT_EQ(ZAVROTELV_DecodeJPEG(p.d, out.data(), 16, 16), 1);
}

// The region-map option decodes the same image (the first decode builds
// the map). Sequential files whose components come in separate scans
// decode like their one-scan twins (the peer tests compare them with
// libjpeg-turbo).
TEST(DecodeEntry, UnsupportedRoadsAreRefused) {
  Bytes jpg = Jpeg(40, 24, 2);
  pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, 40, 24, TELV_OPT_REGION_MAP);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.out, pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, 40, 24).out);

  const std::string script = pt::tmp_path("pipe_scans.txt");
  ASSERT_TRUE(pt::write_file(script, std::string("0;\n1;\n2;\n").data(), 9));
  for (const char* sampling : {"-sample 2x2", "-sample 1x1"}) {
    Bytes multi = Jpeg(40, 24, 2, std::string("-quality 90 ") + sampling + " -scans " + script);
    Bytes single = Jpeg(40, 24, 2, std::string("-quality 90 ") + sampling);
    ASSERT_FALSE(multi.empty());
    r = pt::decode_jpeg(multi, TELV_COLOR_RGBA8888, 40, 24);
    EXPECT_EQ(r.ok, 1) << sampling << " error " << r.error;
    EXPECT_TRUE(r.guards_ok);
    EXPECT_TRUE(r.out == pt::decode_jpeg(single, TELV_COLOR_RGBA8888, 40, 24).out) << sampling;
  }
}

// Data that ends far above the bottom fails; a file that only lacks its
// EOI still decodes completely. Neither writes outside the buffer.
TEST(DecodeEntry, TruncatedInput) {
  Bytes jpg = Jpeg(200, 160, 3);
  pt::DecodeResult full = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, 200, 160);
  ASSERT_EQ(full.ok, 1);
  for (double keep : {0.3, 0.6}) {
    Bytes cut(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() * keep));
    pt::DecodeResult r = pt::decode_jpeg(cut, TELV_COLOR_RGB888, 200, 160);
    EXPECT_EQ(r.ok, 0) << keep;
    EXPECT_TRUE(r.guards_ok) << keep;
  }
  Bytes noEoi(jpg.begin(), jpg.end() - 2);
  pt::DecodeResult r = pt::decode_jpeg(noEoi, TELV_COLOR_RGB888, 200, 160);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.out, full.out);
}

// Input that ends within the last 15 rows decodes to the end, the MCUs
// without data flat (mid-grey); everything above them is the full decode.
TEST(DecodeEntry, InputEndingNearTheBottomDecodesFlat) {
  const int W = 333, H = 217;
  for (const char* sampling : {"-sample 1x1", "-sample 2x2"}) {
    SCOPED_TRACE(sampling);
    Bytes jpg = Jpeg(W, H, 14, std::string("-quality 90 -restart 1 ") + sampling);
    pt::DecodeResult full = pt::decode_jpeg(jpg, TELV_COLOR_RGB888, W, H);
    ASSERT_EQ(full.ok, 1);
    // Cut right after the last restart marker: the last MCU row has no data.
    size_t cut = 0;
    for (size_t i = 0; i + 1 < jpg.size(); ++i)
      if (jpg[i] == 0xFF && jpg[i + 1] >= 0xD0 && jpg[i + 1] <= 0xD7) cut = i + 2;
    ASSERT_GT(cut, 0u);
    Bytes shortened(jpg.begin(), jpg.begin() + static_cast<long>(cut));
    pt::DecodeResult r = pt::decode_jpeg(shortened, TELV_COLOR_RGB888, W, H);
    ASSERT_EQ(r.ok, 1) << "error " << r.error;
    EXPECT_TRUE(r.guards_ok);
    const int mcuHeight = sampling[8] == '2' ? 16 : 8;
    const int lastRow = (H - 1) / mcuHeight * mcuHeight;  // first row of the last iMCU row
    const size_t above = static_cast<size_t>(lastRow) * W * 3;
    EXPECT_TRUE(std::equal(full.out.begin(), full.out.begin() + static_cast<long>(above), r.out.begin()));
    for (size_t i = above; i < r.out.size(); ++i) ASSERT_EQ(r.out[i], 128) << "byte " << i;
  }
}

// The row check runs once before each iMCU row is decoded; a 0 from it stops
// the decode with failure.
int gChecks = 0, gStopAt = 0, gLastRow = -1;
bool gRowsRise = true;
int32_t CountingCheck(TELV_DecInfo*, int32_t row, ...) {
  ++gChecks;
  if (row < gLastRow) gRowsRise = false;
  gLastRow = row;
  return gChecks == gStopAt ? 0 : 1;
}

TEST(DecodeEntry, RowCheckRunsPerImcuRowAndCanStop) {
  const int W = 100, H = 75;  // 4:2:0: 5 iMCU rows of 16
  Bytes jpg = Jpeg(W, H, 15);
  for (int stopAt : {0, 1, 3, 5}) {
    Parsed p(jpg, TELV_COLOR_RGBA8888, 0);
    ASSERT_TRUE(p.d);
    p.d->rowCheck = CountingCheck;
    gChecks = 0, gStopAt = stopAt, gLastRow = -1, gRowsRise = true;
    std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
    const int32_t ok = ZAVROTELV_DecodeJPEG(p.d, out.data(), W, H);
    if (stopAt == 0) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(gChecks, 5);
    } else {
      EXPECT_EQ(ok, 0) << stopAt;
      EXPECT_EQ(gChecks, stopAt);
    }
    EXPECT_TRUE(gRowsRise);
    EXPECT_EQ(p.d->jpegState, nullptr);
  }
}

// The exported controller without context rows: it entropy-decodes and
// counts every row of the frame without converting any.
TEST(DecodeEntry, SkipRowControllerConvertsNothing) {
  const int W = 90, H = 70;
  Bytes jpg = Jpeg(W, H, 16);
  Parsed p(jpg, TELV_COLOR_RGBA8888, 0);
  ASSERT_TRUE(p.d);
  TELV_StreamReader reader;
  std::memset(&reader, 0, sizeof(reader));
  reader.stream = p.d->stream;
  reader.streamSize = p.d->stream->size;
  reader.buffer = TELVJ_AllocateStreamBuffer(p.d->stream);
  ASSERT_NE(reader.buffer, nullptr);
  ASSERT_GE(ZAVROTELV_Seek_IO(p.d->stream, p.d->soiOffset, 0), 0);
  reader.bytesLoaded = p.d->soiOffset;
  uint8_t* const chunk = reader.buffer;
  std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4, 0x33);
  TELVJ_DecodeRequest request;
  std::memset(&request, 0, sizeof(request));
  request.output = out.data();
  request.width = W;
  request.height = H;
  TELVJ_DecoderInfo* s = TELVJ_Initialize(p.d, &reader, &request);
  ASSERT_NE(s, nullptr);
  int64_t total = 0;
  int32_t r = 0;
  for (int calls = 0; calls < 10000 && total < H; ++calls) {
    uint32_t rows = 0;
    r = TELVJ_ProcessDataSkipRow(s, nullptr, &rows, 1);
    ASSERT_NE(r, 201);
    total += rows;
  }
  EXPECT_EQ(total, H);
  EXPECT_EQ(s->inputImcuRow, s->imcuRows);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x33; }));
  TELVJ_DeleteDecoderInfo(s);
  ZAVROTELV_OsFree(s);
  TELVJ_ReleaseStreamBuffer(p.d->stream, chunk);
}

// Pillow writes the orientation tag.
Bytes WithOrientation(const pt::Image& im, int orientation) {
  const std::string in = pt::tmp_path("pipe_orient.ppm"), out = pt::tmp_path("pipe_orient.jpg");
  if (!pt::write_ppm(in, im)) return {};
  const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                          "ex = Image.Exif(); ex[274] = " +
                          std::to_string(orientation) +
                          "; im.save(sys.argv[2], quality=90, subsampling=0, exif=ex.tobytes())\" '" + in + "' '" +
                          out + "'";
  Bytes b;
  if (pt::run(cmd) == 0) pt::read_file(out, &b);
  return b;
}

// Left-right mirror of packed pixels (bpp bytes each).
Bytes MirrorPacked(const Bytes& in, int w, int h, int bpp) {
  Bytes out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(&out[(static_cast<size_t>(y) * w + (w - 1 - x)) * bpp], &in[(static_cast<size_t>(y) * w + x) * bpp],
                  static_cast<size_t>(bpp));
  return out;
}

// Option 0x1000: the EXIF orientation brings the picture upright (a turn,
// then a mirror for 2, 4, 5 and 7), and the requested turn turns the
// upright picture, for the formats that turn; the option word is left as
// given.
TEST(DecodeEntry, ExifOrientationIsComposedWithTheRequestedTurn) {
  const int W = 65, H = 47;
  pt::Image im = pt::synthetic(W, H, 3, 4);
  const struct {
    int orientation;
    uint32_t asked;  // option bits of the requested turn
    int turns;       // expected quarter turns of the stored picture
    bool mirror;     // then mirrored left to right
    int32_t format;
  } cases[] = {
      {1, 0, 0, false, 7},    {3, 0, 2, false, 7},    {6, 0, 1, false, 7},   {8, 0, 3, false, 7},
      {6, 0x04, 2, false, 7}, {8, 0x08, 1, false, 5}, {3, 0x0C, 1, false, 1}, {2, 0, 0, true, 7},
      {4, 0, 2, true, 1},     {5, 0, 1, true, 7},     {7, 0, 3, true, 8},    {7, 0x04, 2, true, 8},
      {5, 0x0C, 2, true, 5},  {2, 0x04, 3, true, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " asked " + std::to_string(c.asked) +
                 " format " + std::to_string(c.format));
    Bytes jpg = WithOrientation(im, c.orientation);
    ASSERT_FALSE(jpg.empty());
    const int bpp = c.format == 1 ? 3 : 4;
    pt::DecodeResult plain = pt::decode_jpeg(jpg, c.format, W, H);
    ASSERT_EQ(plain.ok, 1);
    const uint32_t options = TELV_OPT_EXIF_ORIENT | c.asked;
    const int bw = (c.turns & 1) ? H : W, bh = (c.turns & 1) ? W : H;
    pt::DecodeResult r = pt::decode_jpeg(jpg, c.format, bw, bh, options);
    ASSERT_EQ(r.ok, 1) << "error " << r.error;
    EXPECT_TRUE(r.guards_ok);
    EXPECT_EQ(r.options, options);
    Bytes want = pt::rotate_packed(plain.out, W, H, bpp, c.turns);
    if (c.mirror) want = MirrorPacked(want, bw, bh, bpp);
    EXPECT_TRUE(r.out == want);
  }
  // A format whose steps do not turn is decoded unturned.
  for (int o : {6, 5}) {
    Bytes jpg = WithOrientation(im, o);
    pt::DecodeResult plain = pt::decode_jpeg(jpg, TELV_COLOR_I420, W, H);
    pt::DecodeResult r = pt::decode_jpeg(jpg, TELV_COLOR_I420, W, H, TELV_OPT_EXIF_ORIENT);
    ASSERT_EQ(r.ok, 1);
    EXPECT_TRUE(r.guards_ok);
    EXPECT_TRUE(r.out == plain.out) << o;
  }
}

// The README's decode: with the EXIF option the parser reports the upright
// box, so a portrait photograph stored landscape (orientation 6) fills its
// box upright at full size. Without the option, or for a format the decode
// does not turn, the parser reports the stored size.
TEST(DecodeEntry, ParserReportsTheUprightBoxWithTheExifOption) {
  const int W = 320, H = 224;
  TiffIfd ifd0;
  ifd0.entries = {pt::exb::tiff_short(false, 274, 6)};
  Bytes jpg = pt::exb::jpeg_with(Jpeg(W, H, 6), {pt::exb::exif_app1(pt::exb::build_tiff(false, {ifd0}).bytes)});
  ASSERT_FALSE(jpg.empty());
  const struct {
    int32_t format;
    uint32_t options;
    int w, h;
  } cases[] = {{TELV_COLOR_RGBA8888, TELV_OPT_EXIF_ORIENT, H, W}, {TELV_COLOR_RGB888, TELV_OPT_EXIF_ORIENT, H, W},
               {TELV_COLOR_RGBA8888, 0, W, H},                    {TELV_COLOR_I420, TELV_OPT_EXIF_ORIENT, W, H},
               {TELV_COLOR_GRAY8, TELV_OPT_EXIF_ORIENT, W, H}};
  for (const auto& c : cases) {
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                              static_cast<TELV_ColorFormat>(c.format), c.options);
    ASSERT_NE(d, nullptr);
    TELV_ImageInfo info;
    EXPECT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
    EXPECT_EQ(gZAVROTELV_Error, 0);
    EXPECT_EQ(info.width, c.w) << c.format << " " << c.options;
    EXPECT_EQ(info.height, c.h) << c.format << " " << c.options;
    // The decoder info keeps the stored size the decode reads.
    EXPECT_EQ(d->imageWidth, W);
    EXPECT_EQ(d->imageHeight, H);
    ZAVROTELV_DestroyDecInfo(d);
  }
  // The snippet, as written.
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            TELV_COLOR_RGBA8888, TELV_OPT_EXIF_ORIENT);
  TELV_ImageInfo info;
  ASSERT_TRUE(d && ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG);
  Bytes rgba(static_cast<size_t>(info.width) * info.height * 4);
  ASSERT_EQ(ZAVROTELV_DecodeJPEG(d, rgba.data(), info.width, info.height), 1);
  ZAVROTELV_DestroyDecInfo(d);
  pt::DecodeResult plain = pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, W, H);
  ASSERT_EQ(plain.ok, 1);
  EXPECT_TRUE(rgba == pt::rotate_packed(plain.out, W, H, 4, 1));
}

// A JPEG of W x H carrying a JPEG thumbnail in IFD1. lengthOverride, when
// not 0, replaces the thumbnail's declared length.
Bytes WithThumbnail(int W, int H, const Bytes& thumb, int64_t lengthOverride = 0) {
  TiffIfd ifd0, ifd1;
  ifd0.entries = {pt::exb::tiff_short(true, 274, 1)};
  ifd0.next = 1;
  TiffEntry jif = pt::exb::tiff_entry(513, 4, 1, {});
  jif.blob = 0;
  const uint32_t length = lengthOverride ? static_cast<uint32_t>(lengthOverride) : static_cast<uint32_t>(thumb.size());
  ifd1.entries = {pt::exb::tiff_short(true, 259, 6), jif, pt::exb::tiff_long(true, 514, length)};
  pt::exb::TiffBlock t = pt::exb::build_tiff(true, {ifd0, ifd1}, {thumb});
  return pt::exb::jpeg_with(Jpeg(W, H, 5), {pt::exb::exif_app1(t.bytes)});
}

TEST(DecodeEntry, EmbeddedThumbnailIsDecodedWhenAsked) {
  Bytes thumb = Jpeg(80, 60, 9);
  Bytes file = WithThumbnail(320, 240, thumb);
  pt::DecodeResult thumbAlone = pt::decode_jpeg(thumb, TELV_COLOR_RGBA8888, 80, 60);
  pt::DecodeResult image = pt::decode_jpeg(file, TELV_COLOR_RGBA8888, 320, 240);
  ASSERT_EQ(thumbAlone.ok, 1);
  ASSERT_EQ(image.ok, 1);

  // Request 2 takes a present JPEG thumbnail; request 3 one at least the
  // requested size.
  for (uint32_t request : {2u, 3u}) {
    pt::DecodeResult r = pt::decode_jpeg(file, TELV_COLOR_RGBA8888, 80, 60, request);
    ASSERT_EQ(r.ok, 1) << request;
    EXPECT_TRUE(r.guards_ok);
    EXPECT_TRUE(r.out == thumbAlone.out) << request;
  }
  // Too small for request 3, or reaching the end of the stream, or a
  // length that would wrap: the image is decoded.
  pt::DecodeResult r = pt::decode_jpeg(file, TELV_COLOR_RGBA8888, 320, 240, 3);
  ASSERT_EQ(r.ok, 1);
  EXPECT_TRUE(r.out == image.out);
  const long at = pt::exb::find_exif_app1(file);
  ASSERT_GT(at, 0);
  for (int64_t length : {int64_t{0x7FFFFFF0}, int64_t{0xFFFFFFF0}}) {
    Bytes bad = WithThumbnail(320, 240, thumb, length);
    r = pt::decode_jpeg(bad, TELV_COLOR_RGBA8888, 320, 240, 2);
    ASSERT_EQ(r.ok, 1) << length;
    EXPECT_TRUE(r.out == image.out) << length;
  }
}

// A thumbnail whose shape differs from the image's is decoded into the
// swapped box and turned; formats whose turned buffer would be larger
// (planar 4:2:2, 4:4:0, YUYV) are decoded unturned into the caller's box.
TEST(DecodeEntry, TurnedThumbnailStaysInsideTheBuffer) {
  Bytes thumb = Jpeg(16, 24, 5);
  Bytes file = WithThumbnail(96, 64, thumb);
  for (int32_t format : {TELV_COLOR_YUV422P, TELV_COLOR_YUV440P, TELV_COLOR_YUYV, TELV_COLOR_I420,
                         TELV_COLOR_NV21, TELV_COLOR_RGBA8888}) {
    for (auto box : {std::pair<int, int>{11, 1}, std::pair<int, int>{9, 7}}) {
      pt::DecodeResult r = pt::decode_jpeg(file, format, box.first, box.second, 3);
      EXPECT_TRUE(r.guards_ok) << "format " << format << " box " << box.first << "x" << box.second;
    }
  }
}

// After a thumbnail decode the decoder info still describes the image, and
// decodes of other kinds on the same decoder info are not disturbed by
// earlier ones (turns, window defaults, thumbnails).
TEST(DecodeEntry, RepeatedDecodesOnOneDecoderInfo) {
  Bytes thumb = Jpeg(80, 60, 9);
  Bytes file = WithThumbnail(96, 160, thumb);
  pt::DecodeResult image = pt::decode_jpeg(file, TELV_COLOR_RGBA8888, 96, 160);
  pt::DecodeResult turned = pt::decode_jpeg(file, TELV_COLOR_RGBA8888, 160, 96, TELV_OPT_ROTATE_90);
  pt::DecodeResult thumbAlone = pt::decode_jpeg(thumb, TELV_COLOR_RGBA8888, 80, 60);
  ASSERT_EQ(image.ok, 1);
  ASSERT_EQ(turned.ok, 1);
  ASSERT_TRUE(turned.out == pt::rotate_packed(image.out, 96, 160, 4, 1));

  Parsed p(file, TELV_COLOR_RGBA8888, 0);
  ASSERT_TRUE(p.d);
  const int32_t iw = p.d->imageWidth, ih = p.d->imageHeight, ss = p.d->sampleSize, mode = p.d->decodeMode;
  std::vector<uint8_t> out(96 * 160 * 4);
  const struct {
    uint32_t options;
    int w, h;
    const Bytes* want;
  } steps[] = {
      {TELV_OPT_ROTATE_90, 160, 96, &turned.out}, {0, 96, 160, &image.out}, {2, 80, 60, &thumbAlone.out},
      {0, 96, 160, &image.out},                   {TELV_OPT_ROTATE_90, 160, 96, &turned.out},
  };
  for (const auto& s : steps) {
    ZAVROTELV_SetDecOption(p.d, s.options);
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(ZAVROTELV_DecodeJPEG(p.d, out.data(), s.w, s.h), 1) << s.options;
    EXPECT_TRUE(std::equal(s.want->begin(), s.want->end(), out.begin())) << s.options;
    EXPECT_EQ(p.d->imageWidth, iw);
    EXPECT_EQ(p.d->imageHeight, ih);
    EXPECT_EQ(p.d->sampleSize, ss);
    EXPECT_EQ(p.d->decodeMode, mode);
    EXPECT_EQ(p.d->jpegState, nullptr);
  }
}

// Turn bits mean nothing for the formats whose steps do not turn: such a
// buffer is written unturned and never past its end, whichever way round
// the caller gave the box.
TEST(DecodeEntry, TurnBitsAreIgnoredByFormatsThatDoNotTurn) {
  const int W = 37, H = 61;
  Bytes jpg = Jpeg(W, H, 8);
  for (int32_t f : {TELV_COLOR_I420, TELV_COLOR_YUV422P, TELV_COLOR_YUV440P, TELV_COLOR_YUV444P, TELV_COLOR_YUYV,
                    TELV_COLOR_NV21, TELV_COLOR_NV12}) {
    pt::DecodeResult plain = pt::decode_jpeg(jpg, f, W, H);
    ASSERT_EQ(plain.ok, 1) << f;
    for (uint32_t turn : {TELV_OPT_ROTATE_90, TELV_OPT_ROTATE_180, TELV_OPT_ROTATE_270}) {
      pt::DecodeResult same = pt::decode_jpeg(jpg, f, W, H, turn);
      EXPECT_EQ(same.ok, 1) << f << " " << turn;
      EXPECT_TRUE(same.guards_ok) << f << " " << turn;
      EXPECT_TRUE(same.out == plain.out) << f << " " << turn;
      EXPECT_EQ(same.options, turn);
      // The box given turned is a box of other proportions, never a
      // licence to write rows of the other length.
      pt::DecodeResult swapped = pt::decode_jpeg(jpg, f, H, W, turn);
      EXPECT_TRUE(swapped.guards_ok) << f << " " << turn;
    }
  }
}

// What the strip callback was handed, and a copy of the band into the
// destination so that the encoder gets the pixels.
DfePlaneRecord gSeen;
int gCalls = 0;
int32_t CopyBand(DfePlaneRecord* rec) {
  gSeen = *rec;
  ++gCalls;
  std::memcpy(rec->dstPixels, rec->srcPixels, static_cast<size_t>(rec->width) * rec->rows * 4);
  return 1;
}

// Re-encode while decoding: the decoded band (here the whole image) is
// encoded into the root's strip buffer as one JPEG, through the strip
// callback when there is one; a failed decode encodes nothing.
TEST(DecodeEntry, ReencodeWritesTheDecodedBand) {
  const int W = 96, H = 64;
  Bytes jpg = Jpeg(W, H, 12);
  pt::DecodeResult plain = pt::decode_jpeg(jpg, TELV_COLOR_RGBA8888, W, H);
  ASSERT_EQ(plain.ok, 1);
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    const bool callback = variant == 1, truncated = variant == 2;
    Bytes input = truncated ? Bytes(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() / 3)) : jpg;
    Parsed p(input, TELV_COLOR_RGBA8888, 0);
    ASSERT_TRUE(p.d);
    p.d->reencode = 1;
    p.d->encoderOptions = 92;
    p.d->stripCount = 1;
    p.d->stripBuffers = static_cast<uint8_t**>(ZAVROTELV_OsMalloc(sizeof(uint8_t*)));
    p.d->stripSizes = static_cast<int32_t*>(ZAVROTELV_OsMalloc(sizeof(int32_t)));
    uint8_t* const initial = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(16));
    p.d->stripBuffers[0] = initial;
    p.d->stripSizes[0] = 16;
    if (callback) p.d->stripCallback = CopyBand;
    gCalls = 0;
    std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
    const int32_t ok = ZAVROTELV_DecodeJPEG(p.d, out.data(), W, H);
    if (truncated) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(p.d->stripBuffers[0], initial);
      EXPECT_EQ(p.d->stripSizes[0], 16);
      EXPECT_EQ(gCalls, 0);
      continue;
    }
    ASSERT_EQ(ok, 1);
    if (callback) {
      EXPECT_EQ(gCalls, 1);
      EXPECT_EQ(gSeen.srcPixels, out.data());
      EXPECT_EQ(gSeen.width, W);
      EXPECT_EQ(gSeen.rows, H);
      EXPECT_EQ(gSeen.fullHeight, H);
      EXPECT_EQ(gSeen.srcY, nullptr);
      EXPECT_EQ(gSeen.dstY, nullptr);
    }
    ASSERT_GT(p.d->stripSizes[0], 0);
    Bytes strip(p.d->stripBuffers[0], p.d->stripBuffers[0] + p.d->stripSizes[0]);
    pt::DecodeResult again = pt::decode_jpeg(strip, TELV_COLOR_RGBA8888, W, H);
    ASSERT_EQ(again.ok, 1);
    EXPECT_GT(pt::psnr(again.out.data(), plain.out.data(), plain.out.size()), 30.0);
  }
}

// Damaged data anywhere in the entropy-coded segment or the header never
// writes outside the buffer.
TEST(DecodeEntry, DamagedFilesStayInsideTheBuffer) {
  Bytes jpg = Jpeg(123, 77, 6, "-quality 80 -sample 2x2 -restart 1");
  pt::Rng rng(42);
  for (int i = 0; i < 60; ++i) {
    Bytes bad = jpg;
    const int flips = 1 + static_cast<int>(rng.below(8));
    for (int k = 0; k < flips; ++k) bad[2 + rng.below(static_cast<uint32_t>(bad.size() - 2))] = static_cast<uint8_t>(rng.next());
    for (int32_t f : {TELV_COLOR_RGBA8888, TELV_COLOR_I420, TELV_COLOR_YUYV}) {
      pt::DecodeResult r = pt::decode_jpeg(bad, f, 123, 77);
      EXPECT_TRUE(r.guards_ok) << "case " << i << " format " << f;
    }
  }
}

}  // namespace
