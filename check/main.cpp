// custact-check: tells why LaunchDotNetCustomAction would fail, on this machine or in a package.
#include <string>

#include "check.h"
#include "console.h"

namespace {

constexpr int kUsage = 2;

int Usage() {
  PrintError(L"usage: custact-check machine [ACTION-DATA]");
  PrintError(L"       custact-check package FILE.msi");
  return kUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring verb = argc >= 2 ? argv[1] : L"";
  if (verb == L"machine" && (argc == 2 || argc == 3)) return CheckMachine(argc == 3 ? argv[2] : nullptr);
  if (verb == L"package" && argc == 3) return CheckPackage(argv[2]);
  return Usage();
}
