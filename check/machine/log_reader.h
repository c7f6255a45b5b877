#pragma once

#include <string>

// What a Windows Installer verbose log says of a deferred action's property.
struct LoggedActionData {
  std::wstring action;
  std::wstring value;
  std::wstring source;      // which of the log's lines gave the value, for the report
  bool rolledBack = false;  // the log shows the install rolled back
};

// Reads the log at `path` as a stream, holding little more than the property's value whatever
// the log's size. Without an action, takes the one property whose value holds "/reqversion=".
// False with `error` when there is no single answer, or the log changed while it was read.
bool ReadLoggedActionData(const std::wstring& path, const std::wstring& action,
                          LoggedActionData& found, std::wstring& error);
