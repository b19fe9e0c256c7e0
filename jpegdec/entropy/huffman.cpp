// Derived Huffman tables (canonical limits and 8-bit look-ahead) and the
// 12-bit AC-skip tables built from them, plus the zigzag and sign-extension
// constants every MCU decoder reads.
#include <cstring>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/entropy/entropy_bits.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/natural_order.h"

// The exported zigzag table: the shared list, padded past the block.
const uint8_t TELVJ_NATURAL_ORDER[80] = {PELM_NATURAL_ORDER_80};

const int32_t TELVJ_HUFF_EXTEND_TEST[16] = {0,     1,     2,     4,     8,     16,
                                            32,    64,    128,   256,   512,   1024,
                                            2048,  4096,  8192,  16384};

namespace {

bool WantsSkipTable(const TELVJ_DecoderInfo* state, bool progressiveForm) {
  if (!state->markerState || state->markerState->frameKind != TELVJ_FRAME_SEQUENTIAL) return false;
  if (state->scaleIndex != 0 || state->regionMapFlag) return true;
  if (progressiveForm) return false;
  const TELV_DecInfo* d = state->decInfo;
  // A band of a threaded decode that starts at its first row (from a mid
  // point or at the top) passes over no MCU: the table would cost more
  // than the whole band's set-up.
  if (d && d->restartSkip && (d->midPoint || d->partialFirstRow == 0)) return false;
  return d && (d->partial || (d->options & 0x4000u));
}

// One symbol at the head of a 12-bit window: its code length (0 when the
// code cannot be resolved) and the symbol.
int32_t FirstSymbol(const TELVJ_DerivedTbl* t, uint32_t i, bool longCodes, int32_t* sym) {
  const int32_t look = t->lookup[i >> 4];
  int32_t l = look >> 8;
  if (l <= 8) {
    *sym = look & 0xFF;
    return l;
  }
  if (!longCodes) return 0;
  for (l = 9; l <= 12; ++l) {
    const int32_t code = static_cast<int32_t>(i >> (12 - l));
    if (code <= t->maxcode[l]) {
      *sym = t->huffTable->huffval[(code + t->valoffset[l]) & 0xFF];
      return l;
    }
  }
  return 0;
}

uint16_t SkipEntry(const TELVJ_DerivedTbl* t, uint32_t i, bool longCodes) {
  int32_t sym = 0;
  const int32_t l = FirstSymbol(t, i, longCodes, &sym);
  if (l == 0) return 0;
  int32_t r = sym >> 4, s = sym & 15;
  int32_t b, p;
  if (s == 0 && r != 15) return static_cast<uint16_t>(l | TELVJ_SKIP_EOB);
  if (s == 0) {
    b = l;
    p = 16;
  } else {
    b = l + s;
    p = r + 1;
    if (b >= 12) return static_cast<uint16_t>(b | (p << 8));
  }
  for (;;) {
    // The 8 bits after the b covered ones; bits past the window read as 0.
    const int32_t look = t->lookup[((i << b) >> 4) & 255];
    const int32_t l2 = look >> 8;
    if (l2 > 8 || b + l2 > 12) break;
    sym = look & 0xFF;
    r = sym >> 4;
    s = sym & 15;
    if (s == 0 && r != 15) return static_cast<uint16_t>((b + l2) | (p << 8) | TELVJ_SKIP_EOB);
    if (s == 0) {
      b += l2;
      p += 16;
    } else {
      b += l2 + s;
      p += r + 1;
    }
    if (b >= 12 || p >= 64) break;
  }
  return static_cast<uint16_t>(b | (p << 8));
}

TELVJ_AcSkipTbl* BuildSkip(TELVJ_DecoderInfo* state, const TELVJ_DerivedTbl* t, bool longCodes) {
  TELVJ_AcSkipTbl* skip = static_cast<TELVJ_AcSkipTbl*>(TELV_FakeMalloc(state, sizeof(TELVJ_AcSkipTbl)));
  if (!skip) return nullptr;
  for (uint32_t i = 0; i < 4096; ++i) {
    skip->entry[i] = SkipEntry(t, i, longCodes);
    skip->skim[i] = telvj_bits::SkimEntry(skip->entry[i]);
  }
  return skip;
}

int32_t BuildDerived(TELVJ_DecoderInfo* state, int32_t isDc, int32_t tableNumber,
                     TELVJ_DerivedTbl** out, TELVJ_HuffDecoder* huffDecoder, bool progressiveForm) {
  if (!state || !out || tableNumber < 0 || tableNumber > 3) return TELVJ_FAIL;
  TELVJ_HuffTable* src = isDc ? state->dcHuffTables[tableNumber] : state->acHuffTables[tableNumber];
  if (!src) return TELVJ_FAIL;

  TELVJ_DerivedTbl* t = progressiveForm ? nullptr : *out;
  if (!t) {
    // Every derived table is entered in the state's list, which frees them;
    // a full list means a table we could not free, so it is a failure.
    if (state->allocationCount < 0 || state->allocationCount >= TELVJ_MAX_ALLOCATIONS)
      return TELVJ_FAIL;
    t = static_cast<TELVJ_DerivedTbl*>(TELV_FakeMalloc(state, sizeof(TELVJ_DerivedTbl)));
    if (!t) return TELVJ_FAIL;
    state->allocations[state->allocationCount++] = t;
    *out = t;
  }
  std::memset(t, 0, sizeof(*t));
  t->huffTable = src;

  uint8_t size[257];
  uint32_t code[257];
  int32_t count = 0;
  for (int32_t l = 1; l <= 16; ++l) {
    const int32_t n = src->bits[l - 1];
    if (count + n > 256) return TELVJ_FAIL;
    for (int32_t k = 0; k < n; ++k) size[count++] = static_cast<uint8_t>(l);
  }
  size[count] = 0;

  uint32_t c = 0;
  int32_t si = size[0], p = 0;
  while (size[p]) {
    while (size[p] == si) {
      code[p++] = c;
      ++c;
    }
    if (c >= (1u << si)) return TELVJ_FAIL;
    c <<= 1;
    ++si;
  }

  p = 0;
  for (int32_t l = 1; l <= 16; ++l) {
    const int32_t n = src->bits[l - 1];
    if (n) {
      t->valoffset[l] = p - static_cast<int32_t>(code[p]);
      p += n;
      t->maxcode[l] = static_cast<int32_t>(code[p - 1]);
    } else {
      t->maxcode[l] = -1;
    }
  }
  t->maxcode[17] = TELVJ_MAXCODE_SENTINEL;

  for (int32_t i = 0; i < 256; ++i) t->lookup[i] = TELVJ_LOOKUP_LONG;
  p = 0;
  for (int32_t l = 1; l <= 8; ++l) {
    for (int32_t k = 0; k < src->bits[l - 1]; ++k, ++p) {
      const int32_t first = static_cast<int32_t>(code[p] << (8 - l));
      for (int32_t j = 0; j < (1 << (8 - l)); ++j) t->lookup[first + j] = (l << 8) | src->huffval[p];
    }
  }

  if (isDc) {
    for (int32_t i = 0; i < count; ++i)
      if (src->huffval[i] > 15) return TELVJ_FAIL;
    if (!progressiveForm) telvj_bits::BuildFastLookup(t, true);
    return TELVJ_OK;
  }
  // The progressive AC decoders use it too (first scans and refinements).
  telvj_bits::BuildFastLookup(t, false);

  if (huffDecoder && !huffDecoder->acSkip[tableNumber] && WantsSkipTable(state, progressiveForm)) {
    huffDecoder->acSkip[tableNumber] = BuildSkip(state, t, !progressiveForm);
    if (!huffDecoder->acSkip[tableNumber]) return TELVJ_FAIL;
  }
  return TELVJ_OK;
}

}  // namespace

int32_t TELVJ_PrepareDerivedTbl(TELVJ_DecoderInfo* state, int32_t isDc, int32_t tableNumber,
                                TELVJ_DerivedTbl** out, TELVJ_HuffDecoder* huffDecoder) {
  return BuildDerived(state, isDc, tableNumber, out, huffDecoder, false);
}

int32_t TELVJ_P_PrepareDerivedTbl(TELVJ_DecoderInfo* state, int32_t isDc, int32_t tableNumber,
                                  TELVJ_DerivedTbl** out, TELVJ_HuffDecoder* huffDecoder) {
  return BuildDerived(state, isDc, tableNumber, out, huffDecoder, true);
}

int32_t TELVJ_WantsAcSkipTable(const TELVJ_DecoderInfo* state) {
  return state && WantsSkipTable(state, false) ? 1 : 0;
}

int32_t TELVJ_MakeAcSkipTables(TELVJ_DecoderInfo* state) {
  if (!state || !state->huffDecoder) return TELVJ_FAIL;
  TELVJ_HuffDecoder* hd = state->huffDecoder;
  for (int n = 0; n < 4; ++n) {
    if (!hd->acDerived[n] || hd->acSkip[n]) continue;
    hd->acSkip[n] = BuildSkip(state, hd->acDerived[n], true);
    if (!hd->acSkip[n]) return TELVJ_FAIL;
  }
  return TELVJ_OK;
}
