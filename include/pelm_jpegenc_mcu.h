/* MCU-row streaming encode: a context for the whole image, one MCU row
   (16 rows) of I420 input per call, the JPEG collected in the destination;
   and the lower-level coders of ready quantised blocks, one MCU row or one
   MCU column at a time. */
#ifndef PELM_JPEGENC_MCU_H
#define PELM_JPEGENC_MCU_H

#include <stdint.h>

#include "pelm_export.h"
#include "pelm_jpegenc.h"

PELM_EXTERN_C_BEGIN

/* The encoder context (opaque to callers). */
typedef struct JpegEncInfo JpegEncInfo;

/* Optional frame parameters given at creation. The sampling factors must
   be those of the input format. */
typedef struct EncCustomParams {
  uint8_t numComponents;
  uint32_t numQuantTables;        /* tables 0..n-1, n = 1..4 */
  uint8_t quantTables[4][64];     /* natural order, used as given */
  uint32_t writeDri;              /* non-zero: restart interval of one MCU row */
  uint8_t componentParams[3][3];  /* per component: table slot, hSamp, vSamp */
  uint32_t streamBytes;           /* column coder: expected bytes of the scan (0: a default) */
} EncCustomParams;

/* Creates the context (raw, outputDesc and options as the single-image
   drivers take them; customParams may be null; raw->pixels is not read and
   may be null) and writes the whole header. A growable buffer (type 1, a
   block of the C library's allocator) belongs to the library from this call
   on: zel_jpeg_enc_mcu_finish hands the final block back, and a failed call
   (null) has freed it. Null when the context cannot be made or the header
   not written; progressive and strip records are refused. */
PELM_EXPORT JpegEncInfo* zel_jpeg_enc_mcu_init(const RawInfo* raw, const EncOutputDesc* outputDesc,
                                               const int32_t* options, const EncCustomParams* customParams);
/* Encodes the next MCU row of an I420 image: band holds 16 luma rows of
   width bytes, then 8 rows of U and 8 rows of V of (width + 1) / 2 bytes
   (the full layout also for the last, shorter band). *rowsDone receives the
   rows done so far. 0 for a context that is not I420, a band past the
   image's height or a failed write. */
PELM_EXPORT int32_t zel_jpeg_enc_muc_process(JpegEncInfo* ctx, const uint8_t* band, int32_t* rowsDone);
PELM_EXPORT int32_t zel_jpeg_enc_col_muc_process(JpegEncInfo* ctx, const uint8_t* band, int32_t* rowsDone);
/* The destination's current buffer and the bytes in it since it was last
   emptied (file and callback destinations deliver their chunks as they fill). */
PELM_EXPORT void zel_jpeg_enc_mcu__get_encdata(JpegEncInfo* ctx, uint8_t** buffer, uint32_t* used);
/* Ends the stream (EOI), reports the buffer and the stream's length, and
   frees the context; a null context does nothing. A growable buffer then
   belongs to the caller. The length is 0 when the image was not fed to its
   last row or a write failed (the buffer is still handed back). */
PELM_EXPORT void zel_jpeg_enc_mcu_finish(JpegEncInfo* ctx, uint8_t** buffer, uint32_t* size);

/* Codes one MCU row of ready quantised blocks (natural order): blocks holds
   ten block pointers per MCU, MCUs in coding order. */
PELM_EXPORT int32_t __zel_jpeg_enc_entroy_encoder(JpegEncInfo* ctx, int16_t* const* blocks, int32_t* rowsDone);
PELM_EXPORT int32_t __OvranteJpegEncEntroyEncoder(JpegEncInfo* ctx, int16_t* const* blocks, int32_t* rowsDone);
/* Column coder: each MCU row goes into its own stream; the streams are
   joined with restart markers at the end. The context must have been made
   with a one-MCU-row restart interval (EncCustomParams.writeDri). */
PELM_EXPORT int32_t __zel_jpeg_enc_col_encoder_init(JpegEncInfo* ctx);
/* Codes one MCU column: blocks holds ten block pointers per MCU, one MCU
   per MCU row from top to bottom. *columnsDone receives the image columns
   coded so far. */
PELM_EXPORT int32_t __zel_jpeg_enc_col_entroy_encoder(JpegEncInfo* ctx, int16_t* const* blocks,
                                                      int32_t* columnsDone);
PELM_EXPORT int32_t __zel_jpeg_enc_col_encoder_finish(JpegEncInfo* ctx);

PELM_EXTERN_C_END

#endif
