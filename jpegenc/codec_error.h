// jpegenc/codec_error.h — the one writer of debug_TelvCodecError and the
// argument check the public encode calls share.
#pragma once
#include <stdint.h>

#include "pelm_jpegenc.h"

// Encoder calls run on several threads at once: every write of the word is a
// relaxed atomic store, so concurrent failures leave one of their codes.
void enc_set_codec_error(uint32_t code);

// The record check of the public encode calls: false with the reason left
// in the word (15 no record or pixels, 12 a side outside 1..49999 or strip
// rows outside the whole image, 7 a format without a reader or progressive
// strips). strips: the call honours the strip fields; pelm: the PelmJPEG
// forms, which also take coefficients and CMYK/YCCK planes.
bool enc_public_raw_ok(const RawInfo* raw, bool strips, bool pelm);

// Strip fields that name rows inside a whole image of at most 49999 rows.
bool enc_strip_rows_ok(const RawInfo* raw);
