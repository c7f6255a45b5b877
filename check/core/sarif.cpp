#include "core/sarif.h"

#include <windows.h>

#include "core/basics.h"
#include "core/console.h"
#include "core/path_form.h"
#include "core/text_bridge.h"
#include "platform/handles.h"

namespace {

std::wstring Json(const std::wstring& text) {
  std::wstring quoted = L"\"";
  for (wchar_t unit : text) {
    if (unit == L'"' || unit == L'\\') {
      quoted += L'\\';
      quoted += unit;
    } else if (unit < 0x20) {
      quoted += L"\\u" + Hex(unit, 4);
    } else {
      quoted += unit;
    }
  }
  return quoted + L"\"";
}

std::wstring Text(const std::wstring& text) { return L"{\"text\": " + Json(text) + L"}"; }

// Unreserved characters stay; every other UTF-8 byte is percent-encoded.
std::wstring PercentEncoded(const std::wstring& path) {
  std::wstring encoded;
  for (size_t at = 0; at < path.size(); ++at) {
    wchar_t unit = path[at];
    if ((unit >= L'a' && unit <= L'z') || (unit >= L'A' && unit <= L'Z') ||
        (unit >= L'0' && unit <= L'9') || std::wstring(L"-._~/").find(unit) != std::wstring::npos) {
      encoded += unit;
      continue;
    }
    int length = IS_HIGH_SURROGATE(unit) && at + 1 < path.size() ? 2 : 1;
    char bytes[8];
    int count = WideCharToMultiByte(CP_UTF8, 0, path.data() + at, length, bytes, sizeof bytes,
                                    nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      encoded += L"%" + Hex(static_cast<unsigned char>(bytes[i]), 2);
    }
    at += length - 1;
  }
  return encoded;
}

std::wstring Slashed(std::wstring path) {
  for (wchar_t& unit : path) {
    if (unit == L'\\') unit = L'/';
  }
  return path;
}

// FNV-1a over the finding's identity: the same finding of the same package, run after run.
std::wstring Fingerprint(const Finding& finding) {
  std::wstring identity = std::wstring(finding.rule->id) + L"|" + LogicalLocation(finding) + L"|" +
                          finding.message;
  uint64_t hash = 0xcbf29ce484222325ull;
  for (wchar_t unit : identity) {
    hash = (hash ^ (unit & 0xFF)) * 0x100000001b3ull;
    hash = (hash ^ (unit >> 8)) * 0x100000001b3ull;
  }
  return Hex(hash, 16);
}

std::wstring RuleObject(const Rule& rule) {
  return L"{\"id\": " + Json(rule.id) + L", \"name\": " + Json(rule.name) +
         L", \"shortDescription\": " + Text(rule.brief) + L", \"fullDescription\": " +
         Text(rule.full) + L", \"help\": " + Text(rule.help) +
         L", \"defaultConfiguration\": {\"level\": \"" + LevelName(rule.level) + L"\"}}";
}

std::wstring ResultObject(const Reported& reported, const std::wstring& uri) {
  const Finding& finding = *reported.finding;
  size_t index = static_cast<size_t>(finding.rule - AllRules().begin());
  std::wstring result = L"{\"ruleId\": " + Json(finding.rule->id) +
                        L", \"ruleIndex\": " + std::to_wstring(index) + L", \"level\": \"" +
                        LevelName(reported.level) + L"\", \"message\": " +
                        Text(FindingText(finding));
  std::wstring location;
  if (!uri.empty()) {
    location += L"\"physicalLocation\": {\"artifactLocation\": {\"uri\": " + Json(uri) + L"}}";
  }
  if (!finding.row.empty()) {
    location += std::wstring(location.empty() ? L"" : L", ") +
                L"\"logicalLocations\": [{\"name\": " + Json(finding.row) +
                L", \"fullyQualifiedName\": " + Json(LogicalLocation(finding)) +
                L", \"kind\": \"object\"}]";
  }
  if (!location.empty()) result += L", \"locations\": [{" + location + L"}]";
  return result + L", \"partialFingerprints\": {\"custactFinding/v1\": \"" +
         Fingerprint(finding) + L"\"}}";
}

std::wstring SarifLog(const std::vector<Reported>& results, const std::wstring& uri) {
  std::wstring rules;
  for (const Rule& rule : AllRules())
    rules += (rules.empty() ? L"\n        " : L",\n        ") + RuleObject(rule);
  std::wstring listed;
  for (const Reported& reported : results)
    listed += (listed.empty() ? L"\n      " : L",\n      ") + ResultObject(reported, uri);
  return L"{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
         L"  \"version\": \"2.1.0\",\n  \"runs\": [{\n    \"tool\": {\"driver\": {"
         L"\"name\": \"custact-check\", \"version\": \"" CUSTACT_VERSION L"\", "
         L"\"semanticVersion\": \"" CUSTACT_VERSION L"\", \"rules\": [" + rules +
         L"]}},\n    \"results\": [" + listed + L"]\n  }]\n}\n";
}

}  // namespace

std::wstring ArtifactUri(const std::wstring& path) {
  std::wstring full = FullPath(path);
  std::wstring current = FullPath(L".");
  if (!current.empty() && current.back() != L'\\') current += L'\\';
  int length = static_cast<int>(current.size());
  if (full.size() > current.size() &&
      CompareStringOrdinal(full.c_str(), length, current.c_str(), length, TRUE) == CSTR_EQUAL) {
    return PercentEncoded(Slashed(full.substr(current.size())));
  }
  return L"file:///" + PercentEncoded(Slashed(full));
}

namespace {

UniqueFile OpenToCompare(const std::wstring& path) {
  return UniqueFile(CreateFileW(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Writes `bytes` to a new file beside `file`, then puts it in its place; the error, with nothing
// left behind, when a step fails.
DWORD WriteInPlace(const std::wstring& file, const std::string& bytes) {
  std::wstring folder = FolderOf(file);
  wchar_t temporary[MAX_PATH + 1];
  if (folder.empty() || folder.size() > MAX_PATH - 14) return ERROR_BAD_PATHNAME;
  if (GetTempFileNameW(folder.c_str(), L"cck", 0, temporary) == 0) return GetLastError();
  UniqueFile output(CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD error = ERROR_SUCCESS;
  if (!output || !WriteAll(output.Get(), bytes.data(), static_cast<DWORD>(bytes.size()))) {
    error = GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;  // a short write sets none
  }
  output.Reset();
  if (error == ERROR_SUCCESS &&
      !MoveFileExW(temporary, file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != ERROR_SUCCESS) DeleteFileW(temporary);
  return error;
}

}  // namespace

const wchar_t* ToolVersion() { return CUSTACT_VERSION; }

bool IsSameFile(const std::wstring& first, const std::wstring& second) {
  UniqueFile one = OpenToCompare(first);
  UniqueFile other = OpenToCompare(second);
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return one && other && GetFileInformationByHandle(one.Get(), &a) &&
         GetFileInformationByHandle(other.Get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool WriteSarif(const std::wstring& file, const std::vector<Reported>& results,
                const std::wstring& artifact) {
  std::string utf8 = ToUtf8(SarifLog(results, artifact.empty() ? L"" : ArtifactUri(artifact)));
  DWORD error = WriteInPlace(file, utf8);
  if (error != ERROR_SUCCESS) {
    PrintError(L"custact-check: cannot write " + Quoted(file) + L" (error " +
               std::to_wstring(error) + L")");
    return false;
  }
  return true;
}
