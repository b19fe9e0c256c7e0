/* One-call re-compression of JPEG, BMP and PNG sources into smaller PelmJPEG
   files or buffers: decode (to pixels or straight to DCT coefficients),
   optional shrinking and turning, tables from the heuristic, a fixed quality
   or the rate-distortion optimisation, then the size limit and the fallbacks
   that never give a result larger than the source when re-encoding did not
   help. A pixel-only thumbnail driver stands beside it. */
#ifndef PELM_MAKE_H
#define PELM_MAKE_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_optimizer.h"

PELM_EXTERN_C_BEGIN

/* The driver. srcKind 1: src is a path; 0: src is a buffer of srcLen bytes.
   dstKind 1: *dst is the destination path (written to a temporary file
   beside it and renamed over it when complete); 0: *dst is the caller's
   buffer of `capacity` bytes. allocate 1: that buffer is a block of the C
   library's allocator which may be enlarged and replaced (the caller frees
   the final *dst); 0: the result is copied only when it fits, and the size
   returned may exceed the capacity (then the buffer is untouched). width and
   height request a smaller size (0 for none). opt is read and written (fit
   report, fixed tables, the encoder flag bit); it must not be NULL. Returns
   the size of the output, 0 on failure (other kinds than 0 and 1, NULL
   arguments, a source that is not a JPEG, BMP or PNG or does not decode, a
   base table set above 8, a quality outside 0..100, a bits-per-pixel target
   the call cannot honour). Before allocating for the image, a source whose
   data cannot fill its declared size is refused with gZAVROTELV_Error 3 (a
   JPEG with less than one bit per MCU, the last 16 MCU rows aside; a PNG
   whose IDAT bytes cannot inflate, at deflate's largest expansion of 1032:1,
   to its rows; an uncompressed BMP shorter than its rows), and a run-length
   BMP or one over 2^30 pixels with 5. A source path is opened without
   blocking, must be a regular file and is read whole into memory. */
PELM_EXPORT int32_t _ZvMakePelmJPEG(int32_t srcKind, const void* src, int32_t srcLen, int32_t dstKind, void* dst,
                                    int32_t capacity, int32_t allocate, int32_t width, int32_t height,
                                    PelmOption* opt);

/* Pixel-only driver: arguments 1..9 as _ZvMakePelmJPEG; resizeMode 2
   compares the long sides, 3 the short ones, else the image shrinks only
   when it exceeds the box in both directions; cropSquare keeps the centred
   square; resample makes a shrunk image go through box halving and
   Lanczos-3. opt must not be NULL. */
PELM_EXPORT int32_t _ZvMakePelmThumbnail(int32_t srcKind, const void* src, int32_t srcLen, int32_t dstKind,
                                         void* dst, int32_t capacity, int32_t allocate, int32_t width,
                                         int32_t height, int32_t resizeMode, int32_t unused, int32_t cropSquare,
                                         int32_t resample, PelmOption* opt);

/* Entries with a preset-16 option of their own (level: PELM_LEVEL_* or a
   level factor; 0 switches the fallbacks off). */
PELM_EXPORT int32_t ZvMakePelmJPEG(const char* src, const char* dst, int32_t width, int32_t height, int32_t level);
PELM_EXPORT int32_t ZvMakePelmJPEG_Coeff(const char* src, const char* dst, int32_t width, int32_t height,
                                         int32_t level);
/* *buf: a block of the C library's allocator, which may be replaced. */
PELM_EXPORT int32_t ZvMakePelmJPEGtoBuffer(const char* src, uint8_t** buf, int32_t capacity, int32_t width,
                                           int32_t height, int32_t level);
PELM_EXPORT int32_t ZvMakePelmJPEGBufToFile(const uint8_t* src, int32_t srcLen, const char* dst, int32_t width,
                                            int32_t height, int32_t level);
/* Copies only a result that fits; the size returned may exceed capacity. */
PELM_EXPORT int32_t ZvMakePelmJPEGBufToBuf(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t capacity,
                                           int32_t width, int32_t height, int32_t level);
/* Through the driver with the resize mode, rotation (0..8) and resampling
   method (2: box halving and Lanczos-3) set. */
PELM_EXPORT int32_t ZvMakePelmThumbnail(const char* src, const char* dst, int32_t width, int32_t height,
                                        int32_t resizeMode, int32_t rotation, int32_t unused, int32_t resampleMethod,
                                        int32_t level);
/* The driver in allocate mode; with opt->maxBytes > 0 and opt->fitEnabled,
   called again with smaller sizes until the output fits (a bounded number
   of times). opt NULL: a preset-16 option of its own. */
PELM_EXPORT int32_t convertPelmJPEG(int32_t srcKind, const void* src, int32_t srcLen, int32_t dstKind, void* dst,
                                    int32_t capacity, int32_t width, int32_t height, PelmOption* opt);

PELM_EXTERN_C_END

#endif
