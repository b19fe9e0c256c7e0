// Source paths that are not plain, steady files: a FIFO (no writer) given to
// every call that opens a source by name returns promptly with a failure;
// a large source cut short by another thread while the re-compressors run
// never kills the process, and what they report is either a whole result or
// a clean failure.
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include "pelm_simple.h"
#include "support/common_enc.h"

namespace {

using pt::Bytes;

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
      {"pelmDFE",
       [](const char* p) {
         PelmDfeConfig cfg;
         memset(&cfg, 0, sizeof cfg);
         cfg.format = 2;
         cfg.quality = 80;
         uint8_t* buf = static_cast<uint8_t*>(malloc(64));
         int32_t size = 64;
         const int32_t r = pelmDFE(1, p, 0, 0, &buf, &size, 0, 0, &cfg);
         free(buf);
         return static_cast<int64_t>(r);
       },
       -1},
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

TEST(SourceFiles, FifoSourcesReturnPromptly) {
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
TEST(SourceFiles, SourceCutShortDuringTheCallFailsCleanly) {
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
