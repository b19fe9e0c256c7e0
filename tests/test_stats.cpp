// Profiling statistics block: index lookup, merge, sort, queries by name,
// prefix and suffix, and the bounds of the record table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "pelm_stats.h"

namespace {

// Returns a reset block that the caller owns. Since each block gets the same fill and then the
// same reset, two of them can be compared with memcmp over the whole struct, as Accumulate does.
std::unique_ptr<jpeg_stat_info> fresh_block() {
  std::unique_ptr<jpeg_stat_info> b(new jpeg_stat_info);
  std::memset(b.get(), 0x5A, sizeof *b);  // reset must clear everything
  jpeg_set_stat_info(b.get());
  return b;
}

// Finds the record through jpeg_get_index, which appends it when the name is new, so the order of
// the add calls sets the indices the tests rely on. Time and calls are overwritten, not summed. A
// failed ASSERT_GE leaves just this helper; the calling test runs on.
void add(jpeg_stat_info* b, const char* name, int32_t time, int32_t calls) {
  int32_t i = jpeg_get_index(b, name);
  ASSERT_GE(i, 0);
  b->methods[i].time = time;
  b->methods[i].calls = calls;
}

TEST(Stats, ResetAndIndex) {
  auto b = fresh_block();
  EXPECT_EQ(b->methodCount, 0);
  EXPECT_EQ(b->argument[0], '\0');
  // A record far beyond those in use shows that the reset reaches deep into the table.
  EXPECT_EQ(b->methods[1023].time, 0);
  EXPECT_EQ(jpeg_get_index(b.get(), "TELVJ_DecodeMcu"), 0);
  EXPECT_EQ(jpeg_get_index(b.get(), "TELVJ_DoIdct4By4"), 1);
  // Repeating a known name must give back its old index and leave the count at 2.
  EXPECT_EQ(jpeg_get_index(b.get(), "TELVJ_DecodeMcu"), 0);
  EXPECT_EQ(b->methodCount, 2);
  EXPECT_STREQ(b->methods[1].name, "TELVJ_DoIdct4By4");
  EXPECT_EQ(jpeg_get_index(b.get(), nullptr), -1);
  EXPECT_EQ(jpeg_get_index(nullptr, "x"), -1);
}

TEST(Stats, TimesAndCalls) {
  auto b = fresh_block();
  add(b.get(), "a", 999, 3);
  add(b.get(), "b", 1000, 4);
  add(b.get(), "c", 123456, 5);
  // Stored times come back divided by 1000 and cut to a whole number: 999 gives 0, 1000 gives 1,
  // 123456 gives 123. So 0 is a valid answer for a known name, and an unknown one gets -1.
  EXPECT_EQ(get_method_time(b.get(), "a"), 0);
  EXPECT_EQ(get_method_time(b.get(), "b"), 1);
  EXPECT_EQ(get_method_time(b.get(), "c"), 123);
  EXPECT_EQ(get_method_call_times(b.get(), "c"), 5);
  EXPECT_EQ(get_method_time(b.get(), "d"), -1);
  EXPECT_EQ(get_method_call_times(b.get(), "d"), -1);
  EXPECT_EQ(get_method_time(b.get(), "ab"), -1);  // exact names only
}

TEST(Stats, PrefixAndSuffixQueries) {
  auto b = fresh_block();
  add(b.get(), "TELVJ_DecodeMcu", 5000, 1);
  add(b.get(), "TELVJ_DoIdct8By8", 6000, 1);
  add(b.get(), "TELVJ_SkipMcu", 7000, 1);
  add(b.get(), "Mcu", 8000, 1);
  add(b.get(), "TELVJ_DecodeMcu_8to1", 9000, 1);
  add(b.get(), "cu", 1000, 1);

  // Records 0, 2 and 3 end in "Mcu". Record 4 has it in the middle and must not count, and "cu" is
  // shorter than the suffix, so a comparison from the end must not run past its start.
  EXPECT_EQ(get_method_num_of_postfix(b.get(), "Mcu"), 3);
  // The last argument counts matches, not table records: match 2 is the record "Mcu" with time
  // 8000, which gives 8. Match 3 is past the last one, so the time query answers -1 and the name
  // query null.
  EXPECT_EQ(get_method_time_postfix(b.get(), "Mcu", 0), 5);
  EXPECT_EQ(get_method_time_postfix(b.get(), "Mcu", 2), 8);
  EXPECT_EQ(get_method_time_postfix(b.get(), "Mcu", 3), -1);
  EXPECT_STREQ(get_method_name_postfix(b.get(), "Mcu", 1), "TELVJ_SkipMcu");
  EXPECT_EQ(get_method_name_postfix(b.get(), "Mcu", 3), nullptr);

  EXPECT_EQ(get_method_num_of_prefix(b.get(), "TELVJ_Decode"), 2);
  EXPECT_EQ(get_method_time_prefix(b.get(), "TELVJ_Decode", 1), 9);
  EXPECT_STREQ(get_method_name_prefix(b.get(), "TELVJ_Do", 0), "TELVJ_DoIdct8By8");
  EXPECT_EQ(get_method_name_prefix(b.get(), "TELVJ_Do", 1), nullptr);
  EXPECT_EQ(get_method_time_prefix(b.get(), "Z", 0), -1);
  // The prefix is longer than the stored names, so the comparison has to notice where a name ends.
  EXPECT_EQ(get_method_num_of_prefix(b.get(), "TELVJ_DecodeMcu_8to1_longer"), 0);

  // An empty block answers "none".
  auto e = fresh_block();
  EXPECT_EQ(get_method_num_of_postfix(e.get(), ""), 0);
  EXPECT_EQ(get_method_num_of_prefix(e.get(), ""), 0);
  EXPECT_EQ(get_method_time_prefix(e.get(), "", 0), -1);
  EXPECT_EQ(get_method_name_postfix(e.get(), "", 0), nullptr);
}

TEST(Stats, Accumulate) {
  auto src = fresh_block();
  add(src.get(), "x", 100, 1);
  add(src.get(), "y", 200, 2);
  // Setting a label and values makes the memcmp below cover them as well as the records.
  jpeg_set_argument(src.get(), "label", 1, 2, 3, 4, 5);

  auto dst = fresh_block();
  EXPECT_EQ(accumulate_stat_info(dst.get(), src.get()), 0);  // empty: a copy
  EXPECT_EQ(std::memcmp(dst.get(), src.get(), sizeof *dst), 0);
  // With the same names in the same order the second call adds record by record: time 100 + 100 =
  // 200 for "x" and calls 2 + 2 = 4 for "y".
  EXPECT_EQ(accumulate_stat_info(dst.get(), src.get()), 1);
  EXPECT_EQ(dst->methods[0].time, 200);
  EXPECT_EQ(dst->methods[1].calls, 4);

  auto other = fresh_block();
  add(other.get(), "x", 1, 1);
  // The first record "x" agrees with dst and the second does not. A merge that added while still
  // comparing would already have changed "x", so the memcmp below demands that names are checked
  // before anything is written.
  add(other.get(), "z", 1, 1);  // same count, different name
  auto before = fresh_block();
  std::memcpy(before.get(), dst.get(), sizeof *dst);
  EXPECT_EQ(accumulate_stat_info(dst.get(), other.get()), -1);
  EXPECT_EQ(std::memcmp(before.get(), dst.get(), sizeof *dst), 0);
  add(other.get(), "w", 1, 1);  // different count
  EXPECT_EQ(accumulate_stat_info(dst.get(), other.get()), -1);
  EXPECT_EQ(std::memcmp(before.get(), dst.get(), sizeof *dst), 0);
}

TEST(Stats, SortLargestTimeFirst) {
  auto b = fresh_block();
  // The two 30s are a tie whose order is left open: the loop below just requires that times do not
  // rise. Calls are set to the index, so calls == 1 identifies the record of "m1".
  const int32_t times[] = {5, 50, 1, 30, 30, 7};
  for (int i = 0; i < 6; ++i) add(b.get(), ("m" + std::to_string(i)).c_str(), times[i], i);
  jpeg_stat_sort(b.get());
  for (int i = 1; i < 6; ++i) EXPECT_GE(b->methods[i - 1].time, b->methods[i].time);
  EXPECT_STREQ(b->methods[0].name, "m1");
  EXPECT_EQ(b->methods[0].calls, 1);  // records move whole
  EXPECT_EQ(b->methodCount, 6);
  jpeg_method_stat x{3, 0, "x"}, y{4, 0, "y"};
  // A result of 1 places the first argument after the second, which puts the larger time in front.
  EXPECT_EQ(sort_func(&x, &y), 1);
  EXPECT_EQ(sort_func(&y, &x), -1);
  EXPECT_EQ(sort_func(&x, &x), 0);
}

TEST(Stats, ReverseString) {
  // Writable arrays are needed because the string is changed by the call; the lengths cover odd,
  // even, one and zero characters.
  char a[] = "abcde", b[] = "ab", c[] = "a", d[] = "";
  EXPECT_STREQ(reverse_string(a), "edcba");
  EXPECT_STREQ(reverse_string(b), "ba");
  EXPECT_STREQ(reverse_string(c), "a");
  EXPECT_STREQ(reverse_string(d), "");
  EXPECT_EQ(reverse_string(nullptr), nullptr);
}

TEST(Stats, BoundsOfTableNamesAndLabel) {
  auto b = fresh_block();
  for (int i = 0; i < JPEG_STAT_MAX_METHODS; ++i) {
    ASSERT_EQ(jpeg_get_index(b.get(), ("f" + std::to_string(i)).c_str()), i);
  }
  // A full table refuses a new name, yet the lookup after it must still find a stored one, so the
  // search has to come before the check for room.
  EXPECT_EQ(jpeg_get_index(b.get(), "one-too-many"), -1);
  EXPECT_EQ(b->methodCount, JPEG_STAT_MAX_METHODS);
  EXPECT_EQ(jpeg_get_index(b.get(), "f1023"), 1023);  // still found

  // A name past 127 bytes is cut, and the same long name finds it again.
  auto c = fresh_block();
  std::string longName(300, 'n');
  int32_t i = jpeg_get_index(c.get(), longName.c_str());
  EXPECT_EQ(i, 0);
  EXPECT_EQ(std::strlen(c->methods[0].name), 127u);
  // The lookup has to compare the cut form of the name. Comparing all 300 characters would miss
  // the record and append a second one.
  EXPECT_EQ(jpeg_get_index(c.get(), longName.c_str()), 0);
  EXPECT_EQ(c->methodCount, 1);

  std::string longLabel(2000, 'L');
  EXPECT_EQ(jpeg_set_argument(c.get(), longLabel.c_str(), 9, 8, 7, 6, 5), c.get());
  EXPECT_EQ(std::strlen(c->argument), 511u);
  EXPECT_EQ(c->argumentValues[0], 9);
  EXPECT_EQ(c->argumentValues[4], 5);

  // A record count written out of range by an outside caller is clamped.
  c->methodCount = 1 << 30;
  // The count is used as a loop limit, so 1 << 30 must be brought down to the table size. The
  // table then counts as full, and a new name gets -1.
  EXPECT_EQ(get_method_num_of_prefix(c.get(), "zzz"), 0);
  EXPECT_EQ(jpeg_get_index(c.get(), "new"), -1);
  c->methodCount = -4;
  // A negative count acts as zero: nothing is found, and the next new name takes index 0.
  EXPECT_EQ(get_method_time(c.get(), "n"), -1);
  EXPECT_EQ(jpeg_get_index(c.get(), "new"), 0);
}

TEST(Stats, GlobalBlockAndPrintCalls) {
  // jsInfo is shared by the whole program, so it is reset before use here and again at the end to
  // leave no records for other tests.
  stat_set_info();
  EXPECT_EQ(jsInfo.methodCount, 0);
  EXPECT_EQ(stat_set_argument("run", 1, 2, 3, 4, 5), &jsInfo);
  EXPECT_STREQ(jsInfo.argument, "run");
  jsInfo.methods[jpeg_get_index(&jsInfo, "TELVJ_ProcessData")].calls = 2;
  auto dst = fresh_block();
  // The first call copies into the empty block and gives 0, the second merges and gives 1, so 2
  // calls become 4.
  EXPECT_EQ(stat_accumulate(dst.get()), 0);
  EXPECT_EQ(stat_accumulate(dst.get()), 1);
  EXPECT_EQ(get_method_call_times(dst.get(), "TELVJ_ProcessData"), 4);
  EXPECT_EQ(stat_print_argument(42), 42);
  // None of these print or change anything.
  testing::internal::CaptureStdout();
  stat_print_telv_info();
  stat_acc_print_telv_info(dst.get());
  stat_print_simple_info();
  stat_acc_print_simple_info();
  stat_print_all_info();
  stat_acc_print_all_info();
  stat_print_simple_telv_info();
  stat_acc_print_simple_telv_info();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(jsInfo.methodCount, 1);
  stat_set_info();
}

}  // namespace
