/*
 * Keeps each distinct finding once, in the order first added, gathers the scenarios it was raised
 * in, then prints the list and turns the error count into an exit status.
 */
#include "package/findings.h"

#include "core/console.h"
#include "exit_status.h"

void Findings::Add(Severity severity, const std::wstring& action, const std::wstring& scenario,
                   const std::wstring& what) {
  for (Finding& finding : findings_) {
    if (finding.severity != severity || finding.action != action || finding.what != what) continue;
    // Only the last scenario is compared, so a finding's repeats must arrive scenario by scenario:
    // A, A, B is kept as A, B, but A, B, A keeps all three.
    if (!scenario.empty() && (finding.scenarios.empty() || finding.scenarios.back() != scenario)) {
      finding.scenarios.push_back(scenario);
    }
    return;
  }
  findings_.push_back({severity, action, what, {}});
  if (!scenario.empty()) findings_.back().scenarios.push_back(scenario);
}

int Findings::Report() const {
  int errors = 0;
  int warnings = 0;
  for (const Finding& finding : findings_) {
    std::wstring where;
    for (const std::wstring& scenario : finding.scenarios)
      where += (where.empty() ? L"" : L", ") + scenario;
    // With no scenario the text stays empty and no parentheses are printed; install and upgrade
    // give " (install, upgrade)".
    if (!where.empty()) where = L" (" + where + L")";
    const wchar_t* kind = finding.severity == Severity::kError     ? L"error: "
                          : finding.severity == Severity::kWarning ? L"warning: "
                                                                   : L"note: ";
    PrintLine(kind + finding.action + L": " + finding.what + where);
    if (finding.severity == Severity::kError) ++errors;
    if (finding.severity == Severity::kWarning) ++warnings;
  }
  PrintLine(std::to_wstring(errors) + L" error(s), " + std::to_wstring(warnings) + L" warning(s)");
  // Warnings alone still return kWouldRun.
  return errors > 0 ? kFindings : kWouldRun;
}
