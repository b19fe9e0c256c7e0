// jpegenc/enc_alloc.h — the encoder's way to the OS allocator, with a
// failure-injection hook that tests use to fail the k-th allocation.
#pragma once
#include <stddef.h>
#include <stdint.h>

void* enc_os_malloc(size_t size);
void* enc_os_realloc(void* block, size_t size);

// Test hook (not exported): the k-th allocation from now fails (k >= 1);
// 0 turns failure injection off. Returns the allocations made since the last call.
uint32_t enc_test_fail_allocation(uint32_t k);
