/* Baseline JPEG encoding: the input descriptor RawInfo, stored APPn
   segments to replay, the encoder's error word and the single-image
   encode calls into growable buffers, files and caller write callbacks. */
#ifndef PELM_JPEGENC_H
#define PELM_JPEGENC_H

#include <stdint.h>
#include <stdio.h>

#include "pelm_export.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Stored APPn segments replayed after SOI (APP0..APP15 in slot order). */
typedef struct AppSegmentStore {
  uint32_t patchApp1;   /* non-zero: set the stored APP1's orientation to 1 */
  uint32_t patchOffset; /* offset of the orientation value in that segment */
  uint32_t patchLength; /* only an APP1 segment of exactly this length is patched */
  uint32_t littleEndian; /* 1: the segment's TIFF body is little-endian */
  uint32_t present;     /* non-zero: the store holds segments */
  uint32_t writeJfifApp0; /* 1: write a JFIF APP0 when no APP0 is stored */
  uint32_t adobeType;   /* 1 no APP14, 2 fixed comment + transform-0 APP14, else replay */
  AppSegmentSlot slots[TELV_APP_SLOT_COUNT];
} AppSegmentStore;

/* The encoder's input descriptor. */
typedef struct RawInfo {
  int32_t width;
  int32_t height;        /* in strip mode: this strip's rows */
  uint8_t* pixels;       /* packed pixels or the first plane (others follow) */
  uint32_t stripMode;
  uint32_t notFirstStrip; /* no header; starts with a restart marker */
  uint32_t notLastStrip;  /* ends without EOI */
  int32_t fullHeight;     /* strip mode: the whole image's height */
  int32_t stripFirstRow;  /* strip mode: first row of the strip */
  uint32_t colorFormat;   /* TELV_ColorFormat of the input */
  uint32_t layoutFormat;
  uint32_t progressive;
  AppSegmentStore* appSegments; /* null: nothing replayed */
} RawInfo;

/* Output descriptor of the full-buffer calls: type 1 is a growable buffer
   (a block of the C library's allocator, which the encoder may replace);
   any other type in the buffer calls names a fixed caller buffer that is
   never reallocated. The file calls use the file handle (type 0). */
typedef struct EncOutputDesc {
  uint32_t type;
  FILE* file;
  uint8_t* buffer;
  uint32_t size;
} EncOutputDesc;

enum {
  ENC_DEST_FILE = 0,
  ENC_DEST_GROWABLE = 1,
  ENC_DEST_FIXED = 2,
  ENC_DEST_CALLBACK = 4
};

/* Receives the stream in order, in pieces of at most 16384 bytes. */
typedef void (*EncWriteFn)(void* userData, const uint8_t* data, uint32_t length);

/* Encoder error codes left in debug_TelvCodecError. */
enum {
  TELV_ENC_ERR_FORMAT = 7,
  TELV_ENC_ERR_BLEND_FORMAT = 9,
  TELV_ENC_ERR_SIZE = 12,
  TELV_ENC_ERR_ARGUMENT = 15
};

/* Reason of the last failed public encoder call; never reset. Written with
   relaxed atomic stores: of concurrent failing calls one code is left. */
PELM_EXPORT extern uint32_t debug_TelvCodecError;

/* A zeroed record for width x height pixels of colorFormat (layoutFormat 2);
   null on a bad size (error 12), an unsupported format (error 7) or a failed
   allocation (error 15). Sizes above 50000 give null without an error.
   The record holds no pixel block: pixels is NULL and the caller stores its
   own block there before encoding. ZAVROTELV_DestroyRawInfo frees a pixels
   block with ZAVROTELV_OsFree, so either allocate it with ZAVROTELV_OsMalloc
   or set pixels back to NULL before destroying the record. */
PELM_EXPORT RawInfo* ZAVROTELV_CreateRawInfo(int32_t width, int32_t height, int32_t colorFormat);
/* Frees pixels when not NULL (it must then be a ZAVROTELV_OsMalloc block),
   the segment store record (not the segment bytes) and the record. Null is
   ignored. */
PELM_EXPORT void ZAVROTELV_DestroyRawInfo(RawInfo* raw);

/* The encode calls below check the record first and fail with
   debug_TelvCodecError 15 (a null record, pixels or other argument), 12 (a
   side outside 1..49999; with stripMode, strip rows outside 0..fullHeight
   or a fullHeight outside 1..49999) or 7 (a colorFormat without a reader,
   progressive strips), before a file is created or a byte written. */
/* Growable buffer: *buf is a block of the C library's allocator (or null),
   *size its capacity; the call may replace the block. On success *buf is the
   final block and *size the JPEG's length; on failure the library has freed
   the block, *buf is null and *size 0. Quality is limited to 1..100. */
PELM_EXPORT int32_t zel_enc_jpeg_to_buffer(RawInfo* raw, uint8_t** buf, int32_t* size, int32_t quality);
/* options: three words, the first the quality. No minimum size is ensured:
   a buffer too small for the next write is grown. */
PELM_EXPORT int32_t zel_enc_jpeg_to_buffer_ex(RawInfo* raw, uint8_t** buf, int32_t* size, const int32_t* options);
/* The file at path, written beside it and renamed over it once complete
   (mode 0666 under the umask for a new file, a regular file's permissions
   without setuid/setgid otherwise; a symbolic link is replaced, a device,
   FIFO, socket or folder refused); 0, with the old file as it was, when it
   cannot be created, written or put in place. */
PELM_EXPORT int32_t zel_enc_jpeg_to_file(RawInfo* raw, const char* path, int32_t quality);
PELM_EXPORT int32_t zel_enc_jpeg_to_file_ex(RawInfo* raw, const char* path, const int32_t* options);
/* Hands the stream to writeFn(userData, piece, length); both must be set. */
PELM_EXPORT int32_t zel_enc_jpeg_to_stream(RawInfo* raw, EncWriteFn writeFn, int32_t quality, void* userData);
PELM_EXPORT int32_t zel_enc_jpeg_to_stream_ex(RawInfo* raw, EncWriteFn writeFn, const int32_t* options,
                                              void* userData);
/* Buffer from the descriptor (growable when its type is 1, else fixed); on
   success buffer and size are written back (size = the JPEG's length). On
   failure the descriptor is left as it was while it still names the caller's
   block; when a grown block had replaced it, buffer is set to null and size to 0.
   A fixed buffer too small for the stream fails: bytes within its capacity
   may have been written, none past it. */
PELM_EXPORT int32_t zel_enc_jpeg_to_buffer_full_buffer(RawInfo* raw, EncOutputDesc* desc, int32_t quality);
PELM_EXPORT int32_t zel_enc_jpeg_to_buffer_ex_full_buffer(RawInfo* raw, EncOutputDesc* desc,
                                                          const int32_t* options);
/* Writes to the descriptor's open file, which is closed before returning. */
PELM_EXPORT int32_t zel_enc_jpeg_to_file_full_buffer(RawInfo* raw, EncOutputDesc* desc, int32_t quality);
PELM_EXPORT int32_t zel_enc_jpeg_to_file_ex_full_buffer(RawInfo* raw, EncOutputDesc* desc,
                                                        const int32_t* options);

PELM_EXTERN_C_END

#endif
