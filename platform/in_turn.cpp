// platform/in_turn.cpp — items taken in turn: an atomic counter shared by
// the caller and a few threads of the OS layer.
#include "platform/in_turn.h"

#include <atomic>

namespace {

struct InTurn {
  void (*each)(void*, int32_t);
  void* ctx;
  int32_t count;
  std::atomic<int32_t> next;
};

void* TakeInTurn(void* p) {
  InTurn* r = static_cast<InTurn*>(p);
  // The atomic add gives each k to one thread only, so relaxed order is enough; every thread's
  // last draw lands at or past count and ends its loop.
  for (int32_t k; (k = r->next.fetch_add(1, std::memory_order_relaxed)) < r->count;) r->each(r->ctx, k);
  return nullptr;
}

}  // namespace

void TELV_RunInTurn(int32_t count, int32_t threads, void (*each)(void* ctx, int32_t k), void* ctx,
                    TELV_ThreadStartFn start) {
  constexpr int32_t kMost = 8;
  if (!start) start = ZAVROTELV_OsThreadCreate;
  if (threads > count) threads = count;
  // The caller works too, so 12 threads for 20 items make 7 extra, and a count or threads of zero
  // makes none.
  const int32_t extra = threads < 1 ? 0 : (threads > kMost ? kMost : threads) - 1;
  InTurn r;
  r.each = each;
  r.ctx = ctx;
  r.count = count;
  r.next.store(0, std::memory_order_relaxed);
  pthread_t ids[kMost];
  bool started[kMost] = {};
  // A failed start loses no items, as the caller's own loop below takes whatever is left.
  for (int32_t k = 0; k < extra; ++k) started[k] = start(TakeInTurn, &r, &ids[k]) != 0;
  TakeInTurn(&r);
  // The threads use r on this stack frame, so it must outlive each one that started.
  for (int32_t k = 0; k < extra; ++k)
    if (started[k]) ZAVROTELV_OsThreadWait(ids[k], 0);
}
