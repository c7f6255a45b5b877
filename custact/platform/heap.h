#pragma once

#include <stdint.h>

// The one place memory comes from. The DLL links the process heap behind it; tests link a
// version that can fail a chosen allocation, so every failure path can be reached.
void* AllocateBytes(uint32_t byteCount);
void* AllocateZeroedBytes(uint32_t byteCount);
void FreeBytes(void* block);

// Owns one block from AllocateBytes.
class HeapBlock {
 public:
  enum Fill { kUnfilled, kZeroed };
  explicit HeapBlock(uint32_t byteCount, Fill fill = kUnfilled)
      : block_(fill == kZeroed ? AllocateZeroedBytes(byteCount) : AllocateBytes(byteCount)) {}
  ~HeapBlock() { FreeBytes(block_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

  explicit operator bool() const { return block_ != nullptr; }
  template <typename T>
  T* As() const { return static_cast<T*>(block_); }

 private:
  void* block_;
};
