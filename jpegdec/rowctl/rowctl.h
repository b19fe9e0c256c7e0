// Row-list pointers shared by the full-size, scaled and progressive row
// controllers: the context rows above and below each iMCU row.
#pragma once

#include <cstring>

#include "jpegdec/jpegdec.h"

// Zeroes `blocks` coefficient blocks of 64 values. Fixed-size pieces, which
// the compiler writes out as wide stores instead of calling memset.
inline void TELVJ_ZeroBlocks(int16_t* p, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b, p += 64) {
    std::memset(p, 0, 64);
    std::memset(p + 32, 0, 64);
  }
}

// End of an iMCU row the row decoders decoded or passed over: the counters
// move on, and the next iMCU row is prepared unless this was the last.
// 100, or 101 after the last row.
int32_t TELVJ_FinishImcuRow(TELVJ_DecoderInfo* s);

// Last iMCU row: the row groups it really holds, and the rows below the
// image repeat its last sample row.
void TELVJ_SetBottomPointers(TELVJ_DecoderInfo* s);

// After the first iMCU row: the row group above and the one below each
// list wrap around to the other end.
void TELVJ_SetWraparoundPointers(TELVJ_DecoderInfo* s);

// Hands row groups of the decoded iMCU row on (the upsampling step or its
// skipping twin); 200 or 201.
typedef int32_t (*TELVJ_RowGroupStepFn)(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows);

// The context-row cycle of the main controller once an iMCU row is in its
// buffer: the postponed last row group of the previous row (state 2), the
// set-up of the row's groups (state 0), and its groups (state 1). Returns 0
// while the row's groups are not used up, `result` when they are, 201 on a
// failing step.
int32_t TELVJ_RunContextRows(TELVJ_DecoderInfo* s, void* work, uint32_t* rows, uint32_t maxRows, int32_t result,
                             TELVJ_RowGroupStepFn step);

// Whether an MCU that fails for lack of input may be decoded as zeros and
// the decode go on: at most 15 of the scaled rows the output needs lie
// below the rows of the iMCU rows already decoded (what the output stage
// still holds back of them does not count), or the MCU lies in the last
// iMCU row.
bool TELVJ_TruncationTolerated(const TELVJ_DecoderInfo* s);

// Window reach, in the decode's scaled rows and source MCU columns: the
// first scaled row a window decode needs (the row whose taps reach the
// window's first output row, less a margin of upsampling context; 0 outside
// windows), whether the scaled rows delivered so far lie past the window,
// and the MCU columns whose blocks can reach the window (every column
// outside windows, and for windows whose rows do not keep the whole row's
// columns).
int64_t TELVJ_WindowNeedRow(const TELVJ_DecoderInfo* s);
bool TELVJ_PastWindowRows(const TELVJ_DecoderInfo* s);
// The scaled row at which a row loop may stop: past every row a window
// reaches (the image height outside windows).
int64_t TELVJ_WindowEndRow(const TELVJ_DecoderInfo* s);
void TELVJ_WindowColumns(const TELVJ_DecoderInfo* s, int32_t* first, int32_t* last);
// The scaled columns [left, right) of the first component whose blocks can
// reach the window, with a margin of upsampling context (the whole row
// outside windows).
void TELVJ_WindowScaledColumns(const TELVJ_DecoderInfo* s, int64_t* left, int64_t* right);
// The source pixel columns [x0, x1) of the blocks a progressive window's
// transform can reach, the first scan (or the frame's records) loaded
// (jpegdec/idct/idct_prog.cpp).
void TELVJ_ProgWindowSourceColumns(const TELVJ_DecoderInfo* s, int64_t* x0, int64_t* x1);

// Region states (a window decode over a region map's snapshots).
bool TELVJ_IsRegionState(const TELVJ_DecoderInfo* s);
// The MCU decode of a region state: nothing is read for rows above the
// window (fn TELVJ_SkipMcu) or for columns outside its reach; the first
// column of each MCU row restores the map's snapshot first. Other states
// call fn. 1 or 0.
int32_t TELVJ_RegionMcu(TELVJ_DecoderInfo* s, TELVJ_McuDecoderFn fn, int16_t** blocks);
// The same with the state's region columns (TELVJ_RegionColumns) given.
int32_t TELVJ_RegionMcuIn(TELVJ_DecoderInfo* s, TELVJ_McuDecoderFn fn, int16_t** blocks, int32_t c0, int32_t last);
// The MCU columns a region state decodes: from the snapshot column at or
// left of its window's first one to the window's reach.
void TELVJ_RegionColumns(const TELVJ_DecoderInfo* s, int32_t* c0, int32_t* last);
// Moves a fresh region state to the first iMCU row its window needs.
void TELVJ_RegionJump(TELVJ_DecoderInfo* s);

// Region maps (jpegdec/parallel/region_map.cpp). TELVJ_UsesRegionMap: a decode of d
// runs over the map kept at its jpegState. TELVJ_CreateRegionMap builds the
// map of d once (1 when built). TELVJ_WithFrameReader runs fn over a reader
// of d's stream at its SOI (jpegdec/decode_entry.cpp).
bool TELVJ_UsesRegionMap(const TELV_DecInfo* d);
int32_t TELVJ_CreateRegionMap(TELV_DecInfo* d, uint8_t* out, int32_t w, int32_t h);
int32_t TELVJ_WithFrameReader(TELV_DecInfo* d, int32_t (*fn)(TELV_DecInfo*, TELV_StreamReader*, void*), void* ctx);
extern "C" {
// One scaled iMCU row of a window through the partialRowDecoder slot
// (jpegdec/rowctl/rowctl_scaled.cpp), counted as TELVJ_DecodeSingleiMcu_resize
// counts it.
int32_t TELVJ_WindowImcuRow_resize(TELVJ_DecoderInfo* state, uint8_t*** rowList);
// The job list of the two-thread region decode (under the decoder info's
// jobMutex).
int32_t TELVJ_MakeRDJobList(TELV_DecInfo* d, uint8_t* out, int32_t x, int32_t y, int32_t w, int32_t h);
TELVJ_RegionJob* TELVJ_GetOneJob(TELV_DecInfo* d);
}
