// Encoder test helpers over libjpeg and TurboJPEG (test-only).
#include "support/peer_enc.h"

#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace pt {

// Decodes with libjpeg through ref_decode, counting warnings, and separately encodes raw planes
// with TurboJPEG.
bool enc_strict_decode(const Bytes& jpg, Image* out, int* warnings, int components) {
  *warnings = 0;
  return ref_decode(jpg, out, components == 1 ? JCS_GRAYSCALE : JCS_RGB, false, 8, warnings);
}

Bytes tj_encode_planes(const uint8_t* const planes[3], int w, int h, int subsamp, int quality) {
  tjhandle t = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  Bytes out;
  const unsigned char* p[3] = {planes[0], planes[1], planes[2]};
  // Null strides tell TurboJPEG that each plane's rows are tightly packed; a failed encode leaves
  // out empty.
  if (tjCompressFromYUVPlanes(t, p, w, nullptr, h, subsamp, &buf, &size, quality, TJFLAG_ACCURATEDCT) == 0)
    out.assign(buf, buf + size);
  tjFree(buf);
  tjDestroy(t);
  return out;
}

}  // namespace pt
