// Bit reading of entropy-coded data: chunk refills, the slow byte-wise fill,
// the refinement decoders' bit reader and Huffman decoder, and restart-marker
// search, resynchronisation and the interval skip of window decodes.
#include <cstring>

#include "jpegdec/entropy/entropy_bits.h"

using namespace telvj_bits;

namespace telvj_bits {

int32_t RefillChunk(TELVJ_DecoderInfo* st, const uint8_t** next, int32_t* left) {
  if (!st->stream || !st->chunkBuffer) return -1;
  int32_t n = ZAVROTELV_Read_IO(st->stream, st->chunkBuffer, TELV_STREAM_CHUNK_SIZE);
  if (n <= 0) return n;
  // A callback that claims more than it was asked for must not send the
  // reader past the chunk.
  if (n > TELV_STREAM_CHUNK_SIZE) n = TELV_STREAM_CHUNK_SIZE;
  *next = st->chunkBuffer;
  *left = n;
  return n;
}

int32_t ReadFully(TELV_IoStream* io, uint8_t* dst, int32_t count) {
  int32_t total = 0;
  while (total < count) {
    const int32_t n = ZAVROTELV_Read_IO(io, dst + total, count - total);
    if (n < 0) return -1;
    if (n == 0) break;
    total += n > count - total ? count - total : n;
  }
  return total;
}

namespace {

// One raw byte: 1, 0 at the end of the input, -1 on a read error.
inline int32_t GetByte(TELVJ_DecoderInfo* st, const uint8_t** next, int32_t* left, uint32_t* c) {
  if (*left <= 0) {
    const int32_t n = RefillChunk(st, next, left);
    if (n <= 0) return n < 0 ? -1 : 0;
  }
  *c = **next;
  ++*next;
  --*left;
  return 1;
}

}  // namespace

bool SlowFill(Bits& b, int32_t need) {
  TELVJ_DecoderInfo* st = b.st;
  while (b.bits < 25 && st->unreadMarker == 0) {
    uint32_t c = 0, c2 = 0;
    int32_t r = GetByte(st, &b.next, &b.left, &c);
    if (r < 0) return false;
    if (r == 0) break;
    if (c == 0xFF) {
      do {
        r = GetByte(st, &b.next, &b.left, &c2);
      } while (r > 0 && c2 == 0xFF);
      if (r < 0) return false;
      if (r == 0) break;
      if (c2 != 0) {
        st->unreadMarker = static_cast<int32_t>(c2);
        break;
      }
    }
    b.buf = (b.buf << 8) | c;
    b.bits += 8;
  }
  if (b.bits >= need) return true;
  // Input that simply ends is truncated data, not a marker: the caller fails.
  if (st->unreadMarker == 0) return false;
  b.hd->insufficientData = 1;
  ZeroFill(b);
  return true;
}

int32_t MarkerFreeBytes(TELVJ_DecoderInfo* st) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  const uint8_t* next = st->reader->buffer;
  const int32_t left = st->reader->bytesLeft;
  if (!next || left <= 0) return 0;
  const uint8_t* end = next + left;
  const int32_t pos = st->stream ? st->stream->position : -1;
  // One scan serves every MCU of the chunk up to the marker it found.
  if (hd->markerScanChunkEnd == end && hd->markerScanPos == pos && hd->markerScanFrom <= next &&
      next <= hd->markerFreeEnd)
    return static_cast<int32_t>(hd->markerFreeEnd - next);
  const uint8_t* p = next;
  for (;;) {
    p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
    if (!p) {
      p = end;
      break;
    }
    // A 0xFF at the chunk's end may start a marker: the fast path stops there.
    if (p + 1 < end && p[1] == 0) {
      p += 2;
      continue;
    }
    break;
  }
  hd->markerScanFrom = next;
  hd->markerFreeEnd = p;
  hd->markerScanChunkEnd = end;
  hd->markerScanPos = pos;
  return static_cast<int32_t>(p - next);
}

}  // namespace telvj_bits

namespace {

void StoreWorking(TELVJ_BitWorking* w, const Bits& b) {
  w->bitBuffer = b.buf;
  w->bitsLeft = b.bits;
  b.st->reader->buffer = const_cast<uint8_t*>(b.next);
  b.st->reader->bytesLeft = b.left;
}

bool StartWorking(TELVJ_BitWorking* w, uint32_t bitBuffer, int32_t bitsLeft, Bits* b) {
  if (!w || !w->state || !w->state->huffDecoder || !w->state->reader) return false;
  Load(*b, w->state);
  b->buf = bitBuffer;
  b->bits = bitsLeft;
  return true;
}

// Searches the next marker from the reader's position; 1 with unreadMarker
// set, 0 when the input ends first.
int32_t SearchMarker(TELVJ_DecoderInfo* st) {
  TELV_StreamReader* rd = st->reader;
  const uint8_t* next = rd->buffer;
  int32_t left = rd->bytesLeft;
  int32_t discarded = 0;
  int32_t result = 0;
  for (;;) {
    uint32_t c = 0;
    if (GetByte(st, &next, &left, &c) <= 0) break;
    if (c != 0xFF) {
      // Entropy-coded data up to the next 0xFF of the chunk in one step.
      const void* ff = left > 0 ? std::memchr(next, 0xFF, static_cast<size_t>(left)) : nullptr;
      const int32_t run = ff ? static_cast<int32_t>(static_cast<const uint8_t*>(ff) - next) : (left > 0 ? left : 0);
      next += run;
      left -= run;
      discarded += 1 + run;
      continue;
    }
    int32_t r;
    do {
      r = GetByte(st, &next, &left, &c);
    } while (r > 0 && c == 0xFF);
    if (r <= 0) break;
    if (c == 0) {
      discarded += 2;
      continue;
    }
    st->unreadMarker = static_cast<int32_t>(c);
    result = 1;
    break;
  }
  rd->buffer = const_cast<uint8_t*>(next);
  rd->bytesLeft = left;
  if (st->markerState) st->markerState->discardedBytes += discarded;
  return result;
}

// a / b (b > 0) as 64-bit division gives it, in 32 bits where a fits: this
// runs for every MCU passed over, and 64-bit division is a library call on
// 32-bit ARM.
inline int64_t Quotient(int64_t a, int32_t b) {
  if (a >= 0 && a <= 0x7FFFFFFF) return static_cast<int32_t>(a) / b;
  return a / b;
}

void DropBufferedBits(TELVJ_DecoderInfo* st) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  if (st->markerState && hd->bitsLeft > 0) st->markerState->discardedBytes += hd->bitsLeft / 8;
  hd->bitsLeft = 0;
}

}  // namespace

int32_t TELVJ_ReadBits(TELVJ_BitWorking* working, uint32_t bitBuffer, int32_t bitsLeft, int32_t nbits) {
  Bits b;
  if (!StartWorking(working, bitBuffer, bitsLeft, &b)) return 0;
  if (!SlowFill(b, nbits)) return 0;
  StoreWorking(working, b);
  return 1;
}

int32_t TELVJ_DecodeHuffMan(TELVJ_BitWorking* working, uint32_t bitBuffer, int32_t bitsLeft,
                            const TELVJ_DerivedTbl* table, int32_t minBits) {
  Bits b;
  if (!table || !StartWorking(working, bitBuffer, bitsLeft, &b)) return -1;
  if (minBits < 1) minBits = 1;
  if (minBits > 16) minBits = 16;
  int32_t sym = 0;
  if (!DecodeLong<false>(b, table, minBits, &sym)) return -1;
  StoreWorking(working, b);
  return sym;
}

int32_t TELVJ_NextRestartMarker(TELVJ_DecoderInfo* state) {
  if (!state || !state->huffDecoder || !state->reader) return 0;
  DropBufferedBits(state);
  return SearchMarker(state);
}

int32_t TELVJ_ResyncToRST(TELVJ_DecoderInfo* state, int32_t expected) {
  if (!state || !state->reader) return 0;
  for (;;) {
    const int32_t m = state->unreadMarker;
    if (m < 0xC0) {
      if (!SearchMarker(state)) return 0;
      continue;
    }
    if (m < 0xD0 || m > 0xD7) return 1;  // not a restart marker: stays pending
    const int32_t num = m - 0xD0;
    if (num == ((expected + 1) & 7) || num == ((expected + 2) & 7)) return 1;
    if (num == ((expected - 1) & 7) || num == ((expected - 2) & 7)) {
      if (!SearchMarker(state)) return 0;
      continue;
    }
    state->unreadMarker = 0;
    return 1;
  }
}

int32_t TELVJ_ProcessRestartMarker(TELVJ_DecoderInfo* state) {
  if (!state || !state->huffDecoder || !state->reader || !state->markerState) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  TELVJ_MarkerState* ms = state->markerState;
  DropBufferedBits(state);
  if (state->unreadMarker == 0 && !SearchMarker(state)) return 0;
  const int32_t expected = ms->nextRestartNum & 7;
  if (state->unreadMarker == 0xD0 + expected) {
    state->unreadMarker = 0;
  } else if (!TELVJ_ResyncToRST(state, expected)) {
    return 0;
  }
  ms->nextRestartNum = static_cast<uint8_t>((expected + 1) & 7);
  const int32_t comps = state->componentsInScan > 4 ? 4 : state->componentsInScan;
  for (int32_t i = 0; i < comps; ++i) hd->lastDc[i] = 0;
  hd->restartsToGo = state->restartInterval;
  if (state->unreadMarker == 0) hd->insufficientData = 0;
  return 1;
}

int32_t TELVJ_SkipMcuUsingRST(TELVJ_DecoderInfo* state) {
  if (!state || !state->decInfo) return 0;
  const TELV_DecInfo* d = state->decInfo;
  if (!d->partial || state->mcuHeight == 0 || state->mcuWidth == 0 || state->restartInterval <= 0)
    return 0;
  const int64_t sample = d->sampleSize < 1 ? 1 : d->sampleSize;
  // Source rows above the window: the MCU row is above its first MCU row
  // (rows / mcuHeight), tested without dividing.
  const int64_t rows = static_cast<int64_t>(d->partialFirstRow) * sample;
  if ((static_cast<int64_t>(state->mcuRowCounter) + 1) * state->mcuHeight > rows) return 0;
  const int64_t c = static_cast<int64_t>(state->mcuRowCounter) * state->mcusPerRow + state->mcuColumn;
  // Above the first MCU row, a column inside the row lies before the
  // window's first MCU; other columns are checked in full.
  if (state->mcuColumn < 0 || state->mcuColumn >= state->mcusPerRow || d->partialX < 0) {
    const int64_t firstRow = Quotient(rows, state->mcuHeight);
    const int64_t f =
        firstRow * state->mcusPerRow + Quotient(static_cast<int64_t>(d->partialX) * sample, state->mcuWidth);
    if (c > f) return 0;
  }
  if (c - Quotient(c, state->restartInterval) * state->restartInterval != 0) return 2;
  TELVJ_ProcessRestartMarker(state);
  return 1;
}
