// The room the encoder makes before each MCU: noise at quality 100 gives
// MCUs of well over 768 bytes (every coefficient large, many 0xFF bytes to
// stuff), and no destination may be written past its end by one of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "jpegenc/jpegenc.h"
#include "pelm_jpegenc.h"
#include "pelm_os.h"
#include "support/common_enc.h"

using pt::Bytes;

namespace {

// Planar input whose every sample, chroma at its own resolution, is 0 or
// 255 at random: about the largest coefficients pixels can give.
Bytes BinaryNoise(int w, int h, int fmt, uint64_t seed) {
  const size_t n = static_cast<size_t>(w) * h;
  const size_t chroma = fmt == TELV_COLOR_I420 ? static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2) : n;
  Bytes px(n + 2 * chroma);
  pt::Rng rng(seed);
  for (uint8_t& b : px) b = (rng.next() & 1) ? 255 : 0;
  return px;
}

TEST(EncMargin, McusOverSevenHundredBytesStayInsideFixedBuffers) {
  const int w = 64, h = 32;
  struct Case {
    int fmt;
    int mcus;  // MCUs of the frame
  } cases[] = {{TELV_COLOR_I420, 4 * 2}, {TELV_COLOR_YUV444P, 8 * 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.fmt));
    Bytes px = BinaryNoise(w, h, c.fmt, 77);
    RawInfo raw = pt::enc_raw(w, h, c.fmt, &px);
    const Bytes ref = pt::enc_to_buffer(&raw, 100);
    ASSERT_FALSE(ref.empty());
    size_t scan = 0;
    pt::jpeg_segments(ref, &scan);
    const size_t perMcu = (ref.size() - scan) / static_cast<size_t>(c.mcus);
    // Large MCUs, though pixels alone stay below the old 768-byte room
    // (the coefficient test below goes past it).
    EXPECT_GT(perMcu, c.fmt == TELV_COLOR_I420 ? 600u : 300u);
    // Every capacity short of the file, in steps smaller than the excess of
    // an MCU over that margin: some MCU starts with less room than it takes
    // (staged, and refused) and never spills past the capacity.
    int refused = 0;
    for (size_t cap = ref.size() > 4000 ? ref.size() - 4000 : 0; cap < ref.size(); cap += 29) {
      Bytes block(cap + 4096, 0xCC);
      EncOutputDesc f = {ENC_DEST_FIXED, nullptr, block.data(), static_cast<uint32_t>(cap)};
      const int32_t rc = zel_enc_jpeg_to_buffer_full_buffer(&raw, &f, 100);
      EXPECT_EQ(rc, 0) << "cap " << cap;
      refused += rc == 0;
      for (size_t i = cap; i < block.size(); ++i) ASSERT_EQ(block[i], 0xCC) << "cap " << cap << " at " << i;
    }
    EXPECT_GT(refused, 100);
    // The exact capacity holds it.
    Bytes exact(ref.size());
    EncOutputDesc f = {ENC_DEST_FIXED, nullptr, exact.data(), static_cast<uint32_t>(exact.size())};
    EXPECT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&raw, &f, 100), 1);
    EXPECT_EQ(exact, ref);
  }
}

// Growable and callback destinations take the same MCUs through their own
// chunks (the sanitizer builds see any write past them).
TEST(EncMargin, LargeMcusThroughEveryDestination) {
  const int w = 96, h = 64;
  Bytes px = BinaryNoise(w, h, TELV_COLOR_I420, 5);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_I420, &px);
  const Bytes ref = pt::enc_to_buffer(&raw, 100);
  ASSERT_GT(ref.size(), 16384u);
  Bytes all;
  auto collect = [](void* ud, const uint8_t* data, uint32_t n) {
    Bytes* b = static_cast<Bytes*>(ud);
    b->insert(b->end(), data, data + n);
  };
  EXPECT_EQ(zel_enc_jpeg_to_stream(&raw, collect, 100, &all), 1);
  EXPECT_EQ(all, ref);
  for (uint32_t start : {1u, 700u, 1000u}) {
    EncOutputDesc g = {ENC_DEST_GROWABLE, nullptr, static_cast<uint8_t*>(malloc(start)), start};
    ASSERT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&raw, &g, 100), 1);
    EXPECT_EQ(Bytes(g.buffer, g.buffer + g.size), ref);
    free(g.buffer);
  }
}

// A 4:4:4 context over a destination, fed coefficient blocks straight.
struct McuRig {
  JpegEncInfo* ctx = nullptr;
  Bytes px;
  McuRig(EncOutputDesc desc) : px(8 * 8 * 3, 128) {
    RawInfo raw = pt::enc_raw(8, 8, TELV_COLOR_YUV444P, &px);
    const int32_t opts[3] = {100, 0, 0};
    ctx = __zel_jpeg_enc_initiaize(&raw, &desc, opts, nullptr);
  }
  ~McuRig() {
    if (!ctx) return;
    __zel_jpeg_enc_release_mem(ctx);
    ZAVROTELV_OsFree(ctx);
  }
};

// Every coefficient at the largest magnitude the coder takes, the signs
// mixed: the longest codes and value bits, and many 0xFF bytes to stuff.
void LargestBlocks(int16_t blocks[3][64]) {
  for (int b = 0; b < 3; ++b)
    for (int k = 0; k < 64; ++k) blocks[b][k] = static_cast<int16_t>(((k * 7 + b) % 3) ? 1023 : -1023);
}

TEST(EncMargin, CoefficientMcuPastTheOldRoom) {
  int16_t blocks[3][64];
  LargestBlocks(blocks);
  int16_t* const p[3] = {blocks[0], blocks[1], blocks[2]};
  // Its size, through a growable buffer.
  uint32_t mcuBytes = 0, header = 0;
  {
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, static_cast<uint8_t*>(malloc(64)), 64};
    McuRig rig(desc);
    ASSERT_NE(rig.ctx, nullptr);
    header = rig.ctx->dest->used;
    ASSERT_EQ(__zel_jpeg_enc_encode_1mcu_blk(rig.ctx, p), 1);
    mcuBytes = rig.ctx->dest->used - header;
    free(rig.ctx->dest->buffer);
  }
  EXPECT_GT(mcuBytes, 768u);
  // A fixed buffer with room for 768 bytes and more, but less than the MCU:
  // the MCU is refused, nothing is written past the room.
  for (uint32_t room = 700; room < mcuBytes + 8; room += 5) {
    Bytes block(header + room + 2048, 0xCC);
    const EncOutputDesc desc = {ENC_DEST_FIXED, nullptr, block.data(), header + room};
    McuRig rig(desc);
    ASSERT_NE(rig.ctx, nullptr);
    ASSERT_EQ(rig.ctx->dest->used, header);
    const int32_t rc = __zel_jpeg_enc_encode_1mcu_blk(rig.ctx, p);
    EXPECT_EQ(rc, room >= mcuBytes ? 1 : 0) << "room " << room;
    for (size_t i = header + room; i < block.size(); ++i) ASSERT_EQ(block[i], 0xCC) << "room " << room << " at " << i;
  }
}

}  // namespace
