/*
 * Gathers what the checks found and turns it into printed lines, an optional SARIF file and an
 * exit status. Findings::Add merges repeats as they come in, so a fault seen in several scenarios
 * is held once with a list of them. PublishFindings then drops the ignored rules, settles each
 * level, counts, prints and writes, and returns a Tally. CountText and StatusOf read that Tally,
 * so they come after it. The text of a finding is built in FindingText for both printed forms,
 * which keeps them in the same words.
 */
#include "core/report.h"

#include <algorithm>

#include "core/basics.h"
#include "core/console.h"
#include "core/exit_status.h"
#include "core/sarif.h"
#include "core/text_bridge.h"

void Findings::Add(const wchar_t* rule, const std::wstring& row, const std::wstring& scenario,
                   const std::wstring& message) {
  // The id must be one of the catalogue's: FindRule gives null for any other, and the next line
  // reads the rule's table and column through this pointer.
  const Rule* known = FindRule(rule);
  // Filled in the order of Finding's fields. The scenarios start empty, and the table and column
  // are the rule's own; a caller that means another table builds the Finding itself and uses the
  // other overload.
  Finding finding{known, row, message, {}, known->table, known->column};
  // An empty scenario stands for none. Stored as a text, it would make FindingText count it among
  // the scenarios.
  if (!scenario.empty()) finding.scenarios.push_back(scenario);
  Add(finding);
}

// A linear search over what is held, then one shared loop that adds the scenarios. Findings keep
// the order in which they were first added, which is also the order they are printed in.
void Findings::Add(const Finding& added) {
  Finding* same = nullptr;
  for (Finding& finding : findings_) {
    // Rules are compared by address, which works because FindRule hands out pointers into one
    // table. The column takes no part: a finding that differs in its column alone joins the first,
    // whose column stays.
    if (finding.rule == added.rule && finding.row == added.row &&
        finding.message == added.message && finding.table == added.table) {
      same = &finding;
      break;
    }
  }
  // The new finding goes in without its scenarios, so that the loop below adds them for new and
  // known findings alike and drops repeats in both. The pointer is taken after push_back, which
  // may move the vector's elements.
  if (same == nullptr) {
    findings_.push_back(added);
    findings_.back().scenarios.clear();
    same = &findings_.back();
  }
  for (const std::wstring& scenario : added.scenarios) {
    // The comparison is with the last scenario held: install, install, repair is kept as install,
    // repair.
    if (same->scenarios.empty() || same->scenarios.back() != scenario)
      same->scenarios.push_back(scenario);
  }
}

// With a row and the scenarios install and repair the text is the quoted row, a colon, the
// message, then "(install, repair)". Without scenarios the parentheses are left out, and without a
// row the message stands alone.
std::wstring FindingText(const Finding& finding) {
  std::wstring text = finding.row.empty() ? finding.message : Quoted(finding.row) + L": " + finding.message;
  std::wstring where;
  for (const std::wstring& scenario : finding.scenarios)
    where += (where.empty() ? L"" : L", ") + scenario;
  return where.empty() ? text : text + L" (" + where + L")";
}

// Built from the finding's table, not the rule's, since a finding may name another: row Act in
// table Binary gives "Binary/Act".
std::wstring LogicalLocation(const Finding& finding) {
  return finding.row.empty() ? L"" : finding.table + L"/" + finding.row;
}

// The level comes from `reported`, not from the rule, so a warning raised by the options is
// printed as an error.
std::wstring CanonicalLine(const std::wstring& origin, const Reported& reported) {
  return LineOrigin(origin) + L" : " + LevelName(reported.level) + L" " +
         reported.finding->rule->id + L": " + FindingText(*reported.finding);
}

std::vector<std::wstring> IceRecord(const Reported& reported) {
  const Finding& finding = *reported.finding;
  // The heading in RULES.md is addressed by the id in lower case: CUST1001 gives
  // "RULES.md#cust1001".
  std::wstring anchor = AsciiLowered(finding.rule->id);
  // Whatever is neither error nor warning, such as a note, takes type 3.
  const wchar_t* type = reported.level == Level::kError     ? L"1"
                       : reported.level == Level::kWarning ? L"2"
                                                           : L"3";
  // The record has seven fields in every case, because a reader finds them by position. Without a
  // row the table and column are emptied too, as they would point at nothing; the rule may still
  // have given them.
  return {finding.rule->id, type, FindingText(finding),
          L"RULES.md#" + anchor, finding.row.empty() ? L"" : finding.table,
          finding.row.empty() ? L"" : finding.column, finding.row};
}

Tally PublishFindings(const Findings& findings, const std::wstring& origin,
                      const std::wstring& artifact, const ReportOptions& options) {
  Tally tally;
  // Holds pointers into `findings`, which must stay unchanged until the SARIF file is written.
  std::vector<Reported> kept;
  for (const Finding& finding : findings.All()) {
    const std::vector<std::wstring>& ignored = options.ignored;
    // The ids are compared exactly, letter case included. This test comes before the level is
    // settled, so an ignored finding adds to the ignored count and to neither of the others.
    if (std::find(ignored.begin(), ignored.end(), finding.rule->id) != ignored.end()) {
      // Counts merged findings: one that holds in four scenarios adds 1.
      ++tally.ignored;
      continue;
    }
    Level level = finding.rule->level;
    // Raised before the counting, so such a finding adds to the errors and affects the exit
    // status. A note is not raised; it is printed but adds to neither count.
    if (options.warningsAsErrors && level == Level::kWarning) level = Level::kError;
    kept.push_back({&finding, level});
    if (level == Level::kError) ++tally.errors;
    if (level == Level::kWarning) ++tally.warnings;
  }
  for (const Reported& reported : kept) {
    if (options.ice) {
      PrintRecord(IceRecord(reported));
    } else {
      PrintLine(CanonicalLine(origin, reported));
    }
  }
  // The file gets the same kept findings and levels as the printed output. When no file is asked
  // for, `written` keeps its initial true, so StatusOf sees no failure.
  if (!options.sarif.empty()) tally.written = WriteSarif(options.sarif, kept, artifact);
  return tally;
}

std::wstring CountText(const Tally& tally) {
  std::wstring text = std::to_wstring(tally.errors) + L" error(s), " +
                      std::to_wstring(tally.warnings) + L" warning(s)";
  if (tally.ignored > 0) text += L", " + std::to_wstring(tally.ignored) + L" ignored";
  return text;
}

int StatusOf(const Tally& tally) {
  // A SARIF file that could not be written outranks the findings: with 3 errors and a failed write
  // the status is still kCannotRead. Warnings alone leave it at kWouldRun.
  if (!tally.written) return kCannotRead;
  return tally.errors > 0 ? kFindings : kWouldRun;
}
