/*
 * Reads a file's version in a child process, so that a damaged version resource can end the child
 * and not the check. The parent sends the request VersionReadCall builds; the child runs
 * AnswerVersionRead, whose result WriteVersionRead packs into one record; ReadVersionRead unpacks
 * it in the parent. Those last two must agree on the order of the record's fields.
 */
#include "machine/version_read.h"

#include <cwchar>

#include "core/child_requests.h"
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

  // Stands if ReadFileVersion never calls OnRuntimeVersion.
  VersionSource source = {VersionSource::kNoVersionInfo, 0, 0};
};

}  // namespace

ChildCall VersionReadCall(const std::wstring& path) {
  return {kVersionReadRequest, {path}, L"", kVersionTimeLimit};
}

Answer WriteVersionRead(const VersionRead& read) {
  Answer answer;
  if (read.answered) {
    answer.Add({L"version", std::to_wstring(read.source.outcome),
                std::to_wstring(read.source.language), std::to_wstring(read.source.codePage),
                read.version});
  }
  return answer;
}

VersionRead ReadVersionRead(const ChildAnswer& child) {
  EndIfEndedFromOutside(child);
  VersionRead read;
  read.child = child;
  if (child.outcome != ChildAnswer::kAnswered) return read;
  const std::vector<Record>& records = child.records;
  // A usable reply is one record of five fields: tag, outcome, language, code page, version.
  // Another shape gives kFound + 1, which the range test below rejects before the cast to the
  // enum.
  unsigned long outcome = records.size() == 1 && records[0].size() == 5
                              ? std::wcstoul(records[0][1].c_str(), nullptr, 10)
                              : VersionSource::kFound + 1;
  if (outcome > VersionSource::kFound) {
    read.child.outcome = ChildAnswer::kEnded;  // not an answer this request gives
    return read;
  }
  read.answered = true;
  read.source = {static_cast<VersionSource::Outcome>(outcome),
                 static_cast<WORD>(std::wcstoul(records[0][2].c_str(), nullptr, 10)),
                 static_cast<WORD>(std::wcstoul(records[0][3].c_str(), nullptr, 10))};
  read.version = records[0][4];
  return read;
}

Answer AnswerVersionRead(const std::vector<std::wstring>& arguments) {
  VersionRead read;
  if (arguments.size() != 1) return Answer();
  SourceKeeper keeper;
  WideString version = ReadFileVersion(ToWideString(arguments[0]), &keeper);
  // A failed string leaves the reply without a record, so ReadVersionRead gives the parent an
  // unanswered read.
  read.answered = !version.Failed();
  read.source = keeper.source;
  read.version = ToStdString(version);
  return WriteVersionRead(read);
}
