// EXIF reader against Pillow: fields of files Pillow writes ("II" and "MM")
// and of hand-built blocks as Pillow reads them back, orientation patching
// at the reported position, and embedded thumbnails decoded by libjpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pelm_exif.h"
#include "pelm_stream.h"
#include "support/exif_builder.h"
#include "support/peer.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;
using pt::exb::TiffEntry;
using pt::exb::TiffIfd;

// Lets ExifPtr own a record returned by the reader. gtest's ASSERT macros return from the test
// early, so each record has to be freed by scope exit rather than by a call at the end. unique_ptr
// skips the deleter when the pointer is null.
struct ExifDeleter {
  void operator()(TELVJ_ExifInfo* p) const { TELVJ_DestroyExifInfo(p); }
};
using ExifPtr = std::unique_ptr<TELVJ_ExifInfo, ExifDeleter>;

// Pillow side: writes fixtures and prints what getexif() reads, one
// "<ifd>:<tag> <kind> <values>" line per field (0, E for EXIF, G for GPS,
// 1 for the thumbnail IFD).
const char* kOracle = R"PY(
import sys
from PIL import Image, ExifTags
from PIL.TiffImagePlugin import IFDRational

def fmt(v):
    if isinstance(v, IFDRational):
        return "r %d %d" % (v.numerator, v.denominator)
    if isinstance(v, tuple) and v and all(isinstance(x, IFDRational) for x in v):
        return "r " + " ".join("%d %d" % (x.numerator, x.denominator) for x in v)
    if isinstance(v, bytes):
        return "b " + v.hex()
    if isinstance(v, str):
        return "s " + v
    if isinstance(v, int):
        return "i %d" % v
    return "? " + repr(v)

def picture():
    return Image.linear_gradient("L").resize((96, 64)).convert("RGB")

cmd = sys.argv[1]
if cmd == "write":
    ex = Image.Exif()
    ex.endian = "<" if sys.argv[3] == "II" else ">"
    ex[274] = 6
    ex[271] = "Canon"
    ex[272] = "EOS 5D Mark IV"
    ex[282] = IFDRational(300, 1)
    ex[283] = IFDRational(72, 1)
    ex[296] = 2
    ex[305] = "pelm test 1.0"
    ex[306] = "2024:01:02 03:04:05"
    ex[531] = 1
    ex[33432] = "Copyright someone"
    ex[0x8769] = {36867: "2023:12:31 23:59:58", 36868: "2023:12:31 23:59:59",
                  33434: IFDRational(1, 250), 33437: IFDRational(28, 10), 34855: 400,
                  37385: 16, 37386: IFDRational(50, 1), 40961: 1, 36864: b"0231",
                  37377: IFDRational(-13, 2), 37380: IFDRational(-1, 3), 40962: 4000,
                  40963: 3000, 41986: 1, 41987: 1, 41988: IFDRational(3, 2)}
    ex[0x8825] = {0: b"\x02\x02\x00\x00", 1: "N",
                  2: (IFDRational(51, 1), IFDRational(30, 1), IFDRational(1234, 100)),
                  3: "W", 4: (IFDRational(0, 1), IFDRational(7, 1), IFDRational(15, 10)),
                  5: b"\x01", 6: IFDRational(1005, 10),
                  7: (IFDRational(12, 1), IFDRational(30, 1), IFDRational(5, 1)),
                  18: "WGS-84", 29: "2024:01:02"}
    picture().save(sys.argv[2], exif=ex, quality=90)
elif cmd == "writeraw":
    picture().save(sys.argv[2], exif=open(sys.argv[3], "rb").read(), quality=90)
elif cmd == "dump":
    ex = Image.open(sys.argv[2]).getexif()
    for k, v in ex.items():
        print("0:%d %s" % (k, fmt(v)))
    for name, tag in (("E", 0x8769), ("G", 0x8825), ("1", ExifTags.IFD.IFD1)):
        for k, v in ex.get_ifd(tag).items():
            print("%s:%d %s" % (name, k, fmt(v)))
)PY";

// Writes the Python source to a temporary file on the first call and hands back the cached path
// afterwards, so the many pillow() calls in one process share a single copy.
std::string oracle_script() {
  static std::string path;
  if (path.empty()) {
    path = pt::tmp_path("exif_oracle.py");
    // strlen leaves out the terminating NUL, which Python would reject in a source file.
    pt::write_file(path, kOracle, std::strlen(kOracle));
  }
  return path;
}

// Runs the script through the shell with args pasted in unchanged, so callers put their own single
// quotes around paths. True means exit status 0 and, when out is given, that the output could be
// read. Standard output goes to the same file on each call and replaces the previous text.
bool pillow(const std::string& args, std::string* out = nullptr) {
  std::string o = pt::tmp_path("exif_oracle.out");
  if (pt::run("/usr/bin/python3 '" + oracle_script() + "' " + args + " > '" + o + "' 2>/dev/null") != 0) return false;
  if (out) {
    Bytes b;
    if (!pt::read_file(o, &b)) return false;
    out->assign(b.begin(), b.end());
  }
  return true;
}

// Turns the dump into a map keyed by "<ifd>:<tag>". A failed run gives an empty map, and looking
// up a missing key with [] then yields an empty string, which matches none of the formatted values
// below.
std::map<std::string, std::string> pillow_dump(const std::string& path) {
  std::map<std::string, std::string> m;
  std::string text;
  if (!pillow("dump '" + path + "'", &text)) return m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first space separates key from value, so "0:272 s Hand Built" becomes key "0:272"
    // and value "s Hand Built". Lines without a space are dropped.
    size_t sp = line.find(' ');
    if (sp != std::string::npos) m[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return m;
}

// I, S, R, SR and B mirror the branches of the script's fmt(), prefix letter included. A change to
// either side's format has to be made on both.
std::string I(uint32_t v) { return "i " + std::to_string(v); }
// A null string becomes "(null)" without the "s " prefix, so a field our reader missed shows up as
// a mismatch instead of crashing the test.
std::string S(const char* s) { return s ? std::string("s ") + s : "(null)"; }
// Formats n rationals stored as 2*n consecutive numbers, numerator first: 51/1, 30/1, 5/1 gives "r
// 51 1 30 1 5 1". Nothing is reduced, so 2/4 and 1/2 compare as different; the test checks the
// stored pairs, not just their quotient.
std::string R(const uint32_t* v, int n) {
  std::string s = "r";
  for (int i = 0; i < 2 * n; i++) s += " " + std::to_string(v[i]);
  return s;
}
// One signed rational. -13/2 has to print as "r -13 2"; read through the unsigned R it would come
// out as "r 4294967283 2".
std::string SR(const int32_t* v) { return "r " + std::to_string(v[0]) + " " + std::to_string(v[1]); }
// Lowercase hex, two digits per byte, as Python's bytes.hex() prints it: the version bytes "0231"
// become "b 30323331".
std::string B(const uint8_t* p, size_t n) {
  if (!p) return "(null)";
  std::string s = "b ";
  char h[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(h, sizeof h, "%02x", p[i]);
    s += h;
  }
  return s;
}

// Our record's fields in Pillow's notation, by "<ifd>:<tag>".
std::vector<std::pair<std::string, std::function<std::string(const TELVJ_ExifInfo&)>>> field_table() {
  using E = const TELVJ_ExifInfo&;
  // FieldsMatchPillowAndPatchTakes requires every row here to appear in Pillow's dump, so a new
  // row also needs its tag in the script's "write" command. GPS rows test e.gps first, because a
  // record may come without a GPS part, and "(no gps)" then fails the comparison readably. The two
  // hemisphere references compare just their first character, and altitudeRef is passed as a
  // one-byte array to match Pillow's "b 01".
  return {
      {"0:274", [](E e) { return I(e.orientation); }},
      {"0:271", [](E e) { return S(e.make); }},
      {"0:272", [](E e) { return S(e.model); }},
      {"0:282", [](E e) { return R(e.xResolution, 1); }},
      {"0:283", [](E e) { return R(e.yResolution, 1); }},
      {"0:296", [](E e) { return I(e.resolutionUnit); }},
      {"0:305", [](E e) { return S(e.software); }},
      {"0:306", [](E e) { return S(e.dateTime); }},
      {"0:531", [](E e) { return I(e.yCbCrPositioning); }},
      {"0:33432", [](E e) { return S(e.rightsNotice); }},
      {"E:36867", [](E e) { return S(e.dateTimeOriginal); }},
      {"E:36868", [](E e) { return S(e.dateTimeDigitized); }},
      {"E:33434", [](E e) { return R(e.exposureTime, 1); }},
      {"E:33437", [](E e) { return R(e.fNumber, 1); }},
      {"E:34855", [](E e) { return I(e.isoSpeed); }},
      {"E:37385", [](E e) { return I(e.flash); }},
      {"E:37386", [](E e) { return R(e.focalLength, 1); }},
      {"E:40961", [](E e) { return I(e.colorSpace); }},
      {"E:36864", [](E e) { return B(e.exifVersion, 4); }},
      {"E:37377", [](E e) { return SR(e.shutterSpeed); }},
      {"E:37380", [](E e) { return SR(e.exposureBias); }},
      {"E:40962", [](E e) { return I(e.pixelXDimension); }},
      {"E:40963", [](E e) { return I(e.pixelYDimension); }},
      {"E:41986", [](E e) { return I(e.exposureMode); }},
      {"E:41987", [](E e) { return I(e.whiteBalance); }},
      {"E:41988", [](E e) { return R(e.digitalZoomRatio, 1); }},
      {"G:0", [](E e) { return e.gps ? B(e.gps->version, 4) : "(no gps)"; }},
      {"G:1", [](E e) { return e.gps ? std::string("s ") + static_cast<char>(e.gps->latitudeRef[0]) : "(no gps)"; }},
      {"G:2", [](E e) { return e.gps ? R(e.gps->latitude, 3) : "(no gps)"; }},
      {"G:3", [](E e) { return e.gps ? std::string("s ") + static_cast<char>(e.gps->longitudeRef[0]) : "(no gps)"; }},
      {"G:4", [](E e) { return e.gps ? R(e.gps->longitude, 3) : "(no gps)"; }},
      {"G:5", [](E e) { return e.gps ? B(&e.gps->altitudeRef, 1) : "(no gps)"; }},
      {"G:6", [](E e) { return e.gps ? R(e.gps->altitude, 1) : "(no gps)"; }},
      {"G:7", [](E e) { return e.gps ? R(e.gps->timeStamp, 3) : "(no gps)"; }},
      {"G:18", [](E e) { return e.gps ? S(e.gps->mapDatum) : "(no gps)"; }},
      {"G:29", [](E e) { return e.gps ? S(reinterpret_cast<const char*>(e.gps->dateStamp)) : "(no gps)"; }},
  };
}

// Overwrites a 16-bit value in the block's byte order: 6 is stored as 06 00 for "II" and 00 06 for
// "MM". The file keeps its length, so its offsets and segment sizes stay valid. There is no bounds
// check; at + 1 must lie inside the file.
void patch16(Bytes* f, size_t at, bool le, uint32_t v) {
  (*f)[at + (le ? 0 : 1)] = static_cast<uint8_t>(v);
  (*f)[at + (le ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
}

// The parameter is the byte order: true for little-endian "II", false for big-endian "MM".
class PillowOrder : public ::testing::TestWithParam<bool> {};

// Every field of a Pillow-written file as Pillow reads it back; then the
// orientation patched at the reported position, as Pillow sees it.
TEST_P(PillowOrder, FieldsMatchPillowAndPatchTakes) {
  bool le = GetParam();
  std::string path = pt::tmp_path(le ? "pillow_ii.jpg" : "pillow_mm.jpg");
  ASSERT_TRUE(pillow("write '" + path + "' " + (le ? "II" : "MM")));
  Bytes file;
  ASSERT_TRUE(pt::read_file(path, &file));
  std::map<std::string, std::string> dump = pillow_dump(path);
  // The same file is parsed once by path and once from memory, and both records must agree with
  // Pillow on each row.
  ExifPtr e(ZAVROTELV_CreateExifInfoFromFile(path.c_str()));
  ASSERT_TRUE(e);
  ExifPtr b(ZAVROTELV_CreateExifInfoFromBuffer(file.data(), static_cast<int32_t>(file.size())));
  ASSERT_TRUE(b);
  for (const auto& row : field_table()) {
    SCOPED_TRACE(row.first);
    // This has to come before the lookups, since dump[...] would quietly insert an empty string
    // for a missing key.
    ASSERT_TRUE(dump.count(row.first)) << "Pillow did not read the field";
    EXPECT_EQ(row.second(*e), dump[row.first]);
    EXPECT_EQ(row.second(*b), dump[row.first]);
  }
  EXPECT_EQ(e->littleEndian, le ? 1u : 0u);
  long app1 = pt::exb::find_exif_app1(file);
  ASSERT_GE(app1, 0);
  // JPEG segment lengths are big-endian whatever the TIFF byte order is, so le plays no part here.
  // The length sits right after the two marker bytes.
  EXPECT_EQ(e->app1Length, static_cast<uint32_t>((file[app1 + 2] << 8) | file[app1 + 3]));
  // None of these equals the 6 that Pillow wrote, so a patch landing in the wrong place cannot
  // pass by accident. Each round starts from a fresh copy of the file.
  for (uint32_t v : {3u, 8u, 1u}) {
    Bytes patched = file;
    // orientationPosition counts from the segment's length field, which begins two bytes after the
    // marker; hence app1 + 2.
    patch16(&patched, static_cast<size_t>(app1) + 2 + e->orientationPosition, le, v);
    std::string pp = pt::tmp_path("pillow_patched.jpg");
    ASSERT_TRUE(pt::write_file(pp, patched));
    EXPECT_EQ(pillow_dump(pp)["0:274"], I(v));
  }
}

// Hand-built blocks as Pillow reads them: orientation as first entry,
// patched, and the fields that Pillow reads agree with ours.
TEST_P(PillowOrder, HandBuiltBlockAgreesWithPillow) {
  bool le = GetParam();
  TiffIfd ifd0, exif;
  // The 1 in tiff_pointer is the index of exif in the list given to build_tiff; tag 34665 is the
  // EXIF pointer, 0x8769 in the script.
  ifd0.entries = {pt::exb::tiff_short(le, 274, 6), pt::exb::tiff_ascii(271, "Abc"), pt::exb::tiff_ascii(272, "Hand Built"),
                  pt::exb::tiff_rational(le, 282, 180, 1), pt::exb::tiff_rational(le, 283, 180, 1), pt::exb::tiff_short(le, 296, 2),
                  pt::exb::tiff_pointer(34665, 1)};
  // The width is a LONG above 65535 and the height a SHORT, so the reader has to accept both types
  // and must not cut the width to 16 bits.
  exif.entries = {pt::exb::tiff_rational(le, 33434, 1, 125), pt::exb::tiff_short(le, 34855, 800),
                  pt::exb::tiff_ascii(36867, "2020:02:02 02:02:02"), pt::exb::tiff_short(le, 40961, 65535),
                  pt::exb::tiff_long(le, 40962, 123456), pt::exb::tiff_short(le, 40963, 777)};
  pt::exb::TiffBlock t = pt::exb::build_tiff(le, {ifd0, exif});
  Bytes file = pt::exb::jpeg_with(pt::exb::small_jpeg(32, 24), {pt::exb::exif_app1(t.bytes)});
  std::string path = pt::tmp_path("hand.jpg");
  ASSERT_TRUE(pt::write_file(path, file));
  ExifPtr e(ZAVROTELV_CreateExifInfoFromFile(path.c_str()));
  ASSERT_TRUE(e);
  // Length field 2, "Exif" with two zeros 6, TIFF header 8, entry count 2, then tag, type and
  // count of the first entry 8: the value starts at 26.
  EXPECT_EQ(e->orientationPosition, 26u);
  std::map<std::string, std::string> dump = pillow_dump(path);
  int compared = 0;
  for (const auto& row : field_table()) {
    // The block holds only some of the table's fields; rows Pillow did not report are skipped, and
    // the count after the loop keeps such skips from hiding a lost field.
    if (!dump.count(row.first)) continue;
    SCOPED_TRACE(row.first);
    EXPECT_EQ(row.second(*e), dump[row.first]);
    compared++;
  }
  // Six from IFD0, where the EXIF pointer has no row in the table, plus six from the EXIF IFD.
  EXPECT_EQ(compared, 12);  // every field of the block
  long app1 = pt::exb::find_exif_app1(file);
  patch16(&file, static_cast<size_t>(app1) + 2 + e->orientationPosition, le, 7);
  ASSERT_TRUE(pt::write_file(path, file));
  EXPECT_EQ(pillow_dump(path)["0:274"], "i 7");
  ExifPtr again(ZAVROTELV_CreateExifInfoFromFile(path.c_str()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->orientation, 7u);
}

// A photograph's thumbnail placed in IFD1, the file written by Pillow: the
// reported bytes run FFD8..FFD9, decode with libjpeg to the reported size
// and sit where Pillow's IFD1 says.
TEST_P(PillowOrder, EmbeddedThumbnailDecodes) {
  bool le = GetParam();
  pt::Image small = pt::load_corpus("kodak/kodim05.png", 160, 120);
  ASSERT_EQ(small.w, 160);
  Bytes thumb = pt::cjpeg(small, "-quality 80");
  // Stops here if the encoder produced nothing usable, before an empty blob gets built into the
  // block.
  ASSERT_GT(thumb.size(), 100u);
  TiffIfd ifd0, ifd1;
  ifd0.entries = {pt::exb::tiff_short(le, 274, 1), pt::exb::tiff_ascii(271, "Thumb Maker")};
  // Chains IFD0 to the second directory in the list, which makes that one IFD1.
  ifd0.next = 1;
  // Tag 513 holds the thumbnail's offset, unknown until the block is laid out. The entry therefore
  // carries no value and refers to blob 0, the thumb passed to build_tiff.
  TiffEntry jif = pt::exb::tiff_entry(513, 4, 1, {});
  jif.blob = 0;
  ifd1.entries = {pt::exb::tiff_short(le, 259, 6), pt::exb::tiff_rational(le, 282, 72, 1), jif,
                  pt::exb::tiff_long(le, 514, static_cast<uint32_t>(thumb.size()))};
  // These six bytes precede the TIFF header in a JPEG's EXIF segment, and the offset check below
  // counts them.
  Bytes raw = {'E', 'x', 'i', 'f', 0, 0};
  Bytes tiff = pt::exb::build_tiff(le, {ifd0, ifd1}, {thumb}).bytes;
  raw.insert(raw.end(), tiff.begin(), tiff.end());
  std::string rawPath = pt::tmp_path("thumb_exif.bin"), path = pt::tmp_path("thumb.jpg");
  ASSERT_TRUE(pt::write_file(rawPath, raw));
  ASSERT_TRUE(pillow("writeraw '" + path + "' '" + rawPath + "'"));
  Bytes file;
  ASSERT_TRUE(pt::read_file(path, &file));

  ExifPtr e(ZAVROTELV_CreateExifInfoFromFile(path.c_str()));
  ASSERT_TRUE(e);
  const TELVJ_ThumbnailInfo& th = e->thumbnail;
  ASSERT_EQ(th.present, 1);
  EXPECT_EQ(th.compression, 6);
  // IFD1 was given no width or height entry, so the size has to come from the thumbnail's own JPEG
  // data. The main picture is 96x64, which keeps the two apart.
  EXPECT_EQ(th.width, 160);
  EXPECT_EQ(th.height, 120);
  // th.offset counts from the start of the file. Both bounds must hold before the slice below is
  // taken.
  ASSERT_GT(th.offset, 0);
  ASSERT_LE(static_cast<size_t>(th.offset) + th.length, file.size());
  Bytes bytes(file.begin() + th.offset, file.begin() + th.offset + th.length);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
  pt::Image dec;
  ASSERT_TRUE(pt::ref_decode(bytes, &dec));
  EXPECT_EQ(dec.w, th.width);
  EXPECT_EQ(dec.h, th.height);

  // Pillow's IFD1 offset counts from the TIFF header.
  std::map<std::string, std::string> dump = pillow_dump(path);
  long app1 = pt::exb::find_exif_app1(file);
  ASSERT_GE(app1, 0);
  // The TIFF header starts 10 bytes after app1: marker 2, length 2, "Exif" and zeros 6. With app1
  // at 20, a thumbnail at file offset 230 is 200 in Pillow's terms.
  EXPECT_EQ(dump["1:513"], I(static_cast<uint32_t>(th.offset - (app1 + 10))));
  EXPECT_EQ(dump["1:514"], I(static_cast<uint32_t>(th.length)));
  EXPECT_EQ(dump["0:271"], S(e->make));

  // The thumbnail locator agrees, and parses the embedded JPEG's own header.
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, file.data(), static_cast<int32_t>(file.size()));
  ASSERT_TRUE(s);
  TELV_StreamReader r = {s, 0, s->size, 0, 0, TELVJ_AllocateStreamBuffer(s)};
  TELVJ_FileHeaderInfo h;
  std::memset(&h, 0, sizeof h);
  EXPECT_EQ(TELVJ_ParseFileHeader(&r, 8, &h), 200);
  // The outer picture's size, not the thumbnail's 160x120: the header parser must report the main
  // image here while still locating the thumbnail.
  EXPECT_EQ(h.width, 96);
  EXPECT_EQ(h.height, 64);
  EXPECT_EQ(h.thumbnail.present, 1);
  EXPECT_EQ(h.thumbnail.offset, th.offset);
  EXPECT_EQ(h.thumbnail.length, th.length);
  // The buffer is released through its stream, so this comes before the stream is closed.
  TELVJ_ReleaseStreamBuffer(s, r.buffer);
  ZAVROTELV_Close_IO(s);

  // The cut-out bytes are opened as a stream of their own, so the header parser must accept the
  // thumbnail as a complete JPEG and agree with libjpeg on its size.
  TELV_IoStream* ts = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, bytes.data(), static_cast<int32_t>(bytes.size()));
  ASSERT_TRUE(ts);
  TELV_StreamReader tr = {ts, 0, ts->size, 0, 0, TELVJ_AllocateStreamBuffer(ts)};
  TELVJ_FileHeaderInfo th2;
  std::memset(&th2, 0, sizeof th2);
  EXPECT_EQ(TELVJ_ParseFileHeader(&tr, 8, &th2), 200);
  EXPECT_EQ(th2.width, dec.w);
  EXPECT_EQ(th2.height, dec.h);
  TELVJ_ReleaseStreamBuffer(ts, tr.buffer);
  ZAVROTELV_Close_IO(ts);
}

// The generator names the cases MM and II in test output in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PillowOrder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "II" : "MM"; });

// A JPEG without EXIF from a peer encoder: no record.
TEST(PeerExif, PlainJpegHasNoRecord) {
  Bytes j = pt::cjpeg(pt::load_corpus("kodak/kodim01.png", 128, 96), "-quality 75");
  // Without this check, a failed encode could yield no record for the wrong reason and the test
  // would still pass.
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(ZAVROTELV_CreateExifInfoFromBuffer(j.data(), static_cast<int32_t>(j.size())), nullptr);
}

}  // namespace
