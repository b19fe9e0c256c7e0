// imgdec/fill_bound.h — whether a BMP or PNG in memory holds the data the
// size in its header asks for, so that callers which allocate for the whole
// image (the re-compression drivers) refuse a tiny file declaring a huge
// image before allocating, not after.
#pragma once
#include <cstdint>

// TELV_ERR_NONE when the image data can fill every row the header declares;
// TELV_ERR_CORRUPT_DATA when the chunk walk fails or the IDAT bytes, even
// at deflate's largest expansion (1032:1), cannot inflate to the filtered
// rows the header asks for.
int32_t imgdec_png_fill_check(const uint8_t* src, uint32_t size);

// TELV_ERR_NONE when the one-shot BMP decode takes the header and the file
// holds all its rows; TELV_ERR_UNSUPPORTED_IMAGE for a header or layout that
// call refuses (run-length rows among them, whose size no data bounds:
// an end-of-bitmap code blanks any number of rows); TELV_ERR_CORRUPT_DATA
// when the rows run past the end of the file.
int32_t imgdec_bmp_fill_check(const uint8_t* src, uint32_t size);
