// pelm/tables/complexity.cpp — the table heuristic: how busy an image is, measured
// on its DCT coefficients (on up to 8 threads) or on its luma plane, turned
// into a quality corrected for size and level, and a family table pair.
#include <math.h>
#include <pthread.h>
#include <string.h>

#include "pelm/tables/qtables.h"
#include "pelm/source/source.h"
#include "pelm_os.h"
#include "simd/activity.h"

namespace {

// Sorts 8x8 blocks into flat, medium and busy ones and picks a quantisation table pair from the
// result. generateQuantizationMatrix does this only when the options set no explicit target;
// generatePelmJPEGQuantizationMatrix then sends a QuantizationInfo either to CoefficientDomain,
// which adds up ComplexityTask slices, or to PixelDomain. Both write through the pointers in that
// struct, whose decoder-side fields initializeQuantizationInfo fills, and leave the chosen index
// in the options. generateQuantizationTable and generateQuantizeMatrix form a second road over
// pixels, without that struct, block sampling or size correction. All roads end in ChooseTables,
// where a factor of zero or less replaces the measured quality.
constexpr int32_t kMaxThreads = 8;
constexpr int64_t kSampledCells = 10000;

// Both pointers are set during static initialisation, so a static initialiser in another file must
// not count on them being ready.
const ActivityRowFn kAlternateRow = activity_alt_row_fn();
const ActivityRowFn kGradientRow = activity_grad_row_fn();

// Returns a reference to either *opt or *local, so local must live as long as the result is used.
// local is filled in only when opt is null; otherwise it stays uninitialised and must not be read.
const PelmOption& OptionOrDefault(const PelmOption* opt, PelmOption* local) {
  if (opt) return *opt;
  initPelmOption(local, PELM_PRESET_PLAIN);
  return *local;
}

// rows x cols cells, zero-filled; NULL (nothing kept) when any part fails.
float** AllocMap(int32_t rows, int32_t cols) {
  if (rows < 1 || cols < 1) return nullptr;
  float** map = static_cast<float**>(ZAVROTELV_OsMalloc(sizeof(float*) * static_cast<size_t>(rows)));
  if (!map) return nullptr;
  memset(map, 0, sizeof(float*) * static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; r++) {
    map[r] = static_cast<float*>(ZAVROTELV_OsMalloc(sizeof(float) * static_cast<size_t>(cols)));
    if (!map[r]) {
      // Row r itself failed, so only the r rows before it are released, followed by the pointer
      // array.
      pelm_free_map(&map, r);
      return nullptr;
    }
    memset(map[r], 0, sizeof(float) * static_cast<size_t>(cols));
  }
  return map;
}

// A map that is already there is kept as it is, not resized or cleared, so it must have at least
// rows x cols cells. A failed allocation leaves the slot null, and the analyses then run without
// writing a map.
void EnsureMaps(const QuantizationInfo* info, int32_t rows, int32_t cols) {
  float*** slots[2] = {info->activityMap, info->levelMap};
  for (float*** slot : slots)
    if (slot && !*slot) *slot = AllocMap(rows, cols);
}

// Steps that thin a rows x cols grid to at most 10 000 sampled cells, raising
// the row step, then the column step, and so on.
void SamplingSteps(int64_t rows, int64_t cols, bool sample, int32_t* rowStep, int32_t* colStep) {
  *rowStep = *colStep = 1;
  if (!sample) return;
  bool rowTurn = true;
  // The divisions round down. A 200 x 300 grid goes from 60000 cells to 30000 (row step 2), 15000
  // (column step 2) and 9900 (row step 3), and stops with steps 3 and 2.
  while ((rows / *rowStep) * (cols / *colStep) > kSampledCells) {
    if (rowTurn) ++*rowStep;
    else ++*colStep;
    rowTurn = !rowTurn;
  }
}

// Reference factor of a table type: the level factor its default level maps
// to, so that the default level keeps the measured quality.
float ReferenceFactor(uint32_t tableType) {
  if (tableType == 0 || tableType == 1 || tableType == 3) return 0.78f;
  if (tableType == 4) return 0.95f;
  return 0.675f;
}

// Writes the chosen family table pair: the family entry itself for a direct
// index (factor <= 0), else never finer than the source entry.
void ChooseTables(double q, const int32_t* srcLuma, const int32_t* srcChroma, uint32_t* outLuma,
                  uint32_t* outChroma, float factor, const PelmOption& opt, bool typeThreeShift,
                  int32_t* indexOut) {
  // The level shift below is applied before the clamp, so a shift past either end settles on the
  // last table: index 23 at the coarsest level with coefficients in use becomes 28 and then 24.
  int32_t idx = getTableIndex(q);
  if (typeThreeShift && opt.tableType == 3) {
    switch (opt.level) {
      case PELM_LEVEL_COARSEST: idx += 4; break;
      case PELM_LEVEL_COARSE: idx += 2; break;
      case PELM_LEVEL_DEFAULT: idx += 1; break;
      case PELM_LEVEL_FINEST: idx -= 2; break;
      default: break;
    }
    if (opt.useCoefficients == 1) idx += 1;
  }
  if (idx < 0) idx = 0;
  if (idx > 24) idx = 24;
  if (indexOut) *indexOut = idx;
  const int32_t* src[2] = {srcLuma, srcChroma};
  uint32_t* out[2] = {outLuma, outChroma};
  for (uint32_t half = 0; half < 2; half++) {
    if (!out[half]) continue;
    for (uint32_t pos = 0; pos < 64; pos++) {
      const uint32_t fam = getTableValue(opt.tableType, static_cast<uint32_t>(idx), pos, half);
      // A missing source table, or an entry that is not positive, gives a floor of 0 and so sets
      // no limit on the family value.
      const int32_t s = src[half] ? src[half][pos] : 0;
      const uint32_t floor = s > 0 ? static_cast<uint32_t>(s) : 0;
      // The larger divisor wins: family 12 against source 16 gives 16, since a finer step cannot
      // bring back detail the source has already lost. With factor <= 0 the result is 12.
      out[half][pos] = factor <= 0.0f || fam > floor ? fam : floor;
    }
  }
}

void* ComplexityThread(void* arg) {
  calculateCompexity(static_cast<ComplexityTask*>(arg));
  return nullptr;
}

// Sum over all slices. It is filled by the calling thread alone, after the slice concerned has
// finished, so it needs no lock.
struct Totals {
  uint64_t activity = 0;
  double flatSum = 0.0;
  uint32_t flat = 0, blocks = 0;
};

void AddTask(Totals* t, const ComplexityTask& task) {
  t->activity += task.activitySum;
  t->flatSum += task.flatSum;
  t->flat += task.flatBlocks;
  t->blocks += task.blocksCounted;
}

// Quality of the coefficient-domain analysis (before size and level).
float CoefficientQuality(const Totals& t, float start, int32_t width, int32_t height) {
  // The extra 1 keeps the divisions below defined when no block was visited.
  const uint32_t n = 1 + t.blocks;
  const uint64_t avg = t.activity / n;
  const double L = start;
  const double f = (width < height ? width : height) < 320 ? 1.45 : 1.0;
  const double flatShare = static_cast<double>(t.flat) / n * 100.0;
  float q;
  // A flat block adds 3, 2 or 1 to flatSum for 0, 1 or 2 non-zero coefficients, so the sum can
  // exceed n; the plain share of flat blocks is then used instead. With start 90, n = 100 and 60
  // blocks adding 2 each, flatSum is 120 and q = 40.5 + 27 = 67.5 for an image whose shorter side
  // is at least 320.
  if (t.flatSum > n)
    q = static_cast<float>(L * 0.45 + f * 0.45 * flatShare);
  else
    q = static_cast<float>(L * 0.45 + f * (t.flatSum / n * 100.0 * 0.45));
  if (q > start) {
    // Falls below the start quality within a few rounds for any start >= 0;
    // the bound keeps a negative or odd start from looping.
    double c = 0.35;
    // With start 20 and a flat share of 99, q begins at 53.55 and goes through 41.65 and 29.75 to
    // 17.85, where it stops.
    for (int round = 0; round < 16 && q > start; round++) {
      q = static_cast<float>(c * flatShare + c * L);
      c -= 0.1;
    }
    q = static_cast<float>(q - static_cast<double>(avg) * 0.1);
  } else {
    // Activity lowers q in proportion: 67.5 with an average block sum of 100 loses 3.375 and
    // becomes 64.125. The branch above subtracts a tenth of the average instead, whatever q is.
    q = static_cast<float>(q - q * 0.05 / 100.0 * static_cast<double>(avg));
  }
  if (q < 1.0f) q = 1.0f;
  if (q > 98.0f) q = 98.0f;
  return q;
}

struct BlockClasses {
  double flat = 0, medium = 0, busy = 0;
  double mediumSum = 0, busySum = 0;
};

// On the scalar paths v stands for 64 pixel differences, so the limits 16 and 128 are mean
// differences of 0.25 and 2 per pixel. Flat blocks are counted without a sum because PixelQuality
// gives them a fixed 100.
void Classify(BlockClasses* c, double v) {
  if (v < 16.0) {
    c->flat += 1;
  } else if (v < 128.0) {
    c->medium += 1;
    c->mediumSum += v;
  } else {
    c->busy += 1;
    c->busySum += v;
  }
}

// Quality of the pixel-domain analyses (before size and level).
double PixelQuality(BlockClasses c, double start) {
  // c is a copy, so the caller's counts stay as they were. A class without blocks counts as one
  // block with sum 0: this avoids 0/0, its quality becomes infinite, and the caps below replace
  // that with at most start, 95 or 85.
  if (c.busy == 0) c.busy = 1;
  if (c.medium == 0) c.medium = 1;
  const double avgBusy = c.busySum / c.busy, avgMed = c.mediumSum / c.medium;
  const double busyQ = avgBusy > 0 ? 960.0 / avgBusy + 60.0 : INFINITY;
  const double medQ = avgMed > 0 ? 960.0 / avgMed + 85.0 : INFINITY;
  if (start < 10.0) return 10.0;
  const double medCap = fmin(fmin(medQ, start), 95.0);
  const double busyCap = fmin(fmin(busyQ, start), 85.0);
  const double total = c.flat + c.medium + c.busy;
  const double pF = c.flat / total, pM = c.medium / total, pB = c.busy / total;
  // Example with start 96: 50 flat blocks, 40 medium ones averaging 64 and 10 busy ones averaging
  // 192 give caps of 95 and 65, so q = 6.5 + 38 + 50 = 94.5. The second correction then lowers it
  // to 85.05.
  double q = busyCap * pB + medCap * pM + 100.0 * pF;
  // At most one of the two corrections applies: a value below 80 raised by 5 percent stays below
  // 84 and cannot reach the 85 of the next test.
  if (q < 80.0 && pM + pF > 0.4) q *= 1.05;
  if (q > 85.0 && pM > 0.3 && pF > 0.3) q *= 0.9;
  if (q > start) q = start;
  if (q < 10.0) q = 10.0;
  return q;
}

void CoefficientDomain(const QuantizationInfo* info, PelmOption* optOut, const PelmOption& opt) {
  const uint32_t* g = info->geometry;
  if (!g) return;
  const int32_t geomCols = static_cast<int32_t>(g[3]), geomRows = static_cast<int32_t>(g[4]);
  const int32_t bpm = static_cast<int32_t>(g[5]);
  if (geomRows < 1 || geomCols < 1) return;
  const int32_t maxH = info->maxH > 0 ? info->maxH : 1, maxV = info->maxV > 0 ? info->maxV : 1;
  // Rounds down, so partly covered MCUs at the right and bottom edges are left out: width 1000
  // with maxH 2 gives 62 columns, and the last 8 pixels are not measured.
  int32_t cols = info->width / (maxH * 8), rows = info->height / (maxV * 8);
  // The buffer holds the geometry's MCUs: never visit beyond them.
  if (cols > geomCols) cols = geomCols;
  if (rows > geomRows) rows = geomRows;
  // Sized by the geometry rather than by the visited rows and columns, so pelm_free_map must later
  // be given the geometry's row count.
  EnsureMaps(info, geomRows, geomCols);
  float** map = info->activityMap ? *info->activityMap : nullptr;

  int32_t threads = opt.threads < 1 ? kMaxThreads : opt.threads;
  if (threads > kMaxThreads) threads = kMaxThreads;

  ComplexityTask base;
  // Zeroes the result counters as well. Each slice starts from a copy of base and so counts into
  // its own fields.
  memset(&base, 0, sizeof(base));
  base.coefficients = static_cast<const int16_t*>(info->samples);
  base.activityMap = map;
  base.mcuRows = rows;
  base.mcuColumns = cols;
  base.blocksPerMcu = bpm;
  base.maxV = maxV;
  base.maxH = maxH;
  base.bufferColumns = geomCols;
  base.rowStep = base.columnStep = 1;

  Totals totals;
  if (base.coefficients && bpm >= 1) {
    if (threads == 1) {
      ComplexityTask task = base;
      // Sampling is applied on this single-threaded branch only; the threaded branch keeps both
      // steps at 1 and visits every inner MCU.
      SamplingSteps(geomRows, geomCols, opt.sampleBlocks != 0, &task.rowStep, &task.columnStep);
      // The border is one step wide at the top and bottom, as calculateCompexity also leaves it at
      // the left and right.
      task.firstRow = task.rowStep;
      task.endRow = rows - task.rowStep;
      calculateCompexity(&task);
      AddTask(&totals, task);
    } else {
      ComplexityTask tasks[kMaxThreads];
      pthread_t ids[kMaxThreads];
      bool started[kMaxThreads] = {};
      int32_t made = 0;
      // Rounded up so that the slices cover all rows. With 20 rows and 8 threads each slice has 3
      // rows: 1-2, 3-5, 6-8 and so on, until the seventh takes row 18 alone and the loop ends. The
      // first and last MCU rows are left out.
      const int32_t perTask = (rows + threads - 1) / threads;
      for (int32_t i = 0; i < threads; i++) {
        int32_t first = i == 0 ? 1 : i * perTask, end = (i + 1) * perTask;
        const bool last = end >= rows - 1;
        if (last) end = rows - 1;
        // With no rows or a single one, end drops to 0 or below and no task is made, so the totals
        // stay zero.
        if (end > 0) {
          tasks[made] = base;
          tasks[made].firstRow = first;
          tasks[made].endRow = end;
          // A slice whose thread cannot start runs here instead.
          started[made] = ZAVROTELV_OsThreadCreate(ComplexityThread, &tasks[made], &ids[made]) == 1;
          if (!started[made]) calculateCompexity(&tasks[made]);
          made++;
        }
        if (last) break;
      }
      for (int32_t i = 0; i < made; i++) {
        // tasks lives on this stack frame and the threads write into it, so each started thread
        // must be waited for before its counters are read and before the function returns. The
        // slices write separate rows of the shared map.
        if (started[i]) ZAVROTELV_OsThreadWait(ids[i], 0xFFFFFFFFu);
        AddTask(&totals, tasks[i]);
      }
    }
  }

  const float factor = info->levelFactor;
  double q = factor;
  if (factor > 0.0f) {
    const float t = CoefficientQuality(totals, info->startQuality, info->width, info->height);
    // The reference factor cancels the default one: table type 0 with factor 0.78 leaves the
    // size-corrected quality unchanged.
    q = scalingByImageSize(t, info->width, info->height) * factor / ReferenceFactor(opt.tableType);
  }
  ChooseTables(q, info->srcLuma, info->srcChroma, info->outLuma, info->outChroma, factor, opt, true,
               &optOut->tableIndex);
}

void PixelDomain(const QuantizationInfo* info, PelmOption* optOut, const PelmOption& opt) {
  const int32_t width = info->width, height = info->height;
  if (width < 1 || height < 1) return;
  // Whole 8x8 blocks over the plane, the last one partial: every measured
  // block then has its right and lower neighbours inside the plane.
  const int32_t blockRows = (height + 7) / 8, blockCols = (width + 7) / 8;
  EnsureMaps(info, blockRows, blockCols);
  float** map = info->activityMap ? *info->activityMap : nullptr;
  const uint8_t* plane = static_cast<const uint8_t*>(info->samples);
  // Without pixels there is nothing to measure, and the output tables stay untouched. A factor of
  // zero or less does not read the plane, so it goes on.
  if (!plane && info->levelFactor > 0.0f) return;

  int32_t rowStep, colStep;
  SamplingSteps(blockRows, blockCols, opt.sampleBlocks != 0, &rowStep, &colStep);
  const float factor = info->levelFactor;
  double q = factor;
  if (factor > 0.0f) {
    BlockClasses classes;
    // Stops one step before the end. A height of 100 gives 13 block rows and, at step 1, yEnd =
    // 96: the last measured block covers rows 88 to 95 and its lower neighbour, row 96, still
    // exists.
    const int32_t yEnd = (blockRows - rowStep) * 8, xEnd = (blockCols - colStep) * 8;
    // Too few rows for an inner block. The two empty classes make PixelQuality average its caps,
    // so a start of 96 gives (85 + 95) / 2 = 90.
    if (yEnd < 9) {
      classes.medium = classes.busy = 1;
    } else {
      const int32_t xStep = 8 * colStep;
      // Number of x positions from 8 up to but not including xEnd, rounded up. Width 100 with
      // column step 2 gives xEnd 88, xStep 16 and count 5: x = 8, 24, 40, 56, 72.
      const int32_t count = xEnd > 8 ? (xEnd - 8 + xStep - 1) / xStep : 0;
      float values[1024];
      for (int32_t y = 8; y < yEnd; y += 8 * rowStep) {
        const uint8_t* row = plane + static_cast<int64_t>(y) * width;
        // Works in chunks so that a row of any width fits the fixed values buffer on the stack.
        for (int32_t k0 = 0; k0 < count; k0 += 1024) {
          const int32_t n = count - k0 < 1024 ? count - k0 : 1024;
          const int32_t x0 = 8 + k0 * xStep;
          // Chunks of an even length keep the alternation of the whole row.
          if (opt.useNeonActivity) {
            kAlternateRow(row, width, x0, xStep, n, 0, values);
          } else {
            for (int32_t k = 0; k < n; k++) {
              const int32_t x = x0 + k * xStep;
              // Even blocks compare each pixel of every second column with its right neighbour,
              // odd blocks each pixel of every second row with the one below. Either way 32
              // differences are taken, and doubling their sum puts it on the scale of 64.
              const bool below = (k & 1) != 0;
              float sum = 0.0f;
              int32_t small = 0;
              for (int32_t i = 0; i < 4; i++)
                for (int32_t j = 0; j < 8; j++) {
                  const float d = below ? get_dis_fast(plane, x + j, y + 2 * i, width, height, 1)
                                        : get_dis_fast(plane, x + 2 * i, y + j, width, height, 0);
                  sum += d;
                  small += d < 2.0f;
                }
              // A block with 25 or more of its 32 differences below 2 counts as flat, however
              // strong the rest are. A vertical edge of height 50 over all 8 rows leaves 24 small
              // ones and gives 800; over 7 rows it leaves 25 and gives 0.
              values[k] = 2 * small < 49 ? 2.0f * sum : 0.0f;
            }
          }
          for (int32_t k = 0; k < n; k++) {
            const int32_t x = x0 + k * xStep;
            // Stored as a mean per pixel, whereas Classify takes the sum. Blocks skipped by the
            // steps or the border are not written.
            if (map) map[y / 8][x / 8] = values[k] / 64.0f;
            Classify(&classes, values[k]);
          }
        }
      }
    }
    const double t = PixelQuality(classes, info->startQuality);
    q = scalingByImageSize(static_cast<float>(t), width, height) * factor / ReferenceFactor(opt.tableType);
  }
  ChooseTables(q, info->srcLuma, info->srcChroma, info->outLuma, info->outChroma, factor, opt, true,
               &optOut->tableIndex);
}

}  // namespace

// rows must not exceed the number the map was allocated with. Clearing the caller's pointer lets
// EnsureMaps allocate a new map later.
void pelm_free_map(float*** map, int32_t rows) {
  if (!map || !*map) return;
  for (int32_t r = 0; r < rows; r++) ZAVROTELV_OsFree((*map)[r]);
  ZAVROTELV_OsFree(*map);
  *map = nullptr;
}

// Adds to the task's counters without resetting them, so the caller must zero them first. Both
// steps must be at least 1, or the loops would not advance. The min keeps perMcu within an MCU's
// own blocks: with maxH and maxV both 2 and 6 blocks per MCU, 4 are taken. It also keeps pos
// inside the current MCU row.
int32_t calculateCompexity(ComplexityTask* task) {
  const int32_t perMcu = task->maxH * task->maxV < task->blocksPerMcu ? task->maxH * task->maxV
                                                                      : task->blocksPerMcu;
  const int32_t cs = task->columnStep;
  // An MCU's sum stays below 8 x 63 x 32768 < 2^24.
  const bool exact = perMcu <= 8;
  for (int32_t r = task->firstRow; r < task->endRow; r += task->rowStep) {
    // Each visited MCU takes the next perMcu blocks from the row's first
    // visited MCU on (the position is not moved to each MCU's own start).
    const int16_t* pos = task->coefficients +
                         (static_cast<int64_t>(r) * task->bufferColumns + cs) * task->blocksPerMcu * 64;
    for (int32_t c = cs; c < task->mcuColumns - cs; c += cs) {
      float mcuSum = 0.0f;
      for (int32_t b = 0; b < perMcu; b++, pos += 64) {
        // The first coefficient (DC) counts as non-zero but is left out of the sum, so plain
        // brightness does not add to the activity.
        int32_t nonZero = pos[0] != 0;
        if (exact) {
          // Whole numbers below 2^24 at every step: the float sum in
          // coefficient order is this integer sum, which vectorises.
          int32_t sum = 0;
          for (int k = 1; k < 64; k++) {
            nonZero += pos[k] != 0;
            sum += pos[k] < 0 ? -pos[k] : pos[k];
          }
          mcuSum = static_cast<float>(static_cast<int32_t>(mcuSum) + sum);
        } else {
          for (int k = 1; k < 64; k++) {
            nonZero += pos[k] != 0;
            mcuSum += static_cast<float>(pos[k] < 0 ? -pos[k] : pos[k]);
          }
        }
        if (nonZero <= 2) {
          task->flatBlocks++;
          // Weights the emptiest blocks most: 3 for all zeros, 2 for one non-zero coefficient, 1
          // for two.
          task->flatSum += 3 - nonZero;
        } else if (nonZero <= 47) {
          task->mediumBlocks++;
        } else {
          task->busyBlocks++;
        }
        task->blocksCounted++;
      }
      if (task->activityMap) task->activityMap[r][c] = mcuSum;
      task->activitySum += static_cast<uint64_t>(mcuSum);
    }
  }
  return 0;
}

// Stores pointers, not copies: geometry, the maps, the output tables and the decoder info must
// outlive info. The quantisation tables must already be in dec, as the start quality is computed
// from the luma one here. Width, height, samples and pixelDomain are not set, so the caller has to
// fill them in. Returns 0 when info, geometry or dec is null.
float initializeQuantizationInfo(QuantizationInfo* info, uint32_t* outLuma, uint32_t* outChroma,
                                 float*** activityMap, float*** levelMap, uint32_t geometry[6],
                                 const TELV_DecInfo* dec, TELV_ImageInfo image) {
  if (!info || !geometry || !dec) return 0.0f;
  geometry[0] = static_cast<uint32_t>(image.maxHSampling * 8);
  geometry[1] = static_cast<uint32_t>(image.maxVSampling * 8);
  geometry[2] = 0;
  // CoefficientDomain reads slots 3, 4 and 5 as MCU columns, MCU rows and blocks per MCU, and
  // sizes its maps and row stride by them.
  geometry[3] = static_cast<uint32_t>(dec->srcMcusPerRow);
  geometry[4] = static_cast<uint32_t>(dec->srcMcuRowWord);
  geometry[5] = static_cast<uint32_t>(dec->srcBlocksPerMcu);
  info->geometry = geometry;
  info->srcLuma = const_cast<int32_t*>(dec->quantTable0);
  info->srcChroma = const_cast<int32_t*>(dec->quantTable1);
  info->outLuma = outLuma;
  info->outChroma = outChroma;
  info->activityMap = activityMap;
  info->levelMap = levelMap;
  info->maxH = image.maxHSampling;
  info->maxV = image.maxVSampling;
  info->levelFactor = 0.78f;
  uint32_t luma[64];
  for (int k = 0; k < 64; k++) luma[k] = static_cast<uint32_t>(dec->quantTable0[k]);
  info->startQuality = calculatedInitialQuality(luma);
  return info->startQuality;
}

void generatePelmJPEGQuantizationMatrix(const QuantizationInfo* info, PelmOption* opt) {
  if (!info) return;
  PelmOption local;
  const PelmOption& o = OptionOrDefault(opt, &local);
  // With options given, o and out are the same object, so the caller finds tableIndex there;
  // without them the index goes into local and is dropped.
  PelmOption* out = opt ? opt : &local;
  if (info->pixelDomain) PixelDomain(info, out, o);
  else CoefficientDomain(info, out, o);
}

void generateQuantizationMatrix(QuantizationInfo info, PelmOption* opt) {
  // Any one of the four targets is enough to leave the output tables and maps untouched.
  const bool target = opt && (opt->targetBpp > 0.0 || opt->targetPsnr > 0.0 || opt->quality >= 1 ||
                              opt->targetSize >= 1);
  if (!target) generatePelmJPEGQuantizationMatrix(&info, opt);
}

// dir 1 compares with the pixel below, any other value with the one to the right. stride also
// serves as the image width, so rows must have no padding. A pixel without that neighbour gives 0.
float get_dis_fast(const uint8_t* img, int32_t x, int32_t y, int32_t stride, int32_t height, int32_t dir) {
  const uint8_t* p = img + static_cast<int64_t>(y) * stride + x;
  if (dir == 1) {
    if (y + 1 >= height) return 0.0f;
    return static_cast<float>(p[0] > p[stride] ? p[0] - p[stride] : p[stride] - p[0]);
  }
  if (x + 1 >= stride) return 0.0f;
  return static_cast<float>(p[0] > p[1] ? p[0] - p[1] : p[1] - p[0]);
}

float get_dis_neon1(const uint8_t* img, int32_t x, int32_t y, int32_t stride) {
  float v;
  kAlternateRow(img + static_cast<int64_t>(y) * stride, stride, x, 0, 1, 0, &v);
  return v;
}

// Differs from get_dis_neon1 only in passing 1 instead of 0 as the last flag of the row function.
float get_dis_neon2(const uint8_t* img, int32_t x, int32_t y, int32_t stride) {
  float v;
  kAlternateRow(img + static_cast<int64_t>(y) * stride, stride, x, 0, 1, 1, &v);
  return v;
}

float get_dis_neon(const uint8_t* img, int32_t x, int32_t y, int32_t stride) {
  float v;
  kGradientRow(img + static_cast<int64_t>(y) * stride, stride, x, 0, 1, 0, &v);
  return v;
}

// Mean absolute difference to the neighbours inside the image: 3 at a corner, up to 12 well
// inside. A corner pixel of 100 beside 90, 100 and 103 gives 13 / 3, about 4.33. A 1 x 1 image has
// no neighbours and gives 0.
float get_dis(const uint8_t* img, int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t p = img[static_cast<int64_t>(y) * width + x];
  int32_t sum = 0, count = 0;
  auto take = [&](int32_t dx, int32_t dy) {
    const int32_t xx = x + dx, yy = y + dy;
    if (xx < 0 || yy < 0 || xx >= width || yy >= height) return;
    const int32_t d = p - img[static_cast<int64_t>(yy) * width + xx];
    sum += d < 0 ? -d : d;
    count++;
  };
  // The neighbours that exist; inside the plane, also the pixels two rows
  // and two columns away when both of a pair lie inside.
  for (int32_t dy = -1; dy <= 1; dy++)
    for (int32_t dx = -1; dx <= 1; dx++)
      if (dx || dy) take(dx, dy);
  if (x > 0 && y > 0) {
    if (y >= 2 && y + 2 < height) {
      take(0, -2);
      take(0, 2);
    }
    if (x >= 2 && x + 2 < width) {
      take(-2, 0);
      take(2, 0);
    }
  }
  return count ? static_cast<float>(sum) / count : 0.0f;
}

// Measures every inner block and uses quality times factor directly: no size correction, no
// reference factor and no level shift for table type 3. Returns with the output tables unwritten
// when there are no pixels or a dimension is below 1.
void generateQuantizeMatrix(float startQuality, const uint32_t* srcLuma, const uint32_t* srcChroma,
                            uint32_t* outLuma, uint32_t* outChroma, const uint8_t* pixels, int32_t width,
                            int32_t height, int32_t /*maxH*/, int32_t /*maxV*/, float factor, PelmOption* opt) {
  if (width < 1 || height < 1 || !pixels) return;
  PelmOption local;
  const PelmOption& o = OptionOrDefault(opt, &local);
  const int32_t blockRows = (height + 7) / 8, blockCols = (width + 7) / 8;
  BlockClasses classes;
  // The counts start at 1 with sums of 0, so each average divides by one more than the blocks
  // found: three busy blocks of 200 average 600 / 4 = 150.
  classes.medium = classes.busy = 1;
  const int32_t yEnd = (blockRows - 1) * 8 < height ? (blockRows - 1) * 8 : height;
  const int32_t xEnd = (blockCols - 1) * 8 < width ? (blockCols - 1) * 8 : width;
  for (int32_t y = 8; y < yEnd; y += 8) {
    for (int32_t x = 8; x < xEnd; x += 8) {
      float v;
      if (o.useNeonActivity) {
        v = get_dis_neon(pixels, x, y, width);
      } else {
        float sum = 0.0f;
        int32_t small = 0;
        for (int32_t i = 0; i < 8; i++)
          for (int32_t j = 0; j < 8; j++) {
            const float d = get_dis(pixels, x + j, y + i, width, height);
            sum += d;
            small += d < 2.0f;
          }
        // More than 48 small differences out of 64 make the block flat, the same proportion as
        // PixelDomain's test on 32.
        v = small > 48 ? 0.0f : sum;
      }
      Classify(&classes, v);
    }
  }
  double q = factor;
  if (factor > 0.0f) q = PixelQuality(classes, startQuality) * factor;
  int32_t src[2][64];
  const uint32_t* from[2] = {srcLuma, srcChroma};
  for (int h = 0; h < 2; h++)
    for (int k = 0; k < 64; k++) src[h][k] = from[h] ? static_cast<int32_t>(from[h][k] & 0x7FFFFFFF) : 0;
  ChooseTables(q, src[0], src[1], outLuma, outChroma, factor, o, false, nullptr);
}

void generateQuantizationTable(const uint8_t* pixels, int32_t width, int32_t height, uint8_t luma[64],
                               uint8_t chroma[64], PelmOption* opt) {
  if (!luma || !chroma) return;
  uint32_t outLuma[64], outChroma[64];
  // Preset because generateQuantizeMatrix leaves its outputs alone when it has nothing to measure;
  // the caller then receives these tables.
  memcpy(outLuma, kPelmFineLuma, sizeof(outLuma));
  memcpy(outChroma, kPelmFineChroma, sizeof(outChroma));
  // The same tables are passed as the source, so with a positive factor no result entry falls
  // below them.
  generateQuantizeMatrix(96.0f, kPelmFineLuma, kPelmFineChroma, outLuma, outChroma, pixels, width, height, 1, 1,
                         pelmCompressLevelMapper(opt), opt);
  for (int k = 0; k < 64; k++) {
    // Limits entries to one byte; a plain cast would wrap, turning 256 into 0.
    luma[k] = static_cast<uint8_t>(outLuma[k] > 255 ? 255 : outLuma[k]);
    chroma[k] = static_cast<uint8_t>(outChroma[k] > 255 ? 255 : outChroma[k]);
  }
#if defined(PELM_OPTIMIZER_TRACE)
  // Developer trace, off in every build the library ships.
  printf("GQM : %5.2f ", ZvGetQuality(outLuma));
  for (int k = 0; k < 64; k++) printf("%s%3d ", k % 8 ? "" : "\n", luma[k]);
  printf("\n");
  for (int k = 0; k < 64; k++) printf("%s%3d ", k % 8 ? "" : "\n", chroma[k]);
  printf("\n");
#endif
}
