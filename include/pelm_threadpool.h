/* Thread pool: (function, argument) tasks run first in first out on a fixed
   set of worker threads, or in sequence-number order, or by the caller on a
   pool without threads. Uses the C allocator and POSIX threads directly. */
#ifndef PELM_THREADPOOL_H
#define PELM_THREADPOOL_H

#include <pthread.h>
#include <stdint.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

/* A task body; its result is ignored. */
typedef int32_t (*zavro_threadpool_fn)(void* arg);

typedef struct zavro_threadpool_task {
  zavro_threadpool_fn fn;
  void* arg;
} zavro_threadpool_task;

/* Leading fields of every argument queued on an ordered pool: the sequence
   number is the word after a pointer and a 32-bit value (the third 32-bit
   word on 32-bit targets). Argument records start with these fields. */
typedef struct zavro_threadpool_ordered_arg {
  void* first;
  int32_t second;
  uint32_t sequence;
} zavro_threadpool_ordered_arg;

/* Capacity of _zavro_threadpool_init's callers that take the default. */
#define ZAVRO_THREADPOOL_DEFAULT_CAPACITY 1000
/* Sizes past these are refused at creation. */
#define ZAVRO_THREADPOOL_MAX_THREADS 1024
#define ZAVRO_THREADPOOL_MAX_CAPACITY (1u << 22)

typedef struct zavro_threadpool zavro_threadpool;
struct zavro_threadpool {
  uint32_t recordCount;             /* capacity: task records */
  /* Work ring: tasks waiting to run. */
  uint32_t workHead;
  uint32_t workTail;
  uint32_t workCount;
  uint32_t workCapacity;
  zavro_threadpool_task** workSlots;
  /* Free ring: task records not in use. */
  uint32_t freeHead;
  uint32_t freeTail;
  uint32_t freeCount;
  uint32_t freeCapacity;
  zavro_threadpool_task** freeSlots;
  zavro_threadpool_task* records;
  uint16_t threadCount;             /* workers started */
  uint16_t shutdown;                /* set when the pool is being freed */
  uint32_t nextSequence;            /* ordered mode: next sequence to run */
  uint32_t ordered;                 /* set by the owner after creation */
  zavro_threadpool* linkedPool;     /* drained and freed with this pool */
  pthread_t* threads;
  pthread_mutex_t freeMutex;        /* guards the free ring */
  pthread_mutex_t workMutex;        /* guards the work ring and shutdown */
  pthread_cond_t freeCond;          /* free ring no longer empty */
  pthread_cond_t workCond;          /* work ring no longer empty, or shutdown */
};

/* n workers, 1000 task records. NULL on failure. */
PELM_EXPORT zavro_threadpool* zavro_threadpool_init(int32_t n);
/* n workers (n <= 0: no threads, the caller runs the tasks), capacity task
   records (1 .. ZAVRO_THREADPOOL_MAX_CAPACITY). NULL on failure. */
PELM_EXPORT zavro_threadpool* _zavro_threadpool_init(int32_t n, int32_t capacity);
/* 1 queued; -2 no free record and blocking is 0; -1 NULL pool, a failed
   lock or wait, or no room in the work ring. A NULL fn queues a task that
   does nothing (its record is used and given back). */
PELM_EXPORT int32_t zavro_threadpool_add_task(zavro_threadpool* pool, zavro_threadpool_fn fn,
                                              void* arg, int32_t blocking);
/* Runs at most one queued task on the calling thread. In FIFO mode it waits
   for a task, so use it on ordered pools or with a known queue length. */
PELM_EXPORT void zavro_threadpool_process_task_one(zavro_threadpool* pool);
/* synchronous != 0: drain (FIFO workers run every queued task), join and
   free before returning; 0: the same on a background thread, or on the
   calling thread when no thread can be started. */
PELM_EXPORT void zavro_threadpool_free(zavro_threadpool* pool, int32_t synchronous);

PELM_EXTERN_C_END

#endif
