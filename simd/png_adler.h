// simd/png_adler.h — Adler-32 running sums over a span (a, b kept mod 65521).
#pragma once
#include <stdint.h>

using PngAdlerFn = void (*)(uint32_t* a, uint32_t* b, const uint8_t* p, uint32_t n);

void png_adler_c(uint32_t* a, uint32_t* b, const uint8_t* p, uint32_t n);
#if defined(__ARM_NEON)
void png_adler_neon(uint32_t* a, uint32_t* b, const uint8_t* p, uint32_t n);
#endif

// The kernel of this build: NEON where available, else portable.
PngAdlerFn png_adler_kernel(void);
