// Full-size YCbCr writer of the JPEG output stage, the converter chooser for
// YCbCr frames, the window column masks and the shared row advance.
#include <string.h>

#include "jpegdec/output/output.h"
#include "simd/ycc_rgb.h"

// Masks by index; see output.h for the codes 18..22.
const int32_t TELVJ_ColumnMaskTbl[TELVJ_COLUMN_MASK_ENTRIES] = {
    0, 15, 7, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // sample sizes 1, 2, 4, 8
    63, 31, 63, 31, 7, 3, 1,                           // codes 16..22
    0x7FFFFFFF,                                        // code 23: the window column itself
};

namespace {

// Entry TELVJ_RANGE_LIMIT_OFFSET + v holds v clamped to 0..255: zeros for negative v, then the
// values 0..255 themselves, then 255 up to the end. A lookup thus replaces two comparisons,
// provided v stays between -TELVJ_RANGE_LIMIT_OFFSET and the last entry.
struct ClampTable {
  uint8_t bytes[TELVJ_RANGE_LIMIT_BYTES];
  ClampTable() {
    memset(bytes, 0, TELVJ_RANGE_LIMIT_OFFSET);
    for (int i = 0; i < 256; ++i) bytes[TELVJ_RANGE_LIMIT_OFFSET + i] = static_cast<uint8_t>(i);
    memset(bytes + TELVJ_RANGE_LIMIT_OFFSET + 256, 255,
           TELVJ_RANGE_LIMIT_BYTES - TELVJ_RANGE_LIMIT_OFFSET - 256);
  }
};

const ClampTable kClamp;

// Parity of the output row, not of the decoded row. The writers and TELVJ_AdvanceYuvRow must both
// take it before outputRow grows, or chroma samples and chroma pointers fall out of step.
inline bool IsEvenRow(const TELVJ_DecoderInfo* s) { return (s->outputRow & 1) == 0; }

// Packed pixels one by one through the clamp table, from sample column
// `col` on, into output pixels first .. first + count - 1.
void PackedScalar(TELVJ_DecoderInfo* s, const uint8_t* rl, const uint8_t* y, const uint8_t* cb,
                  const uint8_t* cr, int32_t col, int32_t first, int32_t count) {
  const TELV_ColorFormat f = s->outputFormat;
  // `first` counts output pixels while `col` counts source columns, so the two positions move
  // independently of each other.
  uint8_t* p = s->outPlane0 + static_cast<ptrdiff_t>(first) * s->pixelStep;
  for (int32_t i = 0; i < count; ++i, p += s->pixelStep) {
    uint8_t r, g, b;
    TELVJ_YccToRgb(rl, y[col + i], cb[col + i], cr[col + i], &r, &g, &b);
    TELVJ_StorePacked(f, p, r, g, b);
  }
}

// PackedKernelRow is reached for three formats, so the fallback stands for ARGB8888.
YccRgbxRowsFn KernelFor(TELV_ColorFormat f) {
  if (f == TELV_COLOR_RGBA8888) return ycc_rgbx_rows_fn();
  if (f == TELV_COLOR_BGRA8888) return ycc_bgrx_rows_fn();
  return ycc_xrgb_rows_fn();
}

// The 4-byte formats with contiguous pixels: the bulk of the row goes to the
// row kernel, starting on an aligned column of the decoded rows.
void PackedKernelRow(TELVJ_DecoderInfo* s, const uint8_t* rl, const uint8_t* y, const uint8_t* cb,
                     const uint8_t* cr, int32_t offA, int32_t width) {
  // n is the number of leading pixels converted one by one before the kernel takes over; it stays
  // 0 when the row already starts at column 0.
  int32_t n = 0;
  if (offA != 0) {
    const int32_t mask = TELVJ_ColumnMask(s->columnMaskIndex);
    // Here offA can exceed one alignment unit, so only its low four bits count: offA 37 gives n =
    // 11 and the kernel starts at column 48. In the other branch a mask of 63 with offA 40 gives n
    // = 24, a start at column 64.
    if (TELVJ_WholeRowWindow(s))
      n = (16 - (offA & 15)) & 15;
    else
      n = s->columnMaskIndex <= 8 ? 16 - offA : mask + 1 - offA;
    // A row that ends before the aligned column is finished by the scalar part alone: n = 11 with
    // width 5 becomes 5, and the kernel call below is skipped.
    if (n > width) n = width;
    if (n < 0) n = 0;
    PackedScalar(s, rl, y, cb, cr, offA, 0, n);
  }
  if (width > n) {
    // The kernel takes an array of non-const row pointers per plane, so the single row is wrapped
    // in one-entry arrays and passed as row 0 of 1.
    uint8_t* cy = const_cast<uint8_t*>(y + offA + n);
    uint8_t* ccb = const_cast<uint8_t*>(cb + offA + n);
    uint8_t* ccr = const_cast<uint8_t*>(cr + offA + n);
    uint8_t* const yRows[1] = {cy};
    uint8_t* const cbRows[1] = {ccb};
    uint8_t* const crRows[1] = {ccr};
    uint8_t* const* planes[3] = {yRows, cbRows, crRows};
    // Four bytes per pixel holds because the caller comes here only with pixelStep 4.
    uint8_t* out[1] = {s->outPlane0 + static_cast<ptrdiff_t>(n) * 4};
    KernelFor(s->outputFormat)(static_cast<uint32_t>(width - n), planes, 0, out, 1);
  }
}

}  // namespace

// Points at the entry for value 0, not at the start of the table, so that callers can index it
// with negative values. The writers use it when the state has no rangeLimit of its own.
const uint8_t* TELVJ_DefaultRangeLimit(void) { return kClamp.bytes + TELVJ_RANGE_LIMIT_OFFSET; }

// Must list the same formats as the switches of both writers, full-size and scaled. A format
// accepted here without a case there would pass the chooser and yield no pixels.
int32_t TELVJ_YcbcrFullWrites(TELV_ColorFormat f) {
  switch (f) {
    case TELV_COLOR_RGB888: case TELV_COLOR_I420: case TELV_COLOR_YUV422P:
    case TELV_COLOR_ARGB8888: case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888:
    case TELV_COLOR_YUV440P: case TELV_COLOR_YUV444P: case TELV_COLOR_YUYV:
    case TELV_COLOR_NV21: case TELV_COLOR_NV12:
      return 1;
    default:
      return 0;
  }
}

// The scaled writer also writes ARGB8888, so that every packed format can
// be had at every size.
int32_t TELVJ_YcbcrScaledWrites(TELV_ColorFormat f) { return TELVJ_YcbcrFullWrites(f); }

// Shorter than the full-size list: the nearest-sample writer samples planar chroma at half width,
// which does not suit YUV440P, YUV444P or YUYV.
int32_t TELVJ_YcbcrFastUpWrites(TELV_ColorFormat f) {
  switch (f) {
    case TELV_COLOR_RGB888: case TELV_COLOR_I420: case TELV_COLOR_YUV422P:
    case TELV_COLOR_ARGB8888: case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888:
    case TELV_COLOR_NV21: case TELV_COLOR_NV12:
      return 1;
    default:
      return 0;
  }
}

// Picks the converter by window first, then lets enlarging override that choice, and finally
// checks the output format against the writer that the converter will use. Null means a null state
// or an unsupported format; the error code is set only for the latter.
TELVJ_ConverterFn TELVJ_ChooseYcbcrConverter(const TELVJ_DecoderInfo* s) {
  if (!s) return nullptr;
  const TELV_DecInfo* d = s->decInfo;
  const int64_t ow = s->decodedWidth, oh = s->decodedHeight;
  const int64_t W = s->scaledWidth, H = s->scaledHeight;
  // One larger dimension is enough, even if the other one shrinks.
  const bool enlarging = ow > W || oh > H;
  const int32_t m = s->decodeMode;
  const bool window = d && d->partial;
  TELVJ_ConverterFn fn;
  int32_t (*writes)(TELV_ColorFormat) = s->oneToOne ? TELVJ_YcbcrFullWrites : TELVJ_YcbcrScaledWrites;
  if (!window) {
    fn = TELVJ_DoYcbcrToRgb;
  } else {
    // In mode 1 the test asks for a reduction of at most 12/7 in both directions: W = 1200 to ow =
    // 700 passes (8400 <= 8400), W = 1201 does not. Both window converters run the same code, so
    // the choice does not change the pixels.
    const bool fast = (ow <= 99 && oh <= 99) || m >= 2 || (m == 1 && 7 * W <= 12 * ow && 7 * H <= 12 * oh);
    fn = fast ? TELVJ_DoFastYcbcrToRgb_Partial : TELVJ_DoYcbcrToRgb_Partial;
  }
  if (enlarging) {
    if (m >= 2) {
      fn = TELVJ_DoFastYcbcrToUpscaleRgb;
      writes = TELVJ_YcbcrFastUpWrites;
    } else {
      fn = TELVJ_DoYcbcrToUpscaleRgb;
      writes = TELVJ_YcbcrScaledWrites;
    }
  }
  const TELV_ColorFormat f = s->outputFormat;
  // NONE and DCT skip the format check and still get a converter.
  if (f != TELV_COLOR_NONE && f != TELV_COLOR_DCT && !writes(f)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return nullptr;
  }
  return fn;
}

// Moves the plane pointers past the row just written. For I420, YUV440P, NV21 and NV12 the chroma
// pointers move after even rows, the ones that wrote chroma, so they already point at the next
// chroma row during the odd one. Packed RGB formats are not handled here; their writers add
// rowStep themselves.
void TELVJ_AdvanceYuvRow(TELVJ_DecoderInfo* s, TELV_ColorFormat f) {
  const ptrdiff_t step = s->rowStep;
  const bool even = IsEvenRow(s);
  switch (f) {
    case TELV_COLOR_I420:
      s->outPlane0 += step;
      if (even) {
        s->outPlane1 += (step + 1) >> 1;
        s->outPlane2 += (step + 1) >> 1;
      }
      break;
    case TELV_COLOR_YUV422P:
      s->outPlane0 += step;
      s->outPlane1 += (step + 1) >> 1;
      s->outPlane2 += (step + 1) >> 1;
      break;
    case TELV_COLOR_YUV440P:
      s->outPlane0 += step;
      if (even) {
        s->outPlane1 += step;
        s->outPlane2 += step;
      }
      break;
    case TELV_COLOR_YUV444P:
      s->outPlane0 += step;
      s->outPlane1 += step;
      s->outPlane2 += step;
      break;
    // The step comes from the pixel width, not from rowStep: two bytes per pixel, rounded up to
    // four. A width of 5 gives 12 bytes, the three pairs that the writers fill.
    case TELV_COLOR_YUYV:
      // A window's buffer rows are the window's own width, padded.
      if (s->decInfo && s->decInfo->partial && !s->decInfo->restartSkip && s->decInfo->partialWidth > 0)
        s->outPlane0 += (2 * static_cast<ptrdiff_t>(s->decInfo->partialWidth) + 3) & ~static_cast<ptrdiff_t>(3);
      else
        s->outPlane0 += (2 * static_cast<ptrdiff_t>(s->requestedWidth) + 3) & ~static_cast<ptrdiff_t>(3);
      break;
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12:
      s->outPlane0 += step;
      // Interleaved chroma needs an even step: 101 becomes 102, room for 51 pairs.
      if (even) s->outPlane2 += (step + 1) & ~static_cast<ptrdiff_t>(1);
      break;
    default:
      break;
  }
}

// Adds the window's column offset itself, so callers pass rows without it. A width of zero or less
// stores nothing, yet the planes and the row count still advance.
void TELVJ_YcbcrWriteOutput1to1(TELVJ_DecoderInfo* s, const uint8_t* y, const uint8_t* cb,
                                const uint8_t* cr, int32_t width) {
  const TELV_DecInfo* d = s->decInfo;
  const int32_t px = d ? d->partialX : 0;
  // One start column for every format and component: the window's offset
  // inside the decoded rows, which begin at the aligned column left of it.
  const int32_t off = px & TELVJ_ColumnMask(s->columnMaskIndex);
  const uint8_t* rl = s->rangeLimit ? s->rangeLimit : TELVJ_DefaultRangeLimit();
  const TELV_ColorFormat f = s->outputFormat;
  const bool even = IsEvenRow(s);
  // Rounded up so that an odd last column keeps its chroma: width 5 gives 3 pairs, read at columns
  // 0, 2 and 4 from the start.
  const int32_t pairs = width > 0 ? (width + 1) / 2 : 0;

  switch (f) {
    case TELV_COLOR_RGB888:
      if (width > 0) PackedScalar(s, rl, y, cb, cr, off, 0, width);
      s->outPlane0 += s->rowStep;
      break;
    case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888:
    case TELV_COLOR_BGRA8888:
      if (width > 0) {
        // The kernels clamp by saturation; a video-range table (option
        // 0x2000) is followed by the whole row instead.
        const bool ownTable = d && (d->options & 0x2000u);
        if (s->pixelStep == 4 && !ownTable)
          PackedKernelRow(s, rl, y, cb, cr, off, width);
        else
          PackedScalar(s, rl, y, cb, cr, off, 0, width);
      }
      s->outPlane0 += s->rowStep;
      break;
    case TELV_COLOR_I420:
      if (width > 0) {
        memcpy(s->outPlane0, y + off, static_cast<size_t>(width));
        if (even) {
          // Cb goes to outPlane2 and Cr to outPlane1, as in the other planar cases. The left
          // sample of a pair is taken as it is, without averaging.
          uint8_t* u = s->outPlane2;
          uint8_t* v = s->outPlane1;
          for (int32_t k = 0; k < pairs; ++k) {
            u[k] = cb[off + 2 * k];
            v[k] = cr[off + 2 * k];
          }
        }
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    case TELV_COLOR_YUV440P:
      if (width > 0) {
        memcpy(s->outPlane0, y + off, static_cast<size_t>(width));
        if (even) {
          memcpy(s->outPlane2, cb + off, static_cast<size_t>(width));
          memcpy(s->outPlane1, cr + off, static_cast<size_t>(width));
        }
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    case TELV_COLOR_NV21:
    case TELV_COLOR_NV12:
      if (width > 0) {
        memcpy(s->outPlane0, y + off, static_cast<size_t>(width));
        if (even) {
          uint8_t* c = s->outPlane2;
          const uint8_t* first = f == TELV_COLOR_NV21 ? cr : cb;
          const uint8_t* second = f == TELV_COLOR_NV21 ? cb : cr;
          for (int32_t k = 0; k < pairs; ++k) {
            c[2 * k] = first[off + 2 * k];
            c[2 * k + 1] = second[off + 2 * k];
          }
        }
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    case TELV_COLOR_YUV422P:
      if (width > 0) {
        memcpy(s->outPlane0, y + off, static_cast<size_t>(width));
        // No parity test here: this format has a chroma row for each luma row, and the row advance
        // moves the chroma pointers accordingly.
        uint8_t* u = s->outPlane2;
        uint8_t* v = s->outPlane1;
        for (int32_t k = 0; k < pairs; ++k) {
          u[k] = cb[off + 2 * k];
          v[k] = cr[off + 2 * k];
        }
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    case TELV_COLOR_YUV444P:
      if (width > 0) {
        memcpy(s->outPlane0, y + off, static_cast<size_t>(width));
        memcpy(s->outPlane2, cb + off, static_cast<size_t>(width));
        memcpy(s->outPlane1, cr + off, static_cast<size_t>(width));
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    case TELV_COLOR_YUYV:
      if (width > 0) {
        uint8_t* p = s->outPlane0;
        for (int32_t k = 0; k < pairs; ++k, p += 4) {
          const int32_t x = 2 * k;
          const int32_t c = off + x;
          p[0] = y[c];
          p[1] = cb[c];
          p[2] = x + 1 < width ? y[c + 1] : y[c];  // an odd last pixel fills its pair
          p[3] = cr[c];
        }
      }
      TELVJ_AdvanceYuvRow(s, f);
      break;
    default:
      break;  // not written: only the row count grows
  }
  s->outputRow += 1;
}
