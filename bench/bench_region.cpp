// Region decoding: 256 x 256 tiles of a 12-megapixel photograph mosaic
// (4000 x 3000, cjpeg-like quality 90 4:2:0 from TurboJPEG, sequential and
// progressive) into RGBA8888.
// Ours: ZAVROTELV_DecodeRegion from a region map built once; against
// TurboJPEG's tjDecompress2 of the whole image (what a viewer without
// regions pays per tile) and libjpeg-turbo's jpeg_crop_scanline +
// jpeg_skip_scanlines for the same tile. Ratios per tile: peer time / ours.
#include <stdio.h>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "pelm_decinfo.h"
#include "pelm_parser.h"
#include "pelm_region.h"

namespace {

constexpr int kW = 4000, kH = 3000, kTile = 256, kRuns = 5;

template <typename F>
double Best(F f) {
  double best = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, bench::seconds_since(t0));
  }
  return best;
}

// The tile through libjpeg-turbo: crop to the tile's columns (widened to
// the iMCU boundary as the library requires), skip the rows above, read the
// tile's rows, copy out the tile.
bool CropDecode(const std::vector<uint8_t>& jpg, int x, int y, std::vector<uint8_t>* tile) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpg.data(), static_cast<unsigned long>(jpg.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  JDIMENSION xoff = static_cast<JDIMENSION>(x), width = kTile;
  jpeg_crop_scanline(&cinfo, &xoff, &width);
  jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(y));
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  for (int r = 0; r < kTile; ++r) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    std::memcpy(tile->data() + static_cast<size_t>(r) * kTile * 4, row.data() + (x - xoff) * 4, kTile * 4);
  }
  jpeg_skip_scanlines(&cinfo, cinfo.output_height - cinfo.output_scanline);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// One file (sequential, or progressive with TurboJPEG's default scans).
int RunFile(const std::vector<uint8_t>& rgb, bool progressive) {
  tjhandle enc = tjInitCompress();
  unsigned char* jbuf = nullptr;
  unsigned long jsize = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  if (tjCompress2(enc, rgb.data(), kW, 0, kH, TJPF_RGB, &jbuf, &jsize, TJSAMP_420, 90, flags) != 0) return 1;
  std::vector<uint8_t> jpg(jbuf, jbuf + jsize);
  tjFree(jbuf);
  tjDestroy(enc);

  // The whole image through TurboJPEG: the cost of any tile without regions.
  tjhandle dec = tjInitDecompress();
  std::vector<uint8_t> whole(static_cast<size_t>(kW) * kH * 4);
  const double tWhole = Best([&] {
    tjDecompress2(dec, jpg.data(), static_cast<unsigned long>(jpg.size()), whole.data(), kW, 0, kH, TJPF_RGBA, 0);
  });
  tjDestroy(dec);

  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                            TELV_COLOR_RGBA8888, TELV_OPT_REGION_MAP);
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  ZAVROTELV_Parser(d, &info);
  const auto m0 = std::chrono::steady_clock::now();
  if (ZAVROTELV_ScanHuffmanInfo(d) != 1) {
    std::fprintf(stderr, "no region map\n");
    return 1;
  }
  const double tMap = bench::seconds_since(m0);
  std::printf("\n12-MP 4:2:0 q90%s, %zu bytes: map %.1f ms, TurboJPEG whole image %.1f ms\n",
              progressive ? " progressive" : "", jpg.size(), tMap * 1e3, tWhole * 1e3);
  std::printf("%-12s %9s %9s %9s %12s %12s %s\n", "tile", "ours ms", "crop ms", "whole ms", "whole/ours",
              "crop/ours", "vs TurboJPEG");

  std::vector<uint8_t> ours(static_cast<size_t>(kTile) * kTile * 4), peer(ours.size());
  const int xs[] = {0, 1872, kW - kTile};
  const int ys[] = {0, 1392, kH - kTile};
  double sumOurs = 0, sumCrop = 0;
  int tiles = 0;
  for (int y : ys)
    for (int x : xs) {
      const double tOurs = Best([&] {
        ZAVROTELV_DecodeRegion(d, ours.data(), kW, kH, x, y, kTile, kTile, 1);
      });
      const double tCrop = Best([&] { CropDecode(jpg, x, y, &peer); });
      // Largest difference from TurboJPEG's pixels (its chroma upsampling
      // interpolates; ours repeats samples).
      int worst = 0;
      for (int r = 0; r < kTile; ++r)
        for (int c = 0; c < kTile * 4; ++c)
          worst = std::max(worst, std::abs(int(ours[static_cast<size_t>(r) * kTile * 4 + c]) -
                                           int(whole[(static_cast<size_t>(y + r) * kW + x) * 4 + c])));
      char name[32];
      std::snprintf(name, sizeof(name), "%d,%d", x, y);
      std::printf("%-12s %9.2f %9.2f %9.1f %12.1f %12.2f max %d\n", name, tOurs * 1e3, tCrop * 1e3,
                  tWhole * 1e3, tWhole / tOurs, tCrop / tOurs, worst);
      sumOurs += tOurs;
      sumCrop += tCrop;
      ++tiles;
    }
  std::printf("mean per tile: ours %.2f ms, crop %.2f ms; whole/ours %.1f, crop/ours %.2f\n", sumOurs / tiles * 1e3,
              sumCrop / tiles * 1e3, tWhole / (sumOurs / tiles), sumCrop / sumOurs);
  ZAVROTELV_DestroyJpegInfo(d);
  ZAVROTELV_DestroyDecInfo(d);
  return 0;
}

}  // namespace

int main() {
  std::vector<uint8_t> rgb;
  if (!bench::make_mosaic(kW, kH, 3, &rgb)) return 1;
  if (RunFile(rgb, false) != 0) return 1;
  return RunFile(rgb, true);
}
