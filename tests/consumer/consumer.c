/* A program outside the library's tree: encodes a gradient to a JPEG in
   memory, decodes it back and checks the pixels. Built against an installed
   copy through pkg-config and find_package, and through add_subdirectory. */
#include <stdio.h>
#include <stdlib.h>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_jpegenc.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_stream.h"

int main(void) {
  const int w = 64, h = 48;
  RawInfo* raw = ZAVROTELV_CreateRawInfo(w, h, TELV_COLOR_RGB888);
  if (!raw) return 1;
  /* The caller owns the pixel block; Destroy frees it with ZAVROTELV_OsFree. */
  raw->pixels = (uint8_t*)ZAVROTELV_OsMalloc((size_t)w * h * 3);
  if (!raw->pixels) return 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = raw->pixels + (y * w + x) * 3;
      p[0] = (uint8_t)(x * 4); p[1] = (uint8_t)(y * 5); p[2] = 128;
    }
  int32_t size = 4096;
  uint8_t* jpeg = (uint8_t*)malloc((size_t)size);
  if (!jpeg || !zel_enc_jpeg_to_buffer(raw, &jpeg, &size, 95)) {
    fprintf(stderr, "encode failed (error %u)\n", debug_TelvCodecError);
    return 1;
  }
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpeg, size, TELV_COLOR_RGB888, 0);
  TELV_ImageInfo info;
  uint8_t* out = (uint8_t*)malloc((size_t)w * h * 3);
  if (!d || !out || ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG || info.width != w ||
      info.height != h || !ZAVROTELV_DecodeJPEG(d, out, w, h)) {
    fprintf(stderr, "decode failed (error %d)\n", gZAVROTELV_Error);
    return 1;
  }
  long worst = 0;
  for (int i = 0; i < w * h * 3; ++i) {
    long e = labs((long)out[i] - raw->pixels[i]);
    if (e > worst) worst = e;
  }
  ZAVROTELV_DestroyDecInfo(d);
  ZAVROTELV_DestroyRawInfo(raw);
  free(out);
  free(jpeg);
  printf("consumer: %d bytes, largest pixel error %ld\n", size, worst);
  return worst <= 16 ? 0 : 1;
}
