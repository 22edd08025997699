// The locale information the player control shows: the system's default
// locale id and the full language name of a locale id, in English, as the
// system reports it (LOCALE_SLANGUAGE).
#pragma once

#include "platform/win32/types.h"

using LCID = DWORD;
using LCTYPE = DWORD;

constexpr LCTYPE LOCALE_SLANGUAGE = 0x00000002;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// The system's default locale: from the locale environment (LC_ALL, then
// LANG, the first that is set and not empty), US English (1033) when that
// names no locale the table knows.
LCID GetSystemDefaultLCID();

// Writes the value of `type` for `locale` (with its terminator) into
// `data` and gives the count written, terminator included. With `count` 0
// it gives the size needed and writes nothing. 0 for a locale or type the
// table does not know, or a buffer that is too small.
int GetLocaleInfoW(LCID locale, LCTYPE type, wchar_t* data, int count);
