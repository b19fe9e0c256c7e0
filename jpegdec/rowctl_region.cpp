// Region row controllers. Region maps are refused at set-up, so no state
// reaches these; they stand as real slots that fail with the documented
// "not a supported image" code until the region road is built.
#include "jpegdec/jpegdec.h"

extern "C" {

int32_t TELVJ_ProcessDataRegion(TELVJ_DecoderInfo* state, void* work, uint32_t* rows, uint32_t maxRows) {
  (void)state;
  (void)work;
  (void)rows;
  (void)maxRows;
  gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
  return TELVJ_FAIL;
}

int32_t TELVJ_RegionDecodeSingleiMcu_resize(TELVJ_DecoderInfo* state, void* rows, int32_t x) {
  (void)state;
  (void)rows;
  (void)x;
  gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
  return TELVJ_FAIL;
}

}  // extern "C"
