// Encoder test helpers over libjpeg and TurboJPEG (test-only).
#include "support/peer_enc.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace pt {

namespace {

struct CountingErr {
  jpeg_error_mgr pub;
  jmp_buf jb;
  int warnings;
};

void fatal(j_common_ptr c) { longjmp(reinterpret_cast<CountingErr*>(c->err)->jb, 1); }
void message(j_common_ptr c, int level) {
  if (level < 0) reinterpret_cast<CountingErr*>(c->err)->warnings++;
}

}  // namespace

bool enc_strict_decode(const Bytes& jpg, Image* out, int* warnings, int components) {
  jpeg_decompress_struct c;
  CountingErr e;
  c.err = jpeg_std_error(&e.pub);
  e.pub.error_exit = fatal;
  e.pub.emit_message = message;
  e.warnings = 0;
  if (setjmp(e.jb)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), static_cast<unsigned long>(jpg.size()));
  jpeg_read_header(&c, TRUE);
  c.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  c.dct_method = JDCT_ISLOW;
  c.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&c);
  out->w = static_cast<int>(c.output_width);
  out->h = static_cast<int>(c.output_height);
  out->c = c.output_components;
  out->px.assign(static_cast<size_t>(out->w) * out->h * out->c, 0);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &out->px[static_cast<size_t>(c.output_scanline) * out->w * out->c];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  *warnings = e.warnings;
  return true;
}

Bytes tj_encode_planes(const uint8_t* const planes[3], int w, int h, int subsamp, int quality) {
  tjhandle t = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  Bytes out;
  const unsigned char* p[3] = {planes[0], planes[1], planes[2]};
  if (tjCompressFromYUVPlanes(t, p, w, nullptr, h, subsamp, &buf, &size, quality, TJFLAG_ACCURATEDCT) == 0)
    out.assign(buf, buf + size);
  tjFree(buf);
  tjDestroy(t);
  return out;
}

}  // namespace pt
