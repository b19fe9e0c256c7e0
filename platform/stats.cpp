// Profiling statistics block: the process-wide record table, its reset,
// label, merge, sort and name queries, and the print calls (which print
// nothing in this library).
#include "pelm_stats.h"

#include <cstdlib>
#include <cstring>

// Keeps a fixed table of named records with call and time counters, appended in order of first
// lookup by jpeg_get_index and found again by linear search on the name. Queries go through
// used_count and bounded name copies or compares, so a bad count or an unterminated name does not
// lead them outside the table. Merging relies on both blocks holding the same names in the same
// order, and sorting changes that order. stat_set_info, stat_set_argument, stat_accumulate and
// stat_print_telv_info work on this shared block. Nothing here takes a lock, so threads sharing a
// block must serialize their calls.
jpeg_stat_info jsInfo;

namespace {

// Records in use, whatever an outside writer left in methodCount.
int32_t used_count(const jpeg_stat_info* block) {
  // A null block counts as empty, which is why the searches below do not test for null themselves.
  if (block == nullptr || block->methodCount < 1) return 0;
  return block->methodCount > JPEG_STAT_MAX_METHODS ? JPEG_STAT_MAX_METHODS : block->methodCount;
}

// Bounded copy that always terminates the destination.
void copy_bounded(char* dst, const char* src, size_t size) {
  // At most size - 1 bytes are read, so src may be unterminated beyond that; size must be at least
  // 1, since 0 would wrap. With a size of 128, a 200-character source gives n = 127 and the
  // terminator lands in dst[127].
  size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Stored names are cut to 127 bytes, so a lookup compares the same cut.
bool name_equals(const jpeg_method_stat* m, const char* name) {
  size_t n = strnlen(name, JPEG_STAT_NAME_SIZE - 1);
  // Equal lengths are required before the bytes are compared, so "TELVJ_DecodeMcu" does not match
  // a stored "TELVJ_DecodeMcu_Fast". A stored name with no terminator measures the full field
  // size, which n can never reach, so it matches nothing.
  return strnlen(m->name, JPEG_STAT_NAME_SIZE) == n && std::memcmp(m->name, name, n) == 0;
}

// The first match wins; a null name, an empty table and an absent name all give -1.
int32_t find_exact(const jpeg_stat_info* block, const char* name) {
  if (name == nullptr) return -1;
  int32_t count = used_count(block);
  for (int32_t i = 0; i < count; ++i) {
    if (name_equals(&block->methods[i], name)) return i;
  }
  return -1;
}

bool starts_with(const char* name, const char* prefix) {
  // An empty prefix has n = 0 and matches every name.
  size_t n = std::strlen(prefix);
  return std::strncmp(name, prefix, n) == 0;
}

bool ends_with(const char* name, const char* suffix) {
  size_t ln = strnlen(name, JPEG_STAT_NAME_SIZE);
  size_t ls = std::strlen(suffix);
  // The length test must come first, or ln - ls would wrap. For "TELVJ_SkipMcu_resize" (20) and
  // "_resize" (7), the compare starts at offset 13.
  return ls <= ln && std::memcmp(name + ln - ls, suffix, ls) == 0;
}

using MatchFn = bool (*)(const char* name, const char* pattern);

// Index of the n-th record whose name matches, or -1.
int32_t find_nth(const jpeg_stat_info* block, const char* pattern, int32_t n, MatchFn match) {
  // n counts from 0 over the matching records only, in table order.
  if (pattern == nullptr || n < 0) return -1;
  int32_t count = used_count(block);
  int32_t seen = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The matchers expect a terminated string, which a record filled from outside may not hold, so
    // they get a bounded local copy.
    char name[JPEG_STAT_NAME_SIZE];
    copy_bounded(name, block->methods[i].name, sizeof name);
    if (match(name, pattern)) {
      if (seen == n) return i;
      ++seen;
    }
  }
  return -1;
}

// Matches exactly as find_nth does, so the result is the number of valid n values there: 0 to
// result - 1.
int32_t count_matches(const jpeg_stat_info* block, const char* pattern, MatchFn match) {
  if (pattern == nullptr) return 0;
  int32_t count = used_count(block);
  int32_t seen = 0;
  for (int32_t i = 0; i < count; ++i) {
    char name[JPEG_STAT_NAME_SIZE];
    copy_bounded(name, block->methods[i].name, sizeof name);
    if (match(name, pattern)) ++seen;
  }
  return seen;
}

// Decoder stages queried by jpeg_print_telv_info, in the order a decode
// meets them.
const char* const kEntryNames[] = {
    "ZAVROTELV_DecodeJPEG",      "TELVJ_CreateRegionMap",    "TELVJ_CreatExifInfo",
    "TELVJ_ParseFileHeader",     "TELVJ_DecodeFrame",        "TELVJ_DecodeImage",
    "TELVJ_CreateDecoderInfo",   "TELVJ_ReadMarkers",        "TELVJ_GetSOF",
    "TELVJ_GetDHT",              "TELVJ_GetDQT",             "TELVJ_GetSOS",
    "TELVJ_Initialize",          "TELVJ_InitDecBeforeScan",  "TELVJ_StartDecompression",
    "TELVJ_InitUpsampler",       "TELVJ_SetupiMcu",
};
const char* const kFullSizeNames[] = {
    "TELVJ_ProcessData",       "TELVJ_DecodeSingleiMcu",  "TELVJ_DecodeMcu",
    "TELVJ_DecodeMcu_Fast",    "TELVJ_FillBitBuffer",     "TELVJ_ProcessRestart",
    "TELVJ_DoIdct8By8",        "TELVJ_DoIdctDcOnly",      "TELVJ_DoIdct4By4",
    "TELVJ_DoIdct2By2",        "TELVJ_DoIdct1By1",        "TELVJ_DecodeMcu_Hist",
    "TELVJ_SkipMcu",
};
const char* const kScaledNames[] = {
    "TELVJ_ProcessData_resize", "TELVJ_DecodeSingleiMcu_resize", "TELVJ_DecodeMcu_8to4",
    "TELVJ_DecodeMcu_8to3",     "TELVJ_DecodeMcu_8to2",          "TELVJ_DecodeMcu_8to1",
    "TELVJ_DecodeMcu_DC",       "TELVJ_DoIdct4By4",              "TELVJ_DoIdct3By3",
    "TELVJ_DoIdct2By2",         "TELVJ_DoIdct1By1",              "TELVJ_SkipMcu_resize",
    "TELVJ_FillBitBuffer",      "TELVJ_ProcessRestart",          "TELVJ_DecodeMcu_4to1",
    "TELVJ_DecodeMcu_2to1",     "TELVJ_DecodeMcu_1to1",
};
const char* const kOutputNames[] = {
    "TELVJ_SetupUpsample",       "TELVJ_DoH2V2Upsample",      "TELVJ_DoH2V1Upsample",
    "TELVJ_DoH1V2Upsample",      "TELVJ_DoH1V1Upsample",      "TELVJ_DoFancyH2V2Upsample",
    "TELVJ_DoFancyH2V1Upsample", "TELVJ_DoYcbcrToRgb",        "TELVJ_DoYcbcrToRgb_Partial",
    "TELVJ_DoFastYcbcrToRgb_Partial", "TELVJ_DoYcbcrToUpscaleRgb", "TELVJ_DoFastYcbcrToUpscaleRgb",
    "TELVJ_DoGrayConvert",       "TELVJ_DoGrayConvert_Partial", "TELVJ_DoGrayUpscaleConvert",
    "TELVJ_DoRgbConvert",        "TELVJ_DoRgbConvert_Partial", "TELVJ_DoRgbUpscaleConvert",
    "TELVJ_DoCMYKToRgb",         "TELVJ_DoCMYKToRgb_Partial", "TELVJ_DoYCCKToRgb",
    "TELVJ_DoYCCKToRgb_Partial", "TELVJ_YcbcrWriteOutput1to1_YUV420",
    "TELVJ_YcbcrWriteOutput1to1_YUV422_H1V2", "TELVJ_YcbcrWriteOutput1to1_YUV422_H2V1",
    "TELVJ_YcbcrWriteOutput1to1_YUV444", "TELVJ_RotateImage90", "TELVJ_RotateImage180",
    "TELVJ_RotateImage270",      "TELVJ_RGBWriteOutput",
};

// N is deduced from the array, so a name added to a table is queried without further changes.
template <size_t N>
void query_all(const jpeg_stat_info* block, const char* const (&names)[N]) {
  for (size_t i = 0; i < N; ++i) (void)get_method_call_times(block, names[i]);
}

}  // namespace

// Zeroing also sets methodCount to 0, the state in which accumulate_stat_info takes over a whole
// source block.
void jpeg_set_stat_info(jpeg_stat_info* block) {
  if (block != nullptr) std::memset(block, 0, sizeof *block);
}

void stat_set_info(void) { jpeg_set_stat_info(&jsInfo); }

jpeg_stat_info* jpeg_set_argument(jpeg_stat_info* block, const char* label, int32_t v0, int32_t v1,
                                  int32_t v2, int32_t v3, int32_t v4) {
  if (block == nullptr) return nullptr;
  if (label != nullptr) {
    copy_bounded(block->argument, label, sizeof block->argument);
  } else {
    // Without a label the old one is cleared, so it cannot be read alongside the new values.
    block->argument[0] = '\0';
  }
  block->argumentValues[0] = v0;
  block->argumentValues[1] = v1;
  block->argumentValues[2] = v2;
  block->argumentValues[3] = v3;
  block->argumentValues[4] = v4;
  return block;
}

jpeg_stat_info* stat_set_argument(const char* label, int32_t v0, int32_t v1, int32_t v2, int32_t v3,
                                  int32_t v4) {
  return jpeg_set_argument(&jsInfo, label, v0, v1, v2, v3, v4);
}

// Finds the record for name or appends one; an existing record keeps its counters. A full table
// gives -1 for a new name, and nothing is evicted. Names that agree in their first 127 bytes share
// one record.
int32_t jpeg_get_index(jpeg_stat_info* block, const char* name) {
  if (block == nullptr || name == nullptr) return -1;
  int32_t found = find_exact(block, name);
  if (found >= 0) return found;
  int32_t count = used_count(block);
  if (count >= JPEG_STAT_MAX_METHODS) return -1;
  jpeg_method_stat* m = &block->methods[count];
  // The slot may hold old data from beyond the used count, so its counters are cleared before it
  // comes into use.
  m->time = 0;
  m->calls = 0;
  copy_bounded(m->name, name, sizeof m->name);
  // Built from the clamped count, so a negative methodCount is repaired: -5 reads as 0, the record
  // goes to slot 0 and the count becomes 1.
  block->methodCount = count + 1;
  return count;
}

// Returns 0 when an empty destination takes the source as it is, 1 when counters were added, and
// -1 when the blocks do not correspond.
int32_t accumulate_stat_info(jpeg_stat_info* destination, const jpeg_stat_info* source) {
  if (destination == nullptr || source == nullptr) return -1;
  if (destination->methodCount == 0) {
    // The whole block is copied, label and argument values included.
    if (destination != source) std::memmove(destination, source, sizeof *destination);
    return 0;
  }
  if (destination->methodCount != source->methodCount) return -1;
  int32_t count = used_count(destination);
  // All names are checked before any counter changes, so a -1 leaves the destination untouched.
  // Names are compared position by position: the same set in another order is refused, as can
  // happen after sorting only one block.
  for (int32_t i = 0; i < count; ++i) {
    if (std::strncmp(destination->methods[i].name, source->methods[i].name, JPEG_STAT_NAME_SIZE) != 0) {
      return -1;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    // Unsigned sums: the counters wrap rather than overflow.
    destination->methods[i].calls = static_cast<int32_t>(
        static_cast<uint32_t>(destination->methods[i].calls) + static_cast<uint32_t>(source->methods[i].calls));
    destination->methods[i].time = static_cast<int32_t>(
        static_cast<uint32_t>(destination->methods[i].time) + static_cast<uint32_t>(source->methods[i].time));
  }
  return 1;
}

int32_t stat_accumulate(jpeg_stat_info* destination) { return accumulate_stat_info(destination, &jsInfo); }

// Orders by time, largest first. Comparing rather than subtracting avoids overflow for values far
// apart; qsort leaves the order of equal times unspecified.
int sort_func(const void* a, const void* b) {
  int32_t ta = static_cast<const jpeg_method_stat*>(a)->time;
  int32_t tb = static_cast<const jpeg_method_stat*>(b)->time;
  if (ta > tb) return -1;
  if (ta < tb) return 1;
  return 0;
}

// Records move, so an index from jpeg_get_index or a name pointer obtained earlier may then refer
// to another record.
void jpeg_stat_sort(jpeg_stat_info* block) {
  int32_t count = used_count(block);
  if (count > 1) std::qsort(block->methods, static_cast<size_t>(count), sizeof(jpeg_method_stat), sort_func);
}

int32_t get_method_time(const jpeg_stat_info* block, const char* name) {
  int32_t i = find_exact(block, name);
  // The division drops the remainder: a stored 1999 gives 1, and 999 gives 0.
  return i < 0 ? -1 : block->methods[i].time / 1000;
}

int32_t get_method_call_times(const jpeg_stat_info* block, const char* name) {
  int32_t i = find_exact(block, name);
  return i < 0 ? -1 : block->methods[i].calls;
}

// After jpeg_stat_sort, n = 0 is the matching record with the largest time.
int32_t get_method_time_prefix(const jpeg_stat_info* block, const char* prefix, int32_t n) {
  int32_t i = find_nth(block, prefix, n, starts_with);
  return i < 0 ? -1 : block->methods[i].time / 1000;
}

char* get_method_name_prefix(jpeg_stat_info* block, const char* prefix, int32_t n) {
  int32_t i = find_nth(block, prefix, n, starts_with);
  // Points into the block itself, so a later reset or sort changes what the caller sees.
  return i < 0 ? nullptr : block->methods[i].name;
}

int32_t get_method_num_of_prefix(const jpeg_stat_info* block, const char* prefix) {
  return count_matches(block, prefix, starts_with);
}

int32_t get_method_time_postfix(const jpeg_stat_info* block, const char* suffix, int32_t n) {
  int32_t i = find_nth(block, suffix, n, ends_with);
  return i < 0 ? -1 : block->methods[i].time / 1000;
}

char* get_method_name_postfix(jpeg_stat_info* block, const char* suffix, int32_t n) {
  int32_t i = find_nth(block, suffix, n, ends_with);
  // Gives the start of the full stored name, not of the matching tail.
  return i < 0 ? nullptr : block->methods[i].name;
}

int32_t get_method_num_of_postfix(const jpeg_stat_info* block, const char* suffix) {
  return count_matches(block, suffix, ends_with);
}

char* reverse_string(char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  // Also keeps n - 1 from wrapping for an empty string.
  if (n < 2) return s;
  // For "abcd" this swaps 0 with 3 and 1 with 2, then stops at i = 2, j = 1; an odd middle
  // character stays in place.
  for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
    char t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  return s;
}

int32_t stat_print_argument(int32_t value) { return value; }

void jpeg_print_stat_simple_info(void) {}
void jpeg_print_stat_all_info(void) {}
void jpeg_print_stat_simple_telv_info(void) {}
void stat_acc_print_simple_info(void) { jpeg_print_stat_simple_info(); }
void stat_print_simple_info(void) { jpeg_print_stat_simple_info(); }
void stat_acc_print_all_info(void) { jpeg_print_stat_all_info(); }
void stat_print_all_info(void) { jpeg_print_stat_all_info(); }
void stat_acc_print_simple_telv_info(void) { jpeg_print_stat_simple_telv_info(); }
void stat_print_simple_telv_info(void) { jpeg_print_stat_simple_telv_info(); }

void jpeg_print_telv_info(const jpeg_stat_info* block) {
  if (used_count(block) < 1) return;
  // The figures would be printed here; this library prints nothing.
  query_all(block, kEntryNames);
  // Absent (-1) and never called (0) both skip the list. The two tests are independent, so a block
  // with both kinds of decode queries both lists.
  if (get_method_call_times(block, "TELVJ_ProcessData") > 0) query_all(block, kFullSizeNames);
  if (get_method_call_times(block, "TELVJ_ProcessData_resize") > 0) query_all(block, kScaledNames);
  query_all(block, kOutputNames);
}

void stat_acc_print_telv_info(const jpeg_stat_info* block) { jpeg_print_telv_info(block); }

void stat_print_telv_info(void) { jpeg_print_telv_info(&jsInfo); }
