// Every call that writes a file at a caller's path, against the same cases:
// a new file takes 0666 less the umask, a setuid/setgid destination loses
// those bits, a 255-byte name works, a symbolic link is replaced with its
// target untouched, and a file system that fills up (RLIMIT_FSIZE with
// SIGXFSZ ignored) leaves the old file, the source itself for the calls
// that read one, byte for byte, with no temporary left behind, and a FIFO
// destination is refused. Also the fit-to-size loop in place against a
// separate destination.
// Directory listings of 64-bit file systems on 32-bit targets too.
#define _FILE_OFFSET_BITS 64
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "jpegenc/jpegenc.h"
#include "pelm_dfe.h"
#include "pelm_encode_api.h"
#include "pelm_make.h"
#include "pelm_pelmenc.h"
#include "support/common_enc.h"
#include "support/pelm_enc_util.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;

// A busy picture, so that its JPEG is far larger than the size limit below.
pt::Image Picture(int w, int h) { return pt::synthetic(w, h, 3, 7); }

Bytes SourceJpeg(int w, int h) {
  Bytes in = pt::enc_make_input(Picture(w, h), TELV_COLOR_I420);
  RawInfo raw = pt::enc_raw(w, h, TELV_COLOR_I420, &in);
  return pt::enc_to_buffer(&raw, 95);
}

// Pixels kept alive for the raw encoders.
struct RawImage {
  Bytes px;
  RawInfo raw;
  RawImage(int w, int h) : px(pt::enc_make_input(Picture(w, h), TELV_COLOR_I420)) {
    raw = pt::enc_raw(w, h, TELV_COLOR_I420, &px);
  }
};

// The PelmJPEG variant's configuration with the standard tables.
PelmEncConfig StdConfig() {
  PelmEncConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  pt::pelm_set_tables(&cfg, kEncStdLumaQuant, kEncStdChromaQuant);
  return cfg;
}

PelmDfeConfig DfeConfig() {
  PelmDfeConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.format = TELV_COLOR_I420;
  cfg.quality = 90;
  return cfg;
}

// A writer: src is a JPEG file (ignored by the raw encoders), dst the path
// to write. Success: a positive result.
struct Writer {
  const char* name;
  std::function<int32_t(const std::string& src, const std::string& dst)> run;
};

std::vector<Writer> Writers() {
  return {
      {"EncodeJpegToFile",
       [](const std::string&, const std::string& dst) {
         RawImage im(96, 80);
         return ZAVROTELV_EncodeJpegToFile(&im.raw, dst.c_str(), 95);
       }},
      {"PEncodeJpegToFile_strips",
       [](const std::string&, const std::string& dst) {
         RawImage im(64, 600);
         return ZAVROTELV_PEncodeJpegToFile(&im.raw, dst.c_str(), 95);
       }},
      {"pelm_to_file",
       [](const std::string&, const std::string& dst) {
         RawImage im(96, 80);
         PelmEncConfig cfg = StdConfig();
         return zel_enc_pelm_jpeg_to_file(&im.raw, dst.c_str(), 100, &cfg);
       }},
      {"PEncodePelmJpegToFile_strips",
       [](const std::string&, const std::string& dst) {
         RawImage im(64, 600);
         PelmEncConfig cfg = StdConfig();
         return ZAVROTELV_PEncodePelmJpegToFile(&im.raw, dst.c_str(), 100, &cfg);
       }},
      {"pelmDFE_whole",
       [](const std::string& src, const std::string& dst) {
         PelmDfeConfig cfg = DfeConfig();
         const char* path = dst.c_str();
         return pelmDFE(1, src.c_str(), 0, 1, &path, nullptr, 0, 0, &cfg);
       }},
      {"pelmDFE_bands",
       [](const std::string&, const std::string& dst) {
         // Tall enough for the band road (the source is made here).
         static const Bytes big = SourceJpeg(600, 520);
         PelmDfeConfig cfg = DfeConfig();
         const char* path = dst.c_str();
         return pelmDFE(0, big.data(), static_cast<int32_t>(big.size()), 1, &path, nullptr, 0, 0, &cfg);
       }},
      {"ZvMakePelmJPEG",
       [](const std::string& src, const std::string& dst) {
         return ZvMakePelmJPEG(src.c_str(), dst.c_str(), 0, 0, PELM_LEVEL_DEFAULT);
       }},
      {"convertPelmJPEG_fit",
       [](const std::string& src, const std::string& dst) {
         PelmOption o;
         initPelmOption(&o, PELM_PRESET_RDO);
         o.maxBytes = 6000;
         o.fitEnabled = 1;
         const char* path = dst.c_str();
         return convertPelmJPEG(1, src.c_str(), 0, 1, &path, 0, 0, 0, &o);
       }},
  };
}

// A fresh folder holding the source JPEG.
struct Folder {
  std::string dir, src;
  Bytes jpeg;
  explicit Folder(const std::string& name) {
    dir = pt::tmp_path("fo_" + name);
    pt::run("rm -rf '" + dir + "'");
    EXPECT_EQ(0, mkdir(dir.c_str(), 0700));
    src = dir + "/src.jpg";
    jpeg = SourceJpeg(320, 240);
    EXPECT_TRUE(pt::write_file(src, jpeg));
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsJpeg(const std::string& path) {
  Bytes b;
  return pt::read_file(path, &b) && b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8;
}

class FileOutput : public ::testing::TestWithParam<size_t> {
 protected:
  const Writer& W() const {
    static const std::vector<Writer> all = Writers();
    return all[GetParam()];
  }
};

TEST_P(FileOutput, NewFileFollowsTheUmask) {
  Folder f(std::string(W().name) + "_umask");
  for (mode_t mask : {mode_t(077), mode_t(022)}) {
    const std::string dst = f.dir + "/new.jpg";
    unlink(dst.c_str());
    const mode_t old = umask(mask);
    const int32_t r = W().run(f.src, dst);
    umask(old);
    ASSERT_GT(r, 0) << mask;
    EXPECT_EQ(0666u & ~mask, ModeOf(dst)) << std::oct << mask;
    EXPECT_TRUE(IsJpeg(dst));
  }
}

TEST_P(FileOutput, ReplacedFileKeepsPermissionsWithoutSetuidOrSetgid) {
  Folder f(std::string(W().name) + "_setuid");
  const std::string dst = f.dir + "/old.jpg";
  ASSERT_TRUE(pt::write_file(dst, Bytes{1, 2, 3}));
  ASSERT_EQ(0, chmod(dst.c_str(), 06750));
  if (ModeOf(dst) != 06750) GTEST_SKIP() << "this file system does not keep setuid/setgid bits";
  ASSERT_GT(W().run(f.src, dst), 0);
  EXPECT_EQ(0750u, ModeOf(dst));
  EXPECT_TRUE(IsJpeg(dst));
}

TEST_P(FileOutput, NameOf255Bytes) {
  Folder f(std::string(W().name) + "_long");
  const std::string dst = f.dir + "/" + std::string(251, 'n') + ".jpg";
  ASSERT_EQ(255u, dst.size() - f.dir.size() - 1);
  ASSERT_GT(W().run(f.src, dst), 0);
  EXPECT_TRUE(IsJpeg(dst));
  EXPECT_EQ(2u, f.Entries().size());  // the source and the output
}

TEST_P(FileOutput, SymlinkIsReplacedAndItsTargetKept) {
  Folder f(std::string(W().name) + "_link");
  const std::string target = f.dir + "/target.bin", link = f.dir + "/link.jpg";
  ASSERT_TRUE(pt::write_file(target, Bytes{9, 8, 7}));
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  ASSERT_GT(W().run(f.src, link), 0);
  struct stat st;
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(IsJpeg(link));
  Bytes t;
  ASSERT_TRUE(pt::read_file(target, &t));
  EXPECT_EQ((Bytes{9, 8, 7}), t);
}

// A FIFO, or a link to one, is not replaced by a plain file (nor opened,
// which would wait for a reader): the call fails and leaves it.
TEST_P(FileOutput, NonRegularDestinationIsRefused) {
  Folder f(std::string(W().name) + "_fifo");
  const std::string fifo = f.dir + "/pipe.jpg", link = f.dir + "/to_pipe.jpg";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, symlink(fifo.c_str(), link.c_str()));
  for (const std::string& dst : {fifo, link}) {
    EXPECT_LE(W().run(f.src, dst), 0) << dst;
    struct stat st;
    ASSERT_EQ(0, stat(dst.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << dst;
  }
  EXPECT_EQ(3u, f.Entries().size());
}

// Writes past `bytes` fail with EFBIG for as long as the guard lives.
struct FileSizeLimit {
  struct rlimit old;
  void (*oldHandler)(int);
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit tight = old;
    tight.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &tight);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
};

TEST_P(FileOutput, FullFileSystemLeavesTheOldFile) {
  Folder f(std::string(W().name) + "_full");
  // The destination is the source: a failed write must not cost it.
  int32_t r;
  {
    FileSizeLimit limit(1024);
    r = W().run(f.src, f.src);
  }
  EXPECT_LE(r, 0);
  Bytes now;
  ASSERT_TRUE(pt::read_file(f.src, &now));
  EXPECT_TRUE(now == f.jpeg) << "the old file was damaged";
  EXPECT_EQ(1u, f.Entries().size()) << "a temporary was left behind";
  // Without the limit the same call succeeds in place.
  ASSERT_GT(W().run(f.src, f.src), 0);
  EXPECT_TRUE(IsJpeg(f.src));
  EXPECT_EQ(1u, f.Entries().size());
}

INSTANTIATE_TEST_SUITE_P(AllWriters, FileOutput, ::testing::Range<size_t>(0, 8),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return std::string(Writers()[i.param].name);
                         });

// The fit loop with the source as its destination gives the bytes a
// separate destination gets.
TEST(FitInPlace, EqualsSeparateDestination) {
  Folder f("fit_inplace");
  auto fit = [](const std::string& src, const std::string& dst, PelmOption* o) {
    initPelmOption(o, PELM_PRESET_RDO);
    o->maxBytes = 5000;
    o->fitEnabled = 1;
    const char* path = dst.c_str();
    return convertPelmJPEG(1, src.c_str(), 0, 1, &path, 0, 0, 0, o);
  };
  PelmOption a, b;
  const std::string sep = f.dir + "/separate.jpg";
  const int32_t ra = fit(f.src, sep, &a);
  ASSERT_GT(ra, 0);
  ASSERT_LE(ra, 5000);
  Bytes want;
  ASSERT_TRUE(pt::read_file(sep, &want));
  ASSERT_EQ(static_cast<size_t>(ra), want.size());
  // More than one round ran: the first one's size report asked for less.
  EXPECT_GT(a.fitWidth, 0);
  const int32_t rb = fit(f.src, f.src, &b);
  EXPECT_EQ(ra, rb);
  Bytes got;
  ASSERT_TRUE(pt::read_file(f.src, &got));
  EXPECT_TRUE(got == want) << "in place " << got.size() << " bytes, separate " << want.size();
}

}  // namespace
