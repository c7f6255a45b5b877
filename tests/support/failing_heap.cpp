#include "support/failing_heap.h"

#include <windows.h>

#include <set>

#include "platform/heap.h"

namespace {

uint32_t allocations = 0;
uint32_t failAt = 0;
int64_t outstanding = 0;
int64_t bytesInUse = 0;
int64_t peakBytes = 0;
uint32_t guardedBytes = 0;  // 0: no block is guarded
std::set<void*> guardedBlocks;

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

GuardedEnds::GuardedEnds(uint32_t byteCount) { guardedBytes = byteCount; }
GuardedEnds::~GuardedEnds() { guardedBytes = 0; }

}  // namespace test_heap

namespace {

// Readable pages for the block, then one that is not, the block at the end of the first; the
// pages come zeroed.
void* AllocateGuarded(uint32_t byteCount) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  SIZE_T readable = (byteCount + system.dwPageSize - 1) / system.dwPageSize * system.dwPageSize;
  auto* pages = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, readable + system.dwPageSize, MEM_RESERVE, PAGE_NOACCESS));
  if (pages == nullptr || VirtualAlloc(pages, readable, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    return nullptr;
  }
  void* block = pages + readable - byteCount;
  guardedBlocks.insert(block);
  return block;
}

size_t BlockBytes(void* block) {
  if (guardedBlocks.count(block) == 0) return HeapSize(GetProcessHeap(), 0, block);
  MEMORY_BASIC_INFORMATION region;
  VirtualQuery(block, &region, sizeof region);
  return static_cast<unsigned char*>(region.BaseAddress) + region.RegionSize -
         static_cast<unsigned char*>(block);
}

void* Allocate(uint32_t byteCount, DWORD flags) {
  ++allocations;
  if (allocations == failAt) return nullptr;
  void* block = byteCount != 0 && byteCount == guardedBytes
                    ? AllocateGuarded(byteCount)
                    : HeapAlloc(GetProcessHeap(), flags, byteCount);
  if (block == nullptr) return nullptr;
  ++outstanding;
  bytesInUse += static_cast<int64_t>(BlockBytes(block));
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
  bytesInUse -= static_cast<int64_t>(BlockBytes(block));
  if (guardedBlocks.erase(block) == 0) {
    HeapFree(GetProcessHeap(), 0, block);
    return;
  }
  MEMORY_BASIC_INFORMATION region;
  VirtualQuery(block, &region, sizeof region);
  VirtualFree(region.AllocationBase, 0, MEM_RELEASE);
}
