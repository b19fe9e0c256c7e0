// A caller's row check for the threaded-decode tests: counts its calls,
// notes the rows it was given, whether they ever went back or came from a
// thread other than the one that started the log, and answers 0 at call
// stopAt (0: never).
#pragma once
#include <cstdint>
#include <thread>

#include "pelm_decinfo.h"

namespace pt {

struct RowCheckLog {
  int calls = 0;
  int stopAt = 0;
  int lastRow = -1;
  bool rise = true;
  bool otherThread = false;
  std::thread::id caller;
};

inline RowCheckLog& row_check_log() {
  static RowCheckLog log;
  return log;
}

// Starts a new log on the calling thread.
inline void start_row_check_log(int stopAt) {
  RowCheckLog& c = row_check_log();
  c = RowCheckLog();
  c.stopAt = stopAt;
  c.caller = std::this_thread::get_id();
}

inline int32_t logging_row_check(TELV_DecInfo*, int32_t row, ...) {
  RowCheckLog& c = row_check_log();
  ++c.calls;
  if (std::this_thread::get_id() != c.caller) c.otherThread = true;
  if (row < c.lastRow) c.rise = false;
  c.lastRow = row;
  return c.calls == c.stopAt ? 0 : 1;
}

}  // namespace pt
