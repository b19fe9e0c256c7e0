// Exported calls given what a careless caller passes: null pointers, sizes
// of 0, -1, INT32_MIN, INT32_MAX, 65536 and 1 << 30, short and negative
// strides, unknown codes, fixed buffers one byte short. Every case gets its
// documented failure result and error word, and leaves the output (and the
// guard behind it) as it was. Peer-free: fixtures are made by the library's
// own encoder or written here byte by byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pelm_analyzer.h"
#include "pelm_blend.h"
#include "pelm_bmp.h"
#include "pelm_compress_queue.h"
#include "pelm_convenience.h"
#include "pelm_convert.h"
#include "pelm_decinfo.h"
#include "pelm_dfe.h"
#include "pelm_handle.h"
#include "pelm_encode_api.h"
#include "pelm_jpegdec.h"
#include "pelm_jpegenc.h"
#include "pelm_make.h"
#include "pelm_optimizer.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"
#include "pelm_pelmenc.h"
#include "pelm_png.h"
#include "pelm_rdo.h"
#include "pelm_recompress.h"
#include "pelm_region.h"
#include "pelm_resize.h"
#include "pelm_simple.h"
#include "pelm_stream.h"
#include "pelm_threadpool.h"
#include "support/bmp_util.h"
#include "support/common_enc.h"
#include "support/exif_builder.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// The tests share one pattern: build an input with a bad argument, reset the error word, make the
// call, then compare the return value, the error word and the output buffer. Inputs come from the
// small builders below, and the case lists hold closures that run only in a later loop. Output
// buffers start out filled with this byte, so a write shows up as a different value. A write of
// 0x5A itself would go unseen, so a common value such as 0, which code stores when it clears a
// buffer, would make a weaker fill.
constexpr uint8_t kFill = 0x5A;
// An overrun is noticed here only while it lands in these 32 bytes. A write farther out falls
// outside the vector and needs an address sanitizer to be seen.
constexpr size_t kGuard = 32;

// The side lengths a careless caller passes; every one is refused where a
// side must lie in 1..49999 (the encoder) or be positive.
const int32_t kBadSides[] = {0, -1, INT32_MIN, INT32_MAX, 65536, 1 << 30};

// A buffer of n bytes with a guard behind it, all filled; intact() says
// whether any byte of either changed.
struct Guarded {
  // One allocation holds both parts: Guarded(256) makes 288 bytes, of which the call under test is
  // told about the first 256. Because the guard is ordinary owned memory, a short overrun can be
  // reported as a test failure with its case name instead of corrupting the heap.
  std::vector<uint8_t> bytes;
  size_t n;
  // The parentheses matter: with braces the vector could take the two values as a list of two
  // bytes instead of a count and a fill.
  explicit Guarded(size_t size) : bytes(size + kGuard, kFill), n(size) {}
  uint8_t* data() { return bytes.data(); }
  // For calls that must refuse before writing. It scans the guard as well as the usable part, so
  // no separate guard check is needed after it.
  bool intact() const {
    for (uint8_t b : bytes)
      if (b != kFill) return false;
    return true;
  }
  // For calls that may fill the first n bytes, either because they succeed or because they fail
  // only once the buffer runs out. Only the bytes from index n on must still hold the fill.
  bool guard_intact() const {
    for (size_t i = n; i < bytes.size(); ++i)
      if (bytes[i] != kFill) return false;
    return true;
  }
};

// Pixels in an encoder format for w x h (RGB888 unless said).
Bytes pixels_for(int w, int h, int fmt = TELV_COLOR_RGB888) {
  return pt::enc_make_input(pt::synthetic(w, h, 3, 5), fmt);
}

// A small baseline JPEG made by the library's own encoder.
Bytes small_jpeg(int w = 48, int h = 32) {
  // The record made from px refers to these pixels, so px has to live until the encode on the last
  // line is done. Callers assert that the returned stream is not empty before using it, since an
  // encode failure here would otherwise make later refusals look right for the wrong reason.
  Bytes px = pixels_for(w, h);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_RGB888, &px);
  return pt::enc_to_buffer(&raw, 90);
}

// ---- A PNG written here: stored deflate blocks, exact CRCs and Adler-32.
uint32_t crc32_bytes(const uint8_t* p, size_t n) {
  // The reflected CRC-32 that PNG uses: the register starts as all ones, takes in each byte at the
  // low end and is inverted on return. An empty input therefore gives 0.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The low bit picks the step without a branch: 0 - 1 wraps to all ones and lets the polynomial
    // through, while 0 - 0 masks it out. Eight rounds use up one byte.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Appends the most significant byte first, as PNG lengths, checksums and the Adler-32 trailer
// require. For example, 95 becomes 00 00 00 5F.
void be32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}

void png_chunk(Bytes* file, const char* type, const Bytes& data) {
  be32(file, static_cast<uint32_t>(data.size()));
  // The checksum covers the four type letters and the data but not the length, so those two are
  // joined in one buffer first. Empty data, as for IEND, still gives a valid chunk: a length of 0,
  // the type and its checksum.
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  file->insert(file->end(), body.begin(), body.end());
  be32(file, crc32_bytes(body.data(), body.size()));
}

// An RGB PNG of w x h (filter 0 rows) in one stored block.
Bytes small_png(int w = 6, int h = 5) {
  // Each row is one filter byte followed by 3 bytes per pixel, so the default 6 x 5 image gives 5
  // * (1 + 18) = 95 bytes. Colours differ by column and row; sizes much larger than the default
  // wrap modulo 256 in the casts.
  Bytes rows;
  for (int y = 0; y < h; ++y) {
    rows.push_back(0);
    for (int x = 0; x < w; ++x) {
      rows.push_back(static_cast<uint8_t>(40 * x));
      rows.push_back(static_cast<uint8_t>(50 * y));
      rows.push_back(static_cast<uint8_t>(x * y));
    }
  }
  // A zlib header (78 01), then a byte that marks a final stored block, then the length and its
  // complement, low byte first. For 95 bytes that is 5F 00 A0 FF. The length field has 16 bits, so
  // the rows must not exceed 65535 bytes in this single block.
  Bytes z = {0x78, 0x01, 0x01, static_cast<uint8_t>(rows.size()), static_cast<uint8_t>(rows.size() >> 8),
             static_cast<uint8_t>(~rows.size()), static_cast<uint8_t>(~rows.size() >> 8)};
  z.insert(z.end(), rows.begin(), rows.end());
  // Adler-32 runs over the uncompressed rows, not over the block header. The first sum starts at 1
  // and the second at 0, both modulo 65521, and the second goes in the upper half of the trailer.
  uint32_t a = 1, b = 0;
  for (uint8_t v : rows) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  be32(&z, (b << 16) | a);
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  be32(&ihdr, static_cast<uint32_t>(w));
  be32(&ihdr, static_cast<uint32_t>(h));
  // Bit depth 8, colour type 2 (plain RGB), then compression, filter method and interlace all 0.
  // This must agree with the 3-byte pixels and non-interlaced rows built above.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  png_chunk(&file, "IHDR", ihdr);
  png_chunk(&file, "IDAT", z);
  png_chunk(&file, "IEND", {});
  return file;
}

// Creates a decoder info over the file's bytes and parses the header, so that the caller can go
// straight to a decode. The parse result is dropped: a non-null return means only that creation
// worked, and a file that does not parse shows up in the decode. The caller destroys the result
// and keeps the file's bytes alive until then.
TELV_DecInfo* over_memory(const Bytes& file, int32_t format, uint32_t options = 0) {
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(file.data()),
                                            static_cast<int32_t>(file.size()), static_cast<TELV_ColorFormat>(format),
                                            options);
  if (d) {
    TELV_ImageInfo info;
    ZAVROTELV_Parser(d, &info);
  }
  return d;
}

// One encoder case: the call, and the code it must leave.
struct EncCase {
  // The closure is stored now and run later by expect_encoder_refusals, so whatever it captures by
  // reference or by plain pointer must outlive that call. The text is printed on failure and is
  // the only clue to which of several hundred cases broke.
  std::string what;
  uint32_t error;
  std::function<int32_t()> call;
};

void expect_encoder_refusals(const std::vector<EncCase>& cases) {
  for (const EncCase& c : cases) {
    // The error word is global and keeps its last value. Without this reset, a call that fails
    // silently would pass on the code left by the case before it.
    debug_TelvCodecError = 0;
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(debug_TelvCodecError, c.error) << c.what;
  }
}

// The bad records every encode call must refuse: no record, no pixels,
// sides outside 1..49999, formats without a reader.
struct BadRecord {
  std::string what;
  uint32_t error;
  RawInfo raw;
  // The record is held by value and cannot itself be null, so this flag tells the test to pass a
  // null pointer in its place.
  bool null = false;
};

std::vector<BadRecord> bad_records(Bytes* px) {
  std::vector<BadRecord> v;
  // Every variant starts from this good 16 x 16 record and spoils one field, so the expected code
  // has a single cause. The pixels belong to px, which must outlive the returned list. The list
  // has 19 entries: 2 for null pointers, 12 for sides and 5 for formats.
  RawInfo ok = pt::enc_raw(16, 16, TELV_COLOR_RGB888, px);
  v.push_back({"null record", TELV_ENC_ERR_ARGUMENT, ok, true});
  RawInfo r = ok;
  r.pixels = nullptr;
  v.push_back({"null pixels", TELV_ENC_ERR_ARGUMENT, r});
  for (int32_t s : kBadSides) {
    // Start again from the good record; otherwise the bad width set here would still be present
    // when the height is tested and would hide a missing height check.
    r = ok;
    r.width = s;
    v.push_back({"width " + std::to_string(s), TELV_ENC_ERR_SIZE, r});
    r = ok;
    r.height = s;
    v.push_back({"height " + std::to_string(s), TELV_ENC_ERR_SIZE, r});
  }
  for (uint32_t f : {9u, 10u, 16u, 99u, 0xFFFFFFFFu}) {
    r = ok;
    r.colorFormat = f;
    v.push_back({"format " + std::to_string(f), TELV_ENC_ERR_FORMAT, r});
  }
  return v;
}

// Gives the stream encoders a writer that is not null but does nothing, so a refusal must come
// from the record or the options and not from the callback.
void write_piece(void*, const uint8_t*, uint32_t) {}

// Strip fields no whole image has.
std::vector<std::pair<std::string, RawInfo>> bad_strips(Bytes* px) {
  // A 16-row strip of a 64-row image, good until the loop below replaces the whole height and the
  // first row. The pixels are owned by px, which must outlive the returned records.
  RawInfo ok = pt::enc_raw(16, 16, TELV_COLOR_RGB888, px);
  ok.stripMode = 1;
  ok.fullHeight = 64;
  ok.stripFirstRow = 0;
  ok.notLastStrip = 1;
  struct Rows {
    int32_t full, first;
  } rows[] = {{0, 0}, {-1, 0}, {INT32_MIN, 0}, {64, -1}, {64, INT32_MIN}, {64, 65}, {64, 56}, {50000, 0},
              {INT32_MAX, 0}};
  std::vector<std::pair<std::string, RawInfo>> v;
  for (const Rows& k : rows) {
    RawInfo r = ok;
    r.fullHeight = k.full;
    r.stripFirstRow = k.first;
    v.push_back({"fullHeight " + std::to_string(k.full) + " first " + std::to_string(k.first), r});
  }
  return v;
}

}  // namespace

// Every encode driver leaves the documented reason: 15 for a missing
// argument, 12 for a side outside 1..49999, 7 for a format without a reader.
TEST(BadArgs, EncodersLeaveTheDocumentedReason) {
  Bytes px = pixels_for(16, 16);
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  const int32_t options[3] = {80, 0, 0};
  const std::string path = pt::tmp_path("bad_args_enc.jpg");
  std::vector<EncCase> cases;
  for (const BadRecord& b : bad_records(&px)) {
    // The record moves to the heap because the closures run after this loop is over, when both b
    // and a local copy would be gone. The pointer r is what the calls get: null for the null
    // record case, otherwise this copy.
    auto raw = std::make_shared<RawInfo>(b.raw);
    RawInfo* r = b.null ? nullptr : raw.get();
    // Runs an encode that may replace its output block. The block starts at 64 bytes, and the
    // pointer is freed as it stands after the call, so a block swapped in by the encoder is
    // released and the old one is not freed twice.
    auto grow = [](const std::function<int32_t(uint8_t**, int32_t*)>& f) {
      int32_t size = 64;
      uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(size)));
      const int32_t ok = f(&buf, &size);
      ZAVROTELV_OsFree(buf);
      return ok;
    };
    // A closure made with [=] copies only what it uses, here the plain pointer r and the helper.
    // It does not hold the shared record, so r stays valid only through another owner.
    cases.push_back({"zel_enc_jpeg_to_buffer " + b.what, b.error,
                     [=] { return grow([=](uint8_t** p, int32_t* s) { return zel_enc_jpeg_to_buffer(r, p, s, 80); }); }});
    // The options array is captured by reference because a copied array is not needed: it is a
    // local of the test and outlives the run of the cases. The same holds for cfg in the closures
    // below.
    cases.push_back({"zel_enc_jpeg_to_buffer_ex " + b.what, b.error, [=, &options] {
                       return grow([=, &options](uint8_t** p, int32_t* s) { return zel_enc_jpeg_to_buffer_ex(r, p, s, options); });
                     }});
    cases.push_back({"ZAVROTELV_EncodeJpegToBuffer " + b.what, b.error, [=] {
                       return grow([=](uint8_t** p, int32_t* s) { return ZAVROTELV_EncodeJpegToBuffer(r, p, s, 80); });
                     }});
    cases.push_back({"ZAVROTELV_PEncodeJpegToBuffer " + b.what, b.error, [=] {
                       return grow([=](uint8_t** p, int32_t* s) { return ZAVROTELV_PEncodeJpegToBuffer(r, p, s, 80); });
                     }});
    cases.push_back({"ZAVROTELV_PEncodeJpegToBufferN " + b.what, b.error, [=] {
                       return grow([=](uint8_t** p, int32_t* s) { return ZAVROTELV_PEncodeJpegToBufferN(r, p, s, 80, 4); });
                     }});
    // The PelmJPEG forms also take coefficients (16), so their format
    // cases are the other ones.
    const bool pelmFormat = b.raw.colorFormat == TELV_COLOR_DCT;
    // The condition holds for just one of the 19 records, the one with format 16. That record gets
    // 11 cases and each other record gets 15.
    if (!pelmFormat) {
      cases.push_back({"zel_enc_pelm_jpeg_to_buffer " + b.what, b.error, [=, &cfg] {
                         return grow([=, &cfg](uint8_t** p, int32_t* s) { return zel_enc_pelm_jpeg_to_buffer(r, p, s, 80, &cfg); });
                       }});
      cases.push_back({"ZAVROTELV_PEncodePelmJpegToBufferN " + b.what, b.error, [=, &cfg] {
                         return grow([=, &cfg](uint8_t** p, int32_t* s) {
                           return ZAVROTELV_PEncodePelmJpegToBufferN(r, p, s, 80, &cfg, nullptr, 4);
                         });
                       }});
      cases.push_back({"zel_get_scanning_huffman_pelm " + b.what, b.error,
                       [=, &cfg] { return zel_get_scanning_huffman_pelm(r, 80, &cfg); }});
      cases.push_back({"zel_multi_scanning_huffman_pelm " + b.what, b.error,
                       [=, &cfg] { return zel_multi_scanning_huffman_pelm(r, 80, &cfg); }});
    }
    // This closure uses raw itself, so it holds a share of the record. That share keeps r valid
    // for the other closures of this record, which hold only the plain pointer. Dropping this case
    // would need another owner for the record.
    cases.push_back({"zel_enc_jpeg_to_stream " + b.what, b.error,
                     [=] { return zel_enc_jpeg_to_stream(r, write_piece, 80, raw.get()); }});
    cases.push_back({"zel_enc_jpeg_to_file " + b.what, b.error, [=] { return zel_enc_jpeg_to_file(r, path.c_str(), 80); }});
    cases.push_back({"ZAVROTELV_EncodeJpegToFile " + b.what, b.error,
                     [=] { return ZAVROTELV_EncodeJpegToFile(r, path.c_str(), 80); }});
    cases.push_back({"ZAVROTELV_PEncodeJpegToFile " + b.what, b.error,
                     [=] { return ZAVROTELV_PEncodeJpegToFile(r, path.c_str(), 80); }});
    cases.push_back({"zel_enc_jpeg_to_buffer_full_buffer (fixed) " + b.what, b.error, [=] {
                       // The buffer is made inside the closure so that each case checks a fresh
                       // one. A refusal must leave all 256 bytes untouched, and the descriptor
                       // must still name this buffer afterwards.
                       Guarded out(256);
                       EncOutputDesc desc = {ENC_DEST_FIXED, nullptr, out.data(), 256};
                       const int32_t ok = zel_enc_jpeg_to_buffer_full_buffer(r, &desc, 80);
                       EXPECT_TRUE(out.intact()) << b.what;
                       EXPECT_EQ(desc.buffer, out.data());
                       return ok;
                     }});
    cases.push_back({"zel_enc_jpeg_to_file_full_buffer " + b.what, b.error, [=] {
                       // Opening the path for writing creates the file before the encoder sees the
                       // record. The check at the end of the test, that no file appears, therefore
                       // has to remove this file first.
                       EncOutputDesc desc = {ENC_DEST_FILE, std::fopen(path.c_str(), "wb"), nullptr, 0};
                       return zel_enc_jpeg_to_file_full_buffer(r, &desc, 80);  // closes the file
                     }});
  }
  // Missing arguments other than the record.
  RawInfo ok = pt::enc_raw(16, 16, TELV_COLOR_RGB888, &px);
  // From here on the record is good and some other argument is bad. These closures capture by
  // reference, which works because the locals stay in scope until the cases are run. nullBuf and
  // size are shared between cases and count on each refused call leaving them as they are.
  RawInfo* r = &ok;
  uint8_t* nullBuf = nullptr;
  int32_t size = 0;
  cases.push_back({"zel_enc_jpeg_to_buffer null buf", 15, [&] { return zel_enc_jpeg_to_buffer(r, nullptr, &size, 80); }});
  cases.push_back({"zel_enc_jpeg_to_buffer null size", 15, [&] { return zel_enc_jpeg_to_buffer(r, &nullBuf, nullptr, 80); }});
  cases.push_back({"zel_enc_jpeg_to_buffer_ex null options", 15, [&] {
                     int32_t s = 0;
                     uint8_t* b = nullptr;
                     const int32_t res = zel_enc_jpeg_to_buffer_ex(r, &b, &s, nullptr);
                     ZAVROTELV_OsFree(b);
                     return res;
                   }});
  cases.push_back({"zel_enc_jpeg_to_file null path", 15, [&] { return zel_enc_jpeg_to_file(r, nullptr, 80); }});
  cases.push_back({"zel_enc_jpeg_to_file_ex null options", 15,
                   [&] { return zel_enc_jpeg_to_file_ex(r, path.c_str(), nullptr); }});
  cases.push_back({"zel_enc_jpeg_to_stream null writer", 15, [&] { return zel_enc_jpeg_to_stream(r, nullptr, 80, r); }});
  cases.push_back({"zel_enc_jpeg_to_stream_ex null options", 15,
                   [&] { return zel_enc_jpeg_to_stream_ex(r, write_piece, nullptr, r); }});
  cases.push_back({"zel_enc_jpeg_to_buffer_full_buffer null desc", 15,
                   [&] { return zel_enc_jpeg_to_buffer_full_buffer(r, nullptr, 80); }});
  cases.push_back({"zel_enc_jpeg_to_file_full_buffer null file", 15, [&] {
                     EncOutputDesc desc = {ENC_DEST_FILE, nullptr, nullptr, 0};
                     return zel_enc_jpeg_to_file_full_buffer(r, &desc, 80);
                   }});
  // The address of the buffer pointer is valid here but the pointer stored there is null, unlike
  // the first case of this group, where the address itself is null. Both must give 15.
  cases.push_back({"ZAVROTELV_PEncodeJpegToBufferN null *buffer", 15,
                   [&] { return ZAVROTELV_PEncodeJpegToBufferN(r, &nullBuf, &size, 80, 2); }});
  cases.push_back({"zel_get_scanning_huffman_pelm null config", 15,
                   [&] { return zel_get_scanning_huffman_pelm(r, 80, nullptr); }});
  cases.push_back({"zel_get_scanning_huffman_pelm_with_ptr null tables", 15,
                   [&] { return zel_get_scanning_huffman_pelm_with_ptr(r, 80, nullptr, nullptr, &cfg); }});
  // These calls return a pointer, so null is mapped to 0 and anything else to 1 to fit the common
  // check that a refusal gives 0.
  cases.push_back({"ZAVROTELV_CreateRawInfo width 0", 12,
                   [&] { return ZAVROTELV_CreateRawInfo(0, 4, TELV_COLOR_RGB888) ? 1 : 0; }});
  cases.push_back({"ZAVROTELV_CreateRawInfo format 99", 7, [&] { return ZAVROTELV_CreateRawInfo(4, 4, 99) ? 1 : 0; }});
  cases.push_back({"encodeJPEGToBuffer null pixels", 15, [&] {
                     int32_t s = 64;
                     // The block for this call comes from std::malloc and goes back to std::free,
                     // unlike the blocks of the grow helper, which use the library's own pair. The
                     // two pairs should not be mixed.
                     uint8_t* b = static_cast<uint8_t*>(std::malloc(64));
                     const int32_t res = encodeJPEGToBuffer(nullptr, 16, 16, TELV_COLOR_RGBA8888, &b, &s, 80);
                     std::free(b);
                     return res;
                   }});
  cases.push_back({"ZjpgEncodeToBuffer width -1", 12, [&] {
                     int32_t s = 64;
                     uint8_t* b = static_cast<uint8_t*>(std::malloc(64));
                     const int32_t res = ZjpgEncodeToBuffer(&b, &s, px.data(), -1, 16, TELV_COLOR_RGB888, 80);
                     std::free(b);
                     return res;
                   }});
  expect_encoder_refusals(cases);
  // A refused record never creates or empties the destination file.
  ::unlink(path.c_str());
  Bytes zero;
  // A width of 0 with an empty pixel buffer: the size check has to come before the destination is
  // opened, or an existing file would be emptied for an image that cannot be encoded.
  RawInfo bad = pt::enc_raw(0, 16, TELV_COLOR_RGB888, &zero);
  for (auto f : {zel_enc_jpeg_to_file, ZAVROTELV_EncodeJpegToFile, ZAVROTELV_PEncodeJpegToFile}) {
    EXPECT_EQ(f(&bad, path.c_str(), 80), 0);
    struct stat st;
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "a refused encode created the file";
  }
}

// A strip record must name rows inside its whole image: every strip-aware
// encoder refuses the others with 12 and writes nothing.
TEST(BadArgs, StripEncodersRefuseImpossibleStripRows) {
  Bytes px = pixels_for(16, 16);
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  for (auto& [what, strip] : bad_strips(&px)) {
    using Call = std::function<int32_t(RawInfo*, uint8_t**, int32_t*)>;
    const std::pair<const char*, Call> calls[] = {
        {"ZAVROTELV_PEncodePelmJpegToBufferN",
         [&](RawInfo* r, uint8_t** b, int32_t* s) { return ZAVROTELV_PEncodePelmJpegToBufferN(r, b, s, 80, &cfg, nullptr, 1); }},
        {"ZAVROTELV_PEncodePelmJpegToBuffer",
         [&](RawInfo* r, uint8_t** b, int32_t* s) { return ZAVROTELV_PEncodePelmJpegToBuffer(r, b, s, 80, &cfg); }},
        {"zel_enc_pelm_jpeg_to_buffer",
         [&](RawInfo* r, uint8_t** b, int32_t* s) { return zel_enc_pelm_jpeg_to_buffer(r, b, s, 80, &cfg); }},
        {"ZAVROTELV_PEncodeJpegToBufferN",
         [&](RawInfo* r, uint8_t** b, int32_t* s) { return ZAVROTELV_PEncodeJpegToBufferN(r, b, s, 80, 1); }},
        {"zel_enc_jpeg_to_buffer", [&](RawInfo* r, uint8_t** b, int32_t* s) { return zel_enc_jpeg_to_buffer(r, b, s, 80); }},
    };
    for (const auto& [name, call] : calls) {
      // Each call gets its own copy of the strip record and its own 64-byte block, so nothing one
      // encoder changes can affect the next. Nine bad strips and five encoders give 45 calls.
      RawInfo r = strip;
      int32_t size = 64;
      uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(64));
      debug_TelvCodecError = 0;
      EXPECT_EQ(call(&r, &buf, &size), 0) << name << " " << what;
      EXPECT_EQ(debug_TelvCodecError, 12u) << name << " " << what;
      ZAVROTELV_OsFree(buf);
    }
  }
  // A fixed buffer one byte short of the stream: failure, nothing written
  // behind it, the descriptor still naming the caller's block.
  {
    RawInfo whole = pt::enc_raw(16, 16, TELV_COLOR_RGB888, &px);
    // The first encode measures the stream: with 65536 bytes available it succeeds, and the size
    // field then holds the length used. The second encode gets exactly one byte less, the tightest
    // case that must fail.
    Guarded roomy(1 << 16);
    EncOutputDesc desc = {ENC_DEST_FIXED, nullptr, roomy.data(), 1 << 16};
    ASSERT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&whole, &desc, 80), 1);
    const uint32_t need = desc.size;
    Guarded tight(need - 1);
    desc = {ENC_DEST_FIXED, nullptr, tight.data(), need - 1};
    EXPECT_EQ(zel_enc_jpeg_to_buffer_full_buffer(&whole, &desc, 80), 0);
    // Only the guard is checked, since the encoder may have filled part of the buffer before it
    // found that the stream does not fit. The size field must still hold the capacity passed in,
    // need - 1, and not a count of bytes written.
    EXPECT_TRUE(tight.guard_intact());
    EXPECT_EQ(desc.buffer, tight.data());
    EXPECT_EQ(desc.size, need - 1);
  }
  // The top strip of a taller image is still encoded.
  RawInfo top = pt::enc_raw(16, 16, TELV_COLOR_RGB888, &px);
  // The counterpart of the refusals: strip mode with 16 of 64 rows and more strips to follow. Its
  // success shows that the encoder refused the rows above and not strip mode as such.
  top.stripMode = 1;
  top.fullHeight = 64;
  top.notLastStrip = 1;
  int32_t size = 64;
  uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(64));
  EXPECT_EQ(zel_enc_jpeg_to_buffer(&top, &buf, &size, 80), 1);
  ZAVROTELV_OsFree(buf);
}

// The PNG decoder refuses an output format it has no writer for (as the
// BMP decoder does) and boxes it cannot place, before writing anything and
// leaving no state behind.
TEST(BadArgs, PngAndBmpDecodesRefuseFormatsTheyDoNotWrite) {
  const Bytes png = small_png();
  const pt::BmpFixture bmp = pt::bmp_random(6, 5, 24, 3);
  struct Box {
    int32_t w, h;
  };
  std::vector<std::pair<int32_t, Box>> cases;
  // Formats are tried with a good 8 x 8 box, and bad box sides with the supported RGBA8888, so
  // each case has one cause. That gives 12 + 10 = 22 cases, each run through three PNG and two BMP
  // entry points.
  for (int32_t f : {2, 3, 4, 9, 14, 15, 16, 17, 18, 19, 99, -1}) cases.push_back({f, {8, 8}});
  for (int32_t s : {0, -1, INT32_MIN, INT32_MAX, 1 << 30}) {
    cases.push_back({TELV_COLOR_RGBA8888, {s, 8}});
    cases.push_back({TELV_COLOR_RGBA8888, {8, s}});
  }
  for (const auto& [format, box] : cases) {
    const std::string what = "format " + std::to_string(format) + " box " + std::to_string(box.w) + "x" +
                             std::to_string(box.h);
    for (int mode = 0; mode < 3; ++mode) {
      // A new decoder info for each call, so that the check for leftover state concerns this
      // decode alone and not an earlier one.
      TELV_DecInfo* d = over_memory(png, format);
      ASSERT_NE(d, nullptr);
      Guarded out(8 * 8 * 4);
      const int32_t r = mode == 0   ? ZAVROTELVI_DecodePNG(d, out.data(), box.w, box.h)
                        : mode == 1 ? ZAVROTELVI_DecodePNGIter(d, out.data(), box.w, box.h)
                                    : ZAVROTELVI_DecodePNGLine(d, out.data(), box.w, box.h, 2);
      EXPECT_EQ(r, 0) << "PNG mode " << mode << " " << what;
      EXPECT_TRUE(out.intact()) << "PNG mode " << mode << " " << what;
      // A refusal must not leave a half-built decoder attached to the info, because a later decode
      // on the same info would find it there.
      EXPECT_EQ(d->imageDecoder, nullptr) << "PNG mode " << mode << " " << what;
      ZAVROTELV_DestroyDecInfo(d);
    }
    for (int mode = 0; mode < 2; ++mode) {
      TELV_DecInfo* d = over_memory(bmp.file, format);
      ASSERT_NE(d, nullptr);
      Guarded out(8 * 8 * 4);
      const int32_t r = mode == 0 ? ZAVROTELVI_DecodeBMP(d, out.data(), box.w, box.h)
                                  : ZAVROTELVI_DecodeBMPIter(d, out.data(), box.w, box.h);
      EXPECT_EQ(r, 0) << "BMP mode " << mode << " " << what;
      EXPECT_TRUE(out.intact()) << "BMP mode " << mode << " " << what;
      // The BMP state is released first, while the decoder info that carries it still exists. The
      // PNG loop has no such step because it requires the decoder pointer to be null already.
      TELVI_BMP_DestroyBMP(d);
      ZAVROTELV_DestroyDecInfo(d);
    }
  }
  // Null buffers and decoder infos.
  TELV_DecInfo* d = over_memory(png, TELV_COLOR_RGBA8888);
  EXPECT_EQ(ZAVROTELVI_DecodePNG(d, nullptr, 8, 8), 0);
  EXPECT_EQ(ZAVROTELVI_DecodePNG(nullptr, nullptr, 8, 8), 0);
  EXPECT_EQ(ZAVROTELVI_DecodePNGLine(d, nullptr, 8, 8, -1), 0);
  // The same decoder info still decodes a supported format.
  Guarded out(8 * 8 * 4);
  // The info has just been through refused calls and must still work. The 6 x 5 image is decoded
  // at 8 x 8, which fills at most 8 * 8 * 4 = 256 bytes, so the buffer must change while the guard
  // must not.
  EXPECT_EQ(ZAVROTELVI_DecodePNG(d, out.data(), 8, 8), 1);
  EXPECT_FALSE(out.intact());
  EXPECT_TRUE(out.guard_intact());
  ZAVROTELV_DestroyDecInfo(d);
}

// Decoder calls given null or impossible arguments fail with their
// documented code in gZAVROTELV_Error and leave the output alone.
TEST(BadArgs, DecodeCallsLeaveTheDocumentedReason) {
  const Bytes jpg = small_jpeg();
  ASSERT_FALSE(jpg.empty());
  struct Case {
    std::string what;
    // Decoder failures are read from gZAVROTELV_Error, a different word from the
    // debug_TelvCodecError of the encoder tests. The numbers differ too: a null argument is 1 here
    // and 15 there.
    int32_t error;
    std::function<int32_t(uint8_t*)> call;  // gets the guarded output
  };
  const std::string missing = pt::tmp_path("bad_args_missing.jpg");
  std::vector<Case> cases = {
      {"zel_dec_jpeg_from_buffer null data", 1,
       [&](uint8_t* o) {
         RawInfo out = {};
         out.width = 8, out.height = 8, out.colorFormat = TELV_COLOR_RGBA8888, out.pixels = o;
         return zel_dec_jpeg_from_buffer(nullptr, 100, &out, 0);
       }},
      {"zel_dec_jpeg_from_buffer null out", 1, [&](uint8_t*) {
         return zel_dec_jpeg_from_buffer(jpg.data(), static_cast<int32_t>(jpg.size()), nullptr, 0);
       }},
      {"zel_dec_jpeg_from_buffer null pixels", 1,
       [&](uint8_t*) {
         // The record is zeroed and its pixels are never set, so the null output pointer is the
         // only thing wrong with this call.
         RawInfo out = {};
         out.width = 8, out.height = 8, out.colorFormat = TELV_COLOR_RGBA8888;
         return zel_dec_jpeg_from_buffer(jpg.data(), static_cast<int32_t>(jpg.size()), &out, 0);
       }},
      {"zel_dec_jpeg_from_file null path", 1,
       [&](uint8_t* o) {
         RawInfo out = {};
         out.width = 8, out.height = 8, out.colorFormat = TELV_COLOR_RGBA8888, out.pixels = o;
         return zel_dec_jpeg_from_file(nullptr, &out, 0);
       }},
      {"zel_dec_jpeg_from_file missing file", 13,
       [&](uint8_t* o) {
         RawInfo out = {};
         out.width = 8, out.height = 8, out.colorFormat = TELV_COLOR_RGBA8888, out.pixels = o;
         return zel_dec_jpeg_from_file(missing.c_str(), &out, 0);
       }},
      {"ZjpgDecodeBuffer format 99", 1,
       [&](uint8_t* o) { return ZjpgDecodeBuffer(jpg.data(), o, static_cast<int32_t>(jpg.size()), 99, 8); }},
      {"ZjpgDecodeBuffer null buffer", 1, [&](uint8_t* o) { return ZjpgDecodeBuffer(nullptr, o, 100, 7, 8); }},
      {"ZjpgDecodeBuffer null output", 1, [&](uint8_t*) {
         return ZjpgDecodeBuffer(jpg.data(), nullptr, static_cast<int32_t>(jpg.size()), 7, 8);
       }},
  };
  for (int32_t s : {-1, INT32_MIN}) {
    // The side is captured by value because the loop variable is gone by the time the case runs.
    // The decoder info is created inside the closure and destroyed before it returns, so that each
    // case cleans up after itself.
    cases.push_back({"ZAVROTELV_DecodeJPEG width " + std::to_string(s), 1, [&, s](uint8_t* o) {
                       TELV_DecInfo* d = over_memory(jpg, TELV_COLOR_RGBA8888);
                       const int32_t r = ZAVROTELV_DecodeJPEG(d, o, s, 4);
                       ZAVROTELV_DestroyDecInfo(d);
                       return r;
                     }});
  }
  // Regions: a rectangle outside the image, a format no region is written in.
  struct Rect {
    int32_t x, y, w, h;
    int32_t format;
    int32_t error;
  } rects[] = {{0, 0, 0, 4, 7, 1},       {0, 0, -1, 4, 7, 1},     {40, 0, 16, 4, 7, 1},  {INT32_MAX, 0, 4, 4, 7, 1},
               {0, INT32_MIN, 4, 4, 7, 1}, {0, 0, 4, INT32_MAX, 7, 1}, {0, 0, 4, 4, 0, 5}, {0, 0, 4, 4, 99, 5}};
  for (const Rect& k : rects) {
    for (auto f : {ZAVROTELV_DecodeRegion, ZAVROTELV_PDecodeRegion, ZAVROTELV_P2DecodeRegion}) {
      cases.push_back({"region " + std::to_string(k.x) + "," + std::to_string(k.y) + " " + std::to_string(k.w) + "x" +
                           std::to_string(k.h) + " format " + std::to_string(k.format),
                       k.error, [&, k, f](uint8_t* o) {
                         TELV_DecInfo* d = over_memory(jpg, k.format);
                         const int32_t r = f(d, o, 48, 32, k.x, k.y, k.w, k.h, 1);
                         ZAVROTELV_DestroyDecInfo(d);
                         return r;
                       }});
    }
  }
  cases.push_back({"ZAVROTELV_DecodeRegion null out", 1, [&](uint8_t*) {
                     TELV_DecInfo* d = over_memory(jpg, TELV_COLOR_RGBA8888);
                     const int32_t r = ZAVROTELV_DecodeRegion(d, nullptr, 48, 32, 0, 0, 4, 4, 1);
                     ZAVROTELV_DestroyDecInfo(d);
                     return r;
                   }});
  for (const Case& c : cases) {
    // 256 bytes are enough for the 8 x 8 RGBA requests but not for the whole 48 x 32 image, so a
    // decoder that ignored the bad argument and wrote the image would run into the guard.
    Guarded out(8 * 8 * 4);
    gZAVROTELV_Error = 0;
    EXPECT_EQ(c.call(out.data()), 0) << c.what;
    EXPECT_EQ(gZAVROTELV_Error, c.error) << c.what;
    EXPECT_TRUE(out.intact()) << c.what;
  }
}

// Decoder infos and streams: unknown kinds, empty memory, null callbacks,
// seeks with unknown whence or past the end.
TEST(BadArgs, StreamsAndDecoderInfos) {
  uint8_t data[100];
  for (int i = 0; i < 100; ++i) data[i] = static_cast<uint8_t>(i);
  struct Create {
    std::string what;
    int32_t error;
    std::function<TELV_DecInfo*()> call;
  } creates[] = {
      {"kind 3", 11, [&] { return ZAVROTELV_CreateDecInfo(3, data, 100, TELV_COLOR_RGBA8888, 0); }},
      {"kind -1", 11, [&] { return ZAVROTELV_CreateDecInfo(-1, data, 100, TELV_COLOR_RGBA8888, 0); }},
      {"memory size 0", 12, [&] { return ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, 0, TELV_COLOR_RGBA8888, 0); }},
      {"memory size -1", 1, [&] { return ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, data, -1, TELV_COLOR_RGBA8888, 0); }},
      {"memory null", 1, [&] { return ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, nullptr, 100, TELV_COLOR_RGBA8888, 0); }},
      {"path null", 13, [&] { return ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, nullptr, 0, TELV_COLOR_RGBA8888, 0); }},
      {"path of a folder", 13, [&] {
         return ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(pt::tmp_dir().c_str()), 0,
                                        TELV_COLOR_RGBA8888, 0);
       }},
      {"file null", 13, [&] { return ZAVROTELV_CreateDecInfo(TELV_STREAM_FILE, nullptr, 0, TELV_COLOR_RGBA8888, 0); }},
      {"stream without read", 1, [&] {
         return ZAVROTELV_CreateDecInfoWithStream(data, 100, nullptr, nullptr, nullptr, TELV_COLOR_RGBA8888, 0);
       }},
  };
  for (const Create& c : creates) {
    gZAVROTELV_Error = 0;
    TELV_DecInfo* d = c.call();
    EXPECT_EQ(d, nullptr) << c.what;
    EXPECT_EQ(gZAVROTELV_Error, c.error) << c.what;
    if (d) ZAVROTELV_DestroyDecInfo(d);
  }

  // Seeks on a 100-byte memory stream: before the start -1, past the end
  // the end, an unknown whence nothing (the header's rules).
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, data, 100);
  ASSERT_NE(s, nullptr);
  struct Seek {
    int32_t offset, whence, result, position;
  } seeks[] = {
      {10, 0, 10, 10},        {5, 3, 10, 10},           {5, -1, 10, 10},       {5, INT32_MIN, 10, 10},
      {-11, 1, -1, 10},       {-1, 0, -1, 10},          {1000, 0, 100, 100},   {0, 0, 0, 0},
      {101, 1, 100, 100},     {INT32_MAX, 1, 100, 100}, {0, 0, 0, 0},          {1, 2, -1, 0},
      {-100, 2, 0, 0},        {-101, 2, -1, 0},         {100, 0, 100, 100},    {INT32_MIN, 1, -1, 100},
  };
  for (const Seek& k : seeks) {
    EXPECT_EQ(ZAVROTELV_Seek_IO(s, k.offset, k.whence), k.result) << k.offset << " whence " << k.whence;
    EXPECT_EQ(s->position, k.position) << k.offset << " whence " << k.whence;
  }
  EXPECT_EQ(ZAVROTELV_Seek_IO(nullptr, 0, 0), -1);
  // Reads of nothing write nothing.
  ZAVROTELV_Seek_IO(s, 0, 0);
  Guarded out(16);
  for (int32_t count : {0, -1, INT32_MIN}) {
    EXPECT_EQ(ZAVROTELV_Read_IO(s, out.data(), count), 0) << count;
    EXPECT_TRUE(out.intact()) << count;
  }
  EXPECT_EQ(ZAVROTELV_Read_IO(nullptr, out.data(), 4), -1);
  EXPECT_TRUE(out.intact());
  ZAVROTELV_Close_IO(s);
}

// A thumbnail decode that fails and falls back to the image leaves no
// reason behind when the image then decodes.
TEST(BadArgs, ThumbnailFallbackLeavesNoStaleError) {
  const Bytes image = small_jpeg(64, 48);
  ASSERT_FALSE(image.empty());
  // IFD1 names a "JPEG" thumbnail of garbage inside the stream.
  const Bytes thumb(200, 0x33);
  using namespace pt::exb;
  TiffIfd ifd0, ifd1;
  // Tag 274 is the orientation, with 1 meaning upright. The next field then chains to the second
  // directory, which is where EXIF keeps the thumbnail.
  ifd0.entries = {tiff_short(true, 274, 1)};
  ifd0.next = 1;
  // Tag 513 is the thumbnail's offset and 514 its length, while 259 with value 6 declares it a
  // JPEG. The offset is tied to blob 0, the garbage bytes, because its value is known only once
  // the TIFF block has been laid out.
  TiffEntry jif = tiff_entry(513, 4, 1, {});
  jif.blob = 0;
  ifd1.entries = {tiff_short(true, 259, 6), jif, tiff_long(true, 514, static_cast<uint32_t>(thumb.size()))};
  const Bytes file = jpeg_with(image, {exif_app1(build_tiff(true, {ifd0, ifd1}, {thumb}).bytes)});
  std::vector<uint8_t> plain(64 * 48 * 4), viaThumb(64 * 48 * 4);
  TELV_DecInfo* d = over_memory(file, TELV_COLOR_RGBA8888);
  ASSERT_EQ(ZAVROTELV_DecodeJPEG(d, plain.data(), 64, 48), 1);
  ZAVROTELV_DestroyDecInfo(d);
  // The same file again, with option word 2 as the only difference from the first decode. The
  // result must match the plain decode byte for byte, which shows that the garbage thumbnail added
  // nothing to the output.
  d = over_memory(file, TELV_COLOR_RGBA8888, 2);
  gZAVROTELV_Error = 0;
  ASSERT_EQ(ZAVROTELV_DecodeJPEG(d, viaThumb.data(), 64, 48), 1);
  // Success alone is not enough: the failed thumbnail attempt may have set the error word, and a
  // caller who reads it after a good decode must find 0.
  EXPECT_EQ(gZAVROTELV_Error, 0);
  EXPECT_TRUE(viaThumb == plain);
  ZAVROTELV_DestroyDecInfo(d);
}

// The packed-RGB resizers refuse strides shorter than a row (negative
// ones included), unknown rotations and formats, and write nothing.
TEST(BadArgs, ResizersRefuseShortStridesAndUnknownCodes) {
  const int sw = 13, sh = 11, dw = 7, dh = 5;
  // The source holds exactly its rows: a read before or past it is caught
  // by the address sanitizer.
  std::vector<uint8_t> src(sw * sh * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    int32_t dw, dh, srcStride, dstStride, rotation, srcFormat, dstFormat;
  };
  std::vector<Case> cases;
  // Shrinking to 7 x 5 and the same size (13 x 11): rows of the
  // destination are dw pixels, dh at 90 and 270.
  for (auto [w, h] : {std::pair<int32_t, int32_t>{dw, dh}, std::pair<int32_t, int32_t>{sw, sh}}) {
    // Strides here count pixels, not bytes: a full source row is 13, and 12 is one short. Each bad
    // source stride is tried without rotation and at 90 degrees, with a good destination stride in
    // both cases.
    for (int32_t st : {-13, -1, 0, 12, INT32_MIN}) {
      cases.push_back({w, h, st, w, 0, TELV_COLOR_RGB888, TELV_COLOR_RGB888});
      cases.push_back({w, h, st, h, 90, TELV_COLOR_RGB888, TELV_COLOR_RGBA8888});
    }
    // The value 12 is absent here because it would be a legal stride for the 7-pixel destination.
    // The one-short destination cases follow as w - 1 and h - 1: 6 and 4 for the small size, 12
    // and 10 for the equal size.
    for (int32_t st : {-13, -1, 0, INT32_MIN}) {
      cases.push_back({w, h, sw, st, 0, TELV_COLOR_RGB888, TELV_COLOR_RGB888});
      cases.push_back({w, h, sw, st, 180, TELV_COLOR_RGB888, TELV_COLOR_RGB565});
    }
    cases.push_back({w, h, sw, w - 1, 0, TELV_COLOR_RGB888, TELV_COLOR_RGB888});
    cases.push_back({w, h, sw, w - 1, 180, TELV_COLOR_RGB888, TELV_COLOR_ARGB8888});
    cases.push_back({w, h, sw, h - 1, 90, TELV_COLOR_RGB888, TELV_COLOR_RGB888});
    cases.push_back({w, h, sw, h - 1, 270, TELV_COLOR_RGB888, TELV_COLOR_BGRA8888});
    for (int32_t rot : {45, -90, 360, INT32_MIN}) cases.push_back({w, h, sw, w, rot, TELV_COLOR_RGB888, TELV_COLOR_RGB888});
    // Each code is tried once as the source and once as the destination, with RGB888 on the other
    // side, so a check on only one of the two is caught.
    for (int32_t f : {2, 4, 6, 9, 99, -1}) {
      cases.push_back({w, h, sw, w, 0, f, TELV_COLOR_RGB888});
      cases.push_back({w, h, sw, w, 0, TELV_COLOR_RGB888, f});
    }
  }
  for (const Case& k : cases) {
    for (int family = 0; family < 2; ++family) {
      zel_image a = {};
      a.width = sw, a.height = sh, a.pixels = src.data(), a.stride = k.srcStride;
      a.format = static_cast<TELV_ColorFormat>(k.srcFormat);
      zel_image b = {};
      b.width = k.dw, b.height = k.dh, b.stride = k.dstStride;
      b.format = static_cast<TELV_ColorFormat>(k.dstFormat);
      // Sized for the largest destination, 13 x 11 at 4 bytes per pixel, or 572 bytes. A smaller
      // destination written with a wrong stride then still lands where the check can see it.
      Guarded out(static_cast<size_t>(sw) * sh * 4);
      b.pixels = out.data();
      if (family == 0) zel_resize_with_rotate(a, b, k.rotation);
      else zel_fast_resize_with_rotate(a, b, k.rotation);
      EXPECT_TRUE(out.intact()) << "family " << family << " to " << k.dw << "x" << k.dh << " strides " << k.srcStride
                                << "/" << k.dstStride << " rotation " << k.rotation << " formats " << k.srcFormat
                                << "->" << k.dstFormat;
    }
  }
  // Null pixels and sizes below 1.
  for (int32_t s : kBadSides) {
    if (s > 0) continue;
    zel_image a = {};
    a.width = s, a.height = sh, a.pixels = src.data(), a.stride = sw, a.format = TELV_COLOR_RGB888;
    Guarded out(dw * dh * 3);
    zel_image b = {};
    b.width = dw, b.height = dh, b.pixels = out.data(), b.stride = dw, b.format = TELV_COLOR_RGB888;
    zel_resize_ex(a, b);
    // The bad width moves from the source to the destination, and the next line repairs the
    // source. Both calls share one buffer because neither may write to it.
    b.width = s;
    a.width = sw;
    zel_resize_ex(a, b);
    EXPECT_TRUE(out.intact()) << s;
  }
  zel_image a = {};
  a.width = sw, a.height = sh, a.stride = sw, a.format = TELV_COLOR_RGB888;
  Guarded out(dw * dh * 3);
  zel_image b = {};
  b.width = dw, b.height = dh, b.pixels = out.data(), b.stride = dw, b.format = TELV_COLOR_RGB888;
  // The source pixels are still null here. After they are set below, the same call must write,
  // which shows that the null pointer was the only reason for the refusal.
  zel_resize_ex(a, b);
  EXPECT_TRUE(out.intact());
  // Strides of a row and more still resize.
  a.pixels = src.data();
  zel_resize_ex(a, b);
  EXPECT_FALSE(out.intact());
  EXPECT_TRUE(out.guard_intact());
  // ZelScale says so.
  Guarded box(16 * 16 * 2);
  EXPECT_EQ(ZelScale(nullptr, 4, 4, box.data(), 16, 16, 1), 0);
  EXPECT_EQ(ZelScale(src.data(), 0, 4, box.data(), 16, 16, 1), 0);
  EXPECT_EQ(ZelScale(src.data(), 4, 4, box.data(), 0, 16, 1), 0);
  // 2^31 turns negative if it is stored in a signed 32-bit integer, so it tests the limit at the
  // top of the range and the conversion at once.
  EXPECT_EQ(ZelScale(src.data(), 0x80000000u, 4, box.data(), 16, 16, 1), 0);
  EXPECT_TRUE(box.intact());
}

// Converters, blend and the previews: nothing written for arguments that
// cannot describe an image; the blend and previews say why.
TEST(BadArgs, ConvertersAndBlend) {
  // 16 x 16 at 4 bytes per pixel, the widest source layout used here, so the same block also
  // serves the narrower formats.
  std::vector<uint8_t> src(16 * 16 * 4, 0x80);
  const uint32_t palette[256] = {};
  using Conv = std::function<void(int32_t w, int32_t h, const uint8_t* s, uint8_t* d)>;
  const std::pair<const char*, Conv> convs[] = {
      {"rgba8888_to_yuv420", rgba8888_to_yuv420},
      {"_rgba8888_to_yuv420", [](int32_t w, int32_t h, const uint8_t* s, uint8_t* d) { _rgba8888_to_yuv420(w, h, 64, s, d); }},
      {"bgra8888_to_yuv420", bgra8888_to_yuv420},
      {"rgba4444_to_yuv420", rgba4444_to_yuv420},
      {"rgb565_to_yuv420", rgb565_to_yuv420},
      {"index_to_yuv420",
       [&](int32_t w, int32_t h, const uint8_t* s, uint8_t* d) { index_to_yuv420(w, h, s, d, palette, 256); }},
      {"rgb888_to_yuv420", rgb888_to_yuv420},
      {"bgr888_to_yuv420", bgr888_to_yuv420},
      {"rgb888_to_yuv444", rgb888_to_yuv444},
      {"rgba8888_to_yuv444", rgba8888_to_yuv444},
  };
  for (const auto& [name, conv] : convs) {
    for (int32_t s : kBadSides) {
      // Sides below 1; the large ones describe real (if huge) images on a
      // 64-bit target, larger than the buffers here.
      if (s > 0) continue;
      // 768 bytes hold a full 4:4:4 result for 16 x 16. The 4:2:0 converters need only half of
      // that, 384 bytes, and share the size.
      Guarded out(16 * 16 * 3);
      conv(s, 16, src.data(), out.data());
      conv(16, s, src.data(), out.data());
      EXPECT_TRUE(out.intact()) << name << " side " << s;
    }
    Guarded out(16 * 16 * 3);
    conv(16, 16, nullptr, out.data());
    conv(16, 16, src.data(), nullptr);
    EXPECT_TRUE(out.intact()) << name << " null";
  }
  // A stride below the row, and palettes of no entries or too many.
  for (int32_t stride : {63, 0, -64, INT32_MIN}) {
    Guarded out(16 * 16 * 3);
    _rgba8888_to_yuv420(16, 16, stride, src.data(), out.data());
    _rgba8888_to_yuv420_sg(16, 16, stride, src.data(), out.data());
    EXPECT_TRUE(out.intact()) << "stride " << stride;
  }
  // The indices are single bytes, so a palette has at most 256 entries. The value 257 is the first
  // one too many.
  for (int32_t length : {0, -1, 257, INT32_MAX}) {
    Guarded out(16 * 16 * 3);
    index_to_yuv420(16, 16, src.data(), out.data(), palette, length);
    EXPECT_TRUE(out.intact()) << "palette " << length;
  }
  Guarded nothing(16);
  index_to_yuv420(4, 4, src.data(), nothing.data(), nullptr, 256);
  EXPECT_TRUE(nothing.intact());

  // Blend: 15 null, 9 format, 12 outside the image.
  struct Blend {
    std::string what;
    uint32_t error;
    // The sizes of the overlay come first, then those of the image, then the position. Past the
    // right means 5 + 4 = 9 columns in an image of 8.
    int32_t ow, oh, iw, ih, x, y, format;
    bool nullOverlay;
  } blends[] = {
      {"null overlay", 15, 4, 4, 8, 8, 0, 0, 5, true},  {"format 4", 9, 4, 4, 8, 8, 0, 0, 4, false},
      {"format 99", 9, 4, 4, 8, 8, 0, 0, 99, false},    {"format -1", 9, 4, 4, 8, 8, 0, 0, -1, false},
      {"x -1", 12, 4, 4, 8, 8, -1, 0, 5, false},         {"y INT32_MIN", 12, 4, 4, 8, 8, 0, INT32_MIN, 5, false},
      {"past the right", 12, 4, 4, 8, 8, 5, 0, 5, false}, {"x INT32_MAX", 12, 4, 4, 8, 8, INT32_MAX, 0, 6, false},
      {"width -1", 12, -1, 4, 8, 8, 0, 0, 5, false},     {"image width 0", 12, 4, 4, 0, 8, 0, 0, 5, false},
      {"overlay wider than the image", 12, 65536, 1, 8, 8, 0, 0, 5, false},
  };
  std::vector<uint8_t> overlay(4 * 4 * 4, 0xFF);
  for (const Blend& k : blends) {
    Guarded image(8 * 8 * 3);
    debug_TelvCodecError = 0;
    EXPECT_EQ(ZAVROTELV_CODEC_Blend(k.nullOverlay ? nullptr : overlay.data(), image.data(), k.ow, k.oh, k.iw, k.ih, k.x,
                                    k.y, k.format),
              0)
        << k.what;
    EXPECT_EQ(debug_TelvCodecError, k.error) << k.what;
    EXPECT_TRUE(image.intact()) << k.what;
  }
  for (int32_t s : kBadSides) {
    if (s > 0) continue;  // the large sides are images too on a 64-bit target
    Guarded rgb(16 * 16 * 2);
    debug_TelvCodecError = 0;
    EXPECT_EQ(zel_WrenYUV420toRGB565(src.data(), s, 16, reinterpret_cast<uint16_t*>(rgb.data())), 0) << s;
    EXPECT_EQ(debug_TelvCodecError, 12u) << s;
    EXPECT_EQ(zel_WrenPYV0420toRGB565(src.data(), 16, s, reinterpret_cast<uint16_t*>(rgb.data())), 0) << s;
    EXPECT_TRUE(rgb.intact()) << s;
  }
  debug_TelvCodecError = 0;
  EXPECT_EQ(zel_WrenYUV420toRGB565(nullptr, 4, 4, nullptr), 0);
  EXPECT_EQ(debug_TelvCodecError, 15u);
}

// Re-compression entries, the analyser, pelmDFE and the rate-distortion
// calls: refused arguments give their failure result, and a fixed buffer
// one byte too small for the stream is left untouched.
TEST(BadArgs, RecompressionEntries) {
  const Bytes jpg = small_jpeg(64, 48);
  ASSERT_FALSE(jpg.empty());
  const int32_t len = static_cast<int32_t>(jpg.size());
  // The stream's size through a roomy fixed buffer, then one byte short.
  {
    Guarded roomy(1 << 20);
    // The return value is the length of the stream, measured with a megabyte to spare. The next
    // call gets one byte less than that.
    const int32_t need = ZvMakePelmJPEGBufToBuf(jpg.data(), len, roomy.data(), 1 << 20, 0, 0, 16);
    ASSERT_GT(need, 0);
    Guarded shortBuf(static_cast<size_t>(need - 1));
    const int32_t r = ZvMakePelmJPEGBufToBuf(jpg.data(), len, shortBuf.data(), need - 1, 0, 0, 16);
    // The short call may report failure as 0 or by returning a size larger than the capacity it
    // was given. Either way the buffer must be fully unchanged, so the size has to be compared
    // before anything is copied.
    EXPECT_TRUE(r == 0 || r > need - 1) << r;
    EXPECT_TRUE(shortBuf.intact());
  }
  {
    Guarded roomy(1 << 20);
    // The analyser takes the address of a pointer to the buffer, not the buffer itself. That is
    // why a local pointer is passed, and why the test later checks that it still names the
    // caller's block.
    void* dst = roomy.data();
    const int32_t need = _ZvJpegAnalyzer(0, jpg.data(), len, 0, &dst, 1 << 20, 0, 0, 0, 0, nullptr);
    if (need > 0) {
      Guarded shortBuf(static_cast<size_t>(need - 1));
      dst = shortBuf.data();
      EXPECT_EQ(_ZvJpegAnalyzer(0, jpg.data(), len, 0, &dst, need - 1, 0, 0, 0, 0, nullptr), 0);
      EXPECT_TRUE(shortBuf.intact());
      EXPECT_EQ(dst, shortBuf.data());
    }
  }
  PelmOption opt;
  initPelmOption(&opt, 16);
  struct Case {
    std::string what;
    std::function<int32_t(uint8_t** out, int32_t cap)> call;  // the address of a block
  };
  // A 64 x 48 image in 4:2:0 planes, 4608 bytes, all grey. Its first 100 bytes also serve as the
  // garbage source, since 80 80 is not the FF D8 that opens a JPEG.
  const std::vector<uint8_t> planes(64 * 48 * 3 / 2, 0x80);
  std::vector<Case> cases = {
      {"_ZvMakePelmJPEG src kind 2", [&](uint8_t** o, int32_t c) {
         return _ZvMakePelmJPEG(2, jpg.data(), len, 0, o, c, 0, 0, 0, &opt);
       }},
      {"_ZvMakePelmJPEG dst kind -1", [&](uint8_t** o, int32_t c) {
         return _ZvMakePelmJPEG(0, jpg.data(), len, -1, o, c, 0, 0, 0, &opt);
       }},
      {"_ZvMakePelmJPEG null src", [&](uint8_t** o, int32_t c) {
         return _ZvMakePelmJPEG(0, nullptr, len, 0, o, c, 0, 0, 0, &opt);
       }},
      {"_ZvMakePelmJPEG null opt", [&](uint8_t** o, int32_t c) {
         return _ZvMakePelmJPEG(0, jpg.data(), len, 0, o, c, 0, 0, 0, nullptr);
       }},
      {"_ZvMakePelmJPEG srcLen 0", [&](uint8_t** o, int32_t c) {
         return _ZvMakePelmJPEG(0, jpg.data(), 0, 0, o, c, 0, 0, 0, &opt);
       }},
      {"_ZvMakePelmJPEG srcLen -1", [&](uint8_t** o, int32_t c) {
         return _ZvMakePelmJPEG(0, jpg.data(), -1, 0, o, c, 0, 0, 0, &opt);
       }},
      {"_ZvMakePelmJPEG garbage source", [&](uint8_t** o, int32_t c) {
         return _ZvMakePelmJPEG(0, planes.data(), 100, 0, o, c, 0, 0, 0, &opt);
       }},
      {"_ZvMakePelmThumbnail null opt", [&](uint8_t** o, int32_t c) {
         return _ZvMakePelmThumbnail(0, jpg.data(), len, 0, o, c, 0, 16, 16, 0, 0, 0, 0, nullptr);
       }},
      {"ZvMakePelmJPEGBufToBuf null src", [&](uint8_t** o, int32_t c) {
         return ZvMakePelmJPEGBufToBuf(nullptr, len, *o, c, 0, 0, 16);
       }},
      {"ZvMakePelmJPEGBufToBuf null dst", [&](uint8_t**, int32_t c) {
         return ZvMakePelmJPEGBufToBuf(jpg.data(), len, nullptr, c, 0, 0, 16);
       }},
      {"ZvMakePelmJPEG null paths", [&](uint8_t**, int32_t) { return ZvMakePelmJPEG(nullptr, nullptr, 0, 0, 16); }},
      {"ZvJpegAnalyzer null paths", [&](uint8_t**, int32_t) { return ZvJpegAnalyzer(nullptr, nullptr, 0, 0, 16); }},
      {"_ZvJpegAnalyzer null dst", [&](uint8_t**, int32_t c) {
         return _ZvJpegAnalyzer(0, jpg.data(), len, 0, nullptr, c, 0, 0, 0, 0, nullptr);
       }},
      {"_ZvJpegAnalyzer garbage source", [&](uint8_t** o, int32_t c) {
         return _ZvJpegAnalyzer(0, planes.data(), 100, 0, o, c, 0, 0, 0, 0, nullptr);
       }},
      {"_ZvJpegAnalyzer smaller size", [&](uint8_t** o, int32_t c) {
         return _ZvJpegAnalyzer(0, jpg.data(), len, 0, o, c, 0, 32, 24, 0, nullptr);
       }},
      {"ZvMakePelmJPEG_Raw2Buffer format 99", [&](uint8_t** o, int32_t c) {
         return ZvMakePelmJPEG_Raw2Buffer(planes.data(), 64, 48, 99, o, c, 0, 0, 16);
       }},
      {"ZvMakePelmJPEG_Raw2Buffer null planes", [&](uint8_t** o, int32_t c) {
         return ZvMakePelmJPEG_Raw2Buffer(nullptr, 64, 48, 2, o, c, 0, 0, 16);
       }},
  };
  for (int32_t s : kBadSides) {
    // 65536 x 48 is an image (larger than these planes); the others are not.
    if (s == 65536) continue;
    cases.push_back({"ZvMakePelmJPEG_Raw2Buffer width " + std::to_string(s), [&, s](uint8_t** o, int32_t c) {
                       return ZvMakePelmJPEG_Raw2Buffer(planes.data(), s, 48, 2, o, c, 0, 0, 16);
                     }});
    cases.push_back({"encodeImageToPelmJPEG height " + std::to_string(s), [&, s](uint8_t** o, int32_t c) {
                       return encodeImageToPelmJPEG(planes.data(), 64, s, 2, o, c, 0, 0, nullptr);
                     }});
  }
  for (const Case& c : cases) {
    // A growable block the call may replace or free: the result must be 0.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(4096));
    std::memset(block, kFill, 4096);
    const int32_t r = c.call(&block, 4096);
    EXPECT_EQ(r, 0) << c.what;
    std::free(block);  // kept, or freed and set to null, by the call
  }
  // ZvConvertPelmJPEG: a result of zeros for bad arguments.
  std::vector<uint8_t> rgba(64 * 48 * 4, 0x40);
  for (auto [w, h, stride] : std::vector<std::tuple<int32_t, int32_t, int32_t>>{
           {0, 48, 256}, {-1, 48, 256}, {64, INT32_MIN, 256}, {64, 48, 255}, {64, 48, -256}, {INT32_MAX, 1, INT32_MAX}}) {
    PelmResult res;
    // The record is filled with a pattern first, so a size of 0 afterwards must have been written
    // by the call and cannot be left from the start.
    std::memset(&res, 0x77, sizeof res);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(4096));
    ZvConvertPelmJPEG(&res, rgba.data(), w, h, stride, &block, 4096, 16, 0, 1);
    EXPECT_EQ(res.size, 0u) << w << "x" << h << " stride " << stride;
    std::free(block);
  }
  // pelmDFE: -1 for invalid arguments, the caller's block left alone.
  PelmDfeConfig dfe = {};
  dfe.format = 2;
  dfe.quality = 80;
  struct Dfe {
    std::string what;
    std::function<int32_t(void* dst, int32_t* size)> call;
  } dfes[] = {
      {"null src", [&](void* d, int32_t* s) { return pelmDFE(0, nullptr, len, 0, d, s, 0, 0, &dfe); }},
      {"null cfg", [&](void* d, int32_t* s) { return pelmDFE(0, jpg.data(), len, 0, d, s, 0, 0, nullptr); }},
      {"null size", [&](void* d, int32_t*) { return pelmDFE(0, jpg.data(), len, 0, d, nullptr, 0, 0, &dfe); }},
      {"not a JPEG", [&](void* d, int32_t* s) { return pelmDFE(0, planes.data(), 100, 0, d, s, 0, 0, &dfe); }},
      {"format 99", [&](void* d, int32_t* s) {
         PelmDfeConfig c = dfe;
         c.format = 99;
         return pelmDFE(0, jpg.data(), len, 0, d, s, 0, 0, &c);
       }},
      {"format 4", [&](void* d, int32_t* s) {
         PelmDfeConfig c = dfe;
         c.format = 4;
         return pelmDFE(0, jpg.data(), len, 0, d, s, 0, 0, &c);
       }},
      {"width -1", [&](void* d, int32_t* s) { return pelmDFE(0, jpg.data(), len, 0, d, s, -1, 48, &dfe); }},
      {"height INT32_MIN", [&](void* d, int32_t* s) { return pelmDFE(0, jpg.data(), len, 0, d, s, 64, INT32_MIN, &dfe); }},
  };
  for (const Dfe& k : dfes) {
    uint8_t* block = static_cast<uint8_t*>(std::malloc(64));
    std::memset(block, kFill, 64);
    // The call gets the address of the block pointer and could replace it. The saved value tells
    // an unchanged pointer from a new block that happens to hold the same bytes.
    uint8_t* const original = block;
    int32_t size = 64;
    // Failure is -1 for this call, unlike the 0 used by the other re-compression entries in this
    // test.
    EXPECT_EQ(k.call(&block, &size), -1) << "pelmDFE " << k.what;
    EXPECT_EQ(block, original) << "pelmDFE " << k.what;
    EXPECT_EQ(size, 64) << "pelmDFE " << k.what;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], kFill) << "pelmDFE " << k.what;
    std::free(block);
  }
  // Rate-distortion calls: a request without tables or histograms fails,
  // its tables untouched.
  EXPECT_EQ(_optimizeRateDistortion(nullptr), nullptr);
  retryOptimize(nullptr, nullptr);
  PelmRdoRequest req;
  std::memset(&req, 0, sizeof req);
  EXPECT_EQ(_optimizeRateDistortion(&req), nullptr);
  uint32_t luma[64], chroma[64];
  // Both tables start at 7, so each pair adds up to 14 and one comparison per index covers both.
  for (int i = 0; i < 64; ++i) luma[i] = chroma[i] = 7;
  req.lumaOut = luma;
  req.chromaOut = chroma;
  for (int32_t s : kBadSides) {
    req.width = s;
    req.height = 16;
    // Six blocks per unit with chroma factors of 2 describe 4:2:0: four luma blocks and one for
    // each chroma plane. These fields are plausible, so the refusal has to come from the sides or
    // from the fields still zero.
    req.blocksPerMcu = 6;
    req.chromaH = req.chromaV = 2;
    EXPECT_EQ(_optimizeRateDistortion(&req), nullptr) << s;
    EXPECT_EQ(optimizeRateDistortion(&req), 0) << s;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(luma[i] + chroma[i], 14u) << s;
  }
}

// The compress queue, the thread pool and the OS layer.
TEST(BadArgs, QueuePoolAndOsLayer) {
  std::vector<uint8_t> rgba(16 * 16 * 4, 0x40);
  struct Q {
    std::string what;
    uint32_t error;
    const uint8_t* px;
    int32_t w, h, stride;
  };
  // A row of 16 RGBA pixels takes 64 bytes, so 63 is one short. The negative stride has enough
  // bytes by size alone and must still be refused.
  std::vector<Q> qs = {{"null image", 15, nullptr, 16, 16, 64}, {"stride 63", 15, rgba.data(), 16, 16, 63},
                       {"stride -64", 15, rgba.data(), 16, 16, -64}};
  for (int32_t s : kBadSides) {
    if (s == 65536 || s == (1 << 30)) continue;
    qs.push_back({"width " + std::to_string(s), 15, rgba.data(), s, 16, 64});
  }
  for (const Q& k : qs) {
    uint8_t* out = nullptr;
    int32_t size = 0;
    debug_TelvCodecError = 0;
    EXPECT_EQ(compressToJPEG(k.px, k.w, k.h, k.stride, &out, &size, 0, 1, nullptr), 0u) << k.what;
    EXPECT_NE(debug_TelvCodecError, 0u) << k.what;
    EXPECT_EQ(size, 0) << k.what;
    std::free(out);  // a failed job still hands over its (empty) buffer
    // The second entry point works on a block the caller already owns, so it gets a fresh one and
    // the error word is cleared again. Otherwise the code left by the first call would satisfy the
    // check.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(64));
    size = 64;
    debug_TelvCodecError = 0;
    EXPECT_EQ(_compressToJPEG(k.px, k.w, k.h, k.stride, &block, &size, 80), 0) << k.what;
    EXPECT_NE(debug_TelvCodecError, 0u) << k.what;
    std::free(block);
  }
  uint8_t* none = nullptr;
  int32_t size = 64;
  EXPECT_EQ(_compressToJPEG(rgba.data(), 16, 16, 64, &none, &size, 80), 0);
  EXPECT_EQ(_compressToJPEG(rgba.data(), 16, 16, 64, nullptr, &size, 80), 0);

  // Thread pool: impossible capacities, null pools.
  for (int32_t cap : {0, -1, INT32_MIN, static_cast<int32_t>(ZAVRO_THREADPOOL_MAX_CAPACITY) + 1, INT32_MAX})
    EXPECT_EQ(_zavro_threadpool_init(1, cap), nullptr) << cap;
  EXPECT_EQ(zavro_threadpool_add_task(nullptr, [](void*) { return 0; }, nullptr, 1), -1);
  zavro_threadpool_process_task_one(nullptr);
  zavro_threadpool_free(nullptr, 1);
  zavro_threadpool_free(nullptr, 0);
  zavro_threadpool* pool = _zavro_threadpool_init(0, 4);
  ASSERT_NE(pool, nullptr);
  // A null function is accepted and returns 1, in contrast to the null pool above, which gives -1.
  // The pool is then freed with that task possibly still queued, so whoever runs it must skip a
  // null function.
  EXPECT_EQ(zavro_threadpool_add_task(pool, nullptr, nullptr, 1), 1);  // a task that does nothing
  zavro_threadpool_free(pool, 1);

  // OS layer: nulls ignored, folders refused for reading.
  ZAVROTELV_OsFree(nullptr);
  TELV_FakeFree(nullptr);
  EXPECT_EQ(ZAVROTELV_OsFopen(pt::tmp_dir().c_str(), "rb"), nullptr);
  EXPECT_EQ(ZAVROTELV_OpenFile(pt::tmp_dir().c_str()), nullptr);
  EXPECT_EQ(ZAVROTELV_OpenFile(nullptr), nullptr);
  EXPECT_EQ(ZAVROTELV_OsFopen(nullptr, "rb"), nullptr);
  pthread_t id;
  // The thread id is an opaque type, so it is filled with a pattern and compared as raw bytes. A
  // refused creation must not store an id that a caller might later join.
  std::memset(&id, 0x5A, sizeof id);
  pthread_t before = id;
  EXPECT_EQ(ZAVROTELV_OsThreadCreate(nullptr, nullptr, &id), 0);
  EXPECT_EQ(std::memcmp(&id, &before, sizeof id), 0);
  EXPECT_EQ(ZAVROTELV_OsThreadCreate([](void*) -> void* { return nullptr; }, nullptr, nullptr), 0);
  // Each wrapper reports a null file in the manner of its own kind: -1 for positions, 0 for byte
  // counts and EOF for closing. The C library does not define these calls on a null stream, so the
  // wrappers have to test for it first.
  EXPECT_EQ(ZAVROTELV_OsFseek(nullptr, 0, 0), -1);
  EXPECT_EQ(ZAVROTELV_OsFtell(nullptr), -1L);
  EXPECT_EQ(ZAVROTELV_SeekFile(nullptr, 0, 0), -1);
  uint8_t byte = kFill;
  EXPECT_EQ(ZAVROTELV_OsFread(&byte, 1, 1, nullptr), 0u);
  EXPECT_EQ(ZAVROTELV_ReadFile(nullptr, &byte, 1), 0);
  EXPECT_EQ(ZAVROTELV_OsFwrite(&byte, 1, 1, nullptr), 0u);
  EXPECT_EQ(ZAVROTELV_OsFclose(nullptr), EOF);
  EXPECT_EQ(byte, kFill);
}

// Parsers and EXIF records over nothing.
TEST(BadArgs, ParsersAndExif) {
  TELV_ImageInfo info;
  // The record is filled with a pattern and compared whole after every call, so a parser that
  // clears or partly fills it before checking its arguments is caught.
  std::memset(&info, 0x11, sizeof info);
  const TELV_ImageInfo before = info;
  // Begins like a JPEG, with the start marker FF D8, and the remaining bytes are zero. The
  // refusals below thus come from the size or the pointers, which must be checked before the
  // contents.
  uint8_t data[8] = {0xFF, 0xD8, 0xFF};
  struct P {
    std::string what;
    uint32_t error;
    std::function<int32_t()> call;
  } ps[] = {
      {"ParseFromBuffer null data", 15, [&] { return ZAVROTELV_ParseFromBuffer(nullptr, 8, &info); }},
      {"ParseFromBuffer null info", 15, [&] { return ZAVROTELV_ParseFromBuffer(data, 8, nullptr); }},
      {"ParseFromBuffer size 0", 12, [&] { return ZAVROTELV_ParseFromBuffer(data, 0, &info); }},
      {"ParseFromBuffer size -1", 12, [&] { return ZAVROTELV_ParseFromBuffer(data, -1, &info); }},
      {"ParseFromBuffer size INT32_MIN", 12, [&] { return ZAVROTELV_ParseFromBuffer(data, INT32_MIN, &info); }},
      {"ParseFromFile null path", 15, [&] { return ZAVROTELV_ParseFromFile(nullptr, &info); }},
  };
  for (const P& p : ps) {
    debug_TelvCodecError = 0;
    EXPECT_EQ(p.call(), 0) << p.what;
    // The parse calls report through debug_TelvCodecError, the same word as the encoders, and not
    // through the decoder's gZAVROTELV_Error.
    EXPECT_EQ(debug_TelvCodecError, p.error) << p.what;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << p.what;
  }
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_buffer(nullptr, 8), nullptr);
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_buffer(data, 0), nullptr);
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_buffer(data, -1), nullptr);
  EXPECT_EQ(zel_create_jpeg_exifinfo_from_file(nullptr), nullptr);
  EXPECT_EQ(zel_destory_jpeg_exifinfo(nullptr), 0);
  int32_t w = 7, h = 7;
  EXPECT_EQ(ZjpgGetImageInfoFromBuffer(nullptr, 0, 8, &w, &h), 0);
  EXPECT_EQ(ZjpgGetImageInfoFromBuffer(data, -1, 8, &w, &h), 0);
  EXPECT_EQ(ZjpgGetImageInfoFromBuffer(data, 0, -1, &w, &h), 0);
  EXPECT_EQ(ZjpgGetImageInfoFromBuffer(data, 0, 8, nullptr, nullptr), 0);
}

// Handles used after close or never opened, and the parallel decodes given
// null or negative arguments.
TEST(BadArgs, HandlesAndParallelDecodes) {
  const Bytes jpg = small_jpeg();
  ASSERT_FALSE(jpg.empty());
  for (int32_t kind : {2, 3, 4, -1, 99}) EXPECT_EQ(ZAVROTELV_OpenDecHandle(const_cast<uint8_t*>(jpg.data()), 10, kind), 0);
  EXPECT_EQ(ZAVROTELV_OpenDecHandle(nullptr, 10, 1), 0);
  EXPECT_EQ(ZAVROTELV_OpenDecHandle(const_cast<uint8_t*>(jpg.data()), 0, 1), 0);
  EXPECT_EQ(ZAVROTELV_OpenDecHandle(const_cast<uint8_t*>(jpg.data()), -1, 1), 0);
  EXPECT_EQ(ZAVROTELV_OpenDecHandle_Stream(nullptr, 10, 4, nullptr, nullptr, nullptr), 0);
  // Kind 1 with the real size is the one combination here that opens. Valid handles are above 0,
  // which is what makes 0 usable as the failure result of the calls before this.
  const int32_t h = ZAVROTELV_OpenDecHandle(const_cast<uint8_t*>(jpg.data()), static_cast<int32_t>(jpg.size()), 1);
  ASSERT_GT(h, 0);
  // Opening a handle does not create a decoder info; the Set call on the next line does that.
  // Until then the lookup gives null although the handle is open.
  EXPECT_EQ(ZAVROTELV_GetDecInfoFromHandle(h), nullptr);  // never bound
  EXPECT_NE(ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888), nullptr);
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 1);
  // A second close must return 0 and not release anything again. No other handle is opened in
  // between, so h still names a closed one in the two lookups that follow.
  EXPECT_EQ(ZAVROTELV_CloseDecHandle(h), 0);
  EXPECT_EQ(ZAVROTELV_GetDecInfoFromHandle(h), nullptr);
  EXPECT_EQ(ZAVROTELV_SetDecInfoFromHandle(h, TELV_COLOR_RGBA8888), nullptr);
  for (int32_t bad : {0, -1, 256, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(ZAVROTELV_CloseDecHandle(bad), 0) << bad;
    EXPECT_EQ(zel_dec_handle_get_struct(bad), nullptr) << bad;
    EXPECT_EQ(zel_dec_handle_destory(bad), 0) << bad;
  }

  using Decode = int32_t (*)(TELV_DecInfo*, uint8_t*, int32_t, int32_t, int32_t);
  const std::pair<const char*, Decode> decodes[] = {{"ZAVROTELV_PDecodeJPEG", ZAVROTELV_PDecodeJPEG},
                                                    {"ZAVROTELV_PDecodeJPEG_RST", ZAVROTELV_PDecodeJPEG_RST}};
  for (const auto& [name, f] : decodes) {
    // Exactly one full 48 x 32 RGBA image, 6144 bytes. The same decoder info then goes through the
    // null buffer and all bad sides, so a refusal must not spoil it for the next call.
    Guarded out(48 * 32 * 4);
    EXPECT_EQ(f(nullptr, out.data(), 48, 32, 1), 0) << name;
    TELV_DecInfo* d = over_memory(jpg, TELV_COLOR_RGBA8888);
    EXPECT_EQ(f(d, nullptr, 48, 32, 1), 0) << name;
    for (int32_t s : {0, -1, INT32_MIN}) {
      EXPECT_EQ(f(d, out.data(), s, 32, 1), 0) << name << " " << s;
      EXPECT_EQ(f(d, out.data(), 48, s, 1), 0) << name << " " << s;
    }
    EXPECT_TRUE(out.intact()) << name;
    ZAVROTELV_DestroyDecInfo(d);
  }
  // The convenience decode: unknown formats touch nothing.
  for (int32_t format : {0, 1, 4, 9, 16, 99, -1}) {
    Guarded out(48 * 32 * 4);
    EXPECT_EQ(decodeJPEG(jpg.data(), static_cast<int32_t>(jpg.size()), out.data(), 48, 32, format), 0) << format;
    EXPECT_TRUE(out.intact()) << format;
  }
  for (int32_t s : {0, -1, INT32_MIN}) {
    Guarded out(48 * 32 * 4);
    EXPECT_EQ(decodeJPEG(jpg.data(), static_cast<int32_t>(jpg.size()), out.data(), s, 32, TELV_COLOR_RGBA8888), 0);
    // Here the bad value is used as the length of the input and no longer as the width. Both calls
    // share the buffer, since neither may write to it.
    EXPECT_EQ(decodeJPEG(jpg.data(), s, out.data(), 48, 32, TELV_COLOR_RGBA8888), 0) << s;
    EXPECT_TRUE(out.intact()) << s;
  }
  Guarded out(48 * 32 * 4);
  EXPECT_EQ(decodeJPEG(nullptr, 100, out.data(), 48, 32, TELV_COLOR_RGBA8888), 0);
  EXPECT_EQ(decodeJPEG(jpg.data(), static_cast<int32_t>(jpg.size()), nullptr, 48, 32, TELV_COLOR_RGBA8888), 0);
  EXPECT_TRUE(out.intact());
}

// The encoder's error word is written from several threads at once by
// failing calls of different families; every write is atomic (a thread
// sanitizer build reports a plain store here).
TEST(BadArgs, ConcurrentFailuresLeaveOneOfTheirCodes) {
  // Each thread repeats one failing call 200 times, so four threads make 800 failures on the
  // shared error word. Every call is given arguments that are refused early, which keeps the work
  // short and the writes close together.
  auto failing = [](int kind) {
    std::vector<uint8_t> px(16);
    for (int i = 0; i < 200; ++i) {
      switch (kind) {
        case 0: ZAVROTELV_CODEC_Blend(nullptr, px.data(), 1, 1, 1, 1, 0, 0, 5); break;
        case 1: zel_enc_jpeg_to_stream(nullptr, write_piece, 80, px.data()); break;
        case 2: compressToJPEG(nullptr, 4, 4, 16, nullptr, nullptr, 0, 1, nullptr); break;
        default: ZAVROTELV_CreateRawInfo(0, 4, TELV_COLOR_RGB888); break;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back(failing, k);
  for (auto& t : threads) t.join();
  // Read only after all threads have been joined, so nothing is writing any more. Which code
  // remains depends on the last thread to fail: 12 comes from the width of 0 and 15 from the null
  // arguments. Another value would mean a code that none of these calls should leave.
  const uint32_t left = debug_TelvCodecError;
  EXPECT_TRUE(left == 15u || left == 12u) << left;
}
