// Decoder handles: the 255-slot table (order, reuse, refusals, locking), the
// three input kinds, binding and parsing once, file descriptors opened and
// closed exactly once, and decodes through a handle against decodes through
// a decoder info made directly.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pelm_bmp.h"
#include "pelm_handle.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "support/bmp_util.h"
#include "support/common_enc.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// Counts the open descriptors of this process, so a test can compare the number before and after.
// It gives -1 when /proc/self/fd cannot be opened, which is why the path test first asserts a
// positive count.
int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory stream itself
}

// Encoded once, on the first call, and shared by reference. Tests that need a writable pointer for
// the C interface take their own copy.
const Bytes& Jpeg() {
  static const Bytes j = [] {
    pt::Image im = pt::synthetic(96, 64, 3, 5);
    Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
    RawInfo raw = pt::enc_raw(96, 64, TELV_COLOR_RGB888, &px);
    return pt::enc_to_buffer(&raw, 85);
  }();
  return j;
}

// The file is written once, but the path is returned by value: each caller gets a string of its
// own and can pass &path[0] as a writable, terminated C string.
std::string JpegPath() {
  static const std::string p = [] {
    std::string path = pt::tmp_path("handle.jpg");
    pt::write_file(path, Jpeg());
    return path;
  }();
  return p;
}

// The buffer holds 4 bytes per pixel, so d must be set to a 32-bit output format. Any result other
// than 1 gives an empty buffer, which callers take as failure.
Bytes Decode(TELV_DecInfo* d, int w, int h) {
  Bytes out(static_cast<size_t>(w) * h * 4, 0);
  if (ZAVROTELV_DecodeJPEG(d, out.data(), w, h) != 1) return Bytes();
  return out;
}

// Reference pixels made without a handle. The parser runs first because the output size comes from
// it, and the copy outlives d, which is given a pointer to its bytes. Every failure gives an empty
// result.
Bytes DirectDecode(const Bytes& jpg) {
  Bytes copy = jpg;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, copy.data(), static_cast<int32_t>(copy.size()),
                                            TELV_COLOR_RGBA8888, 0);
  if (!d) return Bytes();
  TELV_ImageInfo info;
  Bytes out;
  if (ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG) out = Decode(d, info.width, info.height);
  ZAVROTELV_DestroyDecInfo(d);
  return out;
}

// State behind the three callbacks. The bytes are borrowed and must outlive every handle opened on
// them; pos stays within 0..size; reads lets a test tell whether the input was touched at all.
struct Source {
  const Bytes* bytes;
  size_t pos = 0;
  int reads = 0;
};

int32_t ReadCb(void* ctx, void* dst, int32_t count) {
  Source* s = static_cast<Source*>(ctx);
  ++s->reads;
  size_t n = count < 0 ? 0 : static_cast<size_t>(count);
  // Short read at the end: with 300 bytes and pos 290, a request for 100 gives 10, and the next
  // gives 0. The subtraction cannot wrap because pos never passes the size.
  if (n > s->bytes->size() - s->pos) n = s->bytes->size() - s->pos;
  std::memcpy(dst, s->bytes->data() + s->pos, n);
  s->pos += n;
  return static_cast<int32_t>(n);
}

// Relative move in either direction, clamped to the data. From pos 10 a count of -50 stops at 0
// and returns -10. The sum is made in 64 bits so that a large count cannot overflow.
int32_t SkipCb(void* ctx, void*, int32_t count) {
  Source* s = static_cast<Source*>(ctx);
  int64_t p = static_cast<int64_t>(s->pos) + count;
  if (p < 0) p = 0;
  if (p > static_cast<int64_t>(s->bytes->size())) p = static_cast<int64_t>(s->bytes->size());
  // The distance really covered, not the one asked for; it has to be taken before pos is
  // overwritten.
  const int32_t moved = static_cast<int32_t>(p - static_cast<int64_t>(s->pos));
  s->pos = static_cast<size_t>(p);
  return moved;
}

// Only the position goes back. The read counter keeps running, so it covers the whole life of the
// source.
int32_t ResetCb(void* ctx, void*, int32_t) {
  static_cast<Source*>(ctx)->pos = 0;
  return 0;
}

// Every test leaves the table empty, so slot numbers are predictable.
void ExpectTableEmpty() {
  // EXPECT rather than ASSERT, so one run names every slot that was left occupied.
  for (int32_t h = 1; h <= ZEL_DEC_HANDLE_MAX; ++h) EXPECT_EQ(zel_dec_handle_get_struct(h), nullptr) << h;
}

TEST(Handles, TableFillsInOrderRefusesTheExtraOneAndReusesTheLowestSlot) {
  Bytes buf = Jpeg();
  std::vector<int32_t> got;
  for (int i = 0; i < ZEL_DEC_HANDLE_MAX; ++i)
    got.push_back(ZAVROTELV_OpenDecHandle(buf.data(), static_cast<int32_t>(buf.size()), ZEL_HANDLE_MEMORY));
  for (int i = 0; i < ZEL_DEC_HANDLE_MAX; ++i) ASSERT_EQ(got[i], i + 1);
  // All 255 slots are taken now, so both the full open and the bare create must report 0, the
  // value that is no valid handle.
  EXPECT_EQ(ZAVROTELV_OpenDecHandle(buf.data(), static_cast<int32_t>(buf.size()), ZEL_HANDLE_MEMORY), 0);
  EXPECT_EQ(zel_dec_handle_create(), 0);
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(7), 1);
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(7), 0);  // already closed
  EXPECT_EQ(zel_dec_handle_close(200), 1);
  // Slots 7 and 200 are the only free ones. The lower must go first, so the two opens give 7 and
  // then 200.
  EXPECT_EQ(ZAVROTELV_OpenDecHandle(buf.data(), static_cast<int32_t>(buf.size()), ZEL_HANDLE_MEMORY), 7);
  EXPECT_EQ(ZAVROTELV_OpenDecHandle(buf.data(), static_cast<int32_t>(buf.size()), ZEL_HANDLE_MEMORY), 200);
  for (int32_t h = 1; h <= ZEL_DEC_HANDLE_MAX; ++h) ASSERT_EQ(ZAVROTELV_CloseDecHandle(h), 1) << h;
  ExpectTableEmpty();
}

TEST(Handles, TableControlRefusesNumbersOutsideTheTable) {
  // 0 is the failure value of an open, 256 is one past the last slot, and INT32_MIN catches index
  // arithmetic that would wrap.
  for (int32_t h : {0, -1, 256, 1000, INT32_MIN}) {
    EXPECT_EQ(zel_dec_handle_destory(h), 0) << h;
    EXPECT_EQ(zel_dec_handle_get_struct(h), nullptr) << h;
    EXPECT_EQ(zel_dec_handle_close(h), 0) << h;
    EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 0) << h;
    EXPECT_EQ(ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888), nullptr) << h;
    EXPECT_EQ(ZAVROTELV_GetDecInfoFromHandle(h), nullptr) << h;
  }
  EXPECT_EQ(zel_dec_handle_destory(5), 0);  // an empty slot
  int32_t idx = 0;
  zel_dec_handle* rec = nullptr;
  // The last argument selects the operation; values outside the known ones must be refused even
  // though the other arguments are usable.
  EXPECT_EQ(__zel_dec_handle_contorl(1, &idx, &rec, 3), 0);
  EXPECT_EQ(__zel_dec_handle_contorl(1, &idx, &rec, -1), 0);
  // Get of an empty slot inside the table succeeds with no record.
  rec = reinterpret_cast<zel_dec_handle*>(&idx);
  // rec holds a non-null dummy address at this point, so the null seen afterwards shows that the
  // call stored it and did not just leave rec alone. The dummy is never dereferenced.
  EXPECT_EQ(__zel_dec_handle_contorl(9, nullptr, &rec, 1), 1);
  EXPECT_EQ(rec, nullptr);
  // A bare slot from create is freed by destroy.
  const int32_t h = zel_dec_handle_create();
  ASSERT_EQ(h, 1);
  ASSERT_NE(zel_dec_handle_get_struct(h), nullptr);
  EXPECT_EQ(zel_dec_handle_get_struct(h)->holder, nullptr);
  EXPECT_EQ(zel_dec_handle_destory(h), 1);
  EXPECT_EQ(zel_dec_handle_destory(h), 0);
  ExpectTableEmpty();
}

TEST(Handles, BadOpensAreRefusedAndTakeNoSlot) {
  Bytes buf = Jpeg();
  Source src{&buf};
  const int32_t n = static_cast<int32_t>(buf.size());
  char missing[] = "/nonexistent/dir/none.jpg";
  // Kind 0 is a path, 1 memory, 4 callbacks. A path may have size 0, which means that the file is
  // measured, so in the path cases with size 0 only the path itself can be the reason for refusal.
  struct Case {
    const char* what;
    void* source;
    int32_t size, kind;
    TELV_StreamReadFn read;
    TELV_StreamSkipFn skip;
  } cases[] = {
      {"memory of size 0", buf.data(), 0, 1, nullptr, nullptr},
      {"negative size", buf.data(), -1, 1, nullptr, nullptr},
      {"negative size, path", missing, -5, 0, nullptr, nullptr},
      {"null memory", nullptr, n, 1, nullptr, nullptr},
      {"null path", nullptr, 0, 0, nullptr, nullptr},
      {"path that cannot be opened", missing, 0, 0, nullptr, nullptr},
      {"kind 2", buf.data(), n, 2, ReadCb, SkipCb},
      {"kind 3", buf.data(), n, 3, ReadCb, SkipCb},
      {"kind 5", buf.data(), n, 5, ReadCb, SkipCb},
      {"negative kind", buf.data(), n, -1, ReadCb, SkipCb},
      {"callbacks without read", &src, n, 4, nullptr, SkipCb},
      {"callbacks without skip", &src, n, 4, ReadCb, nullptr},
      {"callbacks without context", nullptr, n, 4, ReadCb, SkipCb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zel_dec_handle_open_stream(c.source, c.size, c.kind, c.read, c.skip, ResetCb), 0) << c.what;
    EXPECT_EQ(ZAVROTELV_OpenDecHandle_Stream(c.source, c.size, c.kind, c.read, c.skip, ResetCb), 0) << c.what;
    // The plain open refuses kind 4 whatever the source, so these rows would show nothing about
    // the missing callback or context.
    if (c.kind != 4) {
      EXPECT_EQ(ZAVROTELV_OpenDecHandle(c.source, c.size, c.kind), 0) << c.what;
    }
  }
  // The plain open knows no callbacks.
  EXPECT_EQ(ZAVROTELV_OpenDecHandle(&src, n, 4), 0);
  ExpectTableEmpty();
  // A missing reset callback is allowed.
  const int32_t h = zel_dec_handle_open_stream(&src, n, 4, ReadCb, SkipCb, nullptr);
  // Getting slot 1 also confirms that the refused opens above used up none.
  EXPECT_EQ(h, 1);
  EXPECT_EQ(zel_dec_handle_close(h), 1);
}

TEST(Handles, NeverBoundHandleGivesNoDecoderInfo) {
  for (int kind : {0, 1, 4}) {
    Bytes buf = Jpeg();
    Source src{&buf};
    std::string path = JpegPath();
    void* source = kind == 0 ? static_cast<void*>(&path[0]) : kind == 1 ? static_cast<void*>(buf.data()) : &src;
    // The callbacks are passed for every kind; paths and memory must still open with them present.
    // The path gets size 0 and is measured.
    const int32_t h = ZAVROTELV_OpenDecHandle_Stream(source, kind == 0 ? 0 : static_cast<int32_t>(buf.size()), kind,
                                                     ReadCb, SkipCb, ResetCb);
    ASSERT_NE(h, 0) << kind;
    // Its decoder info has no input yet: handing it out would let a parse
    // or decode read through a null file.
    EXPECT_EQ(ZAVROTELV_GetDecInfoFromHandle(h), nullptr) << kind;
    // The refused Get must leave no trace: no parse recorded in the handle and no call to the read
    // callback.
    EXPECT_EQ(zel_dec_handle_get_struct(h)->parsedType, 0) << kind;
    EXPECT_EQ(src.reads, 0) << kind;
    EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 1) << kind;
  }
  ExpectTableEmpty();
}

TEST(Handles, PathHandleMeasuresTheFileAndClosesItOnce) {
  std::string path = JpegPath();
  const int before = OpenFds();
  ASSERT_GT(before, 0);
  // Unbound: the handle closes its own file.
  int32_t h = ZAVROTELV_OpenDecHandle(&path[0], 0, ZEL_HANDLE_PATH);
  ASSERT_EQ(h, 1);
  // The file is opened by the open itself, not later by the bind.
  EXPECT_EQ(OpenFds(), before + 1);
  EXPECT_EQ(zel_dec_handle_get_struct(h)->size, static_cast<int32_t>(Jpeg().size()));
  // The record keeps the caller's pointer, not a copy, so the string has to stay in place while
  // the handle is unbound.
  EXPECT_EQ(zel_dec_handle_get_struct(h)->source, &path[0]);
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 1);
  EXPECT_EQ(OpenFds(), before);
  // A given size is kept.
  h = zel_dec_handle_open(&path[0], 100, ZEL_HANDLE_PATH);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(zel_dec_handle_get_struct(h)->size, 100);
  EXPECT_EQ(zel_dec_handle_close(h), 1);
  EXPECT_EQ(OpenFds(), before);
  // Bound and decoded: the stream owns the file; both closes close it once
  // (a second fclose of the same FILE would be caught by the sanitizers).
  for (int closer = 0; closer < 2; ++closer) {
    h = ZAVROTELV_OpenDecHandle(&path[0], 0, ZEL_HANDLE_PATH);
    ASSERT_EQ(h, 1);
    TELV_DecInfo* d = ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->stream->pathCopy, nullptr);
    EXPECT_STREQ(d->stream->pathCopy, path.c_str());
    // Same text at another address: once bound, the stream has its own copy of the path.
    EXPECT_NE(d->stream->pathCopy, &path[0]);
    EXPECT_FALSE(Decode(d, 96, 64).empty());
    // Binding and decoding go on with the file opened at the start; a second open would show here
    // as before + 2.
    EXPECT_EQ(OpenFds(), before + 1);
    EXPECT_EQ(closer ? zel_dec_handle_close(h) : ZAVROTELV_CloseDecHandle(h), 1);
    EXPECT_EQ(OpenFds(), before);
  }
  ExpectTableEmpty();
}

TEST(Handles, DecodeThroughEachKindEqualsDirectDecode) {
  const Bytes expect = DirectDecode(Jpeg());
  // Guards the comparisons below: both decode helpers return an empty buffer on failure, so two
  // failures would otherwise compare equal. The full size is 24576 bytes.
  ASSERT_EQ(expect.size(), 96u * 64 * 4);
  std::string path = JpegPath();
  for (int kind : {0, 1, 4}) {
    Bytes buf = Jpeg();
    Source src{&buf};
    void* source = kind == 0 ? static_cast<void*>(&path[0]) : kind == 1 ? static_cast<void*>(buf.data()) : &src;
    const int32_t h = ZAVROTELV_OpenDecHandle_Stream(source, static_cast<int32_t>(buf.size()), kind, ReadCb,
                                                     SkipCb, ResetCb);
    ASSERT_EQ(h, 1) << kind;
    zel_dec_handle* r = zel_dec_handle_get_struct(h);
    TELV_DecInfo* d = ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888);
    ASSERT_NE(d, nullptr) << kind;
    EXPECT_EQ(r->outputFormat, TELV_COLOR_RGBA8888);
    EXPECT_EQ(d->outputFormat, TELV_COLOR_RGBA8888);
    EXPECT_EQ(d->stream->kind, kind);
    if (kind == 4) {
      // Callbacks are bound without a parse; the first Get parses.
      EXPECT_EQ(r->parsedType, 0);
      EXPECT_EQ(src.reads, 0);
      EXPECT_EQ(d->stream->read, &ReadCb);
      EXPECT_EQ(d->stream->buffer, &src);
      // Get must return the same decoder info as the bind, which keeps d usable for the decode
      // below.
      ASSERT_EQ(ZAVROTELV_GetDecInfoFromHandle(h), d);
      EXPECT_GT(src.reads, 0);
    }
    EXPECT_EQ(r->parsedType, TELV_IMAGE_JPEG) << kind;
    EXPECT_EQ(r->width, 96);
    EXPECT_EQ(r->height, 64);
    EXPECT_EQ(Decode(d, 96, 64), expect) << kind;
    EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 1);
  }
  ExpectTableEmpty();
}

TEST(Handles, SecondBindOnlyChangesTheFormatAndGetReappliesIt) {
  Bytes buf = Jpeg();
  const int32_t h = ZAVROTELV_OpenDecHandle(buf.data(), static_cast<int32_t>(buf.size()), ZEL_HANDLE_MEMORY);
  ASSERT_EQ(h, 1);
  TELV_DecInfo* d = ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGB888);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->imageType, TELV_IMAGE_JPEG);
  // A parse would set the image type again: the second bind must not parse.
  d->imageType = TELV_IMAGE_UNKNOWN;
  // Set through the handle's record and read back through d below: the second bind must carry the
  // options over, not clear them.
  zel_dec_handle_get_struct(h)->holder->options = 0x8;
  EXPECT_EQ(ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_BGRA8888), d);
  EXPECT_EQ(d->imageType, TELV_IMAGE_UNKNOWN);
  EXPECT_EQ(d->outputFormat, TELV_COLOR_BGRA8888);
  EXPECT_EQ(d->options, 0x8u);
  EXPECT_EQ(d->stream->position, 0);
  // Spoils the format behind the handle's back. Get must restore BGRA8888 from the latest bind,
  // not the RGB888 of the first.
  d->outputFormat = TELV_COLOR_GRAY8;
  EXPECT_EQ(ZAVROTELV_GetDecInfoFromHandle(h), d);
  EXPECT_EQ(d->outputFormat, TELV_COLOR_BGRA8888);
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 1);
  ExpectTableEmpty();
}

TEST(Handles, FailedParseIsTriedAgain) {
  Bytes junk(300, 0x11);
  const int32_t h = ZAVROTELV_OpenDecHandle(junk.data(), static_cast<int32_t>(junk.size()), ZEL_HANDLE_MEMORY);
  ASSERT_EQ(h, 1);
  TELV_DecInfo* d = ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888);
  // A bind succeeds even when the input is no known image; the failed parse shows only as
  // parsedType 0, which leaves the next Get free to try again.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(zel_dec_handle_get_struct(h)->parsedType, 0);
  // The bytes become a JPEG; the next Get parses them.
  const Bytes& j = Jpeg();
  Bytes good = j;
  // Buffer and size are replaced together, and good must live until the handle is closed because
  // the stream now points into it.
  d->stream->buffer = good.data();
  d->stream->size = static_cast<int32_t>(good.size());
  EXPECT_EQ(ZAVROTELV_GetDecInfoFromHandle(h), d);
  EXPECT_EQ(zel_dec_handle_get_struct(h)->parsedType, TELV_IMAGE_JPEG);
  EXPECT_EQ(zel_dec_handle_get_struct(h)->width, 96);
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 1);
  ExpectTableEmpty();
}

TEST(Handles, BmpThroughPathHandleLeavesTheCallersPathAlone) {
  // The BMP decoder keeps its read page in a path stream's buffer and frees
  // what it finds there: the caller's path must never be put there.
  pt::BmpFixture f = pt::bmp_random(21, 13, 24, 3);
  const std::string file = pt::tmp_path("handle.bmp");
  ASSERT_TRUE(pt::write_file(file, f.file));
  // On the heap on purpose: if the decoder or the close freed this pointer, the later comparison
  // and free would touch freed memory and the sanitizers would report it.
  char* path = static_cast<char*>(malloc(file.size() + 1));
  std::memcpy(path, file.c_str(), file.size() + 1);
  const int before = OpenFds();
  const int32_t h = ZAVROTELV_OpenDecHandle(path, 0, ZEL_HANDLE_PATH);
  ASSERT_EQ(h, 1);
  TELV_DecInfo* d = ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(zel_dec_handle_get_struct(h)->parsedType, TELV_IMAGE_BMP);
  EXPECT_EQ(d->stream->buffer, nullptr);
  Bytes out(21 * 13 * 4, 0);
  EXPECT_EQ(ZAVROTELVI_DecodeBMP(d, out.data(), 21, 13), 1);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 21; ++x) {
      // Rows are packed without padding, so pixel (3, 2) starts at byte (2 * 21 + 3) * 4 = 180.
      // The expected bytes come from the fixture's own pixels, not from the decoder.
      uint8_t e[4];
      pt::bmp_pack(f.truth[y * 21 + x], TELV_COLOR_RGBA8888, e);
      ASSERT_EQ(std::memcmp(&out[(y * 21 + x) * 4], e, 4), 0) << x << "," << y;
    }
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 1);
  EXPECT_EQ(OpenFds(), before);
  EXPECT_EQ(file, path);  // still the caller's, still readable
  free(path);
  ExpectTableEmpty();
}

TEST(Handles, ProgressiveCallbackInputLoadedWholeIsFreedOnRebindAndClose) {
  // A progressive callback input is read whole into memory the decoder
  // info owns (the stream turns kind 5); binding again gives the callbacks
  // back, and closing frees what was loaded.
  pt::Image im = pt::synthetic(80, 48, 3, 11);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(80, 48, TELV_COLOR_RGB888, &px);
  raw.progressive = 1;
  const Bytes prog = pt::enc_to_buffer(&raw, 85);
  ASSERT_FALSE(prog.empty());
  const Bytes expect = DirectDecode(prog);
  ASSERT_EQ(expect.size(), 80u * 48 * 4);
  Source src{&prog};
  const int32_t h =
      zel_dec_handle_open_stream(&src, static_cast<int32_t>(prog.size()), ZEL_HANDLE_CALLBACKS, ReadCb, SkipCb, ResetCb);
  ASSERT_EQ(h, 1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TELV_DecInfo* d = ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888);
    ASSERT_NE(d, nullptr);
    // In round 1 this is the real check: round 0 left the stream as owned memory, and the bind has
    // to turn it back into callbacks on src.
    EXPECT_EQ(d->stream->kind, TELV_STREAM_CALLBACK);
    EXPECT_EQ(d->stream->buffer, &src);
    ASSERT_EQ(ZAVROTELV_GetDecInfoFromHandle(h), d);
    // The test does not rewind src between the rounds, so equal pixels in round 1 depend on the
    // library moving it back through the callbacks.
    EXPECT_EQ(Decode(d, 80, 48), expect);
    EXPECT_EQ(d->stream->kind, TELV_STREAM_OWNED_MEMORY);
    EXPECT_NE(d->stream->buffer, nullptr);
  }
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 1);
  ExpectTableEmpty();
}

TEST(Handles, ThreadsOpeningAndClosingAtOnceNeverShareASlot) {
  Bytes buf = Jpeg();
  // At most 8 handles are open at once, far below 255, so a failed open can never be blamed on a
  // full table.
  constexpr int kThreads = 4, kRounds = 200;
  std::atomic<int> clashes{0}, failures{0};
  // Indexed directly by slot number, hence one extra element; entry 0 is unused. A value of 0
  // means free, otherwise it is the number of the owning thread, 1 to 4.
  std::vector<std::atomic<int>> owner(ZEL_DEC_HANDLE_MAX + 1);
  for (auto& o : owner) o = 0;
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const int32_t a = ZAVROTELV_OpenDecHandle(buf.data(), static_cast<int32_t>(buf.size()), ZEL_HANDLE_MEMORY);
        const int32_t b = ZAVROTELV_OpenDecHandle(buf.data(), static_cast<int32_t>(buf.size()), ZEL_HANDLE_MEMORY);
        if (a <= 0 || b <= 0) {
          ++failures;
          continue;
        }
        int expectFree = 0;
        if (!owner[a].compare_exchange_strong(expectFree, t)) ++clashes;
        // A failed exchange stores the value it found in expectFree, so it must be set to 0 again
        // before the second slot is claimed.
        expectFree = 0;
        if (!owner[b].compare_exchange_strong(expectFree, t)) ++clashes;
        // The marks are cleared before the close. Once a slot is closed another thread may receive
        // it at once, and a mark still standing would count as a false clash.
        owner[a] = 0;
        owner[b] = 0;
        if (ZAVROTELV_CloseDecHandle(a) != 1 || zel_dec_handle_close(b) != 1) ++failures;
      }
    });
  // The threads only count; the totals are checked after all have finished.
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  ExpectTableEmpty();
}

}  // namespace
