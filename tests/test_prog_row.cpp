// The row forms of the progressive AC decoders against the per-MCU decoders
// they stand in for: over whole, cut and damaged progressive files, every AC
// scan decoded a row at a time (going on after a failing MCU as the row
// controller does) must leave the same coefficients, the same failures and
// the same entropy state as one call per MCU.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/rowctl/prog_row.h"
#include "pelm_jpegprog.h"
#include "support/entropy_util.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// Successive approximation on every band, so that both first and
// refinement AC scans come in several rounds.
const char kScans[] =
    "0 1 2: 0 0 0 1;\n0: 1 5 0 2;\n1: 1 63 0 1;\n2: 1 63 0 1;\n0: 6 63 0 2;\n"
    "0: 1 63 2 1;\n0 1 2: 0 0 1 0;\n1: 1 63 1 0;\n2: 1 63 1 0;\n0: 1 63 1 0;\n";

struct Outcome {
  pt::CoefPlanes planes;
  std::vector<int> failures;  // per scan
  std::vector<std::vector<int64_t>> states;
};

std::vector<int64_t> StateOf(const pt::EntropyDecoder& e) {
  const TELVJ_DecoderInfo* st = e.st;
  return {st->eobRun,
          st->huffDecoder->restartsToGo,
          static_cast<int64_t>(st->huffDecoder->bitBuffer),
          st->huffDecoder->bitsLeft,
          st->huffDecoder->insufficientData,
          st->unreadMarker,
          st->reader->bytesLeft,
          st->reader->buffer - st->chunkBuffer,
          st->stream->position,
          st->mcuColumn};
}

Outcome DecodeScans(const Bytes& jpg, bool rows) {
  Outcome out;
  pt::EntropyDecoder e(jpg, 0, 0);
  if (!e.st) return out;
  e.make_planes(&out.planes);
  do {
    TELVJ_DecoderInfo* st = e.st;
    const bool ac = st->Ss > 0;
    const TELVJ_McuDecoderFn fn = st->Ah ? (ac ? TELVJ_ProgDecodeMcuRefine_AC : TELVJ_ProgDecodeMcuRefine_DC)
                                         : (ac ? TELVJ_ProgDecodeMcu_AC : TELVJ_ProgDecodeMcu_DC);
    int failures = 0;
    if (rows && ac && st->restartInterval == 0 && st->blocksPerMcu == 1) {
      const auto rowFn = st->Ah ? TELVJ_ProgDecodeRowRefine_AC : TELVJ_ProgDecodeRow_AC;
      for (int row = 0; row < st->mcuRowsInScan; ++row) {
        st->mcuRowCounter = row;
        st->mcuRowInImcu = 0;
        for (int col = 0; col < st->mcusPerRow; ++col) {
          int16_t* blocks[TELVJ_MAX_MCU_BLOCKS];
          e.gather(&out.planes, row, col, blocks);
          st->mcuColumn = col;
          col += rowFn(st, blocks[0], 64, st->mcusPerRow - col);
          if (col < st->mcusPerRow) ++failures;  // MCU col failed: go on after it
        }
      }
    } else {
      failures = e.for_each_mcu(&out.planes, [&](int16_t** blocks, int, int) { return fn(st, blocks); });
    }
    out.failures.push_back(failures);
    out.states.push_back(StateOf(e));
  } while (e.next_scan());
  return out;
}

TEST(ProgRow, RowFormsEqualOneCallPerMcu) {
  const std::string scans = pt::tmp_path("sa_scans.txt");
  ASSERT_TRUE(pt::write_file(scans, kScans, sizeof(kScans) - 1));
  struct Case {
    int w, h;
    std::string args;
  };
  const Case cases[] = {
      {203, 141, "-progressive -quality 92"},
      {96, 80, "-scans " + scans + " -quality 97 -sample 1x1"},
      {77, 150, "-scans " + scans + " -quality 60"},
  };
  pt::Rng rng(0x13C0);
  int variants = 0, failing = 0;
  for (const Case& c : cases) {
    const Bytes whole = pt::cjpeg(pt::synthetic(c.w, c.h, 3, static_cast<uint32_t>(c.w)), c.args);
    ASSERT_GT(whole.size(), 200u);
    std::vector<Bytes> inputs = {whole};
    for (int i = 0; i < 6; ++i) {
      const size_t cut = whole.size() / 4 + rng.below(static_cast<uint32_t>(whole.size() * 3 / 4));
      inputs.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (int i = 0; i < 10; ++i) {
      Bytes b = whole;
      const size_t at = b.size() / 4 + rng.below(static_cast<uint32_t>(b.size() * 3 / 4 - 2));
      if (i % 2) {
        b[at] = 0xFF;  // a marker inside the data
        b[at + 1] = static_cast<uint8_t>(i % 4 == 1 ? 0xD9 : 0xD2);
      } else {
        for (int k = 0; k < 8; ++k) b[at + rng.below(static_cast<uint32_t>(b.size() - at))] ^= 0x5A;
      }
      inputs.push_back(b);
    }
    for (size_t v = 0; v < inputs.size(); ++v) {
      SCOPED_TRACE(testing::Message() << c.args << " input " << v);
      const Outcome perMcu = DecodeScans(inputs[v], false);
      const Outcome byRow = DecodeScans(inputs[v], true);
      ASSERT_EQ(perMcu.failures, byRow.failures);
      ASSERT_EQ(perMcu.states, byRow.states);
      ASSERT_EQ(perMcu.planes.p.size(), byRow.planes.p.size());
      for (size_t k = 0; k < perMcu.planes.p.size(); ++k) ASSERT_EQ(perMcu.planes.p[k].c, byRow.planes.p[k].c);
      ++variants;
      for (int f : perMcu.failures) failing += f > 0;
    }
  }
  EXPECT_EQ(variants, 51);
  EXPECT_GT(failing, 0);  // the cut files do reach failing MCUs
}

}  // namespace
