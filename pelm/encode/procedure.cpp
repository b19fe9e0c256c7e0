// pelm/encode/procedure.cpp — encode procedures of the optimiser: one encode with
// the chosen tables into a file, a growable or a fixed buffer (strip or
// single, with an optional Huffman statistics pass), the two-encode variant
// that keeps the smaller size per PSNR, the standard-table procedure, luma
// smoothing and the error measures.
#include "pelm/encode/procedure.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "jpegenc/codec_error.h"
#include "jpegenc/jpegenc.h"
#include "pelm/source/source.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"

// Encodes an image to a JPEG stream and delivers it to a file or a buffer, optionally after trying
// a second pair of quantisation tables. encodePelmProcedure does each encode; the two table
// procedures reach it through EncodeToBlock, which keeps a trial in a heap block until Deliver
// copies the chosen one out. All of them work on the caller's raw and cfg, so option flags set by
// one encode are still there for the next. calculateSPPValue ranks a stream by decoding it again,
// lower being better, and this infinite score marks a failure so that a plain less-than rejects
// it.
const double kPelmFailedScore = std::numeric_limits<double>::infinity();

namespace {

// Largest block the procedures allocate for one encoded stream up front; the
// encoder grows it further when the stream needs more.
constexpr uint64_t kInitialCap = 64u << 20;

uint64_t Clamp64(uint64_t v, uint64_t lo, uint64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A growable block for the encoder: at least 2048 bytes, at most kInitialCap.
uint8_t* NewGrowable(uint64_t want, int32_t* size) {
  // The upper limit of 64 MiB also keeps the cast to int32_t below lossless. A want of 0 gives
  // 2048 bytes.
  const uint64_t n = Clamp64(want, 2048, kInitialCap);
  uint8_t* p = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(n)));
  *size = p ? static_cast<int32_t>(n) : 0;
  return p;
}


// Hands a finished stream to the caller: a file, the caller's buffer when it
// fits, or (growable mode) a new block of exactly the stream's size. 1 when
// delivered.
uint32_t Deliver(const uint8_t* data, int32_t size, uint32_t toFile, const char* path, uint32_t allocOut,
                 uint8_t** outBuf, int32_t capacity, int32_t* outSize) {
  // Rejecting sizes below 1 here keeps the unsigned casts further down from turning a negative
  // size into a huge one.
  if (!data || size < 1) return 0;
  if (toFile) {
    if (!path) return 0;
    if (pelm_write_bytes_atomic(path, data, static_cast<uint32_t>(size)) != 1) return 0;
    if (outSize) *outSize = size;
    return 1;
  }
  // outSize is optional for a file but required for memory, where it carries either the delivered
  // or the needed size.
  if (!outBuf || !outSize) return 0;
  // Growable mode also reuses the caller's buffer when the stream fits, so *outBuf changes only
  // when it must.
  if (*outBuf && size <= capacity) {
    memcpy(*outBuf, data, static_cast<size_t>(size));
    *outSize = size;
    return 1;
  }
  // A 5000-byte stream against a capacity of 4096 sets *outSize to 5000 and returns 0 with the
  // buffer unwritten. A null *outBuf ends here too, whatever the capacity.
  if (!allocOut) {
    // Nothing was delivered: the caller learns the size it would need.
    *outSize = size;
    enc_set_codec_error(kPelmErrNoRoom);
    return 0;
  }
  // Allocated before the old buffer is released, so a failed allocation leaves the caller's buffer
  // as it was.
  uint8_t* block = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(size)));
  if (!block) return 0;
  memcpy(block, data, static_cast<size_t>(size));
  // In growable mode the caller's buffer is freed here, so it must be one that ZAVROTELV_OsFree
  // can release.
  ZAVROTELV_OsFree(*outBuf);
  *outBuf = block;
  *outSize = size;
  return 1;
}

// The standard luma and chroma tables scaled to the quality of the current
// luma table.
void StandardTablesAtQuality(const uint32_t* currentLuma, uint32_t* luma, uint32_t* chroma) {
  // The quality is estimated from luma alone, and the one scale derived from it is applied to both
  // tables.
  const int32_t scale = static_cast<int32_t>(quality_scaling(static_cast<float>(ZvGetQuality(currentLuma))));
  uint32_t base[64];
  for (int k = 0; k < 64; k++) base[k] = kEncStdLumaQuant[k];
  pelm_scale_table(base, scale, luma);
  for (int k = 0; k < 64; k++) base[k] = kEncStdChromaQuant[k];
  pelm_scale_table(base, scale, chroma);
}

// One encode with the current tables into a fresh growable block.
uint32_t EncodeToBlock(RawInfo* raw, PelmEncConfig* cfg, PelmOption* opt, uint64_t want, uint8_t** block,
                       int32_t* size) {
  *block = NewGrowable(want, size);
  if (!*block) return 0;
  // *size is passed as the capacity and its address as the result, so it goes in as the block's
  // size and comes out as the stream's length.
  const uint32_t ok = encodePelmProcedure(raw, cfg, 0, nullptr, 1, block, *size, size, 0, opt);
  if (ok != 1) {
    // The encoder may have replaced the block, so the current pointer is freed, not the one first
    // allocated. Clearing both outputs lets callers free on a null test alone.
    if (*block) ZAVROTELV_OsFree(*block);
    *block = nullptr;
    *size = 0;
  }
  return ok;
}

}  // namespace

// Scales by percent, rounding to nearest, and limits entries to 1 to 255: a zero would be an
// invalid quantiser step, and 8-bit tables hold no more than 255. Base 16 at scale 50 gives 850 /
// 100 = 8; base 99 at scale 500 gives 495, stored as 255; base 1 at scale 20 gives 0, stored as 1.
void pelm_scale_table(const uint32_t* base, int32_t scale, uint32_t* out) {
  for (int k = 0; k < 64; k++) {
    int64_t v = (static_cast<int64_t>(base[k]) * scale + 50) / 100;
    if (v < 1) v = 1;
    if (v > 255) v = 255;
    out[k] = static_cast<uint32_t>(v);
  }
}

// On entry *size is the capacity of *buf; on success it is the length of the stream. Callers must
// reread *buf afterwards, since growing can move the block.
int32_t pelm_encode_to_block(RawInfo* raw, PelmEncConfig* cfg, bool strip, uint8_t** buf, int32_t* size) {
  return strip ? ZAVROTELV_PEncodePelmJpegToBuffer(raw, buf, size, 100, cfg)
               : zel_enc_pelm_jpeg_to_buffer(raw, buf, size, 100, cfg);
}

// The whole stream is built in memory first, so a failed encode does not touch the path. *written
// is set only once the file has been written.
int32_t pelm_write_encoded_atomic(const char* path, RawInfo* raw, PelmEncConfig* cfg, bool strip, int32_t* written) {
  if (!path || !*path) return 0;
  int32_t size = 0;
  uint8_t* block = NewGrowable(1u << 20, &size);
  if (!block) return 0;
  int32_t ok = pelm_encode_to_block(raw, cfg, strip, &block, &size) == 1 && block && size > 0 ? 1 : 0;
  if (ok) ok = pelm_write_bytes_atomic(path, block, static_cast<uint32_t>(size));
  if (ok && written) *written = size;
  if (block) ZAVROTELV_OsFree(block);
  return ok;
}

// Applies the options to raw and cfg, then encodes for one of three destinations: a file, a
// growable block, or a fixed buffer by way of a temporary. The changes to raw and cfg are not
// undone on return.
uint32_t encodePelmProcedure(RawInfo* raw, PelmEncConfig* cfg, uint32_t toFile, const char* path, uint32_t allocOut,
                             uint8_t** outBuf, int32_t capacity, int32_t* outSize, int32_t srcSize,
                             PelmOption* opt) {
  if (!raw || !cfg || !opt || !outSize || (toFile ? !path : !outBuf)) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  bool strip = opt->stripEncode != 0;
  // With one thread the strip encoder is still used, but rowRestart keeps the value the caller
  // gave it.
  if (strip && opt->threads != 1) cfg->rowRestart = opt->stripEncode;
  // Progressive overrides the other two options: strip mode and row restarts are switched off and
  // the Huffman statistics pass is skipped.
  if (opt->progressive) {
    raw->progressive = 1;
    cfg->rowRestart = 0;
    strip = false;
  } else if (opt->optimizeHuffman) {
    // The statistics must be gathered before the encode that uses them. A failed pass is not
    // fatal: the flag is left as it was and the encode goes ahead.
    const int32_t r = strip ? zel_multi_scanning_huffman_pelm(raw, 100, cfg) : zel_get_scanning_huffman_pelm(raw, 100, cfg);
    if (r == 1) cfg->huffOptimised = 1;
  }

  if (toFile) {
    int32_t written = 0;
    const int32_t ok = pelm_write_encoded_atomic(path, raw, cfg, strip, &written);
    // On failure *outSize keeps its old value.
    if (ok == 1) *outSize = written;
    return ok == 1 ? 1 : 0;
  }

  if (allocOut) {
    *outSize = capacity;
    // The encoder may replace *outBuf here, so the caller must use the pointer and size it finds
    // afterwards.
    const int32_t ok = pelm_encode_to_block(raw, cfg, strip, outBuf, outSize);
    return ok == 1 ? 1 : 0;
  }

  // Fixed caller buffer: encode into a growable temporary (it starts at twice
  // the source's size and grows as the stream needs), copy only on a fit.
  int32_t tempSize = 0;
  // Doubling in 64 bits cannot overflow. A source of 3000 bytes starts with 6000; an unknown size
  // starts at the 2048 minimum.
  uint8_t* temp = NewGrowable(srcSize > 0 ? 2 * static_cast<uint64_t>(srcSize) : 0, &tempSize);
  if (!temp) return 0;
  const int32_t ok = pelm_encode_to_block(raw, cfg, strip, &temp, &tempSize);
  uint32_t result = 0;
  if (ok == 1 && temp) {
    *outSize = tempSize;
    // The size has already been reported, so a caller whose buffer is null or too small can retry
    // with enough room. After a failed encode *outSize is unchanged.
    if (*outBuf && tempSize <= capacity) {
      memcpy(*outBuf, temp, static_cast<size_t>(tempSize));
      result = 1;
    } else {
      enc_set_codec_error(kPelmErrNoRoom);
    }
  }
  if (temp) ZAVROTELV_OsFree(temp);
  return result;
}

// Returns 0.0 for unusable input, the same value as for identical buffers, so callers have to
// check their arguments first. The 64-bit sum cannot overflow: 2^31 squares of at most 65025 stay
// far below its limit.
double getPelmRMSE(const uint8_t* a, const uint8_t* b, int32_t n) {
  if (!a || !b || n < 1) return 0.0;
  uint64_t sum = 0;
  for (int32_t i = 0; i < n; i++) {
    const int32_t d = static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    sum += static_cast<uint64_t>(d * d);
  }
  return std::sqrt(static_cast<double>(sum) / n);
}

// The score is bytes per decibel of PSNR. For 40000 bytes and an RMSE of 2.55, the PSNR is 20 *
// log10(100) = 40 dB and the score 1000. Any failure gives kPelmFailedScore.
double calculateSPPValue(RawInfo* reference, uint32_t isFile, const char* path, uint8_t** buf, int32_t size,
                         int32_t bytesPerPixel) {
  if (!reference || !reference->pixels || reference->width < 1 || reference->height < 1 || bytesPerPixel < 1 ||
      size < 1)
    return kPelmFailedScore;
  if (isFile ? !path : (!buf || !*buf)) return kPelmFailedScore;
  const uint64_t pixels = static_cast<uint64_t>(reference->width) * static_cast<uint64_t>(reference->height);
  const uint64_t compared = pixels * static_cast<uint64_t>(bytesPerPixel);
  // getPelmRMSE takes its count as int32_t, so larger images are not scored.
  if (compared > static_cast<uint64_t>(INT32_MAX)) return kPelmFailedScore;
  // The decoder is asked for the reference's own colour format, since the buffers are compared
  // byte by byte.
  TELV_DecInfo* dec = isFile ? ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0,
                                                       static_cast<TELV_ColorFormat>(reference->colorFormat), 0)
                             : ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, *buf, size,
                                                       static_cast<TELV_ColorFormat>(reference->colorFormat), 0);
  if (!dec) return kPelmFailedScore;
  double score = kPelmFailedScore;
  TELV_ImageInfo info;
  if (ZAVROTELV_Parser(dec, &info) == TELV_IMAGE_JPEG && info.width == reference->width &&
      info.height == reference->height) {
    // Room for any output layout: four bytes a pixel plus padding rows.
    const uint64_t room = pixels * 4 + 64 * (static_cast<uint64_t>(reference->width) + reference->height + 1);
    // The comparison reads compared bytes, which exceeds room when bytesPerPixel is large enough,
    // so the larger of the two is allocated.
    const uint64_t alloc = room > compared ? room : compared;
    uint8_t* decoded = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(alloc)));
    if (decoded) {
      if (ZAVROTELV_DecodeJPEG(dec, decoded, reference->width, reference->height) == 1) {
        const double rmse = getPelmRMSE(reference->pixels, decoded, static_cast<int32_t>(compared));
        // An exact match would divide by zero in the PSNR. It scores 0, the best possible,
        // whatever the stream's size.
        if (rmse == 0.0) {
          score = 0.0;
        } else {
          const double psnr = 20.0 * std::log10(255.0 / rmse);
          // An RMSE of 255 gives 0 dB, which cannot be a divisor, so it counts as a failure.
          score = psnr > 0.0 ? size / psnr : kPelmFailedScore;
        }
      }
      ZAVROTELV_OsFree(decoded);
    }
  }
  // Reached on every path once dec exists, including a failed parse or decode.
  ZAVROTELV_DestroyJpegInfo(dec);
  ZAVROTELV_DestroyDecInfo(dec);
  return score;
}

// Encodes once with the current tables and once with the standard tables at the same estimated
// quality, scores both against a fresh decode of the source, and delivers the lower score. Without
// that decode only the first encode is made.
uint32_t encodePelmProcedureVariousTable(TELV_DecInfo* dec, PelmRdoRequest* img, RawInfo* raw, PelmEncConfig* cfg,
                                         uint32_t toFile, const char* path, uint32_t allocOut, uint8_t** outBuf,
                                         int32_t capacity, int32_t* outSize, int32_t srcSize, PelmOption* opt) {
  (void)srcSize;
  if (!dec || !img || !raw || !cfg || !opt || img->width < 1 || img->height < 1) return 0;
  const uint64_t pixels = static_cast<uint64_t>(img->width) * static_cast<uint64_t>(img->height);
  // Three bytes a pixel must fit int32_t, the same limit calculateSPPValue sets on the bytes it
  // compares.
  if (pixels * 3 > static_cast<uint64_t>(INT32_MAX)) return 0;
  uint8_t* reference = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(pixels * 3)));
  if (!reference) return 0;

  // dec belongs to the caller, so its output format is switched to RGB only for this decode and
  // put back whether or not it succeeds.
  const TELV_ColorFormat saved = dec->outputFormat;
  dec->outputFormat = TELV_COLOR_RGB888;
  const bool decoded = ZAVROTELV_DecodeJPEG(dec, reference, img->width, img->height) == 1;
  dec->outputFormat = saved;

  uint8_t* a = nullptr;
  int32_t sizeA = 0;
  // This encode must come before the tables in cfg are overwritten. pixels is only the starting
  // size of the block, one byte a pixel.
  const uint32_t okA = EncodeToBlock(raw, cfg, opt, pixels, &a, &sizeA);
  uint32_t delivered = 0;
  if (!decoded) {
    // No reference to measure against: the current tables' result.
    if (okA == 1) delivered = Deliver(a, sizeA, toFile, path, allocOut, outBuf, capacity, outSize);
  } else {
    RawInfo ref;
    memset(&ref, 0, sizeof ref);
    ref.width = img->width;
    ref.height = img->height;
    ref.pixels = reference;
    ref.colorFormat = TELV_COLOR_RGB888;
    const double sA = okA == 1 ? calculateSPPValue(&ref, 0, nullptr, &a, sizeA, 3) : kPelmFailedScore;

    uint32_t keptLuma[64], keptChroma[64];
    // The copies serve twice: they restore cfg later, and keptLuma is the quality source while
    // cfg's own tables are being written.
    memcpy(keptLuma, cfg->lumaTable, sizeof keptLuma);
    memcpy(keptChroma, cfg->chromaTable, sizeof keptChroma);
    StandardTablesAtQuality(keptLuma, cfg->lumaTable, cfg->chromaTable);
    uint8_t* b = nullptr;
    int32_t sizeB = 0;
    const uint32_t okB = EncodeToBlock(raw, cfg, opt, pixels, &b, &sizeB);
    // The comparison below is strict, so on equal scores the current tables' stream is kept.
    const double sB = okB == 1 ? calculateSPPValue(&ref, 0, nullptr, &b, sizeB, 3) : kPelmFailedScore;
    // Restored before delivery whichever stream wins, so when the second one does, the tables in
    // cfg are not those it was encoded with.
    memcpy(cfg->lumaTable, keptLuma, sizeof keptLuma);
    memcpy(cfg->chromaTable, keptChroma, sizeof keptChroma);

    // A result that failed scores +infinity and never wins; two failures
    // deliver nothing.
    if (sB < sA) delivered = Deliver(b, sizeB, toFile, path, allocOut, outBuf, capacity, outSize);
    else if (sA < kPelmFailedScore) delivered = Deliver(a, sizeA, toFile, path, allocOut, outBuf, capacity, outSize);
    // Deliver works from a copy, so both trial blocks are still owned here, the winner included.
    if (b) ZAVROTELV_OsFree(b);
  }
  if (a) ZAVROTELV_OsFree(a);
  ZAVROTELV_OsFree(reference);
  return delivered;
}

// Makes a single encode with no scoring. lumaOut is read for its quality and then overwritten,
// along with chromaOut; the new tables stay in img even when the encode or delivery fails.
uint32_t encodePelmProcedureStandardTable(TELV_DecInfo* dec, PelmRdoRequest* img, RawInfo* raw, PelmEncConfig* cfg,
                                          uint32_t toFile, const char* path, uint32_t allocOut, uint8_t** outBuf,
                                          int32_t capacity, int32_t* outSize, int32_t srcSize, PelmOption* opt) {
  (void)dec;
  (void)srcSize;
  if (!img || !raw || !cfg || !opt || !img->lumaOut || !img->chromaOut || img->width < 1 || img->height < 1) {
    enc_set_codec_error(TELV_ENC_ERR_ARGUMENT);
    return 0;
  }
  uint32_t luma[64], chroma[64];
  StandardTablesAtQuality(img->lumaOut, luma, chroma);
  memcpy(img->lumaOut, luma, sizeof luma);
  memcpy(img->chromaOut, chroma, sizeof chroma);
  uint8_t* block = nullptr;
  int32_t size = 0;
  const uint64_t pixels = static_cast<uint64_t>(img->width) * static_cast<uint64_t>(img->height);
  uint32_t delivered = 0;
  if (EncodeToBlock(raw, cfg, opt, pixels, &block, &size) == 1)
    delivered = Deliver(block, size, toFile, path, allocOut, outBuf, capacity, outSize);
  if (block) ZAVROTELV_OsFree(block);
  return delivered;
}

// Blends each inner sample with its eight neighbours, each weighted strength / 1024 and the centre
// taking the rest, so flat areas keep their value. Working from a copy keeps already smoothed
// samples out of later sums.
void applySmoothingFilter(TELV_DecInfo* dec, PelmRdoRequest* img, int32_t unused, int32_t strength) {
  (void)unused;
  if (strength < 1 || !dec || !img || !img->samples || img->width < 1 || img->height < 1) return;
  switch (dec->outputFormat) {
    case TELV_COLOR_I420: case TELV_COLOR_YUV422P: case TELV_COLOR_GRAY8: case TELV_COLOR_YUV440P:
    case TELV_COLOR_YUV444P:
      break;
    default:
      return;
  }
  const int32_t w = img->width, h = img->height;
  // A plane under 3 samples in either direction has no inner sample; the one-sample border is left
  // as it is in larger planes too.
  if (w < 3 || h < 3) return;
  const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  if (bytes > UINT32_MAX - 64) return;
  // The filter reads the original luma from a copy and writes the plane in
  // place: the samples stay the caller's block.
  uint8_t* copy = static_cast<uint8_t*>(pelm_fake_alloc(static_cast<uint32_t>(bytes)));
  if (!copy) return;
  memcpy(copy, img->samples, static_cast<size_t>(bytes));
  const int64_t s = strength;
  // With strength 64 the centre weighs 512: a sample of 100 among neighbours of 200 becomes (1600
  // * 64 + 100 * 512) / 1024 = 150. Above 128 this weight turns negative, and the result can then
  // leave 0 to 255, which is why it is clamped.
  const int64_t centre = 1024 - 8 * s;
  for (int32_t y = 1; y < h - 1; y++) {
    const uint8_t* up = copy + static_cast<int64_t>(y - 1) * w;
    const uint8_t* mid = up + w;
    const uint8_t* down = mid + w;
    uint8_t* out = img->samples + static_cast<int64_t>(y) * w;
    for (int32_t x = 1; x < w - 1; x++) {
      const int64_t sum = up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] + down[x] + down[x + 1];
      // Exact: S * s / 1024 + c * (1 - 8 s / 1024), truncated toward zero.
      int64_t v = (sum * s + mid[x] * centre) / 1024;
      if (v < 0) v = 0;
      if (v > 255) v = 255;
      out[x] = static_cast<uint8_t>(v);
    }
  }
  pelm_fake_free(copy);
}
