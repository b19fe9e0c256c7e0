// Sources that are not what they claim or not steady: tiny BMP, PNG and
// JPEG headers that declare huge images are refused by the re-compressors
// fast and small (peak memory and time measured), with their error code;
// files that hold exactly their rows (or lose only what the decoder
// tolerates) still convert; a PNG of a million empty IDAT chunks decodes
// promptly; a FIFO given to every call that opens a source by name returns
// promptly with a failure; a large source cut short by another thread while
// the re-compressors run never kills the process. Fixtures are generated
// here. The size tests come first: they measure the process's peak memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pelm_analyzer.h"
#include "pelm_convenience.h"
#include "pelm_decinfo.h"
#include "pelm_dfe.h"
#include "pelm_exif.h"
#include "pelm_handle.h"
#include "pelm_jpegdec.h"
#include "pelm_make.h"
#include "pelm_optimizer.h"
#include "pelm_parser.h"
#include "pelm_png.h"
#include "pelm_simple.h"
#include "pelm_types.h"
#include "support/common_enc.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// Time bounds, looser under the sanitizers, which slow every byte touched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kPromptly = 4.0;
#else
constexpr double kPromptly = 1.0;
#endif

void Be32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}
void Le16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes* b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

void Chunk(Bytes* png, const char* type, const Bytes& data) {
  Be32(png, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png->insert(png->end(), body.begin(), body.end());
  Be32(png, __TELVI_PngCrc32(body.data(), static_cast<uint32_t>(body.size())));
}

// Raw bytes as a zlib stream of stored blocks.
Bytes ZlibStored(const Bytes& raw) {
  Bytes z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
    z.push_back(at + n == raw.size() ? 1 : 0);
    Le16(&z, static_cast<uint32_t>(n));
    Le16(&z, static_cast<uint32_t>(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  Be32(&z, (b << 16) | a);
  return z;
}

Bytes PngHeader(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  Be32(&ihdr, w);
  Be32(&ihdr, h);
  ihdr.insert(ihdr.end(), {depth, type, 0, 0, interlace});
  Chunk(&png, "IHDR", ihdr);
  return png;
}

// A PNG whose image data is `idat` (one chunk), or the raw filtered rows
// wrapped in stored blocks when `stored` is set.
Bytes Png(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace, const Bytes& data, bool stored) {
  Bytes png = PngHeader(w, h, depth, type, interlace);
  Chunk(&png, "IDAT", stored ? ZlibStored(data) : data);
  Chunk(&png, "IEND", {});
  return png;
}

// A BMP with the 40-byte info header, `bits` per pixel (no palette needed
// for 24), `pixelBytes` of row data after it.
Bytes Bmp(int32_t w, int32_t h, uint16_t bits, uint32_t compression, size_t pixelBytes) {
  Bytes b = {'B', 'M'};
  const uint32_t palette = bits <= 8 ? 4u << bits : 0;
  const uint32_t offset = 54 + palette;
  Le32(&b, static_cast<uint32_t>(offset + pixelBytes));
  Le32(&b, 0);
  Le32(&b, offset);
  Le32(&b, 40);
  Le32(&b, static_cast<uint32_t>(w));
  Le32(&b, static_cast<uint32_t>(h));
  Le16(&b, 1);
  Le16(&b, bits);
  Le32(&b, compression);
  for (int i = 0; i < 5; i++) Le32(&b, 0);
  for (uint32_t i = 0; i < palette; i++) b.push_back(static_cast<uint8_t>(i * 37));
  for (size_t i = 0; i < pixelBytes; i++) b.push_back(static_cast<uint8_t>(i * 11 + 3));
  return b;
}

// A baseline grey JPEG header of w x h with tables and a scan holding
// `scanBytes` bytes of entropy data.
Bytes Jpeg(uint16_t w, uint16_t h, size_t scanBytes) {
  Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; i++) j.push_back(1);
  j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 0x01, 0x01, 0x11, 0x00});
  // One DC code and one AC code (EOB), each a single bit.
  j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1});
  j.insert(j.end(), 15, 0);
  j.push_back(0);
  j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, 0x10, 1});
  j.insert(j.end(), 15, 0);
  j.push_back(0);
  j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  j.insert(j.end(), scanBytes, 0x00);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// pelmDFE into a growable buffer, planar I420 at the image's size.
int32_t DfeToBuffer(uint32_t isFile, const void* src, int32_t srcLen) {
  PelmDfeConfig cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.format = 2;
  cfg.quality = 80;
  uint8_t* buf = static_cast<uint8_t*>(malloc(64));
  int32_t size = 64;
  const int32_t r = pelmDFE(isFile, src, srcLen, 0, &buf, &size, 0, 0, &cfg);
  free(buf);
  return r;
}

long PeakKb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Refused {
  const char* name;
  Bytes file;
  int32_t error;
};

std::vector<Refused> RefusedSources() {
  const Bytes fewRows(2 * (1 + 3 * 32768), 0);
  return {
      // The 69-byte RGB PNG of the report: nine bytes of IDAT.
      {"png rgb 32768^2", Png(32768, 32768, 8, 2, 0, {0x78, 0x9C, 0x03, 0, 0, 0, 0, 0, 1}, false),
       TELV_ERR_CORRUPT_DATA},
      {"png rgb 32768^2, two rows stored", Png(32768, 32768, 8, 2, 0, fewRows, true), TELV_ERR_CORRUPT_DATA},
      {"png interlaced grey 30000^2", Png(30000, 30000, 8, 0, 1, Bytes(200, 0), true), TELV_ERR_CORRUPT_DATA},
      {"png 1-bit 32768^2", Png(32768, 32768, 1, 0, 0, Bytes(1000, 0), true), TELV_ERR_CORRUPT_DATA},
      // The 154-byte BMP of the report.
      {"bmp 24-bit 32768^2", Bmp(32768, 32768, 24, 0, 100), TELV_ERR_CORRUPT_DATA},
      {"bmp 8-bit top-down 30000^2", Bmp(30000, -30000, 8, 0, 4096), TELV_ERR_CORRUPT_DATA},
      // Run-length rows: an end-of-bitmap code would blank any number of rows.
      {"bmp rle8 30000^2", Bmp(30000, 30000, 8, 1, 16), TELV_ERR_UNSUPPORTED_IMAGE},
      {"jpeg grey 32768^2", Jpeg(32768, 32768, 300), TELV_ERR_CORRUPT_DATA},
      {"jpeg grey 40000x20000", Jpeg(40000, 20000, 4000), TELV_ERR_CORRUPT_DATA},
  };
}

// Every road through the re-compressors, from memory and from a file.
TEST(SourceLimits, HugeDeclaredSizesAreRefusedFastAndSmall) {
  const std::string dst = pt::tmp_path("limits_out.jpg");
  for (const Refused& c : RefusedSources()) {
    SCOPED_TRACE(c.name);
    const std::string src = pt::tmp_path("limits_src.bin");
    ASSERT_TRUE(pt::write_file(src, c.file));
    const bool jpeg = c.file[0] == 0xFF;
    const long before = PeakKb();
    const auto start = std::chrono::steady_clock::now();
    struct Road {
      const char* name;
      int32_t result;
    };
    std::vector<Road> roads;
    auto run = [&](const char* name, auto call) {
      gZAVROTELV_Error = 0;
      roads.push_back({name, call()});
      EXPECT_EQ(gZAVROTELV_Error, c.error) << name;
    };
    const int32_t n = static_cast<int32_t>(c.file.size());
    run("BufToBuf", [&] {
      std::vector<uint8_t> out(4096);
      return ZvMakePelmJPEGBufToBuf(c.file.data(), n, out.data(), 4096, 0, 0, PELM_LEVEL_DEFAULT);
    });
    run("file to file", [&] { return ZvMakePelmJPEG(src.c_str(), dst.c_str(), 0, 0, PELM_LEVEL_DEFAULT); });
    run("coefficients", [&] { return ZvMakePelmJPEG_Coeff(src.c_str(), dst.c_str(), 0, 0, PELM_LEVEL_DEFAULT); });
    run("thumbnail", [&] {
      return ZvMakePelmThumbnail(src.c_str(), dst.c_str(), 640, 480, 0, 0, 0, 2, PELM_LEVEL_DEFAULT);
    });
    run("shrunk", [&] {
      uint8_t* buf = static_cast<uint8_t*>(malloc(64));
      const int32_t r = ZvMakePelmJPEGtoBuffer(src.c_str(), &buf, 64, 800, 600, PELM_LEVEL_DEFAULT);
      free(buf);
      return r;
    });
    run("convert", [&] {
      uint8_t* buf = static_cast<uint8_t*>(malloc(64));
      const int32_t r = convertPelmJPEG(0, c.file.data(), n, 0, &buf, 64, 0, 0, nullptr);
      free(buf);
      return r;
    });
    if (jpeg) {
      run("analyser", [&] { return ZvJpegAnalyzer(src.c_str(), dst.c_str(), 0, 0, PELM_LEVEL_DEFAULT); });
      for (uint32_t isFile : {0u, 1u}) {
        run(isFile ? "dfe path" : "dfe buffer", [&] {
          return DfeToBuffer(isFile, isFile ? static_cast<const void*>(src.c_str()) : c.file.data(), n);
        });
      }
    }
    const double took = Seconds(start);
    const long grew = PeakKb() - before;
    for (const Road& r : roads) EXPECT_LE(r.result, 0) << r.name;
    EXPECT_LT(took, kPromptly) << "seconds";
    EXPECT_LT(grew, 64 * 1024) << "peak memory grew by " << grew << " KB";
  }
  std::remove(dst.c_str());
}

// The bounds refuse only what cannot fill: files that hold exactly their
// rows convert, one byte fewer does not.
TEST(SourceLimits, ExactDataConvertsOneByteLessIsRefused) {
  struct Case {
    const char* name;
    Bytes exact;
  };
  const int w = 37, h = 23;
  // The last BMP row without its padding is all the decode reads.
  const size_t stride = (3 * w + 3) & ~size_t{3};
  Bytes rows;
  for (int y = 0; y < h; y++) {
    rows.push_back(y % 5);
    for (int x = 0; x < 3 * w; x++) rows.push_back(static_cast<uint8_t>(x * 7 + y));
  }
  const Bytes png = Png(w, h, 8, 2, 0, rows, true);
  std::vector<Case> cases = {{"bmp 24-bit", Bmp(w, h, 24, 0, stride * (h - 1) + 3 * w)},
                             {"bmp 4-bit top-down", Bmp(w, -h, 4, 0, (((4 * w + 7) / 8 + 3) & ~3) * (h - 1) + (4 * w + 7) / 8)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(1 << 16);
    EXPECT_GT(ZvMakePelmJPEGBufToBuf(c.exact.data(), static_cast<int32_t>(c.exact.size()), out.data(), 1 << 16, 0,
                                     0, PELM_LEVEL_DEFAULT),
              0);
    Bytes shorter(c.exact.begin(), c.exact.end() - 1);
    gZAVROTELV_Error = 0;
    EXPECT_EQ(ZvMakePelmJPEGBufToBuf(shorter.data(), static_cast<int32_t>(shorter.size()), out.data(), 1 << 16, 0,
                                     0, PELM_LEVEL_DEFAULT),
              0);
    EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_CORRUPT_DATA);
  }
  std::vector<uint8_t> out(1 << 16);
  EXPECT_GT(ZvMakePelmJPEGBufToBuf(png.data(), static_cast<int32_t>(png.size()), out.data(), 1 << 16, 0, 0,
                                   PELM_LEVEL_DEFAULT),
            0);
  // A JPEG cut short within its last rows decodes (grey there); the size
  // check does not count those rows, so the driver still takes it.
  const Bytes wide = Jpeg(6000, 16, 0);
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<uint8_t*>(wide.data()),
                                            static_cast<int32_t>(wide.size()), TELV_COLOR_I420, 0);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  ASSERT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_JPEG);
  std::vector<uint8_t> planes(6001 * 17 * 2);
  EXPECT_EQ(ZAVROTELV_DecodeJPEG(d, planes.data(), 6000, 16), 1);
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  EXPECT_GT(ZvMakePelmJPEGBufToBuf(wide.data(), static_cast<int32_t>(wide.size()), out.data(), 1 << 16, 0, 0,
                                   PELM_LEVEL_DEFAULT),
            0);
}

// A million empty IDAT chunks (12 MB) around one that holds the image: the
// chunk walk is linear, over memory and through a file.
TEST(SourceLimits, MillionEmptyIdatChunksDecodePromptly) {
  const uint32_t w = 4, h = 3;
  Bytes rows;
  for (uint32_t y = 0; y < h; y++) {
    rows.push_back(0);
    for (uint32_t x = 0; x < w; x++) rows.push_back(static_cast<uint8_t>(40 * x + 50 * y));
  }
  Bytes png = PngHeader(w, h, 8, 0, 0);
  Bytes empty;
  Chunk(&empty, "IDAT", {});
  png.reserve(png.size() + 12u * 1000001u + 100);
  for (int i = 0; i < 500000; i++) png.insert(png.end(), empty.begin(), empty.end());
  Chunk(&png, "IDAT", ZlibStored(rows));
  for (int i = 0; i < 500000; i++) png.insert(png.end(), empty.begin(), empty.end());
  Chunk(&png, "IEND", {});
  const std::string path = pt::tmp_path("idats.png");
  ASSERT_TRUE(pt::write_file(path, png));
  for (int32_t kind : {TELV_STREAM_MEMORY, TELV_STREAM_PATH}) {
    SCOPED_TRACE(kind);
    const auto start = std::chrono::steady_clock::now();
    void* source = kind == TELV_STREAM_MEMORY ? static_cast<void*>(png.data()) : const_cast<char*>(path.c_str());
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(kind, source, kind == TELV_STREAM_MEMORY ? static_cast<int32_t>(png.size()) : 0,
                                              TELV_COLOR_RGBA8888, 0);
    ASSERT_NE(d, nullptr);
    TELV_ImageInfo info;
    ASSERT_EQ(ZAVROTELV_Parser(d, &info), TELV_IMAGE_PNG);
    std::vector<uint8_t> out(w * h * 4);
    EXPECT_EQ(ZAVROTELVI_DecodePNG(d, out.data(), w, h), 1);
    ZAVROTELV_DestroyDecInfo(d);
    EXPECT_LT(Seconds(start), kPromptly) << "seconds";
    for (uint32_t i = 0; i < w * h; i++) EXPECT_EQ(out[4 * i], rows[(i / w) * (w + 1) + 1 + i % w]) << i;
  }
  // The re-compression driver walks the chunks too (its size check and the
  // decode).
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> out(1 << 16);
  EXPECT_GT(ZvMakePelmJPEGBufToBuf(png.data(), static_cast<int32_t>(png.size()), out.data(), 1 << 16, 0, 0,
                                   PELM_LEVEL_DEFAULT),
            0);
  EXPECT_LT(Seconds(start), 2 * kPromptly) << "seconds";
  std::remove(path.c_str());
}

struct PathCall {
  const char* name;
  std::function<int64_t(const char*)> call;
  int64_t failure;  // what the call reports for a source it cannot read
};

std::vector<PathCall> PathCalls(const std::string& dst) {
  const char* out = dst.c_str();
  return {
      {"ZvMakePelmJPEG", [out](const char* p) { return ZvMakePelmJPEG(p, out, 0, 0, PELM_LEVEL_DEFAULT); }, 0},
      {"ZvMakePelmThumbnail",
       [out](const char* p) { return ZvMakePelmThumbnail(p, out, 64, 64, 0, 0, 0, 2, PELM_LEVEL_DEFAULT); }, 0},
      {"ZvJpegAnalyzer", [out](const char* p) { return ZvJpegAnalyzer(p, out, 0, 0, PELM_LEVEL_DEFAULT); }, 0},
      {"pelmDFE", [](const char* p) { return static_cast<int64_t>(DfeToBuffer(1, p, 0)); }, -1},
      {"decoder info over a path",
       [](const char* p) {
         TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(p), 0, TELV_COLOR_I420, 0);
         if (d) ZAVROTELV_DestroyDecInfo(d);
         return static_cast<int64_t>(d != nullptr);
       },
       0},
      {"ZjpgGetFileSize", [](const char* p) { return static_cast<int64_t>(ZjpgGetFileSize(p)); }, 0},
      {"ZjpgDecodeFile",
       [](const char* p) {
         std::vector<uint8_t> o(1 << 16);
         return static_cast<int64_t>(ZjpgDecodeFile(p, o.data(), 0, TELV_COLOR_RGBA8888, 1));
       },
       0},
      {"decodeJPEG by path",
       [](const char* p) {
         std::vector<uint8_t> o(1 << 16);
         return static_cast<int64_t>(decodeJPEG(p, 0, o.data(), 16, 16, TELV_COLOR_I420));
       },
       0},
      {"handle over a path",
       [](const char* p) {
         const int32_t h = ZAVROTELV_OpenDecHandle(const_cast<char*>(p), 0, ZEL_HANDLE_PATH);
         if (h) ZAVROTELV_CloseDecHandle(h);
         return static_cast<int64_t>(h != 0);
       },
       0},
      {"EXIF from a path",
       [](const char* p) {
         TELVJ_ExifInfo* e = ZAVROTELV_CreateExifInfoFromFile(p);
         if (e) TELVJ_DestroyExifInfo(e);
         return static_cast<int64_t>(e != nullptr);
       },
       0},
      {"ZvGetImageType", [](const char* p) { return static_cast<int64_t>(ZvGetImageType(p)); }, 0},
      {"ZvGetQualityOfJPEG", [](const char* p) { return static_cast<int64_t>(ZvGetQualityOfJPEG(p)); }, -1},
  };
}

TEST(SourceLimits, FifoSourcesReturnPromptly) {
  const std::string fifo = pt::tmp_path("source.fifo");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dst = pt::tmp_path("fifo_out.jpg");
  for (const PathCall& c : PathCalls(dst)) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> done{false};
    int64_t result = 12345;
    std::thread t([&] {
      result = c.call(fifo.c_str());
      done = true;
    });
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(done.load()) << "blocked on the FIFO";
    // A call stuck in open is let go by a writer that comes and leaves.
    while (!done) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    t.join();
    EXPECT_EQ(result, c.failure);
  }
  unlink(fifo.c_str());
  std::remove(dst.c_str());
}

// A JPEG of more than 4 MiB (large APP segments before a small picture), so
// that it once took the mapped road.
Bytes LargeJpeg() {
  pt::Image im = pt::synthetic(320, 240, 3, 7);
  Bytes in = pt::enc_make_input(im, TELV_COLOR_RGB888);
  RawInfo raw = pt::enc_raw(im.w, im.h, TELV_COLOR_RGB888, &in);
  const Bytes small = pt::enc_to_buffer(&raw, 90);
  Bytes out(small.begin(), small.begin() + 2);
  for (int i = 0; i < 70; i++) {
    out.insert(out.end(), {0xFF, 0xEF, 0xFF, 0xFF});
    out.insert(out.end(), 65533, static_cast<uint8_t>(i));
  }
  out.insert(out.end(), small.begin() + 2, small.end());
  return out;
}

bool DecodesAsJpeg(const std::string& path) {
  Bytes b;
  if (!pt::read_file(path, &b) || b.empty()) return false;
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, b.data(), static_cast<int32_t>(b.size()),
                                            TELV_COLOR_I420, 0);
  if (!d) return false;
  TELV_ImageInfo info;
  bool ok = ZAVROTELV_Parser(d, &info) == TELV_IMAGE_JPEG && info.width > 0 && info.height > 0;
  if (ok) {
    std::vector<uint8_t> o(static_cast<size_t>(info.width + 1) * (info.height + 1) * 2);
    ok = ZAVROTELV_DecodeJPEG(d, o.data(), info.width, info.height) == 1;
  }
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return ok;
}

// Each call runs while another thread cuts the source short after a delay
// that moves through the call's duration; a crash (SIGBUS on a mapped file)
// ends the whole program.
TEST(SourceLimits, SourceCutShortDuringTheCallFailsCleanly) {
  const Bytes jpeg = LargeJpeg();
  ASSERT_GT(jpeg.size(), 4u << 20);
  const std::string src = pt::tmp_path("shrinking.jpg");
  const std::string dst = pt::tmp_path("shrinking_out.jpg");
  struct Call {
    const char* name;
    std::function<int32_t()> run;
  };
  const char* s = src.c_str();
  const char* d = dst.c_str();
  const std::vector<Call> calls = {
      {"ZvMakePelmJPEG", [=] { return ZvMakePelmJPEG(s, d, 0, 0, PELM_LEVEL_DEFAULT); }},
      {"ZvMakePelmJPEG_Coeff", [=] { return ZvMakePelmJPEG_Coeff(s, d, 0, 0, PELM_LEVEL_DEFAULT); }},
      {"ZvMakePelmThumbnail", [=] { return ZvMakePelmThumbnail(s, d, 100, 80, 0, 0, 0, 2, PELM_LEVEL_DEFAULT); }},
      {"ZvJpegAnalyzer", [=] { return ZvJpegAnalyzer(s, d, 0, 0, PELM_LEVEL_DEFAULT); }},
      {"convertPelmJPEG",
       [=] {
         const char* out = d;
         return convertPelmJPEG(1, s, 0, 1, &out, 0, 0, 0, nullptr);
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    // The call's own duration on the intact file sets the delays.
    ASSERT_TRUE(pt::write_file(src, jpeg));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_GT(c.run(), 0);
    const auto whole = std::chrono::steady_clock::now() - t0;
    for (int round = 0; round < 8; round++) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(pt::write_file(src, jpeg));
      std::remove(dst.c_str());
      std::thread cutter([&] {
        std::this_thread::sleep_for(whole * round / 8);
        ASSERT_EQ(truncate(s, 4096), 0);
      });
      const int32_t r = c.run();
      cutter.join();
      // Either the whole source was read in time, or the call failed.
      if (r > 0) {
        EXPECT_TRUE(DecodesAsJpeg(dst));
      }
    }
  }
  std::remove(src.c_str());
  std::remove(dst.c_str());
}

}  // namespace
