#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "actiondata/extraction.h"
#include "text/narrow_string.h"
#include "text/wide_string.h"

// The action data and the runtime configuration file it asks for.

// The property the engine hands a deferred action its data in.
constexpr wchar_t kActionDataProperty[] = L"CustomActionData";

WideString ReadActionData(MSIHANDLE hInstall);

// The file's bytes for `requiredVersion`, or why there are none: a version whose converted bytes
// hold a control that XML cannot carry is never written.
enum class ConfigText { kBuilt, kFailed, kControlByte };
ConfigText BuildRuntimeConfigText(const WideString& requiredVersion, NarrowString& text);
bool WriteRuntimeConfigFile(const WideString& path, const WideString& requiredVersion);
