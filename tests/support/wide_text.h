#pragma once

#include <gtest/gtest.h>

#include <string>

#include "text/wide_string.h"

// Between the product's texts and the tests' strings.
inline std::wstring Text(const WideString& text) {
  EXPECT_FALSE(text.Failed());
  return std::wstring(text.Terminated(), text.Length());
}

inline WideString Wide(const std::wstring& text) {
  return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}
