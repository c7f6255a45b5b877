// Prints the custom action's costs: a whole call beside a baseline that makes the same platform
// calls in the same order with no text handling of ours, and parsing time by size and kind of
// action data.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "actiondata/action_data.h"
#include "support/windows_env.h"
#include "timing.h"

namespace {

constexpr int kWholeCallPairs = 22;

using RuntimeInfoFunction = HRESULT(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, LPWSTR,
                                             DWORD, DWORD*, LPWSTR, DWORD, DWORD*);
using ManagedInstallFunction = UINT(WINAPI*)(MSIHANDLE);

template <typename Proc>
Proc Export(HMODULE module, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The platform calls of one successful call, in order, with fixed buffers and no texts.
UINT BaselineCall(MSIHANDLE hInstall) {
  wchar_t loaderPath[MAX_PATH];
  lstrcpyW(loaderPath + GetSystemDirectoryW(loaderPath, MAX_PATH), L"\\mscoree.dll");
  HMODULE loader = LoadLibraryW(loaderPath);
  GetProcAddress(loader, "GetCORVersion");
  FreeLibrary(loader);

  static wchar_t root[256];
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\.NETFramework", 0, KEY_READ, &key);
  DWORD size = 512;
  RegQueryValueExW(key, L"InstallRoot", nullptr, nullptr, reinterpret_cast<BYTE*>(root), &size);
  RegCloseKey(key);

  static wchar_t data[4096];
  DWORD count = 0;
  MsiGetPropertyW(hInstall, L"CustomActionData", nullptr, &count);
  count = 4096;
  MsiGetPropertyW(hInstall, L"CustomActionData", data, &count);
  // The path is the last argument, between its quotes.
  std::wstring config(data);
  config = config.substr(config.rfind(L" \"") + 2);
  config.pop_back();

  const wchar_t* pieces[] = {L"<?xml version=\"1.0\"?>\n<configuration>\n<startup>\n",
                             L"<supportedRuntime version=\"v", L"2.0.50727", L"\"/>\n",
                             L"</startup>\n</configuration>"};
  static char text[512];
  int length = 0;
  for (const wchar_t* piece : pieces) {
    int units = lstrlenW(piece);
    int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, piece, units, nullptr, 0, nullptr, nullptr);
    length += WideCharToMultiByte(CP_THREAD_ACP, 0, piece, units, text + length, bytes, nullptr,
                                  nullptr);
  }
  HANDLE file = CreateFileW(config.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, text, length, &written, nullptr);
  CloseHandle(file);

  static wchar_t names[128][MAX_PATH];
  int nameCount = 0;
  WIN32_FIND_DATAW entry = {};
  HANDLE search = FindFirstFileW((std::wstring(root) + L"*").c_str(), &entry);
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) lstrcpyW(names[nameCount++], entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);

  static wchar_t chosen[MAX_PATH];
  chosen[0] = L'\0';
  for (int i = 0; i < nameCount; ++i) {
    UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    HMODULE probe = LoadLibraryW(loaderPath);
    auto info = Export<RuntimeInfoFunction>(probe, "GetRequestedRuntimeInfo");
    wchar_t directory[MAX_PATH], version[MAX_PATH];
    DWORD directoryLength = 0, versionLength = 0;
    HRESULT status = info(nullptr, names[i], nullptr, 0, 0, directory, MAX_PATH, &directoryLength,
                          version, MAX_PATH, &versionLength);
    FreeLibrary(probe);
    SetErrorMode(mode);
    if (status != S_OK) continue;

    std::wstring path = std::wstring(root) + names[i] + L"\\mscorlib.dll";
    DWORD handle = 0;
    DWORD blockSize = GetFileVersionInfoSizeW(path.c_str(), &handle);
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, blockSize);
    GetFileVersionInfoW(path.c_str(), handle, blockSize, block);
    void* value = nullptr;
    UINT valueLength = 0;
    VerQueryValueW(block, L"\\VarFileInfo\\Translation", &value, &valueLength);
    VerQueryValueW(block, L"\\StringFileInfo\\040904b0\\FileVersion", &value, &valueLength);
    static char narrow[128];
    static wchar_t wide[128];
    const wchar_t* fileVersion = static_cast<const wchar_t*>(value);
    int units = lstrlenW(fileVersion);
    WideCharToMultiByte(CP_THREAD_ACP, 0, fileVersion, units, nullptr, 0, nullptr, nullptr);
    int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, fileVersion, units, narrow, 128, nullptr, nullptr);
    MultiByteToWideChar(CP_THREAD_ACP, 0, narrow, bytes, nullptr, 0);
    MultiByteToWideChar(CP_THREAD_ACP, 0, narrow, bytes, wide, 128);
    HeapFree(GetProcessHeap(), 0, block);
    if (chosen[0] == L'\0') lstrcpyW(chosen, (std::wstring(root) + names[i]).c_str());
  }

  HMODULE library = LoadLibraryW((std::wstring(chosen) + L"\\InstallUtilLib.dll").c_str());
  UINT result = Export<ManagedInstallFunction>(library, "ManagedInstall")(hInstall);
  FreeLibrary(library);
  DeleteFileW(config.c_str());
  return result;
}

void WholeCallTable(const CustactDll& custact) {
  std::printf("| build | framework directories | custact (ms) | baseline (ms) | custact / baseline "
              "| its quartiles |\n");
  std::printf("| --- | ---: | ---: | ---: | ---: | ---: |\n");
  for (int count : {1, 4, 16, 64}) {
    FrameworkTree tree;
    std::wstring accepted;
    for (int i = 0; i < count; ++i) {
      std::wstring name = L"v2.0." + std::to_wstring(50000 + i);
      tree.Add(name, L"fv_2_0_50727_42");
      accepted += name + L"|";
    }
    ScopedEnv accept(L"STANDIN_ACCEPT", accepted);
    ScratchDir work;
    InstallerSession session;
    session.SetActionData(L"/reqversion=2.0.50727 /action=install \"" + (work / L"app.config") + L"\"");
    auto ours = [&] {
      if (custact.Launch(session.Handle()) != 0) std::printf("unexpected result of custact\n");
    };
    auto baseline = [&] {
      if (BaselineCall(session.Handle()) != 0) std::printf("unexpected result of the baseline\n");
    };
    PairedRuns runs = RunPaired(kWholeCallPairs, 1e9, baseline, ours);
    std::printf("| %s | %d | %.3f | %.3f | %.3f | %.3f to %.3f |\n", BuildName(), count,
                runs.secondMedian * 1000, runs.firstMedian * 1000, runs.ratio, runs.ratioLow,
                runs.ratioHigh);
  }
}

std::wstring Repeat(const std::wstring& unit, size_t length) {
  std::wstring text;
  text.reserve(length + unit.size());
  while (text.size() < length) text += unit;
  text.resize(length);
  return text;
}

struct ParseKind {
  const char* name;
  std::function<std::wstring(size_t)> make;
};

void ParseTable() {
  const std::wstring tail = L" /reqversion=2.0.50727 \"C:\\Program Files\\Example\\app.config\"";
  const ParseKind kinds[] = {
      {"ordinary", [&](size_t n) { return Repeat(L"/arg=value ", n - tail.size()) + tail; }},
      {"double-quote run", [&](size_t n) { return Repeat(L"\"", n - 2) + L" x"; }},
      {"quote pairs before a space", [&](size_t n) { return Repeat(L"\"\"", n - 2) + L" x"; }},
      {"/reqversion= look-alikes", [&](size_t n) { return Repeat(L"/REQVERSIO/reqversion", n - tail.size()) + tail; }},
      {"whitespace runs", [&](size_t n) {
         std::wstring edge = Repeat(L" \t\r\n\u00a0\u3000", n / 4);
         return edge + Repeat(L"a\u3000\t \u00a0b ", n - 2 * edge.size()) + edge;
       }},
  };
  const size_t sizes[] = {64u << 10, 1u << 20, 4u << 20, 16u << 20};
  // The ratio is to the size before: 16 times as large for the first step, 4 times after.
  std::printf("| build | action data | 64 Ki units (ms) | 1 Mi (ms) | ratio (size x16) | 4 Mi (ms) | ratio (x4) | 16 Mi (ms) | ratio (x4) |\n");
  std::printf("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
  for (const ParseKind& kind : kinds) {
    std::printf("| %s | %s", BuildName(), kind.name);
    double previous = 0;
    for (size_t size : sizes) {
      std::wstring text = kind.make(size);
      WideString actionData(text.c_str(), static_cast<int32_t>(text.size()));
      std::vector<double> times;
      for (int round = 0; round < 5; ++round) {
        double start = Seconds();
        WideString version = ExtractRequiredVersion(actionData);
        WideString path = ExtractConfigFilePath(actionData);
        times.push_back(Seconds() - start);
        if (version.Failed() || path.Failed()) std::printf(" (out of memory)");
      }
      double ms = Median(times) * 1000;
      if (previous > 0) {
        std::printf(" | %.1f | %.2f", ms, ms / previous);
      } else {
        std::printf(" | %.2f", ms);
      }
      previous = ms;
    }
    std::printf(" |\n");
  }
}

}  // namespace

int main() {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  CustactDll custact;
  std::printf("One whole call, ManagedInstall returning at once, beside the baseline: medians of "
              "%d pairs, the ratio the median of the per-pair ratios:\n\n", kWholeCallPairs);
  WholeCallTable(custact);
  std::printf("\nExtracting the required version and the file path (median of 5 runs):\n\n");
  ParseTable();
  RemoveFrameworkKey();
  return 0;
}
