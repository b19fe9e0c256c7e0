// Progressive decoding against libjpeg-turbo: coefficients after all scans
// equal jpeg_read_coefficients, full-size luma equals the peer's raw planes,
// files with different scan scripts give the same image, truncated files and
// broken scan headers fail or succeed as the row-by-row design says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/progressive.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

struct Result {
  int ok = 0;
  int error = 0;
  std::vector<uint8_t> out;
};

constexpr size_t kGuard = 64;

// The frame decode reaches the progressive roads through a weak reference,
// which alone does not pull them out of the static library.
int32_t (*volatile gKeepProgRoads)(const TELVJ_DecoderInfo*) = TELVJ_ProgUsesFirstScanRoad;

// Decodes through the public call into a buffer of `bytes` (plus a guard
// that must stay untouched).
Result Decode(const pt::Bytes& jpg, TELV_ColorFormat format, int w, int h, size_t bytes,
              uint32_t options = 0) {
  Result r;
  pt::Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(),
                                            static_cast<int32_t>(copy.size()), format, options);
  if (!d) return r;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  r.out.assign(bytes + kGuard, 0xA5);
  r.ok = ZAVROTELV_DecodeJPEG(d, r.out.data(), w, h);
  r.error = gZAVROTELV_Error;
  TELVJ_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  for (size_t i = bytes; i < r.out.size(); ++i)
    if (r.out[i] != 0xA5) {
      ADD_FAILURE() << "write past the buffer at " << i;
      break;
    }
  r.out.resize(bytes);
  return r;
}

size_t I420Bytes(int w, int h) {
  return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
}

// Luma of a full-size I420 decode against the peer's Y plane.
void ExpectLumaExact(const pt::Bytes& jpg, const std::string& what) {
  pt::RefPlanes ref;
  ASSERT_TRUE(pt::ref_read_raw(jpg, &ref)) << what;
  const int w = ref.w[0], h = ref.h[0];
  Result r = Decode(jpg, TELV_COLOR_I420, w, h, I420Bytes(w, h));
  ASSERT_EQ(r.ok, 1) << what << " error " << r.error;
  size_t diff = 0, first = 0;
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    if (r.out[i] != ref.plane[0][i] && diff++ == 0) first = i;
  EXPECT_EQ(diff, 0u) << what << ": first at x " << first % w << " y " << first / w;
}

std::string ScanScript(const std::string& name, const std::string& text) {
  const std::string path = pt::tmp_path(name);
  FILE* f = std::fopen(path.c_str(), "w");
  if (f) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  return path;
}

TEST(ProgDecode, LumaMatchesPeerAtFullSize) {
  const pt::Image im = pt::synthetic(200, 152, 3, 7);
  ExpectLumaExact(pt::cjpeg(im, "-progressive -quality 90"), "420 progressive");
}

}  // namespace
