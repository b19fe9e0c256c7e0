// Encode procedures, smoothing, error measures and the raw-buffer driver on
// their own: fixed buffers that are too small stay untouched, smoothing
// keeps flat areas and spreads an impulse, failures deliver nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpegenc/jpegenc.h"
#include "pelm/encode/procedure.h"
#include "pelm/source/source.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_recompress.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// I420 planes with gradients and noise.
Bytes Planes(int w, int h, uint32_t seed = 3) {
  // The seed fixes the noise, so two calls with the same arguments give identical planes and
  // encodes of them can be compared byte for byte.
  pt::Rng rng(seed);
  // Chroma sizes round up, so an odd edge still has a chroma sample: 9 x 7 luma gives two planes
  // of 5 x 4.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Bytes b(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      b[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x * 255 / w + y * 3 + rng.below(24)) & 0xFF);
  for (size_t i = static_cast<size_t>(w) * h; i < b.size(); i++) b[i] = static_cast<uint8_t>(96 + rng.below(64));
  return b;
}

// The result points into planes and owns nothing, so planes must outlive it and must not be
// resized while it is in use.
RawInfo RawOf(Bytes& planes, int w, int h) {
  RawInfo r;
  memset(&r, 0, sizeof r);
  r.width = w;
  r.height = h;
  r.pixels = planes.data();
  r.colorFormat = TELV_COLOR_I420;
  r.layoutFormat = 2;
  return r;
}

// The block comes from calloc and the caller releases it with free. A quality of 0 is not allowed,
// as it would divide by zero.
PelmEncConfig* NewConfig(int quality) {
  PelmEncConfig* cfg = static_cast<PelmEncConfig*>(calloc(1, sizeof(PelmEncConfig)));
  // The usual quality-to-percent rule: 80 gives 200 - 160 = 40, and 35 gives 5000 / 35 = 142 in
  // whole numbers. An entry of 16 at scale 40 becomes (640 + 50) / 100 = 6. The clamp to 1..255
  // below keeps entries non-zero and within one byte.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int k = 0; k < 64; k++) {
    cfg->lumaTable[k] = std::min(255, std::max(1, (kEncStdLumaQuant[k] * scale + 50) / 100));
    cfg->chromaTable[k] = std::min(255, std::max(1, (kEncStdChromaQuant[k] * scale + 50) / 100));
  }
  return cfg;
}

// The quantisation tables of a stream, natural order, by table number.
bool ReadDqt(const Bytes& j, uint32_t out[2][64]) {
  // Starts behind the two-byte start marker and hops from segment to segment until the scan
  // header, where entropy-coded data begins and lengths no longer lead the way.
  size_t p = 2;
  int found = 0;
  while (p + 4 <= j.size() && j[p] == 0xFF && j[p + 1] != 0xDA) {
    const size_t len = (j[p + 2] << 8) | j[p + 3];
    if (j[p + 1] == 0xDB) {
      // One segment may hold several tables, each an id byte and 64 entries. The length counts its
      // own two bytes but not the marker, so the segment ends at p + 2 + len; two tables give 2 +
      // 2 * 65 = 132.
      for (size_t q = p + 4; q + 65 <= p + 2 + len; q += 65) {
        const int t = j[q] & 15;
        // Ids above 1 would index past out, and a non-zero high nibble means 16-bit entries, which
        // the 65-byte step cannot read.
        if (t > 1 || (j[q] >> 4)) return false;
        // Entries are stored in zigzag order; the index table puts each one back at its row and
        // column position.
        for (int k = 0; k < 64; k++) out[t][kNaturalOrder[k]] = j[q + 1 + k];
        found |= 1 << t;
      }
    }
    p += 2 + len;
  }
  // Bits 0 and 1 must both be set, so a stream with only one of the two tables fails and never
  // leaves half of out unread by the caller's checks.
  return found == 3;
}

Bytes GrowableEncode(Bytes& planes, int w, int h, PelmEncConfig* cfg, PelmOption* opt) {
  RawInfo raw = RawOf(planes, w, h);
  // The block starts far too small on purpose. The encoder gets its address and may replace it, so
  // only the pointer held in buf afterwards may be read or freed.
  uint8_t* buf = static_cast<uint8_t*>(malloc(16));
  int32_t size = 0;
  EXPECT_EQ(encodePelmProcedure(&raw, cfg, 0, nullptr, 1, &buf, 16, &size, 0, opt), 1u);
  Bytes out;
  if (buf) out.assign(buf, buf + size);
  free(buf);
  return out;
}

TEST(PelmProcedure, RmseOfKnownBuffers) {
  const uint8_t a[4] = {0, 10, 20, 30}, b[4] = {0, 10, 20, 30}, z[1] = {0}, f[1] = {255};
  const uint8_t c[4] = {1, 12, 17, 34};  // differences 1, 2, 3, 4: sqrt(30 / 4)
  EXPECT_EQ(getPelmRMSE(a, b, 4), 0.0);
  EXPECT_EQ(getPelmRMSE(z, f, 1), 255.0);
  EXPECT_DOUBLE_EQ(getPelmRMSE(a, c, 4), std::sqrt(7.5));
  // With no samples the mean would be 0 / 0, a NaN that equals nothing; the expected result is a
  // plain 0 although the buffers differ.
  EXPECT_EQ(getPelmRMSE(a, c, 0), 0.0);
  // A result that does not decode never scores better than one that does.
  uint8_t px[48] = {};
  RawInfo ref;
  memset(&ref, 0, sizeof ref);
  ref.width = 4;
  ref.height = 4;
  ref.pixels = px;
  ref.colorFormat = TELV_COLOR_RGB888;
  // The table segment declares a length of 4, leaving two bytes of content where a table needs 65,
  // and no frame or scan follows.
  uint8_t junk[32] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00};
  uint8_t* pj = junk;
  EXPECT_EQ(calculateSPPValue(&ref, 0, nullptr, &pj, 32, 3), kPelmFailedScore);
  // Lower scores are better, so infinity loses against the error of any stream that decodes.
  EXPECT_TRUE(std::isinf(kPelmFailedScore));
}

TEST(PelmProcedure, SmoothingKeepsFlatAreasAndSpreadsAnImpulse) {
  TELV_DecInfo* dec = static_cast<TELV_DecInfo*>(calloc(1, sizeof(TELV_DecInfo)));
  dec->outputFormat = TELV_COLOR_I420;
  PelmRdoRequest img;
  memset(&img, 0, sizeof img);
  img.width = 9;
  img.height = 7;
  const size_t n = 9 * 7 + 2 * 5 * 4;
  // With weights of s for each neighbour and 1024 - 8 * s for the centre, the sum stays 1024. At
  // 128 the centre weight reaches 0 and above that the formula turns negative, yet a flat area
  // must still come out as 77.
  for (int s : {1, 100, 128, 200, 1024}) {
    Bytes flat(n, 77);
    img.samples = flat.data();
    applySmoothingFilter(dec, &img, 0, s);
    EXPECT_EQ(img.samples, flat.data()) << "the buffer stays the caller's";
    EXPECT_EQ(flat, Bytes(n, 77)) << s;
  }
  // An impulse of 200 at (4, 3), strength 64: the centre keeps
  // 200 * (1 - 8 * 64 / 1024) = 100, each neighbour gets 200 * 64 / 1024.
  Bytes imp(n, 0);
  imp[3 * 9 + 4] = 200;
  for (size_t i = 63; i < n; i++) imp[i] = 128;
  img.samples = imp.data();
  applySmoothingFilter(dec, &img, 0, 64);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 9; x++) {
      const int dx = std::abs(x - 4), dy = std::abs(y - 3);
      // 200 * 64 / 1024 is 12.5 and is expected as 12. The values also show that sums use the
      // original pixels: a filter reading back its own output would work from the smoothed centre
      // of 100 and give later neighbours less than 12.
      const int want = dx == 0 && dy == 0 ? 100 : (dx <= 1 && dy <= 1 ? 12 : 0);
      EXPECT_EQ(imp[y * 9 + x], want) << x << "," << y;
    }
  for (size_t i = 63; i < n; i++) EXPECT_EQ(imp[i], 128) << "chroma untouched";
  // Border pixels are kept; a two-pixel-wide image, strength 0 and formats
  // without a plane layout change nothing.
  struct Case { int w, h, s; TELV_ColorFormat f; } keep[] = {
      {2, 7, 128, TELV_COLOR_I420}, {9, 7, 0, TELV_COLOR_I420}, {9, 7, 128, TELV_COLOR_RGBA8888}};
  for (const Case& c : keep) {
    Bytes noisy = Planes(c.w, c.h);
    // The buffer is longer than the 2 x 7 image needs (14 + 2 * 4 = 22 bytes), so the comparison
    // also catches writes behind the planes.
    noisy.resize(n + 64);
    const Bytes before = noisy;
    dec->outputFormat = c.f;
    img.width = c.w;
    img.height = c.h;
    img.samples = noisy.data();
    applySmoothingFilter(dec, &img, 0, c.s);
    EXPECT_EQ(noisy, before) << c.w << " " << c.s;
  }
  free(dec);
}

TEST(PelmProcedure, FixedBufferTooSmallIsLeftUntouched) {
  const int w = 160, h = 96;
  Bytes planes = Planes(w, h);
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_RDO_HUFF);
  opt.stripEncode = 0;
  PelmEncConfig* cfg = NewConfig(80);
  const Bytes want = GrowableEncode(planes, w, h, cfg, &opt);
  // Makes sure that a capacity of 100 is really too small and that the one-byte temporary has to
  // grow.
  ASSERT_GT(want.size(), 600u);
  const int32_t need = static_cast<int32_t>(want.size());
  // need - 1 is the edge case: a single missing byte must already refuse the whole stream.
  for (int32_t capacity : {0, 100, need - 1}) {
    // The 64 extra bytes let a write past the stream's length show up in the comparison instead of
    // corrupting the heap.
    Bytes canary(need + 64, 0xA5);
    uint8_t* p = canary.data();
    int32_t size = -1;
    RawInfo raw = RawOf(planes, w, h);
    // The error code is global, so without this reset the value from the previous round would
    // satisfy the check below.
    debug_TelvCodecError = 0;
    // A source size of 1 starts the temporary small: it grows to the stream.
    EXPECT_EQ(encodePelmProcedure(&raw, cfg, 0, nullptr, 0, &p, capacity, &size, 1, &opt), 0u) << capacity;
    EXPECT_EQ(p, canary.data());
    EXPECT_EQ(size, need) << "the size the stream needs";
    EXPECT_EQ(debug_TelvCodecError, kPelmErrNoRoom);
    EXPECT_EQ(canary, Bytes(need + 64, 0xA5)) << capacity;
  }
  Bytes room(need, 0);
  uint8_t* p = room.data();
  int32_t size = 0;
  RawInfo raw = RawOf(planes, w, h);
  // A capacity equal to the stream's length is enough; the limit is inclusive.
  EXPECT_EQ(encodePelmProcedure(&raw, cfg, 0, nullptr, 0, &p, need, &size, 1, &opt), 1u);
  EXPECT_EQ(size, need);
  EXPECT_EQ(room, want);
  // To a file: the same bytes, the size from the file.
  const std::string path = pt::tmp_path("procedure.jpg");
  raw = RawOf(planes, w, h);
  size = 0;
  EXPECT_EQ(encodePelmProcedure(&raw, cfg, 1, path.c_str(), 0, nullptr, 0, &size, 0, &opt), 1u);
  Bytes file;
  ASSERT_TRUE(pt::read_file(path, &file));
  EXPECT_EQ(file, want);
  EXPECT_EQ(size, need);
  free(cfg);
}

TEST(PelmProcedure, StandardTableProcedureWritesScaledStandardTables) {
  const int w = 128, h = 80;
  Bytes planes = Planes(w, h);
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_PLAIN);
  for (int q : {35, 80}) {
    PelmEncConfig* cfg = NewConfig(q);
    // Tables of the same quality but another shape.
    for (int k = 0; k < 64; k++) cfg->lumaTable[k] = cfg->lumaTable[63 - k];
    // The procedure is not told q, so the expected scale comes from the table itself. It is read
    // before the call because lumaOut and chromaOut below point at these same arrays.
    const double quality = ZvGetQuality(cfg->lumaTable);
    // The division is done in floating point and cut to a whole number last: a quality of 35.5
    // gives 140.8 and so 140.
    const int scale = static_cast<int>(quality < 50 ? 5000 / quality : 200 - 2 * quality);
    PelmRdoRequest img;
    memset(&img, 0, sizeof img);
    img.width = w;
    img.height = h;
    img.samples = planes.data();
    img.lumaOut = cfg->lumaTable;
    img.chromaOut = cfg->chromaTable;
    RawInfo raw = RawOf(planes, w, h);
    Bytes out(200000, 0);
    uint8_t* p = out.data();
    int32_t size = 0;
    ASSERT_EQ(encodePelmProcedureStandardTable(nullptr, &img, &raw, cfg, 0, nullptr, 0, &p, 200000, &size, 0, &opt),
              1u);
    out.resize(size);
    uint32_t dqt[2][64];
    ASSERT_TRUE(ReadDqt(out, dqt));
    for (int k = 0; k < 64; k++) {
      EXPECT_EQ(dqt[0][k], static_cast<uint32_t>(std::min(255, std::max(1, (kEncStdLumaQuant[k] * scale + 50) / 100))));
      EXPECT_EQ(dqt[1][k], static_cast<uint32_t>(std::min(255, std::max(1, (kEncStdChromaQuant[k] * scale + 50) / 100))));
    }
    // Too small a fixed buffer: nothing delivered, the buffer untouched.
    Bytes canary(64, 0x3C);
    p = canary.data();
    raw = RawOf(planes, w, h);
    EXPECT_EQ(encodePelmProcedureStandardTable(nullptr, &img, &raw, cfg, 0, nullptr, 0, &p, 64, &size, 0, &opt), 0u);
    EXPECT_EQ(canary, Bytes(64, 0x3C));
    EXPECT_GT(size, 64);
    free(cfg);
  }
}

// A JPEG of the planes by the baseline encoder, and its decoder info.
Bytes SourceJpeg(Bytes& planes, int w, int h) {
  RawInfo raw = RawOf(planes, w, h);
  uint8_t* buf = static_cast<uint8_t*>(malloc(4096));
  // size carries the capacity in and the stream's length out. On failure the result stays empty,
  // which callers test for.
  int32_t size = 4096;
  Bytes out;
  if (zel_enc_jpeg_to_buffer(&raw, &buf, &size, 85) == 1) out.assign(buf, buf + size);
  free(buf);
  return out;
}

TELV_DecInfo* Open(Bytes& jpg) {
  TELV_DecInfo* dec = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                              TELV_COLOR_I420, 0);
  TELV_ImageInfo info;
  if (dec && ZAVROTELV_Parser(dec, &info) != TELV_IMAGE_JPEG) {
    ZAVROTELV_DestroyDecInfo(dec);
    return nullptr;
  }
  return dec;
}

void Close(TELV_DecInfo* dec) {
  // The JPEG info is reached through dec, so it has to go first; the other order would pass a
  // dangling pointer.
  ZAVROTELV_DestroyJpegInfo(dec);
  ZAVROTELV_DestroyDecInfo(dec);
}

TEST(PelmProcedure, VariousTableDeliversTheBetterOfTwoEncodes) {
  const int w = 144, h = 96;
  Bytes planes = Planes(w, h, 9);
  Bytes jpg = SourceJpeg(planes, w, h);
  ASSERT_FALSE(jpg.empty());
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_PLAIN);
  opt.stripEncode = 0;
  PelmEncConfig* cfg = NewConfig(60);
  for (int k = 8; k < 64; k++) cfg->lumaTable[k] = 255;  // coarse tables of another shape
  const Bytes a = GrowableEncode(planes, w, h, cfg, &opt);
  // A variable called std does not disturb std::min below, since a name in front of :: is looked
  // up only among namespaces and types.
  PelmEncConfig* std = static_cast<PelmEncConfig*>(calloc(1, sizeof(PelmEncConfig)));
  memcpy(std, cfg, sizeof *std);
  uint32_t luma[64];
  memcpy(luma, cfg->lumaTable, sizeof luma);
  const int scale = static_cast<int>(quality_scaling(static_cast<float>(ZvGetQuality(luma))));
  for (int k = 0; k < 64; k++) {
    std->lumaTable[k] = std::min(255, std::max(1, (kEncStdLumaQuant[k] * scale + 50) / 100));
    std->chromaTable[k] = std::min(255, std::max(1, (kEncStdChromaQuant[k] * scale + 50) / 100));
  }
  const Bytes b = GrowableEncode(planes, w, h, std, &opt);
  // If both encodes were equal, the checks below could not tell which tables were used.
  ASSERT_NE(a, b);

  PelmRdoRequest img;
  memset(&img, 0, sizeof img);
  img.width = w;
  img.height = h;
  struct Case { bool decodable; } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    // Headers without entropy-coded data: parsed, but not decodable.
    size_t sos = 2;
    while (sos + 4 < jpg.size() && !(jpg[sos] == 0xFF && jpg[sos + 1] == 0xDA)) sos += 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]);
    // The cut falls right behind the scan header: two marker bytes plus the segment's length,
    // which includes its own two bytes.
    Bytes garbage(jpg.begin(), jpg.begin() + sos + 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]));
    TELV_DecInfo* dec = c.decodable ? Open(jpg) : Open(garbage);
    ASSERT_NE(dec, nullptr);
    uint8_t* out = static_cast<uint8_t*>(malloc(8));
    int32_t size = 0;
    RawInfo raw = RawOf(planes, w, h);
    const uint32_t before[2] = {cfg->lumaTable[0], cfg->lumaTable[63]};
    ASSERT_EQ(encodePelmProcedureVariousTable(dec, &img, &raw, cfg, 0, nullptr, 1, &out, 8, &size, 0, &opt), 1u);
    const Bytes got(out, out + size);
    EXPECT_EQ(cfg->lumaTable[0], before[0]) << "the tables are put back";
    EXPECT_EQ(cfg->lumaTable[63], before[1]);
    if (!c.decodable) {
      EXPECT_EQ(got, a) << "without a reference the current tables' result";
    } else {
      // Which encode wins depends on the measured errors, so the test only demands one of the two
      // streams in full, not a mixture.
      EXPECT_TRUE(got == a || got == b);
    }
    free(out);
    Close(dec);
  }
  free(std);
  free(cfg);
}

TEST(PelmRaw2Buffer, BadArgumentsGiveAnEmptyResult) {
  Bytes planes = Planes(64, 32);
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_PLAIN);
  struct Case { const char* name; const uint8_t* planes; int w, h; uint32_t format; int capacity; } cases[] = {
      {"no planes", nullptr, 64, 32, 2, 64}, {"no width", planes.data(), 0, 32, 2, 64},
      {"packed format", planes.data(), 64, 32, 7, 64}, {"unknown format", planes.data(), 64, 32, 12, 64},
      {"negative capacity", planes.data(), 64, 32, 2, -5}, {"huge", planes.data(), 65536, 65536, 2, 64}};
  // In the last case 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so a size check done in
  // 32-bit arithmetic would let it through.
  for (const Case& c : cases) {
    PelmResult r;
    // The non-zero fill proves that the call itself clears the result, even when it gives up
    // early.
    memset(&r, 0x5A, sizeof r);
    _ZvMakePelmJPEG_Raw2Buffer(&r, c.planes, c.w, c.h, c.format, &buf, c.capacity, 0, 0, &opt, 1);
    const PelmResult zero = {};
    EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0) << c.name;
  }
  EXPECT_NE(buf, nullptr) << "the caller's block is kept";
  free(buf);
  PelmResult r = {};
  r.dqtOffset = 20, r.dqtLength = 138, r.dhtOffset = 177, r.dhtLength = 420;
  // With fixed Huffman tables the leading part runs to their end, 177 + 420 = 597. Once they are
  // optimised for the image it stops after the quantisation tables, 20 + 138 = 158.
  EXPECT_EQ(getOffsetForSendingStream(r), 597u);
  r.huffOptimised = 1;
  EXPECT_EQ(getOffsetForSendingStream(r), 158u);
}

// Decodes a stream with the library's decoder: width, height or 0.
bool Decodes(const uint8_t* jpg, int32_t size, int w, int h) {
  TELV_DecInfo* dec = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg), size, TELV_COLOR_I420, 0);
  if (!dec) return false;
  TELV_ImageInfo info;
  bool ok = ZAVROTELV_Parser(dec, &info) == TELV_IMAGE_JPEG && info.width == w && info.height == h;
  if (ok) {
    // I420 needs about one and a half bytes a pixel; two bytes plus 4096 leave room beyond that.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2 + 4096);
    ok = ZAVROTELV_DecodeJPEG(dec, out.data(), w, h) == 1;
  }
  Close(dec);
  return ok;
}

TEST(PelmRaw2Buffer, FastSamplingStepsFollowTheirAxes) {
  const int w = 1100, h = 600;
  Bytes planes = Planes(w, h);
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_RDO);
  setFastMode(&opt, 0, 0);
  // Steps of 0 before the call show that the values checked afterwards were set by the driver.
  ASSERT_EQ(opt.fastRowStep, 0);
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  PelmResult r;
  _ZvMakePelmJPEG_Raw2Buffer(&r, planes.data(), w, h, 2, &buf, 64, 0, 0, &opt, 4);
  // 600 / 512 is 1 and 1100 / 512 is 2, so swapped axes would fail.
  EXPECT_EQ(opt.fastRowStep, h / 512);
  EXPECT_EQ(opt.fastColumnStep, w / 512);
  ASSERT_GT(r.size, 0);
  EXPECT_TRUE(Decodes(buf, r.size, w, h));
  free(buf);
}

TEST(PelmRaw2Buffer, ConvertPicksThePresetByPixelCount) {
  // Mode 1 asks for optimised Huffman tables above 512 x 512 pixels only.
  struct Case { int w, h; uint32_t huff; } cases[] = {{512, 512, 0}, {513, 512, 1}};
  // 512 * 512 = 262144 is exactly the limit and stays below the switch; one more column gives
  // 262656 and crosses it.
  for (const Case& c : cases) {
    Bytes rgba(static_cast<size_t>(c.w) * c.h * 4);
    pt::Rng rng(5);
    // i / 4 is the pixel and the remainder its column, so all four bytes of a pixel share the
    // gradient but get their own noise.
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = static_cast<uint8_t>((i / 4 % c.w) / 3 + rng.below(16));
    uint8_t* buf = static_cast<uint8_t*>(malloc(64));
    PelmResult r;
    ZvConvertPelmJPEG(&r, rgba.data(), c.w, c.h, 4 * c.w, &buf, 64, PELM_LEVEL_DEFAULT, 1, 4);
    ASSERT_GT(r.size, 0);
    EXPECT_EQ(r.huffOptimised, c.huff) << c.w;
    EXPECT_EQ(r.width, c.w);
    EXPECT_TRUE(Decodes(buf, r.size, c.w, c.h));
    free(buf);
  }
}

TEST(PelmRaw2Buffer, NullOptionAndStripsEncode) {
  const int w = 320, h = 1040;  // tall enough for strips
  Bytes planes = Planes(w, h, 11);
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  const int32_t size = encodeImageToPelmJPEG(planes.data(), w, h, 2, &buf, 64, 0, 0, nullptr);
  ASSERT_GT(size, 0);
  EXPECT_TRUE(Decodes(buf, size, w, h));
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_RDO_HUFF);
  opt.threads = 4;
  // The block from the first call is used again. It may have grown since, so 64 is just a lower
  // bound for its capacity.
  const int32_t stripped = encodeImageToPelmJPEG(planes.data(), w, h, 2, &buf, 64, 0, 0, &opt);
  ASSERT_GT(stripped, 0);
  // Only decodability is checked, not equality with the first stream, because the two calls use
  // different options.
  EXPECT_TRUE(Decodes(buf, stripped, w, h));
  free(buf);
}

}  // namespace
