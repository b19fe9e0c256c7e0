// PNG decoder state: allocation bound, its release as a whole, the 16-KB
// reader's three refills and the small toolbox calls nothing inside uses.
#include <cstring>

#include "imgdec/pixel_formats.h"
#include "imgdec/png/png_internal.h"
#include "pelm_os.h"

// Bounds the decoder's allocations, tears its state down and refills its read buffer from a
// stream. The three refills share the reader's fields: index and available delimit the unread
// bytes, consumed is the stream offset after the last byte read, and bufferPos is the offset of
// the buffer's first byte. One refill replaces the buffer, one keeps the unread tail, and one
// reads only IDAT payload by way of idatTable. Each returns 1 when new bytes arrived and 0
// otherwise, and all of them refuse memory streams, whose data is read in place.
const PngPass kPngAdam7[8] = {{0, 1, 0, 1}, {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8},
                              {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

void* png_alloc(uint64_t bytes, bool clear) {
  // NULL therefore stands for an empty request, an oversized one or a failed allocation alike.
  if (bytes == 0 || bytes > kPngMaxAlloc) return nullptr;
  void* p = ZAVROTELV_OsMalloc(static_cast<size_t>(bytes));
  if (p && clear) ZAVROTELV_OsMemset(p, 0, static_cast<size_t>(bytes));
  return p;
}

uint32_t png_format_bytes(TELV_ColorFormat f) { return static_cast<uint32_t>(imgdec_format_bytes(f)); }

int32_t png_rewind(TELV_IoStream* s) {
  if (!s) return -1;
  if (s->kind == TELV_STREAM_CALLBACK && !s->reset) return s->position == 0 ? 0 : ZAVROTELV_Seek_IO(s, -s->position, 1);
  // The seek yields the new position, as the checks in the IDAT refill rely on, so reaching the
  // start gives 0.
  return ZAVROTELV_Seek_IO(s, 0, 0);
}

// Returns 1 even with nothing to free, and clears imageDecoder so that a second call does nothing.
// The stream must still exist here, because its kind decides who owns the read buffer.
int32_t TELVI_DestroyDecodePng(TELV_DecInfo* decInfo) {
  if (!decInfo) return 1;
  TELVI_PNGInfo* p = png_state(decInfo);
  if (!p) return 1;
  TELVI_PngInflateState* z = &p->inflate;
  ZAVROTELV_OsFree(z->rowBlock);
  ZAVROTELV_OsFree(z->window);
  ZAVROTELV_OsFree(z->zeroRow);
  TELVI_FreePNGHuffmanMemory(&p->fixedPool);
  TELVI_FreePNGHuffmanMemory(&p->dynamicPool);
  if (p->reader) {
    // Caller memory is read in place and never ours to free.
    if (!p->reader->stream || p->reader->stream->kind != TELV_STREAM_MEMORY) ZAVROTELV_OsFree(p->reader->buffer);
    ZAVROTELV_OsFree(p->reader);
  }
  ZAVROTELV_OsFree(p->paletteAlpha);
  ZAVROTELV_OsFree(p->palette);
  ZAVROTELV_OsFree(p->resizeRowA);
  ZAVROTELV_OsFree(p->resizeRowB);
  ZAVROTELV_OsFree(p->intImage);
  ZAVROTELV_OsFree(p->idatTable);
  ZAVROTELV_OsFree(p->symbolLookup);
  ZAVROTELV_OsFree(p->columnMap);
  ZAVROTELV_OsFree(p->inflateTables);
  ZAVROTELV_OsFree(p);
  decInfo->imageDecoder = nullptr;
  return 1;
}

namespace {

bool is_caller_memory(const TELVI_PngReadBuffer* r) { return r->stream && r->stream->kind == TELV_STREAM_MEMORY; }

// Errors, end of data and impossible counts all come back as 0. A short read is valid and returns
// its real length.
int32_t read_stream(TELVI_PngReadBuffer* r, uint8_t* dst, uint32_t count) {
  if (count == 0) return 0;
  int32_t n = ZAVROTELV_Read_IO(r->stream, dst, static_cast<int32_t>(count));
  if (n < 0) return 0;
  // A callback that claims more than it was asked for cannot be trusted.
  if (static_cast<uint32_t>(n) > count) return 0;
  return n;
}

}  // namespace

// need is only checked against the buffer size. A result of 1 means at least one byte arrived, so
// available tells how many there are. Unread bytes are overwritten.
int32_t __checkbuffer_util1(TELVI_PngReadBuffer* reader, uint32_t need) {
  if (!reader || need > TELVI_PNG_READ_BUFFER || is_caller_memory(reader) || !reader->buffer) return 0;
  int32_t n = read_stream(reader, reader->buffer, TELVI_PNG_READ_BUFFER);
  if (n <= 0) return 0;
  reader->index = 0;
  reader->available = static_cast<uint32_t>(n);
  // This must come before consumed moves on: with consumed at 16384 and n = 5000, the buffer
  // starts at 16384 and consumed becomes 21384.
  reader->bufferPos = reader->consumed;
  reader->consumed += static_cast<uint32_t>(n);
  return 1;
}

int32_t __checkbuffer_util2(TELVI_PngReadBuffer* reader, uint32_t need) {
  if (!reader || is_caller_memory(reader) || !reader->buffer) return 0;
  if (static_cast<uint64_t>(need) + reader->available > TELVI_PNG_READ_BUFFER) return 0;
  // The unread tail may overlap its new place, hence memmove. With index 16380 and 4 bytes left,
  // those 4 move to the front, new data follows them, and bufferPos becomes consumed - 4.
  std::memmove(reader->buffer, reader->buffer + reader->index, reader->available);
  int32_t n = read_stream(reader, reader->buffer + reader->available, TELVI_PNG_READ_BUFFER - reader->available);
  if (n <= 0) return 0;
  reader->bufferPos = reader->consumed - reader->available;
  reader->index = 0;
  reader->available += static_cast<uint32_t>(n);
  reader->consumed += static_cast<uint32_t>(n);
  return 1;
}

int32_t __checkbuffer_util1_multiTELVI_IDAT(TELVI_PNGInfo* info, TELVI_PngReadBuffer* reader, uint32_t* idatIndex) {
  if (!info || !reader || !idatIndex || is_caller_memory(reader) || !reader->buffer) return 0;
  if (*idatIndex >= info->idatCount) return 0;
  // Someone else may have moved the stream between two calls of a
  // suspended decode: go back to where the image data continues.
  if (reader->stream->position != static_cast<int32_t>(reader->consumed)) {
    int64_t back = static_cast<int64_t>(reader->consumed) - reader->stream->position;
    if (ZAVROTELV_Seek_IO(reader->stream, static_cast<int32_t>(back), 1) != static_cast<int32_t>(reader->consumed))
      return 0;
  }
  // length counts down as payload is read, so it holds what remains of the chunk and a suspended
  // decode resumes mid-chunk.
  TELVI_PngIdatEntry* e = &info->idatTable[*idatIndex];
  // A loop rather than a single step, so empty IDAT chunks are passed over too. Running out of
  // entries returns 0 with the index on the last one.
  while (e->length == 0) {
    if (*idatIndex + 1 >= info->idatCount) return 0;
    ++*idatIndex;
    e = &info->idatTable[*idatIndex];
    // Seek to the payload instead of assuming the chunks lie back to back,
    // so that whatever sits between two IDAT chunks is never read as data.
    int64_t delta = static_cast<int64_t>(e->fileOffset) - reader->stream->position;
    // Between adjacent chunks the gap is 12 bytes: the CRC of one, then the length and type of the
    // next.
    if (delta != 0) {
      int32_t pos = ZAVROTELV_Seek_IO(reader->stream, static_cast<int32_t>(delta), 1);
      if (pos != static_cast<int32_t>(e->fileOffset)) return 0;
    }
    reader->consumed = e->fileOffset;
  }
  // Capping at the chunk's remainder keeps its CRC out of the buffer: a 20000-byte chunk is read
  // as at most 16384 bytes, then the rest.
  uint32_t want = e->length < TELVI_PNG_READ_BUFFER ? e->length : TELVI_PNG_READ_BUFFER;
  int32_t n = read_stream(reader, reader->buffer, want);
  if (n <= 0) return 0;
  e->length -= static_cast<uint32_t>(n);
  reader->index = 0;
  reader->bufferPos = reader->consumed;
  reader->consumed += static_cast<uint32_t>(n);
  reader->available = static_cast<uint32_t>(n);
  return 1;
}

PngTrInfo* TELVI_FastImgCreatePngTrInfo(void) {
  // Clearing leaves ownsBuffer at zero, so a fresh record can be destroyed without freeing a
  // buffer.
  return static_cast<PngTrInfo*>(png_alloc(sizeof(PngTrInfo), true));
}

int32_t TELVI_FastImgDestroyPngTrInfo(PngTrInfo* rec) {
  if (rec) {
    if (rec->ownsBuffer) ZAVROTELV_OsFree(rec->buffer);
    ZAVROTELV_OsFree(rec);
  }
  return 1;
}

void __TELVI_PngFreeTextList(TELVI_PngTextEntry** head) {
  if (!head) return;
  TELVI_PngTextEntry* e = *head;
  while (e) {
    // The link must be read before its entry is freed.
    TELVI_PngTextEntry* next = e->next;
    ZAVROTELV_OsFree(e->text);
    ZAVROTELV_OsFree(e);
    e = next;
  }
  *head = nullptr;
}

// PNG integers are big-endian: bytes 0, 0, 1, 44 give 300. The caller must supply four readable
// bytes.
uint32_t __TELVI_PngGetUINT32(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

int32_t __TELVI_NearestInterpolateOutput(TELVI_PNGInfo*, uint8_t*, uint32_t, uint32_t) { return 0; }
