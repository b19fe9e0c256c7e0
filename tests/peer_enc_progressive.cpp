// Progressive encoder against the peers: libjpeg-turbo reads the same
// coefficients and pixels as from the baseline encode of the same input,
// the scan script equals jpegtran's, the size stays within a percent of
// jpegtran -progressive -optimize, and libjpeg-turbo, Pillow and
// ImageMagick decode every output without a warning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jpegenc/jpegenc.h"
#include "jpegenc/progressive.h"
#include "support/common_enc.h"
#include "support/peer.h"
#include "support/peer_enc.h"

using pt::Bytes;

namespace {

Bytes encode(RawInfo raw, int quality, bool progressive) {
  raw.progressive = progressive ? 1 : 0;
  return pt::enc_to_buffer(&raw, quality);
}

struct Seg {
  uint8_t marker;
  Bytes body;  // from the length field on
};

// Every marker segment of the stream in order (entropy-coded data skipped).
std::vector<Seg> all_segments(const Bytes& j) {
  std::vector<Seg> out;
  size_t i = 2;
  while (i + 4 <= j.size()) {
    if (j[i] != 0xFF) return out;
    const uint8_t m = j[i + 1];
    if (m == 0xD9) break;
    const size_t len = (static_cast<size_t>(j[i + 2]) << 8) | j[i + 3];
    if (i + 2 + len > j.size()) return out;
    out.push_back({m, Bytes(j.begin() + static_cast<long>(i + 2), j.begin() + static_cast<long>(i + 2 + len))});
    i += 2 + len;
    if (m == 0xDA) {
      while (i + 1 < j.size() && !(j[i] == 0xFF && j[i + 1] != 0 && (j[i + 1] < 0xD0 || j[i + 1] > 0xD7))) i++;
    }
  }
  return out;
}

std::vector<Bytes> sos_headers(const Bytes& j) {
  std::vector<Bytes> v;
  for (const Seg& s : all_segments(j))
    if (s.marker == 0xDA) v.push_back(s.body);
  return v;
}

void expect_same_coefficients(const Bytes& a, const Bytes& b, const std::string& what) {
  pt::RefHeader ha, hb;
  ASSERT_TRUE(pt::ref_read_coefficients(a, &ha)) << what;
  ASSERT_TRUE(pt::ref_read_coefficients(b, &hb)) << what;
  ASSERT_EQ(ha.comps.size(), hb.comps.size()) << what;
  EXPECT_EQ(hb.progressive, 1) << what;
  for (size_t c = 0; c < ha.comps.size(); c++) {
    EXPECT_EQ(0, memcmp(ha.comps[c].quant, hb.comps[c].quant, sizeof ha.comps[c].quant)) << what;
    EXPECT_TRUE(ha.comps[c].coefs == hb.comps[c].coefs) << what << " component " << c;
  }
}

bool pillow_reads_cleanly(const Bytes& j) {
  const std::string p = pt::tmp_path("prog_pil.jpg");
  if (!pt::write_file(p, j)) return false;
  return pt::run("/usr/bin/python3 -W error -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                 "im.load()\" '" + p + "' 2>/dev/null") == 0;
}

bool magick_reads_cleanly(const Bytes& j) {
  const std::string p = pt::tmp_path("prog_im.jpg");
  if (!pt::write_file(p, j)) return false;
  return pt::run("/usr/bin/convert -regard-warnings '" + p + "' null: 2>/dev/null") == 0;
}

}  // namespace

// Coefficients and pixels equal the baseline encode's for every input
// format and awkward sizes; libjpeg-turbo sees no warning.
TEST(EncProgressivePeer, SameCoefficientsAndPixelsAsBaseline) {
  const int formats[] = {0, 1, 2, 3, 4, 7, 8, 14, 15, 17, 18, 19};
  const std::pair<int, int> sizes[] = {{1, 1}, {17, 9}, {4097, 3}, {33, 47}};
  for (auto wh : sizes) {
    pt::Image im = pt::synthetic(wh.first, wh.second, 3, 11);
    for (int fmt : formats) {
      Bytes px = pt::enc_make_input(im, fmt);
      RawInfo raw = pt::enc_raw(wh.first, wh.second, fmt, &px);
      const std::string what = "format " + std::to_string(fmt) + " " + std::to_string(wh.first) + "x" +
                               std::to_string(wh.second);
      const Bytes base = encode(raw, 90, false), prog = encode(raw, 90, true);
      ASSERT_FALSE(prog.empty()) << what;
      expect_same_coefficients(base, prog, what);
      pt::Image a, b;
      int warnings = -1;
      ASSERT_TRUE(pt::ref_decode(base, &a));
      ASSERT_TRUE(pt::ref_decode(prog, &b, 2, false, 8, &warnings)) << what;
      EXPECT_EQ(warnings, 0) << what;
      EXPECT_TRUE(a.px == b.px) << what;
    }
  }
}

// Quality 100 on noise: the largest coefficients, long correction-bit
// buffers; a flat grey image: only EOB runs, longer than 0x7FFF blocks.
TEST(EncProgressivePeer, ExtremeContentRoundTrips) {
  struct Case {
    int w, h, fmt, q;
    bool noise;
  } cases[] = {{256, 256, TELV_COLOR_RGB888, 100, true}, {192, 160, TELV_COLOR_GRAY8, 100, true},
               {1456, 1456, TELV_COLOR_GRAY8, 75, false}, {64, 64, TELV_COLOR_I420, 1, true}};
  for (const Case& k : cases) {
    pt::Image im;
    im.w = k.w;
    im.h = k.h;
    im.c = 3;
    im.px.assign(static_cast<size_t>(k.w) * k.h * 3, 128);
    pt::Rng rng(5);
    if (k.noise)
      for (auto& v : im.px) v = static_cast<uint8_t>(rng.below(256));
    Bytes px = pt::enc_make_input(im, k.fmt);
    RawInfo raw = pt::enc_raw(k.w, k.h, k.fmt, &px);
    const Bytes base = encode(raw, k.q, false), prog = encode(raw, k.q, true);
    const std::string what = std::to_string(k.w) + "x" + std::to_string(k.h) + " q" + std::to_string(k.q);
    expect_same_coefficients(base, prog, what);
    pt::Image b;
    int warnings = -1;
    ASSERT_TRUE(pt::ref_decode(prog, &b, 2, false, 8, &warnings)) << what;
    EXPECT_EQ(warnings, 0) << what;
  }
}

// The scan headers (components, tables, Ss, Se, Ah, Al) equal those of
// jpegtran -progressive over our baseline stream, for YCbCr and grey.
TEST(EncProgressivePeer, ScanScriptEqualsJpegtrans) {
  pt::Image im = pt::load_corpus("kodak/kodim23.png", 203, 141);
  for (int fmt : {TELV_COLOR_RGB888, TELV_COLOR_GRAY8, TELV_COLOR_YUV422P}) {
    Bytes px = pt::enc_make_input(im, fmt);
    RawInfo raw = pt::enc_raw(203, 141, fmt, &px);
    const Bytes base = encode(raw, 85, false), prog = encode(raw, 85, true);
    const Bytes theirs = pt::tool_bytes(base, "jpg", "jpegtran -copy none -progressive -outfile {out} {in}", "jpg");
    ASSERT_FALSE(theirs.empty());
    const std::vector<Bytes> a = sos_headers(prog), b = sos_headers(theirs);
    EXPECT_EQ(a.size(), fmt == TELV_COLOR_GRAY8 ? 6u : 10u);
    EXPECT_TRUE(a == b) << "format " << fmt;
  }
}

// Per-scan optimal tables: within a percent of jpegtran's optimised
// progressive re-encoding of the same coefficients.
TEST(EncProgressivePeer, SizeCloseToJpegtranOptimize) {
  for (const char* name : {"kodak/kodim01.png", "kodak/kodim13.png"}) {
    pt::Image im = pt::load_corpus(name);
    for (int fmt : {TELV_COLOR_I420, TELV_COLOR_GRAY8}) {
      Bytes px = pt::enc_make_input(im, fmt);
      RawInfo raw = pt::enc_raw(im.w, im.h, fmt, &px);
      const Bytes base = encode(raw, 88, false), prog = encode(raw, 88, true);
      const Bytes theirs =
          pt::tool_bytes(base, "jpg", "jpegtran -copy none -progressive -optimize -outfile {out} {in}", "jpg");
      ASSERT_FALSE(theirs.empty());
      EXPECT_LE(static_cast<double>(prog.size()), 1.01 * static_cast<double>(theirs.size()))
          << name << " format " << fmt << ": " << prog.size() << " vs " << theirs.size();
      EXPECT_LT(prog.size(), base.size()) << name;
    }
  }
}

// Pillow and ImageMagick read every kind of output without a warning.
TEST(EncProgressivePeer, PillowAndImageMagickDecodeCleanly) {
  for (int fmt : {TELV_COLOR_RGB565, TELV_COLOR_GRAY8, TELV_COLOR_NV21, TELV_COLOR_YUV444P}) {
    for (auto wh : {std::make_pair(1, 1), std::make_pair(17, 9), std::make_pair(4097, 3)}) {
      pt::Image im = pt::synthetic(wh.first, wh.second, 3, 3);
      Bytes px = pt::enc_make_input(im, fmt);
      RawInfo raw = pt::enc_raw(wh.first, wh.second, fmt, &px);
      const Bytes prog = encode(raw, 80, true);
      EXPECT_TRUE(pillow_reads_cleanly(prog)) << fmt << " " << wh.first;
      EXPECT_TRUE(magick_reads_cleanly(prog)) << fmt << " " << wh.first;
    }
  }
}

// The header carries the sequential header's application segments and the
// scan segments in the classic order.
TEST(EncProgressivePeer, HeaderLayout) {
  pt::Image im = pt::synthetic(40, 24, 3, 2);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(40, 24, TELV_COLOR_I420, &px);
  const Bytes prog = encode(raw, 75, true);
  ASSERT_GE(prog.size(), 4u);
  EXPECT_EQ(prog[0], 0xFF);
  EXPECT_EQ(prog[1], 0xD8);
  EXPECT_EQ(prog[prog.size() - 2], 0xFF);
  EXPECT_EQ(prog[prog.size() - 1], 0xD9);
  std::vector<uint8_t> head;
  for (const Seg& s : all_segments(prog)) {
    head.push_back(s.marker);
    if (s.marker == 0xDA) break;
  }
  EXPECT_EQ(head, (std::vector<uint8_t>{0xE0, 0xDB, 0xDB, 0xC2, 0xC4, 0xC4, 0xDA}));
  int dhtBeforeDcRefine = -1, n = 0, sos = 0;
  for (const Seg& s : all_segments(prog)) {
    if (s.marker == 0xC4) n++;
    if (s.marker == 0xDA) {
      // The seventh scan is the DC refinement: no table right before it.
      if (++sos == 7) dhtBeforeDcRefine = n;
      n = 0;
    }
  }
  EXPECT_EQ(dhtBeforeDcRefine, 0);
  EXPECT_EQ(sos, 10);
}

// Restart intervals inside progressive scans (set on the context, as a
// caller with custom parameters would): markers every interval, a DRI
// before the first scan, pixels unchanged.
TEST(EncProgressivePeer, RestartIntervals) {
  pt::Image im = pt::synthetic(83, 45, 3, 9);
  for (int fmt : {TELV_COLOR_I420, TELV_COLOR_GRAY8}) {
    Bytes px = pt::enc_make_input(im, fmt);
    RawInfo raw = pt::enc_raw(83, 45, fmt, &px);
    const Bytes base = encode(raw, 85, false);
    pt::Image ref;
    ASSERT_TRUE(pt::ref_decode(base, &ref));
    for (uint32_t interval : {1u, 3u, 7u}) {
      raw.progressive = 1;
      uint8_t* buf = static_cast<uint8_t*>(malloc(4096));
      const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 4096};
      const int32_t options[3] = {85, 0, 0};
      JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&raw, &desc, options, nullptr);
      ASSERT_NE(ctx, nullptr);
      ctx->restartInterval = interval;
      ctx->phuff->restartsToGo = interval;
      bool ok = enc_write_app_segments(ctx);
      while (ok && ctx->rowsDone < ctx->imageHeight) {
        ok = __zel_jpeg_enc_process_image_data(ctx);
        ctx->rowsDone += 8u * ctx->maxVSamp;
      }
      ok = ok && enc_prog_run_passes(ctx) && __zel_jpeg_enc_make_end_mark(ctx);
      ASSERT_TRUE(ok);
      const Bytes j(ctx->dest->buffer, ctx->dest->buffer + ctx->dest->totalWritten);
      free(ctx->dest->buffer);
      __zel_jpeg_enc_release_mem(ctx);
      free(ctx);
      pt::RefHeader h;
      ASSERT_TRUE(pt::ref_read_header(j, &h));
      EXPECT_EQ(h.restart_interval, static_cast<int>(interval));
      expect_same_coefficients(base, j, "interval " + std::to_string(interval));
      pt::Image dec;
      int warnings = -1;
      ASSERT_TRUE(pt::ref_decode(j, &dec, 2, false, 8, &warnings));
      EXPECT_EQ(warnings, 0) << interval;
      EXPECT_TRUE(dec.px == ref.px) << interval;
      EXPECT_FALSE(pt::jpeg_restart_markers(j).empty());
    }
    raw.progressive = 0;
  }
}

// Into every destination: file, callback and fixed caller buffer give the
// bytes of the growable buffer; a fixed buffer too small fails cleanly.
TEST(EncProgressivePeer, EveryDestinationSameBytes) {
  // Noisy enough without the corpus to take more than one chunk.
  pt::Image im = pt::photo_or_scene("kodak/kodim05.png", 300, 200, 1, 12);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGBA8888);
  RawInfo raw = pt::enc_raw(300, 200, TELV_COLOR_RGBA8888, &px);
  raw.progressive = 1;
  const Bytes mem = pt::enc_to_buffer(&raw, 90);
  ASSERT_GT(mem.size(), 16384u);  // more than one chunk

  const std::string path = pt::tmp_path("prog_file.jpg");
  ASSERT_EQ(zel_enc_jpeg_to_file(&raw, path.c_str(), 90), 1);
  Bytes f;
  ASSERT_TRUE(pt::read_file(path, &f));
  EXPECT_TRUE(f == mem);

  Bytes cb;
  auto sink = [](void* u, const uint8_t* d, uint32_t n) {
    EXPECT_LE(n, 16384u);
    static_cast<Bytes*>(u)->insert(static_cast<Bytes*>(u)->end(), d, d + n);
  };
  ASSERT_EQ(zel_enc_jpeg_to_stream(&raw, sink, 90, &cb), 1);
  EXPECT_TRUE(cb == mem);

  Bytes fixed(mem.size());
  EncOutputDesc desc = {ENC_DEST_FIXED, nullptr, fixed.data(), static_cast<uint32_t>(fixed.size())};
  ASSERT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&raw, &desc, 90), 1);
  EXPECT_EQ(desc.size, mem.size());
  EXPECT_TRUE(fixed == mem);

  Bytes small(mem.size() - 1, 0xAB);
  Bytes guard(small.size() + 64, 0xAB);
  EncOutputDesc d2 = {ENC_DEST_FIXED, nullptr, guard.data(), static_cast<uint32_t>(small.size())};
  EXPECT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&raw, &d2, 90), 0);
  for (size_t i = small.size(); i < guard.size(); i++) ASSERT_EQ(guard[i], 0xAB) << "written past the end";
}
