// Test helpers for the entropy decoders: EntropyDecoder and the scan walker.
#include <cstring>

#include "support/common_enc.h"
#include "support/entropy_util.h"

namespace pt {

namespace {

// Sets up the library's JPEG decoder state by hand so that entropy decoding can be tested one MCU
// at a time. The EntropyDecoder constructor finds the image size, creates the decoder and
// initializes it up to the first scan. make_planes then sizes the coefficient storage, and at or
// for_each_mcu point an MCU's blocks into it and set the position counters. next_scan moves on
// using the offsets collected by markers_after_scans. data_bit and entropy_end give positions in
// the compressed bytes to compare against.
int32_t ReadCb(void* ctx, void* dst, int32_t count) {
  EntropyDecoder::Source* s = static_cast<EntropyDecoder::Source*>(ctx);
  size_t left = s->bytes.size() - s->pos;
  size_t n = count < 0 ? 0 : static_cast<size_t>(count);
  // A maxRead of 0 sets no limit. A negative count has already been turned into 0.
  if (s->maxRead > 0 && n > static_cast<size_t>(s->maxRead)) n = static_cast<size_t>(s->maxRead);
  if (n > left) n = left;
  std::memcpy(dst, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<int32_t>(n);
}

int32_t SkipCb(void* ctx, void*, int32_t count) {
  EntropyDecoder::Source* s = static_cast<EntropyDecoder::Source*>(ctx);
  int64_t pos = static_cast<int64_t>(s->pos) + count;
  if (pos < 0) pos = 0;
  if (pos > static_cast<int64_t>(s->bytes.size())) pos = static_cast<int64_t>(s->bytes.size());
  int32_t moved = static_cast<int32_t>(pos - static_cast<int64_t>(s->pos));
  s->pos = static_cast<size_t>(pos);
  return moved;
}

int32_t ResetCb(void* ctx, void*, int32_t) {
  static_cast<EntropyDecoder::Source*>(ctx)->pos = 0;
  return 0;
}

// Reads two bytes, so the caller must make sure that i + 1 is inside the data.
int Be16(const Bytes& b, size_t i) { return (b[i] << 8) | b[i + 1]; }

}  // namespace

std::vector<size_t> markers_after_scans(const Bytes& b) {
  std::vector<size_t> out;
  // Starts after the two-byte start marker. The result has one entry per scan header: the offset
  // of the marker that ends that scan's data.
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return out;
    int m = b[i + 1];
    if (m == 0xD9) break;
    size_t len = static_cast<size_t>(Be16(b, i + 2));
    size_t j = i + 2 + len;
    if (m == 0xDA) {
      // Entropy-coded data up to the first marker other than RSTn.
      while (j + 1 < b.size()) {
        // FF 00 is a stuffed data byte and D0 to D7 are restarts, so neither ends the scan. In a
        // run of FF bytes the walk moves on to the last one. If no marker follows, j stops on the
        // final byte of the file.
        if (b[j] == 0xFF && b[j + 1] != 0 && b[j + 1] != 0xFF && !(b[j + 1] >= 0xD0 && b[j + 1] <= 0xD7))
          break;
        ++j;
      }
      out.push_back(j);
    }
    i = j;
  }
  return out;
}

size_t entropy_end(const Bytes& jpg) {
  std::vector<size_t> m = markers_after_scans(jpg);
  return m.empty() ? jpg.size() : m.back();
}

int64_t data_bit(const Bytes& jpg, int32_t pos, int32_t bytesLeft, int32_t bitsLeft) {
  size_t scanStart = 0;
  jpeg_segments(jpg, &scanStart);
  // The stream position minus the bytes still buffered is the first byte the decoder has not taken
  // up.
  const size_t end = static_cast<size_t>(pos - bytesLeft);
  int64_t data = 0;
  for (size_t i = scanStart; i < end && i < jpg.size();) {
    if (jpg[i] != 0xFF) {
      ++data;
      ++i;
    } else if (i + 1 < jpg.size() && jpg[i + 1] == 0) {
      ++data;
      i += 2;
    } else {
      // Restart markers count as no data and are stepped over whole; a fill FF is stepped over
      // alone so that the marker after it is recognised.
      i += i + 1 < jpg.size() && jpg[i + 1] == 0xFF ? 1 : 2;
    }
  }
  // Bits loaded but not yet used are taken off again: 10 data bytes with 5 bits left means bit 75.
  // Stuffing and markers are left out of the count.
  return 8 * data - bitsLeft;
}

EntropyDecoder::EntropyDecoder(const Bytes& jpg, int32_t maxRead, uint32_t options, int reqW, int reqH) {
  src.bytes = jpg;
  // Keeps a byte in the buffer, so an empty input still has a valid data pointer and a size of 1.
  if (src.bytes.empty()) src.bytes.push_back(0);
  scanHeaders_ = markers_after_scans(src.bytes);
  const int32_t size = static_cast<int32_t>(src.bytes.size());
  // Image size and components from the frame header, for the request.
  int w = 0, h = 0, comps = 3;
  // Steps from segment to segment by length until a frame header turns up. Without one the size
  // stays 0 by 0 and three components are assumed.
  for (size_t i = 2; i + 9 < src.bytes.size();) {
    if (src.bytes[i] != 0xFF) break;
    int m = src.bytes[i + 1];
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      h = Be16(src.bytes, i + 5);
      w = Be16(src.bytes, i + 7);
      comps = src.bytes[i + 9];
      break;
    }
    i += 2 + static_cast<size_t>(Be16(src.bytes, i + 2));
  }
  const TELV_ColorFormat fmt = comps == 1 ? TELV_COLOR_GRAY8 : TELV_COLOR_RGBA8888;
  if (maxRead > 0)
    d = ZAVROTELV_CreateDecInfoWithStream(&src, size, ReadCb, SkipCb, ResetCb, fmt, options);
  else
    d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, src.bytes.data(), size, fmt, options);
  if (!d) return;
  chunk_ = TELVJ_AllocateStreamBuffer(d->stream);
  reader_.stream = d->stream;
  reader_.streamSize = d->stream->size;
  reader_.buffer = chunk_;
  TELVJ_DecodeRequest req{};
  req.width = reqW ? reqW : w;
  req.height = reqH ? reqH : h;
  // Four bytes per pixel is enough for both formats chosen above, and a zero or negative size is
  // counted as 1.
  out_.assign(static_cast<size_t>(req.width > 0 ? req.width : 1) * (req.height > 0 ? req.height : 1) * 4, 0);
  req.output = out_.data();
  st = TELVJ_Initialize(d, &reader_, &req);
  // Set only after initialization, so this read limit does not apply to the header parsing above,
  // just to reads made from here on.
  src.maxRead = maxRead;
}

EntropyDecoder::~EntropyDecoder() {
  // Released in reverse order of creation. Each pointer is tested because the constructor can
  // return before all of them are set.
  if (st) {
    TELVJ_DeleteDecoderInfo(st);
    ZAVROTELV_OsFree(st);
  }
  if (chunk_) TELVJ_ReleaseStreamBuffer(nullptr, chunk_);
  if (d) {
    TELVJ_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
  }
}

void EntropyDecoder::make_planes(CoefPlanes* out) const {
  out->p.assign(st->componentCount, CoefPlanes::Plane());
  const int mcusX = (st->imageWidth + st->mcuWidth - 1) / st->mcuWidth;
  const int mcusY = (st->imageHeight + st->mcuHeight - 1) / st->mcuHeight;
  for (int ci = 0; ci < st->componentCount; ++ci) {
    const TELVJ_ComponentInfo& c = st->components[ci];
    CoefPlanes::Plane& p = out->p[ci];
    // Interleaved scans decode whole MCUs, past the image edge too, so planes are rounded up. A
    // width of 17 with 16-pixel MCUs has 2 MCUs; a component with hSampling 2 then needs 4 block
    // columns, not 3.
    p.w = st->componentCount > 1 ? mcusX * c.hSampling : c.widthInBlocks;
    p.h = st->componentCount > 1 ? mcusY * c.vSampling : c.heightInBlocks;
    if (p.w < c.widthInBlocks) p.w = c.widthInBlocks;
    if (p.h < c.heightInBlocks) p.h = c.heightInBlocks;
    p.c.assign(static_cast<size_t>(p.w) * p.h * 64, 0);
  }
}

void EntropyDecoder::at(CoefPlanes* planes, int row, int col, int16_t** blocks) {
  gather(planes, row, col, blocks);
  // Sets row and column only; mcuRowInImcu keeps its value, whereas for_each_mcu resets it for
  // every MCU.
  st->mcuRowCounter = row;
  st->mcuColumn = col;
}

void EntropyDecoder::gather(CoefPlanes* planes, int row, int col, int16_t** blocks) const {
  const bool progressive = st->markerState->frameKind == TELVJ_FRAME_PROGRESSIVE;
  for (int i = 0; i < TELVJ_MAX_MCU_BLOCKS; ++i) blocks[i] = nullptr;
  // A scan with one component has a single block per MCU, so row and col count blocks here,
  // whatever the sampling factors are.
  if (st->componentsInScan == 1) {
    const int ci = progressive ? st->scanComponentIndex : st->scanComponents[0]->componentIndex;
    blocks[0] = planes->p[ci].block(col, row);
    return;
  }
  int n = 0;
  for (int k = 0; k < st->componentsInScan; ++k) {
    const TELVJ_ComponentInfo* c = st->scanComponents[k];
    for (int by = 0; by < c->vSampling; ++by)
      for (int bx = 0; bx < c->hSampling; ++bx)
        blocks[n++] = planes->p[c->componentIndex].block(col * c->hSampling + bx, row * c->vSampling + by);
  }
}

int EntropyDecoder::for_each_mcu(CoefPlanes* planes, const std::function<int32_t(int16_t**, int, int)>& fn) {
  int failures = 0;
  for (int row = 0; row < st->mcuRowsInScan; ++row) {
    for (int col = 0; col < st->mcusPerRow; ++col) {
      int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
      gather(planes, row, col, blocks);
      st->mcuRowCounter = row;
      st->mcuColumn = col;
      st->mcuRowInImcu = 0;
      // A failing MCU is counted and the walk goes on, so the return value is the total of
      // failures in the scan.
      if (fn(blocks, row, col) == 0) ++failures;
    }
  }
  return failures;
}

bool EntropyDecoder::next_scan() {
  if (scanIndex_ >= scanHeaders_.size()) return false;
  // The index advances even if a later step fails, so a repeated call tries the following scan,
  // not the same one.
  const size_t at = scanHeaders_[scanIndex_++];
  if (at + 1 < src.bytes.size() && src.bytes[at + 1] == 0xD9) return false;
  if (ZAVROTELV_Seek_IO(st->stream, static_cast<int32_t>(at), 0) < 0) return false;
  // Bytes buffered before the seek belong to the old position, so the reader is emptied and the
  // pending marker cleared before parsing resumes.
  st->reader->buffer = st->chunkBuffer;
  st->reader->bytesLeft = 0;
  st->reader->readOffset = 0;
  st->unreadMarker = 0;
  uint32_t status = 0;
  if (TELVJ_ParseNextMarker(st, &status) != 0xDA || status != TELVJ_OK) return false;
  // Back to the entropy regime: buffer is the next unread byte.
  st->reader->buffer += st->reader->readOffset;
  st->reader->readOffset = 0;
  st->scanCount += 1;
  // Every scan numbers its restart markers from 0.
  st->markerState->nextRestartNum = 0;
  if (TELVJ_InitDecBeforeScan(st) != TELVJ_OK) return false;
  // Every scan starts with DC predictions of 0.
  for (int i = 0; i < 4; ++i) st->huffDecoder->lastDc[i] = 0;
  return true;
}

}  // namespace pt
