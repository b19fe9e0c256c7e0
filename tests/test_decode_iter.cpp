// The row-iteration calls answer with their fixed results whatever they are
// given, null arguments included, and touch nothing they are given.
#include <gtest/gtest.h>

#include <cstring>

#include "pelm_decinfo.h"
#include "pelm_jpegiter.h"

namespace {

TEST(DecodeIter, FixedResultsWithNullAndRealArguments) {
  // Two bytes that are no image are enough here, because the info is only handed to the calls and
  // never parsed.
  TELV_DecInfo* d = ZAVROTELV_CreateDecInfo(TELV_STREAM_MEMORY, const_cast<char*>("xy"), 2, TELV_COLOR_RGBA8888, 0);
  ASSERT_NE(d, nullptr);
  TELV_DecInfo before;
  // The snapshot is of the struct's own bytes, so the memcmp at the end notices a changed field or
  // pointer but not a change in memory that a pointer leads to.
  std::memcpy(&before, d, sizeof before);
  unsigned char buf[16] = {};
  // Null goes first, then the real info, and both passes share buf and expect the same results.
  for (TELV_DecInfo* arg : {static_cast<TELV_DecInfo*>(nullptr), d}) {
    EXPECT_EQ(ZAVROTELV_GetCurOutputRow(arg), 0);
    EXPECT_EQ(ZAVROTELV_AbortJPEGIter(arg), 1);
    EXPECT_EQ(ZAVROTELV_InitJPEGIter(arg, buf, 4, 4), 1);
    EXPECT_EQ(ZAVROTELV_PrepareJPEGIter(arg, 0), 1);
    EXPECT_EQ(ZAVROTELV_DecodeJPEGIter(arg, buf, 4, 4, 1), 1);
    EXPECT_EQ(ZAVROTELV_DecodeJPEGMidpIter4KRP(arg, buf, nullptr), 1);
    EXPECT_EQ(ZAVROTELV_DecodeJPEGIter4KRP(arg, buf), 1);
    EXPECT_EQ(TELVJ_JPEGDecIterInit(nullptr, arg), 1);
    EXPECT_EQ(TELVJ_DecodeImageIterInit(nullptr, arg, nullptr), 200);
    EXPECT_EQ(TELVJ_JPEGDecIterInitProg(nullptr), 200);
  }
  EXPECT_EQ(std::memcmp(&before, d, sizeof before), 0);
  for (unsigned char c : buf) EXPECT_EQ(c, 0);
  ZAVROTELV_DestroyDecInfo(d);
}

}  // namespace
