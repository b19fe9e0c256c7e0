// Internal GIF and WBMP size readers of the type detector (not exported).
#pragma once
#include <cstdint>

#include "pelm_stream.h"
#include "pelm_types.h"

// Largest GIF and WBMP side the readers accept.
constexpr int32_t kTelvMaxGifSide = 5000;
constexpr int32_t kTelvMaxWbmpSide = 5000;
// Largest BMP and PNG side the size readers accept; anything larger is a
// corrupt or hostile header rather than an image.
constexpr int32_t kTelvMaxBitmapSide = 1 << 24;

// GIF size, image count and delay sum (each delay counted as at least
// minDelay ms). info may be NULL. 4, 6 or 0.
TELV_ImageType __TELV_ParserGIF(TELV_DecInfo* decInfo, TELV_StreamReader* reader, TELV_ImageInfo* info,
                                int32_t minDelay);
// WBMP size. 5 or 0.
TELV_ImageType __TELV_ParserWBMP(TELV_DecInfo* decInfo, TELV_StreamReader* reader);
