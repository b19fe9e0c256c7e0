// Requests the threaded decode carries besides packed and YUV pixels:
// coefficient output (with the optimiser's histograms), the EXIF-orientation
// option, the four planes of CMYK and YCCK files, DC-only decodes and
// requests of W / scale rounded down. Each must give the one-thread bytes
// (and histograms) on 1 to 16 threads, with and without restart markers,
// and must really have run bands on other threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/parallel/parallel.h"
#include "jpegenc/jpegenc.h"
#include "pelm_decinfo.h"
#include "pelm_encode_api.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "support/common_enc.h"
#include "support/exif_builder.h"
#include "support/pelm_enc_util.h"
#include "support/row_check_log.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

Bytes Encode(int w, int h, int fmt, bool restarts, uint32_t seed) {
  pt::Image im = pt::synthetic(w, h, fmt == TELV_COLOR_GRAY8 ? 1 : 3, seed);
  Bytes px = pt::enc_make_input(im, fmt);
  RawInfo raw = pt::enc_raw(w, h, fmt, &px);
  return restarts ? pt::enc_strips_to_buffer(&raw, 88) : pt::enc_to_buffer(&raw, 88);
}

// A baseline file with a restart marker every `interval` MCUs, as a caller
// with its own restart interval writes it.
Bytes EncodeWithInterval(int w, int h, int fmt, uint32_t interval, uint32_t seed) {
  pt::Image im = pt::synthetic(w, h, 3, seed);
  Bytes px = pt::enc_make_input(im, fmt);
  RawInfo raw = pt::enc_raw(w, h, fmt, &px);
  uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(4096));
  const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 4096};
  const int32_t options[3] = {88, 0, 0};
  JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&raw, &desc, options, nullptr);
  if (!ctx) return {};
  ctx->restartInterval = interval;
  ctx->nextRestartNum = 0;
  ctx->mcuCounter = -1;
  bool ok = __zel_jpeg_enc_make_header(ctx) != 0;
  while (ok && ctx->rowsDone < ctx->imageHeight) {
    ok = __zel_jpeg_enc_process_image_data(ctx) && !ctx->dest->failed;
    ctx->rowsDone += 8u * ctx->maxVSamp;
  }
  ok = ok && __zel_jpeg_enc_make_end_mark(ctx);
  Bytes out;
  if (ok) out.assign(ctx->dest->buffer, ctx->dest->buffer + ctx->dest->totalWritten);
  ZAVROTELV_OsFree(ctx->dest->buffer);
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
  return out;
}

// Kinds of file the cases decode (Rst: a restart interval of one MCU row;
// Odd: an odd width; Exif: the orientation in an APP1; 2x2: components 1
// and 2 halved both ways; RstN: an interval of N MCUs, not a whole row).
enum FileKind {
  k420, k420Rst, k444, kGreyRst, k420Odd, k420OddRst, kExif6, kExif3Rst,
  kExif5, kCmyk, kCmykRst, kOddBig, kCmyk2x2, kYcck, kYcck2x2, k420Rst7, k420Rst100, k444Rst9, kFileKinds
};

// Four-component files from the PelmJPEG encoder: CMYK planes at 1x1, and
// (with restarts) one interval per MCU row.
Bytes EncodeFourPlanes(int w, int h, bool restarts, bool subsampled = false, int fmt = TELV_COLOR_CMYK,
                       const uint8_t* sampling = nullptr) {
  Bytes px(static_cast<size_t>(w) * h * 4);
  pt::Image im = pt::synthetic(w, h, 3, 5);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    for (int p = 0; p < 4; ++p)
      px[static_cast<size_t>(p) * w * h + i] = static_cast<uint8_t>(im.px[i * 3 + (p % 3)] ^ (p == 3 ? 0x55 : 0));
  RawInfo raw = pt::enc_raw(w, h, fmt, &px);
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  pt::pelm_set_tables(&cfg, kEncStdLumaQuant, kEncStdChromaQuant);
  std::memset(cfg.sampling, 1, 8);
  if (subsampled) {
    // 2x2, 1x1, 1x1, 2x2: halved planes for components 1 and 2.
    const uint8_t sampling[8] = {2, 2, 1, 1, 1, 1, 2, 2};
    std::memcpy(cfg.sampling, sampling, 8);
  }
  if (sampling) std::memcpy(cfg.sampling, sampling, 8);
  static const uint8_t comps[4][3] = {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  for (int i = 0; i < 4; ++i) cfg.srcComponents[i] = comps[i];
  cfg.rowRestart = restarts ? 1 : 0;
  return pt::pelm_encode(raw, &cfg);
}

Bytes WithOrientation(const Bytes& jpg, int orientation) {
  pt::exb::TiffIfd ifd0;
  ifd0.entries = {pt::exb::tiff_short(false, 274, static_cast<uint32_t>(orientation))};
  return pt::exb::jpeg_with(jpg, {pt::exb::exif_app1(pt::exb::build_tiff(false, {ifd0}).bytes)});
}

struct FileSpec {
  int w, h;
};
// Full-size requests of more than 512 rows and 512 x 512 pixels; the odd
// 2081 x 2200 also at 1/4.
const FileSpec kSpecs[kFileKinds] = {
    {1040, 1100}, {1032, 1090}, {1000, 1060}, {1000, 1060}, {1041, 1100}, {1033, 1090}, {1040, 1100}, {1032, 1090},
    {1040, 1100}, {1000, 1060}, {1000, 1060}, {2081, 2200}, {1000, 1060}, {1000, 1060}, {1000, 1060},
    {1040, 1100}, {1040, 1100}, {1000, 1060}};

const Bytes& File(FileKind k) {
  static std::vector<Bytes> cache(kFileKinds);
  Bytes& b = cache[k];
  if (!b.empty()) return b;
  const FileSpec& s = kSpecs[k];
  switch (k) {
    case k420: b = Encode(s.w, s.h, TELV_COLOR_I420, false, 3); break;
    case k420Rst: b = Encode(s.w, s.h, TELV_COLOR_I420, true, 4); break;
    case k444: b = Encode(s.w, s.h, TELV_COLOR_YUV444P, false, 6); break;
    case kGreyRst: b = Encode(s.w, s.h, TELV_COLOR_GRAY8, true, 7); break;
    case k420Odd: b = Encode(s.w, s.h, TELV_COLOR_I420, false, 8); break;
    case k420OddRst: b = Encode(s.w, s.h, TELV_COLOR_I420, true, 9); break;
    case kExif6: b = WithOrientation(File(k420), 6); break;
    case kExif3Rst: b = WithOrientation(File(k420Rst), 3); break;
    case kExif5: b = WithOrientation(File(k420), 5); break;
    case kCmyk: b = EncodeFourPlanes(s.w, s.h, false); break;
    case kCmykRst: b = EncodeFourPlanes(s.w, s.h, true); break;
    case kOddBig: b = Encode(s.w, s.h, TELV_COLOR_I420, false, 10); break;
    case kCmyk2x2: b = EncodeFourPlanes(s.w, s.h, false, true); break;
    case kYcck: b = EncodeFourPlanes(s.w, s.h, false, false, TELV_COLOR_YCCK); break;
    case kYcck2x2: b = EncodeFourPlanes(s.w, s.h, false, true, TELV_COLOR_YCCK); break;
    case k420Rst7: b = EncodeWithInterval(s.w, s.h, TELV_COLOR_I420, 7, 11); break;
    case k420Rst100: b = EncodeWithInterval(s.w, s.h, TELV_COLOR_I420, 100, 12); break;
    case k444Rst9: b = EncodeWithInterval(s.w, s.h, TELV_COLOR_YUV444P, 9, 13); break;
    default: break;
  }
  return b;
}

// Histograms of the size the optimiser gives them.
struct Histograms {
  std::vector<std::vector<uint32_t>> bins;
  CoefHistogram recs[2][64];
  CoefHistogramSet set;
  Histograms() : bins(2 * 64 * 2, std::vector<uint32_t>(2048, 0)) {
    for (int p = 0; p < 2; ++p)
      for (int k = 0; k < 64; ++k) {
        recs[p][k].positiveBins = recs[p][k].negativeBins = 2048;
        recs[p][k].positive = bins[(p * 64 + k) * 2].data();
        recs[p][k].negative = bins[(p * 64 + k) * 2 + 1].data();
      }
    set.luma = recs[0];
    set.chroma = recs[1];
  }
};

struct Request {
  int fmt = TELV_COLOR_RGBA8888;
  uint32_t options = 0;
  int w = 0, h = 0;          // the box asked for
  int minSample = 1;
  bool histograms = false;   // coefficient output with histograms
  int stepX = 0, stepY = 0;  // histogram sampling steps
  bool dcOnly = false;
  int road = 1;              // 1 the parallel entry, 2 the restart road, 3 the two-part road
};

struct Outcome {
  int32_t ok = 0;
  int32_t error = 0;
  Bytes px;
  std::vector<std::vector<uint32_t>> bins;
  uint32_t poolBands = 0;   // bands decoded by pool workers
  uint32_t splitBands = 0;  // bands decoded by the restart and two-part roads' threads
};

size_t BufferBytes(const Bytes& jpg, const Request& q) {
  if (q.fmt != TELV_COLOR_DCT) return static_cast<size_t>(q.w) * q.h * 4 + 4096;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), TELV_COLOR_DCT, 0);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  ZAVROTELV_DestroyDecInfo(d);
  const size_t mw = 8 * info.maxHSampling, mh = 8 * info.maxVSampling;
  return (info.width + mw - 1) / mw * ((info.height + mh - 1) / mh) * info.blocksPerMcu * 128 + 4096;
}

// threads 1 and parallel false: ZAVROTELV_DecodeJPEG; else the parallel
// entry. stopAt >= 0: with the logging row check (0: never stops).
Outcome DecodeWith(const Bytes& jpg, const Request& q, int threads, bool parallel, int stopAt = -1) {
  Outcome o;
  o.px.assign(BufferBytes(jpg, q), 0xA5);
  Histograms h;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), static_cast<TELV_ColorFormat>(q.fmt),
                                            q.options);
  if (!d) return o;
  TELV_ImageInfo info;
  ZAVROTELV_Parser(d, &info);
  d->threadCount = threads;
  if (q.histograms) {
    d->histogramMode = 1;
    d->coefHistograms = &h.set;
    d->coefStepX = q.stepX;
    d->coefStepY = q.stepY;
  }
  d->dcOnly = q.dcOnly ? 1 : 0;
  if (stopAt >= 0) {
    pt::start_row_check_log(stopAt);
    d->rowCheck = pt::logging_row_check;
  }
  const uint32_t pool = TELVJ_BandsOffCallerThread(TELVJ_POOL_BANDS);
  const uint32_t split = TELVJ_BandsOffCallerThread(TELVJ_SPLIT_BANDS);
  if (!parallel)
    o.ok = ZAVROTELV_DecodeJPEG(d, o.px.data(), q.w, q.h);
  else if (q.road == 2)
    o.ok = ZAVROTELV_PDecodeJPEG_RST(d, o.px.data(), q.w, q.h, q.minSample);
  else if (q.road == 3)
    o.ok = ZAVROTELV_PDecodeJPEG_No_RST(d, o.px.data(), q.w, q.h, q.minSample);
  else
    o.ok = ZAVROTELV_PDecodeJPEG(d, o.px.data(), q.w, q.h, q.minSample);
  o.error = gZAVROTELV_Error;
  o.poolBands = TELVJ_BandsOffCallerThread(TELVJ_POOL_BANDS) - pool;
  o.splitBands = TELVJ_BandsOffCallerThread(TELVJ_SPLIT_BANDS) - split;
  d->coefHistograms = nullptr;
  ZAVROTELV_DestroyDecInfo(d);
  if (q.histograms) o.bins = h.bins;
  return o;
}

std::string FirstDiff(const Bytes& a, const Bytes& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return "first difference at byte " + std::to_string(i);
  return a.size() == b.size() ? "same" : "sizes differ";
}

enum Road { kOneThread, kPool, kSplit };

struct Case {
  const char* name;
  FileKind file;
  Request q;
  Road road;  // the road of the parallel entry (of q.road when that is 2 or 3)
};

// Each case against its one-thread decode, on 1 to 16 threads; with more
// than one thread some bands must have run on other threads.
void Check(const Case& c) {
  const Bytes& jpg = File(c.file);
  ASSERT_FALSE(jpg.empty()) << c.name;
  const Outcome one = DecodeWith(jpg, c.q, 1, false);
  ASSERT_EQ(one.ok, 1) << c.name;
  if (c.q.histograms) {
    uint64_t counted = 0;
    for (const auto& v : one.bins)
      for (uint32_t n : v) counted += n;
    ASSERT_GT(counted, 0u) << c.name;
  }
  // 1 and 16 threads for every case, and one count between (the default,
  // 0, among them) that changes from case to case.
  static const int kBetween[] = {2, 3, 4, 5, 8, 0, 7};
  static int cases = 0;
  const int between = kBetween[cases++ % 7];
  for (int threads : {1, between, 16}) {
    SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
    const Outcome par = DecodeWith(jpg, c.q, threads, true);
    EXPECT_EQ(par.ok, 1) << "error " << par.error;
    if (par.ok != 1) continue;
    EXPECT_TRUE(par.px == one.px) << FirstDiff(par.px, one.px);
    EXPECT_TRUE(par.bins == one.bins);
    const Road road = threads == 1 && c.q.road != 3 ? kOneThread : c.road;
    EXPECT_EQ(par.poolBands > 0, road == kPool) << par.poolBands;
    EXPECT_EQ(par.splitBands > 0, road == kSplit) << par.splitBands;
  }
}

Request Coefficients(FileKind f, bool histograms, int step = 0, int road = 1) {
  Request q;
  q.road = road;
  q.fmt = TELV_COLOR_DCT;
  q.w = kSpecs[f].w;
  q.h = kSpecs[f].h;
  q.histograms = histograms;
  q.stepX = q.stepY = step;
  return q;
}

TEST(PDecodeRoads, CoefficientOutputAndHistogramsThread) {
  const Case cases[] = {
      {"coefficients", k420, Coefficients(k420, false), kPool},
      {"coefficients, restarts", k420Rst, Coefficients(k420Rst, false), kPool},
      {"coefficients 4:4:4", k444, Coefficients(k444, false), kPool},
      {"histograms", k420, Coefficients(k420, true), kPool},
      {"histograms, restarts", k420Rst, Coefficients(k420Rst, true), kPool},
      {"histograms every 2nd MCU", k420, Coefficients(k420, true, 2), kPool},
      {"histograms every 3rd MCU, restarts", k420Rst, Coefficients(k420Rst, true, 3), kPool},
      {"coefficients, odd width", k420Odd, Coefficients(k420Odd, true), kPool},
      {"grey coefficients, restarts", kGreyRst, Coefficients(kGreyRst, true), kSplit},
      {"restart road", k420Rst, Coefficients(k420Rst, true, 0, 2), kSplit},
      {"two-part road", k420, Coefficients(k420, true, 0, 3), kSplit},
      {"two-part road, sampled histograms", k444, Coefficients(k444, true, 2, 3), kSplit},
  };
  for (const Case& c : cases) Check(c);
}

// The optimiser decodes with option bits 0x20001: 1 in the low two bits is
// the image itself (only 2 and 3 ask for the embedded thumbnail), and
// 0x20000 picks the second full-size IDCT table. Neither is a reason to
// decode on one thread.
TEST(PDecodeRoads, TheOptimisersOptionBitsThread) {
  const uint32_t optimiser = 0x20001u;
  Request rgba;
  rgba.options = optimiser;
  rgba.w = kSpecs[k420].w;
  rgba.h = kSpecs[k420].h;
  Request coef = Coefficients(k420, true);
  coef.options = optimiser;
  Request coefRst = Coefficients(k420Rst, true);
  coefRst.options = optimiser;
  Request split = Coefficients(k420, true, 0, 3);
  split.options = optimiser;
  Request imageBit = rgba;
  imageBit.options = 1;
  const Case cases[] = {
      {"RGBA, option 0x20001", k420, rgba, kPool},
      {"RGBA, option 1", k420, imageBit, kPool},
      {"histograms, option 0x20001", k420, coef, kPool},
      {"histograms, restarts, option 0x20001", k420Rst, coefRst, kPool},
      {"two-part road, option 0x20001", k420, split, kSplit},
  };
  for (const Case& c : cases) Check(c);
}

// With keepAppSegments a threaded decode keeps each APPn segment of the
// file once, as one thread does: only the band at the top stores them,
// not also the calling thread's own band further down.
TEST(PDecodeRoads, AppSegmentsAreKeptOnceOnEveryRoad) {
  const Bytes jpg = WithOrientation(File(k420), 6);
  // road 0: one thread; 1 the parallel entry, 2 the restart road, 3 the two-part road.
  auto kept = [&](int road, int threads) {
    std::vector<uint32_t> counts;
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                              static_cast<int32_t>(jpg.size()), TELV_COLOR_RGBA8888, 0x20001u);
    if (!d) return counts;
    TELV_ImageInfo info;
    ZAVROTELV_Parser(d, &info);
    d->keepAppSegments = 1;
    d->threadCount = threads;
    Bytes px(static_cast<size_t>(info.width) * info.height * 4 + 4096);
    int32_t ok;
    if (road == 0)
      ok = ZAVROTELV_DecodeJPEG(d, px.data(), info.width, info.height);
    else if (road == 2)
      ok = ZAVROTELV_PDecodeJPEG_RST(d, px.data(), info.width, info.height, 1);
    else if (road == 3)
      ok = ZAVROTELV_PDecodeJPEG_No_RST(d, px.data(), info.width, info.height, 1);
    else
      ok = ZAVROTELV_PDecodeJPEG(d, px.data(), info.width, info.height, 1);
    EXPECT_EQ(ok, 1);
    for (int slot = 0; slot < TELV_APP_SLOT_COUNT; ++slot) counts.push_back(d->appSegments[slot].segmentCount);
    ZAVROTELV_DestroyDecInfo(d);
    return counts;
  };
  const std::vector<uint32_t> one = kept(0, 1);
  ASSERT_EQ(one.size(), static_cast<size_t>(TELV_APP_SLOT_COUNT));
  EXPECT_EQ(one[1], 1u);  // the EXIF APP1
  for (uint32_t n : one) EXPECT_LE(n, 1u);
  for (int road : {1, 2, 3})
    for (int threads : {2, 4, 16}) EXPECT_EQ(kept(road, threads), one) << "road " << road << " threads " << threads;
}

Request Pixels(FileKind f, int fmt, uint32_t options, bool swap) {
  Request q;
  q.fmt = fmt;
  q.options = options;
  q.w = swap ? kSpecs[f].h : kSpecs[f].w;
  q.h = swap ? kSpecs[f].w : kSpecs[f].h;
  return q;
}

// The request through the restart (2) or two-part (3) call itself.
Request OnRoad(Request q, int road) {
  q.road = road;
  return q;
}

// The request shrunk to 3/5: neither road of exact reductions takes it.
Request Shrunk(Request q) {
  q.w = q.w * 3 / 5;
  q.h = q.h * 3 / 5;
  return q;
}

TEST(PDecodeRoads, ExifOrientationThreads) {
  const uint32_t exif = TELV_OPT_EXIF_ORIENT;
  const Case cases[] = {
      {"orientation 6", kExif6, Pixels(kExif6, TELV_COLOR_RGBA8888, exif, true), kPool},
      {"orientation 6, RGB", kExif6, Pixels(kExif6, TELV_COLOR_RGB888, exif, true), kPool},
      {"orientation 6 and a quarter turn asked", kExif6,
       Pixels(kExif6, TELV_COLOR_BGRA8888, exif | TELV_OPT_ROTATE_90, false), kPool},
      {"orientation 3, restarts", kExif3Rst, Pixels(kExif3Rst, TELV_COLOR_RGBA8888, exif, false), kPool},
      {"orientation 3, shrunk (restart road)", kExif3Rst, Shrunk(Pixels(kExif3Rst, TELV_COLOR_ARGB8888, exif, false)),
       kSplit},
      {"orientation 3, the restart call", kExif3Rst, OnRoad(Pixels(kExif3Rst, TELV_COLOR_RGBA8888, exif, false), 2),
       kSplit},
      {"orientation 6, the two-part call", kExif6, OnRoad(Pixels(kExif6, TELV_COLOR_RGB888, exif, true), 3), kSplit},
      {"orientation 6, a format that does not turn", kExif6, Pixels(kExif6, TELV_COLOR_I420, exif, false), kPool},
      {"no EXIF data", k420, Pixels(k420, TELV_COLOR_RGBA8888, exif, false), kPool},
      // Mirrored orientations need a mirror the bands do not make.
      {"orientation 5 (mirrored)", kExif5, Pixels(kExif5, TELV_COLOR_RGBA8888, exif, true), kOneThread},
  };
  for (const Case& c : cases) Check(c);
}

// Requests of the Zjpg calls: the source divided by the scale, rounded down.
Request Floor(FileKind f, int scale, int fmt = TELV_COLOR_RGBA8888) {
  Request q;
  q.fmt = fmt;
  q.w = kSpecs[f].w / scale;
  q.h = kSpecs[f].h / scale;
  q.minSample = scale;
  return q;
}

TEST(PDecodeRoads, WidthsRoundedDownThread) {
  const Case cases[] = {
      {"1041 / 2", k420Odd, Floor(k420Odd, 2), kPool},
      {"1041 / 2, RGB", k420Odd, Floor(k420Odd, 2, TELV_COLOR_RGB888), kPool},
      {"1041 / 2, I420", k420Odd, Floor(k420Odd, 2, TELV_COLOR_I420), kPool},
      {"2081 x 2200 / 4", kOddBig, Floor(kOddBig, 4), kPool},
      {"2081 x 2200 / 4, YUYV", kOddBig, Floor(kOddBig, 4, TELV_COLOR_YUYV), kPool},
      {"1041 / 1", k420Odd, Floor(k420Odd, 1), kPool},
      {"1033 x 1090 / 2, restarts", k420OddRst, Floor(k420OddRst, 2), kPool},
      {"1033 x 1090 / 2, restarts, NV21", k420OddRst, Floor(k420OddRst, 2, TELV_COLOR_NV21), kPool},
  };
  for (const Case& c : cases) Check(c);
}

// Restart intervals that are not whole MCU rows: the rows above a band are
// passed over interval by interval (an interval may begin anywhere in a
// row, or span rows), and the bands keep the one-thread bytes. 65 MCUs per
// row with intervals of 7 make 224-row bands (seven-row groups) on the
// pool road; intervals of 100 make 20-row groups, too few bands for the
// pool, so the restart road runs.
TEST(PDecodeRoads, RestartIntervalsOfPartRowsThread) {
  for (FileKind f : {k420Rst7, k420Rst100, k444Rst9}) ASSERT_FALSE(pt::jpeg_restart_markers(File(f)).empty()) << f;
  const Case cases[] = {
      {"interval 7", k420Rst7, Pixels(k420Rst7, TELV_COLOR_RGBA8888, 0, false), kPool},
      {"interval 7, RGB", k420Rst7, Pixels(k420Rst7, TELV_COLOR_RGB888, 0, false), kPool},
      {"interval 7, I420", k420Rst7, Pixels(k420Rst7, TELV_COLOR_I420, 0, false), kPool},
      {"interval 7, the restart call", k420Rst7, OnRoad(Pixels(k420Rst7, TELV_COLOR_RGBA8888, 0, false), 2),
       kSplit},
      {"interval 7, half size", k420Rst7, Floor(k420Rst7, 2), kPool},
      {"interval 100", k420Rst100, Pixels(k420Rst100, TELV_COLOR_RGBA8888, 0, false), kSplit},
      {"interval 100, NV21", k420Rst100, Pixels(k420Rst100, TELV_COLOR_NV21, 0, false), kSplit},
      {"interval 100, shrunk", k420Rst100, Shrunk(Pixels(k420Rst100, TELV_COLOR_RGB888, 0, false)), kSplit},
      {"4:4:4, interval 9", k444Rst9, Pixels(k444Rst9, TELV_COLOR_BGRA8888, 0, false), kPool},
      {"4:4:4, interval 9, coefficients", k444Rst9, Coefficients(k444Rst9, true), kPool},
  };
  for (const Case& c : cases) Check(c);
}

// Four-component files: their planes thread on the two-part road; with
// restart markers (the restart road does not take them) they stay on one
// thread, as do packed pixels of them, which the two-part road places.
TEST(PDecodeRoads, FourPlanesThreadOnTheTwoPartRoad) {
  const Case cases[] = {
      {"CMYK planes", kCmyk, Pixels(kCmyk, TELV_COLOR_CMYK, 0, false), kSplit},
      {"YCCK planes", kYcck, Pixels(kYcck, TELV_COLOR_YCCK, 0, false), kSplit},
      {"CMYK planes, two-part road", kCmyk, OnRoad(Pixels(kCmyk, TELV_COLOR_CMYK, 0, false), 3), kSplit},
      {"CMYK planes, restarts", kCmykRst, Pixels(kCmykRst, TELV_COLOR_CMYK, 0, false), kOneThread},
      {"CMYK planes, restart road", kCmykRst, OnRoad(Pixels(kCmykRst, TELV_COLOR_CMYK, 0, false), 2), kOneThread},
      {"CMYK planes 2x2, 1x1, 1x1, 2x2", kCmyk2x2, Pixels(kCmyk2x2, TELV_COLOR_CMYK, 0, false), kSplit},
      {"YCCK planes 2x2, 1x1, 1x1, 2x2", kYcck2x2, Pixels(kYcck2x2, TELV_COLOR_YCCK, 0, false), kSplit},
      {"YCCK file to BGRA", kYcck2x2, Pixels(kYcck2x2, TELV_COLOR_BGRA8888, 0, false), kSplit},
      {"CMYK file to RGBA", kCmyk, Pixels(kCmyk, TELV_COLOR_RGBA8888, 0, false), kSplit},
  };
  for (const Case& c : cases) Check(c);
}

// A 2x1 or 1x2 component in a 2x2 frame has no four-plane layout: every
// road refuses formats 20 and 21 (error 5) before writing a byte, and the
// same files still decode to packed pixels, threaded as on one thread.
TEST(PDecodeRoads, FourPlanesOfHalfSampledComponentsAreRefused) {
  // (At most ten blocks per MCU.)
  static const uint8_t kSamplings[][8] = {{2, 2, 2, 1, 1, 1, 1, 1}, {2, 2, 1, 2, 1, 1, 1, 1},
                                          {2, 1, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 1}};
  const int w = 1000, h = 1060;
  for (const uint8_t* sampling : kSamplings) {
    for (int fmt : {int{TELV_COLOR_CMYK}, int{TELV_COLOR_YCCK}}) {
      const Bytes jpg = EncodeFourPlanes(w, h, false, false, fmt, sampling);
      ASSERT_FALSE(jpg.empty());
      Request q;
      q.fmt = fmt;
      q.w = w;
      q.h = h;
      for (int road : {0, 1, 3}) {
        for (int threads : {1, 4, 16}) {
          std::string name;
          for (int i = 0; i < 8; i += 2)
            name += std::to_string(sampling[i]) + "x" + std::to_string(sampling[i + 1]) + " ";
          SCOPED_TRACE("sampling " + name + "format " +
                       std::to_string(fmt) + " road " + std::to_string(road) + " threads " +
                       std::to_string(threads));
          if (road == 0 && threads != 1) continue;
          q.road = road == 0 ? 1 : road;
          const Outcome o = DecodeWith(jpg, q, threads, road != 0);
          EXPECT_EQ(o.ok, 0);
          EXPECT_EQ(o.error, TELV_ERR_UNSUPPORTED_IMAGE);
          EXPECT_TRUE(o.px == Bytes(o.px.size(), 0xA5)) << FirstDiff(o.px, Bytes(o.px.size(), 0xA5));
        }
      }
      // Shrunk planes go through the same refusal.
      Request half = q;
      half.w = w / 2;
      half.h = h / 2;
      const Outcome o = DecodeWith(jpg, half, 1, false);
      EXPECT_EQ(o.ok, 0);
      EXPECT_EQ(o.error, TELV_ERR_UNSUPPORTED_IMAGE);
      EXPECT_TRUE(o.px == Bytes(o.px.size(), 0xA5));
      q.fmt = TELV_COLOR_RGBA8888;
      q.road = 3;
      const Outcome one = DecodeWith(jpg, q, 1, false);
      ASSERT_EQ(one.ok, 1) << one.error;
      const Outcome par = DecodeWith(jpg, q, 8, true);
      ASSERT_EQ(par.ok, 1) << par.error;
      EXPECT_GT(par.splitBands, 0u);
      EXPECT_TRUE(par.px == one.px) << FirstDiff(par.px, one.px);
    }
  }
}

Request DcOnly(Request q) {
  q.dcOnly = true;
  return q;
}

// DC-only decodes: the calling thread reads the stream at 1/8 writing
// nothing while every band goes to the pool. At 1/8 a DC-only decode writes
// no sample on one thread either, and stays there.
TEST(PDecodeRoads, DcOnlyDecodesThread) {
  const Case cases[] = {
      {"full size", k420, DcOnly(Pixels(k420, TELV_COLOR_RGBA8888, 0, false)), kPool},
      {"full size, restarts", k420Rst, DcOnly(Pixels(k420Rst, TELV_COLOR_RGB888, 0, false)), kPool},
      {"full size, I420", k420, DcOnly(Pixels(k420, TELV_COLOR_I420, 0, false)), kPool},
      {"full size, 4:4:4, NV12", k444, DcOnly(Pixels(k444, TELV_COLOR_NV12, 0, false)), kPool},
      {"full size, turned", k420, DcOnly(Pixels(k420, TELV_COLOR_RGBA8888, TELV_OPT_ROTATE_90, true)), kPool},
      {"1/2", k420Odd, DcOnly(Floor(k420Odd, 2)), kPool},
      {"1/2, restarts", k420OddRst, DcOnly(Floor(k420OddRst, 2, TELV_COLOR_YUYV)), kPool},
      {"1/4", kOddBig, DcOnly(Floor(kOddBig, 4)), kPool},
      {"coefficients", k420, DcOnly(Coefficients(k420, true)), kPool},
      {"grey, restarts", kGreyRst, DcOnly(Pixels(kGreyRst, TELV_COLOR_GRAY8, 0, false)), kSplit},
      {"shrunk 3/5", k420Rst, Shrunk(DcOnly(Pixels(k420Rst, TELV_COLOR_RGBA8888, 0, false))), kSplit},
  };
  for (const Case& c : cases) Check(c);
}

// On the new roads too: the caller's row check sees the whole image's rows
// on the calling thread up to the last one, and a 0 from it stops every band
// and fails the call as on one thread. A band whose data breaks off fails
// the call.
TEST(PDecodeRoads, ProgressCancelAndFailingBands) {
  Request turned = Pixels(kExif6, TELV_COLOR_RGBA8888, TELV_OPT_EXIF_ORIENT, true);
  const Case cases[] = {
      {"coefficients", k420, Coefficients(k420, true), kPool},
      {"coefficients, restart road", k420Rst, Coefficients(k420Rst, false, 0, 2), kSplit},
      {"DC-only", k420Rst, DcOnly(Pixels(k420Rst, TELV_COLOR_RGBA8888, 0, false)), kPool},
      {"EXIF orientation", kExif6, turned, kPool},
      {"CMYK planes", kCmyk, Pixels(kCmyk, TELV_COLOR_CMYK, 0, false), kSplit},
      {"1041 / 2", k420Odd, Floor(k420Odd, 2), kPool},
  };
  const pt::RowCheckLog& log = pt::row_check_log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& jpg = File(c.file);
    const Outcome one = DecodeWith(jpg, c.q, 1, false, 0);
    ASSERT_EQ(one.ok, 1);
    const Outcome par = DecodeWith(jpg, c.q, 4, true, 0);
    ASSERT_EQ(par.ok, 1);
    EXPECT_TRUE(par.px == one.px);
    EXPECT_GT(par.poolBands + par.splitBands, 0u);
    EXPECT_GT(log.calls, 1);
    EXPECT_FALSE(log.otherThread);
    EXPECT_TRUE(log.rise);
    // Rows of the unturned image.
    const int rows = (c.q.options & TELV_OPT_EXIF_ORIENT) ? c.q.w : c.q.h;
    EXPECT_EQ(log.lastRow, rows);
    for (int stopAt : {1, 3}) {
      SCOPED_TRACE("stop at " + std::to_string(stopAt));
      const Outcome oneStopped = DecodeWith(jpg, c.q, 1, false, stopAt);
      ASSERT_EQ(oneStopped.ok, 0);
      const Outcome stopped = DecodeWith(jpg, c.q, 4, true, stopAt);
      EXPECT_EQ(stopped.ok, 0);
      EXPECT_EQ(stopped.error, oneStopped.error);
      EXPECT_EQ(log.calls, stopAt);
      EXPECT_FALSE(log.otherThread);
    }
    // The entropy-coded data cut a third of the way down.
    Bytes cut = jpg;
    size_t scan = 0;
    pt::jpeg_segments(cut, &scan);
    ASSERT_GT(scan, 0u);
    cut.resize(scan + (cut.size() - scan) / 3);
    const Outcome oneCut = DecodeWith(cut, c.q, 1, false);
    ASSERT_EQ(oneCut.ok, 0);
    for (int threads : {2, 8}) {
      const Outcome parCut = DecodeWith(cut, c.q, threads, true);
      EXPECT_EQ(parCut.ok, 0) << threads;
      EXPECT_NE(parCut.error, 0) << threads;
    }
  }
}

}  // namespace
