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

namespace {

void* Allocate(uint32_t byteCount, DWORD flags) {
  ++allocations;
  if (allocations == failAt) return nullptr;
  void* block = HeapAlloc(GetProcessHeap(), flags, byteCount);
  if (block == nullptr) return nullptr;
  ++outstanding;
  bytesInUse += static_cast<int64_t>(HeapSize(GetProcessHeap(), 0, block));
  if (bytesInUse > peakBytes) peakBytes = bytesInUse;
  return block;
}

}  // namespace

// Unzeroed blocks come filled with bytes that change from one allocation to the next, so that a
// read of anything the code did not write shows as junk instead of a lucky zero.
void* AllocateBytes(uint32_t byteCount) {
  auto* block = static_cast<unsigned char*>(Allocate(byteCount, 0));
  if (block != nullptr) {
    unsigned char junk = static_cast<unsigned char>(0x80 | (allocations & 0x7F));
    for (uint32_t i = 0; i < byteCount; ++i) block[i] = junk;
  }
  return block;
}

void* AllocateZeroedBytes(uint32_t byteCount) { return Allocate(byteCount, HEAP_ZERO_MEMORY); }

void FreeBytes(void* block) {
  if (block == nullptr) return;
  --outstanding;
  bytesInUse -= static_cast<int64_t>(HeapSize(GetProcessHeap(), 0, block));
  HeapFree(GetProcessHeap(), 0, block);
}
