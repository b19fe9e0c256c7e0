// Fuzz target: the header of memory input parsed into a decoder state, then
// every MCU of its scans decoded: sequential files by the full-size decoder
// and by one of the skipping or reduced-scale decoders (picked by the input
// size), progressive files scan by scan by the first-scan and refinement
// decoders.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"

namespace {

constexpr int64_t kMaxMcuCalls = 1 << 17;

int Be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Offsets of the first marker after each scan's entropy-coded data.
int CollectScanEnds(const uint8_t* b, size_t size, size_t* out, int max) {
  int n = 0;
  size_t i = 2;
  while (i + 4 <= size && n < max) {
    if (b[i] != 0xFF) break;
    const int m = b[i + 1];
    if (m == 0xD9) break;
    size_t j = i + 2 + static_cast<size_t>(Be16(b + i + 2));
    if (m == 0xDA) {
      while (j + 1 < size && !(b[j] == 0xFF && b[j + 1] != 0 && b[j + 1] != 0xFF &&
                               !(b[j + 1] >= 0xD0 && b[j + 1] <= 0xD7)))
        ++j;
      out[n++] = j;
    }
    i = j;
  }
  return n;
}

TELVJ_McuDecoderFn SequentialPick(size_t size) {
  static const TELVJ_McuDecoderFn kFns[] = {TELVJ_SkipMcu,        TELVJ_DecodeMcu_2to1, TELVJ_DecodeMcu_8to3,
                                            TELVJ_DecodeMcu_4to1, TELVJ_DecodeMcu_8to1, TELVJ_FastDecodeMcu,
                                            TELVJ_DecodeMcu_Dequant};
  return kFns[size % (sizeof(kFns) / sizeof(kFns[0]))];
}

TELVJ_McuDecoderFn ProgressivePick(const TELVJ_DecoderInfo* st) {
  if (st->Ss == 0) return st->Ah ? TELVJ_ProgDecodeMcuRefine_DC : TELVJ_ProgDecodeMcu_DC;
  return st->Ah ? TELVJ_ProgDecodeMcuRefine_AC : TELVJ_ProgDecodeMcu_AC;
}

// Decodes every MCU of the current scan into a scratch MCU (blocks are
// cleared between MCUs, as the row controllers do).
void DecodeScan(TELVJ_DecoderInfo* st, TELVJ_McuDecoderFn fn, int64_t* budget) {
  static int16_t scratch[TELVJ_MAX_MCU_BLOCKS * 64];
  int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
  for (int b = 0; b < TELVJ_MAX_MCU_BLOCKS; ++b) blocks[b] = scratch + 64 * b;
  const bool consecutive = fn == TELVJ_DecodeMcu_Dequant;
  for (int32_t row = 0; row < st->mcuRowsInScan; ++row) {
    for (int32_t col = 0; col < st->mcusPerRow; ++col) {
      if (--*budget < 0) return;
      std::memset(scratch, 0, sizeof(scratch));
      st->mcuRowCounter = row;
      st->mcuColumn = col;
      st->mcuRowInImcu = 0;
      fn(st, consecutive ? reinterpret_cast<int16_t**>(scratch) : blocks);
    }
  }
}

void Run(const uint8_t* data, size_t size, uint32_t options, bool second) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data),
                                            static_cast<int32_t>(size), TELV_COLOR_RGBA8888, options);
  if (!d) return;
  uint8_t* chunk = TELVJ_AllocateStreamBuffer(d->stream);
  if (chunk) {
    TELV_StreamReader reader;
    std::memset(&reader, 0, sizeof(reader));
    reader.stream = d->stream;
    reader.streamSize = d->stream->size;
    reader.buffer = chunk;
    static uint8_t out[64 * 64 * 4];
    TELVJ_DecodeRequest req;
    std::memset(&req, 0, sizeof(req));
    req.width = 64;
    req.height = 64;
    req.output = out;
    TELVJ_DecoderInfo* st = TELVJ_Initialize(d, &reader, &req);
    if (st) {
      int64_t budget = kMaxMcuCalls;
      if (st->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE) {
        size_t ends[64];
        const int scans = CollectScanEnds(data, size, ends, 64);
        for (int s = 0; s <= scans && budget > 0; ++s) {
          DecodeScan(st, ProgressivePick(st), &budget);
          if (s == scans || ends[s] + 1 >= size || data[ends[s] + 1] == 0xD9) break;
          if (ZAVROTELV_Seek_IO(st->stream, static_cast<int32_t>(ends[s]), 0) < 0) break;
          st->reader->buffer = st->chunkBuffer;
          st->reader->bytesLeft = 0;
          st->reader->readOffset = 0;
          st->unreadMarker = 0;
          uint32_t status = 0;
          if (TELVJ_ParseNextMarker(st, &status) != 0xDA || status != TELVJ_OK) break;
          st->reader->buffer += st->reader->readOffset;
          st->reader->readOffset = 0;
          st->scanCount += 1;
          st->markerState->nextRestartNum = 0;
          if (TELVJ_InitDecBeforeScan(st) != TELVJ_OK) break;
        }
      } else {
        DecodeScan(st, second ? SequentialPick(size) : TELVJ_DecodeMcu, &budget);
      }
      TELVJ_DeleteDecoderInfo(st);
      ZAVROTELV_OsFree(st);
    }
    TELVJ_ReleaseStreamBuffer(d->stream, chunk);
  }
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  Run(data, size, 0, false);
  // With AC-skip tables at full size.
  Run(data, size, 0x4000, true);
  return 0;
}
