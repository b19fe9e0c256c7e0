// pelm/driver/make_entry.cpp — the exported re-compression entries over the
// driver, and the fit-to-size loop that shrinks the image until the output
// meets the option's maximum size.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pelm/source/source.h"
#include "pelm_make.h"
#include "platform/file_replace.h"

namespace {

// The fit loop's own bound: every round shrinks both sides, so a real
// image needs far fewer.
constexpr int32_t kMaxFitRounds = 64;

void Preset(PelmOption* opt, int32_t level) {
  initPelmOption(opt, PELM_PRESET_RDO);
  opt->level = level;
}

int32_t Scaled(int32_t v, double r) {
  const double s = std::trunc(v * r + 0.5);
  if (!(s > 0.0)) return 0;
  return s > 2147483647.0 ? 2147483647 : static_cast<int32_t>(s);
}

}  // namespace

int32_t ZvMakePelmJPEG(const char* src, const char* dst, int32_t width, int32_t height, int32_t level) {
  PelmOption opt;
  Preset(&opt, level);
  const char* path = dst;
  return _ZvMakePelmJPEG(1, src, 0, 1, &path, 0, 0, width, height, &opt);
}

int32_t ZvMakePelmJPEG_Coeff(const char* src, const char* dst, int32_t width, int32_t height, int32_t level) {
  PelmOption opt;
  Preset(&opt, level);
  opt.useCoefficients = 1;
  opt.keepAppSegments = 1;
  opt.useRdo = 1;
  const char* path = dst;
  return _ZvMakePelmJPEG(1, src, 0, 1, &path, 0, 0, width, height, &opt);
}

int32_t ZvMakePelmJPEGtoBuffer(const char* src, uint8_t** buf, int32_t capacity, int32_t width, int32_t height,
                               int32_t level) {
  PelmOption opt;
  Preset(&opt, level);
  return _ZvMakePelmJPEG(1, src, 0, 0, buf, capacity, 1, width, height, &opt);
}

int32_t ZvMakePelmJPEGBufToFile(const uint8_t* src, int32_t srcLen, const char* dst, int32_t width, int32_t height,
                                int32_t level) {
  PelmOption opt;
  Preset(&opt, level);
  const char* path = dst;
  return _ZvMakePelmJPEG(0, src, srcLen, 1, &path, 0, 0, width, height, &opt);
}

int32_t ZvMakePelmJPEGBufToBuf(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t capacity, int32_t width,
                               int32_t height, int32_t level) {
  PelmOption opt;
  Preset(&opt, level);
  uint8_t* out = dst;
  return _ZvMakePelmJPEG(0, src, srcLen, 0, &out, capacity, 0, width, height, &opt);
}

int32_t ZvMakePelmThumbnail(const char* src, const char* dst, int32_t width, int32_t height, int32_t resizeMode,
                            int32_t rotation, int32_t unused, int32_t resampleMethod, int32_t level) {
  PelmOption opt;
  Preset(&opt, level);
  opt.resizeMode = static_cast<uint32_t>(resizeMode);
  opt.rotation = static_cast<uint32_t>(rotation);
  opt.resizeOption = static_cast<uint32_t>(unused);
  opt.resizeMethod = static_cast<uint32_t>(resampleMethod);
  const char* path = dst;
  return _ZvMakePelmJPEG(1, src, 0, 1, &path, 0, 0, width, height, &opt);
}

namespace {

// The fit loop over one source: every round writes dst as the driver does.
int32_t FitLoop(int32_t srcKind, const void* src, int32_t srcLen, int32_t dstKind, void* dst, int32_t capacity,
                int32_t width, int32_t height, PelmOption* opt) {
  int32_t R = _ZvMakePelmJPEG(srcKind, src, srcLen, dstKind, dst, capacity, 1, width, height, opt);
  if (R <= 0 || !(opt->maxBytes > 0 && R > opt->maxBytes && opt->fitEnabled)) return R;
  double r = static_cast<double>(opt->maxBytes) / R;
  const bool given = width != 0 && height != 0;
  int32_t w = Scaled(given ? width : opt->fitWidth, r), h = Scaled(given ? height : opt->fitHeight, r);
  if (w <= 0 || h <= 0) return R;
  for (int32_t round = 0; round < kMaxFitRounds; round++) {
    R = _ZvMakePelmJPEG(srcKind, src, srcLen, dstKind, dst, capacity, 1, w, h, opt);
    const int32_t M = opt->maxBytes;
    if (R <= 0 || M <= 0 || R <= M) return R;
    r = static_cast<double>(M) / R;
    int32_t w2 = Scaled(w, r), h2 = Scaled(h, r);
    // Rounding may keep a side: lower the scale until both change.
    while ((w2 == w || h2 == h) && w2 > 0 && h2 > 0 && r > 0.0) {
      r -= 0.02;
      w2 = Scaled(w2, r);
      h2 = Scaled(h2, r);
    }
    if (w2 <= 0 || h2 <= 0 || r > 1.0 || r <= 0.0) return R;
    w = w2;
    h = h2;
  }
  return R;
}

}  // namespace

int32_t convertPelmJPEG(int32_t srcKind, const void* src, int32_t srcLen, int32_t dstKind, void* dst,
                        int32_t capacity, int32_t width, int32_t height, PelmOption* opt) {
  PelmOption local;
  if (!opt) {
    initPelmOption(&local, PELM_PRESET_RDO);
    opt = &local;
  }
  // Without a fit there is one round, and the driver replaces a file
  // destination in one step.
  if (!(opt->maxBytes > 0 && opt->fitEnabled) || srcKind != 1 || dstKind != 1 || !dst ||
      !*static_cast<const char* const*>(dst))
    return FitLoop(srcKind, src, srcLen, dstKind, dst, capacity, width, height, opt);
  // Several rounds from a file into a file: the source is read once and
  // every round encodes into memory, so a destination that is the source
  // keeps the original for all of them and is replaced only by the last
  // round's output.
  uint32_t sourceSize = 0;
  const uint8_t* source = requestMmappedBuffer(src, 0, 1, &sourceSize);
  if (!source) return 0;
  // Room for the source itself, which a round may deliver unchanged; the
  // encoder grows the block for anything larger.
  uint8_t* out = static_cast<uint8_t*>(std::malloc(sourceSize));
  int32_t R = 0;
  if (out) {
    const int32_t n = static_cast<int32_t>(sourceSize);
    R = FitLoop(0, source, n, 0, &out, n, width, height, opt);
    if (R > 0 && pelm_write_bytes_atomic(*static_cast<const char* const*>(dst), out, static_cast<uint32_t>(R)) != 1)
      R = 0;
    std::free(out);
  }
  releaseMmappedBuffer(&source, 1, sourceSize);
  return R;
}
