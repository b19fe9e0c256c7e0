// The one-call interface: sizes from files and buffers, decodes at a scale
// with and without the EXIF turn (compared with the decode entry and the
// buffer rotations), refused arguments and formats, and encodes that decode
// back to the same image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "pelm_decinfo.h"
#include "pelm_encode_api.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_simple.h"
#include "frontend/simple_internal.h"
#include "support/common_enc.h"
#include "support/exif_builder.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// Encodes a synthetic three-channel image at quality 90. The pixel buffer is a local that stays
// alive until the encode returns, and a caller that needs different picture content passes another
// seed.
Bytes EncodeRgb(int w, int h, uint32_t seed = 5) {
  pt::Image im = pt::synthetic(w, h, 3, seed);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_RGB888, &px);
  return pt::enc_to_buffer(&raw, 90);
}

// A JPEG with an EXIF APP1 giving the orientation.
Bytes WithOrientation(const Bytes& jpg, uint32_t orientation) {
  using namespace pt::exb;
  TiffIfd ifd0;
  // Tag 0x0112 is the EXIF Orientation tag, whose values run from 1 to 8. It is the sole entry of
  // the directory, so orientation is all this EXIF block says about the image.
  ifd0.entries.push_back(tiff_short(false, 0x0112, orientation));
  const TiffBlock tiff = build_tiff(false, {ifd0});
  return jpeg_with(jpg, {exif_app1(tiff.bytes)});
}

// Reference decode through the decoder-object interface. The scale is not passed as a number here:
// it follows from the w and h asked for, so 500 x 300 from a 1001 x 601 file is the half-size
// decode.
Bytes Direct(const Bytes& jpg, int fmt, int w, int h) {
  // Room for four bytes a pixel, the widest format used here, plus 64 bytes, all zero. The whole
  // vector is returned, so callers that compare it whole also check that nothing differs past the
  // end of the image.
  Bytes out(static_cast<size_t>(w) * h * 4 + 64, 0);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), static_cast<TELV_ColorFormat>(fmt), 0);
  // An ASSERT cannot be used in a function that returns a value, so the null case is recorded here
  // and left by hand on the next line.
  EXPECT_NE(d, nullptr);
  if (!d) return {};
  EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, out.data(), w, h), 1);
  // Reached after a failed decode too, since EXPECT does not return, so the decoder object is
  // released either way.
  ZAVROTELV_DestroyDecInfo(d);
  return out;
}

TEST(Zjpg, InfoFromFileAndBuffer) {
  const Bytes jpg = EncodeRgb(1001, 601);
  const std::string path = pt::tmp_path("zjpg_info.jpg");
  ASSERT_TRUE(pt::write_file(path, jpg));
  EXPECT_EQ(ZjpgGetFileSize(path.c_str()), static_cast<int32_t>(jpg.size()));
  EXPECT_EQ(ZjpgGetFileSize(pt::tmp_path("missing.jpg").c_str()), 0);
  // Starting at -1 makes a call that returns 1 without writing the size fail the checks below.
  int32_t w = -1, h = -1;
  EXPECT_EQ(ZjpgGetImageInfoFromFile(path.c_str(), 0, 0, &w, &h), 1);
  EXPECT_EQ(w, 1001);
  EXPECT_EQ(h, 601);
  // The buffer form reads from base + offset, size - offset bytes of it.
  Bytes padded(7, 0x33);
  // Seven filler bytes come before the JPEG. The size passed below is that of the whole padded
  // buffer, so size - offset is exactly jpg.size().
  padded.insert(padded.end(), jpg.begin(), jpg.end());
  w = h = -1;
  EXPECT_EQ(ZjpgGetImageInfoFromBuffer(padded.data(), 7, static_cast<int32_t>(padded.size()), &w, &h), 1);
  EXPECT_EQ(w, 1001);
  EXPECT_EQ(h, 601);
  // An offset at or past the size is refused, outputs untouched.
  w = h = -1;
  EXPECT_EQ(ZjpgGetImageInfoFromBuffer(padded.data(), static_cast<int32_t>(padded.size()),
                                       static_cast<int32_t>(padded.size()), &w, &h),
            0);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(ZjpgGetImageInfoFromBuffer(padded.data(), -1, 10, &w, &h), 0);
  // A PNG: not a JPEG, but its size is reported.
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                         0, 0, 0x01, 0x2C, 0, 0, 0, 0xC8, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  w = h = -1;
  // The return value and the outputs are separate answers: 0 says this is no JPEG, while the size
  // comes from the PNG header, where 0x012C is 300 and 0xC8 is 200.
  EXPECT_EQ(ZjpgGetImageInfoFromBuffer(png, 0, sizeof(png), &w, &h), 0);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  std::remove(path.c_str());
}

TEST(Zjpg, DecodeAtScaleEqualsTheDecodeEntry) {
  const Bytes jpg = EncodeRgb(1001, 601);
  const std::string path = pt::tmp_path("zjpg_scale.jpg");
  ASSERT_TRUE(pt::write_file(path, jpg));
  // Scale 0 gives the same size as 1. Reduced sizes round down: 1001 / 2 is 500 and 601 / 4 is
  // 150. The odd source size makes the rounding matter.
  struct Case {
    int scale, w, h;
  } cases[] = {{0, 1001, 601}, {1, 1001, 601}, {2, 500, 300}, {4, 250, 150}};
  for (const Case& c : cases) {
    for (int fmt : {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_I420, TELV_COLOR_NV21}) {
      SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(fmt));
      const Bytes want = Direct(jpg, fmt, c.w, c.h);
      Bytes got(want.size(), 0);
      EXPECT_EQ(ZjpgDecodeFile(path.c_str(), got.data(), 0, fmt, c.scale), 1);
      EXPECT_TRUE(got == want);
      // Cleared so the buffer decode cannot pass on bytes left by the file decode.
      std::fill(got.begin(), got.end(), 0);
      ZjpgDecodeOptions opt = {0, -1, -1};
      EXPECT_EQ(ZjpgDecodeBufferOpt(jpg.data(), got.data(), static_cast<int32_t>(jpg.size()), fmt, c.scale, &opt),
                1);
      EXPECT_TRUE(got == want);
      // Without the EXIF flag the size is still reported.
      EXPECT_EQ(opt.width, c.w);
      EXPECT_EQ(opt.height, c.h);
    }
  }
  std::remove(path.c_str());
}

// Left-right mirror of a w x h buffer: packed pixels, or I420 / NV12 planes.
void MirrorBuffer(Bytes* b, int w, int h, int fmt) {
  // Mirrors one plane in place. Here at is its byte offset, pw and ph count units, and unit is the
  // bytes moved together. Column x swaps with pw - 1 - x, so x stops at pw / 2: going further
  // would swap the pairs back. An odd middle column stays put.
  auto plane = [&](size_t at, int pw, int ph, int unit) {
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw / 2; ++x)
        for (int k = 0; k < unit; ++k)
          std::swap((*b)[at + (static_cast<size_t>(y) * pw + x) * unit + k],
                    (*b)[at + (static_cast<size_t>(y) * pw + pw - 1 - x) * unit + k]);
  };
  // Planes are taken as packed without row padding, with even w and h. For 480 x 640 the luma is
  // 307200 bytes, so the I420 chroma planes start at 307200 and 384000.
  const size_t luma = static_cast<size_t>(w) * h;
  if (fmt == TELV_COLOR_RGB888 || fmt == TELV_COLOR_RGBA8888) {
    plane(0, w, h, fmt == TELV_COLOR_RGB888 ? 3 : 4);
    return;
  }
  plane(0, w, h, 1);
  if (fmt == TELV_COLOR_I420) {
    plane(luma, w / 2, h / 2, 1);
    plane(luma + luma / 4, w / 2, h / 2, 1);
  } else {
    // Interleaved chroma moves as two-byte pairs; a unit of 1 would swap the two chroma components
    // as well as the columns.
    plane(luma, w / 2, h / 2, 2);
  }
}

// The result is brought upright: turned, and mirrored for the mirrored
// orientations (after the turn).
TEST(Zjpg, ExifOrientationTurnsTheResult) {
  const Bytes plain = EncodeRgb(640, 480, 8);
  struct Case {
    uint32_t orientation;
    // Size after the turn: orientations 5 to 8 exchange the sides.
    int w, h;
    uint32_t (*turn)(uint8_t*, int32_t, int32_t, TELV_ColorFormat);
    bool mirror;
  } cases[] = {{6, 480, 640, TELVJ_RotateImage90, false},
               {8, 480, 640, TELVJ_RotateImage270, false},
               {3, 640, 480, TELVJ_RotateImage180, false},
               {2, 640, 480, nullptr, true},
               {4, 640, 480, TELVJ_RotateImage180, true},
               {5, 480, 640, TELVJ_RotateImage90, true},
               {7, 480, 640, TELVJ_RotateImage270, true},
               {1, 640, 480, nullptr, false}};
  for (const Case& c : cases) {
    for (int fmt : {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_I420, TELV_COLOR_NV12}) {
      SCOPED_TRACE(std::to_string(c.orientation) + " " + std::to_string(fmt));
      const Bytes jpg = WithOrientation(plain, c.orientation);
      // Decoded from the file without the EXIF block, so the expected image starts unturned and
      // every turn in it comes from the two steps below.
      Bytes want = Direct(plain, fmt, 640, 480);
      // The turn takes the size before turning, the mirror the size after it. For orientation 4
      // the half turn sends (x, y) to (639 - x, 479 - y) and the mirror then gives (x, 479 - y), a
      // top-bottom flip.
      if (c.turn) ASSERT_EQ(c.turn(want.data(), 640, 480, static_cast<TELV_ColorFormat>(fmt)), 1u);
      if (c.mirror) MirrorBuffer(&want, c.w, c.h, fmt);
      Bytes got(want.size(), 0);
      ZjpgDecodeOptions opt = {ZJPG_FLAG_EXIF_ORIENT, 0, 0};
      EXPECT_EQ(ZjpgDecodeBufferOpt(jpg.data(), got.data(), static_cast<int32_t>(jpg.size()), fmt, 1, &opt), 1);
      EXPECT_EQ(opt.width, c.w);
      EXPECT_EQ(opt.height, c.h);
      EXPECT_TRUE(got == want);
    }
  }
}

TEST(Zjpg, GreyIsTurned) {
  // The turn the EXIF orientation uses for grey planes.
  pt::Rng rng(3);
  Bytes flat(64 * 48);
  for (auto& v : flat) v = static_cast<uint8_t>(rng.below(256));
  Bytes got = flat;
  // The last argument counts quarter turns, and the plane is turned in place. The result is 48
  // wide and 64 high, so source pixel (0, 0) ends at index 47 and (63, 47) at 63 * 48 = 3024.
  ASSERT_EQ(TELV_TurnGreyPlane(got.data(), 64, 48, 1), 1u);
  // Pixel (x, y) of the upright image lands at (47 - y, x).
  int wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (got[static_cast<size_t>(x) * 48 + (47 - y)] != flat[static_cast<size_t>(y) * 64 + x]) ++wrong;
  EXPECT_EQ(wrong, 0);
  // The sides are now exchanged, hence 48 x 64. Three more quarter turns complete the circle and
  // must restore the plane.
  ASSERT_EQ(TELV_TurnGreyPlane(got.data(), 48, 64, 3), 1u);
  EXPECT_EQ(got, flat);
  Bytes half = flat;
  ASSERT_EQ(TELV_TurnGreyPlane(half.data(), 64, 48, 2), 1u);
  // A half turn puts the last pixel first; a second one brings the original back.
  EXPECT_EQ(half[0], flat[flat.size() - 1]);
  ASSERT_EQ(TELV_TurnGreyPlane(half.data(), 64, 48, 2), 1u);
  EXPECT_EQ(half, flat);
}

TEST(Zjpg, GreyFileIsTurnedByItsOrientation) {
  // Through the one-call decode of a grey file, where grey decoding exists.
  pt::Image im = pt::synthetic(64, 48, 1, 2);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_GRAY8);
  RawInfo raw = pt::enc_raw(64, 48, TELV_COLOR_GRAY8, &px);
  const Bytes plain = pt::enc_to_buffer(&raw, 90);
  Bytes upright(64 * 48, 0);
  // This decode doubles as the probe for grey support: a 0 skips the test instead of failing it.
  // Its output is also the unturned image that the expected result is made from.
  if (!ZjpgDecodeBuffer(plain.data(), upright.data(), static_cast<int32_t>(plain.size()), TELV_COLOR_GRAY8, 1))
    GTEST_SKIP() << "grey JPEG files are not decoded by this build";
  const Bytes jpg = WithOrientation(plain, 6);
  Bytes turned(64 * 48, 0);
  ZjpgDecodeOptions opt = {ZJPG_FLAG_EXIF_ORIENT, 0, 0};
  ASSERT_EQ(ZjpgDecodeBufferOpt(jpg.data(), turned.data(), static_cast<int32_t>(jpg.size()), TELV_COLOR_GRAY8, 1,
                                &opt),
            1);
  EXPECT_EQ(opt.width, 48);
  EXPECT_EQ(opt.height, 64);
  // Orientation 6 must equal one quarter turn of the plain decode. Both buffers hold exactly 64 *
  // 48 bytes, one per pixel.
  ASSERT_EQ(TELV_TurnGreyPlane(upright.data(), 64, 48, 1), 1u);
  EXPECT_EQ(turned, upright);
}

TEST(Zjpg, RefusedArgumentsAndFormats) {
  const Bytes jpg = EncodeRgb(64, 64);
  Bytes out(64 * 64 * 4, 0x5A);
  const int32_t n = static_cast<int32_t>(jpg.size());
  EXPECT_EQ(ZjpgDecodeBuffer(nullptr, out.data(), n, TELV_COLOR_RGBA8888, 1), 0);
  EXPECT_EQ(ZjpgDecodeBuffer(jpg.data(), nullptr, n, TELV_COLOR_RGBA8888, 1), 0);
  EXPECT_EQ(ZjpgDecodeBuffer(jpg.data(), out.data(), 0, TELV_COLOR_RGBA8888, 1), 0);
  EXPECT_EQ(ZjpgDecodeFile(nullptr, out.data(), 0, TELV_COLOR_RGBA8888, 1), 0);
  EXPECT_EQ(ZjpgDecodeFile(pt::tmp_path("missing.jpg").c_str(), out.data(), 0, TELV_COLOR_RGBA8888, 1), 0);
  EXPECT_NE(gZAVROTELV_Error, 0);
  // Formats no JPEG decode writes: refused, the buffer untouched.
  for (int fmt : {0, 9, 6, 11, 40}) {  // RGB565, no pixels, RGB565 + alpha, unassigned
    SCOPED_TRACE(fmt);
    EXPECT_EQ(ZjpgDecodeBuffer(jpg.data(), out.data(), n, fmt, 1), 0);
    EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
  }
  // Covers all the refused calls above, and has to come before the junk decode, after which the
  // buffer is not checked.
  EXPECT_EQ(out, Bytes(out.size(), 0x5A));
  // A decode that fails keeps its reason after the clean-up.
  Bytes junk(256, 0x42);
  EXPECT_EQ(ZjpgDecodeBuffer(junk.data(), out.data(), 256, TELV_COLOR_RGBA8888, 1), 0);
  EXPECT_NE(gZAVROTELV_Error, 0);
}

TEST(Zjpg, EncodeRoundTrips) {
  // One height on each side of 512: at 300 the file must match the one-piece encode byte for byte,
  // at 700 only the decoded pixels are compared.
  for (int h : {300, 700}) {
    pt::Image im = pt::synthetic(640, h, 3, 4);
    Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
    int32_t size = 16;
    // Deliberately too small for the JPEG, so the encoder has to replace the buffer and update
    // both buf and size. It comes from the library's allocator and goes back through
    // ZAVROTELV_OsFree.
    uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(16));
    ASSERT_EQ(ZjpgEncodeToBuffer(&buf, &size, px.data(), 640, h, TELV_COLOR_RGB888, 92), 1);
    const Bytes jpg(buf, buf + size);
    ZAVROTELV_OsFree(buf);
    const std::string path = pt::tmp_path("zjpg_enc.jpg");
    ASSERT_EQ(ZjpgEncodeToFile(path.c_str(), px.data(), 640, h, TELV_COLOR_RGB888, 92), 1);
    Bytes fromFile;
    ASSERT_TRUE(pt::read_file(path, &fromFile));
    EXPECT_EQ(fromFile, jpg);
    // The same pixels as the one-piece encode (strips only add restart
    // markers), through the one-call decode of the file.
    RawInfo whole = pt::enc_raw(640, h, TELV_COLOR_RGB888, &px);
    const Bytes onePiece = pt::enc_to_buffer(&whole, 92);
    if (h < 512) EXPECT_EQ(jpg, onePiece);
    Bytes rgb(static_cast<size_t>(640) * h * 3, 0);
    ASSERT_EQ(ZjpgDecodeFile(path.c_str(), rgb.data(), 0, TELV_COLOR_RGB888, 1), 1);
    Bytes want = Direct(onePiece, TELV_COLOR_RGB888, 640, h);
    // The reference buffer has four bytes a pixel plus 64, the other exactly three. At height 300
    // that is 768064 against 576000, so the tail is cut before comparing.
    want.resize(rgb.size());
    EXPECT_EQ(rgb, want);
    std::remove(path.c_str());
  }
  int32_t size = 0;
  uint8_t* none = nullptr;
  Bytes px(64 * 64 * 4, 0);
  // Unlike the 16-byte start above, a null buffer is refused rather than allocated.
  EXPECT_EQ(ZjpgEncodeToBuffer(&none, &size, px.data(), 64, 64, TELV_COLOR_RGBA8888, 90), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  EXPECT_EQ(ZjpgEncodeToFile(nullptr, px.data(), 64, 64, TELV_COLOR_RGBA8888, 90), 0);
}

}  // namespace
