#include "core/child_process.h"
#include "core/library_load.h"
#include "machine/version_read.h"
#include "package/cabinet_extract.h"
#include "package/dll_judgement.h"
#include "package/package_verb.h"
#include "package/scenario_walks.h"
#include "verbs.h"

int ServeChildRequest(int argc, wchar_t** argv) {
  return ServeChild(argc, argv, {{kLibraryLoadRequest, AnswerLibraryLoad},
                                 {kVersionReadRequest, AnswerVersionRead},
                                 {kPackageRequest, AnswerPackageWalk},
                                 {kScenarioRequest, AnswerScenarioWalk},
                                 {kChecksumRequest, AnswerChecksum},
                                 {kCabinetExtractRequest, AnswerCabinetExtract}});
}
