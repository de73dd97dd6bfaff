// Whether the running test case is the first of its process. State that
// the library keeps for the whole process (caches of what was last sent to
// the server) is fresh only there; ctest runs every case in a process of
// its own, a test binary run whole does not.
#pragma once

#include <gtest/gtest.h>

inline bool first_case_of_process() {
  const auto *u = testing::UnitTest::GetInstance();
  for (int i = 0; i < u->total_test_suite_count(); i++) {
    const testing::TestSuite *s = u->GetTestSuite(i);
    for (int j = 0; j < s->total_test_count(); j++) {
      const testing::TestInfo *t = s->GetTestInfo(j);
      if (t != u->current_test_info() && t->result()->start_timestamp() != 0) return false;
    }
  }
  return true;
}
