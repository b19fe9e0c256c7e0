/* PelmJPEG re-compression: the option record every request is steered by,
   its presets and compression levels, quality queries of JPEG files, the
   heuristic quantisation tables of a pixel plane, and stand-alone JPEG
   header builders. */
#ifndef PELM_OPTIMIZER_H
#define PELM_OPTIMIZER_H

#include <stdint.h>

#include "pelm_export.h"

PELM_EXTERN_C_BEGIN

/* Compression level codes of PelmOption.level, finest to coarsest. Any other
   value is taken as the level factor itself. */
#define PELM_LEVEL_FINEST 0xFF00
#define PELM_LEVEL_DEFAULT 0xFF01
#define PELM_LEVEL_COARSE 0xFF02
#define PELM_LEVEL_COARSEST 0xFF03

/* Presets of initPelmOption. */
#define PELM_PRESET_PLAIN 0       /* heuristic tables */
#define PELM_PRESET_RDO 16        /* rate-distortion tables */
#define PELM_PRESET_RDO_HUFF 256  /* and optimised Huffman tables */
#define PELM_PRESET_RDO_AC 4096   /* and AC reduction */

/* One re-compression request. Callers fill it (its layout is fixed: 712
   bytes, 32-bit words unless noted); the library keeps no pointer to it
   after a call. Fields marked "out" are written back by the drivers. */
typedef struct PelmOption {
  int32_t level;               /* PELM_LEVEL_* or a level factor */
  uint32_t resizeMode;
  uint32_t rotation;           /* 0 none, 1..7 orientation code, 8 from EXIF */
  uint32_t mode;               /* the preset given to initPelmOption */
  uint32_t useCoefficients;    /* may work on the source's DCT coefficients */
  uint32_t resizeOption;
  uint32_t resizeMethod;
  uint32_t scaledDecode;       /* decode at 1/2, 1/4, 1/8 when the target allows */
  uint32_t parallelDecode;
  uint32_t stripEncode;
  uint32_t sampleBlocks;       /* complexity analysis thins to ~10 000 cells; in the
                                  coefficient domain only on one thread, so the
                                  tables of sources over 10 000 MCUs may differ
                                  with the thread count */
  uint32_t tableType;          /* table family 1..5 */
  int32_t tableIndex;          /* out: chosen family table 0..24 */
  int32_t smoothStrength;      /* luma smoothing, 0 none */
  uint32_t reserved0;
  uint32_t useNeonActivity;    /* vector activity measure in the pixel domain */
  uint32_t optimizeHuffman;
  uint32_t compareStandardTables;
  uint32_t reduceAc;
  uint32_t useRdo;
  uint32_t progressive;
  uint32_t forceReduceAc;
  uint32_t keepAppSegments;
  uint32_t decoded;            /* out: 1 once the source was decoded */
  uint32_t fixedTables;        /* out */
  uint32_t forceReencode;
  uint32_t forceFormat;
  uint32_t forcedFormat;       /* TELV_ColorFormat used when forceFormat is set */
  uint32_t reserved1;
  int32_t targetSize;          /* bytes, 0 none */
  double targetBpp;            /* 0 none */
  double targetPsnr;           /* dB, 0 none */
  double levelFactor;          /* > 0 overrides level */
  uint32_t lumaTable[64];      /* natural order */
  uint32_t chromaTable[64];
  int32_t threads;             /* <= 0: the library's default */
  int32_t maxBytes;
  uint32_t fitEnabled;
  int32_t fitWidth;
  int32_t fitHeight;
  int32_t quality;             /* fixed quality 1..100, 0 none; no fallbacks, so
                                  the result may be larger than the source */
  uint32_t baseTableSet;
  uint32_t fastMode;
  uint32_t fastSample;
  int32_t fastRowStep;
  int32_t fastColumnStep;
  int32_t fastMaxBpp;
  int32_t fastUnitsPerBpp;
  int32_t fastUnits;
} PelmOption;

/* Result of a raw-buffer re-compression: size and header positions of the
   stream, and what generateHeader needs to rebuild its header. */
typedef struct PelmResult {
  int32_t size;          /* bytes written; 0 on failure */
  uint32_t scanOffset;   /* start of the entropy-coded data */
  uint32_t dqtOffset;
  uint32_t dqtLength;
  uint32_t dhtOffset;
  uint32_t dhtLength;
  uint32_t huffOptimised;
  uint32_t tableType;
  int32_t tableIndex;
  int32_t width;
  int32_t height;
} PelmResult;

/* Zeroes the record, sets the defaults and applies the preset (0, 16, 256 or
   4096; any other code is kept in `mode` and presets nothing). NULL ignored. */
PELM_EXPORT void initPelmOption(PelmOption* opt, uint32_t mode);
/* Fast mode with sampling steps a / 512 across and b / 512 down. */
PELM_EXPORT void setFastMode(PelmOption* opt, int32_t a, int32_t b);
/* The level factor of the record (0.675 for NULL). A factor of 0 or below
   asks the table heuristic for family table 25 + factor directly. */
PELM_EXPORT float pelmCompressLevelMapper(const PelmOption* opt);
/* The usual JPEG quality scale in percent (5000 / q below 50, else 200 - 2q;
   q <= 0 counts as 1, q > 100 gives 0). */
PELM_EXPORT float quality_scaling(float q);
/* "1.5.0.18768", in one static buffer. */
PELM_EXPORT const char* getPelmJPEGVersion(void);
PELM_EXPORT const char* zvGetPelmJPEGVersion(void);

/* The TELV_ImageType of a file, 0 when it cannot be opened or recognised. */
PELM_EXPORT uint32_t ZvGetImageType(const char* path);
/* Quality estimate of a JPEG file's luma quantisation table; -1.0 when the
   file cannot be opened, is not a JPEG or does not decode. */
PELM_EXPORT double ZvGetQualityOfJPEG(const char* path);

/* Luma and chroma quantisation tables (natural order) for an 8-bit plane of
   width x height bytes, chosen by its activity. With opt NULL the defaults of
   initPelmOption(opt, 0) apply. */
PELM_EXPORT void generateQuantizationTable(const uint8_t* pixels, int32_t width, int32_t height,
                                           uint8_t luma[64], uint8_t chroma[64], PelmOption* opt);

/* Writes the 609-byte front of a baseline 4:2:0 JFIF file (SOI, APP0, SOF0,
   the standard tables scaled to quality, the standard Huffman tables; no
   SOS). 609, or 0 with nothing written when capacity is below 609, quality
   is 0 or width or height lies outside 1..65535. */
PELM_EXPORT uint32_t makeHeader(uint8_t* out, uint32_t capacity, int32_t width, int32_t height,
                                int32_t quality);
/* Writes the header of a raw-buffer re-compression result at *out, which
   must hold 591 bytes (159 with huffOptimised): SOI, SOF0, its two
   quantisation tables and, unless huffOptimised, the standard Huffman
   tables. The second argument is not read (it is no capacity). 159 or 591;
   0 with nothing written when out or *out is NULL, tableIndex lies outside
   0..24 or the size outside 1..65535. *out is not advanced. */
PELM_EXPORT uint32_t generateHeader(uint8_t** out, uint32_t unused, PelmResult result);

PELM_EXTERN_C_END

#endif
