#include "text/wide_string.h"

#include "platform/heap.h"
#include "text/capacity.h"

namespace {

void CopyUnits(wchar_t* target, const wchar_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) target[i] = source[i];
}

}  // namespace

WideString::WideString(const wchar_t* units, int32_t count) { Append(units, count); }

WideString::~WideString() { FreeBytes(units_); }

WideString::WideString(WideString&& other)
    : units_(other.units_), length_(other.length_), capacity_(other.capacity_),
      failed_(other.failed_) {
  other.units_ = nullptr;
  other.length_ = other.capacity_ = 0;
}

WideString& WideString::operator=(WideString&& other) {
  if (this != &other) {
    FreeBytes(units_);
    units_ = other.units_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    failed_ = other.failed_;
    other.units_ = nullptr;
    other.length_ = other.capacity_ = 0;
  }
  return *this;
}

WideString WideString::Failure() {
  WideString failed;
  failed.failed_ = true;
  return failed;
}

WideString WideString::UpToFirstNul(const wchar_t* units, int32_t capacity) {
  int32_t length = 0;
  while (length < capacity && units[length] != L'\0') ++length;
  return WideString(units, length);
}

void WideString::Fail() {
  FreeBytes(units_);
  units_ = nullptr;
  length_ = capacity_ = 0;
  failed_ = true;
}

bool WideString::Reserve(int32_t length) {
  if (failed_) return false;
  if (length <= capacity_) return true;
  int32_t capacity = GrownCapacity(capacity_, length, kMaxTextLength);
  wchar_t* units =
      static_cast<wchar_t*>(AllocateBytes((static_cast<uint32_t>(capacity) + 1) * 2));
  if (units == nullptr) {
    Fail();
    return false;
  }
  CopyUnits(units, units_, length_);
  units[length_] = L'\0';
  FreeBytes(units_);
  units_ = units;
  capacity_ = capacity;
  return true;
}

void WideString::Append(const wchar_t* units, int32_t count) {
  if (failed_ || count == 0) return;
  if (count > kMaxTextLength - length_) {
    Fail();
    return;
  }
  if (!Reserve(length_ + count)) return;
  CopyUnits(units_ + length_, units, count);
  length_ += count;
  units_[length_] = L'\0';
}

void WideString::Append(const WideString& other) {
  if (other.failed_) {
    Fail();
    return;
  }
  Append(other.units_, other.length_);
}

void WideString::Truncate(int32_t length) {
  if (length >= length_) return;
  length_ = length;
  units_[length_] = L'\0';
}

int32_t WideString::Find(wchar_t unit, int32_t start) const {
  if (start < 0) return kNotFound;
  for (int32_t i = start; i < length_; ++i) {
    if (units_[i] == unit) return i;
  }
  return kNotFound;
}

int32_t WideString::Find(WideLiteral needle, int32_t start) const {
  if (start < 0) return kNotFound;
  for (int32_t i = start; i <= length_ - needle.length; ++i) {
    int32_t matched = 0;
    while (matched < needle.length && units_[i + matched] == needle.units[matched]) ++matched;
    if (matched == needle.length) return i;
  }
  return kNotFound;
}

WideString WideString::Piece(int32_t start, int32_t count) const {
  if (failed_) return Failure();
  return WideString(units_ + start, count);
}

WideString WideString::LowerAscii() const {
  WideString lower = Copy();
  for (int32_t i = 0; i < lower.length_; ++i) {
    wchar_t unit = lower.units_[i];
    if (unit >= L'A' && unit <= L'Z') lower.units_[i] = static_cast<wchar_t>(unit + (L'a' - L'A'));
  }
  return lower;
}

WideString WideString::Reversed() const {
  WideString reversed = Copy();
  reversed.Reverse();
  return reversed;
}

void WideString::Reverse() {
  for (int32_t i = 0, j = length_ - 1; i < j; ++i, --j) {
    wchar_t unit = units_[i];
    units_[i] = units_[j];
    units_[j] = unit;
  }
}

void WideString::TrimStart(bool (*isTrimmed)(wchar_t)) {
  int32_t count = 0;
  while (count < length_ && isTrimmed(units_[count])) ++count;
  if (count == 0) return;
  length_ -= count;
  CopyUnits(units_, units_ + count, length_);
  units_[length_] = L'\0';
}

void WideString::TrimEnd(bool (*isTrimmed)(wchar_t)) {
  int32_t length = length_;
  while (length > 0 && isTrimmed(units_[length - 1])) --length;
  Truncate(length);
}

int WideString::CompareCodeUnits(const WideString& other) const {
  int32_t shorter = length_ < other.length_ ? length_ : other.length_;
  for (int32_t i = 0; i < shorter; ++i) {
    if (units_[i] != other.units_[i]) return units_[i] < other.units_[i] ? -1 : 1;
  }
  if (length_ == other.length_) return 0;
  return length_ < other.length_ ? -1 : 1;
}

bool WideString::Equals(const WideString& other) const {
  return length_ == other.length_ && CompareCodeUnits(other) == 0;
}
