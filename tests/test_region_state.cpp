// Decoder states over a kept region map: borrowed tables, own component
// and marker records (also when made on several threads at once), the
// region geometry (down to 1/64), snapshot-table sizes, and teardown that
// leaves the kept state intact.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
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

// The state of a region decode over a sequential map parses nothing: it
// reads the map's quantisation and DHT records and its derived Huffman,
// AC-skip and clamp tables, and makes its own component and marker
// records, entropy decoder, dequantisation tables and geometry (here 1/2).
// Deleting it leaves everything the map lent (the sanitizer reports a
// second free).
TEST(RegionState, RegionDecodeStateReadsTheMapsTables) {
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
  EXPECT_EQ(s->tableSource, kept);
  EXPECT_EQ(s->snapshots, kept->snapshots);
  EXPECT_EQ(s->snapshotRowCount, kept->snapshotRowCount);
  EXPECT_EQ(s->snapshotsPerRow, kept->snapshotsPerRow);
  EXPECT_EQ(s->scaleIndex, 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s->quantTables[i], kept->quantTables[i]) << i;
    EXPECT_EQ(s->dcHuffTables[i], kept->dcHuffTables[i]) << i;
    EXPECT_EQ(s->acHuffTables[i], kept->acHuffTables[i]) << i;
    EXPECT_EQ(s->huffDecoder->dcDerived[i], kept->huffDecoder->dcDerived[i]) << i;
    EXPECT_EQ(s->huffDecoder->acDerived[i], kept->huffDecoder->acDerived[i]) << i;
    ASSERT_NE(s->huffDecoder->acSkip[i], nullptr) << i;
    EXPECT_EQ(s->huffDecoder->acSkip[i], kept->huffDecoder->acSkip[i]) << i;
  }
  EXPECT_EQ(s->allocationCount, 0);  // no derived table of its own
  EXPECT_EQ(s->huffTableCount, 0);
  EXPECT_EQ(s->rangeLimit, kept->rangeLimit);
  EXPECT_NE(s->huffDecoder, kept->huffDecoder);
  EXPECT_NE(s->markerState, kept->markerState);
  EXPECT_EQ(s->markerState->frameKind, TELVJ_FRAME_SEQUENTIAL);
  ASSERT_NE(s->components, kept->components);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(s->scanComponents[c], &s->components[c]) << c;
    EXPECT_EQ(s->components[c].componentId, kept->components[c].componentId) << c;
    EXPECT_EQ(s->components[c].widthInBlocks, kept->components[c].widthInBlocks) << c;
    EXPECT_NE(s->components[c].dctTable, kept->components[c].dctTable) << c;
  }
  // A parse would have given the same facts.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s->samplingPairs[i], kept->samplingPairs[i]) << i;
  s->snapshots = nullptr;
  TELVJ_DeleteDecoderInfo(s);
  ZAVROTELV_OsFree(s);
  EXPECT_NE(kept->snapshots, nullptr);
  EXPECT_EQ(kept->quantTables[0]->steps[0], 1);
  EXPECT_EQ(kept->dcHuffTables[0]->bits[1], 3);
  ASSERT_NE(kept->huffDecoder->acSkip[0], nullptr);
  EXPECT_EQ(kept->rangeLimit[300], 255);
  EXPECT_EQ(kept->components[1].componentId, 2);
}

// Region states of the table-lending form at four scales, made at the same
// time on four threads from one map: each works on its own component and
// marker records, so the map's records are as they were (and the thread
// sanitizer sees no write to them).
TEST(RegionState, StatesAtOtherScalesLeaveTheMapsRecords) {
  Map m(Frame(320, 240));
  ASSERT_NE(m.d->jpegState, nullptr);
  TELVJ_DecoderInfo* kept = m.d->jpegState;
  const std::vector<TELVJ_ComponentInfo> before(kept->components, kept->components + kept->componentCount);
  const TELVJ_MarkerState markers = *kept->markerState;
  struct Job {
    Job(int width, int height, int index) : w(width), h(height), scale(index) {}
    int w, h, scale;
    TELV_DecInfo* inst = nullptr;
    TELV_StreamReader* reader = nullptr;
    std::vector<uint8_t> out;
    int32_t made = 0, scaleIndex = -1;
  };
  std::vector<Job> jobs = {Job(320, 240, 0), Job(160, 120, 1), Job(40, 30, 3), Job(10, 8, 5)};
  for (Job& j : jobs) {
    j.inst = ZAVROTELV_CreateRegionDecoderInstance(m.d, 0, 0, j.w, j.h, 1);
    ASSERT_NE(j.inst, nullptr);
    ASSERT_EQ(j.inst->jpegState, kept);
    j.reader = new TELV_StreamReader{};
    j.reader->stream = j.inst->stream;
    j.reader->streamSize = j.inst->stream->size;
    j.reader->buffer = TELVJ_AllocateStreamBuffer(j.inst->stream);
    m.chunks.push_back(j.reader->buffer);
    m.readers.push_back(j.reader);
    j.out.resize(static_cast<size_t>(j.w) * j.h * 4 + 64);
  }
  std::vector<std::thread> threads;
  for (Job& j : jobs) {
    threads.emplace_back([&j, kept] {
      TELVJ_DecodeRequest req{};
      req.output = j.out.data();
      req.width = j.w;
      req.height = j.h;
      TELVJ_DecoderInfo* s = TELVJ_RegionInitialize(j.inst, j.reader, &req, kept);
      if (!s) return;
      j.made = s->components != kept->components && s->markerState != kept->markerState &&
               s->huffDecoder->dcDerived[0] == kept->huffDecoder->dcDerived[0];
      j.scaleIndex = s->scaleIndex;
      TELVJ_RegionDeleteDecoderInfo(s);
      ZAVROTELV_OsFree(s);
    });
  }
  for (std::thread& t : threads) t.join();
  for (Job& j : jobs) {
    EXPECT_EQ(j.made, 1) << j.w;
    EXPECT_EQ(j.scaleIndex, j.scale) << j.w;
    j.inst->jpegState = nullptr;
    ZAVROTELV_DestroyDecInfo(j.inst);
  }
  ASSERT_EQ(kept->componentCount, before.size());
  EXPECT_EQ(std::memcmp(kept->components, before.data(), before.size() * sizeof(TELVJ_ComponentInfo)), 0);
  EXPECT_EQ(std::memcmp(kept->markerState, &markers, sizeof(markers)), 0);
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
