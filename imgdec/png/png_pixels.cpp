// PNG pixel conversion: every colour type and depth to red, green, blue and
// alpha with tRNS applied, the six output layouts and the alpha blend.
#include <cstring>

#include "imgdec/png/png_internal.h"

// Turns PNG rows into output pixels in two stages that meet in a common layout of red, green, blue
// and alpha bytes. png_unpack_row selects an unpacker from colour type, bit depth and the 0x1000
// flag, and expands the row at info->currentRow to four bytes per pixel. The second stage is a
// store loop chosen by output format and blend choice, handed out by png_run_stride and
// png_run_map; png_store_pixel runs the stride form for one pixel. Only the RGB565 and RGB888
// stores act on the blend choice, since the other layouts write the alpha itself.
uint8_t APPLY_ALPHA_BYTE_TO_BYTE(uint32_t c, uint32_t a, int32_t old) {
  // Weights a + 1 and 256 - a make a = 255 exact on the colour and a = 0
  // exact on the old value.
  return static_cast<uint8_t>(((c * (a + 1)) >> 8) + (((256 - a) * static_cast<uint32_t>(old)) >> 8));
}

// The old fields are widened by shifting alone, so a = 0 gives back the old pixel exactly. Each
// blended channel stays at or below 255, so no field carries into its neighbour. For red 255, a =
// 128 over an old red field of 31: r0 is 248, the sum is 128 + 124 = 252, and the stored field is
// 31 again.
uint16_t APPLY_ALPHA_RGB_TO_SHORT(uint32_t red, uint32_t green, uint32_t blue, uint32_t a, uint16_t old) {
  uint32_t r0 = (old >> 11) << 3, g0 = ((old >> 5) & 63) << 2, b0 = (old << 3) & 255;
  uint32_t r = ((red * (a + 1)) >> 8) + (((256 - a) * r0) >> 8);
  uint32_t g = ((green * (a + 1)) >> 8) + (((256 - a) * g0) >> 8);
  uint32_t b = ((blue * (a + 1)) >> 8) + (((256 - a) * b0) >> 8);
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

namespace {

// ---- Source rows to red, green, blue, alpha.

inline uint8_t widen_grey(uint32_t v, int depth) {
  // Sub-byte grey is widened by repeating its bits, as the PNG standard
  // scales it: 0 stays black, the largest value is 255.
  switch (depth) {
    case 1: return v ? 255 : 0;
    // The factors copy the bits across the byte: a 2-bit 2 becomes 0xAA (170), and a 4-bit 9
    // becomes 0x99 (153).
    case 2: return static_cast<uint8_t>(v * 0x55);
    case 4: return static_cast<uint8_t>(v * 0x11);
    default: return static_cast<uint8_t>(v);
  }
}

template <int D, bool KEY>
void unpack_grey(const TELVI_PNGInfo* p, const uint8_t* s, uint8_t* o, uint32_t n) {
  const uint32_t key = p->transKeyRed;
  if (D < 8) {
    const uint32_t mask = (1u << D) - 1;
    // The leftmost pixel sits in the highest bits, so the shift runs downwards: 6, 4, 2, 0 for D =
    // 2, then on to the next byte.
    int shift = 8 - D;
    for (uint32_t i = 0; i < n; ++i, o += 4) {
      uint32_t v = (*s >> shift) & mask;
      uint8_t g = widen_grey(v, D);
      o[0] = o[1] = o[2] = g;
      // The key is compared with the raw sample, not the widened grey, because transKeyRed is in
      // the image's own depth.
      o[3] = (KEY && v == key) ? 0 : 255;
      shift -= D;
      if (shift < 0) {
        shift = 8 - D;
        ++s;
      }
    }
  } else if (D == 8) {
    for (uint32_t i = 0; i < n; ++i, o += 4, ++s) {
      o[0] = o[1] = o[2] = s[0];
      o[3] = (KEY && s[0] == key) ? 0 : 255;
    }
  } else {
    // Samples are big-endian and the output keeps only the high byte, but the key test needs both:
    // 0x1234 and 0x1235 give the same grey, yet only one of them can match the key.
    for (uint32_t i = 0; i < n; ++i, o += 4, s += 2) {
      o[0] = o[1] = o[2] = s[0];
      o[3] = (KEY && static_cast<uint32_t>((s[0] << 8) | s[1]) == key) ? 0 : 255;
    }
  }
}

template <int D, bool KEY>
void unpack_rgb(const TELVI_PNGInfo* p, const uint8_t* s, uint8_t* o, uint32_t n) {
  const uint32_t kr = p->transKeyRed, kg = p->transKeyGreen, kb = p->transKeyBlue;
  if (D == 8) {
    for (uint32_t i = 0; i < n; ++i, o += 4, s += 3) {
      o[0] = s[0];
      o[1] = s[1];
      o[2] = s[2];
      o[3] = (KEY && s[0] == kr && s[1] == kg && s[2] == kb) ? 0 : 255;
    }
  } else {
    for (uint32_t i = 0; i < n; ++i, o += 4, s += 6) {
      o[0] = s[0];
      o[1] = s[2];
      o[2] = s[4];
      // Full 16-bit values are rebuilt just for the key test; comparing the stored high bytes
      // would also clear near-matching colours.
      const uint32_t r = (s[0] << 8) | s[1], g = (s[2] << 8) | s[3], b = (s[4] << 8) | s[5];
      o[3] = (KEY && r == kr && g == kg && b == kb) ? 0 : 255;
    }
  }
}

template <int D, bool TRNS>
void unpack_palette(const TELVI_PNGInfo* p, const uint8_t* s, uint8_t* o, uint32_t n) {
  const uint8_t* pal = p->palette;
  const uint16_t* alpha = p->paletteAlpha;
  const uint32_t mask = D == 8 ? 0xFF : (1u << D) - 1;
  // The same loop serves 8-bit indices: the shift starts at 0 and goes negative after each pixel,
  // so s advances a byte every time.
  int shift = 8 - D;
  for (uint32_t i = 0; i < n; ++i, o += 4) {
    uint32_t v = (*s >> shift) & mask;
    shift -= D;
    if (shift < 0) {
      shift = 8 - D;
      ++s;
    }
    o[0] = pal[3 * v];
    o[1] = pal[3 * v + 1];
    o[2] = pal[3 * v + 2];
    // Alpha entries are 16 bits wide, but only the low byte carries into the pixel.
    o[3] = TRNS ? static_cast<uint8_t>(alpha[v] & 0xFF) : 255;
  }
}

template <int D>
void unpack_grey_alpha(const TELVI_PNGInfo*, const uint8_t* s, uint8_t* o, uint32_t n) {
  const int step = D == 8 ? 2 : 4;
  for (uint32_t i = 0; i < n; ++i, o += 4, s += step) {
    o[0] = o[1] = o[2] = s[0];
    // step / 2 is the offset of the alpha sample: byte 1 at depth 8, and byte 2, the high byte of
    // alpha, at depth 16.
    o[3] = s[step / 2];
  }
}

template <int D>
void unpack_rgba(const TELVI_PNGInfo*, const uint8_t* s, uint8_t* o, uint32_t n) {
  if (D == 8) {
    std::memcpy(o, s, static_cast<size_t>(n) * 4);
    return;
  }
  for (uint32_t i = 0; i < n; ++i, o += 4, s += 8) {
    o[0] = s[0];
    o[1] = s[2];
    o[2] = s[4];
    o[3] = s[6];
  }
}

using UnpackFn = void (*)(const TELVI_PNGInfo*, const uint8_t*, uint8_t*, uint32_t);

// The flag selects a colour key for types 0 and 2 and per-entry alpha for type 3. Types with their
// own alpha channel ignore it. Types not listed are read as four-channel rows, and unlisted grey
// depths as 16-bit samples.
UnpackFn pick_unpack(const TELVI_PNGInfo* p) {
  const bool t = (p->chunkFlags & 0x1000u) != 0;
  switch (p->colorType) {
    case 0:
      switch (p->bitDepth) {
        case 1: return t ? unpack_grey<1, true> : unpack_grey<1, false>;
        case 2: return t ? unpack_grey<2, true> : unpack_grey<2, false>;
        case 4: return t ? unpack_grey<4, true> : unpack_grey<4, false>;
        case 8: return t ? unpack_grey<8, true> : unpack_grey<8, false>;
        default: return t ? unpack_grey<16, true> : unpack_grey<16, false>;
      }
    case 2: return p->bitDepth == 8 ? (t ? unpack_rgb<8, true> : unpack_rgb<8, false>)
                                    : (t ? unpack_rgb<16, true> : unpack_rgb<16, false>);
    case 3:
      switch (p->bitDepth) {
        case 1: return t ? unpack_palette<1, true> : unpack_palette<1, false>;
        case 2: return t ? unpack_palette<2, true> : unpack_palette<2, false>;
        case 4: return t ? unpack_palette<4, true> : unpack_palette<4, false>;
        default: return t ? unpack_palette<8, true> : unpack_palette<8, false>;
      }
    case 4: return p->bitDepth == 8 ? unpack_grey_alpha<8> : unpack_grey_alpha<16>;
    default: return p->bitDepth == 8 ? unpack_rgba<8> : unpack_rgba<16>;
  }
}

// ---- Red, green, blue, alpha to the output layouts.

template <int F, bool B>
inline void put(uint8_t* d, const uint8_t* s) {
  const uint32_t r = s[0], g = s[1], b = s[2], a = s[3];
  // Example: 255, 128, 0 gives fields 31, 32 and 0, packed as 0xFC00.
  const uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  if (F == TELV_COLOR_RGB565) {
    uint16_t u = v;
    if (B) {
      uint16_t old;
      // Copying through memcpy lets d sit at an odd address; the 16-bit value is in the host's
      // byte order.
      std::memcpy(&old, d, 2);
      u = APPLY_ALPHA_RGB_TO_SHORT(r, g, b, a, old);
    }
    std::memcpy(d, &u, 2);
  } else if (F == TELV_COLOR_RGB888) {
    if (B) {
      d[0] = APPLY_ALPHA_BYTE_TO_BYTE(r, a, d[0]);
      d[1] = APPLY_ALPHA_BYTE_TO_BYTE(g, a, d[1]);
      d[2] = APPLY_ALPHA_BYTE_TO_BYTE(b, a, d[2]);
    } else {
      d[0] = static_cast<uint8_t>(r);
      d[1] = static_cast<uint8_t>(g);
      d[2] = static_cast<uint8_t>(b);
    }
  } else if (F == TELV_COLOR_ARGB8888) {
    d[0] = static_cast<uint8_t>(a);
    d[1] = static_cast<uint8_t>(r);
    d[2] = static_cast<uint8_t>(g);
    d[3] = static_cast<uint8_t>(b);
  } else if (F == TELV_COLOR_RGB565_A8) {
    // Here the colour is written low byte first whatever the host's byte order, with alpha as the
    // third byte.
    d[0] = static_cast<uint8_t>(v & 0xFF);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(a);
  } else if (F == TELV_COLOR_RGBA8888) {
    std::memcpy(d, s, 4);
  } else {
    d[0] = static_cast<uint8_t>(b);
    d[1] = static_cast<uint8_t>(g);
    d[2] = static_cast<uint8_t>(r);
    d[3] = static_cast<uint8_t>(a);
  }
}

// step is signed and separate from the pixel size, so output can run backwards or down a column.
template <int F, bool B>
void run_stride(const uint8_t* rgba, uint32_t n, uint8_t* dst, int64_t step) {
  for (uint32_t i = 0; i < n; ++i, rgba += 4, dst += step) put<F, B>(dst, rgba);
}

template <int F, bool B>
void run_map(const uint8_t* rgba, const uint32_t* map, uint32_t n, uint8_t* dst, int64_t step) {
  // map[j] counts source pixels, not bytes, and may repeat or skip: a map of 0, 0, 1, 1 doubles
  // two pixels in width.
  for (uint32_t j = 0; j < n; ++j, dst += step) put<F, B>(dst, rgba + 4 * static_cast<size_t>(map[j]));
}

// Index 0 holds the plain loop and index 1 the blending one, matching the blend ? 1 : 0 lookups
// below.
template <int F>
struct Runs {
  static constexpr PngRunStrideFn stride[2] = {run_stride<F, false>, run_stride<F, true>};
  static constexpr PngRunMapFn map[2] = {run_map<F, false>, run_map<F, true>};
};

int format_slot(TELV_ColorFormat f) {
  switch (f) {
    case TELV_COLOR_RGB565: return 0;
    case TELV_COLOR_RGB888: return 1;
    case TELV_COLOR_ARGB8888: return 2;
    case TELV_COLOR_RGB565_A8: return 3;
    case TELV_COLOR_RGBA8888: return 4;
    case TELV_COLOR_BGRA8888: return 5;
    default: return -1;
  }
}

// The order must follow format_slot, and each template number must equal the TELV_COLOR constant
// of its slot. put compares against those constants, and a number that matches none of them would
// silently be stored in the BGRA layout.
const PngRunStrideFn* const kStride[6] = {Runs<0>::stride, Runs<1>::stride, Runs<5>::stride,
                                          Runs<6>::stride, Runs<7>::stride, Runs<8>::stride};
const PngRunMapFn* const kMap[6] = {Runs<0>::map, Runs<1>::map, Runs<5>::map,
                                    Runs<6>::map, Runs<7>::map, Runs<8>::map};

}  // namespace

// rgba must have room for 4 * width bytes.
void png_unpack_row(const TELVI_PNGInfo* info, uint32_t width, uint8_t* rgba) {
  pick_unpack(info)(info, info->currentRow, rgba, width);
}

PngRunStrideFn png_run_stride(TELV_ColorFormat f, bool blend) {
  int s = format_slot(f);
  return s < 0 ? nullptr : kStride[s][blend ? 1 : 0];
}

PngRunMapFn png_run_map(TELV_ColorFormat f, bool blend) {
  int s = format_slot(f);
  return s < 0 ? nullptr : kMap[s][blend ? 1 : 0];
}

void png_store_pixel(TELV_ColorFormat f, bool blend, uint8_t* dst, const uint8_t* rgba) {
  PngRunStrideFn fn = png_run_stride(f, blend);
  // With one pixel the step is added only after the store, so 0 will do. An unsupported format
  // leaves dst untouched.
  if (fn) fn(rgba, 1, dst, 0);
}
