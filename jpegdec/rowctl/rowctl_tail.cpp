// The tolerance for input that ends near the bottom of the image, shared by
// the sequential, scaled and progressive iMCU-row decoders.
#include "jpegdec/rowctl/rowctl.h"

namespace {

constexpr int64_t kTailRows = 15;  // scaled rows a truncated file may lose

}  // namespace

bool TELVJ_TruncationTolerated(const TELVJ_DecoderInfo* s) {
  if (!s) return false;
  // The last iMCU row: everything above it is complete.
  if (s->imcuRows > 0 && s->inputImcuRow >= s->imcuRows - 1) return true;
  // Rows of one iMCU row at the decode's scale (3/8: three eighths).
  const int64_t shift = s->scaleIndex >= 0 && s->scaleIndex < 31 ? s->scaleIndex : 31;
  const int64_t num = s->scaleNumerator > 0 ? s->scaleNumerator : 1;
  const int64_t imcu = (static_cast<int64_t>(s->mcuHeight) * num) >> shift;
  const int64_t written = static_cast<int64_t>(s->inputImcuRow < 0 ? 0 : s->inputImcuRow) * imcu;
  // The rows the output needs end at the crop of a cover fit.
  int64_t end = static_cast<int64_t>(s->skipRows > 0 ? s->skipRows : 0) + s->rowLimit;
  if (end > s->scaledHeight) end = s->scaledHeight;
  return end - written <= kTailRows;
}
