// The progressive decoders' in-line fill against the byte-wise slow fill it
// stands in for: on data full of stuffed bytes, fill bytes, markers and
// chunk ends, both must leave the same bit buffer, count, read position,
// pending marker, zero-fill flag and stream position after every fill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpegdec/entropy/prog_bits.h"
#include "support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A decoder state reading `data` through a memory stream, with the first
// `inChunk` bytes already in the chunk.
struct Reader {
  Bytes data;
  TELV_IoStream* io = nullptr;
  Bytes chunk = Bytes(TELV_STREAM_CHUNK_SIZE);
  TELV_StreamReader rd{};
  TELVJ_MarkerState ms{};
  TELVJ_DecoderInfo* st;
  TELVJ_HuffDecoder* hd;

  Reader(const Bytes& bytes, size_t inChunk) : data(bytes) {
    st = static_cast<TELVJ_DecoderInfo*>(std::calloc(1, sizeof(TELVJ_DecoderInfo)));
    hd = static_cast<TELVJ_HuffDecoder*>(std::calloc(1, sizeof(TELVJ_HuffDecoder)));
    io = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, data.data(), static_cast<int32_t>(data.size()));
    std::memcpy(chunk.data(), data.data(), inChunk);
    ZAVROTELV_Seek_IO(io, static_cast<int32_t>(inChunk), 0);
    rd.stream = io;
    rd.buffer = chunk.data();
    rd.bytesLeft = static_cast<int32_t>(inChunk);
    st->stream = io;
    st->chunkBuffer = chunk.data();
    st->reader = &rd;
    st->markerState = &ms;
    st->huffDecoder = hd;
  }
  ~Reader() {
    ZAVROTELV_Close_IO(io);
    std::free(hd);
    std::free(st);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
};

// Entropy-coded-looking bytes: mostly data, with 0xFF 0x00, runs of 0xFF
// and markers mixed in at a chosen rate.
Bytes Noise(pt::Rng* rng, size_t n, uint32_t ffRate, uint32_t markerRate) {
  Bytes out;
  while (out.size() < n) {
    const uint32_t roll = rng->below(1000);
    if (roll < ffRate) {
      out.push_back(0xFF);
      out.push_back(0x00);
    } else if (roll < ffRate + markerRate) {
      const uint32_t fill = rng->below(3);
      for (uint32_t i = 0; i <= fill; ++i) out.push_back(0xFF);
      static const uint8_t kMarkers[] = {0xD0, 0xD3, 0xD7, 0xD9, 0xC4, 0xDA, 0x01, 0x00};
      out.push_back(kMarkers[rng->below(sizeof(kMarkers))]);
    } else {
      out.push_back(static_cast<uint8_t>(rng->below(255)));  // 0x00..0xFE
    }
  }
  return out;
}

TEST(ProgBits, InlineFillReadsWhatTheSlowFillReads) {
  pt::Rng rng(0xF111);
  const uint32_t ffRates[] = {0, 20, 200, 600};
  const uint32_t markerRates[] = {0, 2, 30};
  int fills = 0;
  for (int round = 0; round < 400; ++round) {
    const size_t size = 1 + rng.below(300);
    const Bytes data = Noise(&rng, size, ffRates[round % 4], markerRates[(round / 4) % 3]);
    // Chunk ends anywhere: a short first chunk sends both through refills.
    const size_t inChunk = rng.below(static_cast<uint32_t>(data.size() + 1));
    Reader a(data, inChunk), b(data, inChunk);
    telvj_bits::Bits x, y;
    telvj_bits::Load(x, a.st);
    telvj_bits::Load(y, b.st);
    x.buf = y.buf = rng.next();
    x.bits = y.bits = static_cast<int32_t>(rng.below(25));
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      const int32_t need = static_cast<int32_t>(rng.below(17));
      const bool okX = telvj_prog::Fill(x, need);
      const bool okY = telvj_bits::SlowFill(y, need);
      ++fills;
      ASSERT_EQ(okX, okY);
      if (!okX) break;  // the input ended: callers drop the state
      ASSERT_EQ(x.bits, y.bits);
      ASSERT_EQ(x.buf, y.buf);
      ASSERT_EQ(x.next - a.chunk.data(), y.next - b.chunk.data());
      ASSERT_EQ(x.left, y.left);
      ASSERT_EQ(a.st->unreadMarker, b.st->unreadMarker);
      ASSERT_EQ(a.hd->insufficientData, b.hd->insufficientData);
      ASSERT_EQ(a.io->position, b.io->position);
      // Take some of the bits, as a decoder would before its next fill.
      const int32_t take = static_cast<int32_t>(rng.below(static_cast<uint32_t>(x.bits + 1)));
      x.bits -= take;
      y.bits -= take;
      // Decoding goes on past a marker only until zeros have been made up.
      if (a.hd->insufficientData && rng.below(4) == 0) break;
    }
  }
  EXPECT_GT(fills, 10000);
}

}  // namespace
