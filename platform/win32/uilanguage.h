// The user's interface language as a Windows language id.
#pragma once

#include <string_view>

#include "platform/win32/types.h"

using LANGID = WORD;

// The language the user reads the interface in: taken from the locale
// environment (LC_ALL, then LC_MESSAGES, then LANG, the first that is set and
// not empty). A locale without a language ("C", "POSIX") or a language this
// table does not know gives US English (1033).
LANGID GetUserDefaultUILanguage();

namespace platform {

// The language id of a POSIX locale name "ll[_CC][.codeset][@modifier]"
// (letter case of ll and CC does not matter; '-' may stand for '_'). A known
// language with an unknown or missing country gives that language's default
// id; anything else gives 0.
LANGID LangIdFromLocaleName(std::string_view name);

}  // namespace platform
