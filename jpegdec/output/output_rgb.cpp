// Grey and RGB-coded output paths of the JPEG output stage: their slot-0
// converters (whole image, window, enlarging) and writers, and the
// converter choice with the format check for every colour space other
// than YCbCr.
#include "jpegdec/output/output.h"
#include "jpegdec/output/output_emit.h"
#include "jpegdec/output/output_scale.h"

namespace {

using telvj_out::Rgb;

// With r = g = b the luma weights in EmitRow sum to 4096, so a sample of 200 gives (4096 * 200) >>
// 12 = 200 unchanged, and the chroma weights cancel to 128.
struct GreyPixels {
  const uint8_t* g;
  Rgb At(int64_t i) const { return {g[i], g[i], g[i]}; }
};

struct RgbPixels {
  const uint8_t *r, *g, *b;
  Rgb At(int64_t i) const { return {r[i], g[i], b[i]}; }
};

// Grey: one tap adds the sample to all three fields of the cell.
struct GreySpace {
  using Cell = uint32_t;
  struct Src {
    const uint8_t* g;
    // The factor has bits 20, 10 and 0 set, one per field. Four taps reach at most 4 * 255 = 1020,
    // which still fits ten bits, so no field carries into the next. CellPixels later drops two
    // bits to get the mean: taps 10, 11, 11 and 11 sum to 43 and come out as 10.
    uint32_t Tap(int64_t c) const { return g[c] * 0x100401u; }
  };
  static Src Row(const TELVJ_DecoderInfo*, const TELVJ_Upsampler* up, int32_t r) { return {up->colorBuf[0][r]}; }
  // Passes col0 only; the writer adds the window column itself, so adding it here too would shift
  // the row twice.
  static void Full(TELVJ_DecoderInfo* s, const Src& src, int64_t col0, int32_t w) {
    TELVJ_GrayWriteOutput1to1(s, src.g + col0, w);
  }
  static void Scaled(TELVJ_DecoderInfo* s, Cell* cells, int32_t n) { TELVJ_GrayWriteOutput(s, cells, n); }
  // False when either accumulator row is missing; both pointers are assigned even then.
  static bool Rows(TELVJ_DecoderInfo* s, Cell** a, Cell** b) {
    *a = s->accumRow0, *b = s->accumRow1;
    return *a && *b;
  }
};

// Offers Convert the same set of members as GreySpace, but with three separate component rows
// behind each tap.
struct RgbSpace {
  using Cell = uint32_t;
  struct Src {
    const uint8_t *r, *g, *b;
    uint32_t Tap(int64_t c) const { return TELVJ_PackTap(r[c], g[c], b[c]); }
  };
  static Src Row(const TELVJ_DecoderInfo*, const TELVJ_Upsampler* up, int32_t r) {
    return {up->colorBuf[0][r], up->colorBuf[1][r], up->colorBuf[2][r]};
  }
  static void Full(TELVJ_DecoderInfo* s, const Src& src, int64_t col0, int32_t w) {
    TELVJ_RGBWriteOutput1to1(s, src.r + col0, src.g + col0, src.b + col0, w);
  }
  static void Scaled(TELVJ_DecoderInfo* s, Cell* cells, int32_t n) { TELVJ_RGBWriteOutput(s, cells, n); }
  // Cells are 32 bits wide in both spaces, so the same accumulator rows serve.
  static bool Rows(TELVJ_DecoderInfo* s, Cell** a, Cell** b) { return GreySpace::Rows(s, a, b); }
};

// These formats each have a case in EmitRow. One added here without a layout there would be
// accepted, yet its rows would only be counted. GRAY8 is left out because only grey frames accept
// it.
bool IsPackedOrYuv(TELV_ColorFormat f) {
  switch (f) {
    case TELV_COLOR_RGB888: case TELV_COLOR_I420: case TELV_COLOR_YUV422P: case TELV_COLOR_ARGB8888:
    case TELV_COLOR_RGBA8888: case TELV_COLOR_BGRA8888: case TELV_COLOR_YUV440P: case TELV_COLOR_YUV444P:
    case TELV_COLOR_YUYV: case TELV_COLOR_NV21: case TELV_COLOR_NV12:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TELVJ_GrayWriteOutput1to1(TELVJ_DecoderInfo* s, const uint8_t* g, int32_t width) {
  telvj_out::EmitRow(s, GreyPixels{g + telvj_out::WindowColumn(s)}, width);
}

// Cells are read from index 0, so unlike the full-size writer no window column is added.
void TELVJ_GrayWriteOutput(TELVJ_DecoderInfo* s, const uint32_t* cells, int32_t count) {
  telvj_out::EmitRow(s, telvj_out::CellPixels{cells}, count);
}

void TELVJ_RGBWriteOutput1to1(TELVJ_DecoderInfo* s, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                              int32_t width) {
  // One offset serves all three rows, since they are read at the same column.
  const int64_t off = telvj_out::WindowColumn(s);
  telvj_out::EmitRow(s, RgbPixels{r + off, g + off, b + off}, width);
}

void TELVJ_RGBWriteOutput(TELVJ_DecoderInfo* s, const uint32_t* cells, int32_t count) {
  telvj_out::EmitRow(s, telvj_out::CellPixels{cells}, count);
}

// The rows come from the upsampler's colorBuf through GreySpace::Row, so rowBuffer goes unused.
// The shape is fixed by the entry point, not read from the state, so the choice in
// TELVJ_ChooseOtherConverter has to match the frame.
int32_t TELVJ_DoGrayConvert(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return telvj_out::Convert<GreySpace>(s, rowCount, telvj_out::kWhole);
}

int32_t TELVJ_DoGrayConvert_Partial(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return telvj_out::Convert<GreySpace>(s, rowCount, telvj_out::kWindow);
}

int32_t TELVJ_DoGrayUpscaleConvert(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return telvj_out::Convert<GreySpace>(s, rowCount, telvj_out::kEnlarge);
}

int32_t TELVJ_DoRgbConvert(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return telvj_out::Convert<RgbSpace>(s, rowCount, telvj_out::kWhole);
}

int32_t TELVJ_DoRgbConvert_Partial(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return telvj_out::Convert<RgbSpace>(s, rowCount, telvj_out::kWindow);
}

int32_t TELVJ_DoRgbUpscaleConvert(TELVJ_DecoderInfo* s, uint8_t** rowBuffer, int32_t rowCount) {
  (void)rowBuffer;
  return telvj_out::Convert<RgbSpace>(s, rowCount, telvj_out::kEnlarge);
}

int32_t TELVJ_OtherSpaceWrites(const TELVJ_DecoderInfo* s, TELV_ColorFormat f) {
  // Accepted for any colour space, before it is looked at; EmitRow has no layout for either.
  if (f == TELV_COLOR_NONE || f == TELV_COLOR_DCT) return 1;
  switch (s->colorSpace) {
    case TELVJ_CS_GRAY:
      return IsPackedOrYuv(f) || f == TELV_COLOR_GRAY8;
    case TELVJ_CS_RGB:
      return IsPackedOrYuv(f);
    case TELVJ_CS_CMYK:
      // Native planes need output of the frame's own kind, so a CMYK frame refuses YCCK output,
      // and also a sampling that fits: in a 2 x 2 frame a 2 x 1 component is refused.
      return IsPackedOrYuv(f) || (f == TELV_COLOR_CMYK && TELVJ_FourPlanesFit(s));
    case TELVJ_CS_YCCK:
      return IsPackedOrYuv(f) || (f == TELV_COLOR_YCCK && TELVJ_FourPlanesFit(s));
    default:
      return 0;
  }
}

TELVJ_ConverterFn TELVJ_ChooseOtherConverter(const TELVJ_DecoderInfo* s) {
  if (!s) return nullptr;
  const TELV_DecInfo* d = s->decInfo;
  // Growth in one direction is enough, and for grey and RGB it takes precedence over the window.
  const bool enlarging = s->decodedWidth > s->scaledWidth || s->decodedHeight > s->scaledHeight;
  const bool window = d && d->partial;
  TELVJ_ConverterFn fn = nullptr;
  switch (s->colorSpace) {
    case TELVJ_CS_GRAY:
      fn = enlarging ? TELVJ_DoGrayUpscaleConvert : window ? TELVJ_DoGrayConvert_Partial : TELVJ_DoGrayConvert;
      break;
    case TELVJ_CS_RGB:
      fn = enlarging ? TELVJ_DoRgbUpscaleConvert : window ? TELVJ_DoRgbConvert_Partial : TELVJ_DoRgbConvert;
      break;
    case TELVJ_CS_CMYK:
      // No enlarging entry is needed here: ConvertFour works out the shape from the state,
      // whichever of the two is chosen.
      fn = window ? TELVJ_DoCMYKToRgb_Partial : TELVJ_DoCMYKToRgb;
      break;
    case TELVJ_CS_YCCK:
      fn = window ? TELVJ_DoYCCKToRgb_Partial : TELVJ_DoYCCKToRgb;
      break;
    default:
      break;
  }
  // A colour space without a case above, YCbCr included, leaves fn null and fails here like a
  // refused format. Both set the global error, while a null state returns earlier without touching
  // it.
  if (!fn || !TELVJ_OtherSpaceWrites(s, s->outputFormat)) {
    gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
    return nullptr;
  }
  return fn;
}
