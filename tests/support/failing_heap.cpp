#include "support/failing_heap.h"

#include <windows.h>

#include "platform/heap.h"

namespace {

uint32_t allocations = 0;
uint32_t failAt = 0;
int64_t outstanding = 0;

}  // namespace

namespace test_heap {

void Reset(uint32_t failAtAllocation) {
  allocations = 0;
  failAt = failAtAllocation;
}

uint32_t Allocations() { return allocations; }
int64_t Outstanding() { return outstanding; }

}  // namespace test_heap

void* AllocateBytes(uint32_t byteCount) {
  ++allocations;
  if (allocations == failAt) return nullptr;
  void* block = HeapAlloc(GetProcessHeap(), 0, byteCount);
  if (block != nullptr) ++outstanding;
  return block;
}

void FreeBytes(void* block) {
  if (block == nullptr) return;
  --outstanding;
  HeapFree(GetProcessHeap(), 0, block);
}
