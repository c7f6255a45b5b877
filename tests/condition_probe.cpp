// Asks the engine about conditions on an installed product, where it knows the real installed
// states: each condition as written, and as the package verb binds its installed-state terms to
// the states the engine reports. Prints one line a condition: the two answers and the condition.
//   condition_probe PACKAGE CONDITION...
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/basics.h"
#include "package/engine_session.h"
#include "package/package_model.h"
#include "package/scenarios.h"

namespace {

char Letter(MSICONDITION result) {
  switch (result) {
    case MSICONDITION_TRUE:
      return 'T';
    case MSICONDITION_FALSE:
      return 'F';
    case MSICONDITION_NONE:
      return 'E';
    default:
      return '?';
  }
}

bool IsThere(INSTALLSTATE state) {
  return state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  PackageModel package;
  {
    EngineSession model(argv[1], [](const std::wstring&) {});
    if (!model.IsOpen()) return 2;
    package = ReadPackage(model);
  }
  // Opened with the machine's state, and costed: the installed states are the machine's.
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MSIHANDLE opened = 0;
  if (MsiOpenPackageW(argv[1], &opened) != ERROR_SUCCESS) return 2;
  UniqueMsiHandle session(opened);
  for (const wchar_t* action : kCostingActions) {
    if (MsiDoActionW(session.Get(), action) != ERROR_SUCCESS) return 2;
  }
  InstalledState installed;
  INSTALLSTATE state = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  for (const std::wstring& feature : package.features) {
    MsiGetFeatureStateW(session.Get(), feature.c_str(), &state, &action);
    if (IsThere(state)) installed.features.insert(feature);
  }
  for (const ComponentRow& component : package.components) {
    MsiGetComponentStateW(session.Get(), component.name.c_str(), &state, &action);
    if (IsThere(state)) installed.components.insert(component.name);
  }
  for (int at = 2; at < argc; ++at) {
    std::wstring condition = argv[at];
    std::wstring bound = BindInstalledStates(condition, package, installed);
    std::printf("%c %c %ls\n", Letter(MsiEvaluateConditionW(session.Get(), condition.c_str())),
                Letter(MsiEvaluateConditionW(session.Get(), bound.c_str())), condition.c_str());
  }
  return 0;
}
