// BMP public decode calls: one-shot, N rows or 100 rows per call, the
// pre-initialised two-step path, and abort and destroy of a decode.
#include "imgdec/bmp/bmp_internal.h"
#include "pelm_os.h"

namespace {

// Decodes BMP rows through a decoder picked by bit depth, working on a TELVI_BMP_DecInfo state.
// The one-shot call rewinds, initialises, decodes the whole height and releases the state. The
// iterative calls leave the state in d->imageDecoder and count rowsDone until outHeight is
// reached. The two-step path hangs a state with the saved header first, then decodes without
// rewinding. An empty imageDecoder slot therefore means that no decode is in progress.
int32_t dispatch(TELVI_BMP_DecInfo* st, uint8_t* out, int32_t rows) {
  switch (st->bitCount) {
    case 1: return TELVI_BMP_Decode1bitBMP(st, out, rows);
    case 4: return TELVI_BMP_Decode4bitBMP(st, out, rows);
    case 8: return TELVI_BMP_Decode8bitBMP(st, out, rows);
    case 16: return TELVI_BMP_Decode16bitBMP(st, out, rows);
    case 24: return TELVI_BMP_Decode24bitBMP(st, out, rows);
    case 32: return TELVI_BMP_Decode32bitBMP(st, out, rows);
    default: return TELVI_BMP_ROWS_FAIL;
  }
}

// Back to the first byte; memory input must hold a whole header. A callback
// stream without a reset can only be "rewound" while it stands at 0.
bool rewind_input(TELV_DecInfo* d) {
  TELV_IoStream* s = d->stream;
  if (!s) return false;
  if (s->kind == TELV_STREAM_MEMORY && (!s->buffer || s->size < TELVI_BMP_HEADER_BYTES)) return false;
  return bmp::seek_abs(s, 0);
}

// Output address of image row rowsDone for the caller's buffer.
uint8_t* next_row(TELVI_BMP_DecInfo* st, uint8_t* output) {
  st->outPtr = output + st->outOffset;
  // The offset is counted from the buffer's base, so callers pass the same output on each call and
  // do not advance it. With rowStep 400 and 100 rows done, the next row lies 40000 bytes after
  // outPtr, or 40000 before it when topDown is set.
  const ptrdiff_t imgStep = st->topDown ? -static_cast<ptrdiff_t>(st->rowStep) : st->rowStep;
  return st->outPtr + static_cast<ptrdiff_t>(st->rowsDone) * imgStep;
}

}  // namespace

int32_t ZAVROTELVI_DecodeBMP(TELV_DecInfo* d, uint8_t* output, int32_t boxWidth, int32_t boxHeight) {
  if (!d || !output || !rewind_input(d)) return 0;
  TELVI_BMP_DecInfo* st = TELVI_BMP_Initialize(d, boxWidth, boxHeight, output);
  if (!st) return 0;
  const int32_t r = dispatch(st, st->outPtr, st->outHeight);
  bmp::release(d, st);
  return r == TELVI_BMP_ROWS_DONE ? 1 : 0;
}

int32_t ZAVROTELVI_DecodeBMPIterLine(TELV_DecInfo* d, uint8_t* output, int32_t boxWidth, int32_t boxHeight,
                                     int32_t rowCount) {
  if (!d || !output || rowCount < 1) return 0;
  bool foreign;
  TELVI_BMP_DecInfo* st = bmp::hung_state(d, &foreign);
  if (foreign) return 0;
  // This runs in mid-decode too, so the row decoders cannot rely on where the last call left the
  // stream. On failure the state goes as well, and st may still be null here.
  if (!rewind_input(d)) {
    bmp::release(d, st);
    return 0;
  }
  if (!st) {
    // The box is used only when the state is created; later calls keep the layout it holds.
    st = TELVI_BMP_Initialize(d, boxWidth, boxHeight, output);
    if (!st) return 0;
  }
  const uint32_t left = static_cast<uint32_t>(st->outHeight) - st->rowsDone;
  // The last call is cut to what remains: 250 rows at 100 per call go as 100, 100 and 50.
  const int32_t n = static_cast<uint32_t>(rowCount) < left ? rowCount : static_cast<int32_t>(left);
  if (dispatch(st, next_row(st, output), n) != TELVI_BMP_ROWS_DONE) {
    // The decode cannot go on: release it rather than leave it hanging.
    bmp::release(d, st);
    return 0;
  }
  st->rowsDone += static_cast<uint32_t>(n);
  // Releasing empties the imageDecoder slot, which ZAVROTELVI_DecodeBMPIter reads as the end of
  // the image.
  if (st->rowsDone >= static_cast<uint32_t>(st->outHeight)) bmp::release(d, st);
  return 1;
}

int32_t ZAVROTELVI_DecodeBMPIter(TELV_DecInfo* d, uint8_t* output, int32_t boxWidth, int32_t boxHeight) {
  if (ZAVROTELVI_DecodeBMPIterLine(d, output, boxWidth, boxHeight, 100) != 1) return 0;
  return d->imageDecoder ? TELVI_BMP_MORE_ROWS : 1;
}

int32_t ZAVROTELVI_PreInitBMP(TELV_DecInfo* d, int32_t sampleSize) {
  if (!d || !d->stream || sampleSize < 1) return 0;
  bool foreign;
  TELVI_BMP_DecInfo* old = bmp::hung_state(d, &foreign);
  if (foreign) return 0;
  // A state from an earlier call would be lost when the slot is overwritten.
  bmp::release(d, old);
  TELV_IoStream* s = d->stream;
  if (s->kind != TELV_STREAM_PATH && s->kind != TELV_STREAM_MEMORY && s->kind != TELV_STREAM_FILE &&
      s->kind != TELV_STREAM_CALLBACK)
    return 0;
  if (!rewind_input(d)) return 0;
  TELVI_BMP_DecInfo* st = static_cast<TELVI_BMP_DecInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVI_BMP_DecInfo)));
  if (!st) return 0;
  std::memset(st, 0, sizeof *st);
  bool ok;
  if (s->kind == TELV_STREAM_MEMORY) {
    // rewind_input has already checked that the buffer holds this many bytes. The copy leaves the
    // stream at 0, while the other kinds stand past the header after their read.
    std::memcpy(st->savedHeader, s->buffer, TELVI_BMP_HEADER_BYTES);
    ok = true;
  } else {
    ok = bmp::read_full(s, st->savedHeader, TELVI_BMP_HEADER_BYTES);
  }
  bmp::Header h;
  if (!ok || !bmp::parse_header(st->savedHeader, &h)) {
    // The state is not hung on d yet, so freeing the block is enough.
    ZAVROTELV_OsFree(st);
    return 0;
  }
  st->width = h.width;
  st->height = h.height;
  st->topDown = h.topDown;
  st->stream = s;
  // Integer division drops the remainder: width 1001 with sampleSize 2 gives 500, and a sampleSize
  // above the width gives 0.
  d->outputWidth = h.width / sampleSize;
  d->outputHeight = h.height / sampleSize;
  d->imageWidth = h.width;
  d->imageHeight = h.height;
  d->imageType = TELV_IMAGE_BMP;
  d->imageDecoder = st;
  return 1;
}

int32_t ZAVROTELVI_DecodeBMPSKIA(TELV_DecInfo* d, uint8_t* output, int32_t boxWidth, int32_t boxHeight) {
  if (!d) return 0;
  TELVI_BMP_DecInfo* st = TELVI_BMP_InitializeSKIA(d, boxWidth, boxHeight, output);
  if (!st) return 0;
  const int32_t r = dispatch(st, st->outPtr, st->outHeight);
  bmp::release(d, st);
  return r == TELVI_BMP_ROWS_DONE ? 1 : 0;
}

int32_t ZAVROTELVI_AbortBMPIter(TELV_DecInfo* d) {
  if (!d) return 0;
  bool foreign;
  // The foreign flag is ignored, and the call returns 1 even if there was nothing to release.
  bmp::release(d, bmp::hung_state(d, &foreign));
  return 1;
}

int32_t TELVI_BMP_DestroyBMP(TELV_DecInfo* d) {
  if (!d) return 0;
  bool foreign;
  bmp::release(d, bmp::hung_state(d, &foreign));
  return 1;
}
