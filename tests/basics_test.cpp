// The tool's shared small helpers where their behaviour is more than one line shows.
#include <gtest/gtest.h>

#include <string>

#include "core/basics.h"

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

}  // namespace
