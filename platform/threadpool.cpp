// Thread pool: two rings of task records (work and free) guarded by their
// own mutex and condition, FIFO workers, the ordered and thread-less modes,
// and synchronous or background shutdown.
#include "pelm_threadpool.h"
#include "platform/os_internal.h"
#include "platform/threadpool_internal.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Thread starts still allowed before the test hook makes them fail
// (negative: no limit).
std::atomic<int32_t> gThreadStartsLeft{-1};

int start_thread(pthread_t* id, void* (*body)(void*), void* arg) {
  int32_t left = gThreadStartsLeft.load(std::memory_order_relaxed);
  if (left >= 0) {
    if (left == 0) return -1;
    gThreadStartsLeft.store(left - 1, std::memory_order_relaxed);
  }
  const int rc = pthread_create(id, nullptr, body, arg);
  if (rc == 0) TELV_OsNoteThreadStart();
  return rc;
}

// One ring over a slot array. Take at the head (the slot is cleared), put
// at the tail; an emptied ring restarts at 0.
struct RingView {
  uint32_t* head;
  uint32_t* tail;
  uint32_t* count;
  uint32_t capacity;
  zavro_threadpool_task** slots;
};

RingView work_ring(zavro_threadpool* pool) {
  return RingView{&pool->workHead, &pool->workTail, &pool->workCount, pool->workCapacity,
                  pool->workSlots};
}

RingView free_ring(zavro_threadpool* pool) {
  return RingView{&pool->freeHead, &pool->freeTail, &pool->freeCount, pool->freeCapacity,
                  pool->freeSlots};
}

// 1 stored; 0 the ring is full or its tail slot is still occupied.
int ring_put(RingView r, zavro_threadpool_task* task) {
  if (*r.count >= r.capacity || r.slots[*r.tail] != nullptr) return 0;
  r.slots[*r.tail] = task;
  *r.tail = (*r.tail + 1) % r.capacity;
  *r.count += 1;
  return 1;
}

zavro_threadpool_task* ring_take(RingView r) {
  if (*r.count == 0) return nullptr;
  zavro_threadpool_task* task = r.slots[*r.head];
  r.slots[*r.head] = nullptr;
  *r.head = (*r.head + 1) % r.capacity;
  *r.count -= 1;
  if (*r.count == 0) {
    *r.head = 0;
    *r.tail = 0;
  }
  return task;
}

// Sequence number carried by an ordered-mode argument.
bool sequence_matches(const zavro_threadpool_task* task, uint32_t next) {
  if (task == nullptr || task->arg == nullptr) return false;
  const zavro_threadpool_ordered_arg* a = static_cast<const zavro_threadpool_ordered_arg*>(task->arg);
  return a->sequence == next;
}

// Gives a used record back to the free ring. 1 done, 0 on any failure.
int give_back(zavro_threadpool* pool, zavro_threadpool_task* task) {
  task->fn = nullptr;
  task->arg = nullptr;
  if (pthread_mutex_lock(&pool->freeMutex) != 0) return 0;
  int wasEmpty = pool->freeCount == 0;
  int ok = ring_put(free_ring(pool), task);
  if (ok && wasEmpty && pthread_cond_broadcast(&pool->freeCond) != 0) ok = 0;
  if (pthread_mutex_unlock(&pool->freeMutex) != 0) ok = 0;
  return ok;
}

// Takes the next due task. FIFO mode waits for work when `wait` is set and
// ends with NULL once the ring is empty at shutdown; ordered mode never
// waits and returns NULL when the next sequence number is not queued.
zavro_threadpool_task* get_task(zavro_threadpool* pool, bool wait) {
  if (pthread_mutex_lock(&pool->workMutex) != 0) return nullptr;
  zavro_threadpool_task* task = nullptr;
  if (!pool->ordered) {
    bool failed = false;
    while (pool->workCount == 0) {
      if (pool->shutdown || !wait || pthread_cond_wait(&pool->workCond, &pool->workMutex) != 0) {
        failed = true;
        break;
      }
    }
    if (!failed) task = ring_take(work_ring(pool));
  } else if (pool->workCount != 0) {
    uint32_t cap = pool->workCapacity;
    for (uint32_t i = 0; i < pool->workCount; ++i) {
      uint32_t idx = (pool->workHead + i) % cap;
      if (sequence_matches(pool->workSlots[idx], pool->nextSequence)) {
        if (idx != pool->workHead) {
          zavro_threadpool_task* t = pool->workSlots[idx];
          pool->workSlots[idx] = pool->workSlots[pool->workHead];
          pool->workSlots[pool->workHead] = t;
        }
        task = ring_take(work_ring(pool));
        break;
      }
    }
  }
  if (pthread_mutex_unlock(&pool->workMutex) != 0) return nullptr;
  return task;
}

void* worker_main(void* arg) {
  zavro_threadpool* pool = static_cast<zavro_threadpool*>(arg);
  for (;;) {
    zavro_threadpool_task* task = get_task(pool, true);
    if (task == nullptr) break;
    // A task without a function is skipped, but its record still goes back.
    if (task->fn != nullptr) task->fn(task->arg);
    if (!give_back(pool, task)) break;
  }
  return nullptr;
}

void run_one(zavro_threadpool* pool, bool wait) {
  zavro_threadpool_task* task = get_task(pool, wait);
  if (task == nullptr) return;
  if (task->fn != nullptr) {
    task->fn(task->arg);
    // Under the lock that get_task reads it with: several threads may drive
    // one ordered pool (the compress queue's workers do).
    if (pthread_mutex_lock(&pool->workMutex) == 0) {
      pool->nextSequence += 1;
      pthread_mutex_unlock(&pool->workMutex);
    }
  }
  give_back(pool, task);
}

void release_pool(zavro_threadpool* pool) {
  pthread_mutex_destroy(&pool->freeMutex);
  pthread_mutex_destroy(&pool->workMutex);
  pthread_cond_destroy(&pool->freeCond);
  pthread_cond_destroy(&pool->workCond);
  std::free(pool->freeSlots);
  std::free(pool->workSlots);
  std::free(pool->records);
  std::free(pool->threads);
  std::free(pool);
}

// Sets shutdown and wakes every worker waiting for work. 1 done.
int signal_shutdown(zavro_threadpool* pool) {
  if (pthread_mutex_lock(&pool->workMutex) != 0) return 0;
  pool->shutdown = 1;
  int ok = pthread_cond_broadcast(&pool->workCond) == 0;
  if (pthread_mutex_unlock(&pool->workMutex) != 0) ok = 0;
  return ok;
}

void shutdown_and_free(zavro_threadpool* pool) {
  if (!signal_shutdown(pool)) return;
  for (uint16_t i = 0; i < pool->threadCount; ++i) pthread_join(pool->threads[i], nullptr);
  zavro_threadpool* linked = pool->linkedPool;
  if (linked != nullptr) {
    uint32_t queued = 0;
    if (pthread_mutex_lock(&linked->workMutex) == 0) {
      queued = linked->workCount;
      pthread_mutex_unlock(&linked->workMutex);
    }
    // Never wait here: workers of the linked pool may take some of the
    // counted tasks first, and an ordered task whose turn never comes is
    // dropped.
    for (uint32_t i = 0; i < queued; ++i) run_one(linked, false);
    shutdown_and_free(linked);
  }
  release_pool(pool);
}

void* free_thread_main(void* arg) {
  shutdown_and_free(static_cast<zavro_threadpool*>(arg));
  return nullptr;
}

}  // namespace

zavro_threadpool* zavro_threadpool_init(int32_t n) {
  return _zavro_threadpool_init(n, ZAVRO_THREADPOOL_DEFAULT_CAPACITY);
}

zavro_threadpool* _zavro_threadpool_init(int32_t n, int32_t capacity) {
  if (capacity <= 0 || static_cast<uint32_t>(capacity) > ZAVRO_THREADPOOL_MAX_CAPACITY) return nullptr;
  if (n > ZAVRO_THREADPOOL_MAX_THREADS) return nullptr;
  if (n < 0) n = 0;
  zavro_threadpool* pool = static_cast<zavro_threadpool*>(std::calloc(1, sizeof(zavro_threadpool)));
  if (pool == nullptr) return nullptr;
  uint32_t cap = static_cast<uint32_t>(capacity);
  pool->recordCount = cap;
  pool->workCapacity = cap;
  pool->freeCapacity = cap;

  int inited = 0;  // how many of the four sync objects exist
  if (pthread_mutex_init(&pool->freeMutex, nullptr) == 0) ++inited;
  if (inited == 1 && pthread_mutex_init(&pool->workMutex, nullptr) == 0) ++inited;
  if (inited == 2 && pthread_cond_init(&pool->freeCond, nullptr) == 0) ++inited;
  if (inited == 3 && pthread_cond_init(&pool->workCond, nullptr) == 0) ++inited;
  if (inited < 4) {
    if (inited > 0) pthread_mutex_destroy(&pool->freeMutex);
    if (inited > 1) pthread_mutex_destroy(&pool->workMutex);
    if (inited > 2) pthread_cond_destroy(&pool->freeCond);
    std::free(pool);
    return nullptr;
  }

  pool->workSlots = static_cast<zavro_threadpool_task**>(std::calloc(cap, sizeof(zavro_threadpool_task*)));
  pool->freeSlots = static_cast<zavro_threadpool_task**>(std::calloc(cap, sizeof(zavro_threadpool_task*)));
  pool->records = static_cast<zavro_threadpool_task*>(std::calloc(cap, sizeof(zavro_threadpool_task)));
  // At least one slot so that a thread-less pool has a valid array too.
  pool->threads = static_cast<pthread_t*>(std::calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(pthread_t)));
  if (!pool->workSlots || !pool->freeSlots || !pool->records || !pool->threads) {
    release_pool(pool);
    return nullptr;
  }
  for (uint32_t i = 0; i < cap; ++i) ring_put(free_ring(pool), &pool->records[i]);

  for (int32_t i = 0; i < n; ++i) {
    if (start_thread(&pool->threads[i], worker_main, pool) != 0) {
      // Nothing is queued yet, so the started workers end at once: join
      // them here rather than leave the pool to a thread that may not start.
      shutdown_and_free(pool);
      return nullptr;
    }
    pool->threadCount += 1;
  }
  return pool;
}

int32_t zavro_threadpool_add_task(zavro_threadpool* pool, zavro_threadpool_fn fn, void* arg,
                                  int32_t blocking) {
  if (pool == nullptr) return -1;
  if (pthread_mutex_lock(&pool->freeMutex) != 0) return -1;
  while (pool->freeCount == 0) {
    if (!blocking) {
      pthread_mutex_unlock(&pool->freeMutex);
      return -2;
    }
    if (pthread_cond_wait(&pool->freeCond, &pool->freeMutex) != 0) {
      pthread_mutex_unlock(&pool->freeMutex);
      return -1;
    }
  }
  zavro_threadpool_task* task = ring_take(free_ring(pool));
  if (pthread_mutex_unlock(&pool->freeMutex) != 0 || task == nullptr) {
    if (task != nullptr) give_back(pool, task);
    return -1;
  }
  task->fn = fn;
  task->arg = arg;

  if (pthread_mutex_lock(&pool->workMutex) != 0) {
    give_back(pool, task);
    return -1;
  }
  int wasEmpty = pool->workCount == 0;
  if (!ring_put(work_ring(pool), task)) {
    pthread_mutex_unlock(&pool->workMutex);
    // A refused record goes back, or the pool would shrink by one.
    give_back(pool, task);
    return -1;
  }
  if (wasEmpty) pthread_cond_broadcast(&pool->workCond);
  pthread_mutex_unlock(&pool->workMutex);
  return 1;
}

void zavro_threadpool_process_task_one(zavro_threadpool* pool) {
  if (pool == nullptr) return;
  run_one(pool, true);
}

void zavro_threadpool_free(zavro_threadpool* pool, int32_t synchronous) {
  if (pool == nullptr) return;
  if (synchronous) {
    shutdown_and_free(pool);
    return;
  }
  pthread_t tid;
  if (start_thread(&tid, free_thread_main, pool) == 0) {
    pthread_detach(tid);
    return;
  }
  // No background thread: shut down here rather than leave the workers
  // waiting for work forever and the pool never freed.
  shutdown_and_free(pool);
}

void zavro_threadpool_fail_thread_starts_for_test(int32_t allowed) {
  gThreadStartsLeft.store(allowed, std::memory_order_relaxed);
}
