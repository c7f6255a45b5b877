#pragma once

#include <stddef.h>

#include <string>

// A note says what was not evaluated and why; it counts as neither an error nor a warning.
enum class Level { kError, kWarning, kNote };
// The level as MSBuild's lines and SARIF both spell it.
inline const wchar_t* LevelName(Level level) {
  return level == Level::kError ? L"error" : level == Level::kWarning ? L"warning" : L"note";
}

// One kind of finding. An id, once given, keeps its meaning: a new kind gets a new id.
// Ids are numbered by area: 1xxx the machine, 21xx a package's action definitions and
// sequencing, 22xx its action data, 23xx the file the action writes, 24xx who else can write
// there, 25xx what the engine could not evaluate.
struct Rule {
  const wchar_t* id;
  Level level;
  const wchar_t* name;   // PascalCase, for SARIF
  const wchar_t* brief;  // one sentence
  const wchar_t* full;   // what it means and why it fails
  const wchar_t* help;   // the fix
  const wchar_t* table;  // where it is authored, for ICE records; empty for the machine
  const wchar_t* column;
};

// Every rule, in id order.
struct RuleCatalogue {
  const Rule* first;
  size_t count;
  const Rule* begin() const { return first; }
  const Rule* end() const { return first + count; }
};
RuleCatalogue AllRules();
// The rule with `id`, or null.
const Rule* FindRule(const wchar_t* id);
// CUST2304's message for a relative `path`, the same in both verbs.
std::wstring RelativePathMessage(const std::wstring& path);
