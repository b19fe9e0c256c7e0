// Row-list pointers shared by the full-size, scaled and progressive row
// controllers: the context rows above and below each iMCU row.
#pragma once

#include "jpegdec/jpegdec.h"

// Last iMCU row: the row groups it really holds, and the rows below the
// image repeat its last sample row.
void TELVJ_SetBottomPointers(TELVJ_DecoderInfo* s);

// After the first iMCU row: the row group above and the one below each
// list wrap around to the other end.
void TELVJ_SetWraparoundPointers(TELVJ_DecoderInfo* s);
