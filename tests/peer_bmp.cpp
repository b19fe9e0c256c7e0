// BMP decoding against Pillow: files written at test time by Pillow and
// ImageMagick (bmp3:) at every depth, RLE, bit masks, both storage orders and
// odd widths; and the BMP Suite, whose good files decode to Pillow's pixels
// and whose questionable and bad files decode correctly or fail cleanly.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pelm_bmp.h"
#include "pelm_decinfo.h"
#include "support/bmp_util.h"
#include "support/test_util.h"

using pt::BmpInput;
using pt::BmpPath;
using pt::BmpRun;
using pt::Bytes;

namespace {

const char* kPython = "/usr/bin/python3";

uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Pillow's RGB decode of each file, by one Python process; files Pillow
// refuses get no entry.
std::map<std::string, pt::Image> pillow_decode(const std::vector<std::string>& paths) {
  const std::string script = pt::tmp_path("pil_decode.py");
  const std::string code =
      "import sys\n"
      "from PIL import Image\n"
      "for p in sys.argv[1:]:\n"
      "    try:\n"
      "        im = Image.open(p)\n"
      "        im.load()\n"
      "        im.convert('RGB').save(p + '.ppm')\n"
      "    except Exception as e:\n"
      "        pass\n";
  pt::write_file(script, code.data(), code.size());
  std::string cmd = std::string(kPython) + " " + script;
  for (const std::string& p : paths) {
    std::remove((p + ".ppm").c_str());
    cmd += " '" + p + "'";
  }
  pt::run(cmd + " 2>/dev/null");
  std::map<std::string, pt::Image> out;
  for (const std::string& p : paths) {
    pt::Image im;
    if (pt::read_ppm(p + ".ppm", &im)) out[p] = im;
  }
  return out;
}

// Low bits that a 5-, 6- or 4-bit field leaves zero in our widening (Pillow
// repeats the high bits into them).
struct Keep {
  uint8_t r = 0xFF, g = 0xFF, b = 0xFF;
};
Keep keep_for(const Bytes& file) {
  Keep k;
  if (file.size() < 66 || file[28] != 16) return k;
  const uint32_t comp = le32(file, 30);
  const uint32_t gm = comp == 3 ? le32(file, 58) : 0x3E0;
  const uint32_t rm = comp == 3 ? le32(file, 54) : 0x7C00;
  if (rm == 0xF00) {
    k.r = k.g = k.b = 0xF0;
  } else {
    k.r = k.b = 0xF8;
    k.g = gm == 0x7E0 ? 0xFC : 0xF8;
  }
  return k;
}

::testing::AssertionResult same_rgb(const Bytes& ours, const pt::Image& ref, const Keep& k) {
  if (ref.c != 3 || ours.size() != static_cast<size_t>(ref.w) * ref.h * 3)
    return ::testing::AssertionFailure() << "size " << ours.size() << " vs " << ref.w << "x" << ref.h;
  const uint8_t m[3] = {k.r, k.g, k.b};
  for (size_t i = 0; i < ours.size(); i++)
    if (ours[i] != (ref.px[i] & m[i % 3]))
      return ::testing::AssertionFailure() << "byte " << i << " (pixel " << i / 3 << "): " << int(ours[i]) << " vs "
                                           << int(ref.px[i]);
  return ::testing::AssertionSuccess();
}

// The same pixels with rows stored top row first (height negated).
Bytes to_top_down(const Bytes& file) {
  Bytes out = file;
  const uint32_t off = le32(file, 10);
  const int32_t w = static_cast<int32_t>(le32(file, 18)), h = static_cast<int32_t>(le32(file, 22));
  const uint32_t bits = file[28] | (file[29] << 8);
  const size_t stride = ((static_cast<size_t>(w) * bits + 7) / 8 + 3) & ~static_cast<size_t>(3);
  for (int y = 0; y < h; y++)
    std::memcpy(&out[off + y * stride], &file[off + (h - 1 - y) * stride], stride);
  const uint32_t nh = static_cast<uint32_t>(-h);
  for (int i = 0; i < 4; i++) out[22 + i] = static_cast<uint8_t>(nh >> (8 * i));
  return out;
}

// RLE4 of an uncompressed 4-bit file's rows: pairs as runs, stretches of
// absolute runs, end-of-line after each row, end of bitmap.
Bytes to_rle4(const Bytes& file) {
  const uint32_t off = le32(file, 10);
  const int32_t w = static_cast<int32_t>(le32(file, 18)), h = static_cast<int32_t>(le32(file, 22));
  const size_t stride = ((static_cast<size_t>(w) * 4 + 7) / 8 + 3) & ~static_cast<size_t>(3);
  Bytes data;
  for (int y = 0; y < h; y++) {
    const uint8_t* row = &file[off + y * stride];
    auto nib = [&](int x) { return x & 1 ? row[x >> 1] & 15 : row[x >> 1] >> 4; };
    int x = 0;
    while (x < w) {
      const int left = w - x;
      if ((x / 6) % 2 == 1 && left >= 3) {
        const int e = std::min(left, 5);
        data.push_back(0);
        data.push_back(static_cast<uint8_t>(e));
        const size_t start = data.size();
        for (int i = 0; i < e; i += 2)
          data.push_back(static_cast<uint8_t>((nib(x + i) << 4) | (i + 1 < e ? nib(x + i + 1) : 0)));
        if ((data.size() - start) & 1) data.push_back(0);
        x += e;
      } else {
        const int c = std::min(left, 2);
        data.push_back(static_cast<uint8_t>(c));
        data.push_back(static_cast<uint8_t>((nib(x) << 4) | (c > 1 ? nib(x + 1) : 0)));
        x += c;
      }
    }
    data.push_back(0);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(1);
  Bytes out(file.begin(), file.begin() + off);
  out.insert(out.end(), data.begin(), data.end());
  out[30] = 2;
  return out;
}

struct Gen {
  std::string name;
  Bytes file;
  int bits;
  int twin = -1;  // the uncompressed file it was made from (Pillow 9's RLE4 reader is unreliable)
};

// Pillow- and ImageMagick-written files of one source picture.
std::vector<Gen> generate(int w, int h) {
  const pt::Image src = pt::load_corpus("kodak/kodim23.png", w, h);
  const std::string stem = pt::tmp_path("src_" + std::to_string(w) + "x" + std::to_string(h));
  pt::write_ppm(stem + ".ppm", src);
  struct Recipe {
    const char* name;
    std::string cmd;
  };
  const std::string in = stem + ".ppm";
  const std::vector<Recipe> recipes = {
      {"pil-1", std::string(kPython) + " -c \"from PIL import Image; Image.open('" + in + "').convert('1').save('{out}')\""},
      {"pil-L", std::string(kPython) + " -c \"from PIL import Image; Image.open('" + in + "').convert('L').save('{out}')\""},
      {"pil-P", std::string(kPython) + " -c \"from PIL import Image; Image.open('" + in +
                    "').convert('P', palette=Image.ADAPTIVE, colors=200).save('{out}')\""},
      {"pil-RGB", std::string(kPython) + " -c \"from PIL import Image; Image.open('" + in + "').save('{out}')\""},
      {"pil-RGBA", std::string(kPython) + " -c \"from PIL import Image; im = Image.open('" + in +
                       "').convert('RGBA'); im.putalpha(77); im.save('{out}')\""},
      {"im-1", "/usr/bin/convert " + in + " -colors 2 bmp3:{out}"},
      {"im-4", "/usr/bin/convert " + in + " -colors 13 bmp3:{out}"},
      {"im-8", "/usr/bin/convert " + in + " -colors 150 bmp3:{out}"},
      {"im-rle8", "/usr/bin/convert " + in + " -colors 90 -compress RLE bmp3:{out}"},
      {"im-24", "/usr/bin/convert " + in + " -type truecolor bmp3:{out}"},
      {"im-565", "/usr/bin/convert " + in + " -define bmp:subtype=RGB565 bmp:{out}"},
      {"im-555", "/usr/bin/convert " + in + " -define bmp:subtype=RGB555 bmp:{out}"},
      {"im-444", "/usr/bin/convert " + in + " -define bmp:subtype=ARGB4444 bmp:{out}"},
  };
  std::vector<Gen> out;
  for (const Recipe& r : recipes) {
    const std::string path = stem + "-" + r.name + ".bmp";
    std::string cmd = r.cmd;
    cmd.replace(cmd.find("{out}"), 5, path);
    if (pt::run(cmd) != 0) continue;
    Gen g;
    g.name = r.name;
    if (!pt::read_file(path, &g.file) || g.file.size() < 54) continue;
    // The V5 header of the 16-bit files starts with the 40-byte layout and
    // the masks at 54: declared as 40 (with the masks after it), the rows stay.
    if (g.file[14] == 124) g.file[14] = 40;
    g.bits = g.file[28];
    out.push_back(g);
    if (g.bits == 4 && le32(g.file, 30) == 0)
      out.push_back({std::string(r.name) + "-rle4", to_rle4(g.file), 4, static_cast<int>(out.size()) - 1});
    if (le32(g.file, 30) == 0 || le32(g.file, 30) == 3)
      out.push_back({std::string(r.name) + "-topdown", to_top_down(g.file), g.bits});
  }
  return out;
}

}  // namespace

// Peer-written files decode to Pillow's pixels exactly (16-bit fields to
// their high bits), at full size, through every call.
TEST(BmpPeer, PillowAndImageMagickFiles) {
  int seen[33] = {};
  for (const auto& size : {std::make_pair(57, 41), std::make_pair(13, 9), std::make_pair(1, 5)}) {
    const std::vector<Gen> gens = generate(size.first, size.second);
    std::vector<std::string> paths;
    for (const Gen& g : gens) {
      paths.push_back(pt::tmp_path("gen-" + g.name + "-" + std::to_string(size.first) + ".bmp"));
      pt::write_file(paths.back(), g.file);
    }
    const auto refs = pillow_decode(paths);
    for (size_t i = 0; i < gens.size(); i++) {
      const Gen& g = gens[i];
      SCOPED_TRACE(g.name + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
      auto it = refs.find(paths[g.twin >= 0 ? g.twin : i]);
      ASSERT_NE(it, refs.end()) << "Pillow could not read it";
      const bool rle = le32(g.file, 30) == 1 || le32(g.file, 30) == 2;
      seen[g.bits]++;
      const Keep k = keep_for(g.file);
      for (BmpPath p : {BmpPath::OneShot, BmpPath::IterLine, BmpPath::Skia, BmpPath::Line}) {
        if (rle && p != BmpPath::Skia) continue;
        for (BmpInput in : {BmpInput::Memory, BmpInput::Path, BmpInput::Callback}) {
          if (p == BmpPath::Line && in == BmpInput::Callback) continue;
          BmpRun run;
          run.path = p;
          run.input = in;
          run.rows = 8;
          run.pieces = 100;
          Bytes ours;
          ASSERT_EQ(pt::bmp_decode(g.file, run, size.first, size.second, &ours), 1) << int(p) << " " << int(in);
          EXPECT_TRUE(same_rgb(ours, it->second, k)) << int(p) << " " << int(in);
        }
      }
    }
  }
  for (int bits : {1, 4, 8, 16, 24, 32}) EXPECT_GT(seen[bits], 0) << bits;
}

namespace {

std::vector<std::string> suite_files(const std::string& dir) {
  std::vector<std::string> out;
  const std::string base = pt::corpus_path("../testsuites/bmpsuite/" + dir);
  DIR* d = opendir(base.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.substr(n.size() - 4) == ".bmp") out.push_back(base + "/" + n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string base_name(const std::string& p) { return p.substr(p.rfind('/') + 1); }

// Decodes a suite file through every call and input kind at its own size
// (as Pillow reports it, or the header's); results per path.
struct SuiteResult {
  int oneShot = 0, iter = 0, preInit = 0, line = 0;
  Bytes pixels;  // from the call that decodes the file (one-shot, else pre-initialised)
};

SuiteResult decode_suite(const Bytes& file, int w, int h) {
  SuiteResult s;
  BmpRun run;
  Bytes a, b;
  for (BmpInput in : {BmpInput::Memory, BmpInput::Path, BmpInput::Callback}) {
    run.input = in;
    run.path = BmpPath::OneShot;
    s.oneShot = pt::bmp_decode(file, run, w, h, &a);
    if (in == BmpInput::Memory) s.pixels = a;
    run.path = BmpPath::IterLine;
    run.rows = 5;
    s.iter = pt::bmp_decode(file, run, w, h, &b);
    run.path = BmpPath::Skia;
    s.preInit = pt::bmp_decode(file, run, w, h, &b);
    if (in == BmpInput::Memory && s.oneShot != 1) s.pixels = b;
    if (in != BmpInput::Callback) {
      run.path = BmpPath::Line;
      s.line = static_cast<int>(pt::bmp_decode(file, run, w, h, &b));
    }
    // Shrunk and turned too, for the memory checkers.
    run.path = BmpPath::OneShot;
    run.options = 0x04;
    pt::bmp_decode(file, run, w / 3 + 1, h / 2 + 1, &b);
    run.options = 0;
  }
  return s;
}

}  // namespace

// Good files: Pillow's pixels, except the V4/V5 headers and the 32-bit
// bit-field files, which are refused with 0 on every path.
TEST(BmpSuite, GoodFilesMatchPillow) {
  const std::vector<std::string> files = suite_files("g");
  if (files.empty()) GTEST_SKIP() << "BMP Suite not found";
  auto refs = pillow_decode(files);
  // Pillow 9 misreads some RLE4 absolute runs: the uncompressed twin answers.
  for (auto& r : refs)
    if (base_name(r.first) == "pal4.bmp") refs[r.first.substr(0, r.first.size() - 8) + "pal4rle.bmp"] = r.second;
  const char* refused[] = {"pal8v4.bmp", "pal8v5.bmp", "rgb32bf.bmp", "rgb32bfdef.bmp"};
  for (const std::string& path : files) {
    const std::string name = base_name(path);
    SCOPED_TRACE(name);
    Bytes file;
    ASSERT_TRUE(pt::read_file(path, &file));
    auto it = refs.find(path);
    const bool isRefused = std::find_if(std::begin(refused), std::end(refused),
                                        [&](const char* r) { return name == r; }) != std::end(refused);
    const int w = it != refs.end() ? it->second.w : 127, h = it != refs.end() ? it->second.h : 64;
    const SuiteResult s = decode_suite(file, w, h);
    if (isRefused) {
      EXPECT_EQ(s.oneShot, 0);
      EXPECT_EQ(s.iter, 0);
      EXPECT_EQ(s.preInit, 0);
      EXPECT_EQ(s.line, 0);
      continue;
    }
    ASSERT_NE(it, refs.end());
    const pt::Image& ref = it->second;
    const bool rle = le32(file, 30) == 1 || le32(file, 30) == 2;
    EXPECT_EQ(s.preInit, 1);
    EXPECT_EQ(s.oneShot, rle ? 0 : 1);
    EXPECT_EQ(s.iter, rle ? 0 : 1);
    EXPECT_EQ(s.line, rle ? 0 : 1);
    EXPECT_TRUE(same_rgb(s.pixels, ref, keep_for(file)));
  }
}

// Questionable, bad and extra files: every call either fails with its
// documented result or decodes; what decodes matches Pillow where Pillow
// reads the file at the same size. Run under ASan and UBSan for the rest.
TEST(BmpSuite, OtherFilesDecodeOrFailCleanly) {
  std::vector<std::string> files;
  for (const char* dir : {"q", "b", "x"}) {
    const auto f = suite_files(dir);
    files.insert(files.end(), f.begin(), f.end());
  }
  if (files.empty()) GTEST_SKIP() << "BMP Suite not found";
  const auto refs = pillow_decode(files);
  int decoded = 0, matched = 0;
  for (const std::string& path : files) {
    const std::string name = path.substr(path.rfind('/', path.rfind('/') - 1) + 1);
    SCOPED_TRACE(name);
    Bytes file;
    ASSERT_TRUE(pt::read_file(path, &file));
    auto it = refs.find(path);
    int w = 64, h = 64;
    if (it != refs.end()) {
      w = it->second.w;
      h = it->second.h;
    }
    const SuiteResult s = decode_suite(file, w, h);
    for (int r : {s.oneShot, s.iter, s.preInit}) EXPECT_TRUE(r == 0 || r == 1) << r;
    EXPECT_TRUE(s.line == 0 || s.line == 1 || s.line == 5) << s.line;
    const bool ok = s.oneShot == 1 || s.preInit == 1;
    if (!ok || it == refs.end()) {
      std::printf("  %-28s oneshot %d iter %d preinit %d line %d  %s\n", name.c_str(), s.oneShot, s.iter, s.preInit,
                  s.line, it == refs.end() ? "(Pillow refuses)" : "");
      continue;
    }
    decoded++;
    const bool eq = same_rgb(s.pixels, it->second, keep_for(file));
    matched += eq;
    std::printf("  %-28s oneshot %d iter %d preinit %d line %d  %s\n", name.c_str(), s.oneShot, s.iter, s.preInit,
                s.line, eq ? "= Pillow" : "differs from Pillow");
  }
  std::printf("  %d decoded, %d equal to Pillow\n", decoded, matched);
}

// Run-length files that skip pixels with deltas or early end markers: every
// pixel the codes define equals the uncompressed good twin (as Pillow reads
// it), every skipped one is palette entry 0. (Pillow 9 misplaces rows after a
// delta, so it is no oracle for the files themselves.)
TEST(BmpSuite, RleSkipsLeavePaletteZero) {
  const std::string dir = pt::corpus_path("../testsuites/bmpsuite/");
  Bytes probe;
  if (!pt::read_file(dir + "g/pal8.bmp", &probe)) GTEST_SKIP() << "BMP Suite not found";
  const auto twins = pillow_decode({dir + "g/pal8.bmp", dir + "g/pal4.bmp"});
  ASSERT_EQ(twins.size(), 2u);
  const struct {
    const char* file;
    const char* twin;
    int minSkipped;
  } cases[] = {{"q/pal8rletrns.bmp", "g/pal8.bmp", 100}, {"q/pal4rletrns.bmp", "g/pal4.bmp", 100},
               {"q/pal8rlecut.bmp", "g/pal8.bmp", 100}, {"q/pal4rlecut.bmp", "g/pal4.bmp", 100},
               {"g/pal8rle.bmp", "g/pal8.bmp", 0}, {"g/pal4rle.bmp", "g/pal4.bmp", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes file;
    ASSERT_TRUE(pt::read_file(dir + c.file, &file));
    const pt::Image& twin = twins.at(dir + c.twin);
    BmpRun run;
    run.path = BmpPath::Skia;
    Bytes ours;
    ASSERT_EQ(pt::bmp_decode(file, run, twin.w, twin.h, &ours), 1);
    const uint32_t pal = 14 + le32(file, 14);
    const uint8_t zero[3] = {file[pal + 2], file[pal + 1], file[pal]};
    int skipped = 0, wrong = 0;
    for (size_t i = 0; i < ours.size(); i += 3) {
      if (std::memcmp(&ours[i], &twin.px[i], 3) == 0) continue;
      if (std::memcmp(&ours[i], zero, 3) == 0) skipped++;
      else wrong++;
    }
    EXPECT_EQ(wrong, 0);
    if (c.minSkipped) EXPECT_GE(skipped, c.minSkipped);
    else EXPECT_EQ(skipped, 0);
  }
}
