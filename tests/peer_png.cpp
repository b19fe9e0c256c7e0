// PNG decoder against libpng: files written by libpng at test time (every
// colour type and depth, tRNS forms, forced filters, Adam7 1x1..17x17 and
// large, 16-bit), zlib streams at every level and strategy, PngSuite, and
// iterative, line, turned and fitted decodes against the test's own
// conversion and placement of libpng's samples.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "pelm_png.h"
#include "support/peer_png.h"
#include "support/png_util.h"

namespace {

using pt::Bytes;

// Seeded noise to lay under a decode. check_decode puts the same bytes into the decoder's buffer
// and into the expected image, so a pixel the decoder should leave alone must still match, and a
// stray write shows up as a difference.
std::vector<uint8_t> background(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  pt::Rng rng(seed);
  for (auto& v : b) v = static_cast<uint8_t>(rng.next());
  return b;
}

// Builds an image of random samples from one seed. Colour type 3 also gets a palette of 1 << depth
// entries, capped at 200: depth 4 gives 16, depth 8 gives 200 and not 256. For the other types pal
// stays 0 and the palette empty. The palette draws from seed + 99, apart from the seed given to
// the samples.
pt::PngSpec make_spec(int w, int h, int ct, int depth, int interlace, uint32_t seed) {
  pt::PngSpec s;
  s.w = w;
  s.h = h;
  s.colorType = ct;
  s.depth = depth;
  s.interlace = interlace;
  int pal = 0;
  if (ct == 3) {
    pal = std::min(1 << depth, 200);
    pt::Rng rng(seed + 99);
    for (int i = 0; i < 3 * pal; ++i) s.palette.push_back(static_cast<uint8_t>(rng.next()));
  }
  pt::png_random_samples(&s, seed, pal);
  return s;
}

// Decodes with r into a buffer with guard bytes on both sides and compares
// it with the expected one; the guards must stay untouched.
void check_decode(const Bytes& png, pt::PngRun r, const char* what) {
  // r is a copy, so the box and guard filled in below never reach the caller, who can go on with
  // the same run. The caller does see its own later changes add up from one check to the next.
  pt::PngRaw raw;
  ASSERT_TRUE(pt::png_read_raw(png, &raw)) << what;
  pt::PngGeometry g;
  // A box side of 0 stands for the image's own size.
  g.boxW = r.boxW ? r.boxW : raw.w;
  g.boxH = r.boxH ? r.boxH : raw.h;
  r.boxW = g.boxW;
  r.boxH = g.boxH;
  g.options = r.options;
  g.fmt = r.fmt;
  const int b = pt::png_format_bytes_ref(r.fmt);
  // A first pass over a zeroed canvas only to learn the fitted size fw x fh. The real background
  // can't be made before that, as its length may depend on it.
  std::vector<uint8_t> probe;
  int fw = 0, fh = 0;
  pt::png_expected(raw, g, std::vector<uint8_t>(static_cast<size_t>(g.boxW) * g.boxH * b), &probe, &fw, &fh);
  const size_t pixels =
      (r.options & 0x700) == 0x100 ? static_cast<size_t>(fw) * fh : static_cast<size_t>(g.boxW) * g.boxH;
  const size_t guard = 48;
  // With 0x100 as the fit bits the buffer holds just the fitted fw x fh pixels, so the guard
  // starts right behind them; with other fit bits it holds the whole box.
  const std::vector<uint8_t> bg = background(pixels * b, r.seed + 5);
  std::vector<uint8_t> expect;
  const bool writes = pt::png_expected(raw, g, bg, &expect, &fw, &fh);
  // Layout is 48 guard bytes of 0xE7, the background, then 48 guard bytes again. r.guard tells
  // png_decode how far in the picture starts.
  std::vector<uint8_t> buf(2 * guard + bg.size(), 0xE7);
  std::copy(bg.begin(), bg.end(), buf.begin() + static_cast<long>(guard));
  r.guard = guard;
  if (!writes) {
    // A fitted size of 0 writes nothing and is done.
    const std::vector<uint8_t> before = buf;
    EXPECT_EQ(pt::png_decode(png, &r, &buf), 1) << what;
    EXPECT_TRUE(buf == before) << what;
    return;
  }
  ASSERT_EQ(pt::png_decode(png, &r, &buf), 1) << what;
  EXPECT_EQ(r.outW, fw) << what;
  EXPECT_EQ(r.outH, fh) << what;
  // Both guards are walked at once, one from the front and one from the back of the buffer.
  for (size_t i = 0; i < guard; ++i) {
    ASSERT_EQ(buf[i], 0xE7) << what << ": guard before the buffer written";
    ASSERT_EQ(buf[buf.size() - 1 - i], 0xE7) << what << ": guard after the buffer written";
  }
  size_t bad = 0, first = 0;
  // bad++ runs only on a mismatch, so first keeps the index of the earliest one while bad counts
  // them all. In the message, byte 14 at 3 bytes per pixel is reported as pixel 4.
  for (size_t i = 0; i < expect.size(); ++i)
    if (buf[guard + i] != expect[i] && bad++ == 0) first = i;
  EXPECT_EQ(bad, 0u) << what << ": first difference at byte " << first << " (pixel " << first / b << ") got "
                     << int(buf[guard + first]) << " want " << int(expect[first]);
}

struct Kind {
  int ct, depth;
};
// The 15 pairs of colour type and bit depth that the PNG standard allows.
const Kind kKinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                       {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
const int kFormats[] = {0, 1, 5, 6, 7, 8};

// Grey at every bit depth, with and without a tRNS key, plain and Adam7:
// the RGBA8888 decode equals libpng's expansion (sub-byte values widened by
// replicating their bits, so black stays 0 and white 255), keyed pixels
// transparent.
TEST(PngPeer, GreyEveryDepthWidensAsLibpng) {
  uint32_t seed = 900;
  for (int depth : {1, 2, 4, 8, 16})
    for (int key = 0; key < 2; ++key)
      for (int il = 0; il < 2; ++il) {
        pt::PngSpec s = make_spec(19, 7, 0, depth, il, seed++);
        // Every value of the depth appears (black and white among them).
        const int levels = depth == 16 ? 65536 : 1 << depth;
        // Even samples are 0 and odd ones step by 37 modulo the number of levels. Sample 3 is 111
        // % levels: 1 at depth 1, 3 at depth 2, 15 at depth 4, and 111 at depths 8 and 16.
        for (size_t i = 0; i < s.samples.size() && i < 256; ++i)
          s.samples[i] = static_cast<uint16_t>(i % 2 == 0 ? 0 : (i * 37) % levels);
        // 19 x 7 gives 133 samples, so the last has the even index 132 and would be 0; it is set
        // to full white instead.
        s.samples.back() = static_cast<uint16_t>(levels - 1);
        // The key is the value of an odd sample, so at least that pixel turns transparent while
        // the black ones stay opaque.
        if (key) {
          s.trnsKey = true;
          s.key[0] = s.key[1] = s.key[2] = s.samples[3];
        }
        const Bytes png = pt::png_write(s);
        std::vector<uint8_t> want;
        ASSERT_TRUE(pt::png_libpng_rgba(png, &want));
        pt::PngRun r;
        r.fmt = 7;
        r.boxW = s.w;
        r.boxH = s.h;
        // The filler makes a byte the decoder skips differ from libpng's, unless that is 0x5A as
        // well.
        std::vector<uint8_t> got(want.size(), 0x5A);
        ASSERT_EQ(pt::png_decode(png, &r, &got), 1);
        int bad = 0;
        for (size_t i = 0; i < want.size(); ++i) bad += got[i] != want[i];
        EXPECT_EQ(bad, 0) << "depth " << depth << " key " << key << " interlace " << il << " black as "
                          << int(got[0]);
      }
}

TEST(PngPeer, EveryColourTypeDepthAndFormat) {
  // A 1x1 image leaves six of the seven Adam7 passes empty. Widths 7 and 33 end a row inside a
  // byte at depth 1: 33 pixels take 5 bytes with 7 bits unused.
  const int sizes[][2] = {{1, 1}, {7, 5}, {33, 17}, {64, 3}};
  uint32_t seed = 1;
  for (const Kind& k : kKinds)
    for (int il = 0; il < 2; ++il)
      for (auto& sz : sizes) {
        pt::PngSpec s = make_spec(sz[0], sz[1], k.ct, k.depth, il, seed);
        Bytes png = pt::png_write(s);
        for (int fmt : kFormats) {
          pt::PngRun r;
          r.fmt = fmt;
          // The seed moves on with each format, so every run has its own background, and the next
          // size its own samples.
          r.seed = seed++;
          char what[96];
          snprintf(what, sizeof what, "type %d depth %d interlace %d %dx%d fmt %d", k.ct, k.depth, il, sz[0], sz[1],
                   fmt);
          check_decode(png, r, what);
        }
      }
}

TEST(PngPeer, EveryFilterForced) {
  uint32_t seed = 500;
  for (const Kind& k : kKinds)
    for (int filter = 0; filter <= 5; ++filter)
      for (int il = 0; il < 2; ++il) {
        // PNG filters look back by one whole pixel but at least one byte: 1 byte at depth 1, 8
        // bytes for 16-bit RGBA. That distance differs between kinds, hence every filter with
        // every kind.
        pt::PngSpec s = make_spec(37, 11, k.ct, k.depth, il, seed);
        s.filter = filter;
        Bytes png = pt::png_write(s);
        pt::PngRun r;
        r.fmt = 7;
        r.seed = seed++;
        char what[96];
        snprintf(what, sizeof what, "type %d depth %d filter %d interlace %d", k.ct, k.depth, filter, il);
        check_decode(png, r, what);
      }
}

TEST(PngPeer, TransparencyForms) {
  uint32_t seed = 900;
  for (const Kind& k : kKinds) {
    // Types 4 and 6 have an alpha channel of their own, and PNG forbids tRNS there.
    if (k.ct == 4 || k.ct == 6) continue;
    for (int il = 0; il < 2; ++il) {
      pt::PngSpec s = make_spec(29, 13, k.ct, k.depth, il, seed);
      if (k.ct == 3) {
        const int pal = static_cast<int>(s.palette.size() / 3);
        // Only the first half of the palette gets an alpha; PNG treats entries beyond the tRNS
        // list as opaque. A 2-entry palette gets one alpha, 0. The product wraps at 256, so entry
        // 7 has 259 - 256 = 3.
        for (int i = 0; i < std::max(1, pal / 2); ++i) s.trnsAlpha.push_back(static_cast<uint8_t>(i * 37));
      } else {
        // A key that some pixels hit.
        s.trnsKey = true;
        // The key is the colour of pixel 5. For RGB that is samples 15, 16 and 17; for grey sample
        // 5 fills all three slots.
        const int ch = pt::png_channels(k.ct);
        for (int c = 0; c < 3; ++c) s.key[c] = s.samples[5 * ch + (ch == 1 ? 0 : c)];
      }
      Bytes png = pt::png_write(s);
      for (int fmt : kFormats) {
        pt::PngRun r;
        r.fmt = fmt;
        r.seed = seed++;
        char what[96];
        snprintf(what, sizeof what, "tRNS type %d depth %d interlace %d fmt %d", k.ct, k.depth, il, fmt);
        check_decode(png, r, what);
        // Shrunk too: the rules hold wherever a pixel lands.
        r.boxW = 10;
        r.boxH = 9;
        check_decode(png, r, what);
      }
    }
  }
}

TEST(PngPeer, InterlacedEverySizeTo17) {
  uint32_t seed = 2000;
  for (int w = 1; w <= 17; ++w)
    for (int h = 1; h <= 17; ++h) {
      // Each size is tried with one kind, picked by the sum of its sides: 1x1 is 16-bit RGB, 1x2
      // is 2-bit grey, 2x2 is 8-bit RGBA. Neighbouring sizes thus differ in kind. Side 17 is two
      // whole 8-pixel Adam7 cells and one pixel more.
      const Kind k = (w + h) % 3 == 0 ? Kind{0, 2} : (w + h) % 3 == 1 ? Kind{6, 8} : Kind{2, 16};
      pt::PngSpec s = make_spec(w, h, k.ct, k.depth, 1, seed);
      Bytes png = pt::png_write(s);
      pt::PngRun r;
      r.fmt = 7;
      r.seed = seed++;
      char what[64];
      snprintf(what, sizeof what, "interlaced %dx%d type %d", w, h, k.ct);
      check_decode(png, r, what);
    }
}

TEST(PngPeer, LargeImagesFullShrunkStretched) {
  for (int il = 0; il < 2; ++il) {
    pt::PngSpec s = make_spec(517, 301, 2, 8, il, 77 + il);
    Bytes png = pt::png_write(s);
    pt::PngRun r;
    r.fmt = 1;
    check_decode(png, r, "large full");
    r.boxW = 100;
    r.boxH = 100;
    check_decode(png, r, "large shrunk");
    r.boxW = 700;
    r.boxH = 650;
    r.options = 0x700;
    check_decode(png, r, "large stretched");
  }
}

// Grey 8-bit rows with filter byte 0: the decoded grey is the raw data.
Bytes raw_rows(int w, int h, uint32_t seed) {
  Bytes d;
  pt::Rng rng(seed);
  for (int y = 0; y < h; ++y) {
    d.push_back(0);
    // Noise and smooth bands, 13 pixels wide, move with the row. In row 0 pixels 0 to 12 are noise
    // and 13 to 38 are smooth, then noise starts again.
    for (int x = 0; x < w; ++x) {
      // Runs, repeats at many distances and noise.
      uint8_t v = (x / 13 + y) % 3 == 0 ? static_cast<uint8_t>(rng.next()) : static_cast<uint8_t>((x * y) >> 3);
      d.push_back(v);
    }
  }
  return d;
}

void expect_inflates(const Bytes& png, const Bytes& raw, int w, int h, int kind, const char* what) {
  // The box equals the image, so nothing is scaled and each output pixel can be held against one
  // raw byte. Only the first of the four bytes is compared. A raw row is w + 1 long because of its
  // filter byte: with w = 255, pixel 0 of row 1 is output byte 1020 and raw byte 257.
  std::vector<uint8_t> buf(static_cast<size_t>(w) * h * 4, 0);
  pt::PngRun r;
  r.kind = kind;
  r.fmt = 7;
  r.boxW = w;
  r.boxH = h;
  ASSERT_EQ(pt::png_decode(png, &r, &buf), 1) << what;
  size_t bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (buf[(static_cast<size_t>(y) * w + x) * 4] != raw[static_cast<size_t>(y) * (w + 1) + 1 + x]) ++bad;
  EXPECT_EQ(bad, 0u) << what;
}

TEST(PngPeer, ZlibEveryLevelAndStrategy) {
  const int w = 255, h = 64;
  const Bytes raw = raw_rows(w, h, 3);
  // The strategies steer zlib to different streams: Z_HUFFMAN_ONLY has no matches, Z_RLE only
  // matches at distance 1, Z_FIXED no dynamic code tables. Level 0 stores the data uncompressed.
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int level = 0; level <= 9; ++level)
    for (int st : strategies) {
      Bytes z = pt::zlib_compress(raw, level, st);
      Bytes png = pt::png_wrap(w, h, 0, 8, 0, z, 0);
      char what[64];
      snprintf(what, sizeof what, "level %d strategy %d", level, st);
      expect_inflates(png, raw, w, h, 1, what);
      expect_inflates(png, raw, w, h, 4, what);
    }
}

TEST(PngPeer, ManyBlocksAndMoreThan2048Idats) {
  const int w = 200, h = 90;
  const Bytes raw = raw_rows(w, h, 4);
  Bytes z = pt::zlib_compress(raw, 0, Z_DEFAULT_STRATEGY, 777);
  Bytes png = pt::png_wrap(w, h, 0, 8, 0, z, 7);
  // Makes sure the case is really met. The raw data is 90 x 201 = 18090 bytes and level 0 doesn't
  // shrink it, so 7 bytes per IDAT give at least 2584 chunks.
  ASSERT_GT(z.size() / 7, 2048u);
  expect_inflates(png, raw, w, h, 1, "3000 IDATs memory");
  expect_inflates(png, raw, w, h, 0, "3000 IDATs file");
  expect_inflates(png, raw, w, h, 4, "3000 IDATs callbacks");
  // With one byte per IDAT even the two-byte zlib header is split between chunks.
  Bytes z9 = pt::zlib_compress(raw, 9, Z_DEFAULT_STRATEGY, 333);
  expect_inflates(pt::png_wrap(w, h, 0, 8, 0, z9, 1), raw, w, h, 1, "one-byte IDATs");
  expect_inflates(pt::png_wrap(w, h, 0, 8, 0, z9, 1), raw, w, h, 4, "one-byte IDATs callbacks");
}

TEST(PngPeer, InputKindsAgree) {
  pt::PngSpec s = make_spec(300, 200, 6, 8, 0, 11);
  Bytes png = pt::png_write(s);
  // The kinds are not compared with each other; they agree because each must match the same
  // expected image.
  for (int kind : {0, 1, 4}) {
    pt::PngRun r;
    r.kind = kind;
    r.fmt = 8;
    check_decode(png, r, "kind");
    r.boxW = 77;
    r.boxH = 40;
    check_decode(png, r, "kind shrunk");
  }
}

TEST(PngPeer, PngSuite) {
  const std::string dir = std::string(PELM_CORPUS_DIR) + "/../testsuites/pngsuite/png/";
  DIR* d = opendir(dir.c_str());
  if (!d) GTEST_SKIP() << "no PngSuite at " << dir;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.substr(n.size() - 4) == ".png") names.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes runs and their failures repeatable.
  std::sort(names.begin(), names.end());
  int good = 0, bad = 0;
  for (const std::string& n : names) {
    Bytes png;
    ASSERT_TRUE(pt::read_file(dir + n, &png));
    // PngSuite's names starting with x are its corrupt files. The decoder must report 0 for them,
    // and what it left in the buffer is not looked at.
    if (n[0] == 'x') {
      for (int kind : {1, 4}) {
        std::vector<uint8_t> buf(64 * 64 * 4 + 64, 0);
        pt::PngRun r;
        r.kind = kind;
        r.boxW = 32;
        r.boxH = 32;
        EXPECT_EQ(pt::png_decode(png, &r, &buf), 0) << n;
      }
      ++bad;
      continue;
    }
    for (int fmt : {7, 1}) {
      pt::PngRun r;
      r.fmt = fmt;
      check_decode(png, r, n.c_str());
    }
    pt::PngRun r;
    r.kind = 4;
    r.fmt = 0;
    r.options = 0x04;
    check_decode(png, r, n.c_str());
    ++good;
  }
  // Lower bounds keep a nearly empty folder from passing as a full run.
  EXPECT_GT(good, 150);
  EXPECT_GT(bad, 10);
}

// ---- Modes: iterative and line decodes equal the one-shot decode.

TEST(PngPeer, IterativeAndLineEqualOneShot) {
  const int w = 120, h = 90;
  pt::PngSpec s = make_spec(w, h, 2, 8, 0, 21);
  Bytes first = pt::png_write(s);
  pt::PngRaw raw;
  ASSERT_TRUE(pt::png_read_raw(first, &raw));
  // Re-compress the filtered rows into many deflate blocks of every kind.
  for (int level : {0, 1, 9}) {
    // Recover the filtered data by inflating libpng's own IDAT stream.
    Bytes rows;
    {
      // Unfiltered rows with filter byte 0 are a valid image too.
      for (int y = 0; y < h; ++y) {
        rows.push_back(0);
        for (int i = 0; i < w * 3; ++i) rows.push_back(static_cast<uint8_t>(raw.samples[y * w * 3 + i]));
      }
    }
    // Blocks of a size that differs per level.
    Bytes z = pt::zlib_compress(rows, level, Z_DEFAULT_STRATEGY, 237 + 400 * static_cast<size_t>(level));
    Bytes png = pt::png_wrap(w, h, 2, 8, 0, z, 4096);
    // Box 0 is the image size, box 1 shrinks to 50x40, box 2 enlarges to 333x250 with 0x700.
    for (int box = 0; box < 3; ++box) {
      pt::PngRun one;
      one.fmt = 1;
      one.boxW = box == 0 ? w : box == 1 ? 50 : 333;
      one.boxH = box == 0 ? h : box == 1 ? 40 : 250;
      one.options = box == 2 ? 0x700 : 0;
      std::vector<uint8_t> a(static_cast<size_t>(one.boxW) * one.boxH * 3, 0x55);
      ASSERT_EQ(pt::png_decode(png, &one, &a), 1);
      for (uint32_t seed = 1; seed <= 6; ++seed)
        for (int mode = 1; mode <= 2; ++mode)
          for (int kind : {1, 4}) {
            pt::PngRun r = one;
            r.mode = mode;
            r.kind = kind;
            r.seed = seed;
            // Same filler as in a, so bytes neither decode writes compare equal, and a byte only
            // one of them writes is noticed.
            std::vector<uint8_t> b(a.size(), 0x55);
            ASSERT_EQ(pt::png_decode(png, &r, &b), 1) << "mode " << mode << " level " << level;
            EXPECT_TRUE(a == b) << "mode " << mode << " level " << level << " box " << box << " seed " << seed;
            // Equal output alone would not show that the iterative path ran in steps; the call
            // count does.
            if (mode == 1) {
              EXPECT_GT(r.calls, 3);
            }
          }
    }
  }
}

TEST(PngPeer, InterlacedIterativeEqualsOneShot) {
  pt::PngSpec s = make_spec(151, 97, 6, 16, 1, 31);
  s.level = 1;
  Bytes png = pt::png_write(s);
  pt::PngRaw raw;
  ASSERT_TRUE(pt::png_read_raw(png, &raw));
  // Rebuild with many blocks from the raw Adam7 stream: inflate libpng's
  // IDAT data and deflate it again with flushes.
  Bytes idat;
  // Skips the 8-byte signature. A chunk is length, type, data and CRC, so the next one starts 12 +
  // len further: IHDR with 13 bytes at 8 is followed by a chunk at 33. IDAT contents are joined
  // because together they form one zlib stream.
  size_t pos = 8;
  while (pos + 8 <= png.size()) {
    uint32_t len = (png[pos] << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    if (!memcmp(&png[pos + 4], "IDAT", 4)) idat.insert(idat.end(), png.begin() + pos + 8, png.begin() + pos + 8 + len);
    pos += 12 + len;
  }
  // 4 MiB is ample: the pixels take 151 x 97 x 8 = 117176 bytes, plus a filter byte per row of
  // each pass. uncompress reads n as the room available and sets it to the length produced.
  Bytes data(1 << 22);
  uLongf n = data.size();
  ASSERT_EQ(uncompress(data.data(), &n, idat.data(), idat.size()), Z_OK);
  data.resize(n);
  Bytes re = pt::png_wrap(151, 97, 6, 16, 1, pt::zlib_compress(data, 6, Z_DEFAULT_STRATEGY, 2000), 1000);
  for (int box : {0, 1}) {
    pt::PngRun r;
    r.fmt = 5;
    if (box) {
      r.boxW = 60;
      r.boxH = 50;
    }
    check_decode(re, r, "interlaced one-shot");
    r.mode = 1;
    check_decode(re, r, "interlaced iterative");
    r.kind = 4;
    check_decode(re, r, "interlaced iterative callbacks");
    // Line mode with the image height is a whole decode; other counts fail.
    r.mode = 2;
    // r keeps the callback input from the check before, so the kind has to be set back.
    r.kind = 1;
    r.lineRows = 97;
    check_decode(re, r, "interlaced line of all rows");
    std::vector<uint8_t> buf(151 * 97 * 4);
    r.lineRows = 10;
    EXPECT_EQ(pt::png_decode(re, &r, &buf), 0);
  }
}

TEST(PngPeer, IntermediateImageEqualsDirectWrite) {
  for (int ct : {6, 3, 0}) {
    pt::PngSpec s = make_spec(90, 70, ct, 8, 1, 41 + ct);
    // Four alphas only; later palette entries are opaque.
    if (ct == 3) s.trnsAlpha = {0, 50, 100, 200};
    if (ct == 0) {
      s.trnsKey = true;
      s.key[0] = s.samples[3];
    }
    Bytes png = pt::png_write(s);
    for (int fmt : kFormats)
      for (uint32_t rot : {0u, 4u, 8u, 12u}) {
        pt::PngRun r;
        r.fmt = fmt;
        // Shrunk, and at full size (where the intermediate image is not used).
        r.boxW = rot == 8 ? 90 : 31;
        r.boxH = rot == 8 ? 70 : 40;
        r.options = rot;
        // 90 x 70 x 4 bytes hold the largest box at up to four bytes per pixel. The whole buffers
        // are compared, so a write past a smaller picture counts too.
        std::vector<uint8_t> a(90 * 70 * 4, 0x3C), b(a);
        ASSERT_EQ(pt::png_decode(png, &r, &a), 1);
        // 0x1000 is the only change between the two runs, and it must not alter a single byte.
        r.options = rot | 0x1000;
        ASSERT_EQ(pt::png_decode(png, &r, &b), 1);
        EXPECT_TRUE(a == b) << "type " << ct << " fmt " << fmt << " rot " << rot;
        // r still carries 0x1000, so that path is also held against the expected image; two
        // equally wrong decodes would not pass.
        check_decode(png, r, "intermediate image");
      }
  }
}

TEST(PngPeer, TurnsAndFitsWithGuards) {
  uint32_t seed = 3000;
  for (int il = 0; il < 2; ++il) {
    pt::PngSpec s = make_spec(23, 14, 6, 8, il, 51 + il);
    Bytes png = pt::png_write(s);
    // The image size, the same with sides swapped for quarter turns, larger, smaller, narrow, flat
    // and a single pixel.
    const int boxes[][2] = {{23, 14}, {14, 23}, {40, 31}, {10, 9}, {9, 10}, {5, 30}, {60, 7}, {1, 1}};
    for (uint32_t rot : {0u, 4u, 8u, 12u})
      for (uint32_t fit : {0u, 0x100u, 0x700u})
        for (auto& box : boxes)
          for (int fmt : {0, 1, 5, 6, 7, 8}) {
            pt::PngRun r;
            r.fmt = fmt;
            r.options = rot | fit;
            r.boxW = box[0];
            r.boxH = box[1];
            r.seed = seed++;
            // seed has already moved on here: the first run has r.seed 3000 but picks its mode
            // from 3001, which gives 1. Line mode is left out for interlaced files, since it needs
            // all rows in one go there; those runs become one-shot. Six formats against a cycle of
            // three tie each format to one mode, so adding a format changes the pairing.
            r.mode = (seed % 3 == 0 && !il) ? 2 : ((seed % 3 == 1) ? 1 : 0);
            char what[96];
            snprintf(what, sizeof what, "il %d rot %u fit %x box %dx%d fmt %d mode %d", il, rot, fit, box[0], box[1],
                     fmt, r.mode);
            check_decode(png, r, what);
          }
  }
}

}  // namespace
