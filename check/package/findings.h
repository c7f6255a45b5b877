#pragma once

#include <string>
#include <vector>

// A note says what was not evaluated; it does not count as a finding.
enum class Severity { kError, kWarning, kNote };

// The findings of one package, each said once with the scenarios it holds in.
class Findings {
 public:
  void Add(Severity severity, const std::wstring& action, const std::wstring& scenario,
           const std::wstring& what);
  // Prints the findings and the summary line; the exit status.
  int Report() const;

 private:
  struct Finding {
    Severity severity;
    std::wstring action;
    std::wstring what;
    std::vector<std::wstring> scenarios;
  };
  std::vector<Finding> findings_;
};
