// pelm/encode/procedure.h — the optimiser's encode procedures (one encode into a
// file, a growable or a fixed buffer; two encodes keeping the smaller size
// per PSNR), luma smoothing, error measures, atomic file output, and the
// raw-buffer re-compression driver.
#pragma once
#include <stdint.h>

#include "pelm_recompress.h"
#include "platform/file_replace.h"

// Score of an encode that failed or did not decode: never the better one.
extern const double kPelmFailedScore;

// A fixed buffer too small for the stream: debug_TelvCodecError gets this.
constexpr uint32_t kPelmErrNoRoom = TELV_ENC_ERR_SIZE;

// One PelmJPEG encode of raw with cfg's tables into the growable block *buf
// (*size its capacity in, the stream's length out; the encoders grow it, or
// free it on failure): the strip encoder when strip is set. 1 on success.
int32_t pelm_encode_to_block(RawInfo* raw, PelmEncConfig* cfg, bool strip, uint8_t** buf, int32_t* size);
// That encode written to path through pelm_write_bytes_atomic; *written
// (when not null) gets its size. 1 on success.
int32_t pelm_write_encoded_atomic(const char* path, RawInfo* raw, PelmEncConfig* cfg, bool strip, int32_t* written);

uint32_t encodePelmProcedure(RawInfo* raw, PelmEncConfig* cfg, uint32_t toFile, const char* path, uint32_t allocOut,
                             uint8_t** outBuf, int32_t capacity, int32_t* outSize, int32_t srcSize,
                             PelmOption* opt);
uint32_t encodePelmProcedureVariousTable(TELV_DecInfo* dec, PelmRdoRequest* img, RawInfo* raw, PelmEncConfig* cfg,
                                         uint32_t toFile, const char* path, uint32_t allocOut, uint8_t** outBuf,
                                         int32_t capacity, int32_t* outSize, int32_t srcSize, PelmOption* opt);
// Smooths the luma plane of img->samples in place (the buffer stays the
// caller's). Nothing for strength < 1, a format without a known plane
// layout, or when memory runs out.
void applySmoothingFilter(TELV_DecInfo* dec, PelmRdoRequest* img, int32_t unused, int32_t strength);
double getPelmRMSE(const uint8_t* a, const uint8_t* b, int32_t n);
// Size per PSNR of an encoded result against the reference pixels; 0 for an
// exact result, kPelmFailedScore when it cannot be decoded or compared.
double calculateSPPValue(RawInfo* reference, uint32_t isFile, const char* path, uint8_t** buf, int32_t size,
                         int32_t bytesPerPixel);

// The raw-buffer driver; *result is all zero for missing or bad arguments.
void _ZvMakePelmJPEG_Raw2Buffer(PelmResult* result, const uint8_t* planes, int32_t width, int32_t height,
                                uint32_t format, void* out, int32_t capacity, int32_t targetWidth,
                                int32_t targetHeight, PelmOption* opt, int32_t threads);
uint32_t getOffsetForSendingStream(PelmResult r);

// Scales a base table: (entry * scale + 50) / 100 within 1..255.
void pelm_scale_table(const uint32_t* base, int32_t scale, uint32_t* out);
