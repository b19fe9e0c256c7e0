// Input streams and the buffered reader: every stream kind against fread /
// fseek over the same file, the seek and read rules, and both reader regimes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/reader.h"
#include "pelm_os.h"
#include "pelm_stream.h"
#include "support/test_util.h"

namespace {

// Caller source for kind-4 streams: a byte vector read in random short
// pieces, with call counts for the seek rules.
struct CbSource {
  // Not owned: the bytes must outlive the source and the stream that reads it.
  const uint8_t* data = nullptr;
  int32_t size = 0;
  // The source's own position, kept apart from the position in the stream record, so tests can
  // check that the two agree.
  int32_t pos = 0;
  // The fixed seed gives the same series of short reads in each run.
  pt::Rng rng{7};
  bool shortReads = true;
  int32_t maxRead = 0;        // 0: no cap
  // Lets a callback report more than it did: with 500 here, a read that copies 16 bytes returns
  // 516.
  int32_t readOverclaim = 0;  // added to every read result
  int32_t skipOverclaim = 0;  // added to every skip result
  bool readFails = false;
  int resets = 0, skips = 0, reads = 0;
  std::vector<int32_t> skipArgs;
};

// Applies its limits in order: the bytes left, the maxRead cap, then a random cut. At the end of
// the data n is 0, which callers take as end of input.
int32_t CbRead(void* ctx, void* dst, int32_t count) {
  CbSource* s = static_cast<CbSource*>(ctx);
  ++s->reads;
  if (s->readFails) return -1;
  int32_t left = s->size - s->pos;
  int32_t n = count < left ? count : left;
  if (s->maxRead > 0 && n > s->maxRead) n = s->maxRead;
  // The added 1 keeps a shortened read from returning 0 while data remains, since a reading loop
  // would stop there.
  if (s->shortReads && n > 1) n = 1 + static_cast<int32_t>(s->rng.below(static_cast<uint32_t>(n)));
  // A negative count would turn into a huge size_t in memcpy.
  if (n < 0) n = 0;
  std::memcpy(dst, s->data + s->pos, static_cast<size_t>(n));
  s->pos += n;
  return n + s->readOverclaim;
}

// Moves relative to the current position, stops at both ends of the data and returns the distance
// really moved, negative when going back. At position 190 of 200, a count of 50 moves and returns
// 10.
int32_t CbSkip(void* ctx, void*, int32_t count) {
  CbSource* s = static_cast<CbSource*>(ctx);
  ++s->skips;
  // The count is recorded before clamping, so tests see exactly what the stream asked for.
  s->skipArgs.push_back(count);
  // The sum is 64-bit because position plus count may not fit in an int32_t.
  int64_t p = static_cast<int64_t>(s->pos) + count;
  if (p < 0) p = 0;
  if (p > s->size) p = s->size;
  int32_t moved = static_cast<int32_t>(p) - s->pos;
  s->pos = static_cast<int32_t>(p);
  return moved + s->skipOverclaim;
}

int32_t CbReset(void* ctx, void*, int32_t) {
  CbSource* s = static_cast<CbSource*>(ctx);
  ++s->resets;
  s->pos = 0;
  return 0;
}

pt::Bytes RandomBytes(size_t n, uint64_t seed) {
  pt::Rng rng(seed);
  pt::Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng.next());
  return b;
}

// Opens the same content as every stream kind.
struct AnyStream {
  int32_t kind = 0;
  TELV_IoStream* s = nullptr;
  FILE* callerFile = nullptr;
  void* owned = nullptr;
  CbSource cb;
  // The stream goes first, while the file or memory behind it still exists. Closing a stream
  // leaves a caller's file open, so fclose is needed here, and the allocated copy is released
  // last.
  ~AnyStream() {
    if (s) ZAVROTELV_Close_IO(s);
    if (callerFile) fclose(callerFile);
    ZAVROTELV_OsFree(owned);
  }
};

// Memory and callback streams read data in place, so data must outlive the result; path and file
// streams need the same bytes stored at path. The callback stream keeps the address of the cb
// member, so the object lives on the heap, where returning it does not move it.
std::unique_ptr<AnyStream> OpenAs(int32_t kind, const std::string& path, pt::Bytes& data) {
  auto a = std::make_unique<AnyStream>();
  a->kind = kind;
  int32_t size = static_cast<int32_t>(data.size());
  switch (kind) {
    case TELV_STREAM_PATH:
      // Size 0 for a path or file asks the open call to measure the length itself.
      a->s = ZAVROTELV_Open_IO(kind, const_cast<char*>(path.c_str()), 0);
      break;
    case TELV_STREAM_MEMORY:
      a->s = ZAVROTELV_Open_IO(kind, data.data(), size);
      break;
    case TELV_STREAM_FILE:
      a->callerFile = fopen(path.c_str(), "rb");
      a->s = ZAVROTELV_Open_IO(kind, a->callerFile, 0);
      break;
    case TELV_STREAM_OWNED_MEMORY:
      a->owned = ZAVROTELV_OsMalloc(data.size());
      std::memcpy(a->owned, data.data(), data.size());
      a->s = ZAVROTELV_Open_IO(kind, a->owned, size);
      break;
    case TELV_STREAM_CALLBACK:
      a->cb.data = data.data();
      a->cb.size = size;
      a->s = ZAVROTELV_Open_Stream(&a->cb, CbRead, CbSkip, CbReset, size);
      break;
  }
  return a;
}

const int32_t kKinds[] = {TELV_STREAM_PATH, TELV_STREAM_MEMORY, TELV_STREAM_FILE,
                          TELV_STREAM_CALLBACK, TELV_STREAM_OWNED_MEMORY};

class StreamKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real photograph bytes when the corpus is there, random ones otherwise.
    if (!pt::read_file(pt::corpus_path("kodak/kodim05.png"), &data_) || data_.size() < 70000)
      data_ = RandomBytes(300001, 11);
    // The same bytes go to disk and stay in data_, so each stream kind can be compared with
    // either. The minimum of 70000 bytes spans more than four chunks of 16384, which forces
    // refills.
    path_ = pt::tmp_path("stream_src.bin");
    ASSERT_TRUE(pt::write_file(path_, data_));
  }
  pt::Bytes data_;
  std::string path_;
};

// Reads n bytes, calling again after short reads as any reader does.
int32_t ReadFully(TELV_IoStream* s, uint8_t* dst, int32_t n) {
  // Stops on 0 or a negative result without adding it, so a total below n means that the input
  // ended or failed.
  int32_t total = 0;
  while (total < n) {
    int32_t got = ZAVROTELV_Read_IO(s, dst + total, n - total);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

TEST_F(StreamKinds, RandomScriptMatchesFreadAndFseek) {
  const int32_t size = static_cast<int32_t>(data_.size());
  for (int32_t kind : kKinds) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    auto a = OpenAs(kind, path_, data_);
    ASSERT_NE(a->s, nullptr);
    EXPECT_EQ(a->s->size, size);
    EXPECT_EQ(a->s->chunkSize, 16384);
    FILE* ref = fopen(path_.c_str(), "rb");
    ASSERT_NE(ref, nullptr);
    // Seeded anew for each kind, so all five run the same script of reads and seeks.
    pt::Rng rng(1234);
    std::vector<uint8_t> got(70000), want(70000);
    for (int step = 0; step < 400; ++step) {
      // Values 0 and 1 are reads, of up to 63 and 39999 bytes, both within the 70000-byte buffers.
      // Values 2 to 4 become whence 0 to 2, that is SEEK_SET, SEEK_CUR and SEEK_END.
      uint32_t op = rng.below(5);
      if (op <= 1) {
        int32_t n = static_cast<int32_t>(rng.below(op == 0 ? 64 : 40000));
        int32_t g = ReadFully(a->s, got.data(), n);
        int32_t w = static_cast<int32_t>(fread(want.data(), 1, static_cast<size_t>(n), ref));
        ASSERT_EQ(g, w) << "step " << step;
        ASSERT_EQ(std::memcmp(got.data(), want.data(), static_cast<size_t>(g)), 0) << "step " << step;
        ASSERT_EQ(a->s->position, static_cast<int32_t>(ftell(ref)));
      } else {
        int32_t whence = static_cast<int32_t>(op - 2);
        long cur = ftell(ref);
        // Targets inside the input: there every kind agrees with fseek.
        int32_t target = static_cast<int32_t>(rng.below(static_cast<uint32_t>(size) + 1));
        // Expresses one target in the terms of each whence. With size 100, current position 30 and
        // target 50, the offset is 50 from the start, 20 from the current position and -50 from
        // the end.
        int32_t offset = whence == 0 ? target : whence == 1 ? target - static_cast<int32_t>(cur) : target - size;
        int32_t r = ZAVROTELV_Seek_IO(a->s, offset, whence);
        ASSERT_EQ(fseek(ref, offset, whence), 0);
        ASSERT_EQ(r, static_cast<int32_t>(ftell(ref))) << "step " << step << " whence " << whence;
        ASSERT_EQ(a->s->position, r);
      }
    }
    fclose(ref);
  }
}

TEST(StreamMemory, ReadAndSeekRules) {
  pt::Bytes data = RandomBytes(100, 3);
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, data.data(), 100);
  ASSERT_NE(s, nullptr);
  uint8_t buf[200];
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 90, 0), 90);
  // Ten bytes remain after position 90, so a request for 20 is cut to 10; the next read returns 0
  // and leaves the position alone.
  EXPECT_EQ(ZAVROTELV_Read_IO(s, buf, 20), 10);
  EXPECT_EQ(std::memcmp(buf, data.data() + 90, 10), 0);
  EXPECT_EQ(s->position, 100);
  EXPECT_EQ(ZAVROTELV_Read_IO(s, buf, 20), 0);
  EXPECT_EQ(s->position, 100);

  struct Case { int32_t from, offset, whence, result, position; };
  const Case cases[] = {
      {0, 150, 0, 100, 100},   // beyond the end stops at the end
      {40, -10, 0, -1, 40},    // negative from the start: nothing moves
      {0, -30, 2, 70, 70},
      {20, 5, 2, -1, 20},      // positive from the end
      {20, 0, 2, 100, 100},
      {20, -100, 2, 0, 0},
      {20, -101, 2, -1, 20},   // before the start from the end
      {50, -200, 1, -1, 50},   // before the start from the current position
      {50, -50, 1, 0, 0},
      {95, 10, 1, 100, 100},
      {30, 0x7FFFFFFF, 1, 100, 100},  // no wrap of position + offset
      {30, 12, 7, 30, 30},     // unknown whence leaves the position
  };
  for (const Case& c : cases) {
    // Writing the position directly is enough for a memory stream, which has no file offset to
    // keep in step. Result and position are checked separately because a refused seek returns -1
    // while the position stays put.
    s->position = c.from;
    EXPECT_EQ(ZAVROTELV_Seek_IO(s, c.offset, c.whence), c.result)
        << c.from << " " << c.offset << " " << c.whence;
    EXPECT_EQ(s->position, c.position) << c.from << " " << c.offset << " " << c.whence;
  }

  // Read_IO2 points into the input instead of copying.
  s->position = 95;
  uint8_t* p = nullptr;
  EXPECT_EQ(ZAVROTELV_Read_IO2(s, &p, 10), 5);
  EXPECT_EQ(p, data.data() + 95);
  EXPECT_EQ(s->position, 100);
  p = nullptr;
  EXPECT_EQ(ZAVROTELV_Read_IO2(s, &p, 10), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);
  EXPECT_EQ(data.size(), 100u);  // the caller's buffer is untouched
}

TEST(StreamOpen, FailuresAndTheirErrorWords) {
  uint8_t byte = 0;
  // Named strings, because the case table keeps pointers from their c_str() until the loop ends.
  const std::string dir = pt::tmp_dir();
  const std::string missing = pt::tmp_path("missing.bin");
  struct Case { int32_t kind; void* source; int32_t size; int32_t error; };
  // Kind 4 is refused here although its number is valid: it needs callbacks, which come in through
  // ZAVROTELV_Open_Stream. Size 0 and a negative size give different error words. The directory is
  // its own case because on Linux fopen may succeed on one in read mode.
  const Case cases[] = {
      {3, &byte, 1, TELV_ERR_UNSUPPORTED_INPUT},
      {TELV_STREAM_CALLBACK, &byte, 1, TELV_ERR_UNSUPPORTED_INPUT},
      {-1, &byte, 1, TELV_ERR_UNSUPPORTED_INPUT},
      {TELV_STREAM_MEMORY, &byte, 0, TELV_ERR_EMPTY_INPUT},
      {TELV_STREAM_OWNED_MEMORY, &byte, 0, TELV_ERR_EMPTY_INPUT},
      {TELV_STREAM_MEMORY, nullptr, 10, TELV_ERR_INVALID_ARG},
      {TELV_STREAM_MEMORY, &byte, -5, TELV_ERR_INVALID_ARG},
      {TELV_STREAM_PATH, const_cast<char*>(missing.c_str()), 0, TELV_ERR_FILE_OPEN},
      {TELV_STREAM_PATH, const_cast<char*>(dir.c_str()), 0, TELV_ERR_FILE_OPEN},
      {TELV_STREAM_PATH, nullptr, 0, TELV_ERR_FILE_OPEN},
      {TELV_STREAM_FILE, nullptr, 0, TELV_ERR_FILE_OPEN},
  };
  for (const Case& c : cases) {
    // Cleared before each open, so the value checked below comes from that open and not from the
    // case before.
    gZAVROTELV_Error = 0;
    EXPECT_EQ(ZAVROTELV_Open_IO(c.kind, c.source, c.size), nullptr) << c.kind << " " << c.size;
    EXPECT_EQ(gZAVROTELV_Error, c.error) << c.kind << " " << c.size;
  }
}

TEST(StreamOpen, UnseekableCallerFileFailsAndKeepsTheErrorWord) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* r = fdopen(fds[0], "rb");
  ASSERT_NE(r, nullptr);
  // A pipe cannot seek, so with size 0 its length cannot be measured and the open fails. The
  // marker 77 shows that this failure leaves the error word as it was.
  gZAVROTELV_Error = 77;
  EXPECT_EQ(ZAVROTELV_Open_IO(TELV_STREAM_FILE, r, 0), nullptr);
  EXPECT_EQ(gZAVROTELV_Error, 77);
  // Also closes fds[0], which fdopen handed to r; the write end has to be closed by itself.
  fclose(r);
  close(fds[1]);
}

TEST(StreamOpen, PathSizeAndCopy) {
  pt::Bytes data = RandomBytes(1000, 5);
  std::string path = pt::tmp_path("stream_size.bin");
  ASSERT_TRUE(pt::write_file(path, data));
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, TELV_STREAM_PATH);
  EXPECT_EQ(s->size, 1000);
  EXPECT_EQ(s->position, 0);
  ASSERT_NE(s->pathCopy, nullptr);
  EXPECT_STREQ(s->pathCopy, path.c_str());
  // Same text at another address: the stream holds its own copy and does not depend on the
  // caller's string.
  EXPECT_NE(s->pathCopy, path.c_str());
  uint8_t b = 0;
  EXPECT_EQ(ZAVROTELV_Read_IO(s, &b, 1), 1);
  EXPECT_EQ(b, data[0]);  // measuring rewound the file
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);

  // A given size is taken as it is, without looking the length up.
  s = ZAVROTELV_Open_IO(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 7);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 7);
  EXPECT_EQ(s->position, 0);
  EXPECT_EQ(ftell(s->file), 0);
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);
}

TEST(StreamOpen, CallerFileWithoutSizeIsMeasuredAndRewound) {
  pt::Bytes data = RandomBytes(777, 6);
  std::string path = pt::tmp_path("stream_caller.bin");
  ASSERT_TRUE(pt::write_file(path, data));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Starts away from 0, so the checks below can tell a rewound file from one that was left where
  // it was.
  ASSERT_EQ(fseek(f, 100, SEEK_SET), 0);
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_FILE, f, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 777);
  EXPECT_EQ(s->position, 0);
  EXPECT_EQ(ftell(f), 0);
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);
  // With a size the caller's file stays where it is.
  s = ZAVROTELV_Open_IO(TELV_STREAM_FILE, f, 500);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 500);
  // Still 0 from the rewind of the first stream, as nothing has been read since.
  EXPECT_EQ(ftell(f), 0);
  // Moved to 33 before the close, so the read of data[33] below shows that closing neither closed
  // the file nor moved it.
  ASSERT_EQ(fseek(f, 33, SEEK_SET), 0);
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);
  // Closing the stream left the caller's file open and usable.
  uint8_t b = 0;
  EXPECT_EQ(fread(&b, 1, 1, f), 1u);
  EXPECT_EQ(b, data[33]);
  fclose(f);
}

TEST(StreamFile, FailedSeekReturnsMinusOne) {
  pt::Bytes data = RandomBytes(64, 8);
  std::string path = pt::tmp_path("stream_seek.bin");
  ASSERT_TRUE(pt::write_file(path, data));
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 10, 0), 10);
  // From position 10 of 64 bytes the three targets are -20, 10 - 20 = -10 and 64 - 100 = -36. All
  // lie before the start, so each seek fails and the position stays at 10.
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, -20, 0), -1);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, -20, 1), -1);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, -100, 2), -1);
  EXPECT_EQ(s->position, 10);
  // Past the end is accepted by files.
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 10, 2), 74);
  uint8_t b;
  EXPECT_EQ(ZAVROTELV_Read_IO(s, &b, 1), 0);
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);
}

TEST(StreamCallback, SeekRules) {
  pt::Bytes data = RandomBytes(200, 9);
  CbSource cb;
  cb.data = data.data();
  cb.size = 200;
  cb.shortReads = false;

  // Without a reset function a seek from the start does nothing.
  TELV_IoStream* s = ZAVROTELV_Open_Stream(&cb, CbRead, CbSkip, nullptr, 200);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, TELV_STREAM_CALLBACK);
  // The caller's context pointer is held in the buffer field, which for this kind does not point
  // to input bytes.
  EXPECT_EQ(s->buffer, &cb);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 0, 0), 0);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 40, 0), 0);
  // Seeks from the start returned the unchanged position 0, and none of the callbacks ran.
  EXPECT_EQ(cb.skips + cb.resets + cb.reads, 0);
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);

  s = ZAVROTELV_Open_Stream(&cb, CbRead, CbSkip, CbReset, 200);
  ASSERT_NE(s, nullptr);
  uint8_t buf[64];
  ASSERT_EQ(ZAVROTELV_Read_IO(s, buf, 10), 10);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 40, 0), 40);
  EXPECT_EQ(cb.resets, 1);
  ASSERT_EQ(cb.skipArgs.size(), 1u);
  // The skip is 40 and not 30, although the stream stood at 10: a seek from the start resets the
  // source first and then skips the full offset.
  EXPECT_EQ(cb.skipArgs[0], 40);
  ASSERT_EQ(ZAVROTELV_Read_IO(s, buf, 4), 4);
  EXPECT_EQ(std::memcmp(buf, data.data() + 40, 4), 0);

  EXPECT_EQ(ZAVROTELV_Seek_IO(s, -10, 0), -1);   // negative from the start
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 5, 2), -1);     // positive from the end
  // 40 from the seek plus 4 bytes read. Refused seeks must leave both this position and the one in
  // the source untouched, or later reads would return bytes from the wrong place.
  EXPECT_EQ(s->position, 44);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, -50, 1), -1);   // before the start
  EXPECT_EQ(s->position, 44);
  EXPECT_EQ(cb.pos, 44);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, -4, 1), 40);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, -20, 2), 180);
  // Skips are relative, so a seek from the end is converted: 200 - 40 - 20 = 140, which lands on
  // 180.
  EXPECT_EQ(cb.skipArgs.back(), 140);            // size - position + offset
  ASSERT_EQ(ZAVROTELV_Read_IO(s, buf, 64), 20);
  EXPECT_EQ(std::memcmp(buf, data.data() + 180, 20), 0);
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 3, 9), 200);    // unknown whence

  // A skip that claims more than asked is held to the request.
  cb.skipOverclaim = 1000;
  // The callback moves 30 but returns 1030. Taking that result as it is would put the position
  // beyond the 200 bytes of input.
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 30, 0), 30);
  cb.skipOverclaim = 0;
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);
}

TEST(StreamCallback, ReadResultsAreKeptWithinTheRequest) {
  pt::Bytes data = RandomBytes(100, 10);
  CbSource cb;
  cb.data = data.data();
  cb.size = 100;
  cb.shortReads = false;
  TELV_IoStream* s = ZAVROTELV_Open_Stream(&cb, CbRead, CbSkip, CbReset, 100);
  ASSERT_NE(s, nullptr);
  uint8_t buf[16];
  cb.readOverclaim = 500;
  // The callback copies 16 bytes and returns 516. Without the limit the position would run ahead
  // of the source, and a caller would trust bytes that were not written.
  EXPECT_EQ(ZAVROTELV_Read_IO(s, buf, 16), 16);
  EXPECT_EQ(s->position, 16);
  cb.readOverclaim = 0;
  cb.readFails = true;
  // A negative callback result becomes 0 bytes, so the position does not move backwards.
  EXPECT_EQ(ZAVROTELV_Read_IO(s, buf, 16), 0);
  EXPECT_EQ(s->position, 16);
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);

  // No read callback at all reads nothing.
  s = ZAVROTELV_Open_Stream(&cb, nullptr, nullptr, nullptr, 100);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZAVROTELV_Read_IO(s, buf, 16), 0);
  // Without a skip callback a relative seek has no way to move and is refused.
  EXPECT_EQ(ZAVROTELV_Seek_IO(s, 10, 1), -1);
  EXPECT_EQ(ZAVROTELV_Close_IO(s), 1);
}

TEST(StreamClose, KindsAndOddRecords) {
  EXPECT_EQ(ZAVROTELV_Close_IO(nullptr), 0);
  EXPECT_EQ(ZAVROTELV_Read_IO(nullptr, nullptr, 1), -1);
  EXPECT_EQ(ZAVROTELV_Seek_IO(nullptr, 0, 0), -1);

  // A zero-filled record (as the handle layer makes) holds no file.
  TELV_IoStream* z = static_cast<TELV_IoStream*>(ZAVROTELV_OsMalloc(sizeof(TELV_IoStream)));
  std::memset(z, 0, sizeof *z);
  uint8_t b;
  EXPECT_EQ(ZAVROTELV_Read_IO(z, &b, 1), 0);
  EXPECT_EQ(ZAVROTELV_Seek_IO(z, 0, 0), -1);
  EXPECT_EQ(ZAVROTELV_Close_IO(z), 1);

  // Unknown kind: nothing moves, nothing is freed.
  TELV_IoStream u;
  std::memset(&u, 0, sizeof u);
  u.kind = 3;
  EXPECT_EQ(ZAVROTELV_Read_IO(&u, &b, 1), -1);
  EXPECT_EQ(ZAVROTELV_Seek_IO(&u, 0, 0), -1);
  EXPECT_EQ(ZAVROTELV_Close_IO(&u), 0);
}

// ---- buffered reader ----

TELV_StreamReader MakeReader(TELV_IoStream* s) {
  // Starts with nothing loaded, so the first TELVJ_CheckBuffer has to read. bytesLoaded counts
  // what has come from the stream, and bytesLoaded - bytesLeft is the input offset of the next
  // unread byte. The caller releases the buffer before closing the stream.
  TELV_StreamReader r;
  r.stream = s;
  r.bytesLoaded = 0;
  r.streamSize = s->size;
  r.readOffset = 0;
  r.bytesLeft = 0;
  r.buffer = TELVJ_AllocateStreamBuffer(s);
  return r;
}

TEST(Reader, ChunkIsZeroFilled) {
  // A null stream is accepted here, so allocating a chunk does not depend on an open input.
  uint8_t* c = TELVJ_AllocateStreamBuffer(nullptr);
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 16384; ++i) ASSERT_EQ(c[i], 0);
  TELVJ_ReleaseStreamBuffer(nullptr, c);
}

TEST(Reader, CheckBufferSucceedsOnlyWithTheBytes) {
  pt::Bytes data = {1, 2, 3, 4, 5};
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, data.data(), 5);
  ASSERT_NE(s, nullptr);
  TELV_StreamReader r = MakeReader(s);
  ASSERT_NE(r.buffer, nullptr);
  // Five bytes are all there is: asking for eight fails, keeping the five.
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 8), 0);
  EXPECT_EQ(r.bytesLeft, 5);
  EXPECT_EQ(r.bytesLoaded, 5);
  EXPECT_EQ(std::memcmp(r.buffer, data.data(), 5), 0);
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 8), 0);
  // 2 means that the bytes were already in the buffer, 1 that they had to be loaded first, and 0
  // that the request cannot be met.
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 5), 2);
  // Consuming moves readOffset up and bytesLeft down by the same amount; the reader relies on the
  // two staying in step.
  r.readOffset += 5;
  r.bytesLeft = 0;
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 1), 0);
  TELVJ_ReleaseStreamBuffer(s, r.buffer);
  ZAVROTELV_Close_IO(s);
}

TEST(Reader, RequestsUpToTheChunkFitRequestsBeyondAreRefused) {
  pt::Bytes data = RandomBytes(40000, 12);
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, data.data(), 40000);
  ASSERT_NE(s, nullptr);
  TELV_StreamReader r = MakeReader(s);
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 16385), 0);
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 1 << 30), 0);
  // Requests larger than the chunk are turned down before the stream is touched, so no input is
  // lost.
  EXPECT_EQ(s->position, 0);
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 16384), 1);
  EXPECT_EQ(r.bytesLeft, 16384);
  // Ten unread bytes and a request for 16380: after the move it fits.
  r.readOffset = 16374;
  r.bytesLeft = 10;
  // The 10 unread bytes move to the front and 16374 more are read behind them, filling the chunk
  // exactly. It then holds the input from offset 16374 on, which is what the memcmp checks.
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 16380), 1);
  EXPECT_EQ(r.readOffset, 0);
  EXPECT_EQ(r.bytesLeft, 16384);
  EXPECT_EQ(std::memcmp(r.buffer, data.data() + 16374, 16384), 0);
  // Beyond the chunk is refused, with bytes in hand too.
  r.readOffset = 100;
  r.bytesLeft = 50;
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 16385), 0);
  // A refused request must not shift the unread bytes either, so offset and count stay as set.
  EXPECT_EQ(r.readOffset, 100);
  EXPECT_EQ(r.bytesLeft, 50);
  TELVJ_ReleaseStreamBuffer(s, r.buffer);
  ZAVROTELV_Close_IO(s);

  // A reader with neither stream nor buffer has to fail like one at the end of its input.
  TELV_StreamReader none = {nullptr, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(TELVJ_CheckBuffer(&none, 4), 0);
  EXPECT_EQ(TELVJ_CheckBuffer(nullptr, 4), 0);
}

TEST(Reader, OverlappingMoveKeepsTheUnreadBytes) {
  pt::Bytes data = RandomBytes(20000, 13);
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, data.data(), 20000);
  ASSERT_NE(s, nullptr);
  TELV_StreamReader r = MakeReader(s);
  // Asking for 100 bytes loads the whole chunk of 16384, which the numbers below build on.
  ASSERT_EQ(TELVJ_CheckBuffer(&r, 100), 1);
  // 3000 unread bytes at offset 13384 move to the start over their own range.
  r.readOffset = 13384 - 1000;
  r.bytesLeft = 16384 - r.readOffset;
  // Input offset of the first unread byte: with readOffset 12384 there are 4000 bytes left, and
  // 16384 - 4000 = 12384. Taken before the call, since both fields change in it.
  int32_t absolute = r.bytesLoaded - r.bytesLeft;
  // The 4000 unread bytes and the last 3616 of the stream make 7616, enough for 6000, and bring
  // bytesLoaded to 20000.
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 6000), 1);
  EXPECT_EQ(r.readOffset, 0);
  EXPECT_GE(r.bytesLeft, 6000);
  EXPECT_EQ(r.bytesLoaded, 20000);
  EXPECT_EQ(std::memcmp(r.buffer, data.data() + absolute, static_cast<size_t>(r.bytesLeft)), 0);
  TELVJ_ReleaseStreamBuffer(s, r.buffer);
  ZAVROTELV_Close_IO(s);
}

// Both regimes over every stream kind: header parsing through CheckBuffer,
// then the decode regime (buffer is the next byte, refills straight from
// the stream); the bytes and the saved (position, bytesLeft) pair always
// name the same place of the input.
TEST_F(StreamKinds, ReaderRegimesSeeTheSameBytes) {
  const int32_t size = static_cast<int32_t>(data_.size());
  for (int32_t kind : kKinds) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    auto a = OpenAs(kind, path_, data_);
    ASSERT_NE(a->s, nullptr);
    TELV_StreamReader r = MakeReader(a->s);
    ASSERT_NE(r.buffer, nullptr);
    // Keeps the start of the allocation. In the decode regime r.buffer moves forward, so refills,
    // the way back to header parsing and the release all need this pointer.
    uint8_t* chunk = r.buffer;
    pt::Rng rng(99 + static_cast<uint64_t>(kind));
    int32_t consumed = 0;
    // Ending at a third leaves room for the largest request: with 70000 bytes, 23333 + 9000 is
    // still inside the input, so a return of 0 would be a real failure.
    while (consumed < size / 3) {
      int32_t need = 1 + static_cast<int32_t>(rng.below(rng.below(4) == 0 ? 9000 : 300));
      int32_t rc = TELVJ_CheckBuffer(&r, need);
      ASSERT_GE(rc, 1) << consumed;
      ASSERT_GE(r.bytesLeft, need);
      ASSERT_EQ(r.bytesLoaded - r.bytesLeft, consumed);
      ASSERT_EQ(std::memcmp(r.buffer + r.readOffset, data_.data() + consumed, static_cast<size_t>(need)), 0);
      // May be less than was asked for, even 0, so the next check often starts with unread bytes
      // in hand, as a parser that looks ahead would.
      int32_t take = static_cast<int32_t>(rng.below(static_cast<uint32_t>(need) + 1));
      r.readOffset += take;
      r.bytesLeft -= take;
      consumed += take;
    }
    // Decode regime.
    TELV_ReaderEnterDecodeRegime(&r);
    EXPECT_EQ(r.readOffset, 0);
    int32_t savedPos = -1, savedLeft = -1, savedAt = -1, interludes = 0;
    while (consumed < size) {
      // Refilling overwrites the chunk from its start, so it must wait until nothing is unread.
      if (r.bytesLeft == 0) {
        int32_t got = ZAVROTELV_Read_IO(a->s, chunk, 16384);
        ASSERT_GT(got, 0) << consumed;
        r.buffer = chunk;
        r.bytesLeft = got;
      }
      // Refills now bypass TELVJ_CheckBuffer, so the next byte is located from the stream's
      // position: at position 32768 with 5000 bytes left it is byte 27768.
      ASSERT_EQ(a->s->position - r.bytesLeft, consumed);
      if (consumed > size / 2 && interludes < 3) {
        ++interludes;
        // Back to header parsing for a moment, as between progressive
        // scans: CheckBuffer sees the same next byte and refills safely.
        TELV_ReaderEnterHeaderRegime(&r, chunk);
        int32_t need = 1 + static_cast<int32_t>(rng.below(16384));
        // Close to the end fewer bytes remain than may be asked for, and such a request would
        // rightly fail.
        if (need > size - consumed) need = size - consumed;
        ASSERT_GE(TELVJ_CheckBuffer(&r, need), 1);
        ASSERT_EQ(std::memcmp(r.buffer + r.readOffset, data_.data() + consumed, static_cast<size_t>(need)), 0);
        ASSERT_EQ(a->s->position - r.bytesLeft, consumed);
        TELV_ReaderEnterDecodeRegime(&r);
        if (r.bytesLeft == 0) continue;
      }
      // Saved once, on first passing the middle, while unread bytes are in hand. savedAt is the
      // input offset that the pair has to lead back to.
      if (savedAt < 0 && consumed > size / 2) {
        savedPos = a->s->position;
        savedLeft = r.bytesLeft;
        savedAt = consumed;
      }
      int32_t take = 1 + static_cast<int32_t>(rng.below(static_cast<uint32_t>(r.bytesLeft)));
      ASSERT_EQ(std::memcmp(r.buffer, data_.data() + consumed, static_cast<size_t>(take)), 0);
      r.buffer += take;
      r.bytesLeft -= take;
      consumed += take;
    }
    // Guards the test itself: without it, an input that skipped the switches between regimes would
    // pass unnoticed.
    EXPECT_EQ(interludes, 3);
    uint8_t extra;
    EXPECT_EQ(ZAVROTELV_Read_IO(a->s, &extra, 1), 0);
    // A mid point: seek back to the saved position, refill the chunk's tail
    // the way it was and find the same byte again.
    ASSERT_GE(savedAt, 0);
    // The stream stands past the unread bytes, so the way back is position minus bytes left: 49152
    // with 1000 left means a seek to 48152. Reading savedLeft bytes from there restores both the
    // data and the saved position.
    ASSERT_EQ(ZAVROTELV_Seek_IO(a->s, savedPos - savedLeft, 0), savedPos - savedLeft);
    ASSERT_EQ(ReadFully(a->s, chunk, savedLeft), savedLeft);
    EXPECT_EQ(a->s->position, savedPos);
    EXPECT_EQ(std::memcmp(chunk, data_.data() + savedAt, static_cast<size_t>(savedLeft)), 0);
    // Releases the start of the allocation, not r.buffer, which has moved. It comes before the
    // stream is closed at the end of the loop body.
    TELVJ_ReleaseStreamBuffer(a->s, chunk);
  }
}

TEST(Reader, CallbackShortReadsStillFillTheRequest) {
  pt::Bytes data = RandomBytes(5000, 14);
  CbSource cb;
  cb.data = data.data();
  cb.size = 5000;
  // Each callback read returns at most 7 bytes, so 3000 bytes take at least 429 calls.
  // TELVJ_CheckBuffer has to keep reading after a short result instead of taking it for the end of
  // the input.
  cb.maxRead = 7;
  TELV_IoStream* s = ZAVROTELV_Open_Stream(&cb, CbRead, CbSkip, CbReset, 5000);
  ASSERT_NE(s, nullptr);
  TELV_StreamReader r = MakeReader(s);
  EXPECT_EQ(TELVJ_CheckBuffer(&r, 3000), 1);
  EXPECT_GE(r.bytesLeft, 3000);
  EXPECT_GT(cb.reads, 1);
  EXPECT_EQ(std::memcmp(r.buffer, data.data(), static_cast<size_t>(r.bytesLeft)), 0);
  TELVJ_ReleaseStreamBuffer(s, r.buffer);
  ZAVROTELV_Close_IO(s);
}

}  // namespace
