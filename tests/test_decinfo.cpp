// Decoder info: creation over every input kind, what destruction frees and
// leaves, options and mode, the default row check and its progress cadence,
// and the error-word rules. LeakSanitizer checks that nothing owned leaks;
// ASan that nothing is freed twice.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/decinfo_internal.h"
#include "jpegdec/jpegdec.h"
#include "pelm_decinfo.h"
#include "pelm_os.h"
#include "platform/os_internal.h"
#include "support/test_util.h"

namespace {

// Counts the process's open descriptors through /proc. The total also holds the "." and ".."
// entries and the descriptor opendir itself uses, so only the difference between two calls means
// anything.
int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// Blocks come from the library's own allocator because the destroy calls under test release them.
// The 0x5A fill makes the contents recognisable later and keeps a fresh block from passing for a
// zeroed one.
void* Block(size_t n) {
  void* p = ZAVROTELV_OsMalloc(n);
  std::memset(p, 0x5A, n);
  return p;
}

// A read position over borrowed bytes. The struct is the ctx of the three callbacks below, so it
// must outlive the stream that holds its address.
struct Cb {
  const uint8_t* data;
  int32_t size, pos;
};
int32_t CbRead(void* ctx, void* dst, int32_t count) {
  Cb* c = static_cast<Cb*>(ctx);
  // Gives the smaller of what is left and what was asked: at pos 4992 of 5000, a request for 16
  // yields 8, and at the end it yields 0.
  int32_t n = c->size - c->pos < count ? c->size - c->pos : count;
  std::memcpy(dst, c->data + c->pos, static_cast<size_t>(n));
  c->pos += n;
  return n;
}
int32_t CbSkip(void* ctx, void*, int32_t count) {
  Cb* c = static_cast<Cb*>(ctx);
  c->pos += count;
  return count;
}
int32_t CbReset(void* ctx, void*, int32_t) {
  static_cast<Cb*>(ctx)->pos = 0;
  return 0;
}

class DecInfoKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.resize(5000);
    // 31 is odd, so the pattern runs through all 256 byte values before repeating (7, 38, 69,
    // ...). A read from a wrong offset near the start therefore can't match by accident.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<uint8_t>(i * 31 + 7);
    path_ = pt::tmp_path("decinfo_src.bin");
    ASSERT_TRUE(pt::write_file(path_, data_));
  }
  // Checks the state right after creation, then reads 16 bytes, so the stream has moved on when
  // this returns. A failed ASSERT leaves only this helper; the calling test carries on.
  void ExpectFresh(TELV_DecInfo* d, int32_t kind, TELV_ColorFormat fmt, uint32_t opts) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(gZAVROTELV_Error, 0);
    ASSERT_NE(d->stream, nullptr);
    EXPECT_EQ(d->stream->kind, kind);
    // Path and FILE sources pass a size of 0, yet 5000 is expected here too: for them the size has
    // to come from the file itself.
    EXPECT_EQ(d->stream->size, 5000);
    EXPECT_EQ(d->outputFormat, fmt);
    EXPECT_EQ(d->options, opts);
    EXPECT_EQ(d->optionsCopy, opts);
    EXPECT_EQ(d->rowCheck, static_cast<TELV_RowCheckFn>(ZAVROTELV_CheckFn));
    EXPECT_EQ(d->runResult, -1);
    EXPECT_EQ(d->parent, nullptr);
    EXPECT_EQ(d->childCount, 0);
    EXPECT_EQ(d->jpegState, nullptr);
    EXPECT_EQ(d->decodeMode, 0);
    EXPECT_EQ(d->imageType, TELV_IMAGE_UNKNOWN);
    // The stream reads the input from its start.
    uint8_t buf[16];
    EXPECT_EQ(ZAVROTELV_Read_IO(d->stream, buf, 16), 16);
    EXPECT_EQ(std::memcmp(buf, data_.data(), 16), 0);
  }
  pt::Bytes data_;
  std::string path_;
};

TEST_F(DecInfoKinds, PathStreamIsClosedOnDestroy) {
  int fds = OpenFdCount();
  // A stale code is planted first, so the zero that ExpectFresh demands shows that a successful
  // creation clears the error word.
  gZAVROTELV_Error = 9;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path_.c_str()), 0,
                                            TELV_COLOR_RGBA8888, 0x1004);
  ExpectFresh(d, TELV_STREAM_PATH, TELV_COLOR_RGBA8888, 0x1004);
  EXPECT_EQ(OpenFdCount(), fds + 1);
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
  EXPECT_EQ(OpenFdCount(), fds);
}

TEST_F(DecInfoKinds, CallerMemoryStaysTheCallers) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data_.data(), 5000, TELV_COLOR_RGB888, 0);
  ExpectFresh(d, TELV_STREAM_MEMORY, TELV_COLOR_RGB888, 0);
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
  data_[0] ^= 1;  // still ours; ASan would object to a freed vector block
}

TEST_F(DecInfoKinds, CallerFileStaysOpen) {
  FILE* f = fopen(path_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_FILE, f, 0, TELV_COLOR_BGRA8888, 0x700);
  ExpectFresh(d, TELV_STREAM_FILE, TELV_COLOR_BGRA8888, 0x700);
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
  // Seeking and reading succeed only if destruction left the handle open. Byte 100 of the pattern
  // is 3107 mod 256, which is 35.
  ASSERT_EQ(fseek(f, 100, SEEK_SET), 0);
  uint8_t b = 0;
  EXPECT_EQ(fread(&b, 1, 1, f), 1u);
  EXPECT_EQ(b, data_[100]);
  fclose(f);
}

TEST_F(DecInfoKinds, HandedOverMemoryIsFreedWithIt) {
  void* mem = ZAVROTELV_OsMalloc(5000);
  std::memcpy(mem, data_.data(), 5000);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_OWNED_MEMORY, mem, 5000, TELV_COLOR_I420, 0);
  ExpectFresh(d, TELV_STREAM_OWNED_MEMORY, TELV_COLOR_I420, 0);
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);  // LeakSanitizer checks mem went

  // Also when a region map is hung: nothing else is left to free it.
  mem = ZAVROTELV_OsMalloc(5000);
  std::memcpy(mem, data_.data(), 5000);
  d = ZAVROTELV_CreateDecInfo(TELV_STREAM_OWNED_MEMORY, mem, 5000, TELV_COLOR_I420, 0x10000);
  ASSERT_NE(d, nullptr);
  d->regionMap = static_cast<TELVJ_RegionMap*>(Block(16));
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
}

TEST_F(DecInfoKinds, CallbackStream) {
  // The context lives on this stack frame, and the stream keeps its address as its buffer, so the
  // decoder has to be destroyed before the test returns.
  Cb cb = {data_.data(), 5000, 0};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&cb, 5000, CbRead, CbSkip, CbReset,
                                                      TELV_COLOR_GRAY8, 0x10000);
  ExpectFresh(d, TELV_STREAM_CALLBACK, TELV_COLOR_GRAY8, 0x10000);
  EXPECT_EQ(d->stream->buffer, &cb);
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
}

// Each row makes creation return null and pins the code left behind. The callback kind is refused
// here because this entry takes no callbacks; such streams are made with
// ZAVROTELV_CreateDecInfoWithStream. A directory counts as a file that can't be opened.
TEST(DecInfoCreate, FailuresLeaveTheStreamLayersCode) {
  uint8_t byte = 0;
  const std::string missing = pt::tmp_path("decinfo_missing.bin");
  const std::string dir = pt::tmp_dir();
  struct Case { int32_t kind; void* source; int32_t size; int32_t error; };
  const Case cases[] = {
      {TELV_STREAM_PATH, const_cast<char*>(missing.c_str()), 0, TELV_ERR_FILE_OPEN},
      {TELV_STREAM_PATH, const_cast<char*>(dir.c_str()), 0, TELV_ERR_FILE_OPEN},
      {TELV_STREAM_FILE, nullptr, 0, TELV_ERR_FILE_OPEN},
      {TELV_STREAM_MEMORY, &byte, 0, TELV_ERR_EMPTY_INPUT},
      {TELV_STREAM_CALLBACK, &byte, 1, TELV_ERR_UNSUPPORTED_INPUT},
      {3, &byte, 1, TELV_ERR_UNSUPPORTED_INPUT},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the code compared below was set by this call and not left from the
    // row before.
    gZAVROTELV_Error = 0;
    EXPECT_EQ(ZAVROTELV_CreateDecInfo(c.kind, c.source, c.size, TELV_COLOR_RGB888, 0), nullptr);
    EXPECT_EQ(gZAVROTELV_Error, c.error) << c.kind;
  }
}

TEST(DecInfoDestroy, KeepsTheErrorWordOfTheFailingCall) {
  uint8_t data[32] = {1};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 32, TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;  // as a failed parse leaves it
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
  EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_UNSUPPORTED_IMAGE);
  // Cleared again so that the code for a null argument is seen to be set by the destroy call
  // itself. Destroying a real decoder, by contrast, leaves the word alone.
  gZAVROTELV_Error = 0;
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(nullptr), 0);
  EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
}

// Hangs a heap block on each owning field, with the counts that tell destruction how far to walk.
// The only assertion is the return value: a block that is missed shows up as a leak when the
// program ends.
TEST(DecInfoDestroy, FreesEverythingItOwns) {
  uint8_t data[32] = {1};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 32, TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  d->auxRecord = static_cast<TELV_AuxRecord*>(Block(sizeof(TELV_AuxRecord)));
  // The record is filled with 0x5A, so this pointer must be set before destruction, which would
  // otherwise free a filler address.
  d->auxRecord->block = Block(100);
  d->progress = static_cast<TELV_ProgressCallback*>(Block(sizeof(TELV_ProgressCallback)));
  d->regionMap = static_cast<TELVJ_RegionMap*>(Block(64));
  d->regionJobs = static_cast<TELVJ_RegionJob*>(Block(64));
  d->ownedBlock = Block(10);
  d->midPointsWanted = 3;
  for (int i = 0; i < 3; ++i) d->midPoints[i] = static_cast<TELVJ_MidPoint*>(Block(40));
  d->appSegments[1].segmentCount = 2;
  d->appSegments[1].segments[0].data = static_cast<uint8_t*>(Block(20));
  d->appSegments[1].segments[1].data = static_cast<uint8_t*>(Block(30));
  d->appSegments[15].segmentCount = 1;
  d->appSegments[15].segments[0].data = static_cast<uint8_t*>(Block(5));
  // This count covers the inner blocks of componentSampling, which have to be freed before the
  // array that points to them. stripCount does the same for stripBuffers.
  d->componentCount = 3;
  d->componentSampling = static_cast<uint8_t**>(Block(3 * sizeof(uint8_t*)));
  for (int i = 0; i < 3; ++i) d->componentSampling[i] = static_cast<uint8_t*>(Block(3));
  d->stripCount = 4;
  d->stripBuffers = static_cast<uint8_t**>(Block(4 * sizeof(uint8_t*)));
  for (int i = 0; i < 4; ++i) d->stripBuffers[i] = static_cast<uint8_t*>(Block(50));
  d->stripSizes = static_cast<int32_t*>(Block(16));
  d->rgbBuffer = static_cast<uint8_t*>(Block(90));
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
}

TEST(DecInfoDestroy, CountsFromTheRecordAreBounded) {
  uint8_t data[32] = {1};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 32, TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  // More mid points wanted than the array holds: only the array is freed.
  d->midPointsWanted = 99;
  for (int i = 0; i < 5; ++i) d->midPoints[i] = static_cast<TELVJ_MidPoint*>(Block(8));
  d->appSegments[3].segmentCount = 100000;  // bounded by the 255 entries
  // Index 254 is the last of the 255 entries. A walk that stops short of it leaks this block, and
  // one that trusts the count of 100000 runs out of the table.
  d->appSegments[3].segments[254].data = static_cast<uint8_t*>(Block(4));
  d->stripCount = 7;                        // no array hung: nothing to walk
  d->stripBuffers = nullptr;
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
}

// Three decoders share one input block. The children go first, because they borrow from the root,
// and each may release only what is its own; the root then frees the shared blocks a single time.
TEST(DecInfoDestroy, ChildUnlinksAndLeavesTheRootsBlocks) {
  uint8_t* mem = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(64));
  std::memset(mem, 3, 64);
  TELV_DecInfo* root = ZAVROTELV_CreateDecInfo(TELV_STREAM_OWNED_MEMORY, mem, 64, TELV_COLOR_RGB888, 0);
  ASSERT_NE(root, nullptr);
  root->stripCount = 2;
  root->stripBuffers = static_cast<uint8_t**>(Block(2 * sizeof(uint8_t*)));
  root->stripBuffers[0] = static_cast<uint8_t*>(Block(8));
  root->stripBuffers[1] = static_cast<uint8_t*>(Block(8));
  root->stripSizes = static_cast<int32_t*>(Block(8));
  root->rgbBuffer = static_cast<uint8_t*>(Block(8));

  // A band child over the same handed-over memory, sharing the re-encode
  // blocks the way the parallel entry copies them.
  TELV_DecInfo* child = ZAVROTELV_CreateDecInfo(TELV_STREAM_OWNED_MEMORY, mem, 64, TELV_COLOR_RGB888, 0);
  ASSERT_NE(child, nullptr);
  // The link is what marks the child as a borrower. Its stream was created as owned memory, so
  // without a parent its destruction would free mem under the root.
  child->parent = root;
  child->childIndex = 5;
  // The link runs both ways: childIndex names the slot in the parent's table that the child's
  // destruction has to clear.
  root->children[5] = child;
  root->childCount = 1;
  child->stripCount = root->stripCount;
  child->stripBuffers = root->stripBuffers;
  child->stripSizes = root->stripSizes;
  child->rgbBuffer = root->rgbBuffer;
  // A second child handed the root's stream object itself.
  TELV_DecInfo* child2 = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, mem, 64, TELV_COLOR_RGB888, 0);
  ASSERT_NE(child2, nullptr);
  // The child's own stream is closed before its pointer is overwritten, or it would leak. It was
  // opened over caller memory, so closing it leaves mem alone.
  ZAVROTELV_Close_IO(child2->stream);
  child2->stream = root->stream;
  child2->parent = root;
  child2->childIndex = 6;
  root->children[6] = child2;

  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(child), 1);
  EXPECT_EQ(root->children[5], nullptr);
  // Only the destroyed child's slot is cleared; its sibling in slot 6 stays linked.
  EXPECT_EQ(root->children[6], child2);
  EXPECT_EQ(mem[10], 3);                     // the shared input is still there
  EXPECT_EQ(root->stripBuffers[1][0], 0x5A); // and the root's strip buffers
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(child2), 1);
  EXPECT_EQ(root->children[6], nullptr);
  // The second child held the root's stream object itself, so its destruction must neither close
  // that stream nor clear the root's pointer to it.
  ASSERT_NE(root->stream, nullptr);
  EXPECT_EQ(root->stream->buffer, mem);
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(root), 1);  // frees mem and the strips once
}

TEST(DecInfoDestroy, OddLinksDoNotWriteOutsideTheParent) {
  uint8_t data[8] = {0};
  TELV_DecInfo* root = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 8, TELV_COLOR_RGB888, 0);
  TELV_DecInfo* child = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 8, TELV_COLOR_RGB888, 0);
  ASSERT_TRUE(root && child);
  // A made-up address that is only compared, never followed. It stands for a different child that
  // already holds slot 3.
  TELV_DecInfo* other = reinterpret_cast<TELV_DecInfo*>(0x1);
  root->children[3] = other;
  child->parent = root;
  child->childIndex = 300;  // outside the table
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(child), 1);
  child = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 8, TELV_COLOR_RGB888, 0);
  child->parent = root;
  // The slot is cleared only if it holds the child being destroyed. Here it holds another pointer,
  // which must survive.
  child->childIndex = 3;    // slot held by someone else
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(child), 1);
  EXPECT_EQ(root->children[3], other);
  // The made-up address is taken out before the root is destroyed, so nothing can follow it from
  // the table.
  root->children[3] = nullptr;
  // A root pointing at itself (during a pool decode) is still a root.
  root->parent = root;
  // This block tells the cases apart: were a self-linked root taken for a child, its buffer would
  // be left to its parent and leak.
  root->rgbBuffer = static_cast<uint8_t*>(Block(8));
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(root), 1);
}

// Memory passed as TELV_STREAM_MEMORY is left alone by ZAVROTELV_DestroyDecInfo, so this separate
// call is how a caller has it freed. It returns 1 only when it freed something. The buffer must
// come from the library's allocator, hence Block and not a stack array.
TEST(DecInfoInputBuffer, FreesACallersHeapBufferOnce) {
  uint8_t* mem = static_cast<uint8_t*>(Block(40));
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, mem, 40, TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZAVROTELV_DestroyInputBuffer(d), 1);
  // The pointer is cleared after the free. That makes a second call return 0, makes reads come
  // back empty and lets the decoder still be destroyed normally.
  EXPECT_EQ(d->stream->buffer, nullptr);
  EXPECT_EQ(ZAVROTELV_DestroyInputBuffer(d), 0);
  uint8_t b;
  EXPECT_EQ(ZAVROTELV_Read_IO(d->stream, &b, 1), 0);  // nothing left to read
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
  EXPECT_EQ(ZAVROTELV_DestroyInputBuffer(nullptr), 0);

  void* owned = Block(40);
  d = ZAVROTELV_CreateDecInfo(TELV_STREAM_OWNED_MEMORY, owned, 40, TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZAVROTELV_DestroyInputBuffer(d), 0);  // handed over: not this call's
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
}

TEST(DecInfoSettings, OptionsAndMode) {
  uint8_t data[8] = {0};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 8, TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZAVROTELV_SetDecOption(d, 0x21008), 1);
  EXPECT_EQ(d->options, 0x21008u);
  EXPECT_EQ(d->optionsCopy, 0x21008u);
  struct Case { int32_t mode, stored; };
  // Modes are clamped to 0..4 and not refused: -5 is stored as 0 and 9 as 4, and the call still
  // returns 1. The two INT32 limits check that the clamp holds at the extremes.
  const Case cases[] = {{-5, 0}, {0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 4}, {9, 4}, {INT32_MIN, 0}, {INT32_MAX, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZAVROTELV_SetDecMode(d, c.mode), 1);
    EXPECT_EQ(d->decodeMode, c.stored) << c.mode;
  }
  EXPECT_EQ(ZAVROTELV_SetDecOption(nullptr, 1), 0);
  EXPECT_EQ(ZAVROTELV_SetDecMode(nullptr, 1), 0);
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
}

// The return value tells whether there was a decoder, not whether a state was freed: 1 with or
// without one, 0 for null. Unlike ZAVROTELV_DestroyDecInfo, a null argument doesn't touch the
// error word.
TEST(DecInfoJpegState, DestroyJpegInfoFreesAKeptStateAndKeepsTheErrorWord) {
  gZAVROTELV_Error = 42;
  EXPECT_EQ(ZAVROTELV_DestroyJpegInfo(nullptr), 0);
  EXPECT_EQ(gZAVROTELV_Error, 42);
  uint8_t data[8] = {0};
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 8, TELV_COLOR_RGB888, 0x10000);
  ASSERT_NE(d, nullptr);
  // Set a second time because the successful creation above cleared it.
  gZAVROTELV_Error = 42;
  EXPECT_EQ(ZAVROTELV_DestroyJpegInfo(d), 1);  // nothing kept
  d->jpegState = static_cast<TELVJ_DecoderInfo*>(ZAVROTELV_OsMalloc(sizeof(TELVJ_DecoderInfo)));
  // Zeroed so that the state holds no stray pointers for its destruction to follow.
  std::memset(d->jpegState, 0, sizeof(TELVJ_DecoderInfo));
  EXPECT_EQ(ZAVROTELV_DestroyJpegInfo(d), 1);
  EXPECT_EQ(d->jpegState, nullptr);
  EXPECT_EQ(ZAVROTELV_DestroyJpegInfo(d), 1);
  EXPECT_EQ(gZAVROTELV_Error, 42);
  EXPECT_EQ(ZAVROTELV_DestroyDecInfo(d), 1);
}

// ---- row checks ----

struct Progress {
  std::vector<uint32_t> percents;
  std::vector<int> atCheck;
  int check = 0;
  int32_t answer = 1;
};

int32_t OnProgress(void* user, uint32_t percent) {
  Progress* p = static_cast<Progress*>(user);
  p->percents.push_back(percent);
  p->atCheck.push_back(p->check);
  return p->answer;
}

class RowCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The progress counter isn't held in the decoder, so it outlives each test. Without this
    // reset, the check on which the first callback comes would depend on the tests run before.
    TELV_ResetProgressCounterForTest();
    TELV_OsSetStatusForTest(0);
    d_ = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data_, 8, TELV_COLOR_RGB888, 0);
    ASSERT_NE(d_, nullptr);
    // The divisor for the percentages in these tests: row 150 of 300 is 50.
    d_->outputHeight = 300;
  }
  void TearDown() override {
    // The status is also shared between tests; a negative one left behind would stop the row
    // checks of whatever runs next.
    TELV_OsSetStatusForTest(0);
    ZAVROTELV_DestroyDecInfo(d_);
  }
  // The record belongs to the decoder once hung and is freed with it, so it comes from the
  // library's allocator. Both fields must be set, as that memory starts undefined. The Progress is
  // only borrowed, and is already gone when TearDown runs.
  void Hang(Progress* p) {
    d_->progress = static_cast<TELV_ProgressCallback*>(ZAVROTELV_OsMalloc(sizeof(TELV_ProgressCallback)));
    d_->progress->user = p;
    d_->progress->callback = OnProgress;
  }
  int32_t Check(Progress* p, int32_t row) {
    // Counted before the call, so the callback records the number of the check it runs in,
    // starting at 1.
    ++p->check;
    return d_->rowCheck(d_, row, 16, 2);  // extra words are ignored
  }
  uint8_t data_[8] = {0};
  TELV_DecInfo* d_ = nullptr;
};

// The counter climbs from 0, calls back on reaching 4 and then restarts at 1, not 0. That gives a
// first gap of four checks and later gaps of three.
TEST_F(RowCheck, CallbackOnTheFourthCheckThenEveryThird) {
  Progress p;
  Hang(&p);
  // The rows are chosen to leave a fraction: check 4 is row 101, or 33.67 percent. Rounding to
  // nearest would give 34, 59 and 84 in place of the values expected below.
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(Check(&p, i * 25 + 1), 1);
  EXPECT_EQ(p.atCheck, (std::vector<int>{4, 7, 10}));
  // row * 100 / outputHeight, rounded down: 101*100/300, 176*100/300, 251*100/300.
  EXPECT_EQ(p.percents, (std::vector<uint32_t>{33, 58, 83}));
}

TEST_F(RowCheck, StopAndAskAgainAtOnce) {
  Progress p;
  Hang(&p);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Check(&p, 10), 1);
  p.answer = 0;
  EXPECT_EQ(Check(&p, 150), 0);
  EXPECT_EQ(Check(&p, 150), 0);  // the counter stayed: called again at once
  p.answer = 1;
  EXPECT_EQ(Check(&p, 300), 1);
  EXPECT_EQ(p.atCheck, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(p.percents, (std::vector<uint32_t>{50, 50, 100}));
  // Check 6 was answered with 1, which put the counter back to 1, so the normal cadence resumes
  // and the next callback comes at check 9.
  for (int i = 0; i < 3; ++i) Check(&p, 0);
  EXPECT_EQ(p.atCheck.back(), 9);
}

// With no progress record, a check returns 1 and counts nothing. Had the first five been counted,
// the callback would come before the fourth check after hanging the record.
TEST_F(RowCheck, WithoutARecordTheCounterStays) {
  Progress p;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Check(&p, i), 1);
  Hang(&p);
  p.check = 0;
  for (int i = 0; i < 4; ++i) Check(&p, 30);
  EXPECT_EQ(p.atCheck, (std::vector<int>{4}));
}

TEST_F(RowCheck, NullCallbackIsCountedButNotCalled) {
  Progress p;
  Hang(&p);
  d_->progress->callback = nullptr;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Check(&p, 1), 1);
  d_->progress->callback = OnProgress;
  // The 4th check reset the counter to 1: next call comes three checks later.
  for (int i = 0; i < 3; ++i) Check(&p, 1);
  EXPECT_EQ(p.atCheck, (std::vector<int>{7}));
}

TEST_F(RowCheck, PercentOfTallOutputsAndOfNoHeight) {
  Progress p;
  Hang(&p);
  d_->outputHeight = 60000000;
  // The product is 5000000000, above the 32-bit limit of 4294967296. Cut to 32 bits it would give
  // 11 percent; the true value is 83.
  for (int i = 0; i < 4; ++i) Check(&p, 50000000);  // row * 100 overflows 32 bits
  // With no height to divide by, the callback still comes on its usual turn and reports 0 percent.
  d_->outputHeight = 0;
  for (int i = 0; i < 3; ++i) Check(&p, 5);
  EXPECT_EQ(p.percents, (std::vector<uint32_t>{83, 0}));
}

// A negative status makes the check return 0 before the counter or the callback is reached. A
// positive one is a pause in microseconds, after which the check goes on as usual.
TEST_F(RowCheck, StatusStopsOrPauses) {
  Progress p;
  Hang(&p);
  TELV_OsSetStatusForTest(-1);
  // Six checks are more than the four a callback needs, so the empty list shows that a stopped
  // check never gets that far.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Check(&p, 1), 0);
  EXPECT_TRUE(p.percents.empty());
  TELV_OsSetStatusForTest(4000);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Check(&p, 1), 1);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(us, 4000);
  TELV_OsSetStatusForTest(0);
  // The stopped checks did not advance the counter: this is the 2nd counted.
  p.check = 1;
  for (int i = 0; i < 3; ++i) Check(&p, 1);
  EXPECT_EQ(p.atCheck, (std::vector<int>{4}));
}

// The zoom check returns 1 even under a status that stops the normal one, and never calls back,
// although eight checks would be enough for two callbacks at the usual cadence.
TEST_F(RowCheck, ZoomCheckAlwaysGoesOn) {
  Progress p;
  Hang(&p);
  TELV_OsSetStatusForTest(-1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ZAVROTELV_ZoomCheckFn(d_, i), 1);
  EXPECT_TRUE(p.percents.empty());
  EXPECT_EQ(ZAVROTELV_CheckFn(nullptr, 0), 0);
}

}  // namespace
