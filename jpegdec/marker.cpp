// JPEG marker parser: reads the header (frame, tables, restart interval,
// scan header, JFIF/Adobe hints) into the decoder state, stores APPn
// segments on the decoder info when asked, and picks the colour space.
#include <cstring>

#include "jpegdec/decode_frame.h"
#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/natural_order.h"
#include "jpegdec/entropy/progressive.h"

namespace {

const uint32_t kMarkerSof0 = 0xC0, kMarkerSof1 = 0xC1, kMarkerSof2 = 0xC2, kMarkerDht = 0xC4;
const uint32_t kMarkerSos = 0xDA, kMarkerDqt = 0xDB, kMarkerDnl = 0xDC, kMarkerDri = 0xDD;
const uint32_t kMarkerApp0 = 0xE0, kMarkerApp14 = 0xEE, kMarkerApp15 = 0xEF, kMarkerCom = 0xFE;

// Progressive successive-approximation bits beyond this cannot describe an
// 8-bit sample's coefficients (at most 11 bits + sign), so larger values
// are corrupt.
const int32_t kMaxApproxBit = 13;

// The reader promises `n` unread bytes (any non-zero answer is success).
inline bool Need(TELV_StreamReader* r, int32_t n) { return TELVJ_CheckBuffer(r, n) != 0; }

// Callers have made the bytes available with Need().
inline uint32_t TakeByte(TELV_StreamReader* r) {
  uint32_t b = r->buffer[r->readOffset];
  r->readOffset += 1;
  r->bytesLeft -= 1;
  return b;
}

inline uint32_t Take16(TELV_StreamReader* r) {
  uint32_t hi = TakeByte(r);
  return (hi << 8) | TakeByte(r);
}

inline bool ReadByte(TELV_StreamReader* r, uint32_t* out) {
  if (!Need(r, 1)) return false;
  *out = TakeByte(r);
  return true;
}

// Consumes bytes up to and including the next 0xFF, a chunk at a time (the
// pre-scan of a progressive file passes over all its entropy-coded data
// here); false when the input ends first, with everything read consumed.
bool SkipToFF(TELV_StreamReader* r) {
  for (;;) {
    if (!Need(r, 1)) return false;
    const uint8_t* p = r->buffer + r->readOffset;
    const int32_t n = r->bytesLeft;
    const void* ff = std::memchr(p, 0xFF, static_cast<size_t>(n));
    const int32_t used = ff ? static_cast<int32_t>(static_cast<const uint8_t*>(ff) - p) + 1 : n;
    r->readOffset += used;
    r->bytesLeft -= used;
    if (ff) return true;
  }
}

// Unread bytes of the input (chunk plus stream), or -1 when the stream
// size is unknown.
int64_t BytesRemaining(const TELV_StreamReader* r) {
  if (r->streamSize <= 0) return -1;
  int64_t left = static_cast<int64_t>(r->bytesLeft) + r->streamSize - r->bytesLoaded;
  return left < 0 ? 0 : left;
}

// Passes over `count` bytes: inside the chunk by advancing, beyond it by a
// forward seek of the stream with the chunk emptied.
bool SkipBytes(TELV_StreamReader* r, int32_t count) {
  if (count <= r->bytesLeft) {
    r->readOffset += count;
    r->bytesLeft -= count;
    return true;
  }
  int32_t missing = count - r->bytesLeft;
  r->bytesLoaded += missing;
  int32_t pos = ZAVROTELV_Seek_IO(r->stream, missing, 1);
  r->bytesLeft = 0;
  r->readOffset = 0;
  // A seek that stops short means the segment runs past the input.
  return pos >= 0 && pos >= r->bytesLoaded;
}

// Turns a callback stream into a memory stream owned by the decoder info,
// so that the progressive decode can revisit any part of the file. The
// chunk's bytes sit just before bytesLoaded in the file.
bool LoadCallbackStream(TELVJ_DecoderInfo* state) {
  TELV_StreamReader* r = state->reader;
  TELV_IoStream* s = r->stream;
  const int32_t size = s->size;
  const int32_t filled = r->readOffset + r->bytesLeft;
  if (size <= 0 || r->bytesLoaded > size || filled < 0 || filled > r->bytesLoaded ||
      filled > TELV_STREAM_CHUNK_SIZE)
    return false;
  uint8_t* copy = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(size)));
  if (!copy) return false;
  std::memset(copy, 0, static_cast<size_t>(size));
  if (filled > 0)
    std::memcpy(copy + (r->bytesLoaded - filled), r->buffer, static_cast<size_t>(filled));
  // Callbacks may hand back fewer bytes than asked for at any time: only a
  // read of nothing is the end of the input.
  int32_t pos = r->bytesLoaded;
  while (pos < size) {
    int32_t piece = size - pos < TELV_STREAM_CHUNK_SIZE ? size - pos : TELV_STREAM_CHUNK_SIZE;
    int32_t got = ZAVROTELV_Read_IO(s, copy + pos, piece);
    if (got <= 0) break;
    pos += got > piece ? piece : got;
  }
  state->decInfo->imageDecoder = r->buffer;
  s->position = r->bytesLoaded;
  s->buffer = copy;
  s->read = nullptr;
  s->skip = nullptr;
  s->kind = TELV_STREAM_OWNED_MEMORY;
  return true;
}

bool ParseFrameHeader(TELVJ_DecoderInfo* state, uint32_t marker) {
  TELV_StreamReader* r = state->reader;
  TELVJ_MarkerState* ms = state->markerState;
  if (ms->frameKind != TELVJ_FRAME_NONE) return false;
  if (!Need(r, 8)) return false;
  uint32_t length = Take16(r);
  uint32_t precision = TakeByte(r);
  uint32_t height = Take16(r);
  uint32_t width = Take16(r);
  uint32_t count = TakeByte(r);
  if (precision != 8) return false;
  // A zero size has no pixels to decode and would divide by zero later.
  if (width == 0 || height == 0 || width > TELVJ_MAX_DIMENSION || height > TELVJ_MAX_DIMENSION)
    return false;
  if (count == 0 || count > 4 || length != 3 * count + 8) return false;
  state->imageWidth = static_cast<uint16_t>(width);
  state->imageHeight = static_cast<uint16_t>(height);
  state->componentCount = static_cast<uint8_t>(count);
  if (state->components) return false;
  TELVJ_ComponentInfo* comps = static_cast<TELVJ_ComponentInfo*>(
      TELVJ_AllocZero(state, sizeof(TELVJ_ComponentInfo) * count));
  if (!comps) return false;
  state->components = comps;
  if (!Need(r, static_cast<int32_t>(3 * count))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    TELVJ_ComponentInfo* c = &comps[i];
    c->componentIndex = static_cast<uint8_t>(i);
    c->componentId = static_cast<uint8_t>(TakeByte(r));
    ms->componentIds[i] = c->componentId;
    uint32_t sampling = TakeByte(r);
    uint32_t h = sampling >> 4, v = sampling & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4) return false;
    c->hSampling = static_cast<uint8_t>(h);
    c->vSampling = static_cast<uint8_t>(v);
    if (h > state->maxHSampling) state->maxHSampling = static_cast<uint8_t>(h);
    if (v > state->maxVSampling) state->maxVSampling = static_cast<uint8_t>(v);
    c->quantTableNo = static_cast<uint8_t>(TakeByte(r));
    if (marker != kMarkerSof2) {
      state->samplingPairs[2 * i] = static_cast<uint8_t>(h);
      state->samplingPairs[2 * i + 1] = static_cast<uint8_t>(v);
    }
  }
  if (marker == kMarkerSof2 && r->stream->kind == TELV_STREAM_CALLBACK) {
    if (!LoadCallbackStream(state)) return false;
  }
  ms->frameKind = marker == kMarkerSof2 ? TELVJ_FRAME_PROGRESSIVE : TELVJ_FRAME_SEQUENTIAL;
  return true;
}

bool DecoderReads(const TELVJ_HuffDecoder& hd, const TELVJ_HuffTable* t) {
  for (int i = 0; i < 4; ++i)
    if ((hd.dcDerived[i] && hd.dcDerived[i]->huffTable == t) || (hd.acDerived[i] && hd.acDerived[i]->huffTable == t))
      return true;
  for (int b = 0; b < TELVJ_MAX_MCU_BLOCKS; ++b)
    if ((hd.blockDc[b] && hd.blockDc[b]->huffTable == t) || (hd.blockAc[b] && hd.blockAc[b]->huffTable == t))
      return true;
  return false;
}

// Whether the derived tables of a recorded scan, or of the scan set up
// last, read the symbols of a DHT record.
bool HuffTableInUse(const TELVJ_DecoderInfo* state, const TELVJ_HuffTable* t) {
  if (state->huffDecoder && DecoderReads(*state->huffDecoder, t)) return true;
  const int32_t scans = state->scanCount < TELVJ_MAX_SCANS ? state->scanCount : TELVJ_MAX_SCANS;
  for (int32_t n = 0; n < scans; ++n)
    if (state->scanInfos[n] && DecoderReads(state->scanInfos[n]->entropy, t)) return true;
  return false;
}

bool InSlot(const TELVJ_DecoderInfo* state, const TELVJ_HuffTable* t) {
  for (int i = 0; i < 4; ++i)
    if (state->dcHuffTables[i] == t || state->acHuffTables[i] == t) return true;
  return false;
}

// With the list full, frees the records that neither a table slot nor a
// scan refers to any more.
void ReclaimHuffTables(TELVJ_DecoderInfo* state) {
  if (state->regionRole >= 2) return;  // a borrowing state frees nothing
  int32_t kept = 0;
  const int32_t count = state->huffTableCount < TELVJ_MAX_HUFF_TABLES ? state->huffTableCount : TELVJ_MAX_HUFF_TABLES;
  for (int32_t i = 0; i < count; ++i) {
    TELVJ_HuffTable* t = state->huffTableList[i];
    if (t && !InSlot(state, t) && !HuffTableInUse(state, t)) {
      TELV_FakeFree(t);
      continue;
    }
    state->huffTableList[kept++] = t;
  }
  for (int32_t i = kept; i < count; ++i) state->huffTableList[i] = nullptr;
  state->huffTableCount = kept;
}

bool ParseHuffmanTables(TELVJ_DecoderInfo* state) {
  TELV_StreamReader* r = state->reader;
  state->markerState->dhtSeen = 1;
  if (!Need(r, 2)) return false;
  int32_t remaining = static_cast<int32_t>(Take16(r)) - 2;
  if (remaining < 0) return false;
  while (remaining > 16) {
    if (!Need(r, 17)) return false;
    uint32_t index = TakeByte(r);
    bool isAc = (index & 0x10) != 0;
    uint32_t number = isAc ? index - 16 : index;
    if (number > 3) return false;
    TELVJ_HuffTable parsed;
    std::memset(&parsed, 0, sizeof(parsed));
    int32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
      parsed.bits[i] = static_cast<uint8_t>(TakeByte(r));
      sum += parsed.bits[i];
    }
    if (sum > 255 || sum > remaining) return false;
    if (sum > 0) {
      if (!Need(r, sum)) return false;
      for (int i = 0; i < sum; ++i) parsed.huffval[i] = static_cast<uint8_t>(TakeByte(r));
    }
    remaining -= 17 + sum;
    if (remaining < 0) return false;
    // A redefined table is overwritten in place, unless derived tables of
    // a recorded scan (kept by the progressive decode) still read its
    // symbols: then the new one gets a record of its own.
    TELVJ_HuffTable* table = isAc ? state->acHuffTables[number] : state->dcHuffTables[number];
    if (!table || HuffTableInUse(state, table)) {
      if (state->huffTableCount >= TELVJ_MAX_HUFF_TABLES) ReclaimHuffTables(state);
      if (state->huffTableCount >= TELVJ_MAX_HUFF_TABLES) return false;
      table = static_cast<TELVJ_HuffTable*>(TELVJ_AllocZero(state, sizeof(TELVJ_HuffTable)));
      if (!table) return false;
      state->huffTableList[state->huffTableCount++] = table;
    }
    std::memcpy(table, &parsed, sizeof(parsed));
    if (isAc)
      state->acHuffTables[number] = table;
    else
      state->dcHuffTables[number] = table;
  }
  // Up to 16 trailing bytes are left to the marker search.
  return true;
}

bool ParseQuantTables(TELVJ_DecoderInfo* state) {
  TELV_StreamReader* r = state->reader;
  if (!Need(r, 2)) return false;
  int32_t remaining = static_cast<int32_t>(Take16(r)) - 2;
  if (remaining < 0) return false;
  while (remaining > 0) {
    if (!Need(r, 1)) return false;
    uint32_t pq = TakeByte(r);
    uint32_t number = pq & 15;
    bool wide = (pq >> 4) != 0;
    if (number > 3) return false;
    if (!Need(r, wide ? 128 : 64)) return false;
    TELVJ_QuantTable* table = state->quantTables[number];
    if (!table) {
      table = static_cast<TELVJ_QuantTable*>(TELVJ_AllocZero(state, sizeof(TELVJ_QuantTable)));
      if (!table) return false;
      state->quantTables[number] = table;
    }
    for (int k = 0; k < 64; ++k)
      table->steps[kNaturalOrder[k]] = static_cast<uint16_t>(wide ? Take16(r) : TakeByte(r));
    remaining -= wide ? 129 : 65;
  }
  if (remaining < 0) return false;
  state->markerState->dqtSeen = 1;
  return true;
}

bool ParseRestartInterval(TELVJ_DecoderInfo* state) {
  TELV_StreamReader* r = state->reader;
  if (!Need(r, 6)) return false;
  uint32_t length = Take16(r);
  state->restartInterval = static_cast<int32_t>(length);
  if (length != 4) return false;
  state->restartInterval = static_cast<int32_t>(Take16(r));
  return true;
}

bool ParseScanHeader(TELVJ_DecoderInfo* state) {
  TELV_StreamReader* r = state->reader;
  TELVJ_MarkerState* ms = state->markerState;
  if (ms->frameKind == TELVJ_FRAME_NONE) return false;
  if (!Need(r, 3)) return false;
  uint32_t length = Take16(r);
  uint32_t count = TakeByte(r);
  state->componentsInScan = static_cast<uint8_t>(count);
  if (state->firstScanComponents == 0) state->firstScanComponents = static_cast<int32_t>(count);
  if (state->firstScanComponents == state->componentCount) state->firstScanComponents = -1;
  if (count < 1 || count > 4 || length != 2 * count + 6) return false;
  if (!Need(r, static_cast<int32_t>(length - 3))) return false;
  if (!state->components) return false;
  for (int k = 0; k < 4; ++k) state->scanComponents[k] = nullptr;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t id = TakeByte(r);
    uint32_t tables = TakeByte(r);
    TELVJ_ComponentInfo* found = nullptr;
    for (int i = 0; i < state->componentCount; ++i) {
      if (state->components[i].componentId == id) {
        found = &state->components[i];
        break;
      }
    }
    if (!found) return false;
    for (uint32_t j = 0; j < k; ++j)
      if (state->scanComponents[j] == found) return false;
    state->scanComponentIndex = found->componentIndex;
    state->scanComponents[k] = found;
    found->dcTableNo = static_cast<uint8_t>(tables >> 4);
    found->acTableNo = static_cast<uint8_t>(tables & 15);
  }
  int32_t ss = static_cast<int32_t>(TakeByte(r));
  int32_t se = static_cast<int32_t>(TakeByte(r));
  uint32_t approx = TakeByte(r);
  int32_t ah = static_cast<int32_t>(approx >> 4), al = static_cast<int32_t>(approx & 15);
  if (ms->frameKind != TELVJ_FRAME_PROGRESSIVE) {
    ss = 0;
    se = 63;
    ah = 0;
    al = 0;
  } else {
    // The progressive decoders index blocks with these values: a DC scan
    // is 0..0, a spectral band lies inside one block, AC bands carry one
    // component.
    if (ss > se || se > 63) return false;
    if (ss == 0 && se != 0) return false;
    if (ss > 0 && count != 1) return false;
    if (ah > kMaxApproxBit || al > kMaxApproxBit) return false;
  }
  state->Ss = ss;
  state->Se = se;
  state->Ah = ah;
  state->Al = al;
  ms->sosSeen = 1;
  return true;
}

// The decoder info that keeps APPn segments: the root of a family of
// decoder infos, of which only the band starting at row 0 stores. A root
// on the pool road is its own parent and decodes the bottom band, so it
// stores nothing there: the top band has kept the segments once already.
TELV_DecInfo* SegmentStore(TELV_DecInfo* d) {
  if (d->parent) return d->partialFirstRow == 0 ? d->parent : nullptr;
  return d;
}

// Copies the payload through the reader into a new stored segment; false
// when the input ends inside it. Consumes the payload.
bool StoreSegment(TELV_StreamReader* r, AppSegmentSlot* slot, uint32_t length, bool* consumed) {
  int32_t payload = static_cast<int32_t>(length) - 2;
  uint8_t* data = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(length));
  if (!data) return true;  // No memory: the segment is skipped, the parse goes on.
  *consumed = true;
  data[0] = static_cast<uint8_t>(length >> 8);
  data[1] = static_cast<uint8_t>(length);
  int32_t copied = 0;
  while (copied < payload) {
    if (r->bytesLeft <= 0 && !Need(r, 1)) {
      ZAVROTELV_OsFree(data);
      return false;
    }
    int32_t piece = payload - copied < r->bytesLeft ? payload - copied : r->bytesLeft;
    std::memcpy(data + 2 + copied, r->buffer + r->readOffset, static_cast<size_t>(piece));
    r->readOffset += piece;
    r->bytesLeft -= piece;
    copied += piece;
  }
  AppSegmentEntry* e = &slot->segments[slot->segmentCount++];
  e->data = data;
  e->length = static_cast<int32_t>(length);
  return true;
}

bool ParseMiscSegment(TELVJ_DecoderInfo* state, uint32_t marker) {
  TELV_StreamReader* r = state->reader;
  TELVJ_MarkerState* ms = state->markerState;
  if (!Need(r, 2)) return false;
  uint32_t length = Take16(r);
  if (length < 2) return false;
  int32_t payload = static_cast<int32_t>(length) - 2;
  if (marker == kMarkerApp0) ms->app0Seen = 1;
  if (marker == kMarkerApp14) {
    if (!Need(r, 12)) return false;
    const uint8_t* p = r->buffer + r->readOffset;
    if (payload >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
      ms->adobeSeen = 1;
      ms->adobeTransform = p[11];
    }
  }
  bool consumed = false;
  if (marker >= kMarkerApp0 && marker <= kMarkerApp15) {
    TELV_DecInfo* target = SegmentStore(state->decInfo);
    bool keep = target && (target->keepAppSegments ||
                           ((target->appKeepMode == 20 || target->appKeepMode == 21) &&
                            (marker == kMarkerApp0 || marker == kMarkerApp0 + 2)));
    if (keep) {
      AppSegmentSlot* slot = &target->appSegments[marker - kMarkerApp0];
      int64_t left = BytesRemaining(r);
      // A segment that runs past the input is not worth a block of its
      // claimed size.
      bool fits = left < 0 || payload <= left;
      if (slot->segmentCount < TELV_APP_SEGMENTS_PER_SLOT && fits) {
        if (!StoreSegment(r, slot, length, &consumed)) return false;
      }
    }
  }
  if (!consumed && !SkipBytes(r, payload)) return false;
  return Need(r, 1);
}

}  // namespace

namespace {

// Between progressive scans the reader is in the entropy decoders' regime:
// `buffer` is the next unread byte somewhere inside the chunk. The header
// reads (and the reader's refills) want the chunk start with an offset, so
// the call switches over and back.
class HeaderRegime {
 public:
  explicit HeaderRegime(TELVJ_DecoderInfo* state) : r_(state->reader) {
    uint8_t* chunk = state->chunkBuffer;
    if (chunk && r_->buffer != chunk && r_->buffer > chunk &&
        r_->buffer <= chunk + TELV_STREAM_CHUNK_SIZE) {
      r_->readOffset = static_cast<int32_t>(r_->buffer - chunk);
      r_->buffer = chunk;
      switched_ = true;
    }
  }
  ~HeaderRegime() {
    if (switched_) {
      r_->buffer += r_->readOffset;
      r_->readOffset = 0;
    }
  }
  HeaderRegime(const HeaderRegime&) = delete;
  HeaderRegime& operator=(const HeaderRegime&) = delete;

 private:
  TELV_StreamReader* r_;
  bool switched_ = false;
};

uint32_t ParseMarkers(TELVJ_DecoderInfo* state, uint32_t* status);

}  // namespace

int32_t TELVJ_LoadCallbackInput(TELVJ_DecoderInfo* state) {
  if (!state || !state->reader || !state->reader->stream) return TELVJ_FAIL;
  if (state->reader->stream->kind != TELV_STREAM_CALLBACK) return TELVJ_OK;
  // The copy reads the chunk from its start, as in the header regime.
  HeaderRegime regime(state);
  return LoadCallbackStream(state) ? TELVJ_OK : TELVJ_FAIL;
}

uint32_t TELVJ_ParseNextMarker(TELVJ_DecoderInfo* state, uint32_t* status) {
  *status = TELVJ_OK;
  if (!state || !state->reader || !state->markerState) {
    *status = TELVJ_FAIL;
    return 0;
  }
  HeaderRegime regime(state);
  return ParseMarkers(state, status);
}

namespace {

uint32_t ParseMarkers(TELVJ_DecoderInfo* state, uint32_t* status) {
  uint32_t last = 0;
  TELV_StreamReader* r = state->reader;
  for (;;) {
    if (!SkipToFF(r)) {
      *status = TELVJ_FAIL;
      return last;
    }
    uint32_t marker = 0xFF;
    // Fill bytes: every 0xFF may start the marker.
    while (marker == 0xFF) {
      if (!ReadByte(r, &marker)) {
        *status = TELVJ_FAIL;
        return last;
      }
    }
    last = marker;
    bool ok = true;
    switch (marker) {
      case kMarkerSof0:
      case kMarkerSof1:
      case kMarkerSof2:
        ok = ParseFrameHeader(state, marker);
        break;
      case kMarkerDht:
        ok = ParseHuffmanTables(state);
        break;
      case kMarkerDqt:
        ok = ParseQuantTables(state);
        break;
      case kMarkerDri:
        ok = ParseRestartInterval(state);
        break;
      case kMarkerSos:
        if (!ParseScanHeader(state)) {
          *status = TELVJ_FAIL;
          return marker;
        }
        *status = TELVJ_OK;
        return kMarkerSos;
      case kMarkerDnl:
      case kMarkerCom:
        ok = ParseMiscSegment(state, marker);
        break;
      default:
        if (marker >= kMarkerApp0 && marker <= kMarkerApp15) ok = ParseMiscSegment(state, marker);
        // SOI, EOI, RSTn, unsupported SOFn and the rest carry no length
        // that this parser relies on: the search goes on.
        break;
    }
    if (!ok) {
      *status = TELVJ_FAIL;
      return marker;
    }
  }
}

}  // namespace

int32_t TELVJ_ParseHeader(TELVJ_DecoderInfo* state, int32_t /*unused*/) {
  if (!state) return TELVJ_FAIL;
  TELVJ_MarkerState* ms =
      static_cast<TELVJ_MarkerState*>(TELVJ_AllocZero(state, sizeof(TELVJ_MarkerState)));
  state->markerState = ms;
  if (!ms || !state->reader || !state->reader->stream) {
    TELVJ_DeleteDecoderInfo(state);
    return TELVJ_FAIL;
  }
  ms->adobeTransform = 1;
  TELV_StreamReader* r = state->reader;
  if (r->stream->kind != TELV_STREAM_OWNED_MEMORY) {
    uint32_t prev = 0, b = 0;
    while (ReadByte(r, &b)) {
      if (prev == 0xFF && b == 0xD8) {
        if (state->decInfo && state->decInfo->imageType != TELV_IMAGE_JPEG)
          state->decInfo->imageType = TELV_IMAGE_JPEG;
        break;
      }
      prev = b;
    }
  }
  uint32_t status = TELVJ_OK;
  uint32_t marker = TELVJ_ParseNextMarker(state, &status);
  bool ok = status == TELVJ_OK && marker == kMarkerSos;
  if (ok) {
    switch (state->componentCount) {
      case 1:
        state->colorSpace = TELVJ_CS_GRAY;
        break;
      case 3:
        if (ms->app0Seen)
          state->colorSpace = TELVJ_CS_YCBCR;
        else if (ms->adobeSeen)
          state->colorSpace = ms->adobeTransform ? TELVJ_CS_YCBCR : TELVJ_CS_RGB;
        else if (ms->componentIds[0] == 'R' && ms->componentIds[1] == 'G' &&
                 ms->componentIds[2] == 'B')
          state->colorSpace = TELVJ_CS_RGB;
        else
          state->colorSpace = TELVJ_CS_YCBCR;
        break;
      case 4:
        // Without an Adobe segment the colour space stays unknown and the
        // converter choice refuses the frame.
        if (ms->adobeSeen) state->colorSpace = ms->adobeTransform ? TELVJ_CS_YCCK : TELVJ_CS_CMYK;
        break;
      default:
        ok = false;
        break;
    }
  }
  if (ok && !(ms->dhtSeen && ms->frameKind && ms->sosSeen && ms->dqtSeen)) ok = false;
  if (!ok) {
    TELVJ_DeleteDecoderInfo(state);
    return TELVJ_FAIL;
  }
  return TELVJ_OK;
}
