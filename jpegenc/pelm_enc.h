// jpegenc/pelm_enc.h — the PelmJPEG encoder variant inside the encoder: its
// context creation, compress step, strip set-up and statistics coder, shared
// by the variant's drivers, its statistics passes and its strip encodes.
#pragma once
#include <stdint.h>

#include "jpegenc/jpegenc.h"
#include "jpegenc/codec_error.h"
#include "pelm_pelmenc.h"

// Flags of the context creation: a restart interval of one MCU row whatever
// config->rowRestart says (strip records always have it), and a context
// that counts symbols instead of coding them.
constexpr int32_t kPelmForceRowRestart = 1;
constexpr int32_t kPelmGather = 2;
// Creates and sets up a context driven by config (never null).
JpegEncInfo* __zel_pelm_jpeg_enc_initiaize(const RawInfo* raw, const EncOutputDesc* destination,
                                           const int32_t* options, PelmEncConfig* config, int32_t flags);
// The set-up of a variant context (the shared set-up with the
// configuration's quantisation, four-plane and Huffman steps).
int32_t __zel_pelm_jpeg_enc_initail_setup(JpegEncInfo* ctx, PelmEncConfig* config);
// Moves the context to its strip of the whole image (restart numbering,
// plane pointers, coefficient block rows); false when the strip fields do
// not describe rows of the image starting on a restart boundary.
bool pelm_prepare_strip(JpegEncInfo* ctx, const RawInfo* raw);

// The buffer encode; forceRowRestart as for the context.
int32_t pelm_encode_to_buffer(RawInfo* raw, uint8_t** buf, int32_t* size, const int32_t* options,
                              PelmEncConfig* config, int32_t forceRowRestart);

// The buffer call (buffers below 2048 bytes raised first) and the file call
// with forceRowRestart, for the one-piece paths of the strip encodes.
int32_t pelm_to_buffer(RawInfo* raw, uint8_t** buf, int32_t* size, int32_t quality, PelmEncConfig* config,
                       int32_t forceRowRestart);
int32_t pelm_to_file(RawInfo* raw, const char* path, int32_t quality, PelmEncConfig* config, int32_t forceRowRestart);

// The strip forms cut an image into kPelmStripsPerThread strips per thread
// (none below kMinPelmStripRows rows, at least one per thread), which the
// threads take in turn: strips of a photograph differ in cost by twice and
// more, and the threads then finish together.
constexpr int32_t kPelmStripsPerThread = 4;
constexpr int32_t kMinPelmStripRows = 64;
int32_t pelm_strip_count(int32_t rows, int32_t threads);
// Rows of every strip but the last when h rows are cut into n strips: h / n
// rounded up to a multiple of 16, plus 16 when n such strips fall short.
int32_t enc_strip_rows(int32_t h, int32_t n);

// Bytes the coefficient output of the whole image takes (0 when the record
// cannot be encoded).
uint64_t pelm_coef_bytes(const RawInfo* raw, PelmEncConfig* config);

// Statistics coder of one MCU (restart handling on a working copy, no
// bytes written): counts into ctx->dcSymbolCounts / acSymbolCounts.
int32_t __zel_jpeg_enc_encode_htest_one_block(JpegEncInfo* ctx, int16_t* const* blocks, int32_t flag);
int32_t encode_mcu_gather(JpegEncInfo* ctx, int16_t* const* blocks, int32_t flag);

// Builds one optimal table (symbols 0..255 of the 257 counts) into a slot.
void telv_jpeg_gen_optimal_table(JpegEncInfo* ctx, HuffTableSlot* slot, const uint64_t* counts);
// Thread entry of one strip of the strip statistics pass (a HuffScanTask).
int32_t _zel_thread_scan_huffman(void* task);

// Counts one quantised block into a histogram set; one value into a record.
void updateHistogram(CoefHistogramSet* set, const int16_t* block, uint32_t componentIndex);
int32_t TELVJ_EncCountHistogram(CoefHistogram* records, uint32_t position, int32_t value, int32_t positive,
                                uint32_t componentIndex);
// AC reduction of one requantised block against its reference input.
int32_t reduceAcCoeff(JpegEncInfo* ctx, uint32_t acTableNumber, int16_t* referenceBlock, int16_t* quantBlock,
                      uint32_t componentId);

