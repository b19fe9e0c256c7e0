// Reference decodes through Debian's libjpeg-turbo and libpng (test-only).
#include "support/peer.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>

namespace pt {

namespace {

// Reads JPEG headers, coefficients, pixels and component planes with libjpeg and PNG pixels with
// libpng, to serve as reference results, and can rewrite a JPEG without its high coefficients.
// Each libjpeg function installs an ErrMgr and arms setjmp before it creates its decoder; a fatal
// error jumps back there, the libjpeg objects are destroyed and the function reports failure.
// fill_header turns libjpeg's state into a RefHeader for both the header and the coefficient
// reader. pub must stay the first member, because the callbacks cast libjpeg's error pointer back
// to ErrMgr.
struct ErrMgr {
  jpeg_error_mgr pub;
  jmp_buf jb;
  int warnings = 0;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process; the
// jump hands control back to the function that armed jb.
void on_error(j_common_ptr cinfo) {
  ErrMgr* e = reinterpret_cast<ErrMgr*>(cinfo->err);
  longjmp(e->jb, 1);
}
// Replaces the default handler, which prints to stderr.
void on_message(j_common_ptr) {}
// libjpeg passes a negative level for corrupt-data warnings and zero or more for trace messages,
// so traces are not counted.
void on_emit(j_common_ptr cinfo, int level) {
  if (level < 0) reinterpret_cast<ErrMgr*>(cinfo->err)->warnings++;
}

void fill_header(jpeg_decompress_struct* c, RefHeader* out) {
  out->width = static_cast<int>(c->image_width);
  out->height = static_cast<int>(c->image_height);
  out->components = c->num_components;
  out->progressive = c->progressive_mode ? 1 : 0;
  out->restart_interval = static_cast<int>(c->restart_interval);
  out->max_h = c->max_h_samp_factor;
  out->max_v = c->max_v_samp_factor;
  out->jpeg_color_space = c->jpeg_color_space;
  out->saw_adobe = c->saw_Adobe_marker;
  out->adobe_transform = c->Adobe_transform;
  out->saw_jfif = c->saw_JFIF_marker;
  out->comps.assign(c->num_components, RefComponent());
  for (int i = 0; i < c->num_components; i++) {
    jpeg_component_info* ci = &c->comp_info[i];
    RefComponent& r = out->comps[i];
    r.id = ci->component_id;
    r.h = ci->h_samp_factor;
    r.v = ci->v_samp_factor;
    r.quant_no = ci->quant_tbl_no;
    r.width_in_blocks = static_cast<int>(ci->width_in_blocks);
    r.height_in_blocks = static_cast<int>(ci->height_in_blocks);
    bool pad = c->num_components > 1;
    // Interleaved files also store the blocks that fill up the last MCU: 5 blocks at h = 2 become
    // (5 + 1) / 2 * 2 = 6. A single-component file has no such padding.
    r.stored_w = pad ? (r.width_in_blocks + r.h - 1) / r.h * r.h : r.width_in_blocks;
    r.stored_h = pad ? (r.height_in_blocks + r.v - 1) / r.v * r.v : r.height_in_blocks;
    r.downsampled_width = static_cast<int>(ci->downsampled_width);
    r.downsampled_height = static_cast<int>(ci->downsampled_height);
    JQUANT_TBL* q = c->quant_tbl_ptrs[ci->quant_tbl_no];
    // The file may not have defined this table; quant then keeps its zeros.
    if (q)
      for (int k = 0; k < 64; k++) r.quant[k] = q->quantval[k];  // libjpeg keeps them in natural order
  }
}

}  // namespace

bool ref_read_header(const Bytes& jpg, RefHeader* out) {
  jpeg_decompress_struct c;
  ErrMgr err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  if (setjmp(err.jb)) { jpeg_destroy_decompress(&c); return false; }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), static_cast<unsigned long>(jpg.size()));
  jpeg_read_header(&c, TRUE);
  // Sets the downsampled sizes that fill_header copies, without starting a decompression.
  jpeg_calc_output_dimensions(&c);
  fill_header(&c, out);
  jpeg_destroy_decompress(&c);
  return true;
}

bool ref_read_coefficients(const Bytes& jpg, RefHeader* out) {
  jpeg_decompress_struct c;
  ErrMgr err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  if (setjmp(err.jb)) { jpeg_destroy_decompress(&c); return false; }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), static_cast<unsigned long>(jpg.size()));
  jpeg_read_header(&c, TRUE);
  // Runs the entropy decoding of the whole file but no dequantisation or inverse DCT, so the
  // values are those stored in the file.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&c);
  // Must come before the loop, which takes stored_w and stored_h from the filled components.
  fill_header(&c, out);
  for (int i = 0; i < c.num_components; i++) {
    jpeg_component_info* ci = &c.comp_info[i];
    RefComponent& r = out->comps[i];
    r.coefs.assign(static_cast<size_t>(r.stored_w) * r.stored_h * 64, 0);
    for (int by = 0; by < r.stored_h; by++) {
      // Fetches one block row at a time. The array belongs to the decompressor, so its blocks are
      // copied out before that is finished and destroyed.
      JBLOCKARRAY rows = c.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&c), arrays[i], by, 1, FALSE);
      for (int bx = 0; bx < r.stored_w; bx++)
        std::memcpy(&r.coefs[(static_cast<size_t>(by) * r.stored_w + bx) * 64], rows[0][bx],
                    64 * sizeof(int16_t));
    }
    (void)ci;
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

bool ref_decode(const Bytes& jpg, Image* out, int out_color_space, bool fancy, int scale_num, int* warnings) {
  jpeg_decompress_struct c;
  ErrMgr err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  err.pub.emit_message = on_emit;
  if (setjmp(err.jb)) { jpeg_destroy_decompress(&c); return false; }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), static_cast<unsigned long>(jpg.size()));
  jpeg_read_header(&c, TRUE);
  // These settings belong between the two calls around them: jpeg_read_header resets them to
  // defaults and jpeg_start_decompress acts on them.
  c.out_color_space = static_cast<J_COLOR_SPACE>(out_color_space);
  c.do_fancy_upsampling = fancy ? TRUE : FALSE;
  c.dct_method = JDCT_ISLOW;
  // The scale is in eighths and output sizes round up: 101 pixels at 4/8 give 51.
  c.scale_num = static_cast<unsigned>(scale_num);
  c.scale_denom = 8;
  jpeg_start_decompress(&c);
  out->w = static_cast<int>(c.output_width);
  out->h = static_cast<int>(c.output_height);
  out->c = c.output_components;
  out->px.assign(static_cast<size_t>(out->w) * out->h * out->c, 0);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the
  // destination row.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &out->px[static_cast<size_t>(c.output_scanline) * out->w * out->c];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  // Written on success only; after a fatal error the caller's value is unchanged.
  if (warnings) *warnings = err.warnings;
  return true;
}

bool ref_read_raw(const Bytes& jpg, RefPlanes* out, int scale_num) {
  jpeg_decompress_struct c;
  ErrMgr err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  std::vector<std::vector<uint8_t>> pad;
  if (setjmp(err.jb)) { jpeg_destroy_decompress(&c); return false; }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), static_cast<unsigned long>(jpg.size()));
  jpeg_read_header(&c, TRUE);
  c.raw_data_out = TRUE;
  c.dct_method = JDCT_ISLOW;
  c.scale_num = static_cast<unsigned>(scale_num);
  c.scale_denom = 8;
  // Asking for the file's own colour space leaves the components unconverted.
  c.out_color_space = c.jpeg_color_space;
  jpeg_start_decompress(&c);
  int nc = c.num_components;
  out->comps = nc;
  // libjpeg-turbo may give sub-sampled components a larger DCT size at reduced
  // scales (so they need less upsampling): size each component by its own.
  int rows_per_call = c.max_v_samp_factor * c.min_DCT_scaled_size;
  std::vector<int> pw(nc), ph(nc);
  for (int i = 0; i < nc; i++) {
    jpeg_component_info* ci = &c.comp_info[i];
    int block = ci->DCT_scaled_size;
    out->w[i] = static_cast<int>(ci->downsampled_width);
    out->h[i] = static_cast<int>(ci->downsampled_height);
    // libjpeg writes whole MCUs, so rows need room past the visible width. The extra h_samp_factor
    // blocks cover the rounding: 5 blocks at h = 2 need 6, and 7 are reserved.
    pw[i] = static_cast<int>(ci->width_in_blocks + ci->h_samp_factor) * block;
    ph[i] = ci->v_samp_factor * block;
    out->plane[i].assign(static_cast<size_t>(out->w[i]) * out->h[i], 0);
  }
  pad.resize(nc);
  std::vector<std::vector<JSAMPROW>> rowp(nc);
  std::vector<JSAMPARRAY> arr(nc);
  for (int i = 0; i < nc; i++) {
    pad[i].assign(static_cast<size_t>(pw[i]) * ph[i], 0);
    rowp[i].resize(ph[i]);
    // jpeg_read_raw_data takes an array of row pointers for each component; these point into the
    // pad buffers, which are reused for each call.
    for (int r = 0; r < ph[i]; r++) rowp[i][r] = &pad[i][static_cast<size_t>(r) * pw[i]];
    arr[i] = rowp[i].data();
  }
  int call = 0;
  while (c.output_scanline < c.output_height) {
    if (jpeg_read_raw_data(&c, arr.data(), static_cast<JDIMENSION>(rows_per_call)) == 0) break;
    for (int i = 0; i < nc; i++) {
      // Each call delivers ph[i] rows of component i. With ph 16 and a plane 20 high, the second
      // call starts at row 16, and rows 20 to 31 are padding that is dropped.
      int y0 = call * ph[i];
      for (int r = 0; r < ph[i]; r++) {
        int y = y0 + r;
        if (y >= out->h[i]) break;
        std::memcpy(&out->plane[i][static_cast<size_t>(y) * out->w[i]], rowp[i][r], out->w[i]);
      }
    }
    call++;
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

bool read_png(const std::string& path, Image* out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  bool grey = (img.format & PNG_FORMAT_FLAG_COLOR) == 0;
  // Setting the format makes libpng convert, so palette and 16-bit files also arrive as 8-bit grey
  // or RGB without alpha.
  img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  out->w = static_cast<int>(img.width);
  out->h = static_cast<int>(img.height);
  out->c = grey ? 1 : 3;
  out->px.assign(PNG_IMAGE_SIZE(img), 0);
  bool ok = png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

}  // namespace pt

namespace pt {

// Works on quantised coefficients from reading to writing, so those that are kept do not change
// through a second DCT or quantisation.
Bytes keep_low_coefficients(const Bytes& jpg, int last) {
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  ErrMgr e1, e2;
  src.err = jpeg_std_error(&e1.pub);
  e1.pub.error_exit = on_error;
  e1.pub.output_message = on_message;
  dst.err = jpeg_std_error(&e2.pub);
  e2.pub.error_exit = on_error;
  e2.pub.output_message = on_message;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // Both jump targets are armed in turn, so an error from the reader or the writer ends in the
  // same cleanup.
  if (setjmp(e1.jb) || setjmp(e2.jb)) {
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    free(out);
    return Bytes();
  }
  jpeg_create_decompress(&src);
  jpeg_create_compress(&dst);
  jpeg_mem_src(&src, jpg.data(), static_cast<unsigned long>(jpg.size()));
  jpeg_read_header(&src, TRUE);
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&src);
  // Zigzag position -> natural index.
  static const int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  for (int ci = 0; ci < src.num_components; ++ci) {
    jpeg_component_info* comp = &src.comp_info[ci];
    for (JDIMENSION by = 0; by < comp->height_in_blocks; ++by) {
      // TRUE requests writable access, so that the zeros stay in the array the writer reads later.
      JBLOCKARRAY rows = src.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&src), coefs[ci], by, 1, TRUE);
      // last = 0 keeps just the DC value, last = 2 keeps natural positions 0, 1 and 8, and last =
      // 63 changes nothing.
      for (JDIMENSION bx = 0; bx < comp->width_in_blocks; ++bx)
        for (int k = last + 1; k < 64; ++k) rows[0][bx][kNatural[k]] = 0;
    }
  }
  jpeg_mem_dest(&dst, &out, &outSize);
  // Carries over size, sampling and quantisation tables; it must precede jpeg_write_coefficients,
  // which writes the header from them.
  jpeg_copy_critical_parameters(&src, &dst);
  jpeg_write_coefficients(&dst, coefs);
  jpeg_finish_compress(&dst);
  jpeg_destroy_compress(&dst);
  // The source is finished after the destination, because the writer fetches its blocks from
  // arrays owned by src.
  jpeg_finish_decompress(&src);
  jpeg_destroy_decompress(&src);
  Bytes r(out, out + outSize);
  // jpeg_mem_dest allocated this buffer with malloc and leaves freeing it to the caller.
  free(out);
  return r;
}

}  // namespace pt
