#include "platform/heap.h"

#include <windows.h>

void* AllocateBytes(uint32_t byteCount) {
  return HeapAlloc(GetProcessHeap(), 0, byteCount);
}

void* AllocateZeroedBytes(uint32_t byteCount) {
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, byteCount);
}

void FreeBytes(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
