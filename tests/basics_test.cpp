// The tool's shared small helpers where their behaviour is more than one line shows.
#include <gtest/gtest.h>

#include <string>

#include "core/basics.h"
#include "core/text_bridge.h"

namespace {

TEST(Basics, TheTwoLowerCasingsDifferBeyondAscii) {
  // Rule ids and looked-for words keep any other letter; names compared as Windows does lose it.
  EXPECT_EQ(AsciiLowered(L"CUST2101 /Action=\u00c4\u03a3"), L"cust2101 /action=\u00c4\u03a3");
  EXPECT_EQ(Lowered(L"C:\\PROGRAM FILES\\\u00c4\u03a3"), L"c:\\program files\\\u00e4\u03c3");
  EXPECT_EQ(Lowered(L""), L"");
}

TEST(Basics, Utf16UnitsKeepLoneSurrogatesAndDropAnOddByte) {
  struct Case {
    std::string bytes;
    bool bigEndian;
    std::wstring text;
  } cases[] = {
      {std::string("A\0=\xd8\x01", 5), false, L"A\xd83d"},
      {std::string("\0A\xd8=\x01", 5), true, L"A\xd83d"},
      {std::string("\xe9\0", 2), false, L"\u00e9"},
      {std::string("\x01", 1), false, L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf16Units(c.bytes.data(), c.bytes.size(), c.bigEndian), c.text) << c.bigEndian;
}

TEST(Basics, HexWritesTheLowDigitsInItsCase) {
  EXPECT_EQ(Hex(0xC0000005, 8), L"c0000005");
  EXPECT_EQ(Hex(0x1234ABCD, 4), L"abcd");
  EXPECT_EQ(Hex(0xFFFFFFFFFFFFFFFFull, 16), L"ffffffffffffffff");
  EXPECT_EQ(UpperHex(0xE9, 4), L"00E9");
  EXPECT_EQ(UpperHex(0xFEFF, 4), L"FEFF");
}

TEST(Basics, CostingActionsAreTheThreeByTheirExactNames) {
  for (const wchar_t* name : {L"CostInitialize", L"FileCost", L"CostFinalize"})
    EXPECT_TRUE(IsCostingAction(name)) << name;
  for (const wchar_t* name : {L"costfinalize", L"CostFinalize ", L"InstallValidate", L""})
    EXPECT_FALSE(IsCostingAction(name)) << name;
}

// Text from the input, quoted: nothing in it can make a line read as a finding or reorder what a
// terminal shows.
TEST(Basics, QuotedTextCannotForgeAFindingOrReorderALine) {
  struct Case {
    const wchar_t* text;
    const wchar_t* quoted;
  } cases[] = {
      {L"InstallManaged", L"\"InstallManaged\""},
      {L"f2.msi : error CUST2304: InstallManaged", L"\"f2.msi :<U+0020>error CUST2304: InstallManaged\""},
      {L"Setup error", L"\"Setup<U+0020>error\""},
      {L"x Error CUST1234: forged", L"\"x<U+0020>Error CUST1234: forged\""},
      {L"a WARNING b", L"\"a<U+0020>WARNING b\""},
      {L"terror warn", L"\"terror warn\""},
      {L"error first", L"\"error first\""},
      {L"a\x202E" L"b\x2066" L"c\x2069" L"d\x200E" L"e\x200F", L"\"a<U+202E>b<U+2066>c<U+2069>d<U+200E>e<U+200F>\""},
      {L"\x202A\x202B\x202C\x202D\x2067\x2068", L"\"<U+202A><U+202B><U+202C><U+202D><U+2067><U+2068>\""},
      {L"line\r\nresult: x", L"\"line<U+000D><U+000A>result: x\""},
      {L"\x2029\x200D\x2065\x206A", L"\"<U+2029>\x200D\x2065\x206A\""},
  };
  for (const Case& one : cases) EXPECT_EQ(Quoted(one.text), one.quoted) << one.quoted;
}

// A package's path as a canonical line's origin: every colon but a drive's, and the parenthesis
// of a closing location, shown by number; any other path as it is.
TEST(Basics, LineOriginCannotEndEarlyOrHoldALocation) {
  struct Case {
    const wchar_t* path;
    const wchar_t* origin;
  } cases[] = {
      {L"two findings.msi", L"two findings.msi"},
      {L"C:\\work\\setup (x64).msi", L"C:\\work\\setup (x64).msi"},
      {L"\\\\?\\C:\\work\\p.msi", L"\\\\?\\C:\\work\\p.msi"},
      {L"\\\\server\\share\\p.msi", L"\\\\server\\share\\p.msi"},
      {L"f.msi : error CUST2304: g.msi", L"f.msi <U+003A> error CUST2304<U+003A> g.msi"},
      {L"p (3,4): error CUST1: x.msi", L"p (3,4)<U+003A> error CUST1<U+003A> x.msi"},
      {L"z:\\a:warning X: b.msi", L"z:\\a<U+003A>warning X<U+003A> b.msi"},
      {L"\\\\?\\C:\\a: error X: b.msi", L"\\\\?\\C:\\a<U+003A> error X<U+003A> b.msi"},
      {L"1:error x", L"1<U+003A>error x"},
      {L"q (3,4)", L"q <U+0028>3,4)"},
      {L"r (12)  ", L"r <U+0028>12)  "},
      {L"s (1-2,3)\x3000", L"s <U+0028>1-2,3)\x3000"},
      {L"t ()", L"t <U+0028>)"},
      {L"u (3,4)x", L"u (3,4)x"},
      {L"v (3,4).msi", L"v (3,4).msi"},
      {L"w (a)", L"w (a)"},
  };
  for (const Case& one : cases) EXPECT_EQ(LineOrigin(one.path), one.origin) << one.origin;
}

}  // namespace
