#include "actiondata/action_data.h"

#include "platform/handles.h"
#include "platform/heap.h"
#include "text/narrow_string.h"

namespace {

constexpr wchar_t kActionDataProperty[] = L"CustomActionData";

constexpr WideLiteral kConfigHead = L"<?xml version=\"1.0\"?>\n<configuration>\n<startup>\n";
constexpr WideLiteral kRuntimeOpen = L"<supportedRuntime version=\"v";
constexpr WideLiteral kRuntimeClose = L"\"/>\n";
constexpr WideLiteral kConfigTail = L"</startup>\n</configuration>";

struct MarkupEntity {
  wchar_t unit;
  WideLiteral entity;
};
constexpr MarkupEntity kMarkupEntities[] = {
    {L'&', L"&amp;"}, {L'<', L"&lt;"}, {L'>', L"&gt;"}, {L'"', L"&quot;"}, {L'\'', L"&apos;"}};

const WideLiteral* EntityFor(wchar_t unit) {
  for (const MarkupEntity& markup : kMarkupEntities) {
    if (markup.unit == unit) return &markup.entity;
  }
  return nullptr;
}

}  // namespace

WideString ReadActionData(MSIHANDLE hInstall) {
  DWORD count = 0;
  MsiGetPropertyW(hInstall, kActionDataProperty, nullptr, &count);
  if (count == 0) return WideString();
  // Room for the terminator, within what a text can hold.
  if (count >= 0x7FFFFFFE) return WideString::Failure();
  DWORD capacity = count + 1;
  HeapBlock buffer(capacity * 2);
  if (!buffer) return WideString::Failure();
  wchar_t* units = buffer.As<wchar_t>();
  units[0] = L'\0';
  MsiGetPropertyW(hInstall, kActionDataProperty, units, &capacity);
  return WideString::UpToFirstNul(units, static_cast<int32_t>(count + 1));
}

WideString EscapeMarkup(const WideString& text) {
  if (text.Failed()) return WideString::Failure();
  WideString escaped;
  int32_t plain = 0;  // start of the run not yet copied
  for (int32_t i = 0; i < text.Length(); ++i) {
    const WideLiteral* entity = EntityFor(text.At(i));
    if (entity == nullptr) continue;
    escaped.Append(text.Terminated() + plain, i - plain);
    escaped.Append(*entity);
    plain = i + 1;
  }
  escaped.Append(text.Terminated() + plain, text.Length() - plain);
  return escaped;
}

bool WriteRuntimeConfigFile(const WideString& path, const WideString& requiredVersion) {
  // The version comes from the package's properties: it must not be able to change the markup.
  WideString version = EscapeMarkup(requiredVersion);
  // The text is built before the file is touched, so that running out of memory cannot leave
  // an existing file emptied.
  NarrowString text;
  bool converted = text.AppendConverted(kConfigHead.units, kConfigHead.length) &&
                   text.AppendConverted(kRuntimeOpen.units, kRuntimeOpen.length) &&
                   text.AppendConverted(version.Terminated(), version.Length()) &&
                   text.AppendConverted(kRuntimeClose.units, kRuntimeClose.length) &&
                   text.AppendConverted(kConfigTail.units, kConfigTail.length);
  if (!converted || text.Failed() || path.Failed() || version.Failed()) return false;

  UniqueFile file(CreateFileW(path.Terminated(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  BOOL wrote = WriteFile(file.Get(), text.Bytes(), static_cast<DWORD>(text.Length()), &written,
                         nullptr);
  return wrote && written == static_cast<DWORD>(text.Length());
}
