#include "machine/version_read.h"

#include <cwchar>

#include "core/text_bridge.h"

namespace {

// Keeps where the version came from; the version itself is the call's result.
class SourceKeeper : public LocatorObserver {
 public:
  void OnRuntimeLoader(bool, bool) override {}
  void OnInstallRoot(LONG, LONG, DWORD, DWORD, const WideString*) override {}
  void OnProbe(const WideString&, RuntimeAnswer) override {}
  void OnRuntimeVersion(const WideString&, const VersionSource& read, const WideString&) override {
    source = read;
  }

  VersionSource source = {VersionSource::kNoVersionInfo, 0, 0};
};

}  // namespace

VersionRead ReadVersionInChild(const std::wstring& path) {
  VersionRead read;
  read.child = RunChild(kVersionReadRequest, {path}, L"", kVersionTimeLimit);
  if (read.child.outcome != ChildAnswer::kAnswered) return read;
  // "OUTCOME LANGUAGE CODEPAGE VERSION", the version last and as it is.
  const wchar_t* text = read.child.text.c_str();
  wchar_t* end = nullptr;
  unsigned long fields[3];
  for (unsigned long& field : fields) {
    field = std::wcstoul(text, &end, 10);
    if (end == text || *end != L' ') {
      read.child.outcome = ChildAnswer::kEnded;  // not an answer this request gives
      return read;
    }
    text = end + 1;
  }
  if (fields[0] > VersionSource::kFound) {
    read.child.outcome = ChildAnswer::kEnded;
    return read;
  }
  read.answered = true;
  read.source = {static_cast<VersionSource::Outcome>(fields[0]), static_cast<WORD>(fields[1]),
                 static_cast<WORD>(fields[2])};
  read.version.assign(text, read.child.text.c_str() + read.child.text.size());
  return read;
}

std::wstring AnswerVersionRead(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 1) return L"";
  SourceKeeper keeper;
  WideString version = ReadFileVersion(ToWideString(arguments[0]), &keeper);
  if (version.Failed()) return L"";
  return std::to_wstring(keeper.source.outcome) + L" " + std::to_wstring(keeper.source.language) +
         L" " + std::to_wstring(keeper.source.codePage) + L" " + ToStdString(version);
}
