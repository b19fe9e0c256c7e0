// Encoder context internals: the tracked allocator's limit, growth of a
// memory destination, and the reciprocal divisors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "jpegenc/jpegenc.h"
#include "pelm_os.h"
#include "support/common_enc.h"

namespace {

// The context gets a growable destination over the caller's buf. Tests must end with drop_ctx,
// which does not release that buffer.
JpegEncInfo* make_ctx(pt::Bytes* px, uint8_t* buf, uint32_t cap) {
  RawInfo raw = pt::enc_raw(16, 16, TELV_COLOR_I420, px);
  const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, cap};
  const int32_t opts[3] = {75, 0, 0};
  return __zel_jpeg_enc_initiaize(&raw, &desc, opts, nullptr);
}

void drop_ctx(JpegEncInfo* ctx) {
  // The release call still needs ctx, so the struct itself has to be freed last.
  __zel_jpeg_enc_release_mem(ctx);
  ZAVROTELV_OsFree(ctx);
}

}  // namespace

TEST(EncContext, TrackedAllocatorHandsOutAtMostOneHundredBlocks) {
  pt::Bytes px(16 * 16 * 3 / 2, 128);
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  JpegEncInfo* ctx = make_ctx(&px, buf, 64);
  ASSERT_NE(ctx, nullptr);
  // Setup already takes some slots, so the loop starts from the current count and fills only the
  // remainder up to 100.
  const uint32_t used = ctx->trackedCount;
  EXPECT_LT(used, 100u);
  for (uint32_t i = used; i < 100; i++) {
    void* p = __zel_enc_fake_malloc(ctx, 24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    if (i % 2) __zel_enc_fake_free(ctx, p);  // freeing does not return a slot
  }
  EXPECT_EQ(__zel_enc_fake_malloc(ctx, 24), nullptr);  // the 101st
  drop_ctx(ctx);
  free(buf);
}

TEST(EncContext, GrowableFlushCopiesWholeCapacity) {
  pt::Bytes px(16 * 16 * 3 / 2, 128);
  uint8_t* buf = static_cast<uint8_t*>(malloc(1000));
  for (int i = 0; i < 1000; i++) buf[i] = static_cast<uint8_t>(i * 7);
  JpegEncInfo* ctx = make_ctx(&px, buf, 1000);
  ASSERT_NE(ctx, nullptr);
  // Only 10 of the 1000 bytes count as used, which separates the two effects of a flush:
  // totalWritten grows by 10, while the pattern must survive in all 1000 bytes.
  ctx->dest->used = 10;
  ASSERT_EQ(__zel_jpeg_enc_flush_buffer(ctx, ctx->dest), 1);
  EXPECT_EQ(ctx->dest->capacity, 1000u + 16384u);
  EXPECT_EQ(ctx->dest->totalWritten, 10u);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(ctx->dest->buffer[i], static_cast<uint8_t>(i * 7));
  // Growth may have moved the block, so buf is stale here. The current pointer has to be read from
  // ctx before drop_ctx.
  free(ctx->dest->buffer);
  drop_ctx(ctx);
}

TEST(EncContext, ReciprocalDivisors) {
  uint16_t div[256] = {};
  compute_reciprocal(8, div);  // quantisation value 1
  // The four values sit 64 entries apart: reciprocal, rounding term (half the divisor), scale and
  // shift. For divisor 8, 32768 / 2^(16 + 2) = 1/8.
  EXPECT_EQ(div[0], 32768);
  EXPECT_EQ(div[64], 4);
  EXPECT_EQ(div[128], 16384);
  EXPECT_EQ(div[192], 2);
  uint16_t one[4];
  compute_reciprocal_one(8, one);
  EXPECT_EQ(one[0], 32768);
  EXPECT_EQ(one[3], 2);
  // flss gives the 1-based position of the highest set bit, and 0 when no bit is set.
  EXPECT_EQ(flss(0), 0);
  EXPECT_EQ(flss(1), 1);
  EXPECT_EQ(flss(8), 4);
  EXPECT_EQ(flss(0x8000), 16);
  // Every quantisation value: quantising x = 8 q k + e rounds |x| / (8 q).
  for (int q = 1; q <= 255; q++) {
    compute_reciprocal(static_cast<uint16_t>(8 * q), div);
    // compute_reciprocal fills one coefficient's entries, so they are copied to the other 63.
    for (int i = 1; i < 64; i++) {
      div[i] = div[0];
      div[64 + i] = div[64];
      div[128 + i] = div[128];
      div[192 + i] = div[192];
    }
    int16_t work[64], out[64];
    // Inputs run from -4192 + q to 4061 + q, covering both signs within int16_t.
    for (int i = 0; i < 64; i++) work[i] = static_cast<int16_t>((i - 32) * 131 + q);
    fdct_quantize_c(out, div, work);
    for (int i = 0; i < 64; i++) {
      // Halves round away from zero: with q = 1, x = 132 gives (132 + 4) / 8 = 17, and x = -130
      // gives -16.
      const int x = work[i], mag = (std::abs(x) + 4 * q) / (8 * q);
      ASSERT_EQ(out[i], x < 0 ? -mag : mag) << "q " << q << " x " << x;
    }
  }
}

TEST(EncContext, StripRowStepKeepsStripsOnRestartBoundaries) {
  struct Case {
    int w;
    uint32_t fmt, step;
  } cases[] = {{640, TELV_COLOR_I420, 16},  {608, TELV_COLOR_I420, 16},  {1000, TELV_COLOR_NV12, 16},
               {64, TELV_COLOR_GRAY8, 8},   {72, TELV_COLOR_GRAY8, 8},   {48, TELV_COLOR_YUYV, 8},
               {100, TELV_COLOR_RGBA8888, 16}, {5, TELV_COLOR_ARGB8888, 16}, {5, 6, 0}, {0, TELV_COLOR_I420, 0}};
  // The last two cases expect 0, one for the format value 6 and one for zero width.
  for (const Case& c : cases) EXPECT_EQ(enc_strip_row_step(c.w, c.fmt), c.step) << c.w << " " << c.fmt;
  // A strip at every multiple of the step encodes (the driver accepts it).
  const int w = 1000, h = 192;
  pt::Image im = pt::synthetic(w, h, 3, 3);
  pt::Bytes px = pt::enc_make_input(im, TELV_COLOR_NV12);
  const uint32_t step = enc_strip_row_step(w, TELV_COLOR_NV12);
  // A step of 0 would loop forever here. With 16, r runs from 16 to 176.
  for (uint32_t r = step; r < static_cast<uint32_t>(h); r += step) {
    // Each strip spans from row r to the bottom, so its height plus stripFirstRow equals
    // fullHeight.
    RawInfo s = pt::enc_raw(w, h - static_cast<int>(r), TELV_COLOR_NV12, &px);
    s.stripMode = 1;
    s.notFirstStrip = 1;
    s.fullHeight = h;
    s.stripFirstRow = static_cast<int32_t>(r);
    EXPECT_FALSE(pt::enc_to_buffer(&s, 70).empty()) << r;
  }
}
