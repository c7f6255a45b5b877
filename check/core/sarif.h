#pragma once

#include <string>
#include <vector>

#include "core/report.h"

// Writes a SARIF 2.1.0 log of one run to `file`: the tool with every rule, and the results.
// `artifact`, the checked file as given, is named relative to the current folder; empty for the
// machine. False, with a line on standard error, when the file cannot be written.
bool WriteSarif(const std::wstring& file, const std::vector<Reported>& results,
                const std::wstring& artifact);

// `path` as a URI reference: relative to the current folder when it lies beneath it, else a
// file URI.
std::wstring ArtifactUri(const std::wstring& path);
