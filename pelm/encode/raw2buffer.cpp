// pelm/encode/raw2buffer.cpp — re-compression of raw planar YUV buffers (and of
// RGBA buffers converted to I420 first) into PelmJPEG streams: tables from a
// fixed quality, the pixel-domain heuristic or the rate-distortion
// optimisation fed by a first coefficient pass, then the final encode; the
// result record tells where the stream's headers lie.
#include <cstring>

#include "jpegenc/codec_error.h"
#include "pelm/encode/procedure.h"
#include "pelm/tables/qtables.h"
#include "pelm/rdo/rdo.h"
#include "pelm/source/source.h"
#include "pelm/driver/transform.h"
#include "pelm_convert.h"
#include "pelm_os.h"

namespace {

// Upper limit for the thread count, whether it comes from the option or the argument; the driver
// clamps it to 1..8.
constexpr int32_t kMaxThreads = 8;
// Coefficient buffers are handed to the encoder with a 32-bit size.
constexpr uint64_t kMaxCoefBytes = 0x7FFFFFFFu;

// Plane sizes of the planar layouts the driver encodes.
struct PlaneGeometry {
  int32_t chromaW, chromaH;  // 0, 0 for grey
  // Blocks of 8x8 samples per MCU, then how many luma samples one chroma sample spans across and
  // down: I420 has 4 + 2 = 6 blocks and spans 2 and 2.
  int32_t blocksPerMcu, chromaH2, chromaV2;
};

// Doubles as the driver's format check: an unlisted format returns false and leaves *g unset.
// Halved chroma sides round up, so a width of 5 gives a chroma width of 3.
bool Geometry(uint32_t format, int32_t w, int32_t h, PlaneGeometry* g) {
  // In 64 bits: a side of INT32_MAX must not overflow before it is refused.
  const int32_t cw = static_cast<int32_t>((static_cast<int64_t>(w) + 1) / 2);
  const int32_t ch = static_cast<int32_t>((static_cast<int64_t>(h) + 1) / 2);
  switch (format) {
    case TELV_COLOR_I420: *g = {cw, ch, 6, 2, 2}; return true;
    case TELV_COLOR_YUV422P: *g = {cw, h, 4, 2, 1}; return true;
    case TELV_COLOR_GRAY8: *g = {0, 0, 1, 1, 1}; return true;
    case TELV_COLOR_YUV440P: *g = {w, ch, 4, 1, 2}; return true;
    case TELV_COLOR_YUV444P: *g = {w, h, 3, 1, 1}; return true;
    default: return false;
  }
}

// Luma plus two equal chroma planes, counted in 64 bits; a 5 x 3 I420 image takes 15 + 2 * (3 * 2)
// = 27 bytes.
uint64_t PlanesBytes(const PlaneGeometry& g, int32_t w, int32_t h) {
  return static_cast<uint64_t>(w) * h + 2 * static_cast<uint64_t>(g.chromaW) * g.chromaH;
}

// One plane resampled: 2x2 box halvings while the plane stays at least twice
// the target, then Lanczos-3 to the exact size.
bool ResamplePlane(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh) {
  if (sw == dw && sh == dh) {
    memcpy(dst, src, static_cast<size_t>(sw) * sh);
    return true;
  }
  // Holds only the intermediate planes allocated here, so the caller's src is never freed.
  uint8_t* owned = nullptr;
  const uint8_t* cur = src;
  // Both sides must still cover the target after halving. From 1000 x 800 to 200 x 150 the loop
  // stops at 250 x 200, because 125 would be below 200, and Lanczos does the rest.
  while (sw / 2 >= dw && sh / 2 >= dh && sw >= 2 && sh >= 2) {
    const int32_t hw = sw / 2, hh = sh / 2;
    uint8_t* half = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(hw) * hh));
    if (!half) {
      pelm_fake_free(owned);
      return false;
    }
    const ZvImage from = {sw, sh, sw, 1, const_cast<uint8_t*>(cur)};
    const ZvImage to = {hw, hh, hw, 1, half};
    ZvDownScaleBox(&from, &to);
    // The previous level can go only now: cur pointed into it while the box filter was reading.
    pelm_fake_free(owned);
    owned = half;
    cur = half;
    sw = hw;
    sh = hh;
  }
  // Reductions by an exact power of two, such as 800 x 600 to 200 x 150, are finished by the
  // halvings and need only a copy.
  if (sw == dw && sh == dh) {
    memcpy(dst, cur, static_cast<size_t>(sw) * sh);
  } else {
    const ZvImage from = {sw, sh, sw, 1, const_cast<uint8_t*>(cur)};
    const ZvImage to = {dw, dh, dw, 1, dst};
    ZvTransformLanczos(&from, &to);
  }
  pelm_fake_free(owned);
  return true;
}

// The fitted size of a w x h image in a tw x th box (kept when it fits).
void FitBox(int32_t w, int32_t h, int32_t tw, int32_t th, int32_t* fw, int32_t* fh) {
  *fw = w;
  *fh = h;
  // A target side below 1 means no limit, and an image that already fits is never enlarged.
  if (tw < 1 || th < 1 || (w <= tw && h <= th)) return;
  // Compares the two aspect ratios by cross-multiplying in 64 bits. For 1000 x 2000 in a 500 x 500
  // box, 1000000 > 500000, so the height is the binding side and the result is 250 x 500.
  if (static_cast<int64_t>(h) * tw > static_cast<int64_t>(th) * w) {
    *fh = th;
    *fw = static_cast<int32_t>(static_cast<double>(w) * th / h + 0.5);
  } else {
    *fw = tw;
    *fh = static_cast<int32_t>(static_cast<double>(h) * tw / w + 0.5);
  }
  // Very long, thin images can round to zero: 10000 x 1 in a 100 x 100 box gives a height of 0.01
  // + 0.5, cut to 0 and raised to 1 here.
  if (*fw < 1) *fw = 1;
  if (*fh < 1) *fh = 1;
}

// Returns a new buffer with the same plane order, which the caller releases with pelm_fake_free,
// or null when it is too large or memory runs out. The format must already have passed Geometry,
// as its result is not checked again.
uint8_t* ResamplePlanes(const uint8_t* planes, uint32_t format, int32_t w, int32_t h, int32_t fw, int32_t fh) {
  PlaneGeometry gs = {}, gd = {};
  Geometry(format, w, h, &gs);
  Geometry(format, fw, fh, &gd);
  const uint64_t bytes = PlanesBytes(gd, fw, fh);
  // Keeps the byte count within the 32-bit size the allocator is given.
  if (bytes > UINT32_MAX - 64) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(bytes)));
  if (!out) return nullptr;
  bool ok = ResamplePlane(planes, w, h, out, fw, fh);
  // Grey has a chroma width of 0 and is done after the luma plane.
  if (ok && gs.chromaW > 0) {
    // Plane sizes in the source and the destination; U starts after the luma plane and V one
    // chroma plane later, with separate offsets on each side.
    const uint64_t ys = static_cast<uint64_t>(w) * h, cs = static_cast<uint64_t>(gs.chromaW) * gs.chromaH;
    const uint64_t yd = static_cast<uint64_t>(fw) * fh, cd = static_cast<uint64_t>(gd.chromaW) * gd.chromaH;
    for (int p = 0; p < 2 && ok; p++)
      ok = ResamplePlane(planes + ys + p * cs, gs.chromaW, gs.chromaH, out + yd + p * cd, gd.chromaW, gd.chromaH);
  }
  if (!ok) {
    pelm_fake_free(out);
    return nullptr;
  }
  return out;
}

// The first pass: coefficients with all-one tables into coef (unless fast
// sampling), histograms into the configuration's set. The tables come back.
bool CoefficientPass(RawInfo raw, PelmEncConfig* cfg, const PelmOption& opt, int32_t threads, uint8_t* coef,
                     int32_t coefBytes) {
  // The real tables are set aside because the encoder reads its divisors from cfg.
  uint32_t keptLuma[64], keptChroma[64];
  memcpy(keptLuma, cfg->lumaTable, sizeof keptLuma);
  memcpy(keptChroma, cfg->chromaTable, sizeof keptChroma);
  // Dividing by one keeps the coefficients at full precision, so the optimiser can try any table
  // on them.
  for (int k = 0; k < 64; k++) cfg->lumaTable[k] = cfg->chromaTable[k] = 1;
  // raw is a by-value copy, so these changes do not reach the driver's own description of the
  // image.
  raw.layoutFormat = TELV_COLOR_DCT;
  raw.progressive = 0;
  uint8_t* buf = coef;
  int32_t size = coefBytes;
  int32_t ok;
  if (opt.stripEncode) {
    // This stays set after the pass; the driver assigns rowRestart again before the final encode.
    if (threads != 1) cfg->rowRestart = opt.stripEncode;
    ok = ZAVROTELV_PEncodePelmJpegToBuffer(&raw, &buf, &size, 100, cfg);
  } else {
    ok = zel_enc_pelm_jpeg_to_buffer(&raw, &buf, &size, 100, cfg);
  }
  // Restored on failure too, since the final encode then still runs with these tables.
  memcpy(cfg->lumaTable, keptLuma, sizeof keptLuma);
  memcpy(cfg->chromaTable, keptChroma, sizeof keptChroma);
  return ok == 1;
}

}  // namespace

// Returns the end of the Huffman tables, or the end of the quantisation tables when the Huffman
// tables were optimised for this image. An all-zero result gives 0.
uint32_t getOffsetForSendingStream(PelmResult r) {
  return r.huffOptimised ? r.dqtOffset + r.dqtLength : r.dhtOffset + r.dhtLength;
}

// Runs in a fixed order: check arguments, choose tables, fit the size, optionally optimise,
// encode, then fill the record. The caller's *opt is also working storage: scaled tables,
// fixedTables, reduceAc and the sampling steps are written back, so they carry over when the
// option is used again.
void _ZvMakePelmJPEG_Raw2Buffer(PelmResult* result, const uint8_t* planes, int32_t width, int32_t height,
                                uint32_t format, void* out, int32_t capacity, int32_t targetWidth,
                                int32_t targetHeight, PelmOption* opt, int32_t threads) {
  if (!result) return;
  // Cleared before any check, so the returns below leave a size of 0, which callers read as
  // failure.
  memset(result, 0, sizeof *result);
  PlaneGeometry geo;
  if (!out || !planes || width < 1 || height < 1 || !Geometry(format, width, height, &geo)) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return;
  }
  if (static_cast<uint64_t>(width) * height > kPelmMaxPixels) {
    enc_set_codec_error(TELV_ENC_ERR_SIZE);
    return;
  }
  // capacity selects the meaning of out: 0 makes it the address of a path, a positive value the
  // address of a non-null block pointer holding that many bytes.
  const char* path = capacity == 0 ? *static_cast<const char* const*>(out) : nullptr;
  uint8_t** outBuf = capacity != 0 ? static_cast<uint8_t**>(out) : nullptr;
  if (capacity == 0 ? !path : (capacity < 0 || !*outBuf)) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return;
  }
  PelmOption local;
  if (!opt) {
    initPelmOption(&local, PELM_PRESET_RDO);
    opt = &local;
  }

  PelmEncConfig* cfg = static_cast<PelmEncConfig*>(ZAVROTELV_OsMalloc(sizeof(PelmEncConfig)));
  if (!cfg) return;
  memset(cfg, 0, sizeof *cfg);
  ZAVROTELV_OsThreadMutex_Init(&cfg->histMutex, nullptr);
  cfg->histMutexReady = 1;
  PelmRdoRequest req;
  memset(&req, 0, sizeof req);

  // The factor only feeds the heuristic further down; a fixed quality does not use it.
  const float factor = pelmCompressLevelMapper(opt);
  // A positive count in the option wins over the argument; zero or negative results end up as one
  // thread.
  if (opt->threads > 0) threads = opt->threads;
  if (threads > kMaxThreads) threads = kMaxThreads;
  if (threads < 1) threads = 1;
  if (opt->forceReduceAc) opt->reduceAc |= 1;

  // Fixed quality: the base pair scaled like the usual JPEG quality.
  if (opt->quality >= 1) {
    const int32_t q = opt->quality > 100 ? 100 : opt->quality;
    // Quality 25 gives scale 200, turning an entry of 16 into 32; quality 75 gives 50, turning it
    // into 8; quality 100 gives 0, which the table scaler raises to all ones.
    const int32_t scale = q < 50 ? 5000 / q : (100 - q) * 2;
    // An out-of-range set number falls back to the first pair instead of indexing past the base
    // tables.
    const uint32_t set = opt->baseTableSet < static_cast<uint32_t>(kRdoPairs) ? opt->baseTableSet : 0;
    pelm_scale_table(kRdoBaseLuma[set], scale, opt->lumaTable);
    pelm_scale_table(kRdoBaseChroma[set], scale, opt->chromaTable);
    memcpy(cfg->lumaTable, opt->lumaTable, sizeof cfg->lumaTable);
    memcpy(cfg->chromaTable, opt->chromaTable, sizeof cfg->chromaTable);
    req.fixed = 1;
    opt->fixedTables = 1;
  }

  // Target box: the planes are resampled to the fitted size.
  int32_t w = width, h = height;
  FitBox(width, height, targetWidth, targetHeight, &w, &h);
  uint8_t* fitted = nullptr;
  if (w != width || h != height) {
    fitted = ResamplePlanes(planes, format, width, height, w, h);
    if (!fitted) {
      ZAVROTELV_OsFree(cfg);
      return;
    }
    // From here planes, w, h and geo describe the fitted image, and the later stages must use them
    // rather than width and height.
    planes = fitted;
    Geometry(format, w, h, &geo);
  }

  float** activity = nullptr;
  float** level = nullptr;
  // One map row per 8 pixel rows, rounded up: a height of 100 gives 13. The same count is needed
  // to free the maps at the end.
  const int32_t mapRows = (h + 7) / 8;
  // Without a fixed quality, the heuristic gives the tables (also the start
  // of a target search, which a table of zeros could not be).
  if (opt->quality < 1) {
    uint32_t geometry[6] = {16, 16, 0, static_cast<uint32_t>((w + 15) / 16), static_cast<uint32_t>((h + 15) / 16),
                            static_cast<uint32_t>(geo.blocksPerMcu)};
    QuantizationInfo qi;
    memset(&qi, 0, sizeof qi);
    qi.geometry = geometry;
    // Luma and chroma both start from the fine luma table.
    qi.srcLuma = const_cast<int32_t*>(reinterpret_cast<const int32_t*>(kPelmFineLuma));
    qi.srcChroma = const_cast<int32_t*>(reinterpret_cast<const int32_t*>(kPelmFineLuma));
    // The results go straight into cfg, so they serve the final encode even when the optimisation
    // is off or cannot run.
    qi.outLuma = cfg->lumaTable;
    qi.outChroma = cfg->chromaTable;
    qi.startQuality = 97.0f;
    qi.activityMap = &activity;
    qi.levelMap = &level;
    qi.samples = const_cast<uint8_t*>(planes);
    qi.width = w;
    qi.height = h;
    qi.maxH = qi.maxV = 2;
    qi.levelFactor = factor;
    // No coefficients exist yet at this point, so the heuristic has to work from the samples.
    qi.pixelDomain = 1;
    generatePelmJPEGQuantizationMatrix(&qi, opt);
  }

  RawInfo raw;
  memset(&raw, 0, sizeof raw);
  raw.width = w;
  raw.height = h;
  raw.pixels = const_cast<uint8_t*>(planes);
  raw.colorFormat = format;
  raw.layoutFormat = 2;

  uint8_t* coef = nullptr;
  CoefHistogram* records = nullptr;
  CoefHistogramSet set = {nullptr, nullptr};
  // Optimisation is best effort: if a buffer or the coefficient pass fails, the encode goes on
  // with the tables already in cfg.
  if (opt->useRdo) {
    const int32_t mcu = format == TELV_COLOR_I420 ? 16 : 8;
    const int64_t mcuCols = (w + mcu - 1) / mcu, mcuRows = (h + mcu - 1) / mcu;
    // Steps are derived only when neither was given; 1920 x 1080 gets a row step of 2 and a column
    // step of 3, and sides under 512 get 0.
    if (opt->fastMode && opt->fastRowStep == 0 && opt->fastColumnStep == 0) {
      // Rows are sampled down the image, columns across it.
      opt->fastRowStep = h / 512;
      opt->fastColumnStep = w / 512;
    }
    // The sampled pass writes no coefficients; the final encode then reads
    // the pixels.
    const uint64_t coefBytes = opt->fastSample ? 128 : static_cast<uint64_t>(mcuRows * mcuCols) * 768;
    if (coefBytes <= kMaxCoefBytes) coef = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(coefBytes)));
    // One allocation holds 64 luma histograms followed by the chroma ones, so only records is
    // freed.
    records = coef ? pelm_new_histograms() : nullptr;
    if (records) {
      set.luma = records;
      set.chroma = records + 64;
      cfg->histogramSet = &set;
      cfg->fastMode = opt->fastSample;
      // Negative steps become 0 before the cast, which would otherwise turn them into huge
      // unsigned values.
      cfg->fastRowStep = static_cast<uint32_t>(opt->fastRowStep > 0 ? opt->fastRowStep : 0);
      cfg->fastColStep = static_cast<uint32_t>(opt->fastColumnStep > 0 ? opt->fastColumnStep : 0);
      // Copies are needed because the optimiser's output pointers are the cfg tables themselves
      // and would overwrite the reference.
      int32_t refLuma[64], refChroma[64];
      for (int k = 0; k < 64; k++) {
        refLuma[k] = static_cast<int32_t>(cfg->lumaTable[k]);
        refChroma[k] = static_cast<int32_t>(cfg->chromaTable[k]);
      }
      if (CoefficientPass(raw, cfg, *opt, threads, coef, static_cast<int32_t>(coefBytes))) {
        if (!opt->fastSample) {
          // The final encode now starts from the stored coefficients and skips a second transform;
          // the planar format moves to layoutFormat, so the sampling is still known.
          raw.pixels = coef;
          raw.layoutFormat = format;
          raw.colorFormat = TELV_COLOR_DCT;
          cfg->coefInput = 1;
        }
        req.refLuma = refLuma;
        req.refChroma = refChroma;
        req.lumaOut = cfg->lumaTable;
        req.chromaOut = cfg->chromaTable;
        req.coefficients = reinterpret_cast<int16_t*>(coef);
        // Taken from planes, not raw.pixels, which may point at the coefficients by now.
        req.samples = const_cast<uint8_t*>(planes);
        req.blocksPerMcu = geo.blocksPerMcu;
        req.width = w;
        req.height = h;
        req.chromaH = geo.chromaH2;
        req.chromaV = geo.chromaV2;
        req.mcuCols = static_cast<int32_t>(mcuCols);
        req.mcuRows = static_cast<int32_t>(mcuRows);
        req.threads = threads;
        req.startQuality = ZvGetQuality(cfg->lumaTable) + 3.0;
        // Only one goal is passed on: a PSNR target beats a size target, and either beats the
        // fixed quality as the starting point.
        if (opt->targetPsnr > 0.0) req.psnrTarget = translateRGBPsnr(opt->targetPsnr);
        else if (opt->targetSize > 0) req.sizeTarget = opt->targetSize;
        else if (opt->quality > 0) req.startQuality = opt->quality;
        req.baseSet = static_cast<int32_t>(opt->baseTableSet);
        req.maxBpp = opt->fastMaxBpp;
        req.unitsPerBpp = opt->fastUnitsPerBpp;
        req.units = opt->fastUnits;
        CoefHistogram* lists[2] = {set.luma, set.chroma};
        req.histograms = lists;
        optimizeRateDistortion(&req);
      }
      // Detached so that the final encode does not count into the histograms again.
      cfg->histogramSet = nullptr;
    }
  }

  // Final encode.
  cfg->tableType = opt->tableType;
  cfg->acReduce = opt->reduceAc;
  cfg->acReduceForced = opt->forceReduceAc;
  bool strip = opt->stripEncode != 0 && threads > 1;
  // Replaces whatever the coefficient pass left here.
  cfg->rowRestart = opt->stripEncode && threads != 1 ? opt->stripEncode : 0;
  int32_t size = 0;
  int32_t ok;
  // Progressive output goes through the non-strip encoder without row restarts, and skips the
  // Huffman scan.
  if (opt->progressive) {
    raw.progressive = 1;
    cfg->rowRestart = 0;
    strip = false;
  } else if (opt->optimizeHuffman && zel_get_scanning_huffman_pelm(&raw, 100, cfg) == 1) {
    // Set only when the scan succeeds; getOffsetForSendingStream later depends on this flag.
    cfg->huffOptimised = 1;
  }
  if (path) {
    ok = pelm_write_encoded_atomic(path, &raw, cfg, strip, &size);
  } else {
    // Capacity going in, stream length coming out. The encoder may replace *outBuf while growing
    // it, so the caller must read the pointer again afterwards.
    size = capacity;
    ok = strip ? ZAVROTELV_PEncodePelmJpegToBufferN(&raw, outBuf, &size, 100, cfg, opt, threads)
               : zel_enc_pelm_jpeg_to_buffer(&raw, outBuf, &size, 100, cfg);
  }
  // Failed and empty encodes are both reported as size 0.
  if (ok != 1 || size < 1) size = 0;

  pelm_free_map(&activity, mapRows);
  pelm_free_map(&level, mapRows);
  // coef and fitted must outlive the final encode, because raw.pixels points into one of them when
  // they are in use.
  pelm_fake_free(coef);
  pelm_free_histograms(records);
  pelm_fake_free(fitted);

  result->size = size;
  if (size > 0) {
    result->scanOffset = cfg->hdrScanOffset;
    result->dqtOffset = cfg->hdrDqtOffset;
    result->dqtLength = cfg->hdrDqtLength;
    result->dhtOffset = cfg->hdrDhtOffset;
    result->dhtLength = cfg->hdrDhtLength;
    result->huffOptimised = cfg->huffOptimised;
  }
  // Filled in even after a failed encode, so size, not the dimensions, tells whether there is a
  // stream.
  result->tableType = opt->tableType;
  result->tableIndex = opt->tableIndex;
  result->width = w;
  result->height = h;
  // Freed last, as the header offsets above are read from it.
  ZAVROTELV_OsFree(cfg);
}

// Returns the stream's size, or 0 on failure, using the rate-distortion preset at the given level
// with up to 8 threads.
int32_t ZvMakePelmJPEG_Raw2Buffer(const uint8_t* planes, int32_t width, int32_t height, uint32_t format, void* out,
                                  int32_t capacity, int32_t targetWidth, int32_t targetHeight, int32_t level) {
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_RDO);
  opt.level = level;
  PelmResult r;
  _ZvMakePelmJPEG_Raw2Buffer(&r, planes, width, height, format, out, capacity, targetWidth, targetHeight, &opt, 8);
  return r.size;
}

// A null opt means the rate-distortion preset. A caller's own option is passed through and
// modified by the driver; a thread count of 0 becomes 6.
int32_t encodeImageToPelmJPEG(const uint8_t* planes, int32_t width, int32_t height, uint32_t format, void* out,
                              int32_t capacity, int32_t targetWidth, int32_t targetHeight, PelmOption* opt) {
  PelmOption local;
  if (!opt) {
    initPelmOption(&local, PELM_PRESET_RDO);
    opt = &local;
  }
  PelmResult r;
  _ZvMakePelmJPEG_Raw2Buffer(&r, planes, width, height, format, out, capacity, targetWidth, targetHeight, opt,
                             opt->threads != 0 ? opt->threads : 6);
  return r.size;
}

// Returns the result pointer it was given, zeroed on failure, or null only when that pointer is
// null.
PelmResult* ZvConvertPelmJPEG(PelmResult* result, const uint8_t* rgba, int32_t width, int32_t height, int32_t stride,
                              void* out, int32_t capacity, int32_t level, int32_t mode, int32_t threads) {
  if (!result) return nullptr;
  memset(result, 0, sizeof *result);
  // stride is in bytes; dividing it by 4 avoids the overflow that width * 4 could have.
  if (!rgba || !out || width < 1 || height < 1 || stride / 4 < width) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return result;
  }
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  // A generous bound that covers rounded-up chroma: 3 x 3 pixels need 9 + 2 * 4 = 17 bytes and get
  // 32.
  const uint64_t bytes = (static_cast<uint64_t>(width) + 1) * (static_cast<uint64_t>(height) + 1) * 2;
  if (pixels > kPelmMaxPixels || bytes > UINT32_MAX - 64) {
    enc_set_codec_error(TELV_ENC_ERR_SIZE);
    return result;
  }
  uint8_t* yuv = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(bytes)));
  if (!yuv) return result;
  _rgba8888_to_yuv420(width, height, stride, rgba, yuv);
  PelmOption opt;
  // The optimising preset needs mode 1 and more than 512 x 512 pixels; an image of exactly that
  // size still gets the plain one.
  initPelmOption(&opt, mode == 1 && pixels > 262144 ? PELM_PRESET_RDO_HUFF : PELM_PRESET_PLAIN);
  opt.level = level;
  PelmResult r;
  // The target box equals the image size, so no resampling takes place.
  _ZvMakePelmJPEG_Raw2Buffer(&r, yuv, width, height, TELV_COLOR_I420, out, capacity, width, height, &opt, threads);
  pelm_fake_free(yuv);
  *result = r;
  return result;
}
