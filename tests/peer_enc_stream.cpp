// Coders of ready quantised blocks against libjpeg-turbo: the row coder's
// and the column coder's streams hold exactly the blocks they were given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pelm_jpegenc_mcu.h"
#include "support/common_enc.h"
#include "support/peer.h"

using pt::Bytes;

TEST(EncStreamPeer, ReadyBlocksReadBackByLibjpeg) {
  // A 4:2:0 MCU spans 16x16 pixels, so 72x40 rounds up to 5 by 3 MCUs, each with four luma blocks
  // and one block per chroma component.
  const int W = 72, H = 40, mcusPerRow = 5, mcuRows = 3, blocksPerMcu = 6;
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
  std::vector<int16_t> coefs(static_cast<size_t>(mcusPerRow) * mcuRows * blocksPerMcu * 64);
  pt::Rng rng(9);
  for (size_t i = 0; i < coefs.size(); i++) {
    const int k = static_cast<int>(i % 64);
    // Values stay within -1023..1023, the largest AC magnitude that baseline coding has a category
    // for. DC differences then reach at most 2046, which still fits category 11.
    const int v = k == 0 ? static_cast<int>(rng.below(2047)) - 1023
                         : (rng.below(3) == 0 ? static_cast<int>(rng.below(2047)) - 1023 : 0);
    coefs[i] = static_cast<int16_t>(v);
  }
  auto block = [&](int row, int col, int b) {
    return &coefs[((static_cast<size_t>(row) * mcusPerRow + col) * blocksPerMcu + b) * 64];
  };
  const int32_t options[3] = {75, 0, 0};
  for (int mode = 0; mode < 2; mode++) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(1024));
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 1024};
    JpegEncInfo* ctx = zel_jpeg_enc_mcu_init(&raw, &desc, options, &cp);
    ASSERT_NE(ctx, nullptr);
    // Each MCU owns ten pointer slots of which six are filled, so block b of the MCU at index c
    // sits at 10 * c + b; the other slots stay null.
    int16_t* ptrs[10 * mcusPerRow] = {};
    int32_t done = 0;
    if (mode == 0) {
      for (int r = 0; r < mcuRows; r++) {
        for (int c = 0; c < mcusPerRow; c++)
          for (int b = 0; b < blocksPerMcu; b++) ptrs[10 * c + b] = block(r, c, b);
        ASSERT_EQ(__zel_jpeg_enc_entroy_encoder(ctx, ptrs, &done), 1);
      }
    } else {
      ASSERT_EQ(__zel_jpeg_enc_col_encoder_init(ctx), 1);
      // Column mode hands over one MCU column at a time, from top to bottom, yet the finished
      // stream must read back in the same raster layout as in row mode.
      for (int c = 0; c < mcusPerRow; c++) {
        for (int r = 0; r < mcuRows; r++)
          for (int b = 0; b < blocksPerMcu; b++) ptrs[10 * r + b] = block(r, c, b);
        ASSERT_EQ(__zel_jpeg_enc_col_entroy_encoder(ctx, ptrs, &done), 1);
      }
    }
    uint8_t* out = nullptr;
    uint32_t size = 0;
    zel_jpeg_enc_mcu_finish(ctx, &out, &size);
    const Bytes j(out, out + size);
    free(out);
    pt::RefHeader h;
    ASSERT_TRUE(pt::ref_read_coefficients(j, &h)) << mode;
    // Follows from writeDri: one restart interval is one MCU row.
    EXPECT_EQ(h.restart_interval, mcusPerRow);
    for (int r = 0; r < mcuRows; r++)
      for (int c = 0; c < mcusPerRow; c++)
        for (int b = 0; b < blocksPerMcu; b++) {
          const int comp = b < 4 ? 0 : b - 3;
          // Luma blocks lie two by two inside an MCU: b = 3 at row 1, column 2 is block (5, 3) of
          // the plane. Chroma has one block per MCU, so its position is simply (c, r).
          const int bx = comp ? c : 2 * c + (b & 1), by = comp ? r : 2 * r + (b >> 1);
          ASSERT_EQ(0, memcmp(h.comps[comp].block(bx, by), block(r, c, b), 128))
              << "mode " << mode << " mcu " << r << "," << c << " block " << b;
        }
    pt::Image dec;
    int warnings = -1;
    ASSERT_TRUE(pt::ref_decode(j, &dec, 2, false, 8, &warnings));
    EXPECT_EQ(warnings, 0);
  }
}
