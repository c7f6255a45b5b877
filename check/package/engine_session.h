#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/handles.h"

struct MsiHandleTraits {
  using Value = MSIHANDLE;
  static Value Invalid() { return 0; }
  static void Close(Value handle) { MsiCloseHandle(handle); }
};
using UniqueMsiHandle = UniqueResource<MsiHandleTraits>;

// What the engine answers to a condition.
enum class ConditionResult { kTrue, kFalse, kEmpty, kNotEvaluated };

// A table the package lists that the engine cannot read: the file is damaged. Thrown by Rows.
struct UnreadableTable {
  std::wstring table;
  UINT status;
};

// Where a session tells what it is about to read: a parent whose child dies there can say so.
using StepTeller = void (*)(const std::wstring& step);

// A package opened as an installer session that installs nothing: the engine resolves the
// folders, evaluates the conditions and formats the values; the database is read through it.
class EngineSession {
 public:
  // Opens the package without the machine's state and with no user interface; each table is
  // told to `tell` before it is read.
  EngineSession(const std::wstring& path, StepTeller tell);
  // False when the engine did not take the file as a package.
  bool IsOpen() const { return static_cast<bool>(database_); }
  // What the engine answered to the open: ERROR_SUCCESS, ERROR_INSTALL_PLATFORM_UNSUPPORTED, ...
  UINT OpenStatus() const { return openStatus_; }
  // Runs a standard action or a custom action of the package; the engine's status.
  UINT DoAction(const std::wstring& action) const;

  std::wstring Property(const std::wstring& name) const;
  void SetProperty(const std::wstring& name, const std::wstring& value) const;
  ConditionResult Evaluate(const std::wstring& condition) const;
  // The value as the engine formats a property-setting action's value at this point.
  std::wstring Format(const std::wstring& value) const;
  // The folder's path after costing; empty when the engine has none.
  std::wstring TargetPath(const std::wstring& directory) const;
  // The folder's source after costing, from SourceDir; empty when the engine has none.
  std::wstring SourcePath(const std::wstring& directory) const;
  // The action the costing chose for a component: INSTALLSTATE_LOCAL, _ABSENT, ...
  INSTALLSTATE ComponentAction(const std::wstring& component) const;
  INSTALLSTATE FeatureAction(const std::wstring& feature) const;
  void SetFeatureState(const std::wstring& feature, INSTALLSTATE state) const;
  void SetComponentState(const std::wstring& component, INSTALLSTATE state) const;

  // Every row of the table's columns, each as its fields' texts; none when the package has no
  // such table. Throws UnreadableTable when the engine fails to read one it has.
  std::vector<std::vector<std::wstring>> Rows(const std::wstring& table,
                                              std::initializer_list<const wchar_t*> columns) const;
  // The first `cap` bytes of a Binary row's data, and whether there were more.
  std::vector<unsigned char> BinaryData(const std::wstring& name, size_t cap, bool& cut) const;
  // The `Data` of the row `name` of a table of streams (Binary, _Streams), given to `sink` a
  // chunk at a time until the stream ends or `sink` says false; false when there is no such row.
  bool ReadStream(const std::wstring& table, const std::wstring& name,
                  const std::function<bool(const char* bytes, DWORD size)>& sink) const;
  // The summary information's template ("Intel;1033").
  std::wstring Template() const;
  // The summary information's word count: the kind of the source (msidbSumInfoSourceType*).
  int SourceType() const;

 private:
  static MSIHANDLE OpenPackage(const std::wstring& path, UINT& status);
  UniqueMsiHandle Summary() const;

  StepTeller tell_;
  UINT openStatus_ = ERROR_SUCCESS;  // before session_, which sets it
  UniqueMsiHandle session_;
  UniqueMsiHandle database_;
};

// Wine's engine opens no second session of an installed product beside another, in any process
// (1627): the checks of one installed product take turns, by a mutex named after its product
// code. A package whose product this machine does not know needs no turn.
class ProductTurn {
 public:
  // Waits at most `timeLimit` milliseconds for the turn of the product of the package at `path`,
  // telling `tell` what it does.
  ProductTurn(const std::wstring& path, DWORD timeLimit, StepTeller tell);
  ~ProductTurn();
  ProductTurn(const ProductTurn&) = delete;
  ProductTurn& operator=(const ProductTurn&) = delete;

  // False when another check held the turn for the whole time limit.
  bool Taken() const { return taken_; }

 private:
  UniqueHandle mutex_;
  bool taken_ = true;
};
