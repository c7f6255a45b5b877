// Generated action data checked against the plain model: the required version, the file path
// and the file's bytes. A difference is shrunk to the smallest input that still shows it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "actiondata/action_data.h"
#include "support/action_data_model.h"
#include "support/wide_text.h"
#include "support/windows_env.h"

namespace {

// Pieces that matter to the rules, and some that do not.
const std::vector<std::wstring> kPieces = {
    L" ", L" ", L" ", L"\t", L"\r\n", L"\u00a0", L"\u0085", L"\u3000", L"\u2003", L"\u4e2d",
    L"\"", L"\"", L"\"\"", L"/reqversion=", L"/REQVersion=", L"/reqVERSION=2.0.50727",
    L"reqversion=", L"/reqversion", L"2.0", L".", L"a", L"Z", L"C:\\x y\\a.config", L"\\",
    std::wstring(1, static_cast<wchar_t>(0xD800)), std::wstring(1, static_cast<wchar_t>(0xDC00)),
    L"\uFFFF", L"\u00e9", L"&", L"<", L">", L"'", L"\u0001", L"\u001F", L"\n",
    // Full-width forms, which code page 1252 turns into markup.
    L"\uFF02", L"\uFF06", L"\uFF07", L"\uFF1C", L"\uFF1E",
};

std::wstring Generate(std::mt19937& random) {
  std::wstring text;
  size_t pieces = random() % 16;
  if (random() % 8 == 0) pieces = 0;  // empty texts now and then
  bool blankOnly = random() % 16 == 0;
  for (size_t i = 0; i < pieces; ++i) {
    text += blankOnly ? kPieces[random() % 10] : kPieces[random() % kPieces.size()];
  }
  return text;
}

// What differs between product and model for this input, or nothing.
std::string Difference(const std::wstring& actionData, const std::wstring& file) {
  WideString data = Wide(actionData);
  WideString version = ExtractRequiredVersion(data);
  WideString path = ExtractConfigFilePath(data);
  if (std::wstring(version.Terminated(), version.Length()) != model::RequiredVersion(actionData)) {
    return "required version";
  }
  if (std::wstring(path.Terminated(), path.Length()) != model::ConfigFilePath(actionData)) {
    return "configuration file path";
  }
  std::wstring expected = model::RequiredVersion(actionData);
  if (model::HoldsControlXmlCannotCarry(model::ThreadAnsiBytes(expected))) {
    bool existed = FileExists(file);
    std::string before = existed ? ReadFileBytes(file) : "";
    if (WriteRuntimeConfigFile(Wide(file), version)) return "file written";
    if (FileExists(file) != existed || (existed && ReadFileBytes(file) != before)) return "file changed";
    return "";
  }
  if (!WriteRuntimeConfigFile(Wide(file), version)) return "file not written";
  if (ReadFileBytes(file) != model::ConfigFileBytes(expected)) {
    return "file bytes";
  }
  return "";
}

// Removes code units one at a time for as long as the input still differs.
std::wstring Shrink(std::wstring input, const std::wstring& file) {
  for (bool shorter = true; shorter;) {
    shorter = false;
    for (size_t i = 0; i < input.size(); ++i) {
      std::wstring candidate = input.substr(0, i) + input.substr(i + 1);
      if (!Difference(candidate, file).empty()) {
        input = candidate;
        shorter = true;
        break;
      }
    }
  }
  return input;
}

std::string Escaped(const std::wstring& text) {
  std::string out;
  char unit[16];
  for (wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(c));
      out += unit;
    }
  }
  return out;
}

TEST(GeneratedActionData, AgreesWithTheModel) {
  ScratchDir dir;
  std::wstring file = dir / L"generated.config";
  std::mt19937 random(122026);
  constexpr int kInputs = 100000;
  for (int i = 0; i < kInputs; ++i) {
    std::wstring input = Generate(random);
    std::string what = Difference(input, file);
    if (!what.empty()) {
      std::wstring smallest = Shrink(input, file);
      FAIL() << what << " differs for input " << i << "; smallest failing input: ["
             << Escaped(smallest) << "] (" << Difference(smallest, file) << ")";
    }
  }
}

}  // namespace
