// Strip-parallel encodes against libjpeg: for every input format (NV21 and
// NV12 included) and heights on both sides of the strip threshold, the
// joined strips decode with libjpeg without a warning to the same pixels as
// the one-piece encode of the same image, with a restart marker at every
// MCU row; the file, buffer and N-strip forms agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelm_encode_api.h"
#include "pelm_os.h"
#include "pelm_simple.h"
#include "platform/os_internal.h"
#include "support/common_enc.h"
#include "support/peer_enc.h"

using pt::Bytes;

namespace {

// Encodes through the call without a strip count when n is 8 and through the N form otherwise, so
// comparing the results for 8 and another count also compares the two entry points. Failure gives
// an empty result.
Bytes Strips(RawInfo* raw, int quality, int n) {
  int32_t size = 64;
  // The buffer comes from the library's own allocator and goes back to it, because the encoder may
  // exchange it for a larger one on the way.
  uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(64));
  Bytes out;
  const int32_t ok = n == 8 ? ZAVROTELV_PEncodeJpegToBuffer(raw, &buf, &size, quality)
                            : ZAVROTELV_PEncodeJpegToBufferN(raw, &buf, &size, quality, n);
  if (ok == 1) out.assign(buf, buf + size);
  ZAVROTELV_OsFree(buf);
  return out;
}

// Pixel rows covered by one MCU for an input format: 8 where chroma keeps its full height or is
// absent, 16 where it is halved. The RGB formats fall under the default, as their chroma is halved
// vertically in the encode.
int McuHeight(int fmt) {
  switch (fmt) {
    case TELV_COLOR_GRAY8: case TELV_COLOR_YUV444P: case TELV_COLOR_YUV422P: case TELV_COLOR_YUYV: return 8;
    default: return 16;
  }
}

TEST(StripEncode, StripsDecodeLikeOnePieceWithoutWarnings) {
  const int formats[] = {TELV_COLOR_RGB565, TELV_COLOR_RGB888,  TELV_COLOR_I420,    TELV_COLOR_YUV422P,
                         TELV_COLOR_GRAY8,  TELV_COLOR_RGBA8888, TELV_COLOR_BGRA8888, TELV_COLOR_YUV440P,
                         TELV_COLOR_YUV444P, TELV_COLOR_YUYV,   TELV_COLOR_NV21,    TELV_COLOR_NV12};
  // 511 and 512 lie on either side of the threshold. 1031 is a multiple of neither 8 nor 16, so
  // its last MCU row is only partly filled with image rows.
  for (int h : {511, 512, 1000, 1031}) {
    // 600 wide: 38 MCUs per 4:2:0 row, not a multiple of four.
    const int w = h == 1000 ? 600 : 328;
    pt::Image im = pt::synthetic(w, h, 3, static_cast<uint32_t>(h));
    for (int fmt : formats) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " fmt " + std::to_string(fmt));
      Bytes px = pt::enc_make_input(im, fmt);
      RawInfo raw = pt::enc_raw(w, h, fmt, &px);
      const Bytes joined = Strips(&raw, 85, 8);
      ASSERT_FALSE(joined.empty());
      // A second descriptor over the same pixels, so the one-piece encode does not start from the
      // structure the strip encode was given.
      RawInfo one = pt::enc_raw(w, h, fmt, &px);
      const Bytes whole = pt::enc_to_buffer(&one, 85);
      ASSERT_FALSE(whole.empty());
      const int comps = fmt == TELV_COLOR_GRAY8 ? 1 : 3;
      pt::Image a, b;
      // Starting from -1 means a decode that never stored its warning count cannot pass for one
      // with zero warnings.
      int warnA = -1, warnB = -1;
      ASSERT_TRUE(pt::enc_strict_decode(joined, &a, &warnA, comps));
      ASSERT_TRUE(pt::enc_strict_decode(whole, &b, &warnB, comps));
      EXPECT_EQ(warnA, 0);
      EXPECT_EQ(warnB, 0);
      EXPECT_EQ(a.w, w);
      EXPECT_EQ(a.h, h);
      // Pixels are compared because the streams themselves may differ from 512 rows on, where the
      // joined one carries restart markers.
      EXPECT_TRUE(a.px == b.px);
      const size_t markers = pt::jpeg_restart_markers(joined).size();
      if (h < 512) {
        EXPECT_EQ(joined, whole);  // one piece below 512 rows
      } else {
        // Rounds up to whole MCU rows and expects a marker between neighbours but none after the
        // last. For 1031 rows, an MCU height of 16 gives 65 rows and 64 markers, and a height of 8
        // gives 129 rows and 128 markers.
        const int mcuRows = (h + McuHeight(fmt) - 1) / McuHeight(fmt);
        EXPECT_EQ(markers, static_cast<size_t>(mcuRows - 1));
      }
    }
  }
}

TEST(StripEncode, FileBufferAndStripCountForms) {
  const int w = 640, h = 1031;
  pt::Image im = pt::synthetic(w, h, 3, 12);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_NV21);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_NV21, &px);
  // The reference for the rest of the test: the larger count and the file form must reproduce it
  // byte for byte.
  const Bytes eight = Strips(&raw, 90, 8);
  ASSERT_FALSE(eight.empty());
  EXPECT_EQ(Strips(&raw, 90, 20), eight);  // at most 8 strips
  const std::string path = pt::tmp_path("strips.jpg");
  ASSERT_EQ(ZAVROTELV_PEncodeJpegToFile(&raw, path.c_str(), 90), 1);
  Bytes file;
  ASSERT_TRUE(pt::read_file(path, &file));
  EXPECT_EQ(file, eight);
  std::remove(path.c_str());
  // One strip, or none asked for: the one-piece stream.
  RawInfo one = pt::enc_raw(w, h, TELV_COLOR_NV21, &px);
  const Bytes whole = pt::enc_to_buffer(&one, 90);
  EXPECT_EQ(Strips(&raw, 90, 1), whole);
  EXPECT_EQ(Strips(&raw, 90, 0), whole);
  EXPECT_EQ(Strips(&raw, 90, -3), whole);
  // Three strips: 352-row strips, the same pixels.
  const Bytes three = Strips(&raw, 90, 3);
  pt::Image a, b;
  int wa = -1, wb = -1;
  ASSERT_TRUE(pt::enc_strict_decode(three, &a, &wa));
  ASSERT_TRUE(pt::enc_strict_decode(eight, &b, &wb));
  EXPECT_EQ(wa, 0);
  EXPECT_EQ(wb, 0);
  // The number of strips may change how the work is divided, but not a single decoded pixel.
  EXPECT_TRUE(a.px == b.px);
}

TEST(StripEncode, StripsWhoseThreadDoesNotStartAreEncodedInline) {
  const int w = 500, h = 1000;
  pt::Image im = pt::synthetic(w, h, 3, 13);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_NV12);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_NV12, &px);
  const uint32_t before = TELV_OsThreadsStarted();
  const Bytes threaded = Strips(&raw, 80, 8);
  // Eight strips need at least seven new threads, which leaves the calling thread free to encode
  // one strip itself. The counter is running, so only its increase since before says anything
  // about this call.
  EXPECT_GE(TELV_OsThreadsStarted() - before, 7u);
  // With 0 no strip gets a thread, while 3 gives a mixture of threaded and inline strips within
  // one encode.
  for (int allowed : {0, 3}) {
    TELV_OsFailThreadStartsForTest(allowed);
    const Bytes some = Strips(&raw, 80, 8);
    // The setting outlasts the call, so it is lifted straight after the encode and before the
    // check; otherwise later encodes in this process would run under it too.
    TELV_OsFailThreadStartsForTest(-1);
    // Bytes are compared here, not pixels: which thread encodes a strip must leave no trace in the
    // stream.
    EXPECT_EQ(some, threaded) << allowed;
  }
}

// The one-call encode and decode over the corpus: the photographs (768 x 512
// and 512 x 768, so cut into strips) encode, libjpeg decodes the result
// without a warning, our one-call decode of it matches libjpeg's, and the
// round trip keeps the photograph.
// Every photograph of the corpus; without it, generated images of the
// photographs' sizes (landscape and portrait, several strips each).
TEST(StripEncode, ZjpgRoundTripsTheCorpus) {
  const int count = pt::have_corpus() ? 24 : 2;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "kodak/kodim%02d.png", i);
    SCOPED_TRACE(pt::have_corpus() ? name : "generated");
    // The generated picture is the fallback, and read_png replaces it when the corpus is there.
    // Without the corpus the loop runs twice, once landscape and once portrait.
    pt::Image im = i == 1 ? pt::scene(768, 512, 1) : pt::scene(512, 768, 2);
    if (pt::have_corpus()) {
      ASSERT_TRUE(pt::read_png(pt::corpus_path(name), &im));
    }
    ASSERT_EQ(im.c, 3);
    int32_t size = 16;
    uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(16));
    ASSERT_EQ(ZjpgEncodeToBuffer(&buf, &size, im.px.data(), im.w, im.h, TELV_COLOR_RGB888, 92), 1);
    const Bytes jpg(buf, buf + size);
    ZAVROTELV_OsFree(buf);
    // Markers show that the strip path was really taken; the landscape pictures, at 512 rows, are
    // exactly at the threshold.
    EXPECT_GT(pt::jpeg_restart_markers(jpg).size(), 0u);
    pt::Image ref;
    int warnings = -1;
    ASSERT_TRUE(pt::enc_strict_decode(jpg, &ref, &warnings));
    EXPECT_EQ(warnings, 0);
    int32_t w = 0, h = 0;
    ASSERT_EQ(ZjpgGetImageInfoFromBuffer(jpg.data(), 0, static_cast<int32_t>(jpg.size()), &w, &h), 1);
    ASSERT_EQ(w, im.w);
    ASSERT_EQ(h, im.h);
    // Sized from the dimensions just read from the stream, which is why those are asserted against
    // the source image first.
    Bytes ours(static_cast<size_t>(w) * h * 3, 0);
    ASSERT_EQ(ZjpgDecodeBuffer(jpg.data(), ours.data(), static_cast<int32_t>(jpg.size()), TELV_COLOR_RGB888, 1), 1);
    int worst = 0;
    for (size_t k = 0; k < ours.size(); ++k) {
      const int dlt = std::abs(static_cast<int>(ours[k]) - ref.px[k]);
      if (dlt > worst) worst = dlt;
    }
    // Two separate bounds: no sample may be more than 2 away from libjpeg's decode of the same
    // stream, and the result must stay close to the original photograph. The first alone would
    // also pass if the encoder had spoiled the picture.
    EXPECT_LE(worst, 2);
    EXPECT_GT(pt::psnr(ours.data(), im.px.data(), ours.size()), 30.0);
  }
}

TEST(StripEncode, MissingArgumentsGiveError15) {
  // A complete image of 64x600 RGB pixels, so that in each encode call below the missing argument
  // is the only thing wrong.
  Bytes px(64 * 600 * 3, 0);
  RawInfo raw = pt::enc_raw(64, 600, TELV_COLOR_RGB888, &px);
  uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(16));
  int32_t size = 16;
  uint8_t* none = nullptr;
  // Cleared before every call, since a 15 left by the previous one would otherwise satisfy the
  // next check.
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_PEncodeJpegToBuffer(nullptr, &buf, &size, 90), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  debug_TelvCodecError = 0;
  // Here the address is valid but the buffer it holds is null, which counts as a missing argument
  // too.
  EXPECT_EQ(ZAVROTELV_PEncodeJpegToBuffer(&raw, &none, &size, 90), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_PEncodeJpegToBufferN(&raw, &buf, nullptr, 90, 4), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_PEncodeJpegToFile(&raw, nullptr, 90), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_EncodeJpegToFile(&raw, nullptr, 90), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  RawInfo noPixels = raw;
  noPixels.pixels = nullptr;
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_EncodeJpegToBuffer(&noPixels, &buf, &size, 90), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  TELV_ImageInfo info;
  debug_TelvCodecError = 0;
  // The pointer is valid and only the length is zero, and this is reported as 12, unlike the
  // missing arguments around it.
  EXPECT_EQ(ZAVROTELV_ParseFromBuffer(px.data(), 0, &info), 0);
  EXPECT_EQ(debug_TelvCodecError, 12u);
  debug_TelvCodecError = 0;
  EXPECT_EQ(ZAVROTELV_ParseFromFile(nullptr, &info), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
  ZAVROTELV_OsFree(buf);
}

TEST(StripEncode, QualityIsClampedAndParsesReport) {
  pt::Image im = pt::synthetic(96, 64, 3, 1);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(96, 64, TELV_COLOR_RGB888, &px);
  uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(16));
  int32_t size = 16;
  // Quality 0 must give the same bytes as 1, and 250 below the same as 100, so values outside the
  // range are moved to the nearest end and not refused.
  ASSERT_EQ(ZAVROTELV_EncodeJpegToBuffer(&raw, &buf, &size, 0), 1);
  const Bytes q0(buf, buf + size);
  RawInfo again = pt::enc_raw(96, 64, TELV_COLOR_RGB888, &px);
  EXPECT_EQ(q0, pt::enc_to_buffer(&again, 1));
  // buf and size go in again as the first call left them, which is why q0 was copied out
  // beforehand.
  ASSERT_EQ(ZAVROTELV_EncodeJpegToBuffer(&raw, &buf, &size, 250), 1);
  const Bytes q250(buf, buf + size);
  EXPECT_EQ(q250, pt::enc_to_buffer(&again, 100));
  TELV_ImageInfo info;
  EXPECT_EQ(ZAVROTELV_ParseFromBuffer(q250.data(), static_cast<int32_t>(q250.size()), &info), 1);
  EXPECT_EQ(info.width, 96);
  EXPECT_EQ(info.height, 64);
  EXPECT_EQ(info.progressive, 0);
  // A peer's header agrees.
  pt::RefHeader ref;
  ASSERT_TRUE(pt::ref_read_header(q250, &ref));
  EXPECT_EQ(ref.width, info.width);
  EXPECT_EQ(ref.height, info.height);
  ZAVROTELV_OsFree(buf);
}

}  // namespace
