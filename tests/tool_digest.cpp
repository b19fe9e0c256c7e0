// Prints a digest line per decode (and per re-encode) of each JPEG given, in
// several formats and scales. scripts/test runs it on the host and on the
// ARMv7 build under qemu-arm and compares: the NEON kernels must give the
// host's bytes for whole images, not only for the rows the kernel tests feed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pelm_decinfo.h"
#include "pelm_jpegdec.h"
#include "pelm_jpegenc.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_stream.h"

static uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

static bool read_all(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return !out->empty();
}

int main(int argc, char** argv) {
  int status = 0;
  const int formats[] = {TELV_COLOR_RGBA8888, TELV_COLOR_RGB888, TELV_COLOR_I420, TELV_COLOR_NV21};
  for (int a = 1; a < argc; a++) {
    std::vector<uint8_t> jpg;
    if (!read_all(argv[a], &jpg)) {
      std::printf("%s: cannot read\n", argv[a]);
      status = 1;
      continue;
    }
    const char* name = argv[a];
    for (const char* p = argv[a]; *p; p++)
      if (*p == '/') name = p + 1;
    for (int fmt : formats) {
      for (int scale = 1; scale <= 8; scale *= 2) {
        TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, jpg.data(), static_cast<int32_t>(jpg.size()),
                                                  static_cast<TELV_ColorFormat>(fmt), 0);
        TELV_ImageInfo info;
        if (!d || ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG) {
          std::printf("%s: not parsed (error %d)\n", name, gZAVROTELV_Error);
          status = 1;
          if (d) ZAVROTELV_DestroyDecInfo(d);
          break;
        }
        const int w = (info.width + scale - 1) / scale, h = (info.height + scale - 1) / scale;
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4 + 64, 0);
        const int ok = ZAVROTELV_DecodeJPEG(d, out.data(), w, h);
        ZAVROTELV_DestroyDecInfo(d);
        std::printf("%s format %d scale 1/%d: %dx%d ok %d digest %016llx\n", name, fmt, scale, w, h, ok,
                    static_cast<unsigned long long>(fnv1a(out.data(), out.size())));
        if (fmt == TELV_COLOR_RGB888 && scale == 1 && ok) {
          RawInfo* raw = ZAVROTELV_CreateRawInfo(w, h, TELV_COLOR_RGB888);
          if (!raw) continue;
          raw->pixels = out.data();
          int32_t size = 1024;
          uint8_t* enc = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
          const int eok = enc && zel_enc_jpeg_to_buffer(raw, &enc, &size, 90);
          std::printf("%s encode q90: ok %d bytes %d digest %016llx\n", name, eok, eok ? size : 0,
                      static_cast<unsigned long long>(eok ? fnv1a(enc, static_cast<size_t>(size)) : 0));
          std::free(enc);
          raw->pixels = nullptr;  // the vector owns the pixels
          ZAVROTELV_DestroyRawInfo(raw);
        }
      }
    }
  }
  return status;
}
