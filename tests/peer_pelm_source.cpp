// Source opening and quality estimation on files written by cjpeg and
// libjpeg: the quality estimate of cjpeg files, the decode and encode formats
// chosen per sampling, colour space and Adobe transform, and that failures
// leave no file descriptor open.
#include <dirent.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pelm/source/source.h"
#include "pelm_optimizer.h"
#include "support/peer.h"

namespace {

using pt::Bytes;

// The count includes "." and ".." and the descriptor opened for the listing itself. These are the
// same on every call, so only the difference between two counts means anything.
int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

std::string WriteTemp(const std::string& name, const Bytes& b) {
  const std::string path = pt::tmp_path(name);
  // A non-fatal check, because gtest's ASSERT macros can only be used in functions that return
  // void.
  EXPECT_TRUE(pt::write_file(path, b));
  return path;
}

// Four-component JPEG through libjpeg: CMYK input written as CMYK (Adobe
// transform 0) or as YCCK (transform 2).
Bytes FourComponentJpeg(int w, int h, J_COLOR_SPACE space) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler has to be in place before the compressor is created, because creation can
  // already report errors.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // With a null pointer, jpeg_mem_dest allocates the output with malloc and may move it as it
  // grows. Pointer and size are final only after jpeg_finish_compress, and the memory is the
  // caller's to free.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults depend on the input colour space set above and overwrite other settings, so the
  // output colour space and quality must be set afterwards.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, space);
  jpeg_set_quality(&c, 80, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  pt::Rng rng(3);
  while (c.next_scanline < c.image_height) {
    for (auto& v : row) v = static_cast<uint8_t>(rng.below(256));
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  free(mem);
  return out;
}

// Offset of the first segment with this marker, or 0.
size_t SegmentOffset(const Bytes& b, int wanted) {
  // Returning 0 for "not found" is unambiguous, since offset 0 holds SOI and the search starts at
  // 2. It gives up at SOS, because what follows is coded data rather than segments.
  for (size_t i = 2; i + 4 < b.size();) {
    if (b[i] != 0xFF) return 0;
    if (b[i + 1] == wanted) return i;
    if (b[i + 1] == 0xDA) return 0;
    i += 2 + ((static_cast<size_t>(b[i + 2]) << 8) | b[i + 3]);
  }
  return 0;
}

// Position of the Adobe transform byte (last payload byte of APP14), or 0.
size_t AdobeTransformOffset(const Bytes& b) {
  for (size_t i = 2; i + 4 < b.size();) {
    if (b[i] != 0xFF) return 0;
    const int marker = b[i + 1];
    const size_t len = (static_cast<size_t>(b[i + 2]) << 8) | b[i + 3];
    // The usual Adobe segment has length 14: two length bytes, "Adobe" and seven more bytes. The
    // transform is the last of them, at i + 15.
    if (marker == 0xEE && len >= 12 && std::memcmp(&b[i + 4], "Adobe", 5) == 0) return i + 2 + len - 1;
    if (marker == 0xDA) return 0;
    i += 2 + len;
  }
  return 0;
}

}  // namespace

TEST(PeerPelmSource, QualityOfCjpegFilesIsTheirQuality) {
  pt::Image im = pt::synthetic(96, 64, 3, 11);
  for (int q = 10; q <= 100; q++) {
    SCOPED_TRACE(q);
    const std::string path = WriteTemp("q.jpg", pt::cjpeg(im, "-quality " + std::to_string(q)));
    const double est = ZvGetQualityOfJPEG(path.c_str());
    // Table entries are rounded to whole numbers, so the quality can only be recovered
    // approximately from them.
    EXPECT_NEAR(est, q, 1.0);
    // These two are exact: at 50 the standard tables are written unscaled, and at 100 each entry
    // is clamped to 1.
    if (q == 50 || q == 100) {
      EXPECT_EQ(est, q);
    }
  }
}

TEST(PeerPelmSource, QualityOfOtherLayouts) {
  pt::Image im = pt::synthetic(120, 90, 3, 6);
  // Scan order, sampling, restart markers and Huffman optimisation leave the quantisation tables
  // alone, so the estimate should not be thrown off by them.
  for (const char* args : {"-progressive", "-sample 1x1", "-restart 1", "-optimize", "-sample 2x1 -restart 3B"}) {
    for (int q : {35, 50, 83}) {
      SCOPED_TRACE(testing::Message() << args << " q" << q);
      const std::string path =
          WriteTemp("layout.jpg", pt::cjpeg(im, std::string(args) + " -quality " + std::to_string(q)));
      EXPECT_NEAR(ZvGetQualityOfJPEG(path.c_str()), q, 1.0);
    }
  }
}

TEST(PeerPelmSource, QualityQueriesFailCleanly) {
  pt::Image im = pt::synthetic(64, 48, 3, 2);
  const Bytes good = pt::cjpeg(im, "-quality 80");
  // Makes sure that the 300-byte cut below really removes part of the file.
  ASSERT_GT(good.size(), 400u);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes cut(good.begin(), good.begin() + 300);           // tables, frame, then nothing to decode
  // SOI takes 2 bytes and the JFIF APP0 segment 18.
  Bytes noSof(good.begin(), good.begin() + 20);          // SOI and APP0 only
  Bytes notJpeg = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0};  // a broken BMP
  // Parses as a JPEG, but its first Huffman table claims more codes than
  // there are: the decode fails.
  Bytes badTable = good;
  const size_t dht = SegmentOffset(badTable, 0xC4);
  ASSERT_NE(dht, 0u);
  // The 16 code-length counts start after the marker (2), the length (2) and the table id (1). All
  // set to 255 they claim 4080 codes, far above the 256 a table may hold.
  for (int k = 0; k < 16; k++) badTable[dht + 5 + k] = 0xFF;
  const Case cases[] = {
      {"cut", cut}, {"no frame", noSof}, {"bmp", notJpeg}, {"empty", Bytes()}, {"bad table", badTable}};
  // Taken before the first broken file, so that a descriptor left open by any failing call below
  // raises the final count.
  const int before = OpenFds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTemp("broken.jpg", c.bytes);
    // Each kind of failure gives the same -1, outside the range of real qualities.
    EXPECT_EQ(ZvGetQualityOfJPEG(path.c_str()), -1.0);
    (void)ZvGetImageType(path.c_str());
  }
  EXPECT_EQ(ZvGetQualityOfJPEG(nullptr), -1.0);
  EXPECT_EQ(ZvGetQualityOfJPEG(pt::tmp_path("does-not-exist.jpg").c_str()), -1.0);
  EXPECT_EQ(ZvGetQualityOfJPEG(pt::tmp_dir().c_str()), -1.0);  // a directory
  EXPECT_EQ(ZvGetImageType(nullptr), 0u);
  EXPECT_EQ(ZvGetImageType(pt::tmp_path("does-not-exist.jpg").c_str()), 0u);
  // The type queries on broken files have their results ignored above, but they are covered by
  // this count too.
  EXPECT_EQ(OpenFds(), before);
  EXPECT_EQ(ZvGetImageType(WriteTemp("good.jpg", good).c_str()), 1u);
  // The type is still reported as JPEG although the tables cannot be decoded, so recognising a
  // file does not depend on decoding it.
  EXPECT_EQ(ZvGetImageType(WriteTemp("bad.jpg", badTable).c_str()), 1u);
}

TEST(PeerPelmSource, FormatsFollowSamplingAndColourSpace) {
  // Odd dimensions, so that subsampled layouts have partial chroma samples at the edges.
  pt::Image rgb = pt::synthetic(83, 61, 3, 4), grey = pt::synthetic(83, 61, 1, 4);
  struct Case {
    const char* name;
    Bytes jpg;
    bool ok;
    uint32_t decode, encode;
    int32_t bpp, blocks;
  };
  Bytes cmykOther = FourComponentJpeg(40, 24, JCS_CMYK);
  const size_t at = AdobeTransformOffset(cmykOther);
  ASSERT_NE(at, 0u);
  cmykOther[at] = 1;  // a four-component file with a transform of no known layout
  // Blocks are counted per MCU: 2x2 has four luma and two chroma, making 6, and YCCK with Y and K
  // at 2x2 has 4 + 1 + 1 + 4 = 10. The 4x1 file has no layout of its own and is carried as format
  // 2, while 3x1 is refused. The RGB file is the one entry whose decode and encode formats differ.
  const Case cases[] = {
      {"2x2", pt::cjpeg(rgb, "-sample 2x2"), true, 2, 2, 2, 6},
      {"2x1", pt::cjpeg(rgb, "-sample 2x1"), true, 3, 3, 2, 4},
      {"1x2", pt::cjpeg(rgb, "-sample 1x2"), true, 14, 14, 2, 4},
      {"1x1", pt::cjpeg(rgb, "-sample 1x1"), true, 15, 15, 3, 3},
      {"4x1", pt::cjpeg(rgb, "-sample 4x1"), true, 2, 2, 2, 6},
      {"grey", pt::cjpeg(grey, "-grayscale"), true, 4, 4, 1, 1},
      {"rgb", pt::cjpeg(rgb, "-rgb"), true, 15, 1, 3, 3},
      {"cmyk", FourComponentJpeg(40, 24, JCS_CMYK), true, 20, 20, 4, 4},
      {"ycck", FourComponentJpeg(40, 24, JCS_YCCK), true, 21, 21, 4, 10},  // Y and K 2x2
      {"4 comps, transform 1", cmykOther, false, 0, 0, 0, 0},
      {"3x1", pt::cjpeg(rgb, "-sample 3x1"), false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.jpg.empty());
    // Values that no case expects, so a field the call leaves unwritten fails its comparison.
    int32_t bpp = -7, blocks = -7;
    uint32_t decode = 2, encode = 0xDEAD;
    TELV_ImageInfo info;
    PelmOption opt;
    initPelmOption(&opt, 0);
    TELV_DecInfo* dec = createDecInfo(c.jpg.data(), static_cast<uint32_t>(c.jpg.size()), &bpp, &blocks, &decode,
                                      &encode, &info, &opt);
    ASSERT_EQ(dec != nullptr, c.ok);
    // A refused source has nothing more to check and nothing to destroy.
    if (!dec) continue;
    EXPECT_EQ(decode, c.decode);
    EXPECT_EQ(encode, c.encode);
    EXPECT_EQ(bpp, c.bpp);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(static_cast<uint32_t>(dec->outputFormat), c.decode);
    // Both bits of the mask must be set; the other option bits are left unchecked.
    EXPECT_EQ(dec->options & 0x20001u, 0x20001u);
    // The call also writes to the options: with no forced format, these sources are marked for
    // coefficient use.
    EXPECT_EQ(opt.useCoefficients, 1u);
    ZAVROTELV_DestroyDecInfo(dec);
  }
}

TEST(PeerPelmSource, ForcedFormatRewritesTheLayout) {
  pt::Image rgb = pt::synthetic(50, 34, 3, 9);
  const Bytes jpg = pt::cjpeg(rgb, "-sample 1x1");
  struct Case {
    uint32_t forced;
    int32_t bpp, blocks, h, v;
  };
  // Blocks follow from the forced sampling as h * v luma blocks plus two chroma: 2x2 gives 6, 2x1
  // and 1x2 give 4, and 1x1 gives 3.
  const Case cases[] = {{2, 2, 6, 2, 2}, {3, 2, 4, 2, 1}, {14, 2, 4, 1, 2}, {15, 3, 3, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    int32_t bpp = 0, blocks = 0;
    uint32_t decode = 2, encode = 0;
    TELV_ImageInfo info;
    PelmOption opt;
    initPelmOption(&opt, 0);
    opt.forceFormat = 1;
    opt.forcedFormat = c.forced;
    TELV_DecInfo* dec = createDecInfo(jpg.data(), static_cast<uint32_t>(jpg.size()), &bpp, &blocks, &decode,
                                      &encode, &info, &opt);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(decode, c.forced);
    EXPECT_EQ(encode, c.forced);
    EXPECT_EQ(bpp, c.bpp);
    EXPECT_EQ(blocks, c.blocks);
    // The image info must describe the forced layout, although the file itself is sampled 1x1.
    EXPECT_EQ(info.maxHSampling, c.h);
    EXPECT_EQ(info.maxVSampling, c.v);
    // Forcing a format switches coefficient use off, even for 15, where the forced layout equals
    // the file's own.
    EXPECT_EQ(opt.useCoefficients, 0u);
    // The re-made decoder info is parsed: it knows the image.
    EXPECT_EQ(dec->imageType, TELV_IMAGE_JPEG);
    EXPECT_EQ(dec->imageWidth, 50);
    ZAVROTELV_DestroyDecInfo(dec);
  }
}

TEST(PeerPelmSource, PngAndBmpSourcesAreCarriedAsI420) {
  pt::Image im = pt::synthetic(21, 13, 3, 1);
  const std::string ppm = pt::tmp_path("src.ppm");
  ASSERT_TRUE(pt::write_ppm(ppm, im));
  for (const char* ext : {"png", "bmp"}) {
    SCOPED_TRACE(ext);
    // The prefix makes ImageMagick write a version 3 BMP header; for PNG the file extension is
    // enough.
    const std::string kind = std::string(ext) == "bmp" ? "BMP3:" : "";
    Bytes in;
    ASSERT_TRUE(pt::read_file(ppm, &in));
    const Bytes file = pt::tool_bytes(in, "ppm", "convert {in} " + kind + "{out}", ext);
    ASSERT_FALSE(file.empty());
    // The call works on a copy, so the untouched original can show afterwards that the caller's
    // bytes were not modified.
    Bytes copy = file;
    int32_t bpp = 0, blocks = 0;
    uint32_t decode = 2, encode = 0;
    TELV_ImageInfo info;
    TELV_DecInfo* dec = createDecInfo(copy.data(), static_cast<uint32_t>(copy.size()), &bpp, &blocks, &decode,
                                      &encode, &info, nullptr);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(info.width, 21);
    // Six blocks and 2x2 sampling are the I420 layout, chosen although PNG and BMP pixels have no
    // chroma sampling of their own.
    EXPECT_EQ(blocks, 6);
    EXPECT_EQ(info.maxHSampling, 2);
    EXPECT_EQ(encode, 2u);
    EXPECT_EQ(decode, 2u);
    // The decoder info owns whatever it reads from; the caller's bytes stay.
    ZAVROTELV_DestroyDecInfo(dec);
    EXPECT_EQ(copy, file);
  }
  // A GIF is recognised but has no layout to re-encode: refused, with the
  // encode format left alone.
  Bytes in;
  ASSERT_TRUE(pt::read_file(ppm, &in));
  const Bytes gif = pt::tool_bytes(in, "ppm", "convert {in} {out}", "gif");
  ASSERT_FALSE(gif.empty());
  EXPECT_EQ(ZvGetImageType(WriteTemp("src.gif", gif).c_str()), 4u);
  int32_t bpp = 0, blocks = 0;
  // The marker value shows below that a refused source leaves the encode format unwritten.
  uint32_t decode = 2, encode = 0xDEAD;
  TELV_ImageInfo info;
  EXPECT_EQ(createDecInfo(gif.data(), static_cast<uint32_t>(gif.size()), &bpp, &blocks, &decode, &encode, &info,
                          nullptr),
            nullptr);
  EXPECT_EQ(encode, 0xDEADu);
}
