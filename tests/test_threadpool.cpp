// Thread pool: every task runs exactly once under concurrent producers,
// ordered and thread-less pools, blocking and non-blocking adds, capacity
// limits and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "pelm_threadpool.h"
#include "platform/threadpool_internal.h"
#include "support/test_util.h"

namespace {

// Drives the pool through its C interface and judges it by what the tasks leave behind: counters
// they raise or sequence numbers they append. A pool without threads runs tasks only when someone
// calls zavro_threadpool_process_task_one or frees it, so its counts and return codes can be
// checked step by step; a pool with workers is judged after zavro_threadpool_free. The pool holds
// pointers to arguments owned by the test, which must stay alive until the tasks have run. An add
// gives 1 when queued, -2 when no record is free and -1 when refused.
constexpr int kProducers = 4;
constexpr int kTasksPerProducer = 10000;

// One counter per task tells a lost task (0) from a repeated one (2); a single total could hide
// one behind the other.
struct CountTask {
  std::atomic<int>* slot;
};

int32_t count_task(void* arg) {
  static_cast<CountTask*>(arg)->slot->fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Adds kTasksPerProducer tasks from each of kProducers threads, blocking.
void produce(zavro_threadpool* pool, std::vector<std::atomic<int>>* runs,
             std::vector<CountTask>* tasks, std::atomic<int>* failures) {
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // The copy capture gives each thread its own p; a reference would see the loop counter move
    // on.
    producers.emplace_back([=] {
      for (int i = 0; i < kTasksPerProducer; ++i) {
        // Each producer has its own index range, so no two threads touch the same entry: p = 2 and
        // i = 5 give 20005.
        size_t k = static_cast<size_t>(p) * kTasksPerProducer + i;
        (*tasks)[k].slot = &(*runs)[k];
        // The final 1 makes the add wait for a free record instead of giving up. Failures are
        // counted because a fatal assertion on this thread would only leave the lambda, not end
        // the test.
        if (zavro_threadpool_add_task(pool, count_task, &(*tasks)[k], 1) != 1) failures->fetch_add(1);
      }
    });
  }
  // Joined here so that the caller can free the pool with no add still in progress.
  for (auto& t : producers) t.join();
}

TEST(ThreadPool, FifoProducersEachTaskRunsOnce) {
  const size_t total = static_cast<size_t>(kProducers) * kTasksPerProducer;
  for (int workers : {1, 4}) {
    std::vector<std::atomic<int>> runs(total);
    std::vector<CountTask> tasks(total);
    std::atomic<int> failures{0};
    zavro_threadpool* pool = zavro_threadpool_init(workers);
    ASSERT_NE(pool, nullptr);
    // 1000 records serve 40000 tasks, so each has to be reused about 40 times.
    EXPECT_EQ(pool->recordCount, 1000u);
    EXPECT_EQ(pool->threadCount, workers);
    produce(pool, &runs, &tasks, &failures);
    // Must come before the counters are read: with 1 the shutdown is complete on return and no
    // worker is still running a task.
    zavro_threadpool_free(pool, 1);
    EXPECT_EQ(failures.load(), 0);
    size_t wrong = 0;
    for (auto& r : runs) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0u) << "workers " << workers;
  }
}

// Tasks queued on a thread-less pool linked to the pool being freed are run
// by the shutdown, exactly once each.
TEST(ThreadPool, LinkedPoolIsDrainedOnFree) {
  const size_t total = static_cast<size_t>(kProducers) * kTasksPerProducer;
  std::vector<std::atomic<int>> runs(total);
  std::vector<CountTask> tasks(total);
  std::atomic<int> failures{0};
  zavro_threadpool* pool = zavro_threadpool_init(3);
  ASSERT_NE(pool, nullptr);
  // Room for all 40000 tasks: with no thread to give records back, a blocking add beyond the
  // capacity would wait forever.
  zavro_threadpool* linked = _zavro_threadpool_init(0, static_cast<int32_t>(total));
  ASSERT_NE(linked, nullptr);
  // Linking hands this pool over to the shutdown of the first, which is why linked has no free
  // call of its own.
  pool->linkedPool = linked;
  produce(linked, &runs, &tasks, &failures);
  EXPECT_EQ(linked->workCount, total);
  for (auto& r : runs) ASSERT_EQ(r.load(), 0);  // nobody runs a thread-less pool's tasks
  zavro_threadpool_free(pool, 1);
  EXPECT_EQ(failures.load(), 0);
  size_t wrong = 0;
  for (auto& r : runs) wrong += r.load() != 1;
  EXPECT_EQ(wrong, 0u);
}

// The pool reads the sequence number through the zavro_threadpool_ordered_arg layout, so test data
// such as order has to come after it.
struct SeqTask {
  void* first = nullptr;  // layout of zavro_threadpool_ordered_arg
  int32_t second = 0;
  uint32_t sequence = 0;
  std::vector<uint32_t>* order = nullptr;
};
static_assert(offsetof(SeqTask, sequence) == offsetof(zavro_threadpool_ordered_arg, sequence),
              "ordered arguments start with the sequence layout");

// Appends without a lock, so it suits only pools whose tasks run on the test's own thread.
int32_t seq_task(void* arg) {
  SeqTask* t = static_cast<SeqTask*>(arg);
  t->order->push_back(t->sequence);
  return 0;
}

TEST(ThreadPool, OrderedRunsBySequenceNumber) {
  // The queue order 2, 0, 1 runs as 0, 1, 2; with nothing due the call
  // returns at once.
  zavro_threadpool* pool = _zavro_threadpool_init(0, 8);
  ASSERT_NE(pool, nullptr);
  pool->ordered = 1;
  std::vector<uint32_t> order;
  SeqTask t[3];
  const uint32_t queue[3] = {2, 0, 1};
  for (int i = 0; i < 3; ++i) {
    t[i].sequence = queue[i];
    t[i].order = &order;
    ASSERT_EQ(zavro_threadpool_add_task(pool, seq_task, &t[i], 0), 1);
  }
  // Each call looks for the task whose number equals nextSequence, wherever it sits in the queue:
  // 0 is found second, 1 third and 2 first.
  for (int i = 0; i < 3; ++i) zavro_threadpool_process_task_one(pool);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(pool->nextSequence, 3u);
  zavro_threadpool_process_task_one(pool);  // empty: returns at once

  // Not due: stays queued, nothing runs, the sequence does not move.
  SeqTask late;
  // The pool is waiting for 3, and nothing fills the gap from 3 to 6, so 7 cannot become due.
  late.sequence = 7;
  late.order = &order;
  ASSERT_EQ(zavro_threadpool_add_task(pool, seq_task, &late, 0), 1);
  zavro_threadpool_process_task_one(pool);
  EXPECT_EQ(order.size(), 3u);
  EXPECT_EQ(pool->nextSequence, 3u);
  zavro_threadpool_free(pool, 1);  // the task whose turn never comes is dropped
  EXPECT_EQ(order.size(), 3u);
}

TEST(ThreadPool, OrderedShuffledThousand) {
  const int n = 1000;
  zavro_threadpool* pool = _zavro_threadpool_init(0, n);
  ASSERT_NE(pool, nullptr);
  pool->ordered = 1;
  std::vector<uint32_t> order;
  std::vector<SeqTask> tasks(n);
  std::vector<uint32_t> seqs(n);
  for (int i = 0; i < n; ++i) seqs[i] = static_cast<uint32_t>(i);
  pt::Rng rng(7);
  // Going down from the end, entry i swaps with one from 0 to i, so seqs stays a permutation of 0
  // to 999. A gap would stop the ordered pool at the missing number.
  for (int i = n - 1; i > 0; --i) std::swap(seqs[i], seqs[rng.below(static_cast<uint32_t>(i + 1))]);
  for (int i = 0; i < n; ++i) {
    tasks[i].sequence = seqs[i];
    tasks[i].order = &order;
    ASSERT_EQ(zavro_threadpool_add_task(pool, seq_task, &tasks[i], 0), 1);
  }
  // All 1000 records are in use. The refused add queues nothing, so tasks[0] still runs only once.
  EXPECT_EQ(zavro_threadpool_add_task(pool, seq_task, &tasks[0], 0), -2);
  for (int i = 0; i < n; ++i) zavro_threadpool_process_task_one(pool);
  ASSERT_EQ(order.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(order[i], static_cast<uint32_t>(i));
  EXPECT_EQ(pool->workCount, 0u);
  EXPECT_EQ(pool->freeCount, static_cast<uint32_t>(n));
  zavro_threadpool_free(pool, 1);
}

// The compress queue's shape: workers each put a callback on an ordered
// thread-less linked pool and run whichever callback is due.
TEST(ThreadPool, OrderedLinkedPoolDrivenByWorkers) {
  const int n = 400;
  zavro_threadpool* pool = zavro_threadpool_init(4);
  ASSERT_NE(pool, nullptr);
  // At most n callbacks are ever queued, so the blocking add inside a worker never has to wait for
  // a record.
  zavro_threadpool* linked = _zavro_threadpool_init(0, 2 * n);
  ASSERT_NE(linked, nullptr);
  linked->ordered = 1;
  pool->linkedPool = linked;

  struct Job {
    zavro_threadpool* linked;
    SeqTask cb;
  };
  std::mutex orderMutex;
  std::vector<uint32_t> order;
  struct Shared {
    std::mutex* m;
    std::vector<uint32_t>* order;
  };
  // The callback must convert to a plain function pointer, so it cannot capture orderMutex or
  // order; it can name a static. The pointers are set on each entry because the static outlives
  // the locals they point to.
  static Shared shared;
  shared = Shared{&orderMutex, &order};
  std::vector<Job> jobs(n);
  for (int i = 0; i < n; ++i) {
    jobs[i].linked = linked;
    jobs[i].cb.sequence = static_cast<uint32_t>(i);
  }
  auto worker = [](void* arg) -> int32_t {
    Job* j = static_cast<Job*>(arg);
    int32_t (*cb)(void*) = [](void* a) -> int32_t {
      SeqTask* t = static_cast<SeqTask*>(a);
      std::lock_guard<std::mutex> lock(*shared.m);
      shared.order->push_back(t->sequence);
      return 0;
    };
    // Each job adds one callback and makes one attempt to run one. The attempt may run another
    // job's callback, or none: if 1 is queued while 0 is not, nothing is due and 1 stays behind
    // for later.
    zavro_threadpool_add_task(j->linked, cb, &j->cb, 1);
    zavro_threadpool_process_task_one(j->linked);
    return 0;
  };
  for (int i = 0; i < n; ++i) ASSERT_EQ(zavro_threadpool_add_task(pool, worker, &jobs[i], 1), 1);
  // After this no thread is left to append, so order can be read without the mutex.
  zavro_threadpool_free(pool, 1);
  // Every callback ran once (late ones by the drain at free), and those the
  // workers ran left in submission order.
  std::vector<uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(sorted[i], static_cast<uint32_t>(i));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// Walks two records through their use: t[0] and t[1] fill the pool, t[2] is turned away, running
// t[0] makes room for t[3], and two more calls run t[1] and t[3]. The refused t[2] must never run.
TEST(ThreadPool, ThreadlessCapacityTwo) {
  std::atomic<int> runs[4] = {};
  CountTask t[4] = {{&runs[0]}, {&runs[1]}, {&runs[2]}, {&runs[3]}};
  zavro_threadpool* pool = _zavro_threadpool_init(0, 2);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->threadCount, 0);
  EXPECT_EQ(zavro_threadpool_add_task(pool, count_task, &t[0], 0), 1);
  EXPECT_EQ(zavro_threadpool_add_task(pool, count_task, &t[1], 0), 1);
  EXPECT_EQ(zavro_threadpool_add_task(pool, count_task, &t[2], 0), -2);
  zavro_threadpool_process_task_one(pool);  // FIFO: the first task
  EXPECT_EQ(runs[0].load(), 1);
  EXPECT_EQ(runs[1].load(), 0);
  EXPECT_EQ(zavro_threadpool_add_task(pool, count_task, &t[3], 0), 1);
  zavro_threadpool_process_task_one(pool);
  zavro_threadpool_process_task_one(pool);
  EXPECT_EQ(runs[1].load(), 1);
  EXPECT_EQ(runs[2].load(), 0);
  EXPECT_EQ(runs[3].load(), 1);
  zavro_threadpool_free(pool, 1);  // joins nothing
}

// A null function is queued like any other task. With a single record a lost one shows at once, as
// the last add would give -2 instead of 1.
TEST(ThreadPool, TaskWithoutFunctionGivesItsRecordBack) {
  zavro_threadpool* pool = _zavro_threadpool_init(0, 1);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(zavro_threadpool_add_task(pool, nullptr, nullptr, 0), 1);
  EXPECT_EQ(zavro_threadpool_add_task(pool, nullptr, nullptr, 0), -2);
  zavro_threadpool_process_task_one(pool);
  EXPECT_EQ(pool->freeCount, 1u);
  EXPECT_EQ(zavro_threadpool_add_task(pool, nullptr, nullptr, 0), 1);
  zavro_threadpool_free(pool, 1);
}

TEST(ThreadPool, RefusedRecordGoesBackToFreeRing) {
  zavro_threadpool* pool = _zavro_threadpool_init(0, 2);
  ASSERT_NE(pool, nullptr);
  // An occupied tail slot makes the work ring refuse the put.
  zavro_threadpool_task stray = {nullptr, nullptr};
  pool->workSlots[pool->workTail] = &stray;
  // The add has already taken a free record when the put fails, so it must return that record
  // before it reports -1.
  EXPECT_EQ(zavro_threadpool_add_task(pool, count_task, nullptr, 0), -1);
  EXPECT_EQ(pool->freeCount, 2u);
  EXPECT_EQ(pool->workCount, 0u);
  // Cleared before the pool is used again, or stray would be taken for a queued record.
  pool->workSlots[pool->workTail] = nullptr;
  std::atomic<int> runs{0};
  CountTask t[2] = {{&runs}, {&runs}};
  EXPECT_EQ(zavro_threadpool_add_task(pool, count_task, &t[0], 0), 1);
  EXPECT_EQ(zavro_threadpool_add_task(pool, count_task, &t[1], 0), 1);
  zavro_threadpool_process_task_one(pool);
  zavro_threadpool_process_task_one(pool);
  EXPECT_EQ(runs.load(), 2);
  zavro_threadpool_free(pool, 1);
}

// Tasks held at a gate until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m. It never goes back to false, so a task that arrives after the release passes
  // straight through.
  bool open = false;
  std::atomic<int> done{0};
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    // The condition is tested under the lock before sleeping, so an earlier release is not missed
    // and a spurious wake-up waits again.
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

int32_t gated_task(void* arg) {
  Gate* g = static_cast<Gate*>(arg);
  g->wait();
  g->done.fetch_add(1);
  return 0;
}

TEST(ThreadPool, BlockingAndNonBlockingAddsOnFullPool) {
  Gate gate;
  zavro_threadpool* pool = _zavro_threadpool_init(1, 2);
  ASSERT_NE(pool, nullptr);
  // One record is held by the running task, one by the queued task.
  ASSERT_EQ(zavro_threadpool_add_task(pool, gated_task, &gate, 0), 1);
  // Succeeds whether or not the worker has picked up the first task, because a record comes back
  // only after its task has run.
  ASSERT_EQ(zavro_threadpool_add_task(pool, gated_task, &gate, 0), 1);
  EXPECT_EQ(zavro_threadpool_add_task(pool, gated_task, &gate, 0), -2);

  std::atomic<int> blockingResult{0};
  std::thread adder([&] { blockingResult = zavro_threadpool_add_task(pool, gated_task, &gate, 1); });
  // Gives the adder time to reach its wait. A slow start does no harm, as the result stays 0 until
  // the add returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(blockingResult.load(), 0);  // still waiting for a record
  // Lets the first task finish and return its record, which is what the waiting add needs.
  gate.release();
  adder.join();
  EXPECT_EQ(blockingResult.load(), 1);
  zavro_threadpool_free(pool, 1);
  EXPECT_EQ(gate.done.load(), 3);
}

// The 2 ms pause keeps tasks queued when the free is called, so the drain has work left to do.
int32_t slow_task(void* arg) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  return 0;
}

TEST(ThreadPool, SynchronousFreeRunsEveryQueuedTask) {
  std::atomic<int> count{0};
  zavro_threadpool* pool = zavro_threadpool_init(2);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(zavro_threadpool_add_task(pool, slow_task, &count, 0), 1);
  zavro_threadpool_free(pool, 1);
  EXPECT_EQ(count.load(), 10);
}

TEST(ThreadPool, BackgroundFreeStillDrains) {
  std::atomic<int> count{0};
  zavro_threadpool* pool = zavro_threadpool_init(2);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(zavro_threadpool_add_task(pool, slow_task, &count, 0), 1);
  // The shutdown goes on in the background, so pool must not be touched from here on; only count
  // may be watched.
  zavro_threadpool_free(pool, 0);
  // Polls for at most 1000 * 5 ms = 5 s, so a stuck shutdown fails the check below instead of
  // hanging the run.
  for (int i = 0; i < 1000 && count.load() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(count.load(), 20);
  // Give the detached shutdown thread time to free the pool before the
  // leak check at exit.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(ThreadPool, ThreadStartFailures) {
  // A worker that cannot start fails the creation; the workers already
  // started are joined and nothing is left allocated (the leak check at
  // exit would report it).
  for (int allowed : {0, 1, 3}) {
    // The argument is how many thread starts still succeed: of four workers, 0 fails the first, 1
    // the second and 3 the last. The setting belongs to no pool, so -1 has to lift it again
    // afterwards.
    zavro_threadpool_fail_thread_starts_for_test(allowed);
    EXPECT_EQ(zavro_threadpool_init(4), nullptr) << allowed;
    zavro_threadpool_fail_thread_starts_for_test(-1);
  }
  // No thread for the background free: the pool is still drained, its
  // workers woken and joined, and freed.
  std::atomic<int> count{0};
  zavro_threadpool* pool = zavro_threadpool_init(2);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(zavro_threadpool_add_task(pool, slow_task, &count, 0), 1);
  // Set after both workers are running, so the start that fails is the one for the background
  // free.
  zavro_threadpool_fail_thread_starts_for_test(0);
  zavro_threadpool_free(pool, 0);
  zavro_threadpool_fail_thread_starts_for_test(-1);
  // Read without polling: with no thread to hand over to, the free has drained the pool before
  // returning.
  EXPECT_EQ(count.load(), 12);
}

TEST(ThreadPool, RefusedArguments) {
  EXPECT_EQ(zavro_threadpool_add_task(nullptr, count_task, nullptr, 0), -1);
  EXPECT_EQ(zavro_threadpool_add_task(nullptr, count_task, nullptr, 1), -1);
  zavro_threadpool_process_task_one(nullptr);
  zavro_threadpool_free(nullptr, 1);
  zavro_threadpool_free(nullptr, 0);

  struct Case {
    int32_t threads, capacity;
    bool ok;
  };
  const Case cases[] = {
      {0, 0, false},   {2, 0, false},  {2, -5, false},
      {0, 1, true},    {-3, 4, true},  // no threads
      {ZAVRO_THREADPOOL_MAX_THREADS + 1, 10, false},
      {INT32_MAX, 10, false},
      {1, static_cast<int32_t>(ZAVRO_THREADPOOL_MAX_CAPACITY) + 1, false},
      {1, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    zavro_threadpool* pool = _zavro_threadpool_init(c.threads, c.capacity);
    EXPECT_EQ(pool != nullptr, c.ok) << c.threads << " threads, capacity " << c.capacity;
    if (pool) {
      // Holds for each accepted case, since those ask for 0 or -3 threads and a negative count
      // gives none.
      EXPECT_EQ(pool->threadCount, 0);
      EXPECT_EQ(pool->freeCount, static_cast<uint32_t>(c.capacity));
      EXPECT_EQ(pool->ordered, 0u);
      EXPECT_EQ(pool->linkedPool, nullptr);
      zavro_threadpool_free(pool, 1);
    }
  }
}

}  // namespace
