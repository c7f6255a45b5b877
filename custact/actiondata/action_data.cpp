#include "actiondata/action_data.h"

#include "platform/handles.h"
#include "platform/heap.h"
#include "text/capacity.h"
#include "text/narrow_string.h"

namespace {

constexpr WideLiteral kConfigHead = L"<?xml version=\"1.0\"?>\n<configuration>\n<startup>\n";
constexpr WideLiteral kRuntimeOpen = L"<supportedRuntime version=\"v";
constexpr WideLiteral kRuntimeClose = L"\"/>\n";
constexpr WideLiteral kConfigTail = L"</startup>\n</configuration>";

struct MarkupEntity {
  char byte;
  const char* entity;
  int32_t length;
};
constexpr MarkupEntity kMarkupEntities[] = {{'&', "&amp;", 5},
                                            {'<', "&lt;", 4},
                                            {'>', "&gt;", 4},
                                            {'"', "&quot;", 6},
                                            {'\'', "&apos;", 6}};

const MarkupEntity* EntityFor(char byte) {
  for (const MarkupEntity& markup : kMarkupEntities) {
    if (markup.byte == byte) return &markup;
  }
  return nullptr;
}

// Appends `bytes` with &, <, >, " and ' written as the markup's predefined entities. Bytewise
// is exact: those five bytes are never trail bytes of an ANSI code page.
void AppendEscapedMarkup(NarrowString& text, const NarrowString& bytes) {
  int32_t plain = 0;  // start of the run not yet copied
  for (int32_t i = 0; i < bytes.Length(); ++i) {
    const MarkupEntity* markup = EntityFor(bytes.Bytes()[i]);
    if (markup == nullptr) continue;
    text.Append(bytes.Bytes() + plain, i - plain);
    text.Append(markup->entity, markup->length);
    plain = i + 1;
  }
  text.Append(bytes.Bytes() + plain, bytes.Length() - plain);
}

// XML 1.0 cannot carry the controls below the space other than tab, line feed and carriage
// return, not even as character references. In every ANSI code page these bytes come only from
// U+0001 to U+001F, which no file name holds, so such a version could never match a directory.
bool HoldsControlByte(const NarrowString& bytes) {
  for (int32_t i = 0; i < bytes.Length(); ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes.Bytes()[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
  }
  return false;
}

}  // namespace

// The version comes from the package's properties and must not be able to change the markup: it
// is escaped after the conversion, since the code page maps some characters (full-width forms)
// onto markup.
ConfigText BuildRuntimeConfigText(const WideString& requiredVersion, NarrowString& text) {
  NarrowString version;
  if (requiredVersion.Failed() ||
      !version.AppendConverted(requiredVersion.Terminated(), requiredVersion.Length()) ||
      version.Failed()) {
    return ConfigText::kFailed;
  }
  if (HoldsControlByte(version)) return ConfigText::kControlByte;
  if (!text.AppendConverted(kConfigHead.units, kConfigHead.length) ||
      !text.AppendConverted(kRuntimeOpen.units, kRuntimeOpen.length)) {
    return ConfigText::kFailed;
  }
  AppendEscapedMarkup(text, version);
  bool built = text.AppendConverted(kRuntimeClose.units, kRuntimeClose.length) &&
               text.AppendConverted(kConfigTail.units, kConfigTail.length) && !text.Failed();
  return built ? ConfigText::kBuilt : ConfigText::kFailed;
}

WideString ReadActionData(MSIHANDLE hInstall) {
  DWORD count = 0;
  MsiGetPropertyW(hInstall, kActionDataProperty, nullptr, &count);
  if (count == 0) return WideString();
  // Room for the terminator, within what a text can hold.
  if (count >= static_cast<DWORD>(kMaxTextLength)) return WideString::Failure();
  DWORD capacity = count + 1;
  HeapBlock buffer(capacity * 2);
  if (!buffer) return WideString::Failure();
  wchar_t* units = buffer.As<wchar_t>();
  units[0] = L'\0';
  MsiGetPropertyW(hInstall, kActionDataProperty, units, &capacity);
  return WideString::UpToFirstNul(units, static_cast<int32_t>(count + 1));
}

bool WriteRuntimeConfigFile(const WideString& path, const WideString& requiredVersion) {
  // The text is built before the file is touched, so that running out of memory or a version
  // the markup cannot carry leaves an existing file as it was.
  NarrowString text;
  if (path.Failed() || BuildRuntimeConfigText(requiredVersion, text) != ConfigText::kBuilt) {
    return false;
  }

  UniqueFile file(CreateFileW(path.Terminated(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  BOOL wrote = WriteFile(file.Get(), text.Bytes(), static_cast<DWORD>(text.Length()), &written,
                         nullptr);
  return wrote && written == static_cast<DWORD>(text.Length());
}
