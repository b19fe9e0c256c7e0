// pelm/driver/make.cpp — the re-compression drivers: a JPEG, BMP or PNG source
// decoded (to pixels, or a baseline JPEG straight to its DCT coefficients),
// shrunk and turned when asked, re-encoded with tables from the heuristic, a
// fixed quality or the rate-distortion optimisation, then held to the size
// limit and, when the output came out larger than the source, the fallbacks:
// optimised Huffman tables, coarser tables, the source itself.
//
// Every encode goes into a private growable block; the destination is
// written once, at the end, from that block or from the source bytes, which
// stay held until then. A destination that is also the source therefore
// never loses the source, and a fixed caller buffer only ever receives the
// final output.
#include "pelm_make.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jpegenc/codec_error.h"
#include "pelm/driver/make.h"
#include "pelm/encode/procedure.h"
#include "pelm/tables/qtables.h"
#include "pelm/rdo/rdo.h"
#include "pelm/source/source.h"
#include "pelm/driver/transform.h"
#include "pelm_exif.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_pelmenc.h"

namespace {

// Larger requests are cut to this one value, which then goes to the optimiser, the strip encoder
// and the decoder alike.
constexpr int32_t kMaxThreads = 8;
// Each attempt is a full table change and encode; when the last one is still larger than the
// source, the source is delivered.
constexpr int32_t kCoarserAttempts = 6;
// The size limit's retries stop by their own rules; this only bounds a
// pathological sequence of sizes.
constexpr int32_t kMaxLimitRounds = 32;
// First private output block: twice the source, within these bounds.
constexpr uint64_t kMinWork = 64u << 10, kMaxWork = 64u << 20;

// The arguments of both entry points in one shape, so that Run serves both. A kind of 1 means a
// file and 0 means memory. For a file source, src is the path itself, while dst is one level
// deeper: it points to a path pointer or to the caller's buffer pointer.
struct Args {
  int32_t srcKind;
  const void* src;
  int32_t srcLen;
  int32_t dstKind;
  void* dst;
  int32_t capacity;
  int32_t allocate;
  int32_t width, height;
  PelmOption* opt;
  bool thumbnail;
  int32_t resizeMode;   // thumbnail: argument; driver: the option's
  int32_t cropSquare;   // thumbnail only
  int32_t resample;     // thumbnail only
};

// Everything one call holds, released together.
struct Call {
  // Borrowed by most of the other members and by the fallbacks, so it must stay held until
  // Release.
  const uint8_t* source = nullptr;
  uint32_t sourceSize = 0;
  uint32_t isFile = 0;
  // The identity of a source file, taken before anything is written, lets Deliver notice that the
  // destination is the same file under another name. It stays false for memory sources and when
  // stat fails.
  bool haveId = false;
  dev_t dev = 0;
  ino_t ino = 0;
  TELV_DecInfo* dec = nullptr;
  TELVJ_ExifInfo* exif = nullptr;
  PelmEncConfig* cfg = nullptr;
  bool mutexReady = false;
  uint8_t* turned = nullptr;     // pelm_fake_alloc
  uint8_t* firstPass = nullptr;  // ordinary block
  // One allocation holds both channels: set and lists point into it, with chroma starting 64
  // entries in. Only this pointer is freed.
  CoefHistogram* records = nullptr;
  CoefHistogramSet set = {nullptr, nullptr};
  CoefHistogram* lists[2] = {nullptr, nullptr};
  PelmRdoJob* job = nullptr;
  float** activity = nullptr;
  float** level = nullptr;
  // Freeing the two maps takes their row count, so it must match what initializeQuantizationInfo
  // built. It is set right after that call.
  int32_t mapRows = 0;
  uint8_t* work = nullptr;  // private output, C library block
  int32_t workCap = 0;
  int32_t workLen = 0;
  PelmRdoRequest req;
};

// Run returns from many points without cleaning up, and both entry points call this afterwards, so
// it has to cope with a Call filled to any degree. Each block goes back through the allocator
// family it came from; mixing them would corrupt a heap.
void Release(Call* c) {
  if (c->job) {
    releaseJob(c->job);
    ZAVROTELV_OsFree(c->job);
  }
  pelm_free_map(&c->level, c->mapRows);
  pelm_free_map(&c->activity, c->mapRows);
  if (c->exif) TELVJ_DestroyExifInfo(c->exif);
  if (c->dec) {
    // This may still point at c->set, a member of Call over storage freed further down, so the
    // decoder is detached from it before being destroyed.
    c->dec->coefHistograms = nullptr;
    ZAVROTELV_DestroyJpegInfo(c->dec);
    ZAVROTELV_DestroyDecInfo(c->dec);
  }
  pelm_fake_free(c->req.samples);
  pelm_fake_free(c->turned);
  std::free(c->firstPass);
  pelm_free_histograms(c->records);
  if (c->cfg) {
    // The mutex lives inside the configuration block, so it has to be closed before that block is
    // freed.
    if (c->mutexReady) ZAVROTELV_OsThreadMutex_Close(&c->cfg->histMutex);
    ZAVROTELV_OsFree(c->cfg);
  }
  std::free(c->work);
  // Last: the decoder info, the EXIF record and the replayed segments may
  // all point into the source.
  releaseMmappedBuffer(&c->source, c->isFile, c->sourceSize);
}

// The source's main EXIF values into the encoder configuration.
void CopyExifValues(PelmEncConfig* cfg, const TELVJ_ExifInfo* exif) {
  // These are plain assignments, so whatever they refer to has to outlive the encodes; the EXIF
  // record stays in Call until Release.
  cfg->exifOrientation = exif->orientation;
  cfg->exifMake = exif->make;
  cfg->exifModel = exif->model;
  cfg->exifSoftware = exif->software;
  cfg->exifDateTime = exif->dateTime;
  cfg->exifXResNum = exif->xResolution[0];
  cfg->exifXResDen = exif->xResolution[1];
  cfg->exifYResNum = exif->yResolution[0];
  cfg->exifYResDen = exif->yResolution[1];
  cfg->exifPresent = 1;
}

// Writes the output (the last encode, or the source bytes) to the
// destination; returns its size, 0 when a file cannot be written. A fixed
// buffer receives it only when it fits; a growable one is enlarged.
int32_t Deliver(Call* c, const Args& a, const uint8_t* data, uint32_t size, bool isSource) {
  // The size travels back as an int32_t with 0 meaning failure, so an empty or larger output
  // cannot be reported and is refused.
  if (!data || size < 1 || size > INT32_MAX) return 0;
  if (a.dstKind == 1) {
    const char* path = *static_cast<const char* const*>(a.dst);
    struct stat st;
    // The source written unchanged onto itself: the file already holds it.
    if (isSource && c->haveId && stat(path, &st) == 0 && st.st_dev == c->dev && st.st_ino == c->ino &&
        static_cast<uint64_t>(st.st_size) == size)
      return static_cast<int32_t>(size);
    return pelm_write_bytes_atomic(path, data, size) == 1 ? static_cast<int32_t>(size) : 0;
  }
  uint8_t** out = static_cast<uint8_t**>(a.dst);
  // A fixed buffer that is too small stays untouched, yet the size is still returned: with
  // capacity 1000 and an output of 1500 the caller gets 1500 and can tell from the comparison that
  // nothing was copied.
  if (size <= static_cast<uint32_t>(a.capacity)) {
    memcpy(*out, data, size);
  } else if (a.allocate) {
    // The caller's block must come from the C library allocator. The result goes into a temporary
    // first, so on failure *out still holds the old, valid block.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(*out, size));
    if (!grown) return 0;
    *out = grown;
    memcpy(grown, data, size);
  }
  return static_cast<int32_t>(size);
}

// One encode into the private block; its size, or 0 on failure.
int32_t Encode(Call* c, RawInfo* raw, PelmOption* opt) {
  // The same raw input serves many encodes in one call, so the flag is reset before each of them.
  raw->progressive = 0;
  if (!c->work) {
    // The doubling is done in 64 bits so that a large source cannot wrap. A 20,000-byte source
    // asks for 40,000 and is raised to 65,536; a 100 MiB one asks for 200 MiB and is cut to 64
    // MiB.
    uint64_t want = 2 * static_cast<uint64_t>(c->sourceSize);
    want = want < kMinWork ? kMinWork : (want > kMaxWork ? kMaxWork : want);
    c->work = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(want)));
    if (!c->work) return 0;
    c->workCap = static_cast<int32_t>(want);
  }
  int32_t n = c->workCap;
  // n goes in as the capacity and comes back as the output size. The block is passed by address,
  // so the encoder can put another one in its place.
  const uint32_t ok = encodePelmProcedure(raw, c->cfg, 0, nullptr, 1, &c->work, c->workCap, &n,
                                          static_cast<int32_t>(c->sourceSize), opt);
  if (ok != 1 || !c->work || n < 1) {
    // The encoder may have freed the block it held.
    if (ok != 1 && c->work) {
      std::free(c->work);
    }
    c->work = nullptr;
    c->workCap = c->workLen = 0;
    return 0;
  }
  // The encoder may have exchanged the block, so the length just written is the one size known to
  // lie inside it. The next encode starts from this capacity.
  c->workCap = c->workLen = n;
  return n;
}

// Takes the place of Encode when standard tables are to be compared. It starts from a null block
// of capacity 0, leaving the allocation to the procedure, and gives up the previous output only
// after the new one has succeeded.
int32_t EncodeVarious(Call* c, RawInfo* raw, PelmOption* opt) {
  raw->progressive = 0;
  int32_t n = 0;
  uint8_t* block = nullptr;
  const uint32_t ok = encodePelmProcedureVariousTable(c->dec, &c->req, raw, c->cfg, 0, nullptr, 1, &block, 0, &n,
                                                      static_cast<int32_t>(c->sourceSize), opt);
  if (ok != 1 || !block || n < 1) {
    std::free(block);
    return 0;
  }
  std::free(c->work);
  c->work = block;
  c->workCap = c->workLen = n;
  return n;
}

// Prepares Huffman tables in the configuration for the next encode; it writes no output itself.
// The callers go on to Encode whatever it returns, and on failure huffOptimised keeps its earlier
// value.
bool HuffmanPass(Call* c, RawInfo* raw, const PelmOption* opt, bool strip) {
  raw->progressive = 0;
  const int32_t r = strip && opt->stripEncode ? zel_multi_scanning_huffman_pelm(raw, 100, c->cfg)
                                              : zel_get_scanning_huffman_pelm(raw, 100, c->cfg);
  if (r == 1) c->cfg->huffOptimised = 1;
  return r == 1;
}

// Outcome of the geometry step.
enum Fit { kKeep, kShrink, kFail };

// Target size for a requested W x H from SW x SH (rules in the header). The
// thumbnail compares the smaller ratio.
Fit Geometry(int32_t W, int32_t H, int32_t SW, int32_t SH, int32_t resizeMode, bool thumbnail, int32_t* tw,
             int32_t* th) {
  *tw = SW;
  *th = SH;
  // A negative side beside a zero one passes this test, but then gives a negative ratio in the
  // one-sided branch below and ends as kKeep as well.
  if ((W == 0 && H == 0) || (W != 0 && H != 0 && (W < 0 || H < 0))) return kKeep;
  if (W > 0 && H > 0) {
    if (W == SW && H == SH) return kKeep;
    // The ratio s only decides whether to shrink; the size follows from the tighter side. For a
    // source of 800x2000 and a box of 1000x1000, a is 0.8 and b is 2. The thumbnail takes 0.8 and
    // keeps the source size, while the driver takes 2 and shrinks to 400x1000.
    const double a = static_cast<double>(SW) / W, b = static_cast<double>(SH) / H;
    double s = thumbnail ? (a < b ? a : b) : (a > b ? a : b);
    // Modes 2 and 3 compare long side with long side, or short with short, whatever the
    // orientation. A 3000x4000 source against 4000x3000 gives 1 in mode 2 and is kept, where the
    // driver's default ratio of 1.33 would shrink it to 2250x3000.
    if (resizeMode == 2) s = static_cast<double>(SW > SH ? SW : SH) / (W > H ? W : H);
    else if (resizeMode == 3) s = static_cast<double>(SW < SH ? SW : SH) / (W < H ? W : H);
    // Nothing is ever enlarged, and a ratio of exactly 1 counts as no change.
    if (!(s > 1.0)) return kKeep;
    double w, h;
    if (a >= b) {
      w = W;
      h = std::floor(static_cast<double>(W) * SH / SW + 0.5);
    } else {
      w = std::floor(static_cast<double>(SW) * H / SH + 0.5);
      h = H;
    }
    // An extreme shape can round to nothing: 10000x3 into 100x100 gives a height of floor(0.03 +
    // 0.5) = 0, which fails the call.
    if (!(w >= 1.0) || !(h >= 1.0)) return kFail;
    *tw = static_cast<int32_t>(w);
    *th = static_cast<int32_t>(h);
    return kShrink;
  }
  // Exactly one side given.
  double s, w, h;
  // The free side follows the given one, rounded to nearest: 1000x667 with W = 500 gives s = 2 and
  // a height of trunc(333.5 + 0.5) = 334.
  if (W != 0) {
    s = static_cast<double>(SW) / W;
    w = W;
    h = std::trunc(static_cast<float>(SH) / s + 0.5);
  } else {
    s = static_cast<double>(SH) / H;
    h = H;
    w = std::trunc(static_cast<float>(SW) / s + 0.5);
  }
  if (!(s > 1.0)) return kKeep;
  if (!(w >= 1.0) || !(h >= 1.0)) return kFail;
  *tw = static_cast<int32_t>(w);
  *th = static_cast<int32_t>(h);
  return kShrink;
}

// The heuristic (or, for a factor of 0 or below, the family position) into
// the configuration's tables, also when targets are set: those are reached
// from these tables, which would otherwise stay all zero.
void ChooseTables(const QuantizationInfo& qi, PelmOption* opt) {
  // The generator works on a copy, so the caller's targets and quality survive; only the chosen
  // table index is carried back. The tables themselves arrive through the pointers held in qi.
  PelmOption seed = *opt;
  seed.targetBpp = seed.targetPsnr = 0.0;
  seed.targetSize = 0;
  seed.quality = 0;
  generateQuantizationMatrix(qi, &seed);
  opt->tableIndex = seed.tableIndex;
}

// True when the table at this family position scores strictly below the given quality, so a search
// with it stops at a table coarser than the wanted level.
bool TableFinerThan(uint32_t tableType, int32_t index, double quality) {
  uint32_t t[64];
  for (uint32_t p = 0; p < 64; p++) t[p] = getTableValue(tableType, static_cast<uint32_t>(index), p, 0);
  return ZvGetQuality(t) < quality;
}

// Lifts each entry to at least the matching floor, with the floor first limited to 0..255. An
// entry of 8 over a floor of 12 becomes 12, a floor of 300 counts as 255, and a negative floor
// changes nothing.
void RaiseTo(uint32_t* table, const int32_t* floor) {
  for (int k = 0; k < 64; k++) {
    const uint32_t f = floor[k] < 0 ? 0u : (floor[k] > 255 ? 255u : static_cast<uint32_t>(floor[k]));
    if (table[k] < f) table[k] = f;
  }
}

// Coarsens both tables evenly. Entries stop at 255, the largest value an 8-bit quantisation table
// can store: 253 with a step of 3 becomes 255, not 256.
void StepTables(PelmEncConfig* cfg, int32_t step) {
  for (int k = 0; k < 64; k++) {
    const uint32_t l = cfg->lumaTable[k] + static_cast<uint32_t>(step), ch = cfg->chromaTable[k] + static_cast<uint32_t>(step);
    cfg->lumaTable[k] = l > 255 ? 255 : l;
    cfg->chromaTable[k] = ch > 255 ? 255 : ch;
  }
}

// The decoder keeps signed entries while the quality estimate takes unsigned ones; a negative
// entry becomes 0 instead of wrapping to a huge value.
void SourceLuma(const TELV_DecInfo* dec, uint32_t out[64]) {
  for (int k = 0; k < 64; k++) out[k] = static_cast<uint32_t>(dec->quantTable0[k] < 0 ? 0 : dec->quantTable0[k]);
}

// Rounds up so that a partly covered MCU counts: 100 pixels at sampling 2 give (100 + 15) / 16 =
// 7.
int32_t McuSide(int32_t n, int32_t sampling) { return (n + 8 * sampling - 1) / (8 * sampling); }


// Returns the output size or 0, and leaves everything it acquired in c for Release. It also writes
// to the caller's options (scaled tables, fixedTables, the table index, the fast steps, the fit
// size), so an option block used again carries these into the next call.
int32_t Run(Call* c, const Args& a) {
  PelmOption* opt = a.opt;
  if (!opt || (a.srcKind != 0 && a.srcKind != 1) || (a.dstKind != 0 && a.dstKind != 1)) return 0;
  // The pointer behind dst must be set even for a growable destination: the caller supplies a
  // first block, which Deliver may enlarge.
  if (!a.src || !a.dst || !*static_cast<void* const*>(a.dst)) return 0;
  if (a.dstKind == 0 && a.capacity < 0) return 0;
  // baseTableSet indexes the base tables in the quality scaling below, a step that thumbnails
  // skip.
  if (!a.thumbnail && (opt->baseTableSet > 8 || opt->quality < 0 || opt->quality > 100)) return 0;

  c->isFile = a.srcKind == 1 ? 1 : 0;
  if (c->isFile) {
    struct stat st;
    // A failing stat is no error here; it only gives up the same-file shortcut in Deliver. The
    // mapping below decides whether the source can be read.
    if (stat(static_cast<const char*>(a.src), &st) == 0) {
      c->haveId = true;
      c->dev = st.st_dev;
      c->ino = st.st_ino;
    }
  }
  c->source = requestMmappedBuffer(a.src, a.srcLen, c->isFile, &c->sourceSize);
  if (!c->source) return 0;

  int32_t bpp = 2, blocksPerMcu = 0;
  uint32_t decodeFormat = TELV_COLOR_I420, layoutFormat = TELV_COLOR_I420;
  TELV_ImageInfo info;
  memset(&info, 0, sizeof info);
  c->dec = createDecInfo(c->source, c->sourceSize, &bpp, &blocksPerMcu, &decodeFormat, &layoutFormat, &info, opt);
  if (!c->dec) return 0;
  TELV_DecInfo* dec = c->dec;
  const bool jpeg = dec->imageType == TELV_IMAGE_JPEG;
  const int32_t SW = info.width, SH = info.height;
  if (SW < 1 || SH < 1) return 0;
  // The sides are widened before multiplying, since the product of two int32_t sides can overflow
  // 32 bits.
  if (static_cast<uint64_t>(SW) * static_cast<uint64_t>(SH) > kPelmMaxPixels) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return 0;
  }

  // Zeroed memory matters: many fields are set only under some conditions, and the rest must read
  // as unset.
  c->cfg = static_cast<PelmEncConfig*>(std::calloc(1, sizeof(PelmEncConfig)));
  if (!c->cfg) return 0;
  PelmEncConfig* cfg = c->cfg;
  ZAVROTELV_OsThreadMutex_Init(&cfg->histMutex, nullptr);
  cfg->histMutexReady = 1;
  c->mutexReady = true;
  PelmRdoRequest& req = c->req;

  const float factor = pelmCompressLevelMapper(opt);
  if (!a.thumbnail) {
    if (opt->threads > 0) {
      const int32_t t = opt->threads > kMaxThreads ? kMaxThreads : opt->threads;
      req.threads = t;
      cfg->stripThreads = static_cast<uint32_t>(t);
      dec->threadCount = t;
    }
    if (opt->baseTableSet != 0) req.baseSet = static_cast<int32_t>(opt->baseTableSet);
    if (opt->forceReduceAc) opt->reduceAc |= 1;
    if (opt->quality != 0) {
      const int32_t q = opt->quality;
      // The usual JPEG quality scale in percent: quality 25 gives 5000 / 25 = 200, twice the base
      // table, and 75 gives (100 - 75) * 2 = 50, half of it. Quality 0 never gets here, so the
      // division holds.
      const int32_t s = q <= 49 ? 5000 / q : (100 - q) * 2;
      pelm_scale_table(kRdoBaseLuma[opt->baseTableSet], s, opt->lumaTable);
      pelm_scale_table(kRdoBaseChroma[opt->baseTableSet], s, opt->chromaTable);
      memcpy(cfg->lumaTable, opt->lumaTable, sizeof cfg->lumaTable);
      memcpy(cfg->chromaTable, opt->chromaTable, sizeof cfg->chromaTable);
      // From here on the tables count as the caller's choice: the heuristic is skipped, and so are
      // the fallbacks for an output larger than the source.
      opt->fixedTables = 1;
      req.fixed = 1;
    }
  }

  // Target geometry.
  int32_t W = SW, H = SH;
  const Fit fit = Geometry(a.width, a.height, SW, SH, a.resizeMode, a.thumbnail, &W, &H);
  if (fit == kFail) return 0;
  const bool resized = fit == kShrink;
  bool resample;
  if (a.thumbnail) {
    resample = resized && a.resample != 0;
  } else {
    const bool bothGiven = a.width > 0 && a.height > 0;
    const bool oneGiven = (a.width == 0) != (a.height == 0);
    // With method 2, a size request that Geometry turned down still selects resampling, unless it
    // names exactly the source's size.
    resample = opt->resizeMethod == 2 && (resized || (bothGiven && !(a.width == SW && a.height == SH)) || oneGiven);
  }
  // BMP and PNG decoders fit their own box; a shrunk one is resampled here
  // so that the planes always have the target's size.
  if (resized && !jpeg) resample = true;
  req.width = W;
  req.height = H;

  const uint8_t* const source = c->source;
  const uint32_t sourceSize = c->sourceSize;
  auto unchanged = [&]() { return Deliver(c, a, source, sourceSize, true); };

  // A source that already carries the mark is passed through, unless a new encode is forced or the
  // size changes.
  if (!a.thumbnail && !resized && info.pelmMarked && opt->forceReencode != 1) return unchanged();

  // EXIF first: the path choice reads its orientation.
  c->exif = ZAVROTELV_CreateExifInfoFromBuffer(source, static_cast<int32_t>(sourceSize));
  const int32_t orientation = c->exif ? static_cast<int32_t>(c->exif->orientation) : 0;

  // Pixels or coefficients.
  int32_t hmax = info.maxHSampling, vmax = info.maxVSampling;
  const bool fourPlanes = decodeFormat == TELV_COLOR_CMYK || decodeFormat == TELV_COLOR_YCCK;
  // The coefficient road serves a non-progressive JPEG in a supported layout, neither resized nor
  // turned; everything else goes through pixels. Rotation 8 follows the EXIF orientation, so it
  // needs pixels as soon as the source has a nonzero one.
  bool pixel = a.thumbnail || resized || !jpeg || info.progressive || opt->useCoefficients == 0 ||
               (opt->rotation >= 1 && opt->rotation <= 7) || (opt->rotation == 8 && orientation != 0) ||
               !pelm_coefficient_layout_ok(decodeFormat, blocksPerMcu, hmax, vmax);
  // A transform-0 file carries R, G, B (also subsampled). Its coefficients
  // keep that coding and say so; decoded planes are YCbCr, and the source's
  // APP14 must not be replayed over them.
  if (jpeg && info.componentCount == 3 && info.adobe && info.adobeTransform == 0) cfg->app14Type = pixel ? 1 : 2;

  if (!a.thumbnail && c->exif) {
    CopyExifValues(cfg, c->exif);
    cfg->app1PatchOffset = c->exif->orientationPosition;
    cfg->app1PatchLength = c->exif->app1Length;
  }

  // Block grid and the image buffer.
  int32_t mode = a.thumbnail ? 0 : static_cast<int32_t>(opt->useRdo);
  uint64_t bytes;
  if (pixel) {
    // The spare column and row cover the rounding up of halved planes at odd sizes. With bpp 2, a
    // 5x3 image gets 6 * 4 * 2 = 48 bytes, while 4:2:0 planes take 15 + 2 * (3 * 2) = 27.
    bytes = (static_cast<uint64_t>(W) + 1) * (static_cast<uint64_t>(H) + 1) * static_cast<uint64_t>(bpp);
    if (fourPlanes) {
      dec->appKeepMode = static_cast<int32_t>(layoutFormat);
      dec->outputFormat = static_cast<TELV_ColorFormat>(layoutFormat);
      mode = 0;
      // The decoder's own shrink keeps every other sample of a half plane.
      if (resized && pelm_four_planes_subsampled(dec)) resample = true;
    }
  } else {
    dec->outputFormat = TELV_COLOR_DCT;
    // A block is 64 coefficients of 16 bits, hence 128 bytes. At 2x2 sampling with 6 blocks per
    // MCU, 100x50 needs 7 * 4 * 6 * 128 = 21,504 bytes.
    bytes = static_cast<uint64_t>(McuSide(W, hmax)) * static_cast<uint64_t>(McuSide(H, vmax)) *
            static_cast<uint64_t>(blocksPerMcu) * 128;
    if (fourPlanes) {
      mode = 0;
      dec->appKeepMode = static_cast<int32_t>(layoutFormat);
    }
  }
  // The allocator takes a 32-bit size, so a larger need must fail here instead of being truncated
  // by the casts that follow.
  if (bytes > UINT32_MAX - 64) return 0;
  req.samples = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(bytes)));
  if (!req.samples) return 0;
  pelm_advise_whole_use(req.samples, bytes);
  if (pixel && !a.thumbnail) {
    // In a planar layout this presets chroma to its neutral value and the first plane to white, so
    // samples the decoder leaves unwritten show as white.
    memset(req.samples, 128, static_cast<size_t>(bytes));
    memset(req.samples, 255, static_cast<size_t>(static_cast<uint64_t>(W) * H));
  }

  // Rate-distortion preparation.
  if (mode == 1) {
    if (SW <= 15 || SH <= 15) mode = 0;
    // The mask lets exactly transforms 0 and 2 through: both give 0 after clearing bit 1, while 1
    // stays 1. Such four-component files are encoded without optimisation.
    if (info.componentCount == 4 && (info.adobeTransform & ~2u) == 0) mode = 0;
  }
  if (mode != 0) {
    // Default steps grow with the source, one per 512 rows or columns: 4000 rows give 7, and fewer
    // than 512 give 0. A step set by the caller on either axis turns both defaults off.
    if (opt->fastMode && opt->fastRowStep == 0 && opt->fastColumnStep == 0) {
      opt->fastRowStep = SH >> 9;
      opt->fastColumnStep = SW >> 9;
    }
    cfg->fastMode = opt->fastSample;
    cfg->fastRowStep = static_cast<uint32_t>(opt->fastRowStep > 0 ? opt->fastRowStep : 0);
    cfg->fastColStep = static_cast<uint32_t>(opt->fastColumnStep > 0 ? opt->fastColumnStep : 0);
    req.maxBpp = opt->fastMaxBpp;
    req.unitsPerBpp = opt->fastUnitsPerBpp;
    req.units = opt->fastUnits;
    c->records = pelm_new_histograms();
    if (c->records) {
      c->set.luma = c->records;
      c->set.chroma = c->records + 64;
      c->lists[0] = c->set.luma;
      c->lists[1] = c->set.chroma;
      req.histograms = c->lists;
      dec->coefHistograms = &c->set;
      // On the coefficient road the decoder itself counts the histograms. The pixel road has no
      // coefficients yet and counts them in the first pass below.
      if (!pixel && (info.componentCount == 1 || info.componentCount == 3) && !info.progressive)
        dec->histogramMode = 1;
    }
  }

  // Decode: a failure fails the call.
  {
    const int32_t srcSize[2] = {SW, SH};
    uint32_t fmt = decodeFormat;
    if (decodePelmProcedure(dec, srcSize, &req, &fmt, static_cast<uint32_t>(bpp), resized ? 1u : 0u,
                            resample ? 1u : 0u, a.thumbnail && a.cropSquare ? 1u : 0u, opt) != 1)
      return 0;
    decodeFormat = fmt;
    if (!jpeg) layoutFormat = fmt;
    // The decode settles the final size, which a square crop can change, so the later steps must
    // take it from the request.
    W = req.width;
    H = req.height;
  }
  dec->coefHistograms = nullptr;
  dec->histogramMode = 0;
  uint32_t srcLuma[64];
  SourceLuma(dec, srcLuma);
  const double srcQuality = ZvGetQuality(srcLuma);

  if (!a.thumbnail) {
    // A source already below quality 50 is passed through when the caller asked for no size
    // change, turn, fixed table, PSNR, size or level factor.
    if (!resized && opt->rotation == 0 && !opt->fixedTables && opt->targetPsnr == 0.0 && opt->targetSize == 0 &&
        opt->levelFactor == 0.0 && opt->level != 0 && srcQuality < 50.0)
      return unchanged();
    if (srcQuality < 25.0) mode = 0;
  }
  // A rate target that no optimisation will serve is refused, not dropped.
  if (!a.thumbnail && opt->targetBpp != 0.0 && mode == 0) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }

  if (a.thumbnail && c->exif && !resized) {
    CopyExifValues(cfg, c->exif);
  }

  // Transform code and header flags.
  const PelmTransformCode code = pixel ? pelm_transform_from_option(static_cast<int32_t>(opt->rotation), orientation)
                                       : PELM_TRANSFORM_NONE;
  if (a.thumbnail && opt->rotation == 8 && c->exif) cfg->exifOrientation = c->exif->orientation;
  // The patch rewrites the two bytes of the value: only inside the segment.
  if (!a.thumbnail && opt->rotation == 8 && orientation >= 2 && orientation <= 8 && opt->keepAppSegments == 1 &&
      c->exif && static_cast<uint64_t>(c->exif->orientationPosition) + 2 <= c->exif->app1Length) {
    cfg->app1PatchEnable = 1;
    cfg->app1ByteOrder = c->exif->littleEndian ? 1 : 0;
  }
  // The samples stay unturned until the turning step, so smoothing and the table heuristic need
  // the sides as they are before the swap.
  const int32_t unturnedW = W, unturnedH = H;
  if (pixel && pelm_transform_swaps(code)) {
    const int32_t t = W;
    W = H;
    H = t;
    const int32_t s = hmax;
    hmax = vmax;
    vmax = s;
  }
  req.width = W;
  req.height = H;

  // Table choice.
  uint32_t geometry[6] = {0, 0, 0, 0, 0, 0};
  QuantizationInfo qi;
  memset(&qi, 0, sizeof qi);
  initializeQuantizationInfo(&qi, cfg->lumaTable, cfg->chromaTable, &c->activity, &c->level, geometry, dec, info);
  if (factor != 0.0f) qi.levelFactor = factor;
  // A negative mapped factor doubles as a quality to start from: -75 sets startQuality to 75.
  if (factor < 0.0f) qi.startQuality = -factor;
  qi.pixelDomain = pixel ? 1 : 0;
  qi.samples = req.samples;
  qi.width = pixel ? unturnedW : SW;
  qi.height = pixel ? unturnedH : SH;
  // Pixel maps have one row per 8 lines, rounded up, so 50 lines give 7 rows. For coefficients the
  // count comes from the geometry just filled in.
  c->mapRows = pixel ? (qi.height + 7) / 8 : static_cast<int32_t>(geometry[4]);
  if (!opt->fixedTables || a.thumbnail) ChooseTables(qi, opt);
  // The configuration's tables were handed to the initialisation above, so the fixed ones are put
  // in place again before any encode.
  if (!a.thumbnail && opt->fixedTables) {
    memcpy(cfg->lumaTable, opt->lumaTable, sizeof cfg->lumaTable);
    memcpy(cfg->chromaTable, opt->chromaTable, sizeof cfg->chromaTable);
  }

  // Smoothing and turning (pixels only).
  uint32_t rawFormat = pixel ? static_cast<uint32_t>(dec->outputFormat) : static_cast<uint32_t>(TELV_COLOR_DCT);
  // RGB-coded coefficients travel in their planar layout, marked by the
  // APP14 rule above.
  uint32_t rawLayout = pixel || layoutFormat == TELV_COLOR_RGB888 ? decodeFormat : layoutFormat;
  uint8_t* input = req.samples;
  if (pixel) {
    if (opt->smoothStrength != 0 && (code == 0 || a.thumbnail)) {
      // The filter takes its dimensions from the request, which already holds the turned size, so
      // the unturned one is lent to it for this call.
      req.width = unturnedW;
      req.height = unturnedH;
      applySmoothingFilter(dec, &req, static_cast<int32_t>(bytes), opt->smoothStrength);
      req.width = W;
      req.height = H;
    }
    if (code != 0) {
      // Turning needs a separate target of the same size; both buffers are held until Release,
      // whichever one feeds the encoder.
      c->turned = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(bytes)));
      if (!c->turned) return 0;
      const uint32_t layout = a.thumbnail ? decodeFormat : layoutFormat;
      bool turnedOk = true;
      switch (layout) {
        case TELV_COLOR_YUV422P: rotate_yuv422_H2V1_keep_ratio(code, req.samples, c->turned, W, H, 0); break;
        case TELV_COLOR_YUV440P: rotate_yuv422_H1V2_keep_ratio(code, req.samples, c->turned, W, H, 0); break;
        case TELV_COLOR_YUV444P: case TELV_COLOR_RGB888:
          rotate_yuv444_keep_ratio(code, req.samples, c->turned, W, H, 0);
          break;
        case TELV_COLOR_I420: case TELV_COLOR_GRAY8:
          rotate_yuv420_keep_ratio(code, req.samples, c->turned, W, H, info.componentCount == 1 ? 1u : 0u);
          break;
        case TELV_COLOR_CMYK: case TELV_COLOR_YCCK:
          turnedOk = pelm_rotate_full_planes(code, req.samples, c->turned, W, H, 4);
          break;
        default: turnedOk = false; break;
      }
      // A layout without a turning routine fails the call instead of yielding an unturned picture.
      if (!turnedOk) return 0;
      input = c->turned;
      // The pixels are now upright, so the old orientation value would make a viewer turn them a
      // second time.
      if (!resized) cfg->exifOrientation = 1;
      // A quarter turn exchanges horizontal and vertical subsampling, so 4:2:2 becomes 4:4:0 and
      // the reverse. The other layouts handled above are symmetric and keep their format.
      if (pelm_transform_swaps(code)) {
        if (layout == TELV_COLOR_YUV422P) rawFormat = rawLayout = TELV_COLOR_YUV440P;
        else if (layout == TELV_COLOR_YUV440P) rawFormat = rawLayout = TELV_COLOR_YUV422P;
      }
    }
  }

  // Encoder input and configuration.
  RawInfo raw;
  memset(&raw, 0, sizeof raw);
  raw.width = W;
  raw.height = H;
  raw.pixels = input;
  raw.colorFormat = rawFormat;
  raw.layoutFormat = rawLayout;
  cfg->coefInput = pixel ? 0 : 1;
  for (int n = 0; n < TELV_APP_SLOT_COUNT; n++)
    if (dec->appSegments[n].segmentCount > 0) cfg->appSegments[n] = dec->appSegments[n];
  cfg->tableType = opt->tableType;
  cfg->acReduce = opt->reduceAc;
  cfg->acReduceForced = opt->forceReduceAc;
  // The configuration stores pointers into this array, so it must live in the scope of Run and not
  // inside the loop. No encode may use the configuration once Run has returned.
  uint8_t components[4][3];
  if (fourPlanes) {
    if (!dec->componentSampling || dec->componentCount != 4) return 0;
    for (int k = 0; k < 4; k++) {
      const uint8_t t = k == 0 ? 0 : 1;
      components[k][0] = components[k][1] = components[k][2] = t;
      cfg->srcComponents[k] = components[k];
      const uint8_t* s = dec->componentSampling[k];
      if (!s) return 0;
      // Decoded planes come out widened to full planes (see
      // decodePelmProcedure); coefficients keep the source's sampling.
      cfg->sampling[2 * k] = pixel ? 1 : s[1];
      cfg->sampling[2 * k + 1] = pixel ? 1 : s[2];
    }
  }
  const bool strip = !a.thumbnail && opt->stripEncode != 0;
  // Decoded planes are encoded in their own layout, whatever the source's
  // sampling was (4:1:1 comes out as 4:2:0): the first pass and the
  // optimisation count that layout's MCUs.
  if (pixel) {
    struct L {
      uint32_t format;
      int32_t h, v, blocks;
    };
    static const L kLayouts[] = {{TELV_COLOR_I420, 2, 2, 6},    {TELV_COLOR_YUV422P, 2, 1, 4},
                                 {TELV_COLOR_YUV440P, 1, 2, 4}, {TELV_COLOR_YUV444P, 1, 1, 3},
                                 {TELV_COLOR_GRAY8, 1, 1, 1},   {TELV_COLOR_CMYK, 1, 1, 4},
                                 {TELV_COLOR_YCCK, 1, 1, 4}};
    // A layout missing from the list keeps the decoder's sampling and block count.
    for (const L& l : kLayouts)
      if (l.format == raw.layoutFormat) hmax = l.h, vmax = l.v, blocksPerMcu = l.blocks;
  }

  // The encode road.
  int32_t result = 0;
  bool limited = true;
  const bool various = opt->compareStandardTables != 0;
  if (mode != 0 && pixel && !various) {
    // First pass: coefficients at all-one tables, histograms counted. Every
    // outcome restores the tables, the layout and the Huffman field.
    uint64_t cap = opt->fastSample ? 128
                                   : static_cast<uint64_t>(McuSide(W, hmax)) * McuSide(H, vmax) * blocksPerMcu * 128;
    // Sampling mode asks for a single block's 128 bytes, so this floor sets its size. Small images
    // meet it too: 64x64 at 2x2 sampling needs 4 * 4 * 6 * 128 = 12,288 bytes and gets 16,384.
    if (cap < 16384) cap = 16384;
    bool passed = false;
    if (cap <= INT32_MAX && c->records) c->firstPass = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(cap)));
    if (c->firstPass) {
      uint32_t keptLuma[64], keptChroma[64];
      memcpy(keptLuma, cfg->lumaTable, sizeof keptLuma);
      memcpy(keptChroma, cfg->chromaTable, sizeof keptChroma);
      // Dividing by 1 keeps the coefficients at full integer precision, so the histograms describe
      // the picture and not an earlier table choice.
      for (int k = 0; k < 64; k++) cfg->lumaTable[k] = cfg->chromaTable[k] = 1;
      const uint32_t keptHuff = opt->optimizeHuffman;
      const uint32_t keptLayout = raw.layoutFormat;
      opt->optimizeHuffman = 0;
      raw.layoutFormat = TELV_COLOR_DCT;
      raw.progressive = 0;
      cfg->histogramSet = &c->set;
      uint8_t* buf = c->firstPass;
      int32_t size = static_cast<int32_t>(cap);
      if (opt->stripEncode && req.threads != 1) cfg->rowRestart = opt->stripEncode;
      const int32_t ok = pelm_encode_to_block(&raw, cfg, opt->stripEncode != 0, &buf, &size);
      cfg->histogramSet = nullptr;
      memcpy(cfg->lumaTable, keptLuma, sizeof keptLuma);
      memcpy(cfg->chromaTable, keptChroma, sizeof keptChroma);
      opt->optimizeHuffman = keptHuff;
      raw.layoutFormat = keptLayout;
      passed = ok == 1;
      // After a full pass the block holds the coefficients of the whole picture, and later encodes
      // start from them instead of repeating the transform. Sampling mode has no such block, so
      // the pixels remain the input.
      if (passed && !opt->fastSample) {
        cfg->coefInput = 1;
        raw.pixels = c->firstPass;
        raw.colorFormat = TELV_COLOR_DCT;
      }
    }
    // Without counts there is nothing to optimise from.
    if (!passed) mode = 0;
  }
  // The refusal is repeated because the first pass may just have switched the optimisation off.
  if (!a.thumbnail && opt->targetBpp != 0.0 && mode == 0 && !various) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }

  if (various) {
    result = EncodeVarious(c, &raw, opt);
    limited = false;
  } else {
    if (mode != 0 && c->records) {
      req.psnrTarget = 0.0;
      // The search begins a little above the tables already chosen: a quality of 72 starts it at
      // 75.
      req.startQuality = ZvGetQuality(cfg->lumaTable) + 3.0;
      req.blocksPerMcu = blocksPerMcu;
      // Null tells the optimiser that there are no coefficients at hand, as when sampling mode
      // left pixels as the input.
      req.coefficients = raw.colorFormat == TELV_COLOR_DCT ? reinterpret_cast<int16_t*>(raw.pixels) : nullptr;
      req.chromaH = hmax;
      req.chromaV = vmax;
      req.mcuCols = McuSide(W, hmax);
      req.mcuRows = McuSide(H, vmax);
      req.refLuma = dec->quantTable0;
      req.refChroma = dec->quantTable1;
      // The outputs point straight at the configuration's tables, so what the optimiser writes is
      // what the next encode uses.
      req.lumaOut = cfg->lumaTable;
      req.chromaOut = cfg->chromaTable;
      static const int32_t kOnes[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
      if (opt->fixedTables) {
        req.baseSet = static_cast<int32_t>(opt->baseTableSet);
        req.fixed = static_cast<int32_t>(req.startQuality);
      }
      // The targets exclude one another in this order: bits per pixel wins over PSNR, and PSNR
      // over size.
      if (opt->targetBpp != 0.0) {
        // A BMP or PNG has no quantisation of its own to refer to, so all-one tables stand for an
        // unquantised source.
        if (!jpeg) req.refLuma = req.refChroma = const_cast<int32_t*>(kOnes);
        req.ratePercent = opt->targetBpp;
      } else if (opt->targetPsnr != 0.0) {
        req.psnrTarget = translateRGBPsnr(opt->targetPsnr);
      } else if (opt->targetSize != 0) {
        const double s = opt->targetSize;
        // A size target above the source is lowered to the source's size.
        req.sizeTarget = s < sourceSize ? s : static_cast<double>(sourceSize);
      }
      c->job = _optimizeRateDistortion(&req);
    }
    if (!a.thumbnail && opt->targetBpp != 0.0 && !c->job) {
      enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
      return 0;
    }
    result = Encode(c, &raw, opt);
  }
  if (result < 1) return 0;

  // Size limit.
  if (limited && !a.thumbnail && opt->maxBytes > 0) {
    const int32_t M = opt->maxBytes;
    double T = M;
    // Each retry aims lower by the ratio just missed. With a limit of 100,000 and a retry that
    // yields 110,000, R is 0.909 and the next target 90,909; if that yields 105,000, R is 0.866
    // and the target falls to about 78,710.
    req.sizeTarget = T;
    req.ratePercent = 0.0;
    req.psnrTarget = 0.0;
    int32_t P = result;
    for (int32_t round = 0; P > M && c->job && round < kMaxLimitRounds; round++) {
      retryOptimize(c->job, &req);
      const int32_t N = Encode(c, &raw, opt);
      if (N < 1) return 0;
      result = N;
      const double R = T / N;
      T *= R;
      req.sizeTarget = T;
      // Three signs that going on is pointless: the size no longer moves, the target has dropped
      // below one byte, or the output is already under its target.
      if (N == P || T < 1.0 || R > 1.0) break;
      P = N;
    }
    // The output is still delivered when it misses the limit; the recorded size tells the caller
    // which dimensions it had. This applies only when no size was requested.
    if (result > M && opt->fitEnabled && a.width == 0 && a.height == 0) {
      opt->fitWidth = W;
      opt->fitHeight = H;
    }
  }

  // Fallbacks.
  const bool fixed = !a.thumbnail && opt->fixedTables;
  // The fallbacks need a positive mapped factor; a resized output or one with fixed tables is
  // accepted even when it is larger than the source.
  if (!(factor > 0.0f) || resized || static_cast<uint32_t>(result) <= sourceSize || fixed)
    return Deliver(c, a, c->work, static_cast<uint32_t>(c->workLen), false);

  // The first fallback costs no quality: only the entropy coding changes. It is skipped when the
  // caller already had optimised Huffman tables switched on.
  if (opt->optimizeHuffman == 0) {
    HuffmanPass(c, &raw, opt, strip);
    result = Encode(c, &raw, opt);
    if (result < 1) return 0;
    if (static_cast<uint32_t>(result) <= sourceSize)
      return Deliver(c, a, c->work, static_cast<uint32_t>(c->workLen), false);
  }
  // The coarser attempts measure themselves against the source's own tables and quality, which a
  // BMP or PNG does not have.
  if (!jpeg) return unchanged();

  float levelFactor = qi.levelFactor;
  int32_t step = a.thumbnail ? 2 : 1;
  for (int32_t attempt = 0; attempt < kCoarserAttempts; attempt++) {
    // The first attempt aims below the source's quality, the later ones below the current tables:
    // from 80, the driver looks under 76.8 and a thumbnail under 72.
    const double target = attempt == 0 ? srcQuality : ZvGetQuality(cfg->lumaTable) * (a.thumbnail ? 0.9 : 0.96);
    bool takeStep = false;
    // The driver climbs a negative factor by 1 per attempt and coarsens evenly meanwhile: -2 gives
    // two such attempts before the search is used.
    if (!a.thumbnail && levelFactor < 0.0f) {
      levelFactor += 1.0f;
      takeStep = true;
    } else {
      int32_t found = -1;
      for (int32_t i = 0; i < 25 && found < 0; i++)
        if (TableFinerThan(opt->tableType, i, target)) found = i;
      if (found >= 0) {
        // The result lies between -25 and -1, a family position for ChooseTables. For the driver
        // it also sends the next attempt back to even steps: position 3 gives -22, so all the
        // remaining attempts are steps.
        levelFactor = static_cast<float>(found - 25);
        QuantizationInfo at = qi;
        at.levelFactor = levelFactor;
        ChooseTables(at, opt);
        // Quantising finer than the source did spends bytes on detail it no longer has, so its own
        // entries serve as the lower bound.
        RaiseTo(cfg->lumaTable, dec->quantTable0);
        RaiseTo(cfg->chromaTable, dec->quantTable1);
      } else {
        takeStep = true;
      }
    }
    if (takeStep) {
      StepTables(cfg, step);
      // Steps add up on top of each other: three in a row raise the entries by 1 + 2 + 3 = 6 in
      // the driver and by 2 + 4 + 6 = 12 for a thumbnail.
      step += a.thumbnail ? 2 : 1;
    }
    // The old job was built from the previous tables, so a new one replaces it and writes its
    // result over the tables just chosen. If none comes back, the encode goes on with those
    // tables.
    if (c->job) {
      req.psnrTarget = 0.0;
      req.startQuality = ZvGetQuality(cfg->lumaTable) + 3.0;
      releaseJob(c->job);
      ZAVROTELV_OsFree(c->job);
      c->job = _optimizeRateDistortion(&req);
    }
    // New tables change which symbols occur and how often, so the Huffman tables have to be
    // gathered again before each encode.
    if (opt->optimizeHuffman == 0) HuffmanPass(c, &raw, opt, strip);
    result = Encode(c, &raw, opt);
    if (result < 1) return 0;
    if (static_cast<uint32_t>(result) <= sourceSize)
      return Deliver(c, a, c->work, static_cast<uint32_t>(c->workLen), false);
  }
  return unchanged();
}

}  // namespace

// The driver entry: the resize mode comes from the options, while cropping and the resample
// argument stay off. A null option block is tolerated here because Run refuses it. The result is
// the output size, or 0 on failure.
int32_t _ZvMakePelmJPEG(int32_t srcKind, const void* src, int32_t srcLen, int32_t dstKind, void* dst,
                        int32_t capacity, int32_t allocate, int32_t width, int32_t height, PelmOption* opt) {
  Args a = {srcKind, src, srcLen, dstKind, dst, capacity, allocate, width, height, opt, false,
            opt ? static_cast<int32_t>(opt->resizeMode) : 0, 0, 0};
  Call c;
  // The request has no initialisers of its own, and Release reads it even after the earliest
  // return of Run.
  memset(&c.req, 0, sizeof c.req);
  const int32_t size = Run(&c, a);
  Release(&c);
  return size;
}

// The thumbnail entry takes the resize mode, the crop and the resampling from its arguments. Its
// flag makes Run ignore the fixed quality, the fixed tables and the size limit in the options.
int32_t _ZvMakePelmThumbnail(int32_t srcKind, const void* src, int32_t srcLen, int32_t dstKind, void* dst,
                             int32_t capacity, int32_t allocate, int32_t width, int32_t height, int32_t resizeMode,
                             int32_t /*unused*/, int32_t cropSquare, int32_t resample, PelmOption* opt) {
  Args a = {srcKind, src, srcLen, dstKind, dst, capacity, allocate, width, height, opt, true, resizeMode,
            cropSquare, resample};
  Call c;
  memset(&c.req, 0, sizeof c.req);
  const int32_t size = Run(&c, a);
  Release(&c);
  return size;
}
