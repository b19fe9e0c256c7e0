/* Re-compression of raw planar YUV and RGBA buffers into PelmJPEG streams,
   with the record that tells a sender where the stream's headers lie, and
   the encode procedure that always uses the standard tables. */
#ifndef PELM_RECOMPRESS_H
#define PELM_RECOMPRESS_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_jpegenc.h"
#include "pelm_optimizer.h"
#include "pelm_pelmenc.h"
#include "pelm_rdo.h"

PELM_EXTERN_C_BEGIN

/* Encodes planes (a planar TELV_ColorFormat: 2 I420, 3 YUV 4:2:2, 4 grey,
   14 YUV 4:4:0 or 15 YUV 4:4:4, planes tightly packed one after another)
   with a preset-16 option at `level` on 8 threads. With capacity 0, out
   points to the destination path (a const char*), which is replaced only
   once the new file is complete; otherwise out is the address of a growable
   block of the C library's allocator of `capacity` bytes, which may be
   replaced (on failure it has been freed and set to NULL). When targetWidth
   and targetHeight are both positive and the image exceeds that box, the
   planes are resampled to the fitted size first. Returns the bytes written,
   0 on failure. */
PELM_EXPORT int32_t ZvMakePelmJPEG_Raw2Buffer(const uint8_t* planes, int32_t width, int32_t height, uint32_t format,
                                              void* out, int32_t capacity, int32_t targetWidth,
                                              int32_t targetHeight, int32_t level);

/* As ZvMakePelmJPEG_Raw2Buffer with the caller's option (NULL: preset 16);
   threads from the option, 6 when it holds 0. The option's tables and
   tableIndex may be written back. */
PELM_EXPORT int32_t encodeImageToPelmJPEG(const uint8_t* planes, int32_t width, int32_t height, uint32_t format,
                                          void* out, int32_t capacity, int32_t targetWidth, int32_t targetHeight,
                                          PelmOption* opt);

/* Converts an RGBA8888 image (rows `stride` bytes apart, stride at least
   4 * width) to I420 and encodes it as ZvMakePelmJPEG_Raw2Buffer does, at
   its own size, with preset 256 when mode is 1 and the image holds more than
   262144 pixels (else preset 0), `level` and `threads`. *result receives
   the size (0 on failure) and header positions; all zero when the arguments
   are bad or memory runs out. Returns result. */
PELM_EXPORT PelmResult* ZvConvertPelmJPEG(PelmResult* result, const uint8_t* rgba, int32_t width, int32_t height,
                                          int32_t stride, void* out, int32_t capacity, int32_t level, int32_t mode,
                                          int32_t threads);

/* Encodes raw (the decoded planes of img) once with the standard tables
   scaled to the quality of the current luma table, which are written into
   img->lumaOut and img->chromaOut, and delivers the stream: to a new file
   at path when toFile is set (replacing it only when complete), into *outBuf
   when it fits in capacity, or else, with allocOut set, into a new block of
   exactly its size that replaces *outBuf (freed with the C library's free).
   *outSize gets the stream's size. 1 when delivered; 0 otherwise (a stream
   that does not fit a fixed buffer leaves the buffer untouched and its
   size in *outSize). dec and srcSize are not read. */
PELM_EXPORT uint32_t encodePelmProcedureStandardTable(TELV_DecInfo* dec, PelmRdoRequest* img, RawInfo* raw,
                                                      PelmEncConfig* cfg, uint32_t toFile, const char* path,
                                                      uint32_t allocOut, uint8_t** outBuf, int32_t capacity,
                                                      int32_t* outSize, int32_t srcSize, PelmOption* opt);

PELM_EXTERN_C_END

#endif
