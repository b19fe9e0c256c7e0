// jpegenc/quant.cpp — quality scaling, quantisation tables with their
// reciprocal divisors, and the forward DCT of sample blocks.
#include <string.h>

#include "jpegenc/jpegenc.h"

// The standard luminance quantisation table (T.81 Table K.1), natural order.
const uint8_t kEncStdLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The standard chrominance quantisation table (T.81 Table K.2), natural order.
const uint8_t kEncStdChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Gives the 1-based position of the highest set bit by shifting left until bit 15 is set: 128
// gives 8, 1 gives 1, and 0 gives 0.
int32_t flss(uint16_t v) {
  int32_t bit = 16;
  if (!v) return 0;
  while (!(v & 0x8000u)) {
    v = static_cast<uint16_t>(v << 1);
    bit--;
  }
  return bit;
}

namespace {

// The four divisor values of d: reciprocal, correction, scale, shift.
int32_t reciprocal_values(uint16_t d, uint16_t* recip, uint16_t* corr, uint16_t* scale, uint16_t* shift) {
  // d must not be zero, since it divides below. This choice of r makes the quotient fill 16 bits:
  // d = 24 gives r = 20 and 1048576 / 24 = 43690, remainder 16.
  uint32_t r = static_cast<uint32_t>(flss(d)) + 15;
  uint32_t fq = (1u << r) / d;
  const uint32_t fr = (1u << r) % d;
  uint32_t c = d >> 1;
  // A power of two yields exactly 65536, one too many for 16 bits, so quotient and exponent both
  // drop by one bit: d = 128 ends with 32768 and r = 22.
  if (fr == 0) {
    fq >>= 1;
    r--;
  } else if (fr <= c) {
    // The quotient stays rounded down and the larger correction makes up for it: 56 leaves
    // remainder 8, so 37449 is kept and the correction becomes 29 instead of 28.
    c++;
  } else {
    fq++;
  }
  *recip = static_cast<uint16_t>(fq);
  *corr = static_cast<uint16_t>(c);
  *scale = static_cast<uint16_t>(r <= 16 ? 0 : (1u << (32 - r)));
  *shift = static_cast<uint16_t>(r - 16);
  // Zero is returned just for divisors 1 and 2, whose r ends at 16 or below.
  return r > 16 ? 1 : 0;
}

}  // namespace

// The four values land 64 entries apart, so out + 192 must still lie inside the table.
int32_t compute_reciprocal(uint16_t divisor, uint16_t* out) {
  return reciprocal_values(divisor, &out[0], &out[64], &out[128], &out[192]);
}

void compute_reciprocal_one(uint16_t divisor, uint16_t* out) {
  reciprocal_values(divisor, &out[0], &out[1], &out[2], &out[3]);
}

int32_t __zel_jpeg_enc_set_quant_table(JpegEncInfo* ctx, const uint8_t* table, int32_t slot) {
  const int32_t q = ctx->quality;
  // Quality must be non-zero here. Quality 75 gives scale 50, turning a table entry of 16 into
  // (800 + 50) / 100 = 8.
  const int32_t scale = q < 50 ? 5000 / q : 200 - 2 * q;
  uint32_t* values = static_cast<uint32_t*>(__zel_enc_fake_malloc(ctx, 64 * sizeof(uint32_t)));
  uint8_t* dqt = static_cast<uint8_t*>(__zel_enc_fake_malloc(ctx, 65));
  uint16_t* div = static_cast<uint16_t*>(__zel_enc_fake_malloc(ctx, 4 * 64 * sizeof(uint16_t)));
  if (!values || !dqt || !div) {
    zel_SetError(3);
    return 0;
  }
  ctx->quantValues[slot] = values;
  ctx->quantTables[slot] = dqt;
  ctx->divisors[slot] = div;
  dqt[64] = 0;
  for (int i = 0; i < 64; i++) {
    int32_t v;
    if (ctx->pelmConfig) {
      v = table[i] ? table[i] : 1;
    } else {
      v = (scale * table[i] + 50) / 100;
      if (v <= 0) v = 1;
      else if (v >= 32768) v = 255;
      else if (v > 255) v = 255;
    }
    values[i] = static_cast<uint32_t>(v);
    dqt[i] = static_cast<uint8_t>(v);
    // With v held to 1..255 the divisor lies in 8..2040, so it is never zero and fits 16 bits.
    compute_reciprocal(static_cast<uint16_t>((v * 8) & 0xFFFF), div + i);
  }
  return 1;
}

int32_t __zel_jpeg_enc_set_quality(JpegEncInfo* ctx) {
  if (ctx->quality == 0) ctx->quality = 1;
  // The unsigned comparison also sends negative qualities to 100.
  if (static_cast<uint32_t>(ctx->quality) > 100u) ctx->quality = 100;
  if (!ctx->hasCustomParams) {
    return __zel_jpeg_enc_set_quant_table(ctx, kEncStdLumaQuant, 0) &&
           __zel_jpeg_enc_set_quant_table(ctx, kEncStdChromaQuant, 1);
  }
  const EncCustomParams* p = ctx->customParams;
  // Tables past the fourth are ignored; the rest are still scaled by quality unless pelmConfig is
  // set.
  for (uint32_t t = 0; t < p->numQuantTables && t < 4; t++)
    if (!__zel_jpeg_enc_set_quant_table(ctx, p->quantTables[t], static_cast<int32_t>(t))) return 0;
  return 1;
}

void __zel_jpeg_enc_do_forward_dct(const uint32_t* /*quantValues*/, const uint16_t* divisors,
                                   uint8_t* const* sampleRows, int16_t* outBlocks, EncDctParams* params) {
  const FdctKernels* k = params->kernels;
  for (uint32_t b = 0; b < params->numBlocks; b++) {
    k->block(sampleRows + params->firstRow, params->column, divisors, outBlocks + 64 * b);
    // The column stays advanced after the call: three blocks from column 16 leave it at 40, where
    // the next call continues.
    params->column += 8;
  }
}

void __zel_jpeg_enc_do_forward_dct_noquant(const uint32_t* /*quantValues*/, const uint16_t* /*divisors*/,
                                           uint8_t* const* sampleRows, int16_t* outBlocks, EncDctParams* params) {
  const FdctKernels* k = params->kernels;
  for (uint32_t b = 0; b < params->numBlocks; b++) {
    k->load(sampleRows + params->firstRow, params->column, params->work);
    // The transform overwrites the shared work block, so the coefficients are copied out,
    // undivided, before the next load.
    k->fdct(params->work);
    memcpy(outBlocks + 64 * b, params->work, 64 * sizeof(int16_t));
    params->column += 8;
  }
}
