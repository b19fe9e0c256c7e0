// Re-quantisation analyser: a JPEG decoded to its DCT coefficients, new
// tables chosen from them by the complexity heuristic, the coefficients
// re-quantised by the PelmJPEG encoder with the source's APPn segments and
// main EXIF values.
#include "pelm_analyzer.h"

#include <cstdlib>
#include <cstring>

#include "jpegenc/codec_error.h"
#include "pelm/encode/procedure.h"
#include "pelm/tables/qtables.h"
#include "pelm/source/source.h"
#include "pelm_decinfo.h"
#include "pelm_exif.h"
#include "pelm_jpegdec.h"
#include "pelm_jpegenc.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pelmenc.h"

namespace {

// Each target counts as set only above zero, so a record fresh from initPelmOption, which clears
// it, has none.
bool HasTarget(const PelmOption& o) {
  return o.targetBpp > 0.0 || o.targetPsnr > 0.0 || o.quality >= 1 || o.targetSize >= 1;
}

// Everything one call holds, released together.
struct Held {
  const uint8_t* source = nullptr;
  uint32_t sourceSize = 0;
  uint32_t isFile = 0;
  TELV_DecInfo* dec = nullptr;
  void* coef = nullptr;
  TELVJ_ExifInfo* exif = nullptr;
  PelmEncConfig* cfg = nullptr;
  float** activity = nullptr;
  float** level = nullptr;
  // Row count for freeing both maps; it is 0 until initializeQuantizationInfo has made them.
  int32_t mapRows = 0;
  uint8_t* temp = nullptr;
};

// Runs after a failed Analyse as well as a successful one, so h may be filled only up to the step
// that failed.
void Release(Held* h) {
  std::free(h->temp);
  pelm_free_map(&h->activity, h->mapRows);
  pelm_free_map(&h->level, h->mapRows);
  ZAVROTELV_OsFree(h->cfg);
  if (h->exif) TELVJ_DestroyExifInfo(h->exif);
  pelm_fake_free(h->coef);
  if (h->dec) {
    ZAVROTELV_DestroyJpegInfo(h->dec);
    ZAVROTELV_DestroyDecInfo(h->dec);
  }
  // Last: the decoder info, the EXIF record and the replayed segments may
  // all point into the source.
  releaseMmappedBuffer(&h->source, h->isFile, h->sourceSize);
}

// Returns the length of the encoded stream, or 0 on failure. What it acquires is parked in h, so
// each early return can leave without cleaning up. dst is the address of a pointer in all modes:
// to the path for a file, to the output block otherwise.
int32_t Analyse(Held* h, uint32_t srcIsFile, const void* src, int32_t srcLen, uint32_t dstIsFile, void* dst,
                int32_t capacity, uint32_t allocOut, int32_t width, int32_t height, PelmOption* opt) {
  if (!src || !dst || !*static_cast<void**>(dst)) return 0;
  if (!dstIsFile && capacity <= 0) return 0;
  PelmOption local;
  if (!opt) {
    initPelmOption(&local, PELM_PRESET_RDO);
    opt = &local;
  }
  // Without the heuristic there would be no tables to re-quantise with.
  if (HasTarget(*opt)) return 0;

  // Stored before the source is opened because Release passes the same flag back with the buffer.
  h->isFile = srcIsFile ? 1 : 0;
  h->source = requestMmappedBuffer(src, srcLen, h->isFile, &h->sourceSize);
  if (!h->source) return 0;
  int32_t bpp = 0, blocksPerMcu = 0;
  uint32_t decodeFormat = TELV_COLOR_I420, encodeFormat = 0;
  TELV_ImageInfo info;
  memset(&info, 0, sizeof info);
  h->dec = createDecInfo(h->source, h->sourceSize, &bpp, &blocksPerMcu, &decodeFormat, &encodeFormat, &info, opt);
  if (!h->dec) return 0;

  const int32_t w = info.width, ht = info.height;
  // The coefficients are re-quantised at the source's own size, so a request that would need
  // shrinking is refused. A 4000 x 3000 source asked for at 2000 x 2000 gives ratios 2.0 and 1.5
  // and returns 0; a larger request passes and the size stays 4000 x 3000. With either side 0 or
  // less there is no check.
  if (width > 0 && height > 0) {
    const double rw = static_cast<double>(w) / width, rh = static_cast<double>(ht) / height;
    if ((rw > rh ? rw : rh) > 1.0) return 0;
  }
  if (info.componentCount < 2 || info.componentCount > 4) return 0;
  if (info.progressive && info.componentCount != 4) return 0;
  // The sampling factors are divisors below, so zero must be ruled out first.
  if (info.maxHSampling < 1 || info.maxVSampling < 1 || blocksPerMcu < 1) return 0;
  if (!pelm_coefficient_layout_ok(decodeFormat, blocksPerMcu, info.maxHSampling, info.maxVSampling)) return 0;

  // Partial MCUs at the right and bottom edges count as whole ones. With 2x2 sampling and six
  // blocks per MCU, 1001 x 750 gives 1016 / 16 = 63 columns and 765 / 16 = 47 rows, and 63 * 47 *
  // 6 * 128 = 2274048 bytes, at 128 bytes for the 64 coefficients of a block.
  const uint64_t mcuCols = (static_cast<uint64_t>(w) + 8 * info.maxHSampling - 1) / (8 * info.maxHSampling);
  const uint64_t mcuRows = (static_cast<uint64_t>(ht) + 8 * info.maxVSampling - 1) / (8 * info.maxVSampling);
  const uint64_t coefBytes = mcuCols * mcuRows * static_cast<uint64_t>(blocksPerMcu) * 128;
  // The allocator is given a 32-bit size; a larger count would be cut by the cast and leave the
  // block too short for the decode.
  if (coefBytes > UINT32_MAX - 64) return 0;
  h->coef = pelm_fake_alloc(static_cast<uint32_t>(coefBytes));
  if (!h->coef) return 0;
  // Only the output changes to coefficients; decodeFormat keeps the chroma layout, which the
  // encoder gets as layoutFormat.
  h->dec->outputFormat = TELV_COLOR_DCT;
  // The decode reads the markers again and stores the APPn segments to
  // replay.
  h->dec->keepAppSegments = opt->keepAppSegments ? 1 : 0;
  if (ZAVROTELV_DecodeJPEG(h->dec, static_cast<uint8_t*>(h->coef), w, ht) != 1) return 0;

  h->cfg = static_cast<PelmEncConfig*>(ZAVROTELV_OsMalloc(sizeof(PelmEncConfig)));
  if (!h->cfg) return 0;
  PelmEncConfig* cfg = h->cfg;
  memset(cfg, 0, sizeof *cfg);

  h->exif = ZAVROTELV_CreateExifInfoFromBuffer(h->source, static_cast<int32_t>(h->sourceSize));
  // Missing EXIF is no failure: exifPresent stays 0 from the memset.
  if (h->exif) {
    cfg->exifMake = h->exif->make;
    cfg->exifModel = h->exif->model;
    cfg->exifOrientation = h->exif->orientation;
    cfg->exifXResNum = h->exif->xResolution[0];
    cfg->exifXResDen = h->exif->xResolution[1];
    cfg->exifYResNum = h->exif->yResolution[0];
    cfg->exifYResDen = h->exif->yResolution[1];
    cfg->exifPresent = 1;
  }

  uint32_t geometry[6];
  QuantizationInfo qi;
  memset(&qi, 0, sizeof qi);
  // The two tables handed over belong to cfg, which is how the tables chosen through qi reach the
  // encoder.
  initializeQuantizationInfo(&qi, cfg->lumaTable, cfg->chromaTable, &h->activity, &h->level, geometry, h->dec, info);
  h->mapRows = static_cast<int32_t>(geometry[4]);
  qi.pixelDomain = 0;
  qi.samples = h->coef;
  qi.width = w;
  qi.height = ht;
  // With table type 2, level code 0xFF01 gives 0.675.
  qi.levelFactor = pelmCompressLevelMapper(opt);
  generateQuantizationMatrix(qi, opt);

  RawInfo raw;
  memset(&raw, 0, sizeof raw);
  raw.width = w;
  raw.height = ht;
  raw.pixels = static_cast<uint8_t*>(h->coef);
  raw.colorFormat = TELV_COLOR_DCT;
  raw.layoutFormat = decodeFormat;
  cfg->coefInput = 1;
  memcpy(cfg->appSegments, h->dec->appSegments, sizeof cfg->appSegments);
  cfg->tableType = opt->tableType;
  cfg->acReduce = opt->reduceAc;
  cfg->acReduceForced = opt->forceReduceAc;
  // Four planes name their tables and sampling: the luma table for the
  // first, the chroma table for the others.
  uint8_t components[4][3];
  if (info.componentCount == 4) {
    if (!h->dec->componentSampling || h->dec->componentCount != 4) return 0;
    for (int c = 0; c < 4; c++) {
      const uint8_t t = c == 0 ? 0 : 1;
      components[c][0] = components[c][1] = components[c][2] = t;
      // cfg keeps a pointer into the local components array, so encoding has to finish before this
      // function returns.
      cfg->srcComponents[c] = components[c];
      const uint8_t* s = h->dec->componentSampling[c];
      if (!s) return 0;
      cfg->sampling[2 * c] = s[1];
      cfg->sampling[2 * c + 1] = s[2];
    }
  }
  // Runs once cfg is otherwise complete. If it fails, huffOptimised stays 0 and the encode goes
  // on.
  if (opt->optimizeHuffman && zel_get_scanning_huffman_pelm(&raw, 100, cfg) == 1) cfg->huffOptimised = 1;

  const bool strip = opt->stripEncode != 0;
  if (dstIsFile) {
    const char* path = *static_cast<const char* const*>(dst);
    int32_t size = 0;
    if (pelm_write_encoded_atomic(path, &raw, cfg, strip, &size) != 1) return 0;
    return size > 0 ? size : 0;
  }
  uint8_t** out = static_cast<uint8_t**>(dst);
  if (allocOut) {
    // size carries the block's capacity in and the stream's length out. The encoder gets the
    // address of the caller's pointer, so the caller must read the pointer again afterwards.
    int32_t size = capacity;
    if (pelm_encode_to_block(&raw, cfg, strip, out, &size) != 1 || size < 1) return 0;
    return size;
  }
  // A fixed buffer: encode aside, and copy only a stream that fits whole.
  const uint64_t tempBytes = 2 * static_cast<uint64_t>(h->sourceSize);
  // Sizes are passed on as int32_t, so a source of 1 GiB or more is refused here.
  if (tempBytes > INT32_MAX) return 0;
  h->temp = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(tempBytes)));
  if (!h->temp) return 0;
  int32_t size = static_cast<int32_t>(tempBytes);
  if (pelm_encode_to_block(&raw, cfg, strip, &h->temp, &size) != 1 || size < 1) return 0;
  // The caller's buffer is still untouched here; the error code tells what a bare 0 could not.
  if (size > capacity) {
    enc_set_codec_error(kPelmErrNoRoom);
    return 0;
  }
  memcpy(*out, h->temp, static_cast<size_t>(size));
  return size;
}

}  // namespace

int32_t _ZvJpegAnalyzer(uint32_t srcIsFile, const void* src, int32_t srcLen, uint32_t dstIsFile, void* dst,
                        int32_t capacity, uint32_t allocOut, int32_t width, int32_t height, uint32_t /*reserved*/,
                        PelmOption* opt) {
  Held held;
  const int32_t size = Analyse(&held, srcIsFile, src, srcLen, dstIsFile, dst, capacity, allocOut, width, height, opt);
  Release(&held);
  return size;
}

// File to file: &dst supplies the pointer to the path that Analyse expects, and the zero lengths
// are unused for files. The preset sets no target, so the HasTarget test passes.
int32_t ZvJpegAnalyzer(const char* src, const char* dst, int32_t width, int32_t height, int32_t level) {
  PelmOption opt;
  initPelmOption(&opt, PELM_PRESET_RDO);
  opt.level = level;
  return _ZvJpegAnalyzer(1, src, 0, 1, &dst, 0, 0, width, height, 0, &opt);
}
