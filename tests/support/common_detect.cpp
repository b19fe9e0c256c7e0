// Hand-built image headers and a parse runner over memory or callback
// streams, shared by the detection tests.
#include "support/detect_fixtures.h"

#include <cstring>

#include "pelm_decinfo.h"
#include "pelm_parser.h"

namespace pt {

namespace {

// Assembles small GIF, BMP, PNG and JPEG byte strings by hand and runs the library's parser over
// them. The little-endian writers serve GIF and BMP, the big-endian ones PNG and JPEG, and cat
// joins separately built JPEG parts into one stream. parse_bytes feeds the result to the parser
// either straight from memory or through callbacks that return short reads, then copies type,
// error, size and delay sum out before the decoder goes away.
void put_le16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void put_le32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_be16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void put_be32(Bytes* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Read position over bytes owned by the caller of parse_bytes. The callbacks keep pos between 0
// and the data size. turn is not rewound by a reset, so read sizes go on varying.
struct CallbackSource {
  const Bytes* data;
  size_t pos;
  int chunk;
  uint32_t turn;
};

int32_t cb_read(void* ctx, void* dst, int32_t count) {
  CallbackSource* s = static_cast<CallbackSource*>(ctx);
  size_t left = s->data->size() - s->pos;
  // Short reads of varying size, as a network or pipe source gives.
  size_t want = 1 + (s->turn++ * 7919u) % static_cast<uint32_t>(s->chunk);
  // want starts between 1 and chunk; with chunk 4 the first reads ask for 1, 4, 3 and 2 bytes.
  // After both limits it is 0 only when count is 0 or the data has ended.
  if (want > static_cast<size_t>(count)) want = static_cast<size_t>(count);
  if (want > left) want = left;
  std::memcpy(dst, s->data->data() + s->pos, want);
  s->pos += want;
  return static_cast<int32_t>(want);
}

int32_t cb_skip(void* ctx, void*, int32_t count) {
  CallbackSource* s = static_cast<CallbackSource*>(ctx);
  int64_t p = static_cast<int64_t>(s->pos) + count;
  if (p < 0) p = 0;
  // A skip past either end stops there, and the return value is the distance really moved,
  // negative when going back.
  if (p > static_cast<int64_t>(s->data->size())) p = static_cast<int64_t>(s->data->size());
  int32_t moved = static_cast<int32_t>(p - static_cast<int64_t>(s->pos));
  s->pos = static_cast<size_t>(p);
  return moved;
}

int32_t cb_reset(void* ctx, void*, int32_t) {
  static_cast<CallbackSource*>(ctx)->pos = 0;
  return 0;
}

}  // namespace

// A negative gct or lct means no colour table. Frames beyond the length of delays get no graphic
// control extension, so files with delays on only some frames can be made.
Bytes gif_bytes(int w, int h, int frames, const std::vector<int>& delays, const Bytes& extra, bool trailer,
                int gct, int lct) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put_le16(&b, static_cast<uint32_t>(w));
  put_le16(&b, static_cast<uint32_t>(h));
  b.push_back(gct >= 0 ? static_cast<uint8_t>(0x80 | (gct & 7)) : 0);
  b.push_back(0);  // background
  b.push_back(0);  // aspect
  // A size code n stands for 2^(n+1) entries of 3 bytes, so gct 2 adds 3 << 3 = 24 bytes.
  if (gct >= 0) b.insert(b.end(), static_cast<size_t>(3) << ((gct & 7) + 1), 0x2C);  // ',' bytes on purpose
  b.insert(b.end(), extra.begin(), extra.end());
  for (int f = 0; f < frames; ++f) {
    if (f < static_cast<int>(delays.size())) {
      // The extension's 4-byte body is flags 0, the delay in two bytes and a transparent index 0;
      // the last 0 pushed is the block terminator.
      Bytes gce = {'!', 0xF9, 4, 0};
      put_le16(&gce, static_cast<uint32_t>(delays[f]));
      gce.push_back(0);
      gce.push_back(0);
      b.insert(b.end(), gce.begin(), gce.end());
    }
    b.push_back(',');
    put_le16(&b, 0);
    put_le16(&b, 0);
    put_le16(&b, static_cast<uint32_t>(w));
    put_le16(&b, static_cast<uint32_t>(h));
    b.push_back(lct >= 0 ? static_cast<uint8_t>(0x80 | (lct & 7)) : 0);
    if (lct >= 0) b.insert(b.end(), static_cast<size_t>(3) << ((lct & 7) + 1), 0x3B);  // ';' bytes
    b.push_back(2);  // LZW minimum code size
    // Data sub-blocks whose bytes look like introducers.
    b.push_back(4);
    b.push_back(',');
    b.push_back(';');
    b.push_back('!');
    b.push_back(0x2C);
    b.push_back(1);
    b.push_back(';');
    // The zero length ends the sub-blocks of 4 and 1 bytes. A parser has to step by these lengths;
    // one that searched for ',' or ';' would see frames or an end that are not there.
    b.push_back(0);
  }
  if (trailer) b.push_back(';');
  return b;
}

Bytes bmp_bytes(uint8_t headerSize, int32_t w, int32_t h, size_t total) {
  Bytes b = {'B', 'M'};
  put_le32(&b, static_cast<uint32_t>(total));
  put_le32(&b, 0);
  // The pixel offset is 54 for each header size, including 12.
  put_le32(&b, 54);
  put_le32(&b, headerSize);
  if (headerSize == 12) {
    put_le16(&b, static_cast<uint32_t>(w));
    put_le16(&b, static_cast<uint32_t>(h));
    put_le16(&b, 1);
    put_le16(&b, 24);
  } else {
    put_le32(&b, static_cast<uint32_t>(w));
    put_le32(&b, static_cast<uint32_t>(h));
    put_le16(&b, 1);
    put_le16(&b, 24);
  }
  // The buffer only grows. The long header form writes 30 bytes itself and relies on this padding
  // for the rest, so a small total gives a header cut short while the size field still says total.
  if (b.size() < total) b.resize(total, 0);
  return b;
}

// type and len are written as given, so a wrong first chunk can be made, but the 13 body bytes
// follow whatever len says. type must have four readable characters.
Bytes png_bytes(uint32_t w, uint32_t h, uint8_t interlace, const char* type, uint32_t len) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  put_be32(&b, len);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(type[i]));
  put_be32(&b, w);
  put_be32(&b, h);
  b.push_back(8);  // depth
  b.push_back(2);  // colour type
  b.push_back(0);
  b.push_back(0);
  b.push_back(interlace);
  put_be32(&b, 0);  // CRC (not checked by the size reader)
  return b;
}

Bytes jpeg_soi() { return Bytes{0xFF, 0xD8}; }

Bytes jpeg_segment(uint8_t marker, const Bytes& payload) {
  Bytes b = {0xFF, marker};
  // The length field counts its own two bytes but not the marker: a 6-byte payload is stored as 8.
  // Payloads over 65533 bytes do not fit.
  put_be16(&b, static_cast<uint32_t>(payload.size() + 2));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes jpeg_sof(uint8_t marker, int precision, int w, int h, const std::vector<SofComp>& comps,
               int lengthAdjust) {
  Bytes b = {0xFF, marker};
  // Three components give 8 + 9 = 17. lengthAdjust alters only this field, not the bytes that
  // follow, which yields a frame header whose length disagrees with its contents.
  put_be16(&b, static_cast<uint32_t>(8 + 3 * comps.size() + lengthAdjust));
  b.push_back(static_cast<uint8_t>(precision));
  put_be16(&b, static_cast<uint32_t>(h));
  put_be16(&b, static_cast<uint32_t>(w));
  b.push_back(static_cast<uint8_t>(comps.size()));
  for (const SofComp& c : comps) {
    b.push_back(c.id);
    // Both sampling factors share a byte, horizontal in the high nibble: 2 by 1 becomes 0x21.
    b.push_back(static_cast<uint8_t>((c.h << 4) | c.v));
    b.push_back(c.tq);
  }
  return b;
}

Bytes jpeg_sos_eoi() {
  // A scan header for one component covering coefficients 0 to 63, followed by two bytes of
  // entropy-coded data and the end marker.
  Bytes b = jpeg_segment(0xDA, Bytes{1, 1, 0, 0, 63, 0});
  b.push_back(0x12);
  b.push_back(0x34);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ParseResult parse_bytes(const Bytes& data, int chunk, bool withInfo) {
  ParseResult r;
  // The stream keeps a pointer to this local, so src must outlive d. A nonzero chunk selects the
  // callback route, which also keeps the remainder in cb_read from dividing by zero.
  CallbackSource src{&data, 0, chunk, 0};
  TELV_DecInfo* d;
  if (chunk == 0) {
    d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data.data()),
                                static_cast<int32_t>(data.size()), TELV_COLOR_RGB888, 0);
  } else {
    d = ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(data.size()), cb_read, cb_skip, cb_reset,
                                          TELV_COLOR_RGB888, 0);
  }
  if (!d) {
    r.error = -1;
    return r;
  }
  r.type = ZAVROTELV_Parser(d, withInfo ? &r.info : nullptr);
  // The global error is read right after the parse, before another library call is made, and the
  // fields of d are copied before it is destroyed.
  r.error = gZAVROTELV_Error;
  r.imageWidth = d->imageWidth;
  r.imageHeight = d->imageHeight;
  r.gifDelaySum = d->gifDelaySum;
  ZAVROTELV_DestroyDecInfo(d);
  return r;
}

}  // namespace pt
