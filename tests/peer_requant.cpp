// The re-quantisation analyser against libjpeg's reading of source and
// output: the same frame and sampling, tables never finer than the source's,
// every coefficient the source's re-quantised (within half a new step); the
// sources it refuses, fixed buffers that are too small, APPn segments and
// EXIF values carried over (read back by ImageMagick), the file form. Also
// the compress queue's stream decoded by libjpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm_analyzer.h"
#include "pelm_compress_queue.h"
#include "support/common_enc.h"
#include "support/exif_builder.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// Analysed into a growable buffer; empty on failure.
Bytes Analyse(const Bytes& src, int32_t w = 0, int32_t h = 0, PelmOption* opt = nullptr) {
  // Starts with 64 bytes, less than a JPEG's headers need, so a successful call has to enlarge the
  // buffer. It does that through the address of buf, which is why the copy and the free below use
  // buf as the call left it and not the pointer malloc returned.
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  const int32_t n = _ZvJpegAnalyzer(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, 64, 1, w, h, 0, opt);
  Bytes out;
  // The result is the stream's length, and zero means failure. Leaving out empty in that case lets
  // the tests check a refusal with empty() alone.
  if (n > 0 && buf) out.assign(buf, buf + n);
  free(buf);
  return out;
}

// Output tables >= the source's, entry by entry, and each coefficient the
// source's value requantised: |c_new * q_new - c_src * q_src| <= q_new / 2.
void ExpectRequantised(const Bytes& src, const Bytes& out) {
  pt::RefHeader a, b;
  ASSERT_TRUE(pt::ref_read_coefficients(src, &a));
  ASSERT_TRUE(pt::ref_read_coefficients(out, &b));
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  ASSERT_EQ(a.comps.size(), b.comps.size());
  // One flag for all components. The entry by entry check also accepts tables identical to the
  // source's, so at least one entry somewhere has to be strictly larger for the analysis to count
  // as having done anything.
  bool coarser = false;
  for (size_t c = 0; c < a.comps.size(); c++) {
    const pt::RefComponent &s = a.comps[c], &o = b.comps[c];
    EXPECT_EQ(s.h, o.h) << c;
    EXPECT_EQ(s.v, o.v) << c;
    for (int k = 0; k < 64; k++) {
      EXPECT_GE(o.quant[k], s.quant[k]) << "component " << c << " entry " << k;
      if (o.quant[k] > s.quant[k]) coarser = true;
    }
    // These two stop the test rather than record a failure, because the loops below index both
    // coefficient arrays with the source's block counts.
    ASSERT_EQ(s.width_in_blocks, o.width_in_blocks);
    ASSERT_EQ(s.height_in_blocks, o.height_in_blocks);
    // Counted per component, so the limit of three messages starts again for the next one.
    int bad = 0;
    for (int by = 0; by < s.height_in_blocks; by++)
      for (int bx = 0; bx < s.width_in_blocks; bx++) {
        const int16_t* p = s.block(bx, by);
        const int16_t* q = o.block(bx, by);
        for (int k = 0; k < 64; k++) {
          // Coefficients are compared after multiplying each by its own step, as the raw values
          // have different units. A source value of 7 with step 3 stands for 21; with a new step
          // of 8, the value 3 gives 24 and is accepted (2 * 3 <= 8), while 2 gives 16 and is not
          // (2 * 5 > 8).
          const int src = p[k] * s.quant[k], got = q[k] * o.quant[k];
          // Doubling the difference avoids halving an odd step in integers: step 5 allows a
          // difference of 2 (4 <= 5) and rejects 3. The increment runs only when the bound is
          // broken, so bad counts every miss although just the first three are printed.
          if (2 * std::abs(got - src) > static_cast<int>(o.quant[k]) && bad++ < 3)
            ADD_FAILURE() << "component " << c << " block " << bx << "," << by << " k " << k << ": " << got
                          << " for " << src << " step " << o.quant[k];
        }
      }
    EXPECT_EQ(0, bad) << "component " << c;
  }
  EXPECT_TRUE(coarser) << "the new tables equal the source's";
}

TEST(Requant, SequentialSourcesAreRequantisedBySampling) {
  const pt::Image rgb = pt::synthetic(203, 141, 3, 21);
  for (const char* args : {"-quality 95 -sample 2x2", "-quality 90 -sample 2x1", "-quality 92 -sample 1x2",
                           "-quality 97 -sample 1x1", "-quality 90 -sample 2x2 -optimize -restart 2"}) {
    SCOPED_TRACE(args);
    const Bytes src = pt::cjpeg(rgb, args);
    const Bytes out = Analyse(src);
    ASSERT_FALSE(out.empty());
    // The fatal checks inside the helper leave only the helper, so this loop still goes on to the
    // decode and the next sampling.
    ExpectRequantised(src, out);
    pt::Image dec;
    EXPECT_TRUE(pt::ref_decode(out, &dec));
  }
}

TEST(Requant, OptionsHuffmanAndStripsKeepTheCoefficients) {
  const pt::Image rgb = pt::synthetic(160, 600, 3, 4);
  const Bytes src = pt::cjpeg(rgb, "-quality 93 -sample 2x2");
  PelmOption base;
  initPelmOption(&base, PELM_PRESET_RDO);
  // Variant 0 runs the preset as it is, and the other two change one field each. The options are
  // copied afresh from base, so a change made for one variant does not reach the next.
  for (int variant = 0; variant < 3; variant++) {
    PelmOption o = base;
    if (variant == 1) o.optimizeHuffman = 1;
    if (variant == 2) o.stripEncode = 0;
    const Bytes out = Analyse(src, 0, 0, &o);
    ASSERT_FALSE(out.empty()) << variant;
    ExpectRequantised(src, out);
  }
  // A target would keep the heuristic from choosing tables.
  PelmOption t = base;
  t.quality = 80;
  EXPECT_TRUE(Analyse(src, 0, 0, &t).empty());
}

TEST(Requant, SizesAndSourcesRefused) {
  const pt::Image rgb = pt::synthetic(96, 64, 3, 2);
  const Bytes src = pt::cjpeg(rgb, "-quality 90");
  const Bytes whole = Analyse(src);
  ASSERT_FALSE(whole.empty());
  // A requested size equal to the source's, or larger on both sides, has no effect on the output:
  // the streams must be the same byte for byte.
  EXPECT_EQ(whole, Analyse(src, 96, 64));
  EXPECT_EQ(whole, Analyse(src, 200, 300));
  EXPECT_EQ(whole, Analyse(src, 0, 30));  // one side only: no requested size
  // One side below the source's is enough for a refusal, even by a single row as in 96x63.
  EXPECT_TRUE(Analyse(src, 48, 64).empty());
  EXPECT_TRUE(Analyse(src, 96, 63).empty());

  const pt::Image grey = pt::synthetic(96, 64, 1, 2);
  EXPECT_TRUE(Analyse(pt::cjpeg(grey, "-quality 90 -grayscale")).empty());
  EXPECT_TRUE(Analyse(pt::cjpeg(rgb, "-quality 90 -progressive")).empty());
  // Four luma blocks in a row or a column: the encoder's 4:2:0 MCUs would
  // read past the coefficients of the decoder's (odd sizes leave them fewer).
  const pt::Image odd = pt::synthetic(17, 23, 3, 4);
  EXPECT_TRUE(Analyse(pt::cjpeg(odd, "-quality 90 -sample 4x1")).empty());
  EXPECT_TRUE(Analyse(pt::cjpeg(odd, "-quality 90 -sample 1x4")).empty());
  // Keeps the first third, so the stream has a valid beginning but ends too early. The junk buffer
  // covers the other case, data that does not begin with a JPEG marker at all.
  Bytes cut(src.begin(), src.begin() + src.size() / 3);
  EXPECT_TRUE(Analyse(cut).empty());
  Bytes junk(500, 0x5A);
  EXPECT_TRUE(Analyse(junk).empty());

  // Three different nulls: a valid address holding a null buffer, no address for the buffer, and
  // no source. Each has to return 0, the first one even though the growable flag is set.
  uint8_t* none = nullptr;
  EXPECT_EQ(0, _ZvJpegAnalyzer(0, src.data(), static_cast<int32_t>(src.size()), 0, &none, 100, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(0, _ZvJpegAnalyzer(0, src.data(), static_cast<int32_t>(src.size()), 0, nullptr, 100, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(0, _ZvJpegAnalyzer(0, nullptr, 100, 0, &none, 100, 1, 0, 0, 0, nullptr));
}

TEST(Requant, FourComponentSourcesSequentialAndProgressive) {
  const pt::Image rgb = pt::synthetic(120, 88, 3, 8);
  Bytes ppm;
  // A binary PPM is this text header followed directly by the RGB bytes, so the 120 and 88 here
  // must stay equal to the size of the synthetic image above.
  const std::string head = "P6\n120 88\n255\n";
  ppm.assign(head.begin(), head.end());
  ppm.insert(ppm.end(), rgb.px.begin(), rgb.px.end());
  // The second pass makes the CMYK file progressive. Progressive input with three components is
  // refused in the test above, whereas with four components both forms have to be analysed.
  for (const char* extra : {"", "-interlace JPEG"}) {
    SCOPED_TRACE(extra);
    const Bytes src = pt::tool_bytes(
        ppm, "ppm", std::string("convert {in} -colorspace CMYK -quality 95 ") + extra + " {out}", "jpg");
    ASSERT_FALSE(src.empty());
    const Bytes out = Analyse(src);
    ASSERT_FALSE(out.empty());
    ExpectRequantised(src, out);
  }
}

TEST(Requant, FixedBufferGetsTheWholeStreamOrNothing) {
  const pt::Image rgb = pt::synthetic(150, 100, 3, 6);
  const Bytes src = pt::cjpeg(rgb, "-quality 92");
  const Bytes want = Analyse(src);
  ASSERT_FALSE(want.empty());
  const int32_t n = static_cast<int32_t>(want.size());
  // One byte short, an exact fit, and room to spare. The first catches an off-by-one in the
  // capacity check that would let a truncated stream through, the second one that would refuse a
  // buffer that is just large enough.
  for (int32_t cap : {n - 1, n, n + 100}) {
    // The vector is 100 bytes longer than the stream whatever capacity is passed, so a write
    // slightly past cap lands in the 0xEE filler and is seen by the comparisons instead of
    // damaging the heap.
    Bytes fixed(static_cast<size_t>(n) + 100, 0xEE);
    uint8_t* p = fixed.data();
    const int32_t got =
        _ZvJpegAnalyzer(0, src.data(), static_cast<int32_t>(src.size()), 0, &p, cap, 0, 0, 0, 0, nullptr);
    // The memory belongs to the vector, so a call in fixed mode must neither replace nor free it.
    EXPECT_EQ(fixed.data(), p);
    if (cap < n) {
      EXPECT_EQ(0, got) << "nothing copied is a failure";
      EXPECT_EQ(Bytes(fixed.size(), 0xEE), fixed) << "a buffer too small was written";
    } else {
      ASSERT_EQ(n, got);
      EXPECT_EQ(want, Bytes(fixed.begin(), fixed.begin() + n));
      // The filler byte right after the stream must survive, also when the capacity would have
      // allowed writing it.
      EXPECT_EQ(0xEE, fixed[n]);
    }
  }
}

std::string Identify(const Bytes& jpg, const std::string& fmt) {
  // The format is placed between single quotes in a shell command, so it must not contain one
  // itself. The tool prints to standard output, which is redirected into the file that tool_bytes
  // reads back.
  const Bytes b = pt::tool_bytes(jpg, "jpg", "identify -format '" + fmt + "' {in} > {out}", "txt");
  return std::string(b.begin(), b.end());
}

TEST(Requant, SegmentsAndExifCarriedOver) {
  namespace exb = pt::exb;
  const bool le = true;
  exb::TiffIfd ifd0;
  // The make, the model and orientation 6 are read back further down. The two rationals, 300/1 and
  // 144/2, are carried along without being compared.
  ifd0.entries = {exb::tiff_ascii(0x010F, "Pelmcam"), exb::tiff_ascii(0x0110, "Model Nine"),
                  exb::tiff_short(le, 0x0112, 6), exb::tiff_rational(le, 0x011A, 300, 1),
                  exb::tiff_rational(le, 0x011B, 144, 2)};
  const Bytes app1 = exb::exif_app1(exb::build_tiff(le, {ifd0}).bytes);
  const std::string note = "pelm test segment";
  const Bytes app9 = exb::jpeg_segment(0xE9, Bytes(note.begin(), note.end()));
  const pt::Image rgb = pt::synthetic(128, 96, 3, 12);
  const Bytes src = exb::jpeg_with(pt::cjpeg(rgb, "-quality 94"), {app1, app9});

  // Through files, with the exported call; the source is read from disk.
  const std::string in = pt::tmp_path("requant_src.jpg"), out = pt::tmp_path("requant_out.jpg");
  ASSERT_TRUE(pt::write_file(in, src));
  // Removes what an earlier run may have left, so that the read below cannot succeed on an old
  // file.
  std::remove(out.c_str());
  const int32_t n = ZvJpegAnalyzer(in.c_str(), out.c_str(), 0, 0, PELM_LEVEL_DEFAULT);
  ASSERT_GT(n, 0);
  Bytes got;
  ASSERT_TRUE(pt::read_file(out, &got));
  EXPECT_EQ(static_cast<size_t>(n), got.size());
  ExpectRequantised(src, got);
  EXPECT_EQ("Pelmcam|Model Nine|6", Identify(got, "%[EXIF:Make]|%[EXIF:Model]|%[EXIF:Orientation]"));
  bool app9Kept = false;
  // A segment's length field counts its own two bytes, so the 17 characters of the note give 19.
  // The payload starts four bytes after the segment's offset, behind the marker and the length.
  for (const pt::JpegSegment& s : pt::jpeg_segments(got))
    if (s.marker == 0xE9 && s.length == note.size() + 2 &&
        std::memcmp(&got[s.offset + 4], note.data(), note.size()) == 0)
      app9Kept = true;
  EXPECT_TRUE(app9Kept);

  // A source that cannot be read leaves no destination behind.
  std::remove(out.c_str());
  EXPECT_EQ(0, ZvJpegAnalyzer(pt::tmp_path("requant_missing.jpg").c_str(), out.c_str(), 0, 0, PELM_LEVEL_DEFAULT));
  FILE* f = std::fopen(out.c_str(), "rb");
  EXPECT_EQ(nullptr, f);
  if (f) std::fclose(f);
  // The source is 128x96, so a width of 64 is a request to shrink and is refused in the file form
  // as well.
  EXPECT_EQ(0, ZvJpegAnalyzer(in.c_str(), out.c_str(), 64, 96, PELM_LEVEL_DEFAULT));
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// A large source (read whole); its many segments are replayed from the
// decoder's copies while the source is still held.
TEST(Requant, LargeSourceKeepsItsSegments) {
  namespace exb = pt::exb;
  std::vector<Bytes> pads;
  // Each payload is filled with its own index, which lets the check at the end verify the order as
  // well as the number. With 4 bytes of marker and length, the 72 segments come to 72 * 60004 =
  // 4320288 bytes.
  for (int i = 0; i < 72; i++) pads.push_back(exb::jpeg_segment(0xEA, Bytes(60000, static_cast<uint8_t>(i))));
  const pt::Image rgb = pt::synthetic(64, 48, 3, 14);
  const Bytes src = exb::jpeg_with(pt::cjpeg(rgb, "-quality 95 -sample 2x2"), pads);
  // Guards the premise of the test: if the segments were made smaller, the source might no longer
  // pass 4194304 bytes and the case would be missed unnoticed.
  ASSERT_GT(src.size(), 4u << 20);
  const std::string in = pt::tmp_path("requant_big.jpg");
  ASSERT_TRUE(pt::write_file(in, src));
  uint8_t* buf = static_cast<uint8_t*>(malloc(16));
  // A first argument of 1 makes the source a path, and its length is passed as 0; the calls on
  // memory pass 0 and the real length.
  const int32_t n = _ZvJpegAnalyzer(1, in.c_str(), 0, 0, &buf, 16, 1, 0, 0, 0, nullptr);
  std::remove(in.c_str());
  ASSERT_GT(n, 0);
  const Bytes out(buf, buf + n);
  free(buf);
  ExpectRequantised(src, out);
  // Serves both as the count and as the index expected next. A segment counts only if its first
  // payload byte equals the number kept so far, so a lost or swapped segment stops the count and
  // 72 is reached only with all of them in order.
  int kept = 0;
  for (const pt::JpegSegment& s : pt::jpeg_segments(out))
    if (s.marker == 0xEA && s.length == 60002 && out[s.offset + 4] == static_cast<uint8_t>(kept)) kept++;
  EXPECT_EQ(72, kept);
}

// The queue's stream, decoded by libjpeg, is close to the RGBA it was made of.
TEST(CompressQueuePeer, StreamDecodesCloseToTheSource) {
  // Smooth content: the synthetic pictures' noise keeps even cjpeg low.
  pt::Image rgb;
  rgb.w = 181;
  rgb.h = 97;
  rgb.px.resize(static_cast<size_t>(rgb.w) * rgb.h * 3);
  for (int y = 0; y < rgb.h; y++)
    for (int x = 0; x < rgb.w; x++) {
      uint8_t* p = rgb.at(x, y);
      p[0] = static_cast<uint8_t>(x * 255 / rgb.w);
      p[1] = static_cast<uint8_t>(y * 255 / rgb.h);
      // A disc of radius 30 (900 = 30 * 30) around (90, 48), 220 inside and 40 outside, gives the
      // otherwise smooth picture one sharp edge.
      p[2] = static_cast<uint8_t>((x - 90) * (x - 90) + (y - 48) * (y - 48) < 900 ? 220 : 40);
    }
  // The size includes 28 bytes of padding per row, matching the stride of 181 * 4 + 28 = 752
  // below. An encoder that ignored the stride would shift each row further and miss the PSNR
  // bound.
  Bytes rgba(static_cast<size_t>(rgb.w) * rgb.h * 4 + 4 * 7 * rgb.h);
  const int32_t stride = rgb.w * 4 + 28;  // rows padded
  for (int y = 0; y < rgb.h; y++)
    for (int x = 0; x < rgb.w; x++) {
      memcpy(&rgba[static_cast<size_t>(y) * stride + 4 * x], rgb.at(x, y), 3);
      // Alpha is zero throughout, while the comparison uses the colours alone, so the encoder must
      // not let alpha affect them.
      rgba[static_cast<size_t>(y) * stride + 4 * x + 3] = 0;
    }
  uint8_t* buf = nullptr;
  int32_t size = 0;
  // Begins with a null buffer and size 0, so the call has to allocate the stream itself; the
  // caller releases it with free.
  ASSERT_EQ(1u, compressToJPEG(rgba.data(), rgb.w, rgb.h, stride, &buf, &size, 0, 1, nullptr));
  Bytes jpg(buf, buf + size);
  free(buf);
  pt::Image dec;
  ASSERT_TRUE(pt::ref_decode(jpg, &dec));
  ASSERT_EQ(rgb.w, dec.w);
  ASSERT_EQ(rgb.h, dec.h);
  EXPECT_GT(pt::psnr(rgb.px.data(), dec.px.data(), rgb.px.size()), 28.0);

  // This form is given an existing block, with its capacity in size. Both are passed by address
  // and read again afterwards, since size then holds the stream's length.
  buf = static_cast<uint8_t*>(malloc(4096));
  size = 4096;
  ASSERT_GT(_compressToJPEG(rgba.data(), rgb.w, rgb.h, stride, &buf, &size, 90), 0);
  jpg.assign(buf, buf + size);
  free(buf);
  ASSERT_TRUE(pt::ref_decode(jpg, &dec));
  EXPECT_GT(pt::psnr(rgb.px.data(), dec.px.data(), rgb.px.size()), 30.0);
}

}  // namespace
