// The encoder's fast portable paths against their plain definitions: the
// MCU coder against a bit-by-bit coder over the same tables, the RGBX/BGRX
// converters against the 32-bit weights, and the quantiser
// against the reciprocal arithmetic for every 16-bit input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jpegenc/jpegenc.h"
#include "pelm_os.h"
#include "support/common_enc.h"

using pt::Bytes;

namespace {

// Appends the low n bits of v, oldest first.
void put_bits(std::string* bits, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; i--) bits->push_back((v >> i) & 1 ? '1' : '0');
}

// The stream of one grey scan coded symbol by symbol, padded with one-bits,
// every 0xFF byte followed by 0x00.
Bytes reference_stream(const JpegEncInfo* ctx, const std::vector<std::vector<int16_t>>& blocks) {
  const EncDcCodes* dc = ctx->entropyState->dcCodes[0];
  const EncDerivedTable* ac = ctx->entropyState->acTables[0];
  auto nbits = [](int32_t m) {
    int n = 0;
    while (m) n++, m >>= 1;
    return n;
  };
  std::string bits;
  int32_t last = 0;
  for (const auto& blk : blocks) {
    int32_t d = blk[0] > 1023 ? 1023 : (blk[0] < -1024 ? -1024 : blk[0]);
    const int32_t diff = d - last;
    last = d;
    int n = nbits(diff < 0 ? -diff : diff);
    put_bits(&bits, dc->code[n], dc->length[n]);
    put_bits(&bits, static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), n);
    int run = 0;
    for (int k = 1; k < 64; k++) {
      int32_t x = blk[kNaturalOrder[k]];
      if (x == 0) {
        run++;
        continue;
      }
      for (; run > 15; run -= 16) put_bits(&bits, ac->code[0xF0], ac->length[0xF0]);
      x = x > 1023 ? 1023 : (x < -1023 ? -1023 : x);
      n = nbits(x < 0 ? -x : x);
      put_bits(&bits, ac->code[run * 16 + n], ac->length[run * 16 + n]);
      put_bits(&bits, static_cast<uint32_t>(x < 0 ? x - 1 : x), n);
      run = 0;
    }
    if (run) put_bits(&bits, ac->code[0], ac->length[0]);
  }
  while (bits.size() % 8) bits.push_back('1');
  Bytes out;
  for (size_t i = 0; i < bits.size(); i += 8) {
    const uint8_t v = static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2));
    out.push_back(v);
    if (v == 0xFF) out.push_back(0);
  }
  return out;
}

// Random blocks of every shape the coder branches on: empty, sparse with
// long runs, dense, values at and beyond the codable range, and runs of
// ones that make 0xFF bytes.
std::vector<int16_t> random_block(pt::Rng* rng, int kind) {
  std::vector<int16_t> b(64, 0);
  const int32_t range = kind % 4 == 0 ? 2 : kind % 4 == 1 ? 64 : kind % 4 == 2 ? 1024 : 5000;
  const uint32_t density = 1 + rng->below(64);
  for (int i = 0; i < 64; i++) {
    if (kind % 7 == 6) {
      b[i] = static_cast<int16_t>(i == 0 || rng->below(9) == 0 ? 1023 : 0);
    } else if (rng->below(64) < density) {
      b[i] = static_cast<int16_t>(static_cast<int32_t>(rng->below(2 * range + 1)) - range);
    }
  }
  if (kind % 11 == 10) std::fill(b.begin() + 1, b.end(), 0);
  if (kind % 13 == 12) b[kNaturalOrder[63]] = -1;
  return b;
}

}  // namespace

TEST(EncExact, McuCoderMatchesBitByBitCoding) {
  pt::Rng rng(77);
  for (int round = 0; round < 40; round++) {
    std::vector<std::vector<int16_t>> blocks;
    const int count = 1 + static_cast<int>(rng.below(120));
    for (int i = 0; i < count; i++) blocks.push_back(random_block(&rng, static_cast<int>(rng.below(1000))));

    Bytes px(64, 128);
    RawInfo raw = pt::enc_raw(8, 8, TELV_COLOR_GRAY8, &px);
    uint8_t* buf = static_cast<uint8_t*>(malloc(64));
    const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, buf, 64};
    const int32_t opts[3] = {75, 0, 0};
    JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&raw, &desc, opts, nullptr);
    ASSERT_NE(ctx, nullptr);
    for (auto& b : blocks) {
      int16_t* const p[1] = {b.data()};
      ASSERT_EQ(__zel_jpeg_enc_encode_1mcu_blk(ctx, p), 1);
    }
    __zel_jpeg_enc_finish_compression(ctx);
    const Bytes got(ctx->dest->buffer, ctx->dest->buffer + ctx->dest->used);
    const Bytes want = reference_stream(ctx, blocks);
    free(ctx->dest->buffer);
    __zel_jpeg_enc_release_mem(ctx);
    ZAVROTELV_OsFree(ctx);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(EncExact, RgbxConvertersEqualTheWeightsForEveryRedGreenPair) {
  // Every (R, G) pair with B stepping through 0..255 (ends and neighbours
  // included), 4096 pixels per row, for both byte orders.
  const uint32_t w = 4096;
  std::vector<uint32_t> blues = {1, 254};
  for (uint32_t b = 0; b <= 255; b += 5) blues.push_back(b);
  std::vector<uint8_t> src(4 * w), y(w), cb(w), cr(w);
  uint8_t* rows[3] = {y.data(), cb.data(), cr.data()};
  uint8_t** table[3] = {&rows[0], &rows[1], &rows[2]};
  for (int bgr = 0; bgr < 2; bgr++) {
    const RgbYccRowsFn fn = bgr ? neon_bgrx_ycc_convert_c : neon_rgbx_ycc_convert_c;
    for (uint32_t blue : blues) {
      for (uint32_t part = 0; part < 16; part++) {
        for (uint32_t i = 0; i < w; i++) {
          const uint32_t rg = part * w + i;
          const uint8_t R = static_cast<uint8_t>(rg), G = static_cast<uint8_t>(rg >> 8);
          src[4 * i + (bgr ? 2 : 0)] = R;
          src[4 * i + 1] = G;
          src[4 * i + (bgr ? 0 : 2)] = static_cast<uint8_t>(blue);
          src[4 * i + 3] = static_cast<uint8_t>(i * 37);  // never read into the result
        }
        const uint8_t* s = src.data();
        fn(w, &s, table, 0, 1);
        for (uint32_t i = 0; i < w; i++) {
          const int32_t R = src[4 * i + (bgr ? 2 : 0)], G = src[4 * i + 1], B = src[4 * i + (bgr ? 0 : 2)];
          ASSERT_EQ(y[i], (19595 * R + 38470 * G + 7471 * B + 32768) >> 16) << R << "," << G << "," << B;
          ASSERT_EQ(cb[i], (8421375 - 11059 * R - 21709 * G + 32768 * B) >> 16) << R << "," << G << "," << B;
          ASSERT_EQ(cr[i], (8421375 + 32768 * R - 27439 * G - 5329 * B) >> 16) << R << "," << G << "," << B;
        }
      }
    }
  }
}

TEST(EncExact, QuantiserEqualsReciprocalArithmeticForEveryInput) {
  // Quantisation values 1..255 scaled by 8, every 16-bit input: the
  // reciprocal, correction and shift of the divisor table applied literally.
  std::vector<int> values;
  for (int q = 1; q <= 32; q++) values.push_back(q);
  for (int q : {37, 50, 64, 99, 100, 121, 127, 128, 129, 200, 254, 255}) values.push_back(q);
  uint16_t div[256];
  int16_t in[64], out[64];
  for (int q : values) {
    for (int i = 0; i < 64; i++) compute_reciprocal(static_cast<uint16_t>(8 * q), div + i);
    for (int32_t base = -32768; base < 32768; base += 64) {
      for (int i = 0; i < 64; i++) in[i] = static_cast<int16_t>(base + i);
      fdct_quantize_c(out, div, in);
      for (int i = 0; i < 64; i++) {
        const int32_t x = in[i];
        const uint16_t a = static_cast<uint16_t>((x < 0 ? -x : x) + div[64 + i]);
        const uint32_t p = ((static_cast<uint32_t>(a) * div[i]) >> 16) >> div[192 + i];
        const int16_t want = static_cast<int16_t>(x < 0 ? -static_cast<int32_t>(p) : static_cast<int32_t>(p));
        ASSERT_EQ(out[i], want) << "q " << q << " x " << x;
      }
    }
  }
}
