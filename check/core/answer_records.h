#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// A child's answer of many parts: one record a line, its fields separated by tabs, each escaped
// so that any text, tabs and line breaks too, comes back as it was. A whole answer closes with
// the record `end`: a child that ended part-way gave none.
using Record = std::vector<std::wstring>;

class Answer {
 public:
  void Add(std::initializer_list<std::wstring> fields);
  void Add(const Record& fields);
  // The records, then `end`.
  std::wstring Closed() const { return text_ + L"end\n"; }
  bool Empty() const { return text_.empty(); }

 private:
  std::wstring text_;
};

// One field as a record holds it, escaped; and the fields of one line, as they were.
std::wstring EscapedField(const std::wstring& field);
Record FieldsOf(const std::wstring& line);

// The records of a whole answer, without its `end`, skipping the steps a child told its parent;
// false when the text does not close with `end`.
bool ReadAnswer(const std::wstring& text, std::vector<Record>& records);
