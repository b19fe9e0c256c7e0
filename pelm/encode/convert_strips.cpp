// pelm/encode/convert_strips.cpp — argument checks and the strip scheme of the
// threaded RGB to I420 converters.
#include "pelm/encode/convert_strips.h"

#include <stdint.h>

#include "pelm_os.h"

const YuvStripEnv kYuvStripEnv = {zavro_threadpool_init, zavro_threadpool_add_task, ZAVROTELV_OsMalloc};

namespace {

constexpr int32_t kStripRows = 32;
constexpr int32_t kWorkers = 4;

// One strip: its record, plane table and cells, and the format's worker, in
// one block so a strip is one allocation of the driver's array.
struct StripSlot {
  YuvStripTask task;
  YuvPlaneTable table;
  uint8_t* cells[4];
  YuvStripFn fn;
};

int32_t run_slot(void* arg) {
  StripSlot* s = static_cast<StripSlot*>(arg);
  s->fn(&s->task);
  return 0;
}

void fill_slot(StripSlot* s, YuvStripFn fn, int32_t w, int32_t h, int64_t stride, const uint8_t* src,
               uint8_t* dst, const uint32_t* palette, int32_t firstRow, int32_t rows) {
  const size_t cw = static_cast<size_t>(i420_cw(w));
  const size_t ch = static_cast<size_t>(i420_cw(h));
  const size_t ySize = static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t chromaRow = static_cast<size_t>(firstRow / 2);
  s->cells[0] = dst + static_cast<size_t>(firstRow) * static_cast<size_t>(w);
  s->cells[1] = dst + ySize + chromaRow * cw;
  s->cells[2] = dst + ySize + cw * ch + chromaRow * cw;
  s->cells[3] = nullptr;
  for (int i = 0; i < 4; i++) s->table.cell[i] = &s->cells[i];
  s->task.width = w;
  s->task.rows = rows;
  // Only the RGBA8888 workers read it, and their stride is a 32-bit argument.
  s->task.srcStride = stride <= INT32_MAX ? static_cast<int32_t>(stride) : 0;
  s->task.srcRow = src + static_cast<size_t>(firstRow) * static_cast<size_t>(stride);
  s->task.planes = &s->table;
  s->task.palette = palette;
  s->fn = fn;
}

}  // namespace

bool i420_args_ok(int32_t w, int32_t h, int64_t bytesPerPixel, int64_t stride, const void* src,
                  const void* dst) {
  if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
  const int64_t rowBytes = bytesPerPixel * w;
  if (stride < rowBytes) return false;
  const int64_t cw = (static_cast<int64_t>(w) + 1) / 2, ch = (static_cast<int64_t>(h) + 1) / 2;
  const int64_t out = static_cast<int64_t>(w) * h + 2 * cw * ch;
  const int64_t in = stride * (h - 1) + rowBytes;
  return out <= static_cast<int64_t>(PTRDIFF_MAX) && in <= static_cast<int64_t>(PTRDIFF_MAX);
}

bool strip_task_ok(const YuvStripTask* t) {
  if (t == nullptr || t->width < 1 || t->rows < 1 || t->srcRow == nullptr || t->planes == nullptr) return false;
  for (int i = 0; i < 3; i++)
    if (t->planes->cell[i] == nullptr || *t->planes->cell[i] == nullptr) return false;
  return true;
}

void i420_run_single(YuvStripFn fn, int32_t w, int32_t h, int64_t stride, const uint8_t* src, uint8_t* dst,
                     const uint32_t* palette) {
  StripSlot s;
  fill_slot(&s, fn, w, h, stride, src, dst, palette, 0, h);
  fn(&s.task);
}

void i420_run_strips(YuvStripFn fn, int32_t w, int32_t h, int64_t stride, const uint8_t* src, uint8_t* dst,
                     const uint32_t* palette, const YuvStripEnv* env) {
  // h / 32 rounded to nearest, halves up: the last strip gets 16 to 47 rows.
  int64_t n = (static_cast<int64_t>(h) + kStripRows / 2) / kStripRows;
  if (n < 1) n = 1;
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(StripSlot);
  StripSlot* slots = nullptr;
  if (bytes <= SIZE_MAX) slots = static_cast<StripSlot*>(env->alloc(static_cast<size_t>(bytes)));
  if (slots == nullptr) {
    i420_run_single(fn, w, h, stride, src, dst, palette);
    return;
  }
  zavro_threadpool* pool = env->make_pool(kWorkers);
  if (pool == nullptr) {
    ZAVROTELV_OsFree(slots);
    i420_run_single(fn, w, h, stride, src, dst, palette);
    return;
  }
  for (int64_t k = 0; k < n; k++) {
    const int32_t first = static_cast<int32_t>(k * kStripRows);
    const int32_t rows = k + 1 < n ? kStripRows : h - first;
    StripSlot* s = &slots[k];
    fill_slot(s, fn, w, h, stride, src, dst, palette, first, rows);
    // Blocking: past the queue's 1000 records this waits for a worker to
    // finish a strip rather than leave rows unconverted. A strip the queue
    // still refuses is converted here; strips write disjoint rows.
    if (env->add_task(pool, run_slot, s, 1) != 1) run_slot(s);
  }
  zavro_threadpool_free(pool, 1);
  ZAVROTELV_OsFree(slots);
}
