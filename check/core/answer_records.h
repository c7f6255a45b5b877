#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// A child's answer of many parts: one record a line, its fields separated by tabs, each escaped
// so that any text, tabs and line breaks too, comes back as it was.
class Answer {
 public:
  void Add(std::initializer_list<std::wstring> fields);
  void Add(const std::vector<std::wstring>& fields);
  const std::wstring& Text() const { return text_; }

 private:
  std::wstring text_;
};

// One record's fields, unescaped.
std::vector<std::wstring> Fields(const std::wstring& line);

// The records of an answer, skipping empty lines and the steps a child told its parent.
std::vector<std::vector<std::wstring>> Records(const std::wstring& text);
