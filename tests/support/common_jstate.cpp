// Test helpers for the JPEG decoder state: ParsedJpeg and JpegHeader.
#include <cstring>

#include "support/jstate_util.h"

namespace pt {

// Connects test bytes to the decoder's stream interface and assembles JPEG headers field by field.
// ParsedJpeg opens its own copy of the bytes from memory or through three callbacks that share
// read_pos, then sets up a reader and can run the header parse. Its destructor releases whatever
// was reached. JpegHeader::build joins the segments made by its static helpers into a file whose
// fields may contradict each other.
static int32_t ReadCb(void* ctx, void* dst, int32_t count) {
  ParsedJpeg* p = static_cast<ParsedJpeg*>(ctx);
  size_t left = p->bytes.size() - p->read_pos;
  size_t n = count < 0 ? 0 : static_cast<size_t>(count);
  if (n > left) n = left;
  std::memcpy(dst, p->bytes.data() + p->read_pos, n);
  p->read_pos += n;
  return static_cast<int32_t>(n);
}

static int32_t SkipCb(void* ctx, void*, int32_t count) {
  ParsedJpeg* p = static_cast<ParsedJpeg*>(ctx);
  // The sum is 64-bit and clamped to the data, and the distance really moved is returned. At 10 of
  // 100 bytes, a skip of 200 returns 90. A negative count moves back.
  int64_t pos = static_cast<int64_t>(p->read_pos) + count;
  if (pos < 0) pos = 0;
  if (pos > static_cast<int64_t>(p->bytes.size())) pos = static_cast<int64_t>(p->bytes.size());
  int32_t moved = static_cast<int32_t>(pos - static_cast<int64_t>(p->read_pos));
  p->read_pos = static_cast<size_t>(pos);
  return moved;
}

static int32_t ResetCb(void* ctx, void*, int32_t) {
  static_cast<ParsedJpeg*>(ctx)->read_pos = 0;
  return 0;
}

ParsedJpeg::ParsedJpeg(const Bytes& jpg, uint32_t options, int32_t kind, TELV_ColorFormat format,
                       bool parse)
    : bytes(jpg) {
  // One zero byte stands in for empty input, so the decoder gets a real pointer and a size of 1.
  if (bytes.empty()) bytes.push_back(0);
  // The callbacks receive this object as their context, so it must stay at its address as long as
  // d_ is in use.
  if (kind == TELV_STREAM_CALLBACK)
    d_ = ZAVROTELV_CreateDecInfoWithStream(this, static_cast<int32_t>(bytes.size()), ReadCb, SkipCb,
                                           ResetCb, format, options);
  else
    d_ = ZAVROTELV_CreateDecInfo(kind, bytes.data(), static_cast<int32_t>(bytes.size()), format,
                                 options);
  if (!d_) return;
  chunk_ = TELVJ_AllocateStreamBuffer(d_->stream);
  reader_.stream = d_->stream;
  reader_.bytesLoaded = 0;
  reader_.streamSize = d_->stream->size;
  reader_.readOffset = 0;
  reader_.bytesLeft = 0;
  reader_.buffer = chunk_;
  // With parse false the stream and reader are ready but no header has been read, and a test can
  // make that call itself.
  if (parse && chunk_) state_ = TELVJ_PreInitialize(d_, &reader_);
}

ParsedJpeg::~ParsedJpeg() {
  // Teardown runs against the order of construction: the parser state goes first, while the buffer
  // and d_ it was built from still exist.
  if (state_) {
    TELVJ_DeleteDecoderInfo(state_);
    ZAVROTELV_OsFree(state_);
  }
  if (chunk_) TELVJ_ReleaseStreamBuffer(nullptr, chunk_);
  if (d_) {
    // A stream turned into owned memory holds a block of the parser's.
    TELVJ_DestroyJpegInfo(d_);
    ZAVROTELV_DestroyDecInfo(d_);
  }
}

Bytes JpegHeader::segment(int marker, const Bytes& payload) {
  Bytes s{0xFF, static_cast<uint8_t>(marker)};
  size_t len = payload.size() + 2;
  s.push_back(static_cast<uint8_t>(len >> 8));
  s.push_back(static_cast<uint8_t>(len));
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

Bytes JpegHeader::dqt(int number, bool wide, int base) {
  // The high four bits give the precision and the low four the table number. Base 1 yields the
  // values 1 to 64, and narrow tables keep only the low byte of each.
  Bytes p{static_cast<uint8_t>((wide ? 0x10 : 0) | number)};
  for (int k = 0; k < 64; ++k) {
    int v = base + k;
    if (wide) p.push_back(static_cast<uint8_t>(v >> 8));
    p.push_back(static_cast<uint8_t>(v));
  }
  return p;
}

Bytes JpegHeader::dht(int cls, int number, int n1, int n2) {
  Bytes p{static_cast<uint8_t>((cls << 4) | number)};
  p.push_back(static_cast<uint8_t>(n1));
  p.push_back(static_cast<uint8_t>(n2));
  // Only code lengths 1 and 2 are used. dht(0, 0, 0, 3) gives three two-bit codes, for the symbols
  // 0, 1 and 2.
  for (int i = 2; i < 16; ++i) p.push_back(0);
  for (int i = 0; i < n1 + n2; ++i) p.push_back(static_cast<uint8_t>(i));
  return p;
}

Bytes JpegHeader::build() const {
  Bytes out{0xFF, 0xD8};
  auto add = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  if (app0) add(segment(0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  if (adobe_transform >= 0)
    add(segment(0xEE, Bytes{'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0,
                            static_cast<uint8_t>(adobe_transform)}));
  add(segment(0xDB, dqt(0, false, 1)));
  add(segment(0xDB, dqt(1, false, 2)));
  // This local hides the member of the same name, which holds the marker, so the call below needs
  // this->sof. Height comes before width in the frame header.
  Bytes sof{static_cast<uint8_t>(precision), static_cast<uint8_t>(height >> 8),
            static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(width), static_cast<uint8_t>(comps.size())};
  for (const Comp& c : comps) {
    sof.push_back(static_cast<uint8_t>(c.id));
    sof.push_back(static_cast<uint8_t>((c.h << 4) | c.v));
    sof.push_back(static_cast<uint8_t>(c.tq));
  }
  add(segment(this->sof, sof));
  add(segment(0xC4, dht(0, 0, 0, 3)));
  add(segment(0xC4, dht(1, 0, 0, 3)));
  add(segment(0xC4, dht(0, 1, 0, 3)));
  add(segment(0xC4, dht(1, 1, 0, 3)));
  // An interval of 0 still writes a DRI segment; only a negative value leaves it out.
  if (restart >= 0)
    add(segment(0xDD, Bytes{static_cast<uint8_t>(restart >> 8), static_cast<uint8_t>(restart)}));
  // These bytes go in as they are, so they must bring their own markers and lengths.
  add(extra_before_sos);
  // A negative scan_count names all components. With three components and scan_count 4, the count
  // byte says 4 but only three pairs follow.
  const size_t named = scan_count < 0 ? comps.size() : static_cast<size_t>(scan_count);
  Bytes sos{static_cast<uint8_t>(named)};
  for (size_t i = 0; i < named && i < comps.size(); ++i) {
    sos.push_back(static_cast<uint8_t>(comps[i].id));
    sos.push_back(static_cast<uint8_t>((comps[i].td << 4) | comps[i].ta));
  }
  sos.push_back(static_cast<uint8_t>(ss));
  sos.push_back(static_cast<uint8_t>(se));
  sos.push_back(static_cast<uint8_t>((ah << 4) | al));
  add(segment(0xDA, sos));
  // Entropy data is copied without byte stuffing; a 0xFF in it must already be escaped if it is
  // meant as data.
  add(entropy);
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace pt
