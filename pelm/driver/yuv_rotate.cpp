// pelm/driver/yuv_rotate.cpp — quarter turns and mirrors of planar YUV buffers in the
// four chroma layouts, plane by plane, and the transform-code tables.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pelm/driver/transform.h"
#include "simd/row_reverse.h"

namespace {

// Indexed by EXIF orientation - 2: each entry undoes how the camera stored it.
constexpr PelmTransformCode kExifToTransform[7] = {0x60, 0x08, 0x68, 0x64, 0x04, 0x6C, 0x0C};
// Indexed by the rotation option 1..7.
constexpr PelmTransformCode kOptionToTransform[7] = {0x04, 0x08, 0x0C, 0x60, 0x64, 0x68, 0x6C};

// Square tile of the column walks: keeps the source rows and the output
// columns of one tile in cache instead of striding over the whole plane.
constexpr size_t kTile = 32;

// Dimension-keeping codes: whole rows, reversed for 0x08 and 0x60.
void plane_keep(PelmTransformCode code, const uint8_t* src, uint8_t* dst, size_t W, size_t H) {
  const RowReverseFn reverse = row_reverse_fn();
  for (size_t y = 0; y < H; y++) {
    uint8_t* out = dst + y * W;
    switch (code) {
      case 0x08: reverse(src + (H - 1 - y) * W, out, static_cast<uint32_t>(W)); break;
      case 0x60: reverse(src + y * W, out, static_cast<uint32_t>(W)); break;
      default: memcpy(out, src + (H - 1 - y) * W, W); break;  // 0x68
    }
  }
}

// Dimension-swapping codes: the source is H wide and W tall; source row k
// goes to output column k or W - 1 - k, read downwards or upwards.
void plane_swap(PelmTransformCode code, const uint8_t* src, uint8_t* dst, size_t W, size_t H) {
  const bool mirrorColumn = code == 0x04 || code == 0x6C;  // row k -> column W - 1 - k
  const bool fromBottom = code == 0x0C || code == 0x6C;    // column entry c -> row H - 1 - c
  for (size_t k0 = 0; k0 < W; k0 += kTile) {
    const size_t k1 = k0 + kTile < W ? k0 + kTile : W;
    for (size_t c0 = 0; c0 < H; c0 += kTile) {
      const size_t c1 = c0 + kTile < H ? c0 + kTile : H;
      for (size_t k = k0; k < k1; k++) {
        const uint8_t* row = src + k * H;
        uint8_t* col = dst + (mirrorColumn ? W - 1 - k : k);
        if (fromBottom) {
          for (size_t c = c0; c < c1; c++) col[(H - 1 - c) * W] = row[c];
        } else {
          for (size_t c = c0; c < c1; c++) col[c * W] = row[c];
        }
      }
    }
  }
}

// One plane of W x H output samples.
void plane(PelmTransformCode code, const uint8_t* src, uint8_t* dst, size_t W, size_t H) {
  if (pelm_transform_swaps(code))
    plane_swap(code, src, dst, W, H);
  else
    plane_keep(code, src, dst, W, H);
}

// Shared body of the four layouts. halfW / halfH: whether the OUTPUT chroma
// planes have half the output width / height.
void rotate_planes(PelmTransformCode code, const uint8_t* src, uint8_t* dst, int32_t W, int32_t H,
                   uint32_t lumaOnly, bool halfW, bool halfH) {
  if (!pelm_transform_valid(code) || W < 1 || H < 1 || !src || !dst) return;
  const uint64_t w = static_cast<uint64_t>(W), h = static_cast<uint64_t>(H);
  const uint64_t cw = halfW ? (w + 1) / 2 : w, ch = halfH ? (h + 1) / 2 : h;
  const uint64_t total = w * h + (lumaOnly ? 0 : 2 * cw * ch);
  if (w * h > kPelmMaxPixels || total > static_cast<uint64_t>(PTRDIFF_MAX)) return;
  plane(code, src, dst, static_cast<size_t>(w), static_cast<size_t>(h));
  if (lumaOnly) return;
  // Source and destination hold their chroma planes at the same offsets.
  const size_t y = static_cast<size_t>(w * h), c = static_cast<size_t>(cw * ch);
  plane(code, src + y, dst + y, static_cast<size_t>(cw), static_cast<size_t>(ch));
  plane(code, src + y + c, dst + y + c, static_cast<size_t>(cw), static_cast<size_t>(ch));
}

}  // namespace

bool pelm_transform_valid(PelmTransformCode code) {
  for (PelmTransformCode c : kOptionToTransform)
    if (c == code) return true;
  return false;
}

PelmTransformCode pelm_transform_from_exif(int32_t orientation) {
  if (orientation < 2 || orientation > 8) return 0;
  return kExifToTransform[orientation - 2];
}

PelmTransformCode pelm_transform_from_option(int32_t rotation, int32_t exifOrientation) {
  if (rotation >= 1 && rotation <= 7) return kOptionToTransform[rotation - 1];
  if (rotation == 8) return pelm_transform_from_exif(exifOrientation);
  return 0;
}

bool pelm_rotate_full_planes(PelmTransformCode code, const uint8_t* src, uint8_t* dst, int32_t W, int32_t H,
                             int32_t planes) {
  if (!pelm_transform_valid(code) || W < 1 || H < 1 || planes < 1 || !src || !dst) return false;
  const uint64_t n = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
  if (n > kPelmMaxPixels || n * static_cast<uint64_t>(planes) > static_cast<uint64_t>(PTRDIFF_MAX)) return false;
  for (int32_t p = 0; p < planes; p++) {
    const size_t off = static_cast<size_t>(n * static_cast<uint64_t>(p));
    plane(code, src + off, dst + off, static_cast<size_t>(W), static_cast<size_t>(H));
  }
  return true;
}

// A swapping code turns the chroma subsampling with the image: half-width
// 4:2:2 chroma comes out half height (4:4:0), and the reverse.
extern "C" void rotate_yuv420_keep_ratio(PelmTransformCode code, const uint8_t* src, uint8_t* dst,
                                         int32_t W, int32_t H, uint32_t lumaOnly) {
  rotate_planes(code, src, dst, W, H, lumaOnly, true, true);
}

extern "C" void rotate_yuv422_H2V1_keep_ratio(PelmTransformCode code, const uint8_t* src,
                                              uint8_t* dst, int32_t W, int32_t H,
                                              uint32_t lumaOnly) {
  const bool swaps = pelm_transform_swaps(code);
  rotate_planes(code, src, dst, W, H, lumaOnly, !swaps, swaps);
}

extern "C" void rotate_yuv422_H1V2_keep_ratio(PelmTransformCode code, const uint8_t* src,
                                              uint8_t* dst, int32_t W, int32_t H,
                                              uint32_t lumaOnly) {
  const bool swaps = pelm_transform_swaps(code);
  rotate_planes(code, src, dst, W, H, lumaOnly, swaps, !swaps);
}

extern "C" void rotate_yuv444_keep_ratio(PelmTransformCode code, const uint8_t* src, uint8_t* dst,
                                         int32_t W, int32_t H, uint32_t lumaOnly) {
  rotate_planes(code, src, dst, W, H, lumaOnly, false, false);
}
