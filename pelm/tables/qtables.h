// pelm/tables/qtables.h — the graded quantisation-table families and their
// lookups, and the table heuristic: image activity (from DCT coefficients or
// from the luma plane) turned into a quality and a family table.
#pragma once
#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_optimizer.h"
#include "pelm_types.h"

// Families of table types 1..5 (pelm/tables/qtable_data.cpp): 25 tables of 64
// natural-order entries per half, index 0 finest; entry pos of table idx is
// element idx * 64 + pos, and never decreases from one index to the next.
extern const uint32_t kPelmFamily1Luma[25 * 64];
extern const uint32_t kPelmFamily1Chroma[25 * 64];
extern const uint32_t kPelmFamily2Luma[25 * 64];
extern const uint32_t kPelmFamily2Chroma[25 * 64];
extern const uint32_t kPelmFamily3Luma[25 * 64];
extern const uint32_t kPelmFamily3Chroma[25 * 64];
extern const uint32_t kPelmFamily4Luma[25 * 64];
extern const uint32_t kPelmFamily4Chroma[25 * 64];
extern const uint32_t kPelmFamily5Luma[25 * 64];
extern const uint32_t kPelmFamily5Chroma[25 * 64];

// Fine source tables the pixel-only variant starts from (natural order).
extern const uint32_t kPelmFineLuma[64];
extern const uint32_t kPelmFineChroma[64];

// Entry pos of table idx of family `type` (types other than 1, 2, 4, 5 use
// family 3); idx and pos are clamped into range.
uint32_t getTableValue(uint32_t type, uint32_t idx, uint32_t pos, uint32_t chroma);
// Family index for a quality: 24 - trunc(q / 4) within 0..24; a negative q
// is a direct index 25 + trunc(q).
int32_t getTableIndex(double q);
// Mean of the per-entry quality estimates against the standard luma table.
double getQuality(const uint32_t* table);
// First type-2 luma table whose getQuality is at most q (24 when none).
int32_t getTableIndexII(double q);
double getSSQ(double q);
// Raises q for images whose short side is below 1200 pixels.
float scalingByImageSize(float q, int32_t width, int32_t height);

// What the heuristic reads and where it writes (passed by value).
typedef struct QuantizationInfo {
  uint32_t* geometry;  // MCU width and height in pixels, 0, MCU columns, MCU rows, blocks per MCU
  int32_t* srcLuma;    // natural order
  int32_t* srcChroma;
  uint32_t* outLuma;
  uint32_t* outChroma;
  float startQuality;
  float*** activityMap;  // row pointers; allocated zero-filled on first use, freed by the owner
  float*** levelMap;
  void* samples;  // int16 coefficients (64 per block, MCUs in raster order) or an 8-bit luma plane
  int32_t width;
  int32_t height;
  int32_t maxH;
  int32_t maxV;
  float levelFactor;
  uint32_t pixelDomain;
} QuantizationInfo;

// One slice of MCU rows of the coefficient analysis.
typedef struct ComplexityTask {
  const int16_t* coefficients;
  float** activityMap;
  int32_t firstRow;
  int32_t endRow;
  int32_t mcuRows;
  int32_t mcuColumns;      // columns visited: 1 .. mcuColumns - 2 (with columnStep)
  uint64_t activitySum;    // out (64 bits: a large busy image passes 2^32)
  double flatSum;          // out
  uint32_t flatBlocks;     // out
  uint32_t mediumBlocks;   // out
  uint32_t busyBlocks;     // out
  uint32_t blocksCounted;  // out
  int32_t blocksPerMcu;
  int32_t maxV;
  int32_t maxH;
  int32_t bufferColumns;   // MCUs per row of the coefficient buffer
  int32_t rowStep;         // rows visited from firstRow on
  int32_t columnStep;
} ComplexityTask;

// Frees a map made by the heuristic (rows, then the row array) and clears it.
void pelm_free_map(float*** map, int32_t rows);

// Fills info from the decoder info of a decoded source and the image
// information; the output tables and maps are the encoder configuration's.
// Returns the source's quality estimate.
float initializeQuantizationInfo(QuantizationInfo* info, uint32_t* outLuma, uint32_t* outChroma,
                                 float*** activityMap, float*** levelMap, uint32_t geometry[6],
                                 const TELV_DecInfo* dec, TELV_ImageInfo image);
// Runs the heuristic unless opt asks for a target or a fixed quality.
void generateQuantizationMatrix(QuantizationInfo info, PelmOption* opt);
void generatePelmJPEGQuantizationMatrix(const QuantizationInfo* info, PelmOption* opt);
int32_t calculateCompexity(ComplexityTask* task);
// Pixel-only older variant (no size scaling, no table index written back).
void generateQuantizeMatrix(float startQuality, const uint32_t* srcLuma, const uint32_t* srcChroma,
                            uint32_t* outLuma, uint32_t* outChroma, const uint8_t* pixels, int32_t width,
                            int32_t height, int32_t maxH, int32_t maxV, float factor, PelmOption* opt);

// Activity measures on an 8-bit plane (stride bytes per row). The caller
// keeps every pixel read inside the plane: the block measures read columns
// x..x+8 and rows y..y+8.
float get_dis_fast(const uint8_t* img, int32_t x, int32_t y, int32_t stride, int32_t height, int32_t dir);
float get_dis_neon1(const uint8_t* img, int32_t x, int32_t y, int32_t stride);
float get_dis_neon2(const uint8_t* img, int32_t x, int32_t y, int32_t stride);
float get_dis_neon(const uint8_t* img, int32_t x, int32_t y, int32_t stride);
// Mean absolute difference to the neighbours of (x, y) that lie inside the
// width x height plane.
float get_dis(const uint8_t* img, int32_t x, int32_t y, int32_t width, int32_t height);
