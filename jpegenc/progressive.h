// jpegenc/progressive.h — progressive encoding: the scan script, the
// whole-image coefficient arrays, the pass control and the four
// successive-approximation MCU coders with per-scan optimal tables.
#pragma once
#include <stdint.h>

#include "jpegenc/jpegenc.h"

// One scan of the script.
struct ScanInfo {
  int32_t compsInScan;
  int32_t componentIndex[4];
  int32_t Ss, Se, Ah, Al;
};

// Quantised blocks of one component for the whole image, rows and blocks
// per row rounded up to its sampling factors.
struct EncWholeImage {
  int16_t** rows;
  uint32_t blockRows;
  uint32_t blocksPerRow;
  uint32_t vSamp;
  uint8_t flags[2];
};

// Room of the correction-bit buffer of AC refinement scans.
constexpr uint32_t kEncMaxCorrBits = 1000;

struct PhuffEntropyState {
  void (*startPass)(JpegEncInfo* ctx, int32_t gather);
  int32_t (*encodeMcu)(JpegEncInfo* ctx, int16_t* const* blocks);
  int32_t (*finishPass)(JpegEncInfo* ctx);
  uint8_t gatherStatistics;
  uint32_t bitBuffer;
  int32_t bitCount;
  JpegEncInfo* ctx;
  int32_t lastDc[4];
  int32_t acTblNo;
  uint32_t eobRun;
  uint32_t correctionCount;
  uint8_t* correctionBuffer;  // kEncMaxCorrBits bytes, one bit per byte
  uint32_t restartsToGo;
  int32_t nextRestartNum;
  EncDerivedTable* derivedTables[4];
  uint64_t* countTables[4];  // 257 counts by table number
};

struct EncMasterState {
  uint8_t isLastPass;
  uint32_t passType;  // 0 first pass, 1 statistics, 2 output
  uint32_t passNumber;
  uint32_t totalPasses;
  uint32_t scanNumber;
};

void zjpeg_simple_progression(JpegEncInfo* ctx);
ScanInfo* zjpeg_fill_a_scan(ScanInfo* scan, int32_t ci, int32_t Ss, int32_t Se, int32_t Ah, int32_t Al);
ScanInfo* zjpeg_fill_scans(ScanInfo* scan, int32_t ncomps, int32_t Ss, int32_t Se, int32_t Ah, int32_t Al);
ScanInfo* zjpeg_fill_dc_scans(ScanInfo* scan, int32_t ncomps, int32_t Ah, int32_t Al);
void zjpeg_select_scan_parameters(JpegEncInfo* ctx);
int32_t zjpeg_per_scan_setup(JpegEncInfo* ctx);
void zjpeg_start_pass_phuff(JpegEncInfo* ctx, int32_t gather);
int32_t zjpeg_finish_pass_phuff(JpegEncInfo* ctx);
int32_t zjpeg_finish_pass_gather_phuff(JpegEncInfo* ctx);
int32_t zjpeg_encode_mcu_DC_first(JpegEncInfo* ctx, int16_t* const* blocks);
int32_t zjpeg_encode_mcu_AC_first(JpegEncInfo* ctx, int16_t* const* blocks);
int32_t zjpeg_encode_mcu_DC_refine(JpegEncInfo* ctx, int16_t* const* blocks);
int32_t zjpeg_encode_mcu_AC_refine(JpegEncInfo* ctx, int16_t* const* blocks);
// Replaces spec by the optimal table for the 257 counts (the last one is
// the reserved symbol's, set by the builder) and marks it unwritten.
void zjpeg_gen_optimal_table(JpegEncInfo* ctx, EncHuffSpec* spec, const uint64_t* counts);
int32_t zjpeg_init_c_master_control(JpegEncInfo* ctx);
int32_t zjpeg_prepare_for_pass(JpegEncInfo* ctx);
int32_t zjpeg_finish_pass_master(JpegEncInfo* ctx);
int32_t zjpeg_write_frame_header(JpegEncInfo* ctx);
int32_t zjpeg_wirte_scan_header(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_compress_first_pass(JpegEncInfo* ctx, uint8_t** const* sampleRows);
int32_t __zel_jpeg_enc_compress_output(JpegEncInfo* ctx, uint8_t** const* sampleRows);
void zjpeg_enc_release_prog_info(JpegEncInfo* ctx);

// Set-up of a progressive context (after the Huffman preparation): the
// whole-image arrays, the script, the first scan and its gathering pass.
int32_t enc_prog_setup(JpegEncInfo* ctx);
// After the row loop: every further statistics and output pass.
int32_t enc_prog_run_passes(JpegEncInfo* ctx);
