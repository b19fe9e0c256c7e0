/* BMP decoding: the decoder state hung on a decoder info, its initialisers,
   the per-depth row decoders and pixel writers, the one-shot, iterative and
   pre-initialised calls, and the strip-by-strip line decoder. */
#ifndef PELM_BMP_H
#define PELM_BMP_H

#include <stddef.h>
#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_stream.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

#define TELVI_BMP_HEADER_BYTES 54

/* Row decoder results. */
#define TELVI_BMP_ROWS_DONE 1  /* every row of the batch was written */
#define TELVI_BMP_ROWS_SHORT 5 /* the input ended before the batch did */
#define TELVI_BMP_ROWS_FAIL 0  /* no memory for a work buffer */

/* Results of the iterative and line calls besides 1 and 0. */
#define TELVI_BMP_MORE_ROWS 4   /* ZAVROTELVI_DecodeBMPIter: rows remain */
#define TELVI_BMP_LINE_SHORT 5  /* ZAVROTELVI_DecodeBMPLine: the input ran out */

/* One decode in progress, hung on the decoder info's imageDecoder slot.
   Allocated zero-filled by an initialising call; released by the call that
   finishes the decode, by ZAVROTELVI_AbortBMPIter or TELVI_BMP_DestroyBMP.
   Destroying the decoder info does not free it. */
typedef struct TELVI_BMP_DecInfo {
  int32_t width;            /* pixels, from the header */
  int32_t height;           /* pixels, always positive */
  uint16_t bitCount;
  uint32_t dataOffset;      /* file offset of the first stored row */
  uint32_t compression;     /* 1 RLE8, 2 RLE4 on the pre-initialised path; else 0 */
  uint8_t* palette;         /* 2^bitCount entries of blue, green, red, unused; or NULL */
  uint32_t redMask, greenMask, blueMask;    /* 16-bit pixels */
  uint32_t redShift, greenShift, blueShift; /* masked field to its RGB565 place */
  int32_t outWidth, outHeight;  /* fitted size, image orientation */
  uint32_t* accumRows;      /* two rows of outWidth sums, when resampling */
  int32_t fitsBox;          /* 1: rows are written 1:1 */
  int32_t reqWidth;
  int32_t reqHeight;        /* pre-initialised path only */
  int32_t rotation;         /* 0, 90, 180, 270 clockwise */
  int32_t rowStep;          /* top-to-bottom image row step in bytes, negated for top-down files */
  int32_t pixelStep;        /* bytes, or 16-bit pixels for RGB565 */
  int32_t topDown;          /* 1: the header height was negative */
  uint8_t* outPtr;          /* output address of the top-left source pixel */
  TELV_IoStream* stream;
  int32_t colorFormat;
  uint32_t rowsDone;        /* output rows finished, from the image's top */
  uint8_t savedHeader[TELVI_BMP_HEADER_BYTES];
  /* Kept by this library beyond the fields above. */
  int64_t outOffset;        /* outPtr - start of the caller's buffer */
} TELVI_BMP_DecInfo;

/* Initialisers. output is the caller's whole buffer, boxWidth x boxHeight
   pixels in the output's orientation. NULL on failure (nothing is hung). */
PELM_EXPORT TELVI_BMP_DecInfo* TELVI_BMP_Initialize(TELV_DecInfo* decInfo, int32_t boxWidth,
                                                    int32_t boxHeight, uint8_t* output);
/* Completes the state made by ZAVROTELVI_PreInitBMP; also takes RLE8/RLE4. */
PELM_EXPORT TELVI_BMP_DecInfo* TELVI_BMP_InitializeSKIA(TELV_DecInfo* decInfo, int32_t boxWidth,
                                                        int32_t boxHeight, uint8_t* output);
/* Frees the page buffer of a file stream, the palette, the sums and the
   state. NULL is ignored. The decoder info's slot is not cleared. */
PELM_EXPORT void TELVI_BMP_DeleteDecInfo(TELVI_BMP_DecInfo* state);
/* base^exponent in 32-bit unsigned arithmetic; 1 for an exponent below 1. */
PELM_EXPORT uint32_t telv_pow(uint32_t base, int32_t exponent);

/* Row decoders: rowCount output rows from row state->rowsDone, whose start
   address is output. 1, 5 (input ended) or 0 (no memory). */
PELM_EXPORT int32_t TELVI_BMP_Decode1bitBMP(TELVI_BMP_DecInfo* state, uint8_t* output, int32_t rowCount);
PELM_EXPORT int32_t TELVI_BMP_Decode4bitBMP(TELVI_BMP_DecInfo* state, uint8_t* output, int32_t rowCount);
PELM_EXPORT int32_t TELVI_BMP_Decode8bitBMP(TELVI_BMP_DecInfo* state, uint8_t* output, int32_t rowCount);
PELM_EXPORT int32_t TELVI_BMP_Decode16bitBMP(TELVI_BMP_DecInfo* state, uint8_t* output, int32_t rowCount);
PELM_EXPORT int32_t TELVI_BMP_Decode24bitBMP(TELVI_BMP_DecInfo* state, uint8_t* output, int32_t rowCount);
PELM_EXPORT int32_t TELVI_BMP_Decode32bitBMP(TELVI_BMP_DecInfo* state, uint8_t* output, int32_t rowCount);

/* Pixel writers: count pixels to output, moving by pixelStep (bytes; 16-bit
   pixels for RGB565) per pixel, in format 0, 1, 5, 6, 7 or 8 (others write
   nothing). Alpha is 255. */
PELM_EXPORT const uint8_t* TELVI_BMP_Write1bitOutput(const uint8_t* source, uint8_t* output, int32_t count,
                                                     int32_t pixelStep, const uint8_t* palette,
                                                     TELV_ColorFormat format);
PELM_EXPORT void TELVI_BMP_Write4bitOutput(const uint8_t* source, uint8_t* output, int32_t count,
                                           int32_t pixelStep, const uint8_t* palette, TELV_ColorFormat format);
PELM_EXPORT void TELVI_BMP_Write8bitOutput(const uint8_t* source, uint8_t* output, int32_t count,
                                           int32_t pixelStep, const uint8_t* palette, TELV_ColorFormat format);
PELM_EXPORT void TELVI_BMP_Write16bitOutput(const uint8_t* source, uint8_t* output, int32_t count,
                                            int32_t pixelStep, uint32_t redMask, uint32_t greenMask,
                                            uint32_t blueMask, uint32_t redShift, uint32_t greenShift,
                                            uint32_t blueShift, TELV_ColorFormat format);
PELM_EXPORT void TELVI_BMP_Write24bitOutput(const uint8_t* source, uint8_t* output, int32_t count,
                                            int32_t pixelStep, TELV_ColorFormat format);
PELM_EXPORT void TELVI_BMP_Write32bitOutput(const uint8_t* source, uint8_t* output, int32_t count,
                                            int32_t pixelStep, TELV_ColorFormat format);
/* Sums of four samples in 10-bit lanes (blue 0-9, green 10-19, red 20-29). */
PELM_EXPORT void TELVI_BMP_WriteResizedOutput(const uint32_t* sums, uint8_t* output, int32_t count,
                                              int32_t pixelStep, TELV_ColorFormat format);
/* Sums of quartered bytes in 8-bit lanes (blue 0-7, green 8-15, red 16-23). */
PELM_EXPORT void TELVI_BMP_WriteResizedOutputWithAlpha(const uint32_t* sums, uint8_t* output, int32_t count,
                                                       int32_t pixelStep, TELV_ColorFormat format);

/* Public calls. The box is the caller's buffer in pixels, in the output's
   orientation; the decoder info's option word gives the quarter turn (bits
   2-3) and the fit (0x700 stretch, 0x100 buffer of the fitted size, else fit
   and centre). They leave gZAVROTELV_Error alone. */
/* One-shot decode: 1 when every row was written, else 0. */
PELM_EXPORT int32_t ZAVROTELVI_DecodeBMP(TELV_DecInfo* decInfo, uint8_t* output, int32_t boxWidth,
                                         int32_t boxHeight);
/* Next rowCount rows into the whole-image buffer output (passed on every
   call; the box counts on the first call only). 1 or 0; the state is
   released when the last row is done or the decode fails. */
PELM_EXPORT int32_t ZAVROTELVI_DecodeBMPIterLine(TELV_DecInfo* decInfo, uint8_t* output, int32_t boxWidth,
                                                 int32_t boxHeight, int32_t rowCount);
/* 100 rows per call: 4 while rows remain, 1 when done, 0 on failure. */
PELM_EXPORT int32_t ZAVROTELVI_DecodeBMPIter(TELV_DecInfo* decInfo, uint8_t* output, int32_t boxWidth,
                                             int32_t boxHeight);
/* Reads the header, hangs a new state and reports the image size and the
   size divided by sampleSize (at least 1). 1 or 0. */
PELM_EXPORT int32_t ZAVROTELVI_PreInitBMP(TELV_DecInfo* decInfo, int32_t sampleSize);
/* Whole image on the state made by ZAVROTELVI_PreInitBMP. 1 or 0. */
PELM_EXPORT int32_t ZAVROTELVI_DecodeBMPSKIA(TELV_DecInfo* decInfo, uint8_t* output, int32_t boxWidth,
                                             int32_t boxHeight);
/* Releases an unfinished decode. 1, or 0 for NULL. */
PELM_EXPORT int32_t ZAVROTELVI_AbortBMPIter(TELV_DecInfo* decInfo);
/* Releases the state if one is hung. 1, or 0 for NULL. */
PELM_EXPORT int32_t TELVI_BMP_DestroyBMP(TELV_DecInfo* decInfo);

/* Strip decoder: the next rowCount rows of a boxWidth x boxHeight box into
   strip (rowCount rows of boxWidth pixels), the image fitted and centred,
   never turned. 1 after a strip (also one outside the image, and every
   strip of an image whose fitted size is 0, which writes nothing); 5 when
   the input ran out before the strip was whole (the rows read before stay
   written, the state stays hung); 0 on failure: a box of 0, an output
   format no BMP writer writes (GRAY8 among them), a refused header. The
   call that hands out the box's last row releases the state. */
PELM_EXPORT uint32_t ZAVROTELVI_DecodeBMPLine(TELV_DecInfo* decInfo, uint8_t* strip, uint32_t boxWidth,
                                              uint32_t boxHeight, uint32_t rowCount);

PELM_EXTERN_C_END

#endif
