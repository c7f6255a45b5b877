#include "support/failing_heap.h"

#include <windows.h>

#include "platform/heap.h"

namespace {

uint32_t allocations = 0;
uint32_t failAt = 0;
int64_t outstanding = 0;
int64_t bytesInUse = 0;
int64_t peakBytes = 0;

}  // namespace

namespace test_heap {

void Reset(uint32_t failAtAllocation) {
  allocations = 0;
  failAt = failAtAllocation;
}

uint32_t Allocations() { return allocations; }
int64_t Outstanding() { return outstanding; }
void ResetPeak() { peakBytes = bytesInUse; }
int64_t PeakBytes() { return peakBytes; }

}  // namespace test_heap

void* AllocateBytes(uint32_t byteCount) {
  ++allocations;
  if (allocations == failAt) return nullptr;
  void* block = HeapAlloc(GetProcessHeap(), 0, byteCount);
  if (block == nullptr) return nullptr;
  ++outstanding;
  bytesInUse += static_cast<int64_t>(HeapSize(GetProcessHeap(), 0, block));
  if (bytesInUse > peakBytes) peakBytes = bytesInUse;
  return block;
}

void FreeBytes(void* block) {
  if (block == nullptr) return;
  --outstanding;
  bytesInUse -= static_cast<int64_t>(HeapSize(GetProcessHeap(), 0, block));
  HeapFree(GetProcessHeap(), 0, block);
}
