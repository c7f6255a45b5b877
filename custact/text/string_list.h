#pragma once

#include <stdint.h>

#include "text/wide_string.h"

// An ordered list of wide strings. Like the texts it holds, it fails instead of throwing:
// storage that cannot be had, or a failed text appended, marks the whole list failed.
class WideStringList {
 public:
  WideStringList() = default;
  ~WideStringList();
  WideStringList(WideStringList&& other);
  WideStringList& operator=(WideStringList&& other);
  WideStringList(const WideStringList&) = delete;
  WideStringList& operator=(const WideStringList&) = delete;

  bool Failed() const { return failed_; }
  void Fail();
  int32_t Count() const { return count_; }
  const WideString& At(int32_t index) const { return items_[index]; }

  void Append(WideString item);
  void Clear();

 private:
  WideString* items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  bool failed_ = false;
};
