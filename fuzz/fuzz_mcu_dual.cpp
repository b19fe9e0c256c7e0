// Fuzz target: the two-thread MCU decoders over the scan of a sequential
// file in memory. One state records every MCU into a small table (so the
// limit is met), a second one skips through the scan asking for a match at
// every snapshot column, then the strict full-size and the DC-only
// synchronising decoders run over the whole scan.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/entropy/mcu_dual.h"

namespace {

constexpr int64_t kMaxMcuCalls = 1 << 16;
constexpr int32_t kRecords = 512;

// One decoder state over the input, torn down with everything it made.
struct Scan {
  TELV_DecInfo* d = nullptr;
  uint8_t* chunk = nullptr;
  TELV_StreamReader reader;
  TELVJ_DecoderInfo* st = nullptr;
  uint8_t out[64 * 64 * 4];

  Scan(const uint8_t* data, size_t size, uint32_t options, int32_t w, int32_t h) {
    d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data), static_cast<int32_t>(size),
                                TELV_COLOR_RGBA8888, options);
    if (!d) return;
    chunk = TELVJ_AllocateStreamBuffer(d->stream);
    if (!chunk) return;
    std::memset(&reader, 0, sizeof(reader));
    reader.stream = d->stream;
    reader.streamSize = d->stream->size;
    reader.buffer = chunk;
    TELVJ_DecodeRequest req;
    std::memset(&req, 0, sizeof(req));
    req.width = w;
    req.height = h;
    req.output = out;
    st = TELVJ_Initialize(d, &reader, &req);
    if (st && st->markerState->frameKind != TELVJ_FRAME_SEQUENTIAL) {
      TELVJ_DeleteDecoderInfo(st);
      ZAVROTELV_OsFree(st);
      st = nullptr;
    }
  }
  ~Scan() {
    if (st) {
      st->dcRecordTables = nullptr;
      TELVJ_DeleteDecoderInfo(st);
      ZAVROTELV_OsFree(st);
    }
    if (chunk) TELVJ_ReleaseStreamBuffer(d->stream, chunk);
    if (d) {
      TELVJ_DestroyJpegInfo(d);
      ZAVROTELV_DestroyDecInfo(d);
    }
  }

  template <typename Fn>
  void Each(int64_t* budget, Fn fn) {
    static int16_t scratch[TELVJ_MAX_MCU_BLOCKS * 64];
    int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
    for (int b = 0; b < TELVJ_MAX_MCU_BLOCKS; ++b) blocks[b] = scratch + 64 * b;
    for (int32_t row = 0; row < st->mcuRowsInScan; ++row)
      for (int32_t col = 0; col < st->mcusPerRow; ++col) {
        if (--*budget < 0) return;
        std::memset(scratch, 0, sizeof(scratch));
        st->mcuRowCounter = row;
        st->mcuColumn = col;
        st->mcuRowInImcu = 0;
        fn(blocks);
      }
  }
};

TELVJ_DcRecord gRecords[kRecords];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  TELVJ_DcRecord* tables[1] = {gRecords};
  int64_t budget = kMaxMcuCalls;
  int32_t recorded = 0;
  {
    Scan rec(data, size, 0x4000, 64, 64);
    if (!rec.st) return 0;
    rec.st->dcRecordTables = tables;
    rec.st->dcRecordLimit = kRecords;
    rec.Each(&budget, [&](int16_t** b) { TELVJ_DecodeMcuDualDecodeDC(rec.st, b, 0, 0); });
    recorded = rec.st->dcRecordCount;
  }
  {
    Scan sync(data, size, 0x4000, 64, 64);
    if (sync.st) {
      sync.st->dcRecordTables = tables;
      sync.st->dcRecordLimit = kRecords;
      sync.st->dcRecordCount = recorded;
      sync.Each(&budget, [&](int16_t**) {
        if (!sync.st->synced) sync.st->syncPending = 1;
        TELVJ_DecodeMcu_skip_dual(sync.st);
      });
    }
  }
  {
    Scan strict(data, size, 0, 64, 64);
    if (strict.st) strict.Each(&budget, [&](int16_t** b) { TELVJ_DecodeMcu_1to1_dual(strict.st, b); });
  }
  {
    Scan dc(data, size, 0, 8, 8);
    if (dc.st) {
      dc.st->dcRecordTables = tables;
      dc.st->dcRecordLimit = kRecords;
      dc.st->dcRecordCount = recorded;
      dc.Each(&budget, [&](int16_t** b) {
        dc.st->syncPending = 1;
        TELVJ_DecodeMcu_8to1_dual(dc.st, b);
      });
    }
  }
  return 0;
}
