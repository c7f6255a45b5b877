#pragma once

#include <string>
#include <vector>

#include "core/rules.h"

// One rule broken at one row (no row for the machine), said once with the scenarios it holds
// in. The row is in the rule's own table and column unless the finding names another.
struct Finding {
  const Rule* rule;
  std::wstring row;
  std::wstring message;
  std::vector<std::wstring> scenarios;
  std::wstring table;
  std::wstring column;
};

class Findings {
 public:
  // `rule` is an id of the catalogue. The same finding in another scenario adds that scenario.
  void Add(const wchar_t* rule, const std::wstring& row, const std::wstring& scenario,
           const std::wstring& message);
  // `finding` with its table, column and scenarios.
  void Add(const Finding& finding);
  const std::vector<Finding>& All() const { return findings_; }

 private:
  std::vector<Finding> findings_;
};

// The choices an author makes on the command line, for both verbs.
struct ReportOptions {
  std::vector<std::wstring> ignored;  // rule ids
  bool warningsAsErrors = false;
  bool ice = false;      // ICE records instead of canonical lines
  bool verbose = false;  // the verb's detail before its findings
  std::wstring sarif;    // the SARIF file to write, if any
};

// A finding as the report gives it, after the author's choices.
struct Reported {
  const Finding* finding;
  Level level;
};

// "ROW: message (scenario, ...)": the action and the scenarios, as every form says them.
std::wstring FindingText(const Finding& finding);
// "TABLE/ROW", or empty for a finding with no row.
std::wstring LogicalLocation(const Finding& finding);
// The MSBuild canonical form: "ORIGIN : error CUST0000: TEXT", the origin as LineOrigin writes it.
std::wstring CanonicalLine(const std::wstring& origin, const Reported& reported);
// An ICE record: name, type (1 error, 2 warning), description, help, table, column, key.
std::vector<std::wstring> IceRecord(const Reported& reported);

struct Tally {
  int errors = 0;
  int warnings = 0;
  int ignored = 0;
  bool written = true;  // the SARIF file, when one was asked for
};

// Prints every finding the options keep, in the form they ask, and writes the SARIF file;
// `artifact` is the checked file as given, empty for the machine.
Tally PublishFindings(const Findings& findings, const std::wstring& origin,
                      const std::wstring& artifact, const ReportOptions& options);
// "N error(s), M warning(s)", and how many were ignored.
std::wstring CountText(const Tally& tally);
// The exit status for what was reported.
int StatusOf(const Tally& tally);
