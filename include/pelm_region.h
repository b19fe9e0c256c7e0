/* Region decoding: rectangles of a large JPEG (tiles of a zoomed view)
   decoded into buffers of their own size. With decode option 0x10000 the
   first decode (or ZAVROTELV_ScanHuffmanInfo) pre-scans the entropy-coded
   data once and keeps a map of entropy snapshots on the decoder info; each
   region then decodes only the rows and MCU columns that reach it. A region
   holds the same bytes as the same rectangle of the whole decode at that
   size. The region buffer is laid out as a window buffer: rows and planes
   of the rectangle's width and height, its top-left pixel first, chroma
   planes by the format's own rounding. Maps are built for sequential files
   of at most three components with sampling factors of at most 3 whose map
   fits the memory budget; other files decode their regions without one. */
#ifndef PELM_REGION_H
#define PELM_REGION_H

#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_export.h"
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
   input only) with the window (x, y, w, h) at 1/sample that shares
   decInfo's map. Null for a null decInfo or input that cannot be shared.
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

/* The MCU height of the map's frame in pixels; -1 without a map. */
PELM_EXPORT int32_t TELVJ_GetMcuHeight(TELV_DecInfo* decInfo);

PELM_EXTERN_C_END

#endif
