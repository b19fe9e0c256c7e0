// YCbCr output stage against libjpeg-turbo: the peer's own component planes
// of cjpeg files (every sampling, odd sizes), brought to full size by sample
// repetition and run through the converters, give the peer's RGB with fancy
// upsampling off within 1 (its tables round the same products at 16 bits
// instead of 14 and 15; on the files here they agree on every byte); the
// planar outputs copy the peer's planes exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/output.h"
#include "jpegdec/output/upsample.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

struct Case {
  const char* sample;
  int w, h;
};

// Full-size rows from the peer's planes, chroma repeated by the sampling.
struct Rows {
  int w = 0, h = 0;
  std::vector<std::vector<uint8_t>> r[3];
  std::vector<uint8_t*> p[3];
};

Rows Upsampled(const pt::RefHeader& hdr, const pt::RefPlanes& pl) {
  Rows rows;
  rows.w = hdr.width, rows.h = hdr.height;
  for (int c = 0; c < 3; ++c) {
    const int hs = hdr.max_h / hdr.comps[c].h, vs = hdr.max_v / hdr.comps[c].v;
    rows.r[c].assign(rows.h, std::vector<uint8_t>(rows.w));
    rows.p[c].resize(rows.h);
    for (int y = 0; y < rows.h; ++y) {
      for (int x = 0; x < rows.w; ++x)
        rows.r[c][y][x] = pl.plane[c][static_cast<size_t>(y / vs) * pl.w[c] + x / hs];
      rows.p[c][y] = rows.r[c][y].data();
    }
  }
  return rows;
}

// Runs the full-size converter over the rows into a packed or planar
// buffer of the image size.
std::vector<uint8_t> Convert(Rows& rows, int format, size_t bytes, int bpp) {
  std::vector<uint8_t> table(TELVJ_RANGE_LIMIT_BYTES, 255);
  for (int i = 0; i < 256; ++i) table[i] = 0, table[256 + i] = static_cast<uint8_t>(i);
  TELVJ_DecoderInfo* s = static_cast<TELVJ_DecoderInfo*>(calloc(1, sizeof(TELVJ_DecoderInfo)));
  TELV_DecInfo* d = static_cast<TELV_DecInfo*>(calloc(1, sizeof(TELV_DecInfo)));
  TELVJ_Upsampler up;
  memset(&up, 0, sizeof(up));
  std::vector<uint8_t> out(bytes, 0);
  const int w = rows.w, h = rows.h;
  s->decInfo = d;
  s->upsampler = &up;
  s->rangeLimit = table.data() + 256;
  s->outputFormat = format;
  s->scaledWidth = static_cast<uint16_t>(w), s->scaledHeight = static_cast<uint16_t>(h);
  s->decodedWidth = w, s->decodedHeight = h, s->oneToOne = 1;
  s->cropScaledWidth = w, s->rowLimit = h, s->cropOutputWidth = w, s->cropOutputHeight = h;
  s->requestedWidth = w, s->requestedHeight = h;
  s->outPlane0 = out.data();
  s->pixelStep = bpp;
  s->rowStep = w * bpp;
  const size_t n = static_cast<size_t>(w) * h;
  if (format == TELV_COLOR_I420) {
    s->outPlane2 = out.data() + n;
    s->outPlane1 = s->outPlane2 + static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
  } else if (format == TELV_COLOR_YUV444P) {
    s->outPlane2 = out.data() + n;
    s->outPlane1 = out.data() + 2 * n;
  }
  for (int y = 0; y < h; y += 2) {
    const int k = y + 2 <= h ? 2 : 1;
    for (int c = 0; c < 3; ++c) up.colorBuf[c] = rows.p[c].data() + y;
    up.nextRowOut = 0;
    s->rowPending = 1;
    TELVJ_DoYcbcrToRgb(s, nullptr, k);
  }
  EXPECT_EQ(s->outputRow, h);
  free(s);
  free(d);
  return out;
}

const Case kCases[] = {{"2x2", 97, 61}, {"2x1", 64, 33}, {"1x2", 33, 47}, {"1x1", 31, 17}, {"2x2", 1, 1}, {"2x2", 7, 5}};

TEST(PeerOutputYcc, RgbWithinOneOfPeer) {
  for (const Case& c : kCases) {
    const pt::Image im = pt::load_corpus("kodak/kodim03.png", c.w, c.h);
    const pt::Bytes jpg = pt::cjpeg(im, std::string("-quality 92 -sample ") + c.sample);
    ASSERT_FALSE(jpg.empty());
    pt::RefHeader hdr;
    pt::RefPlanes pl;
    pt::Image ref;
    ASSERT_TRUE(pt::ref_read_header(jpg, &hdr));
    ASSERT_TRUE(pt::ref_read_raw(jpg, &pl));
    ASSERT_TRUE(pt::ref_decode(jpg, &ref, 2, false));
    Rows rows = Upsampled(hdr, pl);
    const std::vector<uint8_t> rgb = Convert(rows, TELV_COLOR_RGB888, 3 * static_cast<size_t>(c.w) * c.h, 3);
    ASSERT_EQ(ref.px.size(), rgb.size());
    size_t exact = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
      ASSERT_LE(std::abs(rgb[i] - ref.px[i]), 1) << c.sample << " " << c.w << "x" << c.h << " byte " << i;
      exact += rgb[i] == ref.px[i];
    }
    // The rounding can differ only near half-way points; on these files
    // every byte agrees.
    EXPECT_GT(exact * 100, rgb.size() * 99) << c.sample;
  }
}

TEST(PeerOutputYcc, PlanesCopyPeerPlanes) {
  for (const Case& c : kCases) {
    const pt::Image im = pt::load_corpus("kodak/kodim05.png", c.w, c.h);
    const pt::Bytes jpg = pt::cjpeg(im, std::string("-quality 85 -sample ") + c.sample);
    pt::RefHeader hdr;
    pt::RefPlanes pl;
    ASSERT_TRUE(pt::ref_read_header(jpg, &hdr));
    ASSERT_TRUE(pt::ref_read_raw(jpg, &pl));
    Rows rows = Upsampled(hdr, pl);
    const size_t n = static_cast<size_t>(c.w) * c.h;
    const std::vector<uint8_t> yuv = Convert(rows, TELV_COLOR_YUV444P, 3 * n, 1);
    ASSERT_EQ(0, memcmp(yuv.data(), pl.plane[0].data(), n));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 1; k < 3; ++k)
          ASSERT_EQ(yuv[k * n + static_cast<size_t>(y) * c.w + x], rows.r[k][y][x]);
    // I420 of a 2x2 file: the chroma planes are the peer's own planes.
    if (std::string(c.sample) == "2x2") {
      const size_t cn = static_cast<size_t>((c.w + 1) / 2) * ((c.h + 1) / 2);
      const std::vector<uint8_t> i420 = Convert(rows, TELV_COLOR_I420, n + 2 * cn, 1);
      ASSERT_EQ(pl.w[1], (c.w + 1) / 2);
      ASSERT_EQ(0, memcmp(i420.data() + n, pl.plane[1].data(), cn));
      ASSERT_EQ(0, memcmp(i420.data() + n + cn, pl.plane[2].data(), cn));
    }
  }
}

}  // namespace
