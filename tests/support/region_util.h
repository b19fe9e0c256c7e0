// Helpers of the region tests (tests/test_region*.cpp): the fixture files
// and rectangles, the whole decode a region is cut from, one region call of
// each kind into a guarded buffer, and a decoder info with the region-map
// option.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_region.h"
#include "support/pipe_util.h"
#include "support/window_util.h"

namespace pt_region {

using pt::Bytes;

constexpr int kW = 610, kH = 180;

struct Source {
  const char* name;
  std::string args;
  int c;
};

// 16-pixel MCUs with a snapshot every 16 MCUs (256 columns), restart
// intervals that set the snapshot interval (5 MCUs; 24 gives 8), 8-pixel
// MCUs, grey, and progressive files: 4:2:0, 4:4:4 with restarts every 3
// MCUs, grey with a restart every row, first scans of one component each,
// 4:4:0 with restarts every 2 MCUs, and a first component narrower than
// the third, a first scan of two of the three components; and a sequential
// file with one scan per component.
const Source kSources[] = {
    {"420", "-quality 90 -sample 2x2", 3},
    {"422 restart 5", "-quality 90 -sample 2x1 -restart 5B", 3},
    {"444 restart 24", "-quality 90 -sample 1x1 -restart 24B", 3},
    {"grey", "-quality 90 -grayscale", 1},
    {"420 restart rows", "-quality 85 -sample 2x2 -restart 1", 3},
    {"progressive", "-quality 90 -sample 2x2 -progressive", 3},
    {"progressive 444 restart 3", "-quality 90 -sample 1x1 -progressive -restart 3B", 3},
    {"progressive grey restart rows", "-quality 90 -grayscale -progressive -restart 1", 1},
    {"progressive separate DC", "-quality 90 -sample 2x2 " + pt::separate_dc_scans(), 3},
    {"progressive 440 restart 2", "-quality 90 -sample 1x2 -progressive -restart 2B", 3},
    {"progressive narrow first component", "-quality 90 -sample 1x2,1x1,2x1 -progressive", 3},
    {"progressive two-component first scan", "-quality 90 -sample 2x2 " + pt::two_component_first_scan(), 3},
    {"sequential separate scans restart 6", "-quality 90 -sample 2x2 -restart 6B " + pt::separate_sequential_scans(), 3},
};

const int32_t kFormats[] = {1, 5, 7, 8, 2, 3, 14, 15, 17, 18, 19};

struct Rect {
  int x, y, w, h;
};

// Rectangles of an image of W x H (at the sample size), even corners.
inline std::vector<Rect> RectsFor(int W, int H, int sample) {
  std::vector<Rect> v;
  auto add = [&](int x, int y, int w, int h) {
    x &= ~1;
    y &= ~1;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > W || y + h > H) return;
    v.push_back({x, y, w, h});
  };
  const int snap = 256 / sample;  // first snapshot column past 0 (16-pixel MCUs)
  add(0, 0, W, H);
  add(0, 0, 1, 1);
  add(W - 2, H - 2, 2, 2);
  add(snap, 16 / sample, 40 / sample + 3, 50 / sample + 1);       // on a snapshot column
  add(snap + 16 / sample, 8, 64 / sample, 70 / sample);          // one MCU past it
  add(snap - 2, 30 / sample, 20, 20);                            // just left of it
  add(W - 70 / sample, H - 66 / sample, 70 / sample, 66 / sample);  // right and bottom edges
  add(100 / sample, 0, 300 / sample, H);                         // tall: splits and bands
  return v;
}

struct Whole {
  int w = 0, h = 0;
  Bytes out;
};

inline Whole DecodeWhole(const Bytes& jpg, int32_t f, int sample) {
  Whole r;
  r.w = (kW + sample - 1) / sample;
  r.h = (kH + sample - 1) / sample;
  const pt::WindowDecode d = pt::window_decode(jpg, f, r.w, r.h, 0, 0, nullptr);
  EXPECT_EQ(d.ok, 1) << d.error;
  r.out = d.out;
  return r;
}

enum Call { kSingle, kP, kP2, kInstance, kInstanceP };

// One region call into a guarded buffer of the rectangle's size.
inline pt::WindowDecode DecodeRegionCall(TELV_DecInfo* d, Call call, int32_t f, const Whole& whole, const Rect& r,
                                  int sample) {
  pt::WindowDecode res;
  const size_t bytes = pt::window_bytes(f, r.w, r.h);
  Bytes buf(bytes + 2 * pt::kGuard, pt::kGuardByte);
  uint8_t* out = buf.data() + pt::kGuard;
  switch (call) {
    case kSingle:
      res.ok = ZAVROTELV_DecodeRegion(d, out, whole.w, whole.h, r.x, r.y, r.w, r.h, sample);
      break;
    case kP:
      res.ok = ZAVROTELV_PDecodeRegion(d, out, whole.w, whole.h, r.x, r.y, r.w, r.h, sample);
      break;
    case kP2:
      res.ok = ZAVROTELV_P2DecodeRegion(d, out, whole.w, whole.h, r.x, r.y, r.w, r.h, sample);
      break;
    case kInstance:
    case kInstanceP: {
      TELV_DecInfo* inst = ZAVROTELV_CreateRegionDecoderInstance(d, r.x, r.y, r.w, r.h, sample);
      if (!inst) break;
      res.ok = call == kInstance ? ZAVROTELV_DecodeRegionBase(inst, out, whole.w, whole.h)
                                 : ZAVROTELV_PDecodeRegionBase(inst, out, whole.w, whole.h, r.x, r.y, r.w, r.h, sample);
      inst->jpegState = nullptr;
      ZAVROTELV_DestroyDecInfo(inst);
      break;
    }
  }
  res.error = gZAVROTELV_Error;
  for (size_t i = 0; i < pt::kGuard; ++i)
    if (buf[i] != pt::kGuardByte || buf[pt::kGuard + bytes + i] != pt::kGuardByte) res.guards_ok = false;
  res.out.assign(out, out + bytes);
  return res;
}

struct MapDecoder {
  Bytes jpg;
  TELV_DecInfo* d = nullptr;
  MapDecoder(const Bytes& file, int32_t f) : jpg(file) {
    d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()), f,
                                TELV_OPT_REGION_MAP);
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof(info));
    if (d) ZAVROTELV_Parser(d, &info);
  }
  ~MapDecoder() {
    if (!d) return;
    ZAVROTELV_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
  }
};

inline std::string Diff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "size " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  size_t n = 0, first = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && n++ == 0) first = i;
  return n ? std::to_string(n) + " bytes differ, first at " + std::to_string(first) : "";
}

}  // namespace pt_region
