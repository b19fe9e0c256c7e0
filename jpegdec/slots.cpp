// Start of decompression and the choice of the decoder state's function
// slots: the converter, the MCU decoders and the iMCU-row decoders are
// chosen once per frame so that the pipeline never branches on scale,
// region map or colour space while it runs.
#include <cstring>

#include "jpegdec/jpegdec.h"
#include "jpegdec/output/output.h"

namespace {

// The converters come from the output stage's choosers, which also refuse
// output formats their writers do not produce (error word 5). Four
// components without an Adobe segment have no colour space and are
// refused too.
TELVJ_ConverterFn ChooseConverter(TELVJ_DecoderInfo* s) {
  if (s->colorSpace == TELVJ_CS_YCBCR) return TELVJ_ChooseYcbcrConverter(s);
  if (s->colorSpace == TELVJ_CS_GRAY || s->colorSpace == TELVJ_CS_RGB) {
    // A window's rows start at the aligned column the window decoders
    // begin at (64 or 32 columns by the frame's largest horizontal factor).
    s->columnMaskIndex = s->maxHSampling == 2 ? TELVJ_COLUMN_MASK_H2 : TELVJ_COLUMN_MASK_H1;
  }
  if (s->colorSpace >= TELVJ_CS_GRAY && s->colorSpace <= TELVJ_CS_YCCK) return TELVJ_ChooseOtherConverter(s);
  gZAVROTELV_Error = TELV_ERR_UNSUPPORTED_IMAGE;
  return nullptr;
}

inline int32_t CeilDiv(int64_t num, int64_t den) {
  return den <= 0 ? 0 : static_cast<int32_t>((num + den - 1) / den);
}

int32_t Fail(TELVJ_DecoderInfo* state) {
  TELVJ_DeleteDecoderInfo(state);
  return TELVJ_FAIL;
}

}  // namespace

int32_t TELVJ_StartDecompression(TELVJ_DecoderInfo* state) {
  if (!state || !state->decInfo || !state->reader || !state->components) return Fail(state);
  TELV_DecInfo* d = state->decInfo;

  // 1. From here on the reader's buffer is the next unread byte.
  TELV_StreamReader* r = state->reader;
  r->buffer += r->readOffset;
  r->readOffset = 0;

  // 2.
  if (!state->outputFuncs) {
    state->outputFuncs =
        static_cast<TELVJ_OutputFuncs*>(TELVJ_AllocZero(state, sizeof(TELVJ_OutputFuncs)));
    if (!state->outputFuncs) return Fail(state);
  }

  // 3. Window defaults of a decode that asked for no window.
  if (!d->partial) {
    int32_t w, h;
    if (state->decodeMode == 0 && !state->oneToOne && d->sampleSize != 0) {
      w = static_cast<int32_t>(static_cast<uint32_t>(state->imageWidth) /
                               static_cast<uint32_t>(state->scaleIndex + 1));
      h = static_cast<int32_t>(static_cast<uint32_t>(state->imageHeight) /
                               static_cast<uint32_t>(state->scaleIndex + 1));
    } else if (state->decodeMode == 0) {
      w = state->requestedWidth;
      h = state->requestedHeight;
    } else {
      w = state->imageWidth;
      h = state->imageHeight;
    }
    // A value left by an earlier decode on the same decoder info may not
    // exceed this decode's own: the fast writers write partialWidth pixels.
    if (d->partialWidth == 0 || d->partialWidth > w) d->partialWidth = w;
    if (d->partialRows == 0 || d->partialRows > h) d->partialRows = h;
  }

  // 4.
  TELVJ_ConverterFn converter = ChooseConverter(state);
  if (!converter) return Fail(state);
  state->outputFuncs->converter = converter;

  // 5.
  if (state->maxHSampling == 0 || state->maxVSampling == 0) return Fail(state);
  state->mcuWidth = static_cast<uint8_t>(state->maxHSampling * 8);
  state->mcuHeight = static_cast<uint8_t>(state->maxVSampling * 8);

  // 6. Component sizes (a region state borrows them from the kept state).
  if (state->regionRole < 2) {
    const int64_t IW = state->imageWidth, IH = state->imageHeight;
    const int32_t idx = state->scaleIndex;
    for (int32_t ci = 0; ci < state->componentCount; ++ci) {
      TELVJ_ComponentInfo* c = &state->components[ci];
      c->widthInBlocks = CeilDiv(IW * c->hSampling, state->mcuWidth);
      c->heightInBlocks = CeilDiv(IH * c->vSampling, state->mcuHeight);
      c->downsampledWidth = static_cast<uint16_t>(CeilDiv(IW * c->hSampling, state->maxHSampling));
      c->downsampledHeight = static_cast<uint16_t>(CeilDiv(IH * c->vSampling, state->maxVSampling));
      const int64_t scaled =
          (static_cast<int64_t>(state->scaleNumerator) * c->downsampledWidth + (int64_t{1} << idx) - 1) >> idx;
      c->scaledCompWidth = static_cast<uint16_t>(scaled);
      c->quantTable = nullptr;
      TELV_FakeFree(c->dctTable);
      c->dctTable = nullptr;
      TELV_FakeFree(c->aanMultipliers);
      c->aanMultipliers = nullptr;
    }
  }

  // 7.
  state->imcuRows = CeilDiv(state->imageHeight, state->mcuHeight);

  // 8.
  if (TELVJ_InitUpsampler(state) != TELVJ_OK) return Fail(state);
  if (TELVJ_InitDecBeforeScan(state) != TELVJ_OK) return Fail(state);
  return TELVJ_OK;
}

int32_t TELVJ_ChooseScanSlots(TELVJ_DecoderInfo* state) {
  if (!state || !state->coefController || !state->decInfo) return TELVJ_FAIL;
  TELVJ_CoefController* cc = state->coefController;
  // A state over a sequential region map (set up again once the state
  // borrows the map's snapshots) gets the region iMCU-row decoders.
  const bool map = state->regionRole != 0 && state->snapshots != nullptr;
  const int32_t s = state->scaleIndex;

  // Full size without a map runs the full-size row controller directly,
  // and scales below 1/8 have drivers that call their decoders themselves.
  if (!state->onePass) {
    static const TELVJ_ImcuRowDecoderFn kPlain[4] = {nullptr, TELVJ_DecodeSingleiMcuResize2to1,
                                                     TELVJ_DecodeSingleiMcuResize4to1,
                                                     TELVJ_DecodeSingleiMcuResize8to1};
    static const TELVJ_ImcuRowDecoderFn kRegion[4] = {
        TELVJ_RegionDecodeSingleiMcu, TELVJ_RegionDecodeSingleiMcuResize2to1, TELVJ_RegionDecodeSingleiMcuResize4to1,
        TELVJ_RegionDecodeSingleiMcuResize8to1};
    if (s >= 0 && s <= 3 && (map ? kRegion[s] : kPlain[s])) cc->rowDecoder = map ? kRegion[s] : kPlain[s];
    cc->partialRowDecoder = TELVJ_PartialDecodeSingleiMcuResizeNto1;
    return TELVJ_OK;
  }
  cc->rowDecoder = map ? TELVJ_RegionDecompressOnepass : TELVJ_DecompressOnepass;
  cc->partialRowDecoder = TELVJ_PartialDecompressOnepass;
  if (s > 3) return TELVJ_OK;
  // The MCU decoders stay the ordinary ones for region states too: the
  // region row decoders restore the map's snapshots around them.
  static const TELVJ_McuDecoderFn kScaled[4] = {TELVJ_DecodeMcu_2to1, TELVJ_DecodeMcu_2to1,
                                                TELVJ_DecodeMcu_4to1, TELVJ_DecodeMcu_8to1};
  state->mcuDecoder = TELVJ_DecodeMcu;
  state->scaledMcuDecoder = kScaled[s];
  return TELVJ_OK;
}
