#pragma once

#include <stdint.h>

// A fixed text known at compile time, with its length in code units.
struct WideLiteral {
  template <int32_t N>
  constexpr WideLiteral(const wchar_t (&text)[N]) : units(text), length(N - 1) {}  // NOLINT
  const wchar_t* units;
  int32_t length;
};

// A growable sequence of UTF-16 code units. There are no exceptions here: a value whose storage
// could not be had is "failed", every operation on a failed value gives a failed value, and
// callers check Failed() before anything with a side effect.
class WideString {
 public:
  static constexpr int32_t kNotFound = -1;

  WideString() = default;
  WideString(const wchar_t* units, int32_t count);
  WideString(WideLiteral literal) : WideString(literal.units, literal.length) {}  // NOLINT
  ~WideString();
  WideString(WideString&& other);
  WideString& operator=(WideString&& other);
  WideString(const WideString&) = delete;
  WideString& operator=(const WideString&) = delete;

  static WideString Failure();
  // The units of a buffer up to its first NUL, or all of them when it holds none.
  static WideString UpToFirstNul(const wchar_t* units, int32_t capacity);

  WideString Copy() const { return Piece(0, length_); }
  bool Failed() const { return failed_; }
  int32_t Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  wchar_t At(int32_t position) const { return units_[position]; }
  bool EndsWith(wchar_t unit) const { return length_ > 0 && units_[length_ - 1] == unit; }
  // Always NUL-terminated, also when empty or failed.
  const wchar_t* Terminated() const { return units_ != nullptr ? units_ : L""; }

  void Append(const wchar_t* units, int32_t count);
  void Append(const WideString& other);
  void Append(WideLiteral literal) { Append(literal.units, literal.length); }
  void Append(wchar_t unit) { Append(&unit, 1); }
  void Truncate(int32_t length);

  // Searches look at `start` and after it; a negative start or one at or past the end finds
  // nothing.
  int32_t Find(wchar_t unit, int32_t start) const;
  int32_t Find(WideLiteral needle, int32_t start) const;
  WideString Piece(int32_t start, int32_t count) const;
  WideString LowerAscii() const;
  WideString Reversed() const;
  void Reverse();
  void TrimStart(bool (*isTrimmed)(wchar_t));
  void TrimEnd(bool (*isTrimmed)(wchar_t));

  // Code-unit order: unsigned 16-bit units, first difference decides, a prefix sorts first.
  int CompareCodeUnits(const WideString& other) const;
  bool Equals(const WideString& other) const;

 private:
  bool Reserve(int32_t length);
  void Fail();

  wchar_t* units_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;  // units, not counting the terminator
  bool failed_ = false;
};
