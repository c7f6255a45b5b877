#pragma once

#include <stdint.h>

// The tests' allocator behind AllocateBytes: counts allocations and can fail a chosen one.
namespace test_heap {

// Starts counting from zero; `failAt` is the 1-based allocation to fail, 0 for none.
void Reset(uint32_t failAt = 0);
uint32_t Allocations();
// Blocks taken and not yet given back since the program started.
int64_t Outstanding();
// The most bytes held at once since the last ResetPeak.
void ResetPeak();
int64_t PeakBytes();

// While it lives, every block of exactly `byteCount` bytes ends where a page that faults on any
// access begins, so that a read one byte past it ends the program. Such a block is only as
// aligned as its size makes it.
class GuardedEnds {
 public:
  explicit GuardedEnds(uint32_t byteCount);
  ~GuardedEnds();
  GuardedEnds(const GuardedEnds&) = delete;
  GuardedEnds& operator=(const GuardedEnds&) = delete;
};

}  // namespace test_heap
