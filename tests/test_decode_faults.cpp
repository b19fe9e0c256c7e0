// Malformed and unusual JPEG files that once broke the decoder: each must
// decode (or fail) without writing outside the caller's buffer, and decode
// the right pixels where the file is valid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/common_enc.h"
#include "support/test_util.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kFill = 0xA5;

struct Outcome {
  int ok = 0;
  bool guardsIntact = false;
  std::vector<uint8_t> pixels;  // without the guards
};

// Decodes into a buffer of `bytes` with guard bytes on both sides.
Outcome Decode(const pt::Bytes& jpg, int32_t format, uint32_t options, int32_t mode, int w, int h,
               size_t bytes) {
  Outcome r;
  pt::Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), format, options);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  if (mode) ZAVROTELV_SetDecMode(d, mode);
  std::vector<uint8_t> buf(bytes + 2 * kGuard, kFill);
  r.ok = ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, w, h);
  r.guardsIntact = true;
  for (size_t i = 0; i < kGuard; ++i)
    if (buf[i] != kFill || buf[kGuard + bytes + i] != kFill) r.guardsIntact = false;
  r.pixels.assign(buf.begin() + kGuard, buf.begin() + kGuard + static_cast<ptrdiff_t>(bytes));
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

// Offset of the first marker `code` in a JPEG, or 0.
size_t FindMarker(const pt::Bytes& b, uint8_t code) {
  size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    if (b[i + 1] == code) return i;
    if (b[i + 1] == 0xDA) return 0;
    i += 2 + (static_cast<size_t>(b[i + 2]) << 8 | b[i + 3]);
  }
  return 0;
}

// A progressive frame whose first scan lists its components out of frame
// order: the frame lists Cr before Cb, the scans name them by id. The
// decode must equal the file's in-order twin with the chroma planes swapped.
TEST(DecodeFaults, ScanComponentsOutOfFrameOrder) {
  const int W = 96, H = 40;
  const pt::Image im = pt::synthetic(W, H, 3, 7);
  // Each component its own quantisation table, so that a block dequantised
  // with the other chroma component's table shows.
  std::string tables;
  for (int t = 0; t < 3; ++t)
    for (int k = 0; k < 64; ++k) tables += std::to_string(3 + 5 * t + k % 7) + (k % 8 == 7 ? "\n" : " ");
  const std::string path = pt::tmp_path("three_tables.txt");
  ASSERT_TRUE(pt::write_file(path, tables.data(), tables.size()));
  for (const char* sample : {"2x1", "2x2"}) {
    SCOPED_TRACE(sample);
    const pt::Bytes twin = pt::cjpeg(im, std::string("-progressive -qslots 0,1,2 -qtables ") + path +
                                             " -sample " + sample);
    const size_t sof = FindMarker(twin, 0xC2);
    ASSERT_NE(sof, 0u);
    pt::Bytes swapped = twin;
    // Component entries start 10 bytes into SOF: id, sampling, table.
    for (int k = 0; k < 3; ++k) std::swap(swapped[sof + 13 + k], swapped[sof + 16 + k]);

    struct Road {
      int32_t mode;
      int w, h;
    };
    for (const Road& road : {Road{0, W, H}, Road{0, W / 8, H / 8}, Road{4, 2, 219}}) {
      SCOPED_TRACE(road.w);
      const size_t plane = static_cast<size_t>(road.w) * road.h;
      const Outcome a = Decode(twin, TELV_COLOR_YUV444P, TELV_OPT_FIT_STRETCH, road.mode, road.w,
                               road.h, 3 * plane);
      const Outcome b = Decode(swapped, TELV_COLOR_YUV444P, TELV_OPT_FIT_STRETCH, road.mode,
                               road.w, road.h, 3 * plane);
      ASSERT_EQ(a.ok, 1);
      ASSERT_EQ(b.ok, 1);
      EXPECT_TRUE(a.guardsIntact);
      EXPECT_TRUE(b.guardsIntact);
      EXPECT_TRUE(std::equal(a.pixels.begin(), a.pixels.begin() + plane, b.pixels.begin()));
      EXPECT_TRUE(std::equal(a.pixels.begin() + plane, a.pixels.begin() + 2 * plane,
                             b.pixels.begin() + 2 * plane));
      EXPECT_TRUE(std::equal(a.pixels.begin() + 2 * plane, a.pixels.end(),
                             b.pixels.begin() + plane));
    }
  }
}

// Fuzzer finds: decoded with the road that broke them, into a buffer of
// exactly the requested size.
TEST(DecodeFaults, FoundInputsStayInsideTheBuffer) {
  struct Case {
    const char* file;
    int32_t format;
    uint32_t options;
    int32_t mode;
    int w, h;
    size_t bytes;
  };
  const Case cases[] = {
      // Interleaved first scan naming luma second: luma blocks were written
      // into a chroma row list at 1/8.
      {"prog_scan_order.jpg", TELV_COLOR_YUYV, TELV_OPT_FIT_STRETCH, 4, 2, 219, 4 * 219},
      // The quick parse reads a 9x130 frame header, the decode an earlier
      // 17x191 one after skipping garbage: the coefficients did not fit the
      // buffer sized from the parse. Now refused.
      {"dct_second_frame.jpg", TELV_COLOR_DCT, 0, 0, 0, 0, 0},
      // Same size and largest sampling, but the decode's frame header has
      // four 1x1 components where the parse counted three blocks per MCU.
      {"dct_second_sof_components.jpg", TELV_COLOR_DCT, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.format == TELV_COLOR_DCT) {
      // Coefficients: the buffer sized from the parsed facts.
      pt::Bytes jpg;
      ASSERT_TRUE(pt::read_file(pt::data_path(c.file), &jpg));
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(),
                                                static_cast<int32_t>(jpg.size()), c.format, 0);
      ASSERT_NE(d, nullptr);
      TELV_ImageInfo info;
      std::memset(&info, 0, sizeof(info));
      ASSERT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
      ASSERT_GT(info.maxHSampling, 0);
      ASSERT_GT(info.maxVSampling, 0);
      const size_t mw = 8 * static_cast<size_t>(info.maxHSampling), mh = 8 * static_cast<size_t>(info.maxVSampling);
      const size_t bytes = (info.width + mw - 1) / mw * ((info.height + mh - 1) / mh) *
                           static_cast<size_t>(info.blocksPerMcu) * 128;
      ZAVROTELV_DestroyJpegInfo(d);
      ZAVROTELV_DestroyDecInfo(d);
      const Outcome r = Decode(jpg, c.format, 0, 0, info.width, info.height, bytes);
      EXPECT_TRUE(r.guardsIntact);
      EXPECT_EQ(r.ok, 0);
      continue;
    }
    pt::Bytes jpg;
    ASSERT_TRUE(pt::read_file(pt::data_path(c.file), &jpg));
    const Outcome r = Decode(jpg, c.format, c.options, c.mode, c.w, c.h, c.bytes);
    EXPECT_TRUE(r.guardsIntact);
  }
}

}  // namespace

namespace {

// Window decodes of an enlarged image: the window's rows land at the top of
// the buffer (a window buffer holds the window only, in every format),
// equal the whole decode's rows, and nothing else is written.
TEST(DecodeFaults, EnlargedWindowWritesOnlyItsRows) {
  struct Case {
    int w, h;      // image
    int bw, bh;    // box
    int32_t mode;  // 2: the nearest-sample enlarging converter
    int y, rows;
    int32_t format;
    bool content = true;  // compare the window's rows with the whole decode's
  };
  const Case cases[] = {
      {40, 24, 100, 61, 0, 20, 17, TELV_COLOR_YUYV},
      {40, 24, 100, 61, 0, 23, 38, TELV_COLOR_YUYV},  // the window reaches the last row
      {40, 24, 100, 61, 0, 0, 61, TELV_COLOR_YUYV},
      {40, 24, 100, 61, 0, 20, 17, TELV_COLOR_RGBA8888},
      // Decode mode 2 enlarges from a reduced scale; its window rows are the
      // whole decode's rows too.
      {1024, 1024, 700, 1100, 2, 500, 123, TELV_COLOR_RGBA8888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    const pt::Bytes jpg = pt::cjpeg(pt::synthetic(c.w, c.h, 3, 11), "-quality 90 -progressive");
    const bool yuyv = c.format == TELV_COLOR_YUYV;
    const size_t pitch = yuyv ? (2 * static_cast<size_t>(c.bw) + 3) & ~size_t{3} : 4 * static_cast<size_t>(c.bw);
    const size_t used = yuyv ? 2 * static_cast<size_t>(c.bw) : pitch;
    const size_t bytes = pitch * c.bh;
    const Outcome whole = Decode(jpg, c.format, TELV_OPT_FIT_STRETCH, c.mode, c.bw, c.bh, bytes);
    ASSERT_EQ(whole.ok, 1) << gZAVROTELV_Error;

    pt::Bytes copy = jpg;
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                              static_cast<int32_t>(copy.size()), c.format,
                                              TELV_OPT_FIT_STRETCH);
    ASSERT_NE(d, nullptr);
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof(info));
    ZAVROTELV_Parser(d, &info);
    if (c.mode) ZAVROTELV_SetDecMode(d, c.mode);
    d->partial = 1;
    d->partialX = 0;
    d->partialFirstRow = c.y;
    d->partialWidth = c.bw;
    d->partialRows = c.rows;
    std::vector<uint8_t> buf(bytes + 2 * kGuard, kFill);
    EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, c.bw, c.bh), 1) << gZAVROTELV_Error;
    ZAVROTELV_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);

    const int end = std::min(c.y + c.rows, c.bh);
    size_t strayBytes = 0, wrongRows = 0;
    for (size_t i = 0; i < kGuard; ++i) strayBytes += (buf[i] != kFill) + (buf[kGuard + bytes + i] != kFill);
    // Buffer row b holds image row b + y.
    const int shift = c.y;
    for (int b = 0; b < c.bh; ++b) {
      const int r = b + shift;
      const uint8_t* got = buf.data() + kGuard + pitch * b;
      if (r >= c.y && r < end) {
        if (c.content) wrongRows += !std::equal(got, got + used, whole.pixels.data() + pitch * r);
      } else {
        for (size_t k = 0; k < pitch; ++k) strayBytes += got[k] != kFill;
      }
    }
    EXPECT_EQ(strayBytes, 0u);
    EXPECT_EQ(wrongRows, 0u);
  }
}

}  // namespace

namespace {

// A window of a cover fit (0x300) is cut from the crop: it equals the same
// rows and columns of the whole decode and writes only its own buffer.
TEST(DecodeFaults, WindowOfACoverFitIsPlacedInTheCrop) {
  const pt::Bytes jpg = pt::cjpeg(pt::synthetic(96, 40, 3, 5), "-quality 90");
  for (int32_t format : {TELV_COLOR_RGBA8888, TELV_COLOR_YUYV}) {
    const size_t pitch = format == TELV_COLOR_YUYV ? 60 : 120;  // 30 pixels
    const Outcome whole = Decode(jpg, format, 0x300u, 0, 30, 20, (format == TELV_COLOR_YUYV ? 60u : 120u) * 20);
    ASSERT_EQ(whole.ok, 1);
    pt::Bytes copy = jpg;
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                              static_cast<int32_t>(copy.size()), format, 0x300u);
    ASSERT_NE(d, nullptr);
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof(info));
    ZAVROTELV_Parser(d, &info);
    d->partial = 1;
    d->partialFirstRow = 4;
    d->partialWidth = 30;
    d->partialRows = 10;
    const size_t bytes = pitch * 10;
    std::vector<uint8_t> buf(bytes + 2 * kGuard, kFill);
    EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, buf.data() + kGuard, 30, 20), 1) << gZAVROTELV_Error;
    for (size_t i = 0; i < kGuard; ++i) {
      EXPECT_EQ(buf[i], kFill);
      EXPECT_EQ(buf[kGuard + bytes + i], kFill);
    }
    EXPECT_TRUE(std::equal(buf.begin() + kGuard, buf.begin() + kGuard + static_cast<long>(bytes),
                           whole.pixels.begin() + static_cast<long>(pitch * 4)));
    ZAVROTELV_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
  }
}

}  // namespace

// Later scans of a progressive frame set the upsampler up again; they must
// keep the road the first scan chose. A fitted box with a half turn took the
// fast writers on later scans only and wrote a row before the buffer.
TEST(DecodeFaults, ProgressiveFittedHalfTurnKeepsItsRoad) {
  pt::Image src = pt::synthetic(48, 32, 3, 5);
  pt::Bytes px = pt::enc_make_input(src, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(48, 32, TELV_COLOR_RGB888, &px);
  raw.progressive = 1;
  const pt::Bytes jpg = pt::enc_to_buffer(&raw, 80);
  ASSERT_FALSE(jpg.empty());
  auto decode = [&](uint32_t options, int w, int h, std::vector<uint8_t>* out) {
    pt::Bytes in = jpg;
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, in.data(), static_cast<int32_t>(in.size()),
                                              TELV_COLOR_RGB888, options);
    ASSERT_NE(d, nullptr);
    TELV_ImageInfo info;
    ASSERT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
    const size_t guard = 64, bytes = static_cast<size_t>(3) * w * h;
    std::vector<uint8_t> buf(bytes + 2 * guard, 0xA5);
    ASSERT_EQ(ZAVROTELV_DecodeJPEG(d, buf.data() + guard, w, h), 1);
    const size_t used = static_cast<size_t>(3) * d->outputWidth * d->outputHeight;
    for (size_t i = 0; i < guard; ++i) ASSERT_EQ(buf[i], 0xA5) << "before the buffer";
    for (size_t i = guard + bytes; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << "after the buffer";
    out->assign(buf.begin() + guard, buf.begin() + guard + used);
    ZAVROTELV_DestroyDecInfo(d);
  };
  for (uint32_t turn : {0u, TELV_OPT_ROTATE_180}) {
    std::vector<uint8_t> wide, exact;
    decode(TELV_OPT_FIT_EXACT | turn, 63, 3, &wide);
    decode(TELV_OPT_FIT_EXACT | turn, 5, 3, &exact);
    EXPECT_EQ(wide, exact) << "turn " << turn;
  }
}

// Coefficient output is laid out by the MCU the quick parse reported: a
// damaged file whose first frame header gives its one component 1x3 sampling
// (the parse keeps the second, 1x1) wrote the progressive coefficient rows
// past a buffer sized from the parse. It is refused now.
TEST(DecodeFaults, CoefficientOutputRefusesAnotherMcuShape) {
  pt::Bytes jpg;
  ASSERT_TRUE(pt::read_file(pt::data_path("dct_second_sof_sampling.jpg"), &jpg));
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            TELV_COLOR_DCT, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  ASSERT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
  const size_t mw = 8 * static_cast<size_t>(info.maxHSampling), mh = 8 * static_cast<size_t>(info.maxVSampling);
  const size_t bytes = ((info.width + mw - 1) / mw) * ((info.height + mh - 1) / mh) * info.blocksPerMcu * 128;
  const size_t guard = 64;
  std::vector<uint8_t> buf(bytes + 2 * guard, 0xA5);
  EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, buf.data() + guard, info.width, info.height), 0);
  EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_UNSUPPORTED_IMAGE);
  for (size_t i = 0; i < guard; ++i) ASSERT_EQ(buf[i], 0xA5);
  for (size_t i = guard + bytes; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5);
  ZAVROTELV_DestroyDecInfo(d);
}

// A window reaches no further than the output: one wider than the decoded
// rows read past them, and under a turn its extra pixels went outside the
// box (a row before the buffer at 270 degrees). Windows that reach past the
// output are refused (error 1) and nothing lands outside the box.
TEST(DecodeFaults, WindowPastTheOutputStaysInsideTheBox) {
  pt::Image src = pt::synthetic(48, 32, 3, 9);
  pt::Bytes px = pt::enc_make_input(src, TELV_COLOR_RGB888);
  struct Case {
    int32_t format;
    uint32_t options;
    int w, h;                  // box
    int x, y, width, rows;     // window
  };
  const Case cases[] = {
      // 48x32 centred in the box: the window is twice the output's width.
      {TELV_COLOR_RGBA8888, 0, 100, 60, 0, 0, 100, 30},
      {TELV_COLOR_RGB888, TELV_OPT_FIT_EXACT, 100, 60, 0, 22, 100, 19},
      {TELV_COLOR_RGB888, TELV_OPT_ROTATE_180, 100, 60, 0, 0, 100, 30},
      // Turned into a 48x5 box the output is 5x4 before its turn.
      {TELV_COLOR_ARGB8888, TELV_OPT_ROTATE_270, 48, 5, 1, 1, 36, 2},
      {TELV_COLOR_RGB888, TELV_OPT_ROTATE_90, 48, 5, 0, 0, 48, 3},
      {TELV_COLOR_ARGB8888, TELV_OPT_ROTATE_270 | TELV_OPT_ALT_IDCT, 48, 5, 12, 3, 36, 1},
  };
  for (int progressive = 0; progressive < 2; ++progressive) {
    RawInfo raw = pt::enc_raw(48, 32, TELV_COLOR_RGB888, &px);
    raw.progressive = progressive;
    const pt::Bytes jpg = pt::enc_to_buffer(&raw, 85);
    ASSERT_FALSE(jpg.empty());
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "progressive " << progressive << " options " << c.options << " box "
                                        << c.w << "x" << c.h << " window " << c.x << "," << c.y);
      pt::Bytes copy = jpg;
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                                static_cast<int32_t>(copy.size()), c.format, c.options);
      ASSERT_NE(d, nullptr);
      TELV_ImageInfo info;
      std::memset(&info, 0, sizeof(info));
      ASSERT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
      d->partial = 1;
      d->partialX = c.x;
      d->partialFirstRow = c.y;
      d->partialWidth = c.width;
      d->partialRows = c.rows;
      const size_t bytes = static_cast<size_t>(c.format == TELV_COLOR_RGB888 ? 3 : 4) * c.w * c.h;
      // Wide guards: a stray row lands thousands of bytes away.
      const size_t pad = size_t{1} << 15;
      std::vector<uint8_t> buf(bytes + 2 * pad, kFill);
      EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, buf.data() + pad, c.w, c.h), 0);
      EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
      size_t stray = 0;
      for (size_t i = 0; i < pad; ++i) stray += (buf[i] != kFill) + (buf[pad + bytes + i] != kFill);
      EXPECT_EQ(stray, 0u);
      ZAVROTELV_DestroyJpegInfo(d);
      ZAVROTELV_DestroyDecInfo(d);
    }
  }
}

// A window of 0 rows runs to the bottom of the output. Under a half turn its
// first row was placed as for a window of no rows, three bytes before the
// buffer (fuzz_decode_box: a 48x32 progressive file cut to an 11x8 box).
// It now decodes as the window with its rows counted out.
TEST(DecodeFaults, WindowToTheBottomIsTheWindowOfItsRows) {
  pt::Image src = pt::synthetic(48, 32, 3, 5);
  pt::Bytes px = pt::enc_make_input(src, TELV_COLOR_RGB888);
  struct Case {
    int32_t format;
    uint32_t options;
    int w, h, x, y;
  };
  const Case cases[] = {
      {TELV_COLOR_RGB888, 0x300u | TELV_OPT_ROTATE_180, 11, 8, 1, 3},
      {TELV_COLOR_RGBA8888, 0x300u | TELV_OPT_ROTATE_180, 11, 8, 0, 7},
      {TELV_COLOR_RGB888, TELV_OPT_ROTATE_180, 48, 32, 5, 9},
      {TELV_COLOR_BGRA8888, 0, 48, 32, 3, 17},
      {TELV_COLOR_I420, TELV_OPT_FIT_EXACT, 24, 16, 2, 6},
  };
  for (int progressive = 0; progressive < 2; ++progressive) {
    RawInfo raw = pt::enc_raw(48, 32, TELV_COLOR_RGB888, &px);
    raw.progressive = progressive;
    const pt::Bytes jpg = pt::enc_to_buffer(&raw, 85);
    ASSERT_FALSE(jpg.empty());
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "progressive " << progressive << " format " << c.format << " options "
                                        << c.options << " window " << c.x << "," << c.y);
      const int width = c.w - c.x, rows = c.h - c.y;
      const size_t bytes = c.format == TELV_COLOR_I420
                               ? static_cast<size_t>(width) * rows + 2 * ((width + 1) / 2) * ((rows + 1) / 2)
                               : static_cast<size_t>(c.format == TELV_COLOR_RGB888 ? 3 : 4) * width * rows;
      std::vector<uint8_t> out[2];
      for (int explicitRows = 0; explicitRows < 2; ++explicitRows) {
        pt::Bytes copy = jpg;
        TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                                  static_cast<int32_t>(copy.size()), c.format, c.options);
        ASSERT_NE(d, nullptr);
        TELV_ImageInfo info;
        std::memset(&info, 0, sizeof(info));
        ASSERT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
        d->partial = 1;
        d->partialX = c.x;
        d->partialFirstRow = c.y;
        d->partialWidth = width;
        d->partialRows = explicitRows ? rows : 0;
        const size_t pad = 4096;
        std::vector<uint8_t> buf(bytes + 2 * pad, kFill);
        EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, buf.data() + pad, c.w, c.h), 1);
        EXPECT_EQ(d->partialRows, explicitRows ? rows : 0);  // the caller's window is left as it was
        size_t stray = 0;
        for (size_t i = 0; i < pad; ++i) stray += (buf[i] != kFill) + (buf[pad + bytes + i] != kFill);
        EXPECT_EQ(stray, 0u);
        out[explicitRows].assign(buf.begin() + pad, buf.begin() + pad + static_cast<ptrdiff_t>(bytes));
        ZAVROTELV_DestroyJpegInfo(d);
        ZAVROTELV_DestroyDecInfo(d);
      }
      EXPECT_TRUE(out[0] == out[1]);
    }
  }
}

namespace {

// A callback source that hands over at most 7 bytes a read: the chunk never
// holds enough for the fast entropy path, so every MCU takes the byte-wise one.
struct Trickle {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int32_t TrickleRead(void* ctx, void* dst, int32_t count) {
  Trickle* t = static_cast<Trickle*>(ctx);
  size_t n = std::min<size_t>({7, static_cast<size_t>(count), t->size - t->pos});
  std::memcpy(dst, t->data + t->pos, n);
  t->pos += n;
  return static_cast<int32_t>(n);
}

int32_t TrickleSkip(void* ctx, void*, int32_t count) {
  Trickle* t = static_cast<Trickle*>(ctx);
  int64_t p = static_cast<int64_t>(t->pos) + count;
  p = std::max<int64_t>(0, std::min<int64_t>(p, static_cast<int64_t>(t->size)));
  const int32_t moved = static_cast<int32_t>(p - static_cast<int64_t>(t->pos));
  t->pos = static_cast<size_t>(p);
  return moved;
}

int32_t TrickleReset(void* ctx, void*, int32_t) {
  static_cast<Trickle*>(ctx)->pos = 0;
  return 0;
}

Outcome DecodeTrickled(const pt::Bytes& jpg, int w, int h, size_t bytes) {
  Outcome r;
  Trickle t = {jpg.data(), jpg.size(), 0};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&t, static_cast<int32_t>(jpg.size()), TrickleRead,
                                                      TrickleSkip, TrickleReset, TELV_COLOR_RGBA8888, 0);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  std::vector<uint8_t> buf(bytes, kFill);
  r.ok = ZAVROTELV_DecodeJPEG(d, buf.data(), w, h);
  r.guardsIntact = true;
  r.pixels = buf;
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

}  // namespace

// Files with restart intervals take the fast entropy path between markers and
// the byte-wise path where a marker is near. Damaged markers (a wrong number,
// one missing, one where none belongs, a stray 0xFF 0xFF, another marker
// in the data) must decode exactly as the byte-wise path alone decodes them,
// at every scale.
TEST(DecodeFaults, RestartScansDecodeAsTheByteWiseReaderDoes) {
  pt::Bytes base;
  ASSERT_TRUE(pt::read_file(pt::data_path("digest_422_rst.jpg"), &base));
  const size_t sos = FindMarker(base, 0xDA);
  ASSERT_GT(sos, 0u);
  const size_t data = sos + 2 + (static_cast<size_t>(base[sos + 2]) << 8 | base[sos + 3]);
  std::vector<size_t> rst;
  for (size_t i = data; i + 1 < base.size(); ++i)
    if (base[i] == 0xFF && base[i + 1] >= 0xD0 && base[i + 1] <= 0xD7) rst.push_back(i);
  ASSERT_GT(rst.size(), 10u);

  std::vector<std::pair<std::string, pt::Bytes>> cases = {{"intact", base}};
  uint32_t seed = 12345;
  auto rnd = [&seed](size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<size_t>((seed >> 8) % n);
  };
  for (int k = 0; k < 4; ++k) {
    pt::Bytes b = base;
    b[rst[rnd(rst.size())] + 1] = static_cast<uint8_t>(0xD0 + rnd(8));
    cases.push_back({"renumbered", b});
    b = base;
    const size_t at = rst[rnd(rst.size())];
    b.erase(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at) + 2);
    cases.push_back({"missing", b});
    const uint8_t inserts[4][3] = {{0xFF, 0xD3, 0}, {0xFF, 0xFF, 0x00}, {0xFF, 0xC4, 0}, {0xFF, 0xD9, 0}};
    for (const auto& ins : inserts) {
      b = base;
      const size_t p = data + rnd(b.size() - data - 2);
      b.insert(b.begin() + static_cast<ptrdiff_t>(p), ins, ins + (ins[2] ? 3 : 2));
      cases.push_back({"inserted", b});
    }
  }
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  {
    pt::Bytes copy = base;
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                              static_cast<int32_t>(copy.size()), TELV_COLOR_RGBA8888, 0);
    ASSERT_NE(d, nullptr);
    ZAVROTELV_Parser(d, &info);
    ZAVROTELV_DestroyDecInfo(d);
  }
  for (const auto& c : cases) {
    for (int scale : {1, 2, 4, 8}) {
      const int w = static_cast<int>(info.width + scale - 1) / scale;
      const int h = static_cast<int>(info.height + scale - 1) / scale;
      const size_t bytes = static_cast<size_t>(w) * h * 4;
      const Outcome fast = Decode(c.second, TELV_COLOR_RGBA8888, 0, 0, w, h, bytes);
      const Outcome slow = DecodeTrickled(c.second, w, h, bytes);
      EXPECT_EQ(fast.ok, slow.ok) << c.first << " 1/" << scale;
      EXPECT_TRUE(fast.guardsIntact) << c.first << " 1/" << scale;
      EXPECT_TRUE(fast.pixels == slow.pixels) << c.first << " 1/" << scale;
    }
  }
}
