#include "core/answer_records.h"

#include "core/child_process.h"

std::wstring EscapedField(const std::wstring& field) {
  std::wstring escaped;
  for (wchar_t unit : field) {
    if (unit == L'\\') escaped += L"\\\\";
    else if (unit == L'\t') escaped += L"\\t";
    else if (unit == L'\n') escaped += L"\\n";
    else escaped += unit;
  }
  return escaped;
}

void Answer::Add(std::initializer_list<std::wstring> fields) {
  Add(Record(fields));
}

void Answer::Add(const Record& fields) {
  std::wstring line;
  for (const std::wstring& field : fields) line += L"\t" + EscapedField(field);
  text_ += line.substr(1) + L"\n";
}

Record FieldsOf(const std::wstring& line) {
  Record fields(1);
  for (size_t at = 0; at < line.size(); ++at) {
    wchar_t unit = line[at];
    if (unit == L'\t') {
      fields.emplace_back();
    } else if (unit == L'\\' && at + 1 < line.size()) {
      wchar_t next = line[++at];
      fields.back() += next == L't' ? L'\t' : next == L'n' ? L'\n' : next;
    } else {
      fields.back() += unit;
    }
  }
  return fields;
}

bool ReadAnswer(const std::wstring& text, std::vector<Record>& records) {
  records.clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(L'\n', at);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] != kStepMark) records.push_back(FieldsOf(line));
  }
  if (records.empty() || records.back() != Record{L"end"}) return false;
  records.pop_back();
  return true;
}
