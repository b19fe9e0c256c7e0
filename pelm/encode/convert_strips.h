// pelm/encode/convert_strips.h — what the I420 converters share: argument checks,
// the single-thread run, and the 32-row strip driver on a private pool.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "pelm_convert.h"
#include "pelm_threadpool.h"

using YuvStripFn = void (*)(YuvStripTask* task);

// Where the strip driver gets its pool, queue slots and memory. The tests
// swap in failing ones to reach the fallbacks.
struct YuvStripEnv {
  zavro_threadpool* (*make_pool)(int32_t threads);
  int32_t (*add_task)(zavro_threadpool* pool, zavro_threadpool_fn fn, void* arg, int32_t blocking);
  void* (*alloc)(size_t bytes);
};
extern const YuvStripEnv kYuvStripEnv;

// True when w x h pixels with rows rowBytes (per pixel: bytesPerPixel) and
// stride bytes apart, and the I420 output, describe buffers that can exist.
bool i420_args_ok(int32_t w, int32_t h, int64_t bytesPerPixel, int64_t stride, const void* src,
                  const void* dst);

// Chroma width of a w-pixel row.
inline int32_t i420_cw(int32_t w) { return static_cast<int32_t>((static_cast<int64_t>(w) + 1) / 2); }

// The whole image as one strip on the calling thread. Arguments as checked.
void i420_run_single(YuvStripFn fn, int32_t w, int32_t h, int64_t stride, const uint8_t* src, uint8_t* dst,
                     const uint32_t* palette);
// Strips of 32 rows on a pool of four workers; without memory or a pool the
// whole image runs on the calling thread, and a strip the queue refuses runs
// there too. Same bytes in every case.
void i420_run_strips(YuvStripFn fn, int32_t w, int32_t h, int64_t stride, const uint8_t* src, uint8_t* dst,
                     const uint32_t* palette, const YuvStripEnv* env);

// A strip record that a worker can run: the fields the row loops read.
bool strip_task_ok(const YuvStripTask* t);
