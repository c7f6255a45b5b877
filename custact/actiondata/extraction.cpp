#include "actiondata/extraction.h"

#include "platform/char_type.h"

namespace {

bool IsDoubleQuote(const WideString& text, int32_t position) {
  return text.At(position) == L'"';
}

}  // namespace

bool IsWhitespace(wchar_t unit) {
  if (unit < 0x100) return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0xA0;
  if (unit == 0xFFFF) return false;
  return IsSystemSpace(unit);
}

WideString ExtractRequiredVersion(const WideString& actionData) {
  WideString lower = actionData.LowerAscii();
  int32_t option = lower.Find(kVersionOption, 0);
  if (option == WideString::kNotFound) return lower.Failed() ? WideString::Failure() : WideString();
  int32_t start = option + kVersionOption.length;
  int32_t space = lower.Find(L' ', start);
  int32_t end = space == WideString::kNotFound ? lower.Length() : space;
  return lower.Piece(start, end - start);
}

WideString LastArgument(const WideString& actionData) {
  WideString reversed = actionData.Reversed();
  reversed.TrimStart(IsWhitespace);
  reversed.TrimEnd(IsWhitespace);
  WideString argument = reversed.Piece(0, FindUnquotedSpace(reversed, 0));
  // Given back before the last copy: with a single argument each copy is the whole input.
  reversed = WideString();
  argument.Reverse();
  return argument;
}

WideString ExtractConfigFilePath(const WideString& actionData) {
  WideString argument = LastArgument(actionData);
  int32_t length = argument.Length();
  if (length == 0 || !IsDoubleQuote(argument, 0) || !IsDoubleQuote(argument, length - 1)) {
    return argument;
  }
  return length == 1 ? WideString() : argument.Piece(1, length - 2);
}

int32_t FindUnquotedSpace(const WideString& text, int32_t start) {
  int32_t space = text.Find(L' ', start);
  int32_t quote = text.Find(L'"', start);
  while (quote != WideString::kNotFound) {
    if (space == WideString::kNotFound) return text.Length();
    if (space < quote) return space;
    int32_t end = text.Find(L'"', quote + 1);
    if (end == WideString::kNotFound) return space;
    if (end + 1 < text.Length() && IsDoubleQuote(text, end + 1)) ++end;
    quote = text.Find(L'"', end + 1);
    // A space found earlier that lies beyond the quoted section is still the first one after
    // it; searching again only when it lies inside keeps the scan linear.
    if (space < end) space = text.Find(L' ', end + 1);
  }
  return space == WideString::kNotFound ? text.Length() : space;
}
