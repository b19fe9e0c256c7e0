// pelm/source/source.h — the optimiser's aligned allocator, file helpers, whole-file
// source reads, decoder-info set-up with the decode and encode formats of a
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

// Blocks written whole soon after they are made (the source read, the image
// buffer): where the kernel offers transparent huge pages on request, their
// first touches fault in 2 MB pages instead of thousands of 4 KB ones.
constexpr uint64_t kPelmWholeUseBytes = 2u << 20;
constexpr size_t kPelmHugePage = 2u << 20;
// Asks for huge pages over the block's whole pages; a refusal changes nothing.
void pelm_advise_whole_use(void* p, uint64_t bytes);
// malloc, huge-page aligned and advised from kPelmWholeUseBytes up; free()d.
void* pelm_alloc_whole_use(size_t n);

// Size of a file by seeking to its end; -1 when it cannot be opened or is
// larger than 2^31 - 1 bytes.
int32_t zvGetFileSize(const char* path);

// With isFile, `src` is a path: a regular file of 1..2^31 - 1 bytes is read
// whole into memory (never mapped: a mapped file cut short by another
// process would fault the reader), its size stored in *outSize; NULL when
// it cannot be opened without blocking, is not a regular file, or cannot be
// read whole (cut short meanwhile). Without isFile, `src` itself when it is
// non-null and size > 0 (size stored), else NULL and *outSize untouched.
const uint8_t* requestMmappedBuffer(const void* src, int32_t size, uint32_t isFile, uint32_t* outSize);
// With isFile, releases what requestMmappedBuffer returned and clears *p;
// otherwise nothing. len is not needed (kept for the callers' symmetry).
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
// A source that cannot fill its declared size (pelm_source_fill_check) is
// refused with that code in gZAVROTELV_Error. A PNG source is copied into a
// block the decoder info owns and frees.
TELV_DecInfo* createDecInfo(const uint8_t* src, uint32_t size, int32_t* bytesPerPixel, int32_t* blocksPerMcu,
                            uint32_t* decodeFormat, uint32_t* encodeFormat, TELV_ImageInfo* info,
                            PelmOption* opt);

// Whether a parsed source can fill the image its header declares, checked
// before anything is allocated for that image: TELV_ERR_NONE when it can;
// TELV_ERR_UNSUPPORTED_IMAGE for a BMP layout the one-shot decode refuses
// or a type without one; TELV_ERR_CORRUPT_DATA when the data is too short: a JPEG
// with fewer than one bit per MCU in the whole file (the last 16 MCU rows,
// which a decode may find cut short, not counted), a PNG whose IDAT
// bytes cannot inflate (at most 1032:1) to its rows, an uncompressed BMP
// shorter than its rows. `size` is the source's whole size in bytes; `src`
// its bytes (read for BMP and PNG only; NULL for a JPEG read by path).
int32_t pelm_source_fill_check(TELV_ImageType type, const TELV_ImageInfo& info, const uint8_t* src,
                               uint32_t size);

// Quality estimates (natural-order tables) against the standard luma and
// chroma tables: 100 for all ones, else from the mean ratio to the standard.
double ZvGetQuality(const uint32_t* table);
double ZvGetCbCrQuality(const uint32_t* table);
float calculatedInitialQuality(const uint32_t* table);
