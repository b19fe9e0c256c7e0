// Type detection and quick header parsers on hand-built headers: signature
// table, GIF/BMP/PNG/WBMP size readers, the JPEG marker scan with its
// malformed cases, callback input with short reads, truncated prefixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "frontend/detect.h"
#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "support/detect_fixtures.h"

namespace {

using pt::Bytes;
using pt::cat;
using pt::jpeg_segment;
using pt::jpeg_sof;
using pt::jpeg_soi;
using pt::jpeg_sos_eoi;
using pt::parse_bytes;

// Runs f on a decoder info over the bytes in memory.
template <typename F>
void with_decinfo(const Bytes& data, F f) {
  // The info takes a non-const pointer, hence the cast. The caller's data outlives the info, since
  // the info is destroyed before this helper returns.
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(data.data()),
                                            static_cast<int32_t>(data.size()), TELV_COLOR_RGB888, 0);
  // A fatal assertion leaves only this helper: f is skipped and the calling test carries on after
  // the call.
  ASSERT_NE(d, nullptr);
  f(d);
  // This also runs when an ASSERT inside f fails, because such a failure returns from the lambda
  // alone.
  ZAVROTELV_DestroyDecInfo(d);
}

// b with its first byte replaced.
Bytes sig(Bytes b, uint8_t first) {
  // b is a copy, so the fixture passed in keeps its own first byte. It must not be empty.
  b[0] = first;
  return b;
}

// Cuts b to its first n bytes. An n above the size would lengthen it with zeros instead, so
// callers pass a smaller one.
Bytes head(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

Bytes padded(Bytes b, size_t n = 32) {
  // Only short input is filled up with zeros; longer input is never cut.
  if (b.size() < n) b.resize(n, 0);
  return b;
}

TEST(Detect, SignatureTable) {
  struct Case {
    const char* name;
    Bytes head;
    TELV_ImageType type;
  };
  // The last column is the expected type: 0 none, 1 JPEG, 2 BMP, 3 PNG, 4 GIF with one image, 5
  // WBMP; 6, a GIF with several images, needs more than the signature. An 'M' in second place
  // makes a BMP even after 'G', 0x89 or 0xFF, so those first bytes do not settle the type alone.
  const Case cases[] = {
      {"GIF", {'G', 'I', 'F', '8', '9', 'a'}, 4},
      {"GI other", {'G', 'I', 'X'}, 0},
      {"GM tested as BMP", {'G', 'M'}, 2},
      {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 3},
      {"PNG bad tail", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, 0},
      {"0x89 then M", {0x89, 'M'}, 2},
      {"JPEG", {0xFF, 0xD8, 0xFF}, 1},
      {"0xFF then M", {0xFF, 'M'}, 2},
      {"0xFF other", {0xFF, 0xD9}, 0},
      {"WBMP", {0x00, 0x00, 0x10, 0x10}, 5},
      {"0x00 0x7F", {0x00, 0x7F}, 5},
      {"0x00 0x90", {0x00, 0x90}, 0},
      {"B any", {'B', 'x'}, 2},
      {"xM", {'x', 'M'}, 2},
      {"unknown", {'x', 'y'}, 0},
  };
  for (const Case& c : cases) {
    // Detection needs 8 bytes, so shorter heads are filled up to exactly that; otherwise they
    // would fail on length and not on their signature.
    with_decinfo(padded(c.head, 8), [&](TELV_DecInfo* d) {
      // A leftover code that the call has to clear: starting from 0 would not show whether it
      // resets the error.
      gZAVROTELV_Error = 77;
      EXPECT_EQ(ZAVROTELV_GetImageType(d), c.type) << c.name;
      EXPECT_EQ(d->imageType, c.type) << c.name;
      EXPECT_EQ(gZAVROTELV_Error, 0) << c.name;  // a 0 from the test itself sets no code
    });
  }
  // Fewer than 8 bytes: error 5.
  with_decinfo(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0}, [](TELV_DecInfo* d) {
    // The seven bytes start with a sound JPEG signature, so the length alone causes the refusal.
    EXPECT_EQ(ZAVROTELV_GetImageType(d), 0);
    EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_UNSUPPORTED_IMAGE);
  });
  // The same length rule through the full parser: five bytes of a GIF signature are not enough.
  pt::ParseResult r = parse_bytes(Bytes{'G', 'I', 'F', '8', '9'});
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.error, TELV_ERR_UNSUPPORTED_IMAGE);
}

TEST(Detect, NullArguments) {
  // Cleared before the call so that the code read afterwards cannot come from an earlier test.
  gZAVROTELV_Error = 0;
  EXPECT_EQ(ZAVROTELV_Parser(nullptr, nullptr), 0);
  EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
  gZAVROTELV_Error = 0;
  EXPECT_EQ(ZAVROTELV_GetImageType(nullptr), 0);
  EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
  gZAVROTELV_Error = 0;
  EXPECT_EQ(ZAVROTELV_SimpleParserGIF(nullptr, nullptr, 0), 0);
  EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
  TELV_ImageInfo info;
  EXPECT_EQ(ZAVROTELV_JpgParser(nullptr, &info), 0);
  EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
  // Nonzero start values, so the zeros checked below prove that both outputs are written even
  // though the decoder info is null.
  int32_t a = 5, b = 6;
  EXPECT_EQ(ZAVROTELV_GetJpegOffset(nullptr, &a, &b), 0);
  EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // A complete 16 x 8 grey JPEG, which leaves the null info as the only ground for refusal.
  Bytes jpg = cat({jpeg_soi(), jpeg_sof(0xC0, 8, 16, 8, {{1, 1, 1, 0}}), jpeg_sos_eoi()});
  with_decinfo(jpg, [](TELV_DecInfo* d) {
    EXPECT_EQ(ZAVROTELV_JpgParser(d, nullptr), 0);
    EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
  });
  EXPECT_EQ(TELVJ_GetHInfo(nullptr, &info), 0);
  EXPECT_EQ(TELVJ_SimpleParser(nullptr, 8, nullptr), TELVJ_PARSE_FAIL);
}

TEST(Detect, GifImageCountsAndTrailer) {
  struct Case {
    const char* name;
    Bytes data;
    TELV_ImageType type;
    int frames;
  };
  // An application extension (looping block) and an unknown extension
  // whose data bytes look like block introducers must be skipped whole.
  Bytes netscape = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, ',', ';', 0};
  // Two sub-blocks of 3 and 2 bytes, then the zero that ends the chain. A scan that moved byte by
  // byte instead of by sub-block length would take ',' for an image and ';' for the trailer, and
  // so miscount.
  Bytes unknownExt = {'!', 0x77, 3, ',', ',', ';', 2, ',', ';', 0};
  // The same trap in a comment block, with '!' added, which would look like the start of another
  // extension.
  Bytes comment = {'!', 0xFE, 5, ',', ';', '!', ',', ';', 0};
  // The type follows from the number of images: none gives 0, one gives 4, more give 6. Both sides
  // must lie in 1..5000, so 5000 x 5000 passes and a height of 5001 does not. The graphic control
  // block is refused because its size byte is 5 where the GIF format fixes it at 4.
  const Case cases[] = {
      {"one image", pt::gif_bytes(10, 20, 1), 4, 1},
      {"three images", pt::gif_bytes(10, 20, 3), 6, 3},
      {"trailer only", pt::gif_bytes(10, 20, 0), 0, 0},
      {"no global table", pt::gif_bytes(10, 20, 2, {}, {}, true, -1), 6, 2},
      {"big global and local tables", pt::gif_bytes(10, 20, 1, {}, {}, true, 7, 7), 4, 1},
      {"application extension", pt::gif_bytes(10, 20, 1, {}, netscape), 4, 1},
      {"unknown extension", pt::gif_bytes(10, 20, 1, {}, unknownExt), 4, 1},
      {"comment extension", pt::gif_bytes(10, 20, 2, {}, comment), 6, 2},
      {"no trailer, complete input", pt::gif_bytes(10, 20, 2, {}, {}, false), 6, 2},
      {"bad graphic control size", pt::gif_bytes(10, 20, 1, {}, Bytes{'!', 0xF9, 5, 0, 0, 0, 0, 0, 0}), 0, 0},
      {"width 0", pt::gif_bytes(0, 20, 1), 0, 0},
      {"height 5001", pt::gif_bytes(10, 5001, 1), 0, 0},
      {"5000 x 5000", pt::gif_bytes(5000, 5000, 1), 4, 1},
  };
  for (const Case& c : cases) {
    // Chunk 0 parses from memory; 3 goes through the callbacks with short reads, so that blocks
    // are split across reads.
    for (int chunk : {0, 3}) {
      pt::ParseResult r = parse_bytes(c.data, chunk);
      EXPECT_EQ(r.type, c.type) << c.name << " chunk " << chunk;
      // For refused files only the type is compared, since fields may already be filled in when
      // the parser gives up.
      if (c.type != 0) {
        EXPECT_EQ(r.info.frameCount, c.frames) << c.name;
        EXPECT_EQ(r.info.width, r.imageWidth) << c.name;
        EXPECT_EQ(r.info.fileSize, static_cast<int32_t>(c.data.size())) << c.name;
      }
    }
  }
  // A width out of range is still stored.
  pt::ParseResult r = parse_bytes(pt::gif_bytes(5001, 20, 1));
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.imageWidth, 5001);
  EXPECT_EQ(r.info.width, 5001);
  // Null info: counted without it.
  r = parse_bytes(pt::gif_bytes(10, 20, 3), 0, false);
  // Unlike a JPEG, a GIF parsed without an info still gets its image count and stores its size in
  // the decoder info.
  EXPECT_EQ(r.type, 6);
  EXPECT_EQ(r.imageWidth, 10);
  EXPECT_EQ(r.imageHeight, 20);
}

TEST(Detect, GifDelaysAndMinimum) {
  struct Case {
    std::vector<int> delays;
    int32_t minDelay;
    int32_t sum;
  };
  // GIF delays are in hundredths of a second and the sum is in milliseconds, so each delay is
  // multiplied by 10 and then raised to the minimum. With {20, 30} and 250 this is max(200, 250) +
  // max(300, 250) = 550; with {5, 0} and 100 both count as 100, giving 200. The largest 16-bit
  // delay gives 655350.
  const Case cases[] = {
      {{5, 0}, 100, 200},  // each below the minimum counts as the minimum
      {{20, 30}, 0, 500},
      {{20, 30}, 250, 550},
      {{65535}, 0, 655350},
  };
  for (const Case& c : cases) {
    // One image is written for each delay, so the length of the list also decides between type 4
    // and type 6.
    Bytes gif = pt::gif_bytes(8, 8, static_cast<int>(c.delays.size()), c.delays);
    for (bool withInfo : {true, false}) {
      with_decinfo(gif, [&](TELV_DecInfo* d) {
        TELV_ImageInfo info;
        // Filled with a pattern so that a field the parser leaves alone would show up as nonzero.
        std::memset(&info, 0x5A, sizeof info);
        TELV_ImageType t = ZAVROTELV_SimpleParserGIF(d, withInfo ? &info : nullptr, c.minDelay);
        EXPECT_EQ(t, c.delays.size() > 1 ? 6 : 4);
        EXPECT_EQ(d->gifDelaySum, c.sum);
        EXPECT_EQ(d->imageType, t);
        if (withInfo) {
          EXPECT_EQ(info.width, 8);
          EXPECT_EQ(info.fileSize, static_cast<int32_t>(gif.size()));
          EXPECT_EQ(info.frameCount, static_cast<int32_t>(c.delays.size()));
          EXPECT_EQ(info.componentCount, 0);  // zeroed first
        }
        // The sum grows on every parse.
        ZAVROTELV_SimpleParserGIF(d, nullptr, c.minDelay);
        // For {5, 0} with minimum 100 the field goes from 200 to 400. Whoever wants the length of
        // one pass must use a fresh decoder info or clear the field first.
        EXPECT_EQ(d->gifDelaySum, 2 * c.sum);
      });
    }
  }
  // Through ZAVROTELV_Parser the minimum is 0.
  pt::ParseResult r = parse_bytes(pt::gif_bytes(8, 8, 2, {5, 0}));
  // 5 * 10 + 0: without a minimum a zero delay adds nothing.
  EXPECT_EQ(r.gifDelaySum, 50);
  // No signature test, but 8 bytes are needed.
  with_decinfo(Bytes{'G', 'I', 'F', '8', '9', 'a', 1}, [](TELV_DecInfo* d) {
    EXPECT_EQ(ZAVROTELV_SimpleParserGIF(d, nullptr, 0), 0);
    EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_UNSUPPORTED_IMAGE);
  });
}

TEST(Detect, BmpSizes) {
  struct Case {
    const char* name;
    Bytes data;
    TELV_ImageType type;
    int32_t w, h;
    int32_t error;
  };
  // Negative sizes are reported as their absolute values, so -640 x -480 gives 640 x 480.
  // INT32_MIN has no positive counterpart in 32 bits and is refused. The 12-byte header holds
  // unsigned 16-bit sizes, so 65535 stays positive. kTelvMaxBitmapSide itself is allowed and one
  // more is not. The 25-byte file is one byte short of the smallest header pair, 14 + 12.
  const Case cases[] = {
      {"40, negative sizes", pt::bmp_bytes(40, -640, -480), 2, 640, 480, 0},
      {"40", pt::bmp_bytes(40, 3, 2), 2, 3, 2, 0},
      {"56", pt::bmp_bytes(56, 7, 9), 2, 7, 9, 0},
      {"64", pt::bmp_bytes(64, 7, 9), 2, 7, 9, 0},
      {"12, 16-bit fields", pt::bmp_bytes(12, 65535, 300), 2, 65535, 300, 0},
      // Info headers the decoder does not read: refused with error 5.
      {"108 (V4)", pt::bmp_bytes(108, 3, 2), 0, 0, 0, 5},
      {"124 (V5)", pt::bmp_bytes(124, 3, 2), 0, 0, 0, 5},
      {"52", pt::bmp_bytes(52, 3, 2), 0, 0, 0, 5},
      // Without "BM" an unknown header is no BMP at all: no code.
      {"GM 124", sig(pt::bmp_bytes(124, 3, 2), 'G'), 0, 0, 0, 0},
      {"width INT32_MIN", pt::bmp_bytes(40, INT32_MIN, 2), 0, 0, 0, 0},
      {"height INT32_MIN", pt::bmp_bytes(40, 2, INT32_MIN), 0, 0, 0, 0},
      {"width 0", pt::bmp_bytes(40, 0, 2), 0, 0, 0, 0},
      {"height 0 (core)", pt::bmp_bytes(12, 5, 0), 0, 0, 0, 0},
      {"absurd width", pt::bmp_bytes(40, INT32_MAX, 2), 0, 0, 0, 0},
      {"absurd height", pt::bmp_bytes(40, 2, -(kTelvMaxBitmapSide + 1)), 0, 0, 0, 0},
      {"largest side", pt::bmp_bytes(40, kTelvMaxBitmapSide, -kTelvMaxBitmapSide), 2, kTelvMaxBitmapSide,
       kTelvMaxBitmapSide, 0},
      {"25 bytes", head(pt::bmp_bytes(40, 3, 2), 25), 0, 0, 0, 5},
  };
  for (const Case& c : cases) {
    pt::ParseResult r = parse_bytes(c.data);
    EXPECT_EQ(r.type, c.type) << c.name;
    // The code is compared for refused files too, because it tells two kinds of refusal apart: 5
    // for a header that is too short or of an unread kind, 0 for a size out of range.
    EXPECT_EQ(r.error, c.error) << c.name;
    if (c.type) {
      EXPECT_EQ(r.info.width, c.w) << c.name;
      EXPECT_EQ(r.info.height, c.h) << c.name;
      EXPECT_EQ(r.info.frameCount, 1) << c.name;
    }
  }
}

TEST(Detect, PngSizes) {
  struct Case {
    const char* name;
    Bytes data;
    TELV_ImageType type;
    int32_t w, h, progressive;
  };
  // The last column is the interlace flag, reported as progressive. Sizes are unsigned in the
  // file, and from 2^31 on they no longer fit a positive int32_t, so they are refused. The 28-byte
  // file lacks the last byte of the 29 that the signature (8), chunk length (4), chunk name (4)
  // and IHDR data (13) take up.
  const Case cases[] = {
      {"1x1 interlaced", pt::png_bytes(1, 1, 1), 3, 1, 1, 1},
      {"640x480", pt::png_bytes(640, 480, 0), 3, 640, 480, 0},
      {"wrong first chunk", pt::png_bytes(5, 5, 0, "IDAT"), 0, 0, 0, 0},
      {"IHDR length 12", pt::png_bytes(5, 5, 0, "IHDR", 12), 0, 0, 0, 0},
      {"width 0", pt::png_bytes(0, 5, 0), 0, 0, 0, 0},
      {"height 0", pt::png_bytes(5, 0, 0), 0, 0, 0, 0},
      {"width 2^31", pt::png_bytes(0x80000000u, 5, 0), 0, 0, 0, 0},
      {"height 2^32-1", pt::png_bytes(5, 0xFFFFFFFFu, 0), 0, 0, 0, 0},
      {"28 bytes", head(pt::png_bytes(5, 5, 0), 28), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    pt::ParseResult r = parse_bytes(c.data);
    EXPECT_EQ(r.type, c.type) << c.name;
    // Compared for refused files as well: they must report 0 x 0, even if one of the two sides was
    // valid.
    EXPECT_EQ(r.info.width, c.w) << c.name;
    EXPECT_EQ(r.info.height, c.h) << c.name;
    EXPECT_EQ(r.info.progressive, c.progressive) << c.name;
    // Every refused PNG gives error 5, also for a bad size, where a BMP would leave the code at 0.
    EXPECT_EQ(r.error, c.type ? 0 : TELV_ERR_UNSUPPORTED_IMAGE) << c.name;
  }
}

TEST(Detect, WbmpSizes) {
  struct Case {
    const char* name;
    Bytes data;
    TELV_ImageType type;
    int32_t w, h, error;
  };
  // Lifts the short headers above the 8-byte minimum, so that the size fields decide the result
  // and not the length.
  Bytes tail(16, 0xFF);
  // Each size is a chain of 7-bit groups, highest first, where a set top bit means that another
  // group follows. 0x81 0x00 is 1 * 128 + 0 = 128, and 0xA7 0x08 is 39 * 128 + 8 = 5000, the
  // largest side accepted; 0xA7 0x09 is 5001 and refused.
  const Case cases[] = {
      {"128 x 120", cat({{0x00, 0x00, 0x81, 0x00, 0x78}, tail}), 5, 128, 120, 0},
      {"5000 x 1", cat({{0x00, 0x00, 0xA7, 0x08, 0x01}, tail}), 5, 5000, 1, 0},
      {"width 16384", cat({{0x00, 0x00, 0x81, 0x80, 0x00, 0x01}, tail}), 0, 0, 0, 0},
      {"width 5001", cat({{0x00, 0x00, 0xA7, 0x09, 0x01}, tail}), 0, 0, 0, 0},
      {"width 0", cat({{0x00, 0x00, 0x00, 0x05}, tail}), 0, 0, 0, 0},
      {"height 0", cat({{0x00, 0x00, 0x05, 0x00}, tail}), 0, 0, 0, 0},
      {"overlong field", cat({{0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01, 0x01}, tail}), 0, 0, 0, 0},
      {"endless field", cat({{0x00, 0x00}, Bytes(40, 0x80)}), 0, 0, 0, 0},
      {"ends inside height", Bytes{0x00, 0x00, 0x05, 0x81, 0x81, 0x81, 0x81, 0x81}, 0, 0, 0, 0},
      {"ends inside width", Bytes{0x00, 0x00, 0x81, 0x81, 0x81, 0x00, 0x00, 0x00}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    pt::ParseResult r = parse_bytes(c.data);
    EXPECT_EQ(r.type, c.type) << c.name;
    if (c.type) {
      EXPECT_EQ(r.info.width, c.w) << c.name;
      EXPECT_EQ(r.info.height, c.h) << c.name;
      EXPECT_EQ(r.info.frameCount, 1) << c.name;
    }
  }
  // Running out of input inside the size fields is error 5; five groups
  // in one field are overlong even when the value would be small.
  pt::ParseResult r = parse_bytes(Bytes{0x00, 0x00, 0x81, 0x05, 0x81, 0x81, 0x81, 0x81});
  // The width reads as 128 + 5 = 133. The height then has four groups that all announce another
  // one, and the input ends before it.
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.error, TELV_ERR_UNSUPPORTED_IMAGE);
  r = parse_bytes(Bytes{0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01, 0x01});
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.error, 0);
  r = parse_bytes(Bytes{0x00, 0x00, 0x80, 0x80, 0x80, 0x01, 0x01, 0x00});
  EXPECT_EQ(r.type, 5);  // four groups with leading zero groups are fine
  // 0x80 0x80 0x80 0x01 is three empty groups and a 1, which is still within the limit of four
  // groups.
  EXPECT_EQ(r.info.width, 1);
  r = parse_bytes(Bytes{0x00, 0x00, 0x05, 0x81, 0x81});  // under 8 bytes
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.error, TELV_ERR_UNSUPPORTED_IMAGE);
}

// Synthetic JPEG headers through ZAVROTELV_Parser.
struct JpegCase {
  const char* name;
  Bytes data;
  // The defaults from here on let a malformed row stop after its type.
  TELV_ImageType type = 0;
  // Rows fill these by position. Reordering the fields, or adding one in the middle, would shift
  // the expected values without a compile error.
  int32_t w = 0, h = 0, comps = 0, maxH = 0, maxV = 0, blocks = 0, progressive = 0, restart = 0;
  uint8_t adobe = 0, transform = 0, pelm = 0;
};

// The text without its terminating zero, filled up with 'x' to total bytes. A total below the text
// length would cut the text.
Bytes text_payload(const char* text, size_t total) {
  Bytes b(text, text + std::strlen(text));
  b.resize(total, 'x');
  return b;
}

std::vector<JpegCase> jpeg_cases() {
  // Each entry is component id, horizontal factor, vertical factor and quantization table. An MCU
  // of these three holds 2 * 2 + 1 + 1 = 6 blocks.
  const std::vector<pt::SofComp> ycc420 = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
  // A lone component is not interleaved, so its 2 x 2 factors are expected to come out as 1 x 1
  // with one block.
  const std::vector<pt::SofComp> grey22 = {{1, 2, 2, 0}};
  // One byte for precision and table number, then 64 values.
  Bytes dqt = jpeg_segment(0xDB, Bytes(65, 1));
  Bytes dht = jpeg_segment(0xC4, Bytes(29, 0));
  // The last byte is the colour transform. It must be reported as 2, where files without this
  // segment report 1.
  Bytes adobe = jpeg_segment(0xEE, Bytes{'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2});
  Bytes pelm40 = jpeg_segment(0xFE, text_payload("processed by PelmJPEG 1.5.0", 40));
  Bytes pelm25 = jpeg_segment(0xFE, text_payload("processed by PelmJPEG", 25));
  // 29 and 30 bytes sit on either side of the limit: the mark counts only in a comment of at least
  // 30 payload bytes, although the text itself is just 21 long.
  Bytes pelm29 = jpeg_segment(0xFE, text_payload("processed by PelmJPEG", 29));
  Bytes pelm30 = jpeg_segment(0xFE, text_payload("processed by PelmJPEG", 30));
  Bytes longCom = jpeg_segment(0xFE, text_payload("processed by PelmJPEG", 40000));
  // 0x012C is an interval of 300.
  Bytes dri = jpeg_segment(0xDD, Bytes{0x01, 0x2C});
  Bytes app0 = jpeg_segment(0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  Bytes sof420 = jpeg_sof(0xC0, 8, 640, 480, ycc420);
  Bytes end = jpeg_sos_eoi();
  // Accepted frames have 1, 3 or 4 components, factors of 1 to 4, sides up to 50000 and at most 10
  // blocks per MCU: 4 * 2 + 1 + 1 = 10 passes, 4 + 4 + 4 = 12 does not. The last frame header
  // decides, so a malformed one after a good one spoils the file. Segment lengths include their
  // own two bytes, which makes 0 and 1 impossible, and a restart segment must have length 4.
  return {
      {"4:2:0", cat({jpeg_soi(), app0, dqt, sof420, dht, end}), 1, 640, 480, 3, 2, 2, 6, 0, 0, 0, 1, 0},
      {"grey with 2x2 factors", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 17, 9, grey22), end}), 1, 17, 9, 1, 1, 1, 1,
       0, 0, 0, 1, 0},
      {"SOF1", cat({jpeg_soi(), jpeg_sof(0xC1, 8, 5, 6, ycc420), end}), 1, 5, 6, 3, 2, 2, 6, 0, 0, 0, 1, 0},
      {"SOF2", cat({jpeg_soi(), jpeg_sof(0xC2, 8, 5, 6, ycc420), end}), 1, 5, 6, 3, 2, 2, 6, 1, 0, 0, 1, 0},
      {"CMYK 4 comps", cat({jpeg_soi(), adobe, jpeg_sof(0xC0, 8, 50000, 1,
                                                          {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}),
                            end}),
       1, 50000, 1, 4, 1, 1, 4, 0, 0, 1, 2, 0},
      {"restart interval", cat({jpeg_soi(), dri, sof420, end}), 1, 640, 480, 3, 2, 2, 6, 0, 300, 0, 1, 0},
      {"mark in 40-byte comment", cat({jpeg_soi(), pelm40, sof420, end}), 1, 640, 480, 3, 2, 2, 6, 0, 0, 0, 1, 1},
      {"mark in 25-byte comment", cat({jpeg_soi(), pelm25, sof420, end}), 1, 640, 480, 3, 2, 2, 6, 0, 0, 0, 1, 0},
      {"mark in 29-byte comment", cat({jpeg_soi(), pelm29, sof420, end}), 1, 640, 480, 3, 2, 2, 6, 0, 0, 0, 1, 0},
      {"mark in 30-byte comment", cat({jpeg_soi(), pelm30, sof420, end}), 1, 640, 480, 3, 2, 2, 6, 0, 0, 0, 1, 1},
      {"long comment before SOF", cat({jpeg_soi(), longCom, sof420, end}), 1, 640, 480, 3, 2, 2, 6, 0, 0, 0, 1, 1},
      {"60000-byte APP1 before SOF", cat({jpeg_soi(), jpeg_segment(0xE1, Bytes(60000, 0xFF)), dqt, sof420, end}), 1,
       640, 480, 3, 2, 2, 6, 0, 0, 0, 1, 0},
      {"fill bytes before markers", cat({jpeg_soi(), Bytes{0xFF, 0xFF, 0xFF}, sof420, Bytes{0xFF}, end}), 1, 640,
       480, 3, 2, 2, 6, 0, 0, 0, 1, 0},
      {"later SOF replaces earlier", cat({jpeg_soi(), sof420, jpeg_sof(0xC0, 8, 7, 7, {{1, 1, 1, 0}}), end}), 1, 7,
       7, 1, 1, 1, 1, 0, 0, 0, 1, 0},
      {"4:4:4 x 3 + 4x1 at 10 blocks", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 9, 9, {{1, 4, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}), end}),
       1, 9, 9, 3, 4, 2, 10, 0, 0, 0, 1, 0},
      // Malformed: no valid frame header, so no image.
      {"precision 12", cat({jpeg_soi(), jpeg_sof(0xC0, 12, 64, 64, ycc420), end}), 0},
      {"no SOF", cat({jpeg_soi(), dqt, dht, end}), 0},
      {"SOF3 only", cat({jpeg_soi(), jpeg_sof(0xC3, 8, 64, 64, ycc420), end}), 0},
      {"two components", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 64, 64, {{1, 1, 1, 0}, {2, 1, 1, 0}}), end}), 0},
      {"zero components", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 64, 64, {}), end}), 0},
      {"12 blocks per MCU", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 64, 64, {{1, 2, 2, 0}, {2, 2, 2, 1}, {3, 2, 2, 1}}), end}),
       0},
      {"sampling 0", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 64, 64, {{1, 0, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}), end}), 0},
      {"sampling 5", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 64, 64, {{1, 5, 1, 0}}), end}), 0},
      {"length mismatch", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 64, 64, ycc420, 1), end}), 0},
      {"width 0", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 0, 64, ycc420), end}), 0},
      {"height 50001", cat({jpeg_soi(), jpeg_sof(0xC0, 8, 64, 50001, ycc420), end}), 0},
      {"malformed SOF after good one", cat({jpeg_soi(), sof420, jpeg_sof(0xC2, 12, 8, 8, ycc420), end}), 0},
      {"DQT length 1", cat({jpeg_soi(), Bytes{0xFF, 0xDB, 0x00, 0x01}, sof420, end}), 0},
      {"DRI length 5", cat({jpeg_soi(), Bytes{0xFF, 0xDD, 0x00, 0x05, 0, 1, 0}, sof420, end}), 0},
      {"APP length 0", cat({jpeg_soi(), Bytes{0xFF, 0xE1, 0x00, 0x00}, sof420, end}), 0},
      {"ends inside SOF", cat({jpeg_soi(), Bytes(sof420.begin(), sof420.begin() + 12)}), 0},
  };
}

// how is appended directly to the case name in messages, so it has to start with a space.
void expect_jpeg(const JpegCase& c, const pt::ParseResult& r, const std::string& how) {
  EXPECT_EQ(r.type, c.type) << c.name << how;
  if (c.type == 0) {
    EXPECT_EQ(r.error, TELV_ERR_UNSUPPORTED_IMAGE) << c.name << how;
    EXPECT_EQ(r.info.width, 0) << c.name << how;
    // A malformed row has only default values in its other columns, so there is nothing more to
    // compare.
    return;
  }
  EXPECT_EQ(r.error, 0) << c.name << how;
  const TELV_ImageInfo& i = r.info;
  EXPECT_EQ(i.width, c.w) << c.name << how;
  EXPECT_EQ(i.height, c.h) << c.name << how;
  EXPECT_EQ(i.componentCount, c.comps) << c.name << how;
  EXPECT_EQ(i.maxHSampling, c.maxH) << c.name << how;
  EXPECT_EQ(i.maxVSampling, c.maxV) << c.name << how;
  EXPECT_EQ(i.blocksPerMcu, c.blocks) << c.name << how;
  EXPECT_EQ(i.progressive, c.progressive) << c.name << how;
  EXPECT_EQ(i.restartInterval, c.restart) << c.name << how;
  EXPECT_EQ(i.adobe, c.adobe) << c.name << how;
  EXPECT_EQ(i.adobeTransform, c.transform) << c.name << how;
  EXPECT_EQ(i.pelmMarked, c.pelm) << c.name << how;
  EXPECT_EQ(i.frameCount, 1) << c.name << how;
  // The image starts at the first byte in every fixture, and fileSize below is the size of the
  // whole input, not the place where the header scan stopped.
  EXPECT_EQ(i.startOffset, 0) << c.name << how;
  EXPECT_EQ(i.fileSize, static_cast<int32_t>(c.data.size())) << c.name << how;
}

TEST(Detect, JpegHeaderTable) {
  for (const JpegCase& c : jpeg_cases()) {
    expect_jpeg(c, parse_bytes(c.data), " (memory)");
    // Reads of at most 5 bytes split markers, lengths and frame headers, and the result must still
    // match the one from memory.
    expect_jpeg(c, parse_bytes(c.data, 5), " (callback)");
  }
}

TEST(Detect, JpegFactsReachDecoderInfo) {
  // Takes the first row, the 640 x 480 4:2:0 file; the numbers below depend on that row staying
  // first.
  const JpegCase c = jpeg_cases()[0];
  with_decinfo(c.data, [&](TELV_DecInfo* d) {
    TELV_ImageInfo info;
    EXPECT_EQ(ZAVROTELV_Parser(d, &info), 1);
    EXPECT_EQ(d->imageType, 1);
    EXPECT_EQ(d->imageWidth, 640);
    EXPECT_EQ(d->imageHeight, 480);
    EXPECT_EQ(d->componentCount, 3);
    EXPECT_EQ(d->maxHSampling, 2);
    EXPECT_EQ(d->maxVSampling, 2);
    EXPECT_EQ(d->progressive, 0);
    // JPEG header only: the same facts, imageType untouched.
    d->imageType = 42;
    // Cleared so that the 640 expected below must have been written by the header-only call and
    // not left over from the full parse.
    d->imageWidth = 0;
    EXPECT_EQ(ZAVROTELV_JpgParser(d, &info), 1);
    EXPECT_EQ(d->imageType, 42);
    EXPECT_EQ(d->imageWidth, 640);
    EXPECT_EQ(info.frameCount, 1);
    EXPECT_EQ(info.blocksPerMcu, 6);
    EXPECT_EQ(info.fileSize, static_cast<int32_t>(c.data.size()));
  });
  // Without info: type 1, sizes not read.
  pt::ParseResult r = parse_bytes(c.data, 0, false);
  EXPECT_EQ(r.type, 1);
  // The decoder info stays without a size too: a caller that needs the dimensions of a JPEG has to
  // pass an info.
  EXPECT_EQ(r.imageWidth, 0);
  // The malformed ones fail through the header-only call too.
  with_decinfo(cat({jpeg_soi(), jpeg_sof(0xC0, 12, 64, 64, {{1, 1, 1, 0}}), jpeg_sos_eoi()}), [](TELV_DecInfo* d) {
    TELV_ImageInfo info;
    EXPECT_EQ(ZAVROTELV_JpgParser(d, &info), 0);
    EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_UNSUPPORTED_IMAGE);
  });
}

TEST(Detect, SimpleParserResultCodes) {
  struct Case {
    const char* name;
    Bytes data;
    int32_t mode;
    int32_t result;
  };
  const std::vector<pt::SofComp> grey = {{1, 1, 1, 0}};
  Bytes sof = jpeg_sof(0xC0, 8, 8, 8, grey);
  // 200 means that the scan header was reached, 201 that the search ended without it, and a marker
  // value names the segment at which parsing stopped. Modes 8 and 2 finish at the scan header,
  // while mode 4 gives 201 for the same bytes. When the input ends after a complete segment the
  // result depends on its kind: 0xE1 after an APP1, but 201 after a DQT.
  const Case cases[] = {
      {"to SOS", cat({jpeg_soi(), sof, jpeg_sos_eoi()}), 8, 200},
      {"mode 2", cat({jpeg_soi(), sof, jpeg_sos_eoi()}), 2, 200},
      {"mode 4", cat({jpeg_soi(), sof, jpeg_sos_eoi()}), 4, 201},
      {"precision 12 returns its marker", cat({jpeg_soi(), jpeg_sof(0xC0, 12, 8, 8, grey), jpeg_sos_eoi()}), 8, 0xC0},
      {"SOF2 length mismatch", cat({jpeg_soi(), jpeg_sof(0xC2, 8, 8, 8, grey, 3), jpeg_sos_eoi()}), 8, 0xC2},
      {"SOI later in the data", cat({Bytes{1, 2, 3, 0xFF}, jpeg_soi(), sof, jpeg_sos_eoi()}), 8, 200},
      {"no SOI", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, 201},
      {"input ends after an APP segment", cat({jpeg_soi(), sof, jpeg_segment(0xE1, Bytes{1, 2})}), 8, 0xE1},
      {"input ends after DQT", cat({jpeg_soi(), sof, jpeg_segment(0xDB, Bytes{1, 2})}), 8, 201},
      {"short APP14", cat({jpeg_soi(), Bytes{0xFF, 0xEE, 0x00, 0x10, 'A', 'd'}}), 8, 0xEE},
  };
  for (const Case& c : cases) {
    with_decinfo(c.data, [&](TELV_DecInfo* d) {
      // The buffer comes from the stream and has to go back to the same stream, which is done at
      // the end of this lambda, before with_decinfo destroys the info.
      uint8_t* chunk = TELVJ_AllocateStreamBuffer(d->stream);
      ASSERT_NE(chunk, nullptr);
      // SimpleParser works on a reader rather than a decoder info, so one is built by hand over
      // the whole stream. It borrows chunk and does not replace the release below.
      TELV_StreamReader reader = {d->stream, 0, d->stream->size, 0, 0, chunk};
      TELVJ_SimpleHeader h;
      std::memset(&h, 0, sizeof h);
      h.adobeTransform = 1;
      EXPECT_EQ(TELVJ_SimpleParser(&reader, c.mode, &h), c.result) << c.name;
      // A frame header refused for its precision must not leave its 8 x 8 size behind.
      if (c.result == 0xC0) {
        EXPECT_EQ(h.width, 0) << c.name;
        EXPECT_EQ(h.height, 0) << c.name;
      }
      TELVJ_ReleaseStreamBuffer(d->stream, chunk);
    });
  }
}

TEST(Detect, StartOffsetAndEndOfStream) {
  Bytes jpg = cat({jpeg_soi(), jpeg_sof(0xC2, 8, 33, 44, {{1, 1, 1, 0}}), jpeg_segment(0xC4, Bytes(20, 0)),
                   jpeg_segment(0xDA, Bytes{1, 1, 0, 0, 63, 0}),
                   Bytes{0x11, 0xFF, 0x00, 0x22, 0xFF, 0xD0, 0x33, 0xFF, 0xFF, 0xD9}});
  // The junk holds a false end marker, FF D9, and its last FF stands right before the real start
  // marker. Starting at 0 instead of at startOffset would run into both.
  Bytes junk = {'j', 'u', 'n', 'k', 0xFF, 0xD9, 0xFF};
  // The three extra bytes make the end of the JPEG differ from the end of the file.
  Bytes file = cat({junk, jpg, Bytes{9, 9, 9}});
  with_decinfo(file, [&](TELV_DecInfo* d) {
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof info);
    info.startOffset = static_cast<int32_t>(junk.size());
    // The result counts from the start of the file to just past the end marker: 7 bytes of junk +
    // 59 of JPEG = 66, in a file of 69. In the scan data FF 00 is a data byte, FF D0 a restart
    // marker and the doubled FF a fill byte; none of them may end the search early.
    EXPECT_EQ(TELVJ_GetEOIOffset(d->stream, &info), static_cast<int32_t>(junk.size() + jpg.size()));
    EXPECT_EQ(info.width, 33);
    EXPECT_EQ(info.height, 44);
    EXPECT_EQ(info.progressive, 1);
    std::memset(&info, 0, sizeof info);
    // The memset wiped the start offset as well, and it is an input to the call, so it is set
    // again.
    info.startOffset = static_cast<int32_t>(junk.size());
    EXPECT_EQ(TELVJ_GetHInfo(d->stream, &info), 1);
    EXPECT_EQ(info.width, 33);
    EXPECT_EQ(info.progressive, 1);
    // The offset query writes zeros and answers 0.
    int32_t a = 7, b = 8;
    EXPECT_EQ(ZAVROTELV_GetJpegOffset(d, &a, &b), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // The answer 0 is no error here, unlike the 0 for a null info, which sets a code.
    EXPECT_EQ(gZAVROTELV_Error, 0);
  });
  // No EOI: failure.
  Bytes noEoi(jpg.begin(), jpg.end() - 2);
  with_decinfo(noEoi, [&](TELV_DecInfo* d) {
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof info);
    // 0 can stand for failure because a found end marker always lies behind at least one byte.
    EXPECT_EQ(TELVJ_GetEOIOffset(d->stream, &info), 0);
  });
  // A JPEG that ends exactly at offset 201 is not a failure.
  Bytes exact = cat({jpeg_soi(), jpeg_segment(0xFE, Bytes(201 - 2 - 4 - 2 - 11 - 2, 'c')),
                     jpeg_sof(0xC0, 8, 3, 3, {{1, 1, 1, 0}}), Bytes{0xFF, 0xD9}});
  // 2 for the start marker, 4 + 180 for the comment, 2 + 11 for the frame header and 2 for the end
  // marker. The number matters because 201 is also what SimpleParser returns when the input runs
  // out, and an offset must not be mistaken for that code.
  ASSERT_EQ(exact.size(), 201u);
  with_decinfo(exact, [&](TELV_DecInfo* d) {
    TELV_ImageInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(TELVJ_GetEOIOffset(d->stream, &info), 201);
    EXPECT_EQ(info.width, 3);
  });
}

// Every prefix of every fixture parses without a fault, through memory and
// through callbacks with short reads, and gives the same type either way.
TEST(Detect, TruncatedPrefixes) {
  std::vector<Bytes> fixtures;
  for (const JpegCase& c : jpeg_cases()) {
    // Every prefix is parsed twice, so the work grows with the square of the size; the rows with
    // 40000 and 60000-byte segments would take far too long.
    if (c.data.size() < 4096) fixtures.push_back(c.data);
  }
  fixtures.push_back(pt::gif_bytes(10, 20, 3, {5, 6, 7}, Bytes{'!', 0xFF, 3, 1, 2, 3, 0}, true, 2, 1));
  fixtures.push_back(pt::bmp_bytes(40, -64, 48));
  fixtures.push_back(pt::bmp_bytes(12, 64, 48));
  fixtures.push_back(pt::png_bytes(64, 48, 1));
  fixtures.push_back(cat({{0x00, 0x00, 0x81, 0x00, 0x78}, Bytes(30, 0x55)}));
  for (const Bytes& f : fixtures) {
    for (size_t n = 1; n <= f.size(); ++n) {
      // A separate vector of n bytes, so a read past the end leaves the data instead of quietly
      // finding the rest of the fixture.
      Bytes prefix(f.begin(), f.begin() + n);
      pt::ParseResult m = parse_bytes(prefix);
      pt::ParseResult cb = parse_bytes(prefix, 7);
      // Only agreement between the two inputs is asked for, since the right type changes with the
      // length of the prefix.
      ASSERT_EQ(m.type, cb.type) << "prefix " << n << " of a " << f.size() << "-byte fixture";
      ASSERT_EQ(m.info.width, cb.info.width) << "prefix " << n;
    }
  }
}

TEST(Detect, CallbackWithoutResetStillDetects) {
  // Without a reset the rewind is a no-op at position 0, which is where a
  // fresh callback stream already is.
  Bytes gif = pt::gif_bytes(12, 13, 2);
  struct Src {
    const Bytes* b;
    size_t pos;
  } src{&gif, 0};
  auto rd = [](void* ctx, void* dst, int32_t count) -> int32_t {
    Src* s = static_cast<Src*>(ctx);
    // Hands out at most 2 bytes a call and 0 at the end, so the reader has to keep asking until it
    // has what it needs.
    size_t n = std::min<size_t>(static_cast<size_t>(count), std::min<size_t>(2, s->b->size() - s->pos));
    std::memcpy(dst, s->b->data() + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
  };
  auto sk = [](void* ctx, void*, int32_t count) -> int32_t {
    Src* s = static_cast<Src*>(ctx);
    // The position stops at the end of the data, yet the full count is reported as skipped, so the
    // end shows only at the next read.
    s->pos = std::min(s->b->size(), s->pos + static_cast<size_t>(count));
    return count;
  };
  // The lambdas capture nothing and so convert to plain function pointers; their state travels
  // through &src, which must live until the info is destroyed. The null is the missing reset.
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(gif.size()), rd, sk, nullptr,
                                                      TELV_COLOR_RGB888, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  EXPECT_EQ(ZAVROTELV_Parser(d, &info), 6);
  EXPECT_EQ(info.width, 12);
  EXPECT_EQ(info.height, 13);
  ZAVROTELV_DestroyDecInfo(d);
}

}  // namespace
