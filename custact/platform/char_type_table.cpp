#include "platform/char_type.h"

// The code units from U+0100 upward that GetStringTypeW marks C1_SPACE: the Unicode space
// separators and the line and paragraph separators.
bool IsSystemSpace(wchar_t unit) {
  return unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
         unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}
