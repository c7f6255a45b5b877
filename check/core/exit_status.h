#pragma once

// custact-check's exit statuses, the same for both verbs, so that a CI gate can trust them.
enum ExitStatus : int {
  kWouldRun = 0,       // machine: ManagedInstall would run; package: no errors
  kFindings = 1,       // machine: the action would end with 1; package: errors found
  kCannotRead = 2,     // usage, or input that cannot be read
  kToolFault = 3,      // the check itself could not finish
  kEndedFromOutside = 4,  // a process of the check was ended by another, with no crash
  kInterrupted = 130,  // ended by Ctrl+C, Ctrl+Break or the console's closing
};
