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
typedef struct TELVJ_HuffDecoder TELVJ_HuffDecoder;         /* jpegdec/entropy/entropy.h */
typedef struct TELVJ_DerivedTbl TELVJ_DerivedTbl;           /* jpegdec/entropy/entropy.h */
typedef struct TELVJ_AcSkipTbl TELVJ_AcSkipTbl;             /* jpegdec/entropy/entropy.h */
typedef struct TELVJ_EntropySnapshot TELVJ_EntropySnapshot; /* jpegdec/entropy/entropy.h */
typedef struct TELVJ_Upsampler TELVJ_Upsampler;             /* jpegdec/output/upsample.h */
typedef struct TELVJ_MainController TELVJ_MainController;   /* jpegdec/output/upsample.h */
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

/* ---- Region-map decoder states (jpegdec/parallel/region_state.cpp) -------------- */

/* A state for one region decode over the decoder info's kept state (its
   jpegState, regionRole non-zero): over a sequential map it reads the map's
   header records and derived tables (never writing or freeing them; the
   map must outlive it) and computes its own geometry as a window decode;
   over a progressive map it parses anew and borrows the snapshot tables.
   NULL on failure. TELVJ_RegionInitialize is the table-lending form that
   also takes the map's component sizes (own copies of the records). */
PELM_EXPORT TELVJ_DecoderInfo* TELVJ_GetJpegRegionInfo(TELV_DecInfo* decInfo,
                                                       TELV_StreamReader* reader,
                                                       TELVJ_DecodeRequest* request);
PELM_EXPORT TELVJ_DecoderInfo* TELVJ_RegionInitialize(TELV_DecInfo* decInfo,
                                                      TELV_StreamReader* reader,
                                                      TELVJ_DecodeRequest* request,
                                                      TELVJ_DecoderInfo* kept);
PELM_EXPORT TELVJ_DecoderInfo* TELVJ_RegionPreInitialize(TELV_DecInfo* decInfo,
                                                         TELV_StreamReader* reader,
                                                         TELVJ_DecoderInfo* kept);
/* Deletes and frees the state itself on failure. */
PELM_EXPORT TELVJ_DecoderInfo* TELVJ_RegionPostInitialize(TELV_DecInfo* decInfo,
                                                          TELVJ_DecodeRequest* request,
                                                          TELVJ_DecoderInfo* state,
                                                          TELVJ_DecoderInfo* kept);

/* ---- Start of decompression -------------------------------------------- */

PELM_EXPORT int32_t TELVJ_StartDecompression(TELVJ_DecoderInfo* state);

/* Prepares the coefficient controller for the next iMCU row
   (jpegdec/rowctl/imcu_start.cpp). */
PELM_EXPORT void TELVJ_SetupiMcu(TELVJ_DecoderInfo* state);

/* ---- Inverse DCTs (jpegdec/idct*.cpp, helper "idct") -------------------- */

/* Kernels with the TELVJ_IdctFn signature. Size is output columns x rows.
   The 8x8, 4x4 and 2x2 kernels saturate their samples and ignore
   rangeLimit; the others look their results up in it. */
#define TELVJ_IDCT_DECL(name)                                                           \
  PELM_EXPORT void name(const uint8_t* rangeLimit, const int16_t* dctTable, const int16_t* block, \
                        uint8_t** outRows, uint32_t outCol)
TELVJ_IDCT_DECL(TELVJ_DoIdct_islow); /* 8x8 accurate */
TELVJ_IDCT_DECL(TELVJ_DoIdct_4x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct_2x2);
TELVJ_IDCT_DECL(TELVJ_DoIdct_1x1);
TELVJ_IDCT_DECL(TELVJ_DoIdct_8to3); /* 3x3 at 3/8 scale */
TELVJ_IDCT_DECL(TELVJ_DoIdct_8x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct_4x8);
TELVJ_IDCT_DECL(TELVJ_DoIdct_4x2);
TELVJ_IDCT_DECL(TELVJ_DoIdct_2x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct_2x1);
TELVJ_IDCT_DECL(TELVJ_DoIdct_1x2);
/* Fast (AAN) kernels with no caller in the library. They read dctTable as
   64 32-bit multipliers (step x AAN scale >> 2, 12 fractional bits), except
   TELVJ_DoIdct8By8, which reads 64 16-bit multipliers with 2 fractional bits,
   and TELVJ_DoIdct4x4For4x4 / TELVJ_DoIdct_4to1, which take 16-bit steps. */
TELVJ_IDCT_DECL(TELVJ_DoIdct);
TELVJ_IDCT_DECL(TELVJ_DoIdctDither);
TELVJ_IDCT_DECL(TELVJ_DoIdct8By8);
TELVJ_IDCT_DECL(TELVJ_DoIdct1By1);
TELVJ_IDCT_DECL(TELVJ_DoIdct1x1);
TELVJ_IDCT_DECL(TELVJ_DoIdct1By2);
TELVJ_IDCT_DECL(TELVJ_DoIdct2By1);
TELVJ_IDCT_DECL(TELVJ_DoIdct2By2All);
TELVJ_IDCT_DECL(TELVJ_DoIdct2By2);
TELVJ_IDCT_DECL(TELVJ_DoIdct3By3);
TELVJ_IDCT_DECL(TELVJ_DoIdct4By4);
TELVJ_IDCT_DECL(TELVJ_DoIdct5By5);
TELVJ_IDCT_DECL(TELVJ_DoIdct6By6);
TELVJ_IDCT_DECL(TELVJ_DoIdct7By7);
TELVJ_IDCT_DECL(TELVJ_DoIdct_2to1);
TELVJ_IDCT_DECL(TELVJ_DoIdct1x1For4x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct1x2For4x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct2x1For4x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct2x2AllFor4x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct2x2For4x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct3x3For4x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct4x4For4x4);
TELVJ_IDCT_DECL(TELVJ_DoIdct_4to1_CBCR);
TELVJ_IDCT_DECL(TELVJ_DoIdct_4to1);
TELVJ_IDCT_DECL(TELVJ_DoProgIdct_4to1);
TELVJ_IDCT_DECL(TELVJ_DoIdct_8to1);
#undef TELVJ_IDCT_DECL

/* Slot tables copied into idctSlots by TELVJ_InitUpsampler. */
PELM_EXPORT extern TELVJ_IdctFn pIDctFunc[29];
PELM_EXPORT extern TELVJ_IdctFn pIDctFuncIslow[29];
PELM_EXPORT extern TELVJ_IdctFn pIDctResizeFunc[7];
PELM_EXPORT extern TELVJ_IdctFn pIDctResizeFunc4to1[7];
PELM_EXPORT extern TELVJ_IdctFn pIDctResizeFunc8to1[7];
PELM_EXPORT extern TELVJ_IdctFn pIDctResizeFunc8to3[7];
PELM_EXPORT extern TELVJ_IdctFn pIDctResizeFunc2to1[7];

/* Progressive rows: the iMCU row's coefficient blocks into the sample-row
   lists (one list per component). 100 more rows, 101 last row or below the
   window, 201 failure. */
PELM_EXPORT int32_t TELVJ_ProgIDct(TELVJ_DecoderInfo* state, uint8_t*** rowLists);
PELM_EXPORT int32_t TELVJ_ProgIDctPartial(TELVJ_DecoderInfo* state, uint8_t*** rowLists);
PELM_EXPORT int32_t TELVJ_RegionProgIDct(TELVJ_DecoderInfo* state, uint8_t*** rowLists);
PELM_EXPORT int32_t TELVJ_RegionProgIDctMore16(TELVJ_DecoderInfo* state, uint8_t*** rowLists);
/* Largest k with 2^k <= n for n >= 1; -1 for n <= 0. */
PELM_EXPORT int32_t TELVJ_LOGN(int32_t n);

/* ---- Entropy decoding (jpegdec/entropy/huffman.cpp, bitreader.cpp, mcu_*.cpp,
   prog_*.cpp) ------------------------------------------------------------ */

typedef struct TELVJ_BitWorking TELVJ_BitWorking; /* jpegdec/entropy/entropy.h */

/* Zigzag position -> natural index; entries 64..79 are 63 so that a run
   carried past the end of a block stays inside it. */
PELM_EXPORT extern const uint8_t TELVJ_NATURAL_ORDER[80];
/* Entry s (1..15) is 1 << (s - 1): a value v of s bits below it is negative. */
PELM_EXPORT extern const int32_t TELVJ_HUFF_EXTEND_TEST[16];

/* Derived table for DC (isDc != 0) or AC table tableNumber into *out (rebuilt
   in place when present), with an AC-skip table into huffDecoder->acSkip when
   the decode needs one. 200 or 201. */
PELM_EXPORT int32_t TELVJ_PrepareDerivedTbl(TELVJ_DecoderInfo* state, int32_t isDc,
                                            int32_t tableNumber, TELVJ_DerivedTbl** out,
                                            TELVJ_HuffDecoder* huffDecoder);
/* The same for progressive single-component scans; always a new table. */
PELM_EXPORT int32_t TELVJ_P_PrepareDerivedTbl(TELVJ_DecoderInfo* state, int32_t isDc,
                                              int32_t tableNumber, TELVJ_DerivedTbl** out,
                                              TELVJ_HuffDecoder* huffDecoder);

/* Bit reader of the refinement decoders: at least nbits bits into working
   (normally 25), starting from bitBuffer / bitsLeft. 1 or 0 (input failed). */
PELM_EXPORT int32_t TELVJ_ReadBits(TELVJ_BitWorking* working, uint32_t bitBuffer,
                                   int32_t bitsLeft, int32_t nbits);
/* One symbol whose code is at least minBits long: 0..255, 0 for a code
   longer than 16 bits, -1 when the input failed. */
PELM_EXPORT int32_t TELVJ_DecodeHuffMan(TELVJ_BitWorking* working, uint32_t bitBuffer,
                                        int32_t bitsLeft, const TELVJ_DerivedTbl* table,
                                        int32_t minBits);
/* Restart markers: 1 or 0 (the input ended first). */
PELM_EXPORT int32_t TELVJ_NextRestartMarker(TELVJ_DecoderInfo* state);
PELM_EXPORT int32_t TELVJ_ResyncToRST(TELVJ_DecoderInfo* state, int32_t expected);
PELM_EXPORT int32_t TELVJ_ProcessRestartMarker(TELVJ_DecoderInfo* state);
/* Partial decodes: 0 decode the MCU, 1 an interval above the window was
   passed over, 2 the MCU lies inside such an interval. */
PELM_EXPORT int32_t TELVJ_SkipMcuUsingRST(TELVJ_DecoderInfo* state);

/* Sequential MCU decoders (TELVJ_McuDecoderFn): 1 done, 0 failure. */
PELM_EXPORT int32_t TELVJ_DecodeMcu(TELVJ_DecoderInfo* state, int16_t** blocks);
/* blocks is the first of blocksPerMcu consecutive blocks, cast. */
PELM_EXPORT int32_t TELVJ_DecodeMcu_Dequant(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_DecodeMcu_Hist(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_SkipMcu(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_FastDecodeMcu(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_CountHistogram(CoefHistogramSet* set, int32_t position, int32_t value,
                                         int32_t positive, int32_t chroma);
PELM_EXPORT int32_t TELVJ_DecodeMcu_2to1(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_DecodeMcu_8to3(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_DecodeMcu_4to1(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_DecodeMcu_8to1(TELVJ_DecoderInfo* state, int16_t** blocks);
/* Region twins: at snapshot columns the pre-scan's snapshot is restored
   first; slow path only; the 1/8 twin has no DC range test. */
PELM_EXPORT int32_t TELVJ_DecodeMcu_2to1Region(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_DecodeMcu_4to1Region(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_DecodeMcu_8to1Region(TELVJ_DecoderInfo* state, int16_t** blocks);
/* Region pre-scan (snapshot every snapshotInterval MCUs; deferValid != 0
   leaves the valid flag to the caller) and region decode. */
PELM_EXPORT int32_t TELVJ_DecodeMcuScan(TELVJ_DecoderInfo* state, int16_t** blocks,
                                        int32_t deferValid);
PELM_EXPORT int32_t TELVJ_DecodeMcuRegion(TELVJ_DecoderInfo* state, int16_t** blocks);

/* Progressive MCU decoders, called by the progressive row driver. */
PELM_EXPORT int32_t TELVJ_ProgDecodeMcu_DC(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcu_DCScan(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcu_DCRegion(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcuRefine_DC(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcuRefine_DCScan(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcuRefine_DCRegion(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcu_AC(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcu_ACScan(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcu_ACRegion(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcuRefine_AC(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcuRefine_ACScan(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcuRefine_ACRegion(TELVJ_DecoderInfo* state, int16_t** blocks);
/* First scan with DC and AC bands together, and refinement of either band. */
PELM_EXPORT int32_t TELVJ_ProgDecodeMcu(TELVJ_DecoderInfo* state, int16_t** blocks);
PELM_EXPORT int32_t TELVJ_ProgDecodeMcuRefine(TELVJ_DecoderInfo* state, int16_t** blocks);

/* ---- Scaled row controllers (jpegdec/rowctl/rowctl_scaled.cpp) --------------- */

/* Row controller of sequential decoding at 1/2, 3/8, 1/4, 1/8 and the DC
   scales 1/16 to 1/64 (and of the progressive 1/8 first-scan road). work is
   the upsampling step's output rows; *rows grows by the scaled rows
   delivered. 0 call again, 100, 101 or 201. */
PELM_EXPORT int32_t TELVJ_ProcessData_resize(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                             uint32_t maxRows);
/* Whole-image dispatcher by scaleIndex; counts the iMCU row. 100, 101,
   102 or 201 (201 for scaleIndex 0). */
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcu_resize(TELVJ_DecoderInfo* state, uint8_t*** rowList);
/* iMCU-row decoders: 100 row done, 101 past the window's end (the
   DC-value and the specialised 1/8 decoders also when the input ends
   within the last 15 rows), 102 input ran out, 201 a state they cannot
   serve. They advance only mcuRowCounter. */
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcuResize2to1(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcuResize4to1(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcuResize8to1(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_DecompressOnepass(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcuResizeMore16(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcuResize8to1_YUV422H2V1(TELVJ_DecoderInfo* state,
                                                                uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcuResize8to1_YUV420(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcuResize8to1_YUV444(TELVJ_DecoderInfo* state, uint8_t*** rowList);
/* Generic decoder: n 8, a output samples per block edge x n / 8, c the
   samples per block, blockBytes cleared per MCU (decode2, b and mask serve
   the window twin). */
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcuResizeNto1(TELVJ_DecoderInfo* state, uint8_t*** rowList,
                                                     TELVJ_McuDecoderFn decode,
                                                     TELVJ_McuDecoderFn decode2,
                                                     TELVJ_DctIndexFn indexFn,
                                                     TELVJ_DctGetterFn getter, int32_t n, int32_t a,
                                                     int32_t b, int32_t c, int32_t mask,
                                                     int32_t blockBytes);

/* ---- Region and window iMCU-row decoders ------------------------------- */

/* Declares an exported decoder of the TELVJ_PartialRowDecoderFn shape. */
#define TELVJ_PARTIAL_ROW_DECODER(name)                                                          \
  PELM_EXPORT int32_t name(TELVJ_DecoderInfo* state, uint8_t*** rowList, TELVJ_McuDecoderFn decode, \
                           TELVJ_McuDecoderFn decode2, TELVJ_DctIndexFn indexFn, TELVJ_DctGetterFn getter, \
                           int32_t n, int32_t a, int32_t b, int32_t c, int32_t mask, int32_t blockBytes)

/* Region forms (the rowDecoder slot of a state over a sequential region
   map): the same rows as the decoders above, but each MCU row restores the
   map's snapshot at or left of the window and decodes only the MCUs from
   there to the window's reach. 201 for a state that borrows no map's
   snapshots. The full-size one counts the iMCU row (as
   TELVJ_DecodeSingleiMcu); the others advance only mcuRowCounter. */
PELM_EXPORT int32_t TELVJ_RegionDecodeSingleiMcu(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_RegionDecompressOnepass(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_RegionDecodeSingleiMcuResize2to1(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_RegionDecodeSingleiMcuResize4to1(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_RegionDecodeSingleiMcuResize8to1(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_RegionDecodeSingleiMcuResizeMore16(TELVJ_DecoderInfo* state, uint8_t*** rowList);
TELVJ_PARTIAL_ROW_DECODER(TELVJ_RegionDecodeSingleiMcuResizeNto1);
/* The region decoders by scaleIndex 0 to 6: 1/2 for 0 and 1, 1/4, 1/8,
   then the DC-value one for 4 to 6. Nothing in the library reads it. */
PELM_EXPORT extern TELVJ_ImcuRowDecoderFn pRegionDecodingResize[7];
/* Main controller of region states (TELVJ_RowControllerFn): the window
   controller (or, for a whole decode over the map, the full-size one)
   over the region iMCU-row decoder. 0, 100, 101 or 201. */
PELM_EXPORT int32_t TELVJ_ProcessDataRegion(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                            uint32_t maxRows);
/* The scaled region dispatcher: one iMCU row through the window (or
   whole-image) dispatcher, counted there. x is not read. 100, 101, 102 or
   201. */
PELM_EXPORT int32_t TELVJ_RegionDecodeSingleiMcu_resize(TELVJ_DecoderInfo* state, void* rows, int32_t x);

/* Window decoders (TELVJ_PartialRowDecoderFn; the partialRowDecoder slot
   holds the first, or the second for one-pass states): 101 once the
   window's rows are all written, else the row of the decoder the arguments
   describe (1/2, 1/4, 1/8 through the fixed-scale decoder in the rowDecoder
   slot, 3/8 through TELVJ_DecodeSingleiMcuResizeNto1), which passes over
   rows above the window. The one-pass and DC-value ones take their MCU
   decoders and transforms from the state and ignore the others.
   TELVJ_PartialDecodeSingleiMcuResize8to1 runs
   TELVJ_DecodeSingleiMcuResizeNto1 with its arguments; no caller. They
   leave the iMCU-row count to their caller. 100, 101, 102 or 201. */
TELVJ_PARTIAL_ROW_DECODER(TELVJ_PartialDecodeSingleiMcuResizeNto1);
TELVJ_PARTIAL_ROW_DECODER(TELVJ_PartialDecompressOnepass);
TELVJ_PARTIAL_ROW_DECODER(TELVJ_PartialDecodeSingleiMcuResizeMore16);
TELVJ_PARTIAL_ROW_DECODER(TELVJ_PartialDecodeSingleiMcuResize8to1);

/* IDCT getters (arguments ignored) and index functions. */
PELM_EXPORT TELVJ_IdctFn TELVJ_GetDctMethod8to1(TELVJ_DecoderInfo* state, int32_t index);
PELM_EXPORT TELVJ_IdctFn TELVJ_GetDctMethod8to3(TELVJ_DecoderInfo* state, int32_t index);
PELM_EXPORT TELVJ_IdctFn TELVJ_GetDctMethod4to1(TELVJ_DecoderInfo* state, int32_t index);
PELM_EXPORT TELVJ_IdctFn TELVJ_GetDctMethod2to1(TELVJ_DecoderInfo* state, int32_t index);
PELM_EXPORT int32_t TELVJ_GetDctMethodIndex(int32_t lastCoefPos);      /* min(k, 6) */
PELM_EXPORT int32_t TELVJ_GetDctMethodIndexFirst(int32_t lastCoefPos); /* 0 */

/* ---- Upsampling and output row groups (jpegdec/output/upsample.cpp) ----------- */

/* 200 done, 201 failure (allocation, or a sampling ratio that does not
   divide the largest factors). */
PELM_EXPORT int32_t TELVJ_InitUpsampler(TELVJ_DecoderInfo* state);
/* One row-group step; progress goes to *outRowCtr. Returns 200, or 201
   when the fast path met a missing luma row: the rows are counted all the
   same so that no caller loops, and the caller ends the decode with
   failure. */
PELM_EXPORT int32_t TELVJ_SetupUpsample(TELVJ_DecoderInfo* state, uint8_t** outRows,
                                        uint32_t* outRowCtr, uint32_t outRowsAvail);
/* The same step without conversion; always 200. */
PELM_EXPORT int32_t TELVJ_SkipRowUpsample(TELVJ_DecoderInfo* state, uint8_t** outRows,
                                          uint32_t* outRowCtr, uint32_t outRowsAvail);
PELM_EXPORT void TELVJ_DoFullsizeUpsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp,
                                          uint8_t** inputRows, uint8_t*** colorBufEntry);
PELM_EXPORT void TELVJ_DoH2V1Upsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp,
                                      uint8_t** inputRows, uint8_t*** colorBufEntry);
PELM_EXPORT void TELVJ_DoH2V2Upsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp,
                                      uint8_t** inputRows, uint8_t*** colorBufEntry);
PELM_EXPORT void __TELVJ_DoH2V2Upsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp,
                                        uint8_t** inputRows, uint8_t*** colorBufEntry);
PELM_EXPORT void TELVJ_DoIntegralUpsample(TELVJ_DecoderInfo* state, TELVJ_ComponentInfo* comp,
                                          uint8_t** inputRows, uint8_t*** colorBufEntry);

/* ---- Output stage, YCbCr frames (jpegdec/output_ycc*.cpp) -------------- */

/* Converters for the converter slot (TELVJ_ConverterFn): rows nextRowOut ..
   nextRowOut + rowCount - 1 of the upsampler's colour buffers into the
   output planes; rowBuffer is not read. They return 0. */
PELM_EXPORT int32_t TELVJ_DoYcbcrToRgb(TELVJ_DecoderInfo* state, uint8_t** rowBuffer, int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoYcbcrToRgb_Partial(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                               int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoFastYcbcrToRgb_Partial(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                                   int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoYcbcrToUpscaleRgb(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                              int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoFastYcbcrToUpscaleRgb(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                                  int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoFastYcbcrToRgb(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                           int32_t rowCount);
/* Writers: one output row each, then the write positions move one row on
   and outputRow grows by 1. */
PELM_EXPORT void TELVJ_YcbcrWriteOutput1to1(TELVJ_DecoderInfo* state, const uint8_t* y,
                                            const uint8_t* cb, const uint8_t* cr, int32_t width);
PELM_EXPORT void TELVJ_YcbcrWriteOutput(TELVJ_DecoderInfo* state, const uint32_t* cells,
                                        int32_t count);
PELM_EXPORT void TELVJ_FastYcbcrUpscaleWriteOutput(TELVJ_DecoderInfo* state, const uint8_t* y,
                                                   const uint8_t* cb, const uint8_t* cr,
                                                   int32_t width);
PELM_EXPORT void TELVJ_FastYcbcrWriteOutput(TELVJ_DecoderInfo* state, const uint8_t* y,
                                            const uint8_t* cb, const uint8_t* cr, int32_t width);

/* ---- Output stage, grey, RGB-coded, CMYK and YCCK frames
   (jpegdec/output/output_rgb.cpp, output_cmyk.cpp) ------------------------------ */

/* Converters (TELVJ_ConverterFn), as the YCbCr ones: whole image (full size
   or shrunk), window, and enlarging; the CMYK and YCCK converters serve
   every size. They return 0. */
PELM_EXPORT int32_t TELVJ_DoGrayConvert(TELVJ_DecoderInfo* state, uint8_t** rowBuffer, int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoGrayConvert_Partial(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                                int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoGrayUpscaleConvert(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                               int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoRgbConvert(TELVJ_DecoderInfo* state, uint8_t** rowBuffer, int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoRgbConvert_Partial(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                               int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoRgbUpscaleConvert(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                              int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoCMYKToRgb(TELVJ_DecoderInfo* state, uint8_t** rowBuffer, int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoCMYKToRgb_Partial(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                              int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoYCCKToRgb(TELVJ_DecoderInfo* state, uint8_t** rowBuffer, int32_t rowCount);
PELM_EXPORT int32_t TELVJ_DoYCCKToRgb_Partial(TELVJ_DecoderInfo* state, uint8_t** rowBuffer,
                                              int32_t rowCount);
/* Writers: one output row each (full size from component rows, or from
   packed accumulator cells), then the write positions move one row on and
   outputRow grows by 1. Grey goes into GRAY8 and, with neutral chroma, the
   YUV formats; RGB, CMYK and YCCK into the packed formats and, through a
   12-bit RGB-to-YUV conversion, the YUV formats; CMYK and YCCK files also
   into their own four planes (formats 20 and 21). TELVJ_4CompWriteOutput
   takes two 32-bit words per cell, low word first. */
PELM_EXPORT void TELVJ_GrayWriteOutput1to1(TELVJ_DecoderInfo* state, const uint8_t* grey, int32_t width);
PELM_EXPORT void TELVJ_GrayWriteOutput(TELVJ_DecoderInfo* state, const uint32_t* cells, int32_t count);
PELM_EXPORT void TELVJ_RGBWriteOutput1to1(TELVJ_DecoderInfo* state, const uint8_t* r, const uint8_t* g,
                                          const uint8_t* b, int32_t width);
PELM_EXPORT void TELVJ_RGBWriteOutput(TELVJ_DecoderInfo* state, const uint32_t* cells, int32_t count);
PELM_EXPORT void TELVJ_CMYKWriteOutput1to1(TELVJ_DecoderInfo* state, const uint8_t* c0, const uint8_t* c1,
                                           const uint8_t* c2, const uint8_t* c3, int32_t width);
PELM_EXPORT void TELVJ_YCCKWriteOutput1to1(TELVJ_DecoderInfo* state, const uint8_t* y, const uint8_t* cb,
                                           const uint8_t* cr, const uint8_t* k, int32_t width);
PELM_EXPORT void TELVJ_4CompWriteOutput(TELVJ_DecoderInfo* state, const uint32_t* cells, int32_t count);

/* Merged fast full-size writers of the fast-writer slot
   (TELVJ_FastWriterFn), by chroma sampling: H2V2 (one chroma row for luma
   rows y0 and y1), H2V1, H1V2 (full-width chroma for two rows) and 4:4:4.
   The plain members write RGB888 and I420, the others RGBA8888 and
   BGRA8888. Each writes the window's rows among those handed in, then
   moves the write positions on by the rows written. */
#define TELVJ_MERGED_WRITER_DECL(name)                                                         \
  PELM_EXPORT void name(TELVJ_DecoderInfo* state, const uint8_t* y0, const uint8_t* y1,        \
                        const uint8_t* cb, const uint8_t* cr, int32_t width)
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV420);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV420_toRGBA8888);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV420_toBGRA8888);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1_toRGBA8888);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1_toBGRA8888);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2_toRGBA8888);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2_toBGRA8888);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV444);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV444_toRGBA8888);
TELVJ_MERGED_WRITER_DECL(TELVJ_YcbcrWriteOutput1to1_YUV444_toBGRA8888);
#undef TELVJ_MERGED_WRITER_DECL

/* Buffer rotations, clockwise, in place (formats 1, 2, 5, 7, 8, 18, 19).
   1 done (or an empty image), 0 when nothing was turned: formats 0 and 9
   (left alone), any other format, a negative size or no memory, the
   buffer then unchanged. */
PELM_EXPORT uint32_t TELVJ_RotateImage90(uint8_t* buffer, int32_t width, int32_t height,
                                         TELV_ColorFormat format);
PELM_EXPORT uint32_t TELVJ_RotateImage180(uint8_t* buffer, int32_t width, int32_t height,
                                          TELV_ColorFormat format);
PELM_EXPORT uint32_t TELVJ_RotateImage270(uint8_t* buffer, int32_t width, int32_t height,
                                          TELV_ColorFormat format);

/* ---- Decode pipeline: full-size row controllers, frame decode and the
   single-thread decode entry (jpegdec/rowctl/rowctl_full.cpp, decode_frame.cpp,
   rowloop_full.cpp, decode_entry.cpp) ------------------------------------ */

/* Row controller of sequential full-size decoding (TELVJ_RowControllerFn):
   callers pass maxRows 1, set *rows to 0 before each call and add it to
   scaledRow afterwards. 0, 100, 101 or 201. */
PELM_EXPORT int32_t TELVJ_ProcessData(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                      uint32_t maxRows);
/* The same without context rows and without conversion; no caller. */
PELM_EXPORT int32_t TELVJ_ProcessDataSkipRow(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                             uint32_t maxRows);
/* iMCU-row decoders at full size, samples and DCT coefficients
   (TELVJ_ImcuRowDecoderFn): 100, 101 or 102. */
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcu(TELVJ_DecoderInfo* state, uint8_t*** rowList);
PELM_EXPORT int32_t TELVJ_DecodeSingleiMcu_Coeff(TELVJ_DecoderInfo* state, uint8_t*** rowList);
/* Runs the full-size controller (window or region controller when the
   state asks for one) until endRow; single-thread. The last controller
   result, 0 when none was called. The two first words are not read. */
PELM_EXPORT int32_t TELVJ_Decode_Dualcore_1to1(void* unused0, void* unused1, TELVJ_DecoderInfo* state,
                                               int32_t endRow);
/* Frame decode master: 200 success, 201 failure (reason in
   gZAVROTELV_Error, 3 when nothing more precise is known). */
PELM_EXPORT int32_t TELVJ_DecodeImage(TELV_DecInfo* decInfo, TELV_StreamReader* reader,
                                      TELVJ_DecodeRequest* request);
/* 1 when TELVJ_DecodeImage returned 200, else 0. */
PELM_EXPORT int32_t TELVJ_DecodeFrame(TELV_DecInfo* decInfo, TELV_StreamReader* reader, uint8_t* out,
                                      int32_t outW, int32_t outH);
/* Decodes the frame of a created and parsed decoder info into out, laid out
   for its outputFormat at outW x outH (for a quarter turn, the turned
   buffer's size). Option 0x1000 brings the picture upright by its EXIF
   orientation (1-8, as PIL.ImageOps.exif_transpose: a turn, then for 2, 4,
   5 and 7 a left-right mirror) for the formats that turn (1, 5, 7, 8), and
   the requested turn then turns the upright picture; other formats are
   decoded as stored. ZAVROTELV_Parser reports the upright box (height x
   width for orientations 5-8). The option word is left as it was.
   Format 16 writes, per MCU in raster order, blocksPerMcu blocks of 64
   dequantised 16-bit coefficients: out must hold srcMcusPerRow x
   srcMcuRowWord x srcBlocksPerMcu x 128 bytes of the frame. 1 or 0 with
   gZAVROTELV_Error (5 for files and roads this library does not decode).
   Codes a failing JPEG decode leaves in gZAVROTELV_Error (pelm_types.h):
     1  a negative output width or height;
     2  the decoder could not be set up for the frame (bad or missing
        markers, tables or scan headers; a scan's set-up failed);
     3  the data is corrupt or truncated (no image start, the entropy-coded
        data ends or breaks off more than the tolerated bottom rows early);
     4  out of memory;
     5  a file or road this library does not decode.
   A NULL decoder info, stream or buffer and a zero size give 0 with the
   code 0. */
PELM_EXPORT int32_t ZAVROTELV_DecodeJPEG(TELV_DecInfo* decInfo, uint8_t* out, int32_t outW, int32_t outH);

/* The plane record handed to the decoder info's strip callback once per
   re-encoded band (TELV_StripCallbackFn). Plane pointers are NULL for
   packed formats; for planar formats the packed pointers are the bases. */
struct DfePlaneRecord {
  uint8_t* srcPixels;
  uint8_t* dstPixels;
  uint8_t* srcY;
  uint8_t* srcU;
  uint8_t* srcV;
  uint8_t* dstY;
  uint8_t* dstU;
  uint8_t* dstV;
  int32_t width;
  int32_t rows;
  int32_t fullHeight;
  void* user; /* the root decoder info's stripCallbackUser */
};
typedef struct DfePlaneRecord DfePlaneRecord;

PELM_EXTERN_C_END

#endif
