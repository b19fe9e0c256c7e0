// jpegenc/markers.cpp — the segments written before the entropy-coded data:
// SOI, JFIF APP0, replayed APPn segments, Adobe APP14, comments, SOF, DQT,
// DHT, DRI and SOS, and the order in which a sequential header holds them.
#include <string.h>

#include "jpegenc/enc_alloc.h"
#include "jpegenc/exif_writer.h"
#include "jpegenc/jpegenc.h"
#include "pelm_os.h"
#include "pelm_pelmenc.h"

namespace {

// Each writer lays out its segment's bytes, high byte first as JPEG requires, and passes them to
// the current destination, returning 1 on success or when there is nothing to write and 0 on
// failure. The header maker chains these calls and stops at the first 0, so bytes already put stay
// in the destination. Application segments come from one of three sources, tried in order: the
// attached configuration, the segment store, then built-in defaults. Quantisation and Huffman
// tables carry a written mark, so a table already sent is passed over. With a configuration
// attached, the table and scan positions are recorded in it on the way.
int32_t put(JpegEncInfo* ctx, const uint8_t* data, uint32_t n) { return enc_dest_put(ctx, data, n); }

// The length counts its own two bytes but not the two marker bytes before it. A length of 31 goes
// out as 0x00 0x1F.
int32_t put_marker_len(JpegEncInfo* ctx, uint8_t marker, uint32_t length) {
  const uint8_t b[4] = {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  return put(ctx, b, 4);
}

// The fixed comment that goes with the Adobe APP14 (36 text bytes).
const char kAdobeCommentText[] = "File written by Adobe Photoshop\xA8 5.0";

// The length 0x0E covers everything after the marker: 2 length bytes, 5 letters, 6 fixed bytes and
// the transform. Decoders read the transform to learn the colour coding: 0 for none, 1 for YCbCr,
// 2 for YCCK.
int32_t write_app14(JpegEncInfo* ctx, uint8_t transform) {
  const uint8_t b[16] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x01, 0x00, 0, 0, 0, 0, transform};
  return put(ctx, b, 16);
}

// These formats force the comment and Adobe pair, overriding a stored APP14 and the configured
// Adobe choice.
bool rgb_like(uint32_t planeFormat) { return planeFormat == 1 || planeFormat == 20 || planeFormat == 21; }

// Clamps the stored count to what the slot's array can hold, so a loop over the result stays in
// bounds. A missing store or a negative count gives 0, which callers also use as "slot empty".
int32_t slot_count(const AppSegmentStore* store, int32_t n) {
  if (!store) return 0;
  const int32_t count = store->slots[n].segmentCount;
  if (count <= 0) return 0;
  return count > TELV_APP_SEGMENTS_PER_SLOT ? TELV_APP_SEGMENTS_PER_SLOT : count;
}

// The same clamp for a configuration slot, but cfg must not be null here.
int32_t pelm_slot_count(const PelmEncConfig* cfg, int32_t n) {
  const int32_t count = cfg->appSegments[n].segmentCount;
  if (count <= 0) return 0;
  return count > TELV_APP_SEGMENTS_PER_SLOT ? TELV_APP_SEGMENTS_PER_SLOT : count;
}

// The slot walk of the PelmJPEG variant: the configuration's slots (the
// RawInfo's store where a slot of the configuration is empty), its JFIF and
// Adobe choices, then the comment by which the library knows its own files.
int32_t write_pelm_app_segments(JpegEncInfo* ctx) {
  const PelmEncConfig* cfg = ctx->pelmConfig;
  const AppSegmentStore* s = ctx->appStore;
  EncDestination* d = ctx->dest;
  for (int32_t n = 0; n < 16; n++) {
    int32_t ok = 1;
    // Either source counts, because the APPn writer falls back to the store itself. The generated
    // JFIF segment is used only when neither has an APP0, so the two never both appear.
    const bool stored = pelm_slot_count(cfg, n) || slot_count(s, n);
    if (n == 0) {
      if (stored) ok = __zel_jpeg_enc_write_appn_marker(ctx, 0);
      else if (cfg->writeJfif == 1) ok = __zel_jpeg_enc_write_app0_marker(ctx);
    } else if (n == 14) {
      // The colour format is tested first. After that, type 1 writes no APP14 at all, type 2
      // writes the fixed one with transform 0, and other values replay whatever slot 14 holds.
      if (rgb_like(ctx->planeFormat)) {
        ok = __zel_jpeg_enc_write_com_marker(ctx) && __zel_jpeg_enc_write_app14_marker(ctx);
      } else if (cfg->app14Type == 1) {
      } else if (cfg->app14Type == 2) {
        ok = __zel_jpeg_enc_write_com_marker(ctx) && __zel_jpeg_enc_write_app14_marker_II(ctx);
      } else {
        ok = __zel_jpeg_enc_write_appn_marker(ctx, 14);
      }
    } else {
      ok = __zel_jpeg_enc_write_appn_marker(ctx, n);
    }
    // The flush runs after every slot, including those that wrote nothing, and its failure ends
    // the header just as a failed write does.
    if (!ok || !__zel_jpeg_enc_flush_buffer(ctx, d)) return 0;
  }
  return __zel_jpeg_enc_write_comments(ctx) && __zel_jpeg_enc_flush_buffer(ctx, d);
}

}  // namespace

int32_t __zel_jpeg_enc_write_soi(JpegEncInfo* ctx) {
  static const uint8_t kSoi[2] = {0xFF, 0xD8};
  return put(ctx, kSoi, 2);
}

// The length 0x10 covers the 16 bytes after the marker: the identifier, version 1.1, density units
// 0 with a 1 by 1 aspect ratio, and a 0 by 0 thumbnail.
int32_t __zel_jpeg_enc_write_app0_marker(JpegEncInfo* ctx) {
  static const uint8_t kJfif[18] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                    0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  return put(ctx, kJfif, 18);
}

int32_t __zel_jpeg_enc_write_appn_marker(JpegEncInfo* ctx, int32_t n) {
  // A PelmJPEG configuration's slot comes first, with its own patch fields.
  const AppSegmentStore* store = ctx->appStore;
  // The store supplies the defaults. When the configuration has this slot, it replaces the
  // segments and all four patch values together, so one source's patch is never applied to the
  // other's segment.
  const AppSegmentSlot* slot = store && slot_count(store, n) ? &store->slots[n] : nullptr;
  uint32_t patch = store ? store->patchApp1 : 0, patchOffset = store ? store->patchOffset : 0;
  uint32_t patchLength = store ? store->patchLength : 0, littleEndian = store ? store->littleEndian : 0;
  const PelmEncConfig* cfg = ctx->pelmConfig;
  if (cfg && pelm_slot_count(cfg, n)) {
    slot = &cfg->appSegments[n];
    patch = cfg->app1PatchEnable;
    patchOffset = cfg->app1PatchOffset;
    patchLength = cfg->app1PatchLength;
    littleEndian = cfg->app1ByteOrder;
  }
  if (!slot) return 1;
  int32_t count = slot->segmentCount;
  if (count > TELV_APP_SEGMENTS_PER_SLOT) count = TELV_APP_SEGMENTS_PER_SLOT;
  for (int32_t i = 0; i < count; i++) {
    // Only the two marker bytes are written ahead of the data, so the data must start with its own
    // length field, and seg->length includes those two bytes. That is why 2 is the smallest length
    // accepted.
    const AppSegmentEntry* seg = &slot->segments[i];
    // A segment that cannot stand in a JPEG stream is not written.
    if (!seg->data || seg->length < 2 || seg->length > 65535) continue;
    const uint32_t len = static_cast<uint32_t>(seg->length);
    const uint8_t marker[2] = {0xFF, static_cast<uint8_t>(0xE0 + n)};
    if (!put(ctx, marker, 2)) return 0;
    // The orientation patch goes into the bytes written, not the caller's
    // segment, and only when it lies inside the segment.
    uint32_t at = 0xFFFFFFFFu;
    // The length match picks out the APP1 segment the patch was made for. The patched value is 16
    // bits wide and the byte set to 1 is its low one: at offset 20 that is byte 20 in
    // little-endian data and byte 21 otherwise. The 64-bit sum keeps a huge offset from wrapping
    // back into range.
    if (n == 1 && patch && len == patchLength) {
      const uint64_t pos = static_cast<uint64_t>(patchOffset) + (littleEndian == 1 ? 0 : 1);
      if (pos < len) at = static_cast<uint32_t>(pos);
    }
    if (at == 0xFFFFFFFFu) {
      if (!put(ctx, seg->data, len)) return 0;
    } else {
      const uint8_t one = 1;
      // Three pieces keep the total length unchanged: with len 100 and at 21 they are 21, 1 and 78
      // bytes. The last piece is empty when the patch falls on the final byte.
      if (!put(ctx, seg->data, at) || !put(ctx, &one, 1) || !put(ctx, seg->data + at + 1, len - at - 1)) return 0;
    }
  }
  return 1;
}

// The transform follows the plane format: 0 for 1 and 20, 2 for 21, and 1 for the rest.
int32_t __zel_jpeg_enc_write_app14_marker(JpegEncInfo* ctx) {
  uint8_t transform = 1;
  if (ctx->planeFormat == 1 || ctx->planeFormat == 20) transform = 0;
  else if (ctx->planeFormat == 21) transform = 2;
  return write_app14(ctx, transform);
}

int32_t __zel_jpeg_enc_write_app14_marker_II(JpegEncInfo* ctx) { return write_app14(ctx, 0); }

// The length 0x26 is 38, the 36 text bytes plus the length field. The string's terminating zero is
// not written.
int32_t __zel_jpeg_enc_write_com_marker(JpegEncInfo* ctx) {
  uint8_t b[40] = {0xFF, 0xFE, 0x00, 0x26};
  memcpy(b + 4, kAdobeCommentText, 36);
  return put(ctx, b, 40);
}

// Here the terminating zero is part of the comment: 29 characters, the zero and the 2 length bytes
// give 0x20.
int32_t __zel_jpeg_enc_write_comments(JpegEncInfo* ctx) {
  static const char kText[] = "processed by PelmJPEG  1.5.0n";  // 29 characters
  uint8_t b[34] = {0xFF, 0xFE, 0x00, 0x20};
  memcpy(b + 4, kText, 29);
  b[33] = 0;
  return put(ctx, b, 34);
}

void __zel_jpeg_enc_write_app2_marker(JpegEncInfo* /*ctx*/) {}

// No record means nothing to write, which is a success. Work is done on a copy, so dropping the
// thumbnail leaves the caller's record as it was.
int32_t __zel_jpeg_enc_write_app1_marker(JpegEncInfo* ctx) {
  const ExifWriteRecord* rec = static_cast<const ExifWriteRecord*>(ctx->exifRecord);
  if (!rec) return 1;
  // The segment's 16-bit length must not wrap: a body too large keeps its
  // IFD0 and drops the thumbnail; one too large even then is an error.
  ExifWriteRecord r = *rec;
  if (r.thumbData && enc_exif_body_size(&r, true) > kExifMaxBody) r.thumbData = nullptr;
  const uint64_t size = enc_exif_body_size(&r, true);
  if (size > kExifMaxBody) return 0;
  // The extra 10 bytes hold the marker, the length and the Exif identifier, letting the whole
  // segment go out in one put.
  uint8_t* seg = static_cast<uint8_t*>(enc_os_malloc(static_cast<size_t>(size) + 10));
  if (!seg) return zel_SetError(3), 0;
  const uint32_t body = __zel_CreateExif(seg + 10, &r);
  // The 8 covers the length field and the 6 identifier bytes, so a body of 100 gives a length of
  // 108 and 110 bytes written.
  const uint32_t len = body + 8;
  const uint8_t head[10] = {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF),
                            'E', 'x', 'i', 'f', 0, 0};
  memcpy(seg, head, 10);
  const int32_t ok = put(ctx, seg, body + 10);
  ZAVROTELV_OsFree(seg);
  return ok;
}

// A table has 65 entries: 64 steps and, at index 64, the written mark. A missing or already
// written table is a success, so callers can try all indices.
int32_t __zel_jpeg_enc_write_dqt_marker(JpegEncInfo* ctx, int32_t t) {
  uint8_t* q = ctx->quantTables[t];
  if (!q || q[64]) return 1;
  uint8_t b[69] = {0xFF, 0xDB, 0x00, 0x43, static_cast<uint8_t>(t)};
  // DQT stores its values in zigzag order, so naturalOrder maps each zigzag position to its place
  // in the table.
  for (int k = 0; k < 64; k++) b[5 + k] = q[ctx->naturalOrder[k]];
  q[64] = 1;
  return put(ctx, b, 69);
}

// bits[l] is the number of codes of length l, with index 0 unused. Their sum is the number of
// symbols, and 19 adds the length field, the class byte and the 16 counts: 12 symbols give 31.
int32_t __zel_jpeg_enc_write_dht_marker(JpegEncInfo* ctx, int32_t t, int32_t isAc) {
  EncHuffSpec* h = isAc ? ctx->acHuffSpecs[t] : ctx->dcHuffSpecs[t];
  if (!h || h->written) return 1;
  uint32_t count = 0;
  for (int l = 1; l <= 16; l++) count += h->bits[l];
  if (count > 256) return 0;
  if (!put_marker_len(ctx, 0xC4, 19 + count)) return 0;
  // The high half is the class and the low half the table number, so AC table 1 becomes 0x11.
  const uint8_t cls = static_cast<uint8_t>((isAc ? 0x10 : 0x00) + t);
  if (!put(ctx, &cls, 1) || !put(ctx, h->bits + 1, 16) || !put(ctx, h->values, count)) return 0;
  h->written = 1;
  return 1;
}

// The local array has room for four components, so numComponents must not exceed 4. Three
// components give a length of 17 and 19 bytes in all.
int32_t __zel_jpeg_enc_write_sof_marker(JpegEncInfo* ctx, uint8_t marker) {
  const uint32_t n = ctx->numComponents;
  uint8_t b[10 + 3 * 4];
  b[0] = 0xFF;
  b[1] = marker;
  b[2] = 0;
  b[3] = static_cast<uint8_t>(8 + 3 * n);
  b[4] = 8;
  b[5] = static_cast<uint8_t>(ctx->imageHeight >> 8);
  b[6] = static_cast<uint8_t>(ctx->imageHeight & 0xFF);
  b[7] = static_cast<uint8_t>(ctx->imageWidth >> 8);
  b[8] = static_cast<uint8_t>(ctx->imageWidth & 0xFF);
  b[9] = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; i++) {
    const EncComponentInfo* c = &ctx->compInfo[i];
    b[10 + 3 * i] = c->componentId;
    // Horizontal sampling sits in the high half: 2 by 2 is 0x22.
    b[11 + 3 * i] = static_cast<uint8_t>(c->hSamp * 16 + c->vSamp);
    b[12 + 3 * i] = c->quantTblNo;
  }
  return put(ctx, b, 10 + 3 * n);
}

int32_t __zel_jpeg_enc_write_dri_marker(JpegEncInfo* ctx, uint32_t interval) {
  const uint8_t b[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<uint8_t>(interval >> 8),
                        static_cast<uint8_t>(interval & 0xFF)};
  return put(ctx, b, 6);
}

// A sequential scan always covers coefficients 0 to 63 with no successive approximation; the
// context's scan fields count only in progressive mode. At most four components fit the local
// array.
int32_t __zel_jpeg_enc_write_sos_marker(JpegEncInfo* ctx) {
  const uint32_t n = ctx->compsInScan;
  const bool prog = ctx->progressiveMode != 0;
  const uint32_t ss = prog ? static_cast<uint32_t>(ctx->scanSs) : 0;
  const uint32_t se = prog ? static_cast<uint32_t>(ctx->scanSe) : 63;
  const uint32_t ah = prog ? static_cast<uint32_t>(ctx->scanAh) : 0;
  const uint32_t al = prog ? static_cast<uint32_t>(ctx->scanAl) : 0;
  uint8_t b[6 + 2 * 4 + 3];
  b[0] = 0xFF;
  b[1] = 0xDA;
  b[2] = 0;
  b[3] = static_cast<uint8_t>(2 * (n + 3));
  b[4] = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; i++) {
    const EncComponentInfo* c = ctx->curCompInfo[i];
    b[5 + 2 * i] = c->componentId;
    // An AC scan names its AC table alone; a DC scan its DC table, except
    // a DC refinement, which uses none.
    uint32_t tb;
    if (ss != 0) tb = c->acTblNo;
    else tb = (ah == 0 ? c->dcTblNo * 16u : 0u) + (prog ? 0u : c->acTblNo);
    b[6 + 2 * i] = static_cast<uint8_t>(tb);
  }
  b[5 + 2 * n] = static_cast<uint8_t>(ss);
  b[6 + 2 * n] = static_cast<uint8_t>(se);
  b[7 + 2 * n] = static_cast<uint8_t>(ah * 16 + al);
  return put(ctx, b, 8 + 2 * n);
}

// The Exif record is used only when neither a configuration nor a store is attached; otherwise
// APP1 comes from their slots.
int32_t enc_write_app_segments(JpegEncInfo* ctx) {
  EncDestination* d = ctx->dest;
  if (!__zel_jpeg_enc_write_soi(ctx)) return 0;
  if (ctx->pelmConfig) return write_pelm_app_segments(ctx);
  if (ctx->appStore) {
    const AppSegmentStore* s = ctx->appStore;
    for (int32_t n = 0; n < 16; n++) {
      int32_t ok = 1;
      if (n == 0) {
        if (slot_count(s, 0)) ok = __zel_jpeg_enc_write_appn_marker(ctx, 0);
        else if (s->writeJfifApp0 == 1) ok = __zel_jpeg_enc_write_app0_marker(ctx);
      } else if (n == 2) {
        // A stored APP2 is left out for these formats, whereas the configuration's walk replays it
        // for every format.
        if (!rgb_like(ctx->planeFormat)) ok = __zel_jpeg_enc_write_appn_marker(ctx, 2);
      } else if (n == 14) {
        if (rgb_like(ctx->planeFormat)) {
          ok = __zel_jpeg_enc_write_com_marker(ctx) && __zel_jpeg_enc_write_app14_marker(ctx);
        } else if (s->adobeType == 1) {
        } else if (s->adobeType == 2) {
          ok = __zel_jpeg_enc_write_com_marker(ctx) && __zel_jpeg_enc_write_app14_marker_II(ctx);
        } else {
          ok = __zel_jpeg_enc_write_appn_marker(ctx, 14);
        }
      } else {
        ok = __zel_jpeg_enc_write_appn_marker(ctx, n);
      }
      if (!ok || !__zel_jpeg_enc_flush_buffer(ctx, d)) return 0;
    }
  } else {
    // Format 1 gets no JFIF segment, while 20 and 21 get both JFIF and the Adobe pair.
    if (ctx->planeFormat != 1 && !__zel_jpeg_enc_write_app0_marker(ctx)) return 0;
    if (!__zel_jpeg_enc_write_app1_marker(ctx)) return 0;
    if (rgb_like(ctx->planeFormat) &&
        !(__zel_jpeg_enc_write_com_marker(ctx) && __zel_jpeg_enc_write_app14_marker(ctx)))
      return 0;
  }
  return 1;
}

int32_t __zel_jpeg_enc_make_header(JpegEncInfo* ctx) {
  if (!enc_write_app_segments(ctx)) return 0;

  if (!__zel_jpeg_enc_write_sof_marker(ctx, 0xC0)) return 0;
  PelmEncConfig* cfg = ctx->pelmConfig;
  EncDestination* d = ctx->dest;
  // Positions are taken from d->used before and after each group, so the length spans all table
  // segments written between them, markers included.
  if (cfg) cfg->hdrDqtOffset = d->used;
  if (ctx->numComponents == 1) {
    if (!__zel_jpeg_enc_write_dqt_marker(ctx, ctx->compInfo[0].quantTblNo)) return 0;
  } else if (ctx->hasCustomParams) {
    // The loop stops at 4 whatever the custom count says, matching the four table slots the
    // default branch tries.
    for (uint32_t t = 0; t < ctx->customParams->numQuantTables && t < 4; t++)
      if (!__zel_jpeg_enc_write_dqt_marker(ctx, static_cast<int32_t>(t))) return 0;
  } else {
    for (int32_t t = 0; t < 4; t++)
      if (!__zel_jpeg_enc_write_dqt_marker(ctx, t)) return 0;
  }
  if (cfg) {
    cfg->hdrDqtLength = d->used - cfg->hdrDqtOffset;
    cfg->hdrDhtOffset = d->used;
  }
  // A single component needs only the first DC and AC pair; otherwise the second pair is sent too,
  // if present.
  const int32_t tables = ctx->numComponents == 1 ? 1 : 2;
  for (int32_t t = 0; t < tables; t++)
    if (!__zel_jpeg_enc_write_dht_marker(ctx, t, 0) || !__zel_jpeg_enc_write_dht_marker(ctx, t, 1)) return 0;
  if (cfg) cfg->hdrDhtLength = d->used - cfg->hdrDhtOffset;
  // A DRI only where the scan carries markers at that interval.
  if (ctx->restartInterval && !__zel_jpeg_enc_write_dri_marker(ctx, ctx->restartInterval)) return 0;
  if (!__zel_jpeg_enc_write_sos_marker(ctx)) return 0;
  // Taken right after SOS, this is where the entropy-coded data begins.
  if (cfg) cfg->hdrScanOffset = d->used;
  return 1;
}
