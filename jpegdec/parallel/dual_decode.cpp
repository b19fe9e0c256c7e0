// Two-thread decoding: the hand-off of the entropy position from the thread
// that decodes the upper part of a frame to the one that decodes the lower
// part, the skipping iMCU-row decoder of the scheme, the further decode
// loops, and the driver that runs a whole frame on two threads with the
// hand-off. Each thread has its own decoder info, state and stream over
// the same memory; a position is taken over by copying values and
// re-reading the chunk through the taker's own stream.
#include "jpegdec/parallel/dual_decode.h"

#include <cstring>

#include "jpegdec/decode_frame.h"
#include "jpegdec/entropy/entropy_bits.h"
#include "jpegdec/entropy/entropy.h"
#include "jpegdec/jpegdec.h"
#include "jpegdec/parallel/parallel.h"
#include "jpegdec/rowctl/rowctl.h"
#include "pelm_jpegdual.h"
#include "pelm_os.h"
#include "pelm_parser.h"
#include "pelm_pdecode.h"

namespace {

TELV_IoStream* InputOf(const TELVJ_DecoderInfo* s) {
  if (s->reader && s->reader->stream) return s->reader->stream;
  return s->stream;
}

bool EntropyReady(const TELVJ_DecoderInfo* s) { return s->huffDecoder && s->reader && InputOf(s); }

// Mode 1: the position at the start of this iMCU row into the root's block.
void Publish(TELV_DecInfo* root, const TELVJ_DecoderInfo* s) {
  const TELVJ_HuffDecoder* hd = s->huffDecoder;
  root->handOffRow = s->inputImcuRow;
  root->handOffStreamPos = InputOf(s)->position;
  root->handOffBytesLeft = s->reader->bytesLeft;
  root->handOffInsufficient = hd->insufficientData;
  root->handOffBitBuffer = hd->bitBuffer;
  root->handOffBitsLeft = hd->bitsLeft;
  for (int32_t i = 0; i < 4; ++i) root->handOffDc[i] = hd->lastDc[i];
  root->handOffRestartsToGo = hd->restartsToGo;
  root->handOffMarker = s->unreadMarker;
  root->handOffRstNumber = s->markerState ? s->markerState->nextRestartNum : 0;
}

// Mode 2: the published position into this state. The chunk is re-read
// from the first byte the publisher had not yet taken from it, so the next
// byte read is the same for both.
bool Load(const TELV_DecInfo* root, TELVJ_DecoderInfo* s) {
  TELV_IoStream* io = InputOf(s);
  const int32_t pos = root->handOffStreamPos, left = root->handOffBytesLeft;
  if (!s->chunkBuffer || left < 0 || left > TELV_STREAM_CHUNK_SIZE || pos < left || pos > io->size) return false;
  const int32_t from = pos - left;
  if (ZAVROTELV_Seek_IO(io, from, 0) != from || telvj_bits::ReadFully(io, s->chunkBuffer, left) != left) return false;
  TELVJ_HuffDecoder* hd = s->huffDecoder;
  s->reader->buffer = s->chunkBuffer;
  s->reader->bytesLeft = left;
  hd->insufficientData = static_cast<uint8_t>(root->handOffInsufficient);
  hd->bitBuffer = root->handOffBitBuffer;
  hd->bitsLeft = root->handOffBitsLeft;
  for (int32_t i = 0; i < 4; ++i) hd->lastDc[i] = root->handOffDc[i];
  hd->restartsToGo = root->handOffRestartsToGo;
  s->unreadMarker = root->handOffMarker;
  if (s->markerState) s->markerState->nextRestartNum = static_cast<uint8_t>(root->handOffRstNumber & 7);
  return true;
}

int32_t Loop(TELVJ_DecoderInfo* s, TELVJ_RowControllerFn controller, int32_t endRow) {
  if (!s || !s->decInfo || !s->mainController) return TELVJ_FAIL;
  return TELVJ_RunRowLoop(s, controller, endRow);
}

bool Sequential(const TELVJ_DecoderInfo* s) {
  return s && s->markerState && s->markerState->frameKind == TELVJ_FRAME_SEQUENTIAL;
}

// One part of a hand-off decode, run on a thread of its own or inline.
struct Part {
  TELV_DecInfo* child;
  uint8_t* out;
  int32_t width, height;
  int32_t result;
};

void* PartMain(void* p) {
  Part* part = static_cast<Part*>(p);
  part->result = TELVJ_DecodeJPEGKeepError(part->child, part->out, part->width, part->height);
  return nullptr;
}

// What a whole decode reports about its source, from the upper part.
void CopyBack(TELV_DecInfo* d, const TELV_DecInfo* child) {
  std::memcpy(d->quantTable0, child->quantTable0, sizeof(d->quantTable0));
  std::memcpy(d->quantTable1, child->quantTable1, sizeof(d->quantTable1));
  d->srcMcusPerRow = child->srcMcusPerRow;
  d->srcMcuRowWord = child->srcMcuRowWord;
  d->srcBlocksPerMcu = child->srcBlocksPerMcu;
}

// The requests the hand-off decodes: a whole sequential frame at its own
// size from memory, pixels out, nothing turned, cut, kept or re-encoded.
bool HandOffFits(TELV_DecInfo* d, int32_t outW, int32_t outH) {
  if (!d->stream || (d->stream->kind != TELV_STREAM_MEMORY && d->stream->kind != TELV_STREAM_OWNED_MEMORY))
    return false;
  TELV_ImageInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ZAVROTELV_Parser(d, &info) != TELV_IMAGE_JPEG || info.progressive) return false;
  d->maxVSampling = info.maxVSampling > 0 ? info.maxVSampling : 1;
  const uint32_t refused = TELV_OPT_ROTATE_MASK | TELV_OPT_EXIF_ORIENT | TELV_OPT_REGION_MAP;
  return (d->options & refused) == 0 && !TELVJ_AsksThumbnail(d->options) && d->decodeMode <= 1 && !d->partial &&
         !d->reencode && !d->histogramMode &&
         d->outputFormat != TELV_COLOR_DCT && d->outputFormat != TELV_COLOR_NONE && d->imageWidth == outW &&
         d->imageHeight == outH && TELVJ_HandOffSplitRow(d) > 0;
}

}  // namespace

extern "C" {

int32_t TELVJ_LookUpOtherThread(TELVJ_DecoderInfo* state) {
  if (!state || !state->decInfo) return TELVJ_FAIL;
  TELV_DecInfo* d = state->decInfo;
  TELV_DecInfo* root = d->parent;
  if (!root || !root->handOffPartner) return TELVJ_FAIL;
  const int32_t mode = d->handOffMode;
  if ((mode != 1 && mode != 2) || !EntropyReady(state)) return TELVJ_FAIL;
  int32_t result = TELVJ_FAIL;
  ZAVROTELV_OsThreadMutex_Lock(&root->jobMutex);
  if (mode == 1) {
    if (root->handOffPartner->handOffStop != 0) {
      result = TELVJ_HANDOFF_NOTHING;
    } else if (state->inputImcuRow < state->imcuRows / 2 - 1) {
      Publish(root, state);
      result = TELVJ_HANDOFF_PUBLISHED;
    }
  } else {
    const int32_t row = root->handOffRow;
    if (row == 0) result = TELVJ_HANDOFF_NOTHING;
    else if (row > state->inputImcuRow) result = TELVJ_HANDOFF_PASSED;
    else if (row < state->inputImcuRow) result = TELVJ_HANDOFF_ABOVE;
    // A position that cannot be loaded leaves the row to decode on.
    else result = Load(root, state) ? TELVJ_HANDOFF_LOADED : TELVJ_FAIL;
  }
  ZAVROTELV_OsThreadMutex_Unlock(&root->jobMutex);
  return result;
}

int32_t TELVJ_PassOverImcuRow(TELVJ_DecoderInfo* state) { return TELVJ_FinishImcuRow(state); }

void TELVJ_PublishHandOff(TELV_DecInfo* root, const TELVJ_DecoderInfo* state) { Publish(root, state); }

int32_t TELVJ_LoadHandOff(const TELV_DecInfo* root, TELVJ_DecoderInfo* state) {
  return state && EntropyReady(state) && Load(root, state) ? 1 : 0;
}

int32_t TELVJ_SkipSingleiMcu(TELVJ_DecoderInfo* s, uint8_t*** rowList) {
  (void)rowList;
  if (!s || !s->decInfo || !s->coefController || !EntropyReady(s)) return TELVJ_INPUT_OUT;
  const TELV_DecInfo* d = s->decInfo;
  TELVJ_CoefController* cc = s->coefController;
  if (s->rowLimit > 0) {
    const int64_t r = static_cast<int64_t>(s->scaledRow) * s->cropOutputHeight / s->rowLimit;
    if (d->partialRows > 0 && r > static_cast<int64_t>(d->partialFirstRow) + d->partialRows) return TELVJ_AREA_DONE;
  }
  if (s->inputImcuRow >= s->imcuRows) return TELVJ_AREA_DONE;
  if (s->blocksPerMcu <= 0 || s->blocksPerMcu > TELVJ_MAX_MCU_BLOCKS || !cc->mcuBuffer[0]) return TELVJ_INPUT_OUT;
  cc->mcuCtr = 0;
  for (uint32_t y = cc->mcuVertOffset; y < cc->mcuRowsPerImcu; ++y) {
    for (int32_t c = 0; c < s->mcusPerRow; ++c) {
      TELVJ_ZeroBlocks(cc->mcuBuffer[0], s->blocksPerMcu);
      s->mcuColumn = c;
      // A due restart marker is taken as the decoding road takes it, so
      // that the rows after it are read from the same place.
      const bool restartOk = s->restartInterval == 0 || s->huffDecoder->restartsToGo != 0 ||
                             TELVJ_ProcessRestartMarker(s) != 0;
      if (!restartOk || !TELVJ_SkipMcuDual(s, cc->mcuBuffer)) {
        if (s->rowLimit - s->scaledRow < 16) return TELVJ_AREA_DONE;
        cc->mcuCtr = static_cast<uint32_t>(c);
        cc->mcuVertOffset = y;
        return TELVJ_INPUT_OUT;
      }
    }
  }
  return TELVJ_FinishImcuRow(s);
}

int32_t TELVJ_Decode_Dualcore_Nowait(void* unused0, void* unused1, TELVJ_DecoderInfo* state, int32_t endRow,
                                     int32_t resize) {
  (void)unused0;
  (void)unused1;
  if (!Sequential(state)) return 0;
  return Loop(state, resize ? TELVJ_ProcessData_resize : TELVJ_ProcessData, endRow);
}

int32_t TELVJ_Decode_Dualcore_Nto1(void* unused0, void* unused1, TELVJ_DecoderInfo* state, int32_t endRow,
                                   int32_t resize) {
  (void)unused0;
  (void)unused1;
  if (!Sequential(state)) return TELVJ_FAIL;
  return Loop(state, resize ? TELVJ_ProcessData_resize : TELVJ_ProcessDataPartial, endRow);
}

int32_t TELVJ_Decode_Dualcore_8to1(TELV_DecInfo* decInfo, void* unused, TELVJ_DecoderInfo* state, int32_t endRow) {
  (void)unused;
  if (decInfo && decInfo->dualThreads == 0) decInfo->dualThreads = 2;
  if (decInfo && state && decInfo->dcOnly) state->dcOnlyRows = 1;
  if (!Sequential(state)) return 0;
  return Loop(state, TELVJ_ProcessData_resize, endRow);
}

int32_t TELVJ_HandOffSplitRow(const TELV_DecInfo* d) {
  if (!d || d->imageHeight <= 0) return 0;
  const int32_t mcuH = (d->maxVSampling > 0 ? d->maxVSampling : 1) * 8;
  const int32_t imcuRows = (d->imageHeight + mcuH - 1) / mcuH;
  // The upper part publishes up to two rows above the middle iMCU row; the
  // lower part starts at or below it, so every row it passes over lies
  // above what it needs. Parts meet on 16-row boundaries for the writers.
  int32_t split = imcuRows / 2 * mcuH;
  split = (split + 15) / 16 * 16;
  return split > 0 && split < d->imageHeight ? split : 0;
}

int32_t TELVJ_DecodeHandOff(TELV_DecInfo* d, uint8_t* out, int32_t outW, int32_t outH) {
  if (!d || !out || outW <= 0 || outH <= 0 || !HandOffFits(d, outW, outH))
    return ZAVROTELV_DecodeJPEG(d, out, outW, outH);
  gZAVROTELV_Error = TELV_ERR_NONE;
  const int32_t split = TELVJ_HandOffSplitRow(d);
  TELV_DecInfo* upper = TELVJ_CreateTemporaryDecInfo(d, 0, 0, outW, split, 1);
  TELV_DecInfo* lower = upper ? TELVJ_CreateTemporaryDecInfo(d, 0, split, outW, outH - split, 1) : nullptr;
  if (!lower) {
    TELVJ_DestroyPartChild(upper);
    return ZAVROTELV_DecodeJPEG(d, out, outW, outH);
  }
  Part parts[2] = {{upper, out, outW, outH, 0}, {lower, out, outW, outH, 0}};
  for (Part& p : parts) {
    p.child->outputWidth = outW;
    p.child->outputHeight = outH;
    // Each part starts exactly at its first row: the rows above are the
    // other part's, and the lower one takes its position over.
    p.child->restartSkip = 1;
  }
  upper->handOffMode = 1;
  lower->handOffMode = 2;
  lower->handOffStop = 0;
  TELVJ_ClearHandOff(d, lower);
  pthread_t id;
  const int32_t started = ZAVROTELV_OsThreadCreate(PartMain, &parts[1], &id);
  PartMain(&parts[0]);
  // Without a second thread the lower part starts from the last position
  // the upper one published.
  if (started) ZAVROTELV_OsThreadWait(id, 0);
  else PartMain(&parts[1]);
  TELVJ_ClearHandOff(d, nullptr);
  const bool ok = parts[0].result && parts[1].result;
  if (ok) CopyBack(d, upper);
  TELVJ_DestroyPartChild(upper);
  TELVJ_DestroyPartChild(lower);
  if (!ok && gZAVROTELV_Error == TELV_ERR_NONE) gZAVROTELV_Error = TELV_ERR_CORRUPT_DATA;
  return ok ? 1 : 0;
}

}  // extern "C"

void TELVJ_ClearHandOff(TELV_DecInfo* root, TELV_DecInfo* partner) {
  ZAVROTELV_OsThreadMutex_Lock(&root->jobMutex);
  root->handOffPartner = partner;
  root->handOffRowsDone = 0;
  root->handOffScaledRow = 0;
  root->handOffMcuRow = 0;
  root->handOffOutPlane = nullptr;
  root->handOffRow = 0;
  root->handOffStreamPos = 0;
  root->handOffBytesLeft = 0;
  root->handOffInsufficient = 0;
  root->handOffBitBuffer = 0;
  root->handOffBitsLeft = 0;
  for (int32_t i = 0; i < 4; ++i) root->handOffDc[i] = 0;
  root->handOffRestartsToGo = 0;
  root->handOffMarker = 0;
  root->handOffRstNumber = 0;
  ZAVROTELV_OsThreadMutex_Unlock(&root->jobMutex);
}

void TELVJ_DestroyPartChild(TELV_DecInfo* child) {
  if (!child) return;
  TELVJ_UnlinkChild(child);
  ZAVROTELV_DestroyDecInfo(child);
}
