// Drives the PNG decoder's public calls (see png_util.h).
#include <cstring>
#include <string>

#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "pelm_png.h"
#include "support/png_util.h"

namespace pt {

namespace {

// Decodes a PNG from a file, from memory or through callbacks, using the whole-image, iterating or
// line-based call as PngRun asks. The callbacks share one position and hand out data in random
// portions, repeatable by seed. png_decode repeats the chosen call until it stops asking for more,
// then checks for leftover state and a changed input. Its return value may be one of these check
// results, while lastResult keeps the decoder's own.
struct CbSource {
  const Bytes* data;
  size_t pos;
  Rng rng;
};

int32_t cb_read(void* ctx, void* dst, int32_t count) {
  CbSource* s = static_cast<CbSource*>(ctx);
  // Each read offers 1 to 700 bytes, cut to the request and to what is left, so the decoder has to
  // cope with short reads at arbitrary places.
  size_t want = 1 + s->rng.below(700);
  if (want > static_cast<size_t>(count)) want = static_cast<size_t>(count);
  if (want > s->data->size() - s->pos) want = s->data->size() - s->pos;
  memcpy(dst, s->data->data() + s->pos, want);
  s->pos += want;
  return static_cast<int32_t>(want);
}

int32_t cb_skip(void* ctx, void*, int32_t count) {
  CbSource* s = static_cast<CbSource*>(ctx);
  int64_t p = static_cast<int64_t>(s->pos) + count;
  if (p < 0) p = 0;
  if (p > static_cast<int64_t>(s->data->size())) p = static_cast<int64_t>(s->data->size());
  int32_t moved = static_cast<int32_t>(p - static_cast<int64_t>(s->pos));
  s->pos = static_cast<size_t>(p);
  return moved;
}

int32_t cb_reset(void* ctx, void*, int32_t) {
  static_cast<CbSource*>(ctx)->pos = 0;
  return 0;
}

}  // namespace

int png_decode(const Bytes& png, PngRun* r, std::vector<uint8_t>* buf) {
  CbSource src{&png, 0, Rng(r->seed)};
  std::string path;
  TELV_DecInfo* d = nullptr;
  Bytes copy = png;  // the decoder must never write its input
  if (r->kind == 1) {
    d = ZAVROTELV_CreateDecInfo(1, copy.data(), static_cast<int32_t>(copy.size()), r->fmt, r->options);
  } else if (r->kind == 0) {
    // The seed in the name keeps runs with different seeds from sharing a file.
    path = tmp_path("png_decode_" + std::to_string(r->seed) + ".png");
    write_file(path, png);
    d = ZAVROTELV_CreateDecInfo(0, const_cast<char*>(path.c_str()), 0, r->fmt, r->options);
  } else {
    d = ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(png.size()), cb_read, cb_skip, cb_reset, r->fmt,
                                          r->options);
  }
  if (!d) return -1;
  TELV_ImageInfo info;
  memset(&info, 0, sizeof info);
  ZAVROTELV_Parser(d, &info);
  // Row counts come from a generator of their own, so the number of reads does not change them.
  Rng rng(r->seed * 7 + 3);
  int res = 0;
  r->calls = 0;
  for (;;) {
    ++r->calls;
    if (r->mode == 0) {
      res = ZAVROTELVI_DecodePNG(d, buf->data() + r->guard, r->boxW, r->boxH);
    } else if (r->mode == 1) {
      res = ZAVROTELVI_DecodePNGIter(d, buf->data() + r->guard, r->boxW, r->boxH);
    } else {
      // A lineRows of 0 draws a new count from 1 to 16 for each call.
      int n = r->lineRows ? r->lineRows : 1 + static_cast<int>(rng.below(16));
      res = ZAVROTELVI_DecodePNGLine(d, buf->data() + r->guard, r->boxW, r->boxH, n);
    }
    // Only result 4 leads to another call. The cap ends the test when a decoder never finishes.
    if (res != 4 || r->calls > 1000000) break;
  }
  r->lastResult = res;
  // The output size must be read before d is destroyed below.
  r->outW = d->outputWidth;
  r->outH = d->outputHeight;
  // A finished or failed decode leaves no state behind.
  if (d->imageDecoder) res = -2;
  ZAVROTELVI_DestroyPNGInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  // This check comes last and overrides -2. It matters for kind 1, the only one that gives the
  // decoder this copy.
  if (copy != png) res = -3;
  return res;
}

}  // namespace pt
