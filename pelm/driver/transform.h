// pelm/driver/transform.h — transform codes of the re-compression drivers (from the
// rotation option and the EXIF orientation) and the size limit shared by
// the plane transforms and the resampler.
#pragma once
#include <cstdint>

#include "pelm_transform.h"

// Most pixels one plane of the turned or resampled image may hold; sizes are
// worked out in 64 bits and refused above this before anything is touched.
constexpr uint64_t kPelmMaxPixels = uint64_t{1} << 30;

// True for the seven transform codes (0 and anything else is no transform).
bool pelm_transform_valid(PelmTransformCode code);
// True for the codes that exchange width and height.
inline bool pelm_transform_swaps(PelmTransformCode code) { return (code & 0x04u) != 0; }

// The code that brings an image stored with this EXIF orientation upright:
// 2..8 -> 0x60, 0x08, 0x68, 0x64, 0x04, 0x6C, 0x0C; 1 and anything else -> 0.
PelmTransformCode pelm_transform_from_exif(int32_t orientation);

// The drivers' rotation option: 0 none, 1..7 the codes 0x04, 0x08, 0x0C,
// 0x60, 0x64, 0x68, 0x6C, 8 by the EXIF orientation (0 without a record);
// any other value none.
PelmTransformCode pelm_transform_from_option(int32_t rotation, int32_t exifOrientation);

// Turns `planes` full-size planes of W x H output samples laid one after
// another (CMYK and YCCK images carry four), each like the luma plane of the
// public calls. Returns false, writing nothing, for a code that is no
// transform, W or H below 1, a null buffer, or a size past kPelmMaxPixels.
bool pelm_rotate_full_planes(PelmTransformCode code, const uint8_t* src, uint8_t* dst, int32_t W, int32_t H,
                             int32_t planes);
