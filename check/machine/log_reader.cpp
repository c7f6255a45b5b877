#include "machine/log_reader.h"

#include <windows.h>

#include <map>
#include <string_view>
#include <utility>

#include "actiondata/extraction.h"
#include "core/basics.h"
#include "core/text_bridge.h"
#include "machine/action_data_input.h"
#include "platform/handles.h"

namespace {

constexpr DWORD kChunkBytes = 1 << 20;
// A line that has grown this long without starting a property is passed over, not kept.
constexpr size_t kHeadBytes = 8192;

constexpr wchar_t kChange[] = L"PROPERTY CHANGE: ";
constexpr wchar_t kDumpLine[] = L"Property(";
constexpr wchar_t kNewValue[] = L"'. Its new value: '";

size_t Length(const wchar_t* text) { return std::char_traits<wchar_t>::length(text); }

bool Begins(std::wstring_view text, const wchar_t* start) {
  return text.compare(0, Length(start), start) == 0;
}

std::wstring_view WithoutReturn(std::wstring_view line) {
  return !line.empty() && line.back() == L'\r' ? line.substr(0, line.size() - 1) : line;
}

// A line without the engine's "MSI (s) (4C:3C) [08:15:31:120]: " before it.
std::wstring_view Body(std::wstring_view line) {
  if (!Begins(line, L"MSI (")) return line;
  size_t at = line.find(L"]: ");
  return at == std::wstring_view::npos ? line : line.substr(at + 3);
}

// What the file was when reading began: a log msiexec still writes, or one cut meanwhile, is
// another file by the end.
struct FileState {
  uint64_t size = 0;
  FILETIME written = {};
  bool Same(const FileState& other) const {
    return size == other.size && CompareFileTime(&written, &other.written) == 0;
  }
};

bool StateOf(HANDLE file, FileState& state) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  state.size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  state.written = information.ftLastWriteTime;
  return true;
}

enum class Encoding { kBytes, kUtf16Little, kUtf16Big };

// The log's lines, each without its line feed (a carriage return before it stays), a chunk at a
// time: UTF-16 when the file says so, else each line UTF-8, or the ANSI code page where it is not.
class LogLines {
 public:
  explicit LogLines(HANDLE file) : file_(file) {}

  // The next line; false at the end, or when reading failed (`Failed`). With `keepLong` false, a
  // long line that starts no property is passed over.
  bool Next(std::wstring& line, bool keepLong) {
    for (;;) {
      if (at_ == chunk_.size() && !Fill()) {
        if (skipping_ || partial_.empty()) return false;
        line = Decoded(partial_);
        partial_.clear();
        return true;
      }
      size_t end = LineEnd();
      if (end == std::string::npos) {
        if (!skipping_) partial_.append(chunk_, at_, std::string::npos);
        at_ = chunk_.size();
        if (!keepLong && !skipping_ && partial_.size() > kHeadBytes && !StartsProperty(partial_)) {
          skipping_ = true;
          partial_.clear();
        }
        continue;
      }
      bool skipped = skipping_;
      if (!skipped) partial_.append(chunk_, at_, end - at_);
      at_ = end + (encoding_ == Encoding::kBytes ? 1 : 2);
      skipping_ = false;
      if (skipped) continue;
      line = Decoded(partial_);
      partial_.clear();
      return true;
    }
  }
  bool Failed() const { return failed_; }
  uint64_t BytesRead() const { return read_; }

 private:
  // The next chunk; false at the end of the file or on an error.
  bool Fill() {
    std::string next(kChunkBytes, '\0');
    DWORD got = 0;
    if (!ReadFile(file_, next.data(), kChunkBytes, &got, nullptr)) {
      failed_ = true;
      return false;
    }
    if (got == 0) return false;
    read_ += got;
    next.resize(got);
    chunk_ = carried_ + next;
    carried_.clear();
    at_ = 0;
    if (read_ == got) Start();
    if (encoding_ != Encoding::kBytes && chunk_.size() % 2 != 0) {
      carried_ = chunk_.substr(chunk_.size() - 1);
      chunk_.pop_back();
    }
    return true;
  }

  // The encoding, from the file's first chunk.
  void Start() {
    const unsigned char* units = reinterpret_cast<const unsigned char*>(chunk_.data());
    if (chunk_.size() >= 2 && units[0] == 0xFF && units[1] == 0xFE) {
      encoding_ = Encoding::kUtf16Little;
      at_ = 2;
    } else if (chunk_.size() >= 2 && units[0] == 0xFE && units[1] == 0xFF) {
      encoding_ = Encoding::kUtf16Big;
      at_ = 2;
    } else if (chunk_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      at_ = 3;
    } else {
      ByteOrder order = Utf16WithoutMark(chunk_.data(), chunk_.size());
      if (order == ByteOrder::kLittleEndian) encoding_ = Encoding::kUtf16Little;
      if (order == ByteOrder::kBigEndian) encoding_ = Encoding::kUtf16Big;
    }
  }

  size_t LineEnd() const {
    if (encoding_ == Encoding::kBytes) return chunk_.find('\n', at_);
    size_t feed = encoding_ == Encoding::kUtf16Little ? 0 : 1;
    for (size_t at = at_; at + 1 < chunk_.size(); at += 2) {
      if (chunk_[at + feed] == '\n' && chunk_[at + 1 - feed] == '\0') return at;
    }
    return std::string::npos;
  }

  std::wstring Decoded(const std::string& bytes) const {
    if (encoding_ != Encoding::kBytes) {
      return Utf16Units(bytes.data(), bytes.size(), encoding_ == Encoding::kUtf16Big);
    }
    int size = static_cast<int>(std::min<size_t>(bytes.size(), 0x7FFFFFFF));
    for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
      DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
      int length = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
      if (length <= 0) continue;
      std::wstring text(static_cast<size_t>(length), L'\0');
      MultiByteToWideChar(codePage, flags, bytes.data(), size, text.data(), length);
      return text;
    }
    return L"";
  }

  bool StartsProperty(const std::string& bytes) const {
    std::wstring head = Decoded(bytes.substr(0, kHeadBytes));
    return head.find(kChange) != std::wstring::npos || head.find(kDumpLine) != std::wstring::npos;
  }

  HANDLE file_;
  Encoding encoding_ = Encoding::kBytes;
  std::string chunk_;
  std::string carried_;  // an odd byte of UTF-16 that the next chunk completes
  size_t at_ = 0;
  std::string partial_;  // the bytes of the line so far
  bool skipping_ = false;
  bool failed_ = false;
  uint64_t read_ = 0;
};

// One property as the log shows it: the PROPERTY CHANGE lines Windows writes while it runs, and
// the dump of every property at the end, the only form Wine writes.
struct Tracked {
  bool changed = false;  // a PROPERTY CHANGE line names it
  std::wstring current;
  bool scheduled = false;  // the action started while it had a PROPERTY CHANGE value
  std::wstring atSchedule;
  bool dumped = false;
  bool dumpedByServer = false;
  std::wstring dump;
};

// The log's lines, one at a time, as they bear on the action's property.
class LogScan {
 public:
  explicit LogScan(const std::wstring& action) : action_(action) {}

  // A value that spans lines is being read: the next lines are its own, whatever their length.
  bool InValue() const { return pending_ != Pending::kNone; }

  void Take(const std::wstring& line) {
    if (pending_ == Pending::kDump && StartsRecord(line)) Finish();
    if (pending_ != Pending::kNone) {
      text_ += L'\n';
      text_ += line;
      if (pending_ != Pending::kDump && ChangeEnds()) Finish();
      return;
    }
    std::wstring_view body = Body(line);
    if (Begins(body, kChange)) {
      StartChange(body.substr(Length(kChange)));
    } else if (Begins(body, kDumpLine)) {
      StartDump(body);
    } else if (Begins(body, L"Action start ")) {
      Scheduled(body);
    } else if (Begins(body, L"Rollback: ") || body.find(L"Rolling back action") != body.npos ||
               ScriptFailed(body)) {
      rolledBack_ = true;
    }
  }

  // The end of the log: a dump ends there; a PROPERTY CHANGE value cut by it gives nothing.
  void End() {
    if (pending_ == Pending::kDump) Finish();
    pending_ = Pending::kNone;
  }

  bool RolledBack() const { return rolledBack_; }
  const std::map<std::wstring, Tracked>& Properties() const { return tracked_; }

 private:
  enum class Pending { kNone, kAdding, kModifying, kDeleting, kDump };

  // A line of the log's own, which ends a dumped value: the engine's, a property's, an action's,
  // or a message's numbered fields ("1: ... 2: ...").
  static bool StartsRecord(std::wstring_view line) {
    return Begins(line, L"MSI (") || Begins(line, kDumpLine) || Begins(line, L"Action ") ||
           Begins(line, L"=== ") || Begins(line, L"Info ") || Begins(line, L"1: ");
  }

  // "Action ended 08:15:32: InstallFinalize. Return value 3.": the script failed, and the engine
  // rolls it back. Any value but 1 (Windows writes 3 or 2, Wine 0).
  static bool ScriptFailed(std::wstring_view line) {
    size_t at = line.find(L": InstallFinalize. Return value ");
    return Begins(line, L"Action ended ") && at != std::wstring_view::npos &&
           WithoutReturn(line.substr(at)) != L": InstallFinalize. Return value 1.";
  }

  // "Adding X property. Its value is '...'.", "Modifying X property. Its current value is '...'.
  // Its new value: '...'." or "Deleting X property. Its current value is '...'."
  void StartChange(std::wstring_view change) {
    struct Verb {
      const wchar_t* word;
      const wchar_t* value;
      Pending pending;
    } verbs[] = {{L"Adding ", L" property. Its value is '", Pending::kAdding},
                 {L"Modifying ", L" property. Its current value is '", Pending::kModifying},
                 {L"Deleting ", L" property. Its current value is '", Pending::kDeleting}};
    for (const Verb& verb : verbs) {
      if (!Begins(change, verb.word)) continue;
      size_t nameStart = Length(verb.word);
      size_t nameEnd = change.find(verb.value, nameStart);
      if (nameEnd == std::wstring_view::npos) return;
      name_ = std::wstring(change.substr(nameStart, nameEnd - nameStart));
      text_ = std::wstring(change.substr(nameEnd + Length(verb.value)));
      pending_ = verb.pending;
      if (ChangeEnds()) Finish();
      return;
    }
  }

  // "Property(S): X = ...", to the line before the next record.
  void StartDump(std::wstring_view dump) {
    size_t close = dump.find(L"): ");
    size_t equals = dump.find(L" = ");
    if (close == std::wstring_view::npos || equals == std::wstring_view::npos || equals < close) return;
    server_ = dump.substr(Length(kDumpLine), close - Length(kDumpLine)) == L"S";
    name_ = std::wstring(dump.substr(close + 3, equals - close - 3));
    text_ = std::wstring(dump.substr(equals + 3));
    pending_ = Pending::kDump;
  }

  // "Action start 08:15:31: X.": Windows schedules a deferred action X with X's value then.
  void Scheduled(std::wstring_view start) {
    size_t colon = start.find(L": ");
    if (colon == std::wstring_view::npos) return;
    std::wstring_view name = WithoutReturn(start.substr(colon + 2));
    if (!name.empty() && name.back() == L'.') name.remove_suffix(1);
    auto found = tracked_.find(std::wstring(name));
    if (found == tracked_.end() || !found->second.changed || found->second.scheduled) return;
    found->second.scheduled = true;
    found->second.atSchedule = found->second.current;
  }

  // Whether the value read so far ends with the "'." that ends its line.
  bool ChangeEnds() const {
    std::wstring_view text = WithoutReturn(text_);
    if (text.size() < 2 || text.substr(text.size() - 2) != L"'.") return false;
    if (pending_ != Pending::kModifying) return true;
    size_t at = text_.find(kNewValue);
    return at != std::wstring::npos && text.size() >= at + Length(kNewValue) + 2;
  }

  bool Wanted(const std::wstring& name, const std::wstring& value) const {
    if (!action_.empty()) return name == action_;
    return tracked_.count(name) != 0 || HasVersionOption(ToWideString(value));
  }

  // The value read, taken in place: it may be most of what the reader holds.
  void Finish() {
    Pending pending = pending_;
    pending_ = Pending::kNone;
    std::wstring text = std::move(text_);
    text_.clear();
    if (!text.empty() && text.back() == L'\r') text.pop_back();
    if (pending == Pending::kDump) {
      if (!Wanted(name_, text)) return;
      Tracked& property = tracked_[name_];
      if (property.dumpedByServer && !server_) return;
      property.dumped = true;
      property.dumpedByServer = server_;
      property.dump = std::move(text);
      return;
    }
    size_t from = pending == Pending::kModifying ? text.find(kNewValue) + Length(kNewValue) : 0;
    text.resize(text.size() - 2);
    text.erase(0, from);
    if (pending == Pending::kDeleting) text.clear();
    if (pending == Pending::kDeleting ? tracked_.count(name_) == 0 : !Wanted(name_, text)) return;
    Tracked& property = tracked_[name_];
    property.changed = true;
    property.current = std::move(text);
  }

  std::wstring action_;
  std::map<std::wstring, Tracked> tracked_;
  Pending pending_ = Pending::kNone;
  std::wstring name_;
  std::wstring text_;
  bool server_ = false;
  bool rolledBack_ = false;
};

// The value the action got, and which lines say so: the one it was scheduled with where the log
// shows it, then the last PROPERTY CHANGE, then the dump.
const std::wstring& Choose(const Tracked& property, std::wstring& source) {
  if (!property.scheduled && !property.changed) {
    source = L"the log's property dump";
    return property.dump;
  }
  const std::wstring& value = property.scheduled ? property.atSchedule : property.current;
  source = property.scheduled ? L"its value when the action was scheduled" : L"its last PROPERTY CHANGE line";
  if (property.dumped && property.dump != value) source += L"; the log's property dump differs";
  return value;
}

bool ChooseProperty(const LogScan& scan, const std::wstring& action, LoggedActionData& found,
                    std::wstring& error) {
  found.action = action;
  if (action.empty()) {
    for (const auto& [name, property] : scan.Properties()) {
      std::wstring source;
      if (!HasVersionOption(ToWideString(Choose(property, source)))) continue;
      if (!found.action.empty()) {
        error = L"the log sets more than one property with /reqversion= (" + Quoted(found.action) +
                L", " + Quoted(name) + L"): name the action";
        return false;
      }
      found.action = name;
    }
    if (found.action.empty()) {
      error = L"the log sets no property with /reqversion=: name the action";
      return false;
    }
  }
  auto property = scan.Properties().find(found.action);
  if (property == scan.Properties().end()) {
    error = L"the log sets no property " + Quoted(found.action) + L": no line " +
            Quoted(kChange + (L"Adding " + found.action) + L" property. Its value is '...'.") +
            L" and no line " + Quoted(L"Property(S): " + found.action + L" = ...");
    return false;
  }
  found.value = Choose(property->second, found.source);
  if (!found.value.empty() && found.value.find_first_not_of(L'*') == std::wstring::npos) {
    error = L"the log hides the value of " + Quoted(found.action) +
            L" (a hidden property): pass the action data another way";
    return false;
  }
  found.rolledBack = scan.RolledBack();
  return true;
}

std::wstring HowItChanged(const FileState& before, const FileState& after, uint64_t read) {
  if (after.size < before.size || read < before.size) return L"it was cut";
  if (after.size > before.size || read > before.size) return L"it grew";
  return L"it was rewritten";
}

}  // namespace

bool ReadLoggedActionData(const std::wstring& path, const std::wstring& action,
                          LoggedActionData& found, std::wstring& error) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  FileState before;
  if (!file || !StateOf(file.Get(), before)) {
    error = L"cannot read " + Quoted(path) + L" (error " + std::to_wstring(GetLastError()) + L")";
    return false;
  }
  LogLines lines(file.Get());
  LogScan scan(action);
  std::wstring line;
  while (lines.Next(line, scan.InValue())) scan.Take(line);
  scan.End();
  FileState after;
  if (lines.Failed() || !StateOf(file.Get(), after)) {
    error = L"cannot read " + Quoted(path) + L" (error " + std::to_wstring(GetLastError()) + L")";
    return false;
  }
  if (!after.Same(before) || lines.BytesRead() != before.size) {
    error = Quoted(path) + L" changed while it was read (" +
            HowItChanged(before, after, lines.BytesRead()) +
            L"): read it again once msiexec has finished with it";
    return false;
  }
  return ChooseProperty(scan, action, found, error);
}
