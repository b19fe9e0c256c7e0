// The skim of the MCUs above a window (TELVJ_SkimMcus): the DC predictions
// and the place in the data carried over whole MCUs, nothing stored. It
// reads from a destuffed copy of the chunk, so that it needs no fills.
#include <cstring>

#include "jpegdec/entropy/entropy_bits.h"
#include "simd/reverse_run.h"

using namespace telvj_bits;

namespace {

// Destuffed bytes of one segment: a stretch of the chunk without markers
// (stuffed 0xFF 0x00 turned into 0xFF), after a prefix word that holds the
// bits the reader had buffered. Stored back to front, so that the four
// bytes from stream byte i are one little-endian load, no byte swap, and
// ARM's addressing takes the subtraction and the shift of the bit position.
constexpr int32_t kSegBytes = 16384;
constexpr int32_t kPrefixBytes = 4;
// Most data bytes one block can take, and the four-byte look-ahead past
// them: 64 symbols of at most 31 bits (a 16-bit code and 15 value bits),
// 17 for a string that is no code, one skip entry of up to 27 bits read
// and given back.
constexpr int32_t kBlockReach = 264;
// Stuffed bytes one segment keeps track of; data of nothing but 0xFF
// bytes ends its segments early.
constexpr int32_t kMaxStuffed = 512;
// An MCU counts only when it ends this many bytes before the segment's
// end: TELVJ_SkipMcu's fills look at most four bytes ahead, so they would
// not yet have met the marker, the end of the data or the 0xFF that ends
// the chunk there either.
constexpr int32_t kEdgeBytes = 16;

constexpr int32_t kSegTotal = kPrefixBytes + kSegBytes;
// Below the last stream byte: zeros that an MCU started inside the data
// may read (the MCU is then given back), and room for the 64-bit loads of
// the wide window.
constexpr int32_t kPadBytes = 4;
constexpr int32_t kMcuPad = TELVJ_MAX_MCU_BLOCKS * kBlockReach;
constexpr int32_t kBack = kPadBytes + kMcuPad + kSegTotal;
// Where registers are 64 bits wide the entries are read from a 64-bit
// window loaded every few entries: a load in every step of that chain of
// dependent look-ups costs more time there than the shifts save. ARM's
// 32-bit registers take a load per entry, which costs fewer instructions.
constexpr bool kWideWindow = sizeof(void*) == 8;

struct Segment {
  uint8_t data[kBack];  // stream byte j at data[kBack - 1 - j]
  uint16_t stuffed[kMaxStuffed];  // byte index (after the prefix) of each stuffed 0xFF, rising
  int32_t stuffedCount;
  int32_t size;  // destuffed bytes after the prefix
  bool capped;   // the copy stopped at the bytes asked for
};

// Little-endian loads of 32 or 64 bits (one instruction on little-endian
// hosts; the compilers do not merge the bytes of a segment read back to
// front).
template <typename T>
TELVJ_FAST_INLINE T LoadLe(const uint8_t* p) {
  T w;
  std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof w == 4) {
    w = __builtin_bswap32(w);
  } else {
    w = __builtin_bswap64(w);
  }
#endif
  return w;
}

// The next stream bits from bit position pos, first bit highest; at least
// 25 of them are data. seg: the segment's data + kBack - 4, where the
// first four stream bytes are.
TELVJ_FAST_INLINE uint32_t Window(const uint8_t* seg, uint32_t pos) {
#if defined(__arm__) && !defined(__thumb__) && defined(__ARMEL__)
  // One instruction: ARM's addressing subtracts the shifted register,
  // which the compiler does not pick by itself. Volatile, and after the
  // barrier that follows the segment's writes (SegmentWritten), so that it
  // reads them.
  uint32_t w;
  __asm__ volatile("ldr %0, [%1, -%2, lsr #3]" : "=r"(w) : "r"(seg), "r"(pos));
  return w << (pos & 7);
#else
  return LoadLe<uint32_t>(seg - (pos >> 3)) << (pos & 7);
#endif
}

// 64 stream bits from byte i on, first bit highest (the wide window).
TELVJ_FAST_INLINE uint64_t Window64(const uint8_t* seg, uint32_t i) { return LoadLe<uint64_t>(seg - 4 - i); }

// The segment is written: loads of it come after this.
TELVJ_FAST_INLINE void SegmentWritten() { __asm__ volatile("" ::: "memory"); }

// Copies the chunk's bytes from next (left of them) into the segment, up
// to want bytes (at most its capacity), destuffed, stopping before the
// first 0xFF that is not stuffing (a marker, or fill bytes) and before a
// 0xFF that ends the chunk (what follows it is not known yet). Below them
// the zeros that MCUs of blocks blocks started inside the data may read.
void Destuff(Segment* s, const uint8_t* next, int32_t left, int32_t want, int32_t blocks) {
  static const ReverseRunFn reverseRun = reverse_run_kernel();
  uint8_t* const first = s->data + kBack - kPrefixBytes;  // stream byte kPrefixBytes ends here
  uint8_t* const cap = want < kSegBytes ? first - want : s->data + kPadBytes + kMcuPad;
  uint8_t* out = first;
  const uint8_t* p = next;
  const uint8_t* const end = next + left;
  s->stuffedCount = 0;
  while (p < end && out > cap) {
    const uint32_t room = static_cast<uint32_t>(out - cap);
    const uint32_t avail = static_cast<uint32_t>(end - p);
    const uint32_t n = avail < room ? avail : room;
    const uint32_t k = reverseRun(out, p, n);
    out -= k;
    p += k;
    if (k == n) continue;
    // p is at a 0xFF.
    if (p + 1 >= end || p[1] != 0 || out == cap || s->stuffedCount == kMaxStuffed) break;
    s->stuffed[s->stuffedCount++] = static_cast<uint16_t>(first - out);
    *--out = 0xFF;
    p += 2;
  }
  s->size = static_cast<int32_t>(first - out);
  s->capped = out == cap;
  const int32_t pad = kPadBytes + blocks * kBlockReach;
  std::memset(out - pad, 0, static_cast<size_t>(pad));
}

// The reader's place for bit position pos of the segment that was made
// from next with buf buffered: the bits of the byte under pos still unread
// stay in the buffer, the reader resumes at the next byte.
void PlaceOf(const Segment& s, uint32_t pos, uint32_t buf, const uint8_t* next, FastBits* out) {
  if (pos < 8 * kPrefixBytes) {
    // Still in the bits that were buffered.
    *out = {buf, static_cast<int32_t>(8 * kPrefixBytes - pos), next};
    return;
  }
  const int32_t i = static_cast<int32_t>(pos >> 3) - kPrefixBytes;
  const int32_t used = static_cast<int32_t>(pos & 7);
  int32_t before = 0;  // stuffed bytes before byte i
  while (before < s.stuffedCount && s.stuffed[before] < i) ++before;
  const uint8_t* raw = next + i + before;
  if (used == 0) {
    *out = {0, 0, raw};
    return;
  }
  const uint8_t byte = s.data[kBack - 1 - kPrefixBytes - i];
  // A data byte 0xFF in the segment is always a stuffed one.
  *out = {byte, 8 - used, raw + (byte == 0xFF ? 2 : 1)};
}

// A symbol from pos with the derived table: SymbolHeld on the window.
TELVJ_FAST_INLINE int32_t SymbolAt(const uint8_t* seg, uint32_t& pos, const TELVJ_DerivedTbl* t) {
  const uint32_t w = Window(seg, pos);
  const int32_t look = t->lookup[w >> 24];
  int32_t l = look >> 8;
  if (l <= 8) {
    pos += static_cast<uint32_t>(l);
    return look & 0xFF;
  }
  // Not a code: as the fast path, 17 bits dropped.
  const int32_t sym = LongSymbol(w, l, t, &l);
  pos += static_cast<uint32_t>(l);
  return sym;
}

struct SkimBlock {
  const uint32_t* dcFast;  // dc->fast
  const uint32_t* skim;
  int32_t* pred;
  const TELVJ_DerivedTbl* dc;
  const TELVJ_DerivedTbl* ac;
};

// The DC difference from pos; *w: the window at the new pos when the
// common case leaves one (none of the bits it looked at past pos is owed).
// A DC difference that the combined look-up does not resolve: the place
// after it (high word) and the difference (low word), in registers.
__attribute__((noinline)) uint64_t DcDiffSlow(const uint8_t* seg, uint32_t pos, const SkimBlock* p) {
  const int32_t s = SymbolAt(seg, pos, p->dc) & 15;
  int32_t diff = 0;
  if (s) {
    const uint32_t v = Window(seg, pos) >> (32 - s);
    pos += static_cast<uint32_t>(s);
    diff = Extend(v, s);
  }
  return uint64_t{pos} << 32 | static_cast<uint32_t>(diff);
}

TELVJ_FAST_INLINE int32_t DcDiffAt(const uint8_t* seg, uint32_t& pos, const SkimBlock* p, uint32_t* w) {
  const uint32_t at = Window(seg, pos);
  const uint32_t e = p->dcFast[at >> (32 - kFastBits)];
  if (__builtin_expect(e != 0, 1)) {
    // At most kFastBits taken from the 25 the window holds: 12 are left
    // for the first AC entry.
    const uint32_t taken = static_cast<uint32_t>(FastTaken(e));
    pos += taken;
    *w = at << taken;
    return FastValue(e);
  }
  const uint64_t r = DcDiffSlow(seg, pos, p);
  pos = static_cast<uint32_t>(r >> 32);
  *w = Window(seg, pos);
  return static_cast<int32_t>(static_cast<uint32_t>(r));
}

// What SkimAcAt leaves to a call: after the entries up to at, the last
// e, n << kSkimPosShift in zz, the block is not finished or not sure.
__attribute__((noinline)) uint32_t SkimAcRest(const uint8_t* seg, uint32_t at, uint32_t e, uint32_t zz,
                                              const SkimBlock* p) {
  const TELVJ_DerivedTbl* ac = p->ac;
  const uint32_t* table = p->skim;
  constexpr uint32_t kPastBlock = 63u << kSkimPosShift;
  for (;;) {
    int32_t n = static_cast<int32_t>(zz >> kSkimPosShift);
    if (n == 63 || static_cast<uint32_t>(n - 128) <= 61u) return at;
    uint32_t pos;
    if (n >= static_cast<int32_t>(kSkimNone)) {
      // The next code is longer than the table resolves: one symbol.
      n -= static_cast<int32_t>(kSkimNone);
      pos = at;
      const int32_t sym = SymbolAt(seg, pos, ac);
      if ((sym & 15) == 0 && (sym >> 4) != 15) return pos;  // end of block
      pos += static_cast<uint32_t>(sym & 15);
      n += (sym >> 4) + 1;
      if (n > 62) return pos;
    } else {
      // The entry ran past the block or its end of block came after
      // position 61 and may hold bits of the next block: it is given back
      // and the block finished one by one.
      pos = at - (e >> 24);
      n -= static_cast<int32_t>(e & kSkimPosMask);
      while (n <= 62) {
        const int32_t sym = SymbolAt(seg, pos, ac);
        pos += static_cast<uint32_t>(sym & 15);
        n += (sym >> 4) + 1;
      }
      return pos;
    }
    // Entries again from the symbol's end.
    at = pos;
    zz = static_cast<uint32_t>(n) << kSkimPosShift;
    do {
      e = table[Window(seg, at) >> 20];
      at += e >> 24;
      zz += e << kSkimPosShift;
    } while (zz < kPastBlock);
  }
}

// FastSkimAc on the segment: the AC symbols of a block passed over by the
// same entries and the same symbol-by-symbol steps, so the same symbols.
// w: the window at pos.
TELVJ_FAST_INLINE void SkimAcAt(const uint8_t* seg, uint32_t& pos, uint32_t w, const SkimBlock* p) {
  const uint32_t* table = p->skim;
  constexpr uint32_t kPastBlock = 63u << kSkimPosShift;
  uint32_t e = table[w >> 20];
  uint32_t at = pos + (e >> 24);
  uint32_t zz = e << kSkimPosShift;
  if (kWideWindow) {
    uint32_t base = at & ~7u;
    uint64_t wide = Window64(seg, base >> 3);
    while (zz < kPastBlock) {
      uint32_t off = at - base;
      if (__builtin_expect(off > 64 - 12, 0)) {
        base = at & ~7u;
        wide = Window64(seg, base >> 3);
        off = at - base;
      }
      e = table[static_cast<uint32_t>((wide << off) >> 52)];
      at += e >> 24;
      zz += e << kSkimPosShift;
    }
  } else {
    while (zz < kPastBlock) {
      e = table[Window(seg, at) >> 20];
      at += e >> 24;
      zz += e << kSkimPosShift;
    }
  }
  // Ended by its end of block after position 61 at the latest (n 128 to
  // 189): the place is right. Anything else, rare, is sorted out by a call.
  if (__builtin_expect(zz - (kSkimEob << kSkimPosShift) < (62u << kSkimPosShift), 1)) {
    pos = at;
    return;
  }
  pos = SkimAcRest(seg, at, e, zz, p);
}


// The blocks of an MCU laid out as kLayout says: kAny, any blocks in the
// plan's order; kFourOneOne, four that share their tables and prediction
// (4:2:0 luma) and two more, the prediction of the four held in a register.
enum Layout { kAny, kFourOneOne };

TELVJ_FAST_INLINE void SkimBlockAt(const uint8_t* seg, uint32_t& pos, const SkimBlock* p) {
  uint32_t w;
  *p->pred = AddDc(*p->pred, DcDiffAt(seg, pos, p, &w));
  SkimAcAt(seg, pos, w, p);
}

template <Layout kLayout>
TELVJ_FAST_INLINE void SkimMcuAt(const uint8_t* seg, uint32_t& pos, const SkimBlock* p, const SkimBlock* end) {
  if constexpr (kLayout == kFourOneOne) {
    int32_t pred = *p->pred;
    for (int32_t k = 0; k < 4; ++k) {
      uint32_t w;
      pred = AddDc(pred, DcDiffAt(seg, pos, p, &w));
      SkimAcAt(seg, pos, w, p);
    }
    *p->pred = pred;
    SkimBlockAt(seg, pos, p + 4);
    SkimBlockAt(seg, pos, p + 5);
  } else {
    do SkimBlockAt(seg, pos, p);
    while (++p != end);
  }
}

// The plan's layout: kFourOneOne where it fits.
Layout LayoutOf(const SkimBlock* plan, int32_t blocks) {
  if (blocks != 6) return kAny;
  for (int32_t k = 1; k < 4; ++k)
    if (plan[k].pred != plan[0].pred || plan[k].dc != plan[0].dc || plan[k].ac != plan[0].ac ||
        plan[k].skim != plan[0].skim || plan[k].dcFast != plan[0].dcFast)
      return kAny;
  // The other two add to other predictions than the four's register.
  if (plan[4].pred == plan[0].pred || plan[5].pred == plan[0].pred) return kAny;
  return kFourOneOne;
}

// Up to count MCUs passed over from one segment of the chunk of at most
// want bytes; the state is written back after the last whole one. An MCU
// that ends past the segment's data is given back. The MCUs passed over.
// dc: the predictions the plan's blocks add to.
template <Layout kLayout>
int32_t SkimSegment(TELVJ_DecoderInfo* st, const SkimBlock* plan, int32_t blocks, int32_t count, int32_t want,
                    Segment* s, int32_t* dc) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  TELV_StreamReader* rd = st->reader;
  const uint8_t* const next = rd->buffer;
  const uint32_t buf = hd->bitBuffer;
  const int32_t bits = hd->bitsLeft;
  if (bits > 32) return 0;  // not a count the fills leave
  Destuff(s, next, rd->bytesLeft, want, blocks);
  if (s->size <= kEdgeBytes) return 0;
  // The buffered bits end where the copied bytes start; bits owed by a
  // skip entry are skipped in them.
  const uint32_t held = bits <= 0 ? 0u : bits >= 32 ? buf : buf & ((1u << bits) - 1u);
  for (int32_t k = 0; k < 4; ++k) s->data[kBack - 4 + k] = static_cast<uint8_t>(held >> (8 * k));
  uint32_t pos = static_cast<uint32_t>(8 * kPrefixBytes - bits);
  const uint32_t limit = static_cast<uint32_t>(8 * (kPrefixBytes + s->size - kEdgeBytes));
  SegmentWritten();
  const uint8_t* const seg = s->data + kBack - 4;
  for (int32_t i = 0; i < 4; ++i) dc[i] = hd->lastDc[i];
  const SkimBlock* const planEnd = plan + blocks;
  int32_t done = 0;
  // Whole MCUs unchecked while every block of one ends before the limit.
  const int32_t mcuReach = blocks * kBlockReach;
  if (s->size - kEdgeBytes > mcuReach) {
    const uint32_t sure = limit - static_cast<uint32_t>(8 * mcuReach);
    while (pos <= sure) {
      SkimMcuAt<kLayout>(seg, pos, plan, planEnd);
      if (++done == count) break;
    }
  }
  // The last MCUs of the segment one by one, each started at or before
  // the limit (so it reads at most the zeros below the data); the one
  // that ends past it is given back.
  int32_t mcuDc[4] = {dc[0], dc[1], dc[2], dc[3]};
  uint32_t mcuPos = pos;
  while (done < count) {
    SkimMcuAt<kLayout>(seg, pos, plan, planEnd);
    if (pos > limit) break;
    mcuPos = pos;
    for (int32_t i = 0; i < 4; ++i) mcuDc[i] = dc[i];
    ++done;
  }
  if (!done) return 0;
  FastBits f;
  PlaceOf(*s, mcuPos, buf, next, &f);
  rd->bytesLeft -= static_cast<int32_t>(f.next - next);
  rd->buffer = const_cast<uint8_t*>(f.next);
  hd->bitBuffer = f.buf;
  hd->bitsLeft = f.bits;
  hd->restartsToGo -= done;
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = mcuDc[i];
  return done;
}

// MCUs passed over by segments while the chunk holds them; 0 when the
// state or the tables call for TELVJ_SkipMcu.
int32_t FastSkim(TELVJ_DecoderInfo* st, int32_t count) {
  TELVJ_HuffDecoder* hd = st->huffDecoder;
  const int32_t blocks = BlockCount(st);
  if (blocks <= 0) return 0;
  SkimBlock plan[TELVJ_MAX_MCU_BLOCKS];
  int32_t dc[4];
  for (int32_t blk = 0; blk < blocks; ++blk) {
    const TELVJ_AcSkipTbl* skip = hd->blockSkip[blk];
    // No table (TELVJ_SkipMcu fails the MCU) or no skip table (it passes
    // the symbols one by one): MCU by MCU.
    if (!hd->blockDc[blk] || !hd->blockAc[blk] || !skip) return 0;
    plan[blk] = {hd->blockDc[blk]->fast, skip->skim, &dc[Membership(st, blk)], hd->blockDc[blk], hd->blockAc[blk]};
  }
  const Layout layout = LayoutOf(plan, blocks);
  Segment s;
  int32_t done = 0;
  // The last segment of a run is copied only as far as the MCUs left are
  // likely to reach.
  int32_t grow = 1;
  while (done < count) {
    // Too few bytes left in the chunk for two likely MCUs: TELVJ_SkipMcu
    // takes them across the chunk's end.
    const int32_t perMcu = hd->skimMcuBytes;
    if (st->reader->bytesLeft <= kEdgeBytes + 2 * perMcu) break;
    int32_t want = kSegBytes;
    if (perMcu > 0) {
      const int64_t guess = int64_t{count - done} * perMcu * grow + kEdgeBytes + 64;
      if (guess < want) want = static_cast<int32_t>(guess);
    }
    const int32_t before = st->reader->bytesLeft;
    const int32_t n = layout == kFourOneOne ? SkimSegment<kFourOneOne>(st, plan, blocks, count - done, want, &s, dc)
                                            : SkimSegment<kAny>(st, plan, blocks, count - done, want, &s, dc);
    if (!n) {
      if (want == kSegBytes || !s.capped) break;
      grow *= 4;  // MCUs larger than the guess
      continue;
    }
    done += n;
    grow = 1;
    hd->skimMcuBytes = (before - st->reader->bytesLeft) / n + 1;
  }
  return done;
}

}  // namespace

int32_t TELVJ_SkimMcus(TELVJ_DecoderInfo* state, int32_t count) {
  if (!state || !state->huffDecoder || !state->reader) return 0;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  const int32_t column = state->mcuColumn;
  int32_t done = 0;
  while (done < count) {
    state->mcuColumn = column + done;  // the restart skip asks where it is
    // Restart intervals, markers, made-up data and the chunk's end: MCU by
    // MCU, as TELVJ_SkipMcu.
    if (state->restartInterval == 0 && state->unreadMarker == 0 && !hd->insufficientData) {
      const int32_t n = FastSkim(state, count - done);
      done += n;
      if (n > 0) continue;
    }
    if (!TELVJ_SkipMcu(state, nullptr)) return done;
    ++done;
  }
  return done;
}
