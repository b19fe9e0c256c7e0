// Internal interface of the JPEG output stage: the column-mask table, the
// converter chooser, and the pixel helpers shared by the YCbCr writers.
#pragma once

#include <stdint.h>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/upsample.h"
#include "pelm_jpegdec.h"

// Column masks of window decoding, by columnMaskIndex or sample size: the
// window's column offset inside the decoded rows is partialX AND the entry.
// Indexes 18..22 are the fast-writer and one-pass codes of the upsampler
// set-up (CMYK/YCCK MCUs of 16 and 8 columns, one-pass rows aligned down by
// 8, 4 and 2 columns at 1/2, 1/4 and 1/8); every other index up to 64 is 0.
#define TELVJ_COLUMN_MASK_ENTRIES 65
extern const int32_t TELVJ_ColumnMaskTbl[TELVJ_COLUMN_MASK_ENTRIES];

// Entry of TELVJ_ColumnMaskTbl, 0 for an index outside the table.
inline int32_t TELVJ_ColumnMask(int32_t index) {
  return (index >= 0 && index < TELVJ_COLUMN_MASK_ENTRIES) ? TELVJ_ColumnMaskTbl[index] : 0;
}

// Pixels the writers put in each row of a window: its width, cut at the
// right edge of the decoded rows. A window reaching past that edge would
// read beyond the sample rows, and a turned output would place its extra
// pixels outside the box.
inline int32_t TELVJ_WindowWidth(const TELVJ_DecoderInfo* s) {
  const TELV_DecInfo* d = s->decInfo;
  if (!d) return s->decodedWidth;
  const int64_t room = static_cast<int64_t>(s->decodedWidth) - (d->partial ? d->partialX : 0);
  const int64_t w = d->partialWidth < room ? d->partialWidth : room;
  return w > 0 ? static_cast<int32_t>(w) : 0;
}

// Converter for a YCbCr frame from the geometry and mode of the state
// (decodedWidth/decodedHeight against scaledWidth/scaledHeight, the decoder
// info's window flag, decodeMode, oneToOne). NULL, with gZAVROTELV_Error 5,
// when the writer that the converter uses does not produce outputFormat, so
// that the set-up fails (201) instead of decoding into an untouched buffer.
// Formats 9 (no pixels) and 16 (coefficients, written by the pipeline) are
// accepted.
TELVJ_ConverterFn TELVJ_ChooseYcbcrConverter(const TELVJ_DecoderInfo* state);

// Which formats each YCbCr writer produces (1 when written).
int32_t TELVJ_YcbcrFullWrites(TELV_ColorFormat format);     // TELVJ_YcbcrWriteOutput1to1
int32_t TELVJ_YcbcrScaledWrites(TELV_ColorFormat format);   // TELVJ_YcbcrWriteOutput
int32_t TELVJ_YcbcrFastUpWrites(TELV_ColorFormat format);   // TELVJ_FastYcbcrUpscaleWriteOutput

// Clamp table used when a state carries none: 256 zeros, 0..255, then 255s;
// points at the entry for sample 0.
const uint8_t* TELVJ_DefaultRangeLimit(void);

// YCbCr to RGB through a clamp table (rl at the entry for 0; indexes
// -227..480 occur).
inline void TELVJ_YccToRgb(const uint8_t* rl, int32_t y, int32_t cb, int32_t cr, uint8_t* r,
                           uint8_t* g, uint8_t* b) {
  const int32_t u = cb - 128, v = cr - 128;
  *r = rl[y + ((22971 * v + 8192) >> 14)];
  *g = rl[y + ((-11277 * u - 23401 * v + 16384) >> 15)];
  *b = rl[y + ((29033 * u + 8192) >> 14)];
}

// Stores one converted pixel of a packed format (1, 5, 7, 8).
inline void TELVJ_StorePacked(TELV_ColorFormat format, uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  switch (format) {
    case TELV_COLOR_RGB888:
      p[0] = r, p[1] = g, p[2] = b;
      break;
    case TELV_COLOR_ARGB8888:
      p[0] = 0xFF, p[1] = r, p[2] = g, p[3] = b;
      break;
    case TELV_COLOR_RGBA8888:
      p[0] = r, p[1] = g, p[2] = b, p[3] = 0xFF;
      break;
    default:  // BGRA8888
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0xFF;
      break;
  }
}

// Row advance of a writer that wrote one row of a YUV format (formats
// 2, 3, 14, 15, 18, 19; 17 by the padded row of the buffer width). The
// planar rows follow rowStep, which the set-up makes the row length of the
// plane layout (the buffer width, or the window width in window decoding).
void TELVJ_AdvanceYuvRow(TELVJ_DecoderInfo* state, TELV_ColorFormat format);

// Packed accumulator cell: four-sample sums of Y (bits 20..29), Cb (10..19)
// and Cr (0..9).
inline uint32_t TELVJ_PackTap(uint32_t y, uint32_t cb, uint32_t cr) { return (y << 20) | (cb << 10) | cr; }

// Geometry of one four-sample scaling: W source columns from col0 and H
// source rows become ow x oh output pixels. Output row j takes source rows
// (j*H + H/4) / oh and (j*H + 3H/4) / oh, columns likewise, so shrinking
// averages and enlarging repeats or blends neighbours. No tap is read at or
// beyond readLimit (an absolute column). The walk starts at output column
// `first` (a window's left edge; 0 for a whole row): the taps of column n
// are those of the whole row's column first + n.
struct TELVJ_ScaleGeometry {
  int64_t W, H;
  int64_t ow, oh;
  int64_t col0;
  int64_t readLimit;
  int64_t first;
};

// Whether a window decode keeps its rows at the whole row's columns: the
// sequential window decoders transform only the blocks that reach the
// window, but at their own columns, so that the converters take the window
// from the rows exactly as the whole decode takes its columns.
inline bool TELVJ_WholeRowWindow(const TELVJ_DecoderInfo* s) {
  return s->columnMaskIndex == TELVJ_COLUMN_MASK_WHOLE_ROWS;
}

// The fitted, cropped geometry of a whole-image decode (a cover fit keeps
// the centre of the scaled image and fills exactly the requested box), with
// the output width limited to the accumulator rows' decodedWidth cells.
void TELVJ_FittedGeometry(const TELVJ_DecoderInfo* state, TELVJ_ScaleGeometry* g);

// Row of the fitted geometry for the next row handed to a whole-image
// converter. The decode hands over the skipRows rows above a centred crop
// too (they are decoded and discarded); they come out negative and yield
// nothing.
inline int64_t TELVJ_FittedRow(const TELVJ_DecoderInfo* s) {
  return static_cast<int64_t>(s->converterRow) - (s->skipRows > 0 ? s->skipRows : 0);
}

// Fitted row of the row a full-size window converter is handed: counted
// from the decode's own row position, which a band resumed in the middle of
// the image carries over.
inline int64_t TELVJ_WindowRow(const TELVJ_DecoderInfo* s) {
  return static_cast<int64_t>(s->scaledRow) - (s->skipRows > 0 ? s->skipRows : 0);
}

// Adds source row i (0-based inside the geometry) to the output rows whose
// taps it holds and writes each row that it completes through
// TELVJ_YcbcrWriteOutput. gate 0 writes every row; gate 1 (window, open)
// writes and counts windowRowsWritten; gate 2 (window, closed) only clears.
// Rows at or beyond H contribute nothing.
void TELVJ_ScaleRow(TELVJ_DecoderInfo* state, const TELVJ_ScaleGeometry* g, const uint8_t* y,
                    const uint8_t* cb, const uint8_t* cr, int64_t i, int32_t gate);

// Whether the merged fast writer of a sampling kind (1 H2V2, 2 H2V1,
// 3 H1V2, 4 full) can write this state's frame and output format: YCbCr
// with both chroma components of the kind's shape, into RGB888, I420,
// RGBA8888 or BGRA8888. 1 or 0.
int32_t TELVJ_FastPathFits(const TELVJ_DecoderInfo* state, int32_t kind);

// Non-zero keeps every decode on the converter slot (tests compare the
// merged writers with the converters through it). Not exported.
extern int32_t gTELVJ_FastPathOff;

// Converter of a grey, RGB-coded, CMYK or YCCK frame (whole image, window
// or enlarging, as for YCbCr). NULL, with gZAVROTELV_Error 5, when its
// writers do not produce the output format: GRAY8 comes from grey files
// only, formats 20 and 21 from CMYK and YCCK files respectively and only
// when TELVJ_FourPlanesFit; every other packed and YUV format is written.
TELVJ_ConverterFn TELVJ_ChooseOtherConverter(const TELVJ_DecoderInfo* state);
// 1 when the converters of the state's colour space write the format.
int32_t TELVJ_OtherSpaceWrites(const TELVJ_DecoderInfo* state, TELV_ColorFormat format);
// 1 when a four-component frame can be laid out as four planes: frame
// factors 1x1, 2x1 or 2x2, each component at the frame's factors or 1x1.
int32_t TELVJ_FourPlanesFit(const TELVJ_DecoderInfo* state);

// Rows decoded but not written on the fast path: every write position
// moves on by `rows` output rows (the I420 chroma planes by the chroma rows
// those rows carry) and the rows are counted.
void TELVJ_FastSkipRows(TELVJ_DecoderInfo* state, int32_t rows);
