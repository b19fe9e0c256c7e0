// pelm/source.h — the optimiser's aligned allocator, file helpers, source
// mapping, decoder-info set-up with the decode and encode formats of a
// source, and quality estimates of quantisation tables.
#pragma once
#include <stdint.h>

#include "pelm_decinfo.h"
#include "pelm_optimizer.h"
#include "pelm_types.h"

// (x + a - 1) & -a, a a power of two.
uint32_t pelm_round_up_pow2(uint32_t x, uint32_t a);

// Zero-filled block, 16-byte aligned; the underlying block's address sits in
// the pointer slot just below the result. NULL when n is too large for this
// platform or memory runs out.
void* pelm_fake_alloc(uint32_t n);
void pelm_fake_free(void* p);  // NULL ignored

// Size of a file by seeking to its end; -1 when it cannot be opened or is
// larger than 2^31 - 1 bytes.
int32_t zvGetFileSize(const char* path);

// Files up to this size are read into memory rather than mapped, so that
// another process truncating them cannot fault a later read.
constexpr uint32_t kPelmReadLimit = 4u << 20;

// With isFile, `src` is a path: a regular file of 1..2^31 - 1 bytes is read
// (up to kPelmReadLimit) or mapped read-only and private, its size stored in
// *outSize; NULL when it cannot be opened, examined, read or mapped, or when
// its size changed meanwhile. Without isFile, `src` itself when it is
// non-null and size > 0 (size stored), else NULL and *outSize untouched.
const uint8_t* requestMmappedBuffer(const void* src, int32_t size, uint32_t isFile, uint32_t* outSize);
// With isFile, releases what requestMmappedBuffer returned (len must be the
// size it reported) and clears *p; otherwise nothing.
void releaseMmappedBuffer(const uint8_t** p, uint32_t isFile, uint32_t len);

// Bytes per pixel of a TELV_ColorFormat (codes 18 and above: 4).
int32_t pelmGetBpp(uint32_t format);

// Whether a JPEG decoded to coefficients in `format` has the MCU layout the
// PelmJPEG encoder reads for that format (blocks per MCU and largest
// sampling as parsed); other layouts would be read past their blocks.
bool pelm_coefficient_layout_ok(uint32_t format, int32_t blocksPerMcu, int32_t hmax, int32_t vmax);

// Decoder info over the source bytes with the decode format (read on entry
// as the first decoder info's format) and encode format the source needs.
// NULL on failure; then every output but *info may hold partial results.
// A PNG source is copied into a block the decoder info owns and frees.
TELV_DecInfo* createDecInfo(const uint8_t* src, uint32_t size, int32_t* bytesPerPixel, int32_t* blocksPerMcu,
                            uint32_t* decodeFormat, uint32_t* encodeFormat, TELV_ImageInfo* info,
                            PelmOption* opt);

// Quality estimates (natural-order tables) against the standard luma and
// chroma tables: 100 for all ones, else from the mean ratio to the standard.
double ZvGetQuality(const uint32_t* table);
double ZvGetCbCrQuality(const uint32_t* table);
float calculatedInitialQuality(const uint32_t* table);
