// Fuzz target: the PelmJPEG encoder over small images of pixel, four-plane
// and coefficient input, with tables, sampling, source component records,
// Huffman slots, restart, reduction, coefficient output, histogram and
// strip fields taken from the input; the statistics passes over the same.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jpegenc/enc_alloc.h"
#include "pelm_os.h"
#include "pelm_pelmenc.h"

namespace {

// Hands out the input front to back and gives 0 once it is used up, so a short input still fills
// every field. Callers that must tell the end from a real zero test n first.
struct Cursor {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
};

const uint32_t kFormats[] = {TELV_COLOR_RGB565, TELV_COLOR_RGB888, TELV_COLOR_I420,  TELV_COLOR_YUV422P,
                             TELV_COLOR_GRAY8,  TELV_COLOR_RGBA8888, TELV_COLOR_YUV440P, TELV_COLOR_YUV444P,
                             TELV_COLOR_YUYV,   TELV_COLOR_NV21,   TELV_COLOR_NV12,  TELV_COLOR_CMYK,
                             TELV_COLOR_YCCK,   TELV_COLOR_DCT,    TELV_COLOR_ARGB8888};
// 0 and 16 match no branch in layout_sampling and fall through to its 2x2 luma default.
const uint32_t kLayouts[] = {1, 2, 3, 4, 14, 15, 17, 18, 19, 20, 21, 0, 16};

size_t cdiv(size_t a, size_t b) { return (a + b - 1) / b; }

// Sampling of a layout (h, v of four components) as the encoder takes it.
void layout_sampling(uint32_t f, const uint8_t* cfgSampling, uint8_t out[8]) {
  // Pairs of h and v, one pair per component.
  static const uint8_t k420[8] = {2, 2, 1, 1, 1, 1, 1, 1}, k422[8] = {2, 1, 1, 1, 1, 1, 1, 1},
                       k440[8] = {1, 2, 1, 1, 1, 1, 1, 1}, k444[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint8_t* s = k420;
  if (f == 3 || f == 17) s = k422;
  else if (f == 14) s = k440;
  else if (f == 15) s = k444;
  memcpy(out, s, 8);
  if (f == 20 || f == 21) memcpy(out, cfgSampling, 8);
  // Six bytes cover three components; the fourth keeps its default of 1x1.
  if (f == 1) memcpy(out, cfgSampling, 6);
}

// Bytes of a caller's buffer of this input for w x rows.
size_t input_bytes(uint32_t fmt, uint32_t layout, const uint8_t* cfgSampling, size_t w, size_t rows) {
  // Odd sizes round up: 5 x 3 in I420 takes 15 + 2 * 3 * 2 = 27 bytes.
  const size_t cw = (w + 1) / 2, ch = (rows + 1) / 2;
  switch (fmt) {
    case TELV_COLOR_RGB565: return 2 * w * rows;
    case TELV_COLOR_RGB888: return 3 * w * rows;
    case TELV_COLOR_I420: case TELV_COLOR_NV21: case TELV_COLOR_NV12: return w * rows + 2 * cw * ch;
    case TELV_COLOR_YUV422P: return w * rows + 2 * cw * rows;
    case TELV_COLOR_GRAY8: return w * rows;
    case TELV_COLOR_YUV440P: return w * rows + 2 * w * ch;
    case TELV_COLOR_YUV444P: return 3 * w * rows;
    // Each row is padded to a multiple of four bytes, so w = 5 takes 12 rather than 10.
    case TELV_COLOR_YUYV: return ((2 * w + 3) & ~static_cast<size_t>(3)) * rows;
    case TELV_COLOR_CMYK: case TELV_COLOR_YCCK: {
      size_t maxH = 1, maxV = 1, n = 0;
      for (int c = 0; c < 4; c++) {
        if (cfgSampling[2 * c] > maxH) maxH = cfgSampling[2 * c];
        if (cfgSampling[2 * c + 1] > maxV) maxV = cfgSampling[2 * c + 1];
      }
      // Each plane shrinks by its factor over the largest one, rounded up: w = 5 with h = 1
      // against a maximum of 2 gives 3 columns. The factors must be at least 1.
      for (int c = 0; c < 4; c++) n += cdiv(w * cfgSampling[2 * c], maxH) * cdiv(rows * cfgSampling[2 * c + 1], maxV);
      return n;
    }
    case TELV_COLOR_DCT: {
      uint8_t s[8];
      layout_sampling(layout, cfgSampling, s);
      if (layout == 4) return cdiv(w, 8) * cdiv(rows, 8) * 128;
      const int comps = layout == 20 || layout == 21 ? 4 : 3;
      size_t maxH = 1, maxV = 1, blocks = 0;
      for (int c = 0; c < comps; c++) {
        if (s[2 * c] > maxH) maxH = s[2 * c];
        if (s[2 * c + 1] > maxV) maxV = s[2 * c + 1];
        blocks += static_cast<size_t>(s[2 * c]) * s[2 * c + 1];
      }
      // Whole MCUs times blocks per MCU times 128 bytes a block. For 17 x 9 with 2x2 luma: 2 * 1
      // MCUs * 6 blocks * 128 = 1536.
      return cdiv(w, 8 * maxH) * cdiv(rows, 8 * maxV) * blocks * 128;
    }
    default: return 4 * w * rows;
  }
}

// False means the strip's buffer holds just its own rows; true makes the caller allocate all rows
// of the full image.
bool strip_reads_whole_image(uint32_t fmt) {
  switch (fmt) {
    case TELV_COLOR_RGB565: case TELV_COLOR_RGB888: case TELV_COLOR_GRAY8: case TELV_COLOR_RGBA8888:
    case TELV_COLOR_ARGB8888:
      return false;
    default:
      return true;
  }
}

// Releases what hangs off the records, not the records, which live on the caller's stack. They
// must have been zeroed before use, since every pointer is passed on.
void free_set(CoefHistogram* recs) {
  for (int p = 0; p < 128; p++) {
    ZAVROTELV_OsFree(recs[p].positive);
    ZAVROTELV_OsFree(recs[p].negative);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 24) return 0;
  Cursor c = {data, size};
  const int32_t w = 1 + (c.byte() & 63);
  const int32_t h = 1 + (c.byte() & 63);
  const uint32_t fmt = kFormats[c.byte() % (sizeof kFormats / sizeof kFormats[0])];
  const uint32_t layout = kLayouts[c.byte() % (sizeof kLayouts / sizeof kLayouts[0])];
  const uint8_t flags = c.byte();
  const uint8_t flags2 = c.byte();
  const int32_t firstRow = 16 * (c.byte() & 3);
  const uint8_t capByte = c.byte();
  const uint8_t failByte = c.byte();
  // Non-zero only when the top three bits are all set: 0xE5 gives 6, 0xDF gives 0.
  const uint32_t failAt = (failByte & 0xE0) == 0xE0 ? 1u + (failByte & 0x1F) : 0u;

  // Static, so it outlives the call with pointers to this call's locals; the memset drops them
  // before the next input is used.
  static PelmEncConfig cfg;
  memset(&cfg, 0, sizeof cfg);
  for (int i = 0; i < 64; i++) {
    // The extra bit lifts luma entries to 256..511, beyond eight bits. Without it, entries may be
    // 0.
    cfg.lumaTable[i] = c.byte() | (flags2 & 1 ? 0x100u : 0u);
    cfg.chromaTable[i] = c.byte();
  }
  // Factors run from 1 to 2 or 3, never 0, because input_bytes divides by their maximum.
  for (int i = 0; i < 8; i++) cfg.sampling[i] = static_cast<uint8_t>(1 + (c.byte() % (flags2 & 2 ? 3 : 2)));
  uint8_t comps[4][3];
  for (int i = 0; i < 4; i++) {
    for (int k = 0; k < 3; k++) comps[i][k] = c.byte() % 5;
    cfg.srcComponents[i] = (flags2 & 4) && i == 3 ? nullptr : comps[i];
  }
  // Bit 3 makes coefInput disagree with the pixel format, whichever format was picked.
  cfg.coefInput = fmt == TELV_COLOR_DCT ? !(flags2 & 8) : (flags2 & 8) != 0;
  cfg.rowRestart = flags & 1;
  cfg.acReduce = (flags >> 1) & 1;
  cfg.writeJfif = (flags >> 2) & 1;
  cfg.app14Type = flags2 >> 6;
  cfg.fastMode = (flags >> 3) & 1;
  cfg.fastRowStep = c.byte() % 4;
  cfg.fastColStep = c.byte() % 4;
  cfg.coefPrescaled = (flags2 >> 4) & 1;
  cfg.stripThreads = c.byte() % 10;
  uint8_t seg[40];
  for (int i = 0; i < 40; i++) seg[i] = c.byte();
  // The first two bytes hold 40 in big-endian order, matching the segment length given below.
  seg[0] = 0;
  seg[1] = 40;
  cfg.appSegments[1].segmentCount = 1;
  cfg.appSegments[1].segments[0].data = seg;
  cfg.appSegments[1].segments[0].length = 40;
  cfg.app1PatchEnable = 1;
  cfg.app1PatchLength = 40;
  cfg.app1PatchOffset = c.byte();
  CoefHistogram recs[128];
  memset(recs, 0, sizeof recs);
  // Both halves share one array, which lets free_set walk all 128 records in one loop.
  CoefHistogramSet set = {recs, recs + 64};
  if (flags & 0x10) cfg.histogramSet = &set;

  RawInfo raw;
  memset(&raw, 0, sizeof raw);
  raw.width = w;
  raw.height = h;
  raw.colorFormat = fmt;
  raw.layoutFormat = layout;
  raw.progressive = (flags >> 5) & 1;
  raw.stripMode = (flags >> 6) & 1;
  raw.notFirstStrip = raw.stripMode && firstRow > 0;
  raw.notLastStrip = raw.stripMode && (flags >> 7);
  raw.stripFirstRow = raw.stripMode ? firstRow : 0;
  // With firstRow = 32, h = 20 and bit 7 set, the full height is 32 + 20 + 16 = 68, leaving 16
  // rows below this strip.
  raw.fullHeight = raw.stripMode ? firstRow + h + (flags >> 7) * 16 : 0;
  const size_t rows = raw.stripMode && strip_reads_whole_image(fmt) ? static_cast<size_t>(raw.fullHeight)
                                                                    : static_cast<size_t>(h);
  const size_t n = input_bytes(fmt, layout, cfg.sampling, static_cast<size_t>(w), rows);
  uint8_t* px = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (!px) return 0;
  // Once the input runs out, a pattern replaces the cursor's zeros so the rest of the image is not
  // flat.
  for (size_t i = 0; i < n; i++) px[i] = c.n ? c.byte() : static_cast<uint8_t>(i * 131u);
  raw.pixels = px;

  // Statistics, then an encode with the tables (half of the time).
  enc_test_fail_allocation(failAt);
  // Bit 5 picks the statistics pass. If it fails, huffOptimised stays 0 from the memset.
  if (flags2 & 0x20) {
    if (zel_multi_scanning_huffman_pelm(&raw, 100, &cfg) == 1) cfg.huffOptimised = 1;
  } else if (zel_get_scanning_huffman_pelm(&raw, 100, &cfg) == 1) {
    cfg.huffOptimised = (capByte & 1);
  }
  enc_test_fail_allocation(0);
  if (!(capByte & 2) && (capByte & 4)) {
    // Slots of garbage: the encoder must refuse what cannot code the image.
    for (size_t i = 0; i < sizeof(HuffTableSlot); i++) reinterpret_cast<uint8_t*>(&cfg.huffDc0)[i] = c.byte();
    // Set even if the statistics pass failed, so the bytes just written are selected as tables.
    cfg.huffOptimised = 1;
  }

  // Capacity goes from 0 to 31 * 97 = 3007; at 0 the encoder gets a null buffer. It takes both by
  // address, so buf and cap are read again afterwards.
  int32_t cap = (capByte >> 3) * 97;
  uint8_t* buf = cap ? static_cast<uint8_t*>(malloc(static_cast<size_t>(cap))) : nullptr;
  enc_test_fail_allocation(failAt);
  const int32_t rc = zel_enc_pelm_jpeg_to_buffer(&raw, &buf, &cap, 100, &cfg);
  enc_test_fail_allocation(0);
  // Touching both ends lets a memory checker test the reported length against the real block.
  if (rc == 1 && buf && cap > 0) (void)(buf[0] + buf[cap - 1]);
  free(buf);

  // The strip form over an image tall enough for strips.
  if (flags2 & 0x80) {
    RawInfo whole = raw;
    // The strip fields are cleared because this call takes the whole image, now 513 to 576 rows
    // high.
    whole.stripMode = whole.notFirstStrip = whole.notLastStrip = 0;
    whole.stripFirstRow = whole.fullHeight = 0;
    whole.height = 512 + h;
    const size_t tn = input_bytes(fmt, layout, cfg.sampling, static_cast<size_t>(w), static_cast<size_t>(whole.height));
    uint8_t* tall = static_cast<uint8_t*>(malloc(tn ? tn : 1));
    if (tall) {
      for (size_t i = 0; i < tn; i++) tall[i] = i < n ? px[i] : static_cast<uint8_t>(i * 29u ^ (i >> 8));
      whole.pixels = tall;
      cap = (capByte >> 3) * 97;
      // Unlike the first encode, a capacity of 0 still comes with a non-null block.
      buf = static_cast<uint8_t*>(malloc(cap ? static_cast<size_t>(cap) : 1));
      enc_test_fail_allocation(failAt);
      const int32_t src =
          ZAVROTELV_PEncodePelmJpegToBufferN(&whole, &buf, &cap, 100, &cfg, nullptr, 1 + (capByte & 7));
      enc_test_fail_allocation(0);
      if (src == 1 && buf && cap > 0) (void)(buf[0] + buf[cap - 1]);
      free(buf);
      free(tall);
    }
  }
  // Must wait until both encodes are done, as cfg.histogramSet may point at these records.
  free_set(recs);
  free(px);
  return 0;
}
