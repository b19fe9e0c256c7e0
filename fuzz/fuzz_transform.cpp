// Fuzz target: the plane turns (every layout, any code, small sizes) and the
// resampler (box halving and Lanczos over arbitrary descriptors), each on
// buffers of exactly the size their contract names, so any access outside
// shows. The first bytes pick the call and the geometry; the rest are pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pelm_transform.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t u8() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  int32_t s16() { return static_cast<int16_t>(u8() | (u8() << 8)); }
};

void fill(std::vector<uint8_t>* v, Reader* r) {
  for (size_t i = 0; i < v->size(); i++) (*v)[i] = static_cast<uint8_t>(r->n ? r->u8() : i * 31);
}

// Rows of `stride` bytes, the last one only `w * c` long when that is less.
size_t plane_bytes(int32_t w, int32_t h, int32_t stride, int32_t c) {
  if (w <= 0 || h <= 0 || stride <= 0 || c <= 0) return 1;
  const size_t row = static_cast<size_t>(w) * c;
  return static_cast<size_t>(h - 1) * stride + (row < static_cast<size_t>(stride) ? static_cast<size_t>(stride) : row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint32_t call = r.u8() % 6;
  if (call < 4) {
    using Fn = void (*)(PelmTransformCode, const uint8_t*, uint8_t*, int32_t, int32_t, uint32_t);
    const Fn fns[4] = {rotate_yuv420_keep_ratio, rotate_yuv422_H2V1_keep_ratio, rotate_yuv422_H1V2_keep_ratio,
                       rotate_yuv444_keep_ratio};
    const PelmTransformCode code = r.u8();
    const int32_t W = static_cast<int32_t>(r.u8() % 80) - 2, H = static_cast<int32_t>(r.u8() % 80) - 2;
    const uint32_t luma = r.u8() & 1;
    const bool swaps = (code & 4) != 0;
    const size_t w = W > 0 ? W : 0, h = H > 0 ? H : 0;
    size_t cw = w, ch = h;
    if (call == 0) cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (call == 1) swaps ? (ch = (h + 1) / 2) : (cw = (w + 1) / 2);
    if (call == 2) swaps ? (cw = (w + 1) / 2) : (ch = (h + 1) / 2);
    const size_t bytes = w * h + (luma ? 0 : 2 * cw * ch);
    std::vector<uint8_t> src(bytes ? bytes : 1), dst(bytes ? bytes : 1);
    fill(&src, &r);
    fns[call](code, src.data(), dst.data(), W, H, luma);
    return 0;
  }
  ZvImage s, d;
  s.width = r.s16() % 300;
  s.height = r.s16() % 300;
  s.stride = r.s16() % 1300;
  s.channels = static_cast<int32_t>(r.u8() % 6) - 1;
  d.width = r.s16() % 300;
  d.height = r.s16() % 300;
  d.stride = r.s16() % 1300;
  d.channels = static_cast<int32_t>(r.u8() % 6) - 1;
  if (call == 4) {
    // Box halving: a tightly packed source, a tightly packed destination.
    const size_t sb = s.width > 0 && s.height > 0 ? static_cast<size_t>(s.width) * s.height : 1;
    const size_t db = d.width > 0 && d.height > 0 ? static_cast<size_t>(d.width) * d.height : 1;
    std::vector<uint8_t> src(sb), dst(db);
    fill(&src, &r);
    s.data = src.data();
    d.data = dst.data();
    ZvDownScaleBox(&s, &d);
  } else {
    std::vector<uint8_t> src(plane_bytes(s.width, s.height, s.stride, s.channels));
    const size_t db = d.height > 0 && d.stride > 0 ? static_cast<size_t>(d.height) * d.stride : 1;
    std::vector<uint8_t> dst(db);
    fill(&src, &r);
    s.data = src.data();
    d.data = dst.data();
    ZvTransformLanczos(&s, &d);
  }
  return 0;
}
