// The region road's named parts: the slots of a state over a region map
// hold the region iMCU-row decoders and the window decoders, the region
// forms refuse a state without a map, the window decoders stop once the
// window is written, region instances over a path open the same file
// again (and refuse a replaced one), the pre-scan calls, the greedy thread
// body and the band worker decodeSub.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/rowctl/rowctl.h"
#include "jpegdec/output/upsample.h"
#include "pelm_os.h"
#include "platform/os_internal.h"
#include "support/region_util.h"

namespace {

using namespace pt_region;

// Gives back an empty string both when the file cannot be opened and when the write comes up
// short, so callers check empty() before using the path. The caller removes the file.
std::string WriteTemp(const Bytes& bytes, const char* name) {
  const std::string path = std::string(PELM_TEST_TMP_DIR) + "/region_roads_" + name + ".jpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  return ok ? path : "";
}

// The region map is only asked for here, not built; the first region request or instance over the
// result does that. Null when no decoder info could be made. Release with Destroy.
TELV_DecInfo* OverPath(const std::string& path, int32_t f) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0, f,
                                            TELV_OPT_REGION_MAP);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (d) ZAVROTELV_Parser(d, &info);
  return d;
}

// The header info is released through d, so it has to go before d itself.
void Destroy(TELV_DecInfo* d) {
  if (!d) return;
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
}

// What a state made over a reader of d's input holds.
struct Slots {
  // The defaults cannot be mistaken for a real answer: null slots, and -1 where 0 is a valid
  // value.
  bool made = false;
  TELVJ_ImcuRowDecoderFn row = nullptr;
  TELVJ_PartialRowDecoderFn partial = nullptr;
  int32_t onePass = -1, scaleIndex = -1, regionFails = 0, windowDone = 0;
};

// Travels through TELVJ_WithFrameReader as the void pointer: the test sets region, w and h, and
// InspectState fills in got.
struct SlotCtx {
  bool region;  // through the map (a region instance) or an ordinary state
  int32_t w, h;
  Slots got;
};

// Runs as the callback of TELVJ_WithFrameReader. The state lives only inside this call, so
// everything the tests compare is copied into ctx->got before it is deleted. Returns 0 when no
// state could be made, which leaves got at its defaults.
int32_t InspectState(TELV_DecInfo* d, TELV_StreamReader* reader, void* arg) {
  SlotCtx* ctx = static_cast<SlotCtx*>(arg);
  TELVJ_DecodeRequest req;
  // The zeroed request leaves the output pointer null: the state is made to be looked at, not to
  // write pixels.
  std::memset(&req, 0, sizeof(req));
  req.width = ctx->w;
  req.height = ctx->h;
  TELVJ_DecoderInfo* s = ctx->region ? TELVJ_GetJpegRegionInfo(d, reader, &req) : TELVJ_Initialize(d, reader, &req);
  if (!s) return 0;
  ctx->got.made = true;
  // A state without a coefficient controller leaves the slot null, so the test fails on a
  // comparison instead of crashing here.
  ctx->got.row = s->coefController ? s->coefController->rowDecoder : nullptr;
  ctx->got.partial = s->coefController ? s->coefController->partialRowDecoder : nullptr;
  ctx->got.onePass = s->onePass;
  ctx->got.scaleIndex = s->scaleIndex;
  if (!ctx->region) {
    // The region forms serve only states that borrow a map's snapshots.
    for (TELVJ_ImcuRowDecoderFn fn :
         {TELVJ_RegionDecodeSingleiMcu, TELVJ_RegionDecompressOnepass, TELVJ_RegionDecodeSingleiMcuResize2to1,
          TELVJ_RegionDecodeSingleiMcuResize4to1, TELVJ_RegionDecodeSingleiMcuResize8to1,
          TELVJ_RegionDecodeSingleiMcuResizeMore16})
      ctx->got.regionFails += fn(s, s->mainController->rowLists[0]) == TELVJ_FAIL;
    // This form takes its kernels and scale numbers as arguments, so it does not fit the list
    // above. It adds the seventh refusal to the six from the loop.
    ctx->got.regionFails +=
        TELVJ_RegionDecodeSingleiMcuResizeNto1(s, s->mainController->rowLists[0], TELVJ_DecodeMcu_8to3,
                                               TELVJ_DecodeMcu_8to3, TELVJ_GetDctMethodIndexFirst,
                                               TELVJ_GetDctMethod8to3, 8, 3, 1, 3, -2, 0) == TELVJ_FAIL;
    // A window whose rows are all written needs no further row.
    s->windowRowsWritten = d->partialRows;
    // The four decoders share one signature, so one argument list serves them all. Each adds one
    // only if it answers TELVJ_AREA_DONE; a decoder that went on to decode a row would leave the
    // count short of 4.
    for (TELVJ_PartialRowDecoderFn fn :
         {TELVJ_PartialDecodeSingleiMcuResizeNto1, TELVJ_PartialDecompressOnepass,
          TELVJ_PartialDecodeSingleiMcuResizeMore16, TELVJ_PartialDecodeSingleiMcuResize8to1})
      ctx->got.windowDone += fn(s, s->mainController->rowLists[0], TELVJ_DecodeMcu_8to1, TELVJ_DecodeMcu_8to1Region,
                                TELVJ_GetDctMethodIndexFirst, TELVJ_GetDctMethod8to1, 8, 1, 1, 1, -2, 0) ==
                             TELVJ_AREA_DONE;
    TELVJ_DeleteDecoderInfo(s);
  } else {
    // A region state borrows its snapshots and tables from the map, so it needs the deletion that
    // leaves lent memory alone. The ordinary deletion above is for a state that owns what it
    // holds.
    TELVJ_RegionDeleteDecoderInfo(s);
  }
  // Both deletions release what the state holds but not the state block itself.
  ZAVROTELV_OsFree(s);
  return 1;
}

TEST(RegionRoads, SlotsHoldTheRegionAndWindowDecoders) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, 3, 3), "-quality 90 -sample 2x2");
  ASSERT_FALSE(jpg.empty());
  MapDecoder m(jpg, 7);
  ASSERT_NE(m.d, nullptr);
  // The map must be complete first: TELVJ_GetJpegRegionInfo gives no state while the kept state
  // has no snapshots.
  ASSERT_EQ(ZAVROTELV_ScanHuffmanInfo(m.d), 1);
  struct Case {
    int sample;
    TELVJ_ImcuRowDecoderFn row;  // not one-pass
  };
  const Case cases[] = {{1, TELVJ_RegionDecodeSingleiMcu},
                        {2, TELVJ_RegionDecodeSingleiMcuResize2to1},
                        {4, TELVJ_RegionDecodeSingleiMcuResize4to1},
                        {8, TELVJ_RegionDecodeSingleiMcuResize8to1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("sample " + std::to_string(c.sample));
    // Scaled sides round up, and the rectangle below must fit inside them with its offset of 8.
    // For a 180-row image at sample 8, h is (180 + 7) / 8 = 23, and the rectangle takes 23 / 2 =
    // 11 rows, 8 to 18.
    const int w = (kW + c.sample - 1) / c.sample, h = (kH + c.sample - 1) / c.sample;
    TELV_DecInfo* inst = ZAVROTELV_CreateRegionDecoderInstance(m.d, 8, 8, w / 2, h / 2, c.sample);
    ASSERT_NE(inst, nullptr);
    SlotCtx ctx{true, w, h, {}};
    EXPECT_EQ(TELVJ_WithFrameReader(inst, InspectState, &ctx), 1);
    // The instance points at the state m.d keeps. The borrowed pointer is cleared so that
    // destroying the instance cannot reach it.
    inst->jpegState = nullptr;
    ZAVROTELV_DestroyDecInfo(inst);
    ASSERT_TRUE(ctx.got.made);
    // Whether a state is one-pass follows from its geometry, not from the sample size alone, so
    // either outcome is accepted as long as both slots belong to the same kind.
    if (ctx.got.onePass == 1) {
      EXPECT_EQ(ctx.got.row, TELVJ_RegionDecompressOnepass);
      EXPECT_EQ(ctx.got.partial, TELVJ_PartialDecompressOnepass);
    } else {
      EXPECT_EQ(ctx.got.row, c.row);
      EXPECT_EQ(ctx.got.partial, TELVJ_PartialDecodeSingleiMcuResizeNto1);
    }
  }
  // The exported table by scale index.
  const TELVJ_ImcuRowDecoderFn table[7] = {
      TELVJ_RegionDecodeSingleiMcuResize2to1,   TELVJ_RegionDecodeSingleiMcuResize2to1,
      TELVJ_RegionDecodeSingleiMcuResize4to1,   TELVJ_RegionDecodeSingleiMcuResize8to1,
      TELVJ_RegionDecodeSingleiMcuResizeMore16, TELVJ_RegionDecodeSingleiMcuResizeMore16,
      TELVJ_RegionDecodeSingleiMcuResizeMore16};
  // Entry 0 repeats the 2to1 form, and entries 4 to 6 share one decoder. For example, a 320-wide
  // image decoded at 160 has scale index 1 and gets 2to1; at 10 it has index 5 and gets More16.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(pRegionDecodingResize[k], table[k]) << k;
}

TEST(RegionRoads, OrdinaryStatesAreRefusedByRegionFormsAndWindowsStopWhenWritten) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, 3, 3), "-quality 90 -sample 2x2");
  ASSERT_FALSE(jpg.empty());
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                            static_cast<int32_t>(jpg.size()), 7, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  // The window has to be set before the state is made: InspectState copies partialRows into
  // windowRowsWritten to make the window look finished.
  d->partial = 1;
  d->partialWidth = 64;
  d->partialRows = 16;
  SlotCtx ctx{false, kW / 2, kH / 2, {}};
  EXPECT_EQ(TELVJ_WithFrameReader(d, InspectState, &ctx), 1);
  ASSERT_TRUE(ctx.got.made);
  // Seven is the six forms of the loop plus the Nto1 call; the four below are the window decoders.
  EXPECT_EQ(ctx.got.regionFails, 7);
  EXPECT_EQ(ctx.got.windowDone, 4);
  ZAVROTELV_DestroyDecInfo(d);
  // Null states.
  EXPECT_EQ(TELVJ_RegionDecodeSingleiMcu(nullptr, nullptr), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_RegionDecodeSingleiMcu_resize(nullptr, nullptr, 0), TELVJ_FAIL);
  uint32_t rows = 0;
  EXPECT_EQ(TELVJ_ProcessDataRegion(nullptr, nullptr, &rows, 1), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_PartialDecompressOnepass(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 8, 1, 1, 1, -2, 0),
            TELVJ_FAIL);
}

// Every region call over a path and over memory gives the rectangle of the
// whole decode; the two-thread calls run threads for files too.
TEST(RegionRoads, PathAndMemoryRegionsOnOneAndTwoThreads) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, 3, 5), "-quality 90 -sample 2x2");
  ASSERT_FALSE(jpg.empty());
  const std::string path = WriteTemp(jpg, "path");
  ASSERT_FALSE(path.empty());
  for (int32_t f : {7, 2}) {
    MapDecoder mem(jpg, f);
    TELV_DecInfo* file = OverPath(path, f);
    ASSERT_NE(mem.d, nullptr);
    ASSERT_NE(file, nullptr);
    for (int sample : {1, 2}) {
      const Whole whole = DecodeWhole(jpg, f, sample);
      const Rect r = {0, 0, whole.w, whole.h};
      // The left edge is rounded down to an even column: 100 at sample 1 and 50 at sample 2. The
      // division binds tighter than the mask, so it is the scaled column that is rounded.
      const Rect tall = {100 / sample & ~1, 0, 300 / sample, whole.h};
      for (const Rect& rect : {r, tall}) {
        const Bytes want = pt::window_crop(whole.out, f, whole.w, whole.h, {rect.x, rect.y, rect.w, rect.h});
        // Both decoder infos are reused for every rectangle, sample size and call, so later
        // regions also show that earlier ones left the map usable.
        for (TELV_DecInfo* d : {mem.d, file}) {
          for (Call call : {kSingle, kInstance, kP, kP2}) {
            SCOPED_TRACE(std::string(d == file ? "path" : "memory") + " format " + std::to_string(f) + " sample " +
                         std::to_string(sample) + " call " + std::to_string(call) + " width " +
                         std::to_string(rect.w));
            // Read right before the call, so a higher count afterwards comes from this call. Only
            // kP is held to starting a thread; the other calls are checked by their pixels.
            const uint32_t before = TELV_OsThreadsStarted();
            const pt::WindowDecode got = DecodeRegionCall(d, call, f, whole, rect, sample);
            ASSERT_EQ(got.ok, 1) << got.error;
            EXPECT_TRUE(got.guards_ok);
            ASSERT_EQ(Diff(got.out, want), "");
            if (call == kP) {
              EXPECT_GT(TELV_OsThreadsStarted(), before);
            }
          }
        }
      }
    }
    // No scan was requested in this test, so a built map shows that the region calls made it
    // themselves.
    EXPECT_TRUE(file->regionMap && file->regionMap->built == 1);
    Destroy(file);
  }
  std::remove(path.c_str());
}

// A path that names another file by now gets no instance; the region is
// still decoded, through the file the decoder info holds open.
TEST(RegionRoads, ReplacedFileGetsNoInstance) {
  // The two files differ only in the seed of the picture. Size, quality and sampling are the same,
  // so the image dimensions cannot give the replacement away.
  const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, 3, 7), "-quality 85 -sample 2x2");
  const Bytes other = pt::cjpeg(pt::synthetic(kW, kH, 3, 8), "-quality 85 -sample 2x2");
  ASSERT_FALSE(jpg.empty());
  ASSERT_FALSE(other.empty());
  const std::string path = WriteTemp(jpg, "replaced");
  const std::string next = WriteTemp(other, "replacement");
  ASSERT_FALSE(path.empty());
  ASSERT_FALSE(next.empty());
  TELV_DecInfo* d = OverPath(path, 7);
  ASSERT_NE(d, nullptr);
  // Succeeds while the path still names the same file, so the refusal after the rename can only
  // come from the replacement.
  TELV_DecInfo* inst = ZAVROTELV_CreateRegionDecoderInstance(d, 0, 0, 64, 64, 1);
  ASSERT_NE(inst, nullptr);
  ASSERT_NE(inst->stream, nullptr);
  EXPECT_EQ(inst->stream->kind, TELV_STREAM_PATH);
  inst->jpegState = nullptr;
  ZAVROTELV_DestroyDecInfo(inst);
  // After the rename the path names the other image, while the file d holds open can still be
  // read. The name in next is gone with it, so only path is removed at the end.
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  EXPECT_EQ(ZAVROTELV_CreateRegionDecoderInstance(d, 0, 0, 64, 64, 1), nullptr);
  // The expected pixels come from the first image, so a region read from the replacement would
  // differ.
  const Whole whole = DecodeWhole(jpg, 7, 1);
  const Rect r = {32, 16, 200, 100};
  const pt::WindowDecode got = DecodeRegionCall(d, kP, 7, whole, r, 1);
  ASSERT_EQ(got.ok, 1) << got.error;
  EXPECT_EQ(Diff(got.out, pt::window_crop(whole.out, 7, whole.w, whole.h, {r.x, r.y, r.w, r.h})), "");
  Destroy(d);
  std::remove(path.c_str());
}

TEST(RegionRoads, PrescanCallsAndGreedyBody) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, 3, 3), "-quality 90 -sample 2x1");
  ASSERT_FALSE(jpg.empty());
  MapDecoder m(jpg, 7);
  ASSERT_NE(m.d, nullptr);
  // A refused scan must not use up the one chance to build the map: the valid request below still
  // has to succeed.
  EXPECT_EQ(TELVJ_ScanImage(m.d, nullptr, nullptr), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_ScanJPEG4Region(nullptr, nullptr, kW, kH), 0);
  ASSERT_EQ(TELVJ_ScanJPEG4Region(m.d, nullptr, kW, kH), 1);
  ASSERT_NE(m.d->jpegState, nullptr);
  EXPECT_EQ(m.d->jpegState->regionRole, 1);
  EXPECT_NE(m.d->jpegState->snapshots, nullptr);
  // A state is kept already.
  EXPECT_EQ(TELVJ_ScanJPEG4Region(m.d, nullptr, kW, kH), 0);
  EXPECT_EQ(decode_jpeg_greedy(nullptr), 0);
  // Without jobs the body returns at once.
  TELVJ_DecodeThreadArg arg;
  std::memset(&arg, 0, sizeof(arg));
  // Room for the 2x2 rectangle at four bytes a pixel, 16 bytes, all zero so that any write shows
  // in the comparison below.
  std::vector<uint8_t> out(16);
  set_parameter(&arg, m.d, out.data(), 0, 0, 2, 2, 1, 0);
  m.d->outputWidth = kW;
  m.d->outputHeight = kH;
  EXPECT_EQ(decode_jpeg_greedy(&arg), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(16));
}

// decodeSub decodes its band from the top of the stream and gives up on a
// later band the dispatcher passed without a mid point, or once the run
// failed, instead of waiting for ever.
TEST(RegionRoads, DecodeSubWalksItsBands) {
  const int W = 96, H = 64;
  const Bytes jpg = pt::cjpeg(pt::synthetic(W, H, 3, 4), "-quality 90 -sample 2x2");
  ASSERT_FALSE(jpg.empty());
  const pt::WindowDecode whole = pt::window_decode(jpg, 7, W, H, 0, 0, nullptr);
  ASSERT_EQ(whole.ok, 1);
  TELV_DecInfo* root = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(jpg.data()),
                                               static_cast<int32_t>(jpg.size()), 7, 0);
  ASSERT_NE(root, nullptr);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(root, &info);
  TELVJ_BandJob jobs[2];
  std::memset(jobs, 0, sizeof(jobs));
  // Two bands of 32 rows each, with no mid point. The second takes H - H / 2 rows, so the bands
  // would still cover an odd height.
  jobs[0] = {0, 0, W, H / 2, nullptr, 0};
  jobs[1] = {0, H / 2, W, H - H / 2, nullptr, 0};
  root->bandJobs = jobs;
  root->bandCount = 2;
  root->bandThreads = 1;
  root->sampleSize = 1;
  // No band is finished yet; decoding band 0 raises this to 0.
  root->bandHighWater = -1;
  root->nextBand = 2;  // both bands dispatched, no mid point left
  root->runResult = 1;
  // The fill value marks bytes nobody wrote, which is how the test sees that band 1 stayed
  // untouched.
  Bytes out(static_cast<size_t>(W) * H * 4, 0xA5);
  TELVJ_DecodeSubTask task;
  std::memset(&task, 0, sizeof(task));
  task.root = root;
  task.output = out.data();
  task.width = W;
  task.height = H;
  task.band = 0;
  // decodeSub returns 0 in each case here, so the outcome is read from bandHighWater and the
  // buffer instead.
  EXPECT_EQ(decodeSub(&task), 0);
  EXPECT_EQ(root->bandHighWater, 0);
  // 96 * 32 * 4 = 12288 bytes, exactly the output of band 0.
  const size_t half = static_cast<size_t>(W) * (H / 2) * 4;
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + half, whole.out.begin()));
  EXPECT_EQ(std::count(out.begin() + half, out.end(), 0xA5), static_cast<long>(out.size() - half));
  // Band 1 alone: not yet dispatched, but the run has failed.
  root->nextBand = 0;
  // With nextBand at 0, band 1 counts as not dispatched and no dispatcher is running to change
  // that. The failed run is what lets the worker return.
  root->runResult = 0;
  task.band = 1;
  EXPECT_EQ(decodeSub(&task), 0);
  EXPECT_EQ(root->bandHighWater, 0);
  EXPECT_EQ(std::count(out.begin() + half, out.end(), 0xA5), static_cast<long>(out.size() - half));
  EXPECT_EQ(decodeSub(nullptr), 0);
  // The jobs live on this function's stack and root only borrows them, so they are detached before
  // root is destroyed.
  root->bandJobs = nullptr;
  root->bandCount = 0;
  ZAVROTELV_DestroyDecInfo(root);
}

}  // namespace
