// jpegenc/huffman.cpp — the sequential row step and compress step, the
// standard Huffman tables, the MCU coder, the bit writer with byte stuffing
// and the restart markers.
#include <string.h>

#include "jpegenc/jpegenc.h"
#include "jpegdec/natural_order.h"
#include "pelm_pelmenc.h"
#include "simd/huff_prep.h"

namespace {

// T.81 Table K.3: luminance DC code lengths and values.
const uint8_t kDcLumaBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcLumaValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// T.81 Table K.4: chrominance DC.
const uint8_t kDcChromaBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcChromaValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// T.81 Table K.5: luminance AC.
const uint8_t kAcLumaBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
// T.81 Table K.6: chrominance AC.
const uint8_t kAcChromaBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Annex C codes of Tables K.3 and K.4 by DC category 0..11.
const uint16_t kDcCodes[2][12] = {{0, 2, 3, 4, 5, 6, 14, 30, 62, 126, 254, 510},
                                  {0, 1, 2, 6, 14, 30, 62, 126, 254, 510, 1022, 2046}};
const uint8_t kDcLengths[2][12] = {{2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9}, {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};

// Bytes one block can take at most: a 22-bit DC and 63 AC symbols of 26
// bits, every byte possibly stuffed.
constexpr uint32_t kBlockWorstBytes = 420;

// The bit sink of one MCU: the accumulator of the working state and a
// write position into the destination buffer.
struct Sink {
  uint32_t buf;
  int32_t cnt;
  uint8_t* out;
};

inline void emit(Sink* s, uint32_t code, int32_t len) {
  s->cnt += len;
  s->buf |= (code & ((1u << len) - 1)) << (24 - s->cnt);
  while (s->cnt >= 8) {
    const uint8_t c = static_cast<uint8_t>(s->buf >> 16);
    *s->out++ = c;
    if (c == 0xFF) *s->out++ = 0;
    s->buf = (s->buf << 8) & 0xFFFFFFu;
    s->cnt -= 8;
  }
}

// The MCU coder's sink: the same bit stream as emit(), gathered in a word
// of the machine's width (64-bit shifts cost several instructions on 32-bit
// cores) and stored a word at a time when none of its bytes needs stuffing.
#if UINTPTR_MAX > 0xFFFFFFFFu
using SinkWord = uint64_t;
#else
using SinkWord = uint32_t;
#endif
constexpr int32_t kSinkBits = 8 * sizeof(SinkWord);

struct FastSink {
  SinkWord acc;      // the low kSinkBits - freeBits bits are pending, oldest
                     // first; bits above them are stale and shift out unseen
  int32_t freeBits;  // 0..kSinkBits between puts
  uint8_t* out;
};

inline void fast_from(FastSink* f, const Sink& s) {
  f->acc = (s.buf >> (24 - s.cnt)) & ((1u << s.cnt) - 1);
  f->freeBits = kSinkBits - s.cnt;
  f->out = s.out;
}

inline void fast_byte(FastSink* f, uint8_t c) {
  *f->out++ = c;
  if (c == 0xFF) *f->out++ = 0;
}

// A whole word of bytes, oldest in the top byte.
inline void fast_word(FastSink* f, SinkWord w) {
  constexpr SinkWord ones = static_cast<SinkWord>(0x0101010101010101ull);
  constexpr SinkWord highs = static_cast<SinkWord>(0x8080808080808080ull);
  if (((~w - ones) & w & highs) == 0) {
    SinkWord be;
    if (sizeof(SinkWord) == 8) be = static_cast<SinkWord>(__builtin_bswap64(w));
    else be = static_cast<SinkWord>(__builtin_bswap32(static_cast<uint32_t>(w)));
    memcpy(f->out, &be, sizeof be);
    f->out += sizeof be;
  } else {
    for (int sh = kSinkBits - 8; sh >= 0; sh -= 8) fast_byte(f, static_cast<uint8_t>(w >> sh));
  }
}

// code holds exactly len bits (0..27, nothing above them).
inline void fast_put(FastSink* f, uint32_t code, int32_t len) {
  f->freeBits -= len;
  if (f->freeBits >= 0) {
    f->acc = (f->acc << len) | code;
  } else {
    // The word fills up inside this code: its first len - over bits
    // complete the word, the last over bits stay pending.
    const int32_t over = -f->freeBits;
    fast_word(f, (f->acc << (len - over)) | (code >> over));
    f->acc = code;
    f->freeBits += kSinkBits;
  }
}

// Writes every whole byte and returns to the 24-bit form of emit().
inline void fast_to(FastSink* f, Sink* s) {
  int32_t cnt = kSinkBits - f->freeBits;
  while (cnt >= 8) {
    cnt -= 8;
    fast_byte(f, static_cast<uint8_t>(f->acc >> cnt));
  }
  s->cnt = cnt;
  s->buf = cnt ? static_cast<uint32_t>((f->acc & ((1u << cnt) - 1)) << (24 - cnt)) : 0;
  s->out = f->out;
}

// kLowBits[n]: the low n bits set.
constexpr uint32_t kLowBits[17] = {0,     1,     3,     7,     15,    31,    63,     127,   255,
                                   511,   1023,  2047,  4095,  8191,  16383, 32767, 65535};

// Value bits of a coefficient of n significant bits: x itself when
// positive, x - 1 in its low n bits when negative.
inline uint32_t value_bits(int32_t x, int32_t n) {
  return static_cast<uint32_t>(x + (x >> 31)) & kLowBits[n];
}

// Where the AC loop takes the coefficients from: a mask of the non-zero
// zigzag positions, the lowest in the top bit (mask[0]: 0..31, mask[1]:
// 32..63), and per position the bit count and value bits of the value
// limited to the AC range. NEON builds prepare the whole block at once
// (simd/huff_prep.cpp); without a vector unit that costs more than it
// saves, so the portable build works out only the non-zero coefficients.
#if defined(__ARM_NEON)
struct AcSource {
  HuffPrepBlock prep;
  AcSource(const int16_t* blk, const uint8_t*) { huff_prepare(blk, &prep); }
  uint32_t mask(int h) const { return prep.mask[h]; }
  void get(int32_t k, uint32_t* size, uint32_t* bits) const {
    *size = prep.size[k];
    *bits = *reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(prep.bits) + prep.offset[k]);
  }
};
#else
// kRowToZigzag[r][m]: the mask bits (bit 63 - k for zigzag position k) of
// the non-zero columns m (bit c set for column c) of natural row r.
struct RowZigzagBits {
  uint64_t bits[8][256];
};

constexpr RowZigzagBits make_row_zigzag_bits() {
  RowZigzagBits t{};
  uint8_t pos[64] = {};
  for (int k = 0; k < 64; k++) pos[kNaturalOrder[k]] = static_cast<uint8_t>(k);
  for (int r = 0; r < 8; r++)
    for (int m = 0; m < 256; m++)
      for (int c = 0; c < 8; c++)
        if (m & (1 << c)) t.bits[r][m] |= 1ull << (63 - pos[8 * r + c]);
  return t;
}

constexpr RowZigzagBits kRowToZigzag = make_row_zigzag_bits();

struct AcSource {
  const int16_t* blk;
  const uint8_t* zigzag;
  uint32_t m[2];
  // The flags are taken in natural order (whole vectors), each row's eight
  // flag bytes packed into bits by one multiplication (byte c lands in bit
  // c of the top byte), and the rows mapped to zigzag positions by table.
  AcSource(const int16_t* b, const uint8_t* zigzagOffset) : blk(b), zigzag(zigzagOffset) {
    uint8_t flag[64];
    for (int i = 0; i < 64; i++) flag[i] = blk[i] != 0;
    uint64_t bits = 0;
    for (int r = 0; r < 8; r++) {
      const uint8_t* f = flag + 8 * r;
      const uint64_t v = static_cast<uint64_t>(f[0]) | static_cast<uint64_t>(f[1]) << 8 |
                         static_cast<uint64_t>(f[2]) << 16 | static_cast<uint64_t>(f[3]) << 24 |
                         static_cast<uint64_t>(f[4]) << 32 | static_cast<uint64_t>(f[5]) << 40 |
                         static_cast<uint64_t>(f[6]) << 48 | static_cast<uint64_t>(f[7]) << 56;
      bits |= kRowToZigzag.bits[r][(v * 0x0102040810204080ull) >> 56];
    }
    m[0] = static_cast<uint32_t>(bits >> 32);
    m[1] = static_cast<uint32_t>(bits);
  }
  uint32_t mask(int h) const { return m[h]; }
  // The size from a count of leading zeros, the value bits by shifting the
  // rest out.
  void get(int32_t k, uint32_t* size, uint32_t* bits) const {
    int32_t x = *reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(blk) + zigzag[k]);
    uint32_t mag = static_cast<uint32_t>(x < 0 ? -x : x);
    if (mag > 1023) {
      x = enc_clamp_ac(x);
      mag = 1023;
    }
    const int32_t lead = __builtin_clz(mag);  // mag is not 0
    *size = static_cast<uint32_t>(32 - lead);
    *bits = (static_cast<uint32_t>(x + (x >> 31)) << lead) >> lead;
  }
};
#endif

}  // namespace

uint32_t enc_mcu_worst_bytes(const JpegEncInfo* ctx) {
  const uint32_t n = ctx->blocksInMcu * kBlockWorstBytes + 8;
  return n < 768 ? 768 : n;
}

int32_t __zel_jpeg_enc_write_bits(EncWorkingState* ws, uint32_t code, int32_t length) {
  EncDestination* d = ws->ctx->dest;
  Sink s = {ws->bitBuffer, ws->bitCount, d->buffer + d->used};
  emit(&s, code, length);
  d->used = static_cast<uint32_t>(s.out - d->buffer);
  ws->bitBuffer = s.buf;
  ws->bitCount = s.cnt;
  return 1;
}

void __zel_jpeg_enc_write_2bytes(EncDestination* dest, const uint16_t* value) {
  dest->buffer[dest->used++] = static_cast<uint8_t>(*value >> 8);
  dest->buffer[dest->used++] = static_cast<uint8_t>(*value & 0xFF);
}

void __zel_jpeg_enc_write_4bytes(EncDestination* dest, const uint16_t* a, const uint16_t* b) {
  __zel_jpeg_enc_write_2bytes(dest, a);
  __zel_jpeg_enc_write_2bytes(dest, b);
}

int32_t __zel_jpeg_write_restart_marker(JpegEncInfo* ctx, EncWorkingState* ws) {
  if (!ctx || !ws) return 0;
  if (ctx->restartInterval == 0) return 1;
  if (ctx->mcuCounter == -1) {
    ctx->mcuCounter = 1;
    return 1;
  }
  if (static_cast<uint32_t>(ctx->mcuCounter) % ctx->restartInterval == 0) {
    const bool writes = !ctx->gatherOnly || ctx->progressiveMode;
    if (ws->bitCount != 0 && writes) __zel_jpeg_enc_write_bits(ws, 0x7F, 7);
    ws->bitBuffer = 0;
    ws->bitCount = 0;
    if (writes) {
      EncDestination* d = ctx->dest;
      d->buffer[d->used++] = 0xFF;
      d->buffer[d->used++] = static_cast<uint8_t>(0xD0 + (ctx->nextRestartNum & 7));
    }
    for (int i = 0; i < 4; i++) ws->lastDc[i] = 0;
    ctx->nextRestartNum++;
  }
  ctx->mcuCounter++;
  return 1;
}

int32_t __zel_jpeg_enc_finish_compression(JpegEncInfo* ctx) {
  EncEntropyState* es = ctx->entropyState;
  if (es->bitCount == 0) return 1;
  EncWorkingState ws = {es->bitBuffer, es->bitCount, {0, 0, 0, 0}, ctx};
  __zel_jpeg_enc_write_bits(&ws, 0x7F, 7);
  return 1;
}

namespace {

// The restart step before an MCU, on the MCU's own sink.
void restart_on_sink(JpegEncInfo* ctx, Sink* s, int32_t* lastDc) {
  if (ctx->restartInterval == 0) return;
  if (ctx->mcuCounter == -1) {
    ctx->mcuCounter = 1;
    return;
  }
  if (static_cast<uint32_t>(ctx->mcuCounter) % ctx->restartInterval == 0) {
    const bool writes = !ctx->gatherOnly || ctx->progressiveMode;
    if (s->cnt != 0 && writes) emit(s, 0x7F, 7);
    s->buf = 0;
    s->cnt = 0;
    if (writes) {
      *s->out++ = 0xFF;
      *s->out++ = static_cast<uint8_t>(0xD0 + (ctx->nextRestartNum & 7));
    }
    for (int i = 0; i < 4; i++) lastDc[i] = 0;
    ctx->nextRestartNum++;
  }
  ctx->mcuCounter++;
}

}  // namespace

namespace {

// kCheck: the tables may lack codes (optimised tables built from other
// counts); the standard tables code every symbol, so their MCUs skip it.
template <bool kCheck>
int32_t encode_mcu(JpegEncInfo* ctx, int16_t* const* mcuBlocks) {
  // Room for the worst case of this MCU (the stream bytes do not depend on
  // where the destination is emptied). A fixed buffer that lacks that room
  // takes the MCU through a staging block and keeps it only if it fits.
  EncDestination* d = ctx->dest;
  const uint32_t worst = enc_mcu_worst_bytes(ctx);
  uint8_t stage[kEncMaxBlocksInMcu * kBlockWorstBytes + 16];
  bool staged = false;
  if (d->destType == ENC_DEST_FIXED) {
    if (d->failed) return 0;
    staged = d->capacity < d->used || d->capacity - d->used < worst;
  } else if (!enc_dest_reserve(ctx, worst)) {
    return 0;
  }
  EncEntropyState* es = ctx->entropyState;
  int32_t lastDc[4] = {es->lastDc[0], es->lastDc[1], es->lastDc[2], es->lastDc[3]};
  uint8_t* const base = staged ? stage : d->buffer + d->used;
  Sink s = {es->bitBuffer, es->bitCount, base};
  const uint32_t savedCounter = static_cast<uint32_t>(ctx->mcuCounter), savedNum = ctx->nextRestartNum;
  restart_on_sink(ctx, &s, lastDc);

  const uint8_t* nbits = kEncBitLengths.v;
  // A symbol without a code (an optimised table built from other counts)
  // would write a stream no decoder reads: the MCU fails instead.
  uint32_t missing = 0;
  FastSink f;
  fast_from(&f, s);
  for (uint32_t b = 0; b < ctx->blocksInMcu; b++) {
    const uint32_t si = ctx->mcuMembership[b];
    const EncComponentInfo* c = ctx->curCompInfo[si];
    const EncDcCodes* dc = es->dcCodes[c->dcTblNo];
    const EncDerivedTable* ac = es->acTables[c->acTblNo];
    const int16_t* blk = mcuBlocks[b];

    const int32_t dcv = enc_clamp_dc(blk[0]);
    const int32_t diff = dcv - lastDc[si];
    lastDc[si] = dcv;
    int32_t n = nbits[diff < 0 ? -diff : diff];
    if (kCheck) missing |= dc->length[n] == 0;
    fast_put(&f, (static_cast<uint32_t>(dc->code[n]) << n) | value_bits(diff, n), dc->length[n] + n);

    // Each AC coefficient costs a count of leading zeros, its size and bits
    // and the put: the run before it is the count of zeros above it in the
    // mask; code and size come ready from put.
    const uint32_t* put = ac->put;
    const AcSource src(blk, ac->zigzagOffset);
    const auto code_ac = [&](uint32_t run, int32_t k) {
      if (__builtin_expect(run > 15, 0)) {
        for (; run > 15; run -= 16) {
          const uint32_t zrl = put[0xF0];
          if (kCheck) missing |= zrl == 0;
          fast_put(&f, zrl >> 5, static_cast<int32_t>(zrl & 31));
        }
      }
      uint32_t size, bits;
      src.get(k, &size, &bits);
      const uint32_t e = put[(run << 4) + size];
      if (kCheck) missing |= e == 0;
      // Code and value bits together hold at most 16 + 10 bits.
      fast_put(&f, (e >> 5) | bits, static_cast<int32_t>(e & 31));
    };
    // Positions 1..31: k is the position of the top bit of w.
    uint32_t w = src.mask(0) << 1;
    int32_t k = 1;
    while (w) {
      const int32_t r = __builtin_clz(w);
      k += r;
      code_ac(static_cast<uint32_t>(r), k);
      w = (w << r) << 1;
      k++;
    }
    // Positions 32..63: the first run also counts the zeros left at the end
    // of the first half.
    w = src.mask(1);
    if (w) {
      int32_t r = __builtin_clz(w);
      code_ac(static_cast<uint32_t>(r + 32 - k), 32 + r);
      k = 33 + r;
      w = (w << r) << 1;
      while (w) {
        r = __builtin_clz(w);
        k += r;
        code_ac(static_cast<uint32_t>(r), k);
        w = (w << r) << 1;
        k++;
      }
    }
    if (!(src.mask(1) & 1)) {
      const uint32_t eob = put[0];
      if (kCheck) missing |= eob == 0;
      fast_put(&f, eob >> 5, static_cast<int32_t>(eob & 31));
    }
  }
  fast_to(&f, &s);
  const uint32_t bytes = static_cast<uint32_t>(s.out - base);
  if (kCheck && missing) {
    ctx->mcuCounter = static_cast<int32_t>(savedCounter);
    ctx->nextRestartNum = savedNum;
    d->failed = 1;
    return 0;
  }
  if (staged) {
    if (d->capacity < d->used || d->capacity - d->used < bytes) {
      ctx->mcuCounter = static_cast<int32_t>(savedCounter);
      ctx->nextRestartNum = savedNum;
      d->failed = 1;
      return 0;
    }
    memcpy(d->buffer + d->used, stage, bytes);
  }
  d->used += bytes;
  es->bitBuffer = s.buf;
  es->bitCount = s.cnt;
  for (int i = 0; i < 4; i++) es->lastDc[i] = lastDc[i];
  return 1;
}

}  // namespace

int32_t __zel_jpeg_enc_encode_1mcu_blk(JpegEncInfo* ctx, int16_t* const* mcuBlocks) {
  const bool optimised = ctx->pelmConfig && ctx->pelmConfig->huffOptimised;
  return optimised ? encode_mcu<true>(ctx, mcuBlocks) : encode_mcu<false>(ctx, mcuBlocks);
}

uint32_t enc_padding_bytes(const JpegEncInfo* ctx) {
  const EncEntropyState* es = ctx->entropyState;
  if (es->bitCount == 0) return 0;
  uint8_t tmp[4];
  Sink s = {es->bitBuffer, es->bitCount, tmp};
  emit(&s, 0x7F, 7);
  return static_cast<uint32_t>(s.out - tmp);
}

int32_t __zel_jpeg_enc_create_huffman_tbl(JpegEncInfo* ctx, const uint8_t* bits, const uint8_t* values,
                                          EncHuffSpec** slot) {
  EncHuffSpec* spec = static_cast<EncHuffSpec*>(__zel_enc_fake_malloc(ctx, sizeof(EncHuffSpec)));
  if (!spec) {
    zel_SetError(3);
    return 0;
  }
  memset(spec, 0, sizeof *spec);
  memcpy(spec->bits, bits, 17);
  uint32_t count = 0;
  for (int l = 1; l <= 16; l++) count += bits[l];
  if (count > 256) count = 256;
  memcpy(spec->values, values, count);
  *slot = spec;
  return 1;
}

int32_t __zel_jpeg_enc_set_huffman_spec_tbl(JpegEncInfo* ctx) {
  return __zel_jpeg_enc_create_huffman_tbl(ctx, kDcLumaBits, kDcLumaValues, &ctx->dcHuffSpecs[0]) &&
         __zel_jpeg_enc_create_huffman_tbl(ctx, kAcLumaBits, kAcLumaValues, &ctx->acHuffSpecs[0]) &&
         __zel_jpeg_enc_create_huffman_tbl(ctx, kDcChromaBits, kDcChromaValues, &ctx->dcHuffSpecs[1]) &&
         __zel_jpeg_enc_create_huffman_tbl(ctx, kAcChromaBits, kAcChromaValues, &ctx->acHuffSpecs[1]);
}

int32_t __zel_jpeg_enc_prepare_derived_tbl(JpegEncInfo* ctx, int32_t isDc, int32_t tblNo, EncDerivedTable** slot) {
  const EncHuffSpec* spec = isDc ? ctx->dcHuffSpecs[tblNo] : ctx->acHuffSpecs[tblNo];
  if (!spec) return 0;
  if (!*slot) {
    *slot = static_cast<EncDerivedTable*>(__zel_enc_fake_malloc(ctx, sizeof(EncDerivedTable)));
    if (!*slot) {
      zel_SetError(3);
      return 0;
    }
  }
  EncDerivedTable* t = *slot;
  memset(t, 0, sizeof *t);
  uint8_t sizes[257];
  int32_t p = 0;
  for (int l = 1; l <= 16; l++)
    for (int i = 0; i < spec->bits[l] && p < 256; i++) sizes[p++] = static_cast<uint8_t>(l);
  sizes[p] = 0;
  uint32_t code = 0;
  int32_t si = sizes[0];
  for (int32_t k = 0; sizes[k];) {
    while (sizes[k] == si) {
      const uint8_t sym = spec->values[k];
      t->code[sym] = static_cast<uint16_t>(code);
      t->length[sym] = static_cast<uint8_t>(si);
      code++;
      k++;
    }
    code <<= 1;
    si++;
  }
  // Sizes above 10 do not occur in AC symbols of 8-bit samples.
  for (int32_t sym = 0; sym < 256; sym++) {
    const uint32_t size = static_cast<uint32_t>(sym & 15);
    if (t->length[sym] && size <= 10)
      t->put[sym] = ((static_cast<uint32_t>(t->code[sym]) << size) << 5) | (t->length[sym] + size);
  }
  for (int32_t k = 0; k < 64; k++) t->zigzagOffset[k] = static_cast<uint8_t>(2 * kNaturalOrder[k]);
  return 1;
}

int32_t __zel_jpeg_enc_prepare_huffman_code(JpegEncInfo* ctx) {
  if (!__zel_jpeg_enc_set_huffman_spec_tbl(ctx)) return 0;
  ctx->entropyState = static_cast<EncEntropyState*>(__zel_enc_fake_malloc(ctx, sizeof(EncEntropyState)));
  if (!ctx->entropyState) return zel_SetError(3), 0;
  memset(ctx->entropyState, 0, sizeof(EncEntropyState));
  for (int t = 0; t < 2; t++) {
    EncDcCodes* dc = static_cast<EncDcCodes*>(__zel_enc_fake_malloc(ctx, sizeof(EncDcCodes)));
    if (!dc) return zel_SetError(3), 0;
    memset(dc, 0, sizeof *dc);
    for (int i = 0; i < 12; i++) {
      dc->code[i] = kDcCodes[t][i];
      dc->length[i] = kDcLengths[t][i];
    }
    ctx->entropyState->dcCodes[t] = dc;
  }
  for (int t = 0; t < 2; t++)
    if (!__zel_jpeg_enc_prepare_derived_tbl(ctx, 0, t, &ctx->entropyState->acTables[t])) return 0;
  return 1;
}

int32_t __zel_jpeg_enc_compress_data(JpegEncInfo* ctx, uint8_t** const* sampleRows) {
  EncCoefState* cs = ctx->coefState;
  const uint32_t lastCol = ctx->mcusPerRow - 1;
  const uint32_t lastImcu = ctx->totalImcuRows - 1;
  int16_t* const* blocks = cs->mcuBlocks;
  for (uint32_t y = cs->rowOffset; y < cs->mcuRowsPerImcu; y++) {
    for (uint32_t col = cs->resumeColumn; col <= lastCol; col++) {
      uint32_t blkn = 0;
      for (uint32_t ci = 0; ci < ctx->compsInScan; ci++) {
        const EncComponentInfo* c = ctx->curCompInfo[ci];
        const uint32_t blockCount = col < lastCol ? c->mcuWidth : c->lastColWidth;
        const uint32_t x = col * c->mcuSampleWidth;
        const uint32_t q = c->quantTblNo;
        for (uint32_t r = 0; r < c->mcuHeight; r++) {
          int16_t* out = blocks[blkn];
          if (cs->imcuRow < lastImcu || y + r < c->lastRowHeight) {
            EncDctParams params = {8 * (y + r), x, blockCount, ctx->fdct, ctx->dctWorkspace};
            __zel_jpeg_enc_do_forward_dct(ctx->quantValues[q], ctx->divisors[q], sampleRows[c->componentIndex], out,
                                          &params);
            if (blockCount < c->mcuWidth) {
              int16_t* pad = out + 64 * blockCount;
              memset(pad, 0, 64 * sizeof(int16_t) * (c->mcuWidth - blockCount));
              for (uint32_t b = blockCount; b < c->mcuWidth; b++) out[64 * b] = out[64 * (b - 1)];
            }
          } else {
            memset(out, 0, 64 * sizeof(int16_t) * c->mcuWidth);
            for (uint32_t b = 0; b < c->mcuWidth; b++) out[64 * b] = blkn + b ? (out - 64)[64 * b] : 0;
          }
          blkn += c->mcuWidth;
        }
      }
      if (!__zel_jpeg_enc_encode_1mcu_blk(ctx, blocks)) {
        cs->rowOffset = y;
        cs->resumeColumn = col;
        return 0;
      }
    }
    cs->resumeColumn = 0;
  }
  cs->imcuRow++;
  __zel_jpeg_enc_setup_imcu(ctx);
  return 1;
}

int32_t __zel_jpeg_enc_process_image_data(JpegEncInfo* ctx) {
  if (ctx->reader) ctx->reader(ctx);
  const int32_t ok = ctx->compress(ctx, ctx->sampleState->rows);
  ctx->sampleState->columnCounter = 0;
  ctx->sampleState->imcuRowsDone++;
  return ok;
}

// The standard tables by slot, for header writers outside the encoder.
const uint8_t* const kEncStdHuffBits[4] = {kDcLumaBits, kAcLumaBits, kDcChromaBits, kAcChromaBits};
const uint8_t* const kEncStdHuffValues[4] = {kDcLumaValues, kAcLumaValues, kDcChromaValues, kAcChromaValues};
