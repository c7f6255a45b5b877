#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "support/failing_heap.h"

// Runs `operation` once to count its allocations, then runs `check` once failing each of them
// in turn, and expects every block taken to be given back.
inline void ForEachAllocation(const std::function<void()>& operation,
                              const std::function<void(uint32_t failAt)>& check) {
  test_heap::Reset();
  operation();
  uint32_t count = test_heap::Allocations();
  ASSERT_GT(count, 0u);
  for (uint32_t failAt = 1; failAt <= count; ++failAt) {
    int64_t before = test_heap::Outstanding();
    test_heap::Reset(failAt);
    check(failAt);
    test_heap::Reset();
    EXPECT_EQ(test_heap::Outstanding(), before) << "leak after failing allocation " << failAt;
  }
}
