/* Progressive JPEG decoding without a whole-image coefficient buffer: the
   saved state of each scan, the iMCU-row decoders that run every scan over
   one row, their row controllers, and the progressive roads of the frame
   decode. The records are defined in jpegdec/entropy/progressive.h. */
#ifndef PELM_JPEGPROG_H
#define PELM_JPEGPROG_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_jpegdec.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* Scans a progressive decode keeps (later scans are never decoded). */
#define TELVJ_PROG_MAX_SCANS 30

/* ---- Scan records ------------------------------------------------------- */

/* Makes a zeroed record for the scan just set up, stores it in *slot and
   fills it from the state. 200, or 201 when the record cannot be
   allocated (*slot is then NULL) or an argument is NULL. */
PELM_EXPORT int32_t TELVJ_SetupScanInfo(TELVJ_DecoderInfo* state, TELVJ_ScanInfo** slot);
/* Stores the scan's progress (EOB run, pending marker, entropy state,
   resume offset, restart number) back into the record. NULL: nothing. */
PELM_EXPORT void TELVJ_SaveScanInfo(TELVJ_DecoderInfo* state, TELVJ_ScanInfo* record);
/* Makes the record's scan the current one: parameters and entropy state
   back, the stream re-read from the scan's resume offset, the scan
   component pointers at the record's copies, the iMCU row started.
   200; 201 for a NULL argument or a failed seek (the chunk, membership,
   component pointers and row set-up are then left as they were). */
PELM_EXPORT int32_t TELVJ_LoadScanInfo(TELVJ_DecoderInfo* state, TELVJ_ScanInfo* record);
/* Index of the first snapshot table of scan n (0 for n < 1). */
PELM_EXPORT uint32_t TELVJ_GetSnapshotNumber(TELVJ_DecoderInfo* state, int32_t n);
/* The same over all recorded scans. */
PELM_EXPORT uint32_t TELVJ_GetCurrentSnapshotNumber(TELVJ_DecoderInfo* state);
/* Width in samples of one MCU of the current scan (region column
   arithmetic). */
PELM_EXPORT int32_t TELVJ_GetMcuSampleWidth(TELVJ_DecoderInfo* state);

/* ---- iMCU-row decoders and row controllers ------------------------------ */

/* One iMCU row over every recorded scan, then the inverse DCT into the
   per-component sample-row lists (or, for coefficient output, the row's
   dequantised blocks into the caller's buffer). 100, 101, 102, 201. */
PELM_EXPORT int32_t TELVJ_ProgDecodeSingleiMcu(TELVJ_DecoderInfo* state, uint8_t*** rowLists);
/* One iMCU row over every scan with snapshots recorded, no inverse DCT.
   100, 101, 102, 201. */
PELM_EXPORT int32_t TELVJ_ProgDecodeSingleiMcuScan(TELVJ_DecoderInfo* state, uint8_t*** rowLists);
/* Row controllers (TELVJ_RowControllerFn): full size with context rows,
   reduced scales, and the scan-only pass of a region map. 0, 100, 101,
   201. */
PELM_EXPORT int32_t TELVJ_ProgProcessData(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                          uint32_t maxRows);
PELM_EXPORT int32_t TELVJ_ProgProcessData_resize(TELVJ_DecoderInfo* state, void* work,
                                                 uint32_t* rows, uint32_t maxRows);
PELM_EXPORT int32_t TELVJ_ProgProcessDataScan(TELVJ_DecoderInfo* state, void* work, uint32_t* rows,
                                              uint32_t maxRows);

/* ---- Progressive roads of the frame decode ------------------------------ */

/* The one-row coefficient buffer, sized by the frame's iMCU row so that
   every component fits whatever the first scan holds. 200, or 201 with
   gZAVROTELV_Error = 4. */
PELM_EXPORT int32_t TELVJ_ProgAllocCoefBuffer(TELVJ_DecoderInfo* state);
/* Records the current scan and every following one (at most 30),
   parsing the markers between them. owner: the region map's state whose
   records a region decode repeats, else NULL. maxScans (1..30) bounds the
   recorded scans. 200, or 201 (invalid scan header, missing Huffman
   table, SOF met, failed set-up: error 2; missing record: error 4). The
   state is not released here. */
PELM_EXPORT int32_t TELVJ_ProgPrescan(TELVJ_DecoderInfo* state, TELVJ_DecoderInfo* owner,
                                      int32_t maxScans);
/* 1 when the frame takes the 1/8 first-scan road (scale 1/8, no region
   role, no window, first scan holding every component), else 0. */
PELM_EXPORT int32_t TELVJ_ProgUsesFirstScanRoad(const TELVJ_DecoderInfo* state);

PELM_EXTERN_C_END

#endif
