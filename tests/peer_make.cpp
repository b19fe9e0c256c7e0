// One-call re-compression checked by the peers: cjpeg and Pillow write the
// sources, libjpeg decodes every output (without a warning) and compares it
// with the source's decode; output never larger than the source unless it
// equals it byte for byte; coefficient road lossless at the source's tables;
// geometry, fixed-quality tables, targets, EXIF turns and the destinations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pelm_make.h"
#include "support/peer.h"
#include "support/peer_enc.h"

namespace {

using pt::Bytes;
using pt::Image;

// A corpus photograph (or a bundled sample) saved by cjpeg with `args`.
Bytes CjpegOf(const Image& im, const std::string& args, const std::string& name) {
  // The files stay at tmp_path(name) after the call. Some tests pass the path of name + ".jpg"
  // straight to the file entry points, so a changed name here must be changed there too, and a
  // reused name overwrites the earlier files.
  const std::string ppm = pt::tmp_path(name + ".ppm"), jpg = pt::tmp_path(name + ".jpg");
  EXPECT_TRUE(pt::write_ppm(ppm, im));
  // These checks are EXPECT, not ASSERT, because a fatal gtest assertion cannot be used in a
  // function that returns a value. After a failed step the function carries on and may return
  // empty bytes.
  EXPECT_EQ(0, pt::run("cjpeg " + args + " " + ppm + " > " + jpg));
  Bytes out;
  EXPECT_TRUE(pt::read_file(jpg, &out));
  return out;
}

// PSNR in dB over the samples of every channel together, with 255 as the peak. If every sample
// differs by 1, se equals the sample count and the result is 10 * log10(65025), about 48.1 dB.
double Psnr(const Image& a, const Image& b) {
  // Images of different shape, or without samples, score 0.0, so a failed decode falls below every
  // threshold used with this function instead of reading out of range.
  if (a.w != b.w || a.h != b.h || a.c != b.c || a.px.empty()) return 0.0;
  double se = 0;
  for (size_t i = 0; i < a.px.size(); i++) {
    const double d = static_cast<double>(a.px[i]) - b.px[i];
    se += d * d;
  }
  // Identical images would divide by zero below. 99.0 stands in for infinity and passes every
  // threshold.
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * a.px.size() / se);
}

// Decodes and also asserts: any warning is a failure. Some tests call it just for these checks and
// drop the image. The count starts at -1, so a decoder that returns without setting it fails too.
Image Decode(const Bytes& jpg, int comps = 3) {
  Image im;
  int warnings = -1;
  EXPECT_TRUE(pt::enc_strict_decode(jpg, &im, &warnings, comps));
  EXPECT_EQ(0, warnings);
  return im;
}

// Output of the driver from memory into a growable buffer.
Bytes MakeToBuffer(const Bytes& src, PelmOption* opt, int w = 0, int h = 0, int32_t* ret = nullptr) {
  // The starting capacity is smaller than most outputs here, so the call has to enlarge the block.
  // It gets the address of buf and may replace the pointer, which is why the bytes are copied and
  // freed through buf after the call.
  int32_t cap = 1024;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  const int32_t n = _ZvMakePelmJPEG(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 1, w, h, opt);
  // The raw return value is handed over before it is interpreted. Zero or a negative value becomes
  // an empty result, which callers test with empty().
  if (ret) *ret = n;
  Bytes out;
  if (n > 0) out.assign(buf, buf + n);
  std::free(buf);
  return out;
}

// Callers take a fresh set before each run, since the driver can write results such as fitWidth
// back into the structure and a setting from an earlier step would otherwise carry over.
PelmOption Default() {
  PelmOption o;
  initPelmOption(&o, PELM_PRESET_RDO);
  return o;
}

// SOF0's quantisation tables in natural order, from libjpeg's header read.
bool Header(const Bytes& jpg, pt::RefHeader* h) { return pt::ref_read_header(jpg, h); }

// Default options over the corpus (reduced, to keep the run short), saved
// by cjpeg at q95 and q75 and by Pillow: never larger than the source, the
// source byte for byte when re-encoding did not help, every output clean.
TEST(Make, DefaultNeverLargerAndDecodesClean) {
  // Each of the 24 images gives two cjpeg files and one Pillow file, 72 sources in total. Indices
  // 0 to 47 alternate q95 and q75, and 48 to 71 are Pillow's, which tells what a failing trace
  // index refers to.
  std::vector<std::string> pillowIn;
  std::vector<Bytes> sources;
  for (int i = 1; i <= 24; i++) {
    char name[32];
    snprintf(name, sizeof name, "kodak/kodim%02d.png", i);
    const Image im = pt::load_corpus(name, 256, 171);
    for (const char* q : {"-quality 95", "-quality 75"})
      sources.push_back(CjpegOf(im, q, "sweep" + std::to_string(sources.size())));
    pillowIn.push_back(pt::tmp_path("sweep_pil" + std::to_string(i) + ".ppm"));
    ASSERT_TRUE(pt::write_ppm(pillowIn.back(), im));
  }
  // One Python process converts the whole list, so the interpreter starts once and not 24 times.
  // Each output name is the PPM's name with ".jpg" added, as the reading loop below expects.
  std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                    "[Image.open(p).save(p + '.jpg', quality=90) for p in sys.argv[1:]]\"";
  for (const std::string& p : pillowIn) cmd += " " + p;
  ASSERT_EQ(0, pt::run(cmd));
  for (const std::string& p : pillowIn) {
    Bytes b;
    ASSERT_TRUE(pt::read_file(p + ".jpg", &b));
    sources.push_back(b);
  }
  int smaller = 0;
  for (size_t i = 0; i < sources.size(); i++) {
    SCOPED_TRACE(i);
    const Bytes& src = sources[i];
    PelmOption o = Default();
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    ASSERT_LE(out.size(), src.size());
    // Equal size is accepted solely as the untouched source. A re-encoded file that happened to
    // have the same length would differ in its bytes and fail here. An unchanged file needs no
    // decode, so the loop moves on.
    if (out.size() == src.size()) {
      EXPECT_EQ(out, src);
      continue;
    }
    smaller++;
    EXPECT_GT(Psnr(Decode(src), Decode(out)), 30.0);
  }
  // The q95 files always shrink.
  EXPECT_GE(smaller, 24);
}

// With the source's own tables and no rate-distortion step, dequantising and quantising again
// gives back the same integers: level 7 at step 3 is 21, and 21 / 3 is 7. The decodes must
// therefore match exactly, at each sampling layout, and no PSNR margin is allowed.
TEST(Make, SourceTablesKeepCoefficientsLossless) {
  const Image im = pt::load_corpus("kodak/kodim05.png", 256, 192);
  for (const char* args : {"-quality 90", "-quality 90 -sample 2x1", "-quality 90 -sample 1x2",
                           "-quality 90 -sample 1x1", "-quality 90 -grayscale"}) {
    SCOPED_TRACE(args);
    const Bytes src = CjpegOf(im, args, "lossless");
    pt::RefHeader h;
    ASSERT_TRUE(Header(src, &h));
    PelmOption o = Default();
    // The optimisation may change coefficients to save bits, which would break the exact
    // comparison below.
    o.useRdo = 0;
    o.fixedTables = 1;
    for (int k = 0; k < 64; k++) {
      o.lumaTable[k] = h.comps[0].quant[k];
      // A grey source has a single component, so comps[1] would be out of range. The luma table
      // fills the chroma slot to leave no entry unset.
      o.chromaTable[k] = h.comps.size() > 1 ? h.comps[1].quant[k] : h.comps[0].quant[k];
    }
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    // Grey files are decoded to one channel, so the stored samples are compared directly and not
    // after an expansion to RGB.
    const int c = h.components == 1 ? 1 : 3;
    const Image a = Decode(src, c), b = Decode(out, c);
    EXPECT_EQ(a.px, b.px);
  }
}

TEST(Make, GeometryReadBack) {
  const Image im = pt::load_corpus("kodak/kodim08.png", 1600, 1200);
  const Bytes src = CjpegOf(im, "-quality 85", "geom");
  // Requested box, resize mode and expected size. A zero side is left free, the aspect ratio is
  // kept and nothing is enlarged. For 500x500 the smaller ratio is 500/1600 = 0.3125, giving
  // 500x375; for 800x400 it is 400/1200, giving 1600/3 = 533 by 400.
  struct Case {
    int w, h, mode, ew, eh;
  } cases[] = {{400, 0, 0, 400, 300}, {0, 300, 0, 400, 300}, {400, 1600, 0, 400, 300}, {0, 0, 0, 1600, 1200},
               {3200, 2400, 0, 1600, 1200}, {1600, 1200, 0, 1600, 1200}, {500, 500, 0, 500, 375},
               {800, 400, 3, 533, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    PelmOption o = Default();
    o.resizeMode = static_cast<uint32_t>(c.mode);
    const Bytes out = MakeToBuffer(src, &o, c.w, c.h);
    ASSERT_FALSE(out.empty());
    pt::RefHeader h;
    ASSERT_TRUE(Header(out, &h));
    EXPECT_EQ(c.ew, h.width);
    EXPECT_EQ(c.eh, h.height);
  }
}

// The reference is cjpeg's own file at the same quality, so the expected tables come from libjpeg
// and not from constants kept here. The source is q95, above every quality asked for, so each run
// has to requantise.
TEST(Make, FixedQualityTablesEqualCjpeg) {
  const Image im = pt::load_corpus("kodak/kodim10.png", 256, 192);
  const Bytes src = CjpegOf(im, "-quality 95", "fixedsrc");
  for (int q : {30, 50, 75, 90}) {
    SCOPED_TRACE(q);
    const Bytes ref = CjpegOf(im, "-quality " + std::to_string(q), "fixedref");
    PelmOption o = Default();
    o.quality = q;
    o.useRdo = 0;
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    pt::RefHeader a, b;
    ASSERT_TRUE(Header(out, &a));
    ASSERT_TRUE(Header(ref, &b));
    for (int k = 0; k < 64; k++) {
      // Both the luma and the chroma table are compared in full, and the index k in the message
      // names the differing position.
      EXPECT_EQ(b.comps[0].quant[k], a.comps[0].quant[k]) << k;
      EXPECT_EQ(b.comps[1].quant[k], a.comps[1].quant[k]) << k;
    }
    // The image is not needed; the call checks that the output decodes without a warning.
    Decode(out);
  }
}

}  // namespace

namespace {

const char* kPython = "/usr/bin/python3";

// Pillow writes the PPM as JPEGs with EXIF orientations 1..8
// (<stem>_<o>.jpg) and the upright images (exif_transpose of its own
// decodes) as PPMs (<stem>_<o>.ppm), in one run.
bool PillowOriented(const std::string& ppm, const std::string& sub, const std::string& stem) {
  const std::string script = pt::tmp_path("orient.py");
  // The script takes the PPM, the subsampling and the stem as arguments. The JPEG pixels are
  // stored unturned and merely tagged. The upright PPM is made from the decoded JPEG, so the
  // reference already includes the source's coding loss. The second tag, 0x010F, gives the EXIF
  // block an entry besides the orientation.
  const std::string text =
      "import sys\nfrom PIL import Image, ImageOps\n"
      "im = Image.open(sys.argv[1]).convert('RGB')\n"
      "for o in range(1, 9):\n"
      "  ex = Image.Exif(); ex[0x0112] = o; ex[0x010F] = 'Cam'\n"
      "  j = '%s_%d.jpg' % (sys.argv[3], o)\n"
      "  im.save(j, quality=92, subsampling=sys.argv[2], exif=ex.tobytes())\n"
      "  ImageOps.exif_transpose(Image.open(j)).convert('RGB').save('%s_%d.ppm' % (sys.argv[3], o))\n";
  if (!pt::write_file(script, text.data(), text.size())) return false;
  return pt::run(std::string(kPython) + " " + script + " " + ppm + " " + sub + " " + stem) == 0;
}

// EXIF orientation of each file as Pillow reads it (0 without one).
std::vector<int> PillowOrientations(const std::vector<std::string>& paths) {
  const std::string out = pt::tmp_path("orient.txt");
  std::string cmd = std::string(kPython) +
                    " -c \"import sys; from PIL import Image; [print(Image.open(p).getexif().get(0x0112, 0)) for p in sys.argv[1:]]\"";
  for (const std::string& p : paths) cmd += " " + p;
  std::vector<int> r;
  // A failed run returns an empty list, so the caller must compare the length with the number of
  // paths before it trusts the values.
  if (pt::run(cmd + " > " + out) != 0) return r;
  Bytes b;
  pt::read_file(out, &b);
  std::string t(b.begin(), b.end());
  size_t at = 0;
  // Reads one number per line. For "1\n0\n" it takes 1, moves to index 2, takes 0 and stops at the
  // end. If the last line has no newline, find gives npos, substr takes the rest of the text and
  // the loop breaks.
  while (at < t.size()) {
    const size_t nl = t.find('\n', at);
    r.push_back(std::atoi(t.substr(at, nl - at).c_str()));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return r;
}

TEST(Make, ExifOrientationEqualsPillowTranspose) {
  // Odd sizes: flipping moves the last half-covered chroma column or row
  // to the other edge, which a turn of the upsampled image does not.
  struct Case {
    // The PSNR floor belongs to the case: the odd size, with its half-covered chroma samples on
    // both edges, is held to 30 dB and the even sizes to 36 dB.
    int w, h;
    const char* sub;
    double psnr;
  } cases[] = {{204, 142, "4:2:0", 36.0}, {204, 142, "4:2:2", 36.0}, {203, 141, "4:2:0", 30.0}};
  std::vector<std::string> outputs;
  // Counts across the three cases, so the 24 outputs keep separate names until Pillow reads them
  // together at the end. The orient_<o> source files, in contrast, are overwritten by each case.
  int n = 0;
  for (const Case& k : cases) {
    const Image im = pt::load_corpus("kodak/kodim04.png", k.w, k.h);
    const std::string ppm = pt::tmp_path("orient_src.ppm"), stem = pt::tmp_path("orient");
    ASSERT_TRUE(pt::write_ppm(ppm, im));
    ASSERT_TRUE(PillowOriented(ppm, k.sub, stem));
    for (int o = 1; o <= 8; o++) {
      SCOPED_TRACE(std::string(k.sub) + " " + std::to_string(k.w) + " orientation " + std::to_string(o));
      Bytes src;
      ASSERT_TRUE(pt::read_file(stem + "_" + std::to_string(o) + ".jpg", &src));
      Image want;
      ASSERT_TRUE(pt::read_ppm(stem + "_" + std::to_string(o) + ".ppm", &want));
      PelmOption opt = Default();
      // This value makes the driver follow the source's EXIF orientation, which is why one setting
      // is expected to match all eight of Pillow's transposed images. Quality 100 without the
      // optimisation keeps the coding loss small enough for the floors above.
      opt.rotation = 8;
      opt.quality = 100;
      opt.useRdo = 0;
      const Bytes out = MakeToBuffer(src, &opt);
      ASSERT_FALSE(out.empty());
      const Image got = Decode(out);
      // Orientations 5 to 8 swap the sides, so a 204x142 source has to come out as 142x204.
      // Checking the size first separates a wrong turn from poor pixels.
      ASSERT_EQ(want.w, got.w);
      ASSERT_EQ(want.h, got.h);
      EXPECT_GT(Psnr(want, got), k.psnr);
      outputs.push_back(pt::tmp_path("orient_out" + std::to_string(n++) + ".jpg"));
      pt::write_file(outputs.back(), out);
    }
  }
  // The replayed EXIF says the pixels are upright.
  const std::vector<int> left = PillowOrientations(outputs);
  // Without this check an empty list from a failed Pillow run would skip the loop below and the
  // test would pass.
  ASSERT_EQ(outputs.size(), left.size());
  for (int v : left) EXPECT_TRUE(v == 1 || v == 0) << v;
}

// A quarter turn swaps the axes of the chroma subsampling as well as the sides of the image:
// 250x170 with luma factors 2x1 must become 170x250 with 1x2.
TEST(Make, RotationOptionTurnsAndSwapsSampling) {
  const Image im = pt::load_corpus("kodak/kodim07.png", 250, 170);
  const Bytes src = CjpegOf(im, "-quality 90 -sample 2x1", "rot422");
  const Image upright = Decode(src);
  PelmOption opt = Default();
  opt.rotation = 1;  // a quarter turn clockwise
  opt.quality = 100;
  const Bytes out = MakeToBuffer(src, &opt);
  pt::RefHeader h;
  ASSERT_TRUE(Header(out, &h));
  EXPECT_EQ(170, h.width);
  EXPECT_EQ(250, h.height);
  EXPECT_EQ(1, h.comps[0].h);
  EXPECT_EQ(2, h.comps[0].v);
  const Image got = Decode(out);
  Image want;
  want.w = upright.h;
  want.h = upright.w;
  want.px.resize(upright.px.size());
  // A clockwise quarter turn brings column y of the source, read from bottom to top, into row y of
  // the result. Output (0, 0) therefore comes from source (0, 169), and source (0, 0) lands in the
  // top right corner at (169, 0).
  for (int y = 0; y < want.h; y++)
    for (int x = 0; x < want.w; x++) memcpy(want.at(x, y), upright.at(y, upright.h - 1 - x), 3);
  EXPECT_GT(Psnr(want, got), 36.0);
}

TEST(Make, CoeffEntryEqualsDefaultEntry) {
  const Image im = pt::load_corpus("kodak/kodim12.png", 320, 240);
  const Bytes src = CjpegOf(im, "-quality 95", "coeffsrc");
  // The input path is the file that CjpegOf has just left in the temporary directory, so the name
  // must stay "coeffsrc".
  const std::string in = pt::tmp_path("coeffsrc.jpg"), a = pt::tmp_path("coef_a.jpg"), b = pt::tmp_path("coef_b.jpg");
  const int32_t na = ZvMakePelmJPEG(in.c_str(), a.c_str(), 0, 0, PELM_LEVEL_DEFAULT);
  const int32_t nb = ZvMakePelmJPEG_Coeff(in.c_str(), b.c_str(), 0, 0, PELM_LEVEL_DEFAULT);
  ASSERT_GT(na, 0);
  EXPECT_EQ(na, nb);
  Bytes x, y;
  pt::read_file(a, &x);
  pt::read_file(b, &y);
  EXPECT_EQ(x, y);
  // The return value of the entry points is the number of bytes written, so it must agree with the
  // size of the file on disk.
  EXPECT_EQ(static_cast<size_t>(na), x.size());
  EXPECT_LT(x.size(), src.size());
  // The same from memory into a file, and into buffers.
  const std::string c = pt::tmp_path("coef_c.jpg");
  EXPECT_EQ(na, ZvMakePelmJPEGBufToFile(src.data(), static_cast<int32_t>(src.size()), c.c_str(), 0, 0,
                                        PELM_LEVEL_DEFAULT));
  Bytes z;
  pt::read_file(c, &z);
  EXPECT_EQ(x, z);
  // Sixteen bytes cannot hold a JPEG, so the call must replace the block through the pointer's
  // address. The caller owns whatever block grow points to afterwards and frees it.
  uint8_t* grow = static_cast<uint8_t*>(std::malloc(16));
  EXPECT_EQ(na, ZvMakePelmJPEGtoBuffer(in.c_str(), &grow, 16, 0, 0, PELM_LEVEL_DEFAULT));
  EXPECT_EQ(0, memcmp(grow, x.data(), x.size()));
  std::free(grow);
}

TEST(Make, FixedBufferTooSmallIsUntouched) {
  const Image im = pt::load_corpus("kodak/kodim15.png", 256, 192);
  const Bytes src = CjpegOf(im, "-quality 95", "canary");
  // The allocation is larger than the output can be, and every byte holds a marker. A write past
  // the stated capacity stays inside the vector, where the scans below find it.
  std::vector<uint8_t> buf(src.size() + 64, 0xA5);
  // Just 100 bytes are declared, although the vector holds far more. A buffer that is too small
  // returns the size needed and not 0, so the caller can allocate and try again.
  const int32_t need = ZvMakePelmJPEGBufToBuf(src.data(), static_cast<int32_t>(src.size()), buf.data(), 100, 0, 0,
                                              PELM_LEVEL_DEFAULT);
  EXPECT_GT(need, 100);
  for (uint8_t v : buf) ASSERT_EQ(0xA5, v);
  // With room: the bytes, and nothing past them.
  const int32_t n = ZvMakePelmJPEGBufToBuf(src.data(), static_cast<int32_t>(src.size()), buf.data(), need, 0, 0,
                                           PELM_LEVEL_DEFAULT);
  EXPECT_EQ(need, n);
  for (size_t i = static_cast<size_t>(n); i < buf.size(); i++) ASSERT_EQ(0xA5, buf[i]);
  Decode(Bytes(buf.begin(), buf.begin() + n));
}

TEST(Make, RecompressOntoItselfKeepsSource) {
  const Image im = pt::load_corpus("kodak/kodim19.png", 256, 384);
  const Bytes src = CjpegOf(im, "-quality 95", "self");
  const std::string path = pt::tmp_path("self_inplace.jpg"), link = pt::tmp_path("self_link.jpg");
  ASSERT_TRUE(pt::write_file(path, src));
  // An unusual mode makes the later check meaningful: a replacement file created with default
  // permissions would not show 0640.
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  // Source and destination are the same path, so the source must be read completely before the
  // destination is replaced. Opening the output for writing first would destroy the input.
  const int32_t n = ZvMakePelmJPEG(path.c_str(), path.c_str(), 0, 0, PELM_LEVEL_DEFAULT);
  ASSERT_GT(n, 0);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777u);
  Bytes now;
  pt::read_file(path, &now);
  EXPECT_EQ(static_cast<size_t>(n), now.size());
  EXPECT_GT(Psnr(Decode(src), Decode(now)), 30.0);
  // A marked file written unchanged onto itself stays whole.
  EXPECT_EQ(n, ZvMakePelmJPEG(path.c_str(), path.c_str(), 0, 0, PELM_LEVEL_DEFAULT));
  Bytes again;
  pt::read_file(path, &again);
  EXPECT_EQ(now, again);
  // A destination that is a symbolic link is replaced, its target untouched.
  const std::string target = pt::tmp_path("self_target.jpg");
  // Three known bytes are enough to show a write that followed the link, since the JPEG would have
  // replaced them.
  ASSERT_TRUE(pt::write_file(target, Bytes{1, 2, 3}));
  // symlink fails if the name already exists, so a link left by an earlier run is removed first.
  // The result is ignored because a missing link is fine.
  unlink(link.c_str());
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  const std::string in = pt::tmp_path("self.jpg");
  ASSERT_GT(ZvMakePelmJPEG(in.c_str(), link.c_str(), 0, 0, PELM_LEVEL_DEFAULT), 0);
  Bytes t;
  pt::read_file(target, &t);
  EXPECT_EQ((Bytes{1, 2, 3}), t);
}

TEST(Make, PassThroughRules) {
  const Image im = pt::load_corpus("kodak/kodim20.png", 256, 192);
  // Marked: our own output is written unchanged unless asked to re-encode.
  const Bytes src = CjpegOf(im, "-quality 95", "marked");
  PelmOption o = Default();
  const Bytes once = MakeToBuffer(src, &o);
  o = Default();
  EXPECT_EQ(once, MakeToBuffer(once, &o));
  o = Default();
  // Forcing alone could still end with the same bytes. Quality 60 asks for coarser tables as well,
  // so a real second encode must differ from the first output.
  o.forceReencode = 1;
  o.quality = 60;
  const Bytes forced = MakeToBuffer(once, &o);
  EXPECT_NE(once, forced);
  // Low quality: written unchanged, re-encoded when a target is set or the
  // image is shrunk.
  const Bytes low = CjpegOf(im, "-quality 40", "low");
  o = Default();
  EXPECT_EQ(low, MakeToBuffer(low, &o));
  o = Default();
  // Three quarters of the source's size lies below what passing it through would give, so
  // returning the low-quality file unchanged cannot meet the target.
  o.targetSize = static_cast<int32_t>(low.size() * 3 / 4);
  const Bytes sized = MakeToBuffer(low, &o);
  EXPECT_NE(low, sized);
  EXPECT_LE(sized.size(), low.size());
  o = Default();
  // A width of 128 with a free height halves the 256x192 image, so 96 rows are expected.
  const Bytes small = MakeToBuffer(low, &o, 128, 0);
  pt::RefHeader h;
  ASSERT_TRUE(Header(small, &h));
  EXPECT_EQ(128, h.width);
  EXPECT_EQ(96, h.height);
}

TEST(Make, PsnrAndSizeTargets) {
  const Image im = pt::load_corpus("kodak/kodim21.png", 384, 256);
  const Bytes src = CjpegOf(im, "-quality 95", "targets");
  const Image ref = Decode(src);
  for (double p : {36.0, 40.0}) {
    SCOPED_TRACE(p);
    PelmOption o = Default();
    o.targetPsnr = p;
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    // The search may miss the requested PSNR by up to 2 dB: a target of 36 must measure above 34,
    // and one of 40 above 38.
    EXPECT_GT(Psnr(ref, Decode(out)), p - 2.0);
  }
  for (double frac : {0.6, 0.4}) {
    SCOPED_TRACE(frac);
    PelmOption o = Default();
    o.targetSize = static_cast<int32_t>(src.size() * frac);
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    // Sizes may overshoot by a tenth. For a source of 100000 bytes and a fraction of 0.6 the
    // target is 60000 and the limit 66000.
    EXPECT_LE(out.size(), src.size() * frac * 1.1);
    Decode(out);
  }
  // A rate target (percent of the source tables' rate): a lower one gives
  // a smaller file.
  size_t last = src.size() + 1;
  for (double rate : {80.0, 40.0}) {
    SCOPED_TRACE(rate);
    PelmOption o = Default();
    o.targetBpp = rate;
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size(), last);
    last = out.size();
    Decode(out);
  }
  // Maximum bytes with the fit report: met, or the report names the size.
  PelmOption o = Default();
  o.maxBytes = static_cast<int32_t>(src.size() / 3);
  o.fitEnabled = 1;
  const Bytes out = MakeToBuffer(src, &o);
  ASSERT_FALSE(out.empty());
  // The driver does not shrink the image to meet the limit; it writes the dimensions it encoded
  // into the options. Both outcomes are valid, so the report is checked when the limit was missed.
  if (out.size() > static_cast<size_t>(o.maxBytes)) {
    EXPECT_EQ(384, o.fitWidth);
    EXPECT_EQ(256, o.fitHeight);
  }
}

TEST(Make, ConvertFitsMaximumBytes) {
  const Image im = pt::load_corpus("kodak/kodim22.png", 768, 512);
  const Bytes src = CjpegOf(im, "-quality 95", "fit");
  PelmOption o = Default();
  o.maxBytes = 6000;
  o.fitEnabled = 1;
  o.quality = 80;  // fixed tables: only shrinking can meet the limit
  int32_t cap = 64;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  // Unlike the driver call above, this entry may encode again at smaller dimensions until the
  // result fits, so the limit is a hard requirement below.
  const int32_t n = convertPelmJPEG(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 0, 0, &o);
  ASSERT_GT(n, 0);
  EXPECT_LE(n, 6000);
  const Image got = Decode(Bytes(buf, buf + n));
  EXPECT_LT(got.w, 768);
  // The source ratio is 768/512 = 1.5. The tolerance covers rounding both sides to whole pixels.
  EXPECT_NEAR(static_cast<double>(got.w) / got.h, 1.5, 0.05);
  std::free(buf);
  // No limit: one call, the same as the driver.
  PelmOption d = Default();
  buf = static_cast<uint8_t*>(std::malloc(cap));
  // Null options must act like the default preset. The two results are compared by length alone,
  // and the driver's run with explicit defaults gives the expected value.
  EXPECT_EQ(static_cast<int32_t>(MakeToBuffer(src, &d).size()),
            convertPelmJPEG(0, src.data(), static_cast<int32_t>(src.size()), 0, &buf, cap, 0, 0, nullptr));
  std::free(buf);
}

TEST(Make, OtherSources) {
  const Image im = pt::load_corpus("kodak/kodim23.png", 200, 150);
  const std::string ppm = pt::tmp_path("other.ppm");
  ASSERT_TRUE(pt::write_ppm(ppm, im));
  // Progressive and restart-marked JPEGs.
  for (const char* args : {"-quality 92 -progressive", "-quality 92 -restart 1", "-quality 92 -sample 4x1,1x1,1x1",
                           "-quality 92 -sample 1x4,1x1,1x1 -progressive"}) {
    SCOPED_TRACE(args);
    const Bytes src = CjpegOf(im, args, "prog");
    PelmOption o = Default();
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out.size(), src.size());
    EXPECT_GT(Psnr(Decode(src), Decode(out)), 30.0);
  }
  // PNG and BMP: unchanged by default (no tables to compare), converted
  // when shrunk.
  const std::string png = pt::tmp_path("other.png"), bmp = pt::tmp_path("other.bmp");
  // The bmp3: prefix fixes the BMP variant, which the file extension alone would leave to the
  // tool.
  ASSERT_EQ(0, pt::run("/usr/bin/convert " + ppm + " " + png + " && /usr/bin/convert " + ppm + " bmp3:" + bmp));
  for (const std::string& path : {png, bmp}) {
    SCOPED_TRACE(path);
    Bytes src;
    ASSERT_TRUE(pt::read_file(path, &src));
    PelmOption o = Default();
    // The output here is still a PNG or BMP and not a JPEG, so it is compared as bytes and never
    // passed to Decode.
    EXPECT_EQ(src, MakeToBuffer(src, &o));
    o = Default();
    const Bytes out = MakeToBuffer(src, &o, 100, 0);
    ASSERT_FALSE(out.empty());
    const Image got = Decode(out);
    EXPECT_EQ(100, got.w);
    EXPECT_EQ(75, got.h);
    Image small;
    const std::string sm = pt::tmp_path("other_small.ppm");
    // The exclamation mark forces exactly 100x75. Without it the tool would treat the numbers as a
    // box and could round a side differently.
    ASSERT_EQ(0, pt::run("/usr/bin/convert " + ppm + " -resize 100x75! " + sm));
    ASSERT_TRUE(pt::read_ppm(sm, &small));
    // The two programs need not use the same resampling filter, and one image has also been
    // through JPEG, so the floor is lower than in the other tests.
    EXPECT_GT(Psnr(small, got), 24.0);
  }
}

TEST(Make, AdobeLayoutsDecodeAsSource) {
  const Image im = pt::load_corpus("kodak/kodim17.png", 160, 120);
  // RGB-coded (transform 0), 4:4:4 and subsampled.
  for (const char* args : {"-quality 90 -rgb", "-quality 90 -rgb -sample 2x2,1x1,1x1"}) {
    SCOPED_TRACE(args);
    const Bytes src = CjpegOf(im, args, "rgbsrc");
    // Rotation 0 keeps the coefficients in their stored colour coding, while the half turn goes
    // through decoded planes. The Adobe marker expected below depends on which of the two was
    // taken.
    for (int rotation : {0, 2}) {
      PelmOption o = Default();
      o.rotation = static_cast<uint32_t>(rotation);
      o.quality = 95;
      const Bytes out = MakeToBuffer(src, &o);
      ASSERT_FALSE(out.empty());
      pt::RefHeader h;
      ASSERT_TRUE(Header(out, &h));
      // Coefficients keep the RGB coding; decoded planes are YCbCr.
      if (rotation == 0) {
        EXPECT_EQ(1, h.saw_adobe);
        EXPECT_EQ(0, h.adobe_transform);
      } else {
        EXPECT_TRUE(!h.saw_adobe || h.adobe_transform == 1);
      }
      Image want = Decode(src);
      if (rotation == 2) {
        // The turn writes into a copy, because each pixel is read from the mirrored position and
        // an in-place loop would read pixels it had already overwritten in the second half.
        Image t = want;
        for (int y = 0; y < want.h; y++)
          for (int x = 0; x < want.w; x++) memcpy(t.at(x, y), want.at(want.w - 1 - x, want.h - 1 - y), 3);
        want = t;
      }
      EXPECT_GT(Psnr(want, Decode(out)), 28.0);
    }
  }
  // CMYK (ImageMagick writes Adobe transform 0): coefficients and turned
  // planes decode to the source's CMYK samples.
  const std::string ppm = pt::tmp_path("cmyk.ppm"), cmyk = pt::tmp_path("cmyk.jpg");
  ASSERT_TRUE(pt::write_ppm(ppm, im));
  ASSERT_EQ(0, pt::run("/usr/bin/convert " + ppm + " -colorspace CMYK -quality 92 " + cmyk));
  Bytes src;
  ASSERT_TRUE(pt::read_file(cmyk, &src));
  Image want;
  ASSERT_TRUE(pt::ref_decode(src, &want, 4));
  // The same two roads as for RGB. Comparing the four raw channels keeps a CMYK to RGB conversion
  // from hiding an inverted or swapped plane.
  for (int rotation : {0, 2}) {
    SCOPED_TRACE(rotation);
    PelmOption o = Default();
    o.rotation = static_cast<uint32_t>(rotation);
    o.quality = 95;
    const Bytes out = MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    Image got;
    ASSERT_TRUE(pt::ref_decode(out, &got, 4));
    ASSERT_EQ(want.w, got.w);
    Image w = want;
    w.c = got.c;
    if (rotation == 2)
      for (int y = 0; y < want.h; y++)
        for (int x = 0; x < want.w; x++) memcpy(w.at(x, y), want.at(want.w - 1 - x, want.h - 1 - y), 4);
    EXPECT_GT(Psnr(w, got), 30.0);
  }
}

TEST(Make, BadArgumentsFail) {
  const Image im = pt::load_corpus("kodak/kodim02.png", 64, 48);
  const Bytes src = CjpegOf(im, "-quality 95", "bad");
  PelmOption o = Default();
  int32_t cap = 64;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  const int32_t len = static_cast<int32_t>(src.size());
  // Each of these calls spoils a single argument and leaves the others valid, so a result of 0 can
  // be traced to that argument's check. The options stay at their defaults until baseTableSet is
  // changed.
  EXPECT_EQ(0, _ZvMakePelmJPEG(2, src.data(), len, 0, &buf, cap, 1, 0, 0, &o));
  EXPECT_EQ(0, _ZvMakePelmJPEG(0, src.data(), len, 3, &buf, cap, 1, 0, 0, &o));
  EXPECT_EQ(0, _ZvMakePelmJPEG(0, nullptr, len, 0, &buf, cap, 1, 0, 0, &o));
  EXPECT_EQ(0, _ZvMakePelmJPEG(0, src.data(), 0, 0, &buf, cap, 1, 0, 0, &o));
  EXPECT_EQ(0, _ZvMakePelmJPEG(0, src.data(), len, 0, nullptr, cap, 1, 0, 0, &o));
  EXPECT_EQ(0, _ZvMakePelmJPEG(0, src.data(), len, 0, &buf, cap, 1, 0, 0, nullptr));
  o.baseTableSet = 9;
  EXPECT_EQ(0, _ZvMakePelmJPEG(0, src.data(), len, 0, &buf, cap, 1, 0, 0, &o));
  // A damaged entropy stream fails rather than encoding an empty buffer.
  Bytes cut(src.begin(), src.begin() + src.size() / 2);
  // The options must be renewed here: the invalid baseTableSet would make the call return 0 by
  // itself, and the damaged stream would go untested.
  o = Default();
  EXPECT_EQ(0, _ZvMakePelmJPEG(0, cut.data(), static_cast<int32_t>(cut.size()), 0, &buf, cap, 1, 0, 0, &o));
  // A rate target on a road without the optimisation is refused.
  o = Default();
  o.useRdo = 0;
  o.targetBpp = 50.0;
  EXPECT_EQ(0, _ZvMakePelmJPEG(0, src.data(), len, 0, &buf, cap, 1, 0, 0, &o));
  std::free(buf);
}


// Four-plane sources with subsampled planes on the pixel road (shrunk,
// turned, progressive) decode to the source's CMYK samples.
Image HalveBox(const Image& im) {
  // Averages blocks of 2x2 pixels per channel, rounding halves up: 10, 10, 11, 11 sum to 42, and
  // (42 + 2) / 4 is 11. With an odd side the last column or row is dropped, so the reads at 2 * x
  // + 1 stay inside the image.
  Image out;
  out.w = im.w / 2, out.h = im.h / 2, out.c = im.c;
  out.px.resize(static_cast<size_t>(out.w) * out.h * out.c);
  for (int y = 0; y < out.h; y++)
    for (int x = 0; x < out.w; x++)
      for (int k = 0; k < im.c; k++) {
        const int s = im.at(2 * x, 2 * y)[k] + im.at(2 * x + 1, 2 * y)[k] + im.at(2 * x, 2 * y + 1)[k] +
                      im.at(2 * x + 1, 2 * y + 1)[k];
        out.at(x, y)[k] = static_cast<uint8_t>((s + 2) / 4);
      }
  return out;
}

TEST(Make, SubsampledFourPlaneSourcesOnThePixelRoad) {
  const Image im = pt::synthetic(96, 80, 3, 21);
  struct Case {
    const char* args;
    int rotation;
    bool shrink;
  };
  const Case cases[] = {{"-sampling-factor 2x2", 2, false},
                        {"-sampling-factor 2x1", 1, false},
                        {"-sampling-factor 2x2", 0, true},
                        {"-sampling-factor 2x2 -interlace JPEG", 0, false},
                        {"-sampling-factor 2x1 -interlace JPEG", 3, false},
                        {"-sampling-factor 1x1", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " rotation " + std::to_string(c.rotation) + (c.shrink ? " shrunk" : ""));
    // The image goes through cjpeg first because the tool takes a file as input. It is then
    // blurred, converted to CMYK and saved with the case's sampling, so the reference is the
    // decode of that second file and not the synthetic image.
    const Bytes src = pt::tool_bytes(pt::cjpeg(im, "-quality 95"), "jpg",
                                     std::string("/usr/bin/convert {in} -blur 0x1 -colorspace CMYK -quality 92 ") + c.args +
                                         " {out}",
                                     "jpg");
    ASSERT_FALSE(src.empty());
    pt::RefHeader hd;
    ASSERT_TRUE(Header(src, &hd));
    Image want;
    ASSERT_TRUE(pt::ref_decode(src, &want, 4));
    PelmOption o = Default();
    o.rotation = static_cast<uint32_t>(c.rotation);
    o.quality = 95;
    // The shrunk cases ask for exactly half of each side, 48x40 for a 96x80 source, which is the
    // size HalveBox produces for the comparison.
    const Bytes out = c.shrink ? MakeToBuffer(src, &o, want.w / 2, want.h / 2) : MakeToBuffer(src, &o);
    ASSERT_FALSE(out.empty());
    Image got;
    ASSERT_TRUE(pt::ref_decode(out, &got, 4));
    if (c.shrink) want = HalveBox(want);
    // The copy supplies the channel count and a pixel buffer of the right length. A quarter turn
    // swaps the sides but keeps their product, so the buffer needs no resize.
    Image w = want;
    if (c.rotation == 1 || c.rotation == 3) std::swap(w.w, w.h);
    for (int y = 0; y < w.h; y++)
      for (int x = 0; x < w.w; x++) {
        // Maps an output pixel back to its source. With a 96x80 source, output (0, 0) comes from
        // (0, 79) for rotation 1, from (95, 79) for rotation 2 and from (95, 0) for rotation 3.
        const int sx = c.rotation == 1 ? y : c.rotation == 2 ? want.w - 1 - x : c.rotation == 3 ? want.w - 1 - y : x;
        const int sy = c.rotation == 1 ? want.h - 1 - x : c.rotation == 2 ? want.h - 1 - y : c.rotation == 3 ? x : y;
        memcpy(w.at(x, y), want.at(sx, sy), 4);
      }
    ASSERT_EQ(w.w, got.w);
    ASSERT_EQ(w.h, got.h);
    EXPECT_GT(Psnr(w, got), 30.0);
  }
}

}  // namespace
