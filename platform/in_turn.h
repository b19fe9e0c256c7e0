// Work items taken in turn by a few threads (not exported): the PelmJPEG
// strips, their join and statistics pass, and the rate-distortion rows.
#pragma once
#include <cstdint>

#include "pelm_os.h"

// How a thread is started: ZAVROTELV_OsThreadCreate's form (non-zero when
// it started).
typedef int32_t (*TELV_ThreadStartFn)(ZAVROTELV_ThreadFn fn, void* arg, pthread_t* id);

// Runs each(ctx, k) for k = 0 .. count - 1, the items taken in turn by
// min(threads, count, 8) threads: the caller and threads begun by start
// (ZAVROTELV_OsThreadCreate when null), joined before it returns. A thread
// that does not start only leaves its share to the others.
void TELV_RunInTurn(int32_t count, int32_t threads, void (*each)(void* ctx, int32_t k), void* ctx,
                    TELV_ThreadStartFn start = nullptr);
