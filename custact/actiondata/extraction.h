#pragma once

#include <stdint.h>

#include "text/wide_string.h"

// Taking the required version and the configuration file's path out of the action data. Pure
// text work: it builds without the platform, so that it can also be fuzzed natively.

// The option that names the required version, found in the action data folded to lower case
// (ASCII letters only).
constexpr WideLiteral kVersionOption = L"/reqversion=";

inline bool HasVersionOption(const WideString& actionData) {
  return actionData.LowerAscii().Find(kVersionOption, 0) != WideString::kNotFound;
}

WideString ExtractRequiredVersion(const WideString& actionData);
WideString ExtractConfigFilePath(const WideString& actionData);
// The last argument as the action data writes it, with any double quotes around it.
WideString LastArgument(const WideString& actionData);
int32_t FindUnquotedSpace(const WideString& text, int32_t start);

// The white space trimmed around the last argument: a fixed set below U+0100, the system's
// character-type information above, never U+FFFF.
bool IsWhitespace(wchar_t unit);
