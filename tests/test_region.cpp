// Region decoding over a region map: every region call gives the same
// rectangle of the whole decode, byte for byte, for rectangles on and just
// past the snapshot columns, at the right and bottom edges, 1x1 and the
// whole image, at sample sizes 1, 2, 4 and 8, sequential (with and without
// restart markers) and progressive, in every output format; bad requests
// fail with a reason and write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jpegdec/jpegdec.h"
#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_parser.h"
#include "pelm_region.h"
#include "support/pipe_util.h"
#include "support/region_util.h"
#include "support/window_util.h"

namespace {

using namespace pt_region;

TEST(Region, EveryCallEqualsTheRectangleOfTheWholeDecode) {
  for (const Source& src : kSources) {
    const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, src.c, 3), src.args);
    ASSERT_FALSE(jpg.empty()) << src.name;
    std::vector<int32_t> formats(std::begin(kFormats), std::end(kFormats));
    if (src.c == 1) formats.push_back(4);
    for (int32_t f : formats) {
      MapDecoder m(jpg, f);
      ASSERT_NE(m.d, nullptr);
      // The map is built by the first request (or ahead of it).
      if (f == 7) ZAVROTELV_ScanHuffmanInfo(m.d);
      // Every call, sample size and rectangle for two formats; the others
      // through the one-thread call at sample sizes 1 and 4 over the
      // rectangles at the snapshot columns and the edges (the sanitizer
      // runs stay short).
      const bool everyCall = f == 7 || f == 2;
      for (int sample : {1, 2, 4, 8}) {
        if (!everyCall && (sample == 2 || sample == 8)) continue;
        const Whole whole = DecodeWhole(jpg, f, sample);
        const std::vector<Rect> rects = RectsFor(whole.w, whole.h, sample);
        for (size_t k = 0; k < rects.size(); ++k) {
          if (!everyCall && (k == 0 || k == 2 || k == 7)) continue;
          const Rect& r = rects[k];
          const Bytes want = pt::window_crop(whole.out, f, whole.w, whole.h, {r.x, r.y, r.w, r.h});
          // The threaded calls are tested in test_region_threads.
          for (Call call : {kSingle, kInstance}) {
            if (!everyCall && call != kSingle) continue;
            SCOPED_TRACE(std::string(src.name) + " format " + std::to_string(f) + " sample " +
                         std::to_string(sample) + " call " + std::to_string(call) + " rect " + std::to_string(r.x) +
                         "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h));
            const pt::WindowDecode got = DecodeRegionCall(m.d, call, f, whole, r, sample);
            ASSERT_EQ(got.ok, 1) << got.error;
            EXPECT_TRUE(got.guards_ok);
            const std::string diff = Diff(got.out, want);
            ASSERT_EQ(diff, "");
          }
        }
      }
      // Files of three components or fewer keep a map.
      EXPECT_TRUE(m.d->regionMap != nullptr && m.d->regionMap->built == 1) << src.name;
      EXPECT_GT(TELVJ_GetMcuHeight(m.d), 0);
    }
  }
}

// Small files (the whole file in one chunk) and files read from a path
// restore their snapshots too.
TEST(Region, SmallFilesAndPaths) {
  const Bytes jpg = pt::cjpeg(pt::synthetic(300, 70, 3, 12), "-quality 50 -sample 2x2");
  ASSERT_LT(jpg.size(), 16384u);
  const Whole whole = [&] {
    Whole w;
    w.w = 300, w.h = 70;
    w.out = pt::window_decode(jpg, 7, 300, 70, 0, 0, nullptr).out;
    return w;
  }();
  const Rect r{260, 20, 40, 50};
  const Bytes want = pt::window_crop(whole.out, 7, 300, 70, {r.x, r.y, r.w, r.h});
  MapDecoder m(jpg, 7);
  EXPECT_EQ(Diff(DecodeRegionCall(m.d, kSingle, 7, whole, r, 1).out, want), "");
  const std::string path = pt::tmp_path("region_small.jpg");
  ASSERT_TRUE(pt::write_file(path, jpg));
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_PATH, const_cast<char*>(path.c_str()), 0, 7,
                                            TELV_OPT_REGION_MAP);
  ASSERT_NE(d, nullptr);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  for (Call call : {kSingle, kP, kP2}) {
    const pt::WindowDecode got = DecodeRegionCall(d, call, 7, whole, r, 1);
    EXPECT_EQ(got.ok, 1) << call;
    EXPECT_EQ(Diff(got.out, want), "") << call;
  }
  EXPECT_EQ(d->regionMap != nullptr && d->regionMap->built == 1, true);
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
}

// A region state reads the map's quantisation records and clamp tables,
// but the decode's own mode and options rule, whatever the map was built
// with: decode mode 1's step substitution (it writes step ratios, into
// copies of the records) and the video range. Each region equals its
// rectangle of the whole decode with the same mode and options, twice in a
// row, and the map's records are as before.
TEST(Region, DecodeModeAndVideoRangeAreTheRegionDecodes) {
  constexpr int W = 1040, H = 1040;  // decode modes are kept from 1024 up
  const Bytes jpg = pt::cjpeg(pt::synthetic(W, H, 3, 21), "-quality 95 -sample 2x2");
  ASSERT_FALSE(jpg.empty());
  const Rect r{300, 260, 200, 150};
  struct Case {
    int32_t mapMode, mode;
    bool mapVideo, regionVideo;
  } cases[] = {{0, 1, false, false}, {1, 1, false, false}, {0, 0, false, true}, {0, 0, true, false},
               {1, 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mapMode) + "/" + std::to_string(c.mode) + " video " +
                 std::to_string(c.mapVideo) + "/" + std::to_string(c.regionVideo));
    const pt::WindowDecode whole =
        pt::window_decode(jpg, 7, W, H, c.regionVideo ? TELV_OPT_VIDEO_RANGE : 0u, c.mode, nullptr);
    ASSERT_EQ(whole.ok, 1) << whole.error;
    const Bytes want = pt::window_crop(whole.out, 7, W, H, {r.x, r.y, r.w, r.h});
    MapDecoder m(jpg, 7);
    ASSERT_NE(m.d, nullptr);
    ZAVROTELV_SetDecMode(m.d, c.mapMode);
    if (c.mapVideo) m.d->options |= TELV_OPT_VIDEO_RANGE;
    ASSERT_EQ(ZAVROTELV_ScanHuffmanInfo(m.d), 1);
    const TELVJ_DecoderInfo* kept = m.d->jpegState;
    ASSERT_NE(kept, nullptr);
    ZAVROTELV_SetDecMode(m.d, c.mode);
    const TELVJ_QuantTable luma = *kept->quantTables[0];
    m.d->options = (m.d->options & ~TELV_OPT_VIDEO_RANGE) | (c.regionVideo ? TELV_OPT_VIDEO_RANGE : 0u);
    const Whole size{W, H, {}};
    for (int pass = 0; pass < 2; ++pass) {
      const pt::WindowDecode got = DecodeRegionCall(m.d, kSingle, 7, size, r, 1);
      ASSERT_EQ(got.ok, 1) << got.error;
      EXPECT_EQ(Diff(got.out, want), "") << pass;
    }
    EXPECT_EQ(std::memcmp(kept->quantTables[0], &luma, sizeof(luma)), 0);
  }
}

// The sequential pre-scan's row steps refuse what they cannot run: a null
// state, an unknown mode, the DC recorder without its flag; the thread
// bodies do nothing without a state (or, scan_jpeg, without DC records).
TEST(Region, PrescanStepsRefuseBadCalls) {
  int32_t rows = 0;
  EXPECT_EQ(TELVJ_ProcessDataScan(nullptr, &rows, 0, 0), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_RegionDecodeSingleiMcuScan(nullptr, nullptr, 0, 0), TELVJ_FAIL);
  MapDecoder m(pt::cjpeg(pt::synthetic(300, 100, 3, 4), "-quality 90"), 7);
  ASSERT_EQ(ZAVROTELV_ScanHuffmanInfo(m.d), 1);
  TELVJ_DecoderInfo* s = m.d->jpegState;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(TELVJ_RegionDecodeSingleiMcuScan(s, nullptr, 0, 2), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_RegionDecodeSingleiMcuScan(s, nullptr, 0, 1), TELVJ_FAIL);
  EXPECT_EQ(TELVJ_ProcessDataScan(s, nullptr, 0, 0), TELVJ_FAIL);
  // The map is finished: the scan's rows are all counted.
  EXPECT_EQ(TELVJ_RegionDecodeSingleiMcuScan(s, nullptr, 0, 0), TELVJ_AREA_DONE);
  EXPECT_EQ(scan_jpeg(nullptr), 0);
  EXPECT_EQ(scan_jpeg_mid_point(nullptr), 0);
  TELVJ_ScanJpegArg arg = {s, 1, 0};
  s->syncPending = 1;
  EXPECT_EQ(scan_jpeg(&arg), 0);
  EXPECT_EQ(s->syncPending, 1);  // no DC record tables: nothing ran
  // Regions still decode from the map.
  const Whole whole = [&] {
    Whole w;
    w.w = 300, w.h = 100;
    w.out = pt::window_decode(m.jpg, 7, 300, 100, 0, 0, nullptr).out;
    return w;
  }();
  const Rect r{40, 30, 50, 20};
  EXPECT_EQ(Diff(DecodeRegionCall(m.d, kSingle, 7, whole, r, 1).out,
                 pt::window_crop(whole.out, 7, 300, 100, {r.x, r.y, r.w, r.h})),
            "");
}

// The map is built once: a second scan request does nothing.
TEST(Region, MapIsBuiltOnce) {
  MapDecoder m(pt::cjpeg(pt::synthetic(300, 100, 3, 4), "-quality 90"), 7);
  EXPECT_EQ(ZAVROTELV_ScanHuffmanInfo(m.d), 1);
  EXPECT_EQ(ZAVROTELV_ScanHuffmanInfo(m.d), 0);
  EXPECT_EQ(TELVJ_GetMcuHeight(m.d), 16);
  EXPECT_EQ(ZAVROTELV_ScanHuffmanInfo(nullptr), 0);
  // Without the option there is no map to build.
  Bytes jpg = pt::cjpeg(pt::synthetic(64, 64, 3, 4), "-quality 90");
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()), 7, 0);
  EXPECT_EQ(ZAVROTELV_ScanHuffmanInfo(d), 0);
  EXPECT_EQ(TELVJ_GetMcuHeight(d), -1);
  ZAVROTELV_DestroyDecInfo(d);
}

// Rectangles outside the image, null buffers and formats a region cannot
// be written in fail with a reason and leave the buffer alone.
TEST(Region, BadRequestsAreRefused) {
  MapDecoder m(pt::cjpeg(pt::synthetic(200, 100, 3, 5), "-quality 90"), 7);
  struct Case {
    int x, y, w, h;
  };
  const Case bad[] = {{-1, 0, 10, 10}, {0, -2, 10, 10}, {195, 0, 10, 10}, {0, 95, 10, 10},
                      {0, 0, 0, 10},   {0, 0, 10, 0},   {2147483600, 0, 100, 10}};
  Bytes buf(4 * 200 * 100, 0x11);
  for (const Case& c : bad) {
    EXPECT_EQ(ZAVROTELV_DecodeRegion(m.d, buf.data(), 200, 100, c.x, c.y, c.w, c.h, 1), 0);
    EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_INVALID_ARG);
    EXPECT_EQ(ZAVROTELV_P2DecodeRegion(m.d, buf.data(), 200, 100, c.x, c.y, c.w, c.h, 1), 0);
    EXPECT_EQ(ZAVROTELV_PDecodeRegion(m.d, buf.data(), 200, 100, c.x, c.y, c.w, c.h, 1), 0);
  }
  EXPECT_EQ(ZAVROTELV_DecodeRegion(m.d, nullptr, 200, 100, 0, 0, 10, 10, 1), 0);
  EXPECT_EQ(ZAVROTELV_DecodeRegion(nullptr, buf.data(), 200, 100, 0, 0, 10, 10, 1), 0);
  for (uint8_t b : buf) ASSERT_EQ(b, 0x11);
  for (int32_t f : {0, 6, 9, 16, 22}) {
    MapDecoder n(pt::cjpeg(pt::synthetic(200, 100, 3, 5), "-quality 90"), f);
    EXPECT_EQ(ZAVROTELV_DecodeRegion(n.d, buf.data(), 200, 100, 0, 0, 10, 10, 1), 0) << f;
    EXPECT_EQ(gZAVROTELV_Error, TELV_ERR_UNSUPPORTED_IMAGE);
  }
}

// A map that could not be built (a truncated file) leaves later decodes of the decoder info as ordinary decodes.
TEST(Region, NoMapMeansOrdinaryDecodes) {
  for (const char* args : {"-quality 90", "-quality 90 -progressive"}) {
    SCOPED_TRACE(args);
    // A truncated file: the pre-scan fails, the decode runs without a map.
    Bytes jpg = pt::cjpeg(pt::synthetic(300, 120, 3, 6), args);
    Bytes cut(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() * 3 / 4));
    for (const Bytes* file : {&jpg, &cut}) {
      const pt::WindowDecode plain = pt::window_decode(*file, 7, 300, 120, 0, 0, nullptr);
      const pt::WindowDecode mapped = pt::window_decode(*file, 7, 300, 120, TELV_OPT_REGION_MAP, 0, nullptr);
      EXPECT_EQ(mapped.ok, plain.ok);
      EXPECT_EQ(mapped.out, plain.out);
    }
    // The same decoder info decodes again after its first decode built (or
    // failed to build) the map: at full size and scaled.
    for (const Bytes* file : {&jpg, &cut}) {
      MapDecoder m(*file, 7);
      for (int pass = 0; pass < 2; ++pass) {
        for (int s : {1, 2, 8}) {
          const int w = (300 + s - 1) / s, h = (120 + s - 1) / s;
          const pt::WindowDecode plain = pt::window_decode(*file, 7, w, h, 0, 0, nullptr);
          Bytes out(static_cast<size_t>(w) * h * 4, 0);
          EXPECT_EQ(ZAVROTELV_DecodeJPEG(m.d, out.data(), w, h), plain.ok) << pass << " " << s;
          if (plain.ok) {
            EXPECT_EQ(out, plain.out) << pass << " " << s;
          }
        }
      }
      // The whole file keeps a map; the cut one none.
      EXPECT_EQ(m.d->regionMap && m.d->regionMap->built == 1, file == &jpg);
    }
  }
}

}  // namespace

namespace {

// A region reads only the data of its own rows and columns: with the bytes
// of the top rows of every scan destroyed after the map was built, a region
// lower down still equals the rectangle of the intact file's whole decode.
TEST(Region, ReadsOnlyItsOwnData) {
  for (const Source& src : kSources) {
    SCOPED_TRACE(src.name);
    const Bytes jpg = pt::cjpeg(pt::synthetic(kW, kH, src.c, 7), src.args);
    const Whole whole = DecodeWhole(jpg, 7, 1);
    MapDecoder m(jpg, 7);
    ASSERT_EQ(ZAVROTELV_ScanHuffmanInfo(m.d), 1);
    // The decoder info reads the caller's bytes: spoil the first quarter of
    // every scan's entropy-coded data (the top rows of a 180-row image).
    int scans = 0;
    for (size_t i = 0; i + 4 < m.jpg.size(); ++i) {
      if (m.jpg[i] != 0xFF || m.jpg[i + 1] != 0xDA) continue;
      const size_t start = i + 2 + (static_cast<size_t>(m.jpg[i + 2]) << 8 | m.jpg[i + 3]);
      size_t end = start;
      while (end + 1 < m.jpg.size() && !(m.jpg[end] == 0xFF && m.jpg[end + 1] != 0 &&
                                         (m.jpg[end + 1] < 0xD0 || m.jpg[end + 1] > 0xD7)))
        ++end;
      for (size_t k = start; k < start + (end - start) / 4; ++k) m.jpg[k] = 0x00;
      i = end - 1;
      ++scans;
    }
    ASSERT_GT(scans, 0);
    // The spoilt file no longer decodes to the same image.
    const pt::WindowDecode spoilt = pt::window_decode(m.jpg, 7, kW, kH, 0, 0, nullptr);
    EXPECT_NE(spoilt.out, whole.out);
    for (int sample : {1, 2}) {
      const Whole scaled = sample == 1 ? whole : DecodeWhole(jpg, 7, sample);
      const Rect r{300 / sample, 120 / sample, 200 / sample, 50 / sample};
      const Bytes want = pt::window_crop(scaled.out, 7, scaled.w, scaled.h, {r.x, r.y, r.w, r.h});
      for (Call call : {kSingle, kP2, kInstance}) {
        const pt::WindowDecode got = DecodeRegionCall(m.d, call, 7, scaled, r, sample);
        ASSERT_EQ(got.ok, 1) << call << " sample " << sample;
        EXPECT_EQ(Diff(got.out, want), "") << call << " sample " << sample;
      }
    }
  }
}

}  // namespace
