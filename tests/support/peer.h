// Reference decodes by the peer libraries (libjpeg-turbo's libjpeg, libpng),
// used as oracles by the peer_*.cpp tests only.
#pragma once
#include "support/test_util.h"

namespace pt {

struct RefComponent {
  int id = 0, h = 1, v = 1, quant_no = 0;
  int width_in_blocks = 0, height_in_blocks = 0;  // libjpeg's: ceil(downsampled size / 8)
  // Blocks stored in `coefs`: for multi-component frames rounded up to the
  // sampling factors (the MCU padding blocks are in the file too).
  int stored_w = 0, stored_h = 0;
  int downsampled_width = 0, downsampled_height = 0;
  uint16_t quant[64] = {};     // natural order
  std::vector<int16_t> coefs;  // blocks row-major, 64 per block, natural order, not dequantised
  const int16_t* block(int bx, int by) const {
    return &coefs[(static_cast<size_t>(by) * stored_w + bx) * 64];
  }
};

struct RefHeader {
  int width = 0, height = 0, components = 0, progressive = 0;
  int restart_interval = 0, max_h = 0, max_v = 0;
  int jpeg_color_space = 0;  // J_COLOR_SPACE value
  int saw_adobe = 0, adobe_transform = 0, saw_jfif = 0;
  std::vector<RefComponent> comps;  // coefs left empty by ref_read_header
};

bool ref_read_header(const Bytes& jpg, RefHeader* out);
bool ref_read_coefficients(const Bytes& jpg, RefHeader* out);

// Decoded samples by libjpeg. out_color_space: J_COLOR_SPACE value (e.g.
// JCS_RGB = 2, JCS_GRAYSCALE = 1, JCS_CMYK = 4); scale num/8; JDCT_ISLOW.
// With `warnings`, also counts libjpeg's warnings (corrupt-data notes).
bool ref_decode(const Bytes& jpg, Image* out, int out_color_space = 2, bool fancy_upsampling = false,
                int scale_num = 8, int* warnings = nullptr);
// Component planes at their own (downsampled, scaled) sizes via jpeg_read_raw_data.
// At reduced scales libjpeg-turbo gives a sub-sampled component a larger DCT
// size where it can (e.g. 2x2 chroma at 1/2 comes out at the luma's size), so
// compare only planes whose sizes match ours.
// cropped to downsampled_width/height.
struct RefPlanes {
  int comps = 0;
  int w[4] = {}, h[4] = {};
  std::vector<uint8_t> plane[4];
};
bool ref_read_raw(const Bytes& jpg, RefPlanes* out, int scale_num = 8);

bool read_png(const std::string& path, Image* out);  // RGB or grey, 8-bit

// The same file (transcoded by libjpeg) with every coefficient past zigzag
// position `last` set to zero; empty on failure.
Bytes keep_low_coefficients(const Bytes& jpg, int last);

}  // namespace pt
