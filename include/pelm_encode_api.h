/* Public JPEG encode calls: one image into a file or a growable buffer,
   the same in horizontal strips encoded on several threads and joined into
   one baseline stream, header parsing into a TELV_ImageInfo, and decode and
   EXIF conveniences over the decoder. Errors go to debug_TelvCodecError
   (15 missing argument or no memory, 12 bad size or strip rows outside the
   whole image, 7 a format without a reader). */
#ifndef PELM_ENCODE_API_H
#define PELM_ENCODE_API_H

#include <stdint.h>

#include "pelm_exif.h"
#include "pelm_export.h"
#include "pelm_jpegenc.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Quality limited to 1..100. 1 or 0. The file forms replace the file at
   path only once the whole stream is written (see zel_enc_jpeg_to_file). */
PELM_EXPORT int32_t ZAVROTELV_EncodeJpegToFile(RawInfo* raw, const char* path, int32_t quality);
/* *buffer must be a block of the C library's allocator; it may be replaced.
   On success *size is the JPEG's length. */
PELM_EXPORT int32_t ZAVROTELV_EncodeJpegToBuffer(RawInfo* raw, uint8_t** buffer, int32_t* size, int32_t quality);

/* Strip-parallel baseline encodes: up to n strips (1..8; 8 for the file
   and plain buffer forms) of a whole image, each on a thread, joined at
   restart markers into one stream. Images under 512 rows, one strip or
   progressive requests are encoded in one piece. */
PELM_EXPORT int32_t ZAVROTELV_PEncodeJpegToFile(RawInfo* raw, const char* path, int32_t quality);
PELM_EXPORT int32_t ZAVROTELV_PEncodeJpegToBuffer(RawInfo* raw, uint8_t** buffer, int32_t* size,
                                                  int32_t quality);
PELM_EXPORT int32_t ZAVROTELV_PEncodeJpegToBufferN(RawInfo* raw, uint8_t** buffer, int32_t* size,
                                                   int32_t quality, int32_t n);

/* Zero the record and fill width, height, frame count, progressive flag and
   the words after the component count; the result is the image type (0 on
   failure). The ZAVROTELV_ forms refuse a null path, data or info (error
   15) and a size below 1 (error 12) with the record left as it was. */
PELM_EXPORT int32_t ZAVROTELV_ParseFromFile(const char* path, TELV_ImageInfo* info);
PELM_EXPORT int32_t ZAVROTELV_ParseFromBuffer(const uint8_t* data, int32_t size, TELV_ImageInfo* info);
PELM_EXPORT int32_t zel_parse_from_file(const char* path, TELV_ImageInfo* info);
PELM_EXPORT int32_t zel_parse_from_buffer(const uint8_t* data, int32_t size, TELV_ImageInfo* info);

/* Decode into out->pixels at out->width x out->height in out->colorFormat.
   1 or 0 (reason in gZAVROTELV_Error: 1 for a null path, data, out or
   out->pixels). */
PELM_EXPORT int32_t zel_dec_jpeg_from_file(const char* path, RawInfo* out, uint32_t options);
PELM_EXPORT int32_t zel_dec_jpeg_from_buffer(const uint8_t* data, int32_t size, RawInfo* out, uint32_t options);
/* EXIF record of a file or buffer, or null; release with
   zel_destory_jpeg_exifinfo. */
PELM_EXPORT TELVJ_ExifInfo* zel_create_jpeg_exifinfo_from_file(const char* path);
PELM_EXPORT TELVJ_ExifInfo* zel_create_jpeg_exifinfo_from_buffer(const uint8_t* data, int32_t size);
PELM_EXPORT int32_t zel_destory_jpeg_exifinfo(TELVJ_ExifInfo* info);

PELM_EXTERN_C_END

#endif
