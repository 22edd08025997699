// The characters no link may hold, one rule for every place that checks a
// link or an address before showing or opening it: a character that shows
// nothing or only blank space (every code point the Unicode data marks
// Default_Ignorable_Code_Point or White_Space, and the format characters,
// among them the direction marks, embeddings, overrides and isolates), and
// every value that is not a character (the surrogates U+D800-DFFF, the
// noncharacters U+FDD0-FDEF and U+xFFFE/xFFFF, anything past U+10FFFF).
// The table is generated from the Unicode character database
// (makelinkcharacters.py; its version in LinkCharactersUnicodeVersion).
#pragma once

namespace shell {

bool IsDisguisingCharacter(wchar_t c);

// The version of the Unicode data the table was made from ("15.0.0").
const char* LinkCharactersUnicodeVersion();

}  // namespace shell
