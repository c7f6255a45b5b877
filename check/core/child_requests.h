#pragma once

#include <functional>
#include <vector>

#include "core/answer_records.h"

// Every request a disposable child serves (see core/child_process.h) and its answer. A request
// is asked by its call maker in the parent and served by its server in the child, both in the
// request's own room; its answer is written by one function and read by the other, declared
// here, over answer records, so both ends hold one form. A reader takes a ChildAnswer when an
// answer this request does not give marks the child as ended; a whole answer closes with `end`
// (ReadAnswer).

struct ChildAnswer;
struct LibraryLoad;
struct VersionRead;
struct ChecksumRead;
struct CabinetExtract;
struct ScenarioRun;
struct PackageModel;
struct PackageVerdict;

// "load" (core/library_load): LoadCall, AnswerLibraryLoad. `found` | `missing` | `refused ERROR`.
Answer WriteLibraryLoad(const LibraryLoad& load);
LibraryLoad ReadLibraryLoad(const ChildAnswer& child);

// "version" (machine/version_read): VersionReadCall, AnswerVersionRead.
// `version OUTCOME LANGUAGE CODEPAGE VERSION`.
Answer WriteVersionRead(const VersionRead& read);
VersionRead ReadVersionRead(const ChildAnswer& child);

// "checksum" (package/dll_judgement): ChecksumCall, AnswerChecksum.
// `unread` | `unset` | `matches` | `differs HEADER COMPUTED`.
Answer WriteChecksum(const ChecksumRead& checksum);
ChecksumRead ReadChecksum(const ChildAnswer& child);

// "extract" (package/cabinet_extract): ExtractCall, AnswerCabinetExtract.
// `extracted` | `absent` | `too large` | `cut SIZE` | `failed ERROR`.
Answer WriteCabinetExtract(const CabinetExtract& extract);
CabinetExtract ReadCabinetExtract(const ChildAnswer& child);

// "scenario" (package/scenario_walks): ScenarioCalls, AnswerScenarioWalk. It is handed its
// scenario in its arguments and the package's model, as the parent read it, in a file:
Answer WritePackageModel(const PackageModel& package);
PackageModel ReadPackageModel(const std::vector<Record>& records);
// and answers the walk's observations, failures, local states and folders, or `unreadable TABLE
// STATUS` when the walk throws UnreadableTable, which the reader throws again. The first
// install's local states reach it the same way, in a file (InstalledHandover::Hand).
Answer WriteScenarioRun(const std::function<ScenarioRun()>& walk);
ScenarioRun ReadScenarioRun(const std::vector<Record>& records);

// "package" (package/package_verb): CheckPackage, AnswerPackageWalk. `error TEXT`, or the notes,
// the verbose details, the findings (`finding RULE ROW MESSAGE SCENARIO...`) and `checked TEXT`.
Answer WritePackageVerdict(const PackageVerdict& verdict);
PackageVerdict ReadPackageVerdict(const std::vector<Record>& records);
