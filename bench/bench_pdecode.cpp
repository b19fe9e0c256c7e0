// Threaded decode and strip-parallel encode against single-thread TurboJPEG
// in one run: a 12-megapixel mosaic of Kodak photographs (4000 x 3000),
// encoded by cjpeg -quality 90 4:2:0 with and without restart markers,
// decoded to RGBA by ZAVROTELV_PDecodeJPEG with 1, 2, 4 and 8 threads and
// by tjDecompress2; then the mosaic encoded by ZAVROTELV_PEncodeJpegToBufferN
// with 1 to 8 strips and by tjCompress2. Ratios > 1: we are faster.
// Then the other threaded requests of the same files: coefficient output
// with histograms (the optimiser's road; libjpeg's jpeg_read_coefficients
// when linked), the EXIF-orientation option (orientation 6), DC-only
// decodes and half-size requests of an odd width (3999 / 2 rounded down).
#include <turbojpeg.h>
#include <unistd.h>
#ifdef PELM_HAVE_LIBJPEG
#include <cstdio>
#include <jpeglib.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "pelm_encode_api.h"
#include "pelm_os.h"
#include "pelm_pdecode.h"

namespace {

// The mosaic size goes into the PPM headers, the peer calls and the buffer sizes, so a change here
// reaches all of them. The printed headings and the "3999 / 2" row label spell the numbers out and
// have to be edited by hand.
constexpr int kW = 4000, kH = 3000, kRuns = 5;

// An open failure, an empty file and a short read all give an empty vector, which callers test as
// the one sign of failure.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (n > 0) {
    b.resize(static_cast<size_t>(n));
    if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  }
  std::fclose(f);
  return b;
}

// Goes through files and the shell because cjpeg is a separate program: the pixels are written as
// a PPM into a fresh directory and the JPEG is read back. An empty result means that a step
// failed. rgb must hold kW * kH * 3 bytes, as the header promises that size. args is joined in
// unquoted so that "-restart 1" reaches cjpeg as two words.
std::vector<uint8_t> Cjpeg(const std::vector<uint8_t>& rgb, const char* args) {
  char dir[] = "/tmp/pelm_bench_XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string ppm = std::string(dir) + "/m.ppm", jpg = std::string(dir) + "/m.jpg";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (!f) return {};
  std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
  std::fwrite(rgb.data(), 1, rgb.size(), f);
  std::fclose(f);
  const std::string cmd = std::string("cjpeg -quality 90 -sample 2x2 ") + args + " " + ppm + " > " + jpg;
  std::vector<uint8_t> out;
  if (std::system(cmd.c_str()) == 0) out = ReadAll(jpg);
  std::remove(ppm.c_str());
  std::remove(jpg.c_str());
  // rmdir removes only an empty directory, so both files have to go first.
  rmdir(dir);
  return out;
}

// What a timed decode of ours asks besides the thread count.
struct Ask {
  // The defaults describe a full-size RGBA decode, the same work as TimeTurbo does; each request
  // changes only the fields it needs.
  TELV_ColorFormat fmt = TELV_COLOR_RGBA8888;
  uint32_t options = 0;
  bool dcOnly = false;
  CoefHistogramSet* histograms = nullptr;
  // w and h are the size of the output, not of the file: 3000 x 4000 once the picture is turned,
  // 1999 x 1500 for the half-size request, which also sets minSample to 2.
  int w = kW, h = kH, minSample = 1;
};

// Gives the best of kRuns times in seconds, or -1 as soon as a run fails. Each run creates,
// parses, decodes and destroys from the JPEG bytes, since TimeTurbo also pays for its handle
// within the clock. The caller must size out for the format and the dimensions in ask; nothing
// here checks it.
double TimeOurs(std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, int threads, const Ask& ask = Ask()) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                              ask.fmt, ask.options);
    if (!d) return -1;
    TELV_ImageInfo info;
    ZAVROTELV_Parser(d, &info);
    d->threadCount = threads;
    d->dcOnly = ask.dcOnly ? 1 : 0;
    if (ask.histograms) {
      // The bins are not cleared here between runs or thread counts. That does not matter to this
      // benchmark, which never reads the counts.
      d->histogramMode = 1;
      d->coefHistograms = ask.histograms;
    }
    const int32_t ok = ZAVROTELV_PDecodeJPEG(d, out->data(), ask.w, ask.h, ask.minSample);
    // The histogram set belongs to the caller, so it is detached before d is destroyed.
    d->coefHistograms = nullptr;
    ZAVROTELV_DestroyDecInfo(d);
    // The clock stops after the teardown, and ok is tested only then, so that a failed decode
    // releases d as well.
    const double s = bench::seconds_since(t0);
    if (!ok) return -1;
    if (s < best) best = s;
  }
  return best;
}

// The one-thread peer, with -1 for failure as in TimeOurs. Pitch 0 means tightly packed rows, so
// out needs kW * kH * 4 = 48,000,000 bytes.
double TimeTurbo(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* out) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    tjhandle tj = tjInitDecompress();
    const int rc = tjDecompress2(tj, jpg.data(), static_cast<unsigned long>(jpg.size()), out->data(), kW, 0, kH,
                                 TJPF_RGBA, TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    const double s = bench::seconds_since(t0);
    if (rc != 0) return -1;
    if (s < best) best = s;
  }
  return best;
}

#ifdef PELM_HAVE_LIBJPEG
// libjpeg's coefficient read of the whole file (one thread).
double TimeLibjpegCoefficients(const std::vector<uint8_t>& jpg) {
  // Reading coefficients stops after entropy decoding: no inverse transform and no colour
  // conversion. That makes it a closer match for our coefficient output than a pixel decode.
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg's standard handler ends the process on a fatal error instead of returning here.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpg.data(), static_cast<unsigned long>(jpg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&cinfo);
    // The arrays live in cinfo's own memory and are released by the calls below, so the pointer is
    // tested before them.
    const bool ok = coefs != nullptr;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    const double s = bench::seconds_since(t0);
    if (!ok) return -1;
    if (s < best) best = s;
  }
  return best;
}
#endif

// Histograms as the optimiser gives them: 64 records of 2048 bins each for
// luma and chroma.
struct HistogramSet {
  // The records below point into this vector, and set points at recs within the same object. The
  // vector must therefore not be resized, and a copied HistogramSet would still refer to the
  // original.
  std::vector<uint32_t> bins;
  CoefHistogram recs[2][64];
  CoefHistogramSet set;
  // 2 planes * 64 coefficients * 2 signs * 2048 bins = 524,288 counters, allocated in full before
  // any address is taken.
  HistogramSet() : bins(2 * 64 * 2 * 2048, 0) {
    for (int p = 0; p < 2; ++p)
      for (int k = 0; k < 64; ++k) {
        CoefHistogram& r = recs[p][k];
        r.positiveBins = r.negativeBins = 2048;
        // The positive and negative runs of one coefficient lie side by side. For p = 1, k = 3 the
        // record number is 67, so positive starts at 134 * 2048 = 274,432 and negative at 135 *
        // 2048 = 276,480.
        r.positive = &bins[((p * 64 + k) * 2) * 2048];
        r.negative = &bins[((p * 64 + k) * 2 + 1) * 2048];
      }
    set.luma = recs[0];
    set.chroma = recs[1];
  }
};

// The JPEG with an EXIF APP1 (orientation 6, little-endian TIFF) after SOI.
std::vector<uint8_t> WithOrientation6(const std::vector<uint8_t>& jpg) {
  // The segment length 0x0022 = 34 counts itself and all that follows, but not the two marker
  // bytes, so the array has 36 bytes. Adding or removing bytes means changing the length too.
  const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                          1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  // SOI has to stay the first two bytes of the file, so the input is split there; jpg must hold at
  // least those two.
  std::vector<uint8_t> out(jpg.begin(), jpg.begin() + 2);
  out.insert(out.end(), app1, app1 + sizeof app1);
  out.insert(out.end(), jpg.begin() + 2, jpg.end());
  return out;
}

// Both times are in seconds. With ours = 0.020 and theirs = 0.060 the row shows 20.0 ms, 60.0 ms
// and ratio 3.00. A failed run of ours arrives as -1 and prints ratio 0.00 instead of a negative
// one.
void Row(const char* what, const char* file, int threads, double ours, const char* peer, double theirs) {
  std::printf("  %-22s %-12s threads %d: ours %7.1f ms  %s %7.1f ms  ratio %.2f\n", what, file, threads, ours * 1e3,
              peer, theirs * 1e3, ours > 0 ? theirs / ours : 0.0);
}

// The other threaded requests of one file.
void OtherRequests(std::vector<uint8_t>& jpg, const char* file, const std::vector<uint8_t>& rgb) {
  // One buffer serves all the pixel requests, because turning the picture swaps its sides but
  // keeps the number of pixels.
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4 + 4096);
  // Measured once and reused in the rows below. It is a full, upright decode, so the orientation
  // and DC-only ratios set different amounts of work against each other.
  const double turbo = TimeTurbo(jpg, &out);
  {
    // Coefficient output: MCUs of six blocks of 128 bytes.
    std::vector<uint8_t> coefs(static_cast<size_t>((kW + 15) / 16) * ((kH + 15) / 16) * 6 * 128);
    HistogramSet h;
    Ask ask;
    ask.fmt = TELV_COLOR_DCT;
    ask.histograms = &h.set;
#ifdef PELM_HAVE_LIBJPEG
    const double peer = TimeLibjpegCoefficients(jpg);
    const char* peerName = "libjpeg coefs";
#else
    // Without libjpeg there is no coefficient peer, so the pixel decode stands in and the row
    // names it as such.
    const double peer = turbo;
    const char* peerName = "turbo pixels";
#endif
    for (int threads : {1, 2, 4, 8})
      Row("coefficients+hist", file, threads, TimeOurs(jpg, &coefs, threads, ask), peerName, peer);
  }
  {
    std::vector<uint8_t> turned = WithOrientation6(jpg);
    Ask ask;
    ask.options = TELV_OPT_EXIF_ORIENT;
    // Orientation 6 is a quarter turn, so the output is kH wide and kW high.
    ask.w = kH;
    ask.h = kW;
    for (int threads : {1, 2, 4, 8})
      Row("EXIF orientation 6", file, threads, TimeOurs(turned, &out, threads, ask), "turbo", turbo);
  }
  {
    Ask ask;
    ask.dcOnly = true;
    for (int threads : {1, 2, 4, 8}) Row("DC-only", file, threads, TimeOurs(jpg, &out, threads, ask), "turbo", turbo);
  }
  (void)rgb;
}

// Half-size requests of a 3999-wide file rounded down (the Zjpg calls).
void OddWidth(const std::vector<uint8_t>& rgb) {
  // Drops the last column. Packed rows shrink from 12,000 to 11,997 bytes, so the pixels have to
  // be moved row by row.
  std::vector<uint8_t> odd(static_cast<size_t>(kW - 1) * kH * 3);
  for (int y = 0; y < kH; ++y)
    std::memcpy(&odd[static_cast<size_t>(y) * (kW - 1) * 3], &rgb[static_cast<size_t>(y) * kW * 3],
                static_cast<size_t>(kW - 1) * 3);
  char dir[] = "/tmp/pelm_bench_XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string ppm = std::string(dir) + "/o.ppm", jpgPath = std::string(dir) + "/o.jpg";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", kW - 1, kH);
  std::fwrite(odd.data(), 1, odd.size(), f);
  std::fclose(f);
  std::vector<uint8_t> jpg;
  if (std::system(("cjpeg -quality 90 -sample 2x2 " + ppm + " > " + jpgPath).c_str()) == 0) jpg = ReadAll(jpgPath);
  std::remove(ppm.c_str());
  std::remove(jpgPath.c_str());
  rmdir(dir);
  if (jpg.empty()) return;
  // Ours rounds the width down as asked; the peer's half size rounds up.
  const int w = (kW - 1) / 2, h = kH / 2;
  // Sized for the larger of the two results: TJSCALED turns 3999 into 2000 columns, while ours
  // asks for 1999.
  std::vector<uint8_t> out(static_cast<size_t>(w + 1) * (h + 1) * 4 + 4096);
  double turbo = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    tjhandle tj = tjInitDecompress();
    tjscalingfactor half = {1, 2};
    const int rc = tjDecompress2(tj, jpg.data(), static_cast<unsigned long>(jpg.size()), out.data(),
                                 TJSCALED(kW - 1, half), 0, TJSCALED(kH, half), TJPF_RGBA, TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    const double s = bench::seconds_since(t0);
    if (rc == 0 && s < turbo) turbo = s;
  }
  Ask ask;
  ask.w = w;
  ask.h = h;
  ask.minSample = 2;
  for (int threads : {1, 2, 4, 8})
    Row("3999 / 2 rounded down", "no restarts", threads, TimeOurs(jpg, &out, threads, ask), "turbo 1/2", turbo);
}

// Encodes with n strips and gives the best time, or -1 on failure; bytes receives the size of the
// last good run. Only the encode call is timed, not the buffer's allocation and release.
double TimeStrips(std::vector<uint8_t>& rgb, int n, size_t* bytes) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    RawInfo raw;
    std::memset(&raw, 0, sizeof(raw));
    raw.width = kW;
    raw.height = kH;
    raw.pixels = rgb.data();
    raw.colorFormat = TELV_COLOR_RGB888;
    // Both the buffer and its size are passed by address. After the call, size is read as the
    // length of the JPEG and buf, whatever it then points to, is what gets freed.
    int32_t size = 1 << 20;
    uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(static_cast<size_t>(size)));
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t ok = ZAVROTELV_PEncodeJpegToBufferN(&raw, &buf, &size, 90, n);
    const double s = bench::seconds_since(t0);
    ZAVROTELV_OsFree(buf);
    if (!ok) return -1;
    *bytes = static_cast<size_t>(size);
    if (s < best) best = s;
  }
  return best;
}

// Counterpart of TimeStrips: here too only the compression is inside the clock, with the handle
// made before it and released after it.
double TimeTurboEncode(const std::vector<uint8_t>& rgb, size_t* bytes) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    tjhandle tj = tjInitCompress();
    // A null buffer with size 0 makes TurboJPEG allocate the output itself, so it has to be
    // released with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = tjCompress2(tj, rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, TJSAMP_420, 90, TJFLAG_ACCURATEDCT);
    const double s = bench::seconds_since(t0);
    tjFree(out);
    tjDestroy(tj);
    if (rc != 0) return -1;
    *bytes = size;
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  std::vector<uint8_t> rgb;
  if (!bench::make_mosaic(kW, kH, 3, &rgb)) return 1;
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
  std::printf("decode 4000x3000 4:2:0 q90 to RGBA, best of %d (turbo: tjDecompress2, one thread)\n", kRuns);
  // "-restart 1" puts a marker after every MCU row, "-restart 7B" after every 7 MCUs. As a row has
  // 250 MCUs and 7 does not divide 250, the second kind has intervals that run across row ends.
  for (const char* args : {"", "-restart 1", "-restart 7B"}) {
    std::vector<uint8_t> jpg = Cjpeg(rgb, args);
    if (jpg.empty()) {
      std::fprintf(stderr, "cjpeg failed\n");
      return 1;
    }
    // The peer has no thread setting, so one time per file serves all four thread counts.
    const double turbo = TimeTurbo(jpg, &out);
    for (int threads : {1, 2, 4, 8}) {
      const double ours = TimeOurs(jpg, &out, threads);
      std::printf("  %-12s threads %d: ours %7.1f ms  turbo %7.1f ms  ratio %.2f\n",
                  args[0] ? args : "no restarts", threads, ours * 1e3, turbo * 1e3, ours > 0 ? turbo / ours : 0.0);
    }
  }
  std::printf("other threaded requests, best of %d (peers one thread)\n", kRuns);
  // A failed cjpeg only skips its file here, whereas the first loop ends the program.
  for (const char* args : {"", "-restart 1"}) {
    std::vector<uint8_t> jpg = Cjpeg(rgb, args);
    if (!jpg.empty()) OtherRequests(jpg, args[0] ? args : "no restarts", rgb);
  }
  OddWidth(rgb);
  std::printf("encode 4000x3000 RGB q90 4:2:0, best of %d (turbo: tjCompress2, one thread)\n", kRuns);
  size_t tb = 0;
  const double turbo = TimeTurboEncode(rgb, &tb);
  // Every strip count is compared with the same single peer time, and the byte counts show what
  // the split costs in size.
  for (int n = 1; n <= 8; ++n) {
    size_t ob = 0;
    const double ours = TimeStrips(rgb, n, &ob);
    std::printf("  strips %d: ours %7.1f ms (%zu bytes)  turbo %7.1f ms (%zu bytes)  ratio %.2f\n", n, ours * 1e3, ob,
                turbo * 1e3, tb, ours > 0 ? turbo / ours : 0.0);
  }
  return 0;
}
