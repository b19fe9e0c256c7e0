// Our own resumable inflater for PNG image data: zlib header, stored, fixed
// and dynamic deflate blocks. A fast loop decodes through full look-up tables
// into the window while input and row room last; node trees with an 8-bit
// first-step lookup take the symbols near the ends. Rows are cut as they
// complete (Adam7 passes included), unfiltered and handed to the writer;
// suspends after N output rows or after each block.
#include <cstddef>
#include <cstring>

#include "imgdec/png/png_internal.h"
#include "pelm_os.h"
#include "simd/png_adler.h"

namespace {

// Length and distance bases and extra bits of the deflate format (RFC 1951).
const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLenExtra[29] = {16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 18, 18, 18,
                               18, 19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 16};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {16, 16, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22,
                                22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29};
// Order in which a dynamic header lists the code-length code lengths.
const uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Leaf marker of symbols that never occur in a valid stream (literal/length
// 286 and 287, distances 30 and 31): decoding one fails cleanly.
constexpr uint32_t kInvalidExtra = 0xFF;
constexpr uint32_t kEndExtra = 10;
constexpr uint32_t kWindow = 32768;
// The window buffer is twice the deflate window, so that a match copy may run
// up to 7 bytes past its end over bytes no distance reaches; kSlack more
// bytes take such a run at the buffer's end.
constexpr uint32_t kWinBuf = 2 * kWindow;
constexpr uint32_t kWinMask = kWinBuf - 1;
constexpr uint32_t kSlack = 16;

// Look-up tables: entry = value << 16 | kind << 8 | code bits, kind as a
// node's extra, or kLink for a second-level table (value: its offset, code
// bits: its index width). One second level per long-code prefix at most.
constexpr uint32_t kLink = 0x80;
constexpr uint32_t kLitBits = 10, kDistBits = 9;
constexpr uint32_t kFixedLit = 0, kFixedDist = kFixedLit + (1u << kLitBits);
constexpr uint32_t kDynLit = kFixedDist + (1u << kDistBits);
constexpr uint32_t kDynDist = kDynLit + (1u << kLitBits) + 288 * (1u << (15 - kLitBits));
constexpr uint32_t kTableEntries = kDynDist + (1u << kDistBits) + 32 * (1u << (15 - kDistBits));
// The fast loop reads at most 9 bytes per symbol, 4 at a time.
constexpr ptrdiff_t kFastInput = 12;

struct Alphabet {
  uint32_t base;
  const uint16_t* values;
  const uint8_t* extras;
  uint32_t tableSize;
};
const Alphabet kAlphabets[3] = {{257, kLenBase, kLenExtra, 29}, {0, kDistBase, kDistExtra, 30}, {20, nullptr, nullptr, 0}};

enum Phase : uint32_t { kHeader = 0, kStored, kHuff, kMatch, kBlockEnd };

// Bytes with their bits in reverse order (codes go most significant bit first).
struct ByteReverse {
  uint8_t v[256];
  constexpr ByteReverse() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = 0;
      for (uint32_t b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ByteReverse kReverse;

// Kind and value of a symbol, as the node builder gives them.
inline uint32_t symbol_entry(uint32_t sym, uint32_t alphabet) {
  const Alphabet& a = kAlphabets[alphabet];
  if (sym < a.base) return sym << 16 | (sym == 256 ? kEndExtra : 0) << 8;
  const uint32_t k = sym - a.base;
  if (k >= a.tableSize) return kInvalidExtra << 8;
  return static_cast<uint32_t>(a.values[k]) << 16 | static_cast<uint32_t>(a.extras[k]) << 8;
}

// Fills a look-up table of a code the node builder has accepted (no
// over-subscription, lengths <= 15); entries no code reaches are invalid.
void build_table(const uint8_t* lengths, uint32_t count, uint32_t alphabet, uint32_t rootBits, uint32_t* t) {
  uint32_t lenCount[16] = {};
  for (uint32_t i = 0; i < count; ++i) lenCount[lengths[i]]++;
  lenCount[0] = 0;
  uint32_t maxLen = 0, next[16] = {}, code = 0;
  for (uint32_t len = 1; len < 16; ++len) {
    code = (code + lenCount[len - 1]) << 1;
    next[len] = code;
    if (lenCount[len]) maxLen = len;
  }
  const uint32_t rootSize = 1u << rootBits;
  const uint32_t subBits = maxLen > rootBits ? maxLen - rootBits : 0;
  const uint32_t invalid = kInvalidExtra << 8;
  for (uint32_t i = 0; i < rootSize; ++i) t[i] = invalid;
  uint32_t used = rootSize;
  for (uint32_t sym = 0; sym < count; ++sym) {
    const uint32_t len = lengths[sym];
    if (!len) continue;
    const uint32_t cw = next[len]++;
    const uint32_t rev = (static_cast<uint32_t>(kReverse.v[cw & 255]) << 8 | kReverse.v[cw >> 8]) >> (16 - len);
    const uint32_t e = symbol_entry(sym, alphabet) | len;
    if (len <= rootBits) {
      for (uint32_t i = rev; i < rootSize; i += 1u << len) t[i] = e;
      continue;
    }
    uint32_t& link = t[rev & (rootSize - 1)];
    if (((link >> 8) & 0xFF) != kLink) {
      link = used << 16 | kLink << 8 | subBits;
      for (uint32_t i = 0; i < (1u << subBits); ++i) t[used + i] = invalid;
      used += 1u << subBits;
    }
    uint32_t* sub = t + (link >> 16);
    for (uint32_t i = rev >> rootBits; i < (1u << subBits); i += 1u << (len - rootBits)) sub[i] = e;
  }
}

inline uint32_t table_entry(const uint32_t* t, uint32_t rootBits, uint32_t bits) {
  uint32_t e = t[bits & ((1u << rootBits) - 1)];
  if (((e >> 8) & 0xFF) == kLink) e = t[(e >> 16) + ((bits >> rootBits) & ((1u << (e & 0xFF)) - 1))];
  return e;
}

// Copies a match of len bytes dist back to dp, neither run wrapping in the
// window buffer; may write up to 7 bytes past dp + len.
inline void copy_match(uint8_t* dp, uint32_t dist, uint32_t len) {
  const uint8_t* sp = dp - dist;
  if (dist >= 8) {
    for (uint32_t i = 0; i < len; i += 8) std::memcpy(dp + i, sp + i, 8);
    return;
  }
  // A short period: copy one period, then let the copied run double, its
  // length staying a multiple of the period.
  uint32_t i = 0;
  for (; i < len && i < dist; ++i) dp[i] = sp[i];
  for (uint32_t span = dist; i < len; span *= 2) {
    const uint32_t n = span < len - i ? span : len - i;
    std::memcpy(dp + i, dp + i - span, n);
    i += n;
  }
}

TELVI_PngHuffmanNode* take_node(TELVI_PngHuffmanMemory* pool) {
  if (pool->count >= pool->capacity) return nullptr;
  TELVI_PngHuffmanNode* n = &pool->nodes[pool->count++];
  std::memset(n, 0, sizeof *n);
  return n;
}

TELVI_PngHuffmanMemory* new_pool() {
  auto* pool = static_cast<TELVI_PngHuffmanMemory*>(png_alloc(sizeof(TELVI_PngHuffmanMemory), false));
  if (pool) {
    pool->count = 0;
    pool->capacity = TELVI_PNG_POOL_NODES;
  }
  return pool;
}

inline void adler_add(TELVI_PngInflateState* z, const uint8_t* p, uint32_t n) {
  static const PngAdlerFn sums = png_adler_kernel();
  sums(&z->adlerA, &z->adlerB, p, n);
}

struct Ctx {
  TELV_DecInfo* di;
  TELVI_PNGInfo* p;
  TELVI_PngInflateState* z;
  TELVI_PngReadBuffer* reader;  // NULL for memory input
  uint8_t* out;
  uint32_t fw, fh;
  // Bit reader, kept in locals between the state's save points.
  uint32_t bb, bc;
  const uint8_t* in;
  const uint8_t* end;
  bool inputDone;
};

void save_bits(Ctx& c) {
  c.z->bitBuffer = c.bb;
  c.z->bitCount = c.bc;
  c.z->next = const_cast<uint8_t*>(c.in);
  c.z->inputEnd = const_cast<uint8_t*>(c.end);
}

// Moves the input to the next span of image data; false at its end.
bool next_span(Ctx& c) {
  TELVI_PNGInfo* p = c.p;
  if (c.reader) {
    if (__checkbuffer_util1_multiTELVI_IDAT(p, c.reader, &p->idatIndex) != 1) return false;
    c.in = c.reader->buffer;
    c.end = c.reader->buffer + c.reader->available;
    c.reader->available = 0;
    return true;
  }
  while (p->idatIndex + 1 < p->idatCount) {
    const TELVI_PngIdatEntry& e = p->idatTable[++p->idatIndex];
    if (e.length) {
      c.in = e.data;
      c.end = e.data + e.length;
      return true;
    }
  }
  return false;
}

// At least n (<= 24) bits in the buffer; false when the data ends first.
inline bool need(Ctx& c, uint32_t n) {
  if (c.bc >= n) return true;
  if (c.end - c.in >= 4) {
    // Top the buffer up to 25..32 bits without an end check per byte.
    while (c.bc <= 24) {
      c.bb |= static_cast<uint32_t>(*c.in++) << c.bc;
      c.bc += 8;
    }
    return true;
  }
  while (c.bc < n) {
    if (c.in == c.end && (c.inputDone || !next_span(c))) {
      c.inputDone = true;
      return false;
    }
    c.bb |= static_cast<uint32_t>(*c.in++) << c.bc;
    c.bc += 8;
  }
  return true;
}

inline uint32_t take(Ctx& c, uint32_t n) {
  uint32_t v = c.bb & ((1u << n) - 1);
  c.bb = n == 32 ? 0 : c.bb >> n;
  c.bc -= n;
  return v;
}

// Walks a tree from node with the buffered bits starting at bit d.
// Result: the leaf, or NULL with *err set (6 missing branch, 11 no data).
inline const TELVI_PngHuffmanNode* walk(Ctx& c, const TELVI_PngHuffmanNode* node, uint32_t d, int32_t* err) {
  while (node && node->codeLength == 0) {
    if (d >= c.bc && !need(c, d + 1)) {
      *err = TELVI_PNG_REFILL_FAIL;
      return nullptr;
    }
    node = ((c.bb >> d) & 1) ? node->child1 : node->child0;
    ++d;
  }
  if (!node) *err = TELVI_PNG_CORRUPT;
  return node;
}

inline const TELVI_PngHuffmanNode* decode_bitwise(Ctx& c, const TELVI_PngHuffmanNode* root, int32_t* err) {
  need(c, 16);
  const TELVI_PngHuffmanNode* leaf = walk(c, root, 0, err);
  if (leaf) take(c, leaf->codeLength);
  return leaf;
}

inline const TELVI_PngHuffmanNode* decode_lit(Ctx& c, int32_t* err) {
  need(c, 16);
  const uint32_t idx = c.bb & 255;
  const TELVI_PngHuffmanNode* node = c.p->symbolLookup[idx];
  uint32_t d = c.p->lookupDepth[idx];
  if (node && node->codeLength != 0 && node->codeLength > c.bc) {
    *err = TELVI_PNG_REFILL_FAIL;
    return nullptr;
  }
  const TELVI_PngHuffmanNode* leaf = walk(c, node, d, err);
  if (leaf) take(c, leaf->codeLength);
  return leaf;
}

void build_lookup(TELVI_PNGInfo* p, TELVI_PngHuffmanNode* root) {
  for (uint32_t i = 0; i < 256; ++i) {
    TELVI_PngHuffmanNode* n = root;
    uint32_t d = 0;
    while (n && n->codeLength == 0 && d < 8) {
      n = ((i >> d) & 1) ? n->child1 : n->child0;
      ++d;
    }
    p->symbolLookup[i] = n;
    p->lookupDepth[i] = static_cast<uint8_t>(d);
  }
}

// ---- Rows.

// After the writer call of a row: its repeats, the status poll, and the
// row count (pass change for Adam7). 0 to go on, 9 suspended, 8 stop.
int32_t row_tail(Ctx& c);

inline bool row_target_hit(const Ctx& c, uint32_t before) {
  const TELVI_PNGInfo* p = c.p;
  return c.z->pass == 0 && p->rowsTarget != 0 && p->rowsDone != before && p->rowsDone == p->rowsTarget &&
         p->rowsDone != c.fh;
}

int32_t row_complete(Ctx& c, uint32_t resumePoint) {
  TELVI_PngInflateState* z = c.z;
  TELVI_PNGInfo* p = c.p;
  adler_add(z, z->curRow, z->rowSize);
  p->currentRow = z->curRow + 1;
  __TELVI_PngReadFilterRow(p, z->curRow + 1, z->prevRow, z->rowSize - 1);
  z->prevRow = z->curRow + 1;
  z->rowHalf ^= 1;
  z->curRow = z->rowBlock + (z->rowHalf ? z->rowSize : 0);
  z->rowPos = 0;
  const uint32_t before = p->rowsDone;
  __TELVI_PngWriteDataToOutputBuffer(p, z->pass ? z->passRow : 0, static_cast<int32_t>(z->imageWidth),
                                     static_cast<int32_t>(z->imageHeight), static_cast<int32_t>(c.fw),
                                     static_cast<int32_t>(c.fh), c.out);
  if (row_target_hit(c, before)) {
    z->resumePoint = resumePoint;
    return TELVI_PNG_SUSPENDED;
  }
  return row_tail(c);
}

int32_t row_tail(Ctx& c) {
  TELVI_PngInflateState* z = c.z;
  TELVI_PNGInfo* p = c.p;
  while (p->rowRepeat) {
    const uint32_t before = p->rowsDone;
    __TELVI_PngWriteDataToOutputBuffer(p, 0, static_cast<int32_t>(z->imageWidth), static_cast<int32_t>(z->imageHeight),
                                       static_cast<int32_t>(c.fw), static_cast<int32_t>(c.fh), c.out);
    if (row_target_hit(c, before)) {
      // Resume in the same place: the repeats go on with the next call.
      if (!z->resumePoint) z->resumePoint = 2;
      return TELVI_PNG_SUSPENDED;
    }
  }
  ZAVROTELV_CheckExStatus(&z->lastStatus);
  if (z->lastStatus < 0) return TELVI_PNG_READ_FAIL;
  if (z->lastStatus > 0) ZAVROTELV_OsSleep(static_cast<uint32_t>(z->lastStatus));
  z->passRow++;
  if (z->pass == 0) {
    // Rows stop at the image height: later data is checked, never written.
    if (z->passRow >= z->imageHeight) z->rowsFinished = 1;
  } else if (z->passRow >= p->height) {
    z->pass++;
    const uint32_t bytes = getPassRowBytes(p, z->imageWidth, z->imageHeight, &z->pass);
    z->rowSize = bytes + 1;
    z->prevRow = z->zeroRow;
    z->rowHalf = 0;
    z->curRow = z->rowBlock;
    z->rowPos = 0;
    z->passRow = 0;
    if (z->pass > 7) z->rowsFinished = 1;
  }
  return 0;
}

// Appends one byte of output. 0, or the row's result (9 or 8).
inline int32_t emit(Ctx& c, uint8_t b, uint32_t resumePoint) {
  TELVI_PngInflateState* z = c.z;
  z->window[z->produced & kWinMask] = b;
  if (((++z->produced) & (kWindow - 1)) == 0) z->windowFull = 1;
  if (z->rowsFinished) {
    adler_add(z, &b, 1);
    return 0;
  }
  z->curRow[z->rowPos++] = b;
  if (z->rowPos == z->rowSize) return row_complete(c, resumePoint);
  return 0;
}

// Decodes symbols of a Huffman block through the look-up tables while the
// input span holds kFastInput bytes and the symbol ends before the row does:
// bytes go into the window only, and reach the row in one copy at the end.
// Any other symbol (the row's last, end of block, invalid codes) is left
// unread for the careful path. 0, or 6 for a bad distance.
int32_t fast_huff(Ctx& c) {
  // The refill below needs room for a byte in the bit buffer.
  if (c.end - c.in < kFastInput || c.z->rowsFinished || c.bc > 31) return 0;
  TELVI_PngInflateState* z = c.z;
  const bool fixed = z->litRoot == z->fixedLitRoot;
  const uint32_t* const lt = c.p->inflateTables + (fixed ? kFixedLit : kDynLit);
  const uint32_t* const dt = c.p->inflateTables + (fixed ? kFixedDist : kDynDist);
  uint8_t* const win = z->window;
  const uint8_t* const inEnd = c.end - kFastInput;
  const uint32_t start = z->produced;
  const bool full = z->windowFull != 0;
  // Unsynced bytes stay within one deflate window of the buffer.
  uint32_t left = z->rowSize - z->rowPos;
  if (left > kWindow) left = kWindow;
  uint32_t bb = c.bb, bc = c.bc, pos = start;
  const uint8_t* in = c.in;
  int32_t r = 0;
  // Tops the buffer up to 24..31 bits; bits above bc repeat the next bytes.
  auto refill = [&]() {
    const uint32_t w = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                       static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
    bb |= w << bc;
    in += (31 - bc) >> 3;
    bc |= 24;
  };
  while (in <= inEnd) {
    refill();
    uint32_t e = table_entry(lt, kLitBits, bb);
    uint32_t kind = (e >> 8) & 0xFF;
    uint32_t n = e & 0xFF;
    if (kind == 0) {
      if (left <= 1) break;
      win[pos & kWinMask] = static_cast<uint8_t>(e >> 16);
      ++pos;
      --left;
      bb >>= n;
      bc -= n;
      continue;
    }
    if (kind < 16 || kind == kInvalidExtra) break;
    uint32_t x = kind - 16;
    const uint32_t len = (e >> 16) + ((bb >> n) & ((1u << x) - 1));
    if (len >= left) break;
    bb >>= n + x;
    bc -= n + x;
    refill();
    e = table_entry(dt, kDistBits, bb);
    kind = (e >> 8) & 0xFF;
    if (kind == kInvalidExtra) {
      r = TELVI_PNG_CORRUPT;
      break;
    }
    n = e & 0xFF;
    bb >>= n;
    bc -= n;
    x = kind - 16;
    if (bc < x) refill();
    const uint32_t dist = (e >> 16) + (bb & ((1u << x) - 1));
    bb >>= x;
    bc -= x;
    // Never copy a byte the stream has not produced.
    if (!full && dist > pos) {
      r = TELVI_PNG_CORRUPT;
      break;
    }
    const uint32_t to = pos & kWinMask;
    if (to >= dist && to + len <= kWinBuf) {
      copy_match(win + to, dist, len);
    } else {
      const uint32_t from = (pos - dist) & kWinMask;
      for (uint32_t i = 0; i < len; ++i) win[(to + i) & kWinMask] = win[(from + i) & kWinMask];
    }
    pos += len;
    left -= len;
  }
  c.bb = bb & ((1u << bc) - 1);
  c.bc = bc;
  c.in = in;
  const uint32_t n = pos - start;
  if (n) {
    uint8_t* row = z->curRow + z->rowPos;
    const uint32_t s = start & kWinMask;
    const uint32_t k = n < kWinBuf - s ? n : kWinBuf - s;
    std::memcpy(row, win + s, k);
    std::memcpy(row + k, win, n - k);
    if ((pos & ~(kWindow - 1)) != (start & ~(kWindow - 1))) z->windowFull = 1;
    z->produced = pos;
    z->rowPos += n;
  }
  return r;
}

// ---- Block headers.

int32_t read_dynamic(Ctx& c) {
  TELVI_PNGInfo* p = c.p;
  TELVI_PngInflateState* z = c.z;
  if (!p->dynamicPool && !(p->dynamicPool = new_pool())) return TELVI_PNG_NO_MEMORY;
  if (!need(c, 14)) return TELVI_PNG_REFILL_FAIL;
  z->header = take(c, 14);
  z->litCount = (z->header & 31) + 257;
  z->distCount = ((z->header >> 5) & 31) + 1;
  const uint32_t ncl = ((z->header >> 10) & 15) + 4;
  uint8_t cl[19] = {};
  for (uint32_t i = 0; i < ncl; ++i) {
    if (!need(c, 3)) return TELVI_PNG_REFILL_FAIL;
    cl[kClOrder[i]] = static_cast<uint8_t>(take(c, 3));
  }
  p->dynamicPool->count = 0;
  TELVI_PngHuffmanNode* clRoot = __TELVI_PngBuildHuffmanTable(cl, 19, 2, p->dynamicPool);
  if (!clRoot) return TELVI_PNG_CORRUPT;
  z->lengthsExpected = z->litCount + z->distCount;
  z->lengthsRead = 0;
  std::memset(z->codeLengths, 0, sizeof z->codeLengths);
  while (z->lengthsRead < z->lengthsExpected) {
    int32_t err = 0;
    const TELVI_PngHuffmanNode* leaf = decode_bitwise(c, clRoot, &err);
    if (!leaf) return err;
    const uint32_t sym = leaf->value;
    if (sym < 16) {
      z->codeLengths[z->lengthsRead++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint32_t rep, val = 0;
    if (sym == 16) {
      if (z->lengthsRead == 0) return TELVI_PNG_CORRUPT;
      if (!need(c, 2)) return TELVI_PNG_REFILL_FAIL;
      rep = 3 + take(c, 2);
      val = z->codeLengths[z->lengthsRead - 1];
    } else if (sym == 17) {
      if (!need(c, 3)) return TELVI_PNG_REFILL_FAIL;
      rep = 3 + take(c, 3);
    } else {
      if (!need(c, 7)) return TELVI_PNG_REFILL_FAIL;
      rep = 11 + take(c, 7);
    }
    if (z->lengthsRead + rep > z->lengthsExpected) return TELVI_PNG_CORRUPT;
    z->repeatValue = val;
    z->repeatCount = rep;
    while (rep--) z->codeLengths[z->lengthsRead++] = static_cast<uint8_t>(val);
  }
  p->dynamicPool->count = 0;
  z->litRoot = __TELVI_PngBuildHuffmanTable(z->codeLengths, z->litCount, 0, p->dynamicPool);
  z->distRoot = __TELVI_PngBuildHuffmanTable(z->codeLengths + z->litCount, z->distCount, 1, p->dynamicPool);
  if (!z->litRoot || !z->distRoot) return TELVI_PNG_CORRUPT;
  build_table(z->codeLengths, z->litCount, 0, kLitBits, p->inflateTables + kDynLit);
  build_table(z->codeLengths + z->litCount, z->distCount, 1, kDistBits, p->inflateTables + kDynDist);
  return 0;
}

int32_t block_header(Ctx& c) {
  TELVI_PNGInfo* p = c.p;
  TELVI_PngInflateState* z = c.z;
  if (!need(c, 3)) return TELVI_PNG_REFILL_FAIL;
  const uint32_t h = take(c, 3);
  z->finalBlock = h & 1;
  switch (h >> 1) {
    case 0: {
      z->bitsDropped = c.bc & 7;
      take(c, z->bitsDropped);
      if (!need(c, 16)) return TELVI_PNG_READ_FAIL;
      z->header = take(c, 16);
      if (!need(c, 16)) return TELVI_PNG_READ_FAIL;
      z->lenCopy = take(c, 16);
      if ((z->header ^ 0xFFFFu) != z->lenCopy) return TELVI_PNG_CORRUPT;
      z->copyRemaining = z->header;
      z->phase = kStored;
      return 0;
    }
    case 1:
      z->litRoot = z->fixedLitRoot;
      z->distRoot = z->fixedDistRoot;
      break;
    case 2: {
      int32_t r = read_dynamic(c);
      if (r) return r;
      break;
    }
    default:
      return TELVI_PNG_CORRUPT;
  }
  if (!p->symbolLookup) {
    p->symbolLookup = static_cast<TELVI_PngHuffmanNode**>(png_alloc(256 * sizeof(TELVI_PngHuffmanNode*), true));
    if (!p->symbolLookup) return -1;
  }
  build_lookup(p, z->litRoot);
  z->phase = kHuff;
  return 0;
}

// ---- Start and finish.

int32_t start(Ctx& c) {
  TELVI_PNGInfo* p = c.p;
  TELVI_PngInflateState* z = c.z;
  z->imageWidth = p->width;
  z->imageHeight = p->height;
  p->idatIndex = 0;
  if (c.reader) {
    TELVI_PngReadBuffer* r = c.reader;
    TELV_IoStream* s = r->stream;
    const uint32_t off = p->idatTable[0].fileOffset;
    // A relative seek also works for callback streams without a reset.
    int32_t pos = (s->kind == TELV_STREAM_CALLBACK && !s->reset)
                      ? ZAVROTELV_Seek_IO(s, static_cast<int32_t>(static_cast<int64_t>(off) - s->position), 1)
                      : ZAVROTELV_Seek_IO(s, static_cast<int32_t>(off), 0);
    if (pos != static_cast<int32_t>(off)) return TELVI_PNG_READ_FAIL;
    r->consumed = off;
    r->index = r->available = 0;
    if (p->idatTable[0].length == 0 && p->idatCount == 1) return TELVI_PNG_READ_FAIL;
    if (p->idatTable[0].length && __checkbuffer_util1_multiTELVI_IDAT(p, r, &p->idatIndex) != 1)
      return TELVI_PNG_READ_FAIL;
    c.in = r->buffer;
    c.end = r->buffer + r->available;
    r->available = 0;
  } else {
    c.in = p->idatTable[0].data;
    c.end = c.in + p->idatTable[0].length;
  }
  c.bb = c.bc = 0;
  c.inputDone = false;
  if (!need(c, 16)) return TELVI_PNG_READ_FAIL;
  const uint32_t cmf = take(c, 8), flg = take(c, 8);
  // Deflate with a window of at most 32 KB and no preset dictionary.
  if ((cmf & 15) != 8 || cmf >= 128 || (flg & 0x20)) return TELVI_PNG_CORRUPT;
  if (!p->fixedPool) {
    if (!(p->fixedPool = new_pool())) return TELVI_PNG_NO_MEMORY;
    uint8_t lens[288];
    for (int i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    z->fixedLitRoot = __TELVI_PngBuildHuffmanTable(lens, 288, 0, p->fixedPool);
    for (int i = 0; i < 30; ++i) lens[i] = 5;
    z->fixedDistRoot = __TELVI_PngBuildHuffmanTable(lens, 30, 1, p->fixedPool);
    if (!z->fixedLitRoot || !z->fixedDistRoot) return TELVI_PNG_NO_MEMORY;
  }
  if (!p->inflateTables) {
    p->inflateTables = static_cast<uint32_t*>(png_alloc(kTableEntries * sizeof(uint32_t), false));
    if (!p->inflateTables) return TELVI_PNG_NO_MEMORY;
    uint8_t lens[288];
    for (int i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_table(lens, 288, 0, kLitBits, p->inflateTables + kFixedLit);
    for (int i = 0; i < 30; ++i) lens[i] = 5;
    build_table(lens, 30, 1, kDistBits, p->inflateTables + kFixedDist);
  }
  const uint64_t W = z->imageWidth;
  const uint64_t rowBytes = (W * p->bitsPerPixel + 7) >> 3;
  const uint64_t rowSize = rowBytes + 1;
  z->rowBlock = static_cast<uint8_t*>(png_alloc((rowSize + W) * 2, true));
  z->window = static_cast<uint8_t*>(png_alloc(kWinBuf + kSlack, true));
  if (!z->rowBlock || !z->window) return TELVI_PNG_NO_MEMORY;
  if (p->interlace) {
    z->zeroRow = static_cast<uint8_t*>(png_alloc(W * 8, true));
    if (!z->zeroRow) return TELVI_PNG_NO_MEMORY;
    z->pass = 1;
    z->rowSize = getPassRowBytes(p, z->imageWidth, z->imageHeight, &z->pass) + 1;
    z->prevRow = z->zeroRow;
  } else {
    z->pass = 0;
    z->rowSize = static_cast<uint32_t>(rowSize);
    z->prevRow = z->rowBlock + rowSize + 1;
  }
  z->curRow = z->rowBlock;
  z->rowHalf = 0;
  z->rowPos = 0;
  z->passRow = 0;
  z->produced = 0;
  z->windowFull = 0;
  z->rowsFinished = 0;
  z->adlerA = 1;
  z->adlerB = 0;
  z->phase = kHeader;
  return 0;
}

int32_t finish(Ctx& c, uint32_t* produced) {
  TELVI_PNGInfo* p = c.p;
  TELVI_PngInflateState* z = c.z;
  // A stream that ends before the last row leaves unwritten output.
  if (!z->rowsFinished) return TELVI_PNG_CORRUPT;
  take(c, c.bc & 7);
  uint32_t adler = 0;
  for (int i = 0; i < 4; ++i) {
    if (!need(c, 8)) return TELVI_PNG_REFILL_FAIL;
    adler = (adler << 8) | take(c, 8);
  }
  if (adler != ((z->adlerB << 16) | z->adlerA)) return TELVI_PNG_CORRUPT;
  if (produced) *produced = z->produced;
  ZAVROTELV_OsFree(p->symbolLookup);
  p->symbolLookup = nullptr;
  p->width = z->imageWidth;
  p->height = z->imageHeight;
  if (z->pass && !p->oneToOne && p->useIntImage) __TELVI_WriteOutputDataFromINTBuffer(p);
  const uint32_t big = p->width > p->height ? p->width : p->height;
  const uint32_t small = p->outWidth > p->outHeight ? p->outWidth : p->outHeight;
  if (small && big / small >= 4) __TELVI_NearestInterpolateOutput(p, c.out, p->outWidth, p->outHeight);
  TELVI_DestroyDecodePng(c.di);
  return TELVI_PNG_DONE;
}

// ---- The block loop.

int32_t run(TELV_DecInfo* di, TELVI_PngReadBuffer* reader, uint32_t* produced, uint8_t* out, const uint32_t* fwp,
            const uint32_t* fhp) {
  if (!di) return TELVI_PNG_READ_FAIL;
  TELVI_PNGInfo* p = png_state(di);
  if (!p || !p->idatTable || p->idatCount == 0) return TELVI_PNG_READ_FAIL;
  Ctx c{};
  c.di = di;
  c.p = p;
  c.z = &p->inflate;
  c.reader = reader;
  c.out = out;
  c.fw = fwp ? *fwp : p->outWidth;
  c.fh = fhp ? *fhp : p->outHeight;
  TELVI_PngInflateState* z = c.z;
  int32_t r;
  if (!z->window) {
    r = start(c);
    if (r) return r;
  } else {
    c.bb = z->bitBuffer;
    c.bc = z->bitCount;
    c.in = z->next;
    c.end = z->inputEnd;
    c.inputDone = false;
    const uint32_t point = z->resumePoint;
    z->resumePoint = 0;
    if (point >= 1 && point <= 4) {
      r = row_tail(c);
      if (r) {
        if (r == TELVI_PNG_SUSPENDED) save_bits(c);
        return r;
      }
    } else if (point == 5) {
      z->phase = kHeader;
    }
  }
  for (;;) {
    switch (z->phase) {
      case kHeader:
        r = block_header(c);
        if (r) return r < 0 ? 0 : r;
        break;
      case kStored:
        while (z->copyRemaining) {
          uint8_t b;
          if (c.bc >= 8) {
            b = static_cast<uint8_t>(take(c, 8));
          } else {
            if (c.in == c.end && !next_span(c)) return TELVI_PNG_READ_FAIL;
            b = *c.in++;
          }
          z->copyRemaining--;
          r = emit(c, b, 1);
          if (r) {
            if (r == TELVI_PNG_SUSPENDED) save_bits(c);
            return r;
          }
        }
        z->phase = kBlockEnd;
        break;
      case kHuff:
        r = fast_huff(c);
        if (r) return r;
        for (bool once = true; once; once = false) {
          int32_t err = 0;
          const TELVI_PngHuffmanNode* leaf = decode_lit(c, &err);
          if (!leaf) return err;
          if (leaf->extra == 0) {
            if (z->rowPos + 1 < z->rowSize && !z->rowsFinished) {
              // The common literal: no row ends, everything read before
              // the two stores so that they cannot force reloads.
              const uint32_t pos = z->produced;
              uint8_t* const win = z->window;
              uint8_t* const row = z->curRow + z->rowPos;
              const uint8_t b = static_cast<uint8_t>(leaf->value);
              z->produced = pos + 1;
              z->rowPos++;
              if (((pos + 1) & (kWindow - 1)) == 0) z->windowFull = 1;
              win[pos & kWinMask] = b;
              *row = b;
              break;
            }
            r = emit(c, static_cast<uint8_t>(leaf->value), 2);
            if (r) {
              if (r == TELVI_PNG_SUSPENDED) save_bits(c);
              return r;
            }
            break;
          }
          if (leaf->extra == kEndExtra) {
            z->phase = kBlockEnd;
            break;
          }
          if (leaf->extra == kInvalidExtra) return TELVI_PNG_CORRUPT;
          uint32_t n = leaf->extra - 16;
          if (!need(c, n)) return TELVI_PNG_REFILL_FAIL;
          z->matchLength = leaf->value + take(c, n);
          const TELVI_PngHuffmanNode* dl = decode_bitwise(c, z->distRoot, &err);
          if (!dl) return err;
          if (dl->extra == kInvalidExtra || dl->extra < 16) return TELVI_PNG_CORRUPT;
          n = dl->extra - 16;
          if (!need(c, n)) return TELVI_PNG_REFILL_FAIL;
          z->matchDistance = dl->value + take(c, n);
          // Never copy a byte the stream has not produced.
          if (!z->windowFull && z->matchDistance > z->produced) return TELVI_PNG_CORRUPT;
          z->phase = kMatch;
          break;
        }
        break;
      case kMatch: {
        const uint32_t dist = z->matchDistance;
        uint8_t* win = z->window;
        while (z->matchLength) {
          if (z->rowsFinished) {
            const uint8_t b = win[(z->produced - dist) & kWinMask];
            z->matchLength--;
            emit(c, b, 4);
            continue;
          }
          // Copy up to the end of the current row in one tight loop; the
          // row's completion is handled as for a single byte.
          uint32_t k = z->rowSize - z->rowPos;
          if (k > z->matchLength) k = z->matchLength;
          uint8_t* row = z->curRow + z->rowPos;
          uint32_t pos = z->produced;
          const uint32_t from = (pos - dist) & kWinMask, to = pos & kWinMask;
          if (from + k <= kWinBuf && to + k <= kWinBuf) {
            // Neither run wraps: plain pointers, eight bytes at a time when
            // the source stays eight bytes behind.
            const uint8_t* sp = win + from;
            uint8_t* dp = win + to;
            uint32_t i = 0;
            if (dist >= 8) {
              for (; i + 8 <= k; i += 8) std::memcpy(dp + i, sp + i, 8);
              for (; i < k; ++i) dp[i] = sp[i];
            } else {
              // A short period: copy one period, then let the copied run
              // double, its length staying a multiple of the period.
              for (; i < k && i < dist; ++i) dp[i] = sp[i];
              for (uint32_t span = dist; i < k; span *= 2) {
                const uint32_t n = span < k - i ? span : k - i;
                std::memcpy(dp + i, dp + i - span, n);
                i += n;
              }
            }
            std::memcpy(row, dp, k);
            pos += k;
          } else {
            for (uint32_t i = 0; i < k; ++i, ++pos) {
              const uint8_t b = win[(pos - dist) & kWinMask];
              win[pos & kWinMask] = b;
              row[i] = b;
            }
          }
          if ((pos & ~(kWindow - 1)) != (z->produced & ~(kWindow - 1))) z->windowFull = 1;
          z->produced = pos;
          z->rowPos += k;
          z->matchLength -= k;
          if (z->rowPos == z->rowSize) {
            r = row_complete(c, 4);
            if (r) {
              if (r == TELVI_PNG_SUSPENDED) save_bits(c);
              return r;
            }
          }
        }
        z->phase = kHuff;
        break;
      }
      case kBlockEnd:
        if (z->finalBlock) return finish(c, produced);
        z->phase = kHeader;
        if (p->iterate) {
          z->resumePoint = 5;
          save_bits(c);
          return TELVI_PNG_SUSPENDED;
        }
        break;
      default:
        return TELVI_PNG_CORRUPT;
    }
  }
}

}  // namespace

TELVI_PngHuffmanNode* __TELVI_PngBuildHuffmanTable(const uint8_t* lengths, uint32_t count, uint32_t alphabet,
                                                   TELVI_PngHuffmanMemory* pool) {
  if (!lengths || !pool || alphabet > 2 || count > 320) return nullptr;
  uint32_t lenCount[16] = {};
  for (uint32_t i = 0; i < count; ++i) {
    if (lengths[i] > 15) return nullptr;
    lenCount[lengths[i]]++;
  }
  lenCount[0] = 0;
  // An over-subscribed set has no prefix code: refuse it.
  int32_t left = 1;
  for (int len = 1; len < 16; ++len) {
    left = left * 2 - static_cast<int32_t>(lenCount[len]);
    if (left < 0) return nullptr;
  }
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + lenCount[len - 1]) << 1;
    next[len] = code;
  }
  TELVI_PngHuffmanNode* root = take_node(pool);
  if (!root) return nullptr;
  const Alphabet& a = kAlphabets[alphabet];
  // Symbols by length, longest first, each length in symbol order.
  uint16_t order[320];
  uint32_t at[16] = {};
  for (int len = 14; len >= 1; --len) at[len] = at[len + 1] + lenCount[len + 1];
  for (uint32_t sym = 0; sym < count; ++sym)
    if (lengths[sym]) order[at[lengths[sym]]++] = static_cast<uint16_t>(sym);
  const uint32_t used = at[1];
  for (uint32_t o = 0; o < used; ++o) {
    const uint32_t sym = order[o];
    const int len = lengths[sym];
    const uint32_t cw = next[len]++;
    TELVI_PngHuffmanNode* n = root;
    for (int b = len - 1; b >= 0; --b) {
      if (n->codeLength) return nullptr;  // a prefix of this code is a leaf
      TELVI_PngHuffmanNode** child = ((cw >> b) & 1) ? &n->child1 : &n->child0;
      if (!*child && !(*child = take_node(pool))) return nullptr;  // the node bound
      n = *child;
    }
    if (n->codeLength || n->child0 || n->child1) return nullptr;
    n->codeLength = static_cast<uint32_t>(len);
    if (alphabet != 2 && sym >= a.base) {
      const uint32_t k = sym - a.base;
      n->value = k < a.tableSize ? a.values[k] : 0;
      n->extra = k < a.tableSize ? a.extras[k] : kInvalidExtra;
    } else {
      n->value = sym;
      n->extra = (alphabet == 0 && sym == 256) ? kEndExtra : 0;
    }
  }
  return root;
}

void TELVI_FreePNGHuffmanMemory(TELVI_PngHuffmanMemory** pool) {
  if (!pool || !*pool) return;
  ZAVROTELV_OsFree(*pool);
  *pool = nullptr;
}

uint32_t __TELVI_PngReadBits(const uint8_t* bytes, uint32_t* bytePos, uint32_t* bitsLeft, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n && i < 16; ++i) {
    const uint32_t bit = (bytes[*bytePos] >> (8 - *bitsLeft)) & 1;
    v |= bit << i;
    if (--*bitsLeft == 0) {
      *bitsLeft = 8;
      ++*bytePos;
    }
  }
  return v;
}

uint32_t getPassRowBytes(TELVI_PNGInfo* info, uint32_t W, uint32_t H, uint32_t* pass) {
  uint32_t pw = W, ph = H;
  for (;; ++*pass) {
    switch (*pass) {
      case 1: pw = (W + 7) >> 3; ph = (H + 7) >> 3; break;
      case 2: pw = (W + 3) >> 3; ph = (H + 7) >> 3; break;
      case 3: pw = (W + 3) >> 2; ph = (H + 3) >> 3; break;
      case 4: pw = (W + 1) >> 2; ph = (H + 3) >> 2; break;
      case 5: pw = (W + 1) >> 1; ph = (H + 1) >> 2; break;
      case 6: pw = W >> 1; ph = (H + 1) >> 1; break;
      case 7: pw = W; ph = H >> 1; break;
      default: pw = W; ph = H; break;
    }
    if ((pw && ph) || *pass < 1 || *pass > 7) break;
  }
  info->width = pw;
  info->height = ph;
  info->interlace = static_cast<uint8_t>(*pass > 255 ? 255 : *pass);
  return static_cast<uint32_t>((static_cast<uint64_t>(pw) * info->bitsPerPixel + 7) >> 3);
}

int32_t _TELVI_PngInflateZStreamData_streamming(TELV_DecInfo* di, TELVI_PngReadBuffer* reader, uint32_t* produced,
                                                int32_t, uint8_t* out, uint32_t* outWidth, uint32_t* outHeight) {
  if (!reader) return TELVI_PNG_READ_FAIL;
  return run(di, reader, produced, out, outWidth, outHeight);
}

int32_t _TELVI_PngInflateZStreamData(TELV_DecInfo* di, uint32_t* produced, int32_t, uint8_t* out, uint32_t* outWidth,
                                     uint32_t* outHeight) {
  return run(di, nullptr, produced, out, outWidth, outHeight);
}

int32_t _TELVI_PngInflateZStreamDataInterlaced_streamming(TELV_DecInfo* di, TELVI_PngReadBuffer* reader,
                                                          uint32_t* produced, int32_t, uint8_t* out,
                                                          uint32_t* outWidth, uint32_t* outHeight) {
  if (!reader) return TELVI_PNG_READ_FAIL;
  return run(di, reader, produced, out, outWidth, outHeight);
}

int32_t _TELVI_PngInflateZStreamDataInterlaced(TELV_DecInfo* di, uint32_t* produced, int32_t, uint8_t* out,
                                               uint32_t* outWidth, uint32_t* outHeight) {
  return run(di, nullptr, produced, out, outWidth, outHeight);
}
