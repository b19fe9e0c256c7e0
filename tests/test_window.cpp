// Window decodes: a window (partialX, partialFirstRow, partialWidth,
// partialRows) decoded into a buffer of its own size equals the same
// rectangle of the whole decode, for every output format, scale, fit and
// decode mode, and writes nothing outside its buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/pipe_util.h"
#include "support/window_util.h"

namespace {

using pt::Bytes;

struct Source {
  const char* name;
  std::string args;
  int c;  // components of the synthetic image
};

// The last three: first scans of one component each, a first component
// narrower than the third, and sequential scans of one component each.
const Source kSources[] = {
    {"420", "-quality 90 -sample 2x2", 3},
    {"422", "-quality 90 -sample 2x1", 3},
    {"440", "-quality 90 -sample 1x2", 3},
    {"444", "-quality 90 -sample 1x1", 3},
    {"420 restart", "-quality 85 -sample 2x2 -restart 1", 3},
    {"411", "-quality 85 -sample 4x1", 3},
    {"grey", "-quality 90 -grayscale", 1},
    {"progressive 420", "-quality 90 -sample 2x2 -progressive", 3},
    {"progressive 444 restart", "-quality 90 -sample 1x1 -progressive -restart 1", 3},
    {"progressive grey", "-quality 90 -grayscale -progressive", 1},
    {"progressive separate DC", "-quality 90 -sample 2x2 " + pt::separate_dc_scans(), 3},
    {"progressive narrow first component", "-quality 90 -sample 1x2,1x1,2x1 -progressive", 3},
    {"sequential separate scans", "-quality 90 -sample 2x2 " + pt::separate_sequential_scans(), 3},
};

const int32_t kYuvFormats[] = {1, 5, 7, 8, 2, 3, 14, 15, 17, 18, 19};

struct Geometry {
  const char* name;
  int w, h;  // request
  uint32_t options;
  int32_t mode;
};

// The image is 150 x 98. Requests that keep the delivered image equal to
// the buffer: the image size, exact scales, shrinking and enlarging
// stretches, a cover crop, and the faster decode modes.
const Geometry kGeometries[] = {
    {"full", 150, 98, 0, 0},
    {"half", 75, 49, 0, 0},
    {"quarter", 38, 25, 0, 0},
    {"eighth", 19, 13, 0, 0},
    {"shrink", 111, 70, TELV_OPT_FIT_STRETCH, 0},
    {"shrink small", 50, 31, TELV_OPT_FIT_STRETCH, 0},
    {"enlarge", 203, 131, TELV_OPT_FIT_STRETCH, 0},
    {"cover", 90, 90, 0x300u, 0},
    {"cover wide", 140, 40, 0x300u, 0},
    {"mode 2 full", 150, 98, 0, 2},
    {"mode 2 half", 75, 49, 0, 2},
    {"mode 3", 150, 98, 0, 3},
};

struct Win {
  int x, y, w, h;
};

// Windows inside a delivered image of W x H; even corners (the chroma of
// the subsampled YUV layouts pairs columns and rows from the window's own
// corner).
std::vector<Win> WindowsFor(int W, int H) {
  std::vector<Win> v;
  auto add = [&](int x, int y, int w, int h) {
    x &= ~1;
    y &= ~1;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > W || y + h > H) return;
    v.push_back({x, y, w, h});
  };
  add(0, 0, W, H);
  add(0, 0, 1, 1);
  add(W / 3, H / 4, W / 3 + 1, H / 2 + 1);
  add(W - W / 4, H - H / 3, W / 4, H / 3);   // right and bottom edges
  add(2 * (W / 5), 0, 3, H);                 // a narrow column
  add(0, H / 2, W, 1);                       // one row
  add(W - 2, H - 2, 2, 2);
  add(70, 34, 16, 40);
  return v;
}

// "" when equal, else where the first difference lies.
std::string Diff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "size " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  size_t n = 0, first = a.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      if (first == a.size()) first = i;
      ++n;
    }
  if (n == 0) return "";
  return std::to_string(n) + " of " + std::to_string(a.size()) + " bytes differ, first at " + std::to_string(first);
}

TEST(Window, EqualsTheRectangleOfTheWholeDecode) {
  for (const Source& src : kSources) {
    const Bytes jpg = pt::cjpeg(pt::synthetic(150, 98, src.c, 5), src.args);
    ASSERT_FALSE(jpg.empty());
    std::vector<int32_t> formats(std::begin(kYuvFormats), std::end(kYuvFormats));
    if (src.c == 1) formats.push_back(4);
    for (const Geometry& g : kGeometries) {
      for (int32_t f : formats) {
        SCOPED_TRACE(std::string(src.name) + " " + g.name + " format " + std::to_string(f));
        const pt::WindowDecode whole = pt::window_decode(jpg, f, g.w, g.h, g.options, g.mode, nullptr);
        ASSERT_EQ(whole.ok, 1) << whole.error;
        for (const Win& w : WindowsFor(whole.w, whole.h)) {
          const pt::WindowRect r{w.x, w.y, w.w, w.h};
          const pt::WindowDecode win = pt::window_decode(jpg, f, g.w, g.h, g.options, g.mode, &r);
          ASSERT_EQ(win.ok, 1) << win.error << " window " << w.x << "," << w.y << " " << w.w << "x" << w.h;
          EXPECT_TRUE(win.guards_ok);
          const std::string diff = Diff(win.out, pt::window_crop(whole.out, f, whole.w, whole.h, r));
          EXPECT_EQ(diff, "") << "window " << w.x << "," << w.y << " " << w.w << "x" << w.h;
          if (!diff.empty()) break;
        }
      }
    }
  }
}

// Packed formats also at odd corners, and turned: the window is turned
// inside its own buffer like the whole image inside the box.
TEST(Window, OddCornersAndTurns) {
  for (const char* args : {"-quality 90 -sample 2x2", "-quality 90 -sample 2x2 -progressive"}) {
    SCOPED_TRACE(args);
    const Bytes jpg = pt::cjpeg(pt::synthetic(150, 98, 3, 8), args);
    for (int32_t f : {1, 7}) {
      const int bpp = f == 1 ? 3 : 4;
      const pt::WindowDecode whole = pt::window_decode(jpg, f, 150, 98, 0, 0, nullptr);
      ASSERT_EQ(whole.ok, 1);
      for (const Win& w : {Win{37, 5, 50, 31}, Win{101, 97, 49, 1}, Win{149, 0, 1, 98}, Win{17, 33, 3, 3}}) {
        const pt::WindowRect r{w.x, w.y, w.w, w.h};
        const Bytes want = pt::window_crop(whole.out, f, 150, 98, r);
        const pt::WindowDecode win = pt::window_decode(jpg, f, 150, 98, 0, 0, &r);
        ASSERT_EQ(win.ok, 1) << win.error;
        EXPECT_TRUE(win.guards_ok);
        EXPECT_EQ(win.out, want) << w.x << "," << w.y;
        for (int q : {1, 2, 3}) {
          const uint32_t turn = static_cast<uint32_t>(q) * 4u;
          const pt::WindowDecode t = pt::window_decode(jpg, f, q != 2 ? 98 : 150, q != 2 ? 150 : 98, turn, 0, &r);
          ASSERT_EQ(t.ok, 1) << t.error;
          EXPECT_TRUE(t.guards_ok);
          EXPECT_EQ(t.out, pt::rotate_packed(want, w.w, w.h, bpp, q)) << w.x << "," << w.y << " turns " << q;
        }
      }
    }
  }
}

// The window's rows end the decode: a window at the top of a file whose
// later data is missing still decodes.
TEST(Window, EndsWithItsLastRow) {
  Bytes jpg = pt::cjpeg(pt::synthetic(150, 98, 3, 9), "-quality 90 -sample 2x2");
  const pt::WindowDecode whole = pt::window_decode(jpg, 7, 150, 98, 0, 0, nullptr);
  ASSERT_EQ(whole.ok, 1);
  const pt::WindowRect r{32, 0, 50, 20};
  Bytes cut(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() / 2));
  const pt::WindowDecode win = pt::window_decode(cut, 7, 150, 98, 0, 0, &r);
  ASSERT_EQ(win.ok, 1) << win.error;
  EXPECT_EQ(win.out, pt::window_crop(whole.out, 7, 150, 98, r));
}

}  // namespace

namespace {

// A window outside the delivered image is refused and writes nothing.
TEST(Window, OutsideTheImageIsRefused) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(150, 98, 3, 8), "-quality 90");
  const pt::WindowRect bad[] = {{-2, 0, 10, 10}, {0, -1, 10, 10}, {141, 0, 10, 10}, {0, 98, 10, 1}, {0, 0, 0, 5}};
  for (const pt::WindowRect& r : bad) {
    const pt::WindowDecode win = pt::window_decode(jpg, 7, 150, 98, 0, 0, &r);
    EXPECT_EQ(win.ok, 0) << r.x << "," << r.y;
    EXPECT_EQ(win.error, TELV_ERR_INVALID_ARG);
    EXPECT_TRUE(win.guards_ok);
    for (uint8_t b : win.out) ASSERT_EQ(b, 0x5A);
  }
}

}  // namespace

namespace {

// Decode mode 2 (large images only) takes the scale one step further and
// enlarges back to the request: a window still equals the same rectangle of
// the whole decode in that mode.
TEST(Window, FastModeEnlargingEqualsTheWholeDecode) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(1088, 1032, 3, 10), "-quality 85 -sample 2x2");
  for (int32_t f : {7, 2, 18}) {
    for (int32_t mode : {2, 3}) {
      const pt::WindowDecode whole = pt::window_decode(jpg, f, 1088, 1032, 0, mode, nullptr);
      ASSERT_EQ(whole.ok, 1) << "format " << f << " mode " << mode << " error " << whole.error;
      for (const pt::WindowRect& r : {pt::WindowRect{0, 500, 1088, 123}, pt::WindowRect{300, 64, 258, 200},
                                      pt::WindowRect{1000, 1000, 88, 32}}) {
        const pt::WindowDecode win = pt::window_decode(jpg, f, 1088, 1032, 0, mode, &r);
        ASSERT_EQ(win.ok, 1) << win.error;
        EXPECT_TRUE(win.guards_ok);
        EXPECT_EQ(Diff(win.out, pt::window_crop(whole.out, f, 1088, 1032, r)), "")
            << "format " << f << " mode " << mode << " window " << r.x << "," << r.y;
      }
    }
  }
}

}  // namespace
