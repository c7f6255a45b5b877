#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "support/failing_heap.h"
#include "support/windows_env.h"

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

// Which allocations of a counting run are version-information blocks: running out of memory
// there only leaves that directory's runtime version empty, so the call may still succeed.
class VersionBlockSites {
 public:
  VersionBlockSites()
      : hook_(nullptr, "VERSION.dll", "GetFileVersionInfoSizeW", reinterpret_cast<void*>(SizeQuery)) {
    State().real = hook_.Original();
    State().sites.clear();
  }
  // Wraps the counting run: only its allocations are recorded.
  std::function<void()> Recording(std::function<void()> operation) const {
    return [operation] {
      State().recording = true;
      operation();
      State().recording = false;
    };
  }
  bool Contains(uint32_t allocation) const {
    const std::vector<uint32_t>& sites = State().sites;
    return std::find(sites.begin(), sites.end(), allocation) != sites.end();
  }

 private:
  struct Sites {
    void* real = nullptr;
    bool recording = false;
    std::vector<uint32_t> sites;
  };
  static Sites& State() {
    static Sites sites;
    return sites;
  }
  static DWORD WINAPI SizeQuery(LPCWSTR path, LPDWORD handle) {
    DWORD size = reinterpret_cast<DWORD(WINAPI*)(LPCWSTR, LPDWORD)>(State().real)(path, handle);
    // The block is the next allocation, and only made when there is something to read.
    if (State().recording && size != 0) State().sites.push_back(test_heap::Allocations() + 1);
    return size;
  }

  ImportHook hook_;
};
