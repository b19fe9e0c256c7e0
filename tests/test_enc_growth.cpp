// The growable output buffer: starting from a tiny block, from the 2048-byte
// minimum or from one larger than the stream gives the same bytes and the
// exact length, for baseline and progressive streams many growth steps long.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pelm_jpegenc.h"
#include "support/common_enc.h"

using pt::Bytes;

namespace {

// Encodes through zel_enc_jpeg_to_buffer from a block of `start` bytes.
Bytes encode_from(RawInfo* raw, int quality, int32_t start) {
  uint8_t* buf = static_cast<uint8_t*>(malloc(start > 0 ? static_cast<size_t>(start) : 1));
  memset(buf, 0x5A, start > 0 ? static_cast<size_t>(start) : 1);
  int32_t size = start;
  Bytes out;
  if (zel_enc_jpeg_to_buffer(raw, &buf, &size, quality) == 1) out.assign(buf, buf + size);
  free(buf);
  return out;
}

}  // namespace

TEST(EncGrowth, TinyStartGivesTheBytesOfALargeOne) {
  pt::Image im = pt::synthetic(517, 389, 3, 11);
  for (int fmt : {TELV_COLOR_RGB888, TELV_COLOR_I420}) {
    Bytes px = pt::enc_make_input(im, fmt);
    for (int progressive : {0, 1}) {
      RawInfo raw = pt::enc_raw(517, 389, fmt, &px);
      raw.progressive = progressive;
      const Bytes large = encode_from(&raw, 98, 8 << 20);
      ASSERT_GT(large.size(), 8u * 16384) << "fmt " << fmt << " progressive " << progressive;
      EXPECT_EQ(large[large.size() - 2], 0xFF);
      EXPECT_EQ(large[large.size() - 1], 0xD9);
      for (int32_t start : {0, 1, 2048, 16384 + 7, static_cast<int32_t>(large.size())}) {
        const Bytes got = encode_from(&raw, 98, start);
        EXPECT_EQ(got, large) << "fmt " << fmt << " progressive " << progressive << " start " << start;
      }
    }
  }
}
