// YUV turns and mirrors against numpy: each plane of every layout turned by
// np.rot90 (clockwise quarter turns from the code's bits) and mirrored by
// np.fliplr, over odd and even sizes and luma-only buffers; and the EXIF
// orientation table against Pillow's ImageOps.exif_transpose of a PNG that
// carries the orientation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pelm/driver/transform.h"
#include "pelm_transform.h"
#include "support/test_util.h"

using pt::Bytes;

namespace {

// Both tests first try their imports with this interpreter and skip when that fails, so a machine
// without the Python packages reports a skip and not a failure.
const char* kPython = "/usr/bin/python3";

// Manifest lines: layout code ws hs lumaOnly offset; every source buffer in
// in.bin at its offset; the turned buffers go to out.bin in the same order.
const char* kNumpyScript = R"PY(import sys
import numpy as np
man, src, dst = sys.argv[1:4]
data = open(src, "rb").read()
out = bytearray()
def cdims(layout, w, h):
    return {"420": ((w + 1) // 2, (h + 1) // 2), "422": ((w + 1) // 2, h),
            "440": (w, (h + 1) // 2), "444": (w, h)}[layout]
def turn(p, code):
    p = np.rot90(p, -((code >> 2) & 3))
    return np.fliplr(p) if code & 0x60 else p
for line in open(man):
    layout, code, w, h, luma, off = line.split()
    code, w, h, luma, off = int(code, 16), int(w), int(h), int(luma), int(off)
    cw, ch = cdims(layout, w, h)
    planes = [(w, h)] + ([] if luma else [(cw, ch), (cw, ch)])
    for pw, ph in planes:
        p = np.frombuffer(data, np.uint8, pw * ph, off).reshape(ph, pw)
        out += np.ascontiguousarray(turn(p, code)).tobytes()
        off += pw * ph
open(dst, "wb").write(out)
)PY";

// For orientations 1 to 8 in turn, the grey picture is saved as a PNG with that tag, opened again
// and transposed. The assert makes sure the tag survived the file, since a lost tag would leave
// the picture unturned. The results are joined without gaps, so orientation o starts at (o - 1) *
// w * h.
const char* kExifScript = R"PY(import sys
import numpy as np
from PIL import Image, ImageOps
w, h, src, tmp, dst = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
a = np.frombuffer(open(src, "rb").read(), np.uint8).reshape(h, w)
out = bytearray()
for o in range(1, 9):
    im = Image.fromarray(a)
    ex = Image.Exif()
    ex[0x0112] = o
    im.save(tmp, exif=ex.tobytes())
    r = Image.open(tmp)
    assert r.getexif().get(0x0112) == o
    out += np.asarray(ImageOps.exif_transpose(r)).tobytes()
open(dst, "wb").write(out)
)PY";

// Ties a layout name in the manifest to the function under test. The two flags must agree with
// cdims in the numpy script, or the two sides would split the buffer into planes differently.
struct Layout {
  const char* name;
  void (*fn)(PelmTransformCode, const uint8_t*, uint8_t*, int32_t, int32_t, uint32_t);
  bool halfW, halfH;
};

// Halved chroma sides round up, as in the script. A 5x3 picture in 420 has two chroma planes of
// 3x2, so 15 + 2 * 6 = 27 bytes, or 15 with luma only.
size_t buffer_size(const Layout& l, int w, int h, bool luma) {
  const size_t cw = l.halfW ? (w + 1) / 2 : w, ch = l.halfH ? (h + 1) / 2 : h;
  return static_cast<size_t>(w) * h + (luma ? 0 : 2 * cw * ch);
}

bool write_script(const char* name, const char* text, std::string* path) {
  *path = pt::tmp_path(name);
  return pt::write_file(*path, text, std::strlen(text));
}

}  // namespace

TEST(PeerTransform, PlanesMatchNumpyRot90AndFlip) {
  if (pt::run(std::string(kPython) + " -c 'import numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "needs numpy for /usr/bin/python3 (python3-numpy)";
  const Layout layouts[] = {{"420", rotate_yuv420_keep_ratio, true, true},
                            {"422", rotate_yuv422_H2V1_keep_ratio, true, false},
                            {"440", rotate_yuv422_H1V2_keep_ratio, false, true},
                            {"444", rotate_yuv444_keep_ratio, false, false}};
  // Bits 2 and 3 hold the number of clockwise quarter turns, and 0x60 asks for a mirror after the
  // turn. So 0x0C is three turns, 0x60 a mirror alone, and 0x64 one turn followed by the mirror.
  const PelmTransformCode codes[] = {0x04, 0x08, 0x0C, 0x60, 0x64, 0x68, 0x6C};
  // Source sizes, with single pixels, single columns, odd sides and sides on both sides of 32 and
  // 64, where block-wise code switches to handling its remainders.
  const int sizes[][2] = {{1, 1}, {1, 4}, {5, 3}, {4, 4}, {6, 9}, {7, 10}, {17, 2}, {33, 65}, {64, 31}};

  struct Run {
    const Layout* l;
    PelmTransformCode code;
    int w, h;
    bool luma;
    size_t off, size;
  };
  std::vector<Run> runs;
  Bytes in;
  std::ostringstream man;
  pt::Rng rng(6220);
  for (const Layout& l : layouts)
    for (PelmTransformCode code : codes)
      for (auto& s : sizes)
        for (int luma = 0; luma < 2; luma++) {
          const size_t n = buffer_size(l, s[0], s[1], luma);
          // The offset is the input's length before this run's bytes are appended, so the run has
          // to be recorded ahead of the loop that fills them in. The manifest line takes the same
          // offset for the same reason.
          runs.push_back({&l, code, s[0], s[1], luma != 0, in.size(), n});
          // The script parses the code as hexadecimal and the other numbers as decimal, so the
          // stream is switched back right after the code.
          man << l.name << " " << std::hex << code << std::dec << " " << s[0] << " " << s[1] << " " << luma << " "
              << in.size() << "\n";
          for (size_t i = 0; i < n; i++) in.push_back(static_cast<uint8_t>(rng.below(256)));
        }
  std::string script;
  const std::string manPath = pt::tmp_path("rot.txt"), inPath = pt::tmp_path("rot_in.bin"),
                    outPath = pt::tmp_path("rot_out.bin");
  const std::string manText = man.str();
  ASSERT_TRUE(write_script("rot.py", kNumpyScript, &script));
  ASSERT_TRUE(pt::write_file(manPath, manText.data(), manText.size()));
  ASSERT_TRUE(pt::write_file(inPath, in));
  ASSERT_EQ(pt::run(std::string(kPython) + " '" + script + "' '" + manPath + "' '" + inPath + "' '" + outPath + "'"), 0);
  Bytes want;
  ASSERT_TRUE(pt::read_file(outPath, &want));
  // A turn or mirror moves samples without adding or dropping one, so every result is as long as
  // its source and can be found at the same offset.
  ASSERT_EQ(want.size(), in.size());

  for (const Run& r : runs) {
    // Exact-size blocks, so a stray write or read past C shows under ASan.
    std::vector<uint8_t> src(in.begin() + r.off, in.begin() + r.off + r.size), dst(r.size, 0);
    const bool swaps = pelm_transform_swaps(r.code);
    // The functions take the size of the turned picture. For a code that swaps the sides, a 5x3
    // source is therefore passed as 3 by 5.
    r.l->fn(r.code, src.data(), dst.data(), swaps ? r.h : r.w, swaps ? r.w : r.h, r.luma);
    ASSERT_EQ(0, std::memcmp(dst.data(), want.data() + r.off, r.size))
        << r.l->name << " code " << std::hex << r.code << std::dec << " source " << r.w << "x" << r.h << " luma "
        << r.luma;
  }
}

TEST(PeerTransform, ExifOrientationMatchesPillowTranspose) {
  if (pt::run(std::string(kPython) + " -c 'import numpy, PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "needs numpy and Pillow for /usr/bin/python3";
  std::string script;
  ASSERT_TRUE(write_script("exif_rot.py", kExifScript, &script));
  // None of these is square, so a mix-up of width and height cannot go unnoticed.
  for (auto s : {std::pair<int, int>{5, 3}, {4, 6}, {1, 7}}) {
    const int w = s.first, h = s.second;
    Bytes src(static_cast<size_t>(w) * h);
    pt::Rng rng(w * 100 + h);
    for (auto& b : src) b = static_cast<uint8_t>(rng.below(256));
    const std::string inPath = pt::tmp_path("exif_in.raw"), outPath = pt::tmp_path("exif_out.raw");
    ASSERT_TRUE(pt::write_file(inPath, src));
    ASSERT_EQ(pt::run(std::string(kPython) + " '" + script + "' " + std::to_string(w) + " " + std::to_string(h) +
                      " '" + inPath + "' '" + pt::tmp_path("exif.png") + "' '" + outPath + "'"),
              0);
    Bytes want;
    ASSERT_TRUE(pt::read_file(outPath, &want));
    // Eight orientations of the same picture, each with as many bytes as the source.
    ASSERT_EQ(want.size(), 8 * src.size());
    for (int o = 1; o <= 8; o++) {
      const PelmTransformCode code = pelm_transform_from_exif(o);
      Bytes dst = src;  // code 0 writes nothing: the upright image is the source
      const bool swaps = pelm_transform_swaps(code);
      // The final 1 selects luma only: the buffer is a single grey plane, like the image Pillow
      // was given, and has no chroma behind it.
      rotate_yuv420_keep_ratio(code, src.data(), dst.data(), swaps ? h : w, swaps ? w : h, 1);
      ASSERT_EQ(0, std::memcmp(dst.data(), want.data() + (o - 1) * src.size(), src.size()))
          << "orientation " << o << " size " << w << "x" << h;
    }
  }
}
