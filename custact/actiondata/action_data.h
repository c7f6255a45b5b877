#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "text/wide_string.h"

// The action data (CustomActionData) and the runtime configuration file it asks for.

WideString ReadActionData(MSIHANDLE hInstall);
WideString ExtractRequiredVersion(const WideString& actionData);
WideString ExtractConfigFilePath(const WideString& actionData);
// The last argument as the action data writes it, with any double quotes around it.
WideString LastArgument(const WideString& actionData);
int32_t FindUnquotedSpace(const WideString& text, int32_t start);
bool WriteRuntimeConfigFile(const WideString& path, const WideString& requiredVersion);
// The text with &, <, >, " and ' written as the markup's predefined entities.
WideString EscapeMarkup(const WideString& text);

// The white space trimmed around the last argument: a fixed set below U+0100, the system's
// character-type information above, never U+FFFF.
bool IsWhitespace(wchar_t unit);
