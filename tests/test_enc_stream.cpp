// MCU-row streaming encode: bands of 16 rows give the bytes of the one-call
// encoder for even and uneven heights and widths, into a growable buffer
// and a file; calls it cannot serve are refused; the row and column coders
// of ready blocks agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "jpegenc/enc_alloc.h"
#include "pelm_jpegenc_mcu.h"
#include "support/common_enc.h"

using pt::Bytes;

namespace {

// The I420 band of MCU row k in the caller's layout: 16 luma rows, then 8
// rows of U and of V (rows past the image left as zeros).
Bytes band_of(const Bytes& i420, int w, int h, int k) {
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  Bytes b(16 * w + 16 * cw, 0);
  const int rows = std::min(16, h - 16 * k), crows = std::min<int>(8, static_cast<int>(ch) - 8 * k);
  memcpy(b.data(), i420.data() + static_cast<size_t>(16 * k) * w, static_cast<size_t>(rows) * w);
  const uint8_t* u = i420.data() + static_cast<size_t>(w) * h;
  const uint8_t* v = u + cw * ch;
  memcpy(b.data() + 16 * w, u + 8 * k * cw, crows * cw);
  memcpy(b.data() + 16 * w + 8 * cw, v + 8 * k * cw, crows * cw);
  return b;
}

// Streams the image band by band into a destination of the given type.
Bytes stream_encode(const Bytes& i420, int w, int h, int quality, uint32_t type, bool nullOut = false) {
  RawInfo raw = {};
  raw.width = w;
  raw.height = h;
  raw.colorFormat = TELV_COLOR_I420;
  const int32_t options[3] = {quality, 0, 0};
  const std::string path = pt::tmp_path("stream.jpg");
  FILE* f = type == ENC_DEST_FILE ? fopen(path.c_str(), "wb") : nullptr;
  uint8_t* buf = type == ENC_DEST_GROWABLE ? static_cast<uint8_t*>(malloc(1024)) : nullptr;
  const EncOutputDesc desc = {type, f, buf, buf ? 1024u : 0u};
  JpegEncInfo* ctx = zel_jpeg_enc_mcu_init(&raw, &desc, options, nullptr);
  if (!ctx) return {};
  int32_t done = 0;
  for (int k = 0; 16 * k < h; k++) {
    const Bytes b = band_of(i420, w, h, k);
    EXPECT_EQ(zel_jpeg_enc_muc_process(ctx, b.data(), &done), 1) << k;
    EXPECT_EQ(done, 16 * (k + 1));
  }
  uint8_t* out = nullptr;
  uint32_t size = 0;
  if (nullOut) {
    zel_jpeg_enc_mcu_finish(ctx, nullptr, nullptr);
    if (f) fclose(f);
    return {};
  }
  zel_jpeg_enc_mcu_finish(ctx, &out, &size);
  Bytes r;
  if (type == ENC_DEST_GROWABLE) {
    r.assign(out, out + size);
    free(out);
  } else {
    fclose(f);
    pt::read_file(path, &r);
    EXPECT_EQ(r.size(), size);
  }
  return r;
}

}  // namespace

TEST(EncStream, BandsGiveTheOneCallBytes) {
  const std::pair<int, int> sizes[] = {{32, 32}, {33, 17}, {1, 1}, {70, 45}, {17, 16}, {255, 200}};
  for (auto wh : sizes) {
    pt::Image im = pt::synthetic(wh.first, wh.second, 3, 6);
    Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
    RawInfo raw = pt::enc_raw(wh.first, wh.second, TELV_COLOR_I420, &px);
    for (int q : {50, 95}) {
      const Bytes ref = pt::enc_to_buffer(&raw, q);
      ASSERT_FALSE(ref.empty());
      EXPECT_EQ(stream_encode(px, wh.first, wh.second, q, ENC_DEST_GROWABLE), ref)
          << wh.first << "x" << wh.second << " q" << q;
      EXPECT_EQ(stream_encode(px, wh.first, wh.second, q, ENC_DEST_FILE), ref) << wh.first << "x" << wh.second;
    }
    // Finishing with null pointers still ends and frees (LeakSanitizer).
    stream_encode(px, wh.first, wh.second, 80, ENC_DEST_FILE, true);
  }
}

TEST(EncStream, RefusedCalls) {
  Bytes band(16 * 40 + 16 * 20, 100);
  const int32_t options[3] = {75, 0, 0};
  // A context of another format has no band layout to read.
  RawInfo grey = {};
  grey.width = 40;
  grey.height = 20;
  grey.colorFormat = TELV_COLOR_GRAY8;
  uint8_t* b1 = static_cast<uint8_t*>(malloc(1024));
  EncOutputDesc d1 = {ENC_DEST_GROWABLE, nullptr, b1, 1024};
  JpegEncInfo* g = zel_jpeg_enc_mcu_init(&grey, &d1, options, nullptr);
  ASSERT_NE(g, nullptr);
  int32_t done = -5;
  EXPECT_EQ(zel_jpeg_enc_muc_process(g, band.data(), &done), 0);
  EXPECT_EQ(done, -5);
  uint8_t* out = nullptr;
  uint32_t size = 123;
  zel_jpeg_enc_mcu_finish(g, &out, &size);
  EXPECT_EQ(size, 0u);  // never fed: no stream
  free(out);

  // Past the image's height, and a null band.
  RawInfo raw = grey;
  raw.colorFormat = TELV_COLOR_I420;
  uint8_t* b2 = static_cast<uint8_t*>(malloc(1024));
  EncOutputDesc d2 = {ENC_DEST_GROWABLE, nullptr, b2, 1024};
  JpegEncInfo* c = zel_jpeg_enc_mcu_init(&raw, &d2, options, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(zel_jpeg_enc_muc_process(c, nullptr, &done), 0);
  EXPECT_EQ(zel_jpeg_enc_muc_process(c, band.data(), &done), 1);
  EXPECT_EQ(zel_jpeg_enc_col_muc_process(c, band.data(), &done), 1);
  EXPECT_EQ(done, 32);
  EXPECT_EQ(zel_jpeg_enc_muc_process(c, band.data(), &done), 0);
  uint8_t* part = nullptr;
  uint32_t used = 0;
  zel_jpeg_enc_mcu__get_encdata(c, &part, &used);
  EXPECT_NE(part, nullptr);
  EXPECT_GT(used, 600u);
  zel_jpeg_enc_mcu_finish(c, &out, &size);
  EXPECT_GT(size, used);
  EXPECT_EQ(out[size - 1], 0xD9);
  free(out);

  // Progressive streams cannot be written band by band.
  RawInfo prog = raw;
  prog.progressive = 1;
  uint8_t* b3 = static_cast<uint8_t*>(malloc(1024));
  EncOutputDesc d3 = {ENC_DEST_GROWABLE, nullptr, b3, 1024};
  EXPECT_EQ(zel_jpeg_enc_mcu_init(&prog, &d3, options, nullptr), nullptr);  // b3 freed with it
  zel_jpeg_enc_mcu_finish(nullptr, &out, &size);
  EXPECT_EQ(zel_jpeg_enc_muc_process(nullptr, band.data(), &done), 0);
}

// A growable block too small for the header is grown and handed back.
TEST(EncStream, TinyGrowableBuffer) {
  pt::Image im = pt::synthetic(20, 10, 3, 2);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(20, 10, TELV_COLOR_I420, &px);
  const Bytes ref = pt::enc_to_buffer(&raw, 60);
  raw.pixels = nullptr;
  const int32_t options[3] = {60, 0, 0};
  const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, static_cast<uint8_t*>(malloc(16)), 16};
  JpegEncInfo* ctx = zel_jpeg_enc_mcu_init(&raw, &desc, options, nullptr);
  ASSERT_NE(ctx, nullptr);
  const Bytes b = band_of(px, 20, 10, 0);
  int32_t done = 0;
  ASSERT_EQ(zel_jpeg_enc_muc_process(ctx, b.data(), &done), 1);
  uint8_t* out = nullptr;
  uint32_t size = 0;
  zel_jpeg_enc_mcu_finish(ctx, &out, &size);
  EXPECT_EQ(Bytes(out, out + size), ref);
  free(out);
}

// A one-row restart interval from the custom parameters: the DRI and the
// markers go together, and the row and column coders of ready blocks give
// the same stream.
TEST(EncStream, RowAndColumnCodersAgree) {
  const int W = 72, H = 40;  // 5 MCUs per row (the last one partial), 3 MCU rows
  RawInfo raw = {};
  raw.width = W;
  raw.height = H;
  raw.colorFormat = TELV_COLOR_I420;
  EncCustomParams cp;
  memset(&cp, 0, sizeof cp);
  cp.numComponents = 3;
  cp.numQuantTables = 2;
  memset(cp.quantTables[0], 2, 64);
  memset(cp.quantTables[1], 3, 64);
  const uint8_t cps[3][3] = {{0, 2, 2}, {1, 1, 1}, {1, 1, 1}};
  memcpy(cp.componentParams, cps, sizeof cps);
  cp.writeDri = 1;
  const int mcusPerRow = 5, mcuRows = 3, blocksPerMcu = 6;
  std::vector<int16_t> coefs(static_cast<size_t>(mcusPerRow) * mcuRows * blocksPerMcu * 64);
  pt::Rng rng(3);
  for (size_t i = 0; i < coefs.size(); i++) {
    const int k = static_cast<int>(i % 64);
    coefs[i] = static_cast<int16_t>(k == 0 ? static_cast<int>(rng.below(400)) - 200
                                           : (rng.below(4) == 0 ? static_cast<int>(rng.below(41)) - 20 : 0));
  }
  auto mcu_blocks = [&](int row, int col, int16_t** out) {
    for (int b = 0; b < blocksPerMcu; b++)
      out[b] = &coefs[((static_cast<size_t>(row) * mcusPerRow + col) * blocksPerMcu + b) * 64];
    for (int b = blocksPerMcu; b < 10; b++) out[b] = nullptr;
  };
  const int32_t options[3] = {75, 0, 0};
  Bytes streams[2];
  for (int mode = 0; mode < 2; mode++) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(1024));
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 1024};
    JpegEncInfo* ctx = zel_jpeg_enc_mcu_init(&raw, &desc, options, &cp);
    ASSERT_NE(ctx, nullptr);
    int16_t* ptrs[10 * mcusPerRow];
    int32_t done = 0;
    if (mode == 0) {
      for (int r = 0; r < mcuRows; r++) {
        for (int c = 0; c < mcusPerRow; c++) mcu_blocks(r, c, ptrs + 10 * c);
        ASSERT_EQ(__zel_jpeg_enc_entroy_encoder(ctx, ptrs, &done), 1);
        EXPECT_EQ(done, 16 * (r + 1));
      }
    } else {
      ASSERT_EQ(__zel_jpeg_enc_col_encoder_init(ctx), 1);
      for (int c = 0; c < mcusPerRow; c++) {
        for (int r = 0; r < mcuRows; r++) mcu_blocks(r, c, ptrs + 10 * r);
        ASSERT_EQ(__zel_jpeg_enc_col_entroy_encoder(ctx, ptrs, &done), 1);
        EXPECT_EQ(done, 16 * (c + 1));
      }
      EXPECT_EQ(__zel_jpeg_enc_col_entroy_encoder(ctx, ptrs, &done), 0);  // no sixth column
      ASSERT_EQ(__zel_jpeg_enc_col_encoder_finish(ctx), 1);
    }
    uint8_t* out = nullptr;
    uint32_t size = 0;
    zel_jpeg_enc_mcu_finish(ctx, &out, &size);
    streams[mode].assign(out, out + size);
    free(out);
  }
  ASSERT_FALSE(streams[0].empty());
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(pt::jpeg_restart_markers(streams[0]), (std::vector<int>{0, 1}));

  // Without the announced interval the column coder is refused.
  uint8_t* buf = static_cast<uint8_t*>(malloc(1024));
  const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 1024};
  JpegEncInfo* ctx = zel_jpeg_enc_mcu_init(&raw, &desc, options, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(__zel_jpeg_enc_col_encoder_init(ctx), 0);
  zel_jpeg_enc_mcu_finish(ctx, &buf, nullptr);
  free(buf);
}

// A failed allocation anywhere (context, header, column streams) fails the
// call that made it and leaks nothing.
TEST(EncStream, FailedAllocations) {
  RawInfo raw = {};
  raw.width = 40;
  raw.height = 40;
  raw.colorFormat = TELV_COLOR_I420;
  EncCustomParams cp;
  memset(&cp, 0, sizeof cp);
  cp.numComponents = 3;
  cp.numQuantTables = 2;
  memset(cp.quantTables[0], 2, 64);
  memset(cp.quantTables[1], 3, 64);
  const uint8_t cps[3][3] = {{0, 2, 2}, {1, 1, 1}, {1, 1, 1}};
  memcpy(cp.componentParams, cps, sizeof cps);
  cp.writeDri = 1;
  const int32_t options[3] = {75, 0, 0};
  bool initDone = false, colDone = false;
  for (uint32_t k = 1; k < 200 && !(initDone && colDone); k++) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(1024));
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 1024};
    enc_test_fail_allocation(k);
    JpegEncInfo* ctx = zel_jpeg_enc_mcu_init(&raw, &desc, options, &cp);
    if (!ctx) {
      enc_test_fail_allocation(0);  // the block went with the failed call
      continue;
    }
    initDone = true;
    const int32_t ok = __zel_jpeg_enc_col_encoder_init(ctx);
    const uint32_t made = enc_test_fail_allocation(0);
    if (ok) colDone = made < k;
    uint8_t* out = nullptr;
    uint32_t size = 1;
    zel_jpeg_enc_mcu_finish(ctx, &out, &size);
    EXPECT_EQ(size, 0u);  // nothing was fed
    free(out);
  }
  EXPECT_TRUE(initDone);
  EXPECT_TRUE(colDone);
}
