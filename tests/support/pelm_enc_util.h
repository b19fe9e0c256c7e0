// PelmJPEG encoder test helpers: configurations from quantisation tables,
// encodes through the variant's buffer call.
#pragma once
#include <cstdint>
#include <cstring>

#include "pelm_os.h"
#include "pelm_pelmenc.h"
#include "support/test_util.h"

namespace pt {

inline void pelm_set_tables(PelmEncConfig* cfg, const uint8_t* luma, const uint8_t* chroma) {
  for (int i = 0; i < 64; i++) {
    cfg->lumaTable[i] = luma[i];
    cfg->chromaTable[i] = chroma[i];
  }
}

// The variant's buffer encode; empty on failure (ok, when given, gets the
// call's result).
inline Bytes pelm_encode(RawInfo raw, PelmEncConfig* cfg, int32_t* ok = nullptr) {
  uint8_t* buf = static_cast<uint8_t*>(ZAVROTELV_OsMalloc(64));
  int32_t size = 64;
  const int32_t r = zel_enc_pelm_jpeg_to_buffer(&raw, &buf, &size, 100, cfg);
  if (ok) *ok = r;
  Bytes out;
  if (r == 1 && buf) out.assign(buf, buf + size);
  if (buf) ZAVROTELV_OsFree(buf);
  return out;
}

}  // namespace pt
