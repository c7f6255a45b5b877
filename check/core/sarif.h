#pragma once

#include <string>
#include <vector>

#include "core/report.h"

// Writes a SARIF 2.1.0 log of one run to `file`: the tool with every rule, and the results.
// `artifact`, the checked file as given, is named relative to the current folder; empty for the
// machine. The log is written beside `file` and then put in its place, so a failed write leaves
// `file` as it was. False, with a line on standard error, when it cannot be written.
bool WriteSarif(const std::wstring& file, const std::vector<Reported>& results,
                const std::wstring& artifact);

// `path` as a URI reference: relative to the current folder when it lies beneath it, else a
// file URI.
std::wstring ArtifactUri(const std::wstring& path);

// Whether both paths name one file as the file system sees it (its volume and file id), through
// links and short names too; false when either cannot be opened.
bool IsSameFile(const std::wstring& first, const std::wstring& second);

// The tool's version, as its SARIF log names it.
const wchar_t* ToolVersion();
