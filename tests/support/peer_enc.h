// Encoder test helpers over the peer libraries: a libjpeg decode that
// counts warnings, and libjpeg-turbo's own encode of raw planes.
#pragma once
#include "support/peer.h"

namespace pt {

// Decodes with libjpeg (islow, no fancy upsampling) into RGB (3) or grey (1)
// and counts the decoder's warnings; false on a fatal error.
bool enc_strict_decode(const Bytes& jpg, Image* out, int* warnings, int components = 3);

// TurboJPEG's encode of Y, U, V planes (tightly packed, sizes per subsamp:
// 0 = 4:4:4, 1 = 4:2:2, 2 = 4:2:0, 3 = grey, 4 = 4:4:0) with the accurate DCT.
Bytes tj_encode_planes(const uint8_t* const planes[3], int w, int h, int subsamp, int quality);

}  // namespace pt
