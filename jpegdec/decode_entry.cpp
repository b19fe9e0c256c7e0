// Single-thread JPEG decode entry ZAVROTELV_DecodeJPEG: owns the call's reader,
// composes the EXIF orientation with the requested turn, decodes the embedded
// thumbnail when asked, and runs the frame decode (TELVJ_DecodeFrame).
#include <cstring>

#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/rowctl/rowctl.h"
#include "pelm_exif.h"
#include "pelm_jpegdec.h"
#include "pelm_os.h"
#include "pelm_stream.h"
#include "pelm/driver/transform.h"

namespace {

// The formats whose output steps carry a quarter turn and a mirror.
bool FormatTurns(TELV_ColorFormat f) {
  return f == TELV_COLOR_RGB888 || f == TELV_COLOR_ARGB8888 || f == TELV_COLOR_RGBA8888 ||
         f == TELV_COLOR_BGRA8888;
}

// The frame decode with the output mirrored left to right after its turn.
int32_t DecodeFrameMirror(TELV_DecInfo* d, TELV_StreamReader* reader, uint8_t* out, int32_t outW, int32_t outH,
                          bool mirror) {
  TELVJ_DecodeRequest request;
  std::memset(&request, 0, sizeof(request));
  request.output = out;
  request.width = outW;
  request.height = outH;
  request.mirror = mirror ? 1 : 0;
  return TELVJ_DecodeImage(d, reader, &request) == 200 ? 1 : 0;
}

// The formats a decoded buffer can be turned in: the packed ones and the
// 4:2:0 layouts, whose turned buffer has the same size. Planar 4:2:2, 4:4:0
// and YUYV would need a larger buffer when width and height swap.
bool BufferTurns(TELV_ColorFormat f) {
  return FormatTurns(f) || f == TELV_COLOR_I420 || f == TELV_COLOR_NV21 || f == TELV_COLOR_NV12;
}

void EmptyReader(TELV_StreamReader* r, int32_t position) {
  r->bytesLoaded = position;
  r->readOffset = 0;
  r->bytesLeft = 0;
}

// The reader at the start of the decode: header regime over an empty
// chunk, the stream at the JPEG's SOI. false when the stream cannot be
// positioned.
bool RewindToSoi(TELV_DecInfo* d, TELV_StreamReader* r, uint8_t* chunk) {
  r->buffer = chunk;
  const int32_t pos = ZAVROTELV_Seek_IO(d->stream, d->soiOffset, 0);
  if (pos < 0) return false;
  EmptyReader(r, pos);
  return true;
}

// Moves the reader to an absolute stream offset, keeping the chunk when the
// offset lies inside it.
bool MoveReaderTo(TELV_StreamReader* r, uint8_t* chunk, int64_t offset) {
  r->buffer = chunk;
  const int64_t consumed = r->bytesLoaded;
  const int64_t chunkStart = consumed - (static_cast<int64_t>(r->readOffset) + r->bytesLeft);
  if (offset > chunkStart && offset < consumed) {
    const int64_t end = static_cast<int64_t>(r->readOffset) + r->bytesLeft;
    r->bytesLeft = static_cast<int32_t>(consumed - offset);
    r->readOffset = static_cast<int32_t>(end - r->bytesLeft);
    return true;
  }
  const int32_t pos = ZAVROTELV_Seek_IO(r->stream, static_cast<int32_t>(offset), 0);
  if (pos < 0 || pos != offset) return false;
  EmptyReader(r, pos);
  return true;
}

// What the thumbnail choice found.
struct ThumbChoice {
  bool usable;
  int32_t width;
  int32_t height;
  int64_t offset;
};

// Common conditions on the located thumbnail: present, inside the stream
// (computed in 64 bits so that no offset and length wrap).
bool ThumbInStream(const TELVJ_ThumbnailInfo& t, int64_t streamSize) {
  if (!t.present || t.offset < 1 || t.length < 0) return false;
  return streamSize > static_cast<int64_t>(t.offset) + static_cast<int64_t>(t.length);
}

// Thumbnail choice of requests 2 and 3 (parse of the image header, then
// of the thumbnail's own header for compression 6). 201 fails the call.
int32_t ChooseThumbnail(TELV_DecInfo* d, TELV_StreamReader* r, uint8_t* chunk, uint32_t request,
                        int32_t outW, int32_t outH, TELVJ_FileHeaderInfo* header, ThumbChoice* choice) {
  std::memset(header, 0, sizeof(*header));
  std::memset(choice, 0, sizeof(*choice));
  if (TELVJ_ParseFileHeader(r, 8, header) != 200) return 201;
  const TELVJ_ThumbnailInfo& t = header->thumbnail;
  if (!ThumbInStream(t, r->streamSize)) return 200;
  choice->offset = t.offset;
  const int32_t s = d->sampleSize;
  const int32_t sw = s > 0 ? static_cast<int32_t>(static_cast<uint32_t>(d->imageWidth) / static_cast<uint32_t>(s)) : 0;
  const int32_t sh = s > 0 ? static_cast<int32_t>(static_cast<uint32_t>(d->imageHeight) / static_cast<uint32_t>(s)) : 0;

  if (request == 2) {
    if (t.compression != 6 && t.compression != 7) return 200;
    choice->usable = true;
    if (s > 0) {
      choice->width = sw, choice->height = sh;
      d->sampleSize = 1;
    } else {
      choice->width = t.width, choice->height = t.height;
    }
    return 200;
  }

  // Request 3: the thumbnail must be at least the requested size.
  if (t.compression == 7) {
    if (t.width > 0 && t.height > 0 && outW < t.width && outH < t.height) {
      choice->usable = true;
      choice->width = t.width, choice->height = t.height;
    }
  } else if (t.compression == 6) {
    if (!MoveReaderTo(r, chunk, t.offset)) return 200;
    TELVJ_FileHeaderInfo own;
    std::memset(&own, 0, sizeof(own));
    if (TELVJ_ParseFileHeader(r, 8, &own) != 200) return 200;
    if (own.width <= 0 || own.height <= 0) return 200;
    if (s == 0) {
      if (own.width >= outW && own.height >= outH) {
        choice->usable = true;
        choice->width = own.width, choice->height = own.height;
      }
    } else if (own.width >= sw && own.height >= sh) {
      choice->usable = true;
      choice->width = sw, choice->height = sh;
      d->sampleSize = 1;
    }
  }
  return 200;
}

// Decodes the thumbnail. *fallback is set when request 2's decode failed
// and the image is to be decoded instead.
int32_t DecodeThumbnail(TELV_DecInfo* d, TELV_StreamReader* r, uint8_t* chunk, uint32_t request,
                        const TELVJ_FileHeaderInfo& header, const ThumbChoice& choice, uint8_t* out,
                        int32_t outW, int32_t outH, bool mirror, bool* fallback) {
  *fallback = false;
  if (!MoveReaderTo(r, chunk, choice.offset)) return 0;
  d->decodeMode = 6;
  d->imageWidth = choice.width;
  d->imageHeight = choice.height;
  if (request == 2) {
    if (DecodeFrameMirror(d, r, out, outW, outH, mirror)) return 1;
    *fallback = true;
    return 0;
  }
  // A square image counts as wide; a square thumbnail never differs.
  const int32_t W = header.width, H = header.height;
  const bool differ = (W < H && choice.width > choice.height) || (W >= H && choice.height > choice.width);
  // A format the turn cannot handle is decoded unturned into the caller's
  // box rather than into a swapped box the buffer may not hold.
  if (!differ || !BufferTurns(d->outputFormat)) {
    const int32_t ok = DecodeFrameMirror(d, r, out, outW, outH, mirror);
    d->decodeMode = 0;
    return ok;
  }
  const int32_t ok = DecodeFrameMirror(d, r, out, outH, outW, mirror);
  d->decodeMode = 0;
  if (!ok) return 0;
  return TELVJ_RotateImage90(out, outH, outW, d->outputFormat) ? 1 : 0;
}

// Everything after the reader exists (steps 5 to 9).
int32_t DecodeWithReader(TELV_DecInfo* d, TELV_StreamReader* r, uint8_t* chunk, uint8_t* out, int32_t outW,
                         int32_t outH) {
  int32_t mirror = 0;
  if (d->options & TELV_OPT_EXIF_ORIENT) {
    d->options = TELVJ_ExifOrientedOptions(d, &mirror);
    // The EXIF reader moved the stream; the decode starts again at SOI.
    RewindToSoi(d, r, chunk);
  }

  const uint32_t request = d->options & TELV_OPT_THUMB_MASK;
  TELVJ_FileHeaderInfo header;
  std::memset(&header, 0, sizeof(header));
  if (request == 2 || request == 3) {
    ThumbChoice choice;
    if (ChooseThumbnail(d, r, chunk, request, outW, outH, &header, &choice) != 200) return 0;
    if (choice.usable && !d->partial) {
      bool fallback = false;
      const int32_t before = gZAVROTELV_Error;
      const int32_t ok = DecodeThumbnail(d, r, chunk, request, header, choice, out, outW, outH, mirror, &fallback);
      if (!fallback) return ok;
      d->decodeMode = 0;
      // The thumbnail's failure is not the call's: the image decode below
      // leaves its own reason, or none when it succeeds.
      gZAVROTELV_Error = before;
    }
  }

  // The image.
  if (!RewindToSoi(d, r, chunk)) return 0;
  if (request == 3) {
    d->imageWidth = header.width;
    d->imageHeight = header.height;
  }
  // The faster decode modes are meant for large images only.
  if (d->imageWidth < 1024 || d->imageHeight < 1024) d->decodeMode = 0;
  return DecodeFrameMirror(d, r, out, outW, outH, mirror != 0);
}

// A reader over d's stream with its chunk; false (error 4) when memory runs
// out.
bool OpenFrameReader(TELV_DecInfo* d, TELV_StreamReader** reader, uint8_t** chunk) {
  TELV_StreamReader* r = static_cast<TELV_StreamReader*>(ZAVROTELV_OsMalloc(sizeof(TELV_StreamReader)));
  if (!r) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    return false;
  }
  std::memset(r, 0, sizeof(*r));
  r->stream = d->stream;
  r->streamSize = d->stream->size;
  uint8_t* c = TELVJ_AllocateStreamBuffer(d->stream);
  if (!c) {
    gZAVROTELV_Error = TELV_ERR_NO_MEMORY;
    ZAVROTELV_OsFree(r);
    return false;
  }
  *reader = r;
  *chunk = c;
  return true;
}

void CloseFrameReader(TELV_DecInfo* d, TELV_StreamReader* reader, uint8_t* chunk) {
  TELVJ_ReleaseStreamBuffer(d->stream, chunk);
  ZAVROTELV_OsFree(reader);
}

}  // namespace

uint32_t TELVJ_ExifOrientedOptions(TELV_DecInfo* d, int32_t* mirror) {
  *mirror = 0;
  TELVJ_ExifInfo* exif = TELVJ_CreatExifInfo(d);
  if (!exif) return d->options;
  // The upright picture is a turn by t then a left-right mirror m; the
  // requested turn a is applied to it: R(a) M R(t) = M R(t - a).
  const PelmTransformCode code = pelm_transform_from_exif(static_cast<int32_t>(exif->orientation));
  TELVJ_DestroyExifInfo(exif);
  if (code == PELM_TRANSFORM_NONE || !FormatTurns(d->outputFormat)) return d->options;
  *mirror = (code & PELM_TRANSFORM_FLIP_H) != 0 ? 1 : 0;
  const uint32_t asked = (d->options & TELV_OPT_ROTATE_MASK) >> 2;
  const uint32_t turns = (code & TELV_OPT_ROTATE_MASK) >> 2;
  const uint32_t total = (*mirror ? turns - asked : turns + asked) & 3u;
  return (d->options & ~TELV_OPT_ROTATE_MASK) | (total << 2);
}

int32_t TELVJ_DecodeFrame(TELV_DecInfo* d, TELV_StreamReader* reader, uint8_t* out, int32_t outW, int32_t outH) {
  return DecodeFrameMirror(d, reader, out, outW, outH, false);
}

int32_t ZAVROTELV_DecodeJPEG(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH) {
  gZAVROTELV_Error = TELV_ERR_NONE;
  return TELVJ_DecodeJPEGKeepError(d, out, outW, outH);
}

int32_t TELVJ_DecodeJPEGKeepError(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH) {
  if (!d || !d->stream || !out) return 0;
  if (outW <= 0 || outH <= 0) {
    if (outW < 0 || outH < 0) gZAVROTELV_Error = TELV_ERR_INVALID_ARG;
    return 0;
  }
  d->midPointPhase = 1;
  // The first decode with the region-map option builds the map (once: a
  // failed map is not retried, and the decode then runs without it).
  if ((d->options & TELV_OPT_REGION_MAP) && !d->regionMap && !d->jpegState) {
    const int32_t kept = gZAVROTELV_Error;
    TELVJ_CreateRegionMap(d, out, outW, outH);
    gZAVROTELV_Error = kept;
  }

  TELV_StreamReader* reader = nullptr;
  uint8_t* chunk = nullptr;
  if (!OpenFrameReader(d, &reader, &chunk)) return 0;

  // What this call may change for its own decode and puts back: the turn
  // taken from EXIF, and the image facts a thumbnail decode overwrites.
  const uint32_t options = d->options;
  const int32_t decodeMode = d->decodeMode;
  const int32_t imageWidth = d->imageWidth, imageHeight = d->imageHeight, sampleSize = d->sampleSize;

  int32_t result = 0;
  if (RewindToSoi(d, reader, chunk)) result = DecodeWithReader(d, reader, chunk, out, outW, outH);
  // No image start, or a failure no step gave a reason for.
  if (!result && gZAVROTELV_Error == TELV_ERR_NONE) gZAVROTELV_Error = TELV_ERR_CORRUPT_DATA;

  d->options = options;
  d->decodeMode = decodeMode;
  if (TELVJ_AsksThumbnail(options)) {
    d->imageWidth = imageWidth;
    d->imageHeight = imageHeight;
    d->sampleSize = sampleSize;
  }
  CloseFrameReader(d, reader, chunk);
  return result;
}

int32_t TELVJ_WithFrameReader(TELV_DecInfo* d, int32_t (*fn)(TELV_DecInfo*, TELV_StreamReader*, void*), void* ctx) {
  if (!d || !d->stream || !fn) return 0;
  TELV_StreamReader* reader = nullptr;
  uint8_t* chunk = nullptr;
  if (!OpenFrameReader(d, &reader, &chunk)) return 0;
  const int32_t r = RewindToSoi(d, reader, chunk) ? fn(d, reader, ctx) : 0;
  CloseFrameReader(d, reader, chunk);
  return r;
}
