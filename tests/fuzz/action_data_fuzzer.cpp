// Any input, read as UTF-16 code units, is action data: the extraction must give what the plain
// model of the rules gives, and every text must stay within its storage and its input.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "actiondata/extraction.h"
#include "support/action_data_model.h"

namespace {

static_assert(sizeof(wchar_t) == 2, "build with -fshort-wchar");

std::u16string Units(const WideString& text) {
  const wchar_t* units = text.Terminated();
  return std::u16string(units, units + text.Length());
}

// A text that is whole, terminated, and no longer than `limit`.
void CheckBounds(const WideString& text, int32_t limit) {
  if (text.Failed() || text.Length() < 0 || text.Length() > limit) __builtin_trap();
  if (text.Terminated()[text.Length()] != L'\0') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t count = size / 2;
  std::vector<wchar_t> units(count);
  if (count > 0) memcpy(units.data(), data, count * 2);
  std::u16string text(units.begin(), units.end());
  WideString actionData(units.data(), static_cast<int32_t>(count));
  int32_t length = static_cast<int32_t>(count);

  WideString version = ExtractRequiredVersion(actionData);
  WideString path = ExtractConfigFilePath(actionData);
  CheckBounds(version, length);
  CheckBounds(path, length);
  if (Units(version) != model::RequiredVersion(text)) __builtin_trap();
  if (Units(path) != model::ConfigFilePath(text)) __builtin_trap();
  // The scan from other starts than the extraction's own, outside the text too.
  for (int32_t start : {-1, 1, length / 2, length - 1, length, length + 1}) {
    if (FindUnquotedSpace(actionData, start) != model::FindUnquotedSpace(text, start)) {
      __builtin_trap();
    }
  }
  if (Units(actionData) != text) __builtin_trap();  // the input is not changed
  return 0;
}
