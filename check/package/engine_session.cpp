/*
 * Wraps a Windows Installer session on one package: properties, conditions, costing states, paths,
 * tables, streams and summary information. The constructor opens the package without UI and takes
 * its database from the session, and the other methods work on those two handles. Texts come back
 * through TextOf, which turns a failure into an empty string, while Rows throws so that a table
 * that cannot be read is not taken for an empty one. ProductTurn is separate: it makes checks of
 * the same installed product wait for each other through a named mutex.
 */
#include "package/engine_session.h"

#include <msidefs.h>
#include <propidl.h>

#include <cwctype>

namespace {

// The engine's two-call text protocol: the length first, then the text.
template <typename Call>
std::wstring TextOf(Call call) {
  // A length of 0 makes the engine report ERROR_MORE_DATA with the text's length, even for an
  // empty text; any other status is a failure and gives an empty string.
  DWORD length = 0;
  wchar_t none[1] = L"";
  if (call(none, &length) != ERROR_MORE_DATA) return L"";
  // The reported length leaves out the closing null, so the buffer is one longer: "ABC" reports 3,
  // gets 4 characters, and is resized to the 3 that the second call reports.
  std::wstring text(++length, L'\0');
  if (call(text.data(), &length) != ERROR_SUCCESS) return L"";
  text.resize(length);
  return text;
}

std::wstring Field(MSIHANDLE record, UINT field) {
  return TextOf([&](wchar_t* buffer, DWORD* length) {
    return MsiRecordGetStringW(record, field, buffer, length);
  });
}

// The package's product code, read without a session; empty when it has none.
std::wstring ProductCodeOf(const std::wstring& path) {
  MSIHANDLE opened = 0;
  if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &opened) != ERROR_SUCCESS) return L"";
  // Each raw handle gets an owner as soon as its call succeeds, so every early return closes what
  // was opened, the record before its view and the view before the database.
  UniqueMsiHandle database(opened);
  MSIHANDLE found = 0;
  if (MsiDatabaseOpenViewW(database.Get(),
                           L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'",
                           &found) != ERROR_SUCCESS) {
    return L"";
  }
  UniqueMsiHandle view(found);
  MSIHANDLE fetched = 0;
  if (MsiViewExecute(view.Get(), 0) != ERROR_SUCCESS ||
      MsiViewFetch(view.Get(), &fetched) != ERROR_SUCCESS) {
    return L"";
  }
  UniqueMsiHandle record(fetched);
  return Field(record.Get(), 1);
}

// The 32 hex digits of a product code in its braced GUID form, upper case; empty for any other
// text, so that no input reaches the name of a shared object.
std::wstring GuidDigits(const std::wstring& code) {
  // The dashes' places, counted with the opening brace as 0. The 38 characters are 2 braces, 4
  // dashes and 32 digits.
  static constexpr size_t kDashes[] = {9, 14, 19, 24};
  if (code.size() != 38 || code.front() != L'{' || code.back() != L'}') return L"";
  std::wstring digits;
  for (size_t at = 1; at + 1 < code.size(); ++at) {
    bool dash = false;
    for (size_t place : kDashes) dash = dash || place == at;
    if (dash ? code[at] != L'-' : !std::iswxdigit(code[at])) return L"";
    // Upper case makes two spellings of one code give the same mutex name.
    if (!dash) digits += static_cast<wchar_t>(std::towupper(code[at]));
  }
  return digits;
}

}  // namespace

ProductTurn::ProductTurn(const std::wstring& path, DWORD timeLimit, StepTeller tell) {
  tell(L"reading the product code");
  std::wstring code = ProductCodeOf(path);
  std::wstring digits = GuidDigits(code);
  // Checks of a product that is not installed, or of a package without a usable code, do not wait
  // for each other.
  if (digits.empty() || MsiQueryProductStateW(code.c_str()) == INSTALLSTATE_UNKNOWN) return;
  // Local: the runs of one logon session, as a build's are, take turns.
  std::wstring name = L"Local\\custact-check-product-" + digits;
  // The mutex is created unowned: if another check already made it, this opens the same one, so
  // only the wait below can give ownership.
  mutex_ = UniqueHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex_) return;
  tell(L"waiting for another check of the same installed product to end its session");
  // Abandoned: a check that held it was killed, and its session went with it.
  DWORD waited = WaitForSingleObject(mutex_.Get(), timeLimit);
  taken_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  // Dropping the handle after a timeout keeps the destructor from releasing a mutex that this
  // object does not own.
  if (!taken_) mutex_.Reset();
}

// A mutex can be released only by the thread that waited for it, so the object must be destroyed
// on the thread that made it.
ProductTurn::~ProductTurn() {
  if (mutex_) ReleaseMutex(mutex_.Get());
}

// A package that did not open leaves both handles 0 and the engine's status in openStatus_.
EngineSession::EngineSession(const std::wstring& path, StepTeller tell)
    : tell_(tell),
      session_(OpenPackage(path, openStatus_)),
      database_(session_ ? MsiGetActiveDatabase(session_.Get()) : 0) {}

MSIHANDLE EngineSession::OpenPackage(const std::wstring& path, UINT& status) {
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MSIHANDLE opened = 0;
  status = MsiOpenPackageExW(path.c_str(), MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &opened);
  return status == ERROR_SUCCESS ? opened : 0;
}

UINT EngineSession::DoAction(const std::wstring& action) const {
  return MsiDoActionW(session_.Get(), action.c_str());
}

std::wstring EngineSession::Property(const std::wstring& name) const {
  return TextOf([&](wchar_t* buffer, DWORD* length) {
    return MsiGetPropertyW(session_.Get(), name.c_str(), buffer, length);
  });
}

void EngineSession::SetProperty(const std::wstring& name, const std::wstring& value) const {
  MsiSetPropertyW(session_.Get(), name.c_str(), value.c_str());
}

ConditionResult EngineSession::Evaluate(const std::wstring& condition) const {
  switch (MsiEvaluateConditionW(session_.Get(), condition.c_str())) {
    case MSICONDITION_TRUE:
      return ConditionResult::kTrue;
    case MSICONDITION_FALSE:
      return ConditionResult::kFalse;
    case MSICONDITION_NONE:
      return ConditionResult::kEmpty;
    default:
      return ConditionResult::kNotEvaluated;
  }
}

// Field 0 of a record is its format string, so a record with no other fields is enough to have the
// engine expand the value's property references.
std::wstring EngineSession::Format(const std::wstring& value) const {
  UniqueMsiHandle record(MsiCreateRecord(0));
  MsiRecordSetStringW(record.Get(), 0, value.c_str());
  return TextOf([&](wchar_t* buffer, DWORD* length) {
    return MsiFormatRecordW(session_.Get(), record.Get(), buffer, length);
  });
}

std::wstring EngineSession::TargetPath(const std::wstring& directory) const {
  return TextOf([&](wchar_t* buffer, DWORD* length) {
    return MsiGetTargetPathW(session_.Get(), directory.c_str(), buffer, length);
  });
}

std::wstring EngineSession::SourcePath(const std::wstring& directory) const {
  return TextOf([&](wchar_t* buffer, DWORD* length) {
    return MsiGetSourcePathW(session_.Get(), directory.c_str(), buffer, length);
  });
}

// Gives the state the engine means to bring the component to, not the one it is in. A failed call
// also gives INSTALLSTATE_UNKNOWN.
INSTALLSTATE EngineSession::ComponentAction(const std::wstring& component) const {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  if (MsiGetComponentStateW(session_.Get(), component.c_str(), &installed, &action) !=
      ERROR_SUCCESS) {
    return INSTALLSTATE_UNKNOWN;
  }
  return action;
}

INSTALLSTATE EngineSession::FeatureAction(const std::wstring& feature) const {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  if (MsiGetFeatureStateW(session_.Get(), feature.c_str(), &installed, &action) != ERROR_SUCCESS) {
    return INSTALLSTATE_UNKNOWN;
  }
  return action;
}

void EngineSession::SetFeatureState(const std::wstring& feature, INSTALLSTATE state) const {
  MsiSetFeatureStateW(session_.Get(), feature.c_str(), state);
}

void EngineSession::SetComponentState(const std::wstring& component, INSTALLSTATE state) const {
  MsiSetComponentStateW(session_.Get(), component.c_str(), state);
}

// The names are put into the query's text between backquotes, so they must be the program's own,
// not text from a package.
std::vector<std::vector<std::wstring>> EngineSession::Rows(
    const std::wstring& table, std::initializer_list<const wchar_t*> columns) const {
  std::vector<std::vector<std::wstring>> rows;
  tell_(L"reading the table " + table);
  MSICONDITION listed = MsiDatabaseIsTablePersistentW(database_.Get(), table.c_str());
  // A table the package does not have gives no rows, which is no error.
  if (listed == MSICONDITION_NONE) return rows;
  if (listed == MSICONDITION_ERROR) throw UnreadableTable{table, ERROR_INVALID_TABLE};
  std::wstring sql = L"SELECT ";
  // "SELECT " is 7 characters long, so the first column gets no comma and the later ones do:
  // SELECT `A`, `B` FROM `T`.
  for (const wchar_t* column : columns)
    sql += std::wstring(sql.size() > 7 ? L", `" : L"`") + column + L"`";
  sql += L" FROM `" + table + L"`";
  MSIHANDLE opened = 0;
  UINT status = MsiDatabaseOpenViewW(database_.Get(), sql.c_str(), &opened);
  if (status != ERROR_SUCCESS) throw UnreadableTable{table, status};
  UniqueMsiHandle view(opened);
  status = MsiViewExecute(view.Get(), 0);
  if (status != ERROR_SUCCESS) throw UnreadableTable{table, status};
  MSIHANDLE fetched = 0;
  while ((status = MsiViewFetch(view.Get(), &fetched)) == ERROR_SUCCESS) {
    UniqueMsiHandle record(fetched);
    std::vector<std::wstring> row;
    // Record fields count from 1 and the row's from 0: field 1 becomes row[0].
    for (UINT field = 1; field <= columns.size(); ++field) row.push_back(Field(record.Get(), field));
    rows.push_back(row);
  }
  // A fetch that fails midway throws too, so the caller never gets part of a table.
  if (status != ERROR_NO_MORE_ITEMS) throw UnreadableTable{table, status};
  return rows;
}

std::vector<unsigned char> EngineSession::BinaryData(const std::wstring& name, size_t cap,
                                                     bool& cut) const {
  std::vector<unsigned char> bytes;
  cut = false;
  ReadStream(L"Binary", name, [&](const char* chunk, DWORD size) {
    // The size is tested before the chunk is added, so the buffer never passes the cap. When `cut`
    // is set the bytes are only the stream's beginning.
    if (bytes.size() + size > cap) {
      cut = true;
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + size);
    return true;
  });
  return bytes;
}

// Hands the stream to `sink` in pieces of at most 65536 bytes until it ends or the sink returns
// false. True means that the row was found, so a caller whose sink can stop must remember that
// itself.
bool EngineSession::ReadStream(const std::wstring& table, const std::wstring& name,
                               const std::function<bool(const char*, DWORD)>& sink) const {
  MSIHANDLE opened = 0;
  std::wstring query = L"SELECT `Data` FROM `" + table + L"` WHERE `Name` = ?";
  if (MsiDatabaseOpenViewW(database_.Get(), query.c_str(), &opened) != ERROR_SUCCESS) return false;
  UniqueMsiHandle view(opened);
  // The name is bound to the query's ? through a record, so quotes in it cannot change the query.
  // The table's name is part of the text.
  UniqueMsiHandle key(MsiCreateRecord(1));
  MsiRecordSetStringW(key.Get(), 1, name.c_str());
  MSIHANDLE fetched = 0;
  if (MsiViewExecute(view.Get(), key.Get()) != ERROR_SUCCESS ||
      MsiViewFetch(view.Get(), &fetched) != ERROR_SUCCESS) {
    return false;
  }
  UniqueMsiHandle record(fetched);
  std::vector<char> chunk(65536);
  while (true) {
    // `read` goes in as the buffer's size and comes out as the bytes read, so it is set anew on
    // each turn.
    DWORD read = static_cast<DWORD>(chunk.size());
    if (MsiRecordReadStream(record.Get(), 1, chunk.data(), &read) != ERROR_SUCCESS || read == 0 ||
        !sink(chunk.data(), read)) {
      break;
    }
  }
  return true;
}

UniqueMsiHandle EngineSession::Summary() const {
  MSIHANDLE opened = 0;
  MsiGetSummaryInformationW(database_.Get(), nullptr, 0, &opened);
  return UniqueMsiHandle(opened);
}

std::wstring EngineSession::Template() const {
  UniqueMsiHandle summary = Summary();
  if (!summary) return L"";
  UINT type = 0;
  INT number = 0;
  FILETIME time = {};
  return TextOf([&](wchar_t* buffer, DWORD* length) {
    return MsiSummaryInfoGetPropertyW(summary.Get(), PIDSI_TEMPLATE, &type, &number, &time, buffer,
                                      length);
  });
}

int EngineSession::SourceType() const {
  UniqueMsiHandle summary = Summary();
  UINT type = 0;
  INT number = 0;
  FILETIME time = {};
  DWORD length = 0;
  // The value is an integer, so no text buffer is passed. Any failure or other type gives 0, which
  // reads as no source bit set.
  if (!summary || MsiSummaryInfoGetPropertyW(summary.Get(), PID_MSISOURCE, &type, &number, &time,
                                             nullptr, &length) != ERROR_SUCCESS ||
      type != VT_I4) {
    return 0;
  }
  return number;
}
