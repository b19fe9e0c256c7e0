// Malformed and unusual JPEG files that once broke the decoder: each must
// decode (or fail) without writing outside the caller's buffer, and decode
// the right pixels where the file is valid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    pt::Bytes jpg;
    ASSERT_TRUE(pt::read_file(pt::data_path(c.file), &jpg));
    const Outcome r = Decode(jpg, c.format, c.options, c.mode, c.w, c.h, c.bytes);
    EXPECT_TRUE(r.guardsIntact);
  }
}

}  // namespace
