// pelm/driver/option.cpp — the option record's defaults and presets, the level
// mapper, the quality scale and the version text.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "pelm_optimizer.h"

// Callers allocate and fill the record themselves: its layout must not move.
static_assert(offsetof(PelmOption, tableIndex) == 48, "option record layout");
static_assert(offsetof(PelmOption, targetSize) == 116, "option record layout");
static_assert(offsetof(PelmOption, targetBpp) == 120, "option record layout");
static_assert(offsetof(PelmOption, lumaTable) == 144, "option record layout");
static_assert(offsetof(PelmOption, threads) == 656, "option record layout");
static_assert(offsetof(PelmOption, fastUnits) == 708, "option record layout");
static_assert(sizeof(PelmOption) == 712, "option record layout");
static_assert(sizeof(PelmResult) == 44, "result record layout");

namespace {

// Level factors by table type for the four level codes 0xFF00..0xFF03.
// The 0xFF01 column is each type's reference factor (the heuristic divides
// by it, so the default level keeps its quality).
constexpr float kLevelFactors[4][4] = {
    {1.0f, 0.78f, 0.65f, 0.4f},     // types 0 and 1
    {0.85f, 0.675f, 0.5f, 0.25f},   // type 2, and 5 or more
    {0.78f, 0.78f, 0.78f, 0.78f},   // type 3
    {1.15f, 0.95f, 0.75f, 0.55f}};  // type 4

int LevelRow(uint32_t tableType) {
  switch (tableType) {
    case 0:
    case 1: return 0;
    case 3: return 2;
    case 4: return 3;
    default: return 1;
  }
}

struct VersionText {
  char text[32];
};

VersionText MakeVersionText() {
  VersionText v;
  snprintf(v.text, sizeof(v.text), "%d.%d.%d.%d", 1, 5, 0, 18768);
  return v;
}

}  // namespace

void initPelmOption(PelmOption* opt, uint32_t mode) {
  if (!opt) return;
  memset(opt, 0, sizeof(*opt));
  opt->level = PELM_LEVEL_DEFAULT;
  opt->mode = mode;
  opt->useCoefficients = 1;
  opt->resizeMethod = 1;
  opt->scaledDecode = 1;
  opt->parallelDecode = 1;
  opt->stripEncode = 1;
  opt->sampleBlocks = 1;
  opt->useNeonActivity = 1;
  opt->keepAppSegments = 1;
  opt->tableType = 2;
  switch (mode) {
    case PELM_PRESET_RDO: opt->useRdo = 1; break;
    case PELM_PRESET_RDO_HUFF:
      opt->useRdo = 1;
      opt->optimizeHuffman = 1;
      break;
    case PELM_PRESET_RDO_AC:
      opt->useRdo = 1;
      opt->optimizeHuffman = 1;
      opt->reduceAc = 1;
      opt->forceReduceAc = 1;
      break;
    default: break;
  }
}

void setFastMode(PelmOption* opt, int32_t a, int32_t b) {
  if (!opt) return;
  opt->fastColumnStep = a / 512;
  opt->fastRowStep = b / 512;
  opt->threads = 8;
  opt->fastMode = 1;
  opt->fastSample = 1;
  opt->fastUnits = 1;
  opt->fastMaxBpp = 10;
  opt->fastUnitsPerBpp = 500;
}

float pelmCompressLevelMapper(const PelmOption* opt) {
  if (!opt) return 0.675f;
  if (opt->levelFactor > 0.0) return static_cast<float>(opt->levelFactor);
  const int32_t level = opt->level;
  if (level >= PELM_LEVEL_FINEST && level <= PELM_LEVEL_COARSEST)
    return kLevelFactors[LevelRow(opt->tableType)][level - PELM_LEVEL_FINEST];
  return static_cast<float>(level);
}

float quality_scaling(float q) {
  if (!(q > 0.0f)) q = 1.0f;  // NaN too
  if (q > 100.0f) return 0.0f;
  if (q < 50.0f) return 5000.0f / q;
  return 200.0f - 2.0f * q;
}

const char* getPelmJPEGVersion(void) {
  // Built once (thread-safe static initialisation), shared by all callers.
  static const VersionText version = MakeVersionText();
  return version.text;
}

const char* zvGetPelmJPEGVersion(void) { return getPelmJPEGVersion(); }
