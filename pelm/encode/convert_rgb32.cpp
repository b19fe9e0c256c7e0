// pelm/encode/convert_rgb32.cpp — RGBA8888 and BGRA8888 to I420: chroma from the
// top-left pixel of each 2 x 2 block, rows through the 4:2:0 row kernels,
// on the calling thread or in 32-row strips.
#include <stdint.h>

#include "pelm/encode/convert_strips.h"
#include "pelm_convert.h"

namespace {

// RGBA8888 stays on the calling thread below 512 x 512 pixels.
constexpr int64_t kRgbaStripPixels = 262144;
constexpr int32_t kBgraStripRows = 1200;

using RowFn = void (*)(uint32_t, const uint8_t* const*, uint8_t** const*);

// Even rows give Y and chroma, odd rows Y only; every strip starts on an
// even image row, so strips write what one pass over the image writes.
void strip_rows(YuvStripTask* t, int64_t stride, RowFn yuvRow, RowFn yRow) {
  const uint32_t w = static_cast<uint32_t>(t->width);
  const uint32_t cw = (w + 1) / 2;
  uint8_t** const* planes = t->planes->cell;
  for (int32_t r = 0; r < t->rows; r++) {
    const uint8_t* row = t->srcRow;
    if ((r & 1) == 0) {
      yuvRow(w, &row, planes);
      *planes[0] += w;
      *planes[1] += cw;
      *planes[2] += cw;
    } else {
      yRow(w, &row, planes);
      *planes[0] += w;
    }
    t->srcRow += stride;
  }
}

}  // namespace

void _rgba8888_to_yuv420_tp(YuvStripTask* task) {
  if (!strip_task_ok(task) || task->srcStride < 4 * static_cast<int64_t>(task->width)) return;
  strip_rows(task, task->srcStride, neon_rgbx_ycc420_convert, neon_rgbx_y_convert);
}

void _bgra8888_to_yuv420_tp(YuvStripTask* task) {
  if (!strip_task_ok(task)) return;
  strip_rows(task, 4 * static_cast<int64_t>(task->width), neon_bgrx_ycc420_convert, neon_bgrx_y_convert);
}

void _rgba8888_to_yuv420_sg(int32_t width, int32_t height, int32_t stride, const uint8_t* src, uint8_t* dst) {
  if (!i420_args_ok(width, height, 4, stride, src, dst)) return;
  i420_run_single(_rgba8888_to_yuv420_tp, width, height, stride, src, dst, nullptr);
}

void _rgba8888_to_yuv420_tps(int32_t width, int32_t height, int32_t stride, const uint8_t* src, uint8_t* dst) {
  if (!i420_args_ok(width, height, 4, stride, src, dst)) return;
  i420_run_strips(_rgba8888_to_yuv420_tp, width, height, stride, src, dst, nullptr, &kYuvStripEnv);
}

void _rgba8888_to_yuv420(int32_t width, int32_t height, int32_t stride, const uint8_t* src, uint8_t* dst) {
  if (static_cast<int64_t>(width) * height < kRgbaStripPixels)
    _rgba8888_to_yuv420_sg(width, height, stride, src, dst);
  else
    _rgba8888_to_yuv420_tps(width, height, stride, src, dst);
}

void rgba8888_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  // A width whose row does not fit the 32-bit stride cannot be described.
  if (width < 1 || width > INT32_MAX / 4) return;
  _rgba8888_to_yuv420(width, height, 4 * width, src, dst);
}

void _bgra8888_to_yuv420_sg(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  if (!i420_args_ok(width, height, 4, 4 * static_cast<int64_t>(width), src, dst)) return;
  i420_run_single(_bgra8888_to_yuv420_tp, width, height, 4 * static_cast<int64_t>(width), src, dst, nullptr);
}

void _bgra8888_to_yuv420_tps(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  if (!i420_args_ok(width, height, 4, 4 * static_cast<int64_t>(width), src, dst)) return;
  i420_run_strips(_bgra8888_to_yuv420_tp, width, height, 4 * static_cast<int64_t>(width), src, dst, nullptr,
                  &kYuvStripEnv);
}

void bgra8888_to_yuv420(int32_t width, int32_t height, const uint8_t* src, uint8_t* dst) {
  if (height < kBgraStripRows)
    _bgra8888_to_yuv420_sg(width, height, src, dst);
  else
    _bgra8888_to_yuv420_tps(width, height, src, dst);
}
