/* Region decoding: rectangles of a large JPEG (tiles of a zoomed view)
   decoded into buffers of their own size. With decode option 0x10000 the
   first decode (or ZAVROTELV_ScanHuffmanInfo) pre-scans the entropy-coded
   data once and keeps a map of entropy snapshots on the decoder info; each
   region then decodes only the rows and MCU columns that reach it. A region
   holds the same bytes as the same rectangle of the whole decode at that
   size. The region buffer is laid out as a window buffer: rows and planes
   of the rectangle's width and height, its top-left pixel first, chroma
   planes by the format's own rounding. Maps are built for sequential and
   progressive files of at most three components with sampling factors of
   at most 3 (files decoded scan by scan: at most 30 snapshot tables) whose
   map fits the memory budget; other files decode their regions without
   one. */
#ifndef PELM_REGION_H
#define PELM_REGION_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
#include "pelm_jpegdec.h"
#include "pelm_pdecode.h"
#include "pelm_types.h"

PELM_EXTERN_C_BEGIN

/* The decoder info's map record: built is 1 once a pre-scan succeeded (a
   failed map stays 0 and is not retried; decodes then run without it). */
struct TELVJ_RegionMap {
  int32_t built;
};

/* One job of the two-thread region decode: a band of the region. */
struct TELVJ_RegionJob {
  int32_t x;
  int32_t firstRow;
  int32_t width;
  int32_t rows;
  uint8_t* output; /* the band's first row in a packed buffer; null for planes */
  uint8_t taken;
};

/* Builds the region map ahead of the first decode. 1 when built; 0 for a
   null decoder info or stream, an option word without 0x10000, a map that
   exists already (built or failed), or a file the map does not serve. */
PELM_EXPORT int32_t ZAVROTELV_ScanHuffmanInfo(TELV_DecInfo* decInfo);

/* Decodes the w x h rectangle at (x, y) of the image at 1/sample (outW x
   outH, the whole image's size at that scale) into out, a buffer of the
   rectangle's size. 1, or 0 with gZAVROTELV_Error: 1 for a null argument
   or a rectangle outside the image, 5 for an output format that a region
   cannot be written in (0, 6, 9 to 13, 16, above 21). */
PELM_EXPORT int32_t ZAVROTELV_DecodeRegion(TELV_DecInfo* decInfo, uint8_t* out, int32_t outW, int32_t outH,
                                           int32_t x, int32_t y, int32_t w, int32_t h, int32_t sample);
/* The same, the region split in two parts decoded on two threads. */
PELM_EXPORT int32_t ZAVROTELV_PDecodeRegion(TELV_DecInfo* decInfo, uint8_t* out, int32_t outW, int32_t outH,
                                            int32_t x, int32_t y, int32_t w, int32_t h, int32_t sample);
/* The same, the region cut into bands (128 rows at sample 1, 64 at 2, 16
   otherwise) that two threads take in turn. */
PELM_EXPORT int32_t ZAVROTELV_P2DecodeRegion(TELV_DecInfo* decInfo, uint8_t* out, int32_t outW, int32_t outH,
                                             int32_t x, int32_t y, int32_t w, int32_t h, int32_t sample);

/* A region instance: a child decoder info over decInfo's input (memory
   read in place; a path opened again, refused unless it is still the same
   file: device, inode and size) with the window (x, y, w, h) at 1/sample
   that shares decInfo's map. Null for a null decInfo or input that cannot
   be shared (a caller's FILE or callbacks).
   The caller destroys it with ZAVROTELV_DestroyDecInfo after clearing its
   jpegState (the map is decInfo's). */
PELM_EXPORT TELV_DecInfo* ZAVROTELV_CreateRegionDecoderInstance(TELV_DecInfo* decInfo, int32_t x, int32_t y,
                                                                int32_t w, int32_t h, int32_t sample);
/* Decodes an instance's window (ZAVROTELV_DecodeJPEG at outW x outH) and
   clears its jpegState. */
PELM_EXPORT int32_t ZAVROTELV_DecodeRegionBase(TELV_DecInfo* instance, uint8_t* out, int32_t outW, int32_t outH);
/* Decodes the rectangle through an instance, its lower part on a second
   thread. */
PELM_EXPORT int32_t ZAVROTELV_PDecodeRegionBase(TELV_DecInfo* instance, uint8_t* out, int32_t outW, int32_t outH,
                                                int32_t x, int32_t y, int32_t w, int32_t h, int32_t sample);

/* The map's pre-scan. TELVJ_ScanImage: over a reader at the SOI, creates
   the state (request: the size to set it up for, the image's when null or
   0), refuses files a map does not serve, scans the entropy-coded data
   once recording the snapshots and keeps the state at jpegState: 200, or
   201 with jpegState left as it was. TELVJ_ScanJPEG4Region: the same over
   a reader of decInfo's own stream (error word 0 first); 1 or 0, 0 also
   when decInfo already holds a state. */
PELM_EXPORT int32_t TELVJ_ScanImage(TELV_DecInfo* decInfo, TELV_StreamReader* reader,
                                    TELVJ_DecodeRequest* request);
PELM_EXPORT int32_t TELVJ_ScanJPEG4Region(TELV_DecInfo* decInfo, uint8_t* out, int32_t w, int32_t h);
/* Thread body of ZAVROTELV_P2DecodeRegion: arg's decoder info is a region
   instance; while its parent hands out jobs (TELVJ_GetOneJob), decodes
   each into its rows of arg's output, the region (x, y, width, height) of
   the parent's outputWidth x outputHeight at 1/sampleSize. A failing job
   sets the parent's runResult to 0. Returns 0. */
PELM_EXPORT int32_t decode_jpeg_greedy(TELVJ_DecodeThreadArg* arg);

/* The MCU height of the map's frame in pixels; -1 without a map. */
PELM_EXPORT int32_t TELVJ_GetMcuHeight(TELV_DecInfo* decInfo);

/* ---- The sequential pre-scan's row steps and their thread bodies ------- */

/* One iMCU row of the sequential pre-scan: mode 0 saves snapshots
   (TELVJ_DecodeMcuScan), mode 1 with flag set records DC values for the
   two-thread decoder (TELVJ_DecodeMcuDualDecodeDC); other modes 201. It
   resumes at the coefficient controller's column and block row. 100 a row
   done, 101 the last row (or the input ended within the last rows), 102
   the input ended with more rows to come (the position kept). rowBuffer is
   not read. */
PELM_EXPORT int32_t TELVJ_RegionDecodeSingleiMcuScan(TELVJ_DecoderInfo* state, void* rowBuffer, int32_t flag,
                                                     int32_t mode);
/* The pre-scan's row controller: the row check, one row step (102 becomes
   201, 101 returned at once), then one row counted in *rows. */
PELM_EXPORT int32_t TELVJ_ProcessDataScan(TELVJ_DecoderInfo* state, int32_t* rows, int32_t flag, int32_t mode);
/* Releases what a region state owns, leaving what it shares with the
   map's state (the snapshot tables, tables a sequential region state
   borrows); the record itself stays the caller's to free. */
PELM_EXPORT void TELVJ_RegionDeleteDecoderInfo(TELVJ_DecoderInfo* state);
/* Does nothing. */
PELM_EXPORT void SetMidPoint(void);

typedef struct TELVJ_ScanJpegArg TELVJ_ScanJpegArg;
struct TELVJ_ScanJpegArg {
  TELVJ_DecoderInfo* state;
  int32_t flag;
  int32_t mode;
};
/* Thread bodies of the pre-scan. scan_jpeg (a TELVJ_ScanJpegArg): over a
   state with DC record tables, TELVJ_ProcessDataScan(state, rows, 1, mode)
   until rowLimit, syncPending 4, 101 or 201; then syncPending 3.
   scan_jpeg_mid_point (a record whose first word is the state): clears
   syncPending and runs TELVJ_ProcessDataScan(state, rows, 0, 0) until
   rowLimit, 101 or 201. Both return 0. */
PELM_EXPORT int32_t scan_jpeg(void* ctx);
PELM_EXPORT int32_t scan_jpeg_mid_point(void* ctx);

PELM_EXTERN_C_END

#endif
