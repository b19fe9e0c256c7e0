// Internal hooks of the OS layer (not exported): lets tests stand in for a
// platform that asks running decodes to pause or stop.
#pragma once
#include <cstdint>

// The status ZAVROTELV_CheckExStatus reports from now on (0 by default;
// positive: pause that many microseconds, negative: stop).
void TELV_OsSetStatusForTest(int32_t status);

// Threads started so far through ZAVROTELV_OsThreadCreate and the thread
// pool's workers; the pool notes each worker it starts.
void TELV_OsNoteThreadStart();
uint32_t TELV_OsThreadsStarted();

// From now on only `allowed` more ZAVROTELV_OsThreadCreate calls succeed,
// then each fails; a negative value lifts the limit.
void TELV_OsFailThreadStartsForTest(int32_t allowed);
