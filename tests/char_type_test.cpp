// The native builds' table of space characters against the system's own answer, for every code
// unit from U+0100 up.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/char_type.h"

namespace native {
#include "platform/char_type_table.cpp"
}  // namespace native

namespace {

TEST(CharTypeTable, AgreesWithGetStringTypeW) {
  for (unsigned value = 0x100; value <= 0xFFFF; ++value) {
    wchar_t unit = static_cast<wchar_t>(value);
    ASSERT_EQ(native::IsSystemSpace(unit), IsSystemSpace(unit)) << std::hex << value;
  }
}

}  // namespace
