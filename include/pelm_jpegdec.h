/* JPEG decoder internals that the library exports: the decoder state's
   creation, header parsing, geometry and scan set-up, and the signatures of
   the function slots the decoder state holds. The records themselves are
   defined in jpegdec/jpegdec.h; here they are only named. */
#ifndef PELM_JPEGDEC_H
#define PELM_JPEGDEC_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_stream.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Records of the JPEG decoder. TELVJ_DecoderInfo, TELVJ_MidPoint,
   TELVJ_BandJob, TELVJ_RegionMap and TELVJ_RegionJob are named in
   pelm_types.h. Each is named exactly once (C99 allows no second typedef);
   the header that defines one writes `struct X { ... };` without typedef. */
typedef struct TELVJ_DecodeRequest TELVJ_DecodeRequest;     /* jpegdec/jpegdec.h */
typedef struct TELVJ_MarkerState TELVJ_MarkerState;         /* jpegdec/jpegdec.h */
typedef struct TELVJ_QuantTable TELVJ_QuantTable;           /* jpegdec/jpegdec.h */
typedef struct TELVJ_HuffTable TELVJ_HuffTable;             /* jpegdec/jpegdec.h */
typedef struct TELVJ_ComponentInfo TELVJ_ComponentInfo;     /* jpegdec/jpegdec.h */
typedef struct TELVJ_CoefController TELVJ_CoefController;   /* jpegdec/jpegdec.h */
typedef struct TELVJ_OutputFuncs TELVJ_OutputFuncs;         /* jpegdec/jpegdec.h */
typedef struct TELVJ_HuffDecoder TELVJ_HuffDecoder;         /* jpegdec/entropy.h */
typedef struct TELVJ_DerivedTbl TELVJ_DerivedTbl;           /* jpegdec/entropy.h */
typedef struct TELVJ_AcSkipTbl TELVJ_AcSkipTbl;             /* jpegdec/entropy.h */
typedef struct TELVJ_EntropySnapshot TELVJ_EntropySnapshot; /* jpegdec/entropy.h */
typedef struct TELVJ_Upsampler TELVJ_Upsampler;             /* jpegdec/upsample.h */
typedef struct TELVJ_MainController TELVJ_MainController;   /* jpegdec/upsample.h */
typedef struct TELVJ_ScanInfo TELVJ_ScanInfo;               /* progressive scan state */
typedef struct TELVJ_DcRecord TELVJ_DcRecord;               /* two-thread per-MCU record */

/* ---- Function slots ---------------------------------------------------- */

/* MCU decoder: decodes (or passes over) one MCU. blocks is an array of
   blocksPerMcu block pointers (64 coefficients each, natural order); the
   dequantising decoders are given consecutive blocks instead (blocks[0]
   cast from the block run). 1 done, 0 failure. */
typedef int32_t (*TELVJ_McuDecoderFn)(TELVJ_DecoderInfo* state, int16_t** blocks);

/* iMCU-row decoder: one iMCU row into rowList (per component a list of
   sample-row pointers). 100 row done, 101 area finished, 102 input ran
   out, 201 failure. */
typedef int32_t (*TELVJ_ImcuRowDecoderFn)(TELVJ_DecoderInfo* state, uint8_t*** rowList);

/* Inverse DCT: one block of coefficients (natural order) dequantised by
   dctTable (64 16-bit steps, natural order) into outRows[r][outCol + c].
   rangeLimit is the clamp table's sample entry + 128. */
typedef void (*TELVJ_IdctFn)(const uint8_t* rangeLimit, const int16_t* dctTable,
                             const int16_t* block, uint8_t** outRows, uint32_t outCol);

/* Maps a block's last stored zigzag position to an IDCT index. */
typedef int32_t (*TELVJ_DctIndexFn)(int32_t lastCoefPos);
/* Returns the IDCT to call for the state and an index. */
typedef TELVJ_IdctFn (*TELVJ_DctGetterFn)(TELVJ_DecoderInfo* state, int32_t index);

/* Parameterised iMCU-row decoder of the scaled and window roads (the
   coefficient controller's partialRowDecoder). */
typedef int32_t (*TELVJ_PartialRowDecoderFn)(TELVJ_DecoderInfo* state, uint8_t*** rowList,
                                             TELVJ_McuDecoderFn decode, TELVJ_McuDecoderFn decode2,
                                             TELVJ_DctIndexFn indexFn, TELVJ_DctGetterFn getter,
                                             int32_t n, int32_t a, int32_t b, int32_t c,
                                             int32_t mask, int32_t blockBytes);

/* Row controller: produces scaled rows, count in *rows. 0 call again, 100
   row group done, 101 area finished, 201 failure. */
typedef int32_t (*TELVJ_RowControllerFn)(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                         uint32_t maxRows);

/* Converter: rows nextRowOut .. nextRowOut + rowCount - 1 of the colour
   buffers into the output planes. rowBuffer is passed through. */
typedef int32_t (*TELVJ_ConverterFn)(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                     int32_t rowCount);

/* Fast 1:1 writer: YCbCr rows straight into the output (one or two rows). */
typedef void (*TELVJ_FastWriterFn)(TELVJ_DecoderInfo* state, const uint8_t* y0, const uint8_t* y1,
                                   const uint8_t* cb, const uint8_t* cr, int32_t width);

/* Upsampler of one component: input rows into *colorBufEntry. */
typedef void (*TELVJ_UpsampleFn)(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp,
                                 uint8_t** inputRows, uint8_t*** colorBufEntry);

/* ---- Decoder state (creation, teardown, helpers) ----------------------- */

/* Creates a state over the decoder info and reader and parses the header up
   to the first scan. NULL on failure (error word 4 when out of memory). */
PELM_EXPORT TELVJ_DecoderInfo* TELVJ_PreInitialize(TELV_DecInfo* decInfo, TELV_StreamReader* reader);
/* Frees everything hung on the state, not the record. NULL is ignored. */
PELM_EXPORT void TELVJ_DeleteDecoderInfo(TELVJ_DecoderInfo* state);
/* rowCount rows of rowBytes (rounded up to 32), 16-byte aligned when
   alignPad is given (it receives the misalignment to undo when freeing).
   NULL on failure; an empty array for 0 rows. */
PELM_EXPORT uint8_t** TELVJ_AllocSampleArry(TELVJ_DecoderInfo* state, uint32_t rowBytes,
                                            uint32_t rowCount, int32_t* alignPad);
PELM_EXPORT int32_t TELVJ_GetVersion(void); /* 37017 */
PELM_EXPORT int32_t TELVJ_GetGCD(int32_t a, int32_t b);

/* ---- Marker parser ----------------------------------------------------- */

/* 200 parsed up to the first scan; 201 failed (the state is then deleted). */
PELM_EXPORT int32_t TELVJ_ParseHeader(TELVJ_DecoderInfo* state, int32_t unused);
/* Reads markers up to and including the next SOS header: returns 0xDA with
   *status 200, or the marker being handled with *status 201. */
PELM_EXPORT uint32_t TELVJ_ParseNextMarker(TELVJ_DecoderInfo* state, uint32_t* status);

/* ---- Output geometry and scale ----------------------------------------- */

PELM_EXPORT TELVJ_DecoderInfo* TELVJ_Initialize(TELV_DecInfo* decInfo, TELV_StreamReader* reader,
                                                TELVJ_DecodeRequest* request);
PELM_EXPORT TELVJ_DecoderInfo* TELVJ_PostInitialize(TELV_DecInfo* decInfo,
                                                    TELVJ_DecodeRequest* request,
                                                    TELVJ_DecoderInfo* state);

/* ---- Scan set-up ------------------------------------------------------- */

PELM_EXPORT int32_t TELVJ_SetupScan(TELVJ_DecoderInfo* state);
PELM_EXPORT int32_t TELVJ_InitDecBeforeScan(TELVJ_DecoderInfo* state);
PELM_EXPORT int32_t TELVJ_SetupScanForMidPoint(TELVJ_DecoderInfo* state);
PELM_EXPORT int32_t TELVJ_InitDecBeforeScanForMidPoint(TELVJ_DecoderInfo* state);

/* ---- Start of decompression -------------------------------------------- */

PELM_EXPORT int32_t TELVJ_StartDecompression(TELVJ_DecoderInfo* state);

PELM_EXTERN_C_END

#endif
