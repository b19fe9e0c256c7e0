/* Decode, process, re-encode: a JPEG file or buffer is decoded into planar
   YUV or 32-bit pixels, handed to the caller's callback, and the result is
   encoded as a baseline JPEG into a file or a growable buffer, optionally
   with the source's APPn segments. Large sequential colour images are
   processed band by band while they decode: each band is handed to the
   callback and encoded as soon as it is decoded, and the encoded bands
   are joined into one stream. */
#ifndef PELM_DFE_H
#define PELM_DFE_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_jpegenc.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Pixels handed to the callback. Planar formats: the three planes of the
   decoded (src) and the destination (dst) buffer, luma rows width bytes
   apart and chroma rows as the format lays them out; srcPacked and
   dstPacked are the buffers' starts. Packed formats (5, 7, 8): srcPacked
   and dstPacked, rows width x 4 bytes apart; the plane pointers are null.
   The callback fills the destination (zero-filled before the call).
   raw describes what is encoded afterwards: width, height, pixels (the
   destination), colorFormat, layoutFormat 2 and the APPn store. */
typedef struct PelmDfePlanes {
  uint8_t* srcPacked;
  uint8_t* dstPacked;
  uint8_t* srcY;
  uint8_t* srcU;
  uint8_t* srcV;
  uint8_t* dstY;
  uint8_t* dstU;
  uint8_t* dstV;
  int32_t width;
  int32_t height;
  int32_t rows;
  RawInfo raw;
} PelmDfePlanes;

/* flag: the keep-APPn flag when store is not null, else 2. On the band
   road the record describes one band (height and rows are its rows, the
   pointers its first rows, raw is not read) and store is null; the
   callback then runs on several threads at once, one call per band, each
   on its own rows. On the whole-image road it runs once on the calling
   thread. */
typedef void (*PelmDfeCallback)(PelmDfePlanes* planes, AppSegmentStore* store, uint32_t flag);

typedef struct PelmDfeConfig {
  PelmDfeCallback callback; /* null: the decoded pixels are encoded as they are */
  int32_t format;           /* 2, 3, 14, 15 (planar) or 5, 7, 8 (32-bit packed) */
  int32_t quality;          /* of the encode */
  uint32_t reserved[2];     /* not read */
  uint32_t keepApp;         /* 1: replay the source's APPn segments */
} PelmDfeConfig;

/* src: a path (srcIsFile 1) or srcLen bytes of memory. dst: a path
   (dstIsFile 1) or the address of a block pointer of the C library's
   allocator holding *size bytes, which may be replaced by a larger block
   (null with *size 0 is allocated). width and height 0 decode at the
   image's own size. Returns the output size in bytes and, for buffer
   output, stores it in *size; 0 when the decode or the encode failed (a
   failed encode may free the block and leave *dst null, *size 0);
   -1 for invalid arguments, a source that is not a JPEG, a format outside
   the list, an allocation or output-file failure or a band that was not
   encoded, and for a source with less than one bit of data per MCU (the
   last 16 MCU rows aside), refused before anything is allocated for the
   image, with gZAVROTELV_Error 3. A source path is opened without blocking
   and must be a regular file. */
PELM_EXPORT int32_t pelmDFE(uint32_t srcIsFile, const void* src, int32_t srcLen, uint32_t dstIsFile, void* dst,
                            int32_t* size, int32_t width, int32_t height, PelmDfeConfig* cfg);

PELM_EXTERN_C_END

#endif
