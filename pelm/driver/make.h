// pelm/driver/make.h — the source decode stage of the re-compression drivers.
#pragma once
#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_optimizer.h"
#include "pelm_rdo.h"

// Decodes the source behind dec into img->samples at img->width x
// img->height (planes in dec's output format, DCT coefficients for format
// 16). srcSize: the source's width and height. sequentialOnly keeps the
// decode on one thread; resize decodes at a reduced scale and resamples
// each plane (box halvings, then Lanczos-3); cropSquare then keeps the
// centred square (img->samples replaced by a new block, the old one freed
// with pelm_fake_free; width and height become the side). A BMP or PNG is
// decoded to RGB and carried as I420 (*outFormat = 2). 1 on success, 0 on
// any failure, img->samples then as it was.
uint32_t decodePelmProcedure(TELV_DecInfo* dec, const int32_t srcSize[2], PelmRdoRequest* img, uint32_t* outFormat,
                             uint32_t elemSize, uint32_t sequentialOnly, uint32_t resize, uint32_t cropSquare,
                             PelmOption* opt);

// Bytes of the planes of a w x h image in a planar format (luma only for
// formats without chroma planes; four full planes for CMYK and YCCK); 0
// for a size past the pixel limit.
uint64_t pelm_planes_bytes(uint32_t format, int32_t w, int32_t h);
// True when the decoder info asks for CMYK or YCCK planes of a file with a
// sampling factor above 1 (the decode stage widens its half planes).
bool pelm_four_planes_subsampled(const TELV_DecInfo* dec);
