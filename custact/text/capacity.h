#pragma once

#include <stdint.h>

// The longest text: its storage, (length + 1) code units of 2 bytes, stays within 32 bits.
constexpr int32_t kMaxTextLength = 0x7FFFFFFE;

// The capacity to grow to: doubled so that a run of appends stays linear, never beyond `limit`
// (the caller has checked that `needed` is within it), and at least `needed`.
inline int32_t GrownCapacity(int32_t current, int32_t needed, int32_t limit, int32_t first = 0) {
  int32_t grown = current == 0 ? first : (current > limit / 2 ? limit : current * 2);
  return grown < needed ? needed : grown;
}
