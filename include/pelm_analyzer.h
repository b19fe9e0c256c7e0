/* Re-quantisation of a JPEG's own DCT coefficients with tables the
   complexity heuristic chooses from them, keeping the source's APPn
   segments and main EXIF values; no resizing and no pixel round trip. */
#ifndef PELM_ANALYZER_H
#define PELM_ANALYZER_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_optimizer.h"

PELM_EXTERN_C_BEGIN

/* The JPEG file src re-quantised into a new file dst (replaced only once it
   is complete) with a preset-16 option at `level`. width and height (both
   positive) may only ask for the source's size or more: a smaller size
   fails. Returns the bytes written, 0 on failure. */
PELM_EXPORT int32_t ZvJpegAnalyzer(const char* src, const char* dst, int32_t width, int32_t height, int32_t level);

/* src: a path (srcIsFile 1) or srcLen bytes. dst: the address of the
   destination path (dstIsFile 1) or of the caller's buffer pointer, never
   NULL. allocOut 1: *dst is a block of the C library's allocator of
   `capacity` bytes that may be replaced (on failure it has been freed and is
   NULL); 0: a fixed buffer of `capacity` bytes, written only when the whole
   stream fits. Sources: sequential JPEGs of 2 to 4 components and
   progressive ones of 4. opt NULL: preset 16; an option with a target size,
   rate, PSNR or fixed quality is refused. reserved is not read. Returns the
   stream's size, 0 on failure (a fixed buffer then is left untouched). A
   source with less than one bit of data per MCU (the last 16 MCU rows
   aside) is refused before the coefficients are allocated, with
   gZAVROTELV_Error 3; a source path is opened without blocking, must be a
   regular file and is read whole into memory. */
PELM_EXPORT int32_t _ZvJpegAnalyzer(uint32_t srcIsFile, const void* src, int32_t srcLen, uint32_t dstIsFile,
                                    void* dst, int32_t capacity, uint32_t allocOut, int32_t width, int32_t height,
                                    uint32_t reserved, PelmOption* opt);

PELM_EXTERN_C_END

#endif
