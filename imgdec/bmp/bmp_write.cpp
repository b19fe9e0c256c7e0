// BMP pixel writers: one source row of each bit depth, or one row of
// four-sample sums, into the six output formats along a signed pixel step.
#include "imgdec/bmp/bmp_internal.h"

using bmp::write_row;

// Returns src moved past the bytes that hold count pixels, with a partly used last byte counted
// whole: 10 pixels give (10 + 7) / 8 = 2 bytes. Row padding is not included, and a rejected call
// returns src unchanged.
const uint8_t* TELVI_BMP_Write1bitOutput(const uint8_t* src, uint8_t* out, int32_t count, int32_t step,
                                         const uint8_t* palette, TELV_ColorFormat format) {
  if (count <= 0 || !src || !palette) return src;
  // The leftmost pixel sits in the top bit: i = 10 reads byte 1 shifted right by 5. The bit then
  // picks one of two 4-byte palette entries.
  write_row([&](int32_t i) { return bmp::pal_argb(palette + 4 * ((src[i >> 3] >> (7 - (i & 7))) & 1)); }, out,
            count, step, format);
  return src + (count + 7) / 8;
}

void TELVI_BMP_Write4bitOutput(const uint8_t* src, uint8_t* out, int32_t count, int32_t step,
                               const uint8_t* palette, TELV_ColorFormat format) {
  if (count <= 0 || !src || !palette) return;
  // Even pixels take the high nibble and odd ones the low: i = 5 reads the low half of byte 2.
  write_row([&](int32_t i) { return bmp::pal_argb(palette + 4 * ((src[i >> 1] >> (i & 1 ? 0 : 4)) & 15)); },
            out, count, step, format);
}

void TELVI_BMP_Write8bitOutput(const uint8_t* src, uint8_t* out, int32_t count, int32_t step,
                               const uint8_t* palette, TELV_ColorFormat format) {
  if (count <= 0 || !src || !palette) return;
  // The index is a raw source byte, so the palette must hold 256 entries of 4 bytes.
  write_row([&](int32_t i) { return bmp::pal_argb(palette + 4 * src[i]); }, out, count, step, format);
}

void TELVI_BMP_Write16bitOutput(const uint8_t* src, uint8_t* out, int32_t count, int32_t step, uint32_t redMask,
                                uint32_t greenMask, uint32_t blueMask, uint32_t redShift, uint32_t greenShift,
                                uint32_t blueShift, TELV_ColorFormat format) {
  if (count <= 0 || !src) return;
  // Shifts beyond the word would be undefined; the accepted sets stay below 5.
  if (redShift > 15 || greenShift > 15 || blueShift > 12) return;
  write_row(
      [&](int32_t i) {
        const uint32_t v = bmp::le16(src + 2 * i);
        // The shift lifts the field's top bit to bit 15, then 8 drops it to bit 7. Mask 0x7C00
        // needs redShift 1, 0xF800 needs 0; full red gives 0xF8, as the low bits are not filled.
        const uint32_t r = ((v & redMask) << redShift) >> 8 & 255;
        const uint32_t g = ((v & greenMask) << greenShift) >> 3 & 255;
        // The built-in 3 lifts a 5-bit field at bit 0 to the top of the byte, which is why
        // blueShift has the lower limit of 12.
        const uint32_t b = (v & blueMask) << (blueShift + 3) & 255;
        return 0xFF000000u | (r << 16) | (g << 8) | b;
      },
      out, count, step, format);
}

void TELVI_BMP_Write24bitOutput(const uint8_t* src, uint8_t* out, int32_t count, int32_t step,
                                TELV_ColorFormat format) {
  if (count <= 0 || !src) return;
  write_row(
      [&](int32_t i) {
        const uint8_t* p = src + 3 * static_cast<ptrdiff_t>(i);
        // Source bytes run blue, green, red; alpha is set opaque.
        return 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
      },
      out, count, step, format);
}

void TELVI_BMP_Write32bitOutput(const uint8_t* src, uint8_t* out, int32_t count, int32_t step,
                                TELV_ColorFormat format) {
  if (count <= 0 || !src) return;
  write_row(
      [&](int32_t i) {
        const uint8_t* p = src + 4 * static_cast<ptrdiff_t>(i);
        // The fourth source byte is ignored, so any alpha stored there is lost.
        return 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
      },
      out, count, step, format);
}

void TELVI_BMP_WriteResizedOutput(const uint32_t* sums, uint8_t* out, int32_t count, int32_t step,
                                  TELV_ColorFormat format) {
  if (count <= 0 || !sums) return;
  write_row(
      [&](int32_t i) {
        const uint32_t v = sums[i];
        // Each sum has 10 bits, enough for 4 * 255 = 1020 without a carry into the next colour.
        // Starting two bits above each field divides by four, rounding down: 43 becomes 10.
        return 0xFF000000u | (((v >> 22) & 255) << 16) | (((v >> 12) & 255) << 8) | ((v >> 2) & 255);
      },
      out, count, step, format);
}

void TELVI_BMP_WriteResizedOutputWithAlpha(const uint32_t* sums, uint8_t* out, int32_t count, int32_t step,
                                           TELV_ColorFormat format) {
  if (count <= 0 || !sums) return;
  // Entries here are already packed 8-bit colours, so nothing is divided; the top byte is replaced
  // with 0xFF.
  write_row([&](int32_t i) { return 0xFF000000u | (sums[i] & 0xFFFFFFu); }, out, count, step, format);
}
