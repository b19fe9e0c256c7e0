// EXIF writer against the peers: the APP1 segment the header writer emits
// is read back field by field by Pillow's getexif() and by exiftool, the
// embedded thumbnail included, in sequential and progressive streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "jpegenc/exif_writer.h"
#include "jpegenc/jpegenc.h"
#include "jpegenc/progressive.h"
#include "support/common_enc.h"
#include "support/peer.h"

using pt::Bytes;

namespace {

// One encode through a context that carries the record.
Bytes encode_with_exif(RawInfo raw, const ExifWriteRecord* rec) {
  const int32_t options[3] = {85, 0, 0};
  // The block must come from malloc because the destination is growable: the encoder may have
  // replaced it by the end, so the cleanup frees ctx->dest->buffer and not b.
  uint8_t* b = static_cast<uint8_t*>(malloc(4096));
  const EncOutputDesc desc = {ENC_DEST_GROWABLE, nullptr, b, 4096};
  JpegEncInfo* ctx = __zel_jpeg_enc_initiaize(&raw, &desc, options, nullptr);
  if (!ctx) return {};
  // The record has to be on the context before the next call writes the APP1 segment. Only the
  // pointer is stored, so rec must outlive the encode.
  ctx->exifRecord = const_cast<ExifWriteRecord*>(rec);
  // Sequential mode writes its header now. Progressive mode writes just the application segments,
  // because its scans come from enc_prog_run_passes after the last row.
  bool ok = ctx->progressiveMode ? enc_write_app_segments(ctx) : __zel_jpeg_enc_make_header(ctx);
  while (ok && ctx->rowsDone < ctx->imageHeight) {
    ok = __zel_jpeg_enc_process_image_data(ctx);
    // The caller advances rowsDone, one MCU row per step. For I420, where maxVSamp is 2, a 40-line
    // image takes three calls, at rows 0, 16 and 32, the last one covering a partial MCU row.
    ctx->rowsDone += 8u * ctx->maxVSamp;
  }
  if (ok && ctx->progressiveMode) ok = enc_prog_run_passes(ctx);
  ok = ok && __zel_jpeg_enc_make_end_mark(ctx);
  Bytes out;
  if (ok) out.assign(ctx->dest->buffer, ctx->dest->buffer + ctx->dest->totalWritten);
  free(ctx->dest->buffer);
  __zel_jpeg_enc_release_mem(ctx);
  free(ctx);
  return out;
}

// "tag=value" lines of Pillow's getexif() for IFD0 and IFD1.
std::map<std::string, std::string> pillow_fields(const std::string& path) {
  const std::string txt = pt::tmp_path("exif_pil.txt");
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys; from PIL import Image, ExifTags; im = Image.open(sys.argv[1]); "
      "ex = im.getexif(); [print('0.%d=%s' % (k, v)) for k, v in ex.items()]; "
      "[print('1.%d=%s' % (k, v)) for k, v in ex.get_ifd(ExifTags.IFD.IFD1).items()]\" '" +
      path + "' > '" + txt + "'";
  std::map<std::string, std::string> m;
  // An empty map stands for a failed Pillow run; a lookup in it then yields an empty string, which
  // no expected value equals.
  if (pt::run(cmd) != 0) return m;
  Bytes b;
  pt::read_file(txt, &b);
  std::istringstream in(std::string(b.begin(), b.end()));
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' separates key and value, so a value with its own '=' survives. Keys carry
    // the directory: "0.274" is tag 274 of IFD0, "1.514" is tag 514 of IFD1.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

std::string exiftool(const std::string& args, const std::string& path) {
  const std::string txt = pt::tmp_path("exif_tool.txt");
  // The marker text differs from every field value the tests expect, so a failed run shows up as a
  // mismatch instead of an empty field.
  if (pt::run("exiftool " + args + " '" + path + "' > '" + txt + "' 2>/dev/null") != 0) return "<failed>";
  Bytes b;
  pt::read_file(txt, &b);
  std::string s(b.begin(), b.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

TEST(EncExifPeer, FieldsAndThumbnailReadBack) {
  if (pt::run("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool not installed (scripts/deps)";
  pt::Image small = pt::synthetic(24, 16, 3, 8);
  Bytes spx = pt::enc_make_input(small, TELV_COLOR_RGB888);
  RawInfo sraw = pt::enc_raw(24, 16, TELV_COLOR_RGB888, &spx);
  const Bytes thumb = pt::enc_to_buffer(&sraw, 70);
  ASSERT_FALSE(thumb.empty());

  pt::Image im = pt::synthetic(64, 40, 3, 3);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_I420);
  for (int progressive : {0, 1}) {
    RawInfo raw = pt::enc_raw(64, 40, TELV_COLOR_I420, &px);
    raw.progressive = static_cast<uint32_t>(progressive);
    // The last four numbers are two fractions, 300/1 for X and 144/2 for Y. The second is not in
    // lowest terms, so reading back 72 shows that numerator and denominator both arrived.
    const ExifWriteRecord rec = {"PelmCam", "Model X", 6, "2026:12:27 23:45:01", static_cast<uint32_t>(thumb.size()),
                                 thumb.data(), "libpelmcore", 300, 1, 144, 2};
    const Bytes j = encode_with_exif(raw, &rec);
    ASSERT_FALSE(j.empty());
    const std::string path = pt::tmp_path("exif_out.jpg");
    ASSERT_TRUE(pt::write_file(path, j));

    auto f = pillow_fields(path);
    EXPECT_EQ(f["0.271"], "PelmCam");
    EXPECT_EQ(f["0.272"], "Model X");
    EXPECT_EQ(f["0.274"], "6");
    EXPECT_EQ(f["0.282"], "300.0");
    EXPECT_EQ(f["0.283"], "72.0");
    // Not part of the record: the writer supplies ResolutionUnit 2 (inch) itself, as it does
    // YCbCrPositioning 2 in tag 531.
    EXPECT_EQ(f["0.296"], "2");
    EXPECT_EQ(f["0.305"], "libpelmcore");
    EXPECT_EQ(f["0.306"], "2026:12:27 23:45:01");
    EXPECT_EQ(f["0.531"], "2");
    EXPECT_EQ(f["1.259"], "6");
    EXPECT_EQ(f["1.514"], std::to_string(thumb.size()));

    EXPECT_EQ(exiftool("-s3 -IFD0:Make", path), "PelmCam");
    EXPECT_EQ(exiftool("-s3 -IFD0:Model", path), "Model X");
    EXPECT_EQ(exiftool("-s3 -n -IFD0:Orientation", path), "6");
    EXPECT_EQ(exiftool("-s3 -IFD0:XResolution", path), "300");
    EXPECT_EQ(exiftool("-s3 -IFD0:YResolution", path), "72");
    EXPECT_EQ(exiftool("-s3 -IFD0:Software", path), "libpelmcore");
    EXPECT_EQ(exiftool("-s3 -IFD0:ModifyDate", path), "2026:12:27 23:45:01");
    EXPECT_EQ(exiftool("-s3 -n -IFD1:Compression", path), "6");
    EXPECT_EQ(exiftool("-validate -warning -s3 -a", path).find("Error"), std::string::npos);
    const std::string tpath = pt::tmp_path("exif_thumb.jpg");
    ASSERT_EQ(pt::run("exiftool -b -ThumbnailImage '" + path + "' > '" + tpath + "'"), 0);
    Bytes got;
    ASSERT_TRUE(pt::read_file(tpath, &got));
    EXPECT_TRUE(got == thumb) << "progressive " << progressive;

    // The image itself still decodes.
    pt::Image dec;
    int warnings = -1;
    ASSERT_TRUE(pt::ref_decode(j, &dec, 2, false, 8, &warnings));
    EXPECT_EQ(warnings, 0);
  }
}

// Only an orientation: Pillow sees just the three fixed entries.
TEST(EncExifPeer, MinimalRecord) {
  pt::Image im = pt::synthetic(16, 16, 1, 3);
  Bytes px = pt::enc_make_input(im, TELV_COLOR_GRAY8);
  RawInfo raw = pt::enc_raw(16, 16, TELV_COLOR_GRAY8, &px);
  // Zero-initialised, so all strings are null and the thumbnail size is 0; the writer has to leave
  // out those entries instead of writing empty ones.
  ExifWriteRecord rec = {};
  rec.orientation = 3;
  const Bytes j = encode_with_exif(raw, &rec);
  const std::string path = pt::tmp_path("exif_min.jpg");
  ASSERT_TRUE(pt::write_file(path, j));
  auto f = pillow_fields(path);
  // The map holds IFD0 and IFD1 together, so a count of three also proves that no thumbnail
  // directory was written.
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(f["0.274"], "3");
  EXPECT_EQ(f["0.296"], "2");
  EXPECT_EQ(f["0.531"], "2");
}
