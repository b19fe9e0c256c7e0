// Internal hook of the thread pool (not exported): lets tests see how the
// pool copes when the system refuses new threads.
#pragma once
#include <cstdint>

// From now on only `allowed` more thread starts succeed, then every start
// fails; a negative value lifts the limit.
void zavro_threadpool_fail_thread_starts_for_test(int32_t allowed);
