// pelm/source/source.cpp — the optimiser's aligned allocator and file helpers,
// whole-file source reads, and the decoder info of a source with the pixel formats it
// is decoded in and encoded from.
#include "pelm/source/source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imgdec/fill_bound.h"
#include "pelm_os.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_stream.h"

uint32_t pelm_round_up_pow2(uint32_t x, uint32_t a) { return (x + a - 1) & (0u - a); }

void* pelm_fake_alloc(uint32_t n) {
  // In 64 bits: n + 32 wraps a 32-bit size_t for n near 4 GB.
  const uint64_t total = (static_cast<uint64_t>(n) + 32 + 15) & ~static_cast<uint64_t>(15);
  if (total > static_cast<uint64_t>(PTRDIFF_MAX)) return nullptr;
  // calloc: a large block comes as fresh zero pages, so an image buffer the
  // decoder then fills is not written twice.
  uint8_t* block = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(total)));
  if (!block) return nullptr;
  // First 16-byte boundary with room for the block pointer below it.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (start + sizeof(void*) + 15) & ~static_cast<uintptr_t>(15);
  uint8_t* p = block + (aligned - start);
  memcpy(p - sizeof(void*), &block, sizeof(void*));
  return p;
}

void pelm_fake_free(void* p) {
  if (!p) return;
  void* block;
  memcpy(&block, static_cast<uint8_t*>(p) - sizeof(void*), sizeof(void*));
  ZAVROTELV_OsFree(block);
}

void pelm_advise_whole_use(void* p, uint64_t bytes) {
#if defined(MADV_HUGEPAGE)
  const long page = sysconf(_SC_PAGESIZE);
  if (bytes < kPelmWholeUseBytes || page <= 0) return;
  const uintptr_t mask = static_cast<uintptr_t>(page) - 1;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + mask) & ~mask;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes)) & ~mask;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void* pelm_alloc_whole_use(size_t n) {
#if defined(MADV_HUGEPAGE)
  // Aligned to a huge page, so that all of it can be given in huge pages.
  if (n >= kPelmWholeUseBytes) {
    void* p = nullptr;
    if (posix_memalign(&p, kPelmHugePage, n) != 0) return nullptr;
    pelm_advise_whole_use(p, n);
    return p;
  }
#endif
  return ZAVROTELV_OsMalloc(n);
}

int32_t zvGetFileSize(const char* path) {
  if (!path) return -1;
  FILE* f = ZAVROTELV_OsFopen(path, "rb");
  if (!f) return -1;
  long size = -1;
  if (ZAVROTELV_OsFseek(f, 0, SEEK_END) == 0) size = ZAVROTELV_OsFtell(f);
  ZAVROTELV_OsFclose(f);
  if (size < 0 || size > INT32_MAX) return -1;
  return static_cast<int32_t>(size);
}

namespace {

// Reads exactly n bytes from the start of fd into a new block; NULL when the
// file ran short (truncated meanwhile) or on any read error.
uint8_t* ReadWhole(int fd, uint32_t n) {
  uint8_t* buf = static_cast<uint8_t*>(pelm_alloc_whole_use(n));
  if (!buf) return nullptr;
  uint32_t done = 0;
  while (done < n) {
    const ssize_t got = read(fd, buf + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ZAVROTELV_OsFree(buf);
      return nullptr;
    }
    done += static_cast<uint32_t>(got);
  }
  return buf;
}

// The whole file, read into memory: a mapping would fault (SIGBUS) on any
// later read of pages another process had cut off, and a library must not
// die of someone else's write. Bytes read stay valid whatever happens to
// the file.
const uint8_t* OpenFileSource(const char* path, uint32_t* outSize) {
  // Without blocking: a FIFO with no writer would block open forever.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const uint8_t* result = nullptr;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  // Only regular files: a device or pipe has no size to read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT32_MAX && flags >= 0 &&
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    const uint32_t size = static_cast<uint32_t>(st.st_size);
    result = ReadWhole(fd, size);
    if (result) *outSize = size;
  }
  close(fd);
  return result;
}

}  // namespace

const uint8_t* requestMmappedBuffer(const void* src, int32_t size, uint32_t isFile, uint32_t* outSize) {
  if (!outSize) return nullptr;
  if (isFile) return src ? OpenFileSource(static_cast<const char*>(src), outSize) : nullptr;
  if (!src || size <= 0) return nullptr;
  *outSize = static_cast<uint32_t>(size);
  return static_cast<const uint8_t*>(src);
}

void releaseMmappedBuffer(const uint8_t** p, uint32_t isFile, uint32_t len) {
  (void)len;
  if (!isFile || !p || !*p) return;
  ZAVROTELV_OsFree(const_cast<uint8_t*>(*p));
  *p = nullptr;
}

int32_t pelmGetBpp(uint32_t format) {
  // Bytes per pixel for codes 0..17; 9..13 (no pixels, unassigned) count 4.
  static const int8_t kBpp[18] = {2, 3, 2, 2, 1, 4, 3, 4, 4, 4, 4, 4, 4, 4, 2, 3, 4, 2};
  return format < 18 ? kBpp[format] : 4;
}

namespace {

void DestroyDec(TELV_DecInfo* dec) {
  if (!dec) return;
  ZAVROTELV_DestroyJpegInfo(dec);
  ZAVROTELV_DestroyDecInfo(dec);
}

// A decoder info over memory, parsed into info; NULL (and nothing left open)
// when it cannot be made, is not recognised or has no size. An owned-memory
// source is freed on every failure.
TELV_DecInfo* OpenParsed(int32_t kind, const uint8_t* src, uint32_t size, uint32_t format, TELV_ImageInfo* info,
                         TELV_ImageType* type) {
  if (size > INT32_MAX) return nullptr;
  TELV_DecInfo* dec = ZAVROTELV_CreateDecInfo(kind, const_cast<uint8_t*>(src), static_cast<int32_t>(size),
                                              static_cast<TELV_ColorFormat>(format), 0);
  if (!dec) {
    if (kind == TELV_STREAM_OWNED_MEMORY) ZAVROTELV_OsFree(const_cast<uint8_t*>(src));
    return nullptr;
  }
  const TELV_ImageType t = ZAVROTELV_Parser(dec, info);
  if (t == TELV_IMAGE_UNKNOWN || info->width == 0 || info->height == 0) {
    DestroyDec(dec);
    return nullptr;
  }
  if (type) *type = t;
  return dec;
}

struct JpegFormats {
  uint32_t decode, encode;
  int32_t bpp;
};

// Decode and encode formats of a JPEG by components, largest sampling and
// Adobe transform; false for layouts the optimiser cannot carry.
bool ChooseJpegFormats(const TELV_ImageInfo& info, JpegFormats* f) {
  const int32_t h = info.maxHSampling, v = info.maxVSampling;
  switch (info.componentCount) {
    case 1: *f = {TELV_COLOR_GRAY8, TELV_COLOR_GRAY8, 1}; return true;
    case 3:
      if (h == 1 && v == 1) {
        // Transform 0: the components are R, G, B, kept in that layout.
        const uint32_t enc = info.adobeTransform == 0 ? TELV_COLOR_RGB888 : TELV_COLOR_YUV444P;
        *f = {TELV_COLOR_YUV444P, enc, 3};
      } else if (h == 1 && v == 2) {
        *f = {TELV_COLOR_YUV440P, TELV_COLOR_YUV440P, 2};
      } else if (h == 2 && v == 1) {
        *f = {TELV_COLOR_YUV422P, TELV_COLOR_YUV422P, 2};
      } else if (h * v == 4) {
        *f = {TELV_COLOR_I420, TELV_COLOR_I420, 2};
      } else {
        return false;
      }
      return true;
    case 4:
      // Only transform 0 (CMYK) and 2 (YCCK) have a four-plane format.
      if (info.adobeTransform == 0) *f = {TELV_COLOR_CMYK, TELV_COLOR_CMYK, 4};
      else if (info.adobeTransform == 2) *f = {TELV_COLOR_YCCK, TELV_COLOR_YCCK, 4};
      else return false;
      return true;
    default: return false;
  }
}

// Blocks per MCU and largest sampling that go with a forced planar format.
void FollowForcedFormat(uint32_t format, TELV_ImageInfo* info) {
  struct Layout {
    uint32_t format;
    int32_t blocks, h, v;
  };
  static const Layout kLayouts[] = {{TELV_COLOR_YUV444P, 3, 1, 1},
                                    {TELV_COLOR_YUV440P, 4, 1, 2},
                                    {TELV_COLOR_YUV422P, 4, 2, 1},
                                    {TELV_COLOR_I420, 6, 2, 2}};
  for (const Layout& l : kLayouts) {
    if (l.format != format) continue;
    info->blocksPerMcu = l.blocks;
    info->maxHSampling = l.h;
    info->maxVSampling = l.v;
  }
}

}  // namespace

bool pelm_coefficient_layout_ok(uint32_t format, int32_t blocksPerMcu, int32_t hmax, int32_t vmax) {
  switch (format) {
    case TELV_COLOR_GRAY8: return blocksPerMcu == 1;
    case TELV_COLOR_YUV444P: return blocksPerMcu == 3 && hmax == 1 && vmax == 1;
    case TELV_COLOR_YUV422P: return blocksPerMcu == 4 && hmax == 2 && vmax == 1;
    case TELV_COLOR_YUV440P: return blocksPerMcu == 4 && hmax == 1 && vmax == 2;
    case TELV_COLOR_I420: return blocksPerMcu == 6 && hmax == 2 && vmax == 2;
    case TELV_COLOR_CMYK: case TELV_COLOR_YCCK: return hmax <= 2 && vmax <= 2;
    default: return false;
  }
}

TELV_DecInfo* createDecInfo(const uint8_t* src, uint32_t size, int32_t* bytesPerPixel, int32_t* blocksPerMcu,
                            uint32_t* decodeFormat, uint32_t* encodeFormat, TELV_ImageInfo* info,
                            PelmOption* opt) {
  if (!src || !size || !bytesPerPixel || !blocksPerMcu || !decodeFormat || !encodeFormat || !info) return nullptr;
  TELV_ImageType type = TELV_IMAGE_UNKNOWN;
  TELV_DecInfo* dec = OpenParsed(TELV_STREAM_MEMORY, src, size, *decodeFormat, info, &type);
  if (!dec) return nullptr;
  // Before any caller allocates for the declared size (and before a forced
  // format rewrites the sampling in info).
  const int32_t fill = pelm_source_fill_check(type, *info, src, size);
  if (fill != TELV_ERR_NONE) {
    DestroyDec(dec);
    gZAVROTELV_Error = fill;
    return nullptr;
  }

  if (type == TELV_IMAGE_JPEG) {
    *decodeFormat = TELV_COLOR_I420;
    *bytesPerPixel = 2;
    JpegFormats f;
    if (!ChooseJpegFormats(*info, &f)) {
      DestroyDec(dec);
      return nullptr;
    }
    if (opt && opt->forceFormat && info->componentCount != 1) {
      f.decode = f.encode = opt->forcedFormat;
      f.bpp = pelmGetBpp(opt->forcedFormat);
      opt->useCoefficients = 0;
    }
    *decodeFormat = f.decode;
    *encodeFormat = f.encode;
    *bytesPerPixel = f.bpp;
    // The decoder info is made again in the chosen format (every road, so
    // that its output format always matches *decodeFormat) and parsed again.
    DestroyDec(dec);
    dec = OpenParsed(TELV_STREAM_MEMORY, src, size, f.decode, info, nullptr);
    if (!dec) return nullptr;
    if (opt && opt->forceFormat && info->componentCount != 1) FollowForcedFormat(f.decode, info);
    *blocksPerMcu = info->blocksPerMcu;
    dec->options |= 0x20001u;
    return dec;
  }

  if (type == TELV_IMAGE_BMP || type == TELV_IMAGE_PNG) {
    if (type == TELV_IMAGE_PNG) {
      // The PNG decoder reads a copy that the decoder info owns and frees.
      DestroyDec(dec);
      uint8_t* copy = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(size));
      if (!copy) return nullptr;
      memcpy(copy, src, size);
      dec = OpenParsed(TELV_STREAM_OWNED_MEMORY, copy, size, *decodeFormat, info, nullptr);
      if (!dec) return nullptr;
    }
    // These are decoded to RGB and carried as I420.
    *blocksPerMcu = 6;
    info->maxHSampling = 2;
    info->maxVSampling = 2;
    *bytesPerPixel = 2;
    *encodeFormat = TELV_COLOR_I420;
    return dec;
  }

  // GIF and WBMP carry nothing the optimiser can re-encode.
  DestroyDec(dec);
  return nullptr;
}

int32_t pelm_source_fill_check(TELV_ImageType type, const TELV_ImageInfo& info, const uint8_t* src,
                               uint32_t size) {
  const int64_t w = info.width, h = info.height;
  if (w < 1 || h < 1) return TELV_ERR_CORRUPT_DATA;
  switch (type) {
    case TELV_IMAGE_JPEG: {
      // Every MCU of a decodable scan costs at least one bit (a DC code).
      // The decoder fails on data that runs out, except within the last
      // 15 output rows (at most 16 MCU rows at the smallest scale), so this
      // refuses only what would fail, before the image-sized blocks exist.
      const int64_t mw = 8 * static_cast<int64_t>(info.maxHSampling > 0 ? info.maxHSampling : 1);
      const int64_t mh = 8 * static_cast<int64_t>(info.maxVSampling > 0 ? info.maxVSampling : 1);
      const int64_t rows = (h + mh - 1) / mh - 16;
      const uint64_t mcus = rows > 0 ? static_cast<uint64_t>((w + mw - 1) / mw) * static_cast<uint64_t>(rows) : 0;
      return mcus > 8 * static_cast<uint64_t>(size) ? TELV_ERR_CORRUPT_DATA : TELV_ERR_NONE;
    }
    case TELV_IMAGE_PNG: return imgdec_png_fill_check(src, size);
    case TELV_IMAGE_BMP: return imgdec_bmp_fill_check(src, size);
    default: return TELV_ERR_UNSUPPORTED_IMAGE;
  }
}

uint32_t ZvGetImageType(const char* path) {
  if (!path) return 0;
  TELV_DecInfo* dec = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_I420, 0);
  if (!dec) return 0;
  TELV_ImageInfo info;
  const TELV_ImageType type = ZAVROTELV_Parser(dec, &info);
  DestroyDec(dec);
  return static_cast<uint32_t>(type);
}

double ZvGetQualityOfJPEG(const char* path) {
  if (!path) return -1.0;
  TELV_DecInfo* dec = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path), 0, TELV_COLOR_I420, 0);
  if (!dec) return -1.0;
  TELV_ImageInfo info;
  double quality = -1.0;
  if (ZAVROTELV_Parser(dec, &info) == TELV_IMAGE_JPEG && info.width > 0 && info.height > 0) {
    // The decode reads the tables into the decoder info. A one-pixel output
    // keeps it cheap: the decoder reduces by its DCT scaling first.
    uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(info.width) * 8));
    if (buf) {
      if (ZAVROTELV_DecodeJPEG(dec, buf, 1, 1) == 1) {
        uint32_t luma[64];
        for (int k = 0; k < 64; k++) luma[k] = static_cast<uint32_t>(dec->quantTable0[k]);
        quality = ZvGetQuality(luma);
      }
      ZAVROTELV_OsFree(buf);
    }
  }
  DestroyDec(dec);
  return quality;
}
