// Decode, caller callback and re-encode of a JPEG: the whole image on the
// calling thread, or, for large sequential colour images, band by band
// inside the parallel decoder, which encodes each band as one strip of the
// joined stream.
#include <climits>
#include <cstring>

#include "pelm/source/source.h"
#include "pelm_decinfo.h"
#include "pelm_dfe.h"
#include "pelm_encode_api.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "platform/file_replace.h"

namespace {

// Bytes per pixel of the decode and destination buffers; 0 for a format
// this call does not take.
int32_t DfeBytesPerPixel(int32_t f) {
  switch (f) {
    case TELV_COLOR_I420: case TELV_COLOR_YUV422P: case TELV_COLOR_YUV440P: return 2;
    case TELV_COLOR_YUV444P: return 3;
    case TELV_COLOR_ARGB8888: case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888: return 4;
    default: return 0;
  }
}

bool IsPlanar(int32_t f) {
  return f == TELV_COLOR_I420 || f == TELV_COLOR_YUV422P || f == TELV_COLOR_YUV440P || f == TELV_COLOR_YUV444P;
}

// Offsets of the U and V planes of a W x H planar buffer: the chroma plane
// sizes of the decoder's and the encoder's layouts (rounded up per side,
// so an odd side keeps its last row or column).
void ChromaOffsets(int32_t f, int64_t W, int64_t H, int64_t* u, int64_t* v) {
  int64_t cw = W, ch = H;
  if (f == TELV_COLOR_I420) cw = (W + 1) / 2, ch = (H + 1) / 2;
  else if (f == TELV_COLOR_YUV422P) cw = (W + 1) / 2;
  else if (f == TELV_COLOR_YUV440P) ch = (H + 1) / 2;
  *u = W * H;
  *v = W * H + cw * ch;
}

void SetPlanes(int32_t f, uint8_t* base, int32_t W, int32_t H, uint8_t** y, uint8_t** u, uint8_t** v) {
  if (!base || !IsPlanar(f)) return;
  int64_t uo, vo;
  ChromaOffsets(f, W, H, &uo, &vo);
  *y = base;
  *u = base + uo;
  *v = base + vo;
}

// The decoder's band record handed on to the caller's callback (carried in
// the record's user word) as a band of planes.
int32_t BandCallback(DfePlaneRecord* rec) {
  const PelmDfeConfig* cfg = static_cast<const PelmDfeConfig*>(rec->user);
  if (!cfg || !cfg->callback) return 0;
  PelmDfePlanes p;
  std::memset(&p, 0, sizeof(p));
  p.srcPacked = rec->srcPixels;
  p.dstPacked = rec->dstPixels;
  p.srcY = rec->srcY;
  p.srcU = rec->srcU;
  p.srcV = rec->srcV;
  p.dstY = rec->dstY;
  p.dstU = rec->dstU;
  p.dstV = rec->dstV;
  p.width = rec->width;
  p.height = rec->rows;
  p.rows = rec->rows;
  p.raw.width = rec->width;
  p.raw.height = rec->rows;
  p.raw.pixels = rec->dstPixels;
  p.raw.colorFormat = static_cast<uint32_t>(cfg->format);
  p.raw.layoutFormat = 2;
  cfg->callback(&p, nullptr, 2);
  return 1;
}

// Large sequential colour images that the parallel decoder cuts into bands.
bool BandRoad(const TELV_DecInfo* d, const TELV_ImageInfo& info, int32_t W, int32_t H) {
  if (info.progressive || info.componentCount != 3) return false;
  const int64_t iw = info.width, ih = info.height;
  if (ih <= 512 || iw * ih <= 262144) return false;
  if (W > iw || H > ih) return false;
  return d->threadCount != 1;
}

// A block the caller can grow: its block when it holds at least `need`
// bytes, else a grown (or new) one. False with the caller's block intact
// when memory runs out.
bool EnsureBlock(uint8_t** block, int32_t* size, int64_t need) {
  if (*block && *size >= need) return true;
  uint8_t* b = static_cast<uint8_t*>(ZAVROTELV_OsRealloc(*block, static_cast<size_t>(need)));
  if (!b) return false;
  *block = b;
  *size = static_cast<int32_t>(need);
  return true;
}

// The encoded bands joined in order into the destination; the total, or
// -1 when a band is missing or empty or the output cannot be written.
int32_t JoinBands(TELV_DecInfo* d, uint32_t dstIsFile, void* dst, int32_t* size) {
  if (!d->stripBuffers || !d->stripSizes || d->stripCount <= 0) return -1;
  int64_t total = 0;
  for (int32_t i = 0; i < d->stripCount; ++i) {
    if (!d->stripBuffers[i] || d->stripSizes[i] <= 0) return -1;
    total += d->stripSizes[i];
  }
  if (total > INT32_MAX) return -1;
  if (dstIsFile) {
    PelmFileReplace out;
    if (!pelm_replace_begin(&out, *static_cast<const char* const*>(dst))) return -1;
    bool ok = true;
    for (int32_t i = 0; i < d->stripCount && ok; ++i) {
      const size_t n = static_cast<size_t>(d->stripSizes[i]);
      ok = ZAVROTELV_OsFwrite(d->stripBuffers[i], 1, n, out.file) == n;
    }
    return pelm_replace_finish(&out, ok) == 1 ? static_cast<int32_t>(total) : -1;
  }
  uint8_t** block = static_cast<uint8_t**>(dst);
  if (!EnsureBlock(block, size, total)) return -1;
  int64_t at = 0;
  for (int32_t i = 0; i < d->stripCount; ++i) {
    std::memcpy(*block + at, d->stripBuffers[i], static_cast<size_t>(d->stripSizes[i]));
    at += d->stripSizes[i];
  }
  *size = static_cast<int32_t>(total);
  return static_cast<int32_t>(total);
}

// The source's APPn segments for the encoder to replay (the bytes stay the
// decoder info's), with the JFIF and Adobe choices of the source's colour
// layout.
AppSegmentStore* MakeStore(const TELV_DecInfo* d, const TELV_ImageInfo& info) {
  AppSegmentStore* store = static_cast<AppSegmentStore*>(ZAVROTELV_OsMalloc(sizeof(AppSegmentStore)));
  if (!store) return nullptr;
  std::memset(store, 0, sizeof(*store));
  for (int i = 0; i < TELV_APP_SLOT_COUNT; ++i) store->slots[i] = d->appSegments[i];
  store->present = static_cast<uint32_t>(d->keepAppSegments);
  if (info.componentCount == 4) {
    store->writeJfifApp0 = 1;
    store->adobeType = 1;
  } else if (info.componentCount == 3 && info.adobe && info.adobeTransform == 0) {
    store->adobeType = 1;
  }
  return store;
}

struct Call {
  TELV_DecInfo* dec = nullptr;
  uint8_t* decoded = nullptr;
  uint8_t* dest = nullptr;
  AppSegmentStore* store = nullptr;
  ~Call() {
    ZAVROTELV_OsFree(store);
    ZAVROTELV_OsFree(dest);
    ZAVROTELV_OsFree(decoded);
    if (dec) ZAVROTELV_DestroyDecInfo(dec);
  }
};

uint8_t* ZeroBlock(int64_t bytes) {
  uint8_t* b = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(bytes)));
  if (b) std::memset(b, 0, static_cast<size_t>(bytes));
  return b;
}

}  // namespace

extern "C" {

int32_t pelmDFE(uint32_t srcIsFile, const void* src, int32_t srcLen, uint32_t dstIsFile, void* dst, int32_t* size,
                int32_t width, int32_t height, PelmDfeConfig* cfg) {
  if (!src || !cfg || !dst) return -1;
  // A file destination is the address of its path.
  if (dstIsFile && !*static_cast<const char* const*>(dst)) return -1;
  if (!dstIsFile && !size) return -1;
  if (!srcIsFile && srcLen <= 0) return -1;
  if (width < 0 || height < 0 || (width == 0) != (height == 0)) return -1;
  const int32_t format = cfg->format;
  const int32_t bpp = DfeBytesPerPixel(format);
  if (!bpp) return -1;

  Call call;
  call.dec = ZAVROTELV_CreateDecInfo(srcIsFile ? TELV_STREAM_PATH : TELV_STREAM_MEMORY, const_cast<void*>(src),
                                     srcIsFile ? 0 : srcLen, static_cast<TELV_ColorFormat>(format), 0);
  if (!call.dec) return -1;
  TELV_DecInfo* d = call.dec;
  if (cfg->keepApp == 1) d->keepAppSegments = 1;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG || info.width <= 0 || info.height <= 0) return -1;
  // A header whose data cannot fill it is refused before the image-sized
  // blocks are allocated.
  const int32_t fill = pelm_source_fill_check(TELV_IMAGE_JPEG, info, nullptr,
                                              d->stream && d->stream->size > 0 ? static_cast<uint32_t>(d->stream->size) : 0);
  if (fill != TELV_ERR_NONE) {
    gZAVROTELV_Error = fill;
    return -1;
  }
  const int32_t W = width ? width : info.width;
  const int32_t H = height ? height : info.height;

  const int64_t bytes = (static_cast<int64_t>(W) + 1) * (static_cast<int64_t>(H) + 1) * bpp;
  if (bytes > INT32_MAX || static_cast<uint64_t>(bytes) > SIZE_MAX) return -1;
  call.decoded = ZeroBlock(bytes);
  if (!call.decoded) return -1;

  if (BandRoad(d, info, W, H)) {
    d->reencode = 1;
    d->stripCallback = cfg->callback ? BandCallback : nullptr;
    d->stripCallbackUser = cfg;
    d->encoderOptions = cfg->quality;
    const int32_t r = ZAVROTELV_PDecodeJPEG(d, call.decoded, W, H, 1);
    if (r != 1) return r;
    return JoinBands(d, dstIsFile, dst, size);
  }

  if (cfg->callback) {
    call.dest = ZeroBlock(bytes);
    if (!call.dest) return -1;
  }
  const int32_t r = ZAVROTELV_PDecodeJPEG(d, call.decoded, W, H, 1);
  if (r != 1) return r;

  PelmDfePlanes planes;
  std::memset(&planes, 0, sizeof(planes));
  planes.srcPacked = call.decoded;
  planes.dstPacked = call.dest;
  SetPlanes(format, call.decoded, W, H, &planes.srcY, &planes.srcU, &planes.srcV);
  SetPlanes(format, call.dest, W, H, &planes.dstY, &planes.dstU, &planes.dstV);
  planes.width = W;
  planes.height = H;
  planes.rows = H;
  RawInfo* raw = &planes.raw;
  raw->width = W;
  raw->height = H;
  raw->pixels = cfg->callback ? call.dest : call.decoded;
  raw->colorFormat = static_cast<uint32_t>(format);
  raw->layoutFormat = 2;
  if (cfg->keepApp == 1) {
    call.store = MakeStore(d, info);
    if (!call.store) return -1;
    raw->appSegments = call.store;
  }
  if (cfg->callback)
    cfg->callback(&planes, call.store, call.store ? static_cast<uint32_t>(d->keepAppSegments) : 2u);

  if (dstIsFile) {
    // The same strips as the file encoder's, kept in memory so that the
    // size comes with them and the file is replaced in one step.
    int32_t n = 2048;
    uint8_t* out = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(n)));
    if (!out) return -1;
    // A file that cannot be written fails as the file encoder would.
    int32_t result = 0;
    if (ZAVROTELV_PEncodeJpegToBuffer(raw, &out, &n, cfg->quality) == 1 && n > 0 &&
        pelm_write_bytes_atomic(*static_cast<const char* const*>(dst), out, static_cast<uint32_t>(n)) == 1)
      result = n;
    ZAVROTELV_OsFree(out);
    return result;
  }
  uint8_t** block = static_cast<uint8_t**>(dst);
  if (!*block && !EnsureBlock(block, size, 2048)) return -1;
  if (ZAVROTELV_PEncodeJpegToBuffer(raw, block, size, cfg->quality) != 1) return 0;
  return *size;
}

}  // extern "C"
