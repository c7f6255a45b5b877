#pragma once

// Whether the system's character-type information marks `unit` a space (C1_SPACE). Asked only
// from U+0100 upward. Windows builds ask GetStringTypeW; native builds use a table of the same
// answers, which a test compares with GetStringTypeW for every code unit.
bool IsSystemSpace(wchar_t unit);
