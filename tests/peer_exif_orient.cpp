// Decodes with the EXIF option (0x1000) of files tagged by exiftool with
// every orientation 1..8, at every DCT scale and a free size, into every
// packed format, against Pillow's ImageOps.exif_transpose: of libjpeg-turbo's
// (scaled) decode of the same tagged file, and of our own unturned decode.
// The parser reports the upright box the decode fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_simple.h"
#include "support/test_util.h"

using pt::Bytes;

namespace {

const char* kPython = "/usr/bin/python3";

// Manifest lines: "peer jpeg s out" writes exif_transpose of Pillow's draft
// decode of jpeg at 1/s; "own raw w h o out" writes exif_transpose of the
// w x h RGB pixels in raw saved as a PNG tagged with orientation o. Each
// output is "w h\n" followed by the RGB bytes.
const char* kScript = R"PY(import sys
from PIL import Image, ImageOps
def put(im, path):
    im = ImageOps.exif_transpose(im).convert("RGB")
    with open(path, "wb") as f:
        f.write(("%d %d\n" % im.size).encode())
        f.write(im.tobytes())
for line in open(sys.argv[1]):
    a = line.split()
    if a[0] == "peer":
        im = Image.open(a[1])
        s = int(a[2])
        w, h = im.size
        if s > 1:
            im.draft(im.mode, (w // s, h // s))
        put(im, a[3])
    else:
        w, h, o = int(a[2]), int(a[3]), int(a[4])
        im = Image.frombytes("RGB", (w, h), open(a[1], "rb").read())
        ex = Image.Exif()
        ex[0x0112] = o
        im.save(a[5] + ".png", exif=ex.tobytes())
        put(Image.open(a[5] + ".png"), a[5])
)PY";

struct Rgb {
  int w = 0, h = 0;
  Bytes px;
};

bool read_rgb(const std::string& path, Rgb* out) {
  Bytes b;
  if (!pt::read_file(path, &b)) return false;
  const auto nl = std::find(b.begin(), b.end(), '\n');
  if (nl == b.end()) return false;
  if (std::sscanf(std::string(b.begin(), nl).c_str(), "%d %d", &out->w, &out->h) != 2) return false;
  out->px.assign(nl + 1, b.end());
  return out->px.size() == static_cast<size_t>(out->w) * out->h * 3;
}

int bytes_of(int32_t f) { return f == TELV_COLOR_RGB888 ? 3 : 4; }

// Packed pixels of format f as RGB.
Bytes to_rgb(const Bytes& px, int32_t f) {
  const int b = bytes_of(f);
  Bytes o;
  for (size_t i = 0; i + b <= px.size(); i += b) {
    const uint8_t* p = &px[i];
    if (f == TELV_COLOR_ARGB8888) o.insert(o.end(), {p[1], p[2], p[3]});
    else if (f == TELV_COLOR_BGRA8888) o.insert(o.end(), {p[2], p[1], p[0]});
    else o.insert(o.end(), {p[0], p[1], p[2]});
  }
  return o;
}

struct Decoded {
  int32_t ok = 0;
  bool guards = true;
  int parsedW = 0, parsedH = 0;
  Bytes px;
};

// Parses and decodes jpg into a w x h box of format f with guards around it.
Decoded decode(const Bytes& jpg, int32_t f, uint32_t options, int w, int h) {
  Decoded r;
  Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(), static_cast<int32_t>(copy.size()),
                                            static_cast<TELV_ColorFormat>(f), options);
  if (!d) return r;
  TELV_ImageInfo info;
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG) {
    r.parsedW = info.width;
    r.parsedH = info.height;
    const size_t n = static_cast<size_t>(w) * h * bytes_of(f), guard = 64;
    Bytes buf(n + 2 * guard, 0xA5);
    r.ok = ZAVROTELV_DecodeJPEG(d, buf.data() + guard, w, h);
    for (size_t i = 0; i < guard; ++i) r.guards = r.guards && buf[i] == 0xA5 && buf[guard + n + i] == 0xA5;
    r.px.assign(buf.begin() + guard, buf.begin() + guard + n);
  }
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

// Why the oracles cannot run, or "".
std::string MissingTool() {
  if (pt::run(std::string(kPython) + " -c 'import PIL' 2>/dev/null") != 0) return "needs Pillow for /usr/bin/python3";
  if (pt::run("exiftool -ver >/dev/null 2>&1") != 0) return "needs exiftool (libimage-exiftool-perl)";
  return "";
}

struct Fixture {
  const char* name;
  int w, h, channels;
  const char* args;
};

struct Box {
  int w, h;
  int scale;  // DCT scale the peer decodes at; 0: a free size (own oracle only)
};

}  // namespace

TEST(PeerExifOrient, EveryOrientationScaleAndFormatMatchesExifTranspose) {
  const std::string missing = MissingTool();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string script = pt::tmp_path("exif_orient.py");
  ASSERT_TRUE(pt::write_file(script, kScript, std::strlen(kScript)));
  const Fixture fixtures[] = {{"444", 120, 72, 3, "-quality 92 -sample 1x1"},
                              {"420", 101, 67, 3, "-quality 90 -sample 2x2"},
                              {"grey", 72, 40, 1, "-quality 90 -grayscale"},
                              {"prog422", 96, 58, 3, "-quality 88 -sample 2x1 -progressive"}};
  const int32_t formats[] = {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_ARGB8888, TELV_COLOR_BGRA8888};
  for (const Fixture& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    const Bytes base = pt::cjpeg(pt::synthetic(fx.w, fx.h, fx.channels, 31), fx.args);
    ASSERT_FALSE(base.empty());
    const std::string basePath = pt::tmp_path(std::string("orient_") + fx.name + ".jpg");
    ASSERT_TRUE(pt::write_file(basePath, base));
    std::vector<Bytes> tagged(9);
    for (int o = 1; o <= 8; ++o) {
      const std::string path = pt::tmp_path(std::string("orient_") + fx.name + "_" + std::to_string(o) + ".jpg");
      std::remove(path.c_str());
      ASSERT_EQ(pt::run("exiftool -q -n -Orientation=" + std::to_string(o) + " -o '" + path + "' '" + basePath + "'"),
                0);
      ASSERT_TRUE(pt::read_file(path, &tagged[o]));
    }
    auto up = [](int v, int s) { return (v + s - 1) / s; };
    const Box boxes[] = {{fx.w, fx.h, 1},
                         {up(fx.w, 2), up(fx.h, 2), 2},
                         {up(fx.w, 4), up(fx.h, 4), 4},
                         {up(fx.w, 8), up(fx.h, 8), 8},
                         {fx.w * 3 / 5, fx.h * 3 / 5, 0}};
    // Our unturned RGBA decode of each box, for Pillow to transpose.
    std::string manifest;
    std::vector<Bytes> plain;
    for (size_t b = 0; b < std::size(boxes); ++b) {
      const Decoded p = decode(tagged[1], TELV_COLOR_RGB888, 0, boxes[b].w, boxes[b].h);
      ASSERT_EQ(p.ok, 1);
      const std::string raw = pt::tmp_path("orient_plain" + std::to_string(b) + ".raw");
      ASSERT_TRUE(pt::write_file(raw, p.px));
      plain.push_back(p.px);
      for (int o = 1; o <= 8; ++o) {
        const std::string stem = pt::tmp_path("orient_" + std::to_string(b) + "_" + std::to_string(o));
        manifest += "own " + raw + " " + std::to_string(boxes[b].w) + " " + std::to_string(boxes[b].h) + " " +
                    std::to_string(o) + " " + stem + ".own\n";
        if (boxes[b].scale)
          manifest += "peer " + pt::tmp_path(std::string("orient_") + fx.name + "_" + std::to_string(o) + ".jpg") +
                      " " + std::to_string(boxes[b].scale) + " " + stem + ".peer\n";
      }
    }
    const std::string man = pt::tmp_path("orient_manifest.txt");
    ASSERT_TRUE(pt::write_file(man, manifest.data(), manifest.size()));
    ASSERT_EQ(pt::run(std::string(kPython) + " '" + script + "' '" + man + "'"), 0);

    double uprightPsnr[std::size(boxes)] = {};
    for (size_t b = 0; b < std::size(boxes); ++b) {
      for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("box " + std::to_string(boxes[b].w) + "x" + std::to_string(boxes[b].h) + " orientation " +
                     std::to_string(o));
        const std::string stem = pt::tmp_path("orient_" + std::to_string(b) + "_" + std::to_string(o));
        Rgb own, peer;
        ASSERT_TRUE(read_rgb(stem + ".own", &own));
        const bool swaps = o >= 5;
        ASSERT_EQ(own.w, swaps ? boxes[b].h : boxes[b].w);
        ASSERT_EQ(own.h, swaps ? boxes[b].w : boxes[b].h);
        if (boxes[b].scale) {
          ASSERT_TRUE(read_rgb(stem + ".peer", &peer));
          ASSERT_EQ(peer.w, own.w);
          ASSERT_EQ(peer.h, own.h);
        }
        for (int32_t f : formats) {
          SCOPED_TRACE("format " + std::to_string(f));
          const Decoded r = decode(tagged[o], f, TELV_OPT_EXIF_ORIENT, own.w, own.h);
          ASSERT_EQ(r.ok, 1) << gZAVROTELV_Error;
          EXPECT_TRUE(r.guards);
          // The parser reports the upright box of the whole image.
          EXPECT_EQ(r.parsedW, swaps ? fx.h : fx.w);
          EXPECT_EQ(r.parsedH, swaps ? fx.w : fx.h);
          const Bytes rgb = to_rgb(r.px, f);
          EXPECT_TRUE(rgb == own.px) << "differs from the transposed unturned decode";
          if (boxes[b].scale) {
            // libjpeg-turbo upsamples and scales its own way: each
            // orientation is as close to it as the unturned decode is.
            const double q = pt::psnr(rgb.data(), peer.px.data(), rgb.size());
            if (o == 1) uprightPsnr[b] = q;
            EXPECT_GT(q, 20.0);
            EXPECT_NEAR(q, uprightPsnr[b], 0.01);
          }
        }
      }
    }
  }
}

// Stored position of every upright pixel of a w x h image under orientation
// o, as exif_transpose places it: an image whose pixels carry their own
// index, transposed by Pillow.
bool upright_sources(const std::string& script, int w, int h, int o, std::vector<int>* src, int* uw, int* uh) {
  Bytes idx(static_cast<size_t>(w) * h * 3, 0);
  for (int i = 0; i < w * h; ++i) {
    idx[3 * i] = static_cast<uint8_t>(i & 255);
    idx[3 * i + 1] = static_cast<uint8_t>(i >> 8);
  }
  const std::string raw = pt::tmp_path("index.raw"), out = pt::tmp_path("index_out"), man = pt::tmp_path("index.txt");
  const std::string line = "own " + raw + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                           std::to_string(o) + " " + out + "\n";
  Rgb r;
  if (!pt::write_file(raw, idx) || !pt::write_file(man, line.data(), line.size()) ||
      pt::run(std::string(kPython) + " '" + script + "' '" + man + "'") != 0 || !read_rgb(out, &r))
    return false;
  src->clear();
  for (size_t i = 0; i + 2 < r.px.size(); i += 3) src->push_back(r.px[i] | (r.px[i + 1] << 8));
  *uw = r.w;
  *uh = r.h;
  return true;
}

// The one-call decode with the EXIF flag turns and mirrors every format it
// turns (packed, grey, I420, NV21, NV12) as exif_transpose does, and reports
// the upright size.
TEST(PeerExifOrient, SimpleDecodeWithTheFlagIsUpright) {
  const std::string missing = MissingTool();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string script = pt::tmp_path("exif_orient.py");
  ASSERT_TRUE(pt::write_file(script, kScript, std::strlen(kScript)));
  const int W = 44, H = 26, CW = W / 2, CH = H / 2;
  const Bytes base = pt::cjpeg(pt::synthetic(W, H, 3, 32), "-quality 90 -sample 2x2");
  const std::string basePath = pt::tmp_path("simple_orient.jpg");
  ASSERT_TRUE(pt::write_file(basePath, base));
  // The unturned decode of each format.
  auto bytes = [&](int32_t f) {
    return f == TELV_COLOR_GRAY8 ? static_cast<size_t>(W) * H
           : f == TELV_COLOR_RGB888 ? static_cast<size_t>(W) * H * 3
           : f == TELV_COLOR_RGBA8888 ? static_cast<size_t>(W) * H * 4
                                      : static_cast<size_t>(W) * H + 2 * CW * CH;
  };
  const int32_t formats[] = {TELV_COLOR_RGB888, TELV_COLOR_RGBA8888, TELV_COLOR_I420, TELV_COLOR_NV21,
                             TELV_COLOR_NV12};
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const std::string path = pt::tmp_path("simple_orient_" + std::to_string(o) + ".jpg");
    std::remove(path.c_str());
    ASSERT_EQ(pt::run("exiftool -q -n -Orientation=" + std::to_string(o) + " -o '" + path + "' '" + basePath + "'"),
              0);
    std::vector<int> full, half;
    int uw, uh, cuw, cuh;
    ASSERT_TRUE(upright_sources(script, W, H, o, &full, &uw, &uh));
    ASSERT_TRUE(upright_sources(script, CW, CH, o, &half, &cuw, &cuh));
    for (int32_t f : formats) {
      SCOPED_TRACE("format " + std::to_string(f));
      Bytes plain(bytes(f)), out(bytes(f));
      ASSERT_EQ(ZjpgDecodeFile(basePath.c_str(), plain.data(), 0, f, 1), 1);
      ZjpgDecodeOptions opt = {ZJPG_FLAG_EXIF_ORIENT, 0, 0};
      ASSERT_EQ(ZjpgDecodeFileOpt(path.c_str(), out.data(), 0, f, 1, &opt), 1);
      EXPECT_EQ(opt.width, uw);
      EXPECT_EQ(opt.height, uh);
      // Unit bytes per sample of each plane and its upright source map.
      struct Plane {
        size_t at, unit;
        const std::vector<int>* map;
      };
      std::vector<Plane> planes;
      const size_t luma = static_cast<size_t>(W) * H;
      if (f == TELV_COLOR_RGB888 || f == TELV_COLOR_RGBA8888) {
        planes.push_back({0, static_cast<size_t>(f == TELV_COLOR_RGB888 ? 3 : 4), &full});
      } else {
        planes.push_back({0, 1, &full});
        if (f == TELV_COLOR_I420) {
          planes.push_back({luma, 1, &half});
          planes.push_back({luma + CW * CH, 1, &half});
        } else {
          planes.push_back({luma, 2, &half});
        }
      }
      for (const Plane& p : planes) {
        int bad = 0;
        for (size_t i = 0; i < p.map->size(); ++i)
          bad += std::memcmp(&out[p.at + i * p.unit], &plain[p.at + static_cast<size_t>((*p.map)[i]) * p.unit],
                             p.unit) != 0;
        EXPECT_EQ(bad, 0) << "plane at " << p.at;
      }
    }
  }
}
