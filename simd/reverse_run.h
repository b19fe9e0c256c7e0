// simd/reverse_run.h — a run of bytes up to the first 0xFF, copied in
// reverse order (the entropy skim reads its destuffed segment backwards, so
// that a plain little-endian load gives the next stream bits).
#pragma once
#include <stdint.h>

// Copies src[0..k) to dstEnd[-1], dstEnd[-2], ..., dstEnd[-k], where k is
// the index of the first 0xFF in src[0..n) or n when there is none; k.
using ReverseRunFn = uint32_t (*)(uint8_t* dstEnd, const uint8_t* src, uint32_t n);

uint32_t reverse_run_c(uint8_t* dstEnd, const uint8_t* src, uint32_t n);
#if defined(__ARM_NEON)
uint32_t reverse_run_neon(uint8_t* dstEnd, const uint8_t* src, uint32_t n);
#endif

// The kernel of this build: NEON where available, else portable.
ReverseRunFn reverse_run_kernel(void);
