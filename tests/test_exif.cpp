// EXIF reader and thumbnail locator over hand-built TIFF blocks in both byte
// orders: the per-tag type and count rules, the patch fields, hostile
// offsets and truncations, and every thumbnail source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_exif.h"
#include "pelm_os.h"
#include "pelm_stream.h"
#include "support/exif_builder.h"
#include "support/test_util.h"

namespace {

using pt::Bytes;
using pt::exb::TiffEntry;
using pt::exb::TiffIfd;

// std::unique_ptr calls this for non-null pointers, so a record is destroyed on every way out of a
// test, including the early return that a failed ASSERT_ makes.
struct ExifDeleter {
  void operator()(TELVJ_ExifInfo* p) const { TELVJ_DestroyExifInfo(p); }
};
using ExifPtr = std::unique_ptr<TELVJ_ExifInfo, ExifDeleter>;

// A NULL result becomes an empty ExifPtr, which is how the failure tests see it. Many callers pass
// a temporary block that is gone by the end of the statement and then read strings such as
// e->make, so the record has to hold its own copies and must not point into the input.
ExifPtr from_buffer(const Bytes& b) {
  return ExifPtr(ZAVROTELV_CreateExifInfoFromBuffer(b.data(), static_cast<int32_t>(b.size())));
}

// A JPEG carrying the TIFF block in an EXIF APP1 right after SOI.
Bytes jpeg_exif(const Bytes& tiff) { return pt::exb::jpeg_with(pt::exb::small_jpeg(32, 24), {pt::exb::exif_app1(tiff)}); }

// Runs the header parser over a memory stream. h is zeroed first because tests reuse one struct
// for many inputs, and a thumbnail left over from the last input would otherwise look like a new
// result. Returns -1 if the stream does not open, which differs from the parser's own 200 and 201.
int32_t parse_header(const Bytes& b, TELVJ_FileHeaderInfo* h, int32_t mode = 8) {
  std::memset(h, 0, sizeof(*h));
  TELV_IoStream* s = ZAVROTELV_Open_IO(TELV_STREAM_MEMORY, const_cast<uint8_t*>(b.data()),
                                       static_cast<int32_t>(b.size()));
  if (!s) return -1;
  // The reader starts at position 0 with the stream size as its limit and borrows a chunk buffer
  // tied to the stream. That buffer is given back through the same stream, so the release has to
  // come before the stream is closed.
  TELV_StreamReader r = {s, 0, s->size, 0, 0, TELVJ_AllocateStreamBuffer(s)};
  int32_t rc = TELVJ_ParseFileHeader(&r, mode, h);
  TELVJ_ReleaseStreamBuffer(s, r.buffer);
  ZAVROTELV_Close_IO(s);
  return rc;
}

// The parameter is the byte order of the TIFF block: true for little-endian "II", false for
// big-endian "MM". Expected values are the same for both, so a swap that is forgotten or done
// twice fails in one of the two runs.
class ExifOrder : public ::testing::TestWithParam<bool> {};

// Orientation 6 as the first entry of an IFD0 at 8: entry at 10, value
// position 26 from the APP1 length field, in either byte order.
TEST_P(ExifOrder, OrientationFirstEntryAndPatchFields) {
  bool le = GetParam();
  TiffIfd ifd0;
  // The entries are not in ascending tag order, so the reader cannot rely on sorting. 0x01020304
  // and 0x0A0B0C0D have four different bytes, which shows a wrong swap. Three SHORTs for tag 258
  // take 6 bytes, more than the 4 an entry can hold, so they are read through an offset.
  ifd0.entries = {pt::exb::tiff_short(le, 274, 6), pt::exb::tiff_rational(le, 282, 300, 1),
                  pt::exb::tiff_rational(le, 283, 0x01020304u, 0x0A0B0C0Du), pt::exb::tiff_short(le, 296, 2),
                  pt::exb::tiff_short(le, 531, 1), pt::exb::tiff_short(le, 259, 6),
                  pt::exb::tiff_entry(258, 3, 3, pt::exb::tiff_u16(le, {8, 8, 0x1234}))};
  pt::exb::TiffBlock t = pt::exb::build_tiff(le, {ifd0});
  // The TIFF header takes 8 bytes and the entry count 2, so the first entry is at 10. The position
  // checked below rests on this number.
  ASSERT_EQ(t.entryOffset[0][0], 10u);
  Bytes j = jpeg_exif(t.bytes);
  ExifPtr e = from_buffer(j);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->orientation, 6u);
  // The patch position counts from the APP1 length field: 2 length bytes + 6 identifier bytes +
  // entry offset 10 + 8 bytes of tag, type and count = 26.
  EXPECT_EQ(e->orientationPosition, 26u);
  // The segment length includes its own 2 bytes and the 6-byte identifier, hence the TIFF size
  // plus 8.
  EXPECT_EQ(e->app1Length, t.bytes.size() + 8);
  EXPECT_EQ(e->littleEndian, le ? 1u : 0u);
  EXPECT_EQ(e->xResolution[0], 300u);
  EXPECT_EQ(e->xResolution[1], 1u);
  EXPECT_EQ(e->yResolution[0], 0x01020304u);
  EXPECT_EQ(e->yResolution[1], 0x0A0B0C0Du);
  EXPECT_EQ(e->resolutionUnit, 2u);
  EXPECT_EQ(e->yCbCrPositioning, 1u);
  EXPECT_EQ(e->compression, 6u);
  EXPECT_EQ(e->bitsPerSample[2], 0x1234u);
  EXPECT_EQ(e->thumbnail.present, 0);
  // The reported position is where the value bytes are.
  long app1 = pt::exb::find_exif_app1(j);
  ASSERT_GE(app1, 0);
  // app1 is the index of the marker's 0xFF, so adding 2 reaches the length field that
  // orientationPosition counts from. A SHORT sits in the first two of the four value bytes in both
  // byte orders, so two bytes are enough to read it back.
  const uint8_t* v = &j[app1 + 2 + e->orientationPosition];
  EXPECT_EQ(le ? v[0] | (v[1] << 8) : (v[0] << 8) | v[1], 6);
  uint32_t L = (j[app1 + 2] << 8) | j[app1 + 3];
  EXPECT_EQ(e->app1Length, L);
}

// Each tag's type and count rule: accepted forms are read, other forms are
// skipped and leave 0 / NULL.
TEST_P(ExifOrder, TagTypeAndCountRules) {
  bool le = GetParam();
  struct Case {
    const char* name;
    TiffEntry entry;
    bool exifIfd;
    bool expectRead;
  };
  // Near misses matter most here. Two SHORTs for tag 258 fill the four inline bytes exactly and
  // are still refused, because the field wants three. The date with count 19 lacks one character:
  // the full form is 19 characters plus the NUL, 20 in all. Tag 40962 takes SHORT or LONG, while
  // 34855 takes SHORT alone.
  const std::vector<Case> cases = {
      {"orientation LONG", pt::exb::tiff_long(le, 274, 6), false, false},
      {"orientation count 2", pt::exb::tiff_entry(274, 3, 2, pt::exb::tiff_u16(le, {6, 6})), false, false},
      {"bits count 2 inline", pt::exb::tiff_entry(258, 3, 2, pt::exb::tiff_u16(le, {8, 8})), false, false},
      {"resolution count 2", pt::exb::tiff_entry(282, 5, 2, pt::exb::tiff_u32(le, {1, 2, 3, 4})), false, false},
      {"make not ASCII", pt::exb::tiff_entry(271, 7, 6, pt::exb::tiff_str("Canon")), false, false},
      {"iso SHORT 1", pt::exb::tiff_short(le, 34855, 400), true, true},
      {"iso count 3", pt::exb::tiff_entry(34855, 3, 3, pt::exb::tiff_u16(le, {400, 800, 1600})), true, false},
      {"iso LONG", pt::exb::tiff_long(le, 34855, 400), true, false},
      {"date original count 19", pt::exb::tiff_entry(36867, 2, 19, pt::exb::tiff_str("2023:12:31 23:59:5")), true, false},
      {"version count 3", pt::exb::tiff_entry(36864, 7, 3, {'0', '2', '3'}), true, false},
      {"pixel x LONG", pt::exb::tiff_long(le, 40962, 4000), true, true},
      {"pixel x SHORT", pt::exb::tiff_short(le, 40962, 4000), true, true},
      {"pixel x BYTE", pt::exb::tiff_entry(40962, 1, 1, {7}), true, false},
      {"flash LONG", pt::exb::tiff_long(le, 37385, 16), true, false},
      {"shutter RATIONAL", pt::exb::tiff_rational(le, 37377, 1, 2), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffIfd ifd0, exif;
    if (c.exifIfd) {
      // The second argument is an index into the IFD list given to build_tiff, not a file offset.
      // Index 1 is the exif IFD, so the entry under test is reached through the pointer.
      ifd0.entries = {pt::exb::tiff_pointer(34665, 1)};
      exif.entries = {c.entry};
    } else {
      ifd0.entries = {c.entry};
    }
    ExifPtr e = from_buffer(jpeg_exif(pt::exb::build_tiff(le, {ifd0, exif}).bytes));
    ASSERT_TRUE(e);
    // Parts of a field are OR-ed together so that a half-written field also counts as read. For
    // tag 274 this includes orientationPosition: a skipped entry must not leave a patch position
    // behind, or a later patch would write into a value that was not accepted.
    uint32_t got = 0;
    switch (c.entry.tag) {
      case 274: got = e->orientation | e->orientationPosition; break;
      case 258: got = e->bitsPerSample[0] | e->bitsPerSample[1]; break;
      case 282: got = e->xResolution[0] | e->xResolution[1]; break;
      case 271: got = e->make != nullptr; break;
      case 34855: got = e->isoSpeed; break;
      case 36867: got = e->dateTimeOriginal != nullptr; break;
      case 36864: got = e->exifVersion != nullptr; break;
      case 40962: got = e->pixelXDimension; break;
      case 37385: got = e->flash; break;
      case 37377: got = static_cast<uint32_t>(e->shutterSpeed[0] | e->shutterSpeed[1]); break;
    }
    EXPECT_EQ(got != 0, c.expectRead);
  }
}

TEST_P(ExifOrder, StringsInlineAndOutOfLine) {
  bool le = GetParam();
  TiffIfd ifd0, exif;
  ifd0.entries = {pt::exb::tiff_ascii(271, "Abc"),  // count 4: stored in the entry itself
                  pt::exb::tiff_ascii(272, "Model With Spaces 12345"), pt::exb::tiff_ascii(305, "sw"),
                  pt::exb::tiff_ascii(306, "2024:01:02 03:04:05"), pt::exb::tiff_ascii(33432, "(c) someone"),
                  pt::exb::tiff_ascii(271, "Later"),  // a later copy replaces the earlier one
                  pt::exb::tiff_pointer(34665, 1)};
  // The signed rationals are stored as 32-bit two's complement, so -1 goes in as 0xFFFFFFFF and
  // -65 as 0xFFFFFFBF. They must come back negative, which an unsigned read widened to a larger
  // type would not give.
  exif.entries = {pt::exb::tiff_ascii(36867, "2023:12:31 23:59:58"), pt::exb::tiff_ascii(36868, "2023:12:31 23:59:59"),
                  pt::exb::tiff_entry(36864, 7, 4, {'0', '2', '3', '1'}),
                  pt::exb::tiff_entry(37380, 10, 1, pt::exb::tiff_u32(le, {static_cast<uint32_t>(-1), 3})),
                  pt::exb::tiff_entry(37377, 10, 1, pt::exb::tiff_u32(le, {static_cast<uint32_t>(-65), 10}))};
  pt::exb::TiffBlock t = pt::exb::build_tiff(le, {ifd0, exif});
  // Make "Abc" is inline: its bytes sit in the entry.
  EXPECT_EQ(std::memcmp(&t.bytes[t.entryOffset[0][0] + 8], "Abc", 4), 0);
  ExifPtr e = from_buffer(jpeg_exif(t.bytes));
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->make, "Later");
  EXPECT_STREQ(e->model, "Model With Spaces 12345");
  EXPECT_STREQ(e->software, "sw");
  EXPECT_STREQ(e->dateTime, "2024:01:02 03:04:05");
  EXPECT_STREQ(e->rightsNotice, "(c) someone");
  EXPECT_STREQ(e->dateTimeOriginal, "2023:12:31 23:59:58");
  EXPECT_STREQ(e->dateTimeDigitized, "2023:12:31 23:59:59");
  ASSERT_TRUE(e->exifVersion);
  // The version is four characters with no terminating NUL in the file, so the comparison takes a
  // fixed length instead of treating it as a C string.
  EXPECT_EQ(std::memcmp(e->exifVersion, "0231", 4), 0);
  EXPECT_EQ(e->exposureBias[0], -1);
  EXPECT_EQ(e->exposureBias[1], 3);
  EXPECT_EQ(e->shutterSpeed[0], -65);

  // Three-letter make inline, checked on its own.
  TiffIfd only;
  // In the block above "Abc" is replaced by "Later", so a broken inline read of the make would go
  // unnoticed there. With a single entry the inline value has to survive to the record.
  only.entries = {pt::exb::tiff_ascii(271, "Abc")};
  ExifPtr e2 = from_buffer(jpeg_exif(pt::exb::build_tiff(le, {only}).bytes));
  ASSERT_TRUE(e2);
  EXPECT_STREQ(e2->make, "Abc");
}

TEST_P(ExifOrder, GpsIfd) {
  bool le = GetParam();
  TiffIfd ifd0, gps;
  ifd0.entries = {pt::exb::tiff_pointer(34853, 1)};
  // An 8-byte character code, padded with NULs, comes before the text. The NULs in the middle mean
  // that a string comparison would stop after "ASCII", so the check further down compares 11
  // bytes.
  Bytes method = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'G', 'P', 'S'};
  gps.entries = {pt::exb::tiff_entry(0, 1, 4, {2, 2, 0, 0}), pt::exb::tiff_ascii(1, "N"),
                 pt::exb::tiff_entry(2, 5, 3, pt::exb::tiff_u32(le, {51, 1, 30, 1, 1234, 100})), pt::exb::tiff_ascii(3, "W"),
                 pt::exb::tiff_entry(4, 5, 3, pt::exb::tiff_u32(le, {0, 1, 7, 1, 15, 10})), pt::exb::tiff_entry(5, 1, 1, {1}),
                 pt::exb::tiff_rational(le, 6, 1005, 10), pt::exb::tiff_entry(7, 5, 3, pt::exb::tiff_u32(le, {12, 1, 30, 1, 5, 1})),
                 pt::exb::tiff_ascii(18, "WGS-84"), pt::exb::tiff_entry(27, 7, static_cast<uint32_t>(method.size()), method),
                 pt::exb::tiff_ascii(29, "2024:01:02"), pt::exb::tiff_ascii(30, "ignored")};
  ExifPtr e = from_buffer(jpeg_exif(pt::exb::build_tiff(le, {ifd0, gps}).bytes));
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->gps);
  const TELVJ_GpsInfo& g = *e->gps;
  EXPECT_EQ(g.version[0], 2);
  EXPECT_EQ(g.version[1], 2);
  EXPECT_EQ(g.latitudeRef[0], 'N');
  EXPECT_EQ(g.longitudeRef[0], 'W');
  // Coordinates are kept as numerator and denominator pairs without being divided: 51/1, 30/1 and
  // 1234/100 stand for 51 degrees, 30 minutes and 12.34 seconds. The expected arrays are in host
  // order, so one memcmp serves both byte orders.
  const uint32_t lat[6] = {51, 1, 30, 1, 1234, 100};
  const uint32_t lon[6] = {0, 1, 7, 1, 15, 10};
  const uint32_t ts[6] = {12, 1, 30, 1, 5, 1};
  EXPECT_EQ(std::memcmp(g.latitude, lat, sizeof lat), 0);
  EXPECT_EQ(std::memcmp(g.longitude, lon, sizeof lon), 0);
  EXPECT_EQ(std::memcmp(g.timeStamp, ts, sizeof ts), 0);
  EXPECT_EQ(g.altitudeRef, 1);
  EXPECT_EQ(g.altitude[0], 1005u);
  EXPECT_EQ(g.altitude[1], 10u);
  EXPECT_STREQ(g.mapDatum, "WGS-84");
  ASSERT_TRUE(g.processingMethod);
  EXPECT_EQ(std::memcmp(g.processingMethod, method.data(), method.size()), 0);
  // The date is 10 characters plus a NUL, 11 bytes. The cast is there because the field is not
  // declared as plain char.
  EXPECT_STREQ(reinterpret_cast<const char*>(g.dateStamp), "2024:01:02");
}

// A sub-IFD whose own next-IFD word is non-zero does not end the 0th IFD:
// entries after the pointer and IFD1 are still read.
TEST_P(ExifOrder, SubIfdNextWordDoesNotEnd0thIfd) {
  bool le = GetParam();
  Bytes thumb = pt::exb::small_jpeg(24, 16);
  TiffIfd ifd0, exif, gps, ifd1;
  // Both pointers come before the orientation and the make on purpose. If following a pointer
  // disturbed the walk of this IFD, the two later entries would be lost. Setting next to 3 then
  // links to ifd1 by its index in the list.
  ifd0.entries = {pt::exb::tiff_pointer(34665, 1), pt::exb::tiff_pointer(34853, 2), pt::exb::tiff_short(le, 274, 8),
                  pt::exb::tiff_ascii(271, "AfterPointers")};
  ifd0.next = 3;
  exif.entries = {pt::exb::tiff_short(le, 37385, 9)};
  exif.next = 3;  // non-zero next word in a sub-IFD
  gps.entries = {pt::exb::tiff_ascii(1, "S")};
  gps.next = 3;
  // The payload is empty because the offset is not known yet. Setting blob to 0 makes the builder
  // write the position where it places the first item of its blob list, which here is the
  // thumbnail.
  TiffEntry jif = pt::exb::tiff_entry(513, 4, 1, {});
  jif.blob = 0;
  ifd1.entries = {jif, pt::exb::tiff_long(le, 514, static_cast<uint32_t>(thumb.size()))};
  ExifPtr e = from_buffer(jpeg_exif(pt::exb::build_tiff(le, {ifd0, exif, gps, ifd1}, {thumb}).bytes));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->flash, 9u);
  ASSERT_TRUE(e->gps);
  EXPECT_EQ(e->gps->latitudeRef[0], 'S');
  EXPECT_EQ(e->orientation, 8u);
  EXPECT_STREQ(e->make, "AfterPointers");
  EXPECT_EQ(e->thumbnail.present, 1);
  // ifd1 has no compression or size tags, so 6 follows from the embedded JPEG itself, and 24x16
  // comes from that JPEG's frame header.
  EXPECT_EQ(e->thumbnail.compression, 6);
  EXPECT_EQ(e->thumbnail.width, 24);
  EXPECT_EQ(e->thumbnail.height, 16);
}

// IFD1 with 513/514: offsets count from the start of the stream, or from the
// 0xFF of the APP1 marker for a segment handed over in memory.
TEST_P(ExifOrder, Ifd1ThumbnailOffsets) {
  bool le = GetParam();
  Bytes thumb = pt::exb::small_jpeg(40, 30);
  TiffIfd ifd0, ifd1;
  ifd0.entries = {pt::exb::tiff_short(le, 274, 1)};
  ifd0.next = 1;
  TiffEntry jif = pt::exb::tiff_entry(513, 4, 1, {});
  jif.blob = 0;
  // 256/257 before 513: the embedded frame header replaces them.
  ifd1.entries = {pt::exb::tiff_long(le, 256, 999), pt::exb::tiff_long(le, 257, 999), pt::exb::tiff_short(le, 259, 6),
                  pt::exb::tiff_short(le, 262, 6), pt::exb::tiff_short(le, 284, 1), pt::exb::tiff_short(le, 4173, 77), jif,
                  pt::exb::tiff_long(le, 514, static_cast<uint32_t>(thumb.size()))};
  pt::exb::TiffBlock t = pt::exb::build_tiff(le, {ifd0, ifd1}, {thumb});
  Bytes app1 = pt::exb::exif_app1(t.bytes);
  Bytes j = pt::exb::jpeg_with(pt::exb::small_jpeg(32, 24), {app1});
  ExifPtr e = from_buffer(j);
  ASSERT_TRUE(e);
  const TELVJ_ThumbnailInfo& th = e->thumbnail;
  EXPECT_EQ(th.present, 1);
  EXPECT_EQ(th.compression, 6);
  EXPECT_EQ(th.width, 40);
  EXPECT_EQ(th.height, 30);
  EXPECT_EQ(th.photometric, 6);
  EXPECT_EQ(th.planar, 1);
  EXPECT_EQ(th.tag4173, 77);
  EXPECT_EQ(th.length, static_cast<int32_t>(thumb.size()));
  // The range is checked with ASSERT_ before the bytes are compared. A wrong offset then ends the
  // test instead of making std::equal read outside the buffer.
  ASSERT_GE(th.offset, 0);
  ASSERT_LE(static_cast<size_t>(th.offset) + th.length, j.size());
  EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), j.begin() + th.offset));

  ExifPtr s(TELVJ_CreatExifInfoUseExifBuffer(app1.data(), static_cast<int32_t>(app1.size())));
  ASSERT_TRUE(s);
  // Ten bytes lie between the 0xFF of the marker and the TIFF header: 2 marker, 2 length, 6
  // identifier. Blob offsets count from the TIFF header, so the thumbnail is at 10 plus the blob
  // offset. orientationPosition stays 26 because it counts from the length field whatever the
  // source.
  EXPECT_EQ(s->thumbnail.offset, static_cast<int32_t>(10 + t.blobOffset[0]));
  EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), app1.begin() + s->thumbnail.offset));
  EXPECT_EQ(s->orientation, 1u);
  EXPECT_EQ(s->orientationPosition, 26u);

  // The locator finds the same bytes.
  TELVJ_FileHeaderInfo h;
  // The header parser finds thumbnails by its own walk. It must agree with the EXIF reader on
  // offset and length, while width and height here are those of the main image, 32x24, and not
  // those of the 40x30 thumbnail.
  ASSERT_EQ(parse_header(j, &h), 200);
  EXPECT_EQ(h.width, 32);
  EXPECT_EQ(h.height, 24);
  EXPECT_EQ(h.thumbnail.present, 1);
  EXPECT_EQ(h.thumbnail.compression, 6);
  EXPECT_EQ(h.thumbnail.offset, th.offset);
  EXPECT_EQ(h.thumbnail.length, th.length);
  EXPECT_EQ(h.thumbnail.tag4173, 77);
}

// Offsets and counts that would wrap 32 bits or leave the data are skipped;
// a 513 offset outside the TIFF data is not used.
TEST_P(ExifOrder, HostileOffsetsAreSkipped) {
  bool le = GetParam();
  // Writes the given word straight into the value field, so the builder neither places data nor
  // works out an offset. This gives entries that point nowhere real.
  auto rawEntry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    TiffEntry e = pt::exb::tiff_entry(tag, type, count, {});
    e.raw = true;
    e.rawValue = value;
    return e;
  };
  TiffIfd ifd0, ifd1;
  // Checks done in 32 bits would let these through: 0xFFFFFFF8 + 16 wraps to 8, 2 x 0x80000001
  // wraps to 2 and looks like an inline value, and 0x40000000 + 0xC0000000 wraps to 0. The valid
  // orientation comes last to show that the walk goes on after the skipped entries.
  ifd0.entries = {rawEntry(271, 2, 16, 0xFFFFFFF8u),          // offset + count wraps
                  rawEntry(272, 2, 0xFFFFFFF0u, 8),            // huge count
                  rawEntry(282, 5, 1, 0xFFFFFFFCu),            // rational past the end
                  rawEntry(258, 3, 0x80000001u, 8),            // 2 x count wraps
                  rawEntry(305, 2, 0x40000000u, 0xC0000000u),  // product and sum wrap
                  rawEntry(34665, 4, 1, 0xFFFFFFFEu),          // sub-IFD past the end
                  rawEntry(34853, 4, 1, 0x7FFFFFFFu),
                  pt::exb::tiff_short(le, 274, 3)};
  ifd0.next = 1;
  ifd1.entries = {rawEntry(513, 4, 1, 0xFFFFFF00u), rawEntry(514, 4, 1, 100)};
  ExifPtr e = from_buffer(jpeg_exif(pt::exb::build_tiff(le, {ifd0, ifd1}).bytes));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->make, nullptr);
  EXPECT_EQ(e->model, nullptr);
  EXPECT_EQ(e->software, nullptr);
  EXPECT_EQ(e->xResolution[0], 0u);
  EXPECT_EQ(e->bitsPerSample[0], 0u);
  EXPECT_EQ(e->orientation, 3u);
  ASSERT_TRUE(e->gps);  // allocated, nothing read into it
  EXPECT_EQ(e->gps->mapDatum, nullptr);
  // The length alone marks a thumbnail; its offset stays unset.
  EXPECT_EQ(e->thumbnail.offset, 0);
  // With no usable offset there is no frame header to read, so the size stays 0 as well.
  EXPECT_EQ(e->thumbnail.width, 0);
}

// Many sub-IFD pointers: the last one of each kind is read, once, so a block
// of 1000 GPS pointers to an IFD of 1000 long strings stays cheap.
TEST_P(ExifOrder, LastSubIfdPointerWinsAndIsReadOnce) {
  bool le = GetParam();
  TiffIfd ifd0, bigGps, smallGps, exifA, exifB;
  // 999 pointers lead to the big IFD and the last one to the small one. Following each of them
  // would mean about 999 x 1000 strings of 30000 bytes, some 30 billion bytes copied from one
  // small block.
  for (int i = 0; i < 999; i++) ifd0.entries.push_back(pt::exb::tiff_pointer(34853, 1));
  ifd0.entries.push_back(pt::exb::tiff_pointer(34853, 2));
  ifd0.entries.push_back(pt::exb::tiff_pointer(34665, 3));
  ifd0.entries.push_back(pt::exb::tiff_pointer(34665, 4));
  for (int i = 0; i < 1000; i++) {
    // The thousand entries share one 30000-byte blob. This keeps the block small while the work it
    // asks for is large.
    TiffEntry e = pt::exb::tiff_entry(18, 2, 30000, {});
    e.blob = 0;
    bigGps.entries.push_back(e);
  }
  smallGps.entries = {pt::exb::tiff_ascii(1, "S")};
  exifA.entries = {pt::exb::tiff_short(le, 37385, 1)};
  exifB.entries = {pt::exb::tiff_short(le, 37385, 2)};
  Bytes text(30000, 'x');
  text.back() = 0;
  pt::exb::TiffBlock t = pt::exb::build_tiff(le, {ifd0, bigGps, smallGps, exifA, exifB}, {text});
  // An APP1 length is 16 bits and also covers 8 bytes besides the TIFF data, so a bigger block
  // would not fit in one segment. 1002 + 1000 entries of 12 bytes plus the text come to about
  // 54000.
  ASSERT_LT(t.bytes.size(), 65500u);
  ExifPtr e = from_buffer(jpeg_exif(t.bytes));
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->gps);
  EXPECT_EQ(e->gps->latitudeRef[0], 'S');
  // mapDatum is found in the big IFD alone, so NULL shows that none of it was merged into the
  // record. The flash value 2 shows the same rule for the Exif pointers.
  EXPECT_EQ(e->gps->mapDatum, nullptr);
  EXPECT_EQ(e->flash, 2u);
}

// The generator gives the runs the suffixes MM and II, so a failure names its byte order.
// GoogleTest wants letters and digits in these names.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ExifOrder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "II" : "MM"; });

TEST(ExifField, DecoderRules) {
  // One entry at offset 0 of a 64-byte big-endian block.
  struct Case {
    uint16_t type;
    uint32_t count, word;
    int32_t valid;
    uint32_t byteLength, value;
  };
  // Data of up to 4 bytes lies in the entry, and value is then its offset, 8 for an entry at 0. A
  // single SHORT or LONG gives the number itself. Longer data must end within 64 bytes: three
  // SHORTs at 58 end at 64 and pass, at 59 they end at 65 and fail. Type 12 takes 8 bytes per
  // item.
  const Case cases[] = {
      {1, 4, 0x11223344, 1, 4, 8},     // inline bytes: value is their offset
      {1, 5, 40, 1, 5, 40},            // out of line, fits
      {1, 5, 60, 0, 5, 60},            // 60 + 5 > 64
      {2, 0, 0, 1, 0, 8},              // empty string, inline
      {3, 1, 0xABCD0000, 1, 2, 0xABCD},
      {3, 2, 0, 0, 4, 0},              // two inline SHORTs: invalid
      {3, 3, 58, 1, 6, 58},
      {3, 3, 59, 0, 6, 59},
      {4, 1, 0xDEADBEEF, 1, 4, 0xDEADBEEF},
      {4, 2, 56, 1, 8, 56},
      {4, 2, 57, 0, 8, 57},
      {5, 1, 56, 1, 8, 56},
      {5, 1, 57, 0, 8, 57},
      {12, 1, 56, 1, 8, 56},
      {0, 1, 0, 0, 0, 0},              // unknown types
      {13, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " count " << c.count << " word " << c.word);
    Bytes d(64, 0);
    // An entry is 12 bytes: tag, type, count and a 4-byte word. The tag 0x0102 has two different
    // bytes so that a swapped read shows. The last two table columns are compared for valid rows
    // alone.
    Bytes e = pt::exb::tiff_u16(false, {0x0102, c.type});
    Bytes cw = pt::exb::tiff_u32(false, {c.count, c.word});
    std::copy(e.begin(), e.end(), d.begin());
    std::copy(cw.begin(), cw.end(), d.begin() + 4);
    TELVJ_ExifField f;
    EXPECT_EQ(TELVJ_ReadExifField(d.data(), 0, 64, 0, &f), c.valid);
    if (c.valid) {
      EXPECT_EQ(f.tag, 0x0102);
      EXPECT_EQ(f.byteLength, c.byteLength);
      EXPECT_EQ(f.value, c.value);
    }
  }
  // The entry itself must lie inside the data.
  Bytes d(64, 0);
  TELVJ_ExifField f;
  // An entry at 53 would end at 65, one byte past the data, while 52 is the last offset that fits.
  // In the next call 0xFFFFFFF8 + 12 wraps to 4 in 32 bits, so the bound has to be tested in a way
  // that cannot wrap.
  EXPECT_EQ(TELVJ_ReadExifField(d.data(), 53, 64, 0, &f), 0);
  EXPECT_EQ(TELVJ_ReadExifField(d.data(), 0xFFFFFFF8u, 64, 0, &f), 0);
}

TEST(ExifRecord, FailuresGiveNull) {
  bool le = true;
  TiffIfd ifd0;
  ifd0.entries = {pt::exb::tiff_short(le, 274, 6)};
  Bytes tiff = pt::exb::build_tiff(le, {ifd0}).bytes;
  Bytes base = pt::exb::small_jpeg(32, 24);

  Bytes badOrder = tiff;
  badOrder[0] = 'X';
  Bytes bad42 = tiff;
  // The block is little-endian, so byte 2 is the low byte of the number 42 and the word becomes
  // 43.
  bad42[2] = 43;
  Bytes badIfd0 = tiff;
  // Writing one byte is enough: the offset was 8, so its upper three bytes are zero, and a block
  // with one entry is far smaller than 256 bytes. An offset equal to the length is the first one
  // outside the data.
  badIfd0[4] = static_cast<uint8_t>(tiff.size());  // IFD0 offset = length
  Bytes shortTiff(tiff.begin(), tiff.begin() + 7);
  Bytes app1Short = pt::exb::jpeg_segment(0xE1, {'E', 'x', 'i', 'f', 0});  // n = 5

  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"no exif", base},
      {"xmp only", pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE1, pt::exb::tiff_str("http://ns.adobe.com/xap/1.0/"))})},
      {"bad byte order", pt::exb::jpeg_with(base, {pt::exb::exif_app1(badOrder)})},
      {"bad 42", pt::exb::jpeg_with(base, {pt::exb::exif_app1(bad42)})},
      {"ifd0 past end", pt::exb::jpeg_with(base, {pt::exb::exif_app1(badIfd0)})},
      {"tiff shorter than 8", pt::exb::jpeg_with(base, {pt::exb::exif_app1(shortTiff)})},
      {"app1 payload under 6", pt::exb::jpeg_with(base, {app1Short})},
      {"no soi", Bytes(base.begin() + 2, base.end())},
  };
  // An APP1 that claims more bytes than the rest of the stream.
  Bytes longer = pt::exb::jpeg_with(base, {pt::exb::exif_app1(tiff)});
  // 2 bytes of SOI, 4 of marker and length, 6 of identifier and the TIFF data end exactly at the
  // end of the segment. Three bytes less leaves a length field that promises more than the stream
  // has.
  longer.resize(2 + 4 + 6 + tiff.size() - 3);
  cases.push_back({"app1 past end", longer});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(from_buffer(c.file));
  }
  EXPECT_EQ(TELVJ_DestroyExifInfo(nullptr), 0);
  EXPECT_EQ(ZAVROTELV_CreateExifInfoFromBuffer(nullptr, 10), nullptr);
  // The error word is the caller's: neither a failure nor a success changes it.
  gZAVROTELV_Error = 77;
  // 77 is an arbitrary mark that the calls must leave in place. The variable is global, so it is
  // put back to 0 afterwards and does not leak into other tests.
  EXPECT_EQ(ZAVROTELV_CreateExifInfoFromFile("/nonexistent/file.jpg"), nullptr);
  EXPECT_EQ(from_buffer(base), nullptr);
  TiffIfd good;
  good.entries = {pt::exb::tiff_short(le, 274, 2)};
  EXPECT_TRUE(from_buffer(jpeg_exif(pt::exb::build_tiff(le, {good}).bytes)));
  EXPECT_EQ(gZAVROTELV_Error, 77);
  gZAVROTELV_Error = 0;

  // A TIFF without a valid IFD0 entry table is still a record.
  EXPECT_TRUE(from_buffer(pt::exb::jpeg_with(base, {pt::exb::exif_app1(pt::exb::build_tiff(le, {}).bytes)})));

  // Buffer form: marker, length and identifier are checked.
  Bytes seg = pt::exb::exif_app1(tiff);
  ExifPtr ok(TELVJ_CreatExifInfoUseExifBuffer(seg.data(), static_cast<int32_t>(seg.size())));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->orientation, 6u);
  // One byte fewer than the length field claims is refused. In the next call 3 bytes cannot even
  // hold the marker and the length.
  EXPECT_EQ(TELVJ_CreatExifInfoUseExifBuffer(seg.data(), static_cast<int32_t>(seg.size() - 1)), nullptr);
  EXPECT_EQ(TELVJ_CreatExifInfoUseExifBuffer(seg.data(), 3), nullptr);
  Bytes wrongMarker = seg;
  wrongMarker[1] = 0xE2;
  EXPECT_EQ(TELVJ_CreatExifInfoUseExifBuffer(wrongMarker.data(), static_cast<int32_t>(seg.size())), nullptr);
}

// EXIF found after other segments, after the image data, behind fill bytes,
// and through every stream kind.
TEST(ExifRecord, FindsSegmentAnywhereAndThroughAllStreams) {
  bool le = false;
  TiffIfd ifd0;
  ifd0.entries = {pt::exb::tiff_short(le, 274, 5), pt::exb::tiff_ascii(272, "Found")};
  Bytes app1 = pt::exb::exif_app1(pt::exb::build_tiff(le, {ifd0}).bytes);
  Bytes base = pt::exb::small_jpeg(32, 24);
  Bytes big(40000, 0x5A);  // larger than the 16-KB chunk
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes afterImage = base;
  // The last two bytes are the EOI marker, so the segment lands after the compressed image data.
  // The search therefore has to get past SOS and the entropy-coded bytes.
  afterImage.insert(afterImage.end() - 2, app1.begin(), app1.end());
  // Three extra 0xFF bytes stand before the segment's own 0xFF. JPEG allows such fill bytes in
  // front of a marker, and the reader must not take one of them for a marker code.
  Bytes filled = pt::exb::jpeg_with(base, {Bytes{0xFF, 0xFF, 0xFF}, app1});
  const std::vector<Case> cases = {
      {"after big APP2 and COM", pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE2, big), pt::exb::jpeg_segment(0xFE, big), app1})},
      {"after image data", afterImage},
      {"fill bytes", filled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExifPtr e = from_buffer(c.file);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->orientation, 5u);
    EXPECT_STREQ(e->model, "Found");
    std::string path = pt::tmp_path("exif_any.jpg");
    ASSERT_TRUE(pt::write_file(path, c.file));
    ExifPtr f(ZAVROTELV_CreateExifInfoFromFile(path.c_str()));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->orientation, 5u);
    // The caller's own FILE*.
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(fp);
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_FILE, fp, 0, 0, 0);
    ASSERT_TRUE(d);
    // The record is read after the decoder info is destroyed and the file closed, so it may not
    // depend on either. Both are released before the ASSERT_ on g, because a failing ASSERT_
    // returns at once and would leak them. The FILE* stays the test's to close.
    ExifPtr g(TELVJ_CreatExifInfo(d));
    ZAVROTELV_DestroyDecInfo(d);
    std::fclose(fp);
    ASSERT_TRUE(g);
    EXPECT_STREQ(g->model, "Found");
  }
}

// A callback source that delivers fewer bytes than its declared size: only
// the bytes that arrived are parsed.
struct ShortSource {
  const uint8_t* data;
  int32_t size, pos;
};
// Delivers the smallest of the request, the bytes left and 7, and 0 at the end. With 100 asked for
// and 5 left it gives 5. A reader that takes one short result for the end of input would lose most
// of the file.
int32_t ShortRead(void* ctx, void* dst, int32_t count) {
  ShortSource* s = static_cast<ShortSource*>(ctx);
  int32_t n = count < s->size - s->pos ? count : s->size - s->pos;
  if (n > 7) n = 7;  // short pieces
  if (n <= 0) return 0;
  std::memcpy(dst, s->data + s->pos, static_cast<size_t>(n));
  s->pos += n;
  return n;
}
// Returns the new position, not the distance moved. The position is held between 0 and size, so a
// skip past the end stops there and later reads return 0, and a negative count moves back as far
// as the start.
int32_t ShortSkip(void* ctx, void*, int32_t count) {
  ShortSource* s = static_cast<ShortSource*>(ctx);
  s->pos += count;
  if (s->pos > s->size) s->pos = s->size;
  if (s->pos < 0) s->pos = 0;
  return s->pos;
}
int32_t ShortReset(void* ctx, void*, int32_t) {
  static_cast<ShortSource*>(ctx)->pos = 0;
  return 0;
}

TEST(ExifRecord, OnlyBytesReadAreParsed) {
  bool le = true;
  TiffIfd ifd0;
  ifd0.entries = {pt::exb::tiff_short(le, 274, 6), pt::exb::tiff_ascii(272, "A model name that lies late in the block")};
  Bytes tiff = pt::exb::build_tiff(le, {ifd0}).bytes;
  Bytes file = pt::exb::jpeg_with(pt::exb::small_jpeg(32, 24), {pt::exb::exif_app1(tiff)});
  long app1 = pt::exb::find_exif_app1(file);
  ASSERT_GE(app1, 0);
  // Cut the input inside the model string; declare the full size.
  size_t cut = static_cast<size_t>(app1) + 10 + tiff.size() - 8;
  Bytes truncated(file.begin(), file.begin() + cut);
  ShortSource src = {truncated.data(), static_cast<int32_t>(truncated.size()), 0};
  // The declared size is that of the whole file, though the source ends earlier. The parser has to
  // go by the bytes that arrived; going by the declared size it would read buffer contents that
  // were never filled. A string cut short gives NULL, not a partial model name.
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfoWithStream(&src, static_cast<int32_t>(file.size()), ShortRead,
                                                      ShortSkip, ShortReset, 0, 0);
  ASSERT_TRUE(d);
  ExifPtr e(TELVJ_CreatExifInfo(d));
  ZAVROTELV_DestroyDecInfo(d);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->orientation, 6u);
  EXPECT_EQ(e->model, nullptr);

  // The whole input through the same short-read callbacks reads both.
  ShortSource whole = {file.data(), static_cast<int32_t>(file.size()), 0};
  d = ZAVROTELV_CreateDecInfoWithStream(&whole, static_cast<int32_t>(file.size()), ShortRead, ShortSkip,
                                        ShortReset, 0, 0);
  ASSERT_TRUE(d);
  ExifPtr w(TELVJ_CreatExifInfo(d));
  ZAVROTELV_DestroyDecInfo(d);
  ASSERT_TRUE(w);
  EXPECT_STREQ(w->model, "A model name that lies late in the block");
}

// Every prefix and many single-byte corruptions of a rich file: a record or
// NULL, never a fault (the sanitizers watch).
TEST(ExifRecord, TruncationsAndCorruptions) {
  for (bool le : {false, true}) {
    Bytes thumb = pt::exb::small_jpeg(16, 16);
    TiffIfd ifd0, exif, gps, ifd1;
    ifd0.entries = {pt::exb::tiff_short(le, 274, 6), pt::exb::tiff_ascii(271, "Make"), pt::exb::tiff_pointer(34665, 1),
                    pt::exb::tiff_pointer(34853, 2), pt::exb::tiff_rational(le, 282, 72, 1)};
    ifd0.next = 3;
    exif.entries = {pt::exb::tiff_ascii(36867, "2023:12:31 23:59:58"), pt::exb::tiff_rational(le, 33434, 1, 60)};
    gps.entries = {pt::exb::tiff_ascii(18, "WGS-84"), pt::exb::tiff_entry(2, 5, 3, pt::exb::tiff_u32(le, {1, 1, 2, 1, 3, 1}))};
    TiffEntry jif = pt::exb::tiff_entry(513, 4, 1, {});
    jif.blob = 0;
    ifd1.entries = {jif, pt::exb::tiff_long(le, 514, static_cast<uint32_t>(thumb.size()))};
    Bytes tiff = pt::exb::build_tiff(le, {ifd0, exif, gps, ifd1}, {thumb}).bytes;
    Bytes seg = pt::exb::exif_app1(tiff);
    Bytes file = pt::exb::jpeg_with(pt::exb::small_jpeg(32, 24), {seg});
    // Lengths from 0 up to the whole file go through both parsers, so a cut falls at every byte of
    // each header, table and offset. Most results are not compared, since the main check is that
    // no access leaves the buffer.
    for (size_t n = 0; n <= file.size(); n++) {
      Bytes p(file.begin(), file.begin() + n);
      ExifPtr e = from_buffer(p);
      if (e) {
        // The cast turns a negative offset into a huge unsigned number, so this one comparison
        // also catches negative values.
        EXPECT_LE(static_cast<size_t>(e->thumbnail.offset), file.size());
      }
      TELVJ_FileHeaderInfo h;
      parse_header(p, &h);
    }
    // Fixed seeds, one per byte order, make a failing corruption come up again on the next run.
    pt::Rng rng(le ? 11 : 12);
    for (int i = 0; i < 3000; i++) {
      Bytes s = seg;
      int flips = 1 + static_cast<int>(rng.below(4));
      for (int k = 0; k < flips; k++) {
        // Positions start at 4, so the marker and the segment length stay intact and the damage
        // reaches the identifier and the TIFF data. About a third of the writes are 0xFF, which
        // tends to give huge counts and offsets.
        size_t at = 4 + rng.below(static_cast<uint32_t>(s.size() - 4));
        s[at] = static_cast<uint8_t>(rng.below(3) == 0 ? 0xFF : rng.next());
      }
      ExifPtr a(TELVJ_CreatExifInfoUseExifBuffer(s.data(), static_cast<int32_t>(s.size())));
      if (a && a->thumbnail.offset > 0 && a->thumbnail.length > 0) {
        EXPECT_LT(a->thumbnail.offset, static_cast<int32_t>(s.size()));
      }
      Bytes f = pt::exb::jpeg_with(pt::exb::small_jpeg(32, 24), {s});
      ExifPtr b = from_buffer(f);
      TELVJ_FileHeaderInfo h;
      // Compression 6 means an embedded JPEG that a caller would read by offset and length, so a
      // thumbnail reported as present must end within the file even after corruption.
      if (parse_header(f, &h) == 200 && h.thumbnail.present && h.thumbnail.compression == 6) {
        EXPECT_LE(static_cast<size_t>(h.thumbnail.offset) + h.thumbnail.length, f.size());
      }
    }
  }
}

TEST(ExifJpegResolution, Table) {
  Bytes j = pt::exb::small_jpeg(40, 30);
  Bytes prog = pt::exb::small_jpeg(33, 17, "-progressive");
  int32_t w = -1, h = -1;
  EXPECT_EQ(TELVJ_GetJPEGResolution(j.data(), static_cast<int32_t>(j.size()), &w, &h), 200);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(TELVJ_GetJPEGResolution(prog.data(), static_cast<int32_t>(prog.size()), &w, &h), 200);
  EXPECT_EQ(w, 33);
  EXPECT_EQ(h, 17);

  // Hand-made headers.
  auto sof = [](uint8_t marker, uint8_t precision, uint32_t L) {
    // The bytes are precision, height 0x0123, width 0x0456 and one component. L includes its own
    // two bytes, so the payload is L - 2: length 11 holds all nine bytes, while length 7 keeps
    // five and drops the component part.
    Bytes p = {precision, 0x01, 0x23, 0x04, 0x56, 1, 1, 0x11, 0};
    p.resize(L - 2, 0);
    return pt::exb::jpeg_segment(marker, p);
  };
  Bytes soi = {0xFF, 0xD8}, sos = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes o;
    for (const Bytes& b : parts) o.insert(o.end(), b.begin(), b.end());
    return o;
  };
  struct Case {
    const char* name;
    Bytes data;
    int32_t rc, w, h;
  };
  // The return code and the outputs are separate results. Without SOS the call gives 201 although
  // the size was already stored, and with SOS but no frame header it gives 200 and leaves both
  // outputs alone. A caller has to set them beforehand and check both.
  const std::vector<Case> cases = {
      {"sof0", cat({soi, sof(0xC0, 8, 11), sos}), 200, 0x456, 0x123},
      {"sof2 after app and fill", cat({soi, pt::exb::jpeg_segment(0xE5, Bytes(3, 0)), {0xFF, 0xFF}, sof(0xC2, 8, 11), sos}), 200, 0x456, 0x123},
      {"precision 12", cat({soi, sof(0xC0, 12, 11), sos}), 201, -1, -1},
      {"sof length 7", cat({soi, sof(0xC0, 8, 7), sos}), 201, -1, -1},
      {"sof past end", cat({soi, Bytes{0xFF, 0xC0, 0, 40, 8, 0, 1, 0, 1}}), 201, -1, -1},
      {"length bytes past end", cat({soi, Bytes{0xFF, 0xC4, 0}}), 201, -1, -1},
      {"dht length 1", cat({soi, Bytes{0xFF, 0xC4, 0, 1}, sos}), 201, -1, -1},
      {"no soi", cat({sof(0xC0, 8, 11), sos}), 201, -1, -1},
      {"no sos", cat({soi, sof(0xC0, 8, 11)}), 201, 0x456, 0x123},
      {"sos only", cat({soi, sos}), 200, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset to -1 shows which cases write the outputs at all. Without it a size from the
    // previous row could pass for a result.
    w = h = -1;
    EXPECT_EQ(TELVJ_GetJPEGResolution(c.data.data(), static_cast<int32_t>(c.data.size()), &w, &h), c.rc);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  EXPECT_EQ(TELVJ_GetJPEGResolution(nullptr, 10, &w, &h), 201);
  EXPECT_EQ(TELVJ_GetJPEGResolution(j.data(), 0, &w, &h), 201);
  EXPECT_EQ(TELVJ_GetJPEGResolution(j.data(), -5, &w, &h), 201);
}

// ---------------------------------------------------------------------------
// Thumbnail locator.

Bytes jfif_payload(uint8_t major, uint8_t tw, uint8_t th, size_t pixelBytes) {
  // Up to the density this is 12 bytes, and the two size bytes make 14. For a major version other
  // than 1 one density byte is dropped, so the sizes sit one byte earlier and the header is 13.
  // pixelBytes is free of tw and th so that tests can make it disagree with them.
  Bytes p = {'J', 'F', 'I', 'F', 0, major, 2, 1, 0, 72, 0, 72};
  if (major != 1) p.pop_back();  // sizes one byte earlier
  p.push_back(tw);
  p.push_back(th);
  for (size_t i = 0; i < pixelBytes; i++) p.push_back(static_cast<uint8_t>(i * 7));
  return p;
}

Bytes jfxx_payload(uint8_t code, const Bytes& rest) {
  return pt::concat({'J', 'F', 'X', 'X', 0, code}, rest);
}

// An 8BIM resource: name (Pascal, padded even), size, data padded even.
Bytes bim(uint16_t id, const std::string& name, const Bytes& data) {
  // The length byte and the name together are padded to an even count: an empty name takes 2
  // bytes, "x" takes 2 without padding and "old" takes 4. The size field holds the unpadded data
  // length, so a walker has to round it up itself, as with 33 data bytes that occupy 34.
  Bytes r = {'8', 'B', 'I', 'M', static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  r.push_back(static_cast<uint8_t>(name.size()));
  r.insert(r.end(), name.begin(), name.end());
  if ((1 + name.size()) & 1) r.push_back(0);
  Bytes sz = pt::exb::tiff_u32(false, {static_cast<uint32_t>(data.size())});
  r.insert(r.end(), sz.begin(), sz.end());
  r.insert(r.end(), data.begin(), data.end());
  if (data.size() & 1) r.push_back(0);
  return r;
}

Bytes ps_thumb_resource(uint32_t format, uint32_t w, uint32_t h, const Bytes& jpeg, uint32_t claimed) {
  // Six 32-bit words and two 16-bit ones make a 28-byte header in front of the image. claimed goes
  // into the last 32-bit word and need not match the real size of jpeg, which lets a test announce
  // too much.
  Bytes d = pt::exb::tiff_u32(false, {format, w, h, w * 3, w * h * 3, claimed});
  Bytes tail = pt::exb::tiff_u16(false, {24, 1});
  d.insert(d.end(), tail.begin(), tail.end());
  d.insert(d.end(), jpeg.begin(), jpeg.end());
  return d;
}

Bytes app13(const std::vector<Bytes>& resources) {
  Bytes p = pt::exb::tiff_str("Photoshop 3.0");
  for (const Bytes& r : resources) p.insert(p.end(), r.begin(), r.end());
  return pt::exb::jpeg_segment(0xED, p);
}

// A lengthOverride of 0 means the real thumbnail size. Other values go into tag 514 unchanged,
// while the thumbnail bytes stay as they are.
Bytes exif_thumb_app1(bool le, const Bytes& thumb, uint32_t lengthOverride = 0) {
  TiffIfd ifd0, ifd1;
  ifd0.entries = {pt::exb::tiff_short(le, 274, 1)};
  ifd0.next = 1;
  TiffEntry jif = pt::exb::tiff_entry(513, 4, 1, {});
  jif.blob = 0;
  ifd1.entries = {jif, pt::exb::tiff_long(le, 514, lengthOverride ? lengthOverride : static_cast<uint32_t>(thumb.size()))};
  return pt::exb::exif_app1(pt::exb::build_tiff(le, {ifd0, ifd1}, {thumb}).bytes);
}

// Offset of needle in hay, or -1.
long find(const Bytes& hay, const Bytes& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? -1 : static_cast<long>(it - hay.begin());
}

TEST(ThumbnailLocator, JfifAndJfxx) {
  Bytes base = pt::exb::small_jpeg(48, 32);
  TELVJ_FileHeaderInfo h;
  {
    Bytes f = pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE0, jfif_payload(1, 2, 2, 12))});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 1);
    EXPECT_EQ(h.thumbnail.compression, 1);
    EXPECT_EQ(h.thumbnail.photometric, 2);
    EXPECT_EQ(h.thumbnail.length, 12);
    EXPECT_EQ(h.thumbnail.width, 2);
    EXPECT_EQ(h.thumbnail.offset, 2 + 4 + 14);
    EXPECT_EQ(h.width, 48);
    EXPECT_EQ(h.height, 32);
    EXPECT_EQ(h.progressive, 0);
  }
  {
    Bytes f = pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE0, jfif_payload(2, 2, 1, 6))});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 1);
    EXPECT_EQ(h.thumbnail.offset, 2 + 4 + 13);
  }
  // A 2x2 RGB thumbnail needs 2 x 2 x 3 = 12 bytes. One byte less, one more or none at all means
  // no thumbnail, so the payload has to match exactly. The header parse itself still succeeds.
  for (size_t bytes : {11u, 13u, 0u}) {
    Bytes f = pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE0, jfif_payload(1, 2, 2, bytes))});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 0) << bytes;
  }
  // JFXX JPEG thumbnail.
  Bytes thumb = pt::exb::small_jpeg(20, 12);
  {
    Bytes f = pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE0, jfxx_payload(0x10, thumb))});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 1);
    EXPECT_EQ(h.thumbnail.compression, 6);
    EXPECT_EQ(h.thumbnail.length, static_cast<int32_t>(thumb.size()));
    EXPECT_EQ(h.thumbnail.offset, find(f, thumb));
    EXPECT_EQ(h.thumbnail.offset, 2 + 4 + 6);
  }
  // JFXX RGB and palette thumbnails: valid by their own size bytes, not by
  // an earlier JFIF's.
  struct Case {
    const char* name;
    uint8_t code, w, h;
    size_t dataBytes;
    int32_t present;
  };
  const Case cases[] = {
      {"rgb 3x2", 0x13, 3, 2, 18, 1},      {"rgb short", 0x13, 3, 2, 17, 0},
      {"rgb zero size", 0x13, 0, 2, 0, 0}, {"palette 4x4", 0x11, 4, 4, 768 + 16, 1},
      {"palette short", 0x11, 4, 4, 768 + 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rest = {c.w, c.h};
    rest.resize(2 + c.dataBytes, 0x33);
    // The JFIF before it announces a 2x2 thumbnail without pixels.
    Bytes f = pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE0, jfif_payload(1, 2, 2, 0)),
                                   pt::exb::jpeg_segment(0xE0, jfxx_payload(c.code, rest))});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, c.present);
    // Type, size and length are filled in even when the thumbnail is refused, so a caller has to
    // test present before using them. The length covers the two size bytes too: 20 for the 3x2 RGB
    // case.
    EXPECT_EQ(h.thumbnail.compression, 1);
    EXPECT_EQ(h.thumbnail.width, c.w);
    EXPECT_EQ(h.thumbnail.height, c.h);
    EXPECT_EQ(h.thumbnail.length, static_cast<int32_t>(rest.size()));
  }
}

TEST(ThumbnailLocator, SourcesReplaceEachOther) {
  Bytes base = pt::exb::small_jpeg(48, 32);
  // The three thumbnails differ in size, so their bytes differ too, and searching the file for one
  // of them tells which source the parser chose.
  Bytes jfxxThumb = pt::exb::small_jpeg(20, 12);
  Bytes exifThumb = pt::exb::small_jpeg(24, 16);
  Bytes psThumb = pt::exb::small_jpeg(28, 20);
  TELVJ_FileHeaderInfo h;
  for (bool le : {false, true}) {
    SCOPED_TRACE(le ? "II" : "MM");
    // EXIF replaces an earlier JFXX thumbnail; an APP13 after it is not read.
    Bytes f = pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE0, jfxx_payload(0x10, jfxxThumb)), exif_thumb_app1(le, exifThumb),
                                   app13({bim(0x040C, "", ps_thumb_resource(1, 28, 20, psThumb, static_cast<uint32_t>(psThumb.size())))})});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 1);
    EXPECT_EQ(h.thumbnail.compression, 6);
    EXPECT_EQ(h.thumbnail.offset, find(f, exifThumb));
    EXPECT_EQ(h.thumbnail.length, static_cast<int32_t>(exifThumb.size()));
  }
  // APP13: the first resource 0x0409 is skipped, the second 0x040C read.
  {
    // The first resource has an odd data length of 33, so the second one is found only if the walk
    // steps over the padding byte.
    Bytes f = pt::exb::jpeg_with(base, {app13({bim(0x0409, "old", Bytes(33, 1)),
                                          bim(0x040C, "x", ps_thumb_resource(1, 28, 20, psThumb, static_cast<uint32_t>(psThumb.size())))})});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 1);
    // 7 marks a JPEG thumbnail taken from APP13, while those from EXIF and JFXX report 6. Raw RGB
    // reports 1 whatever its source.
    EXPECT_EQ(h.thumbnail.compression, 7);
    EXPECT_EQ(h.thumbnail.width, 28);
    EXPECT_EQ(h.thumbnail.height, 20);
    EXPECT_EQ(h.thumbnail.length, static_cast<int32_t>(psThumb.size()));
    EXPECT_EQ(h.thumbnail.offset, find(f, psThumb));
  }
  {  // format 0: raw RGB
    Bytes f = pt::exb::jpeg_with(base, {app13({bim(0x040C, "", ps_thumb_resource(0, 2, 2, Bytes(12, 9), 12))})});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 1);
    EXPECT_EQ(h.thumbnail.compression, 1);
    EXPECT_EQ(h.thumbnail.photometric, 2);
  }
  // Resources whose sizes leave the segment: no thumbnail, the walk goes on
  // to SOS with the frame size.
  struct Case {
    const char* name;
    Bytes seg;
  };
  Bytes hugeRes = bim(0x0409, "", Bytes(8, 1));
  // Index 8 is the high byte of the size: 4 bytes of signature, 2 of id, 1 name length and 1
  // padding come first. A good thumbnail follows this resource, but it must not be found, because
  // the bad size gives no way to step to it.
  hugeRes[8] = 0x7F;  // size 0x7F000008
  Bytes claimTooMuch = bim(0x040C, "", ps_thumb_resource(1, 28, 20, psThumb, static_cast<uint32_t>(psThumb.size()) + 100));
  Bytes shortHeader = bim(0x040C, "", Bytes(20, 0));
  Bytes nameOver = {'8', 'B', 'I', 'M', 0x04, 0x0C, 200};
  const std::vector<Case> cases = {
      {"resource size past segment", app13({hugeRes, bim(0x040C, "", ps_thumb_resource(1, 28, 20, psThumb, static_cast<uint32_t>(psThumb.size())))})},
      {"thumbnail longer than resource", app13({claimTooMuch})},
      {"header shorter than 28", app13({shortHeader})},
      {"name past segment", app13({nameOver})},
      {"not 8BIM", app13({Bytes{'8', 'B', 'I', 'X', 4, 12, 0, 0, 0, 0, 0, 0}})},
      {"payload shorter than header", pt::exb::jpeg_segment(0xED, {'P', 'h', 'o'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = pt::exb::jpeg_with(base, {c.seg});
    // A damaged APP13 costs the thumbnail alone. The segment length still tells where the next
    // segment starts, so the parser goes on and returns 200.
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 0);
    EXPECT_EQ(h.width, 48);
  }
}

TEST(ThumbnailLocator, ExifIfd1CheckedAgainstSegment) {
  Bytes base = pt::exb::small_jpeg(48, 32);
  Bytes thumb = pt::exb::small_jpeg(24, 16);
  TELVJ_FileHeaderInfo h;
  for (bool le : {false, true}) {
    SCOPED_TRACE(le ? "II" : "MM");
    // Length one byte too long for the segment.
    Bytes f = pt::exb::jpeg_with(base, {exif_thumb_app1(le, thumb, static_cast<uint32_t>(thumb.size()) + 1)});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 0);
    // IFD1 entry table past the segment.
    TiffIfd ifd0, ifd1;
    ifd0.next = 1;
    ifd1.entries = {pt::exb::tiff_long(le, 513, 8), pt::exb::tiff_long(le, 514, 4)};
    Bytes tiff = pt::exb::build_tiff(le, {ifd0, ifd1}).bytes;
    // An IFD ends with a 4-byte next word, so 8 bytes less also takes the value of the last entry.
    // The APP1 is built after the cut, so its length is right and just the IFD inside it is
    // incomplete.
    tiff.resize(tiff.size() - 8);  // cut the table
    f = pt::exb::jpeg_with(base, {pt::exb::exif_app1(tiff)});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 0);
    EXPECT_EQ(h.width, 48);
    // A big segment that straddles the chunk boundary, IFD1 after the
    // thumbnail, read through a file stream.
    TiffIfd a0, a1;
    a0.entries = {pt::exb::tiff_entry(270, 2, 30000, Bytes(30000, 'd'))};
    a0.next = 1;
    TiffEntry jif = pt::exb::tiff_entry(513, 4, 1, {});
    jif.blob = 0;
    a1.entries = {pt::exb::tiff_long(le, 259, 6), jif, pt::exb::tiff_long(le, 514, static_cast<uint32_t>(thumb.size()))};
    Bytes bigApp1 = pt::exb::exif_app1(pt::exb::build_tiff(le, {a0, a1}, {thumb}).bytes);
    // SOI and the APP2 segment take 2 + 4 + 12000 bytes, so the APP1 starts at 12006. With more
    // than 30000 bytes of its own it runs past the 16384-byte chunk, and parsing it needs a refill
    // in the middle of the segment.
    f = pt::exb::jpeg_with(base, {pt::exb::jpeg_segment(0xE2, Bytes(12000, 0)), bigApp1});
    ASSERT_EQ(parse_header(f, &h), 200);
    EXPECT_EQ(h.thumbnail.present, 1);
    EXPECT_EQ(h.thumbnail.offset, find(f, thumb));
    // The EXIF reader copies the same segment across the chunk boundary.
    ExifPtr e = from_buffer(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->thumbnail.offset, find(f, thumb));
    EXPECT_EQ(e->thumbnail.width, 24);
  }
}

// A JPEG that starts inside a larger stream: the reader starts at
// soiOffset and offsets still count from the start of the stream.
TEST(ExifRecord, OffsetsCountFromStreamStartWithSoiOffset) {
  Bytes thumb = pt::exb::small_jpeg(24, 16);
  Bytes jpeg = pt::exb::jpeg_with(pt::exb::small_jpeg(48, 32), {exif_thumb_app1(true, thumb)});
  // 0xD8 is the second byte of SOI but there is no 0xFF before it in the junk, so a check for SOI
  // at offset 0 fails.
  Bytes stream = pt::concat(Bytes(100, 0xD8), jpeg);  // junk that is not SOI before it
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, stream.data(), static_cast<int32_t>(stream.size()), 0, 0);
  ASSERT_TRUE(d);
  EXPECT_EQ(TELVJ_CreatExifInfo(d), nullptr);  // no SOI at offset 0
  // The same decoder info is used again after the failed attempt, so the second call must go to
  // soiOffset whatever position the first one left the stream at. The expected thumbnail offset is
  // taken in the whole stream and so includes the 100 junk bytes.
  d->soiOffset = 100;
  ExifPtr e(TELVJ_CreatExifInfo(d));
  ZAVROTELV_DestroyDecInfo(d);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->thumbnail.offset, find(stream, thumb));
  EXPECT_EQ(e->orientation, 1u);
}

TEST(ThumbnailLocator, FrameAndFailures) {
  TELVJ_FileHeaderInfo h;
  Bytes prog = pt::exb::small_jpeg(61, 45, "-progressive");
  ASSERT_EQ(parse_header(prog, &h), 200);
  EXPECT_EQ(h.progressive, 1);
  EXPECT_EQ(h.width, 61);
  EXPECT_EQ(h.height, 45);

  Bytes base = pt::exb::small_jpeg(48, 32);
  // Two modes give different results on the same bytes: 2 is accepted, and 3 returns 201 for a
  // valid file.
  EXPECT_EQ(parse_header(base, &h, 2), 200);
  EXPECT_EQ(parse_header(base, &h, 3), 201);
  // Leading garbage before SOI is passed over.
  Bytes lead = {0x00, 0x12, 0xFF};
  // The garbage ends in 0xFF, right before the 0xFF 0xD8 of the real start. A scan that drops the
  // second 0xFF after a failed match would miss SOI.
  lead.insert(lead.end(), base.begin(), base.end());
  EXPECT_EQ(parse_header(lead, &h), 200);

  long sos = find(base, {0xFF, 0xDA});
  ASSERT_GT(sos, 0);
  // The cut comes just before SOS, so the frame header is intact. The parser still returns 201,
  // because reaching SOS is what counts as success.
  Bytes noSos(base.begin(), base.begin() + sos);
  EXPECT_EQ(parse_header(noSos, &h), 201);
  EXPECT_EQ(parse_header(Bytes(base.begin() + 2, base.end()), &h), 201);
  // A segment length below 2 or past the end of the stream.
  Bytes badLen = pt::exb::jpeg_with(base, {Bytes{0xFF, 0xE0, 0x00, 0x01}});
  EXPECT_EQ(parse_header(badLen, &h), 201);
  Bytes pastEnd = {0xFF, 0xD8, 0xFF, 0xED, 0x7F, 0x00, 'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  EXPECT_EQ(parse_header(pastEnd, &h), 201);
  // A frame size outside 1..50000.
  Bytes zero = base;
  long sof = find(zero, {0xFF, 0xC0});
  ASSERT_GT(sof, 0);
  // After the marker, the length and the precision byte, the height is at offsets 5 and 6 from the
  // 0xFF. Setting it to 0 leaves the width valid, so one bad dimension is enough to fail.
  zero[sof + 5] = zero[sof + 6] = 0;
  EXPECT_EQ(parse_header(zero, &h), 201);
}

// TIFF file walk: the JPEG offset of tag 513, found through a SubIFD, goes
// into soiOffset only when it lies inside the file.
TEST(ExifTiffWalk, JpegOffsetThroughSubIfd) {
  for (bool le : {false, true}) {
    for (bool inside : {true, false}) {
      SCOPED_TRACE(std::string(le ? "II" : "MM") + (inside ? " inside" : " outside"));
      Bytes thumb = pt::exb::small_jpeg(16, 16);
      TiffIfd ifd0, sub;
      // sub makes the builder write the offset of the IFD with that index, here the one that holds
      // tag 513. IFD0 itself has no JPEG offset, so the walk must follow tag 330.
      TiffEntry subPtr = pt::exb::tiff_entry(330, 4, 1, {});
      subPtr.sub = 1;
      ifd0.entries = {pt::exb::tiff_short(le, 256, 16), subPtr};
      TiffEntry jif = pt::exb::tiff_entry(513, 4, 1, {});
      if (inside) {
        jif.blob = 0;
      } else {
        jif.raw = true;
        // 0x7FFFFFF0 is still positive as a signed 32-bit number, so a test for negative values
        // would not stop it. It has to be compared with the file size.
        jif.rawValue = 0x7FFFFFF0u;
      }
      sub.entries = {jif};
      pt::exb::TiffBlock t = pt::exb::build_tiff(le, {ifd0, sub}, {thumb});
      TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, t.bytes.data(),
                                                static_cast<int32_t>(t.bytes.size()), 0, 0);
      ASSERT_TRUE(d);
      d->soiOffset = 0;
      TELV_StreamReader r = {d->stream, 0, d->stream->size, 0, 0, TELVJ_AllocateStreamBuffer(d->stream)};
      // The walk reports 1 in both cases, so the return value does not say whether a JPEG was
      // found. That shows in soiOffset, which is set to 0 beforehand and stays 0 when the offset
      // is refused.
      EXPECT_EQ(TELVJ_ReadTiffInfo(d, &r, 0, 0, 0), 1);
      EXPECT_EQ(d->soiOffset, inside ? static_cast<int32_t>(t.blobOffset[0]) : 0);
      // The buffer goes back through d->stream, so this must happen before the decoder info is
      // destroyed.
      TELVJ_ReleaseStreamBuffer(d->stream, r.buffer);
      ZAVROTELV_DestroyDecInfo(d);
    }
  }
  EXPECT_EQ(TELVJ_DecodeUncompressThumbnail(), 1);
}

}  // namespace
