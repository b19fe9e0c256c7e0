// Fuzz target: the EXIF reader over memory input (whole JPEG, a bare APP1
// segment, raw TIFF data), the thumbnail locator's marker walk and the
// TIFF-file walk.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "pelm_decinfo.h"
#include "pelm_exif.h"
#include "pelm_os.h"
#include "pelm_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap of 16 MiB (1 << 24) keeps the casts of size to int32_t below exact.
  if (size == 0 || size > (1u << 24)) return 0;
  int32_t n = (int32_t)size;

  // Both results go to the destroy call unchecked, so it has to accept whatever the create calls
  // return for malformed input.
  TELVJ_DestroyExifInfo(ZAVROTELV_CreateExifInfoFromBuffer(data, n));
  TELVJ_DestroyExifInfo(TELVJ_CreatExifInfoUseExifBuffer(data, n));

  TELVJ_ExifInfo* info = (TELVJ_ExifInfo*)ZAVROTELV_OsMalloc(sizeof(TELVJ_ExifInfo));
  if (info) {
    // Zeroed so that the destroy call finds zeros, not heap garbage, in any field the read leaves
    // unset.
    memset(info, 0, sizeof(*info));
    TELVJ_ReadExifInfo(data, 0, (uint32_t)size, info);
    TELVJ_DestroyExifInfo(info);
  }

  TELV_IoStream* stream = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, (void*)data, n);
  if (stream) {
    TELV_StreamReader reader = {stream, 0, stream->size, 0, 0, TELVJ_AllocateStreamBuffer(stream)};
    if (reader.buffer) {
      TELVJ_FileHeaderInfo header;
      memset(&header, 0, sizeof(header));
      TELVJ_ParseFileHeader(&reader, 8, &header);
      // The release takes the stream as well as the buffer, so it comes before the close.
      TELVJ_ReleaseStreamBuffer(stream, reader.buffer);
    }
    ZAVROTELV_Close_IO(stream);
  }

  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, (void*)data, n, 0, 0);
  if (d) {
    TELV_StreamReader reader = {d->stream, 0, d->stream->size, 0, 0, TELVJ_AllocateStreamBuffer(d->stream)};
    if (reader.buffer) {
      // Run on any input, with no parse first to tell whether it is a TIFF file.
      TELVJ_ReadTiffInfo(d, &reader, 0, 0, 0);
      TELVJ_ReleaseStreamBuffer(d->stream, reader.buffer);
    }
    ZAVROTELV_DestroyDecInfo(d);
  }
  return 0;
}
