// Fuzz target: the optimiser's source opening over a memory input (decode
// and encode format choice, forced formats), then, for a JPEG, its DCT
// coefficients through the table heuristic; the input bytes also serve as a
// luma plane of a picked width for the pixel-domain table choice.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pelm/tables/qtables.h"
#include "pelm/source/source.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"

// Drives three paths of the table optimiser from one input, all sharing one PelmOption built from
// the last byte. createDecInfo first chooses formats for the remaining bytes and fills info. If
// that finds a JPEG of modest size, the bytes are opened again for DCT coefficients, which go to
// generateQuantizationMatrix. Whatever happened before, the bytes then serve as a luma plane for
// generateQuantizationTable. No result is compared, so a failure shows as a crash or a sanitizer
// report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  const uint8_t pick = data[size - 1];
  const uint32_t sizeIn = static_cast<uint32_t>(size - 1);

  PelmOption opt;
  initPelmOption(&opt, 0);
  static const uint32_t kForced[4] = {2, 3, 14, 15};
  opt.forceFormat = (pick & 1) != 0;
  opt.forcedFormat = kForced[(pick >> 1) & 3];
  opt.threads = (pick & 8) ? 1 : 8;
  opt.useNeonActivity = (pick >> 4) & 1;
  // The top three bits give 0 to 7, folded into types 1 to 5, so 5, 6 and 7 land on 1, 2 and 3
  // again.
  opt.tableType = 1 + (pick >> 5) % 5;

  int32_t bpp = 0, blocks = 0;
  uint32_t decodeFormat = 2, encodeFormat = 0;
  TELV_ImageInfo info;
  memset(&info, 0, sizeof(info));
  TELV_DecInfo* dec = createDecInfo(data, sizeIn, &bpp, &blocks, &decodeFormat, &encodeFormat, &info, &opt);
  if (dec) {
    // Read before dec is destroyed; info is a local and stays usable for the size test.
    const bool jpeg = dec->imageType == TELV_IMAGE_JPEG;
    ZAVROTELV_DestroyJpegInfo(dec);
    ZAVROTELV_DestroyDecInfo(dec);
    if (jpeg && info.width <= 2048 && info.height <= 2048 && info.maxHSampling > 0 && info.maxVSampling > 0) {
      TELV_DecInfo* coef = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                                   static_cast<int32_t>(sizeIn), TELV_COLOR_DCT, 0);
      TELV_ImageInfo ci;
      if (coef && ZAVROTELV_Parser(coef, &ci) == TELV_IMAGE_JPEG && ci.width > 0 && ci.height > 0 &&
          ci.maxHSampling > 0 && ci.maxVSampling > 0) {
        const size_t mw = 8 * static_cast<size_t>(ci.maxHSampling), mh = 8 * static_cast<size_t>(ci.maxVSampling);
        // Partial MCUs round up: 17x16 pixels with 2x2 sampling and 6 blocks give 2 * 1 * 6 * 64 =
        // 768 coefficients.
        const size_t count = ((ci.width + mw - 1) / mw) * ((ci.height + mh - 1) / mh) * ci.blocksPerMcu * 64;
        std::vector<int16_t> coefficients(count);
        if (count && ZAVROTELV_DecodeJPEG(coef, reinterpret_cast<uint8_t*>(coefficients.data()), ci.width,
                                          ci.height) == 1) {
          QuantizationInfo q;
          memset(&q, 0, sizeof(q));
          uint32_t geometry[6], outL[64], outC[64];
          float** map = nullptr;
          float** level = nullptr;
          initializeQuantizationInfo(&q, outL, outC, &map, &level, geometry, coef, ci);
          const uint64_t need = static_cast<uint64_t>(geometry[3]) * geometry[4] * geometry[5] * 64;
          // geometry is filled separately from count, so the samples are handed over only if the
          // blocks it describes fit the decoded buffer.
          if (need <= count) {
            q.samples = coefficients.data();
            q.width = ci.width;
            q.height = ci.height;
            q.levelFactor = pelmCompressLevelMapper(&opt);
            generateQuantizationMatrix(q, &opt);
          }
          pelm_free_map(&map, static_cast<int32_t>(geometry[4]));
          pelm_free_map(&level, static_cast<int32_t>(geometry[4]));
        }
      }
      if (coef) {
        ZAVROTELV_DestroyJpegInfo(coef);
        ZAVROTELV_DestroyDecInfo(coef);
      }
    }
  }

  // The bytes as an exact-size plane.
  const int32_t width = 1 + (pick % 61);
  // Left-over bytes are dropped: pick 200 gives width 18, so 100 bytes make 5 rows and 10 go
  // unused. Input shorter than one row gives height 0.
  const int32_t height = static_cast<int32_t>(sizeIn / static_cast<uint32_t>(width));
  if (height > 0) {
    std::vector<uint8_t> plane(data, data + static_cast<size_t>(width) * height);
    uint8_t luma[64], chroma[64];
    generateQuantizationTable(plane.data(), width, height, luma, chroma, &opt);
  }
  return 0;
}
