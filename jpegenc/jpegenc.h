// jpegenc/jpegenc.h — the encoder's internal records (context, components,
// sample and coefficient state, entropy state, destination) and the calls
// its modules share.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "jpegdec/natural_order.h"
#include "pelm_jpegenc.h"
#include "pelm_jpegenc_mcu.h"  // EncCustomParams
#include "simd/fdct.h"
#include "simd/rgb_ycc.h"

typedef struct PelmEncConfig PelmEncConfig;
struct JpegEncInfo;
struct ScanInfo;
struct PhuffEntropyState;
struct EncMasterState;
struct EncColumnStream;

constexpr uint32_t kEncChunkSize = 16384;
constexpr uint32_t kEncTrackedMax = 100;
constexpr uint32_t kEncMaxBlocksInMcu = 10;
constexpr int32_t kEncMaxDimension = 49999;

// Bits of a magnitude below 4096 (entry 0 is 0), fixed at compile time
// so that no encode builds it.
struct EncBitLengths {
  uint8_t v[4096];
};
constexpr EncBitLengths MakeEncBitLengths() {
  EncBitLengths t{};
  for (uint32_t m = 1; m < 4096; m++) {
    uint8_t n = 0;
    for (uint32_t x = m; x; x >>= 1) n++;
    t.v[m] = n;
  }
  return t;
}
inline constexpr EncBitLengths kEncBitLengths = MakeEncBitLengths();

struct EncComponentInfo {
  uint8_t componentId;
  uint8_t componentIndex;
  uint8_t hSamp;
  uint8_t vSamp;
  uint8_t quantTblNo;
  uint8_t dcTblNo;
  uint8_t acTblNo;
  uint32_t widthInBlocks;
  uint32_t heightInBlocks;
  uint32_t downsampledWidth;
  uint32_t downsampledHeight;
  uint32_t paddedWidth;
  uint32_t paddedHeight;
  uint32_t imcuRows;
  uint32_t rowsThisImcu;
  uint32_t mcuWidth;
  uint32_t mcuHeight;
  uint32_t mcuBlocks;
  uint32_t mcuSampleWidth;
  uint32_t lastColWidth;
  uint32_t lastRowHeight;
};

struct EncSampleState {
  uint32_t imcuRowsDone;
  uint32_t columnCounter;
  uint8_t** rows[4];
  uint32_t alignOffset[4];
};

struct EncCoefState {
  uint32_t imcuRow;
  uint32_t resumeColumn;
  uint32_t rowOffset;
  uint32_t mcuRowsPerImcu;
  int16_t* mcuBlocks[kEncMaxBlocksInMcu];
  void* wholeImage[4];  // progressive block arrays
};

// One Huffman table as a DHT segment carries it.
struct EncHuffSpec {
  uint8_t bits[17];
  uint8_t values[256];
  uint8_t written;
};

struct EncDerivedTable {
  uint16_t code[256];
  uint8_t length[256];
  // AC symbols of sizes 0..10, ready to put: code << size in bits 5..31 and
  // length + size in bits 0..4; 0 for a symbol without a code.
  uint32_t put[256];
  // Byte offset in a block of each zigzag position's coefficient: beside
  // put, so that the coder reaches both from one base register.
  uint8_t zigzagOffset[64];
};

struct EncDcCodes {
  uint16_t code[15];
  uint8_t length[15];
};

struct EncEntropyState {
  uint32_t bitBuffer;
  int32_t bitCount;
  int32_t lastDc[4];
  EncDcCodes* dcCodes[4];
  EncDerivedTable* acTables[4];
};

// Working copy of the first six words of the entropy state while an MCU is coded.
struct EncWorkingState {
  uint32_t bitBuffer;
  int32_t bitCount;
  int32_t lastDc[4];
  JpegEncInfo* ctx;
};

struct EncDestination {
  uint32_t destType;     // ENC_DEST_*
  uint32_t capacity;
  uint32_t used;
  uint32_t totalWritten;
  FILE* file;
  uint8_t* buffer;
  EncWriteFn writeFn;
  void* userData;
  uint32_t failed;       // sticky: a write, growth or delivery failed
};

struct EncDctParams {
  uint32_t firstRow;
  uint32_t column;
  uint32_t numBlocks;
  const FdctKernels* kernels;  // the word the drivers do not read
  int16_t* work;
};

using EncCompressFn = int32_t (*)(JpegEncInfo* ctx, uint8_t** const* sampleRows);
using EncReaderFn = int32_t (*)(JpegEncInfo* ctx);

struct JpegEncInfo {
  // Frame.
  uint32_t imageWidth;
  uint32_t imageHeight;
  uint8_t numComponents;
  uint8_t maxHSamp;
  uint8_t maxVSamp;
  uint8_t inputFormat;
  uint32_t totalImcuRows;
  uint32_t rowsDone;
  uint8_t samplingPairs[8];
  // Current scan.
  uint32_t mcusPerRow;
  uint32_t mcuRowsInScan;
  uint8_t blocksInMcu;
  uint8_t compsInScan;
  int32_t quality;
  uint32_t planeFormat;
  // Components.
  EncComponentInfo* compInfo;
  EncComponentInfo* curCompInfo[4];
  // Tables.
  uint32_t* quantValues[4];
  uint8_t* quantTables[4];  // 64 values (natural order) + written flag
  uint16_t* divisors[4];
  EncHuffSpec* dcHuffSpecs[4];
  EncHuffSpec* acHuffSpecs[4];
  uint32_t mcuMembership[kEncMaxBlocksInMcu];
  EncSampleState* sampleState;
  EncCoefState* coefState;
  EncEntropyState* entropyState;
  EncDestination* dest;
  // Input.
  uint8_t* planePtrs[4];
  uint8_t* inputBase;
  const uint8_t* naturalOrder;
  void* exifRecord;
  uint8_t* chunk;
  // Custom parameters and restarts.
  uint32_t hasCustomParams;
  uint32_t nextRestartNum;
  int32_t mcuCounter;
  uint32_t restartInterval;
  uint32_t lastDriInterval;
  const EncCustomParams* customParams;
  // Tracked allocator.
  void* trackedRaw[kEncTrackedMax];
  void* trackedAligned[kEncTrackedMax];
  uint32_t trackedCount;
  uint8_t** rgbaRowCells;  // three one-row cells for the RGBA/BGRA row converter
  int16_t* dctWorkspace;
  // Pass flags.
  uint32_t gatherOnly;
  uint32_t coefOutput;
  PelmEncConfig* pelmConfig;  // null in the baseline encoder
  uint32_t progressiveMode;
  EncCompressFn compress;
  EncReaderFn reader;  // chosen from inputFormat at set-up
  const FdctKernels* fdct;
  RgbYccRowsFn rgbRows;
  AppSegmentStore* appStore;
  // Progressive (progressive.cpp).
  ScanInfo* scanScript;
  int32_t numScans;
  ScanInfo* scriptSpace;
  uint32_t scriptSpaceSize;
  int32_t scanSs;
  int32_t scanSe;
  int32_t scanAh;
  int32_t scanAl;
  PhuffEntropyState* phuff;
  EncMasterState* master;
  // Column coder of the streaming calls (mcu_stream.cpp).
  EncColumnStream* colStreams;
  uint32_t colDone;
  EncDestination* colSavedDest;
  uint32_t colColumn;
  uint32_t colSavedInterval;
  // PelmJPEG variant (pelm_enc.cpp) and its statistics passes (pelm_huffscan.cpp).
  uint32_t coefInput;          // pixels hold coefficient blocks; no reader runs
  uint32_t coefOutputSize;     // bytes of the caller's coefficient buffer
  uint32_t coefOutputRawDct;   // coefficient output of a progressive request: unquantised
  uint32_t coefRowBase;        // MCU rows of the whole image above this strip
  uint64_t* dcSymbolCounts[4];  // 257 counts by table number
  uint64_t* acSymbolCounts[4];
  CoefHistogramSet ownHistograms;
  uint32_t ownHistogramsComplete;
  uint32_t (*lumaThresholds)[65];    // 25 levels, entries 0..63 used (natural order)
  uint32_t (*chromaThresholds)[65];
};

// context.cpp
extern "C" void zel_SetError(int32_t code);
JpegEncInfo* __zel_jpeg_enc_initiaize(const RawInfo* raw, const EncOutputDesc* outputDesc, const int32_t* options,
                                      const EncCustomParams* customParams);
int32_t __zel_jpeg_enc_initail_setup(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_set_component_info(JpegEncInfo* ctx, int32_t index, int32_t id, int32_t hSamp,
                                          int32_t vSamp, int32_t quantTblNo, int32_t dcTblNo, int32_t acTblNo);
int32_t __zel_jpeg_enc_setup_scan(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_setup_imcu(JpegEncInfo* ctx);
uint8_t** __zel_jpeg_enc_alloc_sample_arry(JpegEncInfo* ctx, uint32_t width, uint32_t rows, uint32_t* alignOut);
int16_t** __zel_jpeg_enc_alloc_block_arry(JpegEncInfo* ctx, uint32_t blocksPerRow, uint32_t rows,
                                          uint32_t* alignOut);
void* __zel_enc_fake_malloc(JpegEncInfo* ctx, size_t size);
void __zel_enc_fake_free(JpegEncInfo* ctx, void* ptr);
void __zel_jpeg_enc_release_mem(JpegEncInfo* ctx);
uint32_t en_round_up_pow2(uint32_t v, uint32_t a);
uint32_t zjpeg_round_up_pow2(uint32_t v, uint32_t a);
int32_t zjpeg_round_up(int32_t a, int32_t b);
// Whether the baseline encoder has a reader for this input format.
int32_t enc_format_has_reader(uint32_t colorFormat);
// The RGB row converter of a packed 4-byte format (RGBX for the others).
RgbYccRowsFn enc_rgb_rows_for_format(uint32_t colorFormat);
// Rows that a strip's first row must be a multiple of, so that the strip
// begins at a restart boundary of the strip-mode interval (0 for a format
// without a reader or a width out of range).
uint32_t enc_strip_row_step(int32_t width, uint32_t colorFormat);

// quant.cpp
int32_t __zel_jpeg_enc_set_quality(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_set_quant_table(JpegEncInfo* ctx, const uint8_t* table, int32_t slot);
int32_t compute_reciprocal(uint16_t divisor, uint16_t* out);
void compute_reciprocal_one(uint16_t divisor, uint16_t* out);
int32_t flss(uint16_t v);
void __zel_jpeg_enc_do_forward_dct(const uint32_t* quantValues, const uint16_t* divisors, uint8_t* const* sampleRows,
                                   int16_t* outBlocks, EncDctParams* params);
void __zel_jpeg_enc_do_forward_dct_noquant(const uint32_t* quantValues, const uint16_t* divisors,
                                           uint8_t* const* sampleRows, int16_t* outBlocks, EncDctParams* params);
extern const uint8_t kEncStdLumaQuant[64];
extern const uint8_t kEncStdChromaQuant[64];

// readers.cpp
int32_t __zel_jpeg_enc_get_raw_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_yuv420_nv_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_yuyv_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_rgb565_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_rgb888_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_rgba8888_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_bgra8888_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_argb8888_data(JpegEncInfo* ctx);
// Readers no input format selects (callers set the read pointers): luma
// rows and V, U chroma pairs from the V read pointer (4:2:0, nothing
// extended); packed Y0 U Y1 V pairs from the packed input pointer, as 4:2:0
// (chroma from the first row of each pair) or as 4:2:2.
int32_t __zel_jpeg_enc_get_raw_pvu_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_duskwren422_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_get_raw_duskwren422_data_for_yuv422(JpegEncInfo* ctx);
EncReaderFn enc_reader_for_format(uint32_t colorFormat);
// Read pointers of a strip of planar input that starts at luma row r of the
// whole image (planes laid out for the whole image).
void enc_strip_plane_pointers(JpegEncInfo* ctx, const RawInfo* raw, size_t r);

// dest.cpp
uint8_t* zel_jpeg_enc_realloc(uint8_t* old, uint32_t oldSize, uint32_t extra);
int32_t __zel_jpeg_enc_flush_buffer(JpegEncInfo* ctx, EncDestination* dest);
// Makes room for n more bytes (flushing or growing); 0 and `failed` set when
// the destination cannot.
int32_t enc_dest_reserve(JpegEncInfo* ctx, uint32_t n);
// Appends n bytes, flushing or growing as often as needed.
int32_t enc_dest_put(JpegEncInfo* ctx, const uint8_t* data, uint32_t n);

// huffman.cpp
int32_t __zel_jpeg_enc_process_image_data(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_compress_data(JpegEncInfo* ctx, uint8_t** const* sampleRows);
int32_t __zel_jpeg_enc_encode_1mcu_blk(JpegEncInfo* ctx, int16_t* const* mcuBlocks);
int32_t __zel_jpeg_enc_write_bits(EncWorkingState* ws, uint32_t code, int32_t length);
int32_t __zel_jpeg_write_restart_marker(JpegEncInfo* ctx, EncWorkingState* ws);
int32_t __zel_jpeg_enc_finish_compression(JpegEncInfo* ctx);
void __zel_jpeg_enc_write_2bytes(EncDestination* dest, const uint16_t* value);
void __zel_jpeg_enc_write_4bytes(EncDestination* dest, const uint16_t* a, const uint16_t* b);
int32_t __zel_jpeg_enc_prepare_huffman_code(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_set_huffman_spec_tbl(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_create_huffman_tbl(JpegEncInfo* ctx, const uint8_t* bits, const uint8_t* values,
                                          EncHuffSpec** slot);
int32_t __zel_jpeg_enc_prepare_derived_tbl(JpegEncInfo* ctx, int32_t isDc, int32_t tblNo, EncDerivedTable** slot);
// The standard Huffman tables (T.81 K.3, K.5, K.4, K.6) in slot order 0 luma
// DC, 1 luma AC, 2 chroma DC, 3 chroma AC: bits[17] (bits[0] unused), values.
extern const uint8_t* const kEncStdHuffBits[4];
extern const uint8_t* const kEncStdHuffValues[4];
// Worst-case bytes one MCU of the current scan can add (codes, stuffing, a
// restart marker): the room made before each MCU.
uint32_t enc_mcu_worst_bytes(const JpegEncInfo* ctx);
// Bytes the padding of the last partial byte will take (0 to 2).
uint32_t enc_padding_bytes(const JpegEncInfo* ctx);
// Limits a quantised value to what the standard tables can code.
inline int32_t enc_clamp_ac(int32_t v) { return v > 1023 ? 1023 : (v < -1023 ? -1023 : v); }
inline int32_t enc_clamp_dc(int32_t v) { return v > 1023 ? 1023 : (v < -1024 ? -1024 : v); }

// markers.cpp
int32_t __zel_jpeg_enc_make_header(JpegEncInfo* ctx);
// SOI and the application segments, as every header (sequential or
// progressive) begins.
int32_t enc_write_app_segments(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_write_app1_marker(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_write_soi(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_write_app0_marker(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_write_appn_marker(JpegEncInfo* ctx, int32_t n);
int32_t __zel_jpeg_enc_write_app14_marker(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_write_app14_marker_II(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_write_com_marker(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_write_comments(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_write_dqt_marker(JpegEncInfo* ctx, int32_t t);
int32_t __zel_jpeg_enc_write_dht_marker(JpegEncInfo* ctx, int32_t t, int32_t isAc);
int32_t __zel_jpeg_enc_write_sof_marker(JpegEncInfo* ctx, uint8_t marker);
int32_t __zel_jpeg_enc_write_dri_marker(JpegEncInfo* ctx, uint32_t interval);
int32_t __zel_jpeg_enc_write_sos_marker(JpegEncInfo* ctx);
void __zel_jpeg_enc_write_app2_marker(JpegEncInfo* ctx);

// pelm_enc.cpp (the PelmJPEG variant's steps inside the shared set-up)
int32_t __zel_pelm_jpeg_enc_set_quality(JpegEncInfo* ctx, const PelmEncConfig* config);
int32_t __zel_jpeg_pelm_enc_prepare_huffman_code(JpegEncInfo* ctx, const PelmEncConfig* config);
// Components of a four-plane image, tables from the source's components.
int32_t pelm_setup_four_components(JpegEncInfo* ctx);
// Progressive first pass of coefficient input: block (bx, by) of component
// ci, requantised (or only unscaled when the configuration says prescaled).
void pelm_coef_input_block(JpegEncInfo* ctx, uint32_t ci, uint32_t bx, uint32_t by, int16_t* out);
// Frees the context's own coefficient histograms.
void pelm_release_histograms(JpegEncInfo* ctx);

// drivers.cpp
int32_t __zel_jpeg_enc_make_end_mark(JpegEncInfo* ctx);
int32_t __zel_jpeg_enc_make_without_end_mark(JpegEncInfo* ctx);
