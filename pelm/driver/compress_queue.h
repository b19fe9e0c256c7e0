// Internal hook of the compress queue (not exported): lets tests decide when
// each background job finishes, to see callbacks keep submission order.
#pragma once
#include <cstdint>

// Called on the worker once a job's conversion is over (size 0: it failed),
// before its result is handed on; NULL removes the hook.
typedef void (*PelmCompressTestHook)(uint32_t jobNumber, int32_t size);
void pelm_compress_queue_set_hook_for_test(PelmCompressTestHook hook);
