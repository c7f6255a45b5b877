#include "platform/char_type.h"

#include <windows.h>

bool IsSystemSpace(wchar_t unit) {
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE1, &unit, 1, &type) && (type & C1_SPACE) != 0;
}
