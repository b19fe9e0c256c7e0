// Decoder states over a kept region map: borrowed tables, the region
// geometry (down to 1/64), snapshot-table sizes, and teardown that leaves
// the kept state intact.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "pelm_region.h"
#include "support/jstate_util.h"

namespace {

using pt::Bytes;
using pt::JpegHeader;

// A decoder info with a kept state (as a region pre-scan leaves it) and a
// fresh reader for each region decode.
struct Map {
  TELV_DecInfo* d = nullptr;
  std::vector<TELV_StreamReader*> readers;
  Bytes bytes;

  explicit Map(const Bytes& jpg, bool progressive = false, TELV_ColorFormat format = TELV_COLOR_RGBA8888)
      : bytes(jpg) {
    d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, bytes.data(), static_cast<int32_t>(bytes.size()),
                                format, TELV_OPT_REGION_MAP);
    TELVJ_DecodeRequest req{};
    std::vector<uint8_t> out(64);
    req.output = out.data();
    req.width = 16;
    req.height = 16;
    d->jpegState = TELVJ_Initialize(d, NewReader(), &req);
    if (!d->jpegState) return;
    d->jpegState->regionRole = 1;
    if (progressive) d->jpegState->scanCount = 1;
    // The map's built flag.
    int32_t* flag = static_cast<int32_t*>(ZAVROTELV_OsMalloc(sizeof(int32_t)));
    *flag = 1;
    d->regionMap = reinterpret_cast<TELVJ_RegionMap*>(flag);
  }
  ~Map() {
    // Chunks are released by their original address (readers advance).
    for (uint8_t* c : chunks) TELVJ_ReleaseStreamBuffer(nullptr, c);
    for (TELV_StreamReader* r : readers) delete r;
    TELVJ_DestroyJpegInfo(d);
    ZAVROTELV_DestroyDecInfo(d);
  }
  TELV_StreamReader* NewReader() {
    ZAVROTELV_Seek_IO(d->stream, 0, 0);
    TELV_StreamReader* r = new TELV_StreamReader{};
    r->stream = d->stream;
    r->streamSize = d->stream->size;
    r->buffer = TELVJ_AllocateStreamBuffer(d->stream);
    chunks.push_back(r->buffer);
    readers.push_back(r);
    return r;
  }
  std::vector<uint8_t*> chunks;
};

struct Region {
  TELVJ_DecoderInfo* s = nullptr;
  std::vector<uint8_t> out;
  TELVJ_DecodeRequest req{};
  Region(Map& m, int w, int h) {
    out.resize(static_cast<size_t>(w) * h * 4 + 64);
    req.output = out.data();
    req.width = w;
    req.height = h;
    m.d->partial = 1;
    m.d->partialWidth = w;
    m.d->partialRows = h;
    s = m.d->jpegState ? TELVJ_RegionInitialize(m.d, m.NewReader(), &req, m.d->jpegState) : nullptr;
  }
  ~Region() {
    if (!s) return;
    TELVJ_DeleteDecoderInfo(s);
    ZAVROTELV_OsFree(s);
  }
};

Bytes Frame(int w, int h, int restart = -1) {
  JpegHeader jh;
  jh.width = w;
  jh.height = h;
  jh.restart = restart;
  return jh.build();
}

TEST(RegionState, NoMapNoState) {
  EXPECT_EQ(TELVJ_GetJpegRegionInfo(nullptr, nullptr, nullptr), nullptr);
  Map m(Frame(320, 240));
  ASSERT_NE(m.d->jpegState, nullptr);
  TELVJ_DecodeRequest req{};
  std::vector<uint8_t> out(40 * 30 * 4);
  req.output = out.data();
  req.width = 40;
  req.height = 30;
  // A kept state without snapshots, or with regionRole 0, is no map.
  EXPECT_EQ(TELVJ_GetJpegRegionInfo(m.d, m.NewReader(), &req), nullptr);
  m.d->jpegState->regionRole = 0;
  EXPECT_EQ(TELVJ_GetJpegRegionInfo(m.d, m.NewReader(), &req), nullptr);
}

// The state of a region decode is an ordinary state over the instance's
// input (its own tables and the window's geometry) that borrows the map's
// snapshot table.
TEST(RegionState, RegionDecodeStateBorrowsTheSnapshots) {
  Map m(Frame(320, 240));
  ASSERT_NE(m.d->jpegState, nullptr);
  TELVJ_DecoderInfo* kept = m.d->jpegState;
  kept->snapshots = static_cast<TELVJ_EntropySnapshot**>(_createEntropyState(kept));
  ASSERT_NE(kept->snapshots, nullptr);
  TELVJ_DecodeRequest req{};
  std::vector<uint8_t> out(160 * 120 * 4);
  req.output = out.data();
  req.width = 160;
  req.height = 120;
  TELVJ_DecoderInfo* s = TELVJ_GetJpegRegionInfo(m.d, m.NewReader(), &req);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->regionRole, 1);
  EXPECT_EQ(s->snapshots, kept->snapshots);
  EXPECT_EQ(s->snapshotRowCount, kept->snapshotRowCount);
  EXPECT_EQ(s->snapshotsPerRow, kept->snapshotsPerRow);
  EXPECT_NE(s->quantTables[0], kept->quantTables[0]);
  EXPECT_EQ(s->scaleIndex, 1);
  s->snapshots = nullptr;
  TELVJ_DeleteDecoderInfo(s);
  ZAVROTELV_OsFree(s);
  EXPECT_NE(kept->snapshots, nullptr);
}

// The region deletion frees what a region state owns and leaves what the
// map lends: its snapshot table, and the tables a sequential region state
// borrows (ASan reports a second free or a leak).
TEST(RegionState, RegionDeletionLeavesWhatTheMapLends) {
  Map m(Frame(320, 240));
  ASSERT_NE(m.d->jpegState, nullptr);
  TELVJ_DecoderInfo* kept = m.d->jpegState;
  kept->snapshots = static_cast<TELVJ_EntropySnapshot**>(_createEntropyState(kept));
  ASSERT_NE(kept->snapshots, nullptr);
  TELVJ_DecodeRequest req{};
  std::vector<uint8_t> out(160 * 120 * 4);
  req.output = out.data();
  req.width = 160;
  req.height = 120;
  for (int pass = 0; pass < 2; ++pass) {
    TELVJ_DecoderInfo* s = pass == 0 ? TELVJ_GetJpegRegionInfo(m.d, m.NewReader(), &req)
                                     : TELVJ_RegionInitialize(m.d, m.NewReader(), &req, kept);
    ASSERT_NE(s, nullptr) << pass;
    EXPECT_EQ(s->regionRole, pass + 1);
    s->snapshots = kept->snapshots;
    TELVJ_RegionDeleteDecoderInfo(s);
    ZAVROTELV_OsFree(s);
    ASSERT_NE(kept->snapshots, nullptr);
    EXPECT_EQ(kept->snapshots[0][0].flags, 0);
    EXPECT_NE(kept->quantTables[0], nullptr);
    EXPECT_EQ(kept->quantTables[0]->steps[0], 1);
  }
  TELVJ_RegionDeleteDecoderInfo(nullptr);
  SetMidPoint();
}

TEST(RegionState, SequentialMapLendsItsTables) {
  Map m(Frame(320, 240));
  ASSERT_NE(m.d->jpegState, nullptr);
  TELVJ_DecoderInfo* kept = m.d->jpegState;
  {
    Region r(m, 16, 12);  // 1/20 of the width
    ASSERT_NE(r.s, nullptr);
    TELVJ_DecoderInfo* s = r.s;
    EXPECT_EQ(s->regionRole, 2);
    EXPECT_EQ(s->scaleIndex, 4);  // 1/16 directly, below the ordinary 1/8
    EXPECT_EQ(s->quantTables[0], kept->quantTables[0]);
    EXPECT_EQ(s->dcHuffTables[1], kept->dcHuffTables[1]);
    EXPECT_EQ(s->rangeLimit, kept->rangeLimit);
    EXPECT_EQ(s->huffDecoder->dcDerived[0], kept->huffDecoder->dcDerived[0]);
    EXPECT_NE(s->huffDecoder, kept->huffDecoder);
    EXPECT_NE(s->markerState, kept->markerState);
    EXPECT_EQ(s->markerState->frameKind, TELVJ_FRAME_SEQUENTIAL);
    EXPECT_EQ(s->huffTableCount, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s->samplingPairs[i], 0);
    EXPECT_EQ(s->components[0].widthInBlocks, kept->components[0].widthInBlocks);
    EXPECT_EQ(s->snapshotRowCount, 2 * s->mcuRowsInScan);
    ASSERT_NE(s->kernelRowSlots, nullptr);
  }
  // The kept state is whole after the region state went.
  EXPECT_EQ(kept->quantTables[0]->steps[0], 1);
  EXPECT_NE(kept->huffDecoder->dcDerived[0], nullptr);
  EXPECT_EQ(kept->rangeLimit[300], 255);
  EXPECT_EQ(kept->components[1].componentId, 2);
  // A second region decode over the same map.
  Region again(m, 160, 120);
  ASSERT_NE(again.s, nullptr);
  EXPECT_EQ(again.s->scaleIndex, 1);
  EXPECT_EQ(again.s->onePass, 1);
}

TEST(RegionState, RegionGeometry) {
  Map m(Frame(320, 240));
  ASSERT_NE(m.d->jpegState, nullptr);
  struct {
    int w, h, idx, onePass;
  } cases[] = {{320, 240, 0, 1}, {160, 120, 1, 1}, {40, 30, 3, 0}, {10, 8, 5, 1}, {5, 4, 6, 1}};
  for (auto& c : cases) {
    Region r(m, c.w, c.h);
    ASSERT_NE(r.s, nullptr) << c.w;
    EXPECT_EQ(r.s->scaleIndex, c.idx) << c.w;
    EXPECT_EQ(r.s->onePass, c.onePass) << c.w;
  }
  // Contain rounds the derived side down: 320 x 240 into 100 x 100 gives 75.
  Region fit(m, 100, 100);
  ASSERT_NE(fit.s, nullptr);
  EXPECT_EQ(fit.s->decodedWidth, 100);
  EXPECT_EQ(fit.s->decodedHeight, 75);
}

TEST(RegionState, SnapshotsPerRow) {
  struct {
    int width, want;
  } cases[] = {{1600, 7}, {1536, 7}, {256, 2}};
  for (auto& c : cases) {
    Map m(Frame(c.width, 32));
    ASSERT_NE(m.d->jpegState, nullptr);
    Region r(m, c.width / 8, 4);
    ASSERT_NE(r.s, nullptr) << c.width;
    EXPECT_EQ(r.s->snapshotInterval, 16);
    EXPECT_EQ(r.s->snapshotsPerRow, c.want) << c.width;
  }
}

TEST(RegionState, OutputFormats) {
  {
    Map m(Frame(320, 240), false, TELV_COLOR_I420);
    ASSERT_NE(m.d->jpegState, nullptr);
    Region r(m, 40, 30);
    ASSERT_NE(r.s, nullptr);
    EXPECT_EQ(r.s->outPlane0, r.out.data());
    EXPECT_EQ(r.s->outPlane2 - r.out.data(), 40 * 30);
    EXPECT_EQ(r.s->outPlane1 - r.s->outPlane2, 20 * 15);
    EXPECT_EQ(r.s->rowStep, 40);
    EXPECT_EQ(r.s->accumWideRow0, nullptr);
  }
  for (TELV_ColorFormat f : {TELV_COLOR_NV12, TELV_COLOR_YUV444P}) {
    Map m(Frame(320, 240), false, f);
    ASSERT_NE(m.d->jpegState, nullptr);
    Region r(m, 40, 30);
    ASSERT_NE(r.s, nullptr) << f;
    EXPECT_EQ(r.s->outPlane0, nullptr) << f;
  }
}

// Progressive files get no map: a kept progressive state gives no region
// state (their regions decode as windows).
TEST(RegionState, ProgressiveMapGivesNoRegionState) {
  Bytes jpg = pt::cjpeg(pt::synthetic(96, 64, 3, 8), "-progressive");
  Map m(jpg, true);
  ASSERT_NE(m.d->jpegState, nullptr);
  TELVJ_DecodeRequest req{};
  std::vector<uint8_t> out(48 * 32 * 4);
  req.output = out.data();
  req.width = 48;
  req.height = 32;
  EXPECT_EQ(TELVJ_GetJpegRegionInfo(m.d, m.NewReader(), &req), nullptr);
}

}  // namespace
